// Tests of the SQLI message stream over the scripted transport: field
// layouts written from the wire rules by hand, buffers of 1 to 3 bytes,
// time-outs with the break callback's phases, failed receives and sends, and
// the exported stream entries.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "qvrrun/stream.h"
#include "runtime/env/env.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/status.h"
#include "runtime/wire/stream.h"
#include "tests/support/stream_test_hooks.h"
#include "runtime/core/tls.h"
#include "scripted_transport.h"
#include "qvr/sqlerr.h"

using qvr::test::Bytes;
using qvr::test::ScriptedTransport;

namespace {

// The phases the break callback saw.
std::vector<int> phases;
void record_phase(int p) { phases.push_back(p); }

class StreamTest : public ::testing::TestWithParam<int> {
 protected:
  // Status codes are checked as reported, which needs the installed
  // SQLSTATE table.
  void SetUp() override {
    rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST);
    valstateget()->qvrdir = nullptr;  // forget a directory an earlier test cached
  }
  void bind(ScriptedTransport& t) {
    conn = qvr::stream_test_bind(t.ascid());
    ASSERT_NE(conn, nullptr);
    s = conn->stream;
    ctx = sqgetctx();
    ctx->reply_pending = 0;
    rt_sqclrca(ctx);  // a clean status, whatever ran on this thread before
    ostcbget()->recvfail = 0;
    phases.clear();
  }
  void TearDown() override { qvr::stream_test_unbind(); }
  sqlconn* conn = nullptr;
  sqlstream* s = nullptr;
  sqlctx* ctx = nullptr;
};

// A blob descriptor with a distinct value in every field.
blobdesc sample_blob() {
  blobdesc d{};
  d.s0 = 0x0102;
  d.s1 = -2;
  for (int i = 0; i < 7; ++i) d.l[i] = 0x10203040 + i;
  d.l[2] = 123456;
  for (int i = 0; i < 4; ++i) d.s[i] = static_cast<int16_t>(0x0A0B + i);
  d.s[3] = 1;
  for (int i = 0; i < 4; ++i) d.t[i] = -1 - i;
  return d;
}

// The bytes of sample_blob on the wire, written out by hand from the layout:
// two shorts, seven longs, four shorts, four longs, all big-endian.
const Bytes kBlobWire = {
    0x01, 0x02, 0xFF, 0xFE,                                      // shorts at 0, 2
    0x10, 0x20, 0x30, 0x40, 0x10, 0x20, 0x30, 0x41,              // longs at 4, 8
    0x00, 0x01, 0xE2, 0x40,                                      // long at 12: 123456
    0x10, 0x20, 0x30, 0x43, 0x10, 0x20, 0x30, 0x44,              // 16, 20
    0x10, 0x20, 0x30, 0x45, 0x10, 0x20, 0x30, 0x46,              // 24, 28
    0x0A, 0x0B, 0x0A, 0x0C, 0x0A, 0x0D, 0x00, 0x01,              // shorts at 32..38
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,              // longs at 40, 44
    0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFC,              // 48, 52
};

// Every field kind once, as the wire rules give it.
Bytes expected_fields() {
  Bytes b = {
      0xAB,                                // byte
      0x12, 0x34,                          // short 0x1234
      0xFF, 0xFE,                          // short -2
      0x01, 0x02, 0x03, 0x04,              // long 0x01020304
      0xFF, 0xFF, 0xFF, 0xFF,              // long -1
      0x80, 0x00, 0x00, 0x00,              // long INT32_MIN
      0x00, 0x03, 'a', 'b', 'c', 0x00,     // counted "abc": count, bytes, pad
      0x00, 0x00,                          // counted "": the count alone
      'x', 'y',                            // padded "xy": no pad
      'z', 0x00,                           // padded "z": one pad byte
      0x00, 0x00, 0xC0, 0x3F,              // float 1.5, little-endian IEEE single
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xC0,  // double -2.25, little-endian
      0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 8-byte quantity carrying 7
      0x00,                                // pad byte
      'r', 'a', 'w',                       // raw bytes, no pad
      0x00, 0x03, 0xC1, 0x0C, 0x23, 0x00,  // stored DECIMAL 12.35 in 3 bytes, counted
  };
  for (uint8_t x : kBlobWire) b.push_back(x);
  return b;
}

