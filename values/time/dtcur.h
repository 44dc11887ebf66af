// The current time of the thread and DATETIME values from a clock value.
#pragma once

#include <time.h>

#include "values/number/valrec.h"  // first: it chooses the runtime's own value_rec
#include "qvrrun/dates.h"

// With a value, makes it the calling thread's current time (the caller
// keeps owning it); with null, the clock is read again.
void setdtnow(const dec_rec* value);
// The local time of t under qualifier q (which must start at YEAR), with
// fraction digits 0: 0, or -1268 with a null out.
int dtfromtime(time_t t, int q, dec_rec* out);
