// Century policy and current date: the policies around a fixed date, a
// random sweep against a model that measures distances with Python's
// datetime, the calendars that answer without looking at the date, day
// numbers and their errors, and the fixed date over the currdate hook.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "locale/century.h"
#include "locale/locrec.h"

namespace {

// A locale record with nothing loaded but its calendar.
std::unique_ptr<xn_locrec> locale_with(int calendar) {
  auto loc = std::make_unique<xn_locrec>();
  // Zeroing the whole record also leaves errslot at 0, so a test that expects no error can check
  // the slot without clearing it first.
  memset(loc.get(), 0, sizeof(xn_locrec));
  loc->time.calendar = calendar;
  return loc;
}

// The currdate hook of these tests: a date the test sets.
xn_daterec g_hook_date = {1, 1, 2000};
int calls = 0;
int test_currdate(xn_daterec* d) {
  ++calls;
  *d = g_hook_date;
  return 0;
}

// The installed hook and the fixed date outlive a single call, so each test starts with this hook
// and no fixed date, and TearDown undoes both. g_hook_date is not put back between tests: a test
// that depends on its value must set it itself.
class Century : public ::testing::Test {
 protected:
  void SetUp() override {
    xn_setextfunc(nullptr, XN_EXT_CURRDATE, reinterpret_cast<xn_extfunc>(&test_currdate));
    xn_reset_time();
  }
  void TearDown() override {
    xn_reset_time();
    xn_setextfunc(nullptr, XN_EXT_CURRDATE, nullptr);
  }
};

TEST_F(Century, PoliciesAroundTheFifteenthOfJune2024) {
  auto loc = locale_with(XN_CAL_GREGORIAN);
  ASSERT_EQ(xn_set_current_time(15, 6, 2024), 0);
  // 'R' takes today's century. 'F' wants a date strictly after today, so 6/15/24 moves on to 2124
  // while 6/16/24 stays in 2024; 'P' wants one strictly before, so 6/15/24 falls back to 1924. 'C'
  // takes the nearest: 6/15/74 is 18262 days ahead in 2074 but 18263 days back in 1974, hence 20,
  // while 6/15/75 is nearer in 1975.
  struct Case {
    int m, d, y;
    char policy;
    int want;
    // 29 February of year 00 exists in 2000 but not in 1900 or 2100, so 'R' answers 20 where 'C'
    // fails with 27.
    int err;
  } cases[] = {
      {6, 15, 24, 'R', 20, 0},  {6, 15, 24, 'F', 21, 0},  {6, 16, 24, 'F', 20, 0}, {6, 15, 24, 'P', 19, 0},
      {6, 14, 24, 'P', 20, 0},  {6, 15, 74, 'C', 20, 0},  {6, 15, 75, 'C', 19, 0}, {1, 1, 74, 'C', 20, 0},
      {12, 31, 74, 'C', 19, 0}, {0, 0, 30, 'C', 20, 0},   {2, 29, 0, 'C', -1, 27}, {13, 1, 5, 'C', -1, 30},
      {2, 29, 0, 'R', 20, 0},   {1, 1, 124, 'C', 1, 0},   {1, 1, 124, 'F', 1, 0},  {6, 15, 24, 'X', 20, 0},
      {6, 15, 24, 0, 20, 0},    {0, 31, 24, 'F', -1, 27}, {6, 0, 24, 'F', 21, 0},  {-1, 1, 5, 'P', -1, 30},
      {6, 15, -3000000, 'C', -1, 31}, {2, 29, 24, 'C', 20, 0},
  };
  for (const Case& c : cases) {
    // Cleared for each case, since a leftover error from the case before would fail a row that
    // expects 0.
    loc->errslot = 0;
    EXPECT_EQ(xn_getcentury(loc.get(), c.m, c.d, c.y, c.policy), c.want)
        << c.m << "/" << c.d << "/" << c.y << " " << c.policy;
    EXPECT_EQ(loc->errslot, c.err) << c.m << "/" << c.d << "/" << c.y << " " << c.policy;
  }
}

TEST_F(Century, RandomSweepAgainstPythonDatetime) {
  auto loc = locale_with(XN_CAL_GREGORIAN);
  std::string cmd = std::string("python3 '") + QVR_TEST_SRC + "/tests/oracles/dates_oracle.py' century";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  int ty, tm, td, m, d, y, want, lines = 0, bad = 0;
  char policy;
  // Each line holds today (year, month, day), the date (month, day, year), the policy and the
  // expected answer. The loop ends at the first line that does not parse, which the line count
  // below turns into a failure.
  while (fscanf(f, "%d %d %d %d %d %d %c %d", &ty, &tm, &td, &m, &d, &y, &policy, &want) == 8) {
    ++lines;
    // Half the cases take today from the currdate hook, half from the fixed date.
    if (lines % 2 == 0) {
      // The fixed date wins over the hook, so it must be dropped before the hook's date can count.
      xn_reset_time();
      g_hook_date = {static_cast<int16_t>(tm), static_cast<int16_t>(td), static_cast<int16_t>(ty)};
    } else {
      // The hook gets an unrelated date, so that a lookup passing over the fixed date would
      // measure from 1777 instead of the model's today.
      g_hook_date = {7, 7, 1777};
      xn_set_current_time(td, tm, ty);
    }
    loc->errslot = 0;
    int got = xn_getcentury(loc.get(), m, d, y, policy);
    // The model writes a failure as the negated error number: a result of -1 with errslot 27 is
    // compared as -27.
    int got_or_err = got >= 0 ? got : -loc->errslot;
    if (got_or_err != want && ++bad <= 10)
      ADD_FAILURE() << "today " << ty << "-" << tm << "-" << td << " date " << m << "/" << d << "/" << y << " "
                    << policy << ": " << got << " err " << loc->errslot << ", want " << want;
  }
  EXPECT_EQ(pclose(f), 0);
  EXPECT_EQ(lines, 40000);
  EXPECT_EQ(bad, 0);
}

TEST_F(Century, OtherCalendarsAnswerWithoutTheDate) {
  // The answers are constants per calendar: 57 as in Hebrew 5784, 14 as in Islamic 1446, and 0 for
  // the arabic calendar and for none. Even an all-zero date gets them without an error.
  struct Case {
    int calendar;
    int want;
  } cases[] = {{XN_CAL_HEBREW, 57}, {XN_CAL_ISLAMIC, 14}, {XN_CAL_ARABIC, 0}, {0, 0}};
  xn_set_current_time(31, 2, 2024);  // not a date: never looked at
  for (const Case& c : cases) {
    auto loc = locale_with(c.calendar);
    EXPECT_EQ(xn_getcentury(loc.get(), 6, 15, 24, 'C'), c.want) << c.calendar;
    EXPECT_EQ(xn_getcentury(loc.get(), 2, 29, 0, 'F'), c.want) << c.calendar;
    EXPECT_EQ(xn_alt_getcentury(loc.get(), 0, 0, 0, 0), c.want) << c.calendar;
    EXPECT_EQ(loc->errslot, 0);
  }
}

TEST_F(Century, ImpossibleTodayFailsWithItsError) {
  auto loc = locale_with(XN_CAL_GREGORIAN);
  struct Case {
    int d, m, y;
    int err;
  } cases[] = {{31, 2, 2024, 27}, {1, 13, 2024, 30}, {1, 1, 0, 31}, {1, 1, 10000, 31}};
  for (const Case& c : cases) {
    // Setting an impossible date is not refused here; the error appears only when a policy needs
    // today. The arguments run day, month, year, unlike the month, day, year of xn_getcentury.
    xn_set_current_time(c.d, c.m, c.y);
    loc->errslot = 0;
    EXPECT_EQ(xn_getcentury(loc.get(), 6, 15, 24, 'R'), -1) << c.d << "." << c.m << "." << c.y;
    EXPECT_EQ(loc->errslot, c.err);
  }
}

TEST_F(Century, DayNumbers) {
  auto loc = locale_with(XN_CAL_GREGORIAN);
  // Day 1 is 1 January 1900, so the day before is 0 and earlier dates are negative. The year is
  // checked first, then the month, then the day: 13/40/0 gives 31, 13/40/2000 gives 30. Only the
  // all-zero date means null; 0/0/1 is an error.
  struct Case {
    int16_t m, d, y;
    int rc;
    int32_t n;
    int err;
  } cases[] = {
      {1, 1, 1900, 0, 1, 0},          {12, 31, 1899, 0, 0, 0},     {12, 25, 2024, 0, 45650, 0},
      {0, 0, 0, 0, XN_NULLDAY, 0},    {2, 29, 2023, -1, 0, 27},    {1, 1, 1, 0, -693594, 0},
      {12, 31, 9999, 0, 2958464, 0},  {2, 29, 2000, 0, 36584, 0},  {13, 40, 0, -1, 0, 31},
      {13, 40, 2000, -1, 0, 30},      {4, 31, 2000, -1, 0, 27},    {0, 0, 1, -1, 0, 30},
      {1, 0, 2000, -1, 0, 27},        {1, 1, -1, -1, 0, 31},
  };
  for (const Case& c : cases) {
    xn_daterec date = {c.m, c.d, c.y};
    // A marker value: on failure the target must be left as it was.
    int32_t n = 4242;
    loc->errslot = 0;
    EXPECT_EQ(xn_daynum(loc.get(), &date, &n), c.rc) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(n, c.rc == 0 ? c.n : 4242);
    EXPECT_EQ(loc->errslot, c.err);
  }
  int32_t n;
  xn_daterec date = {1, 1, 2000};
  EXPECT_EQ(xn_daynum(loc.get(), nullptr, &n), -1);
  EXPECT_EQ(xn_daynum(loc.get(), &date, nullptr), -1);
  // The locale record may be null. From 1 January 1900 to 1 January 2000 there are 100 * 365 + 24
  // leap days = 36524 days, and counting from 1 gives 36525.
  EXPECT_EQ(xn_daynum(nullptr, &date, &n), 0);
  EXPECT_EQ(n, 36525);
}

TEST_F(Century, FixedDateOverTheHook) {
  g_hook_date = {3, 4, 2005};
  xn_daterec d = {0, 0, 0};
  xn_today(&d);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.day, 4);
  EXPECT_EQ(d.year, 2005);
  xn_set_current_time(15, 6, 2024);
  xn_today(&d);
  EXPECT_EQ(d.month, 6);
  EXPECT_EQ(d.day, 15);
  EXPECT_EQ(d.year, 2024);
  // Each value is kept in 16 bits and not checked.
  xn_set_current_time(65536 + 9, -1, 70000);
  // 65536 + 9 keeps only its low 16 bits, 9, and 70000 becomes 70000 - 65536 = 4464.
  xn_today(&d);
  EXPECT_EQ(d.day, 9);
  EXPECT_EQ(d.month, -1);
  EXPECT_EQ(d.year, static_cast<int16_t>(70000));
  EXPECT_EQ(xn_reset_time(), 0);
  xn_today(&d);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.year, 2005);
  // A null target must simply be tolerated; returning at all is the whole check.
  xn_today(nullptr);
}

