// Reads stored forms from outside bytes: the first three bytes give the
// column's type word and length word, the rest is the stored form, copied
// into an area of exactly its stored length. What is read is written as
// text into a field of a width the input picks and stored again into an
// area of exactly the stored length; integer and float forms must come
// back byte for byte.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/support/fuzz_home.h"
#include "runtime/core/tls.h"
#include "values/stored/valstore.h"
#include "values/locenv/xnvenv.h"

namespace {

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  qvr::fuzz::use_build_objects();
  valstateget();
}

bool exact_roundtrip(int c) {
  return c == SQLSMINT || c == SQLINT || c == SQLSERIAL || c == SQLDATE || c == SQLFLOAT || c == SQLSMFLOAT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  if (size < 4) return 0;
  int t = (data[0] % 17) | ((data[0] & 0x80) != 0 ? 0x100 : 0);
  int L = (data[1] << 8) | data[2];
  int w = data[3] % 100;
  data += 4;
  size -= 4;
  int n = rstoredlen(t, L);
  if (n <= 0 || static_cast<size_t>(n) > size) return 0;
  std::vector<unsigned char> area(data, data + n);
  value_rec v;
  memset(&v, 0, sizeof v);
  if (rdataval(area.data(), t, L, &v) != 0) abort();
  int c = t & 0x1F;
  // Character values point into the area and stay inside it.
  if ((c == SQLCHAR || c == SQLNCHAR) && v.v.s.textlen > n) abort();
  if ((c == SQLVCHAR || c == SQLNVCHAR) && v.v.s.textlen > n - 1) abort();
  std::vector<char> field(w > 0 ? static_cast<size_t>(w) : 1200);
  rvalstr(&v, field.data(), w, data[0] & 1);
  std::vector<unsigned char> again(static_cast<size_t>(n));
  int rc = rvaldata(&v, again.data(), t & ~0x100, L);
  if (rc == 0 && v.ind == 0 && exact_roundtrip(c) && memcmp(again.data(), area.data(), static_cast<size_t>(n)) != 0) {
    // A SMALLINT or INTEGER reads back as the null form only from it; -32768
    // and 0x80000000 are null; every other form must come back unchanged.
    abort();
  }
  return 0;
}
