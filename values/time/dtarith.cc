// DATETIME and INTERVAL arithmetic: a DATETIME plus or minus an INTERVAL
// (a field walk from the right with carries, the day step through day
// numbers), the difference of two DATETIME values, an INTERVAL times or
// divided by a number, and the ratio of two INTERVAL values. Every routine
// works on the caller's records and 16-byte digit buffers of its own.
#include "values/time/dtarith.h"

#include <string.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "values/time/dates.h"
#include "values/time/dtansi.h"
#include "values/time/dtime.h"

namespace {

namespace err = qvr::sqlerr;
using qvr::DT_BUFSIZE;

// Largest magnitude a leading INTERVAL field may have in the walk: far more
// than any DATETIME span holds in its smallest unit (10,000 years are about
// 3.2e13 hundredths of a second), so a larger one can only overflow.
constexpr int64_t kFieldBound = 1000000000000000LL;

// An odd end unit (FRACTION(1), (3), (5)) rounded up to the even unit whose
// byte holds it.
int evenunit(int unit) { return (unit & 1) != 0 ? unit + 1 : unit; }

// Units of a field per unit of the field before it, by unit code / 2.
int64_t factorof(int unit) {
  static const int kFactors[] = {100, 12, 1, 24, 60, 60, 100, 100, 100};
  int i = unit / 2;
  return i >= 0 && i < 9 ? kFactors[i] : 100;
}

// Bytes a DATETIME layout from unit s to the even end unit e needs.
int dtspan(int s, int e) { return (e - s) / 2 + 1 + (s == TU_YEAR ? 1 : 0); }

int64_t floordiv(int64_t x, int64_t f) {
  int64_t q = x / f;
  if (x % f != 0 && x < 0) --q;
  return q;
}

// The interval's sign reversed; null stays null.
void flipsign(dec_rec* v) {
  if (v->pos == 0)
    v->pos = 1;
  else if (v->pos == 1)
    v->pos = 0;
}

}  // namespace

// Returns the DATETIME-minus-DATETIME result qualifier of a.
int dtdiffqual(int a) {
  int sa = TU_START(a), ea = TU_END(a);
  if ((sa == TU_YEAR || sa == TU_MONTH) && ea >= TU_DAY) return TU_DTENCODE(TU_LEN(a), TU_DAY, ea) & 0xFFFF;
  return a;
}

