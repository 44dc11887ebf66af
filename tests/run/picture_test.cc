// Numeric pictures: the worked table of masks row by row, masks with the
// currency symbols of DBMONEY and of the en_US and de_DE locales, and bad
// masks and values, with the output field checked for overruns.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvrrun/values.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "tests/run/dectext_fixture.h"
#include "values/number/dectext.h"
#include "values/locenv/monconv.h"
#include "values/locenv/xnvenv.h"

extern char** environ;

namespace {

using dectest::D;

// Each test runs under a program locale and a DBMONEY of its own, with the
// conventions set up afresh; afterwards the default locale again.
class Picture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(valstateget(), nullptr); }
  void TearDown() override { use(nullptr, nullptr); }
  // Removes a variable from the process environment. The runtime put it
  // there as a string of its own; it stays reachable here once the
  // environment lets go of it.
  static void forget(const char* n) {
    static std::vector<char*>* kept = new std::vector<char*>;
    size_t l = strlen(n);
    for (char** e = environ; *e != nullptr; e++)
      if (strncmp(*e, n, l) == 0 && (*e)[l] == '=') kept->push_back(*e);
    unsetenv(n);
  }
  static void use(const char* locale, const char* dbmoney) {
    rt_qvr_putenv("CLIENT_LOCALE=");
    rt_qvr_putenv("DB_LOCALE=");
    rt_qvr_putenv("DBMONEY=");
    for (const char* n : {"CLIENT_LOCALE", "DB_LOCALE", "LC_COLLATE", "LC_CTYPE", "LC_NUMERIC",
                          "LC_MONETARY", "LC_TIME"})
      forget(n);
    qvr::envpushes_forget();
    xnv_resetfortest();
    if (locale != nullptr) {
      static std::vector<std::string>* kept = new std::vector<std::string>;
      kept->push_back(std::string("CLIENT_LOCALE=") + locale);
      ASSERT_EQ(rt_qvr_putenv(kept->back().c_str()), 0);
    }
    if (dbmoney != nullptr) {
      ASSERT_EQ(envpush("DBMONEY", dbmoney), 0);
    }
    ASSERT_EQ(xnv_envinit(XNV_CLIENT), 0) << getlcerrno();
    monforget();
    ASSERT_EQ(rmoninit(), 0);
  }
};

// rfmtdec into a field with guard bytes after room bytes; the guard must
// survive.
std::string fmt(const char* value, const char* mask, int* rc = nullptr, size_t room = 200) {
  std::vector<char> out(room + 16, '\x7f');
  dec_rec v = D(value);
  int r = rfmtdec(&v, mask, out.data());
  if (rc != nullptr) *rc = r;
  for (size_t i = room; i < out.size(); i++) EXPECT_EQ(out[i], '\x7f') << "wrote past the field";
  return std::string(out.data(), strnlen(out.data(), room));
}

struct Row {
  const char* value;
  const char* mask;
  std::string want;
};

// The worked table, under the default separators and the front symbol '$'.
TEST_F(Picture, WorkedTable) {
  use("en_US.8859-1", nullptr);
  ASSERT_STREQ(monget()->frontsym, "$");
  const std::vector<Row> rows = {
      {"12.345", "###.##", " 12.35"},
      {"0.5", "###.##", "   .50"},
      {"0.5", "##&.##", "  0.50"},
      {"0", "###", "   "},
      {"0", "&&&", "000"},
      {"12", "&&&&", "0012"},
      {"12", "****", "**12"},
      {"12", "<<<<", "12"},
      {"12", "#,###", "   12"},
      {"1234", "#,###", "1,234"},
      {"12", "*,***", "***12"},
      {"12", "&,&&&", "00012"},
      {"12345", "###", "***"},
      {"1234.5", "#####", " 1235"},
      {"99.999", "##.##", "*****"},
      {"-5", "-###", "-  5"},
      {"-5", "---#", "  -5"},
      {"-123", "---#", "-123"},
      {"-1234", "---#", "****"},
      {"1234", "---#", "****"},
      {"5", "+###", "+  5"},
      {"-5", "(###)", "(  5)"},
      {"5", "(###)", "   5 "},
      {"1234.5", "$$$,$$$.##", " $1,234.50"},
      {"1234567", "$$$,$$$.##", "**********"},
      {"-1234.5", "($$,$$$.&&)", "($1,234.50)"},
      {"-1234.5", "##,###.##-", "**********"},
      {"12", "Total: ###", "Total:  12"},
  };
  for (const Row& r : rows) {
    int rc = 99;
    EXPECT_EQ(fmt(r.value, r.mask, &rc), r.want) << r.value << " under '" << r.mask << "'";
    EXPECT_EQ(rc, 0);
  }
  // The other wrappers give the same text for the same number.
  char out[100];
  EXPECT_EQ(rfmtlong(-1234, "---,---", out), 0);
  EXPECT_STREQ(out, " -1,234");
  EXPECT_EQ(rfmtdouble(1234.5, "$$$,$$$.##", out), 0);
  EXPECT_STREQ(out, " $1,234.50");
  EXPECT_EQ(rfmtdouble(0.125, "#.###", out), 0);
  EXPECT_STREQ(out, " .125");
}

