// DECIMAL arithmetic in base 100 on small fixed buffers (addition with a
// 17-digit window, full products, long division with 18 quotient digits)
// and the conversions between DECIMAL and 16- and 32-bit integers. Every
// routine reads its operands completely before it writes the result, so the
// result may be an operand. Nothing is allocated.
//
// Operands whose digit bytes are all within 0..99 take the fast forms
// (values/number/decfast.cc), which work on the digits as binary integers
// and give the same digits, exponent, sign and result code as the digit-by-
// digit forms here; records holding other bytes take these.
#include <stddef.h>
#include <string.h>

#include "common/export.h"
#include "values/number/valrec.h"
#include "qvr/sqlerr.h"
#include "runtime/core/guard.h"
#include "values/number/decarith.h"
#include "values/number/decfast.h"

namespace {

// A caller's operand copied and made safe to work on: digit count within
// 0..16, sign 0 or 1 (or -1 for null; a null pointer counts as null).
struct operand {
  int pos;
  int exp;
  int n;
  unsigned char d[DEC_MAXDIGITS];
};

void take(const dec_rec* v, operand* o) {
  if (v == nullptr || v->pos == -1) {
    o->pos = -1;
    o->exp = 0;
    o->n = 0;
    return;
  }
  o->pos = v->pos == 0 ? 0 : 1;
  o->exp = v->exp;
  int n = v->ndgts;
  o->n = n < 0 ? 0 : (n > DEC_MAXDIGITS ? DEC_MAXDIGITS : n);
  memcpy(o->d, v->dgts, static_cast<size_t>(o->n));
}

// The operand as a record (for the helpers that take records).
void give(const operand& o, dec_rec* v) {
  v->pos = static_cast<int16_t>(o.pos);
  v->exp = static_cast<int16_t>(o.exp);
  v->ndgts = static_cast<int16_t>(o.n);
  memcpy(v->dgts, o.d, static_cast<size_t>(o.n));
}

// Brings v into 0..99 and returns the carry that gives (negative for a
// borrow).
int takecarry(int* v) {
  int carry = 0;
  while (*v >= 100) {
    *v -= 100;
    carry++;
  }
  while (*v < 0) {
    *v += 100;
    carry--;
  }
  return carry;
}

// Adds carry at buf[k], rippling left; stops at byte 0.
void ripplecarry(unsigned char* buf, int k, int carry) {
  while (carry != 0 && k >= 0) {
    int v = buf[k] + carry;
    carry = takecarry(&v);
    buf[k] = static_cast<unsigned char>(v);
    k--;
  }
}

// Compares the magnitudes of two operands that are not null, as deccmp
// does for positive values: -1, 0 or 1.
int magcmp(const operand& a, const operand& b) {
  if (a.n == 0 || b.n == 0) return (a.n == 0 ? 0 : 1) - (b.n == 0 ? 0 : 1);
  if (a.exp != b.exp) return a.exp > b.exp ? 1 : -1;
  int common = a.n < b.n ? a.n : b.n;
  int r = memcmp(a.d, b.d, static_cast<size_t>(common));
  if (r == 0) r = a.n - b.n;
  return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

// The magnitude sum or difference of two operands, big not smaller than
// small, with big's sign (decaddmag on copies).
int addmag(const operand& big, operand small, dec_rec* out, int subtract) {
  int shift = big.exp - small.exp;
  if (small.n == 0 || shift < 0) {
    small.n = 0;
    shift = 0;
  }
  int n = small.n + shift > big.n ? small.n + shift : big.n;
  if (n > 17) n = 17;
  unsigned char buf[18] = {};
  memcpy(buf + 1, big.d, static_cast<size_t>(big.n));
  int used = n - shift < small.n ? n - shift : small.n;
  if (used > 0) {
    int carry = 0;
    for (int i = used - 1; i >= 0; i--) {
      int j = shift + i + 1;
      int v = buf[j] + (subtract ? -small.d[i] : small.d[i]) + carry;
      carry = takecarry(&v);
      buf[j] = static_cast<unsigned char>(v);
    }
    ripplecarry(buf, shift, carry);
  }
  return decnorm(out, big.pos, big.exp + 1, buf, n + 1);
}

// The sum of two operands copied from the caller's records: the one of
// larger magnitude first (a when they are equal).
int addops(const operand& a, const operand& b, dec_rec* sum) {
  if (a.pos == -1 || b.pos == -1) {
    qvr::decsetnull(sum);
    return 0;
  }
  int subtract = a.pos != b.pos;
  return magcmp(a, b) >= 0 ? addmag(a, b, sum, subtract) : addmag(b, a, sum, subtract);
}

// The full product of two operands that are not null, digit by digit.
int mulops(const operand& x, const operand& y, dec_rec* prod) {
  // The digit products summed by column, then one carry pass from the
  // right: the same full product as carrying after every digit product.
  uint32_t col[2 * DEC_MAXDIGITS] = {};
  for (int i = 0; i < x.n; i++)
    for (int j = 0; j < y.n; j++) col[i + j + 1] += static_cast<uint32_t>(x.d[i]) * y.d[j];
  unsigned char buf[2 * DEC_MAXDIGITS];
  uint32_t carry = 0;
  for (int k = x.n + y.n - 1; k >= 0; k--) {
    uint32_t v = col[k] + carry;
    buf[k] = static_cast<unsigned char>(v % 100);
    carry = v / 100;
  }
  return decnorm(prod, x.pos == y.pos ? 1 : 0, x.exp + y.exp, buf, x.n + y.n);
}

// Long division of two operands that are not null, y's leading digit not
// zero, 18 quotient digits.
int divops(const operand& x, const operand& y, dec_rec* quot) {
  unsigned char r[34] = {};
  memcpy(r + 1, x.d, static_cast<size_t>(x.n));
  unsigned char v[DEC_MAXDIGITS + 1];
  v[0] = 0;
  memcpy(v + 1, y.d, static_cast<size_t>(y.n));
  int nb = y.n;
  int td = y.d[0] * 100 + (nb > 1 ? y.d[1] : 0);
  unsigned char q[18];
  for (int p = 0; p < 18; p++) {
    int t = r[p] * 10000 + r[p + 1] * 100 + r[p + 2];
    int qd = t / td;
    if (qd != 0) {
      int borrow = 0;
      for (int k = nb; k >= 0; k--) {
        // Not negative for digits within 0..99 (the trial digit is then at
        // most 100); unsigned keeps other digits from undefined results.
        unsigned c = static_cast<unsigned>(r[p + k] + borrow - v[k] * qd + 10000);
        r[p + k] = static_cast<unsigned char>(c % 100);
        borrow = static_cast<int>(c / 100) - 100;
      }
      if (borrow < 0) {
        qd--;
        int carry = 0;
        for (int k = nb; k >= 0; k--) {
          int c = v[k] + r[p + k] + carry;
          r[p + k] = static_cast<unsigned char>(c % 100);
          carry = c / 100;
        }
      }
    }
    q[p] = static_cast<unsigned char>(qd);
  }
  return decnorm(quot, x.pos == y.pos ? 1 : 0, x.exp - y.exp + 1, q, 18);
}

// The shared steps of the four operations: allowfast takes the binary
// forms when both operands allow them.
[[gnu::always_inline]] inline bool loadboth(const dec_rec* a, const dec_rec* b, qvr::decfast::decw* x, qvr::decfast::decw* y) {
  return a != nullptr && b != nullptr && a->pos != -1 && b->pos != -1 && qvr::decfast::load(a, x) && qvr::decfast::load(b, y);
}

[[gnu::noinline]] int add(const dec_rec* a, const dec_rec* b, dec_rec* sum, bool negate, bool allowfast) noexcept {
  if (sum == nullptr) return 0;
  qvr::decfast::decw fx, fy;
  if (allowfast && loadboth(a, b, &fx, &fy)) {
    if (negate) fy.pos = 1 - fy.pos;
    return qvr::decfast::add(fx, fy, sum);
  }
  operand x, y;
  take(a, &x);
  take(b, &y);
  if (negate && y.pos != -1) y.pos = 1 - y.pos;
  return addops(x, y, sum);
}

// The public sum and difference: operands of one exponent, one sign of 0 or
// 1 (the other for a difference) and digit counts within 0..31 (over 16
// read as 16) go straight to the word sum, with no frame of their own; the
// rest, and sums that need the general normalisation, leave by a jump. The
// exponent, sign and count are the record's first three 16-bit words, read
// as one word: exponent and sign compared as one, the bounds on sign and
// count tested as one mask. A sign of 0 or 1 is never null.
[[gnu::always_inline]] inline int addentry(const dec_rec* a, const dec_rec* b, dec_rec* sum, bool negate) {
  static_assert(offsetof(dec_rec, exp) == 0 && offsetof(dec_rec, pos) == 2 && offsetof(dec_rec, ndgts) == 4,
                "exponent, sign, count");
  if (__builtin_expect(sum != nullptr, 1) && __builtin_expect(a != nullptr, 1) && __builtin_expect(b != nullptr, 1)) {
    uint64_t ha, hb;
    memcpy(&ha, a, sizeof ha);
    memcpy(&hb, b, sizeof hb);
    const uint32_t differ = negate ? 0x10000u : 0u;  // b's sign the other one
    // Sign bits past the lowest and count bits from 32 on, in either record.
    constexpr uint64_t kBounds = 0x0000FFE0FFFE0000ULL;
    if (__builtin_expect(static_cast<uint32_t>(ha ^ hb) == differ && ((ha | hb) & kBounds) == 0, 1)) {
      const unsigned na = static_cast<unsigned>(ha >> 32) & 31, nb = static_cast<unsigned>(hb >> 32) & 31;
      uint64_t hi, lo;
      if (__builtin_expect(qvr::decfast::sumdigits(a, b, na, nb, &hi, &lo), 1)) {
        const unsigned pos = static_cast<unsigned>(ha) & 0x10000u;  // the sign where the head holds it
        return qvr::decfast::addsame16(sum, pos, static_cast<int16_t>(ha), hi, lo);
      }
    }
  }
  return add(a, b, sum, negate, true);
}

[[gnu::noinline]] int mul(const dec_rec* a, const dec_rec* b, dec_rec* prod, bool allowfast) noexcept {
  if (prod == nullptr) return 0;
  qvr::decfast::decw fx, fy;
  if (allowfast && loadboth(a, b, &fx, &fy)) {
    if (fx.n == 0 || fy.n == 0) {
      qvr::decsetzero(prod);
      return 0;
    }
    return qvr::decfast::mul(fx, fy, prod);
  }
  operand x, y;
  take(a, &x);
  take(b, &y);
  if (x.pos == -1 || y.pos == -1) {
    qvr::decsetnull(prod);
    return 0;
  }
  if (x.n == 0 || y.n == 0) {
    qvr::decsetzero(prod);
    return 0;
  }
  return mulops(x, y, prod);
}

// The public product: operands of signs 0 or 1 and one to eight digits go
// straight to the short product, with no frame of their own; the rest to
// mul. Exponent and sign are read as one word, as for the sum.
[[gnu::always_inline]] inline int mulentry(const dec_rec* a, const dec_rec* b, dec_rec* prod) {
  if (__builtin_expect(prod != nullptr, 1) && __builtin_expect(a != nullptr, 1) && __builtin_expect(b != nullptr, 1)) {
    const unsigned na = static_cast<uint16_t>(a->ndgts), nb = static_cast<uint16_t>(b->ndgts);
    uint32_t ha, hb;
    memcpy(&ha, a, sizeof ha);
    memcpy(&hb, b, sizeof hb);
    if (__builtin_expect(((na - 1) | (nb - 1)) < 8 && ((ha | hb) & 0xFFFE0000u) == 0, 1)) {
      uint64_t wa, wb;
      if (__builtin_expect(qvr::decfast::digits8of(a, static_cast<int>(na), &wa) &&
                               qvr::decfast::digits8of(b, static_cast<int>(nb), &wb),
                           1)) {
        uint64_t w0, w1;
        qvr::decfast::product8(wa, wb, &w0, &w1);
        const int sign = static_cast<int>((ha ^ hb) >> 16 & 1) ^ 1;  // 1 for equal signs
        return qvr::decfast::store16le(prod, sign, static_cast<int16_t>(ha) + static_cast<int16_t>(hb), w0, w1);
      }
    }
  }
  return mul(a, b, prod, true);
}

int div(const dec_rec* a, const dec_rec* b, dec_rec* quot, bool allowfast) {
  if (quot == nullptr) return 0;
  qvr::decfast::decw fx, fy;
  if (allowfast && loadboth(a, b, &fx, &fy)) {
    if (fy.d == 0) {
      qvr::decsetzero(quot);
      return qvr::sqlerr::kDivideByZero;
    }
    // Leading zero digits of a divisor not in normal form dropped, as below.
    int lead = (fy.d >> 64) != 0 ? __builtin_clzll(static_cast<uint64_t>(fy.d >> 64)) >> 3
                                 : 8 + (__builtin_clzll(static_cast<uint64_t>(fy.d)) >> 3);
    fy.d <<= 8 * lead;
    fy.n -= lead;
    fy.exp -= lead;
    return qvr::decfast::divide(fx, fy, quot);
  }
  operand x, y;
  take(a, &x);
  take(b, &y);
  if (x.pos == -1 || y.pos == -1) {
    qvr::decsetnull(quot);
    return 0;
  }
  // Leading zero digits of a divisor not in normal form would spoil the
  // trial divisor; drop them.
  int lead = 0;
  while (lead < y.n && y.d[lead] == 0) lead++;
  if (lead == y.n) {
    qvr::decsetzero(quot);
    return qvr::sqlerr::kDivideByZero;
  }
  if (lead > 0) {
    memmove(y.d, y.d + lead, static_cast<size_t>(y.n - lead));
    y.n -= lead;
    y.exp -= lead;
  }
  return divops(x, y, quot);
}

// The DECIMAL of an integer of at most ten decimal digits: its magnitude as
// five base-100 digits with exponent 5, normalised.
int fromint(int64_t v, dec_rec* out) {
  int sign = v < 0 ? 0 : 1;
  uint64_t m = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
  unsigned char d[5];
  for (int i = 4; i >= 0; i--) {
    d[i] = static_cast<unsigned char>(m % 100);
    m /= 100;
  }
  return decnorm(out, sign, 5, d, 5);
}

}  // namespace

int decaddmag(const dec_rec* bigrec, const dec_rec* smallrec, dec_rec* out, int subtract) {
  qvr::decfast::decw fb, fs;
  if (loadboth(bigrec, smallrec, &fb, &fs)) return qvr::decfast::addmag(fb, fs, out, subtract);
  operand big, small;
  take(bigrec, &big);
  take(smallrec, &small);
  return addmag(big, small, out, subtract);
}

int qvr::decgen_add(const dec_rec* a, const dec_rec* b, dec_rec* sum) { return add(a, b, sum, false, false); }
int qvr::decgen_sub(const dec_rec* a, const dec_rec* b, dec_rec* diff) { return add(a, b, diff, true, false); }
int qvr::decgen_mul(const dec_rec* a, const dec_rec* b, dec_rec* prod) { return mul(a, b, prod, false); }
int qvr::decgen_div(const dec_rec* a, const dec_rec* b, dec_rec* quot) { return div(a, b, quot, false); }

// a + b into sum: 0, -1200 or -1201; a null operand gives null and 0.
QVR_API int decadd(const dec_rec* a, const dec_rec* b, dec_rec* sum) try {
  return addentry(a, b, sum, false);
} catch (...) { return -1; }

// a - b into diff: 0, -1200 or -1201; a null operand gives null and 0.
QVR_API int decsub(const dec_rec* a, const dec_rec* b, dec_rec* diff) try {
  return addentry(a, b, diff, true);
} catch (...) { return -1; }

// a x b into prod: 0, -1200 or -1201; a null operand gives null and 0.
QVR_API int decmul(const dec_rec* a, const dec_rec* b, dec_rec* prod) try {
  return mulentry(a, b, prod);
} catch (...) { return -1; }

// a / b into quot: 0, -1200, -1201, or -1202 for a zero divisor (quot is
// then zero); a null operand gives null and 0, before the zero test.
QVR_API int decdiv(const dec_rec* a, const dec_rec* b, dec_rec* quot) try {
  return div(a, b, quot, true);
} catch (...) { return -1; }

// The DECIMAL of a 32-bit integer; 0x80000000 gives null. Returns 0.
QVR_API int deccvlong(int32_t v, dec_rec* out) try {
  if (out == nullptr) return 0;
  if (v == INT32_MIN) {
    qvr::decsetnull(out);
    return 0;
  }
  return fromint(v, out);
} catch (...) { return -1; }

// The DECIMAL of an int; -32768 (and 0x80000000) give null. Returns 0.
QVR_API int deccvint(int v, dec_rec* out) try {
  if (out == nullptr) return 0;
  if (v == -32768) {
    qvr::decsetnull(out);
    return 0;
  }
  return deccvlong(v, out);
} catch (...) { return -1; }

// The 32-bit integer of v, its fraction dropped. A null v gives 0x80000000
// and 0. Returns -1200, leaving *out unwritten, when v lies outside
// -2147483647..2147483647.
QVR_API int dectolong(const dec_rec* v, int32_t* out) try {
  if (out == nullptr) return 0;
  operand x;
  take(v, &x);
  if (x.pos == -1) {
    *out = INT32_MIN;
    return 0;
  }
  if (x.exp > 5) return qvr::sqlerr::kValueTooLarge;
  if (x.exp == 5) {
    dec_rec self, lim;
    give(x, &self);
    deccvlong(x.pos == 1 ? INT32_MAX : -INT32_MAX, &lim);
    int c = deccmp(&self, &lim);
    if (x.pos == 1 ? c > 0 : c < 0) return qvr::sqlerr::kValueTooLarge;
  }
  int64_t sum = 0;
  for (int i = 0; i < x.exp; i++) sum = sum * 100 + (i < x.n ? x.d[i] : 0);
  if (sum > INT32_MAX) return qvr::sqlerr::kValueTooLarge;
  *out = static_cast<int32_t>(x.pos == 0 ? -sum : sum);
  return 0;
} catch (...) { return -1; }

// The integer of v within -32767..32767, its fraction dropped. A null v
// gives -32768 and 0. Returns -1200, leaving *out unwritten, out of range.
QVR_API int dectoint(const dec_rec* v, int* out) try {
  if (out == nullptr) return 0;
  if (v == nullptr || v->pos == -1) {
    *out = -32768;
    return 0;
  }
  int32_t l;
  if (dectolong(v, &l) != 0 || l < -32767 || l > 32767) return qvr::sqlerr::kValueTooLarge;
  *out = l;
  return 0;
} catch (...) { return -1; }
