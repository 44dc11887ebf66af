// Money text by the monetary category of a locale: amounts formatted under
// strfmon-like directives (layout of sign, currency symbol and amount from
// the locale's cs_precedes, sep_by_space and sign_posn values, grouping,
// fraction digits, left and right precisions, field widths) and read back
// into doubles.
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

// Layout tokens.
enum { T_END = 0, T_OPEN = 1, T_SYM = 2, T_AMT = 3, T_SIGN = 4, T_BLANK = 5, T_CLOSE = 6 };

// Layouts by sign position (0-4), sep_by_space (0-2) and cs_precedes
// (1, then 0).
const char k_layouts[5][3][2][7] = {
    {{{1, 2, 3, 6}, {1, 3, 2, 6}}, {{1, 2, 5, 3, 6}, {1, 3, 5, 2, 6}}, {{1, 2, 3, 6}, {1, 3, 2, 6}}},
    {{{4, 2, 3}, {4, 3, 2}}, {{4, 2, 5, 3}, {4, 3, 5, 2}}, {{4, 5, 2, 3}, {4, 3, 2}}},
    {{{2, 3, 4}, {3, 2, 4}}, {{2, 5, 3, 4}, {3, 5, 2, 4}}, {{2, 3, 4}, {3, 2, 5, 4}}},
    {{{4, 2, 3}, {3, 4, 2}}, {{4, 2, 5, 3}, {3, 5, 4, 2}}, {{4, 5, 2, 3}, {3, 4, 5, 2}}},
    {{{2, 4, 3}, {3, 2, 4}}, {{2, 4, 5, 3}, {3, 5, 2, 4}}, {{2, 5, 4, 3}, {3, 2, 5, 4}}},
};

// Fills out (seven slots) with the layout; false (out empty) for values
// outside the table. Values the locale leaves unset take the C library's
// defaults: symbol first, no space, sign before everything.
bool mon_layout(int cs_precedes, int sign_posn, int sep, char* out) {
  memset(out, 0, 7);
  if (cs_precedes == XN_MON_UNSET) cs_precedes = 1;
  if (sign_posn == XN_MON_UNSET) sign_posn = 1;
  if (sep == XN_MON_UNSET) sep = 0;
  if (cs_precedes < 0 || cs_precedes > 1 || sign_posn < 0 || sign_posn > 4 || sep < 0 || sep > 2) return false;
  memcpy(out, k_layouts[sign_posn][sep][cs_precedes ? 0 : 1], 7);
  return true;
}

// Display width of a wide text: two columns for a character of the
// locale's class "full_width", one for any other.
int display_width(xn_locrec* loc, const xn_wcval* s) {
  if (s == nullptr) return 0;
  int fw = loc->single_byte ? 0 : xn_ctype(loc, "full_width");
  int w = 0;
  for (int i = 0; s[i] != 0 && i < 100; ++i) w += (fw != 0 && class_of_wc(loc, s[i], fw) != 0) ? 2 : 1;
  return w;
}

// A growing wide text for one formatted piece (allocation hook).
class Piece {
 public:
  explicit Piece(xn_locrec* loc) : loc_(loc) {}
  ~Piece() {
    if (p_ != nullptr && p_ != small_) xn_release(p_);
  }
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;
  bool put(xn_wcval c) {
    if (n_ + 1 >= cap_ && !grow()) return false;
    p_[n_++] = c;
    p_[n_] = 0;
    return true;
  }
  bool put(const xn_wcval* s) {
    for (int i = 0; s != nullptr && s[i] != 0; ++i)
      if (!put(s[i])) return false;
    return true;
  }
  bool repeat(xn_wcval c, int64_t k) {
    for (int64_t i = 0; i < k; ++i)
      if (!put(c)) return false;
    return true;
  }
  // Puts k blanks in front of what is there.
  bool prepend_blanks(int k) {
    for (int i = 0; i < k; ++i)
      if (!put(' ')) return false;
    memmove(p_ + k, p_, static_cast<size_t>(n_ - k) * sizeof(xn_wcval));
    for (int i = 0; i < k; ++i) p_[i] = ' ';
    return true;
  }
  int size() const { return n_; }
  const xn_wcval* data() const { return p_; }

