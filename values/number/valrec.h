// The value records shared by the value routines and the runtime core: the
// DECIMAL record dec_rec and the locator loc_rec (laid out as applications
// see them), the tagged value value_rec with the runtime's BYTE/TEXT
// descriptor, the constants of DECIMAL values and their stored form, and the
// internal DECIMAL helpers every producer of a value ends with.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qvr/sqlerr.h"
#include "qvrrun/values.h"
#include "runtime/wire/stream.h"

static_assert(sizeof(dec_rec) == 22, "dec_rec is 22 bytes");
static_assert(offsetof(dec_rec, dgts) == 6, "dec_rec digits follow three 16-bit words");
static_assert(alignof(dec_rec) == 2, "dec_rec aligns on 2");

static_assert(sizeof(value_rec) == 64, "value_rec is 64 bytes");
static_assert(offsetof(value_rec, v) == 8, "value_rec's union starts at byte 8");

// Limits of a DECIMAL value.
enum : int {
  DEC_MAXDIGITS = 16,     // base-100 digits held
  DEC_MINEXP = -64,       // exponent of zero and of the smallest values
  DEC_MAXEXP = 63,
};

namespace qvr {

// Makes v null (pos -1, exp 0, no digits).
inline void decsetnull(dec_rec* v) {
  v->pos = -1;
  v->exp = 0;
  v->ndgts = 0;
}

// Makes v zero (pos 1, exp -64, no digits).
inline void decsetzero(dec_rec* v) {
  v->pos = 1;
  v->exp = DEC_MINEXP;
  v->ndgts = 0;
}

// Ends a normalisation: count digits in use, sign 0 negative (otherwise
// positive), the exponent clamped to its range. Returns 0, or -1201 / -1200
// when the exponent was below or above it.
inline int decsethead(dec_rec* out, int sign, int count, int exp) {
  out->ndgts = static_cast<int16_t>(count);
  out->pos = static_cast<int16_t>(sign == 0 ? 0 : 1);
  if (exp < DEC_MINEXP) {
    out->exp = DEC_MINEXP;
    return sqlerr::kValueTooSmall;
  }
  if (exp > DEC_MAXEXP) {
    out->exp = DEC_MAXEXP;
    return sqlerr::kValueTooLarge;
  }
  out->exp = static_cast<int16_t>(exp);
  return 0;
}

// 1 when v is null.
inline bool decisnull(const dec_rec* v) { return v->pos == -1; }

// Bytes of the stored form of a DECIMAL of precision word w.
inline int decstoredlen(int w) { return DECSTOREDLEN(w); }

}  // namespace qvr

// Normalises n base-100 digits at digits[0..n-1] (the value being
// 0.digits x 100^exp) into out with the sign given (1, 0, or -1 for null):
// zero digits stripped, half-up rounding on the 17th digit, range check. The
// digits are only read; out may overlap them. Returns 0, or -1200 / -1201
// when the exponent is out of range (out then holds the digits with the
// clamped exponent).
int decnorm(dec_rec* out, int sign, int exp, unsigned char* digits, int n);
// The natural precision word of v; 0 for zero and null.
int decprecscale(const dec_rec* v);
// 1 when v is zero (no digits and exponent -64), else 0.
int deciszero(const dec_rec* v);
// Adds (or, with subtract, subtracts) the magnitude of small to that of big,
// which must not be smaller, giving big's sign. Returns decnorm's result.
int decaddmag(const dec_rec* big, const dec_rec* small, dec_rec* out, int subtract);
