// DATETIME and INTERVAL records: qualifier checks, the digit buffer packed
// into and out of the DECIMAL record (byte layouts worked out by hand), a
// round trip over every canonical qualifier, the field range checks, unit
// and qualifier names, and records that no producer would make.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "values/time/dtime.h"

namespace {

// The kind argument of dtqualcheck: DATETIME or INTERVAL. The hex qualifier words throughout hold
// the digit count in the high byte, then the start unit and the end unit in four bits each. 0x094A
// is 9 digits from day (4) to second (10): 3 for the leading day and 2 each for hour, minute and
// second.
constexpr int DT = 0, IV = 1;

TEST(Qualifier, Checks) {
  // The count is held to a limit, not to the fields: 0x180A passes with 24 digits although year to
  // second needs 14, while 0x190A with 25 is refused. Other refusals are a zero count, an end
  // before the start (0x0862), and an INTERVAL running from year or month into day or below
  // (0x0424), which a DATETIME may do.
  struct Case {
    int kind;
    int qual;
    int rc;
  } cases[] = {
      {DT, 0x110D, 0},     {DT, 0x130F, 0},     {DT, 0x0E0A, 0},     {DT, 0x0804, 0},
      {DT, 0x0468, 0},     {IV, 0x094A, 0},     {IV, 0x0602, 0},     {IV, 0x0222, 0},
      {DT, 0x01CB, 0},     {IV, 0x01CB, 0},     {DT, 0x03CD, 0},     {IV, 0x02CC, 0},
      {DT, 0x180A, 0},     {IV, 0x0546, 0},     {IV, 0x0C4F, 0},
      {IV, 0x0804, -1268}, {IV, 0x0424, -1268}, {IV, 0x0626, -1268}, {DT, 0x0440, -1268},
      {DT, 0x0862, -1268}, {DT, 0x01CA, -1268}, {DT, 0x190A, -1268}, {IV, 0x1968, -1268},
      {DT, 0, -1268},      {IV, 0, -1268},      {DT, 0xFF0A, -1268}, {DT, 0x800A, -1268},
      {IV, 0x02DC, -1268},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so an error left by the case before cannot pass for this one's.
    settoerrno(0);
    EXPECT_EQ(dtqualcheck(c.kind, c.qual), c.rc) << std::hex << c.qual << " kind " << c.kind;
    EXPECT_EQ(gettoerrno(), c.rc) << std::hex << c.qual;
  }
}

void* no_memory(size_t) { return nullptr; }

// A thread that cannot get its value-library state still hears that a
// qualifier is bad: the error code is returned even where it cannot be kept.
TEST(Qualifier, RefusedWithoutThreadState) {
  // A new thread has no value-library state yet, so the check has to ask for it while the
  // allocator slot fails.
  std::thread([] {
    qvr::cx_slot saved = cx_table[CX_MALLOC];
    cx_table[CX_MALLOC] = reinterpret_cast<qvr::cx_slot>(&no_memory);
    // Results go into locals because cx_table is shared by the whole process: the slot is put back
    // before the assertions run.
    int bad_dt = dtqualcheck(DT, 0xCB10), bad_iv = dtqualcheck(IV, 0xFFFF), good = dtqualcheck(DT, 0x110D);
    cx_table[CX_MALLOC] = saved;
    EXPECT_EQ(bad_dt, -1268);
    EXPECT_EQ(bad_iv, -1268);
    EXPECT_EQ(good, 0);
  }).join();
}

std::vector<int> digits_of(const dec_rec& d) { return std::vector<int>(d.dgts, d.dgts + d.ndgts); }

TEST(DigitBuffer, PacksWorkedOutLayouts) {
  // The exponent counts base-100 digits before a point placed after the seconds, so it depends on
  // the start unit and leading width, not on the end: year gives 7 for both 0x110D and 0x0804.
  // Hour(5) in 0x0768 takes three bytes, giving 3 + 2 = 5. Leading zero bytes are dropped and
  // lower the exponent, as {0, 5} from hour becomes {5} with 2; trailing zero bytes are dropped
  // without changing it.
  struct Case {
    int qual;
    std::vector<unsigned char> buf;
    int sign;
    int exp;
    std::vector<int> digits;
  } cases[] = {
      // 1999-12-31 10:11:12.123; the stray units digit of the last byte is cleared.
      {0x110D, {19, 99, 12, 31, 10, 11, 12, 12, 35}, 1, 7, {19, 99, 12, 31, 10, 11, 12, 12, 30}},
      {0x0804, {19, 99, 12, 31}, 1, 7, {19, 99, 12, 31}},
      {0x066A, {10, 11, 12}, 1, 3, {10, 11, 12}},
      {0x0E0A, {20, 0, 1, 1, 0, 0, 0}, 1, 7, {20, 0, 1, 1}},
      {0x0468, {0, 5}, 1, 2, {5}},
      {0x0424, {12, 31}, 1, 5, {12, 31}},
      {0x0546, {0, 5, 10}, 1, 4, {5, 10}},
      {0x094A, {1, 23, 4, 5, 6}, 0, 5, {1, 23, 4, 5, 6}},
      {0x0C4F, {1, 2, 3, 4, 12, 34, 50}, 0, 4, {1, 2, 3, 4, 12, 34, 50}},
      {0x03CD, {12, 34}, 1, 0, {12, 30}},
      {0x0768, {9, 99, 99, 59}, 1, 5, {9, 99, 99, 59}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> before = c.buf;
    dec_rec v;
    // Filled with junk so that a field dtpack fails to set shows up in the comparisons.
    memset(&v, 0x5A, sizeof v);
    dtpack(&v, c.qual, c.buf.data(), c.sign);
    EXPECT_EQ(c.buf, before) << "the caller's buffer is not changed";
    EXPECT_EQ(v.pos, c.sign) << std::hex << c.qual;
    EXPECT_EQ(v.exp, c.exp) << std::hex << c.qual;
    EXPECT_EQ(digits_of(v), c.digits) << std::hex << c.qual;
    unsigned char back[16];
    memset(back, 0xEE, sizeof back);
    dtunpack(&v, c.qual, back);
    std::vector<unsigned char> want = c.buf;
    // An odd end unit means an odd number of fraction digits, so the last byte holds only a tens
    // digit. For fraction(3), .123 is stored as 12 and 30, and a 35 in the last byte comes back as
    // 30.
    if (TU_END(c.qual) & 1) want.back() = static_cast<unsigned char>(want.back() - want.back() % 10);
    EXPECT_EQ(std::vector<unsigned char>(back, back + want.size()), want) << std::hex << c.qual;
    EXPECT_EQ(back[want.size()], 0xEE) << "unpack writes only the qualifier's bytes";
  }
}

TEST(DigitBuffer, NullZeroAndOversizedValues) {
  unsigned char buf[16] = {9, 9, 9, 9, 9};
  dec_rec v;
  // A sign of -1 packs a null whatever the buffer holds, and unpacking a null gives zero bytes.
  dtpack(&v, 0x0804, buf, -1);
  EXPECT_EQ(v.pos, -1);
  dtunpack(&v, 0x0804, buf);
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 4), std::vector<unsigned char>(4, 0));

