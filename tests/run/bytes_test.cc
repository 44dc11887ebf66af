// The byte and string library: loads and stores at any alignment, copies and
// comparisons with their null rules, blank-padded CHAR fields, the float and
// double null forms, the character class and case tables against glibc's C
// locale, path base names and the reserved-word check.
#include <ctype.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <random>
#include <string>
#include <vector>

#include "qvrrun/bytes.h"
#include "locale/locrec.h"
#include "values/locenv/xnvenv.h"
#include "runtime/text/bytes.h"
#include "runtime/env/env.h"

namespace {

// Renders bytes as two-digit hex for failure messages. Going through unsigned char matters: where
// char is signed, the byte 0x80 would otherwise widen to a negative int and print as ffffff80.
std::string show(const char* p, size_t n) {
  std::string s;
  char b[8];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x ", static_cast<unsigned char>(p[i]));
    s += b;
  }
  return s;
}

TEST(Bytes, LdlongReadsBigEndianAtAnyAlignment) {
  struct Case {
    unsigned char b[4];
    int32_t want;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x01}, 1},
      {{0x12, 0x34, 0x56, 0x78}, 0x12345678},
      {{0xff, 0xff, 0xff, 0xff}, -1},
      {{0x80, 0x00, 0x00, 0x00}, INT32_MIN},
      {{0x7f, 0xff, 0xff, 0xff}, INT32_MAX},
      {{0xff, 0xff, 0xff, 0xfe}, -2},
  };
  for (const Case& c : cases) {
    // Four consecutive offsets put the value at every remainder modulo 4, so at least three of
    // them are misaligned for an int32. The last one uses bytes 3 to 6, which fits the 8-byte
    // buffer.
    for (int off = 0; off < 4; off++) {
      char buf[8] = {};
      memcpy(buf + off, c.b, 4);
      EXPECT_EQ(ldlong(buf + off), c.want) << show(buf + off, 4) << " offset " << off;
    }
  }
}

TEST(Bytes, StlongStoresBigEndianAndReturnsTheReversedValue) {
  struct Case {
    int32_t v;
    unsigned char want[4];
    int32_t reversed;
  } cases[] = {
      {0x12345678, {0x12, 0x34, 0x56, 0x78}, 0x78563412},
      {1, {0, 0, 0, 1}, 0x01000000},
      {-1, {0xff, 0xff, 0xff, 0xff}, -1},
      {INT32_MIN, {0x80, 0, 0, 0}, 0x80},
  };
  for (const Case& c : cases) {
    char buf[7];
    memset(buf, 0xAA, sizeof buf);
    // The return value is the argument with its four bytes swapped end for end, not the argument
    // itself: 0x12345678 returns 0x78563412, and INT32_MIN (0x80000000) returns 0x80.
    EXPECT_EQ(stlong(c.v, buf + 1), c.reversed) << c.v;
    EXPECT_EQ(memcmp(buf + 1, c.want, 4), 0) << show(buf + 1, 4);
    // The store covers bytes 1 to 4, so the fill at 0 and 5 must survive. Writing the expected
    // byte as a char literal gives it the same signedness as buf.
    EXPECT_EQ(buf[0], '\xAA');
    EXPECT_EQ(buf[5], '\xAA');
    EXPECT_EQ(ldlong(buf + 1), c.v);
  }
}

TEST(Bytes, StshortStoresTheLow16BitsInMachineOrder) {
  char buf[4];
  memset(buf, 0xAA, sizeof buf);
  // 0x12345 needs 17 bits, so the top 1 is dropped and 0x2345 remains. Reading back with memcpy
  // instead of ldlong-style byte assembly keeps the check valid for either machine byte order.
  stshort(0x12345, buf + 1);
  int16_t got;
  memcpy(&got, buf + 1, 2);
  EXPECT_EQ(got, 0x2345);
  EXPECT_EQ(buf[0], '\xAA');
  EXPECT_EQ(buf[3], '\xAA');
}

TEST(Bytes, BycmprComparesUnsignedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int n;
    int want;
  } cases[] = {
      {"abc", "abc", 3, 0},  {"abc", "abd", 3, -1}, {"abd", "abc", 3, 1},
      {"abc", "abd", 2, 0},  {"\x80", "\x7f", 1, 1}, {"\x7f", "\xff", 1, -1},
      {"a", "b", 0, 0},      {"a", "b", -5, 0},      {"a\0x", "a\0y", 3, -1},
      {nullptr, nullptr, 3, 0}, {nullptr, "a", 1, -1}, {"a", nullptr, 1, -1},
  };
  // The result is exactly -1, 0 or 1. A count of zero or less compares equal, and an embedded zero
  // byte does not end the comparison. One null pointer gives -1 on whichever side it stands, so
  // swapping the arguments does not always flip the sign.
  for (const Case& c : cases) {
    EXPECT_EQ(bycmpr(c.a, c.b, c.n), c.want)
        << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)") << " n=" << c.n;
  }
}

