// fork() while other threads work in the locale library (loading shared
// locales and converters, looking code sets up, re-reading the registry,
// logging): the fork handlers hold every lock of the library across the
// fork, so each child finds them free and its own calls into the library
// finish. A child that hung on an inherited lock would show as not exiting.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "locale/codeset.h"
#include "locale/locrec.h"
#include "locale/objfile.h"
#include "qvrloc.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FORKTEST_PARK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FORKTEST_PARK 1
#endif
#endif

namespace {

// The sanitizers' allocators of this toolchain are not fork-safe: a child
// forked while another thread is inside malloc (or, with the thread
// checker, inside its shadow bookkeeping of an allocation) can hang in its
// first allocation. In those builds the workers are parked between rounds
// while the process forks; the normal build forks in the middle of their
// work.
#ifdef FORKTEST_PARK
// Writer-preferring, so that the forking thread is not starved by workers
// that take the lock again at once.
pthread_rwlock_t* park() {
  static pthread_rwlock_t* l = [] {
    static pthread_rwlock_t lock;
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock, &a);
    pthread_rwlockattr_destroy(&a);
    return &lock;
  }();
  return l;
}
void park_lock() { pthread_rwlock_wrlock(park()); }
void park_unlock() { pthread_rwlock_unlock(park()); }
struct Round {
  Round() { pthread_rwlock_rdlock(park()); }
  ~Round() { pthread_rwlock_unlock(park()); }
};
#else
void park_lock() {}
void park_unlock() {}
struct Round {
  Round() noexcept {}  // nothing to hold
};
#endif

// The library's settings in this test: the installation tree, and the log
// switched on (without a log file: every message still takes the log lock).
char* test_getenv(const char* name) {
  static char dist[] = QVR_TEST_DIST;
  static char on[] = "on";
  if (strcmp(name, "QUORVANTDIR") == 0) return dist;
  if (strcmp(name, "XNVLOG") == 0) return on;
  return nullptr;
}

// One round of library work; true when every call gave what it should.
bool work_once() {
  int err = 0;
  bool ok = xn_cs_name2cs_num(&err, "cp1252", nullptr) == 1252;
  xn_cvrec* cv = nullptr;
  if (xn_cv_load(&cv, "en_us.cp1252", "en_us.8859-1", nullptr, nullptr) == 1) {
    const unsigned char in[] = {'A', 0xE9};
    const unsigned char* ip = in;
    unsigned char out[4];
    unsigned char* op = out;
    int n = 2, room = 4, sub = 0;
    ok = ok && xn_miconv(cv, &ip, &n, &op, &room, &sub) == 0 && op - out == 2 && out[1] == 0xE9;
  } else {
    ok = false;
  }
  xn_cv_unload(cv);
  xn_locrec* loc = nullptr;
  ok = ok && xn_lc_load(&loc, "en_us.8859-1", nullptr, nullptr) == 0;
  xn_lc_unload(loc);
  xn_dbglog("fork test");
  return ok;
}

// Waits for the child, at most about a minute; kills it after that.
bool child_exited_normally(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0) return false;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

TEST(LocaleFork, ChildrenOfABusyProcessUseTheLibrary) {
  // Whatever another test installed, this one runs on the defaults.
  for (int s = 0; s < XN_EXT_SLOTS; ++s) set_ext_funcptr(s, nullptr);
  set_ext_funcptr(XN_EXT_GETENV, reinterpret_cast<xn_extfunc>(&test_getenv));
  qvr::registry_reset();
  qvr::debug_reset();
  ASSERT_TRUE(work_once());
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, started{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&, i] {
      bool counted = false;
      while (!stop.load()) {
        {
          Round r;
          if (!work_once()) failures++;
          if (i == 0) {
            int err = 0;
            xn_cache_registry(&err, nullptr);
          }
        }
        if (!counted) started.fetch_add(1);
        counted = true;
      }
    });
  // The first forks come once every worker is past its own start-up (which
  // allocates outside the rounds), so that in the builds that park them
  // nothing but a round can be under way when the process forks.
  while (started.load() < 4) usleep(1000);
  int bad = 0;
  for (int n = 0; n < 200; ++n) {
    park_lock();
    pid_t pid = fork();
    if (pid == 0) _exit(work_once() ? 0 : 1);
    park_unlock();
    ASSERT_GT(pid, 0);
    if (!child_exited_normally(pid)) ++bad;
  }
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(failures.load(), 0);
  set_ext_funcptr(XN_EXT_GETENV, nullptr);
  qvr::registry_reset();
  qvr::debug_reset();
}

}  // namespace
