// The SQLI reply loop and its decoders. Replies carry no length prefix, so
// each decoder reads exactly its code's fields; every count, length and
// offset the server sends is checked against what it describes before it is
// used, and one that cannot be right ends the answer as a protocol error
// (-408) that drops the connection: nothing read from a peer ever reaches
// past sqlerrm, the fetch buffer, the row or the column names block.
#include "runtime/wire/reply.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "runtime/env/apicode.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/diag.h"
#include "runtime/env/env.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/wire/sqreq.h"
#include "runtime/core/status.h"
#include "runtime/wire/stream.h"
#include "runtime/core/tls.h"
#include "values/locenv/csconv.h"
#include "values/locenv/xnvenv.h"
#include "qvr/sqlerr.h"

extern "C" int16_t* fnFetBufSize();
extern "C" int16_t* fnFetArrSize();

namespace {

// Largest buffer a 16-bit size field holds.
constexpr int kMaxBuf = 32767;

// 1 while DBANSIWARN has no value (decided by each thread's first look-up).
std::atomic<int> ansiwarn_unset{0};

sqlca_t* ca(sqlctx* ctx) { return ctx->sqlca; }

// Marks the reply malformed: the protocol error, and the connection is gone.
int malformed(sqlctx* ctx) {
  sqprotoerr(ctx);
  return qvr::sqlerr::kProtocol;
}

// Replaces a block with a new one of n bytes (contents not kept); null when
// memory runs out (the old block is released either way).
void* renew(void* old, size_t n) {
  cx_free(old);
  return cx_malloc(n > 0 ? n : 1);
}

// sqlwarn from a warning word: sqlwarn0 and one flag per bit 0-6.
void warnflags(int bits, sqlctx* ctx) {
  char* w = &ca(ctx)->sqlwarn.sqlwarn0;
  w[0] = 'W';
  for (int n = 0; n < 7; ++n)
    if (bits & (1 << n)) w[n + 1] = 'W';
}

// FET_BUF_SIZE as a buffer size: its decimal value capped at kMaxBuf, or 0
// when it is unset or not a positive number.
int fetbufsetting() {
  const char* v = envget("FET_BUF_SIZE");
  if (v == nullptr) return 0;
  char* end;
  long n = strtol(v, &end, 10);
  if (end == v || n <= 0) return 0;
  return n > kMaxBuf ? kMaxBuf : static_cast<int>(n);
}

// Answers a server's 56: writes 56, flushes, and drops the connection.
void serverexit(sqlctx* ctx) {
  sqlconn* c = ctx->curconn;
  if (c == nullptr) return;
  sqputshort(SQ_EXIT, c->stream);
  sqflush(c->stream);
  if ((c->caps & CAP_V6) == 0) c->dbopen = 0;
  sqdropcurrent(ctx);
}

// Copies a statement's description and buffer fields into its cursor.
void copydescription(sqlcurs* to, const sqlcurs* from) {
  to->type = from->type;
  to->id = from->id;
  to->rowsize = from->rowsize;
  to->ncols = from->ncols;
  to->coldesc = from->coldesc;
  to->bufsize = from->bufsize;
  to->rowsleft = from->rowsleft;
  to->fetchbuf = from->fetchbuf;
  to->currow = from->currow;
  to->colnames = from->colnames;
}

// Reads a 16-bit length and that many bytes (padded) as a new text; *out is
// null when the length is 0 and nullok is set, else an empty text. Returns 0
// or -406 (the bytes are still consumed).
int readtext(sqlstream* s, char** out, bool nullok) {
  int n = sqgetushort(s);
  *out = nullptr;
  if (n == 0 && nullok) return 0;
  char* t = static_cast<char*>(cx_malloc(static_cast<size_t>(n) + 1));
  if (t == nullptr) {
    sqskip(n, s);
    return qvr::sqlerr::kNoMemory;
  }
  sqgetpad(t, n, s);
  t[n] = '\0';
  *out = t;
  return 0;
}

}  // namespace

