// The fast forms of DECIMAL addition, multiplication and division, for
// operands whose digit bytes all lie within 0..99. They give exactly the
// digits the digit-by-digit forms give:
//   addition works on the same 18-byte window (carry byte and 17 digits) as
//   base-100 bytes held in big-endian 64-bit words, each byte biased so that
//   binary carries and borrows move between digits as base-100 ones do;
//   multiplication works on limbs of four digits (below 10^8) and takes the
//   full product;
//   division takes the same 18 quotient digits, the exact quotient of the
//   dividend's digits shifted left against the divisor, as binary integers
//   (a quotient below 10^36).
// Nothing is allocated and no digit is divided out one at a time.
#pragma once

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qvr/sqlerr.h"
#include "values/number/decarith.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the digit words are read and written little-endian");

namespace qvr::decfast {

// An operand for the fast forms: sign 0 or 1, exponent, digit count and
// the sixteen digit bytes as a big-endian 128-bit integer (the first digit
// in the top byte, zero past the count).
struct decw {
  int pos;
  int exp;
  int n;
  unsigned __int128 d;
};

using u64 = uint64_t;
using u128 = unsigned __int128;

inline constexpr u64 kTop = 0x8080808080808080ULL;
inline constexpr u64 kBias = 0x9C9C9C9C9C9C9C9CULL;  // 256 - 100 in every byte
inline constexpr u64 kAdd28 = 0x1C1C1C1C1C1C1C1CULL;

inline u128 bswap128(u128 v) {
  return (static_cast<u128>(__builtin_bswap64(static_cast<u64>(v))) << 64) |
         __builtin_bswap64(static_cast<u64>(v >> 64));
}

// Masks of the first k bytes of a little-endian 128-bit word, k = 0..16.
constexpr u128 bytemask(int k) { return k >= 16 ? ~static_cast<u128>(0) : (static_cast<u128>(1) << (8 * k)) - 1; }
inline constexpr u128 kByteMask[17] = {bytemask(0),  bytemask(1),  bytemask(2),  bytemask(3),  bytemask(4),  bytemask(5),
                                       bytemask(6),  bytemask(7),  bytemask(8),  bytemask(9),  bytemask(10), bytemask(11),
                                       bytemask(12), bytemask(13), bytemask(14), bytemask(15), bytemask(16)};

// The eight bytes at p as a big-endian word (the byte at p on top).
inline u64 beword(const unsigned char* p) {
  u64 w;
  memcpy(&w, p, sizeof w);
  return __builtin_bswap64(w);
}

inline u128 join(u64 hi, u64 lo) { return (static_cast<u128>(hi) << 64) | lo; }

// The two four-digit limbs of the eight digit bytes of a big-endian word.
inline void limbs8(u64 w, uint32_t out[2]) {
  const u64 m16 = 0x00FF00FF00FF00FFULL, m32 = 0x0000FFFF0000FFFFULL;
  u64 t = ((w >> 8) & m16) * 100 + (w & m16);      // pairs of digits
  u64 u = ((t >> 16) & m32) * 10000 + (t & m32);   // fours of digits
  out[0] = static_cast<uint32_t>(u >> 32);
  out[1] = static_cast<uint32_t>(u);
}

// The value of sixteen digit bytes held big-endian (below 10^32).
inline u128 value16(u128 d) {
  uint32_t l[4];
  limbs8(static_cast<u64>(d >> 64), l);
  limbs8(static_cast<u64>(d), l + 2);
  u64 hi = static_cast<u64>(l[0]) * 100000000 + l[1];
  u64 lo = static_cast<u64>(l[2]) * 100000000 + l[3];
  return static_cast<u128>(hi) * 10000000000000000ULL + lo;
}

// The four digit bytes of a limb below 10^8, each on its own: v / 10^6,
// v / 10^4 and v / 100 as binary fractions (the multipliers rounded up,
// with 48, 40 and 32 bits after the point), the first digit pair the whole
// part of the first, each other pair the whole part of a fraction times
// 100. The rounding never reaches a digit for a limb below 10^8 (checked
// for every one), and no step waits on another's product.
// The bytes as a little-endian word (the first digit the lowest byte).
inline uint32_t digits4w(uint32_t v) {
  constexpr u64 kScale6 = (static_cast<u64>(1) << 48) / 1000000 + 1, kFrac6 = (static_cast<u64>(1) << 48) - 1;
  constexpr u64 kScale4 = (static_cast<u64>(1) << 40) / 10000 + 1, kFrac4 = (static_cast<u64>(1) << 40) - 1;
  constexpr u64 kScale2 = (static_cast<u64>(1) << 32) / 100 + 1, kFrac2 = (static_cast<u64>(1) << 32) - 1;
  const u64 y6 = v * kScale6, y4 = v * kScale4, y2 = v * kScale2;
  const u64 d0 = y6 >> 48;
  const u64 d1 = ((y6 & kFrac6) * 100) >> 48;
  const u64 d2 = ((y4 & kFrac4) * 100) >> 40;
  const u64 d3 = ((y2 & kFrac2) * 100) >> 32;
  return static_cast<uint32_t>(d0 | d1 << 8 | d2 << 16 | d3 << 24);
}

// The two digit bytes of every number below 10^4 as a little-endian 16-bit
// word (the first digit the low byte).
struct PairTable {
  uint16_t v[10000];
  constexpr PairTable() : v() {
    for (int i = 0; i < 10000; i++) v[i] = static_cast<uint16_t>(i / 100 | (i % 100) << 8);
  }
};
inline constexpr PairTable kPairs{};

// The eight digit bytes of two limbs a and b below 10^8 as a little-endian
// word (a's first digit the lowest byte, b's last the highest): each limb
// split at 10^4 by a multiply (exact below 10^8, checked for every limb),
// each half looked up. The four splits and lookups do not wait for one
// another.
inline u64 digits8t(uint32_t a, uint32_t b) {
  constexpr u64 kDiv4 = ((static_cast<u64>(1) << 40) + 9999) / 10000;
  const u64 qa = (a * kDiv4) >> 40, qb = (b * kDiv4) >> 40;
  const u64 ra = a - qa * 10000, rb = b - qb * 10000;
  return kPairs.v[qa] | static_cast<u64>(kPairs.v[ra]) << 16 | static_cast<u64>(kPairs.v[qb]) << 32 |
         static_cast<u64>(kPairs.v[rb]) << 48;
}

inline void digits4(uint32_t v, unsigned char* d) {
  uint32_t w = digits4w(v);
  memcpy(d, &w, sizeof w);
}

// (hi:lo) / d and its remainder; hi must be below d.
inline u64 div128(u64 hi, u64 lo, u64 d, u64* rem) {
#if defined(__x86_64__)
  u64 q = lo, r = hi;
  __asm__("divq %2" : "+a"(q), "+d"(r) : "rm"(d) : "cc");
  *rem = r;
  return q;
#else
  u128 n = (static_cast<u128>(hi) << 64) | lo;
  *rem = static_cast<u64>(n % d);
  return static_cast<u64>(n / d);
#endif
}

constexpr u128 pow100(int k) {
  u128 v = 1;
  for (int i = 0; i < k; i++) v *= 100;
  return v;
}

inline constexpr u128 kPow100[18] = {pow100(0),  pow100(1),  pow100(2),  pow100(3),  pow100(4),  pow100(5),
                              pow100(6),  pow100(7),  pow100(8),  pow100(9),  pow100(10), pow100(11),
                              pow100(12), pow100(13), pow100(14), pow100(15), pow100(16), pow100(17)};

// n[0..3] (least significant first) = a * b.
inline void mul128(u128 a, u128 b, u64 n[4]) {
  u64 a0 = static_cast<u64>(a), a1 = static_cast<u64>(a >> 64);
  u64 b0 = static_cast<u64>(b), b1 = static_cast<u64>(b >> 64);
  u128 p00 = static_cast<u128>(a0) * b0, p01 = static_cast<u128>(a0) * b1;
  u128 p10 = static_cast<u128>(a1) * b0, p11 = static_cast<u128>(a1) * b1;
  u128 mid = (p00 >> 64) + static_cast<u64>(p01) + static_cast<u64>(p10);
  u128 high = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
  n[0] = static_cast<u64>(p00);
  n[1] = static_cast<u64>(mid);
  n[2] = static_cast<u64>(high);
  n[3] = static_cast<u64>(high >> 64);
}

// The quotient of the four-limb u by v (v at least 2^64), when it is below
// 2^128: long division on 64-bit limbs with the divisor normalised so that
// its top bit is set, each quotient limb estimated from the top limbs and
// corrected.
inline u128 div256by128(const u64 u[4], u128 v) {
  u64 v1 = static_cast<u64>(v >> 64), v0 = static_cast<u64>(v);
  int s = __builtin_clzll(v1);
  u64 vn1 = s ? (v1 << s) | (v0 >> (64 - s)) : v1;
  u64 vn0 = v0 << s;
  u64 un[5];
  un[4] = s ? u[3] >> (64 - s) : 0;
  for (int i = 3; i > 0; i--) un[i] = s ? (u[i] << s) | (u[i - 1] >> (64 - s)) : u[i];
  un[0] = u[0] << s;
  // The quotient is below 2^128, so its third limb is zero and the first
  // step would change nothing: start at the second.
  u64 q[2];
  for (int j = 1; j >= 0; j--) {
    u64 qh, rh;
    bool rhbig = false;
    if (un[j + 2] >= vn1) {
      qh = ~0ULL;
      u128 r = ((static_cast<u128>(un[j + 2]) << 64) | un[j + 1]) - static_cast<u128>(qh) * vn1;
      rhbig = (r >> 64) != 0;
      rh = static_cast<u64>(r);
    } else {
      qh = div128(un[j + 2], un[j + 1], vn1, &rh);
    }
    while (!rhbig && static_cast<u128>(qh) * vn0 > ((static_cast<u128>(rh) << 64) | un[j])) {
      qh--;
      rhbig = __builtin_add_overflow(rh, vn1, &rh);
    }
    u128 p = static_cast<u128>(qh) * vn0;
    u128 p1 = static_cast<u128>(qh) * vn1 + static_cast<u64>(p >> 64);
    u64 t0 = static_cast<u64>(p), t1 = static_cast<u64>(p1), t2 = static_cast<u64>(p1 >> 64);
    u64 r0, r1, r2;
    bool b0 = __builtin_sub_overflow(un[j], t0, &r0);
    bool b1 = __builtin_sub_overflow(un[j + 1], t1, &r1);
    b1 |= __builtin_sub_overflow(r1, static_cast<u64>(b0), &r1);
    bool b2 = __builtin_sub_overflow(un[j + 2], t2, &r2);
    b2 |= __builtin_sub_overflow(r2, static_cast<u64>(b1), &r2);
    if (b2) {
      qh--;
      bool c0 = __builtin_add_overflow(r0, vn0, &r0);
      bool c1 = __builtin_add_overflow(r1, vn1, &r1);
      c1 |= __builtin_add_overflow(r1, static_cast<u64>(c0), &r1);
      r2 += static_cast<u64>(c1);
    }
    un[j] = r0;
    un[j + 1] = r1;
    un[j + 2] = r2;
    q[j] = qh;
  }
  return (static_cast<u128>(q[1]) << 64) | q[0];
}

// Normalises the digits held in three big-endian words (the most
// significant byte first, 0.digits x 100^exp) as decnorm does: zero bytes
// stripped from both ends, the rest moved in one piece. Seventeen digits or
// more go to decnorm for the rounding.
inline int norm192(dec_rec* out, int sign, int exp, u64 r0, u64 r1, u64 r2) {
  int start, end;
  if (r0 != 0)
    start = __builtin_clzll(r0) >> 3;
  else if (r1 != 0)
    start = 8 + (__builtin_clzll(r1) >> 3);
  else if (r2 != 0)
    start = 16 + (__builtin_clzll(r2) >> 3);
  else {
    decsetzero(out);
    return 0;
  }
  if (r2 != 0)
    end = 24 - (__builtin_ctzll(r2) >> 3);
  else if (r1 != 0)
    end = 16 - (__builtin_ctzll(r1) >> 3);
  else
    end = 8 - (__builtin_ctzll(r0) >> 3);
  int count = end - start;
  int sh = 8 * start;
  u128 top;  // the sixteen bytes from start on, the first in the top byte
  if (sh == 0)
    top = join(r0, r1);
  else if (sh < 64)
    top = (join(r0, r1) << sh) | (r2 >> (64 - sh));
  else if (sh < 128)
    top = join(r1, r2) << (sh - 64);
  else
    top = static_cast<u128>(r2 << (sh - 128)) << 64;
  if (count > DEC_MAXDIGITS) {
    // Half-up rounding on the seventeenth digit: one added to the last of
    // the sixteen in base 100 (biased as in addition); sixteen 99s carry out
    // to 1 and a higher exponent.
    int p = start + DEC_MAXDIGITS;
    u64 word = p < 8 ? r0 : (p < 16 ? r1 : r2);
    unsigned next = static_cast<unsigned>(word >> (56 - 8 * (p & 7))) & 0xFF;
    if (next >= 50) {
      const u128 bias = join(kBias, kBias), topbits = join(kTop, kTop);
      u128 x = top + bias;
      u128 sum = x + 1;
      u128 co = ((x & 1) | ((x | 1) & ~sum)) & topbits;
      if (sum < x) {
        top = static_cast<u128>(1) << 120;
        exp++;
      } else {
        top = sum - ((~co & topbits) >> 7) * 0x9C;
      }
    }
    int tz = (static_cast<u64>(top) != 0) ? __builtin_ctzll(static_cast<u64>(top)) >> 3
                                           : 8 + (__builtin_ctzll(static_cast<u64>(top >> 64)) >> 3);
    count = DEC_MAXDIGITS - tz;
  }
  u128 le = bswap128(top);
  u128 mask = kByteMask[count];
  u128 old;
  memcpy(&old, out->dgts, sizeof old);
  old = (le & mask) | (old & ~mask);
  memcpy(out->dgts, &old, sizeof old);
  return decsethead(out, sign, count, exp - start);
}

// Compares magnitudes as the digit-by-digit form does: an operand without
// digits is the smaller, then the exponents, then the digits, then the
// longer digit string.
inline int magcmp(const decw& a, const decw& b) {
  if (a.n == 0 || b.n == 0) return (a.n != 0) - (b.n != 0);
  if (a.exp != b.exp) return a.exp > b.exp ? 1 : -1;
  if (a.d != b.d) return a.d > b.d ? 1 : -1;
  return a.n > b.n ? 1 : (a.n < b.n ? -1 : 0);
}


// The digits of v, not null, as a big-endian word (zero past the count):
// false when a digit byte in use is above 99 (the digit-by-digit forms
// take such records).
[[gnu::always_inline]] inline bool digitsof(const dec_rec* v, int* count, u128* d) {
  int n = v->ndgts;
  n = n < 0 ? 0 : (n > DEC_MAXDIGITS ? DEC_MAXDIGITS : n);
  // All sixteen digit bytes are read and those past the count cleared; the
  // first digit is the lowest byte of the little-endian load.
  u128 w;
  memcpy(&w, v->dgts, sizeof w);
  w &= kByteMask[n];
  u64 w0 = static_cast<u64>(w), w1 = static_cast<u64>(w >> 64);
  // A byte of 100 or more has its top bit set once 28 is added to it (or
  // already had it); bytes below 100 stay below 128 and never carry.
  if ((((w0 + kAdd28) | w0 | (w1 + kAdd28) | w1) & kTop) != 0) return false;
  *count = n;
  *d = bswap128(w);
  return true;
}

// Loads v, not null, into o: false as digitsof.
[[gnu::always_inline]] inline bool load(const dec_rec* v, decw* o) {
  if (!digitsof(v, &o->n, &o->d)) return false;
  o->pos = v->pos == 0 ? 0 : 1;
  o->exp = v->exp;
  return true;
}

// |big| + |small| (or - with subtract) with big's sign, on the 17-digit
// window of the digit-by-digit form: the small operand's digits past it are
// dropped.
inline int addmag(const decw& big, const decw& small, dec_rec* out, int subtract) {
  int shift = big.exp - small.exp;
  int sn = small.n;
  if (sn == 0 || shift < 0) {
    sn = 0;
    shift = 0;
  }
  int n = sn + shift > big.n ? sn + shift : big.n;
  if (n > 17) n = 17;
  int used = n - shift < sn ? n - shift : sn;
  // The window: a carry byte, then 17 digits, as three big-endian words;
  // the small operand's digits past it are dropped.
  u64 bh = static_cast<u64>(big.d >> 64), bl = static_cast<u64>(big.d);
  u64 a0 = bh >> 8, a1 = (bh << 56) | (bl >> 8), a2 = bl << 56;
  u64 b0 = 0, b1 = 0, b2 = 0;
  if (used > 0) {
    int t = 8 * (shift + 1);  // 8..136: the small digits start at byte shift + 1
    u128 sd = small.d;
    if (t < 64) {
      u128 hi = sd >> t;
      b0 = static_cast<u64>(hi >> 64);
      b1 = static_cast<u64>(hi);
      b2 = static_cast<u64>(sd) << (64 - t);
    } else if (t < 128) {
      u128 lo = sd >> (t - 64);
      b1 = static_cast<u64>(lo >> 64);
      b2 = static_cast<u64>(lo);
    } else {
      b2 = static_cast<u64>(sd >> 64) >> (t - 128);
    }
    b2 &= 0xFFFF000000000000ULL;
  }
  u64 r0, r1, r2;
  if (!subtract) {
    // With 156 added to every byte of one side, a digit sum of 100 or more
    // overflows its byte and carries into the next one up, as in base 100;
    // the bytes that did not carry get the 156 back.
    u64 x2 = a2 + kBias, x1 = a1 + kBias, x0 = a0 + kBias;
    u64 c;
    r2 = x2 + b2;
    c = r2 < x2;
    u64 co2 = ((x2 & b2) | ((x2 | b2) & ~r2)) & kTop;
    u64 s1 = x1 + b1;
    u64 c1 = s1 < x1;
    r1 = s1 + c;
    c = c1 | (r1 < s1);
    u64 co1 = ((x1 & b1) | ((x1 | b1) & ~r1)) & kTop;
    r0 = x0 + b0 + c;
    u64 co0 = ((x0 & b0) | ((x0 | b0) & ~r0)) & kTop;
    r2 -= ((~co2 & kTop) >> 7) * 0x9C;
    r1 -= ((~co1 & kTop) >> 7) * 0x9C;
    r0 -= ((~co0 & kTop) >> 7) * 0x9C;
  } else {
    // A byte that borrows holds its digit difference plus 256 and loses 156
    // of it.
    u64 br;
    r2 = a2 - b2;
    br = a2 < b2;
    u64 bo2 = ((~a2 & b2) | (~(a2 ^ b2) & r2)) & kTop;
    u64 d1 = a1 - b1;
    u64 br1 = a1 < b1;
    r1 = d1 - br;
    br = br1 | (d1 < br);
    u64 bo1 = ((~a1 & b1) | (~(a1 ^ b1) & r1)) & kTop;
    r0 = a0 - b0 - br;
    u64 bo0 = ((~a0 & b0) | (~(a0 ^ b0) & r0)) & kTop;
    r2 -= (bo2 >> 7) * 0x9C;
    r1 -= (bo1 >> 7) * 0x9C;
    r0 -= (bo0 >> 7) * 0x9C;
  }
  return norm192(out, big.pos, big.exp + 1, r0, r1, r2);
}

// Normalises sixteen digits held big-endian in r (0.digits x 100^exp) as
// norm192 does with a zero third word: no rounding is ever needed.
[[gnu::always_inline]] inline int store16(dec_rec* out, int sign, int exp, u128 r) {
  if (r == 0) {
    decsetzero(out);
    return 0;
  }
  u64 rh = static_cast<u64>(r >> 64), rl = static_cast<u64>(r);
  int start = rh != 0 ? __builtin_clzll(rh) >> 3 : 8 + (__builtin_clzll(rl) >> 3);
  int end = rl != 0 ? 16 - (__builtin_ctzll(rl) >> 3) : 8 - (__builtin_ctzll(rh) >> 3);
  int count = end - start;
  u128 le = bswap128(r << (8 * start));
  u128 mask = kByteMask[count];
  u128 old;
  memcpy(&old, out->dgts, sizeof old);
  old = (le & mask) | (old & ~mask);
  memcpy(out->dgts, &old, sizeof old);
  return decsethead(out, sign, count, exp - start);
}

// |a| + |b| for operands of one sign and one exponent: the digits meet
// byte for byte, so the window of addmag is the two sixteen-byte words added
// (biased as there) with the carry out of the first digit in front, and the
// order of the operands does not matter. Without that carry the sum has at
// most sixteen digits; with it, seventeen, rounded to sixteen as norm192
// would.
[[gnu::always_inline]] inline int addsame(u128 da, u128 db, int pos, int exp, dec_rec* out) {
  const u128 bias = join(kBias, kBias), topbits = join(kTop, kTop);
  // A byte that carried out holds its digit sum less 100 (below 100); one
  // that did not holds it plus 156 (128 or more): the top bits tell which
  // bytes get the 156 back.
  u128 x = da + bias;
  u128 r = x + db;
  bool carry = r < x;
  r -= ((r & topbits) >> 7) * 0x9C;
  u64 rl = static_cast<u64>(r);
  int start, count;
  u128 top;
  if (carry) {
    // Seventeen digits, the first a 1: the last one rounds the sixteen
    // before it half up, and that can never carry out of the 1.
    top = (static_cast<u128>(1) << 120) | (r >> 8);
    if ((rl & 0xFF) >= 50) {
      u128 sum = top + bias + 1;
      top = sum - ((sum & topbits) >> 7) * 0x9C;
    }
    u64 th = static_cast<u64>(top >> 64), tl = static_cast<u64>(top);
    count = tl != 0 ? 16 - (__builtin_ctzll(tl) >> 3) : 8 - (__builtin_ctzll(th) >> 3);
    start = -1;
  } else {
    return store16(out, pos, exp, r);
  }
  u128 le = bswap128(top);
  u128 mask = kByteMask[count];
  u128 old;
  memcpy(&old, out->dgts, sizeof old);
  old = (le & mask) | (old & ~mask);
  memcpy(out->dgts, &old, sizeof old);
  return decsethead(out, pos, count, exp - start);
}

// a + b with the signs as given: the larger magnitude first (a when they
// are equal).
[[gnu::always_inline]] inline int add(const decw& a, const decw& b, dec_rec* out) {
  if (a.pos == b.pos && a.exp == b.exp) return addsame(a.d, b.d, a.pos, a.exp, out);
  int subtract = a.pos != b.pos;
  return magcmp(a, b) >= 0 ? addmag(a, b, out, subtract) : addmag(b, a, out, subtract);
}

// The two four-digit limbs of eight digit bytes held little-endian (the
// first digit in the lowest byte) as the two halves of a word, the first
// limb in the low half: pairs of digits, then fours, each step one multiply
// on all lanes.
inline u64 limbs8le(u64 w) {
  const u64 m16 = 0x00FF00FF00FF00FFULL, m32 = 0x0000FFFF0000FFFFULL;
  const u64 t = (w & m16) * 100 + ((w >> 8) & m16);
  return (t & m32) * 10000 + ((t >> 16) & m32);
}

// The first eight digit bytes of v as a little-endian word (the first digit
// in the lowest byte), those past the count n (1..8) cleared: false when a
// byte in use is above 99.
[[gnu::always_inline]] inline bool digits8of(const dec_rec* v, int n, u64* w) {
  u64 x;
  memcpy(&x, v->dgts, sizeof x);
  x &= static_cast<u64>(kByteMask[n]);
  if ((((x + kAdd28) | x) & kTop) != 0) return false;
  *w = x;
  return true;
}

// Masks of the bytes past the first k of a little-endian 128-bit word,
// k = 0..16, as its low and high halves.
constexpr u64 keeplo(int k) { return k >= 8 ? 0 : ~static_cast<u64>(0) << (8 * k); }
constexpr u64 keephi(int k) { return k <= 8 ? ~static_cast<u64>(0) : (k >= 16 ? 0 : ~static_cast<u64>(0) << (8 * (k - 8))); }
inline constexpr u64 kKeepLo[17] = {keeplo(0),  keeplo(1),  keeplo(2),  keeplo(3),  keeplo(4),  keeplo(5),
                                    keeplo(6),  keeplo(7),  keeplo(8),  keeplo(9),  keeplo(10), keeplo(11),
                                    keeplo(12), keeplo(13), keeplo(14), keeplo(15), keeplo(16)};
inline constexpr u64 kKeepHi[17] = {keephi(0),  keephi(1),  keephi(2),  keephi(3),  keephi(4),  keephi(5),
                                    keephi(6),  keephi(7),  keephi(8),  keephi(9),  keephi(10), keephi(11),
                                    keephi(12), keephi(13), keephi(14), keephi(15), keephi(16)};

// Normalises sixteen digits held in two little-endian words (w0 the first
// eight, the first digit in its lowest byte; 0.digits x 100^exp) as
// store16 does: zero bytes dropped from both ends, no rounding.
[[gnu::always_inline]] inline int store16le(dec_rec* out, int sign, int exp, u64 w0, u64 w1) {
  int start;
  u64 lo, hi;
  if (w0 != 0) {
    // Fewer than eight leading zero digits: a shift of 0..56 bits across
    // the two words (w1 moved up one bit and then 63 - s, so that a shift
    // of 0 moves nothing in).
    start = __builtin_ctzll(w0) >> 3;
    const int s = 8 * start;
    lo = (w0 >> s) | ((w1 << 1) << (63 - s));
    hi = w1 >> s;
  } else if (w1 != 0) {
    start = 8 + (__builtin_ctzll(w1) >> 3);
    lo = w1 >> (8 * start - 64);
    hi = 0;
  } else {
    decsetzero(out);
    return 0;
  }
  const int end = w1 != 0 ? 16 - (__builtin_clzll(w1) >> 3) : 8 - (__builtin_clzll(w0) >> 3);
  const int count = end - start;
  // Past the last digit in use the words hold zeros, so the digits need no
  // mask of their own: only the bytes of the record past the count are
  // kept.
  u64 old0, old1;
  memcpy(&old0, out->dgts, sizeof old0);
  memcpy(&old1, out->dgts + 8, sizeof old1);
  old0 = lo | (old0 & kKeepLo[count]);
  old1 = hi | (old1 & kKeepHi[count]);
  memcpy(out->dgts, &old0, sizeof old0);
  memcpy(out->dgts + 8, &old1, sizeof old1);
  return decsethead(out, sign, count, exp - start);
}

// The sixteen digit bytes of a record as two little-endian words (lo the
// first eight), 16-byte aligned so that one vector load takes a whole mask.
struct alignas(16) bytes16 {
  u64 lo, hi;
};

// Masks of the first k digit bytes, k = 0..31: a count past 16 reads as 16,
// as every form of the operations takes it.
constexpr bytes16 firstbytes(int k) {
  return k >= 16 ? bytes16{~static_cast<u64>(0), ~static_cast<u64>(0)}
                 : bytes16{k >= 8 ? ~static_cast<u64>(0) : (static_cast<u64>(1) << (8 * k)) - 1,
                           k <= 8 ? 0 : (static_cast<u64>(1) << (8 * (k - 8))) - 1};
}
struct FirstTable {
  bytes16 v[32];
  constexpr FirstTable() : v() {
    for (int k = 0; k < 32; k++) v[k] = firstbytes(k);
  }
};
inline constexpr FirstTable kFirst{};

// Masks of the digit bytes past the first k, k = 0..16 (the bytes of a
// result record that its count leaves as they were).
struct KeepTable {
  bytes16 v[17];
  constexpr KeepTable() : v() {
    for (int k = 0; k <= 16; k++) v[k] = bytes16{~firstbytes(k).lo, ~firstbytes(k).hi};
  }
};
inline constexpr KeepTable kKeep{};

// The byte sums of the digits of a and b (counts na and nb, 0..31), the
// bytes past each count taken as zero, as big-endian words (the first
// digit on top of hi): false when a digit byte in use is above 99. Digit
// bytes of 0..99 sum to at most 198, so the bytes add without carries.
[[gnu::always_inline]] inline bool sumdigits(const dec_rec* a, const dec_rec* b, unsigned na, unsigned nb, u64* hi,
                                             u64* lo) {
#if defined(__SSE2__)
  const __m128i x = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a->dgts)),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(&kFirst.v[na])));
  const __m128i y = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b->dgts)),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(&kFirst.v[nb])));
  // The larger byte of each pair less 99 (saturating) is zero for digits;
  // anything else gets its top bit once 127 is added (saturating).
  const __m128i over = _mm_subs_epu8(_mm_max_epu8(x, y), _mm_set1_epi8(99));
  if (_mm_movemask_epi8(_mm_adds_epu8(over, _mm_set1_epi8(127))) != 0) return false;
  const __m128i s = _mm_add_epi8(x, y);
  *hi = __builtin_bswap64(static_cast<u64>(_mm_cvtsi128_si64(s)));
  *lo = __builtin_bswap64(static_cast<u64>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s))));
  return true;
