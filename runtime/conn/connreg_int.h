// What the connection registry's modules share inside the runtime: the
// registry record itself and the steps the statements are made of. Every
// field of the registry and every `inuse` flag changes under connlistmtx.
#pragma once

#include "runtime/conn/connreg.h"
#include "transport/asf.h"
#include "qvr/sqlerr.h"

namespace qvr::conn {

struct registry {
  sqlconn* head;      // named connections, newest first
  sqlconn* defconn;   // the default connection (DEFAULT or implicit), not in the list
  int defmode;        // MODE_IMPLICIT or MODE_EXPLICIT (DEFAULT); 0 after DISCONNECT ALL
  int procmode;       // MODE_NONE, MODE_IMPLICIT or MODE_EXPLICIT
  sqlconn* archprev;  // the connection current before an archive-tool CONNECT (not owned)
};
extern registry reg;

// The probe's answer when it dropped the connection (a protocol error):
// the record is freed and the thread has no current connection.
constexpr int kDropped = -2;

// A copy of s from the C-library table; null for null, and *failed set
// when memory runs out.
char* dupe(const char* s, bool* failed);
// Overwrites a text with NULs.
void wipe(char* p);
// The named connection of that name (byte for byte), or null.
sqlconn* findname(const char* name);
// Takes c out of the named list; false when it was not there.
bool unlink(sqlconn* c);
// Takes c out of the list and out of the default slot.
void forget(sqlconn* c);
// c is the default connection or in the named list.
bool registered(const sqlconn* c);
// Reports the transport status of a control block; returns -1.
int transport_failed(const asfctl& c);
// Aborts c's association without reporting (clean-up after another error).
int abortquiet(sqlconn* c);
// The transaction probe: sqtxprobe's result, or kDropped.
int probe(sqlconn* c, int code, sqlctx* ctx);
// The wire part of a disconnect: message 56 (orderly, capable server),
// release or abort, the cursor nodes freed. The thread's current
// connection is the same afterwards. 0 or -1.
int disconn1(sqlconn* c, int abortmode, sqlctx* ctx);
// The probe (orderly) and disconn1; on failure the hold on a connection
// that is not current is given back. 0 or -1.
int disconnone(sqlconn* c, int abortmode, sqlctx* ctx);

// CONNECT; with defaultserver a named connection may be made without a
// target, to the default server.
void connect(int kind, const char* target, const char* name, const char* user, const char* passwd,
             int concurrent, bool defaultserver);

// RAII holder of the registry lock.
class ConnLock {
 public:
  ConnLock() : ok_(connlock() == 0) {}
  ~ConnLock() {
    if (ok_) connunlock();
  }
  ConnLock(const ConnLock&) = delete;
  ConnLock& operator=(const ConnLock&) = delete;
  bool ok() const { return ok_; }
  void unlock() {
    if (ok_) connunlock();
    ok_ = false;
  }
  bool relock() {
    if (!ok_) ok_ = connlock() == 0;
    return ok_;
  }

 private:
  bool ok_;
};

}  // namespace qvr::conn
