// Character classes and case by the tables of a loaded locale: class names
// and their masks, the class test of a wide or multibyte character, and
// upper/lower-case conversion of single characters and of whole strings,
// with the rule by which callers size the output of a case conversion.
#include <limits.h>
#include <math.h>
#include <string.h>

#include "locale/lcint.h"
#include "locale/mbchar.h"
#include "common/export.h"

namespace {

using qvr::mb_walk;
using qvr::set_error;
using qvr::walk_char;

struct class_entry {
  const char* name;
  int mask;
};
const class_entry k_classes[] = {
    {"upper", XN_CL_UPPER}, {"lower", XN_CL_LOWER},   {"alpha", XN_CL_ALPHA}, {"digit", XN_CL_DIGIT},
    {"space", XN_CL_SPACE}, {"cntrl", XN_CL_CNTRL},   {"punct", XN_CL_PUNCT}, {"graph", XN_CL_GRAPH},
    {"print", XN_CL_PRINT}, {"xdigit", XN_CL_XDIGIT}, {"blank", XN_CL_BLANK}, {"alnum", XN_CL_ALPHA | XN_CL_DIGIT},
};

// The record's tries (NULL for a null record).
const xn_trie* ctype_of(const xn_locrec* loc) { return loc ? loc->ctype_trie : nullptr; }
const xn_trie* case_of(const xn_locrec* loc) { return loc ? loc->case_trie : nullptr; }

// The value a trie holds for the character with wide value v, or NULL with
// error 1 when v is not a character of the trie.
const unsigned char* lookup_wc(xn_locrec* loc, const xn_trie* t, xn_wcval v) {
  if (t == nullptr || t->root == nullptr) {
    set_error(loc, XN_EILSEQ);
    return nullptr;
  }
  return xn_trie_wclookup(loc, v, t);
}

// The mapped value of a case-pair index (0: none), upper or lower member.
xn_wcval pair_member(const xn_locrec* loc, unsigned index, bool upper) {
  if (index == 0 || loc == nullptr || loc->case_pairs == nullptr) return 0;
  const xn_casepair& p = loc->case_pairs[index];
  return upper ? p.upper : p.lower;
}

// The mapped value of v in the chosen direction, or v itself when it has
// none or is not a character (error 1).
xn_wcval tow(xn_locrec* loc, xn_wcval v, bool upper) {
  const unsigned char* slot = lookup_wc(loc, case_of(loc), v);
  if (slot == nullptr) return v;
  xn_wcval m = pair_member(loc, qvr::trie_u16(slot), upper);
  return m != 0 ? m : v;
}

// Converts the character walked as w (its bytes at s) into out: the mapped
// value's encoding when it has one, else a copy of its bytes; returns
// (taken << 8) | written.
int tom_write(xn_locrec* loc, unsigned char* out, const unsigned char* s, const mb_walk& w, bool upper) {
  int L = w.len;
  if (w.err == 0) {
    xn_wcval m = pair_member(loc, qvr::trie_u16(w.slot), upper);
    if (m != 0) {
      int k = xn_full_wctomb(loc, out, m);
      if (k > 0) return (L << 8) | k;
    }
  }
  memmove(out, s, static_cast<size_t>(L));
  return (L << 8) | L;
}

// One character of terminated text; 0 with error 2 for a null argument.
int tom(xn_locrec* loc, unsigned char* out, const unsigned char* s, bool upper) {
  if (s == nullptr || out == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  mb_walk w = qvr::walk_term(loc, case_of(loc), s);
  if (w.err != 0) set_error(loc, w.err);
  return tom_write(loc, out, s, w, upper);
}

// One character within n bytes; 0 with error 7 (incomplete, or n of 0 or
// less) or 1 (illegal).
int tom_n(xn_locrec* loc, unsigned char* out, const unsigned char* s, int n, bool upper) {
  if (s == nullptr || out == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  mb_walk w = walk_char(case_of(loc), s, n);
  if (w.err != 0) {
    set_error(loc, w.err);
    return 0;
  }
  return tom_write(loc, out, s, w, upper);
}

// A terminated string: the bytes written before the terminator, or -1.
int tombs(xn_locrec* loc, unsigned char* out, const unsigned char* s, bool upper) {
  if (loc == nullptr) return -1;
  if (s == nullptr || out == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  const unsigned char* tab = upper ? loc->toupper_tab : loc->tolower_tab;
  if (tab != nullptr) {
    size_t i = 0;
    for (; s[i] != 0; ++i) out[i] = tab[s[i]];
    out[i] = 0;
    return static_cast<int>(i);
  }
  const xn_trie* t = case_of(loc);
  long written = 0;
  while (xn_ismbsterm(loc, s) == 0) {
    mb_walk w = qvr::walk_term(loc, t, s);
    if (w.err != 0) {
      set_error(loc, XN_EILSEQ);
      return -1;
    }
    xn_wcval m = pair_member(loc, qvr::trie_u16(w.slot), upper);
    if (m != 0) {
      int k = xn_full_wctomb(loc, out + written, m);
      if (k < 0) return -1;
      written += k;
    } else {
      memmove(out + written, s, static_cast<size_t>(w.len));
      written += w.len;
    }
    s += w.len;
    if (written > INT_MAX - 8) {
      set_error(loc, XN_EINDEX);
      return -1;
    }
  }
  xn_mbsterm(loc, out + written);
  return static_cast<int>(written);
}

// A wide string with its 0: 0, or -1 with error 1 or 2.
int towcs(xn_locrec* loc, xn_wcval* out, const xn_wcval* ws, bool upper) {
  if (loc == nullptr) return -1;
  if (ws == nullptr || out == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  const unsigned char* tab = upper ? loc->toupper_tab : loc->tolower_tab;
  size_t i = 0;
  for (; ws[i] != 0; ++i) {
    xn_wcval v = ws[i];
    if (tab != nullptr) {
      if (v > 255) {
        set_error(loc, XN_EILSEQ);
        return -1;
      }
      out[i] = tab[v];
      continue;
    }
    const unsigned char* slot = lookup_wc(loc, case_of(loc), v);
    if (slot == nullptr) return -1;
    xn_wcval m = pair_member(loc, qvr::trie_u16(slot), upper);
    out[i] = m != 0 ? m : v;
  }
  out[i] = 0;
  return 0;
}

}  // namespace

// Returns the mask of a class name: the standard names first, then the
// locale-defined classes (2048 << number); 0 for any other name.
QVR_API int xn_ctype(xn_locrec* loc, const char* name) {
  if (name == nullptr) return 0;
  for (const class_entry& c : k_classes)
    if (strcmp(name, c.name) == 0) return c.mask;
  if (loc == nullptr || loc->class_names == nullptr) return 0;
  for (int i = 0; i < loc->class_count; ++i) {
    const xn_classname& c = loc->class_names[i];
    if (c.name != nullptr && strcmp(name, c.name) == 0)
      return static_cast<int>(XN_CL_LOCAL(static_cast<unsigned>(c.number) % 32u));
  }
  return 0;
}

// Returns the class bits of v that are in mask; 0 with error 1 when v is not
// a character.
QVR_API int im_iswctype(xn_locrec* loc, xn_wcval v, int mask) {
  const unsigned char* slot = lookup_wc(loc, ctype_of(loc), v);
  if (slot == nullptr) return 0;
  return static_cast<int>(qvr::trie_u16(slot)) & mask;
}

// Returns the class bits in mask of the character at s (terminated text);
// 0 with error 1 when the character is illegal, error 2 for a null s.
QVR_API int im_ismctype(xn_locrec* loc, const unsigned char* s, int mask) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  mb_walk w = qvr::walk_term(loc, ctype_of(loc), s);
  if (w.err != 0) {
    set_error(loc, w.err);
    return 0;
  }
  return static_cast<int>(qvr::trie_u16(w.slot)) & mask;
}

// Counted form: 0 with error 7 when n is 0 or less or the character is
// incomplete within n, error 1 when it is illegal.
QVR_API int _qvr_im_ismctype(xn_locrec* loc, const unsigned char* s, int n, int mask) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  mb_walk w = walk_char(ctype_of(loc), s, n);
  if (w.err != 0) {
    set_error(loc, w.err);
    return 0;
  }
  return static_cast<int>(qvr::trie_u16(w.slot)) & mask;
}

// Returns the upper-case value of v, or v itself when it has none or is not
// a character (error 1 then stays set).
QVR_API xn_wcval im_towupper(xn_locrec* loc, xn_wcval v) { return tow(loc, v, true); }

// Returns the lower-case value of v, or v itself.
QVR_API xn_wcval im_towlower(xn_locrec* loc, xn_wcval v) { return tow(loc, v, false); }

// Converts the character at s into out; returns (bytes taken << 8) | bytes
// written. A character without a mapping, or an illegal sequence (error 1:
// the bytes up to the one that does not fit), is copied.
QVR_API int im_tomupper(xn_locrec* loc, unsigned char* out, const unsigned char* s) { return tom(loc, out, s, true); }
QVR_API int im_tomlower(xn_locrec* loc, unsigned char* out, const unsigned char* s) {
  return tom(loc, out, s, false);
}

// Counted forms: 0 with error 7 when n is 0 or less or the character is
// incomplete, 0 with error 1 when it is illegal.
QVR_API int _qvr_xn_im_tomupper(xn_locrec* loc, unsigned char* out, const unsigned char* s, int n) {
  return tom_n(loc, out, s, n, true);
}
QVR_API int _qvr_xn_im_tomlower(xn_locrec* loc, unsigned char* out, const unsigned char* s, int n) {
  return tom_n(loc, out, s, n, false);
}

// Upper-cases a terminated multibyte string into out (which may be s when
// conversion never lengthens text) and terminates it; returns the bytes
// written before the terminator, -1 with error 1 on an illegal character or
// a mapping that cannot be encoded (out then unterminated).
QVR_API int xn_tombsupper(xn_locrec* loc, unsigned char* out, const unsigned char* s) {
  return tombs(loc, out, s, true);
}
QVR_API int xn_tombslower(xn_locrec* loc, unsigned char* out, const unsigned char* s) {
  return tombs(loc, out, s, false);
}

// Upper-cases a wide string into out with its 0; returns 0, or -1 with
// error 1 on a value that is not a character (out partly written).
QVR_API int xn_towcsupper(xn_locrec* loc, xn_wcval* out, const xn_wcval* ws) { return towcs(loc, out, ws, true); }
QVR_API int xn_towcslower(xn_locrec* loc, xn_wcval* out, const xn_wcval* ws) {
  return towcs(loc, out, ws, false);
}

// Returns the output size needed to case-convert n bytes: n times the case
// factor rounded up to an integer (never less than n). -1 with error 9 for a
// negative n or a size beyond an int.
QVR_API int xn_case_conv_outbuflen(xn_locrec* loc, int n) {
  if (n < 0) {
    set_error(loc, XN_EINDEX);
    return -1;
  }
  double f = loc != nullptr ? loc->caseconv_factor : 1.0;
  double c = 1.0;
  if (f > 1.0 && f < 1e9) c = ceil(f);
  else if (!(f <= 1.0)) c = 1e9;  // huge or not a number
  double size = static_cast<double>(n) * c;
  if (size > INT_MAX) {
    set_error(loc, XN_EINDEX);
    return -1;
  }
  return static_cast<int>(size);
}