namespace qvr {

int storedsize(int type, int len) {
  switch (type & 0x1F) {
    case 0: case 15: return len;
    case 1: return 2;
    case 2: case 4: case 6: case 7: return 4;
    case 3: return 8;
    case 5: case 8: return (((len >> 8) & 0xFF) + (len & 1) + 3) / 2;
    case 10: case 14: return (((len >> 8) & 0xFF) + 3) / 2;
    case 11: case 12: return 56;
    case 13: case 16: return (len & 0xFF) + 1;
    default: return 0;
  }
}

dbopenrec* redirectget(sqlctx* ctx) {
  if (ctx->reconnect == nullptr) ctx->reconnect = static_cast<dbopenrec*>(cx_zalloc(sizeof(dbopenrec)));
  return ctx->reconnect;
}

void redirectfree(sqlctx* ctx) {
  if (ctx == nullptr) return;
  dbopenrec* b = ctx->reconnect;
  if (b == nullptr) return;
  cx_free(b->server);
  cx_free(b->database);
  cx_free(b->options);
  cx_free(b->log);
  cx_free(b->grpmember);
  cx_free(b->grpname);
  cx_free(b);
  ctx->reconnect = nullptr;
  ctx->reconnect_pending = 0;
}

}  // namespace qvr

void sqprotoerr(sqlctx* ctx) {
  if (*ctx->sqlcode >= 0) sqsetcode(qvr::sqlerr::kProtocol);
  sqdropcurrent(ctx);
}

// ---- readers ----

int sqrderror(sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return qvr::sqlerr::kProtocol;
  int code = sqgetshort(s);
  if (code == qvr::sqlerr::kServerInfo) {
    sqskipshorts(2, s);
    int n = sqgetshort(s);
    if (n < 0) return malformed(ctx);
    sqskip(n, s);
    return 0;
  }
  ca(ctx)->sqlerrd[1] = sqgetshort(s);
  ca(ctx)->sqlerrd[4] = sqgetshort(s);
  if (code != qvr::sqlerr::kServerNoText) {
    int n = sqgetshort(s);
    if (n < 0) return malformed(ctx);
    int k = n < 72 ? n : 72;
    char* m = ca(ctx)->sqlerrm;
    sqgetbytes(m, k, s);
    if (k & 1) sqskippadbyte(s);
    m[k < 71 ? k : 71] = '\0';
    sqskip(n - k, s);
  }
  sqsetcode(code != 0 ? code : qvr::sqlerr::kServerNoCode);
  return 0;
}

int sqrdrowserr(sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return qvr::sqlerr::kProtocol;
  ca(ctx)->sqlerrd[2] = sqgetlong(s);
  return sqrderror(ctx);
}

int sqrddone(sqlcurs* cursor, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return qvr::sqlerr::kProtocol;
  int bits = sqgetshort(s);
  diagappend(ctx);
  sqsetwarn(bits, ctx);
  ca(ctx)->sqlerrd[2] = sqgetlong(s);
  ca(ctx)->sqlerrd[5] = sqgetlong(s);
  ca(ctx)->sqlerrd[1] = sqgetlong(s);
  if (cursor != nullptr) cursor->flags |= CURS_EOD;
  return 0;
}

int sqrdcost(sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return qvr::sqlerr::kProtocol;
  ca(ctx)->sqlerrd[0] = sqgetlong(s);
  ca(ctx)->sqlerrd[3] = sqgetlong(s);
  return 0;
}

