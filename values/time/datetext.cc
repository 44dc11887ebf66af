// DATE text. Writing always goes through the locale library's formatter
// with the current date format or a format made from the caller's picture.
// Reading uses the runtime's own parser (numeric dates quickly, then digits,
// month and era names in the order of the format) unless the date set-up
// marked it unusable; then the locale library's parser reads the text.
#include "values/time/datetext.h"

#include <string.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "qvrloc/runtime.h"
#include "qvrrun/locenv.h"
#include "runtime/core/tls.h"
#include "values/locenv/datefmt.h"
#include "values/locenv/xnvenv.h"
#include "values/time/dates.h"

namespace {

namespace err = qvr::sqlerr;

// Locale information item of the era names.
constexpr int kEraItem = 66;
// Room of the text and the format handed to the locale library's parser.
constexpr size_t kHandOver = 100;

bool isdigitc(char c) { return c >= '0' && c <= '9'; }

// Makes sure the locale environment of the current mode is set up: 0, or
// the thread's recorded locale error (-23108 when none is recorded).
int envcheck() {
  if (xnv_envinit(xnv_curmode()) == 0) return 0;
  int e = getlcerrno();
  return e < 0 ? e : err::kLocaleCreate;
}

// Byte length of the character at s in the program locale: 1 for a
// single-byte locale, a malformed or an incomplete character.
int charlen(const char* s) {
  xn_locrec* loc = xnv_env.locale;
  if (loc == nullptr || xn_lochead_of(loc)->single_byte) return 1;
  int avail = static_cast<int>(strnlen(s, 4));
  int n = xn_full_mblen(loc, reinterpret_cast<const unsigned char*>(s), avail);
  return n > 0 && n <= avail ? n : 1;
}

// Clears the error number of the program locale before a library call.
void clearlocerr(xn_locrec* loc) {
  int* e = _xn_ext_errno(loc);
  if (e != nullptr) *e = 0;
}

// Maps the locale library's error number of the program locale, after a
// failing formatter or parser call, to a date code.
int datelibmap(xn_locrec* loc) {
  int* e = _xn_ext_errno(loc);
  switch (e != nullptr ? *e : 0) {
    case 22:
    case 15: return err::kBadHourMinute;
    case 14: return err::kBadDateName;
    case 3: return err::kDateNoMemory;
    case 12: return err::kLocaleCreate;
    case 23:
    case 43: return err::kBadEraName;
    case 24:
    case 25:
    case 26:
    case 28:
    case 29:
    case 32: return err::kFieldRange;
    case 27:
    case 37: return err::kBadDay;
    case 30:
    case 40: return err::kBadMonth;
    case 31:
    case 41: return err::kBadYear;
    case 42: return err::kBadLocaleText;
    default: return err::kBadDateText;
  }
}

// Walks one name trie with the lower-cased characters of text: the byte
// length of text up to the first node that ends a name, with that name's
// value; 0 when no name starts at text.
int triewalk(const nametrie* root, const char* text, int* value) {
  xn_locrec* loc = xnv_env.locale;
  const unsigned char* tolower_tab = loc != nullptr ? xn_lochead_of(loc)->tolower_tab : nullptr;
  const nametrie* level = root;
  int walked = 0;
  const char* p = text;
  while (*p != '\0' && level != nullptr) {
    unsigned char low[8];
    int taken = 1, written = 1;
    auto c = static_cast<unsigned char>(*p);
    if (tolower_tab != nullptr || loc == nullptr) {
      low[0] = tolower_tab != nullptr ? tolower_tab[c] : c;
    } else {
      int avail = static_cast<int>(strnlen(p, 4));
      int r = _qvr_xn_im_tomlower(loc, low, reinterpret_cast<const unsigned char*>(p), avail);
      taken = r >> 8;
      written = r & 0xFF;
      if (r == 0 || taken < 1 || taken > avail || written < 1 || written > 4) {
        low[0] = c;
        taken = written = 1;
      }
    }
    for (int i = 0; i < written; ++i) {
      const nametrie* n = level;
      while (n != nullptr && n->ch != low[i]) n = n->sibling;
      if (n == nullptr) return 0;
      if (n->value != 0) {
        *value = n->value;
        return walked + taken;
      }
      level = n->child;
      if (level == nullptr) return 0;
    }
    walked += taken;
    p += taken;
  }
  return 0;
}

// The two-digit year y as a full year under the century policy: 0 with
// *year, or the century lookup's error.
int fullyear(int month, int day, int y, int* year) {
  int c = dtcentury(month, day, y);
  if (c < 0) return c;
  *year = c * 100 + y;
  return 0;
}

int makedate(int month, int day, int year, int32_t* out) {
  if (month < 0 || month > 9999 || day < 0 || day > 9999 || year < 0 || year > 9999) return err::kBadYear;
  short mdy[3] = {static_cast<short>(month), static_cast<short>(day), static_cast<short>(year)};
  if (month == 0 && day == 0 && year == 0) return err::kBadYear;  // not the null triple
  return rmdyjul(mdy, out);
}

// Appends src to a buffer of kHandOver bytes: false when it does not fit.
bool append(char* dst, const char* src, size_t srclen, bool multibyte) {
  size_t n = strlen(dst);
  if (n + srclen + 1 > kHandOver) return false;
  if (multibyte && srclen == strlen(src)) {
    xn_full_mbscat(xnv_env.locale, reinterpret_cast<unsigned char*>(dst), reinterpret_cast<const unsigned char*>(src));
  } else {
    memcpy(dst + n, src, srclen);
    dst[n + srclen] = '\0';
  }
  return true;
}

// One element of a date picture.
struct PictElem {
  const char* text;  // lower case
  int field;         // DATE_DAY, DATE_MONTH, DATE_YEAR or DATE_NOFIELD
  int era;           // era kind it sets, -1 none
  bool suffix;       // only at the very end of the picture
};

// Longest first, so that at each position the longest element wins.
constexpr PictElem kElems[] = {
    {"nnnnyy", DATE_YEAR, 1, false}, {"yyyy", DATE_YEAR, -1, false}, {"ddd", DATE_DAY, -1, false},
    {"mmm", DATE_MONTH, -1, false},  {"eyy", DATE_YEAR, 1, false},   {"gyy", DATE_YEAR, 1, false},
    {"nyy", DATE_YEAR, 1, false},    {"dd", DATE_DAY, -1, false},    {"ww", DATE_NOFIELD, -1, false},
    {"mm", DATE_MONTH, -1, false},   {"yy", DATE_YEAR, -1, false},   {"c1", DATE_NOFIELD, 2, true},
    {"j1", DATE_NOFIELD, 1, true},   {"j2", DATE_NOFIELD, 1, true},
};

// The element at p (rest bytes left), or null.
const PictElem* elemat(const char* p, size_t rest) {
  for (const PictElem& e : kElems) {
    size_t n = strlen(e.text);
    if (n > rest || (e.suffix && n != rest)) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      char c = p[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == e.text[i];
    }
    if (same) return &e;
  }
  return nullptr;
}

// The directive an element writes under the picture's suffix (0 none,
// 'c' c1 or j1, 'j' j2).
const char* directive(const PictElem& e, char suffix) {
  const char* t = e.text;
  if (strcmp(t, "dd") == 0) return "%d";
  if (strcmp(t, "ddd") == 0 || strcmp(t, "ww") == 0) return "%a";
  if (strcmp(t, "mm") == 0) return "%m";
  if (strcmp(t, "mmm") == 0) return "%b";
  if (strcmp(t, "yy") == 0) return suffix == 'j' ? "%EC%02.2Ey" : suffix == 'c' ? "%Eg%02.2Ey" : "%iy";
  if (strcmp(t, "yyyy") == 0) return suffix == 'j' ? "%EC%04.4Ey" : suffix == 'c' ? "%Eg%04.4Ey" : "%iY";
  if (strcmp(t, "eyy") == 0 || strcmp(t, "nnnnyy") == 0) return "%EC%02.2Ey";
  if (strcmp(t, "gyy") == 0 || strcmp(t, "nyy") == 0) return "%Eg%02.2Ey";
  return "";
}

}  // namespace

