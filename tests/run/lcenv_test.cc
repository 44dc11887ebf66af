// The locale environment: the mapping of locale errors, the hooks installed
// into the locale library, locale loading and its retry under
// operating-system names, and the set-up of each mode from the environment
// with its side effects, case by case. The locales come from the
// installation tree of the build.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "locale/locrec.h"
#include "qvrloc.h"
#include "qvrrun/values.h"
#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/core/tls.h"
#include "runtime/text/charcmp_lc.h"
#include "values/locenv/csconv.h"
#include "support/installation_tree.h"
#include "values/locenv/xnvenv.h"

namespace {

// The settings the mode set-ups read, cleared in the runtime's store and in
// the process environment, and the set-ups forgotten.
class LocaleEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(valstateget(), nullptr);
    clear();
  }
  void TearDown() override {
    clear();
    xnv_envinit(XNV_CLIENT);
  }
  static void clear() {
    for (const char* n : {"CLIENT_LOCALE=", "DB_LOCALE=", "DBNLS=", "LC_COLLATE=", "LC_CTYPE=",
                          "LC_NUMERIC=", "LC_MONETARY=", "LC_TIME=", "DBCODESET=", "DBCONNECT="})
      rt_qvr_putenv(n);
    for (const char* n : {"CLIENT_LOCALE", "DB_LOCALE", "LC_COLLATE", "LC_CTYPE", "LC_NUMERIC",
                          "LC_MONETARY", "LC_TIME", "DBCONNECT", "SERVER_LOCALE", "XNV8BITFSYS"})
      forget(n);
    xnv_resetfortest();
    qvr::envpushes_forget();
    setlcerrno(0);
  }
  // Removes a variable from the process environment. The runtime put it
  // there as a string of its own that the environment keeps; the strings
  // stay reachable here once the environment lets go of them.
  static void forget(const char* n) {
    // No destructor: still there when leaks are checked.
    static std::vector<char*>* kept = new std::vector<char*>;
    size_t l = strlen(n);
    for (char** e = environ; *e != nullptr; e++)
      if (strncmp(*e, n, l) == 0 && (*e)[l] == '=') kept->push_back(*e);
    unsetenv(n);
  }
  static std::string name(int cat) { return xnv_env.catname[cat]; }
  static void expect_all(const char* want) {
    for (int i = 0; i < XNV_NCATS; i++) EXPECT_EQ(name(i), want) << xnv_catkeys[i];
  }
  static std::string penv(const char* n) {
    const char* v = getenv(n);
    return v != nullptr ? v : "<unset>";
  }
};

TEST(LocaleErrors, MapToTheRuntimeCodes) {
  ASSERT_NE(valstateget(), nullptr);
  struct Case {
    int recorded;
    int mapped;
  } cases[] = {
      {3, -23102},      {-2, -23102},     {8, -23101},      {9, -23101},      {11, -23101},
      {21, -23101},     {12, -23115},     {-1, -23110},     {-3, -23110},     {-4, -23110},
      {-5, -23110},     {-6, -23110},     {-7, -23110},     {-8, -23110},     {-23104, -23104},
      {-23109, -23109}, {-1212, -1212},   {-1211, -1211},   {-23101, -23101},
      // Library numbers the table does not list, and no number at all, are
      // still failures.
      {55, -23101},     {57, -23101},     {58, -23101},     {0, -23101},
  };
  for (const Case& c : cases) {
    setlcerrno(c.recorded);
    EXPECT_EQ(xnv_maperr(), c.mapped) << c.recorded;
    EXPECT_EQ(getlcerrno(), c.mapped) << c.recorded;
  }
  setlcerrno(0);
}

TEST(LocaleErrors, UnknownModesFailWithoutTheLock) {
  ASSERT_NE(valstateget(), nullptr);
  for (int mode : {0, 3, 5, 8, -1}) {
    setlcerrno(0);
    EXPECT_EQ(xnv_envinit(mode), -23111) << mode;
    EXPECT_EQ(getlcerrno(), -23111) << mode;
    EXPECT_EQ(xnv_sethooks(mode), -1) << mode;
  }
  setlcerrno(0);
}