TEST_F(Picture, NullValues) {
  use("en_US.8859-1", nullptr);
  char out[100];
  dec_rec n;
  n.pos = -1;
  n.exp = 0;
  n.ndgts = 0;
  EXPECT_EQ(rfmtdec(&n, "###.###", out), 0);
  EXPECT_STREQ(out, "       ");
  EXPECT_EQ(rfmtlong(INT32_MIN, "-##,###", out), 0);
  EXPECT_STREQ(out, "       ");
  double nd;
  memset(&nd, 0xFF, sizeof nd);
  EXPECT_EQ(rfmtdouble(nd, "$$$", out), 0);
  EXPECT_STREQ(out, "   ");
  value_rec v;
  memset(&v, 0, sizeof v);
  v.type = 2;
  v.ind = -1;
  EXPECT_EQ(rfmtnum(&v, "####", out), 0);
  EXPECT_STREQ(out, "    ");
}

// DBMONEY sets the symbols: a back symbol, a front symbol longer than the
// mask character it stands for, and money separators for MONEY values.
TEST_F(Picture, DbmoneySymbols) {
  use("en_US.8859-1", ".DM");
  EXPECT_EQ(fmt("1234.5", "###,###.##@"), "  1,234.50DM");
  EXPECT_EQ(fmt("5", "@###"), "DM  5");
  EXPECT_EQ(fmt("5", "$###"), "   5");  // no front symbol: a blank
  use("en_US.8859-1", "US$.");
  EXPECT_EQ(fmt("1234.5", "$$$,$$$.##"), " US$1,234.50");
  use("en_US.8859-1", "DM,");
  // ',' is the decimal point of numbers and money, '.' the thousands separator.
  EXPECT_EQ(fmt("1234,5", "$$$,$$$.##"), " DM1.234,50");
  EXPECT_EQ(fmt("1234,5", "###,###.##"), "  1.234,50");
}

// The conventions of the locales themselves, without DBMONEY.
TEST_F(Picture, LocaleConventions) {
  use("en_US.8859-1", nullptr);
  EXPECT_EQ(fmt("-1234.5", "-$$,$$$.##"), "-$1,234.50");
  EXPECT_EQ(fmt("1234.5", "###,###.##@"), "  1,234.50 ");
  use("de_DE.8859-1", nullptr);
  const monconv_rec* m = monget();
  const std::string back = m->backsym;
  ASSERT_FALSE(back.empty());
  EXPECT_STREQ(m->frontsym, "");
  // de_DE: ',' decimal, '.' thousands, the symbol after the amount.
  EXPECT_EQ(fmt("1234,5", "###,###.##@"), "  1.234,50" + back);
  EXPECT_EQ(fmt("1234,5", "###,###.##"), "  1.234,50");
  EXPECT_EQ(fmt("-1234,5", "-$$$,$$$.##@"), "-  1.234,50" + back);
}

