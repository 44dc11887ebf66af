// Thai collation of TIS-620 text: the comparison and the key on cases
// worked out by hand from the rules (leading vowels after their consonant,
// tone marks deciding last, trailing blanks), the slots of the generated
// th_TH locale and the wide-string entries that hand Thai text over.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "locale/coll.h"
#include "tests/loc/mb_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

int cmp(const Bytes& a, const Bytes& b) {
  return bythcmpr(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()));
}

TEST(Thai, ComparisonCases) {
  struct Case {
    const char* name;
    Bytes a, b;
    int want;
  } cases[] = {
      {"leading vowel after its consonant", {0xE0, 0xA1}, {0xA1, 0xD2, 0xA1}, 1},
      {"tone mark over the same consonant", {0xA1, 0xE8}, {0xA1, 0xE9}, -1},
      {"with a tone mark after without", {0xA1, 0xE8, 0xA2}, {0xA1, 0xA2}, 1},
      {"trailing blanks do not count", {0xA1, 0xA2}, {0xA1, 0xA2, 0x20, 0x20}, 0},
      {"equal lengths: the blank-padded one after", {0xA1, 0xE8, 0x20}, {0xA1, 0x20, 0x20}, 1},
      {"lone leading vowel before the next vowel", {0xE0}, {0xE1}, -1},
      {"lone leading vowel after a consonant", {0xE0}, {0xA1}, 1},
      {"equal strings", {0xE0, 0xA1, 0xE8}, {0xE0, 0xA1, 0xE8}, 0},
      {"empty before anything", {}, {0xA1}, -1},
      {"both empty", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cmp(c.a, c.b), c.want);
    EXPECT_EQ(cmp(c.b, c.a), -c.want);
  }
}

TEST(Thai, Key) {
  unsigned char out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  const unsigned char s[] = {0xE0, 0xA1, 0xE8, 0};
  EXPECT_EQ(thaismoxfrm(nullptr, out, s, 8), 4);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{0xA1, 0xE0, 0x03, 0x8F, 0, 0, 0, 0}));
  EXPECT_EQ(thaismoxfrm(nullptr, nullptr, s, 0), 4);
  // Two leading vowels in a row are written in their order, swapped.
  const unsigned char v[] = {0xE0, 0xE1, 0xA1, 0};
  EXPECT_EQ(thaismoxfrm(nullptr, out, v, 3), 3);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0xE1, 0xE0, 0xA1}));
  // Past the fixed areas: refused with error 14 instead of overrunning.
  std::vector<unsigned char> big(300, 0xA1);
  big.push_back(0);
  mbtest::LocHolder loc(mbtest::generated_locale("th_th.thai620", "th_th/e01d.lco"));
  ASSERT_NE(loc.loc, nullptr);
  EXPECT_EQ(thaismoxfrm(loc, out, big.data(), 8), -1);
  EXPECT_EQ(loc->errslot, XN_E2BIG);
}

TEST(Thai, EntriesAndSlots) {
  mbtest::LocHolder loc(mbtest::generated_locale("th_th.thai620", "th_th/e01d.lco"));
  ASSERT_NE(loc.loc, nullptr);
  EXPECT_EQ(loc->mbscoll_fn, &thaismocoll);
  EXPECT_EQ(loc->mbsncoll_fn, &_qvr_xn_thaismoncoll);
  EXPECT_EQ(loc->mbsxfrm_fn, &thaismoxfrm);
  const unsigned char a[] = {0xE0, 0xA1, 0}, b[] = {0xA1, 0xD2, 0xA1, 0};
  EXPECT_EQ(thaismocoll(loc, a, b), 1);
  loc->errslot = 0;
  EXPECT_EQ(_qvr_xn_thaismoncoll(loc, a, -1, b, 3), 0);
  EXPECT_EQ(loc->errslot, XN_EPAIR);
  EXPECT_EQ(_qvr_xn_thaismoncoll(loc, a, 2, b, 3), 1);
  EXPECT_EQ(isallspace(reinterpret_cast<const unsigned char*>("  "), 2), 1);
  EXPECT_EQ(isallspace(reinterpret_cast<const unsigned char*>(" x"), 2), 0);
  EXPECT_EQ(isallspace(nullptr, 0), 1);
  // The wide and general entries convert and hand over.
  const xn_wcval wa[] = {0xE0, 0xA1, 0}, wb[] = {0xA1, 0xD2, 0xA1, 0};
  EXPECT_EQ(xn_full_wcscoll(loc, wa, wb), 1);
  unsigned char key[8];
  const xn_wcval wk[] = {0xE0, 0xA1, 0xE8, 0};
  EXPECT_EQ(xn_wcsxfrm(loc, key, wk, 8), 4);
  EXPECT_EQ(Bytes(key, key + 4), (Bytes{0xA1, 0xE0, 0x03, 0x8F}));
}

// On strings without blanks or leading vowels (where the end rules and the
// held vowels do not come in) the comparison is antisymmetric.
TEST(Thai, ComparisonIsAntisymmetricOnPlainText) {
  std::mt19937 rng(3);
  const unsigned char letters[] = {0xA1, 0xA2, 0xA3, 0xB1, 0xD2, 0xE8, 0xE9};
  for (int i = 0; i < 20000; ++i) {
    Bytes a, b;
    for (int k = static_cast<int>(rng() % 6); k > 0; --k) a.push_back(letters[rng() % sizeof letters]);
    for (int k = static_cast<int>(rng() % 6); k > 0; --k) b.push_back(letters[rng() % sizeof letters]);
    int c = cmp(a, b);
    ASSERT_EQ(c, -cmp(b, a));
  }
}

}  // namespace
