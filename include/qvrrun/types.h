/* Type codes: SQL type codes 0-16 and C host-variable type codes 100-116. */
#ifndef QVR_QVRRUN_TYPES_H
#define QVR_QVRRUN_TYPES_H

#ifdef __cplusplus
extern "C" {
#endif

/* SQL type codes: the low five bits of a 16-bit type word (a column's, a
   descriptor item's sqltype, a tagged value's type). */
enum sqltypecode {
  SQLCHAR = 0,     /* CHAR */
  SQLSMINT = 1,    /* SMALLINT */
  SQLINT = 2,      /* INTEGER */
  SQLFLOAT = 3,    /* FLOAT */
  SQLSMFLOAT = 4,  /* SMALLFLOAT */
  SQLDECIMAL = 5,  /* DECIMAL */
  SQLSERIAL = 6,   /* SERIAL */
  SQLDATE = 7,     /* DATE */
  SQLMONEY = 8,    /* MONEY */
  SQLNULL = 9,     /* no type */
  SQLDTIME = 10,   /* DATETIME */
  SQLBYTES = 11,   /* BYTE */
  SQLTEXT = 12,    /* TEXT */
  SQLVCHAR = 13,   /* VARCHAR */
  SQLINTERVAL = 14,/* INTERVAL */
  SQLNCHAR = 15,   /* NCHAR */
  SQLNVCHAR = 16   /* NVARCHAR */
};

/* Flag bits above the code in a type word, and the mask that removes them. */
enum {
  SQLNONULL = 0x100,    /* the column refuses nulls */
  SQLTYPEFLAGS = 0x700,
  SQLTYPEMASK = 0xF8FF
};

/* C host-variable type codes: what a host variable is, as the application
   tells the runtime (descriptor items, GET DIAGNOSTICS lists, conversions). */
enum ctypecode {
  CCHARTYPE = 100,    /* char array, NUL-terminated text (n + 1 bytes) */
  CSHORTTYPE = 101,   /* int16_t */
  CINTTYPE = 102,     /* int, taken as CLONGTYPE */
  CLONGTYPE = 103,    /* int32_t */
  CFLOATTYPE = 104,   /* float */
  CDOUBLETYPE = 105,  /* double */
  CNOTYPE = 106,      /* no type */
  CDECIMALTYPE = 107, /* dec_rec */
  CFIXCHARTYPE = 108, /* fixed-length character field of exactly n bytes */
  CSTRINGTYPE = 109,  /* NUL-terminated text, trailing blanks trimmed on output */
  CDATETYPE = 110,    /* int32_t day number, 1 = 1900-01-01 */
  CMONEYTYPE = 111,   /* dec_rec holding MONEY */
  CDTIMETYPE = 112,   /* dtime_rec */
  CLOCATORTYPE = 113, /* loc_rec locator of a BYTE or TEXT value */
  CVCHARTYPE = 114,   /* variable-length character array, NUL-terminated */
  CINVTYPE = 115,     /* intv_rec */
  CFILETYPE = 116     /* fixed-length byte buffer of n bytes */
};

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
