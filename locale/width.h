/* Trailing blanks and display widths. A trailing blank of a multibyte
   string is a character of class "blank" that is not of class "cntrl"; of
   a wide string, for the lengths a value of class "space" but not "cntrl",
   for the truncation any value of class "space". A printable character is
   two columns wide when it is of the locale-defined class "full_width",
   else one; the NUL character takes none; other characters have no width
   (error 7). */
#ifndef QVR_WIDTH_H
#define QVR_WIDTH_H

#include "locale/locrec.h"

#ifdef __cplusplus
extern "C" {
#endif

int xn_mbsntslen(xn_locrec* loc, const unsigned char* s);
int _qvr_xn_mbsntslen(xn_locrec* loc, const unsigned char* s, int len);
int xn_mbsntsbytes(xn_locrec* loc, const unsigned char* s);
int _qvr_xn_mbsntsbytes(xn_locrec* loc, const unsigned char* s, int len);
int xn_wcsntslen(xn_locrec* loc, const xn_wcval* ws);
int _qvr_xn_wcsntslen(xn_locrec* loc, const xn_wcval* ws, int len);
unsigned char* xn_mbsntstrunc(xn_locrec* loc, unsigned char* s);
void xn_wcsntstrunc(xn_locrec* loc, xn_wcval* ws);
int xn_wcwidth(xn_locrec* loc, xn_wcval v);
int xn_mbwidth(xn_locrec* loc, const unsigned char* s);
int xn_wcswidth(xn_locrec* loc, const xn_wcval* ws, int n);
int xn_mbswidth(xn_locrec* loc, const unsigned char* s, int n);
int xn_wcspwidth(xn_locrec* loc, const xn_wcval* first, const xn_wcval* last);
int xn_mbspwidth(xn_locrec* loc, const unsigned char* first, const unsigned char* last);

#ifdef __cplusplus
}
#endif

#endif
