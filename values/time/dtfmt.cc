// DATETIME text under a %-format. The locale library's formatter and parser
// do the text work; this file chooses the format, translates DBTIME-style
// directives into the library's (zero-padded widths, %iF fractions, era
// forms of the year), derives the qualifier the format spans and moves the
// fields between the DATETIME and the library's time record. Formats are
// allocated per call and released on every path.
#include "values/time/dtfmt.h"

#include <limits.h>
#include <string.h>

#include <memory>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "qvrrun/locenv.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "values/locenv/xnvenv.h"
#include "values/time/dates.h"
#include "values/time/dtime.h"

namespace {

namespace err = qvr::sqlerr;

// Locale information item of the date and time format.
constexpr int kDateTimeItem = 0;

// Era forms of the year chosen by a format's suffix.
enum EraForm { kNoEra, kEraEg, kEraEC };

bool isdigitc(char c) { return c >= '0' && c <= '9'; }
bool isletter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Position of a unit's first byte in the full layout CC YY MM DD HH MI SS
// F1F2 F3F4 F5.
int unitpos(int unit) { return unit == TU_YEAR ? 0 : unit / 2 + 1; }

struct FreeFormat {
  void operator()(char* p) const { cl_ext_free(p); }
};
using Format = std::unique_ptr<char, FreeFormat>;

// 0 when the locale environment of the current mode is set up, else the
// thread's recorded locale error (-23108 when none is recorded).
int envcheck() {
  if (xnv_envinit(xnv_curmode()) == 0) return 0;
  int e = getlcerrno();
  return e < 0 ? e : err::kLocaleCreate;
}

const char* setting(const char* name) {
  const char* v = envget(name);
  return v != nullptr && v[0] != '\0' ? v : nullptr;
}

char* copytext(const char* s) {
  size_t n = strlen(s) + 1;
  auto* p = static_cast<char*>(cl_ext_malloc(n));
  if (p != nullptr) memcpy(p, s, n);
  return p;
}

// The parts of one directive after its '%': an optional '-', width digits,
// a '.' with precision digits, and the letter.
struct Directive {
  const char* flag;   // the '-' or null
  const char* width;  // first width digit, widthlen of them
  int widthlen;
  const char* point;  // the '.' or null
  const char* prec;   // first precision digit, preclen of them
  int preclen;
  const char* letter;
};

// Reads the directive after the '%' at p. Returns 0, -1276 when nothing
// follows the '%', -1275 when a prefix is not followed by a letter.
int readdirective(const char* p, Directive* d) {
  memset(d, 0, sizeof *d);
  if (*p == '\0') return err::kBadHourMinute;
  const char* start = p;
  if (*p == '-') d->flag = p++;
  d->width = p;
  while (isdigitc(*p)) ++p;
  d->widthlen = static_cast<int>(p - d->width);
  if (*p == '.') {
    d->point = p++;
    d->prec = p;
    while (isdigitc(*p)) ++p;
    d->preclen = static_cast<int>(p - d->prec);
  }
  d->letter = p;
  if (p != start && !isletter(*p)) return err::kBadTimeFormat;
  return 0;
}

// Appends n bytes to out at *k (counts only when out is null).
void put(char* out, size_t* k, const char* s, size_t n) {
  if (out != nullptr) memcpy(out + *k, s, n);
  *k += n;
}

// Writes the translation of format up to end (the era suffix excluded)
// into out, or only measures it when out is null. Returns its length.
size_t translate(const char* format, const char* end, int mode, EraForm era, char* out) {
  size_t k = 0;
  const char* p = format;
  while (p < end) {
    if (*p != '%') {
      put(out, &k, p++, 1);
      continue;
    }
    Directive d;
    readdirective(p + 1, &d);  // the measuring pass has checked it
    put(out, &k, "%", 1);
    if (d.flag != nullptr) put(out, &k, "-", 1);
    char letter = *d.letter;
    bool preckept = d.point != nullptr;
    if (d.widthlen > 0) {
      put(out, &k, d.width, static_cast<size_t>(d.widthlen));
    } else if (mode == DTFMT_PARSE && d.point != nullptr && d.preclen > 0) {
      put(out, &k, d.prec, static_cast<size_t>(d.preclen));
      preckept = false;
    } else if (era == kNoEra) {
      if (strchr("HIMSdmy", letter) != nullptr) put(out, &k, "02", 2);
      if (letter == 'Y') put(out, &k, "04", 2);
    }
    if (preckept && mode == DTFMT_FORMAT) put(out, &k, d.point, static_cast<size_t>(d.preclen) + 1);
    const char* q = d.letter + 1;
    if (letter == 'F') {
      put(out, &k, "iF", 2);
      char before = d.letter[-1];
      if (!isdigitc(*q) && (before == '%' || before == '.')) put(out, &k, "2", 1);
    } else if (era != kNoEra && (letter == 'Y' || letter == 'y')) {
      put(out, &k, era == kEraEg ? "Eg%" : "EC%", 3);
      if (mode == DTFMT_PARSE)
        put(out, &k, "Ey", 2);
      else
        put(out, &k, letter == 'Y' ? "04.4Ey" : "02.2Ey", 6);
    } else {
      put(out, &k, d.letter, 1);
    }
    p = q;
  }
  return k;
}

// The fraction code of the F at f (10 + digits), from the digit after it or
// from the directive's width text; -1275 for a digit outside 1-5 after it.
int fractionend(const Directive& d, const char* f, const char** next) {
  *next = f + 1;
  if (isdigitc(f[1])) {
    int n = f[1] - '0';
    if (n < 1 || n > 5) return err::kBadTimeFormat;
    *next = f + 2;
    return 10 + n;
  }
  const char* w = d.flag != nullptr ? d.flag : d.width;
  if (d.flag == nullptr && d.widthlen > 0) {
    if (w[0] >= '1' && w[0] <= '5' && !isdigitc(w[1])) return 10 + (w[0] - '0');
  } else if (d.flag == nullptr && d.point != nullptr && d.preclen > 0) {
    if (d.prec[0] >= '1' && d.prec[0] <= '5') return 10 + (d.prec[0] - '0');
  }
  return TU_FRAC;
}

// Maps the locale library's error number of the program locale after a
// failed formatter or parser call.
int dtlibmap(xn_locrec* loc) {
  int* e = _xn_ext_errno(loc);
  switch (e != nullptr ? *e : 0) {
    case 22:
    case 15: return err::kBadHourMinute;
    case 14: return err::kBadDateName;
    case 3: return err::kDateNoMemory;
    case 12: return err::kLocaleCreate;
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:
    case 40:
    case 41:
    case 46: return err::kTimeTextMismatch;
    case 42: return err::kBadLocaleText;
    case 43: return err::kBadEraName;
    case 47: return err::kFractionNoPoint;
    default: return err::kFieldRange;
  }
}

void clearlocerr(xn_locrec* loc) {
  int* e = _xn_ext_errno(loc);
  if (e != nullptr) *e = 0;
}

}  // namespace

