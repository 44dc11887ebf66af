// Bind values (message 5) and the moves between host variables, indicators
// and value records. Each value is checked before its first byte is
// written, so a value that cannot travel leaves no partial message behind.
#include "runtime/sql/bind.h"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/export.h"
#include "runtime/blob/transfer.h"
#include "runtime/text/bytes.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/wire/sqreq.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "values/number/rtypes.h"
#include "foreign/cobol/cobitem.h"
#include "values/conv/hostconv.h"
#include "values/conv/valdeps.h"
#include "qvr/sqlerr.h"
#include "runtime/core/guard.h"


namespace {

constexpr long kMaxText = 65535;

// Length sent for a character host variable, by its C type.
long hosttextlen(const char* data, int ctype, int declared) {
  if (ctype == CFIXCHARTYPE) return declared > 0 ? declared : 0;
  // A declared length bounds the text of char and varchar variables, so
  // nothing past it is read.
  size_t cap = static_cast<size_t>(kMaxText) + 1;
  if ((ctype == CCHARTYPE || ctype == CVCHARTYPE) && declared > 0) cap = static_cast<size_t>(declared);
  return static_cast<long>(strnlen(data, cap));
}

// The indicator of an item: its short indicator, its typed indicator, or 0.
int itemindicator(const sqlitem_t* it) {
  if (it->sqlind != nullptr) return *it->sqlind;
  if (it->sqlidata != nullptr) {
    int16_t v = 0;
    if (sqindvalue(it->sqlitype, it->sqlidata, it->sqlilen, &v) == 0) return v;
  }
  return 0;
}

// The DECIMAL record of a DECIMAL, MONEY, DATETIME or INTERVAL host
// variable (the last two keep it after their qualifier word), copied out
// because host memory need not be aligned.
dec_rec hostdec(const void* data, int ctype) {
  dec_rec d;
  if (ctype == CDTIMETYPE || ctype == CINVTYPE) {
    dtime_rec r;
    memcpy(&r, data, sizeof r);
    d = r.value;
  } else {
    memcpy(&d, data, sizeof d);
  }
  return d;
}

// The qualifier word of a DATETIME or INTERVAL host variable.
int hostqual(const void* data) {
  dtime_rec r;
  memcpy(&r, data, sizeof r);
  return static_cast<uint16_t>(r.qual);
}

// A DECIMAL whose digit count lies outside 0..16 is no value; it is
// refused rather than sent as null.
bool decdigitsok(const dec_rec& d) { return d.ndgts >= 0 && d.ndgts <= DECSIZE; }

// A float as the DECIMAL a connection that takes floats as DECIMAL is sent.
dec_rec floatdec(double x, bool single) {
  dec_rec d;
  if (single) {
    deccvflt(x, &d);
  } else {
    deccvdbl(x, &d);
  }
  return d;
}

// What a host variable of SQL type c sends, before anything is written:
// 0 when it can go, else the code that refuses it. textlen receives the
// text length of a character value.
int hostcheck(const void* data, int a, int c, int length, bool null, bool warn4, long* textlen) {
  *textlen = 0;
  if (c < 0) return qvr::sqlerr::kNoConversion;
  if (null) return 0;
  if (data == nullptr) return qvr::sqlerr::kNoConversion;
  switch (c & 0x1F) {
    case SQLSMINT: case SQLINT: case SQLSERIAL: case SQLDATE:
      return 0;
    case SQLFLOAT: case SQLSMFLOAT:
      return 0;
    case SQLDECIMAL: case SQLMONEY: case SQLDTIME: case SQLINTERVAL:
      return decdigitsok(hostdec(data, qvr::host_ctype(a))) ? 0 : qvr::sqlerr::kNotANumber;
    case SQLCHAR: case SQLVCHAR: case SQLNCHAR: case SQLNVCHAR:
      *textlen = hosttextlen(static_cast<const char*>(data), qvr::host_ctype(a), length);
      return *textlen > kMaxText ? qvr::sqlerr::kTextTooLong : 0;
    case SQLNULL:
      return 0;
    default:
      if (c == SQLBYTES || c == SQLTEXT) {
        // A locator or a file-name host variable: its data follows the
        // bind values as a chunk sequence.
        int ct = rtoctype(a);
        if (ct == CFILETYPE) return 0;
        if (ct == CLOCATORTYPE) return 0;
        return qvr::sqlerr::kByteTextValue;
      }
      return c > 16 ? 0 : qvr::sqlerr::kNoConversion;
  }
}

// What a value record sends, before anything is written: 0 when it can go,
// else the code that refuses it; textlen receives a text value's length.
int valuecheck(const value_rec* v, bool floatsasdec, long* textlen) {
  *textlen = 0;
  if (v->ind < 0) return 0;
  switch (v->type & 0x1F) {
    case SQLSMINT: case SQLINT: case SQLSERIAL: case SQLDATE:
      return 0;
    case SQLFLOAT: case SQLSMFLOAT:
      return 0;
    case SQLDECIMAL: case SQLMONEY: case SQLDTIME: case SQLINTERVAL:
      return decdigitsok(v->v.dec) ? 0 : qvr::sqlerr::kNotANumber;
    case SQLBYTES: case SQLTEXT:
      return v->spare == qvr::kFromLocator && v->v.loc != nullptr ? 0 : qvr::sqlerr::kByteTextValue;
    case SQLNULL:
      return 0;
    default:
      if ((v->type & 0x1F) > 16) return 0;
      if (v->v.s.textlen < 0 || (v->v.s.textlen > 0 && v->v.s.text == nullptr)) return qvr::sqlerr::kNoConversion;
      *textlen = v->v.s.textlen;
      return 0;
  }
}

// The descriptor of a bind value whose data follows: zeros, with flag 16
// when the locator's mode carries it.
void putblobdesc(const loc_rec* loc, sqlstream* s) {
  value_blob b{};
  if (loc != nullptr && (loc->modeflags & 0x20)) b.s[3] = 16;
  unsigned char t[56];
  rt_tblobstore(&b, t);
  sqputbytes(t, 56, s);
}

bool warn4of(sqlctx* ctx) { return ctx->curconn != nullptr && ctx->curconn->warn4 != 0; }

}  // namespace

