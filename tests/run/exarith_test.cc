// The arithmetic expression operators: the result-type rules and the result
// word rules row by row, the worked cases of +, -, *, / and negation over
// numbers, MONEY, DATE, DATETIME and INTERVAL, null operands, the error
// codes, and DATE operands at the edge of 32 bits that must wrap, not trap.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>

#include "qvrrun/dates.h"
#include "qvrrun/expr.h"
#include "qvrrun/hostvar.h"
#include "runtime/core/tls.h"
#include "tests/support/fixed_now.h"
#include "values/expr/exval.h"
#include "values/time/dtansi.h"
#include "values/time/dtcur.h"

namespace {

// Zeroes the whole record before setting type and prec, so ind starts at 0, which means not null,
// and no stale bytes remain in the value. The tests also call it with type 99, a marker that shows
// whether an operator wrote to its result record.
value_rec blank(int type, int prec) {
  value_rec v;
  memset(&v, 0, sizeof v);
  v.type = static_cast<int16_t>(type);
  v.prec = static_cast<uint16_t>(prec);
  return v;
}

// For numbers, prec holds the digit count in its high byte and the scale in its low byte. 0xA00 is
// thus ten digits with scale 0, and exresqual works out result precisions from it.
value_rec vint(int32_t x) {
  value_rec v = blank(SQLINT, 0xA00);
  v.v.ival = x;
  return v;
}

// The value goes into ival, the same 32-bit member an INTEGER uses; only type and prec tell the
// two apart.
value_rec vsmint(int x) {
  value_rec v = blank(SQLSMINT, 0x500);
  v.v.ival = x;
  return v;
}

// Keeps the caller's pointer and copies no text, so s must outlive the record; the callers pass
// string literals. prec is the text length in bytes, not a digits-and-scale pair.
value_rec vchar(const char* s) {
  value_rec v = blank(SQLCHAR, static_cast<int>(strlen(s)));
  v.v.s.text = const_cast<char*>(s);
  v.v.s.textlen = static_cast<int16_t>(strlen(s));
  return v;
}

// Also builds MONEY, which shares the dec member with DECIMAL. A low byte of 0xFF in prec means no
// fixed scale, so the default 0x10FF is sixteen floating digits. prec does not round the parsed
// value, so the caller must pass one that suits the text.
value_rec vdec(const char* s, int type = SQLDECIMAL, int prec = 0x10FF) {
  value_rec v = blank(type, prec);
  EXPECT_EQ(deccvasc(s, static_cast<int>(strlen(s)), &v.v.dec), 0) << s;
  return v;
}

// d is a day number where 0 is 1899-12-31, so 36525 is 2000-01-01. INT32_MIN is the null DATE's
// number, but the record still has ind 0.
value_rec vdate(int32_t d) {
  value_rec v = blank(SQLDATE, 0);
  v.v.ival = d;
  return v;
}

// A FLOAT lives in dval and a SMALLFLOAT in fval, so the type must match the member that was
// filled.
value_rec vflt(double x) {
  value_rec v = blank(SQLFLOAT, 0x1000);
  v.v.dval = x;
  return v;
}

value_rec vsmflt(float x) {
  value_rec v = blank(SQLSMFLOAT, 0x0800);
  v.v.fval = x;
  return v;
}

// q is used twice, to parse the text and as the record's prec. Its high byte is the total digit
// count, and the two low hex digits are the first and last field: 0 year, 2 month, 4 day, 6 hour,
// 8 minute, A second. 0x0E0A is fourteen digits, YEAR TO SECOND. The value is stored in the dec
// member.
value_rec vdt(int q, const char* s) {
  value_rec v = blank(SQLDTIME, q);
  EXPECT_EQ(rstrdtime(s, &v.v.dec, q), 0) << s;
  return v;
}

// Uses the same qualifier layout as vdt, but the first field's width is free: 0x0388 is MINUTE TO
// MINUTE with three digits, which lets "100" fit.
value_rec viv(int q, const char* s) {
  value_rec v = blank(SQLINTERVAL, q);
  EXPECT_EQ(rstrinv(s, &v.v.dec, q), 0) << s;
  return v;
}

// Works on a copy and changes only ind. The old value, type and prec stay, so a test can tell that
// an operator goes by ind and not by the value.
value_rec vnull(value_rec v) {
  v.ind = -1;
  return v;
}

// The value of a DECIMAL or MONEY result as text.
std::string dectext(const value_rec& r) {
  char b[64];
  if (dectoasc(&r.v.dec, b, 40, -1) != 0) return "?";
  std::string s(b, 40);
  size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? "" : s.substr(0, e + 1);
}

// Formats with the qualifier the operator left in r.prec, so a wrong result qualifier also shows
// up as wrong text.
std::string dttext(const value_rec& r) {
  char b[qvr::DT_TEXTMAX];
  return rdtimestr(&r.v.dec, r.prec, b) == 0 ? b : "?";
}

// Strips the blanks that pad a wide first field. A difference with qualifier 0x0E4A has eight day
// digits, yet the cases can expect plain "1 12:00:00".
std::string ivtext(const value_rec& r) {
  char b[qvr::DT_TEXTMAX];
  if (rinvstr(&r.v.dec, r.prec, b) != 0) return "?";
  std::string s = b;
  size_t f = s.find_first_not_of(' ');
  return f == std::string::npos ? "" : s.substr(f);
}

// Codes 46 to 49 are +, -, * and /, and 34 is a comparison. The groups run in order of precedence:
// MONEY with FLOAT under 34 is FLOAT by group 1, and MONEY with DATE is MONEY by group 2 before
// the DATE group applies. A type word carrying the SQLNONULL flag must give the same result as the
// plain type.
TEST(ExResType, EveryRuleRowByRow) {
  struct Case {
    int ta, tb, code, want;
  } cases[] = {
      // 1: comparisons of characters and floating types
      {SQLCHAR, SQLCHAR, 34, SQLCHAR},         {SQLVCHAR, SQLCHAR, 34, SQLCHAR},
      {SQLNCHAR, SQLNCHAR, 34, SQLNCHAR},      {SQLCHAR, SQLNCHAR, 34, SQLNCHAR},
      {SQLNVCHAR, SQLVCHAR, 34, SQLNCHAR},     {SQLFLOAT, SQLINT, 34, SQLFLOAT},
      {SQLSMFLOAT, SQLINT, 34, SQLSMFLOAT},    {SQLSMFLOAT, SQLFLOAT, 34, SQLSMFLOAT},
      {SQLCHAR, SQLFLOAT, 34, SQLFLOAT},       {SQLMONEY, SQLFLOAT, 34, SQLFLOAT},
      // ... only under the comparison code
      {SQLCHAR, SQLCHAR, 46, SQLDECIMAL},      {SQLFLOAT, SQLINT, 46, SQLDECIMAL},
      {SQLCHAR, SQLCHAR, 37, SQLDECIMAL},
      // 2: MONEY
      {SQLMONEY, SQLMONEY, 49, SQLDECIMAL},    {SQLMONEY, SQLMONEY, 48, SQLMONEY},
      {SQLMONEY, SQLINT, 49, SQLMONEY},        {SQLINT, SQLMONEY, 46, SQLMONEY},
      {SQLMONEY, SQLDATE, 46, SQLMONEY},       {SQLMONEY, SQLDECIMAL, 34, SQLMONEY},
      // 3: DATETIME
      {SQLDTIME, SQLDTIME, 47, SQLINTERVAL},   {SQLDTIME, SQLDATE, 47, SQLINTERVAL},
      {SQLDATE, SQLDTIME, 47, SQLINTERVAL},    {SQLDTIME, SQLINTERVAL, 47, SQLDTIME},
      {SQLDTIME, SQLINTERVAL, 46, SQLDTIME},   {SQLDTIME, SQLDTIME, 46, SQLDTIME},
      {SQLDTIME, SQLCHAR, 47, SQLDTIME},       {SQLDTIME, SQLDTIME, 34, SQLDTIME},
      // 4: INTERVAL
      {SQLINTERVAL, SQLDATE, 46, SQLDTIME},    {SQLINTERVAL, SQLINTERVAL, 47, SQLINTERVAL},
      {SQLINTERVAL, SQLINT, 48, SQLINTERVAL},  {SQLINT, SQLINTERVAL, 48, SQLINTERVAL},
      // 5: DATE
      {SQLDATE, SQLINT, 46, SQLDATE},          {SQLDATE, SQLDATE, 47, SQLDATE},
      {SQLCHAR, SQLDATE, 34, SQLDATE},         {SQLDATE, SQLFLOAT, 46, SQLDATE},
      // 6: arithmetic on numbers
      {SQLINT, SQLINT, 46, SQLDECIMAL},        {SQLSMINT, SQLSMINT, 49, SQLDECIMAL},
      {SQLSMFLOAT, SQLSMFLOAT, 48, SQLDECIMAL},
      // 7: characters and DECIMAL
      {SQLCHAR, SQLINT, 34, SQLDECIMAL},       {SQLDECIMAL, SQLSMINT, 34, SQLDECIMAL},
      {SQLNCHAR, SQLINT, 34, SQLDECIMAL},      {SQLCHAR, SQLCHAR, 20, SQLDECIMAL},
      // 8: the rest
      {SQLINT, SQLSMINT, 34, SQLINT},          {SQLSMINT, SQLSMINT, 34, SQLSMINT},
      {SQLSERIAL, SQLSMINT, 34, SQLINT},       {SQLSMFLOAT, SQLSMFLOAT, 20, SQLFLOAT},
      {SQLBYTES, SQLTEXT, 34, SQLSMINT},       {static_cast<int>(SQLINT) | SQLNONULL, SQLSMINT, 34, SQLINT},
      {0x12, SQLSMINT, 34, SQLSMINT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exrestype(c.ta, c.tb, c.code), c.want) << c.ta << " " << c.tb << " code " << c.code;
}

// A sum keeps the larger integer part and the larger scale and adds one digit: 0x0A02 with 0x0804
// is 8 + 4 + 1 = 13 digits, 0x0D04. A product adds digits and scales with a floor of 16 digits, so
// 0x0502 squared is 0x1004. Past 32 digits the count is capped, and a nonzero scale turns
// floating, as in 0x1405 squared giving 0x20FF. Multiplying an INTERVAL widens its first field to
// nine digits: 0x0446 has two day digits and becomes 0x0B46, nine plus two.
TEST(ExResQual, EveryRuleRowByRow) {
  struct Case {
    int qa, qb, code, ta, tb, want;
  } cases[] = {
      // 1: a DATE beside DATETIME or INTERVAL is YEAR TO DAY
      {0, 0x0E0A, 47, SQLDATE, SQLDTIME, 0x0844},
      {0x0E0A, 0xA00, 46, SQLDTIME, SQLDATE, 0x0E0A},
      {0, 0x0244, 46, SQLDATE, SQLINTERVAL, 0x0804},
      {0x0244, 0, 46, SQLINTERVAL, SQLDATE, 0x0804},
      // 2: a DATETIME first
      {0x0E0A, 0x0244, 46, SQLDTIME, SQLINTERVAL, 0x0E0A},
      {0x0E0A, 0x0E0A, 47, SQLDTIME, SQLDTIME, 0x0E4A},
      {0x110D, 0x0804, 47, SQLDTIME, SQLDTIME, 0x114D},
      {0x0424, 0x0424, 47, SQLDTIME, SQLDTIME, 0x0444},
      {0x0602, 0x0602, 47, SQLDTIME, SQLDTIME, 0x0602},
      {0x066A, 0x066A, 47, SQLDTIME, SQLDTIME, 0x066A},
      {0x0804, 0x066A, 34, SQLDTIME, SQLDTIME, 0x0E0A},
      {0x0468, 0x110D, 37, SQLDTIME, SQLDTIME, 0x110D},
      {0x0468, 0x066A, 39, SQLDTIME, SQLDTIME, 0x066A},
      {0x0E0A, 0x0804, 48, SQLDTIME, SQLDTIME, 0x0E0A},
      // 3: a DATETIME second
      {0xA00, 0x0E0A, 46, SQLINT, SQLDTIME, 0x0E0A},
      {0x0244, 0x0E0A, 46, SQLINTERVAL, SQLDTIME, 0x0E0A},
      // 4: an INTERVAL first
      {0x094A, 0x0768, 34, SQLINTERVAL, SQLINTERVAL, 0x094A},
      {0x0446, 0x0544, 36, SQLINTERVAL, SQLINTERVAL, 0x0746},
      {0x0468, 0x0444, 38, SQLINTERVAL, SQLINTERVAL, 0x0848},
      {0x094A, 0xA00, 48, SQLINTERVAL, SQLINT, 0x0F4A},
      {0x0446, 0xA00, 48, SQLINTERVAL, SQLINT, 0x0B46},
      {0x03CD, 0xA00, 48, SQLINTERVAL, SQLINT, 0x0CAD},
      {0x094A, 0x094A, 46, SQLINTERVAL, SQLINTERVAL, 0x094A},
      {0x094A, 0xA00, 49, SQLINTERVAL, SQLINT, 0x094A},
      // 5: an INTERVAL second
      {0xA00, 0x094A, 48, SQLINT, SQLINTERVAL, 0x094A},
      // 6: numbers
      {0xA00, 0xA00, 46, SQLINT, SQLINT, 0x0B00},
      {0xA00, 0x0502, 48, SQLINT, SQLDECIMAL, 0x1002},
      {0x500, 0x500, 49, SQLSMINT, SQLSMINT, 0x10FF},
      {0xA00, 3, 46, SQLINT, SQLCHAR, 0x11FF},
      {0x0A02, 0x0804, 46, SQLDECIMAL, SQLDECIMAL, 0x0D04},
      {0x1E0A, 0x1E0A, 47, SQLDECIMAL, SQLDECIMAL, 0x1F0A},
      {0x200A, 0x200A, 46, SQLDECIMAL, SQLDECIMAL, 0x20FF},
      {0x2000, 0x2000, 46, SQLDECIMAL, SQLDECIMAL, 0x2000},
      {0x1405, 0x1405, 48, SQLDECIMAL, SQLDECIMAL, 0x20FF},
      {0x0502, 0x0502, 48, SQLDECIMAL, SQLDECIMAL, 0x1004},
      {0x1400, 0x1400, 49, SQLDECIMAL, SQLDECIMAL, 0x20FF},
      {0x0000, 0xA00, 48, SQLFLOAT, SQLINT, 0x1AFF},
      {0x0000, 0x0000, 46, SQLSMFLOAT, SQLSMFLOAT, 0x09FF},
      {0x10FF, 0xA00, 46, SQLDECIMAL, SQLINT, 0x11FF},
      {0x0AFF, 0x0502, 48, SQLDECIMAL, SQLDECIMAL, 0x10FF},
      {0x0802, 0xA00, 34, SQLDECIMAL, SQLINT, 0x0802},
      {0xA00, 0x0802, 34, SQLINT, SQLDECIMAL, 0x0A00},
      {0x0205, 0xA00, 46, SQLDECIMAL, SQLINT, 0x1005},  // scale past the digits
  };
  for (const Case& c : cases)
    EXPECT_EQ(exresqual(c.qa, c.qb, c.code, c.ta, c.tb), c.want)
        << std::hex << c.qa << " " << c.qb << " code " << std::dec << c.code;
}

// Base of the tests that run the operators themselves. The two rule tables above are plain TESTs
// because they pass only type, qualifier and code numbers.
class ExArith : public qvr::testing_support::FixedNow {
 protected:
  ExArith() : FixedNow("2023-06-15 10:20:30.00000") {}
};

using Op = int (*)(const value_rec*, const value_rec*, value_rec*);

// A null want marks a text that will not convert. "$2.50" converts beside MONEY but fails with
// -1213 beside DECIMAL. The two limit rows leave the decimal range: 9e125 + 9e125 is 1.8e126, too
// large (-1200), and 1e-100 squared is 1e-200, too small (-1201). For 3 * 1.255 the digits 10 + 5
// are raised to 16 and the scale 3 is kept, giving 0x1003.
TEST_F(ExArith, NumbersAndMoney) {
  struct Case {
    Op op;
    value_rec a, b;
    int rc, type, prec;
    const char* want;
  } cases[] = {
      {exadd, vint(2), vchar("3.5"), 0, SQLDECIMAL, 0x11FF, "5.5"},
      {exadd, vchar("abc"), vint(2), -1213, 0, 0, nullptr},
      {exadd, vint(2), vchar("abc"), -1213, 0, 0, nullptr},
      {exadd, vint(2), vint(3), 0, SQLDECIMAL, 0x0B00, "5.0"},
      {exsub, vsmint(2), vdec("0.25", SQLDECIMAL, 0x0302), 0, SQLDECIMAL, 0x0802, "1.75"},
      {exmul, vint(3), vdec("1.255", SQLDECIMAL, 0x0503), 0, SQLDECIMAL, 0x1003, "3.765"},
      {exmul, vdec("1.25", SQLDECIMAL, 0x0302), vdec("1.25", SQLDECIMAL, 0x0302), 0, SQLDECIMAL, 0x1004, "1.5625"},
      {exmul, vdec("1.5", SQLDECIMAL, 0x0201), vdec("1.5", SQLDECIMAL, 0x0201), 0, SQLDECIMAL, 0x1002, "2.25"},
      {exdiv, vint(7), vint(2), 0, SQLDECIMAL, 0x14FF, "3.5"},
      {exdiv, vint(7), vint(0), -1202, SQLDECIMAL, 0x14FF, "0.0"},
      {exdiv, vsmint(1), vsmint(3), 0, SQLDECIMAL, 0x10FF, "0.3333333333333333"},
      {exadd, vflt(1.5), vint(1), 0, SQLDECIMAL, 0x11FF, "2.5"},
      {exmul, vdec("2.50", SQLMONEY, 0x1002), vint(3), 0, SQLMONEY, 0x1A02, "7.5"},
      {exdiv, vdec("7.50", SQLMONEY, 0x1002), vdec("2.50", SQLMONEY, 0x1002), 0, SQLDECIMAL, 0x20FF, "3.0"},
      {exadd, vdec("1.25", SQLMONEY, 0x1002), vchar("$2.50"), 0, SQLMONEY, 0x11FF, "3.75"},
      {exadd, vdec("1.25"), vchar("$2.50"), -1213, 0, 0, nullptr},
      {exadd, vdec("9e125"), vdec("9e125"), -1200, SQLDECIMAL, 0x11FF, ""},
      {exmul, vdec("1e-100"), vdec("1e-100"), -1201, SQLDECIMAL, 0x20FF, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want != nullptr ? c.want : "error");
    // Neither 99 nor 0x7777 is an expected result, so a field the operator failed to set cannot
    // pass by chance.
    value_rec r = blank(99, 0x7777);
    EXPECT_EQ(c.op(&c.a, &c.b, &r), c.rc);
    if (c.want == nullptr) {
      EXPECT_EQ(r.type, 99);  // a failed conversion leaves r alone
      continue;
    }
    EXPECT_EQ(r.ind, 0);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.prec, c.prec);
    // Overflow and underflow set type and prec, but their value is not checked. Division by zero
    // is, because it must leave a zero that prints as "0.0".
    if (c.rc == 0 || c.rc == -1202) {
      EXPECT_EQ(dectext(r), c.want);
    }
  }
}

// A row with type 0 expects a failure that leaves r untouched. DATE minus DATE is a count of days
// in an INTEGER, while DATE plus or minus a number stays a DATE. Day 2958464 is 9999-12-31, so in
// the last row the operand 5000000 is itself out of range and gives -1210 before any sum is
// stored.
TEST_F(ExArith, Dates) {
  struct Case {
    Op op;
    value_rec a, b;
    int rc, type;
    int32_t want;
  } cases[] = {
      {exadd, vdate(45000), vint(1), 0, SQLDATE, 45001},
      {exadd, vint(-1), vdate(45000), 0, SQLDATE, 44999},
      {exsub, vdate(45000), vdate(44000), 0, SQLINT, 1000},
      {exsub, vdate(45000), vint(5), 0, SQLDATE, 44995},
      {exmul, vdate(7), vint(6), 0, SQLDATE, 42},
      {exdiv, vdate(7), vint(2), 0, SQLINT, 3},
      {exdiv, vdate(-7), vint(2), 0, SQLINT, -3},  // toward zero
      {exdiv, vdate(7), vint(0), -1202, SQLINT, 0},
      {exadd, vdate(2958464), vint(5000000), -1210, 0, 0},  // a number that is no day
  };
  for (const Case& c : cases) {
    value_rec r = blank(99, 0);
    EXPECT_EQ(c.op(&c.a, &c.b, &r), c.rc) << c.want;
    if (c.type == 0) {
      EXPECT_EQ(r.type, 99);
      continue;
    }
    EXPECT_EQ(r.type, c.type) << c.want;
    EXPECT_EQ(r.v.ival, c.want);
  }
}

TEST_F(ExArith, DateProductsAndQuotientsWrapInsteadOfTrapping) {
  // A blank text is the null DATE's number without being a null operand.
  value_rec nulldate = vchar("   ");
  value_rec big = vdate(2958464), minus1 = vdate(-1), one = vdate(1), r;
  // The blank text converts to INT32_MIN. Dividing that by -1 gives 2147483648, which does not fit
  // in 32 bits; a plain signed division is undefined in C++ and traps on some processors. The
  // wrapped result is INT32_MIN again.
  EXPECT_EQ(exdiv(&nulldate, &minus1, &r), 0);
  EXPECT_EQ(r.v.ival, INT32_MIN);
  // 2958464 is even, so its product with -2^31 is a multiple of 2^32 and the low 32 bits are 0.
  EXPECT_EQ(exmul(&nulldate, &big, &r), 0);
  EXPECT_EQ(r.v.ival, 0);
  EXPECT_EQ(exmul(&big, &big, &r), 0);
  // The expected value is built in unsigned 64-bit arithmetic, so the test has no signed overflow
  // of its own. The product 8752509239296 leaves 3660857344 in the low 32 bits, which reads as
  // -634109952.
  EXPECT_EQ(r.v.ival, static_cast<int32_t>(static_cast<uint32_t>(2958464ull * 2958464ull)));
  // 1 + 2^31 is 2147483649 and wraps to -2147483647. The next call goes one below INT32_MIN and
  // comes round to INT32_MAX.
  EXPECT_EQ(exsub(&one, &nulldate, &r), 0);
  EXPECT_EQ(r.v.ival, INT32_MIN + 1);
  EXPECT_EQ(exadd(&nulldate, &minus1, &r), 0);
  EXPECT_EQ(r.v.ival, INT32_MAX);
  value_rec most = vint(INT32_MIN);  // tolong's failure value
  // An INTEGER of INT32_MIN negates to itself with return code 0, unlike a DATE holding the same
  // number, which the Negation test expects to fail with -1215.
  EXPECT_EQ(exneg(&most, &r), 0);
  EXPECT_EQ(r.type, SQLINT);
  EXPECT_EQ(r.v.ival, INT32_MIN);
  value_rec wide = vsmint(0);  // a SMALLINT record holding what no SMALLINT holds
  wide.v.ival = INT32_MIN;
  // Negation reads all 32 bits of ival and makes no SMALLINT range check, so the wrap must hold
  // here too.
  EXPECT_EQ(exneg(&wide, &r), 0);
  EXPECT_EQ(r.type, SQLSMINT);
  EXPECT_EQ(r.v.ival, INT32_MIN);
}

// There are two kinds of failure. Rows with type 0 leave r untouched; rows with an error code and
// a type must set type and prec and store a null value. January 31 plus one month would be
// February 31, hence -1267. 99:00 + 1:00 needs three hour digits where 0x0468 has two, hence
// -1265. Operand order matters: INTERVAL * 2 works, 36 hours becoming "3 00", but 2 * INTERVAL is
// -1260.
TEST_F(ExArith, DatetimesAndIntervals) {
  struct Case {
    Op op;
    value_rec a, b;
    int rc, type, prec;
    const char* want;
  } cases[] = {
      {exadd, vdt(0x0E0A, "1999-12-31 23:59:59"), viv(0x02AA, "1"), 0, SQLDTIME, 0x0E0A, "2000-01-01 00:00:00"},
      {exadd, viv(0x02AA, "1"), vdt(0x0E0A, "1999-12-31 23:59:59"), 0, SQLDTIME, 0x0E0A, "2000-01-01 00:00:00"},
      {exadd, vdate(36525), viv(0x0244, "1"), 0, SQLDTIME, 0x0804, "2000-01-02"},
      {exadd, vdt(0x0804, "1999-01-31"), viv(0x0222, "1"), -1267, SQLDTIME, 0x0804, ""},
      {exsub, vdt(0x0804, "2000-03-01"), viv(0x0244, "1"), 0, SQLDTIME, 0x0804, "2000-02-29"},
      {exsub, vdt(0x0804, "2000-03-01"), viv(0x0244, "-1"), 0, SQLDTIME, 0x0804, "2000-03-02"},
      {exsub, vdt(0x0E0A, "2000-03-01 00:00:00"), vdt(0x0E0A, "2000-02-28 12:00:00"), 0, SQLINTERVAL, 0x0E4A,
       "1 12:00:00"},
      {exsub, vdt(0x0E0A, "2000-02-28 12:00:00"), vdt(0x0E0A, "2000-03-01 00:00:00"), 0, SQLINTERVAL, 0x0E4A,
       "-1 12:00:00"},
      {exsub, vdate(36525), vdt(0x0804, "1999-12-01"), 0, SQLINTERVAL, 0x0844, "31"},
      {exsub, vdt(0x0804, "1999-12-31"), vdate(36525), 0, SQLINTERVAL, 0x0844, "-1"},
      {exadd, viv(0x0468, "1:30"), viv(0x0388, "90"), 0, SQLINTERVAL, 0x0468, "3:00"},
      {exsub, viv(0x0468, "1:30"), viv(0x0388, "100"), 0, SQLINTERVAL, 0x0468, "-0:10"},
      {exadd, viv(0x0468, "99:00"), viv(0x0468, "1:00"), -1265, 0, 0, ""},
      {exadd, viv(0x0468, "1:00"), viv(0x0602, "1-00"), -1266, 0, 0, ""},
      {exadd, viv(0x0468, "1:00"), vint(1), -1260, 0, 0, ""},
      {exmul, viv(0x0446, "1 12"), vint(2), 0, SQLINTERVAL, 0x0B46, "3 00"},
      {exmul, vint(2), viv(0x0446, "1 12"), -1260, 0, 0, ""},
      {exmul, viv(0x0446, "1 12"), vchar("x"), -1213, 0, 0, ""},
      {exdiv, viv(0x0446, "1 12"), vint(4), 0, SQLINTERVAL, 0x0446, "0 09"},
      {exdiv, viv(0x0446, "1 12"), vint(0), -1202, 0, 0, ""},
      {exdiv, viv(0x0446, "1 12"), viv(0x0446, "0 12"), -1260, 0, 0, ""},
      {exmul, vdt(0x0804, "2000-01-01"), vint(2), -1260, 0, 0, ""},
      {exdiv, vdt(0x0804, "2000-01-01"), vint(2), -1260, 0, 0, ""},
      {exmul, viv(0x0468, "99:00"), vint(100000000), -1265, SQLINTERVAL, 0x0B68, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    value_rec r = blank(99, 0);
    EXPECT_EQ(c.op(&c.a, &c.b, &r), c.rc);
    if (c.type == 0) {
      EXPECT_EQ(r.type, 99);
      continue;
    }
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.prec, c.prec);
    // The null sits in the decimal itself, so decisnull is the test here; ind is not checked for
    // these rows.
    if (c.rc != 0) {
      EXPECT_TRUE(qvr::decisnull(&r.v.dec));
      continue;
    }
    EXPECT_EQ(r.ind, 0);
    // DATETIME and INTERVAL values share the dec member, so only the type says which formatter can
    // read it.
    EXPECT_EQ(c.type == SQLDTIME ? dttext(r) : ivtext(r), c.want);
  }
}

// Runs the four operators over each pair, including ones that fail when both values are present,
// such as DATETIME * INTERVAL (-1260) or "abc" + 1 (-1213). All must return 0, so the null check
// has to come before conversion and before the operand types are refused.
TEST_F(ExArith, NullOperandsGiveNullResultsOfTheComputedType) {
  struct Case {
    value_rec a, b;
  } cases[] = {
      {vnull(vint(1)), vint(2)},
      {vdec("1.5"), vnull(vdec("2"))},
      {vnull(vdate(1)), vint(2)},
      {vdate(1), vnull(vdate(2))},
      {vnull(vdt(0x0804, "2000-01-01")), viv(0x0244, "1")},
      {vdt(0x0E0A, "2000-01-01 00:00:00"), vnull(vdt(0x0E0A, "2000-01-01 00:00:00"))},
      {viv(0x0468, "1:00"), vnull(viv(0x0468, "1:00"))},
      {vnull(vchar("abc")), vint(1)},
      {vdec("1", SQLMONEY, 0x1002), vnull(vint(3))},
  };
  Op ops[] = {exadd, exsub, exmul, exdiv};
  // Must stay in step with ops, because the same index k picks the function and the code passed to
  // the two rule functions.
  int codes[] = {46, 47, 48, 49};
  for (const Case& c : cases) {
    for (int k = 0; k < 4; ++k) {
      value_rec r = blank(99, 0);
      EXPECT_EQ(ops[k](&c.a, &c.b, &r), 0) << c.a.type << " " << c.b.type << " code " << codes[k];
      EXPECT_EQ(r.ind, -1);
      // The type comes straight from exrestype, so a null DATE minus DATE is a DATE here, although
      // the same operator gives an INTEGER when both values are present.
      EXPECT_EQ(r.type, exrestype(c.a.type, c.b.type, codes[k]));
      EXPECT_EQ(r.prec, exresqual(c.a.prec, c.b.prec, codes[k], c.a.type, c.b.type));
    }
  }
  value_rec r = blank(99, 0), nd = vnull(vdate(3));
  EXPECT_EQ(exneg(&nd, &r), 0);
  EXPECT_EQ(r.ind, -1);
  EXPECT_EQ(r.type, SQLINT);
  // A missing operand pointer is an error, -1260, and not the same as a null value, which returns
  // 0.
  EXPECT_EQ(exadd(nullptr, &nd, &r), -1260);
  EXPECT_EQ(exneg(nullptr, &r), -1260);
}

TEST_F(ExArith, Negation) {
  value_rec r = blank(99, 0);
  value_rec s = vsmflt(1.5f);
  EXPECT_EQ(exneg(&s, &r), 0);
  EXPECT_EQ(r.type, SQLFLOAT);
  EXPECT_EQ(r.v.dval, -1.5);
  // The type grows from SMALLFLOAT to FLOAT and the value moves from fval to dval, but prec keeps
  // the operand's 0x0800.
  EXPECT_EQ(r.prec, 0x0800);

  value_rec zero = vdec("0");
  EXPECT_EQ(exneg(&zero, &r), 0);
  EXPECT_EQ(r.type, SQLDECIMAL);
  EXPECT_EQ(r.v.dec.pos, 1);  // no negative zero

  value_rec d = vdec("-3.25", SQLMONEY, 0x1002);
  EXPECT_EQ(exneg(&d, &r), 0);
  EXPECT_EQ(r.type, SQLMONEY);
  EXPECT_EQ(dectext(r), "3.25");

  // Text is converted first and comes back as DECIMAL, so text that is no number fails with -1213
  // as it does in the two-operand operators.
  value_rec text = vchar("2.5");
  EXPECT_EQ(exneg(&text, &r), 0);
  EXPECT_EQ(r.type, SQLDECIMAL);
  EXPECT_EQ(dectext(r), "-2.5");
  value_rec bad = vchar("x");
  EXPECT_EQ(exneg(&bad, &r), -1213);

  value_rec si = vsmint(7), i = vint(-9);
  EXPECT_EQ(exneg(&si, &r), 0);
  EXPECT_EQ(r.type, SQLSMINT);
  EXPECT_EQ(r.v.ival, -7);
  EXPECT_EQ(exneg(&i, &r), 0);
  EXPECT_EQ(r.type, SQLINT);
  EXPECT_EQ(r.v.ival, 9);

  // A negated day number is no longer a day, so the result is an INTEGER, the same type the null
  // DATE case gives.
  value_rec day = vdate(5);
  EXPECT_EQ(exneg(&day, &r), 0);
  EXPECT_EQ(r.type, SQLINT);
  EXPECT_EQ(r.v.ival, -5);
  value_rec notday = vdate(INT32_MIN);
  EXPECT_EQ(exneg(&notday, &r), -1215);

  value_rec iv = viv(0x0468, "1:30");
  EXPECT_EQ(exneg(&iv, &r), 0);
  EXPECT_EQ(r.type, SQLINTERVAL);
  EXPECT_EQ(r.prec, 0x0468);
  EXPECT_EQ(ivtext(r), "-1:30");
  EXPECT_EQ(exneg(&r, &r), 0);  // the result may be the operand
  EXPECT_EQ(ivtext(r), "1:30");

  value_rec dt = vdt(0x0804, "2000-01-01");
  // Resets r and plants a known number, so the check on ival can show whether the value was
  // touched while type and ind were set.
  r = blank(99, 0);
  r.v.ival = 12345;
  EXPECT_EQ(exneg(&dt, &r), 0);
  EXPECT_EQ(r.type, SQLDTIME);
  EXPECT_EQ(r.ind, 0);
  EXPECT_EQ(r.v.ival, 12345);  // no value written
}

// An operator must take what it needs from both operands before it writes the result, since the
// members of the value share storage. Here an INTEGER record turns into a DECIMAL in place.
TEST_F(ExArith, TheResultMayBeAnOperand) {
  value_rec a = vint(2), b = vchar("3.5");
  EXPECT_EQ(exadd(&a, &b, &a), 0);
  EXPECT_EQ(dectext(a), "5.5");
  value_rec d = vdt(0x0804, "1999-12-31"), i = viv(0x0244, "1");
  // Now the result overwrites the second operand, whose type changes from INTERVAL to DATETIME and
  // whose qualifier changes with it.
  EXPECT_EQ(exadd(&d, &i, &i), 0);
  EXPECT_EQ(i.type, SQLDTIME);
  EXPECT_EQ(dttext(i), "2000-01-01");
  value_rec x = vdt(0x0E0A, "2000-03-01 00:00:00"), y = vdt(0x0E0A, "2000-02-28 12:00:00");
  // x enters as 0x0E0A and leaves as an INTERVAL, 0x0E4A. Storing the new prec before x's fields
  // were read would decode its date under the wrong qualifier.
  EXPECT_EQ(exsub(&x, &y, &x), 0);
  EXPECT_EQ(ivtext(x), "1 12:00:00");
}

}  // namespace
