// Tests of the reply loop and the reply decoders over the scripted
// transport. Every server answer is written out by hand from the reply
// layouts (2-byte big-endian codes, shorts and longs, texts padded to even),
// delivered whole and one byte per receive buffer. Malformed answers
// (negative lengths, rows past the fetch buffer, columns past the row, names
// past their block, unknown codes) must give -408, drop the connection and
// leave nothing touched out of bounds (the ASan build checks the last part).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/wire/reply.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/sqlstate.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/wire/sqreq.h"
#include "runtime/core/status.h"
#include "runtime/wire/stream.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/stream_test_hooks.h"
#include "tests/support/wire.h"
#include "runtime/core/tls.h"
#include "scripted_transport.h"
#include "sqlstate_fixture.h"

extern "C" int16_t* fnFetBufSize();
extern "C" int16_t* fnFetArrSize();

using qvr::test::Bytes;
using qvr::test::ScriptedTransport;

namespace {

// Builds a server answer field by field.
struct Wire : qvr::test::WireFields<Wire> {};

void use_sqlstate_table() {
  static const qvr::test::StandardTableDir dir;
  dir.use();
}

void freecursor(sqlcurs* c) {
  cx_free(c->coldesc);
  cx_free(c->fetchbuf);
  cx_free(c->colnames);
  cx_free(c->cnames);
  *c = sqlcurs{};
}

// Parameter: the receive chunk (4096 whole answers, 1 byte by byte).
class ReplyTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    use_sqlstate_table();
    t = std::make_unique<ScriptedTransport>(4096);
    t->set_recv_chunk(GetParam());
    conn = qvr::stream_test_bind(t->ascid());
    ASSERT_NE(conn, nullptr);
    ctx = sqgetctx();
    rt_sqclrca(ctx);
    cur = sqlcurs{};
    cur.type = -1;
    cur.id = -1;
  }
  void TearDown() override {
    rt_sqclrca(ctx);  // leave the thread's status clean for the tests after
    freecursor(&cur);
    qvr::redirectfree(ctx);
    qvr::stream_test_unbind();
    t.reset();
  }
  // Runs the loop over an answer.
  int run(const Wire& w) {
    t->recv_bytes(w.b);
    return sqreplyloop(&cur, 0, ctx);
  }
  bool dropped() const { return ctx->curconn == nullptr; }
  sqlca_t* ca() const { return ctx->sqlca; }
  std::string warns() const { return std::string(&ca()->sqlwarn.sqlwarn0, 8); }

  std::unique_ptr<ScriptedTransport> t;
  sqlconn* conn = nullptr;
  sqlctx* ctx = nullptr;
  sqlcurs cur{};
};

TEST_P(ReplyTest, LoopSendsTheGroupEndAndStopsAtEnd) {
  EXPECT_EQ(run(Wire().s(12)), 0);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x0C}));
  EXPECT_EQ(ctx->reply_pending, 0);
  EXPECT_TRUE(t->recv_done());
  EXPECT_FALSE(dropped());
}

TEST_P(ReplyTest, ErrorReplies) {
  struct Case {
    const char* name;
    Wire answer;
    int sqlcode;
    int code2, offset;
    std::string errm;
  };
  std::string eighty(80, 'e');
  std::vector<Case> cases = {
      {"text padded", Wire().s(13).s(-201).s(-111).s(5).cnt("abcde").s(12), -201, -111, 5, "abcde"},
      {"empty text", Wire().s(13).s(-310).s(0).s(0).s(0).s(12), -310, 0, 0, ""},
      {"80 bytes keep 71", Wire().s(13).s(-206).s(-3).s(7).cnt(eighty).s(12), -206, -3, 7,
       std::string(71, 'e')},
      {"73 bytes", Wire().s(13).s(-206).s(0).s(0).cnt(std::string(73, 'q')).s(12), -206, 0, 0,
       std::string(71, 'q')},
      {"code 0", Wire().s(13).s(0).s(0).s(0).s(0).s(12), -407, 0, 0, ""},
      {"-368 carries no text", Wire().s(13).s(-368).s(9).s(2).s(12), -368, 9, 2, ""},
      {"rows then error", Wire().s(18).l(42).s(-239).s(-100).s(0).cnt("dup").s(12), -239, -100, 0,
       "dup"},
  };
  for (const Case& c : cases) {
    rt_sqclrca(ctx);
    EXPECT_EQ(run(c.answer), c.sqlcode) << c.name;
    EXPECT_EQ(ca()->sqlcode, c.sqlcode) << c.name;
    EXPECT_EQ(ca()->sqlerrd[1], c.code2) << c.name;
    EXPECT_EQ(ca()->sqlerrd[4], c.offset) << c.name;
    EXPECT_EQ(std::string(ca()->sqlerrm), c.errm) << c.name;
    EXPECT_TRUE(t->recv_done()) << c.name << ": the whole answer is consumed";
    EXPECT_FALSE(dropped()) << c.name;
  }
  EXPECT_EQ(ca()->sqlerrd[2], 42);
}

