// Tests of multibyte characters and wide values: lengths, values, encodings,
// string conversions, counts and positions in records of each code-set kind
// (single-byte, EUC-like multibyte, two-byte minimum), and agreement with
// glibc's mbrtowc for every character of the EUC-JP and UTF-8 charmaps.
#include <locale.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "mb_charmap.h"
#include "mb_fixture.h"

using namespace mbtest;

namespace {

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

class MbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sb_ = single_byte_locale();
    euc_ = euc_locale();
    two_ = two_byte_locale();
  }
  static void TearDownTestSuite() {
    xn_lc_free(sb_);
    xn_lc_free(euc_);
    xn_lc_free(two_);
  }
  static xn_locrec* sb_;
  static xn_locrec* euc_;
  static xn_locrec* two_;
  xn_locrec* pick(char k) { return k == 's' ? sb_ : k == 'e' ? euc_ : two_; }
};
xn_locrec* MbTest::sb_;
xn_locrec* MbTest::euc_;
xn_locrec* MbTest::two_;

TEST_F(MbTest, RecordsAreSetUpByKind) {
  EXPECT_EQ(sb_->single_byte, 1);
  EXPECT_EQ(euc_->single_byte, 0);
  EXPECT_EQ(two_->single_byte, 0);
  EXPECT_EQ(sb_->mbstowcs_fn, &is_mbstowcs);
  EXPECT_EQ(euc_->mbstowcs_fn, &im_mbstowcs);
  EXPECT_EQ(euc_->mbsntowcs_fn, &_qvr_xn_im_mbfstowcfs);
  EXPECT_EQ(xn_mb_loc_max(euc_), 3);
  EXPECT_EQ(xn_mb_loc_min(euc_), 1);
  EXPECT_EQ(xn_mb_loc_min(two_), 2);
  EXPECT_EQ(xn_mb_loc_max(sb_), 1);
}

struct LenCase {
  char kind;
  std::vector<unsigned char> bytes;
  int n;
  int mblen;      // xn_full_mblen
  int qmblen;     // _qvr_xn_full_mblen
  int err;        // error number after a failure (both forms)
  xn_wcval value; // xn_full_mbtowc's value when it succeeds
};

TEST_F(MbTest, LengthAndValueOfOneCharacter) {
  const LenCase cases[] = {
      {'s', {0x00}, 4, 0, 1, 0, 0},
      {'s', {0x41}, 4, 1, 1, 0, 0x41},
      {'s', {0xE9}, 1, 1, 1, 0, 0xE9},
      {'s', {0x41}, 0, -1, -1, 7, 0},
      {'e', {0x00}, 4, 0, 1, 0, 0},
      {'e', {0xA4, 0xA2}, 4, 2, 2, 0, 0xA4A2},
      {'e', {0xA4, 0xA2}, 2, 2, 2, 0, 0xA4A2},
      {'e', {0xA4}, 1, -1, -1, 7, 0},          // lead byte, then the end of n
      {'e', {0xA4, 0x41}, 4, -1, -1, 1, 0},    // lead byte, then a byte that cannot continue it
      {'e', {0xA4, 0x00}, 4, -1, -1, 1, 0},
      {'e', {0x8F, 0xA1, 0xA1}, 4, 3, 3, 0, 0x8FA1A1},
      {'e', {0x8F, 0xA1}, 2, -1, -1, 7, 0},
      {'e', {0x8F, 0xA1, 0x20}, 3, -1, -1, 1, 0},
      {'e', {0x8E, 0xB1}, 2, 2, 2, 0, 0x8EB1},
      {'e', {0x8E, 0xE0}, 2, -1, -1, 1, 0},
      {'e', {0x80}, 4, -1, -1, 1, 0},
      {'e', {0xFF}, 4, -1, -1, 1, 0},
      {'e', {0x41}, -1, -1, -1, 7, 0},
      {'t', {0x00, 0x41}, 4, 2, 2, 0, 0x41},
      {'t', {0x00, 0x00}, 4, 0, 2, 0, 0},
      {'t', {0x30, 0x42}, 2, 2, 2, 0, 0x3042},
      {'t', {0x30}, 1, -1, -1, 7, 0},
      {'t', {0x41}, 4, -1, -1, 1, 0},
      {'t', {0x31, 0x40}, 4, -1, -1, 1, 0},
  };
  for (const LenCase& c : cases) {
    xn_locrec* loc = pick(c.kind);
    std::vector<unsigned char> buf = c.bytes;
    buf.resize(buf.size() + 4, 0);
    SCOPED_TRACE(testing::Message() << c.kind << " first byte " << std::hex << int(c.bytes[0]) << " n " << c.n);
    loc->errslot = 0;
    EXPECT_EQ(xn_full_mblen(loc, buf.data(), c.n), c.mblen);
    if (c.mblen < 0) {
      EXPECT_EQ(loc->errslot, c.err);
    }
    loc->errslot = 0;
    EXPECT_EQ(_qvr_xn_full_mblen(loc, buf.data(), c.n), c.qmblen);
    if (c.qmblen < 0) {
      EXPECT_EQ(loc->errslot, c.err);
    }
    loc->errslot = 0;
    xn_wcval v = 0xDEADBEEF;
    EXPECT_EQ(xn_full_mbtowc(loc, &v, buf.data(), c.n), c.mblen);
    if (c.mblen >= 0) {
      EXPECT_EQ(v, c.value);
    }
    if (c.mblen < 0) {
      EXPECT_EQ(loc->errslot, c.err);
    }
    EXPECT_EQ(_qvr_xn_full_mbsnext(loc, buf.data(), c.n), c.qmblen > 0 ? buf.data() + c.qmblen : nullptr);
  }
}

