// The environment store: the decision table of envget (qvr_putenv first,
// the registry record next, the process environment only for names outside
// the table and for WIN32OPTIONS), the type and length rules of qvr_putenv
// for every table row, the per-variable stacks, the registry load, and a
// fresh process that reads a registry prepared by the test.
#include <gtest/gtest.h>

#include <optional>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "envmsg_fixture.h"
#include "qvrcfg.h"
#include "qvrrun/env.h"

using namespace qvr::testing;

namespace {

// A scratch registry. The store's one-time set-up runs against it before
// any test, so the user's real settings are never read; afterwards
// QVR_REGISTRY names it only while a test of this file needs it.
class ScratchRegistry : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* v = getenv("QVR_REGISTRY");
    had = v != nullptr;
    if (had) old = v;
    dir.emplace();
    setenv("QVR_REGISTRY", dir->path().c_str(), 1);
    envget("TZ");
    restore();
  }
  // The test framework never destroys its environments: remove the
  // directory here.
  void TearDown() override { dir.reset(); }
  void restore() {
    if (had)
      setenv("QVR_REGISTRY", old.c_str(), 1);
    else
      unsetenv("QVR_REGISTRY");
  }
  std::optional<ScratchDir> dir;  // made in SetUp, not in every process that loads the tests
  bool had = false;
  std::string old;
};
ScratchRegistry* registry =
    static_cast<ScratchRegistry*>(::testing::AddGlobalTestEnvironment(new ScratchRegistry));

// Old records stay allocated: pointers handed out earlier may point into them.
std::vector<unsigned char*>& old_blocks = *new std::vector<unsigned char*>;

// Writes settings into the scratch registry's ENVIRONMENT key (each
// "NAME=value"; an empty value deletes) and reloads the store's record as
// the set-up would.
// Other tests may point QVR_REGISTRY elsewhere; these helpers always use
// the scratch registry.
void use_scratch_registry() { setenv("QVR_REGISTRY", registry->dir->path().c_str(), 1); }
void registry_set(std::initializer_list<std::string> settings) {
  use_scratch_registry();
  for (const std::string& s : settings) ASSERT_EQ(QorvRegSetEnv(HKEY_CURRENT_USER, s.c_str(), 1), 0) << s;
}
void registry_reload() {
  use_scratch_registry();
  old_blocks.push_back(regenvblock);
  regenvblocksize = REGENV_SIZE;
  void* b = cx_zalloc(REGENV_SIZE);
  ASSERT_NE(b, nullptr);
  regenvload(1, &b, &regenvgrow);
  regenvblock = static_cast<unsigned char*>(b);
}
void registry_clear() {
  std::string p = registry->dir->path() + "/HKCU.reg";
  unlink(p.c_str());
  registry_reload();
}

std::string value(const char* name) {
  const char* v = envget(name);
  return v == nullptr ? "<null>" : v;
}

class EnvStore : public ::testing::Test {
 protected:
  // Starts from an empty template (EnvScope puts the old one back).
  void SetUp() override {
    memset(regenvtmpl, 0, sizeof regenvtmpl);
    rt_qvr_putenv("CLIENT_LOCALE=");
    rt_qvr_putenv("DB_LOCALE=");
    registry_clear();
  }
  void TearDown() override {
    for (const char* n : {"QVR_T_PROC", "QUORVANTSERVER", "WIN32HOST", "WIN32OPTIONS", "DBDATE", "TZ"}) unsetenv(n);
    registry_clear();
    registry->restore();
  }
  EnvScope env_;
};

