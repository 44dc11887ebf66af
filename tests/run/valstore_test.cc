// The stored form of values: byte layouts worked out by hand, NOT NULL and
// type checks, random values of every type through their stored form and
// back, stored forms with bad lengths read from areas of exactly their
// size, and the display widths of types.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "qvrloc/runtime.h"
#include "qvrrun/dates.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "tests/support/environ.h"
#include "values/locenv/monconv.h"
#include "values/locenv/xnvenv.h"
#include "values/stored/valstore.h"
#include "values/time/dtime.h"

// Value records built by small helpers go through rvaldata into a buffer of exactly the stored
// length, and the bytes are compared with expected hex or read back with rdataval. StoredForm
// supplies that step as store() and checks first that the thread's value state exists. TypeWidths
// and MultibyteStoredForm derive from it and change locale settings, so both put the settings back
// in TearDown for the tests that follow. Random tests use fixed seeds, which makes a failing
// iteration number reproducible.
extern char** environ;

namespace {

using Bytes = std::vector<unsigned char>;

// The type word of a column of type t that refuses nulls.
constexpr int notnull(int t) { return t | 0x100; }

// The prec values are the ones rdataval is expected to report for these types, 0x500 for SMALLINT
// and 0xA00 for INTEGER and DATE.
value_rec intval(int type, int32_t v) {
  value_rec r;
  memset(&r, 0, sizeof r);
  r.type = static_cast<int16_t>(type);
  r.prec = type == SQLSMINT ? 0x500 : 0xA00;
  r.v.ival = v;
  return r;
}

// The record borrows the pointer, so the text must outlive it. The length comes from strlen, so a
// text holding a NUL would be cut there.
value_rec textval(const char* s, int type = SQLCHAR) {
  value_rec r;
  memset(&r, 0, sizeof r);
  r.type = static_cast<int16_t>(type);
  r.v.s.text = const_cast<char*>(s);
  r.v.s.textlen = static_cast<int16_t>(strlen(s));
  return r;
}

// A null is marked by ind = -1 alone; the value itself stays zeroed.
value_rec nullval(int type) {
  value_rec r;
  memset(&r, 0, sizeof r);
  r.type = static_cast<int16_t>(type);
  r.ind = -1;
  return r;
}

// A DECIMAL or MONEY value from its base-100 digits.
value_rec decval(int type, int pos, int exp, std::vector<int> digits, int prec = 0x20FF) {
  // pos is 1 for a positive value and 0 for a negative one. exp counts the base-100 digits before
  // the decimal point: {12, 35} with exp 1 is 12.35, and {5} with exp 0 is 0.05. Zero has no
  // digits and exp -64.
  value_rec r;
  memset(&r, 0, sizeof r);
  r.type = static_cast<int16_t>(type);
  r.prec = static_cast<uint16_t>(prec);
  r.v.dec.pos = static_cast<int16_t>(pos);
  r.v.dec.exp = static_cast<int16_t>(exp);
  r.v.dec.ndgts = static_cast<int16_t>(digits.size());
  for (size_t i = 0; i < digits.size(); i++) r.v.dec.dgts[i] = static_cast<unsigned char>(digits[i]);
  return r;
}

value_rec fltval(double d) {
  value_rec r;
  memset(&r, 0, sizeof r);
  r.type = SQLFLOAT;
  r.prec = 0x10FF;
  r.v.dval = d;
  return r;
}

// Each byte takes two upper-case digits and a blank, which with the NUL fills t exactly. The last
// blank is dropped, so the result compares directly with the strings in the tables; no bytes give
// an empty string.
std::string hex(const Bytes& b) {
  std::string s;
  char t[4];
  for (unsigned char c : b) {
    snprintf(t, sizeof t, "%02X ", c);
    s += t;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

class StoredForm : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(valstateget(), nullptr); }
  // rvaldata into an area of exactly the stored length; rc into *rc.
  static Bytes store(const value_rec& v, int t, int L, int* rc) {
    // The 0xEE filling shows which bytes rvaldata left alone: the unused tail of a VARCHAR, or the
    // whole area when a value is refused before anything is written.
    Bytes out(static_cast<size_t>(rstoredlen(t, L)), 0xEE);
    *rc = rvaldata(&v, out.data(), t, L);
    return out;
  }
};

// t may carry the NOT NULL bit. L is the length for character types and precision times 256 plus
// scale for DECIMAL and MONEY, so 0x0502 is (5,2).
struct LayoutCase {
  const char* what;
  value_rec v;
  int t, L;
  int rc;
  const char* bytes;
};

// An error code does not mean the area is untouched. INTEGER 40000 into SMALLINT returns -1214 and
// still leaves its low 16 bits, 9C 40, and a number too long for a CHAR fills it with asterisks,
// while a refused DECIMAL or SMALLFLOAT leaves the filling.
TEST_F(StoredForm, LayoutsWorkedOutByHand) {
  // Integers are stored high byte first, but floats are expected in little-endian order. A
  // positive DECIMAL starts with 0xC0 plus its exponent, followed by the base-100 digits: 12.35 is
  // C1 0C 23. A negative one has the first byte inverted and the digits complemented, the last
  // nonzero digit from 100 and those before it from 99: -12.5 has digits 12 and 50, giving 3E, 87
  // (57) and 50 (32). 12.345 rounds to 12.35, which has too many whole digits for DECIMAL(3,2),
  // hence -1226.
  const LayoutCase cases[] = {
      {"INTEGER 1 into SMALLINT", intval(SQLINT, 1), SQLSMINT, 0, 0, "00 01"},
      {"SMALLINT -2 into SMALLINT", intval(SQLSMINT, -2), SQLSMINT, 0, 0, "FF FE"},
      {"INTEGER -2", intval(SQLINT, -2), SQLINT, 0, 0, "FF FF FF FE"},
      {"INTEGER 0x01020304 into SERIAL", intval(SQLINT, 0x01020304), SQLSERIAL, 0, 0, "01 02 03 04"},
      {"DATE 45000", intval(SQLDATE, 45000), SQLDATE, 0, 0, "00 00 AF C8"},
      {"null SMALLINT", nullval(SQLSMINT), SQLSMINT, 0, 0, "80 00"},
      {"null INTEGER", nullval(SQLINT), SQLINT, 0, 0, "80 00 00 00"},
      {"CHAR abc into CHAR(5)", textval("abc"), SQLCHAR, 5, 0, "61 62 63 20 20"},
      {"CHAR abc into CHAR(2)", textval("abc"), SQLCHAR, 2, 0, "61 62"},
      {"null CHAR(3)", nullval(SQLCHAR), SQLCHAR, 3, 0, "00 20 20"},
      {"empty CHAR into NOT NULL CHAR(3)", textval(""), notnull(SQLCHAR), 3, -1225, "20 20 20"},
      {"VARCHAR hello into VARCHAR(10)", textval("hello", SQLVCHAR), SQLVCHAR, 10, 0,
       "05 68 65 6C 6C 6F EE EE EE EE EE"},
      {"CHAR hello into VARCHAR(3)", textval("hello"), SQLVCHAR, 3, 0, "03 68 65 6C"},
      {"null VARCHAR(10)", nullval(SQLVCHAR), SQLVCHAR, 10, 0, "01 00 00 00 00 00 00 00 00 00 00"},
      {"INTEGER 42 into CHAR(4)", intval(SQLINT, 42), SQLCHAR, 4, 0, "34 32 20 20"},
      {"INTEGER 12345 into CHAR(4)", intval(SQLINT, 12345), SQLCHAR, 4, -1207, "2A 2A 2A 2A"},
      {"INTEGER -7 into VARCHAR(5)", intval(SQLINT, -7), SQLVCHAR, 5, 0, "02 2D 37 20 20 20"},
      {"DECIMAL 12.35 into DECIMAL(5,2)", decval(SQLDECIMAL, 1, 1, {12, 35}), SQLDECIMAL, 0x0502, 0,
       "C1 0C 23 00"},
      {"DECIMAL 12.345 rounds into DECIMAL(5,2)", decval(SQLDECIMAL, 1, 1, {12, 34, 50}), SQLDECIMAL, 0x0502, 0,
       "C1 0C 23 00"},
      {"DECIMAL 12.345 into DECIMAL(3,2)", decval(SQLDECIMAL, 1, 1, {12, 34, 50}), SQLDECIMAL, 0x0302, -1226,
       "EE EE EE"},
      {"DECIMAL -12.5 into DECIMAL(4,2)", decval(SQLDECIMAL, 0, 1, {12, 50}), SQLDECIMAL, 0x0402, 0, "3E 57 32"},
      {"DECIMAL -0.05 into DECIMAL(4,2)", decval(SQLDECIMAL, 0, 0, {5}), SQLDECIMAL, 0x0402, 0, "3F 5F 00"},
      {"zero into DECIMAL(4,2)", decval(SQLDECIMAL, 1, -64, {}), SQLDECIMAL, 0x0402, 0, "80 00 00"},
      {"null DECIMAL(4,2)", nullval(SQLDECIMAL), SQLDECIMAL, 0x0402, 0, "00 00 00"},
      {"MONEY 1 into MONEY(4,2)", decval(SQLMONEY, 1, 1, {1}), SQLMONEY, 0x0402, 0, "C1 01 00"},
      {"INTEGER 1 into DECIMAL(4,2)", intval(SQLINT, 1), SQLDECIMAL, 0x0402, 0, "C1 01 00"},
      {"FLOAT 1.5", fltval(1.5), SQLFLOAT, 0, 0, "00 00 00 00 00 00 F8 3F"},
      {"FLOAT 1.5 into SMALLFLOAT", fltval(1.5), SQLSMFLOAT, 0, 0, "00 00 C0 3F"},
      {"FLOAT 1e39 into SMALLFLOAT", fltval(1e39), SQLSMFLOAT, 0, -1222, "EE EE EE EE"},
      {"FLOAT 1e-46 into SMALLFLOAT", fltval(1e-46), SQLSMFLOAT, 0, -1222, "EE EE EE EE"},
      {"FLOAT -0 into SMALLFLOAT", fltval(-0.0), SQLSMFLOAT, 0, 0, "00 00 00 80"},
      {"null FLOAT", nullval(SQLFLOAT), SQLFLOAT, 0, 0, "FF FF FF FF FF FF FF FF"},
      {"null into NOT NULL INTEGER", nullval(SQLINT), notnull(SQLINT), 0, -1225, "EE EE EE EE"},
      {"INTEGER into BYTE", intval(SQLINT, 1), SQLBYTES, 0, -608, ""},
      {"SMALLINT -32768 as a value", intval(SQLSMINT, -32768), SQLSMINT, 0, -1214, "80 00"},
      {"SMALLINT -32768 into NOT NULL", intval(SQLSMINT, -32768), notnull(SQLSMINT), 0, -1214, "80 00"},
      {"INTEGER 0x80000000 as a value", intval(SQLINT, INT32_MIN), SQLINT, 0, -1215, "80 00 00 00"},
      {"INTEGER 40000 into SMALLINT", intval(SQLINT, 40000), SQLSMINT, 0, -1214, "9C 40"},
      {"INTEGER 3000000 into DATE", intval(SQLINT, 3000000), SQLDATE, 0, -1210, "80 00 00 00"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    int rc = 1;
    Bytes out = store(c.v, c.t, c.L, &rc);
    EXPECT_EQ(rc, c.rc);
    // For the refused BYTE conversion only the return code is checked, as the table gives no bytes
    // for it.
    if (c.t != SQLBYTES) {
      EXPECT_EQ(hex(out), c.bytes);
    }
  }
}

TEST_F(StoredForm, ByteAndTextValues) {
  value_rec b;
  memset(&b, 0, sizeof b);
  b.type = SQLBYTES;
  // Distinct byte values make the order visible: s0 must land in bytes 0 and 1 and l[0] in bytes 4
  // to 7, both high byte first.
  b.v.blob.s0 = 0x0102;
  b.v.blob.l[0] = 0x03040506;
  b.v.blob.l[6] = -1;
  b.v.blob.s[3] = 0;
  b.v.blob.t[3] = 77;
  int rc = 1;
  Bytes out = store(b, SQLBYTES, 0, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0x02);
  EXPECT_EQ(hex(Bytes(out.begin() + 4, out.begin() + 8)), "03 04 05 06");
  value_rec back;
  EXPECT_EQ(rdataval(out.data(), SQLBYTES, 0, &back), 0);
  EXPECT_EQ(back.ind, 0);
  // Comparing the whole descriptor also covers the fields not checked byte by byte above, such as
  // l[6] and t[3].
  EXPECT_EQ(memcmp(&back.v.blob, &b.v.blob, sizeof b.v.blob), 0);
  // A null becomes a null descriptor of the column's type; reading it gives null.
  out = store(nullval(SQLTEXT), notnull(SQLTEXT), 0, &rc);
  EXPECT_EQ(rc, -1225);
  out = store(nullval(SQLTEXT), SQLTEXT, 0, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(rdataval(out.data(), SQLTEXT, 0, &back), 0);
  EXPECT_EQ(back.ind, -1);
  EXPECT_EQ(back.type, SQLTEXT);
  // A BYTE value into another type.
  Bytes ib(4);
  // The area has the four bytes an INTEGER needs, so the refusal comes from the type and not from
  // the size.
  EXPECT_EQ(rvaldata(&b, ib.data(), SQLINT, 0), -608);
}

TEST_F(StoredForm, ReadingLayoutsWorkedOutByHand) {
  // One record serves all the reads, so a field that rdataval failed to set would keep the value
  // of the read before.
  value_rec v;
  const unsigned char smint[] = {0xFF, 0xFE};
  rdataval(smint, SQLSMINT, 0, &v);
  EXPECT_EQ(v.v.ival, -2);
  EXPECT_EQ(v.prec, 0x500);
  EXPECT_EQ(v.ind, 0);
  const unsigned char date[] = {0x00, 0x00, 0xAF, 0xC8};
  rdataval(date, notnull(SQLDATE), 0, &v);
  // The NOT NULL bit belongs to the column, not to the value, so it is gone from the type of the
  // record.
  EXPECT_EQ(v.type, SQLDATE);
  EXPECT_EQ(v.v.ival, 45000);
  EXPECT_EQ(v.prec, 0xA00);
  const unsigned char dec[] = {0xC1, 0x0C, 0x23, 0x00};
  rdataval(dec, SQLDECIMAL, 0x0502, &v);
  EXPECT_EQ(v.prec, 0x0502);
  EXPECT_EQ(v.v.dec.exp, 1);
  // The stored form is padded with a zero byte up to its fixed length; that byte is not counted as
  // a digit.
  EXPECT_EQ(v.v.dec.ndgts, 2);
  EXPECT_EQ(v.v.dec.dgts[1], 35);
  const unsigned char decnull[] = {0x00, 0x00, 0x23, 0x00};  // first two bytes zero: null
  rdataval(decnull, SQLDECIMAL, 0x0502, &v);
  EXPECT_EQ(v.ind, -1);
  const unsigned char flt[] = {0x00, 0x00, 0xC0, 0x3F};
  rdataval(flt, SQLSMFLOAT, 0, &v);
  EXPECT_EQ(v.v.fval, 1.5f);
  EXPECT_EQ(v.prec, 0x08FF);
  const unsigned char ff[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  rdataval(ff, SQLFLOAT, 0, &v);
  EXPECT_EQ(v.ind, -1);
  const unsigned char chr[] = {'a', 'b', ' '};
  rdataval(chr, SQLCHAR, 3, &v);
  // The text is not copied: the record points into the stored area and is valid only as long as
  // that area is.
  EXPECT_EQ(v.v.s.text, reinterpret_cast<const char*>(chr));
  EXPECT_EQ(v.v.s.textlen, 3);
  // The FLOAT read just before left ind at -1, so the 0 here shows that it is written for values
  // that are not null too.
  EXPECT_EQ(v.ind, 0);
  // A null VARCHAR is a count of 1 followed by a zero byte, which differs from an empty text with
  // count 0.
  const unsigned char vnull[] = {0x01, 0x00, 0x00};
  rdataval(vnull, SQLVCHAR, 2, &v);
  EXPECT_EQ(v.ind, -1);
}

// Stored forms whose length byte or length word does not fit their area:
// each is read from a heap area of exactly its size, so a read past it is
// caught by the address checker.
TEST_F(StoredForm, BadLengthsStayInTheirArea) {
  struct Case {
    int t, L;
    Bytes data;
    int textlen;  // -1: not a character value
    int ind;
  } cases[] = {
      {SQLVCHAR, 10, Bytes{200, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}, 10, 0},
      {SQLVCHAR, 0, Bytes{200}, 0, 0},
      {SQLNVCHAR, 0x0503, Bytes{255, 'x', 'y', 'z'}, 3, 0},
      {SQLVCHAR, 3, Bytes{1, 0, 0, 0}, 1, -1},
      {SQLCHAR, 0, Bytes{}, 0, -1},
      {SQLCHAR, -5, Bytes{}, 0, -1},
      {SQLDECIMAL, 0x0000, Bytes{0xC1}, -1, 0},   // one byte: an exponent, no digit
      {SQLDECIMAL, 0x0000, Bytes{0x00}, -1, -1},
      {SQLMONEY, 0xFFFF, Bytes(129, 0x5A), -1, 0},
      {SQLDTIME, 0x0E0A, Bytes(8, 0x45), -1, 0},
  };
  // A VARCHAR's count is cut to the column's maximum, the low byte of L: a count of 200 in a
  // VARCHAR(10) gives 10 characters, and 255 with L 0x0503 gives 3. A CHAR of zero or negative
  // length has no stored bytes and reads as null.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "t " << c.t << " L " << c.L);
    // Guards the table itself: the bytes given must be as many as the type and L call for, or the
    // area would have the wrong size.
    ASSERT_EQ(static_cast<int>(c.data.size()), rstoredlen(c.t, c.L));
    auto* area = new unsigned char[c.data.size() + (c.data.empty() ? 1 : 0)];
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!c.data.empty()) memcpy(area, c.data.data(), c.data.size());
    value_rec v;
    EXPECT_EQ(rdataval(area, c.t, c.L, &v), 0);
    EXPECT_EQ(v.ind, c.ind);
    if (c.textlen >= 0) {
      EXPECT_EQ(v.v.s.textlen, c.textlen);
    }
    // Its text, in a field and whole, stays in bounds too.
    char buf[200];
    datavalstr(area, c.t, c.L, buf, 50, 1);
    datavalstr(area, c.t, c.L, buf, 0, 0);
    delete[] area;
  }
}

TEST_F(StoredForm, RandomValuesOfEveryTypeRoundTrip) {
  // The generator's sequence is fixed by the C++ standard, so the seed and the iteration number in
  // the trace are enough to repeat a failure.
  std::mt19937_64 rng(20);
  auto r32 = [&] { return static_cast<int32_t>(rng()); };
  for (int i = 0; i < 3000; i++) {
    SCOPED_TRACE(i);
    int rc = 1;
    value_rec back;
    // Integers.
    int32_t s = static_cast<int16_t>(rng());
    // -32768 is the stored null of SMALLINT, as INT32_MIN is for the four-byte integers below, so
    // neither can make the round trip.
    if (s == -32768) s = 0;
    Bytes out = store(intval(SQLSMINT, s), SQLSMINT, 0, &rc);
    ASSERT_EQ(rc, 0);
    rdataval(out.data(), SQLSMINT, 0, &back);
    EXPECT_EQ(back.v.ival, s);
    int32_t l = r32();
    if (l == INT32_MIN) l = 0;
    for (int t : {SQLINT, SQLSERIAL}) {
      out = store(intval(SQLINT, l), t, 0, &rc);
      ASSERT_EQ(rc, 0);
      rdataval(out.data(), t, 0, &back);
      EXPECT_EQ(back.v.ival, l);
      EXPECT_EQ(back.type, t);
    }
    // Gives day numbers from -693594 to 2958464, which are 3652059 values, as many as there are
    // days in the years 1 to 9999.
    int32_t d = static_cast<int32_t>(rng() % (2958464 + 693594 + 1)) - 693594;
    out = store(intval(SQLDATE, d), SQLDATE, 0, &rc);
    ASSERT_EQ(rc, 0);
    rdataval(out.data(), SQLDATE, 0, &back);
    EXPECT_EQ(back.v.ival, d);
    // Floats: any bit pattern but the null one and NaNs.
    uint64_t bits = rng();
    double x;
    memcpy(&x, &bits, 8);
    // The null FLOAT, all bits set, is itself a NaN, so replacing every NaN leaves it out as well.
    if (x != x) x = 1.25;
    out = store(fltval(x), SQLFLOAT, 0, &rc);
    ASSERT_EQ(rc, 0);
    rdataval(out.data(), SQLFLOAT, 0, &back);
    // Compared as bytes because == would take -0.0 and 0.0 for the same value.
    EXPECT_EQ(memcmp(&back.v.dval, &x, 8), 0);
    // A whole number of at most 1000000 divided by 64 fits a float's 24-bit significand, so the
    // value is exact and can be compared with ==.
    float fx = static_cast<float>(static_cast<int32_t>(rng() % 2000001) - 1000000) / 64.0f;
    value_rec fv;
    memset(&fv, 0, sizeof fv);
    fv.type = SQLSMFLOAT;
    fv.v.fval = fx;
    out = store(fv, SQLSMFLOAT, 0, &rc);
    ASSERT_EQ(rc, 0);
    rdataval(out.data(), SQLSMFLOAT, 0, &back);
    EXPECT_EQ(back.v.fval, fx);
    // DECIMAL and MONEY in normal form, floating scale, every digit kept.
    int n = 1 + static_cast<int>(rng() % 16);
    std::vector<int> dg(static_cast<size_t>(n));
    for (int& g : dg) g = static_cast<int>(rng() % 100);
    // First and last digits are brought into 1 to 99 (0 becomes 1, 98 becomes 99, 99 becomes 1). A
    // zero at either end would not be normal form, and the digit count checked below could then
    // differ.
    dg[0] = 1 + dg[0] % 99;
    dg.back() = 1 + dg.back() % 99;
    int exp = static_cast<int>(rng() % 127) - 64;
    int pos = static_cast<int>(rng() % 2);
    for (int t : {SQLDECIMAL, SQLMONEY}) {
      value_rec dv = decval(t, pos, exp, dg);
      // Precision 0x20 is 32 decimal digits, or 16 base-100 digits, the most that n can be, so
      // nothing is rounded away.
      out = store(dv, t, 0x20FF, &rc);
      ASSERT_EQ(rc, 0);
      rdataval(out.data(), t, 0x20FF, &back);
      if (pos == 0 && exp == 63 && dg[0] == 99) {
        EXPECT_EQ(back.ind, -1);  // the one form that reads back as null
        continue;
      }
      ASSERT_EQ(back.ind, 0);
      EXPECT_EQ(deccmp(&back.v.dec, &dv.v.dec), 0) << hex(out);
      // deccmp compares the values; the count shows in addition that no digit was added or
      // dropped.
      EXPECT_EQ(back.v.dec.ndgts, n);
    }
    // DATETIME YEAR TO SECOND and INTERVAL DAY(5) TO FRACTION(3) with fields in range.
    {
      // Year to second takes 14 decimal digits, which are the seven base-100 digits of f. The year
      // fills two of them: 1987 becomes 19 and 87.
      int qual = TU_DTENCODE(14, TU_YEAR, TU_SECOND);
      unsigned char f[7];
      int year = 1 + static_cast<int>(rng() % 9999);
      f[0] = static_cast<unsigned char>(year / 100);
      f[1] = static_cast<unsigned char>(year % 100);
      f[2] = static_cast<unsigned char>(1 + rng() % 12);
      // Days stop at 28 so that the date exists in every month.
      f[3] = static_cast<unsigned char>(1 + rng() % 28);
      f[4] = static_cast<unsigned char>(rng() % 24);
      f[5] = static_cast<unsigned char>(rng() % 60);
      f[6] = static_cast<unsigned char>(rng() % 60);
      value_rec tv;
      memset(&tv, 0, sizeof tv);
      tv.type = SQLDTIME;
      tv.prec = static_cast<uint16_t>(qual);
      dtpack(&tv.v.dec, qual, f, 1);
      out = store(tv, SQLDTIME, qual, &rc);
      ASSERT_EQ(rc, 0);
      rdataval(out.data(), SQLDTIME, qual, &back);
      EXPECT_EQ(back.prec, qual);
      EXPECT_EQ(deccmp(&back.v.dec, &tv.v.dec), 0);
      // Five digits of days, six for hours to seconds and three of fraction.
      int iq = TU_DTENCODE(5 + 6 + 3, TU_DAY, TU_F3);
      unsigned char g[16] = {0};
      value_rec iv;
      memset(&iv, 0, sizeof iv);
      iv.type = SQLINTERVAL;
      iv.prec = static_cast<uint16_t>(iq);
      // Five day digits are an odd number, so the first base-100 digit holds just one of them: day
      // 12345 is 1, 23, 45.
      g[0] = static_cast<unsigned char>(rng() % 10);
      g[1] = static_cast<unsigned char>(rng() % 100);
      g[2] = static_cast<unsigned char>(rng() % 100);
      g[3] = f[4];
      g[4] = f[5];
      g[5] = f[6];
      g[6] = static_cast<unsigned char>(rng() % 100);
      // The three fraction digits fill one pair and the upper half of the next, so the second is a
      // multiple of ten: .123 is 12, 30.
      g[7] = static_cast<unsigned char>((rng() % 10) * 10);
      dtpack(&iv.v.dec, iq, g, static_cast<int>(rng() % 2));
      out = store(iv, SQLINTERVAL, iq, &rc);
      ASSERT_EQ(rc, 0);
      rdataval(out.data(), SQLINTERVAL, iq, &back);
      EXPECT_EQ(deccmp(&back.v.dec, &iv.v.dec), 0) << hex(out);
    }
    // Characters: random bytes without NUL, CHAR padded and VARCHAR counted.
    std::string txt(1 + rng() % 40, 'x');
    // NUL is left out because textval measures the text with strlen.
    for (char& ch : txt) ch = static_cast<char>(1 + rng() % 255);
    if (txt[0] == 1) txt[0] = 'a';
    // The text has at most 40 bytes, so the CHAR(50) is always padded, while the longest text just
    // fills the VARCHAR(40) below.
    out = store(textval(txt.c_str()), SQLCHAR, 50, &rc);
    ASSERT_EQ(rc, 0);
    rdataval(out.data(), SQLCHAR, 50, &back);
    EXPECT_EQ(std::string(back.v.s.text, static_cast<size_t>(back.v.s.textlen)),
              txt + std::string(50 - txt.size(), ' '));
    out = store(textval(txt.c_str(), SQLVCHAR), SQLVCHAR, 40, &rc);
    ASSERT_EQ(rc, 0);
    rdataval(out.data(), SQLVCHAR, 40, &back);
    EXPECT_EQ(std::string(back.v.s.text, static_cast<size_t>(back.v.s.textlen)), txt);
  }
}

// Random decimals of both signs are sorted by their stored bytes alone, and then each neighbouring
// pair must be in numeric order. This rests on the inverted first byte and complemented digits of
// negative values, which place them below the positive ones and the larger amounts first.
TEST_F(StoredForm, DecimalFormsSortInNumericOrder) {
  std::mt19937_64 rng(7);
  std::vector<std::pair<Bytes, value_rec>> forms;
  for (int i = 0; i < 2000; i++) {
    int n = 1 + static_cast<int>(rng() % 8);
    std::vector<int> dg(static_cast<size_t>(n));
    for (int& g : dg) g = static_cast<int>(rng() % 100);
    dg[0] = 1 + dg[0] % 99;
    dg.back() = 1 + dg.back() % 99;
    value_rec v = decval(SQLDECIMAL, static_cast<int>(rng() % 2), static_cast<int>(rng() % 20) - 10, dg);
    int rc = 1;
    // All forms use the same L and so have the same length. Its 16 decimal digits hold the at most
    // 8 base-100 digits in full, so the unrounded record kept beside the bytes is a fair measure.
    Bytes b = store(v, SQLDECIMAL, 0x10FF, &rc);
    ASSERT_EQ(rc, 0);
    forms.emplace_back(b, v);
  }
  // Vectors of unsigned char compare byte by byte as unsigned values, the order memcmp would give.
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Equal neighbours are allowed, since the same value may be drawn twice.
  for (size_t i = 1; i < forms.size(); i++)
    EXPECT_LE(deccmp(&forms[i - 1].second.v.dec, &forms[i].second.v.dec), 0) << i;
}

// Display widths, in a locale environment of its own.
class TypeWidths : public StoredForm {
 protected:
  // The settings go back first and what was derived from them is forgotten after that, so that the
  // next test works the widths out again from the restored environment.
  void TearDown() override {
    rt_qvr_putenv("DBMONEY=");
    qvr::envpushes_forget();
    monforget();
    datewidth_forget();
  }
};

TEST_F(TypeWidths, ByType) {
  ASSERT_EQ(envpush("DBMONEY", "US$,"), 0);
  // Forgotten only after the push, so that the money format is taken from the new DBMONEY.
  monforget();
  datewidth_forget();
  // DECIMAL(16,2) takes its 16 digits, a sign and a point, 18 in all; DECIMAL(5,5) needs one more,
  // for the zero before the point, giving 8. MONEY(8,2) adds the three characters of US$ to sign,
  // digits and point. A DATETIME counts its separators: 17 digits from year to FRACTION(3) and six
  // separators make 23. An unknown type, 20 here, has width 0.
  struct Case {
    int t, L, width;
  } cases[] = {
      {SQLCHAR, 20, 20},
      {SQLNCHAR, 7, 7},
      {SQLTEXT, 56, 56},
      {SQLVCHAR, 0x0314, 20},
      {SQLSMINT, 0, 6},
      {SQLINT, 0, 11},
      {SQLSERIAL, 0, 11},
      {SQLFLOAT, 0, 14},
      {SQLSMFLOAT, 0, 14},
      {SQLDECIMAL, 0x0505, 8},
      {SQLDECIMAL, 0x1002, 18},
      {SQLMONEY, 0x0802, 1 + 3 + 8 + 1},
      {SQLDTIME, TU_DTENCODE(17, TU_YEAR, TU_F3), 23},
      {SQLDTIME, TU_DTENCODE(14, TU_YEAR, TU_SECOND), 19},
      {SQLDTIME, TU_DTENCODE(4, TU_HOUR, TU_MINUTE), 5},
      {SQLINTERVAL, 0x094A, 13},
      {SQLINTERVAL, TU_DTENCODE(5, TU_FRAC, TU_F5), 5 + 1 + 1},
      {SQLNULL, 0, 0},
      {20, 10, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(rtypwidth(c.t, c.L), c.width) << c.t << " " << c.L;
  // A DATE is as wide as the current date format expands.
  ASSERT_NE(xnv_env.datefmt, nullptr);
  EXPECT_EQ(rtypwidth(SQLDATE, 0), xn_mbsfmtexpand(xnv_env.locale, 1,
                                                    reinterpret_cast<const unsigned char*>(xnv_env.datefmt)));
  // The comparison above would also hold for two equally wrong widths; ten is the room a date such
  // as 12/31/1999 needs.
  EXPECT_GE(rtypwidth(SQLDATE, 0), 10);
}

using qvr::testing_support::forget;

// The program locale for one test: CLIENT_LOCALE and DB_LOCALE set, the
// set-up made afresh; the default again afterwards.
class MultibyteStoredForm : public StoredForm {
 protected:
  void SetUp() override {
    StoredForm::SetUp();
    use("CLIENT_LOCALE=ja_JP.eucjp", "DB_LOCALE=ja_JP.eucjp");
  }
  // With both names null nothing is set again, so the locale is built from the defaults.
  void TearDown() override { use(nullptr, nullptr); }
  // Both names are cleared and forgotten before the reset, so nothing of an earlier test's locale
  // remains, and the new ones must be in place before xnv_envinit builds the locale from them. The
  // ASSERT macros return from the function on failure, which is why it returns void.
  static void use(const char* client, const char* db) {
    rt_qvr_putenv("CLIENT_LOCALE=");
    rt_qvr_putenv("DB_LOCALE=");
    forget("DB_LOCALE");
    forget("CLIENT_LOCALE");
    xnv_resetfortest();
    if (client != nullptr) {
      ASSERT_EQ(rt_qvr_putenv(client), 0);
    }
    if (db != nullptr) {
      ASSERT_EQ(rt_qvr_putenv(db), 0);
    }
    ASSERT_EQ(xnv_envinit(XNV_CLIENT), 0) << getlcerrno();
  }
};

TEST_F(MultibyteStoredForm, ACharacterCutAtTheEndBecomesBlanks) {
  // In a single-byte locale the cuts below would fall between characters and no blank would
  // appear, so the locale is checked first.
  ASSERT_EQ(xn_lochead_of(xnv_env.locale)->single_byte, 0);
  const char* text = "\xa4\xa2\xa4\xa4";  // two EUC-JP characters of two bytes
  int rc = 1;
  // Three bytes hold the first character and half of the second; the lone A4 is replaced by a
  // blank. With CHAR(1) not even the first character fits, which leaves just a blank.
  EXPECT_EQ(hex(store(textval(text), SQLCHAR, 3, &rc)), "A4 A2 20");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(hex(store(textval(text), SQLCHAR, 4, &rc)), "A4 A2 A4 A4");
  EXPECT_EQ(hex(store(textval(text), SQLCHAR, 1, &rc)), "20");
  EXPECT_EQ(hex(store(textval("a\xa4\xa2"), SQLCHAR, 2, &rc)), "61 20");
  // In a VARCHAR the blank counts as text: the count stays 3 rather than dropping to the 2 bytes
  // of the whole character.
  EXPECT_EQ(hex(store(textval(text, SQLVCHAR), SQLVCHAR, 3, &rc)), "03 A4 A2 20");
}

}  // namespace
