// Lengths without trailing blanks, the matching truncation, and display
// widths of characters and strings, by the class tables of a locale: the
// byte table of a single-byte code set, else the character-type table.
#include "locale/width.h"

#include <limits.h>

#include "locale/lcint.h"
#include "locale/mbchar.h"
#include "locale/mbstrint.h"
#include "common/export.h"

namespace {

using qvr::set_error;

// One character of multibyte text: its length and class mask.
struct CharInfo {
  int len;
  int mask;
};

// Reads the character at p: 1 with its length and mask, 0 at the
// terminator (left -1: terminated text), -1 with error 1 (illegal) or 7
// (incomplete within left bytes).
int mb_char(xn_locrec* loc, const unsigned char* p, long left, CharInfo* c) {
  const xn_trie* t = loc != nullptr ? loc->ctype_trie : nullptr;
  if (qvr::single_byte(loc)) {
    if (left == -1 && p[0] == 0) return 0;
    c->len = 1;
    if (loc->class_tab != nullptr)
      c->mask = loc->class_tab[p[0]];
    else
      c->mask = (t != nullptr && t->root != nullptr) ? static_cast<int>(qvr::trie_u16(xn_trie_slot(t, t->root, p[0]))) : 0;
    return 1;
  }
  qvr::mb_walk w;
  if (left == -1) {
    if (xn_ismbsterm(loc, p) != 0) return 0;
    w = qvr::walk_term(loc, t, p);
    if (w.err != 0) w.err = XN_EILSEQ;
  } else {
    w = qvr::walk_char(t, p, left > 4 ? 4 : static_cast<int>(left));
  }
  if (w.err != 0) {
    set_error(loc, w.err);
    return -1;
  }
  c->len = w.len;
  c->mask = static_cast<int>(qvr::trie_u16(w.slot));
  return 1;
}

// The class mask of a wide value; false with error 1 when it is not a
// character of the code set.
bool wc_mask(xn_locrec* loc, xn_wcval v, int* mask) {
  *mask = 0;
  if (loc == nullptr) return false;
  if (loc->class_tab != nullptr) {
    if (v < 256) {
      *mask = loc->class_tab[v];
      return true;
    }
    set_error(loc, XN_EILSEQ);
    return false;
  }
  const xn_trie* t = loc->ctype_trie;
  if (t == nullptr || t->root == nullptr) {
    set_error(loc, XN_EILSEQ);
    return false;
  }
  const unsigned char* slot = xn_trie_wclookup(loc, v, t);
  if (slot == nullptr) return false;
  *mask = static_cast<int>(qvr::trie_u16(slot));
  return true;
}

bool mb_blank(int mask) { return (mask & (XN_CL_BLANK | XN_CL_CNTRL)) == XN_CL_BLANK; }
bool wc_blank(int mask) { return (mask & (XN_CL_SPACE | XN_CL_CNTRL)) == XN_CL_SPACE; }

// Characters (bytes) of s without its trailing blanks: len bytes, or -1 for
// terminated text; -1 on a character that cannot be read.
int mb_nts(xn_locrec* loc, const unsigned char* s, long len, bool bytes) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (qvr::bad_length(loc, len)) return -1;
  long result = 0, pending = 0;
  for (long p = 0; len == -1 || p < len;) {
    CharInfo c;
    int r = mb_char(loc, s + p, len == -1 ? -1 : len - p, &c);
    if (r < 0) return -1;
    if (r == 0) break;
    long unit = bytes ? c.len : 1;
    if (mb_blank(c.mask)) {
      pending += unit;
    } else {
      result += pending + unit;
      pending = 0;
    }
    p += c.len;
    if (p > INT_MAX) {
      set_error(loc, XN_EINDEX);
      return -1;
    }
  }
  return static_cast<int>(result);
}

int wc_nts(xn_locrec* loc, const xn_wcval* ws, long len) {
  if (ws == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (qvr::bad_length(loc, len)) return -1;
  long result = 0, pending = 0;
  for (long i = 0; len == -1 ? ws[i] != 0 : i < len; ++i) {
    int mask;
    if (!wc_mask(loc, ws[i], &mask)) return -1;
    if (wc_blank(mask)) {
      ++pending;
    } else {
      result += pending + 1;
      pending = 0;
    }
    if (i >= INT_MAX) {
      set_error(loc, XN_EINDEX);
      return -1;
    }
  }
  return static_cast<int>(result);
}

// The mask of the locale's "full_width" class (0 when it defines none or
// the class cannot be carried by a character).
int full_width_mask(xn_locrec* loc) { return xn_ctype(loc, "full_width") & 0xFFFF; }

// Columns of a character of class mask, or -1 with error 7 when it is not
// printable.
int columns(xn_locrec* loc, int mask, int fw) {
  if ((mask & XN_CL_PRINT) == 0) {
    set_error(loc, XN_EINVAL);
    return -1;
  }
  return (fw != 0 && (mask & fw) != 0) ? 2 : 1;
}

int wc_columns(xn_locrec* loc, xn_wcval v, int fw) {
  if (v == 0) return 0;
  int mask;
  wc_mask(loc, v, &mask);  // a value that is not a character is not printable
  return columns(loc, mask, fw);
}

// Adds the widths of the characters of s: at most n of them (n -1: no
// limit) and only those starting before last (null: no limit), stopping
// at the terminator.
int mb_sum(xn_locrec* loc, const unsigned char* s, long n, const unsigned char* last) {
  int fw = full_width_mask(loc);
  long sum = 0, p = 0;
  for (long k = 0; (n == -1 || k < n) && (last == nullptr || s + p < last); ++k) {
    CharInfo c;
    int r = mb_char(loc, s + p, -1, &c);
    if (r < 0) return -1;
    if (r == 0) break;
    int w = columns(loc, c.mask, fw);
    if (w < 0) return -1;
    sum += w;
    p += c.len;
    if (sum > INT_MAX) {
      set_error(loc, XN_EINDEX);
      return -1;
    }
  }
  return static_cast<int>(sum);
}

int wc_sum(xn_locrec* loc, const xn_wcval* ws, long n, const xn_wcval* last) {
  int fw = full_width_mask(loc);
  long sum = 0;
  for (long i = 0; (n == -1 || i < n) && (last == nullptr || ws + i < last) && ws[i] != 0; ++i) {
    int w = wc_columns(loc, ws[i], fw);
    if (w < 0) return -1;
    sum += w;
    if (sum > INT_MAX) {
      set_error(loc, XN_EINDEX);
      return -1;
    }
  }
  return static_cast<int>(sum);
}

}  // namespace

