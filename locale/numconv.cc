// Locale-aware conversion between 32-bit integers or doubles and text: the
// locale's thousands separator and grouping are checked (reading) or put in
// (writing), its decimal point read; the digits themselves go through the
// C library's strtol, strtoul and strtod on a byte copy of the number.
#include <emmintrin.h>
#include <errno.h>
#include <stdio.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <cmath>

#include "common/export.h"
#include "locale/lcint.h"
#include "locale/mbchar.h"
#include "locale/numfmt.h"

namespace qvr {

WideBuf::~WideBuf() {
  if (heap_) xn_release(p_);
}

bool WideBuf::alloc(size_t n) {
  if (heap_) xn_release(p_);
  heap_ = false;
  if (n <= k_inline) {
    p_ = small_;
    return true;
  }
  p_ = static_cast<xn_wcval*>(xn_alloc(n * sizeof(xn_wcval)));
  heap_ = p_ != nullptr;
  return heap_;
}

// One value per byte for the n bytes at s.
void widen_bytes(xn_wcval* w, const unsigned char* s, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
    auto* o = reinterpret_cast<__m128i*>(w + i);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, zero));
  }
  for (; i + 4 <= n; i += 4) {
    uint32_t x;
    memcpy(&x, s + i, 4);
    __m128i b = _mm_cvtsi32_si128(static_cast<int>(x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), _mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
  }
  for (; i < n; ++i) w[i] = s[i];
}

// One byte per value for the n values at w when every value fits a byte:
// true with out holding them, else false with out untouched.
bool narrow_bytes(unsigned char* out, const xn_wcval* w, int n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i any = zero;
  int i = 0;
  for (; i + 4 <= n; i += 4) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
  xn_wcval rest = 0;
  for (; i < n; ++i) rest |= w[i];
  const __m128i high = _mm_set1_epi32(static_cast<int>(0xFFFFFF00u));
  if (rest > 0xFF || _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, high), zero)) != 0xFFFF) return false;
  // Values of a byte pass both saturating packs unchanged.
  i = 0;
  for (; i + 8 <= n; i += 8) {
    const auto* p = reinterpret_cast<const __m128i*>(w + i);
    __m128i ab = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(ab, zero));
  }
  for (; i < n; ++i) out[i] = static_cast<unsigned char>(w[i]);
  return true;
}

int wlen(const xn_wcval* s) {
  int n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

bool widen(xn_locrec* loc, const unsigned char* s, WideBuf& out) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return false;
  }
  // A character is at least one byte, so the bytes bound the values.
  size_t bytes = strlen(reinterpret_cast<const char*>(s));
  if (!loc->single_byte && term_len(loc) > 1) bytes = static_cast<size_t>(xn_mbsbytes(loc, s) < 0 ? 0 : xn_mbsbytes(loc, s));
  if (bytes > INT_MAX / 8) {
    set_error(loc, XN_EINDEX);
    return false;
  }
  if (!out.alloc(bytes + 1)) {
    set_error(loc, XN_ENOMEM);
    return false;
  }
  xn_mbstowcs_t fn = loc->mbstowcs_fn;
  if (fn == nullptr) fn = loc->single_byte ? &is_mbstowcs : &im_mbstowcs;
  if (fn == &is_mbstowcs) {  // one value per byte
    widen_bytes(out.get(), s, bytes + 1);
    return true;
  }
  int n = fn(loc, out.get(), s, static_cast<int>(bytes + 1));
  if (n < 0) return false;
  out.get()[n < static_cast<int>(bytes) ? n : static_cast<int>(bytes)] = 0;
  return true;
}

int wide_to_out(xn_locrec* loc, unsigned char* out, int n, const xn_wcval* w) {
  return wide_to_out_n(loc, out, n, w, wlen(w));
}

