// DATETIME and INTERVAL values between qualifiers and to and from DATE: a
// DATETIME extended or shortened (leading fields from the current time), an
// INTERVAL copied into another qualifier of its class through a count of
// its smallest unit, and the current time itself.
#include <string.h>

#include "common/export.h"
#include <time.h>

#include "runtime/core/tls.h"
#include "values/time/dtansi.h"
#include "values/time/dates.h"
#include "values/time/dtime.h"
#include "qvr/sqlerr.h"

namespace {

constexpr int kWork = 32;
constexpr int kYearToDay = 0x0804;
constexpr int kYearToF3 = 0x110D;
constexpr int kYearToF5 = 0x130F;

// Position of a unit's first byte in the full DATETIME layout
// CC YY MM DD HH MI SS F1F2 F3F4 F5.
int unitpos(int unit) { return unit == TU_YEAR ? 0 : unit / 2 + 1; }

// Units of a field per unit of the field before it, by unit code / 2.
int factorof(int unit) {
  static const int kFactors[] = {100, 12, 1, 24, 60, 60, 100, 100, 100};
  int i = unit / 2;
  return i >= 0 && i < 9 ? kFactors[i] : 100;
}

bool yearmonth(int unit) { return unit == TU_YEAR || unit == TU_MONTH; }

// count = count * m + add, through the DECIMAL arithmetic.
void muladd(dec_rec* count, int m, int add) {
  dec_rec f, a;
  deccvint(m, &f);
  decmul(count, &f, count);
  deccvint(add, &a);
  decadd(count, &a, count);
}

}  // namespace

void dtnow(dec_rec* out) {
  valstate* vs = valstateget();
  if (vs == nullptr || out == nullptr) return;
  if (vs->dtoverride != nullptr) {
    memcpy(out, vs->dtoverride, sizeof *out);
    return;
  }
  time_t t = time(nullptr);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) memset(&tm, 0, sizeof tm);
  // CC YY MM DD HH MI SS and the three fraction bytes of FRACTION(5).
  unsigned char b[10] = {static_cast<unsigned char>(tm.tm_year / 100 + 19), static_cast<unsigned char>(tm.tm_year % 100),
                        static_cast<unsigned char>(tm.tm_mon + 1),         static_cast<unsigned char>(tm.tm_mday),
                        static_cast<unsigned char>(tm.tm_hour),            static_cast<unsigned char>(tm.tm_min),
                        static_cast<unsigned char>(tm.tm_sec),             0,
                        0,                                                 0};
  dtpack(out, kYearToF5, b, 1);
}

QVR_API int rdtextend(const dec_rec* src, int a, dec_rec* dst, int b) try {
  settoerrno(0);
  if (dtqualcheck(0, a) != 0 || dtqualcheck(0, b) != 0) return qvr::sqlerr::kBadQualifier;
  int sa = TU_START(a), sb = TU_START(b), ea = TU_END(a), eb = TU_END(b);
  unsigned char buf[kWork] = {0};
  int from;
  if (sb < sa) {
    dec_rec now;
    qvr::decsetzero(&now);
    dtnow(&now);
    dtunpack(&now, kYearToF3, buf);
    int at = unitpos(sa);
    memset(buf + at, 0, kWork - at);
    dtunpack(src, a, buf + at);
    from = unitpos(sb);
  } else {
    dtunpack(src, a, buf);
    from = sb == sa ? 0 : (sb - sa) / 2 + (sa == TU_YEAR ? 1 : 0);
  }
  unsigned char* r = buf + from;
  int lift = sb == TU_YEAR ? 1 : 0;
  if (sb <= TU_DAY && eb >= TU_DAY && ea < TU_DAY) r[(TU_DAY - sb) / 2 + lift] = 1;
  if (sb <= TU_MONTH && eb >= TU_MONTH && ea < TU_MONTH) r[(TU_MONTH - sb) / 2 + lift] = 1;
  int sign = src == nullptr ? -1 : (src->pos == -1 ? -1 : (src->pos == 0 ? 0 : 1));
  dtpack(dst, b, r, sign);
  return 0;
} catch (...) {
  return qvr::sqlerr::kNoConversion;
}

QVR_API int rdttodate(const dec_rec* dt, int q, int32_t* out) try {
  if (dt == nullptr || qvr::decisnull(dt)) {
    *out = qvr::DATE_NULL;
    return 0;
  }
  dec_rec ymd;
  int rc = rdtextend(dt, q, &ymd, kYearToDay);
  if (rc != 0) return rc;
  unsigned char b[kWork] = {0};
  dtunpack(&ymd, kYearToDay, b);
  short mdy[3] = {static_cast<short>(b[2]), static_cast<short>(b[3]), static_cast<short>(b[0] * 100 + b[1])};
  return rmdyjul(mdy, out);
} catch (...) {
  return qvr::sqlerr::kNoConversion;
}

void datetodt(int32_t d, dec_rec* dst, int q) {
  short mdy[3] = {0, 0, 0};
  rjulmdy(d, mdy);
  unsigned char b[4] = {static_cast<unsigned char>(mdy[2] / 100), static_cast<unsigned char>(mdy[2] % 100),
                        static_cast<unsigned char>(mdy[0]), static_cast<unsigned char>(mdy[1])};
  dec_rec ymd;
  dtpack(&ymd, kYearToDay, b, 1);
  rdtextend(&ymd, kYearToDay, dst, q);
}