int datefmtget(char** format, int order[3], int* erakind) {
  if (format == nullptr) return err::kDateFormat;
  if (xnv_env.datefmtset == 0 || xnv_env.datefmt == nullptr) return err::kDateFormat;
  *format = xnv_env.datefmt;
  if (xnv_env.ownparse != 0) {
    if (order != nullptr)
      for (int i = 0; i < 3; ++i) order[i] = xnv_env.dateorder[i];
    if (erakind != nullptr) *erakind = xnv_env.erakind;
  }
  return 0;
}

int picttofmt(const char* picture, char** format, int* erakind, int order[3]) {
  if (picture == nullptr || format == nullptr || erakind == nullptr || order == nullptr) return err::kDateFormat;
  *format = nullptr;
  *erakind = 0;
  order[0] = order[1] = order[2] = 0;
  size_t len = strlen(picture);
  // First pass: fields, era kind, suffix and size.
  int fields = 0;
  char suffix = 0;
  size_t size = 0;
  for (size_t i = 0; i < len;) {
    const PictElem* e = elemat(picture + i, len - i);
    if (e == nullptr) {
      ++size;
      ++i;
      continue;
    }
    if (e->suffix) {
      *erakind = e->era;
      suffix = (e->text[0] == 'j' && e->text[1] == '2') ? 'j' : 'c';
      break;
    }
    if (e->era >= 0) *erakind = e->era;
    if (e->field != DATE_NOFIELD && fields < 3) order[fields++] = e->field;
    size += e->field == DATE_YEAR ? 10 : 2;
    i += strlen(e->text);
  }
  if (order[0] == 0 || order[1] == 0 || order[2] == 0) {
    order[0] = order[1] = order[2] = 0;
    return err::kDateFormat;
  }
  auto* out = static_cast<char*>(cl_ext_malloc(size + 1));
  if (out == nullptr) return err::kDateNoMemory;
  size_t k = 0;
  for (size_t i = 0; i < len;) {
    const PictElem* e = elemat(picture + i, len - i);
    if (e == nullptr) {
      out[k++] = picture[i++];
      continue;
    }
    if (e->suffix) break;
    const char* d = directive(*e, suffix);
    size_t n = strlen(d);
    memcpy(out + k, d, n);
    k += n;
    i += strlen(e->text);
  }
  out[k] = '\0';
  *format = out;
  return 0;
}

