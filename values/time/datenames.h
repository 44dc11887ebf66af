// The day and month names of the message file: seven day names, twelve
// abbreviated and twelve full month names, each message holding its names
// separated by '|'. They are loaded once for the process and kept.
#pragma once

// Message numbers of the name lists.
enum { MSG_DAYNAMES = 1200, MSG_ABMONNAMES = 1201, MSG_MONNAMES1 = 1206, MSG_MONNAMES2 = 1207 };

// The loaded names; every entry points at a NUL-terminated name (an empty
// one when its message held fewer names).
struct datenames {
  const char* day[7];
  const char* abmon[12];
  const char* mon[12];
};

// Loads the four name lists when they are not loaded yet. On failure the
// value-library error number holds the message service's code (-1211 when
// memory runs out) and nothing is kept, so a later call tries again.
void datenamesload();
// Reads message number into a new copy (kept by the caller through *copy,
// released with cl_ext_free) and points up to entries table slots at its
// '|'-separated names; slots beyond the names found are left as they were.
// Returns 0, or the error it also stores as the value-library error number.
int msgnamelist(int message, const char* table[], int entries, char** copy);
// The loaded names, or null before a load succeeded.
const datenames* datenamesget();