TEST_F(MbTest, NullTextAndTerminatedCount) {
  xn_wcval v = 7;
  EXPECT_EQ(xn_full_mblen(euc_, nullptr, 4), 0);
  EXPECT_EQ(xn_full_mbtowc(euc_, &v, nullptr, 4), 0);
  EXPECT_EQ(_qvr_xn_full_mbtowc(euc_, &v, nullptr, -1), 0);
  // With -1, an empty terminated string fails with 7, while a count of 4 on
  // it gives the NUL character.
  euc_->errslot = 0;
  EXPECT_EQ(_qvr_xn_full_mbtowc(euc_, &v, U(""), -1), -1);
  EXPECT_EQ(euc_->errslot, 7);
  EXPECT_EQ(xn_full_mbtowc(euc_, &v, U(""), 4), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(_qvr_xn_full_mbtowc(euc_, &v, U("\xA4\xA2z"), -1), 2);
  EXPECT_EQ(v, 0xA4A2u);
  // The terminated form measures the whole string first: an illegal byte
  // anywhere fails the call.
  euc_->errslot = 0;
  EXPECT_EQ(_qvr_xn_full_mbtowc(euc_, &v, U("a\x80"), -1), -1);
  EXPECT_EQ(euc_->errslot, 1);
  // In a two-byte code set 0x41 is the bytes 00 41 and the terminator 00 00.
  EXPECT_EQ(_qvr_xn_full_mbtowc(two_, &v, U("\x00\x41\x00\x00"), -1), 2);
}

struct EncCase {
  char kind;
  xn_wcval v;
  std::vector<unsigned char> bytes;  // empty: not a character
  int wclen;
};

TEST_F(MbTest, EncodingOfOneValue) {
  const EncCase cases[] = {
      {'s', 0x41, {0x41}, 1},
      {'s', 0xE9, {0xE9}, 1},
      {'s', 0x1234, {}, 1},  // the single-byte length needs no lookup
      {'e', 0x41, {0x41}, 1},
      {'e', 0xA4A2, {0xA4, 0xA2}, 2},
      {'e', 0x8FA1A1, {0x8F, 0xA1, 0xA1}, 3},
      {'e', 0x8EB1, {0x8E, 0xB1}, 2},
      {'e', 0x80, {}, -1},
      {'e', 0xA4, {}, -1},     // a lead byte alone
      {'e', 0xA4A2A2, {}, -1}, // a character with a byte too many
      {'e', 0x8FA1, {}, -1},   // a prefix of a three-byte character
      {'e', 0x12345678, {}, -1},
      {'t', 0x41, {0x00, 0x41}, 2},
      {'t', 0x0, {0x00, 0x00}, 2},
      {'t', 0x3042, {0x30, 0x42}, 2},
      {'t', 0x3142, {}, -1},
  };
  for (const EncCase& c : cases) {
    xn_locrec* loc = pick(c.kind);
    SCOPED_TRACE(testing::Message() << c.kind << " value " << std::hex << c.v);
    unsigned char out[8] = {0};
    loc->errslot = 0;
    int r = xn_full_wctomb(loc, out, c.v);
    if (c.bytes.empty() && !(c.kind == 's' && c.v < 256)) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(loc->errslot, 1);
    } else {
      ASSERT_EQ(r, static_cast<int>(c.bytes.size()));
      EXPECT_EQ(std::vector<unsigned char>(out, out + r), c.bytes);
    }
    loc->errslot = 0;
    EXPECT_EQ(xn_wclen(loc, c.v), c.wclen);
    if (c.wclen < 0) {
      EXPECT_EQ(loc->errslot, 1);
    }
  }
}

