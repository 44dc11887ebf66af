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

// Two CHAR fields compared with the C library's strcoll (in the run-time's
// own categories once the DBNLS set-up has made them) after their trailing
// blanks: -1, 0 or 1, or -1211 when no scratch memory can be had. The first
// compares two fields of len bytes (0 for len 0), the second two of their
// own lengths.
int lcstrcoll(const char* a, const char* b, int len);
int lcstrcoll2(const char* a, int alen, const char* b, int blen);

// The run-time's C-library locale categories for DBNLS "1" or "2". They live
// in a locale object of the run-time's own (the application's locale is
// never changed) and are made from the system's locale settings, which is
// what the system's language name stands for on this platform.
int nlsinit();
int nlscheck();
int nlscategories(int mode);
int nlscategory(const char* name, int category, int mode);
int nlscollate(const char* value, int* err);
int nlsctype(const char* value);
int nlscacheset(const char* name, const char* value);
void nlscache(int refresh);
// The cached text of "LC_COLLATE", "LC_CTYPE" or "DBNLS" (a copy owned by
// the calling thread, valid until its next call), or null.
const char* nlscacheget(const char* name);
int nlsctypeset();
