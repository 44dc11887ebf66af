// The SQLI packet layer: header bytes worked out by hand, the first-packet
// reader in every shape and split, the old-style reply conversion, and the
// client handshake and accepting side over loopback TCP against a plain
// socket peer written here (not our driver).
#include "transport/sqli_pkt.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "fixture.h"
#include "transport/driver.h"
#include "transport/sqli_r64.h"

namespace qvr::test {
namespace {

using namespace qvr::asf;
using namespace qvr::sqli;

// Takes ints so that values such as 0xFE can be written in braces without a narrowing error. Each
// one is cut to its low 8 bits.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}
// Adds no terminating NUL. Tests that need one on the wire append it themselves, and it then
// counts as part of the body.
Bytes S(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- header ----

TEST(SqliPktHeader, PackedBytesWorkedOutByHand) {
  struct Case {
    int32_t length, type, version, extra;
    Bytes bytes;
  } cases[] = {
      {106, 1, 60, 0, B({0x00, 0x6A, 0x01, 0x3C, 0x00, 0x00})},      // a 100-byte binary request
      {2056, 2, 60, 4096, B({0x08, 0x08, 0x02, 0x3C, 0x10, 0x00})},  // largest accept, 4096-byte buffer
      {7, 3, 59, 0, B({0x00, 0x07, 0x03, 0x3B, 0x00, 0x00})},
      {-1, 255, 255, -32768, B({0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00})},  // signed fields
  };
  // Packing and unpacking are each held against the table's bytes, not against each other, so the
  // same mistake in both cannot cancel out. The last case shows that length and extra are signed
  // while type and version are not: FF in the type reads back as 255.
  for (const Case& c : cases) {
    pkthdr h{};
    h.length = c.length;
    h.type = c.type;
    h.version = c.version;
    h.extra = c.extra;
    pkthdr_pack(&h);
    EXPECT_EQ(Bytes(h.bytes, h.bytes + 6), c.bytes) << c.length;
    pkthdr r{};
    memcpy(r.bytes, c.bytes.data(), 6);
    pkthdr_unpack(&r);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.extra, c.extra);
  }
}

TEST(SqliPktHeader, WriteInFrontAndReadInPieces) {
  unsigned char area[16] = {};
  rscbufctl b{};
  b.buff = area;
  b.lbuff = 16;
  // The two body bytes start at offset 6, leaving exactly the header's size free in front. Writing
  // moves p back by 6 and raises the size from 2 to 8, so header and body are contiguous without a
  // copy.
  b.p = area + 6;
  b.size = 2;
  pkthdr h{};
  h.length = 8;
  h.type = 2;
  h.version = 60;
  ASSERT_EQ(pfu_hdr(1, &b, &h), 0);
  EXPECT_EQ(b.p, area);
  EXPECT_EQ(b.size, 8);
  EXPECT_EQ(Bytes(area, area + 6), B({0x00, 0x08, 0x02, 0x3C, 0x00, 0x00}));
  // No room in front: refused, nothing moved.
  EXPECT_EQ(pfu_hdr(1, &b, &h), -1);
  EXPECT_EQ(b.p, area);

  // Read back: 1 byte, then 4, then the rest (with a body byte behind).
  pkthdr r{};
  // The same r goes into all three calls, because it gathers the header bytes and counts them in
  // parsed. -1 here means that more bytes are needed.
  rscbufctl p1{area, 1, 0, nullptr, area, 16, 0};
  EXPECT_EQ(pfu_hdr(2, &p1, &r), -1);
  EXPECT_EQ(r.parsed, 1);
  rscbufctl p2{area + 1, 4, 0, nullptr, area, 16, 0};
  EXPECT_EQ(pfu_hdr(2, &p2, &r), -1);
  EXPECT_EQ(r.parsed, 5);
  EXPECT_EQ(p2.size, 0);
  rscbufctl p3{area + 5, 3, 0, nullptr, area, 16, 0};
  // Of these three bytes only the first completes the header. The other two belong to the body and
  // must stay in the buffer, with p at the first of them.
  EXPECT_EQ(pfu_hdr(2, &p3, &r), 0);
  EXPECT_EQ(p3.size, 2);
  EXPECT_EQ(p3.p, area + 6);
  EXPECT_EQ(r.length, 8);
  EXPECT_EQ(r.type, 2);
}

// ---- first packet ----

// The text header of a 100-byte request, by hand: 00 6A 01 3C 00 00 in
// radix-64 (base-64 with "." and "_", no padding) is "AGoBPAAA".
TEST(SqliFirstPacket, TextHeaderCharacters) {
  unsigned char h[6] = {0x00, 0x6A, 0x01, 0x3C, 0x00, 0x00};
  char enc[8];
  // 48 bits make eight characters of 6 bits. The first three bytes 00 6A 01 split into 0, 6, 40
  // and 1, which are A, G, o and B.
  r64_encode(h, enc, 6);
  // The encoder's output has no NUL, so the length is given explicitly.
  EXPECT_EQ(std::string(enc, 8), "AGoBPAAA");
}

// One first packet with the outcome expected from FirstPacket, however the packet is cut into
// pieces.
struct Shape {
  const char* name;
  Bytes packet;
  int result;      // kDone or kBad
  int32_t code;    // on kBad
  Bytes body;      // on kDone
  // 0 stands for a request that came without a header and so announced no version.
  int32_t version;
};

std::vector<Shape> shapes() {
  // With the 6-byte header this makes 106, the 0x6A in the binary packet's length field.
  Bytes bin_body = cat(B({0x00, 0x64, 0x00, 0x65}), Bytes(96, 0x11));  // 100 bytes
  Bytes text = S("qvrserv u1  cv1 t1 -ddb1 -e -fIEEEI :AAAA");
  text.push_back(0);
  // header of the text request: length = text + 6 = 48 = 0x30, type 1, 60
  // -> 00 30 01 3C 00 00 -> "ADABPAAA"
  Bytes text_pkt = cat(S("sqADABPAAA"), text);
  // This form announces no length, so its NUL is the only sign of where the request ends.
  Bytes old = S("qvrserv u1  cv1 t1 -ddb1 -fIEEEI");
  old.push_back(0);
  // The refusals fall into two kinds: -408 where the bytes cannot be a request at all, and -25595
  // where a request is followed by more bytes than belong to it.
  return {
      {"binary", cat(B({0x00, 0x6A, 0x01, 0x3C, 0x00, 0x00}), bin_body), FirstPacket::kDone, 0, bin_body, 60},
      {"binary, older peer", cat(B({0x00, 0x0A, 0x01, 0x32, 0x00, 0x00}), B({1, 2, 3, 4})), FirstPacket::kDone, 0,
       B({1, 2, 3, 4}), 50},
      {"text", text_pkt, FirstPacket::kDone, 0, text, 60},
      {"old text, no header", old, FirstPacket::kDone, 0, old, 0},
      {"type 2 is not a request", cat(B({0x00, 0x0A, 0x02, 0x3C, 0x00, 0x00}), B({1, 2, 3, 4})), FirstPacket::kBad,
       -408, {}, 0},
      {"length 8 leaves two bytes", cat(B({0x00, 0x08, 0x01, 0x3C, 0x00, 0x00}), B({1, 2, 3, 4})), FirstPacket::kBad,
       -408, {}, 0},
      {"negative length", cat(B({0x80, 0x10, 0x01, 0x3C, 0x00, 0x00}), B({1, 2, 3, 4})), FirstPacket::kBad, -408,
       {}, 0},
      // 00 09 ... but 5 body bytes arrive: more than announced.
      {"more bytes than announced", cat(B({0x00, 0x09, 0x01, 0x3C, 0x00, 0x00}), B({1, 2, 3, 4, 5})),
       FirstPacket::kBad, -25595, {}, 0},
      // "sq" then the header 08 09 01 3C 00 00 (2057) -> "CAkBPAAA"
      {"text header announcing 2057", cat(S("sqCAkBPAAA"), Bytes(40, 'x')), FirstPacket::kBad, -408, {}, 0},
      // "sq" then 00 30 03 3C 00 00 (type 3) -> "ADADPAAA"
      {"text header of type 3", cat(S("sqADADPAAA"), text), FirstPacket::kBad, -408, {}, 0},
      {"old text without its NUL", cat(S("qvrserv "), Bytes(2100, 'a')), FirstPacket::kBad, -408, {}, 0},
      {"old text with bytes behind", cat(old, B({1})), FirstPacket::kBad, -25595, {}, 0},
  };
}

TEST(SqliFirstPacket, EveryShapeInOnePieceAndByteByByte) {
  for (const Shape& s : shapes()) {
    // One byte at a time stops at every possible split. Steps of 7 cut across the binary header's
    // end at 6 and the text header's end at 10.
    for (size_t step : {s.packet.size(), static_cast<size_t>(1), static_cast<size_t>(7)}) {
      SCOPED_TRACE(std::string(s.name) + " step " + std::to_string(step));
      FirstPacket fp;
      int r = FirstPacket::kNeedMore;
      // The loop stops on kBad but not on kDone, so surplus bytes are still fed to a request that
      // already counted as complete and must turn it into a refusal.
      for (size_t at = 0; at < s.packet.size() && r != FirstPacket::kBad; at += step) {
        size_t n = std::min(step, s.packet.size() - at);
        r = fp.feed(s.packet.data() + at, n);
      }
      ASSERT_EQ(r, s.result);
      if (r == FirstPacket::kBad) {
        EXPECT_EQ(fp.code(), s.code);
        // Nothing to hand over, also when the bytes behind came after a
        // complete request.
        EXPECT_EQ(fp.take(), nullptr);
        continue;
      }
      // Text without a header is reported as type 1 too, so callers need not treat it separately.
      EXPECT_EQ(fp.header().type, 1);
      EXPECT_EQ(fp.header().version, s.version);
      EXPECT_EQ(Bytes(fp.body(), fp.body() + fp.body_len()), s.body);
      // One NUL is kept behind the body and not counted in its length, so a body of text can be
      // used as a C string.
      EXPECT_EQ(fp.body()[fp.body_len()], 0);
      // The buffer passes to the caller with take(), which is why the test frees it itself.
      rscbufctl* b = fp.take();
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->size, static_cast<int32_t>(s.body.size()));
      pfu_freebuf(b);
    }
  }
}

TEST(SqliFirstPacket, ShortPacketWaitsForMore) {
  FirstPacket fp;
  unsigned char five[5] = {0x00, 0x0A, 0x01, 0x3C, 0x00};
  // One byte short of the 6-byte binary header, so neither length nor type may be judged yet.
  EXPECT_EQ(fp.feed(five, 5), FirstPacket::kNeedMore);
  // "sq" and only 6 of the 8 header characters: not yet decidable.
  FirstPacket tp;
  EXPECT_EQ(tp.feed(reinterpret_cast<const unsigned char*>("sqADABPA"), 8), FirstPacket::kNeedMore);
}

// ---- old-style reply conversion ----

TEST(SqliOldReply, TypeAndBodyByClass) {
  struct Case {
    int32_t cls;
    Bytes bytes;
    int32_t type;
    Bytes body;  // what the data pointer and size describe afterwards
  } cases[] = {
      // class 1: 00 0F 00 0F prefix, then a done reply
      {1, B({0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x0C}), PKT_OLDACCEPT,
       B({0x00, 0x0F, 0x00, 0x00, 0x00, 0x0C})},
      // class 1 refused: an error reply passes whole
      {1, B({0x00, 0x0D, 0xFE, 0xB7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C}), PKT_OLDREFUSE,
       B({0x00, 0x0D, 0xFE, 0xB7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C})},
      // class 2: the 2-byte prefix, body behind it
      {2, B({0x00, 0x0F, 0x00, 0x03, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00}), PKT_OLDACCEPT,
       B({0x00, 0x03, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00})},
      // class 1 with 00 0F but no second 00 0F: refused, body after 00 0F
      {1, B({0x00, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C}), PKT_OLDREFUSE, B({0x00, 0x01, 0x00, 0x00, 0x00, 0x0C})},
  };
  for (const Case& c : cases) {
    pfrec rec{};
    // The class decides which prefix is expected in front of an old-style reply, so it has to be
    // set before the conversion.
    rec.area[1].cls = c.cls;
    Bytes data = c.bytes;
    rscbufctl b{data.data(), static_cast<int32_t>(data.size()), 0, nullptr, data.data(),
                static_cast<int32_t>(data.size()), 0};
    pkthdr h{};
    // Old replies have no header, yet the reader has already taken their first six bytes as one.
    // The conversion has to give back those that belong to the body. In the first case p stands at
    // offset 6, the prefix takes 4, so p moves back by 2 and the size grows from 4 to 6.
    ASSERT_EQ(pfu_hdr(2, &b, &h), 0);
    ASSERT_EQ(pfu_oldreply(&rec, &h, 0, &b), 0);
    EXPECT_EQ(h.type, c.type);
    EXPECT_EQ(Bytes(b.p, b.p + b.size), c.body);
    // The length is rewritten as if a real header had been there, so later code can treat old and
    // new replies alike.
    EXPECT_EQ(h.length, b.size + 6);
  }
}

TEST(SqliOldReply, ClassFourEmptyAndDeclines) {
  pfrec rec{};
  rec.area[1].cls = 4;
  unsigned char two[2] = {0x00, 0x0F};
  rscbufctl b{two, 2, 0, nullptr, two, 2, 0};
  pkthdr h{};
  // The header stays incomplete at two bytes, but for class 4 the prefix 00 0F is the whole reply.
  // The conversion can therefore decide from what has been gathered, and the length becomes 6 with
  // an empty body.
  EXPECT_EQ(pfu_hdr(2, &b, &h), -1);
  ASSERT_EQ(pfu_oldreply(&rec, &h, 0, &b), 0);
  EXPECT_EQ(h.type, PKT_OLDACCEPT);
  EXPECT_EQ(b.size, 0);
  EXPECT_EQ(h.length, 6);
  // Another class with only two bytes: not decidable yet.
  rec.area[1].cls = 1;
  rscbufctl c{two, 2, 0, nullptr, two, 2, 0};
  pkthdr g{};
  EXPECT_EQ(pfu_hdr(2, &c, &g), -1);
  // Class 1 needs to see whether a second 00 0F follows, so the same two bytes are not enough
  // here.
  EXPECT_EQ(pfu_oldreply(&rec, &g, 0, &c), -1);
  // A refusal whose header began in an earlier buffer cannot move back over
  // it: type 0 (rejected by the reader), never a pointer before the buffer.
  unsigned char rest[4] = {0x00, 0x00, 0x00, 0x0C};
  rscbufctl d{rest, 4, 0, nullptr, rest, 4, 0};
  pkthdr k{};
  // Two header bytes count as read from an earlier buffer, and the 2 passed to pfu_oldreply below
  // says so. Passing the refusal on whole would need p two bytes before the start of rest.
  k.parsed = 2;
  k.bytes[0] = 0x00;
  k.bytes[1] = 0x0D;
  ASSERT_EQ(pfu_hdr(2, &d, &k), 0);
  ASSERT_EQ(pfu_oldreply(&rec, &k, 2, &d), 0);
  EXPECT_EQ(k.type, 0);
}

// ---- over loopback TCP ----

int listen_any(int* port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and tests running at the same time do not
  // collide. getsockname then tells which it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) return -1;
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  *port = ntohs(a.sin_port);
  return s;
}

Bytes read_n(int fd, size_t n) {
  Bytes out(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, out.data() + got, n - got, 0);
    // An orderly close or an error ends the loop early, and the result is then shorter than n.
    // Callers notice by comparing sizes or contents.
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

void send_all(int fd, const Bytes& b) {
  size_t at = 0;
  while (at < b.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it SIGPIPE
    // would end the whole test process.
    ssize_t r = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (r <= 0) return;
    at += static_cast<size_t>(r);
  }
}

// A peer thread: accepts one connection on a loopback port and runs body.
class LoopPeer {
 public:
  explicit LoopPeer(std::function<void(int)> body) {
    // The socket is listening before the thread starts, so a client may connect as soon as the
    // constructor returns. The kernel queues the connection until accept4 takes it.
    lsock_ = listen_any(&port_);
    // The test's lambdas refer to its local variables, so those must be declared before the peer.
    // They are then destroyed after the destructor has joined the thread.
    th_ = std::thread([this, body] {
      int c = accept4(lsock_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      int one = 1;
      // Sends small pieces at once and does not hold them back to be merged, which the
      // split-header test relies on.
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      body(c);
      close(c);
    });
  }
  ~LoopPeer() {
    // Waits for the body to finish. accept4 has no timeout, so a test that never connects to its
    // peer would hang here. The listening socket is closed only after the thread has stopped using
    // it.
    th_.join();
    close(lsock_);
  }
  // The form is host, port and driver name, separated by bars.
  std::string address() const { return "127.0.0.1|" + std::to_string(port_) + "|soctcp"; }

 private:
  int lsock_ = -1;
  int port_ = 0;
  std::thread th_;
};

class SqliPktTcp : public TransportTest {
 protected:
  // Runs before the base class's teardown. Records that still have a driver are closed abortively
  // first, so no connection waits for its other end, and then freed.
  void TearDown() override {
    for (ascrec* r : recs_) {
      asfctl c = make_ctl();
      // drv_close gets its association through the handle in the control block, so a fresh block
      // with that handle is enough.
      c.ascid = r->handle;
      if (r->drv != nullptr) drv_close(&c, 10 | ASF_ABORTIVE);
      asf_freerec(r);
    }
    TransportTest::TearDown();
  }
  asfctl new_assoc(int32_t kind) {
    asfctl c = make_ctl();
    ascrec* r = asf_newrec(&c, kind, nullptr);
    // Registered before the driver is attached, so the record is freed even if attaching fails.
    recs_.push_back(r);
    c.ascid = r->handle;
    EXPECT_EQ(asf_attachdrv(&c, 1, "", "soctcp"), 0);
    return c;
  }
  // Runs the client handshake for request against address.
  int handshake(asfctl& c, const std::string& address, int32_t clsform, int32_t version, const Bytes& request,
                Bytes* reply) {
    addritem item{1, const_cast<char*>(address.c_str())};
    drvreq target{};
    target.addr = &item;
    target.server = "srv1";
    // rscbufctl needs writable bytes, so the request is copied. It fills its buffer exactly, with
    // no free space in front, so pfu_connect cannot rely on the caller leaving room for the
    // header.
    Bytes req = request;
    rscbufctl rq{req.data(), static_cast<int32_t>(req.size()), 0, nullptr, req.data(),
                 static_cast<int32_t>(req.size()), 0};
    rscbufctl* rb = nullptr;
    int rc = pfu_connect(&c, clsform, &target, version, &rq, &rb);
    if (reply != nullptr) reply->clear();
    // Copied whatever rc is, because a refusal returns -1 and still hands over the peer's reply.
    if (rb != nullptr && reply != nullptr) *reply = Bytes(rb->p, rb->p + rb->size);
    pfu_freebuf(rb);
    return rc;
  }
  std::vector<ascrec*> recs_;
};

TEST_F(SqliPktTcp, BinaryRequestHeaderAndAccept) {
  Bytes request = cat(B({0x00, 0x64}), Bytes(98, 0x22));
  Bytes got;
  Bytes body = cat(B({0x00, 0x64}), Bytes(18, 0x33));
  LoopPeer peer([&](int fd) {
    // got is complete before the reply is sent, so a test may look at it once the handshake has
    // returned, while the peer still exists. 106 is the 100-byte request and its 6-byte header.
    got = read_n(fd, 106);
    send_all(fd, cat(B({0x00, 0x1A, 0x02, 0x3C, 0x10, 0x00}), body));
  });
  asfctl c = new_assoc(KIND_CLIENT);
  Bytes reply;
  ASSERT_EQ(handshake(c, peer.address(), CLASS_1 | FORM_BINARY, 60, request, &reply), 0) << c.asfcode;
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), B({0x00, 0x6A, 0x01, 0x3C, 0x00, 0x00}));
  EXPECT_EQ(Bytes(got.begin() + 6, got.end()), request);
  EXPECT_EQ(reply, body);
  pfrec* r = pfu_record(&c);
  EXPECT_EQ(r->state, PF_OPEN);
  EXPECT_EQ(r->peerver, 60);
}

TEST_F(SqliPktTcp, TextRequestStartsWithEncodedHeader) {
  Bytes request(100, 'w');
  Bytes got;
  LoopPeer peer([&](int fd) {
    // On the wire the text form takes 10 bytes in front, "sq" and eight characters. The length
    // inside still counts the header as 6, so it says 106 although 110 bytes are sent.
    got = read_n(fd, 110);
    send_all(fd, cat(B({0x00, 0x10, 0x02, 0x3B, 0x10, 0x00}), Bytes(10, 1)));
  });
  asfctl c = new_assoc(KIND_CLIENT);
  Bytes reply;
  ASSERT_EQ(handshake(c, peer.address(), CLASS_1 | FORM_TEXT, 60, request, &reply), 0) << c.asfcode;
  ASSERT_EQ(got.size(), 110u);
  EXPECT_EQ(std::string(got.begin(), got.begin() + 10), "sqAGoBPAAA");
  EXPECT_EQ(Bytes(got.begin() + 10, got.end()), request);
  // The peer's version 59 lowers ours.
  EXPECT_EQ(pfu_record(&c)->peerver, 59);
  EXPECT_EQ(pfu_record(&c)->peerverbyte, 59);
}

TEST_F(SqliPktTcp, OlderPeerGetsNoHeaderAndOldReply) {
  Bytes request = S("qvrserv u1  cv1 t1 -ddb1 -fIEEEI");
  request.push_back(0);
  Bytes done = B({0x00, 0x0F, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x0C});
  Bytes got;
  LoopPeer peer([&](int fd) {
    // With version 59 the text request goes out bare, while the test above gets a header with
    // version 60. No more than the request's own size is awaited.
    got = read_n(fd, request.size());
    send_all(fd, cat(B({0x00, 0x0F, 0x00, 0x0F}), done));
  });
  asfctl c = new_assoc(KIND_CLIENT);
  Bytes reply;
  ASSERT_EQ(handshake(c, peer.address(), CLASS_1 | FORM_TEXT, 59, request, &reply), 0) << c.asfcode;
  EXPECT_EQ(got, request);
  EXPECT_EQ(reply, done);
  // The old reply carries no version, so none is recorded, and its four-byte prefix has been
  // removed from the body.
  EXPECT_EQ(pfu_record(&c)->peerver, 0);
}

TEST_F(SqliPktTcp, OldRefusalPassesWholeWithCode7) {
  Bytes refusal = B({0x00, 0x0D, 0xFE, 0xB7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C});
  LoopPeer peer([&](int fd) {
    read_n(fd, 4);
    send_all(fd, refusal);
  });
  asfctl c = new_assoc(KIND_CLIENT);
  Bytes reply;
  // Unlike the failures below, a refusal leaves both a reply for the caller and a state of its
  // own, PF_REFUSED instead of PF_FAILED.
  EXPECT_EQ(handshake(c, peer.address(), CLASS_1 | FORM_TEXT, 59, S("qvrs"), &reply), -1);
  EXPECT_EQ(c.asfcode, ASF_REFUSED);
  EXPECT_EQ(reply, refusal);
  EXPECT_EQ(pfu_record(&c)->state, PF_REFUSED);
}

TEST_F(SqliPktTcp, ReplyHeaderSplitOverTwoReceives) {
  Bytes body(30, 0x44);
  LoopPeer peer([&](int fd) {
    read_n(fd, 16);
    // Half of the 6-byte header. The length 0x24 is 36, the 30 body bytes and the header, and it
    // must survive until the second receive completes the rest.
    send_all(fd, B({0x00, 0x24, 0x02}));
    // Let the first piece arrive on its own before the rest follows.
    poll(nullptr, 0, 100);
    send_all(fd, cat(B({0x3C, 0x10, 0x00}), body));
  });
  asfctl c = new_assoc(KIND_CLIENT);
  Bytes reply;
  ASSERT_EQ(handshake(c, peer.address(), CLASS_1 | FORM_BINARY, 60, Bytes(10, 1), &reply), 0) << c.asfcode;
  EXPECT_EQ(reply, body);
}

TEST_F(SqliPktTcp, MalformedRepliesFail) {
  struct Case {
    const char* name;
    Bytes reply;
  } cases[] = {
      {"length 2057", cat(B({0x08, 0x09, 0x02, 0x3C, 0x10, 0x00}), Bytes(20, 0))},
      {"type 5", cat(B({0x00, 0x20, 0x05, 0x3C, 0x10, 0x00}), Bytes(26, 0))},
      {"more bytes than announced", cat(B({0x00, 0x12, 0x02, 0x3C, 0x10, 0x00}), Bytes(20, 0))},
  };
  // Each reply breaks one rule only. 2057 is one above the largest packet, the type 5 reply has a
  // correct length of 32, and the last announces 12 body bytes but brings 20.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LoopPeer peer([&](int fd) {
      read_n(fd, 16);
      send_all(fd, k.reply);
    });
    asfctl c = new_assoc(KIND_CLIENT);
    EXPECT_EQ(handshake(c, peer.address(), CLASS_1 | FORM_BINARY, 60, Bytes(10, 1), nullptr), -1);
    // On the client side every malformed reply gives this one code, whereas the accepting side
    // reports a bad header as -408.
    EXPECT_EQ(c.asfcode, -25595);
    EXPECT_EQ(pfu_record(&c)->state, PF_FAILED);
  }
}

