// The counting and the sweep shared by both kinds of AllocFail.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include "tests/support/alloc_fail.h"
#include "tests/support/alloc_fail_state.h"

namespace qvr::test {

namespace {
std::atomic<long> g_nth{0};
std::atomic<long> g_calls{0};
std::atomic<bool> g_refused{false};
std::atomic<bool> g_armed{false};
}  // namespace

namespace alloc_state {
void* failing_malloc(size_t size) {
  long c = g_calls.fetch_add(1) + 1;
  if (c == g_nth.load()) {
    g_refused.store(true);
    return nullptr;
  }
  return malloc(size);
}
}  // namespace alloc_state

void AllocFail::arm(long nth) {
  bool was = g_armed.exchange(true);
  EXPECT_FALSE(was) << "two allocation-failure guards at once";
  g_nth.store(nth);
  g_calls.store(0);
  g_refused.store(false);
}

AllocFail::AllocFail(void (*saved)(), Restore restore) : saved_(saved), restore_(restore) {}

AllocFail::~AllocFail() {
  restore_(saved_);
  g_nth.store(0);
  g_armed.store(false);
}

long AllocFail::calls() const { return g_calls.load(); }
bool AllocFail::failed() const { return g_refused.load(); }

long sweep_alloc_failures(AllocFail (*make)(long nth), const std::function<int()>& op,
                          const std::function<void(long n, int result)>& check, long limit) {
  long refusals = 0;
  for (long n = 1;; ++n) {
    if (n > limit) {
      ADD_FAILURE() << "the operation still allocates after " << limit << " allocations";
      return refusals;
    }
    int result;
    bool refused;
    {
      AllocFail guard = make(n);
      result = op();
      refused = guard.failed();
    }
    if (!refused) return refusals;
    ++refusals;
    check(n, result);
  }
}

}  // namespace qvr::test
