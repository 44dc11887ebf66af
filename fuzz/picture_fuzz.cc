// Formats values under arbitrary masks, with currency symbols long enough to
// push the text past the output area: the result is 0, -1217 or -1273, the
// text is terminated within 81 bytes and nothing is written past it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qvrrun/env.h"
#include "qvrrun/values.h"

#include "values/locenv/xnvenv.h"

// The installation tree's locale objects serve the fuzz program, and the
// currency symbols are long enough to push texts past the output area.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char dir[] = "QUORVANTDIR=" QVR_TEST_DIST;
  static char dbmoney[] = "DBMONEY=FRONTSYMBOL20bytes,BACKSYMBOL-20bytes";
  qvr_putenv(dir);
  qvr_putenv(dbmoney);
  if (xnv_envinit(XNV_CLIENT) != 0) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte says how many of the following bytes are the value text.
  size_t vlen = data[0] % 48;
  if (vlen > size - 1) vlen = size - 1;
  std::string value(reinterpret_cast<const char*>(data + 1), vlen);
  std::string mask(reinterpret_cast<const char*>(data + 1 + vlen), size - 1 - vlen);
  if (mask.size() > 120) mask.resize(120);
  dec_rec v;
  deccvasc(value.data(), static_cast<int>(value.size()), &v);
  char out[96];
  memset(out, 0x7E, sizeof out);
  int rc = rfmtdec(&v, mask.c_str(), out);
  if (rc != 0 && rc != -1217 && rc != -1273) abort();
  if (rc == 0) {
    size_t n = strnlen(out, sizeof out);
    if (n > 81) abort();
    for (size_t i = n + 1; i < sizeof out; i++)
      if (out[i] != 0x7E) abort();
  }
  value_rec r;
  memset(&r, 0, sizeof r);
  r.type = 0;
  r.v.s.text = value.data();
  r.v.s.textlen = static_cast<int16_t>(value.size());
  memset(out, 0x7E, sizeof out);
  rc = rfmtnum(&r, mask.c_str(), out);
  if (rc != 0 && rc != -1217 && rc != -1273) abort();
  if (rc == 0 && strnlen(out, sizeof out) > 81) abort();
  return 0;
}
