// Comparison and logic operators on tagged values: comparisons across the
// operand types as a table (each row checked under all six operators),
// null operands, the three-valued AND, OR and NOT tables row by row over
// operands of several types, the conversion to a truth value and IS NULL.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvr/sqlerr.h"
#include "qvrrun/excmp.h"
#include "runtime/core/tls.h"
#include "tests/support/fixed_now.h"
#include "tests/support/valrecs.h"
#include "values/expr/excmp.h"
#include "values/expr/exval.h"
#include "values/time/dtansi.h"
#include "values/time/dtcur.h"

namespace {

namespace err = qvr::sqlerr;
using namespace qvr::testing_support;

value_rec notext() {
  value_rec v{};
  v.type = SQLCHAR;
  return v;
}
int32_t today() {
  int32_t d = 0;
  rtoday(&d);
  return d;
}

std::string show(const value_rec& v) {
  return "type " + std::to_string(v.type) + " ind " + std::to_string(v.ind) + " ival " + std::to_string(v.v.ival);
}

// Qualifiers used below, worked out from (digits << 8) | (start << 4) | end.
constexpr int kYearToDay = 0x0804;
constexpr int kHourToMinute = 0x0468;
constexpr int kDayToHour = 0x0446;      // DAY(2) TO HOUR
constexpr int kHourToMinute3 = 0x0568;  // HOUR(3) TO MINUTE
constexpr int kYearToMonth = 0x0602;    // YEAR(4) TO MONTH

// Fixes the thread's current time (2024-02-29 13:14:15) for the cases
// that extend a DATETIME from the clock.
class ExprOps : public qvr::testing_support::FixedNow {
 protected:
  ExprOps() : FixedNow("2024-02-29 13:14:15.00000") {}
};

struct CmpCase {
  const char* what;
  value_rec a, b;
  int order;  // -1, 0, 1: a against b
};

TEST_F(ExprOps, ComparisonsAcrossTypesUnderEveryOperator) {
  // Day 45350 is 2024-02-29: (date(2024, 2, 29) - date(1899, 12, 31)).days.
  std::vector<CmpCase> cases = {
      {"CHAR padded with blanks", chr("abc"), chr("abc  "), 0},
      {"CHAR shorter", chr("ab"), chr("abc"), -1},
      {"CHAR and VARCHAR", chr("b", SQLVCHAR), chr("abc"), 1},
      {"CHAR below a blank", chr("a\t"), chr("a"), -1},
      // A value without a text pointer is the empty text, on either side.
      {"CHAR and no text", chr("0:15"), notext(), 1},
      {"no text and CHAR", notext(), chr("0:15"), -1},
      {"no text and blanks", notext(), chr("  "), 0},
      {"INTEGER and CHAR as DECIMAL", num(SQLINT, 5), chr("5.0"), 0},
      {"CHAR and INTEGER as DECIMAL", chr("10"), num(SQLINT, 9), 1},
      {"SMALLINT and SMALLINT", num(SQLSMINT, 3), num(SQLSMINT, -2), 1},
      {"SMALLINT and INTEGER", num(SQLSMINT, 3), num(SQLINT, 70000), -1},
      {"SERIAL and INTEGER", num(SQLSERIAL, 12), num(SQLINT, 12), 0},
      {"FLOAT and SMALLFLOAT rounded to float", dbl(0.1), flt(0.1f), 0},
      {"FLOAT and the float's double", dbl(0.1), dbl(static_cast<double>(0.1f)), -1},
      {"FLOAT and INTEGER", dbl(2.5), num(SQLINT, 2), 1},
      {"FLOAT and CHAR", dbl(-1.5), chr("-1.5"), 0},
      {"DECIMAL and INTEGER", dec("1.25"), num(SQLINT, 1), 1},
      {"DECIMAL and SMALLINT", dec("-7"), num(SQLSMINT, -7), 0},
      {"MONEY and DECIMAL", dec("2.50", SQLMONEY), dec("2.5"), 0},
      {"MONEY and CHAR", dec("3", SQLMONEY), chr("2.99"), 1},
      {"DATE and INTEGER", num(SQLDATE, 45350), num(SQLINT, 45351), -1},
      {"DATE and DATETIME YEAR TO DAY", num(SQLDATE, 45350), dtm(kYearToDay, "2024-02-29"), 0},
      {"DATE and DATETIME YEAR TO MINUTE", num(SQLDATE, 45350), dtm(0x0C08, "2024-02-29 00:01"), -1},
      // YEAR TO DAY and HOUR TO MINUTE compare under YEAR TO MINUTE; the hour
      // and minute take the current date.
      {"DATETIME YEAR TO DAY and HOUR TO MINUTE", dtm(kYearToDay, "2024-02-29"), dtm(kHourToMinute, "10:30"), -1},
      {"DATETIME HOUR TO MINUTE and YEAR TO DAY next day", dtm(kHourToMinute, "23:59"), dtm(kYearToDay, "2024-03-01"), -1},
      {"DATETIME of one qualifier", dtm(kHourToMinute, "10:30"), dtm(kHourToMinute, "10:29"), 1},
      {"DATETIME and its text", dtm(kYearToDay, "2024-02-29"), chr("2024-02-29"), 0},
      {"text and DATETIME", chr("10:31"), dtm(kHourToMinute, "10:30"), 1},
      {"DATE and the text today", num(SQLDATE, today()), chr("today"), 0},
      {"INTERVAL and its text", inv(kDayToHour, "1 12"), chr("1 11"), 1},
      {"INTERVAL DAY TO HOUR and HOUR TO MINUTE", inv(kDayToHour, "1 12"), inv(kHourToMinute3, "36:00"), 0},
      {"INTERVAL negative", inv(kDayToHour, "-1 12"), inv(kHourToMinute3, "1:00"), -1},
      {"INTERVAL YEAR TO MONTH", inv(kYearToMonth, "1-02"), inv(0x0422, "13"), 1},
      {"NCHAR and CHAR", chr("abc", SQLNCHAR), chr("abd"), -1},
      {"NCHAR padded", chr("abc", SQLNVCHAR), chr("abc ", SQLNCHAR), 0},
  };
  struct Op {
    int code;
    int (*fn)(const value_rec*, const value_rec*, value_rec*);
    bool want[3];  // truth for order -1, 0, 1
  } ops[] = {
      {EXOP_EQ, excmpeq, {false, true, false}}, {EXOP_NE, excmpne, {true, false, true}},
      {EXOP_LE, excmple, {true, true, false}},  {EXOP_LT, excmplt, {true, false, false}},
      {EXOP_GE, excmpge, {false, true, true}},  {EXOP_GT, excmpgt, {false, false, true}},
  };
  for (const CmpCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Op& op : ops) {
      SCOPED_TRACE(op.code);
      value_rec r{};
      r.prec = 0x1234;
      ASSERT_EQ(op.fn(&c.a, &c.b, &r), 0);
      EXPECT_EQ(r.type, SQLSMINT);
      EXPECT_EQ(r.ind, 0);
      EXPECT_EQ(r.v.ival, op.want[c.order + 1] ? 1 : 0);
      EXPECT_EQ(r.prec, 0x1234);  // a comparison leaves prec alone
      value_rec g{};
      ASSERT_EQ(excmp(op.code, &c.a, &c.b, &g), 0);
      EXPECT_EQ(g.v.ival, r.v.ival);
    }
    // An unknown code gives the comparison result itself.
    value_rec k{};
    ASSERT_EQ(excmp(99, &c.a, &c.b, &k), 0);
    EXPECT_EQ(k.v.ival, c.order);
  }
}

