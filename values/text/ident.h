// Small locale-aware routines around names and text: the check of cursor
// and statement names, quoting of identifiers against the SQL reserved
// words, a collation comparator and a duplicate filter for sorted name
// lists, the all-blank test, and multibyte counting. Character classes are
// those of the program locale of xnv_env. Nothing here keeps state besides
// the reserved-word table.
#pragma once

#include <stdint.h>

#include "qvrloc.h"
#include "values/locenv/csconv.h"  // has8bit

struct xn_locrec;

// Longest cursor or statement name, in bytes.
enum { IDENT_MAX = 18 };

// Checks a cursor or statement name of 1 to 18 bytes (trailing blanks
// counted). With delimident non-null: letters, digits, punctuation and
// blanks; otherwise a letter or '_' first, then letters, digits or '_'.
// Returns 0 with the name copied into out (at least 19 bytes) without its
// trailing blanks; -1 for an invalid name (out may hold a partial copy) or
// when the program locale cannot be set up.
int chkident(const char* name, const char* delimident, char* out);

// The room quoteident needs for an identifier of len bytes: every byte may
// be a doubled quote, plus the two quotes and the NUL.
inline int quoteident_room(int len) { return 2 * len + 3; }

// Copies the identifier into out (quoteident_room(strlen) bytes), in double
// quotes with inner quotes doubled when DELIMIDENT is set and the name is
// not a plain lower-case identifier or is a reserved word; otherwise as it
// stands, trailing blanks included. When the name cannot be converted to
// wide characters, or no memory is left for the quoted form, out holds the
// name without its trailing blanks. A null identifier gives an empty out.
void quoteident(const char* ident, char* out);

// Number of rows of the reserved-word table.
int rsvwordcount();
// The word of row i (null past the end).
const char* rsvwordat(int i);

// The row of the word (compared in lower case) and its flag in *flag
// (1: a word every SQL dialect reserves). -1 when it is no reserved word
// (*flag 0) or 19 bytes or longer (*flag untouched). flag may be null.
int rsvwordfind(const char* word, int32_t* flag);

// qsort comparator over two pointers to text pointers, by the program
// locale's collation: negative, 0 or positive.
int collstrcmp(const void* a, const void* b);

// Removes adjacent duplicates from the array in place (the first text is
// compared with a single blank, so a leading " " entry goes too). Returns
// the new count.
int struniq(char** texts, int count);

// 1 when every byte before the NUL is white space (blank, tab, newline,
// vertical tab, form feed, carriage return); also for an empty or null
// text. Bytes of 0x80 and above are never white space.
int allblank(const char* text);

// Bytes of the longest prefix of text whose display widths add up to at
// most width; stops before a NUL, a character of width below 1 and an
// invalid character. 0 for a null or empty text or a width below 1.
int mbswidthbytes(const char* text, int width, xn_locrec* loc);

// How many of the first n wide characters (stopping at a 0) are left when
// the final run of blanks is removed.
int wcstrimlen(const xn_wcval* ws, int n);

// Copies the character at src to dst (room for 4 bytes), stores its byte
// count in *len and returns its wide value: the first byte's value for a
// one-byte or invalid character. A null src gives 0 with *len 0.
xn_wcval mbgetchar(xn_locrec* loc, const char* src, char* dst, int* len);

// Characters in the first bytes bytes of text, stopping at a NUL; -1 for
// an invalid or incomplete character.
int mbscount(xn_locrec* loc, const char* text, int bytes);

// Bytes of the whole characters of the program locale that fit in the
// first bytes bytes of text, stopping at a NUL or an invalid or incomplete
// character. The first argument is not read.
int mbsnbytes(const void* unused, const char* text, int bytes);