// ---- message 5 ----

int sqputhost(const void* data, int a, int length, int indicator, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return 0;
  int c = rtosqltype(a);
  bool warn4 = warn4of(ctx);
  bool null = indicator < 0 || (data != nullptr && risnull(a, const_cast<void*>(data)));
  long tl;
  int rc = hostcheck(data, a, c, length, null, warn4, &tl);
  if (rc != 0) return sqsetcode(rc);
  // A text is converted before the value's first byte goes out.
  const char* out = nullptr;
  int m = 0;
  if (!null && qvr::is_sql_char_type(c)) {
    m = qvr::sendtext(static_cast<const char*>(data), static_cast<int>(tl), &out, ctx);
    if (m < 0) return sqsetcode(m);
    if (m > kMaxText) return sqsetcode(qvr::sqlerr::kTextTooLong);
  }
  int written = (warn4 && (c == SQLFLOAT || c == SQLSMFLOAT)) ? SQLDECIMAL : c;
  const loc_rec* loc = nullptr;
  if ((c == SQLBYTES || c == SQLTEXT) && rtoctype(a) != CFILETYPE && data != nullptr) {
    loc = static_cast<const loc_rec*>(data);
    int lt = loc->sqltype & 0xFF;
    if (c == SQLBYTES && (lt == SQLBYTES || lt == SQLTEXT)) written = lt;
  }
  sqputshort(written, s);
  if (null) {
    sqputshort(-1, s);
    sqputshort(0, s);
    return 0;
  }
  sqputshort(0, s);
  ctx->reply_pending = 1;
  switch (c & 0x1F) {
    case SQLSMINT:
      sqputshort(0x0500, s);
      sqputshort(qvr::load_host16(data), s);
      break;
    case SQLINT: case SQLSERIAL: case SQLDATE:
      sqputshort(0x0A00, s);
      sqputlong(qvr::load_host32(data), s);
      break;
    case SQLFLOAT: {
      double d;
      memcpy(&d, data, sizeof d);
      if (warn4) {
        dec_rec x = floatdec(d, false);
        sqputshort(decprecscale(&x), s);
        sqputdec(&x, s);
        break;
      }
      sqputshort(0, s);
      sqputdbl(d, s);
      break;
    }
    case SQLSMFLOAT: {
      float f;
      memcpy(&f, data, sizeof f);
      if (warn4) {
        dec_rec x = floatdec(f, true);
        sqputshort(decprecscale(&x), s);
        sqputdec(&x, s);
        break;
      }
      sqputshort(0, s);
      sqputflt(f, s);
      break;
    }
    case SQLDECIMAL: case SQLMONEY: {
      dec_rec x = hostdec(data, qvr::host_ctype(a));
      sqputshort(decprecscale(&x), s);
      sqputdec(&x, s);
      break;
    }
    case SQLDTIME: case SQLINTERVAL: {
      dec_rec x = hostdec(data, qvr::host_ctype(a));
      sqputshort(hostqual(data), s);
      sqputdec(&x, s);
      break;
    }
    case SQLCHAR: case SQLVCHAR: case SQLNCHAR: case SQLNVCHAR:
      sqputshort(0, s);
      sqputcnt(out, m, s);
      break;
    case SQLBYTES: case SQLTEXT:
      sqputshort(0, s);
      putblobdesc(loc, s);
      break;
    default:  // 9 and codes above 16: nothing follows the indicator
      break;
  }
  ctx->reply_pending = 0;
  return 0;
}

