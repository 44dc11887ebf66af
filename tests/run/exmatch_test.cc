// MATCHES and LIKE on tagged values: a table of subjects, patterns and
// escapes under the four operators (the NOT forms must give the opposite),
// the comparison entry's default escape, operands that are not texts, null
// operands, the flag of an escaped ordinary character, and one pattern text
// used with both wildcard pairs in turn.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "qvr/sqlerr.h"
#include "qvrrun/excmp.h"
#include "runtime/core/tls.h"
#include "tests/support/valrecs.h"
#include "values/expr/excmp.h"

namespace {

namespace err = qvr::sqlerr;

using qvr::testing_support::chr;

class MatchOps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(valstateget(), nullptr); }
};

TEST_F(MatchOps, MatchesAndLikeWithEscapes) {
  struct Case {
    std::string subject, pattern;
    bool like;
    int escape;
    bool match;
  } cases[] = {
      {"abc", "a*", false, '\\', true},
      {"abc", "a%", true, '\\', true},
      {"abc", "a*", true, '\\', false},   // '*' is ordinary in LIKE
      {"a*c", "a*", true, '\\', false},
      {"a%c", "a\\%c", true, '\\', true},
      {"abc", "a\\%c", true, '\\', false},
      {"a_c", "a!_c", true, '!', true},
      {"abc", "a!_c", true, '!', false},
      {"abc", "a_c", true, '!', true},
      {"a*b", "a\\*b", false, '\\', true},
      {"axb", "a\\*b", false, '\\', false},
      {"abcdef", "abc\\", false, '\\', true},  // an escape at the end takes the rest
      {"abc", "abc ", false, '\\', true},
      {"abc  ", "abc", false, '\\', true},
      {"ab", "ab?", false, '\\', false},
      {"ab", "ab_", true, '\\', false},
      {"ab", "ab%", true, '\\', true},
      {"x", "[^]", false, '\\', true},
      {"x", "[]x", false, '\\', false},
      {"[x]", "[x]", true, '\\', true},
      {"b", "[a-c]", false, '\\', true},
      {"d", "[a-c]", false, '\\', false},
      {"d", "[^a-c]", false, '\\', true},
      {"", "*", false, '\\', true},
      {"", "%", true, '\\', true},
      {"", "?", false, '\\', false},
      {"abc", "", false, '\\', false},
      {"aaaa", "*a*a*a*a", false, '\\', true},
      {"aaa", "*a*a*a*a", false, '\\', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.subject + "' " + (c.like ? "LIKE" : "MATCHES") + " '" + c.pattern + "' escape " +
                 std::string(1, static_cast<char>(c.escape)));
    value_rec t = chr(c.subject), p = chr(c.pattern), r{};
    r.prec = 0x1234;
    int (*yes)(const value_rec*, const value_rec*, value_rec*, int) = c.like ? exesclike : exescmatches;
    int (*no)(const value_rec*, const value_rec*, value_rec*, int) = c.like ? exescnlike : exescnmatches;
    ASSERT_EQ(yes(&t, &p, &r, c.escape), 0);
    EXPECT_EQ(r.type, SQLSMINT);
    EXPECT_EQ(r.ind, 0);
    EXPECT_EQ(r.v.ival, c.match ? 1 : 0);
    EXPECT_EQ(r.prec, 0x1234);
    ASSERT_EQ(no(&t, &p, &r, c.escape), 0);
    EXPECT_EQ(r.v.ival, c.match ? 0 : 1);
    ASSERT_EQ(exescmatch(c.like ? EXOP_LIKE : EXOP_MATCHES, &t, &p, &r, c.escape), 0);
    EXPECT_EQ(r.v.ival, c.match ? 1 : 0);
    if (c.escape == '\\') {
      // The comparison entry matches with the escape '\'.
      ASSERT_EQ(excmp(c.like ? EXOP_NLIKE : EXOP_NMATCHES, &t, &p, &r), 0);
      EXPECT_EQ(r.v.ival, c.match ? 0 : 1);
    }
    // NCHAR operands match alike in the default locale.
    value_rec nt = chr(c.subject, SQLNCHAR), np = chr(c.pattern, SQLNVCHAR);
    ASSERT_EQ(yes(&nt, &np, &r, c.escape), 0);
    EXPECT_EQ(r.v.ival, c.match ? 1 : 0);
  }
}