int wide_to_out_n(xn_locrec* loc, unsigned char* out, int n, const xn_wcval* w, int chars) {
  if (loc->single_byte) {  // one byte per value
    if (chars > n) {
      set_error(loc, XN_E2BIG);
      return -1;
    }
    if (narrow_bytes(out, w, chars)) {
      out[chars] = 0;
      return chars;
    }
    for (int i = 0; i < chars; ++i) {
      if (w[i] > 0xFF) {
        set_error(loc, XN_EILSEQ);
        return -1;
      }
      out[i] = static_cast<unsigned char>(w[i]);
    }
    out[chars] = 0;
    return chars;
  }
  size_t room = static_cast<size_t>(chars) * 4 + 8;
  unsigned char local[512];
  unsigned char* tmp = room <= sizeof local ? local : static_cast<unsigned char*>(xn_alloc(room));
  if (tmp == nullptr) {
    set_error(loc, XN_ENOMEM);
    return -1;
  }
  int r = loc->single_byte ? is_wcstombs(loc, tmp, w, static_cast<int>(room))
                           : xn_full_wcstombs(loc, tmp, w, static_cast<int>(room));
  int t = term_len(loc);
  if (r >= 0 && r > n) {
    set_error(loc, XN_E2BIG);
    r = -1;
  } else if (r >= 0) {
    memcpy(out, tmp, static_cast<size_t>(r));
    memset(out + r, 0, static_cast<size_t>(t));
  }
  if (tmp != local) xn_release(tmp);
  return r;
}

int format_through_wide(xn_locrec* loc, unsigned char* out, int n, const unsigned char* fmt, WideFormatter engine,
                        va_list* args) {
  if (loc == nullptr) return -1;
  if (out == nullptr || fmt == nullptr || n < 0) {
    set_error(loc, n < 0 ? XN_EINDEX : XN_ENULLSTR);
    return -1;
  }
  WideBuf area, wfmt;
  if (!area.alloc(static_cast<size_t>(n) + 1)) {
    set_error(loc, XN_ENOMEM);
    return -1;
  }
  if (!widen(loc, fmt, wfmt)) return -1;
  int chars = engine(loc, area.get(), n, wfmt.get(), args);
  if (chars < 0) return -1;
  return wide_to_out_n(loc, out, n, area.get(), chars);
}

locale_t c_numeric_locale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

int c_float_text_printf(char* buf, size_t n, char letter, int prec, int width, uint32_t flags, double v) {
  char f[48];
  int k = 0;
  f[k++] = '%';
  if (flags & XN_DF_ALT) f[k++] = '#';
  if (flags & XN_DF_LEFT) f[k++] = '-';
  if (flags & XN_DF_ZERO) f[k++] = '0';
  if (width > 0) k += snprintf(f + k, sizeof f - static_cast<size_t>(k), "%d", width);
  if (prec >= 0) k += snprintf(f + k, sizeof f - static_cast<size_t>(k), ".%d", prec);
  f[k++] = letter;
  f[k] = 0;
  locale_t c = c_numeric_locale();
  locale_t old = c ? uselocale(c) : static_cast<locale_t>(0);
  int r = snprintf(buf, n, f, v);
  if (c) uselocale(old);
  return r < 0 || static_cast<size_t>(r) >= n ? -1 : r;
}

int c_float_text(char* buf, size_t n, char letter, int prec, int width, uint32_t flags, double v) {
  // std::to_chars with a precision writes what printf writes in the "C"
  // locale for the same letter and precision; the field is padded here as
  // printf pads a value without a sign.
  if (!std::isfinite(v) || (flags & XN_DF_ALT) || std::signbit(v) || n == 0)
    return c_float_text_printf(buf, n, letter, prec, width, flags, v);
  std::chars_format cf = letter == 'f'                    ? std::chars_format::fixed
                         : (letter == 'e' || letter == 'E') ? std::chars_format::scientific
                                                            : std::chars_format::general;
  std::to_chars_result r = std::to_chars(buf, buf + n - 1, v, cf, prec < 0 ? 6 : prec);
  if (r.ec != std::errc()) return -1;
  int len = static_cast<int>(r.ptr - buf);
  if (letter == 'E' || letter == 'G')
    for (int i = 0; i < len; ++i)
      if (buf[i] == 'e') buf[i] = 'E';
  if (width > len) {
    if (static_cast<size_t>(width) >= n) return -1;
    int pad = width - len;
    if (flags & XN_DF_LEFT) {
      memset(buf + len, ' ', static_cast<size_t>(pad));
    } else {
      memmove(buf + pad, buf, static_cast<size_t>(len));
      memset(buf, (flags & XN_DF_ZERO) ? '0' : ' ', static_cast<size_t>(pad));
    }
    len = width;
  }
  buf[len] = 0;
  return len;
}

