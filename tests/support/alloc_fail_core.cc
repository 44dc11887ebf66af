// The counting and the sweep shared by both kinds of AllocFail.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include "tests/support/alloc_fail.h"
#include "tests/support/alloc_fail_state.h"

namespace qvr::test {

namespace {
// These are process-wide, so hooked allocations on other threads count too. An armed number of 0
// refuses nothing, because counting starts at 1.
std::atomic<long> g_nth{0};
std::atomic<long> g_calls{0};
std::atomic<bool> g_refused{false};
std::atomic<bool> g_armed{false};
}  // namespace

namespace alloc_state {
namespace {
// Counts one allocation: true when it is the one to refuse.
bool refuse_this() {
  // fetch_add returns the old count, so the first call is 1. Armed with 3, calls 1 and 2 go
  // through, 3 is refused and 4 onward succeed again.
  long c = g_calls.fetch_add(1) + 1;
  if (c != g_nth.load()) return false;
  g_refused.store(true);
  return true;
}
}  // namespace

void* failing_malloc(size_t size) { return refuse_this() ? nullptr : malloc(size); }
void* failing_calloc(size_t count, size_t size) { return refuse_this() ? nullptr : calloc(count, size); }
void* failing_realloc(void* p, size_t size) { return refuse_this() ? nullptr : realloc(p, size); }
}  // namespace alloc_state

void AllocFail::arm(long nth) {
  bool was = g_armed.exchange(true);
  EXPECT_FALSE(was) << "two allocation-failure guards at once";
  g_nth.store(nth);
  g_calls.store(0);
  g_refused.store(false);
}

AllocFail::AllocFail(const Slot* saved, int n, Restore restore) : restore_(restore) {
  for (int i = 0; i < n && i < 3; ++i) saved_[i] = saved[i];
}

AllocFail::~AllocFail() {
  // The hooks come out before g_armed is cleared, so the next guard cannot save a failing hook as
  // the original.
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
      // The guard's scope ends before check runs, so check's own allocations are neither counted
      // nor refused.
      AllocFail guard = make(n);
      result = op();
      refused = guard.failed();
    }
    // No refusal means the operation made fewer than n allocations. With three, runs 1 to 3 are
    // refused and run 4 ends the sweep, returning 3.
    if (!refused) return refusals;
    ++refusals;
    check(n, result);
  }
}

}  // namespace qvr::test
