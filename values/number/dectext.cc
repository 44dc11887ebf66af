// DECIMAL text: parsing numeric text into a DECIMAL, writing a DECIMAL into
// a fixed-width field (fixed-point, else exponent form, else '*'), and the
// bare digit strings of a value rounded to significant digits or decimal
// places, built in the calling thread's digit buffer.
#include <string.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "values/number/dectext.h"
#include "values/number/numseps.h"

namespace {

// Longest digit string the thread buffer is grown for. Past 32 significant
// digits a string is only padding zeros; a request beyond this is refused
// as memory would be.
constexpr int kMaxDigitString = 1 << 16;
// The buffer is made with room for at least this many characters.
constexpr int kMinDigitRoom = 80;
// Decimal digits the parser keeps; later ones are dropped without rounding.
constexpr int kParseDigits = 32;

// The digit count of a caller's record, kept within 0..16.
int digitsof(const dec_rec* v) {
  int n = v->ndgts;
  return n < 0 ? 0 : (n > DEC_MAXDIGITS ? DEC_MAXDIGITS : n);
}

// floor(a / 2) for any a.
int floorhalf(int a) { return a >= 0 ? a / 2 : -((1 - a) / 2); }

// True when the bytes at p (bounded by end) start with the separator sep of
// len bytes; an empty separator never matches.
inline bool startswith(const char* p, const char* end, const char* sep, int len) {
  if (len <= 0 || end - p < len || *p != *sep) return false;
  return len == 1 || memcmp(p + 1, sep + 1, static_cast<size_t>(len - 1)) == 0;
}

// Makes the thread's digit buffer hold at least need bytes, keeping what it
// holds. Returns it, or null when memory runs out (the size is then 0).
char* digitroom(valstate* vs, int need) {
  if (vs->fltbuf != nullptr && vs->fltbufsize >= need) return vs->fltbuf;
  int size = need < kMinDigitRoom + 2 ? kMinDigitRoom + 2 : need;
  char* p = static_cast<char*>(cx_realloc(vs->fltbuf, static_cast<size_t>(size)));
  if (p == nullptr) {
    vs->fltbufsize = 0;
    return nullptr;
  }
  vs->fltbuf = p;
  vs->fltbufsize = size;
  return p;
}

// A bounded writer into a caller's field: appends stop at the end.
struct fieldout {
  char* p;
  int len;
  int at = 0;
  void put(char c) {
    if (at < len) p[at] = c;
    at++;
  }
  void put(const char* s, int n) {
    for (int i = 0; i < n; i++) put(s[i]);
  }
};

// The value's own number of decimal places: 1 for zero, otherwise the
// places its digits reach, at least 1.
int ownplaces(const dec_rec* v) {
  int nd = digitsof(v);
  if (nd == 0) return 1;
  int n = 2 * nd - 2 * v->exp;
  if (v->dgts[nd - 1] % 10 == 0) n--;
  return n < 1 ? 1 : n;
}

// The fixed-width writer behind dectoasc (flt false) and fltdectoasc
// (flt true). Returns 0, -1 with len '*', or -406 without thread state or
// memory (also with len '*').
int fixedtext(const dec_rec* v, char* buf, int len, int right, bool flt) {
  const qvr::numseps seps = qvr::numsepsget();
  const int seplen = seps.decseplen;
  int n = right < 0 ? ownplaces(v) : right;
  // Past len + 130 places every step below goes the same way (the digit
  // string is exact and the value lies above 10^-130), so a larger count
  // is taken as that one and never makes a string of its length.
  const int64_t most = static_cast<int64_t>(len) + 130;
  if (n > most) n = static_cast<int>(most);
  memset(buf, ' ', static_cast<size_t>(len));
  const bool iszero = digitsof(v) == 0;
  for (;;) {
    int decpt = 0, sign = 0;
    const char* s = dectodigits(v, n, &decpt, &sign, DECDIG_WIDTH);
    if (s == nullptr) {
      memset(buf, '*', static_cast<size_t>(len));
      return qvr::sqlerr::kNoMemory;
    }
    const int slen = static_cast<int>(strlen(s));
    int64_t c = sign + (decpt > 1 ? decpt : 1) + (n > 0 ? static_cast<int64_t>(seplen) + n : 0);
    int keep = slen;  // digit characters written after the zeros (float form, decpt <= 0)
    if (flt && decpt <= 0) {
      // The float writer shows every significant digit of a small value.
      c += -decpt - 1;
      while (keep > 0 && s[keep - 1] == '0') keep--;
      int64_t actual = sign + 1 + (n > 0 ? seplen - decpt + (keep == 0 ? 2 : keep) : 0);
      if (actual > c) c = actual;
    }
    if (c <= len) {
      fieldout o{buf, len};
      if (sign && (flt || !iszero)) o.put('-');
      if (decpt <= 0) {
        o.put('0');
      } else {
        o.put(s, decpt);
      }
      if (n > 0) {
        o.put(seps.decsep, seplen);
        if (decpt > 0) {
          o.put(s + decpt, slen - decpt);
        } else if (flt) {
          for (int i = 0; i < -decpt; i++) o.put('0');
          if (keep == 0) {
            o.put("00", 2);
          } else {
            o.put(s, keep);
          }
        } else {
          int zeros = -decpt < n ? -decpt : n;
          for (int i = 0; i < zeros; i++) o.put('0');
          o.put(s, n - zeros);
        }
      }
      return 0;
    }
    bool expform = decpt <= -4 || decpt <= -n;
    if (!expform) {
      const int64_t d = c - len;
      if (d <= n) {
        n -= static_cast<int>(d);
        continue;
      }
      if (n > 0 && d <= static_cast<int64_t>(n) + seplen) {
        n = 0;
        continue;
      }
    }
    int rc = dectoexp(v, buf, len, decpt, sign);
    if (rc == 0) return 0;
    memset(buf, '*', static_cast<size_t>(len));
    return rc < 0 ? rc : -1;
  }
}

// The body of deccvasc on the bytes [p, end); a NUL byte ends the text too.
int parsedec(const char* p, const char* end, dec_rec* out) {
  auto atend = [&](const char* q) { return q >= end || *q == '\0'; };
  while (!atend(p) && *p == ' ') p++;
  if (atend(p)) {
    qvr::decsetnull(out);
    return 0;
  }
  int rc = xnv_envinit(xnv_curmode());
  if (rc < 0) return rc;
  const qvr::numseps seps = qvr::numsepsget();
  const int bad = qvr::sqlerr::kNotANumber;

  bool neg = false;
  if (*p == '-' || *p == '+') {
    neg = *p == '-';
    p++;
  }
  if (atend(p)) return bad;
  if (!(*p >= '0' && *p <= '9') && !startswith(p, end, seps.decsep, seps.decseplen)) return bad;

  if (*p == '0' && !atend(p + 1) && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    uint32_t x = 0;  // wraps, as a 32-bit register would
    for (; !atend(p); p++) {
      int d;
      if (*p >= '0' && *p <= '9') {
        d = *p - '0';
      } else if (*p >= 'a' && *p <= 'f') {
        d = *p - 'a' + 10;
      } else if (*p >= 'A' && *p <= 'F') {
        d = *p - 'A' + 10;
      } else {
        break;
      }
      x = x * 16u + static_cast<uint32_t>(d);
    }
    while (!atend(p) && *p == ' ') p++;
    if (!atend(p) && *p != '\n') return bad;
    if (neg) x = 0u - x;
    deccvlong(static_cast<int32_t>(x), out);
    return 0;
  }

  const bool blanksep = seps.thouseplen == 1 && seps.thousep[0] == ' ';
  char digits[kParseDigits + 1];
  int nd = 0;
  int64_t x = 0;  // decimal exponent of the value 0.digits
  bool point = false;
  // Separators are matched before digits; when neither starts with a digit
  // a run of digits can be taken without looking for them.
  const bool sepdigit = (seps.decsep[0] >= '0' && seps.decsep[0] <= '9') ||
                        (seps.thouseplen > 0 && seps.thousep[0] >= '0' && seps.thousep[0] <= '9');
  while (!atend(p)) {
    if (!sepdigit) {
      while (nd == 0 && p < end && *p == '0') {
        if (point) x--;
        p++;
      }
      const char* run = p;
      while (p < end && *p >= '0' && *p <= '9') p++;
      const int64_t k = p - run;
      if (k > 0) {
        const int take = k < kParseDigits - nd ? static_cast<int>(k) : kParseDigits - nd;
        memcpy(digits + nd, run, static_cast<size_t>(take));
        nd += take;
        if (!point) x += k;
      }
      if (atend(p)) break;
    }
    if (startswith(p, end, seps.decsep, seps.decseplen)) {
      if (point) return bad;
      point = true;
      p += seps.decseplen;
      continue;
    }
    if (startswith(p, end, seps.thousep, seps.thouseplen)) {
      if (point && !blanksep) return bad;
      p += seps.thouseplen;
      continue;
    }
    char c = *p;
    if (c < '0' || c > '9') break;
    if (c == '0' && nd == 0) {
      if (point) x--;
    } else {
      if (nd < kParseDigits) digits[nd++] = c;
      if (!point) x++;
    }
    p++;
  }
  digits[nd] = '\0';

  if (!atend(p) && (*p == 'e' || *p == 'E')) {
    p++;
    bool eneg = false;
    if (!atend(p) && (*p == '-' || *p == '+')) {
      eneg = *p == '-';
      p++;
    }
    int64_t e = 0;  // saturates: any exponent this large fails the range check
    for (; !atend(p) && *p >= '0' && *p <= '9'; p++) {
      if (e < 1000000000) e = e * 10 + (*p - '0');
    }
    x += eneg ? -e : e;
  }
  if (x < -128 || x > 126) return bad;
  while (!atend(p) && *p == ' ') p++;
  if (!atend(p) && *p != '\n') return bad;

  unsigned char packed[DEC_MAXDIGITS + 1];
  const int xe = static_cast<int>(x);
  int nb = decpackdigits(digits, packed, xe & 1);
  return decnorm(out, neg ? 0 : 1, floorhalf(xe + 1), packed, nb);
}

}  // namespace

