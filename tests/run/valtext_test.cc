// The text of values in a field: justification, the '*' field of a text
// that does not fit, nulls and characters, floats in exponent notation
// against the C library, and money symbols that leave no room. The cases
// that need the DECIMAL text writers run when those are linked in.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "qvrrun/core.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "values/locenv/monconv.h"
#include "values/locenv/xnvenv.h"
#include "values/stored/valdeps.h"
#include "values/stored/valstore.h"
#include "values/time/dtime.h"

namespace {

value_rec make(int type) {
  value_rec r;
  memset(&r, 0, sizeof r);
  r.type = static_cast<int16_t>(type);
  return r;
}

value_rec intval(int type, int32_t v) {
  value_rec r = make(type);
  r.v.ival = v;
  return r;
}

value_rec fltval(double d) {
  value_rec r = make(SQLFLOAT);
  r.v.dval = d;
  return r;
}

// The text written into a field of w bytes (w 0: up to the NUL), with the
// result code; the bytes after the field must stay untouched.
std::string text(const value_rec& v, int w, int left, int* rc) {
  std::vector<char> buf(200, '#');
  *rc = rvalstr(&v, buf.data(), w, left);
  if (w == 0) return std::string(buf.data());
  for (size_t i = static_cast<size_t>(w); i < buf.size(); i++)
    if (buf[i] != '#') ADD_FAILURE() << "written past the field at " << i;
  return std::string(buf.data(), static_cast<size_t>(w));
}

// True when the DECIMAL text writer of this build writes DECIMAL text.
bool decimal_text_linked() {
  dec_rec one;
  deccvint(1, &one);
  char b[8];
  return dectoasc(&one, b, 8, 0) == 0;
}

class ValueText : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(valstateget(), nullptr); }
  void TearDown() override {
    *fndbfltprec() = 16;
    rt_qvr_putenv("DBMONEY=");
    qvr::envpushes_forget();
    monforget();
  }
};

TEST_F(ValueText, IntegersInFields) {
  struct Case {
    int type;
    int32_t v;
    int w, left;
    int rc;
    const char* want;
  } cases[] = {
      {SQLSMINT, 42, 5, 0, 0, "   42"},
      {SQLSMINT, 42, 5, 1, 0, "42   "},
      {SQLSMINT, 42, 1, 0, -1207, "*"},
      {SQLSMINT, 42, 0, 0, 0, "42"},
      {SQLSMINT, 42, 2, 0, 0, "42"},
      {SQLINT, -2147483647, 11, 0, 0, "-2147483647"},
      {SQLINT, -2147483647, 10, 1, -1207, "**********"},
      {SQLSERIAL, 7, 3, 1, 0, "7  "},
      {SQLINT, 0, 0, 0, 0, "0"},
  };
  for (const auto& c : cases) {
    int rc = 1;
    EXPECT_EQ(text(intval(c.type, c.v), c.w, c.left, &rc), c.want) << c.v << " w " << c.w;
    EXPECT_EQ(rc, c.rc);
  }
}

TEST_F(ValueText, NullsCharactersAndTypesWithoutText) {
  int rc = 1;
  value_rec n = make(SQLINT);
  n.ind = -1;
  EXPECT_EQ(text(n, 4, 0, &rc), "    ");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(text(n, 0, 0, &rc), "");
  value_rec c = make(SQLCHAR);
  c.v.s.text = const_cast<char*>("abcdef");
  c.v.s.textlen = 6;
  EXPECT_EQ(text(c, 3, 0, &rc), "abc");  // characters are cut, never starred
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(text(c, 8, 0, &rc), "abcdef  ");  // and always left-aligned
  EXPECT_EQ(text(c, 0, 0, &rc), "abcdef");
  c.v.s.textlen = 0;
  EXPECT_EQ(text(c, 2, 0, &rc), "  ");
  EXPECT_EQ(text(make(SQLBYTES), 3, 0, &rc), "   ");
  EXPECT_EQ(text(make(SQLNULL), 0, 0, &rc), "");
  EXPECT_EQ(rvalstr(nullptr, nullptr, 0, 0), -1260);
}

