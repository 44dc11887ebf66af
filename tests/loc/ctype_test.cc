// Tests of character classes and case: class names and masks, the class
// test of wide values and multibyte characters, single-character and string
// case conversion with the output sizing rule, in records of each code-set
// kind; and, for the generated EUC-JP and UTF-8 locale objects, agreement
// of every charmap character's classes and case with glibc.
#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <string>
#include <vector>

#include "mb_charmap.h"
#include "mb_fixture.h"

using namespace mbtest;

namespace {

// Changes only the pointer's type. No length goes with it, so literals with zero bytes inside need
// their size from the caller.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// The four records are built once and shared by every test of the suite. A test that alters a
// record must therefore put it back, and one that checks errslot has to clear it first, since an
// earlier call may have left a number there.
class CtypeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sb_ = single_byte_locale();
    euc_ = euc_locale();
    two_ = two_byte_locale();
    len_ = lengthening_locale();
  }
  static void TearDownTestSuite() {
    xn_lc_free(sb_);
    xn_lc_free(euc_);
    xn_lc_free(two_);
    xn_lc_free(len_);
  }
  static xn_locrec* sb_;
  static xn_locrec* euc_;
  static xn_locrec* two_;
  static xn_locrec* len_;
};
xn_locrec* CtypeTest::sb_;
xn_locrec* CtypeTest::euc_;
xn_locrec* CtypeTest::two_;
xn_locrec* CtypeTest::len_;

// Pins the numeric mask of each name. alnum is no bit of its own but alpha | digit, 4 + 8 = 12.
// Names must match whole and in case, so "Upper", "alpha " and the prefix "full" give 0, as does a
// null name.
TEST_F(CtypeTest, ClassNames) {
  const struct {
    const char* name;
    int mask;
  } names[] = {
      {"upper", 1},   {"lower", 2},      {"alpha", 4},  {"digit", 8},   {"space", 16},  {"cntrl", 32},
      {"punct", 64},  {"graph", 128},    {"print", 256}, {"xdigit", 512}, {"blank", 1024}, {"alnum", 12},
      {"Upper", 0},   {"alpha ", 0},     {"", 0},       {"full", 0},    {"full_width", 2048},
  };
  for (const auto& n : names) EXPECT_EQ(xn_ctype(euc_, n.name), n.mask) << n.name;
  EXPECT_EQ(xn_ctype(sb_, "full_width"), 0);
  EXPECT_EQ(xn_ctype(euc_, nullptr), 0);

  // Locale-defined class numbers are taken modulo 32; the first equal name wins.
  xn_classname extra[3] = {{4, const_cast<char*>("kana")}, {33, const_cast<char*>("wrap")},
                           {2, const_cast<char*>("kana")}};
  // extra lives on this test's stack, so the record must get its own list and count back before
  // the test returns, or later tests would read a dead array. The checks in between are EXPECTs,
  // which carry on after a failure and so reach the restoring lines.
  xn_classname* saved = euc_->class_names;
  int savedn = euc_->class_count;
  euc_->class_names = extra;
  euc_->class_count = 3;
  // Class number n gives the bit 2048 << n. The first "kana" has number 4, so the mask is 32768;
  // the second, with number 2, would have given 8192.
  EXPECT_EQ(xn_ctype(euc_, "kana"), 2048 << 4);
  // 33 modulo 32 is 1, so the mask is 4096.
  EXPECT_EQ(xn_ctype(euc_, "wrap"), 2048 << 1);
  EXPECT_EQ(xn_ctype(euc_, "digit"), 8);  // standard names come first
  euc_->class_names = saved;
  euc_->class_count = savedn;
}

