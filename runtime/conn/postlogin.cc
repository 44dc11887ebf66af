// The exchanges that follow a login on the new connection: the version
// exchange that decides the server's capability bits, the server
// environment list, and the server information an application asks for.
#include <string.h>

#include "common/export.h"
#include "qvrrun/srvinfo.h"
#include "runtime/conn/login.h"
#include "runtime/conn/loginutil.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/guard.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"
#include "runtime/wire/stream.h"
#include "qvr/sqlerr.h"

namespace qvr {
namespace {

// Byte-wise order of the text t (n bytes) against a literal, as strcmp.
int order(const unsigned char* t, size_t n, const char* lit) {
  size_t m = strlen(lit);
  int c = memcmp(t, lit, n < m ? n : m);
  if (c != 0) return c;
  return n < m ? -1 : (n > m ? 1 : 0);
}

// The stream of the thread's current connection; -1803 when there is none.
sqlstream* currentstream(sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr && *ctx->sqlcode >= 0) sqsetcode(sqlerr::kNoConnection);
  return s;
}

}  // namespace

uint8_t versioncaps(const char* text, int len) {
  if (text == nullptr || len <= 0) return 0;
  size_t n = strnlen(text, static_cast<size_t>(len < 8 ? len : 8));
  auto* t = reinterpret_cast<const unsigned char*>(text);
  if (n >= 3 && t[0] != '.' && t[1] != '.' && t[2] != '.') {
    t += 2;
    n -= 2;
  }
  if (order(t, n, "6.00") < 0) return 0;
  uint8_t caps = CAP_V6;
  bool seven = order(t, n, "7.z") < 0;
  if ((order(t, n, "7.23") >= 0 && seven) || order(t, n, "9.00") >= 0) {
    caps |= CAP_AUTOFREE | CAP_DEFPREP;
  } else if (order(t, n, "7.22") >= 0 && seven) {
    caps |= CAP_AUTOFREE;
  }
  return caps;
}

}  // namespace qvr

int sqversion() {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return -1;
  sqlstream* s = qvr::currentstream(ctx);
  if (s == nullptr) return -1;
  sqlconn* conn = ctx->curconn;
  conn->caps = 0;
  if (sqwversion(ctx) != 0) return -1;
  if (sqgetshort(s) != SQ_VERSION) {
    sqprotoerr(ctx);
    return -1;
  }
  int n = sqgetushort(s);
  char text[8];
  int kept = n < 8 ? n : 8;
  if (n <= 8) {
    sqgetpad(text, n, s);
  } else {
    sqgetbytes(text, kept, s);
    sqskip(n - kept, s);
  }
  if (sqgetshort(s) != SQ_EOT) {
    sqprotoerr(ctx);
    return -1;
  }
  ctx->reply_pending = 0;
  conn->caps = qvr::versioncaps(text, kept);
  return 0;
}

void sqsendsrvenv(sqlconn* conn) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return;
  if (*ctx->sqlcode != 0 || conn == nullptr || (conn->caps & CAP_V6) == 0) return;
  qvr::login::envguard env(qvr::srvenvbuild());
  if (env.e == nullptr || env.e->count == 0) return;
  if (sqwenvlist(env.e->names, env.e->values, env.e->count, ctx) != 0) return;
  sqendreply(ctx);
}

namespace {

// Reads the items of a server information reply into info. Returns 0, or -1
// after a protocol error or a failed receive.
int readinfo(sqsrvinfo* info, sqlstream* s, sqlctx* ctx) {
  for (;;) {
    int kind = sqgetshort(s);
    if (kind <= 0) break;
    int len = sqgetushort(s);
    switch (kind) {
      case 2: {
        if (len < 4) {
          sqprotoerr(ctx);
          return -1;
        }
        info->version = sqgetlong(s);
        int n = len - 4;
        int kept = n < static_cast<int>(sizeof info->text) - 1 ? n : static_cast<int>(sizeof info->text) - 1;
        sqgetbytes(info->text, kept, s);
        info->text[kept] = '\0';
        // what did not fit, and the pad byte after an odd length
        int rest = len + (len & 1) - 4 - kept;
        if (rest & 1) {
          sqgetbyte(s);
          --rest;
        }
        sqskip(rest, s);
        break;
      }
      case 3:
      case 4: {
        int32_t bits = 0;
        // A failed receive ends the item: the words that follow would
        // each try the broken association again.
        int i = 0;
        for (; i < len / 4 && *ctx->sqlcode >= 0; ++i) bits |= sqgetlong(s);
        if (i < len / 4) return -1;
        sqskip(len % 4, s);
        if (kind == 3) info->flags |= bits;
        else info->flags2 |= bits;
        break;
      }
      default:
        sqskip(len, s);
        break;
    }
  }
  return *ctx->sqlcode < 0 ? -1 : 0;
}

}  // namespace

QVR_API int _iqsrvinfo(sqsrvinfo* info) try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr || info == nullptr) return -1;
  memset(info, 0, sizeof *info);
  if (sqversion() != 0 || ctx->curconn == nullptr || (ctx->curconn->caps & CAP_V6) == 0) return -1;
  sqlstream* s = sqctxstream(ctx);
  if (sqwsrvinfo(1, ctx) != 0) return -1;
  if (sqgetshort(s) != SQ_INFO) {
    sqprotoerr(ctx);
    return -1;
  }
  return readinfo(info, s, ctx);
} catch (...) {
  qvr::entry_memory_status();
  return -1;
}
