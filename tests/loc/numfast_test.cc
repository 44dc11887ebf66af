// The fast paths of the number and money writers beside the general ones
// they stand in for: the floating text of a magnitude against snprintf for
// every letter, precision, width, flag and buffer size near the text's end;
// the separator marks against a walk of the group sizes one by one; and the
// single-byte output copy against a plain loop at every length and with an
// unwritable value at every position.
#include <float.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "numfmt_fixture.h"

using namespace nftest;

namespace {

// Magnitudes that reach every branch of the conversions: ties in binary,
// the ends of the double range, powers of ten and random bit patterns.
std::vector<double> magnitudes() {
  std::vector<double> v = {0.0,    0.5,    1.5,    2.5,     0.125,    0.375,  1.0,  9.5,   99.5,    999.5,
                           0.05,   0.005,  1e-5,   1e-7,    123.456,  1e15,   1e16, 1e21,  1e22,    1e23,
                           DBL_MAX, DBL_MIN, 4.9e-324, 9.999999, 0.0999995, 1e100, 2.675, 1.005, 5e-324, 123456789.0};
  auto& r = rng();
  for (int i = 0; i < 400; ++i) {
    uint64_t bits = r() & 0x7FFFFFFFFFFFFFFFull;
    double d;
    memcpy(&d, &bits, sizeof d);
    if (isfinite(d)) v.push_back(d);
    v.push_back(static_cast<double>(r() % 100000000) / static_cast<double>(1 + r() % 100000));
  }
  v.push_back(INFINITY);
  v.push_back(NAN);
  return v;
}

std::string text_of(int (*f)(char*, size_t, char, int, int, uint32_t, double), size_t n, char letter, int prec,
                    int width, uint32_t flags, double v) {
  std::vector<char> buf(n + 8, '#');
  int r = f(buf.data(), n, letter, prec, width, flags, v);
  if (r < 0) return "FAIL";
  EXPECT_EQ(buf[static_cast<size_t>(r)], 0);
  for (size_t i = n; i < n + 8; ++i) EXPECT_EQ(buf[i], '#') << "written past the end";
  return std::string(buf.data(), static_cast<size_t>(r));
}

TEST(FloatText, AgreesWithPrintfOnEveryLetterPrecisionWidthAndFlag) {
  const char letters[] = {'e', 'E', 'f', 'g', 'G'};
  const int precs[] = {-1, 0, 1, 2, 3, 6, 9, 17, 20, 40, 120, 500};
  const int widths[] = {0, 1, 5, 12, 30, 99};
  const uint32_t flags[] = {0, XN_DF_LEFT, XN_DF_ZERO, XN_DF_ALT, XN_DF_ALT | XN_DF_ZERO, XN_DF_LEFT | XN_DF_ZERO};
  for (double v : magnitudes())
    for (char l : letters)
      for (int p : precs) {
        // 'f' texts of the largest magnitudes with many digits are long;
        // the work areas of the writers are 1024 and 400 bytes.
        for (int w : widths)
          for (uint32_t fl : flags) {
            std::string a = text_of(qvr::c_float_text, 1024, l, p, w, fl, v);
            std::string b = text_of(qvr::c_float_text_printf, 1024, l, p, w, fl, v);
            ASSERT_EQ(a, b) << "%" << l << " prec " << p << " width " << w << " flags " << fl << " of " << v;
          }
      }
}

TEST(FloatText, AgreesWithPrintfAtEveryBufferSizeNearTheEnd) {
  for (double v : magnitudes())
    for (char l : {'e', 'f', 'g'})
      for (int p : {-1, 0, 3, 12})
        for (int w : {0, 10, 25}) {
          std::string full = text_of(qvr::c_float_text_printf, 1024, l, p, w, 0, v);
          ASSERT_NE(full, "FAIL");
          size_t len = full.size();
          for (size_t n = len > 3 ? len - 3 : 0; n <= len + 2; ++n) {
            std::string a = text_of(qvr::c_float_text, n, l, p, w, 0, v);
            std::string b = text_of(qvr::c_float_text_printf, n, l, p, w, 0, v);
            ASSERT_EQ(a, b) << "%" << l << " prec " << p << " width " << w << " in " << n << " bytes of " << v;
            EXPECT_EQ(a == "FAIL", n <= len);
          }
        }
}

// Separator marks of one group size after another, as the sizes come.
std::vector<bool> marks_by_sizes(const int32_t* g, int d, bool fmt_rule) {
  std::vector<bool> at(static_cast<size_t>(d) + 1, false);
  int pos = 0;
  for (int k = 1; k < 200; ++k) {
    int sz = qvr::group_size(g, k, fmt_rule);
    if (sz <= 0) break;
    pos += sz;
    if (pos >= d) break;
    at[static_cast<size_t>(pos)] = true;
  }
  return at;
}

TEST(SeparatorMarks, AgreeWithTheGroupSizesUnderBothRules) {
  auto& r = rng();
  std::vector<std::vector<int32_t>> tables = {
      {1, 3}, {2, 3, 2}, {2, 3, 0}, {3, 3, 2, 0}, {2, 3, -1}, {1, 0}, {1, -1}, {0}, {3, 1, 2, 3}, {2, 0, 3}};
  for (int i = 0; i < 300; ++i) {
    std::vector<int32_t> t = {static_cast<int32_t>(r() % 6)};
    for (int k = 0; k < t[0]; ++k) t.push_back(static_cast<int32_t>(r() % 6) - 1);
    tables.push_back(t);
  }
  for (auto t : tables) {
    t.resize(XN_GROUPS, 0);
    for (bool rule : {true, false})
      for (int d = 0; d <= 40; ++d) {
        bool at[48] = {};
        int n = qvr::mark_seps(t.data(), d, rule, at);
        std::vector<bool> want = marks_by_sizes(t.data(), d, rule);
        int count = 0;
        for (int i = 0; i <= d; ++i) {
          ASSERT_EQ(at[i], want[static_cast<size_t>(i)]) << "digit " << i << " of " << d << " rule " << rule;
          count += want[static_cast<size_t>(i)];
        }
        EXPECT_EQ(n, count);
        EXPECT_EQ(n, rule ? qvr::seps_fmt(t.data(), d) : qvr::seps_conv(t.data(), d));
      }
  }
}

TEST(SingleByteOutput, CopiesEveryLengthAndRefusesAWideValueAnywhere) {
  HandRecord loc;
  ASSERT_NE(loc.get(), nullptr);
  auto& r = rng();
  for (int len = 0; len <= 70; ++len) {
    std::vector<xn_wcval> w(static_cast<size_t>(len) + 1, 0);
    for (int i = 0; i < len; ++i) w[static_cast<size_t>(i)] = 1 + static_cast<xn_wcval>(r() % 255);
    for (int room : {len - 1, len, len + 5}) {
      if (room < 0) continue;
      std::vector<unsigned char> out(static_cast<size_t>(room) + 1 + 8, 0xAA);
      loc->errslot = 0;
      int got = qvr::wide_to_out(loc, out.data(), room, w.data());
      if (room < len) {
        EXPECT_EQ(got, -1);
        EXPECT_EQ(loc->errslot, 14);
        continue;
      }
      ASSERT_EQ(got, len);
      for (int i = 0; i < len; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], w[static_cast<size_t>(i)]);
      EXPECT_EQ(out[static_cast<size_t>(len)], 0);
      for (size_t i = static_cast<size_t>(room) + 1; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAA);
    }
    for (int bad = 0; bad < len; ++bad)
      for (xn_wcval v : {0x100u, 0x1FFu, 0xFFFFFFFFu, 0x80000000u}) {
        std::vector<xn_wcval> b = w;
        b[static_cast<size_t>(bad)] = v;
        std::vector<unsigned char> out(static_cast<size_t>(len) + 1, 0);
        loc->errslot = 0;
        EXPECT_EQ(qvr::wide_to_out(loc, out.data(), len, b.data()), -1) << "value at " << bad << " of " << len;
        EXPECT_EQ(loc->errslot, 1);
      }
  }
}

}  // namespace