int decpackdigits(const char* digits, unsigned char* out, int offset) {
  int h = offset & 1;
  int pending = 0;
  int k = 0;
  for (const char* p = digits; *p != '\0' && h < 2 * DEC_MAXDIGITS; p++, h++) {
    pending += *p - '0';
    if (h & 1) {
      out[k++] = static_cast<unsigned char>(pending);
      pending = 0;
    } else {
      pending *= 10;
    }
  }
  if (h & 1) out[k++] = static_cast<unsigned char>(pending);
  return k;
}

char* decunpack(const unsigned char* d, int n, char* out) {
  for (int i = 0; i < n; i++) {
    *out++ = static_cast<char>('0' + d[i] / 10);
    *out++ = static_cast<char>('0' + d[i] % 10);
  }
  *out = '\0';
  return out;
}

char* dectodigits(const dec_rec* v, int n, int* decpt, int* sign, int mode) {
  valstate* vs = valstateget();
  if (vs == nullptr) return nullptr;
  if (n < 0) n = 0;
  if (n > kMaxDigitString) return nullptr;
  char* s = digitroom(vs, n + 2);
  if (s == nullptr) return nullptr;
  if (qvr::decisnull(v)) {
    memset(s, ' ', static_cast<size_t>(n));
    s[n] = '\0';
    return s;
  }
  const int nd = digitsof(v);
  *sign = v->pos == 0 ? 1 : 0;
  int dp = nd == 0 ? 0 : 2 * v->exp;
  // A caller's record may hold digit bytes above 99; they are written as
  // the two characters of their value modulo 100.
  unsigned char dg[DEC_MAXDIGITS];
  for (int i = 0; i < nd; i++) dg[i] = static_cast<unsigned char>(v->dgts[i] % 100);
  decunpack(dg, nd, s);
  int slen = 2 * nd;
  if (slen > 0 && s[0] == '0') {
    memmove(s, s + 1, static_cast<size_t>(slen));
    slen--;
    dp--;
  }
  if (mode == DECDIG_PLACES) {
    n += dp;
  } else if (mode == DECDIG_WIDTH) {
    n += dp < 0 ? -dp : dp;
  }
  *decpt = dp;
  if (n < 0) {
    s[0] = '\0';
    return s;
  }
  if (n > kMaxDigitString) return nullptr;
  s = digitroom(vs, n + 2);
  if (s == nullptr) return nullptr;
  if (slen < n) {
    memset(s + slen, '0', static_cast<size_t>(n - slen));
  } else if (slen > n && s[n] + 5 > '9') {
    int i = n - 1;
    for (; i >= 0; i--) {
      if (s[i] < '9') {
        s[i]++;
        break;
      }
      s[i] = '0';
    }
    if (i < 0) {
      // Every kept digit carried over: the value rose to the next power of ten.
      s[0] = '1';
      *decpt = dp + 1;
      if (mode != DECDIG_SIGNIFICANT) {
        if (n > 0) s[n] = '0';
        n++;
      }
    }
  }
  s[n] = '\0';
  return s;
}

