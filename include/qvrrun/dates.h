/* DATE, DATETIME and INTERVAL basics: day numbers and the calendar, today's
   date, the DBDATE picture, the DATETIME and INTERVAL records with their
   qualifier word, and the names of time units. */
#ifndef QVR_QVRRUN_DATES_H
#define QVR_QVRRUN_DATES_H

#include <stdint.h>

#include "qvrrun/values.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Time units as qualifiers name them; FRACTION(n) as an end unit is
   TU_F1 - 1 + n. */
#define TU_YEAR 0
#define TU_MONTH 2
#define TU_DAY 4
#define TU_HOUR 6
#define TU_MINUTE 8
#define TU_SECOND 10
#define TU_FRAC 12
#define TU_F1 11
#define TU_F2 12
#define TU_F3 13
#define TU_F4 14
#define TU_F5 15

/* The qualifier word: (digits << 8) | (start << 4) | end. */
#define TU_DTENCODE(digits, start, end) ((int16_t)(((digits) << 8) | ((start) << 4) | (end)))
#define TU_LEN(q) (((q) >> 8) & 0xFF)
#define TU_START(q) (((q) >> 4) & 0xF)
#define TU_END(q) ((q) & 0xF)

/* A DATETIME value: its qualifier and its fields as a DECIMAL number. */
typedef struct dtime_rec {
  int16_t qual;
  dec_rec value;
} dtime_rec;

/* An INTERVAL value: its qualifier and its signed fields. */
typedef struct intv_rec {
  int16_t qual;
  dec_rec value;
} intv_rec;

/* 1 for a leap year, else 0. */
int rleapyear(int year);
int _rleapyear(int year);
/* Weekday 0 (Sunday) to 6 of a day number; 0 for the null DATE. */
int rdayofweek(int32_t date);
int _rdayofweek(int32_t date);
/* Month, day and year of a day number: 0, or -1210 out of range (zeros). */
int rjulmdy(int32_t date, short mdy[3]);
int _rjulmdy(int32_t date, short mdy[3]);
/* Day number of month, day and year: 0, -1204 year, -1205 month, -1206 day. */
int rmdyjul(const short mdy[3], int32_t* date);
int _rmdyjul(const short mdy[3], int32_t* date);
/* Today's local date. */
void rtoday(int32_t* date);
void _rtoday(int32_t* date);
/* The date picture of DBDATE (at least 11 bytes); empty when DBDATE is bad. */
void fmtstr(char* out);
void _fmtstr(char* out);
/* The name of a time unit: "year" ... "second", "fraction" for any other. */
const char* rtuname(int unit);
const char* _rtuname(int unit);
/* Writes the text of a qualifier ("year to fraction(3)") without a NUL and
   returns its length; type 14 is INTERVAL, any other DATETIME. 0 for an
   INTERVAL qualifier that mixes year-month and day-time units. */
int rtudesc(int type, int qual, char* out);
int _rtudesc(int type, int qual, char* out);

/* DATE text under the current date format (DBDATE, XN_DATE or the
   locale's): out needs room for the longest text of that format (1024
   bytes always do). 0, or a negative code. */
int rdatestr(int32_t date, char* out);
int _rdatestr(int32_t date, char* out);
/* Reads text under the current date format: 0 with *date (the null DATE
   for blank text), or a negative code with the null DATE. */
int rstrdate(const char* text, int32_t* date);
int _rstrdate(const char* text, int32_t* date);
/* DATE text under a picture of mm, dd, yy, yyyy, mmm, ddd ... elements; out
   as for rdatestr. 0, or a negative code. */
int rfmtdate(int32_t date, const char* picture, char* out);
int _rfmtdate(int32_t date, const char* picture, char* out);
/* Reads text under a picture: 0 with *date (unchanged for blank text), or
   a negative code. */
int rdefmtdate(int32_t* date, const char* picture, const char* text);
int _rdefmtdate(int32_t* date, const char* picture, const char* text);

/* DATETIME and INTERVAL records to and from ANSI text (1999-12-31
   10:11:12.123, 5 10:11:12) under the record's qualifier. The writers need
   26 bytes for a DATETIME and the sign, digits and separators of the
   qualifier plus one for an INTERVAL. 0, or a negative code. */
int dtcvasc(const char* text, dtime_rec* rec);
int _dtcvasc(const char* text, dtime_rec* rec);
int dttoasc(const dtime_rec* rec, char* out);
int _dttoasc(const dtime_rec* rec, char* out);
int incvasc(const char* text, intv_rec* rec);
int _incvasc(const char* text, intv_rec* rec);
int intoasc(const intv_rec* rec, char* out);
int _intoasc(const intv_rec* rec, char* out);

/* src extended or shortened into dst's qualifier (leading fields from the
   current time, missing MONTH and DAY 1, later fields 0): 0, or -1268. */
int dtextend(const dtime_rec* src, dtime_rec* dst);
int _dtextend(const dtime_rec* src, dtime_rec* dst);
/* The current time under rec's qualifier (YEAR TO FRACTION(3) when it is
   not a valid DATETIME qualifier). */
void dtcurrent(dtime_rec* rec);
void _dtcurrent(dtime_rec* rec);
/* src copied into dst's qualifier of the same class: 0, -1265 (leading
   field too small), -1266 (other class) or -1268; dst is null on error. */
int invextend(const intv_rec* src, intv_rec* dst);
int _invextend(const intv_rec* src, intv_rec* dst);

/* DATETIME and INTERVAL arithmetic. dt plus (or minus) inv into out under
   dt's qualifier: 0, -1204 (a date past 9999-12-31 or before 0001-01-01),
   -1266 (units that do not fit together), -1267 (a result outside the
   datetime's fields, or a day its month does not have) or -1268; out is
   null on error. dtsubinv leaves the caller's interval as it was. */
int dtaddinv(const dtime_rec* dt, const intv_rec* inv, dtime_rec* out);
int _dtaddinv(const dtime_rec* dt, const intv_rec* inv, dtime_rec* out);
int dtsubinv(const dtime_rec* dt, intv_rec* inv, dtime_rec* out);
int _dtsubinv(const dtime_rec* dt, intv_rec* inv, dtime_rec* out);
/* dt1 minus dt2 into out under out's qualifier (chosen by the caller):
   0, -1265 (out's leading field too small), -1266, -1267 or -1268. */
int dtsub(const dtime_rec* dt1, const dtime_rec* dt2, intv_rec* out);
int _dtsub(const dtime_rec* dt1, const dtime_rec* dt2, intv_rec* out);
/* inv times (divided by) x into out under out's qualifier: 0, -1202 (a
   zero divisor), -1265, -1266, -1268 or a DECIMAL conversion error. */
int invmuldbl(const intv_rec* inv, double x, intv_rec* out);
int _invmuldbl(const intv_rec* inv, double x, intv_rec* out);
int invdivdbl(const intv_rec* inv, double x, intv_rec* out);
int _invdivdbl(const intv_rec* inv, double x, intv_rec* out);
/* The ratio inv1 / inv2 of two intervals of one class into *out: 0,
   -1202, -1265, -1268 (also for intervals of different classes) or a
   locale set-up error. */
int invdivinv(const intv_rec* inv1, const intv_rec* inv2, double* out);
int _invdivinv(const intv_rec* inv1, const intv_rec* inv2, double* out);

#ifdef __cplusplus
}
#endif

#endif