#else
  u64 a0, a1, b0, b1;
  memcpy(&a0, a->dgts, sizeof a0);
  memcpy(&a1, a->dgts + 8, sizeof a1);
  memcpy(&b0, b->dgts, sizeof b0);
  memcpy(&b1, b->dgts + 8, sizeof b1);
  a0 &= kFirst.v[na].lo;
  a1 &= kFirst.v[na].hi;
  b0 &= kFirst.v[nb].lo;
  b1 &= kFirst.v[nb].hi;
  // A byte of 100 or more has its top bit set once 28 is added to it (or
  // already had it); bytes below 100 stay below 128 and never carry.
  if (((((a0 + kAdd28) | a0) | ((a1 + kAdd28) | a1) | ((b0 + kAdd28) | b0) | ((b1 + kAdd28) | b1)) & kTop) != 0)
    return false;
  *hi = __builtin_bswap64(a0 + b0);
  *lo = __builtin_bswap64(a1 + b1);
  return true;
#endif
}

// Writes the sixteen digit bytes of the big-endian words hi:lo into out,
// its bytes past count kept as they were (the words hold zeros there).
[[gnu::always_inline]] inline void putdigits(dec_rec* out, int count, u64 hi, u64 lo) {
#if defined(__SSE2__)
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out->dgts));
  const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(&kKeep.v[count]));
  const __m128i digits = _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)),
                                        static_cast<long long>(__builtin_bswap64(hi)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out->dgts), _mm_or_si128(_mm_and_si128(old, keep), digits));
