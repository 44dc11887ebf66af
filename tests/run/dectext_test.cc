// DECIMAL text: the grammar of numeric text, fixed-width text, digit
// strings and the thread's digit buffer, checked against hand-worked cases.
// The random sweep against Python's decimal is in dectext_oracle_test.cc.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "qvrrun/values.h"
#include "runtime/core/tls.h"
#include "tests/run/dectext_fixture.h"
#include "tests/support/alloc_fail.h"
#include "values/number/dectext.h"

namespace {

using dectest::canon;
using dectest::D;
using dectest::toasc;

struct ParseCase {
  std::string text;
  std::string want;  // canonical value
  int rc;
};

// Every row of the grammar: blanks, signs, separators, hexadecimal bodies,
// exponents at their limits, digit runs past what a value holds.
TEST(DecTextParse, GrammarTable) {
  const std::string d40 = "1234567890123456789012345678901234567890";
  const std::vector<ParseCase> cases = {
      {"12.5", "0.125e2", 0},
      {"  -0.05e2 ", "-0.5e1", 0},
      {"+.5", "0.5e0", 0},
      {"007", "0.7e1", 0},
      {"0.000", "0", 0},
      {"-0", "0", 0},
      {"1,234.5", "0.12345e4", 0},
      {"1,,2,3", "0.123e3", 0},
      {"1.234,5", "0", -1213},
      {"1.2.3", "0", -1213},
      {"-", "0", -1213},
      {"+", "0", -1213},
      {"abc", "0", -1213},
      {"12a", "0", -1213},
      {"1ex", "0", -1213},
      {",5", "0", -1213},
      {"- 5", "0", -1213},
      {"12 x", "0", -1213},
      {"1 000", "0", -1213},
      {".", "0", 0},
      {"1e", "0.1e1", 0},
      {"1e+", "0.1e1", 0},
      {"1E-5", "0.1e-4", 0},
      {"12\n", "0.12e2", 0},
      {"12  \nnot looked at", "0.12e2", 0},
      {"0x1F", "0.31e2", 0},
      {"0X1f", "0.31e2", 0},
      {"-0x10", "-0.16e2", 0},
      {"0x", "0", 0},
      {"0x80000000", "null", 0},
      {"0xFFFFFFFF", "-0.1e1", 0},
      {"0x100000001", "0.1e1", 0},
      {"-0x80000001", "0.2147483647e10", 0},
      {"0x1F ", "0.31e2", 0},
      {"0x1G", "0", -1213},
      {"0x1.5", "0", -1213},
      {"1e125", "0.1e126", 0},
      {"9.99e125", "0.999e126", 0},
      {"1e126", "0", -1213},
      {"0.1e126", "0.1e126", 0},
      {"0.1e127", "0", -1213},
      {"1e-129", "0.1e-128", 0},
      {"1e-130", "0", -1213},
      {"1e99999999999999999999", "0", -1213},
      {"1e-99999999999999999999", "0", -1213},
      // 40 digits: the first 32 are kept, cut; with an odd exponent 31.
      {d40, "0.12345678901234567890123456789012e40", 0},
      {d40 + "1", "0.1234567890123456789012345678901e41", 0},
      {std::string(35, '9'), "0." + std::string(31, '9') + "e35", 0},
      {"0." + std::string(35, '9'), "0." + std::string(32, '9') + "e0", 0},
      {"-0.000" + std::string(40, '7'), "-0." + std::string(31, '7') + "e-3", 0},
      {"-0.00" + std::string(40, '7'), "-0." + std::string(32, '7') + "e-2", 0},
      {"", "null", 0},
      {"     ", "null", 0},
  };
  for (const ParseCase& c : cases) {
    dec_rec d;
    memset(&d, 0x5A, sizeof d);
    int rc = deccvasc(c.text.c_str(), static_cast<int>(c.text.size()), &d);
    EXPECT_EQ(rc, c.rc) << "'" << c.text << "'";
    EXPECT_EQ(canon(d), c.want) << "'" << c.text << "'";
  }
}

// The length bounds the text: bytes past it are not read, a NUL inside it
// ends the text, and texts of any length are read without trouble.
TEST(DecTextParse, LengthAndLongTexts) {
  dec_rec d;
  EXPECT_EQ(deccvasc("12345", 3, &d), 0);
  EXPECT_EQ(canon(d), "0.123e3");
  EXPECT_EQ(deccvasc("12\0x9", 5, &d), 0);
  EXPECT_EQ(canon(d), "0.12e2");
  EXPECT_EQ(deccvasc("5", 0, &d), 0);
  EXPECT_EQ(canon(d), "null");
  EXPECT_EQ(deccvasc("5", -1, &d), -1213);
  EXPECT_EQ(canon(d), "0");
  EXPECT_EQ(deccvasc(nullptr, 3, &d), -1213);
  EXPECT_EQ(deccvasc("5", 1, nullptr), -1213);

  // A text not terminated within its length, in a buffer of exactly that size.
  std::vector<char> exact(7, '9');
  EXPECT_EQ(deccvasc(exact.data(), 7, &d), 0);
  EXPECT_EQ(canon(d), "0.9999999e7");

  std::string blanks(200000, ' ');
  std::string t = blanks + "5" + blanks;
  EXPECT_EQ(deccvasc(t.c_str(), static_cast<int>(t.size()), &d), 0);
  EXPECT_EQ(canon(d), "0.5e1");
  // 100000 zeros after the point, then an exponent that brings the digit back.
  t = "0." + std::string(99999, '0') + "1e100000";
  EXPECT_EQ(deccvasc(t.c_str(), static_cast<int>(t.size()), &d), 0);
  EXPECT_EQ(canon(d), "0.1e1");
  t = std::string(300000, '1');
  EXPECT_EQ(deccvasc(t.c_str(), static_cast<int>(t.size()), &d), -1213);
  EXPECT_EQ(canon(d), "0");
  t = std::string(300000, '0') + "12";
  EXPECT_EQ(deccvasc(t.c_str(), static_cast<int>(t.size()), &d), 0);
  EXPECT_EQ(canon(d), "0.12e2");
}

// Every byte value in each position of a short text: the parser either
// gives a value or -1213 with zero, and never a stray result.
TEST(DecTextParse, EveryByteAfterADigit) {
  for (int b = 0; b < 256; b++) {
    char t[3] = {'7', static_cast<char>(b), '1'};
    dec_rec d;
    int rc = deccvasc(t, 3, &d);
    const std::string got = canon(d);
    if (b >= '0' && b <= '9') {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(got, std::string("0.7") + static_cast<char>(b) + "1e3");
    } else if (b == 0 || b == '\n') {
      EXPECT_EQ(rc, 0) << b;
      EXPECT_EQ(got, "0.7e1") << b;
    } else if (b == '.') {
      EXPECT_EQ(got, "0.71e1");
    } else if (b == ',') {
      EXPECT_EQ(got, "0.71e2");
    } else if (b == 'e' || b == 'E') {
      EXPECT_EQ(got, "0.7e2");
    } else {
      EXPECT_EQ(rc, -1213) << b;
      EXPECT_EQ(got, "0") << b;
    }
  }
}

struct AscCase {
  const char* value;
  int len;
  int right;
  std::string want;
  int rc;
};

TEST(DecTextFixed, WidthTable) {
  const std::vector<AscCase> cases = {
      {"1234.5678", 8, 2, "1234.57 ", 0},
      {"1234.5678", 6, 2, "1234.6", 0},
      {"1234.5678", 4, 2, "1235", 0},
      {"1234.5678", 3, 2, "***", -1},
      {"0.000012", 8, -1, "0.000012", 0},
      {"0.000012", 7, -1, "1.2e-05", 0},
      {"0.000012", 6, -1, "1e-05 ", 0},
      {"0.000012", 5, -1, "*****", -1},
      {"123456789", 6, 0, "1.2e08", 0},
      {"123456789", 9, 0, "123456789", 0},
      {"0.0056", 4, 2, "0.00", 0},
      {"0.056", 4, 2, "0.05", 0},
      {"0.56", 4, 2, "0.56", 0},
      {"-0.4", 2, 0, "-0", 0},
      {"-0.4", 1, 0, "*", -1},
      {"0", 3, -1, "0.0", 0},
      {"0", 1, -1, "0", 0},
      {"-12.5", 10, -1, "-12.5     ", 0},
      {"12.50", 6, -1, "12.5  ", 0},
      {"99.996", 10, 2, "100.00    ", 0},
      {"2.5", 1, 0, "3", 0},
      {"1e125", 10, -1, "1e125     ", 0},
      {"-9.5e124", 8, 0, "-9.5e124", 0},
      {"1e-129", 10, -1, "1e-129    ", 0},
      {"-1e-129", 8, -1, "-1e-129 ", 0},
      {"-1e-129", 7, -1, "*******", -1},
      {"12345678901234567890123456789012", 40, -1, "12345678901234567890123456789012.0      ", 0},
      {"1.5", 12, 8, "1.50000000  ", 0},
      // Any number of places asked for: as many as fit.
      {"1234.5678", 8, 0x7FFFFFFF, "1234.568", 0},
      {"-0.00012", 12, 1000000, "-0.000120000", 0},
      {"-0.000012", 12, 1000000, "-1.2e-05    ", 0},
      {"1e-129", 12, 1000000, "1e-129      ", 0},
  };
  for (const AscCase& c : cases) {
    int rc = 99;
    std::string got = toasc(D(c.value), c.len, c.right, &rc);
    EXPECT_EQ(got, c.want) << c.value << " len " << c.len << " right " << c.right;
    EXPECT_EQ(rc, c.rc) << c.value << " len " << c.len << " right " << c.right;
  }
}

TEST(DecTextFixed, NullAndBadArguments) {
  dec_rec n;
  n.pos = -1;
  n.exp = 0;
  n.ndgts = 0;
  EXPECT_EQ(toasc(n, 5, 2), "     ");
  char b[4] = {'x', 'x', 'x', 'x'};
  dec_rec v = D("1");
  EXPECT_EQ(dectoasc(&v, b, 0, 2), -1);
  EXPECT_EQ(dectoasc(&v, b, -3, 2), -1);
  EXPECT_EQ(std::string(b, 4), "xxxx");
  EXPECT_EQ(dectoasc(&v, nullptr, 3, 2), -1);
  EXPECT_EQ(dectoasc(nullptr, b, 3, 2), -1);
  EXPECT_EQ(std::string(b, 3), "***");
  // A record with a digit count beyond 16 and digit bytes beyond 99 is
  // read within its 16 digits.
  dec_rec bad;
  memset(&bad, 0xFF, sizeof bad);
  bad.pos = 1;
  bad.exp = 1;
  bad.ndgts = 300;
  std::string got = toasc(bad, 60, 2);
  EXPECT_EQ(got.size(), 60u);
}

struct DigitCase {
  const char* value;
  int n;
  bool fixed;  // decfcvt, else dececvt
  const char* want;
  int decpt;
  int sign;
};

TEST(DecTextDigits, SignificantAndPlaces) {
  const std::vector<DigitCase> cases = {
      {"2.5", 1, false, "3", 1, 0},
      {"99.6", 2, false, "10", 3, 0},
      {"12.345", 10, false, "1234500000", 2, 0},
      {"-12.345", 4, false, "1235", 2, 1},
      {"5", 0, false, "", 2, 0},  // rounds up past every kept digit
      {"0", 3, false, "000", 0, 0},
      {"0.009", 2, true, "1", -1, 0},
      {"0.0009", 2, true, "", -3, 0},
      {"-12.345", 2, true, "1235", 2, 1},
      {"99.996", 2, true, "10000", 3, 0},
      {"0.5", 0, true, "1", 1, 0},
      {"0.4", 0, true, "", 0, 0},
      {"123", -2, true, "123", 3, 0},
      {"0.05", 1, true, "1", 0, 0},
      {"1e125", 0, false, "", 126, 0},
      {"1234567890123456789012345678901", 32, false, "12345678901234567890123456789010", 31, 0},
  };
  for (const DigitCase& c : cases) {
    dec_rec v = D(c.value);
    int decpt = 77, sign = 77;
    const char* s = c.fixed ? decfcvt(&v, c.n, &decpt, &sign) : dececvt(&v, c.n, &decpt, &sign);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, c.want) << c.value << " n " << c.n;
    EXPECT_EQ(decpt, c.decpt) << c.value << " n " << c.n;
    EXPECT_EQ(sign, c.sign) << c.value << " n " << c.n;
  }
  dec_rec n;
  n.pos = -1;
  n.exp = 0;
  n.ndgts = 0;
  int decpt = 42, sign = 43;
  EXPECT_STREQ(decfcvt(&n, 5, &decpt, &sign), "     ");
  EXPECT_EQ(decpt, 42);
  EXPECT_EQ(sign, 43);
}