TEST_F(ExprOps, ComparisonFailuresLeaveTheResultAlone) {
  struct Case {
    const char* what;
    value_rec a, b;
    int rc;
  } cases[] = {
      {"text that is no number", chr("abc"), num(SQLINT, 2), err::kNotANumber},
      {"second operand no number", num(SQLINT, 2), chr("2x"), err::kNotANumber},
      {"INTERVAL classes mixed", inv(kYearToMonth, "1-02"), inv(kDayToHour, "1 12"), err::kIntervalMix},
      {"INTERVAL and DATETIME text", inv(kDayToHour, "1 12"), chr("junk"), -1262},
      {"BYTE and INTEGER", blob(SQLBYTES), num(SQLINT, 1), -608},
      {"TEXT and TEXT", blob(SQLTEXT), blob(SQLTEXT), -608},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    value_rec r{};
    r.type = 77;
    r.ind = 5;
    r.v.ival = 42;
    EXPECT_EQ(excmpeq(&c.a, &c.b, &r), c.rc);
    EXPECT_EQ(r.type, 77);
    EXPECT_EQ(r.ind, 5);
    EXPECT_EQ(r.v.ival, 42);
  }
}

TEST_F(ExprOps, NullOperandsGiveTheNullTruthValue) {
  std::vector<std::pair<value_rec, value_rec>> pairs = {
      {nullof(num(SQLINT, 1)), num(SQLINT, 1)},
      {chr("x"), nullof(chr("x"))},
      {nullof(dbl(1)), nullof(dbl(1))},
      {nullof(inv(kYearToMonth, "1-02")), inv(kDayToHour, "1 12")},  // null before the class check
      {nullof(blob(SQLBYTES)), num(SQLINT, 1)},
      // A blank text is the null form of a number or a date.
      {chr("   "), num(SQLINT, 1)},
      {num(SQLDATE, 45350), chr("")},
      {dec("1"), chr(" ")},
      {dbl(0), chr("  ")},
      {flt(0), chr("")},
  };
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    for (int code : {EXOP_EQ, EXOP_NE, EXOP_LE, EXOP_LT, EXOP_GE, EXOP_GT}) {
      value_rec r{};
      r.v.ival = 9;
      ASSERT_EQ(excmp(code, &pairs[i].first, &pairs[i].second, &r), 0);
      EXPECT_EQ(r.type, SQLSMINT);
      EXPECT_EQ(r.ind, -1);
      EXPECT_EQ(r.v.ival, 0);
    }
  }
}