TEST(LocaleHooks, RuntimeFunctionsReachTheLibrary) {
  ASSERT_NE(valstateget(), nullptr);
  ASSERT_EQ(xnv_sethooks(XNV_CLIENT), 0);
  int word = 0;
  // errno: every library number lands in the thread's errno.
  EXPECT_EQ(_xn_ext_errno(&word), cx_errno());
  EXPECT_EQ(_xn_ext_errno(nullptr), cx_errno());
  // getenv: the runtime's store.
  ASSERT_EQ(rt_qvr_putenv("DBDATE=MDY4/"), 0);
  const char* v = _xn_ext_getenv("DBDATE");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "MDY4/");
  ASSERT_EQ(rt_qvr_putenv("DBDATE="), 0);
  // currdate: today follows the thread's override.
  dec_rec d{};
  d.exp = 7;
  d.pos = 1;
  d.ndgts = 4;
  const unsigned char digits[] = {20, 1, 2, 3};
  memcpy(d.dgts, digits, sizeof digits);
  valstateget()->dtoverride = &d;
  xn_daterec date{};
  EXPECT_EQ(_xn_ext_currdate(&date), 0);
  valstateget()->dtoverride = nullptr;
  EXPECT_EQ(date.year, 2001);
  EXPECT_EQ(date.month, 2);
  EXPECT_EQ(date.day, 3);
  // A C-library slot replaced through the table reaches the library at the
  // next installation.
  static int calls;
  calls = 0;
  auto counting = +[](size_t n) -> void* {
    calls++;
    return malloc(n);
  };
  qvr::cx_slot saved = cx_table[CX_MALLOC];
  rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(counting), 0);
  void* before = _xn_ext_malloc(8);
  int calls_before = calls;
  xnv_sethooks(XNV_CLIENT);
  void* after = _xn_ext_malloc(8);
  rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(saved), 0);
  xnv_sethooks(XNV_CLIENT);
  EXPECT_EQ(calls_before, 0);
  EXPECT_EQ(calls, 1);
  free(before);
  free(after);
}

TEST(LocaleLoading, SpecificationLengthsAndComposition) {
  ASSERT_NE(valstateget(), nullptr);
  xn_locrec* loc = nullptr;
  int32_t flags[XNV_NCATS];
  EXPECT_EQ(xnv_loadlocale(&loc, nullptr, flags), -23101);
  EXPECT_EQ(xnv_loadlocale(nullptr, "en_US.1252", flags), -23101);
  EXPECT_EQ(getlcerrno(), -23101);
  std::string s286(286, 'a'), s285(285, 'a');
  setlcerrno(0);
  EXPECT_EQ(xnv_loadlocale(&loc, s286.c_str(), flags), -23101);
  EXPECT_EQ(getlcerrno(), -23101);
  setlcerrno(0);
  EXPECT_EQ(xnv_loadlocale(&loc, s285.c_str(), flags), -1);  // taken, but names no locale
  EXPECT_NE(getlcerrno(), -23101);

  // First attempt: object file names wherever they can be derived.
  char text[XNV_SETTINGLEN];
  int retry = 0;
  ASSERT_TRUE(xnv_composespec("en_US.1252", text, flags, &retry));
  EXPECT_EQ(retry, 0);
  EXPECT_NE(strstr(text, "04e4.lco"), nullptr) << text;
  for (int i = 0; i < XNV_NCATS; i++) EXPECT_EQ(flags[i], 1);
  // The retry names the locale as an operating-system locale.
  retry = 1;
  ASSERT_TRUE(xnv_composespec("en_US.1252", text, flags, &retry));
  EXPECT_STREQ(text, "os/en_US.1252");
  for (int i = 0; i < XNV_NCATS; i++) EXPECT_EQ(flags[i], 0);
  // A composed specification: each category by itself; one that has no
  // file name makes the attempt an operating-system one.
  const char* composed =
      "XN_CTYPE = en_US.1252 ; XN_COLLATE = en_US.1252 ; XN_NUMERIC = C ; XN_MONETARY = en_US.1252 ; "
      "XN_TIME = en_US.8859-1 ; XN_MESSAGES = en_US.1252 ; ";
  retry = 0;
  ASSERT_TRUE(xnv_composespec(composed, text, flags, &retry));
  EXPECT_EQ(retry, 1);
  EXPECT_EQ(flags[XNV_CTYPE], 1);
  EXPECT_EQ(flags[XNV_NUMERIC], 0);
  EXPECT_EQ(flags[XNV_TIME], 1);
  EXPECT_NE(strstr(text, "XN_NUMERIC = os/C ; "), nullptr) << text;
  EXPECT_NE(strstr(text, "0333.lco"), nullptr) << text;
  // Reading names back out of a composed text.
  char n[37];
  xnv_specname(composed, "XN_TIME", n, 36);
  EXPECT_STREQ(n, "en_US.8859-1");
  xnv_specname(composed, "XN_LANG", n, 36);
  EXPECT_STREQ(n, "");
  xnv_specname("XN_CTYPE =  ; XN_COLLATE = x ; ", "XN_CTYPE", n, 36);
  EXPECT_STREQ(n, "");
  std::string longname = "XN_CTYPE = " + std::string(80, 'z') + " ; ";
  xnv_specname(longname.c_str(), "XN_CTYPE", n, 36);
  EXPECT_EQ(std::string(n), std::string(36, 'z'));
}

