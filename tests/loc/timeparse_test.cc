// Date and time parsing: the conversion table's edge cases and error
// numbers, glibc's strptime as the oracle on text glibc wrote, eras and
// alternative digits, the Hebrew calendar, format-then-parse round trips of
// random date-times in five locales, and inputs cut short at every length
// (each in an area of exactly its own size, so a read past the terminator
// shows under the address sanitizer).
#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <string.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "locale/century.h"
#include "locale/locrec.h"
#include "locale/timefmt.h"
#include "mb_fixture.h"
#include "time_fixture.h"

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

std::string fmt(xn_locrec* loc, const char* f, xn_timerec t) {
  unsigned char out[512];
  int r = xn_mbsftime(loc, out, sizeof out, reinterpret_cast<const unsigned char*>(f), &t);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(r));
}

// What one parse gave: consumed bytes (-1: failed), the error, the record.
struct Parsed {
  long used;
  int error;
  xn_timerec t;
};

// Parses text held in a heap area of exactly its size and terminator.
Parsed parse(xn_locrec* loc, const std::string& text, const char* f, xn_timerec start = rec(2000, 1, 1),
             int policy = 'R') {
  std::vector<unsigned char> exact(text.begin(), text.end());
  exact.push_back(0);
  Parsed p{-1, 0, start};
  loc->errslot = 0;
  const unsigned char* end = xn_mbsptime(loc, exact.data(), reinterpret_cast<const unsigned char*>(f), &p.t, policy);
  p.error = loc->errslot;
  if (end != nullptr) p.used = end - exact.data();
  return p;
}

std::string to_enc(const char* code, const char* utf8) {
  iconv_t cd = iconv_open(code, "UTF-8");
  char out[512];
  char* in = const_cast<char*>(utf8);
  size_t il = strlen(utf8), ol = sizeof out;
  char* op = out;
  iconv(cd, &in, &il, &op, &ol);
  iconv_close(cd);
  return std::string(out, static_cast<size_t>(op - out));
}

class TimeParse : public ::testing::Test {
 protected:
  void SetUp() override { xn_set_current_time(15, 6, 2024); }
  void TearDown() override {
    xn_reset_time();
    for (int s = 0; s < XN_EXT_SLOTS; ++s) set_ext_funcptr(s, nullptr);
  }
};