// Copies in every direction and size around the 4096-byte chunk against
// memmove, and checks nothing outside the target changes.
TEST(Bytes, BycopyHandlesOverlapInBothDirections) {
  // The fixed seed makes a failing size and shift reproducible with the same bytes.
  std::mt19937 rng(7);
  const int sizes[] = {1, 10, 4095, 4096, 4097, 8192, 10000};
  const int shifts[] = {-5000, -4096, -100, -1, 1, 100, 4096, 5000};
  for (int n : sizes) {
    for (int shift : shifts) {
      // The margin must exceed the largest shift. With n = 10000 and shift = 5000 the target ends
      // at 6000 + 5000 + 10000 = 21000 in a 22000-byte vector; with shift = -5000 it starts at
      // 1000.
      const int pad = 6000;
      std::vector<char> a(static_cast<size_t>(n + 2 * pad)), b;
      for (char& c : a) c = static_cast<char>(rng());
      b = a;
      char* src = a.data() + pad;
      bycopy(src, src + shift, n);
      // memmove on an identical copy is the reference. Comparing the whole vectors, margins
      // included, also catches a byte written outside the target.
      memmove(b.data() + pad + shift, b.data() + pad, static_cast<size_t>(n));
      ASSERT_EQ(a, b) << "n=" << n << " shift=" << shift;
    }
  }
}

TEST(Bytes, BycopyOfTheSpecCase) {
  // Target 100 bytes above the source, 10000 bytes: same as through a whole
  // intermediate buffer.
  std::vector<char> buf(10100), whole(10000), want;
  // Bytes 100 places apart differ, since 700 modulo 256 is 188. A copy that reread source bytes it
  // had already overwritten would therefore show up.
  for (size_t i = 0; i < buf.size(); i++) buf[i] = static_cast<char>(i * 7 + 3);
  memcpy(whole.data(), buf.data(), 10000);
  want = buf;
  memcpy(want.data() + 100, whole.data(), 10000);
  bycopy(buf.data(), buf.data() + 100, 10000);
  EXPECT_EQ(buf, want);
}

TEST(Bytes, BycopyIgnoresNullAndEmpty) {
  char t[4] = "xyz";
  bycopy(nullptr, t, 3);
  bycopy("abc", nullptr, 3);
  bycopy("abc", t, 0);
  bycopy("abc", t, -1);
  EXPECT_STREQ(t, "xyz");
}

TEST(Bytes, BylengAndRtrimlenDropTrailingBlanksOnly) {
  struct Case {
    const char* f;
    int n;
    int want;
  } cases[] = {
      {"ab   ", 5, 2}, {"ab", 2, 2},     {"     ", 5, 0}, {"a b ", 4, 3}, {"ab\t ", 4, 3},
      {"ab \n", 4, 4}, {"a\0  ", 4, 2},  {" a", 2, 2},    {"abc", 0, 0},  {"abc", -3, 0},
      {nullptr, 5, 0},
  };
  // Only the blank 0x20 is dropped. A tab, newline or zero byte ends the backward scan and counts
  // towards the length, so "a\0  " of 4 bytes has length 2. Null fields and lengths of zero or
  // less give 0.
  for (const Case& c : cases) {
    EXPECT_EQ(byleng(c.f, c.n), c.want) << (c.f ? c.f : "(null)") << " n=" << c.n;
    EXPECT_EQ(rtrimlen(c.f, c.n), c.want);
  }
}

// charcmp is the SQL comparison of blank-padded CHAR values: pad the shorter
// with blanks and compare unsigned bytes.
int padded_compare(const std::string& a, const std::string& b) {
  size_t n = std::max(a.size(), b.size());
  std::string x = a + std::string(n - a.size(), ' ');
  std::string y = b + std::string(n - b.size(), ' ');
  // memcmp compares unsigned bytes but promises only the sign of its result, so that is folded to
  // -1, 0 or 1 to match charcmp exactly.
  int r = memcmp(x.data(), y.data(), n);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

TEST(Bytes, CharcmpComparesAsIfBlankPadded) {
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"ab", "ab   ", 0},       {"ab", "ab\t", 1},  {"ab\t", "ab", -1},  {"ab", "abc", -1},
      {"abc", "ab", 1},         {"ab\x01", "ab", -1}, {"ab", "ab  x", -1}, {"ab  x", "ab", 1},
      {"", "", 0},              {"", "   ", 0},       {"\x80", "\x7f", 1}, {"a", "b", -1},
      {"ab ", "ab", 0},         {"ab\xff", "ab", 1},  {"ab\x1f", "ab", -1},
  };
  // The shorter field is not simply the smaller one. "ab" against "ab\t" compares a padding blank,
  // 0x20, with 0x09 and gives 1, while "ab" against "abc" compares 0x20 with 0x63 and gives -1.
  for (const Case& c : cases) {
    int got = charcmp(c.a.data(), static_cast<int>(c.a.size()), c.b.data(),
                      static_cast<int>(c.b.size()));
    EXPECT_EQ(got, c.want) << show(c.a.data(), c.a.size()) << "/ " << show(c.b.data(), c.b.size());
    EXPECT_EQ(got, padded_compare(c.a, c.b));
  }
  // Null pointers are decided apart from the lengths given with them: two nulls are equal even
  // with lengths 3 and 2, and a single null gives -1 on either side.
  EXPECT_EQ(charcmp(nullptr, 3, nullptr, 2), 0);
  EXPECT_EQ(charcmp(nullptr, 3, "abc", 3), -1);
  EXPECT_EQ(charcmp("abc", 3, nullptr, 3), -1);
  // A negative length is an empty field.
  EXPECT_EQ(charcmp("abc", -4, "   ", 3), 0);
  // The empty field is padded to one blank, and 0x20 sorts below 'a', hence -1. The next line is
  // the mirror case.
  EXPECT_EQ(charcmp("abc", -4, "a", 1), -1);
  EXPECT_EQ(charcmp("a", 1, "abc", -1), 1);
}

