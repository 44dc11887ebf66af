// The text of values: any value record written as text in a field of a
// given width (the formatter behind character host variables and CHAR
// columns that receive other types), and the display width of a type.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "qvrloc/runtime.h"
#include "qvrrun/core.h"
#include "runtime/core/tls.h"
#include "values/locenv/monconv.h"
#include "values/locenv/xnvenv.h"
#include "values/stored/valdeps.h"
#include "values/stored/valstore.h"

namespace qvr {
namespace {

// Turns a value into text in two stages. valuetext picks a writer by type and leaves terminated
// text in a work buffer; rvalstr then places it in the caller's field, padded on one side, or
// fills the field with stars when it does not fit. Null and character values bypass the first
// stage. rtypwidth works out a display width from the type and length word alone, and datewidth
// keeps its answer in an atomic shared by all threads until datewidth_forget clears it.
constexpr int kMaxWidth = 80;   // widest text of a number
constexpr int kNoExponent = -1223;
// Room for any text: numbers with money symbols on both sides, and the
// DATE, DATETIME and INTERVAL writers, which may expand a long format.
constexpr size_t kWorkSize = 1100;

std::atomic<int> cached_datewidth{0};

bool chartype(int c) { return c == SQLCHAR || c == SQLVCHAR || c == SQLNCHAR || c == SQLNVCHAR; }

void trimright(char* s) {
  size_t n = strlen(s);
  while (n > 0 && s[n - 1] == ' ') s[--n] = '\0';
}

// Writes a DECIMAL through a fixed-width writer into W bytes of work, then
// drops the trailing blanks: 0, or -1207 when no form fits.
int fixedtext(int (*writer)(const dec_rec*, char*, int, int), const dec_rec* d, char* work, int W, int places) {
  if (W < 1) return sqlerr::kWidthTooSmall;
  int rc = writer(d, work, W, places);
  if (rc == -1) return sqlerr::kWidthTooSmall;
  if (rc != 0) return rc;
  // The terminator needs W + 1 bytes of work; num in moneytext has room to spare beyond kMaxWidth.
  work[W] = '\0';
  trimright(work);
  return 0;
}

int floattext(double x, char* work, int W) {
  int prec = *fndbfltprec();
  double m = fabs(x);
  // A DECIMAL spans about 1e-130 to 1e126, so these bounds stay inside it. Anything outside,
  // infinities and NaN included, goes to the exponent form below.
  if (m == 0 || (m >= 1e-129 && m <= 1e125)) {
    dec_rec d;
    int rc = deccvdbl(x, &d);
    if (rc != 0) return rc;
    return fixedtext(fltdectoasc, &d, work, W, prec);
  }
  int p = prec >= 0 && prec <= 6 ? prec : 6;
  // Shortens the fraction until the exponent form fits. For 1.5e200 with W 12 and p 6, p becomes 5
  // and then 4, giving 1.5000e+200, which is 11 characters.
  if (W < p + 9) {
    p = W - 8 + (x > 0 ? 1 : 0);
    p = p < 2 ? 0 : p - 1;
  }
  char fmt[16];
  snprintf(fmt, sizeof fmt, "%%.%de", p);
  snprintf(work, kWorkSize, fmt, x);
  // Infinity and NaN print without an 'e' and end here.
  if (strchr(work, 'e') == nullptr) return kNoExponent;
  rdecstr(work, static_cast<int>(kWorkSize));
  return 0;
}

int moneytext(const value_rec* v, char* work, int W) {
  const monconv_rec* mc = monget();
  // The symbols' widths come off first, so that the number with its symbols still fits W.
  int W2 = W - monfrontlen() - monbacklen();
  if (W2 > kMaxWidth) W2 = kMaxWidth;
  if (W2 < 1) return sqlerr::kWidthTooSmall;
  int scale = v->prec & 0xFF;
  // A scale byte of 255 means no fixed scale, so the locale's number of places is used.
  int places = scale == 255 ? monplaces() : scale;
  char num[kMaxWidth + 8];
  if (mc->monmode == MON_DBMONEY) {
    int rc = fixedtext(dectoasc, &v->v.dec, num, W2, places);
    if (rc != 0) return rc;
  } else {
    double x = 0;
    int rc = dectodbl(&v->v.dec, &x);
    if (rc != 0) return rc;
    double ip = floor(fabs(x));
    int k = 1;
    // Counts the integer digits: 1234.5 is divided three times and gives k 4. If W2 is 5 and the
    // decimal point takes 1, there is no room for decimals and the format without them is chosen.
    // The limit of 400 ends the loop for an infinity.
    for (; ip >= 10 && k < 400; k++) ip /= 10;
    const char* fmt = W2 - mc->mondecptlen == k ? "%^!.0n" : "%^!n";
    int n = xn_mbsfmon(xnv_env.locale, reinterpret_cast<unsigned char*>(num), kMaxWidth,
                       reinterpret_cast<const unsigned char*>(fmt), x);
    if (n < 0) return sqlerr::kWidthTooSmall;
    num[n < kMaxWidth ? n : kMaxWidth] = '\0';
  }
  return monaddsyms(num, work, kWorkSize);
}

// The text of a value that is not null and not of a character type.
int valuetext(const value_rec* v, char* work, int W) {
  work[0] = '\0';
  switch (v->type & 0x1F) {
    case SQLSMINT:
    case SQLINT:
    case SQLSERIAL: snprintf(work, kWorkSize, "%d", static_cast<int>(v->v.ival)); return 0;
    case SQLFLOAT: return floattext(v->v.dval, work, W);
    case SQLSMFLOAT: {
      dec_rec d;
      int rc = deccvflt(v->v.fval, &d);
      if (rc != 0) return rc;
      return fixedtext(fltdectoasc, &d, work, W, *fndbfltprec());
    }
    case SQLDECIMAL: {
      int scale = v->prec & 0xFF;
      return fixedtext(dectoasc, &v->v.dec, work, W, scale == 255 ? *fndbfltprec() : scale);
    }
    case SQLDATE: return rdatestr(v->v.ival, work);
    case SQLMONEY: return moneytext(v, work, W);
    case SQLDTIME: return rdtimestr(&v->v.dec, v->prec, work);
    case SQLINTERVAL: return rinvstr(&v->v.dec, v->prec, work);
    default: return 0;  // NULL, BYTE, TEXT and unknown types have no text
  }
}

void stars(char* buf, int w) {
  if (w > 0) memset(buf, '*', static_cast<size_t>(w));
}

}  // namespace
}  // namespace qvr