TEST_P(ReplyTest, ErrorMinus619IsConsumedSilently) {
  EXPECT_EQ(run(Wire().s(13).s(-619).s(1).s(2).cnt("xyz").s(12)), 0);
  EXPECT_EQ(ca()->sqlerrd[1], 0);
  EXPECT_TRUE(t->recv_done());
}

TEST_P(ReplyTest, DoneCostAndWarnings) {
  // DBANSIWARN unset: bit 0x10 does not count.
  rt_qvr_putenv("DBANSIWARN=n");
  ctx->ansiwarn_state = 1;
  EXPECT_EQ(run(Wire().s(15).s(0x0011).l(3).l(77).l(5).s(55).l(1000).l(250).s(12)), 0);
  EXPECT_EQ(warns(), "WW      ");
  EXPECT_EQ(ca()->sqlerrd[2], 3);
  EXPECT_EQ(ca()->sqlerrd[5], 77);
  EXPECT_EQ(ca()->sqlerrd[1], 5);
  EXPECT_EQ(ca()->sqlerrd[0], 1000);
  EXPECT_EQ(ca()->sqlerrd[3], 250);
  EXPECT_NE(cur.flags & CURS_EOD, 0);
  EXPECT_STREQ(ctx->sqlstate, "01006");
  EXPECT_EQ(sqansiwarnunset(), 1);

  // DBANSIWARN set: sqlwarn5 as well. The look-up is made once per thread.
  rt_qvr_putenv("DBANSIWARN=y");
  rt_sqclrca(ctx);
  EXPECT_EQ(run(Wire().s(15).s(0x0011).l(0).l(0).l(0).s(12)), 0);
  EXPECT_EQ(warns(), "WW      ") << "the thread looked DBANSIWARN up already";
  ctx->ansiwarn_state = 1;
  rt_sqclrca(ctx);
  EXPECT_EQ(run(Wire().s(15).s(0x0011).l(0).l(0).l(0).s(12)), 0);
  EXPECT_EQ(warns(), "WW   W  ");
  rt_sqclrca(ctx);
  EXPECT_EQ(run(Wire().s(15).s(0).l(0).l(0).l(0).s(12)), 0);
  EXPECT_EQ(warns(), "        ");
  rt_qvr_putenv("DBANSIWARN=n");
  ctx->ansiwarn_state = 1;
}

// A select cursor of row size 4 with a buffer of 8 bytes (room for 2 rows).
void rowcursor(sqlcurs* c) {
  c->rowsize = 4;
  c->bufsize = 8;
  c->fetchbuf = static_cast<unsigned char*>(cx_malloc(8));
  c->currow = c->fetchbuf;
  c->flags = CURS_EOD;
}

TEST_P(ReplyTest, RowsFillTheFetchBuffer) {
  rowcursor(&cur);
  EXPECT_EQ(run(Wire().s(14).s(0).cnt("abcd").s(14).s(0x0003).cnt("efgh").s(25).l(11).s(12)), 0);
  EXPECT_EQ(cur.rowsleft, 2);
  EXPECT_EQ(memcmp(cur.fetchbuf, "abcdefgh", 8), 0);
  EXPECT_EQ(cur.currow, cur.fetchbuf + 8);
  EXPECT_EQ(cur.flags & CURS_EOD, 0);
  EXPECT_EQ(warns(), "WWW     ");
  EXPECT_EQ(cur.firstrow, 11);
  EXPECT_EQ(cur.lastrow, 12);
}

TEST_P(ReplyTest, RowOfTheWrongSizeIsSkipped) {
  rowcursor(&cur);
  EXPECT_EQ(run(Wire().s(14).s(0).cnt("abc").s(14).s(0).cnt("wxyz").s(12)), -403);
  EXPECT_EQ(cur.rowsleft, 1);
  EXPECT_EQ(memcmp(cur.fetchbuf, "wxyz", 4), 0);
  EXPECT_FALSE(dropped());
}

