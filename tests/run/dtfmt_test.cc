// Formatted DATETIME text: the translation of DBTIME-style formats and the
// qualifier a format spans as hand tables, random values of every DATETIME
// qualifier written under formats of the directives glibc's strftime shares
// (C, en_US.UTF-8 and de_DE against our locales) and read back, era years
// against glibc's in ja_JP, the choice of the format, extension to and from
// the format's qualifier with a fixed current time, the error codes of bad
// formats and texts, exact and short output buffers, and failed
// allocations.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "qvrrun/dates.h"
#include "qvrrun/locenv.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "support/alloc_fail.h"
#include "tests/support/environ.h"
#include "values/locenv/xnvenv.h"
#include "values/time/dates.h"
#include "values/time/dtansi.h"
#include "values/time/dtcur.h"
#include "values/time/dtfmt.h"
#include "values/time/dtime.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::string dtext(const dtime_rec& r) {
  char b[qvr::DT_TEXTMAX];
  EXPECT_EQ(rdtimestr(&r.value, r.qual, b), 0);
  return b;
}

dtime_rec dtv(int q, const char* text) {
  dtime_rec r;
  r.qual = static_cast<int16_t>(q);
  EXPECT_EQ(rstrdtime(text, &r.value, q), 0) << text;
  return r;
}

// Every DATETIME qualifier with the digit count of its units.
std::vector<int> allquals() {
  std::vector<int> out;
  for (int s = TU_YEAR; s <= TU_FRAC; s += 2) {
    std::vector<int> ends;
    for (int e = TU_YEAR; e <= TU_SECOND; e += 2) ends.push_back(e);
    for (int e = TU_F1; e <= TU_F5; ++e) ends.push_back(e);
    for (int e : ends) {
      if (e < s && !(s == TU_FRAC && e == TU_F1)) continue;
      out.push_back(TU_DTENCODE((s == TU_YEAR ? 4 : 2) + e - s, s, e));
    }
  }
  return out;
}

bool holds(int q, int unit) { return TU_START(q) <= unit && TU_END(q) >= unit; }