TEST(Bytes, CharcmpAgreesWithPaddedCompareOnRandomFields) {
  std::mt19937 rng(11);
  // Three of the eleven entries are blanks, so trailing and inner blank runs turn up often. The
  // others lie on both sides of 0x20, including a zero byte and two bytes that are negative where
  // char is signed.
  const char alphabet[] = {' ', ' ', ' ', '\t', '\0', 'a', 'b', '\x1f', '!', '\x80', '\xff'};
  for (int i = 0; i < 20000; i++) {
    std::string a, b;
    int la = static_cast<int>(rng() % 7), lb = static_cast<int>(rng() % 7);
    for (int k = 0; k < la; k++) a += alphabet[rng() % sizeof alphabet];
    for (int k = 0; k < lb; k++) b += alphabet[rng() % sizeof alphabet];
    ASSERT_EQ(charcmp(a.data(), la, b.data(), lb), padded_compare(a, b))
        << show(a.data(), a.size()) << "/ " << show(b.data(), b.size());
  }
}

TEST(Bytes, StcharPadsAndLdcharTrims) {
  char field[8];
  memset(field, '#', sizeof field);
  // The six-byte field receives three letters and three blanks and no terminator, which is why the
  // two fill bytes after it remain.
  stchar("abc", field, 6);
  EXPECT_EQ(std::string(field, 8), "abc   ##");
  char out[16];
  memset(out, '#', sizeof out);
  // ldchar returns the trimmed length and ends the target with a NUL, so a field without trailing
  // blanks needs n + 1 bytes of room.
  EXPECT_EQ(ldchar(field, 6, out), 3);
  EXPECT_STREQ(out, "abc");

  struct Case {
    const char* text;
    int n;
    std::string want;
  } cases[] = {
      {"abcdefgh", 3, "abc"}, {"", 4, "    "}, {nullptr, 4, "    "}, {"ab", 2, "ab"}, {"a b", 5, "a b  "},
  };
  // Text longer than the field is cut to n bytes, and null or empty text fills it with blanks. The
  // byte at index n must keep its fill, so no NUL may be added.
  for (const Case& c : cases) {
    char f[10];
    memset(f, '#', sizeof f);
    stchar(c.text, f, c.n);
    EXPECT_EQ(std::string(f, static_cast<size_t>(c.n)), c.want) << (c.text ? c.text : "(null)");
    EXPECT_EQ(f[c.n], '#') << "wrote past the field";
  }
  stchar("abc", nullptr, 3);  // nothing, no crash
  memset(field, '#', sizeof field);
  stchar("abc", field, 0);
  EXPECT_EQ(field[0], '#');

  struct LdCase {
    const char* f;
    int n;
    const char* want;
    int len;
  } ld[] = {
      {"     ", 5, "", 0}, {"a\tb  ", 5, "a\tb", 3}, {"xyz", 3, "xyz", 3}, {nullptr, 4, "", 0},
      {"abc", 0, "", 0},
  };
  for (const LdCase& c : ld) {
    char t[8];
    memset(t, '#', sizeof t);
    EXPECT_EQ(ldchar(c.f, c.n, t), c.len);
    EXPECT_STREQ(t, c.want);
    // Index len holds the NUL, so the next byte must be untouched. For "a\tb  " that is t[4]:
    // copying all five bytes first and trimming afterwards would leave a blank there and fail.
    EXPECT_EQ(t[c.len + 1], '#') << "wrote past the NUL";
  }
  // With no target the result is -1, which cannot be mistaken for the 0 returned for a null or
  // blank field.
  EXPECT_EQ(ldchar("abc", 3, nullptr), -1);
}

TEST(Bytes, StringRoutinesFollowTheirNullRules) {
  char t[16] = "xy";
  stcat("zw", t);
  EXPECT_STREQ(t, "xyzw");
  // A null source means different things to the two routines: stcat leaves the target as it was,
  // whereas stcopy below makes it an empty string. Both ignore a null target.
  stcat(nullptr, t);
  EXPECT_STREQ(t, "xyzw");
  stcat("a", nullptr);
  stcopy("hello", t);
  EXPECT_STREQ(t, "hello");
  stcopy(nullptr, t);
  EXPECT_STREQ(t, "");
  stcopy("a", nullptr);

  EXPECT_EQ(stleng("hello"), 5);
  EXPECT_EQ(stleng(""), 0);
  EXPECT_EQ(stleng(nullptr), 0);

  const char* s = "a,b,c";
  EXPECT_EQ(stchr(s, ','), s + 1);
  EXPECT_EQ(stchr(s, 'z'), nullptr);
  // The terminator can be searched for like any other character, so looking for '\0' returns the
  // end of the string and not null.
  EXPECT_EQ(stchr(s, '\0'), s + 5);
  EXPECT_EQ(stchr(nullptr, 'a'), nullptr);
  const char* hi = "ab\xe9";
  EXPECT_EQ(stchr(hi, '\xe9'), hi + 2);

  struct Cmp {
    const char* a;
    const char* b;
    int want;
  } cmps[] = {
      {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1},
      {"abc", "ab", 1},  {"\x80", "a", 1},   {"", "", 0},       {nullptr, nullptr, 0},
      {nullptr, "a", -1}, {"a", nullptr, -1}, {nullptr, "", -1},
  };
  // Null is kept distinct from the empty string: null against "" gives -1, although stleng reports
  // 0 for both. As in bycmpr, a single null gives -1 on either side.
  for (const Cmp& c : cmps) {
    EXPECT_EQ(stcmpr(c.a, c.b), c.want) << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
  }
}