TEST(LocaleLoading, MissingObjectIsRetriedAsOperatingSystemName) {
  ASSERT_NE(valstateget(), nullptr);
  // The library's opens, through the fopen hook: the first attempt looks for
  // the object file of the name, the second for the operating-system name.
  static std::vector<std::string> opened;
  opened.clear();
  auto recording = +[](const char* path, const char* mode) -> FILE* {
    if (strstr(path, "zz_") != nullptr) opened.push_back(path);
    return fopen(path, mode);
  };
  qvr::cx_slot saved = cx_table[CX_FOPEN];
  rt_qorvcexp(CX_FOPEN, reinterpret_cast<void*>(recording), 0);
  xnv_sethooks(XNV_CLIENT);
  xn_locrec* loc = nullptr;
  int32_t flags[XNV_NCATS];
  setlcerrno(0);
  int rc = xnv_loadlocale(&loc, "zz_ZZ.1252", flags);
  int err = getlcerrno();
  rt_qorvcexp(CX_FOPEN, reinterpret_cast<void*>(saved), 0);
  xnv_sethooks(XNV_CLIENT);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, 8);  // the object is missing under either name
  int first = -1, second = -1;
  for (size_t i = 0; i < opened.size(); i++) {
    if (first < 0 && opened[i].find("zz_zz/04e4.lco") != std::string::npos) first = static_cast<int>(i);
    if (second < 0 && opened[i].find("/os/zz_ZZ.1252") != std::string::npos) second = static_cast<int>(i);
  }
  EXPECT_GE(first, 0);
  EXPECT_GT(second, first);
}

TEST_F(LocaleEnv, NothingSetLoadsTheDefaultLocale) {
  ASSERT_EQ(xnv_envinit(XNV_CLIENT), 0) << getlcerrno();
  ASSERT_NE(xnv_env.locale, nullptr);
  expect_all("en_US.1252");
  for (int i = 0; i < XNV_NCATS; i++) EXPECT_EQ(xnv_env.catfile[i], 1);
  EXPECT_EQ(penv("CLIENT_LOCALE"), "en_US.CP1252");
  EXPECT_EQ(penv("DB_LOCALE"), "<unset>");
  EXPECT_EQ(xnv_env.cv_todb, nullptr);
  EXPECT_EQ(xnv_env.cv_fromdb, nullptr);
  EXPECT_EQ(xnv_env.cv_toos, nullptr);
  EXPECT_EQ(xnv_env.cv_fromos, nullptr);
  EXPECT_EQ(xnv_env.nameloc, xnv_env.locale);
  EXPECT_EQ(xnv_env.nlsmode, 0);
  EXPECT_EQ(xnv_env.mode, XNV_CLIENT);
  EXPECT_NE(xnv_env.modesdone & XNV_CLIENT, 0);
  EXPECT_EQ(getlcerrno(), 0);
  // A second call returns at once with the same locale.
  xn_locrec* first = xnv_env.locale;
  EXPECT_EQ(xnv_envinit(XNV_CLIENT), 0);
  EXPECT_EQ(xnv_env.locale, first);
}

TEST_F(LocaleEnv, ClientLocaleWithoutDbLocalePutsTheNormalisedName) {
  ASSERT_EQ(rt_qvr_putenv("CLIENT_LOCALE=en_us.cp1252"), 0);
  ASSERT_EQ(xnv_envinit(XNV_CLIENT), 0) << getlcerrno();
  expect_all("en_US.1252");  // the library's canonical spelling
  EXPECT_EQ(penv("DB_LOCALE"), "en_US.1252");
  EXPECT_EQ(penv("CLIENT_LOCALE"), "<unset>");
  EXPECT_EQ(penv("LC_CTYPE"), "<unset>");
  EXPECT_EQ(xnv_env.cv_todb, nullptr);
  EXPECT_EQ(xnv_env.cv_fromdb, nullptr);
}

TEST_F(LocaleEnv, ClientAndDatabaseCodeSetsDifferSoConvertersExist) {
  ASSERT_EQ(rt_qvr_putenv("CLIENT_LOCALE=en_US.1252"), 0);
  ASSERT_EQ(rt_qvr_putenv("DB_LOCALE=en_US.utf8"), 0);
  ASSERT_EQ(xnv_envinit(XNV_CLIENT), 0) << getlcerrno();
  ASSERT_NE(xnv_env.cv_todb, nullptr);
  ASSERT_NE(xnv_env.cv_fromdb, nullptr);
  EXPECT_EQ(xnv_env.cv_toos, nullptr);
  EXPECT_EQ(penv("DB_LOCALE"), "<unset>");  // named, so not put
  char out[16];
  int trunc = 0;
  EXPECT_EQ(csconv(xnv_env.cv_todb, "\xe9", nullptr, out, sizeof out, &trunc), 3);
  EXPECT_STREQ(out, "\xc3\xa9");
  EXPECT_EQ(csconv(xnv_env.cv_fromdb, "\xe2\x82\xac", nullptr, out, sizeof out, &trunc), 2);
  EXPECT_STREQ(out, "\x80");  // the euro sign of CP1252
}

TEST_F(LocaleEnv, MissingConversionObjectFailsAndIsRetried) {
  ASSERT_EQ(rt_qvr_putenv("CLIENT_LOCALE=en_US.1252"), 0);
  ASSERT_EQ(rt_qvr_putenv("DB_LOCALE=he_IL.8859-8"), 0);  // no 1252 <-> 8859-8 object
  EXPECT_EQ(xnv_envinit(XNV_CLIENT), -23104);
  EXPECT_EQ(getlcerrno(), -23104);
  EXPECT_EQ(xnv_env.modesdone & XNV_CLIENT, 0);
  EXPECT_EQ(xnv_env.initbusy, 0);
  ASSERT_EQ(rt_qvr_putenv("DB_LOCALE=en_US.8859-1"), 0);
  EXPECT_EQ(xnv_envinit(XNV_CLIENT), 0) << getlcerrno();
  EXPECT_NE(xnv_env.cv_todb, nullptr);
  EXPECT_EQ(getlcerrno(), 0);
}

