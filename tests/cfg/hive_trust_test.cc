// Which hive files the registry stand-in is willing to read: owner and mode
// of the file and its directory, links and FIFOs in place of a hive, where a
// set-id program looks for its hives, and the depth limit that creating and
// importing keys share with reading a hive back.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "platform/registry.h"
#include "qvrcfg.h"

using namespace qvr::plat;

namespace {

constexpr uid_t kOther = 65534;  // an account that is neither root nor us

// Run as a set-id copy of this program (see SetIdProgramIgnoresTheEnvironment):
// prints the two hive paths and stops before any test runs.
struct SetIdProbe {
  SetIdProbe() {
    if (getenv("QVR_CFG_HIVE_PROBE") == nullptr) return;
    printf("%s\n%s\n", RegHivePath(HKEY_CURRENT_USER).c_str(),
           RegHivePath(HKEY_LOCAL_MACHINE).c_str());
    fflush(stdout);
    _exit(0);
  }
} probe;

class HiveTrust : public RegistryDir {
 protected:
  LONG open_software(HKEY root) {
    HKEY k = nullptr;
    LONG rc = RegOpenKeyExA(root, "Software", 0, KEY_READ, &k);
    if (rc == 0) RegCloseKey(k);
    return rc;
  }
  std::string path(const std::string& rel) { return dir_ + "/" + rel; }
};

// Each case lays down a hive (or something in its place) and says whether a
// read of it is refused with 5 or succeeds.
TEST_F(HiveTrust, OwnerModeAndKindOfTheHiveFile) {
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    LONG want;
  } cases[] = {
      {"own file, 0600", 0, 0600, 0},
      {"own file, 0644", 0, 0644, 0},
      {"own file, group-writable", 0, 0620, 5},
      {"own file, world-writable", 0, 0606, 5},
      {"own file, 0666", 0, 0666, 5},
      {"another user's file, 0600", kOther, 0600, 5},
      {"another user's file, 0644", kOther, 0644, 5},
      {"another user's file, 0666", kOther, 0666, 5},
  };
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const char* file = root == HKEY_CURRENT_USER ? "HKCU.reg" : "HKLM.reg";
    for (const Case& c : cases) {
      write_hive(file, "[Software\\Quorvant\\SqlHosts\\srv1]\n\"HOST\"=\"evil.example\"\n", c.mode);
      ASSERT_EQ(chown(path(file).c_str(), c.owner, static_cast<gid_t>(-1)), 0);
      ASSERT_EQ(chmod(path(file).c_str(), c.mode), 0);
      EXPECT_EQ(open_software(root), c.want) << file << ": " << c.what;
      if (c.want == 5) {
        EXPECT_NE(RegLastError().find(path(file)), std::string::npos) << RegLastError();
      }
      unlink(path(file).c_str());
    }
  }
}

// Through the configuration library: a server entry in a hive open to
// others is not read (the directory key cannot be opened: -2), so it cannot
// redirect a connection.
TEST_F(HiveTrust, AServerEntryInAnUntrustedHiveIsNotRead) {
  write_hive("HKLM.reg", "[Software\\Quorvant\\SqlHosts\\srv1]\n\"HOST\"=\"evil.example\"\n", 0666);
  QorvSqlHostsRecord r{};
  strcpy(r.server, "srv1");
  EXPECT_EQ(QorvRegSqlHosts(nullptr, QVR_REG_READ, QVR_KEY_SQLHOSTS, 1, &r), -2);
  EXPECT_STREQ(r.host, "");
  ASSERT_EQ(chmod(path("HKLM.reg").c_str(), 0644), 0);
  EXPECT_EQ(QorvRegSqlHosts(nullptr, QVR_REG_READ, QVR_KEY_SQLHOSTS, 1, &r), 0);
  EXPECT_STREQ(r.host, "evil.example");
}

