// The by-name bind areas from two threads at once: each thread sizes and
// fills its own areas, keeps its own deferred bind error, and its areas go
// with the thread (the leak check of the sanitizer build sees them freed).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foreign/byname/byname.h"
#include "qvrrun/types.h"
#include "runtime/core/tls.h"
#include "tests/support/installation_tree.h"

namespace {

TEST(ByNameThreads, EachThreadBindsIntoItsOwnAreas) {
  constexpr int kRounds = 2000;
  std::vector<int> bad(2, 0);
  auto body = [&bad](int me) {
    sqlctx* ctx = sqgetctx();
    if (ctx == nullptr) {
      bad[static_cast<size_t>(me)] = -1;
      return;
    }
    int32_t vals[8] = {};
    for (int round = 0; round < kRounds; ++round) {
      int n = 2 + me * 3 + round % 3;  // the two threads never size alike
      sqlda_t* in = qbn_alloc_isqlda(n);
      if (in != &ctx->bn_in || in->sqld != n) ++bad[static_cast<size_t>(me)];
      for (int i = 0; i < n; ++i)
        if (qbn_ibind(CINTTYPE, &vals[i], 4, 0, nullptr, 0) != 0) ++bad[static_cast<size_t>(me)];
      // One too many: this thread's error only.
      if (qbn_ibind(CINTTYPE, &vals[0], 4, 0, nullptr, 0) != -428) ++bad[static_cast<size_t>(me)];
      for (int i = 0; i < n; ++i)
        if (in->sqlvar[i].sqldata != reinterpret_cast<char*>(&vals[i]) || in->sqlvar[i].sqltype != CLONGTYPE)
          ++bad[static_cast<size_t>(me)];
      if (ctx->bind_error != -428) ++bad[static_cast<size_t>(me)];
      ctx->bind_error = 0;
    }
  };
  std::thread a(body, 0), b(body, 1);
  a.join();
  b.join();
  EXPECT_EQ(bad[0], 0);
  EXPECT_EQ(bad[1], 0);
}

}  // namespace