int monthlen(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// A random value: its fields and the DATETIME under q.
struct Fields {
  int y = 1900, mo = 1, d = 1, h = 0, mi = 0, s = 0;
  int frac = 0;  // five digits
};

Fields randomfields(std::mt19937& g, int q) {
  Fields f;
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
  if (holds(q, TU_YEAR)) f.y = pick(1, 9999);
  if (holds(q, TU_MONTH)) f.mo = pick(1, 12);
  if (holds(q, TU_DAY)) {
    // Without the year the record's year is 1900, and a value of February
    // 29 is a valid MONTH TO DAY; the weekday is only used with a year.
    int maxday = holds(q, TU_YEAR) ? monthlen(f.y, f.mo) : (holds(q, TU_MONTH) ? monthlen(2000, f.mo) : 31);
    f.d = pick(1, maxday);
  }
  if (holds(q, TU_HOUR)) f.h = pick(0, 23);
  if (holds(q, TU_MINUTE)) f.mi = pick(0, 59);
  if (holds(q, TU_SECOND)) f.s = pick(0, 59);
  if (TU_END(q) > TU_SECOND) {
    int n = TU_END(q) - TU_SECOND;
    int v = pick(0, 99999);
    for (int i = n; i < 5; ++i) v = v / 10 * 10;  // the digits q holds
    int keep = 1;
    for (int i = 0; i < 5 - n; ++i) keep *= 10;
    f.frac = v / keep * keep;
  }
  return f;
}

dtime_rec tovalue(const Fields& f, int q) {
  char full[64];
  // A leap year stands in for a year the value does not hold.
  int y = holds(q, TU_YEAR) ? f.y : 2000;
  snprintf(full, sizeof full, "%04d-%02d-%02d %02d:%02d:%02d.%05d", y, f.mo, f.d, f.h, f.mi, f.s, f.frac);
  dtime_rec all = dtv(0x130F, full);
  dtime_rec r;
  r.qual = static_cast<int16_t>(q);
  EXPECT_EQ(rdtextend(&all.value, all.qual, &r.value, q), 0);
  return r;
}

// One piece of a format: our directive text and how glibc writes it (a
// strftime format), or a fraction of n digits written by hand.
struct Piece {
  std::string ours;
  std::string glibc;
  int fraction = 0;
  bool year = false;
};

// A format of the units of q, with names and the 12-hour clock chosen at
// random, and glibc's equivalent of each piece.
std::vector<Piece> randomformat(std::mt19937& g, int q, bool ampm) {
  std::vector<Piece> p;
  auto coin = [&]() { return std::uniform_int_distribution<int>(0, 2)(g); };
  bool fulldate = holds(q, TU_YEAR) && holds(q, TU_DAY);
  if (fulldate && coin() == 0) p.push_back({"%a ", "%a ", 0, false});
  if (fulldate && coin() == 0) p.push_back({"%A, ", "%A, ", 0, false});
  bool twelve = false;
  for (int u = TU_START(q); u <= TU_END(q) && u <= TU_SECOND; u += 2) {
    std::string sep = u == TU_END(q) || (u == TU_SECOND) ? "" : (u < TU_DAY ? "-" : (u == TU_DAY ? " " : ":"));
    switch (u) {
      case TU_YEAR:
        p.push_back({"%Y", "%Y", 0, true});
        p.push_back({sep, sep});
        break;
      case TU_MONTH: {
        const char* m[] = {"%m", "%b", "%B"};
        std::string d = m[coin()];
        p.push_back({d + sep, d + sep});
        break;
      }
      case TU_DAY: p.push_back({"%d" + sep, "%d" + sep}); break;
      case TU_HOUR:
        twelve = ampm && coin() == 0;
        p.push_back({(twelve ? "%I" : "%H") + sep, (twelve ? "%I" : "%H") + sep});
        break;
      case TU_MINUTE: p.push_back({"%M" + sep, "%M" + sep}); break;
      case TU_SECOND: p.push_back({"%S", "%S"}); break;
    }
  }
  if (TU_END(q) > TU_SECOND) {
    int n = TU_END(q) - TU_SECOND;
    p.push_back({"%F" + std::to_string(n), "", n});
  }
  if (twelve) p.push_back({" %p", " %p"});
  return p;
}

std::string joinours(const std::vector<Piece>& p) {
  std::string s;
  for (const auto& x : p) s += x.ours;
  return s;
}

// What glibc writes for the pieces under locale l.
std::string glibctext(const std::vector<Piece>& p, const Fields& f, locale_t l) {
  struct tm tm = {};
  tm.tm_year = f.y - 1900;
  tm.tm_mon = f.mo - 1;
  tm.tm_mday = f.d;
  tm.tm_hour = f.h;
  tm.tm_min = f.mi;
  tm.tm_sec = f.s;
  struct tm norm = tm;
  if (timegm(&norm) != static_cast<time_t>(-1)) tm.tm_wday = norm.tm_wday;
  std::string s;
  for (const auto& x : p) {
    if (x.fraction > 0) {
      char digits[8];
      snprintf(digits, sizeof digits, "%05d", f.frac);
      s += "." + std::string(digits, static_cast<size_t>(x.fraction));
      continue;
    }
    if (x.glibc.empty()) continue;
    char b[256];
    size_t n = strftime_l(b, sizeof b, x.glibc.c_str(), &tm, l);
    std::string piece(b, n);
    // glibc writes the year without padding; ours always has four digits.
    if (x.year)
      while (piece.size() < 4) piece = "0" + piece;
    s += piece;
  }
  return s;
}

// A glibc locale compiled into the build tree, or C.
locale_t glibclocale(const std::string& name) {
  if (name == "C") return newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string dir = std::string(QVR_TEST_BIN) + "/glibc-loc";
  struct stat st;
  EXPECT_EQ(stat((dir + "/" + name + "/LC_CTYPE").c_str(), &st), 0) << "glibc locale " << name << " not compiled";
  const char* old = getenv("LOCPATH");
  std::string saved = old != nullptr ? old : "";
  setenv("LOCPATH", dir.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();  // glibc keeps the LOCPATH search list for the process
#endif
  locale_t l = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  if (old != nullptr)
    setenv("LOCPATH", saved.c_str(), 1);
  else
    unsetenv("LOCPATH");
  return l;
}

using qvr::testing_support::forget;

// The locale and the format settings afresh for each case, with a fixed
// current time for the fields a shorter value leaves to it.
class DtFmt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(valstateget(), nullptr);
    ASSERT_EQ(use(nullptr, nullptr), 0);
    ASSERT_EQ(rstrdtime("2024-02-29 13:14:15.00000", &now_, 0x130F), 0);
    setdtnow(&now_);
  }
  void TearDown() override {
    setdtnow(nullptr);
    use(nullptr, nullptr);
  }
  static int use(const char* dbtime, const char* xndatetime, const char* locale = "en_US.8859-1") {
    for (const char* n : {"CLIENT_LOCALE=", "DB_LOCALE=", "DBTIME=", "XN_DATETIME=", "DBDATE=", "DBCENTURY="})
      rt_qvr_putenv(n);
    forget("DB_LOCALE");
    forget("CLIENT_LOCALE");
    qvr::envpushes_forget();
    xnv_resetfortest();
    static std::vector<std::string>* kept = new std::vector<std::string>;
    kept->push_back(std::string("CLIENT_LOCALE=") + locale);
    rt_qvr_putenv(kept->back().c_str());
    kept->push_back(std::string("DB_LOCALE=") + locale);
    rt_qvr_putenv(kept->back().c_str());
    if (dbtime != nullptr) envpush("DBTIME", dbtime);
    if (xndatetime != nullptr) envpush("XN_DATETIME", xndatetime);
    return xnv_envinit(XNV_CLIENT);
  }
  dec_rec now_;
};

