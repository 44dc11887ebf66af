// The number and money conventions: DBMONEY's grammar case by case, the
// conventions of the de_DE and en_US locales, and the routines between
// numeric text and money text, with their bounds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "tests/support/environ.h"
#include "values/locenv/monconv.h"
#include "values/locenv/xnvenv.h"

extern char** environ;

namespace {

using qvr::testing_support::forget;

// Runs each test under a program locale and a DBMONEY value of its own and
// sets the conventions up afresh; afterwards the default locale again.
class MoneyConventions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(valstateget(), nullptr); }
  void TearDown() override {
    use(nullptr, nullptr);
  }
  // Forgets the locale set-up and the conventions, then sets both up with
  // CLIENT_LOCALE = locale (null: the default) and DBMONEY = dbmoney (null:
  // unset).
  static void use(const char* locale, const char* dbmoney) {
    rt_qvr_putenv("CLIENT_LOCALE=");
    rt_qvr_putenv("DB_LOCALE=");
    rt_qvr_putenv("DBMONEY=");
    forget("DB_LOCALE");
    forget("CLIENT_LOCALE");
    qvr::envpushes_forget();
    xnv_resetfortest();
    if (locale != nullptr) {
      static std::vector<std::string>* kept = new std::vector<std::string>;
      kept->push_back(std::string("CLIENT_LOCALE=") + locale);
      ASSERT_EQ(rt_qvr_putenv(kept->back().c_str()), 0);
      // Named too, so a set-up that is retried puts nothing new into the
      // process environment.
      kept->push_back(std::string("DB_LOCALE=") + locale);
      ASSERT_EQ(rt_qvr_putenv(kept->back().c_str()), 0);
    }
    if (dbmoney != nullptr) {
      ASSERT_EQ(envpush("DBMONEY", dbmoney), 0);
    }
    ASSERT_EQ(xnv_envinit(XNV_CLIENT), 0) << getlcerrno();
    monforget();
    ASSERT_EQ(rmoninit(), 0);
  }
};

struct DbmoneyCase {
  const char* dbmoney;
  const char* front;
  const char* back;
  const char* point;  // decimal separator of numbers and money
  const char* thou;   // thousands separator of numbers and money
};

TEST_F(MoneyConventions, DbmoneyGrammar) {
  const std::string a28(28, 'A');
  const std::string b30 = std::string(28, 'B') + "XY";
  const std::string back29 = std::string(".") + std::string(29, 'C');
  const std::string digits = "12" + std::string(30, '7');
  const std::string b28(28, 'B'), c28(28, 'C'), star28(28, '*');
  const DbmoneyCase cases[] = {
      {"DM,", "DM", "", ",", "."},
      {".FF", "", "FF", ".", ","},
      {"US$1", "US$*", "", ".", ","},         // a digit of the front symbol is a '*'
      {"EUR", "EUR", "", ".", ","},           // no separator: the locale's point stays
      {"$", "$", "", ".", ","},
      {",", "", "", ",", "."},
      {"Fr.12SF", "Fr", "SF", ".", ","},      // digits of the back symbol are dropped
      {"a,b.c", "a", "b.c", ",", "."},        // only the first separator counts
      {a28.c_str(), a28.c_str(), "", ".", ","},
      {b30.c_str(), b28.c_str(), "Y", "X", ","},  // the 29th is the point
      {back29.c_str(), "", c28.c_str(), ".", ","},
      {digits.c_str(), star28.c_str(), "", "7", ","},
      {"  ,  ", "  ", "  ", ",", "."},
  };
  for (const DbmoneyCase& c : cases) {
    use("en_US.8859-1", c.dbmoney);
    SCOPED_TRACE(c.dbmoney);
    const monconv_rec* m = monget();
    EXPECT_EQ(m->monmode, MON_DBMONEY);
    EXPECT_STREQ(m->frontsym, c.front);
    EXPECT_STREQ(m->backsym, c.back);
    EXPECT_STREQ(m->decsep, c.point);
    EXPECT_STREQ(m->mondecpt, c.point);
    EXPECT_STREQ(m->thousep, c.thou);
    EXPECT_STREQ(m->monthousep, c.thou);
    EXPECT_EQ(m->decseplen, static_cast<int>(strlen(c.point)));
    EXPECT_EQ(m->mondecptwidth, 1);
    EXPECT_EQ(monfrontlen(), static_cast<int>(strlen(c.front)));
    EXPECT_EQ(monbacklen(), static_cast<int>(strlen(c.back)));
    // The accessors hand out the same fields.
    EXPECT_STREQ(Mondecm(), c.point);
    EXPECT_STREQ(Monsep(), c.thou);
    EXPECT_STREQ(fnmonfront(), c.front);
    EXPECT_STREQ(fnmonback(), c.back);
  }
}

