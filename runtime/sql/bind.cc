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
#include "runtime/conn/sqlconn.h"
#include "runtime/wire/sqreq.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "values/number/rtypes.h"
#include "runtime/core/guard.h"

extern "C" int* fndbfltprec();

namespace {

constexpr long kMaxText = 65535;

// The C type of a host type word: flag bits removed, SQL codes mapped, 102
// taken as 103.
int ctypeof(int t) {
  t &= ~0x700;
  if (t >= 0 && t <= 16) return rtoctype(t);
  if (t == CINTTYPE) return CLONGTYPE;
  return t;
}

bool ischartype(int sqltype) {
  int c = sqltype & 0x1F;
  return c == SQLCHAR || c == SQLVCHAR || c == SQLNCHAR || c == SQLNVCHAR;
}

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

// What a host variable of SQL type c sends, before anything is written:
// 0 when it can go, else the code that refuses it. textlen receives the
// text length of a character value.
int hostcheck(const void* data, int a, int c, int length, bool null, bool warn4, long* textlen) {
  *textlen = 0;
  if (c < 0) return BIND_ENOCONV;
  if (null) return 0;
  if (data == nullptr) return BIND_ENOCONV;
  switch (c & 0x1F) {
    case SQLSMINT: case SQLINT: case SQLSERIAL: case SQLDATE:
      return 0;
    case SQLFLOAT: case SQLSMFLOAT:
      return warn4 ? BIND_ENOCONV : 0;  // floats as DECIMAL need the value library
    case SQLCHAR: case SQLVCHAR: case SQLNCHAR: case SQLNVCHAR:
      *textlen = hosttextlen(static_cast<const char*>(data), ctypeof(a), length);
      return *textlen > kMaxText ? SQ_ETOOLONG : 0;
    case SQLNULL:
      return 0;
    default:
      return c > 16 ? 0 : BIND_ENOCONV;  // DECIMAL, MONEY, DATETIME, INTERVAL, BYTE, TEXT
  }
}

int16_t load16(const void* p) {
  int16_t v;
  memcpy(&v, p, 2);
  return v;
}
int32_t load32(const void* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

bool allff(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0xFF) return false;
  return true;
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
      return floatsasdec ? BIND_ENOCONV : 0;
    case SQLDECIMAL: case SQLMONEY: case SQLDTIME: case SQLINTERVAL: case SQLBYTES: case SQLTEXT:
      return BIND_ENOCONV;
    case SQLNULL:
      return 0;
    default:
      if ((v->type & 0x1F) > 16) return 0;
      if (v->v.s.textlen < 0 || (v->v.s.textlen > 0 && v->v.s.text == nullptr)) return BIND_ENOCONV;
      *textlen = v->v.s.textlen;
      return 0;
  }
}

bool warn4of(sqlctx* ctx) { return ctx->curconn != nullptr && ctx->curconn->warn4 != 0; }

}  // namespace

// ---- message 5 ----

