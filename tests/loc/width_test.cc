// Lengths without trailing blanks, truncation and display widths: the
// documented cases in the fixture code sets, and the widths of the generated
// en_US UTF-8 object against glibc's wcwidth in C.UTF-8 for every
// character.
#include <wchar.h>

#include <random>

#include "mb_charmap.h"
#include "mb_fixture.h"
#include "mbstr_fixture.h"
#include "locale/width.h"

namespace {

using namespace mbstrtest;

// Its first byte alone, A3, serves in the rows below as the incomplete or illegal sequence, and as
// a wide value that is no character.
const std::string A = "\xA3\xC1";   // full-width A
const std::string SP = "\xA1\xA1";  // ideographic space: blank, space, full-width

// Both locale objects are built once and shared by the tests of the suite. They are not constant:
// tests clear errslot and change class_count, so a change that affects results must be undone
// before the test ends.
class Width : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    euc = mbtest::euc_locale();
    sb = mbtest::single_byte_locale();
  }
  static void TearDownTestSuite() {
    xn_lc_free(euc);
    xn_lc_free(sb);
  }
  static xn_locrec* euc;
  static xn_locrec* sb;
};
xn_locrec* Width::euc = nullptr;
xn_locrec* Width::sb = nullptr;

using U = unsigned char*;

TEST_F(Width, TrailingBlanks) {
  // Expected in the error column where a call must leave the error slot as it was. A successful
  // length or truncation does not clear the slot.
  const int u = kUntouched;
  // A row holds a name, the starting buffer, the call, its result, the error and the buffer
  // afterwards. Literals with the s suffix keep their written \0 as a terminator; most counted
  // rows have none, so the count alone must stop the call. For "a", SP, "b", SP the bytes kept are
  // 1 + 2 + 1 = 4. A truncation gives the offset of the cut, or -1 if nothing was cut.
  std::vector<Row> rows = {
      {"ab and two blanks", "", [](xn_locrec* l, U) { Exact s("ab  \0"s); return (long)xn_mbsntslen(l, s); }, 2, u, ""},
      {"two blanks", "", [](xn_locrec* l, U) { Exact s("  \0"s); return (long)xn_mbsntslen(l, s); }, 0, u, ""},
      {"a blank b", "", [](xn_locrec* l, U) { Exact s("a b\0"s); return (long)xn_mbsntslen(l, s); }, 3, u, ""},
      {"a tab is no blank", "", [](xn_locrec* l, U) { Exact s("a\t\0"s); return (long)xn_mbsntslen(l, s); }, 2, u, ""},
      {"ideographic space is a blank", "", [](xn_locrec* l, U) { Exact s(A + SP + " \0"s); return (long)xn_mbsntslen(l, s); }, 1, u, ""},
      {"bytes of a two-byte character and blanks", "", [](xn_locrec* l, U) { Exact s(A + "  \0"s); return (long)xn_mbsntsbytes(l, s); }, 2, u, ""},
      {"bytes with an ideographic space inside", "", [](xn_locrec* l, U) { Exact s("a" + SP + "b" + SP + "\0"s); return (long)xn_mbsntsbytes(l, s); }, 4, u, ""},
      {"counted", "", [](xn_locrec* l, U) { Exact s("ab  "); return (long)_qvr_xn_mbsntslen(l, s, 4); }, 2, u, ""},
      {"counted NUL character is no blank", "", [](xn_locrec* l, U) { Exact s("a\0 "s); return (long)_qvr_xn_mbsntslen(l, s, 3); }, 2, u, ""},
      {"counted bytes", "", [](xn_locrec* l, U) { Exact s(A + " " + A + " "); return (long)_qvr_xn_mbsntsbytes(l, s, 6); }, 5, u, ""},
      {"counted -1", "", [](xn_locrec* l, U) { Exact s("ab \0"s); return (long)_qvr_xn_mbsntsbytes(l, s, -1); }, 2, u, ""},
      {"counted -2", "", [](xn_locrec* l, U) { Exact s("ab"); return (long)_qvr_xn_mbsntslen(l, s, -2); }, -1, 9, ""},
      {"counted incomplete", "", [](xn_locrec* l, U) { Exact s("a\xA3"); return (long)_qvr_xn_mbsntslen(l, s, 2); }, -1, 7, ""},
      {"illegal", "", [](xn_locrec* l, U) { Exact s("a \xFF \0"s); return (long)xn_mbsntslen(l, s); }, -1, 1, ""},
      {"wide: a tab is no blank", "", [](xn_locrec* l, U) { ExactW w({'a', ' ', '\t', 0}); return (long)xn_wcsntslen(l, w); }, 3, u, ""},
      {"wide: blanks", "", [](xn_locrec* l, U) { ExactW w({'a', ' ', 0xA1A1, 0}); return (long)xn_wcsntslen(l, w); }, 1, u, ""},
      {"wide: counted", "", [](xn_locrec* l, U) { ExactW w({'a', ' ', 'b'}); return (long)_qvr_xn_wcsntslen(l, w, 2); }, 1, u, ""},
      {"wide: not a character", "", [](xn_locrec* l, U) { ExactW w({'a', 0xA3, 0}); return (long)xn_wcsntslen(l, w); }, -1, 1, ""},
      {"truncate", "ab \0"s, [](xn_locrec* l, U d) { return off(xn_mbsntstrunc(l, d), d); }, 2, u, "ab\0\0"s},
      {"truncate, no blanks", "ab\0"s, [](xn_locrec* l, U d) { return off(xn_mbsntstrunc(l, d), d); }, -1, u, "ab\0"s},
      {"truncate at an ideographic space", "a" + SP + " \0"s, [](xn_locrec* l, U d) { return off(xn_mbsntstrunc(l, d), d); }, 1, u, "a\0"s},
      {"truncate keeps a tab", "a \t\0"s, [](xn_locrec* l, U d) { return off(xn_mbsntstrunc(l, d), d); }, -1, u, "a \t\0"s},
      {"truncate illegal writes nothing", "a\xA3 \0"s, [](xn_locrec* l, U d) { return off(xn_mbsntstrunc(l, d), d); }, -1, 1, "a\xA3 \0"s},
  };
  run_rows(euc, rows);
  // The wide truncation takes every value of class "space", the tab too.
  xn_wcval w[] = {'a', ' ', '\t', 0xA1A1, 0, 0xEE};
  xn_wcsntstrunc(euc, w);
  EXPECT_EQ(w[0], 'a');
  EXPECT_EQ(w[1], 0u);
  // Only one zero is written, at the cut; the values behind it keep their old contents.
  EXPECT_EQ(w[2], '\t');
  // A3 is no character in this code set. The error must be found before anything is written, so
  // even the blank at the very end, index 3, stays.
  xn_wcval bad[] = {'a', ' ', 0xA3, ' ', 0};
  // Cleared first, so that the 1 checked below can only come from this call.
  euc->errslot = 0;
  xn_wcsntstrunc(euc, bad);
  EXPECT_EQ(euc->errslot, 1);
  EXPECT_EQ(bad[1], static_cast<xn_wcval>(' '));
  EXPECT_EQ(bad[3], static_cast<xn_wcval>(' '));
}

