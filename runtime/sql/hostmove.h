// The one mover of host values: bind values, descriptor items, GET
// DIAGNOSTICS items and typed indicators all move a value between host
// variables and value records here, with the null forms of rsetnull and
// risnull.
#pragma once

#include <stdint.h>
#include <string.h>

struct value_rec;

namespace qvr {

// The C type of a host type word: flag bits removed, SQL codes mapped, 102
// taken as 103.
int host_ctype(int t);

// Whether an SQL type code (flag bits allowed) is one of the character types.
bool is_sql_char_type(int sqltype);

// A short or a long of a host variable, at any alignment.
inline int16_t load_host16(const void* p) {
  int16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline int32_t load_host32(const void* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Whether a type word names a host type: 0, or -486 for -1, codes outside
// 0-16 and 100-116 and COBOL codes (200 and above) outside the by-reference
// entries. Inside them COBOL codes are host types.
int hosttypecheck(int type);

// A host variable of a C type (SQL codes are taken as their C type) into a
// value record through rcvarval; ind, when given and negative, makes the
// value null, and so does data holding its type's null form (risnull).
// A COBOL item (by-reference mode only) moves through cobtoval with len as
// its size argument. Returns 0 or a code: -486 for a type that is no host
// type (-1, codes outside 0-16 and 100-116, COBOL codes of 200 and above
// outside the by-reference entries), -1260 for a missing variable, the
// COBOL conversion's error for a COBOL item, -1213 for a DECIMAL-like
// record whose digit count is out of range, -1207 for a text longer than a
// value can carry.
int hosttoval(const void* data, int type, value_rec* v, int len, const int16_t* ind);

// A value record into a host variable of a C type through rvalcvar; *ind
// (when given) receives -1 for null, the value's full length when a text
// was cut, 1 when the move failed, else 0. Character destinations take
// len - 1 characters and a NUL (100 blank-padded, 109 without trailing
// blanks, 114 not padded; len 0 means the variable holds the whole text),
// 108 takes len characters blank-padded and no NUL; a value whose text does
// not fit fills the destination with '*' and gives -1207. A COBOL item
// (by-reference mode only) is written by valtocob with len as its size
// argument. Returns 0 or the
// conversion's error (-486 as above, -1260, -1213, -1214, -1215, -1222,
// -1223, -1235, -1263, -1268, -1269, -608...). A failed integer conversion
// still stores its result (the null form, or the low bits of a value out of
// range), as the conversions define it; other targets are left as the
// failing step left them.
int valtohost(const value_rec* v, void* data, int type, int len, int16_t* ind);

// Moves the value of one host variable into another through a value record:
// 0, -402 for a missing variable, or a code of the two steps above. Text
// sources are read up to their NUL within srclen bytes (108 exactly srclen).
int hostmove(const void* src, int srctype, int srclen, void* dst, int dsttype, int dstlen);

}  // namespace qvr
