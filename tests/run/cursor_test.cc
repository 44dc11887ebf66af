// Tests of the cursor statements and FETCH over the scripted transport:
// the requests are compared with groups written out by hand from the
// message layouts, the server's answers are built field by field, and the
// host variables are checked byte by byte (with guard bytes behind them, so
// that a move that runs past its variable shows).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "qvrrun/dates.h"
#include "qvrrun/values.h"
#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/sql/desc.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"
#include "tests/support/alloc_fail.h"

using qvr::test::Bytes;
using qvr::test::Col;
using qvr::test::CursorFixture;
using qvr::test::Wire;
using qvr::test::command;
using qvr::test::describe;
using qvr::test::put16;
using qvr::test::put32;
using qvr::test::putchar_col;

namespace {

// The select used throughout: id INTEGER, c CHAR(10), d DECIMAL(16,2),
// v VARCHAR(20), s SMALLINT NOT NULL, f FLOAT, dt DATE. Row size 58.
const std::string kNames("id\0c\0d\0v\0s\0f\0dt\0", 16);
const std::vector<Col> kCols = {{0, 0, 2, 4},  {3, 4, 0, 10},  {5, 14, 5, 0x1002}, {7, 23, 13, 20},
                                {9, 44, 0x101, 2}, {11, 46, 3, 8}, {13, 54, 7, 4}};
constexpr int kRowSize = 58;
constexpr int kId = 7;
const char* const kText = "select * from t";

// 12345.67 in the stored form of DECIMAL(16,2): exponent byte 0xC0 + 3,
// base-100 digits 01 23 45 67, zero digits to 9 bytes.
const Bytes kDec = {0xC3, 0x01, 0x17, 0x2D, 0x43, 0, 0, 0, 0};

Bytes mkrow(int i, bool nulls = false) {
  Bytes r;
  put32(r, nulls ? INT32_MIN : i);
  putchar_col(r, "r" + std::to_string(i), 10, nulls);
  if (nulls)
    r.insert(r.end(), 9, 0);
  else
    r.insert(r.end(), kDec.begin(), kDec.end());
  std::string v = "v" + std::to_string(i);
  r.push_back(static_cast<uint8_t>(nulls ? 1 : v.size()));
  for (int k = 0; k < 20; ++k) r.push_back(nulls ? 0 : static_cast<uint8_t>(k < static_cast<int>(v.size()) ? v[k] : 0));
  put16(r, i);
  double f = i + 0.5;
  const auto* fp = reinterpret_cast<const uint8_t*>(&f);
  if (nulls)
    r.insert(r.end(), 8, 0xFF);
  else
    r.insert(r.end(), fp, fp + 8);
  put32(r, nulls ? INT32_MIN : 40000 + i);
  EXPECT_EQ(r.size(), static_cast<size_t>(kRowSize));
  return r;
}

// Host variables for one row, each followed by guard bytes.
struct Host {
  int32_t id;
  char g0[4];
  char c[11];
  char g1[4];
  dec_rec d;
  char g2[4];
  char v[21];
  char g3[4];
  int16_t s;
  char g4[4];
  double f;
  char g5[4];
  int32_t dt;
  int16_t ind[7];
  sqlitem_t items[7];
  sqlda_t da;

