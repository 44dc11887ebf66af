// Address texts of the socket protocols, their system socket addresses
// (bytes worked out by hand), the error-number mapping, and the driver
// switch's protocol selection and socket wait.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "fixture.h"
#include "runtime/core/cxlib.h"
#include "oslib/oshostnm.h"
#include "transport/socdrv.h"

namespace qvr::test {
namespace {

using namespace qvr::asf;

// Address texts of the form host|service|protocol go through the parsers, and the resulting
// drvaddr is checked, formatted back to text and converted to and from raw system address bytes.
// Control records from fresh() start with the system error 777, so a test can tell whether a call
// wrote that field. The later tests cover the layer above: choosing a protocol from a text,
// waiting on a descriptor and refusing connects. They share no state, and expected TCP addresses
// are written in host order although drvaddr holds network order.
asfctl fresh() {
  asfctl c{};
  c.oserr = 777;
  return c;
}

TEST(TcpAddress, ParseTexts) {
  // Address and port are compared for rows whose rc is 0, code and oserr for the failing rows; the
  // other pair is filler.
  struct Case {
    const char* text;
    int32_t listening;
    int rc;
    int32_t code, oserr;
    uint32_t addr;  // host order
    uint16_t port;
  } cases[] = {
      {"127.0.0.1|21|soctcp", 0, 0, 0, 777, 0x7F000001, 21},
      {"127.0.0.1||soctcp", 0, 0, 0, 777, 0x7F000001, 0},
      {"10.1.2.3|65535|soctcp", 0, 0, 0, 777, 0x0A010203, 65535},
      {"*|1500|soctcp", DI_LISTENING, 0, 0, 777, 0, 1500},
      // On a connecting side the '*' is dropped and the empty host is taken
      // as a number, which the conversion gives as all ones.
      {"*|1500|soctcp", 0, 0, 0, 777, 0xFFFFFFFF, 1500},
      {"127.0.0.1|21", 0, -1, ASFERR_BADADDR, 0, 0, 0},
      {"nobars", 0, -1, ASFERR_BADADDR, 0, 0, 0},
      {"127.0.0.1|65536|soctcp", 0, -1, ASFERR_NOSERVICE, 0, 0, 0},
      {"127.0.0.1|99999999999|soctcp", 0, -1, ASFERR_NOSERVICE, 0, 0, 0},
  };
  for (const Case& k : cases) {
    asfctl c = fresh();
    drvinst inst{};
    // The flag decides what '*' means: address 0 on a listening side, all ones otherwise.
    inst.flags = k.listening;
    drvaddr a{};
    EXPECT_EQ(tcp_parseaddr(k.text, &a, &c, &inst), k.rc) << k.text;
    if (k.rc == 0) {
      EXPECT_EQ(ntohl(a.u.tcp.addr), k.addr) << k.text;
      EXPECT_EQ(ntohs(static_cast<uint16_t>(a.u.tcp.port)), k.port) << k.text;
    } else {
      EXPECT_EQ(c.asfcode, k.code) << k.text;
      EXPECT_EQ(c.oserr, k.oserr) << k.text;
    }
  }
  asfctl c = fresh();
  drvaddr a{};
  EXPECT_EQ(tcp_parseaddr(nullptr, &a, &c, nullptr), -1);
  EXPECT_EQ(c.asfcode, ASFERR_BADADDR);
  EXPECT_EQ(c.oserr, 777);  // untouched for a null text
  // All three fields are present, so this row is about the length of the host and not about a
  // missing bar.
  std::string longtext = std::string(450, '1') + "|1|soctcp";
  EXPECT_EQ(tcp_parseaddr(longtext.c_str(), &a, &c, nullptr), -1);
  EXPECT_EQ(c.asfcode, ASFERR_BADADDR);
}

TEST(TcpAddress, UnknownServiceNamesTheService) {
  asfctl c = fresh();
  drvaddr a{};
  EXPECT_EQ(tcp_parseaddr("127.0.0.1|no-such-service-qvr|soctcp", &a, &c, nullptr), -1);
  EXPECT_EQ(c.asfcode, ASFERR_NOSERVICE);
  // errstr carries the service field alone, not the whole address text, so that a message can name
  // what was not found.
  EXPECT_STREQ(c.errstr, "no-such-service-qvr");
}

TEST(TcpAddress, FormatTexts) {
  // Formatting does not undo parsing exactly: address 0 is written as WILDCARD rather than '*',
  // and 0x7F000001 as localhost.
  struct Case {
    uint32_t addr;  // host order
    uint16_t port;
    const char* text;
    int32_t kind;
  } cases[] = {
      {0, 1500, "WILDCARD|1500|soctcp", 8},
      {0x7F000001, 21, "localhost|21|soctcp", 8},
  };
  for (const Case& k : cases) {
    drvinst inst{};
    inst.protoname = "soctcp";
    drvaddr a{};
    a.u.tcp.addr = htonl(k.addr);
    a.u.tcp.port = htons(k.port);
    // A null pointer makes the first call create the record; the second call is given that record
    // again.
    addrrec* out = nullptr;
    asfctl c = fresh();
    ASSERT_EQ(tcp_fmtaddr(&a, &out, &inst, &c), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->item->text, k.text);
    EXPECT_EQ(out->item->kind, k.kind);
    // Formatting again into the same record replaces its item.
    ASSERT_EQ(tcp_fmtaddr(&a, &out, &inst, &c), 0);
    EXPECT_STREQ(out->item->text, k.text);
    // The caller owns the record and frees it once, however often it was formatted into.
    drv_freeaddr(out);
  }
}

TEST(TcpAddress, SystemAddressBytes) {
  drvaddr a{};
  a.u.tcp.addr = htonl(0x7F000001);
  a.u.tcp.port = htons(0x1234);
  unsigned char sys[kSysAddrLen];
  // The filler makes sure that the bytes compared below were written by the conversion and were
  // not zero by chance.
  memset(sys, 0xEE, sizeof sys);
  EXPECT_EQ(tcp_tosockaddr(&a, sys), 16);
  sockaddr_in sin;
  // Copying into a sockaddr_in avoids reading the byte array through a pointer that may be
  // misaligned.
  memcpy(&sin, sys, sizeof sin);
  EXPECT_EQ(sin.sin_family, AF_INET);
  // The two halves of 0x1234 differ, so a port stored in the wrong byte order would show here as
  // 0x34, 0x12.
  EXPECT_EQ(sys[2], 0x12);
  EXPECT_EQ(sys[3], 0x34);
  const unsigned char ip[] = {127, 0, 0, 1};
  EXPECT_EQ(memcmp(sys + 4, ip, 4), 0);
  drvaddr back{};
  tcp_fromsockaddr(sys, &back);
  EXPECT_EQ(back.u.tcp.addr, a.u.tcp.addr);
  EXPECT_EQ(back.u.tcp.port, a.u.tcp.port);
}

TEST(OsiAddress, ParseFormatAndSystemAddress) {
  drvinst inst{};
  inst.protoname = "socosi";
  drvaddr a{};
  asfctl c = fresh();
  ASSERT_EQ(osi_parseaddr("node1|17|socosi", &a, &c, &inst), 0);
  EXPECT_STREQ(a.u.osi.node, "node1");
  EXPECT_EQ(ntohs(static_cast<uint16_t>(a.u.osi.tsel)), 17);
  addrrec* out = nullptr;
  ASSERT_EQ(osi_fmtaddr(&a, &out, &inst, &c), 0);
  EXPECT_STREQ(out->item->text, "node1|17|socosi");
  drv_freeaddr(out);

  unsigned char sys[kSysAddrLen];
  // 72 is the four 2-byte header words, 8 bytes, plus 64 bytes for the selector and node name.
  EXPECT_EQ(osi_tosockaddr(&a, sys), 72);
  // family 7, type 0, address length 2 + 5, selector length 2, the
  // selector in network order, then the node name; the rest zero.
  uint16_t w[4];
  // The header words are in host order and can be compared as numbers, unlike the selector, which
  // is compared byte by byte.
  memcpy(w, sys, 8);
  EXPECT_EQ(w[0], 7);
  EXPECT_EQ(w[1], 0);
  EXPECT_EQ(w[2], 7);
  EXPECT_EQ(w[3], 2);
  // These are bytes 8 to 15: the selector 17 in two bytes, five letters of the name, and a zero
  // that shows where the name ends.
  const unsigned char rest[] = {0, 17, 'n', 'o', 'd', 'e', '1', 0};
  EXPECT_EQ(memcmp(sys + 8, rest, sizeof rest), 0);
  drvaddr back{};
  osi_fromsockaddr(sys, &back);
  EXPECT_STREQ(back.u.osi.node, "node1");
  EXPECT_EQ(back.u.osi.tsel, a.u.osi.tsel);

  // Lengths in a system record that point past it are held inside it.
  unsigned char bad[kSysAddrLen] = {};
  uint16_t huge[4] = {7, 0, 0xFFFF, 0xFFFF};
  memcpy(bad, huge, 8);
  // None of these 64 bytes is zero, so the end of the node text has to come from the conversion
  // itself.
  memset(bad + 8, 'x', 64);
  osi_fromsockaddr(bad, &back);
  EXPECT_LE(strlen(back.u.osi.node), 31u);

  // The first two texts lack a field; the third has all of them but a node name longer than 31
  // characters.
  struct Bad {
    const char* text;
  } bads[] = {{"node1|17"}, {"node"}, {"averyveryveryveryveryverylongnodename|1|socosi"}};
  for (const Bad& b : bads) {
    asfctl x = fresh();
    EXPECT_EQ(osi_parseaddr(b.text, &a, &x, &inst), -1) << b.text;
    EXPECT_EQ(x.asfcode, ASFERR_BADADDR) << b.text;
  }
}

TEST(SpxAddress, ParseAndTheMissingNameSpace) {
  drvaddr a{};
  // No flag is set here. The service lookup belongs to DI_CONNECTING, so this parse succeeds
  // without one.
  drvinst listening{};
  asfctl c = fresh();
  EXPECT_EQ(spx_parseaddr("host|service1|socspx", &a, &c, &listening), 0);
  EXPECT_STREQ(a.u.spx.service, "service1");
  // A connecting side looks the service up; there is no SAP name space here.
  drvinst connecting{};
  connecting.flags = DI_CONNECTING;
  EXPECT_EQ(spx_parseaddr("host|service1|socspx", &a, &c, &connecting), -1);
  EXPECT_EQ(c.asfcode, ASFERR_CONNECT);
  EXPECT_EQ(c.oserr, 0);
  struct Bad {
    const char* text;
  } bads[] = {{"host"}, {""}, {nullptr}};
  for (const Bad& b : bads) {
    asfctl x = fresh();
    EXPECT_EQ(spx_parseaddr(b.text, &a, &x, &listening), -1);
    EXPECT_EQ(x.asfcode, ASFERR_BADADDR);
    EXPECT_EQ(x.oserr, 0);
  }
  // After a failed format the pointer is still null, which leaves the caller nothing to free.
  addrrec* out = nullptr;
  EXPECT_EQ(spx_fmtaddr(&a, &out, &listening, &c), -1);
  EXPECT_EQ(out, nullptr);
}

TEST(SocketErrors, MappingPerCall) {
  // The reported number depends on the call as well as on the error: EINVAL gives 14 from Recv but
  // 9 from Bind, and EAGAIN gives 36 from Connect but 35 from Recv.
  struct Case {
    SockCall call;
    int linux_errno;
    int reported;
  } cases[] = {
      {SockCall::Connect, ECONNREFUSED, 61}, {SockCall::Connect, EAGAIN, 36},
      {SockCall::Connect, EINPROGRESS, 36},  {SockCall::Connect, EMFILE, 9},
      {SockCall::Connect, ETIMEDOUT, 60},    {SockCall::Recv, EAGAIN, 35},
      {SockCall::Recv, EINVAL, 14},          {SockCall::Recv, EOPNOTSUPP, 9},
      {SockCall::Recv, ECONNRESET, 54},      {SockCall::Send, ENETRESET, 9},
      {SockCall::Send, EPIPE, 32},           {SockCall::Bind, EADDRINUSE, 48},
      {SockCall::Bind, EINVAL, 9},           {SockCall::Bind, EAFNOSUPPORT, 49},
      {SockCall::Bind, ENETDOWN, 13},        {SockCall::Socket, EAFNOSUPPORT, 13},
      {SockCall::Socket, ESOCKTNOSUPPORT, 13}, {SockCall::Select, ENOTSOCK, 9},
      {SockCall::Accept, ENOTSOCK, 9},       {SockCall::Listen, ENOTSOCK, 38},
      {SockCall::Setsockopt, EINVAL, 14},    {SockCall::Setsockopt, ENOTCONN, 9},
      {SockCall::Shutdown, ENOTCONN, 57},    {SockCall::Select, EINTR, 4},
  };
  for (const Case& k : cases)
    EXPECT_EQ(soc_maperr(k.call, k.linux_errno), k.reported) << static_cast<int>(k.call) << "/" << k.linux_errno;
  // The argument adds one bit, the one worth 2: 13 is binary 1101 and 15 is 1111.
  EXPECT_EQ(tcp_optflags(0), 13);
  EXPECT_EQ(tcp_optflags(1), 15);
}

TEST(DriverSwitch, ProtocolRowsAndDigits) {
  // Names are matched by exact case, so soctcp gives row 1 and SOCTCP gives -1. An empty protocol
  // field, a text without bars and a null text give -1 as well.
  struct Case {
    const char* text;
    int row;
  } cases[] = {{"h|s|ipcpip", 0}, {"h|s|soctcp", 1}, {"h|s|socosi", 2}, {"h|s|socspx", 3},
               {"||ipcpip&h|s|t&kd&kind|prog|ipcpip", 0}, {"h|s|SOCTCP", -1}, {"h|s|", -1},
               {"nobar", -1}, {nullptr, -1}};
  for (const Case& k : cases) EXPECT_EQ(drv_findproto(k.text), k.row) << (k.text ? k.text : "null");
  // An empty string passes as all digits, so a caller that needs a number has to check for
  // emptiness itself.
  EXPECT_EQ(drv_alldigits(""), 1);
  EXPECT_EQ(drv_alldigits("0123"), 1);
  EXPECT_EQ(drv_alldigits("12a"), 0);
  drvinst inst{};
  for (int n : {PROTO_TCP, PROTO_PIPE, PROTO_OSI, PROTO_SPX}) {
    inst.protonum = n;
    EXPECT_EQ(drv_select(&inst), 0) << n;
  }
  inst.protonum = 5;
  // Clearing the table left by the last good selection lets the check below show that a refused
  // number fills in nothing.
  inst.ops = drvops{};
  EXPECT_EQ(drv_select(&inst), -1);
  EXPECT_EQ(inst.ops.connect, nullptr);
}

TEST(DriverSwitch, WaitOnOneDescriptor) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The pipe is empty and the answer is still 0, so a wait with no time given does not tell the
  // caller that data is ready.
  EXPECT_EQ(drv_wait(p[0], 0, 0, 1), 0);   // no time: at once
  EXPECT_EQ(drv_wait(p[0], 0, 50, 1), -1);  // nothing to read
  EXPECT_EQ(drv_wait(p[1], 0, 50, 2), 0);   // room to write
  // The byte stays unread, so the last wait below fails because of its mode and not for want of
  // data.
  ASSERT_EQ(write(p[1], "x", 1), 1);
  EXPECT_EQ(drv_wait(p[0], 1, 0, 4), 0);
  EXPECT_EQ(drv_wait(p[0], 0, 10, 9), -1);  // no such mode
  close(p[0]);
  close(p[1]);
}

TEST(DriverSwitch, ConnectRefusesWhatItCannotOpen) {
  asfctl c{};
  ascrec* r = asf_newrec(&c, KIND_CLIENT, nullptr);
  // The attach and connect calls find the record through this handle, so it must be set before
  // them.
  c.ascid = r->handle;
  ASSERT_EQ(asf_attachdrv(&c, 1, "", "soctcp"), 0);
  struct Case {
    int32_t kind;
    const char* text;
    int32_t code;
  } cases[] = {{2, "127.0.0.1|1|soctcp", ASFERR_BADPARAM},
               {1, "127.0.0.1:1", ASF_NOTCONFIG},
               {1, "127.0.0.1|1|socxyz", ASF_NOTCONFIG},
               {1, "h|svc|socspx", ASF_NOPROTO},
               {1, "node|1|socosi", ASFERR_SOCKET}};
  for (const Case& k : cases) {
    addritem item{k.kind, const_cast<char*>(k.text)};
    drvreq req{};
    req.addr = &item;
    // The rows share one control record; clearing the code keeps a row from passing on the error
    // of the row before.
    c.asfcode = 0;
    EXPECT_EQ(drv_connect(&c, &req), -1) << k.text;
    EXPECT_EQ(c.asfcode, k.code) << k.text;
    EXPECT_EQ(r->drv->state, k.kind == 1 && k.code != ASF_NOTCONFIG ? 1 : 3) << k.text;
  }
  asf_freerec(r);
}

TEST(DriverSwitch, UserNameLocalCheckAndTimeText) {
  const char* me = getpwuid(getuid())->pw_name;
  char buf[64];
  ASSERT_EQ(drv_username(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, me);
  // The size includes the terminator, so 2 leaves room for one letter. A cut name still counts as
  // success, and a size of 0 fails because not even the terminator fits.
  ASSERT_EQ(drv_username(buf, 2), 0);
  EXPECT_EQ(strlen(buf), 1u);
  EXPECT_EQ(buf[0], me[0]);
  EXPECT_EQ(drv_username(buf, 0), -1);

  char host[256];
  ASSERT_EQ(osgethostname(host, sizeof host), 0);
  std::string own = std::string(host) + "|svc|soctcp";
  // The machine's own host name counts as local, and so does the &gateway form; another host name
  // or an empty text gives -1 with ASFERR_BADADDR.
  struct Case {
    std::string text;
    int rc;
    int32_t err;
  } cases[] = {{own, 0, 0}, {"&gateway|x|ipcpip", 0, 0}, {"otherhost|svc|soctcp", -1, ASFERR_BADADDR},
               {"", -1, ASFERR_BADADDR}};
  for (const Case& k : cases) {
    int32_t err = 0;
    EXPECT_EQ(drv_islocal(k.text.c_str(), &err), k.rc) << k.text;
    EXPECT_EQ(err, k.err) << k.text;
  }
  int32_t err = 0;
  EXPECT_EQ(drv_islocal(nullptr, &err), -1);

  // The time text has the C library's fixed layout.
  time_t t = 951782400;  // 2000-02-29 00:00:00 UTC
  char got[32], want[32];
  ASSERT_NE(asf_ctime(&t, got), nullptr);
  struct tm tmv;
  // The expected text is built in local time, so the test holds in any time zone, even where this
  // moment is still 28 February.
  localtime_r(&t, &tmv);
  // %e pads a one-digit day with a space, as the C library's ctime does; %d would put a zero
  // there.
  strftime(want, sizeof want, "%a %b %e %H:%M:%S %Y\n", &tmv);
  EXPECT_STREQ(got, want);
}

}  // namespace
}  // namespace qvr::test
