// The printf-like and scanf-like number functions: integers in bases 2 to
// 36, characters, strings and doubles, written and read with the numeric
// conventions of a locale (its decimal point, thousands separator, grouping
// and its own positive and negative signs).
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "common/export.h"
#include "locale/lcint.h"
#include "locale/mbchar.h"
#include "locale/numfmt.h"

namespace {

using qvr::class_of_wc;
using qvr::set_error;
using qvr::wlen;

// Largest floating precision written; the C library's text of any double
// then fits the work area.
constexpr int k_maxfprec = 500;
constexpr int k_fbuf = 1024;

// A directive as the engines read it.
struct Directive {
  int32_t width = 0;
  int32_t prec = -1;
  int32_t just = 0;
  xn_wcval fill = ' ';
  uint32_t flags = 0;
  int modifier = 0;  // 'l' or 'h', 0 for none
  xn_wcval letter = 0;
};

int base_of(xn_wcval c) {
  switch (c) {
    case 'd': case 'i': case 'u': return 10;
    case 'o': return 8;
    case 'x': case 'X': return 16;
    case 'b': return 2;
    case 'q': return 4;
    default: return 0;
  }
}

bool is_float_letter(xn_wcval c) { return c == 'e' || c == 'E' || c == 'f' || c == 'g' || c == 'G'; }

// Reads the prefix, the length modifier and the letter of a directive whose
// '%' is just behind *p: 0, or -1 with the error set (45 prefix, 15 end of
// format, 22 unknown letter).
int read_directive(xn_locrec* loc, const xn_wcval** p, Directive& d, va_list* args) {
  int32_t pos = 0;
  if (xn_fmtdir(loc, p, &d.just, &d.fill, &d.width, &d.prec, &d.flags, &pos, args) != 0) return -1;
  xn_wcval c = **p;
  if (c == 0) {
    set_error(loc, XN_ENOREG);  // 15: the format ends inside a directive
    return -1;
  }
  if (c == 'l' || c == 'L') {
    d.modifier = 'l';
    ++*p;
  } else if (c == 'h' || c == 'H') {
    d.modifier = 'h';
    ++*p;
  }
  d.letter = **p;
  if (d.letter == 0) {
    set_error(loc, XN_ENOREG);
    return -1;
  }
  if (base_of(d.letter) == 0 && !is_float_letter(d.letter) && d.letter != 'c' && d.letter != 's') {
    set_error(loc, XN_EBADDIR);
    return -1;
  }
  ++*p;
  return 0;
}

// The output of one formatting call: the area, its capacity and the count.
struct Out {
  xn_locrec* loc;
  xn_wcval* area;
  int cap;
  int count;
  bool put(xn_wcval c) {
    if (count >= cap) {
      set_error(loc, XN_E2BIG);
      return false;
    }
    area[count++] = c;
    return true;
  }
  bool put(const xn_wcval* s) {
    for (int i = 0; s != nullptr && s[i] != 0; ++i)
      if (!put(s[i])) return false;
    return true;
  }
  bool blanks(int n) {
    for (int i = 0; i < n; ++i)
      if (!put(' ')) return false;
    return true;
  }
  // True when n more values fit.
  bool room(int64_t n) {
    if (count + n > cap) {
      set_error(loc, XN_E2BIG);
      return false;
    }
    return true;
  }
};

int conv_char(Out& o, const Directive& d, va_list* args) {
  xn_locrec* loc = o.loc;
  xn_wcval ch = 0;
  if (d.modifier == 'l') {
    ch = static_cast<xn_wcval>(va_arg(*args, unsigned int));
  } else {
    const unsigned char* p = va_arg(*args, const unsigned char*);
    if (p == nullptr) {
      set_error(loc, XN_ENULLSTR);
      return -1;
    }
    if (loc->single_byte) {
      ch = p[0];
    } else if (xn_full_mbtowc(loc, &ch, p, 4) <= 0) {
      return -1;
    }
  }
  if (ch == 0) {
    set_error(loc, XN_EILSEQ);
    return -1;
  }
  int64_t field = d.width > 1 ? d.width : 1;
  if (!o.room(field)) return -1;
  if (d.just == -1) {
    o.put(ch);
    o.blanks(static_cast<int>(field - 1));
  } else {
    for (int64_t i = 1; i < field; ++i) o.put(d.fill);
    o.put(ch);
  }
  return 0;
}

int conv_string(Out& o, const Directive& d, va_list* args) {
  xn_locrec* loc = o.loc;
  qvr::WideBuf tmp;
  const xn_wcval* ws = nullptr;
  if (d.modifier == 'l') {
    ws = va_arg(*args, const xn_wcval*);
    if (ws == nullptr) {
      set_error(loc, XN_ENULLSTR);
      return -1;
    }
  } else {
    const unsigned char* s = va_arg(*args, const unsigned char*);
    if (!qvr::widen(loc, s, tmp)) return -1;
    ws = tmp.get();
  }
  int l = wlen(ws);
  int take = d.prec >= 0 && d.prec < l ? d.prec : l;
  int64_t field = d.width > take ? d.width : take;
  if (!o.room(field)) return -1;
  if (d.just == -1) {
    for (int i = 0; i < take; ++i) o.put(ws[i]);
    o.blanks(static_cast<int>(field - take));
  } else {
    for (int64_t i = take; i < field; ++i) o.put(d.fill);
    for (int i = 0; i < take; ++i) o.put(ws[i]);
  }
  return 0;
}

// Writes the sign field of a floating conversion (w wide).
bool float_sign(Out& o, int w, bool neg, uint32_t flags) {
  xn_locrec* loc = o.loc;
  if (neg) return o.blanks(w - wlen(loc->num_negative_sign_w)) && o.put(loc->num_negative_sign_w);
  if (flags & XN_DF_PLUS) return o.blanks(w - wlen(loc->num_positive_sign_w)) && o.put(loc->num_positive_sign_w);
  if (flags & XN_DF_SPACE) return o.blanks(w);
  return true;
}

// Number of integer digits in the C library's fixed text of a magnitude.
int fixed_int_digits(double mag, int prec) {
  char t[k_fbuf];
  int n = qvr::c_float_text(t, sizeof t, 'f', prec < 0 ? 6 : prec, 0, 0, mag);
  int k = 0;
  while (k < n && t[k] >= '0' && t[k] <= '9') ++k;
  return k;
}

}  // namespace