#else
  u64 old0, old1;
  memcpy(&old0, out->dgts, sizeof old0);
  memcpy(&old1, out->dgts + 8, sizeof old1);
  old0 = __builtin_bswap64(hi) | (old0 & kKeep.v[count].lo);
  old1 = __builtin_bswap64(lo) | (old1 & kKeep.v[count].hi);
  memcpy(out->dgts, &old0, sizeof old0);
  memcpy(out->dgts + 8, &old1, sizeof old1);
#endif
}

// (ah:al) + (bh:bl) into (*rh:*rl), returning the carry out.
[[gnu::always_inline]] inline unsigned addcarry2(u64 ah, u64 al, u64 bh, u64 bl, u64* rh, u64* rl) {
#if defined(__x86_64__)
  // One add and one add with carry; the compiler's forms of this keep the
  // halves in memory or take the carry by a branch.
  unsigned char c;
  __asm__("addq %[bl], %[al]\n\tadcq %[bh], %[ah]\n\tsetc %[c]"
          : [al] "+r"(al), [ah] "+r"(ah), [c] "=r"(c)
          : [bl] "rm"(bl), [bh] "rm"(bh)
          : "cc");
  *rh = ah;
  *rl = al;
  return c;
#else
  u128 r;
  const unsigned c = __builtin_add_overflow(join(ah, al), join(bh, bl), &r);
  *rh = static_cast<u64>(r >> 64);
  *rl = static_cast<u64>(r);
  return c;
#endif
}

