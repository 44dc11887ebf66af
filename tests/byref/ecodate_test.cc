// The by-reference DATE entries: blank-padded text fields and their limits,
// the calendar entries against Python's datetime and calendar, and month,
// day and year ints that no short holds.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "foreign/byref/ecoval.h"
#include "qvrrun/dates.h"
#include "qvrrun/status.h"
#include "runtime/core/tls.h"
#include "tests/byref/byref_support.h"
#include "values/time/dates.h"

namespace {

using byreftest::InField;
using byreftest::OutField;
using byreftest::pad;

// The day number comes from rmdyjul, which takes month, day and year in that order. A failed
// conversion is only an EXPECT, since ASSERT cannot be used in a function that returns a value;
// the test then goes on with whatever n holds. The arguments must fit a short.
int32_t dn(int y, int m, int d) {
  short mdy[3] = {static_cast<short>(m), static_cast<short>(d), static_cast<short>(y)};
  int32_t n = 0;
  EXPECT_EQ(rmdyjul(mdy, &n), 0);
  return n;
}

// MDY4/ makes DATE text read 12/31/1999, which the tests without a picture rely on. TearDown
// unsets both variables again, so the next test does not inherit a format.
class EcoDate : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(byreftest::uselocale("MDY4/", nullptr), 0); }
  void TearDown() override { byreftest::uselocale(nullptr, nullptr); }
};

// ECO_DAT has no result argument, so the outcome is read from fnsqlcode() right after the call.
TEST_F(EcoDate, DateTextUnderDbdateGoesToTheStatus) {
  const int32_t d = dn(1999, 12, 31);
  struct Case {
    int32_t date;
    int len;
    int sqlcode;
    std::string want;
  } cases[] = {
      {d, 30, 0, pad("12/31/1999", 30)},
      {d, 10, 0, "12/31/1999"},
      {d, 5, -22234, "12/31"},
      {d, -4, -22234, ""},                       // nothing written
      {qvr::DATE_NULL, 6, 0, "      "},           // the null DATE is blank
      {qvr::DATE_MAX + 1, 6, -1210, "??????"},    // a failure leaves the field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    // A length of 0 or less gives a field of no bytes with its two guard areas touching, so a
    // stray byte shows up in guards_intact().
    OutField f(c.len);
    int len = c.len;
    ECO_DAT(&c.date, f.data(), &len);
    EXPECT_EQ(*fnsqlcode(), c.sqlcode);
    EXPECT_EQ(f.text(), c.want);
    EXPECT_TRUE(f.guards_intact());
  }
}

TEST_F(EcoDate, ALongLocaleFormatIsCutNotOverrun) {
  // 100 month names are 800 characters: more than any work buffer of 256.
  std::string fmt;
  for (int i = 0; i < 100; ++i) fmt += "%B";
  // This replaces the MDY4/ of SetUp: DBDATE is unset, so the XN_DATE format decides the text. The
  // 30-byte field then holds three whole names (24 characters) and the first 6 letters of a
  // fourth.
  ASSERT_EQ(byreftest::uselocale(nullptr, fmt.c_str()), 0);
  const int32_t d = dn(1999, 12, 31);
  OutField f(30);
  ECO_DAT(&d, f.data(), f.len());
  EXPECT_EQ(*fnsqlcode(), -22234);
  EXPECT_EQ(f.text(), "DecemberDecemberDecemberDecemb");
  EXPECT_TRUE(f.guards_intact());
}