void write_fields(sqlstream* s) {
  sqputbyte(0xAB, s);
  sqputshort(0x1234, s);
  sqputsmint(-2, s);
  sqputlong(0x01020304, s);
  sqputlong(-1, s);
  sqputlong(INT32_MIN, s);
  sqputcnt("abc", 3, s);
  sqputcnt("", 0, s);
  sqputpad("xy", 2, s);
  sqputpad("z", 1, s);
  sqputflt(1.5, s);
  sqputdbl(-2.25, s);
  sqputlong8(7, s);
  sqputpadbyte(s);
  sqputstr("raw", 3, s);
  const unsigned char dec[3] = {0xC1, 0x0C, 0x23};
  sqputdecstored(dec, 3, s);
  blobdesc d = sample_blob();
  sqputblob(&d, s);
}

TEST_P(StreamTest, WritersGiveTheWireLayoutAtAnyBufferSize) {
  ScriptedTransport t(GetParam());
  ASSERT_NO_FATAL_FAILURE(bind(t));
  write_fields(s);
  EXPECT_EQ(sqflush(s), 0);
  EXPECT_EQ(t.sent(), expected_fields());
  EXPECT_TRUE(t.misuse().empty()) << t.misuse()[0];
  for (int32_t n : t.send_sizes()) EXPECT_LE(n, GetParam());
  EXPECT_EQ(*ctx->sqlcode, 0);
}

TEST_P(StreamTest, ReadersTakeTheWireLayoutAtAnyChunkSize) {
  ScriptedTransport t;
  t.set_recv_chunk(GetParam());
  ASSERT_NO_FATAL_FAILURE(bind(t));
  t.recv_bytes(expected_fields());
  EXPECT_EQ(sqgetbyte(s), 0xAB);
  EXPECT_EQ(sqgetshort(s), 0x1234);
  EXPECT_EQ(sqgetushort(s), 0xFFFE);
  EXPECT_EQ(sqgetlong(s), 0x01020304);
  EXPECT_EQ(sqgetlong(s), -1);
  EXPECT_EQ(sqgetlong(s), INT32_MIN);
  char buf[8] = {};
  EXPECT_EQ(sqgetshort(s), 3);
  sqgetpad(buf, 3, s);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(sqgetshort(s), 0);
  memset(buf, 0, sizeof buf);
  sqgetpad(buf, 2, s);
  EXPECT_STREQ(buf, "xy");
  memset(buf, 0, sizeof buf);
  sqgetpad(buf, 1, s);
  EXPECT_STREQ(buf, "z");
  EXPECT_EQ(sqgetflt(s), 1.5);
  EXPECT_EQ(sqgetdbl(s), -2.25);
  EXPECT_EQ(sqgetlong8(s), 7);
  sqskippadbyte(s);
  memset(buf, 0, sizeof buf);
  sqgetbytes(buf, 3, s);
  EXPECT_STREQ(buf, "raw");
  unsigned char dec[SQ_DECSTORED_MAX] = {};
  ASSERT_EQ(sqgetdecstored(dec, s), 3);
  EXPECT_EQ(Bytes(dec, dec + 3), (Bytes{0xC1, 0x0C, 0x23}));
  blobdesc d{};
  sqgetblob(&d, s);
  blobdesc want = sample_blob();
  EXPECT_EQ(memcmp(&d, &want, sizeof d), 0);
  EXPECT_TRUE(t.recv_done());
  EXPECT_EQ(ostcbget()->recvfail, 0);
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, StreamTest, ::testing::Values(1, 2, 3, 4, 7, 4096));

using StreamCase = StreamTest;

// A short or long written with one byte of room left straddles two sends;
// the bytes on the wire are the same.
TEST_F(StreamCase, FieldsStraddleSends) {
  ScriptedTransport t(5);
  ASSERT_NO_FATAL_FAILURE(bind(t));
  sqputlong(0x11223344, s);  // 4 of 5 bytes
  sqputshort(0x5566, s);     // 1 byte here, 1 in the next buffer
  sqputlong(0x778899AA, s);
  EXPECT_EQ(sqflush(s), 0);
  EXPECT_EQ(t.sent(), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}));
  EXPECT_EQ(t.send_sizes(), (std::vector<int32_t>{5, 5}));
}

