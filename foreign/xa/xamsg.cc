// The XA requests and their replies on the current connection's message
// stream: requests 65-72, 74 and 82 and reply 73, written and read with the
// stream's big-endian primitives.
#include <limits.h>
#include <string.h>

#include "foreign/xa/xaint.h"
#include "qvr/sqlerr.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"
#include "runtime/wire/stream.h"

namespace {

void putxidfields(const XID* xid, sqlstream* s) {
  sqputlong(static_cast<int32_t>(xid->formatID), s);
  sqputlong(static_cast<int32_t>(xid->gtrid_length), s);
  sqputlong(static_cast<int32_t>(xid->bqual_length), s);
  sqputbytes(xid->data, XIDDATASIZE, s);
}

void putinfo(int code, const char* info, int rmid, long flags, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return;
  size_t n = info != nullptr ? strlen(info) : 0;
  if (n > SHRT_MAX) n = SHRT_MAX;  // the entries refuse longer ones first
  sqputshort(code, s);
  sqputcnt(info, static_cast<int>(n), s);
  sqputlong(rmid, s);
  sqputlong(static_cast<int32_t>(flags), s);
}

// Reads one XID into out (null: read and dropped).
void getxid(XID* out, sqlstream* s) {
  int32_t f = sqgetlong(s);
  int32_t g = sqgetlong(s);
  int32_t b = sqgetlong(s);
  if (out == nullptr) {
    sqskip(XIDDATASIZE, s);
    return;
  }
  out->formatID = f;
  out->gtrid_length = g;
  out->bqual_length = b;
  sqgetbytes(out->data, XIDDATASIZE, s);
}

// Ends the group and reads the reply code; the stream, or null when the
// connection is gone. *code gets the code read.
sqlstream* sendandread(int* code, sqlctx* ctx) {
  *ctx->sqlcode = 0;
  ctx->sqlca->sqlcode = 0;
  if (sqctxstream(ctx) == nullptr) return nullptr;
  sqendmsg(ctx);
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return nullptr;
  *code = sqgetshort(s);
  ctx->reply_pending = 0;
  return s;
}

// The end of the answer after the result: 12, or 13 with its error and 12.
// Anything else is a protocol error (the connection is dropped).
void readtail(sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return;
  int code = sqgetshort(s);
  if (code == SQ_R_ERROR) {
    if (sqrderror(ctx) == qvr::sqlerr::kProtocol) return;
    s = sqctxstream(ctx);
    if (s == nullptr) return;
    code = sqgetshort(s);
  }
  if (code != SQ_R_EOT) sqprotoerr(ctx);
}

// The exchange of every request but 71; failresult when 73 does not come.
int exchange(int failresult, sqlctx* ctx) {
  int code = 0;
  sqlstream* s = sendandread(&code, ctx);
  if (s == nullptr) {
    if (*ctx->sqlcode >= 0) sqsetcode(qvr::sqlerr::kNoConnection);
    return failresult;
  }
  if (code != XA_MSG_REPLY) {
    sqprotoerr(ctx);
    return failresult;
  }
  int result = sqgetshort(s);
  if (*ctx->sqlcode != 0) {  // the receive failed: no result came
    sqprotoerr(ctx);
    return failresult;
  }
  readtail(ctx);
  return result;
}

}  // namespace

void xaputxid(int code, const XID* xid, int rmid, long flags, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return;
  sqputshort(code, s);
  putxidfields(xid, s);
  sqputlong(rmid, s);
  sqputlong(static_cast<int32_t>(flags), s);
}

void xaputopen(const char* info, int rmid, long flags, sqlctx* ctx) {
  putinfo(XA_MSG_OPEN, info, rmid, flags, ctx);
}

void xaputclose(const char* info, int rmid, long flags, sqlctx* ctx) {
  putinfo(XA_MSG_CLOSE, info, rmid, flags, ctx);
}

void xaputrecover(long count, int rmid, long flags, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return;
  sqputshort(XA_MSG_RECOVER, s);
  sqputlong(static_cast<int32_t>(count > INT32_MAX ? INT32_MAX : count < 0 ? 0 : count), s);
  sqputlong(rmid, s);
  sqputlong(static_cast<int32_t>(flags), s);
}

void xaputxidreq(const XID* xid, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return;
  sqputshort(XA_MSG_XIDREQ, s);
  putxidfields(xid, s);
}

int xareply(sqlctx* ctx) { return exchange(XAER_RMFAIL, ctx); }

int xaxidreply(sqlctx* ctx) { return exchange(XA_XIDREQ_FAILED, ctx); }

int xarecreply(XID* xids, long count, int* stored, sqlctx* ctx) {
  *stored = 0;
  int code = 0;
  sqlstream* s = sendandread(&code, ctx);
  if (s == nullptr) {
    if (*ctx->sqlcode >= 0) sqsetcode(qvr::sqlerr::kNoConnection);
    return XAER_RMFAIL;
  }
  if (code != XA_MSG_REPLY) {
    sqprotoerr(ctx);
    return XAER_RMFAIL;
  }
  int n = sqgetshort(s);
  if (*ctx->sqlcode != 0 || n < 0) {
    // A count no reply can carry: the XIDs that follow cannot be found.
    sqprotoerr(ctx);
    return XAER_RMFAIL;
  }
  for (int i = 0; i < n; ++i) {
    // Read whole before it is stored: an entry of the caller's array is
    // written only with a complete XID.
    bool keep = xids != nullptr && i < count;
    XID x;
    getxid(&x, s);
    if (*ctx->sqlcode != 0) {  // the receive failed: the rest cannot be read
      sqprotoerr(ctx);
      return n;
    }
    // An XID whose lengths leave its 64-byte parts is no XID: a transaction
    // manager would read past its data.
    if (!qvr::xa::xidvalid(&x)) {
      sqprotoerr(ctx);
      return n;
    }
    if (keep) {
      memcpy(&xids[i], &x, sizeof x);
      ++*stored;
    }
  }
  readtail(ctx);
  return n;
}