TEST_F(SqliPktTcp, PeerThatClosesGivesReadFailure) {
  // The peer takes the whole request and returns, and LoopPeer then closes the connection. The
  // client sees the end of the stream before any reply byte.
  LoopPeer peer([&](int fd) { read_n(fd, 16); });
  asfctl c = new_assoc(KIND_CLIENT);
  EXPECT_EQ(handshake(c, peer.address(), CLASS_1 | FORM_BINARY, 60, Bytes(10, 1), nullptr), -1);
  EXPECT_EQ(c.asfcode, -27001);
}

// ---- accepting side ----

class SqliPktAccept : public SqliPktTcp {
 protected:
  void SetUp() override {
    SqliPktTcp::SetUp();
    lctl_ = new_assoc(KIND_LISTEN);
    // Port 0 lets the kernel choose. The port really bound is read back from the driver below,
    // where it is kept in network byte order.
    addritem item{1, const_cast<char*>("127.0.0.1|0|soctcp")};
    drvreq target{};
    target.addr = &item;
    ASSERT_EQ(pfu_listen(&lctl_, &target, 0x10, 60), 0) << lctl_.asfcode;
    ascrec* l = asf_lookup(lctl_.ascid);
    port_ = ntohs(static_cast<uint16_t>(l->drv->inst.gotaddr.u.tcp.port));
  }
  // A client thread that connects, sends packet and reads n reply bytes.
  std::thread client(const Bytes& packet, size_t n, Bytes* reply) {
    int port = port_;
    // Port and packet are captured by value, since the packet is usually a temporary. reply is
    // written from the thread, so it must outlive it, and the test may read it only after join.
    return std::thread([port, packet, n, reply] {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        send_all(s, packet);
        // With n of 0 the client sends and closes without waiting, and reply may be null or stay
        // untouched.
        if (n > 0) *reply = read_n(s, n);
      }
      close(s);
    });
  }
  int accept_one(asfctl& sc, rscbufctl** request) {
    // Works on a copy, so a failed accept leaves the listener's own control block unchanged.
    // Settings such as the timeout must therefore be made in lctl_ before the call.
    asfctl c = lctl_;
    ascrec* srv = asf_lookup(sc.ascid);
    addrrec* a = nullptr;
    int rc = pfu_accept(&c, srv, request, &a);
    drv_freeaddr(a);
    // The accept reports its error in the listener's block. It is copied over so that tests can
    // check it on the server association.
    sc.asfcode = c.asfcode;
    return rc;
  }
  asfctl lctl_{};
  int port_ = 0;
};

