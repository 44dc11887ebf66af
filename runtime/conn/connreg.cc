// The connection registry and the connection records: creation and release
// of records, the registry lock and the holds on connections, the switch of
// the thread's current connection, the transaction probe, the wire part of
// a disconnect, and what happens to a thread's connection at thread exit.
// The statements themselves (CONNECT, DISCONNECT, SET CONNECTION) are in
// connstmt.cc.
#include "runtime/conn/connreg.h"

#include <string.h>

#include "foreign/xa/xaint.h"
#include "runtime/conn/connreg_int.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/diag.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/cursor.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"
#include "runtime/wire/stream.h"
#include "transport/asf.h"

namespace qvr::conn {

// Static storage starts this record zeroed: an empty list, no default connection and procmode
// MODE_NONE (0), the state in which sqchkconn connects implicitly.
registry reg;

namespace {
constexpr int kTxRollback = 36;  // sqtxcursors: the work before ROLLBACK
}

// The failed flag is set on a failed allocation and never cleared here, so sqconnnew can copy four
// texts in a row and test one flag at the end. A null source is not a failure.
char* dupe(const char* s, bool* failed) {
  if (s == nullptr) return nullptr;
  size_t n = strlen(s);
  char* d = static_cast<char*>(cx_malloc(n + 1));
  if (d == nullptr) {
    *failed = true;
    return nullptr;
  }
  memcpy(d, s, n + 1);
  return d;
}

void wipe(char* p) {
  if (p == nullptr) return;
  // The volatile pointer keeps the compiler from dropping these stores as dead, since the buffer
  // is freed right afterwards. The loop ends at the first NUL, so wiping an already wiped text
  // does nothing.
  volatile char* v = p;
  while (*v != '\0') *v++ = '\0';
}

// Searches the named list and not the default slot. The result is a bare pointer into the
// registry, so the caller keeps the lock until it has claimed the record.
sqlconn* findname(const char* name) {
  for (sqlconn* c = reg.head; c != nullptr; c = c->next)
    if (c->name != nullptr && strcmp(c->name, name) == 0) return c;
  return nullptr;
}

bool unlink(sqlconn* c) {
  bool found = false;
  // Walking the address of each link, not the records, lets the head be removed by the same
  // assignment as a later record.
  for (sqlconn** p = &reg.head; *p != nullptr; p = &(*p)->next) {
    if (*p == c) {
      *p = c->next;
      c->next = nullptr;
      found = true;
      break;
    }
  }
  // The archive tool's remembered connection is not owned, so it is forgotten here even when c was
  // not in the list; otherwise it could point at a freed record.
  if (reg.archprev == c) reg.archprev = nullptr;
  return found;
}

// Compares addresses without reading through c, so callers can ask about a record that a failed
// exchange may already have freed.
bool registered(const sqlconn* c) {
  if (c == nullptr) return false;
  if (reg.defconn == c) return true;
  for (sqlconn* r = reg.head; r != nullptr; r = r->next)
    if (r == c) return true;
  return false;
}

void forget(sqlconn* c) {
  unlink(c);
  if (reg.defconn == c) reg.defconn = nullptr;
}

int transport_failed(const asfctl& c) {
  char text[sizeof c.errstr];
  // The transport's text is copied and cut at the last byte because it need not be terminated. An
  // empty text is passed on as null, and a zero asfcode is reported as ASFERR_NOASSOC.
  memcpy(text, c.errstr, sizeof text);
  text[sizeof text - 1] = '\0';
  sqseterrtext(c.asfcode != 0 ? c.asfcode : ASFERR_NOASSOC, c.oserr, text[0] != '\0' ? text : nullptr);
  return -1;
}

// The association is gone: nothing of the stream refers to it any more.
void assocgone(sqlconn* c) {
  sqlstream* s = c->stream;
  if (s == nullptr) return;
  s->ctl.ascid = nullptr;
  s->sndbuf = s->rcvbuf = nullptr;
  s->snddata = s->sndstart = s->sndcur = nullptr;
  s->rcvdata = s->rcvstart = s->rcvcur = nullptr;
  s->sndroom = s->rcvavail = 0;
}

int abortquiet(sqlconn* c) {
  if (c->stream == nullptr || c->stream->ctl.ascid == nullptr) return 0;
  // Works on a copy of the control block, so the outcome of this abort does not overwrite the
  // status held in the stream.
  asfctl ctl = c->stream->ctl;
  ctl.flags = ASF_SYNC;
  ctl.timeout = -1;
  asfreq r;
  qvr::asf_reqclear(&r, ASF_ABORT);
  r.u.word.flags = ASF_ABORTIVE;
  int rc = qvr::asf_call(&ctl, &r);
  assocgone(c);
  return rc;
}

int probe(sqlconn* c, int code, sqlctx* ctx) {
  // The caller must already hold c, because the exchange below runs on its stream.
  if (c->inuse == 0) {
    sqsetcode(connerr::kInternal);
    return -1;
  }
  // A server without CAP_V6 is not asked. An open database stands in for an open transaction: with
  // dbopen 1 and code -1800 the answer is -1 and sqlcode becomes -1800.
  if ((c->caps & CAP_V6) == 0) {
    if (c->dbopen == 0) return 0;
    if (code != 0) sqsetcode(code);
    return -1;
  }
  // The exchange works on the thread's current connection, so c is made current for its duration
  // and prev is put back on the ordinary ways out. The kDropped exits leave prev out.
  sqlconn* prev = ctx->curconn;
  sqsetcurconn(c, ctx);
  sqwcode(SQ_TXPROBE, ctx);
  if (sqendmsg(ctx) != 0) {
    ctx->reply_pending = 0;
    sqsetcurconn(prev, ctx);
    return -1;
  }
  sqlstream* s = c->stream;
  int k = sqgetshort(s);
  ctx->reply_pending = 0;
  int result;
  if (k == SQ_R_ERROR) {
    if (sqrderror(ctx) == qvr::sqlerr::kProtocol || ctx->curconn != c) return kDropped;
    // An error answer tells nothing about a transaction: the statement that
    // asked cannot go on as if none were open.
    result = *ctx->sqlcode < 0 ? -1 : 0;
  } else if (k == SQ_TXPROBE) {
    result = sqgetshort(s);
    if (result != 0 && code != 0) sqsetcode(code);
  } else {
    sqprotoerr(ctx);
    return kDropped;
  }
  sqreplytail(sqgetshort(s), ctx);
  if (ctx->curconn != c) return kDropped;
  // An error that arrives in the tail of the reply turns "no transaction" into a failure, so the
  // caller does not go on as if the answer were good.
  if (result == 0 && *ctx->sqlcode < 0) result = -1;
  sqsetcurconn(prev, ctx);
  return result;
}

int disconn1(sqlconn* c, int abortmode, sqlctx* ctx) {
  sqlconn* prev = ctx->curconn;
  sqsetcurconn(c, ctx);
  sqlstream* s = c->stream;
  int rc = 0;
  if (s->ctl.ascid == nullptr) {
    // The association went away earlier (an abort that was reported then).
  } else if (abortmode == DISC_ORDERLY) {
    if (c->caps & CAP_V6) {
      sqputshort(SQ_EXIT, s);
      // The answer to SQ_EXIT is read and discarded, and a failed flush is not treated as an
      // error, because the release below ends the association in either case.
      if (sqflush(s) == 0) (void)sqgetshort(s);
      ctx->reply_pending = 0;
    }
    if (sqasfrelease(c) != 0) {
      rc = -1;
    } else {
      // Clears whatever status the exit exchange left, since the release itself succeeded.
      rt_sqclrca(ctx);
    }
  } else if (sqasfabort(c, abortmode == DISC_ABORT0 ? 0 : ASF_ABORTIVE) != 0) {
    rc = -1;
  }
  // Cursor nodes go while c is still current, and stay when the disconnect failed, because the
  // record then survives as well.
  if (rc == 0) sqconncursfree(c);
  sqsetcurconn(prev, ctx);
  return rc;
}

int disconnone(sqlconn* c, int abortmode, sqlctx* ctx) {
  if (abortmode == DISC_ORDERLY) {
    int p = probe(c, connerr::kTxOpen, ctx);
    // After kDropped the record is already freed, so the hold must not be given back through c.
    if (p == kDropped) return -1;
    if (p != 0) goto failed;
  }
  if (disconn1(c, abortmode, ctx) == 0) return 0;
failed:
  // The thread keeps its hold on its own current connection. A connection claimed just for this
  // disconnect is released below so that others can take it.
  if (c == ctx->curconn) return -1;
  if (connlock() == 0) {
    connrelease(c);
    connunlock();
  }
  return -1;
}

}  // namespace qvr::conn

