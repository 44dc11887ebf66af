// Finding and opening the library's object files, the debug log, the token
// readers every file reader parses with, and small shared helpers.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "qvrloc.h"

// Object-file kinds and versions of the search.
#define XN_KIND_LC "lc"
#define XN_VER_LC "11"
#define XN_KIND_CM "cm"
#define XN_VER_CM "3"
#define XN_KIND_CV "cv"
#define XN_VER_CV "9"

// Length of the work buffer every path is built in.
#define XN_PATHBUF 1024

FILE* xn_objopen(void* object, const char* name, const char* kind, const char* version, int crtflag);
FILE* xn_openmarked(void* object, const char* name);
void xn_dbglog(const char* text);

void xn_rdskip(FILE* stream);
int xn_rdint(FILE* stream);
double xn_rdfloat(FILE* stream);
int xn_rdhexn(FILE* stream, int n);
int xn_rdhex2(FILE* stream);
int xn_rdhexdigit(FILE* stream);
int xn_rdword(char* buf, int size, FILE* stream);

void* xn_alloc(size_t size);
void xn_release(void* p);
const char* xn_getenvnz(const char* name);
int xn_ndigits(int32_t value, int base);
int xn_undigits(uint32_t value, int base);

namespace qvr {

// Strict readers for the file loaders: each returns false (nothing stored)
// when the stream ends or the text is not of the expected form.
bool read_int(FILE* stream, int* out);
bool read_float(FILE* stream, double* out);
bool read_hex(FILE* stream, int n, int* out);

// True for the C library's white space (of the character as a signed byte).
inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Logs a message with one %s substitution (the text is never a format).
void dbglog_with(const char* prefix, const char* arg);

// The base directory searched when neither XN_PATH nor QUORVANTDIR is set:
// the installation tree the library sits in (the parent of its directory).
const char* install_prefix();

// True when this thread's last xn_objopen or xn_openmarked failed for want
// of memory (error 3) rather than for a missing file.
bool open_failed_for_memory();
void reset_open_failure();

// The getenv hook's value of a setting that chooses a file or directory
// (NULL when unset or empty). A set-id process ignores a value that its
// process environment holds: the caller must not choose its files.
const char* file_setting(const char* name);

// Forgets the debug settings and closes the log, so that the next message
// reads them again (tests only).
void debug_reset();

}  // namespace qvr
