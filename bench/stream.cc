// Speed of the message stream's field writers and readers (16- and 32-bit
// big-endian integers and counted text) against memcpy of the same bytes,
// over an in-memory transport with 4 KiB buffers and with 3-byte buffers.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "runtime/wire/stream.h"
#include "transport/asf.h"

namespace {

// An in-memory association: sends are dropped, every receive hands out the
// same pre-filled buffer again.
struct memassoc {
  std::vector<unsigned char> snd, rcv;
  rscbufctl sndrec{}, rcvrec{};
};
memassoc* assoc = nullptr;

int mem_call(asfctl* ctl, asfreq* req) {
  memassoc& a = *assoc;
  ctl->asfcode = 0;
  switch (req->type) {
    case ASF_GETSNDBUF:
      a.sndrec.p = a.snd.data();
      a.sndrec.size = static_cast<int32_t>(a.snd.size());
      req->u.buf.buf = &a.sndrec;
      return 0;
    case ASF_SEND:
      benchmark::DoNotOptimize(a.snd.data());
      return 0;
    case ASF_RECV:
      a.rcvrec.p = a.rcv.data();
      a.rcvrec.size = static_cast<int32_t>(a.rcv.size());
      req->u.data.buf = &a.rcvrec;
      return 0;
    default:
      ctl->asfcode = ASFERR_NOASSOC;
      return -1;
  }
}

// A stream over a fresh in-memory association with buffers of size bytes,
// receiving copies of pattern.
struct benchstream {
  memassoc a;
  sqlstream s{};
  benchstream(int size, const std::vector<unsigned char>& pattern) {
    a.snd.assign(static_cast<size_t>(size), 0);
    a.rcv.assign(static_cast<size_t>(size), 0);
    for (size_t i = 0; i < a.rcv.size(); ++i) a.rcv[i] = pattern[i % pattern.size()];
    assoc = &a;
    qvr::asf_call_set(mem_call);
    sqstreaminit(&s);
  }
  ~benchstream() { qvr::asf_call_set(nullptr); }
};

constexpr int kFields = 1024;
const char kText[21] = "a counted text field";  // 20 bytes

void BM_PutShort(benchmark::State& st) {
  benchstream b(static_cast<int>(st.range(0)), {0});
  for (auto _ : st)
    for (int i = 0; i < kFields; ++i) sqputshort(i, &b.s);
  st.SetBytesProcessed(st.iterations() * kFields * 2);
}

void BM_PutLong(benchmark::State& st) {
  benchstream b(static_cast<int>(st.range(0)), {0});
  for (auto _ : st)
    for (int i = 0; i < kFields; ++i) sqputlong(i * 65599, &b.s);
  st.SetBytesProcessed(st.iterations() * kFields * 4);
}

void BM_PutCounted(benchmark::State& st) {
  benchstream b(static_cast<int>(st.range(0)), {0});
  for (auto _ : st)
    for (int i = 0; i < kFields; ++i) sqputcnt(kText, 20, &b.s);
  st.SetBytesProcessed(st.iterations() * kFields * 22);
}

void BM_GetShort(benchmark::State& st) {
  benchstream b(static_cast<int>(st.range(0)), {0x12, 0x34});
  for (auto _ : st) {
    int sum = 0;
    for (int i = 0; i < kFields; ++i) sum += sqgetshort(&b.s);
    benchmark::DoNotOptimize(sum);
  }
  st.SetBytesProcessed(st.iterations() * kFields * 2);
}

void BM_GetLong(benchmark::State& st) {
  benchstream b(static_cast<int>(st.range(0)), {0x12, 0x34, 0x56, 0x78});
  for (auto _ : st) {
    int32_t sum = 0;
    for (int i = 0; i < kFields; ++i) sum += sqgetlong(&b.s);
    benchmark::DoNotOptimize(sum);
  }
  st.SetBytesProcessed(st.iterations() * kFields * 4);
}

void BM_GetCounted(benchmark::State& st) {
  std::vector<unsigned char> field = {0x00, 0x14};
  field.insert(field.end(), kText, kText + 20);
  // A buffer that holds whole fields, so every read sees the same layout.
  int size = static_cast<int>(st.range(0));
  if (size >= 22) size -= size % 22;
  benchstream b(size, field);
  char out[32];
  for (auto _ : st)
    for (int i = 0; i < kFields; ++i) {
      int n = sqgetushort(&b.s);
      sqgetpad(out, n <= 20 ? n : 20, &b.s);
      benchmark::DoNotOptimize(out);
    }
  st.SetBytesProcessed(st.iterations() * kFields * 22);
}

// memcpy of the same bytes in the same field-sized pieces, and in one piece.
void BM_MemcpyFields(benchmark::State& st) {
  const int piece = static_cast<int>(st.range(0));
  std::vector<unsigned char> src(static_cast<size_t>(kFields * piece), 0x5A), dst(src.size());
  for (auto _ : st) {
    for (int i = 0; i < kFields; ++i) memcpy(dst.data() + i * piece, src.data() + i * piece, static_cast<size_t>(piece));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * kFields * piece);
}

void BM_MemcpyWhole(benchmark::State& st) {
  const size_t n = static_cast<size_t>(st.range(0));
  std::vector<unsigned char> src(n, 0x5A), dst(n);
  for (auto _ : st) {
    memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

}  // namespace

BENCHMARK(BM_PutShort)->Arg(4096)->Arg(3);
BENCHMARK(BM_PutLong)->Arg(4096)->Arg(3);
BENCHMARK(BM_PutCounted)->Arg(4096)->Arg(3);
BENCHMARK(BM_GetShort)->Arg(4096)->Arg(3);
BENCHMARK(BM_GetLong)->Arg(4096)->Arg(3);
BENCHMARK(BM_GetCounted)->Arg(4096)->Arg(3);
BENCHMARK(BM_MemcpyFields)->Arg(2)->Arg(4)->Arg(22);
BENCHMARK(BM_MemcpyWhole)->Arg(2048)->Arg(4096)->Arg(22528);

BENCHMARK_MAIN();
