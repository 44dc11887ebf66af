// DECIMAL values: normalisation, the sortable stored form, comparison,
// copying, precision words and rounding and truncation to a number of
// decimal places. Nothing here allocates or uses thread state.
#include <string.h>

#include "common/export.h"
#include "values/number/valrec.h"
#include "qvr/sqlerr.h"
#include "runtime/core/guard.h"
#include "values/number/decarith.h"

namespace {

// The digit count of a caller's record, kept within 0..16 so that a bad
// count never reads past the digits.
int digitsof(const dec_rec* v) {
  int n = v->ndgts;
  return n < 0 ? 0 : (n > DEC_MAXDIGITS ? DEC_MAXDIGITS : n);
}

// The sign of a value that is not null: 0 negative, 1 otherwise.
int signof(const dec_rec* v) { return v->pos == 0 ? 0 : 1; }

// Complements the n digit bytes of a negative stored form in place: trailing
// zero bytes stay, the last non-zero byte d becomes 100 - d, every byte
// before it 99 - b. The operation is its own inverse.
void deccompl(unsigned char* p, int n) {
  int i = n - 1;
  while (i >= 0 && p[i] == 0) i--;
  if (i < 0) return;
  p[i] = static_cast<unsigned char>(100 - p[i]);
  for (i--; i >= 0; i--) p[i] = static_cast<unsigned char>(99 - p[i]);
}

// Floor and ceiling of s / 2 for any int s.
int halffloor(int s) { return s >= 0 ? s / 2 : -((-(s + 1)) / 2) - 1; }
int halfceil(int s) { return -halffloor(-(s < -INT32_MAX ? -INT32_MAX : s)); }

}  // namespace

int decnorm(dec_rec* out, int sign, int exp, unsigned char* digits, int n) {
  if (sign == -1) {
    qvr::decsetnull(out);
    return 0;
  }
  int end = n;
  while (end > 0 && digits[end - 1] == 0) end--;
  int start = 0;
  while (start < end && digits[start] == 0) {
    start++;
    exp--;
  }
  int count = end - start;
  // buf[0] takes a carry out of the first digit.
  unsigned char buf[DEC_MAXDIGITS + 1];
  int first = 1;
  if (count > DEC_MAXDIGITS) {
    memcpy(buf + 1, digits + start, DEC_MAXDIGITS);
    if (digits[start + DEC_MAXDIGITS] >= 50) {
      int k = DEC_MAXDIGITS;
      while (k >= 1 && ++buf[k] >= 100) {
        buf[k] = 0;
        k--;
      }
      if (k == 0) {
        buf[0] = 1;
        first = 0;
        exp++;
      }
    }
    count = DEC_MAXDIGITS;
    while (count > 0 && buf[first + count - 1] == 0) count--;
  } else if (count > 0) {
    memcpy(buf + 1, digits + start, static_cast<size_t>(count));
  }
  if (count == 0) {
    qvr::decsetzero(out);
    return 0;
  }
  memcpy(out->dgts, buf + first, static_cast<size_t>(count));
  return qvr::decsethead(out, sign, count, exp);
}

int qvr::decnorm_wide(dec_rec* out, int sign, int exp, unsigned char* digits, int n) {
  if (sign == -1) {
    qvr::decsetnull(out);
    return 0;
  }
  // Zero bytes at both ends skipped a word at a time: in a little-endian
  // word the last byte is the top one.
  int end = n;
  uint64_t w;
  for (; end >= 8; end -= 8) {
    memcpy(&w, digits + end - 8, 8);
    if (w != 0) {
      end -= __builtin_clzll(w) >> 3;
      break;
    }
  }
  if (end < 8)
    while (end > 0 && digits[end - 1] == 0) end--;
  int start = 0;
  for (; start + 8 <= end; start += 8) {
    memcpy(&w, digits + start, 8);
    if (w != 0) {
      start += __builtin_ctzll(w) >> 3;
      break;
    }
  }
  if (start + 8 > end)
    while (start < end && digits[start] == 0) start++;
  int count = end - start;
  // Seventeen digits or more are rounded: the general form does that.
  if (count > DEC_MAXDIGITS) return decnorm(out, sign, exp, digits, n);
  if (count == 0) {
    qvr::decsetzero(out);
    return 0;
  }
  exp -= start;
  // The digits in use replace the first count bytes of the record's digits;
  // the bytes after them stay as they were.
  uint64_t in[2], old[2];
  memcpy(in, digits + start, sizeof in);
  memcpy(old, out->dgts, sizeof old);
  uint64_t m0 = count >= 8 ? ~0ULL : (1ULL << (8 * count)) - 1;
  uint64_t m1 = count >= 16 ? ~0ULL : (count <= 8 ? 0 : (1ULL << (8 * (count - 8))) - 1);
  old[0] = (in[0] & m0) | (old[0] & ~m0);
  old[1] = (in[1] & m1) | (old[1] & ~m1);
  memcpy(out->dgts, old, sizeof old);
  return qvr::decsethead(out, sign, count, exp);
}

