// Per-thread state and the process mutexes. Each thread that calls in gets a
// thread record in one thread-storage slot and, on request, its value-library
// state, runtime state and SQL context; all of them come from the C-library
// table's allocator and are freed at thread exit.
#include "runtime/core/tls.h"

#include "runtime/conn/connreg.h"

#include <atomic>
#include <mutex>

#include "foreign/xa/xaint.h"
#include "runtime/core/cxlib.h"
#include "runtime/sql/desc.h"
#include "runtime/env/env.h"
#include "common/export.h"
#include "runtime/env/msgfile.h"
#include "runtime/wire/reply.h"
#include "runtime/core/status.h"
#include "values/locenv/xnvenv.h"
#include "values/match/matchstate.h"
#include "runtime/core/guard.h"
#include "qvr/sqlerr.h"

// Made before the library's attach routine runs, which creates them.
#define QVR_EARLY __attribute__((init_priority(110)))
QVR_EARLY qvr::RtMutex connlistmtx(qvr::kRankConnlist);
QVR_EARLY qvr::RtMutex asfinitmtx(qvr::kRankAsfinit);
QVR_EARLY qvr::RtMutex dbdirmtx(qvr::kRankDbdir);
QVR_EARLY qvr::RtMutex tracemtx(qvr::kRankTrace);
QVR_EARLY qvr::RtMutex envmtx(qvr::kRankEnv);
QVR_EARLY qvr::RtMutex monmtx(qvr::kRankMon);
QVR_EARLY qvr::RtMutex localemtx(qvr::kRankLocaleSetup);
#undef QVR_EARLY
int16_t tls_ready;

namespace {

qvr::plat::TlsIndex tls_index;
// The ready flag as other threads read it; tls_ready mirrors it for the
// runtime's own readers.
std::atomic<int> ready{0};
// Serialises the lazy set-up, which two threads may otherwise run at once.
qvr::ProcessLock init_lock(qvr::kRankTlsInit);

// The index is made again or closed: every thread's last check, and with it
// the context it kept, is void.
void forget_contexts() { __atomic_fetch_add(&qvr::cx_generation, 1u, __ATOMIC_ACQ_REL); }
int16_t val_switch;

void thread_exit(void* v) {
  // The system cleared the slot before calling us; free the record.
  tlsfree(static_cast<tlsrec*>(v));
}

size_t block_size(int kind) {
  switch (kind) {
    case TLS_VALSTATE: return sizeof(valstate);
    case TLS_OSTCB: return sizeof(OSTCB);
    default: return sizeof(sqlctx);
  }
}

qvr::RtMutex* const all_mutexes[] = {&connlistmtx, &asfinitmtx, &dbdirmtx, &tracemtx,
                                         &envmtx, &monmtx, &localemtx};

bool ensure_ready() {
  if (ready.load(std::memory_order_acquire) != 0) return true;
  return tlsinit() == 0;
}

// Locale set-up for the current mode; 0 when ready.
int locale_check() { return xnv_envinit(xnv_curmode()); }

}  // namespace

int tlsinit() {
  std::lock_guard<qvr::ProcessLock> g(init_lock);
  if (ready.load(std::memory_order_relaxed) != 0 && tls_index.valid) return 0;
  ready.store(0, std::memory_order_relaxed);
  tls_ready = 0;
  if (!qvr::plat::tls_alloc(tls_index, &thread_exit)) return -1;
  tls_ready = 1;
  ready.store(1, std::memory_order_release);
  forget_contexts();
  for (qvr::RtMutex* m : all_mutexes) m->create();
  return 0;
}

tlsrec* tlspeek() {
  if (ready.load(std::memory_order_acquire) == 0) return nullptr;
  return static_cast<tlsrec*>(qvr::plat::tls_get(tls_index));
}

int tlsget(int* created, int kind, void** block) {
  *created = 0;
  *block = nullptr;
  tlsrec* rec = static_cast<tlsrec*>(qvr::plat::tls_get(tls_index));
  if (rec == nullptr) {
    rec = static_cast<tlsrec*>(cx_zalloc(sizeof(tlsrec)));
    if (rec == nullptr) return -1;
    if (!qvr::plat::tls_set(tls_index, rec)) {
      cx_free(rec);
      return -1;
    }
  }
  void** slot = kind == TLS_VALSTATE ? reinterpret_cast<void**>(&rec->vs)
                : kind == TLS_OSTCB  ? reinterpret_cast<void**>(&rec->os)
                                     : reinterpret_cast<void**>(&rec->ctx);
  if (*slot == nullptr) {
    void* b = cx_zalloc(block_size(kind));
    if (b == nullptr) return -1;
    *slot = b;
    *created = 1;
  }
  *block = *slot;
  return 0;
}

