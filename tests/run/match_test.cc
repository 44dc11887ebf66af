// MATCHES and LIKE: the table of edge cases through the single-byte and the
// compiled matcher, agreement of every engine with a plain recursive walk
// of the pattern rules on random short texts, ranges and sets in the
// collation of de_DE and en_US, multibyte subjects, malformed text, and
// patterns that make a backtracking walk take exponential time.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "locale/locrec.h"
#include "qvrloc/runtime.h"
#include "qvrrun/match.h"
#include "runtime/core/tls.h"
#include "runtime/text/charcmp_lc.h"
#include "values/locenv/xnvenv.h"
#include "values/match/colltab.h"
#include "values/match/match.h"
#include "values/match/wildwalk.h"
#include "tests/support/match_ref.h"
#include "support/alloc_fail.h"

namespace {

using qvr::testing_support::RefNodes;
using qvr::testing_support::RefWalk;

std::string random_text(std::mt19937& rng, const char* alphabet, int maxlen) {
  size_t na = strlen(alphabet);
  int len = static_cast<int>(rng() % static_cast<unsigned>(maxlen + 1));
  std::string t;
  for (int i = 0; i < len; ++i) t += alphabet[rng() % na];
  return t;
}

std::vector<uint32_t> bytes_of(const std::string& t) {
  std::vector<uint32_t> v;
  for (unsigned char c : t) v.push_back(c);
  return v;
}

// The program locale for a test, loaded beside the one set up, and the
// thread's flags and error word cleared.
class Match : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(valstateget(), nullptr);
    ASSERT_EQ(xnv_envinit(xnv_curmode()), 0);
    program_ = xnv_env.locale;
    ASSERT_NE(program_, nullptr);
    settoerrno(0);
    matchflagsclear();
  }
  void TearDown() override {
    xnv_env.locale = program_;
    for (xn_locrec* l : loaded_) xn_lc_unload(l);
    matchforget();
    settoerrno(0);
  }
  void use(const char* spec) {
    int32_t flags[XNV_NCATS];
    xn_locrec* l = nullptr;
    ASSERT_EQ(xnv_loadlocale(&l, spec, flags), 0) << spec << " " << getlcerrno();
    loaded_.push_back(l);
    xnv_env.locale = l;
    // A record may take the place of one let go before.
    matchforget();
  }
  static int op(const std::string& text, const std::string& pat, bool like, int collate = 0, int esc = '\\') {
    settoerrno(0);
    return matchtext(text.data(), static_cast<int>(text.size()), pat.data(), static_cast<int>(pat.size()),
                     like ? '%' : '*', like ? '_' : '?', esc, collate);
  }
  xn_locrec* program_ = nullptr;
  std::vector<xn_locrec*> loaded_;
};

struct Edge {
  const char* text;
  const char* pattern;
  bool like;
  int want;
};
const Edge kEdges[] = {
    {"abc", "abc ", false, 1},
    {"abc  ", "abc", false, 1},
    {"ab", "ab?", false, 0},
    {"ab", "ab_", true, 0},
    {"ab", "ab%", true, 1},
    {"a*b", "a\\*b", false, 1},
    {"axb", "a\\*b", false, 0},
    {"abcdef", "abc\\", false, 1},
    {"x", "[^]", false, 1},
    {"x", "[]x", false, 0},
    {"[x]", "[x]", true, 1},
    {"b", "[a-c]", false, 1},
    // and around them
    {"", "", false, 1},
    {"", "*", false, 1},
    {"", "?", false, 0},
    {"   ", "", false, 1},
    {"a", "", false, 0},
    {"abc", "a*", false, 1},
    {"abc", "*c", false, 1},
    {"abc", "*b", false, 0},
    {"abc", "a**c", false, 1},
    {"abc", "a%c", true, 1},
    {"abc", "a*c", true, 0},
    {"a%c", "a\\%c", true, 1},
    {"abc", "a\\%c", true, 0},
    {"abc", "[a-c]bc", false, 1},
    {"dbc", "[a-c]bc", false, 0},
    {"dbc", "[^a-c]bc", false, 1},
    {"-", "[a-]", false, 1},
    {"a", "[a-]", false, 1},
    {"b", "[a-]", false, 0},
    {"]", "[^]", false, 1},
    {"x", "[x", false, 1},
    {"xy", "[x", false, 0},
    {"x", "[", false, 0},
    {"ab", "a[", false, 0},
    {"a?c", "a\\?c", false, 1},
    {"abc", "a\\?c", false, 0},
    {"a", "a\\ ", false, 1},
    {"ab", "a[ ]", false, 0},
    {"ab", "a[ b]", false, 1},
    {"a", "a[ ]", false, 1},
    {"a", "a[x]", false, 0},
    {"a", "a*?", false, 0},
    {"a\\b", "a\\\\b", false, 1},
    {"[", "\\[", false, 1},
    {"a", "\\a", false, 1},
};