// Puts each character through the uncounted, counted and wide class tests, which must give the
// same bits. The result is the character's classes cut down to the mask: "7" with mask 12 (alpha |
// digit) gives 8.
TEST_F(CtypeTest, ClassTests) {
  struct Case {
    xn_locrec** loc;
    const char* bytes;
    int mask;
    int expect;
    int err;  // error number when the character is not one
  };
  const Case cases[] = {
      {&euc_, "7", 12, 8, 0},  // the class bits, not 1
      {&euc_, "A", 0xFFFF, XN_CL_UPPER | XN_CL_ALPHA | XN_CL_GRAPH | XN_CL_PRINT | XN_CL_XDIGIT, 0},
      {&euc_, "\t", XN_CL_BLANK | XN_CL_CNTRL, XN_CL_BLANK | XN_CL_CNTRL, 0},
      {&euc_, "\xA3\xC1", XN_CL_UPPER, XN_CL_UPPER, 0},
      {&euc_, "\xA3\xC1", 2048, 2048, 0},
      {&euc_, "\xA1\xA1", XN_CL_SPACE | XN_CL_BLANK, XN_CL_SPACE | XN_CL_BLANK, 0},
      {&euc_, "\x8F\xB0\xA1", 2048, 0, 0},
      {&euc_, "\x80", 0xFFFF, 0, 1},
      {&euc_, "\xA3" "A", 0xFFFF, 0, 1},
      {&two_, "\x00" "A", XN_CL_UPPER, XN_CL_UPPER, 0},
      {&sb_, "\xE9", XN_CL_LOWER, XN_CL_LOWER, 0},
      {&sb_, "\x85", XN_CL_CNTRL, XN_CL_CNTRL, 0},
  };
  for (const Case& c : cases) {
    xn_locrec* loc = *c.loc;
    const unsigned char* s = U(c.bytes);
    SCOPED_TRACE(testing::Message() << "first byte " << std::hex << int(s[0]) << " mask " << c.mask);
    loc->errslot = 0;
    EXPECT_EQ(im_ismctype(loc, s, c.mask), c.expect);
    EXPECT_EQ(loc->errslot, c.err);
    // The two-byte case starts with a zero byte, where strlen would stop at 0, so its length is
    // given outright.
    int n = loc == two_ ? 2 : static_cast<int>(strlen(c.bytes));
    loc->errslot = 0;
    EXPECT_EQ(_qvr_im_ismctype(loc, s, n, c.mask), c.expect);
    EXPECT_EQ(loc->errslot, c.err);
    if (c.err == 0) {
      xn_wcval v = 0;
      // A wide value is the character's bytes with the first one highest: A3 C1 becomes 0xA3C1,
      // and 00 41 becomes 0x41. Bytes that form no character are left out, as they have no such
      // value.
      for (int i = 0; i < n; ++i) v = (v << 8) | s[i];
      EXPECT_EQ(im_iswctype(loc, v, c.mask), c.expect);
      EXPECT_EQ(qvr::class_of_wc(loc, v, c.mask), c.expect);
      EXPECT_EQ(qvr::class_of_mb(loc, s, c.mask), c.expect);
    }
  }
  // Counted form: nothing available, or a character cut by the count.
  euc_->errslot = 0;
  // A lead byte whose trail byte lies beyond the count is error 7, while bytes that can form no
  // character are error 1. A count of 0 is also error 7.
  EXPECT_EQ(_qvr_im_ismctype(euc_, U("\xA3\xC1"), 1, 0xFFFF), 0);
  EXPECT_EQ(euc_->errslot, 7);
  euc_->errslot = 0;
  EXPECT_EQ(_qvr_im_ismctype(euc_, U("A"), 0, 0xFFFF), 0);
  EXPECT_EQ(euc_->errslot, 7);
  // A wide value that is not a character.
  euc_->errslot = 0;
  // 0xA3 is a lead byte alone, so as a wide value it is illegal and not merely cut short.
  EXPECT_EQ(im_iswctype(euc_, 0xA3, 0xFFFF), 0);
  EXPECT_EQ(euc_->errslot, 1);
  // The byte-table form of a single-byte code set: a value of 256 or more.
  sb_->errslot = 0;
  // The low byte of 0x141 is 'A', so a lookup that dropped the high bits would return the classes
  // of 'A' instead of failing.
  EXPECT_EQ(qvr::class_of_wc(sb_, 0x141, 0xFFFF), 0);
  EXPECT_EQ(sb_->errslot, 1);
}

