/* Statements: PREPARE, EXECUTE and DESCRIBE, statements run once, the
   singleton SELECT, procedures, DATABASE and CLOSE DATABASE, transactions,
   and PUT into an insert cursor. Each returns SQLCODE unless it says
   otherwise; the outcome is also in sqlca. */
#ifndef QVR_QVRRUN_STMT_H
#define QVR_QVRRUN_STMT_H

#include <stdint.h>

#include "sqlda.h"
#include "qvrrun/values.h"

#ifdef __cplusplus
extern "C" {
#endif

struct sqlcurs;

/* The statement cache of a statement run once: type 0 before the first
   run, id -1 when no statement is held. */
typedef struct qvr_stmtcache {
  int16_t type;
  int16_t id;
} qvr_stmtcache;

/* PREPARE of a named statement; the statement's record, or null. */
struct sqlcurs* _iqnprep(const char* name, const char* text);
struct sqlcurs* __iqnprep(const char* name, const char* text);
/* PREPARE into a given record (zeroed before its first use). */
int _iqprepare(struct sqlcurs* rec, char* text);
int __iqprepare(struct sqlcurs* rec, char* text);
/* EXECUTE: USING values from the named descriptor, the sqlda or the host
   values; INTO values for a SELECT or EXECUTE PROCEDURE. */
int _iqexecute(struct sqlcurs* rec, sqlda_t* usingda, const char* usingname, value_rec* inhv,
               sqlda_t* intoda, const char* intoname, int unused, value_rec* outhv);
int __iqexecute(struct sqlcurs* rec, sqlda_t* usingda, const char* usingname, value_rec* inhv,
                sqlda_t* intoda, const char* intoname, int unused, value_rec* outhv);
int _iqxecute(struct sqlcurs* rec, int count, sqlitem_t* items, sqlda_t* usingda, value_rec* hv);
int __iqxecute(struct sqlcurs* rec, int count, sqlitem_t* items, sqlda_t* usingda, value_rec* hv);
/* EXECUTE IMMEDIATE. */
int _iqeximm(const char* text);
int __iqeximm(const char* text);
/* DESCRIBE into a new sqlda (freed with SqlFreeMem(p, 2)) or into a named
   descriptor; a statement other than SELECT gives its type as a positive
   code. */
int _iqdescribe(struct sqlcurs* rec, sqlda_t** out, char* descname);
int __iqdescribe(struct sqlcurs* rec, sqlda_t** out, char* descname);
int _iqdscribe(struct sqlcurs* rec, sqlda_t** out);
int __iqdscribe(struct sqlcurs* rec, sqlda_t** out);

/* A statement run once from its text pieces (a null-terminated array). */
int _iqstmnt(qvr_stmtcache* cache, char** text, int nin, sqlitem_t* initems, value_rec* hv);
int __iqstmnt(qvr_stmtcache* cache, char** text, int nin, sqlitem_t* initems, value_rec* hv);
/* Singleton SELECT ... INTO; 100 when no row was found. */
int _iqslct(struct sqlcurs* rec, char** text, int nin, sqlitem_t* initems, int nout, sqlitem_t* outitems,
            value_rec* outhv);
int __iqslct(struct sqlcurs* rec, char** text, int nin, sqlitem_t* initems, int nout, sqlitem_t* outitems,
             value_rec* outhv);
int _fgislct(struct sqlcurs* rec, char** text, int nin, value_rec* inhv, int nout, sqlitem_t* outitems);
int __fgislct(struct sqlcurs* rec, char** text, int nin, value_rec* inhv, int nout, sqlitem_t* outitems);
/* EXECUTE PROCEDURE. */
int _iqexproc(struct sqlcurs* rec, char** text, int nin, sqlitem_t* initems, int nout, sqlitem_t* outitems,
              value_rec* outhv, int release);
int __iqexproc(struct sqlcurs* rec, char** text, int nin, sqlitem_t* initems, int nout,
               sqlitem_t* outitems, value_rec* outhv, int release);
/* CREATE PROCEDURE FROM a file. The file is read with the rights of the
   calling process and sent to the server: never pass an untrusted name. */
int _iqcrproc(const char* filename);
int __iqcrproc(const char* filename);
/* DATABASE (a database name; exclusive nonzero for EXCLUSIVE) and CLOSE
   DATABASE. */
int _iqdbase(const char* name, int exclusive);
int __iqdbase(const char* name, int exclusive);
int _iqdbclose(void);
int __iqdbclose(void);
/* BEGIN WORK, COMMIT WORK, ROLLBACK WORK. */
int _iqbeginwork(void);
int __iqbeginwork(void);
int _iqcommit(void);
int __iqcommit(void);
int _iqrollback(void);
int __iqrollback(void);
/* PUT one row into an insert cursor: the named descriptor's items, else the
   sqlda's, else the cursor's input items. */
/* The BYTE or TEXT value whose 56-byte descriptor a fetched row holds, into
   a locator: 0 or the error code; *ind -1 null, 0, or 1 when cut. */
int _sqg_blob(const unsigned char* desc, int sqltype, int desclen, loc_rec* loc, int* ind,
              struct sqlcurs* cursor);
int __sqg_blob(const unsigned char* desc, int sqltype, int desclen, loc_rec* loc, int* ind,
               struct sqlcurs* cursor);
int _iqcput(struct sqlcurs* cursor, sqlda_t* da, char* descname);
int __iqcput(struct sqlcurs* cursor, sqlda_t* da, char* descname);

#ifdef __cplusplus
}
#endif

#endif