  Host() {
    memset(this, 0, sizeof *this);
    for (char* g : {g0, g1, g2, g3, g4, g5}) memset(g, 0x5A, 4);
    set(0, CLONGTYPE, 4, &id);
    set(1, CCHARTYPE, 11, c);
    set(2, CDECIMALTYPE, 22, &d);
    set(3, CVCHARTYPE, 21, v);
    set(4, CSHORTTYPE, 2, &s);
    set(5, CDOUBLETYPE, 8, &f);
    set(6, CDATETYPE, 4, &dt);
    da.sqld = 7;
    da.sqlvar = items;
  }
  void set(int i, int type, int len, void* data) {
    items[i].sqltype = static_cast<int16_t>(type);
    items[i].sqllen = static_cast<int16_t>(len);
    items[i].sqldata = static_cast<char*>(data);
    items[i].sqlind = &ind[i];
  }
  bool guards_intact() const {
    for (const char* g : {g0, g1, g2, g3, g4, g5})
      for (int k = 0; k < 4; ++k)
        if (static_cast<unsigned char>(g[k]) != 0x5A) return false;
    return true;
  }
};

class CursorTest : public CursorFixture {
 protected:
  // DECLARE and OPEN of the select on an application record named c1: the
  // text is prepared (1, 22, 49), then the cursor is opened (4, 3, 6).
  sqlcurs* open_select(int flags = 0) {
    sqlcurs* c = record("c1");
    char* text[] = {const_cast<char*>(kText), nullptr};
    EXPECT_EQ(rt_iqcdcl(c, "c1", text, 0, nullptr, 0, nullptr, flags), 0);
    t->recv_bytes(describe(2, kId, kRowSize, kCols, kNames).done().eot().b);
    t->recv_bytes(Wire().eot().b);
    EXPECT_EQ(rt_iqdcopen(c, nullptr, nullptr, nullptr, OPEN_APP, 0), 0);
    Wire open;
    open.raw(command(kText).b).s(22).s(49).s(12).s(4).s(kId).s(3).cnt("c1");
    if (flags & DECL_SCROLL) open.s(24);
    if (flags & DECL_HOLD) open.s(43);
    open.s(6).s(12);
    EXPECT_EQ(take_sent(), open.b);
    return c;
  }
  // The answer to a fetch request: rows first..first+n-1, then the end.
  void serve_rows(int first, int n, bool end = false, int32_t rownum = 0) {
    Wire w;
    for (int i = 0; i < n; ++i) w.row(mkrow(first + i));
    if (rownum != 0) w.rownums(rownum);
    if (end) w.done();
    t->recv_bytes(w.eot().b);
  }
  int fetch(sqlcurs* c, Host& h, int type = FETCH_NEXT, int32_t pos = 0, int indreq = 0) {
    fetchspec spec{pos, type, indreq};
    return rt_iqcftch(c, nullptr, &h.da, nullptr, &spec);
  }
  static Bytes fetchreq(int size = 4096) { return Wire().s(4).s(kId).s(9).s(size).s(12).b; }
  static Bytes sfetchreq(int type, int32_t pos, int size = 4096) {
    return Wire().s(4).s(kId).s(23).s(type).l(pos).s(size).s(12).b;
  }
};

TEST_F(CursorTest, LocateFindsOrMakesNamedRecords) {
  struct Case {
    const char* name;
    int kind;
    const char* delim;  // DELIMIDENT of the connection
    const char* want;   // name of the record, or null for a refused name
  } cases[] = {
      {"Cur1 ", 0, nullptr, "cur1"},
      {"Cur1 ", 0, "y", "Cur1"},
      {"_x9", 1, nullptr, "_x9"},
      {"9abc", 0, nullptr, nullptr},
      {"a-b", 0, nullptr, nullptr},
      {"a-b c", 0, "y", "a-b c"},
      {"abcdefghijklmnopqr", 0, nullptr, "abcdefghijklmnopqr"},
      {"abcdefghijklmnopqrs", 0, nullptr, nullptr},
      {"", 0, nullptr, nullptr},
      {"Checked  ", 100, nullptr, "checked"},
      {"abcdefghijklmnopqrs", 100, nullptr, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    conn->delimident = const_cast<char*>(k.delim);
    sqlcurs* c = rt_iqlocate_cursor(k.name, k.kind);
    if (k.want == nullptr) {
      EXPECT_EQ(c, nullptr);
      EXPECT_EQ(sqlcode(), -481);
      continue;
    }
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, k.want);
    EXPECT_EQ(c->id, -1);
    EXPECT_EQ(rt_iqlocate_cursor(k.name, k.kind), c) << "found again";
    EXPECT_EQ(rt_iqlocate_cursor(k.name, 2), c) << "any kind";
  }
  conn->delimident = nullptr;
  // A statement and a cursor of one name are two records.
  sqlcurs* cur = rt_iqlocate_cursor("same", 0);
  sqlcurs* stmt = rt_iqlocate_cursor("same", 1);
  EXPECT_NE(cur, stmt);
  EXPECT_TRUE(t->sent().empty());
}

TEST_F(CursorTest, LocateWithoutConnectionFails) {
  sqlconn* saved = ctx->curconn;
  ctx->curconn = nullptr;
  // The implicit connection is tried (the scripted transport refuses it).
  EXPECT_EQ(rt_iqlocate_cursor("c1", 0), nullptr);
  EXPECT_LT(sqlcode(), 0);
  EXPECT_EQ(ctx->curconn, nullptr);
  ctx->curconn = saved;
}

TEST_F(CursorTest, OpenFetchServesTheBufferAndEnds) {
  sqlcurs* c = open_select();
  EXPECT_EQ(c->type, 2);
  EXPECT_EQ(c->id, kId);
  EXPECT_EQ(c->bufsize, 4096) << "1024 by the row size, raised to the process size";
  EXPECT_TRUE(c->flags & CURS_OPEN);
  serve_rows(1, 10);
  Host h;
  ASSERT_EQ(fetch(c, h), 0);
  EXPECT_EQ(take_sent(), fetchreq());
  int sends = t->count(6);
  for (int i = 1; i <= 10; ++i) {
    if (i > 1) {
      ASSERT_EQ(fetch(c, h), 0) << i;
    }
    SCOPED_TRACE(i);
    EXPECT_EQ(h.id, i);
    std::string want = "r" + std::to_string(i);
    want.resize(10, ' ');
    EXPECT_EQ(std::string(h.c), want) << "blank-padded to the column";
    EXPECT_EQ(h.d.pos, 1);
    EXPECT_EQ(h.d.exp, 3);
    ASSERT_EQ(h.d.ndgts, 4);
    EXPECT_EQ(h.d.dgts[0], 1);
    EXPECT_EQ(h.d.dgts[1], 23);
    EXPECT_EQ(h.d.dgts[2], 45);
    EXPECT_EQ(h.d.dgts[3], 67);
    EXPECT_EQ(std::string(h.v), "v" + std::to_string(i));
    EXPECT_EQ(h.s, i);
    EXPECT_EQ(h.f, i + 0.5);
    EXPECT_EQ(h.dt, 40000 + i);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(h.ind[k], 0) << k;
    EXPECT_TRUE(h.guards_intact());
  }
  EXPECT_EQ(t->count(6), sends) << "nine fetches served without a message";
  EXPECT_TRUE(t->sent().empty());
  // The next block is empty and ends the data; after it no message is sent.
  t->recv_bytes(Wire().done().eot().b);
  EXPECT_EQ(fetch(c, h), 100);
  EXPECT_EQ(take_sent(), fetchreq());
  EXPECT_EQ(fetch(c, h), 100);
  EXPECT_TRUE(t->sent().empty());
  EXPECT_TRUE(t->recv_done());
}

TEST_F(CursorTest, NullsAndIndicators) {
  sqlcurs* c = open_select();
  t->recv_bytes(Wire().row(mkrow(0, true)).row(mkrow(0, true)).eot().b);
  Host h;
  ASSERT_EQ(fetch(c, h), 0);
  for (int k = 0; k < 7; ++k)
    if (k != 4) {
      EXPECT_EQ(h.ind[k], -1) << k;
    }
  EXPECT_EQ(h.id, INT32_MIN) << "a null INTEGER keeps its null form";
  EXPECT_EQ(h.c[0], '\0');
  EXPECT_EQ(h.d.pos, -1);
  EXPECT_EQ(h.v[0], '\0');
  uint64_t fbits;
  memcpy(&fbits, &h.f, 8);
  EXPECT_EQ(fbits, ~0ULL) << "a null FLOAT is all 0xFF bytes";
  EXPECT_EQ(h.dt, INT32_MIN);
  // Without indicators and with indicators required: -467, every column
  // still moved.
  Host n;
  for (auto& it : n.items) it.sqlind = nullptr;
  n.id = 5;
  EXPECT_EQ(fetch(c, n, FETCH_NEXT, 0, 1), -467);
  EXPECT_EQ(n.id, INT32_MIN);
  EXPECT_EQ(n.dt, INT32_MIN);
}

// CHAR(10) "abc" and seven blanks into character variables of each kind
// and size: what lands, the indicator and the truncation warning.
TEST_F(CursorTest, CharMovesRespectTheHostLength) {
  struct Case {
    int type, len;
    std::string want;  // bytes written, terminator included where there is one
    int ind;
  } cases[] = {
      {CCHARTYPE, 5, std::string("abc \0", 5), 10},
      {CCHARTYPE, 11, std::string("abc       \0", 11), 0},
      {CCHARTYPE, 14, std::string("abc          \0", 14), 0},
      {CSTRINGTYPE, 11, std::string("abc\0", 4), 0},
      {CFIXCHARTYPE, 10, "abc       ", 0},
      {CFIXCHARTYPE, 4, "abc ", 10},
      {CCHARTYPE, 2, std::string("\0", 1), 10},
      {CCHARTYPE, 1, std::string("\0", 1), 10},
  };
  const std::string names("c\0", 2);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.type) + "/" + std::to_string(k.len));
    rt_sqclrca(ctx);
    sqlcurs c{};
    c.type = 2;
    c.ncols = 1;
    c.rowsize = 10;
    c.bufsize = 10;
    sqlcoldesc col{0, 0, 0, 10, 1};
    c.coldesc = &col;
    unsigned char row[10];
    memcpy(row, "abc       ", 10);
    c.fetchbuf = c.currow = row;
    std::vector<char> host(static_cast<size_t>(k.len) + 8, 0x5A);
    int16_t ind = 99;
    sqlitem_t it{};
    it.sqltype = static_cast<int16_t>(k.type);
    it.sqllen = static_cast<int16_t>(k.len);
    it.sqldata = host.data();
    it.sqlind = &ind;
    EXPECT_EQ(rt_iqupdtargs(&c, 1, &it, nullptr, 0, 0, 0, 0, ctx), 0);
    EXPECT_EQ(std::string(host.data(), k.want.size()), k.want);
    for (size_t i = static_cast<size_t>(k.len); i < host.size(); ++i)
      EXPECT_EQ(host[i], 0x5A) << "byte " << i << " past the variable";
    EXPECT_EQ(ind, k.ind);
    EXPECT_EQ(ca()->sqlwarn.sqlwarn1, k.ind > 0 ? 'W' : ' ');
  }
}