// Only the single-byte record has byte-indexed tables; in the EUC record the pointers are null, so
// code must test them before use. Each of the 256 entries has to equal what the general functions
// return for that byte.
TEST_F(CtypeTest, SingleByteTablesFollowTheTries) {
  ASSERT_NE(sb_->class_tab, nullptr);
  ASSERT_NE(sb_->toupper_tab, nullptr);
  EXPECT_EQ(euc_->class_tab, nullptr);
  EXPECT_EQ(euc_->toupper_tab, nullptr);
  for (int b = 0; b < 256; ++b) {
    unsigned char s[2] = {static_cast<unsigned char>(b), 0};
    EXPECT_EQ(sb_->class_tab[b], im_ismctype(sb_, s, 0xFFFF)) << b;
    EXPECT_EQ(sb_->toupper_tab[b], im_towupper(sb_, static_cast<xn_wcval>(b))) << b;
    EXPECT_EQ(sb_->tolower_tab[b], im_towlower(sb_, static_cast<xn_wcval>(b))) << b;
  }
  // Two fixed values, because the loop would also pass if the tables and the functions were wrong
  // in the same way.
  EXPECT_EQ(sb_->toupper_tab[0xE9], 0xC9);
  EXPECT_EQ(sb_->tolower_tab['Q'], 'q');
}

// A character with no case pair, such as 0xB0A1 or '1', comes back unchanged without an error. An
// illegal value also comes back unchanged, so only errslot tells the two apart.
TEST_F(CtypeTest, WideCase) {
  const struct {
    xn_locrec** loc;
    xn_wcval v, upper, lower;
    int err;
  } cases[] = {
      {&euc_, 'a', 'A', 'a', 0},         {&euc_, 'A', 'A', 'a', 0},
      {&euc_, 0xA3E1, 0xA3C1, 0xA3E1, 0}, {&euc_, 0xA3C1, 0xA3C1, 0xA3E1, 0},
      {&euc_, 0xB0A1, 0xB0A1, 0xB0A1, 0}, {&euc_, '1', '1', '1', 0},
      {&euc_, 0x80, 0x80, 0x80, 1},       {&euc_, 0xA3, 0xA3, 0xA3, 1},
      {&two_, 'a', 'A', 'a', 0},         {&sb_, 0xE9, 0xC9, 0xE9, 0},
      {&len_, 'a', 0xA3C1, 'a', 0},      {&len_, 0xA3C1, 0xA3C1, 'a', 0},
  };
  for (const auto& c : cases) {
    xn_locrec* loc = *c.loc;
    loc->errslot = 0;
    EXPECT_EQ(im_towupper(loc, c.v), c.upper) << std::hex << c.v;
    EXPECT_EQ(loc->errslot, c.err);
    loc->errslot = 0;
    EXPECT_EQ(im_towlower(loc, c.v), c.lower) << std::hex << c.v;
    EXPECT_EQ(loc->errslot, c.err);
  }
}