int sqrdrow(sqlcurs* cursor, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return qvr::sqlerr::kProtocol;
  int bits = sqgetshort(s);
  if (bits != 0) warnflags(bits, ctx);
  int n = sqgetshort(s);
  // An insert cursor's buffer counts the rows that still fit: no row may
  // arrive into it.
  if (n < 0 || cursor->type == 6) {
    if (n > 0) sqskip(n, s);
    return malformed(ctx);
  }
  if (n != cursor->rowsize) {
    sqskip(n, s);
    sqsetcode(qvr::sqlerr::kRowSize);
  } else {
    // The row must land inside the fetch buffer.
    long used = (cursor->fetchbuf != nullptr && cursor->currow != nullptr)
                    ? static_cast<long>(cursor->currow - cursor->fetchbuf)
                    : -1;
    if (used < 0 || used + n > cursor->bufsize || cursor->rowsleft >= kMaxBuf) {
      sqskip(n, s);
      return malformed(ctx);
    }
    sqgetpad(cursor->currow, n, s);
    cursor->rowsleft++;
    cursor->currow += n;
  }
  cursor->flags &= static_cast<uint16_t>(~CURS_EOD);
  return 0;
}

int sqrdrownums(sqlcurs* cursor, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return qvr::sqlerr::kProtocol;
  cursor->flags &= static_cast<uint16_t>(~CURS_SCROLLFAIL);
  int32_t first = sqgetlong(s);
  if (cursor->rowsleft > 0) {
    int64_t last = static_cast<int64_t>(first) + cursor->rowsleft - 1;
    if (last > INT32_MAX) return malformed(ctx);
    cursor->firstrow = first;
    cursor->lastrow = static_cast<int32_t>(last);
  }
  return 0;
}

namespace {

// Statement types whose describe carries a row description.
bool returnsrows(int type, const sqlcurs* cursor) {
  return type == 2 || type == 3 || type == 56 || (type == 6 && (cursor->flags & CURS_ONESHOT) == 0);
}

// Forgets a cursor's description and buffers after a failure.
void dropdescription(sqlcurs* c) {
  cx_free(c->coldesc);
  c->coldesc = nullptr;
  cx_free(c->fetchbuf);
  c->fetchbuf = nullptr;
  c->currow = nullptr;
  c->ncols = 0;
  c->rowsize = 0;
  c->bufsize = 0;
  c->rowsleft = 0;
}

}  // namespace

int sqcvtcolnames(sqlcurs* cursor, int m) {
  xn_cvrec* cv = xnv_env.cv_fromdb;
  int n = cursor->ncols;
  if (cv == nullptr || n <= 0 || cursor->colnames == nullptr) return m;
  // Each name runs from its offset to its NUL, or to the end of the block:
  // names are found by offset, so offsets out of order or shared still
  // give whole names and never a negative length.
  const char* old = cursor->colnames;
  long total = 0;
  for (int i = 0; i < n; ++i) {
    int off = cursor->coldesc[i].nameoff;
    int len = static_cast<int>(strnlen(old + off, static_cast<size_t>(m - off)));
    int count = len;
    int k = csconvlen(cv, old + off, &count);
    if (k < 0) {
      sqsetcode(getlcerrno() != 0 ? getlcerrno() : qvr::sqlerr::kConvFailed);
      return -1;
    }
    total += k + 1;
  }
  if (total > 0xFFFF) {
    sqsetcode(qvr::sqlerr::kConvFailed);
    return -1;
  }
  char* names = static_cast<char*>(cx_malloc(static_cast<size_t>(total) + 1));
  if (names == nullptr) {
    sqsetcode(qvr::sqlerr::kNoMemory);
    return -1;
  }
  long at = 0;
  for (int i = 0; i < n; ++i) {
    int off = cursor->coldesc[i].nameoff;
    int count = static_cast<int>(strnlen(old + off, static_cast<size_t>(m - off)));
    int trunc = 0;
    int k = csconv(cv, old + off, &count, names + at, static_cast<int>(total - at), &trunc);
    if (k < 0 || trunc) {
      cx_free(names);
      sqsetcode(k < 0 && getlcerrno() != 0 ? getlcerrno() : qvr::sqlerr::kConvFailed);
      return -1;
    }
    names[at + k] = '\0';
    cursor->coldesc[i].nameoff = static_cast<uint16_t>(at);
    at += k + 1;
  }
  names[at] = '\0';
  cx_free(cursor->colnames);
  cursor->colnames = names;
  return static_cast<int>(at);
}

