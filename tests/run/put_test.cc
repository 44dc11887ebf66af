// PUT through an insert cursor over the scripted transport: the insert
// buffer fills in the columns' stored forms (worked out by hand below) and
// goes out as one message 17 when it is full or flushed; errors send the
// rows already buffered first; allocation failures leave the connection
// usable.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "qvrrun/stmt.h"
#include "runtime/sql/cursor.h"
#include "tests/support/alloc_fail.h"
#include "stmt_fixture.h"

extern "C" int16_t* fnFetBufSize();
extern "C" int16_t* fnFetArrSize();

using qvr::test::Bytes;
using qvr::stmttest::Wire;

namespace {

using Col = std::array<int, 4>;

class Put : public qvr::stmttest::StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    oldbuf = *fnFetBufSize();
    oldarr = *fnFetArrSize();
    *fnFetBufSize() = 4096;
    *fnFetArrSize() = 0;
  }
  void TearDown() override {
    if (ctx->curconn != nullptr) {
      rt_sqclrca(ctx);
      sqfreeall(ctx);
    }
    *fnFetBufSize() = oldbuf;
    *fnFetArrSize() = oldarr;
    StmtTest::TearDown();
  }
  // PREPARE of an INSERT with this description, DECLARE of cursor c1 for it
  // and OPEN. Returns the cursor (a record on the connection's list).
  sqlcurs* open(int rowsize, const std::vector<Col>& cols, const std::string& names) {
    stmt = rt_iqlocate_cursor("s1", 1);
    if (stmt == nullptr) return nullptr;
    answer(Wire().describe(6, 11, rowsize, cols, names).end());
    if (_iqprepare(stmt, const_cast<char*>("insert into t values (?)")) != 0) return nullptr;
    sqlcurs* c = rt_iqlocate_cursor("c1", 0);
    if (c == nullptr || rt_iqcddcl(c, "c1", stmt, 0) != 0) return nullptr;
    answer(Wire().end());
    if (rt_iqdcopen(c, nullptr, nullptr, nullptr, 0, 0) != 0) return nullptr;
    t->clear_sent();
    return c;
  }
  // The bytes of a flush: 4 id, 17 row size, count, the rows, 12.
  static Bytes flush(int rowsize, const std::vector<Bytes>& rows) {
    Wire w;
    w.s(4).s(11).s(17).s(rowsize).s(static_cast<int>(rows.size()));
    for (const auto& r : rows) {
      w.raw(r);
      if (rowsize & 1) w.raw({0});  // rows travel as padded bytes
    }
    return w.s(12).b;
  }
  static sqlitem_t item(int type, int len, void* data, int16_t* ind = nullptr) {
    sqlitem_t it{};
    it.sqltype = static_cast<int16_t>(type);
    it.sqllen = static_cast<int16_t>(len);
    it.sqldata = static_cast<char*>(data);
    it.sqlind = ind;
    return it;
  }
  static sqlda_t da(sqlitem_t* items, int n) {
    sqlda_t d{};
    d.sqld = static_cast<int16_t>(n);
    d.sqlvar = items;
    d.desc_occ = static_cast<int16_t>(n);
    return d;
  }
  int16_t oldbuf = 0, oldarr = 0;
  sqlcurs* stmt = nullptr;
};

// One CHAR(100) column: 4096 / 100 = 40 rows fit.
TEST_F(Put, FortyRowsGoOutTogetherWithTheFortieth) {
  sqlcurs* c = open(100, {{0, 0, 0, 100}}, std::string("a\0", 2));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->rowsleft, 40);
  char text[] = "row";
  sqlitem_t it = item(100, 4, text);
  sqlda_t d = da(&it, 1);
  for (int i = 0; i < 39; ++i) ASSERT_EQ(_iqcput(c, &d, nullptr), 0) << i;
  EXPECT_TRUE(t->sent().empty());
  answer(Wire().done(40).end());
  ASSERT_EQ(_iqcput(c, &d, nullptr), 0);
  Bytes row(100, ' ');
  memcpy(row.data(), "row", 3);
  EXPECT_EQ(t->sent(), flush(100, std::vector<Bytes>(40, row)));
  EXPECT_EQ(c->rowsleft, 40);
  EXPECT_EQ(c->currow, c->fetchbuf);
}

