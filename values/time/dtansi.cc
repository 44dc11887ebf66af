// DATETIME and INTERVAL text in the fixed ANSI form: fields in unit order
// with the separators "-- ::." after YEAR, MONTH, DAY, HOUR, MINUTE and
// SECOND. The reader fills the qualifier's digit buffer field by field and
// packs it; the writers unpack it and print the fields. Nothing allocates.
#include "values/time/dtansi.h"

#include <string.h>

#include "common/export.h"

#include "runtime/core/tls.h"
#include "values/time/dates.h"
#include "values/time/dtime.h"
#include "qvr/sqlerr.h"

namespace {

// The separator written after each unit, by unit code / 2.
constexpr char kSeparators[] = "-- ::. ";

// Work buffers: larger than any qualifier's digit buffer, so that a digit
// count the qualifier check lets through never writes past them.
constexpr int kWork = 32;

// Characters of the longest DATETIME text, 9999-12-31 23:59:59.99999.
constexpr int kDtimeTextMax = 25;

bool isdigitc(char c) { return c >= '0' && c <= '9'; }

bool iswhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Writes the fields of the unpacked buffer b under q into out (kept within
// DT_TEXTMAX bytes, NUL included); returns the length written.
int formatfields(const unsigned char* b, int q, char* out) {
  int start = TU_START(q), end = TU_END(q);
  int k = 0, pos = 0;
  auto put = [&](char c) {
    if (k < qvr::DT_TEXTMAX - 1) out[k++] = c;
  };
  if (start != TU_FRAC) {
    int w = qvr::dtleadwidth(q);
    if (w < 1) w = 1;
    int bytes = (w + 1) / 2;
    for (int i = 0; i < bytes && pos < qvr::DT_BUFSIZE; ++i, ++pos) {
      if (i > 0 || (w & 1) == 0) put(static_cast<char>('0' + b[pos] / 10 % 10));
      put(static_cast<char>('0' + b[pos] % 10));
    }
    for (int u = start + 2; u <= end && u <= TU_SECOND && pos < qvr::DT_BUFSIZE; u += 2, ++pos) {
      put(kSeparators[(u - 2) / 2]);
      put(static_cast<char>('0' + b[pos] / 10 % 10));
      put(static_cast<char>('0' + b[pos] % 10));
    }
  }
  if (end > TU_SECOND) {
    put('.');
    int n = end - TU_SECOND;
    for (int i = 0; i < n && pos + i / 2 < qvr::DT_BUFSIZE; ++i) {
      int byte = b[pos + i / 2];
      put(static_cast<char>('0' + (i % 2 == 0 ? byte / 10 % 10 : byte % 10)));
    }
  }
  out[k] = '\0';
  return k;
}

}  // namespace

int dtscan(const char* text, dec_rec* out, int q, int isdatetime) {
  if (dtqualcheck(isdatetime ? 0 : 1, q) != 0) return qvr::sqlerr::kBadQualifier;
  if (out == nullptr) return qvr::sqlerr::kBadQualifier;
  qvr::decsetnull(out);
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == '\0') return 0;
  unsigned char b[kWork] = {0};
  int k = 0;
  int start = TU_START(q), end = TU_END(q);
  bool twodigit = false;
  int centurypos = -1, month = 0, day = 0, year = 0;
  if (start == TU_FRAC) {
    if (*p == '0') ++p;
    if (*p != '.') return qvr::sqlerr::kFractionNoPoint;
    ++p;
  } else {
    int n = 0;
    while (isdigitc(p[n])) ++n;
    int w = qvr::dtleadwidth(q);
    if (n > w) return qvr::sqlerr::kFieldTooLong;
    if (isdatetime && start == TU_YEAR && n <= 2) {
      twodigit = true;
    } else {
      while (n + 1 < w && k < kWork) {
        b[k++] = 0;
        w -= 2;
      }
      if (n < w && (w & 1) != 0 && k < kWork) b[k++] = 0;
    }
    // The leading digits but the last two; those are read as a field.
    int rest = n - 2;
    if (rest > 0 && (rest & 1) != 0 && k < kWork) {
      b[k++] = static_cast<unsigned char>(*p++ - '0');
      --rest;
    }
    for (; rest > 0 && k < kWork; rest -= 2, p += 2) b[k++] = static_cast<unsigned char>((p[0] - '0') * 10 + (p[1] - '0'));
    for (int u = start; u <= end && u <= TU_SECOND; u += 2) {
      int v;
      if (isdigitc(*p)) {
        v = *p - '0';
      } else if (*p == ' ') {
        v = 0;
      } else {
        return qvr::sqlerr::kBadFieldText;
      }
      ++p;
      if (isdigitc(*p)) v = v * 10 + (*p++ - '0');
      if (twodigit && u == TU_YEAR) {
        centurypos = k;
        if (k < kWork) ++k;
        year = v;
      }
      if (u == TU_MONTH) month = v;
      if (u == TU_DAY) day = v;
      if (k < kWork) b[k++] = static_cast<unsigned char>(v);
      if (*p == kSeparators[u / 2]) {
        ++p;
      } else if (u != end) {
        return qvr::sqlerr::kBadFieldText;
      } else {
        break;
      }
    }
  }
  for (int u = TU_F1; u <= end && isdigitc(*p); ++u, ++p) {
    if (k >= kWork) break;
    if ((u & 1) != 0) {
      b[k] = static_cast<unsigned char>((*p - '0') * 10);
    } else {
      b[k] = static_cast<unsigned char>(b[k] + (*p - '0'));
      ++k;
    }
  }
  if (twodigit) {
    int c = dtcentury(month, day, year);
    if (c < 0) return c;
    b[centurypos] = static_cast<unsigned char>(c);
  }
  for (; *p != '\0'; ++p)
    if (!iswhite(*p)) return qvr::sqlerr::kTextAfterValue;
  dtpack(out, q, b, 1);
  return dtcheck(out, q, isdatetime);
}

