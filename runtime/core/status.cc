// The SQL status core. Every statement starts by clearing the thread's sqlca,
// SQLCODE and SQLSTATE (rt_sqclrca) and reports every error through one
// setter (sqsetcode, or sqseterrtext when a message text and a secondary code
// come with it), which also appends a diagnostics record and derives
// SQLSTATE. The accessors hand the application the thread's areas, or
// process-wide fallbacks when the thread has no context at all.
#include "runtime/core/status.h"

#include "runtime/wire/reply.h"

#include <string.h>

#include "runtime/core/cxlib.h"
#include "runtime/core/diag.h"
#include "runtime/core/tls.h"
#include "runtime/core/fieldcopy.h"
#include "common/export.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/sql/sqlcurs.h"
#include "qvrrun/status.h"
#include "qvr/sqlerr.h"
#include "runtime/core/guard.h"

namespace {

// The fallbacks. They only ever hold these constant values; the accessors
// write them back only when the application changed them, so threads without
// a context never write at the same time as they read.
constexpr char kNoCtxState[6] = "S1001";
int fallback_code = qvr::sqlerr::kNoMemory;
char fallback_state[6] = "S1001";
sqlca_t fallback_ca = {qvr::sqlerr::kNoMemory, {}, {}, {}, {}};

void fallback_code_set() {
  if (fallback_code != qvr::sqlerr::kNoMemory) fallback_code = qvr::sqlerr::kNoMemory;
}
void fallback_state_set() {
  if (memcmp(fallback_state, kNoCtxState, sizeof kNoCtxState) != 0)
    memcpy(fallback_state, kNoCtxState, sizeof kNoCtxState);
}
void fallback_ca_set() {
  if (fallback_ca.sqlcode != qvr::sqlerr::kNoMemory) fallback_ca.sqlcode = qvr::sqlerr::kNoMemory;
}

// Steps of the setter after the chained replies: sqlcode and SQLCODE, a
// record, SQLSTATE, and the secondary code the server left in sqlerrd[1].
int set_status(sqlctx* ctx, int code) {
  ctx->sqlca->sqlcode = *ctx->sqlcode = code;
  diagappend(ctx);
  sqlstateset(ctx);
  if (ctx->sqlca->sqlerrd[1] != 0) sqsetsecond(ctx->sqlca->sqlerrd[1], ctx);
  return *ctx->sqlcode;
}

// The setter on a given context: queued chained replies first; when they
// ended in an error, that error stands and code is not recorded.
int set_code(sqlctx* ctx, int code) {
  if (sqreplydrain(ctx) != 0 && *ctx->sqlcode != 0) return *ctx->sqlcode;
  return set_status(ctx, code);
}

}  // namespace

int rt_sqclrca(sqlctx* ctx) {
  if (ctx == nullptr) return qvr::sqlerr::kNoMemory;
  int bind_error = ctx->bind_error;
  ctx->bind_error = 0;
  sqlca_t* ca = ctx->sqlca;
  ca->sqlcode = *ctx->sqlcode = 0;
  ca->sqlerrd[1] = 0;
  memset(&ca->sqlwarn, ' ', sizeof ca->sqlwarn);
  ca->sqlerrm[0] = '\0';
  diagreset(ctx);
  // The deferred bind error is reported after the reset, so that it has its
  // record and SQLSTATE like any other error.
  if (bind_error != 0) set_code(ctx, bind_error);
  if (ctx->reply_pending != 0) set_code(ctx, qvr::sqlerr::kReplyPending);
  return *ctx->sqlcode;
}

int sqsetcode(int code) {
  sqlctx* ctx = sqgetctx();
  // Without a context nothing is recorded, but the caller's error is not
  // turned into success.
  if (ctx == nullptr) return code;
  return set_code(ctx, code);
}

void sqseterrtext(int code, int code2, const char* text) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return;
  sqlca_t* ca = ctx->sqlca;
  if (text != nullptr) qvr::copy_field(ca->sqlerrm, sizeof ca->sqlerrm, text);
  ca->sqlcode = *ctx->sqlcode = code;
  diagappend(ctx);
  sqlstateset(ctx);
  ca->sqlerrd[1] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(code2)));
  sqsetsecond(code2, ctx);
}

