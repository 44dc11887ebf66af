// DATETIME values as text under a %-format (the caller's, DBTIME,
// XN_DATETIME or the program locale's): the format translated into the
// locale library's directives, the qualifier a format spans, and the moves
// between a DATETIME and the library's time record around its formatter
// and parser. The qualifier rule also serves the formatted INTERVAL text.
#pragma once

#include "values/number/valrec.h"  // first: it chooses the runtime's own value_rec
#include "qvrloc/runtime.h"
#include "qvrrun/dates.h"

// Modes of the format translation.
enum { DTFMT_PARSE = 0, DTFMT_FORMAT = 1 };

// The format used when nothing else gives one.
inline constexpr const char* DTFMT_DEFAULT = "%iY-%m-%d %H:%M:%S";

// The qualifier a format spans (start and end of the units its directives
// name; 4 leading digits for YEAR, else 2), 0 when it names no unit, or a
// negative code: -1275 a width or precision without a letter or a FRACTION
// digit outside 1-5, -1276 a format ending in '%', the locale set-up error.
// With composites (the DATETIME formats), the directives that print several
// fields (c, x, X, D, T, r, R, their E forms) and the day e count as the
// units they print; INTERVAL formats refuse those letters later.
int fmtqual(const char* format, bool composites = false);
// Chooses the format: *format (the caller's, may be null) or DBTIME, each
// translated for mode, else XN_DATETIME, the program locale's date and time
// format or DTFMT_DEFAULT as they stand. On success *format is a new copy
// the caller releases with cl_ext_free. Returns 0, -1211 no memory, -1272,
// -1275, -1276 from the translation, or -23108 when the locale environment
// cannot be set up.
int dtfmtsource(const char** format, int mode);
// Translates a DBTIME-style format into the locale library's syntax for
// mode (zero-padding widths, FRACTION as %iF, an era suffix c1, j1 or j2
// turned into era forms of the year). On success *result is a new text
// (cl_ext_free) and *erakind 0, 1 or 2. Returns 0, -1211, -1272 (null
// format), -1275 (a width or precision without a letter), -1276 (a format
// ending in '%').
int dtfmtconv(const char* format, int mode, char** result, int* erakind);
// Packs the record's fields into out under qualifier q, as a positive
// value. Returns 0, or -1 when q starts at YEAR and the record's year is 0.
int tmtodt(const xn_timerec* rec, dec_rec* out, int q);
// Sets rec from the value under qualifier q: the fields q holds, the
// others 0 (the day of month 1), and the weekday of the record's date.
// Returns 0.
int dttotm(xn_timerec* rec, const dec_rec* value, int q);