int datextfmt(int32_t d, const char* format, char* out, int size) {
  int rc = envcheck();
  if (rc != 0) return rc;
  if (out == nullptr || size < 1 || format == nullptr) return err::kBadDateText;
  out[0] = '\0';
  if (d == qvr::DATE_NULL) return 0;
  short mdy[3];
  rc = rjulmdy(d, mdy);
  if (rc != 0) return rc;
  xn_timerec rec;
  memset(&rec, 0, sizeof rec);
  rec.mday = mdy[1];
  rec.mon = mdy[0] - 1;
  rec.year = mdy[2] - 1900;
  rec.wday = rdayofweek(d);
  xn_locrec* loc = xnv_env.locale;
  clearlocerr(loc);
  int n = xn_mbsftime(loc, reinterpret_cast<unsigned char*>(out), size, reinterpret_cast<const unsigned char*>(format),
                      &rec);
  if (n != 0) return 0;
  out[0] = '\0';
  return datelibmap(loc);
}

int datextparse(int32_t* out, const char* format, const char* text) {
  if (out == nullptr || format == nullptr || text == nullptr) return err::kBadDateText;
  xn_timerec rec;
  memset(&rec, 0, sizeof rec);
  rec.mday = 1;
  int letter = centurypolicy();
  xn_locrec* loc = xnv_env.locale;
  clearlocerr(loc);
  const unsigned char* end = xn_mbsptime(loc, reinterpret_cast<const unsigned char*>(text),
                                         reinterpret_cast<const unsigned char*>(format), &rec, letter);
  if (end == nullptr) return datelibmap(loc);
  *out = qvr::DATE_NULL;
  long m = static_cast<long>(rec.mon) + 1, y = static_cast<long>(rec.year) + 1900;
  if (m < -32768 || m > 32767 || y < -32768 || y > 32767 || rec.mday < -32768 || rec.mday > 32767)
    return err::kBadDateText;
  short mdy[3] = {static_cast<short>(m), static_cast<short>(rec.mday), static_cast<short>(y)};
  return rmdyjul(mdy, out);
}