TEST_F(Century, DefaultHookGivesTheLocalDate) {
  // A null function puts the default hook back, which reads the local clock.
  xn_setextfunc(nullptr, XN_EXT_CURRDATE, nullptr);
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  xn_daterec d = {0, 0, 0};
  xn_today(&d);
  EXPECT_EQ(d.year, tm.tm_year + 1900);
  EXPECT_EQ(d.month, tm.tm_mon + 1);
  EXPECT_EQ(d.day, tm.tm_mday);
}

// Readers never see the day of one fixed date with the year of another.
TEST_F(Century, FixedDateIsReadWhole) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      if (i % 2)
        xn_set_current_time(1, 1, 1111);
      else
        xn_set_current_time(2, 2, 2222);
    }
  });
  int torn = 0;
  for (int i = 0; i < 200000; ++i) {
    xn_daterec d;
    xn_today(&d);
    bool a = d.day == 1 && d.month == 1 && d.year == 1111;
    bool b = d.day == 2 && d.month == 2 && d.year == 2222;
    // The hook's date is a legal answer too, because the reader may run before the writer has set
    // its first fixed date. A mix such as 1/1/2222 matches none of the three.
    bool hook = d.day == g_hook_date.day && d.month == g_hook_date.month && d.year == g_hook_date.year;
    if (!a && !b && !hook) ++torn;
  }
  // The flag must be set before the join, or the writer would loop on and the join would not
  // return.
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
