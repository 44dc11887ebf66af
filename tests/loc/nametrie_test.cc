// Name tries: case-folded names with values, the shortest stored name that
// begins the input, empty names, and names beyond the first 256 codes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "locale/lcint.h"
#include "locale/locrec.h"
#include "loc_fixture.h"

namespace {

using loctest::LocTest;

struct Loaded {
  xn_locrec* loc = nullptr;
  explicit Loaded(const char* spec) {
    EXPECT_EQ(xn_create_null_locale_4(&loc), 0);
    char* s = xn_setlocale_4(loc, XN_CAT_ALL, spec);
    EXPECT_NE(s, nullptr) << spec;
    xn_destroystring(s);
  }
  ~Loaded() { xn_lc_unload(loc); }
};

std::vector<xn_wcval> wide(const char* s) {
  std::vector<xn_wcval> w;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) w.push_back(*p);
  w.push_back(0);
  return w;
}

using NameTrieTest = LocTest;

TEST_F(NameTrieTest, LookupsInASingleByteLocale) {
  Loaded l("en_us\\0333.lco");
  xn_nametrie t = nullptr;
  const char* names[] = {"mar", "march", "May", "JUNE", "ma\xEFs"};
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(xn_nt_add(l.loc, &t, reinterpret_cast<const unsigned char*>(names[i]), i), 0) << names[i];
  struct Case {
    const char* input;
    int rc, value, matched;
  } cases[] = {
      {"march", 0, 0, 3},  // the shortest stored name that begins the input
      {"MARCH 3", 0, 0, 3},
      {"may", 0, 2, 3},
      {"june", 0, 3, 4},
      {"Juneau", 0, 3, 4},
      {"MA\xCFS", 0, 4, 4},  // Latin-1 I diaeresis folds to its lower case
      {"ma", -1, 0, 0},
      {"april", -1, 0, 0},
      {"", -1, 0, 0},
  };
  for (const Case& c : cases) {
    int matched = -7, value = -7;
    EXPECT_EQ(xn_nt_lookup(l.loc, t, wide(c.input).data(), &matched, &value), c.rc) << c.input;
    if (c.rc == 0) {
      EXPECT_EQ(value, c.value) << c.input;
      EXPECT_EQ(matched, c.matched) << c.input;
    }
  }
  // Adding a name again keeps the new value.
  ASSERT_EQ(xn_nt_add(l.loc, &t, reinterpret_cast<const unsigned char*>("MAY"), 9), 0);
  int m = 0, v = 0;
  ASSERT_EQ(xn_nt_lookup(l.loc, t, wide("may").data(), &m, &v), 0);
  EXPECT_EQ(v, 9);
  // An empty name matches any input with no characters.
  EXPECT_EQ(xn_nt_lookup(l.loc, t, wide("zzz").data(), &m, &v), -1);
  ASSERT_EQ(xn_nt_add(l.loc, &t, reinterpret_cast<const unsigned char*>(""), 42), 0);
  ASSERT_EQ(xn_nt_lookup(l.loc, t, wide("zzz").data(), &m, &v), 0);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(m, 0);
  ASSERT_EQ(xn_nt_lookup(l.loc, t, wide("mar").data(), &m, &v), 0);
  EXPECT_EQ(v, 0);
  // Null arguments.
  EXPECT_EQ(xn_nt_add(l.loc, &t, nullptr, 1), -1);
  EXPECT_EQ(xn_nt_lookup(l.loc, nullptr, wide("x").data(), &m, &v), -1);
  EXPECT_EQ(xn_nt_lookup(l.loc, t, nullptr, &m, &v), -1);
  xn_nt_free(l.loc, t);
}

TEST_F(NameTrieTest, MultibyteNamesAboveTheFirstCodes) {
  Loaded l("ja_jp\\13ba.lco");
  xn_nametrie t = nullptr;
  // "Heisei" and "Showa" in EUC-JP, and a full-width capital A name.
  const unsigned char heisei[] = {0xCA, 0xBF, 0xC0, 0xAE, 0};
  const unsigned char showa[] = {0xBE, 0xBC, 0xCF, 0xC2, 0};
  const unsigned char full_a[] = {0xA3, 0xC1, 0};
  ASSERT_EQ(xn_nt_add(l.loc, &t, heisei, 1), 0);
  ASSERT_EQ(xn_nt_add(l.loc, &t, showa, 2), 0);
  ASSERT_EQ(xn_nt_add(l.loc, &t, full_a, 3), 0);
  xn_wcval in1[] = {0xCABF, 0xC0AE, 0xC7AF, 0};
  int m = 0, v = 0;
  ASSERT_EQ(xn_nt_lookup(l.loc, t, in1, &m, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(m, 2);
  xn_wcval in2[] = {0xBEBC, 0xCFC2, 0};
  ASSERT_EQ(xn_nt_lookup(l.loc, t, in2, &m, &v), 0);
  EXPECT_EQ(v, 2);
  // Full-width small a (A3E1) finds the name stored from capital A.
  xn_wcval in3[] = {0xA3E1, 0};
  ASSERT_EQ(xn_nt_lookup(l.loc, t, in3, &m, &v), 0);
  EXPECT_EQ(v, 3);
  xn_wcval in4[] = {0xCABF, 0};
  EXPECT_EQ(xn_nt_lookup(l.loc, t, in4, &m, &v), -1);
  // A name that is not valid EUC-JP is refused.
  const unsigned char bad[] = {0xCA, 0x20, 0};
  EXPECT_EQ(xn_nt_add(l.loc, &t, bad, 4), -1);
  xn_nt_free(l.loc, t);
}

TEST_F(NameTrieTest, LocaleTriesHoldTheTimeNames) {
  Loaded l("en_us\\0333.lco");
  const xn_timecat& tc = l.loc->time;
  struct Case {
    int place;
    const char* input;
    int value;
  } cases[] = {
      {XN_NT_MON, "SEPTEMBER", 8}, {XN_NT_ABMON, "sep", 8}, {XN_NT_DAY, "friday", 5},
      {XN_NT_ABDAY, "Sun", 0},     {XN_NT_AMPM, "pm", 1},    {XN_NT_AMPM, "AM", 0},
  };
  for (const Case& c : cases) {
    int m = 0, v = -1;
    ASSERT_EQ(xn_nt_lookup(l.loc, tc.tries[c.place], wide(c.input).data(), &m, &v), 0) << c.input;
    EXPECT_EQ(v, c.value) << c.input;
  }
  EXPECT_EQ(tc.tries[XN_NT_ERA], nullptr);
}

}  // namespace