TEST_F(DtFmt, TranslationOfDbtimeFormats) {
  struct Case {
    const char* in;
    const char* format;  // for writing
    const char* parse;   // for reading
    int erakind;
  } cases[] = {
      {"%Y-%m-%d %H:%M:%S", "%04Y-%02m-%02d %02H:%02M:%02S", "%04Y-%02m-%02d %02H:%02M:%02S", 0},
      {"%F", "%iF2", "%iF2", 0},
      {"%S%F3", "%02S%iF3", "%02S%iF3", 0},
      {"%.3F", "%.3iF", "%3iF", 0},
      {"%.F", "%.iF2", "%iF2", 0},
      {"%4F", "%4iF", "%4iF", 0},
      {"%5.3H", "%5.3H", "%5H", 0},
      {"%.3H", "%02.3H", "%3H", 0},
      {"%-H|%-4M", "%-02H|%-4M", "%-02H|%-4M", 0},
      {"%y/%m/%dc1", "%Eg%02.2Ey/%m/%d", "%Eg%Ey/%m/%d", 2},
      {"%Y.%m.%dC1", "%Eg%04.4Ey.%m.%d", "%Eg%Ey.%m.%d", 2},
      {"%Y%mj1", "%Eg%04.4Ey%m", "%Eg%Ey%m", 1},
      {"%Y%mJ2", "%EC%04.4Ey%m", "%EC%Ey%m", 1},
      {"%yj2", "%EC%02.2Ey", "%EC%Ey", 1},
      {"%c1", "%c1", "%c1", 0},  // a directive, not a suffix
      {"c1", "", "", 2},
      {"%%H %p %b %B %a %I", "%%H %p %b %B %a %02I", "%%H %p %b %B %a %02I", 0},
      {"plain text", "plain text", "plain text", 0},
      {"", "", "", 0},
  };
  for (const auto& c : cases) {
    for (int mode : {DTFMT_FORMAT, DTFMT_PARSE}) {
      char* out = nullptr;
      int kind = -1;
      ASSERT_EQ(dtfmtconv(c.in, mode, &out, &kind), 0) << c.in;
      EXPECT_STREQ(out, mode == DTFMT_FORMAT ? c.format : c.parse) << c.in << " mode " << mode;
      EXPECT_EQ(kind, c.erakind) << c.in;
      cl_ext_free(out);
    }
  }
}

TEST_F(DtFmt, TranslationRefusesBrokenDirectives) {
  struct Case {
    const char* in;
    int rc;
  } cases[] = {
      {"%", -1276}, {"%H:%", -1276}, {"%5", -1275}, {"%-", -1275}, {"%.3", -1275},
      {"%5-H", -1275}, {"%2.", -1275}, {"%-.%", -1275},
  };
  for (const auto& c : cases) {
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(dtfmtconv(c.in, DTFMT_FORMAT, &out, nullptr), c.rc) << c.in;
    EXPECT_EQ(out, nullptr) << c.in;
    EXPECT_EQ(dtfmtconv(c.in, DTFMT_PARSE, &out, nullptr), c.rc) << c.in;
  }
  char* out = nullptr;
  EXPECT_EQ(dtfmtconv(nullptr, DTFMT_FORMAT, &out, nullptr), -1272);
}

