// Per-thread state: the thread record and its three blocks (value-library
// state, runtime state and SQL context), made on first use and freed at
// thread exit, and the seven process-wide mutexes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "platform/thread.h"
#include "common/forklock.h"
#include "sqlca.h"
#include "sqlda.h"
#include "values/locenv/xnvenv.h"

struct sqlconn;
struct desctab;
struct diagvec;
struct dbopenrec;

// A growable buffer owned by a thread: capacity in bytes and the data.
struct convbuf {
  int capacity;
  char* data;
};

// sqlctx flag bits.
enum : uint16_t {
  CTX_VENDOR_WARN = 1,   // vendor warning subclasses apply to this statement
  CTX_AUTOFREE_ON = 2,
  CTX_AUTOFREE_OFF = 4,
  CTX_DEFER_PREPARE = 8,
};

// The thread's SQL state.
struct sqlctx {
  char* blobchunk;          // chunk buffer of BYTE/TEXT transfer
  char* blobconv;           // code-set conversion buffer of BYTE/TEXT transfer
  convbuf cvbuf;            // conversion buffer of bind values
  int ansiwarn_state;       // 1 until DBANSIWARN has been read for this thread
  int blobs_in_binds;       // the bind values being sent include BYTE or TEXT
  int16_t reply_pending;    // a message group was sent and its reply not yet read
  sqlconn* curconn;         // the thread's current connection
  dbopenrec* reconnect;     // database-open block kept for re-establishing a connection
  int16_t reconnect_pending;
  int transport_opt;        // transport signal option (4 for the by-reference entries)
  desctab* descs;           // named system descriptors
  int lcerr_guard;          // set while a locale start-up error is being reported
  diagvec* diag;            // diagnostics records
  char servername[256];     // given to new diagnostics records
  char connname[256];       // given to new diagnostics records
  uint16_t flags;           // CTX_* bits
  int16_t connstmt;         // a CONNECT or SET CONNECTION ran in this statement
  int diagcap;              // records the diagnostics vector holds
  char* apibuf;             // DBAPICODE output buffer
  int apibufsize;
  void* xa_rsrc;            // XA state: open resource, suspended branches, pointer map
  void* xa_branches;
  void* xa_ptrmap;
  sqlca_t* sqlca;           // the three status areas, each its own allocation
  int* sqlcode;
  char* sqlstate;           // 5 characters and NUL
  sqlda_t bn_in;            // by-name input and output areas
  sqlda_t bn_out;
  int bn_nin;
  int bn_nout;
  int bind_error;           // first error of a by-name bind call since the last statement start
  int byref_mode;           // 1 while a by-reference entry runs
  void* ecobuf;             // work buffers of the by-reference entries, made on first use
  int listing;              // 1 while DBPATH of the login is built from the name-service listing
  // by-reference statement entries: the statement text buffer (grown in
  // 256-byte steps) and the host-variable list (room for ecohvcap + 1
  // entries; ecohvcount entries prepared, the one after them zeroed), both
  // freed at thread exit
  char* ecotext;
  size_t ecotextcap;
  struct itemreq* ecohv;
  int ecohvcap;
  int ecohvcount;
  int ecohvfill;
};

// The thread's runtime state.
struct OSTCB {
  int recvfail;             // a receive of the message stream failed
  int forkflag;
  int scratchsize;          // work buffer grown in 128-byte steps
  char* scratch;
  int spare;                // spare word, -1 at creation
  int nlsflags;             // bit 2: the run-time's C-library categories follow DBNLS
};

// The thread's value-library and message-file state.
struct valstate {
  void* dtoverride;         // override of the current DATETIME
  int today_hour;           // cached hour and date of the current day
  int32_t today_date;
  int toerrno;              // value-library error number
  char* fltbuf;             // float-to-text buffer and its size
  int fltbufsize;
  int matchflags;           // pattern-matcher flags
  int fixtoday;             // the current day is fixed
  int lcerrno;              // locale error number
  void* matchstate;         // further pattern-matcher and conversion state
  char* qvrdir;             // cached QUORVANTDIR
  // message files
  char msgpath[128];        // path set by _setmsgfile
  void* msgfile;            // the open message file
  int msgcount;             // its entry count
  char msgname[128];        // name of the open file
  char msglast[128];        // last message path found
  int msgnum;               // last message number read
  void* msgblock;           // cached block of index entries
  int msgblockcount;
  int msgentsize;
  char* msgbuf;             // block buffer
  char* msgtext;            // 160-byte message-text buffer
  int64_t today_until;      // the cached date holds until this time (seconds since 1970)
  int cobsign;              // COBOL items: sign of the last numeric conversion, 0 none yet
  char* cobtext;            // COBOL items: text of the last trimmed character item
};

// The value of the thread-storage slot.
struct tlsrec {
  valstate* vs;
  OSTCB* os;
  sqlctx* ctx;
};

enum tls_kind { TLS_VALSTATE = 0, TLS_OSTCB = 1, TLS_SQLCTX = 2 };

