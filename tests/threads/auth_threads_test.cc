// The authentication hook and the temporary names from many threads at
// once: every thread loads, calls and releases the module on its own and
// gets its own answer; concurrent temporary names never repeat.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "oslib/osfutil.h"
#include "runtime/conn/auth.h"
#include "runtime/env/env.h"
#include "runtime/core/tls.h"

namespace {

TEST(AuthThreads, EachThreadGetsItsOwnAnswer) {
  // In the build tree: every directory above a module must be closed to others.
  std::string tmpl = std::string(QVR_TEST_BIN) + "/qvr-auth-threads-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  std::string dir = tmpl;
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/lib").c_str(), 0755), 0);
  std::string cmd = "cp '" + std::string(QVR_TEST_DIST) + "/lib/libqvrauthtest.so' '" + dir +
                    "/lib/libvuviride.so'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string setting = "QUORVANTDIR=" + dir;
  ASSERT_EQ(rt_qvr_putenv(setting.c_str()), 0);

  constexpr int kThreads = 8, kCalls = 25;
  std::vector<std::thread> threads;
  std::vector<int> bad(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &bad] {
      for (int k = 0; k < kCalls; ++k) {
        hostlogin r;
        memset(&r, 0, sizeof r);
        std::string want = "u" + std::to_string(i) + "-" + std::to_string(k);
        snprintf(r.user, sizeof r.user, "as=%s", want.c_str());
        if (sqauthok(&r) != 1 || want != r.user || "pw-" + want != r.password) ++bad[i];
        hostlogin no;
        memset(&no, 0, sizeof no);
        strcpy(no.user, "refuse");
        if (sqauthok(&no) != 0) ++bad[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(bad[i], 0) << "thread " << i;
  cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(TmpNameThreads, NamesNeverRepeat) {
  constexpr int kThreads = 6, kNames = 200;
  std::mutex m;
  std::set<std::string> seen;
  int dup = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < kNames; ++k) {
        char name[] = "/nonexistent-qvr-dir/tNNNXXXXX";
        if (ostmpname(name) == nullptr) continue;
        std::lock_guard<std::mutex> g(m);
        if (!seen.insert(name).second) ++dup;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(dup, 0);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kNames));
}

}  // namespace
