// Test support: fails the Nth allocation of a library, so that a test can
// walk every allocation of an operation and see each failure handled.
//
// Use:
//   auto guard = qvr::test::AllocFail::runtime(3);
//   int rc = operation();           // its third allocation returns null
//   guard.calls();                  // allocations seen while armed
//
//   qvr::test::sweep_alloc_failures(&qvr::test::AllocFail::runtime,
//       [&] { return operation(); },
//       [&](long n, int rc) { EXPECT_EQ(rc, -406) << n; undo(); });
//
// runtime() replaces the C-library table's allocation slots of qvrrun (malloc,
// slot 32, with calloc and realloc, counted together), so it also sees what
// the locale library allocates through the hooks the runtime installs;
// locale() replaces qvrloc's malloc hook directly. A refused realloc leaves
// its block as it was; every allocation that is not refused goes to the C
// library. One guard at a time.
#pragma once

#include <functional>

namespace qvr::test {

class AllocFail {
 public:
  // Arm a guard: allocation number nth (from 1, counted from now) fails
  // once; 0 fails none and only counts.
  static AllocFail runtime(long nth);
  static AllocFail locale(long nth);

  // Puts the previous functions back (for locale(): the library's default).
  ~AllocFail();
  AllocFail(const AllocFail&) = delete;
  AllocFail& operator=(const AllocFail&) = delete;

  // Allocations seen since the guard was armed, the refused one included.
  long calls() const;
  // True once the nth allocation has been refused.
  bool failed() const;

 private:
  using Slot = void (*)();
  using Restore = void (*)(const Slot* saved);
  AllocFail(const Slot* saved, int n, Restore restore);
  static void arm(long nth);
  Slot saved_[3] = {};
  Restore restore_;
};

// Runs op with allocation n failing for n = 1, 2, ... until a run makes fewer
// than n allocations, that is until op ran with nothing refused; check(n,
// result) follows each run in which allocation n was refused (and may undo
// what the run left). Returns the number of such runs; an operation that
// still allocates after limit allocations ends the sweep with a test failure.
long sweep_alloc_failures(AllocFail (*make)(long nth), const std::function<int()>& op,
                          const std::function<void(long n, int result)>& check, long limit = 100000);

}  // namespace qvr::test
