// The reader of '%' directive prefixes shared by the number, money and
// date/time functions: position, flags, field width and precision.
#include "common/export.h"
#include "locale/mbchar.h"
#include "locale/numfmt.h"

namespace {

// True for a character of the locale's class "digit".
bool is_digit(xn_locrec* loc, xn_wcval c) {
  if (loc == nullptr) return c >= '0' && c <= '9';
  return qvr::class_of_wc(loc, c, XN_CL_DIGIT) != 0;
}

// Reads a run of digits at *p into *out; false (nothing stored) when the
// value passes the largest accepted width or precision.
bool read_run(xn_locrec* loc, const xn_wcval** p, int32_t* out) {
  int64_t v = 0;
  const xn_wcval* s = *p;
  while (*s != 0 && is_digit(loc, *s)) {
    v = v * 10 + (static_cast<int64_t>(*s) - '0');
    if (v > XN_DIR_MAXNUM || v < 0) return false;
    ++s;
  }
  *p = s;
  *out = static_cast<int32_t>(v);
  return true;
}

bool is_letter(xn_wcval c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Reads one directive prefix; 0, or -1 with error 45 (a '.' followed by
// neither '*', a digit nor a letter; a '*' precision without an argument
// list; a width or precision past XN_DIR_MAXNUM).
QVR_API int xn_fmtdir(xn_locrec* loc, const xn_wcval** fmt, int32_t* just, xn_wcval* fill, int32_t* width,
                      int32_t* prec, uint32_t* flags, int32_t* pos, va_list* args) {
  if (fmt == nullptr || *fmt == nullptr || just == nullptr || fill == nullptr || width == nullptr ||
      prec == nullptr || flags == nullptr) {
    qvr::set_error(loc, XN_ENULLSTR);
    return -1;
  }
  const xn_wcval* p = *fmt;
  auto fail = [&]() {
    *fmt = p;
    qvr::set_error(loc, XN_EBADPREFIX);
    return -1;
  };
  // Position: a run of digits followed by '$'.
  if (*p != 0 && is_digit(loc, *p)) {
    const xn_wcval* q = p;
    int32_t v = 0;
    bool ok = read_run(loc, &q, &v);
    if (*q == '$') {
      if (!ok) return fail();
      if (pos != nullptr) *pos = v;
      p = q + 1;
    }
  }
  // Flags; '0' ends them.
  for (;;) {
    xn_wcval c = *p;
    if (c == ' ') {
      *flags |= XN_DF_SPACE;
    } else if (c == '#') {
      *flags |= XN_DF_ALT;
    } else if (c == '\'') {
      *flags |= XN_DF_GROUP;
    } else if (c == '+') {
      *flags |= XN_DF_PLUS;
    } else if (c == '-') {
      *flags |= XN_DF_LEFT;
    } else if (c == '0') {
      if ((*flags & XN_DF_LEFT) == 0) *flags |= XN_DF_ZERO;
      ++p;
      break;
    } else {
      break;
    }
    ++p;
  }
  // Width.
  if (*p == '*') {
    ++p;
    if ((*flags & XN_DF_ARGS) != 0 && args != nullptr) {
      int v = va_arg(*args, int);
      if (v > XN_DIR_MAXNUM || v < -XN_DIR_MAXNUM) return fail();
      *width = v;
    } else {
      *flags |= XN_DF_SUPPRESS;
    }
  } else if (*p != 0 && is_digit(loc, *p)) {
    if (!read_run(loc, &p, width)) return fail();
  }
  // Precision.
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      if (args == nullptr || (*flags & XN_DF_ARGS) == 0) return fail();
      ++p;
      int v = va_arg(*args, int);
      if (v > XN_DIR_MAXNUM) return fail();
      *prec = v < 0 ? -1 : v;
    } else if (*p != 0 && is_digit(loc, *p)) {
      if (!read_run(loc, &p, prec)) return fail();
    } else if (!is_letter(*p)) {
      return fail();
    }
  }
  if ((*flags & XN_DF_LEFT) != 0) {
    *just = -1;
    *fill = ' ';
  }
  if ((*flags & XN_DF_ZERO) != 0) {
    *just = 0;
    *fill = '0';
  }
  *fmt = p;
  return 0;
}