namespace {

// Size of group k (1-based) under the number functions' rule; 0 when
// grouping has ended.
int group_size_fmt(const int32_t* g, int k) {
  int n = g[0];
  if (n <= 0 || n >= XN_GROUPS) return 0;
  if (k < n) return g[k] > 0 ? g[k] : 0;
  int last = g[n];
  if (last > 0) return last;
  if (last == 0 && n >= 2) return g[n - 1] > 0 ? g[n - 1] : 0;
  return 0;
}

// Size of group k under the conversion rule: the sizes in turn, the last
// one repeated, a size of 0 or less ends grouping.
int group_size_conv(const int32_t* g, int k) {
  int n = g[0];
  if (n <= 0 || n >= XN_GROUPS) return 0;
  for (int i = 1; i <= (k < n ? k : n); ++i)
    if (g[i] <= 0) return 0;
  return g[k < n ? k : n];
}

template <int (*Size)(const int32_t*, int)>
int count_seps(const int32_t* g, int d) {
  int pos = 0, s = 0;
  for (int k = 1;; ++k) {
    int sz = Size(g, k);
    if (sz <= 0) return s;
    pos += sz;
    if (pos >= d) return s;
    ++s;
  }
}

template <int (*Size)(const int32_t*, int)>
bool boundary_at(const int32_t* g, int i) {
  int pos = 0;
  for (int k = 1;; ++k) {
    int sz = Size(g, k);
    if (sz <= 0) return false;
    pos += sz;
    if (pos == i) return true;
    if (pos > i) return false;
  }
}

}  // namespace

int group_size(const int32_t* g, int k, bool fmt_rule) {
  return fmt_rule ? group_size_fmt(g, k) : group_size_conv(g, k);
}
int mark_seps(const int32_t* g, int d, bool fmt_rule, bool* at) {
  int pos = 0, marks = 0;
  for (int k = 1;; ++k) {
    int sz = fmt_rule ? group_size_fmt(g, k) : group_size_conv(g, k);
    if (sz <= 0) return marks;
    if (k >= g[0]) {
      // From the last size on, under either rule, the size stays the same.
      for (pos += sz; pos < d; pos += sz) {
        at[pos] = true;
        ++marks;
      }
      return marks;
    }
    pos += sz;
    if (pos >= d) return marks;
    at[pos] = true;
    ++marks;
  }
}

int seps_fmt(const int32_t* g, int d) { return count_seps<group_size_fmt>(g, d); }
int seps_conv(const int32_t* g, int d) { return count_seps<group_size_conv>(g, d); }
bool sep_before_fmt(const int32_t* g, int i) { return boundary_at<group_size_fmt>(g, i); }
bool sep_before_conv(const int32_t* g, int i) { return boundary_at<group_size_conv>(g, i); }

}  // namespace qvr

