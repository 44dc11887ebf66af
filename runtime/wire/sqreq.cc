// The SQLI statement requests: one writer per request message of the
// catalogue, writing into the stream of the thread's current connection.
// Lengths that the 16-bit count fields of the wire cannot carry are refused
// before anything is written, so a refused message never leaves half of
// itself in the send buffer.
#include "runtime/wire/sqreq.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "runtime/env/apicode.h"
#include "runtime/core/cxlib.h"
#include "common/export.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/core/status.h"
#include "runtime/wire/stream.h"
#include "runtime/core/tls.h"
#include "values/locenv/csconv.h"
#include "values/locenv/xnvenv.h"
#include "qvr/sqlerr.h"
#include "runtime/core/guard.h"

namespace {

// Largest text a 16-bit count field carries.
constexpr long kMaxText = 65535;

// Length of a text up to its NUL, capped just past kMaxText so that a huge
// text is refused without walking all of it twice.
long textlen(const char* t) {
  if (t == nullptr) return 0;
  return static_cast<long>(strnlen(t, static_cast<size_t>(kMaxText) + 1));
}

// Byte length of the character at p in the program locale; a value below 1
// means the bytes are not a character.
int charlen(const char* p) { return xnv_charlen(p, static_cast<int>(strnlen(p, 4))); }

}  // namespace

namespace qvr {

int apimap_active = 0;

int sendtext(const char* src, int len, const char** out, sqlctx* ctx, bool mapok) {
  if (apimap_active && mapok) {
    *out = nullptr;
    if (apibufgrow(len + 1, ctx) != 0) return qvr::sqlerr::kNoMemory;
    if (apimapsend(src, ctx->apibuf, len) != 0) return *ctx->sqlcode < 0 ? *ctx->sqlcode : qvr::sqlerr::kFileMissing;
    *out = ctx->apibuf;
    return len;
  }
  xn_cvrec* cv = xnv_env.cv_todb;
  if (cv == nullptr || len <= 0) {
    *out = src;
    return len;
  }
  // The text goes out in the database's code set, through the thread's
  // conversion buffer. A character cut off at the end of the text is as
  // invalid as a bad one: nothing of it may be sent.
  int left = len;
  int n = csconvbuf(cv, src, &left, &ctx->cvbuf);
  if (n < 0 || left != 0) {
    *out = nullptr;
    int e = getlcerrno();
    return setlcerrno(n < 0 && e < 0 ? e : qvr::sqlerr::kInvalidChar);
  }
  *out = ctx->cvbuf.data;
  return n;
}

}  // namespace qvr

sqlstream* sqctxstream(sqlctx* ctx) {
  if (ctx == nullptr || ctx->curconn == nullptr) return nullptr;
  return ctx->curconn->stream;
}

int sqendmsg(sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return -1;
  sqputshort(SQ_EOT, s);
  int rc = sqflush(s);
  ctx->reply_pending = 1;
  sqendhook(s);
  return rc;
}

void rt_sqs_id(int id, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return;
  sqputshort(SQ_ID, s);
  sqputshort(id, s);
}

void rt_sqs_fetch(int size, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return;
  sqputshort(SQ_FETCH, s);
  sqputshort(size, s);
}

void rt_sqs_sfetch(int type, int32_t position, int size, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return;
  sqputshort(SQ_SFETCH, s);
  sqputshort(type, s);
  sqputlong(position, s);
  sqputshort(size, s);
}

int sqwcommand(const char* const* texts, int count, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return 0;
  // The converted lengths first: nothing is written unless every piece
  // converts and the whole message fits.
  long total = 0;
  int pieces = 0;
  for (const char* const* p = texts; p != nullptr && *p != nullptr; ++p, ++pieces) {
    long n = textlen(*p);
    if (n > kMaxText) return sqsetcode(qvr::sqlerr::kTextTooLong);
    const char* out;
    int m = qvr::sendtext(*p, static_cast<int>(n), &out, ctx);
    if (m < 0) return sqsetcode(m);
    total += m;
    if (total > kMaxText) return sqsetcode(qvr::sqlerr::kTextTooLong);
  }
  sqputshort(SQ_COMMAND, s);
  sqputshort(count, s);
  sqputshort(static_cast<int>(total), s);
  for (int i = 0; i < pieces; ++i) {
    const char* out;
    int n = qvr::sendtext(texts[i], static_cast<int>(textlen(texts[i])), &out, ctx);
    sqputbytes(out, n, s);
  }
  if (total & 1) sqputpadbyte(s);
  return *ctx->sqlcode;
}