// Long requests grow the buffer; absurd ones are refused, not attempted.
TEST(DecTextDigits, BufferGrowsAndRefusesAbsurdLengths) {
  dec_rec v = D("7");
  int decpt = 0, sign = 0;
  const char* s = dececvt(&v, 5000, &decpt, &sign);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(strlen(s), 5000u);
  EXPECT_EQ(s[0], '7');
  EXPECT_EQ(std::string(s + 1), std::string(4999, '0'));
  EXPECT_EQ(dececvt(&v, 0x7FFFFFFF, &decpt, &sign), nullptr);
  EXPECT_EQ(decfcvt(&v, 0x7FFFFFFE, &decpt, &sign), nullptr);
  s = dececvt(&v, 2, &decpt, &sign);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "70");
}

// Each thread has its own digit buffer: strings made on one thread are not
// touched by another thread's calls.
TEST(DecTextDigits, OneBufferPerThread) {
  auto work = [](const char* text, const char* want, int* bad) {
    dec_rec v = D(text);
    for (int i = 0; i < 2000; i++) {
      int decpt = 0, sign = 0;
      const char* s = dececvt(&v, 6, &decpt, &sign);
      if (s == nullptr || strcmp(s, want) != 0) ++*bad;
    }
  };
  int bad1 = 0, bad2 = 0;
  std::thread t1(work, "1.25", "125000", &bad1);
  std::thread t2(work, "-987.654321", "987654", &bad2);
  t1.join();
  t2.join();
  EXPECT_EQ(bad1, 0);
  EXPECT_EQ(bad2, 0);
}

}  // namespace