using namespace qvr::conn;

sqlconn* sqconnnew(const char* target, const char* name, const char* user, const char* passwd,
                   int concurrent) {
  auto* c = static_cast<sqlconn*>(cx_zalloc(sizeof(sqlconn)));
  auto* s = static_cast<sqlstream*>(cx_zalloc(sizeof(sqlstream)));
  bool failed = c == nullptr || s == nullptr;
  if (!failed) {
    c->stream = s;
    s->conn = c;
    s->tcb = ostcbget();
    c->target = dupe(target, &failed);
    c->name = dupe(name, &failed);
    c->user = dupe(user, &failed);
    c->passwd = dupe(passwd, &failed);
    c->concurrent = concurrent;
    c->relstmt = 1;
    c->brktimeout = -1;
    c->kind = 'v';
  }
  // A partly built record goes through sqconnfree, which expects the stream in c->stream. When the
  // record itself could not be allocated, the stream is freed alone.
  if (failed) {
    if (c != nullptr) {
      c->stream = s;
      sqconnfree(c);
    } else {
      cx_free(s);
    }
    sqsetcode(qvr::sqlerr::kNoMemory);
    return nullptr;
  }
  return c;
}

void sqconnfree(sqlconn* c) {
  if (c == nullptr) return;
  wipe(c->passwd);
  cx_free(c->target);
  cx_free(c->name);
  cx_free(c->user);
  cx_free(c->passwd);
  cx_free(c->stream);
  cx_free(c->server);
  cx_free(c->srvhost);
  cx_free(c->delimident);
  qvr::xa::xabranchesfree(c->savedbranches);
  cx_free(c);
}