int sqsetsecond(int code2, sqlctx* ctx) {
  if (ctx == nullptr) ctx = sqgetctx();
  if (ctx == nullptr) return 0;
  if (code2 != 0) {
    int code = *ctx->sqlcode;
    *ctx->sqlcode = code2;
    diagappend(ctx);
    *ctx->sqlcode = code;
  }
  return *ctx->sqlcode;
}

void sqerrnodiag(int code, sqlctx* ctx) {
  if (ctx == nullptr) return;
  ctx->sqlca->sqlcode = *ctx->sqlcode = code;
  memcpy(ctx->sqlstate, "IX000", 6);
}

int rt_sqseterr(int n) { return sqsetcode(n - 400); }

int rt_sqsetup(sqlcurs* rec) {
  if (rec == nullptr) return -1;
  if (rec->type != 0) return rec->type;
  char* name = rec->name;  // owned by the list node that holds the record
  memset(rec, 0, sizeof *rec);
  rec->name = name;
  rec->type = -1;
  rec->id = -1;
  return rec->type;
}

void* bufrenew(void* old, size_t n) {
  if (old != nullptr) cx_free(old);
  return cx_malloc(n);
}

void sqsetfallback() {
  fallback_code_set();
  fallback_state_set();
  fallback_ca_set();
}

void sqdiagfree(sqlctx* ctx) {
  if (ctx == nullptr) return;
  cx_free(ctx->diag);
  ctx->diag = nullptr;
  ctx->diagcap = 0;
}

namespace qvr {
// Sets the release-statements flag of the thread's current connection to v;
// nothing when the thread has no context or no current connection. Nothing
// in the runtime calls it.
void release_statements_set(int v) {
  sqlctx* ctx = sqgetctx();
  if (ctx != nullptr && ctx->curconn != nullptr) ctx->curconn->relstmt = v;
}
}  // namespace qvr

QVR_API int _sqclrca() try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return qvr::sqlerr::kNoMemory;
  return rt_sqclrca(ctx);
} catch (...) { return qvr::entry_memory_status(); }

QVR_API int _sqsetup(sqlcurs* rec) try { return rt_sqsetup(rec); } catch (...) { return qvr::entry_memory_status(); }

QVR_API int _sqseterr(int n) try { return rt_sqseterr(n); } catch (...) { return qvr::entry_memory_status(); }

namespace {
// The context whose areas the accessors hand out: the thread's context once
// it exists, also when the locale check refused it (its areas then hold the
// locale error just reported), else null.
sqlctx* accessor_ctx() {
  sqlctx* ctx = sqgetctx();
  if (ctx != nullptr) return ctx;
  tlsrec* rec = tlspeek();
  return rec != nullptr ? rec->ctx : nullptr;
}
}  // namespace

QVR_API int* fnsqlcode() try {
  sqlctx* ctx = accessor_ctx();
  if (ctx == nullptr) {
    fallback_code_set();
    return &fallback_code;
  }
  return ctx->sqlcode;
} catch (...) {
  // Callers read through the address at once: give them the fallback areas.
  sqsetfallback();
  return &fallback_code;
}

QVR_API char* fnsqlstate() try {
  sqlctx* ctx = accessor_ctx();
  if (ctx == nullptr) {
    fallback_state_set();
    return fallback_state;
  }
  return ctx->sqlstate;
} catch (...) {
  // Callers read through the address at once: give them the fallback areas.
  sqsetfallback();
  return fallback_state;
}

QVR_API sqlca_t* fnsqlca() try {
  sqlctx* ctx = accessor_ctx();
  if (ctx == nullptr) {
    fallback_ca_set();
    return &fallback_ca;
  }
  return ctx->sqlca;
} catch (...) {
  // Callers read through the address at once: give them the fallback areas.
  sqsetfallback();
  return &fallback_ca;
}
