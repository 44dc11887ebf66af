// Comparison operators on tagged values: both operands are converted to the
// type under which they compare (a DATETIME or INTERVAL pair also to the
// qualifier spanning both) and the three-way result becomes the truth value
// of the operator asked for. A null operand, or one whose text converts to
// the null form of the comparison type, gives the null truth value.
#include "values/expr/excmp.h"

#include <string.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "qvrrun/bytes.h"
#include "runtime/core/tls.h"
#include "runtime/text/charcmp_lc.h"
#include "values/conv/hostconv.h"
#include "values/expr/exval.h"
#include "values/locenv/xnvenv.h"
#include "values/time/dates.h"
#include "values/time/dtime.h"

namespace {

namespace err = qvr::sqlerr;

// The text of a character value and its length; a value without text
// (null pointer or negative length) is the empty text.
const char* textof(const value_rec* v, int* len) {
  if (v->v.s.text == nullptr || v->v.s.textlen < 0) {
    *len = 0;
    return "";
  }
  *len = v->v.s.textlen;
  return v->v.s.text;
}

int sign3(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Outcome of comparing two converted operands: an error, the null truth
// value (an operand converted to its type's null form), or k.
struct Order {
  int err = 0;
  bool null = false;
  int k = 0;
};

Order failed(int code) {
  Order o;
  o.err = code;
  return o;
}

Order nullorder() {
  Order o;
  o.null = true;
  return o;
}

Order ordered(int k) {
  Order o;
  o.k = k;
  return o;
}

template <typename T>
Order ordered3(T x, T y) {
  return ordered(x < y ? -1 : (y < x ? 1 : 0));
}

// Compares DECIMAL-like records (DECIMAL, MONEY, DATETIME and INTERVAL
// digits); a null one makes the result null.
Order orderdec(const dec_rec* x, const dec_rec* y) {
  if (qvr::decisnull(x) || qvr::decisnull(y)) return nullorder();
  return ordered(deccmp(x, y));
}

Order compare(const value_rec* a, const value_rec* b) {
  int t = exrestype(a->type, b->type, EXOP_EQ);
  switch (t) {
    case SQLCHAR: {
      int la, lb;
      const char* ta = textof(a, &la);
      const char* tb = textof(b, &lb);
      return ordered(sign3(charcmp(ta, la, tb, lb)));
    }
    case SQLSMINT: {
      int x = toint(a);
      if (int e = gettoerrno()) return failed(e);
      int y = toint(b);
      if (int e = gettoerrno()) return failed(e);
      if (x == -32768 || y == -32768) return nullorder();
      return ordered3(x, y);
    }
    case SQLINT: {
      int32_t x = tolong(a);
      if (int e = gettoerrno()) return failed(e);
      int32_t y = tolong(b);
      if (int e = gettoerrno()) return failed(e);
      if (x == INT32_MIN || y == INT32_MIN) return nullorder();
      return ordered3(x, y);
    }
    case SQLDATE: {
      int32_t x = todate(a);
      if (int e = gettoerrno()) return failed(e);
      int32_t y = todate(b);
      if (int e = gettoerrno()) return failed(e);
      if (x == qvr::DATE_NULL || y == qvr::DATE_NULL) return nullorder();
      return ordered3(x, y);
    }
    case SQLFLOAT: case SQLSMFLOAT: {
      short na = 0, nb = 0;
      double x = todblnull(a, &na);
      if (int e = gettoerrno()) return failed(e);
      double y = todblnull(b, &nb);
      if (int e = gettoerrno()) return failed(e);
      if (na != 0 || nb != 0) return nullorder();
      if (t == SQLSMFLOAT) return ordered3(static_cast<float>(x), static_cast<float>(y));
      return ordered3(x, y);
    }
    case SQLDECIMAL: case SQLMONEY: {
      bool money = t == SQLMONEY;
      dec_rec x, y;
      if (int e = money ? tomoney(a, &x) : todecimal(a, &x)) return failed(e);
      if (int e = money ? tomoney(b, &y) : todecimal(b, &y)) return failed(e);
      return orderdec(&x, &y);
    }
    case SQLDTIME: {
      int q = exresqual(a->prec, b->prec, EXOP_EQ, a->type, b->type);
      dtime_rec x, y;
      todatetime(a, &x, q);
      if (int e = gettoerrno()) return failed(e);
      todatetime(b, &y, q);
      if (int e = gettoerrno()) return failed(e);
      return orderdec(&x.value, &y.value);
    }
    case SQLINTERVAL: {
      int q = exresqual(a->prec, b->prec, EXOP_EQ, a->type, b->type);
      if (TU_START(q) <= TU_MONTH && TU_END(q) > TU_MONTH) return failed(err::kIntervalMix);
      intv_rec x, y;
      tointerval(a, &x, q);
      if (int e = gettoerrno()) return failed(e);
      tointerval(b, &y, q);
      if (int e = gettoerrno()) return failed(e);
      return orderdec(&x.value, &y.value);
    }
    case SQLNCHAR: {
      if (int e = xnv_envinit(xnv_curmode()); e < 0) return failed(e);
      int status = 0, la, lb;
      const char* ta = textof(a, &la);
      const char* tb = textof(b, &lb);
      int k = lccharcmp(xnv_env.locale, ta, la, tb, lb, &status);
      if (status == err::kBadLocaleChar) return ordered(0);
      if (status != 0) return failed(settoerrno(status));
      return ordered(sign3(k));
    }
    default:
      return failed(settoerrno(err::kNoConversion));
  }
}

int truthof(int code, int k) {
  switch (code) {
    case EXOP_EQ: return k == 0;
    case EXOP_NE: return k != 0;
    case EXOP_LE: return k <= 0;
    case EXOP_LT: return k < 0;
    case EXOP_GE: return k >= 0;
    case EXOP_GT: return k > 0;
    default: return k;
  }
}

}  // namespace

QVR_API int excmp(int code, const value_rec* a, const value_rec* b, value_rec* r) try {
  if (code == EXOP_MATCHES || code == EXOP_NMATCHES || code == EXOP_LIKE || code == EXOP_NLIKE)
    return exmatchdflt(code, a, b, r);
  if (a == nullptr || b == nullptr || r == nullptr) return settoerrno(err::kNoConversion);
  if (a->ind < 0 || b->ind < 0) {
    qvr::settruthnull(r);
    return 0;
  }
  Order o = compare(a, b);
  if (o.err != 0) return o.err;
  if (o.null) {
    qvr::settruthnull(r);
    return 0;
  }
  qvr::settruth(r, truthof(code, o.k));
  return 0;
} catch (...) {
  return err::kNoConversion;
}

QVR_API int excmpeq(const value_rec* a, const value_rec* b, value_rec* r) { return excmp(EXOP_EQ, a, b, r); }
QVR_API int excmpne(const value_rec* a, const value_rec* b, value_rec* r) { return excmp(EXOP_NE, a, b, r); }
QVR_API int excmple(const value_rec* a, const value_rec* b, value_rec* r) { return excmp(EXOP_LE, a, b, r); }
QVR_API int excmplt(const value_rec* a, const value_rec* b, value_rec* r) { return excmp(EXOP_LT, a, b, r); }
QVR_API int excmpge(const value_rec* a, const value_rec* b, value_rec* r) { return excmp(EXOP_GE, a, b, r); }
QVR_API int excmpgt(const value_rec* a, const value_rec* b, value_rec* r) { return excmp(EXOP_GT, a, b, r); }

int exqualof(const value_rec* a, const value_rec* b) {
  int code = a->type & 0x1F;
  return (code == SQLDTIME || code == SQLINTERVAL) ? a->prec : b->prec;
}
