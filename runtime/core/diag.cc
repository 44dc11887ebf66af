// Diagnostics records and GET DIAGNOSTICS. Each thread keeps a vector of
// records for its last statement: every status change appends one, warnings
// add their SQLSTATEs, and the statement start empties it. SQLSTATE itself is
// derived from SQLCODE through the SQLSTATE table (runtime/sqlstate.cc).
// Failures of this machinery are reported without a record (sqerrnodiag), so
// that it never calls itself.
#include "runtime/core/diag.h"

#include <string.h>

#include "runtime/core/cxlib.h"
#include "runtime/core/fieldcopy.h"
#include "common/export.h"
#include "runtime/sql/hostcopy.h"
#include "runtime/env/msgfile.h"
#include "runtime/core/sqlstate.h"
#include "runtime/core/status.h"
#include "values/locenv/csconv.h"
#include "values/number/rtypes.h"
#include "qvr/sqlerr.h"
#include "runtime/core/guard.h"

namespace {

constexpr int kGrowStep = 8;
constexpr size_t kTextBuf = 512;
constexpr size_t kSubstLimit = 360;

diagrec* records_of(diagvec* v) {
  return reinterpret_cast<diagrec*>(reinterpret_cast<char*>(v) + sizeof(diagvec));
}

// A zero-filled vector block for cap records, or null.
diagvec* vector_alloc(int cap) {
  size_t bytes = sizeof(diagvec) + static_cast<size_t>(cap) * sizeof(diagrec);
  auto* v = static_cast<diagvec*>(cx_zalloc(bytes));
  if (v != nullptr) v->recs = records_of(v);
  return v;
}

void copy_state(char* field, const char* state) { qvr::copy_field(field, 6, state); }

// Gives a record the thread's server and connection names.
void stamp(diagrec* r, const sqlctx* ctx) {
  qvr::copy_field(r->server, sizeof r->server, ctx->servername);
  qvr::copy_field(r->conn, sizeof r->conn, ctx->connname);
}

// Fills a record with the current SQLCODE and sqlerrm.
void record_error(diagrec* r, const sqlctx* ctx) {
  stamp(r, ctx);
  r->sqlcode = *ctx->sqlcode;
  qvr::copy_field(r->param, sizeof r->param, ctx->sqlca->sqlerrm);
}

bool is_warning_state(const char* s) { return s[0] == '0' && s[1] == '1'; }

// The byte length of the character at p in the program locale (0 at its NUL,
// never past it); bytes that form no character are stepped one at a time.
size_t char_length(const char* p) {
  if (*p == '\0') return 0;
  int l = xnv_charlen(p, static_cast<int>(strnlen(p, 4)));
  return l >= 1 ? static_cast<size_t>(l) : 1;
}

// Stores one GET DIAGNOSTICS value into the item's host variable.
void store(const itemreq& it, const void* value, int ctype, int length) {
  sqhostcopy(value, ctype, length, it.hostvar, it.ctype, it.length);
}

int statement_items(itemreq* items, sqlctx* ctx) {
  for (itemreq* it = items; it->item != 0; it++) {
    switch (it->item) {
      case 1: {
        int n = ctx->diag != nullptr ? ctx->diag->count : 0;
        store(*it, &n, CINTTYPE, 4);
        break;
      }
      case 2:
        store(*it, "N", CCHARTYPE, 2);
        break;
      case 8: {
        int rows = ctx->sqlca->sqlerrd[2];
        store(*it, &rows, CINTTYPE, 4);
        break;
      }
      default:
        sqerrnodiag(qvr::sqlerr::kDiagItem, ctx);
        return -1;
    }
  }
  return *ctx->sqlcode;
}

int record_items(itemreq* items, int index, sqlctx* ctx) {
  int count = ctx->diag != nullptr ? ctx->diag->count : 0;
  if (index < 1 || index > count) {
    sqerrnodiag(qvr::sqlerr::kDiagItem, ctx);
    return -1;
  }
  // A copy: storing an item may report an error, which appends a record and
  // can move the vector.
  diagrec rec = ctx->diag->recs[index - 1];
  int code = rec.sqlcode;
  char sqlstate[6];
  int msgno = 0;
  if (qvr::sqlstate_lookup(sqlstate, code, code == 0 ? rec.sqlstate : "", &msgno) != 0) return -1;

  char text[kTextBuf];
  int len = 0;
  int rc = msgtext(msgno != 0 ? msgno : code, text, static_cast<int16_t>(kTextBuf), &len, nullptr);
  text[kTextBuf - 1] = '\0';
  if (rc != 0 && rc != qvr::sqlerr::kMsgTextCut) len = static_cast<int>(strlen(text));
  // A final newline is not part of the message; the length counts what
  // MESSAGE_TEXT hands out.
  size_t tl = strlen(text);
  if (tl > 0 && text[tl - 1] == '\n') {
    text[tl - 1] = '\0';
    if (len > 0 && static_cast<size_t>(len) == tl) len--;
  }

  const char* cls = msgno != 0 ? "ISO 9075" : "IX";
  const char* sub = msgno != 0 ? "ISO 9075" : "IX000";
  for (itemreq* it = items; it->item != 0; it++) {
    switch (it->item) {
      case 3: store(*it, sqlstate, CCHARTYPE, 6); break;
      case 4: store(*it, cls, CCHARTYPE, 20); break;
      case 5: store(*it, sub, CCHARTYPE, 20); break;
      case 6:
        if (rec.param[0] != '\0') {
          char built[kTextBuf];
          msgsubst(code, built, rec.param);
          store(*it, built, CCHARTYPE, static_cast<int>(kTextBuf));
        } else {
          store(*it, text, CCHARTYPE, static_cast<int>(kTextBuf));
        }
        break;
      case 7: store(*it, &len, CINTTYPE, 4); break;
      case 9: store(*it, rec.server, CCHARTYPE, 256); break;
      case 10: store(*it, rec.conn, CCHARTYPE, 256); break;
      case 11: store(*it, &rec.sqlcode, CLONGTYPE, 4); break;
      default: break;  // 8 and unknown codes store nothing here
    }
  }
  return *ctx->sqlcode;
}

}  // namespace

