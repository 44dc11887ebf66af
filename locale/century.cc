// Century policy and the current date. A two-digit year gets its century by
// one of four policies measured from today: the current century, the
// nearest date, the next date in the future or the last date in the past.
// Today comes from the currdate hook unless a process-wide fixed date is
// set; the fixed date is one atomic word, so readers never see half of it.
#include "locale/century.h"

#include <stdlib.h>

#include <atomic>

#include "locale/locrec.h"
#include "common/export.h"

namespace {

// The fixed date: bit 48 set flag, bits 32-47 year, 16-31 month, 0-15 day.
std::atomic<uint64_t> g_fixed{0};
constexpr uint64_t kFixedSet = uint64_t{1} << 48;

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Stores the error number where the errno hook says (also for a NULL
// locale, where the runtime's hook gives the thread's errno).
void fail(xn_locrec* loc, int number) {
  int* p = _xn_ext_errno(loc);
  if (p != nullptr) *p = number;
}

// The calendar of the locale; a NULL locale counts as Gregorian.
int calendar_of(const xn_locrec* loc) { return loc == nullptr ? XN_CAL_GREGORIAN : loc->time.calendar; }

int days_in(int month, int year) { return month == 2 && xn_isleap(year) ? 29 : kMonthDays[month - 1]; }

// The day number of month/day/year: 0 with *number, or the error number
// 31 (year), 30 (month) or 27 (day), checked in that order.
int day_number(int month, int day, int year, int32_t* number) {
  if (year < 1 || year > 9999) return XN_ECYEAR;
  if (month < 1 || month > 12) return XN_ECMONTH;
  if (day < 1 || day > days_in(month, year)) return XN_ECDAY;
  int y = year - 1;
  int32_t n = ((y % 100) * 1461) / 4 + ((y / 100) * 146097) / 4 + day - 693595;
  for (int m = 1; m < month; ++m) n += days_in(m, year);
  *number = n;
  return 0;
}

// day_number with the error stored on the locale: 0, or -1.
int day_number_on(xn_locrec* loc, int month, int day, int year, int32_t* number) {
  int e = day_number(month, day, year, number);
  if (e == 0) return 0;
  fail(loc, e);
  return -1;
}

}  // namespace

// Returns 1 for a Gregorian leap year, else 0.
QVR_API int xn_isleap(int year) { return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0; }

// Returns 0 with the day number of the date (1 January 1900 is 1; the null
// date {0, 0, 0} gives 0x80000000); -1 with error 31 (year), 30 (month) or
// 27 (day), checked in that order, or 2 for a NULL argument. The number is
// not written on failure.
QVR_API int xn_daynum(xn_locrec* locale, const xn_daterec* date, int32_t* number) {
  if (date == nullptr || number == nullptr) {
    fail(locale, XN_ENULLSTR);
    return -1;
  }
  if (date->month == 0 && date->day == 0 && date->year == 0) {
    *number = XN_NULLDAY;
    return 0;
  }
  return day_number_on(locale, date->month, date->day, date->year, number);
}

// Sets the process-wide fixed date (each value kept in 16 bits, unchecked).
// Returns 0.
QVR_API int xn_set_current_time(int day, int month, int year) {
  uint64_t v = kFixedSet | (uint64_t{static_cast<uint16_t>(year)} << 32) |
               (uint64_t{static_cast<uint16_t>(month)} << 16) | uint64_t{static_cast<uint16_t>(day)};
  g_fixed.store(v, std::memory_order_release);
  return 0;
}

// Clears the fixed date. Returns 0.
QVR_API int xn_reset_time(void) {
  g_fixed.store(0, std::memory_order_release);
  return 0;
}

// Fills date with the current date: the currdate hook's, replaced by the
// fixed date when one is set. Nothing for a NULL record.
QVR_API void xn_today(xn_daterec* date) {
  if (date == nullptr) return;
  _xn_ext_currdate(date);
  uint64_t v = g_fixed.load(std::memory_order_acquire);
  if ((v & kFixedSet) != 0) {
    date->year = static_cast<int16_t>(static_cast<uint16_t>(v >> 32));
    date->month = static_cast<int16_t>(static_cast<uint16_t>(v >> 16));
    date->day = static_cast<int16_t>(static_cast<uint16_t>(v));
  }
}

// Returns 57 for a Hebrew-calendar locale, 14 for an Islamic one, else 0.
QVR_API int xn_alt_getcentury(xn_locrec* locale, int month, int day, int year, int policy) {
  switch (calendar_of(locale)) {
    case XN_CAL_HEBREW: return 57;
    case XN_CAL_ISLAMIC: return 14;
    default: return 0;
  }
}

// Returns the century to put before a two-digit year under the policy ('C'
// nearest, 'F' future, 'P' past, anything else the current century); a
// year of 100 or more gives year / 100. month and day 0 stand for today's.
// Fails with -1 and the day number's error (27, 30, 31) on the locale when
// today or a candidate date is not a valid date.
QVR_API int xn_getcentury(xn_locrec* locale, int month, int day, int year, int policy) {
  if (calendar_of(locale) != XN_CAL_GREGORIAN) return xn_alt_getcentury(locale, month, day, year, policy);
  if (year >= 100) return year / 100;
  xn_daterec today;
  today.month = today.day = today.year = 0;
  xn_today(&today);
  int32_t t;
  if (xn_daynum(locale, &today, &t) != 0) return -1;
  int c = today.year / 100;
  if (policy != 'C' && policy != 'F' && policy != 'P') return c;
  int cm = month != 0 ? month : today.month;
  int cd = day != 0 ? day : today.day;
  int32_t dc, dp, dn;
  int64_t base = int64_t{c} * 100 + year;
  if (base < -100000) base = -100000;  // far outside 1..9999 either way, without overflow
  int b = static_cast<int>(base);
  if (day_number_on(locale, cm, cd, b, &dc) != 0) return -1;
  if (day_number_on(locale, cm, cd, b - 100, &dp) != 0) return -1;
  if (day_number_on(locale, cm, cd, b + 100, &dn) != 0) return -1;
  if (policy == 'F') return dc <= t ? c + 1 : c;
  if (policy == 'P') return dc >= t ? c - 1 : c;
  int64_t ac = llabs(int64_t{dc} - t), ap = llabs(int64_t{dp} - t), an = llabs(int64_t{dn} - t);
  if (ac < ap) return an <= ac ? c + 1 : c;
  return an <= ap ? c + 1 : c - 1;
}
