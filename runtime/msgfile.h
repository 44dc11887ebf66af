// Message files: texts by number from the compiled message files, and the
// search that finds those files (and the other data files kept beside them).
#pragma once

// The path of a message-directory file as the search finds it (a pointer into
// the thread's state), an empty text when no candidate exists, or null when
// no path fits.
const char* rt_rmsgfname(const char* name);

#include <stdint.h>

// The text of message number into buf (size taken as signed 16-bit; the text
// always ends with NUL), its length through len when not null. Returns 0,
// -1232 when the text was cut, or the search's error (-1227..-1231, -406).
int msgtext(int number, char* buf, int16_t size, int* len, const char* locale);
