// Fuzz target of the XA reply readers: the input is what the server answers
// to an XA request, read by the reader of the plain requests, of recover or
// of the XID request. Recover reads into an array of `count` XIDs that sits
// between two guard entries, so an XID stored past the array, or more XIDs
// stored than asked for, is caught.
//
// Input: byte 0 chooses the reader (bits 0-1: plain, recover, XID request),
// the delivery (bits 2-3: whole, byte by byte, pieces) and recover's count
// (bits 4-7); the rest is what the server sends.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "foreign/xa/xaint.h"
#include "fuzz/support/fuzz_transport.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/wire/reply.h"
#include "tests/support/stream_test_hooks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!qvr::fuzz::make_small_home("/tmp/qvr-xareplyfuzz-XXXXXX")) return 0;
  qvr::fuzz::install_transport();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int sel = data[0];
  qvr::fuzz::FuzzTransport t;
  t.start(data + 1, size - 1, ((sel >> 2) & 3) % 3, static_cast<uint32_t>(size));
  sqlconn* conn = qvr::stream_test_bind(&t);
  if (conn == nullptr) return 0;
  sqlctx* ctx = sqgetctx();
  rt_sqclrca(ctx);

  switch (sel & 3) {
    case 0:
    case 3: {
      int r = xareply(ctx);
      if (r != XAER_RMFAIL && (r < -32768 || r > 32767)) abort();
      break;
    }
    case 1: {
      long count = (sel >> 4) & 15;
      XID guard;
      memset(&guard, 0xA5, sizeof guard);
      std::vector<XID> arr(static_cast<size_t>(count) + 2, guard);
      int stored = -1;
      int r = xarecreply(count > 0 ? &arr[1] : nullptr, count, &stored, ctx);
      if (stored < 0 || stored > count) abort();
      if (r >= 0 && stored > r) abort();
      if (memcmp(&arr.front(), &guard, sizeof guard) != 0 || memcmp(&arr.back(), &guard, sizeof guard) != 0)
        abort();
      for (long i = stored + 1; i <= count; ++i)
        if (memcmp(&arr[static_cast<size_t>(i)], &guard, sizeof guard) != 0) abort();
      break;
    }
    case 2: {
      int r = xaxidreply(ctx);
      if (r != XA_XIDREQ_FAILED && (r < -32768 || r > 32767)) abort();
      break;
    }
  }
  qvr::redirectfree(ctx);
  qvr::stream_test_unbind();
  qvr::fuzz::cur_transport = nullptr;
  return 0;
}