int deciszero(const dec_rec* v) { return v->ndgts <= 0 && v->exp == DEC_MINEXP; }

// Loads the stored form of L bytes at p into out. A form whose first two
// bytes are 0 is null; at most 17 digit bytes are read. Returns 0, -1200 or
// -1201 from normalisation; a digit byte above 99 (a form no writer makes)
// gives null and -1200. A null p or an L below 1 gives null.
QVR_API int lddecimal(const unsigned char* p, int len, dec_rec* out) try {
  if (out == nullptr) return 0;
  if (p == nullptr || len < 1 || (p[0] == 0 && (len < 2 || p[1] == 0))) {
    qvr::decsetnull(out);
    return 0;
  }
  int n = len < 19 ? len - 1 : 17;
  unsigned char digits[17];
  if (n > 0) memcpy(digits, p + 1, static_cast<size_t>(n));
  int sign = 1;
  int eb = p[0];
  for (int i = 0; i < n; i++) {
    if (digits[i] > 99) {
      qvr::decsetnull(out);
      return qvr::sqlerr::kValueTooLarge;
    }
  }
  if ((eb & 0x80) == 0) {
    deccompl(digits, n);
    eb ^= 0x7F;
    sign = 0;
  }
  return decnorm(out, sign, (eb & 0x7F) - 64, digits, n);
} catch (...) { return -1; }

// Writes exactly L bytes of the stored form of v at p: null as zero bytes,
// otherwise sign-and-exponent byte and digits rounded half-up to L - 1
// digits. A rounding carry that would raise the exponent above 63 is not
// made (the digits are cut instead), so the form keeps its sign. A null v
// is written as null; a null p or an L below 1 writes nothing.
QVR_API void stdecimal(const dec_rec* v, unsigned char* p, int len) try {
  if (p == nullptr || len < 1) return;
  if (v == nullptr || qvr::decisnull(v)) {
    memset(p, 0, static_cast<size_t>(len));
    return;
  }
  int n = digitsof(v);
  int room = len - 1;
  int keep = n < room ? n : room;
  p[0] = static_cast<unsigned char>((v->exp + 64) & 0x7F);
  if (keep > 0) memcpy(p + 1, v->dgts, static_cast<size_t>(keep));
  if (room > keep) memset(p + 1 + keep, 0, static_cast<size_t>(room - keep));
  if (n > room && room > 0 && v->dgts[room] >= 50 && v->exp < DEC_MAXEXP) {
    int k = room;
    while (k >= 1 && ++p[k] >= 100) {
      p[k] = 0;
      k--;
    }
    if (k == 0) {
      p[1] = 1;
      p[0] = static_cast<unsigned char>(p[0] + 1);
    }
  }
  if (signof(v) == 1) {
    p[0] |= 0x80;
  } else {
    deccompl(p + 1, room);
    p[0] ^= 0x7F;
  }
} catch (...) {}

// Compares a with b: -1, 0 or 1; -2 when either is null (or a null pointer).
QVR_API int deccmp(const dec_rec* a, const dec_rec* b) try {
  if (a == nullptr || b == nullptr || qvr::decisnull(a) || qvr::decisnull(b)) return -2;
  int sa = signof(a), sb = signof(b);
  if (sa != sb) return sa > sb ? 1 : -1;
  int na = digitsof(a), nb = digitsof(b);
  int r;
  if (na == 0 || nb == 0) {
    r = (na == 0 ? 0 : 1) - (nb == 0 ? 0 : 1);
  } else if (a->exp != b->exp) {
    r = a->exp > b->exp ? 1 : -1;
  } else {
    int common = na < nb ? na : nb;
    r = memcmp(a->dgts, b->dgts, static_cast<size_t>(common));
    if (r == 0) r = na - nb;
    r = r > 0 ? 1 : (r < 0 ? -1 : 0);
  }
  return sa == 0 ? -r : r;
} catch (...) { return -1; }

