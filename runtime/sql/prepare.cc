// PREPARE, EXECUTE and DESCRIBE, and the steps the statement modules share.
#include "runtime/sql/prepare.h"

#include <stddef.h>
#include <string.h>

#include "qvr/sqlerr.h"
#include "qvrrun/core.h"
#include "runtime/conn/connreg.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/diag.h"
#include "runtime/core/status.h"
#include "runtime/sql/bind.h"
#include "runtime/sql/desc.h"
#include "runtime/sql/cursor.h"
#include "runtime/sql/fetch.h"
#include "runtime/sql/stmtint.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"
#include "runtime/wire/stream.h"

using namespace qvr::stmterr;
using qvr::sqlerr::kNoConnection;
using qvr::sqlerr::kNoDescriptor;
using qvr::sqlerr::kNoMemory;
using qvr::stmt::ca;
using qvr::stmt::code;

// ---- shared steps ----

namespace qvr::stmt {

int optmsg() { return *fnOptMsg(); }

// An error already set is returned before anything else, so no implicit connection is attempted
// once the statement has failed. sqchkconn runs only when there is neither an error nor a current
// connection.
int chkconn(sqlctx* ctx) {
  if (code(ctx) < 0) return code(ctx);
  if (ctx->curconn != nullptr) return code(ctx);
  return sqchkconn(ctx);
}

// The text is an array of separately allocated pieces ended by a null pointer, so the pieces go
// first and the array last. Clearing rec->text makes a second call harmless and tells rt_iqprepare
// that it must store the text anew.
void freetext(sqlcurs* rec) {
  if (rec->text == nullptr) return;
  for (char** p = rec->text; *p != nullptr; ++p) cx_free(*p);
  cx_free(rec->text);
  rec->text = nullptr;
}

// Stores text as a one-piece list. The old text is released only once both allocations have
// succeeded and the bytes are copied, so -on failure the record keeps what it had, and text may
// even point into the record's own old text.
int settext(sqlcurs* rec, const char* text) {
  size_t n = strlen(text);
  // Two slots: one for the copy, and one that stays null from the zeroed allocation and ends the
  // list for freetext and sqwjoined.
  auto** pieces = static_cast<char**>(cx_zalloc(2 * sizeof(char*)));
  auto* copy = static_cast<char*>(cx_malloc(n + 1));
  if (pieces == nullptr || copy == nullptr) {
    cx_free(pieces);
    cx_free(copy);
    return sqsetcode(kNoMemory);
  }
  memcpy(copy, text, n + 1);
  pieces[0] = copy;
  freetext(rec);
  rec->text = pieces;
  return 0;
}

void recdrop(sqlcurs* rec) { sqcursdrop(rec); }

void recfree(sqlcurs* rec, sqlctx* ctx) { sqcursfree(rec, ctx); }

int recrelease(sqlcurs* rec, sqlctx* ctx) { return sqcursrelease(rec, ctx); }

int txcursors(int kind, sqlctx* ctx) {
  // The connection first: the walk needs the current connection's list.
  if (chkconn(ctx) < 0) return code(ctx);
  return sqtxcursors(kind, ctx);
}

void freeall(sqlctx* ctx) { sqfreeall(ctx); }

void closeall(sqlctx* ctx) { sqcloseall(ctx); }

int ansichk(const sqlitem_t* items, const value_rec* values, int count, sqlctx* ctx) {
  return sqansichk(items, values, count, ctx);
}

int moverow(sqlcurs* rec, int count, sqlitem_t* items, value_rec* hv, int named, sqlctx* ctx) {
  // Rows move into items; the list form of host values has no mover here.
  if (items == nullptr && hv != nullptr && count > 0) return sqsetcode(qvr::sqlerr::kNoConversion);
  // Without items a count would promise targets that do not exist, so the call goes on with none.
  if (items == nullptr) count = 0;
  return rt_iqupdtargs(rec, count, items, nullptr, named, 0, 0, 0, ctx);
}

}  // namespace qvr::stmt

using namespace qvr::stmt;

// ---- message groups ----

