// MATCHES and LIKE under threads: threads matching their own patterns keep
// their own cached compiled pattern, and the collating table can be built
// again (a locale switch) while others match with the one they hold.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qvrloc/runtime.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "values/match/match.h"

namespace {

TEST(MatchThreads, OwnPatternsWhileTheTableIsRebuilt) {
  ASSERT_NE(valstateget(), nullptr);
  ASSERT_EQ(xnv_envinit(xnv_curmode()), 0);
  xn_locrec* program = xnv_env.locale;
  int32_t flags[XNV_NCATS];
  xn_locrec* utf8 = nullptr;
  ASSERT_EQ(xnv_loadlocale(&utf8, "en_US.utf8", flags), 0);
  xnv_env.locale = utf8;
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; i++)
    ts.emplace_back([&, i] {
      if (valstateget() == nullptr) {
        wrong++;
        return;
      }
      // Each thread has a pattern of its own: a cache shared between threads
      // would be replaced under them at every call.
      std::string pat = "*x" + std::to_string(i) + "?[a-c]*";
      std::string yes = "abx" + std::to_string(i) + "zb\xc3\xa4";
      std::string no = "abx" + std::to_string(i + 1) + "zb";
      for (int n = 0; n < 3000; n++) {
        int a = matchtext(yes.data(), static_cast<int>(yes.size()), pat.data(), static_cast<int>(pat.size()), '*',
                          '?', '\\', 0);
        int b = matchtext(no.data(), static_cast<int>(no.size()), pat.data(), static_cast<int>(pat.size()), '*',
                          '?', '\\', 0);
        if (a != 1 || b != 0) wrong++;
      }
    });
  std::thread forget([&] {
    while (!stop.load()) {
      matchforget();
      std::this_thread::yield();
    }
  });
  for (auto& t : ts) t.join();
  stop = true;
  forget.join();
  EXPECT_EQ(wrong.load(), 0);
  xnv_env.locale = program;
  matchforget();
  xn_lc_unload(utf8);
}

}  // namespace
