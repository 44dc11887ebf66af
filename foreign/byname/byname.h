// The by-name interface: host variables described one call at a time into
// the thread's input and output bind areas, cursors and statements named by
// strings. The exported qbn_* routines serve C programs; the bn* routines
// run the statements with the bind areas and are what the by-reference
// statement entries call.
//
// Everything here is per thread (the bind areas live in the thread's SQL
// context) and takes no locks. Bind calls never report through sqlca: their
// first error waits in the context's deferred bind error until the next
// statement clears sqlca. Statement routines report through sqlca and return
// SQLCODE (without a thread context: -406 with nothing done).
#pragma once

#include <stdint.h>

#include "common/export.h"
#include "qvrrun/status.h" // itemreq
#include "sqlda.h"

struct sqlctx;
struct sqlcurs;

// One host variable of GET DESCRIPTOR, SET DESCRIPTOR and GET DIAGNOSTICS:
// data address, item code (0 ends a list), host type, host length (for a
// COBOL item the size argument of the COBOL conversions), qualifier (kept
// only for host types 112 and 115).
using hostvar = itemreq;

// Errors kept as the deferred bind error.
namespace qvr::bnerr {
constexpr int kNoMemory = -406;  // no memory for an item array
constexpr int kAreaFull = -428;  // the bind area has no room for another item
constexpr int kIntLength = -430; // integer length not 2 or 4
constexpr int kFltLength = -431; // floating-point length not 4 or 8
constexpr int kDateLength = -432; // date length not 4
}  // namespace qvr::bnerr

// ---- exported ----

// Sizes the thread's input (output) bind area for n items and sets its bind
// count to 0. The area's address; null without a thread context.
QVR_API sqlda_t* qbn_alloc_isqlda(int n);
QVR_API sqlda_t* _qbn_alloc_isqlda(int n);
QVR_API sqlda_t* qbn_alloc_osqlda(int n);
QVR_API sqlda_t* _qbn_alloc_osqlda(int n);
// Appends one item to the input (output) bind area. 0, or the error of the
// type check (-430, -431, -432), or -428 when the area is full (nothing is
// stored). 0 without a thread context. Indicator type, data and length are
// 0 for an item without an indicator.
QVR_API int qbn_ibind(short type, void* data, short length, short itype, void* idata, short ilen);
QVR_API int _qbn_ibind(short type, void* data, short length, short itype, void* idata, short ilen);
QVR_API int qbn_obind(short type, void* data, short length, short itype, void* idata, short ilen);
QVR_API int _qbn_obind(short type, void* data, short length, short itype, void* idata, short ilen);
// DECLARE name for the statement text (a null-terminated array of pieces)
// with copies of the first nin (nout) items of the thread input (output)
// bind area, owned by the cursor. flag: DECLARE flags (scroll, hold).
// Returns SQLCODE.
QVR_API int qbn_dclcur(const char* name, char** text, int nin, int nout, int flag);
QVR_API int _qbn_dclcur(const char* name, char** text, int nin, int nout, int flag);
// FREE of the cursor or statement name (already normalised), its copied
// items first. Returns FREE's result.
QVR_API int qbn_free(const char* name);
QVR_API int _qbn_free(const char* name);
// Fills entry; returns hostlen.
QVR_API int qbn_hostbind(hostvar* entry, short item, short hosttype, short qual, short hostlen, void* data);
QVR_API int _qbn_hostbind(hostvar* entry, short item, short hosttype, short qual, short hostlen, void* data);

// ---- internal: bind areas ----

// Sizes area for n items (its item count becomes n). A larger array is
// allocated only when the area holds fewer than n; failure keeps -406 and
// leaves the area empty.
void bnalloc(sqlda_t* area, int n, sqlctx* ctx);
// Fills item index of area; -428 when the index is outside the area. Returns
// 0 or the error (also kept as the deferred bind error when none is held).
int bnadd(sqlda_t* area, int index, short type, void* data, short length, short itype, void* idata,
          short ilen, sqlctx* ctx);
// The length rule of a type field: integers 101-103 become 101 (length 2)
// or 103 (length 4), floating point 104/105 become 104 (4) or 105 (8), type
// 110 needs length 4. 0 or -430/-431/-432 (kept when no error is held).
int bnchktype(int16_t* type, int length, sqlctx* ctx);
// Frees the input and output items a DECLARE copied for the record (counts
// 0). Called wherever a cursor record is released.
void bnfreeitems(sqlcurs* rec);

// ---- internal: statements with the bind areas ----
//
// Counts give the number of items of the thread input (output) bind area to
// use; a count of 0 or less uses the default argument (or none). Cursor and
// statement names are taken as already normalised (only trailing blanks are
// cut); DECLARE normalises its names.

void bnisize(int n);
void bnosize(int n);
int bnstmt(char** text, int nin);
int bnslct(char** text, int nin, int nout, int flag);
int bnopen(const char* cursor, int nin, sqlda_t* defda, const char* descname, int openkind, int openflag);
int bnfetch(const char* cursor, int nout, int nin, int fetchkind, int32_t position, sqlda_t* defout,
            sqlda_t* defin, int third, const char* descname);
int bnclose(const char* cursor);
int bnflush(const char* cursor);
int bnput(const char* cursor, int nin, sqlda_t* defda, const char* descname);
int bnprep(const char* stmt, const char* text);
int bnexec(const char* stmt, int nin, const char* usingdesc, int nout, const char* intodesc, int flag);
int bndclstmt(const char* cursor, const char* stmt, int flag);
int bndescribe(const char* stmt, sqlda_t** da, const char* descname);
int bndbase(const char* name, int exclusive);
int bnexproc(const char* text, int nin, int nout, int flag);
int bnconnect(int kind, const char* target, const char* name, const char* user, const char* passwd, int flag);
int bndisconnect(int kind, const char* name);
int bnsetconn(int kind, const char* name);
// The WHENEVER STOP report of the thread's sqlca on standard error.
void bnstop();