int numscan(const char* text, int maxdigits, const char** start, int* count, int* value) {
  const char* p = text;
  while (*p != '\0' && !isdigitc(*p)) p += charlen(p);
  if (*p == '\0') return -1;
  int n = 0, v = 0;
  while (n < maxdigits && isdigitc(p[n])) {
    v = v * 10 + (p[n] - '0');
    ++n;
  }
  *start = p;
  *count = n;
  *value = v;
  return 0;
}

int monthlookup(const char* text, const char** start, int* length, const char** directive, int* value, int* kind) {
  if (xnv_env.montrie == nullptr || xnv_env.abmontrie == nullptr) return -1;
  for (const char* p = text; *p != '\0'; p += charlen(p)) {
    if (isdigitc(*p)) {
      int n = isdigitc(p[1]) ? 2 : 1;
      *start = p;
      *length = n;
      *directive = "%m";
      *value = n == 2 ? (p[0] - '0') * 10 + (p[1] - '0') : p[0] - '0';
      *kind = 1;
      return 0;
    }
    int v = 0;
    int n = triewalk(xnv_env.montrie, p, &v);
    const char* d = "%B";
    if (n == 0) {
      n = triewalk(xnv_env.abmontrie, p, &v);
      d = "%b";
    }
    if (n > 0) {
      *start = p;
      *length = n;
      *directive = d;
      *value = v;
      *kind = 2;
      return 0;
    }
  }
  return -1;
}

int eralookup(const char* text, const char** start, int* length) {
  if (xnv_env.eratrie5 == nullptr || xnv_env.eratrie6 == nullptr) return -1;
  for (const char* p = text; *p != '\0'; p += charlen(p)) {
    int v = 0;
    int n = triewalk(xnv_env.eratrie5, p, &v);
    if (n == 0) n = triewalk(xnv_env.eratrie6, p, &v);
    if (n > 0) {
      *start = p;
      *length = n;
      return 0;
    }
  }
  return -1;
}

int datequick(int32_t* out, const int order[3], const char* text) {
  if (text == nullptr || order == nullptr) return 1;
  const char* p = text;
  while (*p == ' ') ++p;
  int val[3] = {0, 0, 0}, nd[3] = {0, 0, 0};
  int fields = 0, seps = 0, total = 0;
  for (int i = 0; i < 3; ++i) {
    if (order[i] < DATE_DAY || order[i] > DATE_YEAR) return 1;
    if (i > 0 && *p != '\0' && !isdigitc(*p)) {
      if (!isdigitc(p[1])) break;
      ++p;
      ++seps;
    }
    if (!isdigitc(*p)) break;
    int max = order[i] == DATE_YEAR ? 4 : 2;
    while (nd[i] < max && isdigitc(*p)) {
      val[i] = val[i] * 10 + (*p++ - '0');
      ++nd[i];
    }
    total += nd[i];
    ++fields;
  }
  while (*p == ' ') ++p;
  if (*p != '\0') return 1;
  int day = 0, month = 0, year = 0, yeardigits = 0;
  auto take = [&](int n) {
    for (int i = 0; i < n; ++i) {
      if (order[i] == DATE_DAY) day = val[i];
      if (order[i] == DATE_MONTH) month = val[i];
      if (order[i] == DATE_YEAR) {
        year = val[i];
        yeardigits = nd[i];
      }
    }
  };
  if (fields == 3 && (seps == 2 || total == 8 || total == 6)) {
    take(3);
    if (order[0] == order[1] || order[1] == order[2] || order[0] == order[2]) return 1;
  } else if (fields == 2 && total == 6) {
    take(2);
    if (yeardigits != 4) return 1;
    int a = order[0], b = order[1];
    int low = year % 100;
    if (a == DATE_YEAR && b == DATE_MONTH) {
      day = month;
      month = low;
    } else if (a == DATE_MONTH && b == DATE_YEAR) {
      day = low;
    } else if (a == DATE_YEAR && b == DATE_DAY) {
      month = day;
      day = low;
    } else if (a == DATE_DAY && b == DATE_YEAR) {
      month = low;
    } else {
      return 1;
    }
    year /= 100;
    yeardigits = 2;
  } else {
    return 1;
  }
  if (yeardigits <= 2) {
    int c = dtcentury(month, day, year);
    if (c < 0 || c > 99) return 1;
    year += 100 * c;
  }
  int32_t d;
  if (makedate(month, day, year, &d) != 0) return 1;
  *out = d;
  return 0;
}