TEST_F(SqliPktAccept, BinaryRequestAcceptedWithHeaderAndBufferLength) {
  Bytes body = cat(B({0x00, 0x64, 0x00, 0x65}), Bytes(20, 5));
  Bytes reply;
  // 0x1E is 30, the 24-byte body and the header. The client waits for the 6-byte reply header and
  // the 8-byte answer.
  std::thread t = client(cat(B({0x00, 0x1E, 0x01, 0x3C, 0x00, 0x00}), body), 6 + 8, &reply);
  asfctl sc = new_assoc(KIND_SERVER);
  rscbufctl* req = nullptr;
  ASSERT_EQ(accept_one(sc, &req), 0) << sc.asfcode;
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(Bytes(req->p, req->p + req->size), body);
  EXPECT_EQ(pfu_record(&sc)->state, PF_REQREAD);
  EXPECT_EQ(pfu_record(&sc)->peerver, 60);
  pfu_freebuf(req);
  Bytes answer(8, 0x77);
  rscbufctl ab{answer.data(), 8, 0, nullptr, answer.data(), 8, 0};
  // The third argument selects the outcome: 0 accepts with type 2 and opens the association, 1
  // refuses with type 3.
  ASSERT_EQ(pfu_respond(&sc, CLASS_1, 0, &ab), 0) << sc.asfcode;
  // The reply is filled by the client thread, so it can be compared only after the join.
  t.join();
  // 14 bytes in all, accept, version 60, extra = the 4096-byte send buffer.
  EXPECT_EQ(reply, cat(B({0x00, 0x0E, 0x02, 0x3C, 0x10, 0x00}), answer));
  EXPECT_EQ(pfu_record(&sc)->state, PF_OPEN);
  // A second reply is out of place.
  EXPECT_EQ(pfu_respond(&sc, CLASS_1, 0, &ab), -1);
  EXPECT_EQ(sc.asfcode, -25598);
  // No interrupt from a server association.
  EXPECT_EQ(pfu_interrupt(&sc), -1);
}

