/* Calendars of the locale library: the proleptic Gregorian day arithmetic,
   the arithmetic Hebrew calendar and the tabular Islamic calendar, and the
   calendar record the date/time formatting and parsing engines work on. */
#ifndef QVR_LOCALE_CALENDAR_H
#define QVR_LOCALE_CALENDAR_H

#include <stdint.h>

#include "qvrloc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xn_locrec xn_locrec;

/* A date and time in some calendar: the time record's words with the
   month-name index after the month. */
typedef struct xn_calrec {
  int32_t usec;
  int32_t sec;
  int32_t min;
  int32_t hour;
  int32_t mday;    /* 1-based */
  int32_t mon;     /* 0-based, in the order of the calendar's year */
  int32_t monname; /* index into the month-name arrays */
  int32_t year;    /* years since 1900 */
  int32_t wday;    /* 0 = Sunday */
  int32_t yday;    /* 0-based */
  int32_t isdst;
  int32_t spare[2];
} xn_calrec;

int xn_cal_gregorian_to_local(xn_locrec* locale, const xn_calrec* gregorian, xn_calrec* local);
int xn_cal_local_to_gregorian(xn_locrec* locale, const xn_calrec* local, xn_calrec* gregorian);
int xn_greg_yday(int day, int month, int year);
int xn_greg_wday(int day, int month, int year);
int xn_heb_newyear(int a);
int xn_greg_to_heb(const xn_calrec* src, xn_calrec* dst);
int xn_heb_to_greg(const xn_calrec* src, xn_calrec* dst);
int xn_greg_to_isl(const xn_calrec* src, xn_calrec* dst);
int xn_isl_to_greg(const xn_calrec* src, xn_calrec* dst);
int xn_isl_wday(int day, int month, int year);

/* The time record as a calendar record (name index = month) and back. */
void xn_timerec_to_cal(const xn_timerec* t, xn_calrec* c);
void xn_cal_to_timerec(const xn_calrec* c, xn_timerec* t);

#ifdef __cplusplus
}
#endif

#endif
