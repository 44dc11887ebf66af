// The registry's own login steps, in force until the login module provides
// its complete ones (which take precedence over these at link time): the
// transport start, the connect request with its reply check, the server
// identity, the stream start and the version exchange. No environment list
// is sent.
#include <stdlib.h>
#include <string.h>

#include "runtime/conn/connreg.h"
#include "runtime/conn/loginstep.h"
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
#include "transport/nsvc.h"
#include "transport/sqli_bin.h"
#include "transport/sqli_items.h"
#include "values/locenv/csconv.h"

namespace {

// Carries a connection record from nothing to a working link, with each step leaving what the next
// one needs. The process-wide start flag is set once the transport is initialised; sqlogin then
// makes the association and puts its id in the control block of the record's stream. sqsrvident
// takes such an id and fills in the server's name, host and kind. sqconnstart makes the record the
// thread's current connection, which sqversion relies on, because it reads and writes through the
// current stream. Failures go to the thread's sqlca.
std::atomic<int> started{0};

// Turns a failed transport call into an sqlca error and returns -1, so callers can return its
// result directly. The text is copied and its last byte forced to zero because errstr may fill its
// whole array. A control block with code 0 is reported as ASFERR_NOASSOC, so a failure never
// appears as success.
int report(const asfctl& c) {
  char text[sizeof c.errstr];
  memcpy(text, c.errstr, sizeof text);
  text[sizeof text - 1] = '\0';
  sqseterrtext(c.asfcode != 0 ? c.asfcode : ASFERR_NOASSOC, c.oserr, text[0] != '\0' ? text : nullptr);
  return -1;
}

// Unset and empty variables both give dflt. Text that is not a number gives 0 from atoi, so
// callers must treat 0 as a possible result.
int envnumber(const char* name, int dflt) {
  const char* v = envget(name);
  if (v == nullptr || *v == '\0') return dflt;
  return atoi(v);
}

}  // namespace

__attribute__((weak)) int sqasfstart() {
  if (started.load(std::memory_order_acquire) != 0) return 0;
  qvr::RtMutexGuard g(asfinitmtx);
  if (!g.ok()) return sqsetcode(qvr::connerr::kInternal), -1;
  // Checked again under the mutex, since another thread may have finished the start while this one
  // waited.
  if (started.load(std::memory_order_relaxed) != 0) return 0;
  sqlctx* ctx = sqgetctx();
  int opt = ctx != nullptr ? ctx->transport_opt : 0;
  asfctl c{};
  c.flags = ASF_SYNC;
  c.timeout = -1;
  asfreq r;
  qvr::asf_reqclear(&r, ASF_INIT);
  asfproto all{};
  all.mark1 = -1;
  all.mark2 = -1;
  // With a transport_opt of 4 the flags become 0x15; without a context opt is 0 and they stay
  // 0x11.
  r.u.init.flags = opt | 0x11;
  r.u.init.reserved2 = opt;
  r.u.init.reserved3 = 0;
  r.u.init.cv1 = 10;
  r.u.init.cv2 = 0;
  r.u.init.cv3 = 100;
  r.u.init.nproto = 1;
  r.u.init.protos = &all;
  if (qvr::asf_call(&c, &r) != 0) return report(c);
  traceinit();
  // Set last, after the trace is ready, and with release order to pair with the acquire load at
  // the top. A failed initialise call returns before this, so the next call tries again.
  started.store(1, std::memory_order_release);
  return 0;
}

