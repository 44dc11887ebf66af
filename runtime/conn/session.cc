// Session control: starting the thread's session, interrupting the request
// the server is working on (the transport's urgent byte), the break
// time-out and callback that run while the thread waits for a reply, the
// reply-pending question, dropping the current connection, ending every
// connection, the WHENEVER STOP report and the signal-handling option of
// the by-reference entries.
#include <stdio.h>
#include <string.h>

#include "common/export.h"
#include "runtime/conn/connreg.h"
#include "runtime/conn/connreg_int.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/diag.h"
#include "runtime/core/guard.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/stream.h"
#include "transport/asf.h"

extern "C" int16_t* fnOptMsg();

namespace ce = qvr::connerr;

namespace {

// The statement status cleared without touching the rest of sqlca.
void status_reset(sqlctx* ctx) {
  ctx->sqlca->sqlcode = *ctx->sqlcode = 0;
  diagreset(ctx);
}

int fail(int code) {
  sqsetcode(code);
  return code;
}

}  // namespace

// Transport request 8 on the association of c: the urgent byte. Works on a
// copy of the stream's control block, so that a wait in progress on the
// same stream (the break callback runs inside it) is not disturbed.
int sqinterrupt(sqlconn* c) {
  if (c->stream == nullptr || c->stream->ctl.ascid == nullptr) return 0;
  asfctl ctl{};
  ctl.ascid = c->stream->ctl.ascid;
  ctl.flags = ASF_SYNC;
  ctl.timeout = -1;
  asfreq r;
  qvr::asf_reqclear(&r, ASF_INTERRUPT);
  r.u.word.flags = 0;
  if (qvr::asf_call(&ctl, &r) == 0) return 0;
  // A transport without urgent data (the pipe) fails without a status of
  // its own: that is still a failure, never a positive outcome.
  if (ctl.asfcode >= 0) ctl.asfcode = ASFERR_NOURGBUF;
  return qvr::conn::transport_failed(ctl);
}

void sqsigopt(int) {
  sqlctx* ctx = sqgetctx();
  if (ctx != nullptr) ctx->transport_opt = 4;
}

QVR_API int sqlstart() try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return qvr::sqlerr::kNoMemory;
  sqlcurs tmp{};
  if (rt_sqclrca(ctx) != 0) return *ctx->sqlcode;
  rt_iqconnect(CONN_IMPLICIT, nullptr, nullptr, nullptr, nullptr, 0);
  if (*ctx->sqlcode == 0) {
    forkflagset(1);
    sqreplyloop(&tmp, *fnOptMsg(), ctx);
  }
  return *ctx->sqlcode;
} catch (...) {
  return qvr::entry_memory_status();
}

QVR_API int sqlbreak() try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return -1;
  status_reset(ctx);
  sqlconn* c = ctx->curconn;
  if (c == nullptr) return 1;
  sqinterrupt(c);
  return *ctx->sqlcode;
} catch (...) {
  return qvr::entry_memory_status();
}

QVR_API int sqlbreakcallback(int timeout, void (*callback)(int)) try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return qvr::sqlerr::kNoMemory;
  status_reset(ctx);
  sqlconn* c = ctx->curconn;
  if (c == nullptr) return fail(ce::kBreakNoConn);
  if (timeout == -1) {
    if (callback != nullptr) return fail(ce::kBreakNeedTimeout);
    c->brktimeout = -1;
    c->brkcallback = nullptr;
    return 0;
  }
  if (timeout < -1) return fail(ce::kBreakTimeout);
  if (callback == nullptr) return fail(ce::kBreakNoCallback);
  c->brktimeout = timeout;
  c->brkcallback = callback;
  return 0;
} catch (...) {
  return qvr::entry_memory_status();
}

QVR_API int sqldone() try {
  tlsrec* rec = tlspeek();
  sqlctx* ctx = rec != nullptr ? rec->ctx : nullptr;
  return ctx != nullptr && ctx->reply_pending != 0 ? qvr::sqlerr::kReplyPending : 0;
} catch (...) {
  return 0;
}

QVR_API int sqldetach() try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return -1;
  rt_iqdisconnect(CONN_CURRENT, nullptr, DISC_ABORT, 0);
  if (*ctx->sqlcode == 0) forkflagset(0);
  return *ctx->sqlcode;
} catch (...) {
  return qvr::entry_memory_status();
}

QVR_API int sqlexit() try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return -1;
  rt_iqdisconnect(CONN_ALL, nullptr, DISC_ABORT0, 0);
  if (*ctx->sqlcode == 0) forkflagset(0);
  return *ctx->sqlcode;
} catch (...) {
  return qvr::entry_memory_status();
}

QVR_API void _iqstop() try {
  tlsrec* rec = tlspeek();
  sqlctx* ctx = rec != nullptr ? rec->ctx : nullptr;
  if (ctx == nullptr) return;
  FILE* f = cx_iob(2);
  if (f == nullptr) return;
  const sqlca_t* ca = ctx->sqlca;
  char errm[sizeof ca->sqlerrm + 1];
  char errp[sizeof ca->sqlerrp + 1];
  memcpy(errm, ca->sqlerrm, sizeof ca->sqlerrm);
  errm[sizeof ca->sqlerrm] = '\0';
  memcpy(errp, ca->sqlerrp, sizeof ca->sqlerrp);
  errp[sizeof ca->sqlerrp] = '\0';
  cx_fprintf(f, "\n");
  cx_fprintf(f, "Program stopped by WHENEVER STOP\n");
  cx_fprintf(f, "sqlca:\n");
  cx_fprintf(f, " sqlcode:%d\n", ca->sqlcode);
  cx_fprintf(f, " sqlerrm: '%s'\n", errm);
  cx_fprintf(f, " sqlerrp: '%s'\n", errp);
  cx_fprintf(f, " sqlerrd:\n");
  cx_fprintf(f, " sqlerrd(1)=%d\n", ca->sqlerrd[0]);
  for (int i = 1; i < 6; ++i) cx_fprintf(f, "        (%d)=%d\n", i + 1, ca->sqlerrd[i]);
  const char* w = &ca->sqlwarn.sqlwarn0;
  cx_fprintf(f, " sqlwarn.sqlwarn0:%c\n", w[0]);
  for (int i = 1; i < 8; ++i) cx_fprintf(f, "        .sqlwarn%d:%c\n", i, w[i]);
  cx_fprintf(f, "\n");
  cx_fflush(f);
} catch (...) {
}