 private:
  bool grow() {
    if (p_ == nullptr) {
      p_ = small_;
      cap_ = k_inline;
      return true;
    }
    int nc = cap_ * 2;
    auto* q = static_cast<xn_wcval*>(xn_alloc(static_cast<size_t>(nc) * sizeof(xn_wcval)));
    if (q == nullptr) {
      set_error(loc_, XN_ENOMEM);
      return false;
    }
    memcpy(q, p_, static_cast<size_t>(n_ + 1) * sizeof(xn_wcval));
    if (p_ != small_) xn_release(p_);
    p_ = q;
    cap_ = nc;
    return true;
  }
  static constexpr int k_inline = 80;
  xn_locrec* loc_;
  xn_wcval* p_ = nullptr;
  int n_ = 0;
  int cap_ = 0;
  xn_wcval small_[k_inline];
};

// Width of the layout's tokens before (prefix) or after (suffix) the
// amount; a blank just before an amount that begins with a blank is not
// written and does not count.
int layout_width(xn_locrec* loc, const char* lay, const xn_wcval* sign, const xn_wcval* sym, bool prefix,
                 bool amount_blank) {
  int w = 0;
  bool before = true;
  for (int i = 0; i < 7 && lay[i] != T_END; ++i) {
    int t = lay[i];
    if (t == T_AMT) {
      before = false;
      continue;
    }
    if (before != prefix) continue;
    if (t == T_OPEN || t == T_CLOSE) {
      w += 1;
    } else if (t == T_BLANK) {
      if (!(before && lay[i + 1] == T_AMT && amount_blank)) w += 1;
    } else if (t == T_SYM) {
      w += display_width(loc, sym);
    } else if (t == T_SIGN) {
      w += display_width(loc, sign);
    }
  }
  return w;
}

// Renders one amount by its layout into out.
bool mon_render(xn_locrec* loc, const char* lay, const xn_wcval* sign, const xn_wcval* sym, const xn_wcval* amount,
                int prefix_w, int suffix_w, Piece& out) {
  bool amount_blank = amount[0] == ' ';
  int after = 0;
  bool seen_amount = false;
  for (int i = 0; i < 7 && lay[i] != T_END; ++i) {
    int t = lay[i];
    bool ok = true;
    switch (t) {
      case T_OPEN: ok = out.put('('); break;
      case T_CLOSE: ok = out.put(')'); break;
      case T_SYM: ok = out.put(sym); break;
      case T_SIGN: ok = out.put(sign); break;
      case T_BLANK:
        if (!(lay[i + 1] == T_AMT && amount_blank)) ok = out.put(' ');
        break;
      case T_AMT: {
        if (prefix_w >= 0) {
          int sofar = display_width(loc, out.data());
          if (sofar < prefix_w) ok = out.prepend_blanks(prefix_w - sofar);
        }
        ok = ok && out.put(amount);
        seen_amount = true;
        break;
      }
      default: break;
    }
    if (!ok) return false;
    if (seen_amount && t != T_AMT) {
      if (t == T_OPEN || t == T_CLOSE || t == T_BLANK) after += 1;
      else if (t == T_SYM) after += display_width(loc, sym);
      else if (t == T_SIGN) after += display_width(loc, sign);
    }
  }
  if (suffix_w >= 0 && after < suffix_w) return out.repeat(' ', suffix_w - after);
  return true;
}

// One formatting directive.
struct MonDir {
  xn_wcval fill = ' ';
  bool no_group = false, paren = false, plus = false, no_sym = false, left = false;
  int64_t width = 0;
  int64_t lprec = -1;
  int64_t rprec = -1;
  xn_wcval conv = 0;
};

// Reads the digits at *p (saturating well above any output size).
int64_t read_num(const xn_wcval** p) {
  int64_t v = 0;
  while (**p >= '0' && **p <= '9') {
    if (v < 100000000) v = v * 10 + (**p - '0');
    ++*p;
  }
  return v;
}