TEST(Bytes, InternalStringHelpers) {
  struct Len {
    const char* t;
    int n;
    int want;
  } lens[] = {{"hello", 3, 3}, {"hi", 10, 2}, {"", 4, 0}, {nullptr, 4, 0}, {"abc", 0, 0}, {"abc", -1, 0}};
  // The result is the smaller of n and the string's length, with 0 for null text or a count of
  // zero or less.
  for (const Len& c : lens) EXPECT_EQ(stnleng(c.t, c.n), c.want);

  struct Cmp {
    const char* a;
    const char* b;
    int want;
  } casecmps[] = {
      {"ABC", "abc", 0}, {"abc", "ABD", -1}, {"Abd", "abC", 1}, {"a", "AB", -1},
      {"[", "A", -1},  // '[' (0x5b) sorts below 'A' once it is folded to 'a' (0x61)
      {nullptr, nullptr, 0}, {nullptr, "a", -1}, {"a", nullptr, -1},
  };
  for (const Cmp& c : casecmps) {
    EXPECT_EQ(stcasecmpr(c.a, c.b), c.want) << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
  }

  struct Word {
    const char* a;
    const char* b;
    int n;
    int want;
  } words[] = {
      {"select", "select", 10, 0}, {"select *", "select", 10, 0}, {"select", "selects", 10, -1},
      {"sel", "select", 10, -1},   {"select", "selxxx", 3, 0},    {"abc def", "abc xyz", 10, 0},
      {"", " ", 5, 0},             {nullptr, nullptr, 3, 0},      {nullptr, "a", 3, -1},
      {"a", nullptr, 3, -1},       {"a", "b", 0, 0},
  };
  // A word ends at a blank or the NUL, and at most n characters are compared. So "select *" equals
  // "select", "select" equals "selxxx" for n = 3, and "" equals " " because both words are empty.
  for (const Word& c : words) {
    EXPECT_EQ(stwordcmp(c.a, c.b, c.n), c.want)
        << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)") << " n=" << c.n;
  }

  EXPECT_EQ(byallc("aaaa", 4, 'a'), 1);
  EXPECT_EQ(byallc("aaab", 4, 'a'), 0);
  EXPECT_EQ(byallc("aaab", 3, 'a'), 1);
  // An empty range counts as all matching, so a count of zero or less gives 1. A null pointer with
  // a positive count gives 0.
  EXPECT_EQ(byallc("x", 0, 'a'), 1);
  EXPECT_EQ(byallc("x", -2, 'a'), 1);
  EXPECT_EQ(byallc(nullptr, 3, 'a'), 0);
  EXPECT_EQ(byallc("\xff\xff", 2, '\xff'), 1);
}

TEST(Bytes, FloatAndDoubleNullForms) {
  char buf[12];
  int16_t isnull = 7;
  // All bytes 0xFF is the null form, four of them for a float and eight for a double. Presetting
  // the flag to 7 proves that the loaders write it, and buf + 1 makes the address odd.
  memset(buf, 0xff, sizeof buf);
  EXPECT_EQ(ldfltnull(buf + 1, &isnull), 0.0);
  EXPECT_EQ(isnull, 1);
  isnull = 7;
  EXPECT_EQ(lddblnull(buf + 1, &isnull), 0.0);
  EXPECT_EQ(isnull, 1);

  // A NaN whose bytes are not all 0xFF is a value, not null.
  unsigned char nan[4] = {0xfe, 0xff, 0xff, 0xff};
  memcpy(buf + 1, nan, 4);
  ldfltnull(buf + 1, &isnull);
  EXPECT_EQ(isnull, 0);

  const double values[] = {0.0, -0.0, 1.5, -2.25, 1e30, 3.0e-20};
  for (double v : values) {
    memset(buf, 0xAA, sizeof buf);
    stfltnull(v, buf + 1, 0);
    EXPECT_EQ(buf[0], '\xAA');
    EXPECT_EQ(buf[5], '\xAA') << "float store wrote more than 4 bytes";
    isnull = 7;
    // 1e30 and 3.0e-20 have no exact float form, so the expected value takes the same trip through
    // float and back. The double below must return unchanged.
    EXPECT_EQ(ldfltnull(buf + 1, &isnull), static_cast<double>(static_cast<float>(v)));
    EXPECT_EQ(isnull, 0);
    float f;
    memcpy(&f, buf + 1, 4);
    EXPECT_EQ(f, static_cast<float>(v));

    memset(buf, 0xAA, sizeof buf);
    stdblnull(v, buf + 1, 0);
    EXPECT_EQ(buf[9], '\xAA') << "double store wrote more than 8 bytes";
    EXPECT_EQ(lddblnull(buf + 1, &isnull), v);
    EXPECT_EQ(isnull, 0);
  }

  memset(buf, 0, sizeof buf);
  // With the null flag set, the value 3.0 is ignored. The expected strings are built with explicit
  // lengths because they begin and end with a zero byte, which would otherwise cut them short.
  stfltnull(3.0, buf + 1, 1);
  EXPECT_EQ(std::string(buf, 6), std::string("\0\xff\xff\xff\xff\0", 6));
  memset(buf, 0, sizeof buf);
  stdblnull(3.0, buf + 1, 1);
  EXPECT_EQ(std::string(buf, 10), std::string("\0\xff\xff\xff\xff\xff\xff\xff\xff\0", 10));

  // Null pointers: a null address reads as the null value; stores do nothing.
  EXPECT_EQ(ldfltnull(nullptr, &isnull), 0.0);
  EXPECT_EQ(isnull, 1);
  // The flag pointer is optional: a caller that does not care about null may pass nullptr.
  ldfltnull(buf, nullptr);
  stfltnull(1.0, nullptr, 0);
  stdblnull(1.0, nullptr, 1);

  // stflt narrows a double; ldflt widens.
  stflt(0.1, buf + 3);
  EXPECT_EQ(ldflt(buf + 3), static_cast<double>(0.1f));
  stdbl(0.1, buf + 3);
  EXPECT_EQ(lddbl(buf + 3), 0.1);
}