int dateparse(int32_t* out, const int order[3], int erakind, const char* text) {
  if (out == nullptr || order == nullptr || text == nullptr) return err::kBadDateText;
  struct Field {
    int value = 0;
    const char* start = nullptr;
    int len = 0;
  } day, month, year;
  int monthkind = 0, yearat = -1;
  const char* erastart = nullptr;
  int eralen = 0;
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == '\0') return 0;
  xn_locrec* loc = xnv_env.locale;
  for (int i = 0; i < 3; ++i) {
    bool afternamedmonth = i > 0 && order[i - 1] == DATE_MONTH && monthkind == 2;
    const char* s = nullptr;
    int n = 0, v = 0;
    switch (order[i]) {
      case DATE_DAY:
        if (numscan(p, 2, &s, &n, &v) == 0) {
          if (n < 2 && i > 0 && s == p && !afternamedmonth) return err::kBadDay;
          day = {v, s, n};
          p = s + n;
          break;
        }
        if (year.len != 4) return err::kBadDay;
        if (yearat == i - 1) {
          day = {year.value % 100, year.start + 2, 2};
        } else if (yearat == i - 2 && order[i - 1] == DATE_MONTH && monthkind == 1 && month.len == 2) {
          day = {month.value, month.start, 2};
          month = {year.value % 100, year.start + 2, 2};
        } else {
          return err::kBadDay;
        }
        year = {year.value / 100, year.start, 2};
        break;
      case DATE_MONTH: {
        const char* dir = nullptr;
        int kind = 0;
        if (monthlookup(p, &s, &n, &dir, &v, &kind) == 0) {
          if (kind == 1 && n < 2 && i > 0 && s == p) return err::kBadMonth;
          month = {v, s, n};
          monthkind = kind;
          p = s + n;
          break;
        }
        if (year.len != 4) return err::kBadMonth;
        if (yearat == i - 1) {
          month = {year.value % 100, year.start + 2, 2};
        } else if (yearat == i - 2 && order[i - 1] == DATE_DAY && day.len == 2) {
          month = {day.value, day.start, 2};
          day = {year.value % 100, year.start + 2, 2};
        } else {
          return err::kBadMonth;
        }
        monthkind = 1;
        year = {year.value / 100, year.start, 2};
        break;
      }
      case DATE_YEAR:
        if (erakind >= 1 && erakind <= 3 && loc != nullptr && xn_nl_langinfo(loc, kEraItem) != nullptr) {
          if (eralookup(p, &erastart, &eralen) != 0) return err::kBadEraName;
          p = erastart + eralen;
        }
        if (numscan(p, 4, &s, &n, &v) != 0) return err::kBadYear;
        if ((n == 1 || n == 3) && i > 0 && s == p && !afternamedmonth) return err::kBadYear;
        year = {v, s, n};
        yearat = i;
        p = s + n;
        break;
      default: return err::kBadDateText;
    }
  }
  for (; *p != '\0'; p += charlen(p))
    if (isdigitc(*p)) return err::kBadDateText;
  bool gregorian = xnv_env.gregorian != 0;
  if (erastart == nullptr && gregorian) {
    int y = year.value;
    if (year.len < 3) {
      int rc = fullyear(month.value, day.value, year.value, &y);
      if (rc != 0) return rc;
    }
    return makedate(month.value, day.value, y, out);
  }
  // Names of another calendar or years of an era: the locale library reads
  // the fields as they were written.
  char htext[kHandOver] = "", hfmt[kHandOver] = "";
  bool mb = loc != nullptr && !xn_lochead_of(loc)->single_byte;
  char num[16];
  if (gregorian || monthkind == 1) {
    snprintf(htext, sizeof htext, "%d %d ", month.value, day.value);
    strcpy(hfmt, "%m %d ");
  } else {
    if (!append(htext, month.start, static_cast<size_t>(month.len), false)) return err::kBadDateText;
    snprintf(num, sizeof num, " %d ", day.value);
    if (!append(htext, num, strlen(num), false)) return err::kBadDateText;
    strcpy(hfmt, "%b %d ");
  }
  if (erastart != nullptr && !append(htext, erastart, static_cast<size_t>(eralen), false)) return err::kBadDateText;
  // The year's digits as written (a split year keeps its first two).
  if (!append(htext, year.start, static_cast<size_t>(year.len), false)) return err::kBadDateText;
  const char* ydir = erastart != nullptr ? (year.len == 4 ? "%EC%04.4Ey" : "%EC%02.2Ey") : (year.len == 4 ? "%iY" : "%iy");
  if (!append(hfmt, ydir, strlen(ydir), mb)) return err::kBadDateText;
  return datextparse(out, hfmt, htext);
}

