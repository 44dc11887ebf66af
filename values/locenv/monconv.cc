// The number and money conventions: one process-wide record set up once,
// under monmtx, from DBMONEY or the program locale's localeconv block, the
// accessors that hand its fields to applications, and the routines that
// move between numeric text and money text.
#include "values/locenv/monconv.h"

#include <stddef.h>
#include <string.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "qvrloc/runtime.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "values/locenv/xnvenv.h"

constinit monconv_rec monconv{};

namespace qvr {
namespace {

constexpr int kSepMax = MON_SEPSIZE - 1;  // bytes of one separator character
constexpr int kTextTooLong = -1273;       // a numeric text longer than its room

// What a caller gets while the set-up cannot run: "." and ",", no symbols.
constexpr monconv_rec plain_conventions() {
  monconv_rec r{};
  r.decsep[0] = '.';
  r.decseplen = r.decsepwidth = 1;
  r.thousep[0] = ',';
  r.thouseplen = 1;
  r.mondecpt[0] = '.';
  r.mondecptlen = r.mondecptwidth = 1;
  r.monthousep[0] = ',';
  r.monthouseplen = 1;
  return r;
}
constexpr monconv_rec k_plain = plain_conventions();

int8_t mode_now() { return __atomic_load_n(&monconv.monmode, __ATOMIC_ACQUIRE); }

xn_locrec* program_locale() { return xnv_env.locale; }

bool single_byte(xn_locrec* loc) { return loc == nullptr || xn_lochead_of(loc)->single_byte != 0; }

// Byte length of the character at s, looking at no more than avail bytes:
// 0 at the end (NUL or nothing left), negative for an invalid character.
int charlen(xn_locrec* loc, const char* s, size_t avail) {
  if (avail == 0 || s[0] == '\0') return 0;
  if (single_byte(loc)) return 1;
  int n = avail < 4 ? static_cast<int>(avail) : 4;
  int m = xn_full_mblen(loc, reinterpret_cast<const unsigned char*>(s), n);
  return m > static_cast<int>(avail) ? -1 : m;
}

// Length of the character at s within a terminated text.
int charlen(xn_locrec* loc, const char* s) { return charlen(loc, s, strnlen(s, 4)); }

// Display width of the one character held in a separator field.
int charwidth(xn_locrec* loc, const char* s, int len) {
  if (single_byte(loc)) return len;
  int w = xn_mbwidth(loc, reinterpret_cast<const unsigned char*>(s));
  return w >= 0 ? w : len;
}

// True when the character at s (of len bytes) is a digit of the locale.
bool isdigitchar(xn_locrec* loc, const char* s, int len) {
  if (loc == nullptr) return len == 1 && s[0] >= '0' && s[0] <= '9';
  const uint16_t* tab = xn_lochead_of(loc)->class_tab;
  if (tab != nullptr && len == 1) return (tab[static_cast<unsigned char>(s[0])] & XN_CL_DIGIT) != 0;
  return _qvr_im_ismctype(loc, reinterpret_cast<const unsigned char*>(s), len, XN_CL_DIGIT) != 0;
}

// Copies the first character of s (an absent string is empty) into a
// separator field; an invalid or over-long character leaves it empty.
void firstchar(xn_locrec* loc, char* field, const char* s) {
  field[0] = '\0';
  if (s == nullptr) return;
  int m = charlen(loc, s);
  if (m <= 0 || m > kSepMax) return;
  memcpy(field, s, static_cast<size_t>(m));
  field[m] = '\0';
}

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// Copies s into a symbol field, cut at the last whole character that fits
// in MON_SYMLEN bytes.
void copysym(xn_locrec* loc, char* field, const char* s) {
  size_t n = 0;
  if (s != nullptr) {
    size_t len = strlen(s);
    while (n < len) {
      int m = charlen(loc, s + n, len - n);
      if (m <= 0) m = 1;
      if (n + static_cast<size_t>(m) > MON_SYMLEN) break;
      n += static_cast<size_t>(m);
    }
    memcpy(field, s, n);
  }
  field[n] = '\0';
}

// Measures a separator that must not be empty: "." when it is empty or
// invalid.
void measure_point(xn_locrec* loc, char* field, int* len, int* width) {
  int m = charlen(loc, field);
  if (m < 1) {
    field[0] = '.';
    field[1] = '\0';
    *len = *width = 1;
    return;
  }
  field[m] = '\0';
  *len = m;
  *width = charwidth(loc, field, m);
}

// Measures a separator that may be empty: an invalid one becomes empty.
void measure_sep(xn_locrec* loc, char* field, int* len) {
  int m = charlen(loc, field);
  if (m < 0) m = 0;
  field[m] = '\0';
  *len = m;
}

}  // namespace
}  // namespace qvr