// Copies the header and the digits in use of src to dst (nothing for null
// pointers).
QVR_API void deccopy(const dec_rec* src, dec_rec* dst) try {
  if (src == nullptr || dst == nullptr) return;
  dec_rec tmp;
  int n = digitsof(src);
  memcpy(&tmp, src, offsetof(dec_rec, dgts) + static_cast<size_t>(n));
  memcpy(dst, &tmp, offsetof(dec_rec, dgts) + static_cast<size_t>(n));
} catch (...) {}

int decprecscale(const dec_rec* v) {
  int n = digitsof(v);
  if (v->pos == -1 || n == 0) return 0;
  int f = v->dgts[n - 1] % 10 == 0 ? 1 : 0;
  int scale = 2 * n - f - 2 * v->exp;
  int digits = 2 * n - f - (v->dgts[0] < 10 ? 1 : 0);
  if (scale < 0) {
    digits -= scale;
    scale = 0;
  }
  return ((digits & 0xFF) << 8) | (scale & 0xFF);
}

// The precision word of v with its digit count raised to at least its
// scale; 0 for zero, null and a null pointer.
QVR_API int decprec(const dec_rec* v) try {
  if (v == nullptr) return 0;
  int w = decprecscale(v);
  int digits = w >> 8, scale = w & 0xFF;
  if (digits < scale) digits = scale;
  return (digits << 8) | scale;
} catch (...) { return -1; }

// Rounds v in place to the scale of the precision word w and checks its
// integer part against w. Returns -1 when the integer part does not fit,
// else 0 (also for a floating w, which only limits significant digits).
QVR_API int chkprec(dec_rec* v, int w) try {
  if (v == nullptr) return 0;
  int nat = decprecscale(v);
  int e = nat >> 8, g = nat & 0xFF;
  int d = (w >> 8) & 0xFF, c = w & 0xFF;
  if (c == 0xFF) {
    if (d < e) decround(v, g - (e - d));
    return 0;
  }
  int h;
  if (c < g) {
    decround(v, c);
    h = decprec(v);
  } else {
    h = e < g ? (g << 8) | g : nat;
  }
  int intdigits = (h >> 8) - (h & 0xFF);
  return d - c < intdigits ? -1 : 0;
} catch (...) { return -1; }

// Rounds v in place to s decimal places, half away from zero. Returns -1
// for a null v, otherwise the result of the addition (0, or -1200 when the
// rounding overflows). A value rounded to more places left of the point
// than any value has becomes zero.
QVR_API int decround(dec_rec* v, int s) try {
  if (v == nullptr || qvr::decisnull(v)) return -1;
  if (s >= 2 * (digitsof(v) - v->exp)) return 0;
  int hexp = -halffloor(s);
  if (hexp > DEC_MAXEXP) {
    qvr::decsetzero(v);
    return 0;
  }
  dec_rec half;
  half.pos = static_cast<int16_t>(signof(v));
  half.exp = static_cast<int16_t>(hexp);
  half.ndgts = 1;
  half.dgts[0] = (s & 1) ? 5 : 50;
  int rc = decadd(v, &half, v);
  dectrunc(v, s);
  return rc;
} catch (...) { return -1; }

// Truncates v in place to s decimal places (s may be negative). Returns 0;
// a null v is left unchanged.
QVR_API int dectrunc(dec_rec* v, int s) try {
  if (v == nullptr || qvr::decisnull(v)) return 0;
  int n = digitsof(v);
  int64_t k = static_cast<int64_t>(v->exp) + halfceil(s);
  if (n < k) return 0;
  if (k > 0 && (s & 1)) {
    v->dgts[k - 1] = static_cast<unsigned char>(v->dgts[k - 1] / 10 * 10);
    if (v->dgts[k - 1] == 0) k--;
  }
  while (k > 0 && v->dgts[k - 1] == 0) k--;
  if (k <= 0) {
    qvr::decsetzero(v);
  } else {
    v->ndgts = static_cast<int16_t>(k);
  }
  return 0;
} catch (...) { return -1; }
