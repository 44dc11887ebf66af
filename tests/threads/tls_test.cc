// Per-thread state: each thread gets exactly the blocks it asks for, blocks
// come from the C-library table's allocator and are all given back when the
// thread ends, and many threads can call in at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"

namespace {

// Fresh threads ask for value-state, OS and context blocks, and tlspeek then shows which of them
// their records hold. The work is done inside new threads because a block made earlier on the main
// thread would spoil the expectations. For the leak test, counting functions replace the allocator
// entries in cx_table, and the live total is compared before and after a thousand threads have
// been joined. That total is atomic because allocations and frees come from many threads at once.
std::atomic<long> live;
void* counting_malloc(size_t n) {
  void* p = malloc(n);
  if (p) live++;
  return p;
}
void* counting_calloc(size_t n, size_t s) {
  void* p = calloc(n, s);
  if (p) live++;
  return p;
}
void* counting_realloc(void* p, size_t n) {
  void* q = realloc(p, n);
  // A null p with a result is a new block and a zero size that returns null is a free; an ordinary
  // resize leaves the total alone.
  if (q && !p) live++;
  if (!n && p && !q) live--;
  return q;
}
void counting_free(void* p) {
  if (p) live--;
  free(p);
}

// Installs the counting allocator for the life of the object.
class CountingAllocator {
 public:
  CountingAllocator() {
    // The order malloc, free, calloc, realloc must match the destructor, or a slot would get
    // another function back.
    saved_[0] = cx_table[CX_MALLOC];
    saved_[1] = cx_table[CX_FREE];
    saved_[2] = cx_table[CX_CALLOC];
    saved_[3] = cx_table[CX_REALLOC];
    rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(&counting_malloc), 0);
    rt_qorvcexp(CX_FREE, reinterpret_cast<void*>(&counting_free), 0);
    rt_qorvcexp(CX_CALLOC, reinterpret_cast<void*>(&counting_calloc), 0);
    rt_qorvcexp(CX_REALLOC, reinterpret_cast<void*>(&counting_realloc), 0);
  }
  ~CountingAllocator() {
    cx_table[CX_MALLOC] = saved_[0];
    cx_table[CX_FREE] = saved_[1];
    cx_table[CX_CALLOC] = saved_[2];
    cx_table[CX_REALLOC] = saved_[3];
  }

 private:
  qvr::cx_slot saved_[4];
};

struct Seen {
  bool vs, os, ctx;
};

// Bit 1 of kinds asks for the value state and bit 2 for the OS block. The join makes the thread's
// write to s visible here.
Seen blocks_after(int kinds) {
  Seen s{};
  std::thread t([&] {
    if (kinds & 1) {
      EXPECT_NE(valstateget(), nullptr);
    }
    if (kinds & 2) {
      EXPECT_NE(ostcbget(), nullptr);
    }
    // tlspeek reports the record without making one, so looking does not disturb what is measured.
    tlsrec* rec = tlspeek();
    ASSERT_NE(rec, nullptr);
    s = {rec->vs != nullptr, rec->os != nullptr, rec->ctx != nullptr};
    // The same block comes back on the next request.
    if (kinds & 1) {
      EXPECT_EQ(valstateget(), rec->vs);
    }
    if (kinds & 2) {
      EXPECT_EQ(ostcbget(), rec->os);
    }
  });
  t.join();
  return s;
}

TEST(ThreadState, AThreadGetsExactlyTheBlocksItAsksFor) {
  Seen a = blocks_after(1);
  EXPECT_TRUE(a.vs);
  EXPECT_FALSE(a.os);
  EXPECT_FALSE(a.ctx);
  Seen b = blocks_after(2);
  EXPECT_FALSE(b.vs);
  EXPECT_TRUE(b.os);
  EXPECT_FALSE(b.ctx);
}

TEST(ThreadState, AThreadThatNeverCallsInHasNoRecord) {
  std::thread t([] { EXPECT_EQ(tlspeek(), nullptr); });
  t.join();
}

