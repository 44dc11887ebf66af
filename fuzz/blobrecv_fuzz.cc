// Fuzz target of the BYTE/TEXT receive path: the server's chunk sequences
// for one value (message 38) or for the values of a fetch array (message 92)
// are read from the input into locators. Application buffers are their own
// allocations of exactly their declared size, so a write past one is caught;
// a value that grows past what its descriptor declared must be refused.
//
// Input: byte 0 chooses the path and the locator (bits 0-1 the kind: memory
// allocated by the library, an application buffer, the application's
// routines; bit 2 TEXT; bit 3 the fetch-array path; bits 4-5 how the bytes
// arrive; bit 6 TEXT is converted from UTF-8 to CP1252); bytes 1-2 the declared size (big-endian, at most 65535); byte 3
// the application buffer's size in units of 16 bytes; the rest is what the
// server sends.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "qvrloc.h"
#include "qvrrun/types.h"
#include "qvrrun/values.h"
#include "runtime/blob/transfer.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/wire/reply.h"
#include "values/locenv/xnvenv.h"
#include "fuzz/support/fuzz_transport.h"
#include "tests/support/stream_test_hooks.h"

namespace {

// Bytes the routines of kind-4 locators have taken for the current value.
size_t taken = 0;

struct Taken {
  loc_rec loc;
};

int rt_open(loc_rec*, int, int, int) {
  taken = 0;
  return 0;
}
int rt_close(loc_rec*) { return 0; }
int rt_write(loc_rec*, char* d, int n) {
  // Touch every byte handed over, so that a bad pointer or length shows.
  volatile char sink = 0;
  for (int i = 0; i < n; ++i) sink = static_cast<char>(sink ^ d[i]);
  taken += static_cast<size_t>(n);
  return n;
}

void descriptor(unsigned char* d, int32_t size, bool null) {
  memset(d, 0, 56);
  d[12] = static_cast<unsigned char>(size >> 24);
  d[13] = static_cast<unsigned char>(size >> 16);
  d[14] = static_cast<unsigned char>(size >> 8);
  d[15] = static_cast<unsigned char>(size);
  d[39] = null ? 1 : 0;
}

// Prepares locator l of the chosen kind; buf receives an application buffer.
void makeloc(Taken* t, int kind, int bufsize, std::vector<char*>* bufs) {
  memset(t, 0, sizeof *t);
  loc_rec* l = &t->loc;
  if (kind == 2) {
    l->kind = 4;
    l->openfn = rt_open;
    l->closefn = rt_close;
    l->writefn = rt_write;
  } else {
    l->kind = 1;
    l->u1.memsize = -1;
    if (kind == 1) {
      char* b = static_cast<char*>(malloc(bufsize > 0 ? static_cast<size_t>(bufsize) : 1));
      bufs->push_back(b);
      l->membuf = b;
      l->u1.memsize = bufsize;
    }
  }
}

void release(Taken* t) {
  if (t->loc.kind == 1 && (t->loc.u3.memflags & 1)) cx_free(t->loc.membuf);
}

}  // namespace

// The converter of a UTF-8 database and a CP1252 client.
xn_cvrec* utf2cp = nullptr;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!qvr::fuzz::make_small_home("/tmp/qvr-blobfuzz-XXXXXX")) return 0;
  qvr::fuzz::install_transport();
  xn_iconv_open1(&utf2cp, QVR_TEST_DIST "/xnv/cv9/e01c04e4.cvo");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  int flags = data[0];
  int kind = (flags & 3) % 3;
  int sqltype = flags & 4 ? SQLTEXT : SQLBYTES;
  bool array = (flags & 8) != 0;
  int32_t declared = (data[1] << 8) | data[2];
  int bufsize = data[3] * 16;
  qvr::fuzz::FuzzTransport tr;
  tr.start(data + 4, size - 4, (flags >> 4) & 3, data[3]);

  sqlconn* conn = qvr::stream_test_bind(&tr);
  if (conn == nullptr) return 0;
  sqlctx* ctx = sqgetctx();
  rt_sqclrca(ctx);
  std::vector<char*> bufs;
  xn_cvrec* keep = xnv_env.cv_fromdb;
  if (flags & 64) xnv_env.cv_fromdb = utf2cp;

  sqlcurs cur{};
  cur.id = 3;
  if (!array) {
    Taken t;
    makeloc(&t, kind, bufsize, &bufs);
    unsigned char d[56];
    descriptor(d, declared, false);
    int ind = 0;
    int rc = qvr::blob::blobrecvloc(0, d, sqltype, 56, &t.loc, &ind, ctx, &cur);
    // BYTE arrives unchanged: never more than the descriptor declared.
    if (rc == 0 && sqltype == SQLBYTES && t.loc.size > declared) abort();
    if (kind == 2 && sqltype == SQLBYTES && taken > static_cast<size_t>(declared)) abort();
    release(&t);
  } else {
    // Three rows of one BYTE or TEXT column; the middle one null.
    constexpr int kRows = 3;
    sqlcoldesc col{0, 0, static_cast<int16_t>(sqltype), 56, 1};
    cur.coldesc = &col;
    cur.ncols = 1;
    cur.rowsize = 56;
    unsigned char rows[56 * kRows];
    for (int r = 0; r < kRows; ++r) descriptor(rows + 56 * r, declared >> r, r == 1);
    Taken t[kRows];
    for (int r = 0; r < kRows; ++r) makeloc(&t[r], kind, bufsize, &bufs);
    // The array of locators the host variable points at.
    std::vector<loc_rec> locs(kRows);
    for (int r = 0; r < kRows; ++r) locs[static_cast<size_t>(r)] = t[r].loc;
    int16_t ind[kRows];
    sqlitem_t it{};
    it.sqltype = CLOCATORTYPE;
    it.sqllen = sizeof(loc_rec);
    it.sqldata = reinterpret_cast<char*>(locs.data());
    it.sqlind = ind;
    qvr::blob::blobarray(&cur, rows, kRows, &it, 1, 0, ctx);
    for (int r = 0; r < kRows; ++r) {
      loc_rec& l = locs[static_cast<size_t>(r)];
      if (l.kind == 1 && (l.u3.memflags & 1)) cx_free(l.membuf);
    }
  }
  xnv_env.cv_fromdb = keep;
  for (char* b : bufs) free(b);
  qvr::redirectfree(ctx);
  qvr::stream_test_unbind();
  qvr::fuzz::cur_transport = nullptr;
  return 0;
}
