// Statements run once, the singleton SELECT, procedures, DATABASE and CLOSE
// DATABASE, and the transaction statements.
#include <string.h>

#include "qvr/sqlerr.h"
#include "runtime/conn/connreg.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/diag.h"
#include "runtime/core/status.h"
#include "runtime/sql/bind.h"
#include "runtime/sql/prepare.h"
#include "runtime/sql/stmtint.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"

using namespace qvr::stmterr;
using namespace qvr::stmt;
using qvr::sqlerr::kNoMemory;

namespace {

// A null array and an array whose first entry is null both count as no text; callers turn that
// into kNotPrepared before anything is written.
bool hastext(char* const* text) { return text != nullptr && text[0] != nullptr; }

bool transportfail(sqlctx* ctx) { return code(ctx) == kTransportA || code(ctx) == kTransportB; }

// Message 5 with count input values (items or host values); 0 when there
// are none. Returns sqlcode.
int bindvalues(int nin, sqlitem_t* items, value_rec* hv, sqlctx* ctx) {
  // With nothing to bind, the current sqlcode is returned unchanged, so callers can test the
  // result the same way whether or not values were sent.
  if (nin <= 0 || (items == nullptr && hv == nullptr)) return code(ctx);
  // The count must fit the 16-bit sqld and desc_occ below: 40000, for example, would wrap to
  // -25536.
  if (nin > 32767) return sqsetcode(kPutNoValues);
  sqlda_t da{};
  da.sqld = static_cast<int16_t>(nin);
  da.sqlvar = items;
  da.desc_occ = static_cast<int16_t>(nin);
  return sqwbind(SQ_BIND, &da, hv, ctx);
}

// Reads the reply of a group whose values could not be encoded and reports
// the encoding error (the connection may have gone meanwhile).
int failafterreply(sqlcurs* rec, int defer, sqlctx* ctx) {
  // The reply loop may replace the encoding error, so it is saved first. It is put back only while
  // a connection remains; if the connection went, the code left by the loop tells more and stays.
  int err = code(ctx);
  sqreplyloop(rec, defer, ctx);
  if (ctx->curconn != nullptr && code(ctx) != err) sqsetcode(err);
  return code(ctx);
}

// The release message after a one-shot use: 11 when statements are released,
// else 10.
void releasemsg(sqlctx* ctx) { sqwcode(ctx->curconn->relstmt ? SQ_RELEASE : SQ_CLOSE, ctx); }

// The text (message 1 and 22) or the statement id, and the input values.
// Returns sqlcode; on an encoding error the group has been ended, its reply
// read and the error reported.
int bindstmt(sqlcurs* rec, char** text, int nin, sqlitem_t* initems, value_rec* hv, int release, sqlctx* ctx) {
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  // An id of -1 selects the text path, where the statement travels with its values; with another
  // id only that id is sent. Both paths run chkconn and ansichk before writing, so a refusal there
  // leaves no half-built group behind.
  rt_sqsetup(rec);
  if (rec->id == -1) {
    if (!hastext(text)) return sqsetcode(kNotPrepared);
    if (chkconn(ctx) < 0) return code(ctx);
    if (ansichk(initems, hv, nin, ctx) != 0) return code(ctx);
    // The mark lets a command that fails partway be taken back out of the outgoing group. Later
    // bind errors are handled differently: that group is finished and its reply read.
    sqgroupmark mark = sqmarkgroup(ctx);
    if (sqwcommand(text, nin < 0 ? 0 : nin, ctx) < 0) {
      sqabandongroup(mark, ctx);
      return code(ctx);
    }
    sqwcode(SQ_NDESCRIBE, ctx);
  } else {
    if (chkconn(ctx) < 0) return code(ctx);
    if (ansichk(initems, hv, nin, ctx) != 0) return code(ctx);
    rt_sqs_id(rec->id, ctx);
  }
  if (bindvalues(nin, initems, hv, ctx) < 0) {
    if (release) releasemsg(ctx);
    return failafterreply(rec, 0, ctx);
  }
  // A reused record still carries the state of its previous run. An old CURS_EOD would make the
  // callers report kNoRow, and an old rowsleft would pass for a returned row.
  rec->rowsleft = 0;
  rec->currow = rec->fetchbuf;
  rec->flags &= static_cast<uint16_t>(~CURS_EOD);
  return code(ctx);
}

// Reads the warn2 that rt_iqdbase stored from sqlwarn2 when the database was opened.
bool ansimode(sqlctx* ctx) { return ctx->curconn != nullptr && ctx->curconn->warn2 != 0; }

}  // namespace

