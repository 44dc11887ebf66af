// Fuzzes the host-value mover with arbitrary source bytes, type pairs and
// destination lengths (DECIMAL, MONEY, DATETIME, INTERVAL and locator
// records of any bytes among them, and COBOL items inside and outside a
// by-reference entry: outside one they are no host type). Source and destination are buffers of exactly the
// size the move may touch, so a read or write past either is caught; a
// number too wide for a character destination must leave a field of '*'.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "foreign/cobol/cobitem.h"
#include "fuzz/support/fuzz_home.h"
#include "runtime/core/tls.h"
#include "runtime/sql/hostmove.h"
#include "values/number/rtypes.h"
#include "values/number/valrec.h"
#include "values/locenv/xnvenv.h"

namespace {

const int kTypes[] = {CCHARTYPE,   CSHORTTYPE,  CINTTYPE,  CLONGTYPE,   CFLOATTYPE, CDOUBLETYPE,
                      CFIXCHARTYPE, CSTRINGTYPE, CDATETYPE, CVCHARTYPE,  SQLCHAR,    SQLSMINT,
                      SQLINT,      SQLFLOAT,    SQLVCHAR,  CDECIMALTYPE, CNOTYPE,    -1,
                      99,          static_cast<int>(SQLSMFLOAT) | static_cast<int>(SQLNONULL),
                      CMONEYTYPE,  CDTIMETYPE,  CINVTYPE,  CLOCATORTYPE, CFILETYPE,  SQLDECIMAL,
                      SQLMONEY,    SQLDTIME,    SQLINTERVAL, SQLDATE,   SQLBYTES,   SQLTEXT,
                      SQLNCHAR,    SQLNVCHAR,
                      // COBOL items: host types only inside a by-reference entry
                      207, 212, 218, 224, 234, 216, 241, 229, 240, 226};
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

bool is_cobol(int t) { return (t & ~0x700) >= 200; }

// The size argument of a COBOL item from a length byte: length and scale
// for the digit codes, the length for the others.
int cobol_size(int t, int k) {
  int len = k % 20;
  bool digits = t != 216 && t != 241 && t != 229 && t != 240 && t != 226 && t != 234;
  return digits ? (len << 8) | (k / 20 % 3) : len;
}

// An item buffer of exactly the item's size (one byte when it has none).
size_t cobol_bytes(int t, int sz) {
  int b = qvr::cobitemsize(t, sz);
  return b > 0 ? static_cast<size_t>(b) : 1;
}

}  // namespace

// The locale objects of the build, so that the thread has a context (COBOL
// items need one).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvr::fuzz::use_build_objects();
  xnv_envinit(XNV_CLIENT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int st = kTypes[data[0] % kNTypes];
  int dt = kTypes[data[1] % kNTypes];
  int dlen = data[2] % 48;
  const uint8_t* body = data + 3;
  size_t n = size - 3;

  // COBOL items move only while a by-reference entry runs.
  sqlctx* ctx = sqgetctx();
  bool byref = (data[2] & 0x80) != 0;
  if (ctx != nullptr) ctx->byref_mode = byref ? 1 : 0;

  std::vector<char> src;
  int slen;
  if (is_cobol(st)) {
    slen = cobol_size(st, data[0] / 8);
    src.assign(cobol_bytes(st, slen), '\0');
    memcpy(src.data(), body, n < src.size() ? n : src.size());
  } else if (is_text(st)) {
    src.assign(body, body + n);
    if (src.empty()) src.push_back('\0');
    slen = static_cast<int>(n);
  } else {
    src.assign(value_size(st), '\0');
    memcpy(src.data(), body, n < src.size() ? n : src.size());
    slen = static_cast<int>(src.size());
  }
  if (is_cobol(dt)) dlen = cobol_size(dt, data[2]);
  std::vector<char> dst(is_cobol(dt)  ? cobol_bytes(dt, dlen)
                        : is_text(dt) ? static_cast<size_t>(dlen > 0 ? dlen : 1)
                                      : value_size(dt),
                        '#');
  int rc = qvr::hostmove(src.data(), st, slen, dst.data(), dt, dlen);
  if (ctx != nullptr) ctx->byref_mode = 0;
  if (!byref && (is_cobol(st) || is_cobol(dt)) && rc != -486) abort();
  if (rc == -1207 && is_text(dt) && (st & ~0x700) != CCHARTYPE && !is_text(st)) {
    // A number too wide: the destination's characters are all '*'.
    int room = (dt & ~0x700) == CFIXCHARTYPE ? dlen : dlen - 1;
    for (int i = 0; i < room; i++)
      if (dst[static_cast<size_t>(i)] != '*') abort();
  }
  return 0;
}