// A MONEY value uses the money separators even without a symbol in the mask.
TEST_F(Picture, MoneyTypeUsesMoneySeparators) {
  use("en_US.8859-1", nullptr);
  value_rec v;
  memset(&v, 0, sizeof v);
  v.type = 8;
  v.v.dec = D("1234.5");
  char out[100];
  EXPECT_EQ(rfmtnum(&v, "#,###.##", out), 0);
  EXPECT_STREQ(out, "1,234.50");
  // Text values are read as numbers; text that is not a number is zero.
  v.type = 0;
  char t1[] = "  42.5 ";
  v.v.s.text = t1;
  v.v.s.textlen = static_cast<int16_t>(strlen(t1));
  EXPECT_EQ(rfmtnum(&v, "###.#", out), 0);
  EXPECT_STREQ(out, " 42.5");
  // Under a money mask the currency symbol and separators of a text go first.
  char t3[] = "$1,234.50";
  v.v.s.text = t3;
  v.v.s.textlen = static_cast<int16_t>(strlen(t3));
  EXPECT_EQ(rfmtnum(&v, "$$,$$$.&&", out), 0);
  EXPECT_STREQ(out, "$1,234.50");
  EXPECT_EQ(rfmtnum(&v, "#,###.&&", out), 0);
  EXPECT_STREQ(out, "     .00");  // not a number without the money rules: zero
  char t2[] = "forty";
  v.v.s.text = t2;
  v.v.s.textlen = 5;
  EXPECT_EQ(rfmtnum(&v, "&&.&", out), 0);
  EXPECT_STREQ(out, "00.0");
}

TEST_F(Picture, BadMasksAndLongFields) {
  use("en_US.8859-1", nullptr);
  char out[300];
  memset(out, 'x', sizeof out);
  const std::string m80(80, '#'), m81(81, '#');
  dec_rec v = D("5");
  EXPECT_EQ(rfmtdec(&v, m81.c_str(), out), -1217);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(rfmtdec(&v, nullptr, out), -1217);
  EXPECT_EQ(rfmtdec(&v, m80.c_str(), out), 0);
  EXPECT_EQ(std::string(out), std::string(79, ' ') + "5");
  // A long mask of places with a large number: the digit string does not fit.
  dec_rec big = D("1e120");
  const std::string places = "#." + std::string(78, '#');
  EXPECT_EQ(rfmtdec(&big, places.c_str(), out), -1273);
  // A value so small that its zeros would fill far more than the area.
  dec_rec tiny = D("1e-120");
  EXPECT_EQ(fmt("1e-120", ".##"), ".00");
  EXPECT_EQ(rfmtdec(&tiny, ("." + std::string(79, '&')).c_str(), out), 0);
  EXPECT_EQ(std::string(out), "." + std::string(79, '0'));
  // A sign list longer than eight entries: each sign is placed once, the
  // other positions are blanks.
  EXPECT_EQ(fmt("-5", "+-+-+-+-+-#"), std::string(8, ' ') + "--5");
  EXPECT_EQ(fmt("5", "+-+-+-+-+-########"), std::string(8, ' ') + "+ " + std::string(7, ' ') + "5");
  // Symbols that expand the text past the output area give a field of '*'
  // the width of the mask.
  const std::string dbm = std::string(28, 'F') + "." + std::string(28, 'B');
  use("en_US.8859-1", dbm.c_str());
  const std::string wide = "$" + std::string(60, '#') + "@";
  EXPECT_EQ(fmt("1", wide.c_str()), std::string(62, '*'));
  const std::string fits = "$" + std::string(20, '#') + "@";
  EXPECT_EQ(fmt("1", fits.c_str()), std::string(28, 'F') + std::string(19, ' ') + "1" + std::string(28, 'B'));
  // A symbol that finds no position: as many '*' as the text had bytes.
  EXPECT_EQ(fmt("1", "#@$"), std::string(30, '*'));
}

// Random values under random masks of the mask characters: the routine
// returns 0 and writes a terminated text within the bound it promises.
TEST_F(Picture, RandomMasksStayWithinTheirField) {
  use("en_US.8859-1", "EURO,");
  const char chars[] = "#&*<$@-+(),.x";
  unsigned seed = 99;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int i = 0; i < 20000; i++) {
    int len = static_cast<int>(next() % 30) + 1;
    std::string mask;
    for (int k = 0; k < len; k++) mask += chars[next() % (sizeof chars - 1)];
    char value[40];
    snprintf(value, sizeof value, "%s%u,%u", next() & 1 ? "-" : "", next() % 100000, next() % 1000);
    int rc = 0;
    std::string got = fmt(value, mask.c_str(), &rc, 82);
    ASSERT_EQ(rc, 0) << mask;
    ASSERT_LE(got.size(), 81u) << mask;
  }
}

}  // namespace

