// The connect request of a connection: the transport start, the DBPATH
// value from the name service, the environment list, the database-open
// block, the request itself and the check of the server's reply, and the
// identity of the server the new association reached.
#include "runtime/conn/login.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "runtime/conn/connreg.h"
#include "runtime/conn/loginutil.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/diag.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"
#include "runtime/wire/stream.h"
#include "runtime/wire/trace.h"
#include "transport/asf.h"
#include "transport/cm.h"
#include "transport/nsvc.h"
#include "transport/sqli_bin.h"
#include "transport/sqli_items.h"
#include "qvrrun/conv.h"
#include "qvrrun/sqlhosts.h"
#include "qvr/sqlerr.h"
#include "values/locenv/csconv.h"
#include "values/locenv/xnvenv.h"

namespace qvr {
namespace {

using login::cxtext;

std::atomic<bool> asf_started{false};

// The process-wide transport option word: sqsigopt sets it to 0, so it is
// always 0 when sent.
int32_t asf_procopt = 0;

// The client's version text, as servers expect it (two trailing blanks).
constexpr const char kClientVersion[] = "7.23.TC2  ";

// Names of the connect request's environment list, in order after DBPATH.
constexpr const char* kLoginNames[] = {
    "DBDATE",      "DBMONEY",   "DBALSBC",     "DBCONNECT",  "DBCSCONV", "CLIENT_LOCALE",
    "QUORVANTSTACKSIZE", "DBSPACETEMP", "COLLCHAR", "SLABEL", "SINGLELEVEL", "LKNOTIFY",
    "LOCKDOWN",    "NODEFDAC",  "DELIMIDENT",  "SKINHIBIT",  "SKALL",    "SKSHOW"};
constexpr const char* kNlsNames[] = {"DB_LOCALE",   "DBNLS",   "LC_CTYPE", "LC_COLLATE",
                                     "LC_NUMERIC", "LC_MONETARY", "LC_TIME"};
constexpr int kLoginCap = 26;

// Names of the server environment list.
constexpr const char* kServerNames[] = {
    "DBTIME",       "DBLANG",      "DBMAXPROC",       "DBTEMP",        "DEBUG",         "DUMPCORE",
    "DUMPDIR",      "DUMPMEM",     "DUMPSHMEM",       "GCORE",         "LD_LIBRARY_PATH", "NOSHMSG",
    "PSORT_DBTEMP", "PSORT_NPROCS", "TZ",             "W1",            "W2",            "NOSORTINDEX",
    "DBUPSPACE",    "PDQPRIORITY", "OPTCOMPIND",      "OPTOFC",        "QUORVANTCONRETRY", "QUORVANTCONTIME",
    "QUORVANTOPCACHE", "XN_DATE",  "XN_DATETIME",     "XN_MATCHES",    "SQLSTATS",      "DBCENTURY",
    "DBANSIWARN",   "DBPATH",      "CR_LOCKBLOB",     "LOCKSSFU",      "LIGHT_SCANS",   "SQL_FROM_DBIMPORT",
    "NODEFDAC"};
constexpr int kServerCap = 38;
static_assert(sizeof kLoginNames / sizeof *kLoginNames + sizeof kNlsNames / sizeof *kNlsNames + 1 == kLoginCap);
static_assert(sizeof kServerNames / sizeof *kServerNames < kServerCap);

// A new envlist of cap entries, or null.
envlist* envlist_new(int cap) {
  auto* e = static_cast<envlist*>(cx_zalloc(sizeof(envlist)));
  if (e == nullptr) return nullptr;
  e->names = static_cast<char**>(cx_zalloc(sizeof(char*) * static_cast<size_t>(cap)));
  e->values = static_cast<char**>(cx_zalloc(sizeof(char*) * static_cast<size_t>(cap)));
  if (e->names == nullptr || e->values == nullptr) {
    loginenvfree(e);
    return nullptr;
  }
  return e;
}

// Appends name with a copy of value (converted to the database code set when
// convert is set and a converter exists). Returns 0, or the error code
// (-406, or the locale error of a failed conversion).
int envlist_add(envlist* e, const char* name, const char* value, bool convert) {
  char* copy = nullptr;
  xn_cvrec* cv = convert ? xnv_env.cv_todb : nullptr;
  if (cv != nullptr) {
    if (csconvdup(cv, value, nullptr, &copy) < 0 || copy == nullptr) {
      int lc = getlcerrno();
      return lc != 0 && lc != sqlerr::kLocaleNoMemory ? lc : sqlerr::kNoMemory;
    }
  } else {
    copy = login::dup(value);
    if (copy == nullptr) return sqlerr::kNoMemory;
  }
  e->names[e->count] = const_cast<char*>(name);
  e->values[e->count] = copy;
  ++e->count;
  return 0;
}

// Reports a failed build and frees what was built.
envlist* envlist_fail(envlist* e, int code) {
  loginenvfree(e);
  sqsetcode(code);
  return nullptr;
}

// Copies the transport's status of ctl into sqlca.
void report_asf(asfctl& c) {
  c.errstr[sizeof c.errstr - 1] = '\0';
  sqseterrtext(c.asfcode != 0 ? c.asfcode : ASFERR_NOASSOC, c.oserr, c.errstr[0] != '\0' ? c.errstr : nullptr);
}

// Abort of a new association (request 10, abortive); its own failure is not
// reported over the error that led to it.
void abort_new(void* ascid) {
  if (ascid == nullptr) return;
  asfctl c{};
  c.flags = ASF_SYNC;
  c.timeout = -1;
  c.ascid = ascid;
  asfreq r;
  asf_reqclear(&r, ASF_ABORT);
  r.u.word.flags = ASF_ABORTIVE;
  asf_call(&c, &r);
}

// The reply check of a connect request: the reply's connect argument must be
// a status reply. Returns 0 after a successful login, else -1 with the
// server's error (or -408 for a reply of the wrong form) in sqlca.
int loginreply(const asfreq& req, bool refused, sqlctx* ctx) {
  auto* arg = static_cast<const sqli::connarg*>(req.u.connect.rcarg);
  const sqli::replyrec* r = nullptr;
  if (arg != nullptr && arg->kind == sqli::kArgReply) r = static_cast<const sqli::replyrec*>(arg->ptr);
  if (r == nullptr || r->kind != sqli::kReplyStatus) {
    // The thread's current connection is not the one being made: it stays.
    sqsetcode(sqlerr::kProtocol);
    return -1;
  }
  if (r->error != 0) {
    char text[72];
    const char* shown = nullptr;
    int msgcode = 0;
    if (r->nmsg > 0 && r->msgs != nullptr) {
      const sqli::replymsg& m = r->msgs[0];
      msgcode = m.code;
      if (m.len > 0 && m.bytes != nullptr) {
        size_t n = static_cast<size_t>(m.len) < sizeof text - 1 ? static_cast<size_t>(m.len) : sizeof text - 1;
        memcpy(text, m.bytes, n);
        text[n] = '\0';
        shown = text;
      }
    }
    sqseterrtext(r->error, r->detail, shown);
    if (r->nmsg > 0) ctx->sqlca->sqlerrd[4] = msgcode;
    return -1;
  }
  if (refused) {
    // A refusal that names no error must not pass for a login.
    sqsetcode(login::kConnectFailed);
    return -1;
  }
  diagappend(ctx);
  sqsetwarn(r->done, ctx);
  return 0;
}

// A received database-open block may only lead to a server the client's own
// directory lists, and its texts must fit their fields.
int checkblock(const dbopenrec* b, const char* server) {
  if ((b->server != nullptr && strlen(b->server) > login::kServerMax) ||
      (b->database != nullptr && strlen(b->database) > login::kDatabaseMax)) {
    sqsetcode(sqlerr::kProtocol);
    return -1;
  }
  for (const char* s : {server, static_cast<const char*>(b->server)}) {
    if (s == nullptr || s[0] == '\0') continue;
    sqlhent e;
    int rc = service1(1, s, &e);
    if (rc != 0) {
      sqseterrtext(rc < -1 ? rc : login::kServerNotListed, 0, s);
      return -1;
    }
  }
  return 0;
}

}  // namespace

// ---- environment lists ----

envlist* loginenvbuild(const char* dbpath) {
  envlist* e = envlist_new(kLoginCap);
  if (e == nullptr) return envlist_fail(e, sqlerr::kNoMemory);
  if (int rc = envlist_add(e, "DBPATH", dbpath != nullptr ? dbpath : "", true)) return envlist_fail(e, rc);
  for (const char* n : kLoginNames) {
    const char* v = envget(n);
    if (v == nullptr) continue;
    if (int rc = envlist_add(e, n, v, true)) return envlist_fail(e, rc);
  }
  if (xnv_curmode() == XNV_CLIENT) {
    if (xnv_env.nlsmode == 0) {
      if (const char* v = envget("DB_LOCALE")) {
        if (int rc = envlist_add(e, "DB_LOCALE", v, false)) return envlist_fail(e, rc);
      }
    } else {
      for (const char* n : kNlsNames) {
        const char* v = envget(n);
        if (v == nullptr) continue;
        if (int rc = envlist_add(e, n, v, true)) return envlist_fail(e, rc);
      }
    }
  }
  return e;
}

envlist* srvenvbuild() {
  envlist* e = envlist_new(kServerCap);
  if (e == nullptr) return envlist_fail(e, sqlerr::kNoMemory);
  for (const char* n : kServerNames) {
    const char* v = envget(n);
    if (v == nullptr) continue;
    if (int rc = envlist_add(e, n, v, true)) return envlist_fail(e, rc);
  }
  return e;
}

void loginenvfree(envlist* e) {
  if (e == nullptr) return;
  if (e->values != nullptr) {
    for (int i = 0; i < e->count; ++i) cx_free(e->values[i]);
  }
  cx_free(e->values);
  cx_free(e->names);
  cx_free(e);
}

// ---- settings ----

int32_t conretry() {
  const char* v = envget("QUORVANTCONRETRY");
  if (v == nullptr) return 1;
  long n = strtol(v, nullptr, 10);
  return n >= 1 && n <= 0x7fffffffL ? static_cast<int32_t>(n) : (n > 0 ? 0x7fffffff : 1);
}

int32_t contimeout() {
  const char* v = envget("QUORVANTCONTIME");
  if (v == nullptr) return -1;
  long n = strtol(v, nullptr, 10);
  if (n <= 0) return -1;
  // Seconds that would overflow the milliseconds are the longest wait.
  return n > 0x7fffffffL / 1000 ? 0x7fffffff : static_cast<int32_t>(n * 1000);
}

}  // namespace qvr

