// Tests of the statement request writers: each message group is compared
// byte for byte with a layout written out by hand from the message
// catalogue (2-byte big-endian codes and fields, counted texts with their
// pad byte), over send buffers of 4096 bytes and of 1 to 3 bytes; the length
// limits of the 16-bit count fields; the procedure-file message; and the
// placeholder count.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "qvrloc.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/wire/sqreq.h"
#include "runtime/core/status.h"
#include "runtime/wire/stream.h"
#include "tests/support/stream_test_hooks.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "scripted_transport.h"
#include "sqlstate_fixture.h"

using qvr::test::Bytes;
using qvr::test::ScriptedTransport;

namespace {

// Bytes of a text, for building expected layouts.
Bytes txt(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  const char* name;
  std::function<void(sqlctx*)> write;
  Bytes wire;  // the group as the server must see it, end code included
};

std::vector<Case> catalogue() {
  const Bytes eot = {0x00, 0x0C};
  std::vector<Case> v = {
      {"id", [](sqlctx* c) { rt_sqs_id(7, c); }, {0x00, 0x04, 0x00, 0x07}},
      {"id negative", [](sqlctx* c) { rt_sqs_id(-2, c); }, {0x00, 0x04, 0xFF, 0xFE}},
      {"fetch", [](sqlctx* c) { rt_sqs_fetch(4096, c); }, {0x00, 0x09, 0x10, 0x00}},
      {"scroll fetch", [](sqlctx* c) { rt_sqs_sfetch(6, 0x01020304, 2048, c); },
       {0x00, 0x17, 0x00, 0x06, 0x01, 0x02, 0x03, 0x04, 0x08, 0x00}},
      {"command odd total",
       [](sqlctx* c) {
         const char* t[] = {"abc", "de", nullptr};
         EXPECT_EQ(sqwcommand(t, 2, c), 0);
       },
       cat({{0x00, 0x01, 0x00, 0x02, 0x00, 0x05}, txt("abcde"), {0x00}})},
      {"command even total",
       [](sqlctx* c) {
         const char* t[] = {"ab", "cd", nullptr};
         EXPECT_EQ(sqwcommand(t, 0, c), 0);
       },
       cat({{0x00, 0x01, 0x00, 0x00, 0x00, 0x04}, txt("abcd")})},
      {"command no pieces",
       [](sqlctx* c) {
         const char* t[] = {nullptr};
         EXPECT_EQ(sqwcommand(t, 0, c), 0);
       },
       {0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {"prepare trailing blanks",
       [](sqlctx* c) { EXPECT_EQ(sqwprepare("select 1   ", c), 0); },
       cat({{0x00, 0x02, 0x00, 0x00, 0x00, 0x08}, txt("select 1")})},
      {"prepare marks and pad",
       [](sqlctx* c) { EXPECT_EQ(sqwprepare("a?b'?'", c), 0); },
       cat({{0x00, 0x02, 0x00, 0x02, 0x00, 0x06}, txt("a?b'?'")})},
      {"prepare odd",
       [](sqlctx* c) { EXPECT_EQ(sqwprepare("x=?", c), 0); },
       cat({{0x00, 0x02, 0x00, 0x01, 0x00, 0x03}, txt("x=?"), {0x00}})},
      {"cursor name", [](sqlctx* c) { sqwcursname("c1", c); },
       cat({{0x00, 0x03, 0x00, 0x02}, txt("c1")})},
      {"cursor name odd", [](sqlctx* c) { sqwcursname("cur", c); },
       cat({{0x00, 0x03, 0x00, 0x03}, txt("cur"), {0x00}})},
      {"database", [](sqlctx* c) { sqwdatabase("db", 1, c); },
       cat({{0x00, 0x24, 0x00, 0x02}, txt("db"), {0x00, 0x01}})},
      {"database odd", [](sqlctx* c) { sqwdatabase("abc", 0, c); },
       cat({{0x00, 0x24, 0x00, 0x03}, txt("abc"), {0x00, 0x00, 0x00}})},
      {"rollback", [](sqlctx* c) { sqwrollback(c); }, {0x00, 0x14, 0x00, 0x00}},
      {"blob count", [](sqlctx* c) { sqwblobcount(3, c); }, {0x00, 0x5C, 0x00, 0x03}},
      {"environment list",
       [](sqlctx* c) {
         const char* n[] = {"DBDATE", "A"};
         const char* v[] = {"Y4MD-", "xyz1"};
         EXPECT_EQ(sqwenvlist(n, v, 2, c), 0);
       },
       // total = 6 + (6 + 6 + 4) + (2 + 4 + 4) = 32; longest name 6, value 6
       cat({{0x00, 0x51, 0x00, 0x06, 0x00, 0x20, 0x00, 0x06, 0x00, 0x06},
            {0x00, 0x06}, txt("DBDATE"), {0x00, 0x05}, txt("Y4MD-"), {0x00},
            {0x00, 0x01}, txt("A"), {0x00}, {0x00, 0x04}, txt("xyz1"),
            {0x00, 0x00, 0x00, 0x00}})},
      {"a PREPARE group",
       [](sqlctx* c) {
         EXPECT_EQ(sqwprepare("select * from t", c), 0);
         sqwcode(SQ_NDESCRIBE, c);
         sqwcode(SQ_WANTDONE, c);
       },
       cat({{0x00, 0x02, 0x00, 0x00, 0x00, 0x0F}, txt("select * from t"), {0x00},
            {0x00, 0x16, 0x00, 0x31}})},
  };
  // Messages without fields: the code alone.
  for (int code : {6, 7, 10, 11, 16, 19, 22, 24, 26, 35, 37, 40, 43, 49, 56, 59, 84, 87, 108, 111}) {
    v.push_back({"fieldless", [code](sqlctx* c) { EXPECT_EQ(sqwcode(code, c), 0); },
                 {0x00, static_cast<uint8_t>(code)}});
  }
  for (Case& c : v) c.wire.insert(c.wire.end(), eot.begin(), eot.end());
  return v;
}

// Points QUORVANTDIR at an installation directory with a SQLSTATE table, so
// that the status setter records codes rather than the table's absence.
void use_sqlstate_table() {
  static const qvr::test::StandardTableDir dir;
  dir.use();
}

class RequestTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    use_sqlstate_table();
    t = std::make_unique<ScriptedTransport>(GetParam());
    conn = qvr::stream_test_bind(t->ascid());
    ASSERT_NE(conn, nullptr);
    ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
  }
  void TearDown() override {
    rt_sqclrca(ctx);  // leave the thread's status clean for the tests after
    qvr::stream_test_unbind();
    t.reset();
  }
  std::unique_ptr<ScriptedTransport> t;
  sqlconn* conn = nullptr;
  sqlctx* ctx = nullptr;
};

TEST_P(RequestTest, CatalogueGroupsAreByteExact) {
  for (const Case& c : catalogue()) {
    t->clear_sent();
    c.write(ctx);
    EXPECT_EQ(sqendmsg(ctx), 0) << c.name;
    EXPECT_EQ(ctx->reply_pending, 1) << c.name;
    ctx->reply_pending = 0;
    EXPECT_EQ(t->sent(), c.wire) << c.name << " with send buffers of " << GetParam();
    EXPECT_EQ(*ctx->sqlcode, 0) << c.name;
  }
  EXPECT_TRUE(t->misuse().empty());
}

TEST_P(RequestTest, ServerInformationAndVersionFlushWithoutAnotherEnd) {
  EXPECT_EQ(sqwsrvinfo(1, ctx), 0);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x51, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));
  t->clear_sent();
  EXPECT_EQ(sqwsrvinfo(0, ctx), 0);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x51, 0x00, 0x00}));
  t->clear_sent();
  EXPECT_EQ(sqwversion(ctx), 0);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x35, 0x00, 0x0C}));
}