TEST_F(DtFmt, QualifierAFormatSpans) {
  struct Case {
    const char* format;
    int qual;
  } cases[] = {
      {"%iY-%m-%d %H:%M:%S", 0x0E0A},
      {"%H:%M", TU_DTENCODE(4, TU_HOUR, TU_MINUTE)},
      {"%F3", TU_DTENCODE(3, TU_FRAC, TU_F3)},
      {"%F1", TU_DTENCODE(1, TU_FRAC, TU_F1)},
      {"%F", TU_DTENCODE(2, TU_FRAC, TU_FRAC)},
      {"%iF2", TU_DTENCODE(2, TU_FRAC, TU_F2)},
      {"%.3iF", TU_DTENCODE(3, TU_FRAC, TU_F3)},
      {"%4iF", TU_DTENCODE(4, TU_FRAC, TU_F4)},
      {"%13F", TU_DTENCODE(2, TU_FRAC, TU_FRAC)},
      {"%-3F", TU_DTENCODE(2, TU_FRAC, TU_FRAC)},
      {"%S%F5", TU_DTENCODE(7, TU_SECOND, TU_F5)},
      {"%b %d", TU_DTENCODE(4, TU_MONTH, TU_DAY)},
      {"%B", TU_DTENCODE(2, TU_MONTH, TU_MONTH)},
      {"%I:%M %p", TU_DTENCODE(4, TU_HOUR, TU_MINUTE)},
      {"%y", TU_DTENCODE(4, TU_YEAR, TU_YEAR)},
      {"%Ey", TU_DTENCODE(4, TU_YEAR, TU_YEAR)},
      {"%eY", TU_DTENCODE(4, TU_YEAR, TU_YEAR)},
      {"%Eg%04.4Ey/%02m", TU_DTENCODE(6, TU_YEAR, TU_MONTH)},
      {"%d %M", TU_DTENCODE(6, TU_DAY, TU_MINUTE)},
      {"%%H %p %a %A", 0},
      {"no directive", 0},
      {"%EC %Eg", 0},
      {"%F0", -1275},
      {"%F7", -1275},
      {"%iF9", -1275},
      {"%5", -1275},
      {"%H%", -1276},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtqual(c.format), c.qual) << c.format;
  // DATETIME formats count the directives that print several fields as the
  // fields they print; INTERVAL formats (the default) do not.
  const struct {
    const char* format;
    int qual;
  } composites[] = {
      {"%a %d %b %Y %r", TU_DTENCODE(14, TU_YEAR, TU_SECOND)},
      {"%c", TU_DTENCODE(14, TU_YEAR, TU_SECOND)},
      {"%Ec", TU_DTENCODE(14, TU_YEAR, TU_SECOND)},
      {"%x", TU_DTENCODE(8, TU_YEAR, TU_DAY)},
      {"%Ex %H", TU_DTENCODE(10, TU_YEAR, TU_HOUR)},
      {"%D", TU_DTENCODE(8, TU_YEAR, TU_DAY)},
      {"%T", TU_DTENCODE(6, TU_HOUR, TU_SECOND)},
      {"%EX", TU_DTENCODE(6, TU_HOUR, TU_SECOND)},
      {"%R", TU_DTENCODE(4, TU_HOUR, TU_MINUTE)},
      {"%e %b", TU_DTENCODE(4, TU_MONTH, TU_DAY)},
      {"%eY", TU_DTENCODE(4, TU_YEAR, TU_YEAR)},
      {"%T%F3", TU_DTENCODE(9, TU_HOUR, TU_F3)},
  };
  for (const auto& c : composites) {
    EXPECT_EQ(fmtqual(c.format, true), c.qual) << c.format;
    if (strcmp(c.format, "%eY") != 0) {
      EXPECT_NE(fmtqual(c.format), c.qual) << c.format;
    }
  }
}