TEST_F(MbTest, MultibyteToWideStrings) {
  const unsigned char* text = U("a\xA4\xA2\x8F\xA1\xA1");
  xn_wcval out[8];
  // Terminated: the 0 is stored and not counted.
  std::fill(out, out + 8, 0xEEEEEEEE);
  EXPECT_EQ(im_mbstowcs(euc_, out, text, 8), 3);
  EXPECT_EQ(out[0], 0x61u);
  EXPECT_EQ(out[1], 0xA4A2u);
  EXPECT_EQ(out[2], 0x8FA1A1u);
  EXPECT_EQ(out[3], 0u);
  // Room for fewer values than the text holds: max, no terminator.
  std::fill(out, out + 8, 0xEEEEEEEE);
  EXPECT_EQ(im_mbstowcs(euc_, out, text, 2), 2);
  EXPECT_EQ(out[2], 0xEEEEEEEEu);
  EXPECT_EQ(im_mbstowcs(euc_, out, text, 3), 3);
  EXPECT_EQ(out[3], 0xEEEEEEEEu);
  // Counted: three characters with room for two give 2.
  EXPECT_EQ(_qvr_xn_im_mbfstowcfs(euc_, out, text, 6, 2), 2);
  EXPECT_EQ(_qvr_xn_im_mbfstowcfs(euc_, out, text, 6, 8), 3);
  EXPECT_EQ(_qvr_xn_im_mbfstowcfs(euc_, out, text, 0, 8), 0);
  // A NUL character inside a counted string is a value like any other.
  EXPECT_EQ(_qvr_xn_im_mbfstowcfs(euc_, out, U("a\0b"), 3, 8), 3);
  EXPECT_EQ(out[1], 0u);
  EXPECT_EQ(out[2], 0x62u);
  // Two-byte code set: the terminator is two zero bytes.
  EXPECT_EQ(im_mbstowcs(two_, out, U("\x00\x41\x30\x42\x00\x00"), 8), 2);
  EXPECT_EQ(out[0], 0x41u);
  EXPECT_EQ(out[1], 0x3042u);
}

struct BadText {
  const char* bytes;
  int nbytes;  // -1: terminated
};

TEST_F(MbTest, InvalidAndIncompleteTextIsRejectedNotSkipped) {
  const BadText bad[] = {
      {"a\x80z", -1},          // illegal byte in the middle
      {"a\xA4z", -1},          // lead byte followed by a byte that cannot continue it
      {"a\xA4", -1},           // lead byte followed by the terminator
      {"\x8F\xA1", -1},        // three-byte character cut by the terminator
      {"ab\xA4\xA2\xA4", 5},   // counted: the last character passes the end
      {"\x8F\xA1\xA1", 2},
      {"\xFF", 1},
  };
  for (const BadText& b : bad) {
    SCOPED_TRACE(testing::Message() << "nbytes " << b.nbytes << " first " << std::hex << int(U(b.bytes)[0]));
    xn_wcval out[8];
    euc_->errslot = 0;
    EXPECT_EQ(_qvr_xn_im_mbfstowcfs(euc_, out, U(b.bytes), b.nbytes, 8), -1);
    EXPECT_EQ(euc_->errslot, 1);
    euc_->errslot = 0;
    EXPECT_EQ(_qvr_xn_im_mbfslen(euc_, U(b.bytes), b.nbytes), -1);
    EXPECT_EQ(euc_->errslot, 1);
    if (b.nbytes == -1) {
      EXPECT_EQ(im_mbstowcs(euc_, out, U(b.bytes), 8), -1);
      EXPECT_EQ(im_mbslen(euc_, U(b.bytes)), -1);
      EXPECT_EQ(xn_mbsbytes(euc_, U(b.bytes)), 0);
    }
  }
}

