// The mover of host values between host variables and value records, shared
// by the bind values, the descriptor statements and the host-variable copies
// of GET DIAGNOSTICS. Null forms come from rsetnull and risnull only.
#include "runtime/sql/hostmove.h"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/sql/bind.h"
#include "runtime/core/tls.h"
#include "values/number/rtypes.h"
#include "values/number/valrec.h"
#include "qvr/sqlerr.h"

extern "C" int* fndbfltprec();

namespace {

bool istextctype(int a) {
  return a == CCHARTYPE || a == CSTRINGTYPE || a == CVCHARTYPE || a == CFIXCHARTYPE;
}

// Whether a type word names a host type at all: 0 when it does, else the
// code that refuses it. COBOL items (200 and above) are host types only
// inside the by-reference entries, and their conversions are not here.
int typecheck(int type) {
  if (type == -1) return qvr::sqlerr::kNoStorageSize;
  int t = type & ~0x700;
  if (t >= 200) {
    sqlctx* ctx = sqgetctx();
    return ctx != nullptr && ctx->byref_mode != 0 ? qvr::sqlerr::kNoConversion : qvr::sqlerr::kNoStorageSize;
  }
  if ((t >= 0 && t <= 16) || (t >= 100 && t <= 116)) return 0;
  return qvr::sqlerr::kNoStorageSize;
}

// The null form of a host type, through rsetnull; a fixed-length character
// variable without room keeps its bytes.
void setnull(void* data, int a, int len) {
  if (a == CFIXCHARTYPE && len <= 0) return;
  rsetnull(a, data);
}

}  // namespace

namespace qvr {

int host_ctype(int t) {
  t &= ~0x700;
  if (t >= 0 && t <= 16) return rtoctype(t);
  if (t == CINTTYPE) return CLONGTYPE;
  return t;
}

bool is_sql_char_type(int sqltype) {
  int c = sqltype & 0x1F;
  return c == SQLCHAR || c == SQLVCHAR || c == SQLNCHAR || c == SQLNVCHAR;
}

}  // namespace qvr

namespace qvr {

int hosttoval(const void* data, int type, value_rec* v, int len, const int16_t* ind) {
  memset(v, 0, sizeof *v);
  int rc = typecheck(type);
  if (rc != 0) return rc;
  int a = qvr::host_ctype(type);
  if (data == nullptr) return qvr::sqlerr::kNoConversion;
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
      if (n > INT16_MAX) return qvr::sqlerr::kWidthTooSmall;
      v->type = a == CVCHARTYPE ? SQLVCHAR : SQLCHAR;
      v->v.s.text = const_cast<char*>(t);
      v->v.s.textlen = static_cast<int16_t>(n);
      break;
    }
    case CSHORTTYPE:
      v->type = SQLSMINT;
      v->prec = 0x0500;
      v->v.ival = qvr::load_host16(data);
      break;
    case CLONGTYPE: case CDATETYPE:
      v->type = a == CDATETYPE ? SQLDATE : SQLINT;
      v->prec = 0x0A00;
      v->v.ival = qvr::load_host32(data);
      break;
    case CFLOATTYPE:
      v->type = SQLSMFLOAT;
      memcpy(&v->v.fval, data, 4);
      break;
    case CDOUBLETYPE:
      v->type = SQLFLOAT;
      memcpy(&v->v.dval, data, 8);
      break;
    default:
      return qvr::sqlerr::kNoConversion;
  }
  // The null form of the type; a fixed-length text without length has none.
  if (!(a == CFIXCHARTYPE && len <= 0) && risnull(a, const_cast<void*>(data))) v->ind = -1;
  if (ind != nullptr && *ind < 0) v->ind = -1;
  return 0;
}

}  // namespace qvr

namespace {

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
  if (!qvr::is_sql_char_type(code)) return qvr::sqlerr::kNoConversion;
  int n = v->v.s.textlen;
  if (n < 0 || (n > 0 && v->v.s.text == nullptr) || n > 63) return qvr::sqlerr::kNotANumber;
  char buf[64];
  memcpy(buf, v->v.s.text, static_cast<size_t>(n));
  buf[n] = '\0';
  char* p = buf;
  while (*p == ' ') ++p;
  if (*p == '\0') return qvr::sqlerr::kNotANumber;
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
  if (*end != '\0' || isnan(*d)) return qvr::sqlerr::kNotANumber;
  return 0;
}

// Copies a text into a character host variable; *ind gets the full length
// when it had to be cut.
int texttohost(const char* src, int n, void* data, int a, int len, int16_t* ind) {
  char* dst = static_cast<char*>(data);
  if (a == CFIXCHARTYPE) {
    if (len <= 0) return qvr::sqlerr::kWidthTooSmall;
    int k = n < len ? n : len;
    memmove(dst, src, static_cast<size_t>(k));
    memset(dst + k, ' ', static_cast<size_t>(len - k));
    if (n > len && ind != nullptr) *ind = static_cast<int16_t>(n);
    return 0;
  }
  int room = len - 1;
  if (room < 0) return qvr::sqlerr::kWidthTooSmall;
  int k = n < room ? n : room;
  memmove(dst, src, static_cast<size_t>(k));
  if (a == CSTRINGTYPE) {
    int e = k;
    while (e > 1 && dst[e - 1] == ' ') --e;
    k = e;
  } else if (a == CCHARTYPE) {
    memset(dst + k, ' ', static_cast<size_t>(room - k));  // CHAR: blank-padded
    k = room;
  }
  dst[k] = '\0';
  if (n > room && ind != nullptr) *ind = static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n);
  return 0;
}

