// The address slots of the socket protocols: address texts of the form
// "host|service|protocol" parsed into a driver address and formatted back,
// conversions to and from the system's socket addresses, socket options and
// urgent-data arming. OSI and SPX parsing and formatting are pure text work;
// this platform has no such sockets.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <sys/socket.h>

#include "oslib/oshostnm.h"
#include "runtime/core/cxlib.h"
#include "transport/socdrv.h"

namespace qvr::asf {
namespace {

// Splits a copy of text into host and service: the part after the last '|'
// (the protocol) is dropped, the rest split at its first '|'. -1 with
// -25591 when the text is null (oserr unchanged), too long for the work
// buffer or has fewer than two '|' (oserr 0).
int split_address(const char* text, char* work, char** host, char** service, asfctl* ctl) {
  if (text == nullptr) return asf_fail(ctl, ASFERR_BADADDR, ctl->oserr);
  // The scan stops at kAddrTextLen, so a text with no end inside that range is refused instead of
  // being read further, and the n + 1 bytes copied below fit a work buffer of that size together
  // with the final zero.
  size_t n = strnlen(text, kAddrTextLen);
  if (n >= kAddrTextLen) return asf_fail(ctl, ASFERR_BADADDR, 0);
  memcpy(work, text, n + 1);
  char* last = strrchr(work, '|');
  if (last == nullptr) return asf_fail(ctl, ASFERR_BADADDR, 0);
  *last = '\0';
  // Host and service point into work, so the caller's buffer must outlive them. "myhost|80|soctcp"
  // gives "myhost" and "80"; in "a|b|c|d" only the first and last bars count, and the service
  // becomes "b|c".
  char* first = strchr(work, '|');
  if (first == nullptr) return asf_fail(ctl, ASFERR_BADADDR, 0);
  *first = '\0';
  *host = work;
  *service = first + 1;
  return 0;
}

// Gives a new address record with an empty 400-byte text, stored in *out
// when that was null; -1 with -406 (nothing left allocated, *out unchanged).
int new_addrrec(addrrec** out, addrrec** rec, asfctl* ctl) {
  // Remembers who owns the record, so that the failure path frees only one made here and never the
  // caller's.
  bool made = *out == nullptr;
  addrrec* r = made ? static_cast<addrrec*>(cx_calloc(1, sizeof(addrrec))) : *out;
  char* text = static_cast<char*>(cx_calloc(1, kAddrTextLen));
  auto* item = static_cast<addritem*>(cx_calloc(1, sizeof(addritem)));
  // All three allocations are checked before r is changed, so a reused record still has its old
  // item and text after a failure.
  if (r == nullptr || text == nullptr || item == nullptr) {
    if (made) cx_free(r);
    cx_free(text);
    cx_free(item);
    return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
  }
  // A reused record gives up its old item and text here; both must therefore be memory that
  // cx_free can release.
  if (!made && r->item != nullptr) {
    cx_free(r->item->text);
    cx_free(r->item);
  }
  memset(r, 0, sizeof *r);
  item->kind = 8;
  item->text = text;
  r->item = item;
  *out = r;
  *rec = r;
  return 0;
}

const char* proto_of(const drvinst* inst, const char* fallback) {
  return inst != nullptr && inst->protoname != nullptr ? inst->protoname : fallback;
}

}  // namespace

int tcp_isdotted(const char* text) {
  for (const char* p = text; *p != '\0'; ++p)
    if ((*p < '0' || *p > '9') && *p != '.') return 0;
  return 1;
}

// Fills the port first and the address second, so a failed host lookup leaves the new port in a.
// An empty service means port 0, digits are taken as the port number, and other text is looked up
// as a TCP service.
int tcp_parseaddr(const char* text, drvaddr* a, asfctl* ctl, drvinst* inst) {
  char work[kAddrTextLen];
  char *host, *service;
  if (split_address(text, work, &host, &service, ctl) != 0) return -1;
  if (service[0] == '\0') {
    a->u.tcp.port = 0;
  } else if (drv_alldigits(service)) {
    // A number that is no port is as unknown as a missing service name.
    if (strlen(service) > 5 || atoi(service) > 65535) return asf_fail(ctl, ASFERR_NOSERVICE, 0, service);
    // The port is kept in network byte order inside a wider integer. "80" is stored as htons(80),
    // which reads as 20480 on a little-endian machine; tcp_tosockaddr copies it unchanged and
    // tcp_fmtaddr turns it back.
    a->u.tcp.port = htons(static_cast<uint16_t>(atoi(service)));
  } else {
    osservrec sr{};
    if (osservbyname(service, "tcp", &sr) != 0) return asf_fail(ctl, ASFERR_NOSERVICE, errno, service);
    a->u.tcp.port = sr.s_port;
  }
  // A leading '*' means every local address, but only once DI_LISTENING is set, and then the rest
  // of the host is ignored. Otherwise the star is skipped and what follows is treated as the host.
  if (host[0] == '*') {
    if (inst != nullptr && (inst->flags & DI_LISTENING)) {
      a->u.tcp.addr = htonl(INADDR_ANY);
      return 0;
    }
    ++host;
  }
  if (tcp_isdotted(host)) {
    a->u.tcp.addr = inet_addr(host);
    return 0;
  }
  oshostrec hr{};
  // The address is copied below as four raw bytes, so a result of another family or length is
  // refused here.
  if (oshostbyname(host, &hr) != 0 || hr.h_addrtype != AF_INET || hr.h_length != 4)
    return asf_fail(ctl, ASFERR_NOHOST, 0, host);
  memcpy(&a->u.tcp.addr, hr.h_address, 4);
  return 0;
}

// Tries the host forms in a fixed order: loopback, wildcard, this machine's own name, reverse
// lookup, and last the bare number. The reverse lookup may have to wait for a name service, and
// the earlier cases avoid it.
int tcp_fmtaddr(drvaddr* a, addrrec** out, drvinst* inst, asfctl* ctl) {
  addrrec* r;
  if (new_addrrec(out, &r, ctl) != 0) return -1;
  char host[300];
  uint32_t addr = a->u.tcp.addr;
  if (addr == htonl(INADDR_LOOPBACK)) {
    snprintf(host, sizeof host, "localhost");
  } else if (addr == 0) {
    snprintf(host, sizeof host, "WILDCARD");
  } else if (inst != nullptr && addr == inst->gotaddr.u.tcp.addr && addr == inst->reqaddr.u.tcp.addr) {
    if (osgethostname(host, sizeof host) != 0) return asf_fail(ctl, ASFERR_NOMEM, errno);
  } else {
    oshostrec hr{};
    if (oshostbyaddr(&addr, 4, AF_INET, &hr) == 0) {
      snprintf(host, sizeof host, "%s", hr.h_name);
    } else {
      snprintf(host, sizeof host, "%x", ntohl(addr));
      r->item->kind = 2;
    }
  }
  snprintf(r->item->text, kAddrTextLen, "%s|%u|%s", host, static_cast<unsigned>(ntohs(static_cast<uint16_t>(a->u.tcp.port))),
           proto_of(inst, "soctcp"));
  return 0;
}

// Port and address are already in network order, so nothing is swapped. The record is built
// locally and copied bytewise, so sys needs room for a sockaddr_in but no alignment; the result is
// the length to hand to bind or connect.
int tcp_tosockaddr(const drvaddr* a, void* sys) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = static_cast<uint16_t>(a->u.tcp.port);
  sin.sin_addr.s_addr = a->u.tcp.addr;
  memset(sys, 0, sizeof sin);
  memcpy(sys, &sin, sizeof sin);
  return static_cast<int>(sizeof sin);
}