TEST_P(ReplyTest, ClosedByServerAndRowNumbersWithoutRows) {
  EXPECT_EQ(run(Wire().s(10).s(25).l(99).s(12)), 0);
  EXPECT_NE(cur.flags2 & 0x02, 0);
  EXPECT_EQ(cur.firstrow, 0);
  EXPECT_TRUE(t->recv_done());
}

// A describe: type 2, id 5, cost 60; row size r, one column per entry.
Wire describe(int rowsize, const std::vector<std::array<int, 4>>& cols, const std::string& names) {
  Wire w;
  w.s(8).s(2).s(5).l(60).s(rowsize).s(static_cast<int>(cols.size())).s(static_cast<int>(names.size()));
  for (const auto& c : cols) w.s(c[0]).s(c[1]).s(c[2]).s(c[3]);
  w.pad(names);
  return w;
}

TEST_P(ReplyTest, DescribeColumnsAndNames) {
  std::string names("id\0name\0", 8);
  Wire w = describe(24, {{0, 0, 0x0102, 4}, {3, 4, 0x0000, 20}}, names);
  EXPECT_EQ(run(w.s(12)), 0);
  EXPECT_EQ(cur.type, 2);
  EXPECT_EQ(cur.id, 5);
  EXPECT_EQ(ca()->sqlerrd[3], 60);
  EXPECT_EQ(cur.rowsize, 24);
  ASSERT_EQ(cur.ncols, 2);
  EXPECT_EQ(cur.coldesc[0].type, 2);
  EXPECT_EQ(cur.coldesc[0].nullable, 0);
  EXPECT_EQ(cur.coldesc[1].type, 0);
  EXPECT_EQ(cur.coldesc[1].nullable, 1);
  EXPECT_EQ(cur.coldesc[1].dataoff, 4);
  EXPECT_EQ(cur.coldesc[1].length, 20);
  EXPECT_STREQ(cur.colnames + cur.coldesc[0].nameoff, "id");
  EXPECT_STREQ(cur.colnames + cur.coldesc[1].nameoff, "name");
  EXPECT_EQ(cur.currow, cur.fetchbuf);
  EXPECT_EQ(cur.rowsleft, 0);
  EXPECT_TRUE(t->recv_done());
}

TEST_P(ReplyTest, DescribeSizesTheFetchBuffer) {
  int16_t oldbuf = *fnFetBufSize();
  int16_t oldarr = *fnFetArrSize();
  struct Case {
    const char* name;
    int rowsize;
    int type;  // of the one column (its length is the row size)
    int procbuf, procarr;
    const char* fetbufsize;  // FET_BUF_SIZE, or null
    int bufsize;
  };
  const Case cases[] = {
      {"initial settings", 100, 0, 4096, 0, nullptr, 4096},
      {"FET_BUF_SIZE", 100, 0, 4096, 0, "8192", 8192},
      {"FET_BUF_SIZE smaller", 100, 0, 4096, 0, "2000", 4096},
      {"fetch array", 100, 0, 4096, 50, nullptr, 5000},
      {"row up to 512", 512, 0, 0, 0, nullptr, 1024},
      {"row 600", 600, 0, 0, 0, nullptr, 2048},
      {"row above 1024", 1500, 0, 0, 0, nullptr, 1500},
      {"FET_BUF_SIZE above 16 bits", 100, 0, 0, 0, "70000", 32767},
      {"fetch array beyond 32767", 1000, 0, 4096, 50, nullptr, 32767},
      {"not a number", 100, 0, 0, 0, "abc", 1024},
  };
  for (const Case& c : cases) {
    *fnFetBufSize() = static_cast<int16_t>(c.procbuf);
    *fnFetArrSize() = static_cast<int16_t>(c.procarr);
    rt_qvr_putenv(c.fetbufsize ? (std::string("FET_BUF_SIZE=") + c.fetbufsize).c_str() : "FET_BUF_SIZE=");
    rt_sqclrca(ctx);
    EXPECT_EQ(run(describe(c.rowsize, {{0, 0, c.type, c.rowsize}}, "c").s(12)), 0) << c.name;
    EXPECT_EQ(cur.bufsize, c.bufsize) << c.name;
    ASSERT_NE(cur.fetchbuf, nullptr);
    memset(cur.fetchbuf, 0, static_cast<size_t>(cur.bufsize));  // the whole buffer is ours (ASan)
  }
  // A BYTE column: the buffer is the row size, then the process settings.
  *fnFetBufSize() = 0;
  *fnFetArrSize() = 0;
  rt_qvr_putenv("FET_BUF_SIZE=");
  EXPECT_EQ(run(describe(60, {{0, 0, 11, 56}}, "b").s(12)), 0);
  EXPECT_EQ(cur.bufsize, 60);
  *fnFetBufSize() = oldbuf;
  *fnFetArrSize() = oldarr;
}

