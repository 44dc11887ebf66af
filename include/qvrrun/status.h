/* SQL status: sqlca, SQLCODE, SQLSTATE and GET DIAGNOSTICS. */
#ifndef QVR_QVRRUN_STATUS_H
#define QVR_QVRRUN_STATUS_H

#include <stdint.h>

#include "sqlca.h"

#ifdef __cplusplus
extern "C" {
#endif

struct sqlcurs;

#ifndef QVR_ITEMREQ_DEFINED
#define QVR_ITEMREQ_DEFINED
/* One requested item of GET DIAGNOSTICS (and of GET and SET DESCRIPTOR). A
   list of them ends with an element whose item code is 0. */
typedef struct itemreq {
  void* hostvar;   /* the host variable */
  int16_t item;    /* item code */
  int16_t ctype;   /* C type code of the host variable (100-116) */
  int16_t length;  /* length of the host variable in bytes */
  int16_t qual;    /* qualifier of a DATETIME or INTERVAL host variable */
} itemreq;
#endif

/* Statement start: clears the calling thread's status areas and returns the
   resulting SQLCODE (nonzero when the statement must not run: a pending
   reply, -439, or a deferred bind error). -406 without a thread context. */
int _sqclrca(void);
int __sqclrca(void);

/* First-use set-up of a statement record: a record whose type is nonzero is
   left alone. Returns the record's type (-1 after set-up; -1 for null). */
int _sqsetup(struct sqlcurs* rec);
int __sqsetup(struct sqlcurs* rec);

/* Reports status n - 400; returns the SQLCODE now in force. */
int _sqseterr(int n);
int __sqseterr(int n);

/* The calling thread's SQLCODE, SQLSTATE (5 characters and NUL) and sqlca.
   A thread without a context gets process-wide fallbacks holding -406 and
   "S1001". */
int* fnsqlcode(void);
int* _fnsqlcode(void);
char* fnsqlstate(void);
char* _fnsqlstate(void);
sqlca_t* fnsqlca(void);
sqlca_t* _fnsqlca(void);

/* Item codes of GET DIAGNOSTICS, with the value each gives and the C type
   and length in which the runtime delivers it into the host variable. */
enum {
  DG_END = 0,              /* ends the list */
  /* statement information (index -1) */
  DG_NUMBER = 1,           /* number of diagnostics records: int, 4 */
  DG_MORE = 2,             /* "N": char, 2 */
  DG_ROW_COUNT = 8,        /* rows processed (sqlerrd[2]): int, 4 */
  /* record information (index n >= 1) */
  DG_RETURNED_SQLSTATE = 3,/* char, 6 */
  DG_CLASS_ORIGIN = 4,     /* "ISO 9075" or "IX": char, 20 */
  DG_SUBCLASS_ORIGIN = 5,  /* "ISO 9075" or "IX000": char, 20 */
  DG_MESSAGE_TEXT = 6,     /* char, 512 */
  DG_MESSAGE_LENGTH = 7,   /* int, 4 */
  DG_SERVER_NAME = 9,      /* char, 256 */
  DG_CONNECTION_NAME = 10, /* char, 256 */
  DG_SQLCODE = 11          /* int32_t, 4 */
};

/* GET DIAGNOSTICS: index -1 asks for statement information (DG_NUMBER,
   DG_MORE, DG_ROW_COUNT), index n >= 1 for record n (the other items); the
   list ends with DG_END. Returns SQLCODE, or -1 (-489 in SQLCODE for an
   unknown item or a record number out of range; -1 without a thread
   context). */
int _iqgetdiag(itemreq* items, int index);
int __iqgetdiag(itemreq* items, int index);

#ifdef __cplusplus
}
#endif

#endif