namespace {

using dectest::D;
using dectest::toasc;

// After a thread's first digit string, no routine of DECIMAL text, float
// conversion, numeric parsing or pictures allocates; before it, a refused
// allocation is reported (null, -406, -1273) and the next call works.
TEST(DecTextMemory, CommonPathAllocatesNothingAndFailuresAreReported) {
  std::thread t([] {
    ASSERT_NE(valstateget(), nullptr);
    dec_rec v = D("-1234.5678");
    int decpt = 0, sign = 0;
    {
      auto guard = qvr::test::AllocFail::runtime(1);
      EXPECT_EQ(dececvt(&v, 5, &decpt, &sign), nullptr);
      EXPECT_TRUE(guard.failed());
    }
    {
      auto guard = qvr::test::AllocFail::runtime(1);
      int rc = 0;
      std::string f = toasc(v, 6, 2, &rc);
      EXPECT_EQ(f, "******");
      EXPECT_EQ(rc, -406);
    }
    {
      auto guard = qvr::test::AllocFail::runtime(1);
      char out[100];
      EXPECT_EQ(rfmtdec(&v, "-#,###.##", out), -1273);
    }
    const char* s = dececvt(&v, 5, &decpt, &sign);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "12346");

    auto guard = qvr::test::AllocFail::runtime(0);
    dec_rec d;
    EXPECT_EQ(deccvasc("  -98765.4321e3 ", 16, &d), 0);
    EXPECT_EQ(toasc(d, 12, 2), "-98765432.10");
    EXPECT_NE(decfcvt(&d, 3, &decpt, &sign), nullptr);
    double x = 0;
    EXPECT_EQ(dectodbl(&d, &x), 0);
    EXPECT_EQ(deccvdbl(x, &d), 0);
    EXPECT_EQ(rstod("1.25e3", &x), 0);
    int32_t l = 0;
    EXPECT_EQ(rstol("-12345", &l), 0);
    char out[100];
    EXPECT_EQ(rfmtdec(&d, "$$$,$$$,$$$.&&", out), 0);
    EXPECT_EQ(rfmtdouble(x, "-#####.##", out), 0);
    EXPECT_EQ(guard.calls(), 0);
  });
  t.join();
}

}  // namespace

