// The by-name interface: the thread's input and output bind areas, the
// exported qbn_* entries and the bn* statement routines that run the
// runtime's statements with those areas.
#include "foreign/byname/byname.h"

#include <limits.h>
#include <string.h>

#include <memory>

#include "qvrrun/conn.h"
#include "runtime/conn/connreg.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/guard.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/cursor.h"
#include "runtime/sql/fetch.h"
#include "runtime/sql/prepare.h"
#include "values/number/rtypes.h"

namespace {

using namespace qvr::bnerr;

// Keeps code as the deferred bind error unless one is held already.
void keeperror(sqlctx* ctx, int code) {
  // The first error is kept because later ones may only follow from it: after -430, a -428 from
  // the next bind is dropped.
  if (ctx != nullptr && code != 0 && ctx->bind_error == 0) ctx->bind_error = code;
}

// The first n items of a bind area as a descriptor header; n is bounded by
// the items the area holds, so no statement reads past its array.
sqlda_t areaview(const sqlda_t& area, int n) {
  // The view shares the area's array and owns nothing, so it must not outlive a resize of the
  // area. With 3 items in the area, n = 5 gives 3, and n = -1 gives 0 with a null array.
  sqlda_t d{};
  int have = area.sqlvar != nullptr ? area.sqld : 0;
  if (n > have) n = have;
  if (n < 0) n = 0;
  d.sqld = static_cast<int16_t>(n);
  d.sqlvar = n > 0 ? area.sqlvar : nullptr;
  return d;
}

// An optional name: null and the empty string both mean none.
const char* optname(const char* name) { return name != nullptr && name[0] != '\0' ? name : nullptr; }

// The record of a name. The lookup starts like a statement (it clears
// sqlca), so a deferred bind error is held aside meanwhile: the statement
// that follows must report it, and must not run.
sqlcurs* lookup(const char* name, int kind) {
  // A null result is no error here; callers hand it on to the runtime's statement routine.
  if (name == nullptr) return nullptr;
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return nullptr;
  int held = ctx->bind_error;
  ctx->bind_error = 0;
  sqlcurs* c = rt_iqlocate_cursor(name, kind);
  // An error raised by the lookup itself takes precedence; otherwise the held one goes back in
  // place.
  if (ctx->bind_error == 0) ctx->bind_error = held;
  return c;
}

// A copy of the first n items of area (n bounded by the area), or null
// (-406 kept when memory runs out).
sqlitem_t* copyitems(const sqlda_t& area, int* n, sqlctx* ctx) {
  sqlda_t v = areaview(area, *n);
  *n = v.sqld;
  // The count is written back before this return, so an empty copy always comes with a count of 0.
  if (v.sqld <= 0) return nullptr;
  auto* p = static_cast<sqlitem_t*>(cx_malloc(sizeof(sqlitem_t) * static_cast<size_t>(v.sqld)));
  if (p == nullptr) {
    keeperror(ctx, kNoMemory);
    *n = 0;
    return nullptr;
  }
  // The copy is shallow: the new items still point to the caller's host variables, which must stay
  // alive as long as the cursor uses them.
  memcpy(p, v.sqlvar, sizeof(sqlitem_t) * static_cast<size_t>(v.sqld));
  return p;
}

// An item array of the C-library table, freed unless handed over.
struct cxfree {
  // The arrays come from cx_malloc, so they must go back through cx_free and not through delete.
  void operator()(sqlitem_t* p) const { cx_free(p); }
};
using itemcopy = std::unique_ptr<sqlitem_t, cxfree>;

int sqlcodeof(sqlctx* ctx) { return ctx != nullptr ? *ctx->sqlcode : kNoMemory; }

// The member pointers select the input or the output pair, so both directions share this code. The
// returned address is that of the area inside the context; if memory runs out it is still
// returned, with an empty area and -406 held.
sqlda_t* bnsize(sqlda_t sqlctx::*area, int sqlctx::*count, int n) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return nullptr;
  bnalloc(&(ctx->*area), n, ctx);
  ctx->*count = 0;
  return &(ctx->*area);
}