TEST_F(MbTest, SingleByteConversions) {
  xn_wcval out[8];
  std::fill(out, out + 8, 0xEEEEEEEE);
  EXPECT_EQ(is_mbstowcs(sb_, out, U("ab\xE9"), 8), 3);
  EXPECT_EQ(out[2], 0xE9u);
  EXPECT_EQ(out[3], 0u);
  std::fill(out, out + 8, 0xEEEEEEEE);
  EXPECT_EQ(is_mbstowcs(sb_, out, U("abc"), 3), 3);
  EXPECT_EQ(out[3], 0xEEEEEEEEu);
  EXPECT_EQ(_qvr_xn_is_mbfstowcfs(sb_, out, U("abcdef"), 4, 8), 4);
  EXPECT_EQ(_qvr_xn_is_mbfstowcfs(sb_, out, U("abcdef"), 6, 2), 2);
  EXPECT_EQ(sb_->mbsntowcs_fn(sb_, out, U("a\0b"), 3, 8), 3);
  EXPECT_EQ(out[1], 0u);

  unsigned char mb[8];
  const xn_wcval ws[] = {0x61, 0xE9, 0};
  memset(mb, 0xEE, sizeof mb);
  EXPECT_EQ(is_wcstombs(sb_, mb, ws, 8), 2);
  EXPECT_EQ(mb[1], 0xE9);
  EXPECT_EQ(mb[2], 0);
  memset(mb, 0xEE, sizeof mb);
  EXPECT_EQ(is_wcstombs(sb_, mb, ws, 2), 2);  // no room for the terminator
  EXPECT_EQ(mb[2], 0xEE);
  const xn_wcval big[] = {0x61, 0x100, 0};
  sb_->errslot = 0;
  EXPECT_EQ(is_wcstombs(sb_, mb, big, 8), -1);
  EXPECT_EQ(sb_->errslot, 1);
  sb_->errslot = 0;
  EXPECT_EQ(xn_full_wcstombs(sb_, mb, big, 8), -1);
  EXPECT_EQ(sb_->errslot, 1);
  EXPECT_EQ(_qvr_xn_is_wcstombs(sb_, mb, ws, 1, 8), 1);
}

