// Date and time formatting: the directive table's edge cases, eras and
// alternative digits of the generated locales, glibc's strftime_l as the
// oracle where its rules and ours coincide, the length estimate as an
// upper bound of what is written, truncation and the error numbers.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "locale/century.h"
#include "locale/locrec.h"
#include "locale/timefmt.h"
#include "locale/objfile.h"
#include "mb_fixture.h"
#include "time_fixture.h"
#include "tests/support/alloc_fail.h"
#include <iconv.h>

using mbtest::LocHolder;

namespace {

using timetest::Gen;
using timetest::kDeDE;
using timetest::kEnUS;
using timetest::kHeIL;
using timetest::kJaJP;
using timetest::kThTH;
using timetest::load;
using timetest::rec;

// Formats with xn_mbsftime into a 256-byte area: the text, or "#<error>".
std::string fmt(xn_locrec* loc, const char* f, xn_timerec t, int n = 256) {
  std::vector<unsigned char> out(static_cast<size_t>(n) + 8, 0xEE);
  loc->errslot = 0;
  int r = xn_mbsftime(loc, out.data(), n, reinterpret_cast<const unsigned char*>(f), &t);
  for (size_t i = static_cast<size_t>(n); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past n: " << f;
  if (r == 0 && loc->errslot != 0) return "#" + std::to_string(loc->errslot);
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(r));
}

class TimeFmt : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int s = 0; s < XN_EXT_SLOTS; ++s) set_ext_funcptr(s, nullptr);
  }
};

std::string wfmt_str(xn_locrec* loc, const char* f, xn_timerec t, int cap) {
  std::vector<xn_wcval> wf;
  for (const char* p = f; *p; ++p) wf.push_back(static_cast<unsigned char>(*p));
  wf.push_back(0);
  std::vector<xn_wcval> out(static_cast<size_t>(cap) + 4, 0xEEEE);
  loc->errslot = 0;
  int r = xn_wcsftime(loc, out.data(), cap, wf.data(), &t);
  for (size_t i = static_cast<size_t>(cap); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEEEEu) << f;
  if (r == 0 && loc->errslot != 0) return "#" + std::to_string(loc->errslot);
  std::string s;
  for (int i = 0; i < r; ++i) s += static_cast<char>(out[static_cast<size_t>(i)]);
  EXPECT_EQ(out[static_cast<size_t>(r)], 0u);
  return s;
}

struct Case {
  const char* format;
  xn_timerec record;
  const char* expect;
};

// The directive table on an English locale (both entry points).
TEST_F(TimeFmt, DirectivesByHand) {
  LocHolder loc(load(kEnUS));
  ASSERT_NE(loc.loc, nullptr);
  xn_timerec t905 = rec(2024, 12, 25, 9, 5, 7);
  xn_timerec d5 = rec(2024, 3, 5, 0, 0, 0, 5);
  xn_timerec sun = rec(2024, 7, 7, 13, 0, 0, 123456);
  xn_timerec y0 = rec(2005, 1, 1);
  y0.year = -1900;
  const Case cases[] = {
      {"%R", t905, "09:05"},
      {"%T", t905, "09:05:07"},
      {"%H:%M", t905, "09:05"},
      {"%e", d5, " 5"},
      {"%2e", d5, " 5"},
      {"%.2e", d5, "05"},
      {"%e", t905, "25"},
      {"%u", sun, "07"},
      {"%w", sun, "00"},
      {"%.1u", sun, "7"},
      {"%F", d5, "000005"},
      {"%F3", d5, "000"},
      {"%8F", d5, "  000005"},
      {"%-8F|", d5, "000005  |"},
      {"%iF", sun, ".12"},
      {"%iF4", sun, ".1234"},
      {"%.8F", sun, "12345600"},
      {"%I", t905, "09"},
      {"%I", d5, "12"},
      {"%I", sun, "01"},
      {"%p", sun, "PM"},
      {"%p", d5, "AM"},
      {"%-10A|", sun, "Sunday    |"},
      {"%10A|", sun, "    Sunday|"},
      {"%.3B", t905, "Dec"},
      {"%y", rec(2005, 1, 1), "05"},
      {"%Y", y0, "0000"},
      {"%C", rec(1999, 1, 1), "19"},
      {"%D", t905, "12/25/24"},
      {"%3D", t905, " 12/ 25/ 24"},
      {"%j", rec(2024, 12, 31), "366"},
      {"%j", rec(2024, 1, 1), "001"},
      {"%m", t905, "12"},
      {"%05d", t905, "00025"},
      {"%-5d|", t905, "25   |"},
      {"%n%t%%", t905, "\n\t%"},
      {"%c", sun, "Sun 07 Jul 2024 01:00:00 PM"},
      {"%x", sun, "07/07/2024"},
      {"%X", sun, "01:00:00 PM"},
      {"%iY %iy", sun, "2024 24"},
      {"%EY %Od", sun, "2024 07"},  // no eras or alternative digits: plain forms
      {"%Ey", sun, "24"},
      {"%a %b %h %B", sun, "Sun Jul Jul July"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt(loc, c.format, c.record), c.expect) << c.format;
    EXPECT_EQ(wfmt_str(loc, c.format, c.record, 64), c.expect) << c.format;
  }
}

