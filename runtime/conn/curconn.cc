// The switch of a thread's current connection, with the save and restore of
// the state that belongs to the connection while another one is current.
#include "runtime/conn/curconn.h"

#include "runtime/conn/sqlconn.h"
#include "runtime/core/tls.h"
#include "runtime/wire/stream.h"

void sqsetcurconn(sqlconn* conn, sqlctx* ctx) {
  if (ctx == nullptr || ctx->curconn == conn) return;
  if (sqlconn* old = ctx->curconn) {
    old->savedpending = ctx->reply_pending;
    old->savedxa = ctx->xa_rsrc;
    old->savedbranches = ctx->xa_branches;
  }
  ctx->curconn = conn;
  if (conn == nullptr) {
    ctx->reply_pending = 0;
    ctx->xa_rsrc = nullptr;
    ctx->xa_branches = nullptr;
    return;
  }
  ctx->reply_pending = conn->savedpending;
  ctx->xa_rsrc = conn->savedxa;
  ctx->xa_branches = conn->savedbranches;
  if (sqlstream* s = conn->stream) {
    s->conn = conn;
    s->replypending = &ctx->reply_pending;
    s->tcb = ostcbget();
  }
}

namespace qvr {

namespace {
// The value the XA-open word holds while a resource is open; the XA layer
// may keep its open resource record there instead.
unsigned char xa_open_mark;
}  // namespace

bool xa_isopen(const sqlctx* ctx) { return ctx != nullptr && ctx->xa_rsrc != nullptr; }

void xa_setopen(sqlctx* ctx, bool open) {
  if (ctx == nullptr) return;
  if (!open) {
    ctx->xa_rsrc = nullptr;
  } else if (ctx->xa_rsrc == nullptr) {
    ctx->xa_rsrc = &xa_open_mark;
  }
}

}  // namespace qvr
