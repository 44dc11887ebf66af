// Fuzzes the DATETIME and INTERVAL text readers with arbitrary texts and
// qualifiers, and writes every value they accept back as text: nothing may
// be read past the text's NUL or written past the record or a text buffer
// of the documented size, and a value read back from its own text must
// compare equal.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "values/time/dtansi.h"
#include "values/time/dtime.h"

namespace {

// Whether a DATETIME qualifier's digit count is the one its units give
// (4 for YEAR, 2 for the other fields, n for FRACTION(n)); only those
// texts read back into the same value.
bool canonical(int q) {
  int start = TU_START(q), end = TU_END(q);
  int want = end > TU_SECOND ? end - TU_SECOND : 0;
  if (start != TU_FRAC) {
    int top = end < TU_SECOND ? end : TU_SECOND;
    want += (start == TU_YEAR ? 4 : 2) + (top - start);
  }
  return TU_LEN(q) == want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int qual = data[0] << 8 | data[1];
  bool interval = (data[2] & 1) != 0;
  std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  dec_rec* v = static_cast<dec_rec*>(malloc(sizeof(dec_rec)));
  int rc = interval ? rstrinv(text.c_str(), v, qual) : rstrdtime(text.c_str(), v, qual);
  if (rc == 0 && v->pos != -1) {
    char* out = static_cast<char*>(malloc(qvr::DT_TEXTMAX));
    int w = interval ? rinvstr(v, qual, out) : rdtimestr(v, qual, out);
    if (w == 0) {
      if (strlen(out) >= static_cast<size_t>(qvr::DT_TEXTMAX)) abort();
      dec_rec back;
      int r2 = interval ? rstrinv(out, &back, qual) : rstrdtime(out, &back, qual);
      if (r2 == 0 && (interval || canonical(qual)) && deccmp(&back, v) != 0) abort();
    }
    free(out);
  }
  free(v);
  return 0;
}
