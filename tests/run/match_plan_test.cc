// The single-byte matcher's layout of plain patterns against the recursive
// walk of the pattern rules: random patterns made mostly of literals,
// wildcards and sets (with escapes, spaces, open sets and NULs among them,
// which the walk takes itself), each used on several subjects and with
// the one before it in turn, in a locale that compares ranges by byte value
// and in de_DE and en_US locales whose ranges follow the collation;
// subjects with trailing blanks, NULs, bytes the code set leaves undefined
// and lengths that cut them short. Also: a change of locale and a thread
// whose state was freed.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "qvrloc/runtime.h"
#include "runtime/core/tls.h"
#include "runtime/text/charcmp_lc.h"
#include "support/alloc_fail.h"
#include "tests/support/match_ref.h"
#include "values/locenv/xnvenv.h"
#include "values/match/colltab.h"
#include "values/match/match.h"
#include "values/match/sbplan.h"
#include "values/match/wildwalk.h"

namespace {

using qvr::testing_support::RefWalk;

std::vector<uint32_t> bytes_of(const std::string& t) {
  std::vector<uint32_t> v;
  for (unsigned char c : t) v.push_back(c);
  return v;
}

// What the walk sees of a text given with a length: up to its first NUL.
std::string seen(const std::string& t, int len) {
  std::string s = t.substr(0, static_cast<size_t>(len));
  return s.substr(0, strlen(s.c_str()));
}

int trimmed(const std::string& t) {
  int n = static_cast<int>(t.size());
  while (n > 0 && t[static_cast<size_t>(n) - 1] == ' ') --n;
  return n;
}

class MatchPlan : public ::testing::Test {
 public:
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
  xn_locrec* load(const char* spec) {
    int32_t flags[XNV_NCATS];
    xn_locrec* l = nullptr;
    EXPECT_EQ(xnv_loadlocale(&l, spec, flags), 0) << spec;
    if (l != nullptr) loaded_.push_back(l);
    return l;
  }
  static bool bycode() {
    xn_locrec* loc = xnv_env.locale;
    return loc == nullptr || xn_lochead_of(loc)->codeset_order != 0;
  }
  // Whether the thread's layout is of this pattern and plain.
  static bool planned(const std::string& p, int plen, int any, int one, int esc) {
    const qvr::match::SbPlan* plan = qvr::match::thread_plan();
    return plan != nullptr && plan->usable() &&
           plan->holds(reinterpret_cast<const unsigned char*>(p.data()), plen, static_cast<unsigned char>(any),
                       static_cast<unsigned char>(one), static_cast<unsigned char>(esc), xnv_env.locale,
                       qvr::match::colltable_generation());
  }
  xn_locrec* program_ = nullptr;
  std::vector<xn_locrec*> loaded_;
};

std::string plain_heavy_pattern(std::mt19937& rng, bool like) {
  static const char* const matches_pieces[] = {
      "*", "*", "?", "a", "b", "c", "x", ".", "B", "\xe4", "\xdf", "\x81", "[a-c]", "[^a-c]", "[ab]", "[a-b]",
      "[d-f]", "[r-t]", "[^]", "[x-]", "[^^]", "[\xe4]", "[^\xe4x]", "[A-Z]", "[.-a]",
      // the walk's own: spaces, sets that take the end or never match or
      // stay open, escapes, NULs
      " ", "[ ]", "[ -a]", "[]", "[a", "[^", "\\a", "\\*", "\\", "NUL"};
  static const char* const like_pieces[] = {"%", "%", "_", "a", "b", "c", "x", ".", "[", "]", "\xe4", "\x81",
                                            "*", "?", " ", "\\a", "\\%", "\\"};
  std::string p;
  int n = 1 + static_cast<int>(rng() % 6);
  for (int k = 0; k < n; ++k) {
    if (like) {
      p += like_pieces[rng() % (sizeof like_pieces / sizeof *like_pieces)];
    } else {
      size_t count = sizeof matches_pieces / sizeof *matches_pieces;
      // mostly plain pieces
      size_t pick = rng() % 4 == 0 ? rng() % count : rng() % 25;
      if (pick == count - 1)
        p += std::string(1, '\0');
      else
        p += matches_pieces[pick];
    }
  }
  if (rng() % 4 == 0) p += "  ";
  return p;
}

std::string subject_for(std::mt19937& rng, const std::string& pattern) {
  static const char alphabet[] = "abcxB.\xe4\xdf\x81 ZAe";
  std::string s;
  int n = static_cast<int>(rng() % 9);
  for (int k = 0; k < n; ++k) s += alphabet[rng() % (sizeof alphabet - 1)];
  // Often a part of the pattern's own characters, so that literals meet.
  if (rng() % 2) {
    std::string lit;
    for (char c : pattern)
      if (strchr("*?[]^\\ -", c) == nullptr && c != '\0') lit += c;
    if (!lit.empty()) {
      size_t from = rng() % lit.size();
      std::string part = lit.substr(from, 1 + rng() % (lit.size() - from));
      if (rng() % 2)
        s = part + s;
      else
        s += part;
    }
  }
  if (rng() % 4 == 0) s += rng() % 2 ? " " : "   ";
  if (rng() % 10 == 0 && !s.empty()) s[rng() % s.size()] = '\0';
  return s;
}

// Every result of sbmatch and of the operator's match against the walk, and
// the escaped-ordinary flag against the backtracking walk's.
void check_against_walk(std::mt19937& rng, int patterns, int* plain, int* other) {
  const bool code = MatchPlan::bycode();
  auto inrange = [code](unsigned char c, unsigned char lo, unsigned char hi) {
    return code ? lo <= c && c <= hi : wcinrange(c, lo, hi) != 0;
  };
  std::string before;
  bool before_like = false;
  for (int n = 0; n < patterns; ++n) {
    const bool like = (n & 1) != 0;
    const std::string pat = plain_heavy_pattern(rng, like);
    const int esc = '\\';
    for (int k = 0; k < 6; ++k) {
      // Every other subject goes to the pattern before, which takes the
      // thread's layout back and forth.
      const bool back = k % 2 == 1 && !before.empty();
      const std::string& p = back ? before : pat;
      const bool l = back ? before_like : like;
      const int a = l ? '%' : '*', o = l ? '_' : '?';
      std::string s = subject_for(rng, p);
      int slen = static_cast<int>(s.size());
      if (rng() % 5 == 0 && slen > 0) slen = static_cast<int>(rng() % static_cast<unsigned>(slen));
      const int plen = static_cast<int>(p.size());
      SCOPED_TRACE((l ? "LIKE '" : "MATCHES '") + p + "' on '" + s.substr(0, static_cast<size_t>(slen)) + "'");

      RefWalk ref{bytes_of(seen(s, slen)), bytes_of(p), static_cast<uint32_t>(a), static_cast<uint32_t>(o),
                  static_cast<uint32_t>(esc), code};
      const int want = ref.walk(0, 0);
      if (!ref.capped) {
        matchflagsclear();
        ASSERT_EQ(sbmatch(s.data(), slen, p.data(), plen, a, o, esc), want);
        ++*(MatchPlan::planned(p, plen, a, o, esc) ? plain : other);
        qvr::match::WildWalk<unsigned char, decltype(inrange)> full(
            reinterpret_cast<const unsigned char*>(s.data()), slen, reinterpret_cast<const unsigned char*>(p.data()),
            plen, static_cast<unsigned char>(a), static_cast<unsigned char>(o), static_cast<unsigned char>(esc),
            inrange);
        int r = full.backtrack(-1, decltype(full)::kFrames);
        if (r >= 0) {
          ASSERT_EQ((matchflagsget() & MATCH_ESCAPED_ORDINARY) != 0, full.escaped_ordinary());
        }
      }
      // The operator trims the trailing blanks of both before the walk.
      const int tl = trimmed(s), tp = trimmed(p);
      RefWalk op_ref{bytes_of(seen(s, tl)), bytes_of(p.substr(0, static_cast<size_t>(tp))),
                     static_cast<uint32_t>(a), static_cast<uint32_t>(o), static_cast<uint32_t>(esc), code};
      const int op_want = op_ref.walk(0, 0);
      if (!op_ref.capped) {
        settoerrno(0);
        ASSERT_EQ(matchtext(s.data(), static_cast<int>(s.size()), p.data(), plen, a, o, esc, 0), op_want)
            << "operator";
        ASSERT_EQ(gettoerrno(), 0);
      }
    }
    before = pat;
    before_like = like;
  }
}

TEST_F(MatchPlan, SameResultsAsTheRecursiveWalkInEveryLocale) {
  std::mt19937 rng(27122026);
  struct Where {
    const char* spec;  // null: no program locale, ranges by byte value
  } wheres[] = {{nullptr}, {"en_US.1252"}, {"de_DE.8859-1"}, {"en_US.8859-1"}};
  for (const Where& w : wheres) {
    SCOPED_TRACE(w.spec == nullptr ? "no locale" : w.spec);
    if (w.spec == nullptr) {
      xnv_env.locale = nullptr;
    } else {
      xn_locrec* l = load(w.spec);
      ASSERT_NE(l, nullptr);
      xnv_env.locale = l;
      ASSERT_EQ(xn_lochead_of(l)->single_byte != 0, true);
    }
    matchforget();
    int plain = 0, other = 0;
    check_against_walk(rng, 25000, &plain, &other);
    if (HasFatalFailure()) return;
    // Both ways are met often.
    EXPECT_GT(plain, 50000);
    EXPECT_GT(other, 50000);
    xnv_env.locale = program_;
  }
}

// A layout with collation ranges belongs to the locale it was made under:
// another program locale, or none, lays it out again.
TEST_F(MatchPlan, AnotherLocaleLaysTheRangesOutAgain) {
  xn_locrec* de = load("de_DE.8859-1");
  ASSERT_NE(de, nullptr);
  ASSERT_EQ(xn_lochead_of(de)->codeset_order, 0);
  const std::string p = "[a-b]x*", umlaut = "\xe4xy", plain_a = "axy";
  for (int round = 0; round < 3; ++round) {
    xnv_env.locale = de;
    EXPECT_EQ(sbmatch(umlaut.data(), 3, p.data(), 7, '*', '?', '\\'), 1) << round;  // a-umlaut sorts beside a
    EXPECT_EQ(sbmatch(plain_a.data(), 3, p.data(), 7, '*', '?', '\\'), 1) << round;
    xnv_env.locale = nullptr;  // by byte value: 0xE4 lies far past b
    EXPECT_EQ(sbmatch(umlaut.data(), 3, p.data(), 7, '*', '?', '\\'), 0) << round;
    EXPECT_EQ(sbmatch(plain_a.data(), 3, p.data(), 7, '*', '?', '\\'), 1) << round;
  }
  // A rebuilt collating table as well.
  xnv_env.locale = de;
  EXPECT_EQ(sbmatch(umlaut.data(), 3, p.data(), 7, '*', '?', '\\'), 1);
  matchforget();
  EXPECT_EQ(sbmatch(umlaut.data(), 3, p.data(), 7, '*', '?', '\\'), 1);
}

// The layout of the thread's last pattern never answers for a thread whose
// state is gone: the state is made again first, and when it cannot be the
// match fails as the walk's does.
TEST_F(MatchPlan, FreedThreadStateIsMadeAgainFirst) {
  const std::string s = "abcdef", p = "abc*";
  ASSERT_EQ(matchtext(s.data(), 6, p.data(), 4, '*', '?', '\\', 0), 1);
  ASSERT_TRUE(planned(p, 4, '*', '?', '\\'));
  tlsfree(tlspeek());
  {
    auto refuse = qvr::test::AllocFail::runtime(1);
    EXPECT_EQ(matchtext(s.data(), 6, p.data(), 4, '*', '?', '\\', 0), 0);
  }
  // Recording the error has made the state.
  EXPECT_EQ(gettoerrno(), -406);
  tlsfree(tlspeek());
  {
    auto refuse = qvr::test::AllocFail::runtime(1);
    EXPECT_EQ(sbmatch(s.data(), 6, p.data(), 4, '*', '?', '\\'), 0);
  }
  EXPECT_EQ(gettoerrno(), -406);
  EXPECT_EQ(matchtext(s.data(), 6, p.data(), 4, '*', '?', '\\', 0), 1);
  ASSERT_NE(tlspeek(), nullptr);
  EXPECT_NE(tlspeek()->vs, nullptr);
  tlsfree(tlspeek());
  EXPECT_EQ(sbmatch(s.data(), 6, p.data(), 4, '*', '?', '\\'), 1);
  EXPECT_EQ(valstateget(), tlspeek()->vs);
}

}  // namespace