// Random values of every qualifier under formats of their units, against
// glibc's strftime in the C locale (our en_US in ISO-8859-1), in
// en_US.UTF-8 (ours in UTF-8) and in de_DE (ISO-8859-1, German names); each
// text reads back as the same value.
TEST_F(DtFmt, EveryQualifierAgainstStrftimeAndBack) {
  // German has no morning and afternoon markers, so its 12-hour clock
  // cannot be read back.
  struct Pair {
    const char* ours;
    const char* glibc;
    bool ampm;
  } pairs[] = {{"en_US.8859-1", "C", true},
               {"en_US.utf8", "en_US.UTF-8", true},
               {"de_DE.8859-1", "de_DE.ISO-8859-1", false}};
  std::mt19937 g(1999);
  for (const auto& pr : pairs) {
    SCOPED_TRACE(pr.ours);
    ASSERT_EQ(use(nullptr, nullptr, pr.ours), 0);
    locale_t l = glibclocale(pr.glibc);
    ASSERT_NE(l, static_cast<locale_t>(0));
    for (int q : allquals()) {
      for (int i = 0; i < 300; ++i) {
        Fields f = randomfields(g, q);
        dtime_rec v = tovalue(f, q);
        std::vector<Piece> pieces = randomformat(g, q, pr.ampm);
        std::string format = joinours(pieces);
        ASSERT_EQ(fmtqual(format.c_str()), q) << format;
        std::string want = glibctext(pieces, f, l);
        char out[128];
        int rc = dttofmtasc(&v, out, static_cast<int>(sizeof out) - 1, format.c_str());
        ASSERT_EQ(rc, 0) << format << " " << dtext(v);
        ASSERT_EQ(std::string(out), want) << format << " " << dtext(v);
        dtime_rec back;
        back.qual = static_cast<int16_t>(q);
        rc = dtcvfmtasc(out, format.c_str(), &back);
        ASSERT_EQ(rc, 0) << format << " '" << out << "'";
        ASSERT_EQ(dtext(back), dtext(v)) << format << " '" << out << "'";
      }
    }
    freelocale(l);
  }
}

// An era suffix writes the year as an era name and era year: against
// glibc's %EC and %Ey in ja_JP (EUC-JP) for random dates of the eras, and
// read back; the second era names by hand.
TEST_F(DtFmt, EraSuffixAgainstStrftimeAndBack) {
  ASSERT_EQ(use(nullptr, nullptr, "ja_JP.eucjp"), 0);
  locale_t l = glibclocale("ja_JP.EUC-JP");
  ASSERT_NE(l, static_cast<locale_t>(0));
  std::mt19937 g(1873);
  const int q = TU_DTENCODE(8, TU_YEAR, TU_DAY);
  for (int i = 0; i < 2000; ++i) {
    Fields f;
    f.y = std::uniform_int_distribution<int>(1873, 9999)(g);
    f.mo = std::uniform_int_distribution<int>(1, 12)(g);
    f.d = std::uniform_int_distribution<int>(1, monthlen(f.y, f.mo))(g);
    dtime_rec v = tovalue(f, q);
    struct tm tm = {};
    tm.tm_year = f.y - 1900;
    tm.tm_mon = f.mo - 1;
    tm.tm_mday = f.d;
    char name[64], year[16];
    size_t n = strftime_l(name, sizeof name, "%EC", &tm, l);
    ASSERT_GT(n, 0u);
    ASSERT_GT(strftime_l(year, sizeof year, "%Ey", &tm, l), 0u);
    char want[128];
    snprintf(want, sizeof want, "%s%04d/%02d/%02d", name, atoi(year), f.mo, f.d);
    char out[128];
    ASSERT_EQ(dttofmtasc(&v, out, 127, "%Y/%m/%dj2"), 0) << dtext(v);
    ASSERT_STREQ(out, want) << dtext(v);
    dtime_rec back;
    back.qual = static_cast<int16_t>(q);
    ASSERT_EQ(dtcvfmtasc(out, "%Y/%m/%dj2", &back), 0) << out;
    ASSERT_EQ(dtext(back), dtext(v)) << out;
  }
  freelocale(l);
  struct Case {
    const char* value;
    const char* format;
    const char* want;
  } cases[] = {
      {"2019-05-01", "%Y/%m/%dj1", "R0001/05/01"},
      {"2019-04-30", "%Y.%m.%dc1", "H0031.04.30"},
      {"1989-01-07", "%y-%m-%dJ1", "S64-01-07"},
      {"1989-01-08", "%y-%m-%dC1", "H01-01-08"},
  };
  for (const auto& c : cases) {
    dtime_rec v = dtv(q, c.value);
    char out[64];
    ASSERT_EQ(dttofmtasc(&v, out, 63, c.format), 0) << c.format;
    EXPECT_STREQ(out, c.want) << c.format;
    dtime_rec back;
    back.qual = static_cast<int16_t>(q);
    ASSERT_EQ(dtcvfmtasc(out, c.format, &back), 0) << out;
    EXPECT_EQ(dtext(back), c.value) << out;
  }
}

