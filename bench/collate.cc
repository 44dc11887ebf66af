// Collation speed: comparisons per second of im_mbscoll and of the locale's
// comparison slot (the single-byte expansion form in en_US.1252) beside
// glibc's strcoll_l on the same 1M word pairs, and a sort of 1M words with
// each, in en_US.1252 and en_US.utf8. The locales are the generated locale
// objects of the installation tree and the glibc locales compiled from the
// same sources into the build tree.
#include <benchmark/benchmark.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "locale/coll.h"
#include "locale/locrec.h"
#include "locale/objfile.h"

namespace {

// Pairs compared, and words sorted, in one iteration. The word list holds one more, so that the
// last pair, words[999999] and words[1000000], exists.
constexpr size_t kWords = 1000000;

// What the benchmarks of one locale share. A null loc, a zero gl or an empty word list means that
// part of the set-up failed; ready then skips the benchmark.
struct Setup {
  xn_locrec* loc = nullptr;
  locale_t gl = static_cast<locale_t>(0);
  std::vector<std::string> words;  // kWords + 1: pair i is (words[i], words[i + 1])
};

// Builds a locale record for spec: the name is resolved to a file name, which is then set for all
// categories. Gives null when a step fails; otherwise the caller holds the record.
xn_locrec* load(const char* spec) {
  setenv("QUORVANTDIR", QVR_TEST_DIST, 1);
  xn_locrec* loc = nullptr;
  if (xn_create_null_locale_4(&loc) != 0) return nullptr;
  xn_cache_registry(loc, nullptr);
  char fname[XN_PATHBUF];
  if (xn_lc_spec2lc_fname(loc, spec, fname, nullptr, nullptr) != 0) return nullptr;
  char* set = xn_setlocale_4(loc, XN_CAT_ALL, fname);
  if (set == nullptr) return nullptr;
  xn_destroystring(set);
  return loc;
}

// Words of 3 to 10 letters: mostly ASCII, one in eight letters accented
// or capital, in the glibc locale's code set.
std::vector<std::string> make_words(locale_t gl) {
  // wcrtomb encodes in the calling thread's locale, so gl must be current while the words are
  // made; the old one is put back before returning.
  locale_t old = uselocale(gl);
  std::vector<wchar_t> plain, extra;
  for (wchar_t c = L'a'; c <= L'z'; ++c) plain.push_back(c);
  for (wchar_t c : {L'A', L'E', L'M', L'S', L'\xE9', L'\xE8', L'\xE0', L'\xF6', L'\xFC', L'\xDF', L'\xE6', L'\xC9'})
    extra.push_back(c);
  // A fixed seed gives the same draws on each run and for both code sets, so the results can be
  // compared.
  std::mt19937 rng(42);
  std::vector<std::string> out;
  out.reserve(kWords + 1);
  char mb[MB_LEN_MAX];
  while (out.size() < kWords + 1) {
    std::string w;
    int n = 3 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      wchar_t c = (rng() % 8 == 0) ? extra[rng() % extra.size()] : plain[rng() % plain.size()];
      // Each letter starts from a fresh conversion state. One the code set cannot encode is left
      // out, which shortens the word but does not shift the later draws.
      mbstate_t st{};
      size_t k = wcrtomb(mb, c, &st);
      if (k != static_cast<size_t>(-1)) w.append(mb, k);
    }
    out.push_back(w);
  }
  uselocale(old);
  return out;
}

// Makes the data for which (0 or 1) on first use and keeps it for the process, so loading and word
// making stay outside the timed loops. A failed load leaves loc null and is tried again on the
// next call.
Setup& setup(int which) {
  static Setup s[2];
  Setup& x = s[which];
  if (x.loc == nullptr) {
    std::string dir = std::string(QVR_TEST_DIST) + "/../glibc-loc";
    // LOCPATH has to be set before newlocale, which looks there for the compiled locales.
    setenv("LOCPATH", dir.c_str(), 1);
    x.gl = newlocale(LC_ALL_MASK, which == 0 ? "en_US.CP1252" : "en_US.UTF-8", static_cast<locale_t>(0));
    x.loc = load(which == 0 ? "en_US.1252" : "en_US.utf8");
    if (x.gl != static_cast<locale_t>(0)) x.words = make_words(x.gl);
  }
  return x;
}

bool ready(benchmark::State& state, Setup& x) {
  if (x.loc == nullptr || x.gl == static_cast<locale_t>(0) || x.words.empty()) {
    state.SkipWithError("locale object or glibc locale missing");
    return false;
  }
  state.SetLabel(state.range(0) == 0 ? "en_US.1252" : "en_US.utf8");
  return true;
}

const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }

// Compares each word with its successor. The sum of the results goes to DoNotOptimize, so the
// compiler cannot drop the comparisons. Three iterations count as 3,000,000 items.
template <typename Cmp>
void run_pairs(benchmark::State& state, Setup& x, Cmp cmp) {
  for (auto _ : state) {
    long sum = 0;
    for (size_t i = 0; i < kWords; ++i) sum += cmp(x.words[i], x.words[i + 1]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kWords));
}

void BM_im_mbscoll(benchmark::State& state) {
  Setup& x = setup(static_cast<int>(state.range(0)));
  if (!ready(state, x)) return;
  run_pairs(state, x, [&](const std::string& a, const std::string& b) { return im_mbscoll(x.loc, u(a), u(b)); });
}

void BM_slot(benchmark::State& state) {
  Setup& x = setup(static_cast<int>(state.range(0)));
  if (!ready(state, x)) return;
  xn_mbscoll_t f = x.loc->mbscoll_fn;
  run_pairs(state, x, [&](const std::string& a, const std::string& b) { return f(x.loc, u(a), u(b)); });
}

void BM_glibc_strcoll_l(benchmark::State& state) {
  Setup& x = setup(static_cast<int>(state.range(0)));
  if (!ready(state, x)) return;
  run_pairs(state, x,
            [&](const std::string& a, const std::string& b) { return strcoll_l(a.c_str(), b.c_str(), x.gl); });
}

template <typename Less>
void run_sort(benchmark::State& state, Setup& x, Less less) {
  std::vector<const std::string*> v;
  for (auto _ : state) {
    // The pointers are put back in word order with the clock stopped; without this, later
    // iterations would sort an already sorted list. Sorting pointers keeps string moves out of the
    // figure.
    state.PauseTiming();
    v.clear();
    for (size_t i = 0; i < kWords; ++i) v.push_back(&x.words[i]);
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), [&](const std::string* a, const std::string* b) { return less(*a, *b); });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kWords));
}

void BM_sort_slot(benchmark::State& state) {
  Setup& x = setup(static_cast<int>(state.range(0)));
  if (!ready(state, x)) return;
  xn_mbscoll_t f = x.loc->mbscoll_fn;
  // std::sort needs a strict order, so equal words must give false: the test is < 0, not <= 0.
  run_sort(state, x, [&](const std::string& a, const std::string& b) { return f(x.loc, u(a), u(b)) < 0; });
}

void BM_sort_glibc_strcoll_l(benchmark::State& state) {
  Setup& x = setup(static_cast<int>(state.range(0)));
  if (!ready(state, x)) return;
  run_sort(state, x,
           [&](const std::string& a, const std::string& b) { return strcoll_l(a.c_str(), b.c_str(), x.gl) < 0; });
}

// Argument 0: en_US.1252, 1: en_US.utf8.
BENCHMARK(BM_im_mbscoll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_slot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_glibc_strcoll_l)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sort_slot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_sort_glibc_strcoll_l)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
