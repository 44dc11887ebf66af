#pragma once

#include <stddef.h>
#include <string.h>

namespace qvr {

// Copies text into a fixed field of cap bytes (cap at least 1): at most
// cap - 1 bytes of it, then a NUL. A null text leaves the field empty; the
// text may lie inside the field. Returns the number of bytes copied.
inline size_t copy_field(char* field, size_t cap, const char* text) {
  size_t n = text != nullptr ? strnlen(text, cap - 1) : 0;
  if (n > 0) memmove(field, text, n);
  field[n] = '\0';
  return n;
}

}  // namespace qvr
