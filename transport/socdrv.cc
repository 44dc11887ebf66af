// The socket driver's common operations (slots 0 to 13) for TCP, OSI and
// SPX. Sockets are close-on-exec, writes never raise SIGPIPE, and every wait
// is a poll on the one descriptor, so descriptor numbers of any size work.
// This platform has no OSI or SPX sockets: their connects and listens fail
// as a missing address family does.
#include "transport/socdrv.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/thread.h"
#include "runtime/core/cxlib.h"

namespace qvr::asf {

// Works in two steps: the system's errno becomes a fixed number that does not depend on the
// platform's own values, then a few numbers are changed according to the call that failed. The
// second step compares the fixed numbers, not errno values.
int soc_maperr(SockCall call, int e) {
  int n;
  switch (e) {
    case EAGAIN: n = 35; break;
    case EINPROGRESS: n = 36; break;
    case EALREADY: n = 37; break;
    case ENOTSOCK: n = 38; break;
    case EDESTADDRREQ: n = 39; break;
    case EMSGSIZE: n = 40; break;
    case EPROTOTYPE: n = 41; break;
    case ENOPROTOOPT: n = 42; break;
    case EPROTONOSUPPORT: n = 43; break;
    case ESOCKTNOSUPPORT: n = 44; break;
    case EOPNOTSUPP: n = 45; break;
    case EPFNOSUPPORT: n = 46; break;
    case EAFNOSUPPORT: n = 47; break;
    case EADDRINUSE: n = 48; break;
    case EADDRNOTAVAIL: n = 49; break;
    case ENETDOWN: n = 50; break;
    case ENETUNREACH: n = 51; break;
    case ENETRESET: n = 52; break;
    case ECONNABORTED: n = 53; break;
    case ECONNRESET: n = 54; break;
    case ENOBUFS: n = 55; break;
    case EISCONN: n = 56; break;
    case ENOTCONN: n = 57; break;
    case ESHUTDOWN: n = 58; break;
    case ETIMEDOUT: n = 60; break;
    case ECONNREFUSED: n = 61; break;
    case EHOSTDOWN: n = 64; break;
    case EHOSTUNREACH: n = 65; break;
    default: n = e; break;  // EINTR 4, EBADF 9, EACCES 13, EFAULT 14, EINVAL 22, EMFILE 24, EPIPE 32
  }
  // At most one change applies per call, because the tests are chained. EAFNOSUPPORT, for example,
  // becomes 47 in the first step, and then 49 for Bind, 13 for Socket, and stays 47 for Connect.
  switch (call) {
    case SockCall::Select:
    case SockCall::Accept:
    case SockCall::Close:
    case SockCall::Ioctl:
      if (n == 38) n = 9;
      break;
    case SockCall::Bind:
      if (n == 22) n = 9;
      else if (n == 47) n = 49;
      else if (n == 50) n = 13;
      break;
    case SockCall::Connect:
      if (n == 24) n = 9;
      else if (n == 35) n = 36;
      break;
    case SockCall::Recv:
      if (n == 22) n = 14;
      else if (n == 45) n = 9;
      break;
    case SockCall::Send:
      if (n == 52) n = 9;
      break;
    case SockCall::Setsockopt:
      if (n == 22) n = 14;
      else if (n == 57) n = 9;
      break;
    case SockCall::Socket:
      if (n == 44 || n == 47) n = 13;
      break;
    case SockCall::Listen:
    case SockCall::Shutdown:
      break;
  }
  return n;
}

// 13 and 15 differ only in bit 2, the one common_opts reads as the wish for keep-alive. So
// connflags 0 turns keep-alive off and any other value turns it on.
int tcp_optflags(int32_t connflags) { return connflags == 0 ? 13 : 15; }

namespace {

// Takes the error as an argument instead of reading errno, so callers can save it before a
// clean-up call overwrites it.
int sfail(asfctl* ctl, int32_t code, SockCall call, int e) {
  return asf_fail(ctl, code, soc_maperr(call, e));
}

void close_fd(int fd) {
  if (fd >= 0) close(fd);  // not retried on EINTR: the descriptor is gone either way on Linux
}

// Reads the current flags first so that changing O_NONBLOCK leaves the other status flags as they
// are.
int set_blocking(int fd, bool blocking) {
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0) return -1;
  fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
  return fcntl(fd, F_SETFL, fl);
}

int soc_startup(asfctl*, asfp_init*, int32_t, const char*) { return 0; }
int soc_shutdown() { return 0; }

// The socket of a family this platform has not got fails as socket() does
// for a missing family.
int no_family(asfctl* ctl) { return sfail(ctl, ASFERR_SOCKET, SockCall::Socket, EAFNOSUPPORT); }

// Parses the address only when the request carries one of kind 1; otherwise reqaddr keeps its
// present value and the result is 0. The buffer size is set even when parsing fails, and a
// missing, zero or negative size means the default.
int parse_for(drvinst* inst, drvreq* req, asfctl* ctl) {
  int rc = 0;
  if (req != nullptr && req->addr != nullptr && req->addr->kind == 1)
    rc = inst->ops.parseaddr(req->addr->text, &inst->reqaddr, ctl, inst);
  int32_t bs = req != nullptr && req->opts != nullptr ? req->opts->bufsize : 0;
  inst->bufsize = bs > 0 ? bs : kDefaultBufSize;
  return rc;
}

// A request without options counts as connflags 1, which tcp_optflags turns into 15, so keep-alive
// is on by default.
int32_t connflags_of(drvreq* req) { return req != nullptr && req->opts != nullptr ? req->opts->connflags : 1; }

// Order matters: the driver is selected, the address parsed, the socket bound and connected, and
// only then are the handle and buffers attached. Each failure after the socket is made closes it,
// so a failed connect leaves no descriptor and no handle behind.
int soc_connect(drvinst* inst, drvreq* req, asfctl* ctl) {
  inst->flags |= DI_CONNECTING;
  if (drv_select(inst) != 0) return asf_fail(ctl, ASF_NOPROTO, ctl->oserr);
  // SPX has no sockets at all: refused before its address is looked up.
  if (inst->protonum != PROTO_TCP && inst->protonum != PROTO_OSI) return asf_fail(ctl, ASF_NOPROTO, 0);
  if (parse_for(inst, req, ctl) == -1) return -1;
  if (inst->protonum == PROTO_OSI) return no_family(ctl);

  // The socket starts non-blocking so that connect returns at once and the wait can be limited by
  // drv_poll below.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return sfail(ctl, ASFERR_SOCKET, SockCall::Socket, errno);
  struct sockaddr_in local {};
  local.sin_family = AF_INET;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    int e = errno;
    close_fd(fd);
    return sfail(ctl, ASFERR_BIND, SockCall::Bind, e);
  }
  socklen_t ll = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll);
  // Port 0 in the bind let the system choose a port, and this records the choice. The address part
  // is still the wildcard, since the connection has not been made yet.
  inst->ops.fromsockaddr(&local, &inst->gotaddr);
  unsigned char sys[kSysAddrLen] = {};
  int slen = inst->ops.tosockaddr(&inst->reqaddr, sys);
  drv_setnonblock(inst, fd, ctl);

  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(sys), static_cast<socklen_t>(slen));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved at once because close may change errno.
    int e = errno;
    if (e != EINPROGRESS) {
      close_fd(fd);
      return sfail(ctl, ASFERR_CONNECT, SockCall::Connect, e);
    }
    // The connect runs in the background; it gets the larger of the
    // caller's time-out and 20 seconds, measured on the monotonic clock.
    int budget = ctl->timeout > 20000 ? ctl->timeout : 20000;
    // Time-outs of 5000 and -1 both give a budget of 20000 ms, while 30000 stays 30000.
    int w = drv_poll(fd, budget, POLLOUT);
    int err = 0;
    if (w == 1) {
      socklen_t el = sizeof err;
      // Being writable only means that the attempt has ended. SO_ERROR tells how it ended, and
      // getpeername then confirms that there really is a peer.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) err = errno;
      if (err == 0) {
        struct sockaddr_in peer {};
        socklen_t pl = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) err = errno;
      }
    } else {
      err = w == 0 ? ETIMEDOUT : errno;
    }
    if (err != 0) {
      close_fd(fd);
      return sfail(ctl, ASFERR_CONNECT, SockCall::Connect, err);
    }
  }
  // Later calls with a negative time-out do not poll but rely on send and recv to block, so a
  // socket left non-blocking would make them report ASF_WOULDBLOCK instead of waiting.
  if (set_blocking(fd, true) != 0) {
    int e = errno;
    close_fd(fd);
    return asf_fail(ctl, ASFERR_SOCKIO, e);
  }
  drv_clrnonblock(inst, fd, ctl);
  inst->ops.setopts(inst, fd, tcp_optflags(connflags_of(req)));

  auto* s = static_cast<sockrec*>(cx_calloc(1, sizeof(sockrec)));
  if (s == nullptr) {
    close_fd(fd);
    return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
  }
  // The handle is set before the buffers are allocated and must be taken back if that fails, or
  // the instance would point at freed memory.
  inst->handle = s;
  if (drv_allocbufs(inst, inst->rec, ctl) != 0) {
    cx_free(s);
    inst->handle = nullptr;
    close_fd(fd);
    return -1;
  }
  s->sock = fd;
  s->pid = static_cast<int32_t>(getpid());
  return 0;
}

