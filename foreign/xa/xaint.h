// The XA resource manager inside the runtime: the request and reply messages
// of the XA exchange, the suspended-branch records that keep the cursors of a
// suspended transaction branch, and the state words in the thread's SQL
// context (swapped with the connection record whenever the thread's current
// connection changes, so each connection has its own).
#pragma once

#include <stdint.h>

#include "qvrrun/xa.h"

struct sqlctx;
struct cursnode;
struct sqlcurs;

// XA request codes and the reply code.
enum : int {
  XA_MSG_ROLLBACK = 65,
  XA_MSG_CLOSE = 66,
  XA_MSG_COMMIT = 67,
  XA_MSG_END = 68,
  XA_MSG_FORGET = 69,
  XA_MSG_PREPARE = 70,
  XA_MSG_RECOVER = 71,
  XA_MSG_START = 72,
  XA_MSG_REPLY = 73,
  XA_MSG_XIDREQ = 74,
  XA_MSG_OPEN = 82,
};

// Results of request 74 (not XA results): 13 outside an open resource, 14
// when the request could not be made or its reply was missing.
enum : int { XA_XIDREQ_NOTOPEN = 13, XA_XIDREQ_FAILED = 14 };

// A suspended branch: a copy of its XID and the cursor nodes put aside for it.
struct xabranch {
  xabranch* next;
  XID xid;
  cursnode* nodes;
};

// One entry of the map from a cursor record's old address to its copy's,
// kept in the context while nodes are copied.
struct curmap {
  sqlcurs* oldrec;
  sqlcurs* newrec;
  curmap* next;
};

namespace qvr::xa {

// Whether an XID can be used: not null, both lengths in 0..64 (so together
// within the 128 data bytes) and a formatID that the 32-bit wire field holds.
bool xidvalid(const XID* xid);
// Whether the thread's current connection is open as an XA resource; and
// setting or clearing that word.
bool xaisopen(const sqlctx* ctx);
void xasetopen(sqlctx* ctx, bool open);

// Frees a list of suspended branches with the cursor nodes and buffers they
// keep (connection records and thread contexts call it). Null does nothing.
void xabranchesfree(void* branches);
// Frees the context's cursor map (left only by a copy that was cut short).
void xamapfree(sqlctx* ctx);

}  // namespace qvr::xa

// ---- messages; every writer takes the thread's context last and writes
// nothing without a current connection ----

// Request 65, 67-70 or 72: the code, the XID (three 32-bit fields and the
// 128 data bytes), rmid and flags. The XID must be valid.
void xaputxid(int code, const XID* xid, int rmid, long flags, sqlctx* ctx);
// Requests 82 and 66: the code, the info length as a short, the info bytes
// padded to even, rmid and flags. info holds at most 32767 characters.
void xaputopen(const char* info, int rmid, long flags, sqlctx* ctx);
void xaputclose(const char* info, int rmid, long flags, sqlctx* ctx);
// Request 71: count (at most 2^31 - 1 is sent), rmid, flags.
void xaputrecover(long count, int rmid, long flags, sqlctx* ctx);
// Request 74: the XID only.
void xaputxidreq(const XID* xid, sqlctx* ctx);

// The exchange after a request: ends and sends the group, then reads reply
// 73 with its result and the end of the answer (12, or an error 13 and 12).
// The result is the server's; XAER_RMFAIL when 73 does not come (a protocol
// error: -408 unless sqlcode was already negative, and the connection is
// dropped). A malformed end after a result keeps the result and reports the
// protocol error the same way. Returns the result; SQLCODE says what else
// went wrong.
int xareply(sqlctx* ctx);
// The same for request 71: the result is the number n of XIDs that follow.
// The first min(n, count) are stored into xids, the rest are read and
// dropped so the stream stays in step; *stored gets the number stored. A
// negative n is a protocol error (XAER_RMFAIL, nothing stored).
int xarecreply(XID* xids, long count, int* stored, sqlctx* ctx);
// The same for request 74, with 14 in place of XAER_RMFAIL.
int xaxidreply(sqlctx* ctx);

// ---- suspended branches ----

// Puts the current connection's cursor nodes aside under xid (suspend).
// Returns 0; or -1 when memory ran out, with -406 set and every cursor of
// the connection freed.
int xasave(const XID* xid, sqlctx* ctx);
// Makes the cursors put aside under xid the current connection's again
// (resume), replacing the ones it has. Returns 0; -1 when no branch of that
// XID is kept (nothing changes), or when memory ran out (-406 set, the
// branch and every cursor of the connection freed).
int xarestore(const XID* xid, sqlctx* ctx);
// Request 74 outside the switch: the server's result, 13 when the resource
// is not open, 14 when the request fails, XAER_INVAL for an unusable XID.
int xaxidreq(const XID* xid);