// Writes d under the current date format into out (1024 bytes). Returns 0
// or a negative code; out is "" on failure.
QVR_API int rdatestr(int32_t d, char* out) try {
  if (out == nullptr) return err::kBadDateText;
  out[0] = '\0';
  int rc = envcheck();
  if (rc != 0) return rc;
  char* fmt = nullptr;
  rc = datefmtget(&fmt, nullptr, nullptr);
  if (rc != 0) return rc;
  return datextfmt(d, fmt, out, DATE_TEXTMAX);
} catch (...) {
  return err::kBadDateText;
}

// Reads text under the current date format into *out (null DATE first).
// Returns 0 (null DATE for blank text) or a negative code.
QVR_API int rstrdate(const char* text, int32_t* out) try {
  if (out == nullptr) return err::kBadDateText;
  *out = qvr::DATE_NULL;
  int rc = envcheck();
  if (rc != 0) return rc;
  if (text == nullptr) return err::kBadDateText;
  char* fmt = nullptr;
  int order[3] = {0, 0, 0};
  int erakind = 0;
  rc = datefmtget(&fmt, order, &erakind);
  if (rc != 0) return rc;
  if (xnv_env.ownparse == 0) return datextparse(out, fmt, text);
  if (erakind == 0 && xnv_env.gregorian != 0 && datequick(out, order, text) == 0) return 0;
  return dateparse(out, order, erakind, text);
} catch (...) {
  return err::kBadDateText;
}

// Writes d under the caller's picture into out (1024 bytes). Returns 0 or
// a negative code.
QVR_API int rfmtdate(int32_t d, const char* picture, char* out) try {
  if (out == nullptr) return err::kBadDateText;
  out[0] = '\0';
  char* fmt = nullptr;
  int erakind = 0, order[3];
  int rc = picttofmt(picture, &fmt, &erakind, order);
  if (rc != 0) return rc;
  rc = datextfmt(d, fmt, out, DATE_TEXTMAX);
  cl_ext_free(fmt);
  return rc;
} catch (...) {
  return err::kBadDateText;
}

// Reads text under the caller's picture into *out, which blank text leaves
// unchanged. Returns 0 or a negative code.
QVR_API int rdefmtdate(int32_t* out, const char* picture, const char* text) try {
  int rc = envcheck();
  if (rc != 0) return rc;
  if (out == nullptr || text == nullptr) return err::kBadDateText;
  char* fmt = nullptr;
  int erakind = 0, order[3];
  rc = picttofmt(picture, &fmt, &erakind, order);
  if (rc != 0) return rc;
  cl_ext_free(fmt);
  if (erakind == 0 && xnv_env.gregorian != 0 && datequick(out, order, text) == 0) return 0;
  return dateparse(out, order, erakind, text);
} catch (...) {
  return err::kBadDateText;
}