// ---- run once ----

int rt_iqstmnt(stmtcache* cache, char** text, int nin, sqlitem_t* initems, value_rec* hv) {
  // The statement goes out as text when the cache holds no id and by id otherwise. A record on the
  // stack receives the reply, and only its type and id are carried over into the cache for the
  // next call.
  sqlctx* ctx = sqgetctx();
  // Without a context there is nowhere to record a status, so the code is returned directly; the
  // other entries do the same.
  if (ctx == nullptr) return kNoMemory;
  if (cache == nullptr) {
    if (rt_sqclrca(ctx) != 0) return code(ctx);
    return sqsetcode(kNotPrepared);
  }
  sqlcurs rec{};
  rt_sqsetup(&rec);
  rec.flags |= CURS_ONESHOT;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  ca(ctx)->sqlerrd[2] = 0;
  // A type of 0 marks a cache not yet used. Its id is forced to -1, since a zero-filled cache
  // would otherwise look as if it held statement id 0.
  if (cache->type == 0) {
    rec.id = -1;
    cache->id = -1;
  } else {
    rec.type = cache->type;
    rec.id = cache->id;
  }
  // Under relstmt the id is not kept, so the next call sends the text again; otherwise the id from
  // the reply is reused.
  auto keep = [&]() {
    cache->type = rec.type;
    cache->id = (ctx->curconn == nullptr || ctx->curconn->relstmt) ? -1 : rec.id;
  };
  // Looks at the type in the cache, not in rec: until keep runs, that is the type of the previous
  // run, or 0 on first use.
  auto wantrelease = [&]() {
    int t = cache->type;
    return ctx->curconn != nullptr && ctx->curconn->relstmt && t != 1 && t != 12 && t != 31 && t != 38;
  };
  if (cache->id == -1) {
    if (!hastext(text)) return sqsetcode(kNotPrepared);
    if (chkconn(ctx) < 0) return code(ctx);
    if (ansichk(initems, hv, nin, ctx) != 0) return code(ctx);
    sqgroupmark mark = sqmarkgroup(ctx);
    if (sqwcommand(text, nin < 0 ? 0 : nin, ctx) < 0) {
      sqabandongroup(mark, ctx);
      return code(ctx);
    }
    // The message is left out only when the connection has optmsg set and optmsg() returns 1;
    // either alone is not enough.
    if (!(ctx->curconn->optmsg && optmsg() == 1)) sqwcode(SQ_NDESCRIBE, ctx);
  } else {
    if (chkconn(ctx) < 0) return code(ctx);
    if (ansichk(initems, hv, nin, ctx) != 0) return code(ctx);
    rt_sqs_id(cache->id, ctx);
  }
  // SQ_EXECUTE has not been written at this point, so a statement whose values failed to encode is
  // not run, though its group still ends and its reply is read.
  if (bindvalues(nin, initems, hv, ctx) < 0) {
    if (wantrelease()) sqwcode(SQ_RELEASE, ctx);
    failafterreply(&rec, optmsg(), ctx);
    keep();
    recdrop(&rec);
    return code(ctx);
  }
  sqwcode(SQ_EXECUTE, ctx);
  if (wantrelease()) sqwcode(SQ_RELEASE, ctx);
  sqreplyloop(&rec, optmsg(), ctx);
  keep();
  if (code(ctx) >= 0 && dbleveltype(rec.type)) {
    if (sqdbfollowup(rec.type, ctx) != 0) {
      if (ctx->curconn == nullptr || ctx->curconn->relstmt) cache->id = -1;
      recdrop(&rec);
      return code(ctx);
    }
  }
  // Tested again because the connection may have changed since keep ran, and an id must not
  // outlive its connection.
  if (ctx->curconn == nullptr || ctx->curconn->relstmt) cache->id = -1;
  recdrop(&rec);
  return code(ctx);
}

// ---- singleton SELECT ----