__thread valstate* tls_lastvs __attribute__((tls_model("initial-exec")));
__thread uint32_t tls_lastvsgen __attribute__((tls_model("initial-exec")));

valstate* valstateget() {
  // Read first: a change of the index made meanwhile voids what is kept.
  const uint32_t gen = __atomic_load_n(&qvr::cx_generation, __ATOMIC_ACQUIRE);
  if (!ensure_ready()) return nullptr;
  int created;
  void* b;
  if (tlsget(&created, TLS_VALSTATE, &b) != 0) return nullptr;
  if (created && locale_check() != 0) return nullptr;
  tls_lastvs = static_cast<valstate*>(b);
  tls_lastvsgen = gen;
  return static_cast<valstate*>(b);
}

OSTCB* ostcbget() {
  if (!ensure_ready()) return nullptr;
  int created;
  void* b;
  if (tlsget(&created, TLS_OSTCB, &b) != 0) return nullptr;
  OSTCB* os = static_cast<OSTCB*>(b);
  if (created) {
    os->spare = -1;
    if (locale_check() != 0) return nullptr;
  }
  return os;
}

// Sets up a new context's status areas; false when one cannot be allocated.
static bool ctx_init(sqlctx* ctx) {
  ctx->ansiwarn_state = 1;
  ctx->sqlca = static_cast<sqlca_t*>(cx_zalloc(sizeof(sqlca_t)));
  ctx->sqlcode = static_cast<int*>(cx_zalloc(sizeof(int)));
  ctx->sqlstate = static_cast<char*>(cx_zalloc(6));
  return ctx->sqlca != nullptr && ctx->sqlcode != nullptr && ctx->sqlstate != nullptr;
}

static void ctx_free(sqlctx* ctx) {
  qvr::redirectfree(ctx);
  descfreeall(ctx);
  sqdiagfree(ctx);
  cx_free(ctx->bn_in.sqlvar);
  cx_free(ctx->bn_out.sqlvar);
  cx_free(ctx->blobchunk);
  cx_free(ctx->blobconv);
  cx_free(ctx->cvbuf.data);
  cx_free(ctx->apibuf);
  cx_free(ctx->ecobuf);
  qvr::xa::xabranchesfree(ctx->xa_branches);
  qvr::xa::xamapfree(ctx);
  cx_free(ctx->ecotext);
  cx_free(ctx->ecohv);
  cx_free(ctx->sqlca);
  cx_free(ctx->sqlcode);
  cx_free(ctx->sqlstate);
  cx_free(ctx);
}

__thread sqlctx* tls_lastctx __attribute__((tls_model("initial-exec")));

// sqgetctx past its fast path: makes what is missing and runs the locale check.
sqlctx* sqgetctx_slow() {
  if (!ensure_ready()) return nullptr;
  int created;
  void* b;
  if (tlsget(&created, TLS_SQLCTX, &b) != 0) {
    sqsetfallback();
    return nullptr;
  }
  sqlctx* ctx = static_cast<sqlctx*>(b);
  if (created) {
    if (!ctx_init(ctx)) {
      // A context without its status areas must not be used: drop it.
      tlsrec* rec = static_cast<tlsrec*>(qvr::plat::tls_get(tls_index));
      rec->ctx = nullptr;
      ctx_free(ctx);
      sqsetfallback();
      return nullptr;
    }
    rt_sqclrca(ctx);
    const char* v = envget("QVR_AUTOFREE");
    if (v != nullptr && v[0] == '1' && v[1] == '\0') {
      ctx->flags = static_cast<uint16_t>((ctx->flags | CTX_AUTOFREE_ON) & ~CTX_AUTOFREE_OFF);
    } else if (v != nullptr && v[0] == '0' && v[1] == '\0') {
      ctx->flags = static_cast<uint16_t>((ctx->flags | CTX_AUTOFREE_OFF) & ~CTX_AUTOFREE_ON);
    }
    ctx->flags &= static_cast<uint16_t>(~CTX_DEFER_PREPARE);
    v = envget("QVR_DEFERRED_PREPARE");
    if (v != nullptr && v[0] == '1' && v[1] == '\0') ctx->flags |= CTX_DEFER_PREPARE;
  }
  if (ctx->lcerr_guard == 0) {
    int rc = locale_check();
    if (rc != 0) {
      ctx->lcerr_guard = 1;
      sqsetcode(rc);
      ctx->lcerr_guard = 0;
      return nullptr;
    }
    // Kept for the fast path only now that the check passed: a change of
    // the index made meanwhile has voided the check's generations already.
    tls_lastctx = ctx;
  }
  return ctx;
}