// The field widths of the registry environment record, written out by hand.
const std::map<std::string, int> field_sizes = {
    {"QUORVANTSERVER", 19}, {"DBPATH", 129},      {"DBDATE", 6},        {"DBMONEY", 19},
    {"DBTIME", 81},         {"DBTEMP", 81},       {"DBLANG", 19},       {"QUORVANTDIR", 255},
    {"DBNLS", 3},           {"COLLCHAR", 3},      {"LANG", 81},         {"LC_COLLATE", 81},
    {"LC_CTYPE", 81},       {"LC_MONETARY", 81},  {"LC_NUMERIC", 81},   {"LC_TIME", 81},
    {"QUORVANTCONRETRY", 4}, {"QUORVANTCONTIME", 4}, {"WIN32HOST", 19},  {"WIN32USER", 19},
    {"WIN32PASS", 19},      {"WIN32ASKPASSATCONNECT", 2}, {"WIN32SERVICE", 19}, {"WIN32PROTOCOL", 19},
    {"QUORVANTSQLHOSTS", 255}, {"FET_BUF_SIZE", 6}, {"CC8BITLEVEL", 2}, {"ESQLMF", 2},
    {"XN_DATE", 129},       {"XN_DATETIME", 129}, {"DBALSBC", 2},       {"DBAPICODE", 24},
    {"DBASCIIBC", 2},       {"DBCENTURY", 2},     {"DBCODESET", 24},    {"DBCONNECT", 2},
    {"DBCSCONV", 9},        {"DBCSOVERRIDE", 2},  {"DBCSWIDTH", 12},    {"DBFLTMASK", 4},
    {"DBMONEYSCALE", 6},    {"DBSS2", 5},         {"DBSS3", 5},         {"OPTOFC", 2},
    {"OPTMSG", 2},          {"QVR_AUTOFREE", 2},  {"QVR_DEFERRED_PREPARE", 2}, {"NODEFDAC", 4},
};
const char* const putenv_only[] = {"WIN32HOST", "WIN32USER", "WIN32PASS", "WIN32ASKPASSATCONNECT",
                                   "WIN32SERVICE", "WIN32PROTOCOL"};

// Every text setting keeps a value one shorter than its field and refuses
// one that needs the whole field (no room for the NUL); a refused value
// leaves the old one in place.
TEST_F(EnvStore, LengthRuleForEveryTextSetting) {
  ASSERT_EQ(field_sizes.size(), 48u);
  for (const auto& [name, size] : field_sizes) {
    std::string fits(static_cast<size_t>(size - 1), 'v');
    std::string too_long(static_cast<size_t>(size), 'w');
    ASSERT_EQ(rt_qvr_putenv((name + "=" + fits).c_str()), 0) << name;
    EXPECT_EQ(value(name.c_str()), fits) << name;
    EXPECT_EQ(rt_qvr_putenv((name + "=" + too_long).c_str()), -1) << name;
    EXPECT_EQ(value(name.c_str()), fits) << name;
    ASSERT_EQ(rt_qvr_putenv((name + "=").c_str()), 0) << name;
    EXPECT_EQ(value(name.c_str()), "<null>") << name;
  }
}

// qvr_putenv first, then the registry; an empty qvr_putenv value lets the
// registry show again.
TEST_F(EnvStore, PutenvWinsThenRegistry) {
  registry_set({"DBDATE=MDY4", "DBPATH=/reg/path", "QUORVANTSERVER=regsrv"});
  registry_reload();
  EXPECT_EQ(value("DBDATE"), "MDY4");
  env_.set("DBDATE=DMY4");
  EXPECT_EQ(value("DBDATE"), "DMY4");
  env_.set("DBDATE=");
  EXPECT_EQ(value("DBDATE"), "MDY4");
  EXPECT_EQ(value("DBPATH"), "/reg/path");
  EXPECT_EQ(value("QUORVANTSERVER"), "regsrv");
  // A value of 6 characters does not fit DBDATE's 6 bytes; 5 do.
  EXPECT_EQ(rt_qvr_putenv("DBDATE=Y4MD-X"), -1);
  EXPECT_EQ(value("DBDATE"), "MDY4");
  EXPECT_EQ(rt_qvr_putenv("DBDATE=Y4MD-"), 0);
  EXPECT_EQ(value("DBDATE"), "Y4MD-");
}