namespace {

int conv_float(Out& o, const Directive& d, double x) {
  xn_locrec* loc = o.loc;
  if (d.width >= 100 || d.prec > k_maxfprec) {
    set_error(loc, XN_E2BIG);
    return -1;
  }
  if (loc->decimal_point_w == nullptr) {
    set_error(loc, XN_EILSEQ);
    return -1;
  }
  bool neg = x < 0;
  double mag = fabs(x);
  char letter = static_cast<char>(d.letter);
  const xn_wcval* sep = loc->thousands_sep_w;
  int sl = wlen(sep);
  int int_digits = 0, s = 0;
  bool group = letter == 'f' && (d.flags & XN_DF_GROUP) != 0 && isfinite(mag) && sl > 0;
  // The separators narrow the field the C library pads; without a width
  // the digits of its text are counted as they are written.
  if (group && d.width > 0) {
    int_digits = mag < 1 ? 0 : fixed_int_digits(mag, d.prec);
    s = qvr::seps_fmt(loc->grouping, int_digits);
  }
  int pw = wlen(loc->num_positive_sign_w), nw = wlen(loc->num_negative_sign_w);
  int w = pw > nw ? pw : nw;
  int width = d.width;
  if (width > 0) {
    if (neg || (d.flags & (XN_DF_PLUS | XN_DF_SPACE))) width -= w;
    width -= s * sl;
  }
  // The C library's text under the same flags, the narrowed width and the
  // precision.
  char t[k_fbuf];
  int n = qvr::c_float_text(t, sizeof t, letter, d.prec, width, d.flags, mag);
  if (n < 0) {
    set_error(loc, XN_E2BIG);
    return -1;
  }
  int i = 0;
  while (i < n && t[i] == ' ') {
    if (!o.put(' ')) return -1;
    ++i;
  }
  if (!float_sign(o, w, neg, d.flags)) return -1;
  // Integer digits: zeros of the padding first, then the planned digits
  // with their separators.
  int run = 0;
  while (i + run < n && t[i + run] >= '0' && t[i + run] <= '9') ++run;
  if (group && d.width <= 0) int_digits = mag < 1 ? 0 : run;
  bool at[k_fbuf];
  bool marks = group && int_digits > 1;
  if (marks) {
    memset(at, 0, static_cast<size_t>(run) + 1);
    qvr::mark_seps(loc->grouping, int_digits < run ? int_digits : run, true, at);
  }
  for (int j = 0; j < run; ++j) {
    if (!o.put(static_cast<unsigned char>(t[i + j]))) return -1;
    if (marks && at[run - 1 - j] && !o.put(sep)) return -1;
  }
  i += run;
  for (; i < n; ++i) {
    char c = t[i];
    if (c == '.') {
      if (!o.put(loc->decimal_point_w)) return -1;
    } else if ((c == 'e' || c == 'E') && i + 1 < n && (t[i + 1] == '+' || t[i + 1] == '-')) {
      if (!o.put(static_cast<unsigned char>(c))) return -1;
      ++i;
      if (!float_sign(o, w, t[i] == '-', t[i] == '-' ? 0u : XN_DF_PLUS)) return -1;
    } else if (!o.put(static_cast<unsigned char>(c))) {
      return -1;
    }
  }
  return 0;
}

int conv_int(Out& o, const Directive& d, va_list* args) {
  int base = base_of(d.letter);
  int raw = va_arg(*args, int);
  uint32_t v = static_cast<uint32_t>(raw);
  bool is_signed = d.letter != 'u';
  bool neg = false;
  if (d.modifier == 'h') v = is_signed ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))) : (v & 0xFFFFu);
  if (is_signed && static_cast<int32_t>(v) < 0) {
    neg = true;
    v = 0u - v;
  }
  uint32_t flags = d.flags;
  if (d.letter == 'X') flags |= XN_DF_UPPER;
  if (is_signed) flags |= XN_DF_SIGNED;
  xn_wcval* cur = o.area + o.count;
  return xn_fmt_int(o.loc, v, neg ? 1 : 0, base, &o.count, o.cap, &cur, d.width, d.prec, flags);
}

}  // namespace

