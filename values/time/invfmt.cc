// INTERVAL text under a %-format, done by the runtime itself. The scanner
// places each field of the text into a fixed template of ANSI INTERVAL
// text (the leading field, of any width, into an area of its own) and the
// ANSI reader makes the value; the printer locates the fields in the ANSI
// text of the value and prints each under its directive. Everything works
// in local buffers of fixed size; a field that would not fit is an error.
#include "values/time/invfmt.h"

#include <stdio.h>
#include <string.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "values/time/datenames.h"
#include "values/time/dtansi.h"
#include "values/time/dtfmt.h"
#include "values/time/dtime.h"

namespace {

namespace err = qvr::sqlerr;

// The scanner's template: blanks with each non-leading field at a fixed
// place, and the room of the leading field's digits.
constexpr int kTemplate = 29;
constexpr int kLeadDigits = 29;
constexpr int kFracPlace = 20;
// Widths of a width text's numbers.
constexpr int kWidthDigits = 3;

bool isdigitc(char c) { return c >= '0' && c <= '9'; }
bool isletter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool iswhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Template place of a non-leading field.
int placeof(int unit) {
  switch (unit) {
    case TU_YEAR: return 0;
    case TU_MONTH: return 5;
    case TU_DAY: return 8;
    case TU_HOUR: return 11;
    case TU_MINUTE: return 14;
    default: return 17;
  }
}

// The ANSI separator after a unit.
char separatorof(int unit) {
  switch (unit) {
    case TU_YEAR:
    case TU_MONTH: return '-';
    case TU_DAY: return ' ';
    case TU_HOUR:
    case TU_MINUTE: return ':';
    default: return '.';
  }
}

// True when the qualifier of units start to end goes on after unit (a DAY
// is always followed by its blank).
bool continues(int unit, int end) { return unit == TU_DAY || end > unit; }

// The unit of a field letter, or -1.
int unitof(char c) {
  switch (c) {
    case 'Y': return TU_YEAR;
    case 'm': return TU_MONTH;
    case 'd': return TU_DAY;
    case 'H': return TU_HOUR;
    case 'M': return TU_MINUTE;
    case 'S': return TU_SECOND;
    default: return -1;
  }
}

// The width text of a directive: [-][digits][.digits], each number of at
// most three digits.
struct WidthText {
  bool present = false;
  bool left = false;
  bool zero = false;  // the width's first digit is 0
  int width = -1;
  int prec = -1;
  // The number the field reader uses: the width, else the precision, else 0.
  int n() const { return width >= 0 ? width : (prec >= 0 ? prec : 0); }
};

// Reads a number of at most three digits at *p: its value, or -1 when there
// is no digit; false when it has more digits.
bool readnumber(const char** p, int* v) {
  *v = -1;
  int count = 0, value = 0;
  while (isdigitc(**p)) {
    if (++count > kWidthDigits) return false;
    value = value * 10 + (**p - '0');
    ++*p;
  }
  if (count > 0) *v = value;
  return true;
}

// Reads the width text at *p (just after the '%'). Returns 0, or -1275 for
// a number of more than three digits.
int readwidth(const char** p, WidthText* w) {
  const char* start = *p;
  if (**p == '-') {
    w->left = true;
    ++*p;
  }
  w->zero = **p == '0';
  if (!readnumber(p, &w->width)) return err::kBadTimeFormat;
  if (**p == '.') {
    ++*p;
    if (!readnumber(p, &w->prec)) return err::kBadTimeFormat;
    if (w->prec < 0) w->prec = 0;
  }
  w->present = *p != start;
  return 0;
}

// The code of a letter the engines refuse: -1276 for a letter, -1275 for
// any other character.
int refused(char c) { return isletter(c) ? err::kBadHourMinute : err::kBadTimeFormat; }

// Loads the name tables when they are not loaded yet: 0, or the error of
// the load.
int namescheck() {
  if (datenamesget() != nullptr) return 0;
  datenamesload();
  if (datenamesget() != nullptr) return 0;
  int rc = gettoerrno();
  return rc != 0 ? rc : err::kMsgNotFound;
}

// Reads a field of width w (2, or 4 for YEAR) from *t into dst, using at
// most limit characters of the text. Returns 0 and moves *t past what it
// used, or -1277 when the text has ended.
int readfield(const char** t, char* dst, int w, int limit) {
  const char* s = *t;
  if (limit < 1 || s[0] == '\0') return err::kTimeTextMismatch;
  if (w == 2) {
    char first = isdigitc(s[0]) ? s[0] : '0';
    if (limit >= 2 && isdigitc(s[1])) {
      dst[0] = first;
      dst[1] = s[1];
      *t = s + 2;
    } else {
      dst[0] = '0';
      dst[1] = first;
      *t = s + 1;
    }
    return 0;
  }
  int i = 0;
  while (i < w && i < limit && isdigitc(s[i])) {
    dst[i] = s[i];
    ++i;
  }
  *t = s + i;
  return 0;
}

// Reads the field of width w under the width text (the field-read rule).
int readunder(const char** t, char* dst, int w, const WidthText& wt) {
  int n = wt.n();
  if (n > w) {
    // The field takes n characters of the text (as far as it goes).
    size_t avail = strnlen(*t, static_cast<size_t>(n));
    const char* field = *t;
    if (!wt.left) {
      size_t skip = static_cast<size_t>(n - w);
      if (skip >= avail) return err::kTimeTextMismatch;
      field += skip;
    }
    const char* from = field;
    int limit = static_cast<int>(avail - static_cast<size_t>(field - *t));
    int rc = readfield(&from, dst, w, limit < w ? limit : w);
    if (rc != 0) return rc;
    *t += avail;
    return 0;
  }
  if (n >= 1 && n < w) return readfield(t, dst, w, n);
  return readfield(t, dst, w, w);
}

// The number in a located field: its magnitude, and its sign through
// *negative (kept for a zero leading field, as in -0 10).
long fieldvalue(const char* f, bool* negative) {
  *negative = *f == '-';
  if (*negative) ++f;
  long v = 0;
  for (int i = 0; i < 18 && isdigitc(f[i]); ++i) v = v * 10 + (f[i] - '0');
  return v;
}

// Prints a number as the C formatter's %d does under the width text (or
// the default precision) into out (room bytes, NUL included). Returns the
// characters written, or -1 when they do not fit.
int printnumber(char* out, int room, long magnitude, bool negative, const WidthText& wt, int defprec,
                bool zeroflag) {
  int prec = wt.present ? wt.prec : defprec;
  // A precision of up to three digits and a magnitude of up to 18.
  char digits[1024];
  int n = snprintf(digits, sizeof digits, "%.*ld", prec, magnitude);
  if (n < 0 || n >= static_cast<int>(sizeof digits)) return -1;
  int body = n + (negative ? 1 : 0);
  int width = wt.present && wt.width > body ? wt.width : body;
  if (width >= room) return -1;
  int pad = width - body;
  int k = 0;
  bool zeros = zeroflag && !wt.left && prec < 0;
  if (!wt.left && !zeros)
    for (int i = 0; i < pad; ++i) out[k++] = ' ';
  if (negative) out[k++] = '-';
  if (zeros)
    for (int i = 0; i < pad; ++i) out[k++] = '0';
  memcpy(out + k, digits, static_cast<size_t>(n));
  k += n;
  if (wt.left)
    for (int i = 0; i < pad; ++i) out[k++] = ' ';
  out[k] = '\0';
  return k;
}

}  // namespace