// Returns 0 with the sum in out, or a negative code with out null.
int dtinvadd(const dec_rec* dt, int a, const dec_rec* inv, int b, dec_rec* out) {
  auto fail = [out](int rc) {
    if (out != nullptr) qvr::decsetnull(out);
    return rc;
  };
  if (dt == nullptr || inv == nullptr || out == nullptr) return fail(err::kBadQualifier);
  if (dtqualcheck(0, a) != 0 || dtqualcheck(1, b) != 0) return fail(err::kBadQualifier);
  if (qvr::decisnull(dt) || qvr::decisnull(inv)) return fail(0);
  int sa = TU_START(a), ea = TU_END(a), sb = TU_START(b), eb = TU_END(b);
  if (ea < eb || (sb < sa && sb != TU_SECOND)) return fail(err::kIntervalMix);
  ea = evenunit(ea);
  eb = evenunit(eb);

  unsigned char d[DT_BUFSIZE] = {0}, iv[DT_BUFSIZE] = {0};
  dtunpack(dt, a, d);
  dtunpack(inv, b, iv);
  int nd = qvr::dtbuflen(a), ni = qvr::dtbuflen(b);
  // A digit count too small for the units leaves no byte for some field.
  if (nd < dtspan(sa, ea) || ni < (eb - sb) / 2 + 1) return fail(err::kBadQualifier);
  auto dpos = [&](int u) { return nd - 1 - (ea - u) / 2; };
  auto ipos = [&](int u) { return ni - 1 - (eb - u) / 2; };
  bool negative = inv->pos == 0;
  // An interval that starts at SECOND may go with a datetime of fractions
  // only; whole seconds have no field to go to, and are not dropped.
  if (sb < sa) {
    for (int i = 0; i <= ipos(sa - 2); ++i)
      if (iv[i] != 0) return fail(err::kDateTimeRange);
  }

  int64_t carry = 0;
  for (int u = eb; u >= sa; u -= 2) {
    int64_t v = 0;
    if (u == sb) {
      for (int i = 0; i <= ipos(u); ++i) {
        v = v * 100 + iv[i];
        if (v > kFieldBound) return fail(err::kDateTimeRange);
      }
    } else if (u > sb) {
      v = iv[ipos(u)];
    }
    if (negative) v = -v;
    int at = dpos(u);
    if (u == TU_DAY && (sa == TU_YEAR || sa == TU_MONTH)) {
      // The calendar step: day numbers do the months and years.
      int32_t n = 0;
      int rc = rdttodate(dt, a, &n);
      if (rc != 0) return fail(rc);
      int64_t moved = n + v + carry;
      if (moved < qvr::DATE_MIN || moved > qvr::DATE_MAX) return fail(err::kBadYear);
      short was[3], now[3];
      if (rjulmdy(n, was) != 0 || rjulmdy(static_cast<int32_t>(moved), now) != 0) return fail(err::kBadYear);
      d[at] = static_cast<unsigned char>(now[1]);
      if (sa == TU_MONTH && now[2] != was[2]) return fail(err::kDateTimeRange);
      d[dpos(TU_MONTH)] = static_cast<unsigned char>(now[0]);
      if (sa == TU_YEAR) {
        d[dpos(TU_YEAR)] = static_cast<unsigned char>(now[2] % 100);
        d[dpos(TU_YEAR) - 1] = static_cast<unsigned char>(now[2] / 100);
      }
      carry = 0;
      break;
    }
    if (u == TU_DAY) {
      int64_t day = d[at] + v + carry;
      carry = 0;
      if (day < 1 || day > 31) return fail(err::kDateTimeRange);
      d[at] = static_cast<unsigned char>(day);
      continue;
    }
    int64_t f = factorof(u), low = u == TU_MONTH ? 1 : 0;
    int64_t x = d[at] + carry + v;
    carry = floordiv(x - low, f);
    d[at] = static_cast<unsigned char>(x - carry * f);
  }
  if (sa == TU_YEAR) {
    int yy = dpos(TU_YEAR);
    int64_t century = d[yy - 1] + carry;
    carry = 0;
    int64_t year = century * 100 + d[yy];
    if (year < 1 || year > 9999) return fail(err::kDateTimeRange);
    d[yy - 1] = static_cast<unsigned char>(century);
  }
  if (carry != 0) return fail(err::kDateTimeRange);
  if ((sb == TU_YEAR || sb == TU_MONTH) && sa <= TU_DAY && ea >= TU_DAY) {
    int base = sa == TU_YEAR ? dpos(TU_YEAR) - 1 : dpos(sa);
    int day = d[dpos(TU_DAY)];
    if (day < 1 || day > monthdays(d + base, dpos(TU_DAY) - base)) return fail(err::kDateTimeRange);
  }
  dtpack(out, a, d, 1);
  return 0;
}

// Returns 0 with dt1 - dt2 in out under q, or a negative code with out null.
int dtdiff(const dec_rec* dt1, int a, const dec_rec* dt2, int b, dec_rec* out, int q) {
  auto fail = [out](int rc) {
    if (out != nullptr) qvr::decsetnull(out);
    return rc;
  };
  if (dt1 == nullptr || dt2 == nullptr || out == nullptr) return fail(err::kBadQualifier);
  if (dtqualcheck(0, a) != 0 || dtqualcheck(0, b) != 0) return fail(err::kBadQualifier);
  if (qvr::decisnull(dt1) || qvr::decisnull(dt2)) return fail(0);
  dec_rec other;
  int rc = rdtextend(dt2, b, &other, a);
  if (rc != 0) return fail(rc);
  const dec_rec* big = dt1;
  const dec_rec* small = &other;
  bool negative = deccmp(dt1, &other) < 0;
  if (negative) {
    big = &other;
    small = dt1;
  }
  int sa = TU_START(a), ea = evenunit(TU_END(a)), n = qvr::dtbuflen(a);
  if (n < dtspan(sa, ea)) return fail(err::kBadQualifier);
  unsigned char l[DT_BUFSIZE] = {0}, s[DT_BUFSIZE] = {0}, r[DT_BUFSIZE] = {0};
  dtunpack(big, a, l);
  dtunpack(small, a, s);
  auto pos = [&](int u) { return n - 1 - (ea - u) / 2; };
  int64_t borrow = 0;
  auto subtract = [&](int u) {
    int at = pos(u);
    int64_t x = int64_t{l[at]} - s[at] + borrow, f = factorof(u);
    borrow = 0;
    if (x < 0) {
      int64_t k = (-x + f - 1) / f;
      x += k * f;
      borrow = -k;
    }
    r[at] = static_cast<unsigned char>(x);
  };
  if (sa >= TU_DAY) {
    for (int u = ea; u >= sa; u -= 2) subtract(u);
  } else if (ea >= TU_DAY) {
    for (int u = ea; u > TU_DAY; u -= 2) subtract(u);
    int32_t nbig = 0, nsmall = 0;
    rc = rdttodate(big, a, &nbig);
    if (rc == 0) rc = rdttodate(small, a, &nsmall);
    if (rc != 0) return fail(rc);
    int64_t days = nbig + borrow - nsmall;
    if (days < 0) return fail(err::kDateTimeRange);
    for (int i = pos(TU_DAY); i >= 0; --i) {
      r[i] = static_cast<unsigned char>(days % 100);
      days /= 100;
    }
    if (days != 0) return fail(err::kDateTimeRange);
  } else {
    if (ea >= TU_MONTH) subtract(TU_MONTH);
    if (sa == TU_YEAR) {
      int yy = pos(TU_YEAR);
      int64_t years = (l[yy - 1] * 100 + l[yy]) - (s[yy - 1] * 100 + s[yy]) + borrow;
      if (years < 0) return fail(err::kDateTimeRange);
      r[yy - 1] = static_cast<unsigned char>(years / 100);
      r[yy] = static_cast<unsigned char>(years % 100);
    }
  }
  dtpack(out, q, r, negative ? 0 : 1);
  return 0;
}