// The number of characters of s without its trailing blanks; -1 with error
// 1 for an illegal character, 2 for a null s.
QVR_API int xn_mbsntslen(xn_locrec* loc, const unsigned char* s) { return mb_nts(loc, s, -1, false); }

// Counted form: len bytes (-1: terminated); a NUL character counts as one
// character. Further errors 7 (a character passes the end) and 9.
QVR_API int _qvr_xn_mbsntslen(xn_locrec* loc, const unsigned char* s, int len) {
  return mb_nts(loc, s, len, false);
}

// The number of bytes of s without its trailing blanks; errors as above.
QVR_API int xn_mbsntsbytes(xn_locrec* loc, const unsigned char* s) { return mb_nts(loc, s, -1, true); }
QVR_API int _qvr_xn_mbsntsbytes(xn_locrec* loc, const unsigned char* s, int len) {
  return mb_nts(loc, s, len, true);
}

// The number of values of ws without its trailing blanks (len values, -1:
// up to the 0); -1 with error 1 for a value that is not a character, 2, 9.
QVR_API int xn_wcsntslen(xn_locrec* loc, const xn_wcval* ws) { return wc_nts(loc, ws, -1); }
QVR_API int _qvr_xn_wcsntslen(xn_locrec* loc, const xn_wcval* ws, int len) { return wc_nts(loc, ws, len); }

// Writes the terminator where the trailing blanks of s begin and returns
// that position; null when s has none, and null with error 1 or 2 (nothing
// written) when a character cannot be read.
QVR_API unsigned char* xn_mbsntstrunc(xn_locrec* loc, unsigned char* s) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return nullptr;
  }
  unsigned char* run = nullptr;
  for (long p = 0;;) {
    CharInfo c;
    int r = mb_char(loc, s + p, -1, &c);
    if (r < 0) return nullptr;
    if (r == 0) break;
    if (!mb_blank(c.mask))
      run = nullptr;
    else if (run == nullptr)
      run = s + p;
    p += c.len;
  }
  if (run != nullptr) xn_mbsterm(loc, run);
  return run;
}

// Writes 0 where the trailing values of class "space" of ws begin; nothing
// when a value is not a character (error 1) or ws is null (error 2).
QVR_API void xn_wcsntstrunc(xn_locrec* loc, xn_wcval* ws) {
  if (ws == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return;
  }
  xn_wcval* run = nullptr;
  for (xn_wcval* p = ws; *p != 0; ++p) {
    int mask;
    if (!wc_mask(loc, *p, &mask)) return;
    if ((mask & XN_CL_SPACE) == 0)
      run = nullptr;
    else if (run == nullptr)
      run = p;
  }
  if (run != nullptr) *run = 0;
}

// Columns of the value v: 0 for 0, 2 for a printable full-width character,
// 1 for another printable one; -1 with error 7 when it is not printable
// (a value that is not a character included).
QVR_API int xn_wcwidth(xn_locrec* loc, xn_wcval v) { return wc_columns(loc, v, full_width_mask(loc)); }

// Columns of the character at s (0 at the terminator); -1 with error 2 for
// a null s, 1 for an illegal character, 7 when it is not printable.
QVR_API int xn_mbwidth(xn_locrec* loc, const unsigned char* s) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  return mb_sum(loc, s, 1, nullptr);
}

// Columns of at most n values (characters) before the terminator; -1 with
// error 2 (null string), 4 (negative n), 7 (not printable) or, for
// multibyte text, 1 (illegal character). n 0 gives 0 without a look at the
// string.
QVR_API int xn_wcswidth(xn_locrec* loc, const xn_wcval* ws, int n) {
  if (ws == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (n < 0) {
    set_error(loc, XN_ENEGCOUNT);
    return -1;
  }
  return n == 0 ? 0 : wc_sum(loc, ws, n, nullptr);
}
QVR_API int xn_mbswidth(xn_locrec* loc, const unsigned char* s, int n) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (n < 0) {
    set_error(loc, XN_ENEGCOUNT);
    return -1;
  }
  return n == 0 ? 0 : mb_sum(loc, s, n, nullptr);
}

// Columns of the values (characters) that start before last, stopping at
// the terminator; -1 with error 2 (null pointer), 5 (last before first),
// 7 (not printable) or 1 (illegal character, multibyte form, which clears
// the error number before it starts).
QVR_API int xn_wcspwidth(xn_locrec* loc, const xn_wcval* first, const xn_wcval* last) {
  if (first == nullptr || last == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (last < first) {
    set_error(loc, XN_ERANGE);
    return -1;
  }
  return wc_sum(loc, first, -1, last);
}
QVR_API int xn_mbspwidth(xn_locrec* loc, const unsigned char* first, const unsigned char* last) {
  set_error(loc, XN_EOK);
  if (first == nullptr || last == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (last < first) {
    set_error(loc, XN_ERANGE);
    return -1;
  }
  return mb_sum(loc, first, -1, last);
}
