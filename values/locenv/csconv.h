// Conversion of text between the client, database and operating-system code
// sets (the csconv family), the split of a database name that names its
// server, and the file-name wrappers that convert a name to the operating
// system's code set first. Every routine records its failure as the thread's
// locale error and returns -1.
#pragma once

#include <stdint.h>

#include "runtime/core/tls.h"
#include "qvr/sqlerr.h"

struct xn_cvrec;

// A growable output buffer owned by the caller: capacity and data (4 bytes
// larger than the capacity).
using csconvbufrec = convbuf;


// Converts src (terminated when count is null: its NUL is converted too;
// else *count bytes, and *count becomes the bytes left unconverted) into dst
// of dstsize bytes. Returns the bytes written; 0 without a converter, when
// the source is copied (cut to dstsize bytes, with *trunc set, when it does
// not fit). *trunc is 1 when the output ran out. -1 on failure.
int csconv(xn_cvrec* cv, const char* src, int* count, char* dst, int dstsize, int* trunc);

// Converts the text in place, keeping at most keep bytes (*trunc set when
// some were dropped); the caller's count is not changed and no NUL is added.
// Returns the converted length, 0 without a converter (text untouched), -1.
int csconvinplace(xn_cvrec* cv, char* text, int* count, int keep, int* trunc);

// Converts into a new buffer stored in *out (the caller frees it with the
// C-library table's free). Returns the bytes written, 0 without a converter
// (the text copied), -1 with *out null.
int csconvdup(xn_cvrec* cv, const char* src, int* count, char** out);

// The length of the source after conversion (with its NUL for a terminated
// source); -1 on failure. The caller's count is not changed.
int csconvlen(xn_cvrec* cv, const char* src, const int* count);

// Converts into the record's data, enlarging it as needed (the old data stay
// when that fails). Returns the bytes written, 0 without a converter, -1.
int csconvbuf(xn_cvrec* cv, const char* src, int* count, csconvbufrec* rec);

// Splits database@server, //server/database, //server or a plain database
// name into the two buffers (sizes include the NUL). *ispath is 1 when the
// database part holds a '/' (after the leading one of the slash form);
// *slashform is 1 for the // form. 0, or -1 for a null or empty name, an
// empty server part or a part that does not fit.
int splitdbname(const char* name, char* server, int serversize, char* database, int dbsize, int* ispath,
                int* slashform);

// access() on the name in the operating system's code set (at most 128
// bytes): 0 when access is possible; -1 on a failed access, a failed
// conversion or a name that does not fit.
int csaccess(const char* name, int mode);

// chdir() on the name in the operating system's code set (at most 1025
// bytes): 0 on success, -1 otherwise.
int cschdir(const char* name);

// 1 when a byte of 128 or more occurs before the terminating NUL, else 0
// (0 for null).
int has8bit(const char* text);

// The value in the program's code set, converted with the
// operating-system-to-program converter: a string kept for the process and
// handed out again for the same value, so repeated lookups of a setting do
// not each leave a copy behind. Null when the conversion fails.
const char* csfromos_kept(xn_cvrec* cv, const char* value);

// The byte length of the character at p (at most n bytes examined) in the
// program locale: 1 in a single-byte locale or before the locale is set up,
// 0 at a NUL, a value below 0 when the bytes do not form a character.
int xnv_charlen(const char* p, int n);
