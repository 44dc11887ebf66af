// DATETIME and INTERVAL values: the qualifier word and its checks, the digit
// buffer (one byte per field, the leading field right-aligned, YEAR of a
// DATETIME in two bytes), packing it into the DECIMAL record and back, the
// field range checks, and the names of units and qualifiers. Nothing here
// allocates; every buffer is the caller's or a local 16-byte array.
#include "values/time/dtime.h"

#include <stdio.h>
#include <string.h>

#include "common/export.h"
#include "runtime/core/tls.h"
#include "values/time/dates.h"
#include "values/number/rtypes.h"
#include "qvr/sqlerr.h"
#include "runtime/core/guard.h"

namespace qvr {

// Returns the digit-buffer size of the qualifier, never above 16.
int dtbuflen(int qual) {
  int n = (TU_LEN(qual) + (TU_END(qual) & 1) + 1) / 2;
  return n < DT_BUFSIZE ? n : DT_BUFSIZE;
}

// Returns the base-100 exponent of the qualifier's full digit string.
int dtexponent(int qual) { return (TU_LEN(qual) - TU_END(qual) + 11) / 2; }

}  // namespace qvr

using qvr::DT_BUFSIZE;

// Returns 0 for a valid qualifier of the kind (0 DATETIME, any other
// INTERVAL); otherwise stores -1268 as the value-library error and returns it.
int dtqualcheck(int kind, int qual) {
  int16_t word = static_cast<int16_t>(qual);
  int start = TU_START(word), end = TU_END(word), digits = TU_LEN(word);
  bool ok = word > 0 && digits < 25 && (end >= start || (start == TU_FRAC && end == TU_F1));
  if (ok && kind != 0 && (start == TU_YEAR || start == TU_MONTH) && end != TU_YEAR && end != TU_MONTH)
    ok = false;
  if (ok) return 0;
  return settoerrno(qvr::sqlerr::kBadQualifier);
}

// Packs the qualifier's digit bytes into out through the DECIMAL
// normalisation; the caller's buffer is only read. Nothing for a null out;
// a null buffer packs as zeros.
void dtpack(dec_rec* out, int qual, const unsigned char* digits, int sign) {
  if (out == nullptr) return;
  int n = qvr::dtbuflen(qual);
  // One spare byte before the digits, for a carry out of the first.
  unsigned char work[DT_BUFSIZE + 1] = {0};
  if (digits != nullptr) memcpy(work + 1, digits, n);
  if ((TU_END(qual) & 1) != 0 && n > 0) work[n] = static_cast<unsigned char>(work[n] - work[n] % 10);
  decnorm(out, sign, qvr::dtexponent(qual), work + 1, n);
}

// Writes the qualifier's digit bytes of the value (zeros for null, for no
// digits or for an exponent above the qualifier's); never more than 16.
void dtunpack(const dec_rec* in, int qual, unsigned char* digits) {
  if (digits == nullptr) return;
  int n = qvr::dtbuflen(qual);
  memset(digits, 0, n);
  if (in == nullptr || in->pos == -1) return;
  int count = in->ndgts < int{DEC_MAXDIGITS} ? in->ndgts : int{DEC_MAXDIGITS};
  int top = qvr::dtexponent(qual);
  if (count <= 0 || in->exp > top) return;
  int first = top - in->exp;
  for (int i = 0; i < count && first + i < n; ++i) digits[first + i] = in->dgts[i];
}

// Returns the days allowed at the DAY position, or 0 for another position,
// a month outside 1..12 or a null buffer.
int monthdays(const unsigned char* digits, int pos) {
  if (digits == nullptr) return 0;
  switch (pos) {
    case 0: return 31;
    case 1: return qvr::month_length(digits[0], 2000);  // 2000 gives February 29
    case 3: return qvr::month_length(digits[2], digits[0] * 100 + digits[1]);
    default: return 0;
  }
}

// Returns 0 for a year 1..9999 in the first two bytes, else -1.
int yearcheck(const unsigned char* digits) {
  if (digits == nullptr) return -1;
  int year = digits[0] * 100 + digits[1];
  return year >= 1 && year <= 9999 ? 0 : -1;
}

// Returns 0 when each field of the value is in its range, else -1263. Only
// the 16-byte local buffer is read, whatever the qualifier says.
int dtcheck(const dec_rec* value, int qual, int isdatetime) {
  unsigned char b[DT_BUFSIZE + 2] = {0};
  dtunpack(value, qual, b);
  int start = TU_START(qual), end = TU_END(qual);
  int pos = 0, unit = start;
  if (!isdatetime) {
    int lead = start == TU_FRAC ? (TU_LEN(qual) + 1) / 2 : (qvr::dtleadwidth(qual) + 1) / 2;
    if (lead > DT_BUFSIZE) lead = DT_BUFSIZE;
    for (int i = 0; i < lead; ++i)
      if (b[i] > 99) return qvr::sqlerr::kFieldRange;
    if (start == TU_FRAC) return 0;
    pos = lead < 0 ? 0 : lead;
    unit = start + 2;
  }
  for (; unit <= end + 1 && pos < DT_BUFSIZE; unit += 2) {
    int v = b[pos];
    bool ok;
    switch (unit / 2) {
      case TU_YEAR / 2:
        ok = yearcheck(b + pos) == 0;
        ++pos;  // the century byte; the year byte follows
        break;
      case TU_MONTH / 2: ok = isdatetime ? (v >= 1 && v <= 12) : v <= 11; break;
      case TU_DAY / 2: ok = v >= 1 && (v <= 28 || v <= monthdays(b, pos)); break;
      case TU_HOUR / 2: ok = v < 24; break;
      case TU_MINUTE / 2:
      case TU_SECOND / 2: ok = v < 60; break;
      default: ok = v < 100; break;  // fraction bytes
    }
    if (!ok) return qvr::sqlerr::kFieldRange;
    ++pos;
  }
  return 0;
}

// Returns the name of the unit; "fraction" for every code that is not one
// of YEAR, MONTH, DAY, HOUR, MINUTE, SECOND.
QVR_API const char* rtuname(int unit) try {
  switch (unit) {
    case TU_YEAR: return "year";
    case TU_MONTH: return "month";
    case TU_DAY: return "day";
    case TU_HOUR: return "hour";
    case TU_MINUTE: return "minute";
    case TU_SECOND: return "second";
    default: return "fraction";
  }
} catch (...) { return nullptr; }

// Writes the qualifier's text ("day(3) to second") into out without a NUL
// and returns its length; for an INTERVAL (type 14) that mixes year-month
// and day-time units, sets -1268 as the error number and returns 0. A null
// out gives 0.
QVR_API int rtudesc(int type, int qual, char* out) try {
  if (out == nullptr) return 0;
  int start = TU_START(qual), end = TU_END(qual);
  bool interval = type == SQLINTERVAL;
  if (interval && (start == TU_YEAR || start == TU_MONTH) && end >= TU_DAY) {
    settoerrno(qvr::sqlerr::kBadQualifier);
    return 0;
  }
  char text[64];
  int len = snprintf(text, sizeof text, "%s", rtuname(start));
  int width = qvr::dtleadwidth(qual);
  if (interval && width != (start == TU_YEAR ? 4 : 2))
    len += snprintf(text + len, sizeof text - len, "(%d)", width);
  len += snprintf(text + len, sizeof text - len, " to %s", rtuname(end));
  if (end > TU_SECOND) len += snprintf(text + len, sizeof text - len, "(%d)", end - TU_SECOND);
  memcpy(out, text, len);
  return len;
} catch (...) { return -1; }
