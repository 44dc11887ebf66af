// The SQLI reply loop and the reply decoders: after a statement has written
// its group of requests, the loop ends the group, sends it and reads reply
// messages until the server ends its answer (12) or the session (56). The
// decoders fill the thread's sqlca and diagnostics and the cursor record
// (description, fetch buffer, buffered rows).
//
// Every count, length and offset the server sends is checked against what
// it describes (the fetch buffer, the row, the column names block, sqlerrm)
// before it is used; one that does not fit is a protocol error (-408): the
// rest of the answer cannot be trusted, so the thread's current connection
// is dropped.
#pragma once

#include <stdint.h>

struct sqlctx;
struct sqlcurs;
struct sqlstream;

// The database-open block of a connect request; a redirect reply (86) fills
// the thread's reconnect block in this form.
struct dbopenrec {
  int32_t kind;
  int32_t flags;      // the mode word
  char* server;       // null when none
  char* database;
  char* options;      // option text, or null
  char* log;          // log text, or null
  char* grpmember;    // group member, or null
  char* grpname;      // group name, or null
};

// Reply codes.
enum sq_replycode : int {
  SQ_R_DESCRIBE = 8,
  SQ_R_CLOSED = 10,
  SQ_R_EOT = 12,
  SQ_R_ERROR = 13,
  SQ_R_ROW = 14,
  SQ_R_DONE = 15,
  SQ_R_ROWSERR = 18,
  SQ_R_ROWNUMS = 25,
  SQ_R_DBNAMES = 26,
  SQ_R_COST = 55,
  SQ_R_EXIT = 56,
  SQ_R_DBNAMESX = 57,
  SQ_R_REDIRECT = 86,
};

// The main loop. cursor may be a zeroed record (or null) when no cursor is involved;
// defer is 0 or the process OPTMSG value (with the connection's optmsg set
// and defer 1 the group stays in the send buffer). Returns SQLCODE.
int sqreplyloop(sqlcurs* cursor, int defer, sqlctx* ctx);
// Drains the answers of chained messages (OPTMSG): when the connection
// chains, no reply is pending and the send buffer holds unsent messages,
// sends them and reads their answers. Returns 1 when it did, else 0. The
// status setter calls it before it records a new code.
int sqreplydrain(sqlctx* ctx);
// Finishes an answer whose first code the caller has read: errors until a
// code other than 13, then 12 or 56; anything else is a protocol error.
// Returns SQLCODE.
int sqreplytail(int code, sqlctx* ctx);
// Ends the group, reads one code and finishes the answer (sqreplytail).
int sqendreply(sqlctx* ctx);
// The protocol error: -408 unless sqlcode is already negative, then the
// thread's current connection is dropped.
void sqprotoerr(sqlctx* ctx);
// Drops the thread's current connection: aborts its association, takes it
// out of the connection registry, frees the record with its stream and
// leaves the thread without a current connection (the registry's).
void sqdropcurrent(sqlctx* ctx);

// The readers, called after their code has been read. Each returns 0, or
// kProtocol when the reply was malformed (the protocol error is then set and
// the connection dropped; the caller must read nothing more).
int sqrderror(sqlctx* ctx);
int sqrdrowserr(sqlctx* ctx);
int sqrddone(sqlcurs* cursor, sqlctx* ctx);
int sqrdcost(sqlctx* ctx);
int sqrdrow(sqlcurs* cursor, sqlctx* ctx);
int sqrdrownums(sqlcurs* cursor, sqlctx* ctx);
int sqrddescribe(sqlcurs* cursor, sqlctx* ctx);
int sqrdredirect(sqlctx* ctx);
// Converts the cursor's column names (a block of m bytes) from the database
// to the client code set into a new block and rewrites the name offsets.
// Returns the new block's length, or -1 with the error set (a conversion
// error, -406) and the old block kept.
int sqcvtcolnames(sqlcurs* cursor, int m);

// Sets sqlwarn from a server warning word (DBANSIWARN decides whether bit
// 0x10 counts) and records the warning SQLSTATEs.
void sqsetwarn(int bits, sqlctx* ctx);
// sqsetwarn on the calling thread's context.
void sqsetwarnctx(int bits);
// Marks DBANSIWARN as looked up and set, for the calling thread and the
// process, so that bit 0x10 is passed on.
void sqansiwarnreset();

// The database-names exchange after request 26: the names go into names[]
// (at most max) as texts in area (room bytes), each followed by suffix.
// *count receives the number stored; *area is advanced past them. Returns
// SQLCODE.
int sqrddbnames(int* count, char** names, int max, char** area, int* room, const char* suffix,
                sqlctx* ctx);
int sqrdnames(int* count, char** names, int max, char** area, int* room, const char* suffix,
              sqlctx* ctx);
int sqrdexitreply(sqlctx* ctx);
// 1 while DBANSIWARN has no value (as the first look-up of a thread found).
int sqansiwarnunset();

namespace qvr {

// Bytes a column of a type (flag bits removed) and length word occupies in
// a stored row; 0 for types whose size the row does not fix.
int storedsize(int type, int len);

// The thread's reconnect block (made on first use; null without memory)
// and its release at thread clean-up.
dbopenrec* redirectget(sqlctx* ctx);
void redirectfree(sqlctx* ctx);

}  // namespace qvr
