// A program linked against the installation tree (dist/lib) finds the
// converters installed beside the libraries with no setting at all, under
// both file-name forms; a setting still wins. A set-user-id program ignores
// the path and log settings of its caller's environment.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "loc_fixture.h"

namespace {

std::string probe() { return std::string(QVR_TEST_BIN) + "/bin/prog_locprobe"; }

// Runs the program with exactly the environment given; returns its output.
std::string run(const std::string& prog, const std::vector<std::string>& args, const std::vector<std::string>& env,
                int* status) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> av{const_cast<char*>(prog.c_str())};
    for (const auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    std::vector<char*> ev;
    for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    execve(prog.c_str(), av.data(), ev.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, status, 0);
  return out;
}

// Sanitizer settings pass through so that the instrumented build behaves.
std::vector<std::string> base_env() {
  std::vector<std::string> env;
  for (const char* k : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = getenv(k)) env.push_back(std::string(k) + "=" + v);
  return env;
}

TEST(Installation, ConvertersAreFoundWithNoSetting) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"by code-set names", {"iconv", "8859-1", "cp1252"}, "rc=0 err=0 out=41\n"},
      {"by alias names", {"iconv", "iso-8859-1", "utf-8"}, "rc=0 err=0 out=41\n"},
      {"into two-byte units", {"iconv", "utf8", "ucs-2"}, "rc=0 err=0 out=4100\n"},
      {"by locale names", {"cvopen", "en_us.cp1252", "ja_jp.eucjp"}, "rc=1 err=0 out=41\n"},
      {"by specifications", {"cvload", "en_us.8859-1", "en_us.cp1252"}, "rc=1 err=0 out=41\n"},
      {"by number file name", {"open1", "04e4e01c.cvo"}, "rc=0 err=0 out=41\n"},
      {"a pair nobody installed", {"iconv", "cp1252", "thai620"}, "rc=-1 err=8\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(run(probe(), c.args, base_env(), &status), c.want) << c.what;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
  }
}

TEST(Installation, ASettingStillWins) {
  std::vector<std::string> env = base_env();
  env.push_back("QUORVANTDIR=/nonexistent/qvr");
  int status = -1;
  EXPECT_EQ(run(probe(), {"iconv", "8859-1", "cp1252", "open1", "033304e4.cvo"}, env, &status),
            "rc=-1 err=8\nrc=-1 err=8\n");
  // With no registry to read, a specification cannot be looked up.
  EXPECT_EQ(run(probe(), {"cvload", "en_us.8859-1", "en_us.cp1252"}, env, &status), "rc=-1 err=15\n");
}

// The caller's XN_PATH and XNVLOGFILE choose files for an ordinary program,
// never for a set-user-id one.
TEST(Installation, SetIdProgramIgnoresEnvironmentPaths) {
  if (geteuid() != 0) GTEST_SKIP() << "making a set-user-id program needs root";
  std::string dir = loctest::temp_dir();
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);  // the program's user could use it
  std::string cvo = loctest::dist() + "/xnv/cv9/033304e4.cvo";
  ASSERT_EQ(system(("cp '" + cvo + "' '" + dir + "/only.cvo' && chmod 644 '" + dir + "/only.cvo'").c_str()), 0);
  struct Case {
    const char* what;
    bool setid;
    std::string want;
    bool log;
  } cases[] = {
      {"ordinary program", false, "rc=0 err=0 out=41\n", true},
      {"set-user-id program", true, "rc=-1 err=8\n", false},
  };
  for (const Case& c : cases) {
    std::string prog = dir + "/probe";
    std::string log = dir + "/xnv.log";
    unlink(log.c_str());
    ASSERT_EQ(system(("cp '" + probe() + "' '" + prog + "'").c_str()), 0);
    if (c.setid) {
      ASSERT_EQ(chown(prog.c_str(), 65534, 65534), 0);
      ASSERT_EQ(chmod(prog.c_str(), 04755), 0);
    }
    std::vector<std::string> env = base_env();
    env.push_back("XN_PATH=" + dir);
    env.push_back("XNVLOG=on");
    env.push_back("XNVLOGFILE=" + log);
    int status = -1;
    EXPECT_EQ(run(prog, {"open1", "only.cvo"}, env, &status), c.want) << c.what;
    EXPECT_EQ(access(log.c_str(), F_OK) == 0, c.log) << c.what;
    unlink(prog.c_str());
  }
  unlink((dir + "/xnv.log").c_str());
  unlink((dir + "/only.cvo").c_str());
  rmdir(dir.c_str());
}

}  // namespace