int tcp_fromsockaddr(const void* sys, drvaddr* a) {
  sockaddr_in sin;
  memcpy(&sin, sys, sizeof sin);
  a->u.tcp.addr = sin.sin_addr.s_addr;
  a->u.tcp.port = static_cast<int32_t>(sin.sin_port);
  return 0;
}

namespace {
// Repeats the call while a signal interrupts it; any other failure goes back to the caller with
// errno set.
int opt(int sock, int level, int name, const void* v, socklen_t n) {
  int rc;
  do {
    rc = setsockopt(sock, level, name, v, n);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Options are best effort: a refused one does not fail the connection, it only leaves its bit in
// inst->applied unset. Bit 4 records keep-alive, which is asked for by flag 2, and bit 8 records
// lingering.
int common_opts(drvinst* inst, int sock, int flags) {
  int one = 1;
  opt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if ((flags & 2) && opt(sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) == 0) inst->applied |= 4;
  // Lets close wait up to 60 seconds for unsent data; soc_close overrides this with zero when it
  // aborts.
  struct linger lg = {1, 60};
  if (opt(sock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) == 0) inst->applied |= 8;
  return 0;
}

struct ArmPair {
  ascrec* rec;
  drvinst* inst;
};
ArmPair tcp_arm{}, osi_arm{}, spx_arm{};
}  // namespace

// Adds TCP_NODELAY so small writes are not held back to be merged. Starting from applied 0, flags
// 13 end with 0x18 and flags 15 with 0x1c when every option is accepted.
int tcp_setopts(drvinst* inst, int sock, int flags) {
  common_opts(inst, sock, flags);
  int one = 1;
  if (opt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0) inst->applied |= 0x10;
  return 0;
}

int osi_setopts(drvinst* inst, int sock, int flags) { return common_opts(inst, sock, flags); }
int spx_setopts(drvinst* inst, int sock, int flags) { return common_opts(inst, sock, flags); }

// Urgent-data notification by signal has no counterpart here, as on the
// socket library the driver was written for: arming remembers the
// connection and reports -1, so the instance is never marked armed.
int tcp_armurg(ascrec* rec, drvinst* inst) {
  tcp_arm = ArmPair{rec, inst};
  return -1;
}
int osi_armurg(ascrec* rec, drvinst* inst) {
  osi_arm = ArmPair{rec, inst};
  return -1;
}
int spx_armurg(ascrec* rec, drvinst* inst) {
  spx_arm = ArmPair{rec, inst};
  return 0;
}

int osi_parseaddr(const char* text, drvaddr* a, asfctl* ctl, drvinst*) {
  char work[kAddrTextLen];
  char *host, *sel;
  if (split_address(text, work, &host, &sel, ctl) != 0) return -1;
  // The node name is limited to 31 characters, the same limit that osi_fmtaddr and both OSI
  // address conversions work with.
  if (strlen(host) > 31) return asf_fail(ctl, ASFERR_BADADDR, 0);
  long v = 0;
  if (sel[0] != '\0') {
    if (strlen(sel) > 6) return asf_fail(ctl, ASFERR_BADADDR, 0);
    v = atol(sel);
  }
  a->u.osi.tsel = htons(static_cast<uint16_t>(v));
  memset(a->u.osi.node, 0, sizeof a->u.osi.node);
  memcpy(a->u.osi.node, host, strlen(host));
  return 0;
}

int osi_fmtaddr(drvaddr* a, addrrec** out, drvinst* inst, asfctl* ctl) {
  addrrec* r;
  if (new_addrrec(out, &r, ctl) != 0) return -1;
  char node[32];
  // The stored node is copied as a fixed 31 bytes and ended by hand, so the formatting below
  // cannot run past it.
  memcpy(node, a->u.osi.node, 31);
  node[31] = '\0';
  snprintf(r->item->text, kAddrTextLen, "%s|%u|%s", node, static_cast<unsigned>(ntohs(static_cast<uint16_t>(a->u.osi.tsel))),
           proto_of(inst, "socosi"));
  return 0;
}

// Lays the record out by hand: family at 0, type at 2, total length at 4, selector length at 6,
// selector at 8, node at 10. For node "abc" the lengths are 5 and 2. The node is not terminated,
// so only the lengths tell where it ends.
int osi_tosockaddr(const drvaddr* a, void* sys) {
  unsigned char* p = static_cast<unsigned char*>(sys);
  memset(p, 0, kSysAddrLen);
  size_t nl = strnlen(a->u.osi.node, 31);
  uint16_t fam = 7, type = 0, tlen = static_cast<uint16_t>(2 + nl), slen = 2;
  memcpy(p, &fam, 2);
  memcpy(p + 2, &type, 2);
  memcpy(p + 4, &tlen, 2);
  memcpy(p + 6, &slen, 2);
  uint16_t sel = static_cast<uint16_t>(a->u.osi.tsel);
  memcpy(p + 8, &sel, 2);
  memcpy(p + 10, a->u.osi.node, nl);
  return kSysAddrLen;
}

int osi_fromsockaddr(const void* sys, drvaddr* a) {
  const unsigned char* p = static_cast<const unsigned char*>(sys);
  uint16_t tlen, slen;
  memcpy(&tlen, p + 4, 2);
  memcpy(&slen, p + 6, 2);
  // Lengths come from the system's record: keep them inside its 64 bytes.
  if (slen > 64) slen = 64;
  if (tlen > 64) tlen = 64;
  uint16_t sel = 0;
  memcpy(&sel, p + 8, slen < 2 ? slen : 2);
  a->u.osi.tsel = sel;
  // The node's length is the total less the selector. Lengths 5 and 2 give 3 bytes starting at
  // offset 10; a selector length above the total would go negative and counts as an empty node.
  size_t nl = tlen > slen ? static_cast<size_t>(tlen - slen) : 0;
  if (nl > 31) nl = 31;
  memset(a->u.osi.node, 0, sizeof a->u.osi.node);
  memcpy(a->u.osi.node, p + 8 + slen, nl);
  return 0;
}

// Unlike split_address, strtok_r skips empty fields, so "||x|y" yields host "x" and service "y".
// The host must be present but is not used; the service, at most 48 characters, is the address.
int spx_parseaddr(const char* text, drvaddr* a, asfctl* ctl, drvinst* inst) {
  if (text == nullptr) return asf_fail(ctl, ASFERR_BADADDR, 0);
  size_t n = strnlen(text, kAddrTextLen);
  if (n >= kAddrTextLen) return asf_fail(ctl, ASFERR_BADADDR, 0);
  char work[kAddrTextLen];
  memcpy(work, text, n + 1);
  char* save = nullptr;
  char* host = strtok_r(work, "|", &save);
  if (host == nullptr) return asf_fail(ctl, ASFERR_BADADDR, 0);
  char* service = strtok_r(nullptr, "|", &save);
  if (service == nullptr || strlen(service) > 48) return asf_fail(ctl, ASFERR_BADADDR, 0);
  memset(a->u.spx.service, 0, sizeof a->u.spx.service);
  memcpy(a->u.spx.service, service, strlen(service));
  // Only a connecting instance needs the service's network address, so only then is it looked up;
  // otherwise the ipx field is left as it was.
  if (inst != nullptr && (inst->flags & DI_CONNECTING)) {
    if (osspxaddr(a->u.spx.service, 0x8437, 0, a->u.spx.ipx) != 0) return asf_fail(ctl, ASFERR_CONNECT, 0);
  }
  return 0;
}

int spx_fmtaddr(drvaddr*, addrrec**, drvinst*, asfctl*) { return -1; }

// Two bytes of family followed by the 12 address bytes make the returned length of 14;
// spx_fromsockaddr skips the same two bytes.
int spx_tosockaddr(const drvaddr* a, void* sys) {
  unsigned char* p = static_cast<unsigned char*>(sys);
  uint16_t fam = 6;
  memcpy(p, &fam, 2);
  memcpy(p + 2, a->u.spx.ipx, 12);
  return 14;
}

int spx_fromsockaddr(const void* sys, drvaddr* a) {
  memcpy(a->u.spx.ipx, static_cast<const unsigned char*>(sys) + 2, 12);
  return 0;
}

}  // namespace qvr::asf
