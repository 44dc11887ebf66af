// The SQLI statement requests: the writers that compose request messages
// into the message stream of the thread's current connection. A statement
// writes a group of messages, ends it with sqendmsg (code 12, flush) and
// then reads the replies (runtime/reply.h).
//
// Every writer takes the thread's context last and writes nothing when the
// thread has no current connection. None flushes except sqendmsg (and a
// full send buffer inside the stream).
#pragma once

#include <stdint.h>

struct sqlctx;
struct sqlcurs;
struct sqlstream;

// Request codes.
enum sq_reqcode : int {
  SQ_COMMAND = 1,
  SQ_PREPARE = 2,
  SQ_CURNAME = 3,
  SQ_ID = 4,
  SQ_BIND = 5,
  SQ_OPEN = 6,
  SQ_EXECUTE = 7,
  SQ_FETCH = 9,
  SQ_CLOSE = 10,
  SQ_RELEASE = 11,
  SQ_EOT = 12,
  SQ_SELINTO = 16,
  SQ_ROWS = 17,
  SQ_COMMIT = 19,
  SQ_ROLLBACK = 20,
  SQ_NDESCRIBE = 22,
  SQ_SFETCH = 23,
  SQ_SCROLL = 24,
  SQ_DBLIST = 26,
  SQ_BINDBODY = 33,
  SQ_BEGIN = 35,
  SQ_DATABASE = 36,
  SQ_CLOSEDB = 37,
  SQ_ABANDON = 40,
  SQ_HOLD = 43,
  SQ_WANTDONE = 49,
  SQ_VERSION = 53,
  SQ_EXIT = 56,
  SQ_EXPROC = 59,
  SQ_INFO = 81,
  SQ_TXPROBE = 84,
  SQ_REOPT = 87,
  SQ_BLOBCOUNT = 92,
  SQ_AUTOFREE = 108,
  SQ_DEFPREP = 111,
};

// The stream of the context's current connection, or null.
sqlstream* sqctxstream(sqlctx* ctx);

// Writes 12, flushes, sets the thread's reply-pending flag and calls the
// (empty) end hook. Returns 0, or -1 when the flush failed (the failure is in
// sqlca) or the thread has no current connection (nothing is set).
int sqendmsg(sqlctx* ctx);

// Writes 4 and the server statement id.
void rt_sqs_id(int id, sqlctx* ctx);
// Writes 9 and the fetch buffer size.
void rt_sqs_fetch(int size, sqlctx* ctx);
// Writes 23, the fetch type, the position and the fetch buffer size.
void rt_sqs_sfetch(int type, int32_t position, int size, sqlctx* ctx);

// Message 1 from a null-terminated array of text pieces with the placeholder
// count. Returns sqlcode: 0, -460 when a piece or the total is 65536 bytes
// or longer (nothing written), or a locale error.
int sqwcommand(const char* const* texts, int count, sqlctx* ctx);
// Message 2: the '?' count and the statement without trailing blanks.
// Returns 0, or -1 with -460, -202 or a locale error set (nothing written).
int sqwprepare(const char* text, sqlctx* ctx);
// Message 3 with the cursor name as counted bytes.
void sqwcursname(const char* name, sqlctx* ctx);
// Message 36: the database name as counted bytes and the exclusive flag.
// A conversion failure sets the locale error and writes nothing.
void sqwdatabase(const char* name, int exclusive, sqlctx* ctx);
// Message 1 (placeholder count 0) with the text of a procedure file (line
// ends "\r\n" become "\n"). The file is read with the rights of the calling
// process and its contents go to the server: the name must not come from
// untrusted input. Returns 0 or a negative code (-461 the file cannot be
// used, -462 not closed, -463 not read or converted, -406), also set in
// sqlca; after -462 and -463 the group holds message 40.
int sqwprocfile(const char* filename, sqlctx* ctx);
// Message 17 with the rows of an insert cursor's buffer.
void sqwrows(sqlcurs* cursor, sqlctx* ctx);
// Message 81 asking (info nonzero) or not for server information, flushed
// without 12. Returns the flush's result (0 or -1).
int sqwsrvinfo(int info, sqlctx* ctx);
// Message 81 subcode 6: the environment list of n name/value pairs. Returns
// 0, or -460 when the list does not fit the message's 16-bit fields
// (nothing written).
int sqwenvlist(const char* const* names, const char* const* values, int n, sqlctx* ctx);
// Message 53 and 12, flushed (version exchange). Returns the flush's result.
int sqwversion(sqlctx* ctx);
// Message 92 with the number of non-null BYTE/TEXT values just fetched.
void sqwblobcount(int count, sqlctx* ctx);
// Message 20 followed by the short 0 (ROLLBACK WORK).
void sqwrollback(sqlctx* ctx);
// One of the messages without fields: 6, 7, 10, 11, 16, 19, 22, 24, 26, 35,
// 37, 40, 43, 49, 56, 59, 84, 87, 108, 111. Other codes write nothing and
// give -1; 0 otherwise.
int sqwcode(int code, sqlctx* ctx);

// Placeholder count of one statement text, outside quotes and comments.
int sqcountph(const char* text);
// Sum of sqcountph over a null-terminated array of pieces.
int sqcountphs(const char* const* texts);

namespace qvr {

// 1 while DBAPICODE maps character data (set by the connection layer when
// DBAPICODE is set at connect time); 0 otherwise.
extern int apimap_active;

// Text ready to be sent: with the DBAPICODE map active (and mapok) the text
// is translated into the thread's map output buffer; otherwise, with a
// client-to-database converter, it is converted into the thread's conversion
// buffer; otherwise it is sent as it stands. Returns the byte count and sets
// *out; a negative code when the map or the conversion fails (a conversion
// failure is also kept as the thread's locale error).
int sendtext(const char* src, int len, const char** out, sqlctx* ctx, bool mapok = true);

}  // namespace qvr