int fmtqual(const char* format, bool composites) {
  int rc = envcheck();
  if (rc != 0) return rc;
  if (format == nullptr) return 0;
  int start = TU_FRAC, end = 0;
  bool named = false;
  auto name = [&](int s, int e) {
    if (s < start) start = s;
    if (e > end) end = e;
    named = true;
  };
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      ++p;
      continue;
    }
    Directive d;
    rc = readdirective(p + 1, &d);
    if (rc != 0) return rc;
    const char* l = d.letter;
    p = l + 1;
    switch (*l) {
      case 'Y':
      case 'y': name(TU_YEAR, TU_YEAR); break;
      case 'm':
      case 'b':
      case 'B': name(TU_MONTH, TU_MONTH); break;
      case 'd': name(TU_DAY, TU_DAY); break;
      // The composite directives stand for the fields they print, so a
      // locale's date-and-time format such as "%a %d %b %Y %r" spans its
      // time as well.
      case 'c':
        if (composites) name(TU_YEAR, TU_SECOND);
        break;
      case 'x':
      case 'D':
        if (composites) name(TU_YEAR, TU_DAY);
        break;
      case 'X':
      case 'T':
      case 'r':
        if (composites) name(TU_HOUR, TU_SECOND);
        break;
      case 'R':
        if (composites) name(TU_HOUR, TU_MINUTE);
        break;
      case 'H':
      case 'I': name(TU_HOUR, TU_HOUR); break;
      case 'M': name(TU_MINUTE, TU_MINUTE); break;
      case 'S': name(TU_SECOND, TU_SECOND); break;
      case 'F': {
        int e = fractionend(d, l, &p);
        if (e < 0) return e;
        name(TU_FRAC, e);
        break;
      }
      case 'e':
        if (l[1] == 'y' || l[1] == 'Y') {
          name(TU_YEAR, TU_YEAR);
          p = l + 2;
        } else if (composites) {
          name(TU_DAY, TU_DAY);  // day of the month, blank-padded
        }
        break;
      case 'E':
        if (l[1] == 'y' || l[1] == 'Y') {
          name(TU_YEAR, TU_YEAR);
          p = l + 2;
        } else if (composites && l[1] == 'c') {
          name(TU_YEAR, TU_SECOND);
          p = l + 2;
        } else if (composites && l[1] == 'x') {
          name(TU_YEAR, TU_DAY);
          p = l + 2;
        } else if (composites && l[1] == 'X') {
          name(TU_HOUR, TU_SECOND);
          p = l + 2;
        }
        break;
      case 'i':
        if (l[1] == 'y' || l[1] == 'Y') {
          name(TU_YEAR, TU_YEAR);
          p = l + 2;
        } else if (l[1] == 'F') {
          int e = fractionend(d, l + 1, &p);
          if (e < 0) return e;
          name(TU_FRAC, e);
        }
        break;
      default: break;
    }
  }
  if (!named) return 0;
  int digits = (start == TU_YEAR ? 4 : 2) + end - start;
  return TU_DTENCODE(digits, start, end);
}

