// Speed of DECIMAL text both ways (deccvasc, dectoasc) on 16- and 32-digit
// numbers, beside the peers on this machine: the C library's strtod and
// snprintf for doubles, and Intel's decimal floating-point library's
// decimal128 from and to string (when the build found it).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qvrrun/env.h"
#include "qvrrun/values.h"

#if QVR_HAVE_BID
#define DECIMAL_CALL_BY_REFERENCE 0
#define DECIMAL_GLOBAL_ROUNDING 0
#define DECIMAL_GLOBAL_EXCEPTION_FLAGS 0
#include <bid_conf.h>
#include <bid_functions.h>
#endif

namespace {

// A numeric text of 16 or 32 significant digits, half of them decimals,
// with a sign: "-73915846.20571836".
std::string text(int digits) {
  const std::string all = "73915846205718364927581036482917";
  const size_t half = static_cast<size_t>(digits / 2);
  return "-" + all.substr(0, half) + "." + all.substr(half, half);
}

// The runtime reads its locale objects from the installation tree.
bool setup() {
  static char dir[] = "QUORVANTDIR=" QVR_TEST_DIST;
  static const bool done = qvr_putenv(dir) == 0;
  return done;
}

void BM_deccvasc(benchmark::State& st) {
  setup();
  const std::string t = text(static_cast<int>(st.range(0)));
  dec_rec d;
  if (deccvasc(t.data(), static_cast<int>(t.size()), &d) != 0) {
    st.SkipWithError("deccvasc fails: no locale set-up");
    return;
  }
  for (auto _ : st) {
    benchmark::DoNotOptimize(t.data());
    deccvasc(t.data(), static_cast<int>(t.size()), &d);
    benchmark::DoNotOptimize(&d);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_deccvasc)->Name("deccvasc")->Arg(16)->Arg(32);

void BM_dectoasc(benchmark::State& st) {
  const int digits = static_cast<int>(st.range(0));
  const std::string t = text(digits);
  setup();
  dec_rec d;
  deccvasc(t.data(), static_cast<int>(t.size()), &d);
  char buf[48];
  if (dectoasc(&d, buf, digits + 2, -1) != 0) {
    st.SkipWithError("dectoasc fails: no locale set-up");
    return;
  }
  for (auto _ : st) {
    benchmark::DoNotOptimize(&d);
    dectoasc(&d, buf, digits + 2, -1);
    benchmark::DoNotOptimize(buf);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_dectoasc)->Name("dectoasc")->Arg(16)->Arg(32);

// A double has 17 significant digits at most; both arguments read and write
// the 16-digit text (the 32-digit one is cut by the type).
void BM_strtod(benchmark::State& st) {
  const std::string t = text(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    benchmark::DoNotOptimize(t.data());
    double x = strtod(t.c_str(), nullptr);
    benchmark::DoNotOptimize(x);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_strtod)->Name("glibc_strtod")->Arg(16)->Arg(32);

void BM_snprintf(benchmark::State& st) {
  const std::string t = text(static_cast<int>(st.range(0)));
  double x = strtod(t.c_str(), nullptr);
  char buf[48];
  for (auto _ : st) {
    benchmark::DoNotOptimize(x);
    snprintf(buf, sizeof buf, "%.8f", x);
    benchmark::DoNotOptimize(buf);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_snprintf)->Name("glibc_snprintf")->Arg(16);

#if QVR_HAVE_BID
void BM_bidfrom(benchmark::State& st) {
  std::string t = text(static_cast<int>(st.range(0)));
  _IDEC_flags flags = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(t.data());
    BID_UINT128 x = bid128_from_string(t.data(), BID_ROUNDING_TO_NEAREST, &flags);
    benchmark::DoNotOptimize(x);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_bidfrom)->Name("bid128_from_string")->Arg(16)->Arg(32);

void BM_bidto(benchmark::State& st) {
  std::string t = text(static_cast<int>(st.range(0)));
  _IDEC_flags flags = 0;
  BID_UINT128 x = bid128_from_string(t.data(), BID_ROUNDING_TO_NEAREST, &flags);
  char buf[64];
  for (auto _ : st) {
    benchmark::DoNotOptimize(x);
    bid128_to_string(buf, x, &flags);
    benchmark::DoNotOptimize(buf);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_bidto)->Name("bid128_to_string")->Arg(16)->Arg(32);
#endif

}  // namespace

BENCHMARK_MAIN();
