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
#include "tests/support/stream_test_hooks.h"
#include "transport/asf.h"

namespace {

// A transport that accepts every send and serves receives from the input.
struct FuzzTransport {
  std::vector<unsigned char> snd = std::vector<unsigned char>(4096);
  std::vector<unsigned char> rcv = std::vector<unsigned char>(4096);
  rscbufctl sndrec{};
  rscbufctl rcvrec{};
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  int mode = 0;
  uint32_t seed = 1;

  size_t next_chunk() {
    size_t left = size - pos;
    size_t n = left;
    if (mode == 1) n = 1;
    if (mode == 2) {
      seed = seed * 1103515245u + 12345u;
      n = 1 + (seed >> 16) % 64;
    }
    if (n > left) n = left;
    if (n > rcv.size()) n = rcv.size();
    return n;
  }
};

FuzzTransport* cur_transport = nullptr;

int fuzz_entry(asfctl* ctl, asfreq* req) {
  FuzzTransport* t = cur_transport;
  ctl->asfcode = 0;
  switch (req->type) {
    case ASF_GETSNDBUF:
      t->sndrec.buff = t->snd.data();
      t->sndrec.lbuff = static_cast<int32_t>(t->snd.size());
      t->sndrec.p = t->snd.data();
      t->sndrec.size = static_cast<int32_t>(t->snd.size());
      t->sndrec.type = -1;
      req->u.buf.buf = &t->sndrec;
      return 0;
    case ASF_SEND:
    case ASF_RELRCVBUF:
    case ASF_ABORT:
      return 0;
    case ASF_RECV: {
      size_t n = t->next_chunk();
      if (n == 0) {
        ctl->asfcode = -25582;
        strcpy(ctl->errstr, "end of input");
        return -1;
      }
      memcpy(t->rcv.data(), t->data + t->pos, n);
      t->pos += n;
      t->rcvrec.p = t->rcv.data();
      t->rcvrec.size = static_cast<int32_t>(n);
      req->u.data.buf = &t->rcvrec;
      return 0;
    }
    default:
      ctl->asfcode = -25551;
      return -1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The installation tree of the build: locale objects and the SQLSTATE table.
  rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST);
  qvr::asf_call_set(&fuzz_entry);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FuzzTransport t;
  t.mode = data[0] & 3;
  t.seed = data[1] + 1u;
  t.data = data + 2;
  t.size = size - 2;
  cur_transport = &t;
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
      static char server[] = "fz";
      conn->server = server;
      char area[96];
      char* names[8];
      int count = 0;
      sqgetdbs(&count, names, 8, area, sizeof area);
      if (count < 0 || count > 8) abort();
      for (int i = 0; i < count; ++i) {
        if (names[i] < area || names[i] >= area + sizeof area) abort();
        if (memchr(names[i], '\0', static_cast<size_t>(area + sizeof area - names[i])) == nullptr) abort();
      }
      if (ctx->curconn == conn) conn->server = nullptr;
      break;
    }
  }
  rt_sqclrca(ctx);
  qvr::stream_test_unbind();
  cur_transport = nullptr;
  return 0;
}