int sqputhost(const void* data, int a, int length, int indicator, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return 0;
  int c = rtosqltype(a);
  bool warn4 = warn4of(ctx);
  bool null = indicator < 0 || (data != nullptr && qvr::hostisnull(a, data));
  long tl;
  int rc = hostcheck(data, a, c, length, null, warn4, &tl);
  if (rc != 0) return sqsetcode(rc);
  // A text is converted before the value's first byte goes out.
  const char* out = nullptr;
  int m = 0;
  if (!null && ischartype(c)) {
    m = qvr::sendtext(static_cast<const char*>(data), static_cast<int>(tl), &out, ctx);
    if (m < 0) return sqsetcode(m);
    if (m > kMaxText) return sqsetcode(SQ_ETOOLONG);
  }
  int written = (warn4 && (c == SQLFLOAT || c == SQLSMFLOAT)) ? SQLDECIMAL : c;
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
      sqputshort(load16(data), s);
      break;
    case SQLINT: case SQLSERIAL: case SQLDATE:
      sqputshort(0x0A00, s);
      sqputlong(load32(data), s);
      break;
    case SQLFLOAT: {
      double d;
      memcpy(&d, data, sizeof d);
      sqputshort(0, s);
      sqputdbl(d, s);
      break;
    }
    case SQLSMFLOAT: {
      float f;
      memcpy(&f, data, sizeof f);
      sqputshort(0, s);
      sqputflt(f, s);
      break;
    }
    case SQLCHAR: case SQLVCHAR: case SQLNCHAR: case SQLNVCHAR:
      sqputshort(0, s);
      sqputcnt(out, m, s);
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
    if (m > kMaxText) return sqsetcode(SQ_ETOOLONG);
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
    case SQLFLOAT: sqputdbl(v->v.dval, s); break;
    case SQLSMFLOAT: sqputflt(v->v.fval, s); break;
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
        rc = BIND_ENOCONV;
      } else {
        int ind = itemindicator(it);
        bool null = ind < 0 || (it->sqldata != nullptr && qvr::hostisnull(t, it->sqldata));
        rc = hostcheck(it->sqldata, t, rtosqltype(t), it->sqllen, null, warn4, &tl);
      }
    } else {
      if (values == nullptr) return sqsetcode(BIND_ENOCONV);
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
      int ind = itemindicator(it);
      sqputhost(it->sqldata, t, it->sqllen, ind, ctx);
      int ct = rtoctype(t);
      if ((ct == CLOCATORTYPE || ct == CFILETYPE) && it->sqldata != nullptr &&
          !qvr::hostisnull(t, it->sqldata) && (it->sqlind == nullptr || *it->sqlind >= 0))
        ctx->blobs_in_binds++;
    } else {
      sqputvalue(&values[i], warn4, ctx);
    }
  }
  return *ctx->sqlcode;
}

// ---- moves between host variables and value records ----

namespace qvr {

int hostisnull(int type, const void* data) {
  if (data == nullptr) return 0;
  switch (ctypeof(type)) {
    case CSHORTTYPE: return load16(data) == INT16_MIN;
    case CLONGTYPE: case CDATETYPE: return load32(data) == INT32_MIN;
    case CFLOATTYPE: return allff(data, 4);
    case CDOUBLETYPE: return allff(data, 8);
    case CDECIMALTYPE: case CMONEYTYPE: return load16(static_cast<const char*>(data) + 2) == -1;
    case CCHARTYPE: case CFIXCHARTYPE: case CSTRINGTYPE: case CVCHARTYPE: case CFILETYPE:
      return *static_cast<const char*>(data) == '\0';
    default: return 0;
  }
}

int hosttoval(const void* data, int type, value_rec* v, int len, const int16_t* ind) {
  memset(v, 0, sizeof *v);
  int a = ctypeof(type);
  if (data == nullptr) return BIND_ENOCONV;
  const char* t = static_cast<const char*>(data);
  switch (a) {
    case CCHARTYPE: case CSTRINGTYPE: case CVCHARTYPE: case CFIXCHARTYPE: {
      long n;
      if (a == CFIXCHARTYPE) {
        n = len > 0 ? len : 0;
      } else {
        size_t cap = static_cast<size_t>(INT16_MAX) + 1;
        if (len > 0) cap = static_cast<size_t>(len);
        n = static_cast<long>(strnlen(t, cap));
      }
      if (n > INT16_MAX) return BIND_EWIDTH;
      v->type = a == CVCHARTYPE ? SQLVCHAR : SQLCHAR;
      v->v.s.text = const_cast<char*>(t);
      v->v.s.textlen = static_cast<int16_t>(n);
      if ((a != CFIXCHARTYPE || len > 0) && *t == '\0') v->ind = -1;
      break;
    }
    case CSHORTTYPE:
      v->type = SQLSMINT;
      v->prec = 0x0500;
      v->v.ival = load16(data);
      if (v->v.ival == INT16_MIN) v->ind = -1;
      break;
    case CLONGTYPE: case CDATETYPE:
      v->type = a == CDATETYPE ? SQLDATE : SQLINT;
      v->prec = 0x0A00;
      v->v.ival = load32(data);
      if (v->v.ival == INT32_MIN) v->ind = -1;
      break;
    case CFLOATTYPE:
      v->type = SQLSMFLOAT;
      memcpy(&v->v.fval, data, 4);
      if (allff(data, 4)) v->ind = -1;
      break;
    case CDOUBLETYPE:
      v->type = SQLFLOAT;
      memcpy(&v->v.dval, data, 8);
      if (allff(data, 8)) v->ind = -1;
      break;
    default:
      return BIND_ENOCONV;
  }
  if (ind != nullptr && *ind < 0) v->ind = -1;
  return 0;
}

}  // namespace qvr