int sqselect1(sqlcurs* rec, char** text, int nin, sqlitem_t* initems, value_rec* inhv, int nout,
              sqlitem_t* outitems, value_rec* outhv, int release, int named, sqlctx* ctx) {
  // Bad output arguments are refused before anything is sent, so the statement does not run
  // without a place for its row.
  if (nout < 0 || (nout > 0 && outitems == nullptr && outhv == nullptr)) {
    if (rt_sqclrca(ctx) != 0) return code(ctx);
    return sqsetcode(kPutNoValues);
  }
  if (bindstmt(rec, text, nin, initems, inhv, release, ctx) != 0) return code(ctx);
  sqwcode(SQ_SELINTO, ctx);
  if (release) releasemsg(ctx);
  sqreplyloop(rec, 0, ctx);
  // Stops before the record or the connection is touched again; the relstmt test further down
  // relies on curconn being set.
  if (transportfail(ctx) || ctx->curconn == nullptr) return code(ctx);
  rec->currow = rec->fetchbuf;
  bool row = rec->rowsleft > 0;
  // For types other than 3, end of data without a row gives kNoRow. For type 3 the row count
  // decides, and only in ANSI mode: sqlerrd[2] of 0 gives kNoRow there, while elsewhere the code
  // stays as it was.
  if (code(ctx) >= 0 && (rec->flags & CURS_EOD)) {
    if ((rec->type != 3 && !row) || (ansimode(ctx) && rec->type == 3 && ca(ctx)->sqlerrd[2] <= 0))
      sqsetcode(qvr::sqlerr::kNoRow);
  }
  if (row && code(ctx) >= 0) moverow(rec, nout, outitems, outhv, named, ctx);
  rec->rowsleft = 0;
  // Without relstmt the release message was SQ_CLOSE, and the record is kept so that its id can
  // serve the next call.
  if (release && ctx->curconn->relstmt) recdrop(rec);
  return code(ctx);
}

int rt_iqslct(sqlcurs* rec, char** text, int nin, sqlitem_t* initems, int nout, sqlitem_t* outitems,
              value_rec* outhv) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rec == nullptr) {
    if (rt_sqclrca(ctx) != 0) return code(ctx);
    return sqsetcode(kNoRecord);
  }
  return sqselect1(rec, text, nin, initems, nullptr, nout, outitems, outhv, 1, 0, ctx);
}

// Differs from rt_iqslct in that inputs arrive as value records and outputs go only to items.
int rt_fgislct(sqlcurs* rec, char** text, int nin, value_rec* inhv, int nout, sqlitem_t* outitems) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rec == nullptr) {
    if (rt_sqclrca(ctx) != 0) return code(ctx);
    return sqsetcode(kNoRecord);
  }
  return sqselect1(rec, text, nin, nullptr, inhv, nout, outitems, nullptr, 1, 0, ctx);
}

// ---- procedures ----

int rt_iqexproc(sqlcurs* rec, char** text, int nin, sqlitem_t* initems, int nout, sqlitem_t* outitems,
                value_rec* outhv, int release) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rec == nullptr || nout < 0 || (nout > 0 && outitems == nullptr && outhv == nullptr)) {
    if (rt_sqclrca(ctx) != 0) return code(ctx);
    return sqsetcode(rec == nullptr ? kNoRecord : kPutNoValues);
  }
  if (bindstmt(rec, text, nin, initems, nullptr, release, ctx) != 0) return code(ctx);
  sqwcode(SQ_EXPROC, ctx);
  if (release) releasemsg(ctx);
  sqreplyloop(rec, optmsg(), ctx);
  if (transportfail(ctx) || ctx->curconn == nullptr) return code(ctx);
  rec->currow = rec->fetchbuf;
  bool row = rec->rowsleft > 0;
  // The row is moved before the checks below, so the output variables may already be filled when
  // one of them reports an error.
  if (row && code(ctx) >= 0) moverow(rec, nout, outitems, outhv, 0, ctx);
  rec->rowsleft = 0;
  if (code(ctx) >= 0 && (rec->flags & CURS_EOD) && !row) sqsetcode(qvr::sqlerr::kNoRow);
  // The status is cleared first so that the new error stands alone. With nout 3, a procedure
  // giving 2 columns yields kProcTooFewCols, and one giving 3 yields kProcNotFetched.
  if (ca(ctx)->sqlwarn.sqlwarn3 == 'W') {
    if (rt_sqclrca(ctx) == 0) sqsetcode(rec->ncols < nout ? kProcTooFewCols : kProcNotFetched);
  }
  if (release && ctx->curconn != nullptr && ctx->curconn->relstmt) recdrop(rec);
  return code(ctx);
}