int bnbind(sqlda_t sqlctx::*area, int sqlctx::*count, short type, void* data, short length, short itype,
           void* idata, short ilen) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return 0;
  int index = ctx->*count;
  // The count rises even when bnadd refuses the item, so later binds keep their positions: if the
  // second bind fails its type check, the third still fills index 2. The limit prevents overflow.
  if (ctx->*count < INT_MAX) ++(ctx->*count);
  return bnadd(&(ctx->*area), index, type, data, length, itype, idata, ilen, ctx);
}

}  // namespace

// ---- bind areas ----

void bnalloc(sqlda_t* area, int n, sqlctx* ctx) {
  if (ctx == nullptr || area == nullptr) return;
  if (n < 0) n = 0;
  // The item counts are 16 bits wide, so 40000 items would not fit and are refused before the
  // casts below.
  if (n > INT16_MAX) {
    // More items than an area can count.
    keeperror(ctx, kNoMemory);
    area->sqld = 0;
    return;
  }
  // A big enough array is reused: one with 10 slots asked for 4 keeps all 10 and only sqld becomes
  // 4. Old contents then remain until bnadd overwrites them. Growing frees the old array, so item
  // pointers taken earlier become invalid.
  if (area->sqlvar == nullptr || area->desc_occ < n) {
    cx_free(area->sqlvar);
    area->sqlvar = nullptr;
    // The capacity is zeroed before allocating, so a failure leaves no count that claims slots
    // without an array.
    area->desc_occ = 0;
    if (n > 0) {
      area->sqlvar = static_cast<sqlitem_t*>(cx_calloc(static_cast<size_t>(n), sizeof(sqlitem_t)));
      if (area->sqlvar == nullptr) {
        keeperror(ctx, kNoMemory);
        area->sqld = 0;
        return;
      }
      area->desc_occ = static_cast<int16_t>(n);
    }
  }
  area->sqld = static_cast<int16_t>(n);
}

// The length decides and the type follows: CINTTYPE with length 4 becomes CLONGTYPE, and
// CDOUBLETYPE with length 4 becomes CFLOATTYPE. On an error the type stays as it was. Types not
// listed pass with any length.
int bnchktype(int16_t* type, int length, sqlctx* ctx) {
  int rc = 0;
  switch (*type) {
    case CSHORTTYPE: case CINTTYPE: case CLONGTYPE:
      if (length == 2) *type = CSHORTTYPE;
      else if (length == 4) *type = CLONGTYPE;
      else rc = kIntLength;
      break;
    case CFLOATTYPE: case CDOUBLETYPE:
      if (length == 4) *type = CFLOATTYPE;
      else if (length == 8) *type = CDOUBLETYPE;
      else rc = kFltLength;
      break;
    case CDATETYPE:
      if (length != 4) rc = kDateLength;
      break;
    default:
      break;
  }
  keeperror(ctx, rc);
  return rc;
}

int bnadd(sqlda_t* area, int index, short type, void* data, short length, short itype, void* idata, short ilen,
          sqlctx* ctx) {
  // The limit is sqld, the size asked for, not desc_occ: spare slots from an earlier, larger
  // request do not count as room.
  if (area == nullptr || area->sqlvar == nullptr || index < 0 || index >= area->sqld) {
    keeperror(ctx, kAreaFull);
    return kAreaFull;
  }
  sqlitem_t* it = &area->sqlvar[index];
  memset(it, 0, sizeof *it);
  it->sqltype = type;
  it->sqllen = length;
  it->sqldata = static_cast<char*>(data);
  it->sqlitype = itype;
  it->sqlilen = ilen;
  it->sqlidata = static_cast<char*>(idata);
  // The check writes the adjusted type back into the item. The indicator is checked only if the
  // data passed, and a type of 0 for no indicator passes through the default case. An item that
  // fails stays stored, with its error held for the next statement.
  int rc = bnchktype(&it->sqltype, it->sqllen, ctx);
  if (rc == 0) rc = bnchktype(&it->sqlitype, it->sqlilen, ctx);
  return rc;
}

