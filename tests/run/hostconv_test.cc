// Host-variable conversions: a table over the source types and the C host
// types (value, result, error code, indicator), the text destinations'
// room, cut and indicator rules, the C variables wrapped into value
// records, and the single-target conversions at their limits. Day numbers
// come from Python's datetime ((date(y, m, d) - date(1899, 12, 31)).days).
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/core/tls.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/valrecs.h"
#include "values/conv/hostconv.h"
#include "values/number/rtypes.h"
#include "values/time/dtansi.h"

namespace {

using namespace qvr::testing_support;

value_rec null(int type) {
  value_rec v{};
  v.type = static_cast<int16_t>(type);
  v.ind = -1;
  return v;
}

// The text of a DECIMAL: its digits with the point, as dectoasc writes it
// with its own places; "null" for null.
std::string dectext(const dec_rec& d) {
  if (d.pos == -1) return "null";
  char b[48];
  if (dectoasc(&d, b, 40, -1) != 0) return "?";
  std::string s(b, 40);
  s.erase(s.find_last_not_of(' ') + 1);
  // dectoasc writes at least one place; the tests compare the plain number.
  if (s.find('.') != std::string::npos && s.find('e') == std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

// What a host variable of C type t and length n holds, as text.
std::string render(int t, const unsigned char* var, int n) {
  char b[64];
  switch (t) {
    case CCHARTYPE: case CSTRINGTYPE: case CVCHARTYPE:
      return std::string(reinterpret_cast<const char*>(var));
    case CFIXCHARTYPE: case CFILETYPE:
      return std::string(reinterpret_cast<const char*>(var), static_cast<size_t>(n));
    case CSHORTTYPE: {
      int16_t s;
      memcpy(&s, var, 2);
      return std::to_string(s);
    }
    case CLONGTYPE: case CINTTYPE: case CDATETYPE: {
      int32_t l;
      memcpy(&l, var, 4);
      return std::to_string(l);
    }
    case CFLOATTYPE: {
      float f;
      memcpy(&f, var, 4);
      snprintf(b, sizeof b, "%.9g", f);
      return b;
    }
    case CDOUBLETYPE: {
      double d;
      memcpy(&d, var, 8);
      snprintf(b, sizeof b, "%.17g", d);
      return b;
    }
    case CDECIMALTYPE: case CMONEYTYPE: {
      dec_rec d;
      memcpy(&d, var, sizeof d);
      return dectext(d);
    }
    case CDTIMETYPE: case CINVTYPE: {
      dtime_rec r;
      memcpy(&r, var, sizeof r);
      char t2[qvr::DT_TEXTMAX];
      int rc = t == CDTIMETYPE ? rdtimestr(&r.value, r.qual, t2) : rinvstr(&r.value, r.qual, t2);
      if (r.value.pos == -1) return "null";
      return rc == 0 ? std::string(t2) : "?";
    }
    default:
      return "";
  }
}

constexpr int kYearToDay = 0x0804, kYearToSecond = 0x0E0A, kYearToMonth = 0x0602;
constexpr int kDay3ToHour = 0x0546, kHour3ToMinute = 0x0568;

struct MatrixCase {
  const char* name;
  value_rec v;
  int ctype;
  int n;            // declared length, or the qualifier of 112 and 115
  int rc;
  const char* want; // the variable as text; null: not compared (left as it was)
  short ind;
};

TEST(HostConversion, MatrixOfSourceAndHostTypes) {
  const std::vector<MatrixCase> cases = {
      // SMALLINT 42
      {"smallint > short", num(SQLSMINT, 42), CSHORTTYPE, 2, 0, "42", 0},
      {"smallint > long", num(SQLSMINT, 42), CLONGTYPE, 4, 0, "42", 0},
      {"smallint > int", num(SQLSMINT, 42), CINTTYPE, 4, 0, "42", 0},
      {"smallint > float", num(SQLSMINT, 42), CFLOATTYPE, 4, 0, "42", 0},
      {"smallint > double", num(SQLSMINT, 42), CDOUBLETYPE, 8, 0, "42", 0},
      {"smallint > decimal", num(SQLSMINT, 42), CDECIMALTYPE, 0, 0, "42", 0},
      {"smallint > money", num(SQLSMINT, 42), CMONEYTYPE, 0, 0, "42", 0},
      {"smallint > date", num(SQLSMINT, 42), CDATETYPE, 4, 0, "42", 0},
      {"smallint > char", num(SQLSMINT, 42), CCHARTYPE, 8, 0, "42     ", 0},
      {"smallint > string", num(SQLSMINT, 42), CSTRINGTYPE, 8, 0, "42", 0},
      {"smallint > varchar", num(SQLSMINT, 42), CVCHARTYPE, 8, 0, "42     ", 0},
      {"smallint > fixchar", num(SQLSMINT, 42), CFIXCHARTYPE, 4, 0, "42  ", 0},
      {"smallint > datetime", num(SQLSMINT, 42), CDTIMETYPE, kYearToDay, -1260, nullptr, 1},
      {"smallint > interval", num(SQLSMINT, 42), CINVTYPE, kDay3ToHour, -1260, nullptr, 1},
      {"smallint > locator", num(SQLSMINT, 42), CLOCATORTYPE, 0, -1269, nullptr, 1},
      {"smallint > byte buffer", num(SQLSMINT, 42), CFILETYPE, 4, -1269, nullptr, 1},
      {"smallint > no type", num(SQLSMINT, 42), CNOTYPE, 0, 0, nullptr, 0},
      {"SQL code as target", num(SQLSMINT, 42), SQLINT, 4, 0, "42", 0},
      // INTEGER -70000: a 16-bit target keeps the low 16 bits, with -1214
      {"integer > short", num(SQLINT, -70000), CSHORTTYPE, 2, -1214, "-4464", 1},
      {"integer > long", num(SQLINT, -70000), CLONGTYPE, 4, 0, "-70000", 0},
      {"integer > decimal", num(SQLINT, -70000), CDECIMALTYPE, 0, 0, "-70000", 0},
      {"integer > char too narrow", num(SQLINT, -70000), CCHARTYPE, 4, -1207, "***", 1},
      {"integer > fixchar too narrow", num(SQLINT, -70000), CFIXCHARTYPE, 4, -1207, "****", 1},
      {"serial > long", num(SQLSERIAL, 9), CLONGTYPE, 4, 0, "9", 0},
      // FLOAT and SMALLFLOAT: integers truncate toward zero
      {"float > short", dbl(-2.75), CSHORTTYPE, 2, 0, "-2", 0},
      {"float > long", dbl(2.5), CLONGTYPE, 4, 0, "2", 0},
      {"float > decimal", dbl(2.5), CDECIMALTYPE, 0, 0, "2.5", 0},
      {"float > money", dbl(0.1), CMONEYTYPE, 0, 0, "0.1", 0},
      {"float > float", dbl(2.5), CFLOATTYPE, 4, 0, "2.5", 0},
      {"float > date", dbl(44999.9), CDATETYPE, 4, 0, "44999", 0},
      {"float 1e39 > float", dbl(1e39), CFLOATTYPE, 4, -1222, nullptr, 1},
      {"float 1e-46 > float", dbl(1e-46), CFLOATTYPE, 4, -1222, nullptr, 1},
      {"float 0 > float", dbl(0), CFLOATTYPE, 4, 0, "0", 0},
      {"float > long out of range", dbl(3e9), CLONGTYPE, 4, -1215, "-2147483648", 1},
      {"float > datetime", dbl(1), CDTIMETYPE, kYearToDay, -1260, nullptr, 1},
      {"smallfloat > double", flt(0.5f), CDOUBLETYPE, 8, 0, "0.5", 0},
      {"smallfloat > decimal", flt(0.1f), CDECIMALTYPE, 0, 0, "0.1", 0},
      // DECIMAL and MONEY
      {"decimal > short", dec("12.5"), CSHORTTYPE, 2, 0, "12", 0},
      {"decimal > long", dec("-12.5"), CLONGTYPE, 4, 0, "-12", 0},
      {"decimal > long too large", dec("2147483648"), CLONGTYPE, 4, -1200, "-2147483648", 1},
      {"decimal > short too large", dec("32768"), CSHORTTYPE, 2, -1214, "-32768", 1},
      {"decimal > double", dec("12.5"), CDOUBLETYPE, 8, 0, "12.5", 0},
      {"decimal > float", dec("12.5"), CFLOATTYPE, 4, 0, "12.5", 0},
      {"decimal > decimal", dec("-0.000123"), CDECIMALTYPE, 0, 0, "-0.000123", 0},
      {"decimal > money", dec("1234.5"), CMONEYTYPE, 0, 0, "1234.5", 0},
      {"decimal(3,1) > char", dec("12.5", SQLDECIMAL, 0x0301), CCHARTYPE, 8, 0, "12.5   ", 0},
      {"decimal(3,1) > string", dec("12.5", SQLDECIMAL, 0x0301), CSTRINGTYPE, 8, 0, "12.5", 0},
      {"decimal(8,2) > char", dec("12.5", SQLDECIMAL, 0x0802), CCHARTYPE, 8, 0, "12.50  ", 0},
      {"decimal > date", dec("36524"), CDATETYPE, 4, 0, "36524", 0},
      {"decimal > datetime", dec("1"), CDTIMETYPE, kYearToDay, -1260, nullptr, 1},
      {"money > decimal", dec("1234.5", SQLMONEY, 0x0602), CDECIMALTYPE, 0, 0, "1234.5", 0},
      {"money > long", dec("1234.5", SQLMONEY, 0x0602), CLONGTYPE, 4, 0, "1234", 0},
      // character values as numbers
      {"text > short", chr("  17 "), CSHORTTYPE, 2, 0, "17", 0},
      {"text 40000 > short", chr("40000"), CSHORTTYPE, 2, -1214, "-25536", 1},
      {"text > long", chr("3.9"), CLONGTYPE, 4, 0, "3", 0},
      {"text hex > long", chr("0x1F"), CLONGTYPE, 4, 0, "31", 0},
      {"text > double", chr("-.25e1"), CDOUBLETYPE, 8, 0, "-2.5", 0},
      {"text > decimal", chr("1,234.5"), CDECIMALTYPE, 0, 0, "1234.5", 0},
      {"text > money", chr("$1,234.50"), CMONEYTYPE, 0, 0, "1234.5", 0},
      {"varchar > decimal", chr("7", SQLVCHAR), CDECIMALTYPE, 0, 0, "7", 0},
      {"blank text > long", chr("   "), CLONGTYPE, 4, 0, "-2147483648", 0},  // a null number
      {"bad text > long", chr("abc"), CLONGTYPE, 4, -1213, "-2147483648", 1},
      {"bad text > short", chr("12a"), CSHORTTYPE, 2, -1213, "-32768", 1},
      {"bad text > float", chr("abc"), CFLOATTYPE, 4, -1213, nullptr, 1},
      {"bad text > decimal", chr("1.2.3"), CDECIMALTYPE, 0, -1213, "0", 1},  // out is zero
      {"text > datetime", chr("1999-12-31"), CDTIMETYPE, kYearToDay, 0, "1999-12-31", 0},
      {"text > datetime bad", chr("1999-12"), CDTIMETYPE, kYearToDay, -1262, nullptr, 1},
      {"text > interval", chr("-5 10"), CINVTYPE, kDay3ToHour, 0, "  -5 10", 0},
      {"text > interval too long", chr("1234 10"), CINVTYPE, kDay3ToHour, -1261, nullptr, 1},
      // DATE 36524 (1999-12-31)
      {"date > long", num(SQLDATE, 36524), CLONGTYPE, 4, 0, "36524", 0},
      {"date > date", num(SQLDATE, 36524), CDATETYPE, 4, 0, "36524", 0},
      {"date > decimal", num(SQLDATE, 36524), CDECIMALTYPE, 0, 0, "36524", 0},
      {"date > datetime", num(SQLDATE, 36524), CDTIMETYPE, kYearToSecond, 0, "1999-12-31 00:00:00", 0},
      {"date > interval", num(SQLDATE, 36524), CINVTYPE, kDay3ToHour, -1260, nullptr, 1},
      {"integer 3000000 > date", num(SQLINT, 3000000), CDATETYPE, 4, -1210, "-2147483648", 1},
      // DATETIME YEAR TO DAY 1999-12-31
      {"datetime > char", dtm(kYearToDay, "1999-12-31"), CCHARTYPE, 16, 0, "1999-12-31     ", 0},
      {"datetime > string", dtm(kYearToDay, "1999-12-31"), CSTRINGTYPE, 16, 0, "1999-12-31", 0},
      {"datetime > char too narrow", dtm(kYearToDay, "1999-12-31"), CCHARTYPE, 8, -1207, "*******", 1},
      {"datetime > date", dtm(kYearToDay, "1999-12-31"), CDATETYPE, 4, 0, "36524", 0},
      {"datetime > longer", dtm(kYearToDay, "1999-12-31"), CDTIMETYPE, kYearToSecond, 0, "1999-12-31 00:00:00", 0},
      {"datetime > shorter", dtm(kYearToDay, "1999-12-31"), CDTIMETYPE, kYearToMonth, 0, "1999-12", 0},
      {"datetime > own qualifier", dtm(kYearToDay, "1999-12-31"), CDTIMETYPE, 0, 0, "1999-12-31", 0},
      {"datetime > bad qualifier", dtm(kYearToDay, "1999-12-31"), CDTIMETYPE, 0x0440, -1268, nullptr, 1},
      {"datetime > long", dtm(kYearToDay, "1999-12-31"), CLONGTYPE, 4, -1260, "-2147483648", 1},
      {"datetime > short", dtm(kYearToDay, "1999-12-31"), CSHORTTYPE, 2, -1260, "-32768", 1},
      {"datetime > double", dtm(kYearToDay, "1999-12-31"), CDOUBLETYPE, 8, -1260, "0", 1},
      {"datetime > decimal", dtm(kYearToDay, "1999-12-31"), CDECIMALTYPE, 0, -1260, nullptr, 1},
      {"datetime > interval", dtm(kYearToDay, "1999-12-31"), CINVTYPE, kDay3ToHour, -1260, nullptr, 1},
      // INTERVAL DAY(3) TO HOUR 5 10
      {"interval > char", inv(kDay3ToHour, "5 10"), CCHARTYPE, 10, 0, "   5 10  ", 0},
      {"interval > other qualifier", inv(kDay3ToHour, "5 10"), CINVTYPE, kHour3ToMinute, 0, " 130:00", 0},
      {"interval > other class", inv(kDay3ToHour, "5 10"), CINVTYPE, kYearToMonth, -1266, "null", 1},
      {"interval > narrower lead", inv(kDay3ToHour, "5 10"), CINVTYPE, 0x0468, -1265, "null", 1},
      {"interval > long", inv(kDay3ToHour, "5 10"), CLONGTYPE, 4, -1260, "-2147483648", 1},
      {"interval > datetime", inv(kDay3ToHour, "5 10"), CDTIMETYPE, kYearToDay, -1260, nullptr, 1},
      // nulls: the null form of the target and indicator -1
      {"null > short", null(SQLINT), CSHORTTYPE, 2, 0, "-32768", -1},
      {"null > long", null(SQLINT), CLONGTYPE, 4, 0, "-2147483648", -1},
      {"null > decimal", null(SQLINT), CDECIMALTYPE, 0, 0, "null", -1},
      {"null > datetime", null(SQLDTIME), CDTIMETYPE, kYearToDay, 0, "null", -1},
      {"null > char", null(SQLCHAR), CCHARTYPE, 8, 0, "", -1},
      // BYTE and TEXT where another type is needed
      {"text blob > long", blob(SQLTEXT), CLONGTYPE, 4, -608, "-2147483648", 1},
      {"text blob > short", blob(SQLTEXT), CSHORTTYPE, 2, -608, "-32768", 1},
      {"byte blob > decimal", blob(SQLBYTES), CDECIMALTYPE, 0, -608, "null", 1},
      {"byte blob > double", blob(SQLBYTES), CDOUBLETYPE, 8, -608, "0", 1},
      {"byte blob > datetime", blob(SQLBYTES), CDTIMETYPE, kYearToDay, -608, "null", 1},
      {"byte blob not from a locator", blob(SQLBYTES), CLOCATORTYPE, 0, -1269, nullptr, 1},
      {"byte blob > char", blob(SQLBYTES), CCHARTYPE, 4, 0, "   ", 0},  // an empty text
  };
  for (const MatrixCase& c : cases) {
    unsigned char var[200];
    memset(var, 0x5A, sizeof var);
    short ind = 99;
    int rc = rvalcvar(&c.v, var, c.ctype, c.n, &ind);
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(gettoerrno(), c.rc) << c.name;
    EXPECT_EQ(ind, c.ind) << c.name;
    if (c.want != nullptr) {
      int base = c.ctype == SQLINT ? CLONGTYPE : c.ctype;
      EXPECT_EQ(render(base, var, c.n), c.want) << c.name;
    } else if (c.ctype != CNOTYPE && c.ctype != CDTIMETYPE && c.ctype != CINVTYPE) {
      EXPECT_EQ(var[0], 0x5A) << c.name << ": the variable stays as it was";
    }
    // Nothing is written past the variable's room.
    int room = c.ctype == CCHARTYPE || c.ctype == CSTRINGTYPE || c.ctype == CVCHARTYPE || c.ctype == CFIXCHARTYPE
                   ? c.n
                   : rtypmsize(c.ctype, c.n);
    if (c.ctype == CLOCATORTYPE) room = static_cast<int>(sizeof(loc_rec));
    if (room > 0 && room < static_cast<int>(sizeof var)) {
      EXPECT_EQ(var[room], 0x5A) << c.name << ": past the variable";
    }
  }
}

// The text destinations: room for the NUL, cut texts and their indicator,
// blank padding and trimming, the '*' field of a value that does not fit.
TEST(HostConversion, TextDestinations) {
  struct Case {
    const char* name;
    value_rec v;
    int ctype;
    int n;
    int rc;
    std::string want;  // the bytes of the variable up to n (or its NUL)
    short ind;
  };
  const Case cases[] = {
      {"cut into char[4]", chr("hello"), CCHARTYPE, 4, 0, std::string("hel\0", 4), 5},
      {"char padded", chr("ab"), CCHARTYPE, 6, 0, std::string("ab   \0", 6), 0},
      {"string trimmed", chr("ab"), CSTRINGTYPE, 6, 0, std::string("ab\0", 3), 0},
      {"varchar not padded", chr("ab"), CVCHARTYPE, 6, 0, std::string("ab\0", 3), 0},
      {"fixchar exactly n", chr("ab"), CFIXCHARTYPE, 6, 0, "ab    ", 0},
      {"fixchar cut", chr("abcdefgh"), CFIXCHARTYPE, 3, 0, "abc", 8},
      {"string of blanks is empty", chr("    "), CSTRINGTYPE, 6, 0, std::string("\0", 1), 0},
      {"string keeps inner blanks", chr(" a b  "), CSTRINGTYPE, 10, 0, std::string(" a b\0", 5), 0},
      {"string cut", chr("abcdef"), CSTRINGTYPE, 4, 0, std::string("abc\0", 4), 6},
      {"varchar cut", chr("abcdef"), CVCHARTYPE, 4, 0, std::string("abc\0", 4), 6},
      {"integer too wide", num(SQLINT, 12345), CCHARTYPE, 5, -1207, std::string("****\0", 5), 1},
      {"integer just fits", num(SQLINT, 1234), CCHARTYPE, 5, 0, std::string("1234\0", 5), 0},
      {"char[1] holds nothing", chr("x"), CCHARTYPE, 1, -1235, std::string("\0", 1), 1},
      {"string[1] holds nothing", num(SQLINT, 1), CSTRINGTYPE, 1, -1235, std::string("\0", 1), 1},
      {"varchar n 0 takes all", chr("abc"), CVCHARTYPE, 0, 0, std::string("abc\0", 4), 0},
      {"string n 0 takes all", chr("abc  "), CSTRINGTYPE, 0, 0, std::string("abc\0", 4), 0},
      {"char n 0 takes all", num(SQLINT, -5), CCHARTYPE, 0, 0, std::string("-5\0", 3), 0},
      {"null string", null(SQLCHAR), CSTRINGTYPE, 6, 0, std::string("\0", 1), -1},
      {"null fixchar", null(SQLCHAR), CFIXCHARTYPE, 3, 0, std::string("\0ZZ", 3), -1},
      {"byte buffer padded", chr("ab"), CFILETYPE, 5, 0, "ab   ", 0},
      {"byte buffer too small", chr("abcdef"), CFILETYPE, 5, -1235, "ZZZZZ", 1},
      {"varchar into byte buffer", chr("ab", SQLVCHAR), CFILETYPE, 5, -1269, "ZZZZZ", 1},
  };
  for (const Case& c : cases) {
    char var[32];
    memset(var, 'Z', sizeof var);
    short ind = 99;
    EXPECT_EQ(rvalcvar(&c.v, var, c.ctype, c.n, &ind), c.rc) << c.name;
    EXPECT_EQ(std::string(var, c.want.size()), c.want) << c.name;
    EXPECT_EQ(ind, c.ind) << c.name;
    if (c.n > 0) {
      EXPECT_EQ(var[c.n], 'Z') << c.name << ": past the variable";
    }
  }
  // Without an indicator the cut is still made and the result is 0.
  char var[4];
  value_rec v = chr("hello");
  EXPECT_EQ(rvalcvar(&v, var, CCHARTYPE, 4, nullptr), 0);
  EXPECT_STREQ(var, "hel");
}

// A character value of any length into a text variable of every room: the
// variable's bytes beyond its room are never written, and the indicator
// carries the full length exactly when the text was cut.
TEST(HostConversion, TextOfAnyLengthIntoAnyRoom) {
  std::string src(300, 'q');
  for (int len = 0; len <= 300; len += 13) {
    value_rec v{};
    v.type = SQLCHAR;
    v.v.s.text = src.data();
    v.v.s.textlen = static_cast<int16_t>(len);
    for (int ctype : {CCHARTYPE, CSTRINGTYPE, CVCHARTYPE, CFIXCHARTYPE}) {
      for (int n = 1; n <= 64; n += 7) {
        std::vector<char> var(static_cast<size_t>(n) + 8, 'Z');
        short ind = 99;
        int rc = rvalcvar(&v, var.data(), ctype, n, &ind);
        int room = ctype == CFIXCHARTYPE ? n : n - 1;
        for (size_t i = static_cast<size_t>(n); i < var.size(); ++i) ASSERT_EQ(var[i], 'Z') << ctype << " " << n << " " << len;
        if (room < 1) {
          EXPECT_EQ(rc, -1235);
          continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ind, len > room ? len : 0) << ctype << " " << n << " " << len;
      }
    }
  }
}

TEST(HostConversion, VariablesIntoValues) {
  value_rec v;
  char empty[4] = "";
  EXPECT_EQ(rcvarval(empty, CCHARTYPE, &v, 4, nullptr), 0);
  EXPECT_EQ(v.ind, -1) << "the first byte 0 is the null form of character variables";
  int16_t minshort = -32768;
  EXPECT_EQ(rcvarval(&minshort, CSHORTTYPE, &v, 2, nullptr), 0);
  EXPECT_EQ(v.type, SQLSMINT);
  EXPECT_EQ(v.ind, -1);
  dec_rec d{};
  d.pos = 1;
  d.exp = 1;
  d.ndgts = 17;
  EXPECT_EQ(rcvarval(&d, CDECIMALTYPE, &v, 0x1002, nullptr), -1);
  d.ndgts = -1;
  EXPECT_EQ(rcvarval(&d, CMONEYTYPE, &v, 0x1002, nullptr), -1);
  char eight[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  EXPECT_EQ(rcvarval(eight, CCHARTYPE, &v, 5, nullptr), 0);
  EXPECT_EQ(v.v.s.textlen, 5);
  EXPECT_EQ(v.type, SQLCHAR);
  EXPECT_EQ(rcvarval(eight, CFIXCHARTYPE, &v, 8, nullptr), 0);
  EXPECT_EQ(v.v.s.textlen, 8);
  // A string variable without a NUL in its declared length is read no
  // further than that length.
  EXPECT_EQ(rcvarval(eight, CSTRINGTYPE, &v, 6, nullptr), 0);
  EXPECT_EQ(v.v.s.textlen, 6);
  char vc[] = "xy";
  EXPECT_EQ(rcvarval(vc, CVCHARTYPE, &v, 10, nullptr), 0);
  EXPECT_EQ(v.type, SQLVCHAR);
  EXPECT_EQ(v.v.s.textlen, 2);
  int32_t l = 7;
  EXPECT_EQ(rcvarval(&l, CINTTYPE, &v, 4, nullptr), 0);
  EXPECT_EQ(v.type, SQLINT);
  EXPECT_EQ(v.prec, 0xA00);
  EXPECT_EQ(v.v.ival, 7);
  short minus = -1;
  EXPECT_EQ(rcvarval(&l, CLONGTYPE, &v, 4, &minus), 0);
  EXPECT_EQ(v.ind, -1);
  EXPECT_EQ(rcvarval(&l, 99, &v, 4, nullptr), -1);
  EXPECT_EQ(rcvarval(nullptr, CLONGTYPE, &v, 4, nullptr), -1);
  EXPECT_EQ(rcvarval(nullptr, CLONGTYPE, &v, 4, &minus), 0) << "a null by its indicator needs no variable";
  // DECIMAL keeps the precision word the caller gives; DATETIME its qualifier.
  dec_rec twelve;
  deccvasc("12.5", 4, &twelve);
  EXPECT_EQ(rcvarval(&twelve, CMONEYTYPE, &v, 0x0602, nullptr), 0);
  EXPECT_EQ(v.type, SQLMONEY);
  EXPECT_EQ(v.prec, 0x0602);
  EXPECT_EQ(deccmp(&v.v.dec, &twelve), 0);
  dtime_rec dt;
  dt.qual = 0x0804;
  ASSERT_EQ(rstrdtime("1999-12-31", &dt.value, dt.qual), 0);
  EXPECT_EQ(rcvarval(&dt, CDTIMETYPE, &v, 0, nullptr), 0);
  EXPECT_EQ(v.type, SQLDTIME);
  EXPECT_EQ(v.prec, 0x0804);
  dt.value.pos = -1;
  EXPECT_EQ(rcvarval(&dt, CDTIMETYPE, &v, 0, nullptr), 0);
  EXPECT_EQ(v.ind, -1);
  // A locator travels by address and comes back whole.
  loc_rec loc{};
  loc.kind = 1;
  loc.sqltype = SQLTEXT;
  loc.size = 77;
  EXPECT_EQ(rcvarval(&loc, CLOCATORTYPE, &v, 0, nullptr), 0);
  EXPECT_EQ(v.type, SQLBYTES);
  EXPECT_EQ(v.v.loc, &loc);
  loc_rec back{};
  EXPECT_EQ(rvalcvar(&v, &back, CLOCATORTYPE, 0, nullptr), 0);
  EXPECT_EQ(back.size, 77);
  EXPECT_EQ(back.kind, 1);
  // A byte buffer keeps its own type code.
  char fb[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(rcvarval(fb, CFILETYPE, &v, 4, nullptr), 0);
  EXPECT_EQ(v.type, CFILETYPE);
  EXPECT_EQ(v.v.s.textlen, 4);
}

// Every C type survives a trip into a value and back into a variable of the
// same type.
TEST(HostConversion, RoundTripThroughValues) {
  int16_t s = -1234;
  int32_t l = 2147483647, day = 36524;
  float f = 0.25f;
  double d = -1e300;
  dec_rec dv;
  deccvasc("-123456789012345678901234567890.12", 34, &dv);
  dtime_rec dt;
  dt.qual = 0x110D;
  ASSERT_EQ(rstrdtime("1999-12-31 10:11:12.123", &dt.value, dt.qual), 0);
  intv_rec iv;
  iv.qual = 0x0546;
  ASSERT_EQ(rstrinv("-5 10", &iv.value, iv.qual), 0);
  struct Case {
    int ctype;
    void* var;
    int n;
    size_t size;
  } cases[] = {
      {CSHORTTYPE, &s, 2, 2},  {CLONGTYPE, &l, 4, 4},        {CDATETYPE, &day, 4, 4},
      {CFLOATTYPE, &f, 4, 4},  {CDOUBLETYPE, &d, 8, 8},      {CDECIMALTYPE, &dv, 0x20FF, 6 + 16},
      {CMONEYTYPE, &dv, 0x20FF, 6 + 16}, {CDTIMETYPE, &dt, 0, sizeof dt}, {CINVTYPE, &iv, 0, sizeof iv},
  };
  for (const Case& c : cases) {
    value_rec v;
    ASSERT_EQ(rcvarval(c.var, c.ctype, &v, c.n, nullptr), 0) << c.ctype;
    unsigned char out[64];
    memset(out, 0, sizeof out);
    EXPECT_EQ(rvalcvar(&v, out, c.ctype, c.ctype == CDTIMETYPE || c.ctype == CINVTYPE ? 0 : c.n, nullptr), 0) << c.ctype;
    if (c.ctype == CDECIMALTYPE || c.ctype == CMONEYTYPE) {
      EXPECT_EQ(deccmp(reinterpret_cast<dec_rec*>(out), &dv), 0) << c.ctype;
    } else if (c.ctype == CDTIMETYPE || c.ctype == CINVTYPE) {
      dtime_rec got, want;
      memcpy(&got, out, sizeof got);
      memcpy(&want, c.var, sizeof want);
      EXPECT_EQ(got.qual, want.qual) << c.ctype;
      EXPECT_EQ(deccmp(&got.value, &want.value), 0) << c.ctype;
    } else {
      EXPECT_EQ(memcmp(out, c.var, c.size), 0) << c.ctype;
    }
  }
}

TEST(HostConversion, SingleTargets) {
  value_rec t = chr("40000");
  EXPECT_EQ(toint(&t), 40000);
  EXPECT_EQ(gettoerrno(), -1214);
  value_rec n3 = chr("3.9");
  EXPECT_EQ(tolong(&n3), 3);
  EXPECT_EQ(gettoerrno(), 0);
  value_rec dnull = num(SQLDATE, INT32_MIN);
  EXPECT_EQ(tolong(&dnull), INT32_MIN);
  EXPECT_EQ(gettoerrno(), -1215) << "the null integer held as a value";
  value_rec smin = num(SQLSMINT, -32768);
  EXPECT_EQ(toint(&smin), -32768);
  EXPECT_EQ(gettoerrno(), -1214);
  value_rec today = chr("today");
  int32_t want;
  rtoday(&want);
  EXPECT_EQ(todate(&today), want);
  value_rec big = num(SQLINT, 3000000);
  EXPECT_EQ(todate(&big), INT32_MIN);
  EXPECT_EQ(gettoerrno(), -1210);
  value_rec lowest = num(SQLINT, -693594), highest = num(SQLINT, 2958464);
  EXPECT_EQ(todate(&lowest), -693594);
  EXPECT_EQ(todate(&highest), 2958464);
  EXPECT_EQ(gettoerrno(), 0);
  short isnull = 0;
  value_rec blanks = chr("   ");
  EXPECT_EQ(todblnull(&blanks, &isnull), 0.0);
  EXPECT_EQ(isnull, 1);
  value_rec half = chr("1.50");
  EXPECT_EQ(todblnull(&half, &isnull), 1.5);
  EXPECT_EQ(isnull, 0);
  value_rec nv = null(SQLFLOAT);
  todblnull(&nv, &isnull);
  EXPECT_EQ(isnull, 1);
  dec_rec out;
  value_rec dt = dtm(0x0804, "1999-12-31");
  EXPECT_EQ(todecimal(&dt, &out), -1260);
  value_rec money = chr("$1,234.50");
  EXPECT_EQ(tomoney(&money, &out), 0);
  EXPECT_EQ(dectext(out), "1234.5");
  // A character value without text is null, not whatever out held.
  value_rec notext{};
  notext.type = SQLCHAR;
  notext.v.s.textlen = 3;
  deccvint(5, &out);
  EXPECT_EQ(todecimal(&notext, &out), 0);
  EXPECT_EQ(out.pos, -1);
  // A DECIMAL's digits become an INTERVAL's digits as they are.
  value_rec twelve = dec("12.5");
  intv_rec iv;
  EXPECT_EQ(tointerval(&twelve, &iv, 0x084A), 0x084A);
  EXPECT_EQ(iv.qual, 0x084A);
  EXPECT_EQ(deccmp(&iv.value, &twelve.v.dec), 0);
  // The qualifier used is returned and stored; 0 takes the value's own.
  value_rec d2 = dtm(0x0804, "1999-12-31");
  dtime_rec r;
  EXPECT_EQ(todatetime(&d2, &r, 0), 0x0804);
  EXPECT_EQ(r.qual, 0x0804);
  value_rec tx = chr("1999-12-31");
  EXPECT_EQ(todatetime(&tx, &r, 0x0804), 0x0804);
  EXPECT_EQ(gettoerrno(), 0);
  // A DATETIME whose fields are out of range is refused, not extended.
  value_rec badday = dtm(0x0804, "1999-12-31");
  badday.v.dec.dgts[3] = 32;
  EXPECT_EQ(todatetime(&badday, &r, 0x0E0A), 0x0E0A);
  EXPECT_EQ(gettoerrno(), -1263);
  value_rec textblob = blob(SQLTEXT);
  EXPECT_EQ(todatetime(&textblob, &r, 0x0804), 0x0804);
  EXPECT_EQ(gettoerrno(), -608);
  EXPECT_EQ(r.value.pos, -1);
  // todblchar: text through DECIMAL into a double.
  value_rec q = chr("0.125");
  EXPECT_EQ(todblchar(&q), 0.125);
  value_rec qb = chr("x");
  EXPECT_EQ(todblchar(&qb), 0.0);
  EXPECT_EQ(gettoerrno(), -1213);
}

// Texts of every length into the number targets: a long one is copied off
// the stack and read whole; invalid digits give -1213.
TEST(HostConversion, NumericTextsOfAnyLength) {
  for (int pad : {0, 1, 30, 38, 39, 40, 41, 200, 5000}) {
    std::string s = std::string(static_cast<size_t>(pad), ' ') + "123" + std::string(static_cast<size_t>(pad), ' ');
    value_rec v{};
    v.type = SQLCHAR;
    v.v.s.text = s.data();
    v.v.s.textlen = static_cast<int16_t>(s.size());
    EXPECT_EQ(tolong(&v), 123) << pad;
    EXPECT_EQ(todbl(&v), 123.0) << pad;
    dec_rec d;
    EXPECT_EQ(todecimal(&v, &d), 0) << pad;
    EXPECT_EQ(dectext(d), "123");
    s[s.size() - 1] = 'x';
    EXPECT_EQ(tolong(&v), INT32_MIN) << pad;
    EXPECT_EQ(gettoerrno(), -1213) << pad;
    // The float reader ignores what follows a blank after the number.
    // (with one blank of padding the 'x' follows the digits directly).
    EXPECT_EQ(todbl(&v), pad <= 1 ? 0.0 : 123.0) << pad;
    EXPECT_EQ(gettoerrno(), pad <= 1 ? -1213 : 0) << pad;
  }
  // A money text of more than 80 bytes (trailing blanks aside) is refused
  // rather than cut inside its digits.
  std::string m = "$" + std::string(90, '1');
  value_rec v = chr(m.c_str());
  dec_rec d;
  EXPECT_EQ(tomoney(&v, &d), -1213);
  std::string padded = "$12.50" + std::string(120, ' ');
  value_rec p = chr(padded.c_str());
  EXPECT_EQ(tomoney(&p, &d), 0);
  EXPECT_EQ(dectext(d), "12.5");
}

}  // namespace

namespace {

// The common path allocates nothing: conversions of numbers, records and
// texts shorter than 40 bytes, in both directions, once the thread, its
// digit buffer and the conventions are set up. A longer text is copied into one allocation, and
// when that fails the conversion reports -406 and leaves nothing behind.
TEST(HostConversion, CommonPathAllocatesNothing) {
  value_rec warm = chr("1.5");
  double d0;
  ASSERT_EQ(rvalcvar(&warm, &d0, CDOUBLETYPE, 8, nullptr), 0);  // sets the thread and conventions up
  char out[40];
  ASSERT_EQ(rvalcvar(&warm, out, CCHARTYPE, sizeof out, nullptr), 0);
  dec_rec dv;
  ASSERT_EQ(deccvasc("-98.25", 6, &dv), 0);
  value_rec decv{};
  decv.type = SQLDECIMAL;
  decv.prec = 0x0502;
  decv.v.dec = dv;
  value_rec dtval{};
  dtval.type = SQLDTIME;
  dtval.prec = 0x0804;
  ASSERT_EQ(rstrdtime("1999-12-31", &dtval.v.dec, 0x0804), 0);
  // The thread's digit buffer is made by the first DECIMAL text.
  ASSERT_EQ(rvalcvar(&decv, out, CCHARTYPE, sizeof out, nullptr), 0);
  auto guard = qvr::test::AllocFail::runtime(0);
  int32_t l;
  double d;
  dec_rec r;
  dtime_rec dt;
  for (const value_rec& v : {chr("  12.5 "), chr("1999-12-31"), num(SQLINT, 7), dbl(2.5), decv, dtval}) {
    rvalcvar(&v, &l, CLONGTYPE, 4, nullptr);
    rvalcvar(&v, &d, CDOUBLETYPE, 8, nullptr);
    rvalcvar(&v, &r, CDECIMALTYPE, 0, nullptr);
    rvalcvar(&v, out, CCHARTYPE, sizeof out, nullptr);
    rvalcvar(&v, &dt, CDTIMETYPE, 0x0804, nullptr);
  }
  EXPECT_EQ(guard.calls(), 0);
}

TEST(HostConversion, LongTextCopyFailsCleanly) {
  std::string s = std::string(100, ' ') + "42";
  value_rec v{};
  v.type = SQLCHAR;
  v.v.s.text = s.data();
  v.v.s.textlen = static_cast<int16_t>(s.size());
  {
    auto guard = qvr::test::AllocFail::runtime(1);
    EXPECT_EQ(todbl(&v), 0.0);
    EXPECT_EQ(gettoerrno(), -406);
    EXPECT_TRUE(guard.failed());
  }
  auto guard = qvr::test::AllocFail::runtime(0);
  EXPECT_EQ(todbl(&v), 42.0);
  EXPECT_EQ(guard.calls(), 1);
}

}  // namespace