void invtocount(const dec_rec* iv, int q, dec_rec* count) {
  deccvint(0, count);
  if (iv == nullptr || qvr::decisnull(iv)) {
    qvr::decsetnull(count);
    return;
  }
  unsigned char b[kWork] = {0};
  dtunpack(iv, q, b);
  int start = TU_START(q), end = TU_END(q), pos = 0;
  if (start != TU_FRAC) {
    int lead = (qvr::dtleadwidth(q) + 1) / 2;
    for (; pos < lead && pos < qvr::DT_BUFSIZE; ++pos) muladd(count, 100, b[pos]);
    for (int u = start + 2; u <= end && u <= TU_SECOND && pos < qvr::DT_BUFSIZE; u += 2, ++pos)
      muladd(count, factorof(u), b[pos]);
  }
  if (end > TU_SECOND) {
    int n = (end - TU_SECOND + 1) / 2;
    unsigned char frac[8] = {0};
    for (int i = 0; i < n && i < 8 && pos + i < kWork; ++i) frac[i] = b[pos + i];
    dec_rec f;
    decnorm(&f, 1, 0, frac, n < 8 ? n : 8);
    decadd(count, &f, count);
  }
  if (iv->pos == 0 && !deciszero(count)) count->pos = 0;
}

void invfromcount(const dec_rec* count, dec_rec* dst, int q) {
  if (count == nullptr || qvr::decisnull(count)) {
    qvr::decsetnull(dst);
    return;
  }
  dec_rec c = *count;
  int sign = c.pos == 0 ? 0 : 1;
  c.pos = 1;
  unsigned char b[kWork] = {0};
  int start = TU_START(q), end = TU_END(q);
  int w = qvr::dtleadwidth(q);
  int lead = start == TU_FRAC ? 0 : (w + 1) / 2;
  int top = end < TU_SECOND ? end : TU_SECOND;
  int units = start == TU_FRAC || top < start ? 0 : (top - start) / 2;
  // A qualifier whose digit count is below its units has no leading field.
  if (lead < 0) lead = 0;
  if (lead > qvr::DT_BUFSIZE) lead = qvr::DT_BUFSIZE;
  if (end > TU_SECOND) {
    // The fraction bytes take the count's base-100 digits after the point.
    int digits = end - TU_SECOND, nb = (digits + 1) / 2, first = lead + units;
    for (int j = 0; j < nb && first + j < kWork; ++j) {
      int i = c.exp + j;
      if (i >= 0 && i < c.ndgts) b[first + j] = c.dgts[i];
    }
    if ((digits & 1) != 0 && first + nb - 1 < kWork) b[first + nb - 1] = static_cast<unsigned char>(b[first + nb - 1] - b[first + nb - 1] % 10);
  }
  dectrunc(&c, 0);
  if (start != TU_FRAC) {
    // The integer's base-100 digits, most significant first, trailing zero
    // digits spelled out; the fields below the leading one are remainders.
    unsigned char big[DEC_MAXEXP + 1] = {0};
    int len = c.ndgts > 0 && c.exp > 0 ? c.exp : 0;
    if (len > DEC_MAXEXP) len = DEC_MAXEXP;
    for (int i = 0; i < c.ndgts && i < len; ++i) big[i] = c.dgts[i];
    auto divsmall = [&](int d) {
      int rem = 0;
      for (int i = 0; i < len; ++i) {
        int v = rem * 100 + big[i];
        big[i] = static_cast<unsigned char>(v / d);
        rem = v % d;
      }
      return rem;
    };
    auto iszero = [&]() {
      for (int i = 0; i < len; ++i)
        if (big[i] != 0) return false;
      return true;
    };
    for (int u = top; u > start && !iszero(); u -= 2) {
      int rem = divsmall(factorof(u));
      // (A qualifier with an odd start unit has no byte for its first step.)
      int at = lead + (u - start) / 2 - 1;
      if (at >= 0 && at < kWork) b[at] = static_cast<unsigned char>(rem);
    }
    int64_t v = 0;
    bool over = false;
    for (int i = 0; i < len && !over; ++i) {
      v = v * 100 + big[i];
      over = v > 2147483647;
    }
    for (int i = lead - 1; i >= 0 && !over; --i) {
      b[i] = static_cast<unsigned char>(v % 100);
      v /= 100;
    }
    if (over || v != 0 || ((w & 1) != 0 && b[0] > 9)) {
      settoerrno(qvr::sqlerr::kLeadOverflow);
      qvr::decsetnull(dst);
      return;
    }
  }
  dtpack(dst, q, b, sign);
}

QVR_API void rinvcopy(const dec_rec* src, int a, dec_rec* dst, int b) try {
  settoerrno(0);
  if (dtqualcheck(1, a) != 0 || dtqualcheck(1, b) != 0) return;
  if (a == b) {
    deccopy(src, dst);
    return;
  }
  int sa = TU_START(a), sb = TU_START(b), eb = TU_END(b);
  if (yearmonth(sa) != yearmonth(sb) || eb < sa) {
    settoerrno(qvr::sqlerr::kIntervalMix);
    qvr::decsetnull(dst);
    return;
  }
  int wa = qvr::dtleadwidth(a);
  int mid = TU_DTENCODE(wa + (eb - sa), sa, eb);
  dec_rec count;
  invtocount(src, mid, &count);
  invfromcount(&count, dst, b);
} catch (...) {
  settoerrno(qvr::sqlerr::kNoConversion);
}
