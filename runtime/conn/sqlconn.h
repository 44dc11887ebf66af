// The connection record: one per connection the runtime holds, owned by the
// connection registry, with the connection's message stream inside.
#pragma once

#include <stdint.h>

struct sqlstream;
struct cursnode;

// The break callback of a connection: called with the phase of a wait
// (1 begins, 2 timed out and goes on, 0 over).
typedef void (*sqlbrkfn)(int phase);

// Server capability bits (sqlconn::caps).
enum : uint8_t {
  CAP_V6 = 0x01,         // server version at least "6.00": probe, disconnect message, environment list
  CAP_AUTOFREE = 0x02,   // automatic free of cursors
  CAP_DEFPREP = 0x40,    // deferred prepare
};

struct sqlconn {
  char* target;          // CONNECT target text (owned), null for DEFAULT and implicit connections
  char* name;            // connection name (owned); the target when no name was given
  char* user;            // user name given with CONNECT (owned), or null
  char* passwd;          // password given with CONNECT (owned), or null; wiped before it is freed
  int concurrent;        // 1: may be left while a transaction is open on it
  uint8_t caps;          // CAP_* bits from the version exchange
  int dbopen;            // 1 while a database is open
  int16_t warn1, warn2, warn3, warn4, warn6, warn7;  // sqlwarn flags seen at connect or open
  int16_t optofc;        // OPTOFC was exactly "1" at CONNECT
  int16_t optmsg;        // OPTMSG was exactly "1" at CONNECT (message chaining)
  cursnode* cursors;     // named cursors and statements
  int16_t savedpending;  // the thread's reply-pending flag while not current
  int relstmt;           // statements are released on the server (1 from creation)
  sqlstream* stream;     // the message stream (owned, zeroed at creation)
  unsigned char assocarea[12];  // the caller's association area filled during connect
  char* server;          // server name reported after login (owned)
  char* srvhost;         // the server's host (owned)
  char kind;             // 'k' for a server of kind "kd", else 'v'
  void* savedxa;         // the thread's XA-open word while not current
  void* savedbranches;   // the thread's suspended XA branches while not current
  int brktimeout;        // milliseconds set by sqlbreakcallback; -1 none
  sqlbrkfn brkcallback;  // the break callback, or null
  char* delimident;      // DELIMIDENT at CONNECT (not a copy), or null
  sqlconn* next;         // link in the named-connection list
  int inuse;             // 1 while a thread holds the connection
};