namespace qvr {

// One of the seven process mutexes: a lock its owner may take again, held
// across fork() in the system's lock order like every process-wide lock. Until
// tlsinit creates it (and after tlsmtxclose) every lock fails, as a handle
// that was never made would.
class RtMutex {
 public:
  explicit RtMutex(int rank) noexcept : lock_(rank, true) {}
  RtMutex(const RtMutex&) = delete;
  RtMutex& operator=(const RtMutex&) = delete;

  void create() noexcept { made_.store(true, std::memory_order_release); }
  void close() noexcept { made_.store(false, std::memory_order_release); }
  bool valid() const noexcept { return made_.load(std::memory_order_acquire); }
  // False when the mutex is not made.
  bool lock() noexcept {
    if (!valid()) return false;
    lock_.lock();
    return true;
  }
  void unlock() noexcept { lock_.unlock(); }

 private:
  ProcessLock lock_;
  std::atomic<bool> made_{false};
};

// Holds an RtMutex for one scope; `ok()` says whether the lock was taken.
class RtMutexGuard {
 public:
  explicit RtMutexGuard(RtMutex& m) noexcept : m_(m), ok_(m.lock()) {}
  ~RtMutexGuard() {
    if (ok_) m_.unlock();
  }
  RtMutexGuard(const RtMutexGuard&) = delete;
  RtMutexGuard& operator=(const RtMutexGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  RtMutex& m_;
  bool ok_;
};

// Ranks of the runtime's process-wide locks, outermost first: a lock is only
// taken while holding locks of lower rank (the connection registry calls the
// transport, which starts the trace; the trace and the money set-up make the
// thread's state, which runs the locale set-up; the locale set-up reads the
// environment; the environment reads the registry).
enum RtLockRank : int {
  kRankConnlist = kRankRuntime + 0,
  kRankAsfinit = kRankRuntime + 5,
  kRankDbdir = kRankRuntime + 10,
  kRankApicode = kRankRuntime + 20,    // DBAPICODE map load: environment, message paths
  kRankSqlstate = kRankRuntime + 25,   // SQLSTATE table load: environment, message paths
  kRankTrace = kRankRuntime + 30,
  kRankMon = kRankRuntime + 35,
  kRankLocaleSetup = kRankRuntime + 40,
  kRankEnv = kRankRuntime + 50,
  kRankNlsCache = kRankRuntime + 60,   // the C-library categories of DBNLS; takes only thread storage
  kRankAuthLoader = kRankRuntime + 90,  // around loading the authentication module
  kRankTlsInit = kRankRuntime + 99,     // the lazy thread-storage set-up; takes nothing
};

}  // namespace qvr

// The seven process mutexes.
extern qvr::RtMutex connlistmtx, asfinitmtx, dbdirmtx, tracemtx, envmtx, monmtx, localemtx;

// 1 once the TLS index is allocated; back to 0 when the mutexes are closed.
extern int16_t tls_ready;

// Allocates the TLS index and creates the mutexes: 0, or -1 on failure.
int tlsinit();
// The calling thread's block of kind, made on first request (then *created = 1).
// Returns 0, or -1 when an allocation fails.
int tlsget(int* created, int kind, void** block);
valstate* valstateget();
// The value state this thread's last valstateget() handed out, with the
// thread-storage generation it was handed out under; tlsfree forgets it.
extern __thread valstate* tls_lastvs __attribute__((tls_model("initial-exec")));
extern __thread uint32_t tls_lastvsgen __attribute__((tls_model("initial-exec")));
// The thread's value state when it is made already, so that valstateget()
// would hand it out without making anything; otherwise null.
inline valstate* valstatemade() {
  valstate* vs = tls_lastvs;
  return vs != nullptr && tls_lastvsgen == __atomic_load_n(&qvr::cx_generation, __ATOMIC_ACQUIRE) ? vs : nullptr;
}
OSTCB* ostcbget();
// The thread's SQL context, made on first use and checked against the locale
// set-up on every call; null when it cannot be made or the locale check failed.
// The context the thread's last call handed out after a passed check is kept
// in tls_lastctx; while the locale check needs nothing (xnv_envready, which
// also fails once the thread-storage index has been made again or closed)
// it is returned at once, without a lock or a storage lookup.
extern __thread sqlctx* tls_lastctx __attribute__((tls_model("initial-exec")));
sqlctx* sqgetctx_slow();
inline sqlctx* sqgetctx() {
  sqlctx* ctx = tls_lastctx;
  if (ctx != nullptr && xnv_envready(xnv_curmode())) return ctx;
  return sqgetctx_slow();
}
// The calling thread's thread record, or null; makes nothing.
tlsrec* tlspeek();

int gettoerrno();
int settoerrno(int n);
int getlcerrno();
int setlcerrno(int n);
int forkflagget();
void forkflagset(int v);

// Frees a thread record and its blocks; clears the slot when rec is the caller's.
void tlsfree(tlsrec* rec);
// Closes the mutexes when the ready flag is set, then clears the flag.
void tlsmtxclose();
// Frees the TLS index.
void tlsindexfree();

// Module routines without callers.
void* valstatealloc();
int16_t valswitchset(int16_t v);
void ostcbspareset(int v);
int ostcbspareget();

extern "C" int fntoerrno();
extern "C" int fnforkflag();
