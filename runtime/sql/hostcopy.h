// Host-variable to host-variable copies: moving a value held in one host
// variable (of a C or SQL type) into another of a possibly different type,
// as GET DIAGNOSTICS does with its items.
#pragma once

// Copies the value at src (type srctype, srclen bytes) into dst (type
// dsttype, dstlen bytes), never writing past dstlen bytes. Character
// destinations: 100 char is blank-padded and ends with NUL, 108 fixed char is
// blank-padded without NUL, 109 string loses trailing blanks, 114 varchar
// ends with NUL; longer texts are cut. Returns 0, or an error that is also
// reported through the status setter: -486 for a type code that is not a
// host type (-1, or 200 and above outside by-reference mode) or a length that
// gives no room; -402 for a null host variable; -1260 for a pair of types
// this copy does not convert (only character and integer sources are
// converted, into character, integer and floating-point destinations);
// -1214 / -1207 when an integer does not fit a SMALLINT or a text field.
int sqhostcopy(const void* src, int srctype, int srclen, void* dst, int dsttype, int dstlen);
