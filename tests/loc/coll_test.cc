// Collation: the generated locales against glibc's strcoll_l/strxfrm_l in
// locales compiled from the same sources, the properties of comparison and
// key, the single-byte forms against the general routine on random tables,
// the code-value comparisons, the reader's checks of the tables and the
// handling of invalid and incomplete characters.
#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "locale/coll.h"
#include "locale/lcint.h"
#include "tests/loc/mb_fixture.h"

namespace {

using Str = std::string;

const unsigned char* u(const Str& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }

int sgn(long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Random pairs under the sanitizers are fewer: the oracle's own cost is
// what dominates there.
#if defined(MBTEST_ASAN) || defined(__SANITIZE_THREAD__)
constexpr int kPairs = 20000;
constexpr int kSorted = 4000;
#else
constexpr int kPairs = 100000;
constexpr int kSorted = 10000;
#endif

// The first-level part of a key: the bytes before the first level
// separator 1 (glibc's keys and ours both separate levels with it).
Str primary(const Str& key) { return key.substr(0, key.find('\x01')); }

int key_cmp(const Str& a, const Str& b) { return sgn(a.compare(b)); }

// Our key of a terminated string.
Str our_key(xn_locrec* loc, const Str& s) {
  int n = xn_full_mbsxfrm(loc, nullptr, u(s), 0);
  EXPECT_GE(n, 0) << s;
  if (n < 0) return Str();
  Str k(static_cast<size_t>(n) + 1, '\0');
  EXPECT_EQ(xn_full_mbsxfrm(loc, reinterpret_cast<unsigned char*>(k.data()), u(s), n + 1), n);
  k.resize(static_cast<size_t>(n));
  return k;
}

Str glibc_key(locale_t l, const Str& s) {
  size_t n = strxfrm_l(nullptr, s.c_str(), 0, l);
  Str k(n + 1, '\0');
  strxfrm_l(k.data(), s.c_str(), n + 1, l);
  k.resize(n);
  return k;
}

// Encodes a code point as UTF-8.
Str utf8(uint32_t c) {
  Str o;
  if (c < 0x80) {
    o += static_cast<char>(c);
  } else if (c < 0x800) {
    o += static_cast<char>(0xC0 | (c >> 6));
    o += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    o += static_cast<char>(0xE0 | (c >> 12));
    o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (c & 0x3F));
  }
  return o;
}

// The characters random words are made of: the letters of the code set
// (by glibc's classes), with the blank, the hyphen and the apostrophe,
// which the first level ignores.
std::vector<Str> alphabet(locale_t l, bool utf) {
  std::vector<Str> a;
  if (!utf) {
    for (int b = 1; b < 256; ++b)
      if (isalpha_l(b, l)) a.push_back(Str(1, static_cast<char>(b)));
  } else {
    std::vector<std::pair<uint32_t, uint32_t>> ranges = {{0x41, 0x5A}, {0x61, 0x7A}, {0xC0, 0x24F}, {0x391, 0x3C9},
                                                         {0x410, 0x44F}};
    for (auto [lo, hi] : ranges)
      for (uint32_t c = lo; c <= hi; ++c)
        if (iswalpha_l(static_cast<wint_t>(c), l)) a.push_back(utf8(c));
  }
  for (const char* p : {" ", "-", "'"}) a.push_back(p);
  return a;
}

struct Words {
  std::vector<Str> chars;
  std::mt19937 rng{20261227};
  Str word() {
    int n = 1 + static_cast<int>(rng() % 9);
    Str w;
    for (int i = 0; i < n; ++i) w += chars[rng() % chars.size()];
    return w;
  }
  // A word near w: one character changed, inserted or removed, so that many
  // pairs share their first letters or tie at the first level.
  Str near(const Str& w, bool utf) {
    std::vector<Str> cs;
    for (size_t i = 0; i < w.size();) {
      size_t k = 1;
      if (utf) while (i + k < w.size() && (static_cast<unsigned char>(w[i + k]) & 0xC0) == 0x80) ++k;
      cs.push_back(w.substr(i, k));
      i += k;
    }
    size_t at = rng() % (cs.size() + 1);
    switch (rng() % 3) {
      case 0: cs.insert(cs.begin() + static_cast<long>(at), chars[rng() % chars.size()]); break;
      case 1: if (at < cs.size()) cs[at] = chars[rng() % chars.size()]; break;
      default: if (at < cs.size() && cs.size() > 1) cs.erase(cs.begin() + static_cast<long>(at)); break;
    }
    Str o;
    for (const Str& c : cs) o += c;
    return o;
  }
};

struct GenLocale {
  const char* spec;
  const char* file;
  const char* glibc;
  bool utf;
};

const GenLocale k_locales[] = {
    {"en_us.1252", "en_us/04e4.lco", "en_US.CP1252", false},
    {"en_us.8859-1", "en_us/0333.lco", "en_US.ISO-8859-1", false},
    {"en_us.utf8", "en_us/e01c.lco", "en_US.UTF-8", true},
    {"de_de.8859-1", "de_de/0333.lco", "de_DE.ISO-8859-1", false},
};

void PrintTo(const GenLocale& g, std::ostream* os) { *os << g.spec; }

class CollGlibc : public ::testing::TestWithParam<GenLocale> {};

// At the first level our order is glibc's: where glibc's keys differ
// there, our comparison and our key order the pair the same way; where
// they tie, ours tie too. Below the first level the two differ by design
// (the tie rules of the tables hold: ours compares the lower levels of
// whole strings and, in UTF-8, the fourth level by code value), so ties
// are not compared further.
TEST_P(CollGlibc, FirstLevelAgreesOnRandomPairs) {
  const GenLocale& g = GetParam();
  mbtest::LocHolder loc(mbtest::generated_locale(g.spec, g.file));
  ASSERT_NE(loc.loc, nullptr);
  locale_t gl = mbtest::glibc_locale(g.glibc);
  ASSERT_NE(gl, static_cast<locale_t>(0));
  Words w;
  w.chars = alphabet(gl, g.utf);
  int disagree = 0;
  for (int i = 0; i < kPairs && disagree < 5; ++i) {
    Str a = w.word();
    Str b = (i % 2) ? w.near(a, g.utf) : w.word();
    int gp = key_cmp(primary(glibc_key(gl, a)), primary(glibc_key(gl, b)));
    Str ka = our_key(loc, a), kb = our_key(loc, b);
    int op = key_cmp(primary(ka), primary(kb));
    loc->errslot = 0;
    int oc = loc->mbscoll_fn(loc, u(a), u(b));
    ASSERT_EQ(loc->errslot, 0) << a << " / " << b;
    if (gp != op || (gp != 0 && (sgn(oc) != gp || sgn(strcoll_l(a.c_str(), b.c_str(), gl)) != gp))) {
      ++disagree;
      ADD_FAILURE() << g.spec << ": '" << a << "' against '" << b << "': glibc first level " << gp << ", ours " << op
                    << ", our comparison " << oc;
    }
  }
  freelocale(gl);
}

// A sorted list of words: sorted by our comparison, glibc's first-level
// keys never go down; and both sorts give the same sequence of first-level
// keys (within a run of first-level ties the orders may differ).
TEST_P(CollGlibc, SortedListAgreesAtFirstLevel) {
  const GenLocale& g = GetParam();
  mbtest::LocHolder loc(mbtest::generated_locale(g.spec, g.file));
  ASSERT_NE(loc.loc, nullptr);
  locale_t gl = mbtest::glibc_locale(g.glibc);
  ASSERT_NE(gl, static_cast<locale_t>(0));
  Words w;
  w.chars = alphabet(gl, g.utf);
  std::vector<Str> ours(kSorted);
  for (Str& s : ours) s = w.word();
  std::vector<Str> theirs = ours;
  std::sort(ours.begin(), ours.end(), [&](const Str& a, const Str& b) { return loc->mbscoll_fn(loc, u(a), u(b)) < 0; });
  std::sort(theirs.begin(), theirs.end(),
            [&](const Str& a, const Str& b) { return strcoll_l(a.c_str(), b.c_str(), gl) < 0; });
  for (size_t i = 0; i < ours.size(); ++i) {
    Str po = primary(glibc_key(gl, ours[i])), pt = primary(glibc_key(gl, theirs[i]));
    ASSERT_EQ(po, pt) << "position " << i << ": '" << ours[i] << "' against glibc's '" << theirs[i] << "'";
  }
  freelocale(gl);
}

// The properties of one locale on random words: the key orders as the
// comparison does, the comparison is antisymmetric, and sorting by it gives
// a list in which every earlier word compares at most equal to every later
// one (transitivity); the slot, the general routine and the wide form give
// one result.
TEST_P(CollGlibc, ComparisonAndKeyProperties) {
  const GenLocale& g = GetParam();
  mbtest::LocHolder loc(mbtest::generated_locale(g.spec, g.file));
  ASSERT_NE(loc.loc, nullptr);
  locale_t gl = mbtest::glibc_locale(g.glibc);
  ASSERT_NE(gl, static_cast<locale_t>(0));
  Words w;
  w.chars = alphabet(gl, g.utf);
  freelocale(gl);
  for (int i = 0; i < kPairs / 10; ++i) {
    Str a = w.word(), b = (i % 2) ? w.near(a, g.utf) : w.word();
    int c = loc->mbscoll_fn(loc, u(a), u(b));
    ASSERT_EQ(c, -loc->mbscoll_fn(loc, u(b), u(a))) << a << " / " << b;
    ASSERT_EQ(c, key_cmp(our_key(loc, a), our_key(loc, b))) << a << " / " << b;
    ASSERT_EQ(c, im_mbscoll(loc, u(a), u(b))) << a << " / " << b;
    ASSERT_EQ(c, loc->mbsncoll_fn(loc, u(a), static_cast<int>(a.size()), u(b), static_cast<int>(b.size())));
    std::vector<xn_wcval> wa(a.size() + 1), wb(b.size() + 1);
    ASSERT_GE(loc->mbstowcs_fn(loc, wa.data(), u(a), static_cast<int>(wa.size())), 0);
    ASSERT_GE(loc->mbstowcs_fn(loc, wb.data(), u(b), static_cast<int>(wb.size())), 0);
    ASSERT_EQ(c, xn_full_wcscoll(loc, wa.data(), wb.data())) << a << " / " << b;
  }
  std::vector<Str> set(300);
  for (Str& s : set) s = w.word();
  std::sort(set.begin(), set.end(), [&](const Str& a, const Str& b) { return loc->mbscoll_fn(loc, u(a), u(b)) < 0; });
  for (size_t i = 0; i < set.size(); ++i)
    for (size_t j = i + 1; j < set.size(); ++j)
      ASSERT_LE(loc->mbscoll_fn(loc, u(set[i]), u(set[j])), 0) << set[i] << " / " << set[j];
}

INSTANTIATE_TEST_SUITE_P(Generated, CollGlibc, ::testing::ValuesIn(k_locales),
                         [](const ::testing::TestParamInfo<GenLocale>& i) {
                           std::string n = i.param.glibc;
                           for (char& c : n)
                             if (c == '.' || c == '-') c = '_';
                           return n;
                         });

// The tables of the generated locales choose the forms the slot table
// gives: single-byte en_US and de_DE have first-level expansions (ß, æ,
// œ, ½ ...) and forward levels only, UTF-8 has collating elements too.
TEST(CollSlots, GeneratedLocalesUseTheirForms) {
  struct Case {
    const char* spec;
    const char* file;
    xn_mbscoll_t coll;
  } cases[] = {
      {"en_us.1252", "en_us/04e4.lco", &is_mbscoll_exp},
      {"en_us.8859-1", "en_us/0333.lco", &is_mbscoll_exp},
      {"en_us.utf8", "en_us/e01c.lco", &im_mbscoll},
      {"th_th.thai620", "th_th/e01d.lco", &thaismocoll},
      {"he_il.8859-8", "he_il/0394.lco", &is_mbscoll_back},
  };
  for (const Case& c : cases) {
    mbtest::LocHolder loc(mbtest::generated_locale(c.spec, c.file));
    ASSERT_NE(loc.loc, nullptr) << c.spec;
    EXPECT_EQ(loc->mbscoll_fn, c.coll) << c.spec;
  }
  // Code-set order: every character weighs the same and ties go by value.
  mbtest::LocHolder he(mbtest::generated_locale("he_il.8859-8", "he_il/0394.lco"));
  ASSERT_NE(he.loc, nullptr);
  EXPECT_EQ(he->codeset_order, 1);
  EXPECT_EQ(he->mbscoll_fn(he, u("b"), u("a")), 1);
  EXPECT_EQ(he->mbscoll_fn(he, u("a"), u("ab")), -1);
  EXPECT_EQ(xn_full_mbsxfrm(he, nullptr, u("abc"), 0), 3);
}

// A record whose collation category is empty orders by code value in
// every entry, instead of finding every string equal.
TEST(CollSlots, EmptyCollationOrdersByCodeValue) {
  mbtest::LocHolder loc(mbtest::generated_locale("en_us.8859-1", "en_us/0333.lco"));
  ASSERT_NE(loc.loc, nullptr);
  xn_free_category(loc, XN_CAT_COLLATE);
  xn_make_null_category(loc, XN_CAT_COLLATE);
  xn_collate_slots(loc);
  EXPECT_EQ(loc->mbscoll_fn(loc, u("b"), u("a")), 1);
  EXPECT_EQ(loc->mbsncoll_fn(loc, u("a"), 1, u("ab"), 2), -1);
  const xn_wcval wa[] = {'a', 0}, wb[] = {'b', 0};
  EXPECT_EQ(xn_full_wcscoll(loc, wb, wa), 1);
  EXPECT_EQ(im_mbscoll(loc, u("a"), u("b")), -1);
  EXPECT_EQ(is_mbscoll_exp(loc, u("b"), u("a")), 1);
  unsigned char key[4];
  EXPECT_EQ(xn_wcsxfrm(loc, key, wb, 4), 1);
  EXPECT_EQ(key[0], 'b');
}

// ---- random tables: the single-byte forms against the general routine ----

// A collation section over all 256 bytes with random weights.
struct RandomTable {
  std::mt19937& rng;
  int levels;
  bool back;
  bool exp;
  bool elem;
  std::string text() {
    const int rows = 12;
    std::string t = "as_specified\n1 1 0\n0000\n1 1\n00100001";
    for (int b = 0; b < 256; ++b) t += "04";
    t += "\n00000000\n00100001";
    std::vector<int> row(256);
    char buf[32];
    for (int b = 0; b < 256; ++b) {
      row[b] = static_cast<int>(rng() % rows);
      snprintf(buf, sizeof buf, "%04x", row[b]);
      t += buf;
    }
    t += "\n00000000\n";
    int nexp = exp ? 2 : 0, nelem = elem ? 3 : 0;
    snprintf(buf, sizeof buf, "0 %d %d %d %d 40\n", rows - 1, levels, nelem, nexp);
    t += buf;
    for (int l = 0; l < levels; ++l) t += (back && l == levels - 1) ? "0002" : "0001";
    t += "\n";
    // Elements and expansions over the letters a to h, whose rows (0 to 3
    // when a table has expansions) never expand themselves.
    for (int e = 0; e < nelem; ++e) {
      snprintf(buf, sizeof buf, " 2%04x %08x %08x\n", 4 + e, 'a' + static_cast<int>(rng() % 4), 'a' + static_cast<int>(rng() % 8));
      t += buf;
    }
    for (int e = 0; e < nexp; ++e) {
      snprintf(buf, sizeof buf, " 3 %08x %08x %08x\n", 'a' + e, 'b', 'c' + e);
      t += buf;
    }
    for (int r = 0; r < rows; ++r) {
      for (int l = 0; l < levels; ++l) {
        unsigned w;
        unsigned pick = rng() % 10;
        if (exp && r >= 10 && l == 0) w = 0x4000 | (r - 10);
        else if (pick == 0) w = 1;
        else w = 2 + rng() % 6 + (l == 1 ? 0x8000 : 0);  // the second level breaks ties by value
        snprintf(buf, sizeof buf, " %04x", w);
        t += buf;
      }
      t += "\n";
    }
    // Make the letters a to h use rows 0 to 3 (never an expansion row).
    return t;
  }
};

// A single-byte record (en_US.8859-1's character types) with the given
// collation section in place of its own.
xn_locrec* with_collation(const std::string& section) {
  xn_locrec* loc = mbtest::generated_locale("en_us.8859-1", "en_us/0333.lco");
  if (loc == nullptr) return nullptr;
  xn_free_category(loc, XN_CAT_COLLATE);
  xn_make_null_category(loc, XN_CAT_COLLATE);
  FILE* f = fmemopen(const_cast<char*>(section.data()), section.size(), "r");
  int rc = xn_lco_rdcollate(f, loc);
  fclose(f);
  if (rc != 0) {
    ADD_FAILURE() << "section refused: error " << loc->errslot;
    xn_lc_free(loc);
    return nullptr;
  }
  xn_collate_slots(loc);
  loc->errslot = 0;
  return loc;
}

TEST(CollForms, SingleByteFormsAgreeWithTheGeneralRoutine) {
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    int levels;
    bool back, exp, elem;
    xn_mbscoll_t form;
    xn_mbsncoll_t nform;
  } cases[] = {
      {"forward", 2, false, false, false, &is_mbscoll_back, &_qvr_xn_is_mbfscoll_back},
      {"backward last level", 3, true, false, false, &is_mbscoll_back, &_qvr_xn_is_mbfscoll_back},
      {"expansions", 2, false, true, false, &is_mbscoll_exp, &_qvr_xn_is_mbfscoll_exp},
      {"elements", 2, false, false, true, &is_mbscoll_elem, &_qvr_xn_is_mbfscoll_elem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int t = 0; t < 20; ++t) {
      RandomTable rt{rng, c.levels, c.back, c.exp, c.elem};
      std::string text = rt.text();
      // Letters a to h must not have expansion rows: pin them to rows 0-3.
      size_t vals = text.find("00100001", text.find("00100001") + 1) + 8;
      for (int b = 'a'; b <= 'h'; ++b) {
        char r[5];
        snprintf(r, sizeof r, "%04x", (b - 'a') % 4);
        text.replace(vals + 4 * static_cast<size_t>(b), 4, r);
      }
      mbtest::LocHolder loc(with_collation(text));
      ASSERT_NE(loc.loc, nullptr) << text;
      EXPECT_EQ(loc->mbscoll_fn, c.form);
      std::uniform_int_distribution<int> len(0, 6);
      for (int i = 0; i < 2000; ++i) {
        Str a, b;
        int la = len(rng), lb = len(rng);
        for (int k = 0; k < la; ++k) a += static_cast<char>('a' + rng() % 10);
        for (int k = 0; k < lb; ++k) b += static_cast<char>('a' + rng() % 10);
        if (i % 3 == 0) b = a.substr(0, a.size() / 2) + b;
        int g = im_mbscoll(loc, u(a), u(b));
        ASSERT_EQ(c.form(loc, u(a), u(b)), g) << a << " / " << b << "\n" << text;
        ASSERT_EQ(c.nform(loc, u(a), static_cast<int>(a.size()), u(b), static_cast<int>(b.size())), g);
        ASSERT_EQ(g, -im_mbscoll(loc, u(b), u(a)));
        ASSERT_EQ(g, key_cmp(our_key(loc, a), our_key(loc, b))) << a << " / " << b << "\n" << text;
      }
    }
  }
}