using namespace qvr;

// With w above 0, exactly w bytes are filled and no NUL is added; otherwise buf receives
// terminated text and must have room for all of it. Character values longer than w are cut without
// an error.
QVR_API int rvalstr(const value_rec* v, char* buf, int w, int left) try {
  if (v == nullptr || buf == nullptr) return sqlerr::kNoConversion;
  if (v->ind < 0) {
    if (w <= 0)
      buf[0] = '\0';
    else
      memset(buf, ' ', static_cast<size_t>(w));
    return 0;
  }
  if (chartype(v->type & 0x1F)) {
    int len = v->v.s.text != nullptr && v->v.s.textlen > 0 ? v->v.s.textlen : 0;
    int n = w > 0 && w < len ? w : len;
    if (n > 0) memcpy(buf, v->v.s.text, static_cast<size_t>(n));
    if (w <= 0)
      buf[n] = '\0';
    else
      memset(buf + n, ' ', static_cast<size_t>(w - n));
    return 0;
  }
  char work[kWorkSize];
  // Number writers get at most 80 columns; in a wider field the rest is padding.
  int W = (w <= 0 || w > kMaxWidth) ? kMaxWidth : w;
  int rc = valuetext(v, work, W);
  work[kWorkSize - 1] = '\0';
  size_t len = strlen(work);
  // Integers and the date writers ignore W, so the length is checked afterwards: 12345 in a field
  // of 3 becomes three stars. With w at 0 or below, stars writes nothing and buf is unchanged.
  if (rc == sqlerr::kWidthTooSmall || (w > 0 && len > static_cast<size_t>(w))) {
    stars(buf, w);
    return sqlerr::kWidthTooSmall;
  }
  if (rc != 0) return rc;
  if (w <= 0) {
    memcpy(buf, work, len + 1);
    return 0;
  }
  size_t pad = static_cast<size_t>(w) - len;
  if (left != 0) {
    memcpy(buf, work, len);
    memset(buf + len, ' ', pad);
  } else {
    memset(buf, ' ', pad);
    memcpy(buf + pad, work, len);
  }
  return 0;
} catch (...) {
  return sqlerr::kNoMemory;
}

// 0 means not cached. The fallback of 10 and the results of 0 are not stored, so a later call
// tries again.
int datewidth() {
  int cached = cached_datewidth.load(std::memory_order_relaxed);
  if (cached != 0) return cached;
  if (xnv_envinit(xnv_curmode()) != 0) return 10;
  if (xnv_env.datefmtset == 0 || xnv_env.datefmt == nullptr) return 0;
  int n = xn_mbsfmtexpand(xnv_env.locale, 1, reinterpret_cast<const unsigned char*>(xnv_env.datefmt));
  if (n <= 0) return 0;
  // Relaxed order is enough because the number stands alone and publishes no other data.
  cached_datewidth.store(n, std::memory_order_relaxed);
  return n;
}

void datewidth_forget() { cached_datewidth.store(0, std::memory_order_relaxed); }

QVR_API int rtypwidth(int t, int L) try {
  if (xnv_envinit(xnv_curmode()) != 0) return 0;
  // The length word is read in two ways: d and s are digits and scale of a DECIMAL or MONEY, while
  // d, a and e are digits, first field and last field of a DATETIME or INTERVAL.
  int d = (L >> 8) & 0xFF, s = L & 0xFF, a = (L >> 4) & 0xF, e = L & 0xF;
  switch (t & 0x1F) {
    case SQLCHAR:
    case SQLNCHAR:
    case SQLBYTES:
    case SQLTEXT: return L;
    case SQLVCHAR:
    case SQLNVCHAR: return L & 0xFF;
    // Room for -32767; likewise 11 below holds -2147483647.
    case SQLSMINT: return 6;
    case SQLINT:
    case SQLSERIAL: return 11;
    case SQLFLOAT:
    case SQLSMFLOAT: return 14;
    // Beyond the digits and separator, one place is for the sign and one for a leading zero when
    // all digits are decimals: 5 digits at scale 5 with a one-column separator give 8, as in
    // -0.12345.
    case SQLDECIMAL: return monget()->decsepwidth + d + 1 + (d == s ? 1 : 0);
    case SQLMONEY:
      return monget()->mondecptwidth + monfrontlen() + monbacklen() + d + 1 + (d == s ? 1 : 0);
    case SQLDATE: return datewidth();
    case SQLDTIME:
    case SQLINTERVAL: {
      // End codes above 10 count as 12. Fields step by 2, so half the distance is the number of
      // separators: 14 digits from 0 to 10 give 5 + 14 = 19. A value that starts at 12 gets one
      // more place, and an INTERVAL one for its sign.
      int end = e > 10 ? 12 : e;
      int w = (end - a) / 2 + d + (a == 12 ? 1 : 0);
      return (t & 0x1F) == SQLINTERVAL ? w + 1 : w;
    }
    default: return 0;
  }
} catch (...) {
  return 0;
}
