// PUT through an insert cursor: rows per second packed into the insert
// buffer and sent, transport sends per 10,000 rows (a buffer-full of rows is
// one message 17, a little larger than one 4 KiB send buffer), and allocations per row
// (through the C-library table's allocator slot; it must stay 0). The rows
// are (INTEGER, CHAR(20), DECIMAL(12,2), DATE) from host variables of the
// columns' own types, and (INTEGER, CHAR(20)) from texts to convert; the
// server is an in-memory association that answers every flush at once.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "alloc_count.h"
#include "qvrrun/env.h"
#include "qvrrun/stmt.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/prepare.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/stream.h"
#include "tests/support/stream_test_hooks.h"
#include "transport/asf.h"

namespace {

// Sends are counted and dropped; every receive hands out the answer to a
// flush: done (one row) and the end of the answer.
struct memassoc {
  std::vector<unsigned char> snd = std::vector<unsigned char>(4096);
  std::vector<unsigned char> rcv;
  rscbufctl sndrec{}, rcvrec{};
  long sends = 0;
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
      ++a.sends;
      return 0;
    case ASF_RECV:
      a.rcvrec.p = a.rcv.data();
      a.rcvrec.size = static_cast<int32_t>(a.rcv.size());
      req->u.data.buf = &a.rcvrec;
      return 0;
    case ASF_RELRCVBUF:
      return 0;
    default:
      ctl->asfcode = ASFERR_NOASSOC;
      return -1;
  }
}

struct column {
  int type, len;
};

// An open insert cursor whose description the benchmark lays out itself.
struct insertcursor {
  sqlcurs c{};
  insertcursor(const std::vector<column>& cols) {
    rt_sqsetup(&c);
    c.type = 6;
    c.id = 1;
    c.flags = CURS_OPEN | CURS_PREPARED;
    c.ncols = static_cast<int16_t>(cols.size());
    c.coldesc = static_cast<sqlcoldesc*>(cx_zalloc(sizeof(sqlcoldesc) * cols.size()));
    int off = 0;
    for (size_t i = 0; i < cols.size(); ++i) {
      c.coldesc[i].dataoff = static_cast<int16_t>(off);
      c.coldesc[i].type = static_cast<int16_t>(cols[i].type);
      c.coldesc[i].length = static_cast<int16_t>(cols[i].len);
      off += qvr::storedsize(cols[i].type, cols[i].len);
    }
    c.rowsize = static_cast<int16_t>(off);
    c.bufsize = 4096;
    c.fetchbuf = static_cast<unsigned char*>(cx_malloc(4096));
    c.currow = c.fetchbuf;
    c.rowsleft = static_cast<int16_t>(c.bufsize / c.rowsize);
  }
  ~insertcursor() {
    cx_free(c.coldesc);
    cx_free(c.fetchbuf);
  }
};

void run(benchmark::State& state, const std::vector<column>& cols, sqlitem_t* items) {
  memassoc a;
  const unsigned char answer[] = {0, 15, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12};
  a.rcv.assign(answer, answer + sizeof answer);
  assoc = &a;
  qvr::asf_call_set(mem_call);
  sqlconn* conn = qvr::stream_test_bind(&a);
  if (conn == nullptr) {
    state.SkipWithError("no connection");
    return;
  }
  {
    insertcursor ic(cols);
    sqlda_t da{};
    da.sqld = static_cast<int16_t>(cols.size());
    da.sqlvar = items;
    da.desc_occ = da.sqld;
    // One buffer-full first, so that the conversion buffer has grown.
    for (int i = 0; i < 200; ++i) _iqcput(&ic.c, &da, nullptr);
    long sends0 = a.sends;
    {
      bench_alloc::Scope scope(state);
      for (auto _ : state) {
        if (_iqcput(&ic.c, &da, nullptr) != 0) {
          state.SkipWithError("PUT failed");
          break;
        }
      }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["transport_sends_per_10k_rows"] =
        benchmark::Counter(static_cast<double>(a.sends - sends0) * 10000.0 / static_cast<double>(state.iterations()));
  }
  qvr::stream_test_unbind();
  qvr::asf_call_set(nullptr);
}

void BM_PutOwnTypes(benchmark::State& state) {
  int32_t id = 123456;
  char name[21] = "some name";
  dec_rec amount{};
  deccvint(4242, &amount);
  int32_t date = 46376;
  sqlitem_t items[4]{};
  items[0] = {102, 4, reinterpret_cast<char*>(&id), nullptr, nullptr, nullptr, 0, 0, nullptr};
  items[1] = {100, 21, name, nullptr, nullptr, nullptr, 0, 0, nullptr};
  items[2] = {107, 0x0C02, reinterpret_cast<char*>(&amount), nullptr, nullptr, nullptr, 0, 0, nullptr};
  items[3] = {110, 4, reinterpret_cast<char*>(&date), nullptr, nullptr, nullptr, 0, 0, nullptr};
  run(state, {{2, 4}, {0, 20}, {5, 0x0C02}, {7, 4}}, items);
}
BENCHMARK(BM_PutOwnTypes);

void BM_PutConverted(benchmark::State& state) {
  char id[] = "123456";
  int32_t name = 77;
  sqlitem_t items[2]{};
  items[0] = {100, 7, id, nullptr, nullptr, nullptr, 0, 0, nullptr};
  items[1] = {102, 4, reinterpret_cast<char*>(&name), nullptr, nullptr, nullptr, 0, 0, nullptr};
  run(state, {{2, 4}, {0, 20}}, items);
}
BENCHMARK(BM_PutConverted);

}  // namespace

int main(int argc, char** argv) {
  // The locale objects of the build's installation tree, for the context.
  static char dir[] = "QUORVANTDIR=" QVR_TEST_DIST;
  qvr_putenv(dir);
  if (sqgetctx() == nullptr) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
