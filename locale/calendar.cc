// Calendars: the proleptic Gregorian day count G (1 January of year 1 is
// day 0), the arithmetic Hebrew calendar (new year from the molad, the
// 19-year cycle and the postponements) and the tabular Islamic calendar
// (30-year cycle of 10631 days, epoch Thursday 18 July 622). Everything
// here works on its arguments and constant tables only.
#include "locale/calendar.h"

#include <string.h>

#include "common/export.h"
#include "locale/locrec.h"

namespace {

constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int64_t floordiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
int64_t floormod(int64_t a, int64_t b) { return a - floordiv(a, b) * b; }

bool leap(int64_t y) { return floormod(y, 4) == 0 && (floormod(y, 100) != 0 || floormod(y, 400) == 0); }

int month_days(int m, int64_t y) { return m == 1 && leap(y) ? 29 : kMonthDays[m]; }

// Days from 1 January of year 1 to 1 January of year y.
int64_t year_start(int64_t y) {
  int64_t p = y - 1;
  return 365 * p + floordiv(p, 4) - floordiv(p, 100) + floordiv(p, 400);
}

// G of day/month (0-based)/year; the month must be 0 to 11.
int64_t gday(int day, int month, int64_t year) {
  return year_start(year) + kBefore[month] + (month >= 2 && leap(year) ? 1 : 0) + day - 1;
}

// Gregorian year, month (0-based), day and day of the year of G.
void from_gday(int64_t g, int64_t* year, int* month, int* day, int* yday) {
  int64_t y = floordiv(g, 146097) * 400 + 1;
  int64_t r = floormod(g, 146097);
  // Estimate, then correct by at most a year either way.
  y += r / 365;
  while (year_start(y) > g) --y;
  while (year_start(y + 1) <= g) ++y;
  int d = static_cast<int>(g - year_start(y));
  *yday = d;
  int m = 0;
  while (m < 11 && d >= month_days(m, y)) {
    d -= month_days(m, y);
    ++m;
  }
  *year = y;
  *month = m;
  *day = d + 1;
}

int64_t weekday_of(int64_t g) { return floormod(g + 1, 7); }

// Compares (y, m, d) with (y2, m2, d2): negative, 0 or positive.
int cmp_date(int64_t y, int m, int d, int64_t y2, int m2, int d2) {
  if (y != y2) return y < y2 ? -1 : 1;
  if (m != m2) return m < m2 ? -1 : 1;
  if (d != d2) return d < d2 ? -1 : 1;
  return 0;
}

// A plausible Gregorian month and day (the table lookups need it).
bool greg_fields_ok(const xn_calrec* r) {
  return r->mon >= 0 && r->mon <= 11 && r->mday >= 1 && r->mday <= month_days(r->mon, int64_t{r->year} + 1900);
}

void copy_time(const xn_calrec* src, xn_calrec* dst) {
  dst->usec = src->usec;
  dst->sec = src->sec;
  dst->min = src->min;
  dst->hour = src->hour;
  dst->isdst = src->isdst;
  dst->spare[0] = src->spare[0];
  dst->spare[1] = src->spare[1];
}

int out_of_range(xn_calrec* dst) {
  memset(dst, 0, sizeof *dst);
  return -1;
}

// Stores a Gregorian date from G (day, month, name index, year, weekday,
// day of the year).
void store_greg(int64_t g, xn_calrec* dst) {
  int64_t y;
  int m, d, yd;
  from_gday(g, &y, &m, &d, &yd);
  dst->mday = d;
  dst->mon = m;
  dst->monname = m;
  dst->year = static_cast<int32_t>(y - 1900);
  dst->wday = static_cast<int32_t>(weekday_of(g));
  dst->yday = yd;
}

// G of 1 Tishri of Hebrew year h.
int64_t heb_start(int64_t h) { return int64_t{xn_heb_newyear(static_cast<int>(h - 3744))} - 6307; }
int64_t heb_len(int64_t h) { return heb_start(h + 1) - heb_start(h); }

// First day of Hebrew month mo (0-based, the year's own numbering) in a
// year of n days.
int64_t heb_month_start(int mo, int64_t n) {
  bool lp = n > 356;
  int64_t s = (!lp || mo < 6) ? (59 * mo + 1) / 2 : (59 * mo - 58) / 2 + 30;
  if (n % 10 == 5 && mo >= 2) s += 1;
  if (n % 10 == 3 && mo >= 3) s -= 1;
  return s;
}

// Islamic year lengths within the 30-year cycle (index 0 is the cycle's
// first year).
constexpr int isl_len(int i) { return (14 + 11 * (i + 1)) % 30 < 11 ? 355 : 354; }

// Days from 1 Muharram 1 to 1 Muharram of year (1-based).
int64_t isl_year_start(int64_t year) {
  int64_t e = 10631 * floordiv(year - 1, 30);
  int64_t k = floormod(year - 1, 30);
  for (int i = 0; i < k; ++i) e += isl_len(i);
  return e;
}

constexpr int64_t kIslEpoch = 227013;

int isl_month_days(int m, int64_t year) {
  if (m == 11) return isl_len(static_cast<int>(floormod(year - 1, 30))) == 355 ? 30 : 29;
  return m % 2 == 0 ? 30 : 29;
}

}  // namespace

