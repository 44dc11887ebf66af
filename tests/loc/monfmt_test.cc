// Tests of money formatting and parsing: the library's rules on a hand-made
// record (layouts, flags, precisions, rounding half away from zero, widths),
// glibc's strfmon_l in the glibc locales compiled from the same sources as
// the oracle where the rules coincide, round trips of random amounts, error
// numbers and output sizes.
#include <math.h>
#include <monetary.h>

#include <memory>

#include "numfmt_fixture.h"
#include "tests/support/alloc_fail.h"

using namespace nftest;

namespace {

template <typename... A>
std::string fmon_cap(xn_locrec* loc, int max, const char* fmt, A... a) {
  std::vector<xn_wcval> out(static_cast<size_t>(max) + 2, 0xDEAD);
  WStr f = W(fmt);
  loc->errslot = 0;
  int r = xn_wcsfmon(loc, out.data(), max, f.data(), a...);
  EXPECT_EQ(out[static_cast<size_t>(max) + 1], 0xDEADu);
  if (r < 0) return "ERR" + std::to_string(loc->errslot);
  EXPECT_EQ(out[static_cast<size_t>(r)], 0u);
  return N(out.data());
}
template <typename... A>
std::string fmon(xn_locrec* loc, const char* fmt, A... a) {
  return fmon_cap(loc, 200, fmt, a...);
}

template <typename... A>
std::string mbfmon(xn_locrec* loc, const char* fmt, A... a) {
  unsigned char out[256];
  loc->errslot = 0;
  int r = xn_mbsfmon(loc, out, 250, U(fmt), a...);
  if (r < 0) return "ERR" + std::to_string(loc->errslot);
  return std::string(C(out), static_cast<size_t>(r));
}

std::string cmon(locale_t l, const char* fmt, double v) {
  char buf[256];
  ssize_t n = strfmon_l(buf, sizeof buf, l, fmt, v);
  return n < 0 ? "ERR" : std::string(buf, static_cast<size_t>(n));
}

class MonFmt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(rec.get(), nullptr);
    rec.numeric(".", ",", {3});
    rec.dollars();
  }
  HandRecord rec;
};

struct MonCase {
  const char* fmt;
  double value;
  const char* expected;
};

TEST_F(MonFmt, Directives) {
  const MonCase cases[] = {
      {"%n", 1234.567, "$1,234.57"},
      {"%n", -1234.567, "-$1,234.57"},
      {"%^n", 1234.567, "$1234.57"},
      {"%!n", 1234.567, "1,234.57"},
      {"%.0n", 2.5, "$3"},  // half-way rounds away from zero
      {"%.0n", -2.5, "-$3"},
      {"%(n", -5, "($5.00)"},
      {"%#6n", 12.3, " $     12.30"},
      {"%#6n", -12.3, "-$     12.30"},
      {"%=*#6n", 12.3, " $*****12.30"},
      {"%12n", 1234.567, "   $1,234.57"},
      {"%-12n", 1234.567, "$1,234.57   "},
      {"%n", 999.995, "$1,000.00"},
      {"%n", 0.0, "$0.00"},
      {"%n", 0.004, "$0.00"},
      {"%.3n", 1.0005, "$1.001"},
      {"%.8n", 0.12345678, "$0.12345678"},  // all the digits asked for are there
      {"%i", 5, "USD 5.00"},
      {"%+n", 5, "$5.00"},
      {"[%%]", 0, "[%]"},
      {"%#3.1n", 9.96, " $ 10.0"},
      {"%n", 1e15, "$1,000,000,000,000,000.00"},
      // Positive amounts are aligned with the ")" of negative ones.
      {"%(#4n", 4.0, " $    4.00 "},
      {"%(#4n", -4.0, "($    4.00)"},
  };
  for (const MonCase& c : cases) {
    SCOPED_TRACE(std::string(c.fmt) + " of " + std::to_string(c.value));
    EXPECT_EQ(fmon(rec, c.fmt, c.value), c.expected);
  }
  // "(" and "+" change the call's copies of the sign positions for the
  // directives after them as well.
  EXPECT_EQ(fmon(rec, "%(n %n", -1.0, -2.0), "($1.00) ($2.00)");
  EXPECT_EQ(fmon(rec, "%n %(n %n", -1.0, -2.0, -3.0), "-$1.00 ($2.00) ($3.00)");
}

