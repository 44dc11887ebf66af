// The exported entries of the connection registry: the three connection
// statements, the implicit connection check, the convenience entries
// GetConnect, SetConnect and ReleaseConnect, and the accessors of the
// thread's current connection. Names handed to the application are copies
// in a buffer of the calling thread, valid until its next call of these
// entries, so that a connection freed meanwhile leaves nothing dangling.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include "common/export.h"
#include "runtime/conn/connreg.h"
#include "runtime/conn/connreg_int.h"
#include "runtime/core/guard.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"

namespace {

std::atomic<int> connseq{0};

// Longest GetConnect target: '@' and the server name.
constexpr size_t kMaxGetTarget = 23;

thread_local char namebuf[qvr::connerr::kMaxName + 1];

// A copy of name in the thread's buffer, or null.
char* handout(const char* name) {
  if (name == nullptr) return nullptr;
  size_t n = strnlen(name, sizeof namebuf - 1);
  memcpy(namebuf, name, n);
  namebuf[n] = '\0';
  return namebuf;
}

// "default" for the default connection, else the current connection's name.
char* current_name(sqlctx* ctx) {
  sqlconn* c = ctx->curconn;
  if (c == nullptr) return nullptr;
  if (sqisdefault(ctx)) return handout("default");
  return handout(c->name);
}

}  // namespace

QVR_API void _iqconnect(int kind, char* target, char* name, char* user, char* passwd, int concurrent) try {
  rt_iqconnect(kind, target, name, user, passwd, concurrent);
} catch (...) {
  qvr::entry_memory_status();
}

QVR_API void _iqdisconnect(int kind, char* name, int abortmode, int noclear) try {
  rt_iqdisconnect(kind, name, abortmode, noclear);
} catch (...) {
  qvr::entry_memory_status();
}

QVR_API void _iqsetconnect(int kind, char* name, int dormant) try {
  rt_iqsetconnect(kind, name, dormant);
} catch (...) {
  qvr::entry_memory_status();
}

QVR_API int _sqs_() try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return qvr::sqlerr::kNoMemory;
  return sqchkconn(ctx);
} catch (...) {
  return qvr::entry_memory_status();
}

QVR_API char* GetConnect() try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return nullptr;
  int n = connseq.fetch_add(1, std::memory_order_relaxed) + 1;
  char name[24];
  snprintf(name, sizeof name, "Conn%d", n);
  const char* server = envget("QUORVANTSERVER");
  if (server != nullptr && *server != '\0') {
    char target[kMaxGetTarget + 2];
    int len = snprintf(target, sizeof target, "@%s", server);
    if (len < 0 || static_cast<size_t>(len) > kMaxGetTarget) {
      rt_sqclrca(ctx);
      sqsetcode(qvr::connerr::kBadTarget);
      return nullptr;
    }
    qvr::conn::connect(CONN_NAMED, target, name, nullptr, nullptr, 1, false);
  } else {
    // No server named: the default server, as the name service finds it.
    qvr::conn::connect(CONN_NAMED, nullptr, name, nullptr, nullptr, 1, true);
  }
  return *ctx->sqlcode == 0 && ctx->curconn != nullptr ? handout(ctx->curconn->name) : nullptr;
} catch (...) {
  qvr::entry_memory_status();
  return nullptr;
}

QVR_API char* SetConnect(char* name) try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return nullptr;
  char* was = current_name(ctx);
  if (name != nullptr) {
    if (strcasecmp(name, "default") == 0)
      rt_iqsetconnect(CONN_DEFAULT, nullptr, 0);
    else
      rt_iqsetconnect(CONN_NAMED, name, 0);
  }
  return was;
} catch (...) {
  qvr::entry_memory_status();
  return nullptr;
}

QVR_API char* ReleaseConnect(char* name) try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return nullptr;
  char* was = current_name(ctx);
  if (name != nullptr) {
    if (strcasecmp(name, "default") == 0)
      rt_iqdisconnect(CONN_DEFAULT, nullptr, DISC_ORDERLY, 0);
    else
      rt_iqdisconnect(CONN_NAMED, name, DISC_ORDERLY, 0);
  }
  return was;
} catch (...) {
  qvr::entry_memory_status();
  return nullptr;
}

QVR_API char* qvr_getcur_conn_name() try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr || ctx->curconn == nullptr) return nullptr;
  return handout(ctx->curconn->name);
} catch (...) {
  return nullptr;
}

QVR_API void* service13() try {
  sqlctx* ctx = sqgetctx();
  return ctx != nullptr ? ctx->curconn : nullptr;
} catch (...) {
  return nullptr;
}

QVR_API int _iqftodflag(void* context) try {
  auto* ctx = static_cast<sqlctx*>(context);
  if (ctx == nullptr || ctx->curconn == nullptr) return 0;
  return ctx->curconn->warn4;
} catch (...) {
  return 0;
}