TEST_F(MbTest, WideToMultibyteStrings) {
  const xn_wcval ws[] = {0x61, 0xA4A2, 0x8FA1A1, 0};
  unsigned char mb[16];
  memset(mb, 0xEE, sizeof mb);
  EXPECT_EQ(xn_full_wcstombs(euc_, mb, ws, 16), 6);
  EXPECT_EQ(memcmp(mb, "a\xA4\xA2\x8F\xA1\xA1", 7), 0);
  // One byte too small for the terminator: the characters, no terminator.
  memset(mb, 0xEE, sizeof mb);
  EXPECT_EQ(xn_full_wcstombs(euc_, mb, ws, 6), 6);
  EXPECT_EQ(mb[6], 0xEE);
  // Out of room inside a character: the conversion stops before it.
  memset(mb, 0xEE, sizeof mb);
  EXPECT_EQ(xn_full_wcstombs(euc_, mb, ws, 5), 3);
  EXPECT_EQ(mb[3], 0xEE);
  EXPECT_EQ(xn_full_wcstombs(euc_, mb, ws, 0), 0);
  // Counted forms.
  EXPECT_EQ(_qvr_xn_full_wcstombs(euc_, mb, ws, 2, 16), 3);
  EXPECT_EQ(_qvr_xn_full_wcstombs(euc_, mb, ws, 0, 16), 0);
  const xn_wcval withnul[] = {0x61, 0, 0x62};
  EXPECT_EQ(_qvr_xn_full_wcstombs(euc_, mb, withnul, 3, 16), 3);
  EXPECT_EQ(memcmp(mb, "a\0b", 3), 0);
  // A value that is not a character.
  const xn_wcval bad[] = {0x61, 0xA4, 0};
  euc_->errslot = 0;
  EXPECT_EQ(xn_full_wcstombs(euc_, mb, bad, 16), -1);
  EXPECT_EQ(euc_->errslot, 1);
  // Two-byte code set: 0x41 is written 00 41 and the terminator is 00 00.
  const xn_wcval ws2[] = {0x41, 0x3042, 0};
  memset(mb, 0xEE, sizeof mb);
  EXPECT_EQ(xn_full_wcstombs(two_, mb, ws2, 16), 4);
  EXPECT_EQ(memcmp(mb, "\x00\x41\x30\x42\x00\x00", 6), 0);
  memset(mb, 0xEE, sizeof mb);
  EXPECT_EQ(xn_full_wcstombs(two_, mb, ws2, 5), 4);  // the terminator needs two bytes
  EXPECT_EQ(mb[4], 0xEE);
  // Bad arguments.
  euc_->errslot = 0;
  EXPECT_EQ(xn_full_wcstombs(euc_, nullptr, ws, 4), -1);
  EXPECT_EQ(euc_->errslot, 9);
  EXPECT_EQ(_qvr_xn_full_wcstombs(euc_, mb, ws, -2, 4), -1);
}

TEST_F(MbTest, RoundTripOfEveryCharacter) {
  // Every key of the EUC-like record converts to its value and back.
  int n = 0;
  auto check = [&](const std::vector<unsigned char>& b) {
    xn_wcval v = 0;
    std::vector<unsigned char> buf = b;
    buf.resize(b.size() + 4, 0);
    ASSERT_EQ(xn_full_mbtowc(euc_, &v, buf.data(), static_cast<int>(b.size())), static_cast<int>(b.size()));
    ASSERT_EQ(v, pack(b));
    unsigned char out[4];
    ASSERT_EQ(xn_full_wctomb(euc_, out, v), static_cast<int>(b.size()));
    ASSERT_EQ(memcmp(out, b.data(), b.size()), 0);
    ++n;
  };
  for (int c = 1; c < 128; ++c) check({static_cast<unsigned char>(c)});
  for (int a = 0xA1; a <= 0xFE; ++a)
    for (int b = 0xA1; b <= 0xFE; ++b) {
      check({static_cast<unsigned char>(a), static_cast<unsigned char>(b)});
      check({0x8F, static_cast<unsigned char>(a), static_cast<unsigned char>(b)});
    }
  EXPECT_EQ(n, 127 + 2 * 94 * 94);
}

TEST_F(MbTest, PositionsInText) {
  const unsigned char* s = U("a\xA4\xA2" "b\x8F\xA1\xA1");
  EXPECT_EQ(xn_full_mbsnext(euc_, s), s + 1);
  EXPECT_EQ(xn_full_mbsnext(euc_, s + 1), s + 3);
  EXPECT_EQ(xn_full_mbsnext(euc_, s + 4), s + 7);
  EXPECT_EQ(xn_full_mbsnext(euc_, s + 7), s + 8);  // steps over the NUL character
  euc_->errslot = 0;
  EXPECT_EQ(xn_full_mbsnext(euc_, s + 2), nullptr);  // 0xA2 0x62 is no character
  EXPECT_EQ(euc_->errslot, 1);

  // Previous character.
  EXPECT_EQ(xn_full_mbsprev(euc_, s, s + 3), s + 1);
  EXPECT_EQ(xn_full_mbsprev(euc_, s, s + 1), s);
  EXPECT_EQ(xn_full_mbsprev(euc_, s, s + 7), s + 4);
  euc_->errslot = 0;
  EXPECT_EQ(xn_full_mbsprev(euc_, s, s + 2), nullptr);  // target inside a character
  EXPECT_EQ(euc_->errslot, 7);
  euc_->errslot = 0;
  EXPECT_EQ(xn_full_mbsprev(euc_, s, s), nullptr);
  EXPECT_EQ(euc_->errslot, 5);
  EXPECT_EQ(xn_full_mbsprev(sb_, s, s + 2), s + 1);

  struct Off {
    int target, offset, len;
  };
  const Off offs[] = {{0, 0, 1}, {1, 0, 2}, {2, 1, 2}, {3, 0, 1}, {4, 0, 3}, {5, 1, 3}, {6, 2, 3}};
  for (const Off& o : offs) {
    int len = -5;
    EXPECT_EQ(xn_full_charoffset(euc_, s, s + o.target, &len), o.offset) << o.target;
    EXPECT_EQ(len, o.len) << o.target;
  }
  int len = -5;
  euc_->errslot = 0;
  EXPECT_EQ(xn_full_charoffset(euc_, s + 1, s, &len), -1);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(euc_->errslot, 7);
  const unsigned char* bad = U("a\x80\xA4\xA2");
  len = -5;
  euc_->errslot = 0;
  EXPECT_EQ(xn_full_charoffset(euc_, bad, bad + 3, &len), -1);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(euc_->errslot, 1);
  EXPECT_EQ(xn_full_charoffset(sb_, s, s + 2, &len), 0);
  EXPECT_EQ(len, 1);
}

