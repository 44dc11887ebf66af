// Hook-shaped functions of the runtime that have no export name, and the
// date behind the currdate hook.
#pragma once

#include <stdio.h>

#include "qvrhook.h"

// fseek through the C-library table; -1 for a null stream.
int hookfseek(FILE* stream, long offset, int origin);
// ftell of the C run-time; -1 for a null stream.
long hookftell(FILE* stream);
// Puts NAME=value into the process environment: 0, -2 without memory, -1
// when the text has no '=' within its first 81 characters.
int hookputenv(const char* text);

namespace qvr {
// Today's date from the current time of dtnow (the thread's override when
// set): false when the thread has no state yet, so the clock must be read.
bool today_from_dtnow(xn_daterec* date);
}  // namespace qvr
