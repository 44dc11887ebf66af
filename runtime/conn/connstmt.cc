// The connection statements: CONNECT (named, DEFAULT, implicit, archive
// tool), DISCONNECT (by name, DEFAULT, ALL, CURRENT, implicit), SET
// CONNECTION (also making the current connection dormant), the implicit
// connection check of every statement and the redirect a DATABASE-type
// statement may be answered with.
#include <string.h>

#include <vector>

#include "runtime/conn/connreg.h"
#include "runtime/conn/connreg_int.h"
#include "runtime/conn/login.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/diag.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "runtime/text/bytes.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/stream.h"
#include "transport/srvdir.h"

using namespace qvr::conn;
namespace ce = qvr::connerr;

namespace {

// Name given to an archive connection that has neither name nor target. rt_iqdisconnect
// substitutes the same text for a null name, which is how it finds that connection again.
constexpr char kArchiveName[] = "__NULL_QDTAPE__";
// Longest redirect target: database (128), '@' and server (18).
constexpr size_t kMaxRedirectDb = 128;
constexpr size_t kMaxRedirectServer = 18;

int setcode(int code) {
  sqsetcode(code);
  return -1;
}

// Needs exactly "1": an unset variable, "01" or "yes" all count as off.
bool setting_is_one(const char* name) {
  const char* v = envget(name);
  return v != nullptr && strcmp(v, "1") == 0;
}

// The names a connection gives to new diagnostics records.
void names_of(const sqlconn* c, sqlctx* ctx) {
  if (c != nullptr)
    ctxsetnames(c->server, c->name, ctx);
  else
    ctxsetnames(nullptr, nullptr, ctx);
}

// The settings that follow a connection from CONNECT on.
void take_settings(sqlconn* c, bool all) {
  c->optofc = setting_is_one("OPTOFC") ? 1 : 0;
  // sqredirect passes false and takes over OPTOFC alone; a CONNECT takes all three settings.
  if (!all) return;
  c->optmsg = setting_is_one("OPTMSG") ? 1 : 0;
  cx_free(c->delimident);
  c->delimident = nullptr;
  if (const char* d = envget("DELIMIDENT")) {
    bool failed = false;
    c->delimident = dupe(d, &failed);
  }
}

// A record that failed to log in leaves the registry as it was. The modes
// go back only when no other thread registered a connection meanwhile:
// theirs decide the mode then.
void unregister(sqlconn* c, int kind, const registry& before) {
  ConnLock lk;
  if (kind == CONN_NAMED || kind == CONN_ARCHIVE) {
    if (!unlink(c)) sqsetcode(ce::kInternal);
  } else if (reg.defconn == c) {
    reg.defconn = nullptr;
  }
  // With c taken out again, an unchanged head and default slot mean nobody else registered. If the
  // first CONNECT of a process fails, procmode goes from MODE_EXPLICIT back to MODE_NONE, and the
  // next statement may still connect implicitly.
  if (reg.head == before.head && reg.defconn == before.defconn) {
    reg.procmode = before.procmode;
    reg.defmode = before.defmode;
    if (kind == CONN_ARCHIVE) reg.archprev = before.archprev;
  }
  sqconnfree(c);
}

// DISCONNECT ALL. Every connection it closes is one this thread holds:
// records another thread holds are left alone (an orderly ALL fails with
// -1802 before anything is closed).
void disconnall(int abortmode, sqlctx* ctx) {
  // The lock is kept through the probes and disconnects below, so other threads' registry
  // operations wait until the whole statement is done.
  ConnLock lk;
  if (!lk.ok()) return;
  if (reg.head == nullptr && ctx->curconn == nullptr && reg.defconn == nullptr) {
    if (abortmode == DISC_ORDERLY) sqsetcode(ce::kNothing);
    return;
  }
  // Claim what this thread may close; the default connection comes first.
  std::vector<sqlconn*> mine, claimed;
  bool defmine = false;
  auto take = [&](sqlconn* c) -> bool {
    // The current connection is already held by this thread. It is left out of claimed, so
    // giveback does not take away a hold that existed before the call.
    if (c == ctx->curconn) return true;
    if (c->inuse != 0) return false;
    c->inuse = 1;
    claimed.push_back(c);
    return true;
  };
  auto giveback = [&]() {
    // A failed exchange may have freed a claimed record, so its address is checked against the
    // registry before it is used.
    for (sqlconn* c : claimed)
      if (registered(c)) connrelease(c);
  };
  if (reg.defconn != nullptr && take(reg.defconn)) defmine = true;
  bool busy = reg.defconn != nullptr && !defmine;
  for (sqlconn* c = reg.head; c != nullptr; c = c->next) {
    if (take(c))
      mine.push_back(c);
    else
      busy = true;
  }
  if (busy && abortmode == DISC_ORDERLY) {
    giveback();
    sqsetcode(ce::kInUse);
    return;
  }
  // All probes run before the first disconnect, so an open transaction on the last connection
  // leaves the earlier ones open too.
  if (abortmode == DISC_ORDERLY) {
    std::vector<sqlconn*> order;
    if (defmine) order.push_back(reg.defconn);
    order.insert(order.end(), mine.begin(), mine.end());
    for (sqlconn* c : order) {
      if (!registered(c)) continue;
      if (c == reg.defconn)
        names_of(nullptr, ctx);
      else
        names_of(c, ctx);
      // A non-concurrent connection that is not current has no transaction to find: CONNECT and
      // SET CONNECTION refuse to leave one that has, and thread exit rolls it back.
      if (c != ctx->curconn && c->concurrent == 0) continue;
      int p = probe(c, ce::kTxOpen, ctx);
      if (p != 0) {
        giveback();
        return;
      }
    }
  }
  for (sqlconn* c : mine) {
    if (!registered(c)) continue;  // dropped by a failed exchange
    names_of(c, ctx);
    if (disconn1(c, abortmode, ctx) != 0) sqsetcode(ce::kAllFailed);
    // The order matters: out of the list first, then no longer current, since the switch writes
    // into the record, and freed last.
    unlink(c);
    if (c == ctx->curconn) sqsetcurconn(nullptr, ctx);
    // Clearing defmine keeps the block after the loop from closing the same record a second time.
    if (c == reg.defconn) {
      reg.defconn = nullptr;
      reg.defmode = 0;
      defmine = false;
    }
    sqconnfree(c);
  }
  if (defmine && reg.defconn != nullptr) {
    sqlconn* d = reg.defconn;
    names_of(nullptr, ctx);
    if (disconn1(d, abortmode, ctx) != 0) sqsetcode(ce::kAllFailed);
    reg.defconn = nullptr;
    reg.defmode = 0;
    if (d == ctx->curconn) sqsetcurconn(nullptr, ctx);
    sqconnfree(d);
  }
  sqsetcurconn(nullptr, ctx);
  reg.archprev = nullptr;
  // In an abort, connections held by other threads remain and the mode stays as it is. Once
  // nothing is left the process returns to MODE_NONE, where the next statement connects implicitly
  // again.
  if (reg.head == nullptr && reg.defconn == nullptr) reg.procmode = MODE_NONE;
}

// DISCONNECT of one record found under the lock: claims it, closes it and
// takes it out of the registry. Returns 0, or -1 when the call ends.
int disconnect_record(sqlconn* c, int abortmode, bool isdefault, ConnLock& lk, sqlctx* ctx) {
  bool cur = c == ctx->curconn;
  // A connection that is not current is claimed before the lock is dropped. The claim keeps other
  // threads from using or freeing it during the exchange.
  if (!cur && connclaim(c) != 0) return -1;
  lk.unlock();
  if (disconnone(c, abortmode, ctx) != 0) return -1;
  if (!lk.relock()) return -1;
  // The exchange ran without the lock, so the record is looked up by address before it is touched
  // again.
  if (!registered(c)) return -1;  // dropped by the exchange (reported then)
  if (isdefault) {
    unlink(c);
    reg.defconn = nullptr;
  } else {
    if (!unlink(c)) return setcode(ce::kInternal);
    if (reg.defconn == c) reg.defconn = nullptr;
  }
  // Has to come before sqconnfree, because the switch saves the thread's state into the record.
  if (cur) sqsetcurconn(nullptr, ctx);
  sqconnfree(c);
  return 0;
}

// A name of 255 bytes passes and one of 256 is refused.
bool bad_name(const char* name) { return name == nullptr || *name == '\0' || strlen(name) > ce::kMaxName; }

// True when the client's own server directory lists the server.
bool listed(const char* server) {
  sqlhent ent{};
  // A successful lookup is not enough; the entry returned must carry the same name byte for byte.
  return qvr::asf::sh_service(1, server, &ent) == 0 && strcmp(ent.name, server) == 0;
}

}  // namespace