int rt_iqcrproc(const char* filename) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  if (filename == nullptr) return sqsetcode(qvr::sqlerr::kFileMissing);
  if (chkconn(ctx) < 0) return code(ctx);
  // A file that cannot be written completely is withdrawn from the group, so no partial procedure
  // text reaches the server.
  sqgroupmark mark = sqmarkgroup(ctx);
  if (sqwprocfile(filename, ctx) < 0) {
    sqabandongroup(mark, ctx);
    return code(ctx);
  }
  sqwcode(SQ_NDESCRIBE, ctx);
  sqwcode(SQ_EXECUTE, ctx);
  sqlcurs rec{};
  rt_sqsetup(&rec);
  sqreplyloop(&rec, optmsg(), ctx);
  recdrop(&rec);
  return code(ctx);
}

// ---- DATABASE ----

int rt_iqdbase(const char* name, int exclusive) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  if (name == nullptr) name = "";
  diagvendor(ctx);
  if (chkconn(ctx) < 0) return code(ctx);
  sqgroupmark mark = sqmarkgroup(ctx);
  sqwdatabase(name, exclusive, ctx);
  if (code(ctx) < 0) {
    sqabandongroup(mark, ctx);
    return code(ctx);
  }
  sqlcurs rec{};
  rt_sqsetup(&rec);
  sqreplyloop(&rec, optmsg(), ctx);
  recdrop(&rec);
  // Local state changes only after success, so a refused DATABASE leaves the cursors and flags
  // alone. The connection is read after sqredirect, so the flags land on the one current by then.
  if (code(ctx) >= 0 && sqredirect(ctx) == 0 && ctx->curconn != nullptr) {
    sqlconn* c = ctx->curconn;
    c->warn2 = static_cast<int16_t>(ca(ctx)->sqlwarn.sqlwarn2 == 'W');
    c->warn7 = static_cast<int16_t>(ca(ctx)->sqlwarn.sqlwarn7 == 'W');
    freeall(ctx);
    c->dbopen = 1;
  }
  return code(ctx);
}

int rt_iqdbclose() {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  if (chkconn(ctx) < 0) return code(ctx);
  // Cursors are closed while the database is still open. This may cost the connection, hence the
  // test before SQ_CLOSEDB is written.
  closeall(ctx);
  if (ctx->curconn != nullptr) {
    sqwcode(SQ_CLOSEDB, ctx);
    sqlcurs rec{};
    rt_sqsetup(&rec);
    sqreplyloop(&rec, optmsg(), ctx);
    recdrop(&rec);
  }
  // The connection no longer has a database even when the server refused:
  // its cursors are gone from this side either way.
  if (ctx->curconn != nullptr) {
    freeall(ctx);
    ctx->curconn->dbopen = 0;
  }
  return code(ctx);
}

// ---- transactions ----

namespace {

// Sends one message without values and reads its reply. Diagnostics are appended only for a code
// of exactly 0, so neither errors nor positive codes get them.
int simple(int msg, int defer, sqlctx* ctx) {
  if (msg == SQ_ROLLBACK)
    sqwrollback(ctx);
  else
    sqwcode(msg, ctx);
  sqlcurs rec{};
  rt_sqsetup(&rec);
  sqreplyloop(&rec, defer, ctx);
  recdrop(&rec);
  if (code(ctx) == 0) diagappend(ctx);
  return code(ctx);
}

}  // namespace

int rt_iqbeginwork() {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  if (chkconn(ctx) < 0) return code(ctx);
  return simple(SQ_BEGIN, optmsg(), ctx);
}

int rt_iqcommit() {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  // Cursors are dealt with before the message is written; if that fails, no COMMIT is sent and the
  // transaction stays as it was on the server.
  if (txcursors(35, ctx) != 0) return code(ctx);
  if (chkconn(ctx) < 0) return code(ctx);
  return simple(SQ_COMMIT, 0, ctx);
}

int rt_iqrollback() {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  if (txcursors(36, ctx) != 0) return code(ctx);
  if (chkconn(ctx) < 0) return code(ctx);
  // Like COMMIT, passes 0 for defer whatever optmsg() returns, whereas BEGIN passes optmsg() on.
  return simple(SQ_ROLLBACK, 0, ctx);
}
