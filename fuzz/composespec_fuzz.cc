// Fuzzes the composition of the locale library's setting text from a locale
// specification: a single name, a composite "XN_CTYPE = ... ;" text, or
// anything else. The first byte chooses the first or the retry attempt; the
// rest is the locale specification, in a block of exactly its size with one NUL.
// The text goes to a block of exactly XNV_SETTINGLEN bytes, so a longer write
// is caught; a composed text is always terminated inside it.
#include <stdint.h>
#include <string.h>

#include <memory>

#include "values/locenv/xnvenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  int retry = data[0] & 1;
  const int first = retry;
  std::unique_ptr<char[]> spec(new char[size]);
  memcpy(spec.get(), data + 1, size - 1);
  spec[size - 1] = '\0';
  std::unique_ptr<char[]> text(new char[XNV_SETTINGLEN]);
  int32_t catfile[XNV_NCATS];
  memset(catfile, 0x55, sizeof catfile);
  if (xnv_composespec(spec.get(), text.get(), catfile, &retry)) {
    if (memchr(text.get(), '\0', XNV_SETTINGLEN) == nullptr) __builtin_trap();
    for (int32_t f : catfile)
      if (f != 0 && f != 1) __builtin_trap();
    if (first == 1 && retry != 1) __builtin_trap();
  }
  return 0;
}
