// FETCH: rows of an open cursor come in blocks into the cursor's fetch
// buffer (one request answered by as many rows as fit) and are moved from
// there into host variables or a descriptor, one row per call or, in array
// mode, every buffered row at once. Scroll cursors keep the numbers of the
// buffered rows so that most positioned fetches are served locally.
#pragma once

#include <stdint.h>

#include "runtime/sql/sqlcurs.h"
#include "qvrrun/cursor.h"
#include "sqlda.h"

struct sqlctx;

// Fetch types.
enum : int {
  FETCH_NEXT = 1,
  FETCH_PRIOR = 2,
  FETCH_FIRST = 3,
  FETCH_LAST = 4,
  FETCH_CURRENT = 5,
  FETCH_ABSOLUTE = 6,
  FETCH_RELATIVE = 7,
};

// What a FETCH asks for: position, type (FETCH_*) and whether a null into
// a variable without an indicator is an error (-467).
using fetchspec = qvr_fetchspec;

// The FETCH entries; each returns SQLCODE.
int rt_iqnftch(sqlcurs* cursor, int nout, sqlitem_t* outitems, sqlda_t* outda, int type, int32_t position,
               int nin, sqlitem_t* initems, sqlda_t* inda, int indreq);
int rt_iqcftch(sqlcurs* cursor, sqlda_t* posda, sqlda_t* outda, const char* descname, fetchspec* spec);
int rt_iqftch(sqlcurs* cursor, sqlda_t* outda, int named, int indreq, const char* descname);
int rt_iqsftch(sqlcurs* cursor, sqlda_t* posda, sqlda_t* outda, int named, fetchspec* spec,
               const char* descname);
// Whether a scroll fetch is served from the buffer: 0 served (the current
// row is positioned), 1 ask the server, -1 no such row (100 set). *type and
// *position may be rewritten (FIRST and RELATIVE become ABSOLUTE).
int rt_iqchkbuff(sqlcurs* cursor, int* type, int32_t* position);
// Moves the row at the cursor's current row into the items (or the
// descriptor's). rowindex > 0 (array mode) writes element rowindex of each
// host array. Returns SQLCODE.
int rt_iqupdtargs(sqlcurs* cursor, int count, sqlitem_t* items, sqlda_t* da, int named, int indreq,
                  int skipblob, int rowindex, sqlctx* ctx);
// Converts n bytes of fetched text with the database-to-client converter
// into at most m bytes at dst, filling the rest with pad. With trunc given,
// an output that runs out sets *trunc to the bytes not converted; without
// it that is -23114. Returns the bytes converted, or -1 with the error set.
int sqfetchconv(const char* src, int n, char* dst, int m, int* trunc, int pad);