void bnfreeitems(sqlcurs* rec) { sqcursitemsfree(rec); }

// ---- statements ----

void bnisize(int n) { bnsize(&sqlctx::bn_in, &sqlctx::bn_nin, n); }
void bnosize(int n) { bnsize(&sqlctx::bn_out, &sqlctx::bn_nout, n); }

int bnstmt(char** text, int nin) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  // This cache lives for one call and starts at -1, so no statement state carries over to the next
  // call.
  stmtcache work{-1, -1};
  sqlda_t in = areaview(ctx->bn_in, nin);
  return rt_iqstmnt(&work, text, in.sqld, in.sqlvar, nullptr);
}

int bnslct(char** text, int nin, int nout, int /*flag*/) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  // SELECT INTO needs a record but no name, so a local one is used. It has to be set up before the
  // call and released on the way out, after the result has been saved in rc.
  sqlcurs rec{};
  rt_sqsetup(&rec);
  sqlda_t in = areaview(ctx->bn_in, nin);
  sqlda_t out = areaview(ctx->bn_out, nout);
  int rc = rt_iqslct(&rec, text, in.sqld, in.sqlvar, out.sqld, out.sqlvar, nullptr);
  // The record lives only for this statement: what it still holds goes.
  sqcursfree(&rec, ctx);
  return rc;
}

int bnopen(const char* cursor, int nin, sqlda_t* defda, const char* descname, int openkind, int openflag) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  sqlcurs* c = lookup(cursor, CURSNODE_CURSOR + CURSNODE_CHECKED);
  sqlda_t in = areaview(ctx->bn_in, nin);
  // A positive nin selects the bind area, even if that area turns out empty; defda is used only
  // when nin is 0 or less. A descriptor name is passed along in either case, unlike in bnexec.
  return rt_iqdcopen(c, nin > 0 ? &in : defda, optname(descname), nullptr, openkind, openflag);
}

int bnfetch(const char* cursor, int nout, int nin, int fetchkind, int32_t position, sqlda_t* defout,
            sqlda_t* defin, int third, const char* descname) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  sqlcurs* c = lookup(cursor, CURSNODE_CURSOR + CURSNODE_CHECKED);
  sqlda_t in = areaview(ctx->bn_in, nin);
  sqlda_t out = areaview(ctx->bn_out, nout);
  fetchspec spec{};
  spec.position = position;
  spec.type = fetchkind;
  spec.indreq = third;
  // Input and output choose their source independently, so a fetch can take its parameters from
  // the bind area and deliver into defout, or the reverse.
  return rt_iqcftch(c, nin > 0 ? &in : defin, nout > 0 ? &out : defout, optname(descname), &spec);
}

int bnclose(const char* cursor) {
  if (sqgetctx() == nullptr) return kNoMemory;
  return rt_iqclose(lookup(cursor, CURSNODE_CURSOR + CURSNODE_CHECKED));
}

int bnflush(const char* cursor) {
  if (sqgetctx() == nullptr) return kNoMemory;
  return rt_iqflush(lookup(cursor, CURSNODE_CURSOR + CURSNODE_CHECKED));
}

int bnput(const char* cursor, int nin, sqlda_t* defda, const char* descname) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  sqlcurs* c = lookup(cursor, CURSNODE_CURSOR + CURSNODE_CHECKED);
  sqlda_t in = areaview(ctx->bn_in, nin);
  return rt_iqcput(c, nin > 0 ? &in : defda, optname(descname));
}

