// Status and diagnostics across threads: the process-wide SQLSTATE table is
// loaded once while many threads report their first status at the same time,
// and each thread's status areas and records stay its own.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qvrrun/status.h"
#include "run/sqlstate_fixture.h"
#include "runtime/core/diag.h"
#include "runtime/core/status.h"

namespace {

class StatusThreads : public qvr::test::StatusFixture {};

TEST_F(StatusThreads, FirstLookupsRaceForOneLoad) {
  constexpr int kThreads = 16;
  std::atomic<int> go{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      sqlctx* ctx = sqgetctx();
      if (ctx == nullptr) {
        wrong++;
        return;
      }
      while (go.load() == 0) {
      }
      for (int i = 0; i < 200; i++) {
        rt_sqclrca(ctx);
        int code = (i + t) % 2 == 0 ? -206 : 100;
        if (sqsetcode(code) != code) wrong++;
        if (std::string(fnsqlstate()) != (code == -206 ? "42S02" : "02000")) wrong++;
        if (diagwarn(1) != 0) wrong++;
        int n = 0;
        itemreq items[] = {{&n, 1, 102, 4, 0}, {nullptr, 0, 0, 0, 0}};
        rt_iqgetdiag(items, -1);
        if (n != 2) wrong++;  // the status and the warning
        if (fnsqlca()->sqlcode != code) wrong++;
      }
    });
  }
  go = 1;
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
