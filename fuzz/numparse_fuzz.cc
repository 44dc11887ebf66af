// Parses arbitrary text into double, 16-bit and 32-bit integers: no crash,
// the output written only on success, and what the integer parsers accept
// is what the C library reads from the same text, within their ranges.
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qvrrun/values.h"

#include "qvrrun/env.h"
#include "values/locenv/xnvenv.h"

// The installation tree's locale objects serve the fuzz program; the
// default locale must set up.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char dir[] = "QUORVANTDIR=" QVR_TEST_DIST;
  qvr_putenv(dir);
  if (xnv_envinit(XNV_CLIENT) != 0) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* t = text.c_str();  // stops at the first NUL, as a C caller's text would

  int32_t l = 12345;
  int rc = rstol(t, &l);
  if (rc != 0 && rc != -1213 && rc != -1215) abort();
  if (rc != 0 && l != 12345) abort();
  const char* p = t;
  while (*p == ' ') p++;
  if (rc == 0 && *p != '\0') {
    errno = 0;
    long long want = strtoll(t, nullptr, 10);
    if (errno != 0 || want != l || want > 2147483647LL || want < -2147483647LL) abort();
  }
  if (rc == 0 && *p == '\0' && l != INT32_MIN) abort();

  int s = 12345;
  rc = rstoi(t, &s);
  if (rc != 0 && rc != -1213 && rc != -1214) abort();
  if (rc != 0 && s != 12345) abort();
  if (rc == 0 && *p != '\0' && (s > 32767 || s < -32767 || strtoll(t, nullptr, 10) != s)) abort();

  double d = 1.25;
  rc = rstod(t, &d);
  if (rc != 0 && rc != -1213 && rc != -1216 && rc != -1223) abort();
  if (rc != 0 && d != 1.25) abort();
  // Short decimal texts read close to what strtod reads.
  if (rc == 0 && *p != '\0' && text.size() < 40 && strchr(t, 'x') == nullptr && strchr(t, 'X') == nullptr) {
    char* end = nullptr;
    double want = strtod(t, &end);
    const bool same = *end == '\0' || *end == ' ' || *end == '\n';  // strtod read what rstod read
    if (same && isfinite(want) && fabs(want) > 1e-290 && fabs(want) < 1e290 && fabs(d - want) > 1e-12 * fabs(want))
      abort();
  }
  return 0;
}