TEST(Bytes, BlobDescriptorTransferForm) {
  // Memory form: int16 at 0 and 2, int32 at 4..28, int16 at 32..38, int32 at 40..52.
  unsigned char mem[56];
  int16_t s[6] = {0x0102, -2, 0x1112, 0x1314, 0x1516, 1};
  int32_t l[11] = {0x21222324, -3, 3, 4, 5, 6, 0x7fffffff, 0x31323334, 8, 9, -1};
  // These copies lay the fields out in machine byte order. The blocks join without gaps (4 + 7 * 4
  // = 32, 32 + 4 * 2 = 40, 40 + 4 * 4 = 56), so mem is fully set and can be compared whole after
  // the round trip.
  memcpy(mem + 0, &s[0], 2);
  memcpy(mem + 2, &s[1], 2);
  for (int i = 0; i < 7; i++) memcpy(mem + 4 + 4 * i, &l[i], 4);
  for (int i = 0; i < 4; i++) memcpy(mem + 32 + 2 * i, &s[2 + i], 2);
  for (int i = 0; i < 4; i++) memcpy(mem + 40 + 4 * i, &l[7 + i], 4);

  // In the transfer form each field is written high byte first at the same offset as in memory:
  // 0x0102 becomes 01 02, and -3 as a long becomes ff ff ff fd.
  const unsigned char want[56] = {
      0x01, 0x02, 0xff, 0xfe,                          // shorts
      0x21, 0x22, 0x23, 0x24, 0xff, 0xff, 0xff, 0xfd,  // longs 1-2
      0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6,  // longs 3-6
      0x7f, 0xff, 0xff, 0xff,                          // long 7
      0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x00, 0x01,  // shorts; the last is the flag word
      0x31, 0x32, 0x33, 0x34, 0, 0, 0, 8, 0, 0, 0, 9, 0xff, 0xff, 0xff, 0xff};
  unsigned char out[56];
  memset(out, 0xAA, sizeof out);
  rt_tblobstore(mem, out);
  EXPECT_EQ(memcmp(out, want, 56), 0) << show(reinterpret_cast<char*>(out), 56);

  unsigned char back[56];
  memset(back, 0xAA, sizeof back);
  // Both routines take the memory form first, so here the first argument is the target, while in
  // the store it is the source.
  tblobload(back, out);
  EXPECT_EQ(memcmp(back, mem, 56), 0);

  memset(out, 0xAA, sizeof out);
  // A null descriptor is stored as 56 zero bytes; the output is written, not left alone.
  rt_tblobstore(nullptr, out);
  for (unsigned char b : out) EXPECT_EQ(b, 0);

  // The exported entry reaches the same routine.
  memset(out, 0xAA, sizeof out);
  tblobstore(mem, out);
  EXPECT_EQ(memcmp(out, want, 56), 0);
}

// The library's spare routines: a forward copy, a fill and an in-place trim.
TEST(Bytes, SpareCopyFillAndTrim) {
  char buf[12];
  memcpy(buf, "abcdefghij", 11);
  // Unlike bycopy, this copy rereads bytes it has just written. Positions 2 to 6 become a, b, a,
  // b, a, and "hij" after them is untouched.
  qvr::byfwdcopy(buf, buf + 2, 5);  // forward: the first two bytes repeat
  EXPECT_EQ(std::string(buf), "abababahij");
  qvr::byfwdcopy(nullptr, buf, 3);
  qvr::byfwdcopy(buf, nullptr, 3);
  qvr::byfwdcopy("xyz", buf, 0);
  EXPECT_EQ(std::string(buf), "abababahij");

  memcpy(buf, "abcdefghij", 11);
  qvr::bysetn(buf + 1, 3, '*');
  EXPECT_EQ(std::string(buf), "a***efghij");
  qvr::bysetn(buf, -1, '#');
  qvr::bysetn(nullptr, 3, '#');
  EXPECT_EQ(std::string(buf), "a***efghij");

  struct Case {
    const char* text;
    int len;
    const char* want;
  } cases[] = {
      {"ab  ", -1, "ab"},    {"ab  cd ", -1, "ab  cd"}, {"    ", -1, ""},  {"", -1, ""},
      {"ab  cd", 3, "ab"},  {"ab  cd", 0, ""},          {"abc", 10, "abc"}, {"a b ", 4, "a b"},
  };
  // A length of -1 takes the whole string; otherwise the text is cut at that length first and then
  // trimmed. "ab  cd" with 3 becomes "ab " and then "ab", while a length past the end, such as 10
  // for "abc", changes nothing.
  for (const Case& c : cases) {
    char t[16];
    strcpy(t, c.text);
    qvr::sttrim(t, c.len);
    EXPECT_STREQ(t, c.want) << "'" << c.text << "' " << c.len;
  }
  qvr::sttrim(nullptr, 3);
}

// ---- character classes and case ----