int connlock() {
  if (!connlistmtx.lock()) {
    sqsetcode(qvr::connerr::kInternal);
    return -1;
  }
  return 0;
}

int connunlock() {
  connlistmtx.unlock();
  return 0;
}

int connclaim(sqlconn* c) {
  // The flag does not say who holds the connection: a thread claiming its own current connection
  // gets -1802 too, so callers compare with ctx->curconn first.
  if (c->inuse != 0) {
    sqsetcode(qvr::connerr::kInUse);
    return -1;
  }
  c->inuse = 1;
  return 0;
}

void connrelease(sqlconn* c) {
  if (c != nullptr) c->inuse = 0;
}

// Writes the thread's state into the outgoing record before loading that of the new one. A record
// must therefore be switched away from before it is freed. The inuse flags are not touched;
// claiming and releasing are the caller's part.
void sqsetcurconn(sqlconn* c, sqlctx* ctx) {
  sqlconn* cur = ctx->curconn;
  if (cur == c) return;
  if (cur != nullptr) {
    cur->savedpending = ctx->reply_pending;
    cur->savedxa = ctx->xa_rsrc;
    cur->savedbranches = ctx->xa_branches;
  }
  if (c == nullptr) {
    ctx->curconn = nullptr;
    ctx->reply_pending = 0;
    ctx->xa_rsrc = nullptr;
    ctx->xa_branches = nullptr;
    return;
  }
  ctx->curconn = c;
  ctx->reply_pending = c->savedpending;
  ctx->xa_rsrc = c->savedxa;
  ctx->xa_branches = c->savedbranches;
  sqlstream* s = c->stream;
  s->conn = c;
  // The stream points into the context of the thread using it, so it is bound anew when a
  // connection moves to another thread.
  s->replypending = &ctx->reply_pending;
  s->tcb = ostcbget();
}

int sqtxprobe(sqlconn* c, int code, sqlctx* ctx) {
  // Folds kDropped into -1, so after a nonzero result the caller cannot tell from it whether c
  // still exists.
  int rc = probe(c, code, ctx);
  return rc == kDropped ? -1 : rc;
}