int sqputvalue(const value_rec* v, int floatsasdec, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return 0;
  long tl;
  int rc = valuecheck(v, floatsasdec != 0, &tl);
  if (rc != 0) return sqsetcode(rc);
  int code = v->type & 0x1F;
  const char* out = nullptr;
  int m = 0;
  bool text = v->ind >= 0 && !(code >= 1 && code <= 12) && code <= 16 && code != SQLNULL;
  if (text) {
    m = qvr::sendtext(v->v.s.text, static_cast<int>(tl), &out, ctx, false);  // never mapped
    if (m < 0) return sqsetcode(m);
    if (m > kMaxText) return sqsetcode(qvr::sqlerr::kTextTooLong);
  }
  bool asdec = floatsasdec && (code == SQLFLOAT || code == SQLSMFLOAT);
  sqputshort(asdec ? static_cast<int>(SQLDECIMAL) : v->type, s);
  sqputshort(v->ind, s);
  sqputshort(v->prec, s);
  if (v->ind < 0) return 0;
  ctx->reply_pending = 1;
  switch (code) {
    case SQLSMINT: sqputshort(v->v.ival, s); break;
    case SQLINT: case SQLSERIAL: case SQLDATE: sqputlong(v->v.ival, s); break;
    case SQLBYTES: case SQLTEXT: putblobdesc(v->v.loc, s); break;
    case SQLFLOAT:
      if (asdec) {
        dec_rec x = floatdec(v->v.dval, false);
        sqputdec(&x, s);
      } else {
        sqputdbl(v->v.dval, s);
      }
      break;
    case SQLSMFLOAT:
      if (asdec) {
        dec_rec x = floatdec(v->v.fval, true);
        sqputdec(&x, s);
      } else {
        sqputflt(v->v.fval, s);
      }
      break;
    case SQLDECIMAL: case SQLMONEY: case SQLDTIME: case SQLINTERVAL:
      sqputdec(&v->v.dec, s);
      break;
    default:
      if (text) sqputcnt(out, m, s);
      break;
  }
  ctx->reply_pending = 0;
  return 0;
}

int sqwbind(int code, const sqlda_t* d, const value_rec* values, sqlctx* ctx) {
  ctx->blobs_in_binds = 0;
  int n = d != nullptr ? d->sqld : 0;
  if (n <= 0) return 0;
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return *ctx->sqlcode;
  bool warn4 = warn4of(ctx);
  // Every value is checked before the first byte of the message.
  for (int i = 0; i < n; ++i) {
    long tl;
    int rc;
    if (d->sqlvar != nullptr) {
      const sqlitem_t* it = &d->sqlvar[i];
      int t = it->sqltype & ~0x700;
      if (t >= 200) {
        // A COBOL item (by-reference mode only) goes as the value record
        // its conversion makes.
        rc = qvr::hosttypecheck(t);
        value_rec v;
        if (rc == 0) rc = rt_sqhostval(it, &v);
        if (rc == 0) rc = valuecheck(&v, warn4, &tl);
      } else {
        int ind = itemindicator(it);
        bool null = ind < 0 || (it->sqldata != nullptr && risnull(t, it->sqldata));
        rc = hostcheck(it->sqldata, t, rtosqltype(t), it->sqllen, null, warn4, &tl);
      }
    } else {
      if (values == nullptr) return sqsetcode(qvr::sqlerr::kNoConversion);
      rc = valuecheck(&values[i], warn4, &tl);
    }
    if (rc != 0) return sqsetcode(rc);
  }
  if (code == SQ_BIND) sqputshort(SQ_BIND, s);
  sqputshort(n, s);
  for (int i = 0; i < n; ++i) {
    if (d->sqlvar != nullptr) {
      const sqlitem_t* it = &d->sqlvar[i];
      int t = it->sqltype & ~0x700;
      if (t >= 200) {
        // Converted again: a character value made from an item lives only
        // until the thread's next conversion.
        value_rec v;
        if (rt_sqhostval(it, &v) == 0) sqputvalue(&v, warn4, ctx);
        continue;
      }
      int ind = itemindicator(it);
      sqputhost(it->sqldata, t, it->sqllen, ind, ctx);
      // Counted exactly as sent: a value sent as null has no data to follow.
      int ct = rtoctype(t);
      if ((ct == CLOCATORTYPE || ct == CFILETYPE) && it->sqldata != nullptr && !risnull(t, it->sqldata) && ind >= 0)
        ctx->blobs_in_binds++;
    } else {
      const value_rec* v = &values[i];
      sqputvalue(v, warn4, ctx);
      int vt = v->type & 0xFF;
      if ((vt == SQLBYTES || vt == SQLTEXT) && v->ind >= 0 && v->spare == qvr::kFromLocator && v->v.loc != nullptr)
        ctx->blobs_in_binds++;
    }
  }
  if (*ctx->sqlcode < 0) return *ctx->sqlcode;
  if (ctx->blobs_in_binds > 0 && qvr::blob::blobsendall(d, values, ctx) != 0)
    return *ctx->sqlcode < 0 ? *ctx->sqlcode : sqsetcode(qvr::sqlerr::kByteTextValue);
  return *ctx->sqlcode;
}