TEST_F(MoneyConventions, VeryLongDbmoneyStaysInItsFields) {
  std::string v(5000, 'Z');
  v[2000] = ',';
  use("en_US.8859-1", v.c_str());
  const monconv_rec* m = monget();
  EXPECT_EQ(std::string(m->frontsym), std::string(28, 'Z'));
  EXPECT_STREQ(m->decsep, "Z");
  EXPECT_EQ(std::string(m->backsym), std::string(28, 'Z'));
  EXPECT_STREQ(m->thousep, ",");
}

TEST_F(MoneyConventions, DbmoneyInDeDeOverridesOnlyWhatItNames) {
  use("de_DE.8859-1", "EUR");
  const monconv_rec* m = monget();
  // The locale's ',' stays the point; the thousands separator follows it.
  EXPECT_STREQ(m->frontsym, "EUR");
  EXPECT_STREQ(m->decsep, ",");
  EXPECT_STREQ(m->mondecpt, ",");
  EXPECT_STREQ(m->thousep, ".");
  EXPECT_STREQ(m->monthousep, ".");
}

TEST_F(MoneyConventions, LocaleConventions) {
  struct Case {
    const char* locale;
    const char* decsep;
    const char* thousep;
    const char* mondecpt;
    const char* monthousep;
    int places;
  } cases[] = {
      {"en_US.8859-1", ".", ",", ".", ",", 2},
      {"de_DE.8859-1", ",", ".", ",", ".", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    use(c.locale, nullptr);
    const monconv_rec* m = monget();
    EXPECT_EQ(m->monmode, MON_LOCALE);
    EXPECT_STREQ(m->decsep, c.decsep);
    EXPECT_STREQ(m->thousep, c.thousep);
    EXPECT_STREQ(m->mondecpt, c.mondecpt);
    EXPECT_STREQ(m->monthousep, c.monthousep);
    EXPECT_EQ(monplaces(), c.places);
  }
  // en_US writes its symbol in front, de_DE behind the amount.
  use("en_US.8859-1", nullptr);
  EXPECT_STREQ(monget()->frontsym, "$");
  EXPECT_STREQ(monget()->backsym, "");
  use("de_DE.8859-1", nullptr);
  EXPECT_STREQ(monget()->frontsym, "");
  EXPECT_STRNE(monget()->backsym, "");
}

TEST_F(MoneyConventions, SetUpOnceUntilTheLocaleIsSwitched) {
  use("en_US.8859-1", "DM,");
  // A later DBMONEY is not seen.
  ASSERT_EQ(envpush("DBMONEY", ".FF"), 0);
  EXPECT_EQ(rmoninit(), 0);
  EXPECT_STREQ(monget()->frontsym, "DM");
  // Exchanging the program locale makes the next reader set them up again.
  xn_locrec* loc = xnv_env.locale;
  ASSERT_EQ(xnv_localeswitch(0, loc, loc, xnv_env.cv_toos, nullptr, xnv_env.cv_fromos, nullptr), 0);
  EXPECT_EQ(monconv.monmode, MON_UNSET);
  EXPECT_STREQ(monget()->backsym, "FF");
  EXPECT_EQ(xnv_localerestore(), 0);
  EXPECT_EQ(monconv.monmode, MON_UNSET);
}

TEST_F(MoneyConventions, ThreadsSeeCompleteConventions) {
  use("de_DE.8859-1", "DM,");
  monforget();
  std::vector<std::thread> ts;
  std::vector<std::string> seen(8);
  for (int i = 0; i < 8; i++)
    ts.emplace_back([&, i] {
      valstateget();
      const monconv_rec* m = monget();
      seen[i] = std::string(m->frontsym) + m->decsep + m->thousep;
    });
  for (auto& t : ts) t.join();
  for (const std::string& s : seen) EXPECT_EQ(s, "DM,.");
}

TEST_F(MoneyConventions, MoneyTextFromNumericText) {
  use("de_DE.8859-1", "DM,");
  char out[64];
  EXPECT_EQ(monaddsyms("-1234,50", out, sizeof out), 0);
  EXPECT_STREQ(out, "DM-1234,50");
  // The room is never passed: too small gives an empty text and -1207.
  EXPECT_EQ(monaddsyms("-1234,50", out, 10), -1207);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(monaddsyms("-1234,50", out, 11), 0);
  use("en_US.8859-1", ".FF");
  EXPECT_EQ(monaddsyms("12.5", out, sizeof out), 0);
  EXPECT_STREQ(out, "12.5FF");
}

TEST_F(MoneyConventions, NumericTextFromMoneyText) {
  struct Case {
    const char* dbmoney;
    const char* text;
    int len;
    const char* want;
  } cases[] = {
      {"$", "$1,234.56", -1, "1234.56"},
      {"$", "-$5", -1, "-$5"},             // the front symbol only at the start
      {"$", "   $12", -1, "12"},           // leading blanks first
      {"US$", "U7", -1, "7"},              // a partial front match is skipped too
      {".FF", "12.5FF", -1, "12.5"},       // the back symbol ends the text
      {"$", "$1,234.56", 5, "123"},        // at most len bytes
      {"DM,", "DM1.234,5", -1, "1234,5"},  // the money point becomes the number point
      {"$", "", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    use("en_US.8859-1", c.dbmoney);
    char out[64];
    monstrip(c.text, c.len < 0 ? static_cast<int>(strlen(c.text)) : c.len, out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
  // The output is cut to its room.
  char small[4];
  monstrip("$1234567", 8, small, sizeof small);
  EXPECT_STREQ(small, "123");
}

TEST_F(MoneyConventions, DecimalSeparatorIntoNumericText) {
  use("de_DE.8859-1", nullptr);
  char buf[16] = "12.5";
  rdecstr(buf, sizeof buf);
  EXPECT_STREQ(buf, "12,5");
  strcpy(buf, "125");
  rdecstr(buf, sizeof buf);
  EXPECT_STREQ(buf, "125");
  // A '.' beyond len is not touched.
  strcpy(buf, "1234.5");
  rdecstr(buf, 4);
  EXPECT_STREQ(buf, "1234.5");
  use("en_US.8859-1", nullptr);
  strcpy(buf, "12.5");
  rdecstr(buf, sizeof buf);
  EXPECT_STREQ(buf, "12.5");
}

TEST_F(MoneyConventions, LongDecimalSeparatorStaysWithinTheBuffer) {
  use("en_US.8859-1", nullptr);
  // A two-byte separator set by hand, as a multibyte locale gives one.
  monconv_rec saved = monconv;
  strcpy(monconv.decsep, "::");
  monconv.decseplen = 2;
  char buf[8];
  memcpy(buf, "12.5\0XYZ", 8);
  rdecstr(buf, 4);
  EXPECT_EQ(std::string(buf, 8), std::string("12::\0XYZ", 8));  // the 5 is pushed out
  memcpy(buf, "12.\0WXYZ", 8);
  rdecstr(buf, 3);
  EXPECT_EQ(std::string(buf, 8), std::string("12\0\0WXYZ", 8));
  memcpy(buf, "1.25\0XYZ", 8);
  rdecstr(buf, 6);
  EXPECT_EQ(std::string(buf, 8), std::string("1::25\0YZ", 8));
  monconv = saved;
}

TEST_F(MoneyConventions, AnsiNumericText) {
  use("de_DE.8859-1", nullptr);
  char dst[32];
  EXPECT_EQ(gDecstrtoANSI("1.234,5", dst, 7), 0);
  EXPECT_STREQ(dst, "1234.5");
  EXPECT_EQ(gDecstrtoANSI("1.234,5", dst, 20), 0);
  EXPECT_STREQ(dst, "1234.5");
  EXPECT_EQ(gDecstrtoANSI("", dst, 0), 0);
  EXPECT_STREQ(dst, "");
  // A source longer than len.
  memset(dst, 'q', sizeof dst);
  EXPECT_EQ(gDecstrtoANSI("1.234,5", dst, 6), -1273);
  EXPECT_EQ(gDecstrtoANSI("1", dst, 0), -1273);
  EXPECT_EQ(gDecstrtoANSI("1", dst, -5), -1273);
  EXPECT_EQ(gDecstrtoANSI(nullptr, dst, 5), -1273);
}

TEST_F(MoneyConventions, DefaultsResetOnlyThePoints) {
  use("de_DE.8859-1", "DM,");
  mondefaults();
  EXPECT_STREQ(monconv.decsep, ".");
  EXPECT_STREQ(monconv.mondecpt, ".");
  EXPECT_EQ(monconv.fracdigits, 0);
  EXPECT_STREQ(monconv.frontsym, "DM");
  EXPECT_EQ(monconv.monmode, MON_DBMONEY);
}

TEST_F(MoneyConventions, NotSetUpWhileTheLocaleCannotBe) {
  use("de_DE.8859-1", nullptr);
  // A locale set-up that fails (an invalid DBDATE) leaves them unset: the
  // callers get the plain conventions and the next caller tries again.
  xnv_resetfortest();
  ASSERT_EQ(envpush("DBDATE", "MDYZ"), 0);
  monforget();
  EXPECT_EQ(rmoninit(), -1212);
  EXPECT_EQ(monconv.monmode, MON_UNSET);
  EXPECT_STREQ(monget()->decsep, ".");
  EXPECT_STREQ(monget()->thousep, ",");
  ASSERT_EQ(envpush("DBDATE", "MDY4"), 0);
  EXPECT_EQ(rmoninit(), 0);
  EXPECT_STREQ(monget()->decsep, ",");
}

}  // namespace