using qvr::login::cxtext;

// ---- transport start ----

int sqasfstart() {
  if (qvr::asf_started.load(std::memory_order_acquire)) return 0;
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return -1;
  qvr::RtMutexGuard g(asfinitmtx);
  if (!g.ok()) {
    sqsetcode(qvr::sqlerr::kLockFailed);
    return -1;
  }
  if (qvr::asf_started.load(std::memory_order_relaxed)) return 0;
  asfctl c{};
  c.flags = ASF_SYNC;
  c.timeout = -1;
  asfreq r;
  qvr::asf_reqclear(&r, ASF_INIT);
  asfproto all{};
  all.mark1 = -1;
  all.mark2 = -1;
  r.u.init.flags = ctx->transport_opt | 0x11;
  r.u.init.reserved2 = ctx->transport_opt;
  r.u.init.reserved3 = qvr::asf_procopt;
  r.u.init.cv1 = 10;
  r.u.init.cv2 = 0;
  r.u.init.cv3 = 100;
  r.u.init.nproto = 1;
  r.u.init.protos = &all;
  if (qvr::asf_call(&c, &r) != 0) {
    qvr::report_asf(c);
    return -1;
  }
  traceinit();
  qvr::asf_started.store(true, std::memory_order_release);
  return 0;
}

