// The stored form of column values and the text of values: value records
// to and from the stored form of a column's type, values as text in a field
// of a given width, and the display width of a type.
#pragma once

#include <stdint.h>

#include "values/number/valrec.h"
#include "qvrrun/conv.h"

// Bytes of the stored form of a column of type word t and length word L
// (0 for types without one).
int rstoredlen(int t, int L);
// rdataval into a local record, then rvalstr.
int datavalstr(const unsigned char* data, int t, int L, char* buf, int w, int left);
// Display width of a DATE under the current date format (cached once it is
// not 0).
int datewidth();
// Forgets the cached DATE width. For tests.
void datewidth_forget();
