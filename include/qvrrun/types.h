/* Type codes: SQL type codes 0-16 and C host-variable type codes 100-116. */
#ifndef QVR_QVRRUN_TYPES_H
#define QVR_QVRRUN_TYPES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes one value of an SQL or C type with declared length n occupies. */
int rtypmsize(int code, int n);
int _rtypmsize(int code, int n);
/* The SQL type of a C host-variable type (SQL codes pass through; else -1). */
int rtosqltype(int ctype);
int _rtosqltype(int ctype);
/* The C host-variable type of an SQL type (other values pass through). */
int rtoctype(int sqltype);
int _rtoctype(int sqltype);

#ifdef __cplusplus
}
#endif

#endif
