// Multibyte decoding speed: xn_full_mbtowc one character at a time and
// im_mbstowcs over a whole text, side by side with glibc's mbrtowc and
// mbstowcs, over about 1 MB of EUC-JP and of UTF-8 text. The locales are
// the generated locale objects of the installation tree and the glibc
// locales compiled from the same sources into the build tree.
#include <benchmark/benchmark.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "locale/locrec.h"
#include "locale/mbchar.h"
#include "locale/objfile.h"

namespace {

struct Setup {
  const char* spec = nullptr;
  const char* glibc = nullptr;
  xn_locrec* loc = nullptr;
  locale_t gl = static_cast<locale_t>(0);
  std::string text;
  size_t chars = 0;
};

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

// About 1 MB of text in the glibc locale's code set: runs of ASCII words
// between runs of kana, kanji and (where the code set has them) Latin
// letters with accents, as a Japanese or mixed text would hold.
std::string make_text(locale_t gl, size_t* chars) {
  locale_t old = uselocale(gl);
  std::vector<wchar_t> pool;
  for (wchar_t c = 0x3041; c < 0x3094; ++c) pool.push_back(c);
  for (wchar_t c = 0x4E00; c < 0x5200; ++c) pool.push_back(c);
  for (wchar_t c = 0xC0; c < 0x100; ++c) pool.push_back(c);
  std::string out;
  size_t n = 0;
  unsigned seed = 12345;
  char mb[MB_LEN_MAX];
  while (out.size() < (1u << 20)) {
    const char* word = "select name from table where ";
    out += word;
    n += strlen(word);
    for (int i = 0; i < 24; ++i) {
      seed = seed * 1103515245u + 12345u;
      mbstate_t st{};
      size_t k = wcrtomb(mb, pool[(seed >> 8) % pool.size()], &st);
      if (k == static_cast<size_t>(-1)) continue;
      out.append(mb, k);
      ++n;
    }
  }
  uselocale(old);
  *chars = n;
  return out;
}

Setup& setup_one(int which) {
  static Setup s[2];
  Setup& x = s[which];
  x.spec = which == 0 ? "ja_JP.eucjp" : "en_US.utf8";
  x.glibc = which == 0 ? "ja_JP.EUC-JP" : "en_US.UTF-8";
  if (x.loc == nullptr) {
    std::string dir = std::string(QVR_TEST_DIST) + "/../glibc-loc";
    setenv("LOCPATH", dir.c_str(), 1);
    x.gl = newlocale(LC_ALL_MASK, x.glibc, static_cast<locale_t>(0));
    x.loc = load(x.spec);
    if (x.gl != static_cast<locale_t>(0)) x.text = make_text(x.gl, &x.chars);
  }
  return x;
}

// Both locales are loaded before any loop counts allocations (which puts
// the runtime's hooks into the locale library).
Setup& setup(int which) {
  setup_one(0);
  setup_one(1);
  return setup_one(which);
}

bool ready(benchmark::State& state, Setup& x) {
  if (x.loc == nullptr || x.gl == static_cast<locale_t>(0) || x.text.empty()) {
    state.SkipWithError("locale object or glibc locale missing");
    return false;
  }
  return true;
}

void BM_xn_full_mbtowc(benchmark::State& state) {
  Setup& x = setup(static_cast<int>(state.range(0)));
  if (!ready(state, x)) return;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(x.text.c_str());
  const int n = static_cast<int>(x.text.size());
  bench_alloc::Scope count(state);
  for (auto _ : state) {
    xn_wcval sum = 0, v;
    for (int p = 0; p < n;) {
      int l = xn_full_mbtowc(x.loc, &v, s + p, 4);
      if (l <= 0) break;
      sum += v;
      p += l;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_glibc_mbrtowc(benchmark::State& state) {
  Setup& x = setup(static_cast<int>(state.range(0)));
  if (!ready(state, x)) return;
  locale_t old = uselocale(x.gl);
  const char* s = x.text.c_str();
  const size_t n = x.text.size();
  for (auto _ : state) {
    wchar_t sum = 0, wc;
    mbstate_t st{};
    for (size_t p = 0; p < n;) {
      size_t l = mbrtowc(&wc, s + p, 4, &st);
      if (l == 0 || l > 4) break;
      sum += wc;
      p += l;
    }
    benchmark::DoNotOptimize(sum);
  }
  uselocale(old);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_im_mbstowcs(benchmark::State& state) {
  Setup& x = setup(static_cast<int>(state.range(0)));
  if (!ready(state, x)) return;
  std::vector<xn_wcval> out(x.chars + 1);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(x.text.c_str());
  bench_alloc::Scope count(state);
  for (auto _ : state) {
    int r = im_mbstowcs(x.loc, out.data(), s, static_cast<int>(out.size()));
    if (r != static_cast<int>(x.chars)) {
      state.SkipWithError("conversion failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(x.text.size()));
}

void BM_glibc_mbstowcs(benchmark::State& state) {
  Setup& x = setup(static_cast<int>(state.range(0)));
  if (!ready(state, x)) return;
  locale_t old = uselocale(x.gl);
  std::vector<wchar_t> out(x.chars + 1);
  for (auto _ : state) {
    size_t r = mbstowcs(out.data(), x.text.c_str(), out.size());
    if (r != x.chars) {
      state.SkipWithError("conversion failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  uselocale(old);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(x.text.size()));
}

// Argument 0: EUC-JP, 1: UTF-8.
BENCHMARK(BM_xn_full_mbtowc)->Arg(0)->Arg(1);
BENCHMARK(BM_glibc_mbrtowc)->Arg(0)->Arg(1);
BENCHMARK(BM_im_mbstowcs)->Arg(0)->Arg(1);
BENCHMARK(BM_glibc_mbstowcs)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