TEST_F(Match, EdgeTableInEveryEngine) {
  for (const Edge& e : kEdges) {
    SCOPED_TRACE(std::string(e.like ? "LIKE '" : "MATCHES '") + e.pattern + "' on '" + e.text + "'");
    EXPECT_EQ(op(e.text, e.pattern, e.like), e.want) << "single-byte";
    EXPECT_EQ(gettoerrno(), 0);
  }
  use("en_US.utf8");
  for (const Edge& e : kEdges) {
    SCOPED_TRACE(std::string(e.like ? "LIKE '" : "MATCHES '") + e.pattern + "' on '" + e.text + "'");
    EXPECT_EQ(op(e.text, e.pattern, e.like), e.want) << "compiled";
    EXPECT_EQ(gettoerrno(), 0);
  }
}

TEST_F(Match, SameResultsAsTheRecursiveWalk) {
  std::mt19937 rng(20261227);
  const char* subjects = "abc -*?[]\\^%_";
  const char* patterns = "abc-^[]*?\\ %_";
  bool bycode = xn_lochead_of(xnv_env.locale)->codeset_order != 0;
  int compared = 0, last_run = 0;
  for (int n = 0; n < 200000; ++n) {
    std::string s = random_text(rng, subjects, 8);
    std::string p = random_text(rng, patterns, 8);
    bool like = (n & 1) != 0;
    RefWalk ref{bytes_of(s), bytes_of(p), static_cast<uint32_t>(like ? '%' : '*'),
                static_cast<uint32_t>(like ? '_' : '?'), '\\', bycode};
    int want = ref.walk(0, 0);
    if (ref.capped) continue;
    ++compared;
    int got = sbmatch(s.data(), static_cast<int>(s.size()), p.data(), static_cast<int>(p.size()), like ? '%' : '*',
                      like ? '_' : '?', '\\');
    ASSERT_EQ(got, want) << (like ? "LIKE '" : "MATCHES '") << p << "' on '" << s << "'";
    // The two ways a long walk is finished give the same result.
    auto inrange = [bycode](unsigned char c, unsigned char lo, unsigned char hi) {
      return bycode ? lo <= c && c <= hi : wcinrange(c, lo, hi) != 0;
    };
    const auto* su = reinterpret_cast<const unsigned char*>(s.data());
    const auto* pu = reinterpret_cast<const unsigned char*>(p.data());
    qvr::match::WildWalk<unsigned char, decltype(inrange)> walk(
        su, static_cast<int>(s.size()), pu, static_cast<int>(p.size()), static_cast<unsigned char>(like ? '%' : '*'),
        static_cast<unsigned char>(like ? '_' : '?'), '\\', inrange);
    ASSERT_EQ(walk.simulate(), want) << "every branch at once: '" << p << "' on '" << s << "'";
    if (walk.last_any_run_suffices()) {
      ++last_run;
      ASSERT_EQ(walk.backtrack(-1, 1), want) << "last any-run only: '" << p << "' on '" << s << "'";
    }
    if (n % 4 == 0) {
      // The exported wide matcher: the same rules over wide characters.
      ASSERT_EQ(rwildmatch(s.c_str(), p.c_str(), like ? '%' : '*', like ? '_' : '?'), want)
          << "rwildmatch '" << p << "' on '" << s << "'";
    }
  }
  EXPECT_GT(compared, 199000);
  EXPECT_GT(last_run, 100000);
}