// Builds the amount text: integer digits (grouped unless asked not to),
// fill for the left precision, the decimal point and the fraction digits.
bool build_amount(xn_locrec* loc, double mag, const MonDir& d, int prec, Piece& out) {
  char t[400];
  int n = qvr::c_float_text(t, sizeof t, 'f', prec + 1 > 6 ? prec + 1 : 6, 0, 0, mag);
  if (n < 0) {
    set_error(loc, XN_E2BIG);
    return false;
  }
  // Integer and fraction digits, rounded half away from zero.
  char ip[400], fp[300];
  int il = 0;
  const char* q = t;
  while (*q >= '0' && *q <= '9') ip[il++] = *q++;
  if (il == 0) ip[il++] = '0';
  if (*q == '.') ++q;
  int fl = 0;
  while (fl < prec + 1) fp[fl++] = (*q >= '0' && *q <= '9') ? *q++ : '0';
  if (fp[prec] > '4') {
    int k = prec - 1;
    for (; k >= 0; --k) {
      if (fp[k] == '9') {
        fp[k] = '0';
      } else {
        ++fp[k];
        break;
      }
    }
    if (k < 0) {
      int j = il - 1;
      for (; j >= 0; --j) {
        if (ip[j] == '9') {
          ip[j] = '0';
        } else {
          ++ip[j];
          break;
        }
      }
      if (j < 0) {
        memmove(ip + 1, ip, static_cast<size_t>(il));
        ip[0] = '1';
        ++il;
      }
    }
  }
  bool group = !d.no_group && wlen(loc->mon_thousands_sep_w) > 0;
  const xn_wcval* sep = loc->mon_thousands_sep_w;
  int sl = wlen(sep);
  int seps = group ? qvr::seps_conv(loc->mon_grouping, il) : 0;
  if (d.lprec > 0) {
    int64_t lseps = group ? qvr::seps_conv(loc->mon_grouping, static_cast<int>(d.lprec)) : 0;
    int64_t fill = d.lprec + lseps * sl - (il + static_cast<int64_t>(seps) * sl);
    if (fill > 0 && !out.repeat(d.fill, fill)) return false;
  }
  bool at[400];
  if (group) {
    memset(at, 0, static_cast<size_t>(il) + 1);
    qvr::mark_seps(loc->mon_grouping, il, false, at);
  }
  for (int i = 0; i < il; ++i) {
    if (!out.put(static_cast<unsigned char>(ip[i]))) return false;
    if (group && at[il - 1 - i] && !out.put(sep)) return false;
  }
  if (prec > 0) {
    if (!out.put(loc->mon_decimal_point_w)) return false;
    for (int i = 0; i < prec; ++i)
      if (!out.put(static_cast<unsigned char>(fp[i]))) return false;
  }
  return true;
}

// The fraction digits of a conversion; unset or unusable values count as 2.
int frac_digits(const xn_locrec* loc, xn_wcval conv) {
  int v = conv == 'i' ? loc->int_frac_digits : loc->frac_digits;
  return v < 0 || v > 250 ? 2 : v;
}

}  // namespace