TEST_F(MbTest, TerminatorsAndCounts) {
  unsigned char buf[4] = {1, 1, 1, 1};
  EXPECT_EQ(xn_mbsterm(two_, buf), 2);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[2], 1);
  EXPECT_EQ(xn_ismbsterm(two_, U("\x00\x00")), 2);
  EXPECT_EQ(xn_ismbsterm(two_, U("\x00\x41")), 0);
  EXPECT_EQ(xn_ismbsterm(euc_, U("")), 1);
  EXPECT_EQ(xn_ismbsterm(euc_, U("a")), 0);

  EXPECT_EQ(xn_mbsbytes(euc_, U("a\xA4\xA2")), 4);
  EXPECT_EQ(xn_mbsbytes(euc_, U("")), 1);
  EXPECT_EQ(xn_mbsbytes(euc_, nullptr), 0);
  EXPECT_EQ(xn_mbsbytes(sb_, U("ab\xE9")), 4);
  EXPECT_EQ(xn_mbsbytes(two_, U("\x00\x41\x30\x42\x00\x00")), 6);

  EXPECT_EQ(im_mbslen(euc_, U("a\xA4\xA2\x8F\xA1\xA1")), 3);
  EXPECT_EQ(im_mbslen(euc_, U("")), 0);
  EXPECT_EQ(_qvr_xn_im_mbfslen(euc_, U("a\xA4\xA2\x8F\xA1\xA1"), -1), 3);
  EXPECT_EQ(_qvr_xn_im_mbfslen(euc_, U("a\xA4\xA2\x8F\xA1\xA1"), 3), 2);
  EXPECT_EQ(_qvr_xn_im_mbfslen(euc_, U("a\0b"), 3), 3);
  EXPECT_EQ(_qvr_xn_im_mbfslen(two_, U("\x00\x41\x00\x00\x30\x42"), 6), 3);
  EXPECT_EQ(_qvr_xn_im_mbfslen(sb_, U("abc"), -1), 3);
  euc_->errslot = 0;
  EXPECT_EQ(_qvr_xn_im_mbfslen(euc_, U("abc"), -2), -1);
  EXPECT_EQ(euc_->errslot, 9);

  const xn_wcval ws[] = {1, 2, 3, 0};
  EXPECT_EQ(xn_wcslen(ws), 3);
  EXPECT_EQ(xn_wcsbytes(ws), 16);
  EXPECT_EQ(xn_wcslen(nullptr), 0);
}