int sqrddescribe(sqlcurs* cursor, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return qvr::sqlerr::kProtocol;
  cursor->type = static_cast<int16_t>(sqgetshort(s));
  cursor->id = static_cast<int16_t>(sqgetshort(s));
  ca(ctx)->sqlerrd[3] = sqgetlong(s);
  if (!returnsrows(cursor->type, cursor)) {
    sqskipshorts(1, s);
    int n = sqgetshort(s);
    int m = sqgetushort(s);
    if (n < 0) return malformed(ctx);
    sqskip(n * 8, s);
    sqskip(m, s);
    // Rows buffered, or an insert cursor's count of free rows, belong to
    // the statement described before: none of them is left.
    cursor->rowsleft = 0;
    cursor->currow = cursor->fetchbuf;
    if (cursor->type == 1 || cursor->type == 12 || cursor->type == 38) diagvendor(ctx);
    return 0;
  }
  int rowsize = sqgetshort(s);
  int n = sqgetshort(s);
  int m = sqgetushort(s);
  if (rowsize < 0 || n < 0) {
    dropdescription(cursor);
    return malformed(ctx);
  }
  cursor->rowsize = static_cast<int16_t>(rowsize);
  cursor->ncols = static_cast<int16_t>(n);
  cursor->bufsize = 0;
  cursor->rowsleft = 0;
  cursor->currow = cursor->fetchbuf;
  if (n == 0) {
    // No columns: a names block, if any, still has to leave the stream.
    sqskip(m, s);
  } else {
    auto* cols = static_cast<sqlcoldesc*>(cx_malloc(sizeof(sqlcoldesc) * static_cast<size_t>(n)));
    if (cols == nullptr) {
      sqskip(n * 8, s);
      sqskip(m, s);
      dropdescription(cursor);
      sqsetcode(qvr::sqlerr::kNoMemory);
      return 0;
    }
    cx_free(cursor->coldesc);
    cursor->coldesc = cols;
    long bufsize = 0;
    for (int i = 0; i < n; ++i) {
      int nameoff = sqgetushort(s);
      int dataoff = sqgetshort(s);
      int type = sqgetshort(s);
      int len = sqgetshort(s);
      int base = type & ~0x700;
      // The column must lie inside the row and its name inside the block.
      int size = qvr::storedsize(base, len);
      if (size < 0 || dataoff < 0 || dataoff + size > rowsize || nameoff > m) {
        dropdescription(cursor);
        return malformed(ctx);
      }
      cols[i].nameoff = static_cast<uint16_t>(nameoff);
      cols[i].dataoff = static_cast<int16_t>(dataoff);
      cols[i].type = static_cast<int16_t>(base);
      cols[i].length = static_cast<int16_t>(len);
      cols[i].nullable = (type & 0x100) == 0 ? 1 : 0;
      if (base == 11 || base == 12) {
        bufsize = rowsize;
        if (cursor->flags & CURS_DEFERPREP) {
          int f = fetbufsetting();
          if (f >= bufsize) bufsize = f;
        }
      }
    }
    if (bufsize == 0) {
      bufsize = rowsize <= 512 ? 1024 : rowsize <= 1024 ? 2048 : rowsize;
      int f = fetbufsetting();
      if (f >= bufsize) bufsize = f;
    }
    long proc = static_cast<uint16_t>(*fnFetBufSize());
    if (bufsize < proc) bufsize = proc;
    long a = *fnFetArrSize();
    if (a > 0 && static_cast<long>(rowsize) * a > bufsize) bufsize = static_cast<long>(rowsize) * a;
    if (bufsize > kMaxBuf) bufsize = kMaxBuf;
    if (bufsize < rowsize) bufsize = rowsize;
    cursor->fetchbuf = static_cast<unsigned char*>(renew(cursor->fetchbuf, static_cast<size_t>(bufsize)));
    if (cursor->fetchbuf == nullptr) {
      sqskip(m, s);
      dropdescription(cursor);
      sqsetcode(qvr::sqlerr::kNoMemory);
      return 0;
    }
    cursor->bufsize = static_cast<int16_t>(bufsize);
    cursor->currow = cursor->fetchbuf;
    // One byte more than the block holds, so the last name always ends.
    cursor->colnames = static_cast<char*>(renew(cursor->colnames, static_cast<size_t>(m) + 1));
    if (cursor->colnames == nullptr) {
      sqskip(m, s);
      dropdescription(cursor);
      sqsetcode(qvr::sqlerr::kNoMemory);
      return 0;
    }
    sqgetpad(cursor->colnames, m, s);
    cursor->colnames[m] = '\0';
    if (xnv_env.cv_fromdb != nullptr && m > 0 && !qvr::apimap_active) {
      int mm = sqcvtcolnames(cursor, m);
      if (mm < 0) return 0;  // the error is set; the old names stay
      m = mm;
    }
    if (qvr::apimap_active) {
      cursor->cnames = static_cast<char*>(renew(cursor->cnames, static_cast<size_t>(m) + 1));
      if (cursor->cnames == nullptr) {
        sqsetcode(qvr::sqlerr::kNoMemory);
        return 0;
      }
      if (apimaprecv(cursor->colnames, cursor->cnames, m) != 0) memset(cursor->cnames, 0, static_cast<size_t>(m) + 1);
    }
  }
  if (cursor->type == 6 && cursor->rowsize > 0) cursor->rowsleft = cursor->bufsize / cursor->rowsize;
  return 0;
}