TEST_F(MonFmt, LayoutsOfEverySignPosition) {
  rec.signs("+", "-");
  struct Case {
    int cs, posn, sep;
    const char* pos;
    const char* neg;
  } cases[] = {
      {1, 0, 0, "($5.00)", "($5.00)"},   {1, 0, 1, "($ 5.00)", "($ 5.00)"},   {0, 0, 1, "(5.00 $)", "(5.00 $)"},
      {1, 1, 0, "+$5.00", "-$5.00"},     {1, 1, 1, "+$ 5.00", "-$ 5.00"},     {1, 1, 2, "+ $5.00", "- $5.00"},
      {0, 1, 0, "+5.00$", "-5.00$"},     {0, 1, 1, "+5.00 $", "-5.00 $"},     {1, 2, 0, "$5.00+", "$5.00-"},
      {1, 2, 1, "$ 5.00+", "$ 5.00-"},   {0, 2, 2, "5.00$ +", "5.00$ -"},     {1, 3, 2, "+ $5.00", "- $5.00"},
      {0, 3, 0, "5.00+$", "5.00-$"},     {0, 3, 1, "5.00 +$", "5.00 -$"},     {0, 3, 2, "5.00+ $", "5.00- $"},
      {1, 4, 0, "$+5.00", "$-5.00"},     {1, 4, 2, "$ +5.00", "$ -5.00"},     {0, 4, 2, "5.00$ +", "5.00$ -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cs) + " " + std::to_string(c.posn) + " " + std::to_string(c.sep));
    rec->p_cs_precedes = rec->n_cs_precedes = c.cs;
    rec->p_sign_posn = rec->n_sign_posn = c.posn;
    rec->p_sep_by_space = rec->n_sep_by_space = c.sep;
    // "+" turns a sign position of 0 into 1, so parentheses are shown
    // without it.
    EXPECT_EQ(fmon(rec, c.posn == 0 ? "%n" : "%+n", 5.0), c.pos);
    EXPECT_EQ(fmon(rec, "%n", -5.0), c.neg);
    // Every layout reads back what it wrote; with parentheses for both signs
    // the positive reading wins the tie.
    if (c.posn == 0) continue;
    double v = 0;
    WStr in = W(c.neg), f = W("%n");
    const xn_wcval* end = xn_wcspmon(rec, in.data(), f.data(), &v);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(v, -5.0);
    EXPECT_EQ(*end, 0u);
  }
}

// The blank that sep_by_space puts beside the symbol stays when "!" drops
// the symbol; a field width counts characters.
TEST_F(MonFmt, BlankBesideDroppedSymbol) {
  rec->p_cs_precedes = rec->n_cs_precedes = 0;
  rec->p_sep_by_space = rec->n_sep_by_space = 1;
  EXPECT_EQ(fmon(rec, "%n|%!n|%!n", 5.0, 5.0, -5.0), "5.00 $|5.00 |-5.00 ");
  rec.currency("\xA4\xA4");
  EXPECT_EQ(fmon(rec, "%10n|", 5.0).size(), 11u);
}

TEST_F(MonFmt, Errors) {
  EXPECT_EQ(fmon(rec, "%d", 1.0), "ERR20");
  EXPECT_EQ(fmon(rec, "abc%", 1.0), "ERR20");
  EXPECT_EQ(fmon(rec, "%=", 1.0), "ERR20");
  EXPECT_EQ(fmon_cap(rec, 3, "%n", 1.0), "ERR14");
  EXPECT_EQ(fmon_cap(rec, 2, "ab", 1.0), "ERR14");  // a literal needs room for two
  EXPECT_EQ(fmon(rec, "%n", NAN), "ERR20");
  EXPECT_EQ(fmon(rec, "%n", INFINITY), "ERR20");
  EXPECT_EQ(fmon(rec, "%.300n", 1.0), "ERR14");
  EXPECT_EQ(fmon(rec, "%99999999999n", 1.0), "ERR14");
  EXPECT_EQ(fmon(rec, "%#99999999999n", 1.0), "ERR14");
  // Layout values outside the table are refused; values the locale leaves
  // unset take the C library's defaults (as does an unset fraction count).
  rec->n_sign_posn = 9;
  EXPECT_EQ(fmon(rec, "%n", -1.0), "ERR20");
  EXPECT_EQ(fmon(rec, "%n", 1.0), "$1.00");
  rec->n_sign_posn = rec->p_sign_posn = rec->p_cs_precedes = rec->p_sep_by_space = XN_MON_UNSET;
  rec->frac_digits = XN_MON_UNSET;
  EXPECT_EQ(fmon(rec, "%n|%n", 1.5, -1.5), "$1.50|-$1.50");
}

TEST_F(MonFmt, OutputSizeHonoured) {
  const char* fmt = "<%#5n>";
  std::string full = fmon(rec, fmt, -1234.5);
  for (int max = 0; max <= static_cast<int>(full.size()) + 2; ++max) {
    SCOPED_TRACE(max);
    std::string r = fmon_cap(rec, max, fmt, -1234.5);
    // The closing literal needs one value more than its own.
    if (max >= static_cast<int>(full.size()) + 1) EXPECT_EQ(r, full);
    else EXPECT_EQ(r, "ERR14");
    // The multibyte form writes at most max bytes and the terminator.
    std::unique_ptr<unsigned char[]> mb(new unsigned char[static_cast<size_t>(max) + 1]);
    rec->errslot = 0;
    int n = xn_mbsfmon(rec, mb.get(), max, U(fmt), -1234.5);
    if (max >= static_cast<int>(full.size()) + 1) {
      EXPECT_EQ(n, static_cast<int>(full.size()));
      EXPECT_EQ(std::string(C(mb.get())), full);
    } else {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(rec->errslot, XN_E2BIG);
    }
  }
}

// -------------------------------------------------------------- parsing

struct ParseCase {
  const char* text;
  const char* fmt;
  bool ok;
  double value;
  int end;
  int err;
};

TEST_F(MonFmt, Parsing) {
  const ParseCase cases[] = {
      {"$1,234.57", "%'n", true, 1234.57, 9, 0},
      {"$1,234.57", "%n", true, 1.0, 2, 0},
      {"-$5.00", "%n", true, -5.0, 6, 0},
      {"$5 more", "%n", true, 5.0, 2, 0},
      {"  $5", "%n", true, 5.0, 4, 0},
      {"5.25", "%n", true, 5.25, 4, 0},  // the symbol is optional
      {"USD 7", "%i", true, 7.0, 5, 0},
      {"$12345", "%3n", true, 12.0, 3, 0},
      {"x$5", "x%n", true, 5.0, 3, 0},
      {"$2147483647", "%n", true, 2147483647.0, 11, 0},
      {"abc", "%n", false, 0, 0, XN_EINDEX},
      {"$5", "%d", false, 0, 0, XN_EBADDIR},
      {"$5", "%", false, 0, 0, XN_EBADDIR},
      {"$5", "y%n", false, 0, 0, XN_EBADDIR},
      {"$5", "%.;n", false, 0, 0, XN_EBADPREFIX},
      {"$5", "%.*n", false, 0, 0, XN_EBADPREFIX},
      {"$1,23.00", "%'n", false, 0, 0, XN_EINDEX},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.fmt);
    // The text in an area of exactly its length: no reading past its end.
    size_t tl = strlen(c.text);
    std::unique_ptr<xn_wcval[]> in(new xn_wcval[tl + 1]);
    for (size_t i = 0; i <= tl; ++i) in[i] = static_cast<unsigned char>(c.text[i]);
    WStr f = W(c.fmt);
    double v = -99;
    rec->errslot = 0;
    const xn_wcval* end = xn_wcspmon(rec, in.get(), f.data(), &v);
    if (c.ok) {
      ASSERT_NE(end, nullptr) << rec->errslot;
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(end - in.get(), c.end);
    } else {
      EXPECT_EQ(end, nullptr);
      EXPECT_EQ(rec->errslot, c.err);
    }
  }
  // The multibyte form returns a position in its own input.
  const unsigned char* text = U("$3.50 and -$1.25");
  double a = 0, b = 0;
  unsigned char* e = xn_mbspmon(rec, text, U("%n and %n"), &a, &b);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(a, 3.5);
  EXPECT_EQ(b, -1.25);
  EXPECT_EQ(*e, 0);
}