TEST_F(ValueText, FloatsBeyondTheDecimalRangeInExponentNotation) {
  struct Case {
    double x;
    int w;
    const char* cfmt;  // the C library's text of x
  } cases[] = {
      {1e200, 0, "%.6e"},    {-1e200, 0, "%.6e"},   {2.5e-150, 0, "%.6e"},
      {1e200, 10, "%.2e"},   {-1e200, 10, "%.1e"},  {1e200, 9, "%.1e"},
      {-1e200, 8, "%.0e"},   {1.7976931348623157e308, 14, "%.6e"},
  };
  for (const auto& c : cases) {
    char want[64];
    snprintf(want, sizeof want, c.cfmt, c.x);
    int rc = 1;
    std::string got = text(fltval(c.x), c.w, 1, &rc);
    EXPECT_EQ(rc, 0) << want;
    while (!got.empty() && got.back() == ' ') got.pop_back();
    EXPECT_EQ(got, want);
  }
  // dbfltprec below 6 gives fewer places.
  *fndbfltprec() = 2;
  int rc = 1;
  EXPECT_EQ(text(fltval(1e200), 0, 0, &rc), "1.00e+200");
  // A text that still does not fit.
  EXPECT_EQ(text(fltval(-1e200), 5, 0, &rc), "*****");
  EXPECT_EQ(rc, -1207);
  // Infinity has no exponent text.
  double inf = 1e308 * 10;
  std::vector<char> buf(100, '#');
  value_rec iv = fltval(inf);
  EXPECT_EQ(rvalstr(&iv, buf.data(), 0, 0), -1223);
  EXPECT_EQ(buf[0], '#');
}

TEST_F(ValueText, MoneySymbolsThatLeaveNoRoom) {
  std::string sym(28, 'S');
  ASSERT_EQ(envpush("DBMONEY", (sym + "." + sym).c_str()), 0);
  monforget();
  value_rec m = make(SQLMONEY);
  m.prec = 0x0802;
  deccvint(5, &m.v.dec);
  int rc = 1;
  EXPECT_EQ(text(m, 40, 0, &rc), std::string(40, '*'));
  EXPECT_EQ(rc, -1207);
  EXPECT_EQ(text(m, 56, 0, &rc), std::string(56, '*'));
  EXPECT_EQ(rc, -1207);
}

TEST_F(ValueText, DecimalsAndMoneyWhenTheWritersAreLinked) {
  if (!decimal_text_linked()) GTEST_SKIP() << "the DECIMAL text writer is not linked into this build";
  ASSERT_EQ(envpush("DBMONEY", "DM,"), 0);
  monforget();
  value_rec d = make(SQLDECIMAL);
  d.prec = 0x0502;
  d.v.dec.pos = 1;
  d.v.dec.exp = 1;
  d.v.dec.ndgts = 2;
  d.v.dec.dgts[0] = 12;
  d.v.dec.dgts[1] = 5;
  int rc = 1;
  EXPECT_EQ(text(d, 0, 0, &rc), "12,05");
  EXPECT_EQ(text(d, 8, 0, &rc), "   12,05");
  value_rec m = d;
  m.type = SQLMONEY;
  EXPECT_EQ(text(m, 0, 0, &rc), "DM12,05");
  EXPECT_EQ(text(m, 8, 1, &rc), "DM12,05 ");
  EXPECT_EQ(rc, 0);
  // FLOAT text from 1 upwards keeps every place; below 1 drops trailing zeros.
  monforget();
  rt_qvr_putenv("DBMONEY=");
  qvr::envpushes_forget();
  monforget();
  EXPECT_EQ(text(fltval(123.456), 0, 0, &rc), "123.4560000000000000");
  EXPECT_EQ(text(fltval(0.5), 0, 0, &rc), "0.5");
}