// Does its work only for mode 0; other modes succeed without touching the instance. The handle is
// attached early, so failures from there on go through the fail helper.
int soc_listen(drvinst* inst, drvreq* req, int mode, asfctl* ctl) {
  if (mode != 0) return 0;
  // Must be set before parse_for, because tcp_parseaddr accepts '*' as the wildcard address only
  // on a listening instance.
  inst->flags |= DI_LISTENING;
  auto* s = static_cast<sockrec*>(cx_calloc(1, sizeof(sockrec)));
  if (s == nullptr) return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
  inst->handle = s;
  // Frees the record, detaches it and passes the error code through. It does not close the socket,
  // so each caller that has one open closes it first.
  auto fail = [&](int rc) {
    cx_free(s);
    inst->handle = nullptr;
    return rc;
  };
  if (drv_select(inst) != 0) return fail(asf_fail(ctl, ASF_NOPROTO, ctl->oserr));
  if (inst->protonum != PROTO_TCP && inst->protonum != PROTO_OSI) return fail(asf_fail(ctl, ASF_NOPROTO, 0));
  if (parse_for(inst, req, ctl) == -1) return fail(-1);
  if (inst->protonum == PROTO_OSI) return fail(no_family(ctl));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(sfail(ctl, ASFERR_SOCKET, SockCall::Socket, errno));
  unsigned char sys[kSysAddrLen] = {};
  int slen = inst->ops.tosockaddr(&inst->reqaddr, sys);
  if (bind(fd, reinterpret_cast<sockaddr*>(sys), static_cast<socklen_t>(slen)) != 0) {
    int e = errno;
    close_fd(fd);
    return fail(sfail(ctl, ASFERR_BIND, SockCall::Bind, e));
  }
  // A listen that fails is reported, not taken for a listening socket.
  if (listen(fd, 5) != 0) {
    int e = errno;
    close_fd(fd);
    return fail(sfail(ctl, ASFERR_BIND, SockCall::Listen, e));
  }
  struct sockaddr_in got {};
  socklen_t gl = sizeof got;
  // When port 0 was requested, this is where the port actually assigned becomes known.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&got), &gl) == 0) inst->ops.fromsockaddr(&got, &inst->gotaddr);
  s->sock = fd;
  // Kept for the connections to come: soc_accept applies these flags to each accepted socket.
  s->optflags = tcp_optflags(connflags_of(req));
  s->pid = static_cast<int32_t>(getpid());
  return 0;
}

