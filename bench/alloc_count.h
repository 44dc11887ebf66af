// Counts the allocations made through the C-library table's allocator slot
// (which the locale set-up also hands to the locale library as its malloc
// hook) by a benchmark thread while its loop runs, and reports them per
// iteration in the "allocs" counter; the hot paths must keep it at 0. The
// count is per thread, so other threads making their contexts meanwhile do
// not show in it.
#pragma once

#include <benchmark/benchmark.h>

#include "runtime/core/cxlib.h"
#include "values/locenv/xnvenv.h"

namespace bench_alloc {

inline thread_local long count = 0;
inline void* (*table_malloc)(size_t) = nullptr;

inline void* counting_malloc(size_t n) {
  ++count;
  return table_malloc(n);
}

// Puts the counting allocator into the slot and the locale library's hooks,
// once, on the first Scope (after the library's attach has filled the table).
inline void install() {
  static const bool done = [] {
    table_malloc = reinterpret_cast<void* (*)(size_t)>(cx_table[CX_MALLOC]);
    rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(&counting_malloc), 0);
    return xnv_sethooks(XNV_CLIENT) == 0;
  }();
  (void)done;
}

// Counts from its making to its end, into the state's "allocs" counter.
class Scope {
 public:
  explicit Scope(benchmark::State& s) : state_(s), before_((install(), count)) {}
  ~Scope() {
    state_.counters["allocs"] =
        benchmark::Counter(static_cast<double>(count - before_), benchmark::Counter::kAvgIterations);
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  benchmark::State& state_;
  long before_;
};

}  // namespace bench_alloc