namespace qvr {

int mon_format(xn_locrec* loc, xn_wcval* out, int max, const xn_wcval* fmt, va_list* args) {
  if (loc == nullptr) return -1;
  if (out == nullptr || fmt == nullptr || max < 0) {
    set_error(loc, max < 0 ? XN_EINDEX : XN_ENULLSTR);
    return -1;
  }
  int p_posn = loc->p_sign_posn, n_posn = loc->n_sign_posn;
  int count = 0;
  out[0] = 0;
  const xn_wcval* p = fmt;
  while (*p != 0) {
    if (*p != '%' || p[1] == '%') {
      if (count + 2 > max) {
        set_error(loc, XN_E2BIG);
        return -1;
      }
      out[count++] = *p;
      out[count] = 0;
      p += *p == '%' ? 2 : 1;
      continue;
    }
    ++p;
    MonDir d;
    for (bool more = true; more;) {
      switch (*p) {
        case '=':
          if (p[1] == 0) {
            set_error(loc, XN_EBADVAL);
            return -1;
          }
          d.fill = p[1];
          p += 2;
          break;
        case '^': d.no_group = true; ++p; break;
        case '(': d.paren = true; n_posn = 0; ++p; break;
        case '+':
          d.plus = true;
          if (p_posn == 0) p_posn = 1;
          if (n_posn == 0) n_posn = 1;
          ++p;
          break;
        case '!': d.no_sym = true; ++p; break;
        case '-': d.left = true; ++p; break;
        default: more = false; break;
      }
    }
    d.width = read_num(&p);
    if (*p == '#') {
      ++p;
      d.lprec = read_num(&p);
    }
    if (*p == '.') {
      ++p;
      d.rprec = read_num(&p);
    }
    d.conv = *p;
    if (d.conv != 'i' && d.conv != 'n') {
      set_error(loc, XN_EBADVAL);
      return -1;
    }
    ++p;
    double x = va_arg(*args, double);
    if (!isfinite(x)) {
      set_error(loc, XN_EBADVAL);
      return -1;
    }
    // Nothing larger than the room left can fit.
    if (d.width > max - count || d.lprec > max - count || d.rprec > 250) {
      set_error(loc, XN_E2BIG);
      return -1;
    }
    int prec = d.rprec >= 0 ? static_cast<int>(d.rprec) : frac_digits(loc, d.conv);
    Piece amount(loc);
    if (!build_amount(loc, fabs(x), d, prec, amount)) return -1;
    const xn_wcval* sym = d.no_sym ? nullptr : d.conv == 'i' ? loc->int_curr_symbol_w : loc->currency_symbol_w;
    char play[7], nlay[7];
    bool pok = mon_layout(loc->p_cs_precedes, p_posn, loc->p_sep_by_space, play);
    bool nok = mon_layout(loc->n_cs_precedes, n_posn, loc->n_sep_by_space, nlay);
    bool neg = x < 0;
    if (!(neg ? nok : pok)) {
      set_error(loc, XN_EBADVAL);
      return -1;
    }
    int prefix_w = -1, suffix_w = -1;
    if (d.lprec >= 0) {
      bool ab = amount.data() != nullptr && amount.data()[0] == ' ';
      int a = pok ? layout_width(loc, play, loc->positive_sign_w, sym, true, ab) : 0;
      int b = nok ? layout_width(loc, nlay, loc->negative_sign_w, sym, true, ab) : 0;
      prefix_w = a > b ? a : b;
      a = pok ? layout_width(loc, play, loc->positive_sign_w, sym, false, ab) : 0;
      b = nok ? layout_width(loc, nlay, loc->negative_sign_w, sym, false, ab) : 0;
      suffix_w = a > b ? a : b;
    }
    Piece piece(loc);
    static const xn_wcval k_empty[1] = {0};
    const xn_wcval* amt = amount.data() ? amount.data() : k_empty;
    bool ok = neg ? mon_render(loc, nlay, loc->negative_sign_w, sym, amt, prefix_w, suffix_w, piece)
                  : mon_render(loc, play, d.plus ? loc->positive_sign_w : nullptr, sym, amt, prefix_w, suffix_w,
                               piece);
    if (!ok) return -1;
    int len = piece.size();
    int64_t pad = d.width > len ? d.width - len : 0;
    if (count + len + pad > max) {
      set_error(loc, XN_E2BIG);
      return -1;
    }
    if (!d.left)
      for (int64_t i = 0; i < pad; ++i) out[count++] = ' ';
    for (int i = 0; i < len; ++i) out[count++] = piece.data()[i];
    if (d.left)
      for (int64_t i = 0; i < pad; ++i) out[count++] = ' ';
    out[count] = 0;
  }
  return count;
}

}  // namespace qvr

// Formats amounts into a wide area of max values and the terminator: the
// values written, or -1 with error 14 (no room), 20 (a directive other than
// %i or %n, or an amount that is not a finite number).
QVR_API int xn_wcsfmon(xn_locrec* loc, xn_wcval* out, int max, const xn_wcval* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = qvr::mon_format(loc, out, max, fmt, &ap);
  va_end(ap);
  return r;
}

// Multibyte form: the bytes written, never more than max and the
// terminator; -1 as xn_wcsfmon, or 14 when the bytes exceed max.
QVR_API int xn_mbsfmon(xn_locrec* loc, unsigned char* out, int max, const unsigned char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = qvr::format_through_wide(loc, out, max, fmt, qvr::mon_format, &ap);
  va_end(ap);
  return r;
}

