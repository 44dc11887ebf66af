// The clock behind today's date: the system clock and local-time conversion
// by default, replaceable so tests can count conversions and move time.
#pragma once

#include <time.h>

namespace qvr {

struct today_clock {
  time_t (*now)();                         // seconds since 1970
  bool (*local)(time_t t, struct tm* out); // local calendar fields of t
};

// Installs c and returns the clock it replaces. Not for concurrent use.
today_clock set_today_clock(today_clock c);

}  // namespace qvr