// Every stored form in one row: CHAR(5) at 0, SMALLINT at 5, INTEGER at 7,
// FLOAT at 11, SMALLFLOAT at 19, DECIMAL(8,2) at 23 (5 bytes), VARCHAR(10)
// at 28 (11 bytes), DATE at 39: 43 bytes.
TEST_F(Put, StoredFormsOfEachColumnType) {
  sqlcurs* c = open(43,
                    {{0, 0, 0, 5}, {2, 5, 1, 2}, {4, 7, 2, 4}, {6, 11, 3, 8}, {8, 19, 4, 4},
                     {10, 23, 5, 0x0802}, {12, 28, 13, 10}, {14, 39, 7, 4}},
                    std::string("a\0b\0c\0d\0e\0f\0g\0h\0", 16));
  ASSERT_NE(c, nullptr);
  char text[] = "abcdefg";           // cut to 5
  int16_t sm = 12, smind = 5;        // a positive indicator: stored as null
  int32_t in = 70000;                // beyond 16 bits: 00 01 11 70
  double fl = 1.5;
  float sf = -2.0f;
  dec_rec dec{};                     // 123.45: exponent 2, digits 01 23 45
  dec.exp = 2;
  dec.pos = 1;
  dec.ndgts = 3;
  dec.dgts[0] = 1;
  dec.dgts[1] = 23;
  dec.dgts[2] = 45;
  char vtext[] = "";
  int32_t date = 40000;              // 2009-07-08 as a day number
  sqlitem_t items[8] = {item(100, 8, text),   item(101, 2, &sm, &smind), item(102, 4, &in),
                        item(105, 8, &fl),    item(104, 4, &sf),         item(107, 0x0802, &dec),
                        item(100, 1, vtext),  item(110, 4, &date)};
  sqlda_t d = da(items, 8);
  ASSERT_EQ(_iqcput(c, &d, nullptr), 0);
  answer(Wire().done(1).end());
  ASSERT_EQ(rt_iqflush(c), 0);
  Bytes row;
  auto add = [&](std::initializer_list<uint8_t> b) { row.insert(row.end(), b); };
  add({'a', 'b', 'c', 'd', 'e'});
  add({0x80, 0x00});
  add({0x00, 0x01, 0x11, 0x70});
  const auto* fp = reinterpret_cast<const uint8_t*>(&fl);
  row.insert(row.end(), fp, fp + 8);
  const auto* sp = reinterpret_cast<const uint8_t*>(&sf);
  row.insert(row.end(), sp, sp + 4);
  add({0xC2, 0x01, 0x17, 0x2D, 0x00});
  add({0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  add({0x00, 0x00, 0x9C, 0x40});
  ASSERT_EQ(row.size(), 43u);
  Wire want;
  want.s(4).s(11).s(17).s(43).s(1).raw(row).raw({0}).s(12);
  EXPECT_EQ(t->sent(), want.b);
}

TEST_F(Put, NullsInEveryForm) {
  sqlcurs* c = open(20, {{0, 0, 0, 3}, {2, 3, 2, 4}, {4, 7, 13, 10}, {6, 18, 1, 2}},
                    std::string("a\0b\0c\0d\0", 8));
  ASSERT_NE(c, nullptr);
  int16_t neg = -1;
  char text[] = "x";
  int32_t in = 5;
  int16_t sm = 3;
  sqlitem_t items[4] = {item(100, 2, text, &neg), item(102, 4, &in, &neg), item(100, 2, text, &neg),
                        item(101, 2, &sm, &neg)};
  sqlda_t d = da(items, 4);
  ASSERT_EQ(_iqcput(c, &d, nullptr), 0);
  answer(Wire().done(1).end());
  ASSERT_EQ(rt_iqflush(c), 0);
  Bytes row = {0x00, ' ', ' ', 0x80, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00};
  Wire want;
  want.s(4).s(11).s(17).s(20).s(1).raw(row).s(12);
  EXPECT_EQ(t->sent(), want.b);
}

TEST_F(Put, RefusalsAndErrorsSendTheBufferedRowsFirst) {
  EXPECT_EQ(_iqcput(nullptr, nullptr, nullptr), -414);
  sqlcurs closed{};
  rt_sqsetup(&closed);
  closed.type = 6;
  EXPECT_EQ(_iqcput(&closed, nullptr, nullptr), -413);
  closed.flags = CURS_OPEN;
  closed.type = 2;
  EXPECT_EQ(_iqcput(&closed, nullptr, nullptr), -488);

  sqlcurs* c = open(8, {{0, 0, 0, 4}, {2, 4, 2, 4}}, std::string("a\0b\0", 4));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(_iqcput(c, nullptr, nullptr), -418);                     // no values
  EXPECT_EQ(_iqcput(c, nullptr, const_cast<char*>("nosuch")), -469);  // unknown descriptor
  char text[] = "ab";
  int32_t in = 1;
  sqlitem_t three[3] = {item(100, 3, text), item(102, 4, &in), item(102, 4, &in)};
  sqlda_t d3 = da(three, 3);
  EXPECT_EQ(_iqcput(c, &d3, nullptr), -418);  // more values than columns
  sqlitem_t nodata[2] = {item(100, 3, nullptr), item(102, 4, &in)};
  sqlda_t dn = da(nodata, 2);
  EXPECT_EQ(_iqcput(c, &dn, nullptr), -419);
  EXPECT_TRUE(t->sent().empty());

  // One good row buffered, then one that cannot be stored: the good row
  // goes out first and sqlerrd[2] tells how many.
  sqlitem_t good[2] = {item(100, 3, text), item(102, 4, &in)};
  sqlda_t dg = da(good, 2);
  ASSERT_EQ(_iqcput(c, &dg, nullptr), 0);
  sqlitem_t bad[2] = {item(100, 3, text), item(99, 4, &in)};  // no type code at all
  sqlda_t db = da(bad, 2);
  answer(Wire().done(1).end());
  EXPECT_EQ(_iqcput(c, &db, nullptr), -415);
  EXPECT_EQ(ca()->sqlerrd[2], 1);
  Bytes row = {'a', 'b', ' ', ' ', 0, 0, 0, 1};
  Wire want;
  want.s(4).s(11).s(17).s(8).s(1).raw(row).s(12);
  EXPECT_EQ(t->sent(), want.b);
  EXPECT_FALSE(dropped());
}

TEST_F(Put, AnsiModeRefusesTextsLongerThanTheirColumn) {
  sqlcurs* c = open(5, {{0, 0, 0, 5}}, std::string("a\0", 2));
  ASSERT_NE(c, nullptr);
  char text[] = "abcdefg";
  sqlitem_t it = item(100, 8, text);
  sqlda_t d = da(&it, 1);
  conn->warn2 = 1;
  EXPECT_EQ(_iqcput(c, &d, nullptr), -1279);
  conn->warn2 = 0;
  EXPECT_EQ(_iqcput(c, &d, nullptr), 0);
}

TEST_F(Put, DecimalTooLargeForItsColumn) {
  sqlcurs* c = open(5, {{0, 0, 5, 0x0802}}, std::string("a\0", 2));
  ASSERT_NE(c, nullptr);
  dec_rec big{};  // 1234567 (7 digits before the point) into DECIMAL(8,2)
  big.exp = 4;
  big.pos = 1;
  big.ndgts = 4;
  big.dgts[0] = 1;
  big.dgts[1] = 23;
  big.dgts[2] = 45;
  big.dgts[3] = 67;
  sqlitem_t it = item(107, 0x0802, &big);
  sqlda_t d = da(&it, 1);
  EXPECT_EQ(_iqcput(c, &d, nullptr), -1226);
  dec_rec broken = big;
  broken.ndgts = 40;
  it.sqldata = reinterpret_cast<char*>(&broken);
  EXPECT_EQ(_iqcput(c, &d, nullptr), -415);
}

TEST_F(Put, ValuesOfOtherTypesAreConverted) {
  // An int into a CHAR(6) column and a text into an INTEGER column.
  sqlcurs* c = open(10, {{0, 0, 0, 6}, {2, 6, 2, 4}}, std::string("a\0b\0", 4));
  ASSERT_NE(c, nullptr);
  int32_t in = 42;
  char num[] = "1234";
  sqlitem_t items[2] = {item(102, 4, &in), item(100, 5, num)};
  sqlda_t d = da(items, 2);
  ASSERT_EQ(_iqcput(c, &d, nullptr), 0);
  answer(Wire().done(1).end());
  ASSERT_EQ(rt_iqflush(c), 0);
  Bytes row = {'4', '2', ' ', ' ', ' ', ' ', 0x00, 0x00, 0x04, 0xD2};
  Wire want;
  want.s(4).s(11).s(17).s(10).s(1).raw(row).s(12);
  EXPECT_EQ(t->sent(), want.b);
}

// Allocation failures anywhere in PREPARE, DECLARE, OPEN, PUT and FLUSH
// give -406; the connection stays usable and nothing is left allocated.
TEST_F(Put, AllocationFailuresAtEachStep) {
  char text[] = "row";
  sqlitem_t it = item(100, 4, text);
  sqlda_t d = da(&it, 1);
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    if (ctx->curconn != nullptr) sqfreeall(ctx);
    qvr::stream_test_unbind();
    t = std::make_unique<qvr::test::ScriptedTransport>(4096);
    conn = qvr::stream_test_bind(t->ascid());
    ASSERT_NE(conn, nullptr);
    rt_sqclrca(ctx);
    int rc;
    bool failed;
    {
      auto guard = qvr::test::AllocFail::runtime(n);
      rc = 0;
      stmt = rt_iqlocate_cursor("s1", 1);
      if (stmt == nullptr) rc = *ctx->sqlcode;
      if (rc == 0) {
        answer(Wire().describe(6, 11, 100, {{0, 0, 0, 100}}, std::string("a\0", 2)).end());
        rc = _iqprepare(stmt, const_cast<char*>("insert into t values (?)"));
      }
      sqlcurs* c = nullptr;
      if (rc == 0) {
        c = rt_iqlocate_cursor("c1", 0);
        rc = c == nullptr ? *ctx->sqlcode : rt_iqcddcl(c, "c1", stmt, 0);
      }
      if (rc == 0) {
        answer(Wire().end());
        rc = rt_iqdcopen(c, nullptr, nullptr, nullptr, 0, 0);
      }
      for (int i = 0; rc == 0 && i < 3; ++i) rc = _iqcput(c, &d, nullptr);
      if (rc == 0) {
        answer(Wire().done(3).end());
        rc = rt_iqflush(c);
      }
      failed = guard.failed();
    }
    if (!failed) {
      EXPECT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(rc, -406);
    // The connection answers the next statement (what the script still
    // held for the failed steps is dropped first).
    ASSERT_NE(ctx->curconn, nullptr);
    EXPECT_EQ(rt_sqclrca(ctx), 0);
    EXPECT_EQ(ctx->reply_pending, 0);
    while (!t->recv_done()) {
      auto fresh = std::make_unique<qvr::test::ScriptedTransport>(4096);
      sqfreeall(ctx);
      qvr::stream_test_unbind();
      t = std::move(fresh);
      conn = qvr::stream_test_bind(t->ascid());
    }
    answer(Wire().end());
    EXPECT_EQ(_iqbeginwork(), 0);
    ASSERT_LT(n, 200);
  }
}

// A statement without columns: each PUT only counts; the 32767th sends
// message 17 with row size 0 and the count.
TEST_F(Put, RowsWithoutColumnsAreCounted) {
  sqlcurs* c = open(0, {}, "");
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 32766; ++i) ASSERT_EQ(_iqcput(c, nullptr, nullptr), 0) << i;
  EXPECT_TRUE(t->sent().empty());
  answer(Wire().done(32767).end());
  EXPECT_EQ(_iqcput(c, nullptr, nullptr), 0);
  EXPECT_EQ(t->sent(), (Wire().s(4).s(11).s(17).s(0).s(32767).s(12).b));
}


// COMMIT sends an insert cursor's buffered rows before message 19;
// ROLLBACK drops them.
TEST_F(Put, TransactionEndsSendOrDropTheBuffer) {
  sqlcurs* c = open(4, {{0, 0, 2, 4}}, std::string("a\0", 2));
  ASSERT_NE(c, nullptr);
  int32_t v = 0x01020304;
  sqlitem_t it = item(102, 4, &v);
  sqlda_t d = da(&it, 1);
  ASSERT_EQ(_iqcput(c, &d, nullptr), 0);
  ASSERT_EQ(_iqcput(c, &d, nullptr), 0);
  EXPECT_TRUE(t->sent().empty());
  answer(Wire().done(2).end());  // the rows
  answer(Wire().end());          // CLOSE of the cursor (no HOLD)
  answer(Wire().end());          // COMMIT
  EXPECT_EQ(_iqcommit(), 0);
  Wire rows;
  rows.s(4).s(11).s(17).s(4).s(2).l(0x01020304).l(0x01020304).s(12);
  const Bytes& sent = t->sent();
  ASSERT_GE(sent.size(), rows.b.size());
  EXPECT_TRUE(std::equal(rows.b.begin(), rows.b.end(), sent.begin()));
  Wire tail;
  tail.s(19).s(12);
  EXPECT_TRUE(std::equal(tail.b.begin(), tail.b.end(), sent.end() - 4));

  // Opened again, one row buffered, then ROLLBACK: no message 17 at all.
  answer(Wire().end());
  ASSERT_EQ(rt_iqdcopen(c, nullptr, nullptr, nullptr, 0, 0), 0);
  t->clear_sent();
  ASSERT_EQ(_iqcput(c, &d, nullptr), 0);
  answer(Wire().end());  // CLOSE
  answer(Wire().end());  // ROLLBACK
  EXPECT_EQ(_iqrollback(), 0);
  for (size_t i = 0; i + 1 < t->sent().size(); i += 2)
    EXPECT_FALSE(t->sent()[i] == 0 && t->sent()[i + 1] == 17) << i;
  Wire rb;
  rb.s(20).s(0).s(12);
  EXPECT_TRUE(std::equal(rb.b.begin(), rb.b.end(), t->sent().end() - 6));
}

// PREPARE by name keeps the record on the connection's list, under deferred
// prepare too (nothing sent, the kind guessed).
TEST_F(Put, NamedAndDeferredPrepare) {
  answer(Wire().describe(6, 11, 4, {{0, 0, 2, 4}}, std::string("a\0", 2)).end());
  sqlcurs* s = _iqnprep("Ins1", "insert into t values (?)");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, 6);
  EXPECT_EQ(rt_iqlocate_cursor("ins1", 1), s);
  EXPECT_EQ(_iqnprep("9x", "select 1"), nullptr);
  EXPECT_EQ(ca()->sqlcode, -481);

  t->clear_sent();
  ctx->flags |= CTX_DEFER_PREPARE;
  sqlcurs* d = _iqnprep("later", "  SELECT a from t");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, 2);
  EXPECT_EQ(d->id, -1);
  EXPECT_NE(d->flags & CURS_DEFERPREP, 0);
  EXPECT_EQ(d->flags & CURS_PREPARED, 0);  // OPEN prepares it
  EXPECT_TRUE(t->sent().empty());
  EXPECT_EQ(_iqexecute(d, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -1827);
  sqlcurs* u = _iqnprep("later2", "update t set a = 1");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->type, -1);
  ctx->flags &= static_cast<uint16_t>(~CTX_DEFER_PREPARE);
  EXPECT_TRUE(t->sent().empty());
}

