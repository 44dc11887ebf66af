/* Default host functions of the locale library.  Each xn_ext_* routine is the
   fallback of one slot of the locale library's hook table: sixteen forward to
   the C library, two read the local clock. */
#ifndef QVRHOOK_H
#define QVRHOOK_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A calendar date as the currdate hook fills it. */
typedef struct xn_daterec {
  int16_t month; /* 1-12 */
  int16_t day;   /* 1-31 */
  int16_t year;  /* four digits */
} xn_daterec;

/* Broken-down local time as the currtime hook fills it. */
typedef struct xn_timerec {
  int32_t usec;  /* fraction of a second in microseconds */
  int32_t sec;
  int32_t min;
  int32_t hour;
  int32_t mday;
  int32_t mon;   /* 0-11 */
  int32_t year;  /* years since 1900 */
  int32_t wday;  /* 0 = Sunday */
  int32_t yday;  /* 0-365 */
  int32_t isdst;
  int32_t spare[2];
} xn_timerec;

/* Fills t from a broken-down local time (no fraction of a second). */
static inline void xn_timerec_from_tm(xn_timerec* t, const struct tm* tm) {
  t->usec = 0;
  t->sec = tm->tm_sec;
  t->min = tm->tm_min;
  t->hour = tm->tm_hour;
  t->mday = tm->tm_mday;
  t->mon = tm->tm_mon;
  t->year = tm->tm_year;
  t->wday = tm->tm_wday;
  t->yday = tm->tm_yday;
  t->isdst = tm->tm_isdst;
  t->spare[0] = 0;
  t->spare[1] = 0;
}

char* xn_ext_getenv(const char* name);
int* xn_ext_errno(void* object);
int xn_ext_fclose(FILE* stream);
int xn_ext_feof(FILE* stream);
int xn_ext_ferror(FILE* stream);
int xn_ext_fgetc(FILE* stream);
char* xn_ext_fgets(char* buf, int size, FILE* stream);
FILE* xn_ext_fopen(const char* path, const char* mode);
void xn_ext_free(void* p);
int xn_ext_fseek(FILE* stream, long offset, int origin);
long xn_ext_ftell(FILE* stream);
size_t xn_ext_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int xn_ext_getc(FILE* stream);
void* xn_ext_malloc(size_t size);
int xn_ext_ungetc(int c, FILE* stream);
int xn_ext_putenv(char* setting);
int xn_ext_currdate(xn_daterec* date);
int xn_ext_currtime(xn_timerec* time);

#ifdef __cplusplus
}
#endif

#endif
