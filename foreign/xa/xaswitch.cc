// The XA switch: the ten entries a transaction manager calls, each checking
// the thread's state and the flags before it sends one XA request on the
// current connection and returns the server's XA result, and the switch
// record that fnqorv_xa_switch hands out.
#include <limits.h>
#include <string.h>

#include "common/export.h"
#include "foreign/xa/xaint.h"
#include "qvr/sqlerr.h"
#include "qvrrun/conn.h"
#include "runtime/conn/connreg.h"
#include "runtime/core/guard.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/cursor.h"
#include "runtime/wire/reply.h"

namespace {

using qvr::xa::xaisopen;
using qvr::xa::xasetopen;
using qvr::xa::xidvalid;

constexpr int kConnLost = -457;  // the connection to the server was lost
constexpr int kNoServer = -459;  // the process has no connection to the server

bool has(long flags, long bits) { return (flags & bits) == bits; }

// Flag checks of the entries.
bool startflagsok(long f) {
  if ((f & ~(TMJOIN | TMRESUME | TMNOWAIT | TMASYNC)) != 0) return false;
  return !has(f, TMJOIN | TMRESUME) && !has(f, TMNOWAIT | TMASYNC);
}
bool endflagsok(long f) {
  long b = f & ~TMASYNC;
  return b == TMSUSPEND || b == (TMSUSPEND | TMMIGRATE) || b == TMSUCCESS || b == TMFAIL;
}
bool commitflagsok(long f) { return (f & ~(TMNOWAIT | TMONEPHASE | TMASYNC)) == 0; }
bool plainflagsok(long f) { return (f & ~TMASYNC) == 0; }
bool recoverflagsok(const XID* xids, long count, long f) {
  if ((f & ~(TMSTARTRSCAN | TMENDRSCAN)) != 0) return false;
  return count >= 0 && (count == 0 || xids != nullptr);
}
bool infook(const char* info, long f) { return info != nullptr && strlen(info) <= SHRT_MAX && plainflagsok(f); }

// The start every entry that works on a branch makes: the thread's context,
// a cleared status, an open resource, a process connection, the flags (ok),
// no asynchronous call. Returns XA_OK and sets *out to go on, else the
// result to return.
int commonstart(bool ok, long flags, sqlctx** out) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr || rt_sqclrca(ctx) != 0) return XAER_RMFAIL;
  if (!xaisopen(ctx)) return XAER_PROTO;
  if (forkflagget() == 0) {
    sqsetcode(kNoServer);
    return XAER_RMFAIL;
  }
  if (!ok) return XAER_INVAL;
  if ((flags & TMASYNC) != 0) return XAER_ASYNC;
  *out = ctx;
  return XA_OK;
}

// Whether the exchange lost the server: the connection was lost or dropped,
// or the reply was malformed.
bool broken(const sqlctx* ctx) {
  int code = *ctx->sqlcode;
  return code == kConnLost || code == qvr::sqlerr::kProtocol || ctx->curconn == nullptr;
}

// After commit, rollback and prepare: a reply that broke off or a lost
// connection leaves the branch's outcome with the server. The resource is
// unavailable and the connection is not used again; the transaction manager
// learns the outcome through recovery.
int afterfinish(int r, sqlctx* ctx) {
  if (!broken(ctx)) return r;
  if (ctx->curconn != nullptr) sqdropcurrent(ctx);
  xasetopen(ctx, false);
  return XAER_RMFAIL;
}

// xa_rollback, xa_prepare, xa_commit and xa_forget.
int finish(int msg, XID* xid, int rmid, long flags, bool ok, bool stop) {
  sqlctx* ctx = nullptr;
  int r = commonstart(ok && xidvalid(xid), flags, &ctx);
  if (r != XA_OK) return r;
  xaputxid(msg, xid, rmid, flags, ctx);
  r = xareply(ctx);
  return stop ? afterfinish(r, ctx) : r;
}

// What an entry returns when something below it threw: the memory error
// is recorded in the thread's status.
int caught() noexcept {
  qvr::entry_memory_status();
  return XAER_RMERR;
}

int xa_open(char* info, int rmid, long flags) try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr || rt_sqclrca(ctx) != 0) return XAER_RMERR;
  if (!infook(info, flags)) return XAER_INVAL;
  if ((flags & TMASYNC) != 0) return XAER_ASYNC;
  if (forkflagget() == 0) {
    rt_iqconnect(CONN_IMPLICIT, nullptr, nullptr, nullptr, nullptr, 0);
    if (*ctx->sqlcode < 0) return XAER_RMERR;
    forkflagset(1);
  } else if (xaisopen(ctx)) {
    return XA_OK;
  }
  xaputopen(info, rmid, flags, ctx);
  int r = xareply(ctx);
  if (r != XA_OK) {
    sqlexit();
    return r;
  }
  xasetopen(ctx, true);
  return r;
} catch (...) {
  return caught();
}