TEST_F(CursorTest, VarcharLengthNeverPassesItsColumn) {
  // A length byte of 200 in a VARCHAR(5) column: at most five characters
  // are taken, and the variable of 4 bytes gets three and a NUL.
  sqlcurs c{};
  c.type = 2;
  c.ncols = 1;
  c.rowsize = 6;
  c.bufsize = 6;
  sqlcoldesc col{0, 0, 13, 5, 1};
  c.coldesc = &col;
  unsigned char row[6] = {200, 'h', 'e', 'l', 'l', 'o'};
  c.fetchbuf = c.currow = row;
  char host[4 + 4];
  memset(host, 0x5A, sizeof host);
  int16_t ind = 0;
  sqlitem_t it{};
  it.sqltype = CVCHARTYPE;
  it.sqllen = 4;
  it.sqldata = host;
  it.sqlind = &ind;
  EXPECT_EQ(rt_iqupdtargs(&c, 1, &it, nullptr, 0, 0, 0, 0, ctx), 0);
  EXPECT_STREQ(host, "hel");
  EXPECT_EQ(ind, 5);
  EXPECT_EQ(host[4], 0x5A);
  char big[32];
  it.sqldata = big;
  it.sqllen = sizeof big;
  EXPECT_EQ(rt_iqupdtargs(&c, 1, &it, nullptr, 0, 0, 0, 0, ctx), 0);
  EXPECT_STREQ(big, "hello");
}

TEST_F(CursorTest, CountMismatchWarnsAndIsAnErrorInAnsiMode) {
  sqlcurs* c = open_select();
  serve_rows(1, 2);
  Host h;
  h.da.sqld = 3;
  EXPECT_EQ(fetch(c, h), 0);
  EXPECT_EQ(ca()->sqlwarn.sqlwarn3, 'W');
  EXPECT_EQ(h.id, 1);
  EXPECT_EQ(h.s, 0) << "columns past the items are not moved";
  conn->warn2 = 1;
  EXPECT_EQ(fetch(c, h), -485);
  conn->warn2 = 0;
}