TEST_F(Width, DisplayWidths) {
  const int u = kUntouched;
  // Widths add up by character: full-width A, "a" and the ideographic space give 2 + 1 + 2 = 5. An
  // unprintable character is error 7 and a broken byte sequence error 1, but a wide value that is
  // no character also gives 7. For xn_mbspwidth an end pointer inside A still counts the whole
  // character, since it starts before the end. That function also sets the error slot to 0 on
  // success, where the others leave it alone.
  std::vector<Row> rows = {
      {"full-width character", "", [](xn_locrec* l, U) { Exact s(A + "\0"s); return (long)xn_mbwidth(l, s); }, 2, u, ""},
      {"letter", "", [](xn_locrec* l, U) { Exact s("a\0"s); return (long)xn_mbwidth(l, s); }, 1, u, ""},
      {"terminator", "", [](xn_locrec* l, U) { Exact s("\0"s); return (long)xn_mbwidth(l, s); }, 0, u, ""},
      {"null", "", [](xn_locrec* l, U) { return (long)xn_mbwidth(l, nullptr); }, -1, 2, ""},
      {"control character", "", [](xn_locrec* l, U) { Exact s("\x01\0"s); return (long)xn_mbwidth(l, s); }, -1, 7, ""},
      {"illegal", "", [](xn_locrec* l, U) { Exact s("\xA3\0"s); return (long)xn_mbwidth(l, s); }, -1, 1, ""},
      {"wide full-width", "", [](xn_locrec* l, U) { return (long)xn_wcwidth(l, 0xA3C1); }, 2, u, ""},
      {"wide 0", "", [](xn_locrec* l, U) { return (long)xn_wcwidth(l, 0); }, 0, u, ""},
      {"wide control", "", [](xn_locrec* l, U) { return (long)xn_wcwidth(l, 1); }, -1, 7, ""},
      {"wide not a character", "", [](xn_locrec* l, U) { return (long)xn_wcwidth(l, 0xA3); }, -1, 7, ""},
      {"wcswidth", "", [](xn_locrec* l, U) { ExactW w({0xA3C1, 'a', 0}); return (long)xn_wcswidth(l, w, 5); }, 3, u, ""},
      {"wcswidth n 1", "", [](xn_locrec* l, U) { ExactW w({0xA3C1, 'a', 0}); return (long)xn_wcswidth(l, w, 1); }, 2, u, ""},
      {"wcswidth n 0", "", [](xn_locrec* l, U) { ExactW w({1, 0}); return (long)xn_wcswidth(l, w, 0); }, 0, u, ""},
      {"wcswidth negative n", "", [](xn_locrec* l, U) { ExactW w({0}); return (long)xn_wcswidth(l, w, -1); }, -1, 4, ""},
      {"wcswidth null", "", [](xn_locrec* l, U) { return (long)xn_wcswidth(l, nullptr, 1); }, -1, 2, ""},
      {"wcswidth control", "", [](xn_locrec* l, U) { ExactW w({'a', 1, 0}); return (long)xn_wcswidth(l, w, 9); }, -1, 7, ""},
      {"mbswidth", "", [](xn_locrec* l, U) { Exact s(A + "a" + SP + "\0"s); return (long)xn_mbswidth(l, s, 9); }, 5, u, ""},
      {"mbswidth n 0 looks at nothing", "", [](xn_locrec* l, U) { Exact s("\xA3"); return (long)xn_mbswidth(l, s, 0); }, 0, u, ""},
      {"mbswidth illegal", "", [](xn_locrec* l, U) { Exact s("a\xFF\0"s); return (long)xn_mbswidth(l, s, 9); }, -1, 1, ""},
      {"wcspwidth empty range", "", [](xn_locrec* l, U) { ExactW w({0xA3C1, 0}); return (long)xn_wcspwidth(l, w, w); }, 0, u, ""},
      {"wcspwidth one", "", [](xn_locrec* l, U) { ExactW w({0xA3C1, 'a', 0}); return (long)xn_wcspwidth(l, w, w.p() + 1); }, 2, u, ""},
      {"wcspwidth stops at 0", "", [](xn_locrec* l, U) { ExactW w({'a', 0, 1, 1}); return (long)xn_wcspwidth(l, w, w.p() + 4); }, 1, u, ""},
      {"wcspwidth reversed", "", [](xn_locrec* l, U) { ExactW w({'a', 0}); return (long)xn_wcspwidth(l, w.p() + 1, w); }, -1, 5, ""},
      {"mbspwidth clears the error", "", [](xn_locrec* l, U) { Exact s(A + "a\0"s); return (long)xn_mbspwidth(l, s, s.p() + 1); }, 2, 0, ""},
      {"mbspwidth", "", [](xn_locrec* l, U) { Exact s(A + "a\0"s); return (long)xn_mbspwidth(l, s, s.p() + 3); }, 3, 0, ""},
      {"mbspwidth not printable", "", [](xn_locrec* l, U) { Exact s("a\x01\0"s); return (long)xn_mbspwidth(l, s, s.p() + 2); }, -1, 7, ""},
      {"mbspwidth illegal keeps 1", "", [](xn_locrec* l, U) { Exact s("a\xA3\0"s); return (long)xn_mbspwidth(l, s, s.p() + 2); }, -1, 1, ""},
      {"mbspwidth reversed", "", [](xn_locrec* l, U) { Exact s("a\0"s); return (long)xn_mbspwidth(l, s.p() + 1, s); }, -1, 5, ""},
  };
  run_rows(euc, rows);
  // Without the class "full_width" every printable character is one column.
  int count = euc->class_count;
  // A count of zero hides the locale's own classes without touching their table, so the same A
  // drops from two columns to one.
  euc->class_count = 0;
  Exact s(A + "\0"s);
  EXPECT_EQ(xn_mbwidth(euc, s), 1);
  EXPECT_EQ(xn_wcwidth(euc, 0xA3C1), 1);
  // The object is shared with the other tests, so the count must go back. The checks above are
  // EXPECT and not ASSERT so that this line is reached even when they fail.
  euc->class_count = count;
  // A value of 256 or more has no width where the code set is single-byte.
  sb->errslot = 0;
  // The low byte of 0x141 is 41, a letter. Cutting the value down to a byte would give width 1
  // instead of the error.
  EXPECT_EQ(xn_wcwidth(sb, 0x141), -1);
  EXPECT_EQ(sb->errslot, 7);
  EXPECT_EQ(xn_wcwidth(sb, 0xE9), 1);
}

