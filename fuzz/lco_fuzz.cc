// Fuzzes the locale-object reader: the input is a whole object file read
// into an empty record, which is then set up, queried for its derived
// strings and released.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "locale/lcint.h"
#include "locale/locrec.h"

// Where the fuzz body leaves what it read, so that the reads stay.
volatile size_t g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    int err = 0;
    xn_cache_registry(&err, nullptr);
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  xn_locrec* loc = nullptr;
  if (xn_create_null_locale_4(&loc) != 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (f != nullptr) {
    if (qvr::read_object(f, loc) == 0 && xn_lc_finish(loc) == 0) {
      // Touch what the readers built.
      size_t sum = 0;
      if (loc->time.era_joined) sum += qvr::str4len(loc->time.era_joined);
      if (loc->lconv.decimal_point) sum += strlen(loc->lconv.decimal_point);
      for (int b = 0; loc->class_tab && b < 256; ++b) sum += loc->class_tab[b];
      unsigned char out[4];
      sum += static_cast<size_t>(sl_wctomb(loc, out, 'a') + 1);
      g_sink = sum;
    }
    fclose(f);
  }
  xn_lc_free(loc);
  return 0;
}