// With a positive sign of its own, an amount without any sign is read by
// the fallback match; the directives after it are still read.
TEST_F(MonFmt, FallbackMatchReadsOn) {
  rec.signs("+", "-");
  WStr in = W("$5/-$6"), f = W("%n/%n");
  double a = 0, b = 0;
  const xn_wcval* end = xn_wcspmon(rec, in.data(), f.data(), &a, &b);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(a, 5.0);
  EXPECT_EQ(b, -6.0);
  EXPECT_EQ(*end, 0u);
}

TEST_F(MonFmt, MaskMatchAndCompare) {
  const char sign_sym_amt[] = {4, 2, 3, 0};
  WStr in = W("-$7.5rest");
  const xn_wcval* end = nullptr;
  double v = 0;
  EXPECT_EQ(mon_maskmatch(rec, sign_sym_amt, 0, U("-"), U("$"), in.data(), &end, &v), 1);
  EXPECT_EQ(v, 7.5);
  EXPECT_EQ(end - in.data(), 5);
  EXPECT_EQ(mon_maskmatch(rec, sign_sym_amt, 0, U("+"), U("$"), in.data(), &end, &v), 0);
  EXPECT_EQ(mon_maskmatch(rec, sign_sym_amt, 0, U("-"), nullptr, in.data(), &end, &v), 0);
  const char blank_amt[] = {5, 3, 0};
  WStr two = W("  4");
  EXPECT_EQ(mon_maskmatch(rec, blank_amt, 0, U(""), U(""), two.data(), &end, &v), 1);
  WStr none = W("4");
  EXPECT_EQ(mon_maskmatch(rec, blank_amt, 0, U(""), U(""), none.data(), &end, &v), 0);
  EXPECT_EQ(compare_wc_to_mb(rec, in.data(), U("-$")), 2);
  EXPECT_EQ(compare_wc_to_mb(rec, in.data(), U("")), 0);
  EXPECT_EQ(compare_wc_to_mb(rec, in.data(), U("-$7.5rest!")), -1);
  EXPECT_EQ(compare_wc_to_mb(rec, in.data(), nullptr), -1);
}