TEST_F(SqliPktAccept, OldTextRequestGetsPrefixAndNoHeader) {
  Bytes text = S("qvrserv u1  cv1 t1 -ddb1 -fIEEEI");
  text.push_back(0);
  Bytes done = B({0x00, 0x0F, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x0C});
  Bytes reply;
  std::thread t = client(text, 4 + done.size(), &reply);
  asfctl sc = new_assoc(KIND_SERVER);
  rscbufctl* req = nullptr;
  ASSERT_EQ(accept_one(sc, &req), 0) << sc.asfcode;
  EXPECT_EQ(Bytes(req->p, req->p + req->size), text);
  EXPECT_EQ(pfu_record(&sc)->peerver, 0);
  pfu_freebuf(req);
  rscbufctl ab{done.data(), static_cast<int32_t>(done.size()), 0, nullptr, done.data(),
               static_cast<int32_t>(done.size()), 0};
  // The caller passes the same arguments as for a request with a header. The form of the reply
  // follows the request that was read: the class 1 prefix 00 0F 00 0F in place of a header.
  ASSERT_EQ(pfu_respond(&sc, CLASS_1, 0, &ab), 0) << sc.asfcode;
  t.join();
  EXPECT_EQ(reply, cat(B({0x00, 0x0F, 0x00, 0x0F}), done));
}

