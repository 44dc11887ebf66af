// Formatted INTERVAL text: the day and month names of the message file
// against glibc's C locale and their load from hand-made message files,
// the worked cases, the scanner's and printer's rules and error codes as
// tables, random values of every INTERVAL qualifier written under formats
// of their units (against texts worked out by hand) and read back, exact and
// short output buffers, and widths that could overrun them.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "qvrrun/dates.h"
#include "qvrrun/locenv.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "runtime/env/msgfile.h"
#include "values/locenv/xnvenv.h"
#include "values/time/datenames.h"
#include "values/time/dtansi.h"
#include "values/time/dtfmt.h"
#include "values/time/dtime.h"
#include "values/time/invfmt.h"

namespace {

intv_rec iv(int q, const char* text) {
  intv_rec r;
  r.qual = static_cast<int16_t>(q);
  EXPECT_EQ(incvasc(text, &r), 0) << text;
  return r;
}

std::string itext(const intv_rec& r) {
  char b[qvr::DT_TEXTMAX];
  EXPECT_EQ(intoasc(&r, b), 0);
  return b;
}

int Q(int lead, int s, int e) {
  int digits = s == TU_FRAC ? e - TU_SECOND : lead + (e - s);
  return TU_DTENCODE(digits, s, e);
}

// Writes a message file of the given texts (numbers ascending) in the
// layout the message compiler produces.
std::string msgfile(const std::vector<std::pair<int, std::string>>& texts) {
  std::string b;
  auto be16 = [&](unsigned v) {
    b.push_back(static_cast<char>(v >> 8));
    b.push_back(static_cast<char>(v & 0xFF));
  };
  auto be32 = [&](unsigned v) {
    be16(v >> 16);
    be16(v & 0xFFFF);
  };
  be16(0xFE68);
  be16(static_cast<unsigned>(texts.size()));
  unsigned offset = 4 + 8 * static_cast<unsigned>(texts.size());
  for (const auto& [n, t] : texts) {
    be16(static_cast<unsigned>(n) & 0xFFFF);
    be16(static_cast<unsigned>(t.size()));
    be32(offset);
    offset += static_cast<unsigned>(t.size());
  }
  for (const auto& e : texts) b += e.second;
  char path[] = "/tmp/qvr-invfmt-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  close(fd);
  return path;
}

class InvFmt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(valstateget(), nullptr);
    ASSERT_EQ(rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST), 0);
    valstateget()->qvrdir = nullptr;
    for (const char* n : {"DBTIME=", "CLIENT_LOCALE=en_US.8859-1", "DB_LOCALE=en_US.8859-1"}) rt_qvr_putenv(n);
    qvr::envpushes_forget();
    xnv_resetfortest();
    ASSERT_EQ(xnv_envinit(XNV_CLIENT), 0);
  }
  void TearDown() override {
    rt_setmsgfile(nullptr);
    rt_qvr_putenv("DBTIME=");
    qvr::envpushes_forget();
    valstateget()->qvrdir = nullptr;
  }
};

// Runs first in its process: until the names are loaded, a missing message
// fails every call, and a later call loads them.
TEST_F(InvFmt, NameLoadFailureFailsTheCallAndIsTriedAgain) {
  if (datenamesget() != nullptr) return;  // loaded by an earlier test of this process
  std::string path = msgfile({{1200, "Sunday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday"}});
  ASSERT_EQ(rt_setmsgfile(path.c_str()), 0);
  intv_rec v = iv(Q(2, TU_HOUR, TU_MINUTE), "12:30");
  char out[32];
  EXPECT_EQ(intofmtasc(&v, out, sizeof out, "%H:%M"), -1228);
  EXPECT_EQ(incvfmtasc("12:30", "%H:%M", &v), -1228);
  EXPECT_EQ(datenamesget(), nullptr);
  rt_setmsgfile(nullptr);
  unlink(path.c_str());
  ASSERT_EQ(intofmtasc(&v, out, sizeof out, "%H:%M"), 0);
  EXPECT_STREQ(out, "12:30");
  EXPECT_NE(datenamesget(), nullptr);
}

