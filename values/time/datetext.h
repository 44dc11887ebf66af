// DATE values as text: the current date format of the locale environment
// and the caller's date pictures, the locale library's formatter and
// parser behind them, and the runtime's own parser of numeric dates and of
// month and era names.
#pragma once

#include <stdint.h>

#include "qvrrun/dates.h"

// Room rdatestr and rfmtdate give the formatter.
constexpr int DATE_TEXTMAX = 1024;

// The current date format: 0 with *format (owned by the locale
// environment), and with the field order and era kind when the runtime's
// own parser may be used (else they are left alone); -1212 when no format
// is set.
int datefmtget(char** format, int order[3], int* erakind);
// Converts a date picture into a new %-format (released with cl_ext_free),
// its era kind and the field order of its first three day, month and year
// elements: 0, -1212 for a null argument or a picture without all three
// fields, -1211 when memory runs out.
int picttofmt(const char* picture, char** format, int* erakind, int order[3]);
// Writes d under the %-format into out (size bytes): 0, "" for the null
// DATE, -1210 for a day number out of range, or the formatter's error
// mapped to a date code.
int datextfmt(int32_t d, const char* format, char* out, int size);
// Reads text under the %-format through the locale library: 0 with *out,
// or the parser's error mapped to a date code (*out untouched).
int datextparse(int32_t* out, const char* format, const char* text);
// The runtime's own parser: the three fields in order, each as digits, a
// month name or a year with an era name. 0 with *out (untouched for blank
// text), or -1204, -1205, -1206, -1218, -1237.
int dateparse(int32_t* out, const int order[3], int erakind, const char* text);
// The quick parser of plain numeric dates: 0 with *out, nonzero when the
// text is not one (then dateparse decides).
int datequick(int32_t* out, const int order[3], const char* text);
// The first run of at most maxdigits digits in text: 0 with where it
// starts, how many digits and their value; -1 when no digit follows.
int numscan(const char* text, int maxdigits, const char** start, int* count, int* value);
// The first month in text, as one or two digits (kind 1, directive "%m")
// or as a full or abbreviated name of the month tries (kind 2, "%B" or
// "%b"): 0 with its start, byte length and month 1-12; -1 when there is
// none or the tries are missing.
int monthlookup(const char* text, const char** start, int* length, const char** directive, int* value, int* kind);
// The first era name of the era tries in text: 0 with its start and byte
// length, -1 when there is none.
int eralookup(const char* text, const char** start, int* length);
