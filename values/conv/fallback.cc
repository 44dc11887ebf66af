// Plain forms of the text routines the host-variable conversions call, for
// a library built without the modules that own them (DECIMAL text, float
// conversions, the money conventions, the value text writer, DATE text).
// Each is a weak definition: when the owning module is linked in, its
// definition replaces this one. They work with the default conventions
// ('.' decimal point, ',' thousands separator, '$' before money, two places
// of money); DATE text is refused with -1260.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "values/conv/hostconv.h"
#include "values/conv/valdeps.h"
#include "values/time/dtansi.h"
#include "qvr/sqlerr.h"

#define QVR_WEAK extern "C" __attribute__((weak))

extern "C" int* fndbfltprec();

namespace {

namespace err = qvr::sqlerr;

// The digit string of v: every base-100 digit as two characters, a leading
// '0' dropped (lowering decpt). Returns the number of characters.
int unpackdigits(const dec_rec* v, char* out, int* decpt) {
  int k = 0;
  *decpt = qvr::decisnull(v) || v->ndgts <= 0 ? 0 : 2 * v->exp;
  for (int i = 0; i < v->ndgts && i < DEC_MAXDIGITS; ++i) {
    out[k++] = static_cast<char>('0' + v->dgts[i] / 10 % 10);
    out[k++] = static_cast<char>('0' + v->dgts[i] % 10);
  }
  if (k > 0 && out[0] == '0') {
    memmove(out, out + 1, static_cast<size_t>(k - 1));
    --k;
    --*decpt;
  }
  out[k] = '\0';
  return k;
}

// n digits of the value (mode 0: n significant; mode 2: n + |decpt|),
// rounded half up at the cut, into out (room for kDigits characters).
constexpr int kDigits = 300;
void digitsof(const dec_rec* v, int n, int mode, char* out, int* decpt, int* sign) {
  *sign = v->pos == 0 ? 1 : 0;
  int k = unpackdigits(v, out, decpt);
  if (n < 0) n = 0;
  if (mode == 2) n += *decpt < 0 ? -*decpt : *decpt;
  if (n > kDigits - 2) n = kDigits - 2;
  if (k < n) {
    memset(out + k, '0', static_cast<size_t>(n - k));
  } else if (k > n) {
    int i = n;
    out[i] = static_cast<char>(out[i] + 5);
    while (i > 0 && out[i] > '9') {
      out[i] = '0';
      --i;
      if (i >= 0) out[i] = static_cast<char>(out[i] + 1);
    }
    if (i == 0 && out[0] > '9') {
      out[0] = '1';
      ++*decpt;
      if (mode == 2 && n < kDigits - 2) {
        out[n] = '0';
        ++n;
      }
    }
  }
  out[n] = '\0';
}

}  // namespace

