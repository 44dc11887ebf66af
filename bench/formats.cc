// Number and money formatting speed: xn_mbsfnum beside snprintf and
// xn_mbsfmon beside strfmon_l, on the same values, in the generated
// en_US.8859-1 locale object and the glibc locale compiled from the same
// source into the build tree; and the parsers beside strtod.
#include <benchmark/benchmark.h>
#include <locale.h>
#include <monetary.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "locale/locrec.h"
#include "locale/numfmt.h"
#include "locale/objfile.h"

namespace {

// Builds a locale record step by step: an empty record, then the registry, then the spec resolved
// to a file name, then all categories set from that file. Each step needs the one before it, and a
// failing one ends in nullptr, which ready() later turns into a skipped benchmark. On success the
// caller holds the record, and here it stays in use until the process ends.
xn_locrec* load(const char* spec) {
  setenv("QUORVANTDIR", QVR_TEST_DIST, 1);
  xn_locrec* loc = nullptr;
  if (xn_create_null_locale_4(&loc) != 0) return nullptr;
  xn_cache_registry(loc, nullptr);
  char fname[XN_PATHBUF];
  if (xn_lc_spec2lc_fname(loc, spec, fname, nullptr, nullptr) != 0) return nullptr;
  char* set = xn_setlocale_4(loc, XN_CAT_ALL, fname);
  if (set == nullptr) return nullptr;
  // The returned string only tells success from failure here, so it is released at once.
  xn_destroystring(set);
  return loc;
}

// The inputs and both locales shared by all the benchmarks, so that each library works on
// identical values. The vectors hold 1024 entries because the loops index them with & 1023;
// another size must stay a power of two and change that mask too.
struct Setup {
  xn_locrec* loc = nullptr;
  locale_t gl = static_cast<locale_t>(0);
  std::vector<int> ints;
  std::vector<double> doubles;
  std::vector<double> amounts;
  Setup() {
    loc = load("en_us.8859-1");
    std::string dir = std::string(QVR_TEST_DIST) + "/../glibc-loc";
    // glibc looks in LOCPATH when newlocale runs, so the variable has to be set before the next
    // line.
    setenv("LOCPATH", dir.c_str(), 1);
    gl = newlocale(LC_ALL_MASK, "en_US.ISO-8859-1", static_cast<locale_t>(0));
    // The fixed seed makes runs comparable. Each pass draws three times in a set order, so an
    // added or moved draw changes all the values after it.
    std::mt19937_64 r(7);
    for (int i = 0; i < 1024; ++i) {
      // The cast keeps the low 32 bits, so negative numbers occur and the widest, -2,147,483,648
      // with its commas, takes 14 characters, more than the field width of 12.
      ints.push_back(static_cast<int>(r()));
      // The remainder is made signed before the subtraction, which would otherwise wrap. The
      // results lie within about 1,023,541,453.43 either side of zero, and dividing by 977 mostly
      // leaves long fractions for %.3f to round.
      doubles.push_back(static_cast<double>(static_cast<int64_t>(r() % 2000000000000ULL) - 1000000000000LL) / 977.0);
      // Whole cents from -1,000,000.00 to 999,999.99.
      amounts.push_back(static_cast<double>(static_cast<int64_t>(r() % 200000000ULL) - 100000000LL) / 100.0);
    }
  }
};

// Built on the first call, which comes from a running benchmark and not from program start; later
// calls return the same object.
Setup& setup() {
  static Setup s;
  return s;
}

// Marks the benchmark as failed when either locale is missing. The caller must then return before
// its timing loop.
bool ready(benchmark::State& st) {
  if (setup().loc == nullptr || setup().gl == static_cast<locale_t>(0)) {
    st.SkipWithError("locale object or glibc locale missing");
    return false;
  }
  return true;
}

void BM_fnum_int(benchmark::State& st) {
  if (!ready(st)) return;
  Setup& s = setup();
  unsigned char out[64];
  size_t i = 0;
  for (auto _ : st) {
    // The mask wraps the index: i = 1024 reads entry 0 again.
    benchmark::DoNotOptimize(xn_mbsfnum(s.loc, out, 63, reinterpret_cast<const unsigned char*>("%'12d"), s.ints[i++ & 1023]));
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_fnum_int);

void BM_snprintf_int(benchmark::State& st) {
  if (!ready(st)) return;
  Setup& s = setup();
  char out[64];
  size_t i = 0;
  // snprintf takes no locale argument, so the thread's locale is switched for the ' flag to find
  // its grouping. The switch and its undoing stay outside the timed loop, and the old locale is
  // put back for the benchmarks that follow.
  locale_t old = uselocale(s.gl);
  for (auto _ : st) benchmark::DoNotOptimize(snprintf(out, sizeof out, "%'12d", s.ints[i++ & 1023]));
  uselocale(old);
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_snprintf_int);

void BM_fnum_float(benchmark::State& st) {
  if (!ready(st)) return;
  Setup& s = setup();
  unsigned char out[64];
  size_t i = 0;
  for (auto _ : st)
    benchmark::DoNotOptimize(xn_mbsfnum(s.loc, out, 63, reinterpret_cast<const unsigned char*>("%'.3f"), s.doubles[i++ & 1023]));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_fnum_float);

void BM_snprintf_float(benchmark::State& st) {
  if (!ready(st)) return;
  Setup& s = setup();
  char out[64];
  size_t i = 0;
  locale_t old = uselocale(s.gl);
  for (auto _ : st) benchmark::DoNotOptimize(snprintf(out, sizeof out, "%'.3f", s.doubles[i++ & 1023]));
  uselocale(old);
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_snprintf_float);

void BM_fmon(benchmark::State& st) {
  if (!ready(st)) return;
  Setup& s = setup();
  unsigned char out[82];
  size_t i = 0;
  for (auto _ : st)
    benchmark::DoNotOptimize(xn_mbsfmon(s.loc, out, 80, reinterpret_cast<const unsigned char*>("%n"), s.amounts[i++ & 1023]));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_fmon);

void BM_strfmon(benchmark::State& st) {
  if (!ready(st)) return;
  Setup& s = setup();
  char out[82];
  size_t i = 0;
  // strfmon_l is handed the locale directly, so no uselocale is needed. The limit of 80 matches
  // the one given to xn_mbsfmon.
  for (auto _ : st) benchmark::DoNotOptimize(strfmon_l(out, 80, s.gl, "%n", s.amounts[i++ & 1023]));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_strfmon);

void BM_pmon(benchmark::State& st) {
  if (!ready(st)) return;
  Setup& s = setup();
  std::vector<std::string> texts;
  // The texts are written by the library's own formatter before timing starts, so only the parsing
  // is measured.
  for (double a : s.amounts) {
    unsigned char out[82];
    xn_mbsfmon(s.loc, out, 80, reinterpret_cast<const unsigned char*>("%n"), a);
    texts.emplace_back(reinterpret_cast<char*>(out));
  }
  size_t i = 0;
  double v = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(xn_mbspmon(s.loc, reinterpret_cast<const unsigned char*>(texts[i++ & 1023].c_str()),
                                        reinterpret_cast<const unsigned char*>("%'n"), &v));
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_pmon);

void BM_mbstod(benchmark::State& st) {
  if (!ready(st)) return;
  Setup& s = setup();
  std::vector<std::string> texts;
  // to_string writes six decimals and no grouping, so 1000/977 becomes 1.023541. BM_strtod_l
  // builds its texts the same way and parses the same strings.
  for (double d : s.doubles) texts.push_back(std::to_string(d));
  size_t i = 0;
  for (auto _ : st)
    benchmark::DoNotOptimize(xn_mbstod(s.loc, reinterpret_cast<const unsigned char*>(texts[i++ & 1023].c_str()), nullptr, 0));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_mbstod);

void BM_strtod_l(benchmark::State& st) {
  if (!ready(st)) return;
  Setup& s = setup();
  std::vector<std::string> texts;
  for (double d : s.doubles) texts.push_back(std::to_string(d));
  size_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(strtod_l(texts[i++ & 1023].c_str(), nullptr, s.gl));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_strtod_l);

}  // namespace

BENCHMARK_MAIN();
