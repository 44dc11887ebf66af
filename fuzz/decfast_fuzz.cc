// Two DECIMAL records taken whole from the input (any bytes: counts, signs,
// exponents and digit bytes as they come) go through the four operations in
// their fast forms and in the digit-by-digit forms: the result records and
// codes must agree byte for byte.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "values/number/decarith.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 * sizeof(dec_rec)) return 0;
  dec_rec a, b;
  memcpy(&a, data, sizeof a);
  memcpy(&b, data + sizeof a, sizeof b);
  using Op = int (*)(const dec_rec*, const dec_rec*, dec_rec*);
  const Op fast[] = {decadd, decsub, decmul, decdiv};
  const Op general[] = {qvr::decgen_add, qvr::decgen_sub, qvr::decgen_mul, qvr::decgen_div};
  for (int i = 0; i < 4; i++) {
    dec_rec r1, r2;
    memset(&r1, 0x77, sizeof r1);
    memset(&r2, 0x77, sizeof r2);
    int c1 = fast[i](&a, &b, &r1);
    int c2 = general[i](&a, &b, &r2);
    if (c1 != c2 || memcmp(&r1, &r2, sizeof r1) != 0) abort();
  }
  return 0;
}
