// The database-name search: the names the current connection's server
// holds, or, without a current connection, the names of every server the
// default server's DBPATH lists, each reached by a login of its own.
#include <string.h>

#include "common/export.h"
#include "qvrrun/srvinfo.h"
#include "runtime/conn/connreg.h"
#include "runtime/conn/login.h"
#include "runtime/conn/loginutil.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/fieldcopy.h"
#include "runtime/core/guard.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/text/charcmp_lc.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"
#include "runtime/wire/stream.h"
#include "transport/asf.h"
#include "qvr/sqlerr.h"
#include "values/locenv/xnvenv.h"

namespace qvr {
namespace {

// The caller's name array and buffer, and how far they are filled.
struct namesout {
  char** names;
  int max;
  int count;
  char* area;
  int room;
};

// Two texts in the order of the client locale's collation (byte order
// when the locale cannot compare them).
int collcmp(const char* a, const char* b) {
  int status = 0;
  int r = lccharcmp(xnv_env.locale, a, static_cast<int>(strlen(a)), b, static_cast<int>(strlen(b)), &status);
  return status == 0 ? r : strcmp(a, b);
}

int collstrcmp(const void* a, const void* b) {
  return collcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// Moves each text that differs from the one before it to the front; the
// new count.
int struniq(char** texts, int n) {
  int out = 0;
  const char* prev = " ";
  for (int i = 0; i < n; ++i) {
    if (strcmp(texts[i], prev) != 0) {
      prev = texts[i];
      texts[out++] = texts[i];
    }
  }
  return out;
}

// Message 26 on the current connection and its names, each followed by
// "@server"; the names this call added are sorted. Returns SQLCODE.
int dbnames(namesout* o, const char* server, sqlctx* ctx) {
  char suffix[login::kServerMax + 2];
  suffix[0] = '@';
  copy_field(suffix + 1, sizeof suffix - 1, server != nullptr ? server : "");
  int start = o->count;
  sqwcode(SQ_DBLIST, ctx);
  int rc = sqrddbnames(&o->count, o->names, o->max, &o->area, &o->room, suffix, ctx);
  if (o->count > start) {
    cx_qsort(o->names + start, static_cast<size_t>(o->count - start), sizeof(char*), collstrcmp);
  }
  return rc;
}

// The servers of a DBPATH value: each name after "//" up to ':', '/' or
// the end, once each, in ascending collation order. Names longer than a
// server name can be are passed over. Returns the number of names in
// *list (a block of kServerMax + 1 byte entries, freed by the caller), or
// -1 after reporting -406.
int srvlist(const char* dbpath, char** list) {
  *list = nullptr;
  constexpr size_t w = login::kServerMax + 1;
  int cap = 0;
  for (const char* p = dbpath; (p = strstr(p, "//")) != nullptr; p += 2) ++cap;
  if (cap == 0) return 0;
  auto* names = static_cast<char*>(cx_malloc(w * static_cast<size_t>(cap)));
  if (names == nullptr) {
    sqsetcode(sqlerr::kNoMemory);
    return -1;
  }
  int n = 0;
  for (const char* p = dbpath; (p = strstr(p, "//")) != nullptr;) {
    p += 2;
    size_t len = strcspn(p, ":/");
    if (len == 0 || len > login::kServerMax) continue;
    char name[w];
    memcpy(name, p, len);
    name[len] = '\0';
    int at = n;
    bool seen = false;
    for (int i = 0; i < n; ++i) {
      int c = collcmp(names + w * static_cast<size_t>(i), name);
      if (c == 0) {
        seen = true;
        break;
      }
      if (c > 0) {
        at = i;
        break;
      }
    }
    if (seen) continue;
    memmove(names + w * static_cast<size_t>(at + 1), names + w * static_cast<size_t>(at),
            w * static_cast<size_t>(n - at));
    memcpy(names + w * static_cast<size_t>(at), name, len + 1);
    ++n;
  }
  *list = names;
  return n;
}

// A connection record of the search, not registered anywhere.
sqlconn* searchconn(const char* server) {
  auto* c = static_cast<sqlconn*>(cx_zalloc(sizeof(sqlconn)));
  auto* s = static_cast<sqlstream*>(cx_zalloc(sizeof(sqlstream)));
  size_t n = strlen(server);
  auto* t = static_cast<char*>(cx_malloc(n + 2));
  if (c == nullptr || s == nullptr || t == nullptr) {
    cx_free(c);
    cx_free(s);
    cx_free(t);
    sqsetcode(sqlerr::kNoMemory);
    return nullptr;
  }
  t[0] = '@';
  memcpy(t + 1, server, n + 1);
  c->target = t;
  c->stream = s;
  c->relstmt = 1;
  c->brktimeout = -1;
  c->kind = 'v';
  c->inuse = 1;
  s->conn = c;
  return c;
}

void searchfree(sqlconn* c) {
  if (c == nullptr) return;
  cx_free(c->target);
  cx_free(c->server);
  cx_free(c->srvhost);
  cx_free(c->stream);
  cx_free(c);
}

// Orderly release of the association of the current connection's stream;
// aborted when the release fails. Returns 0, or -1 with the error in sqlca.
int release(sqlstream* s) {
  asfctl c = s->ctl;
  c.flags = ASF_SYNC;
  c.timeout = -1;
  asfreq r;
  asf_reqclear(&r, ASF_RELEASE);
  if (asf_call(&c, &r) == 0) {
    s->ctl.ascid = nullptr;
    return 0;
  }
  c.errstr[sizeof c.errstr - 1] = '\0';
  sqseterrtext(c.asfcode != 0 ? c.asfcode : ASFERR_NOASSOC, c.oserr, c.errstr[0] != '\0' ? c.errstr : nullptr);
  asfctl a = s->ctl;
  a.flags = ASF_SYNC;
  asfreq ab;
  asf_reqclear(&ab, ASF_ABORT);
  ab.u.word.flags = ASF_ABORTIVE;
  asf_call(&a, &ab);
  s->ctl.ascid = nullptr;
  return -1;
}

void clearstatus(sqlctx* ctx) {
  ctx->sqlca->sqlcode = 0;
  *ctx->sqlcode = 0;
}

// The search over every server of DBPATH.
void dbnamesall(namesout* o, sqlctx* ctx) {
  if (sqasfstart() != 0) return;
  login::cxtext dbpath;
  if (sqdbpathlist(&dbpath.p) != 0) return;
  login::cxtext servers;
  int n = srvlist(dbpath.p, &servers.p);
  if (n < 0) return;
  bool refused = false;
  char failed[72] = "";
  for (int i = 0; i < n; ++i) {
    const char* server = servers.p + (login::kServerMax + 1) * static_cast<size_t>(i);
    sqlconn* c = searchconn(server);
    if (c == nullptr) return;
    bool ok = false;
    if (sqlogin(c, nullptr, 0, 0) != 0) {
      searchfree(c);
      if (*ctx->sqlcode != login::kConnectFailed) return;
      refused = true;
    } else if (sqconnstart(c) != 0) {
      release(c->stream);
      searchfree(c);
    } else {
      namesout saved = *o;
      int rc = dbnames(o, server, ctx);
      if (ctx->curconn == c) {  // a protocol error drops (and frees) the connection
        int rel = release(c->stream);
        ok = rc == 0 && rel == 0;
        sqsetcurconn(nullptr, ctx);
        searchfree(c);
      }
      if (!ok) *o = saved;
    }
    if (!ok) {
      clearstatus(ctx);
      size_t have = strlen(failed);
      size_t add = strlen(server);
      if (have == 0) {
        memcpy(failed, server, add + 1);
      } else if (have + add + 2 < sizeof failed) {
        failed[have] = ',';
        memcpy(failed + have + 1, server, add + 1);
      }
    }
  }
  if (refused) sqseterrtext(login::kConnectFailed, 0, failed);
}

}  // namespace
}  // namespace qvr

QVR_API int sqgetdbs(int* count, char** names, int max, char* buf, int size) try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return qvr::sqlerr::kNoMemory;
  if (rt_sqclrca(ctx) != 0) return *ctx->sqlcode;
  if (count == nullptr) return sqsetcode(qvr::sqlerr::kNoDataArea);
  *count = 0;
  if (names == nullptr || buf == nullptr || max < 0 || size < 0) return sqsetcode(qvr::sqlerr::kNoDataArea);
  qvr::namesout o{names, max, 0, buf, size};
  if (sqlconn* c = ctx->curconn) {
    qvr::dbnames(&o, c->server, ctx);
  } else {
    qvr::dbnamesall(&o, ctx);
  }
  if (*ctx->sqlcode == 0) *count = qvr::struniq(names, o.count);
  return *ctx->sqlcode;
} catch (...) {
  return qvr::entry_memory_status();
}