void rt_iqconnect(int kind, const char* target, const char* name, const char* user, const char* passwd,
                  int concurrent) {
  qvr::conn::connect(kind, target, name, user, passwd, concurrent, false);
}

// Works in stages: the arguments and the current connection are checked, the new record is
// registered under the lock, the login runs without it, and at the end the thread's previous
// connection is given back. Registering before the login reserves the name or the default slot, so
// a second thread asking for it meanwhile gets -1802.
void qvr::conn::connect(int kind, const char* target, const char* name, const char* user, const char* passwd,
                        int concurrent, bool defaultserver) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return;
  rt_rldctype();
  if (rt_sqclrca(ctx) != 0) return;
  if (sqasfstart() != 0) return;
  if (ctx->xa_rsrc != nullptr) {
    sqsetcode(ce::kXaOpen);
    return;
  }
  diagconnflag(ctx);
  // GetConnect sets defaultserver and may pass a null target. An empty target is refused for a
  // named connection even then.
  if (kind == CONN_NAMED && !(defaultserver && target == nullptr) && (target == nullptr || *target == '\0')) {
    sqsetcode(ce::kBadTarget);
    return;
  }
  if (name == nullptr) {
    // Without a name the target serves as one: connecting to "stock@srv" registers "stock@srv",
    // and a second such CONNECT fails with -1802.
    name = kind == CONN_ARCHIVE && target == nullptr ? kArchiveName : target;
  } else if (*name == '\0') {
    sqsetcode(ce::kEmptyName);
    return;
  }
  if (name != nullptr && strlen(name) > ce::kMaxName) {
    sqsetcode(ce::kEmptyName);
    return;
  }
  sqlconn* cur = ctx->curconn;
  // Done before the lock is taken, because the probe is a wire exchange. A concurrent connection
  // may be left with its transaction open.
  if (cur != nullptr && cur->concurrent == 0 && sqtxprobe(cur, ce::kCurTxOpen, ctx) != 0) return;

  ConnLock lk;
  if (!lk.ok()) return;
  switch (kind) {
    case CONN_NAMED:
    case CONN_ARCHIVE:
      if (findname(name) != nullptr) return (void)sqsetcode(ce::kInUse);
      break;
    case CONN_DEFAULT:
      if (reg.defconn != nullptr) return (void)sqsetcode(ce::kInUse);
      break;
    case CONN_IMPLICIT:
      if (reg.procmode == MODE_EXPLICIT) return (void)sqsetcode(ce::kExplicit);
      if (reg.defconn != nullptr) return (void)sqsetcode(ce::kInUse);
      break;
    default:
      return (void)sqsetcode(ce::kInternal);
  }
  sqlconn* c = sqconnnew(target, name, user, passwd, concurrent);
  if (c == nullptr) return;
  // Set directly without connclaim, since no other thread can see the record yet.
  c->inuse = 1;
  // Copied under the lock before the first change. unregister compares against this copy to decide
  // whether the modes can go back.
  registry before = reg;
  switch (kind) {
    case CONN_NAMED:
      reg.procmode = MODE_EXPLICIT;
      c->next = reg.head;
      reg.head = c;
      break;
    case CONN_DEFAULT:
      reg.defconn = c;
      // DEFAULT fills the same slot as an implicit connection but makes the mode explicit, which
      // stops later implicit connections.
      reg.procmode = reg.defmode = MODE_EXPLICIT;
      break;
    case CONN_IMPLICIT:
      reg.defconn = c;
      reg.procmode = reg.defmode = MODE_IMPLICIT;
      break;
    default:  // archive tool: the connection it works beside is remembered, not owned
      reg.procmode = reg.defmode = MODE_EXPLICIT;
      reg.archprev = ctx->curconn;
      c->next = reg.head;
      reg.head = c;
      break;
  }
  // From here inuse protects the record: another thread can find it by name but cannot claim it
  // while the login runs.
  lk.unlock();

  sqlconn* prev = ctx->curconn;
  bool logged = sqlogin(c, nullptr, kind == CONN_IMPLICIT, kind == CONN_ARCHIVE) == 0;
  // The password served the connect request; nothing needs it afterwards.
  wipe(c->passwd);
  cx_free(c->passwd);
  c->passwd = nullptr;
  // The steps run in order and stop at the first failure. The login's result is kept apart because
  // there is an association to abort only when it succeeded.
  bool ok = logged && sqsrvident(c->stream->ctl.ascid, c) == 0 && sqconnstart(c) == 0;
  if (!ok) {
    // Nothing of the new connection survives, and the thread keeps the
    // connection it had.
    if (logged) abortquiet(c);
    // The previous connection comes back before unregister frees c, as the switch still writes
    // into the outgoing record. prev was never released, so no other thread could take it.
    if (ctx->curconn == c || ctx->curconn == nullptr) sqsetcurconn(prev, ctx);
    unregister(c, kind, before);
    return;
  }
  // The old hold ends only after the new connection is up, so a failed CONNECT costs the thread
  // nothing.
  if (prev != nullptr && prev != c) {
    if (!lk.relock()) return;
    connrelease(prev);
    lk.unlock();
  }
  if (sqversion() != 0) return;
  // The version exchange may have dropped the connection; c must not be read unless it is still
  // current.
  if (ctx->curconn != c) return;
  if ((c->caps & CAP_V6) == 0) {
    c->warn4 = 1;
    ctx->sqlca->sqlwarn.sqlwarn4 = 'W';
  }
  switch (kind) {
    case CONN_NAMED:
      // "@srv" names a server alone and gives 0, while "stock" or "stock@srv" gives 1. For servers
      // without CAP_V6 the transaction probe answers from this flag.
      c->dbopen = target != nullptr && target[0] != '@' ? 1 : 0;
      ctxsetnames(c->server, c->name, ctx);
      break;
    case CONN_ARCHIVE:
      ctxsetnames(c->server, c->name, ctx);
      break;
    case CONN_IMPLICIT:
      c->dbopen = 1;
      ctxsetnames(nullptr, nullptr, ctx);
      break;
    default:
      ctxsetnames(nullptr, nullptr, ctx);
      break;
  }
  take_settings(c, true);
  // In implicit mode this flag is what keeps sqchkconn from connecting again at the next
  // statement.
  forkflagset(1);
  diagappend(ctx);
  if (*ctx->sqlcode == 0 && (c->caps & CAP_V6)) sqsendsrvenv(c);
}