// The low word of (hi:lo) >> n, n = 0..63.
[[gnu::always_inline]] inline u64 shiftdown(u64 hi, u64 lo, unsigned n) {
#if defined(__x86_64__)
  // One double shift; written with shifts of its own, the compiler adds a
  // test for a shift of 64 or a second count.
  __asm__("shrdq %%cl, %[hi], %[lo]" : [lo] "+r"(lo) : [hi] "r"(hi), "c"(n) : "cc");
  return lo;
#else
  return n == 0 ? lo : (lo >> n) | (hi << (64 - n));
#endif
}

// The sum of two digit strings of one exponent as the window of addmag
// gives it before normalisation: the sixteen digits of the window in hi:lo
// (big-endian, the first digit on top of hi) and the exponent step c (1
// when the sum carried out of the first digit). round is set when the sum
// carried and its seventeenth digit, dropped, was 50 or more: the sixteen
// then round half up (roundsame), never carrying out of the leading 1.
struct samesum {
  u64 hi, lo;
  unsigned c;
  bool round;
};

// The bias of 156 in every byte of the byte sums of sumdigits turns a digit
// sum of 100 or more into a binary carry into the byte above, rippling as
// in base 100: the sum and its carry out of the first digit.
[[gnu::always_inline]] inline unsigned biasedsum(u64 hi, u64 lo, u64* rh, u64* rl) {
  return addcarry2(hi, lo, kBias, kBias, rh, rl);
}

