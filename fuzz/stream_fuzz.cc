// Fuzzes the message stream's readers with server bytes: the input's first
// byte picks the receive-buffer size, the rest is what the server sends. The
// readers run in an order the bytes themselves choose, until the script is
// used up and the association reports itself closed.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "runtime/env/env.h"
#include "runtime/wire/stream.h"
#include "tests/support/stream_test_hooks.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "tests/run/scripted_transport.cc"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int chunks[8] = {1, 2, 3, 5, 7, 64, 4096, 13};
  qvr::test::ScriptedTransport t;
  t.set_recv_chunk(chunks[data[0] & 7]);
  t.recv_bytes(data + 1, size - 1);
  sqlconn* c = qvr::stream_test_bind(t.ascid());
  if (c == nullptr) return 0;
  sqlstream* s = c->stream;
  rt_sqclrca(sqgetctx());  // each input is one statement's worth of diagnostics
  OSTCB* tcb = ostcbget();
  tcb->recvfail = 0;
  unsigned char area[SQ_DECSTORED_MAX];
  unsigned char buf[300];
  blobdesc d;
  for (int op = 0; op < 4096 && tcb->recvfail == 0; ++op) {
    switch (sqgetbyte(s) % 12) {
      case 0: (void)sqgetshort(s); break;
      case 1: (void)sqgetlong(s); break;
      case 2: (void)sqgetdecstored(area, s); break;
      case 3: (void)sqskipchunks(1 + sqgetbyte(s) % 3, s); break;
      case 4: sqskip(sqgetushort(s), s); break;
      case 5: sqskipshorts(sqgetshort(s), s); break;
      case 6: sqgetblob(&d, s); break;
      case 7: sqgetpad(buf, sqgetbyte(s), s); break;
      case 8: (void)sqgetdbl(s); break;
      case 9: (void)sqgetflt(s); break;
      case 10: (void)sqgetlong8(s); break;
      case 11: sqgetbytes(buf, static_cast<int>(sizeof buf), s); break;
    }
  }
  tcb->recvfail = 0;
  qvr::stream_test_unbind();
  return 0;
}