int sqrdredirect(sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return qvr::sqlerr::kProtocol;
  dbopenrec* b = qvr::redirectget(ctx);
  if (b == nullptr) {
    // Still consume the reply so the stream stays in step.
    for (int i = 0; i < 2; ++i) sqskip(sqgetushort(s), s);
    sqskip(6, s);
    for (int i = 0; i < 2; ++i) sqskip(sqgetushort(s), s);
    sqsetcode(qvr::sqlerr::kNoMemory);
    return 0;
  }
  cx_free(b->server);
  cx_free(b->database);
  cx_free(b->options);
  cx_free(b->log);
  b->server = b->database = b->options = b->log = nullptr;
  int rc = readtext(s, &b->server, true);
  rc |= readtext(s, &b->database, false);
  b->kind = sqgetshort(s);
  b->flags = sqgetlong(s);
  rc |= readtext(s, &b->options, true);
  rc |= readtext(s, &b->log, true);
  if (rc != 0) {
    sqsetcode(qvr::sqlerr::kNoMemory);
    return 0;
  }
  ctx->reconnect_pending = 1;
  return 0;
}

// ---- warnings ----

void sqsetwarn(int bits, sqlctx* ctx) {
  if (ctx->ansiwarn_state != 0) {
    ctx->ansiwarn_state = 0;
    ansiwarn_unset.store(envget("DBANSIWARN") == nullptr ? 1 : 0, std::memory_order_relaxed);
  }
  if (ansiwarn_unset.load(std::memory_order_relaxed)) bits &= ~0x10;
  if (bits == 0) return;
  diagsrvwarn(bits, ctx);
  warnflags(bits, ctx);
}

void sqsetwarnctx(int bits) {
  sqlctx* ctx = sqgetctx();
  if (ctx != nullptr) sqsetwarn(bits, ctx);
}

void sqansiwarnreset() {
  sqlctx* ctx = sqgetctx();
  if (ctx != nullptr) ctx->ansiwarn_state = 0;
  ansiwarn_unset.store(0, std::memory_order_relaxed);
}

int sqansiwarnunset() { return ansiwarn_unset.load(std::memory_order_relaxed); }