namespace {

using qvr::class_of_wc;
using qvr::set_error;

constexpr int k_numbuf = 256;

// Length of sep (a wide string) when it stands in s ending just before
// position end (s[start..end)), else 0; an empty separator never matches.
int match_back(const xn_wcval* sep, const xn_wcval* s, int start, int end) {
  int l = qvr::wlen(sep);
  if (l == 0 || end - start < l) return 0;
  for (int i = 0; i < l; ++i)
    if (s[end - l + i] != sep[i]) return 0;
  return l;
}

// Length of sep when s begins with it, else 0.
int match_fwd(const xn_wcval* sep, const xn_wcval* s) {
  int l = qvr::wlen(sep);
  if (l == 0) return 0;
  for (int i = 0; i < l; ++i)
    if (s[i] != sep[i]) return 0;
  return l;
}

// Value of c as a digit of numbers in base (letters for 10 and up), or 99.
int digit_value(xn_wcval c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A' + 10);
  return 99;
}

// The byte copy of an integer's text and the text position of each byte.
struct IntCopy {
  char bytes[k_numbuf + 1];
  int at[k_numbuf + 1];
  int n = 0;
  int skipped_spaces = 0;
};

// Builds the byte copy for the integer readers; false with error 7 for
// misplaced separators or text too long to check.
bool copy_int(xn_locrec* loc, const xn_wcval* s, int base, bool grouping, bool sign, IntCopy& c) {
  int i = 0;
  while (s[i] != 0 && class_of_wc(loc, s[i], XN_CL_SPACE)) ++i;
  c.skipped_spaces = i;
  if (sign && s[i] != 0 && class_of_wc(loc, s[i], XN_CL_PUNCT)) {
    c.at[c.n] = i;
    c.bytes[c.n++] = static_cast<char>(s[i] & 0xFF);
    ++i;
  }
  if (!grouping) {
    while (s[i] != 0 && s[i] <= 0xFF && c.n < k_numbuf) {
      c.at[c.n] = i;
      c.bytes[c.n++] = static_cast<char>(s[i]);
      ++i;
    }
    c.bytes[c.n] = 0;
    return true;
  }
  // The run of digits and separators that forms the number.
  const xn_wcval* sep = loc->thousands_sep_w;
  int eff = base == 0 ? 16 : base;
  int start = i, end = i;
  for (;;) {
    if (end - start >= k_numbuf) {
      set_error(loc, XN_EINVAL);
      return false;
    }
    xn_wcval ch = s[end];
    if (ch == 0) break;
    if (digit_value(ch) < eff || ((ch == 'x' || ch == 'X') && (base == 0 || base == 16))) {
      ++end;
      continue;
    }
    int l = match_fwd(sep, s + end);
    if (l > 0 && end > start && s[end + l] != 0 && digit_value(s[end + l]) < eff) {
      end += l;
      continue;
    }
    break;
  }
  // Checks the groups from the right and collects the other characters.
  char rev[k_numbuf];
  int revat[k_numbuf];
  int nr = 0, group = 1, in_group = 0;
  int pos = end;
  while (pos > start) {
    int size = qvr::group_size(loc->grouping, group, false);
    if (size > 0 && in_group == size) {
      int l = match_back(sep, s, start, pos);
      if (l == 0) {
        set_error(loc, XN_EINVAL);
        return false;
      }
      pos -= l;
      ++group;
      in_group = 0;
      continue;
    }
    --pos;
    rev[nr] = static_cast<char>(s[pos] & 0xFF);
    revat[nr++] = pos;
    ++in_group;
  }
  while (nr > 0 && c.n < k_numbuf) {
    --nr;
    c.at[c.n] = revat[nr];
    c.bytes[c.n++] = rev[nr];
  }
  c.bytes[c.n] = 0;
  return true;
}

}  // namespace

namespace {

// Runs strtoll over the copy and keeps the result in 32 bits the way a
// 32-bit strtol reports range errors; *used is the bytes converted.
int32_t to_long(const IntCopy& c, int base, int* used) {
  int saved = errno;
  errno = 0;
  char* e = nullptr;
  long long v = strtoll_l(c.bytes, &e, base, qvr::c_numeric_locale());
  *used = static_cast<int>(e - c.bytes);
  if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN) {
    errno = ERANGE;
    return (v < 0) ? INT32_MIN : INT32_MAX;
  }
  if (errno == 0) errno = saved;
  return static_cast<int32_t>(v);
}

uint32_t to_ulong(const IntCopy& c, int base, int* used) {
  int saved = errno;
  errno = 0;
  char* e = nullptr;
  unsigned long long v = strtoull_l(c.bytes, &e, base, qvr::c_numeric_locale());
  *used = static_cast<int>(e - c.bytes);
  const char* p = c.bytes;
  while (qvr::is_space(*p)) ++p;
  bool neg = *p == '-';
  unsigned long long m = neg ? 0ULL - v : v;
  if (errno == ERANGE || m > UINT32_MAX) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  if (errno == 0) errno = saved;
  uint32_t r = static_cast<uint32_t>(m);
  return neg ? 0u - r : r;
}

void set_end(xn_wcval** end, const xn_wcval* s, const IntCopy& c, int used) {
  if (end == nullptr) return;
  *end = const_cast<xn_wcval*>(used > 0 ? s + c.at[used - 1] + 1 : s);
}

// Writes the digits of a magnitude (and a '-' before it) into out and
// returns their number.
int int_chars(char* out, uint64_t mag, bool neg, int base) {
  char tmp[72];
  int n = 0;
  do {
    int d = static_cast<int>(mag % static_cast<uint64_t>(base));
    tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    mag /= static_cast<uint64_t>(base);
  } while (mag != 0);
  int k = 0;
  if (neg) out[k++] = '-';
  while (n > 0) out[k++] = tmp[--n];
  out[k] = 0;
  return k;
}