// s from a biased sum (rh:rl) and its carry c.
[[gnu::always_inline]] inline samesum fixcarry(u64 rh, u64 rl, unsigned c) {
  // A byte that carried out holds its digit sum less 100; one that did not
  // holds it plus 156 (128 or more) and gets the 156 back.
  rh -= ((rh & kTop) >> 7) * 0x9C;
  rl -= ((rl & kTop) >> 7) * 0x9C;
  // With the carry, a 1 and then the sixteen moved one byte down, chosen
  // by the carry rather than reached by a branch.
  const u64 mc = 0 - static_cast<u64>(c);
  const bool round = (rl & 0xFF & mc) >= 50;
  const unsigned down = c << 3;
  return samesum{(rh >> down) | static_cast<u64>(c) << 56, shiftdown(rh, rl, down), c, round};
}

// Stores a sum of fixcarry whose first digit is not zero, with exponent e
// within range and the sign of its operands (pos: 0, or 1 << 16 as it sits
// in the record's head): trailing zero digits dropped.
[[gnu::always_inline]] inline void storesame(dec_rec* out, unsigned pos, int e, u64 hi, u64 lo) {
#if defined(__SSE2__)
  // The count is one past the last byte that is not zero, found in the
  // mask of the zero bytes of the digits as they are stored.
  const __m128i digits = _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)),
                                        static_cast<long long>(__builtin_bswap64(hi)));
  const unsigned used = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(digits, _mm_setzero_si128()))) & 0xFFFF;
  const int last = 31 ^ __builtin_clz(used);  // the clz of a 32-bit word is 0..31
  const int count = last + 1;
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out->dgts));
  const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(&kKeep.v[1]) + last);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out->dgts), _mm_or_si128(_mm_and_si128(old, keep), digits));