// The truth of the operands below: 1 true, 0 false, -1 null.
struct Operand {
  const char* what;
  value_rec v;
  int truth;
};

std::vector<Operand> operands() {
  return {
      {"SMALLINT 1", num(SQLSMINT, 1), 1},
      {"SMALLINT 0", num(SQLSMINT, 0), 0},
      {"INTEGER 7", num(SQLINT, 7), 1},
      {"INTEGER 0", num(SQLINT, 0), 0},
      {"DATE 0", num(SQLDATE, 0), 0},
      {"CHAR abc", chr("abc"), 1},
      {"CHAR 0", chr("0"), 0},
      {"CHAR 12", chr("12"), 1},
      {"FLOAT 0.5", dbl(0.5), 1},
      {"SMALLFLOAT 0", flt(0), 0},
      {"DECIMAL -3", dec("-3"), 1},
      {"MONEY 0", dec("0", SQLMONEY), 0},
      {"null INTEGER", nullof(num(SQLINT, 7)), -1},
      {"null CHAR", nullof(chr("1")), -1},
      {"null DECIMAL", nullof(dec("1")), -1},
  };
}

// The tables of three-valued logic, indexed [a][b] by truth + 1
// (null, false, true).
constexpr int kAnd[3][3] = {
    //  null false true   (b)
    {-1, 0, -1},  // a null
    {0, 0, 0},    // a false
    {-1, 0, 1},   // a true
};
constexpr int kOr[3][3] = {
    {-1, -1, 1},
    {-1, 0, 1},
    {1, 1, 1},
};

void expecttruth(const value_rec& r, int truth) {
  EXPECT_EQ(r.type, SQLSMINT);
  if (truth < 0) {
    EXPECT_EQ(r.ind, -1) << show(r);
  } else {
    EXPECT_EQ(r.ind, 0) << show(r);
    EXPECT_EQ(r.v.ival, truth) << show(r);
  }
}