TEST_P(ReplyTest, DescribeWithoutRowsIsSkipped) {
  // A CREATE DATABASE type 1: the rest is skipped and vendor warnings apply.
  Wire w;
  w.s(8).s(1).s(-1).l(0).s(0).s(1).s(3).s(0).s(0).s(0).s(0).pad("abc").s(12);
  EXPECT_EQ(run(w), 0);
  EXPECT_EQ(cur.type, 1);
  EXPECT_EQ(cur.ncols, 0);
  EXPECT_NE(ctx->flags & CTX_VENDOR_WARN, 0);
  EXPECT_TRUE(t->recv_done());
  // A select with no columns but a names block: the block is consumed too.
  EXPECT_EQ(run(Wire().s(8).s(2).s(3).l(0).s(0).s(0).s(3).pad("xyz").s(12)), 0);
  EXPECT_TRUE(t->recv_done());
  EXPECT_FALSE(dropped());
}

TEST_P(ReplyTest, InsertDescribeCountsRowsThatFit) {
  *fnFetArrSize() = 0;
  int16_t oldbuf = *fnFetBufSize();
  *fnFetBufSize() = 4096;
  rt_qvr_putenv("FET_BUF_SIZE=");
  Wire w;
  w.s(8).s(6).s(2).l(0).s(100).s(1).s(1).s(0).s(0).s(0).s(100).pad("c").s(12);
  EXPECT_EQ(run(w), 0);
  EXPECT_EQ(cur.bufsize, 4096);
  EXPECT_EQ(cur.rowsleft, 40);
  // A describe of a statement without rows follows, then a row of the old
  // size: the 40 free rows are not taken for rows that arrived, so the
  // count stays within the rows the buffer really holds.
  Wire next;
  next.s(8).s(1).s(-1).l(0).s(0).s(0).s(0).s(14).s(0).cnt(std::string(100, 'r')).s(12);
  EXPECT_EQ(run(next), 0);
  EXPECT_EQ(cur.rowsleft, 1);
  EXPECT_EQ(cur.currow, cur.fetchbuf + 100);
  *fnFetBufSize() = oldbuf;
}

TEST_P(ReplyTest, RedirectFillsTheReconnectBlock) {
  Wire w;
  w.s(86).cnt("srv2").cnt("").s(2).l(3).cnt("").cnt("lg").s(12);
  EXPECT_EQ(run(w), 0);
  ASSERT_NE(ctx->reconnect, nullptr);
  EXPECT_EQ(ctx->reconnect_pending, 1);
  EXPECT_STREQ(ctx->reconnect->server, "srv2");
  EXPECT_STREQ(ctx->reconnect->database, "");
  EXPECT_EQ(ctx->reconnect->kind, 2);
  EXPECT_EQ(ctx->reconnect->flags, 3);
  EXPECT_EQ(ctx->reconnect->options, nullptr);
  EXPECT_STREQ(ctx->reconnect->log, "lg");
  EXPECT_TRUE(t->recv_done());
}

TEST_P(ReplyTest, ServerExitIsAnsweredAndDropsTheConnection) {
  conn->dbopen = 1;
  EXPECT_EQ(run(Wire().s(15).s(0).l(0).l(0).l(0).s(56)), 0);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x0C, 0x00, 0x38}));
  EXPECT_TRUE(dropped());
  EXPECT_EQ(ctx->reply_pending, 0);
  // Later statements see no connection.
  EXPECT_EQ(sqreplyloop(&cur, 0, ctx), -1803);
}

