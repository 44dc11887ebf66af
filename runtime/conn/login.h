// The login of a connection: the transport start, the connect request sent
// through the transport and the check of its reply, the server's identity,
// the version exchange that gives the server's capability bits, the server
// environment list, the server information and the database-name search.
//
// The connection registry calls these as the steps of CONNECT (and of the
// reconnection a server can ask for) on a connection record it holds. Every
// routine runs on the thread that holds the record and reports through the
// thread's sqlca; none takes the registry mutex.
#pragma once

#include <stdint.h>

struct sqlconn;
struct dbopenrec;

// Starts the transport once per process (initialise request under
// asfinitmtx, then the protocol trace). Returns 0, or -1 with the error in
// sqlca; after a failure the next call tries again.
int sqasfstart();

// Sends the connect request for conn. block is null, or a database-open
// block received from the server (reconnection): its server must be one the
// client's own directory lists. implicit is 1 for the implicit connection,
// archive 1 for the archive tool's. Returns 0 with the new association in
// conn's stream (conn->stream->ctl.ascid), or -1 with the error in sqlca and
// no association left behind. The connection's password is used for the
// request only; it is never written to a trace or a dump.
int sqlogin(sqlconn* conn, dbopenrec* block, int implicit, int archive);

// Fills conn's server, srvhost and kind from the target of the association
// ascid. Returns 0, or -1 with the error in sqlca (-1812 for a target
// without an address, -406).
int sqsrvident(void* ascid, sqlconn* conn);

// Makes conn the thread's current connection and resets its stream; then
// copies sqlwarn1 to sqlwarn4, sqlwarn6 and sqlwarn7 into conn's warn flags.
// Returns 0, or SQLCODE when the stream could not be reset (nothing is
// current then).
int sqconnstart(sqlconn* conn);

// The version exchange on the thread's current connection: stores the
// capability bits in its caps. Returns 0, or -1 with the error in sqlca; a
// malformed answer is a protocol error and drops the connection.
int sqversion();

// Sends the server environment list on conn (the thread's current
// connection) when SQLCODE is 0 and the server has CAP_V6, and reads the
// answer; its outcome is in sqlca.
void sqsendsrvenv(sqlconn* conn);

// The DBPATH value given to the server: "//server/path" for each target the
// name service lists for the default server, joined with ':'. Returns 0 with
// *value a new text (the caller frees it with cx_free), or -1 with the error
// in sqlca and *value null.
int sqdbpathlist(char** value);

namespace qvr {

// The capability bits a server version text earns (CAP_* of sqlconn.h):
// compared byte by byte, from the third character on when none of the
// first three is '.'. len is the text's length (at most 8 bytes count).
uint8_t versioncaps(const char* text, int len);

// QUORVANTCONRETRY as a retry count (at least 1) and QUORVANTCONTIME as a
// time-out in milliseconds (-1: the transport's default).
int32_t conretry();
int32_t contimeout();

// The environment lists of the connect request and of the server
// environment message: names point to constant texts, values are owned.
struct envlist {
  int32_t count;
  char** names;
  char** values;
};
// Builds the connect request's list (DBPATH first, from dbpath) or the
// server list. Returns a new list, or null when memory runs out (-406 is
// reported) or a value cannot be converted to the database code set (the
// locale error is reported).
envlist* loginenvbuild(const char* dbpath);
envlist* srvenvbuild();
void loginenvfree(envlist* env);

}  // namespace qvr
