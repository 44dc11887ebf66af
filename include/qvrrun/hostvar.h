/* Host-variable conversions: a C variable of a C type code (100-116) into a
   tagged value and back, the single-target conversions beneath them, and
   the DATETIME and INTERVAL text and qualifier conversions they use. */
#ifndef QVR_QVRRUN_HOSTVAR_H
#define QVR_QVRRUN_HOSTVAR_H

#include <stdint.h>

#include "qvrrun/values.h"
#include "qvrrun/dates.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A C variable into a tagged value: 0, or -1 for an unknown code, a null
   var holding a value, or a DECIMAL-like variable with a bad digit count. */
int rcvarval(void* var, int code, value_rec* v, int n, short* ind);
int _rcvarval(void* var, int code, value_rec* v, int n, short* ind);
/* A tagged value into a C variable: 0 or the error number; *ind (when
   given) -1 for null, the full length of a cut text, 1 on an error. */
int rvalcvar(const value_rec* v, void* var, int code, int n, short* ind);
int _rvalcvar(const value_rec* v, void* var, int code, int n, short* ind);

/* Single-target conversions; the error number is the value library's
   (fntoerrno). */
int toint(const value_rec* v);
int _toint(const value_rec* v);
int32_t tolong(const value_rec* v);
int32_t _tolong(const value_rec* v);
int32_t todate(const value_rec* v);
int32_t _todate(const value_rec* v);
double todblnull(const value_rec* v, short* isnull);
double _todblnull(const value_rec* v, short* isnull);
int todecimal(const value_rec* v, dec_rec* out);
int _todecimal(const value_rec* v, dec_rec* out);
int todatetime(const value_rec* v, dtime_rec* out, int qual);
int _todatetime(const value_rec* v, dtime_rec* out, int qual);
int tointerval(const value_rec* v, intv_rec* out, int qual);
int _tointerval(const value_rec* v, intv_rec* out, int qual);

/* DATETIME and INTERVAL text in ANSI form (out holds at least 26 bytes for
   a DATETIME, the INTERVAL's digits, separators, sign and NUL otherwise). */
int rstrdtime(const char* text, dec_rec* out, int qual);
int _rstrdtime(const char* text, dec_rec* out, int qual);
int rstrinv(const char* text, dec_rec* out, int qual);
int _rstrinv(const char* text, dec_rec* out, int qual);
int rdtimestr(const dec_rec* value, int qual, char* out);
int _rdtimestr(const dec_rec* value, int qual, char* out);
int rinvstr(const dec_rec* value, int qual, char* out);
int _rinvstr(const dec_rec* value, int qual, char* out);

/* DATETIME and INTERVAL between qualifiers and DATE. */
int rdtextend(const dec_rec* src, int a, dec_rec* dst, int b);
int _rdtextend(const dec_rec* src, int a, dec_rec* dst, int b);
int rdttodate(const dec_rec* dt, int qual, int32_t* out);
int _rdttodate(const dec_rec* dt, int qual, int32_t* out);
void rinvcopy(const dec_rec* src, int a, dec_rec* dst, int b);
void _rinvcopy(const dec_rec* src, int a, dec_rec* dst, int b);

#ifdef __cplusplus
}
#endif

#endif