int dtfmtconv(const char* format, int mode, char** result, int* erakind) {
  if (format == nullptr || result == nullptr) return err::kTimeFmtMissing;
  *result = nullptr;
  size_t len = strlen(format);
  // First pass: check the directives and find an era suffix at the end.
  EraForm era = kNoEra;
  int kind = 0;
  const char* end = format + len;
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      if (len >= 2 && p == format + len - 2) {
        char a = p[0], b = p[1];
        if ((a == 'c' || a == 'C') && b == '1') {
          era = kEraEg;
          kind = 2;
        } else if ((a == 'j' || a == 'J') && b == '1') {
          era = kEraEg;
          kind = 1;
        } else if ((a == 'j' || a == 'J') && b == '2') {
          era = kEraEC;
          kind = 1;
        }
        if (era != kNoEra) {
          end = p;
          break;
        }
      }
      ++p;
      continue;
    }
    Directive d;
    int rc = readdirective(p + 1, &d);
    if (rc != 0) return rc;
    p = d.letter + 1;
  }
  size_t size = translate(format, end, mode, era, nullptr);
  auto* out = static_cast<char*>(cl_ext_malloc(size + 1));
  if (out == nullptr) return err::kDateNoMemory;
  size_t k = translate(format, end, mode, era, out);
  out[k] = '\0';
  *result = out;
  if (erakind != nullptr) *erakind = kind;
  return 0;
}

int dtfmtsource(const char** format, int mode) {
  int rc = envcheck();
  if (rc != 0) return rc;
  const char* given = *format;
  if (given == nullptr) given = setting("DBTIME");
  if (given != nullptr) {
    char* out = nullptr;
    int kind = 0;
    rc = dtfmtconv(given, mode, &out, &kind);
    if (rc != 0) return rc;
    *format = out;
    return 0;
  }
  const char* src = setting("XN_DATETIME");
  if (src == nullptr && xnv_env.locale != nullptr) {
    const unsigned char* item = xn_nl_langinfo(xnv_env.locale, kDateTimeItem);
    if (item != nullptr && item[0] != '\0') src = reinterpret_cast<const char*>(item);
  }
  char* out = copytext(src != nullptr ? src : DTFMT_DEFAULT);
  if (out == nullptr) return err::kDateNoMemory;
  *format = out;
  return 0;
}