// Number of characters of mb that the input begins with, or -1 when it does
// not begin with the whole of it (or mb cannot be converted).
QVR_API int compare_wc_to_mb(xn_locrec* loc, const xn_wcval* in, const unsigned char* mb) {
  if (loc == nullptr || in == nullptr || mb == nullptr) return -1;
  qvr::WideBuf w;
  if (!qvr::widen(loc, mb, w)) return -1;
  const xn_wcval* s = w.get();
  int i = 0;
  for (; s[i] != 0; ++i)
    if (in[i] != s[i]) return -1;
  return i;
}

namespace {

// Characters of s that the input begins with (0 for null or empty s), -1
// when it does not begin with the whole of it.
int begins_with(const xn_wcval* in, const xn_wcval* s) {
  int i = 0;
  for (; s != nullptr && s[i] != 0; ++i)
    if (in[i] != s[i]) return -1;
  return i;
}

// Matches one layout at in (wide sign and symbol; a null symbol fails the
// layout): 1 with the end and the amount, else 0.
int maskmatch(xn_locrec* loc, const char* lay, uint32_t flags, const xn_wcval* sign, const xn_wcval* sym,
              const xn_wcval* in, const xn_wcval** end, double* out) {
  const xn_wcval* p = in;
  bool found = false;
  double v = 0;
  for (int i = 0; i < 7 && lay[i] != T_END && *p != 0; ++i) {
    switch (lay[i]) {
      case T_OPEN:
      case T_CLOSE:
        if (*p != static_cast<xn_wcval>(lay[i] == T_OPEN ? '(' : ')')) return 0;
        ++p;
        break;
      case T_SYM: {
        if (sym == nullptr) return 0;
        int k = begins_with(p, sym);
        if (k > 0) p += k;
        break;
      }
      case T_AMT: {
        xn_wcval* e = nullptr;
        v = xn_wcstod_num_mon(loc, p, &e, (flags & XN_DF_GROUP) ? 1 : 0, 1);
        // An amount has a digit: a sign or parenthesis alone is no number.
        bool digit = false;
        for (const xn_wcval* k = p; k < e && !digit; ++k) digit = *k >= '0' && *k <= '9';
        if (e == p || !digit) return 0;
        found = true;
        p = e;
        break;
      }
      case T_SIGN: {
        int k = begins_with(p, sign);
        if (k < 0) return 0;
        p += k;
        break;
      }
      case T_BLANK:
        if (!class_of_wc(loc, *p, XN_CL_SPACE)) return 0;
        ++p;
        break;
      default: return 0;
    }
  }
  if (!found) return 0;
  if (end != nullptr) *end = p;
  if (out != nullptr) *out = v;
  return 1;
}

}  // namespace

// Matches the layout (tokens ending in 0) with the multibyte sign and
// symbol strings at the wide input: 1 with *end after the text read and
// the amount in *out, 0 when it does not match.
QVR_API int mon_maskmatch(xn_locrec* loc, const char* layout, uint32_t flags, const unsigned char* sign,
                          const unsigned char* symbol, const xn_wcval* in, const xn_wcval** end, double* out) {
  if (loc == nullptr || layout == nullptr || in == nullptr) return 0;
  qvr::WideBuf ws, wy;
  const xn_wcval* s = nullptr;
  const xn_wcval* y = nullptr;
  if (sign != nullptr) {
    if (!qvr::widen(loc, sign, ws)) return 0;
    s = ws.get();
  }
  if (symbol != nullptr) {
    if (!qvr::widen(loc, symbol, wy)) return 0;
    y = wy.get();
  }
  char lay[8] = {};
  for (int i = 0; i < 7 && layout[i] != 0; ++i) lay[i] = layout[i];
  return maskmatch(loc, lay, flags, s, y, in, end, out);
}