__attribute__((weak)) int sqlogin(sqlconn* conn, dbopenrec* blk, int implicit, int archive) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return -1;
  qvr::sqli::svcrec svc{};
  strcpy(svc.service, archive ? "vttape" : "qvrserv");
  svc.cliver = const_cast<char*>("7.23.TC2  ");
  svc.further = const_cast<char*>("");
  svc.protocol = const_cast<char*>("sqli");
  svc.login = conn->user != nullptr ? 1 : 0;
  svc.user = conn->user;
  svc.password = conn->passwd;
  svc.version = -1;
  svc.tail = -1;
  char server[19] = "";
  char database[129] = "";
  int ispath = 0, slash = 0;
  asfreq r;
  qvr::asf_reqclear(&r, ASF_CONNECT);
  if (conn->target == nullptr) {
    r.u.connect.nskind = 7;
  } else {
    if (splitdbname(conn->target, server, sizeof server, database, sizeof database, &ispath, &slash) != 0 ||
        slash != 0) {
      sqsetcode(qvr::connerr::kBadTarget);
      return -1;
    }
    r.u.connect.nskind = 3;
    r.u.connect.nstext = conn->target;
  }
  int retries = envnumber("QUORVANTCONRETRY", 1);
  r.u.connect.retries = retries > 0 ? retries : 1;
  r.u.connect.area = conn->assocarea;
  // The block and the name buffers are locals that the request only points to, so they must stay
  // in scope until asf_call returns.
  dbopenrec db{};
  if (blk != nullptr) {
    db = *blk;
  } else {
    // An explicit connect is kind 11 whatever the target holds; an implicit one is 2 when the
    // target names a database and 6 when it does not.
    db.kind = !implicit ? 11 : (database[0] != '\0' ? 2 : 6);
    db.flags = ispath ? 2 : 3;
    db.server = server;
    db.database = database;
  }
  qvr::sqli::connarg carg{qvr::sqli::kArgDbopen, &db};
  qvr::sqli::loginenv env{};
  r.u.connect.svc = &svc;
  r.u.connect.env = &env;
  r.u.connect.carg = &carg;
  asfctl& c = conn->stream->ctl;
  c.flags = ASF_SYNC;
  long secs = envnumber("QUORVANTCONTIME", 0);
  // Seconds become milliseconds, capped to fit 32 bits: 30 gives 30000 and 3000000 gives
  // 2147483000. Zero, negative or unset gives -1.
  c.timeout = secs > 0 ? static_cast<int32_t>(secs > 2147483 ? 2147483000L : secs * 1000) : -1;
  int rc = qvr::asf_call(&c, &r);
  auto* ra = static_cast<qvr::sqli::connarg*>(r.u.connect.rcarg);
  auto* rep = ra != nullptr && ra->kind == qvr::sqli::kArgReply ? static_cast<qvr::sqli::replyrec*>(ra->ptr)
                                                                : nullptr;
  // The connect limit must not stay in the stream's control block, where it would apply to later
  // calls too.
  c.timeout = -1;
  if (rc != 0) {
    if (c.asfcode == ASF_REFUSED && rep != nullptr && rep->kind == qvr::sqli::kReplyStatus && rep->error != 0) {
      sqseterrtext(rep->error, rep->detail, nullptr);
      if (rep->nmsg > 0 && rep->msgs != nullptr) {
        ctx->sqlca->sqlerrd[4] = rep->msgs[0].code;
        // At most 71 bytes are kept so the terminator has room: a 100-byte message ends with the
        // zero at index 71.
        int n = rep->msgs[0].len < 71 ? rep->msgs[0].len : 71;
        if (n > 0 && rep->msgs[0].bytes != nullptr) {
          memcpy(ctx->sqlca->sqlerrm, rep->msgs[0].bytes, static_cast<size_t>(n));
          ctx->sqlca->sqlerrm[n] = '\0';
        }
      }
      // The abort runs on a copy, so its outcome does not overwrite the stream's control block.
      asfctl a = c;
      a.ascid = r.u.connect.ascid;
      asfreq ab;
      qvr::asf_reqclear(&ab, ASF_ABORT);
      ab.u.word.flags = ASF_ABORTIVE;
      if (a.ascid != nullptr) qvr::asf_call(&a, &ab);
    } else {
      report(c);
    }
    return -1;
  }
  if (rep == nullptr || rep->kind != qvr::sqli::kReplyStatus) {
    c.ascid = r.u.connect.ascid;
    sqsetcode(qvr::sqlerr::kProtocol);
    return -1;
  }
  c.ascid = r.u.connect.ascid;
  diagappend(ctx);
  sqsetwarn(rep->done, ctx);
  return 0;
}