// Returns the 0-based day of the year of a Gregorian date (month 0-based,
// full year).
QVR_API int xn_greg_yday(int day, int month, int year) {
  if (month < 0 || month > 11) return -1;
  return day - 1 + kBefore[month] + (month >= 2 && leap(year) ? 1 : 0);
}

// Returns the weekday (0 = Sunday) of a Gregorian date.
QVR_API int xn_greg_wday(int day, int month, int year) {
  int yd = xn_greg_yday(day, month, year);
  if (yd < 0) return -1;
  return static_cast<int>(floormod(yd + year_start(year) + 1, 7));
}

// Returns the day number of 1 Tishri of Hebrew year a + 3744 (6307 more
// than its G); computed in 64 bits, as the parts pass 2^31 late in the
// calendar.
QVR_API int xn_heb_newyear(int a) {
  int64_t A = a;
  int64_t L = floormod(7 * A + 1, 19);
  int64_t m = 12 * A + floordiv(7 * A + 1, 19);
  int64_t p = 39673 * m + 8339;
  int64_t day = floordiv(p, 25920) + 28 * m - 2;
  int64_t w = floordiv(floormod(p, 181440), 25920);
  int64_t r = floormod(p, 25920);
  if ((L < 12 && w == 3 && r >= 16404) || (L < 7 && w == 2 && r >= 23269)) {
    day += 1;
    w += 1;
  }
  if (w == 1 || w == 4 || w == 6) day += 1;
  return static_cast<int>(day);
}

// Converts a Gregorian record to the Hebrew calendar: 0, or -1 with the
// target zeroed when the date lies outside 1 January 1 to 23 February 10000.
QVR_API int xn_greg_to_heb(const xn_calrec* src, xn_calrec* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  int64_t y = int64_t{src->year} + 1900;
  if (!greg_fields_ok(src) || cmp_date(y, src->mon, src->mday, 1, 0, 1) < 0 ||
      cmp_date(y, src->mon, src->mday, 10000, 1, 23) > 0)
    return out_of_range(dst);
  xn_calrec out = *src;
  int64_t g = gday(src->mday, src->mon, y);
  int64_t h = y + 3760 - (src->mon < 2 ? 1 : 0);
  while (heb_start(h + 1) <= g) ++h;
  while (heb_start(h) > g) --h;
  int64_t doy = g - heb_start(h);
  int64_t n = heb_len(h);
  int64_t month, day, name;
  if (doy < n - 236) {
    int64_t k = n % 10 + 114;
    month = 4 * doy / k;
    day = doy - (k * month + 3) / 4 + 1;
    name = month;
  } else {
    int64_t e = doy - n;
    int64_t f = floordiv(2 * e + 472, 59);
    day = e + 236 - (59 * f + 1) / 2 + 1;
    if (n < 383) {
      month = name = f + 4;
    } else {
      month = f + 5;
      name = f == 0 ? 12 : f == 1 ? 13 : f + 4;
    }
  }
  copy_time(src, &out);
  out.mday = static_cast<int32_t>(day);
  out.mon = static_cast<int32_t>(month);
  out.monname = static_cast<int32_t>(name);
  out.year = static_cast<int32_t>(h - 1900);
  out.wday = static_cast<int32_t>(weekday_of(g));
  out.yday = static_cast<int32_t>(doy);
  *dst = out;
  return 0;
}

// Converts a Hebrew record to Gregorian: 0, or -1 (month and name index
// unknown or impossible for the year; the target zeroed when the date lies
// outside 18 Tevet 3761 to the end of 14213 or the day is not in its month).
QVR_API int xn_heb_to_greg(const xn_calrec* src, xn_calrec* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  int64_t h = int64_t{src->year} + 1900;
  if (h < 3761 || h > 14213) return out_of_range(dst);
  int64_t n = heb_len(h);
  bool lp = n >= 356;
  int mo = src->mon;
  if (mo == -1) {
    int ix = src->monname;
    if (ix == -1 || ix < 0) return -1;
    if (!lp) {
      if (ix > 11) return -1;
      mo = ix;
    } else {
      if (ix == 12 || ix == 13) mo = ix - 7;
      else if (ix <= 5) mo = ix;
      else if (ix <= 11) mo = ix + 1;
      else return -1;
    }
  }
  if (mo < 0 || mo > (lp ? 12 : 11)) return out_of_range(dst);
  int64_t s = heb_month_start(mo, n);
  int64_t next = mo == (lp ? 12 : 11) ? n : heb_month_start(mo + 1, n);
  if (src->mday < 1 || src->mday > next - s) return out_of_range(dst);
  if (h == 3761 && cmp_date(0, mo, src->mday, 0, 3, 18) < 0) return out_of_range(dst);
  xn_calrec out = *src;
  copy_time(src, &out);
  store_greg(heb_start(h) + s + src->mday - 1, &out);
  *dst = out;
  return 0;
}