// Writes an integer field at *cursor: the magnitude value in base with the
// sign, prefix, precision zeros, separators and padding the flags ask for;
// *count and *cursor advance by the field's width. 0, or -1 with error 9
// (base outside 2 to 36) or 14 (count + width passes cap; nothing written).
QVR_API int xn_fmt_int(xn_locrec* loc, uint32_t value, int negative, int base, int* count, int cap,
                       xn_wcval** cursor, int width, int prec, uint32_t flags) {
  if (loc == nullptr) return -1;
  if (count == nullptr || cursor == nullptr || *cursor == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (base < 2 || base > 36) {
    set_error(loc, XN_EINDEX);
    return -1;
  }
  // The digits, lowest first.
  char digits[40];
  int d = 0;
  {
    const char* alpha = (flags & XN_DF_UPPER) ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                             : "0123456789abcdefghijklmnopqrstuvwxyz";
    uint32_t v = value;
    if (base == 10) {  // the common base: two digits a division
      static const char k_pairs[] =
          "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
          "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
          "8081828384858687888990919293949596979899";
      while (v >= 100) {
        unsigned r = v % 100;
        v /= 100;
        digits[d++] = k_pairs[2 * r + 1];
        digits[d++] = k_pairs[2 * r];
      }
      if (v >= 10) {
        digits[d++] = k_pairs[2 * v + 1];
        digits[d++] = k_pairs[2 * v];
      } else {
        digits[d++] = static_cast<char>('0' + v);
      }
    } else {
      do {
        digits[d++] = alpha[v % static_cast<unsigned>(base)];
        v /= static_cast<unsigned>(base);
      } while (v != 0);
    }
  }
  if (base == 8 && (flags & XN_DF_ALT) && d >= prec) prec = d + 1;
  const xn_wcval* sep = loc->thousands_sep_w;
  int sl = wlen(sep);
  // Where the separators go (left of digit i from the right) and how many.
  bool at[40] = {};
  int s = 0;
  if ((flags & XN_DF_GROUP) && sl > 0 && d > 1) {
    s = qvr::mark_seps(loc->grouping, d, true, at);
  }
  int64_t z = prec - d > 0 ? prec - d : 0;
  const xn_wcval* sign = nullptr;
  int signlen = 0;
  bool sign_blanks = false;
  if (negative) {
    sign = loc->num_negative_sign_w;
    signlen = wlen(sign);
  } else if (flags & XN_DF_PLUS) {
    sign = loc->num_positive_sign_w;
    signlen = wlen(sign);
  } else if (flags & XN_DF_SPACE) {
    signlen = wlen(loc->num_positive_sign_w);
    sign_blanks = true;
  }
  int prefix = base == 16 && (flags & XN_DF_ALT) ? 2 : 0;
  int64_t need = d + static_cast<int64_t>(s) * sl + z + signlen + prefix;
  int64_t field = width < need ? need : width;
  int64_t pad = field - need;
  if (static_cast<int64_t>(*count) + field > cap) {
    set_error(loc, XN_E2BIG);
    return -1;
  }
  xn_wcval* p = *cursor;
  auto put_sign = [&]() {
    for (int i = 0; i < signlen; ++i) *p++ = sign_blanks ? ' ' : sign[i];
  };
  auto put_body = [&]() {
    if (prefix) {
      *p++ = '0';
      *p++ = (flags & XN_DF_UPPER) ? 'X' : 'x';
    }
    for (int64_t i = 0; i < z; ++i) *p++ = '0';
    for (int i = d - 1; i >= 0; --i) {
      *p++ = static_cast<unsigned char>(digits[i]);
      if (s > 0 && at[i])
        for (int j = 0; j < sl; ++j) *p++ = sep[j];
    }
  };
  if (flags & XN_DF_LEFT) {
    put_sign();
    put_body();
    for (int64_t i = 0; i < pad; ++i) *p++ = ' ';
  } else if (flags & XN_DF_ZERO) {
    put_sign();
    for (int64_t i = 0; i < pad; ++i) *p++ = '0';
    put_body();
  } else {
    for (int64_t i = 0; i < pad; ++i) *p++ = ' ';
    put_sign();
    put_body();
  }
  *cursor = p;
  *count += static_cast<int>(field);
  return 0;
}

namespace qvr {

int xn_fnum_engine(xn_locrec* loc, xn_wcval* out, int cap, const xn_wcval* fmt, va_list* args) {
  if (loc == nullptr) return -1;
  if (out == nullptr || fmt == nullptr || cap < 0) {
    set_error(loc, out == nullptr || fmt == nullptr ? XN_ENULLSTR : XN_EINDEX);
    return -1;
  }
  Out o{loc, out, cap, 0};
  const xn_wcval* p = fmt;
  while (*p != 0) {
    if (*p != '%') {
      if (!o.put(*p)) return -1;
      ++p;
      continue;
    }
    ++p;
    Directive d;
    d.flags = XN_DF_ARGS;
    if (read_directive(loc, &p, d, args) != 0) return -1;
    int r;
    if (base_of(d.letter) != 0) {
      r = conv_int(o, d, args);
    } else if (d.letter == 'c') {
      r = conv_char(o, d, args);
    } else if (d.letter == 's') {
      r = conv_string(o, d, args);
    } else {
      r = conv_float(o, d, va_arg(*args, double));
    }
    if (r != 0) return -1;
  }
  out[o.count] = 0;
  return o.count;
}

}  // namespace qvr

// Formats into a wide area of cap values and the terminator: the values
// written without the terminator, or -1 with the error set (what was
// written stays, unterminated).
QVR_API int xn_wcsfnum(xn_locrec* loc, xn_wcval* out, int cap, const xn_wcval* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = qvr::xn_fnum_engine(loc, out, cap, fmt, &ap);
  va_end(ap);
  return r;
}

// Formats into a multibyte area of n bytes and the terminator: the bytes
// written, or -1 (14 when the text is longer than n bytes).
QVR_API int xn_mbsfnum(xn_locrec* loc, unsigned char* out, int n, const unsigned char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = qvr::format_through_wide(loc, out, n, fmt, qvr::xn_fnum_engine, &ap);
  va_end(ap);
  return r;
}

// Reads an integer at *cursor in base: with width w > 0 at most w
// characters (white space and a '-' counted), else as far as the digits go;
// min characters at least (min <= 0: none). The magnitude goes to *value
// and a '-' sets *negative; 0, or -1 when the width is used up before the
// digits or fewer than min characters were read.
QVR_API int xn_scan_int(xn_locrec* loc, uint32_t* value, int* negative, int base, const xn_wcval** cursor,
                        int width, int min) {
  if (loc == nullptr) return -1;
  if (value == nullptr || negative == nullptr || cursor == nullptr || *cursor == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  const xn_wcval* p = *cursor;
  int64_t w = width, m = min;
  *value = 0;
  *negative = 0;
  xn_wcval* end = nullptr;
  if (w > 0) {
    while (*p != 0 && w > 0 && class_of_wc(loc, *p, XN_CL_SPACE)) {
      ++p;
      --w;
      --m;
    }
    if (*p == '-' && w > 0) {
      *negative = 1;
      ++p;
      --w;
      --m;
    }
    if (w <= 0) {
      *cursor = p;
      return -1;
    }
    // At most w characters, never past the terminator.
    xn_wcval part[256];
    int k = 0;
    while (k < w && k < 255 && p[k] != 0) {
      part[k] = p[k];
      ++k;
    }
    part[k] = 0;
    *value = xn_wcstoul(loc, part, &end, base, 0);
    int used = static_cast<int>(end - part);
    p += used;
    w -= used;
    m -= used;
    if (w > 0) {
      while (*p != 0 && class_of_wc(loc, *p, XN_CL_BLANK)) ++p;
      while (*p != 0 && w > 0 && class_of_wc(loc, *p, XN_CL_SPACE)) {
        ++p;
        --w;
        --m;
      }
    }
  } else {
    if (*p == '-') {
      *negative = 1;
      ++p;
      --m;
    }
    *value = xn_wcstoul(loc, p, &end, base, 0);
    m -= end - p;
    p = end;
  }
  *cursor = p;
  return m <= 0 ? 0 : -1;
}

namespace {

// Stores the multibyte form of the wide text s (n values) at dst, with the
// terminator when asked; false when a value has no bytes.
bool store_mbs(xn_locrec* loc, unsigned char* dst, const xn_wcval* s, int n, bool terminate) {
  unsigned char* q = dst;
  for (int i = 0; i < n; ++i) {
    if (loc->single_byte) {
      if (s[i] > 0xFF) {
        set_error(loc, XN_EILSEQ);
        if (terminate) *q = 0;
        return false;
      }
      *q++ = static_cast<unsigned char>(s[i]);
    } else {
      int l = xn_full_wctomb(loc, q, s[i]);
      if (l < 0) {
        if (terminate) memset(q, 0, static_cast<size_t>(qvr::term_len(loc)));
        return false;
      }
      q += l;
    }
  }
  if (terminate) memset(q, 0, static_cast<size_t>(qvr::term_len(loc)));
  return true;
}

}  // namespace

namespace qvr {

int xn_pnum_engine(xn_locrec* loc, const xn_wcval* in, const xn_wcval* fmt, va_list* args) {
  if (loc == nullptr) return 0;
  if (in == nullptr || fmt == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  int assigned = 0;
  const xn_wcval* p = fmt;
  const xn_wcval* q = in;
  auto is_space = [&](xn_wcval c) { return c != 0 && class_of_wc(loc, c, XN_CL_SPACE) != 0; };
  while (*p != 0) {
    if (is_space(*p)) {
      while (is_space(*p)) ++p;
      while (is_space(*q)) ++q;
      continue;
    }
    if (*p != '%') {
      if (*p != *q) {
        set_error(loc, XN_EBADDIR);
        return assigned;
      }
      ++p;
      ++q;
      continue;
    }
    ++p;
    Directive d;
    if (read_directive(loc, &p, d, nullptr) != 0) return assigned;
    bool keep = (d.flags & XN_DF_SUPPRESS) == 0;
    if ((d.flags & (XN_DF_LEFT | XN_DF_ZERO)) == 0)
      while (is_space(*q)) ++q;
    int base = base_of(d.letter);
    if (base != 0) {
      uint32_t v = 0;
      int neg = 0;
      if (xn_scan_int(loc, &v, &neg, base, &q, d.width, d.prec) != 0) {
        set_error(loc, XN_EBADDIR);
        return assigned;
      }
      if (!keep) continue;
      if (d.letter == 'u' && neg) {
        set_error(loc, XN_EBADDIR);
        return assigned;
      }
      uint32_t r = neg ? 0u - v : v;
      if (d.modifier == 'h') {
        int16_t h = static_cast<int16_t>(r & 0xFFFFu);
        int16_t* dst = va_arg(*args, int16_t*);
        if (dst) *dst = h;
      } else {
        int32_t* dst = va_arg(*args, int32_t*);
        if (dst) *dst = static_cast<int32_t>(r);
      }
      ++assigned;
    } else if (is_float_letter(d.letter)) {
      if (is_space(*q)) return assigned;
      double v = 0;
      xn_wcval* end = nullptr;
      if (d.width > 0) {
        WideBuf part;
        int k = 0;
        while (k < d.width && q[k] != 0) ++k;
        if (!part.alloc(static_cast<size_t>(k) + 1)) {
          set_error(loc, XN_ENOMEM);
          return assigned;
        }
        memcpy(part.get(), q, static_cast<size_t>(k) * sizeof(xn_wcval));
        part.get()[k] = 0;
        v = xn_wcstod(loc, part.get(), &end, (d.flags & XN_DF_GROUP) ? 1 : 0);
        q += end - part.get();
      } else {
        v = xn_wcstod(loc, q, &end, (d.flags & XN_DF_GROUP) ? 1 : 0);
        q = end;
      }
      if (!keep) continue;
      double* dst = va_arg(*args, double*);
      if (dst) *dst = v;
      ++assigned;
    } else if (d.letter == 'c') {
      if (*q == 0) return assigned;
      xn_wcval c = *q++;
      if (!keep) continue;
      if (d.modifier == 'l') {
        xn_wcval* dst = va_arg(*args, xn_wcval*);
        if (dst) *dst = c;
      } else {
        unsigned char* dst = va_arg(*args, unsigned char*);
        if (dst && !store_mbs(loc, dst, &c, 1, false)) return assigned;
      }
      ++assigned;
    } else {  // 's': the rest of the input, or w characters of it
      int n = 0;
      while (q[n] != 0 && (d.width <= 0 || n < d.width)) ++n;
      const xn_wcval* src = q;
      q += n;
      if (!keep) continue;
      if (d.modifier == 'l') {
        xn_wcval* dst = va_arg(*args, xn_wcval*);
        if (dst) {
          memcpy(dst, src, static_cast<size_t>(n) * sizeof(xn_wcval));
          dst[n] = 0;
        }
      } else {
        unsigned char* dst = va_arg(*args, unsigned char*);
        if (dst && !store_mbs(loc, dst, src, n, true)) return assigned;
      }
      ++assigned;
    }
  }
  return assigned;
}

}  // namespace qvr

// Reads values from wide text by a wide format: the values assigned; on a
// failure those assigned before it, with the error set.
QVR_API int xn_wcspnum(xn_locrec* loc, const xn_wcval* in, const xn_wcval* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = qvr::xn_pnum_engine(loc, in, fmt, &ap);
  va_end(ap);
  return r;
}

// Multibyte form: as xn_wcspnum, but -1 when nothing was assigned (or the
// text or format cannot be converted).
QVR_API int xn_mbspnum(xn_locrec* loc, const unsigned char* in, const unsigned char* fmt, ...) {
  if (loc == nullptr) return -1;
  qvr::WideBuf win, wfmt;
  if (!qvr::widen(loc, in, win) || !qvr::widen(loc, fmt, wfmt)) return -1;
  va_list ap;
  va_start(ap, fmt);
  int r = qvr::xn_pnum_engine(loc, win.get(), wfmt.get(), &ap);
  va_end(ap);
  return r == 0 ? -1 : r;
}