int tmtodt(const xn_timerec* rec, dec_rec* out, int q) {
  int64_t year = int64_t{rec->year} + 1900;
  int start = TU_START(q);
  if (start == TU_YEAR && (year <= 0 || year > 9999)) return -1;
  unsigned char full[10] = {0};
  full[0] = static_cast<unsigned char>(year > 0 && year <= 9999 ? year / 100 : 0);
  full[1] = static_cast<unsigned char>(year > 0 && year <= 9999 ? year % 100 : 0);
  const int32_t fields[5] = {rec->mon + 1, rec->mday, rec->hour, rec->min, rec->sec};
  for (int i = 0; i < 5; ++i) {
    // Only the fields q holds must fit their byte.
    int unit = TU_MONTH + 2 * i;
    bool held = unit >= start && unit <= TU_END(q);
    if (held && (fields[i] < 0 || fields[i] > 99)) return -1;
    full[2 + i] = static_cast<unsigned char>(fields[i] >= 0 && fields[i] <= 99 ? fields[i] : 0);
  }
  int32_t f = rec->usec;
  if (TU_END(q) > TU_SECOND && (f < 0 || f > 999999)) return -1;
  if (f < 0 || f > 999999) f = 0;
  switch (TU_END(q)) {
    case TU_F1: full[7] = static_cast<unsigned char>((f / 100000) * 10); break;
    case TU_F2: full[7] = static_cast<unsigned char>(f / 10000); break;
    case TU_F3:
      full[7] = static_cast<unsigned char>(f / 10000);
      full[8] = static_cast<unsigned char>(((f % 10000) / 1000) * 10);
      break;
    case TU_F4:
      full[7] = static_cast<unsigned char>(f / 10000);
      full[8] = static_cast<unsigned char>((f % 10000) / 100);
      break;
    case TU_F5:
      full[7] = static_cast<unsigned char>(f / 10000);
      full[8] = static_cast<unsigned char>((f % 10000) / 100);
      full[9] = static_cast<unsigned char>(((f % 100) / 10) * 10);
      break;
    default: break;
  }
  int at = unitpos(start > TU_FRAC ? TU_FRAC : start);
  dtpack(out, q, full + at, 1);
  return 0;
}

int dttotm(xn_timerec* rec, const dec_rec* value, int q) {
  memset(rec, 0, sizeof *rec);
  rec->mday = 1;
  unsigned char full[qvr::DT_BUFSIZE + 10] = {0};
  int start = TU_START(q), end = TU_END(q);
  dtunpack(value, q, full + unitpos(start > TU_FRAC ? TU_FRAC : start));
  auto held = [&](int unit) { return unit >= start && unit <= end; };
  if (held(TU_YEAR)) rec->year = full[0] * 100 + full[1] - 1900;
  if (held(TU_MONTH)) rec->mon = full[2] - 1;
  if (held(TU_DAY)) rec->mday = full[3];
  if (held(TU_HOUR)) rec->hour = full[4];
  if (held(TU_MINUTE)) rec->min = full[5];
  if (held(TU_SECOND)) rec->sec = full[6];
  int f1f2 = full[7], f3f4 = full[8], f5 = full[9] / 10;
  switch (end) {
    case TU_F1: rec->usec = (f1f2 / 10) * 100000; break;
    case TU_F2: rec->usec = f1f2 * 10000; break;
    case TU_F3: rec->usec = (f1f2 * 10 + f3f4 / 10) * 1000; break;
    case TU_F4: rec->usec = (f1f2 * 100 + f3f4) * 100; break;
    case TU_F5: rec->usec = (f1f2 * 1000 + f3f4 * 10 + f5) * 10; break;
    default: break;
  }
  short mdy[3] = {static_cast<short>(rec->mon + 1), static_cast<short>(rec->mday),
                  static_cast<short>(rec->year + 1900)};
  int32_t d = 0;
  if (rmdyjul(mdy, &d) == 0) rec->wday = rdayofweek(d);
  return 0;
}