// The class tables may be rebuilt by a test; every test here starts from
// the built-in tables and leaves them so.
class Classes : public ::testing::Test {
 protected:
  void SetUp() override { save(); }
  void TearDown() override { restore(); }
  void save() {
    // The class table has 257 entries because it is shifted by one: entry 0 belongs to EOF (-1)
    // and byte c is at c + 1. The two case tables are indexed by the byte itself and have 256.
    for (int i = 0; i < 257; i++) ct_[i] = ctypetab[i].load();
    for (int i = 0; i < 256; i++) lo_[i] = lowertab[i].load(), up_[i] = uppertab[i].load();
  }
  void restore() {
    for (int i = 0; i < 257; i++) ctypetab[i].store(ct_[i]);
    for (int i = 0; i < 256; i++) lowertab[i].store(lo_[i]), uppertab[i].store(up_[i]);
  }
  unsigned char ct_[257], lo_[256], up_[256];
};

// The built-in class of the upper half: lower case up to 173, punctuation above.
unsigned char upper_half_class(int c) { return c <= 173 ? CT_LOWER : CT_PUNCT; }

TEST_F(Classes, BuiltInTableAgreesWithGlibcCLocale) {
  // A separate C locale object with the _l functions keeps the expected values independent of
  // whatever locale the process is using.
  locale_t cl = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  ASSERT_NE(cl, static_cast<locale_t>(0));
  EXPECT_EQ(ctclass(-1), 0) << "EOF";
  for (int c = 0; c < 128; c++) {
    unsigned char k = ctclass(c);
    SCOPED_TRACE(c);
    EXPECT_EQ((k & CT_UPPER) != 0, isupper_l(c, cl) != 0);
    EXPECT_EQ((k & CT_LOWER) != 0, islower_l(c, cl) != 0);
    EXPECT_EQ((k & CT_DIGIT) != 0, isdigit_l(c, cl) != 0);
    EXPECT_EQ((k & CT_SPACE) != 0, isspace_l(c, cl) != 0);
    EXPECT_EQ((k & CT_PUNCT) != 0, ispunct_l(c, cl) != 0);
    EXPECT_EQ((k & CT_CNTRL) != 0, iscntrl_l(c, cl) != 0);
    // The hex bit marks hex letters only; digits carry the digit bit alone.
    EXPECT_EQ((k & CT_HEX) != 0, isxdigit_l(c, cl) != 0 && !isdigit_l(c, cl));
    // The blank bit of the built-in table is the blank character alone (a tab
    // is white space and control, as glibc's isblank would not have it).
    EXPECT_EQ((k & CT_BLANK) != 0, c == ' ');
    EXPECT_EQ(lowertab[c].load(), tolower_l(c, cl));
    EXPECT_EQ(uppertab[c].load(), toupper_l(c, cl));
  }
  for (int c = 128; c < 256; c++) {
    EXPECT_EQ(ctclass(c), upper_half_class(c)) << c;
    EXPECT_EQ(lowertab[c].load(), c);
    EXPECT_EQ(uppertab[c].load(), c);
  }
  freelocale(cl);
  // Arguments outside -1 to 255 have no class, so both neighbours of the valid range must give 0.
  EXPECT_EQ(ctclass(256), 0);
  EXPECT_EQ(ctclass(-2), 0);
}

TEST_F(Classes, SpotValuesOfTheBuiltInTable) {
  struct Case {
    int c;
    unsigned char want;
  } cases[] = {{0, 0x20},   {8, 0x20},   {9, 0x28},    {13, 0x28},  {14, 0x20},  {31, 0x20},
               {32, 0x88},  {33, 0x10},  {47, 0x10},   {48, 0x04},  {57, 0x04},  {58, 0x10},
               {64, 0x10},  {65, 0x41},  {70, 0x41},   {71, 0x01},  {90, 0x01},  {91, 0x10},
               {96, 0x10},  {97, 0x42},  {102, 0x42},  {103, 0x02}, {122, 0x02}, {123, 0x10},
               {126, 0x10}, {127, 0x20}, {128, 0x02},  {173, 0x02}, {174, 0x10}, {255, 0x10}};
  // The cases sit at the edges of each run of equal classes. Values are sums of bits: tab is 0x28,
  // space 0x08 plus control 0x20, and 'A' is 0x41, upper 0x01 plus hex 0x40, whereas 'G' is only
  // 0x01.
  for (const Case& c : cases) EXPECT_EQ(ctclass(c.c), c.want) << c.c;
}

