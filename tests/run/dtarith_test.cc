// DATETIME and INTERVAL arithmetic by hand: the month-end, year-end and
// range rules where they differ from what a calendar library would do, the
// units that do not fit together, the signs of differences, INTERVAL times
// and divided by numbers and by INTERVAL values, null operands, bad
// qualifiers, and records whose digit counts or leading fields are far out
// of line with their qualifiers.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <time.h>

#include <random>
#include <string>

#include "qvrrun/dates.h"
#include "qvrrun/locenv.h"
#include "runtime/core/tls.h"
#include "tests/support/fixed_now.h"
#include "tests/support/valrecs.h"
#include "values/time/dtansi.h"
#include "values/time/dtarith.h"
#include "values/time/dtcur.h"
#include "values/time/dtime.h"

namespace {

// Qualifiers used below.
constexpr int kYearToDay = 0x0804, kYearToSecond = 0x0E0A, kYearToMonth = 0x0602, kMonthToDay = 0x0424,
              kHourToMinute = 0x0468, kYearToF3 = 0x110D, kDayToSecond = 0x084A, kHourToSecond = 0x066A,
              kYearToMinute = 0x0C08;
constexpr int kMonth2 = 0x0222, kDay2 = 0x0244, kSecond2 = 0x02AA, kHour2Minute = 0x0468, kDay2Hour = 0x0446,
              kHour2 = 0x0266, kHour3Minute = 0x0568, kDay8 = 0x0844, kYear4Month = 0x0602, kDay3Second = 0x094A;

using qvr::testing_support::dt;

using qvr::testing_support::iv;

std::string text(const dtime_rec& r) {
  char b[qvr::DT_TEXTMAX];
  EXPECT_EQ(rdtimestr(&r.value, r.qual, b), 0);
  return b;
}

// The INTERVAL's text without the padding of its leading field.
std::string text(const intv_rec& r) {
  char b[qvr::DT_TEXTMAX];
  EXPECT_EQ(rinvstr(&r.value, r.qual, b), 0);
  std::string s = b;
  size_t f = s.find_first_not_of(' ');
  return f == std::string::npos ? "" : s.substr(f);
}

// A result under the code the call returned: its text when it succeeded,
// else the null value.
template <class R>
void expect_outcome(const R& out, int rc, const char* want) {
  if (rc == 0) {
    EXPECT_EQ(text(out), want);
  } else {
    EXPECT_TRUE(qvr::decisnull(&out.value));
  }
}

// A fixed current time for the datetimes without a year.
class DtArith : public qvr::testing_support::FixedNow {
 protected:
  DtArith() : FixedNow("2023-06-15 10:20:30.00000") {}
};

TEST_F(DtArith, AddingIntervalsAtMonthAndYearEnds) {
  struct Case {
    int dq;
    const char* d;
    int iq;
    const char* i;
    int rc;
    const char* want;
  } cases[] = {
      // No moving to the month's last day: a day the month lacks fails.
      {kYearToDay, "1999-01-31", kMonth2, "1", -1267, ""},
      {kYearToDay, "2000-01-31", kMonth2, "1", -1267, ""},
      {kYearToDay, "2000-01-29", kMonth2, "1", 0, "2000-02-29"},
      {kYearToDay, "2000-02-29", kYear4Month, "1-00", -1267, ""},
      {kYearToDay, "2000-02-29", kYear4Month, "4-00", 0, "2004-02-29"},
      {kYearToDay, "2000-03-31", kMonth2, "-1", -1267, ""},
      {kYearToDay, "1999-12-31", kDay2, "1", 0, "2000-01-01"},
      {kYearToSecond, "1999-12-31 23:59:59", kSecond2, "1", 0, "2000-01-01 00:00:00"},
      {kYearToSecond, "2000-01-01 00:00:00", kSecond2, "-1", 0, "1999-12-31 23:59:59"},
      {kYearToMonth, "1999-12", kMonth2, "1", 0, "2000-01"},
      {kYearToMonth, "2000-01", kMonth2, "-1", 0, "1999-12"},
      {kYearToMonth, "9999-12", kMonth2, "1", -1267, ""},
      {kYearToMonth, "0001-01", kMonth2, "-1", -1267, ""},
      {kYearToDay, "9999-12-31", kDay2, "1", -1204, ""},
      {kYearToDay, "0001-01-01", kDay2, "-1", -1204, ""},
      {kYearToDay, "2000-02-28", kDay8, "36500", 0, "2100-02-03"},
      // Without a year: the year must not change, and February has 29 days.
      {kMonthToDay, "12-31", kDay2, "1", -1267, ""},
      {kMonthToDay, "03-01", kDay2, "-1", 0, "02-28"},
      {kMonthToDay, "01-29", kMonth2, "1", 0, "02-29"},
      {kMonthToDay, "01-30", kMonth2, "1", -1267, ""},
      {kMonthToDay, "11-30", kMonth2, "2", -1267, ""},
      // A DAY start counts days of no month: 1..31.
      {kDayToSecond, "30 23:00:00", kHour2, "1", 0, "31 00:00:00"},
      {kDayToSecond, "31 23:00:00", kHour2, "1", -1267, ""},
      {kDayToSecond, "01 00:00:00", kHour2, "-1", -1267, ""},
      // Within the day only.
      {kHourToSecond, "23:59:59", kSecond2, "1", -1267, ""},
      {kHourToSecond, "00:00:00", kSecond2, "-1", -1267, ""},
      {kHourToSecond, "10:00:00", kHour2Minute, "-9:59", 0, "00:01:00"},
      // Fields after the interval's end are kept.
      {kYearToF3, "2000-02-28 23:59:59.999", kDay2Hour, "1 01", 0, "2000-03-01 00:59:59.999"},
      {kYearToF3, "2000-02-28 23:59:59.999", 0x05AD, "0.001", 0, "2000-02-29 00:00:00.000"},
      // Fractions only: an interval from SECOND adds its fraction, and whole
      // seconds have nowhere to go.
      {0x03CD, ".500", 0x05AD, "0.250", 0, ".750"},
      {0x03CD, ".500", 0x05AD, "1.250", -1267, ""},
      {0x03CD, ".500", 0x05AD, "0.600", -1267, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.d) + " + " + c.i);
    dtime_rec d = dt(c.dq, c.d), out;
    intv_rec i = iv(c.iq, c.i);
    out.qual = 0;
    EXPECT_EQ(dtaddinv(&d, &i, &out), c.rc);
    EXPECT_EQ(out.qual, c.dq);
    expect_outcome(out, c.rc, c.want);
  }
}

