// Floating-point conversions of DECIMAL values and the runtime's own
// parsers of numeric text into double, 16-bit and 32-bit integers. A double
// becomes a DECIMAL through its correctly rounded decimal digits; a DECIMAL
// becomes a double by writing it as numeric text and reading that back.
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "runtime/core/cxlib.h"
#include "values/locenv/xnvenv.h"
#include "values/number/dectext.h"
#include "values/number/numseps.h"

namespace {

int digitsof(const dec_rec* v) {
  int n = v->ndgts;
  return n < 0 ? 0 : (n > DEC_MAXDIGITS ? DEC_MAXDIGITS : n);
}

int floorhalf(int a) { return a >= 0 ? a / 2 : -((1 - a) / 2); }

bool allff(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; i++) {
    if (b[i] != 0xFF) return false;
  }
  return true;
}

void setnulldouble(double* out) { memset(out, 0xFF, sizeof *out); }

bool isdigitc(char c) { return c >= '0' && c <= '9'; }
bool isendc(char c) { return c == '\0' || c == ' ' || c == '\n'; }

// The shared body of rstoi and rstol: digits accepted while the value stays
// within limit; a longer value gives range, a bad text -1213, and a blank
// text the null value. *out is written only on success.
int parseint(const char* text, int32_t limit, int32_t nullval, int range, int32_t* out) {
  if (text == nullptr) return qvr::sqlerr::kNotANumber;
  const char* p = text;
  while (*p == ' ') p++;
  if (*p == '\0') {
    *out = nullval;
    return 0;
  }
  bool neg = false;
  if (*p == '-' || *p == '+') {
    neg = *p == '-';
    p++;
  }
  if (!isdigitc(*p)) return qvr::sqlerr::kNotANumber;
  const int32_t top = limit / 10, lastdigit = limit % 10;
  int32_t v = 0;
  for (; isdigitc(*p); p++) {
    int d = *p - '0';
    if (v > top || (v == top && d > lastdigit)) return range;
    v = v * 10 + d;
  }
  if (!isendc(*p)) return qvr::sqlerr::kNotANumber;
  *out = neg ? -v : v;
  return 0;
}

// rstod without the locale set-up.
int parsedouble(const char* text, const qvr::numseps& seps, double* out) {
  if (text == nullptr) return qvr::sqlerr::kNotANumber;
  const char* p = text;
  while (*p == ' ') p++;
  if (*p == '\0') {
    setnulldouble(out);
    return 0;
  }
  bool neg = false;
  if (*p == '-' || *p == '+') {
    neg = *p == '-';
    p++;
  }
  auto atsep = [&](const char* q) {
    return seps.decseplen > 0 && strncmp(q, seps.decsep, static_cast<size_t>(seps.decseplen)) == 0;
  };
  if (!isdigitc(*p) && !atsep(p)) return qvr::sqlerr::kNotANumber;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    dec_rec d;
    int rc = deccvasc(p, static_cast<int>(strnlen(p, 0x7FFFFFFF)), &d);
    if (rc != 0) return rc;
    rc = dectodbl(&d, out);
    if (rc == 0 && neg) *out = -*out;
    return rc;
  }
  double x = 0;
  int64_t r = -1;  // decimal exponent of the first significant digit
  int64_t s = 0;   // the value is x * 10^s
  while (*p == '0') p++;
  for (; isdigitc(*p); p++) {
    x = x * 10 + (*p - '0');
    r++;
  }
  if (atsep(p)) p += seps.decseplen;
  int64_t z = 0;
  for (; isdigitc(*p); p++) {
    z++;
    if (*p == '0') continue;
    for (int64_t i = 0; i < z; i++) x *= 10;
    x += *p - '0';
    s -= z;
    z = 0;
  }
  if (*p == 'e' || *p == 'E') {
    int e = 0;
    if (rstoi(p + 1, &e) != 0) return qvr::sqlerr::kBadExponent;
    s += e;
    r += e;
  } else if (!isendc(*p)) {
    return qvr::sqlerr::kNotANumber;
  }
  if (r > 308 || r < -308) return qvr::sqlerr::kFloatRange;
  if (neg) x = -x;
  double pw = 10;
  bool down = s < 0;
  uint64_t m = down ? static_cast<uint64_t>(-s) : static_cast<uint64_t>(s);
  while (m != 0) {
    if (m & 1) x = down ? x / pw : x * pw;
    m >>= 1;
    if (m != 0) pw *= pw;
  }
  *out = x;
  return 0;
}

}  // namespace

