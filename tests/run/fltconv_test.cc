// Floating-point conversions of DECIMAL values and the numeric text parsers,
// checked against hand-worked cases, against the C library (snprintf's
// correctly rounded digits, strtod, strtol) and against Python's float repr.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qvrrun/values.h"
#include "tests/run/dectext_fixture.h"

namespace {

using dectest::canon;
using dectest::D;

bool allbytes(const void* p, size_t n, unsigned char b) {
  const unsigned char* c = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; i++) {
    if (c[i] != b) return false;
  }
  return true;
}

// The text-to-double reader scales by repeated squaring of 10 in double
// precision, which is not correctly rounded: 10^32 and above are inexact
// and the errors add up with the exponent. Its results stay within this
// many units of the last place of the correctly rounded value.
constexpr int64_t kScaleUlps = 8;

double nulldouble() {
  double d;
  memset(&d, 0xFF, sizeof d);
  return d;
}

// The distance in units of the last place between two finite doubles.
int64_t ulps(double a, double b) {
  if (a == b) return 0;
  int64_t ia, ib;
  memcpy(&ia, &a, 8);
  memcpy(&ib, &b, 8);
  if (ia < 0) ia = std::numeric_limits<int64_t>::min() - ia;
  if (ib < 0) ib = std::numeric_limits<int64_t>::min() - ib;
  return ia > ib ? ia - ib : ib - ia;
}

// The canonical text of the DECIMAL the C library's correctly rounded
// digits of x give at the precision: "%.{digits-1}e".
std::string libcdigits(double x, int digits) {
  char b[64];
  snprintf(b, sizeof b, "%.*e", digits - 1, x);
  std::string s(b);
  bool neg = s[0] == '-';
  if (neg) s.erase(0, 1);
  size_t e = s.find('e');
  int exp = atoi(s.c_str() + e + 1) + 1;
  std::string dg;
  for (size_t i = 0; i < e; i++) {
    if (s[i] >= '0' && s[i] <= '9') dg += s[i];
  }
  while (!dg.empty() && dg.back() == '0') dg.pop_back();
  size_t lead = dg.find_first_not_of('0');
  if (lead == std::string::npos) return "0";
  return std::string(neg ? "-" : "") + "0." + dg + "e" + std::to_string(exp);
}

TEST(FloatConv, DoubleToDecimalCases) {
  struct Case {
    double x;
    std::string want;
    int rc;
  };
  const std::vector<Case> cases = {
      {0.1, "0.1e0", 0},
      {12.5, "0.125e2", 0},
      {-0.0, "0", 0},
      {0.0, "0", 0},
      {1e23, "0.9999999999999999e23", 0},  // 99999999999999991611392 exactly
      {1e22, "0.1e23", 0},
      {-123456.789, "-0.123456789e6", 0},
      {1.0 / 3, "0.3333333333333333e0", 0},
      {2.0 / 3, "0.6666666666666666e0", 0},
      {0.7, "0.7e0", 0},
      {1e125, "0.9999999999999999e125", 0},
      {1e300, "0.1e125", -1200},  // the exponent clamped at 63
      {std::numeric_limits<double>::infinity(), "0", -1200},
      {-std::numeric_limits<double>::infinity(), "0", -1200},
      {std::numeric_limits<double>::quiet_NaN(), "0", -1200},
  };
  for (const Case& c : cases) {
    dec_rec d;
    int rc = deccvdbl(c.x, &d);
    EXPECT_EQ(rc, c.rc) << c.x;
    EXPECT_EQ(canon(d), c.want) << c.x;
  }
  dec_rec d;
  EXPECT_EQ(deccvdbl(nulldouble(), &d), 0);
  EXPECT_EQ(canon(d), "null");
  EXPECT_EQ(deccvflt(static_cast<double>(0.1f), &d), 0);
  EXPECT_EQ(canon(d), "0.1e0");
  EXPECT_EQ(deccvflt(static_cast<double>(1.0f / 3), &d), 0);
  EXPECT_EQ(canon(d), "0.33333334e0");
  // Beyond the DECIMAL range: the clamped exponent and the range codes.
  EXPECT_EQ(deccvdbl(1.7976931348623157e308, &d), -1200);
  EXPECT_EQ(d.exp, 63);
  EXPECT_EQ(deccvdbl(4.9e-324, &d), -1201);
  EXPECT_EQ(d.exp, -64);
}

