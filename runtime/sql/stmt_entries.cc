// The exported entries of the statement layer: each forwards to its routine
// and keeps every C++ exception inside the library.
#include "common/export.h"
#include "qvrrun/stmt.h"
#include "runtime/core/guard.h"
#include "runtime/sql/prepare.h"

// Exposes the statement operations, from prepare and execute to transactions and PUT, as exported
// functions that keep no state of their own. Arguments pass to an rt_ routine and its result comes
// straight back, while a function try block turns an exception into a status through
// entry_memory_status. The assertion compares sizes only, so the field order that the cast in
// _iqstmnt relies on must be kept in step by hand.
static_assert(sizeof(qvr_stmtcache) == sizeof(stmtcache), "statement cache layouts agree");

// Completes a function try block, so it must directly follow the body's closing brace, and its
// return becomes the entry's own result.
#define QVR_STATUS_CATCH \
  catch (...) { return qvr::entry_memory_status(); }

// The result is a pointer, so the handler is written out: entry_memory_status is called for its
// effect and null reports the failure.
QVR_API sqlcurs* _iqnprep(const char* name, const char* text) try { return rt_iqnprep(name, text); } catch (...) {
  qvr::entry_memory_status();
  return nullptr;
}
QVR_API int _iqprepare(sqlcurs* rec, char* text) try { return rt_iqprepare(rec, text); }
QVR_STATUS_CATCH
QVR_API int _iqexecute(sqlcurs* rec, sqlda_t* usingda, const char* usingname, value_rec* inhv, sqlda_t* intoda,
                       const char* intoname, int, value_rec* outhv) try {
  // The unnamed int is dropped here, so outhv moves from eighth argument to seventh.
  return rt_iqexecute(rec, usingda, usingname, inhv, intoda, intoname, outhv);
}
QVR_STATUS_CATCH
QVR_API int _iqxecute(sqlcurs* rec, int count, sqlitem_t* items, sqlda_t* usingda, value_rec* hv) try {
  return rt_iqxecute(rec, count, items, usingda, hv);
}
QVR_STATUS_CATCH
QVR_API int _iqeximm(const char* text) try { return rt_iqeximm(text); }
QVR_STATUS_CATCH
QVR_API int _iqdescribe(sqlcurs* rec, sqlda_t** out, char* descname) try {
  return rt_iqdescribe(rec, out, descname);
}
QVR_STATUS_CATCH
QVR_API int _iqdscribe(sqlcurs* rec, sqlda_t** out) try {
  return rt_iqdescribe(rec, out, nullptr);
}
QVR_STATUS_CATCH

QVR_API int _iqstmnt(qvr_stmtcache* cache, char** text, int nin, sqlitem_t* initems, value_rec* hv) try {
  return rt_iqstmnt(reinterpret_cast<stmtcache*>(cache), text, nin, initems, hv);
}
QVR_STATUS_CATCH
QVR_API int _iqslct(sqlcurs* rec, char** text, int nin, sqlitem_t* initems, int nout, sqlitem_t* outitems,
                    value_rec* outhv) try {
  return rt_iqslct(rec, text, nin, initems, nout, outitems, outhv);
}
QVR_STATUS_CATCH
QVR_API int _fgislct(sqlcurs* rec, char** text, int nin, value_rec* inhv, int nout, sqlitem_t* outitems) try {
  return rt_fgislct(rec, text, nin, inhv, nout, outitems);
}
QVR_STATUS_CATCH
QVR_API int _iqexproc(sqlcurs* rec, char** text, int nin, sqlitem_t* initems, int nout, sqlitem_t* outitems,
                      value_rec* outhv, int release) try {
  return rt_iqexproc(rec, text, nin, initems, nout, outitems, outhv, release);
}
QVR_STATUS_CATCH
QVR_API int _iqcrproc(const char* filename) try { return rt_iqcrproc(filename); }
QVR_STATUS_CATCH
QVR_API int _iqdbase(const char* name, int exclusive) try { return rt_iqdbase(name, exclusive); }
QVR_STATUS_CATCH
QVR_API int _iqdbclose() try { return rt_iqdbclose(); }
QVR_STATUS_CATCH
QVR_API int _iqbeginwork() try { return rt_iqbeginwork(); }
QVR_STATUS_CATCH
QVR_API int _iqcommit() try { return rt_iqcommit(); }
QVR_STATUS_CATCH
QVR_API int _iqrollback() try { return rt_iqrollback(); }
QVR_STATUS_CATCH
QVR_API int _iqcput(sqlcurs* cursor, sqlda_t* da, char* descname) try { return rt_iqcput(cursor, da, descname); }
// Success may mean only that the row was buffered: with rowsleft at 3, two rows without BYTE/TEXT
// values return once packed and the third sends them all, so a server error can surface on a later
// call.
QVR_STATUS_CATCH
