// COBOL host items: the item codes 201-242 and the two moves between a value
// record and an item, valtocob (value to item) and cobtoval (item to value).
//
// The size argument is (L << 8) | S for the digit codes: S the implied
// decimal places, L the item length in bytes (display and packed, a separate
// sign byte counted) or the declared digits 1-18 (binary 217-220, 235-238).
// For the fixed-width codes 227-232 and 242 the size is the item length, 2
// or 4; 216 (4 bytes) and 241 (8 bytes) ignore it; for the character codes
// 233, 234, 240 and the date code 226 it is the item length. Items are read and
// written only within their length.
#pragma once

#include "values/number/valrec.h"  // first: it chooses the runtime's own value_rec

namespace qvr {

enum cobtype : int {
  COB_DISPLAY = 201,         // EBCDIC digits, unsigned
  COB_DISPLAY_LEAD = 202,    // sign in the zone of the first byte
  COB_DISPLAY_TRAIL = 203,   // sign in the zone of the last byte
  COB_DISPLAY_LEADSEP = 204, // separate leading sign byte
  COB_DISPLAY_TRAILSEP = 205,
  COB_PACKED_F = 206,        // packed, sign nibble 0xF
  COB_PACKED = 207,          // packed, sign nibble 0xD / 0xC
  COB_PACKED_NOSIGN = 208,   // packed, every nibble a digit
  COB_DIGITS = 210,          // bare digit values 0-9
  COB_DIGITS_TRAILSEP = 211, // bare digits, separate last byte 0x0D / 0x0C
  COB_ASCII_LEADPUNCH = 212, // overpunched first digit
  COB_ASCII_TRAILPUNCH = 213,
  COB_ASCII_LEAD40 = 214,    // negative: first digit plus 0x40
  COB_ASCII_TRAIL40 = 215,
  COB_INT4BE = 216,
  COB_BIN_U = 217,           // binary, big-endian, bytes by digits
  COB_BIN_S = 218,
  COB_BIN_U_NATIVE = 219,    // binary in machine order
  COB_BIN_S_NATIVE = 220,
  COB_ASCII = 221,
  COB_ASCII_LEAD10 = 222,    // negative: first digit minus 0x10
  COB_ASCII_TRAIL10 = 223,
  COB_ASCII_LEADSEP = 224,   // separate leading '-' / '+'
  COB_ASCII_TRAILSEP = 225,
  COB_BIN_U_248 = 235,       // as 217-220 with 2, 4 or 8 bytes
  COB_BIN_S_248 = 236,
  COB_BIN_U_248_NATIVE = 237,
  COB_BIN_S_248_NATIVE = 238,
};

// Sign state of the calling thread's last numeric conversion: 1 plus,
// 2 minus, 3 no sign seen.
int cobsignget();

// Bytes the item of a code and size argument occupies; 0 for an unknown
// code or a size that gives no item.
int cobitemsize(int code, int size);

}  // namespace qvr

// Stores v into the item at item (code, size as above). The indicator
// receives -1 for null, or the length needed when the item was too short and
// it was 0. Returns 0 or a negative error number, which is also reported as
// the statement status. Unknown codes give -22245.
int valtocob(const value_rec* v, void* item, int code, int size, short* ind);

// Makes v from the item at item. A given indicator below 0 makes v null
// without reading the item. Returns 0 or a negative error number, which is
// also the value library's error number and the statement status. Unknown
// codes give -22247. A character value made from an item points into the
// item or into the thread's work area (code 240), valid until the thread's
// next conversion.
int cobtoval(const void* item, int code, value_rec* v, int size, short* ind);