TEST(FloatConv, DecimalToDoubleCases) {
  struct Case {
    const char* text;
    double want;
  };
  const std::vector<Case> cases = {
      {"12.5", 12.5}, {"1e10", 1e10}, {"0.0005", 0.0005}, {"-7", -7.0},
      {"0", 0.0},     {"1e125", 1e125}, {"1e-129", 1e-129}, {"0.1", 0.1},
  };
  for (const Case& c : cases) {
    dec_rec v = D(c.text);
    double x = -1;
    EXPECT_EQ(dectodbl(&v, &x), 0) << c.text;
    EXPECT_LE(ulps(x, c.want), 2) << c.text << " gave " << x;
    float f = -1;
    EXPECT_EQ(dectoflt(&v, &f), 0);
    EXPECT_EQ(f, static_cast<float>(c.want)) << c.text;
  }
  dec_rec n;
  n.pos = -1;
  n.exp = 0;
  n.ndgts = 0;
  double x = 0;
  float f = 0;
  EXPECT_EQ(dectodbl(&n, &x), 0);
  EXPECT_TRUE(allbytes(&x, sizeof x, 0xFF));
  EXPECT_EQ(dectoflt(&n, &f), 0);
  EXPECT_TRUE(allbytes(&f, sizeof f, 0xFF));
  // A DECIMAL beyond the float range narrows to an infinity.
  dec_rec big = D("1e100");
  EXPECT_EQ(dectoflt(&big, &f), 0);
  EXPECT_TRUE(std::isinf(f));
}

// Random doubles over the whole range the DECIMAL holds: the 16 (and 8)
// digits kept are the C library's correctly rounded ones, and the way back
// lands within a few units of the last place of what strtod reads from the
// same digits.
TEST(FloatConv, RandomDoublesAgainstTheCLibrary) {
  std::mt19937_64 rng(20261227);
  std::uniform_real_distribution<double> mant(1.0, 10.0);
  std::uniform_int_distribution<int> ex(-120, 120);
  int64_t worst = 0;
  for (int i = 0; i < 20000; i++) {
    double x = mant(rng) * pow(10.0, ex(rng));
    if (i & 1) x = -x;
    dec_rec d;
    ASSERT_EQ(deccvdbl(x, &d), 0) << x;
    ASSERT_EQ(canon(d), libcdigits(x, 16)) << x;
    dec_rec f;
    const double xf = static_cast<double>(static_cast<float>(x));
    if (fabs(xf) > 1e-37 && fabs(xf) < 1e38) {
      ASSERT_EQ(deccvflt(xf, &f), 0);
      ASSERT_EQ(canon(f), libcdigits(xf, 8)) << xf;
    }
    char text[64];
    snprintf(text, sizeof text, "%.15e", x);
    double back = 0;
    ASSERT_EQ(dectodbl(&d, &back), 0) << x;
    int64_t u = ulps(back, strtod(text, nullptr));
    if (u > worst) worst = u;
    ASSERT_LE(u, kScaleUlps) << text;
  }
  RecordProperty("worst_ulps", static_cast<int>(worst));
}

// Python's repr of random doubles (the shortest text that reads back):
// rstod reads each within a few units of the last place.
TEST(FloatConv, PythonReprReadsBack) {
  std::string cmd =
      "python3 -c \"import random,struct\nrandom.seed(7)\nfor i in range(5000):\n"
      " b=random.getrandbits(64)\n x=struct.unpack('<d',struct.pack('<Q',b))[0]\n"
      " if x!=x or abs(x)==float('inf') or (x!=0 and (abs(x)<1e-300 or abs(x)>1e300)): continue\n"
      " print(repr(x), b)\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256];
  int n = 0;
  while (fgets(line, sizeof line, p) != nullptr) {
    char r[128];
    unsigned long long bits = 0;
    ASSERT_EQ(sscanf(line, "%127s %llu", r, &bits), 2);
    double want;
    memcpy(&want, &bits, 8);
    double got = 0;
    ASSERT_EQ(rstod(r, &got), 0) << r;
    ASSERT_LE(ulps(got, want), kScaleUlps) << r;
    n++;
  }
  pclose(p);
  EXPECT_GT(n, 1000);
}

