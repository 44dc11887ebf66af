// The arithmetic expression operators: +, -, *, / and negation over tagged
// values. Each fixes the result type and word by the typing rules, converts
// its operands to the result type and computes: numbers as DECIMAL, DATE as
// day numbers, DATETIME with INTERVAL through the DATETIME arithmetic, and
// INTERVAL through counts of its end unit. Operands are read in full before
// the result record is written, so the result may be one of the operands.
#include <stdint.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "qvrrun/hostvar.h"
#include "runtime/core/tls.h"
#include "values/conv/hostconv.h"
#include "values/expr/exval.h"
#include "values/time/dtansi.h"
#include "values/time/dtarith.h"

namespace {

using namespace qvr;
namespace err = qvr::sqlerr;

constexpr int kYearToDay = 0x0804;

// The DECIMAL arithmetic of one operator.
using decop = int (*)(const dec_rec*, const dec_rec*, dec_rec*);

bool isdated(const value_rec* v) {
  int c = extypeclass(v->type);
  return c == EXC_DATE || c == EXC_DTIME;
}

void settyped(value_rec* r, int t, int q) {
  r->ind = 0;
  r->type = static_cast<int16_t>(t);
  r->prec = static_cast<uint16_t>(q);
}

// The operand as a DECIMAL of the result type t: a DECIMAL or MONEY record
// is taken as it is (its digit count checked), anything else converted.
// Returns 0 or the conversion error.
int decoperand(const value_rec* v, int t, dec_rec* out) {
  if (v->type == SQLDECIMAL || v->type == SQLMONEY) return todecimal(v, out);
  return t == SQLMONEY ? tomoney(v, out) : todecimal(v, out);
}

// Both operands as DECIMAL, the operator, and, for * and /, the rounding to
// the result's scale (an integer part too wide for q is not reported).
int decarith(const value_rec* a, const value_rec* b, value_rec* r, int t, int q, decop op, bool rescale) {
  dec_rec x, y, z;
  int rc = decoperand(a, t, &x);
  if (rc != 0) return rc;
  rc = decoperand(b, t, &y);
  if (rc != 0) return rc;
  rc = op(&x, &y, &z);
  if (rc == 0 && rescale) chkprec(&z, q);
  settyped(r, t, q);
  r->v.dec = z;
  return rc;
}

// Both operands as day numbers into *x and *y: 0 or the conversion error.
int dates(const value_rec* a, const value_rec* b, int64_t* x, int64_t* y) {
  *x = todate(a);
  int rc = gettoerrno();
  if (rc != 0) return rc;
  *y = todate(b);
  return gettoerrno();
}

// The day numbers of both operands combined by op into r as type rt, cut
// to 32 bits: 0 or the conversion error (r untouched then).
template <class Op>
int dayarith(const value_rec* a, const value_rec* b, value_rec* r, int rt, int q, Op op) {
  int64_t x, y;
  int rc = dates(a, b, &x, &y);
  if (rc != 0) return rc;
  settyped(r, rt, q);
  r->v.ival = exwrap32(op(x, y));
  return 0;
}

// DATETIME plus (or minus) INTERVAL under q, whichever operand holds the
// DATETIME (or DATE).
int dtplus(const value_rec* a, const value_rec* b, value_rec* r, int t, int q, bool subtract) {
  const value_rec* d = a;
  const value_rec* i = b;
  if (!isdated(a)) {
    d = b;
    i = a;
  }
  dtime_rec dt;
  todatetime(d, &dt, q);
  int rc = gettoerrno();
  if (rc != 0) return rc;
  intv_rec iv;
  tointerval(i, &iv, i->prec);
  rc = gettoerrno();
  if (rc != 0) return rc;
  if (subtract) {
    if (iv.value.pos == 0)
      iv.value.pos = 1;
    else if (iv.value.pos == 1)
      iv.value.pos = 0;
  }
  dec_rec z;
  rc = dtinvadd(&dt.value, q, &iv.value, iv.qual, &z);
  settyped(r, t, q);
  r->v.dec = z;
  return rc;
}

// DATETIME (or DATE) minus DATETIME (or DATE): an INTERVAL under q.
int dtminus(const value_rec* a, const value_rec* b, value_rec* r, int t, int q) {
  dtime_rec x, y;
  todatetime(a, &x, a->type == SQLDATE ? kYearToDay : a->prec);
  int rc = gettoerrno();
  if (rc != 0) return rc;
  todatetime(b, &y, b->type == SQLDATE ? kYearToDay : b->prec);
  rc = gettoerrno();
  if (rc != 0) return rc;
  dec_rec z;
  rc = dtdiff(&x.value, x.qual, &y.value, y.qual, &z, q);
  settyped(r, t, q);
  r->v.dec = z;
  return rc;
}

// INTERVAL plus (or minus) INTERVAL, both under q, through counts of q's
// end unit.
int invplus(const value_rec* a, const value_rec* b, value_rec* r, int t, int q, bool subtract) {
  intv_rec x, y;
  tointerval(a, &x, q);
  int rc = gettoerrno();
  if (rc != 0) return rc;
  tointerval(b, &y, q);
  rc = gettoerrno();
  if (rc != 0) return rc;
  dec_rec cx, cy, sum;
  invtocount(&x.value, q, &cx);
  invtocount(&y.value, q, &cy);
  rc = subtract ? decsub(&cx, &cy, &sum) : decadd(&cx, &cy, &sum);
  if (rc != 0) return rc;
  settoerrno(0);
  dec_rec z;
  invfromcount(&sum, &z, q);
  rc = gettoerrno();
  if (rc != 0) return rc;
  settyped(r, t, q);
  r->v.dec = z;
  return 0;
}

// INTERVAL a times (or divided by) the number b into q.
int invscale(const value_rec* a, const value_rec* b, value_rec* r, int t, int q, bool divide) {
  intv_rec x;
  tointerval(a, &x, a->prec);
  int rc = gettoerrno();
  if (rc != 0) return rc;
  dec_rec count, number, result;
  invtocount(&x.value, x.qual, &count);
  rc = todecimal(b, &number);
  if (rc != 0) return rc;
  rc = divide ? decdiv(&count, &number, &result) : decmul(&count, &number, &result);
  if (rc != 0) return rc;
  settoerrno(0);
  dec_rec z;
  invfromcount(&result, &z, q);
  rc = gettoerrno();
  settyped(r, t, q);
  r->v.dec = z;
  return rc;
}

// The shared frame of the four binary operators: typing, the null result,
// then the operator's branch.
template <typename Body>
int binary(const value_rec* a, const value_rec* b, value_rec* r, int code, Body body) {
  if (a == nullptr || b == nullptr || r == nullptr) return err::kNoConversion;
  int t = exrestype(a->type, b->type, code);
  int q = exresqual(a->prec, b->prec, code, a->type, b->type);
  if (exisnullval(a) || exisnullval(b)) {
    exsetnull(r, t, q);
    return 0;
  }
  return body(t, q);
}

}  // namespace

