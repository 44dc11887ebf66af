// The library boundary of the cursor and FETCH statements: thin entries that
// forward to the routines of cursor.h and fetch.h and never let an exception
// through.
#include "common/export.h"
#include "qvrrun/cursor.h"
#include "runtime/core/guard.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/cursor.h"
#include "runtime/sql/fetch.h"
#include "runtime/wire/sqreq.h"
#include "qvr/sqlerr.h"

// _iqcftch and _iqsftch pass the caller's qvr_fetchspec pointer straight on to the fetch routines,
// so the public and internal layouts have to match. This stops the build when the sizes differ; it
// compares nothing else, so field order and types must be kept in step by hand.
static_assert(sizeof(qvr_fetchspec) == sizeof(fetchspec), "one fetch specification");

namespace {

// The checks a direct FETCH entry makes before the fetch routine runs (the
// common entry makes them itself): a new statement on the thread, a record,
// an open cursor. Returns 0 when the fetch may go on, else SQLCODE.
int fetchstart(sqlcurs* cursor) {
  sqlctx* ctx = sqgetctx();
  // Without a context there is no SQLCODE field to set, so the code goes back only as the return
  // value.
  if (ctx == nullptr) return qvr::sqlerr::kNoMemory;
  // Clearing comes before the two cursor checks, so a code they set is not wiped again. When
  // clearing itself fails, the caller gets the code already held in the context.
  if (rt_sqclrca(ctx) != 0) return *ctx->sqlcode;
  // Must stay ahead of the open check, which reads cursor->flags.
  if (cursor == nullptr) return sqsetcode(qvr::sqlerr::kNoCursor);
  if ((cursor->flags & CURS_OPEN) == 0) return sqsetcode(qvr::sqlerr::kNotOpen);
  return 0;
}

}  // namespace

// The try block spans the whole function body, so an exception of whatever type ends in the
// handler and the handler's return becomes the result.
QVR_API sqlcurs* _iqlocate_cursor(const char* name, int kind) try {
  return rt_iqlocate_cursor(name, kind);
} catch (...) {
  // The status value cannot be returned through a pointer result, so it is dropped and the caller
  // sees null.
  qvr::entry_memory_status();
  return nullptr;
}

QVR_API int _iqcdcl(sqlcurs* cursor, const char* name, char** text, int nin, sqlitem_t* initems, int nout,
                    sqlitem_t* outitems, int flags) try {
  return rt_iqcdcl(cursor, name, text, nin, initems, nout, outitems, flags);
} catch (...) { return qvr::entry_memory_status(); }

QVR_API int _iqcddcl(sqlcurs* cursor, const char* name, sqlcurs* stmt, int flags) try {
  return rt_iqcddcl(cursor, name, stmt, flags);
} catch (...) { return qvr::entry_memory_status(); }

QVR_API int _iqdcopen(sqlcurs* cursor, sqlda_t* usingda, const char* descname, value_rec* hostvals, int openkind,
                      int reopt) try {
  return rt_iqdcopen(cursor, usingda, descname, hostvals, openkind, reopt);
} catch (...) { return qvr::entry_memory_status(); }

QVR_API int _iqclose(sqlcurs* cursor) try { return rt_iqclose(cursor); } catch (...) { return qvr::entry_memory_status(); }
QVR_API int _iqflush(sqlcurs* cursor) try { return rt_iqflush(cursor); } catch (...) { return qvr::entry_memory_status(); }
QVR_API int _iqfree(sqlcurs* cursor) try { return rt_iqfree(cursor); } catch (...) { return qvr::entry_memory_status(); }

// ctx is forwarded as given; a null one is not replaced by the thread's context here, unlike in
// _sqs_fetch.
QVR_API int _sqautofree(sqlctx* ctx, sqlcurs* cursor) try {
  return rt_sqautofree(ctx, cursor);
} catch (...) { return qvr::entry_memory_status(); }

QVR_API int _iqsetautofree(sqlcurs* cursor, int mode) try {
  return rt_iqsetautofree(cursor, mode);
} catch (...) { return qvr::entry_memory_status(); }

QVR_API int _iqsetdefprep(int mode) try { return rt_iqsetdefprep(mode); } catch (...) { return qvr::entry_memory_status(); }

// Goes to the fetch routine without fetchstart, unlike _iqftch and _iqsftch.
QVR_API int _iqnftch(sqlcurs* cursor, int nout, sqlitem_t* outitems, sqlda_t* outda, int type, int32_t position,
                     int nin, sqlitem_t* initems, sqlda_t* inda, int indreq) try {
  return rt_iqnftch(cursor, nout, outitems, outda, type, position, nin, initems, inda, indreq);
} catch (...) { return qvr::entry_memory_status(); }

QVR_API int _iqcftch(sqlcurs* cursor, sqlda_t* posda, sqlda_t* outda, const char* descname, qvr_fetchspec* spec) try {
  return rt_iqcftch(cursor, posda, outda, descname, spec);
} catch (...) { return qvr::entry_memory_status(); }

// fetchstart has to pass first: with a null cursor, for example, it returns the kNoCursor result
// and rt_iqftch is never called.
QVR_API int _iqftch(sqlcurs* cursor, sqlda_t* outda, int named, int indreq) try {
  int rc = fetchstart(cursor);
  if (rc != 0) return rc;
  return rt_iqftch(cursor, outda, named, indreq, nullptr);
} catch (...) { return qvr::entry_memory_status(); }

// Guarded like _iqftch; posda and spec are passed on unexamined, since fetchstart looks only at
// the thread and the cursor.
QVR_API int _iqsftch(sqlcurs* cursor, sqlda_t* posda, sqlda_t* outda, int named, qvr_fetchspec* spec) try {
  int rc = fetchstart(cursor);
  if (rc != 0) return rc;
  return rt_iqsftch(cursor, posda, outda, named, spec, nullptr);
} catch (...) { return qvr::entry_memory_status(); }

QVR_API int _iqchkbuff(sqlcurs* cursor, int* type, int32_t* position) try {
  return rt_iqchkbuff(cursor, type, position);
} catch (...) { return qvr::entry_memory_status(); }

// Runs no fetchstart, so the thread's status is not cleared here before the call.
QVR_API int _iqupdtargs(sqlcurs* cursor, int count, sqlitem_t* items, sqlda_t* da, int named, int indreq,
                        int skipblob, int rowindex, sqlctx* ctx) try {
  return rt_iqupdtargs(cursor, count, items, da, named, indreq, skipblob, rowindex, ctx);
} catch (...) { return qvr::entry_memory_status(); }

// Writes 9 and the size on the calling thread's current connection (ctx
// may be null: the calling thread's context is taken).
QVR_API void _sqs_fetch(int16_t size, sqlctx* ctx) try {
  if (ctx == nullptr) ctx = sqgetctx();
  // If the thread has no context either, nothing is written, and the void result gives the caller
  // no sign of it.
  if (ctx != nullptr) rt_sqs_fetch(size, ctx);
} catch (...) { qvr::entry_memory_status(); }

// Same context fallback as _sqs_fetch; on an exception the status value is discarded because there
// is no result to carry it.
QVR_API void _sqs_sfetch(int16_t type, int32_t position, int16_t size, sqlctx* ctx) try {
  if (ctx == nullptr) ctx = sqgetctx();
  if (ctx != nullptr) rt_sqs_sfetch(type, position, size, ctx);
} catch (...) { qvr::entry_memory_status(); }