TEST_F(Classes, RebuildTakesTheLocalesClassesWithoutTouchingTheProcessLocale) {
  // The name is copied into a string because a later setlocale call may overwrite or free the
  // buffer it returns.
  std::string before = setlocale(LC_CTYPE, nullptr);
  ASSERT_EQ(ctyperebuild("C"), 0);
  EXPECT_EQ(setlocale(LC_CTYPE, nullptr), before);
  struct Case {
    int c;
    unsigned char want;
  } cases[] = {
      {'A', CT_UPPER | CT_HEX | CT_BLANK},  // printable sets 0x80 in a rebuilt table
      {'g', CT_LOWER | CT_BLANK},
      {'5', CT_DIGIT | CT_HEX | CT_BLANK},  // glibc's isxdigit holds for digits
      {' ', CT_SPACE | CT_BLANK},
      {'\t', CT_SPACE | CT_CNTRL},
      {'!', CT_PUNCT | CT_BLANK},
      {0x7f, CT_CNTRL},
      {0xc4, 0},  // the C locale gives the upper half no class
      {0xff, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ctclass(c.c), c.want) << c.c;
  EXPECT_EQ(ctclass(-1), 0);
  EXPECT_EQ(lowertab['Q'].load(), 'q');
  EXPECT_EQ(uppertab['q'].load(), 'Q');
  EXPECT_EQ(lowertab[0xc4].load(), 0xc4);
}

TEST_F(Classes, RebuildWithAnUnknownLocaleFailsAndChangesNothing) {
  // The whole table is recorded, EOF entry included, so that a rebuild which fails halfway after
  // changing some entries would be noticed.
  unsigned char before[257];
  for (int i = 0; i < 257; i++) before[i] = ctypetab[i].load();
  EXPECT_EQ(ctyperebuild("xx_NOWHERE.UTF-8"), -1);
  for (int i = 0; i < 257; i++) EXPECT_EQ(ctypetab[i].load(), before[i]) << i;
}

TEST_F(Classes, DefaultRestoresTheUpperHalf) {
  // Clearing every byte's class first shows which half ctypedefault fills: the upper half returns,
  // and 'A' stays 0. TearDown then puts the full tables back.
  for (int c = 0; c < 256; c++) ctypetab[c + 1].store(0);
  ctypedefault();
  for (int c = 128; c < 256; c++) EXPECT_EQ(ctclass(c), upper_half_class(c)) << c;
  EXPECT_EQ(ctclass('A'), 0) << "the lower half is left as it is";
}

TEST_F(Classes, RldctypeWithoutDbnlsKeepsTheBuiltInClasses) {
  if (envget("DBNLS") != nullptr) GTEST_SKIP() << "DBNLS is set in this process";
  EXPECT_EQ(rldctype(), 0);
  for (int c = 0; c < 256; c++) EXPECT_EQ(ctclass(c), ct_[c + 1]) << c;
}

// rldctype prepares the classes once per process, so each case runs in a
// fresh process.
TEST_F(Classes, RldctypeWithDbnlsTakesTheEnvironmentsLocale) {
  // The threadsafe style runs the test binary again for each child, so rldctype starts unprepared.
  // A plain fork would inherit any preparation already done in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The checks run in the child, so their combined result travels back as the exit status. The
  // child's environment and table changes do not reach this process.
  EXPECT_EXIT(
      {
        setenv("LC_ALL", "C.UTF-8", 1);
        rt_qvr_putenv("DBNLS=1");
        bool ok = rldctype() == 0;
        ok = ok && ctclass('A') == (CT_UPPER | CT_HEX | CT_BLANK);  // printable: 0x80
        ok = ok && ctclass(0xa0) == 0;                               // no class in C.UTF-8
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Only success is remembered. The unknown locale gives -1 twice with the tables intact; once
  // LC_ALL names a valid locale the same call succeeds, and byte 0xa0 goes from lower case to no
  // class.
  EXPECT_EXIT(
      {
        setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
        rt_qvr_putenv("DBNLS=2");
        bool ok = rldctype() == -1 && ctclass(0xa0) == CT_LOWER;  // tables unchanged
        ok = ok && rldctype() == -1;                              // tried again, not cached
        setenv("LC_ALL", "C", 1);
        ok = ok && rldctype() == 0 && ctclass(0xa0) == 0 && rldctype() == 0;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("LC_ALL", "C.UTF-8", 1);
        rt_qvr_putenv("DBNLS=12");  // not exactly 1 or 2: built-in classes
        bool ok = rldctype() == 0 && ctclass('A') == (CT_UPPER | CT_HEX) && ctclass(0xa0) == CT_LOWER;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The case shifts follow the program locale: with nothing set that is
// en_US in CP1252, whose byte case tables must equal glibc's for the same
// locale source (compiled into the build tree).
TEST_F(Classes, CaseShiftFollowsTheProgramLocaleForEveryByte) {
  ASSERT_EQ(xnv_envinit(xnv_env.mode), 0);
  ASSERT_NE(xnv_env.locale, nullptr);
  std::string dir = std::string(QVR_TEST_BIN) + "/glibc-loc";
  const char* old = getenv("LOCPATH");
  // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
  // old serves only to tell a variable that was set from one that was not.
  std::string saved = old ? old : "";
  setenv("LOCPATH", dir.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();  // glibc keeps the LOCPATH search list for the process
#endif
  locale_t cl = newlocale(LC_ALL_MASK, "en_US.CP1252", static_cast<locale_t>(0));
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  if (old) setenv("LOCPATH", saved.c_str(), 1); else unsetenv("LOCPATH");
  ASSERT_NE(cl, static_cast<locale_t>(0)) << "glibc's en_US.CP1252 under " << dir;
  // Byte 0 is left out because it would make s an empty string with nothing to shift.
  for (int c = 1; c < 256; c++) {
    char s[2] = {static_cast<char>(c), 0};
    ASSERT_EQ(rdownshift(s), 0);
    EXPECT_EQ(static_cast<unsigned char>(s[0]), tolower_l(c, cl)) << c;
    // The shifts work in place, so the original byte is put back before the opposite shift is
    // tested.
    s[0] = static_cast<char>(c);
    ASSERT_EQ(rupshift(s), 0);
    EXPECT_EQ(static_cast<unsigned char>(s[0]), toupper_l(c, cl)) << c;
  }
  freelocale(cl);
  char text[] = "Hello, WORLD 123 \xc4\xe4!";
  EXPECT_EQ(rdownshift(text), 0);
  EXPECT_STREQ(text, "hello, world 123 \xe4\xe4!");
  EXPECT_EQ(rupshift(text), 0);
  EXPECT_STREQ(text, "HELLO, WORLD 123 \xc4\xc4!");
  EXPECT_EQ(rdownshift(nullptr), 0);
  EXPECT_EQ(rupshift(nullptr), 0);
}

// ---- base names and reserved words ----

TEST(Bytes, OsbasenameFindsTheLastComponent) {
  struct Case {
    const char* path;
    int offset;  // of the expected result in path
  } cases[] = {
      {"c:\\dir\\file.txt", 7}, {"c:file", 2}, {"/usr/lib/x.so", 9}, {"file", 0},
      {"", 0},                  {"dir/", 4},   {"a\\b/c", 4},        {"x:", 2},
      {"::a", 2},               {"/", 1},      {"a:/b", 3},          {"ab:c", 0},
  };
  // The result points into the argument, not to a copy. Both slashes separate, but a colon does so
  // only as the second character: "c:file" gives offset 2 and "ab:c" gives 0. A trailing separator
  // yields the empty string at the end.
  for (const Case& c : cases) {
    EXPECT_EQ(osbasename(c.path), c.path + c.offset) << c.path;
  }
  EXPECT_EQ(osbasename(nullptr), nullptr);
}

TEST(Bytes, ReservedWordListIsSortedAndComplete) {
  EXPECT_EQ(qvr::reserved_word_count, 99);
  for (int i = 1; i < qvr::reserved_word_count; i++) {
    // Strictly less, not less or equal, so a duplicate word fails as well as a misplaced one.
    EXPECT_LT(strcmp(qvr::reserved_words[i - 1], qvr::reserved_words[i]), 0)
        << qvr::reserved_words[i - 1] << " / " << qvr::reserved_words[i];
  }
  for (int i = 0; i < qvr::reserved_word_count; i++) {
    std::string w = qvr::reserved_words[i];
    EXPECT_EQ(a_kwcheck(w.c_str()), 0) << w;
    for (char& ch : w) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(a_kwcheck(w.c_str()), 0) << w;
  }
}

TEST(Bytes, KwcheckEdgeCases) {
  struct Case {
    std::string word;
    int want;
  } cases[] = {
      {"SELECT", 0}, {"select", 0}, {"SeLeCt", 0}, {"selection", -1}, {"sel", -1},
      {"all", 0},    {"work", 0},   {"a", -1},     {"zzz", -1},       {"", -1},
      {"select ", -1}, {" select", -1}, {"sqlcode", 0}, {"sqlerror", 0}, {"authorization", 0},
      {std::string(45, 'a'), -1}, {std::string(39, 'a'), -1}, {std::string(40, 'a'), -1},
      {"select" + std::string(40, ' '), -1},
  };
  // The result is 0 for a reserved word and -1 otherwise. The whole string must match apart from
  // case: prefixes, longer words and surrounding blanks all fail. The words of 39, 40, 45 and 46
  // characters check that long input is simply rejected.
  for (const Case& c : cases) EXPECT_EQ(a_kwcheck(c.word.c_str()), c.want) << '"' << c.word << '"';
  EXPECT_EQ(a_kwcheck(nullptr), -1);
  // The caller's word is not changed by the lower-casing.
  char w[] = "UPDATE";
  EXPECT_EQ(a_kwcheck(w), 0);
  EXPECT_STREQ(w, "UPDATE");
}

}  // namespace

// In a multibyte program locale the field length and the case shifts walk
// characters: EUC-JP's ideographic space (A1 A1) is a trailing blank, a tab
// is a control character and stays, and full-width letters change case.
TEST(Bytes, MultibyteProgramLocaleWalksCharacters) {
  ASSERT_EQ(xnv_envinit(xnv_env.mode), 0);
  xn_locrec* ja = nullptr;
  ASSERT_EQ(xn_create_null_locale_4(&ja), 0);
  char* set = xn_setlocale_4(ja, XN_CAT_ALL, "ja_jp\\13ba.lco");
  ASSERT_NE(set, nullptr) << "ja_JP in EUC-JP from the installation tree";
  // The string returned by xn_setlocale_4 belongs to the caller and is released here; only its
  // being non-null matters.
  xn_destroystring(set);
  ASSERT_EQ(ja->single_byte, 0);
  xn_locrec* saved = xnv_env.locale;
  // byleng and the case shifts take no locale argument, so the test swaps the global one. The
  // checks up to the restore are EXPECT and not ASSERT, because an early return would leave the
  // Japanese locale in place for later tests.
  xnv_env.locale = ja;

  struct Case {
    const char* field;
    int n;
    int len;
  } cases[] = {
      {"ab\xa1\xa1  ", 6, 2},        // ideographic space and blanks trail
      {"ab\t", 3, 3},                // a tab is not a trailing blank
      {"\xa4\xa2 \xa4\xa4 ", 6, 5},  // two kana with a blank between
      {"ab \xa4", 4, 2},             // the walk stops at an incomplete character
      {"ab\xa4 c", 5, 2},           // ... and a bad one stops it where it stands
      {"   ", 3, 0},
  };
  // Lengths are in bytes although the walk goes by character: two kana with a blank between them
  // make 2 + 1 + 2 = 5. In "ab \xa4" the walk stops at the incomplete character, and the blank
  // before it is not counted, giving 2.
  for (const Case& c : cases) EXPECT_EQ(byleng(c.field, c.n), c.len) << c.field;

  char text[] = "abc\xa3\xe1\xa4\xa2";  // abc, full-width a, hiragana a
  // Full-width a is the pair A3 E1 and its capital A3 C1, so the shift replaces one whole
  // character by another of equal length. The hiragana has no case and must come through both
  // shifts unchanged.
  EXPECT_EQ(rupshift(text), 0);
  EXPECT_STREQ(text, "ABC\xa3\xc1\xa4\xa2");
  EXPECT_EQ(rdownshift(text), 0);
  EXPECT_STREQ(text, "abc\xa3\xe1\xa4\xa2");

  // The global is restored before the record is unloaded, so it does not point at a released
  // locale.
  xnv_env.locale = saved;
  xn_lc_unload(ja);
}
