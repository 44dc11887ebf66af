/* qvrrun: the number and money conventions (decimal and thousands
   separators, currency symbols), the stored form of column values and the
   text of values of every type. */
#ifndef QVR_QVRRUN_CONV_H
#define QVR_QVRRUN_CONV_H

#include "qvrrun/values.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets up the number and money conventions once per process, from DBMONEY
   or, when it is unset, from the program locale: 0, or the failure of the
   lock (the next call then tries again). */
int rmoninit(void);
int _rmoninit(void);
/* Replaces the first '.' within len bytes of buf by the decimal separator. */
void rdecstr(char* buf, int len);
void _rdecstr(char* buf, int len);
/* Copies src with '.' as decimal point and no thousands separators into
   dst: 0, or -1273 when src is longer than len bytes (dst then not
   terminated). */
int gDecstrtoANSI(const char* src, char* dst, int len);
int _gdecstrtoansi(const char* src, char* dst, int len);
/* Addresses of the decimal separator, the thousands separator, the front
   and the back currency symbol (NUL-terminated texts). */
char* Mondecm(void);
char* _mondecm(void);
char* Monsep(void);
char* _monsep(void);
char* fnmonfront(void);
char* _fnmonfront(void);
char* fnmonback(void);
char* _fnmonback(void);

/* Writes v in the stored form of a column of type word t and length word
   L into out: 0 or a negative error (-1225 null into a NOT NULL column,
   -608 BYTE/TEXT against another type, -1222 float out of range, -1226
   DECIMAL too large for the column, the conversion errors). */
int rvaldata(const value_rec* v, unsigned char* out, int t, int L);
int _rvaldata(const value_rec* v, unsigned char* out, int t, int L);
/* Reads a stored form into v (v points into data for character types);
   always 0. */
int rdataval(const unsigned char* data, int t, int L, value_rec* v);
int _rdataval(const unsigned char* data, int t, int L, value_rec* v);
/* Writes the text of v into buf, in a field of w bytes (w 0: the whole
   text and a NUL), left-justified when left is not 0: 0, -1207 when the
   text is longer than w (buf then holds w '*'), or a conversion error. */
int rvalstr(const value_rec* v, char* buf, int w, int left);
int _rvalstr(const value_rec* v, char* buf, int w, int left);
/* Display width of a type of type word t and length word L. */
int rtypwidth(int t, int L);
int _rtypwidth(int t, int L);

#ifdef __cplusplus
}
#endif

#endif
