// Date operators on tagged values: DAY, MONTH, YEAR, WEEKDAY and MDY of
// random days against Python's datetime (exdate_table.inc, made by
// exdate_table.py), the precision words and null results, the day errors
// of MDY, DATE of several types, EXTEND, UNITS and CURRENT with a fixed
// current time.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "qvr/sqlerr.h"
#include "qvrrun/excmp.h"
#include "runtime/core/tls.h"
#include "tests/support/fixed_now.h"
#include "tests/support/valrecs.h"
#include "values/expr/excmp.h"
#include "values/time/dates.h"
#include "values/time/dtansi.h"
#include "values/time/dtcur.h"

namespace {

namespace err = qvr::sqlerr;
using namespace qvr::testing_support;

// One row of the generated table: a day number and the fields it must split into. The rows are
// plain aggregate initialisers, so the order of the fields here has to stay the order in which
// exdate_table.inc writes its columns.
struct Day {
  int32_t dn;
  int month, day, year, weekday;
};

const Day kDays[] = {
#include "exdate_table.inc"
};

// The operators take the qualifier as an operand of its own, so the tests wrap it in an INTEGER
// value. Its layout is (digits << 8) | (start << 4) | end: 0x0C08 has 12 digits and runs from YEAR
// (0) to MINUTE (8).
value_rec qual(int q) { return num(SQLINT, q); }

// The text is produced under the qualifier in v.prec, so a result with the right digits but a
// wrong prec shows up as a different text or as a failed conversion.
std::string dtext(const value_rec& v) {
  char b[qvr::DT_TEXTMAX];
  EXPECT_EQ(rdtimestr(&v.v.dec, v.prec, b), 0);
  return b;
}
std::string itext(const value_rec& v) {
  char b[qvr::DT_TEXTMAX];
  EXPECT_EQ(rinvstr(&v.v.dec, v.prec, b), 0);
  return b;
}

// The fixed clock makes CURRENT and the fields that EXTEND takes from the current date
// predictable. It has five fraction digits, more than the three that CURRENT keeps by default, so
// the shortening is visible too.
class DateOps : public qvr::testing_support::FixedNow {
 protected:
  DateOps() : FixedNow("2024-02-29 13:14:15.12345") {}
};

// Each day goes both ways: the day number is split into its fields, then MDY has to build the same
// number from the table's month, day and year.
TEST_F(DateOps, DayMonthYearWeekdayAndMdyAgreeWithDatetime) {
  for (const Day& d : kDays) {
    SCOPED_TRACE(std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day));
    value_rec v = num(SQLDATE, d.dn), r{};
    ASSERT_EQ(exxmdy_d(&v, &r), 0);
    EXPECT_EQ(r.v.ival, d.day);
    // The precision holds the digit count in its high byte: two digits for DAY and MONTH (0x200),
    // four for YEAR (0x400) and one for WEEKDAY (0x100).
    EXPECT_EQ(r.prec, 0x200);
    ASSERT_EQ(exxmdy_m(&v, &r), 0);
    EXPECT_EQ(r.v.ival, d.month);
    EXPECT_EQ(r.prec, 0x200);
    ASSERT_EQ(exxmdy_y(&v, &r), 0);
    EXPECT_EQ(r.v.ival, d.year);
    EXPECT_EQ(r.prec, 0x400);
    EXPECT_EQ(r.type, SQLSMINT);
    EXPECT_EQ(r.ind, 0);
    ASSERT_EQ(exwkday(&v, &r), 0);
    EXPECT_EQ(r.v.ival, d.weekday);
    EXPECT_EQ(r.prec, 0x100);
    // MDY from SMALLINT, INTEGER and CHAR fields.
    std::string y = std::to_string(d.year);
    value_rec m = num(SQLSMINT, d.month), dd = num(SQLINT, d.day), yy = chr(y.c_str());
    ASSERT_EQ(exmdy(&m, &dd, &yy, &r), 0);
    EXPECT_EQ(r.type, SQLDATE);
    EXPECT_EQ(r.prec, 0xA00);
    EXPECT_EQ(r.ind, 0);
    EXPECT_EQ(r.v.ival, d.dn);
    // DATE of an INTEGER day number and of a DATETIME.
    value_rec i = num(SQLINT, d.dn);
    ASSERT_EQ(extodate(&i, &r), 0);
    EXPECT_EQ(r.v.ival, d.dn);
    // The code given to the general entry picks the field.
    ASSERT_EQ(exxmdy(EXOP_MONTH, &i, &r), 0);
    EXPECT_EQ(r.v.ival, d.month);
  }
}

