// The date conventions of the locale environment: DBDATE codes row by row,
// valid and invalid, the order of the sources of the DATE format, and the
// month and era name tries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvrloc/runtime.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "tests/support/environ.h"
#include "values/locenv/datefmt.h"
#include "values/locenv/xnvenv.h"
#include "values/time/dates.h"
#include "tests/support/alloc_fail.h"

extern char** environ;

namespace {

using qvr::testing_support::forget;

struct CodeCase {
  const char* dbdate;
  int rc;
  const char* format;
  int order[3];
  int erakind;
};

TEST(DbdateCodes, WorkedValuesAndMore) {
  const CodeCase cases[] = {
      {"DMY4.", 0, "%d.%m.%iY", {1, 2, 3}, 0},
      {"MDY2", 0, "%m/%d/%iy", {2, 1, 3}, 0},
      {"Y4MD0", 0, "%iY%m%d", {3, 2, 1}, 0},
      {"mdy4-", 0, "%m-%d-%iY", {2, 1, 3}, 0},
      {"MDY4/C1", 0, "%m/%d/%Eg%04.4Ey", {2, 1, 3}, 2},
      {"EYMD-", 0, "%EC%02.2Ey-%m-%d", {3, 2, 1}, 3},
      {"NYMD", 0, "%Eg%02.2Ey/%m/%d", {3, 2, 1}, 1},
      {"MDY4x", 0, "%m/%d/%iY", {2, 1, 3}, 0},
      {"MD", 0, "%m/%d/", {2, 1, 0}, 0},
      {"DDD", 0, "%d/%d/%d", {1, 1, 1}, 0},
      {"MDY4/x", -1212, nullptr, {0, 0, 0}, 0},
      {"MDYZ", -1212, nullptr, {0, 0, 0}, 0},
      // Further rows of the grammar.
      {"DMYY", 0, "%d/%m/%iy", {1, 2, 3}, 0},       // YY is two digits
      {"GYMD.", 0, "%Eg%02.2Ey.%m.%d", {3, 2, 1}, 3},
      {"MDY4/J2", 0, "%m/%d/%EC%04.4Ey", {2, 1, 3}, 1},
      {"MDY4,", 0, "%m,%d,%iY", {2, 1, 3}, 0},
      {"", 0, "//", {0, 0, 0}, 0},                // no fields at all
      {"Y2", 0, "%iy//", {3, 0, 0}, 0},
      {"MDY4/C", -1212, nullptr, {0, 0, 0}, 0},     // a suffix letter needs its digit
      {"MDY4/C3", -1212, nullptr, {0, 0, 0}, 0},
      {"MDY4/Q1", -1212, nullptr, {0, 0, 0}, 0},
      {"EyMD", -1212, nullptr, {0, 0, 0}, 0},       // the era mark needs an upper-case Y
      {"XMD", -1212, nullptr, {0, 0, 0}, 0},
      {"M D", -1212, nullptr, {0, 0, 0}, 0},
      {"Y", -1212, nullptr, {0, 0, 0}, 0},
      // Three era years: the longest format there is.
      {"EY4EY4EY4", 0, "%EC%04.4Ey/%EC%04.4Ey/%EC%04.4Ey", {3, 3, 3}, 3},
      {"Y4Y4Y4/C1", 0, "%Eg%04.4Ey/%Eg%04.4Ey/%Eg%04.4Ey", {3, 3, 3}, 2},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.dbdate);
    char* fmt = nullptr;
    int32_t kind = -1;
    int32_t order[3] = {9, 9, 9};
    ASSERT_EQ(dbdateparse(c.dbdate, &fmt, &kind, order), c.rc);
    EXPECT_EQ(order[0], c.order[0]);
    EXPECT_EQ(order[1], c.order[1]);
    EXPECT_EQ(order[2], c.order[2]);
    if (c.rc != 0) {
      EXPECT_EQ(fmt, nullptr);
      continue;
    }
    EXPECT_STREQ(fmt, c.format);
    EXPECT_EQ(kind, c.erakind);
    cx_free(fmt);
  }
}

TEST(DbdateCodes, NullArgumentsAndLongCodes) {
  char* fmt = nullptr;
  int32_t kind = 0;
  int32_t order[3] = {7, 7, 7};
  EXPECT_EQ(dbdateparse(nullptr, &fmt, &kind, order), -1212);
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(dbdateparse("MDY4", nullptr, &kind, order), -1218);
  EXPECT_EQ(dbdateparse("MDY4", &fmt, nullptr, order), -1218);
  EXPECT_EQ(dbdateparse("MDY4", &fmt, &kind, nullptr), -1218);
  // What follows a complete code is ignored however long it is.
  std::string longcode = "MDY4" + std::string(10000, 'x');
  ASSERT_EQ(dbdateparse(longcode.c_str(), &fmt, &kind, order), 0);
  EXPECT_STREQ(fmt, "%m/%d/%iY");
  cx_free(fmt);
  std::string junk(10000, 'Q');
  EXPECT_EQ(dbdateparse(junk.c_str(), &fmt, &kind, order), -1212);
}

