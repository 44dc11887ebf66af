/* Descriptors: an sqlda header with its sqlitem entries describes host
   variables a statement sends or result columns it returns. */
#ifndef QVR_SQLDA_H
#define QVR_SQLDA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sqlitem {
  int16_t sqltype;     /* SQL type code in the low byte, flags 0x700 (0x100 not null);
                          -1 when never set */
  int16_t sqllen;      /* length; DECIMAL and MONEY: precision << 8 | scale */
  char* sqldata;       /* the value */
  int16_t* sqlind;     /* indicator: -1 null, 0 not null */
  char* sqlname;       /* column or item name */
  char* sqlformat;     /* format text */
  int16_t sqlitype;    /* SQL type code of the indicator data; -1 when never set */
  int16_t sqlilen;     /* length of the indicator data */
  char* sqlidata;      /* indicator value of a user-defined indicator type */
} sqlitem_t;

typedef struct sqlda {
  int16_t sqld;        /* number of items in use */
  sqlitem_t* sqlvar;   /* the first item; items follow each other */
  char desc_name[19];  /* name of a named descriptor (18 characters and NUL) */
  int16_t desc_occ;    /* number of items the block holds (named descriptors) */
  struct sqlda* desc_next;
} sqlda_t;

#ifdef __cplusplus
}
#endif

#endif
