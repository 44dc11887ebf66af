// INTERVAL values as text under a %-format. The runtime does this itself:
// the scanner rewrites the text as ANSI INTERVAL text and reads that, the
// printer takes the ANSI text of the value and prints its fields one by one.
// Both work through an intermediate qualifier that spans exactly the units
// the format names, with leading precision 9.
#pragma once

#include "values/number/valrec.h"  // first: it chooses the runtime's own value_rec
#include "qvrrun/dates.h"

// The format used when neither the caller nor DBTIME gives one.
inline constexpr const char* INVFMT_DEFAULT = "%Y-%m-%d %H:%M:%S";

// Room of the ANSI text the scanner builds: a leading field of up to 29
// digits with its sign and separator, the fixed places of the other fields
// and the NUL.
constexpr int INV_ANSIMAX = 64;

// Positions of the fields located in an ANSI text, by unit code / 2
// (YEAR 0 ... SECOND 5) and INV_FRACTION for the fraction digits.
enum { INV_FRACTION = 6, INV_NFIELDS = 7 };

// The format of the default rule: format when not null, else DBTIME when
// set, else INVFMT_DEFAULT. The result is not a copy.
const char* invfmtdefault(const char* format);
// The intermediate qualifier of a format's units start to end.
int invmidqual(int start, int end);
// Rewrites text, read under format, as ANSI INTERVAL text of the units
// start to end into ansi (INV_ANSIMAX bytes). Returns 0, or -1277 (text
// that does not follow the format), -1271 (a fraction without '.'), -1276
// (a DATETIME directive or unknown letter), -1275 (no directive, a bad
// width or fraction digit), -1263 (a field with more digits than the format
// allows), -1261 (a leading field of more than 29 digits), or the error of
// loading the name tables.
int invscanfmt(const char* text, char* ansi, const char* format, int start, int end);
// Prints the fields of the ANSI text of an INTERVAL of units start to end
// under format into out (len bytes, NUL included). Returns 0, -1273 when
// the text does not fit, -1276, -1275, or the error of loading the name
// tables; out always ends with a NUL within len.
int invprintfmt(const char* ansi, const char* format, char* out, int len, int start, int end);
// Points fields[unit / 2] at each field of the ANSI text from start to end
// (the leading one at its sign), fields[INV_FRACTION] at the fraction digits
// when end is a FRACTION(n); the others become null.
void fieldlocate(int start, int end, const char* fields[INV_NFIELDS], const char* ansi);
