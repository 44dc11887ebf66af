// The number and money conventions under threads: many threads that need
// them at once set them up once, and every thread sees complete fields.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "values/locenv/monconv.h"
#include "values/locenv/xnvenv.h"

namespace {

TEST(MoneyConventionThreads, FirstReadersSetUpOnceAndSeeCompleteFields) {
  ASSERT_NE(valstateget(), nullptr);
  ASSERT_EQ(envpush("DBMONEY", "DM,"), 0);
  for (int round = 0; round < 20; round++) {
    monforget();
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    std::vector<std::string> seen(8);
    for (int i = 0; i < 8; i++)
      ts.emplace_back([&, i] {
        valstateget();
        while (!go.load()) std::this_thread::yield();
        const monconv_rec* m = monget();
        seen[i] = std::string(m->frontsym) + "|" + m->decsep + "|" + m->thousep + "|" +
                  std::to_string(m->decseplen) + std::to_string(monfrontlen());
      });
    go = true;
    for (auto& t : ts) t.join();
    for (const std::string& s : seen) EXPECT_EQ(s, "DM|,|.|12") << round;
  }
  qvr::envpushes_forget();
  monforget();
}

}  // namespace