int bnprep(const char* stmt, const char* text) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  rt_iqnprep(stmt, text);
  // The prepare routine's own result is not used; the outcome is read from the thread's SQLCODE.
  return sqlcodeof(ctx);
}

int bnexec(const char* stmt, int nin, const char* usingdesc, int nout, const char* intodesc, int /*flag*/) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  sqlcurs* rec = lookup(stmt, CURSNODE_STMT + CURSNODE_CHECKED);
  // This must come before the choice below, where a null name means that no descriptor was given.
  // A named descriptor takes precedence over the bind area, separately for USING and INTO.
  usingdesc = optname(usingdesc);
  intodesc = optname(intodesc);
  sqlda_t in = areaview(ctx->bn_in, nin);
  sqlda_t out = areaview(ctx->bn_out, nout);
  return rt_iqexecute(rec, nin > 0 && usingdesc == nullptr ? &in : nullptr, usingdesc, nullptr,
                      nout > 0 && intodesc == nullptr ? &out : nullptr, intodesc, nullptr);
}

int bndclstmt(const char* cursor, const char* stmt, int flag) {
  if (sqgetctx() == nullptr) return kNoMemory;
  sqlcurs* c = lookup(cursor, CURSNODE_CURSOR);
  // The statement is looked up only if the cursor was found; otherwise both pointers go on as
  // null.
  sqlcurs* s = c != nullptr ? lookup(stmt, CURSNODE_STMT) : nullptr;
  // The statement's lookup cannot have moved the cursor record: nodes are
  // pushed at the list head and never relocated.
  if (c != nullptr) bnfreeitems(c);
  return rt_iqcddcl(c, cursor, s, flag);
}

int bndescribe(const char* stmt, sqlda_t** da, const char* descname) {
  if (sqgetctx() == nullptr) return kNoMemory;
  return rt_iqdescribe(lookup(stmt, CURSNODE_STMT + CURSNODE_CHECKED), da, optname(descname));
}

int bndbase(const char* name, int exclusive) { return rt_iqdbase(name, exclusive); }

int bnexproc(const char* text, int nin, int nout, int /*flag*/) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  sqlcurs rec{};
  rt_sqsetup(&rec);
  // The runtime takes the text as a null-terminated array of pieces, so the single string is
  // wrapped as one piece. The cast only fits the array's element type.
  char* vec[2] = {const_cast<char*>(text), nullptr};
  sqlda_t in = areaview(ctx->bn_in, nin);
  sqlda_t out = areaview(ctx->bn_out, nout);
  int rc = rt_iqexproc(&rec, vec, in.sqld, in.sqlvar, out.sqld, out.sqlvar, nullptr, 1);
  sqcursfree(&rec, ctx);
  return rc;
}

int bnconnect(int kind, const char* target, const char* name, const char* user, const char* passwd, int flag) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  rt_iqconnect(kind, target, name, user, passwd, flag);
  return sqlcodeof(sqgetctx());
}

int bndisconnect(int kind, const char* name) {
  if (sqgetctx() == nullptr) return kNoMemory;
  rt_iqdisconnect(kind, name, 0, 0);
  return sqlcodeof(sqgetctx());
}

int bnsetconn(int kind, const char* name) {
  if (sqgetctx() == nullptr) return kNoMemory;
  rt_iqsetconnect(kind, name, 0);
  return sqlcodeof(sqgetctx());
}

void bnstop() { _iqstop(); }

// ---- exported ----

QVR_API sqlda_t* qbn_alloc_isqlda(int n) try {
  // The handler keeps C++ exceptions from reaching the C caller, who sees the same null as without
  // a thread context.
  return bnsize(&sqlctx::bn_in, &sqlctx::bn_nin, n);
} catch (...) {
  return nullptr;
}

QVR_API sqlda_t* qbn_alloc_osqlda(int n) try {
  return bnsize(&sqlctx::bn_out, &sqlctx::bn_nout, n);
} catch (...) {
  return nullptr;
}