TEST_F(StreamCase, SkipsConsumeWhatTheRulesSay) {
  ScriptedTransport t;
  t.set_recv_chunk(3);
  ASSERT_NO_FATAL_FAILURE(bind(t));
  Bytes b = {1, 2, 3, 4, 5, 6, 0x00, 0x2A,  // sqskip(5) eats 6 bytes, then 42
             9, 9, 9, 9, 9, 9, 0x00, 0x2B,  // sqskipshorts(3) eats 6, then 43
             0x00, 0x27, 0x00, 0x04, 'a', 'b', 'c', 'd', 0x00, 0x27, 0x00, 0x00, 0x00, 0x2C,
             0x00, 0x27, 0x00, 0x03, 'x', 'y', 'z', 0x00, 0x00, 0x27, 0x00, 0x00, 0x00, 0x2D,
             0x00, 0x0D, 0x00, 0x2E};
  t.recv_bytes(b);
  sqskip(5, s);
  EXPECT_EQ(sqgetshort(s), 42);
  sqskipshorts(3, s);
  EXPECT_EQ(sqgetshort(s), 43);
  EXPECT_EQ(sqskipchunks(1, s), 0);  // 12 bytes
  EXPECT_EQ(sqgetshort(s), 44);
  EXPECT_EQ(sqskipchunks(1, s), 0);  // an odd chunk with its pad byte
  EXPECT_EQ(sqgetshort(s), 45);
  EXPECT_EQ(sqskipchunks(1, s), -1);  // first short 13: read, then -1
  EXPECT_EQ(sqgetshort(s), 46);
  EXPECT_TRUE(t.recv_done());
}

// Counts from the peer that the reader cannot hold are protocol errors, and
// the field is consumed so that nothing is read past or into the area.
TEST_F(StreamCase, PeerCountsAreChecked) {
  ScriptedTransport t;
  ASSERT_NO_FATAL_FAILURE(bind(t));
  Bytes b = {0x00, 0x15};  // stored DECIMAL of 21 bytes: too long for the area
  for (int i = 0; i < 22; ++i) b.push_back(0x77);  // 21 bytes and a pad
  b.insert(b.end(), {0x00, 0x14});                  // 20 bytes: the most accepted
  for (int i = 0; i < 20; ++i) b.push_back(static_cast<uint8_t>(i));
  b.insert(b.end(), {0x00, 0x27, 0xFF, 0xF0});      // chunk with a negative length
  b.insert(b.end(), {0x01, 0x02});
  t.recv_bytes(b);
  unsigned char area[SQ_DECSTORED_MAX + 4];
  memset(area, 0x55, sizeof area);
  EXPECT_EQ(sqgetdecstored(area, s), qvr::sqlerr::kProtocol);
  EXPECT_EQ(area[0], 0x55);
  EXPECT_EQ(sqgetdecstored(area, s), 20);
  EXPECT_EQ(area[19], 19);
  EXPECT_EQ(area[20], 0x55);
  EXPECT_EQ(sqskipchunks(1, s), qvr::sqlerr::kProtocol);
  EXPECT_EQ(sqgetshort(s), 0x0102);
}

