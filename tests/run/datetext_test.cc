// DATE text: every DBDATE code of day, month and year order, year width
// and separator against Python's datetime both ways over random days, the
// quick and the own parser's rules (split four-digit years, month names,
// digits left over), the error codes of bad texts, caller pictures, the
// stored-value text of a DATE. ANSI DATETIME and INTERVAL text through the
// record forms for every qualifier pair against datetime and timedelta.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "qvrloc/runtime.h"
#include "qvrrun/conv.h"
#include "qvrrun/dates.h"
#include "qvrrun/locenv.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "tests/support/environ.h"
#include "values/locenv/datefmt.h"
#include "values/locenv/xnvenv.h"
#include "values/number/valrec.h"
#include "values/stored/valdeps.h"
#include "values/time/datetext.h"
#include "values/time/dates.h"
#include "values/time/dtansi.h"
#include "values/time/dtime.h"

extern char** environ;

namespace {

// The arguments go to the shell unquoted, so one string can carry both the mode and a number, as
// in "dbdate 100000".
FILE* oracle(const std::string& args) {
  std::string cmd = std::string("python3 '") + QVR_TEST_SRC + "/tests/oracles/datetext_oracle.py' " + args;
  return popen(cmd.c_str(), "r");
}

// Keeps empty fields: "a||b" gives three parts and an empty string gives one. The tests find their
// columns by position, so a dropped empty field would shift all that follow.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t a = 0;
  for (;;) {
    size_t b = s.find(sep, a);
    out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) break;
    a = b + 1;
  }
  return out;
}