TEST(MbStaticRecord, FailureRecordsHoldNoCharacters) {
  // The static failure records have no tables: every call fails cleanly.
  xn_locrec* loc = &xn_nomem_locale;
  unsigned char out[4];
  xn_wcval w[4];
  int saved = loc->errslot;
  EXPECT_EQ(xn_full_mblen(loc, U("a"), 4), -1);
  EXPECT_EQ(xn_full_wctomb(loc, out, 0x41), -1);
  EXPECT_EQ(im_mbstowcs(loc, w, U("a"), 4), -1);
  EXPECT_EQ(xn_full_mbsnext(loc, U("a")), nullptr);
  EXPECT_EQ(im_iswctype(loc, 0x41, 0xFFFF), 0);
  EXPECT_EQ(im_towupper(loc, 0x61), 0x61u);
  EXPECT_EQ(xn_mb_loc_max(loc), 0);
  EXPECT_EQ(xn_nl_langinfo(loc, 1), nullptr);
  loc->errslot = saved;
}

// ---- agreement with glibc ----

// How a byte sequence of exactly its length reads: > 0 a character of that
// length, 0 the NUL character, -1 illegal, -2 incomplete.
int glibc_read(const unsigned char* s, size_t n, wchar_t* wc) {
  mbstate_t st{};
  size_t r = mbrtowc(wc, reinterpret_cast<const char*>(s), n, &st);
  if (r == static_cast<size_t>(-1)) return -1;
  if (r == static_cast<size_t>(-2)) return -2;
  return static_cast<int>(r);
}
int ours_read(xn_locrec* loc, const unsigned char* s, int n) {
  loc->errslot = 0;
  int r = xn_full_mblen(loc, s, n);
  if (r >= 0) return r;
  return loc->errslot == 7 ? -2 : -1;
}

// Compares every charmap character, then every byte sequence up to four
// bytes whose prefixes glibc reads as incomplete, with glibc's mbrtowc in
// the locale gl. Characters that glibc accepts but the charmap lacks are the
// one allowed difference (the charmap defines the code set).
void compare_lengths(xn_locrec* loc, locale_t gl, const std::vector<MapChar>& chars, long min_checked) {
  locale_t old = uselocale(gl);
  int bad = 0;
  for (const MapChar& c : chars) {
    unsigned char buf[8] = {0};
    memcpy(buf, c.bytes.data(), c.bytes.size());
    int n = static_cast<int>(c.bytes.size());
    wchar_t wc = 0;
    int g = glibc_read(buf, c.bytes.size(), &wc);
    xn_wcval v = 0;
    int ours = xn_full_mbtowc(loc, &v, buf, 4);
    bool ok = g == (c.ucs == 0 ? 0 : n) && static_cast<unsigned>(wc) == c.ucs && ours == g &&
              v == pack(c.bytes) && _qvr_xn_full_mblen(loc, buf, n) == n;
    if (!ok && ++bad <= 10)
      ADD_FAILURE() << "U+" << std::hex << c.ucs << ": glibc " << g << " ours " << ours << " value " << v;
  }
  // Byte sequences: extend only prefixes that glibc reads as incomplete.
  std::vector<std::vector<unsigned char>> level;
  for (int b = 0; b < 256; ++b) level.push_back({static_cast<unsigned char>(b)});
  long checked = 0;
  for (int depth = 1; depth <= 4 && !level.empty(); ++depth) {
    std::vector<std::vector<unsigned char>> next;
    for (const auto& s : level) {
      wchar_t wc;
      int g = glibc_read(s.data(), s.size(), &wc);
      int o = ours_read(loc, s.data(), static_cast<int>(s.size()));
      ++checked;
      // Ours never accepts what glibc does not accept the same way; an
      // illegal sequence is illegal in both; ours is incomplete only where
      // glibc is.
      bool ok = (o >= 0 ? g == o : true) && (g == -1 ? o == -1 : true) && (o == -2 ? g == -2 : true);
      if (!ok && ++bad <= 20) {
        std::string hex;
        for (unsigned char ch : s) hex += " " + std::to_string(ch);
        ADD_FAILURE() << "bytes" << hex << ": glibc " << g << " ours " << o;
      }
      if (g == -2 && depth < 4)
        for (int b = 0; b < 256; ++b) {
          auto t = s;
          t.push_back(static_cast<unsigned char>(b));
          next.push_back(std::move(t));
        }
    }
    level.swap(next);
  }
  uselocale(old);
  EXPECT_EQ(bad, 0);
  EXPECT_GE(checked, min_checked);
}