#else
  // The zero bytes at the bottom of lo, or all eight and those at the
  // bottom of hi, chosen by masks rather than a branch.
  const u64 lowempty = 0 - static_cast<u64>(lo == 0);
  const int tz = (__builtin_ctzll(lo | (hi & lowempty)) + static_cast<int>(lowempty & 64)) >> 3;
  const int count = 16 - tz;
  putdigits(out, count, hi, lo);
#endif
  const uint32_t head = static_cast<uint16_t>(e) | pos;
  memcpy(out, &head, sizeof head);
  out->ndgts = static_cast<int16_t>(count);
}

// The rest of a sum of fixcarry: a first digit of zero (operands out of
// normal form, or two zeros) or an exponent out of range, through the
// general normalisation.
[[gnu::noinline, gnu::cold]] inline int storesamecold(dec_rec* out, int pos, int e, u64 hi, u64 lo) noexcept {
  return store16(out, pos, e, join(hi, lo));
}

// Stores a sum of fixcarry with exponent e (its operands' exponent plus c)
// and sign pos (as storesame takes it), rounded already when it had to be.
[[gnu::always_inline]] inline int finishsame(dec_rec* out, unsigned pos, int e, u64 hi, u64 lo) {
  if (__builtin_expect((hi >> 56) != 0 && static_cast<unsigned>(e - DEC_MINEXP) <= DEC_MAXEXP - DEC_MINEXP, 1)) {
    storesame(out, pos, e, hi, lo);
    return 0;
  }
  return storesamecold(out, static_cast<int>(pos >> 16), e, hi, lo);
}

// A sum that rounds, from its biased sum (rh:rl, which carried out of the
// first digit): fixcarry, then one added to the last of the sixteen digits
// (biased as in the sum), then stored as finishsame does. Kept out of line
// so that the sums that do not round need no registers of their own for
// it.
[[gnu::noinline]] inline int roundsame(dec_rec* out, unsigned pos, int e, u64 rh, u64 rl) noexcept {
  const samesum s = fixcarry(rh, rl, 1);
  u64 th, tl;
  addcarry2(s.hi, s.lo, kBias, kBias + 1, &th, &tl);
  th -= ((th & kTop) >> 7) * 0x9C;
  tl -= ((tl & kTop) >> 7) * 0x9C;
  return finishsame(out, pos, e, th, tl);
}