  // Zero has one form: no digits, exponent -64 and a positive sign.
  unsigned char zero[16] = {0};
  dtpack(&v, 0x094A, zero, 1);
  EXPECT_EQ(v.ndgts, 0);
  EXPECT_EQ(v.exp, -64);
  EXPECT_EQ(v.pos, 1);

  // An exponent above the qualifier's leaves the buffer zero; digits past
  // the end of the buffer are dropped.
  dec_rec big = {};
  // Year to day has 7 as its highest exponent, so a value with 9 has digits in front of the first
  // byte.
  big.exp = 9;
  big.pos = 1;
  big.ndgts = 1;
  big.dgts[0] = 7;
  memset(buf, 1, sizeof buf);
  dtunpack(&big, 0x0804, buf);
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 4), std::vector<unsigned char>(4, 0));
  dec_rec fine = {};
  fine.exp = 3;
  fine.pos = 1;
  fine.ndgts = 5;
  unsigned char d[] = {10, 11, 12, 13, 14};
  memcpy(fine.dgts, d, 5);
  memset(buf, 0xEE, sizeof buf);
  dtunpack(&fine, 0x0468, buf);  // HOUR TO MINUTE: exponent 3 holds hours and minutes
  EXPECT_EQ(buf[0], 10);
  EXPECT_EQ(buf[1], 11);
  EXPECT_EQ(buf[2], 0xEE);
}

