/* The century of a two-digit year under a century policy, the current date
   (the currdate hook or a process-wide fixed date), day numbers and the
   leap-year rule of the locale library. */
#ifndef QVR_LOCALE_CENTURY_H
#define QVR_LOCALE_CENTURY_H

#include <stdint.h>

#include "qvrloc.h"
#include "qvrloc/runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xn_locrec xn_locrec;


/* Day number of the null date. */
#define XN_NULLDAY ((int32_t)0x80000000)

int xn_getcentury(xn_locrec* locale, int month, int day, int year, int policy);
int xn_alt_getcentury(xn_locrec* locale, int month, int day, int year, int policy);
int xn_set_current_time(int day, int month, int year);
int xn_reset_time(void);
void xn_today(xn_daterec* date);
int xn_daynum(xn_locrec* locale, const xn_daterec* date, int32_t* number);
int xn_isleap(int year);

#ifdef __cplusplus
}
#endif

#endif