// DBMONEY over the locale conventions in rec: the front symbol up to a '.'
// or ',' (digits written as '*'), the separator, the back symbol (digits
// dropped), each at most MON_SYMLEN bytes.
void mondbmoney(monconv_rec* rec, const char* text) {
  using namespace qvr;
  xn_locrec* loc = program_locale();
  size_t len = strlen(text);
  size_t p = 0;
  int n = 0;
  size_t front = 0;
  bool sepseen = false;
  while (n < MON_SYMLEN && p < len) {
    char c = text[p];
    if (c == '.' || c == ',') {
      rec->mondecpt[0] = rec->decsep[0] = c;
      rec->mondecpt[1] = rec->decsep[1] = '\0';
      p++;
      sepseen = true;
      break;
    }
    int m = charlen(loc, text + p, len - p);
    if (m <= 0) {  // not a valid character: skipped as one byte
      p++;
      continue;
    }
    if (isdigitchar(loc, text + p, m)) {
      rec->frontsym[front++] = '*';
      n++;
    } else {
      if (n + m <= MON_SYMLEN) {
        memcpy(rec->frontsym + front, text + p, static_cast<size_t>(m));
        front += static_cast<size_t>(m);
      }
      n += m;
    }
    p += static_cast<size_t>(m);
  }
  rec->frontsym[front] = '\0';
  if (!sepseen && n == MON_SYMLEN && p < len) {
    // A symbol of exactly the full length: the next character is the point.
    int m = charlen(loc, text + p, len - p);
    if (m > 0 && m <= kSepMax) {
      memcpy(rec->mondecpt, text + p, static_cast<size_t>(m));
      memcpy(rec->decsep, text + p, static_cast<size_t>(m));
      rec->mondecpt[m] = rec->decsep[m] = '\0';
      p += static_cast<size_t>(m);
    }
  }
  n = 0;
  size_t back = 0;
  while (n < MON_SYMLEN && p < len) {
    int m = charlen(loc, text + p, len - p);
    if (m <= 0) break;
    if (!isdigitchar(loc, text + p, m)) {
      if (n + m <= MON_SYMLEN) {
        memcpy(rec->backsym + back, text + p, static_cast<size_t>(m));
        back += static_cast<size_t>(m);
      }
      n += m;
    }
    p += static_cast<size_t>(m);
  }
  rec->backsym[back] = '\0';
  const char* th = strcmp(rec->mondecpt, ",") == 0 ? "." : ",";
  strcpy(rec->monthousep, th);
  strcpy(rec->thousep, th);
}

namespace qvr {
namespace {

// Advances over a character of a terminated text: at least one byte.
size_t step(xn_locrec* loc, const char* s, size_t avail) {
  int m = charlen(loc, s, avail);
  return m > 0 ? static_cast<size_t>(m) : 1;
}

bool starts(const char* s, size_t avail, const char* sep, int seplen) {
  return seplen > 0 && static_cast<size_t>(seplen) <= avail && memcmp(s, sep, static_cast<size_t>(seplen)) == 0;
}

}  // namespace
}  // namespace qvr

using namespace qvr;

