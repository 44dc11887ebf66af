// What the host-variable conversions take from the other value modules:
// DECIMAL text and floating-point conversions (qvrrun/values.h), and, with
// the signatures of their own modules, the plain text of a money text, the
// text of values and DATE text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "values/number/valrec.h"  // first: it chooses the runtime's own value_rec
#include "qvrrun/values.h"

// Writes the plain numeric text of at most len bytes of money text into out
// (size bytes, NUL-terminated; the text is cut to fit).
void monstrip(const char* text, int len, char* out, size_t size);

extern "C" {
// Writes the text of v into buf, in a field of w bytes (w 0: the whole text
// and a NUL): 0, -1207 when the text is longer than w (buf then holds w
// '*'), or a conversion error.
int rvalstr(const value_rec* v, char* buf, int w, int left);
// A DATE text under the DBDATE picture into *out: 0 or a DATE text error.
int rstrdate(const char* text, int32_t* out);
// The text of a DATE under the DBDATE picture into out: 0 or an error.
int rdatestr(int32_t date, char* out);
}
