// Statements run once, the singleton SELECT, EXECUTE PROCEDURE, CREATE
// PROCEDURE FROM a file, DATABASE, CLOSE DATABASE and the transaction
// statements over the scripted transport, with the bytes each sends written
// out by hand.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "qvrrun/stmt.h"
#include "runtime/sql/cursor.h"
#include "stmt_fixture.h"

extern "C" int16_t* fnOptMsg();

using qvr::stmttest::Wire;

namespace {

class Immed : public qvr::stmttest::StmtTest {};

TEST_F(Immed, RunOnceSendsTheTextEachTimeWhileStatementsAreReleased) {
  qvr_stmtcache cache{0, 0};
  char piece1[] = "delete from t ";
  char piece2[] = "where a = 1";  // 14 + 11 = 25 bytes: a pad after them
  char* text[] = {piece1, piece2, nullptr};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    t->clear_sent();
    answer(Wire().describe0(5, 3).done(2).end());
    EXPECT_EQ(_iqstmnt(&cache, text, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ca()->sqlerrd[2], 2);
    Wire want;
    want.s(1).s(0).s(25).pad(std::string(piece1) + piece2).s(22).s(7).s(11).s(12);
    EXPECT_EQ(t->sent(), want.b);
    EXPECT_EQ(cache.type, 5);
    EXPECT_EQ(cache.id, -1);
  }
  // Kept statements: the id is sent instead of the text, and not released.
  conn->relstmt = 0;
  t->clear_sent();
  answer(Wire().describe0(5, 3).done(1).end());
  EXPECT_EQ(_iqstmnt(&cache, text, 0, nullptr, nullptr), 0);
  EXPECT_EQ(cache.id, 3);
  t->clear_sent();
  answer(Wire().done(1).end());
  EXPECT_EQ(_iqstmnt(&cache, text, 0, nullptr, nullptr), 0);
  EXPECT_EQ(t->sent(), (Wire().s(4).s(3).s(7).s(12).b));
}

TEST_F(Immed, RunOnceRefusals) {
  qvr_stmtcache cache{0, 0};
  EXPECT_EQ(_iqstmnt(&cache, nullptr, 0, nullptr, nullptr), -410);
  char* empty[] = {nullptr};
  EXPECT_EQ(_iqstmnt(&cache, empty, 0, nullptr, nullptr), -410);
  EXPECT_EQ(_iqstmnt(nullptr, empty, 0, nullptr, nullptr), -410);
  // A piece of 65536 bytes: refused before anything is written.
  std::string big(65536, 'x');
  char* text[] = {big.data(), nullptr};
  EXPECT_EQ(_iqstmnt(&cache, text, 0, nullptr, nullptr), -460);
  EXPECT_TRUE(t->sent().empty());
  // A value that cannot be encoded is reported after the group's answer.
  char sql[] = "insert into t values (?)";
  char* text2[] = {sql, nullptr};
  sqlitem_t it{};
  it.sqltype = 106;  // no value type of its own
  it.sqllen = 4;
  int32_t v = 1;
  it.sqldata = reinterpret_cast<char*>(&v);
  answer(Wire().describe0(6, 2).end());
  int rc = _iqstmnt(&cache, text2, 1, &it, nullptr);
  EXPECT_LT(rc, 0);
  EXPECT_FALSE(dropped());
  EXPECT_EQ(ctx->reply_pending, 0);
  EXPECT_TRUE(t->recv_done());
}

// A singleton SELECT of one INTEGER column into an int.
TEST_F(Immed, SingletonSelectMovesTheRowOrReportsNotFound) {
  char sql[] = "select a from t where b = 1";  // 27 bytes
  char* text[] = {sql, nullptr};
  sqlcurs rec{};
  int32_t out = -7;
  sqlitem_t it{};
  it.sqltype = 102;
  it.sqllen = 4;
  it.sqldata = reinterpret_cast<char*>(&out);
  answer(Wire().describe(2, 4, 4, {{0, 0, 2, 4}}, std::string("a\0", 2)).s(14).s(0).s(4).l(4242).done(1).end());
  EXPECT_EQ(_iqslct(&rec, text, 0, nullptr, 1, &it, nullptr), 0);
  EXPECT_EQ(out, 4242);
  Wire want;
  want.s(1).s(0).s(27).pad(sql).s(22).s(16).s(11).s(12);
  EXPECT_EQ(t->sent(), want.b);
  // Released: the record holds no statement afterwards.
  EXPECT_EQ(rec.id, -1);

  // No row: 100, and the host variable untouched.
  out = -7;
  answer(Wire().describe(2, 4, 4, {{0, 0, 2, 4}}, std::string("a\0", 2)).done(0).end());
  EXPECT_EQ(_iqslct(&rec, text, 0, nullptr, 1, &it, nullptr), 100);
  EXPECT_EQ(out, -7);
  release(&rec);

  // Output items that are claimed but missing.
  EXPECT_EQ(_iqslct(&rec, text, 0, nullptr, 2, nullptr, nullptr), -418);
  EXPECT_EQ(_iqslct(nullptr, text, 0, nullptr, 1, &it, nullptr), -404);
}

TEST_F(Immed, AnsiModeCountsAStatementWithoutRowsAsNotFound) {
  conn->warn2 = 1;
  char sql[] = "select 1";
  char* text[] = {sql, nullptr};
  sqlcurs rec{};
  answer(Wire().describe0(3, 2).done(0).end());
  EXPECT_EQ(_iqslct(&rec, text, 0, nullptr, 0, nullptr, nullptr), 100);
  conn->warn2 = 0;
  answer(Wire().describe0(3, 2).done(0).end());
  EXPECT_EQ(_iqslct(&rec, text, 0, nullptr, 0, nullptr, nullptr), 0);
  release(&rec);
}

TEST_F(Immed, ExecuteProcedureCodes) {
  char sql[] = "execute procedure p()";
  char* text[] = {sql, nullptr};
  sqlcurs rec{};
  int32_t out = 0;
  sqlitem_t it[2]{};
  for (auto& i : it) {
    i.sqltype = 102;
    i.sqllen = 4;
    i.sqldata = reinterpret_cast<char*>(&out);
  }
  // The server's warning 3 (values not fetched): -685 with fewer columns than
  // INTO items, -684 otherwise.
  // (Bit 0x04 of the done reply's warning word is sqlwarn3.)
  answer(Wire().describe(56, 2, 4, {{0, 0, 2, 4}}, std::string("a\0", 2)).s(14).s(0).s(4).l(5).done(1, 0x04).end());
  EXPECT_EQ(_iqexproc(&rec, text, 0, nullptr, 2, it, nullptr, 1), -685);
  release(&rec);
  answer(Wire().describe(56, 2, 4, {{0, 0, 2, 4}}, std::string("a\0", 2)).s(14).s(0).s(4).l(5).done(1, 0x04).end());
  EXPECT_EQ(_iqexproc(&rec, text, 0, nullptr, 1, it, nullptr, 1), -684);
  release(&rec);
  // A returned value lands in the INTO item.
  out = 0;
  answer(Wire().describe(56, 2, 4, {{0, 0, 2, 4}}, std::string("a\0", 2)).s(14).s(0).s(4).l(5).done(1).end());
  EXPECT_EQ(_iqexproc(&rec, text, 0, nullptr, 1, it, nullptr, 1), 0);
  EXPECT_EQ(out, 5);
  release(&rec);
  answer(Wire().describe(56, 2, 4, {{0, 0, 2, 4}}, std::string("a\0", 2)).done(0).end());
  EXPECT_EQ(_iqexproc(&rec, text, 0, nullptr, 1, it, nullptr, 1), 100);
  Wire tail;
  tail.s(22).s(59).s(11).s(12);
  const auto& sent = t->sent();
  ASSERT_GE(sent.size(), tail.b.size());
  EXPECT_TRUE(std::equal(tail.b.begin(), tail.b.end(), sent.end() - static_cast<long>(tail.b.size())));
  release(&rec);
}

TEST_F(Immed, CreateProcedureFromAFile) {
  char path[] = "/tmp/qvrprocXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char body[] = "create procedure p()\r\nend procedure\r\n";
  ASSERT_EQ(write(fd, body, sizeof body - 1), static_cast<ssize_t>(sizeof body - 1));
  close(fd);
  answer(Wire().describe0(42, 1).done().end());
  EXPECT_EQ(_iqcrproc(path), 0);
  // Line ends become "\n": 35 bytes of text.
  Wire want;
  want.s(1).s(0).s(35).pad("create procedure p()\nend procedure\n").s(22).s(7).s(12);
  EXPECT_EQ(t->sent(), want.b);
  unlink(path);
  // A file that is not there: -461 and nothing sent.
  t->clear_sent();
  EXPECT_EQ(_iqcrproc(path), -461);
  EXPECT_TRUE(t->sent().empty());
  EXPECT_EQ(ctx->reply_pending, 0);
}

TEST_F(Immed, DatabaseAndCloseDatabase) {
  answer(Wire().done().end());
  EXPECT_EQ(_iqdbase("db", 1), 0);
  EXPECT_EQ(t->sent(), (Wire().s(36).cnt("db").s(1).s(12).b));
  EXPECT_EQ(conn->dbopen, 1);
  // CLOSE DATABASE clears dbopen even when the server refuses.
  t->clear_sent();
  answer(Wire().error(-349).end());
  EXPECT_EQ(_iqdbclose(), -349);
  EXPECT_EQ(t->sent(), (Wire().s(37).s(12).b));
  EXPECT_EQ(conn->dbopen, 0);
  // An error opening one leaves the connection without a database.
  answer(Wire().error(-329).end());
  EXPECT_EQ(_iqdbase("nosuch", 0), -329);
  EXPECT_EQ(conn->dbopen, 0);
}

TEST_F(Immed, Transactions) {
  answer(Wire().end());
  EXPECT_EQ(_iqbeginwork(), 0);
  answer(Wire().end());
  EXPECT_EQ(_iqcommit(), 0);
  answer(Wire().end());
  EXPECT_EQ(_iqrollback(), 0);
  EXPECT_EQ(t->sent(), (Wire().s(35).s(12).s(19).s(12).s(20).s(0).s(12).b));
  answer(Wire().error(-255).end());
  EXPECT_EQ(_iqcommit(), -255);
}

TEST_F(Immed, ChainedBeginLeavesItsAnswerForTheNextStatement) {
  conn->optmsg = 1;
  *fnOptMsg() = 1;
  EXPECT_EQ(_iqbeginwork(), 0);
  EXPECT_TRUE(t->sent().empty());
  *fnOptMsg() = 0;
  // COMMIT's group carries BEGIN's message along; one answer ends both.
  answer(Wire().end());
  EXPECT_EQ(_iqcommit(), 0);
  EXPECT_EQ(t->sent(), (Wire().s(35).s(19).s(12).b));
  EXPECT_TRUE(t->recv_done());
  conn->optmsg = 0;
}

}  // namespace