// Table names never come from the process environment, except
// WIN32OPTIONS; other names do, and qvr_putenv puts them there.
TEST_F(EnvStore, ProcessEnvironmentOnlyOutsideTheTable) {
  setenv("QUORVANTSERVER", "procsrv", 1);
  setenv("WIN32HOST", "prochost", 1);
  setenv("DBDATE", "DMY2", 1);
  setenv("WIN32OPTIONS", "procopts", 1);
  EXPECT_EQ(value("QUORVANTSERVER"), "<null>");
  EXPECT_EQ(value("WIN32HOST"), "<null>");
  EXPECT_EQ(value("DBDATE"), "<null>");
  EXPECT_EQ(value("WIN32OPTIONS"), "procopts");
  static char tz[] = "TZ=UTC0";
  EXPECT_EQ(rt_qvr_putenv(tz), 0);
  EXPECT_STREQ(getenv("TZ"), "UTC0");
  EXPECT_EQ(value("TZ"), "UTC0");
  setenv("QVR_T_PROC", "p", 1);
  EXPECT_EQ(value("QVR_T_PROC"), "p");
  // Names compare exactly: a lower-case spelling is not a table name.
  setenv("dbdate", "lower", 1);
  EXPECT_EQ(value("dbdate"), "lower");
  unsetenv("dbdate");
}

// WIN32OPTIONS set through qvr_putenv goes to the template's second buffer:
// the login code sees it through regenvfind, envget asks the process.
TEST_F(EnvStore, Win32OptionsSecondBuffer) {
  env_.set("WIN32OPTIONS=putopts");
  int found = -1;
  EXPECT_STREQ(regenvfind("WIN32OPTIONS", &found), "putopts");
  EXPECT_EQ(found, 0);
  EXPECT_STREQ(reinterpret_cast<char*>(regenvtmpl + 1875), "putopts");
  EXPECT_EQ(regenvtmpl[1221], 0);
  EXPECT_EQ(value("WIN32OPTIONS"), "<null>");
  EXPECT_EQ(rt_qvr_putenv(("WIN32OPTIONS=" + std::string(19, 'o')).c_str()), 0);
  EXPECT_EQ(rt_qvr_putenv(("WIN32OPTIONS=" + std::string(20, 'o')).c_str()), -1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(regenvtmpl + 1875)), std::string(19, 'o'));
}

// The WIN32 login values are never taken from the registry.
TEST_F(EnvStore, LoginValuesOnlyFromPutenv) {
  // Even a hand-made record holding them is not consulted.
  memcpy(regenvblock + QVR_REGENV_WIN32USER, "reguser", 8);
  for (const char* n : putenv_only) EXPECT_EQ(value(n), "<null>") << n;
  env_.set("WIN32USER=alice");
  env_.set("WIN32PASS=secret");
  EXPECT_EQ(value("WIN32USER"), "alice");
  EXPECT_EQ(value("WIN32PASS"), "secret");
  // A shorter password leaves nothing of the longer one behind.
  env_.set("WIN32PASS=ab");
  const unsigned char* f = regenvtmpl + QVR_REGENV_WIN32PASS;
  for (int i = 2; i < 19; i++) EXPECT_EQ(f[i], 0) << i;
}