void diagreset(sqlctx* ctx) {
  memcpy(ctx->sqlstate, "00000", 6);
  ctx->flags = static_cast<uint16_t>(ctx->flags & ~CTX_VENDOR_WARN);
  ctx->connstmt = 0;
  if (ctx->diag == nullptr && diaggrow(ctx) != 0) return;
  ctx->diag->count = 0;
  ctx->diag->recs[0].sqlstate[0] = '\0';
}

int diaggrow(sqlctx* ctx) {
  diagvec* old = ctx->diag;
  if (old == nullptr) {
    diagvec* v = vector_alloc(kGrowStep);
    if (v == nullptr) {
      sqerrnodiag(qvr::sqlerr::kNoMemory, ctx);
      return -1;
    }
    ctx->diag = v;
    ctx->diagcap = kGrowStep;
    return 0;
  }
  if (ctx->diagcap > old->count) return 0;
  int cap = ctx->diagcap;
  while (cap <= old->count) {
    if (cap > (1 << 24)) {  // far beyond any statement; the size would overflow
      sqerrnodiag(qvr::sqlerr::kNoMemory, ctx);
      return -1;
    }
    cap += kGrowStep;
  }
  diagvec* v = vector_alloc(cap);
  if (v == nullptr) {
    sqerrnodiag(qvr::sqlerr::kNoMemory, ctx);
    return -1;
  }
  v->count = old->count;
  memcpy(v->recs, old->recs, static_cast<size_t>(ctx->diagcap) * sizeof(diagrec));
  ctx->diag = v;
  ctx->diagcap = cap;
  cx_free(old);
  return 0;
}

int diagappend(sqlctx* ctx) {
  if (ctx->diag == nullptr) return -1;
  if (diaggrow(ctx) != 0) return -1;
  diagvec* v = ctx->diag;
  diagrec* r = v->recs;
  int code = *ctx->sqlcode;
  if (code == 0 && v->count > 0) {
    for (int i = 0; i < v->count; i++) stamp(&r[i], ctx);
    return 0;
  }
  if (code != 0 && v->count > 0 && is_warning_state(r[0].sqlstate)) {
    // The error replaces all warnings.
    record_error(&r[0], ctx);
    copy_state(r[0].sqlstate, "00000");
    v->count = 1;
    return 0;
  }
  if (code != 0 && v->count > 0 && r[v->count - 1].sqlcode == 0) {
    record_error(&r[v->count - 1], ctx);
    return 0;
  }
  diagrec* n = &r[v->count];
  record_error(n, ctx);
  // An error record carries no SQLSTATE text of its own (a warning pending in
  // record 0 is replaced by the error), so it is never taken for a warning.
  if (code != 0) n->sqlstate[0] = '\0';
  v->count++;
  return 0;
}

int sqlstateset(sqlctx* ctx) {
  if (ctx->diag == nullptr && diaggrow(ctx) != 0) return -1;
  char state[6];
  copy_state(state, ctx->diag->recs[0].sqlstate);
  int msgno = 0;
  return qvr::sqlstate_lookup(ctx->sqlstate, *ctx->sqlcode, state, &msgno);
}

int warnmsgno(const char* state) {
  static const struct {
    char state[6];
    int msgno;
  } table[] = {
      {"01000", 36001}, {"01003", 36003}, {"01004", 36004}, {"01006", 36006},
      {"01007", 36117}, {"01I01", 36106}, {"01I03", 36108}, {"01I04", 36109},
      {"01I05", 36110}, {"01I06", 36112}, {"01I07", 36111}, {"01I08", 36113},
      {"01I09", 36114},
      // The two server warnings without a message of their own show the
      // general warning text.
      {"01I10", 36001}, {"01I11", 36001},
  };
  if (state == nullptr) return 0;
  for (const auto& e : table)
    if (strncmp(e.state, state, 5) == 0 && strnlen(state, 6) == 5) return e.msgno;
  return 0;
}