// ------------------------------------------------- oracle: glibc's strfmon_l

class MonOracle : public ::testing::TestWithParam<LocalePair> {};

TEST_P(MonOracle, MatchesStrfmon) {
  Loaded l(GetParam());
  if (!l.ok()) GTEST_SKIP() << "locale object not generated";
  std::string name = GetParam().glibc;
  std::vector<std::string> fmts = {"%n",    "%^n",   "%!n",     "%(n",   "%+n",   "%#6n", "%=*#8n",
                                   "%20n",  "%-20n", "%!^#5n",  "%.3n",  "%#4n", "[%n]", "%^!-14n"};
  // The international form takes its own layout values in glibc; the rules
  // meet in these two locales.
  if (name.rfind("en_US", 0) == 0 || name.rfind("ja_JP", 0) == 0) fmts.push_back("%i");
  // Where our rules part from glibc's (hand cases above): a blank of
  // sep_by_space stays when "!" drops the symbol; field widths count
  // characters, not bytes; glibc drops th_TH's blank with "(".
  std::vector<std::string> kept;
  for (const std::string& f : fmts) {
    if (f.find('!') != std::string::npos && l.loc->p_sep_by_space != 0) continue;
    if (name.rfind("ja_JP", 0) == 0 && (f == "%20n" || f == "%-20n" || f == "%^!-14n")) continue;
    if (name.rfind("th_TH", 0) == 0 && f.find('(') != std::string::npos) continue;
    kept.push_back(f);
  }
  fmts = kept;
  int frac = l.loc->frac_digits;
  auto& r = rng();
  for (int i = 0; i < 3000; ++i) {
    int64_t units = static_cast<int64_t>(r() % 2000000000ULL) - 1000000000LL;
    if (r() % 3 == 0) units %= 1000;
    double v = frac == 0 ? static_cast<double>(units) : static_cast<double>(units) / 100.0;
    for (const std::string& f : fmts) {
      SCOPED_TRACE(f + " of " + std::to_string(v));
      EXPECT_EQ(mbfmon(l.loc, f.c_str(), v), cmon(l.glibc, f.c_str(), v));
    }
  }
}