sqgroupmark sqmarkgroup(sqlctx* ctx) {
  // Without a stream the mark stays all null, and sqabandongroup then finds either no stream or a
  // different one and does nothing.
  sqgroupmark m{};
  m.s = sqctxstream(ctx);
  if (m.s != nullptr) {
    m.pos = m.s->sndcur;
    m.flushes = m.s->flushes;
  }
  return m;
}

// Must run on the same stream that the mark was taken from. If the connection has changed since,
// mark.pos points into another buffer and there is nothing here to take back.
void sqabandongroup(const sqgroupmark& mark, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr || s != mark.s) return;
  // The position alone proves nothing: after a flush the buffer fills again and may pass the same
  // address. The equal flush count shows that the bytes from mark.pos on are still this group's.
  if (s->flushes == mark.flushes && mark.pos != nullptr && s->sndstart != nullptr && mark.pos >= s->sndstart &&
      mark.pos <= s->sndcur) {
    // Nothing of the group has left the buffer: take its bytes back.
    s->sndroom += static_cast<int32_t>(s->sndcur - mark.pos);
    // Both cursor and room have to move together. With the mark at offset 100, sndcur at 160 and
    // 40 bytes of room, 60 bytes come back: room 100, cursor at 100.
    s->sndcur = mark.pos;
    return;
  }
  // Part of the group is with the server already: end it as abandoned and
  // read its answer, keeping the failure that stopped it.
  int err = code(ctx);
  sqwcode(SQ_ABANDON, ctx);
  // The answer to the abandoned group is read into a throwaway record, so it cannot alter the
  // statement's own record.
  sqlcurs tmp{};
  rt_sqsetup(&tmp);
  sqreplyloop(&tmp, 0, ctx);
  recdrop(&tmp);
  // The reply may have replaced the code, so the first failure is put back. If reading the reply
  // lost the connection, that newer error stands instead.
  if (ctx->curconn != nullptr && code(ctx) != err) sqsetcode(err);
}

// ---- writers without a statement of their own ----

void sqwstrlist(const char* const* strings, int count, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return;
  if (count < 0) count = 0;
  sqputshort(32, s);
  sqputshort(count, s);
  for (int i = 0; i < count; ++i) {
    const char* t = strings[i] != nullptr ? strings[i] : "";
    // The length is capped at 65535 so that it fits the 16-bit count in front of the string; a
    // longer string is cut there. A null entry goes out as an empty string, which keeps the number
    // of strings equal to count.
    sqputcnt(t, static_cast<int>(strnlen(t, 0xFFFF)), s);
  }
  sqputshort(0, s);
}

int sqwjoined(const char* const* texts, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return code(ctx);
  // The whole length is measured before the first byte is written, so a text that is too long
  // leaves the buffer untouched. The pieces "select 1" and "from t" give 8 + 1 + 6 = 15, which is
  // odd and so gets a pad byte after the text.
  size_t total = 0;
  int n = 0;
  if (texts != nullptr) {
    for (; texts[n] != nullptr; ++n) {
      total += strlen(texts[n]) + (n > 0 ? 1 : 0);
      if (total > 0xFFFF) return sqsetcode(qvr::sqlerr::kTextTooLong);
    }
  }
  sqputshort(static_cast<int>(total), s);
  for (int i = 0; i < n; ++i) {
    if (i > 0) sqputbyte(' ', s);
    sqputbytes(texts[i], static_cast<int>(strlen(texts[i])), s);
  }
  if (total & 1) sqputpadbyte(s);
  return 0;
}

// ---- PREPARE ----