// A value whose qualifier differs from the format's is extended into the
// format's first: fields before its start from the current time, missing
// months and days 1, later fields 0.
TEST_F(DtFmt, ValuesAreExtendedToTheFormatsQualifier) {
  struct Case {
    int qual;
    const char* value;
    const char* format;
    const char* want;
  } cases[] = {
      {0x0468, "10:11", "%Y-%m-%d %H:%M:%S", "2024-02-29 10:11:00"},
      {0x130F, "1999-12-31 10:11:12.12345", "%H:%M", "10:11"},
      {0x130F, "1999-12-31 10:11:12.12345", "%d.%m.%Y %S%F4", "31.12.1999 12.1234"},
      {0x0602, "1999-12", "%Y-%m-%d %H", "1999-12-01 00"},
      // %r prints hour, minute and second, so they are kept.
      {0x0E0A, "1999-12-31 10:11:12", "%a %d %b %Y %r", "Fri 31 Dec 1999 10:11:12 AM"},
      {0x0E0A, "2000-01-02 13:00:00", "%A %d %B %Y %I %p", "Sunday 02 January 2000 01 PM"},
      // Without the year the weekday is that of the date in 1900.
      {0x0E0A, "2000-01-02 13:00:00", "%A %d %B", "Tuesday 02 January"},
      {0x0E0A, "1999-12-31 10:11:12", "%F3", ".000"},
      {0x0E0A, "0005-03-04 00:00:00", "%Y|%y|%m", "0005|05|03"},
  };
  for (const auto& c : cases) {
    dtime_rec v = dtv(c.qual, c.value);
    char out[64];
    ASSERT_EQ(dttofmtasc(&v, out, 63, c.format), 0) << c.format;
    EXPECT_STREQ(out, c.want) << c.format;
  }
}

TEST_F(DtFmt, TextReadUnderAShorterFormatIsExtended) {
  struct Case {
    const char* text;
    const char* format;
    int qual;
    const char* want;
  } cases[] = {
      {"1999-12-31 10:11", "%Y-%m-%d %H:%M", 0x0E0A, "1999-12-31 10:11:00"},
      {"10:11", "%H:%M", 0x0C08, "2024-02-29 10:11"},
      {"Dec 31", "%b %d", 0x0804, "2024-12-31"},
      {"31 december 1999, 11 pm", "%d %B %Y, %I %p", 0x0A06, "1999-12-31 23"},
      {"1999-12-31 10:11:12.5", "%Y-%m-%d %H:%M:%S%F1", 0x130F, "1999-12-31 10:11:12.50000"},
      {"12.345", "%S%F3", 0x05AD, "12.345"},
      {" 7:05", "%H:%M", 0x0468, "07:05"},
  };
  for (const auto& c : cases) {
    dtime_rec r;
    r.qual = static_cast<int16_t>(c.qual);
    ASSERT_EQ(dtcvfmtasc(c.text, c.format, &r), 0) << c.text << " / " << c.format;
    EXPECT_EQ(dtext(r), c.want) << c.text << " / " << c.format;
  }
}

