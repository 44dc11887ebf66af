// C-library calls in front of which text changes code set: file names go
// to the operating system in its code set, file input comes back in the
// program's, and printed string arguments that come from the database are
// converted to the program's code set (or, for osfprintf, everything to the
// operating system's). Without the converter a wrapper is its wrapped call.
// The name wrappers' csaccess and cschdir live with the csconv family.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

struct xn_cvrec;

// Room for a converted name with its NUL.
enum { CS_FOPEN_ROOM = 129, CS_NAME_ROOM = 128 };

// fopen, creat, open and stat on the name in the operating system's code
// set. A name that cannot be converted, or whose converted form does not
// fit its room, fails without touching the file system (null or -1; a
// conversion error is recorded as the thread's locale error). A null name
// fails the same way. csopen passes mode 0666 (less the umask) when the
// flags create a file.
FILE* csfopen(const char* name, const char* mode);
int cscreat(const char* name, mode_t perm);
int csopen(const char* name, int flags);
int csstat(const char* name, struct stat* st);

// The next byte of the stream's text in the program's code set: 0-255, -1
// at end of file or on a conversion error (then the thread's locale error is
// -23103), -406 without the thread's state. Bytes of a character converted
// to several are handed out on the following calls without reading the
// stream; they are kept per thread, not per stream.
int csgetc(FILE* stream);

// Replaces each of the first count entries (up to a null one) by a copy
// converted with handle, allocated from the C-library table; the replaced
// strings are not freed. 0 (also for a null handle), or -1 when the locale
// cannot be set up or a conversion fails (-23102 recorded); entries before
// the failing one stay replaced.
int csconvargv(xn_cvrec* handle, int count, char** argv);

// Formatted output whose string arguments come from the database: mode 0
// converts the %S arguments from the database code set (printed as %s),
// mode 1 both %s and %S. The format is the caller's; conversions are
// printed one at a time, each with its own argument. Conversions of other
// shapes (%n, '*' widths or precisions, positional arguments, length
// modifiers other than l with d i o u x X) are printed as they stand and
// take no argument. 0, or -1 for a null format or without memory.
int csvfprintf(int mode, FILE* stream, const char* format, va_list ap);
int csfprintf(FILE* stream, const char* format, ...);
int csprintf(const char* format, ...);
int csfprintfs(FILE* stream, const char* format, ...);
int csprintfs(const char* format, ...);

// Formatted output with the format and the %s arguments converted to the
// operating system's code set; conversions as for csvfprintf, except that
// %S is printed as it stands. Without that converter the C library's
// vfprintf prints. The count printed, or -1 when
// a conversion or the print fails (nothing is printed when a conversion
// fails).
int osfprintf(FILE* stream, const char* format, ...);
