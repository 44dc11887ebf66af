// fork() while other threads are inside the registry and the configuration
// calls: the child must find every process-wide lock free and the registry
// usable, however the fork fell.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/registry.h"
#include "qvrcfg.h"

using namespace qvr::plat;

namespace {

class ForkInRegistry : public RegistryDir {};

// What a child does: read the environment, open and close keys (the handle
// table), list the server directory and write a value (the write lock and
// the hive's lock file).  Returns 0 when everything worked.
int child_work(int n) {
  char buf[64];
  uint32_t len = sizeof buf;
  if (QorvRegGetEnv(QVR_HKEY_CURRENT_USER, "DBPATH", buf, &len) != 0 || strcmp(buf, "/data") != 0)
    return 1;
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvant\\SqlHosts", 0, KEY_READ, &k) != 0) return 2;
  if (RegCloseKey(k) != 0) return 3;
  char names[256];
  uint32_t nl = sizeof names, count = 0;
  if (QorvRegSqlHostsEnum(nullptr, QVR_KEY_SQLHOSTS, names, &nl, &count) != 0 || count != 2) return 4;
  std::string setting = "CHILD=" + std::to_string(n);
  if (QorvRegSetEnv(QVR_HKEY_CURRENT_USER, setting.c_str(), 1) != 0) return 5;
  return 0;
}

TEST_F(ForkInRegistry, ChildrenNeverHangOnALockTheParentHeld) {
#if defined(__SANITIZE_ADDRESS__)
  // This toolchain's address sanitizer does not hold its own allocator's lock
  // across fork(): a child of a busy process can hang in its malloc whatever
  // the registry does. The normal build runs this test.
  GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe";
#endif
  write_hive("HKCU.reg", "[Software\\Quorvant\\ENVIRONMENT]\n\"DBPATH\"=\"/data\"\n", 0600);
  write_hive("HKLM.reg",
             "[Software\\Quorvant\\SqlHosts\\srv1]\n\"HOST\"=\"a\"\n"
             "[Software\\Quorvant\\SqlHosts\\srv2]\n\"HOST\"=\"b\"\n",
             0644);
  std::atomic<bool> stop{false};
  std::atomic<long> loops{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      while (!stop.load()) {
        char buf[64];
        uint32_t len = sizeof buf;
        QorvRegGetEnv(QVR_HKEY_CURRENT_USER, "DBPATH", buf, &len);
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvant\\SqlHosts", 0, KEY_READ, &k) == 0)
          RegCloseKey(k);
        uint32_t count = 0;
        QorvRegNoGroups(nullptr, &count);
        if (t == 0) {
          std::string s = "PARENT=" + std::to_string(loops.load());
          QorvRegSetEnv(QVR_HKEY_CURRENT_USER, s.c_str(), 1);
        }
        loops.fetch_add(1);
      }
    });
  }
  while (loops.load() < 50) std::this_thread::yield();

  int hung = 0, failed = 0;
  std::string first_failure;
  for (int i = 0; i < 200; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(child_work(i));
    int st = 0;
    pid_t done = 0;
    for (int w = 0; w < 2000 && done == 0; ++w) {  // a child gets up to 20 s
      done = waitpid(pid, &st, WNOHANG);
      if (done == 0) {
        timespec ts{0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
      }
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      ++hung;
    } else if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      ++failed;
      if (first_failure.empty())
        first_failure = WIFEXITED(st) ? "exit " + std::to_string(WEXITSTATUS(st))
                                      : "signal " + std::to_string(WTERMSIG(st));
    }
  }
  stop = true;
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(hung, 0) << "children that hung";
  EXPECT_EQ(failed, 0) << "children that failed, the first with " << first_failure;
}

}  // namespace