// Takes lines of any length. An empty line still returns true, and so does a last line without a
// newline; false means the end of the stream with nothing read.
bool readline(FILE* f, std::string* line) {
  line->clear();
  int c;
  while ((c = fgetc(f)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  return c != EOF || !line->empty();
}

using qvr::testing_support::forget;

// Takes year, month, day and turns them round for rmdyjul, so that expected dates read in ISO
// order in the tests.
int32_t dn(int y, int m, int d) {
  short mdy[3] = {static_cast<short>(m), static_cast<short>(d), static_cast<short>(y)};
  int32_t n = 0;
  EXPECT_EQ(rmdyjul(mdy, &n), 0) << y << "-" << m << "-" << d;
  return n;
}

// Sets the locale and the date sources up afresh for each case.
class DateText : public ::testing::Test {
 protected:
  // The thread's state must exist before any DATE call, since errors of the locale library reach
  // the runtime through it.
  void SetUp() override { ASSERT_NE(valstateget(), nullptr); }
  void TearDown() override { use(nullptr, nullptr); }
  // The order matters: old variables and cached values go first, then the locale and the date
  // sources are set, and xnv_envinit comes last because it builds the formats from them. A null
  // argument leaves that source unset. The result is that of xnv_envinit, 0 on success.
  static int use(const char* dbdate, const char* xndate, const char* locale = "en_US.8859-1") {
    for (const char* n : {"CLIENT_LOCALE=", "DB_LOCALE=", "DBDATE=", "XN_DATE=", "DBCENTURY="}) rt_qvr_putenv(n);
    forget("DB_LOCALE");
    forget("CLIENT_LOCALE");
    qvr::envpushes_forget();
    qvr::dates_forget_cache();
    xnv_resetfortest();
    if (locale != nullptr) {
      // These strings live until the process ends, so that a pointer the environment may hold into
      // them does not dangle after use returns.
      static std::vector<std::string>* kept = new std::vector<std::string>;
      kept->push_back(std::string("CLIENT_LOCALE=") + locale);
      rt_qvr_putenv(kept->back().c_str());
      kept->push_back(std::string("DB_LOCALE=") + locale);
      rt_qvr_putenv(kept->back().c_str());
    }
    if (dbdate != nullptr) envpush("DBDATE", dbdate);
    if (xndate != nullptr) envpush("XN_DATE", xndate);
    return xnv_envinit(XNV_CLIENT);
  }
};

TEST_F(DateText, EveryDbdateCodeMatchesPythonBothWays) {
  FILE* f = oracle("dbdate 100000");
  ASSERT_NE(f, nullptr);
  std::string line;
  ASSERT_TRUE(readline(f, &line));
  // The first line names the codes. Each later row holds a day number and then, for each code, two
  // columns: the text of that day and the day number the text reads back to, or E if it must be
  // refused.
  std::vector<std::string> codes = split(line, '|');
  std::vector<std::vector<std::string>> rows;
  while (readline(f, &line)) rows.push_back(split(line, '|'));
  EXPECT_EQ(pclose(f), 0);
  ASSERT_EQ(rows.size(), 100000u);
  // The codes form the outer loop because each needs a fresh set-up, which would be costly to
  // repeat for every one of the 100000 rows.
  for (size_t c = 0; c < codes.size(); ++c) {
    SCOPED_TRACE("DBDATE " + codes[c]);
    ASSERT_EQ(use(codes[c].c_str(), nullptr), 0);
    ASSERT_EQ(xnv_env.ownparse, 1);
    int bad = 0;
    for (const auto& r : rows) {
      // For code c the text is in column 1 + 2c and the value read back in 2 + 2c; this check
      // keeps both inside the row.
      ASSERT_EQ(r.size(), 1 + 2 * codes.size());
      int32_t d = static_cast<int32_t>(atol(r[0].c_str()));
      const std::string& want = r[1 + 2 * c];
      const std::string& back = r[2 + 2 * c];
      char out[DATE_TEXTMAX];
      int rc = rdatestr(d, out);
      // The 7 must be replaced even when the text is refused, because rstrdate stores the null
      // date on an error.
      int32_t got = 7;
      int rc2 = rstrdate(want.c_str(), &got);
      bool ok = rc == 0 && want == out;
      if (back == "E")
        ok = ok && rc2 != 0 && got == qvr::DATE_NULL;
      else
        ok = ok && rc2 == 0 && got == atol(back.c_str());
      if (!ok && ++bad <= 5)
        ADD_FAILURE() << "day " << d << ": wrote '" << out << "' (" << rc << ") want '" << want << "'; read "
                      << got << " (" << rc2 << ") want " << back;
    }
    EXPECT_EQ(bad, 0);
  }
}

TEST_F(DateText, ReadersOfTheCurrentFormat) {
  ASSERT_EQ(use("MDY4/", nullptr), 0);
  ASSERT_STREQ(xnv_env.datefmt, "%m/%d/%iY");
  envpush("DBCENTURY", "C");
  // DBCENTURY was pushed after the set-up, so the cache is dropped again to have the new policy
  // read.
  qvr::dates_forget_cache();
  // What the year 99 means under policy C depends on the day the test runs, so the century is
  // asked for and not written down. A result of 19 makes 123199 the last day of 1999.
  int century99 = dtcentury(12, 31, 99);
  ASSERT_GE(century99, 0);
  int32_t want = dn(1999, 12, 31);
  // The error code names the field that is wrong or missing, here in month, day, year order: "xyz"
  // fails at the month (-1205), "12/" at the day (-1206) and "12/31" at the year (-1204). Blank
  // text is no error and gives the null date.
  struct Case {
    const char* text;
    int rc;
    int32_t date;
  } cases[] = {
      {"12/31/1999", 0, want},
      {"12-31-1999", 0, want},
      {"12311999", 0, want},
      {"  12/31/1999  ", 0, want},
      {"123199", 0, dn(century99 * 100 + 99, 12, 31)},
      {"1/2/1999", 0, dn(1999, 1, 2)},
      {"Dec 31, 1999", 0, want},        // a month name: the own parser
      {"december 31 1999", 0, want},
      {"12/31/1999 5", -1218, qvr::DATE_NULL},  // a digit after the three fields
      {"13/01/1999", -1205, qvr::DATE_NULL},
      {"02/30/1999", -1206, qvr::DATE_NULL},
      {"02/29/1900", -1206, qvr::DATE_NULL},
      {"01/01/0000", -1204, qvr::DATE_NULL},
      {"xyz", -1205, qvr::DATE_NULL},
      {"12/", -1206, qvr::DATE_NULL},
      {"12/31", -1204, qvr::DATE_NULL},
      {"", 0, qvr::DATE_NULL},
      {"     ", 0, qvr::DATE_NULL},
      {"1231 1999", 0, want},  // digits and a separator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t got = 5;
    int rc = rstrdate(c.text, &got);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(got, c.date);
  }
  int32_t got = 0;
  // A null text still stores the null date, so the caller never keeps an old value after the
  // error.
  EXPECT_EQ(rstrdate(nullptr, &got), -1218);
  EXPECT_EQ(got, qvr::DATE_NULL);
  EXPECT_EQ(rstrdate("12/31/1999", nullptr), -1218);
}

TEST_F(DateText, OwnParserRulesByOrder) {
  // Day, month, year with an abbreviated month name.
  ASSERT_EQ(use("DMY4/", nullptr), 0);
  int32_t got = 0;
  EXPECT_EQ(rstrdate("12 Dec 1999", &got), 0);
  EXPECT_EQ(got, dn(1999, 12, 12));
  EXPECT_EQ(rstrdate("5 MAR 2024", &got), 0);
  EXPECT_EQ(got, dn(2024, 3, 5));
  // Year, month, day: a four-digit year field that holds the month too.
  ASSERT_EQ(use("Y4MD/", nullptr), 0);
  int c = dtcentury(12, 5, 99);
  ASSERT_GE(c, 0);
  // The four digits in the year's place are split into year 99 and month 12, which leaves 05 for
  // the day.
  EXPECT_EQ(rstrdate("9912 05", &got), 0);
  EXPECT_EQ(got, dn(c * 100 + 99, 12, 5));
  EXPECT_EQ(rstrdate("1999/12/05", &got), 0);
  EXPECT_EQ(got, dn(1999, 12, 5));
  // dateparse itself: a split year without a month name, and its refusals.
  int ymd[3] = {DATE_YEAR, DATE_MONTH, DATE_DAY};
  got = 3;
  EXPECT_EQ(dateparse(&got, ymd, 0, "1999 x 05"), -1205);
  // On blank text dateparse returns 0 and leaves the result alone. The null date for blank input
  // seen with rstrdate is therefore not stored by this function.
  EXPECT_EQ(dateparse(&got, ymd, 0, "   "), 0);
  EXPECT_EQ(got, 3);
  int mdy[3] = {DATE_MONTH, DATE_DAY, DATE_YEAR};
  EXPECT_EQ(dateparse(&got, mdy, 0, "12/3"), -1204);
  EXPECT_EQ(dateparse(&got, mdy, 0, "Dec 3 1999"), 0);
  EXPECT_EQ(got, dn(1999, 12, 3));
  int dmy[3] = {DATE_DAY, DATE_MONTH, DATE_YEAR};
  // Four digits fill the day (31) and the month (12), so the year is the field that is missing.
  EXPECT_EQ(dateparse(&got, dmy, 0, "3112"), -1204);
  // The quick parser: fields with their separators or digit counts only.
  got = 0;
  // Only zero or nonzero is checked for datequick. It refuses text beyond the three fields, and
  // orders that hold an unknown code or name a field twice.
  EXPECT_EQ(datequick(&got, mdy, "1/2/1999"), 0);
  EXPECT_EQ(got, dn(1999, 1, 2));
  EXPECT_NE(datequick(&got, mdy, "1/2"), 0);
  EXPECT_NE(datequick(&got, mdy, "12/31/1999x"), 0);
  int badorder[3] = {DATE_MONTH, 9, DATE_YEAR};
  EXPECT_NE(datequick(&got, badorder, "1/2/1999"), 0);
  int twice[3] = {DATE_MONTH, DATE_MONTH, DATE_YEAR};
  EXPECT_NE(datequick(&got, twice, "1/2/1999"), 0);
}

TEST_F(DateText, PicturesBecomeFormats) {
  // In order, 1 is the day, 2 the month and 3 the year, and only the first three fields are kept.
  // A ddd takes a place as a day, so "ddd, mmm dd yyyy" gives 1, 2, 1 and the year no longer fits;
  // ww takes no place, so its picture gives 1, 2, 3.
  struct Case {
    const char* picture;
    int rc;
    const char* format;
    int order[3];
    int era;
  } cases[] = {
      {"mm/dd/yyyy", 0, "%m/%d/%iY", {2, 1, 3}, 0},
      {"DD.MM.YY", 0, "%d.%m.%iy", {1, 2, 3}, 0},
      {"ddd, mmm dd yyyy", 0, "%a, %b %d %iY", {1, 2, 1}, 0},
      {"DDD ddd", -1212, nullptr, {0, 0, 0}, 0},
      {"ww dd mm yyyy", 0, "%a %d %m %iY", {1, 2, 3}, 0},
      {"yyyy-mm-ddj2", 0, "%EC%04.4Ey-%m-%d", {3, 2, 1}, 1},
      {"yy-mm-ddc1", 0, "%Eg%02.2Ey-%m-%d", {3, 2, 1}, 2},
      {"eyy/mm/dd", 0, "%EC%02.2Ey/%m/%d", {3, 2, 1}, 1},
      {"nnnnyy mm dd", 0, "%EC%02.2Ey %m %d", {3, 2, 1}, 1},
      {"mm/c1/dd/yyyy", 0, "%m/c1/%d/%iY", {2, 1, 3}, 0},  // c1 only counts at the end
      {"dd/mm", -1212, nullptr, {0, 0, 0}, 0},
      {"", -1212, nullptr, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    char* fmt = nullptr;
    int era = -1, order[3] = {9, 9, 9};
    // On success the format is allocated and the caller must release it with cl_ext_free; on
    // failure the pointer stays null and there is nothing to free.
    ASSERT_EQ(picttofmt(c.picture, &fmt, &era, order), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(fmt, nullptr);
      continue;
    }
    EXPECT_STREQ(fmt, c.format);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(order[i], c.order[i]);
    EXPECT_EQ(era, c.era);
    cl_ext_free(fmt);
  }
  char* fmt = nullptr;
  int era = 0, order[3];
  EXPECT_EQ(picttofmt(nullptr, &fmt, &era, order), -1212);
  EXPECT_EQ(picttofmt("mm/dd/yy", nullptr, &era, order), -1212);
  // A long picture is sized, not cut.
  std::string longpict = "mm/dd/yyyy";
  for (int i = 0; i < 2000; ++i) longpict += " ddd";
  ASSERT_EQ(picttofmt(longpict.c_str(), &fmt, &era, order), 0);
  // Each added " ddd" of four characters becomes " %a" of three, hence 2000 * 3 on top of the
  // format for the date itself.
  EXPECT_EQ(strlen(fmt), strlen("%m/%d/%iY") + 2000 * 3);
  cl_ext_free(fmt);
}

TEST_F(DateText, CallerPictures) {
  ASSERT_EQ(use("MDY4/", nullptr), 0);
  char out[DATE_TEXTMAX];
  int32_t d = dn(1999, 12, 31);  // a Friday
  struct Case {
    const char* picture;
    int rc;
    const char* text;
  } cases[] = {
      {"mm/dd/yyyy", 0, "12/31/1999"},
      {"dd.mm.yy", 0, "31.12.99"},
      {"ddd mmm dd yyyy", 0, "Fri Dec 31 1999"},
      {"yyyymmdd", 0, "19991231"},
      {"dd/mm", -1212, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    EXPECT_EQ(rfmtdate(d, c.picture, out), c.rc);
    EXPECT_STREQ(out, c.text);
  }
  // A number past the last day is an error, while the null date is valid and writes an empty text.
  EXPECT_EQ(rfmtdate(qvr::DATE_MAX + 1, "mm/dd/yyyy", out), -1210);
  EXPECT_EQ(rfmtdate(qvr::DATE_NULL, "mm/dd/yyyy", out), 0);
  EXPECT_STREQ(out, "");
  // A picture longer than the output room: refused, nothing written past it.
  std::string longpict = "mm/dd/yyyy";
  for (int i = 0; i < 400; ++i) longpict += " ddd";
  // The result would have 10 + 400 * 4 = 1610 characters. The text is not cut to fit: the call
  // fails and leaves an empty string.
  EXPECT_EQ(rfmtdate(d, longpict.c_str(), out), -1273);
  EXPECT_STREQ(out, "");

  // The value 11 shows which calls store a date. Blank text leaves it in place here, unlike in
  // rstrdate, which stores the null date.
  int32_t got = 11;
  EXPECT_EQ(rdefmtdate(&got, "yyyy-mm-dd", "1999-12-31"), 0);
  EXPECT_EQ(got, d);
  EXPECT_EQ(rdefmtdate(&got, "dd mmm yyyy", "31 DEC 1999"), 0);
  EXPECT_EQ(got, d);
  got = 11;
  EXPECT_EQ(rdefmtdate(&got, "mm/dd/yyyy", "   "), 0);
  EXPECT_EQ(got, 11);  // blank text leaves the value
  EXPECT_EQ(rdefmtdate(&got, "mm/dd", "12/31"), -1212);
  EXPECT_EQ(rdefmtdate(&got, "mm/dd/yyyy", "12/32/1999"), -1206);
  EXPECT_EQ(rdefmtdate(&got, "mm/dd/yyyy", nullptr), -1218);
}

TEST_F(DateText, FormatsOnlyTheLocaleLibraryReads) {
  // XN_DATE: the locale library's parser, text after the date not examined.
  ASSERT_EQ(use(nullptr, "%d %B %Y"), 0);
  // With a format from XN_DATE the own parser is off, so rstrdate hands the text to the locale
  // library.
  ASSERT_EQ(xnv_env.ownparse, 0);
  char out[DATE_TEXTMAX];
  int32_t d = dn(2024, 3, 5);
  EXPECT_EQ(rdatestr(d, out), 0);
  EXPECT_STREQ(out, "05 March 2024");
  int32_t got = 0;
  EXPECT_EQ(rstrdate("05 March 2024", &got), 0);
  EXPECT_EQ(got, d);
  // Only the sign is checked, because the code comes from the locale library's parser and not from
  // the field checks of the own one.
  EXPECT_LT(rstrdate("05 Mxrch 2024", &got), 0);
  EXPECT_EQ(got, qvr::DATE_NULL);
  // Any DATE text of the range fits the room rdatestr is given.
  std::string longfmt;
  for (int i = 0; i < 150; ++i) longfmt += "%A ";
  ASSERT_EQ(use(nullptr, longfmt.c_str()), 0);
  // 2024-03-05 is a Tuesday, so 150 names with their blanks need 1200 characters. The call refuses
  // with -1273 and an empty text.
  EXPECT_EQ(rdatestr(d, out), -1273);
  EXPECT_STREQ(out, "");
}

TEST_F(DateText, StoredValueTextOfADate) {
  ASSERT_EQ(use("DMY4.", nullptr), 0);
  value_rec v;
  // Clearing the whole record first leaves no field undefined; only the type and the day number
  // are then set.
  memset(&v, 0, sizeof v);
  v.type = SQLDATE;
  v.v.ival = dn(1999, 12, 31);
  char out[100];
  ASSERT_EQ(rvalstr(&v, out, 0, 1), 0);
  EXPECT_STREQ(out, "31.12.1999");
}

// ANSI DATETIME and INTERVAL text through the record forms.

TEST_F(DateText, DatetimeTextForEveryQualifierPair) {
  ASSERT_EQ(use(nullptr, nullptr), 0);
  FILE* f = oracle("dtime 300");
  ASSERT_NE(f, nullptr);
  std::string line;
  int lines = 0, bad = 0;
  while (readline(f, &line)) {
    ++lines;
    // A line is a hexadecimal qualifier, one blank and the text. Only the first blank separates
    // them, since a DATETIME text can hold one between day and hour.
    size_t sp = line.find(' ');
    int q = static_cast<int>(strtol(line.substr(0, sp).c_str(), nullptr, 16));
    std::string text = line.substr(sp + 1);
    dtime_rec r;
    // The qualifier must be set before the call, because dtcvasc reads from the record which
    // fields to expect.
    r.qual = static_cast<int16_t>(q);
    int rc = dtcvasc(text.c_str(), &r);
    char out[qvr::DT_TEXTMAX];
    int rc2 = dttoasc(&r, out);
    // The text must come back character for character, so the reader and the writer are tested
    // together.
    if ((rc != 0 || rc2 != 0 || text != out) && ++bad <= 10)
      ADD_FAILURE() << std::hex << q << std::dec << " '" << text << "': " << rc << " " << rc2 << " '" << out << "'";
  }
  EXPECT_EQ(pclose(f), 0);
  // The number of lines is not fixed here, but a script that wrote nothing must not count as a
  // pass.
  EXPECT_GT(lines, 0);
  EXPECT_EQ(bad, 0);
}

// The fields of an unpacked INTERVAL: the leading field's bytes as one
// number, then one byte each up to SECOND, then the fraction digits.
std::vector<long long> ivfields(const dec_rec& v, int q) {
  // The buffer starts at zero, so a byte that dtunpack does not set counts as 0.
  unsigned char b[16] = {0};
  dtunpack(&v, q, b);
  std::vector<long long> out;
  int start = TU_START(q), end = TU_END(q);
  int k = 0;
  // An interval that starts at FRACTION has no leading number, and its digits begin at the first
  // byte.
  if (start != TU_FRAC) {
    int w = qvr::dtleadwidth(q);
    long long lead = 0;
    // Each byte holds two decimal digits and an odd width is rounded up: five digits take (5 + 1)
    // / 2 = 3 bytes, and 1, 23, 45 give 12345.
    for (int i = 0; i < (w + 1) / 2; ++i) lead = lead * 100 + b[k++];
    out.push_back(lead);
    // The codes of the units from YEAR to SECOND are two apart, hence the step.
    for (int u = start + 2; u <= end && u <= TU_SECOND; u += 2) out.push_back(b[k++]);
  }
  if (end > TU_SECOND) {
    int n = end - TU_SECOND;
    std::string digits;
    for (int i = 0; i < (n + 1) / 2; ++i) {
      char two[4];
      // Two places keep inner zeros: a byte of 5 stands for the digits 05, not for 5.
      snprintf(two, sizeof two, "%02d", b[k + i]);
      digits += two;
    }
    // An odd count leaves one padding digit at the end. For three digits the bytes 50 and 0 give
    // "5000", which is cut to "500".
    out.push_back(atoll(digits.substr(0, static_cast<size_t>(n)).c_str()));
  }
  return out;
}

TEST_F(DateText, IntervalTextForEveryQualifierPair) {
  FILE* f = oracle("intv 60");
  ASSERT_NE(f, nullptr);
  std::string line;
  int lines = 0, bad = 0;
  while (readline(f, &line)) {
    ++lines;
    std::vector<std::string> parts = split(line, ' ');
    // The text itself may hold blanks: qualifier first, fields last.
    int q = static_cast<int>(strtol(parts.front().c_str(), nullptr, 16));
    std::string want = parts.back();
    // The 2 takes off the blanks on both sides of the text. In "0546 5 10 5,10" the length is 14 -
    // 4 - 4 - 2 = 4 from position 5, which gives "5 10".
    std::string text = line.substr(parts.front().size() + 1, line.size() - parts.front().size() - want.size() - 2);
    std::vector<long long> vals;
    for (const std::string& s : split(want, ',')) vals.push_back(atoll(s.c_str()));
    intv_rec r;
    r.qual = static_cast<int16_t>(q);
    int rc = incvasc(text.c_str(), &r);
    char out[qvr::DT_TEXTMAX + 2];
    memset(out, 'Z', sizeof out);
    int rc2 = intoasc(&r, out);
    std::string back = out;
    // The writer pads on the left to a fixed width and the oracle's text has no padding, so
    // leading blanks are removed before comparing.
    size_t first = back.find_first_not_of(' ');
    std::string trimmed = first == std::string::npos ? "" : back.substr(first);
    bool neg = text[0] == '-';
    // The fields are checked as well as the text, since a reader and a writer with the same
    // mistake would still agree on the text. A pos of 0 in the value marks a negative interval.
    bool ok = rc == 0 && rc2 == 0 && trimmed == text && ivfields(r.value, q) == vals && (r.value.pos == 0) == neg;
    // The writer's width: the sign position, the digits and one separator
    // a field boundary.
    int seps = (TU_END(q) > TU_SECOND ? 1 : 0) + (std::min(TU_END(q), 10) - TU_START(q)) / 2;
    // For 0x0546 the width is 1 + 5 + 1 = 7: the sign, three digits of days and two of hours, and
    // one separator. The min keeps the boundary before the fraction from being counted twice. The
    // sum holds for intervals that start at SECOND or earlier.
    ok = ok && back.size() == static_cast<size_t>(1 + TU_LEN(q) + seps);
    if (!ok && ++bad <= 10)
      ADD_FAILURE() << std::hex << q << std::dec << " '" << text << "': " << rc << " " << rc2 << " '" << back << "'";
  }
  EXPECT_EQ(pclose(f), 0);
  EXPECT_GT(lines, 0);
  EXPECT_EQ(bad, 0);
}

TEST_F(DateText, RecordFormsRefuseBadQualifiersAndRecords) {
  ASSERT_EQ(use(nullptr, nullptr), 0);
  dtime_rec d;
  d.qual = 0x0460;  // end before start
  EXPECT_EQ(dtcvasc("10:11", &d), -1268);
  char out[qvr::DT_TEXTMAX];
  EXPECT_EQ(dttoasc(&d, out), -1268);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(dtcvasc("10:11", nullptr), -1268);
  EXPECT_EQ(dttoasc(nullptr, out), -1268);
  // A valid qualifier and value come first, so that the next call can fail only because of its
  // null output.
  d.qual = 0x0468;
  EXPECT_EQ(dtcvasc("10:11", &d), 0);
  EXPECT_EQ(dttoasc(&d, nullptr), -1268);
  intv_rec iv;
  iv.qual = 0x0624;  // YEAR TO DAY mixes the classes
  EXPECT_EQ(incvasc("1-01-01", &iv), -1268);
  EXPECT_EQ(intoasc(&iv, out), -1268);
  EXPECT_EQ(incvasc("1", nullptr), -1268);
  EXPECT_EQ(intoasc(nullptr, out), -1268);
  // A minus without digits is not an error: the reader returns 0 with a null value, and the writer
  // turns that into an empty text.
  iv.qual = 0x0546;
  EXPECT_EQ(incvasc("-", &iv), 0);  // a lone minus stays null
  EXPECT_TRUE(qvr::decisnull(&iv.value));
  EXPECT_EQ(intoasc(&iv, out), 0);
  EXPECT_STREQ(out, "");
  // FRACTION TO FRACTION(n) intervals, which the oracle does not make.
  struct Frac {
    const char* text;
    int qual;
    const char* back;
  } fracs[] = {{".5", 0x03CD, " .500"}, {"-.5", 0x03CD, "-.500"}, {"0.12345", 0x05CF, " .12345"}, {".9", 0x01CB, " .9"}};
  // The first place is always the sign, blank or minus, and no zero is written before the point.
  // Digits are filled up to the qualifier's count: .5 becomes .500 with three.
  for (const Frac& c : fracs) {
    iv.qual = static_cast<int16_t>(c.qual);
    ASSERT_EQ(incvasc(c.text, &iv), 0) << c.text;
    EXPECT_EQ(intoasc(&iv, out), 0);
    EXPECT_STREQ(out, c.back);
  }
  // Error codes of the reader through the record forms.
  struct Case {
    const char* text;
    int qual;
    int rc;
  } cases[] = {
      {"1234 10", 0x0546, -1261}, {"5 10", 0x0546, 0},     {"5 24", 0x0546, -1263}, {"5:10", 0x0546, -1262},
      {"5 10 x", 0x0546, -1264},  {"99999 23", 0x0546, -1261},
  };
  for (const Case& c : cases) {
    iv.qual = static_cast<int16_t>(c.qual);
    EXPECT_EQ(incvasc(c.text, &iv), c.rc) << c.text;
  }
}

}  // namespace