TEST_F(ExprOps, AndOrNotFollowThreeValuedLogic) {
  for (const Operand& x : operands()) {
    for (const Operand& y : operands()) {
      SCOPED_TRACE(std::string(x.what) + " / " + y.what);
      value_rec a = x.v, b = y.v, r{};
      int want = kAnd[x.truth + 1][y.truth + 1];
      EXPECT_EQ(exand(&a, &b, &r), want < 0 ? -1 : 0);
      expecttruth(r, want);
      if (want < 0) {
        EXPECT_EQ(r.v.ival, 0);
      }
      a = x.v, b = y.v, r = value_rec{};
      want = kOr[x.truth + 1][y.truth + 1];
      EXPECT_EQ(exor(&a, &b, &r), want < 0 ? -1 : 0);
      expecttruth(r, want);
      if (want < 0) {
        EXPECT_EQ(r.v.ival, 0);
      }
      // The operands are left as truth values.
      EXPECT_EQ(a.type, SQLSMINT);
      EXPECT_EQ(b.type, SQLSMINT);
    }
    SCOPED_TRACE(x.what);
    value_rec a = x.v, r{};
    int ind = exnot(&a, &r);
    EXPECT_EQ(r.type, SQLSMINT);
    EXPECT_EQ(ind, r.ind);
    if (x.truth < 0) {
      EXPECT_EQ(r.ind, -1);
      EXPECT_EQ(r.v.ival, 1);  // NOT of the null operand's ival 0
      EXPECT_EQ(a.v.ival, 0);
      EXPECT_EQ(a.prec, qvr::kTruthPrec);
    } else {
      EXPECT_EQ(r.ind, 0);
      EXPECT_EQ(r.v.ival, x.truth ? 0 : 1);
    }
  }
}