// Reads text under the format (or the chosen one) into out, under out's
// qualifier. Returns 0 or a negative code; out is changed only on success.
QVR_API int dtcvfmtasc(const char* text, const char* format, dtime_rec* out) try {
  int rc = envcheck();
  if (rc != 0) return rc;
  if (text == nullptr || text[0] == '\0') return err::kTimeFmtMissing;
  if (out == nullptr) return err::kBadQualifier;
  const char* chosen = format;
  rc = dtfmtsource(&chosen, DTFMT_PARSE);
  if (rc != 0) return rc;
  Format fmt(const_cast<char*>(chosen));
  if (fmt.get()[0] == '\0') return err::kTimeTextMismatch;
  int q = fmtqual(fmt.get(), true);
  if (q < 0) return q;
  xn_timerec rec;
  memset(&rec, 0, sizeof rec);
  rec.mday = 1;
  int letter = centurypolicy();
  xn_locrec* loc = xnv_env.locale;
  clearlocerr(loc);
  const unsigned char* end = xn_mbsptime(loc, reinterpret_cast<const unsigned char*>(text),
                                         reinterpret_cast<const unsigned char*>(fmt.get()), &rec, letter);
  fmt.reset();
  if (end == nullptr) return dtlibmap(loc);
  if (*end != '\0') return err::kFieldRange;
  if (dtqualcheck(0, q) != 0) return err::kBadQualifier;
  dtime_rec tmp;
  tmp.qual = static_cast<int16_t>(q);
  if (tmtodt(&rec, &tmp.value, q) != 0) return err::kFieldRange;
  // Fields read without the others that bound them (a day without its
  // month and year) can still make an impossible value.
  if (dtcheck(&tmp.value, q, 1) != 0) return err::kFieldRange;
  dtime_rec result;
  result.qual = out->qual;
  rc = dtextend(&tmp, &result);
  if (rc != 0) return rc;
  out->value = result.value;
  return 0;
} catch (...) {
  return err::kDateNoMemory;
}

// Writes in under the format (or the chosen one) into out, which has room
// for len characters and a NUL. Returns 0 or a negative code; out holds ""
// after a failure.
QVR_API int dttofmtasc(const dtime_rec* in, char* out, int len, const char* format) try {
  int rc = envcheck();
  if (rc != 0) return rc;
  if (out == nullptr || len < 0) return err::kBadDateName;
  out[0] = '\0';
  const char* chosen = format;
  rc = dtfmtsource(&chosen, DTFMT_FORMAT);
  if (rc != 0) return rc;
  Format fmt(const_cast<char*>(chosen));
  int q = fmtqual(fmt.get(), true);
  if (q < 0) return q;
  if (in == nullptr) return err::kBadQualifier;
  if (qvr::decisnull(&in->value)) return 0;
  if (q == 0) {
    size_t n = strlen(fmt.get());
    if (n > static_cast<size_t>(len)) return err::kBadDateName;
    memcpy(out, fmt.get(), n + 1);
    return 0;
  }
  dtime_rec tmp;
  tmp.qual = static_cast<int16_t>(q);
  rc = dtextend(in, &tmp);
  if (rc != 0) return rc;
  xn_timerec rec;
  dttotm(&rec, &tmp.value, q);
  xn_locrec* loc = xnv_env.locale;
  clearlocerr(loc);
  int room = len < INT_MAX ? len + 1 : len;
  int n = xn_mbsftime(loc, reinterpret_cast<unsigned char*>(out), room,
                      reinterpret_cast<const unsigned char*>(fmt.get()), &rec);
  if (n != 0) return 0;
  out[0] = '\0';
  return dtlibmap(loc);
} catch (...) {
  if (out != nullptr && len >= 0) out[0] = '\0';
  return err::kDateNoMemory;
}