// DECIMAL records on the wire: counted bytes of the stored form, digit
// count + 1 long (byte layouts from the stored-form rules: 12.5 is C1 0C 32,
// -12.5 3E 57 32, zero 80); a record whose digit count is out of range goes
// as null. The reader takes them back at any chunk size, and refuses counts
// it cannot hold with the field consumed.
TEST_P(StreamTest, DecimalRecordsBothWays) {
  auto make = [](int pos, int exp, std::initializer_list<int> digits) {
    dec_rec d{};
    d.pos = static_cast<int16_t>(pos);
    d.exp = static_cast<int16_t>(exp);
    for (int x : digits) d.dgts[d.ndgts++] = static_cast<unsigned char>(x);
    return d;
  };
  dec_rec twelve = make(1, 1, {12, 50}), minus = make(0, 1, {12, 50}), zero = make(1, -64, {});
  dec_rec nul = make(-1, 0, {}), bad = make(1, 1, {1});
  bad.ndgts = 17;
  dec_rec full = make(1, 63, {99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99});
  {
    ScriptedTransport t(GetParam());
    ASSERT_NO_FATAL_FAILURE(bind(t));
    for (const dec_rec* d : {&twelve, &minus, &zero, &nul, &bad, &full}) sqputdec(d, s);
    EXPECT_EQ(sqflush(s), 0);
    Bytes want = {0x00, 0x03, 0xC1, 0x0C, 0x32, 0x00, 0x00, 0x03, 0x3E, 0x57, 0x32, 0x00,
                  0x00, 0x01, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                  0x00, 0x11, 0xFF};
    for (int i = 0; i < 16; ++i) want.push_back(99);
    want.push_back(0x00);
    EXPECT_EQ(t.sent(), want);
  }
  ScriptedTransport t;
  t.set_recv_chunk(GetParam());
  ASSERT_NO_FATAL_FAILURE(bind(t));
  Bytes in = {0x00, 0x03, 0xC1, 0x0C, 0x32, 0x00, 0x00, 0x03, 0x3E, 0x57, 0x32, 0x00,
              0x00, 0x01, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00,
              0x00, 0x02, 0xC1, 0x64,                 // a digit byte of 100: out of range
              0x00, 0x15};                            // 21 bytes: more than a record holds
  for (int i = 0; i < 22; ++i) in.push_back(0xC1);
  in.insert(in.end(), {0x00, 0x2A});
  t.recv_bytes(in);
  dec_rec d;
  EXPECT_EQ(sqgetdec(&d, s), 0);
  EXPECT_EQ(deccmp(&d, &twelve), 0);
  EXPECT_EQ(sqgetdec(&d, s), 0);
  EXPECT_EQ(deccmp(&d, &minus), 0);
  EXPECT_EQ(sqgetdec(&d, s), 0);
  EXPECT_EQ(deccmp(&d, &zero), 0);
  EXPECT_EQ(sqgetdec(&d, s), 0);
  EXPECT_EQ(d.pos, -1);
  EXPECT_NE(sqgetdec(&d, s), 0);
  EXPECT_EQ(sqgetdec(&d, s), qvr::sqlerr::kProtocol);
  EXPECT_EQ(d.pos, -1);
  EXPECT_EQ(sqgetshort(s), 42) << "the refused field was consumed";
  EXPECT_TRUE(t.recv_done());
}

TEST_F(StreamCase, ReceiveTimeoutsRetryWithTheCallbackPhases) {
  ScriptedTransport t;
  ASSERT_NO_FATAL_FAILURE(bind(t));
  conn->brkcallback = record_phase;
  conn->brktimeout = 250;
  ctx->reply_pending = 1;
  t.recv_timeout(3);
  t.recv_bytes({0x00, 0x0C});
  EXPECT_EQ(sqgetshort(s), 12);
  EXPECT_EQ(phases, (std::vector<int>{1, 2, 2, 2, 0}));
  EXPECT_EQ(s->ctl.timeout, -1);
  ASSERT_EQ(t.count(ASF_RECV), 4);
  for (const auto& r : t.log())
    if (r.type == ASF_RECV) { EXPECT_EQ(r.timeout, 250); }
  EXPECT_EQ(*ctx->sqlcode, 0);  // time-outs are not errors
}

TEST_F(StreamCase, NoCallbackWithoutAPendingReply) {
  ScriptedTransport t;
  ASSERT_NO_FATAL_FAILURE(bind(t));
  conn->brkcallback = record_phase;
  conn->brktimeout = 250;
  ctx->reply_pending = 0;
  t.recv_timeout(2);
  t.recv_bytes({0x12, 0x34, 0x56, 0x78});
  EXPECT_EQ(sqgetlong(s), 0x12345678);
  EXPECT_TRUE(phases.empty());
  for (const auto& r : t.log())
    if (r.type == ASF_RECV) { EXPECT_EQ(r.timeout, -1); }
}