TEST_F(SqliPktAccept, RefusalSendsType3) {
  Bytes reply;
  std::thread t = client(cat(B({0x00, 0x0A, 0x01, 0x3C, 0x00, 0x00}), B({0, 0x64, 0, 0x65})), 6 + 4, &reply);
  asfctl sc = new_assoc(KIND_SERVER);
  rscbufctl* req = nullptr;
  ASSERT_EQ(accept_one(sc, &req), 0) << sc.asfcode;
  pfu_freebuf(req);
  Bytes answer = B({1, 2, 3, 4});
  rscbufctl ab{answer.data(), 4, 0, nullptr, answer.data(), 4, 0};
  // The call returns 0 because the refusal was sent as asked. The association is finished
  // nevertheless and ends in PF_FAILED.
  ASSERT_EQ(pfu_respond(&sc, CLASS_1, 1, &ab), 0) << sc.asfcode;
  t.join();
  EXPECT_EQ(reply, cat(B({0x00, 0x0A, 0x03, 0x3C, 0x10, 0x00}), answer));
  EXPECT_EQ(pfu_record(&sc)->state, PF_FAILED);
}

TEST_F(SqliPktAccept, NotARequestIs408) {
  Bytes reply;
  std::thread t = client(S("GET / HTTP/1.0\r\n\r\n"), 0, &reply);
  asfctl sc = new_assoc(KIND_SERVER);
  // No request will be handed over, so none is asked for. The first bytes fit neither a header nor
  // the old text form.
  EXPECT_EQ(accept_one(sc, nullptr), -1);
  EXPECT_EQ(sc.asfcode, -408);
  EXPECT_EQ(pfu_record(&sc)->state, PF_FAILED);
  t.join();
}

