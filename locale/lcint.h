// Internal helpers shared by the locale record, its object-file readers and
// the creation and setlocale code.
#pragma once

#include <string.h>

#include "locale/locrec.h"
#include "locale/objfile.h"

namespace qvr {

// True for the two static failure records (and NULL).
bool is_static_locale(const xn_locrec* loc);

// Number of bytes before the first run of four zero bytes.
size_t str4len(const unsigned char* s);

// A new copy of n bytes followed by four zero bytes; NULL without memory.
unsigned char* new_str4(const void* bytes, size_t n);

// Releases the numeric or monetary part of the localeconv block.
void lconv_free_numeric(xn_lconv* lc);
void lconv_free_monetary(xn_lconv* lc);

// Releases an array of count owned pointers and the array.
void free_ptr_array(void** arr, int count);

// Releases the eras (records with their strings and the pointer array).
void free_eras(xn_locrec* loc);

// Reads a whole locale object from an open stream into all six categories
// of an empty record: 0, or -1 with the record's error slot set.
int read_object(FILE* stream, xn_locrec* loc);

// Steps of work the collation readers of this thread have taken so far (rows
// classified, strings attached, weight comparisons): tests bound it.
long collation_steps();

// Code-value order placeholders installed in the collation slots.
int codeorder_coll(xn_locrec* loc, const unsigned char* a, const unsigned char* b);
int codeorder_ncoll(xn_locrec* loc, const unsigned char* a, int la, const unsigned char* b, int lb);
int codeorder_xfrm(xn_locrec* loc, unsigned char* out, const unsigned char* s, int n);

// The 16-bit value a trie slot holds (values are kept in host order).
inline unsigned trie_u16(const unsigned char* slot) {
  uint16_t v = 0;
  if (slot != nullptr) memcpy(&v, slot, sizeof v);
  return v;
}

// Copies at most n - 1 bytes of src into dst and ends it with a zero byte.
inline void copy_name(char* dst, const char* src, size_t n) {
  size_t l = src ? strnlen(src, n - 1) : 0;
  if (l) memcpy(dst, src, l);
  dst[l] = '\0';
}

}  // namespace qvr