// A sum that does not round, from its biased sum and carry, through the
// general normalisation (a first digit of zero, or an exponent out of
// range).
[[gnu::noinline, gnu::cold]] inline int coldsame(dec_rec* out, unsigned pos, int e, u64 rh, u64 rl,
                                                 unsigned c) noexcept {
  const samesum s = fixcarry(rh, rl, c);
  return store16(out, static_cast<int>(pos >> 16), e, join(s.hi, s.lo));
}

// For each value of the last byte of a biased sum (the sixteenth digit):
// whether that digit is 50 or more, so that after a carry out of the first
// digit the sum rounds up. A byte below 128 carried and holds its digit; one
// of 128 or more holds its digit plus 156.
struct RoundTable {
  unsigned char v[256];
  constexpr RoundTable() : v() {
    for (int i = 0; i < 256; i++) v[i] = (i < 128 ? i : i - 156) >= 50;
  }
};
inline constexpr RoundTable kRoundUp{};

// The whole sum of two records of one exponent (exp) and sign (pos as
// storesame takes it) from the byte sums of sumdigits, as fixcarry and
// finishsame give it. With vectors, the digits are put in the order they
// are stored right after the carrying add, and the steps after it (the
// 156 given back, the move by a carry out of the first digit, the count)
// take one step each for all sixteen bytes.
[[gnu::always_inline]] inline int addsame16(dec_rec* out, unsigned pos, int exp, u64 hi, u64 lo) {
#if defined(__SSE2__)
  u64 rh, rl;
  const unsigned c = biasedsum(hi, lo, &rh, &rl);
  const int e = exp + static_cast<int>(c);
  if (__builtin_expect(c & kRoundUp.v[rl & 0xFF], 0)) return roundsame(out, pos, e, rh, rl);
  if (__builtin_expect(static_cast<unsigned>(e - DEC_MINEXP) > DEC_MAXEXP - DEC_MINEXP, 0))
    return coldsame(out, pos, e, rh, rl, c);
  const __m128i zero = _mm_setzero_si128();
  __m128i v = _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(rl)), static_cast<long long>(__builtin_bswap64(rh)));
  // Bytes of 128 or more (negative as signed bytes) did not carry: 156 off.
  v = _mm_sub_epi8(v, _mm_and_si128(_mm_cmpgt_epi8(zero, v), _mm_set1_epi8(static_cast<char>(0x9C))));
  // With the carry, a 1 and then the sixteen moved one byte on (the last
  // dropped): chosen by a mask of the carry rather than a branch.
  const __m128i moved = _mm_or_si128(_mm_slli_si128(v, 1), _mm_cvtsi32_si128(1));
  const __m128i cm = _mm_set1_epi32(-static_cast<int>(c));
  v = _mm_xor_si128(v, _mm_and_si128(_mm_xor_si128(v, moved), cm));
  const unsigned used = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xFFFF;
  // A first digit of zero (operands out of normal form, or two zeros): the
  // general normalisation.
  if (__builtin_expect((used & 1) == 0, 0)) return coldsame(out, pos, e, rh, rl, c);
  const int last = 31 ^ __builtin_clz(used);  // the clz of a 32-bit word is 0..31
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out->dgts));
  const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(&kKeep.v[1]) + last);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out->dgts), _mm_or_si128(_mm_and_si128(old, keep), v));
  const uint32_t head = static_cast<uint16_t>(e) | pos;
  memcpy(out, &head, sizeof head);
  out->ndgts = static_cast<int16_t>(last + 1);
  return 0;
#else
  u64 rh, rl;
  const unsigned c = biasedsum(hi, lo, &rh, &rl);
  const samesum s = fixcarry(rh, rl, c);
  const int e = exp + static_cast<int>(c);
  if (__builtin_expect(s.round, 0)) return roundsame(out, pos, e, rh, rl);
  return finishsame(out, pos, e, s.hi, s.lo);
#endif
}

// v / 10^8 for v up to 3 * 10^8 (a limb with the carries of the limb below
// added): v times 2^56 / 10^8 rounded up, over 2^56, one multiply where a
// division's would be two (exact for every such v, checked).
inline u64 carry8(u64 v) {
  constexpr u64 kScale = ((static_cast<u64>(1) << 56) + 100000000 - 1) / 100000000;
  return (v * kScale) >> 56;
}

// x * y for operands of at most eight digits each, given as their first
// eight digit bytes in little-endian words (zero past the count): the two
// limbs of each multiplied crosswise into three columns, carried and split
// into digits in registers: the sixteen digits in *w0 (the first eight,
// the first digit in its lowest byte) and *w1. The same sixteen digits as
// the column loop below (its shorter forms differ only in trailing zeros,
// which the normalisation drops).
[[gnu::always_inline]] inline void product8(u64 xw, u64 yw, u64* w0, u64* w1) {
  const u64 xu = limbs8le(xw), yu = limbs8le(yw);
  const u64 xh = static_cast<uint32_t>(xu), xl = xu >> 32, yh = static_cast<uint32_t>(yu), yl = yu >> 32;
  constexpr u64 k8 = 100000000;
  u64 c3 = xl * yl;
  u64 c2 = xh * yl + xl * yh;
  u64 c1 = xh * yh;
  // Each column split at 10^8 on its own (the three divisions do not wait
  // for one another), then the high parts added one limb up: a limb then
  // stays at most 3 * 10^8, and its carry of 0, 1 or 2 comes from carry8.
  u64 h3 = c3 / k8, h2 = c2 / k8, h1 = c1 / k8;
  u64 l3 = c3 - h3 * k8, l2 = c2 - h2 * k8 + h3, l1 = c1 - h1 * k8 + h2;
  u64 cy = carry8(l2);
  l2 -= cy * k8;
  l1 += cy;
  cy = carry8(l1);
  l1 -= cy * k8;
  u64 l0 = h1 + cy;
  // The words put together in registers: read back from a buffer written
  // four bytes at a time, they would wait for the stores.
  *w0 = digits8t(static_cast<uint32_t>(l0), static_cast<uint32_t>(l1));
  *w1 = digits8t(static_cast<uint32_t>(l2), static_cast<uint32_t>(l3));
}


// x * y as product8, normalised as store16le does.
[[gnu::always_inline]] inline int mul8le(u64 xw, u64 yw, int sign, int exp, dec_rec* out) {
  u64 w0, w1;
  product8(xw, yw, &w0, &w1);
  return store16le(out, sign, exp, w0, w1);
}