// Digits of a qualifier from start to end with leading width lead
// (DATETIME: 4 for YEAR, 2 otherwise).
int qual_digits(int start, int end, int lead) {
  // Fraction end units run from 11 for one digit to 15 for five, so end - 10 is the digit count.
  if (start == TU_FRAC) return end - 10;
  int n = lead;
  // Units are two apart and each field after the leading one adds two digits. Year to fraction(3)
  // gives 4 + 5 * 2 + 3 = 17, the 0x11 of 0x110D.
  for (int u = start + 2; u <= TU_SECOND && u <= end; u += 2) n += 2;
  if (end > TU_SECOND) n += end - TU_SECOND;
  return n;
}

// Every canonical qualifier of both kinds (INTERVAL leading widths 1-9).
std::vector<std::pair<int, int>> canonical_qualifiers() {
  std::vector<std::pair<int, int>> out;
  const int starts[] = {0, 2, 4, 6, 8, 10, 12};
  const int ends[] = {0, 2, 4, 6, 8, 10, 11, 12, 13, 14, 15};
  for (int s : starts)
    for (int e : ends) {
      // Fraction as a start is 12 but fraction(1) as an end is 11, so a plain e < s test would
      // lose fraction to fraction(1).
      if (s == TU_FRAC ? e < TU_F1 : e < s) continue;
      out.push_back({DT, TU_DTENCODE(qual_digits(s, e, s == 0 ? 4 : 2), s, e)});
      // An INTERVAL cannot span month and day, as the length of a month varies; only the DATETIME
      // form is kept.
      if (s <= TU_MONTH && e > TU_MONTH) continue;
      for (int p = 1; p <= 9; ++p) {
        int n = qual_digits(s, e, p);
        // A fraction start has no leading width, so further rounds would add the same qualifier
        // again.
        if (s == TU_FRAC && p > 1) break;
        if (n < 25) out.push_back({IV, TU_DTENCODE(n, s, e)});
      }
    }
  return out;
}