TEST_P(RequestTest, InsertRowsMessage) {
  sqlcurs cur{};
  unsigned char buf[9] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
  cur.rowsize = 3;
  cur.bufsize = 9;
  cur.fetchbuf = buf;
  cur.currow = buf + 6;  // two rows put
  sqwrows(&cur, ctx);
  sqendmsg(ctx);
  EXPECT_EQ(t->sent(), cat({{0x00, 0x11, 0x00, 0x03, 0x00, 0x02}, txt("abc"), {0x00}, txt("def"),
                            {0x00, 0x00, 0x0C}}));
  EXPECT_EQ(ctx->reply_pending, 1);
  // Row size 0: only the count of rows put.
  t->clear_sent();
  sqlcurs counted{};
  counted.rowsleft = 5;
  sqwrows(&counted, ctx);
  sqendmsg(ctx);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x11, 0x00, 0x00, 0x00, 0x05, 0x00, 0x0C}));
}

// With a client-to-database converter in force (CP1252 program, UTF-8
// database), every text goes out converted and its count is the converted
// length; a character the program's code set does not define stops the
// message before its first byte.
TEST_P(RequestTest, TextsGoOutInTheDatabaseCodeSet) {
  xn_cvrec* todb = nullptr;
  ASSERT_EQ(xn_iconv_open1(&todb, (std::string(QVR_TEST_DIST) + "/xnv/cv9/04e4e01c.cvo").c_str()), 0);
  xn_cvrec* keep = xnv_env.cv_todb;
  xnv_env.cv_todb = todb;
  const Bytes eot = {0x00, 0x0C};
  const std::vector<Case> cases = {
      {"command pieces",
       [](sqlctx* c) {
         const char* t[] = {"a\xE9", "\x80", nullptr};
         EXPECT_EQ(sqwcommand(t, 0, c), 0);
       },
       cat({{0x00, 0x01, 0x00, 0x00, 0x00, 0x06}, {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, eot})},
      {"prepare",
       [](sqlctx* c) { EXPECT_EQ(sqwprepare("x='\xFC'", c), 0); },
       cat({{0x00, 0x02, 0x00, 0x00, 0x00, 0x06}, {'x', '=', '\'', 0xC3, 0xBC, '\''}, eot})},
      {"database name",
       [](sqlctx* c) { sqwdatabase("d\xE9", 0, c); },
       cat({{0x00, 0x24, 0x00, 0x03}, {'d', 0xC3, 0xA9, 0x00}, {0x00, 0x00}, eot})},
      {"command undefined byte",
       [](sqlctx* c) {
         const char* t[] = {"ok", "\x81", nullptr};
         EXPECT_EQ(sqwcommand(t, 0, c), -23103);
       },
       eot},
      {"prepare undefined byte",
       [](sqlctx* c) { EXPECT_EQ(sqwprepare("\x8D", c), -1); },
       eot},
  };
  for (const Case& c : cases) {
    rt_sqclrca(ctx);
    t->clear_sent();
    c.write(ctx);
    sqendmsg(ctx);
    ctx->reply_pending = 0;
    EXPECT_EQ(t->sent(), c.wire) << c.name;
  }
  EXPECT_EQ(*ctx->sqlcode, -23103);
  rt_sqclrca(ctx);
  xnv_env.cv_todb = keep;
  xn_cv_unload(todb);
}

INSTANTIATE_TEST_SUITE_P(SendBuffers, RequestTest, ::testing::Values(4096, 1, 2, 3));

class RequestLimits : public RequestTest {};

// A text of 65535 bytes fits the 16-bit count; one more byte is refused with
// -460 before anything is written.
TEST_P(RequestLimits, TextLengthLimits) {
  std::string max(65535, 'x');
  std::string over(65536, 'x');
  const char* ok[] = {max.c_str(), nullptr};
  EXPECT_EQ(sqwcommand(ok, 0, ctx), 0);
  sqendmsg(ctx);
  ASSERT_EQ(t->sent().size(), 6u + 65535u + 1u + 2u);
  EXPECT_EQ(t->sent()[4], 0xFF);
  EXPECT_EQ(t->sent()[5], 0xFF);
  EXPECT_EQ(t->sent()[6 + 65535], 0x00);  // the pad of the odd total

  struct Refused {
    const char* name;
    std::function<int()> write;
  };
  std::string half(40000, 'y');
  const char* toolong[] = {over.c_str(), nullptr};
  const char* total[] = {half.c_str(), half.c_str(), nullptr};
  std::vector<Refused> refused = {
      {"command piece", [&] { return sqwcommand(toolong, 0, ctx); }},
      {"command total", [&] { return sqwcommand(total, 0, ctx); }},
      {"prepare", [&] { return sqwprepare(over.c_str(), ctx) == -1 ? *ctx->sqlcode : 0; }},
  };
  for (const Refused& r : refused) {
    rt_sqclrca(ctx);
    t->clear_sent();
    EXPECT_EQ(r.write(), -460) << r.name;
    EXPECT_EQ(*ctx->sqlcode, -460) << r.name;
    sqflush(conn->stream);
    EXPECT_TRUE(t->sent().empty()) << r.name << ": a refused message leaves nothing";
  }
  rt_sqclrca(ctx);
  t->clear_sent();
  EXPECT_EQ(sqwprepare(max.c_str(), ctx), 0);
  sqflush(conn->stream);
  EXPECT_EQ(t->sent().size(), 6u + 65535u + 1u);
}

INSTANTIATE_TEST_SUITE_P(SendBuffers, RequestLimits, ::testing::Values(4096, 3));

// A procedure file: its text goes out as message 1 with line ends
// translated; a missing file, a name too long and a file over 65535 bytes
// give -461.
TEST_P(RequestLimits, ProcedureFile) {
  char path[] = "/tmp/sqreq_procXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char body[] = "ab\r\ncd";
  ASSERT_EQ(write(fd, body, 6), 6);
  close(fd);
  std::string padded = std::string(path) + "  ";
  EXPECT_EQ(sqwprocfile(padded.c_str(), ctx), 0);
  sqendmsg(ctx);
  EXPECT_EQ(t->sent(), cat({{0x00, 0x01, 0x00, 0x00, 0x00, 0x05}, txt("ab\ncd"), {0x00, 0x00, 0x0C}}));

  std::string big(65536, 'z');
  FILE* f = fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  fwrite(big.data(), 1, big.size(), f);
  fclose(f);
  std::string longname(129, 'n');
  for (const char* name : {"/nonexistent/proc.sql", longname.c_str(), static_cast<const char*>(path)}) {
    rt_sqclrca(ctx);
    t->clear_sent();
    EXPECT_EQ(sqwprocfile(name, ctx), -461) << name;
    EXPECT_EQ(*ctx->sqlcode, -461);
    sqflush(conn->stream);
    EXPECT_TRUE(t->sent().empty());
  }
  unlink(path);
}

// The placeholder count of message 1: quotes and comments, including the
// cases where a comment opens inside quotes.
TEST(PlaceholderCount, Table) {
  struct {
    const char* text;
    int count;
  } cases[] = {
      {"select ? from t where a = '?'", 1},
      {"select {?} ?", 1},
      {"a = ? -- ?\n and b = ?", 2},
      {"-- ?\n?", 1},
      {"'{' and ?", 0},
      {"\"?\" ?", 1},
      {"'a\"' ? \"'\" ?", 2},
      {"?-?", 2},
      {"", 0},
      {"{ unclosed ?", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(sqcountph(c.text), c.count) << c.text;
  const char* pieces[] = {"a = ? and ", "b = ?", nullptr};
  EXPECT_EQ(sqcountphs(pieces), 2);
}

// Without a current connection the writers write nothing and the end of a
// group reports failure without marking a reply pending.
TEST(RequestNoConnection, WritersDoNothing) {
  use_sqlstate_table();
  sqlctx* ctx = sqgetctx();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(ctx->curconn, nullptr);
  rt_sqs_id(1, ctx);
  const char* t[] = {"x", nullptr};
  EXPECT_EQ(sqwcommand(t, 0, ctx), 0);
  EXPECT_EQ(sqwprepare("x", ctx), -1);
  EXPECT_EQ(sqendmsg(ctx), -1);
  EXPECT_EQ(ctx->reply_pending, 0);
  EXPECT_EQ(sqwcode(99, ctx), -1);
  rt_sqclrca(ctx);
}

}  // namespace