TEST(NumParse, DoubleTextTable) {
  struct Case {
    const char* text;
    int rc;
    double want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"1.50", 0, 1.5},
      {"-.25e1", 0, -2.5},
      {"0x10", 0, 16},
      {"-0x10", 0, -16},
      {"1.5 abc", 0, 1.5},
      {"1.5\n", 0, 1.5},
      {"+5", 0, 5},
      {"007.250", 0, 7.25},
      {"1.5abc", -1213, 0},
      {"abc", -1213, 0},
      {"-", -1213, 0},
      {"--1", -1213, 0},
      {"1e", -1223, 0},
      {"1e99999", -1216, 0},
      {"1e5x", -1216, 0},
      {"1e309", -1223, 0},
      {"1e-309", -1223, 0},
      {"1e308", 0, 1e308},
      {"9e308", 0, inf},
      {"1e-308", 0, 1e-308},
      {"1e5 junk", 0, 1e5},
      {"0x1G", -1213, 0},
  };
  for (const Case& c : cases) {
    double x = 42;
    int rc = rstod(c.text, &x);
    EXPECT_EQ(rc, c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_LE(ulps(x, c.want), kScaleUlps) << c.text << " gave " << x;
    } else {
      EXPECT_EQ(x, 42) << c.text;
    }
  }
  double x = 0;
  EXPECT_EQ(rstod("   ", &x), 0);
  EXPECT_TRUE(allbytes(&x, sizeof x, 0xFF));
  EXPECT_EQ(rstod("", &x), 0);
  EXPECT_TRUE(allbytes(&x, sizeof x, 0xFF));
  EXPECT_EQ(rstod(nullptr, &x), -1213);
  // Long runs of zeros and digits take no time and keep their value.
  std::string t = "0." + std::string(100000, '0') + "5e100000";
  EXPECT_EQ(rstod(t.c_str(), &x), -1216);  // the exponent is read as a 16-bit integer
  t = "0." + std::string(100000, '0') + "5";
  EXPECT_EQ(rstod(t.c_str(), &x), 0);  // the scaling underflows to 0 unreported
  EXPECT_EQ(x, 0.0);
  t = "0." + std::string(300, '0') + "5e300";
  EXPECT_EQ(rstod(t.c_str(), &x), 0);
  EXPECT_LE(ulps(x, 5e-1), kScaleUlps);
  t = std::string(100000, '9');
  EXPECT_EQ(rstod(t.c_str(), &x), -1223);
}

TEST(NumParse, IntegerTextTable) {
  struct Case {
    const char* text;
    int rc16;
    int want16;
    int rc32;
    int32_t want32;
  };
  const std::vector<Case> cases = {
      {"32767", 0, 32767, 0, 32767},
      {"-32767", 0, -32767, 0, -32767},
      {"32768", -1214, 0, 0, 32768},
      {"-32768", -1214, 0, 0, -32768},
      {"0000032767", 0, 32767, 0, 32767},
      {"12x", -1213, 0, -1213, 0},
      {" 12 ", 0, 12, 0, 12},
      {"12 x", 0, 12, 0, 12},
      {"12\n", 0, 12, 0, 12},
      {"+7", 0, 7, 0, 7},
      {"-", -1213, 0, -1213, 0},
      {"1.5", -1213, 0, -1213, 0},
      {"2147483647", -1214, 0, 0, 2147483647},
      {"0002147483647", -1214, 0, 0, 2147483647},
      {"-2147483647", -1214, 0, 0, -2147483647},
      {"2147483648", -1214, 0, -1215, 0},
      {"-2147483648", -1214, 0, -1215, 0},
      {"21474836470", -1214, 0, -1215, 0},
      {"99999999999999999999", -1214, 0, -1215, 0},
  };
  for (const Case& c : cases) {
    int v16 = 4242;
    EXPECT_EQ(rstoi(c.text, &v16), c.rc16) << c.text;
    EXPECT_EQ(v16, c.rc16 == 0 ? c.want16 : 4242) << c.text;
    int32_t v32 = 4242;
    EXPECT_EQ(rstol(c.text, &v32), c.rc32) << c.text;
    EXPECT_EQ(v32, c.rc32 == 0 ? c.want32 : 4242) << c.text;
  }
  int v16 = 0;
  int32_t v32 = 0;
  EXPECT_EQ(rstoi("", &v16), 0);
  EXPECT_EQ(v16, -32768);
  EXPECT_EQ(rstol("  ", &v32), 0);
  EXPECT_EQ(v32, INT32_MIN);
}

// Random integer texts: rstol agrees with strtol and its 32-bit range.
TEST(NumParse, RandomIntegersAgainstStrtol) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; i++) {
    int64_t v = static_cast<int64_t>(rng() >> (rng() % 64));
    if (i & 1) v = -v;
    std::string t = std::to_string(v);
    errno = 0;
    long long want = strtoll(t.c_str(), nullptr, 10);
    int32_t got = 0;
    int rc = rstol(t.c_str(), &got);
    if (want > 2147483647LL || want < -2147483647LL) {
      ASSERT_EQ(rc, -1215) << t;
    } else {
      ASSERT_EQ(rc, 0) << t;
      ASSERT_EQ(got, want) << t;
    }
    int g16 = 0;
    rc = rstoi(t.c_str(), &g16);
    if (want > 32767 || want < -32767) {
      ASSERT_EQ(rc, -1214) << t;
    } else {
      ASSERT_EQ(rc, 0) << t;
      ASSERT_EQ(g16, want) << t;
    }
  }
}

}  // namespace
