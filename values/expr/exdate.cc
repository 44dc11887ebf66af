// Date operators on tagged values: DAY, MONTH and YEAR of a date, DATE,
// WEEKDAY, MDY, EXTEND, UNITS and CURRENT. A DATE operand that converts to
// the null DATE (a blank text) gives a null result.
#include <string.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "runtime/core/tls.h"
#include "values/conv/hostconv.h"
#include "values/expr/excmp.h"
#include "values/time/dates.h"
#include "values/time/dtansi.h"
#include "values/time/dtcur.h"
#include "values/time/dtime.h"

namespace {

namespace err = qvr::sqlerr;

constexpr uint16_t kDatePrec = 0xA00;
// The qualifier CURRENT has when the caller names none; kYearToF5 is the one under which dtnow's
// digits are read.
constexpr int kYearToF3 = 0x110D;
constexpr int kYearToF5 = 0x130F;

void setdate(value_rec* r, int32_t d) {
  r->type = SQLDATE;
  r->prec = kDatePrec;
  r->v.ival = d;
  // The indicator follows the day number, so passing DATE_NULL is how callers here make a null
  // DATE.
  r->ind = d == qvr::DATE_NULL ? -1 : 0;
}

// A DATETIME or INTERVAL result of type t under qual, null when v is.
void setdec(value_rec* r, int t, int qual, const dec_rec& v) {
  r->type = static_cast<int16_t>(t);
  r->prec = static_cast<uint16_t>(qual);
  r->v.dec = v;
  r->ind = qvr::decisnull(&v) ? -1 : 0;
}

// Goes through setdec with a null DECIMAL, so the digits and the indicator agree.
void setdecnull(value_rec* r, int t, int qual) {
  dec_rec none;
  qvr::decsetnull(&none);
  setdec(r, t, qual, none);
}

}  // namespace

// The result's type and precision are written before v is converted, so a v sharing the record
// with r would be read as a SMALLINT. On a conversion error r keeps its old indicator.
QVR_API int exxmdy(int code, const value_rec* v, value_rec* r) try {
  if (v == nullptr || r == nullptr) return err::kNoConversion;
  r->type = SQLSMINT;
  r->prec = code == EXOP_YEAR ? 0x400 : 0x200;
  if (v->ind < 0) {
    r->ind = -1;
    return 0;
  }
  int32_t d = todate(v);
  if (int e = gettoerrno()) return e;
  if (d == qvr::DATE_NULL) {
    r->ind = -1;
    return 0;
  }
  // rjulmdy fills month, day, year in that order: 25 December 2023 gives {12, 25, 2023}, so DAY
  // takes mdy[1] = 25.
  short mdy[3];
  if (int e = rjulmdy(d, mdy)) return e;
  switch (code) {
    case EXOP_DAY: r->v.ival = mdy[1]; break;
    case EXOP_MONTH: r->v.ival = mdy[0]; break;
    case EXOP_YEAR: r->v.ival = mdy[2]; break;
    // An unknown code yields 0 with no error, not a null.
    default: r->v.ival = 0; break;
  }
  r->ind = 0;
  return 0;
} catch (...) {
  // An exception ends here as an error code, so none reaches the caller.
  return err::kNoConversion;
}

QVR_API int exxmdy_d(const value_rec* v, value_rec* r) { return exxmdy(EXOP_DAY, v, r); }
QVR_API int exxmdy_m(const value_rec* v, value_rec* r) { return exxmdy(EXOP_MONTH, v, r); }
QVR_API int exxmdy_y(const value_rec* v, value_rec* r) { return exxmdy(EXOP_YEAR, v, r); }

QVR_API int extodate(const value_rec* v, value_rec* r) try {
  // Cleared first because a null v skips todate, yet the return value is read from the error
  // number on both paths.
  settoerrno(0);
  if (v == nullptr || r == nullptr) return err::kNoConversion;
  setdate(r, v->ind < 0 ? qvr::DATE_NULL : todate(v));
  return gettoerrno();
} catch (...) {
  return err::kNoConversion;
}

QVR_API int exwkday(const value_rec* v, value_rec* r) try {
  settoerrno(0);
  if (v == nullptr || r == nullptr) return err::kNoConversion;
  r->type = SQLSMINT;
  r->prec = 0x100;
  int32_t d = v->ind < 0 ? qvr::DATE_NULL : todate(v);
  r->ind = d == qvr::DATE_NULL ? -1 : 0;
  // Runs for the null DATE too; the indicator set above is what marks that result null.
  r->v.ival = rdayofweek(d);
  return gettoerrno();
} catch (...) {
  return err::kNoConversion;
}