// A number's text into a character destination: as a text when it fits,
// else a field of '*' as wide as the destination and -1207.
int numtohost(const char* text, int n, void* data, int a, int len, int16_t* ind) {
  int room = a == CFIXCHARTYPE ? len : len - 1;
  if (room < 0) return qvr::sqlerr::kWidthTooSmall;
  if (n <= room) return texttohost(text, n, data, a, len, ind);
  char* dst = static_cast<char*>(data);
  memset(dst, '*', static_cast<size_t>(room));
  if (a != CFIXCHARTYPE) dst[room] = '\0';
  if (ind != nullptr) *ind = 1;
  return qvr::sqlerr::kWidthTooSmall;
}

}  // namespace

namespace qvr {

int valtohost(const value_rec* v, void* data, int type, int len, int16_t* ind) {
  if (ind != nullptr) *ind = 0;
  int rc0 = typecheck(type);
  if (rc0 != 0) return rc0;
  int a = qvr::host_ctype(type);
  if (data == nullptr) return qvr::sqlerr::kNoConversion;
  bool known = a == CCHARTYPE || a == CSTRINGTYPE || a == CVCHARTYPE || a == CFIXCHARTYPE ||
               a == CSHORTTYPE || a == CLONGTYPE || a == CDATETYPE || a == CFLOATTYPE ||
               a == CDOUBLETYPE;
  if (!known) return qvr::sqlerr::kNoConversion;
  if (v->ind < 0) {
    setnull(data, a, len);
    if (ind != nullptr) *ind = -1;
    return 0;
  }
  int code = v->type & 0x1F;
  if (a == CCHARTYPE || a == CSTRINGTYPE || a == CVCHARTYPE || a == CFIXCHARTYPE) {
    if (qvr::is_sql_char_type(code)) {
      if (v->v.s.textlen < 0 || (v->v.s.textlen > 0 && v->v.s.text == nullptr)) return qvr::sqlerr::kNoConversion;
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
      return qvr::sqlerr::kNoConversion;  // DATE text follows DBDATE, which the value library owns
    }
    return numtohost(buf, n, data, a, len, ind);
  }
  if (a == CDATETYPE && !(code == SQLDATE || code == SQLINT || code == SQLSMINT || code == SQLSERIAL))
    return qvr::sqlerr::kNoConversion;
  double d;
  bool integral;
  int32_t i = 0;
  int rc = numberof(v, &d, &integral, &i);
  if (rc != 0) return rc;
  switch (a) {
    case CSHORTTYPE: {
      if (!integral) {
        if (!(d > -32768.0 && d < 32768.0)) return qvr::sqlerr::kSmallintRange;
        i = static_cast<int32_t>(d);
      }
      if (i <= INT16_MIN || i > INT16_MAX) return qvr::sqlerr::kSmallintRange;
      int16_t s = static_cast<int16_t>(i);
      memcpy(data, &s, 2);
      return 0;
    }
    case CLONGTYPE: case CDATETYPE: {
      if (!integral) {
        if (!(d > -2147483648.0 && d < 2147483648.0)) return qvr::sqlerr::kIntegerRange;
        i = static_cast<int32_t>(d);
      }
      if (i == INT32_MIN) return qvr::sqlerr::kIntegerRange;
      memcpy(data, &i, 4);
      return 0;
    }
    case CFLOATTYPE: {
      if (isfinite(d) && fabs(d) > FLT_MAX) return qvr::sqlerr::kFloatRange;
      float f = static_cast<float>(d);
      memcpy(data, &f, 4);
      return 0;
    }
    default:
      memcpy(data, &d, 8);
      return 0;
  }
}

int hosttypecheck(int type) { return typecheck(type); }

int hostmove(const void* src, int srctype, int srclen, void* dst, int dsttype, int dstlen) {
  int rc = typecheck(srctype);
  if (rc == 0) rc = typecheck(dsttype);
  if (rc != 0) return rc;
  if (src == nullptr || dst == nullptr) return qvr::sqlerr::kNoDataArea;
  if (istextctype(qvr::host_ctype(dsttype)) && dstlen <= 0) return qvr::sqlerr::kNoStorageSize;  // no room at all
  value_rec v;
  rc = hosttoval(src, srctype, &v, srclen, nullptr);
  if (rc != 0) return rc;
  return valtohost(&v, dst, dsttype, dstlen, nullptr);
}

}  // namespace qvr