TEST(ThreadState, NewBlocksStartZeroedWithTheirInitialValues) {
  std::thread t([] {
    OSTCB* os = ostcbget();
    ASSERT_NE(os, nullptr);
    EXPECT_EQ(os->forkflag, 0);
    EXPECT_EQ(os->spare, -1);
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->ansiwarn_state, 1);
    EXPECT_EQ(ctx->curconn, nullptr);
    EXPECT_EQ(*ctx->sqlcode, 0);
    EXPECT_STREQ(ctx->sqlstate, "00000");
    EXPECT_EQ(ctx->sqlca->sqlcode, 0);
  });
  t.join();
}

TEST(ThreadState, ErrorNumbersWithAndWithoutAValueState) {
  std::thread t([] {
    EXPECT_EQ(fntoerrno(), 0);
    // These three reads must come before the setters: a thread with nothing set answers 0 from
    // fntoerrno but -406 from the two getters.
    EXPECT_EQ(gettoerrno(), -406);
    EXPECT_EQ(getlcerrno(), -406);
    EXPECT_EQ(settoerrno(-1210), -1210);
    EXPECT_EQ(gettoerrno(), -1210);
    EXPECT_EQ(fntoerrno(), -1210);
    EXPECT_EQ(setlcerrno(-23101), -23101);
    EXPECT_EQ(getlcerrno(), -23101);
    EXPECT_EQ(fnforkflag(), 0);
    forkflagset(1);
    EXPECT_EQ(fnforkflag(), 1);
  });
  t.join();
}

TEST(ThreadState, LocaleSetUpErrorIsReportedOnceAndTheCallFails) {
  // The status setter derives SQLSTATE from the installed table.
  ASSERT_EQ(rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST), 0);
  std::thread t([] {
    // Fetch the context while the mode is still valid; the failing call below returns null, and
    // its error is read through this pointer.
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    int16_t mode = xnv_env.mode;
    xnv_env.mode = 3;  // no such locale mode
    EXPECT_EQ(sqgetctx(), nullptr);
    xnv_env.mode = mode;
    EXPECT_EQ(*ctx->sqlcode, -23111);
    EXPECT_EQ(ctx->sqlca->sqlcode, -23111);
    EXPECT_EQ(ctx->lcerr_guard, 0);
    EXPECT_EQ(sqgetctx(), ctx);
  });
  t.join();
}

TEST(ThreadState, ThousandThreadsLeaveNothingBehind) {
  CountingAllocator counting;
  // Process-wide set-up (environment store and the like) happens once and
  // lives to the end of the process; let it happen before counting.
  ASSERT_NE(sqgetctx(), nullptr);
  long before = live.load();
  constexpr int kThreads = 1000;
  constexpr int kWave = 50;
  std::atomic<int> made{0};
  for (int wave = 0; wave < kThreads / kWave; wave++) {
    std::vector<std::thread> ts;
    for (int i = 0; i < kWave; i++) {
      ts.emplace_back([&, i] {
        // Every combination of blocks, and repeated calls.
        if (i % 3 != 1) valstateget();
        // A remainder of 0 asks for both blocks, 1 for the OS block alone and 2 for the value
        // state alone.
        if (i % 3 != 2) ostcbget();
        for (int k = 0; k < 3; k++) {
          sqlctx* ctx = sqgetctx();
          if (ctx != nullptr) made++;
        }
      });
    }
    // Joining after every wave keeps at most 50 of these threads alive and lets their blocks be
    // given back before the final count.
    for (auto& t : ts) t.join();
  }
  EXPECT_EQ(made.load(), 3 * kThreads);
  EXPECT_EQ(live.load(), before) << "blocks of ended threads were not freed";
}

TEST(ThreadState, ConcurrentThreadsKeepTheirOwnStatus) {
  constexpr int kThreads = 16;
  std::vector<std::thread> ts;
  std::atomic<int> wrong{0};
  for (int i = 0; i < kThreads; i++) {
    ts.emplace_back([&, i] {
      for (int k = 0; k < 2000; k++) {
        sqlctx* ctx = sqgetctx();
        if (ctx == nullptr) {
          wrong++;
          continue;
        }
        *ctx->sqlcode = -(i * 10000 + k);
        // k stays below 2000, so the values of two threads cannot meet: thread 3 in round 5 stores
        // -30005.
        if (sqgetctx() != ctx || *ctx->sqlcode != -(i * 10000 + k)) wrong++;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
