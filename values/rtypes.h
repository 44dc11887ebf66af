// Type codes: SQL type codes (0-16) and C host-variable type codes (100-116).
#pragma once

#include <stdint.h>

// Numbers the SQL types from 0 and the C host-variable types from 100, so a single int can carry
// either kind of code and rtosqltype and rtoctype can tell them apart by range.
enum sqltypecode : int {
  SQLCHAR = 0, SQLSMINT, SQLINT, SQLFLOAT, SQLSMFLOAT, SQLDECIMAL, SQLSERIAL, SQLDATE,
  SQLMONEY, SQLNULL, SQLDTIME, SQLBYTES, SQLTEXT, SQLVCHAR, SQLINTERVAL, SQLNCHAR, SQLNVCHAR
};

enum ctypecode : int {
  CCHARTYPE = 100, CSHORTTYPE, CINTTYPE, CLONGTYPE, CFLOATTYPE, CDOUBLETYPE, CNOTYPE,
  CDECIMALTYPE, CFIXCHARTYPE, CSTRINGTYPE, CDATETYPE, CMONEYTYPE, CDTIMETYPE, CLOCATORTYPE,
  CVCHARTYPE, CINVTYPE, CFILETYPE
};

extern "C" {
int rtypmsize(int code, int n);
int rtosqltype(int ctype);
int rtoctype(int sqltype);
}