TEST_F(DtArith, UnitsThatDoNotFitTogether) {
  struct Case {
    int dq;
    const char* d;
    int iq;
    const char* i;
    int rc;
  } cases[] = {
      {kHourToMinute, "10:30", kDay2Hour, "1 01", -1266},    // the interval starts before the datetime
      {kYearToDay, "2000-01-01", kHour2Minute, "1:01", -1266},  // the interval ends after it
      {kYearToMonth, "2000-01", kDay2, "1", -1266},
      {kMonthToDay, "01-01", kYear4Month, "1-01", -1266},
      {kYearToSecond, "2000-01-01 00:00:00", kYear4Month, "1-01", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.d) + " + " + c.i);
    dtime_rec d = dt(c.dq, c.d), out;
    intv_rec i = iv(c.iq, c.i);
    EXPECT_EQ(dtaddinv(&d, &i, &out), c.rc);
    if (c.rc != 0) {
      EXPECT_TRUE(qvr::decisnull(&out.value));
    }
  }
  // Qualifiers that are no DATETIME or INTERVAL qualifier at all.
  dtime_rec d = dt(kYearToDay, "2000-01-01"), out;
  intv_rec i = iv(kDay2, "1");
  i.qual = 0x0460;
  EXPECT_EQ(dtaddinv(&d, &i, &out), -1268);
  EXPECT_TRUE(qvr::decisnull(&out.value));
  i.qual = kDay2;
  d.qual = 0x0860;
  EXPECT_EQ(dtaddinv(&d, &i, &out), -1268);
  EXPECT_EQ(dtaddinv(nullptr, nullptr, nullptr), -1268);
}