TEST_F(DtFmt, BadTextsAndFormatsGiveTheirCodes) {
  struct Case {
    const char* text;
    const char* format;
    int rc;
  } cases[] = {
      {"", "%H", -1272},
      {"1999-12-31 10:11:12 and more", "%Y-%m-%d %H:%M:%S", -1263},
      {"10-11", "%H:%M", -1277},
      {"xx", "%H", -1277},
      {"25", "%H", -1263},
      {"60", "%M", -1263},
      {"60", "%S", -1263},       // the library reads leap seconds, a DATETIME has none
      {"02-30", "%m-%d", -1263},  // no year to check the day against
      {"04-31", "%m-%d", -1263},
      {"1999-02-29", "%Y-%m-%d", -1277},
      {"0000-01-01", "%Y-%m-%d", -1263},
      {"12", "%F", -1271},
      {"10", "", -1277},
      {"10", "%", -1276},
      {"10", "%5", -1275},
      {"10", "%-", -1275},
      {"10", "%Q", -1276},
      {"10", "%F8", -1275},
      {"Foo 3", "%b %d", -1263},
  };
  for (const auto& c : cases) {
    dtime_rec r = dtv(0x0E0A, "2001-02-03 04:05:06");
    std::string before = dtext(r);
    EXPECT_EQ(dtcvfmtasc(c.text, c.format, &r), c.rc) << "'" << c.text << "' / '" << c.format << "'";
    EXPECT_EQ(dtext(r), before) << c.text;
  }
  dtime_rec r;
  r.qual = 0x0E0A;
  EXPECT_EQ(dtcvfmtasc(nullptr, "%H", &r), -1272);
  EXPECT_EQ(dtcvfmtasc("10", "%H", nullptr), -1268);
}

TEST_F(DtFmt, WritingHonoursTheBufferAndItsCodes) {
  dtime_rec v = dtv(0x0E0A, "1999-12-31 10:11:12");
  const std::string want = "1999-12-31 10:11:12";
  const int n = static_cast<int>(want.size());
  // len counts the characters; the buffer has one more byte for the NUL.
  for (int len = 0; len <= n + 1; ++len) {
    std::vector<char> buf(static_cast<size_t>(len) + 1 + 8, 'Z');
    int rc = dttofmtasc(&v, buf.data(), len, "%Y-%m-%d %H:%M:%S");
    if (len >= n) {
      EXPECT_EQ(rc, 0) << len;
      EXPECT_EQ(std::string(buf.data()), want);
    } else {
      // The formatter reports a year it has no room for as a year it
      // cannot write.
      EXPECT_EQ(rc, len < 3 ? -1277 : -1273) << len;
      EXPECT_EQ(buf[0], '\0') << len;
    }
    for (size_t i = static_cast<size_t>(len) + 1; i < buf.size(); ++i) ASSERT_EQ(buf[i], 'Z') << len;
  }
  // A format without units is copied, within the same room.
  char small[4];
  EXPECT_EQ(dttofmtasc(&v, small, 3, "abc"), 0);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(dttofmtasc(&v, small, 2, "abc"), -1273);
  EXPECT_EQ(dttofmtasc(&v, small, 3, "%p"), 0);
  EXPECT_STREQ(small, "%p");
  char out[64];
  EXPECT_EQ(dttofmtasc(&v, nullptr, 10, "%H"), -1273);
  EXPECT_EQ(dttofmtasc(&v, out, -1, "%H"), -1273);
  struct Case {
    const char* format;
    int rc;
  } bad[] = {{"%", -1276}, {"%H %", -1276}, {"%5", -1275}, {"%-", -1275}, {"%H%Q", -1276},
             {"%F9", -1275}, {"%d%Z", -1276}};
  for (const auto& c : bad) {
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(dttofmtasc(&v, out, 63, c.format), c.rc) << c.format;
    EXPECT_EQ(out[0], '\0') << c.format;
  }
  dtime_rec null;
  null.qual = 0x0E0A;
  qvr::decsetnull(&null.value);
  strcpy(out, "junk");
  EXPECT_EQ(dttofmtasc(&null, out, 63, "%H"), 0);
  EXPECT_STREQ(out, "");
}

// A stored value with a field out of range (as a damaged row may hold) is
// refused by the formatter, not written.
TEST_F(DtFmt, FieldsOutOfRangeAreRefused) {
  struct Case {
    unsigned char digits[7];
    const char* format;
  } cases[] = {
      {{19, 99, 13, 1, 0, 0, 0}, "%Y-%m-%d"},
      {{19, 99, 0, 1, 0, 0, 0}, "%b %Y"},
      {{19, 99, 12, 1, 25, 0, 0}, "%Y %H"},
      {{19, 99, 12, 1, 10, 60, 0}, "%Y %M"},
      {{19, 99, 12, 1, 10, 0, 62}, "%Y %S"},
  };
  const int q = TU_DTENCODE(14, TU_YEAR, TU_SECOND);
  for (const auto& c : cases) {
    dtime_rec v;
    v.qual = static_cast<int16_t>(q);
    dtpack(&v.value, q, c.digits, 1);
    char out[64];
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(dttofmtasc(&v, out, 63, c.format), -1263) << c.format;
    EXPECT_EQ(out[0], '\0') << c.format;
  }
}

