// DATE values: every day of 0001-01-01..9999-12-31 and the leap years
// against Python's datetime and calendar, the error codes and their order,
// weekdays of numbers outside the range, today's date and its cache (one
// local-time conversion per hour, a new date at local midnight in a zone
// with a half-hour offset, the fixed date), the DBDATE picture, the
// DBCENTURY letter and the century of two-digit years.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "locale/century.h"
#include "qvrcfg.h"
#include "qvrrun/dates.h"
#include "qvrrun/env.h"
#include "runtime/core/tls.h"
#include "values/time/dates.h"
#include "values/time/dates_clock.h"

namespace {

// Runs the oracle script with the mode and returns its output stream.
FILE* oracle(const char* mode) {
  // The quotes keep a source path with blanks as one shell word. popen starts a shell, so the
  // stream is non-null even when python3 or the script is not there; callers notice that through
  // the status of pclose and the count of lines read.
  std::string cmd = std::string("python3 '") + QVR_TEST_SRC + "/tests/oracles/dates_oracle.py' " + mode;
  return popen(cmd.c_str(), "r");
}

TEST(DateSweep, EveryDayMatchesPythonDatetime) {
  FILE* f = oracle("days");
  ASSERT_NE(f, nullptr);
  long n;
  int m, d, y, w, lines = 0, bad = 0;
  while (fscanf(f, "%ld %d %d %d %d", &n, &m, &d, &y, &w) == 5) {
    ++lines;
    // rmdyjul and rjulmdy take three shorts in the order month, day, year, whatever order DBDATE
    // asks for in texts.
    short mdy[3] = {static_cast<short>(m), static_cast<short>(d), static_cast<short>(y)};
    // The start values show whether a function that returns 0 has stored its result: -1 is not a
    // valid month, day or year.
    int32_t got = 12345;
    short back[3] = {-1, -1, -1};
    int r1 = rmdyjul(mdy, &got);
    int r2 = rjulmdy(static_cast<int32_t>(n), back);
    int wd = rdayofweek(static_cast<int32_t>(n));
    if (r1 != 0 || got != n || r2 != 0 || back[0] != m || back[1] != d || back[2] != y || wd != w) {
      // Only the first ten mismatches are printed, but counting goes on, so an error that hits
      // every day stays readable and its extent still shows in the final count.
      if (++bad <= 10)
        ADD_FAILURE() << y << "-" << m << "-" << d << " day " << n << ": rmdyjul " << r1 << "/" << got
                      << ", rjulmdy " << r2 << " " << back[2] << "-" << back[0] << "-" << back[1]
                      << ", weekday " << wd << " want " << w;
    }
  }
  EXPECT_EQ(pclose(f), 0);
  // Both ends of the range count: from -693594 to 2958464 there are 2958464 + 693594 + 1 = 3652059
  // days. A script that stopped early would otherwise pass with few or no comparisons.
  EXPECT_EQ(lines, 3652059);
  EXPECT_EQ(bad, 0);
}

TEST(DateSweep, LeapYearsMatchPythonCalendar) {
  FILE* f = oracle("leap");
  ASSERT_NE(f, nullptr);
  int y, leap, lines = 0;
  while (fscanf(f, "%d %d", &y, &leap) == 2) {
    ++lines;
    // The two leap year functions are held to the same answer for each year, so neither can drift
    // from the other.
    EXPECT_EQ(rleapyear(y), leap) << y;
    EXPECT_EQ(xn_isleap(y), leap) << y;
  }
  EXPECT_EQ(pclose(f), 0);
  EXPECT_EQ(lines, 11601);
}

TEST(DateValues, MonthDayYearToDayNumber) {
  // The fields are checked in the order year, month, day: 13/40/0 reports the year (-1204),
  // 13/40/2000 the month (-1205) and 1/0/2000 the day (-1206). Three zeros are the null date,
  // INT32_MIN with return code 0, while 0/0/1 is an ordinary bad month.
  struct Case {
    short m, d, y;
    int rc;
    int32_t n;
  } cases[] = {
      {1, 1, 1900, 0, 1},          {12, 31, 1899, 0, 0},        {1, 1, 1, 0, -693594},
      {12, 31, 9999, 0, 2958464},  {2, 29, 2000, 0, 36584},     {3, 1, 2000, 0, 36585},
      {0, 0, 0, 0, INT32_MIN},     {2, 29, 1900, -1206, 0},     {13, 40, 2000, -1205, 0},
      {6, 1, 0, -1204, 0},         {13, 40, 0, -1204, 0},       {0, 1, 2000, -1205, 0},
      {1, 0, 2000, -1206, 0},      {4, 31, 2024, -1206, 0},     {2, 29, 2023, -1206, 0},
      {1, 1, 10000, -1204, 0},     {-1, 1, 2000, -1205, 0},     {1, -1, 2000, -1206, 0},
      {0, 0, 1, -1205, 0},         {1, 1, -1, -1204, 0},
  };
  for (const Case& c : cases) {
    short mdy[3] = {c.m, c.d, c.y};
    // No case expects day 777, so finding it after an error proves that nothing was stored.
    int32_t out = 777;
    EXPECT_EQ(rmdyjul(mdy, &out), c.rc) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(out, c.rc == 0 ? c.n : 777) << "out is untouched on error";
  }
  int32_t out;
  // A null pointer on either side gives the year's error code, not one of its own.
  EXPECT_EQ(rmdyjul(nullptr, &out), -1204);
  short mdy[3] = {1, 1, 2000};
  EXPECT_EQ(rmdyjul(mdy, nullptr), -1204);
}

TEST(DateValues, DayNumberToMonthDayYear) {
  struct Case {
    int32_t n;
    int rc;
    short m, d, y;
  } cases[] = {
      {1, 0, 1, 1, 1900},      {0, 0, 12, 31, 1899},      {-693594, 0, 1, 1, 1},
      {2958464, 0, 12, 31, 9999}, {INT32_MIN, 0, 0, 0, 0}, {2958465, -1210, 0, 0, 0},
      {-693595, -1210, 0, 0, 0}, {INT32_MAX, -1210, 0, 0, 0}, {INT32_MIN + 1, -1210, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The nines must go in each case: unlike rmdyjul, rjulmdy writes its output on errors too, as
    // three zeros. The null date gives the same zeros, so only the return code tells it from a
    // number out of range; INT32_MIN returns 0 and INT32_MIN + 1 returns -1210.
    short mdy[3] = {9, 9, 9};
    EXPECT_EQ(rjulmdy(c.n, mdy), c.rc) << c.n;
    EXPECT_EQ(mdy[0], c.m) << c.n;
    EXPECT_EQ(mdy[1], c.d) << c.n;
    EXPECT_EQ(mdy[2], c.y) << c.n;
  }
  EXPECT_EQ(rjulmdy(1, nullptr), -1210);
}

TEST(DateValues, WeekdaysStayInRangeBeyondTheValidDays) {
  // Weekdays count from 0 for Sunday. Day 0 is Sunday 1899-12-31, and since 2958464 = 7 * 422637 +
  // 5, the last valid day is a Friday. The null date also answers 0.
  EXPECT_EQ(rdayofweek(0), 0);
  EXPECT_EQ(rdayofweek(1), 1);
  EXPECT_EQ(rdayofweek(2958464), 5);
  EXPECT_EQ(rdayofweek(INT32_MIN), 0);
  // Numbers outside the range keep the seven-day cycle and never go negative.
  const int32_t starts[] = {-693600, -1000000, INT32_MIN + 1, INT32_MAX - 10, 2958460};
  // Nine steps pass through the whole cycle at least once. The runs from -693600 and 2958460 also
  // cross the first and last valid day, and INT32_MAX - 10 leaves room for s + k without overflow.
  for (int32_t s : starts) {
    int prev = rdayofweek(s);
    ASSERT_GE(prev, 0) << s;
    ASSERT_LE(prev, 6) << s;
    for (int32_t k = 1; k <= 9; ++k) {
      int w = rdayofweek(s + k);
      EXPECT_EQ(w, (prev + 1) % 7) << s + k;
      prev = w;
    }
  }
}

// A clock under the test's control: a settable time, and conversions to
// local time (the C library's, under the current TZ) that are counted.
time_t g_now;
// Counts the conversions so that a test can tell a date taken from the cache from one computed
// again, which the date alone would not show.
int g_conversions;
time_t test_now() { return g_now; }
bool test_local(time_t t, struct tm* out) {
  ++g_conversions;
  return localtime_r(&t, out) != nullptr;
}

// Puts the counted clock in place for each test and gives back the previous clock and time zone
// afterwards, since both belong to the whole process.
class Today : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    if (had_tz_) old_tz_ = tz;
    old_ = qvr::set_today_clock({&test_now, &test_local});
    // The tests use the same g_now, so a fixed or cached date left by one of them could answer for
    // the next. The counter is cleared last, after these calls.
    settoday(nullptr);
    g_conversions = 0;
  }
  void TearDown() override {
    qvr::set_today_clock(old_);
    settoday(nullptr);
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    // localtime_r need not look at TZ again by itself; without tzset later tests could go on in
    // the zone of this one.
    tzset();
  }
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  // Gives the expected day number by rmdyjul. It uses EXPECT_EQ because ASSERT_EQ cannot stand in
  // a function that returns a value.
  static int32_t day(short m, short d, short y) {
    short mdy[3] = {m, d, y};
    int32_t n = 0;
    EXPECT_EQ(rmdyjul(mdy, &n), 0);
    return n;
  }
  qvr::today_clock old_;
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(Today, ConvertsToLocalTimeOncePerHour) {
  zone("UTC0");
  g_now = 1718475600;  // 2024-06-15 18:20 UTC
  int32_t a = 0, b = 0, c = 0;
  rtoday(&a);
  // 18:20 becomes 18:40, still the same hour of the clock, so the count must stay at 1. The later
  // step of 3600 seconds leads to 19:40 and a second conversion.
  g_now += 1200;
  rtoday(&b);
  EXPECT_EQ(a, day(6, 15, 2024));
  EXPECT_EQ(b, a);
  EXPECT_EQ(g_conversions, 1);
  g_now += 3600;  // the next hour converts again
  rtoday(&c);
  EXPECT_EQ(c, a);
  EXPECT_EQ(g_conversions, 2);
}

TEST_F(Today, NewDateAtLocalMidnightInHalfHourZones) {
  // 23:50 and 00:10 local time in India are in the same hour of the clock.
  zone("Asia/Kolkata");
  g_now = 1718475600;
  int32_t a = 0, b = 0;
  rtoday(&a);
  // A cache that looked at the hour alone would still answer June 15 here, so the kept date must
  // also end at local midnight.
  g_now += 1200;
  rtoday(&b);
  EXPECT_EQ(a, day(6, 15, 2024));
  EXPECT_EQ(b, day(6, 16, 2024));
  // Nepal is 5:45 ahead: local midnight falls at 18:15 of the clock.
  zone("Asia/Kathmandu");
  // The clock now goes back from 18:40 to 18:10, within the same hour but in another zone.
  // Clearing first keeps the date cached for India out of the result.
  settoday(nullptr);
  g_now = 1718475600 - 600;  // 18:10 UTC, 23:55 local
  rtoday(&a);
  g_now += 600;
  rtoday(&b);
  EXPECT_EQ(a, day(6, 15, 2024));
  EXPECT_EQ(b, day(6, 16, 2024));
}

TEST_F(Today, FixedDateWinsUntilCleared) {
  zone("UTC0");
  g_now = 1718475600;
  int32_t fixed = 12345, out = 0;
  settoday(&fixed);
  rtoday(&out);
  EXPECT_EQ(out, 12345);
  // With a fixed date set, rtoday answers without any conversion; the first one comes after
  // settoday(nullptr).
  EXPECT_EQ(g_conversions, 0);
  settoday(nullptr);
  rtoday(&out);
  EXPECT_EQ(out, day(6, 15, 2024));
  EXPECT_EQ(g_conversions, 1);
  rtoday(nullptr);  // no crash, nothing stored
}

TEST_F(Today, SystemClockGivesTheLocalDate) {
  // The fixture keeps the previous clock in old_, so this test can run on it; TearDown then
  // installs it once more.
  qvr::set_today_clock(old_);
  int32_t out = 0;
  rtoday(&out);
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  EXPECT_EQ(out, day(tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900));
}

TEST(DatePicture, DbdateValues) {
  // Letters count in either case. The character after the three fields is the separator: 0 means
  // none, a missing or unknown one becomes a slash, and what follows is ignored, as in MDY2-junk.
  struct Case {
    const char* value;
    bool ok;
    const char* picture;
  } cases[] = {
      {"MDY4/", true, "mm/dd/yyyy"}, {"Y4MD-", true, "yyyy-mm-dd"}, {"DMY2.", true, "dd.mm.yy"},
      {"MDY40", true, "mmddyyyy"},   {"mdy4 ", true, "mm dd yyyy"}, {"MDY4", true, "mm/dd/yyyy"},
      {"DMY4x", true, "dd/mm/yyyy"}, {"Y2DM", true, "yy/dd/mm"},    {"YxY4DM", true, "yy/yyyy/dd"},
      {"MDY2-junk", true, "mm-dd-yy"},
      {"DMY", false, ""},            {"DDMY4", false, ""},          {"MMDY4", false, ""},
      {"Y4Y2MD", false, ""},         {"Y4MDY", false, ""},          {"MY4", false, ""},
      {"", false, ""},               {"YY4MD", false, ""},          {"DMY3", false, ""},
  };
  for (const Case& c : cases) {
    // Eleven bytes hold the longest picture, ten characters such as yyyy-mm-dd, and its
    // terminator. The X fill shows that a refused value stores an empty string.
    char out[11];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(qvr::dbdate_picture(c.value, out), c.ok) << c.value;
    EXPECT_STREQ(out, c.picture) << c.value;
  }
  char out[11];
  EXPECT_FALSE(qvr::dbdate_picture(nullptr, out));
}

TEST(DatePicture, FmtstrReadsDbdateOnceAndRetriesWhenRefused) {
  qvr::dates_forget_cache();
  // An empty DBDATE in the environment counts as unset and gives the default picture, although
  // dbdate_picture itself refuses an empty string.
  ASSERT_EQ(qvr_putenv("DBDATE="), 0);
  char out[16];
  fmtstr(out);
  EXPECT_STREQ(out, "mm/dd/yyyy");

  qvr::dates_forget_cache();
  ASSERT_EQ(qvr_putenv("DBDATE=DMY"), 0);
  memset(out, 'X', sizeof out);
  fmtstr(out);
  EXPECT_STREQ(out, "");
  ASSERT_EQ(qvr_putenv("DBDATE=Y4MD-"), 0);
  fmtstr(out);
  EXPECT_STREQ(out, "yyyy-mm-dd") << "a refused value is read again";
  ASSERT_EQ(qvr_putenv("DBDATE=DMY2."), 0);
  fmtstr(out);
  EXPECT_STREQ(out, "yyyy-mm-dd") << "a computed picture is kept";
  fmtstr(nullptr);
  // The environment and the cached picture outlive the test, so both are cleared for the tests
  // after it.
  ASSERT_EQ(qvr_putenv("DBDATE="), 0);
  qvr::dates_forget_cache();
}

TEST(CenturyPolicy, Letters) {
  struct Case {
    const char* value;
    char letter;
  } cases[] = {{"P", 'P'}, {"F", 'F'}, {"C", 'C'}, {"R", 'R'}, {nullptr, 'R'},
               {"", 0},    {"PF", 0},  {"p", 0},   {"X", 0},   {"R ", 0}};
  // Only one capital letter of the four is accepted. A null value means unset and gives R, while
  // an empty string is refused with 0.
  for (const Case& c : cases) EXPECT_EQ(qvr::century_letter(c.value), c.letter) << (c.value ? c.value : "(unset)");
}

TEST(CenturyPolicy, ReadOnceUnlessRefused) {
  qvr::dates_forget_cache();
  ASSERT_EQ(qvr_putenv("DBCENTURY=X"), 0);
  // The refusal is not kept, so the next call reads F. F is then kept, and P has no effect until
  // the cache is forgotten.
  EXPECT_EQ(centurypolicy(), 0);
  ASSERT_EQ(qvr_putenv("DBCENTURY=F"), 0);
  EXPECT_EQ(centurypolicy(), 'F');
  ASSERT_EQ(qvr_putenv("DBCENTURY=P"), 0);
  EXPECT_EQ(centurypolicy(), 'F');
  qvr::dates_forget_cache();
  ASSERT_EQ(qvr_putenv("DBCENTURY="), 0);
  EXPECT_EQ(centurypolicy(), 'R');
  qvr::dates_forget_cache();
}

// The locale library's errors reach the runtime through the errno hook
// that the locale set-up installs with the thread's state.
TEST(CenturyPolicy, TwoDigitYearsAndErrorCodes) {
  ASSERT_NE(valstateget(), nullptr);
  // A result is a century or a negative error code. With today 2024-06-15, F wants a later day, so
  // 6/15/24 becomes 2124 (21), and P an earlier one, 1924 (19). C takes the nearest: 2074-06-15 is
  // 18262 days ahead and 1974-06-15 18263 days back, giving 20. A year of three digits is already
  // complete: 124 gives 1.
  struct Case {
    const char* policy;
    int m, d, y;
    int want;
  } cases[] = {
      {"R", 6, 15, 24, 20},   {"F", 6, 15, 24, 21},    {"F", 6, 16, 24, 20},     {"P", 6, 15, 24, 19},
      {"P", 6, 14, 24, 20},   {"C", 6, 15, 74, 20},    {"C", 6, 15, 75, 19},     {"C", 0, 0, 30, 20},
      {"C", 2, 29, 0, -1206}, {"C", 13, 1, 5, -1205},  {"R", 2, 29, 0, 20},      {"C", 1, 1, 124, 1},
      {"C", 4, 31, 10, -1206}, {"F", 0, 32, 10, -1206},
  };
  // The arguments are day, month, year, unlike those of dtcentury. The fixed date keeps the
  // expected centuries from changing as real time passes.
  xn_set_current_time(15, 6, 2024);
  for (const Case& c : cases) {
    // An accepted policy stays cached, so without this call all cases would run under the first
    // letter.
    qvr::dates_forget_cache();
    ASSERT_EQ(qvr_putenv((std::string("DBCENTURY=") + c.policy).c_str()), 0);
    EXPECT_EQ(dtcentury(c.m, c.d, c.y), c.want) << c.policy << " " << c.m << "/" << c.d << "/" << c.y;
  }
  // A current date in the first century: the previous century's candidate
  // has no valid year.
  xn_set_current_time(15, 6, 50);
  qvr::dates_forget_cache();
  ASSERT_EQ(qvr_putenv("DBCENTURY=C"), 0);
  EXPECT_EQ(dtcentury(6, 15, 10), -1204);
  // An impossible current date fails with the day error.
  xn_set_current_time(31, 2, 2024);
  // The policy C read above is still cached; only the current date has changed.
  EXPECT_EQ(dtcentury(6, 15, 10), -1206);
  // The set date would otherwise stay in force for later tests that need the real one.
  xn_reset_time();
  ASSERT_EQ(qvr_putenv("DBCENTURY="), 0);
  qvr::dates_forget_cache();
}

TEST(DateOrder, SystemShortDateOrderAsDbdate) {
  char out[8];
  memset(out, 'X', sizeof out);
  const char* order = QorvNlLanginfo(QVR_LANGINFO_DATEORDER);
  // The expected separator is the third character of the system's order string, so the test
  // follows the machine it runs on.
  std::string want_sep = order != nullptr && strlen(order) > 2 ? std::string(1, order[2]) : "";
  char* r = dbdatesys(out);
  // A system that names no date order must give a null result, and there is nothing further to
  // compare.
  if (order == nullptr || order[0] == 0) {
    EXPECT_EQ(r, nullptr);
    return;
  }
  ASSERT_EQ(r, out) << order;
  std::string letters(out, 3);
  // Finding D, M and Y within exactly three characters proves that each occurs once.
  for (char c : std::string("DMY")) EXPECT_NE(letters.find(c), std::string::npos) << order;
  EXPECT_EQ(out[3], '4');
  EXPECT_EQ(std::string(1, out[4]), want_sep);
  EXPECT_EQ(out[5], 0);
  EXPECT_EQ(dbdatesys(nullptr), nullptr);
}

}  // namespace
