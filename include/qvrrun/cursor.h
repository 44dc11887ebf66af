/* Cursors and statements: DECLARE, OPEN, CLOSE, FLUSH, FREE, the lookup of
   named cursors and statements, automatic free and deferred prepare, and
   FETCH. Cursor records (struct sqlcurs) start zeroed; every entry sets a
   fresh one up before use. Every entry returns SQLCODE unless it says
   otherwise. */
#ifndef QVR_QVRRUN_CURSOR_H
#define QVR_QVRRUN_CURSOR_H

#include <stdint.h>

#include "sqlda.h"
#include "qvrrun/values.h" /* value_rec */

#ifdef __cplusplus
extern "C" {
#endif

struct sqlcurs;
struct sqlctx;

/* Flags of DECLARE. */
enum { QVR_CURS_SCROLL = 0x20, QVR_CURS_HOLD = 0x1000 };

/* Fetch types. */
enum {
  QVR_FETCH_NEXT = 1,
  QVR_FETCH_PRIOR = 2,
  QVR_FETCH_FIRST = 3,
  QVR_FETCH_LAST = 4,
  QVR_FETCH_CURRENT = 5,
  QVR_FETCH_ABSOLUTE = 6,
  QVR_FETCH_RELATIVE = 7
};

/* What a FETCH asks for. */
typedef struct qvr_fetchspec {
  int32_t position;
  int32_t type;
  int32_t indreq; /* a null into a variable without an indicator is -467 */
} qvr_fetchspec;

/* The record of a named cursor (kind 0), statement (1) or either (2) on the
   current connection, made when missing; kind + 100 for a name already
   checked. Null on failure. */
struct sqlcurs* _iqlocate_cursor(const char* name, int kind);
struct sqlcurs* __iqlocate_cursor(const char* name, int kind);
/* DECLARE for a statement text given as a null-terminated array of pieces. */
int _iqcdcl(struct sqlcurs* cursor, const char* name, char** text, int nin, sqlitem_t* initems, int nout,
            sqlitem_t* outitems, int flags);
int __iqcdcl(struct sqlcurs* cursor, const char* name, char** text, int nin, sqlitem_t* initems, int nout,
             sqlitem_t* outitems, int flags);
/* DECLARE cursor FOR a prepared statement. */
int _iqcddcl(struct sqlcurs* cursor, const char* name, struct sqlcurs* stmt, int flags);
int __iqcddcl(struct sqlcurs* cursor, const char* name, struct sqlcurs* stmt, int flags);
/* OPEN with USING values (an sqlda, or its count of value records in
   hostvals), USING SQL DESCRIPTOR descname, or the items of DECLARE. */
int _iqdcopen(struct sqlcurs* cursor, sqlda_t* usingda, const char* descname, value_rec* hostvals,
              int openkind, int reopt);
int __iqdcopen(struct sqlcurs* cursor, sqlda_t* usingda, const char* descname, value_rec* hostvals,
               int openkind, int reopt);
int _iqclose(struct sqlcurs* cursor);
int __iqclose(struct sqlcurs* cursor);
int _iqflush(struct sqlcurs* cursor);
int __iqflush(struct sqlcurs* cursor);
int _iqfree(struct sqlcurs* cursor);
int __iqfree(struct sqlcurs* cursor);
int _sqautofree(struct sqlctx* ctx, struct sqlcurs* cursor);
int __sqautofree(struct sqlctx* ctx, struct sqlcurs* cursor);
int _iqsetautofree(struct sqlcurs* cursor, int mode);
int __iqsetautofree(struct sqlcurs* cursor, int mode);
int _iqsetdefprep(int mode);
int __iqsetdefprep(int mode);

/* FETCH. */
int _iqnftch(struct sqlcurs* cursor, int nout, sqlitem_t* outitems, sqlda_t* outda, int type,
             int32_t position, int nin, sqlitem_t* initems, sqlda_t* inda, int indreq);
int __iqnftch(struct sqlcurs* cursor, int nout, sqlitem_t* outitems, sqlda_t* outda, int type,
              int32_t position, int nin, sqlitem_t* initems, sqlda_t* inda, int indreq);
int _iqcftch(struct sqlcurs* cursor, sqlda_t* posda, sqlda_t* outda, const char* descname,
             qvr_fetchspec* spec);
int __iqcftch(struct sqlcurs* cursor, sqlda_t* posda, sqlda_t* outda, const char* descname,
              qvr_fetchspec* spec);
int _iqftch(struct sqlcurs* cursor, sqlda_t* outda, int named, int indreq);
int __iqftch(struct sqlcurs* cursor, sqlda_t* outda, int named, int indreq);
int _iqsftch(struct sqlcurs* cursor, sqlda_t* posda, sqlda_t* outda, int named, qvr_fetchspec* spec);
int __iqsftch(struct sqlcurs* cursor, sqlda_t* posda, sqlda_t* outda, int named, qvr_fetchspec* spec);
/* 0 served from the buffer, 1 ask the server, -1 no such row (100). */
int _iqchkbuff(struct sqlcurs* cursor, int* type, int32_t* position);
int __iqchkbuff(struct sqlcurs* cursor, int* type, int32_t* position);
/* Moves the cursor's current row into the items or the descriptor. */
int _iqupdtargs(struct sqlcurs* cursor, int count, sqlitem_t* items, sqlda_t* da, int named, int indreq,
                int skipblob, int rowindex, struct sqlctx* ctx);
int __iqupdtargs(struct sqlcurs* cursor, int count, sqlitem_t* items, sqlda_t* da, int named, int indreq,
                 int skipblob, int rowindex, struct sqlctx* ctx);
/* The fetch requests: 9 with the buffer size; 23 with type, position and
   buffer size (ctx null: the calling thread's). */
void _sqs_fetch(int16_t size, struct sqlctx* ctx);
void __sqs_fetch(int16_t size, struct sqlctx* ctx);
void _sqs_sfetch(int16_t type, int32_t position, int16_t size, struct sqlctx* ctx);
void __sqs_sfetch(int16_t type, int32_t position, int16_t size, struct sqlctx* ctx);

#ifdef __cplusplus
}
#endif

#endif