// The generated en_US UTF-8 object carries "full_width"; its widths agree
// with glibc's wcwidth in C.UTF-8 wherever glibc gives one or two columns
// or none (not printable). Characters glibc gives 0 columns (combining and
// zero-width characters) are printable and one column wide by the
// library's rule.
TEST(WidthOracle, GeneratedUtf8AgainstWcwidth) {
  mbtest::LocHolder loc(mbtest::generated_locale("en_us.utf8", "en_us/e01c.lco"));
  if (loc.loc == nullptr) GTEST_SKIP() << "en_us/e01c.lco not generated";
  // 2048 is the bit of the first locale-defined class; the later ones follow by doubling.
  EXPECT_EQ(xn_ctype(loc, "full_width"), 2048);
  locale_t c = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  ASSERT_NE(c, static_cast<locale_t>(0));
  // wcwidth and wcswidth take no locale argument and use the one set for the thread, so it is
  // switched here and put back at the end.
  locale_t old = uselocale(c);
  long checked[3] = {0, 0, 0}, zero = 0, bad = 0;
  std::vector<std::pair<unsigned, xn_wcval>> sample;
  for (unsigned u = 1; u <= 0x10FFFF; ++u) {
    // Surrogates are not characters and have no UTF-8 form.
    if (u >= 0xD800 && u < 0xE000) continue;
    std::vector<unsigned char> b = mbtest::utf8_bytes(u);
    xn_wcval v = 0;
    // The wide value is the bytes packed with the first one highest: U+00E9 is C3 A9 and becomes
    // 0xC3A9, which is not the code point that glibc gets.
    for (unsigned char x : b) v = (v << 8) | x;
    int g = wcwidth(static_cast<wchar_t>(u));
    loc->errslot = 0;
    int r = xn_wcwidth(loc, v);
    // The terminator is added only after the value has been packed, as it would otherwise become
    // its lowest byte.
    b.push_back(0);
    int rm = xn_mbwidth(loc, b.data());
    if (g == 0) {
      ++zero;
      // Both 1 and -1 are accepted where glibc says 0, and only the wide result is compared. Each
      // mismatch is counted, but only the first ten are printed.
      if (r != 1 && r != -1 && ++bad <= 10) ADD_FAILURE() << std::hex << "U+" << u << " glibc 0, library " << r;
      continue;
    }
    // The wide and the multibyte function must both match, including -1 for characters that are
    // not printable.
    if (r != g || rm != g) {
      if (++bad <= 10) ADD_FAILURE() << std::hex << "U+" << u << " glibc " << g << ", library " << r << "/" << rm;
      continue;
    }
    // Only agreeing characters get here. Index 0 holds the unprintable ones, 1 and 2 the column
    // counts.
    ++checked[g < 0 ? 0 : g];
    // Zero-width and unprintable characters stay out of the sample because the two libraries may
    // differ on them. Taking every two-column character but only each 97th of the others keeps
    // both widths present.
    if (g > 0 && sample.size() < 4096 && (u % 97 == 0 || g == 2)) sample.push_back({u, v});
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(checked[2], 20000);  // CJK ideographs, Hangul, full-width forms...
  EXPECT_GT(checked[1], 50000);
  // Strings: xn_wcswidth and xn_mbswidth against wcswidth.
  std::mt19937 rng(11);
  for (int i = 0; i < 500; ++i) {
    std::vector<wchar_t> wc;
    std::vector<xn_wcval> wv;
    std::string mb;
    for (unsigned k = 1 + rng() % 10; k > 0; --k) {
      auto [u, v] = sample[rng() % sample.size()];
      // The same character goes into three strings: as a code point for glibc, as a packed value
      // and as UTF-8 bytes for the library.
      wc.push_back(static_cast<wchar_t>(u));
      wv.push_back(v);
      for (unsigned char x : mbtest::utf8_bytes(u)) mb += static_cast<char>(x);
    }
    wc.push_back(0);
    wv.push_back(0);
    // The size includes the terminator, so three characters give n from 1 to 4. Some calls thus
    // stop at the count and others at the terminator.
    int n = 1 + static_cast<int>(rng() % wv.size());
    int want = wcswidth(wc.data(), static_cast<size_t>(n));
    EXPECT_EQ(xn_wcswidth(loc, wv.data(), n), want);
    Exact s(mb + "\0"s);
    // The same n serves both forms, so for the multibyte string it must count characters and not
    // bytes.
    EXPECT_EQ(xn_mbswidth(loc, s, n), want);
  }
  // The old locale must be back in place before the new one is freed, since a locale in use may
  // not be freed.
  uselocale(old);
  freelocale(c);
}

// Every locale-defined class a generated object carries agrees with glibc
// for every character of the charmap: "full_width" with a printable
// character glibc shows in two columns, the others with iswctype.
struct Generated {
  const char* spec;
  const char* file;
  const char* glibc;
  const char* charmap;
  // The order matters: class i must have the name at place i in the object and the bit 2048 << i,
  // and place 0 must be "full_width", which is compared by another rule than the rest.
  std::vector<std::string> classes;
};

class ClassOracle : public ::testing::TestWithParam<Generated> {};

TEST_P(ClassOracle, LocaleDefinedClassesAgreeWithGlibc) {
  const Generated& g = GetParam();
  mbtest::LocHolder loc(mbtest::generated_locale(g.spec, g.file));
  if (loc.loc == nullptr) GTEST_SKIP() << g.file << " not generated";
  // Checked with ASSERT because the loop below indexes the object's class names by the length of
  // this list.
  ASSERT_EQ(loc->class_count, static_cast<int>(g.classes.size()));
  for (size_t i = 0; i < g.classes.size(); ++i) {
    EXPECT_EQ(loc->class_names[i].name, g.classes[i]);
    // The bits double from class to class: 2048, 4096, 8192 and so on.
    EXPECT_EQ(xn_ctype(loc, g.classes[i].c_str()), 2048 << i);
  }
  std::vector<mbtest::MapChar> chars = mbtest::read_charmap(g.charmap);
  ASSERT_FALSE(chars.empty());
  locale_t gl = mbtest::glibc_locale(g.glibc);
  ASSERT_NE(gl, static_cast<locale_t>(0));
  // The functions ending in _l are given the locale directly; only wcwidth needs it set for the
  // thread.
  locale_t old = uselocale(gl);
  std::vector<long> members(g.classes.size());
  long bad = 0;
  for (const mbtest::MapChar& c : chars) {
    xn_wcval v = mbtest::pack(c.bytes);
    wint_t u = static_cast<wint_t>(c.ucs);
    for (size_t i = 0; i < g.classes.size(); ++i) {
      // glibc is asked for printable and two columns in place of "full_width". The other classes
      // are looked up in glibc under the same name as in the object.
      bool want = i == 0 ? (iswprint_l(u, gl) && wcwidth(static_cast<wchar_t>(u)) == 2)
                         : iswctype_l(u, wctype_l(g.classes[i].c_str(), gl), gl) != 0;
      loc->errslot = 0;
      bool got = im_iswctype(loc, v, xn_ctype(loc, g.classes[i].c_str())) != 0;
      // A bool adds 0 or 1, so this counts the members the object reports, whether or not glibc
      // agrees.
      members[i] += got;
      if (got != want && ++bad <= 10)
        ADD_FAILURE() << std::hex << "U+" << c.ucs << " " << g.classes[i] << ": glibc " << want << ", object " << got;
    }
  }
  uselocale(old);
  freelocale(gl);
  EXPECT_EQ(bad, 0);
  // The multibyte code sets have members in every class they carry.
  if (std::string(g.charmap) != "CP1252") {
    // Agreement alone would also hold if both sides found a class empty, so each must have at
    // least one member. CP1252 is left out, and there an empty class passes.
    for (size_t i = 0; i < members.size(); ++i) EXPECT_GT(members[i], 0) << g.classes[i];
  }
}

// One test runs for each generated object, with the classes listed in the order the object stores
// them.
INSTANTIATE_TEST_SUITE_P(
    Generated, ClassOracle,
    ::testing::Values(Generated{"ja_JP.eucjp", "ja_jp/13ba.lco", "ja_JP.EUC-JP", "EUC-JP",
                                {"full_width", "jspace", "jhira", "jkata", "jkanji"}},
                      Generated{"en_US.utf8", "en_us/e01c.lco", "en_US.UTF-8", "UTF-8",
                                {"full_width", "combining", "combining_level3"}},
                      Generated{"en_US.cp1252", "en_us/04e4.lco", "en_US.CP1252", "CP1252",
                                {"full_width", "combining", "combining_level3"}}),
    [](const auto& info) {
      std::string n = info.param.glibc;
      // Test names may hold only letters, digits and underscores, so ja_JP.EUC-JP becomes
      // ja_JP_EUC_JP. The cast keeps a negative char from reaching isalnum, where it would be
      // undefined.
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