int sqstmtkind(const char* text) {
  if (text == nullptr) return -1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  char word[8];
  int n = 0;
  for (; p[n] != '\0' && p[n] != ' '; ++n) {
    // word has room for seven letters and the terminator, just enough for "execute". An eighth
    // character before a blank rules out all three keywords. "SELECT * FROM t" stops at n = 6 and
    // gives 2, while a tab after "select" becomes part of the word and gives -1.
    if (n >= 7) return -1;
    unsigned char c = p[n];
    word[n] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  word[n] = '\0';
  if (strcmp(word, "select") == 0) return 2;
  if (strcmp(word, "insert") == 0) return 6;
  if (strcmp(word, "execute") == 0) return 56;
  return -1;
}

namespace {

bool deferprep(sqlctx* ctx) { return (ctx->flags & CTX_DEFER_PREPARE) != 0; }

// Whether rec lives in a node of the connection's list.
bool onlist(const sqlcurs* rec, const sqlconn* conn) {
  if (conn == nullptr) return false;
  for (const cursnode* n = conn->cursors; n != nullptr; n = n->next)
    if (&n->curs == rec) return true;
  return false;
}

// Deferred PREPARE: the text and the guessed kind are kept, nothing is sent.
sqlcurs* defprep(sqlcurs* rec, const char* text, int kind, sqlctx* ctx) {
  rt_sqsetup(rec);
  // An id other than -1 on a record that is not deferred belongs to an earlier statement, which is
  // released before the id is overwritten below.
  if (rec->id != -1 && (rec->flags & CURS_DEFERPREP) == 0) recrelease(rec, ctx);
  if (settext(rec, text) != 0) return nullptr;
  rec->type = static_cast<int16_t>(kind);
  rec->id = -1;
  // Not 0x0008 yet: OPEN prepares a record that lacks it.
  rec->flags = static_cast<uint16_t>((rec->flags & ~(CURS_NAMESENT | CURS_PREPARED)) | CURS_DEFERPREP | CURS_BYPREPARE);
  return rec;
}

}  // namespace

// With deferral on, the text is only stored by defprep and the connection is not used here;
// otherwise rt_iqprepare sends it at once. In both cases the record comes from rt_iqlocate_cursor
// under the given name.
sqlcurs* rt_iqnprep(const char* name, const char* text) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return nullptr;
  if (name == nullptr) {
    rt_sqclrca(ctx);
    sqsetcode(kBadName);
    return nullptr;
  }
  sqlcurs* rec = rt_iqlocate_cursor(name, 1);
  if (rec == nullptr) return nullptr;
  if (deferprep(ctx)) {
    if (text == nullptr) {
      sqsetcode(kNoRecord);
      return nullptr;
    }
    return defprep(rec, text, sqstmtkind(text), ctx);
  }
  // Deferral has been switched off since this record was last prepared. With the flag left on,
  // rt_iqprepare would treat the statement as deferred and return without reading the server's
  // reply.
  if (rec->flags & CURS_DEFERPREP) {
    freetext(rec);
    rec->flags &= static_cast<uint16_t>(~CURS_DEFERPREP);
  }
  // A failure after the text was sent has freed the record with its node:
  // it must not be touched again.
  if (rt_iqprepare(rec, text) < 0) return nullptr;
  return rec;
}

// Writes the text and its closing codes as one group, then reads the reply unless the prepare is
// deferred. Errors up to the storing of the text return with the record still allocated; an error
// found after the closing codes frees it, unless a dropped connection already did.
int rt_iqprepare(sqlcurs* rec, const char* text) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  ca(ctx)->sqlerrd[2] = 0;
  if (rec == nullptr) return sqsetcode(kNoRecord);
  if (text == nullptr) return sqsetcode(kNoRecord);
  rt_sqsetup(rec);
  if (chkconn(ctx) < 0) return code(ctx);
  // Read once here, because either the context's setting or the record's own flag makes this
  // prepare deferred further down.
  bool recdeferred = (rec->flags & CURS_DEFERPREP) != 0;
  if (rec->id != -1) {
    if (recdeferred) {
      freetext(rec);
    } else {
      recrelease(rec, ctx);
      rec->type = 0;
      rt_sqsetup(rec);
      if (code(ctx) < 0) return code(ctx);
    }
  }
  // Taken before the first byte of the statement, so that a failure in the text or in storing it
  // can withdraw the whole group.
  sqgroupmark mark = sqmarkgroup(ctx);
  if (sqwprepare(text, ctx) != 0) {
    sqabandongroup(mark, ctx);
    return code(ctx);
  }
  // A record that still holds its text keeps it; settext runs only when there is none.
  if (rec->text == nullptr && settext(rec, text) != 0) {
    sqabandongroup(mark, ctx);
    return code(ctx);
  }
  bool deferred = deferprep(ctx) || recdeferred;
  bool use111 = (ctx->curconn->caps & CAP_DEFPREP) != 0 && deferred;
  sqwcode(use111 ? SQ_DEFPREP : SQ_NDESCRIBE, ctx);
  sqwcode(SQ_WANTDONE, ctx);
  rec->flags &= static_cast<uint16_t>(~CURS_NAMESENT);
  sqlconn* conn = ctx->curconn;
  // Has to be asked before the reply loop, which can drop the connection and with it the list this
  // walks.
  bool listed = onlist(rec, conn);
  // A deferred prepare leaves its messages unanswered here, so the code tested below covers only
  // what happened while building them.
  if (!deferred) sqreplyloop(rec, 0, ctx);
  if (code(ctx) < 0) {
    // A dropped connection took its listed records with it.
    if (!(listed && ctx->curconn != conn)) recfree(rec, ctx);
    return code(ctx);
  }
  rec->flags |= CURS_PREPARED | CURS_BYPREPARE;
  return code(ctx);
}

