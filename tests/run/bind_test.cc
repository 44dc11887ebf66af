// Tests of the bind values of message 5 and of the host-variable moves. The
// expected bytes are written out by hand from the value layout (short type,
// short indicator, short precision, then the data: big-endian shorts and
// longs, machine-order floats and doubles, counted texts with a pad byte);
// the moves are checked against printf/strtod behaviour of the C library.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/env/apicode.h"
#include "runtime/sql/bind.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/wire/sqreq.h"
#include "runtime/core/status.h"
#include "runtime/wire/stream.h"
#include "tests/support/stream_test_hooks.h"
#include "runtime/core/tls.h"
#include "scripted_transport.h"
#include "sqlstate_fixture.h"
#include "values/number/rtypes.h"
#include "qvrrun/dates.h"
#include "qvrrun/hostvar.h"

using qvr::test::Bytes;
using qvr::test::ScriptedTransport;

namespace {

// Sends host variables and value records through a scripted transport and compares the bytes that
// come out, then checks the conversions between the two forms directly. In BindTest, SetUp ties a
// connection to the transport; bind wraps items in a descriptor, calls sqwbind, flushes the stream
// and returns what the transport received. The HostMoves tests call the conversion functions on
// plain buffers and need no connection. The thread's context, its error status and the character
// map are shared by all tests, so those that change them set them back.
qvr::test::StandardTableDir& installdir() {
  static qvr::test::StandardTableDir dir;
  return dir;
}

void use_sqlstate_table() { installdir().use(); }

Bytes txt(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Joins parts so that a row can mix raw bytes with readable text. A lone {0} after a text is the
// pad byte, needed when the count is odd: 3 bytes of "abc" get one, 2 bytes of "ab" don't.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The item only points at the caller's variable and indicator, so both must outlive the call that
// uses it. sqlitype is set to -1 for "no typed indicator" because 0 is a real type code, that of
// SQLCHAR.
sqlitem_t item(int type, int len, void* data, int16_t* ind = nullptr) {
  sqlitem_t it{};
  it.sqltype = static_cast<int16_t>(type);
  it.sqllen = static_cast<int16_t>(len);
  it.sqldata = static_cast<char*>(data);
  it.sqlind = ind;
  it.sqlitype = -1;
  return it;
}

class BindTest : public ::testing::TestWithParam<int> {
 protected:
  // The connection is built on the transport's descriptor, so the transport comes first here and
  // goes last in TearDown. The status is cleared so that an error from an earlier test isn't taken
  // for one of this test.
  void SetUp() override {
    use_sqlstate_table();
    t = std::make_unique<ScriptedTransport>(GetParam());
    conn = qvr::stream_test_bind(t->ascid());
    ASSERT_NE(conn, nullptr);
    ctx = sqgetctx();
    rt_sqclrca(ctx);
  }
  void TearDown() override {
    rt_sqclrca(ctx);  // leave the thread's status clean for the tests after
    qvr::stream_test_unbind();
    t.reset();
  }
  // Binds the items, ends the group and returns what was sent (without 12).
  Bytes bind(std::vector<sqlitem_t> items, int* rc = nullptr) {
    // The vector is taken by value and lives until the return, so sqlvar stays valid during the
    // call. An empty list is passed as a null descriptor, not as one with a count of 0.
    sqlda_t d{};
    d.sqld = static_cast<int16_t>(items.size());
    d.sqlvar = items.empty() ? nullptr : items.data();
    t->clear_sent();
    int r = sqwbind(SQ_BIND, items.empty() ? nullptr : &d, nullptr, ctx);
    if (rc != nullptr) *rc = r;
    // Short messages can wait in the stream's buffer, so without the flush the transport might not
    // have seen them yet.
    sqflush(conn->stream);
    return t->sent();
  }
  std::unique_ptr<ScriptedTransport> t;
  sqlconn* conn = nullptr;
  sqlctx* ctx = nullptr;
};

TEST_P(BindTest, HostVariablesByType) {
  // INT16_MIN is the null form of a SMALLINT and needs no indicator. The values make byte order
  // visible: 0x12345678 must go out as 12 34 56 78, and the date 45000 as 00 00 AF C8.
  int16_t s7 = 7, snull = INT16_MIN;
  int32_t l = 0x12345678, date = 45000;
  double d = 1.5;
  float f = 2.5f;
  char three[] = "abc";
  char fixed[] = "ab   ";
  char str[] = "hello";
  char vc[] = "xy";
  int16_t minus1 = -1, zero = 0;
  struct Case {
    const char* name;
    sqlitem_t it;
    Bytes wire;  // after 00 05 00 01
  };
  // The declared length counts for some types only: a char of length 2 cuts "abc" to "ab", while a
  // string of length 2 still sends all 5 bytes of "hello". Nulls end after the precision word,
  // with no data.
  std::vector<Case> cases = {
      {"smallint", item(CSHORTTYPE, 2, &s7), {0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x07}},
      {"null smallint", item(CSHORTTYPE, 2, &snull), {0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00}},
      {"smallint by indicator", item(CSHORTTYPE, 2, &s7, &minus1), {0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00}},
      {"integer", item(CLONGTYPE, 4, &l, &zero),
       {0x00, 0x02, 0x00, 0x00, 0x0A, 0x00, 0x12, 0x34, 0x56, 0x78}},
      {"int 102", item(CINTTYPE, 4, &l), {0x00, 0x02, 0x00, 0x00, 0x0A, 0x00, 0x12, 0x34, 0x56, 0x78}},
      {"date", item(CDATETYPE, 4, &date), {0x00, 0x07, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0xAF, 0xC8}},
      // 1.5 = 0x3FF8000000000000, 2.5f = 0x40200000, both little-endian
      {"double", item(CDOUBLETYPE, 8, &d),
       {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"float", item(CFLOATTYPE, 4, &f), {0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x40}},
      {"char cut to declared 2", item(CCHARTYPE, 2, three), cat({{0, 0, 0, 0, 0, 0, 0, 2}, txt("ab")})},
      {"char", item(CCHARTYPE, 10, three), cat({{0, 0, 0, 0, 0, 0, 0, 3}, txt("abc"), {0}})},
      {"fixed char", item(CFIXCHARTYPE, 5, fixed), cat({{0, 0, 0, 0, 0, 0, 0, 5}, txt("ab   "), {0}})},
      {"string", item(CSTRINGTYPE, 2, str), cat({{0, 0, 0, 0, 0, 0, 0, 5}, txt("hello"), {0}})},
      {"varchar", item(CVCHARTYPE, 10, vc), cat({{0, 13, 0, 0, 0, 0, 0, 2}, txt("xy")})},
      {"SQL CHAR item", item(SQLCHAR, 10, three), cat({{0, 0, 0, 0, 0, 0, 0, 3}, txt("abc"), {0}})},
      {"not-null flag kept off the wire", item(CSHORTTYPE | 0x100, 2, &s7),
       {0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x07}},
  };
  for (Case& c : cases) {
    int rc = -1;
    Bytes got = bind({c.it}, &rc);
    EXPECT_EQ(rc, 0) << c.name;
    EXPECT_EQ(got, cat({{0x00, 0x05, 0x00, 0x01}, c.wire})) << c.name;
  }
  // Several values in one message.
  Bytes got = bind({item(CSHORTTYPE, 2, &s7), item(CCHARTYPE, 10, three)});
  // The second value follows the first directly. There is one message code and one count, here 2,
  // for the whole group.
  EXPECT_EQ(got, cat({{0x00, 0x05, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x07},
                      {0, 0, 0, 0, 0, 0, 0, 3}, txt("abc"), {0}}));
}

// The indicator is the text "-1" here and has to be turned into a number first. As it is negative
// the value counts as null, and the 7 stays off the wire.
TEST_P(BindTest, TypedIndicator) {
  int16_t s7 = 7;
  char neg[] = "-1";
  sqlitem_t it = item(CSHORTTYPE, 2, &s7);
  it.sqlitype = CCHARTYPE;
  it.sqlilen = 3;
  it.sqlidata = neg;
  EXPECT_EQ(bind({it}), (Bytes{0x00, 0x05, 0x00, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00}));
}

TEST_P(BindTest, EmptyDescriptorWritesNothing) {
  EXPECT_TRUE(bind({}).empty());
  // A descriptor that is present but has a count of 0 behaves like a null one: success, and not
  // even the message code is sent.
  sqlda_t d{};
  EXPECT_EQ(sqwbind(SQ_BIND, &d, nullptr, ctx), 0);
  sqflush(conn->stream);
  EXPECT_TRUE(t->sent().empty());
}

// DECIMAL, MONEY, DATETIME and INTERVAL host variables go with their
// precision word or qualifier and the stored form of their digits as
// counted bytes (worked out by hand from the stored-form rules); floats go
// as DECIMAL when the connection asks for it.
TEST_P(BindTest, DecimalLikeHostVariables) {
  // Two decimal digits go into each byte, after a first byte of 0xC0 plus the exponent: 12.5
  // becomes C1 0C 32. For negative numbers the first byte is inverted and the digits are
  // complemented: -12.5 gives 3E, then 99 - 12 = 87 (57) and 100 - 50 = 50 (32). Zero is the
  // single byte 80.
  dec_rec twelve, minus, zero, big;
  ASSERT_EQ(deccvasc("12.5", 4, &twelve), 0);    // exp 1, digits 12 50: precision 0x0301
  ASSERT_EQ(deccvasc("-12.5", 5, &minus), 0);
  ASSERT_EQ(deccvasc("0", 1, &zero), 0);
  ASSERT_EQ(deccvasc("123456789.25", 12, &big), 0);  // exp 5, 01 23 45 67 89 25: 0x0B02
  dtime_rec dt;
  dt.qual = 0x0804;  // YEAR TO DAY: 19 99 12 31, exponent 7
  ASSERT_EQ(rstrdtime("1999-12-31", &dt.value, dt.qual), 0);
  intv_rec iv;
  iv.qual = 0x0546;  // DAY(3) TO HOUR: 00 05 10, stored from 05 10 with exponent 4
  ASSERT_EQ(rstrinv("-5 10", &iv.value, iv.qual), 0);
  struct Case {
    const char* name;
    sqlitem_t it;
    Bytes wire;  // after 00 05 00 01
  };
  // The precision word comes from the value and not from the declared length: 12.5 has 3 digits, 1
  // of them after the point, so 0x0301 goes out although the item says 0x0502. The interval -5 10
  // is 3B 5E 5A, the complement of C4 05 0A.
  std::vector<Case> cases = {
      {"decimal", item(CDECIMALTYPE, 0x0502, &twelve), {0x00, 0x05, 0x00, 0x00, 0x03, 0x01, 0x00, 0x03, 0xC1, 0x0C, 0x32, 0x00}},
      {"money", item(CMONEYTYPE, 0x0502, &minus), {0x00, 0x08, 0x00, 0x00, 0x03, 0x01, 0x00, 0x03, 0x3E, 0x57, 0x32, 0x00}},
      {"zero", item(CDECIMALTYPE, 0x0502, &zero), {0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00}},
      {"larger decimal", item(CDECIMALTYPE, 0x1002, &big),
       {0x00, 0x05, 0x00, 0x00, 0x0B, 0x02, 0x00, 0x07, 0xC5, 0x01, 0x17, 0x2D, 0x43, 0x59, 0x19, 0x00}},
      {"SQL DECIMAL item", item(SQLDECIMAL, 0x0502, &twelve), {0x00, 0x05, 0x00, 0x00, 0x03, 0x01, 0x00, 0x03, 0xC1, 0x0C, 0x32, 0x00}},
      {"datetime", item(CDTIMETYPE, 0, &dt),
       {0x00, 0x0A, 0x00, 0x00, 0x08, 0x04, 0x00, 0x05, 0xC7, 0x13, 0x63, 0x0C, 0x1F, 0x00}},
      {"interval", item(CINVTYPE, 0, &iv), {0x00, 0x0E, 0x00, 0x00, 0x05, 0x46, 0x00, 0x03, 0x3B, 0x5E, 0x5A, 0x00}},
  };
  for (Case& c : cases) {
    int rc = -1;
    Bytes got = bind({c.it}, &rc);
    EXPECT_EQ(rc, 0) << c.name;
    EXPECT_EQ(got, cat({{0x00, 0x05, 0x00, 0x01}, c.wire})) << c.name;
  }
  // Nulls, by indicator or by their null form, carry no data.
  int16_t minus1 = -1;
  // A decimal with pos -1 is null by itself. The two ways to a null must give the same bytes apart
  // from the type: indicator FF FF, a zero precision word and no data.
  dec_rec nul{};
  nul.pos = -1;
  EXPECT_EQ(bind({item(CDECIMALTYPE, 0x0502, &twelve, &minus1)}), (Bytes{0x00, 0x05, 0x00, 0x01, 0x00, 0x05, 0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(bind({item(CMONEYTYPE, 0x0502, &nul)}), (Bytes{0x00, 0x05, 0x00, 0x01, 0x00, 0x08, 0xFF, 0xFF, 0x00, 0x00}));
  dtime_rec dtnull = dt;
  dtnull.value.pos = -1;
  EXPECT_EQ(bind({item(CDTIMETYPE, 0, &dtnull)}), (Bytes{0x00, 0x05, 0x00, 0x01, 0x00, 0x0A, 0xFF, 0xFF, 0x00, 0x00}));
  // Floats as DECIMAL: 1.5 is exp 1, digits 01 50 (precision 0x0201).
  double d = 1.5;
  float f = 2.5f;
  // With this field set both float types leave as type 5. 2.5 has 2 digits, 1 after the point, so
  // its precision word is 0x0201 and its digits are 02 and 50.
  conn->warn4 = 1;
  int rc = -1;
  EXPECT_EQ(bind({item(CDOUBLETYPE, 8, &d), item(CFLOATTYPE, 4, &f)}, &rc),
            (Bytes{0x00, 0x05, 0x00, 0x02, 0x00, 0x05, 0x00, 0x00, 0x02, 0x01, 0x00, 0x03, 0xC1, 0x01, 0x32, 0x00,
                   0x00, 0x05, 0x00, 0x00, 0x02, 0x01, 0x00, 0x03, 0xC1, 0x02, 0x32, 0x00}));
  EXPECT_EQ(rc, 0);
  conn->warn4 = 0;
}

// Value records of these types write their own precision word and their
// DECIMAL; floats become DECIMAL when asked.
TEST_P(BindTest, DecimalLikeValueRecords) {
  value_rec v[3]{};
  v[0].type = SQLMONEY;
  v[0].prec = 0x0702;
  ASSERT_EQ(deccvasc("-12.5", 5, &v[0].v.dec), 0);
  v[1].type = SQLINTERVAL;
  v[1].prec = 0x0546;
  ASSERT_EQ(rstrinv("5 10", &v[1].v.dec, 0x0546), 0);
  v[2].type = SQLFLOAT;
  v[2].prec = 0x10FF;
  v[2].v.dval = 1.5;
  t->clear_sent();
  // Unlike host variables, records send the precision they carry: 0x0702 for -12.5, and 0x10FF
  // even when the float is turned into a DECIMAL. The second argument asks for that conversion, so
  // only the third call passes 1.
  EXPECT_EQ(sqputvalue(&v[0], 0, ctx), 0);
  EXPECT_EQ(sqputvalue(&v[1], 0, ctx), 0);
  EXPECT_EQ(sqputvalue(&v[2], 1, ctx), 0);
  sqflush(conn->stream);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x08, 0x00, 0x00, 0x07, 0x02, 0x00, 0x03, 0x3E, 0x57, 0x32, 0x00,
                              0x00, 0x0E, 0x00, 0x00, 0x05, 0x46, 0x00, 0x03, 0xC4, 0x05, 0x0A, 0x00,
                              0x00, 0x05, 0x00, 0x00, 0x10, 0xFF, 0x00, 0x03, 0xC1, 0x01, 0x32, 0x00}));
  // A record whose digit count is out of range is refused, not sent.
  value_rec badv = v[0];
  // The copy differs from the record sent above in its digit count alone, so the refusal can only
  // come from that.
  badv.v.dec.ndgts = 30;
  t->clear_sent();
  rt_sqclrca(ctx);
  EXPECT_EQ(sqputvalue(&badv, 0, ctx), -1213);
  sqflush(conn->stream);
  EXPECT_TRUE(t->sent().empty());
  rt_sqclrca(ctx);
}

// Values whose conversion is not available, and texts too long for the
// count field, are refused with nothing written; a null of such a type
// still travels.
TEST_P(BindTest, RefusedValuesWriteNothing) {
  dec_rec dec{};
  dec.pos = 1;
  dec.ndgts = 1;
  dec.exp = 1;
  dec.dgts[0] = 12;
  dec_rec bad = dec;
  bad.ndgts = 20;
  dtime_rec baddt{};
  baddt.qual = 0x0804;
  baddt.value = bad;
  int16_t s7 = 7;
  // The count field has two bytes and reaches 65535, so 65536 is the shortest text that does not
  // fit.
  std::string big(65536, 'b');
  struct Case {
    const char* name;
    sqlitem_t it;
    int code;
  };
  std::vector<Case> cases = {
      {"decimal of 20 digits", item(CDECIMALTYPE, 0x0502, &bad), -1213},  // left as it is
      {"datetime of 20 digits", item(CDTIMETYPE, 0x0A04, &baddt), -1213},
      {"cobol", item(201, 2, &s7), -486},  // outside the by-reference entries
      {"no type", item(CNOTYPE, 0, &s7), -1260},
      {"text of 65536", item(CSTRINGTYPE, 0, big.data()), -460},
  };
  for (Case& c : cases) {
    // The previous row left its error in the context; clearing it keeps each row's code its own.
    rt_sqclrca(ctx);
    int rc = 0;
    // The bad value is second: the first must not go out either.
    Bytes got = bind({item(CSHORTTYPE, 2, &s7), c.it}, &rc);
    EXPECT_EQ(rc, c.code) << c.name;
    EXPECT_TRUE(got.empty()) << c.name;
  }
  // Checks that encoding works on a copy: the caller's record must come back with the same digit
  // count even after a refusal.
  EXPECT_EQ(bad.ndgts, 20) << "the refused record is not rewritten";
  int rc = 0;
  // A null DECIMAL carries no data and goes.
  int16_t minus1 = -1;
  // The same type that was refused above goes through when its indicator says null, since there
  // are no digits to encode.
  rt_sqclrca(ctx);
  EXPECT_EQ(bind({item(CDECIMALTYPE, 0x0502, &dec, &minus1)}, &rc),
            (Bytes{0x00, 0x05, 0x00, 0x01, 0x00, 0x05, 0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(rc, 0);
}

TEST_P(BindTest, ValueRecords) {
  value_rec v[3]{};
  char text[] = "hey";
  v[0].type = SQLCHAR;
  v[0].v.s.text = text;
  v[0].v.s.textlen = 3;
  v[1].type = SQLINT;
  v[1].prec = 0x0A00;
  v[1].v.ival = -2;
  v[2].type = SQLSMINT | 0x100;
  v[2].ind = -1;
  v[2].prec = 0x0500;
  // With records, the descriptor supplies just the count and the values come from the array. The
  // third record shows two differences from a null host variable: the 0x100 flag stays in the type
  // word (01 01), and its precision 05 00 is sent instead of zeros.
  sqlda_t d{};
  d.sqld = 3;
  t->clear_sent();
  EXPECT_EQ(sqwbind(SQ_BIND, &d, v, ctx), 0);
  sqflush(conn->stream);
  EXPECT_EQ(t->sent(), cat({{0x00, 0x05, 0x00, 0x03},
                            {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}, txt("hey"), {0x00},
                            {0x00, 0x02, 0x00, 0x00, 0x0A, 0x00, 0xFF, 0xFF, 0xFF, 0xFE},
                            {0x01, 0x01, 0xFF, 0xFF, 0x05, 0x00}}));
  // Code 33: the count and values only.
  t->clear_sent();
  d.sqld = 1;
  // Starts at the second record, so one count word and the integer -2 are expected, without the
  // leading 00 05.
  EXPECT_EQ(sqwbind(SQ_BINDBODY, &d, &v[1], ctx), 0);
  sqflush(conn->stream);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x0A, 0x00, 0xFF, 0xFF, 0xFF, 0xFE}));
}

// With the DBAPICODE map active, host texts and statement texts go out
// through the send map; value records never do.
TEST_P(BindTest, DbapicodeMapsHostTextsOnly) {
  // The image is a 6-byte head followed by two maps of 256 bytes, 518 in all. The send map adds 1,
  // so "abc" leaves as "bcd" and "x=?" as "y>@". The receive map runs backwards, so using it by
  // mistake would give quite different bytes.
  std::string image("crtc00", 6);
  for (int i = 0; i < 256; ++i) image.push_back(static_cast<char>(255 - i));  // receive map
  for (int i = 0; i < 256; ++i) image.push_back(static_cast<char>((i + 1) & 0xFF));  // send map
  std::string path = installdir().dir() + "/msg/bindtest.map";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(image.data(), 1, image.size(), f);
  fclose(f);
  valstateget()->qvrdir = nullptr;
  // The map loaded so far is dropped before DBAPICODE names the new one, and the flag is raised
  // last, when the setting is in place.
  apimapunload();
  ASSERT_EQ(rt_qvr_putenv("DBAPICODE=bindtest.map"), 0);
  qvr::apimap_active = 1;
  char host[] = "abc";
  t->clear_sent();
  Bytes got = bind({item(CCHARTYPE, 10, host)});
  EXPECT_EQ(got, cat({{0x00, 0x05, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 3}, txt("bcd"), {0}}));
  t->clear_sent();
  EXPECT_EQ(sqwprepare("x=?", ctx), 0);
  sqflush(conn->stream);
  EXPECT_EQ(t->sent(), cat({{0x00, 0x02, 0x00, 0x01, 0x00, 0x03}, txt("y>@"), {0x00}}));
  value_rec v{};
  v.type = SQLCHAR;
  v.v.s.text = host;
  v.v.s.textlen = 3;
  sqlda_t d{};
  d.sqld = 1;
  t->clear_sent();
  EXPECT_EQ(sqwbind(SQ_BIND, &d, &v, ctx), 0);
  sqflush(conn->stream);
  EXPECT_EQ(t->sent(), cat({{0x00, 0x05, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 3}, txt("abc"), {0}}));
  // If the flag stayed at 1, host texts in the tests after this one would be mapped as well. The
  // setting and the loaded map go before the map's file is removed.
  qvr::apimap_active = 0;
  rt_qvr_putenv("DBAPICODE=");
  apimapunload();
  unlink(path.c_str());
}

// SetUp passes each number to the transport. The expected bytes are the same for all three, so the
// way output is split up must not show in the messages.
INSTANTIATE_TEST_SUITE_P(SendBuffers, BindTest, ::testing::Values(4096, 1, 3));

// Moves between host variables through value records.
TEST(HostMoves, ValueIntoHost) {
  struct Case {
    const char* name;
    value_rec v;
    int type, len;
    int rc;
    std::string text;  // character hosts: the bytes up to the NUL
    int16_t ind;
  };
  auto txtval = [](const char* s) {
    value_rec v{};
    v.type = SQLCHAR;
    v.v.s.text = const_cast<char*>(s);
    v.v.s.textlen = static_cast<int16_t>(strlen(s));
    return v;
  };
  auto intval = [](int32_t i) {
    value_rec v{};
    v.type = SQLINT;
    v.v.ival = i;
    return v;
  };
  value_rec null{};
  null.type = SQLINT;
  null.ind = -1;
  // A char variable of length 10 holds 9 characters and a NUL, so "abc" gets 6 blanks. When text
  // is cut, the indicator receives the full length: "abcdef" into 4 bytes leaves "abc" and 6. A
  // number is not cut, as that would change its value; it is refused and the field filled with
  // stars.
  const Case cases[] = {
      {"text into char", txtval("abc"), CCHARTYPE, 10, 0, "abc      ", 0},  // blank-padded
      {"text cut", txtval("abcdef"), CCHARTYPE, 4, 0, "abc", 6},
      {"string trims", txtval("ab   "), CSTRINGTYPE, 10, 0, "ab", 0},
      {"string all blank is empty", txtval("   "), CSTRINGTYPE, 10, 0, "", 0},
      {"int into char", intval(-42), CCHARTYPE, 10, 0, "-42      ", 0},
      {"number too wide", intval(123456), CCHARTYPE, 4, -1207, "***", 1},  // a field of '*'
      {"null into char", null, CCHARTYPE, 4, 0, "", -1},
  };
  for (const Case& c : cases) {
    char buf[16];
    // The '#' fill serves two checks: a byte still '#' at buf[c.len] shows that the move stayed
    // inside the variable, and the starting 99 in ind shows whether the indicator was set.
    memset(buf, '#', sizeof buf);
    int16_t ind = 99;
    EXPECT_EQ(qvr::valtohost(&c.v, buf, c.type, c.len, &ind), c.rc) << c.name;
    EXPECT_EQ(std::string(buf), c.text) << c.name;
    EXPECT_EQ(ind, c.ind) << c.name;
    EXPECT_EQ(buf[c.len], '#') << c.name << ": nothing written past the variable";
  }
  // Fixed char: blank-padded, no terminator.
  char fx[6] = "#####";
  int16_t ind = 0;
  value_rec v = txtval("ab");
  EXPECT_EQ(qvr::valtohost(&v, fx, CFIXCHARTYPE, 4, &ind), 0);
  EXPECT_EQ(std::string(fx, 5), "ab  #");
  // Numbers.
  struct Num {
    value_rec v;
    int type;
    int rc;
    double want;
  };
  value_rec dbl{};
  dbl.type = SQLFLOAT;
  dbl.v.dval = 40000.7;
  // -32768 is refused for a short because that bit pattern means null. 40000.7 is too large for a
  // short but fits a long, where the fraction is dropped and not rounded. Empty text becomes
  // INT32_MIN, the null of a long.
  const Num nums[] = {
      {intval(32767), CSHORTTYPE, 0, 32767},   {intval(32768), CSHORTTYPE, -1214, 0},
      {intval(-32768), CSHORTTYPE, -1214, 0},  {txtval(" 12 "), CLONGTYPE, 0, 12},
      {txtval("1e3"), CLONGTYPE, 0, 1000},     {txtval("12x"), CLONGTYPE, -1213, 0},
      {txtval(""), CLONGTYPE, 0, INT32_MIN},   {dbl, CSHORTTYPE, -1214, 0},
      {dbl, CLONGTYPE, 0, 40000},              {txtval("2.5"), CDOUBLETYPE, 0, 2.5},
      {intval(7), CFLOATTYPE, 0, 7},           {dbl, CFILETYPE, -1269, 0},
  };
  for (const Num& n : nums) {
    // The result is raw bytes whose width depends on the type, so it is copied into a variable of
    // that type before the comparison. Refused rows are skipped, as they have no value to compare.
    unsigned char out[8] = {};
    EXPECT_EQ(qvr::valtohost(&n.v, out, n.type, 8, nullptr), n.rc) << n.type << " " << n.want;
    if (n.rc != 0) continue;
    double got = 0;
    if (n.type == CSHORTTYPE) { int16_t x; memcpy(&x, out, 2); got = x; }
    if (n.type == CLONGTYPE) { int32_t x; memcpy(&x, out, 4); got = x; }
    if (n.type == CFLOATTYPE) { float x; memcpy(&x, out, 4); got = x; }
    if (n.type == CDOUBLETYPE) memcpy(&got, out, 8);
    EXPECT_EQ(got, n.want);
  }
  // A double into text follows printf's %.16g.
  char buf[32];
  char want[32];
  value_rec third{};
  third.type = SQLFLOAT;
  third.v.dval = 1.0 / 3.0;
  snprintf(want, sizeof want, "%.16g", 1.0 / 3.0);
  EXPECT_EQ(qvr::valtohost(&third, buf, CSTRINGTYPE, 32, nullptr), 0);
  EXPECT_STREQ(buf, want);
}

TEST(HostMoves, ExportedEntries) {
  int16_t s = 5;
  sqlitem_t it = item(CSHORTTYPE, 2, &s);
  value_rec v;
  // The record filled here is the source for the moves below, so the 5 travels from a short into
  // text and into a decimal. The precision word 0x0500 is that of a SMALLINT.
  EXPECT_EQ(rt_sqhostval(&it, &v), 0);
  EXPECT_EQ(v.type, SQLSMINT);
  EXPECT_EQ(v.prec, 0x0500);
  EXPECT_EQ(v.v.ival, 5);
  char out[8];
  sqlitem_t dst = item(CCHARTYPE, 8, out);
  int16_t ind = 1;
  EXPECT_EQ(rt_sqvalhost(&v, &dst, &ind), 0);
  EXPECT_STREQ(out, "5      ");
  EXPECT_EQ(ind, 0);
  dec_rec d;
  sqlitem_t dec = item(CDECIMALTYPE, 0x0502, &d);
  EXPECT_EQ(rt_sqvalhost(&v, &dec, &ind), 0);
  int32_t back = 0;
  EXPECT_EQ(dectolong(&d, &back), 0);
  EXPECT_EQ(back, 5);
  dtime_rec dt{};
  sqlitem_t dtitem = item(CDTIMETYPE, 0x0804, &dt);
  // A failed move reports its code twice, as the return value and through gettoerrno, and it sets
  // the indicator to 1 where the successful moves left 0.
  EXPECT_EQ(rt_sqvalhost(&v, &dtitem, &ind), -1260) << "a SMALLINT is no DATETIME";
  EXPECT_EQ(gettoerrno(), -1260);
  EXPECT_EQ(ind, 1);
  sqlitem_t cob = item(205, 2, out);
  EXPECT_EQ(rt_sqhostval(&cob, &v), -486) << "COBOL items outside by-reference mode";
  // Resets the error number so that the codes provoked here don't reach later tests.
  settoerrno(0);
}

TEST(HostMoves, IndicatorIntoTypedVariable) {
  struct Case {
    int16_t v;
    int type, len;
    int rc;
    std::string text;
  };
  // The length includes the NUL. In 4 bytes "-1" gets one blank, while 2 bytes have room for a
  // single character, so 123 becomes "*" with an error. A string variable is not padded.
  const Case cases[] = {
      {-1, CCHARTYPE, 4, 0, "-1 "},
      {123, CCHARTYPE, 2, -456, "*"},  // too wide: a field of '*' 
      {7, CSTRINGTYPE, 4, 0, "7"},
  };
  for (const Case& c : cases) {
    char buf[8] = "#######";
    EXPECT_EQ(rt_sqindhost(c.v, c.type, buf, c.len), c.rc) << c.v;
    EXPECT_EQ(std::string(buf), c.text);
  }
  int16_t sh = 0;
  EXPECT_EQ(rt_sqindhost(-1, CSHORTTYPE, reinterpret_cast<char*>(&sh), 2), 0);
  EXPECT_EQ(sh, -1);
  int32_t lg = 0;
  EXPECT_EQ(rt_sqindhost(300, CLONGTYPE, reinterpret_cast<char*>(&lg), 4), 0);
  EXPECT_EQ(lg, 300);
  char untouched[4] = "abc";
  // A length of 0 leaves no room even for a NUL, so the call succeeds without touching the buffer.
  EXPECT_EQ(rt_sqindhost(5, CCHARTYPE, untouched, 0), 0);
  EXPECT_STREQ(untouched, "abc");
  int16_t got = 0;
  char neg[] = "-1";
  // The opposite direction: text becomes an indicator number. With length 0 the text isn't read
  // and the result is 0, which means not null.
  EXPECT_EQ(sqindvalue(CCHARTYPE, neg, 3, &got), 0);
  EXPECT_EQ(got, -1);
  EXPECT_EQ(sqindvalue(CCHARTYPE, neg, 0, &got), 0);
  EXPECT_EQ(got, 0);
}

// Character types take the size they are given. The numeric types ignore it: with 0 passed in, a
// short still gives 2 and a double 8.
TEST(HostMoves, ElementSizes) {
  EXPECT_EQ(sqelemsize(CCHARTYPE, 10), 10);
  EXPECT_EQ(sqelemsize(SQLVCHAR, 30), 30);
  EXPECT_EQ(sqelemsize(CSHORTTYPE, 0), 2);
  EXPECT_EQ(sqelemsize(CDOUBLETYPE, 0), 8);
  EXPECT_EQ(sqelemsize(CFIXCHARTYPE, 7), 7);
}

}  // namespace