// ---- hand-made tables: the cases worked out by hand ----

// A section over bytes a to e (rows as the trie gives them) with the given
// counts line, direction line and rows.
std::string section(const std::string& counts, const std::string& rest) {
  return std::string("as_specified\n1 1 0\n0000\n1 1\n61005001") + "0404040404\n00000000\n" + "61005001" +
         "00000001000200030004\n00000000\n" + counts + rest;
}

TEST(CollTables, WorkedExamples) {
  // One level, weights a 10, b 20, c ignored: the key of "ab" is 10 20 0.
  {
    mbtest::LocHolder loc(with_collation(section("0 4 1 0 0 200\n", "0001\n 000a\n 0014\n 0001\n 001e\n 0028\n")));
    ASSERT_NE(loc.loc, nullptr);
    unsigned char key[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(xn_full_mbsxfrm(loc, key, u("ab"), 8), 2);
    EXPECT_EQ(Str(reinterpret_cast<char*>(key), 3), Str("\x0a\x14\x00", 3));
    EXPECT_EQ(xn_full_mbsxfrm(loc, key, u("acb"), 0), 2);  // n 0 writes nothing
    EXPECT_EQ(key[0], 10);
    EXPECT_EQ(loc->mbscoll_fn(loc, u("acb"), u("ab")), 0);  // c is ignored
    EXPECT_EQ(loc->mbscoll_fn(loc, u("a"), u("ab")), -1);   // a prefix sorts first
    EXPECT_EQ(loc->mbscoll_fn(loc, u("a"), u("ac")), 0);
  }
  // Two levels, the second backward: equal first levels, second-level
  // weights differing at the first and the last character; the last decides.
  {
    mbtest::LocHolder loc(
        with_collation(section("0 4 2 0 0 40\n", "00010002\n 000a 0003\n 000a 0004\n 000b 0002\n 000c 0002\n 000d 0002\n")));
    ASSERT_NE(loc.loc, nullptr);
    EXPECT_EQ(loc->mbscoll_fn, &is_mbscoll_back);
    // "ab" has second-level weights 3 4, "ba" 4 3: backward, 4 > 3 first.
    EXPECT_EQ(loc->mbscoll_fn(loc, u("ab"), u("ba")), 1);
    EXPECT_EQ(im_mbscoll(loc, u("ab"), u("ba")), 1);
    unsigned char key[16];
    int n = xn_full_mbsxfrm(loc, key, u("ab"), 16);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(Str(reinterpret_cast<char*>(key), 5), Str("\x0a\x0a\x01\x04\x03", 5));
  }
  // Code-value ties: rows with the mark compare their characters' values,
  // and the key carries them after the weight (two digits for a bound of 255).
  {
    mbtest::LocHolder loc(with_collation(section("0 4 1 0 0 9\n", "0001\n 8005\n 8005\n 0006\n 0007\n 0008\n")));
    ASSERT_NE(loc.loc, nullptr);
    EXPECT_EQ(loc->mbscoll_fn(loc, u("b"), u("a")), 1);
    unsigned char key[8];
    ASSERT_EQ(xn_full_mbsxfrm(loc, key, u("a"), 8), 3);
    // 5 - 2 = 3, +2: 5; 'a' = 97 = 0 * 254 + 97: 2, 99.
    EXPECT_EQ(Str(reinterpret_cast<char*>(key), 3), Str("\x05\x02\x63", 3));
  }
}

// The reader checks every weight against the record's bounds (error 11)
// and every code of an element or expansion against the trie (error 1).
TEST(CollTables, MalformedTablesAreRefused) {
  struct Case {
    const char* name;
    std::string counts, rest;
    int err;
  } cases[] = {
      {"weight above the greatest", "0 4 1 0 0 9\n", "0001\n 000a\n 0002\n 0002\n 0002\n 0002\n", 11},
      {"weight 0 ends every walk", "0 4 1 0 0 9\n", "0001\n 0000\n 0002\n 0002\n 0002\n 0002\n", 11},
      {"greatest weight past 14 bits", "0 4 1 0 0 16384\n", "0001\n 0002\n 0002\n 0002\n 0002\n 0002\n", 11},
      {"expansion number past the count", "0 4 1 0 1 9\n", "0001\n2 00000061 00000062\n 4001\n 0002\n 0002\n 0002\n 0002\n", 11},
      {"marked expansion number past the count", "0 4 1 0 1 9\n",
       "0001\n2 00000061 00000062\n c005\n 0002\n 0002\n 0002\n 0002\n", 11},
      {"expansion of an expansion", "0 4 1 0 1 9\n", "0001\n2 00000061 00000062\n 4000\n 0002\n 0002\n 0002\n 0002\n", 11},
      {"weight with and without the mark", "0 4 1 0 0 9\n", "0001\n 0003\n 8003\n 0002\n 0002\n 0002\n", 11},
      {"expansion code the trie lacks", "0 4 1 0 1 9\n", "0001\n2 00000061 0000007a\n 0002\n 4000\n 0002\n 0002\n 0002\n", 1},
      {"element code the trie lacks", "0 4 1 1 0 9\n", "0001\n20002 00000061 0000007a\n 0002\n 0003\n 0002\n 0002\n 0002\n", 1},
      {"element row past the last", "0 4 1 1 0 9\n", "0001\n20009 00000061 00000062\n 0002\n 0003\n 0002\n 0002\n 0002\n", 11},
      {"short weights", "0 4 1 0 0 9\n", "0001\n 0002\n 0002\n", 11},
  };
  mbtest::LocHolder base(mbtest::generated_locale("en_us.8859-1", "en_us/0333.lco"));
  ASSERT_NE(base.loc, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = section(c.counts, c.rest);
    xn_free_category(base, XN_CAT_COLLATE);
    xn_make_null_category(base, XN_CAT_COLLATE);
    base->errslot = 0;
    FILE* f = fmemopen(text.data(), text.size(), "r");
    EXPECT_NE(xn_lco_rdcollate(f, base), 0);
    fclose(f);
    EXPECT_EQ(base->errslot, c.err);
  }
}

// ---- invalid and incomplete characters ----

TEST(CollInput, InvalidAndIncompleteCharacters) {
  mbtest::LocHolder loc(mbtest::generated_locale("en_us.utf8", "en_us/e01c.lco"));
  ASSERT_NE(loc.loc, nullptr);
  struct Case {
    const char* name;
    std::vector<unsigned char> a;
    int err;
  } cases[] = {
      {"lone continuation byte", {'a', 0x80}, XN_EILSEQ},
      {"invalid lead byte", {0xFF, 'a'}, XN_EILSEQ},
      {"counted string ending inside a character", {'a', 0xC3}, XN_EINVAL},
      {"three-byte character cut after two", {0xE2, 0x82}, XN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly sized heap copies: a read past their end is caught by the
    // address checker.
    std::vector<unsigned char> a(c.a), b = {'a', 'b'};
    loc->errslot = 0;
    EXPECT_EQ(_qvr_xn_im_mbfscoll(loc, a.data(), static_cast<int>(a.size()), b.data(), 2), 0);
    EXPECT_EQ(loc->errslot, c.err);
    loc->errslot = 0;
    EXPECT_EQ(loc->mbsncoll_fn(loc, b.data(), 2, a.data(), static_cast<int>(a.size())), 0);
    EXPECT_EQ(loc->errslot, c.err);
    // Terminated: a character cut by the terminator is illegal.
    a.push_back(0);
    loc->errslot = 0;
    EXPECT_EQ(im_mbscoll(loc, a.data(), u("ab")), 0);
    EXPECT_EQ(loc->errslot, XN_EILSEQ);
    EXPECT_EQ(xn_full_mbsxfrm(loc, nullptr, a.data(), 0), -1);
    EXPECT_EQ(loc->errslot, XN_EILSEQ);
  }
  loc->errslot = 0;
  EXPECT_EQ(_qvr_xn_im_mbfscoll(loc, u("a"), -1, u("b"), 1), 0);
  EXPECT_EQ(loc->errslot, XN_EPAIR);
  EXPECT_EQ(im_mbscoll(loc, nullptr, u("b")), 0);
  EXPECT_EQ(loc->errslot, XN_ENULLSTR);
  // Long strings take the heap path and still compare.
  Str la(5000, 'a'), lb = la + "b";
  loc->errslot = 0;
  EXPECT_EQ(im_mbscoll(loc, u(la), u(lb)), -1);
  EXPECT_EQ(loc->errslot, 0);
}

// ---- allocation ----

int g_mallocs;
void* counting_malloc(size_t n) {
  ++g_mallocs;
  return malloc(n);
}

// Comparisons and keys of ordinary strings allocate nothing: their wide
// copies, rows and element maps live on the stack; long strings take one
// heap block per string and give it back (the leak checker sees the rest).
TEST(CollAlloc, ShortStringsAllocateNothing) {
  mbtest::LocHolder loc(mbtest::generated_locale("en_us.utf8", "en_us/e01c.lco"));
  ASSERT_NE(loc.loc, nullptr);
  mbtest::LocHolder sb(mbtest::generated_locale("en_us.1252", "en_us/04e4.lco"));
  ASSERT_NE(sb.loc, nullptr);
  xn_setextfunc(nullptr, XN_EXT_MALLOC, reinterpret_cast<xn_extfunc>(&counting_malloc));
  g_mallocs = 0;
  unsigned char key[256];
  EXPECT_EQ(loc->mbscoll_fn(loc, u("caf\xc3\xa9 cr\xc3\xa8me"), u("cafe creme")), 1);
  EXPECT_EQ(loc->mbsncoll_fn(loc, u("Stra\xc3\x9f" "e"), 7, u("Strasse"), 7), 1);
  EXPECT_GT(xn_full_mbsxfrm(loc, key, u("\xc3\xa9t\xc3\xa9"), sizeof key), 0);
  EXPECT_EQ(sb->mbscoll_fn(sb, u("\xe9t\xe9"), u("ete")), 1);
  EXPECT_EQ(im_mbscoll(sb, u("\xe6on"), u("aeon")), 1);
  EXPECT_EQ(g_mallocs, 0);
  Str la(1000, 'a'), lb = la + "b";
  EXPECT_EQ(loc->mbscoll_fn(loc, u(la), u(lb)), -1);
  EXPECT_EQ(g_mallocs, 2);
  set_ext_funcptr(XN_EXT_MALLOC, nullptr);
}

// ---- code-value comparisons ----

TEST(CollCodeValue, Comparisons) {
  const xn_wcval w123[] = {1, 2, 3, 0}, w12[] = {1, 2, 0}, w5[] = {5, 0}, w3[] = {3, 0};
  EXPECT_EQ(_qvr_xn_wcfscmp(w123, 3, w12, 2), 1);
  EXPECT_EQ(_qvr_xn_wcfscmp(w12, 2, w123, 3), -1);
  EXPECT_EQ(_qvr_xn_wcfscmp(w12, 0, w123, 3), -3);
  EXPECT_EQ(xn_wcsncmp(w5, w3, 1), 2);
  EXPECT_EQ(xn_wcsncmp(w5, w3, 0), 0);
  EXPECT_EQ(xn_wcscmp(w12, w123), -1);
  EXPECT_EQ(xn_wcscmp(w123, w123), 0);
  const xn_wcval big[] = {0x80000000u, 0}, small[] = {1, 0};
  EXPECT_EQ(xn_wcscmp(big, small), 1);  // unsigned
  mbtest::LocHolder loc(mbtest::generated_locale("en_us.utf8", "en_us/e01c.lco"));
  ASSERT_NE(loc.loc, nullptr);
  EXPECT_EQ(xn_full_mbscmp(loc, u("a"), u("ab")), -1);
  // A one-byte character sorts before a two-byte one whatever the bytes.
  EXPECT_EQ(xn_full_mbscmp(loc, u("z"), u("\xc3\xa0")), -1);
  EXPECT_EQ(xn_full_mbscmp(loc, u("\xc3\xa1"), u("\xc3\xa0")), 1);
  EXPECT_EQ(xn_full_mbsncmp(loc, u("ab\xc3\xa0x"), u("ab\xc3\xa0y"), 3), 0);
  EXPECT_EQ(xn_full_mbsncmp(loc, u("ab"), u("abc"), 3), -1);
  EXPECT_EQ(_qvr_xn_mbscmp(loc, u("abc"), 3, u("ab"), 2), 1);
  EXPECT_EQ(_qvr_xn_mbscmp(loc, u("abd"), -1, u("abc"), -1), 1);
  loc->errslot = 0;
  EXPECT_EQ(_qvr_xn_mbscmp(loc, u("a"), -1, u("a"), 1), 0);
  EXPECT_EQ(loc->errslot, XN_EPAIR);
  // Codes set order: the key is the multibyte text.
  mbtest::LocHolder ja(mbtest::generated_locale("ja_jp.eucjp", "ja_jp/13ba.lco"));
  ASSERT_NE(ja.loc, nullptr);
  const xn_wcval wj[] = {0xA4A2, 'a', 0};
  EXPECT_EQ(xn_wcsxfrm(ja, nullptr, wj, 0), 3);
  EXPECT_EQ(ja->mbscoll_fn, &im_mbscoll);
  EXPECT_EQ(ja->mbscoll_fn(ja, u("b"), u("a")), 1);
  EXPECT_EQ(ja->mbscoll_fn(ja, u("\xa4\xa2"), u("z")), 1);
  EXPECT_EQ(ja->mbsncoll_fn(ja, u("ab"), 1, u("ab"), 2), -1);
}

}  // namespace