namespace {

// The float writer shows every significant digit of a value below 1: the
// width it checks is what it writes, so a field as long as the text the
// places would give is never overrun.
TEST(DecTextFloatWriter, SmallValuesKeepTheirDigitsWithinTheField) {
  struct Case {
    const char* value;
    int len, right;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"0.1234567890123456", 18, 16, "0.1234567890123456"},
      {"0.1234567890123456", 17, 16, "0.123456789012346"},
      {"0.5", 20, 16, "0.5                 "},
      {"0", 6, 16, "0.00  "},
      {"123.456", 22, 16, "123.4560000000000000  "},
      {"-0.0025", 12, 16, "-0.0025     "},
      {"0.000012", 10, 16, "1.2e-05   "},
  };
  for (const Case& c : cases) {
    dec_rec v = D(c.value);
    std::string buf(static_cast<size_t>(c.len) + 8, '#');
    EXPECT_EQ(fltdectoasc(&v, buf.data(), c.len, c.right), 0) << c.value;
    EXPECT_EQ(buf.substr(static_cast<size_t>(c.len)), std::string(8, '#')) << c.value << ": wrote past the field";
    EXPECT_EQ(buf.substr(0, static_cast<size_t>(c.len)), c.want) << c.value;
  }
}

}  // namespace