// The wide digits of a value: -1 with error 9 (base) or 14 (room), the
// output then empty; else the values written with the terminator (without
// grouping) or 0 (with grouping).
int to_wide_digits(xn_locrec* loc, xn_wcval* out, int room, uint64_t mag, bool neg, int base, int grouping) {
  if (out == nullptr || room <= 0) {
    set_error(loc, XN_EINDEX);
    return -1;
  }
  out[0] = 0;
  if (base < 2 || base > 36) {
    set_error(loc, XN_EINDEX);
    return -1;
  }
  char text[72];
  int n = int_chars(text, mag, neg, base);
  if (!grouping) {
    if (n + 1 > room) {
      set_error(loc, XN_E2BIG);
      return -1;
    }
    for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
    out[n] = 0;
    return n + 1;
  }
  const xn_wcval* sep = loc->thousands_sep_w;
  int sl = qvr::wlen(sep);
  int64_t need = n + static_cast<int64_t>(qvr::seps_conv(loc->grouping, n)) * sl + 1;
  if (need > room) {
    set_error(loc, XN_E2BIG);
    return -1;
  }
  int k = 0, first = neg ? 1 : 0;
  if (neg) out[k++] = '-';
  int d = n - first;
  for (int i = first; i < n; ++i) {
    out[k++] = static_cast<unsigned char>(text[i]);
    int right = n - 1 - i;  // digits still to come
    if (right > 0 && right < d && qvr::sep_before_conv(loc->grouping, right))
      for (int j = 0; j < sl; ++j) out[k++] = sep[j];
  }
  out[k] = 0;
  return 0;
}

// Converts wide digits to the code set into out (room bytes with the
// terminator): the conversion's byte count, or -1 (error 14 when it does
// not fit, the output then empty).
int digits_to_mbs(xn_locrec* loc, unsigned char* out, int room, const xn_wcval* w) {
  unsigned char tmp[4 * k_numbuf + 8];
  int r = loc->single_byte ? is_wcstombs(loc, tmp, w, static_cast<int>(sizeof tmp))
                           : xn_full_wcstombs(loc, tmp, w, static_cast<int>(sizeof tmp));
  if (r < 0) {
    out[0] = 0;
    return -1;
  }
  if (r + qvr::term_len(loc) > room) {
    out[0] = 0;
    set_error(loc, XN_E2BIG);
    return -1;
  }
  memcpy(out, tmp, static_cast<size_t>(r));
  memset(out + r, 0, static_cast<size_t>(qvr::term_len(loc)));
  return r;
}

int ltombs_common(xn_locrec* loc, unsigned char* out, int room, uint64_t mag, bool neg, int base, int grouping) {
  if (loc == nullptr) return -1;
  if (out == nullptr || room <= 0) {
    set_error(loc, XN_EINDEX);
    return -1;
  }
  xn_wcval w[k_numbuf];
  int r = to_wide_digits(loc, w, k_numbuf, mag, neg, base, grouping);
  if (r < 0) {
    out[0] = 0;
    return -1;
  }
  return digits_to_mbs(loc, out, room, w);
}

// Multibyte front of the integer readers: the wide reading through fn and
// the end position carried back to the bytes.
template <typename T, T (*Fn)(xn_locrec*, const xn_wcval*, xn_wcval**, int, int)>
T mb_int(xn_locrec* loc, const unsigned char* s, unsigned char** end, int base, int grouping, T fail) {
  if (end != nullptr) *end = const_cast<unsigned char*>(s);
  if (loc == nullptr) return fail;
  if (s == nullptr || s[0] == 0 || (!loc->single_byte && im_mbslen(loc, s) <= 0)) {
    set_error(loc, XN_EEMPTY);
    return fail;
  }
  qvr::WideBuf w;
  if (!qvr::widen(loc, s, w)) return fail;
  if (w.get()[0] == 0) return fail;
  xn_wcval* wend = nullptr;
  T v = Fn(loc, w.get(), &wend, base, grouping);
  if (end != nullptr) {
    const unsigned char* p = s;
    for (ptrdiff_t i = 0; i < wend - w.get(); ++i) {
      const unsigned char* q = loc->single_byte ? p + 1 : xn_full_mbsnext(loc, p);
      if (q == nullptr) return static_cast<T>(-1);
      p = q;
    }
    *end = const_cast<unsigned char*>(p);
  }
  return v;
}

}  // namespace