// A record holding the characters of a charmap (the classes and case of the
// generated locale objects are compared in the class tests).
xn_locrec* charmap_locale(const std::vector<MapChar>& chars) {
  std::vector<Char> cs;
  cs.reserve(chars.size());
  for (const MapChar& c : chars) cs.push_back({c.bytes, 0});
  return build_locale(cs, {});
}

TEST(MbGlibc, EucJpLengthsAndValuesAgreeWithMbrtowc) {
  std::vector<MapChar> chars = read_charmap("EUC-JP");
  ASSERT_GT(chars.size(), 10000u);
  locale_t gl = glibc_locale("ja_JP.EUC-JP");
  ASSERT_NE(gl, static_cast<locale_t>(0));
  LocHolder loc(charmap_locale(chars));
  ASSERT_NE(loc.loc, nullptr);
  EXPECT_EQ(xn_mb_loc_max(loc), 3);
  compare_lengths(loc, gl, chars, 40000);
  freelocale(gl);
}

TEST(MbGlibc, Utf8LengthsAndValuesAgreeWithMbrtowc) {
  std::vector<MapChar> chars = read_charmap("UTF-8");
  ASSERT_GT(chars.size(), 100000u);
  locale_t gl = glibc_locale("en_US.UTF-8");
  ASSERT_NE(gl, static_cast<locale_t>(0));
  LocHolder loc(charmap_locale(chars));
  ASSERT_NE(loc.loc, nullptr);
  EXPECT_EQ(xn_mb_loc_max(loc), 4);
  compare_lengths(loc, gl, chars, 1000000);
  freelocale(gl);
}

// The generated locale objects read the same way as glibc, character by
// character and for every byte sequence.
TEST(MbGlibc, GeneratedObjectsAgreeWithMbrtowc) {
  const struct {
    const char* spec;
    const char* file;
    const char* glibc;
    const char* charmap;
    int max;
  } objs[] = {{"ja_JP.eucjp", "ja_jp/13ba.lco", "ja_JP.EUC-JP", "EUC-JP", 3},
              {"en_US.utf8", "en_us/e01c.lco", "en_US.UTF-8", "UTF-8", 4},
              {"th_TH.thai620", "th_th/e01d.lco", "th_TH.TIS-620", "TIS-620", 1}};
  int loaded = 0;
  for (const auto& o : objs) {
    SCOPED_TRACE(o.spec);
    LocHolder loc(generated_locale(o.spec, o.file));
    if (loc.loc == nullptr) {
      ADD_FAILURE() << "locale object " << o.file << " is not generated";
      continue;
    }
    ++loaded;
    std::vector<MapChar> chars = read_charmap(o.charmap);
    ASSERT_FALSE(chars.empty());
    locale_t gl = glibc_locale(o.glibc);
    ASSERT_NE(gl, static_cast<locale_t>(0));
    EXPECT_EQ(xn_mb_loc_max(loc), o.max);
    EXPECT_EQ(xn_mb_loc_min(loc), 1);
    compare_lengths(loc, gl, chars, o.max == 1 ? 256 : 40000);
    freelocale(gl);
  }
  EXPECT_EQ(loaded, 3);
}

// Errors go where the errno hook points, not into the record itself.
int g_error_word;
int* fixed_errno(void*) { return &g_error_word; }

TEST_F(MbTest, ErrorsGoThroughTheErrnoHook) {
  xn_setextfunc(nullptr, XN_EXT_ERRNO, reinterpret_cast<xn_extfunc>(&fixed_errno));
  euc_->errslot = 0;
  g_error_word = 0;
  EXPECT_EQ(xn_full_mblen(euc_, U("\xA4"), 1), -1);
  EXPECT_EQ(g_error_word, 7);
  EXPECT_EQ(im_iswctype(euc_, 0x80, 0xFFFF), 0);
  EXPECT_EQ(g_error_word, 1);
  EXPECT_EQ(xn_full_mbsprev(euc_, U("a"), U("a")), nullptr);
  EXPECT_EQ(g_error_word, 5);
  EXPECT_EQ(euc_->errslot, 0);
  set_ext_funcptr(XN_EXT_ERRNO, nullptr);
}

}  // namespace
