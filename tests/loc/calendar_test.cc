// Calendars: the hand-worked cases of the Gregorian, Hebrew and Islamic
// conversions, a sweep against a Python model of both calendars (itself
// checked against Rosh Hashanah and Islamic new years worked out by hand)
// and against Python's datetime for Gregorian weekdays and days of the
// year, round trips back to Gregorian, and the ranges' edges.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "locale/calendar.h"
#include "locale/locrec.h"

namespace {

xn_calrec greg(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  xn_calrec r;
  memset(&r, 0, sizeof r);
  r.year = y - 1900;
  r.mon = m - 1;
  r.monname = m - 1;
  r.mday = d;
  r.hour = h;
  r.min = mi;
  r.sec = s;
  r.usec = 123;
  r.isdst = 1;
  r.spare[0] = 7;
  r.spare[1] = 8;
  return r;
}

std::unique_ptr<xn_locrec> locale_with(int calendar) {
  auto loc = std::make_unique<xn_locrec>();
  memset(loc.get(), 0, sizeof(xn_locrec));
  loc->time.calendar = calendar;
  return loc;
}

bool all_zero(const xn_calrec& r) {
  xn_calrec z;
  memset(&z, 0, sizeof z);
  return memcmp(&r, &z, sizeof z) == 0;
}

struct HebCase {
  int y, m, d;
  int hy, mon, name, day, wday, yday;
};

TEST(Calendar, HebrewHandCases) {
  const HebCase cases[] = {
      {2000, 9, 30, 5761, 0, 0, 1, 6, 0},   // Rosh Hashanah 5761
      {2000, 4, 20, 5760, 7, 6, 15, 4, -1}, // 15 Nisan of a leap year
      {2024, 2, 10, 5784, 5, 12, 1, 6, -1}, // 1 Adar I
      {2024, 3, 24, 5784, 6, 13, 14, 0, -1},// 14 Adar II
      {1, 1, 1, 3761, 3, 3, 18, 1, -1},     // first convertible day
      {5000, 1, 1, 8760, 2, 2, 20, 3, -1},  // beyond 2^31 parts
      {2023, 9, 16, 5784, 0, 0, 1, 6, 0},   // Rosh Hashanah 5784
      {2024, 10, 3, 5785, 0, 0, 1, 4, 0},   // Rosh Hashanah 5785
      {2022, 9, 26, 5783, 0, 0, 1, 1, 0},   // Rosh Hashanah 5783
  };
  for (const auto& c : cases) {
    xn_calrec in = greg(c.y, c.m, c.d, 10, 20, 30), out;
    ASSERT_EQ(xn_greg_to_heb(&in, &out), 0) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(out.year + 1900, c.hy) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(out.mon, c.mon);
    EXPECT_EQ(out.monname, c.name);
    EXPECT_EQ(out.mday, c.day);
    EXPECT_EQ(out.wday, c.wday);
    if (c.yday >= 0) {
      EXPECT_EQ(out.yday, c.yday);
    }
    EXPECT_EQ(out.hour, 10);
    EXPECT_EQ(out.min, 20);
    EXPECT_EQ(out.sec, 30);
    EXPECT_EQ(out.usec, 123);
    EXPECT_EQ(out.isdst, 1);
    EXPECT_EQ(out.spare[1], 8);
    xn_calrec back;
    ASSERT_EQ(xn_heb_to_greg(&out, &back), 0);
    EXPECT_EQ(back.year + 1900, c.y);
    EXPECT_EQ(back.mon, c.m - 1);
    EXPECT_EQ(back.mday, c.d);
    EXPECT_EQ(back.hour, 10);
  }
}

TEST(Calendar, HebrewEdgesAndUnknownMonth) {
  xn_calrec out;
  xn_calrec before = greg(0, 12, 31);
  memset(&out, 0x55, sizeof out);
  EXPECT_EQ(xn_greg_to_heb(&before, &out), -1);
  EXPECT_TRUE(all_zero(out));
  xn_calrec last = greg(10000, 2, 23), after = greg(10000, 2, 24);
  EXPECT_EQ(xn_greg_to_heb(&last, &out), 0);
  EXPECT_EQ(xn_greg_to_heb(&after, &out), -1);
  // Month unknown: taken from the name index (Adar II) in a leap year;
  // the same index in a common year is refused.
  xn_calrec h;
  memset(&h, 0, sizeof h);
  h.year = 5784 - 1900;
  h.mon = -1;
  h.monname = 13;
  h.mday = 14;
  ASSERT_EQ(xn_heb_to_greg(&h, &out), 0);
  EXPECT_EQ(out.year + 1900, 2024);
  EXPECT_EQ(out.mon, 2);
  EXPECT_EQ(out.mday, 24);
  EXPECT_EQ(out.wday, 0);
  h.year = 5783 - 1900;
  EXPECT_EQ(xn_heb_to_greg(&h, &out), -1);
  h.monname = -1;
  h.year = 5784 - 1900;
  EXPECT_EQ(xn_heb_to_greg(&h, &out), -1);
  // Before 18 Tevet 3761 and after 14213.
  h.year = 3761 - 1900;
  h.mon = 3;
  h.mday = 17;
  EXPECT_EQ(xn_heb_to_greg(&h, &out), -1);
  h.mday = 18;
  ASSERT_EQ(xn_heb_to_greg(&h, &out), 0);
  EXPECT_EQ(out.year + 1900, 1);
  EXPECT_EQ(out.mon, 0);
  EXPECT_EQ(out.mday, 1);
  h.year = 14214 - 1900;
  h.mon = 0;
  h.mday = 1;
  EXPECT_EQ(xn_heb_to_greg(&h, &out), -1);
  // A day beyond its month is refused rather than run on into the next:
  // 5784 is a year of 383 days, so Heshvan and Kislev have 29 days.
  h.year = 5784 - 1900;
  h.mon = 1;
  h.mday = 30;
  EXPECT_EQ(xn_heb_to_greg(&h, &out), -1);
  EXPECT_TRUE(all_zero(out));
  h.mday = 29;
  EXPECT_EQ(xn_heb_to_greg(&h, &out), 0);
}

TEST(Calendar, IslamicHandCases) {
  struct {
    int y, m, d, iy, mon, day, wday;
  } cases[] = {
      {622, 7, 18, 1, 0, 1, 4},      {2000, 4, 5, 1421, 0, 1, 3}, {2024, 7, 7, 1446, 0, 1, 0},
      {10323, 10, 20, 9999, 11, 29, 1},
  };
  for (const auto& c : cases) {
    xn_calrec in = greg(c.y, c.m, c.d), out;
    ASSERT_EQ(xn_greg_to_isl(&in, &out), 0) << c.y;
    EXPECT_EQ(out.year + 1900, c.iy) << c.y;
    EXPECT_EQ(out.mon, c.mon) << c.y;
    EXPECT_EQ(out.monname, c.mon);
    EXPECT_EQ(out.mday, c.day) << c.y;
    if (c.y < 10000) {
      EXPECT_EQ(out.wday, c.wday) << c.y;
    }
    EXPECT_EQ(xn_isl_wday(out.mday, out.mon, out.year + 1900), out.wday);
    if (c.iy < 9999 || c.day < 30) {
      xn_calrec back;
      ASSERT_EQ(xn_isl_to_greg(&out, &back), 0);
      EXPECT_EQ(back.year + 1900, c.y);
      EXPECT_EQ(back.mon, c.m - 1);
      EXPECT_EQ(back.mday, c.d);
    }
  }
  xn_calrec in = greg(622, 7, 17), out;
  EXPECT_EQ(xn_greg_to_isl(&in, &out), -1);
  EXPECT_TRUE(all_zero(out));
  in = greg(10323, 10, 21);
  EXPECT_EQ(xn_greg_to_isl(&in, &out), -1);
  xn_calrec i;
  memset(&i, 0, sizeof i);
  i.year = 1446 - 1900;
  i.mon = -1;
  i.monname = 0;
  i.mday = 1;
  ASSERT_EQ(xn_isl_to_greg(&i, &out), 0);
  EXPECT_EQ(out.year + 1900, 2024);
  i.monname = -1;
  EXPECT_EQ(xn_isl_to_greg(&i, &out), -1);
  i.mon = 0;
  i.year = 10000 - 1900;
  EXPECT_EQ(xn_isl_to_greg(&i, &out), -1);
}

TEST(Calendar, DispatchByLocale) {
  xn_calrec in = greg(2024, 7, 7), out;
  auto g = locale_with(XN_CAL_GREGORIAN);
  memset(&out, 0, sizeof out);
  ASSERT_EQ(xn_cal_gregorian_to_local(g.get(), &in, &out), 0);
  EXPECT_EQ(memcmp(&in, &out, sizeof in), 0);
  auto isl = locale_with(XN_CAL_ISLAMIC);
  ASSERT_EQ(xn_cal_gregorian_to_local(isl.get(), &in, &out), 0);
  EXPECT_EQ(out.year + 1900, 1446);
  xn_calrec back;
  ASSERT_EQ(xn_cal_local_to_gregorian(isl.get(), &out, &back), 0);
  EXPECT_EQ(back.mday, 7);
  // The arabic calendar and no calendar have no conversion: -1, target untouched.
  for (int cal : {XN_CAL_ARABIC, 0}) {
    auto a = locale_with(cal);
    memset(&out, 0x33, sizeof out);
    xn_calrec keep = out;
    EXPECT_EQ(xn_cal_gregorian_to_local(a.get(), &in, &out), -1);
    EXPECT_EQ(xn_cal_local_to_gregorian(a.get(), &in, &out), -1);
    EXPECT_EQ(memcmp(&out, &keep, sizeof out), 0);
  }
}

// Runs the calendar model and compares every line it prints.
template <class F>
void sweep(const char* kind, int step, F check) {
  std::string cmd = std::string("python3 '") + QVR_TEST_SRC + "/tests/oracles/calendar_model.py' " + kind + " " +
                    std::to_string(step);
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256];
  int lines = 0, bad = 0;
  while (fgets(line, sizeof line, p) != nullptr) {
    ++lines;
    if (!check(line) && ++bad > 10) break;
  }
  pclose(p);
  EXPECT_GT(lines, 1000);
  EXPECT_EQ(bad, 0);
}