TEST_F(CursorTest, ErrorCodes) {
  Host h;
  fetchspec next{0, FETCH_NEXT, 0};
  // No record.
  EXPECT_EQ(rt_iqcftch(nullptr, nullptr, &h.da, nullptr, &next), -404);
  EXPECT_EQ(rt_iqdcopen(nullptr, nullptr, nullptr, nullptr, OPEN_APP, 0), -404);
  EXPECT_EQ(rt_iqclose(nullptr), -404);
  EXPECT_EQ(rt_iqfree(nullptr), -404);
  EXPECT_EQ(rt_iqflush(nullptr), -404);
  EXPECT_EQ(rt_iqcdcl(nullptr, "x", nullptr, 0, nullptr, 0, nullptr, 0), -404);
  // A record without a statement.
  sqlcurs* fresh = record();
  EXPECT_EQ(rt_iqdcopen(fresh, nullptr, nullptr, nullptr, OPEN_APP, 0), -404);
  EXPECT_EQ(rt_iqclose(fresh), -404);
  EXPECT_EQ(rt_iqcddcl(fresh, "c", record(), 0), -481) << "DECLARE FOR a statement without text";
  // Not open.
  sqlcurs* c = record("c2");
  char* text[] = {const_cast<char*>(kText), nullptr};
  ASSERT_EQ(rt_iqcdcl(c, "c2", text, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(rt_iqcftch(c, nullptr, &h.da, nullptr, &next), -400);
  EXPECT_EQ(rt_iqflush(c), -422);
  EXPECT_TRUE(t->sent().empty());
  // Unknown descriptor name.
  EXPECT_EQ(rt_iqdcopen(c, nullptr, "nosuch", nullptr, OPEN_APP, 0), -469);
  // Open, then the statement-type rules.
  sqlcurs* o = open_select();
  fetchspec prior{0, FETCH_PRIOR, 0};
  EXPECT_EQ(rt_iqcftch(o, nullptr, &h.da, nullptr, &prior), -482);
  EXPECT_EQ(rt_iqcftch(o, nullptr, nullptr, "nosuch", &next), -469);
  EXPECT_EQ(rt_iqflush(o), -417);
  o->type = 6;
  EXPECT_EQ(rt_iqcftch(o, nullptr, &h.da, nullptr, &next), -488);
  o->type = 2;
  // An output item without data.
  serve_rows(1, 1);
  h.items[3].sqldata = nullptr;
  EXPECT_EQ(fetch(o, h), -402);
  EXPECT_TRUE(t->sent().size() > 0);
  take_sent();
  // Automatic free requests.
  EXPECT_EQ(rt_iqsetautofree(nullptr, 3), -404);
  sqlcurs* prepared = record();
  prepared->type = 2;
  prepared->flags = CURS_PREPARED | CURS_BYPREPARE;
  EXPECT_EQ(rt_iqsetautofree(prepared, 3), -276);
  EXPECT_EQ(rt_iqsetautofree(o, 3), 0);
  EXPECT_TRUE(o->flags & CURS_AUTOFREE_ASK);
  EXPECT_EQ(rt_iqsetautofree(nullptr, 1), 0);
  EXPECT_TRUE(ctx->flags & CTX_AUTOFREE_ON);
  EXPECT_EQ(rt_iqsetautofree(nullptr, 2), 0);
  EXPECT_TRUE(ctx->flags & CTX_AUTOFREE_OFF);
  EXPECT_FALSE(ctx->flags & CTX_AUTOFREE_ON);
  EXPECT_EQ(rt_iqsetdefprep(1), 0);
  EXPECT_TRUE(ctx->flags & CTX_DEFER_PREPARE);
  EXPECT_EQ(rt_iqsetdefprep(7), 0);
  EXPECT_TRUE(ctx->flags & CTX_DEFER_PREPARE);
  EXPECT_EQ(rt_iqsetdefprep(0), 0);
  EXPECT_FALSE(ctx->flags & CTX_DEFER_PREPARE);
  // CURRENT before any row of a scroll cursor.
  sqlcurs* s = record("s1");
  ASSERT_EQ(rt_iqcdcl(s, "s1", text, 0, nullptr, 0, nullptr, DECL_SCROLL), 0);
  t->recv_bytes(describe(2, kId, kRowSize, kCols, kNames).eot().b);
  t->recv_bytes(Wire().eot().b);
  ASSERT_EQ(rt_iqdcopen(s, nullptr, nullptr, nullptr, OPEN_APP, 0), 0);
  take_sent();
  fetchspec current{0, FETCH_CURRENT, 0};
  EXPECT_EQ(rt_iqcftch(s, nullptr, &h.da, nullptr, &current), -423);
  EXPECT_TRUE(t->sent().empty());
  // A BYTE column into an integer.
  sqlcurs b{};
  b.type = 2;
  b.ncols = 1;
  b.rowsize = 56;
  b.bufsize = 56;
  sqlcoldesc col{0, 0, 11, 56, 1};
  b.coldesc = &col;
  unsigned char row[56] = {};
  b.fetchbuf = b.currow = row;
  int32_t v;
  sqlitem_t it{};
  it.sqltype = CLONGTYPE;
  it.sqllen = 4;
  it.sqldata = reinterpret_cast<char*>(&v);
  EXPECT_EQ(rt_iqupdtargs(&b, 1, &it, nullptr, 0, 0, 0, 0, ctx), -608);
}

TEST_F(CursorTest, DeclareAgain) {
  sqlcurs* c = open_select();
  // The same text and flags: nothing is sent and the statement stays.
  char* same[] = {const_cast<char*>("select * from t   "), nullptr};
  EXPECT_EQ(rt_iqcdcl(c, "c1", same, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_TRUE(t->sent().empty());
  EXPECT_EQ(c->id, kId);
  EXPECT_TRUE(c->flags & CURS_OPEN);
  // Another text: the old cursor is closed (4, 10, and the release of a
  // cursor declared with text) before the new text is kept.
  char* other[] = {const_cast<char*>("select id from t"), nullptr};
  t->recv_bytes(Wire().eot().b);
  EXPECT_EQ(rt_iqcdcl(c, "c1", other, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(take_sent(), Wire().s(4).s(kId).s(10).s(11).s(12).b);
  EXPECT_FALSE(c->flags & CURS_OPEN);
  EXPECT_STREQ(c->text[0], "select id from t");
  EXPECT_EQ(c->id, -1);
}

TEST_F(CursorTest, CloseAndFree) {
  sqlcurs* c = open_select();
  t->recv_bytes(Wire().eot().b);
  EXPECT_EQ(rt_iqclose(c), 0);
  EXPECT_EQ(take_sent(), Wire().s(4).s(kId).s(10).s(11).s(12).b);
  EXPECT_TRUE(c->flags & CURS_CLOSED);
  EXPECT_FALSE(c->flags & CURS_OPEN);
  // The statement was released with the close; FREE sends nothing more and
  // leaves a fresh record, which OPEN no longer knows.
  EXPECT_EQ(rt_iqfree(c), 0);
  EXPECT_TRUE(t->sent().empty());
  EXPECT_EQ(c->type, 0);
  EXPECT_EQ(c->text, nullptr);
  EXPECT_EQ(rt_iqdcopen(c, nullptr, nullptr, nullptr, OPEN_APP, 0), -404);
  // A named open cursor: FREE closes and releases it and removes its node.
  sqlcurs* n = rt_iqlocate_cursor("n1", 0);
  ASSERT_NE(n, nullptr);
  char* text[] = {const_cast<char*>(kText), nullptr};
  ASSERT_EQ(rt_iqcdcl(n, "n1", text, 0, nullptr, 0, nullptr, 0), 0);
  t->recv_bytes(describe(2, 9, kRowSize, kCols, kNames).eot().b);
  t->recv_bytes(Wire().eot().b);
  ASSERT_EQ(rt_iqdcopen(n, nullptr, nullptr, nullptr, OPEN_APP, 0), 0);
  take_sent();
  t->recv_bytes(Wire().eot().b);
  EXPECT_EQ(rt_iqfree(n), 0);
  EXPECT_EQ(take_sent(), Wire().s(4).s(9).s(10).s(11).s(12).b);
  EXPECT_EQ(conn->cursors, nullptr);
}

TEST_F(CursorTest, AnsiCharacterCheck) {
  conn->warn2 = 1;
  sqlcurs* c = record("a1");
  char* text[] = {const_cast<char*>("select * from t where c = ?"), nullptr};
  char five[5] = {'a', 'b', 'c', 'd', 'e'};
  char idata[2] = {0, 0};
  sqlitem_t in{};
  in.sqltype = CCHARTYPE;
  in.sqllen = 5;
  in.sqldata = five;
  in.sqlidata = idata;
  ASSERT_EQ(rt_iqcdcl(c, "a1", text, 1, &in, 0, nullptr, 0), 0);
  EXPECT_EQ(rt_iqdcopen(c, nullptr, nullptr, nullptr, OPEN_APP, 0), -766);
  EXPECT_TRUE(t->sent().empty()) << "refused before anything is sent";
  // Indicator data beginning with 0xFF, or none at all: not checked.
  for (char* id : {static_cast<char*>(nullptr), const_cast<char*>("\xFF")}) {
    in.sqlidata = id;
    EXPECT_EQ(sqansichk(&in, nullptr, 1, ctx), 0);
  }
  // Outside an ANSI-mode database nothing is checked.
  in.sqlidata = idata;
  conn->warn2 = 0;
  EXPECT_EQ(sqansichk(&in, nullptr, 1, ctx), 0);
  conn->warn2 = 1;
  EXPECT_EQ(sqansichk(&in, nullptr, 1, ctx), -766);
  five[4] = '\0';
  EXPECT_EQ(sqansichk(&in, nullptr, 1, ctx), 0);
  // CLOSE of a cursor that is not open.
  EXPECT_EQ(rt_iqclose(c), -259);
  EXPECT_TRUE(c->flags & CURS_CLOSED);
  conn->warn2 = 0;
}

// Rows 11 to 20 buffered and row 15 the last delivered.
TEST_F(CursorTest, ScrollFetchesFromTheBufferAndTheServer) {
  sqlcurs* c = open_select(DECL_SCROLL);
  Host h;
  serve_rows(11, 10, false, 11);
  ASSERT_EQ(fetch(c, h, FETCH_ABSOLUTE, 11), 0);
  EXPECT_EQ(take_sent(), sfetchreq(6, 11));
  EXPECT_EQ(h.id, 11);
  EXPECT_EQ(c->firstrow, 11);
  EXPECT_EQ(c->lastrow, 20);
  for (int i = 12; i <= 15; ++i) ASSERT_EQ(fetch(c, h, FETCH_NEXT), 0);
  EXPECT_EQ(h.id, 15);
  struct Step {
    int type;
    int32_t pos;
    int want;         // row delivered
    bool asks;        // a request goes to the server
    int first = 0;    // the block the server answers with
    int rows = 10;
  } steps[] = {
      {FETCH_ABSOLUTE, 18, 18, false},
      {FETCH_RELATIVE, -2, 16, false},
      {FETCH_PRIOR, 0, 15, false},
      {FETCH_CURRENT, 0, 15, false},
      {FETCH_NEXT, 0, 16, false},
      {FETCH_ABSOLUTE, 25, 25, true, 25},
      {FETCH_FIRST, 0, 1, true, 1},
      {FETCH_NEXT, 0, 2, false},
      {FETCH_LAST, 0, 40, true, 40, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.type) + "/" + std::to_string(s.pos));
    if (s.asks) serve_rows(s.first, s.rows, false, s.first);
    ASSERT_EQ(fetch(c, h, s.type, s.pos), 0);
    EXPECT_EQ(h.id, s.want);
    Bytes sent = take_sent();
    if (s.asks) {
      int type = s.type == FETCH_FIRST ? FETCH_ABSOLUTE : s.type;
      int32_t pos = s.type == FETCH_FIRST ? 1 : s.pos;
      EXPECT_EQ(sent, sfetchreq(type, pos));
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
  // PRIOR right after a block's first row asks the server, which ends its
  // block at the wanted row.
  serve_rows(30, 10, false, 30);
  ASSERT_EQ(fetch(c, h, FETCH_PRIOR), 0);
  EXPECT_EQ(take_sent(), sfetchreq(FETCH_PRIOR, 0));
  EXPECT_EQ(h.id, 39) << "the last row of the block";
  // At row 1 of the result PRIOR gives 100 without a message.
  serve_rows(1, 10, false, 1);
  ASSERT_EQ(fetch(c, h, FETCH_FIRST), 0);
  take_sent();
  EXPECT_EQ(fetch(c, h, FETCH_PRIOR), 100);
  EXPECT_TRUE(t->sent().empty());
  EXPECT_EQ(fetch(c, h, FETCH_ABSOLUTE, 0), 100);
  EXPECT_EQ(fetch(c, h, FETCH_ABSOLUTE, -3), 100);
  EXPECT_TRUE(t->sent().empty());
  // A failed scroll fetch keeps the block it had.
  t->recv_bytes(Wire().error(-244).eot().b);
  EXPECT_EQ(fetch(c, h, FETCH_ABSOLUTE, 500), -244);
  EXPECT_TRUE(c->flags & CURS_SCROLLFAIL);
  take_sent();
  ASSERT_EQ(fetch(c, h, FETCH_NEXT), 0);
  EXPECT_EQ(h.id, 2);
  EXPECT_TRUE(t->recv_done());
}

TEST_F(CursorTest, CheckBufferArithmetic) {
  // The window rules alone, on a record with rows 11-20 and 15 delivered.
  std::vector<unsigned char> buf(10 * 4);
  sqlcurs c{};
  c.rowsize = 4;
  c.bufsize = 40;
  c.fetchbuf = buf.data();
  c.firstrow = 11;
  c.lastrow = 20;
  auto at = [&](int delivered) {
    c.rowsleft = static_cast<int16_t>(20 - delivered);
    c.currow = buf.data() + (delivered - 11 + 1) * 4;
  };
  struct Case {
    int type;
    int32_t pos;
    int rc;
    int rowsleft;    // after a 0
    int currow;      // row number the current row pointer names, after a 0
  } cases[] = {
      {FETCH_ABSOLUTE, 18, 0, 3, 18}, {FETCH_ABSOLUTE, 25, 1, 0, 0}, {FETCH_RELATIVE, -2, 0, 8, 13},
      {FETCH_ABSOLUTE, 11, 0, 10, 11}, {FETCH_ABSOLUTE, 10, 1, 0, 0}, {FETCH_PRIOR, 0, 0, 7, 14},
      {FETCH_NEXT, 0, 0, 5, 16},       {FETCH_LAST, 0, 1, 0, 0},       {FETCH_FIRST, 0, 1, 0, 0},
      {FETCH_CURRENT, 0, 0, 6, 15},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.type) + "/" + std::to_string(k.pos));
    at(15);
    int type = k.type;
    int32_t pos = k.pos;
    EXPECT_EQ(rt_iqchkbuff(&c, &type, &pos), k.rc);
    if (k.rc == 0 && k.type != FETCH_NEXT) {
      EXPECT_EQ(c.rowsleft, k.rowsleft);
      EXPECT_EQ((c.currow - buf.data()) / 4 + 11, k.currow);
    }
  }
}

TEST_F(CursorTest, ArrayFetchFillsHostArrays) {
  sqlcurs* c = open_select();
  *fnFetArrSize() = 3;
  serve_rows(1, 5);
  int32_t ids[3 + 1] = {0, 0, 0, 0x5A5A};
  char cs[3][11];
  int16_t ind[3 + 1] = {9, 9, 9, 0x5A5A};
  sqlitem_t items[2] = {};
  items[0].sqltype = CLONGTYPE;
  items[0].sqllen = 4;
  items[0].sqldata = reinterpret_cast<char*>(ids);
  items[0].sqlind = ind;
  items[1].sqltype = CCHARTYPE;
  items[1].sqllen = 11;
  items[1].sqldata = cs[0];
  sqlda_t da{};
  da.sqld = 2;
  da.sqlvar = items;
  fetchspec spec{0, FETCH_NEXT, 0};
  ASSERT_EQ(rt_iqcftch(c, nullptr, &da, nullptr, &spec), 0);
  EXPECT_EQ(take_sent(), fetchreq());
  EXPECT_EQ(ca()->sqlerrd[2], 3) << "no more rows than the arrays hold";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ids[i], i + 1);
    EXPECT_EQ(ind[i], 0);
    EXPECT_EQ(std::string(cs[i], 2), "r" + std::to_string(i + 1));
  }
  EXPECT_EQ(ids[3], 0x5A5A);
  EXPECT_EQ(ind[3], 0x5A5A);
  EXPECT_EQ(items[0].sqldata, reinterpret_cast<char*>(ids)) << "the items still point at the first element";
  ASSERT_EQ(rt_iqcftch(c, nullptr, &da, nullptr, &spec), 0);
  EXPECT_EQ(ca()->sqlerrd[2], 2);
  EXPECT_EQ(ids[0], 4);
  EXPECT_EQ(ids[1], 5);
  EXPECT_TRUE(t->sent().empty());
}

TEST_F(CursorTest, ArrayBufferIsCappedAndLowersTheArraySize) {
  // Row size 1000, array size 50: 32767 bytes and an array size of 32.
  sqlcurs* c = record("big");
  char* text[] = {const_cast<char*>(kText), nullptr};
  ASSERT_EQ(rt_iqcdcl(c, "big", text, 0, nullptr, 0, nullptr, 0), 0);
  t->recv_bytes(describe(2, kId, 1000, {{0, 0, 0, 1000}}, std::string("c\0", 2)).eot().b);
  t->recv_bytes(Wire().eot().b);
  ASSERT_EQ(rt_iqdcopen(c, nullptr, nullptr, nullptr, OPEN_APP, 0), 0);
  take_sent();
  *fnFetArrSize() = 50;
  t->recv_bytes(Wire().done().eot().b);
  std::vector<char> host(1001);
  sqlitem_t it{};
  it.sqltype = CCHARTYPE;
  it.sqllen = 1001;
  it.sqldata = host.data();
  sqlda_t da{};
  da.sqld = 1;
  da.sqlvar = &it;
  fetchspec spec{0, FETCH_NEXT, 0};
  EXPECT_EQ(rt_iqcftch(c, nullptr, &da, nullptr, &spec), 100);
  EXPECT_EQ(c->bufsize, 32767);
  EXPECT_EQ(*fnFetArrSize(), 32);
  EXPECT_EQ(take_sent(), fetchreq(32767));
}

TEST_F(CursorTest, ArrayElementOfUnknownSizeIsRefused) {
  // Element 1 of a char array whose declared length is 0: no element size.
  sqlcurs c{};
  c.type = 2;
  c.ncols = 1;
  c.rowsize = 10;
  c.bufsize = 10;
  sqlcoldesc col{0, 0, 0, 10, 1};
  c.coldesc = &col;
  unsigned char row[10];
  memcpy(row, "abc       ", 10);
  c.fetchbuf = c.currow = row;
  char host[32];
  sqlitem_t it{};
  it.sqltype = CCHARTYPE;
  it.sqllen = 0;
  it.sqldata = host;
  EXPECT_EQ(rt_iqupdtargs(&c, 1, &it, nullptr, 0, 0, 0, 1, ctx), -486);
}

// OPTOFC on a server with capability 0x01: the OPEN is recorded and sent
// with the first FETCH; CLOSE before a FETCH sends nothing.
TEST_F(CursorTest, DeferredOpen) {
  conn->optofc = 1;
  conn->caps = CAP_V6;
  sqlcurs* c = record("d1");
  char* text[] = {const_cast<char*>(kText), nullptr};
  ASSERT_EQ(rt_iqcdcl(c, "d1", text, 0, nullptr, 0, nullptr, 0), 0);
  t->recv_bytes(describe(2, kId, kRowSize, kCols, kNames).eot().b);
  ASSERT_EQ(rt_iqdcopen(c, nullptr, nullptr, nullptr, OPEN_APP, 0), 0);
  EXPECT_EQ(take_sent(), Wire().raw(command(kText).b).s(22).s(49).s(12).b) << "only the text is prepared";
  EXPECT_EQ(c->openstate, 1);
  EXPECT_EQ(rt_iqclose(c), 0);
  EXPECT_TRUE(t->sent().empty());
  EXPECT_EQ(c->openstate, 0);
  Host h;
  EXPECT_EQ(fetch(c, h), -400) << "a deferred OPEN that was never issued";
  // OPEN again and FETCH: one group carries OPEN and FETCH.
  ASSERT_EQ(rt_iqdcopen(c, nullptr, nullptr, nullptr, OPEN_APP, 0), 0);
  EXPECT_TRUE(t->sent().empty());
  serve_rows(1, 3, true);
  ASSERT_EQ(fetch(c, h), 0);
  EXPECT_EQ(take_sent(), Wire().s(4).s(kId).s(3).cnt("d1").s(6).s(4).s(kId).s(9).s(4096).s(12).b);
  EXPECT_EQ(c->openstate, 2);
  EXPECT_EQ(h.id, 1);
  ASSERT_EQ(fetch(c, h), 0);
  EXPECT_EQ(c->openstate, 3);
  ASSERT_EQ(fetch(c, h), 0);
  EXPECT_EQ(fetch(c, h), 100);
  EXPECT_TRUE(t->sent().empty());
  // In an ANSI-mode database a second OPEN of a deferred cursor is refused.
  conn->warn2 = 1;
  EXPECT_EQ(rt_iqdcopen(c, nullptr, nullptr, nullptr, OPEN_APP, 0), -586);
  conn->warn2 = 0;
}

TEST_F(CursorTest, DeferredOpenWithNamedDescriptorKeepsTheName) {
  conn->optofc = 1;
  conn->caps = CAP_V6;
  sqlcurs* c = record("d2");
  char* text[] = {const_cast<char*>("select * from t where id = ?"), nullptr};
  ASSERT_EQ(rt_iqcdcl(c, "d2", text, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(rt_iqalloc("dsc", 1), 0);
  t->recv_bytes(describe(2, kId, kRowSize, kCols, kNames).eot().b);
  ASSERT_EQ(rt_iqdcopen(c, nullptr, "dsc", nullptr, OPEN_APP, 0), 0);
  take_sent();
  EXPECT_STREQ(c->savedname, "dsc");
  EXPECT_EQ(c->savedusing, nullptr);
  // The descriptor's values are read at the first FETCH: one INTEGER 42.
  sqlda_t* d = descfind("dsc", ctx);
  ASSERT_NE(d, nullptr);
  int32_t v = 42;
  d->sqld = 1;
  d->sqlvar[0].sqltype = CLONGTYPE;
  d->sqlvar[0].sqllen = 4;
  sqlitem_t kept = d->sqlvar[0];
  int16_t ind = 0;
  d->sqlvar[0].sqldata = reinterpret_cast<char*>(&v);
  d->sqlvar[0].sqlind = &ind;
  serve_rows(1, 1, true);
  Host h;
  ASSERT_EQ(fetch(c, h), 0);
  EXPECT_EQ(take_sent(),
            Wire().s(4).s(kId).s(3).cnt("d2").s(5).s(1).s(2).s(0).s(0x0A00).l(42).s(6).s(4).s(kId).s(9).s(4096).s(12).b);
  d->sqlvar[0] = kept;
  EXPECT_EQ(rt_iqdealloc("dsc"), 0);
}

TEST_F(CursorTest, MalformedRowsAndDescriptions) {
  // A row of the wrong size is skipped with -403.
  sqlcurs* c = open_select();
  t->recv_bytes(Wire().s(14).s(0).s(4).pad(Bytes{1, 2, 3, 4}).eot().b);
  Host h;
  EXPECT_EQ(fetch(c, h), -403);
  EXPECT_FALSE(dropped());
  EXPECT_TRUE(h.guards_intact());
  take_sent();
  // More rows than the buffer holds: -408 and the connection is dropped;
  // the cursor stays safe to use and reports the lost connection.
  Wire many;
  for (int i = 0; i < 4096 / kRowSize + 1; ++i) many.row(mkrow(i));
  t->recv_bytes(many.eot().b);
  EXPECT_EQ(fetch(c, h), -408);
  EXPECT_TRUE(dropped());
  // The rows stored before the bad one are still served; after them the
  // next one finds no connection.
  int rc = 0;
  for (int i = 0; i < 4096 / kRowSize && rc == 0; ++i) {
    rc = fetch(c, h);
    if (rc == 0) {
      EXPECT_EQ(h.id, i);
    }
  }
  EXPECT_EQ(rc, 0);
  EXPECT_LT(fetch(c, h), 0) << "no connection: the implicit one is refused here";
  EXPECT_TRUE(dropped());
  EXPECT_TRUE(h.guards_intact());
}

TEST_F(CursorTest, DescribeWithAColumnPastTheRow) {
  sqlcurs* c = record("m1");
  char* text[] = {const_cast<char*>(kText), nullptr};
  ASSERT_EQ(rt_iqcdcl(c, "m1", text, 0, nullptr, 0, nullptr, 0), 0);
  t->recv_bytes(describe(2, kId, 8, {{0, 6, 2, 4}}, std::string("x\0", 2)).eot().b);
  EXPECT_EQ(rt_iqdcopen(c, nullptr, nullptr, nullptr, OPEN_APP, 0), -408);
  EXPECT_TRUE(dropped());
  EXPECT_FALSE(c->flags & CURS_OPEN);
  Host h;
  EXPECT_EQ(fetch(c, h), -400);
}

// Allocation failure at each step of OPEN and of the first FETCH: -406,
// nothing leaked (the address-checker build checks), and the connection
// still serves the same statements afterwards.
TEST_F(CursorTest, OutOfMemoryInOpenAndFetch) {
  char* text[] = {const_cast<char*>(kText), nullptr};
  auto answers = [&] {
    t->recv_bytes(describe(2, kId, kRowSize, kCols, kNames).eot().b);
    t->recv_bytes(Wire().eot().b);
    serve_rows(1, 2, true);
  };
  auto run = [&]() -> int {
    sqlcurs* c = rt_iqlocate_cursor("om", 0);
    if (c == nullptr) return sqlcode();
    int rc = rt_iqcdcl(c, "om", text, 0, nullptr, 0, nullptr, 0);
    if (rc < 0) return rc;
    rc = rt_iqdcopen(c, nullptr, nullptr, nullptr, OPEN_APP, 0);
    if (rc < 0) return rc;
    Host h;
    rc = fetch(c, h);
    if (rc < 0) return rc;
    EXPECT_EQ(h.id, 1);
    return rc;
  };
  long runs = qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::runtime,
      [&] {
        rt_sqclrca(ctx);
        answers();
        return run();
      },
      [&](long n, int rc) {
        EXPECT_EQ(rc, -406) << "allocation " << n;
        // Whatever was not read stays for a fresh transport.
        sqfreeall(ctx);
        qvr::stream_test_unbind();
        t = std::make_unique<qvr::test::ScriptedTransport>(4096);
        conn = qvr::stream_test_bind(t->ascid());
        ASSERT_NE(conn, nullptr);
      });
  EXPECT_GT(runs, 0);
  // The connection works after the sweep.
  sqfreeall(ctx);
  qvr::stream_test_unbind();
  t = std::make_unique<qvr::test::ScriptedTransport>(4096);
  conn = qvr::stream_test_bind(t->ascid());
  rt_sqclrca(ctx);
  answers();
  EXPECT_EQ(run(), 0);
}

}  // namespace

namespace {

TEST_F(CursorTest, InsertCursorFlushAndOpenKinds) {
  sqlcurs* c = record("i1");
  char* text[] = {const_cast<char*>("insert into t values (?)"), nullptr};
  ASSERT_EQ(rt_iqcdcl(c, "i1", text, 0, nullptr, 0, nullptr, 0), 0);
  t->recv_bytes(describe(6, 5, 4, {{0, 0, 2, 4}}, std::string("x\0", 2)).eot().b);
  t->recv_bytes(Wire().eot().b);
  ASSERT_EQ(rt_iqdcopen(c, nullptr, nullptr, nullptr, OPEN_APP, 0), 0);
  Wire open;
  open.raw(command("insert into t values (?)").b);
  open.b[3] = 1;  // one placeholder
  open.s(22).s(49).s(12).s(4).s(5).s(3).cnt("i1").s(6).s(12);
  EXPECT_EQ(take_sent(), open.b);
  EXPECT_EQ(c->type, 6);
  EXPECT_EQ(c->rowsleft, 4096 / 4) << "the rows the buffer holds";
  // Nothing buffered: FLUSH sends nothing.
  EXPECT_EQ(rt_iqflush(c), 0);
  EXPECT_TRUE(t->sent().empty());
  // One row buffered: 4, id, 17 with the row, and the buffer is empty again.
  const unsigned char row[4] = {0, 0, 0, 42};
  memcpy(c->currow, row, 4);
  c->currow += 4;
  c->rowsleft--;
  t->recv_bytes(Wire().eot().b);
  EXPECT_EQ(rt_iqflush(c), 0);
  EXPECT_EQ(take_sent(), Wire().s(4).s(5).s(17).s(4).s(1).l(42).s(12).b);
  EXPECT_EQ(c->currow, c->fetchbuf);
  EXPECT_EQ(c->rowsleft, 4096 / 4);
  // An insert cursor cannot be opened with USING values.
  EXPECT_EQ(rt_iqdcopen(c, nullptr, nullptr, nullptr, OPEN_USING, 0), -416);
  Host h;
  EXPECT_EQ(fetch(c, h), -488) << "an insert cursor returns no rows";
  // CLOSE sends what is still buffered first.
  memcpy(c->currow, row, 4);
  c->currow += 4;
  t->recv_bytes(Wire().eot().b);
  t->recv_bytes(Wire().eot().b);
  EXPECT_EQ(rt_iqclose(c), 0);
  EXPECT_EQ(take_sent(), Wire().s(4).s(5).s(17).s(4).s(1).l(42).s(12).s(10).s(11).s(12).b);
}

TEST_F(CursorTest, DirectFetchEntriesCheckTheirCursor) {
  Host h;
  EXPECT_EQ(_iqftch(nullptr, &h.da, 0, 0), -404);
  sqlcurs* c = record("e1");
  EXPECT_EQ(_iqftch(c, &h.da, 0, 0), -400);
  qvr_fetchspec spec{1, QVR_FETCH_ABSOLUTE, 0};
  EXPECT_EQ(_iqsftch(c, nullptr, &h.da, 0, &spec), -400);
  sqlcurs* o = open_select();
  serve_rows(1, 2);
  EXPECT_EQ(_iqftch(o, &h.da, 0, 0), 0);
  EXPECT_EQ(h.id, 1);
  EXPECT_EQ(_iqnftch(o, 7, h.items, nullptr, QVR_FETCH_NEXT, 0, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(h.id, 2);
}

TEST_F(CursorTest, ReservedWordAsCursorNameWarns) {
  sqlcurs* c = record("select");
  char* text[] = {const_cast<char*>(kText), nullptr};
  sqansiwarnreset();
  EXPECT_EQ(rt_iqcdcl(c, "select", text, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(ca()->sqlwarn.sqlwarn0, 'W');
  EXPECT_EQ(ca()->sqlwarn.sqlwarn5, 'W');
  sqlcurs* d = record("plain");
  EXPECT_EQ(rt_iqcdcl(d, "plain", text, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(ca()->sqlwarn.sqlwarn5, ' ');
}

}  // namespace

namespace {

// DATETIME YEAR TO SECOND 2026-12-27 05:21:00 (stored: exponent byte 0xC7,
// base-100 digits 20 26 12 27 05 21 00) and a null one, into records of the
// column's qualifier.
TEST_F(CursorTest, DatetimeIntoARecordOfItsQualifier) {
  const int16_t qual = TU_DTENCODE(14, TU_YEAR, TU_SECOND);
  sqlcurs c{};
  c.type = 2;
  c.ncols = 1;
  c.rowsize = 8;
  c.bufsize = 16;
  sqlcoldesc col{0, 0, SQLDTIME, qual, 1};
  c.coldesc = &col;
  unsigned char rows[16] = {0xC7, 20, 26, 12, 27, 5, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  c.fetchbuf = c.currow = rows;
  dtime_rec dt{};
  dt.qual = qual;
  int16_t ind = 9;
  sqlitem_t it{};
  it.sqltype = CDTIMETYPE;
  it.sqllen = sizeof dt;
  it.sqldata = reinterpret_cast<char*>(&dt);
  it.sqlind = &ind;
  ASSERT_EQ(rt_iqupdtargs(&c, 1, &it, nullptr, 0, 0, 0, 0, ctx), 0);
  EXPECT_EQ(ind, 0);
  EXPECT_EQ(dt.qual, qual);
  EXPECT_EQ(dt.value.pos, 1);
  EXPECT_EQ(dt.value.exp, 7);
  ASSERT_EQ(dt.value.ndgts, 6);
  const int want[6] = {20, 26, 12, 27, 5, 21};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(dt.value.dgts[k], want[k]) << k;
  c.currow = rows + 8;
  ASSERT_EQ(rt_iqupdtargs(&c, 1, &it, nullptr, 0, 0, 0, 0, ctx), 0);
  EXPECT_EQ(ind, -1);
  EXPECT_EQ(dt.value.pos, -1);
}

}  // namespace

namespace {

// No memory for the larger buffer of an array fetch: -406, the cursor keeps
// the buffer it had and nothing was sent; the next fetch works.
TEST_F(CursorTest, ArrayBufferWithoutMemory) {
  sqlcurs* c = open_select();
  unsigned char* before = c->fetchbuf;
  *fnFetArrSize() = 100;  // 5800 bytes: more than the 4096 the describe gave
  Host h;
  int rc;
  {
    auto fail = qvr::test::AllocFail::runtime(1);
    rc = fetch(c, h);
  }
  EXPECT_EQ(rc, -406);
  EXPECT_EQ(c->fetchbuf, before);
  EXPECT_EQ(c->bufsize, 4096);
  EXPECT_TRUE(t->sent().empty());
  serve_rows(1, 3, true);
  int32_t ids[100];
  sqlitem_t it{};
  it.sqltype = CLONGTYPE;
  it.sqllen = 4;
  it.sqldata = reinterpret_cast<char*>(ids);
  sqlda_t da{};
  da.sqld = 1;
  da.sqlvar = &it;
  fetchspec spec{0, FETCH_NEXT, 0};
  EXPECT_EQ(rt_iqcftch(c, nullptr, &da, nullptr, &spec), 0);
  EXPECT_EQ(c->bufsize, 5800);
  EXPECT_EQ(take_sent(), fetchreq(5800));
  EXPECT_EQ(ca()->sqlerrd[2], 3);
  EXPECT_EQ(ids[2], 3);
}

}  // namespace
