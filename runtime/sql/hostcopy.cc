// Host-variable copies for the diagnostics and descriptor statements. This
// form converts character and integer values, which is what GET DIAGNOSTICS
// hands out; other types are refused with a clear code until the value
// library's general conversions take over.
#include "runtime/sql/hostcopy.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "values/number/rtypes.h"

namespace {

constexpr int kBadType = -486;
constexpr int kNoData = -402;
constexpr int kNoConversion = -1260;
constexpr int kSmallintRange = -1214;
constexpr int kDoesNotFit = -1207;
constexpr int32_t kIntNull = INT32_MIN;
constexpr int16_t kShortNull = INT16_MIN;

enum class Kind { text, integer, real, other, bad };

// The C type of a host type code with its flag bits removed (SQL codes are
// mapped to their C types), or -1 when the code is not a host type.
int host_ctype(int t) {
  if (t == -1) return -1;
  t &= ~0x700;
  if (t >= 0 && t <= 16) return rtoctype(t);
  if (t >= 100 && t <= 116) return t;
  return -1;
}

Kind kind_of(int ct) {
  switch (ct) {
    case CCHARTYPE: case CFIXCHARTYPE: case CSTRINGTYPE: case CVCHARTYPE: return Kind::text;
    case CSHORTTYPE: case CINTTYPE: case CLONGTYPE: return Kind::integer;
    case CFLOATTYPE: case CDOUBLETYPE: return Kind::real;
    case -1: return Kind::bad;
    default: return Kind::other;
  }
}

// Classifies a type for the copy: by-reference mode decides whether codes of
// 200 and above are COBOL items (not converted here) or no types at all.
Kind classify(int t) {
  if (t >= 200) {
    sqlctx* ctx = sqgetctx();
    return ctx != nullptr && ctx->byref_mode != 0 ? Kind::other : Kind::bad;
  }
  return kind_of(host_ctype(t));
}

// Writes text (n bytes) into a character host variable of type ct.
int put_text(const char* text, size_t n, void* dst, int ct, int len) {
  if (len <= 0) return kBadType;
  char* out = static_cast<char*>(dst);
  size_t room = ct == CFIXCHARTYPE ? static_cast<size_t>(len) : static_cast<size_t>(len) - 1;
  if (n > room) n = room;
  memmove(out, text, n);
  switch (ct) {
    case CCHARTYPE:
      memset(out + n, ' ', room - n);
      out[room] = '\0';
      break;
    case CFIXCHARTYPE:
      memset(out + n, ' ', room - n);
      break;
    case CSTRINGTYPE:
      while (n > 1 && out[n - 1] == ' ') n--;
      out[n] = '\0';
      break;
    default:
      out[n] = '\0';
      break;
  }
  return 0;
}

int put_integer(int32_t v, void* dst, int ct, int len) {
  switch (ct) {
    case CSHORTTYPE: {
      if (len > 0 && len < 2) return kBadType;
      int16_t s;
      if (v == kIntNull) {
        s = kShortNull;
      } else if (v < -32767 || v > 32767) {
        return kSmallintRange;
      } else {
        s = static_cast<int16_t>(v);
      }
      memcpy(dst, &s, sizeof s);
      return 0;
    }
    case CINTTYPE:
    case CLONGTYPE:
      if (len > 0 && len < 4) return kBadType;
      memcpy(dst, &v, sizeof v);
      return 0;
    case CFLOATTYPE: {
      if (len > 0 && len < 4) return kBadType;
      float f = static_cast<float>(v);
      memcpy(dst, &f, sizeof f);
      return 0;
    }
    case CDOUBLETYPE: {
      if (len > 0 && len < 8) return kBadType;
      double d = v;
      memcpy(dst, &d, sizeof d);
      return 0;
    }
    default: {
      char text[16];
      int n = v == kIntNull ? 0 : snprintf(text, sizeof text, "%d", static_cast<int>(v));
      if (len <= 0) return kBadType;
      size_t room = ct == CFIXCHARTYPE ? static_cast<size_t>(len) : static_cast<size_t>(len) - 1;
      if (static_cast<size_t>(n) > room) return kDoesNotFit;
      return put_text(text, static_cast<size_t>(n), dst, ct, len);
    }
  }
}

int copy(const void* src, int srctype, int srclen, void* dst, int dsttype, int dstlen) {
  Kind sk = classify(srctype);
  Kind dk = classify(dsttype);
  if (sk == Kind::bad || dk == Kind::bad) return kBadType;
  if (src == nullptr || dst == nullptr) return kNoData;
  if (sk == Kind::other || dk == Kind::other || sk == Kind::real) return kNoConversion;
  int sct = host_ctype(srctype);
  int dct = host_ctype(dsttype);
  if (sk == Kind::text) {
    if (dk != Kind::text) return kNoConversion;
    if (srclen < 0) return kBadType;
    const char* s = static_cast<const char*>(src);
    size_t n = strnlen(s, static_cast<size_t>(srclen));
    return put_text(s, n, dst, dct, dstlen);
  }
  int32_t v;
  if (sct == CSHORTTYPE) {
    int16_t s;
    memcpy(&s, src, sizeof s);
    v = s == kShortNull ? kIntNull : s;
  } else {
    memcpy(&v, src, sizeof v);
  }
  return put_integer(v, dst, dct, dstlen);
}

}  // namespace

int sqhostcopy(const void* src, int srctype, int srclen, void* dst, int dsttype, int dstlen) {
  int rc = copy(src, srctype, srclen, dst, dsttype, dstlen);
  if (rc != 0) sqsetcode(rc);
  return rc;
}