// Operands are converted in the order month, day, year, and r is written only just before a
// return, so r may be one of them.
QVR_API int exmdy(const value_rec* m, const value_rec* d, const value_rec* y, value_rec* r) try {
  if (m == nullptr || d == nullptr || y == nullptr || r == nullptr) return err::kNoConversion;
  if (m->ind < 0 || d->ind < 0 || y->ind < 0) {
    setdate(r, qvr::DATE_NULL);
    return 0;
  }
  short mdy[3];
  const value_rec* parts[3] = {m, d, y};
  for (int i = 0; i < 3; ++i) {
    int x = toint(parts[i]);
    if (int e = gettoerrno()) {
      setdate(r, qvr::DATE_NULL);
      return e;
    }
    if (x == -32768) {  // a blank text: no such field
      setdate(r, qvr::DATE_NULL);
      return 0;
    }
    mdy[i] = static_cast<short>(x);
  }
  int32_t out = qvr::DATE_NULL;
  int rc = rmdyjul(mdy, &out);
  // A month, day and year that rmdyjul rejects leaves r null as well as returning its code.
  setdate(r, rc == 0 ? out : qvr::DATE_NULL);
  return rc;
} catch (...) {
  return err::kNoConversion;
}

QVR_API int exextend(const value_rec* v, const value_rec* q, value_rec* r) try {
  if (v == nullptr || q == nullptr || r == nullptr) return err::kNoConversion;
  int qual = q->v.ival;
  if (v->ind < 0) {
    setdecnull(r, SQLDTIME, qual);
    return 0;
  }
  dtime_rec x;
  // The qualifier todatetime returns replaces the requested one, both for the extension and in r's
  // precision word.
  qual = todatetime(v, &x, qual);
  if (int e = gettoerrno()) return e;
  dec_rec out;
  if (int e = rdtextend(&x.value, qual, &out, qual)) return e;
  setdec(r, SQLDTIME, qual, out);
  return 0;
} catch (...) {
  return err::kNoConversion;
}

QVR_API int exunits(const value_rec* v, const value_rec* q, value_rec* r) try {
  if (v == nullptr || q == nullptr || r == nullptr) return err::kNoConversion;
  int qual = q->v.ival & 0xFFFF;
  // The count of a FRACTION end is in seconds: a FRACTION start becomes
  // SECOND with its usual two digits, so that the seconds have a field.
  if (TU_START(qual) == TU_FRAC) qual = TU_DTENCODE(2 + TU_END(qual) - TU_SECOND, TU_SECOND, TU_END(qual)) & 0xFFFF;
  // A null count returns before dtqualcheck, so its qualifier is not checked.
  if (v->ind < 0) {
    setdecnull(r, SQLINTERVAL, qual);
    return 0;
  }
  dec_rec count;
  if (int e = todecimal(v, &count)) return e;
  if (int e = dtqualcheck(1, qual)) return e;
  // invfromcount's failure is read from the error number, so an earlier value must not linger
  // there.
  settoerrno(0);
  dec_rec out;
  invfromcount(&count, &out, qual);
  if (int e = gettoerrno()) return e;
  setdec(r, SQLINTERVAL, qual, out);
  return 0;
} catch (...) {
  return err::kNoConversion;
}

QVR_API int excurrent(const value_rec* q, value_rec* r) try {
  if (r == nullptr) return err::kNoConversion;
  dec_rec now;
  // Set to null beforehand so that a dtnow that stores nothing can be recognized below.
  qvr::decsetnull(&now);
  dtnow(&now);
  if (qvr::decisnull(&now)) return settoerrno(err::kNoMemory);  // no thread state
  value_rec cur;
  // Zeroing also sets the indicator to 0, which exextend needs to treat cur as a present value.
  memset(&cur, 0, sizeof cur);
  cur.type = SQLDTIME;
  cur.prec = kYearToF3;
  if (int e = rdtextend(&now, kYearToF5, &cur.v.dec, kYearToF3)) return e;
  if (q != nullptr) return exextend(&cur, q, r);
  *r = cur;
  return 0;
} catch (...) {
  return err::kNoConversion;
}

// Unlike the exported entries, this one does not test r for null. On failure the type and
// precision are still set, and only the indicator marks the value null.
int exdtfromtime(time_t t, int q, value_rec* r) {
  r->type = SQLDTIME;
  r->prec = static_cast<uint16_t>(q);
  int rc = dtfromtime(t, q, &r->v.dec);
  r->ind = rc == 0 ? 0 : -1;
  return rc;
}
