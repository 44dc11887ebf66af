// Comparison of SQL CHAR values under a locale (blank padding, the
// locale's collation, multibyte text), the range test of single wide
// characters for the pattern matcher, the thread's scratch buffer both
// use, and the system's code-set name.
#pragma once

#include "qvrloc.h"

struct xn_locrec;

// Compares two blank-padded CHAR values under the locale: -1, 0 or 1.
// *status becomes 0, or -1211 (no scratch memory), -202 (an invalid
// character) or -23102 (the locale library ran out of memory); the result
// is then 0 and the code is also left in the locale's error slot.
int lccharcmp(xn_locrec* loc, const char* a, int alen, const char* b, int blen, int* status);

// The length of the text without its trailing padding: characters of the
// class "blank" that are not "cntrl" (a null locale: ' ' bytes only).
int lctrimlen(xn_locrec* loc, const char* text, int len);

// 1 when low <= c <= high in the order of the program locale, else 0.
int wcinrange(xn_wcval c, xn_wcval low, xn_wcval high);

// The thread's scratch buffer of at least size bytes, or null.
char* lcscratch(int size);

// The system's abbreviated language name, copied once for the process; an
// empty text when it cannot be had.
const char* csname();
