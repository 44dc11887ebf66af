// MATCHES speed: subjects matched per second by the single-byte matcher
// (en_US.1252), the compiled matcher (en_US.utf8) and the exported wide
// matcher, beside glibc's fnmatch on the same ordinary patterns, and the
// growth with the subject length on patterns that make a backtracking
// matcher take exponential time (rows for 1k, 10k and 100k characters).
// fnmatch runs in the C library's locale of the same kind as ours: a
// single-byte one beside the single-byte matcher, a UTF-8 one (where it
// decodes multibyte characters) beside the compiled matcher and rwildmatch
// over en_US.utf8.
#include <benchmark/benchmark.h>
#include <fnmatch.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "qvrrun/match.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "values/match/match.h"

namespace {

// File-name-like subjects of 8 to 40 characters.
const std::vector<std::string>& subjects() {
  static const std::vector<std::string> s = [] {
    std::mt19937 rng(21);
    const char* letters = "abcdefghijklmnopqrstuvwxyz0123456789_-";
    const char* ext[] = {".txt", ".c", ".cc", ".h", ".log", ".dat", ".tar.gz", ""};
    std::vector<std::string> out;
    for (int i = 0; i < 4096; ++i) {
      std::string w;
      int n = 8 + static_cast<int>(rng() % 33);
      for (int k = 0; k < n; ++k) w += letters[rng() % strlen(letters)];
      w += ext[rng() % 8];
      out.push_back(w);
    }
    return out;
  }();
  return s;
}

// Ordinary patterns, each a row.
const char* const kOrdinary[] = {"*.txt", "abc*", "*foo*bar*", "a?c*", "*_*-*.c", "[a-m]*.log", "*[0-9][0-9]*"};

bool ready() {
  static const bool ok = [] {
    std::string x = std::string(QVR_TEST_DIST) + "/xnv/";
    std::string path = x + "lc11;" + x + "cv9;" + x + "cm3";
    setenv("XN_PATH", path.c_str(), 0);
    return valstateget() != nullptr && xnv_envinit(XNV_CLIENT) == 0 && xnv_env.locale != nullptr;
  }();
  return ok;
}

xn_locrec* program_locale() {
  static xn_locrec* const loc = ready() ? xnv_env.locale : nullptr;
  return loc;
}

xn_locrec* utf8_locale() {
  static xn_locrec* const loc = [] {
    xn_locrec* l = nullptr;
    int32_t flags[XNV_NCATS];
    if (!ready() || xnv_loadlocale(&l, "en_US.utf8", flags) != 0) return static_cast<xn_locrec*>(nullptr);
    return l;
  }();
  return loc;
}

// A C-library locale of the kind named, or the C locale when the machine
// has none of that kind (the label says which one ran).
struct CLocale {
  locale_t loc;
  const char* name;
};
CLocale c_locale(bool utf8) {
  static const char* const single[] = {"en_US.ISO-8859-1", "en_US.iso88591", "C"};
  static const char* const multi[] = {"C.UTF-8", "en_US.UTF-8", "C.utf8", "en_US.utf8"};
  const char* const* names = utf8 ? multi : single;
  size_t count = utf8 ? 4 : 3;
  for (size_t k = 0; k < count; ++k) {
    locale_t l = newlocale(LC_ALL_MASK, names[k], static_cast<locale_t>(0));
    if (l != static_cast<locale_t>(0)) return CLocale{l, names[k]};
  }
  return CLocale{static_cast<locale_t>(0), "C"};
}
const CLocale& single_c_locale() {
  static const CLocale l = c_locale(false);
  return l;
}
const CLocale& utf8_c_locale() {
  static const CLocale l = c_locale(true);
  return l;
}

// Runs the rows with the C library's locale for this thread set to l.
class InCLocale {
 public:
  explicit InCLocale(const CLocale& l)
      : old_(uselocale(l.loc != static_cast<locale_t>(0) ? l.loc : LC_GLOBAL_LOCALE)) {}
  ~InCLocale() { uselocale(old_); }
  InCLocale(const InCLocale&) = delete;
  InCLocale& operator=(const InCLocale&) = delete;