int sqwprepare(const char* text, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return -1;
  if (text == nullptr) text = "";
  int marks = 0;
  for (const char* p = text; *p != '\0';) {
    int n = charlen(p);
    if (n < 1) {
      sqsetcode(qvr::sqlerr::kBadLocaleChar);
      return -1;
    }
    if (*p == '?') ++marks;
    p += n;
  }
  long len = textlen(text);
  while (len > 0 && text[len - 1] == ' ') --len;
  if (len > kMaxText) {
    sqsetcode(qvr::sqlerr::kTextTooLong);
    return -1;
  }
  const char* out;
  int n = qvr::sendtext(text, static_cast<int>(len), &out, ctx);
  if (n < 0) {
    sqsetcode(n);
    return -1;
  }
  if (n > kMaxText) {
    sqsetcode(qvr::sqlerr::kTextTooLong);
    return -1;
  }
  sqputshort(SQ_PREPARE, s);
  sqputshort(marks, s);
  sqputcnt(out, n, s);
  return 0;
}

void sqwcursname(const char* name, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return;
  if (name == nullptr) name = "";
  long len = textlen(name);
  if (len > kMaxText) {
    sqsetcode(qvr::sqlerr::kTextTooLong);
    return;
  }
  const char* out;
  int n = qvr::sendtext(name, static_cast<int>(len), &out, ctx);
  if (n < 0) {  // a failed conversion sends the name as given
    out = name;
    n = static_cast<int>(len);
  }
  sqputshort(SQ_CURNAME, s);
  sqputcnt(out, n, s);
}

void sqwdatabase(const char* name, int exclusive, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return;
  if (name == nullptr) name = "";
  long len = textlen(name);
  if (len > kMaxText) {
    sqsetcode(qvr::sqlerr::kTextTooLong);
    return;
  }
  const char* out;
  int n = qvr::sendtext(name, static_cast<int>(len), &out, ctx);
  if (n < 0) {
    sqsetcode(n);
    return;
  }
  sqputshort(SQ_DATABASE, s);
  sqputcnt(out, n, s);
  sqputshort(exclusive, s);
}

namespace {

// Reads a whole file of at most kMaxText bytes with line ends translated
// ("\r\n" becomes "\n"). Returns 0 and the buffer (the caller frees it with
// cx_free) and its length; kFileClose with the buffer as well when only
// the close failed; or another negative code and no buffer.
int readprocfile(const char* path, char** buf, int* len) {
  *buf = nullptr;
  *len = 0;
  int fd = cx_open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return qvr::sqlerr::kFileMissing;
  // One byte more than the limit tells a file that is too large.
  char* data = static_cast<char*>(cx_malloc(static_cast<size_t>(kMaxText) + 1));
  if (data == nullptr) {
    cx_close(fd);
    return qvr::sqlerr::kNoMemory;
  }
  long got = 0;
  while (got <= kMaxText) {
    ssize_t r = cx_read(fd, data + got, static_cast<size_t>(kMaxText + 1 - got));
    if (r < 0) {
      cx_free(data);
      cx_close(fd);
      return qvr::sqlerr::kFileRead;
    }
    if (r == 0) break;
    got += r;
  }
  if (got > kMaxText) {
    cx_free(data);
    cx_close(fd);
    return qvr::sqlerr::kFileMissing;
  }
  int rc = cx_close(fd) != 0 ? qvr::sqlerr::kFileClose : 0;
  long w = 0;
  for (long r = 0; r < got; ++r) {
    if (data[r] == '\r' && r + 1 < got && data[r + 1] == '\n') continue;
    data[w++] = data[r];
  }
  *buf = data;
  *len = static_cast<int>(w);
  return rc;
}

}  // namespace

int sqwprocfile(const char* filename, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return 0;
  if (filename == nullptr) return sqsetcode(qvr::sqlerr::kFileMissing);
  size_t nlen = strnlen(filename, 129);
  if (nlen > 128) return sqsetcode(qvr::sqlerr::kFileMissing);
  char path[129];
  memcpy(path, filename, nlen);
  while (nlen > 0 && path[nlen - 1] == ' ') --nlen;
  path[nlen] = '\0';
  if (nlen == 0) return sqsetcode(qvr::sqlerr::kFileMissing);

  char* data;
  int n;
  int rc = readprocfile(path, &data, &n);
  if (rc != 0 && rc != qvr::sqlerr::kFileClose) return sqsetcode(rc);
  const char* out;
  int m = qvr::sendtext(data, n, &out, ctx);
  if (m < 0 || m > kMaxText) {
    cx_free(data);
    sqputshort(SQ_ABANDON, s);
    return sqsetcode(qvr::sqlerr::kFileRead);
  }
  sqputshort(SQ_COMMAND, s);
  sqputshort(0, s);
  sqputshort(m, s);
  sqputpad(out, m, s);
  cx_free(data);
  if (rc == qvr::sqlerr::kFileClose) {
    sqputshort(SQ_ABANDON, s);
    return sqsetcode(rc);
  }
  return 0;
}