namespace {

// The body of invmuldec and invdivdec.
int invscale(const intv_rec* inv, const dec_rec* number, intv_rec* out, bool divide) {
  if (inv == nullptr || number == nullptr || out == nullptr) return err::kBadQualifier;
  int rc = dtqualcheck(1, inv->qual);
  if (rc == 0) rc = dtqualcheck(1, out->qual);
  if (rc != 0) {
    qvr::decsetnull(&out->value);
    return rc;
  }
  int q = out->qual;
  dec_rec value;
  rinvcopy(&inv->value, inv->qual, &value, q);
  rc = gettoerrno();
  dec_rec count, result;
  if (rc == 0) {
    invtocount(&value, q, &count);
    rc = divide ? decdiv(&count, number, &result) : decmul(&count, number, &result);
  }
  if (rc != 0) {
    qvr::decsetnull(&out->value);
    return settoerrno(rc);
  }
  int mid = q;
  if (!divide) {
    int start = TU_START(q) == TU_FRAC ? TU_SECOND : TU_START(q);
    mid = TU_DTENCODE(TU_END(q) - start + 9, start, TU_END(q)) & 0xFFFF;
  }
  settoerrno(0);
  dec_rec wide;
  invfromcount(&result, &wide, mid);
  if (gettoerrno() == 0) rinvcopy(&wide, mid, &out->value, q);
  rc = gettoerrno();
  if (rc != 0) qvr::decsetnull(&out->value);
  return rc;
}

// The body of invmuldbl and invdivdbl.
int invscaledbl(const intv_rec* inv, double x, intv_rec* out, bool divide) {
  if (inv == nullptr || out == nullptr) return err::kBadQualifier;
  int rc = dtqualcheck(1, inv->qual);
  if (rc == 0) rc = dtqualcheck(1, out->qual);
  if (rc != 0) {
    qvr::decsetnull(&out->value);
    return rc;
  }
  dec_rec number;
  rc = deccvdbl(x, &number);
  if (rc != 0) {
    qvr::decsetnull(&out->value);
    return rc;
  }
  return invscale(inv, &number, out, divide);
}

}  // namespace

int invmuldec(const intv_rec* inv, const dec_rec* factor, intv_rec* out) { return invscale(inv, factor, out, false); }

int invdivdec(const intv_rec* inv, const dec_rec* divisor, intv_rec* out) { return invscale(inv, divisor, out, true); }

// dt plus inv into out under dt's qualifier: dtinvadd's result.
QVR_API int dtaddinv(const dtime_rec* dt, const intv_rec* inv, dtime_rec* out) try {
  if (dt == nullptr || inv == nullptr || out == nullptr) return err::kBadQualifier;
  int16_t q = dt->qual;
  int rc = dtinvadd(&dt->value, q, &inv->value, inv->qual, &out->value);
  out->qual = q;
  return rc;
} catch (...) {
  return err::kNoConversion;
}

// dt minus inv into out under dt's qualifier; the caller's interval is
// never changed, not even for the time of the call.
QVR_API int dtsubinv(const dtime_rec* dt, intv_rec* inv, dtime_rec* out) try {
  if (dt == nullptr || inv == nullptr || out == nullptr) return err::kBadQualifier;
  intv_rec negated = *inv;
  flipsign(&negated.value);
  return dtaddinv(dt, &negated, out);
} catch (...) {
  return err::kNoConversion;
}

