/* Character-map objects (".cmo"): which byte sequences are the characters of
   a code set, and the symbolic name of each character.  A charmap record is
   loaded once and then only read; its first 32-bit word (its errslot)
   receives the error number of the last failing call on it.  These calls are
   for tools and applications; the runtime does not use them. */
#ifndef QVRLOC_CHARMAP_H
#define QVRLOC_CHARMAP_H

#include "qvrloc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xn_cmrec xn_cmrec;

/* Room of one name slot of xn_mbtosymlist: '<', a name of at most 70
   characters each escaped, '>' and the terminator. */
#define XN_CM_SLOT 143

/* Loads the charmap of the code set of a locale specification (or, when the
   specification names no code set, the file of that name), from dir when
   it is not NULL or empty, else through the object-file search.  Returns 0
   with the record in *out, or -1: *out then holds a static record with
   error 3 (no memory) or 8 (no file), or the record carrying the reason
   (11 malformed object, 51 wrong compiler version, 3 no memory).  Whatever
   *out holds goes to xn_cm_unload. */
int xn_cm_load(xn_cmrec** out, const char* spec, const char* regpath, const char* dir);
/* Releases a record; NULL and the static records are left alone. */
void xn_cm_unload(xn_cmrec* cm);

int xn_cm_srcver(xn_cmrec* cm);
int xn_cm_cmpver(xn_cmrec* cm);
const char* xn_cm_csname(xn_cmrec* cm);

/* Length of the character at s within n bytes; 0 for s NULL; -1 with 1 (not
   a character) or 7 (incomplete, or n 0). */
int xn_cm_mblen(xn_cmrec* cm, const unsigned char* s, int n);
int xn_mb_cm_max(xn_cmrec* cm);
int xn_mb_cm_min(xn_cmrec* cm);

/* Symbol text: "<name>" per character, '<' and '\' in a name escaped by '\'.
   The conversions return the count written with the terminator, or -1 with
   the reason on the record; the cursor stops at the first character or
   symbol not converted.  An output area too small for the next symbol or
   character gives 9, with what fitted written and terminated. */
int xn_mbstosyms(xn_cmrec* cm, char* out, int room, const unsigned char** src, int srclen);
int xn_wcstosyms(xn_cmrec* cm, char* out, int room, const xn_wcval** src, int count);
int xn_symstombs(xn_cmrec* cm, unsigned char* out, int room, const char** src);
int xn_symstowcs(xn_cmrec* cm, xn_wcval* out, int count, const char** src);
/* Every name of the character at s as symbol text, slot i (XN_CM_SLOT
   bytes) for i below count; returns how many names the character has. */
int xn_mbtosymlist(xn_cmrec* cm, char* out, int count, const unsigned char* s, int n);

#ifdef __cplusplus
}
#endif

#endif
