// What the stored form and the text of values take from the other value
// modules: the single-target conversions of values, the DECIMAL and
// floating-point text and conversions, and the DATE, DATETIME and INTERVAL
// writers. Declared here with the types those modules give them.
#pragma once

#include <stdint.h>

#include "qvrrun/dates.h"
#include "qvrrun/values.h"

extern "C" {
// Single-target conversions: the value or the null form of the target,
// with the first failure in the thread's value-library error number.
int toint(const value_rec* v);
int32_t tolong(const value_rec* v);
int32_t todate(const value_rec* v);
double todblnull(const value_rec* v, short* isnull);
int todecimal(const value_rec* v, dec_rec* out);
int tomoney(const value_rec* v, dec_rec* out);
int todatetime(const value_rec* v, dtime_rec* out, int qual);
int tointerval(const value_rec* v, intv_rec* out, int qual);

// DECIMAL and floating-point text and conversions.
int dectoasc(const dec_rec* v, char* buf, int len, int right);
int fltdectoasc(const dec_rec* v, char* buf, int len, int right);
int deccvdbl(double x, dec_rec* out);
int deccvflt(double x, dec_rec* out);
int dectodbl(const dec_rec* v, double* out);

// DATE, DATETIME and INTERVAL text.
int rdatestr(int32_t date, char* out);
int rdtimestr(const dec_rec* value, int qual, char* out);
int rinvstr(const dec_rec* value, int qual, char* out);
}