TEST_F(StreamCase, FailedReceiveGivesFFBytesAndTheTransportError) {
  ScriptedTransport t;
  ASSERT_NO_FATAL_FAILURE(bind(t));
  conn->brkcallback = record_phase;
  ctx->reply_pending = 1;
  t.recv_bytes({0x00});  // one byte, then the association breaks
  t.recv_fail(-25580, 104, "connection reset by peer");
  EXPECT_EQ(sqgetshort(s), 0x00FF);  // the byte that came, then a 0xFF fill
  EXPECT_EQ(ostcbget()->recvfail, 1);
  EXPECT_EQ(*ctx->sqlcode, -25580);
  EXPECT_EQ(ctx->sqlca->sqlcode, -25580);
  EXPECT_STREQ(ctx->sqlca->sqlerrm, "connection reset by peer");
  EXPECT_EQ(ctx->sqlca->sqlerrd[1], 104);
  EXPECT_EQ(phases, (std::vector<int>{1, 0, 0}));  // data came, then the wait ended in failure
  // Later reads keep failing with -1 values and never block.
  EXPECT_EQ(sqgetshort(s), -1);
  EXPECT_EQ(sqgetlong(s), -1);
  EXPECT_EQ(s->ctl.timeout, -1);
  ostcbget()->recvfail = 0;
}

// A skip over more than will ever come asks the broken association once.
TEST_F(StreamCase, SkipStopsAtABrokenAssociation) {
  ScriptedTransport t;
  ASSERT_NO_FATAL_FAILURE(bind(t));
  t.recv_bytes({1, 2, 3, 4});
  sqskip(60000, s);
  EXPECT_EQ(t.count(ASF_RECV), 2);
  EXPECT_EQ(ostcbget()->recvfail, 1);
  EXPECT_EQ(*ctx->sqlcode, ASF_CLOSED);
  ostcbget()->recvfail = 0;
}