// ---- DBPATH from the name service ----

int sqdbpathlist(char** value) {
  *value = nullptr;
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return -1;
  asfctl c{};
  c.flags = ASF_SYNC;
  c.timeout = -1;
  asfreq r;
  qvr::asf_reqclear(&r, ASF_NSQUERY);
  int rc;
  {
    qvr::login::listingflag listing(ctx);
    rc = qvr::asf_call(&c, &r);
  }
  auto* list = static_cast<qvr::asf::nslist*>(r.u.nsquery.list);
  if (rc != 0) {
    if (list != nullptr) qvr::asf::asf_freetargets(0, list);
    qvr::report_asf(c);
    return -1;
  }
  // The length first, then the text.
  size_t len = 0;
  int n = list != nullptr ? list->count : 0;
  for (int i = 0; i < n; ++i) {
    const qvr::asf::nstarget& t = list->t[i];
    len += 3 + (t.server != nullptr ? strlen(t.server) : 0);
    if (t.dbpath != nullptr && t.dbpath[0] != '\0') len += 1 + strlen(t.dbpath);
  }
  auto* out = static_cast<char*>(cx_malloc(len + 1));
  if (out == nullptr) {
    if (list != nullptr) qvr::asf::asf_freetargets(0, list);
    sqsetcode(qvr::sqlerr::kNoMemory);
    return -1;
  }
  char* p = out;
  for (int i = 0; i < n; ++i) {
    const qvr::asf::nstarget& t = list->t[i];
    if (i > 0) *p++ = ':';
    *p++ = '/';
    *p++ = '/';
    if (t.server != nullptr) p = stpcpy(p, t.server);
    if (t.dbpath != nullptr && t.dbpath[0] != '\0') {
      if (t.dbpath[0] != '/') *p++ = '/';
      p = stpcpy(p, t.dbpath);
    }
  }
  *p = '\0';
  if (list != nullptr) qvr::asf::asf_freetargets(0, list);
  *value = out;
  return 0;
}