TEST_F(SqliPktAccept, SilentClientTimesOutWith27001) {
  int port = port_;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The connect succeeds before pfu_accept is called, as the listening socket's queue takes it.
  // What then times out is the wait for the first packet, not the wait for a client.
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  asfctl sc = new_assoc(KIND_SERVER);
  // Set on the listener, from which accept_one makes its copy. Without a limit the read would wait
  // for a client that never sends.
  lctl_.timeout = 100;
  EXPECT_EQ(accept_one(sc, nullptr), -1);
  EXPECT_EQ(sc.asfcode, -27001);
  close(s);
}

TEST_F(SqliPktAccept, NoProtocolRecord) {
  asfctl c = make_ctl();
  // Made without new_assoc, so the record has neither a driver nor protocol data. It is also not
  // in recs_ and has to be freed at the end of the test.
  ascrec* r = asf_newrec(&c, KIND_CLIENT, nullptr);
  c.ascid = r->handle;
  EXPECT_EQ(pfu_interrupt(&c), -1);
  EXPECT_EQ(c.asfcode, ASFERR_NOASSOC);
  EXPECT_EQ(pfu_close(&c, 9, nullptr), -1);
  EXPECT_EQ(c.asfcode, ASFERR_NOASSOC);
  asf_freerec(r);
}