QVR_WEAK int deccvasc(const char* text, int len, dec_rec* out) {
  if (text == nullptr || len < 0) len = 0;
  const char* p = text;
  const char* end = text + len;
  while (p < end && *p == ' ') ++p;
  if (p == end || *p == '\0') {
    qvr::decsetnull(out);
    return 0;
  }
  auto bad = [&]() {
    deccvint(0, out);
    return static_cast<int>(err::kNotANumber);
  };
  int sign = 1;
  if (*p == '-' || *p == '+') {
    sign = *p == '-' ? 0 : 1;
    ++p;
  }
  if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return bad();
  auto tail = [&](const char* q) {
    while (q < end && *q == ' ') ++q;
    return q == end || *q == '\0' || *q == '\n';
  };
  if (p + 1 < end && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    uint32_t x = 0;
    const char* q = p + 2;
    for (; q < end; ++q) {
      int d;
      if (*q >= '0' && *q <= '9') d = *q - '0';
      else if (*q >= 'a' && *q <= 'f') d = *q - 'a' + 10;
      else if (*q >= 'A' && *q <= 'F') d = *q - 'A' + 10;
      else break;
      x = x * 16 + static_cast<uint32_t>(d);
    }
    if (!tail(q)) return bad();
    int32_t v = static_cast<int32_t>(x);
    if (sign == 0) v = static_cast<int32_t>(0u - x);
    return deccvlong(v, out);
  }
  char digits[33];
  int nd = 0, x = 0;
  bool point = false;
  for (; p < end; ++p) {
    char c = *p;
    if (c == '.') {
      if (point) return bad();
      point = true;
    } else if (c == ',') {
      if (point) return bad();
    } else if (c == '0' && nd == 0) {
      if (point) --x;
    } else if (c >= '0' && c <= '9') {
      if (nd < 32) digits[nd++] = c;
      if (!point) ++x;
    } else {
      break;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    int es = 1, e = 0;
    if (p < end && (*p == '-' || *p == '+')) {
      es = *p == '-' ? -1 : 1;
      ++p;
    }
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
      if (e < 100000) e = e * 10 + (*p - '0');
    x += es * e;
    if (x < -128 || x > 126) return bad();
  }
  if (!tail(p)) return bad();
  unsigned char packed[18] = {0};
  int h = x & 1, k = 0, pending = 0;
  for (int i = 0; i < nd && h < 32; ++i, ++h) {
    pending += digits[i] - '0';
    if (h & 1) {
      packed[k++] = static_cast<unsigned char>(pending);
      pending = 0;
    } else {
      pending *= 10;
    }
  }
  if (h & 1) packed[k++] = static_cast<unsigned char>(pending);
  int e100 = (x + 1) >= 0 ? (x + 1) / 2 : -((-(x + 1) + 1) / 2);
  return decnorm(out, sign, e100, packed, k);
}

QVR_WEAK int dectoasc(const dec_rec* v, char* buf, int len, int right) {
  if (len <= 0) return -1;
  memset(buf, ' ', static_cast<size_t>(len));
  if (qvr::decisnull(v)) return 0;
  int n = right;
  if (n < 0) {
    if (deciszero(v)) {
      n = 1;
    } else {
      n = 2 * v->ndgts - 2 * v->exp - (v->dgts[v->ndgts - 1] % 10 == 0 ? 1 : 0);
      if (n < 1) n = 1;
    }
  }
  char d[kDigits];
  int decpt, sign;
  for (;;) {
    digitsof(v, n, 2, d, &decpt, &sign);
    int c = sign + (decpt > 1 ? decpt : 1) + (n > 0 ? 1 + n : 0);
    if (c <= len) {
      int k = 0;
      if (sign && !deciszero(v)) buf[k++] = '-';
      if (decpt <= 0) {
        buf[k++] = '0';
      } else {
        memcpy(buf + k, d, static_cast<size_t>(decpt));
        k += decpt;
      }
      if (n > 0) {
        buf[k++] = '.';
        int from = decpt > 0 ? decpt : 0;
        for (int i = 0; i < n; ++i) {
          if (decpt < 0 && i < -decpt) {
            buf[k++] = '0';
          } else {
            buf[k++] = d[from++];
          }
        }
      }
      return 0;
    }
    if (decpt <= -4 || decpt <= -n) break;
    int dd = c - len;
    if (dd <= n) {
      n -= dd;
    } else if (dd == n + 1 && n > 0) {
      n = 0;
    } else {
      break;
    }
  }
  // Exponent form.
  digitsof(v, 1, 0, d, &decpt, &sign);
  int e = decpt - 1;
  int c = sign + (e < 0 ? 1 : 0) + 4 + ((e < -99 || e >= 100) ? 1 : 0);
  if (c >= len) {
    memset(buf, '*', static_cast<size_t>(len));
    return -1;
  }
  digitsof(v, len - c, 0, d, &decpt, &sign);
  int nd = static_cast<int>(strlen(d));
  while (nd > 1 && d[nd - 1] == '0') --nd;
  char text[kDigits + 16];
  int k = 0;
  if (sign) text[k++] = '-';
  text[k++] = d[0];
  if (nd > 1) {
    text[k++] = '.';
    memcpy(text + k, d + 1, static_cast<size_t>(nd - 1));
    k += nd - 1;
  }
  e = decpt - 1;
  text[k++] = 'e';
  if (e < 0) text[k++] = '-';
  int ae = e < 0 ? -e : e;
  if (ae >= 100) text[k++] = static_cast<char>('0' + ae / 100);
  text[k++] = static_cast<char>('0' + ae / 10 % 10);
  text[k++] = static_cast<char>('0' + ae % 10);
  if (k > len) {
    memset(buf, '*', static_cast<size_t>(len));
    return -1;
  }
  memcpy(buf, text, static_cast<size_t>(k));
  return 0;
}

namespace {

int cvfloat(double x, dec_rec* out, int digits) {
  unsigned char ff[8];
  memset(ff, 0xFF, sizeof ff);
  if (memcmp(&x, ff, sizeof x) == 0) {
    qvr::decsetnull(out);
    return 0;
  }
  if (!isfinite(x)) {
    deccvint(0, out);
    return err::kValueTooLarge;
  }
  if (x == 0) {
    deccvint(0, out);
    return 0;
  }
  char t[64];
  snprintf(t, sizeof t, "%.*e", digits - 1, fabs(x));
  // t is d.ddd...e[+-]XX: the digits, then the decimal exponent.
  char d[40];
  int nd = 0;
  const char* p = t;
  for (; *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') d[nd++] = *p;
  int e10 = atoi(p + 1) + 1;  // value = 0.d1d2... x 10^e10
  // Pad to an even split around the base-100 point.
  unsigned char packed[20] = {0};
  int k = 0, h = e10 & 1 ? 1 : 0, pending = 0;
  for (int i = 0; i < nd; ++i, ++h) {
    pending += d[i] - '0';
    if (h & 1) {
      packed[k++] = static_cast<unsigned char>(pending);
      pending = 0;
    } else {
      pending *= 10;
    }
  }
  if (h & 1) packed[k++] = static_cast<unsigned char>(pending);
  int e100 = e10 >= 0 ? (e10 + 1) / 2 : -((-e10) / 2);
  return decnorm(out, x < 0 ? 0 : 1, e100, packed, k);
}

}  // namespace

QVR_WEAK int deccvdbl(double x, dec_rec* out) { return cvfloat(x, out, 16); }
QVR_WEAK int deccvflt(double x, dec_rec* out) { return cvfloat(x, out, 8); }

QVR_WEAK int dectodbl(const dec_rec* v, double* out) {
  if (qvr::decisnull(v)) {
    memset(out, 0xFF, sizeof *out);
    return 0;
  }
  char d[kDigits];
  int decpt = 0;
  unpackdigits(v, d, &decpt);
  char t[kDigits + 16];
  snprintf(t, sizeof t, "%s0.%se%d", v->pos == 0 ? "-" : "", d[0] ? d : "0", decpt);
  errno = 0;
  double x = strtod(t, nullptr);
  if (errno != 0 || !isfinite(x)) return err::kValueTooLarge;
  *out = x;
  return 0;
}

QVR_WEAK int rstod(const char* text, double* out) {
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == '\0') {
    memset(out, 0xFF, sizeof *out);
    return 0;
  }
  const char* q = p;
  if (*q == '-' || *q == '+') ++q;
  if (!((*q >= '0' && *q <= '9') || *q == '.')) return err::kNotANumber;
  char* end = nullptr;
  errno = 0;
  double x = strtod(p, &end);
  if (end == p) return err::kNotANumber;
  if (*end != '\0' && *end != ' ' && *end != '\n') return err::kNotANumber;
  if (errno == ERANGE || !isfinite(x)) return err::kFloatRange;
  *out = x;
  return 0;
}

QVR_WEAK void monstrip(const char* text, int len, char* out) {
  int i = 0, k = 0;
  while (i < len && text[i] == ' ') ++i;
  if (i < len && text[i] == '$') ++i;
  for (; i < len && text[i] != '\0'; ++i) {
    if (text[i] == ',') continue;
    out[k++] = text[i];
  }
  out[k] = '\0';
}

QVR_WEAK int rstrdate(const char* text, int32_t* out) { return err::kNoConversion; }
QVR_WEAK int rdatestr(int32_t date, char* out) { return err::kNoConversion; }

QVR_WEAK int rvalstr(const value_rec* v, char* buf, int w, int left) {
  if (v->ind < 0) {
    if (w <= 0) {
      buf[0] = '\0';
    } else {
      memset(buf, ' ', static_cast<size_t>(w));
    }
    return 0;
  }
  int code = v->type & 0x1F;
  if (code == SQLCHAR || code == SQLVCHAR || code == SQLNCHAR || code == SQLNVCHAR) {
    int n = v->v.s.text == nullptr || v->v.s.textlen < 0 ? 0 : v->v.s.textlen;
    if (w > 0 && n > w) n = w;
    if (n > 0) memmove(buf, v->v.s.text, static_cast<size_t>(n));
    if (w == 0) {
      buf[n] = '\0';
    } else {
      memset(buf + n, ' ', static_cast<size_t>(w - n));
    }
    return 0;
  }
  int W = w == 0 || w > 80 ? 80 : w;
  char text[qvr::DT_TEXTMAX + 80];
  int rc = 0;
  text[0] = '\0';
  auto trimmed = [&](int n) {
    text[n] = '\0';
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  };
  switch (code) {
    case SQLSMINT: case SQLINT: case SQLSERIAL:
      snprintf(text, sizeof text, "%d", static_cast<int>(v->v.ival));
      break;
    case SQLFLOAT: case SQLSMFLOAT: case SQLDECIMAL: case SQLMONEY: {
      dec_rec d;
      int places;
      if (code == SQLFLOAT || code == SQLSMFLOAT) {
        rc = code == SQLFLOAT ? deccvdbl(v->v.dval, &d) : deccvflt(v->v.fval, &d);
        places = *fndbfltprec();
      } else {
        d = v->v.dec;
        places = (v->prec & 0xFF) == 0xFF ? (code == SQLMONEY ? 2 : *fndbfltprec()) : (v->prec & 0xFF);
      }
      if (rc != 0) break;
      int front = code == SQLMONEY ? 1 : 0;
      if (W - front < 1) {
        rc = err::kWidthTooSmall;
        break;
      }
      if (front) text[0] = '$';
      if (dectoasc(&d, text + front, W - front, places) != 0) {
        rc = err::kWidthTooSmall;
        break;
      }
      trimmed(W);
      break;
    }
    case SQLDTIME:
      rc = rdtimestr(&v->v.dec, v->prec, text);
      break;
    case SQLINTERVAL:
      rc = rinvstr(&v->v.dec, v->prec, text);
      break;
    case SQLDATE:
      rc = rdatestr(v->v.ival, text);
      break;
    default:
      break;
  }
  int n = static_cast<int>(strlen(text));
  if (w != 0 && (n > w || rc == err::kWidthTooSmall)) {
    memset(buf, '*', static_cast<size_t>(w));
    return err::kWidthTooSmall;
  }
  if (rc != 0) return rc;
  if (w == 0) {
    memcpy(buf, text, static_cast<size_t>(n) + 1);
  } else if (left) {
    memcpy(buf, text, static_cast<size_t>(n));
    memset(buf + n, ' ', static_cast<size_t>(w - n));
  } else {
    memset(buf, ' ', static_cast<size_t>(w - n));
    memcpy(buf + w - n, text, static_cast<size_t>(n));
  }
  return 0;
}