__attribute__((weak)) int sqsrvident(void* ascid, sqlconn* conn) {
  asfctl c{};
  c.flags = ASF_SYNC;
  c.timeout = -1;
  c.ascid = ascid;
  asfreq o;
  qvr::asf_reqclear(&o, ASF_OPTION);
  o.u.option.code = 7;
  if (qvr::asf_call(&c, &o) != 0) return report(c);
  auto* t = static_cast<const qvr::asf::nstarget*>(o.u.option.value);
  if (t == nullptr || t->addrkind != 1 || t->address == nullptr) {
    sqsetcode(qvr::connerr::kInternal);
    return -1;
  }
  const char* srv = t->server != nullptr ? t->server : "";
  // The host is the part of the address before the first '|', or all of it when there is none:
  // "h1|x" gives a length of 2.
  size_t hl = strcspn(t->address, "|");
  // The old texts are released first, so both fields must be null or owned by the record on entry.
  // Both are reassigned at once, which leaves no pointer to freed memory even if an allocation
  // fails.
  cx_free(conn->server);
  cx_free(conn->srvhost);
  conn->server = static_cast<char*>(cx_malloc(strlen(srv) + 1));
  conn->srvhost = static_cast<char*>(cx_malloc(hl + 1));
  if (conn->server == nullptr || conn->srvhost == nullptr) {
    sqsetcode(qvr::sqlerr::kNoMemory);
    return -1;
  }
  strcpy(conn->server, srv);
  memcpy(conn->srvhost, t->address, hl);
  conn->srvhost[hl] = '\0';
  conn->kind = strcmp(t->kind, "kd") == 0 ? 'k' : 'v';
  return 0;
}

__attribute__((weak)) int sqconnstart(sqlconn* conn) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return -1;
  // The connection becomes current before its stream is reset; if the reset fails, it is taken
  // back so that the thread has no current connection.
  sqsetcurconn(conn, ctx);
  if (sqstreaminit(conn->stream) != 0) {
    sqsetcurconn(nullptr, ctx);
    return *ctx->sqlcode;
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

__attribute__((weak)) int sqversion() {
  sqlctx* ctx = sqgetctx();
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return -1;
  sqlconn* conn = ctx->curconn;
  // Cleared before the exchange, so every failure below leaves the connection with no
  // capabilities.
  conn->caps = 0;
  if (sqwversion(ctx) != 0) return -1;
  if (sqgetshort(s) != SQ_VERSION) return sqprotoerr(ctx), -1;
  int n = sqgetshort(s);
  if (n < 0) return sqprotoerr(ctx), -1;
  char text[9] = "";
  int keep = n < 8 ? n : 8;
  sqgetbytes(text, keep, s);
  if (keep < n)
    sqskip(n - keep, s);
  else if (n & 1)
    sqskippadbyte(s);
  if (sqgetshort(s) != SQ_EOT) return sqprotoerr(ctx), -1;
  const char* v = text;
  // A two-character prefix is dropped when none of the first three characters is a dot: "XX7.23"
  // is compared as "7.23", while "7.23" is kept whole.
  if (strlen(text) >= 3 && text[0] != '.' && text[1] != '.' && text[2] != '.') v = text + 2;
  auto cmp = [v](const char* b) { return strcmp(v, b); };
  if (cmp("6.00") < 0) return 0;
  conn->caps = CAP_V6;
  // The order is by text, and "7.z" sorts above any 7.x made of digits. So "7.22" earns 0x03,
  // "7.23" and "9.00" earn 0x43, and "8.00" keeps only CAP_V6.
  if ((cmp("7.23") >= 0 && cmp("7.z") < 0) || cmp("9.00") >= 0)
    conn->caps |= CAP_AUTOFREE | CAP_DEFPREP;
  else if (cmp("7.22") >= 0 && cmp("7.z") < 0)
    conn->caps |= CAP_AUTOFREE;
  return 0;
}

// Sends nothing and leaves sqlca as it was, so a caller that tests SQLCODE afterwards sees the
// outcome of the step before.
__attribute__((weak)) void sqsendsrvenv(sqlconn*) {}