TEST(NameTries, AddAndFind) {
  nametrie root{0, 0, nullptr, nullptr};
  EXPECT_EQ(trieadd(nullptr, "a", 1), -1);
  EXPECT_EQ(trieadd(&root, nullptr, 1), -1);
  EXPECT_EQ(trieadd(&root, "", 1), -1);
  struct {
    const char* name;
    int value;
  } names[] = {{"mar", 3}, {"march", 30}, {"may", 5}, {"m", 7}, {"j\xe4n", 1}, {"feb", 2}};
  for (auto& n : names) ASSERT_EQ(trieadd(&root, n.name, n.value), 0);
  for (auto& n : names) EXPECT_EQ(triefind(&root, n.name), n.value) << n.name;
  EXPECT_EQ(triefind(&root, "ma"), 0);     // an inner node without a name
  EXPECT_EQ(triefind(&root, "marc"), 0);
  EXPECT_EQ(triefind(&root, "marchx"), 0);
  EXPECT_EQ(triefind(&root, "x"), 0);
  // A later addition of the same name wins.
  ASSERT_EQ(trieadd(&root, "mar", 33), 0);
  EXPECT_EQ(triefind(&root, "mar"), 33);
  EXPECT_EQ(root.ch, 'm');
  // The nodes came from the C-library table; release them.
  std::vector<nametrie*> stack{root.child, root.sibling};
  while (!stack.empty()) {
    nametrie* n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    stack.push_back(n->child);
    stack.push_back(n->sibling);
    cx_free(n);
  }
}

// Each test sets the sources of the DATE format and the program locale,
// then sets the client mode up afresh.
class DateConventions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(valstateget(), nullptr); }
  void TearDown() override { use(nullptr, nullptr, nullptr); }
  // Returns xnv_envinit's result under the given CLIENT_LOCALE, DBDATE and
  // XN_DATE (null: unset).
  static int use(const char* locale, const char* dbdate, const char* xndate) {
    for (const char* n : {"CLIENT_LOCALE=", "DB_LOCALE=", "DBDATE=", "XN_DATE="}) rt_qvr_putenv(n);
    forget("DB_LOCALE");
    forget("CLIENT_LOCALE");
    qvr::envpushes_forget();
    xnv_resetfortest();
    if (locale != nullptr) {
      static std::vector<std::string>* kept = new std::vector<std::string>;
      kept->push_back(std::string("CLIENT_LOCALE=") + locale);
      rt_qvr_putenv(kept->back().c_str());
      // Named too, so a set-up that is retried puts nothing new into the
      // process environment.
      kept->push_back(std::string("DB_LOCALE=") + locale);
      rt_qvr_putenv(kept->back().c_str());
    }
    if (dbdate != nullptr) envpush("DBDATE", dbdate);
    if (xndate != nullptr) envpush("XN_DATE", xndate);
    return xnv_envinit(XNV_CLIENT);
  }
  static void expect_order(int a, int b, int c) {
    EXPECT_EQ(xnv_env.dateorder[0], a);
    EXPECT_EQ(xnv_env.dateorder[1], b);
    EXPECT_EQ(xnv_env.dateorder[2], c);
  }
};

TEST_F(DateConventions, DbdateComesFirst) {
  ASSERT_EQ(use("de_DE.8859-1", "DMY4.", "%Y"), 0);
  EXPECT_STREQ(xnv_env.datefmt, "%d.%m.%iY");
  EXPECT_EQ(xnv_env.datefmtset, 1);
  EXPECT_EQ(xnv_env.ownparse, 1);
  expect_order(1, 2, 3);
  EXPECT_EQ(xnv_env.erakind, 0);
}

TEST_F(DateConventions, InvalidDbdateFailsTheSetUpUntilCorrected) {
  EXPECT_EQ(use("en_US.8859-1", "MDYZ", nullptr), -1212);
  EXPECT_EQ(getlcerrno(), -1212);
  // Tried again at every call.
  EXPECT_EQ(xnv_envinit(XNV_CLIENT), -1212);
  EXPECT_EQ(xnv_env.modesdone & XNV_CLIENT, 0);
  envpush("DBDATE", "MDY4");
  EXPECT_EQ(xnv_envinit(XNV_CLIENT), 0);
  EXPECT_STREQ(xnv_env.datefmt, "%m/%d/%iY");
}

TEST_F(DateConventions, OverlongAndMalformedSettings) {
  std::string tail = "MDY4-" + std::string(20000, 'z');
  EXPECT_EQ(use(nullptr, tail.c_str(), nullptr), -1212);  // a suffix must be a letter and a digit
  tail = "DMY4" + std::string(20000, 'x');
  ASSERT_EQ(use(nullptr, tail.c_str(), nullptr), 0);
  EXPECT_STREQ(xnv_env.datefmt, "%d/%m/%iY");  // no separator: '/' and the rest ignored
  tail = "DMY4--";
  EXPECT_EQ(use(nullptr, tail.c_str(), nullptr), -1212);
  std::string junk(20000, '\xff');
  EXPECT_EQ(use(nullptr, junk.c_str(), nullptr), -1212);
  // DBCENTURY: only one letter counts; anything else is refused and read again.
  qvr::dates_forget_cache();
  std::string century(5000, 'F');
  ASSERT_EQ(envpush("DBCENTURY", century.c_str()), 0);
  EXPECT_EQ(centurypolicy(), 0);
  ASSERT_EQ(envpush("DBCENTURY", "P"), 0);
  EXPECT_EQ(centurypolicy(), 'P');
  qvr::envpushes_forget();
  qvr::dates_forget_cache();
}