TEST_F(EcoDate, PictureTextAndItsLimits) {
  const int32_t d = dn(1999, 12, 31);
  // There are two kinds of failure: -22234 still writes as much as fits, while -22275, for a
  // picture length below 0 or above 256, leaves the field's fill.
  struct Case {
    std::string picture;
    int piclen;
    int outlen;
    int rc;
    std::string want;
  } cases[] = {
      {"mmm dd, yyyy", 12, 30, 0, pad("Dec 31, 1999", 30)},  // 12 characters, 18 blanks
      {"mmm dd, yyyy", 12, 5, -22234, "Dec 3"},
      {"yyyy-mm-dd  ", 12, 12, 0, "1999-12-31  "},  // the picture's blanks are kept
      {"ddd mmm dd", 10, 10, 0, "Fri Dec 31"},
      {std::string(257, 'y'), 257, 10, -22275, "??????????"},  // refused before formatting
      {"mm/dd/yyyy", -1, 10, -22275, "??????????"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture.substr(0, 20) + "/" + std::to_string(c.piclen));
    InField pic(c.picture, c.piclen);
    OutField f(c.outlen);
    int rc = 12345;
    ECO_FMT(&d, pic.data(), &pic.len, f.data(), f.len(), &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(f.text(), c.want);
    EXPECT_TRUE(f.guards_intact());
  }
}

// Both entries store a date even when they fail, so the starting 77 must be gone in each case.
// ECO_DEF stores 0, which is also the number of 1899-12-31, and ECO_STR stores DATE_NULL; a caller
// has to look at rc to tell a failure.
TEST_F(EcoDate, TextToDayNumberWritesTheDateWhateverTheResult) {
  struct Case {
    const char* picture;
    int piclen;
    const char* text;
    int textlen;
    int rc;
    int32_t want;
  } cases[] = {
      {"mm/dd/yyyy", 10, "12/31/1999", 10, 0, dn(1999, 12, 31)},
      {"dd.mm.yyyy", 10, "01.02.2003  ", 12, 0, dn(2003, 2, 1)},
      {"mm/dd/yyyy", 10, "13/31/1999", 10, -1205, 0},
      {"mm/dd/yyyy", 257, "12/31/1999", 10, -22275, 0},
      {"mm/dd/yyyy", 10, "12/31/1999", 300, -22275, 0},
      {"mm/dd/yyyy", 10, "12/31/1999", -2, -22275, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // InField pads the text to the stated length, so 257 and 300 describe real memory and the
    // refusal comes from the length alone.
    InField pic(c.picture, c.piclen), text(c.text, c.textlen);
    int32_t out = 77;
    int rc = 12345;
    ECO_DEF(&out, pic.data(), &pic.len, text.data(), &text.len, &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(out, c.want);
  }
  // Under DBDATE.
  struct StrCase {
    const char* text;
    int len;
    int rc;
    int32_t want;
  } strs[] = {
      {"12/31/1999", 10, 0, dn(1999, 12, 31)},
      {"02/29/2024 ", 11, 0, dn(2024, 2, 29)},
      {"02/30/2024", 10, -1206, qvr::DATE_NULL},
      {"12/31/1999", 257, -22275, qvr::DATE_NULL},
      {"12/31/1999", -1, -22275, qvr::DATE_NULL},
  };
  for (const StrCase& c : strs) {
    SCOPED_TRACE(c.text);
    InField text(c.text, c.len);
    int32_t out = 77;
    int rc = 12345;
    ECO_STR(text.data(), &text.len, &out, &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(out, c.want);
  }
}

// Python's datetime for a spread of days: ordinal - 693595 is the day
// number, isoweekday() % 7 the weekday, calendar.isleap the leap year.
struct PyDay {
  // weekday runs from 0 for Sunday to 6 for Saturday.
  int y, m, d, weekday, leap;
  int32_t num;
};

// The seed is fixed so that the same days come back on each run: 6 chosen ones and 2000 random
// ones. The shell gets the script between single quotes, so the script may not contain one. When
// python3 cannot run, the list comes back empty and the caller's size check reports it.
std::vector<PyDay> python_days() {
  const char* script =
      "import datetime,calendar,random\n"
      "r=random.Random(7)\n"
      "days=[datetime.date(1,1,1),datetime.date(9999,12,31),datetime.date(1899,12,31),"
      "datetime.date(1900,2,28),datetime.date(2000,2,29),datetime.date(2024,2,29)]\n"
      "days+=[datetime.date.fromordinal(r.randint(1,3652059)) for _ in range(2000)]\n"
      "for x in days: print(x.year,x.month,x.day,x.isoweekday()%7,int(calendar.isleap(x.year)),"
      "x.toordinal()-693595)\n";
  std::string cmd = std::string("python3 -c '") + script + "'";
  std::vector<PyDay> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  PyDay d;
  while (fscanf(p, "%d %d %d %d %d %d", &d.y, &d.m, &d.d, &d.weekday, &d.leap, &d.num) == 6) out.push_back(d);
  pclose(p);
  return out;
}

TEST_F(EcoDate, CalendarEntriesAgreeWithPython) {
  std::vector<PyDay> days = python_days();
  ASSERT_EQ(days.size(), 2006u);
  for (const PyDay& p : days) {
    SCOPED_TRACE(std::to_string(p.y) + "-" + std::to_string(p.m) + "-" + std::to_string(p.d));
    int32_t date = 0;
    int rc = 1;
    ECO_MDY(&p.m, &p.d, &p.y, &date, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(date, p.num);
    int m = 0, d = 0, y = 0;
    rc = 1;
    ECO_JUL(&date, &m, &d, &y, &rc);
    ASSERT_EQ(rc, 0);
    // Month and day go into one comparison: d * 100 is at most 3100, so it cannot spill into the
    // month's part.
    ASSERT_EQ(m * 10000 + d * 100, p.m * 10000 + p.d * 100);
    ASSERT_EQ(y, p.y);
    int wd = -1;
    ECO_DAY(&date, &wd);
    ASSERT_EQ(wd, p.weekday);
    int leap = -1;
    ECO_LYR(&p.y, &leap);
    ASSERT_EQ(leap != 0, p.leap != 0);
  }
}

TEST_F(EcoDate, UnalignedDateItems) {
  // COBOL items need not be aligned: the entries read and write them byte
  // by byte.
  alignas(8) unsigned char area[16] = {};
  const int32_t d = dn(2024, 2, 29);
  memcpy(area + 1, &d, 4);
  alignas(8) unsigned char ints[20] = {};
  int rc = 1;
  // The three outputs lie side by side at offsets 1, 5 and 9. They are read back with memcpy,
  // since reading through an int pointer at an odd address is undefined.
  ECO_JUL(area + 1, reinterpret_cast<int*>(ints + 1), reinterpret_cast<int*>(ints + 5),
          reinterpret_cast<int*>(ints + 9), &rc);
  EXPECT_EQ(rc, 0);
  int m, dd, y;
  memcpy(&m, ints + 1, 4);
  memcpy(&dd, ints + 5, 4);
  memcpy(&y, ints + 9, 4);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(dd, 29);
  EXPECT_EQ(y, 2024);
  // The same ints go back in, and the date lands at offset 7, again odd and clear of the first
  // date in bytes 1 to 4.
  ECO_MDY(reinterpret_cast<int*>(ints + 1), reinterpret_cast<int*>(ints + 5), reinterpret_cast<int*>(ints + 9),
          area + 7, &rc);
  int32_t back;
  memcpy(&back, area + 7, 4);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(back, d);
}

TEST_F(EcoDate, MonthDayYearOutsideAShortAreThatFieldsError) {
  // 67560 narrowed to a short would be 2024; 65537 would be 1.
  struct Case {
    // The year is looked at first, then the month, then the day: with INT32_MAX in the three
    // fields the answer is -1204. A day of -65535 is here because it would narrow to 1.
    int m, d, y;
    int rc;
  } cases[] = {
      {12, 31, 67560, -1204},
      {65537, 1, 2024, -1205},
      {1, 65537, 2024, -1206},
      {1, -65535, 2024, -1206},
      {INT32_MAX, INT32_MAX, INT32_MAX, -1204},
      {65537, 65537, 2024, -1205},  // month is looked at before day
      {0, 0, 0, 0},                 // the null DATE
      {2, 29, 2023, -1206},
      {13, 1, 2023, -1205},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "/" + std::to_string(c.d) + "/" + std::to_string(c.y));
    int32_t out = 77;
    int rc = 12345;
    ECO_MDY(&c.m, &c.d, &c.y, &out, &rc);
    EXPECT_EQ(rc, c.rc);
    // The case 0, 0, 0 gives this too, with an rc of 0, so the null date alone does not mean
    // failure.
    EXPECT_EQ(out, qvr::DATE_NULL);
  }
  // A day number out of range gives zeros.
  int32_t bad = qvr::DATE_MAX + 1;
  int m = 9, d = 9, y = 9, rc = 0;
  ECO_JUL(&bad, &m, &d, &y, &rc);
  EXPECT_EQ(rc, -1210);
  EXPECT_EQ(m + d + y, 0);
}

TEST_F(EcoDate, TodayIsTheRuntimesToday) {
  int32_t want = 0, got = 1;
  rtoday(&want);
  ECO_TDY(&got);
  EXPECT_EQ(got, want);
}

}  // namespace
