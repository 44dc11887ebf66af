// Fuzz target of the reply loop and its decoders: arbitrary server bytes,
// delivered whole, one byte per receive buffer, or split at pseudo-random
// points, are read by the reply loop (with a plain cursor or one holding a
// small fetch buffer), by the database-names exchange or by the answer
// tail. Nothing may read or write out of bounds, leak or hang; a malformed
// answer ends as a protocol error.
//
// Input: byte 0 selects the delivery (bits 0-1) and the reader (bits 2-3);
// byte 1 seeds the split points and sizes the cursor's row; the rest is what
// the server sends.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/wire/reply.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/core/sqlstate.h"
#include "runtime/core/status.h"
#include "runtime/wire/stream.h"
#include "fuzz/support/fuzz_transport.h"
#include "tests/support/stream_test_hooks.h"
#include "runtime/core/tls.h"
#include "transport/asf.h"

namespace {

void freecursor(sqlcurs* c) {
  cx_free(c->coldesc);
  cx_free(c->fetchbuf);
  cx_free(c->colnames);
  cx_free(c->cnames);
  *c = sqlcurs{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A small SQLSTATE table, so that reporting a code does not search for one.
  if (!qvr::fuzz::make_small_home("/tmp/qvr-replyfuzz-XXXXXX")) return 0;
  qvr::fuzz::install_transport();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  qvr::fuzz::FuzzTransport t;
  t.start(data + 2, size - 2, data[0] & 3, data[1] + 1u);
  int reader = (data[0] >> 2) & 3;

  sqlconn* conn = qvr::stream_test_bind(&t);
  if (conn == nullptr) return 0;
  sqlctx* ctx = sqgetctx();
  rt_sqclrca(ctx);
  conn->caps = data[0] & 0x10 ? CAP_V6 : 0;

  sqlcurs cur{};
  cur.type = -1;
  cur.id = -1;
  if (reader == 1) {
    // A cursor that already holds a description and a small buffer.
    cur.rowsize = static_cast<int16_t>(data[1] % 16);
    cur.bufsize = static_cast<int16_t>(cur.rowsize * 3);
    cur.fetchbuf = static_cast<unsigned char*>(cx_malloc(static_cast<size_t>(cur.bufsize) + 1));
    cur.currow = cur.fetchbuf;
  }
  sqlcurs stmt{};
  if (data[0] & 0x20) {
    stmt.flags = CURS_LINKED | CURS_DEFERPREP;
    cur.link = &stmt;
  }

  switch (reader) {
    case 0:
    case 1:
      sqreplyloop(&cur, 0, ctx);
      break;
    case 2: {
      char area[96];
      char* names[8];
      char* p = area;
      int room = sizeof area;
      int count = 0;
      sqrddbnames(&count, names, 8, &p, &room, "@fz", ctx);
      for (int i = 0; i < count; ++i) {
        if (names[i] < area || names[i] >= area + sizeof area) abort();
        if (strnlen(names[i], static_cast<size_t>(area + sizeof area - names[i])) ==
            static_cast<size_t>(area + sizeof area - names[i]))
          abort();
      }
      break;
    }
    default:
      sqendreply(ctx);
      break;
  }
  // What the decoders left must describe memory they own.
  if (cur.rowsleft < 0 || (cur.fetchbuf != nullptr && cur.currow != nullptr &&
                           cur.currow > cur.fetchbuf + cur.bufsize))
    abort();
  // A linked cursor shares the statement's blocks: free them once.
  if (cur.coldesc == stmt.coldesc) cur.coldesc = nullptr;
  if (cur.fetchbuf == stmt.fetchbuf) cur.fetchbuf = nullptr;
  if (cur.colnames == stmt.colnames) cur.colnames = nullptr;
  freecursor(&stmt);
  freecursor(&cur);
  qvr::redirectfree(ctx);
  qvr::stream_test_unbind();
  qvr::fuzz::cur_transport = nullptr;
  return 0;
}