const char* invfmtdefault(const char* format) {
  if (format != nullptr) return format;
  const char* dbtime = envget("DBTIME");
  if (dbtime != nullptr && dbtime[0] != '\0') return dbtime;
  return INVFMT_DEFAULT;
}

int invmidqual(int start, int end) {
  int digits = (start == TU_FRAC ? 2 : 9) + end - start;
  return TU_DTENCODE(digits, start, end);
}

int invscanfmt(const char* text, char* ansi, const char* format, int start, int end) {
  int rc = namescheck();
  if (rc != 0) return rc;
  char lead[kLeadDigits + 4];
  int leadlen = 0;
  char tmpl[kTemplate + 1];
  memset(tmpl, ' ', kTemplate);
  tmpl[kTemplate] = '\0';
  const char* t = text;
  const char* f = format;
  while (*f != '\0') {
    if (*f != '%') {
      while (iswhite(*f)) ++f;
      while (iswhite(*t)) ++t;
      if (*f == '\0') break;
      if (*f == '%') continue;
      if (*f != *t) return err::kTimeTextMismatch;
      ++f;
      ++t;
      continue;
    }
    ++f;
    WidthText wt;
    rc = readwidth(&f, &wt);
    if (rc != 0) return rc;
    char c = *f;
    if (c == '\0') return err::kBadTimeFormat;
    ++f;
    int unit = unitof(c);
    if (c == '%') {
      if (*t != '%') return err::kTimeTextMismatch;
      ++t;
    } else if (unit >= 0 && unit == start) {
      // The leading field: every digit of the text from its first one, the
      // '-' right before them making the value negative.
      const char* d = t;
      while (*d != '\0' && !isdigitc(*d)) ++d;
      if (*d == '\0') return err::kTimeTextMismatch;
      leadlen = 0;
      if (d > t && d[-1] == '-') lead[leadlen++] = '-';
      int count = 0;
      while (isdigitc(*d)) {
        if (++count > kLeadDigits) return err::kFieldTooLong;
        lead[leadlen++] = *d++;
      }
      if (continues(unit, end)) lead[leadlen++] = separatorof(unit);
      t = d;
    } else if (unit >= 0) {
      int w = unit == TU_YEAR ? 4 : 2;
      int at = placeof(unit);
      rc = readunder(&t, tmpl + at, w, wt);
      if (rc != 0) return rc;
      if (continues(unit, end)) tmpl[at + w] = separatorof(unit);
    } else if (c == 'F') {
      if (start == TU_FRAC && *t == '-' && t[1] == '.') {
        leadlen = 0;
        lead[leadlen++] = '-';
        ++t;
      }
      if (*t != '.') return err::kFractionNoPoint;
      ++t;
      int n = 2;
      if (isdigitc(*f)) {
        n = *f - '0';
        if (n < 1 || n > 5) return err::kBadTimeFormat;
        ++f;
      }
      if (start == TU_FRAC) tmpl[kFracPlace - 1] = '.';
      for (int i = 0; i < n && isdigitc(*t); ++i) tmpl[kFracPlace + i] = *t++;
    } else {
      return refused(c);
    }
    if (isdigitc(*t) && *t != *f) {
      if (isdigitc(*f)) return err::kTimeTextMismatch;
      if (*f != '%') return err::kFieldRange;
    }
  }
  while (iswhite(*t)) ++t;
  if (*t != '\0') return err::kTimeTextMismatch;
  const char* rest = tmpl;
  while (*rest == ' ') ++rest;
  memcpy(ansi, lead, static_cast<size_t>(leadlen));
  size_t restlen = strlen(rest);
  memcpy(ansi + leadlen, rest, restlen + 1);
  return 0;
}