// ---- the loops ----

int sqreplydrain(sqlctx* ctx) {
  sqlconn* c = ctx != nullptr ? ctx->curconn : nullptr;
  if (c == nullptr || !c->optmsg || ctx->reply_pending || sqpending(c->stream) <= 0) return 0;
  c->optmsg = 0;
  sqlcurs scratch{};
  sqreplyloop(&scratch, 0, ctx);
  cx_free(scratch.coldesc);
  cx_free(scratch.fetchbuf);
  cx_free(scratch.colnames);
  cx_free(scratch.cnames);
  if (ctx->curconn == c) c->optmsg = 1;  // unless the answer dropped the connection
  return 1;
}

int sqreplyloop(sqlcurs* cursor, int defer, sqlctx* ctx) {
  sqlcurs none{};
  if (cursor == nullptr) cursor = &none;
  sqlconn* c = ctx->curconn;
  if (c == nullptr) {
    if (*ctx->sqlcode >= 0) sqsetcode(qvr::sqlerr::kNoConnection);
    return *ctx->sqlcode;
  }
  if (c->optmsg && defer == 1) return *ctx->sqlcode;
  sqendmsg(ctx);
  for (;;) {
    sqlstream* s = sqctxstream(ctx);
    if (s == nullptr) break;
    int code = sqgetshort(s);
    ctx->reply_pending = 0;
    int rc = 0;
    switch (code) {
      case SQ_R_DESCRIBE: {
        sqlcurs* l = cursor->link;
        if (l != nullptr && (l->flags & CURS_LINKED) &&
            ((ctx->flags & CTX_DEFER_PREPARE) || (l->flags & CURS_DEFERPREP))) {
          // The cursor takes the statement's description; buffers of its
          // own that it does not share with the statement are released.
          // The blocks it shares are the statement's, which the reader
          // may free or replace: the cursor lets go of them first, so it
          // never keeps a pointer to a freed block.
          if (cursor->coldesc == l->coldesc) cursor->coldesc = nullptr;
          if (cursor->fetchbuf == l->fetchbuf) {
            cursor->fetchbuf = nullptr;
            cursor->currow = nullptr;
          }
          if (cursor->colnames == l->colnames) cursor->colnames = nullptr;
          rc = sqrddescribe(l, ctx);
          // A malformed description dropped the connection, and with it
          // the records on its list: touch neither.
          if (rc == qvr::sqlerr::kProtocol) break;
          cx_free(cursor->coldesc);
          cx_free(cursor->fetchbuf);
          cx_free(cursor->colnames);
          copydescription(cursor, l);
        } else {
          rc = sqrddescribe(cursor, ctx);
        }
        break;
      }
      case SQ_R_CLOSED: cursor->flags2 |= 0x02; break;
      case SQ_R_EOT: break;
      case SQ_R_ERROR: rc = sqrderror(ctx); break;
      case SQ_R_ROW: rc = sqrdrow(cursor, ctx); break;
      case SQ_R_DONE: rc = sqrddone(cursor, ctx); break;
      case SQ_R_ROWSERR: rc = sqrdrowserr(ctx); break;
      case SQ_R_ROWNUMS: rc = sqrdrownums(cursor, ctx); break;
      case SQ_R_COST: rc = sqrdcost(ctx); break;
      case SQ_R_EXIT: serverexit(ctx); break;
      case SQ_R_REDIRECT: rc = sqrdredirect(ctx); break;
      default:
        sqprotoerr(ctx);
        rc = qvr::sqlerr::kProtocol;
        break;
    }
    if (rc == qvr::sqlerr::kProtocol || code == SQ_R_EOT || code == SQ_R_EXIT) break;
  }
  ctx->reply_pending = 0;
  return *ctx->sqlcode;
}

