// Record forms of the DATETIME and INTERVAL qualifier conversions and the
// current time: extension with a fixed current time, the default qualifier
// of dtcurrent, clock values against glibc's localtime and strftime, the
// INTERVAL copies of the worked cases with their error codes.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <random>
#include <string>

#include "qvrrun/dates.h"
#include "runtime/core/tls.h"
#include "tests/support/fixed_now.h"
#include "tests/support/valrecs.h"
#include "values/time/dtansi.h"
#include "values/time/dtcur.h"
#include "values/time/dtime.h"

namespace {

using qvr::testing_support::dt;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and cannot
// be used in a function that returns a string.
std::string text(const dtime_rec& r) {
  char b[qvr::DT_TEXTMAX];
  EXPECT_EQ(rdtimestr(&r.value, r.qual, b), 0);
  return b;
}

using qvr::testing_support::iv;

// Fixes the thread's current time for one test.
class FixedClock : public qvr::testing_support::FixedNow {
 protected:
  FixedClock() : FixedNow("2024-02-29 13:14:15.00000") {}
};

// Leading fields the source lacks come from the fixed clock, trailing months and days become 1 and
// trailing times 0: "12-25" gains the year 2024, "1999-12" gains day 01.
TEST_F(FixedClock, ExtendingIntoTheTargetQualifier) {
  struct Case {
    // A qualifier packs the digit count in its high byte, then the start and end units in a nibble
    // each: 0x0468 is 4 digits from unit 6 (hour) to unit 8 (minute).
    int from;
    const char* src;
    int to;
    const char* want;
  } cases[] = {
      {0x0602, "1999-12", 0x0804, "1999-12-01"},
      {0x0602, "1999-12", 0x0E0A, "1999-12-01 00:00:00"},
      {0x0468, "10:30", 0x0C08, "2024-02-29 10:30"},
      {0x0E0A, "1999-12-31 10:11:12", 0x0468, "10:11"},
      {0x0424, "12-25", 0x0804, "2024-12-25"},
      {0x066A, "01:02:03", 0x110D, "2024-02-29 01:02:03.000"},
  };
  for (const Case& c : cases) {
    dtime_rec src = dt(c.from, c.src), dst;
    dst.qual = static_cast<int16_t>(c.to);
    ASSERT_EQ(dtextend(&src, &dst), 0) << c.src;
    EXPECT_EQ(text(dst), c.want) << c.src;
  }
  dtime_rec src = dt(0x0468, "10:30"), dst;
  // The end unit 0 comes before the start unit 6, so this is no valid qualifier.
  dst.qual = 0x0460;
  EXPECT_EQ(dtextend(&src, &dst), -1268);
  EXPECT_EQ(dtextend(nullptr, &dst), -1268);
  EXPECT_EQ(dtextend(&src, nullptr), -1268);
}

TEST_F(FixedClock, CurrentTimeUnderTheRecordsQualifier) {
  dtime_rec r;
  // Zero asks for the default, which dtcurrent stores back in the record, so later calls must set
  // qual again.
  r.qual = 0;
  dtcurrent(&r);
  EXPECT_EQ(r.qual, 0x110D);
  EXPECT_EQ(text(r), "2024-02-29 13:14:15.000");
  r.qual = 0x0468;
  dtcurrent(&r);
  EXPECT_EQ(text(r), "13:14");
  r.qual = 0x0602;
  dtcurrent(&r);
  EXPECT_EQ(text(r), "2024-02");
  dtcurrent(nullptr);
}

TEST(ClockValues, LocalTimeMatchesGlibc) {
  // The constant seed makes a failing time reproducible.
  std::mt19937_64 rnd(6126);
  for (int i = 0; i < 2000; ++i) {
    time_t t = static_cast<time_t>(rnd() % 7258118400ull);  // 1970 .. 2199
    struct tm tm;
    ASSERT_NE(localtime_r(&t, &tm), nullptr);
    char want[40];
    strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &tm);
    dtime_rec r;
    r.qual = 0x0E0A;
    // Both sides convert in the process's time zone, so the comparison does not depend on which
    // zone is set.
    ASSERT_EQ(dtfromtime(t, r.qual, &r.value), 0);
    EXPECT_EQ(text(r), want) << t;
  }
  dec_rec out;
  EXPECT_EQ(dtfromtime(0, 0x0468, &out), -1268);  // must start at YEAR
  EXPECT_TRUE(qvr::decisnull(&out));
  EXPECT_EQ(dtfromtime(0, 0x0460, &out), -1268);
}

TEST(IntervalExtend, WorkedCopiesAndTheirCodes) {
  struct Case {
    int from;
    const char* src;
    int to;
    // 100 hours overflow a two-digit HOUR (-1265); months do not convert to days, and MINUTE TO
    // SECOND shares no unit with DAY TO HOUR (-1266).
    int rc;
    // The leading field is padded to its digits plus a sign place. 100:30 is 4 days (96 hours) and
    // 04:30; 3-04 is 3 * 12 + 4 = 40 months.
    const char* want;
  } cases[] = {
      {0x0568, "100:30", 0x0648, 0, "  4 04:30"},
      {0x0568, "100:30", 0x0446, 0, "  4 04"},
      {0x0568, "100:30", 0x0468, -1265, ""},
      {0x0602, "3-04", 0x0446, -1266, ""},
      {0x048A, "10:20", 0x0446, -1266, ""},
      {0x0568, "-100:30", 0x0648, 0, " -4 04:30"},
      {0x0602, "3-04", 0x0422, 0, "   40"}, {0x0602, "3-04", 0x0222, 0, " 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    intv_rec src = iv(c.from, c.src), dst;
    dst.qual = static_cast<int16_t>(c.to);
    EXPECT_EQ(invextend(&src, &dst), c.rc);
    char out[qvr::DT_TEXTMAX];
    // Runs after failures too: dst must still convert, to empty text.
    EXPECT_EQ(intoasc(&dst, out), 0);
    EXPECT_STREQ(out, c.want);
  }
  intv_rec src = iv(0x0568, "1:00"), dst;
  // MONTH TO DAY would mix the two interval classes, so the qualifier itself is refused and dst
  // becomes null.
  dst.qual = 0x0624;
  EXPECT_EQ(invextend(&src, &dst), -1268);
  EXPECT_TRUE(qvr::decisnull(&dst.value));
  EXPECT_EQ(invextend(nullptr, &dst), -1268);
}

}  // namespace