// The result packs two lengths, bytes read in the high byte and bytes written in the low one.
// 0x102 means that one byte was read and two were written, 0x201 the reverse.
TEST_F(CtypeTest, OneMultibyteCharacter) {
  const struct {
    xn_locrec** loc;
    const char* in;
    bool upper;
    const char* out;
    int result;
    int err;
  } cases[] = {
      {&euc_, "a", true, "A", 0x101, 0},
      {&euc_, "A", false, "a", 0x101, 0},
      {&euc_, "\xA3\xE1", true, "\xA3\xC1", 0x202, 0},
      {&euc_, "\xB0\xA1", true, "\xB0\xA1", 0x202, 0},  // no case pair: copied
      {&euc_, "\x8F\xA1\xA1", false, "\x8F\xA1\xA1", 0x303, 0},
      {&euc_, "\x80", true, "\x80", 0x101, 1},  // illegal: the byte that does not fit is copied
      {&euc_, "\xA3" "A", true, "\xA3" "A", 0x202, 1},
      {&len_, "a", true, "\xA3\xC1", 0x102, 0},  // upper case is longer: low byte > high byte
      {&len_, "\xA3\xC1", false, "a", 0x201, 0},
  };
  for (const auto& c : cases) {
    xn_locrec* loc = *c.loc;
    unsigned char out[8] = {0};
    SCOPED_TRACE(testing::Message() << "in " << std::hex << int(U(c.in)[0]));
    loc->errslot = 0;
    int r = c.upper ? im_tomupper(loc, out, U(c.in)) : im_tomlower(loc, out, U(c.in));
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(memcmp(out, c.out, strlen(c.out)), 0);
    EXPECT_EQ(loc->errslot, c.err);
    // Cleared so that the second call is not judged by what the first one left behind.
    memset(out, 0, sizeof out);
    loc->errslot = 0;
    int n = static_cast<int>(strlen(c.in));
    r = c.upper ? _qvr_xn_im_tomupper(loc, out, U(c.in), n) : _qvr_xn_im_tomlower(loc, out, U(c.in), n);
    // The two forms differ on an illegal character. The uncounted one copies the bytes and still
    // returns their lengths, the counted one returns 0; both set error 1.
    EXPECT_EQ(r, c.err ? 0 : c.result);
    EXPECT_EQ(loc->errslot, c.err);
  }
  unsigned char out[8];
  euc_->errslot = 0;
  EXPECT_EQ(_qvr_xn_im_tomupper(euc_, out, U("\xA3\xE1"), 1), 0);
  EXPECT_EQ(euc_->errslot, 7);
  euc_->errslot = 0;
  EXPECT_EQ(_qvr_xn_im_tomlower(euc_, out, U("a"), 0), 0);
  EXPECT_EQ(euc_->errslot, 7);
}

// The string functions return the bytes written without the terminator, or -1. The 0xEE fill makes
// a terminator that was not written show up in the comparison.
TEST_F(CtypeTest, Strings) {
  unsigned char out[64];
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(xn_tombsupper(euc_, out, U("ab\xA3\xE1\xB0\xA1z")), 7);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "AB\xA3\xC1\xB0\xA1Z");
  EXPECT_EQ(xn_tombslower(euc_, out, U("AB\xA3\xC1\x8F\xA1\xA1")), 7);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "ab\xA3\xE1\x8F\xA1\xA1");
  // In place, when conversion never lengthens text.
  unsigned char buf[] = "mixed \xA3\xE1 Case";
  EXPECT_EQ(xn_tombsupper(euc_, buf, buf), static_cast<int>(strlen("MIXED \xA3\xC1 CASE")));
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "MIXED \xA3\xC1 CASE");
  // Illegal character: -1, error 1.
  euc_->errslot = 0;
  EXPECT_EQ(xn_tombsupper(euc_, out, U("ab\x80")), -1);
  EXPECT_EQ(euc_->errslot, 1);
  // Single-byte tables.
  unsigned char sbuf[] = "caf\xE9!";
  EXPECT_EQ(xn_tombsupper(sb_, sbuf, sbuf), 5);
  EXPECT_STREQ(reinterpret_cast<char*>(sbuf), "CAF\xC9!");
  // Two-byte code set: the terminator is two zero bytes.
  memset(out, 0xEE, sizeof out);
  // The first character is 00 61, so a scan for a single zero byte would stop at once. The 4
  // counts two characters of two bytes; the comparison of 6 bytes takes in both bytes of the
  // terminator.
  EXPECT_EQ(xn_tombsupper(two_, out, U("\x00" "a\x30\x42\x00\x00")), 4);
  EXPECT_EQ(memcmp(out, "\x00" "A\x30\x42\x00\x00", 6), 0);
  // Lengthening: the output needs what xn_case_conv_outbuflen gives.
  const char* text = "abc";
  // The count passed in includes the terminator: 4 bytes in, 8 allowed. The conversion then uses 7
  // of them, three characters of two bytes and one zero byte.
  int need = xn_case_conv_outbuflen(len_, static_cast<int>(strlen(text)) + 1);
  EXPECT_EQ(need, 8);
  std::vector<unsigned char> big(static_cast<size_t>(need), 0xEE);
  EXPECT_EQ(xn_tombsupper(len_, big.data(), U(text)), 6);
  EXPECT_EQ(memcmp(big.data(), "\xA3\xC1\xA3\xC2\xA3\xC3", 7), 0);
  EXPECT_LE(7, need);
}

