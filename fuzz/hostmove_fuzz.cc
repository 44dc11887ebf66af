// Fuzzes the host-value mover with arbitrary source bytes, type pairs and
// destination lengths (DECIMAL, MONEY, DATETIME, INTERVAL and locator
// records of any bytes among them). Source and destination are buffers of exactly the
// size the move may touch, so a read or write past either is caught; a
// number too wide for a character destination must leave a field of '*'.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "runtime/sql/hostmove.h"
#include "values/number/rtypes.h"
#include "values/number/valrec.h"

namespace {

const int kTypes[] = {CCHARTYPE,   CSHORTTYPE,  CINTTYPE,  CLONGTYPE,   CFLOATTYPE, CDOUBLETYPE,
                      CFIXCHARTYPE, CSTRINGTYPE, CDATETYPE, CVCHARTYPE,  SQLCHAR,    SQLSMINT,
                      SQLINT,      SQLFLOAT,    SQLVCHAR,  CDECIMALTYPE, CNOTYPE,    -1,
                      99,          static_cast<int>(SQLSMFLOAT) | static_cast<int>(SQLNONULL),
                      CMONEYTYPE,  CDTIMETYPE,  CINVTYPE,  CLOCATORTYPE, CFILETYPE,  SQLDECIMAL,
                      SQLMONEY,    SQLDTIME,    SQLINTERVAL, SQLDATE,   SQLBYTES,   SQLTEXT,
                      SQLNCHAR,    SQLNVCHAR};
constexpr size_t kNTypes = sizeof kTypes / sizeof kTypes[0];

bool is_text(int t) {
  int c = t & ~0x700;
  return c == CCHARTYPE || c == CFIXCHARTYPE || c == CSTRINGTYPE || c == CVCHARTYPE ||
         c == SQLCHAR || c == SQLVCHAR || c == SQLNCHAR || c == SQLNVCHAR;
}

// Bytes a value of a non-text type occupies (at least 8, enough for any of
// them).
size_t value_size(int t) {
  switch (t & ~0x700) {
    case CSHORTTYPE: case SQLSMINT: return 2;
    case CINTTYPE: case CLONGTYPE: case CFLOATTYPE: case CDATETYPE: case SQLINT: case SQLSMFLOAT:
      return 4;
    case CDOUBLETYPE: case SQLFLOAT: return 8;
    case CLOCATORTYPE: case SQLBYTES: case SQLTEXT: return sizeof(loc_rec) + 8;
    default: return 64;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int st = kTypes[data[0] % kNTypes];
  int dt = kTypes[data[1] % kNTypes];
  int dlen = data[2] % 48;
  const uint8_t* body = data + 3;
  size_t n = size - 3;

  std::vector<char> src;
  int slen;
  if (is_text(st)) {
    src.assign(body, body + n);
    if (src.empty()) src.push_back('\0');
    slen = static_cast<int>(n);
  } else {
    src.assign(value_size(st), '\0');
    memcpy(src.data(), body, n < src.size() ? n : src.size());
    slen = static_cast<int>(src.size());
  }
  std::vector<char> dst(is_text(dt) ? static_cast<size_t>(dlen > 0 ? dlen : 1) : value_size(dt), '#');
  int rc = qvr::hostmove(src.data(), st, slen, dst.data(), dt, dlen);
  if (rc == -1207 && is_text(dt) && (st & ~0x700) != CCHARTYPE && !is_text(st)) {
    // A number too wide: the destination's characters are all '*'.
    int room = (dt & ~0x700) == CFIXCHARTYPE ? dlen : dlen - 1;
    for (int i = 0; i < room; i++)
      if (dst[static_cast<size_t>(i)] != '*') abort();
  }
  return 0;
}