// Answers that cannot be right: each gives -408 and drops the connection.
TEST_P(ReplyTest, MalformedAnswersDropTheConnection) {
  struct Case {
    const char* name;
    Wire answer;
    bool rows;  // the cursor gets a 2-row buffer first
  };
  std::vector<Case> cases = {
      {"unknown code", Wire().s(99).s(12), false},
      {"negative text length", Wire().s(13).s(-201).s(0).s(0).s(-2).s(12), false},
      {"negative -619 text", Wire().s(13).s(-619).s(0).s(0).s(-1), false},
      {"negative row length", Wire().s(14).s(0).s(-4).s(12), true},
      {"row past the buffer", Wire().s(14).s(0).cnt("aaaa").s(14).s(0).cnt("bbbb").s(14).s(0).cnt("cccc"), true},
      {"row without a buffer", Wire().s(14).s(0).s(0).s(12), false},
      {"negative row size", describe(-5, {{0, 0, 0, 4}}, "a"), false},
      {"negative column count", Wire().s(8).s(2).s(1).l(0).s(10).s(-1).s(0), false},
      {"column past the row", describe(10, {{0, 8, 2, 4}}, "a"), false},
      {"negative data offset", describe(10, {{0, -2, 1, 2}}, "a"), false},
      {"CHAR past the row", describe(10, {{0, 2, 0, 9}}, "a"), false},
      {"name past the block", describe(10, {{5, 0, 1, 2}}, "ab"), false},
      {"DECIMAL past the row", describe(6, {{0, 0, 5, 0x1002}}, "d"), false},
      {"names list out of place", Wire().s(26).s(0), false},
      {"row numbers overflow", Wire().s(14).s(0).cnt("aaaa").s(14).s(0).cnt("bbbb").s(25).l(INT32_MAX), true},
  };
  for (Case& c : cases) {
    if (c.rows) rowcursor(&cur);
    ASSERT_NE(conn, nullptr);
    rt_sqclrca(ctx);
    EXPECT_EQ(run(c.answer), -408) << c.name;
    EXPECT_TRUE(dropped()) << c.name;
    EXPECT_EQ(ctx->reply_pending, 0) << c.name;
    if (c.rows) {
      EXPECT_LE(cur.rowsleft, 2) << c.name;
    }
    EXPECT_EQ(cur.ncols == 0 || cur.coldesc != nullptr, true) << c.name;
    // A fresh connection for the next case.
    freecursor(&cur);
    cur.type = -1;
    qvr::stream_test_unbind();
    t = std::make_unique<ScriptedTransport>(4096);
    t->set_recv_chunk(GetParam());
    conn = qvr::stream_test_bind(t->ascid());
  }
}

TEST_P(ReplyTest, ProtocolErrorKeepsAnEarlierError) {
  ca()->sqlcode = *ctx->sqlcode = -1803;
  EXPECT_EQ(run(Wire().s(99)), -1803);
  EXPECT_TRUE(dropped());
}

TEST_P(ReplyTest, FailedReceiveKeepsTheTransportError) {
  // The association breaks before the first code: the code reads as -1.
  t->recv_fail(-25582, 104, "connection reset");
  EXPECT_EQ(sqreplyloop(&cur, 0, ctx), -25582);
  EXPECT_STREQ(ca()->sqlerrm, "connection reset");
  EXPECT_TRUE(dropped());
  EXPECT_NE(ostcbget()->recvfail, 0);
  ostcbget()->recvfail = 0;
  // It breaks inside an error reply: every field after it reads as -1.
  qvr::stream_test_unbind();
  t = std::make_unique<ScriptedTransport>(4096);
  conn = qvr::stream_test_bind(t->ascid());
  rt_sqclrca(ctx);
  t->recv_bytes(Wire().s(13).b);
  for (int i = 0; i < 4; ++i) t->recv_fail(-25582, 104, "connection reset");
  EXPECT_EQ(sqreplyloop(&cur, 0, ctx), -25582);
  EXPECT_TRUE(dropped());
  ostcbget()->recvfail = 0;
}

TEST_P(ReplyTest, DeferredGroupStaysInTheSendBuffer) {
  conn->optmsg = 1;
  rt_sqs_id(3, ctx);
  EXPECT_EQ(sqreplyloop(&cur, 1, ctx), 0);
  EXPECT_TRUE(t->sent().empty());
  EXPECT_EQ(sqpending(conn->stream), 4);
  conn->optmsg = 0;
  t->recv_bytes(Wire().s(12).b);
  EXPECT_EQ(sqreplyloop(&cur, 1, ctx), 0);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x04, 0x00, 0x03, 0x00, 0x0C}));
}

