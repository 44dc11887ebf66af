// The DECIMAL arithmetic's internals: the digit-by-digit forms, which take
// any record (the public routines use the fast forms of
// values/number/decfast.h whenever both operands' digit bytes lie within
// 0..99; both give the same result), and a decnorm for padded buffers.
#pragma once

#include "values/number/valrec.h"

namespace qvr {

// decnorm for a digit buffer with at least 16 readable bytes past its n
// digits: the same result, the digits moved in two words.
int decnorm_wide(dec_rec* out, int sign, int exp, unsigned char* digits, int n);

// The digit-by-digit forms, on any record.
int decgen_add(const dec_rec* a, const dec_rec* b, dec_rec* sum);
int decgen_sub(const dec_rec* a, const dec_rec* b, dec_rec* diff);
int decgen_mul(const dec_rec* a, const dec_rec* b, dec_rec* prod);
int decgen_div(const dec_rec* a, const dec_rec* b, dec_rec* quot);

}  // namespace qvr
