/* Character stream input and output: whole multibyte characters, wide
   values and lines of them, read and written through the library's file
   hooks (fgetc, feof, ferror, fwrite) or through caller-supplied byte
   callbacks. A character is never split: input is read byte by byte until
   the character-type table says it is complete. Errors: 1 illegal
   sequence or value, 2 null argument, 7 end of input inside a character,
   13 the sink or the fwrite hook failed or the file's error indicator is
   set, 14 output buffer too small, 16 end of file before a character, 17
   end of input while the file shows neither end of file nor an error. */
#ifndef QVR_MBSTREAM_H
#define QVR_MBSTREAM_H

#include <stdio.h>

#include "locale/locrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the next byte (0 to 255), or -1 when there is none. */
typedef int (*xn_bytesource)(void* user);
/* Takes one byte; returns -1 on failure, anything else on success. */
typedef int (*xn_bytesink)(int byte, void* user);

int xn_getmb(xn_locrec* loc, unsigned char* out, xn_bytesource source, void* user, int* outlen);
int xn_putmb(xn_locrec* loc, const unsigned char* ch, int n, xn_bytesink sink, void* user, int* outlen);
int _qvr_xn_putmb(xn_locrec* loc, const unsigned char* ch, int n, xn_bytesink sink, void* user, int* outlen);
int xn_full_fgetmb(xn_locrec* loc, unsigned char* out, FILE* file);
xn_wcval xn_full_fgetwc(xn_locrec* loc, FILE* file);
unsigned char* xn_fgetmbs(xn_locrec* loc, unsigned char* buf, int size, FILE* file);
xn_wcval* xn_fgetwcs(xn_locrec* loc, xn_wcval* buf, int n, FILE* file);
const unsigned char* xn_fputmb(xn_locrec* loc, const unsigned char* ch, FILE* file);
xn_wcval xn_fputwc(xn_locrec* loc, xn_wcval v, FILE* file);
int xn_fputmbs(xn_locrec* loc, const unsigned char* s, FILE* file);
int xn_fputwcs(xn_locrec* loc, const xn_wcval* ws, FILE* file);

#ifdef __cplusplus
}
#endif

#endif