QVR_API int rstrdtime(const char* text, dec_rec* out, int q) try {
  return dtscan(text, out, q, 1);
} catch (...) {
  return qvr::sqlerr::kNoConversion;
}

QVR_API int rstrinv(const char* text, dec_rec* out, int q) try {
  if (dtqualcheck(1, q) != 0) return qvr::sqlerr::kBadQualifier;
  if (out == nullptr) return qvr::sqlerr::kBadQualifier;
  const char* p = text == nullptr ? "" : text;
  while (*p == ' ') ++p;
  if (*p != '-') return dtscan(p, out, q, 0);
  int rc = dtscan(p + 1, out, q, 0);
  // A lone '-' reads as null, and stays null.
  if (!qvr::decisnull(out)) out->pos = 0;
  return rc;
} catch (...) {
  return qvr::sqlerr::kNoConversion;
}

QVR_API int rdtimestr(const dec_rec* value, int q, char* out) try {
  if (out == nullptr) return qvr::sqlerr::kBadQualifier;
  out[0] = '\0';
  if (dtqualcheck(0, q) != 0) return qvr::sqlerr::kBadQualifier;
  if (value == nullptr || qvr::decisnull(value)) return 0;
  unsigned char b[kWork] = {0};
  dtunpack(value, q, b);
  char text[qvr::DT_TEXTMAX];
  int len = formatfields(b, q, text);
  // Callers give room for the longest text of a DATETIME (YEAR TO
  // FRACTION(5)); a digit count beyond its units would write more.
  if (len > kDtimeTextMax) return qvr::sqlerr::kBadQualifier;
  memcpy(out, text, static_cast<size_t>(len) + 1);
  return 0;
} catch (...) {
  return qvr::sqlerr::kNoConversion;
}

QVR_API int rinvstr(const dec_rec* value, int q, char* out) try {
  if (out == nullptr) return qvr::sqlerr::kBadQualifier;
  out[0] = '\0';
  if (dtqualcheck(1, q) != 0) return qvr::sqlerr::kBadQualifier;
  if (value == nullptr || qvr::decisnull(value)) return 0;
  unsigned char b[kWork] = {0};
  dtunpack(value, q, b);
  out[0] = ' ';
  int len = formatfields(b, q, out + 1) + 1;
  // Leading zeros of the first field become blanks, down to its last digit.
  int i = 1;
  while (i + 1 < len && out[i] == '0' && isdigitc(out[i + 1])) out[i++] = ' ';
  if (value->pos == 0) {
    int first = 0;
    while (first < len && !isdigitc(out[first]) && out[first] != '.') ++first;
    if (first > 0) out[first - 1] = '-';
  }
  return 0;
} catch (...) {
  return qvr::sqlerr::kNoConversion;
}
