// Numeric pictures: a value formatted under a mask of at most 80
// characters, in which digit positions, fill characters, floating signs,
// currency symbols and separators describe the result character by
// character. The separators and symbols come from the number and money
// conventions.
#include <string.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "values/locenv/monconv.h"
#include "values/locenv/xnvenv.h"
#include "values/number/dectext.h"
#include "values/number/numseps.h"

namespace {

constexpr int kMaskMax = 80;
// The picture's work areas: mask, digits and output text of 82 bytes.
constexpr int kArea = 82;
// Longest symbol or separator a mask character can write.
constexpr int kSymbolMax = 32;

enum symflag { F_DOLLAR, F_AT, F_MINUS, F_PLUS, F_PAREN, F_COUNT };

int flagof(char c) {
  switch (c) {
    case '$': return F_DOLLAR;
    case '@': return F_AT;
    case '-': return F_MINUS;
    case '+': return F_PLUS;
    case '(': return F_PAREN;
    default: return -1;
  }
}

bool isdigitpos(char c) { return c == '#' || c == '&' || c == '*' || c == '<'; }
bool isfloating(char c) { return c == '$' || c == '+' || c == '-' || c == '('; }

// The output, written from its right end towards the left.
class rtlout {
 public:
  void put(char c) { put(&c, 1); }
  // Writes s (n bytes) to the left of what is there, keeping its order.
  void put(const char* s, int n) {
    if (n > at_) {
      over_ = true;
      return;
    }
    at_ -= n;
    memcpy(buf_ + at_, s, static_cast<size_t>(n));
  }
  int size() const { return kCap - at_; }
  const char* data() const { return buf_ + at_; }
  bool over() const { return over_ || size() > kArea - 1; }

 private:
  static constexpr int kCap = kMaskMax * kSymbolMax + kArea;
  char buf_[kCap];
  int at_ = kCap;
  bool over_ = false;
};

// The value as a DECIMAL for formatting: numbers as they convert, text read
// as numeric text (zero when it cannot be read; under the money
// conventions the currency symbols and separators of at most 80 bytes of
// it are taken off first), anything else zero.
void valtodec(const value_rec* v, dec_rec* d, bool money) {
  qvr::decsetzero(d);
  switch (v->type & 0xF8FF) {
    case 1: deccvint(v->v.ival, d); break;
    case 2:
    case 6:
    case 7: deccvlong(v->v.ival, d); break;
    case 3: deccvdbl(v->v.dval, d); break;
    case 4: deccvflt(v->v.fval, d); break;
    case 5:
    case 8:
      if (v->v.dec.ndgts >= 0 && v->v.dec.ndgts <= DEC_MAXDIGITS) *d = v->v.dec;
      break;
    case 0:
    case 13:
    case 15:
    case 16:
      if (v->v.s.text != nullptr && v->v.s.textlen >= 0) {
        int rc;
        if (money) {
          char plain[kMaskMax + 1];
          monstrip(v->v.s.text, v->v.s.textlen < kMaskMax ? v->v.s.textlen : kMaskMax, plain, sizeof plain);
          rc = deccvasc(plain, static_cast<int>(strlen(plain)), d);
        } else {
          rc = deccvasc(v->v.s.text, v->v.s.textlen, d);
        }
        if (rc != 0) qvr::decsetzero(d);
      }
      break;
    default: break;
  }
  if (qvr::decisnull(d)) qvr::decsetzero(d);
}

bool valisnull(const value_rec* v) {
  if (v->ind < 0) return true;
  int t = v->type & 0xF8FF;
  return (t == 5 || t == 8) && v->v.dec.pos == -1;
}

}  // namespace