// a + b into r: 0 or an error code.
QVR_API int exadd(const value_rec* a, const value_rec* b, value_rec* r) try {
  return binary(a, b, r, exop::kAdd, [&](int t, int q) {
    switch (t) {
      case SQLDATE: return dayarith(a, b, r, t, q, [](int64_t x, int64_t y) { return x + y; });
      case SQLDTIME: return dtplus(a, b, r, t, q, false);
      case SQLINTERVAL: return invplus(a, b, r, t, q, false);
      default: return decarith(a, b, r, t, q, decadd, false);
    }
  });
} catch (...) {
  return err::kNoConversion;
}

// a - b into r: 0 or an error code. DATE - DATE counts days (INTEGER);
// DATETIME - DATETIME is an INTERVAL.
QVR_API int exsub(const value_rec* a, const value_rec* b, value_rec* r) try {
  return binary(a, b, r, exop::kSub, [&](int t, int q) {
    switch (t) {
      case SQLDATE: {
        int ca = extypeclass(a->type), cb = extypeclass(b->type);
        bool days = (ca == EXC_DATE || ca == EXC_CHAR) && (cb == EXC_DATE || cb == EXC_CHAR);
        return dayarith(a, b, r, days ? SQLINT : t, q, [](int64_t x, int64_t y) { return x - y; });
      }
      case SQLDTIME: return dtplus(a, b, r, t, q, true);
      case SQLINTERVAL: {
        bool dated = (a->type == SQLDATE || a->type == SQLDTIME) && (b->type == SQLDATE || b->type == SQLDTIME);
        return dated ? dtminus(a, b, r, t, q) : invplus(a, b, r, t, q, true);
      }
      default: return decarith(a, b, r, t, q, decsub, false);
    }
  });
} catch (...) {
  return err::kNoConversion;
}

