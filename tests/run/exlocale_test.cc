// The comparison and matching operators in other program locales: NCHAR
// values compare and match in the locale's collation while CHAR values
// keep the byte order, and a character the locale cannot read makes an
// NCHAR comparison equal and a match false, without an error.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvrloc.h"
#include "qvrloc/runtime.h"
#include "qvrrun/excmp.h"
#include "runtime/core/tls.h"
#include "tests/support/valrecs.h"
#include "values/locenv/xnvenv.h"
#include "values/match/match.h"

namespace {

using qvr::testing_support::chr;

class LocaleOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(valstateget(), nullptr);
    ASSERT_EQ(xnv_envinit(xnv_curmode()), 0);
    program_ = xnv_env.locale;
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
    ASSERT_EQ(xnv_loadlocale(&l, spec, flags), 0) << spec;
    loaded_.push_back(l);
    xnv_env.locale = l;
    matchforget();
  }
  xn_locrec* program_ = nullptr;
  std::vector<xn_locrec*> loaded_;
};

struct OrderCase {
  std::string a, b;
  int nchar;  // order of a against b as NCHAR
  int chr;    // and as CHAR (bytes)
};

void expect_orders(const std::vector<OrderCase>& cases) {
  for (const OrderCase& c : cases) {
    SCOPED_TRACE("'" + c.a + "' / '" + c.b + "'");
    value_rec r{};
    value_rec na = chr(c.a, SQLNCHAR), nb = chr(c.b, SQLNVCHAR);
    ASSERT_EQ(excmp(99, &na, &nb, &r), 0);
    EXPECT_EQ(r.v.ival, c.nchar);
    // NCHAR beside CHAR compares as NCHAR too.
    value_rec ca = chr(c.a, SQLCHAR), cb = chr(c.b, SQLCHAR);
    ASSERT_EQ(excmp(99, &na, &cb, &r), 0);
    EXPECT_EQ(r.v.ival, c.nchar);
    ASSERT_EQ(excmp(99, &ca, &cb, &r), 0);
    EXPECT_EQ(r.v.ival, c.chr);
    EXPECT_EQ(fntoerrno(), 0);
  }
}

TEST_F(LocaleOps, NcharComparesInTheCollationOfLatin1Locales) {
  // a-umlaut sorts between a and b; upper case right after lower case.
  std::vector<OrderCase> cases = {
      {"\xe4", "b", -1, 1},
      {"\xe4", "a", 1, 1},
      {"B", "a", 1, -1},
      {"\xe4rger", "arm", -1, 1},
      {"abc", "abc  ", 0, 0},
  };
  for (const char* spec : {"de_DE.8859-1", "en_US.8859-1"}) {
    SCOPED_TRACE(spec);
    use(spec);
    expect_orders(cases);
  }
}

TEST_F(LocaleOps, NcharInUtf8) {
  use("en_US.utf8");
  expect_orders({
      {"\xc3\xa4", "b", -1, 1},
      {"\xc3\xa4" "x", "\xc3\xa4" "x ", 0, 0},
      // An invalid byte sequence counts as equal.
      {"a\xff", "a", 0, 1},
  });
}

TEST_F(LocaleOps, MatchingInUtf8) {
  use("en_US.utf8");
  struct Case {
    std::string text, pattern;
    int type;
    bool like;
    int match;
  } cases[] = {
      {"\xc3\xa4", "?", SQLCHAR, false, 1},
      {"\xc3\xa4", "??", SQLCHAR, false, 0},
      {"x\xe2\x82\xacy", "x_y", SQLNCHAR, true, 1},
      {"\xe2\x82\xac\xe2\x82\xac", "*\xe2\x82\xac", SQLCHAR, false, 1},
      {"a\xc3\xa4", "a\\\xc3\xa4", SQLNCHAR, false, 1},
      // Invalid text in the subject or the pattern: false, and no error.
      {"\xff" "a", "?a", SQLCHAR, false, 0},
      {"abc", "a\xff*", SQLNCHAR, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "' / '" + c.pattern + "'");
    value_rec t = chr(c.text, c.type), p = chr(c.pattern, c.type), r{};
    ASSERT_EQ(exescmatch(c.like ? EXOP_LIKE : EXOP_MATCHES, &t, &p, &r, '\\'), 0);
    EXPECT_EQ(r.ind, 0);
    EXPECT_EQ(r.v.ival, c.match);
    EXPECT_EQ(fntoerrno(), 0);
    // The NOT form of an invalid text is false as well.
    ASSERT_EQ(exescmatch(c.like ? EXOP_NLIKE : EXOP_NMATCHES, &t, &p, &r, '\\'), 0);
    bool invalid = c.text.find('\xff') != std::string::npos || c.pattern.find('\xff') != std::string::npos;
    EXPECT_EQ(r.v.ival, invalid ? 0 : 1 - c.match);
  }
}

// In a multibyte locale the compiled matcher keeps the last pattern: the
// same text and escape under the other wildcard pair must be compiled
// again, not taken from the cache.
TEST_F(LocaleOps, OnePatternTextUnderBothWildcardPairsCompiled) {
  use("en_US.utf8");
  std::string pat = "\xc3\xa4*%_?";
  struct Case {
    std::string subject;
    int matches, like, escaped;
  } cases[] = {
      // MATCHES: a-umlaut, any run, '%', '_', one character.
      // LIKE: a-umlaut, '*', any run, one character, '?'.
      // MATCHES with the escape '%': a-umlaut, any run, '_', one character.
      {"\xc3\xa4\xe2\x82\xac%_y", 1, 0, 1},
      {"\xc3\xa4*zz\xe2\x82\xac?", 0, 1, 0},
      {"\xc3\xa4*%_?", 1, 1, 1},
      {"\xc3\xa4_\xe2\x82\xac", 0, 0, 1},
      {"a*%_?", 0, 0, 0},
  };
  value_rec p = chr(pat, SQLCHAR);
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(round);
      value_rec t = chr(c.subject, SQLCHAR), r{};
      ASSERT_EQ(exescmatches(&t, &p, &r, '\\'), 0);
      EXPECT_EQ(r.v.ival, c.matches);
      ASSERT_EQ(exesclike(&t, &p, &r, '\\'), 0);
      EXPECT_EQ(r.v.ival, c.like);
      // Another escape character is another pattern too.
      ASSERT_EQ(exescmatches(&t, &p, &r, '%'), 0);
      EXPECT_EQ(r.v.ival, c.escaped);
    }
  }
}

}  // namespace