// Unlike the multibyte functions, these return 0 on success and not a length; the terminating 0 is
// written too.
TEST_F(CtypeTest, WideStrings) {
  const xn_wcval in[] = {'a', 0xA3E1, 0xB0A1, 'Z', 0};
  xn_wcval out[8];
  EXPECT_EQ(xn_towcsupper(euc_, out, in), 0);
  EXPECT_EQ(out[0], xn_wcval('A'));
  EXPECT_EQ(out[1], 0xA3C1u);
  EXPECT_EQ(out[2], 0xB0A1u);
  EXPECT_EQ(out[3], xn_wcval('Z'));
  EXPECT_EQ(out[4], 0u);
  EXPECT_EQ(xn_towcslower(euc_, out, in), 0);
  EXPECT_EQ(out[3], xn_wcval('z'));
  const xn_wcval bad[] = {'a', 0x80, 0};
  euc_->errslot = 0;
  EXPECT_EQ(xn_towcsupper(euc_, out, bad), -1);
  EXPECT_EQ(euc_->errslot, 1);
  // The lower-case call above had left 'a' here, so the 'A' can only come from the call that
  // failed. Callers must not take the output as untouched after -1.
  EXPECT_EQ(out[0], xn_wcval('A'));  // written before the failure
  const xn_wcval wide[] = {'a', 256, 0};
  sb_->errslot = 0;
  // 256 must be refused and not cut to a byte, which would make it 0 and look like the end of the
  // string.
  EXPECT_EQ(xn_towcsupper(sb_, out, wide), -1);
  EXPECT_EQ(sb_->errslot, 1);
  const xn_wcval latin[] = {0xE9, 'q', 0};
  EXPECT_EQ(xn_towcsupper(sb_, out, latin), 0);
  EXPECT_EQ(out[0], 0xC9u);
  EXPECT_EQ(out[1], xn_wcval('Q'));
}

// The expected sizes fit a factor rounded up to a whole number before it multiplies: 1.5 with 10
// gives 2 * 10 = 20, not 15, and 2.25 with 4 gives 3 * 4 = 12, not 9. A negative count, or a
// product such as 4 * 2^30 = 2^32, gives -1 and error 9.
TEST_F(CtypeTest, OutputSizing) {
  const struct {
    double factor;
    int n;
    int expect;
  } cases[] = {
      {1.0, 10, 10}, {1.0, 1, 1}, {1.5, 10, 20}, {2.0, 10, 20}, {2.25, 4, 12}, {3.0, 0, 0},
      {0.0, 10, 10},  // a factor below 1 never sizes below the input
      {1.0, -1, -1},
      {4.0, 1 << 30, -1},  // beyond an int
  };
  // The test overwrites caseconv_factor, so it works on a record of its own and leaves the shared
  // ones alone.
  xn_locrec* loc = nullptr;
  ASSERT_EQ(xn_create_null_locale_4(&loc), 0);
  EXPECT_EQ(loc->caseconv_factor, 1.0);
  for (const auto& c : cases) {
    loc->caseconv_factor = c.factor;
    loc->errslot = 0;
    EXPECT_EQ(xn_case_conv_outbuflen(loc, c.n), c.expect) << c.factor << " " << c.n;
    if (c.expect < 0) {
      EXPECT_EQ(loc->errslot, 9);
    }
  }
  xn_lc_free(loc);
}

