// PREPARE, EXECUTE, EXECUTE IMMEDIATE and DESCRIBE over the scripted
// transport: the bytes each statement sends are written out by hand from
// the request layouts, the server's answers likewise.
#include <gtest/gtest.h>
#include <string.h>

#include "qvrrun/stmt.h"
#include "runtime/sql/desc.h"
#include "stmt_fixture.h"

extern "C" void SqlFreeMem(void* p, int kind);

using qvr::test::Bytes;
using qvr::stmttest::Wire;

namespace {

class Prepare : public qvr::stmttest::StmtTest {};

// "select a, bb from t": 20 bytes.
const char kSelect[] = "select a, bb from t";
// The describe of it: INTEGER a (not null) at 0, CHAR(3) bb at 4.
Wire selectdescribe(int id = 7) {
  return Wire().describe(2, id, 7, {{0, 0, 0x0102, 4}, {2, 4, 0x0000, 3}}, std::string("a\0bb\0", 5));
}

TEST_F(Prepare, SendsTextDescribeRequestAndKeepsTheDescription) {
  sqlcurs rec{};
  answer(selectdescribe().end());
  EXPECT_EQ(_iqprepare(&rec, const_cast<char*>(kSelect)), 0);
  // 2, no '?', counted text (19 bytes and a pad), 22, 49, 12.
  Wire want;
  want.s(2).s(0).cnt(kSelect).s(22).s(49).s(12);
  EXPECT_EQ(t->sent(), want.b);
  EXPECT_EQ(rec.type, 2);
  EXPECT_EQ(rec.id, 7);
  EXPECT_EQ(rec.ncols, 2);
  EXPECT_EQ(rec.flags & (CURS_PREPARED | CURS_BYPREPARE), CURS_PREPARED | CURS_BYPREPARE);
  ASSERT_NE(rec.text, nullptr);
  EXPECT_STREQ(rec.text[0], kSelect);
  EXPECT_EQ(rec.text[1], nullptr);

  // Preparing the record again first releases the old statement (4, 11).
  t->clear_sent();
  answer(Wire().end());
  answer(selectdescribe(8).end());
  EXPECT_EQ(_iqprepare(&rec, const_cast<char*>("select 1")), 0);
  Wire again;
  again.s(4).s(7).s(11).s(12).s(2).s(0).cnt("select 1").s(22).s(49).s(12);
  EXPECT_EQ(t->sent(), again.b);
  EXPECT_EQ(rec.id, 8);
  EXPECT_STREQ(rec.text[0], "select 1");
  release(&rec);
}

TEST_F(Prepare, ServerErrorFreesTheRecord) {
  sqlcurs rec{};
  answer(Wire().error(-201, "syntax").end());
  EXPECT_EQ(_iqprepare(&rec, const_cast<char*>("selec x")), -201);
  // The record the application owns is fresh again.
  EXPECT_EQ(rec.text, nullptr);
  EXPECT_EQ(rec.type, 0);
  EXPECT_EQ(rec.coldesc, nullptr);
  EXPECT_EQ(rec.flags & CURS_PREPARED, 0);
  EXPECT_FALSE(dropped());
  release(&rec);
}

TEST_F(Prepare, NoRecordAndNoText) {
  EXPECT_EQ(_iqprepare(nullptr, const_cast<char*>("select 1")), -404);
  sqlcurs rec{};
  EXPECT_EQ(_iqprepare(&rec, nullptr), -404);
  EXPECT_TRUE(t->sent().empty());
}

// Describe replies that do not fit what they describe give -408 and drop
// the connection; the record keeps no description.
TEST_F(Prepare, MalformedDescribeRepliesAreProtocolErrors) {
  struct Case {
    const char* name;
    Wire w;
  } cases[] = {
      {"negative row size", Wire().describe(2, 1, -4, {{0, 0, 2, 4}}, "a")},
      {"column past the row", Wire().describe(2, 1, 6, {{0, 4, 2, 4}}, "a")},
      {"negative data offset", Wire().describe(2, 1, 6, {{0, -1, 1, 2}}, "a")},
      {"name past the block", Wire().describe(2, 1, 4, {{9, 0, 2, 4}}, "ab")},
      {"negative column count", Wire().s(8).s(2).s(1).l(0).s(4).s(-1).s(0)},
      {"unknown reply code", Wire().s(99)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (ctx->curconn == nullptr) conn = qvr::stream_test_bind(t->ascid());
    ASSERT_NE(conn, nullptr);
    rt_sqclrca(ctx);
    sqlcurs rec{};
    answer(c.w.end());
    EXPECT_EQ(_iqprepare(&rec, const_cast<char*>("select a from t")), -408);
    EXPECT_TRUE(dropped());
    EXPECT_EQ(rec.coldesc, nullptr);
    EXPECT_EQ(rec.fetchbuf, nullptr);
    release(&rec);
    t = std::make_unique<qvr::test::ScriptedTransport>(4096);
    conn = qvr::stream_test_bind(t->ascid());
  }
}

// A named statement whose describe is malformed goes with the dropped
// connection's list; nothing touches it afterwards (the address checker
// build sees any use).
TEST_F(Prepare, NamedStatementGoesWithTheDroppedConnection) {
  answer(Wire().describe(2, 1, 4, {{9, 0, 2, 4}}, "ab").end());
  EXPECT_EQ(_iqnprep("st1", "select a from t"), nullptr);
  EXPECT_EQ(ca()->sqlcode, -408);
  EXPECT_TRUE(dropped());
  t = std::make_unique<qvr::test::ScriptedTransport>(4096);
  conn = qvr::stream_test_bind(t->ascid());
}

TEST_F(Prepare, StatementKindFromTheFirstWord) {
  struct {
    const char* text;
    int kind;
  } cases[] = {
      {"  SELECT a from t", 2}, {"select", 2}, {"Insert into t values (1)", 6}, {"execute procedure p()", 56},
      {"update t set a = 1", -1}, {"select\ta from t", -1}, {"select\na", -1}, {"selected x", -1},
      {"", -1}, {"executes x", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(sqstmtkind(c.text), c.kind) << c.text;
  EXPECT_EQ(sqstmtkind(nullptr), -1);
}

TEST_F(Prepare, ExecuteRefusals) {
  EXPECT_EQ(_iqexecute(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -404);
  sqlcurs fresh{};
  EXPECT_EQ(_iqexecute(&fresh, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -410);
  sqlcurs linked{};
  rt_sqsetup(&linked);
  linked.type = 4;
  linked.id = 3;
  linked.flags = CURS_PREPARED | CURS_LINKED;
  EXPECT_EQ(_iqexecute(&linked, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -765);
  // A deferred statement under deferred prepare.
  sqlcurs deferred{};
  rt_sqsetup(&deferred);
  deferred.flags = CURS_DEFERPREP | CURS_PREPARED;
  deferred.type = 6;
  ctx->flags |= CTX_DEFER_PREPARE;
  EXPECT_EQ(_iqexecute(&deferred, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -1827);
  ctx->flags &= static_cast<uint16_t>(~CTX_DEFER_PREPARE);
  EXPECT_EQ(_iqexecute(&deferred, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -410);
  // An unknown USING descriptor.
  sqlcurs rec{};
  rt_sqsetup(&rec);
  rec.type = 4;
  rec.id = 3;
  rec.flags = CURS_PREPARED;
  EXPECT_EQ(_iqexecute(&rec, nullptr, "nosuch", nullptr, nullptr, nullptr, 0, nullptr), -469);
  // A USING area that claims items it does not have.
  sqlda_t bad{};
  bad.sqld = 2;
  EXPECT_EQ(_iqexecute(&rec, &bad, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -418);
  EXPECT_TRUE(t->sent().empty());
}

TEST_F(Prepare, ExecuteSendsTheIdAndValues) {
  sqlcurs rec{};
  rt_sqsetup(&rec);
  rec.type = 4;  // an UPDATE, say
  rec.id = 9;
  rec.flags = CURS_PREPARED;
  int32_t v = 0x01020304;
  sqlitem_t it{};
  it.sqltype = 102;  // C int
  it.sqllen = 4;
  it.sqldata = reinterpret_cast<char*>(&v);
  answer(Wire().done(3).end());
  EXPECT_EQ(_iqxecute(&rec, 1, &it, nullptr, nullptr), 0);
  EXPECT_EQ(ca()->sqlerrd[2], 3);
  // 4 id, 5 with one INTEGER (type 2, indicator 0, precision 0x0A00, value), 7, 12.
  Wire want;
  want.s(4).s(9).s(5).s(1).s(2).s(0).s(0x0A00).l(0x01020304).s(7).s(12);
  EXPECT_EQ(t->sent(), want.b);

  // Without values: 4, 7, 12; a server error keeps the statement prepared.
  t->clear_sent();
  answer(Wire().error(-239).end());
  EXPECT_EQ(_iqexecute(&rec, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -239);
  EXPECT_EQ(t->sent(), (Wire().s(4).s(9).s(7).s(12).b));
  EXPECT_EQ(rec.id, 9);
  EXPECT_NE(rec.flags & CURS_PREPARED, 0);
}

TEST_F(Prepare, ExecuteImmediatePreparesRunsAndReleases) {
  const char text[] = "create table t (a int)";  // 22 bytes
  answer(Wire().describe0(8, 4).end());
  answer(Wire().done().end());
  EXPECT_EQ(_iqeximm(text), 0);
  Wire want;
  want.s(2).s(0).cnt(text).s(22).s(49).s(12).s(4).s(4).s(7).s(11).s(12);
  EXPECT_EQ(t->sent(), want.b);

  // A failing prepare runs nothing.
  t->clear_sent();
  answer(Wire().error(-310).end());
  EXPECT_EQ(_iqeximm(text), -310);
  EXPECT_EQ(t->sent(), (Wire().s(2).s(0).cnt(text).s(22).s(49).s(12).b));
}

TEST_F(Prepare, ExecuteImmediateOfCloseDatabaseClearsTheDatabase) {
  conn->dbopen = 1;
  answer(Wire().describe0(31, 2).end());
  answer(Wire().done().end());
  EXPECT_EQ(_iqeximm("close database"), 0);
  EXPECT_EQ(conn->dbopen, 0);
  // DATABASE by text opens one.
  answer(Wire().describe0(1, 3).end());
  answer(Wire().done().end());
  EXPECT_EQ(_iqeximm("database d"), 0);
  EXPECT_EQ(conn->dbopen, 1);
}

TEST_F(Prepare, DescribeIntoOneBlock) {
  sqlcurs rec{};
  answer(selectdescribe().end());
  ASSERT_EQ(_iqprepare(&rec, const_cast<char*>(kSelect)), 0);
  sqlda_t* da = nullptr;
  EXPECT_EQ(_iqdscribe(&rec, &da), 0);
  ASSERT_NE(da, nullptr);
  ASSERT_EQ(da->sqld, 2);
  ASSERT_EQ(da->sqlvar, reinterpret_cast<sqlitem_t*>(da + 1));
  EXPECT_EQ(da->sqlvar[0].sqltype, 0x0102);
  EXPECT_EQ(da->sqlvar[0].sqllen, 4);
  EXPECT_EQ(da->sqlvar[1].sqltype, 0);
  EXPECT_EQ(da->sqlvar[1].sqllen, 3);
  EXPECT_EQ(da->sqlvar[0].sqldata, nullptr);
  EXPECT_EQ(da->sqlvar[0].sqlind, nullptr);
  // The names live in the block: they outlive the statement.
  release(&rec);
  EXPECT_STREQ(da->sqlvar[0].sqlname, "a");
  EXPECT_STREQ(da->sqlvar[1].sqlname, "bb");
  SqlFreeMem(da, 2);
}

TEST_F(Prepare, DescribeOtherStatementsAndRefusals) {
  // An INSERT: the type as a positive code, the block still built.
  sqlcurs ins{};
  answer(Wire().describe(6, 5, 4, {{0, 0, 2, 4}}, std::string("a\0", 2)).end());
  ASSERT_EQ(_iqprepare(&ins, const_cast<char*>("insert into t values (?)")), 0);
  sqlda_t* da = nullptr;
  EXPECT_EQ(_iqdscribe(&ins, &da), 6);
  EXPECT_EQ(ca()->sqlcode, 6);
  ASSERT_NE(da, nullptr);
  EXPECT_EQ(da->sqld, 1);
  SqlFreeMem(da, 2);
  release(&ins);

  // No columns: the header alone, count 0, no items.
  sqlcurs upd{};
  answer(Wire().describe0(4, 6).end());
  ASSERT_EQ(_iqprepare(&upd, const_cast<char*>("update t set a = 1")), 0);
  da = nullptr;
  EXPECT_EQ(_iqdscribe(&upd, &da), 4);
  ASSERT_NE(da, nullptr);
  EXPECT_EQ(da->sqld, 0);
  EXPECT_EQ(da->sqlvar, nullptr);
  SqlFreeMem(da, 2);
  release(&upd);

  EXPECT_EQ(_iqdscribe(nullptr, &da), -404);
  sqlcurs fresh{};
  rt_sqsetup(&fresh);
  EXPECT_EQ(_iqdscribe(&fresh, &da), -410);
  fresh.flags = CURS_DEFERPREP;
  ctx->flags |= CTX_DEFER_PREPARE;
  EXPECT_EQ(_iqdscribe(&fresh, &da), -1826);
  ctx->flags &= static_cast<uint16_t>(~CTX_DEFER_PREPARE);
}

TEST_F(Prepare, DescribeIntoANamedDescriptor) {
  sqlcurs rec{};
  answer(selectdescribe().end());
  ASSERT_EQ(_iqprepare(&rec, const_cast<char*>(kSelect)), 0);
  EXPECT_EQ(_iqdescribe(&rec, nullptr, const_cast<char*>("nosuch")), -469);
  ASSERT_EQ(rt_iqalloc("small", 1), 0);
  EXPECT_EQ(_iqdescribe(&rec, nullptr, const_cast<char*>("small")), -479);
  ASSERT_EQ(rt_iqalloc("big", 4), 0);
  EXPECT_EQ(_iqdescribe(&rec, nullptr, const_cast<char*>("big")), 0);
  sqlda_t* d = descfind("big", ctx);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->sqld, 2);
  EXPECT_EQ(d->sqlvar[0].sqltype, 2 | 0x100);  // not nullable
  EXPECT_EQ(d->sqlvar[1].sqltype, 0);
  EXPECT_STREQ(d->sqlvar[1].sqlname, "bb");
  EXPECT_NE(d->sqlvar[1].sqldata, nullptr);
  // Described twice: the names are replaced, not leaked.
  EXPECT_EQ(_iqdescribe(&rec, nullptr, const_cast<char*>("big")), 0);
  rt_iqdealloc("small");
  rt_iqdealloc("big");
  release(&rec);
}

}  // namespace
