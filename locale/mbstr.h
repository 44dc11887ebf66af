/* Multibyte and wide string functions: copying and concatenation, searches
   for characters, sets and substrings, and access to the i-th character.
   Each comes as a terminated form (xn_, xn_full_), a counted form (_qvr_xn_)
   that takes a length per string (-1: terminated), and a wide twin (xn_wcs).
   Failures store their number through the errno hook of the first argument
   (locale or error object) and return -1 or null; a search that finds
   nothing returns null (or its count) with error number 0. */
#ifndef QVR_MBSTR_H
#define QVR_MBSTR_H

#include "locale/locrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Multibyte copy and concatenation. */
unsigned char* xn_full_mbscpy(xn_locrec* loc, unsigned char* dst, const unsigned char* src);
unsigned char* xn_full_mbscat(xn_locrec* loc, unsigned char* dst, const unsigned char* src);
unsigned char* xn_mbsncpy(xn_locrec* loc, unsigned char* dst, const unsigned char* src, int n);
unsigned char* xn_mbsncat(xn_locrec* loc, unsigned char* dst, const unsigned char* src, int n);
int _qvr_xn_mbscpy(xn_locrec* loc, unsigned char* dst, const unsigned char* src, int len);
int _qvr_xn_mbscat(xn_locrec* loc, unsigned char* dst, int dlen, const unsigned char* src, int slen);
int _qvr_xn_mbsncpy(xn_locrec* loc, unsigned char* dst, const unsigned char* src, int slen, int n);
int _qvr_xn_mbsncat(xn_locrec* loc, unsigned char* dst, int dlen, const unsigned char* src, int slen, int n);

/* Multibyte search. */
unsigned char* xn_full_mbschr(xn_locrec* loc, const unsigned char* s, const unsigned char* ch);
unsigned char* xn_full_mbsrchr(xn_locrec* loc, const unsigned char* s, const unsigned char* ch);
unsigned char* _qvr_xn_mbschr(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* ch,
                              int chlen);
unsigned char* _qvr_xn_mbsrchr(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* ch,
                               int chlen);
int xn_full_mbsspn(xn_locrec* loc, const unsigned char* s, const unsigned char* set);
int xn_full_mbscspn(xn_locrec* loc, const unsigned char* s, const unsigned char* set);
unsigned char* xn_full_mbspbrk(xn_locrec* loc, const unsigned char* s, const unsigned char* set);
int _qvr_xn_mbsspn(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* set, int setlen);
int _qvr_xn_mbscspn(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* set, int setlen);
unsigned char* _qvr_xn_mbspbrk(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* set,
                               int setlen);
unsigned char* xn_full_mbsmbs(xn_locrec* loc, const unsigned char* s, const unsigned char* sub);
unsigned char* _qvr_xn_mbsmbs(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* sub,
                              int sublen);
unsigned char* xn_full_getmbsi(xn_locrec* loc, const unsigned char* s, int i);
unsigned char* xn_full_putmbsi(xn_locrec* loc, unsigned char* s, int i, const unsigned char* ch);

/* Wide strings. */
xn_wcval* xn_wcscpy(xn_wcval* dst, const xn_wcval* src);
xn_wcval* xn_wcscat(xn_wcval* dst, const xn_wcval* src);
int _qvr_xn_wcscpy(void* obj, xn_wcval* dst, const xn_wcval* src, int n);
int _qvr_xn_wcscat(void* obj, xn_wcval* dst, int dlen, const xn_wcval* src, int slen);
xn_wcval* xn_wcsncpy(xn_wcval* dst, const xn_wcval* src, int n);
int _qvr_xn_wcsncpy(void* obj, xn_wcval* dst, const xn_wcval* src, int slen, int n);
xn_wcval* xn_wcsncat(xn_wcval* dst, const xn_wcval* src, int n);
int _qvr_xn_wcsncat(void* obj, xn_wcval* dst, int dlen, const xn_wcval* src, int slen, int n);
xn_wcval* xn_wcschr(void* obj, const xn_wcval* s, xn_wcval v);
xn_wcval* xn_wcsrchr(void* obj, const xn_wcval* s, xn_wcval v);
xn_wcval* _qvr_xn_wcschr(void* obj, const xn_wcval* s, int len, xn_wcval v);
xn_wcval* _qvr_xn_wcsrchr(void* obj, const xn_wcval* s, int len, xn_wcval v);
int xn_wcsspn(void* obj, const xn_wcval* s, const xn_wcval* set);
int xn_wcscspn(void* obj, const xn_wcval* s, const xn_wcval* set);
int _qvr_xn_wcsspn(void* obj, const xn_wcval* s, int slen, const xn_wcval* set, int setlen);
int _qvr_xn_wcscspn(void* obj, const xn_wcval* s, int slen, const xn_wcval* set, int setlen);
xn_wcval* xn_wcspbrk(void* obj, const xn_wcval* s, const xn_wcval* set);
xn_wcval* _qvr_xn_wcspbrk(void* obj, const xn_wcval* s, int slen, const xn_wcval* set, int setlen);
xn_wcval* xn_wcswcs(void* obj, const xn_wcval* s, const xn_wcval* sub);
xn_wcval* _qvr_xn_wcswcs(void* obj, const xn_wcval* s, int slen, const xn_wcval* sub, int sublen);

#ifdef __cplusplus
}
#endif

#endif
