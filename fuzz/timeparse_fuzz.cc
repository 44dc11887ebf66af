// Fuzzes the date/time parser: the first byte picks the locale, the second
// the century policy; the rest is a format and an input text separated by
// the first NUL. The text sits in an area of exactly its size, so a read
// past its terminator is caught; a result must point into the text, and a
// failed parse must leave the record as it was.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/timeloc.h"
#include "locale/century.h"
#include "locale/timefmt.h"

#define CHECK(c) \
  do {           \
    if (!(c)) __builtin_trap(); \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  xn_locrec* loc = timefuzz::locale_for(data[0]);
  static const int policies[] = {'C', 'F', 'P', 'R', 'X'};
  int policy = policies[data[1] % 5];
  const uint8_t* rest = data + 2;
  size_t n = size - 2;
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(rest, 0, n));
  size_t flen = nul ? static_cast<size_t>(nul - rest) : n;
  size_t tlen = nul ? n - flen - 1 : 0;
  auto* fmt = static_cast<unsigned char*>(malloc(flen + 1));
  auto* text = static_cast<unsigned char*>(malloc(tlen + 1));
  memcpy(fmt, rest, flen);
  fmt[flen] = 0;
  if (tlen) memcpy(text, nul + 1, tlen);
  text[tlen] = 0;
  xn_set_current_time(15, 6, 2024);
  xn_timerec t;
  memset(&t, 0, sizeof t);
  t.year = 100;
  t.mday = 1;
  xn_timerec keep = t;
  const unsigned char* end = xn_mbsptime(loc, text, fmt, &t, policy);
  if (end == nullptr) {
    CHECK(memcmp(&t, &keep, sizeof t) == 0);
  } else {
    CHECK(end >= text && end <= text + strlen(reinterpret_cast<char*>(text)));
  }
  free(fmt);
  free(text);
  return 0;
}
