// Cost of the statement entry path per call: the sqlca accessor and the
// statement start, each on 1, 4 and 16 threads. Both obtain the thread's
// context (thread storage plus the per-call locale check) and must scale
// with the threads: no process-wide lock is taken once set-up has run.
#include <benchmark/benchmark.h>

#include "qvrrun/status.h"
#include "runtime/status.h"
#include "runtime/tls.h"

namespace {

void BM_fnsqlca(benchmark::State& state) {
  benchmark::DoNotOptimize(fnsqlca());  // makes this thread's context
  for (auto _ : state) benchmark::DoNotOptimize(fnsqlca());
}
BENCHMARK(BM_fnsqlca)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The export: context lookup plus the statement start.
void BM_sqclrca_export(benchmark::State& state) {
  _sqclrca();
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

}  // namespace

BENCHMARK_MAIN();
