// DATETIME and INTERVAL values as ANSI text (1999-12-31 10:11:12.123, or
// 5 10:11 for an INTERVAL) and the conversions between qualifiers, DATE and
// the current time that the value conversions stand on. Every routine works
// on the caller's records and local buffers.
#pragma once

#include <stdint.h>

#include "values/number/valrec.h"  // first: it chooses the runtime's own value_rec
#include "qvrrun/dates.h"
#include "qvrrun/hostvar.h"  // the exported ones: rstrdtime, rstrinv, rdtimestr, rinvstr, rdtextend, rdttodate, rinvcopy

namespace qvr {

// Room a text buffer of the ANSI writers needs: any valid qualifier's text,
// a sign and the NUL fit.
constexpr int DT_TEXTMAX = 48;

}  // namespace qvr

// Reads text as a value of qualifier q into out (0 DATETIME, else INTERVAL
// in isdatetime). Returns 0 (a value, or null for empty or blank text),
// -1261 leading field too long, -1262 a field or separator is wrong, -1263 a
// field out of range (the value is still stored), -1264 text after the
// value, -1268 bad qualifier, -1271 a FRACTION value without '.', or a
// century error of a two-digit year.
int dtscan(const char* text, dec_rec* out, int q, int isdatetime);
// dtscan as DATETIME.
// (rstrdtime: qvrrun/hostvar.h)
// dtscan as INTERVAL, a leading '-' making the value negative; -1268 for a
// bad qualifier.
// (rstrinv: qvrrun/hostvar.h)
// Writes the DATETIME text of the value into out (DT_TEXTMAX bytes); ""
// for null. Returns 0 or -1268.
// (rdtimestr: qvrrun/hostvar.h)
// Writes the INTERVAL text of the value (a leading blank or sign position,
// leading zeros blanked) into out (DT_TEXTMAX bytes); "" for null. Returns 0
// or -1268.
// (rinvstr: qvrrun/hostvar.h)

// The current local time as YEAR TO FRACTION(5) with zero fraction digits,
// or the thread's override; out is untouched without thread state.
void dtnow(dec_rec* out);
// src of DATETIME qualifier a extended or shortened to qualifier b: fields
// before a's start come from the current time, missing DAY and MONTH become
// 1, later ones 0. Returns 0, or -1268 for a bad qualifier.
// (rdtextend: qvrrun/hostvar.h)
// The DATE of a DATETIME (through YEAR TO DAY): rmdyjul's result; the null
// DATETIME gives the null DATE and 0.
// (rdttodate: qvrrun/hostvar.h)
// A DATE as a DATETIME of qualifier q (the DATE must not be null).
void datetodt(int32_t d, dec_rec* dst, int q);
// src of INTERVAL qualifier a copied into qualifier b of the same class;
// errors (-1265, -1266, -1268) only in the value-library error number, dst
// then null.
// (rinvcopy: qvrrun/hostvar.h)
// An INTERVAL as a count of its end unit, carrying its sign.
void invtocount(const dec_rec* iv, int q, dec_rec* count);
// A count of q's end unit as an INTERVAL of q; -1265 in the value-library
// error number and a null dst when the leading field overflows.
void invfromcount(const dec_rec* count, dec_rec* dst, int q);
