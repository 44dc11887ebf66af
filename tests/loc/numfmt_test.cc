// Tests of the directive reader, the locale-aware integer and double
// conversions and the number formatting and parsing functions: hand cases
// for the rules of the library (where they differ from printf), the C
// library's snprintf under the glibc locale compiled from the same source as
// the oracle for integer and floating directives, round trips of random
// numbers, error numbers on bad formats and texts, and output sizes.
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>

#include <functional>
#include <memory>

#include "numfmt_fixture.h"

using namespace nftest;

namespace {

// Wide formatting into an area of cap values (and the terminator); the text,
// or "ERR<n>" with the error number.
template <typename... A>
std::string fnum_cap(xn_locrec* loc, int cap, const char* fmt, A... a) {
  // The area holds one value more than cap, because cap leaves the terminator out. The 0xDEAD
  // filling makes a missing terminator visible: the value at index r must have been overwritten
  // with 0.
  std::vector<xn_wcval> out(static_cast<size_t>(cap) + 1, 0xDEAD);
  WStr f = W(fmt);
  // Cleared first, so that the number in an "ERR<n>" text comes from this call and not from an
  // earlier failure on the same record.
  loc->errslot = 0;
  int r = xn_wcsfnum(loc, out.data(), cap, f.data(), a...);
  if (r < 0) return "ERR" + std::to_string(loc->errslot);
  EXPECT_EQ(out[static_cast<size_t>(r)], 0u);
  return N(out.data());
}
template <typename... A>
std::string fnum(xn_locrec* loc, const char* fmt, A... a) {
  // 400 values are far more than the hand cases print, so an XN_E2BIG seen through this helper
  // comes from an oversized width or precision in the directive.
  return fnum_cap(loc, 400, fmt, a...);
}

// Multibyte formatting (bytes of the locale's code set).
template <typename... A>
std::string mbfnum(xn_locrec* loc, const char* fmt, A... a) {
  // The size passed on is 500, which leaves room behind it for the terminator. The result is built
  // from the returned byte count, so a wrong count shows up as a wrong text.
  unsigned char out[512];
  loc->errslot = 0;
  int r = xn_mbsfnum(loc, out, 500, U(fmt), a...);
  if (r < 0) return "ERR" + std::to_string(loc->errslot);
  return std::string(C(out), static_cast<size_t>(r));
}

// snprintf under a glibc locale.
template <typename... A>
std::string cfmt(locale_t l, const char* fmt, A... a) {
  char buf[512];
  // uselocale changes the locale of the calling thread alone. The old one is put back before
  // returning, so the caller's own number formatting and the later tests keep their conventions.
  locale_t old = uselocale(l);
  int n = snprintf(buf, sizeof buf, fmt, a...);
  uselocale(old);
  return std::string(buf, n < 0 ? 0 : static_cast<size_t>(n));
}

// A wide copy in an area of exactly its length and the terminator, so that
// a read past the terminator is caught by the address checker.
struct Exact {
  std::unique_ptr<xn_wcval[]> p;
  explicit Exact(const std::string& s) : p(new xn_wcval[s.size() + 1]) {
    // The cast keeps a byte above 0x7F from being sign-extended into a huge wide value where char
    // is signed.
    for (size_t i = 0; i < s.size(); ++i) p[i] = static_cast<unsigned char>(s[i]);
    p[s.size()] = 0;
  }
  xn_wcval* get() const { return p.get(); }
};

// The framework builds a new fixture object for each test, so a test may call rec.numeric() with
// other conventions without affecting the next one.
class NumFmt : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running. It has to come before numeric(),
    // which writes through the record pointer.
    ASSERT_NE(rec.get(), nullptr);
    rec.numeric(".", ",", {3});
  }
  HandRecord rec;
};

// ---------------------------------------------------------------- directives

struct DirCase {
  const char* text;  // after the '%'
  // 0 for a prefix that was read, -1 for a refused one. For a refused one the test compares the
  // error number alone and ignores the other columns.
  int result;
  int just;
  char fill;
  int width;
  int prec;
  unsigned flags;
  // Values the read pointer moved over, which leaves it on the conversion letter of a good
  // directive. "2$-7.3s" gives 6: two for the position, one for '-', one for the width and two for
  // ".3".
  int consumed;
};

// Pins how far the prefix reader goes and what it stores. A point without digits leaves the
// precision at -1, and a '0' closes the flags, so "0-5d" stops in front of the '-' with success.
// The formatter then meets '-' where a conversion letter belongs, which is the XN_EBADDIR case of
// FormatErrors.
TEST_F(NumFmt, DirectivePrefixes) {
  const DirCase cases[] = {
      {"-05d", 0, -1, ' ', 5, -1, XN_DF_LEFT, 3},
      {"0-5d", 0, 0, '0', 0, -1, XN_DF_ZERO, 1},
      {"05d", 0, 0, '0', 5, -1, XN_DF_ZERO, 2},
      {".d", 0, 0, ' ', 0, -1, 0, 1},
      {"5.x", 0, 0, ' ', 5, -1, 0, 2},
      {"12d", 0, 0, ' ', 12, -1, 0, 2},
      {"2$s", 0, 0, ' ', 0, -1, 0, 2},
      {"2$-7.3s", 0, -1, ' ', 7, 3, XN_DF_LEFT, 6},
      {"'+ #10.4f", 0, 0, ' ', 10, 4, XN_DF_GROUP | XN_DF_PLUS | XN_DF_SPACE | XN_DF_ALT, 8},
      {"0+5d", 0, 0, '0', 0, -1, XN_DF_ZERO, 1},  // '0' ends the flags
      {".;d", -1, 0, ' ', 0, -1, 0, 1},
      {"5.%", -1, 0, ' ', 5, -1, 0, 2},
      {"99999999999d", -1, 0, ' ', 0, -1, 0, 0},
      {".99999999999f", -1, 0, ' ', 0, -1, 0, 1},
  };
  for (const DirCase& c : cases) {
    WStr f = W(c.text);
    const xn_wcval* p = f.data();
    // The outputs start at their defaults, and a row such as ".d" expects to find those defaults
    // unchanged afterwards.
    int32_t just = 0, width = 0, prec = -1, pos = -7;
    xn_wcval fill = ' ';
    uint32_t flags = 0;
    rec->errslot = 0;
    // No place for the position and no argument list are given. A "2$" is still read and passed
    // over, as the rows with a position show.
    int r = xn_fmtdir(rec, &p, &just, &fill, &width, &prec, &flags, nullptr, nullptr);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(r, c.result);
    if (r == 0) {
      EXPECT_EQ(just, c.just);
      EXPECT_EQ(fill, static_cast<xn_wcval>(c.fill));
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(prec, c.prec);
      EXPECT_EQ(flags, c.flags);
      EXPECT_EQ(p - f.data(), c.consumed);
    } else {
      EXPECT_EQ(rec->errslot, XN_EBADPREFIX);
    }
    (void)pos;
  }
}