 private:
  locale_t old_;
};

// The pattern of the row and its length, which the operator is given.
struct Pat {
  const char* text;
  int len;
};

void run_rows(benchmark::State& state, int (*match)(const std::string&, const Pat&), const char* where = nullptr) {
  const Pat pat{kOrdinary[state.range(0)], static_cast<int>(strlen(kOrdinary[state.range(0)]))};
  const auto& subj = subjects();
  size_t bytes = 0, hits = 0;
  for (auto _ : state) {
    for (const std::string& s : subj) {
      hits += static_cast<size_t>(match(s, pat) == 1);
      bytes += s.size();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * subj.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(where == nullptr ? std::string(pat.text) : std::string(pat.text) + " " + where);
  benchmark::DoNotOptimize(hits);
}

void BM_ordinary_sbmatch(benchmark::State& state) {
  if (program_locale() == nullptr) return state.SkipWithError("no locale");
  xnv_env.locale = program_locale();
  run_rows(state, [](const std::string& s, const Pat& p) {
    return matchtext(s.data(), static_cast<int>(s.size()), p.text, p.len, '*', '?', '\\', 0);
  });
}
BENCHMARK(BM_ordinary_sbmatch)->DenseRange(0, 6);

int fnmatch_row(const std::string& s, const Pat& p) { return fnmatch(p.text, s.c_str(), 0) == 0 ? 1 : 0; }

// fnmatch beside the single-byte matcher, in a single-byte locale.
void BM_ordinary_fnmatch(benchmark::State& state) {
  InCLocale in(single_c_locale());
  run_rows(state, fnmatch_row, single_c_locale().name);
}
BENCHMARK(BM_ordinary_fnmatch)->DenseRange(0, 6);

// fnmatch beside the compiled matcher and rwildmatch over UTF-8.
void BM_ordinary_fnmatch_utf8(benchmark::State& state) {
  InCLocale in(utf8_c_locale());
  run_rows(state, fnmatch_row, utf8_c_locale().name);
}
BENCHMARK(BM_ordinary_fnmatch_utf8)->DenseRange(0, 6);

void BM_ordinary_compiled_utf8(benchmark::State& state) {
  if (utf8_locale() == nullptr) return state.SkipWithError("no UTF-8 locale");
  xnv_env.locale = utf8_locale();
  run_rows(state, [](const std::string& s, const Pat& p) {
    return matchtext(s.data(), static_cast<int>(s.size()), p.text, p.len, '*', '?', '\\', 0);
  });
  xnv_env.locale = program_locale();
}
BENCHMARK(BM_ordinary_compiled_utf8)->DenseRange(0, 6);

void BM_ordinary_rwildmatch(benchmark::State& state) {
  if (program_locale() == nullptr) return state.SkipWithError("no locale");
  xnv_env.locale = program_locale();
  run_rows(state, [](const std::string& s, const Pat& p) { return rwildmatch(s.c_str(), p.text, '*', '?'); });
}
BENCHMARK(BM_ordinary_rwildmatch)->DenseRange(0, 6);

void BM_ordinary_rwildmatch_utf8(benchmark::State& state) {
  if (utf8_locale() == nullptr) return state.SkipWithError("no UTF-8 locale");
  xnv_env.locale = utf8_locale();
  run_rows(state, [](const std::string& s, const Pat& p) { return rwildmatch(s.c_str(), p.text, '*', '?'); });
  xnv_env.locale = program_locale();
}
BENCHMARK(BM_ordinary_rwildmatch_utf8)->DenseRange(0, 6);

// "*a*a*a*a*a*a*a*a*b" against n a's: no match, found only after every
// way of placing the a's has failed for a backtracking matcher.
// The matchers refuse that one on its last character before any walk, so
// the second argument 1 takes "*a*a*a*a*a*a*a*a*b*", which leaves the
// decision to the walk.
const char kAdversarial[] = "*a*a*a*a*a*a*a*a*b";
const char kAdversarialOpen[] = "*a*a*a*a*a*a*a*a*b*";

void adversarial(benchmark::State& state, int (*match)(const std::string&, const char*)) {
  std::string s(static_cast<size_t>(state.range(0)), 'a');
  const char* pattern = state.range(1) != 0 ? kAdversarialOpen : kAdversarial;
  state.SetLabel(pattern);
  for (auto _ : state) benchmark::DoNotOptimize(match(s, pattern));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetComplexityN(state.range(0));
}

void BM_adversarial_sbmatch(benchmark::State& state) {
  if (program_locale() == nullptr) return state.SkipWithError("no locale");
  xnv_env.locale = program_locale();
  adversarial(state, [](const std::string& s, const char* p) {
    return matchtext(s.data(), static_cast<int>(s.size()), p, static_cast<int>(strlen(p)), '*', '?', '\\', 0);
  });
}
BENCHMARK(BM_adversarial_sbmatch)->Args({1000, 0})->Args({10000, 0})->Args({100000, 0})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_adversarial_sbmatch)
    ->Name("BM_adversarial_sbmatch_open")->Args({1000, 1})->Args({10000, 1})->Args({100000, 1})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

void BM_adversarial_compiled_utf8(benchmark::State& state) {
  if (utf8_locale() == nullptr) return state.SkipWithError("no UTF-8 locale");
  xnv_env.locale = utf8_locale();
  adversarial(state, [](const std::string& s, const char* p) {
    return matchtext(s.data(), static_cast<int>(s.size()), p, static_cast<int>(strlen(p)), '*', '?', '\\', 0);
  });
  xnv_env.locale = program_locale();
}
BENCHMARK(BM_adversarial_compiled_utf8)->Args({1000, 0})->Args({10000, 0})->Args({100000, 0})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_adversarial_compiled_utf8)
    ->Name("BM_adversarial_compiled_utf8_open")->Args({1000, 1})->Args({10000, 1})->Args({100000, 1})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

void BM_adversarial_rwildmatch(benchmark::State& state) {
  if (program_locale() == nullptr) return state.SkipWithError("no locale");
  xnv_env.locale = program_locale();
  adversarial(state, [](const std::string& s, const char* p) { return rwildmatch(s.c_str(), p, '*', '?'); });
}
BENCHMARK(BM_adversarial_rwildmatch)->Args({1000, 0})->Args({10000, 0})->Args({100000, 0})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_adversarial_rwildmatch)
    ->Name("BM_adversarial_rwildmatch_open")->Args({1000, 1})->Args({10000, 1})->Args({100000, 1})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

// glibc's fnmatch on the same pattern: shorter subjects only, as its time
// grows with a power of the length.
int fnmatch_adversarial(const std::string& s, const char* p) { return fnmatch(p, s.c_str(), 0) == 0 ? 1 : 0; }

void BM_adversarial_fnmatch(benchmark::State& state) {
  InCLocale in(single_c_locale());
  adversarial(state, fnmatch_adversarial);
}
BENCHMARK(BM_adversarial_fnmatch)->Args({1000, 0})->Args({10000, 0})->Args({100000, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_adversarial_fnmatch)
    ->Name("BM_adversarial_fnmatch_open")->Args({1000, 1})->Args({10000, 1})->Args({100000, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_adversarial_fnmatch_utf8(benchmark::State& state) {
  InCLocale in(utf8_c_locale());
  adversarial(state, fnmatch_adversarial);
}
BENCHMARK(BM_adversarial_fnmatch_utf8)->Args({1000, 0})->Args({10000, 0})->Args({100000, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_adversarial_fnmatch_utf8)
    ->Name("BM_adversarial_fnmatch_utf8_open")->Args({1000, 1})->Args({10000, 1})->Args({100000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