// The yes/no settings: the template's Y/y or N/n decides, else the
// registry's character; only Y, y, N, n (or empty, meaning n) are accepted.
TEST_F(EnvStore, FlagRules) {
  struct Case {
    const char* reg;   // registry value, or null for none
    const char* put;   // qvr_putenv value, or null for none
    int rc;            // qvr_putenv's result
    const char* want;  // envget's result, or null
  } cases[] = {
      {nullptr, nullptr, 0, nullptr}, {"Y", nullptr, 0, "y"}, {"y", nullptr, 0, "y"},
      {"n", nullptr, 0, nullptr},     {"Y", "N", 0, nullptr},
      {"Y", "n", 0, nullptr},         {nullptr, "Y", 0, "y"},   {nullptr, "yes", 0, "y"},
      {"Y", "", 0, nullptr},          {nullptr, "x", -1, nullptr}, {"Y", "x", -1, "y"},
      {nullptr, "1", -1, nullptr},
  };
  for (const char* name : {"DBANSIWARN", "DELIMIDENT"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " reg " + (c.reg ? c.reg : "-") + " put " + (c.put ? c.put : "-"));
      memset(regenvtmpl + (name[1] == 'B' ? 354 : 1120), 0, name[1] == 'B' ? 1 : 4);
      registry_set({std::string(name) + "=" + (c.reg ? c.reg : "")});
      registry_reload();
      if (c.put != nullptr) {
        EXPECT_EQ(rt_qvr_putenv((std::string(name) + "=" + c.put).c_str()), c.rc);
      }
      const char* v = envget(name);
      if (c.want == nullptr) {
        EXPECT_EQ(v, nullptr);
      } else {
        EXPECT_STREQ(v, c.want);
      }
    }
  }
  // DELIMIDENT is read from the registry through 5 bytes, DBANSIWARN
  // through 2: only the first takes "yes".
  memset(regenvtmpl + 354, 0, 1);
  memset(regenvtmpl + 1120, 0, 4);
  registry_set({"DELIMIDENT=yes", "DBANSIWARN="});
  registry_reload();
  EXPECT_STREQ(envget("DELIMIDENT"), "y");
  // DBANSIWARN "yes" does not fit, which also stops the read before DELIMIDENT.
  registry_set({"DBANSIWARN=yes"});
  registry_reload();
  EXPECT_EQ(envget("DBANSIWARN"), nullptr);
  EXPECT_EQ(envget("DELIMIDENT"), nullptr);
  // DBANSIWARN is one character without NUL; DELIMIDENT a character and NUL.
  memset(regenvtmpl + 354, 0, 1);
  regenvtmpl[355] = 'Q';
  ASSERT_EQ(rt_qvr_putenv("DBANSIWARN=yes"), 0);
  EXPECT_EQ(regenvtmpl[354], 'y');
  EXPECT_EQ(regenvtmpl[355], 'Q');  // QUORVANTDIR's first byte is left alone
  regenvtmpl[355] = 0;
  regenvtmpl[1121] = 'Z';
  ASSERT_EQ(rt_qvr_putenv("DELIMIDENT=Nope"), 0);
  EXPECT_EQ(regenvtmpl[1120], 'N');
  EXPECT_EQ(regenvtmpl[1121], 0);
}

// The locale settings are kept by reference into the caller's text.
TEST_F(EnvStore, LocalesByReference) {
  registry_set({"CLIENT_LOCALE=en_US.1252", "DB_LOCALE=de_DE.819"});
  registry_reload();
  EXPECT_EQ(value("CLIENT_LOCALE"), "en_US.1252");
  EXPECT_EQ(value("DB_LOCALE"), "de_DE.819");
  static char text[] = "CLIENT_LOCALE=fr_FR.8859-1";
  ASSERT_EQ(rt_qvr_putenv(text), 0);
  EXPECT_EQ(envget("CLIENT_LOCALE"), text + 14);
  text[14] = 'g';  // the caller's text is the value
  EXPECT_EQ(value("CLIENT_LOCALE"), "gr_FR.8859-1");
  ASSERT_EQ(rt_qvr_putenv("CLIENT_LOCALE="), 0);
  EXPECT_EQ(value("CLIENT_LOCALE"), "en_US.1252");
  EXPECT_EQ(value("DB_LOCALE"), "de_DE.819");
}

// A record whose locale offsets point outside it reads as having none.
TEST_F(EnvStore, BadLocaleOffsetsReadAsUnset) {
  uint32_t off = regenvblocksize + 10;
  memcpy(regenvblock + QVR_REGENV_CLIENT_LOCALE, &off, 4);
  EXPECT_EQ(value("CLIENT_LOCALE"), "<null>");
  off = 0;
  memcpy(regenvblock + QVR_REGENV_CLIENT_LOCALE, &off, 4);
}

TEST_F(EnvStore, PutenvBadArguments) {
  EXPECT_EQ(rt_qvr_putenv(nullptr), -1);
  EXPECT_EQ(rt_qvr_putenv(""), -1);
  // A table name without '=' is a name with an empty value.
  env_.set("DBDATE=DMY4");
  EXPECT_EQ(rt_qvr_putenv("DBDATE"), 0);
  EXPECT_EQ(value("DBDATE"), "<null>");
  int found = 1;
  EXPECT_EQ(regenvfind(nullptr, &found), nullptr);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(regenvfind("", &found), nullptr);
}