TEST(Calendar, HebrewAgainstModel) {
  sweep("hebrew", 5, [](const char* line) {
    int y, m, d, wd, hy, hm, hn, hd, hdoy;
    if (sscanf(line, "%d %d %d %d %d %d %d %d %d", &y, &m, &d, &wd, &hy, &hm, &hn, &hd, &hdoy) != 9) return false;
    xn_calrec in = greg(y, m, d), out, back;
    bool ok = xn_greg_to_heb(&in, &out) == 0 && out.year + 1900 == hy && out.mon == hm && out.monname == hn &&
              out.mday == hd && out.yday == hdoy && out.wday == wd;
    ok = ok && xn_heb_to_greg(&out, &back) == 0 && back.year + 1900 == y && back.mon == m - 1 && back.mday == d &&
         back.wday == wd && back.yday == xn_greg_yday(d, m - 1, y);
    EXPECT_TRUE(ok) << line;
    return ok;
  });
}

TEST(Calendar, IslamicAgainstModel) {
  sweep("islamic", 5, [](const char* line) {
    int y, m, d, wd, iy, im, id, idoy;
    if (sscanf(line, "%d %d %d %d %d %d %d %d", &y, &m, &d, &wd, &iy, &im, &id, &idoy) != 8) return false;
    xn_calrec in = greg(y, m, d), out, back;
    bool ok = xn_greg_to_isl(&in, &out) == 0 && out.year + 1900 == iy && out.mon == im && out.mday == id &&
              out.yday == idoy && out.wday == wd && xn_isl_wday(id, im, iy) == wd;
    ok = ok && xn_isl_to_greg(&out, &back) == 0 && back.year + 1900 == y && back.mon == m - 1 && back.mday == d &&
         back.wday == wd;
    EXPECT_TRUE(ok) << line;
    return ok;
  });
}

// Gregorian weekdays and days of the year of every day of years 1 to 9999
// against Python's datetime (the day-number oracle of the century tests).
TEST(Calendar, GregorianAgainstDatetime) {
  std::string cmd = std::string("python3 '") + QVR_TEST_SRC + "/tests/oracles/dates_oracle.py' days";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[128];
  int bad = 0, lines = 0, yday = 0, last_year = 0;
  while (fgets(line, sizeof line, p) != nullptr) {
    int n, m, d, y, wd;
    if (sscanf(line, "%d %d %d %d %d", &n, &m, &d, &y, &wd) != 5) continue;
    ++lines;
    if (y != last_year) yday = 0;
    last_year = y;
    if (xn_greg_wday(d, m - 1, y) != wd || xn_greg_yday(d, m - 1, y) != yday) {
      if (++bad < 10) ADD_FAILURE() << line;
    }
    ++yday;
  }
  pclose(p);
  EXPECT_EQ(lines, 3652059);
  EXPECT_EQ(bad, 0);
}

}  // namespace