void rt_iqdisconnect(int kind, const char* name, int abortmode, int noclear) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return;
  // With noclear set the earlier status stays; sqredirect uses this for a disconnect inside
  // another statement.
  if (!noclear && rt_sqclrca(ctx) != 0) return;
  if (ctx->xa_rsrc != nullptr) return (void)sqsetcode(ce::kXaOpen);
  if (kind < 0 || kind > CONN_ARCHIVE) return (void)sqsetcode(ce::kInternal);
  switch (kind) {
    case CONN_DEFAULT:
    case CONN_IMPLICIT: {
      ConnLock lk;
      if (!lk.ok()) return;
      if (reg.defconn == nullptr) return (void)sqsetcode(ce::kNoConn);
      // A failure returns at once and skips the closing steps after the switch, so diagnostics
      // names and warning flags are not updated.
      if (disconnect_record(reg.defconn, abortmode, true, lk, ctx) != 0) return;
      break;
    }
    case CONN_ALL:
      disconnall(abortmode, ctx);
      break;
    case CONN_CURRENT: {
      sqlconn* c = ctx->curconn;
      if (c == nullptr) return (void)sqsetcode(ce::kNoConn);
      ConnLock lk;
      if (!lk.ok()) return;
      // Whether the current connection is the default one is decided under the lock, since
      // reg.defconn may change outside it.
      if (disconnect_record(c, abortmode, c == reg.defconn, lk, ctx) != 0) return;
      break;
    }
    default: {  // by name
      if (kind == CONN_ARCHIVE && name == nullptr) name = kArchiveName;
      if (bad_name(name)) return (void)sqsetcode(ce::kEmptyName);
      ConnLock lk;
      if (!lk.ok()) return;
      sqlconn* c = findname(name);
      if (c == nullptr) return (void)sqsetcode(ce::kNoConn);
      if (disconnect_record(c, abortmode, false, lk, ctx) != 0) return;
      break;
    }
  }
  // In implicit mode the cleared flag makes sqchkconn connect anew at the next statement. In
  // explicit mode that statement gets -1803 instead.
  if (ctx->curconn == nullptr) forkflagset(0);
  names_of(ctx->curconn, ctx);
  diagappend(ctx);
  sqsetwarn(0x10, ctx);
}