// ---- agreement with glibc through the charmap ----

const char* const k_class_names[] = {"upper", "lower", "alpha", "digit", "space", "cntrl",
                                     "punct", "graph", "print", "xdigit", "blank"};

// For every charmap character: each class test and both case mappings of
// the record equal glibc's for the character's code point.
void compare_classes(xn_locrec* loc, locale_t gl, const std::vector<MapChar>& chars) {
  int bad = 0;
  wctype_t types[11];
  for (int i = 0; i < 11; ++i) types[i] = wctype_l(k_class_names[i], gl);
  // wcrtomb has no form that takes a locale and converts by the thread's current one, so gl must
  // be current during the loop.
  locale_t old = uselocale(gl);
  for (const MapChar& c : chars) {
    unsigned char buf[8] = {0};
    memcpy(buf, c.bytes.data(), c.bytes.size());
    xn_wcval v = pack(c.bytes);
    wint_t wc = static_cast<wint_t>(c.ucs);
    for (int i = 0; i < 11; ++i) {
      // Bit i belongs to name i, so k_class_names must keep the order of the mask bits: "xdigit"
      // is entry 9 and has mask 512.
      int mask = 1 << i;
      bool g = iswctype_l(wc, types[i], gl) != 0;
      bool o = im_ismctype(loc, buf, mask) != 0;
      bool ow = im_iswctype(loc, v, mask) != 0;
      // Every mismatch is counted but only the first 20 are printed. If a message shows equal
      // values, the wide test was the one that differed.
      if ((g != o || g != ow) && ++bad <= 20)
        ADD_FAILURE() << "U+" << std::hex << c.ucs << " " << k_class_names[i] << ": glibc " << g << " ours " << o;
    }
    for (int up = 0; up < 2; ++up) {
      wint_t m = up ? towupper_l(wc, gl) : towlower_l(wc, gl);
      xn_wcval expect = v;
      if (m != wc) {
        char mb[MB_LEN_MAX];
        mbstate_t st{};
        size_t k = wcrtomb(mb, static_cast<wchar_t>(m), &st);
        // The other case may not exist in the code set, and then there is nothing to compare. In
        // ISO-8859-1, for example, the capital of U+00FF is U+0178, which has no byte there.
        if (k == static_cast<size_t>(-1)) continue;
        expect = 0;
        for (size_t j = 0; j < k; ++j) expect = (expect << 8) | static_cast<unsigned char>(mb[j]);
      }
      xn_wcval got = up ? im_towupper(loc, v) : im_towlower(loc, v);
      if (got != expect && ++bad <= 20)
        ADD_FAILURE() << "U+" << std::hex << c.ucs << (up ? " upper" : " lower") << ": glibc " << expect
                      << " ours " << got;
    }
  }
  // Must come before the function returns, because the caller frees gl next and a locale in use
  // must not be freed.
  uselocale(old);
  EXPECT_EQ(bad, 0);
  // An almost empty charmap would otherwise pass without testing anything.
  EXPECT_GT(chars.size(), 200u);
}