// ---- the connect request ----

int sqlogin(sqlconn* conn, dbopenrec* block, int implicit, int archive) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return -1;
  // The password serves this request only.
  qvr::login::passwordwipe wipe(conn);
  if (conn == nullptr || conn->stream == nullptr) {
    sqsetcode(qvr::sqlerr::kLockFailed);
    return -1;
  }
  // 1. conventions (their outcome does not decide the login) and locale environment
  rmoninit();
  if (int rc = xnv_envinit(xnv_curmode()); rc != 0) {
    sqsetcode(rc);
    return -1;
  }
  // 2. DBPATH
  cxtext dbpath;
  if (sqdbpathlist(&dbpath.p) != 0) return -1;
  // 3. DBAPICODE maps character data of every connection from now on
  int mapped = envget("DBAPICODE") != nullptr ? 1 : 0;
  if (qvr::apimap_active != mapped) qvr::apimap_active = mapped;
  xn_cvrec* todb = mapped == 0 ? xnv_env.cv_todb : nullptr;
  // 4. name specification
  asfreq req;
  qvr::asf_reqclear(&req, ASF_CONNECT);
  char server[qvr::login::kServerMax + 1] = "";
  char database[qvr::login::kDatabaseMax + 1] = "";
  int ispath = 0;
  const char* target = conn->target;
  if (target == nullptr || target[0] == '\0') {
    req.u.connect.nskind = qvr::asf::NS_DEFAULT;
  } else {
    int slash = 0;
    if (splitdbname(target, server, sizeof server, database, sizeof database, &ispath, &slash) != 0 ||
        slash != 0) {
      sqsetcode(qvr::login::kBadTarget);
      return -1;
    }
    req.u.connect.nskind = qvr::asf::NS_DBNAME;
  }
  if (block != nullptr && qvr::checkblock(block, server) != 0) return -1;
  // 5. name text
  cxtext nametext;
  req.u.connect.nstext = target;
  if (todb != nullptr && target != nullptr && target[0] != '\0') {
    if (csconvdup(todb, target, nullptr, &nametext.p) < 0 || nametext.p == nullptr) {
      sqsetcode(qvr::login::kBadTarget);
      return -1;
    }
    req.u.connect.nstext = nametext.p;
  }
  // 6. and 7. retries, area, service record, environment
  req.u.connect.retries = qvr::conretry();
  req.u.connect.area = conn->assocarea;
  qvr::sqli::svcrec svc{};
  memcpy(svc.service, archive ? "vttape" : "qvrserv", archive ? 7 : 8);
  svc.cliver = const_cast<char*>(qvr::kClientVersion);
  svc.further = const_cast<char*>("");
  svc.protocol = const_cast<char*>("sqli");
  svc.login = conn->user != nullptr ? 1 : 0;
  svc.user = conn->user;
  svc.password = conn->passwd;
  svc.version = -1;
  svc.tail = -1;
  svc.last = 0;
  qvr::login::envguard env(qvr::loginenvbuild(dbpath.p));
  if (env.e == nullptr) return -1;
  qvr::sqli::loginenv wireenv{env.e->count, env.e->names, env.e->values};
  // 8. database-open block
  dbopenrec db{};
  cxtext dbconv;
  if (block != nullptr) {
    db = *block;
    if (db.kind != 1) rt_sqclrca(ctx);
  } else {
    db.kind = implicit ? (database[0] != '\0' ? 2 : 6) : 11;
    db.flags = ispath ? 2 : 3;
    db.server = server;
    db.database = database;
    if (todb != nullptr && database[0] != '\0') {
      if (csconvdup(todb, database, nullptr, &dbconv.p) < 0 || dbconv.p == nullptr) {
        sqsetcode(qvr::sqlerr::kNoMemory);
        return -1;
      }
      db.database = dbconv.p;
    }
  }
  qvr::sqli::connarg carg{qvr::sqli::kArgDbopen, &db};
  req.u.connect.svc = &svc;
  req.u.connect.env = &wireenv;
  req.u.connect.carg = &carg;
  // 9. control block
  asfctl c{};
  c.flags = ASF_SYNC;
  c.timeout = qvr::contimeout();
  // 10. and 11. the request and its reply
  int rc = qvr::asf_call(&c, &req);
  explicit_bzero(&svc, sizeof svc);
  void* ascid = req.u.connect.ascid;
  if (rc != 0) {
    if (c.asfcode == ASF_REFUSED) {
      qvr::loginreply(req, true, ctx);
      qvr::abort_new(ascid);
    } else {
      qvr::report_asf(c);
    }
    return -1;
  }
  if (qvr::loginreply(req, false, ctx) != 0) {
    qvr::abort_new(ascid);
    return -1;
  }
  conn->stream->ctl.ascid = ascid;
  return 0;
}