void rt_iqsetconnect(int kind, const char* name, int dormant) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return;
  if (rt_sqclrca(ctx) != 0) return;
  if (ctx->xa_rsrc != nullptr) return (void)sqsetcode(ce::kXaOpen);
  diagconnflag(ctx);
  ConnLock lk;
  if (!lk.ok()) return;
  sqlconn* t = nullptr;
  switch (kind) {
    case CONN_NAMED:
      if (bad_name(name)) return (void)sqsetcode(ce::kEmptyName);
      t = findname(name);
      break;
    case CONN_DEFAULT:
      t = reg.defconn;
      break;
    case CONN_CURRENT:
      t = ctx->curconn;
      break;
    default:
      return (void)sqsetcode(ce::kInternal);
  }
  if (t == nullptr) return (void)sqsetcode(ce::kNoConn);
  sqlconn* cur = ctx->curconn;
  if (dormant) {
    if (t != cur) return (void)sqsetcode(ce::kNotCurrent);
    // The lock is given up for the probe and taken again before the hold changes. The thread's own
    // hold keeps the connection in place meanwhile.
    if (t->concurrent == 0) {
      lk.unlock();
      if (sqtxprobe(t, ce::kTxOpen, ctx) != 0) return;
      if (!lk.relock()) return;
    }
    // The connection stays registered and logged in. With the hold gone, any thread may make it
    // current through SET CONNECTION.
    connrelease(t);
    sqsetcurconn(nullptr, ctx);
    lk.unlock();
    diagappend(ctx);
    return;
  }
  bool claimed = false;
  if (t != cur) {
    // The target is claimed before the lock is dropped for the probe below, so no other thread can
    // take or free it in between.
    if (connclaim(t) != 0) return;
    claimed = true;
  }
  // This also runs when the target is the current connection, so selecting it again inside a
  // transaction fails with -1801.
  if (cur != nullptr && cur->concurrent == 0) {
    lk.unlock();
    int p = probe(cur, ce::kCurTxOpen, ctx);
    if (!lk.relock()) return;
    // The thread stays where it was, unless the probe dropped that connection. The target is given
    // back if it was claimed here.
    if (p != 0) {
      if (claimed) connrelease(t);
      return;
    }
    if (p == 0 && ctx->curconn != cur) cur = nullptr;
  }
  if (cur != nullptr && cur != t) connrelease(cur);
  lk.unlock();
  sqsetcurconn(t, ctx);
  if (kind == CONN_NAMED)
    ctxsetnames(t->server, t->name, ctx);
  else
    ctxsetnames(nullptr, nullptr, ctx);
  diagappend(ctx);
  // The warnings kept in the record are reported again on each switch: with warn1 and warn4 set
  // the bits are 0x10 + 0x01 + 0x08 = 0x19.
  int bits = 0x10;
  if (t->warn1) bits |= 0x01;
  if (t->warn2) bits |= 0x02;
  if (t->warn3) bits |= 0x04;
  if (t->warn4) bits |= 0x08;
  if (t->warn6) bits |= 0x20;
  if (t->warn7) bits |= 0x40;
  sqsetwarn(bits, ctx);
}

