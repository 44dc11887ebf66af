// Fuzz target of the answers the connection registry reads from a server:
// the transaction probe's answer (84 with a status, or an error reply, then
// the end of the reply) and the redirect block of reply 86 as the registry
// then acts on it in explicit mode (refused with -1808, or a login attempt
// that this transport refuses). Delivered whole, one byte per receive
// buffer, or split at pseudo-random points. Nothing may read or write out of
// bounds, leak or hang; a connection the probe drops must be gone from the
// thread.
//
// Input: byte 0 selects the delivery (bits 0-1) and the reader (bit 2);
// byte 1 seeds the split points; the rest is what the server sends.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "runtime/conn/connreg.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/stream.h"
#include "fuzz/support/fuzz_transport.h"
#include "tests/support/stream_test_hooks.h"
#include "transport/asf.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The installation tree of the build: the locale and conversion objects
  // (through the locale library's search path) and the SQLSTATE table.
  setenv("XN_PATH", QVR_TEST_DIST "/xnv/lc11;" QVR_TEST_DIST "/xnv/cv9;" QVR_TEST_DIST "/xnv/cm3", 0);
  rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST);
  // A login's requests beyond send and receive are refused; aborting and
  // releasing the connection succeed.
  qvr::fuzz::install_transport({ASF_ABORT, ASF_RELEASE});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  qvr::fuzz::FuzzTransport t;
  t.start(data + 2, size - 2, data[0] & 3, data[1] + 1u);
  sqlconn* conn = qvr::stream_test_bind(&t);
  if (conn == nullptr) abort();  // the runtime could not be set up: nothing would be fuzzed
  sqlctx* ctx = sqgetctx();
  rt_sqclrca(ctx);
  conn->caps = CAP_V6;
  if ((data[0] & 4) == 0) {
    int rc = sqtxprobe(conn, -1800, ctx);
    if (rc == 0 && *ctx->sqlcode < 0) abort();  // an error is never "no transaction"
    if (ctx->curconn != nullptr && ctx->curconn != conn) abort();
  } else {
    sqlstream* s = conn->stream;
    if (sqgetshort(s) == SQ_R_REDIRECT && sqrdredirect(ctx) == 0 && ctx->curconn == conn) {
      sqredirect(ctx);
      if (ctx->curconn != nullptr && ctx->curconn != conn) abort();
      if (memchr(ctx->sqlca->sqlerrm, '\0', sizeof ctx->sqlca->sqlerrm) == nullptr) abort();
    }
    qvr::redirectfree(ctx);
  }
  rt_sqclrca(ctx);
  qvr::stream_test_unbind();
  qvr::fuzz::cur_transport = nullptr;
  return 0;
}