TEST_F(TimeParse, EdgeCasesByHand) {
  LocHolder loc(load(kEnUS));
  ASSERT_NE(loc.loc, nullptr);
  Parsed p = parse(loc, "25/12/2024 rest", "%d/%m/%Y");
  EXPECT_EQ(p.used, 10);
  EXPECT_EQ(p.t.mday, 25);
  EXPECT_EQ(p.t.mon, 11);
  EXPECT_EQ(p.t.year, 124);
  EXPECT_EQ(p.t.wday, 3);
  EXPECT_EQ(parse(loc, "31/04/2024", "%d/%m/%Y").error, 37);
  p = parse(loc, "5   Mar", "%d %b");
  EXPECT_EQ(p.used, 7);
  EXPECT_EQ(p.t.mon, 2);
  EXPECT_EQ(parse(loc, "5mar", "%d%b").used, 4);
  EXPECT_EQ(parse(loc, "5 mar", "%d%b").error, 48);
  p = parse(loc, " 9:05", "%H:%M");
  EXPECT_EQ(p.t.hour, 9);
  EXPECT_EQ(p.t.min, 5);
  EXPECT_EQ(parse(loc, "12 am", "%I %p").t.hour, 0);
  EXPECT_EQ(parse(loc, "12 pm", "%I %p").t.hour, 12);
  EXPECT_EQ(parse(loc, "01 PM", "%I %p").t.hour, 13);
  EXPECT_EQ(parse(loc, "12", "%I").t.hour, 12);
  EXPECT_EQ(parse(loc, "15 am", "%H %p").t.hour, 15);
  EXPECT_EQ(parse(loc, "7", "%u").t.wday, 0);
  EXPECT_EQ(parse(loc, "5", "%F").t.usec, 500000);
  EXPECT_EQ(parse(loc, "12", "%F3").error, 33);
  p = parse(loc, "1234", "%F3");
  EXPECT_EQ(p.t.usec, 123000);
  EXPECT_EQ(p.used, 3);
  EXPECT_EQ(parse(loc, ".25", "%iF").t.usec, 250000);
  EXPECT_EQ(parse(loc, "25", "%iF").error, 47);
  p = parse(loc, "05", "%iY");
  EXPECT_EQ(p.t.year, 105);  // two digits, current century
  EXPECT_EQ(parse(loc, "2005", "%iY").t.year, 105);
  EXPECT_EQ(parse(loc, "1999", "%EY").t.year, 99);  // no eras: as %Y
  EXPECT_EQ(parse(loc, "07", "%Od").t.mday, 7);
  EXPECT_EQ(parse(loc, "5/6", "%d-%m").error, 46);
  EXPECT_EQ(parse(loc, "5", "%Q").error, 22);
  EXPECT_EQ(parse(loc, "%", "%%").used, 1);
  EXPECT_EQ(parse(loc, "x", "%%").error, 22);
  // Names: full first, then abbreviated; case does not matter.
  EXPECT_EQ(parse(loc, "WEDNESDAY", "%A").t.wday, 3);
  EXPECT_EQ(parse(loc, "wed", "%a").t.wday, 3);
  EXPECT_EQ(parse(loc, "September", "%B").t.mon, 8);
  // Nested fixed formats and %n/%t.
  p = parse(loc, "12/31/99", "%D");
  EXPECT_EQ(p.t.mon, 11);
  EXPECT_EQ(p.t.mday, 31);
  EXPECT_EQ(p.t.year, 199);  // the current century under policy R
  p = parse(loc, "23:59:58", "%T");
  EXPECT_EQ(p.t.hour * 3600 + p.t.min * 60 + p.t.sec, 86398);
  EXPECT_EQ(parse(loc, "1 \t 2", "%d%n%m").t.mon, 1);
  EXPECT_EQ(parse(loc, "12", "%d%t%m").error, 46);
  // %r is reported as 22 whatever fails inside it.
  EXPECT_EQ(parse(loc, "10:00:00 XM", "%r").error, 22);
  // The caller's record is kept on failure, and in fields not read.
  xn_timerec start = rec(1990, 3, 3, 3, 3, 3, 3);
  p = parse(loc, "25/12", "%d/%m/%Y", start);
  EXPECT_EQ(p.used, -1);
  EXPECT_EQ(memcmp(&p.t, &start, sizeof start), 0);
  p = parse(loc, "14:30", "%H:%M", start);
  EXPECT_EQ(p.t.year, 90);
  EXPECT_EQ(p.t.sec, 3);
  EXPECT_EQ(p.t.hour, 14);
  // A format that consumes nothing returns the input as given.
  EXPECT_EQ(parse(loc, "abc", "").used, 0);
  EXPECT_EQ(parse(loc, "abc", " ").used, 0);
}