// The new instance must already have its ops table, since no driver is selected here. Its gotaddr
// receives the peer's address, which is also formatted into out when the caller wants it.
int soc_accept(drvinst* linst, ascrec* newrec, addrrec** out, asfctl* ctl) {
  auto* ls = static_cast<sockrec*>(linst->handle);
  if (ls == nullptr) return asf_fail(ctl, ASFERR_ACCEPT, 9);
  drvinst* ninst = &newrec->drv->inst;
  unsigned char peer[kSysAddrLen] = {};
  socklen_t pl = sizeof peer;
  int fd;
  do {
    fd = accept4(ls->sock, reinterpret_cast<sockaddr*>(peer), &pl, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // A listener with a time-out is not polled here; accept4 waits or returns according to the state
  // of the listening socket.
  if (fd < 0) return sfail(ctl, ASFERR_ACCEPT, SockCall::Accept, errno);
  ninst->ops.fromsockaddr(peer, &ninst->gotaddr);
  if (out != nullptr && ninst->ops.fmtaddr(&ninst->gotaddr, out, ninst, ctl) != 0) {
    close_fd(fd);
    return -1;
  }
  ninst->flags |= DI_ACCEPTED;
  ninst->ops.setopts(ninst, fd, ls->optflags);
  auto* s = static_cast<sockrec*>(cx_calloc(1, sizeof(sockrec)));
  if (s == nullptr) {
    close_fd(fd);
    return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
  }
  ninst->handle = s;
  if (drv_allocbufs(ninst, newrec, ctl) != 0) {
    cx_free(s);
    ninst->handle = nullptr;
    close_fd(fd);
    return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
  }
  s->sock = fd;
  s->pid = static_cast<int32_t>(getpid());
  return 0;
}

// Puts an association buffer back into its slot; pieces of a whole-buffer
// transfer live in the caller's memory and never go there.
void give_back(drvinst* inst, rscbufctl* b, int side) {
  if (b == nullptr || b->type == -2) return;
  asf_setbuf(inst->rec, side, b);
}

// Waits up to the time-out for the descriptor: 1 ready, 0 not ready in time,
// -1 failed.
int wait_ready(drvinst* inst, asfctl* ctl, int fd, short ev) {
  // A negative time-out means wait without limit: nothing is polled, the socket is made blocking
  // if needed, and the send or recv that follows does the waiting. A time-out of 0 polls once and
  // returns immediately.
  if (ctl->timeout < 0) {
    if (inst->flags & DI_NONBLOCK) drv_clrnonblock(inst, fd, ctl);
    return 1;
  }
  if (ctl->timeout == 0 && !(inst->flags & DI_NONBLOCK)) drv_setnonblock(inst, fd, ctl);
  return drv_poll(fd, ctl->timeout, ev);
}

// Sends the whole buffer or fails, moving p and size past what has gone out. If 600 of 1000 bytes
// were sent before time ran out, b is left describing the remaining 400. An association buffer
// goes back to its slot on each way out.
int soc_send(drvinst* inst, rscbufctl* b, asfctl* ctl) {
  auto* s = static_cast<sockrec*>(inst->handle);
  if (s == nullptr || b == nullptr) {
    give_back(inst, b, BUF_SEND);
    return asf_fail(ctl, ASFERR_SOCKIO, 9);
  }
  int w = wait_ready(inst, ctl, s->sock, POLLOUT);
  if (w != 1) {
    give_back(inst, b, BUF_SEND);
    return w == 0 ? asf_fail(ctl, ASF_WOULDBLOCK, ctl->oserr) : sfail(ctl, ASFERR_SOCKIO, SockCall::Select, errno);
  }
  // Poll only promises room for some data, so with a time-out the send itself must not block, or a
  // large buffer could hold the caller past its limit.
  int flags = MSG_NOSIGNAL | (ctl->timeout >= 0 ? MSG_DONTWAIT : 0);
  // The limit for the waits inside the loop is one fixed moment, so repeated partial sends cannot
  // extend it. It is taken after wait_ready, whose own wait is not counted.
  uint64_t end = ctl->timeout > 0 ? plat::monotonic_ms() + static_cast<uint64_t>(ctl->timeout) : 0;
  while (b->size > 0) {
    // A send that returns 0 does not set errno; clearing it keeps an old error from being reported
    // or taken for EINTR.
    errno = 0;
    ssize_t n = send(s->sock, b->p, static_cast<size_t>(b->size), flags);
    if (n > 0) {
      b->p += n;
      b->size -= static_cast<int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // With time-out 0, or none left, the wait stays 0 and the call gives up at once with
      // ASF_WOULDBLOCK.
      int left = 0;
      if (ctl->timeout > 0) {
        uint64_t now = plat::monotonic_ms();
        left = now >= end ? 0 : static_cast<int>(end - now);
      }
      if (left > 0 && drv_poll(s->sock, left, POLLOUT) == 1) continue;
      give_back(inst, b, BUF_SEND);
      return asf_fail(ctl, ASF_WOULDBLOCK, ctl->oserr);
    }
    int e = errno;
    give_back(inst, b, BUF_SEND);
    return sfail(ctl, ASFERR_SOCKIO, SockCall::Send, e);
  }
  give_back(inst, b, BUF_SEND);
  return 0;
}

// Uses the caller's buffer, or takes the association's receive buffer and hands it out through bp.
// One successful read ends the call, so the result may be shorter than the space offered.
int soc_recv(drvinst* inst, rscbufctl** bp, asfctl* ctl) {
  rscbufctl* b = bp != nullptr ? *bp : nullptr;
  if (b == nullptr) {
    if (asf_getbuf(inst->rec, BUF_RECV, &b) != 0) return asf_fail(ctl, ASFERR_SOCKIO, 0);
    if (bp != nullptr) *bp = b;
  }
  auto* s = static_cast<sockrec*>(inst->handle);
  if (s == nullptr) {
    give_back(inst, b, BUF_RECV);
    return asf_fail(ctl, ASFERR_SOCKIO, 9);
  }
  int w = wait_ready(inst, ctl, s->sock, POLLIN);
  if (w != 1) {
    give_back(inst, b, BUF_RECV);
    return w == 0 ? asf_fail(ctl, ASF_WOULDBLOCK, ctl->oserr) : sfail(ctl, ASFERR_SOCKIO, SockCall::Select, errno);
  }
  int flags = ctl->timeout >= 0 ? MSG_DONTWAIT : 0;
  // A whole-buffer piece offers the space at p; an association buffer is
  // read from its start.
  unsigned char* at = b->type == -2 ? b->p : b->buff;
  // For a type -2 piece, size is the room on entry and the byte count on return; an association
  // buffer states its room in lbuff.
  size_t room = static_cast<size_t>(b->type == -2 ? b->size : b->lbuff);
  ssize_t n;
  do {
    errno = 0;
    n = recv(s->sock, at, room, flags);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    b->p = at;
    b->size = static_cast<int32_t>(n);
    return 0;
  }
  // A result of 0 means that the peer has closed its side. It is reported as ASFERR_SOCKIO with
  // oserr 0, which sets it apart from a real receive error.
  int e = n == 0 ? 0 : errno;
  b->p = at;
  b->size = 0;
  give_back(inst, b, BUF_RECV);
  if (n < 0 && e == EAGAIN) return asf_fail(ctl, ASF_WOULDBLOCK, ctl->oserr);
  return n == 0 ? asf_fail(ctl, ASFERR_SOCKIO, 0) : sfail(ctl, ASFERR_SOCKIO, SockCall::Recv, e);
}

// Sends a single byte, as TCP urgent data marks just one, and only on the side that made the
// connection; elsewhere it succeeds without doing anything.
int soc_sendurg(drvinst* inst, rscbufctl* b, asfctl* ctl) {
  if (!(inst->flags & DI_CONNECTING)) return 0;
  auto* s = static_cast<sockrec*>(inst->handle);
  int rc = 0;
  if (s == nullptr || b == nullptr) {
    rc = asf_fail(ctl, ASFERR_SOCKIO, 9);
  } else {
    ssize_t n;
    do {
      n = send(s->sock, b->p, 1, MSG_OOB | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // A failed urgent send is a failure in the status too, not only in oserr.
    if (n != 1) rc = sfail(ctl, ASFERR_SOCKIO, SockCall::Send, errno);
  }
  if (b != nullptr && b->type != -2) {
    rscbufctl* cur = nullptr;
    // The peek finds out whether the urgent slot is already filled; the buffer is put back only
    // into an empty slot, so one stored there is not replaced.
    if (asf_getbuf(inst->rec, BUF_SEND | BUF_URGENT | BUF_PEEK, &cur) != 0) asf_setbuf(inst->rec, BUF_SEND | BUF_URGENT, b);
  }
  return rc;
}

// Reads nothing from the socket: it only fetches an urgent buffer already held by the association,
// and fails when there is none.
int soc_recvurg(drvinst* inst, rscbufctl** bp, asfctl* ctl) {
  if (bp == nullptr || asf_getbuf(inst->rec, BUF_RECV | BUF_URGENT, bp) != 0) return asf_fail(ctl, ASFERR_NOURGBUF, errno);
  return 0;
}

// Clearing the handle at the end makes a second close return 0 without effect.
int soc_close(drvinst* inst, int flags, asfctl* ctl) {
  auto* s = static_cast<sockrec*>(inst->handle);
  if (s == nullptr) return 0;
  if ((flags & ASF_ABORTIVE) || flags == 512) {
    // Abortive: drop the connection at once rather than lingering.
    struct linger lg = {1, 0};
    // Lingering with a time of zero makes close discard unsent data and reset the connection.
    setsockopt(s->sock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close_fd(s->sock);
  } else {
    inst->flags |= DI_CLOSED;
    // Flag 0x100 leaves the descriptor open and also skips shutdown, which would end the
    // connection for every process sharing the socket. The abortive branch does not look at this
    // flag.
    if (!(flags & 0x100) && s->sock >= 0) {
      shutdown(s->sock, SHUT_RDWR);
      close_fd(s->sock);
    }
  }
  drv_freebufs(inst, ctl);
  inst->handle = nullptr;
  return 0;
}

// Writes the lowest byte first whatever the machine's byte order, so 0x01020304 is stored as 04 03
// 02 01. The unsigned copy keeps the shifts well defined for negative values; get32 is the exact
// reverse.
void put32(unsigned char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}
int32_t get32(const unsigned char* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// Writes 20 bytes: descriptor at 0, zeros at 4 and 8, option flags at 12, process id at 16.
// soc_import reads by the same offsets, so the two must change together.
int soc_export(drvinst* inst, marbuf* m, asfctl* ctl) {
  auto* s = static_cast<sockrec*>(inst->handle);
  auto* p = static_cast<unsigned char*>(mar_reserve(m, 20, nullptr));
  if (p == nullptr || s == nullptr) return asf_fail(ctl, -1, errno);
  put32(p, s->sock);
  put32(p + 4, 0);
  put32(p + 8, 0);
  put32(p + 12, s->optflags);
  put32(p + 16, s->pid);
  return 0;
}

// Only the descriptor's number travels in the record, so the socket itself must already be open in
// this process under that number.
int soc_import(drvinst* inst, marbuf* m, asfctl* ctl) {
  auto* p = static_cast<unsigned char*>(mar_reserve(m, 20, nullptr));
  if (p == nullptr) return asf_fail(ctl, -1, errno);
  int32_t fd = get32(p);
  // The descriptor named by the parent must be a socket of this process.
  struct stat st;
  // Checked before anything is allocated. A closed number, a plain file or a pipe all give EBADF.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return asf_fail(ctl, -1, EBADF);
  auto* s = static_cast<sockrec*>(cx_calloc(1, sizeof(sockrec)));
  if (s == nullptr) return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
  inst->handle = s;
  if (drv_allocbufs(inst, inst->rec, ctl) != 0) {
    cx_free(s);
    inst->handle = nullptr;
    return -1;
  }
  s->sock = fd;
  s->optflags = get32(p + 12);
  // This is the id of the process that filled the exported record, not necessarily of the one
  // running now.
  s->pid = get32(p + 16);
  if (drv_select(inst) != 0) return asf_fail(ctl, ASF_NOPROTO, ctl->oserr);
  if (inst->ops.armurg(inst->rec, inst) == 0) inst->flags |= DI_URGARMED;
  return 0;
}

// The caller's block must match this local layout, and value must have room for two integers; both
// receive the descriptor, whatever the code is.
int soc_control(drvinst* inst, void* optreq, asfctl* ctl) {
  struct optreq_t {
    int32_t code;
    int32_t* value;
  };
  auto* o = static_cast<optreq_t*>(optreq);
  auto* s = static_cast<sockrec*>(inst->handle);
  if (o == nullptr || o->value == nullptr || s == nullptr) return asf_fail(ctl, ASFERR_BADPARAM, 0);
  o->value[0] = s->sock;
  o->value[1] = s->sock;
  return 0;
}

int soc_spare13(drvinst*, void*, asfctl*) { return 0; }
int ret0() { return 0; }
int retm1() { return -1; }

}  // namespace

// The entries are matched to the fields of drvops by position, so their order must not change.
// Slots 0 to 13 are the same in all three tables; from 14 on come the protocol's own address,
// option and urgent-data functions.
const drvops tcp_ops = {soc_startup, soc_shutdown, soc_connect, soc_listen, soc_accept, soc_send,
                        soc_recv, soc_sendurg, soc_recvurg, soc_close, soc_export, soc_import,
                        soc_control, soc_spare13, tcp_parseaddr, tcp_fmtaddr, ret0, tcp_tosockaddr,
                        tcp_fromsockaddr, tcp_setopts, tcp_armurg, ret0};
const drvops osi_ops = {soc_startup, soc_shutdown, soc_connect, soc_listen, soc_accept, soc_send,
                        soc_recv, soc_sendurg, soc_recvurg, soc_close, soc_export, soc_import,
                        soc_control, soc_spare13, osi_parseaddr, osi_fmtaddr, ret0, osi_tosockaddr,
                        osi_fromsockaddr, osi_setopts, osi_armurg, ret0};
// Differs from the other two tables in its last slot as well, which answers -1 where theirs answer
// 0.
const drvops spx_ops = {soc_startup, soc_shutdown, soc_connect, soc_listen, soc_accept, soc_send,
                        soc_recv, soc_sendurg, soc_recvurg, soc_close, soc_export, soc_import,
                        soc_control, soc_spare13, spx_parseaddr, spx_fmtaddr, ret0, spx_tosockaddr,
                        spx_fromsockaddr, spx_setopts, spx_armurg, retm1};

}  // namespace qvr::asf
