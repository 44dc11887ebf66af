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

/* GET DIAGNOSTICS: index -1 asks for statement information (items 1 number
   of records, 2 more records, 8 rows processed), index n >= 1 for record n
   (items 3 SQLSTATE, 4 class origin, 5 subclass origin, 6 message text,
   7 message length, 9 server name, 10 connection name, 11 sqlcode).
   Returns SQLCODE, or -1 (-489 in SQLCODE for an unknown item or a record
   number out of range; -1 without a thread context). */
int _iqgetdiag(itemreq* items, int index);
int __iqgetdiag(itemreq* items, int index);

#ifdef __cplusplus
}
#endif

#endif