int dectodigitsbuf(const dec_rec* v, int n, int* decpt, int* sign, int mode, char* out,
                   int outlen) {
  if (valstateget() == nullptr) return qvr::sqlerr::kNoMemory;
  int dp = *decpt, sg = *sign;
  const char* s = dectodigits(v, n, &dp, &sg, mode);
  if (s == nullptr) return kDigitsNoRoom;
  size_t len = strlen(s);
  if (outlen <= 0 || len + 1 > static_cast<size_t>(outlen)) return kDigitsNoRoom;
  memcpy(out, s, len + 1);
  *decpt = dp;
  *sign = sg;
  return 0;
}

int dectoexp(const dec_rec* v, char* buf, int len, int decpt, int sign) {
  const qvr::numseps seps = qvr::numsepsget();
  int e = decpt - 1;
  int c = sign + (e < 0 ? 1 : 0) + 3 + seps.decseplen + ((e < -99 || e >= 100) ? 1 : 0);
  if (c >= len) return 1;
  int want = len - c;
  // Digits past the 32 a value has are zeros, which are dropped below.
  if (want > 2 * DEC_MAXDIGITS + 2) want = 2 * DEC_MAXDIGITS + 2;
  int dp = decpt, sg = sign;
  const char* s = dectodigits(v, want, &dp, &sg, DECDIG_SIGNIFICANT);
  if (s == nullptr) return qvr::sqlerr::kNoMemory;
  int nd = static_cast<int>(strlen(s));
  while (nd > 1 && s[nd - 1] == '0') nd--;
  char tmp[2 * DEC_MAXDIGITS + 16];
  fieldout o{tmp, static_cast<int>(sizeof tmp)};
  if (sg) o.put('-');
  o.put(s[0] == '\0' ? '0' : s[0]);
  if (nd > 1) {
    o.put(seps.decsep, seps.decseplen);
    o.put(s + 1, nd - 1);
  }
  o.put('e');
  int x = dp - 1;
  if (x < 0) {
    o.put('-');
    x = -x;
  }
  if (x >= 100) o.put(static_cast<char>('0' + x / 100 % 10));
  o.put(static_cast<char>('0' + x / 10 % 10));
  o.put(static_cast<char>('0' + x % 10));
  if (o.at > len || o.at > static_cast<int>(sizeof tmp)) return 1;
  memset(buf, ' ', static_cast<size_t>(len));
  memcpy(buf, tmp, static_cast<size_t>(o.at));
  return 0;
}