namespace {

// The null form of a host type.
void setnull(void* data, int a, int len) {
  auto* p = static_cast<unsigned char*>(data);
  switch (a) {
    case CSHORTTYPE: { int16_t n = INT16_MIN; memcpy(p, &n, 2); break; }
    case CLONGTYPE: case CDATETYPE: { int32_t n = INT32_MIN; memcpy(p, &n, 4); break; }
    case CFLOATTYPE: memset(p, 0xFF, 4); break;
    case CDOUBLETYPE: memset(p, 0xFF, 8); break;
    case CCHARTYPE: case CSTRINGTYPE: case CVCHARTYPE: *p = 0; break;
    case CFIXCHARTYPE: if (len > 0) *p = 0; break;
    default: break;
  }
}

// A value as a number: 0 and the number in *d, or a code.
int numberof(const value_rec* v, double* d, bool* integral, int32_t* i) {
  int code = v->type & 0x1F;
  *integral = false;
  switch (code) {
    case SQLSMINT: case SQLINT: case SQLSERIAL: case SQLDATE:
      *i = v->v.ival;
      *d = v->v.ival;
      *integral = true;
      return 0;
    case SQLFLOAT: *d = v->v.dval; return 0;
    case SQLSMFLOAT: *d = v->v.fval; return 0;
    default:
      break;
  }
  if (!ischartype(code)) return BIND_ENOCONV;
  int n = v->v.s.textlen;
  if (n < 0 || (n > 0 && v->v.s.text == nullptr) || n > 63) return BIND_ENOTNUM;
  char buf[64];
  memcpy(buf, v->v.s.text, static_cast<size_t>(n));
  buf[n] = '\0';
  char* p = buf;
  while (*p == ' ') ++p;
  if (*p == '\0') return BIND_ENOTNUM;
  char* end;
  errno = 0;
  long long ll = strtoll(p, &end, 10);
  while (*end == ' ') ++end;
  if (*end == '\0' && errno == 0 && ll >= INT32_MIN && ll <= INT32_MAX) {
    *i = static_cast<int32_t>(ll);
    *d = static_cast<double>(ll);
    *integral = true;
    return 0;
  }
  *d = strtod(p, &end);
  while (*end == ' ') ++end;
  if (*end != '\0' || isnan(*d)) return BIND_ENOTNUM;
  return 0;
}

// Copies a text into a character host variable; *ind gets the full length
// when it had to be cut.
int texttohost(const char* src, int n, void* data, int a, int len, int16_t* ind) {
  char* dst = static_cast<char*>(data);
  if (a == CFIXCHARTYPE) {
    if (len <= 0) return BIND_EWIDTH;
    int k = n < len ? n : len;
    memcpy(dst, src, static_cast<size_t>(k));
    memset(dst + k, ' ', static_cast<size_t>(len - k));
    if (n > len && ind != nullptr) *ind = static_cast<int16_t>(n);
    return 0;
  }
  int room = a == CVCHARTYPE ? (len & 0xFF) : len - 1;
  if (room < 0) return BIND_EWIDTH;
  int k = n < room ? n : room;
  memcpy(dst, src, static_cast<size_t>(k));
  if (a == CSTRINGTYPE) {
    int e = k;
    while (e > 1 && dst[e - 1] == ' ') --e;
    k = e;
  }
  dst[k] = '\0';
  if (n > room && ind != nullptr) *ind = static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n);
  return 0;
}

}  // namespace