// ---- EXECUTE ----

int sqdbfollowup(int type, sqlctx* ctx) {
  // The redirect comes first and the current connection is read after it, so the flags below go to
  // whichever connection is current then.
  int r = sqredirect(ctx);
  if (r != 0) return r;
  sqlconn* c = ctx->curconn;
  if (c == nullptr) return -1;
  const char* w = &ca(ctx)->sqlwarn.sqlwarn0;
  // Indexes the warning characters as one run starting at sqlwarn0, so sqlwarn0 to sqlwarn7 must
  // stay adjacent and in order.
  auto flag = [&](int i) { return static_cast<int16_t>(w[i] == 'W' ? 1 : 0); };
  // Type 13 keeps its cursors and flags. Type 31 frees the cursors and ends with dbopen at 0,
  // without taking over warnings. Types 1, 12 and 38 copy warnings 2 and 7, free the cursors and
  // set dbopen to 1.
  if (type != 13) {
    if (type != 31) {
      c->warn2 = flag(2);
      c->warn7 = flag(7);
    }
    freeall(ctx);
  }
  if (type == 1 || type == 12 || type == 38) {
    c->dbopen = 1;
    if (sqisimplicit(ctx)) {
      c->warn1 = flag(1);
      c->warn2 = flag(2);
      c->warn3 = flag(3);
      c->warn4 = flag(4);
      c->warn6 = flag(6);
      c->warn7 = flag(7);
      if ((c->caps & CAP_V6) == 0) {
        c->warn4 = 1;
        ca(ctx)->sqlwarn.sqlwarn4 = 'W';
      }
    }
  }
  if (type == 31) c->dbopen = 0;
  return 0;
}

namespace {

// The items a USING or INTO clause names: a named descriptor, an sqlda, or
// none. Returns 0, or -469 (set) for a descriptor name that is unknown.
int pickvalues(sqlda_t* da, const char* name, sqlda_t** out, sqlctx* ctx) {
  *out = nullptr;
  if (name != nullptr) {
    sqlda_t* d = descfind(name, ctx);
    if (d == nullptr) return sqsetcode(kNoDescriptor);
    *out = d;
  } else {
    *out = da;
  }
  return 0;
}

// A descriptor's items must be there for every count it claims.
int checkda(const sqlda_t* da, bool hv) {
  if (da == nullptr) return 0;
  if (da->sqld < 0) return sqsetcode(kPutNoValues);
  // A positive count without items is accepted only when a host-value list supplies the values
  // instead.
  if (da->sqld > 0 && da->sqlvar == nullptr && !hv) return sqsetcode(kPutNoValues);
  return 0;
}

}  // namespace