TEST_F(LocaleEnv, ClientLocaleWithDbnlsPutsTheCategoryVariables) {
  ASSERT_EQ(rt_qvr_putenv("CLIENT_LOCALE=en_US.8859-1"), 0);
  ASSERT_EQ(rt_qvr_putenv("DBNLS=1"), 0);
  ASSERT_EQ(xnv_envinit(XNV_CLIENT), 0) << getlcerrno();
  expect_all("en_US.819");
  for (const char* v : {"LC_CTYPE", "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY", "LC_TIME"})
    EXPECT_EQ(penv(v), "en_US.819") << v;
  EXPECT_EQ(penv("DB_LOCALE"), "<unset>");  // DBNLS set: not put
  EXPECT_EQ(xnv_env.nlsmode, 1);
}

TEST_F(LocaleEnv, DbnlsWithoutClientLocaleComposesTheCategories) {
  ASSERT_EQ(rt_qvr_putenv("DBNLS=2"), 0);
  ASSERT_EQ(rt_qvr_putenv("LC_CTYPE=0abc"), 0);
  EXPECT_EQ(xnv_envinit(XNV_CLIENT), -23109);
  EXPECT_EQ(getlcerrno(), -23109);
  // LC_CTYPE unset: an empty CTYPE (and MESSAGES) name, which names no
  // locale object.
  ASSERT_EQ(rt_qvr_putenv("LC_CTYPE="), 0);
  ASSERT_EQ(rt_qvr_putenv("LC_TIME=en_US.1252"), 0);
  EXPECT_EQ(xnv_envinit(XNV_CLIENT), -23101);
  EXPECT_EQ(xnv_env.modesdone & XNV_CLIENT, 0);
  ASSERT_EQ(rt_qvr_putenv("LC_CTYPE=en_US.1252"), 0);
  ASSERT_EQ(rt_qvr_putenv("LC_COLLATE=en_US.1252"), 0);
  ASSERT_EQ(rt_qvr_putenv("LC_NUMERIC=en_US.1252"), 0);
  ASSERT_EQ(rt_qvr_putenv("LC_MONETARY=en_US.1252"), 0);
  ASSERT_EQ(rt_qvr_putenv("LC_TIME=en_US.1252"), 0);
  ASSERT_EQ(xnv_envinit(XNV_CLIENT), 0) << getlcerrno();
  expect_all("en_US.1252");
  EXPECT_EQ(xnv_env.nlsmode, 2);
  EXPECT_EQ(penv("CLIENT_LOCALE"), "<unset>");
}

TEST_F(LocaleEnv, ServerModeLoadsTheDefaultTwiceAndPushesServerLocale) {
  xnv_env.mode = XNV_SERVER;
  ASSERT_EQ(xnv_envinit(XNV_SERVER), 0) << getlcerrno();
  EXPECT_EQ(xnv_env.mode, XNV_SERVER);
  ASSERT_NE(xnv_env.locale, nullptr);
  ASSERT_NE(xnv_env.nameloc, nullptr);
  EXPECT_NE(xnv_env.locale, xnv_env.nameloc);
  expect_all("en_US.1252");
  EXPECT_NE(xnv_env.envflags & XNV_ONELOCALE, 0);
  const char* pushed[4] = {nullptr, nullptr, nullptr, nullptr};
  ASSERT_GE(envstackvalues("SERVER_LOCALE", pushed, 4), 1);
  ASSERT_NE(pushed[0], nullptr);
  EXPECT_STREQ(pushed[0], "en_US.1252");
  EXPECT_EQ(penv("SERVER_LOCALE"), "<unset>");  // the runtime's stack, not the process
  EXPECT_EQ(xnv_env.cv_toos, nullptr);
  EXPECT_EQ(xnv_env.cv_fromos, nullptr);
  EXPECT_EQ(xnv_env.cv_todb, nullptr);
}

TEST_F(LocaleEnv, ServerLocaleOfAnotherCodeSetConvertsNamesAndSettings) {
  setenv("SERVER_LOCALE", "en_US.utf8", 1);
  xnv_env.mode = XNV_SERVER;
  ASSERT_EQ(xnv_envinit(XNV_SERVER), 0) << getlcerrno();
  ASSERT_NE(xnv_env.cv_toos, nullptr);
  ASSERT_NE(xnv_env.cv_fromos, nullptr);
  EXPECT_EQ(xnv_env.cv_todb, nullptr);
  // Settings from the operating system arrive in the program's code set.
  setenv("QVR_LCENV_PROBE", "caf\xc3\xa9", 1);
  const char* v = envget("QVR_LCENV_PROBE");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "caf\xe9");
  EXPECT_EQ(envget("QVR_LCENV_PROBE"), v);  // the same kept string again
  setenv("QVR_LCENV_PROBE", "plain", 1);
  EXPECT_STREQ(envget("QVR_LCENV_PROBE"), "plain");
  unsetenv("QVR_LCENV_PROBE");
  // File names go to the operating system in its code set.
  char tmpl[] = "/tmp/qvr_lcenv_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string on_disk = std::string(tmpl) + "/caf\xc3\xa9";
  FILE* f = fopen(on_disk.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(csaccess((std::string(tmpl) + "/caf\xe9").c_str(), F_OK), 0);
  EXPECT_EQ(csaccess(on_disk.c_str(), F_OK), -1);  // not a CP1252 text of that name
  unlink(on_disk.c_str());
  rmdir(tmpl);
}