// The getters only look: a thread without a valstate reads -406.
static valstate* valstatepeek() {
  tlsrec* rec = tlspeek();
  return rec != nullptr ? rec->vs : nullptr;
}

int gettoerrno() {
  valstate* vs = valstatepeek();
  return vs == nullptr ? qvr::sqlerr::kNoMemory : vs->toerrno;
}

// Stores n as the thread's value-library error and returns n; without the
// thread's state nothing is stored, but n is still returned, so a caller's
// "return settoerrno(code)" never turns a failure into success.
int settoerrno(int n) {
  valstate* vs = valstateget();
  if (vs == nullptr) return n;
  vs->toerrno = n;
  return n;
}

int getlcerrno() {
  valstate* vs = valstatepeek();
  return vs == nullptr ? qvr::sqlerr::kNoMemory : vs->lcerrno;
}

int setlcerrno(int n) {
  valstate* vs = valstateget();
  if (vs != nullptr) vs->lcerrno = n;
  return n;
}

int forkflagget() {
  tlsrec* rec = tlspeek();
  return rec != nullptr && rec->os != nullptr ? rec->os->forkflag : 0;
}

void forkflagset(int v) {
  OSTCB* os = ostcbget();
  if (os != nullptr) os->forkflag = v;
}

QVR_API int fntoerrno() try {
  tlsrec* rec = tlspeek();
  return rec != nullptr && rec->vs != nullptr ? rec->vs->toerrno : 0;
} catch (...) { return -1; }

QVR_API int fnforkflag() try { return forkflagget(); } catch (...) { return -1; }

void tlsfree(tlsrec* rec) {
  if (rec == nullptr) return;
  if (rec->ctx != nullptr) {
    if (tls_lastctx == rec->ctx) tls_lastctx = nullptr;
    // The thread's current connection is given back (an open transaction
    // rolled back first); it stays registered for other threads.
    // At thread exit the system has cleared the slot already: the record is
    // put back for the exchange, so that it runs on this thread's blocks.
    if (rec->ctx->curconn != nullptr && ready.load(std::memory_order_acquire) != 0) {
      if (qvr::plat::tls_get(tls_index) == nullptr) qvr::plat::tls_set(tls_index, rec);
      if (qvr::plat::tls_get(tls_index) == rec) sqthreadend(rec->ctx);
      if (tls_lastctx == rec->ctx) tls_lastctx = nullptr;
    }
    ctx_free(rec->ctx);
    rec->ctx = nullptr;
  }
  if (rec->vs != nullptr) {
    if (tls_lastvs == rec->vs) tls_lastvs = nullptr;
    msgstatefree(rec->vs);  // closes the thread's open message file
    matchstatefree(rec->vs);
    cx_free(rec->vs->msgbuf);
    cx_free(rec->vs->msgtext);
    cx_free(rec->vs->fltbuf);
    cx_free(rec->vs->cobtext);
    cx_free(rec->vs);
    rec->vs = nullptr;
  }
  if (rec->os != nullptr) {
    cx_free(rec->os->scratch);
    cx_free(rec->os);
    rec->os = nullptr;
  }
  if (ready.load(std::memory_order_acquire) != 0 && qvr::plat::tls_get(tls_index) == rec)
    qvr::plat::tls_set(tls_index, nullptr);
  cx_free(rec);
}

void tlsmtxclose() {
  std::lock_guard<qvr::ProcessLock> g(init_lock);
  if (ready.load(std::memory_order_relaxed) != 0) {
    for (qvr::RtMutex* m : all_mutexes) m->close();
  }
  ready.store(0, std::memory_order_release);
  tls_ready = 0;
  forget_contexts();
}

void tlsindexfree() {
  std::lock_guard<qvr::ProcessLock> g(init_lock);
  qvr::plat::tls_free(tls_index);
  forget_contexts();
}

void* valstatealloc() { return cx_zalloc(sizeof(valstate)); }

int16_t valswitchset(int16_t v) {
  val_switch = v;
  return val_switch;
}

void ostcbspareset(int v) {
  OSTCB* os = ostcbget();
  if (os != nullptr) os->spare = v;
}

int ostcbspareget() {
  OSTCB* os = ostcbget();
  return os != nullptr ? os->spare : -1;
}