TEST_F(DtArith, SubtractingAnIntervalLeavesItsSign) {
  dtime_rec d = dt(kYearToDay, "2000-03-01"), out;
  intv_rec i = iv(kDay2, "1");
  intv_rec before = i;
  EXPECT_EQ(dtsubinv(&d, &i, &out), 0);
  EXPECT_EQ(text(out), "2000-02-29");
  EXPECT_EQ(memcmp(&i, &before, sizeof i), 0);
  intv_rec back = iv(kDay2, "-1");
  EXPECT_EQ(dtsubinv(&out, &back, &out), 0);  // the result may be the operand
  EXPECT_EQ(text(out), "2000-03-01");
  EXPECT_EQ(back.value.pos, 0);
}

TEST_F(DtArith, NullOperandsGiveNullResults) {
  dtime_rec d = dt(kYearToDay, "2000-03-01"), nd, out;
  intv_rec i = iv(kDay2, "1"), ni, iout;
  nd.qual = kYearToDay;
  qvr::decsetnull(&nd.value);
  ni.qual = kDay2;
  qvr::decsetnull(&ni.value);
  deccvint(7, &out.value);
  EXPECT_EQ(dtaddinv(&nd, &i, &out), 0);
  EXPECT_TRUE(qvr::decisnull(&out.value));
  deccvint(7, &out.value);
  EXPECT_EQ(dtaddinv(&d, &ni, &out), 0);
  EXPECT_TRUE(qvr::decisnull(&out.value));
  deccvint(7, &out.value);
  EXPECT_EQ(dtsubinv(&d, &ni, &out), 0);
  EXPECT_TRUE(qvr::decisnull(&out.value));
  iout.qual = kDay8;
  deccvint(7, &iout.value);
  EXPECT_EQ(dtsub(&d, &nd, &iout), 0);
  EXPECT_TRUE(qvr::decisnull(&iout.value));
  deccvint(7, &iout.value);
  EXPECT_EQ(invmuldbl(&ni, 2.0, &iout), 0);
  EXPECT_TRUE(qvr::decisnull(&iout.value));
  double ratio = 0;
  EXPECT_EQ(invdivinv(&ni, &i, &ratio), 0);
  unsigned char ff[sizeof ratio];
  memset(ff, 0xFF, sizeof ff);
  EXPECT_EQ(memcmp(&ratio, ff, sizeof ratio), 0);  // the null FLOAT
}