int deccvfloat(double x, dec_rec* out, int digits) {
  if (allff(&x, sizeof x)) {
    qvr::decsetnull(out);
    return 0;
  }
  if (x == 0) {
    qvr::decsetzero(out);
    return 0;
  }
  if (!isfinite(x)) {
    qvr::decsetzero(out);
    return qvr::sqlerr::kValueTooLarge;
  }
  if (digits < 1) digits = 1;
  if (digits > 2 * DEC_MAXDIGITS) digits = 2 * DEC_MAXDIGITS;
  // d.ddd...e+XX, correctly rounded; the point may be the C library's
  // locale character, so only digits before the 'e' are taken.
  char text[2 * DEC_MAXDIGITS + 40];
  snprintf(text, sizeof text, "%.*e", digits - 1, x);
  char dg[2 * DEC_MAXDIGITS + 1];
  int nd = 0;
  const char* p = text;
  for (; *p != '\0' && *p != 'e' && *p != 'E'; p++) {
    if (isdigitc(*p) && nd < 2 * DEC_MAXDIGITS) dg[nd++] = *p;
  }
  dg[nd] = '\0';
  int e10 = 0;
  if (*p != '\0') {
    p++;
    bool eneg = *p == '-';
    if (*p == '-' || *p == '+') p++;
    for (; isdigitc(*p); p++) e10 = e10 * 10 + (*p - '0');
    if (eneg) e10 = -e10;
  }
  int decpt = e10 + 1;
  unsigned char packed[DEC_MAXDIGITS + 1];
  int nb = decpackdigits(dg, packed, decpt & 1);
  return decnorm(out, signbit(x) ? 0 : 1, floorhalf(decpt + 1), packed, nb);
}

// A double into a DECIMAL of its 16 significant digits. Returns 0, -1200 or
// -1201; the all-0xFF double gives null; infinities and NaNs give zero and
// -1200.
QVR_API int deccvdbl(double x, dec_rec* out) try {
  if (out == nullptr) return qvr::sqlerr::kValueTooLarge;
  return deccvfloat(x, out, 16);
} catch (...) { return qvr::sqlerr::kNoMemory; }

// A float (passed widened to double) into a DECIMAL of 8 significant
// digits; as deccvdbl.
QVR_API int deccvflt(double x, dec_rec* out) try {
  if (out == nullptr) return qvr::sqlerr::kValueTooLarge;
  return deccvfloat(x, out, 8);
} catch (...) { return qvr::sqlerr::kNoMemory; }

