// DATETIME and INTERVAL arithmetic inside the runtime: the cores behind the
// exported record forms (qvrrun/dates.h), which the expression operators and
// the by-reference entries call with bare values and qualifiers.
#pragma once

#include "values/number/valrec.h"  // first: it chooses the runtime's own value_rec
#include "qvrrun/dates.h"

// dt (DATETIME qualifier a) plus inv (INTERVAL qualifier b) into out under
// a. Returns 0 (out null when an operand is null), -1268 for a bad
// qualifier, -1266 when the units do not fit together, -1267 for a result
// outside the datetime's fields or a day the month does not have, -1204
// for a calendar step past 9999-12-31 or before 0001-01-01, or the DATE
// error of a datetime without a year; out is null on every error.
int dtinvadd(const dec_rec* dt, int a, const dec_rec* inv, int b, dec_rec* out);
// dt1 (qualifier a) minus dt2 (qualifier b, extended to a) into out under
// q. Returns 0 (out null when an operand is null), -1268, -1267, or the
// DATE error of a datetime without a year; out is null on every error.
int dtdiff(const dec_rec* dt1, int a, const dec_rec* dt2, int b, dec_rec* out, int q);
// The qualifier of DATETIME minus DATETIME for a first operand of
// qualifier a: a starting at DAY when it starts at YEAR or MONTH and ends
// at DAY or later (the digit count kept), else a itself.
int dtdiffqual(int a);
// inv times (or divided by) a DECIMAL into out under out's qualifier.
// Return 0, -1268, -1266, -1265 (out null), or the DECIMAL error (-1202 for
// a zero divisor).
int invmuldec(const intv_rec* inv, const dec_rec* factor, intv_rec* out);
int invdivdec(const intv_rec* inv, const dec_rec* divisor, intv_rec* out);
// Divides the integer v in place by a small divisor and gives out the
// remainder (0 for a null v or a divisor below 1, which leave v alone).
void decdivsmall(dec_rec* v, int divisor, int* remainder);