namespace {

// A two-byte decimal separator, as a multibyte locale gives one: every
// writer counts its bytes in the field width, and the readers take it.
TEST_F(Picture, TwoByteDecimalSeparator) {
  use("en_US.8859-1", nullptr);
  monconv_rec saved = monconv;
  strcpy(monconv.decsep, "::");
  monconv.decseplen = 2;
  strcpy(monconv.mondecpt, "::");
  monconv.mondecptlen = 2;
  dec_rec v;
  ASSERT_EQ(deccvasc("1234::5678", 10, &v), 0);
  EXPECT_EQ(dectest::canon(v), "0.12345678e4");
  EXPECT_EQ(dectest::toasc(v, 9, 2), "1234::57 ");
  EXPECT_EQ(dectest::toasc(v, 8, 2), "1234::57");
  EXPECT_EQ(dectest::toasc(v, 7, 2), "1234::6");
  EXPECT_EQ(dectest::toasc(v, 6, 2), "1235  ");
  EXPECT_EQ(dectest::toasc(v, 5, 2), "1235 ");
  ASSERT_EQ(deccvasc("0.000012", 8, &v), -1213);  // '.' is no separator now
  ASSERT_EQ(deccvasc("0::000012", 9, &v), 0);
  EXPECT_EQ(dectest::toasc(v, 9, -1), "0::000012");
  EXPECT_EQ(dectest::toasc(v, 8, -1), "1::2e-05");
  EXPECT_EQ(dectest::toasc(v, 7, -1), "1e-05  ");
  EXPECT_EQ(dectest::toasc(v, 6, -1), "******");
  char f[12];
  memset(f, '#', sizeof f);
  ASSERT_EQ(fltdectoasc(&v, f, 10, 16), 0);
  EXPECT_EQ(std::string(f, 12), "1::2e-05  ##");
  dec_rec h = dectest::D("0::5");
  memset(f, '#', sizeof f);
  ASSERT_EQ(fltdectoasc(&h, f, 10, 16), 0);
  EXPECT_EQ(std::string(f, 12), "0::5      ##");
  double x = 0;
  ASSERT_EQ(dectodbl(&v, &x), 0);
  EXPECT_NEAR(x, 0.000012, 1e-20);
  EXPECT_EQ(rstod("-1::25", &x), 0);
  EXPECT_EQ(x, -1.25);
  char out[40];
  dec_rec m = dectest::D("1234::5");
  EXPECT_EQ(rfmtdec(&m, "#,###.##", out), 0);
  EXPECT_STREQ(out, "1,234::50");
  monconv = saved;
}

}  // namespace

namespace {

// Under a decimal comma (DBMONEY "DM,", and the de_DE locale) the readers
// take ',' as the point and '.' as the thousands separator, and the writers
// write ','.
TEST_F(Picture, DecimalCommaReadersAndWriters) {
  for (const char* dbmoney : {"DM,", static_cast<const char*>(nullptr)}) {
    use(dbmoney != nullptr ? "en_US.8859-1" : "de_DE.8859-1", dbmoney);
    dec_rec v;
    ASSERT_EQ(deccvasc("1.234,5", 7, &v), 0);
    EXPECT_EQ(dectest::canon(v), "0.12345e4");
    EXPECT_EQ(deccvasc("1,234.5", 7, &v), -1213);  // a thousands separator after the point
    ASSERT_EQ(deccvasc("-0,05", 5, &v), 0);
    EXPECT_EQ(dectest::toasc(v, 6, 3), "-0,050");
    double x = 0;
    EXPECT_EQ(rstod("1,5", &x), 0);
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(rstod("1.5", &x), -1213);
    ASSERT_EQ(dectodbl(&v, &x), 0);
    EXPECT_EQ(x, -0.05);
  }
}

}  // namespace