TEST_F(DtArith, DifferencesOfDatetimes) {
  struct Case {
    int q1;
    const char* d1;
    int q2;
    const char* d2;
    int outq;
    int rc;
    const char* want;
  } cases[] = {
      {kYearToDay, "2000-03-01", kYearToDay, "2000-02-28", kDay8, 0, "2"},
      {kYearToDay, "2000-02-28", kYearToDay, "2000-03-01", kDay8, 0, "-2"},
      {kHourToMinute, "09:45", kHourToMinute, "10:30", kHour2Minute, 0, "-0:45"},
      {kYearToSecond, "2000-01-01 00:00:00", kYearToSecond, "1999-12-31 23:59:59", 0x0E4A, 0, "0 00:00:01"},
      {kYearToSecond, "9999-12-31 23:59:59", kYearToSecond, "0001-01-01 00:00:00", 0x0E4A, 0, "3652058 23:59:59"},
      {kYearToSecond, "9999-12-31 23:59:59", kYearToSecond, "0001-01-01 00:00:00", kDay3Second, -1265, ""},
      {kYearToSecond, "2000-01-02 03:04:05", kYearToSecond, "2000-01-01 00:00:00", 0x0446, 0, "1 03"},
      {kYearToMonth, "2000-01", kYearToMonth, "1999-03", kYear4Month, 0, "0-10"},
      {kYearToMonth, "1999-03", kYearToMonth, "2000-01", 0x0322, 0, "-10"},
      {kYearToMonth, "2000-01", kYearToMonth, "1999-03", kDay8, -1266, ""},
      {kMonthToDay, "03-01", kMonthToDay, "02-28", 0x0444, 0, "1"},  // 2023
      {kMonthToDay, "02-29", kMonthToDay, "02-28", 0x0444, -1206, ""},
      // The second operand takes the leading fields from the current time.
      {kYearToMinute, "2023-06-16 10:20", kHourToMinute, "10:20", 0x0C48, 0, "1 00:00"},
      {kYearToDay, "2000-01-01", 0x0460, "", kDay8, -1268, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.d1) + " - " + c.d2);
    dtime_rec a = dt(c.q1, c.d1), b;
    b.qual = static_cast<int16_t>(c.q2);
    if (dtqualcheck(0, c.q2) == 0)
      b = dt(c.q2, c.d2);
    else
      deccvint(1, &b.value);
    intv_rec out;
    out.qual = static_cast<int16_t>(c.outq);
    EXPECT_EQ(dtsub(&a, &b, &out), c.rc);
    expect_outcome(out, c.rc, c.want);
  }
}

TEST(DtDiffQual, StartsAtDayWhenTheDateHasADay) {
  struct Case {
    int q, want;
  } cases[] = {
      {0x0E0A, 0x0E4A}, {0x0602, 0x0602}, {0x066A, 0x066A}, {0x0804, 0x0844},
      {0x0424, 0x0444}, {0x0A26, 0x0A46}, {0x110D, 0x114D}, {0x0400, 0x0400},
  };
  for (const Case& c : cases) EXPECT_EQ(dtdiffqual(c.q), c.want) << std::hex << c.q;
}

TEST_F(DtArith, IntervalsTimesAndDividedByNumbers) {
  struct Case {
    int q;
    const char* i;
    double x;
    bool divide;
    int outq;
    int rc;
    const char* want;
  } cases[] = {
      {kHour2Minute, "10:30", 2.5, false, kHour2Minute, 0, "26:15"},
      {kHour2Minute, "10:30", 0.0, true, kHour2Minute, -1202, ""},
      {kHour2Minute, "10:30", 2.0, true, kHour2Minute, 0, "5:15"},
      {kHour2Minute, "10:30", -4.0, true, kHour2Minute, 0, "-2:37"},  // truncated toward zero
      {kHour2Minute, "-0:01", 100.0, true, kHour2Minute, 0, "0:00"},  // no negative zero
      {kHour2Minute, "-0:01", 0.01, false, kHour2Minute, 0, "0:00"},
      {kHour3Minute, "100:00", 0.5, false, kHour2Minute, -1265, ""},  // converted to the target first
      {kHour2Minute, "50:00", 2.0, false, kHour2Minute, -1265, ""},
      {kHour2Minute, "50:00", 2.0, false, kHour3Minute, 0, "100:00"},
      {kYear4Month, "1-06", 3.0, false, kYear4Month, 0, "4-06"},
      {kYear4Month, "1-06", 3.0, false, kDay2, -1266, ""},
      {0x05AD, "1.500", 3.0, true, 0x05AD, 0, "0.500"},
      {kDay2Hour, "1 12", 1e300, false, kDay2Hour, -1200, ""},
      {kDay2Hour, "1 12", 1e9, false, kDay2Hour, -1265, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.i) + (c.divide ? " / " : " * ") + std::to_string(c.x));
    intv_rec i = iv(c.q, c.i), out;
    out.qual = static_cast<int16_t>(c.outq);
    EXPECT_EQ(c.divide ? invdivdbl(&i, c.x, &out) : invmuldbl(&i, c.x, &out), c.rc);
    expect_outcome(out, c.rc, c.want);
  }
  intv_rec i = iv(kHour2Minute, "10:30"), out;
  out.qual = 0x0460;
  EXPECT_EQ(invmuldbl(&i, 2.0, &out), -1268);
  out.qual = kHour2Minute;
  EXPECT_NE(invmuldbl(&i, NAN, &out), 0);
  EXPECT_EQ(invmuldbl(nullptr, 2.0, &out), -1268);
}