// x * y as mul8le, with the first eight digit bytes of each operand as
// big-endian words (the top words of their digits).
inline int mul8(u64 xd, u64 yd, int sign, int exp, dec_rec* out) {
  return mul8le(__builtin_bswap64(xd), __builtin_bswap64(yd), sign, exp, out);
}

// x * y for operands with at least one digit each.
inline int mul(const decw& x, const decw& y, dec_rec* out) {
  if (x.n <= 8 && y.n <= 8)
    return mul8(static_cast<u64>(x.d >> 64), static_cast<u64>(y.d >> 64), x.pos == y.pos ? 1 : 0, x.exp + y.exp, out);
  int la = (x.n + 3) >> 2, lb = (y.n + 3) >> 2;
  uint32_t xl[4], yl[4];
  limbs8(static_cast<u64>(x.d >> 64), xl);
  if (la > 2) limbs8(static_cast<u64>(x.d), xl + 2);
  limbs8(static_cast<u64>(y.d >> 64), yl);
  if (lb > 2) limbs8(static_cast<u64>(y.d), yl + 2);
  // Columns of limb products (at most four of them, each below 10^16), the
  // first column left for the carry.
  u64 col[8] = {};
  for (int i = 0; i < la; i++)
    for (int j = 0; j < lb; j++) col[i + j + 1] += static_cast<u64>(xl[i]) * yl[j];
  unsigned char buf[48];
  u64 carry = 0;
  for (int k = la + lb - 1; k >= 0; k--) {
    u64 v = col[k] + carry;
    carry = v / 100000000;
    digits4(static_cast<uint32_t>(v - carry * 100000000), buf + 4 * k);
  }
  memset(buf + 4 * (la + lb), 0, 16);
  // Products of up to 24 digits are normalised on three words in place.
  if (la + lb <= 6) return norm192(out, x.pos == y.pos ? 1 : 0, x.exp + y.exp, beword(buf), beword(buf + 8), beword(buf + 16));
  return decnorm_wide(out, x.pos == y.pos ? 1 : 0, x.exp + y.exp, buf, 4 * (la + lb));
}

// The value of the eight digit bytes of a big-endian word (below 10^16).
inline u64 value8(u64 w) {
  uint32_t l[2];
  limbs8(w, l);
  return static_cast<u64>(l[0]) * 100000000 + l[1];
}

// The nine digit bytes of v below 10^18: the first as *top, the other
// eight as a little-endian word (the second digit the lowest byte).
inline void digits9w(u64 v, u64* top, u64* rest8) {
  const u64 t = v / 10000000000000000ULL;
  const u64 rest = v - t * 10000000000000000ULL;
  const uint32_t l0 = static_cast<uint32_t>(rest / 100000000), l1 = static_cast<uint32_t>(rest % 100000000);
  *top = t;
  *rest8 = digits4w(l0) | static_cast<u64>(digits4w(l1)) << 32;
}

// x / y with 18 quotient digits, truncated, then normalised; y's first
// digit is not zero.
inline int divide(const decw& x, const decw& y, dec_rec* out) {
  // The digit-by-digit form divides the dividend's digits, followed by
  // zeros, against the divisor 18 times: its quotient digits are those of
  // floor(X * 100^(17 + nb - nx) / Y), X and Y the integers of the digits.
  // With X read as sixteen digits (X * 100^(16 - nx)) that is
  // floor(X16 * 100^(nb + 1) / Y), always below 100^18; with Y read as
  // eight digits when it has no more (Y8 = Y * 100^(8 - nb), at least
  // 10^14), floor(X16 * 100^9 / Y8), else with Y read as sixteen,
  // floor(X16 * 100^17 / Y16).
  constexpr u64 k18 = 1000000000000000000ULL;
  u64 qh, ql;  // the quotient's first and last eighteen decimal digits
  const u64 xw0 = static_cast<u64>(x.d >> 64), xw1 = static_cast<u64>(x.d);
  if (y.n <= 8) {
    // Long division in base 10^18: X16 = xh * 10^18 + xl with xh (the first
    // seven digits) below Y8, so each step's quotient is below 10^18 and is
    // one half of the quotient as it stands.
    const u64 yv = value8(static_cast<u64>(y.d >> 64));
    const u64 xh = value8(xw0 >> 8);
    const u64 xl = (xw0 & 0xFF) * 10000000000000000ULL + value8(xw1);
    const u128 t = static_cast<u128>(xh) * k18 + xl;
    u64 r;
    qh = div128(static_cast<u64>(t >> 64), static_cast<u64>(t), yv, &r);
    const u128 t2 = static_cast<u128>(r) * k18;
    ql = div128(static_cast<u64>(t2 >> 64), static_cast<u64>(t2), yv, &r);
  } else {
    u64 num[4];
    mul128(value16(x.d), kPow100[17], num);
    u128 q = div256by128(num, value16(y.d));
    constexpr u128 kLimit = static_cast<u128>(k18) * k18;
    if (q >= kLimit) q = kLimit - 1;  // not reached: the quotient has 18 digits
    // q / 10^18 by a reciprocal: M = floor(2^123 / 10^18) undershoots
    // q / 10^18 by less than 1/8 for q below 2^120, so one correction step
    // settles it.
    constexpr u64 kRecip = static_cast<u64>((static_cast<u128>(1) << 123) / k18);
    u128 lo = static_cast<u128>(static_cast<u64>(q)) * kRecip;
    u128 hiprod = static_cast<u128>(static_cast<u64>(q >> 64)) * kRecip + (lo >> 64);
    qh = static_cast<u64>(hiprod >> 59);
    u128 rest = q - static_cast<u128>(qh) * k18;
    if (rest >= k18) {
      qh++;
      rest -= k18;
    }
    ql = static_cast<u64>(rest);
  }
  // The 36 digits as 18 bytes in three big-endian words, put together in
  // registers (read back from bytes stored one limb at a time, they would
  // wait for the stores).
  u64 th, tl, a, c;
  digits9w(qh, &th, &a);
  digits9w(ql, &tl, &c);
  const u64 w0 = th | a << 8, w1 = a >> 56 | tl << 8 | c << 16, w2 = c >> 48;
  return norm192(out, x.pos == y.pos ? 1 : 0, x.exp - y.exp + 1, __builtin_bswap64(w0), __builtin_bswap64(w1),
                 __builtin_bswap64(w2));
}

}  // namespace qvr::decfast