TEST_F(StreamCase, SendTimeoutResendsOnlyWhatWasNotAccepted) {
  ScriptedTransport t(16);
  ASSERT_NO_FATAL_FAILURE(bind(t));
  conn->brkcallback = record_phase;
  conn->brktimeout = 40;
  ctx->reply_pending = 1;
  const char msg[] = "abcdef";
  sqputbytes(msg, 6, s);
  t.send_timeout(2, 2);  // two time-outs, each after 2 bytes were taken
  EXPECT_EQ(sqflush(s), 0);
  EXPECT_EQ(t.sent(), (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
  std::vector<int32_t> sizes;
  for (const auto& r : t.log())
    if (r.type == ASF_SEND) sizes.push_back(r.size);
  EXPECT_EQ(sizes, (std::vector<int32_t>{6, 4, 2}));
  EXPECT_EQ(phases, (std::vector<int>{1, 2, 2, 0}));
  EXPECT_EQ(s->ctl.timeout, -1);
  EXPECT_EQ(s->sndcur, s->sndstart);
  EXPECT_EQ(s->sndroom, 16);
}

TEST_F(StreamCase, FailedSendKeepsTheBytesForTheNextFlush) {
  ScriptedTransport t(16);
  ASSERT_NO_FATAL_FAILURE(bind(t));
  sqputlong(0x01020304, s);
  t.send_fail(-25590, 32, "broken pipe");
  EXPECT_EQ(sqflush(s), -1);
  EXPECT_EQ(*ctx->sqlcode, -25590);
  EXPECT_TRUE(t.sent().empty());
  EXPECT_EQ(sqpending(s), 4);
  EXPECT_EQ(sqflush(s), 0);
  EXPECT_EQ(t.sent(), (Bytes{1, 2, 3, 4}));
}

TEST_F(StreamCase, RefusedSendBufferDropsPutsAndFailsFlushes) {
  ScriptedTransport t(16);
  ASSERT_NO_FATAL_FAILURE(bind(t));
  s->sndbuf = nullptr;
  t.getbuf_fail(-25546, 0, "no association");
  EXPECT_EQ(sqstreaminit(s), -1);
  EXPECT_EQ(s->sndbuf, nullptr);
  EXPECT_EQ(*ctx->sqlcode, -25546);
  sqputlong(5, s);
  sqputcnt("abc", 3, s);
  EXPECT_EQ(sqflush(s), -1);
  EXPECT_EQ(t.count(ASF_SEND), 0);
  EXPECT_TRUE(t.sent().empty());
}

TEST_F(StreamCase, CountedBytesTooLongForTheCountAreRefused) {
  ScriptedTransport t(64);
  ASSERT_NO_FATAL_FAILURE(bind(t));
  std::vector<char> big(70000, 'q');
  sqputcnt(big.data(), static_cast<int>(big.size()), s);
  EXPECT_EQ(*ctx->sqlcode, -460);
  EXPECT_EQ(sqpending(s), 0);
  sqputcnt(big.data(), 65535, s);  // the largest count that fits
  EXPECT_EQ(sqflush(s), 0);
  ASSERT_EQ(t.sent().size(), 2u + 65535u + 1u);
  EXPECT_EQ(t.sent()[0], 0xFF);
  EXPECT_EQ(t.sent()[1], 0xFF);
  EXPECT_EQ(t.sent().back(), 0x00);
}

TEST_F(StreamCase, StreamInitResetsBothSides) {
  ScriptedTransport t(8);
  ASSERT_NO_FATAL_FAILURE(bind(t));
  t.recv_bytes({1, 2, 3, 4});
  EXPECT_EQ(sqgetshort(s), 0x0102);
  sqputbytes("xyz", 3, s);
  EXPECT_EQ(sqstreaminit(s), 0);
  EXPECT_EQ(s->rcvavail, 0);
  EXPECT_EQ(s->rcvcur, nullptr);
  EXPECT_EQ(s->sndcur, s->snddata);
  EXPECT_EQ(s->sndroom, 8);
  EXPECT_EQ(s->ctl.flags, ASF_SYNC);
  EXPECT_EQ(s->ctl.timeout, -1);
  EXPECT_EQ(t.count(ASF_GETSNDBUF), 1);  // the buffer it had is kept
}

TEST_F(StreamCase, GiveBackNamesTheCurrentReceiveBuffer) {
  ScriptedTransport t;
  ASSERT_NO_FATAL_FAILURE(bind(t));
  EXPECT_EQ(sqrelrcvbuf(s), 0);  // none yet: no request
  EXPECT_EQ(t.count(ASF_RELRCVBUF), 0);
  t.recv_bytes({0, 1});
  EXPECT_EQ(sqgetshort(s), 1);
  EXPECT_EQ(sqrelrcvbuf(s), 0);
  EXPECT_EQ(t.count(ASF_RELRCVBUF), 1);
  EXPECT_TRUE(t.misuse().empty());
}

TEST_F(StreamCase, ServiceEntriesWorkOnTheCurrentConnection) {
  ScriptedTransport t(3);
  ASSERT_NO_FATAL_FAILURE(bind(t));
  t.recv_bytes({0xFF, 0xFB, 0x00, 0x01, 0x86, 0xA0, 'a', 'b', 'c', 0x00, 1, 2, 3, 4, 5, 6, 0x00, 0x07});
  EXPECT_EQ(service2(), -5);
  EXPECT_EQ(service9(), 100000);
  char buf[4] = {};
  EXPECT_EQ(service8(buf, 3), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(service10(2), 0);
  EXPECT_EQ(service11(1), 0);  // 1 rounded up to 2
  EXPECT_EQ(service2(), 7);
  EXPECT_EQ(service4("ab", 2), 0);
  EXPECT_EQ(service5(-2), 0);
  EXPECT_EQ(service6(0x0102), 0);
  EXPECT_EQ(service12("xyz", 3), 0);
  EXPECT_EQ(service3(), 0);
  EXPECT_EQ(t.sent(), (Bytes{'a', 'b', 0xFF, 0xFE, 0x01, 0x02, 'x', 'y', 'z', 0x00}));
}

TEST(StreamServices, NoCurrentConnectionGivesMinusOne) {
  sqlctx* ctx = sqgetctx();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(ctx->curconn, nullptr);
  char buf[4];
  EXPECT_EQ(service2(), -1);
  EXPECT_EQ(service3(), -1);
  EXPECT_EQ(service4("a", 1), -1);
  EXPECT_EQ(service5(1), -1);
  EXPECT_EQ(service6(1), -1);
  EXPECT_EQ(service8(buf, 2), -1);
  EXPECT_EQ(service9(), -1);
  EXPECT_EQ(service10(1), -1);
  EXPECT_EQ(service11(1), -1);
  EXPECT_EQ(service12("a", 1), -1);
}

// Without a transport every request fails as one on a missing association.
TEST(StreamSeam, BuiltInEntryRefusesEverything) {
  asfctl c{};
  asfreq r;
  qvr::asf_reqclear(&r, ASF_GETSNDBUF);
  EXPECT_EQ(qvr::asf_call(&c, &r), -1);
  EXPECT_EQ(c.asfcode, ASFERR_NOASSOC);
  EXPECT_EQ(qvr::asf_call(nullptr, &r), -1);
}

}  // namespace