void sqwrows(sqlcurs* cursor, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr || cursor == nullptr) return;
  int r = cursor->rowsize;
  int k = 0;
  if (r > 0) {
    if (cursor->fetchbuf != nullptr && cursor->currow != nullptr && cursor->currow > cursor->fetchbuf)
      k = static_cast<int>((cursor->currow - cursor->fetchbuf) / r);
  } else {
    k = cursor->rowsleft;
  }
  sqputshort(SQ_ROWS, s);
  sqputshort(r, s);
  sqputshort(k, s);
  if (r <= 0) return;
  ctx->reply_pending = 1;
  for (int i = 0; i < k; ++i)
    sqputpad(reinterpret_cast<const unsigned char*>(cursor->fetchbuf) + static_cast<long>(i) * r, r, s);
  ctx->reply_pending = 0;
}

int sqwsrvinfo(int info, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return -1;
  sqputshort(SQ_INFO, s);
  if (info) {
    sqputshort(1, s);
    sqputshort(0, s);
  }
  sqputshort(0, s);
  return sqflush(s);
}

int sqwenvlist(const char* const* names, const char* const* values, int n, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return 0;
  long total = 6;
  long maxname = 0;
  long maxvalue = 0;
  for (int i = 0; i < n; ++i) {
    long nl = textlen(names[i]);
    long vl = textlen(values[i]);
    if (nl > kMaxText || vl > kMaxText) return sqsetcode(qvr::sqlerr::kTextTooLong);
    nl += nl & 1;
    vl += vl & 1;
    if (nl > maxname) maxname = nl;
    if (vl > maxvalue) maxvalue = vl;
    total += nl + vl + 4;
    if (total > kMaxText) return sqsetcode(qvr::sqlerr::kTextTooLong);
  }
  sqputshort(SQ_INFO, s);
  sqputshort(6, s);
  sqputshort(static_cast<int>(total), s);
  sqputshort(static_cast<int>(maxname), s);
  sqputshort(static_cast<int>(maxvalue), s);
  for (int i = 0; i < n; ++i) {
    sqputcnt(names[i], static_cast<int>(textlen(names[i])), s);
    sqputcnt(values[i], static_cast<int>(textlen(values[i])), s);
  }
  sqputshort(0, s);
  sqputshort(0, s);
  return 0;
}

int sqwversion(sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return -1;
  sqputshort(SQ_VERSION, s);
  sqputshort(SQ_EOT, s);
  return sqflush(s);
}

void sqwblobcount(int count, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return;
  sqputshort(SQ_BLOBCOUNT, s);
  sqputshort(count, s);
}

void sqwrollback(sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return;
  sqputshort(SQ_ROLLBACK, s);
  sqputshort(0, s);
}

int sqwcode(int code, sqlctx* ctx) {
  switch (code) {
    case SQ_OPEN: case SQ_EXECUTE: case SQ_CLOSE: case SQ_RELEASE: case SQ_SELINTO:
    case SQ_COMMIT: case SQ_NDESCRIBE: case SQ_SCROLL: case SQ_DBLIST: case SQ_BEGIN:
    case SQ_CLOSEDB: case SQ_ABANDON: case SQ_HOLD: case SQ_WANTDONE: case SQ_EXIT:
    case SQ_EXPROC: case SQ_TXPROBE: case SQ_REOPT: case SQ_AUTOFREE: case SQ_DEFPREP:
      break;
    default:
      return -1;
  }
  sqlstream* s = sqctxstream(ctx);
  if (s != nullptr) sqputshort(code, s);
  return 0;
}

int sqcountph(const char* text) {
  if (text == nullptr) return 0;
  enum { None, Brace, Dash } comment = None;
  char quote = 0;
  int count = 0;
  for (const char* p = text; *p != '\0';) {
    int n = charlen(p);
    if (n < 1) n = 1;
    char c = *p;
    if (c == '{') {
      comment = Brace;
    } else if (c == '-' && p[1] == '-') {
      comment = Dash;
      p += 2;
      continue;
    } else if (comment == Brace) {
      if (c == '}') comment = None;
    } else if (comment == Dash) {
      if (c == '\n') comment = None;
    } else if (c == '?') {
      if (quote == 0) ++count;
    } else if (c == '"' || c == '\'') {
      if (quote == 0)
        quote = c;
      else if (quote == c)
        quote = 0;
    }
    p += n;
  }
  return count;
}

int sqcountphs(const char* const* texts) {
  int count = 0;
  for (const char* const* p = texts; p != nullptr && *p != nullptr; ++p) count += sqcountph(*p);
  return count;
}

// The boundary entry: writes 4 and the id on the calling thread's current
// connection (ctx may be null: the calling thread's context is taken).
QVR_API void _sqs_id(int16_t id, sqlctx* ctx) try {
  if (ctx == nullptr) ctx = sqgetctx();
  if (ctx != nullptr) rt_sqs_id(id, ctx);
} catch (...) { qvr::entry_memory_status(); }
