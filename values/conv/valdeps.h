// What the host-variable conversions take from the value library's text
// modules: DECIMAL text, floating-point conversions and numeric text, the
// money conventions, the stored form's text writer and DATE text. One
// declaration each, with the signatures of their own modules.
#pragma once

#include <stdint.h>

#include "values/number/valrec.h"

extern "C" {
int deccvasc(const char* text, int len, dec_rec* out);
int dectoasc(const dec_rec* v, char* buf, int len, int right);
int deccvdbl(double x, dec_rec* out);
int deccvflt(double x, dec_rec* out);
int dectodbl(const dec_rec* v, double* out);
int rstod(const char* text, double* out);
int rvalstr(const value_rec* v, char* buf, int w, int left);
int rstrdate(const char* text, int32_t* out);
int rdatestr(int32_t date, char* out);
// The plain numeric text of a money text (at most len bytes) into out,
// which holds len + 1 bytes.
void monstrip(const char* text, int len, char* out);
}