int sqchkconn(sqlctx* ctx) {
  if (ctx == nullptr) return qvr::sqlerr::kNoMemory;
  // An error already in sqlcode stops the statement before a connection is attempted.
  if (*ctx->sqlcode < 0) return *ctx->sqlcode;
  rt_rldctype();
  int mode;
  {
    qvr::RtMutexGuard g(connlistmtx);
    if (!g.ok()) return sqsetcode(ce::kInternal);
    mode = reg.procmode;
  }
  // The mode was copied and the lock released because rt_iqconnect takes it itself. In MODE_NONE a
  // connection is tried at once; in MODE_IMPLICIT only while the fork flag is 0; in MODE_EXPLICIT
  // the thread must already have one.
  if (mode == MODE_NONE || (mode == MODE_IMPLICIT && forkflagget() == 0))
    rt_iqconnect(CONN_IMPLICIT, nullptr, nullptr, nullptr, nullptr, 0);
  else if (ctx->curconn == nullptr)
    sqsetcode(ce::kNoConn);
  return *ctx->sqlcode;
}

int sqredirect(sqlctx* ctx) {
  if (ctx == nullptr || ctx->curconn == nullptr) return -1;
  if (ctx->reconnect_pending == 0) return 0;
  // Cleared before anything can fail, so one redirect is acted on once and a later statement does
  // not repeat it.
  ctx->reconnect_pending = 0;
  dbopenrec* b = ctx->reconnect;
  if (b == nullptr) return 0;
  const char* server = b->server != nullptr && b->server[0] != '\0' ? b->server : nullptr;
  const char* db = b->database != nullptr ? b->database : "";
  // The block came from the server: names that cannot be ours are a
  // protocol error, not a target.
  if ((server != nullptr && strlen(server) > kMaxRedirectServer) || strlen(db) > kMaxRedirectDb) {
    sqprotoerr(ctx);
    return -1;
  }
  bool implicit;
  {
    ConnLock lk;
    if (!lk.ok()) return -1;
    implicit = reg.procmode == MODE_IMPLICIT || (ctx->curconn == reg.defconn && reg.defmode == MODE_IMPLICIT);
  }
  // Room for the longest target: 128 + '@' + 18 + NUL = 148 bytes. The length checks above are
  // what make the unbounded copies below fit.
  char target[kMaxRedirectDb + kMaxRedirectServer + 2];
  if (server != nullptr) {
    // A named server is followed only in implicit mode and when the client's own directory lists
    // it. Otherwise the application gets -1808 with "@server" as its text.
    if (!implicit || !listed(server)) {
      char param[kMaxRedirectServer + 2];
      param[0] = '@';
      strcpy(param + 1, server);
      sqseterrtext(ce::kRedirect, 0, param);
      return *ctx->sqlcode;
    }
    strcpy(target, db);
    strcat(target, "@");
    strcat(target, server);
  } else {
    strcpy(target, db);
  }
  sqlconn* cur = ctx->curconn;
  sqlconn* c = sqconnnew(target, nullptr, nullptr, nullptr, 0);
  if (c == nullptr) return -1;
  bool curimplicit;
  {
    ConnLock lk;
    curimplicit = cur == reg.defconn && reg.defmode == MODE_IMPLICIT;
  }
  if (curimplicit && b->kind == 5) {
    // The server only wants the other one told: log in there and leave.
    c->inuse = 1;
    if (sqlogin(c, b, 0, 0) == 0) abortquiet(c);
    sqconnfree(c);
    return *ctx->sqlcode;
  }
  // The new login is completed before the old connection is closed, so a server that cannot be
  // reached leaves the thread with the connection it had.
  if (implicit) {
    c->inuse = 1;
    if (sqlogin(c, b, 0, 0) != 0) {
      sqconnfree(c);
      return -1;
    }
    if (sqsrvident(c->stream->ctl.ascid, c) != 0) {
      abortquiet(c);
      sqconnfree(c);
      return -1;
    }
    // The disconnect below changes sqlca, for instance to -1803 when there is no default
    // connection, so the statement's own status is kept here and put back.
    sqlca_t saved = *ctx->sqlca;
    ConnLock lk;
    if (!lk.ok()) {
      abortquiet(c);
      sqconnfree(c);
      return -1;
    }
    // DISC_ABORT skips the transaction probe. The call takes the registry lock again on this
    // thread, so this path depends on the mutex allowing nested locking.
    rt_iqdisconnect(CONN_IMPLICIT, nullptr, DISC_ABORT, 1);
    *ctx->sqlca = saved;
    *ctx->sqlcode = saved.sqlcode;
    take_settings(c, false);
    if (*ctx->sqlcode != 0 || sqconnstart(c) != 0) {
      abortquiet(c);
      if (ctx->curconn == c) sqsetcurconn(nullptr, ctx);
      sqconnfree(c);
      return -1;
    }
    // Registered before the version exchange, so that a failure there
    // leaves a connection the registry can still close.
    reg.defconn = c;
    reg.defmode = reg.procmode = MODE_IMPLICIT;
    // Needed again because the disconnect just cleared the flag when it left the thread without a
    // connection.
    forkflagset(1);
    lk.unlock();
    if (sqversion() != 0) return -1;
    // c may have been freed by the version exchange, so nothing below may touch it unless it is
    // still current.
    if (ctx->curconn != c) return -1;
    if ((c->caps & CAP_V6) == 0) {
      c->warn4 = 1;
      ctx->sqlca->sqlwarn.sqlwarn4 = 'W';
    }
    ctxsetnames(c->server, nullptr, ctx);
    diagappend(ctx);
    sqsendsrvenv(c);
    return 0;
  }
  // Explicit mode and no server named: find out where the server would
  // send us, and say so.
  b->kind = 2;
  c->inuse = 1;
  if (sqlogin(c, b, 0, 0) == 0) {
    // The login serves to learn the server's name. The association is released in order, and the
    // name goes to the application with -1808, which is also the return value.
    if (sqsrvident(c->stream->ctl.ascid, c) == 0 && sqasfrelease(c) == 0) {
      sqseterrtext(ce::kRedirect, 0, c->server);
    } else {
      abortquiet(c);
    }
  }
  // This record was never put into the registry, so it is freed without being unlinked.
  sqconnfree(c);
  return *ctx->sqlcode;
}