TEST_F(Match, CompiledMatcherAgreesWithTheNodeWalk) {
  use("en_US.utf8");
  std::mt19937 rng(7);
  const char* subjects = "abc \t-[]^";
  const char* patterns = "abc-^[]*? \t";
  int compared = 0;
  for (int n = 0; n < 100000; ++n) {
    std::string s = random_text(rng, subjects, 8);
    std::string p = random_text(rng, patterns, 8);
    std::vector<xn_wcval> wp;
    for (unsigned char c : p) wp.push_back(c);
    wp.push_back(0);
    patcomp* pc = patcompile(wp.data(), '*', '?', '\\', 0);
    ASSERT_NE(pc, nullptr);
    RefNodes ref;
    for (const patnode* k = patnodes(pc); k != nullptr; k = k->next) ref.nodes.push_back(k);
    ref.s = bytes_of(s);
    ref.loc = xnv_env.locale;
    int want = ref.walk(0, 0);
    if (!ref.capped) {
      ++compared;
      ASSERT_EQ(patmatch(s.data(), static_cast<int>(s.size()), pc, 0), want) << "'" << p << "' on '" << s << "'";
      for (int how : {1, 2})
        ASSERT_EQ(patmatch_by(s.data(), static_cast<int>(s.size()), pc, how), want)
            << "way " << how << " '" << p << "' on '" << s << "'";
    }
    patfree(pc);
  }
  EXPECT_GT(compared, 99000);
}

// Patterns and subjects shaped so that the checks of the leading and
// trailing characters decide often: file-name-like subjects that share a
// random part of the pattern's literal ends, embedded NULs and lengths that
// cut the subject short, and patterns with sets (open ones too), ranges,
// escapes, wildcards and spaces around literal ends.
std::string shaped_pattern(std::mt19937& rng, bool like) {
  const char* pieces_matches[] = {"*", "?", "[a-c]", "[^x]", "[]", "[^]", "[ ]", "[a", "\\", "\\*", "\\a", " ",
                                  "]", "^", "-", "%", "_"};
  const char* pieces_like[] = {"%", "_", "[a]", "\\", "\\%", "\\a", " ", "]", "*", "?"};
  const char* lits[] = {"a", "ab", ".txt", "b.c", "ca", "x", "a]"};
  std::string p;
  if (rng() % 2) p += lits[rng() % 7];
  int n = static_cast<int>(rng() % 4);
  for (int k = 0; k < n; ++k) {
    if (like)
      p += pieces_like[rng() % 10];
    else
      p += pieces_matches[rng() % 17];
    if (rng() % 3 == 0) p += lits[rng() % 7];
  }
  if (rng() % 2) p += lits[rng() % 7];
  return p;
}

std::string shaped_subject(std::mt19937& rng, const std::string& pattern) {
  std::string s = random_text(rng, "abcx.t] ", 6);
  std::string lit;
  for (char c : pattern)
    if (strchr("abcx.t]", c) != nullptr) lit += c;
  if (!lit.empty() && rng() % 2) {
    size_t from = rng() % lit.size();
    std::string part = lit.substr(from, 1 + rng() % (lit.size() - from));
    if (rng() % 2)
      s = part + s;
    else
      s += part;
  }
  if (rng() % 4 == 0) s += " ";
  if (rng() % 8 == 0 && !s.empty()) s[rng() % s.size()] = '\0';
  return s;
}