// Error numbers of bad directives and of record fields out of range.
TEST_F(TimeFmt, ErrorNumbers) {
  LocHolder loc(load(kEnUS));
  ASSERT_NE(loc.loc, nullptr);
  xn_timerec ok = rec(2024, 6, 15, 10, 30, 45, 500);
  auto with = [&](int xn_timerec::*field, int v) {
    xn_timerec t = ok;
    t.*field = v;
    return t;
  };
  const Case cases[] = {
      {"%Q", ok, "#22"},
      {"%", ok, "#22"},
      {"%.;d", ok, "#45"},
      {"%.*d", ok, "#45"},
      {"%99999999d", ok, "#45"},
      {"%F7", ok, "#22"},
      {"%iF9", ok, "#22"},
      {"%iQ", ok, "#22"},
      {"%i", ok, "#22"},
      {"%m", with(&xn_timerec::mon, 12), "#30"},
      {"%b", with(&xn_timerec::mon, 12), "#30"},
      {"%B", with(&xn_timerec::mon, -1), "#30"},
      {"%a", with(&xn_timerec::wday, 7), "#28"},
      {"%u", with(&xn_timerec::wday, -1), "#28"},
      {"%d", with(&xn_timerec::mday, 0), "#27"},
      {"%d", with(&xn_timerec::mday, 100), "#27"},
      {"%H", with(&xn_timerec::hour, 24), "#26"},
      {"%p", with(&xn_timerec::hour, -1), "#26"},
      {"%M", with(&xn_timerec::min, 60), "#25"},
      {"%S", with(&xn_timerec::sec, 62), "#24"},
      {"%T", with(&xn_timerec::sec, 62), "#24"},
      {"%F", with(&xn_timerec::usec, 1000000), "#23"},
      {"%j", with(&xn_timerec::yday, 366), "#29"},
      {"%Y", with(&xn_timerec::year, 8100), "#31"},
      {"%C", with(&xn_timerec::year, -1901), "#31"},
      {"%D", with(&xn_timerec::mon, 12), "#30"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt(loc, c.format, c.record), c.expect) << c.format;
  // No format.
  xn_timerec t = ok;
  unsigned char out[16];
  loc->errslot = 0;
  EXPECT_EQ(xn_mbsftime(loc, out, 16, nullptr, &t), 0);
  EXPECT_EQ(loc->errslot, 15);
  EXPECT_EQ(xn_ftime_engine(loc, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(xn_mbsfmtexpand(loc, 2, reinterpret_cast<const unsigned char*>("%d")), -1);
  EXPECT_EQ(xn_wcsfmtexpand(loc, 0, nullptr), -1);
}

// A locale format that names itself nests only so deep, then fails with 22
// (the same in the length modes, which stop there).
TEST_F(TimeFmt, SelfReferringFormatStops) {
  LocHolder loc(load(kEnUS));
  ASSERT_NE(loc.loc, nullptr);
  xn_wcval* keep = loc->time.d_fmt_w;
  xn_wcval self[] = {'<', '%', 'x', 0};
  loc->time.d_fmt_w = self;
  EXPECT_EQ(fmt(loc, "%x", rec(2024, 1, 1)), "#22");
  EXPECT_GT(xn_mbsfmtexpand(loc, 1, reinterpret_cast<const unsigned char*>("%x")), 0);
  loc->time.d_fmt_w = keep;
}

// A format that writes nothing through %r (empty markers and "%p") fails.
TEST_F(TimeFmt, EmptySubFormatFails) {
  LocHolder loc(load(kEnUS));
  ASSERT_NE(loc.loc, nullptr);
  xn_wcval* keep[3] = {loc->time.t_fmt_ampm_w, loc->time.am_str_w, loc->time.pm_str_w};
  xn_wcval p[] = {'%', 'p', 0}, empty[] = {0};
  loc->time.t_fmt_ampm_w = p;
  loc->time.am_str_w = empty;
  loc->time.pm_str_w = empty;
  xn_timerec t = rec(2024, 1, 1, 10);
  unsigned char out[32];
  EXPECT_EQ(xn_mbsftime(loc, out, 32, reinterpret_cast<const unsigned char*>("a%rb"), &t), 0);
  loc->time.t_fmt_ampm_w = keep[0];
  loc->time.am_str_w = keep[1];
  loc->time.pm_str_w = keep[2];
}

// Expansion examples and the name-kind lengths.
TEST_F(TimeFmt, ExpandExamples) {
  LocHolder loc(load(kEnUS));
  ASSERT_NE(loc.loc, nullptr);
  auto ex = [&](const char* f) { return xn_mbsfmtexpand(loc, 1, reinterpret_cast<const unsigned char*>(f)); };
  EXPECT_EQ(ex("%d/%m/%Y"), 10);
  EXPECT_EQ(ex("%A"), 9);  // Wednesday
  EXPECT_EQ(ex("%B"), 9);  // September
  EXPECT_EQ(ex("%20A"), 20);
  EXPECT_EQ(ex("%D"), 8);
  EXPECT_EQ(ex("%T"), 8);
  EXPECT_EQ(ex("%R"), 5);
  EXPECT_EQ(ex("%5R"), 11);
  EXPECT_EQ(ex("%F"), 6);
  EXPECT_EQ(ex("%iF"), 7);  // six digits and the point
  EXPECT_EQ(ex("%c"), 3 + 1 + 2 + 1 + 3 + 1 + 4 + 1 + 11);
  xn_wcval wf[] = {'%', 'j', '%', 'Y', 0};
  EXPECT_EQ(xn_wcsfmtexpand(loc, 1, wf), 7);
}

// Output size: with n bytes the call either writes the whole text and its
// terminator or fails with 14; nothing is ever written past n.
TEST_F(TimeFmt, TruncationHonoursTheSize) {
  for (const Gen* g : {&kEnUS, &kJaJP, &kThTH}) {
    LocHolder loc(load(*g));
    ASSERT_NE(loc.loc, nullptr);
    for (const char* f : {"%c", "%A %B %d %Y", "%Ec", "%OH:%OM", "x%20A", "%x%X"}) {
      xn_timerec t = rec(2024, 9, 18, 23, 45, 12);
      std::string full = fmt(loc, f, t, 1024);
      ASSERT_FALSE(full.empty() || full[0] == '#') << f;
      for (int n = 1; n <= static_cast<int>(full.size()) + 2; ++n) {
        std::string got = fmt(loc, f, t, n);
        if (static_cast<int>(full.size()) + 1 <= n) {
          EXPECT_EQ(got, full) << f << " n=" << n;
        } else {
          // %Y that does not fit reports 41, everything else 14.
          EXPECT_TRUE(got == "#14" || got == "#41") << f << " n=" << n << " " << got;
        }
      }
      // Wide output areas of each capacity (the terminator included).
      int chars = 0;
      {
        std::vector<xn_wcval> out(1024);
        qvr::WideText wf;
        ASSERT_TRUE(wf.convert(loc, reinterpret_cast<const unsigned char*>(f)));
        xn_timerec u = t;
        chars = xn_wcsftime(loc, out.data(), 1024, wf.get(), &u);
        ASSERT_GT(chars, 0);
        for (int c = 1; c <= chars + 1; ++c) {
          std::vector<xn_wcval> area(static_cast<size_t>(c) + 2, 0xABCD);
          loc->errslot = 0;
          int r = xn_wcsftime(loc, area.data(), c, wf.get(), &u);
          EXPECT_EQ(area[static_cast<size_t>(c)], 0xABCDu);
          if (c >= chars + 1) {
            EXPECT_EQ(r, chars);
          } else {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(loc->errslot == 14 || loc->errslot == 41) << loc->errslot;
          }
        }
      }
    }
  }
}

// The glibc locale for a generated one, and strftime_l on a struct tm.
std::string glibc_ftime(locale_t l, const char* f, const xn_timerec& t) {
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  tm.tm_sec = t.sec;
  tm.tm_min = t.min;
  tm.tm_hour = t.hour;
  tm.tm_mday = t.mday;
  tm.tm_mon = t.mon;
  tm.tm_year = t.year;
  tm.tm_wday = t.wday;
  tm.tm_yday = t.yday;
  char buf[512];
  size_t n = strftime_l(buf, sizeof buf, f, &tm, l);
  return std::string(buf, n);
}

xn_timerec random_rec(std::mt19937& rng, int y0, int y1) {
  int y = std::uniform_int_distribution<int>(y0, y1)(rng);
  int m = std::uniform_int_distribution<int>(1, 12)(rng);
  int dim = m == 2 ? (xn_isleap(y) ? 29 : 28) : (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31;
  int d = std::uniform_int_distribution<int>(1, dim)(rng);
  return rec(y, m, d, std::uniform_int_distribution<int>(0, 23)(rng), std::uniform_int_distribution<int>(0, 59)(rng),
             std::uniform_int_distribution<int>(0, 59)(rng), std::uniform_int_distribution<int>(0, 999999)(rng));
}

// Where the directive rules coincide with glibc's, the text is the same.
TEST_F(TimeFmt, AgainstStrftime) {
  const char* common[] = {"%a", "%A", "%b", "%B", "%h", "%d", "%e", "%H", "%I", "%j", "%m", "%M", "%S",
                          "%y", "%Y", "%C", "%R", "%T", "%D", "%n", "%t", "%%", "%p", "%A, %d. %B %Y"};
  for (const Gen* g : {&kEnUS, &kDeDE, &kJaJP, &kThTH}) {
    LocHolder loc(load(*g));
    ASSERT_NE(loc.loc, nullptr);
    locale_t gl = mbtest::glibc_locale(g->glibc);
    ASSERT_NE(gl, static_cast<locale_t>(0));
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
      // glibc writes years below 1000 without leading zeros.
      xn_timerec t = random_rec(rng, 1000, 9999);
      for (const char* f : common) ASSERT_EQ(fmt(loc, f, t), glibc_ftime(gl, f, t)) << g->spec << " " << f;
      // The locale formats, expanded by each side from the same text.
      const xn_timecat& tc = loc->time;
      for (auto pr : {std::make_pair("%c", tc.d_t_fmt), std::make_pair("%x", tc.d_fmt),
                      std::make_pair("%X", tc.t_fmt), std::make_pair("%r", tc.t_fmt_ampm)}) {
        const char* lf = reinterpret_cast<const char*>(pr.second);
        if (lf == nullptr || *lf == 0) continue;
        EXPECT_EQ(fmt(loc, pr.first, t), glibc_ftime(gl, lf, t)) << g->spec << " " << pr.first;
      }
    }
    freelocale(gl);
  }
}

// Eras: Thai Buddhist years and the Japanese eras from Meiji on (with the
// first year of each written by its own year format) agree with glibc.
TEST_F(TimeFmt, ErasAgainstStrftime) {
  std::mt19937 rng(11);
  {
    LocHolder loc(load(kThTH));
    ASSERT_NE(loc.loc, nullptr);
    locale_t gl = mbtest::glibc_locale(kThTH.glibc);
    for (int i = 0; i < 2000; ++i) {
      xn_timerec t = random_rec(rng, 1000, 9000);
      for (const char* f : {"%EC", "%Ey", "%EY", "%Ex", "%Ec", "%EC %Ey", "%x", "%c"})
        ASSERT_EQ(fmt(loc, f, t), glibc_ftime(gl, f, t)) << f << " " << t.year;
    }
    freelocale(gl);
  }
  {
    LocHolder loc(load(kJaJP));
    ASSERT_NE(loc.loc, nullptr);
    locale_t gl = mbtest::glibc_locale(kJaJP.glibc);
    for (int i = 0; i < 4000; ++i) {
      xn_timerec t = random_rec(rng, 1873, 2100);
      for (const char* f : {"%EC", "%Ey", "%EY", "%Ex", "%Ec", "%x", "%c"})
        ASSERT_EQ(fmt(loc, f, t), glibc_ftime(gl, f, t)) << f << " " << t.year;
    }
    freelocale(gl);
  }
}

// Where the rules differ from glibc's, the library's own rule, by hand.
TEST_F(TimeFmt, ErasAndAltDigitsByHand) {
  LocHolder ja(load(kJaJP));
  ASSERT_NE(ja.loc, nullptr);
  auto eucjp = [](const char* utf8) {
    iconv_t cd = iconv_open("EUC-JP", "UTF-8");
    char out[256];
    char* in = const_cast<char*>(utf8);
    size_t il = strlen(utf8), ol = sizeof out;
    char* op = out;
    iconv(cd, &in, &il, &op, &ol);
    iconv_close(cd);
    return std::string(out, static_cast<size_t>(op - out));
  };
  xn_timerec r6 = rec(2024, 6, 5, 9, 7, 0);
  EXPECT_EQ(fmt(ja, "%EY", r6), eucjp("令和06年"));
  EXPECT_EQ(fmt(ja, "%EC%Eg%Ey", r6), eucjp("令和R06"));
  EXPECT_EQ(fmt(ja, "%EY", rec(2019, 5, 1)), eucjp("令和元年"));
  EXPECT_EQ(fmt(ja, "%EY", rec(2019, 4, 30)), eucjp("平成31年"));
  EXPECT_EQ(fmt(ja, "%EY", rec(1989, 1, 7)), eucjp("昭和64年"));
  EXPECT_EQ(fmt(ja, "%Ex", r6), eucjp("令和06年06月05日"));
  // Alternative digits: base 100 with one string per value; the default
  // precision of two digits writes the zero string in front.
  EXPECT_EQ(fmt(ja, "%OH", r6), eucjp("〇九"));
  EXPECT_EQ(fmt(ja, "%.1OH", r6), eucjp("九"));
  EXPECT_EQ(fmt(ja, "%.1OM", rec(2024, 1, 1, 0, 59)), eucjp("五十九"));
  EXPECT_EQ(fmt(ja, "%Od", rec(2024, 1, 23)), eucjp("〇二十三"));
  EXPECT_EQ(fmt(ja, "%Oe", rec(2024, 1, 3)), eucjp("三"));
  EXPECT_EQ(fmt(ja, "%Oy", r6), eucjp("〇六"));  // the era year with eras
  EXPECT_EQ(fmt(ja, "%OD", r6), eucjp("六/五/二十四"));
  EXPECT_EQ(fmt(ja, "%OT", rec(2024, 1, 1, 13, 4, 5)), eucjp("十三:四:五"));
  // Widths count columns (the kanji are of the locale's "full_width" class,
  // two columns each); a '0' fill repeats the zero string as often as it
  // fits and blanks take the columns left over.
  EXPECT_EQ(fmt(ja, "%4OH|", r6), eucjp("〇九|"));
  EXPECT_EQ(fmt(ja, "%6OH|", r6), eucjp("  〇九|"));
  EXPECT_EQ(fmt(ja, "%-6OH|", r6), eucjp("〇九  |"));
  EXPECT_EQ(fmt(ja, "%07.1OH|", r6), eucjp("〇〇 九|"));
  // No era holds the year 0 (astronomical): error 9; outside the record's
  // years: 31.
  xn_timerec y0 = rec(1, 6, 1);
  y0.year = -1900;
  EXPECT_EQ(fmt(ja, "%EC", y0), "#9");
  EXPECT_EQ(fmt(ja, "%EY", y0), "#9");
  y0.year = -1901;
  EXPECT_EQ(fmt(ja, "%EC", y0), "#31");
  // Thai: the Buddhist era year and the era's own year format.
  LocHolder th(load(kThTH));
  ASSERT_NE(th.loc, nullptr);
  EXPECT_EQ(fmt(th, "%Ey", rec(2024, 1, 1)), "2567");
  EXPECT_EQ(fmt(th, "%Ey", rec(1, 1, 1)), "544");
  EXPECT_EQ(fmt(th, "%Eg %Ey", rec(2024, 1, 1)), "BE 2567");
}

// Hebrew calendar: the record's Gregorian date is written in Hebrew terms.
TEST_F(TimeFmt, HebrewCalendar) {
  LocHolder he(load(kHeIL));
  ASSERT_NE(he.loc, nullptr);
  xn_timerec t = rec(2024, 3, 24, 8, 0, 0);
  EXPECT_EQ(fmt(he, "%d/%m/%Y %w", t), "14/07/5784 00");
  std::string b = fmt(he, "%B", t);
  EXPECT_EQ(b, reinterpret_cast<const char*>(he->time.mon[13]));  // Adar II
  EXPECT_EQ(fmt(he, "%d %m %Y", rec(2023, 9, 16)), "01 01 5784");
  EXPECT_EQ(t.year, 124);  // the caller's record is left as it was
  // The zero record is no Hebrew date, but the length estimate reads no record.
  EXPECT_EQ(xn_mbsfmtexpand(he, 1, reinterpret_cast<const unsigned char*>("%d/%m/%Y")), 10);
}

// xn_mbstimeinfo hands out copies of each name kind.
TEST_F(TimeFmt, TimeInfo) {
  LocHolder loc(load(kJaJP));
  ASSERT_NE(loc.loc, nullptr);
  const int counts[] = {7, 7, 12, 12, 11, 11, 100, 2};
  for (int kind = 1; kind <= 8; ++kind) {
    unsigned char** arr = nullptr;
    int n = -5;
    ASSERT_EQ(xn_mbstimeinfo(loc, kind, &arr, &n), 0) << kind;
    EXPECT_EQ(n, counts[kind - 1]);
    for (int i = 0; i < n; ++i) {
      const unsigned char* orig = kind == 1 ? loc->time.day[i] : kind == 3 ? loc->time.mon[i]
                                : kind == 5 ? loc->time.eras[i]->name : kind == 7 ? loc->time.alt_digits[i] : nullptr;
      if (orig != nullptr) {
        EXPECT_STREQ(reinterpret_cast<char*>(arr[i]), reinterpret_cast<const char*>(orig));
      }
      EXPECT_NE(arr[i], orig);
      xn_release(arr[i]);
    }
    xn_release(arr);
  }
  unsigned char** arr = reinterpret_cast<unsigned char**>(1);
  int n = 99;
  EXPECT_EQ(xn_mbstimeinfo(loc, 9, &arr, &n), -1);
  EXPECT_EQ(n, 99);
  LocHolder en(load(kEnUS));
  EXPECT_EQ(xn_mbstimeinfo(en, 5, &arr, &n), -1);
  EXPECT_EQ(arr, nullptr);
  EXPECT_EQ(n, 0);
}

// Property: the length estimate is never below what a record formats to,
// for random formats with random flags, widths and precisions.
TEST_F(TimeFmt, ExpandBoundsEveryRecord) {
  const char* letters[] = {"a", "A", "b", "B", "h", "c", "C", "d", "D", "e", "F", "F3", "H", "I", "iF", "iF5",
                           "iY", "iy", "j", "m", "M", "n", "p", "r", "R", "S", "t", "T", "u", "w", "x", "X",
                           "y", "Y", "%", "EC", "Eg", "Ey", "EY", "Ec", "Ex", "EX", "OC", "OD", "OH", "OI",
                           "OM", "OR", "OS", "OT", "Od", "Oe", "Oj", "Om", "Ou", "Ow", "Oy", "g"};
  const char* flags[] = {"", "", "", "-", "0", "-0", "#"};
  for (const Gen* g : {&kEnUS, &kJaJP, &kThTH, &kHeIL, &kDeDE}) {
    LocHolder loc(load(*g));
    ASSERT_NE(loc.loc, nullptr);
    std::mt19937 rng(3);
    int checked = 0;
    for (int i = 0; i < 10000; ++i) {
      std::string f;
      int parts = std::uniform_int_distribution<int>(1, 4)(rng);
      for (int k = 0; k < parts; ++k) {
        if (rng() % 4 == 0) f += "ab ";
        f += '%';
        f += flags[rng() % 7];
        if (rng() % 3 == 0) f += std::to_string(rng() % 40);
        if (rng() % 3 == 0) f += "." + std::to_string(rng() % 12);
        f += letters[rng() % (sizeof letters / sizeof *letters)];
      }
      xn_timerec t = random_rec(rng, 1900, 2100);
      std::string out = fmt(loc, f.c_str(), t, 4096);
      if (!out.empty() && out[0] == '#') continue;
      int bound = xn_mbsfmtexpand(loc, 1, reinterpret_cast<const unsigned char*>(f.c_str()));
      ASSERT_GE(bound, static_cast<int>(out.size())) << g->spec << " " << f;
      ++checked;
    }
    EXPECT_GT(checked, 3000) << g->spec;
  }
}

// Allocation failures: a format of more than 128 characters and an output
// area above the stack's take heap areas, and xn_mbstimeinfo allocates one
// copy per name; each refused allocation fails the call with error 3 and
// leaves nothing allocated behind.
TEST_F(TimeFmt, AllocationFailures) {
  LocHolder loc(load(kJaJP));
  ASSERT_NE(loc.loc, nullptr);
  std::string f;
  while (f.size() < 300) f += "%A %EY %OH ";
  xn_timerec t = rec(2024, 9, 18, 23, 45, 12);
  std::vector<unsigned char> out(2000);
  long runs = qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::locale,
      [&] {
        loc->errslot = 0;
        return xn_mbsftime(loc, out.data(), 2000, reinterpret_cast<const unsigned char*>(f.c_str()), &t);
      },
      [&](long n, int r) {
        EXPECT_EQ(r, 0) << n;
        EXPECT_EQ(loc->errslot, 3) << n;
      });
  EXPECT_GE(runs, 2);
  EXPECT_GT(xn_mbsftime(loc, out.data(), 2000, reinterpret_cast<const unsigned char*>(f.c_str()), &t), 300);
  runs = qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::locale,
      [&] {
        unsigned char** arr = nullptr;
        int n = 0;
        loc->errslot = 0;
        int r = xn_mbstimeinfo(loc, 7, &arr, &n);
        if (r == 0) {
          for (int i = 0; i < n; ++i) xn_release(arr[i]);
          xn_release(arr);
        }
        return r;
      },
      [&](long n, int r) {
        EXPECT_EQ(r, -1) << n;
        EXPECT_EQ(loc->errslot, 3) << n;
      });
  EXPECT_EQ(runs, 101);
  std::string text = fmt(loc, f.c_str(), t, 2000);
  runs = qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::locale,
      [&] {
        xn_timerec u = t;
        loc->errslot = 0;
        return xn_mbsptime(loc, reinterpret_cast<const unsigned char*>(text.c_str()),
                           reinterpret_cast<const unsigned char*>(f.c_str()), &u, 'R') != nullptr ? 1 : 0;
      },
      [&](long n, int r) {
        EXPECT_EQ(r, 0) << n;
        EXPECT_EQ(loc->errslot, 3) << n;
      });
  EXPECT_GE(runs, 2);
}

}  // namespace