// Values are picked and checked before the first byte is written, so those errors return with
// nothing to take back from the buffer. The id, the optional bind and the execute code then form
// one group answered by a single reply loop.
int sqexecstmt(sqlcurs* rec, sqlda_t* usingda, const char* descname, value_rec* hv, int mode, sqlctx* ctx) {
  if (rec->type == 35 || rec->type == 36) {
    if (txcursors(rec->type, ctx) != 0) return code(ctx);
  }
  if (rec->type == 1 || rec->type == 12 || rec->type == 38) diagvendor(ctx);
  if (chkconn(ctx) < 0) return code(ctx);
  sqlda_t* vals = nullptr;
  if (mode == 0) {
    if (pickvalues(usingda, descname, &vals, ctx) != 0) return code(ctx);
    if (checkda(vals, hv != nullptr) != 0) return code(ctx);
    int n = vals != nullptr ? vals->sqld : 0;
    if (ansichk(vals != nullptr ? vals->sqlvar : nullptr, hv, n, ctx) != 0) return code(ctx);
  }
  rt_sqs_id(rec->id, ctx);
  if (mode == 0 && vals != nullptr && vals->sqld > 0) {
    if (sqwbind(SQ_BIND, vals, hv, ctx) < 0) {
      // The reply is read even though the bind failed, so that the stream is left ready for the
      // next statement. The bind's own error is then restored, unless the connection was lost
      // meanwhile.
      int err = code(ctx);
      sqreplyloop(rec, 0, ctx);
      if (ctx->curconn != nullptr && code(ctx) != err) sqsetcode(err);
      return code(ctx);
    }
  }
  sqwcode(SQ_EXECUTE, ctx);
  // The release travels in the same group as the execute, so an immediate statement needs no
  // further exchange to give up its id.
  if (mode == 1) sqwcode(SQ_RELEASE, ctx);
  sqreplyloop(rec, optmsg(), ctx);
  if (code(ctx) >= 0 && dbleveltype(rec->type)) sqdbfollowup(rec->type, ctx);
  return code(ctx);
}

namespace {

int execinto(sqlcurs* rec, sqlda_t* usingda, const char* usingname, value_rec* inhv, sqlda_t* intoda,
             const char* intoname, value_rec* outhv, sqlctx* ctx) {
  sqlda_t* in = nullptr;
  sqlda_t* out = nullptr;
  if (pickvalues(usingda, usingname, &in, ctx) != 0) return code(ctx);
  if (pickvalues(intoda, intoname, &out, ctx) != 0) return code(ctx);
  if (checkda(in, inhv != nullptr) != 0 || checkda(out, outhv != nullptr) != 0) return code(ctx);
  // The record's own input items stand in only when no USING clause was given at all. A descriptor
  // with sqld 0 means zero values and does not fall back to them.
  int nin = in != nullptr ? in->sqld : (usingname == nullptr && usingda == nullptr ? rec->nin : 0);
  sqlitem_t* initems = in != nullptr ? in->sqlvar : (usingname == nullptr && usingda == nullptr ? rec->initems : nullptr);
  int nout = out != nullptr ? out->sqld : 0;
  sqlitem_t* outitems = out != nullptr ? out->sqlvar : nullptr;
  if (rec->type == 56) {
    if (nout > 0) return rt_iqexproc(rec, rec->text, nin, initems, nout, outitems, outhv, 0);
    return sqexecstmt(rec, usingda, usingname, inhv, 0, ctx);
  }
  return sqselect1(rec, rec->text, nin, initems, inhv, nout, outitems, outhv, 0, intoname != nullptr ? 1 : 0, ctx);
}

}  // namespace

int rt_iqexecute(sqlcurs* rec, sqlda_t* usingda, const char* usingname, value_rec* inhv, sqlda_t* intoda,
                 const char* intoname, value_rec* outhv) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  if (rec == nullptr) return sqsetcode(kNoRecord);
  if (rec->id == -1 || rec->type == 0) {
    // The same unprepared record gives two errors: -1827 while deferral is on and its PREPARE is
    // still waiting, -410 in all other cases.
    if (deferprep(ctx) && (rec->flags & CURS_DEFERPREP)) return sqsetcode(kDeferExecute);
    return sqsetcode(kNotPrepared);
  }
  if (rec->flags & CURS_LINKED) return sqsetcode(kCursorDeclared);
  if (rec->type == 2 || rec->type == 56) return execinto(rec, usingda, usingname, inhv, intoda, intoname, outhv, ctx);
  return sqexecstmt(rec, usingda, usingname, inhv, 0, ctx);
}