// EXECUTE of a prepared SELECT runs it as a singleton SELECT into the INTO
// items, with the USING values after the statement id.
TEST_F(Put, ExecuteOfAPreparedSelectFillsTheIntoItems) {
  answer(Wire().describe(2, 12, 4, {{0, 0, 2, 4}}, std::string("a\0", 2)).end());
  sqlcurs* s = _iqnprep("sel", "select a from t where b = ?");
  ASSERT_NE(s, nullptr);
  t->clear_sent();
  int32_t key = 3, out = 0;
  sqlitem_t in = item(102, 4, &key);
  sqlitem_t o = item(102, 4, &out);
  sqlda_t ind = da(&in, 1), outd = da(&o, 1);
  answer(Wire().s(14).s(0).s(4).l(99).done(1).end());
  EXPECT_EQ(_iqexecute(s, &ind, nullptr, nullptr, &outd, nullptr, 0, nullptr), 0);
  EXPECT_EQ(out, 99);
  Wire want;
  want.s(4).s(12).s(5).s(1).s(2).s(0).s(0x0A00).l(3).s(16).s(12);
  EXPECT_EQ(t->sent(), want.b);
  // Still prepared: a second EXECUTE that finds nothing gives 100.
  answer(Wire().done(0).end());
  EXPECT_EQ(_iqexecute(s, &ind, nullptr, nullptr, &outd, nullptr, 0, nullptr), 100);
  EXPECT_EQ(out, 99);
}


// A column type the stored-form table does not know (the server's word
// 108, whose low bits read as TEXT) is refused: nothing is written past
// the column the describe allowed for.
TEST_F(Put, UnknownColumnTypesAreRefused) {
  sqlcurs* c = open(60, {{0, 0, 108, 200}, {2, 56, 2, 4}}, std::string("a\0b\0", 4));
  ASSERT_NE(c, nullptr);
  int32_t v = 5;
  sqlitem_t items[2] = {item(102, 4, &v), item(102, 4, &v)};
  sqlda_t d = da(items, 2);
  EXPECT_EQ(_iqcput(c, &d, nullptr), -415);
  EXPECT_TRUE(t->sent().empty());
}

}  // namespace