void monfromlocale(monconv_rec* rec) {
  xn_locrec* loc = program_locale();
  const xn_lconv* lc = loc != nullptr ? xn_localeconv(loc) : nullptr;
  if (lc == nullptr) return;
  firstchar(loc, rec->decsep, lc->decimal_point);
  firstchar(loc, rec->thousep, lc->thousands_sep);
  firstchar(loc, rec->mondecpt, empty(lc->mon_decimal_point) ? lc->decimal_point : lc->mon_decimal_point);
  firstchar(loc, rec->monthousep, empty(lc->mon_thousands_sep) ? lc->thousands_sep : lc->mon_thousands_sep);
  rec->fracdigits = static_cast<int8_t>(lc->frac_digits);
}

// Returns 0 once the conventions are set up; the lock failure or the locale
// set-up error when they cannot be (nothing is published then).
QVR_API int rmoninit() try {
  if (mode_now() != MON_UNSET) return 0;
  // The locale comes first; its lock ranks above monmtx. Without it the
  // conventions are not set up, so they are read from the locale once it
  // can be had.
  int lrc = xnv_envinit(xnv_curmode());
  if (lrc != 0) return lrc;
  RtMutexGuard g(monmtx);
  if (!g.ok()) return sqlerr::kLockFailed;
  if (mode_now() != MON_UNSET) return 0;
  xn_locrec* loc = program_locale();
  monconv_rec rec{};
  monfromlocale(&rec);
  const char* dbmoney = envget("DBMONEY");
  int8_t mode;
  if (dbmoney == nullptr || dbmoney[0] == '\0') {
    const xn_lconv* lc = loc != nullptr ? xn_localeconv(loc) : nullptr;
    if (lc != nullptr) copysym(loc, lc->p_cs_precedes != 0 ? rec.frontsym : rec.backsym, lc->currency_symbol);
    mode = MON_LOCALE;
  } else {
    mondbmoney(&rec, dbmoney);
    mode = MON_DBMONEY;
  }
  measure_point(loc, rec.decsep, &rec.decseplen, &rec.decsepwidth);
  measure_point(loc, rec.mondecpt, &rec.mondecptlen, &rec.mondecptwidth);
  measure_sep(loc, rec.thousep, &rec.thouseplen);
  measure_sep(loc, rec.monthousep, &rec.monthouseplen);
  // Every field first, the mode last: a reader that sees the mode sees them.
  constexpr size_t first = offsetof(monconv_rec, decsep);
  memcpy(reinterpret_cast<char*>(&monconv) + first, reinterpret_cast<const char*>(&rec) + first,
         sizeof rec - first);
  __atomic_store_n(&monconv.monmode, mode, __ATOMIC_RELEASE);
  return 0;
} catch (...) {
  return sqlerr::kLockFailed;
}

const monconv_rec* monget() {
  if (mode_now() == MON_UNSET) rmoninit();
  return mode_now() != MON_UNSET ? &monconv : &k_plain;
}

void monforget() { __atomic_store_n(&monconv.monmode, static_cast<int8_t>(MON_UNSET), __ATOMIC_RELEASE); }

int monplaces() {
  int n = monget()->fracdigits;
  return n > 32 ? 32 : n;
}

int monfrontlen() { return static_cast<int>(strlen(monget()->frontsym)); }
int monbacklen() { return static_cast<int>(strlen(monget()->backsym)); }

int monaddsyms(const char* num, char* out, size_t size) {
  const monconv_rec* m = monget();
  xn_locrec* loc = program_locale();
  if (size == 0) return sqlerr::kWidthTooSmall;
  size_t o = 0;
  auto put = [&](const char* s, size_t n) {
    if (o + n >= size) return false;
    memcpy(out + o, s, n);
    o += n;
    return true;
  };
  bool ok = put(m->frontsym, strlen(m->frontsym));
  size_t len = strlen(num);
  for (size_t p = 0; ok && p < len;) {
    if (starts(num + p, len - p, m->decsep, m->decseplen)) {
      ok = put(m->mondecpt, static_cast<size_t>(m->mondecptlen));
      p += static_cast<size_t>(m->decseplen);
    } else {
      size_t k = step(loc, num + p, len - p);
      ok = put(num + p, k);
      p += k;
    }
  }
  ok = ok && put(m->backsym, strlen(m->backsym));
  if (!ok) {
    out[0] = '\0';
    return sqlerr::kWidthTooSmall;
  }
  out[o] = '\0';
  return 0;
}

