// DATETIME and INTERVAL text in ANSI form and the conversions between
// qualifiers and DATE: readers and writers over worked examples, texts of
// any length and characters, qualifier extension with a fixed current
// time, INTERVAL copies through counts. Day numbers come from Python's
// datetime ((date(y, m, d) - date(1899, 12, 31)).days).
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <random>
#include <string>

#include "runtime/core/tls.h"
#include "values/time/dtansi.h"
#include "values/time/dtime.h"

namespace {

// The high byte is the total number of digits, the low byte the first and last unit, counted in
// steps of two from year 0 to second A. 0x0804 is 8 digits from year to day. A fraction starts at
// C and ends at D for three digits or F for five.
constexpr int kYearToDay = 0x0804, kYearToSecond = 0x0E0A, kYearToF3 = 0x110D, kYearToF5 = 0x130F;
constexpr int kHourToMinute = 0x0468, kHourToSecond = 0x066A, kFracToF3 = 0x03CD, kYearToMonth = 0x0602;
// For intervals the first unit may have a width of its own: DAY(3) TO HOUR has 3 + 2 = 5 digits,
// hence 0x0546. Datetime and interval can share a code, as 0x0468 does; the function called
// decides how it is read.
constexpr int kDay3ToHour = 0x0546, kDay2ToSecond = 0x084A, kHour3ToMinute = 0x0568, kDay2ToMinute = 0x0648;
constexpr int kDay2ToHour = 0x0446, kHour2ToMinute = 0x0468, kYear4ToMonth = 0x0602, kDay3ToF3 = 0x0C4D;

// Like itext below, it also expects success for a null value, which is written as an empty text.
std::string dtext(const dec_rec& d, int q) {
  char b[qvr::DT_TEXTMAX];
  EXPECT_EQ(rdtimestr(&d, q, b), 0);
  return b;
}
std::string itext(const dec_rec& d, int q) {
  char b[qvr::DT_TEXTMAX];
  EXPECT_EQ(rinvstr(&d, q, b), 0);
  return b;
}

// The fields of a value as its digit buffer, hex bytes.
std::string fields(const dec_rec& d, int q) {
  // A byte holds two decimal digits as a number from 0 to 99 and is printed in decimal, so 1999
  // appears as "19 99". The sign of an interval does not show here.
  unsigned char b[16] = {0};
  dtunpack(&d, q, b);
  std::string s;
  char h[4];
  for (int i = 0; i < qvr::dtbuflen(q); ++i) {
    snprintf(h, sizeof h, "%02d", b[i]);
    if (!s.empty()) s += ' ';
    s += h;
  }
  return s;
}

TEST(DatetimeText, ReadsAndWritesTheAnsiForm) {
  // The codes tell where reading failed: -1261 too many digits in the first field, -1262 a missing
  // or wrong character, -1263 a value out of range, -1264 text left over at the end, -1268 a
  // qualifier that is not valid, -1271 a fraction without its point.
  struct Case {
    const char* text;
    int qual;
    int rc;
    // Fraction digits are paired from the point and filled with a zero on the right: .123 is
    // stored as 12 30 and .1 as 10 00. Whole fields are filled on the left, so the year 999 is 09
    // 99.
    const char* fields;  // the digit buffer after a successful read
    const char* back;    // the text written back
  } cases[] = {
      {"1999-12-31", kYearToDay, 0, "19 99 12 31", "1999-12-31"},
      {"  1999-12-31  ", kYearToDay, 0, "19 99 12 31", "1999-12-31"},
      {"1999-12", kYearToDay, -1262, nullptr, nullptr},
      {"1999-12-31 10:11:12.5", kYearToSecond, -1264, nullptr, nullptr},
      {"1999-12-31 10:11:12  \t", kYearToSecond, 0, "19 99 12 31 10 11 12", "1999-12-31 10:11:12"},
      {"1999-12-31 10:11:12", kYearToF3, -1262, nullptr, nullptr},
      {"1999-12-31 10:11:12.1", kYearToF3, 0, "19 99 12 31 10 11 12 10 00", "1999-12-31 10:11:12.100"},
      {"1999-12-31 10:11:12.123", kYearToF3, 0, "19 99 12 31 10 11 12 12 30", "1999-12-31 10:11:12.123"},
      {"1999-12-31 10:11:12.12345", kYearToF5, 0, "19 99 12 31 10 11 12 12 34 50", "1999-12-31 10:11:12.12345"},
      {"1999-12-31 10:11:12.1234", kYearToF3, -1264, nullptr, nullptr},  // digits beyond the end stay in the text
      {"24:00", kHourToMinute, -1263, nullptr, nullptr},
      {"10:30", kHourToMinute, 0, "10 30", "10:30"},
      {"1:5", kHourToMinute, 0, "01 05", "01:05"},
      {"10: 5", kHourToMinute, 0, "10 05", "10:05"},  // a blank and one digit
      {"10:11:12.", kHourToSecond, 0, "10 11 12", "10:11:12"},
      {"0.5", kFracToF3, 0, "50 00", ".500"},
      {".5", kFracToF3, 0, "50 00", ".500"},
      {"5", kFracToF3, -1271, nullptr, nullptr},
      {"999-01-01", kYearToDay, 0, "09 99 01 01", "0999-01-01"},
      {"1999-02-30", kYearToDay, -1263, nullptr, nullptr},
      {"2000-02-29", kYearToDay, 0, "20 00 02 29", "2000-02-29"},
      {"1900-02-29", kYearToDay, -1263, nullptr, nullptr},
      {"19999-01-01", kYearToDay, -1261, nullptr, nullptr},
      {"1999/12/31", kYearToDay, -1262, nullptr, nullptr},
      {"1999-12-31x", kYearToDay, -1264, nullptr, nullptr},
      {"x", kYearToDay, -1262, nullptr, nullptr},
      {"1999-12-31", 0x0440, -1268, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    dec_rec d;
    EXPECT_EQ(rstrdtime(c.text, &d, c.qual), c.rc) << c.text;
    if (c.rc != 0) continue;
    EXPECT_EQ(fields(d, c.qual), c.fields) << c.text;
    EXPECT_EQ(dtext(d, c.qual), c.back) << c.text;
  }
  // The digit bytes and exponent of a packed value.
  dec_rec d;
  ASSERT_EQ(rstrdtime("1999-12-31 10:11:12.123", &d, kYearToF3), 0);
  // Seven pairs, from the century to the seconds, stand before the point and two hold the
  // fraction, which makes nine digits of base 100.
  EXPECT_EQ(d.exp, 7);
  EXPECT_EQ(d.ndgts, 9);
  // Empty and blank texts are null, without an error.
  EXPECT_EQ(rstrdtime("", &d, kYearToDay), 0);
  EXPECT_EQ(d.pos, -1);
  EXPECT_EQ(rstrdtime("    ", &d, kYearToDay), 0);
  EXPECT_EQ(d.pos, -1);
  char b[qvr::DT_TEXTMAX];
  EXPECT_EQ(rdtimestr(&d, kYearToDay, b), 0);
  EXPECT_STREQ(b, "");
  // The value is null at this point, and the qualifier is still checked.
  EXPECT_EQ(rdtimestr(&d, 0x0440, b), -1268);
}

TEST(DatetimeText, TwoDigitYearsTakeTheirCenturyFromThePolicy) {
  dec_rec d;
  int rc = rstrdtime("99-12-31", &d, kYearToDay);
  ASSERT_EQ(rc, 0);
  std::string f = fields(d, kYearToDay);
  // The test fixes the last two digits of the year and accepts either century, since the policy
  // decides between them.
  EXPECT_EQ(f.substr(2), " 99 12 31");
  EXPECT_TRUE(f.substr(0, 2) == "19" || f.substr(0, 2) == "20") << f;
}

TEST(IntervalText, ReadsAndWritesTheAnsiForm) {
  // The first field is bounded only by its digits, so HOUR(5) takes 99999, while later fields must
  // stay below 24 hours, 60 minutes or 12 months. The writer right-aligns the first field with one
  // extra place for the sign, and puts the minus directly before the digits.
  struct Case {
    const char* text;
    int qual;
    int rc;
    const char* fields;
    const char* back;
  } cases[] = {
      {"5 10", kDay3ToHour, 0, "00 05 10", "   5 10"},
      {"-5 10", kDay3ToHour, 0, "00 05 10", "  -5 10"},
      {"  -5 10", kDay3ToHour, 0, "00 05 10", "  -5 10"},
      {"123 23", kDay3ToHour, 0, "01 23 23", " 123 23"},
      {"1234 10", kDay3ToHour, -1261, nullptr, nullptr},
      {"5 24", kDay3ToHour, -1263, nullptr, nullptr},
      {"0:05", kHour2ToMinute, 0, "00 05", "  0:05"},
      {"99999:59", 0x0768, 0, "09 99 99 59", " 99999:59"},  // HOUR(5) TO MINUTE
      {"10:60", kHour2ToMinute, -1263, nullptr, nullptr},
      {"12-11", kYear4ToMonth, 0, "00 12 11", "   12-11"},
      {"12-12", kYear4ToMonth, -1263, nullptr, nullptr},
      {"5 10:11:12.123", kDay3ToF3, 0, "00 05 10 11 12 12 30", "   5 10:11:12.123"},
      {"5 10", 0x0424 /* YEAR TO DAY */, -1268, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    dec_rec d;
    EXPECT_EQ(rstrinv(c.text, &d, c.qual), c.rc) << c.text;
    if (c.rc != 0) continue;
    EXPECT_EQ(fields(d, c.qual), c.fields) << c.text;
    EXPECT_EQ(itext(d, c.qual), c.back) << c.text;
  }
  // A lone minus sign reads as null and stays null.
  dec_rec d;
  EXPECT_EQ(rstrinv(" - ", &d, kDay3ToHour), 0);
  EXPECT_EQ(d.pos, -1);
  EXPECT_EQ(itext(d, kDay3ToHour), "");
}

// Texts of any length and of any bytes: the reader never reads past the
// NUL and never writes past the record; every result is one of its codes.
TEST(DatetimeText, AnyTextIsReadSafely) {
  // A fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937 rng(20);
  const char alphabet[] = "0123456789 -:.x\t";
  const int quals[] = {kYearToDay, kYearToF5, kHourToMinute, kFracToF3, kDay3ToHour, kDay3ToF3, 0x0768, 0x1868};
  for (int i = 0; i < 20000; ++i) {
    size_t len = rng() % 60;
    std::string s;
    // The alphabet is mostly digits and separators, so that some texts get past the first field.
    // The - 1 leaves out the closing NUL, which would end a text early.
    for (size_t k = 0; k < len; ++k) s += alphabet[rng() % (sizeof alphabet - 1)];
    int q = quals[rng() % (sizeof quals / sizeof quals[0])];
    dec_rec d;
    int rc = (rng() & 1) ? rstrdtime(s.c_str(), &d, q) : rstrinv(s.c_str(), &d, q);
    ASSERT_TRUE(rc == 0 || rc == -1261 || rc == -1262 || rc == -1263 || rc == -1264 || rc == -1268 ||
                rc == -1271 || (rc <= -1204 && rc >= -1218))
        << s << " " << rc;
    if (rc == 0 && d.pos != -1) {
      char b[qvr::DT_TEXTMAX];
      // The writer is drawn independently of the reader, so an interval may go to the datetime
      // writer and the reverse. -1268 is therefore a permitted answer.
      int w = (rng() & 1) ? rdtimestr(&d, q, b) : rinvstr(&d, q, b);
      ASSERT_TRUE(w == 0 || w == -1268);
      if (w == 0) {
        ASSERT_LT(strlen(b), sizeof b);
      }
    }
  }
}

class FixedNow : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2024-02-29 13:14:15, as dtnow returns it (YEAR TO FRACTION(5)).
    ASSERT_EQ(rstrdtime("2024-02-29 13:14:15.00000", &now_, kYearToF5), 0);
    valstate* vs = valstateget();
    ASSERT_NE(vs, nullptr);
    // The address is stored, not the value, so now_ has to stay alive while it is in use. TearDown
    // takes it out again; otherwise later tests on this thread would follow a pointer to a
    // destroyed fixture.
    vs->dtoverride = &now_;
  }
  void TearDown() override { valstateget()->dtoverride = nullptr; }
  dec_rec now_;
};

TEST_F(FixedNow, ExtendingAndShorteningDatetimes) {
  // Units missing in front come from the current time, so 10:30 becomes 2024-02-29 10:30. Units
  // missing at the end get their lowest value, 01 for a day and 00 for times. Shortening drops
  // units without rounding.
  struct Case {
    const char* text;
    int from;
    int to;
    const char* want;
  } cases[] = {
      {"1999-12", kYearToMonth, kYearToDay, "1999-12-01"},
      {"1999-12", kYearToMonth, kYearToSecond, "1999-12-01 00:00:00"},
      {"10:30", kHourToMinute, 0x0C08 /* YEAR TO MINUTE */, "2024-02-29 10:30"},
      {"1999-12-31 10:11:12", kYearToSecond, kHourToMinute, "10:11"},
      {"1999-12-31 10:11:12.123", kYearToF3, kYearToSecond, "1999-12-31 10:11:12"},
      {"10:11:12", kHourToSecond, kYearToF3, "2024-02-29 10:11:12.000"},
      {"1999-12-31", kYearToDay, kYearToDay, "1999-12-31"},
  };
  for (const Case& c : cases) {
    dec_rec src, dst;
    ASSERT_EQ(rstrdtime(c.text, &src, c.from), 0) << c.text;
    EXPECT_EQ(rdtextend(&src, c.from, &dst, c.to), 0) << c.text;
    EXPECT_EQ(dtext(dst, c.to), c.want) << c.text;
  }
  dec_rec src, dst;
  ASSERT_EQ(rstrdtime("1999-12", &src, kYearToMonth), 0);
  EXPECT_EQ(rdtextend(&src, kYearToMonth, &dst, 0x0440), -1268);
  src.pos = -1;
  EXPECT_EQ(rdtextend(&src, kYearToMonth, &dst, kYearToDay), 0);
  EXPECT_EQ(dst.pos, -1);
}

TEST_F(FixedNow, DatetimesAndDates) {
  dec_rec d;
  int32_t day = 0;
  ASSERT_EQ(rstrdtime("1999-12-31 23:59:59", &d, kYearToSecond), 0);
  EXPECT_EQ(rdttodate(&d, kYearToSecond, &day), 0);
  EXPECT_EQ(day, 36524);
  // The year comes from the fixed time. Were it not a leap year, this date would not exist.
  ASSERT_EQ(rstrdtime("02-29", &d, 0x0424 /* MONTH TO DAY */), 0);
  EXPECT_EQ(rdttodate(&d, 0x0424, &day), 0) << "2024 is a leap year";
  EXPECT_EQ(day, 45350);
  d.pos = -1;
  EXPECT_EQ(rdttodate(&d, kYearToDay, &day), 0);
  // INT32_MIN is the null of a DATE. Day 1 is 1900-01-01, so earlier dates have numbers of 0 and
  // below.
  EXPECT_EQ(day, INT32_MIN);
  datetodt(36524, &d, kYearToSecond);
  EXPECT_EQ(dtext(d, kYearToSecond), "1999-12-31 00:00:00");
  datetodt(1, &d, kYearToDay);
  EXPECT_EQ(dtext(d, kYearToDay), "1900-01-01");
  datetodt(-693594, &d, kYearToDay);
  EXPECT_EQ(dtext(d, kYearToDay), "0001-01-01");
}

TEST(IntervalCopy, BetweenQualifiersOfOneClass) {
  // Values are converted through a count of units. 100:30 is 4 * 24 + 4 hours, so 4 days 04:30,
  // and two digits of hours cannot hold it, which gives -1265. 12-11 is 12 * 12 + 11 = 155 months.
  // -1266 stands for qualifiers without a common unit. Units below the target's last one are
  // dropped.
  struct Case {
    const char* text;
    int from;
    int to;
    int err;
    const char* want;
  } cases[] = {
      {"100:30", kHour3ToMinute, kDay2ToMinute, 0, "  4 04:30"},
      {"100:30", kHour3ToMinute, kDay2ToHour, 0, "  4 04"},
      {"100:30", kHour3ToMinute, kHour2ToMinute, -1265, ""},
      {"-100:30", kHour3ToMinute, kDay2ToMinute, 0, " -4 04:30"},
      {"12-11", kYear4ToMonth, 0x0422 /* MONTH(4) TO MONTH */, 0, "  155"},
      {"12-11", kYear4ToMonth, kDay2ToHour, -1266, ""},
      {"10:11", 0x048A /* MINUTE TO SECOND */, kDay2ToHour, -1266, ""},
      {"5 10:11:12.123", kDay3ToF3, 0x0C6D /* HOUR(5) TO FRACTION(3) */, 0, "   130:11:12.123"},
      {"5 10:11:12.123", kDay3ToF3, kDay2ToSecond, 0, "  5 10:11:12"},
      {"5 10", kDay3ToHour, kDay3ToHour, 0, "   5 10"},
  };
  for (const Case& c : cases) {
    dec_rec src, dst;
    ASSERT_EQ(rstrinv(c.text, &src, c.from), 0) << c.text;
    rinvcopy(&src, c.from, &dst, c.to);
    // The outcome is fetched from gettoerrno(), so it must be read before another value call can
    // replace it. On an error the target is set to null.
    EXPECT_EQ(gettoerrno(), c.err) << c.text;
    if (c.err != 0) {
      EXPECT_EQ(dst.pos, -1) << c.text;
      continue;
    }
    EXPECT_EQ(itext(dst, c.to), c.want) << c.text;
  }
  dec_rec src, dst;
  ASSERT_EQ(rstrinv("5 10", &src, kDay3ToHour), 0);
  rinvcopy(&src, kDay3ToHour, &dst, 0x0440);
  EXPECT_EQ(gettoerrno(), -1268);
  // Qualifiers the check lets through although no unit starts there (odd
  // codes, fewer digits than units) are copied within the record.
  for (int q : {0x0535, 0x0357, 0x0146, 0x016B, 0x0C5F}) {
    rinvcopy(&src, kDay3ToHour, &dst, q);
    int e = gettoerrno();
    // The exact result is left open; what matters is that the copy ends with one of its known
    // codes.
    EXPECT_TRUE(e == 0 || e == -1265 || e == -1266) << std::hex << q << " " << e;
  }
}

}  // namespace