TEST_F(TimeParse, ErrorNumbers) {
  LocHolder loc(load(kEnUS));
  ASSERT_NE(loc.loc, nullptr);
  const struct {
    const char* text;
    const char* format;
    int error;
  } cases[] = {
      {"62", "%S", 24}, {"x", "%S", 34}, {"60", "%M", 25}, {"x", "%M", 35}, {"24", "%H", 26},
      {"0", "%I", 26},  {"x", "%H", 36}, {"32", "%d", 27}, {"0", "%e", 27}, {"x", "%d", 37},
      {"8", "%u", 28},  {"7", "%w", 9},  {"x", "%w", 38}, {"x", "%a", 38}, {"0", "%j", 29},
      {"367", "%j", 29}, {"13", "%m", 30}, {"x", "%m", 40}, {"100", "%C", 31}, {"x", "%y", 41},
      {"100", "%y", 9}, {"10000", "%Y", 9}, {"x", "%Y", 41}, {"x", "%F", 33}, {"1", "%F7", 22},
      {"x", "%iY", 41}, {"1", "%iQ", 22}, {"x", "%b", 48}, {"x", "%p", 46}, {"1", "%.;d", 45},
      {"1", "%.*d", 45}, {"-5", "%d", 37}, {"1", "%", 22}, {"29/02/2023", "%d/%m/%Y", 37},
      {"02/30/05", "%m/%d/%y", 37},  // a day beyond its month, also with a two-digit year
      {"12/32/99", "%m/%d/%y", 27},
  };
  for (const auto& c : cases) {
    Parsed p = parse(loc, c.text, c.format);
    EXPECT_EQ(p.used, -1) << c.format << " on " << c.text;
    EXPECT_EQ(p.error, c.error) << c.format << " on " << c.text;
  }
  xn_timerec t = rec(2000, 1, 1);
  loc->errslot = 0;
  EXPECT_EQ(xn_mbsptime(loc, reinterpret_cast<const unsigned char*>("1"), nullptr, &t, 'R'), nullptr);
  EXPECT_EQ(loc->errslot, 15);
  xn_ptstate st;
  memset(&st, 0, sizeof st);
  const xn_wcval in[] = {'1', 0};
  EXPECT_EQ(xn_ptime_engine(loc, in, nullptr, &st, 'R'), nullptr);
}

// Widths bound the digits read; the precision asks for at least that many.
TEST_F(TimeParse, WidthsAndCenturyPolicy) {
  LocHolder loc(load(kEnUS));
  ASSERT_NE(loc.loc, nullptr);
  Parsed p = parse(loc, "20240615", "%4Y%2m%2d");
  EXPECT_EQ(p.t.year, 124);
  EXPECT_EQ(p.t.mon, 5);
  EXPECT_EQ(p.t.mday, 15);
  EXPECT_EQ(p.t.wday, 6);
  EXPECT_EQ(parse(loc, "5", "%.2d").error, 37);
  // The fixed date is 15 June 2024.
  EXPECT_EQ(parse(loc, "06/15/24", "%m/%d/%y", rec(2000, 1, 1), 'R').t.year, 124);
  EXPECT_EQ(parse(loc, "06/15/24", "%m/%d/%y", rec(2000, 1, 1), 'F').t.year, 224);
  EXPECT_EQ(parse(loc, "06/15/24", "%m/%d/%y", rec(2000, 1, 1), 'P').t.year, 24);
  EXPECT_EQ(parse(loc, "12/31/74", "%m/%d/%y", rec(2000, 1, 1), 'C').t.year, 74);
  EXPECT_EQ(parse(loc, "01/01/74", "%m/%d/%y", rec(2000, 1, 1), 'C').t.year, 174);
  EXPECT_EQ(parse(loc, "19 99", "%C %y").t.year, 99);
  EXPECT_EQ(parse(loc, "17", "%C").t.year, -200);
  EXPECT_EQ(parse(loc, "02/29/00", "%m/%d/%y", rec(2000, 1, 1), 'C').error, 27);
}