// Reads a 32-bit integer: INT32_MAX with error 7 for grouped text that does
// not follow the grouping (or is too long to check); range errors as a
// 32-bit strtol reports them.
QVR_API int32_t xn_wcstol(xn_locrec* loc, const xn_wcval* s, xn_wcval** end, int base, int grouping) {
  if (end != nullptr) *end = const_cast<xn_wcval*>(s);
  if (loc == nullptr) return INT32_MAX;
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return INT32_MAX;
  }
  IntCopy c;
  if (!copy_int(loc, s, base, grouping != 0, true, c)) return INT32_MAX;
  int used = 0;
  int32_t v = to_long(c, base, &used);
  set_end(end, s, c, used);
  return v;
}

QVR_API uint32_t xn_wcstoul(xn_locrec* loc, const xn_wcval* s, xn_wcval** end, int base, int grouping) {
  if (end != nullptr) *end = const_cast<xn_wcval*>(s);
  if (loc == nullptr) return INT32_MAX;
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return INT32_MAX;
  }
  IntCopy c;
  if (!copy_int(loc, s, base, grouping != 0, false, c)) return INT32_MAX;
  int used = 0;
  uint32_t v = to_ulong(c, base, &used);
  set_end(end, s, c, used);
  return v;
}

// Multibyte forms: empty text gives error 6 and INT32_MAX (UINT32_MAX for
// the unsigned form); an end that cannot be carried back gives -1.
QVR_API int32_t xn_mbstol(xn_locrec* loc, const unsigned char* s, unsigned char** end, int base, int grouping) {
  return mb_int<int32_t, xn_wcstol>(loc, s, end, base, grouping, INT32_MAX);
}

QVR_API uint32_t xn_mbstoul(xn_locrec* loc, const unsigned char* s, unsigned char** end, int base,
                            int grouping) {
  return mb_int<uint32_t, xn_wcstoul>(loc, s, end, base, grouping, UINT32_MAX);
}

// Writes the digits of value (capital letters above 9) as wide text of at
// most room values with the terminator: the values written with the
// terminator, or 0 with grouping; -1 with an empty output and error 9 (bad
// base or room) or 14 (too small a room).
QVR_API int xn_ltowcs(xn_locrec* loc, xn_wcval* out, int room, int32_t value, int base, int grouping) {
  if (loc == nullptr) return -1;
  bool neg = value < 0;
  uint64_t mag = neg ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
  return to_wide_digits(loc, out, room, mag, neg, base, grouping);
}

QVR_API int xn_ultowcs(xn_locrec* loc, xn_wcval* out, int room, uint32_t value, int base, int grouping) {
  if (loc == nullptr) return -1;
  return to_wide_digits(loc, out, room, value, false, base, grouping);
}

// Multibyte forms: the bytes written without the terminator, or -1 (the
// output empty) as the wide forms fail or when the text does not fit room.
QVR_API int xn_ltombs(xn_locrec* loc, unsigned char* out, int room, int32_t value, int base, int grouping) {
  bool neg = value < 0;
  uint64_t mag = neg ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
  return ltombs_common(loc, out, room, mag, neg, base, grouping);
}

QVR_API int xn_ultombs(xn_locrec* loc, unsigned char* out, int room, uint32_t value, int base, int grouping) {
  return ltombs_common(loc, out, room, value, false, base, grouping);
}

