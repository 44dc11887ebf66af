// The TCP driver through ASF_Call against a Python peer on 127.0.0.1:
// connect, send, receive, the urgent byte, orderly and abortive close,
// refused and unanswered connects, time-outs, descriptors above 1023, a peer
// that disappears mid-send, and listen/accept with a Python client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fixture.h"
#include "peer.h"
#include "transport/socdrv.h"

namespace qvr::test {
namespace {

using namespace qvr::asf;

std::string addr(int port) { return "127.0.0.1|" + std::to_string(port) + "|soctcp"; }

class Tcp : public TransportTest {
 protected:
  unsigned char area[12] = {};
  // Receives until n bytes came or a receive fails.
  Bytes recv_n(asfctl& c, size_t n) {
    // TCP may split or join sends, so pieces are collected until there are enough. The result can
    // be shorter than n after a failure, or longer when the last piece overshoots; callers compare
    // the whole vector, so either one fails the test.
    Bytes all, got;
    while (all.size() < n && recv_once(c, &got) == 0) all.insert(all.end(), got.begin(), got.end());
    return all;
  }
};

TEST_F(Tcp, ConnectSendReceiveUrgentByteAndOrderlyClose) {
  Peer peer(tcp_peer_args({"echo"}));
  int port = peer.port();
  ASSERT_GT(port, 0);
  asfctl c = make_ctl(10000);
  std::string a = addr(port);
  ASSERT_EQ(connect(c, a.c_str(), area), 0) << c.asfcode << " " << c.oserr;
  EXPECT_NE(c.ascid, nullptr);
  EXPECT_EQ(area[0], 0);
  EXPECT_EQ(send_bytes(c, {'h', 'e', 'l', 'l', 'o'}), 0) << c.asfcode;
  EXPECT_EQ(recv_n(c, 5), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(simple(c, ASF_INTERRUPT), 0) << c.asfcode << " " << c.oserr;
  // The test never sends a 'U', so this byte is the peer's own answer to the urgent byte.
  EXPECT_EQ(recv_n(c, 1), (Bytes{'U'}));
  EXPECT_EQ(peer.line(), "URG 42");
  EXPECT_EQ(release(c), 0) << c.asfcode;
  EXPECT_EQ(peer.line(), "EOF");
  EXPECT_EQ(asf_lookup(c.ascid), nullptr);
}

TEST_F(Tcp, AbortiveReleaseResetsTheConnection) {
  Peer peer(tcp_peer_args({"echo"}));
  asfctl c = make_ctl(10000);
  std::string a = addr(peer.port());
  ASSERT_EQ(connect(c, a.c_str(), area), 0);
  EXPECT_EQ(send_bytes(c, {'x'}), 0);
  // The echo is read before the release because on Linux closing a socket with unread input sends
  // a reset by itself. With nothing left unread, the RESET below comes from ASF_ABORTIVE.
  EXPECT_EQ(recv_n(c, 1), (Bytes{'x'}));
  EXPECT_EQ(release(c, ASF_ABORTIVE), 0);
  EXPECT_EQ(peer.line(), "RESET");
}

TEST_F(Tcp, WholeBufferEchoesInPieces) {
  Peer peer(tcp_peer_args({"echo"}));
  asfctl c = make_ctl(10000);
  std::string a = addr(peer.port());
  ASSERT_EQ(connect(c, a.c_str(), area), 0);
  Bytes data(10000), back(10000);
  // The values wrap at 256 (1, 14, ..., 248, 5 at index 20) and repeat only every 256 bytes, so a
  // piece that is lost or shifted by any other distance shows in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  rscbufctl w{};
  w.p = data.data();
  w.size = 10000;
  asfreq r;
  asf_reqsize(ASF_SEND, &r);
  // With a len of -2, buf points to an rscbufctl whose p and size describe the data, not to the
  // bytes themselves.
  r.u.data.len = -2;
  r.u.data.buf = &w;
  ASSERT_EQ(ASF_Call(&c, &r), 0) << c.asfcode;
  rscbufctl in{};
  in.p = back.data();
  in.size = 10000;
  asf_reqsize(ASF_RECV, &r);
  r.u.data.len = -2;
  r.u.data.buf = &in;
  // There is no loop here, unlike recv_n: this one receive has to gather all 10000 bytes however
  // TCP divides them.
  ASSERT_EQ(ASF_Call(&c, &r), 0) << c.asfcode;
  EXPECT_EQ(back, data);
  EXPECT_EQ(release(c), 0);
}

TEST_F(Tcp, ClosedPortIsRefusedAndLeavesNothing) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the kernel picks a free port, which getsockname then reads back.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  socklen_t l = sizeof sin;
  getsockname(s, reinterpret_cast<sockaddr*>(&sin), &l);
  close(s);  // nothing listens there now
  // Counted after the probe socket is closed, so a difference at the end can only come from the
  // failed connect.
  int before = open_fds();
  asfctl c = make_ctl();
  std::string a = addr(ntohs(sin.sin_port));
  EXPECT_EQ(connect(c, a.c_str(), area), -1);
  EXPECT_EQ(c.asfcode, ASFERR_CONNECT);
  // The driver reports a refused connect as 61, not as Linux's own ECONNREFUSED value, 111.
  EXPECT_EQ(c.oserr, 61);
  EXPECT_EQ(asf_lookup(c.ascid), nullptr);
  EXPECT_EQ(asf_globals()->nclients, 0);
  EXPECT_EQ(open_fds(), before);
}

TEST_F(Tcp, AddressThatNeverAnswersFailsWithinTheBudget) {
  // A listener that accepts nothing and whose queue is full drops further
  // connection attempts, so they are never answered.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  // Linux still queues one connection with a backlog of 0, so three fillers are more than enough
  // to fill the queue.
  ASSERT_EQ(listen(s, 0), 0);
  socklen_t l = sizeof sin;
  getsockname(s, reinterpret_cast<sockaddr*>(&sin), &l);
  int fill[3];
  for (int& f : fill) {
    // Non-blocking, because a filler whose attempt is dropped would otherwise hang the test in
    // connect.
    f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  }
  // Gives the loopback handshakes time to fill the queue before the driver tries.
  usleep(200000);
  asfctl c = make_ctl(1000);  // the driver waits at least 20 seconds
  std::string a = addr(ntohs(sin.sin_port));
  int before = open_fds();
  EXPECT_EQ(connect(c, a.c_str(), area), -1);
  EXPECT_EQ(c.asfcode, ASFERR_CONNECT);
  EXPECT_EQ(c.oserr, 60);  // timed out
  EXPECT_EQ(open_fds(), before);
  for (int f : fill) close(f);
  close(s);
}

TEST_F(Tcp, TimeoutZeroDoesNotBlock) {
  Peer peer(tcp_peer_args({"echo"}));
  asfctl c = make_ctl(0);
  std::string a = addr(peer.port());
  ASSERT_EQ(connect(c, a.c_str(), area), 0);
  Bytes got;
  // The echo peer has been sent nothing yet, so there is nothing to receive.
  EXPECT_EQ(recv_once(c, &got), -1);
  EXPECT_EQ(c.asfcode, ASF_WOULDBLOCK);
  // The same connection goes on with a longer time-out, which shows that the would-block result
  // did not damage it.
  c.timeout = 10000;
  EXPECT_EQ(send_bytes(c, {'z'}), 0);
  EXPECT_EQ(recv_n(c, 1), (Bytes{'z'}));
  EXPECT_EQ(release(c), 0);
}

TEST_F(Tcp, PeerThatClosesGivesASocketErrorWithOserrZero) {
  Peer peer(tcp_peer_args({"close"}));
  asfctl c = make_ctl(10000);
  std::string a = addr(peer.port());
  ASSERT_EQ(connect(c, a.c_str(), area), 0);
  // Waiting for this line makes sure that the peer has closed before the receive starts.
  EXPECT_EQ(peer.line(), "CLOSED");
  Bytes got;
  EXPECT_EQ(recv_once(c, &got), -1);
  EXPECT_EQ(c.asfcode, ASFERR_SOCKIO);
  // End of stream is not a system error, so there is no error number to report.
  EXPECT_EQ(c.oserr, 0);
  // The buffer is back in the receive slot with size 0.
  ascrec* rec = asf_lookup(c.ascid);
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(rec->rcvbuf, nullptr);
  EXPECT_EQ(rec->rcvbuf->size, 0);
  EXPECT_EQ(release(c), 0);
}

TEST_F(Tcp, PeerThatVanishesMidSendDoesNotEndTheProcess) {
  struct sigaction dfl {}, old {};
  // The default action of SIGPIPE ends the process, so a send that raised it would kill the test
  // program here.
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  Peer peer(tcp_peer_args({"vanish"}));
  asfctl c = make_ctl(10000);
  std::string a = addr(peer.port());
  ASSERT_EQ(connect(c, a.c_str(), area), 0);
  EXPECT_EQ(send_bytes(c, {1}), 0);
  EXPECT_EQ(peer.line(), "GONE");
  int rc = 0;
  Bytes chunk(4000, 7);
  // Sends can still succeed locally until the peer's reset arrives, so up to 100 chunks (400000
  // bytes) are tried until one fails.
  for (int i = 0; i < 100 && rc == 0; ++i) rc = send_bytes(c, chunk);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(c.asfcode, ASFERR_SOCKIO);
  EXPECT_TRUE(c.oserr == 32 || c.oserr == 54) << c.oserr;
  EXPECT_EQ(release(c), 0);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(Tcp, DescriptorsAbove1023Work) {
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_max < 1200) GTEST_SKIP() << "descriptor limit below 1200";
  struct rlimit raised = rl;
  // Only the soft limit is raised, and the old limits are put back at the end.
  if (raised.rlim_cur < 1200) raised.rlim_cur = 1200;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  std::vector<int> filler;
  int fd;
  while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fd < 1100) filler.push_back(fd);
  // The descriptor that ended the loop by reaching 1100 was not stored there; it is added here so
  // that it gets closed too.
  if (fd >= 0) filler.push_back(fd);
  Peer peer(tcp_peer_args({"echo"}));
  asfctl c = make_ctl(10000);
  std::string a = addr(peer.port());
  ASSERT_EQ(connect(c, a.c_str(), area), 0) << c.asfcode;
  auto* s = static_cast<sockrec*>(asf_lookup(c.ascid)->inst->handle);
  // Proves that the filler worked: 1023 is the highest descriptor a standard fd_set can hold.
  EXPECT_GT(s->sock, 1023);
  EXPECT_EQ(send_bytes(c, {'h', 'i'}), 0);
  EXPECT_EQ(recv_n(c, 2), (Bytes{'h', 'i'}));
  EXPECT_EQ(release(c), 0);
  for (int f : filler) close(f);
  setrlimit(RLIMIT_NOFILE, &rl);
}

TEST_F(Tcp, ListenAcceptRespondWithAPythonClient) {
  asfctl lc = make_ctl(10000);
  asfreq r;
  asf_reqsize(ASF_LISTEN, &r);
  r.u.listen.mode = 0 | ASF_LOCK;
  r.u.listen.nstext = "127.0.0.1|0|soctcp";
  ASSERT_EQ(ASF_Call(&lc, &r), 0) << lc.asfcode << " " << lc.oserr;
  ascrec* lrec = asf_lookup(r.u.listen.ascid);
  ASSERT_NE(lrec, nullptr);
  EXPECT_EQ(asf_globals()->nlisteners, 1);
  // The listener asked for port 0, so the real port is read from its record. It is in network
  // order and is cut to 16 bits before ntohs.
  int port = ntohs(static_cast<uint16_t>(lrec->drv->inst.gotaddr.u.tcp.port));
  ASSERT_GT(port, 0);
  Peer client(tcp_peer_args({"connect", std::to_string(port)}));

  // Accept works on a copy, so lc stays free for closing the listener later.
  asfctl ac = lc;
  unsigned char sarea[12] = {};
  asfreq ar;
  asf_reqsize(ASF_ACCEPT, &ar);
  ar.u.accept.flags = ASF_LOCK;
  ar.u.accept.area = sarea;
  ASSERT_EQ(ASF_Call(&ac, &ar), 0) << ac.asfcode;
  ASSERT_NE(asf_lookup(ar.u.accept.ascid), nullptr);
  EXPECT_EQ(asf_globals()->nservers, 1);

  asfctl sc = make_ctl(10000);
  // The accepted association gets its own control block; respond has to succeed on it before data
  // is exchanged.
  sc.ascid = ar.u.accept.ascid;
  asfreq rr;
  asf_reqsize(ASF_RESPOND, &rr);
  ASSERT_EQ(ASF_Call(&sc, &rr), 0) << sc.asfcode;
  EXPECT_EQ(asf_lookup(sc.ascid)->body->state, 1);
  EXPECT_EQ(recv_n(sc, 4), (Bytes{'p', 'i', 'n', 'g'}));
  EXPECT_EQ(send_bytes(sc, {'p', 'o', 'n', 'g'}), 0);
  EXPECT_EQ(client.line(), "GOT pong");
  EXPECT_EQ(release(sc), 0);
  EXPECT_EQ(asf_globals()->nservers, 0);
  // Closing the listening endpoint (mode 1) keeps the association.
  asf_reqsize(ASF_LISTEN, &r);
  r.u.listen.mode = 1;
  // The close request must name the listener, so its handle is taken from the record found
  // earlier.
  lc.ascid = lrec->handle;
  EXPECT_EQ(ASF_Call(&lc, &r), 0) << lc.asfcode;
}

}  // namespace
}  // namespace qvr::test