// a * b into r: 0 or an error code (-1260 for a DATETIME).
QVR_API int exmul(const value_rec* a, const value_rec* b, value_rec* r) try {
  return binary(a, b, r, exop::kMul, [&](int t, int q) {
    switch (t) {
      case SQLDATE: return dayarith(a, b, r, t, q, [](int64_t x, int64_t y) { return x * y; });
      case SQLDTIME: return static_cast<int>(err::kNoConversion);
      case SQLINTERVAL: return invscale(a, b, r, t, q, false);
      default: return decarith(a, b, r, t, q, decmul, true);
    }
  });
} catch (...) {
  return err::kNoConversion;
}

// a / b into r: 0 or an error code (-1202 for a zero divisor, -1260 for a
// DATETIME or an INTERVAL divisor).
QVR_API int exdiv(const value_rec* a, const value_rec* b, value_rec* r) try {
  return binary(a, b, r, exop::kDiv, [&](int t, int q) {
    switch (t) {
      case SQLDATE: {
        int64_t x, y;
        int rc = dates(a, b, &x, &y);
        if (rc != 0) return rc;
        settyped(r, SQLINT, q);
        if (y == 0) {
          r->v.ival = 0;
          return static_cast<int>(err::kDivideByZero);
        }
        r->v.ival = exwrap32(x / y);
        return 0;
      }
      case SQLDTIME: return static_cast<int>(err::kNoConversion);
      case SQLINTERVAL: return invscale(a, b, r, t, q, true);
      default: return decarith(a, b, r, t, q, decdiv, true);
    }
  });
} catch (...) {
  return err::kNoConversion;
}

// -a into r: 0, or the conversion error of a DECIMAL, MONEY or DATE operand
// (the other conversions leave theirs in the error number only).
QVR_API int exneg(const value_rec* a, value_rec* r) try {
  if (a == nullptr || r == nullptr) return err::kNoConversion;
  int t = exrestype(a->type, a->type, exop::kNeg);
  int rt = t == SQLDATE ? SQLINT : t;
  int q = a->prec;
  if (exisnullval(a)) {
    exsetnull(r, rt, q);
    return 0;
  }
  switch (t) {
    case SQLSMINT: {
      // A SMALLINT record comes back as it is, whatever its word holds.
      int64_t v = toint(a);
      r->v.ival = exwrap32(-v);
      break;
    }
    case SQLINT: {
      int64_t v = tolong(a);
      r->v.ival = exwrap32(-v);
      break;
    }
    case SQLFLOAT: {
      double v = todbl(a);
      r->v.dval = -v;
      break;
    }
    case SQLDECIMAL:
    case SQLMONEY: {
      dec_rec v;
      int rc = t == SQLMONEY ? tomoney(a, &v) : todecimal(a, &v);
      if (rc != 0) return rc;
      if (!decisnull(&v) && v.ndgts != 0) v.pos = v.pos == 0 ? 1 : 0;
      r->v.dec = v;
      break;
    }
    case SQLDATE: {
      int64_t v = todate(a);
      int rc = gettoerrno();
      if (rc != 0) return rc;
      r->v.ival = exwrap32(-v);
      break;
    }
    case SQLINTERVAL: {
      dec_rec v = a->v.dec;
      if (v.pos == 0)
        v.pos = 1;
      else if (v.pos == 1)
        v.pos = 0;
      r->v.dec = v;
      break;
    }
    default:
      break;
  }
  settyped(r, rt, q);
  return 0;
}
catch (...) {
  return err::kNoConversion;
}
