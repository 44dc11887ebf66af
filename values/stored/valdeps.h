// What the stored form and the text of values take from the other value
// modules: the single-target conversions of values, the DECIMAL and
// floating-point text and conversions, and the DATE, DATETIME and INTERVAL
// writers.
#pragma once

#include <stdint.h>

#include "values/number/valrec.h"  // first: it chooses the runtime's own value_rec
#include "qvrrun/dates.h"
#include "qvrrun/hostvar.h"
#include "qvrrun/values.h"
#include "values/conv/hostconv.h"
#include "values/number/dectext.h"

extern "C" {
// The text of a DATE under the current date format into out: 0 or an error.
int rdatestr(int32_t date, char* out);
}
