// Fuzzes the date/time formatter and its length estimate: the first byte
// picks the locale, the next 48 bytes are the record's twelve words (taken
// modulo each field's range when the second byte is even, so most records
// are valid), the rest is the format. Whenever formatting succeeds its text
// must fit the estimate, and an output area of every size is honoured:
// nothing is written past it, and a text that does not fit fails. The
// multibyte text written straight by the engine and the one the wide
// engine makes and converts agree in every such area: result, error
// number and bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/timeloc.h"
#include "locale/timefmt.h"

#define CHECK(c) \
  do {           \
    if (!(c)) __builtin_trap(); \
  } while (0)

namespace {

// xn_mbsftime and the wide engine's way into an area of n bytes.
void same_as_wide(xn_locrec* loc, const unsigned char* fmt, const xn_timerec& t, int n) {
  size_t room = static_cast<size_t>(n) + 1;
  auto* a = static_cast<unsigned char*>(malloc(room));
  auto* b = static_cast<unsigned char*>(malloc(room));
  memset(a, 0x5A, room);
  memset(b, 0x5A, room);
  xn_timerec ta = t, tb = t;
  loc->errslot = 0;
  int ra = xn_mbsftime(loc, a, n, fmt, &ta);
  int ea = loc->errslot;
  loc->errslot = 0;
  int rb = qvr::mbsftime_wide(loc, b, n, fmt, &tb);
  int eb = loc->errslot;
  CHECK(ra == rb);
  CHECK(ea == eb);
  CHECK(memcmp(a, b, room) == 0);
  CHECK(memcmp(&ta, &tb, sizeof ta) == 0);
  free(a);
  free(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 50) return 0;
  xn_locrec* loc = timefuzz::locale_for(data[0]);
  bool valid = data[1] % 2 == 0;
  int32_t w[12];
  memcpy(w, data + 2, sizeof w);
  if (valid) {
    static const int64_t ranges[12][2] = {{0, 999999}, {0, 61}, {0, 59}, {0, 23}, {1, 28}, {0, 11},
                                          {-1899, 8099}, {0, 6}, {0, 365}, {0, 1}, {0, 1}, {0, 1}};
    for (int i = 0; i < 12; ++i) {
      int64_t span = ranges[i][1] - ranges[i][0] + 1;
      int64_t v = w[i] % span;
      if (v < 0) v += span;
      w[i] = static_cast<int32_t>(ranges[i][0] + v);
    }
  }
  xn_timerec t;
  memcpy(&t, w, sizeof t);
  size_t flen = size - 50;
  auto* fmt = static_cast<unsigned char*>(malloc(flen + 1));
  memcpy(fmt, data + 50, flen);
  fmt[flen] = 0;
  int bound = xn_mbsfmtexpand(loc, 1, fmt);
  CHECK(bound >= 0);
  const int big = 8192;
  auto* out = static_cast<unsigned char*>(malloc(big));
  int len = xn_mbsftime(loc, out, big, fmt, &t);
  same_as_wide(loc, fmt, t, big);
  same_as_wide(loc, fmt, t, 1);
  if (len <= 0) same_as_wide(loc, fmt, t, 40);
  if (len > 0) {
    CHECK(len <= bound);
    CHECK(out[len] == 0);
    // Every size around the text: the whole text or a failure, never more.
    for (int n = len > 3 ? len - 3 : 1; n <= len + 2; ++n) {
      auto* area = static_cast<unsigned char*>(malloc(static_cast<size_t>(n)));
      int r = xn_mbsftime(loc, area, n, fmt, &t);
      CHECK(r == (n >= len + 1 ? len : 0));
      if (r > 0) CHECK(memcmp(area, out, static_cast<size_t>(len)) == 0);
      free(area);
      same_as_wide(loc, fmt, t, n);
    }
  }
  free(out);
  free(fmt);
  return 0;
}
