// Test support: a connection record bound to the calling thread without
// CONNECT, so that tests drive the message stream over a transport of their
// own. Not part of the library's boundary.
#include "tests/support/stream_test_hooks.h"

#include "runtime/core/cxlib.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/wire/stream.h"
#include "runtime/core/tls.h"

namespace qvr {
namespace {
thread_local sqlconn* bound = nullptr;
}

sqlconn* stream_test_bind(void* ascid) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return nullptr;
  if (bound != nullptr) stream_test_unbind();  // left bound, or dropped and freed meanwhile
  if (ctx->curconn != nullptr) return nullptr;
  auto* c = static_cast<sqlconn*>(cx_zalloc(sizeof(sqlconn)));
  auto* s = static_cast<sqlstream*>(cx_zalloc(sizeof(sqlstream)));
  if (c == nullptr || s == nullptr) {
    cx_free(c);
    cx_free(s);
    return nullptr;
  }
  c->stream = s;
  c->relstmt = 1;
  c->brktimeout = -1;
  c->kind = 'v';
  c->inuse = 1;
  s->conn = c;
  s->tcb = ostcbget();
  s->replypending = &ctx->reply_pending;
  s->ctl.ascid = ascid;
  ctx->curconn = c;
  bound = c;
  sqstreaminit(s);
  return c;
}

void stream_test_unbind() {
  sqlctx* ctx = sqgetctx();
  if (bound == nullptr || ctx == nullptr) return;
  ctx->reply_pending = 0;
  if (ctx->curconn == bound) {  // still current: not dropped (and freed) meanwhile
    ctx->curconn = nullptr;
    cx_free(bound->stream);
    cx_free(bound);
  }
  bound = nullptr;
}

}  // namespace qvr
