// Parses arbitrary bytes as DECIMAL text and writes what parses back out as
// fixed-width text and digit strings: every parse gives null, zero or a
// value in normal form; the writers stay within their fields, and the text
// dectoasc writes parses again.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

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
#include "values/number/valrec.h"

namespace {

void checknormal(const dec_rec& v) {
  if (v.pos == -1) {
    if (v.ndgts != 0) abort();
    return;
  }
  if (v.pos != 0 && v.pos != 1) abort();
  if (v.ndgts < 0 || v.ndgts > DEC_MAXDIGITS) abort();
  if (v.exp < DEC_MINEXP || v.exp > DEC_MAXEXP) abort();
  if (v.ndgts == 0) {
    if (v.exp != DEC_MINEXP || v.pos != 1) abort();
    return;
  }
  for (int i = 0; i < v.ndgts; i++)
    if (v.dgts[i] > 99) abort();
  if (v.dgts[0] == 0 || v.dgts[v.ndgts - 1] == 0) abort();
}

void checkdigits(const char* s, int n) {
  if (s == nullptr) return;
  size_t len = strlen(s);
  if (len > static_cast<size_t>(n) + 200) abort();
  for (size_t i = 0; i < len; i++)
    if (s[i] < '0' || s[i] > '9') abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int len = data[0] % 64 + 1;
  const int right = static_cast<int8_t>(data[1]) % 40;
  const char* text = reinterpret_cast<const char*>(data + 2);
  // The text is handed over exactly as long as it is, not terminated.
  char* copy = static_cast<char*>(malloc(size - 2 + 1));
  memcpy(copy, text, size - 2);
  dec_rec v;
  int rc = deccvasc(copy, static_cast<int>(size - 2), &v);
  free(copy);
  checknormal(v);
  if (rc != 0 && v.pos == -1) abort();
  char field[64 + 8];
  memset(field, 0x7E, sizeof field);
  int arc = dectoasc(&v, field, len, right);
  for (size_t i = static_cast<size_t>(len); i < sizeof field; i++)
    if (field[i] != 0x7E) abort();
  if (arc == 0 && v.pos != -1) {
    // The exponent form of a value just below 10^126 can round up to
    // "1e126", which is beyond what the parser takes.
    dec_rec back;
    int brc = deccvasc(field, len, &back);
    if (brc != 0 && memmem(field, static_cast<size_t>(len), "e126", 4) != nullptr) return 0;
    if (brc != 0) abort();
    checknormal(back);
    if (back.pos == -1) abort();
  } else if (arc == -1) {
    for (int i = 0; i < len; i++)
      if (field[i] != '*') abort();
  }
  if (v.pos == -1) return 0;  // a null value's digit strings are blanks
  int decpt = 0, sign = 0;
  checkdigits(dececvt(&v, right, &decpt, &sign), right < 0 ? 0 : right);
  checkdigits(decfcvt(&v, right, &decpt, &sign), (right < 0 ? 0 : right) + 130);
  return 0;
}