TEST_F(DtArith, RatiosOfIntervals) {
  struct Case {
    int q1;
    const char* i1;
    int q2;
    const char* i2;
    int rc;
    double want;
  } cases[] = {
      {kDay2Hour, "1 12", kHour2, "12", 0, 3.0},
      {kHour2, "12", kDay2Hour, "1 12", 0, 12.0 / 36.0},
      {kHour2Minute, "1:30", kHour2Minute, "-0:45", 0, -2.0},
      {kYear4Month, "1-06", 0x0222, "6", 0, 3.0},
      {kYear4Month, "1-06", kDay2, "6", -1268, 0},  // different classes
      {kHour2, "12", kHour2Minute, "0:00", -1202, 0},
      {kDay2Hour, "1 12", 0x0566, "99999", -1265, 0},  // does not fit DAY(2)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.i1) + " / " + c.i2);
    intv_rec a = iv(c.q1, c.i1), b = iv(c.q2, c.i2);
    double r = -7;
    EXPECT_EQ(invdivinv(&a, &b, &r), c.rc);
    if (c.rc == 0) {
      EXPECT_DOUBLE_EQ(r, c.want);
    }
  }
}

TEST_F(DtArith, OutlandishRecordsAreRefusedNotRead) {
  // A leading field of 24 digits: no DATETIME can absorb it, and the walk
  // must neither overflow nor spin.
  intv_rec big;
  big.qual = TU_DTENCODE(24, TU_SECOND, TU_SECOND);
  ASSERT_EQ(rstrinv("999999999999999999999999", &big.value, big.qual), 0);
  dtime_rec d = dt(kYearToSecond, "2000-01-01 00:00:00"), out;
  EXPECT_EQ(dtaddinv(&d, &big, &out), -1267);
  EXPECT_EQ(dtsubinv(&d, &big, &out), -1267);
  // The largest span that still fits: 10,000 years of seconds less one.
  intv_rec wide;
  wide.qual = TU_DTENCODE(12, TU_SECOND, TU_SECOND);
  ASSERT_EQ(rstrinv("315537897599", &wide.value, wide.qual), 0);
  dtime_rec first = dt(kYearToSecond, "0001-01-01 00:00:00");
  EXPECT_EQ(dtaddinv(&first, &wide, &out), 0);
  EXPECT_EQ(text(out), "9999-12-31 23:59:59");
  // Digit counts too small for the qualifier's units.
  dtime_rec shortdt;
  shortdt.qual = TU_DTENCODE(2, TU_YEAR, TU_SECOND);
  deccvint(5, &shortdt.value);
  intv_rec one = iv(kSecond2, "1");
  EXPECT_EQ(dtaddinv(&shortdt, &one, &out), -1268);
  intv_rec shortiv;
  shortiv.qual = TU_DTENCODE(1, TU_DAY, TU_SECOND);
  deccvint(5, &shortiv.value);
  EXPECT_EQ(dtaddinv(&d, &shortiv, &out), -1268);
  intv_rec diff;
  diff.qual = kDay8;
  EXPECT_EQ(dtsub(&shortdt, &d, &diff), -1268);
  // Digit bytes beyond 99 in a record made by hand.
  dtime_rec odd = d;
  for (int k = 0; k < odd.value.ndgts; ++k) odd.value.dgts[k] = 255;
  dtaddinv(&odd, &one, &out);
  dtsub(&odd, &d, &diff);
  dtsub(&d, &odd, &diff);
}