TEST_F(SqliPktAccept, ListenFlagsOtherThan0x10Refused) {
  asfctl c = new_assoc(KIND_LISTEN);
  addritem item{1, const_cast<char*>("127.0.0.1|0|soctcp")};
  drvreq target{};
  target.addr = &item;
  EXPECT_EQ(pfu_listen(&c, &target, 0x20, 60), -1);
  EXPECT_EQ(c.asfcode, -25557);
}

// A request must leave room for its header: 2050 bytes make the largest
// packet (08 08 in the header), 2051 are refused before anything is sent.
TEST_F(SqliPktTcp, LargestRequestAndOneMore) {
  Bytes got;
  LoopPeer peer([&](int fd) {
    // 2050 + 6 = 2056, which is 0x0808 in the length field.
    got = read_n(fd, 2056);
    send_all(fd, cat(B({0x00, 0x10, 0x02, 0x3C, 0x10, 0x00}), Bytes(10, 1)));
  });
  asfctl c = new_assoc(KIND_CLIENT);
  ASSERT_EQ(handshake(c, peer.address(), CLASS_1 | FORM_BINARY, 60, Bytes(2050, 9), nullptr), 0) << c.asfcode;
  ASSERT_EQ(got.size(), 2056u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), B({0x08, 0x08, 0x01, 0x3C, 0x00, 0x00}));
  asfctl d = new_assoc(KIND_CLIENT);
  // The peer serves a single connection and has already done so. The code below is the one for a
  // bad length and not the read failure -27001, so the size is what stops this call.
  EXPECT_EQ(handshake(d, peer.address(), CLASS_1 | FORM_BINARY, 60, Bytes(2051, 9), nullptr), -1);
  EXPECT_EQ(d.asfcode, -25595);
}