int sqasfrelease(sqlconn* c) {
  sqlstream* s = c->stream;
  if (s == nullptr || s->ctl.ascid == nullptr) return 0;
  s->ctl.flags = ASF_SYNC;
  s->ctl.timeout = -1;
  asfreq r;
  qvr::asf_reqclear(&r, ASF_RELEASE);
  r.u.release.flags = 0;
  r.u.release.len = 0;
  r.u.release.buf = nullptr;
  if (qvr::asf_call(&s->ctl, &r) == 0) {
    assocgone(c);
    return 0;
  }
  // The release error is reported before the abort, which uses the same control block. Whichever
  // way this goes, the stream no longer has an association on return.
  transport_failed(s->ctl);
  sqasfabort(c, ASF_ABORTIVE);  // a failing abort reports its own error instead
  return -1;
}

int sqasfabort(sqlconn* c, int flags) {
  sqlstream* s = c->stream;
  if (s == nullptr || s->ctl.ascid == nullptr) return 0;
  s->ctl.flags = ASF_SYNC;
  s->ctl.timeout = -1;
  asfreq r;
  qvr::asf_reqclear(&r, ASF_ABORT);
  r.u.word.flags = flags;
  int rc = qvr::asf_call(&s->ctl, &r);
  if (rc != 0) transport_failed(s->ctl);
  // A failed abort leaves nothing the stream could still use either.
  assocgone(c);
  return rc == 0 ? 0 : -1;
}

void sqdropcurrent(sqlctx* ctx) {
  sqlconn* c = ctx->curconn;
  if (c == nullptr) return;
  abortquiet(c);
  sqconncursfree(c);
  {
    // The record leaves the registry under the lock before it is freed, so no other thread can
    // find it there. The switch to null follows because it still writes into c.
    qvr::RtMutexGuard g(connlistmtx);
    forget(c);
  }
  sqsetcurconn(nullptr, ctx);
  forkflagset(0);
  sqconnfree(c);
}

void sqthreadend(sqlctx* ctx) {
  if (ctx == nullptr) return;
  sqlconn* c = ctx->curconn;
  if (c == nullptr) return;
  // Concurrent connections and those without an association are not probed, and so are not rolled
  // back here.
  int open = c->concurrent == 0 && c->stream->ctl.ascid != nullptr ? probe(c, 0, ctx) : 0;
  // A failed probe (-1) also leads to the rollback, since the transaction state is then unknown.
  // Pending reply and status are cleared first so that the rollback starts afresh.
  if (open != 0 && open != kDropped && ctx->curconn == c) {
    ctx->reply_pending = 0;
    rt_sqclrca(ctx);
    sqtxcursors(kTxRollback, ctx);  // cursors without HOLD close, insert buffers are dropped
    if (ctx->curconn == c) {
      sqwrollback(ctx);
      sqendreply(ctx);
      diagappend(ctx);
    }
  }
  c = ctx->curconn;  // a failed exchange may have dropped it
  if (c == nullptr) return;
  {
    qvr::RtMutexGuard g(connlistmtx);
    connrelease(c);
  }
  sqsetcurconn(nullptr, ctx);
}

int sqisdefault(sqlctx* ctx) {
  if (ctx == nullptr || ctx->curconn == nullptr) return 0;
  qvr::RtMutexGuard g(connlistmtx);
  return ctx->curconn == reg.defconn ? 1 : 0;
}

int sqisimplicit(sqlctx* ctx) {
  if (ctx == nullptr || ctx->curconn == nullptr) return 0;
  qvr::RtMutexGuard g(connlistmtx);
  return ctx->curconn == reg.defconn && reg.defmode == MODE_IMPLICIT ? 1 : 0;
}

// The registry's own cursor release: the cursor layer replaces it.
__attribute__((weak)) void sqconncursfree(sqlconn*) {}

namespace qvr {

connreg_view connreg_peek() {
  connreg_view v{};
  RtMutexGuard g(connlistmtx);
  // The count and the modes are read under one lock and so belong to the same moment. The default
  // connection is not counted in named.
  for (sqlconn* c = conn::reg.head; c != nullptr; c = c->next) ++v.named;
  v.hasdefault = conn::reg.defconn != nullptr ? 1 : 0;
  v.defmode = conn::reg.defmode;
  v.procmode = conn::reg.procmode;
  return v;
}

}  // namespace qvr
