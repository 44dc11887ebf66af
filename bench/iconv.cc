// Conversion speed of the locale library's converters against iconv(3) on a
// large buffer, bytes of input per second side by side: CP1252 to
// ISO-8859-1 (the single-byte routine), UTF-8 to CP1252 and EUC-JP to UTF-8
// (the general routine), and UTF-8 to UCS-2 (units out).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "qvrloc.h"

namespace {

constexpr size_t kSize = 16 << 20;

struct Pair {
  const char* file;
  const char* from;
  const char* to;
  std::string input;
};

std::string utf8(unsigned cp) {
  std::string b;
  if (cp < 0x80) b += static_cast<char>(cp);
  else if (cp < 0x800) b += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
  else
    b += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
  return b;
}

// Text of mostly ASCII with a share of other characters the target holds.
std::string make_input(int kind) {
  std::mt19937 rng(42);
  std::string s;
  s.reserve(kSize + 8);
  static const unsigned latin[] = {0xE9, 0xE8, 0xFC, 0xF6, 0xC4, 0xDF, 0x20AC, 0x2019, 0xA3};
  while (s.size() < kSize) {
    unsigned r = rng() % 100;
    unsigned ascii = 0x20 + rng() % 95;
    switch (kind) {
      case 0:  // CP1252 bytes that ISO-8859-1 also holds
        s += static_cast<char>(r < 85 ? ascii : 0xA0 + rng() % 96);
        break;
      case 1:  // UTF-8 text within CP1252
        s += r < 85 ? std::string(1, static_cast<char>(ascii)) : utf8(latin[rng() % 9]);
        break;
      case 2:  // EUC-JP: JIS X 0208 kanji rows and ASCII
        if (r < 40) s += static_cast<char>(ascii);
        else s += {static_cast<char>(0xB0 + rng() % 31), static_cast<char>(0xA1 + rng() % 94)};
        break;
      default:  // UTF-8 text within the BMP for UCS-2
        s += r < 70 ? std::string(1, static_cast<char>(ascii)) : utf8(0x3041 + rng() % 80);
        break;
    }
  }
  return s;
}

Pair* pair(int i) {
  static Pair pairs[] = {{"04e40333.cvo", "CP1252", "ISO-8859-1", ""},
                         {"e01c04e4.cvo", "UTF-8", "CP1252", ""},
                         {"13bae01c.cvo", "EUC-JP", "UTF-8", ""},
                         {"e01ce005.cvo", "UTF-8", "UCS-2LE", ""}};
  if (pairs[i].input.empty()) pairs[i].input = make_input(i);
  return &pairs[i];
}

void ours(benchmark::State& state) {
  Pair* p = pair(static_cast<int>(state.range(0)));
  xn_cvrec* cv = nullptr;
  std::string path = std::string(QVR_TEST_DIST) + "/xnv/cv9/" + p->file;
  if (xn_iconv_open1(&cv, path.c_str()) != 0) {
    state.SkipWithError("conversion object does not load");
    xn_cv_unload(cv);
    return;
  }
  std::vector<unsigned char> out(p->input.size() * 3 + 16);
  bench_alloc::Scope count(state);
  for (auto _ : state) {
    const unsigned char* ip = reinterpret_cast<const unsigned char*>(p->input.data());
    unsigned char* op = out.data();
    int n = static_cast<int>(p->input.size()), room = static_cast<int>(out.size()), sub = 0;
    if (xn_miconv(cv, &ip, &n, &op, &room, &sub) != 0) {
      state.SkipWithError("conversion failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p->input.size()));
  state.SetLabel(std::string(p->from) + " -> " + p->to);
  xn_cv_unload(cv);
}

void glibc(benchmark::State& state) {
  Pair* p = pair(static_cast<int>(state.range(0)));
  iconv_t cd = iconv_open(p->to, p->from);
  std::vector<char> in(p->input.begin(), p->input.end()), out(p->input.size() * 3 + 16);
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
      state.SkipWithError("iconv failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p->input.size()));
  state.SetLabel(std::string(p->from) + " -> " + p->to);
  iconv_close(cd);
}

}  // namespace

BENCHMARK(ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(glibc)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