void fieldlocate(int start, int end, const char* fields[INV_NFIELDS], const char* ansi) {
  for (int i = 0; i < INV_NFIELDS; ++i) fields[i] = nullptr;
  const char* p = ansi;
  while (*p == ' ') ++p;
  const char* stop = p + strlen(p);
  auto after = [&](const char* q) {
    // Past a field's sign and digits and one separator, when there is one.
    if (*q == '-') ++q;
    while (isdigitc(*q)) ++q;
    return *q != '\0' ? q + 1 : q;
  };
  if (start == TU_FRAC) {
    if (end > TU_SECOND) {
      const char* q = p;
      if (*q == '-') ++q;
      if (*q == '.') ++q;
      fields[INV_FRACTION] = q;
    }
    return;
  }
  fields[start / 2] = p;
  const char* q = after(p);
  const char* prev = p;
  for (int u = start + 2; u <= end && u <= TU_SECOND; u += 2) {
    if (q >= stop) return;
    fields[u / 2] = q;
    prev = q;
    q = stop - q > 3 ? q + 3 : stop;
  }
  if (end > TU_SECOND && fields[TU_SECOND / 2] != nullptr) {
    const char* frac = after(prev);
    if (frac < stop) fields[INV_FRACTION] = frac;
  }
}

int invprintfmt(const char* ansi, const char* format, char* out, int len, int start, int end) {
  if (out == nullptr || len < 1) return err::kBadDateName;
  int rc = namescheck();
  if (rc != 0) {
    out[0] = '\0';
    return rc;
  }
  memset(out, ' ', static_cast<size_t>(len - 1));
  out[len - 1] = '\0';
  const char* fields[INV_NFIELDS];
  fieldlocate(start, end, fields, ansi);
  int k = 0;
  // Every character written must leave room for the NUL.
  auto put = [&](char c) {
    if (k >= len - 1) return false;
    out[k++] = c;
    return true;
  };
  auto fail = [&](int code) {
    out[0] = '\0';
    return code;
  };
  // A value of fractions only keeps its sign in front of the point.
  const char* first = ansi;
  while (*first == ' ') ++first;
  bool negfraction = start == TU_FRAC && *first == '-';
  const char* f = format;
  while (*f != '\0') {
    if (*f != '%') {
      if (!put(*f++)) return fail(err::kBadDateName);
      continue;
    }
    ++f;
    WidthText wt;
    rc = readwidth(&f, &wt);
    if (rc != 0) return fail(rc);
    char c = *f;
    if (c == '\0') return fail(err::kBadTimeFormat);
    ++f;
    int unit = unitof(c);
    if (c == 'I') unit = TU_HOUR;
    if (c == 'y') unit = TU_YEAR;
    if (c == '%') {
      if (!put('%')) return fail(err::kBadDateName);
    } else if (unit >= 0) {
      const char* field = fields[unit / 2];
      if (field == nullptr) continue;
      bool negative = false;
      long v = fieldvalue(field, &negative);
      if (c == 'I' && !negative && v > 12) v %= 12;
      if (c == 'y') v %= 100;
      int n = printnumber(out + k, len - k, v, negative, wt, c == 'Y' ? 4 : 2, wt.zero);
      if (n < 0) return fail(err::kBadDateName);
      k += n;
    } else if (c == 'F') {
      int n = 2;
      if (isdigitc(*f)) {
        n = *f - '0';
        if (n < 1 || n > 5) return fail(err::kBadTimeFormat);
        ++f;
      }
      const char* frac = fields[INV_FRACTION];
      if (frac == nullptr) continue;
      if (negfraction && !put('-')) return fail(err::kBadDateName);
      if (!put('.')) return fail(err::kBadDateName);
      int i = 0;
      for (; i < n && isdigitc(frac[i]); ++i)
        if (!put(frac[i])) return fail(err::kBadDateName);
      for (; i < n; ++i)
        if (!put('0')) return fail(err::kBadDateName);
    } else {
      return fail(refused(c));
    }
  }
  out[k] = '\0';
  return 0;
}

