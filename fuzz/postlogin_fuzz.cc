// Fuzz target of the answers the login reads after the connect request:
// the version exchange (53, the version text, 12), the server information
// items (81, then {kind, length, body} until a kind of 0 or below) and the
// database names of the current server, delivered whole, one byte per
// receive buffer, or split at pseudo-random points. Nothing may read or
// write out of bounds, leak or hang; the server information text must stay
// within its field.
//
// Input: byte 0 selects the delivery (bits 0-1) and the reader (bits 2-3);
// byte 1 seeds the split points; the rest is what the server sends.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qvrrun/srvinfo.h"
#include "runtime/conn/login.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "runtime/wire/stream.h"
#include "fuzz/support/fuzz_transport.h"
#include "tests/support/stream_test_hooks.h"
#include "transport/asf.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The installation tree of the build: locale objects and the SQLSTATE table.
  rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST);
  qvr::fuzz::install_transport({ASF_ABORT});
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
  switch (reader) {
    case 0:
      if (sqversion() == 0 && (conn->caps & ~(CAP_V6 | CAP_AUTOFREE | CAP_DEFPREP)) != 0) abort();
      break;
    case 1: {
      sqsrvinfo info;
      memset(&info, 0x55, sizeof info);
      _iqsrvinfo(&info);
      if (memchr(info.text, '\0', sizeof info.text) == nullptr) abort();
      break;
    }
    default: {
      // The record owns its server name: dropping the connection frees it.
      conn->server = static_cast<char*>(cx_malloc(3));
      if (conn->server == nullptr) break;
      memcpy(conn->server, "fz", 3);
      char area[96];
      char* names[8];
      int count = 0;
      sqgetdbs(&count, names, 8, area, sizeof area);
      if (count < 0 || count > 8) abort();
      for (int i = 0; i < count; ++i) {
        if (names[i] < area || names[i] >= area + sizeof area) abort();
        if (memchr(names[i], '\0', static_cast<size_t>(area + sizeof area - names[i])) == nullptr) abort();
      }
      if (ctx->curconn == conn) {
        cx_free(conn->server);
        conn->server = nullptr;
      }
      break;
    }
  }
  rt_sqclrca(ctx);
  qvr::stream_test_unbind();
  qvr::fuzz::cur_transport = nullptr;
  return 0;
}