int sqreplytail(int code, sqlctx* ctx) {
  while (code == SQ_R_ERROR) {
    if (sqrderror(ctx) == qvr::sqlerr::kProtocol) return *ctx->sqlcode;
    sqlstream* s = sqctxstream(ctx);
    if (s == nullptr) return *ctx->sqlcode;
    code = sqgetshort(s);
  }
  if (code == SQ_R_EXIT)
    serverexit(ctx);
  else if (code != SQ_R_EOT)
    sqprotoerr(ctx);
  ctx->reply_pending = 0;
  return *ctx->sqlcode;
}

int sqendreply(sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) {
    if (*ctx->sqlcode >= 0) sqsetcode(qvr::sqlerr::kNoConnection);
    return *ctx->sqlcode;
  }
  sqendmsg(ctx);
  int code = sqgetshort(s);
  ctx->reply_pending = 0;
  return sqreplytail(code, ctx);
}

int sqrdnames(int* count, char** names, int max, char** area, int* room, const char* suffix,
              sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return qvr::sqlerr::kProtocol;
  int slen = suffix != nullptr ? static_cast<int>(strlen(suffix)) : 0;
  for (;;) {
    int n = sqgetushort(s);
    if (n == 0) break;
    if (n == 0xFFFF) return malformed(ctx);
    if (*count >= max || slen + n + 1 >= *room) {
      sqskip(n, s);
      continue;
    }
    char* p = *area;
    sqgetpad(p, n, s);
    if (n > 0) {
      names[*count] = p;
      ++*count;
      memcpy(p + n, suffix != nullptr ? suffix : "", static_cast<size_t>(slen));
      p[n + slen] = '\0';
      *area = p + n + slen + 1;
      *room -= n + slen + 1;
    }
  }
  return 0;
}

int sqrdexitreply(sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return *ctx->sqlcode;
  int code = sqgetshort(s);
  ctx->reply_pending = 0;
  int rc;
  switch (code) {
    case SQ_R_ERROR: rc = sqrderror(ctx); break;
    case SQ_R_DONE: rc = sqrddone(nullptr, ctx); break;
    case SQ_R_ROWSERR: rc = sqrdrowserr(ctx); break;
    default: sqprotoerr(ctx); return *ctx->sqlcode;
  }
  if (rc == qvr::sqlerr::kProtocol || (s = sqctxstream(ctx)) == nullptr) return *ctx->sqlcode;
  code = sqgetshort(s);
  if (code == SQ_R_COST) {
    if (sqrdcost(ctx) == qvr::sqlerr::kProtocol) return *ctx->sqlcode;
    code = sqgetshort(s);
  }
  return sqreplytail(code, ctx);
}

int sqrddbnames(int* count, char** names, int max, char** area, int* room, const char* suffix,
                sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) {
    if (*ctx->sqlcode >= 0) sqsetcode(qvr::sqlerr::kNoConnection);
    return *ctx->sqlcode;
  }
  sqendmsg(ctx);
  int code = sqgetshort(s);
  ctx->reply_pending = 0;
  int rc;
  if (code == SQ_R_ERROR) {
    rc = sqrderror(ctx);
  } else if (code == SQ_R_DBNAMES || code == SQ_R_DBNAMESX) {
    rc = sqrdnames(count, names, max, area, room, suffix, ctx);
  } else {
    sqprotoerr(ctx);
    return *ctx->sqlcode;
  }
  if (rc == qvr::sqlerr::kProtocol || (s = sqctxstream(ctx)) == nullptr) return *ctx->sqlcode;
  int next = sqgetshort(s);
  if (next == SQ_R_EXIT) {
    sqputshort(SQ_EXIT, s);
    sqflush(s);
    return sqrdexitreply(ctx);
  }
  if (next != SQ_R_EOT) {
    sqprotoerr(ctx);
    return *ctx->sqlcode;
  }
  if (code == SQ_R_DBNAMESX) {
    sqputshort(SQ_EXIT, s);
    sqflush(s);
    return sqrdexitreply(ctx);
  }
  return *ctx->sqlcode;
}
