// Cursor and statement records: the connection's list of named cursors and
// statements, the lookup by name, and the cursor statements DECLARE, OPEN,
// CLOSE, FLUSH and FREE with automatic free, deferred prepare and deferred
// open. FETCH is in runtime/sql/fetch.h.
//
// Every statement routine returns SQLCODE (set through the status core)
// unless it says otherwise; records belong to the thread that holds their
// connection, so nothing here locks.
#pragma once

#include <stdint.h>

#include "runtime/sql/sqlcurs.h"
#include "sqlda.h"

struct sqlctx;
struct sqlconn;
struct value_rec;

// One named cursor or statement of a connection. New nodes go to the head of
// the connection's `cursors` list.
struct cursnode {
  int32_t kind;     // CURSNODE_CURSOR or CURSNODE_STMT
  sqlcurs curs;     // curs.name is owned by the node
  cursnode* next;
};

enum : int {
  CURSNODE_CURSOR = 0,
  CURSNODE_STMT = 1,
  CURSNODE_ANY = 2,      // lookup only: either kind
  CURSNODE_CHECKED = 100 // added to the kind: the name was checked by the caller
};

// Statement types of `sqlcurs::type` that the cursor code tells apart.
enum : int {
  STMT_SELECT = 2,
  STMT_INSERT = 6,
  STMT_EXECPROC = 56,
  STMT_COMMIT = 35,
  STMT_ROLLBACK = 36,
};

// `flags2` bits.
enum : int16_t {
  CURS2_REOPT = 0x01,    // the deferred OPEN asked for reoptimisation
  CURS2_SRVCLOSED = 0x02, // the server closed the cursor (reply 10)
  CURS2_OWNITEMS = 0x04   // initems and outitems are copies the record owns
};

// DECLARE flags accepted from the caller.
enum : int { DECL_SCROLL = CURS_SCROLL, DECL_HOLD = CURS_HOLD };

// OPEN kinds: 0 an OPEN, 1 an OPEN with USING values, 2 the deferred OPEN
// that FETCH sends.
enum : int { OPEN_APP = 0, OPEN_USING = 1, OPEN_DEFERRED = 2 };

// ---- the cursor statements ----

// The record of a named cursor (kind 0), statement (1) or either (2) on the
// current connection, made (and pushed on the list) when missing. Kind + 100
// takes a name the caller has checked: only its trailing blanks are cut (it
// is still refused when longer than 18 characters). Null on failure: no
// connection, -406, or an invalid name (-481).
sqlcurs* rt_iqlocate_cursor(const char* name, int kind);
// DECLARE for a statement text (null-terminated array of pieces) with the
// items OPEN and FETCH use when they are given none. flags: DECL_SCROLL,
// DECL_HOLD.
int rt_iqcdcl(sqlcurs* cursor, const char* name, char** text, int nin, sqlitem_t* initems, int nout,
              sqlitem_t* outitems, int flags);
// DECLARE cursor FOR a prepared statement.
int rt_iqcddcl(sqlcurs* cursor, const char* name, sqlcurs* stmt, int flags);
// OPEN: values from the named descriptor (descname), the given sqlda (its
// items, or hostvals[0..sqld-1] when it has none), or the items of DECLARE.
// openkind OPEN_APP, OPEN_USING or OPEN_DEFERRED; reopt asks for
// reoptimisation.
int rt_iqdcopen(sqlcurs* cursor, sqlda_t* usingda, const char* descname, value_rec* hostvals, int openkind,
                int reopt);
int rt_iqclose(sqlcurs* cursor);
int rt_iqflush(sqlcurs* cursor);
int rt_iqfree(sqlcurs* cursor);
// Frees a cursor (and its linked statement) locally after the server freed
// it. Returns SQLCODE.
int rt_sqautofree(sqlctx* ctx, sqlcurs* cursor);
// Mode 1: automatic free on for the thread; 2: off; else requested for the
// given cursor (-276 for a record made by PREPARE, -404 without a record).
int rt_iqsetautofree(sqlcurs* cursor, int mode);
// Mode 1: deferred prepare on for the thread; 0 off; others change nothing.
int rt_iqsetdefprep(int mode);

// ---- shared with FETCH, PUT, PREPARE and the transaction statements ----

// Whether deferred open applies to the record on the context's current
// connection (OPTOFC, capability 0x01, not an INSERT).
bool sqdeferopen(const sqlcurs* cursor, const sqlctx* ctx);
// The implicit connection check every statement makes before it writes a
// message: a thread with a current connection uses it, one without makes
// the implicit connection where the process allows it (else -1803).
// Returns SQLCODE.
int sqchkconn_curs(sqlctx* ctx);
// The reply loop for a record: true when the answer dropped the connection
// and the record went with its list (the caller must not touch it).
bool sqcursreply(sqlcurs* cursor, int defer, sqlctx* ctx);
// Closes every open cursor of the current connection; SQLCODE.
int sqcloseall(sqlctx* ctx);
// Frees every node of the current connection (and of conn when given: a
// connection that is being dropped).
void sqfreeall(sqlctx* ctx);
void sqconncursfree(sqlconn* conn);
// Frees a list of nodes that no connection holds (the cursors put aside for
// a suspended XA branch) with the buffers their records own.
void sqnodesfree(cursnode* head);
// Frees one record's text and storage and removes the node that holds it
// (the node that embeds this very record; records the application owns have
// none).
void sqcursfree(sqlcurs* cursor, sqlctx* ctx);
// Frees the input and output items of DECLARE when the record owns them
// (CURS2_OWNITEMS: copies the by-name DECLARE made); counts become 0.
void sqcursitemsfree(sqlcurs* cursor);
// Address of the current connection's list head, or null.
cursnode** sqcurlist(sqlctx* ctx);
// Cursor work before COMMIT (35) or ROLLBACK (36): insert cursors send or
// drop their rows, cursors without HOLD are closed. Returns SQLCODE.
int sqtxcursors(int kind, sqlctx* ctx);
// Releases the statement on the server (4, 11 and the reply) and resets the
// record. Returns SQLCODE.
int sqcursrelease(sqlcurs* cursor, sqlctx* ctx);
// Drops the record's column descriptors, names and buffer (a linked record
// only unlinks its partner).
void sqcursdrop(sqlcurs* cursor);
// Copies a statement's type, id, description and buffer fields into its
// cursor.
void sqcurscopy(sqlcurs* to, const sqlcurs* from);
// The server side of CLOSE and FREE. Returns SQLCODE.
int sqcursclose(sqlcurs* cursor, int forfree, sqlctx* ctx);
// In an ANSI-mode database: every C character input item must hold a NUL
// within its declared length (-766). items, or else values (count of
// them). Returns 0 or -766 (set).
int sqansichk(const sqlitem_t* items, const value_rec* values, int count, sqlctx* ctx);
// Sends an insert cursor's buffered rows (4, id, 17) without reading the
// answer and empties the buffer. Returns SQLCODE.
int sqflushrows(sqlcurs* cursor, sqlctx* ctx);
// Whether an insert cursor holds rows not yet sent.
bool sqhasrows(const sqlcurs* cursor);