// fninetlogin hands out the template: a field set there is the value.
TEST_F(EnvStore, FieldsSetThroughTheTemplateAddress) {
  unsigned char* t = static_cast<unsigned char*>(fninetlogin());
  ASSERT_EQ(t, regenvtmpl);
  memcpy(t + 148, "Y2MD", 5);  // DBDATE at offset 148
  EXPECT_EQ(value("DBDATE"), "Y2MD");
  memcpy(t + 1124, "h1", 3);  // WIN32HOST at 1124
  EXPECT_EQ(value("WIN32HOST"), "h1");
}

TEST_F(EnvStore, RegistryLoadReadsTheSecondPairAgain) {
  registry_set({"QVR_DEFERRED_PREPARE=1", "QVR_AUTOFREE=0"});
  registry_reload();
  EXPECT_EQ(value("QVR_DEFERRED_PREPARE"), "1");
  EXPECT_EQ(value("QVR_AUTOFREE"), "0");
  // A value too long for its 2-byte field leaves it empty and ends the
  // read there, before QVR_DEFERRED_PREPARE.
  registry_set({"QVR_AUTOFREE=10"});
  registry_reload();
  EXPECT_EQ(value("QVR_AUTOFREE"), "<null>");
  EXPECT_EQ(value("QVR_DEFERRED_PREPARE"), "<null>");
}

// Without the ENVIRONMENT key every table setting qvr_putenv did not set
// reads as null, whatever the process environment holds.
TEST_F(EnvStore, NoRegistryKeyMeansNothingSet) {
  registry_set({"DBPATH=/x"});
  registry_clear();
  setenv("DBPATH", "/proc/path", 1);
  for (int i = 0; i < regenvtab_rows; i++) {
    if (strcmp(regenvtab[i].name, "WIN32OPTIONS") == 0) continue;
    EXPECT_EQ(value(regenvtab[i].name), "<null>") << regenvtab[i].name;
  }
  unsetenv("DBPATH");
}

// A registry DBDATE too long for its field stops the read there.
TEST_F(EnvStore, LongRegistryValueStopsTheRead) {
  registry_set({"QUORVANTSERVER=s1", "DBPATH=/p", "DBDATE=DMY4-X", "DBMONEY=$.", "QUORVANTDIR=/q"});
  registry_reload();
  EXPECT_EQ(value("QUORVANTSERVER"), "s1");
  EXPECT_EQ(value("DBPATH"), "/p");
  EXPECT_EQ(value("DBDATE"), "<null>");
  EXPECT_EQ(value("DBMONEY"), "<null>");
  EXPECT_EQ(value("QUORVANTDIR"), "<null>");
}

TEST(EnvStack, DefaultsAndPushes) {
  envget("TZ");
  const char* v[4];
  ASSERT_EQ(envstackvalues("DBDELIMITER", v, 4), 1);
  EXPECT_STREQ(v[0], "|");
  ASSERT_EQ(envstackvalues("ASFDEBUG", v, 4), 1);
  EXPECT_EQ(v[0], nullptr);
  EXPECT_EQ(envstackvalues("NOT_KNOWN", v, 4), -5);
  EXPECT_EQ(envpush(nullptr, "x"), -7);
  EXPECT_EQ(envpush("NOT_KNOWN", "x"), -5);
  ASSERT_EQ(envpush("SERVER_LOCALE", "en_US.819"), 0);
  int n = envstackvalues("SERVER_LOCALE", v, 4);
  ASSERT_GE(n, 2);
  EXPECT_STREQ(v[0], "en_US.819");  // newest first
  // The set-up's defaults are a record only: no lookup reads them.
  EXPECT_EQ(value("DBDELIMITER"), getenv("DBDELIMITER") ? getenv("DBDELIMITER") : "<null>");
  EXPECT_EQ(envextra(nullptr), -1);  // after the set-up
  qvr::envpushes_forget();
}