TEST_P(MonOracle, RoundTrips) {
  Loaded l(GetParam());
  if (!l.ok()) GTEST_SKIP() << "locale object not generated";
  int frac = l.loc->frac_digits;
  double unit = frac == 0 ? 1.0 : 0.01;
  auto& r = rng();
  for (int i = 0; i < 10000; ++i) {
    int64_t units = static_cast<int64_t>(r() % 200000000000ULL) - 100000000000LL;
    double v = static_cast<double>(units) * unit;
    const char* pairs[][2] = {{"%n", "%'n"}, {"%#12n", "%'n"}, {"%^#9n", "%n"}};
    for (auto& pr : pairs) {
      const char* f = pr[0];
      std::string text = mbfmon(l.loc, f, v);
      double back = -1;
      unsigned char* end = xn_mbspmon(l.loc, U(text.c_str()), U(pr[1]), &back);
      ASSERT_NE(end, nullptr) << f << " " << text << " error " << l.loc->errslot;
      ASSERT_NEAR(back, v, unit / 2) << f << " " << text;
      EXPECT_EQ(*end, 0) << f << " " << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, MonOracle, ::testing::ValuesIn(oracle_locales()),
                         [](const ::testing::TestParamInfo<LocalePair>& i) {
                           std::string n = i.param.glibc;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace

namespace {

// Every allocation of the multibyte entry points may fail: each failure
// gives -1 (or null) and releases what was taken (the address checker's
// leak report shows the rest). Texts are long enough to need the heap.
TEST_F(MonFmt, AllocationFailures) {
  std::string longfmt = std::string(150, 'x') + "%#140n" + std::string(120, 'y');
  std::vector<unsigned char> out(2048);
  long runs = qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::locale,
      [&] { return xn_mbsfmon(rec, out.data(), 2000, U(longfmt.c_str()), -1234.5); },
      [&](long n, int r) { EXPECT_EQ(r, -1) << n; });
  EXPECT_GT(runs, 0);
  std::string text = std::string(200, ' ') + "-$1,234.50";
  std::string pfmt = std::string(120, ' ') + "%'n";
  double v = 0;
  runs = qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::locale,
      [&] { return xn_mbspmon(rec, U(text.c_str()), U(pfmt.c_str()), &v) == nullptr ? -1 : 0; },
      [&](long n, int r) { EXPECT_EQ(r, -1) << n; });
  EXPECT_GT(runs, 0);
  EXPECT_EQ(v, -1234.5);
  std::string nfmt = std::string(130, 'z') + "%-120s|%'d";
  runs = qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::locale,
      [&] { return xn_mbsfnum(rec, out.data(), 2000, U(nfmt.c_str()), std::string(150, 's').c_str(), 7); },
      [&](long n, int r) { EXPECT_EQ(r, -1) << n; });
  EXPECT_GT(runs, 0);
  int32_t a = 0;
  std::string dfmt = std::string(120, ' ') + "%d";
  runs = qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::locale,
      [&] { return xn_mbspnum(rec, U(text.c_str()), U(dfmt.c_str()), &a); },
      [&](long n, int r) { EXPECT_EQ(r, -1) << n; });
  EXPECT_GT(runs, 0);
}

}  // namespace
