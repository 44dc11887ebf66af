/* The X/Open XA interface of qvrrun: the transaction branch identifier, the
   resource manager's switch record, and the flag and result values that a
   transaction manager passes to the switch entries and gets back. A
   transaction manager obtains the library's switch with fnqorv_xa_switch and
   calls its entries only; every entry returns one of the results below.

   A program that already has these declarations from another XA header (one
   that defines XIDDATASIZE) keeps its own; they describe the same layout. */
#ifndef QVR_QVRRUN_XA_H
#define QVR_QVRRUN_XA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef XIDDATASIZE

/* Sizes of a branch identifier. */
#define XIDDATASIZE 128  /* bytes of gtrid and bqual together */
#define MAXGTRIDSIZE 64  /* longest global transaction id */
#define MAXBQUALSIZE 64  /* longest branch qualifier */

/* A transaction branch identifier: the global transaction id
   (data[0 .. gtrid_length-1]) followed by the branch qualifier
   (data[gtrid_length .. gtrid_length+bqual_length-1]). A formatID of -1
   names the null XID. */
struct xid_t {
  long formatID;
  long gtrid_length;
  long bqual_length;
  char data[XIDDATASIZE];
};
typedef struct xid_t XID;

/* Length of a resource manager's name in the switch. */
#define RMNAMESZ 32

/* The switch record of a resource manager. */
struct xa_switch_t {
  char name[RMNAMESZ]; /* the resource manager's name, NUL-padded */
  long flags;          /* TMNOMIGRATE, TMREGISTER, TMUSEASYNC */
  long version;        /* 0 */
  int (*xa_open_entry)(char* info, int rmid, long flags);
  int (*xa_close_entry)(char* info, int rmid, long flags);
  int (*xa_start_entry)(XID* xid, int rmid, long flags);
  int (*xa_end_entry)(XID* xid, int rmid, long flags);
  int (*xa_rollback_entry)(XID* xid, int rmid, long flags);
  int (*xa_prepare_entry)(XID* xid, int rmid, long flags);
  int (*xa_commit_entry)(XID* xid, int rmid, long flags);
  int (*xa_recover_entry)(XID* xids, long count, int rmid, long flags);
  int (*xa_forget_entry)(XID* xid, int rmid, long flags);
  int (*xa_complete_entry)(int* handle, int* retval, int rmid, long flags);
};

/* Flags of the switch record. */
#define TMNOFLAGS 0x00000000L    /* no flags */
#define TMREGISTER 0x00000001L   /* the resource manager registers dynamically */
#define TMNOMIGRATE 0x00000002L  /* a suspended branch is resumed only in the same thread */
#define TMUSEASYNC 0x00000004L   /* the entries support asynchronous calls */

/* Flags of the entry calls. */
#define TMASYNC 0x80000000L      /* perform the call asynchronously */
#define TMONEPHASE 0x40000000L   /* commit in one phase */
#define TMFAIL 0x20000000L       /* the branch ends and is marked rollback-only */
#define TMNOWAIT 0x10000000L     /* return instead of waiting for a blocked call */
#define TMRESUME 0x08000000L     /* resume a suspended branch */
#define TMSUCCESS 0x04000000L    /* the branch ends normally */
#define TMSUSPEND 0x02000000L    /* the branch is suspended, not ended */
#define TMSTARTRSCAN 0x01000000L /* start a recovery scan */
#define TMENDRSCAN 0x00800000L   /* end a recovery scan */
#define TMMULTIPLE 0x00400000L   /* wait for any asynchronous call */
#define TMJOIN 0x00200000L       /* join an existing branch */
#define TMMIGRATE 0x00100000L    /* the branch may be resumed in another thread */

/* Results of the entry calls. */
#define XA_RBBASE 100        /* lowest rollback code */
#define XA_RBROLLBACK 100    /* rolled back for an unspecified reason */
#define XA_RBCOMMFAIL 101    /* rolled back after a communication failure */
#define XA_RBDEADLOCK 102    /* rolled back after a deadlock */
#define XA_RBINTEGRITY 103   /* rolled back after an integrity violation */
#define XA_RBOTHER 104       /* rolled back for another reason */
#define XA_RBPROTO 105       /* rolled back after a protocol error in the resource manager */
#define XA_RBTIMEOUT 106     /* rolled back after too long a time */
#define XA_RBTRANSIENT 107   /* may be retried */
#define XA_RBEND 107         /* highest rollback code */
#define XA_NOMIGRATE 9       /* resumption must happen where suspension happened */
#define XA_HEURHAZ 8         /* the branch may have been completed heuristically */
#define XA_HEURCOM 7         /* the branch was committed heuristically */
#define XA_HEURRB 6          /* the branch was rolled back heuristically */
#define XA_HEURMIX 5         /* partly committed and partly rolled back heuristically */
#define XA_RETRY 4           /* the call may be retried */
#define XA_RDONLY 3          /* the branch was read-only and has been committed */
#define XA_OK 0              /* normal execution */
#define XAER_ASYNC (-2)      /* an asynchronous call is outstanding */
#define XAER_RMERR (-3)      /* a resource manager error in the branch */
#define XAER_NOTA (-4)       /* the XID is not valid */
#define XAER_INVAL (-5)      /* invalid arguments */
#define XAER_PROTO (-6)      /* the call came in an improper context */
#define XAER_RMFAIL (-7)     /* the resource manager is unavailable */
#define XAER_DUPID (-8)      /* the XID already exists */
#define XAER_OUTSIDE (-9)    /* the resource manager is doing work outside a global transaction */

/* The layout a transaction manager built for LP64 Linux expects (an array
   of negative size stops the compilation when a field moves). */
#if defined(__LP64__)
typedef char qvr_xa_check_xid_size[sizeof(XID) == 152 ? 1 : -1];
typedef char qvr_xa_check_xid_data[offsetof(XID, data) == 24 ? 1 : -1];
typedef char qvr_xa_check_flags[offsetof(struct xa_switch_t, flags) == 32 ? 1 : -1];
typedef char qvr_xa_check_version[offsetof(struct xa_switch_t, version) == 40 ? 1 : -1];
typedef char qvr_xa_check_first[offsetof(struct xa_switch_t, xa_open_entry) == 48 ? 1 : -1];
typedef char qvr_xa_check_last[offsetof(struct xa_switch_t, xa_complete_entry) == 120 ? 1 : -1];
typedef char qvr_xa_check_size[sizeof(struct xa_switch_t) == 128 ? 1 : -1];
#endif

#endif /* XIDDATASIZE */

/* The library's switch record: name "QUORVANT-VELTREX", flags TMNOMIGRATE,
   version 0 and the ten entries. The record is constant and shared by all
   threads; each thread (and each of its connections) has its own XA state. */
struct xa_switch_t* fnqorv_xa_switch(void);
struct xa_switch_t* _fnqorv_xa_switch(void);

#ifdef __cplusplus
}
#endif


#endif