// dt1 minus dt2 into out under out's qualifier. Returns 0, dtdiff's error,
// or the copy's (-1265, -1266, -1268); out is null on every error.
QVR_API int dtsub(const dtime_rec* dt1, const dtime_rec* dt2, intv_rec* out) try {
  if (dt1 == nullptr || dt2 == nullptr || out == nullptr) return err::kBadQualifier;
  int q = dtdiffqual(dt1->qual);
  dec_rec diff;
  int rc = dtdiff(&dt1->value, dt1->qual, &dt2->value, dt2->qual, &diff, q);
  if (rc != 0) {
    qvr::decsetnull(&out->value);
    return rc;
  }
  rinvcopy(&diff, q, &out->value, out->qual);
  rc = gettoerrno();
  if (rc != 0) qvr::decsetnull(&out->value);
  return rc;
} catch (...) {
  return err::kNoConversion;
}

// inv times x into out under out's qualifier: 0 or a negative code.
QVR_API int invmuldbl(const intv_rec* inv, double x, intv_rec* out) try {
  return invscaledbl(inv, x, out, false);
} catch (...) {
  return err::kNoConversion;
}

// inv divided by x into out under out's qualifier: 0 or a negative code
// (-1202 for a zero divisor).
QVR_API int invdivdbl(const intv_rec* inv, double x, intv_rec* out) try {
  return invscaledbl(inv, x, out, true);
} catch (...) {
  return err::kNoConversion;
}

// The ratio of two intervals of one class into *out. Returns 0, the locale
// set-up error, -1268 (also for intervals of different classes), a copy's
// error (-1265), -1202 for a zero divisor, or the double conversion's error.
QVR_API int invdivinv(const intv_rec* inv1, const intv_rec* inv2, double* out) try {
  int rc = xnv_envinit(xnv_curmode());
  if (rc < 0) return rc;
  settoerrno(0);
  if (inv1 == nullptr || inv2 == nullptr || out == nullptr) return err::kBadQualifier;
  int q1 = inv1->qual, q2 = inv2->qual;
  if (dtqualcheck(1, q1) != 0 || dtqualcheck(1, q2) != 0) return err::kBadQualifier;
  dec_rec c1, c2;
  if (q1 == q2) {
    invtocount(&inv1->value, q1, &c1);
    invtocount(&inv2->value, q2, &c2);
  } else {
    int s1 = TU_START(q1), s2 = TU_START(q2), e1 = TU_END(q1), e2 = TU_END(q2);
    int start = s1 < s2 ? s1 : s2, end = e1 > e2 ? e1 : e2;
    int lead = s1 < s2 ? qvr::dtleadwidth(q1) : qvr::dtleadwidth(q2);
    int digits = lead + end - start;
    int q = TU_DTENCODE(digits, start, end) & 0xFFFF;
    if (digits <= 0 || digits > 0xFF || dtqualcheck(1, q) != 0) return settoerrno(err::kBadQualifier);
    dec_rec v1, v2;
    rinvcopy(&inv1->value, q1, &v1, q);
    if ((rc = gettoerrno()) != 0) return rc;
    rinvcopy(&inv2->value, q2, &v2, q);
    if ((rc = gettoerrno()) != 0) return rc;
    invtocount(&v1, q, &c1);
    invtocount(&v2, q, &c2);
  }
  dec_rec quot;
  rc = decdiv(&c1, &c2, &quot);
  if (rc != 0) return settoerrno(rc);
  rc = dectodbl(&quot, out);
  if (rc != 0) return settoerrno(rc);
  return gettoerrno();
} catch (...) {
  return err::kNoConversion;
}

// Divides the integer part of v in place by divisor (long division of its
// base-100 digits, most significant first) and gives out the remainder;
// the quotient's leading zero digits are dropped. A null v, a divisor
// below 1 or no integer digits leave v alone with remainder 0. A quotient
// of more than 16 digits keeps the 16 most significant, rounded.
void decdivsmall(dec_rec* v, int divisor, int* remainder) {
  if (remainder != nullptr) *remainder = 0;
  if (v == nullptr || qvr::decisnull(v) || divisor < 1 || v->ndgts <= 0 || v->exp <= 0) return;
  int n = v->exp < int{DEC_MAXEXP} ? v->exp : int{DEC_MAXEXP};
  int stored = v->ndgts < int{DEC_MAXDIGITS} ? v->ndgts : int{DEC_MAXDIGITS};
  unsigned char q[DEC_MAXEXP + 1] = {0};
  int64_t rem = 0;
  for (int i = 0; i < n; ++i) {
    int64_t x = rem * 100 + (i < stored ? v->dgts[i] : 0);
    q[i] = static_cast<unsigned char>(x / divisor % 100);
    rem = x % divisor;
  }
  decnorm(v, v->pos == 0 ? 0 : 1, n, q, n);
  if (remainder != nullptr) *remainder = static_cast<int>(rem);
}