// Reads a double with the numeric (mode 0) or monetary (mode 1) decimal
// point, separator and grouping. No number: 0.0 with the end at the start
// (error 7 for misplaced separators or text of more than 256 characters).
QVR_API double xn_wcstod_num_mon(xn_locrec* loc, const xn_wcval* s, xn_wcval** end, int grouping, int mode) {
  if (end != nullptr) *end = const_cast<xn_wcval*>(s);
  if (loc == nullptr) return 0.0;
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0.0;
  }
  const xn_wcval* sep = mode == 1 ? loc->mon_thousands_sep_w : loc->thousands_sep_w;
  const xn_wcval* point = mode == 1 ? loc->mon_decimal_point_w : loc->decimal_point_w;
  const int32_t* g = mode == 1 ? loc->mon_grouping : loc->grouping;
  char buf[k_numbuf + 1];
  int n = 0;
  int i = 0;
  while (s[i] != 0 && class_of_wc(loc, s[i], XN_CL_SPACE)) ++i;
  if (s[i] != 0 && class_of_wc(loc, s[i], XN_CL_PUNCT)) buf[n++] = static_cast<char>(s[i++] & 0xFF);
  auto is09 = [](xn_wcval c) { return c >= '0' && c <= '9'; };
  if (!grouping) {
    int start = i;
    while (is09(s[i])) {
      if (n >= k_numbuf) {
        set_error(loc, XN_EINVAL);
        return 0.0;
      }
      buf[n++] = static_cast<char>(s[i++]);
    }
    if (i == start) return 0.0;
  } else {
    int start = i, stop = i;
    for (;;) {
      if (stop - start > k_numbuf) {
        set_error(loc, XN_EINVAL);
        return 0.0;
      }
      if (s[stop] != 0 && class_of_wc(loc, s[stop], XN_CL_DIGIT)) {
        ++stop;
        continue;
      }
      int l = stop > start ? match_fwd(sep, s + stop) : 0;
      if (l > 0) {
        stop += l;
        continue;
      }
      break;
    }
    // A separator after the last digit is not part of the number.
    int l;
    while (stop > start && (l = match_back(sep, s, start, stop)) > 0) stop -= l;
    char rev[k_numbuf + 1];
    int nr = 0, group = 1, in_group = 0, pos = stop;
    while (pos > start) {
      int size = qvr::group_size(g, group, false);
      if (size > 0 && in_group == size) {
        int ml = match_back(sep, s, start, pos);
        if (ml == 0) {
          set_error(loc, XN_EINVAL);
          return 0.0;
        }
        pos -= ml;
        ++group;
        in_group = 0;
        continue;
      }
      --pos;
      if (!is09(s[pos]) || nr >= k_numbuf) return 0.0;
      rev[nr++] = static_cast<char>(s[pos]);
      ++in_group;
    }
    if (n + nr > k_numbuf) {
      set_error(loc, XN_EINVAL);
      return 0.0;
    }
    while (nr > 0) buf[n++] = rev[--nr];
    i = stop;
  }
  int pl = match_fwd(point, s + i);
  if (pl > 0) {
    i += pl;
    if (n < k_numbuf) buf[n++] = '.';
    bool exp_seen = false;
    for (;;) {
      if (n >= k_numbuf - 1) {
        set_error(loc, XN_EINVAL);
        if (end != nullptr) *end = const_cast<xn_wcval*>(s);
        return 0.0;
      }
      xn_wcval c = s[i];
      if (is09(c)) {
        buf[n++] = static_cast<char>(c);
        ++i;
      } else if ((c == 'e' || c == 'E') && !exp_seen) {
        exp_seen = true;
        buf[n++] = static_cast<char>(c);
        ++i;
        if (s[i] == '+' || s[i] == '-') buf[n++] = static_cast<char>(s[i++]);
      } else {
        break;
      }
    }
  }
  buf[n] = 0;
  double v = strtod_l(buf, nullptr, qvr::c_numeric_locale());
  if (end != nullptr) *end = const_cast<xn_wcval*>(s + i);
  return v;
}

QVR_API double xn_wcstod(xn_locrec* loc, const xn_wcval* s, xn_wcval** end, int grouping) {
  return xn_wcstod_num_mon(loc, s, end, grouping, 0);
}

// Multibyte form: 2147483647.0 with error 6 for empty text, -1.0 when the
// end cannot be carried back to the bytes.
QVR_API double xn_mbstod(xn_locrec* loc, const unsigned char* s, unsigned char** end, int grouping) {
  if (end != nullptr) *end = const_cast<unsigned char*>(s);
  if (loc == nullptr) return 2147483647.0;
  if (s == nullptr || s[0] == 0 || (!loc->single_byte && im_mbslen(loc, s) <= 0)) {
    set_error(loc, XN_EEMPTY);
    return 2147483647.0;
  }
  qvr::WideBuf w;
  if (!qvr::widen(loc, s, w)) return 2147483647.0;
  if (w.get()[0] == 0) return 2147483647.0;
  xn_wcval* wend = nullptr;
  double v = xn_wcstod(loc, w.get(), &wend, grouping);
  if (end != nullptr) {
    const unsigned char* p = s;
    for (ptrdiff_t i = 0; i < wend - w.get(); ++i) {
      const unsigned char* q = loc->single_byte ? p + 1 : xn_full_mbsnext(loc, p);
      if (q == nullptr) return -1.0;
      p = q;
    }
    *end = const_cast<unsigned char*>(p);
  }
  return v;
}
