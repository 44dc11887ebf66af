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
  std::string s(which == 0 ? a : b, static_cast<size_t>(digits));
  size_t half = static_cast<size_t>(digits / 2);
  return s.substr(0, half) + "." + s.substr(half);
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

template <Op op>
void BM_dec(benchmark::State& st) {
  int digits = static_cast<int>(st.range(0));
  dec_rec a = fromtext(operand(digits, 0)), b = fromtext(operand(digits, 1)), r;
  for (auto _ : st) {
    benchmark::DoNotOptimize(&a);
    benchmark::DoNotOptimize(&b);
    op(&a, &b, &r);
    benchmark::DoNotOptimize(&r);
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
  BID_UINT128 a = bid128_from_string(sa.data(), BID_ROUNDING_TO_NEAREST, &flags);
  BID_UINT128 b = bid128_from_string(sb.data(), BID_ROUNDING_TO_NEAREST, &flags);
  BID_UINT128 r;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    if (kind == kAdd) r = bid128_add(a, b, BID_ROUNDING_TO_NEAREST, &flags);
    if (kind == kMul) r = bid128_mul(a, b, BID_ROUNDING_TO_NEAREST, &flags);
    if (kind == kDiv) r = bid128_div(a, b, BID_ROUNDING_TO_NEAREST, &flags);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_bid128<kAdd>)->Name("bid128_add")->Arg(16)->Arg(32);
BENCHMARK(BM_bid128<kMul>)->Name("bid128_mul")->Arg(16)->Arg(32);
BENCHMARK(BM_bid128<kDiv>)->Name("bid128_div")->Arg(16)->Arg(32);
#endif

}  // namespace

BENCHMARK_MAIN();