TEST_F(ExprOps, ConversionToTruthValues) {
  struct Case {
    const char* what;
    value_rec v;
    int32_t ival;
  } cases[] = {
      {"text not starting with a digit", chr("abc"), 1},
      {"text 0", chr("0"), 0},
      {"text 00 with blanks", chr("00  "), 0},
      {"empty text", chr(""), 1},
      {"text 12", chr("12"), 1},
      {"text -5 does not start with a digit", chr("-5"), 1},
      {"NCHAR text 0", chr("0", SQLNCHAR), 0},
      // A text that starts with a digit but does not convert holds the
      // null INTEGER, which is not 0.
      {"text of a number too large for an int", chr("99999999999"), 1},
      {"FLOAT 0", dbl(0), 0},
      {"FLOAT -0.25", dbl(-0.25), 1},
      {"SMALLFLOAT 2.5", flt(2.5f), 1},
      {"DECIMAL -3 gives -1", dec("-3"), -1},
      {"DECIMAL 0", dec("0"), 0},
      {"MONEY 4.5", dec("4.5", SQLMONEY), 1},
      {"DATETIME", dtm(kHourToMinute, "10:30"), 1},
      {"DATETIME zero", dtm(kHourToMinute, "00:00"), 0},
      {"INTERVAL", inv(kDayToHour, "1 12"), 0},
      {"SMALLINT 5", num(SQLSMINT, 5), 1},
      {"INTEGER -2", num(SQLINT, -2), 1},
      {"DATE 0", num(SQLDATE, 0), 0},
      {"BYTE", blob(SQLBYTES), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    value_rec v = c.v;
    cvtosmint(&v);
    EXPECT_EQ(v.type, SQLSMINT);
    EXPECT_EQ(v.prec, qvr::kTruthPrec);
    EXPECT_EQ(v.ind, 0);
    EXPECT_EQ(v.v.ival, c.ival);
  }
  value_rec n = nullof(chr("1"));
  cvtosmint(&n);
  EXPECT_EQ(n.type, SQLSMINT);
  EXPECT_EQ(n.ind, -1);
  EXPECT_EQ(n.v.ival, 0);
}

TEST_F(ExprOps, IsNullAndIsNotNull) {
  struct Case {
    value_rec v;
    int isnull;
  } cases[] = {
      {num(SQLINT, 0), 0}, {nullof(num(SQLINT, 0)), 1}, {chr(""), 0}, {nullof(chr("a")), 1}, {blob(SQLTEXT), 0},
  };
  for (const Case& c : cases) {
    value_rec r{};
    r.ind = -1;
    EXPECT_EQ(exisnull(&c.v, &r), 0);
    expecttruth(r, c.isnull);
    r = value_rec{};
    EXPECT_EQ(exnotnull(&c.v, &r), 0);
    expecttruth(r, !c.isnull);
    // Another code sets only type and ind.
    r = value_rec{};
    r.v.ival = 7;
    EXPECT_EQ(exnull(&c.v, &r, 99), 0);
    EXPECT_EQ(r.v.ival, 7);
    EXPECT_EQ(r.ind, 0);
  }
}

TEST(ExprTyping, ComparisonTypesAndQualifiers) {
  struct Case {
    int ta, tb, type;
  } types[] = {
      {SQLCHAR, SQLVCHAR, SQLCHAR},       {SQLNCHAR, SQLNVCHAR, SQLNCHAR},   {SQLCHAR, SQLNCHAR, SQLNCHAR},
      {SQLCHAR, SQLINT, SQLDECIMAL},      {SQLNCHAR, SQLSMINT, SQLDECIMAL},  {SQLSMFLOAT, SQLINT, SQLSMFLOAT},
      {SQLFLOAT, SQLSMFLOAT, SQLSMFLOAT}, {SQLFLOAT, SQLMONEY, SQLFLOAT},    {SQLMONEY, SQLDECIMAL, SQLMONEY},
      {SQLDATE, SQLDTIME, SQLDTIME},      {SQLDATE, SQLINTERVAL, SQLDTIME},  {SQLINTERVAL, SQLINT, SQLINTERVAL},
      {SQLDATE, SQLCHAR, SQLDATE},        {SQLINT, SQLSMINT, SQLINT},        {SQLSERIAL, SQLSMINT, SQLINT},
      {SQLSMINT, SQLSMINT, SQLSMINT},     {SQLDECIMAL, SQLINT, SQLDECIMAL},  {SQLBYTES, SQLTEXT, SQLSMINT},
      {0x100 | SQLCHAR, SQLCHAR, SQLCHAR},
  };
  for (const Case& c : types) EXPECT_EQ(exrestype(c.ta, c.tb, EXOP_EQ), c.type) << c.ta << " " << c.tb;
  struct Qual {
    int qa, qb, ta, tb, q;
  } quals[] = {
      {kYearToDay, kHourToMinute, SQLDTIME, SQLDTIME, 0x0C08},   // YEAR TO MINUTE
      {kHourToMinute, 0x05AD, SQLDTIME, SQLDTIME, 0x096D},       // HOUR TO FRACTION(3)
      {0xA00, kHourToMinute, SQLDATE, SQLDTIME, 0x0C08},          // a DATE is YEAR TO DAY
      {kDayToHour, kHourToMinute3, SQLINTERVAL, SQLINTERVAL, 0x0648},  // DAY(2) TO MINUTE
      {0x0566, 0x0546, SQLINTERVAL, SQLINTERVAL, 0x0546},        // HOUR(5) and DAY(3) TO HOUR: DAY(3) TO HOUR
      {0x0346, 0x0546, SQLINTERVAL, SQLINTERVAL, 0x0546},        // equal starts: the larger lead
      {0xA00, kDayToHour, SQLINT, SQLINTERVAL, kDayToHour},
      {kDayToHour, 0xA00, SQLINTERVAL, SQLINT, kDayToHour},
  };
  for (const Qual& c : quals)
    EXPECT_EQ(exresqual(c.qa, c.qb, EXOP_EQ, c.ta, c.tb), c.q) << std::hex << c.qa << " " << c.qb;
}

}  // namespace
