// Date-time formatting and parsing per second beside glibc: xn_mbsftime
// (and its wide-engine path) against strftime_l and xn_mbsptime against
// strptime, on the same records,
// formats and locales (English and Japanese with its era format).
#include <benchmark/benchmark.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "locale/codeset.h"
#include "locale/locrec.h"
#include "locale/objfile.h"
#include "locale/timefmt.h"
#include "qvrloc.h"

namespace {

// One locale under its two names, one for each library. A null loc marks an entry that has not
// been loaded yet.
struct Setup {
  const char* spec;
  const char* glibc;
  xn_locrec* loc = nullptr;
  locale_t gl = static_cast<locale_t>(0);
};

// Loads entry 0 (English) or 1 (Japanese) on first use and returns the same static entry
// afterwards, so loading happens once, before any timed loop. Unlike a skipped benchmark, a locale
// that cannot be set ends the whole program.
Setup* setup(int which) {
  static Setup s[2] = {{"en_us.8859-1", "en_US.ISO-8859-1"}, {"ja_jp.eucjp", "ja_JP.EUC-JP"}};
  Setup& x = s[which];
  // Both failure checks below abort, so a loc found set here means that gl was opened as well.
  if (x.loc == nullptr) {
    setenv("QUORVANTDIR", QVR_TEST_DIST, 1);
    xn_create_null_locale_4(&x.loc);
    xn_cache_registry(x.loc, nullptr);
    char fname[XN_PATHBUF];
    xn_lc_spec2lc_fname(x.loc, x.spec, fname, nullptr, nullptr);
    char* set = xn_setlocale_4(x.loc, XN_CAT_ALL, fname);
    if (set == nullptr) abort();
    xn_destroystring(set);
    std::string dir = std::string(QVR_TEST_DIST) + "/../glibc-loc";
    // Must come before newlocale, which reads LOCPATH to find the compiled glibc locale.
    setenv("LOCPATH", dir.c_str(), 1);
    x.gl = newlocale(LC_ALL_MASK, x.glibc, static_cast<locale_t>(0));
    if (x.gl == static_cast<locale_t>(0)) abort();
  }
  return &x;
}

// 1024 records spread over 1900-2100.
std::vector<struct tm> records() {
  std::vector<struct tm> v;
  unsigned seed = 12345;
  for (int i = 0; i < 1024; ++i) {
    // A linear congruential step that relies on unsigned wraparound. With the fixed seed every
    // call of records() yields the same list, so the benchmarks can each build their own copy and
    // still agree.
    seed = seed * 1103515245u + 12345u;
    // Gives seconds from -2,000,000,000 to 1,999,999,999, that is from 1906 to 2033. The first
    // step makes seed 3,554,416,254, hence 1,554,416,254, which is 2019-04-04 22:17:34 UTC. The
    // cast comes first so that the subtraction is signed.
    time_t t = static_cast<time_t>(seed % 4000000000u) - 2000000000;
    struct tm tm;
    // UTC keeps the fields independent of the machine's time zone.
    gmtime_r(&t, &tm);
    v.push_back(tm);
  }
  return v;
}

xn_timerec to_rec(const struct tm& tm) {
  xn_timerec r;
  xn_timerec_from_tm(&r, &tm);
  return r;
}

// Indexed by the second benchmark argument; the first one picks the locale in setup().
const char* kFormats[] = {"%Y-%m-%d %H:%M:%S", "%c", "%Ec"};

void BM_xn_mbsftime(benchmark::State& st) {
  Setup* s = setup(static_cast<int>(st.range(0)));
  const char* f = kFormats[st.range(1)];
  std::vector<xn_timerec> recs;
  // Records are converted ahead of the loop, so the timing covers formatting alone.
  for (const auto& tm : records()) recs.push_back(to_rec(tm));
  unsigned char out[256];
  size_t i = 0;
  for (auto _ : st) {
    int n = xn_mbsftime(s->loc, out, sizeof out, reinterpret_cast<const unsigned char*>(f), &recs[i++ & 1023]);
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations());
  st.SetLabel(std::string(s->spec) + " " + f);
}

// The same calls made by the wide engine and the conversion of its result,
// the way xn_mbsftime took before it wrote bytes directly.
void BM_xn_mbsftime_wide(benchmark::State& st) {
  Setup* s = setup(static_cast<int>(st.range(0)));
  const char* f = kFormats[st.range(1)];
  std::vector<xn_timerec> recs;
  for (const auto& tm : records()) recs.push_back(to_rec(tm));
  unsigned char out[256];
  size_t i = 0;
  for (auto _ : st) {
    // Takes the same arguments as the call in BM_xn_mbsftime, so the difference between the two
    // rows is the cost of the path taken.
    int n = qvr::mbsftime_wide(s->loc, out, sizeof out, reinterpret_cast<const unsigned char*>(f), &recs[i++ & 1023]);
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations());
  st.SetLabel(std::string(s->spec) + " " + f + " wide engine");
}

void BM_strftime_l(benchmark::State& st) {
  Setup* s = setup(static_cast<int>(st.range(0)));
  const char* f = kFormats[st.range(1)];
  std::vector<struct tm> recs = records();
  char out[256];
  size_t i = 0;
  for (auto _ : st) {
    size_t n = strftime_l(out, sizeof out, f, &recs[i++ & 1023], s->gl);
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations());
  st.SetLabel(std::string(s->glibc) + " " + f);
}

void BM_xn_mbsptime(benchmark::State& st) {
  Setup* s = setup(static_cast<int>(st.range(0)));
  const char* f = kFormats[st.range(1)];
  std::vector<std::string> texts;
  for (const auto& tm : records()) {
    char out[256];
    // glibc writes the texts for both parsers, so they read identical input. The returned length
    // bounds the string, and a result of 0 gives an empty text instead of reading the unset
    // buffer.
    texts.emplace_back(out, strftime_l(out, sizeof out, f, &tm, s->gl));
  }
  xn_timerec r;
  // Cleared once only: the record is reused, and what one parse leaves in it is there when the
  // next begins.
  memset(&r, 0, sizeof r);
  size_t i = 0;
  for (auto _ : st) {
    const unsigned char* e = xn_mbsptime(s->loc, reinterpret_cast<const unsigned char*>(texts[i++ & 1023].c_str()),
                                         reinterpret_cast<const unsigned char*>(f), &r, 'C');
    benchmark::DoNotOptimize(e);
  }
  st.SetItemsProcessed(st.iterations());
  st.SetLabel(std::string(s->spec) + " " + f);
}

void BM_strptime(benchmark::State& st) {
  Setup* s = setup(static_cast<int>(st.range(0)));
  const char* f = kFormats[st.range(1)];
  std::vector<std::string> texts;
  for (const auto& tm : records()) {
    char out[256];
    texts.emplace_back(out, strftime_l(out, sizeof out, f, &tm, s->gl));
  }
  // strptime has no locale argument, so it reads names and formats from the thread's locale,
  // restored after the loop.
  locale_t old = uselocale(s->gl);
  struct tm tm;
  size_t i = 0;
  for (auto _ : st) {
    // strptime may leave fields untouched that the format does not name, so each parse starts from
    // zeros. This clearing is part of the measured time.
    memset(&tm, 0, sizeof tm);
    const char* e = strptime(texts[i++ & 1023].c_str(), f, &tm);
    benchmark::DoNotOptimize(e);
  }
  uselocale(old);
  st.SetItemsProcessed(st.iterations());
  st.SetLabel(std::string(s->glibc) + " " + f);
}

// Pairs of locale and format index. Both locales run the first two formats; the era format %Ec,
// index 2, runs for Japanese only. A new pair must stay within the two arrays, which are indexed
// unchecked.
void Args(benchmark::internal::Benchmark* b) {
  b->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Args({1, 2});
}

BENCHMARK(BM_xn_mbsftime)->Apply(Args);
BENCHMARK(BM_xn_mbsftime_wide)->Apply(Args);
BENCHMARK(BM_strftime_l)->Apply(Args);
BENCHMARK(BM_xn_mbsptime)->Apply(Args);
BENCHMARK(BM_strptime)->Apply(Args);

}  // namespace

BENCHMARK_MAIN();
