// fork() while other threads work inside the libraries: the child of a busy
// process must find every process-wide lock free and the data it guards
// whole, so that it can call into each library at once. The main thread forks
// again and again while worker threads run status, environment, SQLSTATE,
// date-picture, password-record and authentication calls in the runtime,
// registry reads in qvrcfg, locale loads and case mapping in qvrloc and the
// default hooks of qvrhook. Each child calls into every library and ends
// with _exit(0); one that does not end within a generous bound is killed and
// fails the test, naming the library it was stuck in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "locale/locrec.h"
#include "locale/mbchar.h"
#include "oslib/oslib.h"
#include "qvrcfg.h"
#include "qvrhook.h"
#include "runtime/conn/auth.h"
#include "runtime/core/sqlstate.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "support/installation_tree.h"

extern "C" void fmtstr(char* out);

namespace {

constexpr int kForks = 200;
// Far beyond what a child needs; only a child that waits on a lock for ever
// reaches it.
constexpr int kChildBoundMs = 20000;

// One unit of work in one library; true when the call gave what it should.
struct Work {
  char tag;          // written to the child's progress pipe before the call
  const char* name;  // the library, for the failure message
  std::function<bool()> run;
};

bool runtime_status() {
  if (sqgetctx() == nullptr) return false;
  sqsetcode(-201);
  sqlctx* ctx = sqgetctx();
  bool ok = ctx != nullptr && *ctx->sqlcode == -201;
  char state[6];
  ok = ok && sqlstatefind(state, -201, nullptr) == 0;
  rt_sqclrca(sqgetctx());
  return ok;
}

bool runtime_env() {
  const char* v = envget("QVR_FORK_PROBE");
  char picture[32];
  fmtstr(picture);
  rt_sqgetuser();
  ospasswd* pw = ospwrecord();
  return v != nullptr && strcmp(v, "on") == 0 && picture[0] != '\0' && pw != nullptr;
}

bool runtime_auth() {
  hostlogin r;
  memset(&r, 0, sizeof r);
  strcpy(r.user, "alice");
  return sqauthok(&r) == 1;
}

bool registry_read() {
  QorvSqlHostsRecord e;
  memset(&e, 0, sizeof e);
  strcpy(e.server, "forksrv");
  if (QorvRegSqlHosts("", QVR_REG_READ, QVR_KEY_SQLHOSTS, 1, &e) != 0) return false;
  uint32_t len = 0, count = 0;
  return strcmp(e.host, "forkhost") == 0 &&
         QorvRegSqlHostsEnum("", QVR_KEY_SQLHOSTS, nullptr, &len, &count) == 0 && count >= 1;
}

bool locale_load() {
  xn_locrec* loc = nullptr;
  if (xn_lc_load(&loc, "en_us.8859-1", nullptr, nullptr) != 0) {
    if (loc != nullptr) xn_lc_unload(loc);
    return false;
  }
  unsigned char out[16];
  int n = xn_tombsupper(loc, out, reinterpret_cast<const unsigned char*>("fork"));
  bool ok = n == 4 && memcmp(out, "FORK", 4) == 0;
  xn_lc_unload(loc);
  return ok;
}

bool hooks_call() {
  void* p = xn_ext_malloc(64);
  if (p == nullptr) return false;
  memset(p, 1, 64);
  xn_ext_free(p);
  const char* v = xn_ext_getenv("QVR_FORK_PROBE");
  return v != nullptr && strcmp(v, "on") == 0;
}

const std::vector<Work>& runtime_work() {
  static const std::vector<Work> w = {
      {'s', "runtime status", runtime_status},
      {'e', "runtime environment", runtime_env},
      {'a', "runtime authentication", runtime_auth},
  };
  return w;
}

const std::vector<Work>& all_work() {
  static const std::vector<Work> w = [] {
    std::vector<Work> v = runtime_work();
    v.push_back({'r', "qvrcfg registry", registry_read});
    v.push_back({'l', "qvrloc locale", locale_load});
    v.push_back({'h', "qvrhook hooks", hooks_call});
    return v;
  }();
  return w;
}

const char* name_of(const std::vector<Work>& work, char tag) {
  for (const Work& w : work)
    if (w.tag == tag) return w.name;
  return "start-up";
}

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void pause_ms(int ms) {
  timespec ts{0, static_cast<long>(ms) * 1000000L};
  nanosleep(&ts, nullptr);
}

class ForkWhileBusy : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvr-fork-reg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    reg_ = tmpl;
    setenv("QVR_REGISTRY", reg_.c_str(), 1);
    setenv("QVR_FORK_PROBE", "on", 1);
    QorvSqlHostsRecord e;
    memset(&e, 0, sizeof e);
    strcpy(e.server, "forksrv");
    strcpy(e.host, "forkhost");
    strcpy(e.service, "svc");
    strcpy(e.protocol, "onsoctcp");
    ASSERT_EQ(QorvRegSqlHosts("", QVR_REG_WRITE, QVR_KEY_SQLHOSTS, 1, &e), 0);
    // The installation tree holds the SQLSTATE table and the default
    // authentication module, which allows every login.
    dir_setting_ = std::string("QUORVANTDIR=") + QVR_TEST_DIST;
    ASSERT_EQ(rt_qvr_putenv(dir_setting_.c_str()), 0);
    ASSERT_EQ(rt_qvr_putenv("QUORVANTSQLHOSTS="), 0);
  }
  void TearDown() override {
    unsetenv("QVR_FORK_PROBE");
    unsetenv("QVR_REGISTRY");
    std::string cmd = "rm -rf '" + reg_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Runs `work` once single-threaded (it must succeed), then keeps one
  // thread per unit busy with it while the main thread forks kForks
  // children that each run every unit once. The first hung child ends the
  // rounds.
  void run(const std::vector<Work>& work) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // This toolchain's sanitizers do not hold their own allocator's locks
    // (the thread checker: its shadow bookkeeping of allocations) across
    // fork(): a child of a busy process can hang in its first allocation
    // whatever the libraries do. The normal build runs these tests.
    GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
#endif
    for (const Work& w : work) ASSERT_TRUE(w.run()) << w.name << " fails even without fork";

    std::atomic<bool> stop{false};
    std::vector<int> worker_failures(work.size(), 0);
    std::vector<std::thread> workers;
    for (size_t i = 0; i < work.size(); ++i) {
      workers.emplace_back([&, i] {
        const Work& w = work[i];
        while (!stop.load(std::memory_order_relaxed))
          if (!w.run()) ++worker_failures[i];
      });
    }

    std::vector<std::string> problems;
    for (int round = 0; round < kForks; ++round) {
      int fds[2];
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        int status = 0;
        for (const Work& w : work) {
          if (write(fds[1], &w.tag, 1) != 1) _exit(3);
          if (!w.run()) status = 1;
        }
        if (write(fds[1], "#", 1) != 1) _exit(3);
        _exit(status);
      }
      close(fds[1]);
      if (pid < 0) {
        close(fds[0]);
        problems.push_back("fork failed");
        break;
      }
      int status = 0;
      bool ended = false;
      for (int64_t deadline = now_ms() + kChildBoundMs; now_ms() < deadline;) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
          ended = true;
          break;
        }
        pause_ms(1);
      }
      if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      char progress[64];
      ssize_t n = read(fds[0], progress, sizeof progress);
      close(fds[0]);
      char last = n > 0 ? progress[n - 1] : '?';
      if (!ended) {
        problems.push_back("child " + std::to_string(round) + " hung in " + name_of(work, last));
        break;
      } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        problems.push_back("child " + std::to_string(round) + " failed (status " +
                           std::to_string(status) + ", last step " + name_of(work, last) + ")");
      }
    }
    stop.store(true);
    for (auto& t : workers) t.join();
    for (const std::string& p : problems) ADD_FAILURE() << p;
    for (size_t i = 0; i < worker_failures.size(); ++i)
      EXPECT_EQ(worker_failures[i], 0) << work[i].name << " failed in a worker thread";
  }

  std::string reg_, dir_setting_;
};

// The runtime's own locks: the seven process mutexes, the thread-storage
// set-up, the SQLSTATE load, the date picture, the password record and the
// module loader.
TEST_F(ForkWhileBusy, RuntimeChildrenFindEveryLockFree) { run(runtime_work()); }

// All four libraries at once.
TEST_F(ForkWhileBusy, ChildrenCallEveryLibrary) { run(all_work()); }

}  // namespace
