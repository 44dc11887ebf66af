// The connection registry: the process-wide list of named connections, the
// default connection and the connection mode of the process, the thread's
// current connection, and the connection statements (CONNECT, DISCONNECT,
// SET CONNECTION) with the implicit connection every statement makes when
// the thread has none.
//
// A connection is held by one thread at a time: its `inuse` flag is set
// while a thread has it current or works on it, and every change of the
// registry and of `inuse` happens under connlistmtx. The wire exchanges of
// the login, the transaction probe and the disconnect run on a connection
// the thread holds, without the lock.
#pragma once

#include <stdint.h>

#include "runtime/conn/sqlconn.h"

struct sqlctx;
struct dbopenrec;

// Error codes of the connection statements and of session control.
namespace qvr::connerr {
constexpr int kXaOpen = -701;            // connection statement inside an XA transaction
constexpr int kTxOpen = -1800;           // the connection has an open transaction
constexpr int kCurTxOpen = -1801;        // the current connection has an open transaction
constexpr int kInUse = -1802;            // name exists, or the connection is held by another thread
constexpr int kNoConn = -1803;           // no such connection
constexpr int kBadTarget = -1804;        // no target, or a target that cannot be used
constexpr int kEmptyName = -1805;        // an empty connection name
constexpr int kNothing = -1807;          // DISCONNECT ALL without any connection
constexpr int kRedirect = -1808;         // redirected to another server in explicit mode
constexpr int kAllFailed = -1810;        // one connection of DISCONNECT ALL failed
constexpr int kExplicit = -1811;         // implicit connection asked for in explicit mode
constexpr int kInternal = -1812;         // lock failed, record not found, bad kind
constexpr int kNotCurrent = -1813;       // dormant asked for a connection that is not current
constexpr int kBreakTimeout = -435;      // break time-out below -1
constexpr int kBreakNoCallback = -436;   // time-out given without a callback
constexpr int kBreakNoConn = -437;       // no current connection for the break callback
constexpr int kBreakNeedTimeout = -438;  // callback given with time-out -1
// Longest connection name, in bytes: what a diagnostics record holds.
constexpr int kMaxName = 255;
}  // namespace qvr::connerr

// CONNECT kinds, DISCONNECT kinds and abort modes.
enum : int {
  CONN_NAMED = 0,
  CONN_DEFAULT = 1,
  CONN_ALL = 2,       // DISCONNECT only
  CONN_CURRENT = 3,   // DISCONNECT and SET CONNECTION only
  CONN_IMPLICIT = 4,
  CONN_ARCHIVE = 5,
};
enum : int { DISC_ORDERLY = 0, DISC_ABORT = 1, DISC_ABORT0 = 2 };

// The registry's connection modes (procmode) and how the default connection
// was made (defmode).
enum : int { MODE_NONE = 0, MODE_IMPLICIT = 1, MODE_EXPLICIT = 2 };

// A new zeroed connection record with copies of the four texts (any may be
// null), a zeroed stream bound to the calling thread, relstmt 1, no break
// callback. Null (with -406 set) when memory runs out.
sqlconn* sqconnnew(const char* target, const char* name, const char* user, const char* passwd,
                   int concurrent);
// Frees a record: its texts (the password wiped first), its stream, the
// server names and the record. Null does nothing.
void sqconnfree(sqlconn* c);

// Takes and gives back the registry mutex. Each returns 0, or sets -1812
// and returns nonzero.
int connlock();
int connunlock();
// Marks a connection as held (-1802 and nonzero when another holder has it)
// and gives the hold back. Called under connlistmtx.
int connclaim(sqlconn* c);
void connrelease(sqlconn* c);

// Makes c (or nothing, for null) the thread's current connection: the
// reply-pending flag and the XA state follow the connection, and c's stream
// is bound to the thread.
void sqsetcurconn(sqlconn* c, sqlctx* ctx);
// Whether a transaction is open on c, which the thread holds: nonzero (with
// code set when code is not 0) when one is, or when the probe failed (its
// error is in sqlca); 0 when none is.
int sqtxprobe(sqlconn* c, int code, sqlctx* ctx);

// The implicit connection check each statement makes before it writes its
// first message: connects implicitly when the process mode allows it and
// reports -1803 when the thread has no current connection otherwise.
// Returns sqlcode.
int sqchkconn(sqlctx* ctx);
// After a DATABASE-type statement succeeded: acts on a redirect the server
// asked for (reply 86). Returns 0 when there was none or it was followed,
// -1 without a current connection or on failure, else SQLCODE.
int sqredirect(sqlctx* ctx);
// At thread exit: rolls back an open transaction of the thread's current
// connection, gives the connection back (it stays registered) and leaves the
// thread without one.
void sqthreadend(sqlctx* ctx);
// 1 when the thread's current connection is the default connection; and
// when that connection was made implicitly.
int sqisdefault(sqlctx* ctx);
int sqisimplicit(sqlctx* ctx);

// Transport requests on a connection's association: orderly release
// (request 9) and abort (request 10 with flags). 0, or -1 with the transport
// error in sqlca.
int sqasfrelease(sqlconn* c);
int sqasfabort(sqlconn* c, int flags);

// The connection statements (the exported entries forward here).
void rt_iqconnect(int kind, const char* target, const char* name, const char* user,
                  const char* passwd, int concurrent);
void rt_iqdisconnect(int kind, const char* name, int abortmode, int noclear);
void rt_iqsetconnect(int kind, const char* name, int dormant);

// Transport request 8 on c's association (the urgent byte): 0, or -1 with
// the transport error in sqlca.
int sqinterrupt(sqlconn* c);
// The signal-handling choice of the by-reference entries: the thread's
// transport option becomes 4 (the mode word has no further effect).
void sqsigopt(int mode);

// Frees a connection's cursor and statement nodes; the cursor layer
// provides it (the registry's own does nothing).
void sqconncursfree(sqlconn* c);

namespace qvr {

// A snapshot of the registry for tests and diagnostics: the named
// connections, whether a default connection exists, and the two modes.
struct connreg_view {
  int named;
  int hasdefault;
  int defmode;
  int procmode;
};
connreg_view connreg_peek();

}  // namespace qvr
