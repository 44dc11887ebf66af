// Speed of DECIMAL addition, multiplication and division on 16- and 32-digit
// operands, beside two peers on this machine: Intel's decimal floating-point
// library (decimal128, when the build found it) and plain 128-bit integer
// arithmetic on the same digits as a floor.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>

#include "values/number/valrec.h"

#if QVR_HAVE_BID
#define DECIMAL_CALL_BY_REFERENCE 0
#define DECIMAL_GLOBAL_ROUNDING 0
#define DECIMAL_GLOBAL_EXCEPTION_FLAGS 0
#include <bid_conf.h>
#include <bid_functions.h>
#endif

namespace {

// Two operands of the given number of decimal digits (16 or 32), with
// integer and fraction parts, as text: "1234...5678.9012..." style.
std::string operand(int digits, int which) {
  const char* a = "73915846205718364927581036482917";
  const char* b = "28461937520846175395028461739204";
  const std::string all(which == 0 ? a : b, static_cast<size_t>(digits));
  const size_t half = static_cast<size_t>(digits / 2);
  return all.substr(0, half) + "." + all.substr(half);
}

// The DECIMAL of a plain digit text with one '.' (test input, trusted).
dec_rec fromtext(const std::string& s) {
  size_t dot = s.find('.');
  std::string ip = s.substr(0, dot), fp = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (ip.size() % 2) ip = "0" + ip;
  if (fp.size() % 2) fp += "0";
  std::string all = ip + fp;
  unsigned char d[40];
  int n = 0;
  for (size_t i = 0; i < all.size(); i += 2) d[n++] = static_cast<unsigned char>((all[i] - '0') * 10 + all[i + 1] - '0');
  dec_rec v;
  decnorm(&v, 1, static_cast<int>(ip.size() / 2), d, n);
  return v;
}

using Op = int (*)(const dec_rec*, const dec_rec*, dec_rec*);

// Operands and result of each side, each at the start of a cache line of
// its own: on the stack their place changed from one run to the next, and
// with it (records and digit words split across lines or not) the time of
// both sides, by up to a half.
template <typename T>
struct alignas(64) Slots {
  T a;
  alignas(64) T b;
  alignas(64) T r;
};

template <Op op>
void BM_dec(benchmark::State& st) {
  int digits = static_cast<int>(st.range(0));
  static Slots<dec_rec> v;
  v.a = fromtext(operand(digits, 0));
  v.b = fromtext(operand(digits, 1));
  for (auto _ : st) {
    benchmark::DoNotOptimize(&v.a);
    benchmark::DoNotOptimize(&v.b);
    op(&v.a, &v.b, &v.r);
    benchmark::DoNotOptimize(&v.r);
  }
}
BENCHMARK(BM_dec<decadd>)->Name("decadd")->Arg(16)->Arg(32);
BENCHMARK(BM_dec<decmul>)->Name("decmul")->Arg(16)->Arg(32);
BENCHMARK(BM_dec<decdiv>)->Name("decdiv")->Arg(16)->Arg(32);

// 128-bit integers holding the same digits (scale dropped): a floor for what
// fixed-point arithmetic costs. A 32-digit product does not fit; multiply
// then runs on the 16-digit operands only.
__int128 toint128(const std::string& s) {
  __int128 v = 0;
  for (char c : s)
    if (c != '.') v = v * 10 + (c - '0');
  return v;
}

enum { kAdd, kMul, kDiv };

template <int kind>
void BM_int128(benchmark::State& st) {
  int digits = static_cast<int>(st.range(0));
  __int128 a = toint128(operand(digits, 0)), b = toint128(operand(digits, 1)) / 1000, r = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    if (kind == kAdd) r = a + b;
    if (kind == kMul) r = a * b;
    if (kind == kDiv) r = a / b;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_int128<kAdd>)->Name("int128_add")->Arg(16)->Arg(32);
BENCHMARK(BM_int128<kMul>)->Name("int128_mul")->Arg(16);
BENCHMARK(BM_int128<kDiv>)->Name("int128_div")->Arg(16)->Arg(32);

#if QVR_HAVE_BID
template <int kind>
void BM_bid128(benchmark::State& st) {
  int digits = static_cast<int>(st.range(0));
  _IDEC_flags flags = 0;
  std::string sa = operand(digits, 0), sb = operand(digits, 1);
  static Slots<BID_UINT128> v;
  v.a = bid128_from_string(sa.data(), BID_ROUNDING_TO_NEAREST, &flags);
  v.b = bid128_from_string(sb.data(), BID_ROUNDING_TO_NEAREST, &flags);
  for (auto _ : st) {
    benchmark::DoNotOptimize(v.a);
    benchmark::DoNotOptimize(v.b);
    if (kind == kAdd) v.r = bid128_add(v.a, v.b, BID_ROUNDING_TO_NEAREST, &flags);
    if (kind == kMul) v.r = bid128_mul(v.a, v.b, BID_ROUNDING_TO_NEAREST, &flags);
    if (kind == kDiv) v.r = bid128_div(v.a, v.b, BID_ROUNDING_TO_NEAREST, &flags);
    benchmark::DoNotOptimize(v.r);
  }
}
BENCHMARK(BM_bid128<kAdd>)->Name("bid128_add")->Arg(16)->Arg(32);
BENCHMARK(BM_bid128<kMul>)->Name("bid128_mul")->Arg(16)->Arg(32);
BENCHMARK(BM_bid128<kDiv>)->Name("bid128_div")->Arg(16)->Arg(32);
#endif

}  // namespace

BENCHMARK_MAIN();