// Wraps the list in a temporary sqlda that lives until rt_iqexecute returns. With neither items
// nor hv, count is ignored and usingda is passed on as it came.
int rt_iqxecute(sqlcurs* rec, int count, sqlitem_t* items, sqlda_t* usingda, value_rec* hv) {
  sqlda_t tmp{};
  if (items != nullptr || hv != nullptr) {
    // sqld is 16 bits wide: a count of 40000 would turn into -25536 in the cast below, so the
    // range is checked first.
    if (count < 0 || count > 32767) {
      sqlctx* ctx = sqgetctx();
      if (ctx == nullptr) return kNoMemory;
      if (rt_sqclrca(ctx) != 0) return code(ctx);
      return sqsetcode(kPutNoValues);
    }
    tmp.sqld = static_cast<int16_t>(count);
    tmp.sqlvar = items;
    tmp.desc_occ = static_cast<int16_t>(count);
    usingda = &tmp;
  }
  return rt_iqexecute(rec, usingda, nullptr, hv, nullptr, nullptr, nullptr);
}

// Prepares into a record on the stack, executes it with mode 1 and drops it, so no statement
// outlives the call. Unlike rt_iqprepare it reads the prepare reply even when deferral is on,
// because sqexecstmt needs the id.
int rt_iqeximm(const char* text) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  sqlcurs rec{};
  rt_sqsetup(&rec);
  rec.id = -1;
  rec.flags &= static_cast<uint16_t>(~CURS_NAMESENT);
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  ca(ctx)->sqlerrd[2] = 0;
  if (text == nullptr) return sqsetcode(kNoRecord);
  if (chkconn(ctx) < 0) return code(ctx);
  sqgroupmark mark = sqmarkgroup(ctx);
  if (sqwprepare(text, ctx) != 0) {
    sqabandongroup(mark, ctx);
    return code(ctx);
  }
  sqwcode(SQ_NDESCRIBE, ctx);
  sqwcode(SQ_WANTDONE, ctx);
  sqreplyloop(&rec, 0, ctx);
  if (code(ctx) >= 0) {
    // The status is cleared between the two steps, so that what the prepare reply reported does
    // not show up as the result of the execution.
    if (rt_sqclrca(ctx) == 0) {
      rec.flags |= CURS_PREPARED;
      sqexecstmt(&rec, nullptr, nullptr, nullptr, 1, ctx);
    }
  }
  recdrop(&rec);
  return code(ctx);
}

// ---- DESCRIBE ----