TEST_F(MatchOps, OperandsThatAreNotTexts) {
  value_rec i{};
  i.type = SQLINT;
  i.v.ival = 12;
  std::string s = "12", pat = "1*";
  value_rec t = chr(s), p = chr(pat);
  for (int code : {EXOP_MATCHES, EXOP_NMATCHES, EXOP_LIKE, EXOP_NLIKE}) {
    SCOPED_TRACE(code);
    value_rec r{};
    r.v.ival = 7;
    EXPECT_EQ(exescmatch(code, &i, &p, &r, '\\'), err::kBadMatchOperand);
    EXPECT_EQ(r.type, SQLSMINT);
    EXPECT_EQ(r.ind, 0);
    EXPECT_EQ(r.v.ival, 0);
    EXPECT_EQ(fntoerrno(), err::kBadMatchOperand);
    r.v.ival = 7;
    EXPECT_EQ(excmp(code, &t, &i, &r), err::kBadMatchOperand);
    EXPECT_EQ(r.v.ival, 0);
    // A null operand is null before its type is looked at.
    value_rec n = i;
    n.ind = -1;
    EXPECT_EQ(exescmatch(code, &n, &p, &r, '\\'), 0);
    EXPECT_EQ(r.ind, -1);
    EXPECT_EQ(r.v.ival, 0);
    value_rec np = p;
    np.ind = -1;
    EXPECT_EQ(excmp(code, &t, &np, &r), 0);
    EXPECT_EQ(r.ind, -1);
  }
  value_rec r{};
  EXPECT_EQ(exescmatch(42, &t, &p, &r, '\\'), err::kNoConversion);
}

TEST_F(MatchOps, EscapedOrdinaryCharacterFlag) {
  std::string s = "abc", plain = "a*", escaped = "\\abc";
  value_rec t = chr(s), p = chr(plain), e = chr(escaped), r{};
  short flag = 9;
  EXPECT_EQ(exmatchflag(EXOP_MATCHES, &t, &p, &r, '\\', &flag), 0);
  EXPECT_EQ(r.v.ival, 1);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(exmatchflag(EXOP_MATCHES, &t, &e, &r, '\\', &flag), 0);
  EXPECT_EQ(r.v.ival, 1);
  EXPECT_EQ(flag, 1);
  // The default entry clears the flags first.
  EXPECT_EQ(exmatchdflt(EXOP_MATCHES, &t, &p, &r), 0);
  EXPECT_EQ(exmatchflag(EXOP_LIKE, &t, &p, &r, '\\', &flag), 0);
  EXPECT_EQ(r.v.ival, 0);
  EXPECT_EQ(flag, 0);
}

TEST_F(MatchOps, OnePatternTextUnderBothWildcardPairs) {
  std::string pat = "a*%_?";
  struct Case {
    std::string subject;
    bool matches, like;
  } cases[] = {
      // MATCHES: 'a', any run, '%', '_', one character.
      // LIKE: 'a', '*', any run, one character, '?'.
      {"abc%_y", true, false},
      {"a*%_x", true, false},
      {"a*zzz?", false, true},
      {"a*%_?", true, true},
      {"a*zzzq", false, false},
      {"b*%_?", false, false},
  };
  value_rec p = chr(pat);
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.subject);
      value_rec t = chr(c.subject), r{};
      ASSERT_EQ(exescmatches(&t, &p, &r, '\\'), 0);
      EXPECT_EQ(r.v.ival, c.matches ? 1 : 0);
      ASSERT_EQ(exesclike(&t, &p, &r, '\\'), 0);
      EXPECT_EQ(r.v.ival, c.like ? 1 : 0);
    }
  }
}

}  // namespace
