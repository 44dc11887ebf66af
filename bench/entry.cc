// Cost of the statement entry path per call: the sqlca accessor and the
// statement start, each on 1, 4 and 16 threads. Both obtain the thread's
// context (thread storage plus the per-call locale check) and must scale
// with the threads: no process-wide lock is taken once set-up has run.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>
#include <thread>

#include "qvrrun/status.h"
#include "bench/alloc_count.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"

namespace {

// The locale objects of the installation tree, found through the locale
// library's search path before the first call sets the client locale up.
const bool search_path_set = [] {
  std::string x = std::string(QVR_TEST_DIST) + "/xnv/";
  setenv("XN_PATH", (x + "lc11;" + x + "cv9;" + x + "cm3").c_str(), 0);
  return true;
}();

void BM_fnsqlca(benchmark::State& state) {
  benchmark::DoNotOptimize(fnsqlca());  // makes this thread's context
  bench_alloc::Scope count(state);
  for (auto _ : state) benchmark::DoNotOptimize(fnsqlca());
}
BENCHMARK(BM_fnsqlca)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The peer: a bare thread-local read behind a call, what any per-thread
// accessor costs at least.
__attribute__((noinline)) int* bare_thread_word() {
  static thread_local int word;
  benchmark::ClobberMemory();
  return &word;
}
void BM_bare_thread_local(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(*bare_thread_word());
}
BENCHMARK(BM_bare_thread_local)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The export: context lookup plus the statement start.
void BM_sqclrca_export(benchmark::State& state) {
  _sqclrca();
  bench_alloc::Scope count(state);
  for (auto _ : state) benchmark::DoNotOptimize(_sqclrca());
}
BENCHMARK(BM_sqclrca_export)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The internal routine with the thread's context, as statement routines call it.
void BM_sqclrca_internal(benchmark::State& state) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) {
    state.SkipWithError("no thread context");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(rt_sqclrca(ctx));
}
BENCHMARK(BM_sqclrca_internal)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The locale check every entry makes once the mode is set up: the thread's
// last check compared with the generations of the C-library and hook
// tables, no lock.
void BM_locale_check(benchmark::State& state) {
  if (xnv_envinit(xnv_env.mode) != 0) {
    state.SkipWithError("locale set-up failed");
    return;
  }
  bench_alloc::Scope count(state);
  for (auto _ : state) benchmark::DoNotOptimize(xnv_envinit(xnv_env.mode));
}
BENCHMARK(BM_locale_check)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// Per-thread start-up: a new thread's first runtime call (its blocks made,
// the locale check), against a thread that makes no call.
void BM_thread_start_only(benchmark::State& state) {
  for (auto _ : state) {
    std::thread t([] { benchmark::ClobberMemory(); });
    t.join();
  }
}
BENCHMARK(BM_thread_start_only)->UseRealTime();

void BM_thread_first_call(benchmark::State& state) {
  if (sqgetctx() == nullptr) {
    state.SkipWithError("no thread context");
    return;
  }
  for (auto _ : state) {
    std::thread t([] { benchmark::DoNotOptimize(sqgetctx()); });
    t.join();
  }
}
BENCHMARK(BM_thread_first_call)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
