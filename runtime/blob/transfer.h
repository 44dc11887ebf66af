// BYTE and TEXT transfer: a value travels beside its row as a chunk sequence
// (code 39, a 16-bit length, the bytes padded to even; a chunk of length 0
// ends the value, code 40 abandons it). Values go to the server after the
// bind values of a statement (message 41) or after a PUT row, and come back
// one at a time (message 38) or for all rows of an array fetch (message 92).
// TEXT is converted between the client and database code sets piece by
// piece, an incomplete character carried to the next piece; with a DBAPICODE
// map active TEXT goes through the map instead. BYTE is never changed.
//
// Memory per value is bounded: at most one chunk is held at a time, in the
// thread's chunk and conversion buffers, whatever the value's size.
//
// The routines return 0, or -1 (the send and receive routines) with the error
// in sqlca.
#pragma once

#include <stdint.h>

#include "qvrrun/values.h"
#include "sqlda.h"

struct sqlctx;
struct sqlcurs;

namespace qvr::blob {

// Bytes of the thread's two transfer buffers.
constexpr int kChunkData = 1024;
constexpr int kChunkBuf = 4 + kChunkData + 4;
constexpr int kConvBuf = 4101;

// Makes sure the thread's chunk and conversion buffers exist: 0, or -1 with
// -406 set.
int buffers(sqlctx* ctx);

// Message 41 and the values of the bind values d (or values when d has no
// items) that the bind encoder counted; nothing when it counted none.
int blobsendall(const sqlda_t* d, const value_rec* values, sqlctx* ctx);
// The values of a PUT row (no message 41).
int blobsendrows(int openword, int count, const sqlitem_t* items, sqlctx* ctx);
// One value from a locator, or from the file named by a file-name host
// variable (name of len bytes, 0 = NUL-terminated) as SQL type sqltype.
int blobsendloc(int openword, loc_rec* loc, sqlctx* ctx);
int blobsendfile(const char* name, int len, int sqltype, sqlctx* ctx);

// Fetches the value whose 56-byte descriptor (transfer form) a row holds
// into a locator, or into the file named by a file-name host variable.
// *ind becomes -1 for null, 0, or 1 when the value was cut (the locator's
// buffer ran out; the caller sets the truncation warning).
int blobrecvloc(int openword, const unsigned char* desc, int sqltype, int desclen, loc_rec* loc, int* ind,
                sqlctx* ctx, sqlcurs* cursor);
int blobrecvfile(const unsigned char* desc, int sqltype, int desclen, const char* name, int len, int* ind,
                 sqlctx* ctx, sqlcurs* cursor);

// The BYTE/TEXT columns of the n rows of an array fetch that start at first
// in the cursor's fetch buffer, moved into the arrays of locators of the
// output items. indreq: a null value needs an indicator variable.
int blobarray(sqlcurs* cursor, const unsigned char* first, int n, sqlitem_t* items, int nitems, int indreq,
              sqlctx* ctx);

}  // namespace qvr::blob