TEST_F(DtFmt, TheFormatComesFromTheCallerDbtimeXnDatetimeOrTheLocale) {
  dtime_rec v = dtv(0x0E0A, "1999-12-31 10:11:12");
  char out[64];
  // Neither DBTIME nor XN_DATETIME: the locale's date and time format.
  ASSERT_EQ(use(nullptr, nullptr), 0);
  const unsigned char* item = xn_nl_langinfo(xnv_env.locale, 0);
  ASSERT_NE(item, nullptr);
  ASSERT_STREQ(reinterpret_cast<const char*>(item), "%a %d %b %Y %r");
  // Its %r prints the time, so the format spans the time too and the value's
  // hour, minute and second are printed, not midnight.
  ASSERT_EQ(dttofmtasc(&v, out, 63, nullptr), 0);
  EXPECT_STREQ(out, "Fri 31 Dec 1999 10:11:12 AM");
  dtime_rec back;
  back.qual = 0x0E0A;
  ASSERT_EQ(dtcvfmtasc(out, nullptr, &back), 0);
  EXPECT_EQ(dtext(back), "1999-12-31 10:11:12");
  // The POSIX locale has none: the built-in format.
  if (use(nullptr, nullptr, "default") == 0 &&
      ((item = xn_nl_langinfo(xnv_env.locale, 0)) == nullptr || item[0] == '\0')) {
    ASSERT_EQ(dttofmtasc(&v, out, 63, nullptr), 0);
    EXPECT_STREQ(out, "1999-12-31 10:11:12");
  }
  // XN_DATETIME is used as it stands: no widths are added.
  ASSERT_EQ(use(nullptr, "%e.%m.%Y %H"), 0);
  ASSERT_EQ(dttofmtasc(&v, out, 63, nullptr), 0);
  EXPECT_STREQ(out, "31.12.1999 10");
  dtime_rec r;
  r.qual = 0x0E0A;
  ASSERT_EQ(dtcvfmtasc("31.12.1999 10", nullptr, &r), 0);
  EXPECT_EQ(dtext(r), "1999-12-31 10:00:00");
  // DBTIME wins over XN_DATETIME and is translated.
  ASSERT_EQ(use("%Y/%m/%d %H:%M:%S%F", "%e.%m.%Y %H"), 0);
  ASSERT_EQ(dttofmtasc(&v, out, 63, nullptr), 0);
  EXPECT_STREQ(out, "1999/12/31 10:11:12.00");
  ASSERT_EQ(dtcvfmtasc("2001/2/3 4:5:6.78", nullptr, &r), 0);
  EXPECT_EQ(dtext(r), "2001-02-03 04:05:06");
  // The caller's format wins over both.
  ASSERT_EQ(dttofmtasc(&v, out, 63, "%H"), 0);
  EXPECT_STREQ(out, "10");
  // A broken DBTIME is reported.
  ASSERT_EQ(use("%Y%", nullptr), 0);
  EXPECT_EQ(dttofmtasc(&v, out, 63, nullptr), -1276);
  EXPECT_EQ(dtcvfmtasc("1999", nullptr, &r), -1276);
}

TEST_F(DtFmt, FailedAllocationsAreReported) {
  ASSERT_EQ(use("%Y-%m-%d %H:%M:%S", nullptr), 0);
  dtime_rec v = dtv(0x0E0A, "1999-12-31 10:11:12");
  char out[64];
  qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::runtime, [&] { return dttofmtasc(&v, out, 63, nullptr); },
      [&](long n, int rc) { EXPECT_EQ(rc, -1211) << n; });
  dtime_rec r;
  r.qual = 0x0E0A;
  qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::runtime, [&] { return dtcvfmtasc("1999-12-31 10:11:12", nullptr, &r); },
      [&](long n, int rc) { EXPECT_EQ(rc, -1211) << n; });
  ASSERT_EQ(dtcvfmtasc("1999-12-31 10:11:12", nullptr, &r), 0);
  EXPECT_EQ(dtext(r), "1999-12-31 10:11:12");
}

}  // namespace