TEST_F(NumFmt, DirectivePositionAndStar) {
  WStr f = W("3$*.*d");
  const xn_wcval* p = f.data();
  int32_t just = 0, width = 0, prec = -1, pos = 0;
  xn_wcval fill = ' ';
  uint32_t flags = 0;
  // Without an argument list a '*' width marks the directive suppressed and
  // a '*' precision is refused.
  EXPECT_EQ(xn_fmtdir(rec, &p, &just, &fill, &width, &prec, &flags, &pos, nullptr), -1);
  EXPECT_EQ(rec->errslot, XN_EBADPREFIX);
  // The outputs are filled in while reading, so the position and the suppress flag are already
  // stored when the later '*' precision makes the call fail.
  EXPECT_EQ(pos, 3);
  EXPECT_TRUE(flags & XN_DF_SUPPRESS);
  // With one, both come from it (here through the formatter).
  EXPECT_EQ(fnum(rec, "%*.*d|", 6, 3, 7), "   007|");
  EXPECT_EQ(fnum(rec, "%-*d|", 4, 7), "7   |");
  // A width taken from the arguments is checked as well: two thousand million is refused with an
  // error number instead of being padded out.
  EXPECT_EQ(fnum(rec, "%*d", 2000000000, 1), "ERR45");
  // A negative precision from the arguments counts as none given, so 7 gets no leading zeros.
  EXPECT_EQ(fnum(rec, "%.*d|", -1, 7), "7|");
}

// -------------------------------------------------------- integer and double text

struct LongCase {
  const char* text;
  int grouping;
  int32_t value;
  // Offset of the returned end pointer from the start of the text; 0 means that nothing was read.
  int end;
  int err;
};

// With grouping on, the separators must stand where the record's sizes put them: "1234" and
// "12,34" give INT32_MAX, an end at the start and XN_EINVAL. With grouping off the reader stops at
// the separator, so "1,234" is 1. Text without digits is no error and gives 0. INT32_MAX is also a
// valid value, so the error slot is what tells the two apart.
TEST_F(NumFmt, WideToLong) {
  const LongCase cases[] = {
      {"1,234,567", 1, 1234567, 9, 0},
      {"1234", 1, INT32_MAX, 0, XN_EINVAL},
      {"123", 1, 123, 3, 0},
      {"1,234", 0, 1, 1, 0},
      {"  -42", 0, -42, 5, 0},
      {"  -1,234", 1, -1234, 8, 0},
      {"1,234 kg", 1, 1234, 5, 0},   // the number ends before the unit
      {"1,234,", 1, 1234, 5, 0},     // a separator after the digits is not read
      {"12,34", 1, INT32_MAX, 0, XN_EINVAL},  // a group too short
      {"abc", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"2147483647", 0, INT32_MAX, 10, 0},
      {"-2147483648", 0, INT32_MIN, 11, 0},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.text);
    Exact t(c.text);
    xn_wcval* end = nullptr;
    rec->errslot = 0;
    EXPECT_EQ(xn_wcstol(rec, t.get(), &end, 10, c.grouping), c.value);
    EXPECT_EQ(end - t.get(), c.end);
    EXPECT_EQ(rec->errslot, c.err);
  }
  // 256 characters of grouped text are more than the reader checks.
  std::string longtext(300, '1');
  Exact t(longtext);
  EXPECT_EQ(xn_wcstol(rec, t.get(), nullptr, 10, 1), INT32_MAX);
  EXPECT_EQ(rec->errslot, XN_EINVAL);
}