// ---- server identity ----

int sqsrvident(void* ascid, sqlconn* conn) {
  asfctl c{};
  c.flags = ASF_SYNC;
  c.timeout = -1;
  c.ascid = ascid;
  asfreq r;
  qvr::asf_reqclear(&r, ASF_OPTION);
  r.u.option.code = 7;
  if (qvr::asf_call(&c, &r) != 0) {
    qvr::report_asf(c);
    return -1;
  }
  auto* t = static_cast<const qvr::asf::nstarget*>(r.u.option.value);
  if (t == nullptr || t->addrkind != 1 || t->address == nullptr) {
    sqsetcode(qvr::sqlerr::kLockFailed);
    return -1;
  }
  const char* bar = strchr(t->address, '|');
  size_t hostlen = bar != nullptr ? static_cast<size_t>(bar - t->address) : strlen(t->address);
  char* server = qvr::login::dup(t->server != nullptr ? t->server : "");
  auto* host = static_cast<char*>(cx_malloc(hostlen + 1));
  if (server == nullptr || host == nullptr) {
    cx_free(server);
    cx_free(host);
    sqsetcode(qvr::sqlerr::kNoMemory);
    return -1;
  }
  memcpy(host, t->address, hostlen);
  host[hostlen] = '\0';
  cx_free(conn->server);
  cx_free(conn->srvhost);
  conn->server = server;
  conn->srvhost = host;
  conn->kind = strcmp(t->kind, "kd") == 0 ? 'k' : 'v';
  return 0;
}

// ---- the new connection becomes current ----

int sqconnstart(sqlconn* conn) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return -1;
  sqsetcurconn(conn, ctx);
  if (sqstreaminit(conn->stream) != 0) {
    sqsetcurconn(nullptr, ctx);
    return *ctx->sqlcode != 0 ? *ctx->sqlcode : -1;
  }
  const auto& w = ctx->sqlca->sqlwarn;
  conn->warn1 = w.sqlwarn1 == 'W';
  conn->warn2 = w.sqlwarn2 == 'W';
  conn->warn3 = w.sqlwarn3 == 'W';
  conn->warn4 = w.sqlwarn4 == 'W';
  conn->warn6 = w.sqlwarn6 == 'W';
  conn->warn7 = w.sqlwarn7 == 'W';
  return 0;
}