int diagaddwarn(const char* state, sqlctx* ctx) {
  if (state == nullptr || ctx == nullptr) return -1;
  if (diaggrow(ctx) != 0) return -1;
  diagvec* v = ctx->diag;
  for (int i = 0; i < v->count; i++)
    if (v->recs[i].sqlcode == 0 && strncmp(v->recs[i].sqlstate, state, 5) == 0) return 0;
  // A warning that became the statement's SQLSTATE waits in record 0
  // uncounted; count it before another warning takes the next place.
  if (v->count == 0 && v->recs[0].sqlstate[0] != '\0') {
    if (strncmp(v->recs[0].sqlstate, state, 5) == 0) return 0;
    v->count = 1;
    if (diaggrow(ctx) != 0) return -1;
    v = ctx->diag;
  }
  if (*ctx->sqlcode != 0 || strcmp(ctx->sqlstate, "00000") != 0) {
    diagrec* r = &v->recs[v->count];
    stamp(r, ctx);
    r->sqlcode = 0;
    r->param[0] = '\0';
    copy_state(r->sqlstate, state);
    v->count++;
  } else {
    copy_state(ctx->sqlstate, state);
    diagrec* r = &v->recs[0];
    copy_state(r->sqlstate, state);
    r->sqlcode = 0;
    r->param[0] = '\0';
    stamp(r, ctx);
  }
  return 0;
}

void diagsrvwarn(int bits, sqlctx* ctx) {
  static const struct {
    int bit;
    const char* vendor;
    const char* plain;
  } table[] = {
      {1, "01I01", "01006"}, {2, "01I03", "01003"}, {4, "01I04", "01007"},
      {8, "01I05", "01I05"}, {16, "01I06", "01I06"}, {32, "01I10", "01I11"},
  };
  if (ctx == nullptr) return;
  bool vendor = (ctx->flags & CTX_VENDOR_WARN) != 0 || ctx->connstmt != 0;
  for (const auto& e : table)
    if ((bits & e.bit) != 0) diagaddwarn(vendor ? e.vendor : e.plain, ctx);
}

int diagwarn(int kind) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return -1;
  const char* state = nullptr;
  switch (kind) {
    case 1: state = "01004"; break;
    case 3: state = "01I09"; break;
    case 4: state = "01I07"; break;
    case 5: state = "01I08"; break;
    default: return 0;
  }
  return diagaddwarn(state, ctx);
}

void diagvendor(sqlctx* ctx) {
  if (ctx != nullptr) ctx->flags |= CTX_VENDOR_WARN;
}

void diagconnflag(sqlctx* ctx) {
  if (ctx != nullptr) ctx->connstmt = 1;
}

void ctxsetnames(const char* server, const char* conn, sqlctx* ctx) {
  if (ctx == nullptr) return;
  qvr::copy_field(ctx->servername, sizeof ctx->servername, server);
  qvr::copy_field(ctx->connname, sizeof ctx->connname, conn);
}

int rt_iqgetdiag(itemreq* items, int index) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return -1;
  if (items == nullptr) {
    sqerrnodiag(qvr::sqlerr::kDiagItem, ctx);
    return -1;
  }
  if (index == -1) return statement_items(items, ctx);
  return record_items(items, index, ctx);
}

namespace qvr {

int subst_param(const char* text, const char* param, char* out) {
  size_t o = 0;
  bool substituted = false;
  bool full = false;
  // Appends the character at *p when it fits; false once the output is full.
  auto put_char = [&](const char*& p) {
    size_t n = char_length(p);
    if (o + n > kSubstLimit) {
      full = true;
      return false;
    }
    memcpy(out + o, p, n);
    o += n;
    p += n;
    return true;
  };
  const char* p = text != nullptr ? text : "";
  while (*p != '\0' && !full) {
    if (*p != '%') {
      put_char(p);
      continue;
    }
    if (p[1] == '\0') break;  // a last "%" is dropped alone
    p += 1 + char_length(p + 1);
    if (substituted) continue;
    substituted = true;
    const char* q = param != nullptr ? param : "";
    while (*q != '\0' && put_char(q)) {
    }
  }
  out[o] = '\0';
  return static_cast<int>(o);
}

}  // namespace qvr

int msgsubst(int code, char* out, const char* param) {
  char text[kTextBuf];
  int len = 0;
  msgtext(code, text, static_cast<int16_t>(kTextBuf), &len, nullptr);
  text[kTextBuf - 1] = '\0';
  return qvr::subst_param(text, param, out);
}

QVR_API int _iqgetdiag(itemreq* items, int index) try { return rt_iqgetdiag(items, index); } catch (...) { return qvr::entry_memory_status(); }