int fltdectoasc(const dec_rec* v, char* buf, int len, int right) {
  if (buf == nullptr || len <= 0) return -1;
  if (v == nullptr) {
    memset(buf, '*', static_cast<size_t>(len));
    return -1;
  }
  if (qvr::decisnull(v)) {
    memset(buf, ' ', static_cast<size_t>(len));
    return 0;
  }
  return fixedtext(v, buf, len, right, true);
}

// Parses len bytes of numeric text into out. Returns 0 (an empty or blank
// text gives null); -1213 for text that is not a number, for a null text
// and for a negative length; or the locale set-up error. After a failure out
// is zero.
QVR_API int deccvasc(const char* text, int len, dec_rec* out) try {
  if (out == nullptr) return qvr::sqlerr::kNotANumber;
  int rc = text == nullptr || len < 0 ? qvr::sqlerr::kNotANumber : parsedec(text, text + len, out);
  if (rc != 0 && rc != qvr::sqlerr::kValueTooLarge && rc != qvr::sqlerr::kValueTooSmall) {
    qvr::decsetzero(out);
  }
  return rc;
} catch (...) {
  if (out != nullptr) qvr::decsetzero(out);
  return qvr::sqlerr::kNoMemory;
}

// Writes v into exactly len bytes of buf (not terminated) with right decimal
// places (negative: the value's own): fixed-point text when it fits, with
// fewer places when that helps, else exponent form. Returns 0; -1 when no
// form fits (buf holds len '*'); -406 when the digit buffer cannot be had;
// or the locale set-up error. A null buf or a len below 1 writes nothing
// and returns -1; a null v gives len '*' and -1.
QVR_API int dectoasc(const dec_rec* v, char* buf, int len, int right) try {
  if (buf == nullptr || len <= 0) return -1;
  if (v == nullptr) {
    memset(buf, '*', static_cast<size_t>(len));
    return -1;
  }
  if (qvr::decisnull(v)) {
    memset(buf, ' ', static_cast<size_t>(len));
    return 0;
  }
  int rc = xnv_envinit(xnv_curmode());
  if (rc < 0) return rc;
  return fixedtext(v, buf, len, right, false);
} catch (...) { return qvr::sqlerr::kNoMemory; }

// The n significant digits of v, rounded half-up, in the thread's digit
// buffer; *decpt and *sign as dectodigits gives them. Null without thread
// state or memory.
QVR_API char* dececvt(const dec_rec* v, int n, int* decpt, int* sign) try {
  if (v == nullptr) return nullptr;
  int dp = 0, sg = 0;
  char* s = dectodigits(v, n, decpt != nullptr ? decpt : &dp, sign != nullptr ? sign : &sg,
                        DECDIG_SIGNIFICANT);
  return s;
} catch (...) { return nullptr; }

// The digits of v rounded half-up to n decimal places, in the thread's
// digit buffer. Null without thread state or memory.
QVR_API char* decfcvt(const dec_rec* v, int n, int* decpt, int* sign) try {
  if (v == nullptr) return nullptr;
  int dp = 0, sg = 0;
  char* s = dectodigits(v, n, decpt != nullptr ? decpt : &dp, sign != nullptr ? sign : &sg,
                        DECDIG_PLACES);
  return s;
} catch (...) { return nullptr; }