TEST_F(LocaleEnv, SwitchAndRestoreTheProgramLocale) {
  ASSERT_EQ(xnv_envinit(XNV_CLIENT), 0);
  xn_locrec* client = xnv_env.locale;
  xn_locrec* other = nullptr;
  int32_t flags[XNV_NCATS];
  ASSERT_EQ(xnv_loadlocale(&other, "en_US.8859-1", flags), 0);
  ASSERT_EQ(xnv_localeswitch(2, other, client, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(xnv_env.locale, other);
  EXPECT_EQ(xnv_env.nlsmode, 2);
  expect_all("en_US.819");
  for (int i = 0; i < XNV_NCATS; i++) EXPECT_EQ(xnv_env.catfile[i], 1);
  ASSERT_EQ(rt_qvr_putenv("DBNLS=1"), 0);
  EXPECT_EQ(xnv_localerestore(), 0);
  EXPECT_EQ(xnv_env.locale, client);
  EXPECT_EQ(xnv_env.savedloc, nullptr);
  EXPECT_EQ(xnv_env.nlsmode, 1);
  expect_all("en_US.1252");
  // Nothing put aside: only the mode word changes.
  ASSERT_EQ(rt_qvr_putenv("DBNLS="), 0);
  EXPECT_EQ(xnv_localerestore(), 0);
  EXPECT_EQ(xnv_env.locale, client);
  EXPECT_EQ(xnv_env.nlsmode, 2);
  xn_lc_unload(other);
}

TEST_F(LocaleEnv, DatabaseModeFromDbcodeset) {
  struct Case {
    const char* dbcodeset;
    const char* locale;
    bool named;
  } cases[] = {
      {nullptr, "en_US.1252", false},
      {"8859-1", "en_US.819", true},
      {"ascii", "en_US.819", true},
      {"foo", "en_US.1252", true},
      {"ASCII", "en_US.1252", true},  // exact and case-sensitive
  };
  for (const Case& c : cases) {
    clear();
    if (c.dbcodeset != nullptr) {
      ASSERT_EQ(rt_qvr_putenv((std::string("DBCODESET=") + c.dbcodeset).c_str()), 0);
    }
    xnv_env.mode = XNV_DATABASE;
    ASSERT_EQ(xnv_envinit(XNV_DATABASE), 0) << (c.dbcodeset ? c.dbcodeset : "-") << " " << getlcerrno();
    expect_all(c.locale);
    EXPECT_EQ(xnv_env.dbloc, xnv_env.locale);
    EXPECT_EQ((xnv_env.envflags & XNV_DBNAMED) != 0, c.named) << (c.dbcodeset ? c.dbcodeset : "-");
    EXPECT_EQ(xnv_env.nlsmode, 2);
  }
  EXPECT_STREQ(dbcodesetmap("sjis"), "ja_JP.sjis");
  EXPECT_STREQ(dbcodesetmap("gb2312"), "zh_CN.gb");
  EXPECT_EQ(dbcodesetmap("SJIS"), nullptr);
  EXPECT_EQ(dbcodesetmap(nullptr), nullptr);
}

TEST_F(LocaleEnv, DatabaseModeFromTheCategoryVariables) {
  ASSERT_EQ(rt_qvr_putenv("DBNLS=1"), 0);
  for (const char* v : {"LC_CTYPE=en_US.8859-1", "LC_COLLATE=en_US.8859-1", "LC_NUMERIC=en_US.8859-1",
                        "LC_MONETARY=en_US.8859-1", "LC_TIME=en_US.8859-1"})
    ASSERT_EQ(rt_qvr_putenv(v), 0);
  xnv_env.mode = XNV_DATABASE;
  ASSERT_EQ(xnv_envinit(XNV_DATABASE), 0) << getlcerrno();
  expect_all("en_US.819");
  EXPECT_NE(xnv_env.envflags & XNV_DBNAMED, 0);     // none of the five unset
  EXPECT_NE(xnv_env.envflags & XNV_ONELOCALE, 0);   // one locale serves all
  EXPECT_NE(xnv_env.envflags & XNV_DBNLSSET, 0);
  EXPECT_EQ(xnv_env.dbloc, xnv_env.locale);
}

TEST_F(LocaleEnv, DatabaseModeRewritesOnlyDbconnectThree) {
  struct Case {
    const char* value;
    const char* after;
  // The store holds one character for DBCONNECT.
  } cases[] = {{"3", "1"}, {"1", "<unset>"}, {"4", "<unset>"}, {"", "<unset>"}};
  for (const Case& c : cases) {
    clear();
    ASSERT_EQ(rt_qvr_putenv((std::string("DBCONNECT=") + c.value).c_str()), 0) << "'" << c.value << "'";
    xnv_env.mode = XNV_DATABASE;
    ASSERT_EQ(xnv_envinit(XNV_DATABASE), 0) << getlcerrno();
    EXPECT_EQ(penv("DBCONNECT"), c.after) << "'" << c.value << "'";
  }
}

TEST_F(LocaleEnv, DatabaseModeTimeFromLcTimeInTheDatabaseCodeSet) {
  ASSERT_EQ(rt_qvr_putenv("DB_LOCALE=en_US.8859-1"), 0);
  ASSERT_EQ(rt_qvr_putenv("DBNLS=1"), 0);
  ASSERT_EQ(rt_qvr_putenv("LC_TIME=de_DE.1252"), 0);
  xnv_env.mode = XNV_DATABASE;
  ASSERT_EQ(xnv_envinit(XNV_DATABASE), 0) << getlcerrno();
  EXPECT_EQ(name(XNV_CTYPE), "en_US.819");
  EXPECT_EQ(name(XNV_COLLATE), "en_US.819");
  EXPECT_EQ(name(XNV_NUMERIC), "en_US.819");
  EXPECT_EQ(name(XNV_MONETARY), "en_US.819");
  EXPECT_EQ(name(XNV_MESSAGES), "en_US.819");
  EXPECT_EQ(name(XNV_TIME), "de_DE.819");
  EXPECT_EQ(xnv_env.nlsmode, 1);
  EXPECT_NE(xnv_env.envflags & XNV_DBNLSSET, 0);
  EXPECT_NE(xnv_env.envflags & XNV_DBNAMED, 0);
}

TEST_F(LocaleEnv, EightBitFileNameSetting) {
  struct Case {
    const char* value;
    int before;
    int after;
  } cases[] = {{"0", 1, 0}, {"x", 0, 0}, {"1", 0, 1}, {"10", 1, 1}, {"0", 1, 0}, {nullptr, 0, 0}};
  xnv_envinit(XNV_CLIENT);
  ASSERT_EQ(xnv_8bitfsys(), 1);
  for (const Case& c : cases) {
    clear();
    if (c.value != nullptr) setenv("XNV8BITFSYS", c.value, 1);
    EXPECT_EQ(xnv_8bitfsys(), c.before);
    ASSERT_EQ(xnv_envinit(XNV_CLIENT), 0);
    EXPECT_EQ(xnv_8bitfsys(), c.after) << (c.value ? c.value : "unset");
  }
  clear();
  setenv("XNV8BITFSYS", "1", 1);
  xnv_envinit(XNV_CLIENT);
}

TEST_F(LocaleEnv, FirstRuntimeCallOnAThreadSetsUpTheClientLocale) {
  // A failed set-up is reported in the thread's status and tried again at
  // the next call.
  // The status setter derives SQLSTATE from the installed table.
  ASSERT_EQ(rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST), 0);
  std::thread t([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    clear();
    ASSERT_EQ(rt_qvr_putenv("CLIENT_LOCALE=zz_ZZ.1252"), 0);
    EXPECT_EQ(sqgetctx(), nullptr);
    EXPECT_EQ(*ctx->sqlcode, -23101);
    EXPECT_EQ(ctx->sqlca->sqlcode, -23101);
    EXPECT_EQ(xnv_env.modesdone & XNV_CLIENT, 0);
    ASSERT_EQ(rt_qvr_putenv("CLIENT_LOCALE="), 0);
    EXPECT_EQ(sqgetctx(), ctx);
  });
  t.join();
  expect_all("en_US.1252");
  // With nothing set, a new thread's first call finds the client locale
  // ready, or sets it up from the installation tree.
  clear();
  sqlctx* seen = nullptr;
  std::thread t2([&] { seen = sqgetctx(); });
  t2.join();
  EXPECT_NE(seen, nullptr);
  EXPECT_NE(xnv_env.modesdone & XNV_CLIENT, 0);
  ASSERT_NE(xnv_env.locale, nullptr);
  expect_all("en_US.1252");
  EXPECT_EQ(penv("CLIENT_LOCALE"), "en_US.CP1252");
}

}  // namespace