QVR_API int qbn_ibind(short type, void* data, short length, short itype, void* idata, short ilen) try {
  return bnbind(&sqlctx::bn_in, &sqlctx::bn_nin, type, data, length, itype, idata, ilen);
} catch (...) {
  return 0;
}

QVR_API int qbn_obind(short type, void* data, short length, short itype, void* idata, short ilen) try {
  return bnbind(&sqlctx::bn_out, &sqlctx::bn_nout, type, data, length, itype, idata, ilen);
} catch (...) {
  return 0;
}

QVR_API int qbn_dclcur(const char* name, char** text, int nin, int nout, int flag) try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  sqlcurs* c = lookup(name, CURSNODE_CURSOR);
  // A cursor declared before under this name first gives up its old item copies, since the new
  // DECLARE sets other pointers in the record.
  if (c != nullptr) {
    rt_sqsetup(c);
    bnfreeitems(c);
  }
  int ni = nin > 0 ? nin : 0;
  int no = nout > 0 ? nout : 0;
  // The cursor needs its own copies because the thread's area is refilled by later binds while the
  // cursor is still in use. Until the release calls below, the two guards own the copies, so an
  // early return or an exception frees them.
  itemcopy in(copyitems(ctx->bn_in, &ni, ctx));
  itemcopy out(copyitems(ctx->bn_out, &no, ctx));
  int rc = rt_iqcdcl(c, name, text, ni, in.get(), no, out.get(), flag);
  // DECLARE may have moved the cursor into a new record: the one that
  // holds the copies is found by them.
  sqlcurs* now = nullptr;
  if (in != nullptr || out != nullptr) {
    for (cursnode** pp = sqcurlist(ctx); pp != nullptr && *pp != nullptr; pp = &(*pp)->next) {
      sqlcurs* r = &(*pp)->curs;
      // Either array identifies the record, since a cursor may have only input or only output
      // items. The null tests matter: without them, a missing array would match any record with no
      // items.
      if ((in != nullptr && r->initems == in.get()) || (out != nullptr && r->outitems == out.get())) {
        now = r;
        break;
      }
    }
  }
  // If no record took the copies, the guards free them on return.
  if (now == nullptr) return rc;
  if (sqlcodeof(ctx) != 0) {
    // A failed DECLARE keeps nothing that points at the copies.
    now->initems = nullptr;
    now->outitems = nullptr;
    now->nin = 0;
    now->nout = 0;
    return rc;
  }
  // Ownership passes to the record only after success. The flag marks the items as the record's
  // own to free, so it must be set together with the releases.
  in.release();
  out.release();
  now->flags2 = static_cast<int16_t>(now->flags2 | CURS2_OWNITEMS);
  return rc;
} catch (...) {
  return qvr::entry_memory_status();
}

QVR_API int qbn_free(const char* name) try {
  if (sqgetctx() == nullptr) return kNoMemory;
  sqlcurs* c = lookup(name, CURSNODE_ANY + CURSNODE_CHECKED);
  // A null record skips the cleanup but still goes to rt_iqfree, whose result is returned. The
  // items are freed first, while the record still exists.
  if (c != nullptr) {
    rt_sqsetup(c);
    bnfreeitems(c);
  }
  return rt_iqfree(c);
} catch (...) {
  return qvr::entry_memory_status();
}

QVR_API int qbn_hostbind(hostvar* entry, short item, short hosttype, short qual, short hostlen, void* data) try {
  if (entry == nullptr) return hostlen;
  entry->hostvar = data;
  entry->item = item;
  entry->ctype = hosttype;
  entry->length = hostlen;
  // Only datetime and interval types keep the qualifier; for a CDATETYPE entry the argument is
  // ignored and 0 is stored.
  entry->qual = hosttype == CDTIMETYPE || hosttype == CINVTYPE ? qual : 0;
  return hostlen;
} catch (...) {
  return hostlen;
}
