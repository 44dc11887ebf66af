// Maps between SQL and C type codes and the memory size of a type.
#include "values/rtypes.h"

#include "runtime/export.h"

namespace {
// Size of a large-object locator host variable.
constexpr int kLocatorSize = 64;
// Size of a DECIMAL record and of a DATETIME/INTERVAL record.
constexpr int kDecSize = 22;
constexpr int kDtimeSize = 24;
}  // namespace

// The memory size of one value of an SQL type (0-16) or C type (100-116) with
// the declared length n. The code is not masked: a word with flag bits, and
// any code not listed, gives 0.
QVR_API int rtypmsize(int code, int n) {
  switch (code) {
    case SQLCHAR: case SQLNCHAR: return n + 1;
    case SQLSMINT: return 2;
    case SQLINT: case SQLSMFLOAT: case SQLSERIAL: case SQLDATE: return 4;
    case SQLFLOAT: return 8;
    case SQLDECIMAL: case SQLMONEY: return kDecSize;
    case SQLDTIME: case SQLINTERVAL: return kDtimeSize;
    case SQLBYTES: case SQLTEXT: return kLocatorSize;
    case SQLVCHAR: case SQLNVCHAR: return (n & 0xFF) + 1;
    case CCHARTYPE: case CSTRINGTYPE: case CFILETYPE: return n + 1;
    case CSHORTTYPE: return 2;
    case CINTTYPE: case CLONGTYPE: case CFLOATTYPE: case CDATETYPE: return 4;
    case CDOUBLETYPE: return 8;
    case CDECIMALTYPE: case CMONEYTYPE: return kDecSize;
    case CFIXCHARTYPE: return n;
    case CDTIMETYPE: case CINVTYPE: return kDtimeSize;
    case CLOCATORTYPE: return kLocatorSize;
    case CVCHARTYPE: return (n & 0xFF) + 1;
    default: return 0;
  }
}

// The SQL type of a C host-variable type; SQL codes pass through; -1 otherwise.
QVR_API int rtosqltype(int ctype) {
  static const int8_t map[17] = {SQLCHAR, SQLSMINT,    SQLINT,   SQLINT,   SQLSMFLOAT, SQLFLOAT,
                                 -1,      SQLDECIMAL,  SQLCHAR,  SQLCHAR,  SQLDATE,    SQLMONEY,
                                 SQLDTIME, SQLBYTES,   SQLVCHAR, SQLINTERVAL, SQLBYTES};
  if (ctype >= 0 && ctype <= 16) return ctype;
  if (ctype >= 100 && ctype <= 116) return map[ctype - 100];
  return -1;
}

// The C host-variable type of an SQL type; 102 is given as 103; other values
// pass through.
QVR_API int rtoctype(int sqltype) {
  static const int16_t map[17] = {CCHARTYPE,   CSHORTTYPE,   CLONGTYPE, CDOUBLETYPE, CFLOATTYPE,
                                  CDECIMALTYPE, CLONGTYPE,   CDATETYPE, CMONEYTYPE,  -1,
                                  CDTIMETYPE,  CLOCATORTYPE, CLOCATORTYPE, CVCHARTYPE, CINVTYPE,
                                  CCHARTYPE,   CVCHARTYPE};
  if (sqltype >= 0 && sqltype <= 16) return map[sqltype];
  if (sqltype == CINTTYPE) return CLONGTYPE;
  return sqltype;
}