// The completion callback is a plain function without a context argument of the test's own, so the
// count has to be global. The test resets it before use.
int g_completions = 0;
void count_completion(asfctl*, asfreq*) { ++g_completions; }

// Under an asynchronous control block the handshake still runs to its end:
// the reply is there when the call returns, and the caller's completion
// function is neither replaced nor called by this layer.
TEST_F(SqliPktTcp, AsynchronousControlBlockCompletesAtOnce) {
  Bytes body(12, 0x55);
  LoopPeer peer([&](int fd) {
    read_n(fd, 16);
    send_all(fd, cat(B({0x00, 0x12, 0x02, 0x3C, 0x10, 0x00}), body));
  });
  asfctl c = new_assoc(KIND_CLIENT);
  // Set only after the driver has been attached, so the handshake is the first call to see the
  // asynchronous flag.
  c.flags = ASF_ASYNC;
  c.asyncfunc = count_completion;
  g_completions = 0;
  Bytes reply;
  ASSERT_EQ(handshake(c, peer.address(), CLASS_1 | FORM_BINARY, 60, Bytes(10, 1), &reply), 0) << c.asfcode;
  EXPECT_EQ(reply, body);
  EXPECT_EQ(pfu_record(&c)->state, PF_OPEN);
  EXPECT_EQ(c.asyncfunc, &count_completion);
  EXPECT_EQ(g_completions, 0);
}

}  // namespace
}  // namespace qvr::test