// The double of v, read back from its numeric text. Returns 0; -1200 when
// the text cannot be read back; or the locale set-up error. A null v gives
// the all-0xFF double.
QVR_API int dectodbl(const dec_rec* v, double* out) try {
  if (v == nullptr || out == nullptr) return qvr::sqlerr::kValueTooLarge;
  if (qvr::decisnull(v)) {
    setnulldouble(out);
    return 0;
  }
  int rc = xnv_envinit(xnv_curmode());
  if (rc < 0) return rc;
  const qvr::numseps seps = qvr::numsepsget();
  // '-', up to 32 digits, a separator of up to 4 bytes, 'E-128'.
  char text[64];
  char* t = text;
  if (v->pos == 0) *t++ = '-';
  const int nd = digitsof(v);
  unsigned char dg[DEC_MAXDIGITS];
  for (int i = 0; i < nd; i++) dg[i] = static_cast<unsigned char>(v->dgts[i] % 100);
  const int seplen = seps.decseplen > 4 ? 4 : seps.decseplen;
  int e = nd == 0 ? 0 : v->exp;
  int rem;
  if (e <= 0) {
    *t++ = '0';
    memcpy(t, seps.decsep, static_cast<size_t>(seplen));
    t += seplen;
    t = decunpack(dg, nd, t);
    rem = e;
  } else if (e < nd) {
    t = decunpack(dg, e, t);
    memcpy(t, seps.decsep, static_cast<size_t>(seplen));
    t += seplen;
    t = decunpack(dg + e, nd - e, t);
    rem = 0;
  } else {
    t = decunpack(dg, nd, t);
    rem = e - nd;
  }
  if (rem != 0) {
    int x = 2 * rem;
    *t++ = 'E';
    if (x < 0) {
      *t++ = '-';
      x = -x;
    }
    if (x >= 100) {
      *t++ = '1';
      x -= 100;
    }
    *t++ = static_cast<char>('0' + x / 10);
    *t++ = static_cast<char>('0' + x % 10);
  }
  *t = '\0';
  *cx_errno() = 0;
  double d;
  if (parsedouble(text, seps, &d) != 0 || *cx_errno() != 0) return qvr::sqlerr::kValueTooLarge;
  *out = d;
  return 0;
} catch (...) { return qvr::sqlerr::kNoMemory; }

// The float of v: dectodbl narrowed. Returns dectodbl's result; *out is
// written on success and for a null v (four 0xFF bytes).
QVR_API int dectoflt(const dec_rec* v, float* out) try {
  if (v == nullptr || out == nullptr) return qvr::sqlerr::kValueTooLarge;
  if (qvr::decisnull(v)) {
    memset(out, 0xFF, sizeof *out);
    return 0;
  }
  double d;
  int rc = dectodbl(v, &d);
  if (rc != 0) return rc;
  if (d > FLT_MAX) {
    *out = HUGE_VALF;
  } else if (d < -FLT_MAX) {
    *out = -HUGE_VALF;
  } else {
    *out = static_cast<float>(d);
  }
  return 0;
} catch (...) { return qvr::sqlerr::kNoMemory; }

// Parses numeric text into a double. Returns 0; -1213 for text that is not
// a number; -1216 for a bad exponent; -1223 when the magnitude lies beyond
// 10^308 or below 10^-308; or the locale set-up error. A blank text gives
// the all-0xFF double; *out is otherwise written only on success.
QVR_API int rstod(const char* text, double* out) try {
  if (out == nullptr) return qvr::sqlerr::kNotANumber;
  int rc = xnv_envinit(xnv_curmode());
  if (rc < 0) return rc;
  return parsedouble(text, qvr::numsepsget(), out);
} catch (...) { return qvr::sqlerr::kNoMemory; }

// Parses a 16-bit integer text. Returns 0; -1213 for a bad text; -1214 for
// a magnitude above 32767. A blank text gives -32768 (null).
QVR_API int rstoi(const char* text, int* out) try {
  if (out == nullptr) return qvr::sqlerr::kNotANumber;
  int32_t v = 0;
  int rc = parseint(text, 32767, -32768, qvr::sqlerr::kSmallintRange, &v);
  if (rc == 0) *out = v;
  return rc;
} catch (...) { return qvr::sqlerr::kNoMemory; }

// Parses a 32-bit integer text. Returns 0; -1213 for a bad text; -1215 for
// a magnitude above 2147483647. A blank text gives 0x80000000 (null).
QVR_API int rstol(const char* text, int32_t* out) try {
  if (out == nullptr) return qvr::sqlerr::kNotANumber;
  return parseint(text, INT32_MAX, INT32_MIN, qvr::sqlerr::kIntegerRange, out);
} catch (...) { return qvr::sqlerr::kNoMemory; }