// Results are held to 32 bits even where long is wider, and an overflow is reported through errno
// rather than the error slot. The unsigned reader accepts a minus sign and wraps: "-1" is
// 4294967295 without a range error, while "-4294967296" has a magnitude beyond 32 bits and gives
// ERANGE.
TEST_F(NumFmt, RangeErrorsKeepThirtyTwoBits) {
  struct Case {
    const char* text;
    int base;
    long long value;
    bool range;
    bool is_unsigned;
  } cases[] = {
      {"2147483648", 10, INT32_MAX, true, false},  {"-2147483649", 10, INT32_MIN, true, false},
      {"-1", 10, 4294967295LL, false, true},       {"4294967295", 10, 4294967295LL, false, true},
      {"4294967296", 10, 4294967295LL, true, true}, {"-4294967296", 10, 4294967295LL, true, true},
      {"ff", 16, 255, false, false},               {"0x7fffffff", 0, INT32_MAX, false, false},
      {"777", 8, 511, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Exact t(c.text);
    // Reset for each row, since an ERANGE left by an earlier one would make a good row look out of
    // range.
    errno = 0;
    // Both results are widened to long long, which holds INT32_MIN as well as 4294967295, so one
    // column serves the signed and the unsigned reader.
    long long v = c.is_unsigned ? static_cast<long long>(xn_wcstoul(rec, t.get(), nullptr, c.base, 0))
                                : xn_wcstol(rec, t.get(), nullptr, c.base, 0);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(errno == ERANGE, c.range);
  }
}

// Some rows pin rules that strtod does not have: "1e5" ends after the 1, and "-.5" is read with
// grouping on but refused with it off. A misplaced separator, as in "12,34.5", refuses the whole
// number and leaves the end at the start.
TEST_F(NumFmt, WideToDouble) {
  struct Case {
    const char* text;
    int grouping;
    double value;
    int end;
  } cases[] = {
      {"1.5e+3", 0, 1500.0, 6}, {"1e5", 0, 1.0, 1},       {"-.5", 0, 0.0, 0},   {"-.5", 1, -0.5, 3},
      {".5", 0, 0.5, 2},        {"1,234.5", 1, 1234.5, 7}, {"1,234.5", 0, 1.0, 1}, {"12,34.5", 1, 0.0, 0},
      {"  -7.25x", 0, -7.25, 7}, {"", 0, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Exact t(c.text);
    xn_wcval* end = nullptr;
    EXPECT_EQ(xn_wcstod(rec, t.get(), &end, c.grouping), c.value);
    EXPECT_EQ(end - t.get(), c.end);
  }
  // Point and separator change places, which shows that the reader takes both from the record: the
  // dots of "1.234.567,5" are now separators and the comma starts the fraction.
  rec.numeric(",", ".", {3});
  Exact t("3,25");
  EXPECT_EQ(xn_wcstod(rec, t.get(), nullptr, 0), 3.25);
  Exact g("1.234.567,5");
  EXPECT_EQ(xn_wcstod(rec, g.get(), nullptr, 1), 1234567.5);
  // A number of more than the work area's 256 characters is refused.
  Exact big(std::string(400, '9'));
  xn_wcval* end = nullptr;
  EXPECT_EQ(xn_wcstod(rec, big.get(), &end, 0), 0.0);
  EXPECT_EQ(end, big.get());
  EXPECT_EQ(rec->errslot, XN_EINVAL);
}

// The room includes the terminator: "-1,234,567" has ten characters, so 11 is enough and 10 fails.
// A grouped "-123" needs 6, one more than its sign, digits and terminator take up. Success returns
// 0 with grouping and the length plus terminator without it, so "FF" gives 3. A failed row still
// expects an empty, terminated text.
TEST_F(NumFmt, LongToWide) {
  struct Case {
    int32_t value;
    int base;
    int grouping;
    int room;
    int result;
    const char* text;
    int err;
  } cases[] = {
      {-1234567, 10, 1, 11, 0, "-1,234,567", 0}, {-1234567, 10, 1, 10, -1, "", XN_E2BIG},
      {-123, 10, 1, 6, 0, "-123", 0},            {-123, 10, 1, 5, -1, "", XN_E2BIG},
      {255, 16, 0, 8, 3, "FF", 0},               {1234, 10, 0, 4, -1, "", XN_E2BIG},
      {1234, 10, 0, 5, 5, "1234", 0},            {7, 1, 0, 8, -1, "", XN_EINDEX},
      {7, 37, 0, 8, -1, "", XN_EINDEX},          {INT32_MIN, 10, 0, 16, 12, "-2147483648", 0},
      {INT32_MIN, 2, 0, 40, 34, "-10000000000000000000000000000000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " room " + std::to_string(c.room));
    // One value more than the room is allocated, as a guard that must keep its 0xDEAD.
    std::vector<xn_wcval> out(static_cast<size_t>(c.room) + 1, 0xDEAD);
    rec->errslot = 0;
    EXPECT_EQ(xn_ltowcs(rec, out.data(), c.room, c.value, c.base, c.grouping), c.result);
    EXPECT_EQ(N(out.data()), c.text);
    EXPECT_EQ(out[static_cast<size_t>(c.room)], 0xDEADu);  // nothing past the room
    EXPECT_EQ(rec->errslot, c.err);
  }
  std::vector<xn_wcval> out(20);
  // The largest unsigned value has to come out without a sign and with its separators; as a signed
  // number it would be -1.
  EXPECT_EQ(xn_ultowcs(rec, out.data(), 20, 4294967295u, 10, 1), 0);
  EXPECT_EQ(N(out.data()), "4,294,967,295");
  unsigned char mb[8];
  // "-1234" needs five bytes and a terminator, so a size of 5 must fail. The pattern makes a stray
  // write to mb[5], the first byte outside that size, visible.
  memset(mb, 0x55, sizeof mb);
  EXPECT_EQ(xn_ltombs(rec, mb, 5, -1234, 10, 0), 5 == 5 ? -1 : 0);
  EXPECT_EQ(mb[5], 0x55);
  // The multibyte writers return the length without the terminator, 5 here, whereas the ungrouped
  // wide writer counts it.
  EXPECT_EQ(xn_ltombs(rec, mb, 6, -1234, 10, 0), 5);
  EXPECT_STREQ(C(mb), "-1234");
  EXPECT_EQ(xn_ultombs(rec, mb, 8, 255, 16, 0), 2);
  EXPECT_STREQ(C(mb), "FF");
}

TEST_F(NumFmt, MultibyteConversions) {
  unsigned char* end = nullptr;
  rec->errslot = 0;
  // Empty text is an error for the multibyte readers: they return the largest value of their type
  // and set XN_EEMPTY, whereas the wide reader gives 0 and no error. The double reader returns
  // 2147483647.0.
  EXPECT_EQ(xn_mbstol(rec, U(""), &end, 10, 0), INT32_MAX);
  EXPECT_EQ(rec->errslot, XN_EEMPTY);
  EXPECT_EQ(xn_mbstoul(rec, U(""), nullptr, 10, 0), UINT32_MAX);
  EXPECT_EQ(xn_mbstod(rec, U(""), nullptr, 0), 2147483647.0);
  const unsigned char* s = U(" 12,345 rest");
  EXPECT_EQ(xn_mbstol(rec, s, &end, 10, 1), 12345);
  // The end offset counts the leading blank too: one blank and the six characters of "12,345" make
  // 7. Without grouping the reader stops at the comma, at offset 3.
  EXPECT_EQ(end - s, 7);
  EXPECT_EQ(xn_mbstoul(rec, s, &end, 10, 0), 12u);
  EXPECT_EQ(end - s, 3);
  EXPECT_EQ(xn_mbstod(rec, U("2.5e-1 x"), &end, 0), 0.25);
}

// The same readers in a code set of one- to three-byte characters: the end
// is carried back over whole characters.
TEST(NumConvEuc, EndCarriedOverCharacters) {
  mbtest::LocHolder loc(mbtest::euc_locale());
  ASSERT_NE(loc.loc, nullptr);
  // "\xA1\xA1" is an ideographic space of the code set.
  const unsigned char text[] = {0xA1, 0xA1, '4', '2', 0xA3, 0xC1, 0};
  unsigned char* end = nullptr;
  EXPECT_EQ(xn_mbstol(loc, text, &end, 10, 0), 42);
  // The end is a byte offset: two bytes for the wide space and one for each digit make 4, although
  // only three characters were read. It must not fall inside the two-byte character that follows.
  EXPECT_EQ(end - text, 4);
  unsigned char out[16];
  EXPECT_EQ(xn_ltombs(loc, out, 16, -5, 10, 0), 2);
  EXPECT_STREQ(C(out), "-5");
}

// ------------------------------------------------------------- formatting

struct FmtCase {
  const char* fmt;
  int a;
  // Passed on every call, even if the format reads one argument; a variadic function may leave
  // surplus arguments unread.
  int b;
  const char* expected;
};

// Negative values in bases other than ten are written as sign and magnitude, so -255 under "%x" is
// "-ff". The 'q' letter writes base four: 7 is 1*4+3, hence "13". Zeros that fill a width are not
// grouped, and they go in front of a "0x" prefix: four zeros and "0xff" make the eight characters
// of "00000xff". A '0' flag stays in force beside a precision.
TEST_F(NumFmt, IntegerDirectives) {
  const FmtCase cases[] = {
      {"%d %d", -1, 2, "-1 2"},
      {"%X %x", 255, 255, "FF ff"},
      {"%x", -255, 0, "-ff"},
      {"%u", -1, 0, "4294967295"},
      {"%#o", 8, 0, "010"},
      {"%#x", 255, 0, "0xff"},
      {"%#08x", 255, 0, "00000xff"},
      {"%'d", 1234567, 0, "1,234,567"},
      {"%+d", 5, 0, "+5"},
      {"% d", 5, 0, " 5"},
      {"%b", 5, 0, "101"},
      {"%q", 7, 0, "13"},
      {"%hd", 65535, 0, "-1"},
      {"%hu", -1, 0, "65535"},
      {"%hx", 0x12345, 0, "2345"},
      {"%+x|% o", 255, 8, "+ff| 10"},
      {"%-6d|", -42, 0, "-42   |"},
      {"%06d", -42, 0, "-00042"},
      {"%'012d", 1234567, 0, "0001,234,567"},
      {"%'15.9d", 1234567, 0, "    001,234,567"},
      // The library's own rules where printf differs.
      {"%#o", 0, 0, "00"},
      {"%#x", 0, 0, "0x0"},
      {"%.0d", 0, 0, "0"},
      {"%08.3d", 42, 0, "00000042"},
      {"%li %Lu %Hd", -3, -3, "-3 4294967293 "},
  };
  for (const FmtCase& c : cases) {
    SCOPED_TRACE(c.fmt);
    // The "%Hd" row has three directives, so it needs a third argument. That 0 prints as "0",
    // which is added to an expected text ending in the blank before it.
    if (strstr(c.fmt, "%Hd") != nullptr) {
      EXPECT_EQ(fnum(rec, c.fmt, c.a, c.b, 0), std::string(c.expected) + "0");
    } else {
      EXPECT_EQ(fnum(rec, c.fmt, c.a, c.b), c.expected);
    }
  }
}

// Group sizes count from the right. The last size repeats, a 0 repeats the one before it, and -1
// ends the grouping. With {1, 2, 0} the number 1234567 splits into 7, then 56, 34 and 12, giving
// "12,34,56,7". An empty list or a leading 0 means no separators.
TEST_F(NumFmt, GroupingRules) {
  struct Case {
    std::vector<int> groups;
    int value;
    const char* expected;
  } cases[] = {
      {{3}, 1234567, "1,234,567"},     {{3, 2}, 1234567, "12,34,567"}, {{3, -1}, 1234567, "1234,567"},
      {{3, 0}, 1234567, "1,234,567"},  {{0}, 1234567, "1234567"},      {{}, 1234567, "1234567"},
      {{1, 2, 0}, 1234567, "12,34,56,7"}, {{3}, -999, "-999"},       {{3}, 1000, "1,000"},
  };
  for (const Case& c : cases) {
    rec.numeric(".", ",", c.groups);
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(fnum(rec, "%'d", c.value), c.expected);
  }
  // Longer signs and separators of the locale.
  rec.numeric(",", "'.", {3}, "plus", "minus");
  // The blank of "% d" is as wide as the positive sign it stands for: with "plus" as the sign, 5
  // gets four blanks before it.
  EXPECT_EQ(fnum(rec, "%'d|%+d|% d|%d", -1234567, 5, 5, -5), "minus1'.234'.567|plus5|    5|minus5");
  EXPECT_EQ(fnum(rec, "%'10.2f|%+.1f", -1234.5, 2.25), "minus1'.234,50| plus2,2");
}

// Widths pad and precisions cut, and a width smaller than the text cuts nothing. "%c" takes a
// pointer to the bytes of a character, since one character can have several bytes, while "%lc"
// takes the wide value itself.
TEST_F(NumFmt, CharacterAndStringDirectives) {
  EXPECT_EQ(fnum(rec, "%5s|", "abcdef"), "abcdef|");
  EXPECT_EQ(fnum(rec, "%3.2s|", "abcdef"), " ab|");
  EXPECT_EQ(fnum(rec, "%-3.3s|", "abcdef"), "abc|");
  EXPECT_EQ(fnum(rec, "%-5s|%05s", "ab", "cd"), "ab   |000cd");
  WStr w = W("wide");
  EXPECT_EQ(fnum(rec, "%ls %.2ls", w.data(), w.data()), "wide wi");
  EXPECT_EQ(fnum(rec, "%c%3c%-3c|", "x", "y", "z"), "x  yz  |");
  EXPECT_EQ(fnum(rec, "%lc", static_cast<unsigned>('Q')), "Q");
  // An empty string has no character to write and gives error 1; a null pointer gives error 2 for
  // both "%c" and "%s".
  EXPECT_EQ(fnum(rec, "%c", ""), "ERR1");
  EXPECT_EQ(fnum(rec, "%c", static_cast<const char*>(nullptr)), "ERR2");
  EXPECT_EQ(fnum(rec, "%s", static_cast<const char*>(nullptr)), "ERR2");
}

TEST_F(NumFmt, FloatingDirectives) {
  // The double nearest to 1.005 lies slightly below it, so correct rounding gives 1.00 and not
  // 1.01.
  EXPECT_EQ(fnum(rec, "%.2f", 1.005), "1.00");  // the C library's rounding
  EXPECT_EQ(fnum(rec, "%'.2f", 1234567.891), "1,234,567.89");
  // Grouping counts the digits that are written: 999999.996 rounds to seven.
  EXPECT_EQ(fnum(rec, "%'.2f", 999999.996), "1,000,000.00");
  EXPECT_EQ(fnum(rec, "%'14.2f|", 999999.996), "  1,000,000.00|");
  // The text "1,234.50" has eight characters; six zeros fill the width of 14 and get no
  // separators.
  EXPECT_EQ(fnum(rec, "%'014.2f", 1234.5), "0000001,234.50");
  EXPECT_EQ(fnum(rec, "%f", -0.0), "0.000000");  // -0 is not negative
  EXPECT_EQ(fnum(rec, "%e|%G", 12345.678, 1e-10), "1.234568e+04|1E-10");
  EXPECT_EQ(fnum(rec, "%f %f", INFINITY, -INFINITY), "inf -inf");
  rec.numeric(",", ".", {3});
  // 12345.25 is an exact tie at one digit and goes to the even digit 2.
  EXPECT_EQ(fnum(rec, "%.2f|%'.1f", 3.25, 12345.25), "3,25|12.345,2");
}

// XN_ENOREG marks a format that ends before its conversion letter, XN_EBADDIR a letter that is not
// known; "%%" is among those. A width of 1000000 passes the prefix reader and then fails on size,
// while 2000000 is refused by the reader itself. "%100f" fails although 100 values would fit in
// the area of fnum, so floating directives have a tighter limit of their own.
TEST_F(NumFmt, FormatErrors) {
  struct Case {
    const char* fmt;
    int err;
  } cases[] = {
      {"%0-5d", XN_EBADDIR}, {"%%", XN_EBADDIR}, {"%k", XN_EBADDIR},   {"abc%", XN_ENOREG},
      {"%5", XN_ENOREG},     {"%l", XN_ENOREG},  {"%.;d", XN_EBADPREFIX}, {"%100f", XN_E2BIG},
      {"%.600f", XN_E2BIG},  {"%1000000d", XN_E2BIG}, {"%2000000d", XN_EBADPREFIX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(fnum(rec, c.fmt, 1, 1.0), "ERR" + std::to_string(c.err));
  }
  // A record without numeric conventions has no decimal point to write.
  HandRecord bare;
  EXPECT_EQ(fnum(bare, "%f", 1.5), "ERR1");
  // Integers need no decimal point, so they still work on the bare record. The missing plus sign
  // is left out without an error.
  EXPECT_EQ(fnum(bare, "%d|%+d", 1, 2), "1|2");
  // Base checks of the integer writer.
  xn_wcval area[8];
  xn_wcval* cur = area;
  int count = 0;
  EXPECT_EQ(xn_fmt_int(rec, 5, 0, 37, &count, 7, &cur, 0, -1, 0), -1);
  EXPECT_EQ(rec->errslot, XN_EINDEX);
  EXPECT_EQ(xn_fmt_int(rec, 5, 0, 1, &count, 7, &cur, 0, -1, 0), -1);
  // The value is passed as a magnitude with the sign beside it: 35 marked negative in base 36 is
  // "-Z", padded to width 3. The count and the write pointer must both move by three, since a
  // caller goes on writing from them.
  EXPECT_EQ(xn_fmt_int(rec, 35, 1, 36, &count, 7, &cur, 3, -1, XN_DF_UPPER), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(cur - area, 3);
  EXPECT_EQ(area[0], static_cast<xn_wcval>(' '));
  EXPECT_EQ(area[1], static_cast<xn_wcval>('-'));
  EXPECT_EQ(area[2], static_cast<xn_wcval>('Z'));
}

// Every capacity below the text's length fails with 14 and never writes
// past the area; the terminator always has its place.
TEST_F(NumFmt, OutputSizeHonoured) {
  struct Case {
    const char* fmt;
    // The formatters are variadic, so each row wraps its call in a function with the arguments
    // fixed. The wide and the multibyte form must pass the same arguments, because both are
    // compared with one expected text.
    std::function<int(xn_locrec*, xn_wcval*, int, const xn_wcval*)> wide;
    std::function<int(xn_locrec*, unsigned char*, int, const unsigned char*)> mb;
  };
  const Case cases[] = {
      {"ab%'d", [](xn_locrec* l, xn_wcval* o, int c, const xn_wcval* f) { return xn_wcsfnum(l, o, c, f, 1234567); },
       [](xn_locrec* l, unsigned char* o, int c, const unsigned char* f) { return xn_mbsfnum(l, o, c, f, 1234567); }},
      {"%10.3f|", [](xn_locrec* l, xn_wcval* o, int c, const xn_wcval* f) { return xn_wcsfnum(l, o, c, f, 3.5); },
       [](xn_locrec* l, unsigned char* o, int c, const unsigned char* f) { return xn_mbsfnum(l, o, c, f, 3.5); }},
      {"%-8s!", [](xn_locrec* l, xn_wcval* o, int c, const xn_wcval* f) { return xn_wcsfnum(l, o, c, f, "xyz"); },
       [](xn_locrec* l, unsigned char* o, int c, const unsigned char* f) { return xn_mbsfnum(l, o, c, f, "xyz"); }},
      {"%#x %o", [](xn_locrec* l, xn_wcval* o, int c, const xn_wcval* f) { return xn_wcsfnum(l, o, c, f, 255, 8); },
       [](xn_locrec* l, unsigned char* o, int c, const unsigned char* f) { return xn_mbsfnum(l, o, c, f, 255, 8); }},
      {"%c%3c", [](xn_locrec* l, xn_wcval* o, int c, const xn_wcval* f) { return xn_wcsfnum(l, o, c, f, "a", "b"); },
       [](xn_locrec* l, unsigned char* o, int c, const unsigned char* f) { return xn_mbsfnum(l, o, c, f, "a", "b"); }},
      {"%+.2e", [](xn_locrec* l, xn_wcval* o, int c, const xn_wcval* f) { return xn_wcsfnum(l, o, c, f, -1e100); },
       [](xn_locrec* l, unsigned char* o, int c, const unsigned char* f) { return xn_mbsfnum(l, o, c, f, -1e100); }},
  };
  for (const Case& k : cases) {
    WStr wf = W(k.fmt);
    std::vector<xn_wcval> big(400);
    // A run in a roomy area gives the length and text that the runs with smaller sizes are
    // measured against.
    int full_len = k.wide(rec, big.data(), 399, wf.data());
    ASSERT_GT(full_len, 0) << k.fmt;
    std::string full = N(big.data());
    // Covers every size from nothing up to one more than needed. "ab1,234,567" has 11 characters,
    // so 0 to 10 must fail and 11 and 12 succeed.
    for (int cap = 0; cap <= full_len + 1; ++cap) {
      SCOPED_TRACE(std::string(k.fmt) + " cap " + std::to_string(cap));
      // Two values more than cap: one for the terminator and one as a guard, checked after success
      // and failure alike.
      std::vector<xn_wcval> out(static_cast<size_t>(cap) + 2, 0xDEAD);
      rec->errslot = 0;
      int r = k.wide(rec, out.data(), cap, wf.data());
      if (cap >= full_len) {
        EXPECT_EQ(r, full_len);
        EXPECT_EQ(N(out.data()), full);
      } else {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(rec->errslot, XN_E2BIG);
      }
      EXPECT_EQ(out[static_cast<size_t>(cap) + 1], 0xDEADu);
      // The multibyte form in an area of exactly n bytes and the terminator.
      std::unique_ptr<unsigned char[]> mb(new unsigned char[static_cast<size_t>(cap) + 1]);
      rec->errslot = 0;
      r = k.mb(rec, mb.get(), cap, U(k.fmt));
      // The texts are plain ASCII in a single-byte record, so the byte count equals the wide
      // length and full_len serves both forms. A row with multibyte output would need a length of
      // its own.
      if (cap >= full_len) {
        EXPECT_EQ(r, full_len);
        EXPECT_EQ(std::string(C(mb.get())), full);
      } else {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(rec->errslot, XN_E2BIG);
      }
    }
  }
}

// ---------------------------------------------------------------- parsing

TEST_F(NumFmt, ParsingCases) {
  int32_t a = -9, b = -9;
  Exact abc("abc");
  // The vector made by W() lives until the end of the full expression, so its data stays valid
  // during the call. "%d" finds no digits, stores 0 and still counts, and "%s" counts as well with
  // a null destination, hence 2.
  EXPECT_EQ(xn_wcspnum(rec, abc.get(), W("%d%s").data(), &a, nullptr), 2);
  EXPECT_EQ(a, 0);
  Exact t2("12 34");
  a = b = -9;
  // The '*' reads 12 without storing it; it uses up no argument and is not counted.
  EXPECT_EQ(xn_wcspnum(rec, t2.get(), W("%*d%d").data(), &a), 1);
  EXPECT_EQ(a, 34);
  unsigned char s[32];
  Exact t3("  rest of it");
  // Without a width, "%s" skips the leading blanks and takes all the rest, inner blanks included,
  // where scanf would stop at the first blank.
  EXPECT_EQ(xn_wcspnum(rec, t3.get(), W("%s").data(), s), 1);
  EXPECT_STREQ(C(s), "rest of it");
  // A string with a width takes that many characters, and the next
  // directive reads on after them.
  Exact t4("xy42");
  EXPECT_EQ(xn_wcspnum(rec, t4.get(), W("%2s%d").data(), s, &a), 2);
  EXPECT_STREQ(C(s), "xy");
  EXPECT_EQ(a, 42);
  Exact t5("12345");
  // The width ends the first number after three digits, and the second directive carries on with
  // "45".
  EXPECT_EQ(xn_wcspnum(rec, t5.get(), W("%3d%d").data(), &a, &b), 2);
  EXPECT_EQ(a, 123);
  EXPECT_EQ(b, 45);
  int16_t h = 0;
  Exact t6("-70000");
  // Only the low 16 bits are stored: -70000 plus 65536 is -4464.
  EXPECT_EQ(xn_wcspnum(rec, t6.get(), W("%hd").data(), &h), 1);
  EXPECT_EQ(h, static_cast<int16_t>(-70000));
  double d = 0;
  Exact t7("x=1,234.5e2");
  // The "x=" of the format has to match the text. The exponent applies to the grouped number:
  // 1234.5 times 100 is 123450.
  EXPECT_EQ(xn_wcspnum(rec, t7.get(), W("x=%'f").data(), &d), 1);
  EXPECT_EQ(d, 123450.0);
  Exact t8("-1.5e2");
  EXPECT_EQ(xn_wcspnum(rec, t8.get(), W("%le").data(), &d), 1);
  EXPECT_EQ(d, -150.0);
  Exact t9("  0x1f 17 z");
  xn_wcval c = 0;
  EXPECT_EQ(xn_wcspnum(rec, t9.get(), W("%x %o %lc").data(), &a, &b, &c), 3);
  EXPECT_EQ(a, 31);
  EXPECT_EQ(b, 15);
  EXPECT_EQ(c, static_cast<xn_wcval>('z'));
  // A format without directives returns -1 even though the text matches it.
  EXPECT_EQ(xn_mbspnum(rec, U("abc"), U("abc")), -1);
  EXPECT_EQ(xn_mbspnum(rec, U("7 and 8"), U("%d and %d"), &a, &b), 2);
  EXPECT_EQ(b, 8);
}

// The return value counts what was stored before the failure: "5x" against "%dy" stores 5, then
// fails on the letter and returns 1. An error therefore has to be read from the error slot, not
// from the count.
TEST_F(NumFmt, ParsingErrors) {
  int32_t a = 0;
  uint32_t u = 0;
  struct Case {
    const char* text;
    const char* fmt;
    int assigned;
    int err;
  } cases[] = {
      {"-5", "%u", 0, XN_EBADDIR},     {"5x", "%dy", 1, XN_EBADDIR}, {"5", "%", 0, XN_ENOREG},
      {"5", "%.;d", 0, XN_EBADPREFIX}, {"5", "%k", 0, XN_EBADDIR},   {"1 2", "%d,%d", 1, XN_EBADDIR},
      {"12", "%1d%1d%1d", 3, 0},  // no minimum: an empty reading gives 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.fmt);
    Exact t(c.text);
    rec->errslot = 0;
    // "%u" gets a pointer to an unsigned value. The other formats store up to three ints, and as
    // their values are not compared, all may go to one variable.
    int r = strcmp(c.fmt, "%u") == 0 ? xn_wcspnum(rec, t.get(), W(c.fmt).data(), &u)
                                     : xn_wcspnum(rec, t.get(), W(c.fmt).data(), &a, &a, &a);
    EXPECT_EQ(r, c.assigned);
    EXPECT_EQ(rec->errslot, c.err);
  }
  // A minimum count that the digits do not reach fails.
  Exact t("7");
  // In parsing, the precision is the least number of digits: "7" has one of the three asked for,
  // so nothing is assigned.
  EXPECT_EQ(xn_wcspnum(rec, t.get(), W("%.3d").data(), &a), 0);
}

// ------------------------------------------------ oracles: glibc's snprintf

class NumOracle : public ::testing::TestWithParam<LocalePair> {};

// Builds one random directive that both the library and printf must write alike, and leaves out
// the combinations where their rules differ. The conversion letter is handed back so that the
// caller can pick a fitting value.
std::string random_int_directive(std::mt19937_64& r, char* letter) {
  static const char letters[] = "diuoxX";
  *letter = letters[r() % 6];
  std::string f = "%";
  bool zero = false;
  if (r() % 3 == 0) f += '-';
  // The octal and hexadecimal letters are signed here; printf's are not, so
  // their '+' and ' ' forms have hand cases instead.
  bool is_signed_c = *letter == 'd' || *letter == 'i';
  if (r() % 3 == 0 && is_signed_c) f += '+';
  if (r() % 4 == 0 && is_signed_c) f += ' ';
  bool alt = r() % 4 == 0 && (*letter == 'o' || *letter == 'x' || *letter == 'X');
  if (alt) f += '#';
  bool prec = r() % 3 == 0;
  // Zero padding goes before the "0x" prefix here, after it in printf.
  bool hex_alt = alt && *letter != 'o';
  // The '0' comes after the other flags because it ends them in this library. It is left out
  // beside a precision, where printf ignores it but this library still pads with zeros.
  if (r() % 3 == 0 && !prec && !hex_alt && f.find('-') == std::string::npos) {
    f += '0';
    zero = true;
  }
  (void)zero;
  // A width drawn as 0 becomes a lone '0', which reads as the zero flag without a width and pads
  // nothing.
  if (r() % 2) f += std::to_string(r() % 20);
  // The precision starts at 1, because "%.0d" of 0 writes "0" here and nothing in printf.
  if (prec) f += "." + std::to_string(1 + r() % 12);
  f += *letter;
  return f;
}

TEST_P(NumOracle, IntegerDirectivesMatchSnprintf) {
  Loaded l(GetParam());
  // Skips when either the generated object or its glibc twin could not be loaded, as the
  // comparison needs both.
  if (!l.ok()) GTEST_SKIP() << "locale object not generated";
  auto& r = rng();
  for (int i = 0; i < 4000; ++i) {
    char letter;
    std::string f = random_int_directive(r, &letter);
    int v = static_cast<int>(r());
    // A quarter of the values are cut to at most three digits, so that widths and precisions often
    // have something to pad.
    if (r() % 4 == 0) v %= 1000;
    // Signed letters of other bases than 10 write sign and magnitude; '#'
    // forms of 0 differ: those have hand cases.
    if (letter == 'o' || letter == 'x' || letter == 'X') v = v < 0 ? -(v + 1) : v;
    if (v == 0 && f.find('#') != std::string::npos) v = 1;
    if (v == 0 && f.find(".") != std::string::npos) v = 7;
    SCOPED_TRACE(f + " of " + std::to_string(v));
    EXPECT_EQ(mbfnum(l.loc, f.c_str(), v), cfmt(l.glibc, f.c_str(), v));
  }
  // Grouping with the locale's separator.
  for (int i = 0; i < 2000; ++i) {
    int v = static_cast<int>(r());
    // The bar after the directive marks where the padding of a left-aligned number ends.
    std::string f = std::string("%'") + (r() % 2 ? "-" : "") + std::to_string(r() % 16) + "d|";
    SCOPED_TRACE(f + " of " + std::to_string(v));
    EXPECT_EQ(mbfnum(l.loc, f.c_str(), v), cfmt(l.glibc, f.c_str(), v));
  }
}

TEST_P(NumOracle, FloatingDirectivesMatchSnprintf) {
  Loaded l(GetParam());
  if (!l.ok()) GTEST_SKIP() << "locale object not generated";
  auto& r = rng();
  static const char letters[] = "eEfgG";
  std::uniform_real_distribution<double> mant(1.0, 10.0);
  for (int i = 0; i < 6000; ++i) {
    char letter = letters[r() % 5];
    double v = mant(r) * pow(10.0, static_cast<int>(r() % 41) - 20);
    if (r() % 2) v = -v;
    // Replaces the value after the sign was chosen, so a 0 drawn here is positive. The library
    // writes -0.0 without a sign, which would not match printf.
    if (r() % 10 == 0) v = static_cast<double>(static_cast<int>(r() % 100000)) / 100.0;
    std::string f = "%";
    bool group = letter == 'f' && r() % 3 == 0;
    if (group) f += '\'';
    if (r() % 3 == 0) f += '-';
    if (r() % 3 == 0) f += '+';
    if (r() % 4 == 0) f += ' ';
    if (r() % 4 == 0) f += '#';
    if (r() % 3 == 0 && f.find('-') == std::string::npos && !group) f += '0';
    // Widths stay below 40, well under the 100 that the library refuses for floating directives.
    if (r() % 2) f += std::to_string(r() % 40);
    if (r() % 2) f += "." + std::to_string(r() % 18);
    f += letter;
    // Drawn magnitudes stay below 1e21, so a value divided here ends up below 1e11. No "%f" text
    // then has more than 16 digits before its point.
    if (letter == 'f' && fabs(v) > 1e15) v /= 1e10;
    SCOPED_TRACE(f + " of " + std::to_string(v));
    EXPECT_EQ(mbfnum(l.loc, f.c_str(), v), cfmt(l.glibc, f.c_str(), v));
  }
}

// Format then parse gives the value back.
TEST_P(NumOracle, RoundTrips) {
  Loaded l(GetParam());
  if (!l.ok()) GTEST_SKIP() << "locale object not generated";
  auto& r = rng();
  std::uniform_real_distribution<double> mant(1.0, 10.0);
  for (int i = 0; i < 10000; ++i) {
    int32_t v = static_cast<int32_t>(r());
    std::string g = mbfnum(l.loc, "%'d", v);
    unsigned char* end = nullptr;
    ASSERT_EQ(xn_mbstol(l.loc, U(g.c_str()), &end, 10, 1), v) << g;
    // A zero byte at the end pointer shows that the whole text was read, separators included.
    EXPECT_EQ(*end, 0) << g;
    int32_t back = 0;
    // The brackets make the parser match literal characters on both sides and stop the number at
    // "]".
    std::string p = mbfnum(l.loc, "[%d]", v);
    ASSERT_EQ(xn_mbspnum(l.loc, U(p.c_str()), U("[%d]"), &back), 1) << p;
    ASSERT_EQ(back, v) << p;

    double x = mant(r) * pow(10.0, static_cast<int>(r() % 61) - 30) * (r() % 2 ? -1 : 1);
    // "%.17e" writes 18 significant digits. 17 are enough to identify a double, so the value read
    // back can be compared for exact equality.
    std::string e = mbfnum(l.loc, "%.17e", x);
    double y = 0;
    ASSERT_EQ(xn_mbspnum(l.loc, U(e.c_str()), U("%le"), &y), 1) << e;
    ASSERT_EQ(y, x) << e;
    // A whole number of cents of at most 1e12 in magnitude, divided by 100. That is at most 13
    // significant digits, few enough for two decimals to bring back the same double.
    double cents = static_cast<double>(static_cast<int64_t>(r() % 2000000000000LL) - 1000000000000LL) / 100.0;
    std::string f = mbfnum(l.loc, "%'.2f", cents);
    double z = xn_mbstod(l.loc, U(f.c_str()), &end, 1);
    ASSERT_EQ(z, cents) << f;
    EXPECT_EQ(*end, 0) << f;
  }
}

// The generator gives each locale a readable test name. Test names may hold only letters, digits
// and underscores, so "en_US.ISO-8859-1" becomes "en_US_ISO_8859_1".
INSTANTIATE_TEST_SUITE_P(Locales, NumOracle, ::testing::ValuesIn(oracle_locales()),
                         [](const ::testing::TestParamInfo<LocalePair>& i) {
                           std::string n = i.param.glibc;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace

namespace {

// In a multibyte code set, widths and precisions count characters and the
// multibyte area's size counts bytes.
TEST(NumFmtEuc, CharactersAndBytes) {
  mbtest::LocHolder loc(mbtest::euc_locale());
  ASSERT_NE(loc.loc, nullptr);
  const char* kana = "\xA4\xA2\xA4\xA4\xA4\xA6";  // three two-byte characters
  unsigned char out[32];
  // The width of 4 counts characters, so three kana get one blank. The result counts bytes: 3 for
  // "[" and the two bars, 7 for the padded kana, 4 for the two that the precision keeps, 2 for the
  // single character and 1 for "]", 17 in all.
  EXPECT_EQ(xn_mbsfnum(loc, out, 31, U("[%4s|%.2s|%c]"), kana, kana, kana), 17);
  EXPECT_STREQ(C(out), "[ \xA4\xA2\xA4\xA4\xA4\xA6|\xA4\xA2\xA4\xA4|\xA4\xA2]");
  std::unique_ptr<unsigned char[]> small(new unsigned char[6]);
  loc->errslot = 0;
  EXPECT_EQ(xn_mbsfnum(loc, small.get(), 5, U("%s"), kana), -1);  // 6 bytes do not fit in 5
  EXPECT_EQ(loc->errslot, XN_E2BIG);
  // The lone 0xA4 begins a two-byte character whose second byte is missing, so the call fails
  // although a single byte would fit.
  EXPECT_EQ(xn_mbsfnum(loc, small.get(), 5, U("%c"), "\xA4"), -1);  // an incomplete character
  unsigned char s[16], c[4] = {};
  int32_t v = 0;
  const char* text = "12\xA1\xA1\xA4\xA2\xA4\xA4";  // an ideographic space between
  // The blank in the format passes over the two-byte ideographic space. "%c" then stores one whole
  // character, both its bytes, and "%s" takes what is left.
  EXPECT_EQ(xn_mbspnum(loc, U(text), U("%d %c%s"), &v, c, s), 3);
  EXPECT_EQ(v, 12);
  // Compares exactly the two bytes of the character, without relying on a terminator after them.
  EXPECT_EQ(std::string(C(c), 2), "\xA4\xA2");
  EXPECT_STREQ(C(s), "\xA4\xA4");
}

}  // namespace