TEST_F(Match, QuickChecksOfTheLiteralEndsKeepTheWalksResult) {
  std::mt19937 rng(2112);
  bool bycode = xn_lochead_of(xnv_env.locale)->codeset_order != 0;
  auto inrange = [bycode](unsigned char c, unsigned char lo, unsigned char hi) {
    return bycode ? lo <= c && c <= hi : wcinrange(c, lo, hi) != 0;
  };
  int refused = 0;
  for (int n = 0; n < 200000; ++n) {
    bool like = (n & 1) != 0;
    std::string p = shaped_pattern(rng, like);
    std::string s = shaped_subject(rng, p);
    // The length given may stop short of the text or of a NUL in it.
    int slen = static_cast<int>(s.size());
    if (rng() % 4 == 0 && slen > 0) slen = static_cast<int>(rng() % static_cast<unsigned>(slen));
    std::string seen = s.substr(0, static_cast<size_t>(slen));
    seen = seen.substr(0, strlen(seen.c_str()));
    RefWalk ref{bytes_of(seen), bytes_of(p), static_cast<uint32_t>(like ? '%' : '*'),
                static_cast<uint32_t>(like ? '_' : '?'), '\\', bycode};
    int want = ref.walk(0, 0);
    if (ref.capped) continue;
    SCOPED_TRACE((like ? "LIKE '" : "MATCHES '") + p + "' on '" + seen + "'");
    const auto* su = reinterpret_cast<const unsigned char*>(s.data());
    const auto* pu = reinterpret_cast<const unsigned char*>(p.data());
    const unsigned char any = like ? '%' : '*', one = like ? '_' : '?';
    qvr::match::WildWalk<unsigned char, decltype(inrange)> quick(su, slen, pu, static_cast<int>(p.size()), any, one,
                                                                  '\\', inrange);
    if (quick.refused_by_ends()) {
      ++refused;
      ASSERT_EQ(want, 0);
      // The walk itself would not have stepped over an escape either.
      qvr::match::WildWalk<unsigned char, decltype(inrange)> full(su, slen, pu, static_cast<int>(p.size()), any,
                                                                   one, '\\', inrange);
      ASSERT_NE(full.backtrack(-1, decltype(full)::kFrames), 1);
      ASSERT_FALSE(full.escaped_ordinary());
    }
    matchflagsclear();
    ASSERT_EQ(sbmatch(s.data(), slen, p.data(), static_cast<int>(p.size()), any, one, '\\'), want);
    qvr::match::WildWalk<unsigned char, decltype(inrange)> full(su, slen, pu, static_cast<int>(p.size()), any, one,
                                                                 '\\', inrange);
    int r = full.backtrack(-1, decltype(full)::kFrames);
    if (r >= 0) {
      ASSERT_EQ(r, want);
      ASSERT_EQ((matchflagsget() & MATCH_ESCAPED_ORDINARY) != 0, full.escaped_ordinary());
    }
    if (n % 4 == 0 && slen == static_cast<int>(s.size()) && strlen(s.c_str()) == s.size()) {
      ASSERT_EQ(rwildmatch(s.c_str(), p.c_str(), any, one), want);
    }
  }
  // Both answers of the checks are met many times.
  EXPECT_GT(refused, 20000);
}

// The compiled matcher's check of a literal start, taken before the subject
// is decoded, gives the simulation's result and error word on multibyte
// subjects with invalid bytes, and the node walk's on valid ones.
TEST_F(Match, CompiledLiteralStartKeepsResultAndError) {
  use("en_US.utf8");
  std::mt19937 rng(1221);
  const char* units[] = {"a", "b", "c", " ", "\t", "*", "?", "[a-c]", "\xc3\xa4", "\xe2\x82\xac", "\\", "[^",
                         "\\\xc3\xa4"};
  const char* subject_units[] = {"a", "b", "c", " ", "\t", "\xc3\xa4", "\xe2\x82\xac", "\xff", "\xc3", "\x80"};
  int refused_early = 0;
  for (int n = 0; n < 50000; ++n) {
    std::string p, s;
    int pl = static_cast<int>(rng() % 6), sl = static_cast<int>(rng() % 7);
    for (int k = 0; k < pl; ++k) p += units[rng() % 13];
    for (int k = 0; k < sl; ++k) s += subject_units[rng() % (rng() % 3 == 0 ? 10 : 7)];
    settoerrno(0);
    xn_wcval* wide = patwide(p.data(), static_cast<int>(p.size()));
    ASSERT_NE(wide, nullptr) << p;
    patcomp* pc = patcompile(wide, '*', '?', '\\', 0);
    patwidefree(wide);
    ASSERT_NE(pc, nullptr);
    SCOPED_TRACE("'" + p + "' on '" + s + "'");
    settoerrno(0);
    int quick = patmatch(s.data(), static_cast<int>(s.size()), pc, 0);
    int quick_err = gettoerrno();
    settoerrno(0);
    int sim = patmatch_by(s.data(), static_cast<int>(s.size()), pc, 1);
    int sim_err = gettoerrno();
    ASSERT_EQ(quick, sim);
    ASSERT_EQ(quick_err, sim_err);
    if (quick == 0 && sim_err == 0 && s.find_first_of("\xff\xc3\x80") != std::string::npos) ++refused_early;
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (ascii) {
      RefNodes ref;
      for (const patnode* k = patnodes(pc); k != nullptr; k = k->next) ref.nodes.push_back(k);
      ref.s = bytes_of(s);
      ref.loc = xnv_env.locale;
      int want = ref.walk(0, 0);
      if (!ref.capped) {
        ASSERT_EQ(quick, want);
      }
    }
    patfree(pc);
  }
  // Subjects with invalid bytes refused without reading them.
  EXPECT_GT(refused_early, 1000);
}

