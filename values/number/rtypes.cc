// Type codes: maps between SQL and C host-variable type codes, the null form
// of a host variable of each C type, type names, memory sizes and
// alignments, and the null BYTE/TEXT value record.
#include "values/number/rtypes.h"

#include <string.h>

#include "common/export.h"
#include "values/number/valrec.h"
#include "runtime/core/guard.h"

namespace {

// A locator host variable: the application's loc_rec as this build lays it
// out (pointers are 64 bits wide).
constexpr int kLocatorSize = static_cast<int>(sizeof(loc_rec));
constexpr int kLocatorAlign = static_cast<int>(alignof(loc_rec));
// A DECIMAL record, and a DATETIME/INTERVAL record (16-bit qualifier, then
// the DECIMAL record of its digits).
constexpr int kDecSize = static_cast<int>(sizeof(dec_rec));
constexpr int kDtimeSize = 2 + kDecSize;
constexpr size_t kDtimeDecOffset = 2;

// The C type a code stands for in the null-form routines: SQL codes through
// rtoctype, 102 as 103; anything else unchanged.
int nullformtype(int code) {
  int c = rtoctype(code);
  return c == CINTTYPE ? CLONGTYPE : c;
}

int16_t load16(const void* p) {
  int16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

int32_t load32(const void* p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void store16(void* p, int16_t v) { memcpy(p, &v, sizeof v); }
void store32(void* p, int32_t v) { memcpy(p, &v, sizeof v); }

// Writes the null header of a dec_rec at p (pos -1, exp 0, ndgts 0).
void setdecnull(unsigned char* p) {
  store16(p + offsetof(dec_rec, exp), 0);
  store16(p + offsetof(dec_rec, pos), -1);
  store16(p + offsetof(dec_rec, ndgts), 0);
}

bool alltheff(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i] != 0xFF) return false;
  return true;
}

}  // namespace

// The memory size of one value of an SQL type (0-16) or C type (100-116) with
// the declared length n. The code is not masked: a word with flag bits, and
// any code not listed, gives 0.
QVR_API int rtypmsize(int code, int n) try {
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
} catch (...) { return -1; }

// The SQL type of a C host-variable type; SQL codes pass through; -1 otherwise.
QVR_API int rtosqltype(int ctype) try {
  static const int8_t map[17] = {SQLCHAR, SQLSMINT,    SQLINT,   SQLINT,   SQLSMFLOAT, SQLFLOAT,
                                 -1,      SQLDECIMAL,  SQLCHAR,  SQLCHAR,  SQLDATE,    SQLMONEY,
                                 SQLDTIME, SQLBYTES,   SQLVCHAR, SQLINTERVAL, SQLBYTES};
  if (ctype >= 0 && ctype <= 16) return ctype;
  if (ctype >= 100 && ctype <= 116) return map[ctype - 100];
  return -1;
} catch (...) { return -1; }

// The C host-variable type of an SQL type (-1 for the NULL type 9); 102 is
// given as 103; other values pass through.
QVR_API int rtoctype(int sqltype) try {
  static const int16_t map[17] = {CCHARTYPE,   CSHORTTYPE,   CLONGTYPE, CDOUBLETYPE, CFLOATTYPE,
                                  CDECIMALTYPE, CLONGTYPE,   CDATETYPE, CMONEYTYPE,  -1,
                                  CDTIMETYPE,  CLOCATORTYPE, CLOCATORTYPE, CVCHARTYPE, CINVTYPE,
                                  CCHARTYPE,   CVCHARTYPE};
  if (sqltype >= 0 && sqltype <= 16) return map[sqltype];
  if (sqltype == CINTTYPE) return CLONGTYPE;
  return sqltype;
} catch (...) { return -1; }

