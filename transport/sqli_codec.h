// Bounded big-endian field writer and reader shared by the SQLI connection
// request codecs (binary body, options block, old-style reply). Both keep a
// sticky error: once a field does not fit or is missing, every later call
// does nothing, so a codec can write its fields in order and look once.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qvrrun/asf.h"

namespace qvr::sqli::codec {

constexpr int32_t kProtocolError = -408;
constexpr int32_t kNoMemory = -406;
constexpr int32_t kMissingArg = -27003;

// Sets asfcode unless a code is already set.
inline void set_code(asfctl* ctl, int32_t code) {
  if (ctl != nullptr && ctl->asfcode == 0) ctl->asfcode = code;
}
// Records a reader's or writer's failure: no memory always wins.
inline void report(asfctl* ctl, int32_t err) {
  if (ctl == nullptr) return;
  if (err == kNoMemory || err == kMissingArg)
    ctl->asfcode = err;
  else
    set_code(ctl, kProtocolError);
}

// Writes into [p, p + room). With keep set, every field must leave one byte
// of room behind it (the item rules); without, a field may fill the room.
struct Writer {
  unsigned char* p;
  int64_t room;
  bool keep = true;
  int64_t used = 0;
  bool fail = false;

  bool fits(int64_t n) {
    if (fail || n < 0 || (keep ? n >= room - used : n > room - used)) fail = true;
    return !fail;
  }
  void bytes(const void* b, int64_t n) {
    if (!fits(n)) return;
    if (n > 0) memcpy(p + used, b, static_cast<size_t>(n));
    used += n;
  }
  void zeros(int64_t n) {
    if (!fits(n)) return;
    if (n > 0) memset(p + used, 0, static_cast<size_t>(n));
    used += n;
  }
  void be16(int32_t v) {
    unsigned char b[2] = {static_cast<unsigned char>((v >> 8) & 0xFF), static_cast<unsigned char>(v & 0xFF)};
    bytes(b, 2);
  }
  void be32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                          static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    bytes(b, 4);
  }
  // A counted string (BE16 length counting the NUL); null is the length 0.
  // A text the reader could not take back (length with the high bit set)
  // is refused; a string is written only when it fits whole.
  void str(const char* s) {
    if (s == nullptr) {
      be16(0);
      return;
    }
    size_t n = strlen(s) + 1;
    if (n > 0x7FFF) {
      fail = true;
      return;
    }
    if (!fits(2 + static_cast<int64_t>(n))) return;
    be16(static_cast<int32_t>(n));
    bytes(s, static_cast<int64_t>(n));
  }
};

// Reads from [p, p + left). With keep set, every field must leave one byte
// behind it; without, a field may end the bytes.
struct Reader {
  const unsigned char* p;
  int64_t left;
  bool keep = true;
  int32_t err = 0;  // 0, kProtocolError or kNoMemory

  bool take(int64_t n) {
    if (err != 0) return false;
    if (n < 0 || (keep ? n >= left : n > left)) {
      err = kProtocolError;
      return false;
    }
    return true;
  }
  int32_t be16() {
    if (!take(2)) return 0;
    int32_t v = static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
    p += 2;
    left -= 2;
    return v;
  }
  uint32_t ube16() { return static_cast<uint16_t>(be16()); }
  // The next BE16 without taking it; -1 when fewer than 2 bytes are left.
  int32_t peek16() const {
    if (left < 2) return -1;
    return (p[0] << 8) | p[1];
  }
  int32_t be32() {
    if (!take(4)) return 0;
    uint32_t u = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                 (static_cast<uint32_t>(p[2]) << 8) | p[3];
    p += 4;
    left -= 4;
    return static_cast<int32_t>(u);
  }
  void copy(void* out, int64_t n) {
    if (!take(n)) return;
    if (n > 0) memcpy(out, p, static_cast<size_t>(n));
    p += n;
    left -= n;
  }
  void skip(int64_t n) {
    if (!take(n)) return;
    p += n;
    left -= n;
  }
  // n bytes in new memory (malloc), or null.
  unsigned char* dup(int64_t n) {
    if (!take(n)) return nullptr;
    unsigned char* m = static_cast<unsigned char*>(malloc(static_cast<size_t>(n > 0 ? n : 1)));
    if (m == nullptr) {
      err = kNoMemory;
      return nullptr;
    }
    copy(m, n);
    return m;
  }
  // A counted string in new memory: 0 or the high bit set is a missing text.
  char* str() {
    int32_t n = be16();
    if (err != 0 || n <= 0) return nullptr;
    char* s = reinterpret_cast<char*>(dup(n));
    if (s != nullptr) s[n - 1] = '\0';
    return s;
  }
};

// A copy of s in new memory (null for null); sets *err to kNoMemory on failure.
inline char* dupstr(const char* s, int32_t* err) {
  if (s == nullptr) return nullptr;
  size_t n = strlen(s) + 1;
  char* d = static_cast<char*>(malloc(n));
  if (d == nullptr) {
    *err = kNoMemory;
    return nullptr;
  }
  memcpy(d, s, n);
  return d;
}

}  // namespace qvr::sqli::codec