// Formats v under mask into out: the text and a NUL, or a field of '*'
// when the number, a sign or a symbol finds no room (also when currency
// symbols and separators would make the text longer than 81 bytes; the
// field then has as many '*' as the mask has characters). Returns 0; -1217
// for a mask longer than 80 characters or a null mask or out (out is then
// untouched); -406 or -1273 from the digit conversion.
QVR_API int rfmtnum(const value_rec* v, const char* mask, char* out) try {
  if (mask == nullptr || out == nullptr) return qvr::sqlerr::kMaskTooLong;
  const int mlen = static_cast<int>(strnlen(mask, kMaskMax + 1));
  if (mlen > kMaskMax) return qvr::sqlerr::kMaskTooLong;
  if (v == nullptr || valisnull(v)) {
    memset(out, ' ', static_cast<size_t>(mlen));
    out[mlen] = '\0';
    return 0;
  }
  const qvr::numseps seps = qvr::numsepsget();
  const bool money = memchr(mask, '$', static_cast<size_t>(mlen)) != nullptr ||
                     memchr(mask, '@', static_cast<size_t>(mlen)) != nullptr || v->type == 8;
  const char* thou = seps.thousep;
  int thoulen = seps.thouseplen;
  const char* dec = seps.decsep;
  int declen = seps.decseplen;
  if (money && seps.monthouseplen > 0) {
    thou = seps.monthousep;
    thoulen = seps.monthouseplen;
  }
  if (money && seps.mondecptlen > 0) {
    dec = seps.mondecpt;
    declen = seps.mondecptlen;
  }
  if (thoulen <= 0) {
    thou = " ";
    thoulen = 1;
  }
  if (declen <= 0) {
    dec = " ";
    declen = 1;
  }
  const int frontlen = static_cast<int>(strnlen(seps.frontsym, kSymbolMax));
  const int backlen = static_cast<int>(strnlen(seps.backsym, kSymbolMax));

  dec_rec d;
  valtodec(v, &d, money);

  char m[kMaskMax + 1];
  memcpy(m, mask, static_cast<size_t>(mlen));
  m[mlen] = '\0';
  const char* firstdot = strchr(m, '.');
  const char* lastdot = strrchr(m, '.');
  int places = 0;
  if (firstdot != nullptr) {
    for (const char* p = firstdot + 1; *p != '\0'; p++) {
      if (isdigitpos(*p) || isfloating(*p)) places++;
    }
  }

  char digits[kArea];
  int decpt = 0, sign = 0;
  int rc = dectodigitsbuf(&d, places, &decpt, &sign, DECDIG_PLACES, digits, kArea);
  if (rc != 0) return rc;

  // The digit area: leading zeros of a value below 1 (no more than the
  // places shown), then the digits, then room for the zeros the decimal
  // positions fill in. Index -1 is the sentinel before the first digit.
  char area[2 * kArea + 2];
  int alen = 0;
  if (decpt < 0) {
    int zeros = -decpt < places ? -decpt : places;
    memset(area, '0', static_cast<size_t>(zeros));
    alen = zeros;
  }
  const int dlen = static_cast<int>(strlen(digits));
  memcpy(area + alen, digits, static_cast<size_t>(dlen));
  alen += dlen;
  const int F = decpt > 0 ? decpt : 0;

  // The sign list: each run of a symbol character counts once.
  char signs[kMaskMax];
  int nsigns = 0;
  bool pending[F_COUNT] = {false, false, false, false, false};
  for (int i = 0; i < mlen; i++) {
    int f = flagof(m[i]);
    if (f < 0) continue;
    if (nsigns == 0 || signs[nsigns - 1] != m[i]) signs[nsigns++] = m[i];
    pending[f] = true;
  }

  int cur;
  if (lastdot != nullptr) {
    cur = F;
    for (const char* p = lastdot + 1; *p != '\0'; p++) {
      if (cur < static_cast<int>(sizeof area) && cur >= alen) {
        area[cur] = '0';
        alen = cur + 1;
      }
      if (isdigitpos(*p) || isfloating(*p)) cur++;
    }
    cur--;
  } else {
    cur = F - 1;
  }
  auto digitat = [&](int c) { return c >= 0 && c < alen; };

  const bool neg = sign != 0;
  rtlout o;
  auto place = [&](char s) {
    int f = flagof(s);
    if (f < 0 || !pending[f]) {
      o.put(' ');
      return;
    }
    pending[f] = false;
    switch (s) {
      case '$':
        if (frontlen > 0) {
          o.put(seps.frontsym, frontlen);
        } else {
          o.put(' ');
        }
        break;
      case '@':
        if (backlen > 0) {
          o.put(seps.backsym, backlen);
        } else {
          o.put(' ');
        }
        break;
      case '-': o.put(neg ? '-' : ' '); break;
      case '+': o.put(neg ? '-' : '+'); break;
      case '(': o.put(neg ? '(' : ' '); break;
      default: o.put(' '); break;
    }
  };

  char prev = ' ';
  for (int i = mlen - 1; i >= 0; i--) {
    char c = m[i];
    if (c == ',' && !digitat(cur)) {
      c = prev;
      m[i] = c;
    }
    if (isdigitpos(c)) {
      if (digitat(cur)) {
        o.put(area[cur--]);
      } else if (c == '#') {
        o.put(' ');
      } else if (c == '&') {
        o.put('0');
      } else if (c == '*') {
        o.put('*');
      }
    } else if (flagof(c) >= 0) {
      const int f = flagof(c);
      if (digitat(cur)) {
        if (pending[f]) {
          if (nsigns > 0 && signs[nsigns - 1] == '@') {
            nsigns--;
            place('@');
          } else {
            o.put(area[cur--]);
          }
        }
      } else if (!pending[f]) {
        o.put(' ');
      } else if (nsigns > 0) {
        place(signs[--nsigns]);
      } else {
        o.put(' ');
      }
    } else if (c == ')') {
      o.put(neg ? ')' : ' ');
    } else if (c == ',') {
      o.put(thou, thoulen);
    } else if (c == '.') {
      o.put(dec, declen);
    } else {
      o.put(c);
    }
    prev = c;
  }

  bool fits = !digitat(cur);
  for (bool p : pending) fits = fits && !p;
  if (o.over()) {
    memset(out, '*', static_cast<size_t>(mlen));
    out[mlen] = '\0';
  } else if (!fits) {
    memset(out, '*', static_cast<size_t>(o.size()));
    out[o.size()] = '\0';
  } else {
    memcpy(out, o.data(), static_cast<size_t>(o.size()));
    out[o.size()] = '\0';
  }
  return 0;
} catch (...) { return qvr::sqlerr::kNoMemory; }