TEST_F(InvFmt, NamesOfTheMessageFileAreGlibcsEnglishNames) {
  datenamesload();
  const datenames* n = datenamesget();
  ASSERT_NE(n, nullptr);
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  ASSERT_NE(c, static_cast<locale_t>(0));
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(n->day[i], nl_langinfo_l(DAY_1 + i, c)) << i;
  for (int i = 0; i < 12; ++i) {
    EXPECT_STREQ(n->abmon[i], nl_langinfo_l(ABMON_1 + i, c)) << i;
    EXPECT_STREQ(n->mon[i], nl_langinfo_l(MON_1 + i, c)) << i;
  }
  freelocale(c);
}

TEST_F(InvFmt, NameListsFromLongShortAndMissingMessages) {
  std::string longtext;
  for (int i = 0; i < 12; ++i) longtext += (i ? "|" : "") + std::string(20, static_cast<char>('a' + i));
  std::string path = msgfile({{1200, "one|two"}, {1201, longtext}, {1206, ""}});
  ASSERT_EQ(rt_setmsgfile(path.c_str()), 0);
  const char* table[12];
  char* copy = nullptr;
  for (auto& t : table) t = "untouched";
  // A text longer than the first read is read again whole.
  ASSERT_EQ(msgnamelist(1201, table, 12, &copy), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(std::string(table[i]), std::string(20, static_cast<char>('a' + i))) << i;
  cl_ext_free(copy);
  // Fewer names than entries leave the rest as they were.
  for (auto& t : table) t = "untouched";
  ASSERT_EQ(msgnamelist(1200, table, 7, &copy), 0);
  EXPECT_STREQ(table[0], "one");
  EXPECT_STREQ(table[1], "two");
  for (int i = 2; i < 7; ++i) EXPECT_STREQ(table[i], "untouched") << i;
  cl_ext_free(copy);
  ASSERT_EQ(msgnamelist(1206, table, 6, &copy), 0);
  EXPECT_STREQ(table[0], "");
  cl_ext_free(copy);
  // A missing message is the message service's code, also in the error word.
  EXPECT_EQ(msgnamelist(1207, table, 6, &copy), -1228);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(gettoerrno(), -1228);
  rt_setmsgfile(nullptr);
  unlink(path.c_str());
}

TEST_F(InvFmt, WorkedCases) {
  intv_rec r;
  r.qual = static_cast<int16_t>(Q(2, TU_HOUR, TU_MINUTE));
  ASSERT_EQ(incvfmtasc("12:30", "%H:%M", &r), 0);
  EXPECT_EQ(itext(r), itext(iv(r.qual, "12:30")));
  r.qual = static_cast<int16_t>(Q(3, TU_HOUR, TU_MINUTE));
  ASSERT_EQ(incvfmtasc("123:30", "%H:%M", &r), 0);
  EXPECT_EQ(itext(r), itext(iv(r.qual, "123:30")));
  r.qual = static_cast<int16_t>(Q(2, TU_DAY, TU_HOUR));
  ASSERT_EQ(incvfmtasc("5 10", "%d %H", &r), 0);
  EXPECT_EQ(itext(r), itext(iv(r.qual, "5 10")));
  char out[64];
  intv_rec d = iv(Q(3, TU_DAY, TU_HOUR), "5 10");
  ASSERT_EQ(intofmtasc(&d, out, sizeof out, "%d days %H hours"), 0);
  EXPECT_STREQ(out, "05 days 10 hours");
  d = iv(Q(3, TU_DAY, TU_HOUR), "-5 10");
  ASSERT_EQ(intofmtasc(&d, out, sizeof out, "%d days %H hours"), 0);
  EXPECT_STREQ(out, "-05 days 10 hours");
  EXPECT_EQ(intofmtasc(&d, out, 10, "%d days %H hours"), -1273);
  intv_rec h = iv(Q(2, TU_HOUR, TU_HOUR), "13");
  ASSERT_EQ(intofmtasc(&h, out, sizeof out, "%I"), 0);
  EXPECT_STREQ(out, "01");
  // The default format spans YEAR to SECOND, which no INTERVAL holds.
  r.qual = static_cast<int16_t>(Q(2, TU_DAY, TU_HOUR));
  EXPECT_EQ(incvfmtasc("1999-12-31 10:11:12", nullptr, &r), -1268);
  EXPECT_EQ(intofmtasc(&d, out, sizeof out, nullptr), -1268);
  // DBTIME is used as it stands.
  envpush("DBTIME", "%d/%H");
  ASSERT_EQ(intofmtasc(&d, out, sizeof out, nullptr), 0);
  EXPECT_STREQ(out, "-05/10");
  ASSERT_EQ(incvfmtasc("7/08", nullptr, &r), 0);
  EXPECT_EQ(itext(r), itext(iv(r.qual, "7 08")));
}

TEST_F(InvFmt, PrinterRules) {
  struct Case {
    int qual;
    const char* value;
    const char* format;
    const char* want;
  } cases[] = {
      {Q(2, TU_HOUR, TU_MINUTE), "12:30", "%3H|%-3M|", " 12|30 |"},
      {Q(2, TU_HOUR, TU_MINUTE), "2:05", "%.3H %-H %M", "002 2 05"},
      {Q(3, TU_HOUR, TU_MINUTE), "-2:05", "%5H|%-5H|%05H|%5.3H|%.0M", "   -2|-2   |-0002| -002|5"},
      {Q(3, TU_HOUR, TU_MINUTE), "-0:05", "%H:%M", "-00:05"},
      {Q(3, TU_HOUR, TU_MINUTE), "0:00", "%.0H|%3.0H|", "|   |"},
      {Q(3, TU_HOUR, TU_MINUTE), "-7:00", "%.20H", "-00000000000000000007"},
      {Q(3, TU_DAY, TU_SECOND), "123 04:05:06", "%d/%H/%M/%S", "123/04/05/06"},
      {Q(4, TU_YEAR, TU_MONTH), "2024-05", "%Y %y %m", "2024 24 05"},
      {Q(4, TU_YEAR, TU_MONTH), "5-03", "%Y-%m", "0005-03"},
      {Q(4, TU_YEAR, TU_MONTH), "-5-03", "%Y-%m", "-0005-03"},
      {Q(2, TU_HOUR, TU_F3), "10:11:12.123", "%H %F3 %F5 %F1 %F", "10 .123 .12300 .1 .12"},
      {Q(2, TU_HOUR, TU_HOUR), "0", "%I", "00"},
      {Q(2, TU_HOUR, TU_HOUR), "12", "%I", "12"},
      {Q(2, TU_HOUR, TU_HOUR), "23", "%I", "11"},
      {Q(3, TU_HOUR, TU_HOUR), "123", "%H %I", "123 03"},
      {Q(3, TU_SECOND, TU_F2), "123.45", "%S%F", "123.45"},
      {Q(1, TU_SECOND, TU_F2), "5.12", "%S%F", "05.12"},
      {Q(0, TU_FRAC, TU_F3), ".123", "%F3", ".123"},
      {Q(0, TU_FRAC, TU_F3), "-.123", "%F3", "-.123"},
      {Q(2, TU_DAY, TU_HOUR), "3 04", "100%% %d", "100% 03"},
      // The format's units decide the fields: hours carried into days.
      {Q(3, TU_HOUR, TU_MINUTE), "50:10", "%d %H:%M", "02 02:10"},
      {Q(2, TU_MINUTE, TU_SECOND), "5:06", "no fields", "no fields"},
  };
  for (const auto& c : cases) {
    intv_rec v = iv(c.qual, c.value);
    char out[64];
    ASSERT_EQ(intofmtasc(&v, out, sizeof out, c.format), 0) << c.format << " " << c.value;
    EXPECT_STREQ(out, c.want) << c.format << " " << c.value;
  }
  intv_rec null;
  null.qual = static_cast<int16_t>(Q(2, TU_HOUR, TU_MINUTE));
  null.value = iv(null.qual, "").value;
  char out[16] = "junk";
  EXPECT_EQ(intofmtasc(&null, out, sizeof out, "%H"), 0);
  EXPECT_STREQ(out, "");
}

// Each field is printed as glibc's printf prints %d under the same width
// text (or the default precision).
TEST_F(InvFmt, FieldsPrintAsPrintfDoes) {
  const char* widths[] = {"", "3", "-3", "05", "-05", ".3", "5.3", "-5.3", ".0", "-", "12", "0", "1.1", "999"};
  const long values[] = {-123456789, -123, -7, 0, 5, 42, 999999999};
  for (const char* w : widths) {
    for (long v : values) {
      intv_rec r = iv(Q(9, TU_HOUR, TU_HOUR), std::to_string(v).c_str());
      std::string format = std::string("%") + w + "H";
      std::string cformat = std::string("%") + (w[0] != '\0' ? w : ".2") + "ld";
      char want[1100], out[1100];
      snprintf(want, sizeof want, cformat.c_str(), v);
      ASSERT_EQ(intofmtasc(&r, out, sizeof out, format.c_str()), 0) << format << " " << v;
      EXPECT_STREQ(out, want) << format << " " << v;
    }
  }
}

TEST_F(InvFmt, PrinterCodesAndBuffers) {
  intv_rec v = iv(Q(2, TU_DAY, TU_HOUR), "5 10");
  intv_rec ym = iv(Q(4, TU_YEAR, TU_MONTH), "5-03");
  char ymout[16];
  EXPECT_EQ(intofmtasc(&ym, ymout, sizeof ymout, "%Y %B"), -1276);
  EXPECT_EQ(intofmtasc(&ym, ymout, sizeof ymout, "%b %Y"), -1276);
  struct Case {
    const char* format;
    int rc;
  } cases[] = {
      {"%d %p", -1276},  {"%d %Q", -1276},  {"%d %5", -1275},
      {"%d%F7", -1275}, {"%d%", -1276},  {"%d%9999H", -1275}, {"%d%1.2345H", -1275}, {"%d %!", -1275},
  };
  for (const auto& c : cases) {
    char out[64];
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(intofmtasc(&v, out, sizeof out, c.format), c.rc) << c.format;
    EXPECT_EQ(out[0], '\0') << c.format;
  }
  // len is the size of out, NUL included: exact, one short, and less.
  const std::string want = "05 days 10 hours";
  const int n = static_cast<int>(want.size()) + 1;
  for (int len = 1; len <= n + 1; ++len) {
    std::vector<char> buf(static_cast<size_t>(len) + 8, 'Z');
    int rc = intofmtasc(&v, buf.data(), len, "%d days %H hours");
    if (len >= n) {
      EXPECT_EQ(rc, 0) << len;
      EXPECT_EQ(std::string(buf.data()), want);
    } else {
      EXPECT_EQ(rc, -1273) << len;
      EXPECT_EQ(buf[0], '\0') << len;
    }
    for (size_t i = static_cast<size_t>(len); i < buf.size(); ++i) ASSERT_EQ(buf[i], 'Z') << len;
  }
  // A wide field: the buffer is the limit, never the width.
  std::vector<char> big(1200, 'Z');
  EXPECT_EQ(intofmtasc(&v, big.data(), 100, "%d%999H"), -1273);
  EXPECT_EQ(big[0], '\0');
  for (size_t i = 100; i < big.size(); ++i) ASSERT_EQ(big[i], 'Z');
  ASSERT_EQ(intofmtasc(&v, big.data(), 1002, "%d%999H"), 0);
  EXPECT_EQ(strlen(big.data()), 1001u);
  EXPECT_EQ(intofmtasc(&v, big.data(), 1001, "%d%999H"), -1273);
  // A format without units is copied when it fits.
  char small[4];
  EXPECT_EQ(intofmtasc(&v, small, 4, "abc"), 0);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(intofmtasc(&v, small, 3, "abc"), -1273);
  EXPECT_EQ(intofmtasc(&v, nullptr, 10, "%d"), -1273);
  EXPECT_EQ(intofmtasc(&v, small, 0, "%d"), -1273);
}

TEST_F(InvFmt, ScannerRules) {
  struct Case {
    const char* text;
    const char* format;
    int qual;
    const char* want;  // ANSI text of the value
  } cases[] = {
      {"  12:30  ", "%H:%M", Q(2, TU_HOUR, TU_MINUTE), "12:30"},
      {"12 : 30", "%H : %M", Q(2, TU_HOUR, TU_MINUTE), "12:30"},
      {"12:3", "%H:%M", Q(2, TU_HOUR, TU_MINUTE), "12:03"},
      {"12: 7", "%H:%M", Q(2, TU_HOUR, TU_MINUTE), "12:07"},
      {"after 12:30", "after %H:%M", Q(2, TU_HOUR, TU_MINUTE), "12:30"},
      {"about 12:30", "%H:%M", Q(2, TU_HOUR, TU_MINUTE), "12:30"},
      {"12:0030", "%H:%4M", Q(2, TU_HOUR, TU_MINUTE), "12:30"},
      {"12:30xx", "%H:%-4M", Q(2, TU_HOUR, TU_MINUTE), "12:30"},
      {"12:5", "%H:%1M", Q(2, TU_HOUR, TU_MINUTE), "12:05"},
      {"12:56", "%H:%.1M%S", Q(2, TU_HOUR, TU_SECOND), "12:05:06"},
      {"10 5", "%H %d", Q(2, TU_DAY, TU_HOUR), "5 10"},
      {"-5 10", "%d %H", Q(2, TU_DAY, TU_HOUR), "-5 10"},
      {"12:30:45.678", "%H:%M:%S%F3", Q(2, TU_HOUR, TU_F3), "12:30:45.678"},
      {"45.6", "%S%F3", Q(2, TU_SECOND, TU_F3), "45.600"},
      {".5", "%F1", Q(0, TU_FRAC, TU_F1), ".5"},
      {"-.25", "%F", Q(0, TU_FRAC, TU_F2), "-.25"},
      {"12%", "%H%%", Q(2, TU_HOUR, TU_HOUR), "12"},
      {"2024-05", "%Y-%m", Q(4, TU_YEAR, TU_MONTH), "2024-05"},
      {"7 years", "%Y years", Q(4, TU_YEAR, TU_MONTH), "7-00"},
      {"50:10", "%H:%M", Q(1, TU_DAY, TU_MINUTE), "2 02:10"},
  };
  for (const auto& c : cases) {
    intv_rec r;
    r.qual = static_cast<int16_t>(c.qual);
    ASSERT_EQ(incvfmtasc(c.text, c.format, &r), 0) << "'" << c.text << "' / " << c.format;
    EXPECT_EQ(itext(r), itext(iv(c.qual, c.want))) << "'" << c.text << "' / " << c.format;
  }
}

TEST_F(InvFmt, ScannerCodes) {
  std::string digits30(30, '1'), digits12(12, '1');
  struct Case {
    std::string text;
    const char* format;
    int qual;
    int rc;
  } cases[] = {
      {"", "%H:%M", Q(2, TU_HOUR, TU_MINUTE), -1272},
      {"12-30", "%H:%M", Q(2, TU_HOUR, TU_MINUTE), -1277},
      {"12:305", "%H:%M", Q(2, TU_HOUR, TU_MINUTE), -1263},
      {"12:30 x", "%H:%M", Q(2, TU_HOUR, TU_MINUTE), -1277},
      {"12:30:", "%H:%M", Q(2, TU_HOUR, TU_MINUTE), -1277},
      {"12:30", "%H:%M5", Q(2, TU_HOUR, TU_MINUTE), -1277},
      {"12", "%H%%", Q(2, TU_HOUR, TU_HOUR), -1277},
      {"12:", "%H:%M", Q(2, TU_HOUR, TU_MINUTE), -1277},
      {"12:3", "%H:%4M", Q(2, TU_HOUR, TU_MINUTE), -1277},
      {"abc", "%H", Q(2, TU_HOUR, TU_HOUR), -1277},
      {"Dec", "%b", Q(2, TU_MONTH, TU_MONTH), -1276},
      {"12 5", "%H %B", Q(2, TU_HOUR, TU_HOUR), -1276},
      {"12 5", "%H %y", Q(2, TU_HOUR, TU_HOUR), -1276},
      {"12 5", "%H %I", Q(2, TU_HOUR, TU_HOUR), -1276},
      {"12 am", "%H %p", Q(2, TU_HOUR, TU_HOUR), -1276},
      {"12 5", "%H %Q", Q(2, TU_HOUR, TU_HOUR), -1276},
      {"12 5", "%H %!", Q(2, TU_HOUR, TU_HOUR), -1275},
      {"12 5", "%H:%5", Q(2, TU_HOUR, TU_HOUR), -1275},
      {"12 5", "%H%", Q(2, TU_HOUR, TU_HOUR), -1276},
      {"12 5", "%H%F7", Q(2, TU_HOUR, TU_F2), -1275},
      {"12:30", "%H:%M%F", Q(2, TU_HOUR, TU_F2), -1271},
      {"12 5", "%H %9999M", Q(2, TU_HOUR, TU_MINUTE), -1275},
      {digits30, "%H", Q(2, TU_HOUR, TU_HOUR), -1261},
      {digits12, "%H", Q(2, TU_HOUR, TU_HOUR), -1261},
      {"12:30", "%H:%M", Q(1, TU_HOUR, TU_MINUTE), -1265},
      {"5 10", "%d %H", Q(4, TU_YEAR, TU_MONTH), -1266},
      {"12:75", "%H:%M", Q(2, TU_HOUR, TU_MINUTE), -1263},
  };
  for (const auto& c : cases) {
    intv_rec r;
    r.qual = static_cast<int16_t>(c.qual);
    EXPECT_EQ(incvfmtasc(c.text.c_str(), c.format, &r), c.rc) << "'" << c.text << "' / " << c.format;
  }
  intv_rec r;
  r.qual = static_cast<int16_t>(Q(2, TU_HOUR, TU_HOUR));
  EXPECT_EQ(incvfmtasc(nullptr, "%H", &r), -1272);
  EXPECT_EQ(incvfmtasc("12", "%H", nullptr), -1268);
}

// Every INTERVAL qualifier of leading precision 1 to 9 (FRACTION ones as
// they come), with the ends it can have.
std::vector<int> allquals() {
  std::vector<int> out;
  auto ends = [](int s) {
    std::vector<int> e;
    if (s <= TU_MONTH) {
      for (int u = s; u <= TU_MONTH; u += 2) e.push_back(u);
      return e;
    }
    for (int u = s; u <= TU_SECOND; u += 2) e.push_back(u);
    for (int u = TU_F1; u <= TU_F5; ++u)
      if (u >= s || s == TU_FRAC) e.push_back(u);
    return e;
  };
  for (int s : {TU_YEAR, TU_MONTH, TU_DAY, TU_HOUR, TU_MINUTE, TU_SECOND, TU_FRAC}) {
    for (int e : ends(s)) {
      if (s == TU_FRAC) {
        out.push_back(Q(0, s, e));
        continue;
      }
      for (int lead = 1; lead <= 9; ++lead) out.push_back(Q(lead, s, e));
    }
  }
  return out;
}

// Random values of every qualifier under formats of their units: the text
// is the one worked out from the fields, and reads back as the value.
TEST_F(InvFmt, EveryQualifierWrittenAndReadBack) {
  std::mt19937 g(2024);
  auto pick = [&](long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(g); };
  static const int kMax[] = {0, 11, 0, 23, 59, 59};
  static const char kSep[] = "-- ::.";
  for (int q : allquals()) {
    int s = TU_START(q), e = TU_END(q);
    int lead = s == TU_FRAC ? 0 : qvr::dtleadwidth(q);
    for (int i = 0; i < 200; ++i) {
      bool negative = pick(0, 3) == 0;
      std::string ansi = negative ? "-" : "";
      std::string format, want = negative ? "-" : "";
      if (s != TU_FRAC) {
        long top = 1;
        for (int k = 0; k < lead; ++k) top *= 10;
        long v = pick(0, top - 1);
        if (pick(0, 1) == 0) v = pick(0, top - 1 < 99 ? top - 1 : 99);
        ansi += std::to_string(v);
        const char* letters = "YmdHMS";
        format += std::string("%") + letters[s / 2];
        char b[32];
        snprintf(b, sizeof b, s == TU_YEAR ? "%.4ld" : "%.2ld", v);
        want += b;
        for (int u = s + 2; u <= e && u <= TU_SECOND; u += 2) {
          int f = static_cast<int>(pick(0, kMax[u / 2]));
          snprintf(b, sizeof b, "%c%02d", kSep[(u - 2) / 2], f);
          ansi += b;
          char sep = kSep[(u - 2) / 2];
          format += std::string(1, sep == ' ' ? ' ' : sep) + "%" + letters[u / 2];
          want += b;
        }
      }
      if (e > TU_SECOND) {
        int n = e - TU_SECOND;
        std::string digits;
        for (int k = 0; k < n; ++k) digits.push_back(static_cast<char>('0' + pick(0, 9)));
        ansi += "." + digits;
        format += "%F" + std::to_string(n);
        want += "." + digits;
      }
      intv_rec v = iv(q, ansi.c_str());
      // A value of zero has no sign.
      if (negative && ansi.find_first_not_of("-0:. ") == std::string::npos) {
        v = iv(q, ansi.c_str() + 1);
        want.erase(0, 1);
      }
      char out[64];
      ASSERT_EQ(intofmtasc(&v, out, sizeof out, format.c_str()), 0) << format << " " << ansi;
      ASSERT_EQ(std::string(out), want) << format << " " << ansi;
      intv_rec back;
      back.qual = static_cast<int16_t>(q);
      ASSERT_EQ(incvfmtasc(out, format.c_str(), &back), 0) << format << " '" << out << "'";
      ASSERT_EQ(itext(back), itext(v)) << format << " '" << out << "'";
    }
  }
}

}  // namespace