TEST_P(ReplyTest, ChainedAnswersAreDrained) {
  EXPECT_EQ(sqreplydrain(ctx), 0) << "nothing queued";
  conn->optmsg = 1;
  rt_sqs_id(3, ctx);
  sqwcode(SQ_CLOSE, ctx);
  t->recv_bytes(Wire().s(13).s(-400).s(0).s(0).s(0).s(12).b);
  EXPECT_EQ(sqreplydrain(ctx), 1);
  EXPECT_EQ(*ctx->sqlcode, -400);
  EXPECT_EQ(conn->optmsg, 1);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x04, 0x00, 0x03, 0x00, 0x0A, 0x00, 0x0C}));
  EXPECT_EQ(sqreplydrain(ctx), 0) << "drained already";
  conn->optmsg = 0;
}

TEST_P(ReplyTest, LinkedStatementReceivesTheDescription) {
  sqlcurs stmt{};
  stmt.flags = CURS_LINKED | CURS_DEFERPREP;
  cur.link = &stmt;
  EXPECT_EQ(run(describe(8, {{0, 0, 2, 4}}, "x").s(12)), 0);
  EXPECT_EQ(stmt.ncols, 1);
  EXPECT_EQ(cur.ncols, 1);
  EXPECT_EQ(cur.coldesc, stmt.coldesc);
  EXPECT_EQ(cur.fetchbuf, stmt.fetchbuf);
  freecursor(&stmt);
  cur.coldesc = nullptr;
  cur.fetchbuf = nullptr;
  cur.colnames = nullptr;
}

TEST_P(ReplyTest, EndReplyAndTail) {
  t->recv_bytes(Wire().s(13).s(-201).s(0).s(0).s(0).s(12).b);
  EXPECT_EQ(sqendreply(ctx), -201);
  EXPECT_TRUE(t->recv_done());
  rt_sqclrca(ctx);
  t->recv_bytes(Wire().s(14).b);
  EXPECT_EQ(sqendreply(ctx), -408);
  EXPECT_TRUE(dropped());
}

TEST_P(ReplyTest, DatabaseNames) {
  char area[64];
  char* names[4];
  char* p = area;
  int room = sizeof area;
  int count = 0;
  // Three names, the third does not fit the room left; then 12.
  t->recv_bytes(Wire().s(26).cnt("db1").cnt("stores").cnt(std::string(40, 'z')).s(0).s(12).b);
  EXPECT_EQ(sqrddbnames(&count, names, 4, &p, &room, "@srv", ctx), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[0], "db1@srv");
  EXPECT_STREQ(names[1], "stores@srv");
  EXPECT_EQ(p, area + 8 + 11);
  EXPECT_EQ(room, 64 - 19);
  EXPECT_TRUE(t->recv_done());
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x0C}));
  // A 57 list: the client answers 56 and reads the server's closing reply.
  t->clear_sent();
  count = 0;
  p = area;
  room = sizeof area;
  t->recv_bytes(Wire().s(57).cnt("a").s(0).s(12).s(15).s(0).l(0).l(0).l(0).s(55).l(1).l(2).s(12).b);
  EXPECT_EQ(sqrddbnames(&count, names, 1, &p, &room, "", ctx), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x0C, 0x00, 0x38}));
  EXPECT_EQ(ca()->sqlerrd[3], 2);
  EXPECT_TRUE(t->recv_done());
}

// Out of memory at each of the describe's three blocks (column descriptors,
// fetch buffer, names): -406, the rest of the answer still read in step,
// the cursor left without a description and nothing leaked.
TEST_P(ReplyTest, DescribeOutOfMemory) {
  ASSERT_EQ(sqlstateload(), 0);
  std::string names("id\0name\0", 8);
  for (int n = 1; n <= 3; ++n) {
    rt_sqclrca(ctx);
    int rc;
    {
      auto fail = qvr::test::AllocFail::runtime(n);
      rc = run(describe(24, {{0, 0, 2, 4}, {3, 4, 0, 20}}, names).s(15).s(0).l(0).l(0).l(0).s(12));
    }
    EXPECT_EQ(rc, -406) << n;
    EXPECT_TRUE(t->recv_done()) << n << ": the answer is read to its end";
    EXPECT_FALSE(dropped()) << n;
    EXPECT_EQ(cur.ncols, 0) << n;
    EXPECT_EQ(cur.rowsize, 0) << n;
    EXPECT_EQ(cur.bufsize, 0) << n;
    EXPECT_EQ(cur.fetchbuf, nullptr) << n;
    EXPECT_EQ(cur.coldesc, nullptr) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(RecvChunks, ReplyTest, ::testing::Values(4096, 1));

}  // namespace
