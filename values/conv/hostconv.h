// Host-variable conversions inside the runtime: the routines of
// include/qvrrun/hostvar.h plus the internal ones (todbl without the null
// test, tomoney, todblchar) and the marker of values made from locators.
#pragma once

#include <stdint.h>

#include "values/number/valrec.h"  // first: it chooses the runtime's own value_rec
#include "qvrrun/hostvar.h"

namespace qvr {

// The spare word of a value record that rcvarval made from a locator
// variable (its union then holds the locator's address).
constexpr int16_t kFromLocator = 0x71;

// Largest text a value record carries (its length is 16 bits).
constexpr int kValueTextMax = 32767;

}  // namespace qvr

// The value as a double; 0 on failures (the error number says which). The
// indicator is not tested.
double todbl(const value_rec* v);
// As todecimal, a money text first losing its symbols and separators.
int tomoney(const value_rec* v, dec_rec* out);
// A character value as a double through DECIMAL: -1213 for invalid text,
// -1223 when the DECIMAL cannot become a double.
double todblchar(const value_rec* v);