int rt_sqhostval(const sqlitem_t* item, value_rec* value) {
  if (item == nullptr || value == nullptr) return qvr::sqlerr::kNoConversion;
  int16_t ind = static_cast<int16_t>(itemindicator(item));
  return qvr::hosttoval(item->sqldata, item->sqltype & ~0x700, value, item->sqllen, &ind);
}

int rt_sqvalhost(const value_rec* value, sqlitem_t* item, int16_t* out) {
  int rc = item == nullptr || value == nullptr
               ? qvr::sqlerr::kNoConversion
               : qvr::valtohost(value, item->sqldata, item->sqltype & ~0x700, item->sqllen, out);
  settoerrno(rc);
  return rc;
}

int rt_sqindhost(int16_t v, int t, char* dest, int length) {
  if (length == 0) return 0;
  if (dest == nullptr) return qvr::sqlerr::kNoConversion;
  if (t == SQLSMINT || t == CSHORTTYPE) {
    memcpy(dest, &v, 2);
    return 0;
  }
  if (t == SQLINT || t == CLONGTYPE || t == CINTTYPE) {
    int32_t l = v;
    memcpy(dest, &l, 4);
    return 0;
  }
  value_rec val{};
  val.type = SQLSMINT;
  val.prec = 0x0500;
  val.ind = risnull(CSHORTTYPE, &v) ? -1 : 0;  // 0x8000, the SMALLINT null form
  val.v.ival = v;
  sqlitem_t it{};
  it.sqltype = static_cast<int16_t>(t);
  it.sqllen = static_cast<int16_t>(length);
  it.sqldata = dest;
  int16_t out = 0;
  int rc = rt_sqvalhost(&val, &it, &out);
  // Cut, or too wide for the variable (a field of '*'): it did not fit.
  if ((rc == 0 && out > 0) || rc == qvr::sqlerr::kWidthTooSmall) return qvr::sqlerr::kIndicatorTooSmall;
  return rc;
}

int sqindvalue(int t, const void* data, int length, int16_t* out) {
  *out = 0;
  if (length == 0) return 0;
  value_rec v;
  int rc = qvr::hosttoval(data, t & ~0x700, &v, length, nullptr);
  if (rc != 0) return rc;
  int16_t r;
  rc = qvr::valtohost(&v, &r, CSHORTTYPE, 2, nullptr);
  if (rc != 0) return rc;
  *out = v.ind < 0 ? -1 : r;
  return 0;
}

int sqelemsize(int type, int length) {
  // A COBOL item's length word is its size argument.
  if (type >= 200) return qvr::cobitemsize(type, length);
  switch (type) {
    case SQLCHAR: case SQLVCHAR: case SQLNCHAR: case SQLNVCHAR: case CCHARTYPE: case CSTRINGTYPE:
    case CVCHARTYPE: case CFILETYPE:
      return length;
    default:
      return rtypmsize(type, length);
  }
}

// ---- boundary entries ----

QVR_API int _sqhostval(const sqlitem_t* item, value_rec* value) try { return rt_sqhostval(item, value); } catch (...) { return -1; }
QVR_API int _sqvalhost(const value_rec* value, sqlitem_t* item, int16_t* out) try {
  return rt_sqvalhost(value, item, out);
} catch (...) { return -1; }
QVR_API int _sqindhost(int16_t v, int16_t type, char* dest, int16_t length) try {
  return rt_sqindhost(v, type, dest, length);
} catch (...) { return -1; }