namespace {

// Names lie end to end in one character area and nameoff is a byte offset into it. cnames is
// preferred over colnames when both are there.
const char* colname(const sqlcurs* rec, int i) {
  const char* names = rec->cnames != nullptr ? rec->cnames : rec->colnames;
  if (names == nullptr) return "";
  return names + rec->coldesc[i].nameoff;
}

// One block: the header, the items, then copies of the column names, so the
// block stays whole after the statement is freed or prepared again.
int descsqlda(sqlcurs* rec, sqlda_t** out, sqlctx* ctx) {
  int n = rec->ncols > 0 && rec->coldesc != nullptr ? rec->ncols : 0;
  size_t names = 0;
  for (int i = 0; i < n; ++i) names += strlen(colname(rec, i)) + 1;
  // Two columns "id" and "name" need 3 + 5 = 8 bytes of names with their terminators, on top of
  // the header and two items. The loop below copies the same strings, so both passes must use
  // colname or the block would overflow.
  size_t size = sizeof(sqlda_t) + sizeof(sqlitem_t) * static_cast<size_t>(n) + names;
  auto* block = static_cast<unsigned char*>(cx_zalloc(size));
  if (block == nullptr) return sqsetcode(kNoMemory);
  auto* da = reinterpret_cast<sqlda_t*>(block);
  auto* items = reinterpret_cast<sqlitem_t*>(block + sizeof(sqlda_t));
  char* np = reinterpret_cast<char*>(items + n);
  da->sqld = static_cast<int16_t>(n);
  da->sqlvar = n > 0 ? items : nullptr;
  for (int i = 0; i < n; ++i) {
    const sqlcoldesc& c = rec->coldesc[i];
    // 0x100 marks a column that does not allow nulls: type 2 stays 2 when nullable and becomes
    // 0x102 otherwise.
    items[i].sqltype = static_cast<int16_t>(c.type | (c.nullable ? 0 : 0x100));
    items[i].sqllen = c.length;
    const char* nm = colname(rec, i);
    size_t l = strlen(nm);
    memcpy(np, nm, l + 1);
    items[i].sqlname = np;
    np += l + 1;
  }
  *out = da;
  return 0;
}

int descnamed(sqlcurs* rec, const char* name, sqlctx* ctx) {
  sqlda_t* d = descfind(name, ctx);
  if (d == nullptr) return sqsetcode(kNoDescriptor);
  int n = rec->ncols > 0 && rec->coldesc != nullptr ? rec->ncols : 0;
  // The capacity is checked before anything is changed, so a descriptor that is too small keeps
  // its old contents. desc_occ is the number of items allocated, sqld the number in use.
  if (d->desc_occ < n || (n > 0 && d->sqlvar == nullptr)) return sqsetcode(kDescTooSmall);
  d->sqld = static_cast<int16_t>(n);
  for (int i = 0; i < n; ++i) {
    const sqlcoldesc& c = rec->coldesc[i];
    sqlitem_t* it = &d->sqlvar[i];
    it->sqltype = static_cast<int16_t>(c.type | (c.nullable ? 0 : 0x100));
    it->sqllen = c.length;
    const char* nm = colname(rec, i);
    size_t l = strlen(nm);
    // In a named descriptor each name is an allocation of its own, unlike the single block of
    // descsqlda. The old name is freed only when its replacement exists.
    auto* copy = static_cast<char*>(cx_malloc(l + 1));
    if (copy == nullptr) return sqsetcode(kNoMemory);
    memcpy(copy, nm, l + 1);
    cx_free(it->sqlname);
    it->sqlname = copy;
    it->sqlformat = nullptr;
    int rc = descbuf(&it->sqldata, c.type, c.length, ctx);
    if (rc != 0) return sqsetcode(rc);
  }
  return 0;
}

}  // namespace

int rt_iqdescribe(sqlcurs* rec, sqlda_t** out, const char* descname) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  ca(ctx)->sqlerrd[2] = 0;
  if (rec == nullptr) return sqsetcode(kNoRecord);
  if (deferprep(ctx) && (rec->flags & CURS_DEFERPREP)) {
    // A deferred statement has columns to describe only through its linked cursor, which must be
    // open or, with a deferred OPEN, have reached openstate 2.
    const sqlcurs* cur = rec->link;
    bool open = cur != nullptr && (cur->flags & CURS_OPEN) != 0;
    bool deferredopen = cur != nullptr && sqdeferopen(cur, ctx) && cur->openstate == 2;
    if (!open && !deferredopen) return sqsetcode(kDeferDescribe);
  }
  if (rec->id == -1) return sqsetcode(kNotPrepared);
  if (out == nullptr && descname == nullptr) return sqsetcode(kNoDescriptor);
  // The type is returned as the code, so an insert (6) gives 6 while a SELECT leaves 0. It is
  // written both through ctx->sqlcode and into the sqlca, which have to agree.
  if (rec->type != 2) {
    *ctx->sqlcode = rec->type;
    ca(ctx)->sqlcode = rec->type;
  }
  if (rec->type == 32 || rec->type == 33) {
    ca(ctx)->sqlwarn.sqlwarn4 = 'W';
    ca(ctx)->sqlwarn.sqlwarn0 = 'W';
    diagwarn(4);
  }
  // Taken before the descriptor is filled: diagappend runs only when the code was 0 here, so not
  // for a statement that reports its type as a positive code.
  int keep = code(ctx);
  int rc = out != nullptr ? descsqlda(rec, out, ctx) : descnamed(rec, descname, ctx);
  if (rc == 0 && keep == 0) diagappend(ctx);
  return code(ctx);
}
