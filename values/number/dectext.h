// DECIMAL text, floating-point conversions and numeric pictures: the
// internal routines the host-variable conversions, the value text and the
// picture formatter build on. The exported forms (deccvasc, dectoasc,
// dececvt, decfcvt, deccvdbl, deccvflt, dectodbl, dectoflt, rstod, rstoi,
// rstol, rfmtnum, rfmtlong, rfmtdouble, rfmtdec) are declared in
// qvrrun/values.h.
#pragma once

#include "values/number/valrec.h"

// Digit-string modes of dectodigits.
enum : int {
  DECDIG_SIGNIFICANT = 0,  // n significant digits (dececvt)
  DECDIG_PLACES = 1,       // rounded to n decimal places (decfcvt)
  DECDIG_WIDTH = 2,        // n + |decpt| digits (the fixed-width writers)
};

// A digit string that does not fit the room given.
inline constexpr int kDigitsNoRoom = -1273;

// The digit string of v in the calling thread's digit buffer: mode
// DECDIG_SIGNIFICANT rounds to n significant digits, DECDIG_PLACES to n
// decimal places, DECDIG_WIDTH keeps n + |decpt| digits. *decpt receives the
// decimal-point position (the value is 0.d1d2... x 10^decpt), *sign 1 for a
// negative value. A null value gives n blanks and leaves *decpt and *sign
// as they were. Returns null when the thread has no state or memory runs
// out. The string stays valid until the thread's next call of a routine of
// DECIMAL text or of the picture formatter.
char* dectodigits(const dec_rec* v, int n, int* decpt, int* sign, int mode);

// dectodigits copied into out (outlen bytes, the NUL included). Returns 0;
// -406 without thread state; -1273 when the string does not fit outlen or
// memory runs out (out is then untouched).
int dectodigitsbuf(const dec_rec* v, int n, int* decpt, int* sign, int mode, char* out,
                   int outlen);

// Writes v in exponent form into exactly len bytes of buf (blank-padded):
// returns 0, or 1 when even that form does not fit (buf is left as it was).
// decpt and sign are those of v's digit string.
int dectoexp(const dec_rec* v, char* buf, int len, int decpt, int sign);

// dectoasc for a value converted from FLOAT or SMALLFLOAT: the fraction is
// written in full and small values keep their leading zeros. Does not set up
// the locale environment. Returns 0 or -1 (buf then holds len '*').
extern "C" int fltdectoasc(const dec_rec* v, char* buf, int len, int right);

// Packs decimal digit characters into base-100 digits at out; offset 1 puts
// a single decimal digit in the first one. At most 32 decimal digit
// positions are used; returns the number of base-100 digits written (<= 16).
int decpackdigits(const char* digits, unsigned char* out, int offset);

// Writes the n base-100 digits d as 2n digit characters and a NUL at out;
// returns the address of the NUL.
char* decunpack(const unsigned char* d, int n, char* out);

// A double into a DECIMAL with the given number of significant digits (16
// for a double, 8 for a float): the all-0xFF double gives null, zero gives
// zero, infinities and NaNs give zero and -1200. Returns 0, -1200 or -1201.
int deccvfloat(double x, dec_rec* out, int digits);