TEST_F(DateConventions, XnDateIsTakenUnchanged) {
  ASSERT_EQ(use(nullptr, nullptr, "%d %B %Y, %A"), 0);
  EXPECT_STREQ(xnv_env.datefmt, "%d %B %Y, %A");
  EXPECT_EQ(xnv_env.datefmtset, 1);
  EXPECT_EQ(xnv_env.ownparse, 0);
  expect_order(0, 0, 0);
  std::string longfmt(5000, 'x');
  ASSERT_EQ(use(nullptr, nullptr, longfmt.c_str()), 0);
  EXPECT_EQ(std::string(xnv_env.datefmt), longfmt);
}

TEST_F(DateConventions, LocaleFormatsWithoutSettings) {
  // en_US gets the built-in format whatever its own; de_DE its own.
  ASSERT_EQ(use("en_US.8859-1", nullptr, nullptr), 0);
  EXPECT_STREQ(xnv_env.datefmt, "%m/%d/%iY");
  EXPECT_EQ(xnv_env.ownparse, 1);
  expect_order(2, 1, 3);
  ASSERT_EQ(use("de_DE.8859-1", nullptr, nullptr), 0);
  ASSERT_NE(xnv_env.datefmt, nullptr);
  EXPECT_STREQ(xnv_env.datefmt, reinterpret_cast<const char*>(xn_nl_langinfo(xnv_env.locale, 61)));
  EXPECT_EQ(xnv_env.ownparse, 0);
  EXPECT_EQ(xnv_env.datefmtset, 1);
  expect_order(0, 0, 0);
}

TEST_F(DateConventions, MonthTriesHoldLowerCasedLocaleAndEnglishNames) {
  ASSERT_EQ(use("de_DE.8859-1", nullptr, nullptr), 0);
  EXPECT_EQ(xnv_env.gregorian, 1);
  ASSERT_NE(xnv_env.montrie, nullptr);
  ASSERT_NE(xnv_env.abmontrie, nullptr);
  // German names, lower-cased (M\xe4rz in ISO-8859-1).
  EXPECT_EQ(triefind(xnv_env.montrie, "m\xe4rz"), 3);
  EXPECT_EQ(triefind(xnv_env.montrie, "dezember"), 12);
  EXPECT_EQ(triefind(xnv_env.montrie, "Dezember"), 0);
  // English names besides them in a gregorian locale.
  EXPECT_EQ(triefind(xnv_env.abmontrie, "mar"), 3);
  EXPECT_EQ(triefind(xnv_env.montrie, "september"), 9);
  for (int m = 1; m <= 12; m++) {
    char item[4];
    const char* ab = reinterpret_cast<const char*>(xn_nl_langinfo(xnv_env.locale, 34 + m));
    ASSERT_NE(ab, nullptr);
    snprintf(item, sizeof item, "%s", ab);
    for (char* p = item; *p != 0; p++)
      if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    EXPECT_EQ(triefind(xnv_env.abmontrie, item), m) << item;
  }
}

TEST_F(DateConventions, LowerCaseInPlace) {
  ASSERT_EQ(use("de_DE.8859-1", nullptr, nullptr), 0);
  char buf[64] = "M\xc4RZ";
  EXPECT_EQ(xnv_lowerinplace(buf), 4);
  EXPECT_STREQ(buf, "m\xe4rz");
  buf[0] = 0;
  EXPECT_EQ(xnv_lowerinplace(buf), 0);
  EXPECT_EQ(xnv_lowerinplace(nullptr), -1);
}

TEST_F(DateConventions, EveryAllocationMayFail) {
  for (const char* dbdate : {"DMY4.", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(dbdate != nullptr ? dbdate : "(unset)");
    ASSERT_EQ(use("de_DE.8859-1", dbdate, nullptr), 0);
    long runs = qvr::test::sweep_alloc_failures(
        &qvr::test::AllocFail::runtime, [] { return xnv_dateinit(); },
        [](long n, int rc) {
          EXPECT_TRUE(rc == 0 || rc == -1211) << n << ": " << rc;
          if (rc == -1211) {
            EXPECT_EQ(xnv_env.datefmt, nullptr) << n;
          }
        });
    EXPECT_GT(runs, 2);
    ASSERT_EQ(xnv_dateinit(), 0);
    EXPECT_EQ(triefind(xnv_env.montrie, "dezember"), 12);
  }
}

}  // namespace