TEST_F(DtArith, TheCurrentDateHookReadsTheCurrentTime) {
  // The override set through setdtnow, as dtnow hands it out.
  xn_daterec date{};
  EXPECT_EQ(cl_ext_currdate(&date), 0);
  EXPECT_EQ(date.year, 2023);
  EXPECT_EQ(date.month, 6);
  EXPECT_EQ(date.day, 15);
  dec_rec other;
  ASSERT_EQ(rstrdtime("0999-12-31 00:00:00.00000", &other, 0x130F), 0);
  setdtnow(&other);
  EXPECT_EQ(cl_ext_currdate(&date), 0);
  EXPECT_EQ(date.year, 999);
  EXPECT_EQ(date.month, 12);
  EXPECT_EQ(date.day, 31);
  // Without the override: the clock's local date.
  setdtnow(nullptr);
  time_t t = time(nullptr);
  struct tm tm;
  ASSERT_NE(localtime_r(&t, &tm), nullptr);
  EXPECT_EQ(cl_ext_currdate(&date), 0);
  EXPECT_EQ(date.year, tm.tm_year + 1900);
  EXPECT_EQ(cl_ext_currdate(nullptr), -1);
}

// The decimal text of a 128-bit integer.
std::string text128(unsigned __int128 x) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(x % 10)));
    x /= 10;
  } while (x != 0);
  return s;
}

TEST(DecDivSmall, LongDivisionAgainstIntegerArithmetic) {
  std::mt19937_64 rnd(6126);
  for (int i = 0; i < 20000; ++i) {
    unsigned __int128 x = (static_cast<unsigned __int128>(rnd()) << 64 | rnd());
    x %= static_cast<unsigned __int128>(10000000000000000ull) * 10000000000000000ull;  // 32 digits
    x >>= rnd() % 100;
    int divisor = static_cast<int>(1 + rnd() % (i % 3 == 0 ? 100 : 100000));
    std::string t = (i & 1 ? "-" : "") + text128(x);
    dec_rec v;
    ASSERT_EQ(deccvasc(t.c_str(), static_cast<int>(t.size()), &v), 0) << t;
    int rem = -1;
    decdivsmall(&v, divisor, &rem);
    EXPECT_EQ(rem, static_cast<int>(x % static_cast<unsigned>(divisor))) << t << " / " << divisor;
    std::string want = (i & 1 && x / static_cast<unsigned>(divisor) != 0 ? "-" : "") + text128(x / static_cast<unsigned>(divisor));
    dec_rec w;
    ASSERT_EQ(deccvasc(want.c_str(), static_cast<int>(want.size()), &w), 0);
    EXPECT_EQ(deccmp(&v, &w), 0) << t << " / " << divisor;
  }
  // Nothing to divide: null, zero, no integer digits, a divisor below 1.
  dec_rec v;
  qvr::decsetnull(&v);
  int rem = 7;
  decdivsmall(&v, 3, &rem);
  EXPECT_TRUE(qvr::decisnull(&v));
  EXPECT_EQ(rem, 0);
  deccvasc("0.5", 3, &v);
  decdivsmall(&v, 3, &rem);
  EXPECT_EQ(rem, 0);
  deccvint(10, &v);
  decdivsmall(&v, 0, &rem);
  EXPECT_EQ(rem, 0);
  EXPECT_EQ(v.dgts[0], 10);
  // Digits implied by the exponent count as zeros: 10^40 / 7.
  deccvasc("1e40", 4, &v);
  decdivsmall(&v, 7, &rem);
  EXPECT_EQ(rem, 4);  // 10^40 mod 7
  decdivsmall(nullptr, 3, nullptr);
}

}  // namespace