namespace {

// CHAR comparison under the locales of the installation tree.
class CharCompare : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(valstateget(), nullptr);
    int32_t flags[XNV_NCATS];
    ASSERT_EQ(xnv_loadlocale(&sb, "en_US.1252", flags), 0) << getlcerrno();
    ASSERT_EQ(xnv_loadlocale(&mb, "en_US.utf8", flags), 0) << getlcerrno();
    ASSERT_EQ(xn_create_null_locale_4(&plain), 0);
    plain->codeset_order = 1;
    // The generated en_US locales collate by their tables.
    sb->codeset_order = 0;
    mb->codeset_order = 0;
  }
  void TearDown() override {
    xn_lc_unload(sb);
    xn_lc_unload(mb);
    xn_lc_unload(plain);
  }
  int cmp(xn_locrec* loc, const std::string& a, const std::string& b, int* st) {
    return lccharcmp(loc, a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), st);
  }
  xn_locrec* sb = nullptr;
  xn_locrec* mb = nullptr;
  xn_locrec* plain = nullptr;
};

TEST_F(CharCompare, PaddingEmptyValuesAndLeadingNul) {
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"ab", "ab   ", 0},
      {"ab ", "ab", 0},
      {"   ", "", 0},
      {"", "a", -1},
      {"  ", "a", -1},
      {"a", "   ", 1},
      {std::string("\0x", 2), "a", -1},
      {"a", std::string("\0x", 2), 1},
      {std::string("\0x", 2), std::string("\0y", 2), 0},
  };
  for (xn_locrec* loc : {plain, sb, mb}) {
    for (const Case& c : cases) {
      int st = 99;
      if (loc == plain && c.a[0] == '\0' && c.b[0] == '\0') continue;  // byte order decides there
      EXPECT_EQ(cmp(loc, c.a, c.b, &st), c.want) << (loc == plain ? "plain " : loc == sb ? "1252 " : "utf8 ")
                                                 << c.a << "|" << c.b;
      EXPECT_EQ(st, 0);
    }
  }
}