// For every charmap character: the one-character and the string case
// conversions of multibyte text write what glibc maps the character to.
// Every character must be a key of the case trie (with pair 0 when it has
// no case), or string conversion stops at it.
void compare_mb_case(xn_locrec* loc, locale_t gl, const std::vector<MapChar>& chars) {
  int bad = 0;
  locale_t old = uselocale(gl);
  for (const MapChar& c : chars) {
    // The character U+0000 is the string terminator, so the string functions would see empty text.
    if (c.ucs == 0) continue;
    unsigned char buf[8] = {0};
    memcpy(buf, c.bytes.data(), c.bytes.size());
    wint_t wc = static_cast<wint_t>(c.ucs);
    for (int up = 0; up < 2; ++up) {
      wint_t m = up ? towupper_l(wc, gl) : towlower_l(wc, gl);
      Bytes expect = c.bytes;
      if (m != wc) {
        char mb[MB_LEN_MAX];
        mbstate_t st{};
        size_t k = wcrtomb(mb, static_cast<wchar_t>(m), &st);
        if (k == static_cast<size_t>(-1)) continue;
        expect.assign(mb, mb + k);
      }
      unsigned char out[8] = {0}, str[16];
      memset(str, 0xEE, sizeof str);
      loc->errslot = 0;
      int r = up ? im_tomupper(loc, out, buf) : im_tomlower(loc, out, buf);
      // Saved here because the string conversion that follows may set errslot itself.
      int err1 = loc->errslot;
      int k = up ? xn_tombsupper(loc, str, buf) : xn_tombslower(loc, str, buf);
      int n = static_cast<int>(expect.size());
      // All must hold together: the lengths packed in r, the bytes of both outputs, the string's
      // returned length, and a zero written over the 0xEE right after it.
      bool ok = err1 == 0 && (r >> 8) == static_cast<int>(c.bytes.size()) && (r & 0xFF) == n &&
                memcmp(out, expect.data(), expect.size()) == 0 && k == n &&
                memcmp(str, expect.data(), expect.size()) == 0 && str[n] == 0;
      if (!ok && ++bad <= 10)
        ADD_FAILURE() << "U+" << std::hex << c.ucs << (up ? " to upper" : " to lower") << ": result " << r
                      << " string " << std::dec << k << " error " << loc->errslot;
    }
  }
  uselocale(old);
  EXPECT_EQ(bad, 0);
}

// One code set under its four names: spec and file find the generated object, glibc names the
// reference locale, and charmap lists the characters to compare.
struct Generated {
  const char* spec;
  const char* file;
  const char* glibc;
  const char* charmap;
};

class CtypeGlibc : public ::testing::TestWithParam<Generated> {};

TEST_P(CtypeGlibc, ClassesAndCaseAgreeWithGlibc) {
  const Generated& g = GetParam();
  LocHolder loc(generated_locale(g.spec, g.file));
  // A missing object fails the test and does not skip it, so the locale objects must be generated
  // before the suite runs. The glibc locale is required in the same way below.
  ASSERT_NE(loc.loc, nullptr) << "locale object " << g.file << " is not generated";
  std::vector<MapChar> chars = read_charmap(g.charmap);
  ASSERT_FALSE(chars.empty());
  locale_t gl = glibc_locale(g.glibc);
  ASSERT_NE(gl, static_cast<locale_t>(0));
  compare_classes(loc, gl, chars);
  freelocale(gl);
}

TEST_P(CtypeGlibc, MultibyteCaseAgreesWithGlibc) {
  const Generated& g = GetParam();
  LocHolder loc(generated_locale(g.spec, g.file));
  ASSERT_NE(loc.loc, nullptr) << "locale object " << g.file << " is not generated";
  std::vector<MapChar> chars = read_charmap(g.charmap);
  ASSERT_FALSE(chars.empty());
  locale_t gl = glibc_locale(g.glibc);
  ASSERT_NE(gl, static_cast<locale_t>(0));
  compare_mb_case(loc, gl, chars);
  freelocale(gl);
}

INSTANTIATE_TEST_SUITE_P(Generated, CtypeGlibc,
                         ::testing::Values(Generated{"ja_JP.eucjp", "ja_jp/13ba.lco", "ja_JP.EUC-JP", "EUC-JP"},
                                           Generated{"en_US.utf8", "en_us/e01c.lco", "en_US.UTF-8", "UTF-8"},
                                           Generated{"en_US.cp1252", "en_us/04e4.lco", "en_US.CP1252", "CP1252"},
                                           Generated{"de_DE.8859-1", "de_de/0333.lco", "de_DE.ISO-8859-1",
                                                     "ISO-8859-1"}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "ja_JP.EUC-JP" becomes "ja_JP_EUC_JP". Names must still
                           // differ after the replacement.
                           std::string n = info.param.glibc;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