namespace {

// The clock's current time as YEAR TO FRACTION(5): today's date as the C
// library's local time gives it, zero fraction digits.
TEST(CurrentTime, ClockAsYearToFraction5) {
  ASSERT_NE(valstateget(), nullptr);
  // An override left in place would be returned instead of the clock.
  valstateget()->dtoverride = nullptr;
  // The clock is read on both sides of dtnow, because the second may change in between; the text
  // has to match one of the two readings.
  time_t before = time(nullptr);
  dec_rec now;
  dtnow(&now);
  time_t after = time(nullptr);
  char b[qvr::DT_TEXTMAX];
  ASSERT_EQ(rdtimestr(&now, 0x130F, b), 0);
  std::string text = b;
  // 19 characters for the date and time to the second, then the point and five digits.
  ASSERT_EQ(text.size(), 25u) << text;
  EXPECT_EQ(text.substr(19), ".00000");
  char want1[32], want2[32];
  struct tm tm;
  strftime(want1, sizeof want1, "%Y-%m-%d %H:%M:%S", localtime_r(&before, &tm));
  strftime(want2, sizeof want2, "%Y-%m-%d %H:%M:%S", localtime_r(&after, &tm));
  EXPECT_TRUE(text.substr(0, 19) == want1 || text.substr(0, 19) == want2) << text;
}

}  // namespace