namespace qvr {

const xn_wcval* mon_parse(xn_locrec* loc, const xn_wcval* in, const xn_wcval* fmt, va_list* args) {
  if (loc == nullptr) return nullptr;
  if (in == nullptr || fmt == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return nullptr;
  }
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
        return nullptr;
      }
      ++p;
      ++q;
      continue;
    }
    ++p;
    int32_t width = 0, prec = -1, just = 0;
    xn_wcval fill = ' ';
    uint32_t flags = 0;
    if (xn_fmtdir(loc, &p, &just, &fill, &width, &prec, &flags, nullptr, nullptr) != 0) return nullptr;
    if (*p == 0) {
      set_error(loc, XN_EBADDIR);
      return nullptr;
    }
    if ((flags & (XN_DF_LEFT | XN_DF_ZERO)) == 0)
      while (is_space(*q)) ++q;
    xn_wcval conv = *p++;
    if (conv != 'i' && conv != 'n') {
      set_error(loc, XN_EBADDIR);
      return nullptr;
    }
    const xn_wcval* sym = conv == 'i' ? loc->int_curr_symbol_w : loc->currency_symbol_w;
    char play[8] = {}, nlay[8] = {};
    if (!mon_layout(loc->p_cs_precedes, loc->p_sign_posn, loc->p_sep_by_space, play) ||
        !mon_layout(loc->n_cs_precedes, loc->n_sign_posn, loc->n_sep_by_space, nlay))
      return nullptr;
    // With a field width only its first characters take part.
    WideBuf part;
    const xn_wcval* text = q;
    if (width > 0) {
      int k = 0;
      while (k < width && q[k] != 0) ++k;
      if (!part.alloc(static_cast<size_t>(k) + 1)) {
        set_error(loc, XN_ENOMEM);
        return nullptr;
      }
      memcpy(part.get(), q, static_cast<size_t>(k) * sizeof(xn_wcval));
      part.get()[k] = 0;
      text = part.get();
    }
    const xn_wcval *pe = nullptr, *ne = nullptr;
    double pv = 0, nv = 0;
    static const xn_wcval k_empty[1] = {0};
    bool pm = maskmatch(loc, play, flags, loc->positive_sign_w ? loc->positive_sign_w : k_empty, sym, text, &pe,
                        &pv) && pv >= 0;
    bool nm = maskmatch(loc, nlay, flags, loc->negative_sign_w ? loc->negative_sign_w : k_empty, sym, text, &ne,
                        &nv) && nv >= 0;
    double value;
    const xn_wcval* used;
    if (pm && (!nm || pe - text >= ne - text)) {
      value = pv;
      used = pe;
    } else if (nm) {
      value = -nv;
      used = ne;
    } else if (maskmatch(loc, play, flags, k_empty, sym, text, &pe, &pv) && pv >= 0) {
      value = pv;
      used = pe;
    } else {
      set_error(loc, XN_EINDEX);
      return nullptr;
    }
    double* dst = va_arg(*args, double*);
    if (dst != nullptr) *dst = value;
    q += used - text;
  }
  return q;
}

}  // namespace qvr

// Reads amounts from wide text by a wide format: the position after the
// text read, or null with error 22 (a literal not matched, a bad or
// unfinished directive), 9 (no layout matches), 45 (a bad directive prefix).
QVR_API xn_wcval* xn_wcspmon(xn_locrec* loc, const xn_wcval* in, const xn_wcval* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const xn_wcval* r = qvr::mon_parse(loc, in, fmt, &ap);
  va_end(ap);
  return const_cast<xn_wcval*>(r);
}

// Multibyte form: the position in the input after the text read, or null.
QVR_API unsigned char* xn_mbspmon(xn_locrec* loc, const unsigned char* in, const unsigned char* fmt, ...) {
  if (loc == nullptr) return nullptr;
  qvr::WideBuf win, wfmt;
  if (!qvr::widen(loc, in, win) || !qvr::widen(loc, fmt, wfmt)) return nullptr;
  va_list ap;
  va_start(ap, fmt);
  const xn_wcval* r = qvr::mon_parse(loc, win.get(), wfmt.get(), &ap);
  va_end(ap);
  if (r == nullptr) return nullptr;
  const unsigned char* p = in;
  for (ptrdiff_t i = 0; i < r - win.get(); ++i) {
    const unsigned char* nx = loc->single_byte ? p + 1 : xn_full_mbsnext(loc, p);
    if (nx == nullptr) return nullptr;
    p = nx;
  }
  return const_cast<unsigned char*>(p);
}