TEST(DigitBuffer, RoundTripOfEveryCanonicalQualifier) {
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 rnd(6122);
  int checked = 0;
  for (auto [kind, q] : canonical_qualifiers()) {
    ASSERT_EQ(dtqualcheck(kind, q), 0) << std::hex << q;
    int n = qvr::dtbuflen(q);
    // Keeps the loops below inside the 16-byte buffers.
    ASSERT_LE(n, 13) << std::hex << q;
    for (int round = 0; round < 200; ++round) {
      unsigned char buf[16] = {0};
      // Bytes are any base-100 digits, not real dates: packing does not check field ranges,
      // dtcheck does.
      for (int i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(rnd() % 100);
      // Packing clears this units digit, so leaving it in would make the memcmp fail.
      if (TU_END(q) & 1) buf[n - 1] = static_cast<unsigned char>(buf[n - 1] - buf[n - 1] % 10);
      dec_rec v;
      int sign = kind == IV ? static_cast<int>(rnd() % 2) : 1;
      dtpack(&v, q, buf, sign);
      unsigned char back[16];
      memset(back, 0xEE, sizeof back);
      dtunpack(&v, q, back);
      ASSERT_EQ(memcmp(buf, back, n), 0) << std::hex << q << " round " << round;
      // Short qualifiers do draw all-zero buffers, and these come back positive even when packed
      // with sign 0.
      bool zero = std::all_of(buf, buf + n, [](unsigned char b) { return b == 0; });
      ASSERT_EQ(v.pos, zero ? 1 : sign) << "zero has no sign";
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

dec_rec packed(int qual, std::vector<unsigned char> buf, int sign = 1) {
  dec_rec v;
  // Pads the short lists of the tables with zeros to a full buffer, in the function's own copy.
  buf.resize(16);
  dtpack(&v, qual, buf.data(), sign);
  return v;
}

TEST(FieldCheck, Ranges) {
  // A DATETIME leading field has a calendar range, while an INTERVAL's may fill its width: hour 24
  // fails in the first, 99 passes in the second. Later INTERVAL fields are still limited, so 5
  // years 12 months fails. Without a year, February 29 is accepted.
  struct Case {
    int qual;
    int isdt;
    std::vector<unsigned char> buf;
    int rc;
  } cases[] = {
      {0x0804, 1, {19, 99, 12, 31}, 0},      {0x0804, 1, {19, 0, 2, 29}, -1263},
      {0x0804, 1, {20, 0, 2, 29}, 0},        {0x0804, 1, {20, 24, 2, 29}, 0},
      {0x0804, 1, {19, 99, 2, 29}, -1263},   {0x0804, 1, {19, 99, 13, 1}, -1263},
      {0x0804, 1, {19, 99, 0, 10}, -1263},   {0x0804, 1, {19, 99, 4, 31}, -1263},
      {0x0804, 1, {19, 99, 4, 0}, -1263},    {0x0804, 1, {0, 0, 1, 1}, -1263},
      {0x0804, 1, {99, 99, 12, 31}, 0},      {0x0424, 1, {2, 29}, 0},
      {0x0424, 1, {2, 30}, -1263},           {0x0424, 1, {4, 31}, -1263},
      {0x0446, 1, {31, 23}, 0},              {0x0446, 1, {32, 23}, -1263},
      {0x066A, 1, {23, 59, 59}, 0},          {0x066A, 1, {24, 0, 0}, -1263},
      {0x066A, 1, {23, 60, 0}, -1263},       {0x066A, 1, {23, 59, 60}, -1263},
      {0x130F, 1, {20, 24, 6, 15, 23, 59, 59, 99, 99, 90}, 0},
      {0x0468, 0, {10, 60}, -1263},          {0x0468, 0, {99, 59}, 0},
      {0x0768, 0, {9, 99, 99, 59}, 0},       {0x0602, 0, {0, 5, 11}, 0},
      {0x0602, 0, {0, 5, 12}, -1263},        {0x094A, 0, {9, 99, 23, 59, 59}, 0},
      {0x094A, 0, {9, 99, 24, 0, 0}, -1263}, {0x03CD, 0, {99, 90}, 0},
      {0x0546, 0, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    dec_rec v = packed(c.qual, c.buf);
    std::string s;
    for (unsigned char b : c.buf) s += std::to_string(b) + " ";
    EXPECT_EQ(dtcheck(&v, c.qual, c.isdt), c.rc) << std::hex << c.qual << std::dec << ": " << s;
  }
}

TEST(FieldCheck, DigitsAboveNinetyNineInTheLeadingField) {
  // INTERVAL DAY(3) TO HOUR: the exponent puts byte 0 of the value at
  // byte 0 of the buffer.
  dec_rec v = {};
  v.exp = 5;
  v.pos = 1;
  v.ndgts = 3;
  v.dgts[0] = 1;
  // Day(3) takes bytes 0 and 1, and 150 is no base-100 digit. As a leading INTERVAL field has no
  // calendar limit, the check has to look at each byte; with 99 the value is 199 days.
  v.dgts[1] = 150;
  v.dgts[2] = 10;
  EXPECT_EQ(dtcheck(&v, 0x0546, 0), -1263);
  v.dgts[1] = 99;
  EXPECT_EQ(dtcheck(&v, 0x0546, 0), 0);
}

TEST(FieldCheck, MonthDaysAndYears) {
  // pos is the index of the day byte, which tells what stands before it: 0 nothing, so 31; 1 a
  // month alone, so February gets 29; 3 a two-byte year and a month, so leap years count (1900 has
  // 28, 2000 has 29). Other positions and bad months give 0.
  struct Case {
    std::vector<unsigned char> buf;
    int pos;
    int days;
  } cases[] = {
      {{0, 0, 0, 0}, 0, 31},  {{2, 0}, 1, 29},       {{4, 0}, 1, 30},       {{1, 0}, 1, 31},
      {{13, 0}, 1, 0},        {{0, 0}, 1, 0},        {{19, 0, 2}, 3, 28},   {{20, 0, 2}, 3, 29},
      {{20, 24, 2}, 3, 29},   {{19, 99, 2}, 3, 28},  {{20, 23, 12}, 3, 31}, {{20, 23, 6}, 3, 30},
      {{20, 23, 14}, 3, 0},   {{1, 2, 3}, 2, 0},     {{1, 2, 3, 4}, 4, 0},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> b = c.buf;
    b.resize(16);
    EXPECT_EQ(monthdays(b.data(), c.pos), c.days) << int(b[0]) << " " << int(b[1]) << " " << int(b[2]) << " @" << c.pos;
  }
  // The limit is on cc * 100 + yy, which must be 1 to 9999, not on each byte: {99, 100} makes
  // 10000 and fails, {0, 255} makes 255 and passes.
  struct Year {
    unsigned char cc, yy;
    int rc;
  } years[] = {{0, 0, -1}, {0, 1, 0}, {99, 99, 0}, {19, 99, 0}, {100, 0, -1}, {99, 100, -1}, {0, 255, 0}};
  for (const Year& y : years) {
    unsigned char b[2] = {y.cc, y.yy};
    EXPECT_EQ(yearcheck(b), y.rc) << int(y.cc) << " " << int(y.yy);
  }
}

TEST(UnitNames, Units) {
  const char* names[16] = {"year", "fraction", "month", "fraction", "day", "fraction", "hour", "fraction",
                           "minute", "fraction", "second", "fraction", "fraction", "fraction", "fraction",
                           "fraction"};
  for (int u = 0; u < 16; ++u) EXPECT_STREQ(rtuname(u), names[u]) << u;
  EXPECT_STREQ(rtuname(-1), "fraction");
  EXPECT_STREQ(rtuname(100), "fraction");
}

TEST(UnitNames, QualifierTexts) {
  // Type 10 is DATETIME and 14 INTERVAL. The leading width is what remains after the other fields,
  // and is shown only for an INTERVAL when it differs from the usual 4 for year or 2 for the rest:
  // 0x0802 leaves 8 - 2 = 6, giving year(6), while 0x0602 leaves 4 and shows none.
  struct Case {
    int type;
    int qual;
    const char* text;
  } cases[] = {
      {10, 0x110D, "year to fraction(3)"},  {14, 0x094A, "day(3) to second"},
      {14, 0x0602, "year to month"},        {14, 0x0802, "year(6) to month"},
      {14, 0x0468, "hour to minute"},       {14, 0x0768, "hour(5) to minute"},
      {10, 0x0768, "hour to minute"},       {10, 0x0804, "year to day"},
      {14, 0x01CB, "fraction to fraction(1)"}, {14, 0x03CD, "fraction to fraction(3)"},
      {14, 0x0C4F, "day(1) to fraction(5)"},   {10, 0x0E0A, "year to second"},
      {14, 0x0222, "month to month"},       {14, 0x0322, "month(3) to month"},
      {14, 0x0804, ""},                     {14, 0x0224, ""},
      {14, 0x020A, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    memset(out, 'X', sizeof out);
    settoerrno(0);
    int n = rtudesc(c.type, c.qual, out);
    // The returned length is the only mark of where the text ends.
    EXPECT_EQ(std::string(out, n), c.text) << std::hex << c.qual;
    EXPECT_EQ(out[n], 'X') << "no terminator is written";
    EXPECT_EQ(gettoerrno(), c.text[0] == 0 ? -1268 : 0) << std::hex << c.qual;
  }
  EXPECT_EQ(rtudesc(14, 0x094A, nullptr), 0);
}

TEST(Robustness, EveryQualifierWordWithOddRecords) {
  std::mt19937 rnd(5081);
  // Includes counts that are negative or above the 16 digits a record holds; the calls must not
  // read or write by them.
  const int16_t ndgts[] = {0, 1, 16, 17, 100, -5, INT16_MAX};
  const int16_t exps[] = {-64, 0, 3, 7, 8, 63, INT16_MIN, INT16_MAX};
  for (int q = 0; q <= 0xFFFF; ++q) {
    dec_rec v;
    v.exp = exps[rnd() % 8];
    v.pos = static_cast<int16_t>(static_cast<int>(rnd() % 3) - 1);
    v.ndgts = ndgts[rnd() % 7];
    for (unsigned char& d : v.dgts) d = static_cast<unsigned char>(rnd());
    unsigned char buf[32];
    memset(buf, 0xEE, sizeof buf);
    dtunpack(&v, q, buf);
    // Whatever length the qualifier word claims, unpacking stays within 16 bytes.
    ASSERT_EQ(buf[16], 0xEE) << std::hex << q;
    // No result is expected here; the call only has to return.
    dtcheck(&v, q, static_cast<int>(q & 1));
    dec_rec out;
    dtpack(&out, q, buf, 1);
    ASSERT_LE(out.ndgts, 16);
    char text[64];
    memset(text, 'X', sizeof text);
    int n = rtudesc(q & 1 ? 14 : 10, q, text);
    ASSERT_GE(n, 0);
    ASSERT_LT(n, 40) << std::hex << q;
    dtqualcheck(q & 1, q);
  }
  // Null pointers must be accepted by both calls without a crash.
  dtunpack(nullptr, 0x0804, nullptr);
  dtpack(nullptr, 0x0804, nullptr, 1);
  EXPECT_EQ(monthdays(nullptr, 1), 0);
  EXPECT_EQ(yearcheck(nullptr), -1);
}

}  // namespace