TEST_F(CharCompare, FollowsTheLocaleCollation) {
  // Against the locale's own byte-string collation, for pairs whose byte
  // order may differ from the collation.
  const char* words[] = {"a", "B", "b", "Apple", "apple", "zebra", "Zulu", "\xe9t\xe9", "ete", "10", "9"};
  for (const char* x : words) {
    for (const char* y : words) {
      int st = 0;
      int want = sb->mbscoll_fn(sb, reinterpret_cast<const unsigned char*>(x), reinterpret_cast<const unsigned char*>(y));
      want = want < 0 ? -1 : want > 0 ? 1 : 0;
      EXPECT_EQ(cmp(sb, std::string(x) + "  ", y, &st), want) << x << " " << y;
      EXPECT_EQ(st, 0);
      // In the code-value locale: byte order.
      int bytes = strcmp(x, y);
      EXPECT_EQ(cmp(plain, x, y, &st), bytes < 0 ? -1 : bytes > 0 ? 1 : 0) << x << " " << y;
    }
  }
}

int collation_error;
int failing_coll(xn_locrec* loc, const unsigned char*, const unsigned char*) {
  *_xn_ext_errno(loc) = collation_error;
  return 1;
}

TEST_F(CharCompare, CollationFailuresGiveZeroAndAStatus) {
  sb->mbscoll_fn = &failing_coll;
  struct Case {
    int lib;
    int status;
  } cases[] = {{3, -23102}, {1, -202}, {7, -202}, {0, 0}};
  for (const Case& c : cases) {
    collation_error = c.lib;
    int st = 99;
    EXPECT_EQ(cmp(sb, "abc", "abd", &st), c.lib == 0 ? 1 : 0) << c.lib;
    EXPECT_EQ(st, c.status) << c.lib;
    if (c.status != 0) {
      EXPECT_EQ(*_xn_ext_errno(sb), c.status);
    }
  }
}

TEST_F(CharCompare, InvalidMultibyteTextAndNoScratch) {
  // A value whose first character, or first after padding, is invalid is
  // not an empty value: the comparison fails, whichever side it is on.
  for (const std::string& bad : {std::string("\xff"), std::string("  \xc3"), std::string("\x80" "xyz")}) {
    for (bool left : {true, false}) {
      int st = 0;
      EXPECT_EQ(left ? cmp(mb, bad, "a", &st) : cmp(mb, "a", bad, &st), 0) << bad;
      EXPECT_EQ(st, -202) << bad;
    }
  }
  // Padding with a NUL inside is still empty.
  int st = 0;
  EXPECT_EQ(cmp(mb, std::string("  \0", 3), "a", &st), -1);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(cmp(mb, "ab\xff", "ab", &st), 0);
  EXPECT_EQ(st, -202);
  EXPECT_EQ(*_xn_ext_errno(mb), -202);
  st = 0;
  EXPECT_EQ(cmp(mb, "caf\xc3\xa9", "caf\xc3", &st), 0);
  EXPECT_EQ(st, -202);
  st = 0;
  EXPECT_NE(cmp(mb, "caf\xc3\xa9  ", "cafe", &st), 0);
  EXPECT_EQ(st, 0);
  // No scratch memory for the single-byte path.
  auto failing = +[](size_t) -> void* { return nullptr; };
  qvr::cx_slot saved = cx_table[CX_MALLOC];
  std::string huge(100000, 'x');
  rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(failing), 0);
  int r = cmp(sb, huge, huge + "y", &st);
  rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(saved), 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(st, -1211);
  EXPECT_NE(lcscratch(1), nullptr);  // the next request gets a buffer again
}