void monstrip(const char* text, int len, char* out, size_t size) {
  if (size == 0) return;
  const monconv_rec* m = monget();
  xn_locrec* loc = program_locale();
  size_t n = len > 0 ? strnlen(text, static_cast<size_t>(len)) : 0;
  size_t p = 0;
  while (p < n && text[p] == ' ') p++;
  for (size_t i = 0; m->frontsym[i] != '\0' && p < n && text[p] == m->frontsym[i]; i++) p++;
  size_t o = 0;
  auto put = [&](const char* s, size_t k) {
    if (o + k >= size) return false;
    memcpy(out + o, s, k);
    o += k;
    return true;
  };
  while (p < n) {
    if (text[p] == m->backsym[0]) break;
    if (starts(text + p, n - p, m->mondecpt, m->mondecptlen)) {
      if (!put(m->decsep, static_cast<size_t>(m->decseplen))) break;
      p += static_cast<size_t>(m->mondecptlen);
    } else if (starts(text + p, n - p, m->monthousep, m->monthouseplen)) {
      p += static_cast<size_t>(m->monthouseplen);
    } else {
      size_t k = step(loc, text + p, n - p);
      if (!put(text + p, k)) break;
      p += k;
    }
  }
  out[o] = '\0';
}

QVR_API void rdecstr(char* buf, int len) try {
  if (buf == nullptr || len <= 0) return;
  const monconv_rec* m = monget();
  if (m->decsep[0] == '\0' || strcmp(m->decsep, ".") == 0) return;
  size_t room = static_cast<size_t>(len);
  size_t n = strnlen(buf, room);
  const char* dot = static_cast<const char*>(memchr(buf, '.', n));
  if (dot == nullptr) return;
  size_t p = static_cast<size_t>(dot - buf);
  size_t k = static_cast<size_t>(m->decseplen);
  if (k == 1) {
    buf[p] = m->decsep[0];
    return;
  }
  if (p + k > room) {
    memset(buf + p, 0, room - p);
    return;
  }
  memmove(buf + p + k, buf + p + 1, room - p - k);
  memcpy(buf + p, m->decsep, k);
} catch (...) {}

QVR_API int gDecstrtoANSI(const char* src, char* dst, int len) try {
  if (src == nullptr || dst == nullptr) return kTextTooLong;
  const monconv_rec* m = monget();
  xn_locrec* loc = program_locale();
  size_t room = len > 0 ? static_cast<size_t>(len) : 0;
  size_t n = strnlen(src, room);
  size_t p = 0, o = 0;
  while (p < n) {
    if (starts(src + p, n - p, m->decsep, m->decseplen)) {
      dst[o++] = '.';
      p += static_cast<size_t>(m->decseplen);
    } else if (starts(src + p, n - p, m->thousep, m->thouseplen)) {
      p += static_cast<size_t>(m->thouseplen);
    } else {
      int c = charlen(loc, src + p, n - p);
      // A character that len cuts is not consumed; an invalid byte is
      // copied as one byte.
      if (c < 0 && charlen(loc, src + p, strnlen(src + p, 4)) > 0) break;
      size_t k = c > 0 ? static_cast<size_t>(c) : 1;
      memcpy(dst + o, src + p, k);
      o += k;
      p += k;
    }
  }
  if (src[p] != '\0') return kTextTooLong;
  dst[o] = '\0';
  return 0;
} catch (...) {
  return kTextTooLong;
}

void mondefaults() {
  strcpy(monconv.decsep, ".");
  strcpy(monconv.mondecpt, ".");
  monconv.fracdigits = 0;
}

QVR_API char* Mondecm() { return monconv.decsep; }
QVR_API char* Monsep() { return monconv.thousep; }
QVR_API char* fnmonfront() { return monconv.frontsym; }
QVR_API char* fnmonback() { return monconv.backsym; }