// A value pushed after the set-up is found first: before the process
// environment for other names, and before qvr_putenv and the registry for
// table names; a null push hides nothing.
TEST(EnvStack, PushedValuesAreFoundFirst) {
  envget("TZ");
  setenv("W1", "from-process", 1);
  EXPECT_EQ(value("W1"), "from-process");
  ASSERT_EQ(envpush("W1", "pushed"), 0);
  EXPECT_EQ(value("W1"), "pushed");
  ASSERT_EQ(envpush("W1", nullptr), 0);
  EXPECT_EQ(value("W1"), "from-process");
  ASSERT_EQ(envpush("W1", "again"), 0);
  EXPECT_EQ(value("W1"), "again");
  unsetenv("W1");

  ASSERT_EQ(rt_qvr_putenv("NODEFDAC=put"), 0);
  EXPECT_EQ(value("NODEFDAC"), "put");
  ASSERT_EQ(envpush("NODEFDAC", "pushed"), 0);
  EXPECT_EQ(value("NODEFDAC"), "pushed");
  qvr::envpushes_forget();
  EXPECT_EQ(value("NODEFDAC"), "put");
  EXPECT_EQ(rt_qvr_putenv("NODEFDAC="), 0);
  EXPECT_EQ(value("W1"), "<null>");
}

TEST(EnvStack, DbnlsMode) {
  EnvScope env;
  struct Case {
    const char* v;
    int mode;
  } cases[] = {{"1", 1}, {"2", 2}, {"", 0}, {"3", 0}, {"11", 0}, {"1 ", 0}};
  for (Case c : cases) {
    env.set(std::string("DBNLS=") + c.v);
    EXPECT_EQ(dbnlsmode(), c.mode) << "'" << c.v << "'";
  }
}

// A fresh process: the set-up reads the registry once, table names ignore
// the process environment, and DBNLS puts the LC_* default into the process
// environment for a variable set there but empty.
std::string run_probe(const std::string& env, const std::string& args) {
  std::string cmd = "env " + env + " " + QVR_TEST_BIN + "/bin/prog_envprobe " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "<no probe>";
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

TEST(EnvProcess, FreshProcessReadsTheRegistryOnce) {
  ScratchDir reg;
  setenv("QVR_REGISTRY", reg.path().c_str(), 1);
  EXPECT_EQ(QorvRegSetEnv(HKEY_CURRENT_USER, "DBDATE=MDY4", 1), 0);
  EXPECT_EQ(QorvRegSetEnv(HKEY_CURRENT_USER, "QVR_DEFERRED_PREPARE=1", 1), 0);
  EXPECT_EQ(QorvRegSetEnv(HKEY_CURRENT_USER, "DBNLS=1", 1), 0);
  registry->restore();
  std::string out = run_probe("QVR_REGISTRY=" + reg.path() +
                                  " QUORVANTSERVER=procsrv WIN32OPTIONS=procopts LC_CTYPE= LANG=xx_XX",
                              "DBDATE QVR_DEFERRED_PREPARE QUORVANTSERVER WIN32OPTIONS LANG "
                              "-p DBDATE=DMY4 DBDATE -p DBDATE= DBDATE LC_CTYPE -e LC_CTYPE -e LC_TIME");
  EXPECT_EQ(out,
            "DBDATE=MDY4\n"
            "QVR_DEFERRED_PREPARE=1\n"
            "QUORVANTSERVER unset\n"
            "WIN32OPTIONS=procopts\n"
            "LANG unset\n"
            "putenv DBDATE=DMY4: 0\n"
            "DBDATE=DMY4\n"
            "putenv DBDATE=: 0\n"
            "DBDATE=MDY4\n"
            "LC_CTYPE unset\n"
            "process LC_CTYPE=en_US.1252\n"
            "process LC_TIME unset\n");
}

// The installed SQLSTATE table and message files, as an application sees
// them once QUORVANTDIR names the installation tree.
TEST(EnvProcess, InstalledTablesThroughQuorvantdir) {
  ScratchDir reg;
  std::string out = run_probe("QVR_REGISTRY=" + reg.path(),
                              std::string("-p QUORVANTDIR=") + QVR_TEST_DIST + " -s 194 -s 500 -m -1803");
  EXPECT_EQ(out, "putenv QUORVANTDIR=" + std::string(QVR_TEST_DIST) + ": 0\n"
                 "sqlcode -206 sqlstate 42S02\n"
                 "sqlcode 100 sqlstate 02000\n"
                 "msg -1803: 0 The connection does not exist.\n");
}

}  // namespace