// Returns the weekday of an Islamic date (month 0-based, full year).
QVR_API int xn_isl_wday(int day, int month, int year) {
  return static_cast<int>(floormod(isl_year_start(year) + (59 * int64_t{month} + 1) / 2 + day + 3, 7));
}

// Converts a Gregorian record to the Islamic calendar: 0, or -1 with the
// target zeroed outside 18 July 622 to 20 October 10323.
QVR_API int xn_greg_to_isl(const xn_calrec* src, xn_calrec* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  int64_t y = int64_t{src->year} + 1900;
  if (!greg_fields_ok(src) || cmp_date(y, src->mon, src->mday, 622, 6, 18) < 0 ||
      cmp_date(y, src->mon, src->mday, 10323, 9, 20) > 0)
    return out_of_range(dst);
  xn_calrec out = *src;
  int64_t e = gday(src->mday, src->mon, y) - kIslEpoch;
  int64_t year = 30 * (e / 10631) + 1;
  e %= 10631;
  for (int i = 0; e >= isl_len(i); ++i) {
    e -= isl_len(i);
    ++year;
  }
  int64_t month = 2 * e / 59;
  int64_t day = e - (59 * month + 1) / 2 + 1;
  if (month == 12) {
    month = 11;
    day = 30;
  }
  copy_time(src, &out);
  out.mday = static_cast<int32_t>(day);
  out.mon = static_cast<int32_t>(month);
  out.monname = static_cast<int32_t>(month);
  out.year = static_cast<int32_t>(year - 1900);
  out.wday = xn_isl_wday(static_cast<int>(day), static_cast<int>(month), static_cast<int>(year));
  out.yday = static_cast<int32_t>(e);
  *dst = out;
  return 0;
}

// Converts an Islamic record to Gregorian: 0, or -1 (month and name index
// unknown; the target zeroed outside years 1 to 9999 or for a day that is
// not in its month).
QVR_API int xn_isl_to_greg(const xn_calrec* src, xn_calrec* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  int mo = src->mon == -1 ? src->monname : src->mon;
  if (src->mon == -1 && src->monname == -1) return -1;
  int64_t year = int64_t{src->year} + 1900;
  if (year < 1 || year > 9999 || mo < 0 || mo > 11 || src->mday < 1 || src->mday > isl_month_days(mo, year))
    return out_of_range(dst);
  xn_calrec out = *src;
  int64_t e = isl_year_start(year) + (59 * int64_t{mo} + 1) / 2 + src->mday - 1;
  copy_time(src, &out);
  store_greg(e + kIslEpoch, &out);
  *dst = out;
  return 0;
}

// Converts a Gregorian record to the locale's calendar: 0, or -1 (also for
// a calendar without conversion, leaving the target untouched).
QVR_API int xn_cal_gregorian_to_local(xn_locrec* locale, const xn_calrec* gregorian, xn_calrec* local) {
  if (locale == nullptr || gregorian == nullptr || local == nullptr) return -1;
  switch (locale->time.calendar) {
    case XN_CAL_GREGORIAN:
      *local = *gregorian;
      return 0;
    case XN_CAL_HEBREW:
      return xn_greg_to_heb(gregorian, local);
    case XN_CAL_ISLAMIC:
      return xn_greg_to_isl(gregorian, local);
    default:
      return -1;
  }
}

// Converts a record in the locale's calendar to Gregorian: 0, or -1.
QVR_API int xn_cal_local_to_gregorian(xn_locrec* locale, const xn_calrec* local, xn_calrec* gregorian) {
  if (locale == nullptr || gregorian == nullptr || local == nullptr) return -1;
  switch (locale->time.calendar) {
    case XN_CAL_GREGORIAN:
      *gregorian = *local;
      return 0;
    case XN_CAL_HEBREW:
      return xn_heb_to_greg(local, gregorian);
    case XN_CAL_ISLAMIC:
      return xn_isl_to_greg(local, gregorian);
    default:
      return -1;
  }
}

void xn_timerec_to_cal(const xn_timerec* t, xn_calrec* c) {
  c->usec = t->usec;
  c->sec = t->sec;
  c->min = t->min;
  c->hour = t->hour;
  c->mday = t->mday;
  c->mon = t->mon;
  c->monname = t->mon;
  c->year = t->year;
  c->wday = t->wday;
  c->yday = t->yday;
  c->isdst = t->isdst;
  c->spare[0] = t->spare[0];
  c->spare[1] = t->spare[1];
}

void xn_cal_to_timerec(const xn_calrec* c, xn_timerec* t) {
  t->usec = c->usec;
  t->sec = c->sec;
  t->min = c->min;
  t->hour = c->hour;
  t->mday = c->mday;
  t->mon = c->mon;
  t->year = c->year;
  t->wday = c->wday;
  t->yday = c->yday;
  t->isdst = c->isdst;
  t->spare[0] = c->spare[0];
  t->spare[1] = c->spare[1];
}