// The same text read by glibc's strptime and by the library.
TEST_F(TimeParse, AgainstStrptime) {
  const char* formats[] = {"%d/%m/%Y", "%Y-%m-%d %H:%M:%S", "%a %d %b %Y", "%A, %d. %B %Y %H:%M", "%j %Y",
                           "%e %B %Y %I:%M %p"};
  for (const Gen* g : {&kEnUS, &kDeDE, &kJaJP, &kThTH}) {
    LocHolder loc(load(*g));
    ASSERT_NE(loc.loc, nullptr);
    locale_t gl = mbtest::glibc_locale(g->glibc);
    ASSERT_NE(gl, static_cast<locale_t>(0));
    locale_t old = uselocale(gl);
    std::mt19937 rng(5);
    for (int i = 0; i < 1000; ++i) {
      int y = std::uniform_int_distribution<int>(1000, 9999)(rng);
      int m = std::uniform_int_distribution<int>(1, 12)(rng);
      int d = std::uniform_int_distribution<int>(1, 28)(rng);
      xn_timerec t = rec(y, m, d, static_cast<int>(rng() % 24), static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
      for (const char* f : formats) {
        if (strstr(f, "%p") && (loc->time.am_str == nullptr || *loc->time.am_str == 0)) continue;
        struct tm tm;
        memset(&tm, 0, sizeof tm);
        tm.tm_year = t.year;
        tm.tm_mon = t.mon;
        tm.tm_mday = t.mday;
        tm.tm_hour = t.hour;
        tm.tm_min = t.min;
        tm.tm_sec = t.sec;
        tm.tm_wday = t.wday;
        tm.tm_yday = t.yday;
        char text[256];
        size_t n = strftime_l(text, sizeof text, f, &tm, gl);
        ASSERT_GT(n, 0u);
        struct tm back;
        memset(&back, 0, sizeof back);
        const char* gend = strptime(text, f, &back);
        ASSERT_NE(gend, nullptr) << f << " " << text;
        Parsed p = parse(loc, text, f);
        ASSERT_EQ(p.used, gend - text) << g->spec << " " << f << " " << text << " error " << p.error;
        if (strstr(f, "%Y")) {
          EXPECT_EQ(p.t.year, back.tm_year) << f << " " << text;
        }
        if (strstr(f, "%m") || strstr(f, "%b") || strstr(f, "%B")) {
          EXPECT_EQ(p.t.mon, back.tm_mon) << f << " " << text;
          EXPECT_EQ(p.t.mday, back.tm_mday) << f << " " << text;
          EXPECT_EQ(p.t.wday, back.tm_wday) << f << " " << text;
        }
        if (strstr(f, "%H") || strstr(f, "%I")) {
          EXPECT_EQ(p.t.hour, back.tm_hour) << f << " " << text;
          EXPECT_EQ(p.t.min, back.tm_min) << f << " " << text;
        }
        if (strstr(f, "%j")) {
          EXPECT_EQ(p.t.yday, back.tm_yday) << f << " " << text;
        }
      }
    }
    uselocale(old);
    freelocale(gl);
  }
}

// Eras and alternative digits read back what glibc and the library write.
TEST_F(TimeParse, ErasAndAltDigits) {
  LocHolder ja(load(kJaJP));
  ASSERT_NE(ja.loc, nullptr);
  auto J = [](const char* s) { return to_enc("EUC-JP", s); };
  Parsed p = parse(ja, J("令和06年06月05日"), "%Ex");
  EXPECT_EQ(p.t.year, 124);
  EXPECT_EQ(p.t.mon, 5);
  EXPECT_EQ(p.t.mday, 5);
  p = parse(ja, J("令和元年05月01日"), "%Ex");
  EXPECT_EQ(p.t.year, 119);
  p = parse(ja, J("平成31年04月30日"), "%Ex");
  EXPECT_EQ(p.t.year, 119);
  p = parse(ja, J("H31 4 30"), "%Eg%Ey %m %d");
  EXPECT_EQ(p.t.year, 119);
  // Heisei 31 went on only to 30 April.
  EXPECT_EQ(parse(ja, J("平成31年05月01日"), "%Ex").error, 42);
  EXPECT_EQ(parse(ja, J("江戸"), "%EC").error, 42);
  // An era read with a month name resolves as well.
  p = parse(ja, J("昭和 64 1月 7"), "%EC %Ey %B %d");
  EXPECT_EQ(p.used > 0, true) << p.error;
  EXPECT_EQ(p.t.year, 89);
  // Alternative digits: one string per value, the longest that matches.
  p = parse(ja, J("二十三時五十九分"), J("%OH時%OM分").c_str());
  EXPECT_EQ(p.used, 16) << p.error;
  EXPECT_EQ(p.t.hour, 23);
  EXPECT_EQ(p.t.min, 59);
  p = parse(ja, J("〇九"), "%OH");
  EXPECT_EQ(p.t.hour, 9);
  EXPECT_EQ(parse(ja, J("二十四"), "%OH").error, 26);
  EXPECT_EQ(parse(ja, J("x"), "%OM").error, 35);
  EXPECT_EQ(parse(ja, "1", "%OQ").error, 22);
  LocHolder th(load(kThTH));
  ASSERT_NE(th.loc, nullptr);
  std::string thai = to_enc("TIS-620", "พ.ศ. 2567");
  p = parse(th, thai + " 05 06", "%EC %Ey %d %m");
  EXPECT_EQ(p.t.year, 124);
  p = parse(th, to_enc("TIS-620", "18/09/2567"), "%d/%m/%EC%Ey");
  EXPECT_EQ(p.error, 42);  // no era name in the text
  p = parse(th, to_enc("TIS-620", "พ.ศ. 2567 18/09"), "%EY %d/%m");
  EXPECT_EQ(p.t.year, 124);
}

TEST_F(TimeParse, HebrewCalendar) {
  LocHolder he(load(kHeIL));
  ASSERT_NE(he.loc, nullptr);
  std::string adar2 = reinterpret_cast<const char*>(he->time.mon[13]);
  Parsed p = parse(he, "14 " + adar2 + " 5784", "%d %B %Y");
  ASSERT_GE(p.used, 0) << p.error;
  EXPECT_EQ(p.t.year, 124);
  EXPECT_EQ(p.t.mon, 2);
  EXPECT_EQ(p.t.mday, 24);
  p = parse(he, "01/01/5784", "%d/%m/%Y");
  EXPECT_EQ(p.t.year, 123);
  EXPECT_EQ(p.t.mon, 8);
  EXPECT_EQ(p.t.mday, 16);
  // No month read: the month stays unknown and the date cannot be placed.
  EXPECT_EQ(parse(he, "14 5784", "%d %Y").used, -1);
}

// Round trips: 10,000 random date-times per locale, written with the
// locale's own date-time format and read back with it.
TEST_F(TimeParse, RoundTrips) {
  const struct {
    const Gen* g;
    const char* format;
  } runs[] = {{&kEnUS, "%c"},       {&kEnUS, "%Y-%m-%d %H:%M:%S.%F"}, {&kDeDE, "%c"}, {&kJaJP, "%c"},
              {&kJaJP, "%Ec"},      {&kThTH, "%Ec"},                   {&kHeIL, "%c %F"},
              {&kEnUS, "%A %e %B %iY %I%p %M:%S%.6iF"}};
  for (const auto& r : runs) {
    LocHolder loc(load(*r.g));
    ASSERT_NE(loc.loc, nullptr);
    std::mt19937 rng(17);
    int y0 = strcmp(r.format, "%Ec") == 0 && r.g == &kJaJP ? 1873 : 1000;
    for (int i = 0; i < 10000; ++i) {
      int y = std::uniform_int_distribution<int>(y0, r.g == &kHeIL ? 6000 : 9999)(rng);
      int m = std::uniform_int_distribution<int>(1, 12)(rng);
      int dim = m == 2 ? (xn_isleap(y) ? 29 : 28) : (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31;
      int d = std::uniform_int_distribution<int>(1, dim)(rng);
      xn_timerec t = rec(y, m, d, static_cast<int>(rng() % 24), static_cast<int>(rng() % 60),
                         static_cast<int>(rng() % 60), static_cast<int>(rng() % 1000000));
      std::string text = fmt(loc, r.format, t);
      ASSERT_FALSE(text.empty()) << r.g->spec << " " << r.format << " error " << loc->errslot << " " << y << "-" << m << "-" << d;
      xn_timerec start;
      memset(&start, 0, sizeof start);
      start.year = 50;
      Parsed p = parse(loc, text, r.format, start);
      ASSERT_EQ(p.used, static_cast<long>(text.size())) << r.g->spec << " " << text << " error " << p.error;
      EXPECT_EQ(p.t.year, t.year) << text;
      EXPECT_EQ(p.t.mon, t.mon) << text;
      EXPECT_EQ(p.t.mday, t.mday) << text;
      EXPECT_EQ(p.t.hour, t.hour) << text;
      EXPECT_EQ(p.t.min, t.min) << text;
      EXPECT_EQ(p.t.sec, t.sec) << text;
      EXPECT_EQ(p.t.wday, t.wday) << text;
      if (strstr(r.format, "F")) {
        EXPECT_EQ(p.t.usec, t.usec) << text;
      }
    }
  }
}

// Every prefix of valid texts, each in an area of its exact size: the
// parse fails or succeeds, never reads past the terminator.
TEST_F(TimeParse, CutTextsStayInside) {
  for (const Gen* g : {&kEnUS, &kJaJP, &kThTH}) {
    LocHolder loc(load(*g));
    ASSERT_NE(loc.loc, nullptr);
    xn_timerec t = rec(2024, 9, 18, 23, 45, 12, 345678);
    for (const char* f : {"%c", "%Ec", "%Ex %OH:%OM", "%A %B %d %Y %F", "%iF %iY"}) {
      std::string text = fmt(loc, f, t);
      for (size_t n = 0; n <= text.size(); ++n) {
        Parsed p = parse(loc, text.substr(0, n), f);
        if (p.used >= 0) {
          EXPECT_LE(p.used, static_cast<long>(n));
        }
      }
    }
  }
}

// The engine's state: the fields read and their bits; the wide entry; a
// locale format naming itself stops with 22.
TEST_F(TimeParse, EngineStateAndNesting) {
  LocHolder loc(load(kEnUS));
  ASSERT_NE(loc.loc, nullptr);
  const xn_wcval in[] = {'0', '7', ' ', 'M', 'a', 'r', ' ', '1', '2', ' ', 'p', 'm', '!', 0};
  const xn_wcval f[] = {'%', 'd', ' ', '%', 'b', ' ', '%', 'I', ' ', '%', 'p', 0};
  xn_ptstate st;
  memset(&st, 0, sizeof st);
  const xn_wcval* end = xn_ptime_engine(loc, in, f, &st, 'R');
  ASSERT_EQ(end, in + 12);
  EXPECT_EQ(st.seen, static_cast<uint32_t>(XN_PT_MDAY | XN_PT_MONNAME | XN_PT_HOUR12 | XN_PT_AMPM));
  EXPECT_EQ(st.mday, 7);
  EXPECT_EQ(st.monname, 2);
  EXPECT_EQ(st.hour12, 12);
  EXPECT_EQ(st.ampm, 1);
  EXPECT_EQ(st.hour_kind, 2);
  xn_timerec t = rec(2001, 1, 1);
  EXPECT_EQ(xn_wcsptime(loc, in, f, &t, 'R'), in + 12);
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.mon, 2);
  EXPECT_EQ(t.year, 101);
  // A month number read after a name counts, and the name no longer does.
  memset(&st, 0, sizeof st);
  const xn_wcval in2[] = {'M', 'a', 'r', '/', '0', '5', 0};
  const xn_wcval f2[] = {'%', 'b', '/', '%', 'm', 0};
  ASSERT_NE(xn_ptime_engine(loc, in2, f2, &st, 'R'), nullptr);
  EXPECT_EQ(st.seen, static_cast<uint32_t>(XN_PT_MON));
  EXPECT_EQ(st.mon, 4);
  xn_wcval* keep = loc->time.d_fmt_w;
  xn_wcval self[] = {'%', 'x', 0};
  loc->time.d_fmt_w = self;
  EXPECT_EQ(parse(loc, "1", "%x").error, 22);
  loc->time.d_fmt_w = keep;
}

}  // namespace