int xa_close(char* info, int rmid, long flags) try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr || rt_sqclrca(ctx) != 0) return XAER_RMERR;
  if (!xaisopen(ctx)) return XA_OK;
  if (forkflagget() == 0) {
    sqsetcode(kNoServer);
    return XAER_RMERR;
  }
  if (!infook(info, flags)) return XAER_INVAL;
  if ((flags & TMASYNC) != 0) return XAER_ASYNC;
  xaputclose(info, rmid, flags, ctx);
  int r = xareply(ctx);
  if (r == XA_OK) xasetopen(ctx, false);
  return r;
} catch (...) {
  return caught();
}

int xa_start(XID* xid, int rmid, long flags) try {
  sqlctx* ctx = nullptr;
  int r = commonstart(startflagsok(flags) && xidvalid(xid), flags, &ctx);
  if (r != XA_OK) return r;
  xaputxid(XA_MSG_START, xid, rmid, flags, ctx);
  r = xareply(ctx);
  if ((flags & TMRESUME) == 0 || (r != XA_OK && r != XA_RBOTHER)) {
    sqcloseall(ctx);
  } else if (xarestore(xid, ctx) != 0) {
    r = XAER_RMERR;
    sqfreeall(ctx);
  } else if (r == XA_RBOTHER) {
    sqfreeall(ctx);
  }
  return r;
} catch (...) {
  return caught();
}

int xa_end(XID* xid, int rmid, long flags) try {
  sqlctx* ctx = nullptr;
  int r = commonstart(endflagsok(flags) && xidvalid(xid), flags, &ctx);
  if (r != XA_OK) return r;
  if ((flags & TMMIGRATE) != 0) return XAER_PROTO;
  if ((flags & TMSUCCESS) != 0) {
    xarestore(xid, ctx);
    sqcloseall(ctx);
  }
  xaputxid(XA_MSG_END, xid, rmid, flags, ctx);
  r = xareply(ctx);
  if ((flags & TMSUSPEND) != 0 && r == XA_OK && xasave(xid, ctx) != 0) {
    xa_start(xid, rmid, TMRESUME);
    return XAER_RMERR;
  }
  return r;
} catch (...) {
  return caught();
}

int xa_rollback(XID* xid, int rmid, long flags) try {
  return finish(XA_MSG_ROLLBACK, xid, rmid, flags, plainflagsok(flags), true);
} catch (...) {
  return caught();
}

int xa_prepare(XID* xid, int rmid, long flags) try {
  return finish(XA_MSG_PREPARE, xid, rmid, flags, plainflagsok(flags), true);
} catch (...) {
  return caught();
}

int xa_commit(XID* xid, int rmid, long flags) try {
  return finish(XA_MSG_COMMIT, xid, rmid, flags, commitflagsok(flags), true);
} catch (...) {
  return caught();
}

int xa_forget(XID* xid, int rmid, long flags) try {
  return finish(XA_MSG_FORGET, xid, rmid, flags, plainflagsok(flags), false);
} catch (...) {
  return caught();
}

int xa_recover(XID* xids, long count, int rmid, long flags) try {
  if (forkflagget() == 0) {
    sqsetcode(kNoServer);
    return XAER_RMFAIL;
  }
  sqlctx* ctx = nullptr;
  int r = commonstart(recoverflagsok(xids, count, flags), flags, &ctx);
  if (r != XA_OK) return r;
  xaputrecover(count, rmid, flags, ctx);
  int stored = 0;
  xarecreply(xids, count, &stored, ctx);
  if (broken(ctx)) {
    xasetopen(ctx, false);
    return XAER_RMFAIL;
  }
  return stored;
} catch (...) {
  return caught();
}

int xa_complete(int* handle, int* retval, int rmid, long flags) try {
  sqgetctx();
  if (handle == nullptr || retval == nullptr) return XAER_INVAL;
  return XAER_PROTO;
} catch (...) {
  return caught();
}

const xa_switch_t xaswitch = {"QUORVANT-VELTREX", TMNOMIGRATE, 0,           xa_open,    xa_close,
                              xa_start,           xa_end,      xa_rollback, xa_prepare, xa_commit,
                              xa_recover,         xa_forget,   xa_complete};

}  // namespace

int xaxidreq(const XID* xid) try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr || rt_sqclrca(ctx) != 0) return XA_XIDREQ_FAILED;
  if (!xaisopen(ctx)) return XA_XIDREQ_NOTOPEN;
  if (forkflagget() == 0) {
    sqsetcode(kNoServer);
    return XA_XIDREQ_FAILED;
  }
  if (!xidvalid(xid)) return XAER_INVAL;
  xaputxidreq(xid, ctx);
  return xaxidreply(ctx);
} catch (...) {
  qvr::entry_memory_status();
  return XA_XIDREQ_FAILED;
}

QVR_API xa_switch_t* fnqorv_xa_switch() try {
  return const_cast<xa_switch_t*>(&xaswitch);
} catch (...) {
  return nullptr;
}
