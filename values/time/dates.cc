// DATE values: day numbers of the proleptic Gregorian calendar (day 1 is
// 1900-01-01), their conversion to and from month/day/year, leap years and
// weekdays, and today's date with its per-thread cache.
#include "values/time/dates.h"

#include <time.h>

#include "common/export.h"
#include "runtime/core/tls.h"
#include "values/time/dates_clock.h"
#include "qvr/sqlerr.h"
#include "runtime/core/guard.h"

namespace qvr {

namespace {

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

time_t system_now() { return time(nullptr); }
bool system_local(time_t t, struct tm* out) { return localtime_r(&t, out) != nullptr; }

today_clock g_clock = {&system_now, &system_local};

// The start of the local day after the one in tm, or now + 1 when the C
// library cannot work it out (so the cache is not trusted).
int64_t next_local_midnight(const struct tm& local, time_t now) {
  struct tm next = local;
  next.tm_mday += 1;
  next.tm_hour = 0;
  next.tm_min = 0;
  next.tm_sec = 0;
  next.tm_isdst = -1;
  time_t t = mktime(&next);
  if (t == static_cast<time_t>(-1) || t <= now) return static_cast<int64_t>(now) + 1;
  return static_cast<int64_t>(t);
}

}  // namespace

// Returns 1 for a leap year, else 0.
int leap_year(int year) { return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0; }

// Returns the days of the month in the year; 0 for a month outside 1..12.
int month_length(int month, int year) {
  if (month < 1 || month > 12) return 0;
  if (month == 2 && leap_year(year)) return 29;
  return kMonthDays[month - 1];
}

// Installs the clock; returns the one it replaces.
today_clock set_today_clock(today_clock c) {
  today_clock old = g_clock;
  g_clock = c;
  return old;
}

}  // namespace qvr

// Returns 1 for a leap year, else 0. Never fails.
QVR_API int rleapyear(int year) try { return qvr::leap_year(year); } catch (...) { return -1; }

// Returns the weekday 0 (Sunday) to 6 of the day number, 0 for the null
// DATE. A number outside the valid range still gives a weekday 0-6.
QVR_API int rdayofweek(int32_t d) try {
  if (d == qvr::DATE_NULL) return 0;
  int64_t r = (static_cast<int64_t>(d) + 693595) % 7;
  if (r < 0) r += 7;
  return static_cast<int>(r);
} catch (...) { return -1; }

// Returns 0 with the month, day and year of d in mdy (zeros for the null
// DATE); -1210 with zeros when d is outside 0001-01-01..9999-12-31. A null
// mdy gives -1210 without writing.
QVR_API int rjulmdy(int32_t d, short mdy[3]) try {
  if (mdy == nullptr) return qvr::sqlerr::kBadDayNumber;
  mdy[0] = mdy[1] = mdy[2] = 0;
  if (d == qvr::DATE_NULL) return 0;
  if (d < qvr::DATE_MIN || d > qvr::DATE_MAX) return qvr::sqlerr::kBadDayNumber;
  int32_t t = d + 693594;
  int32_t c = (4 * t + 3) / 146097;
  t -= (c * 146097) / 4;
  int32_t y = (4 * t + 3) / 1461;
  int year = 100 * c + y + 1;
  int rest = t - (y * 1461) / 4 + 1;
  int month = 1;
  while (month <= 12 && qvr::month_length(month, year) < rest) {
    rest -= qvr::month_length(month, year);
    ++month;
  }
  mdy[0] = static_cast<short>(month);
  mdy[1] = static_cast<short>(rest);
  mdy[2] = static_cast<short>(year);
  return 0;
} catch (...) { return -1; }

// Returns 0 with the day number of mdy in *out (the null DATE for three
// zeros); -1204 for a year outside 1..9999, -1205 for a month outside 1..12,
// -1206 for a day outside the month, checked in that order, leaving *out
// untouched. Null arguments give -1204.
QVR_API int rmdyjul(const short mdy[3], int32_t* out) try {
  if (mdy == nullptr || out == nullptr) return qvr::sqlerr::kBadYear;
  int month = mdy[0], day = mdy[1], year = mdy[2];
  if (month == 0 && day == 0 && year == 0) {
    *out = qvr::DATE_NULL;
    return 0;
  }
  if (year < 1 || year > 9999) return qvr::sqlerr::kBadYear;
  if (month < 1 || month > 12) return qvr::sqlerr::kBadMonth;
  if (day < 1 || day > qvr::month_length(month, year)) return qvr::sqlerr::kBadDay;
  int y = year - 1;
  int32_t n = (y % 100) * 1461 / 4 + (y / 100) * 146097 / 4 + day - 693595;
  for (int m = 1; m < month; ++m) n += qvr::month_length(m, year);
  *out = n;
  return 0;
} catch (...) { return -1; }

// Stores today's local date in *out. The date is cached per thread for the
// hour of the clock and never past the next local midnight. Without thread
// state, or for a null out, nothing is stored.
QVR_API void rtoday(int32_t* out) try {
  if (out == nullptr) return;
  valstate* vs = valstateget();
  if (vs == nullptr) return;
  if ((vs->fixtoday & 1) != 0) {
    *out = vs->today_date;
    return;
  }
  time_t now = qvr::g_clock.now();
  uint32_t hour = static_cast<uint32_t>(static_cast<uint64_t>(now) / 3600);
  if (hour == static_cast<uint32_t>(vs->today_hour) && static_cast<int64_t>(now) < vs->today_until) {
    *out = vs->today_date;
    return;
  }
  struct tm local;
  if (!qvr::g_clock.local(now, &local)) return;
  short mdy[3] = {static_cast<short>(local.tm_mon + 1), static_cast<short>(local.tm_mday),
                  static_cast<short>(local.tm_year + 1900)};
  int32_t d;
  if (rmdyjul(mdy, &d) != 0) return;
  vs->today_hour = static_cast<int>(hour);
  vs->today_date = d;
  vs->today_until = qvr::next_local_midnight(local, now);
  *out = d;
} catch (...) {}

// Fixes today's date of the thread, or with null clears the fixed date and
// the cache. Nothing without thread state.
void settoday(const int32_t* fixed) {
  valstate* vs = valstateget();
  if (vs == nullptr) return;
  if (fixed != nullptr) {
    vs->today_date = *fixed;
    vs->fixtoday |= 1;
  } else {
    vs->fixtoday &= ~1;
    vs->today_hour = 0;
    vs->today_until = 0;
  }
}