// Writes the null form of the C type (an SQL code is taken as its C type)
// into var, touching only the bytes that make up the null form. Returns 0;
// an unknown code, 106 or a null var writes nothing.
QVR_API int rsetnull(int code, void* var) try {
  if (var == nullptr) return 0;
  auto* p = static_cast<unsigned char*>(var);
  switch (nullformtype(code)) {
    case CCHARTYPE: case CFIXCHARTYPE: case CSTRINGTYPE: case CVCHARTYPE: case CFILETYPE:
      p[0] = 0;
      break;
    case CSHORTTYPE: store16(p, INT16_MIN); break;
    case CLONGTYPE: case CDATETYPE: store32(p, INT32_MIN); break;
    case CFLOATTYPE: memset(p, 0xFF, 4); break;
    case CDOUBLETYPE: memset(p, 0xFF, 8); break;
    case CDECIMALTYPE: case CMONEYTYPE: setdecnull(p); break;
    case CDTIMETYPE: case CINVTYPE: setdecnull(p + kDtimeDecOffset); break;
    case CLOCATORTYPE: store32(p + offsetof(loc_rec, indicator), -1); break;
    default: break;
  }
  return 0;
} catch (...) { return -1; }

// 1 when var holds the null form of its C type (an SQL code is taken as its
// C type), else 0; 106, unknown codes and a null var give 0.
QVR_API int risnull(int code, void* var) try {
  if (var == nullptr) return 0;
  const auto* p = static_cast<const unsigned char*>(var);
  switch (nullformtype(code)) {
    case CCHARTYPE: case CFIXCHARTYPE: case CSTRINGTYPE: case CVCHARTYPE: case CFILETYPE:
      return p[0] == 0;
    case CSHORTTYPE: return load16(p) == INT16_MIN;
    case CLONGTYPE: case CDATETYPE: return load32(p) == INT32_MIN;
    case CFLOATTYPE: return alltheff(p, 4);
    case CDOUBLETYPE: return alltheff(p, 8);
    case CDECIMALTYPE: case CMONEYTYPE: return load16(p + offsetof(dec_rec, pos)) == -1;
    case CDTIMETYPE: case CINVTYPE:
      return load16(p + kDtimeDecOffset + offsetof(dec_rec, pos)) == -1;
    case CLOCATORTYPE: return load32(p + offsetof(loc_rec, indicator)) == -1;
    default: return 0;
  }
} catch (...) { return -1; }

// The constant name of the SQL type of a type word (flags masked off); the
// NULL type 9 and codes above 16 give an empty text.
QVR_API const char* rtypname(int typeword) try {
  static const char* const names[17] = {
      "char", "smallint", "integer",  "float", "smallfloat", "decimal", "serial",   "date", "money",
      "",     "datetime", "byte",     "text",  "varchar",    "interval", "nchar",   "nvarchar"};
  int code = typeword & 0x1F;
  return code <= 16 ? names[code] : "";
} catch (...) { return nullptr; }

// The offset rounded up to the alignment of the SQL or C type; a code with
// no alignment listed, or an offset too close to the top of the int range to
// round, is returned unchanged.
QVR_API int rtypalign(int offset, int code) try {
  int a;
  switch (code) {
    case SQLSMINT: case SQLDECIMAL: case SQLMONEY: case SQLDTIME: case SQLINTERVAL:
    case CSHORTTYPE: case CDECIMALTYPE: case CMONEYTYPE: case CDTIMETYPE: case CINVTYPE:
      a = 2;
      break;
    case SQLINT: case SQLSMFLOAT: case SQLSERIAL: case SQLDATE:
    case CINTTYPE: case CLONGTYPE: case CFLOATTYPE: case CDATETYPE: case CFILETYPE:
      a = 4;
      break;
    case SQLBYTES: case SQLTEXT: case CLOCATORTYPE:
      a = kLocatorAlign;
      break;
    case SQLFLOAT: case CDOUBLETYPE:
      a = 8;
      break;
    default:
      return offset;
  }
  if (offset > INT32_MAX - (a - 1)) return offset;
  return (offset + (a - 1)) & ~(a - 1);
} catch (...) { return -1; }

// Fills v with zero bytes and makes it the null BYTE/TEXT value of the type
// word (flags masked off): indicator -1 and the descriptor's null flag set.
// A null v is left alone.
QVR_API void nullblobval(value_rec* v, int typeword) try {
  if (v == nullptr) return;
  memset(v, 0, sizeof *v);
  v->type = static_cast<int16_t>(typeword & SQLTYPEMASK);
  v->ind = -1;
  v->v.blob.s[3] |= 1;
} catch (...) {}