// Reads text under the format (the caller's, DBTIME or the default) into
// out under out's qualifier. Returns 0 or a negative code.
QVR_API int incvfmtasc(const char* text, const char* format, intv_rec* out) try {
  if (text == nullptr || text[0] == '\0') return err::kTimeFmtMissing;
  if (out == nullptr) return err::kBadQualifier;
  const char* fmt = invfmtdefault(format);
  int q = fmtqual(fmt);
  if (q < 0) return q;
  int s = TU_START(q), e = TU_END(q);
  char ansi[INV_ANSIMAX];
  int rc = invscanfmt(text, ansi, fmt, s, e);
  if (rc != 0) return rc;
  intv_rec tmp;
  tmp.qual = static_cast<int16_t>(invmidqual(s, e));
  rc = incvasc(ansi, &tmp);
  if (rc != 0) return rc;
  settoerrno(0);
  dec_rec result;
  rinvcopy(&tmp.value, tmp.qual, &result, out->qual);
  rc = gettoerrno();
  if (rc == 0) out->value = result;
  return rc;
} catch (...) {
  return err::kDateNoMemory;
}

// Writes in under the format (the caller's, DBTIME or the default) into
// out of len bytes, NUL included. Returns 0 or a negative code; out always
// holds a terminated text when len is at least 1.
QVR_API int intofmtasc(const intv_rec* in, char* out, int len, const char* format) try {
  if (out == nullptr || len < 1) return err::kBadDateName;
  out[0] = '\0';
  const char* fmt = invfmtdefault(format);
  size_t flen = strlen(fmt);
  if (static_cast<size_t>(len) < flen) return err::kBadDateName;
  int q = fmtqual(fmt);
  if (q < 0) return q;
  if (in == nullptr) return err::kBadQualifier;
  if (qvr::decisnull(&in->value)) return 0;
  if (q == 0) {
    if (flen >= static_cast<size_t>(len)) return err::kBadDateName;
    memcpy(out, fmt, flen + 1);
    return 0;
  }
  int s = TU_START(q), e = TU_END(q);
  settoerrno(0);
  intv_rec tmp;
  tmp.qual = static_cast<int16_t>(invmidqual(s, e));
  rinvcopy(&in->value, in->qual, &tmp.value, tmp.qual);
  int rc = gettoerrno();
  if (rc != 0) return rc;
  char ansi[qvr::DT_TEXTMAX];
  rc = intoasc(&tmp, ansi);
  if (rc != 0) return rc;
  return invprintfmt(ansi, fmt, out, len, s, e);
} catch (...) {
  if (out != nullptr && len >= 1) out[0] = '\0';
  return err::kDateNoMemory;
}
