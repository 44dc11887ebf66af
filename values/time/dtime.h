// DATETIME and INTERVAL records inside the runtime: qualifier checks, the
// digit buffer that holds one byte per field, packing and unpacking it to
// and from the DECIMAL record, and the field range checks.
#pragma once

#include <stdint.h>

#include "values/number/valrec.h"  // first: it chooses the runtime's own value_rec
#include "qvrrun/dates.h"

namespace qvr {

// Size of every digit work buffer.
constexpr int DT_BUFSIZE = 16;

// Bytes of the digit buffer of a qualifier, at most DT_BUFSIZE.
int dtbuflen(int qual);
// Base-100 exponent of the full digit string of a qualifier.
int dtexponent(int qual);
// Width in digits of the leading field of a qualifier.
inline int dtleadwidth(int qual) { return TU_LEN(qual) - (TU_END(qual) - TU_START(qual)); }

}  // namespace qvr

// 0 when the qualifier is valid for the kind (0 DATETIME, any other
// INTERVAL); else -1268, also stored as the value-library error number.
int dtqualcheck(int kind, int qual);
// Packs the digit buffer of the qualifier into out with the sign (1, 0 or
// -1 for null); the buffer is not changed.
void dtpack(dec_rec* out, int qual, const unsigned char* digits, int sign);
// Unpacks the value into the digit buffer of the qualifier (zeros for null
// or for a value too large for the qualifier).
void dtunpack(const dec_rec* in, int qual, unsigned char* digits);
// 0 when every field of the value is in range for the qualifier, else -1263.
int dtcheck(const dec_rec* value, int qual, int isdatetime);
// Days allowed for the DAY byte at position pos of a digit buffer: 31 at 0,
// the month's (February 29) at 1, the month's in the year at 3, else 0.
int monthdays(const unsigned char* digits, int pos);
// 0 when the first two bytes hold a year 1..9999, else -1.
int yearcheck(const unsigned char* digits);