TEST_F(Match, PatternsThatDefeatBacktracking) {
  struct Case {
    std::string text;
    std::string pattern;
    bool like;
    int want;
  } cases[] = {
      {std::string(10000, 'a'), "*a*a*a*a*a*a*a*a*b", false, 0},
      {std::string(10000, 'a') + "b", "*a*a*a*a*a*a*a*a*b", false, 1},
      {std::string(10000, 'a'), "%a%a%a%a%a%a%a%a%b", true, 0},
      {std::string(100000, 'a'), "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b",
       false, 0},
      {std::string(5000, 'a'), std::string(2000, '?') + "*" + std::string(2000, '?') + "*b", false, 0},
      {std::string(20000, 'a'), "*[a-b]*[a-b]*[a-b]*[a-b]*[a-b]*[a-b]*c", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(op(c.text, c.pattern, c.like), c.want) << c.pattern.substr(0, 40);
  }
  use("en_US.utf8");
  for (const Case& c : cases) {
    EXPECT_EQ(op(c.text, c.pattern, c.like), c.want) << "compiled " << c.pattern.substr(0, 40);
  }
  EXPECT_EQ(rwildmatch(std::string(10000, 'a').c_str(), "*a*a*a*a*a*a*a*a*b", '*', '?'), 0);
}

// Ranges in the collation of the locale, against code values: in these
// locales a letter with a diacritic sorts beside its base letter, and an
// upper-case letter right after its lower case.
TEST_F(Match, RangesFollowTheCollation) {
  struct Case {
    const char* text;  // ISO 8859-1
    const char* pattern;
    int want;
  } cases[] = {
      {"\xe4", "[a-b]", 1},      // a-umlaut between a and b
      {"\xe4", "[b-z]", 0},
      {"\xe9", "[d-f]", 1},      // e-acute
      {"\xe9", "[a-d]", 0},
      {"B", "[a-c]", 1},
      {"B", "[c-z]", 0},
      {"\xdf", "[r-t]", 1},      // sharp s sorts as ss
      {"\xe4", "[\xe4]", 1},
      {"a", "[\xe4]", 0},
      {"\xe4x", "[^a-b]x", 0},
      {"\xfc" "ber", "[t-v]ber", 1},  // u-umlaut
  };
  for (const char* spec : {"de_DE.8859-1", "en_US.8859-1"}) {
    use(spec);
    ASSERT_EQ(xn_lochead_of(xnv_env.locale)->codeset_order, 0) << spec;
    for (const Case& c : cases) EXPECT_EQ(op(c.text, c.pattern, false), c.want) << spec << " " << c.pattern;
  }
}

// UTF-8 subjects: a wildcard, a set member and a range each take one whole
// character, never a part of one.
TEST_F(Match, MultibyteCharactersStayWhole) {
  use("en_US.utf8");
  struct Case {
    const char* text;
    const char* pattern;
    bool like;
    int want;
  } cases[] = {
      {"\xc3\xa4", "?", false, 1},
      {"\xc3\xa4", "??", false, 0},
      {"\xc3\xa4" "b", "??", false, 1},
      {"\xc3\xa4", "_", true, 1},
      {"\xc3\xa4", "[a-b]", false, 1},
      {"\xc3\xa4", "[\xc3\xa4]", false, 1},
      {"\xc3\xa4", "[\xc3\xa5]", false, 0},
      {"\xc3\xa5", "[^\xc3\xa4]", false, 1},
      {"x\xe2\x82\xac" "y", "x?y", false, 1},
      {"x\xe2\x82\xac" "y", "x*y", false, 1},
      {"\xe2\x82\xac\xe2\x82\xac", "*\xe2\x82\xac", false, 1},
      {"\xe4\xb8\x80" "abc", "\xe4\xb8\x80%", true, 1},
      {"\xe4\xb8\x80", "\xe4\xb8\x81", false, 0},
      {"a\xc3\xa4  ", "a\xc3\xa4", false, 1},
      {"a\xc3\xa4", "a\\\xc3\xa4", false, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(op(c.text, c.pattern, c.like), c.want) << c.pattern << " on " << c.text;
  EXPECT_EQ(rwildmatch("\xc3\xa4" "b", "?b", '*', '?'), 1);
  EXPECT_EQ(rwildmatch("\xc3\xa4", "??", '*', '?'), 0);
}

// The compiled matcher's end rules, which go by the locale's blank class:
// a trailing tab of the subject is padding, a tab inside the pattern is
// not a space; the single-byte matcher takes only blanks as padding.
TEST_F(Match, EndRulesByBlankClass) {
  struct Case {
    const char* text;
    const char* pattern;
    int compiled;
    int single;
  } cases[] = {
      {"ab\t", "ab", 1, 0},
      {"ab\t ", "ab", 1, 0},
      {"ab", "ab *", 1, 1},
      {"ab", "ab\t*", 0, 0},
      {"ab", "ab\t", 1, 0},     // a trailing tab of the pattern is dropped
      {"ab\t", "ab?", 0, 1},
      {"ab  ", "ab?", 0, 0},
      {"ab \tx", "ab*x", 1, 1},
      {"ab ", "ab[ ]", 1, 1},
      {"ab", "ab[\t]", 1, 0},   // a set with a blank-class member accepts the end
      {"ab", "ab[^", 1, 1},
      {"ab", "ab[^]", 1, 0},     // at the end the any-character set is passed over
  };
  for (const Case& c : cases) EXPECT_EQ(op(c.text, c.pattern, false), c.single) << "single '" << c.pattern << "'";
  use("en_US.utf8");
  for (const Case& c : cases) EXPECT_EQ(op(c.text, c.pattern, false), c.compiled) << "compiled '" << c.pattern << "'";
}

TEST_F(Match, MalformedTextIsRefused) {
  use("en_US.utf8");
  struct Case {
    const char* text;
    const char* pattern;
    int want;
    int err;
  } cases[] = {
      {"a\xff", "a?", 0, -202},       // the character the wildcard must take is invalid
      {"\xc3", "?", 0, -202},         // cut short
      {"ab", "a\xff", 0, -202},       // an invalid pattern
      {"a\xff", "a*", 1, 0},          // never read
      {"a\xff", "b*", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(op(c.text, c.pattern, false), c.want) << c.pattern;
    EXPECT_EQ(gettoerrno(), c.err) << c.pattern;
  }
  EXPECT_EQ(rwildmatch("a\xff", "a*", '*', '?'), -1);
  EXPECT_EQ(rwildmatch("a", "\xff", '*', '?'), -1);
  EXPECT_EQ(rwildmatch(nullptr, "a", '*', '?'), -1);
  // Lengths below zero count as empty text.
  EXPECT_EQ(matchtext("abc", -5, "*", 1, '*', '?', '\\', 0), 1);
  EXPECT_EQ(matchtext("abc", -5, "?", 1, '*', '?', '\\', 0), 0);
}

TEST_F(Match, EscapedOrdinaryCharacterSetsTheFlag) {
  struct Case {
    const char* pattern;
    bool like;
    int flag;
  } cases[] = {
      {"a\\bc", false, 1}, {"a\\*c", false, 0}, {"a\\[c", false, 0}, {"a\\[c", true, 1},
      {"a\\%c", true, 0},  {"abc", false, 0},
  };
  for (bool compiled : {false, true}) {
    if (compiled) use("en_US.utf8");
    for (const Case& c : cases) {
      matchflagsclear();
      op("abc", c.pattern, c.like);
      EXPECT_EQ(matchflagsget() & MATCH_ESCAPED_ORDINARY, c.flag) << c.pattern << (compiled ? " compiled" : "");
    }
  }
}

TEST_F(Match, CachedPatternFollowsItsSettings) {
  use("en_US.utf8");
  // The same text as MATCHES and as LIKE, and with another escape.
  EXPECT_EQ(op("a%c", "a%c", false), 1);
  EXPECT_EQ(op("abc", "a%c", true), 1);
  EXPECT_EQ(op("a%c", "a%c", false), 1);
  EXPECT_EQ(op("abc", "a%c", false), 0);
  EXPECT_EQ(op("a*c", "a!*c", false, 0, '!'), 1);
  EXPECT_EQ(op("abc", "a!*c", false, 0, '!'), 0);
  EXPECT_EQ(op("a!bc", "a!*c", false, 0, '\\'), 1);
  // A pattern that differs only past a shorter one's length.
  EXPECT_EQ(op("ab", "ab", false), 1);
  EXPECT_EQ(op("ab", "abc", false), 0);
}

// Every allocation the matchers make through the C-library table may fail:
// rwildmatch then answers -1 and the operator's match no match with -1211,
// and nothing is left allocated.
TEST_F(Match, RefusedAllocations) {
  for (const char* spec : {"en_US.1252", "en_US.utf8"}) {
    use(spec);
    SCOPED_TRACE(spec);
    long runs = qvr::test::sweep_alloc_failures(
        &qvr::test::AllocFail::runtime, [] { return rwildmatch("abc", "a*c", '*', '?'); },
        [](long n, int rc) { EXPECT_EQ(rc, -1) << n; });
    EXPECT_GE(runs, 2);
    EXPECT_EQ(rwildmatch("abc", "a*c", '*', '?'), 1);
  }
  long runs = qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::runtime,
      [] {
        matchforget();  // compiled again each time
        settoerrno(0);
        return matchtext("abc", 3, "a*c", 3, '*', '?', '\\', 0);
      },
      [](long n, int rc) {
        EXPECT_EQ(rc, 0) << n;
        EXPECT_EQ(gettoerrno(), -1211) << n;
      });
  EXPECT_GE(runs, 1);
  EXPECT_EQ(op("abc", "a*c", false), 1);
}

// A locale switch forgets the collating table, so the next compile builds
// it again from the new program locale.
TEST_F(Match, LocaleSwitchForgetsTheTable) {
  use("en_US.utf8");
  xn_locrec* utf8 = xnv_env.locale;
  ASSERT_EQ(op("a", "a", false), 1);
  uint32_t before = qvr::match::colltable_generation();
  xnv_env_rec saved = xnv_env;
  ASSERT_EQ(xnv_localeswitch(xnv_env.nlsmode, utf8, program_, xnv_env.cv_toos, xnv_env.cv_toos, xnv_env.cv_fromos,
                             xnv_env.cv_fromos),
            0);
  EXPECT_NE(qvr::match::colltable_generation(), before);
  uint32_t switched = qvr::match::colltable_generation();
  EXPECT_EQ(op("\xc3\xa4", "[a-b]", false), 1);
  EXPECT_EQ(xnv_localerestore(), 0);
  EXPECT_NE(qvr::match::colltable_generation(), switched);
  EXPECT_EQ(xnv_env.locale, program_);
  xnv_env.nlsmode = saved.nlsmode;
  xnv_env.cv_toos = saved.cv_toos;
  xnv_env.cv_fromos = saved.cv_fromos;
}

// A locale whose collation drops '-' and holds "ss" equal to sharp s and
// "ae" equal to a-umlaut: the lists are set on a loaded record for the
// test (in the locale's own code set) and taken away again after it.
class CollationAware : public Match {
 protected:
  void with_lists(const char* spec, const char* sharp_s, const char* a_umlaut) {
    use(spec);
    loc_ = xnv_env.locale;
    sharp_ = sharp_s;
    umlaut_ = a_umlaut;
    ignorable_[0] = reinterpret_cast<unsigned char*>(const_cast<char*>("-"));
    ignorable_[1] = nullptr;
    pairs_[0] = {reinterpret_cast<unsigned char*>(const_cast<char*>("ss")),
                 reinterpret_cast<unsigned char*>(const_cast<char*>(sharp_s))};
    pairs_[1] = {reinterpret_cast<unsigned char*>(const_cast<char*>("ae")),
                 reinterpret_cast<unsigned char*>(const_cast<char*>(a_umlaut))};
    pairs_[2] = {nullptr, nullptr};
    loc_->coll_ignorable = ignorable_;
    loc_->coll_equivalents = pairs_;
    matchforget();
  }
  void TearDown() override {
    if (loc_ != nullptr) {
      loc_->coll_ignorable = nullptr;
      loc_->coll_equivalents = nullptr;
    }
    matchforget();
    Match::TearDown();
  }
  // "S" in a case text stands for sharp s, "A" for a-umlaut.
  std::string spell(const char* t) const {
    std::string out;
    for (const char* p = t; *p; ++p) out += *p == 'S' ? sharp_ : *p == 'A' ? umlaut_ : std::string(1, *p);
    return out;
  }
  void check_cases() {
    ASSERT_EQ(matchcollaware(1), 1);
    EXPECT_EQ(matchcollaware(0), 0);
    struct Case {
      const char* text;
      const char* pattern;
      bool like;
      int aware;  // through the collation
      int plain;  // by code value
    } cases[] = {
        {"strasse", "straSe", false, 1, 0},
        {"straSe", "strasse", false, 1, 0},
        {"stra-sse", "straSe", false, 1, 0},
        {"str-aSe", "str*e", false, 1, 1},
        {"ss", "S", false, 1, 0},
        {"s", "S", false, 0, 0},
        {"ss", "?s", false, 1, 1},   // the wildcard takes one s
        {"ss", "?", false, 0, 0},
        {"S", "?", false, 1, 1},
        {"ab-", "ab", false, 1, 0},  // a trailing ignorable is skipped
        {"ab- ", "ab", false, 1, 0},
        {"a-b", "ab", false, 1, 0},
        {"a-b", "a?b", false, 1, 1},
        {"aeb", "Ab", false, 1, 0},
        {"Ab", "aeb", false, 1, 0},
        {"Ab", "ae%", true, 1, 0},
        {"xaex", "%A%", true, 1, 0},
        {"xax", "%A%", true, 0, 0},
        {"s-s", "S", false, 0, 0},   // an ignorable inside an element breaks it
        {"sss", "Ss", false, 1, 0},
        {"sss", "sS", false, 0, 0},  // the longest element is taken first
        {"ab", "ab  ", false, 1, 1},
        // Ranges go by the collation in both (b sorts between a and c,
        // a-umlaut between a and b); a set member matches what collates
        // equal to it.
        {"Bx", "[a-c]x", false, 1, 1},
        {"Ax", "[a-b]x", false, 1, 1},
        {"Ax", "[b-z]x", false, 0, 0},
        {"ax", "[A]x", false, 0, 0},
    };
    for (const Case& c : cases) {
      std::string t = spell(c.text), p = spell(c.pattern);
      EXPECT_EQ(op(t, p, c.like, 1), c.aware) << "'" << c.pattern << "' on '" << c.text << "'";
      EXPECT_EQ(gettoerrno(), 0);
      EXPECT_EQ(op(t, p, c.like, 0), c.plain) << "plain '" << c.pattern << "' on '" << c.text << "'";
    }
  }
  xn_locrec* loc_ = nullptr;
  std::string sharp_, umlaut_;
  unsigned char* ignorable_[2];
  xn_collpair pairs_[3];
};

TEST_F(CollationAware, SingleByteLocale) {
  with_lists("de_DE.8859-1", "\xdf", "\xe4");
  check_cases();
  // Taking the lists away and building the table again ends the
  // equivalences.
  loc_->coll_ignorable = nullptr;
  loc_->coll_equivalents = nullptr;
  EXPECT_EQ(collelinit(), 1);
  EXPECT_EQ(matchcollaware(1), 0);
  EXPECT_EQ(op("strasse", spell("straSe"), false, 1), 0);
}

TEST_F(CollationAware, Utf8Locale) {
  with_lists("en_US.utf8", "\xc3\x9f", "\xc3\xa4");
  check_cases();
}

}  // namespace