namespace qvr {

int valtohost(const value_rec* v, void* data, int type, int len, int16_t* ind) {
  int a = ctypeof(type);
  if (ind != nullptr) *ind = 0;
  if (data == nullptr) return BIND_ENOCONV;
  bool known = a == CCHARTYPE || a == CSTRINGTYPE || a == CVCHARTYPE || a == CFIXCHARTYPE ||
               a == CSHORTTYPE || a == CLONGTYPE || a == CDATETYPE || a == CFLOATTYPE ||
               a == CDOUBLETYPE;
  if (!known) return BIND_ENOCONV;
  if (v->ind < 0) {
    setnull(data, a, len);
    if (ind != nullptr) *ind = -1;
    return 0;
  }
  int code = v->type & 0x1F;
  if (a == CCHARTYPE || a == CSTRINGTYPE || a == CVCHARTYPE || a == CFIXCHARTYPE) {
    if (ischartype(code)) {
      if (v->v.s.textlen < 0 || (v->v.s.textlen > 0 && v->v.s.text == nullptr)) return BIND_ENOCONV;
      return texttohost(v->v.s.text, v->v.s.textlen, data, a, len, ind);
    }
    char buf[64];
    int n;
    if (code == SQLSMINT || code == SQLINT || code == SQLSERIAL) {
      n = snprintf(buf, sizeof buf, "%d", static_cast<int>(v->v.ival));
    } else if (code == SQLFLOAT || code == SQLSMFLOAT) {
      double d = code == SQLFLOAT ? v->v.dval : v->v.fval;
      int prec = *fndbfltprec();
      if (prec < 1 || prec > 17) prec = 16;
      n = snprintf(buf, sizeof buf, "%.*g", prec, d);
    } else {
      return BIND_ENOCONV;  // DATE text follows DBDATE, which the value library owns
    }
    return texttohost(buf, n, data, a, len, ind);
  }
  if (a == CDATETYPE && !(code == SQLDATE || code == SQLINT || code == SQLSMINT || code == SQLSERIAL))
    return BIND_ENOCONV;
  double d;
  bool integral;
  int32_t i = 0;
  int rc = numberof(v, &d, &integral, &i);
  if (rc != 0) return rc;
  switch (a) {
    case CSHORTTYPE: {
      if (!integral) {
        if (!(d > -32768.0 && d < 32768.0)) return BIND_ESMALLINT;
        i = static_cast<int32_t>(d);
      }
      if (i <= INT16_MIN || i > INT16_MAX) return BIND_ESMALLINT;
      int16_t s = static_cast<int16_t>(i);
      memcpy(data, &s, 2);
      return 0;
    }
    case CLONGTYPE: case CDATETYPE: {
      if (!integral) {
        if (!(d > -2147483648.0 && d < 2147483648.0)) return BIND_EINTEGER;
        i = static_cast<int32_t>(d);
      }
      if (i == INT32_MIN) return BIND_EINTEGER;
      memcpy(data, &i, 4);
      return 0;
    }
    case CFLOATTYPE: {
      if (isfinite(d) && fabs(d) > FLT_MAX) return BIND_EFLOAT;
      float f = static_cast<float>(d);
      memcpy(data, &f, 4);
      return 0;
    }
    default:
      memcpy(data, &d, 8);
      return 0;
  }
}

}  // namespace qvr

int rt_sqhostval(const sqlitem_t* item, value_rec* value) {
  if (item == nullptr || value == nullptr) return BIND_ENOCONV;
  int16_t ind = static_cast<int16_t>(itemindicator(item));
  int t = item->sqltype & ~0x700;
  if (t >= 200) {
    sqlctx* ctx = sqgetctx();
    // COBOL items need the foreign-language conversions.
    return ctx != nullptr && ctx->byref_mode ? BIND_ENOCONV : -1;
  }
  return qvr::hosttoval(item->sqldata, t, value, item->sqllen, &ind);
}

int rt_sqvalhost(const value_rec* value, sqlitem_t* item, int16_t* out) {
  int rc;
  if (item == nullptr || value == nullptr) {
    rc = BIND_ENOCONV;
  } else {
    int t = item->sqltype & ~0x700;
    if (t >= 200) {
      sqlctx* ctx = sqgetctx();
      rc = ctx != nullptr && ctx->byref_mode ? BIND_ENOCONV : -1;
    } else {
      rc = qvr::valtohost(value, item->sqldata, t, item->sqllen, out);
    }
  }
  settoerrno(rc);
  return rc;
}

int rt_sqindhost(int16_t v, int t, char* dest, int length) {
  if (length == 0) return 0;
  if (dest == nullptr) return BIND_ENOCONV;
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
  val.ind = v == INT16_MIN ? -1 : 0;
  val.v.ival = v;
  sqlitem_t it{};
  it.sqltype = static_cast<int16_t>(t);
  it.sqllen = static_cast<int16_t>(length);
  it.sqldata = dest;
  int16_t out = 0;
  int rc = rt_sqvalhost(&val, &it, &out);
  if (rc == 0 && out > 0) return BIND_EINDHOST;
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