TEST_F(DateOps, DayFieldsOfOtherOperandTypes) {
  value_rec dt = dtm(0x0C08, "2024-02-29 10:30"), r{};
  ASSERT_EQ(exxmdy_y(&dt, &r), 0);
  EXPECT_EQ(r.v.ival, 2024);
  ASSERT_EQ(exxmdy_m(&dt, &r), 0);
  EXPECT_EQ(r.v.ival, 2);
  ASSERT_EQ(exwkday(&dt, &r), 0);
  EXPECT_EQ(r.v.ival, 4);  // a Thursday
  ASSERT_EQ(extodate(&dt, &r), 0);
  EXPECT_EQ(r.v.ival, 45350);
  value_rec other = num(SQLDATE, 45350);
  // Code 7 picks none of the three fields. The call still succeeds, with the value 0 and the
  // two-digit precision.
  ASSERT_EQ(exxmdy(7, &other, &r), 0);
  EXPECT_EQ(r.v.ival, 0);
  EXPECT_EQ(r.prec, 0x200);
}

TEST_F(DateOps, NullAndFailingOperands) {
  // A null is recognised by ind, not by the value: a DATE with ind -1 gives a null result and
  // return code 0, while DATE_NULL stored under ind 0 is a range error. In both cases the result
  // is null.
  struct Case {
    const char* what;
    value_rec v;
    int rc;    // of DAY, WEEKDAY and DATE alike
    bool null; // the result is null
  } cases[] = {
      {"null DATE", nullof(num(SQLDATE, 1)), 0, true},
      {"the null DATE's value", num(SQLDATE, qvr::DATE_NULL), err::kIntegerRange, true},
      {"blank text", chr("   "), 0, true},
      {"day after 9999-12-31", num(SQLINT, qvr::DATE_MAX + 1), err::kBadDayNumber, true},
      {"day before 0001-01-01", num(SQLINT, qvr::DATE_MIN - 1), err::kBadDayNumber, true},
      {"not a date text", chr("yesterday"), err::kBadMonth, true},
      {"an INTERVAL", [] {
         value_rec v{};
         v.type = SQLINTERVAL;
         v.prec = 0x0446;
         rstrinv("1 12", &v.v.dec, 0x0446);
         return v;
       }(), err::kNoConversion, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    value_rec r{};
    // For DAY a failing row only has to return something other than 0; the exact code in rc is
    // compared for WEEKDAY and DATE below.
    int rc = exxmdy_d(&c.v, &r);
    if (c.rc == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(r.ind, -1);
    } else {
      EXPECT_NE(rc, 0);
    }
    // Cleared before each call, so that the -1 seen in ind was set by this call and not left over
    // from the one before.
    r = value_rec{};
    EXPECT_EQ(exwkday(&c.v, &r), c.rc);
    EXPECT_EQ(r.ind, -1);
    EXPECT_EQ(r.type, SQLSMINT);
    r = value_rec{};
    EXPECT_EQ(extodate(&c.v, &r), c.rc);
    EXPECT_EQ(r.type, SQLDATE);
    EXPECT_EQ(r.ind, -1);
    // A null DATE is marked twice, by ind and by DATE_NULL in the value, and this holds after an
    // error as well as for a null operand.
    EXPECT_EQ(r.v.ival, qvr::DATE_NULL);
  }
}

// The row 13/40/0 is wrong in all three fields and must report the year, which fixes the year as
// checked ahead of the others. The years 2000 and 1900 cover the century rule: only the first has
// a February 29.
TEST_F(DateOps, MdyChecksEachField) {
  struct Case {
    int m, d, y, rc;
  } cases[] = {
      {2, 30, 2024, err::kBadDay},  {2, 29, 2023, err::kBadDay},   {4, 31, 2024, err::kBadDay},
      {1, 0, 2024, err::kBadDay},   {13, 1, 2024, err::kBadMonth}, {0, 1, 2024, err::kBadMonth},
      {1, 1, 0, err::kBadYear},     {1, 1, 10000, err::kBadYear},  {13, 40, 0, err::kBadYear},
      {2, 29, 2000, 0},             {2, 29, 1900, err::kBadDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "/" + std::to_string(c.d) + "/" + std::to_string(c.y));
    value_rec m = num(SQLINT, c.m), d = num(SQLINT, c.d), y = num(SQLINT, c.y), r{};
    EXPECT_EQ(exmdy(&m, &d, &y, &r), c.rc);
    EXPECT_EQ(r.type, SQLDATE);
    if (c.rc != 0) {
      EXPECT_EQ(r.ind, -1);
      EXPECT_EQ(r.v.ival, qvr::DATE_NULL);
    }
  }
  value_rec m = num(SQLINT, 1), d = nullof(num(SQLINT, 1)), y = num(SQLINT, 2024), r{};
  EXPECT_EQ(exmdy(&m, &d, &y, &r), 0);
  EXPECT_EQ(r.ind, -1);
  EXPECT_EQ(r.v.ival, qvr::DATE_NULL);
  // A field that is not a SMALLINT fails with the conversion's error.
  value_rec big = num(SQLINT, 70000), txt = chr("x");
  EXPECT_EQ(exmdy(&big, &d, &y, &r), 0);  // the null day wins
  // The valid value 1 in m serves as both month and day, so the year 70000, beyond a SMALLINT, is
  // the only field that can fail.
  EXPECT_EQ(exmdy(&m, &m, &big, &r), err::kSmallintRange);
  EXPECT_EQ(r.ind, -1);
  EXPECT_EQ(exmdy(&txt, &m, &y, &r), err::kNotANumber);
}

// Fields missing at the front come from the clock and fields missing at the end become zero: 10:30
// extended to YEAR TO SECOND gives 2024-02-29 10:30:00. Day 45351 is the day after the leap day,
// hence 03-01.
TEST_F(DateOps, ExtendToAQualifier) {
  struct Case {
    const char* what;
    value_rec v;
    int q;
    const char* want;
  } cases[] = {
      {"DATE to YEAR TO MINUTE", num(SQLDATE, 45350), 0x0C08, "2024-02-29 00:00"},
      {"DATE to MONTH TO DAY", num(SQLDATE, 45351), 0x0424, "03-01"},
      {"DATETIME shortened", dtm(0x0E0A, "1999-12-31 23:59:58"), 0x0468, "23:59"},
      {"DATETIME from the clock", dtm(0x0468, "10:30"), 0x0E0A, "2024-02-29 10:30:00"},
      {"text of the target qualifier", chr("2001-02-03 04"), 0x0A06, "2001-02-03 04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    value_rec q = qual(c.q), r{};
    ASSERT_EQ(exextend(&c.v, &q, &r), 0);
    EXPECT_EQ(r.type, SQLDTIME);
    EXPECT_EQ(r.prec, c.q);
    EXPECT_EQ(r.ind, 0);
    EXPECT_EQ(dtext(r), c.want);
  }
  value_rec q = qual(0x0C08), r{};
  value_rec n = nullof(num(SQLDATE, 1));
  EXPECT_EQ(exextend(&n, &q, &r), 0);
  EXPECT_EQ(r.ind, -1);
  // A null result still carries the requested qualifier.
  EXPECT_EQ(r.prec, 0x0C08);
  value_rec bad = qual(0x0842);  // DAY TO MONTH: the end before the start
  value_rec d = num(SQLDATE, 45350);
  EXPECT_EQ(exextend(&d, &bad, &r), err::kBadQualifier);
  value_rec text = chr("10:30");
  // A text must already have the form of the target qualifier. Unlike the DATETIME 10:30 above,
  // this text is not completed from the clock.
  EXPECT_EQ(exextend(&text, &q, &r), -1262);
  value_rec i = num(SQLINT, 3);
  // EXTEND refuses an INTEGER, although DATE accepts one as a day number.
  EXPECT_EQ(exextend(&i, &q, &r), err::kNoConversion);
}

// The number counts units of the qualifier's end and is then carried upwards: 90 under HOUR TO
// MINUTE becomes 1:30, and 14 under YEAR TO MONTH becomes 1-02. The expected texts are padded to
// the lead digits plus one place for the sign, so MINUTE(3) prints 90 in four columns.
TEST_F(DateOps, UnitsCountTheEndUnit) {
  struct Case {
    const char* what;
    value_rec v;
    // The two differ only for a FRACTION start, where the result starts at SECOND and gains two
    // lead digits: 0x03CD (3 digits) becomes 0x05AD (5 digits).
    int q, prec;
    const char* want;
  } cases[] = {
      {"90 minutes", num(SQLINT, 90), 0x0388, 0x0388, "  90"},
      {"90 minutes as HOUR TO MINUTE", num(SQLINT, 90), 0x0468, 0x0468, "  1:30"},
      {"36 hours as DAY TO HOUR", num(SQLSMINT, 36), 0x0446, 0x0446, "  1 12"},
      {"negative days", num(SQLINT, -3), 0x0344, 0x0344, "  -3"},
      {"14 months", chr("14"), 0x0602, 0x0602, "    1-02"},
      // A FRACTION start counts from SECOND.
      {"FRACTION(3) TO FRACTION(3)", chr("0.09"), 0x03CD, 0x05AD, "  0.090"},
      {"FRACTION TO FRACTION(1)", chr("12.34"), 0x01CB, 0x03AB, " 12.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    value_rec q = qual(c.q), r{};
    ASSERT_EQ(exunits(&c.v, &q, &r), 0);
    EXPECT_EQ(r.type, SQLINTERVAL);
    EXPECT_EQ(r.prec, c.prec);
    EXPECT_EQ(r.ind, 0);
    EXPECT_EQ(itext(r), c.want);
  }
  value_rec q = qual(0x0388), r{};
  value_rec n = nullof(num(SQLINT, 1));
  EXPECT_EQ(exunits(&n, &q, &r), 0);
  EXPECT_EQ(r.ind, -1);
  value_rec big = num(SQLINT, 1000);
  // The qualifier 0x0388 leaves three digits for the minutes, and 1000 needs four.
  EXPECT_EQ(exunits(&big, &q, &r), err::kLeadOverflow);
  value_rec txt = chr("abc");
  EXPECT_EQ(exunits(&txt, &q, &r), err::kNotANumber);
  value_rec mixed = qual(0x0604);  // YEAR TO DAY is no INTERVAL qualifier
  value_rec one = num(SQLINT, 1);
  EXPECT_EQ(exunits(&one, &mixed, &r), err::kBadQualifier);
}

TEST_F(DateOps, CurrentTime) {
  value_rec r{};
  // Without a qualifier the result is YEAR TO FRACTION(3): 0x110D is 17 digits, 14 down to the
  // second and 3 of fraction.
  ASSERT_EQ(excurrent(nullptr, &r), 0);
  EXPECT_EQ(r.type, SQLDTIME);
  EXPECT_EQ(r.prec, 0x110D);
  EXPECT_EQ(r.ind, 0);
  EXPECT_EQ(dtext(r), "2024-02-29 13:14:15.123");
  value_rec q = qual(0x0804);
  ASSERT_EQ(excurrent(&q, &r), 0);
  EXPECT_EQ(r.prec, 0x0804);
  EXPECT_EQ(dtext(r), "2024-02-29");
  q = qual(0x0468);
  ASSERT_EQ(excurrent(&q, &r), 0);
  EXPECT_EQ(dtext(r), "13:14");
}

TEST_F(DateOps, DatetimeFromAClockValue) {
  // 2001-09-09 01:46:40 UTC; the local time follows TZ, so compare with
  // the C library's own conversion.
  time_t t = 1000000000;
  struct tm tm;
  ASSERT_NE(localtime_r(&t, &tm), nullptr);
  char want[32];
  strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &tm);
  value_rec r{};
  ASSERT_EQ(exdtfromtime(t, 0x0E0A, &r), 0);
  EXPECT_EQ(r.type, SQLDTIME);
  EXPECT_EQ(r.prec, 0x0E0A);
  EXPECT_EQ(dtext(r), want);
  // The same clock value is refused under HOUR TO MINUTE, and the result is set to null.
  EXPECT_EQ(exdtfromtime(t, 0x0468, &r), err::kBadQualifier);
  EXPECT_EQ(r.ind, -1);
}

TEST(ExprHelpers, QualifierOfAPairAndListSteps) {
  value_rec dt{}, i{};
  dt.type = SQLDTIME;
  dt.prec = 0x0804;
  i.type = SQLINT;
  i.prec = 0xA00;
  // The DATETIME's qualifier is chosen from either side, so the order of the operands does not
  // matter.
  EXPECT_EQ(exqualof(&dt, &i), 0x0804);
  EXPECT_EQ(exqualof(&i, &dt), 0x0804);
  EXPECT_EQ(exqualof(&i, &i), 0xA00);
  // Each row stands for a list node whose third slot links to the next one. The zeroed last link
  // ends the list, and a step count far past the end (10) must stop there and give a null pointer.
  void* nodes[3][3] = {};
  nodes[0][2] = nodes[1];
  nodes[1][2] = nodes[2];
  EXPECT_EQ(listnth(nodes[0], 0), nodes[0]);
  EXPECT_EQ(listnth(nodes[0], 2), nodes[2]);
  EXPECT_EQ(listnth(nodes[0], 3), nullptr);
  EXPECT_EQ(listnth(nodes[0], 10), nullptr);
}

}  // namespace