TEST_F(CharCompare, TrimLengths) {
  EXPECT_EQ(lctrimlen(nullptr, "ab  ", 4), 2);
  EXPECT_EQ(lctrimlen(nullptr, "ab\t", 3), 3);
  EXPECT_EQ(lctrimlen(sb, "ab  ", 4), 2);
  EXPECT_EQ(lctrimlen(sb, "ab\t", 3), 3);  // tab is a control character
  EXPECT_EQ(lctrimlen(sb, "    ", 4), 0);
  EXPECT_EQ(lctrimlen(mb, "\xc3\xa9  ", 4), 2);
  EXPECT_EQ(lctrimlen(mb, "a \xff ", 4), 1);  // the walk stops at the invalid byte
  EXPECT_EQ(lctrimlen(sb, nullptr, 4), 0);
}

TEST_F(CharCompare, RangesIncludeTheirBounds) {
  ASSERT_EQ(xnv_envinit(xnv_env.mode), 0);
  EXPECT_EQ(wcinrange('b', 'a', 'c'), 1);
  EXPECT_EQ(wcinrange('a', 'a', 'c'), 1);
  EXPECT_EQ(wcinrange('c', 'a', 'c'), 1);
  EXPECT_EQ(wcinrange('d', 'a', 'c'), 0);
  EXPECT_EQ(wcinrange('a', 'b', 'c'), 0);
  EXPECT_NE(csname(), nullptr);
  EXPECT_EQ(csname(), csname());  // copied once
}

// Multibyte values are compared as wide strings by the locale's
// collation: the order of the locale library's own wide comparison, which
// here is not the byte order (an accented letter before 'f', a capital
// letter between its small letter and the next).
TEST_F(CharCompare, MultibyteValuesCollateAsWideStrings) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"\xc3\xa9t\xc3\xa9", "f", -1}, {"b", "B", -1}, {"B", "c", -1}, {"\xc3\xa9t\xc3\xa9  ", "ete", 1},
      {"Zulu", "zebra", 1},           {"caf\xc3\xa9", "caf\xc3\xa9   ", 0},
  };
  for (const Case& c : cases) {
    int st = 99;
    EXPECT_EQ(cmp(mb, c.a, c.b, &st), c.want) << c.a << " | " << c.b;
    EXPECT_EQ(st, 0);
    EXPECT_EQ(cmp(mb, c.b, c.a, &st), -c.want) << c.a << " | " << c.b;
    // The single-byte locale orders the same words alike.
    std::string a1 = c.a, b1 = c.b;
    for (std::string* t : {&a1, &b1}) {
      size_t p;
      while ((p = t->find("\xc3\xa9")) != std::string::npos) t->replace(p, 2, "\xe9");
    }
    EXPECT_EQ(cmp(sb, a1, b1, &st), c.want) << a1 << " | " << b1;
  }
}

// Ranges follow the program locale's collation: 'B' lies between 'a' and
// 'c' there, though not by code value.
TEST_F(CharCompare, RangesFollowTheCollation) {
  xn_locrec* saved = xnv_env.locale;
  xnv_env.locale = sb;
  EXPECT_EQ(wcinrange('B', 'a', 'c'), 1);
  EXPECT_EQ(wcinrange('D', 'a', 'c'), 0);
  EXPECT_EQ(wcinrange(0xE9, 'e', 'f'), 1);  // e with acute
  sb->codeset_order = 1;
  EXPECT_EQ(wcinrange('B', 'a', 'c'), 0);
  sb->codeset_order = 0;
  xnv_env.locale = saved;
}

// The C-library comparisons trim trailing blanks; the DBNLS chain makes the
// run-time's own categories and caches the settings it read.
TEST_F(LocaleEnv, CLibraryCollationAndTheDbnlsChain) {
  EXPECT_EQ(lcstrcoll("ab  ", "ab\0\0", 4), 0);
  EXPECT_EQ(lcstrcoll("ab  ", "abc ", 4), -1);
  EXPECT_EQ(lcstrcoll("x", "y", 0), 0);
  EXPECT_EQ(lcstrcoll2("b", 1, "a   ", 4), 1);
  EXPECT_EQ(lcstrcoll2("a", 1, "a   ", 4), 0);
  ASSERT_EQ(rt_qvr_putenv("DBNLS=1"), 0);
  EXPECT_EQ(nlsinit(), 1);
  ASSERT_NE(nlscacheget("DBNLS"), nullptr);
  EXPECT_STREQ(nlscacheget("DBNLS"), "1");
  EXPECT_EQ(nlscacheget("LC_MONETARY"), nullptr);
  EXPECT_EQ(nlscacheset("LC_CTYPE", "C"), 0);
  EXPECT_EQ(nlsctypeset(), 1);
  EXPECT_STREQ(nlscacheget("LC_CTYPE"), "C");
  EXPECT_EQ(lcstrcoll2("b", 1, "a", 1), 1);
  ASSERT_EQ(rt_qvr_putenv("DBNLS=0"), 0);
  EXPECT_EQ(nlscheck(), 0);
  nlscache(1);
  EXPECT_STREQ(nlscacheget("DBNLS"), "0");
}

}  // namespace