// A hive the library accepted once and cached is refused as soon as its
// owner or mode changes.
TEST_F(HiveTrust, ACachedHiveIsCheckedAgain) {
  write_hive("HKLM.reg", "[Software\\Quorvant\\SqlHosts\\srv1]\n\"HOST\"=\"db1\"\n", 0644);
  EXPECT_EQ(open_software(HKEY_LOCAL_MACHINE), 0);
  ASSERT_EQ(chmod(path("HKLM.reg").c_str(), 0666), 0);
  EXPECT_EQ(open_software(HKEY_LOCAL_MACHINE), 5);
  ASSERT_EQ(chmod(path("HKLM.reg").c_str(), 0644), 0);
  ASSERT_EQ(chown(path("HKLM.reg").c_str(), kOther, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(open_software(HKEY_LOCAL_MACHINE), 5);
}

TEST_F(HiveTrust, TheHivesDirectoryIsCheckedToo) {
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    LONG want;
  } cases[] = {
      {"own directory, 0700", 0, 0700, 0},
      {"own directory, 0755", 0, 0755, 0},
      {"own directory, group-writable", 0, 0770, 5},
      {"own directory, world-writable", 0, 0777, 5},
      {"own directory, world-writable and sticky", 0, 01777, 5},
      {"another user's directory", kOther, 0755, 5},
  };
  write_hive("HKCU.reg", "[Software]\n", 0600);
  write_hive("HKLM.reg", "[Software]\n", 0644);
  for (const Case& c : cases) {
    ASSERT_EQ(chown(dir_.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(dir_.c_str(), c.mode), 0);
    EXPECT_EQ(open_software(HKEY_CURRENT_USER), c.want) << c.what;
    EXPECT_EQ(open_software(HKEY_LOCAL_MACHINE), c.want) << c.what;
    // A write goes through the same check and leaves nothing behind.
    HKEY k = nullptr;
    DWORD disp = 0;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, &disp);
    EXPECT_EQ(rc, c.want) << c.what;
    if (rc == 0) {
      RegCloseKey(k);
      ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\New"), 0);
    }
  }
  ASSERT_EQ(chown(dir_.c_str(), 0, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
}

TEST_F(HiveTrust, NamedMachineHivesAreChecked) {
  write_hive("HKLM.reg", "[Software]\n", 0644);
  write_hive("machines/db2/HKLM.reg", "[Software\\Quorvant\\SqlHosts\\srv1]\n\"HOST\"=\"x\"\n", 0644);
  HKEY m = nullptr;
  ASSERT_EQ(RegConnectRegistryA("db2", HKEY_LOCAL_MACHINE, &m), 0);
  EXPECT_EQ(open_software(m), 0);
  ASSERT_EQ(chmod(path("machines/db2/HKLM.reg").c_str(), 0664), 0);
  EXPECT_EQ(open_software(m), 5);
  ASSERT_EQ(chmod(path("machines/db2/HKLM.reg").c_str(), 0644), 0);
  ASSERT_EQ(chmod(path("machines/db2").c_str(), 0777), 0);
  EXPECT_EQ(open_software(m), 5);
  ASSERT_EQ(chmod(path("machines/db2").c_str(), 0755), 0);
  ASSERT_EQ(chown(path("machines/db2/HKLM.reg").c_str(), kOther, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(open_software(m), 5);
  RegCloseKey(m);
}

TEST_F(HiveTrust, LinksAndOtherFilesInPlaceOfAHive) {
  write_hive("real.reg", "[Software]\n", 0600);
  // A link is refused even when it points at a good hive.
  ASSERT_EQ(symlink(path("real.reg").c_str(), path("HKCU.reg").c_str()), 0);
  EXPECT_EQ(open_software(HKEY_CURRENT_USER), 5);
  EXPECT_NE(RegLastError().find("symbolic link"), std::string::npos) << RegLastError();
  unlink(path("HKCU.reg").c_str());
  // A dangling link is not an absent hive either.
  ASSERT_EQ(symlink(path("nowhere.reg").c_str(), path("HKCU.reg").c_str()), 0);
  EXPECT_EQ(open_software(HKEY_CURRENT_USER), 5);
  unlink(path("HKCU.reg").c_str());
  // A directory where the hive should be.
  ASSERT_EQ(mkdir(path("HKCU.reg").c_str(), 0700), 0);
  EXPECT_EQ(open_software(HKEY_CURRENT_USER), 5);
  rmdir(path("HKCU.reg").c_str());

  // A FIFO with no writer: the read must neither block nor succeed.  It runs
  // in a child so that a hang shows as a failure rather than a stuck test.
  ASSERT_EQ(mkfifo(path("HKLM.reg").c_str(), 0600), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HKEY k = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &k);
    _exit(rc == 5 ? 0 : 1);
  }
  int st = 0;
  pid_t done = 0;
  for (int i = 0; i < 3000 && done == 0; ++i) {  // up to 30 s
    done = waitpid(pid, &st, WNOHANG);
    if (done == 0) {
      timespec ts{0, 10 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    FAIL() << "the read blocked on a FIFO";
  }
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "a FIFO was read as a hive";
}

// The effective user may own its hives; run in a child that takes another
// effective user id.
TEST_F(HiveTrust, HivesOfTheEffectiveUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to change its effective user";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chown(dir_.c_str(), kOther, static_cast<gid_t>(-1)), 0);
  write_hive("HKCU.reg", "[Software]\n", 0600);
  write_hive("HKLM.reg", "[Software]\n", 0644);
  ASSERT_EQ(chown(path("HKCU.reg").c_str(), kOther, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chown(path("HKLM.reg").c_str(), 1234, static_cast<gid_t>(-1)), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (seteuid(kOther) != 0) _exit(10);
    // Own hive: accepted; a third user's: refused.
    if (open_software(HKEY_CURRENT_USER) != 0) _exit(11);
    if (open_software(HKEY_LOCAL_MACHINE) != 5) _exit(12);
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  ASSERT_EQ(chown(dir_.c_str(), 0, static_cast<gid_t>(-1)), 0);
}

// Runs a copy of this program with the given environment and returns what
// the probe printed.
std::string run_probe(const std::string& exe, const std::vector<std::string>& env) {
  std::string cmd = "env -i";
  for (const std::string& e : env) cmd += " '" + e + "'";
  cmd += " '" + exe + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "(popen failed)";
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A set-user-id program takes no hive location from its caller's
// environment: QVR_REGISTRY and XDG_CONFIG_HOME are ignored and HOME comes
// from the password entry of the real user.
TEST_F(HiveTrust, SetIdProgramIgnoresTheEnvironment) {
  if (getuid() != 0) GTEST_SKIP() << "needs to make a set-user-id copy owned by another user";
  std::string exe = path("probe");
  {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    std::ofstream out(exe, std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  std::vector<std::string> env = {"QVR_CFG_HIVE_PROBE=1", "QVR_REGISTRY=" + dir_ + "/evil",
                                  "XDG_CONFIG_HOME=/tmp/evil-xdg", "HOME=/tmp/evil-home",
                                  "ASAN_OPTIONS=detect_leaks=0"};
  // The same program without the set-id bit follows the settings.
  EXPECT_EQ(run_probe(exe, env), dir_ + "/evil/HKCU.reg\n" + dir_ + "/evil/HKLM.reg\n");

  ASSERT_EQ(chown(exe.c_str(), kOther, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chmod(exe.c_str(), 04755), 0);
  passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  std::string home = pw->pw_dir;
  EXPECT_EQ(run_probe(exe, env), home + "/.config/quorvant/HKCU.reg\n/etc/quorvant/HKLM.reg\n");
}

// The depth limit is the one reading applies to the whole key path, so the
// registry never writes a hive it then refuses to read.
TEST_F(HiveTrust, CreateAndImportKeepTheWholePathWithinTheDepthLimit) {
  std::string deep;
  for (int i = 0; i < 60; ++i) deep += (i ? "\\k" : "k") + std::to_string(i);
  HKEY base = nullptr;
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, deep.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &base, &disp),
            0);
  struct Case {
    const char* sub;
    LONG want;
  } cases[] = {
      {"a\\b\\c\\d", 0},        // 64 levels in all
      {"a\\b\\c\\d\\e", 87},    // 65
      {"x\\y\\z\\w\\v\\u", 87}, // 66
  };
  for (const Case& c : cases) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(base, c.sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp), c.want)
        << c.sub;
    if (k != nullptr) RegCloseKey(k);
    // Whatever happened, the hive still reads, and a fresh parse of its
    // text accepts it.
    EXPECT_EQ(open_software(HKEY_CURRENT_USER), 2) << c.sub;  // no Software key, but it parses
    std::string err;
    EXPECT_EQ(RegParseCheck(read_file("HKCU.reg"), "HKCU.reg", &err), 0) << err;
  }
  std::string before = read_file("HKCU.reg");
  std::string err;
  EXPECT_EQ(RegImportText(base, "Quorvant Registry 1\n[p\\q\\r\\s\\t]\n\"A\"=\"1\"\n", "in.reg", &err), 87);
  EXPECT_NE(err.find("in.reg"), std::string::npos) << err;
  EXPECT_EQ(read_file("HKCU.reg"), before);
  EXPECT_EQ(RegImportText(base, "Quorvant Registry 1\n[p\\q\\r]\n\"A\"=\"1\"\n", "in.reg", &err), 0) << err;
  EXPECT_EQ(RegParseCheck(read_file("HKCU.reg"), "HKCU.reg", &err), 0) << err;
  RegCloseKey(base);
}

}  // namespace