// Formats a 32-bit integer under mask (0x80000000 formats as null).
// Returns the locale set-up error, or rfmtnum's result.
QVR_API int rfmtlong(int32_t v, const char* mask, char* out) try {
  int rc = xnv_envinit(xnv_curmode());
  if (rc < 0) return rc;
  value_rec r;
  memset(&r, 0, sizeof r);
  r.type = 2;
  r.prec = 0xA00;
  r.v.ival = v;
  if (v == INT32_MIN) r.ind = -1;
  return rfmtnum(&r, mask, out);
} catch (...) { return qvr::sqlerr::kNoMemory; }

// Formats a double under mask (the all-0xFF double formats as null).
// Returns the locale set-up error, or rfmtnum's result.
QVR_API int rfmtdouble(double v, const char* mask, char* out) try {
  int rc = xnv_envinit(xnv_curmode());
  if (rc < 0) return rc;
  value_rec r;
  memset(&r, 0, sizeof r);
  r.type = 3;
  r.v.dval = v;
  unsigned char b[sizeof v];
  memcpy(b, &v, sizeof v);
  bool allff = true;
  for (unsigned char x : b) allff = allff && x == 0xFF;
  if (allff) r.ind = -1;
  return rfmtnum(&r, mask, out);
} catch (...) { return qvr::sqlerr::kNoMemory; }

// Formats a DECIMAL under mask (a null DECIMAL formats as null). Returns the
// locale set-up error, -1 for a null v or one whose digit count is outside
// 0..16, or rfmtnum's result.
QVR_API int rfmtdec(const dec_rec* v, const char* mask, char* out) try {
  int rc = xnv_envinit(xnv_curmode());
  if (rc < 0) return rc;
  if (v == nullptr) return -1;
  value_rec r;
  memset(&r, 0, sizeof r);
  r.type = 5;
  if (v->pos == -1) {
    r.ind = -1;
  } else {
    if (v->ndgts < 0 || v->ndgts > DEC_MAXDIGITS) return -1;
    r.v.dec = *v;
  }
  return rfmtnum(&r, mask, out);
} catch (...) { return qvr::sqlerr::kNoMemory; }