// DECIMAL and MONEY text in a field of the whole width against Python's
// decimal: rounded half away from zero to the value's places.
TEST_F(ValueText, DecimalTextMatchesPythonDecimal) {
  if (!decimal_text_linked()) GTEST_SKIP() << "the DECIMAL text writer is not linked into this build";
  ASSERT_EQ(envpush("DBMONEY", "EUR.X"), 0);
  monforget();
  std::string cmd = std::string("python3 '") + QVR_TEST_SRC + "/tests/oracles/valtext_oracle.py' 110";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  int sign, exp, n, places, lines = 0, bad = 0;
  while (fscanf(f, "%d %d %d", &sign, &exp, &n) == 3) {
    value_rec d = make(SQLDECIMAL);
    d.v.dec.pos = static_cast<int16_t>(sign);
    d.v.dec.exp = static_cast<int16_t>(exp);
    d.v.dec.ndgts = static_cast<int16_t>(n);
    for (int i = 0; i < n; i++) {
      int g = 0;
      ASSERT_EQ(fscanf(f, "%d", &g), 1);
      d.v.dec.dgts[i] = static_cast<unsigned char>(g);
    }
    char want[128];
    ASSERT_EQ(fscanf(f, "%d %127s", &places, want), 2);
    ++lines;
    d.prec = static_cast<uint16_t>(PRECMAKE(32, places));
    int rc = 1;
    std::string got = text(d, 0, 0, &rc);
    value_rec m = d;
    m.type = SQLMONEY;
    int mrc = 1;
    std::string money = text(m, 0, 0, &mrc);
    if (rc != 0 || got != want || mrc != 0 || money != std::string("EUR") + want + "X") {
      if (++bad <= 10) ADD_FAILURE() << "want " << want << " got " << got << " (" << rc << "), money " << money;
    }
  }
  EXPECT_EQ(pclose(f), 0);
  EXPECT_EQ(lines, 20000);
  EXPECT_EQ(bad, 0);
}

TEST_F(ValueText, DatetimeTextMatchesPythonDatetime) {
  std::string cmd = std::string("python3 '") + QVR_TEST_SRC + "/tests/oracles/valtext_oracle.py' datetime";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  const int qual = TU_DTENCODE(14, TU_YEAR, TU_SECOND);
  int y, mo, d, h, mi, sec, lines = 0, bad = 0;
  char date[16], time[16];
  while (fscanf(f, "%d %d %d %d %d %d %15s %15s", &y, &mo, &d, &h, &mi, &sec, date, time) == 8) {
    ++lines;
    unsigned char fields[7] = {static_cast<unsigned char>(y / 100), static_cast<unsigned char>(y % 100),
                               static_cast<unsigned char>(mo), static_cast<unsigned char>(d),
                               static_cast<unsigned char>(h), static_cast<unsigned char>(mi),
                               static_cast<unsigned char>(sec)};
    value_rec v = make(SQLDTIME);
    v.prec = static_cast<uint16_t>(qual);
    dtpack(&v.v.dec, qual, fields, 1);
    std::string want = std::string(date) + " " + time;
    int rc = 1;
    std::string got = text(v, 0, 0, &rc);
    std::string field = text(v, 25, 0, &rc);
    if (got != want || field != std::string(25 - want.size(), ' ') + want)
      if (++bad <= 10) ADD_FAILURE() << "want " << want << " got " << got << " / [" << field << "]";
  }
  EXPECT_EQ(pclose(f), 0);
  EXPECT_EQ(lines, 5000);
  EXPECT_EQ(bad, 0);
}

// Money text in the locale's own conventions (DBMONEY unset): the amount as
// the locale's money formatter writes it, without grouping or symbol, then
// the symbols.
TEST_F(ValueText, MoneyInLocaleConventions) {
  value_rec m = make(SQLMONEY);
  m.prec = 0x0802;
  m.v.dec.pos = 1;
  m.v.dec.exp = 2;
  m.v.dec.ndgts = 3;
  m.v.dec.dgts[0] = 12;
  m.v.dec.dgts[1] = 34;
  m.v.dec.dgts[2] = 50;
  monforget();
  ASSERT_EQ(monget()->monmode, MON_LOCALE);
  int rc = 1;
  std::string want = std::string(monget()->frontsym) + "1234" + monget()->mondecpt + "50" + monget()->backsym;
  EXPECT_EQ(text(m, 0, 0, &rc), want);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(text(m, static_cast<int>(want.size()) + 2, 0, &rc), "  " + want);
}

}  // namespace
