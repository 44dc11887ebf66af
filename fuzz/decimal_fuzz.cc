// Loads DECIMAL stored forms from arbitrary bytes and runs the operations on
// what loads: every result must be null or in normal form, and a loaded
// value stored again at its own length must load back equal.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "values/number/valrec.h"

namespace {

void checknormal(const dec_rec& v) {
  if (v.pos == -1) return;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: where the input splits into two forms.
  size_t cut = 1 + data[0] % (size > 1 ? size : 1);
  if (cut > size) cut = size;
  const uint8_t* p1 = data + 1;
  int l1 = static_cast<int>(cut - 1);
  const uint8_t* p2 = data + cut;
  int l2 = static_cast<int>(size - cut);
  if (l1 > 64) l1 = 64;
  if (l2 > 64) l2 = 64;
  dec_rec a, b, r;
  int ra = lddecimal(p1, l1, &a);
  int rb = lddecimal(p2, l2, &b);
  checknormal(a);
  checknormal(b);
  (void)ra;
  (void)rb;
  // A value stored at the length it came from loads back equal, except the
  // negative exponent-63 form that reads as null.
  if (ra == 0 && l1 >= 2 && l1 <= 17 && a.pos != -1) {
    unsigned char again[17];
    stdecimal(&a, again, l1);
    dec_rec back;
    lddecimal(again, l1, &back);
    if (!(a.pos == 0 && a.exp == DEC_MAXEXP && a.dgts[0] == 99) && deccmp(&a, &back) != 0) abort();
  }
  decadd(&a, &b, &r);
  checknormal(r);
  decsub(&a, &b, &r);
  checknormal(r);
  decmul(&a, &b, &r);
  checknormal(r);
  decdiv(&a, &b, &r);
  checknormal(r);
  r = a;
  decround(&r, (data[0] % 80) - 40);
  checknormal(r);
  r = a;
  dectrunc(&r, (data[0] % 80) - 40);
  checknormal(r);
  int32_t l;
  int n;
  dectolong(&a, &l);
  dectoint(&a, &n);
  chkprec(&r, data[0] << 4 | (size & 0xFF));
  checknormal(r);
  return 0;
}
