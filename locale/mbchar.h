/* Multibyte characters and wide values in the code set of a locale, the
   character classes and case mappings of its tables, and the queries of a
   loaded locale.  Multibyte text is bytes of the locale's code set; a wide
   value packs the bytes of one character, first byte highest.  Every
   function reports failures through the errno hook of the record. */
#ifndef QVR_MBCHAR_H
#define QVR_MBCHAR_H

#include "locale/locrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One character. */
int xn_full_mblen(xn_locrec* loc, const unsigned char* s, int n);
int _qvr_xn_full_mblen(xn_locrec* loc, const unsigned char* s, int n);
int xn_full_mbtowc(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int n);
int _qvr_xn_full_mbtowc(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int n);
int xn_full_wctomb(xn_locrec* loc, unsigned char* out, xn_wcval v);
int xn_wclen(xn_locrec* loc, xn_wcval v);

/* Strings. */
int im_mbstowcs(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int max);
int is_mbstowcs(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int max);
int _qvr_xn_im_mbfstowcfs(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int nbytes, int max);
int _qvr_xn_is_mbfstowcfs(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int nbytes, int max);
int xn_full_wcstombs(xn_locrec* loc, unsigned char* out, const xn_wcval* ws, int size);
int is_wcstombs(xn_locrec* loc, unsigned char* out, const xn_wcval* ws, int size);
int _qvr_xn_full_wcstombs(xn_locrec* loc, unsigned char* out, const xn_wcval* ws, int count, int size);
int _qvr_xn_is_wcstombs(xn_locrec* loc, unsigned char* out, const xn_wcval* ws, int count, int size);

/* Positions and counts. */
unsigned char* xn_full_mbsnext(xn_locrec* loc, const unsigned char* s);
unsigned char* _qvr_xn_full_mbsnext(xn_locrec* loc, const unsigned char* s, int n);
unsigned char* xn_full_mbsprev(xn_locrec* loc, const unsigned char* start, const unsigned char* target);
int xn_full_charoffset(xn_locrec* loc, const unsigned char* start, const unsigned char* target, int* len);
int xn_mbsterm(xn_locrec* loc, unsigned char* s);
int xn_ismbsterm(xn_locrec* loc, const unsigned char* s);
int xn_mbsbytes(xn_locrec* loc, const unsigned char* s);
int im_mbslen(xn_locrec* loc, const unsigned char* s);
int _qvr_xn_im_mbfslen(xn_locrec* loc, const unsigned char* s, int nbytes);
int xn_wcslen(const xn_wcval* ws);
int xn_wcsbytes(const xn_wcval* ws);

/* Classes and case. */
int xn_ctype(xn_locrec* loc, const char* name);
int im_iswctype(xn_locrec* loc, xn_wcval v, int mask);
int im_ismctype(xn_locrec* loc, const unsigned char* s, int mask);
int _qvr_im_ismctype(xn_locrec* loc, const unsigned char* s, int n, int mask);
xn_wcval im_towupper(xn_locrec* loc, xn_wcval v);
xn_wcval im_towlower(xn_locrec* loc, xn_wcval v);
int im_tomupper(xn_locrec* loc, unsigned char* out, const unsigned char* s);
int im_tomlower(xn_locrec* loc, unsigned char* out, const unsigned char* s);
int _qvr_xn_im_tomupper(xn_locrec* loc, unsigned char* out, const unsigned char* s, int n);
int _qvr_xn_im_tomlower(xn_locrec* loc, unsigned char* out, const unsigned char* s, int n);
int xn_tombsupper(xn_locrec* loc, unsigned char* out, const unsigned char* s);
int xn_tombslower(xn_locrec* loc, unsigned char* out, const unsigned char* s);
int xn_towcsupper(xn_locrec* loc, xn_wcval* out, const xn_wcval* ws);
int xn_towcslower(xn_locrec* loc, xn_wcval* out, const xn_wcval* ws);
int xn_case_conv_outbuflen(xn_locrec* loc, int n);

/* Queries. */
unsigned char* xn_nl_langinfo(xn_locrec* loc, int item);
xn_wcval* xn_wc_nl_langinfo(xn_locrec* loc, int item);
xn_lconv* xn_localeconv(xn_locrec* loc);
const char* xn_version(void);
const char* xn_cm_version(void);
const char* xn_lc_version(void);
const char* xn_cv_version(void);
int xn_mb_loc_max(xn_locrec* loc);
int xn_mb_loc_min(xn_locrec* loc);

#ifdef __cplusplus
}

#include "locale/exttab.h"
#include "locale/trie.h"

namespace qvr {

// The outcome of walking the bytes of one character through a trie: on
// success err is 0, len the character's length, v its wide value and slot
// its value; on failure err is 1 (illegal) or 7 (incomplete within the
// limit) and len the bytes examined, the one that did not fit included.
struct mb_walk {
  int len;
  int err;
  xn_wcval v;
  const unsigned char* slot;
};

// Walks one character at s, looking at no more than limit bytes (and never
// more than four). A trie without a root, as in the static failure records,
// holds no characters. With term (1 to 4) the text is a terminated string
// whose terminator is term zero bytes: the walk never reads past a run of
// that many zero bytes, whatever the trie says. The run at s itself is the
// terminator; a run reached inside a character ends the string there, and a
// character that passes the end of its string is illegal (error 1).
inline mb_walk walk_char(const xn_trie* t, const unsigned char* s, int limit, int term = 0) {
  mb_walk r{0, XN_EILSEQ, 0, nullptr};
  if (limit <= 0) {
    r.err = XN_EINVAL;
    return r;
  }
  if (t == nullptr || t->root == nullptr) {
    r.len = 1;
    return r;
  }
  const xn_trienode* node = t->root;
  xn_wcval v = 0;
  int zeros = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned b = s[i];
    v = (v << 8) | b;
    r.len = i + 1;
    zeros = b == 0 ? zeros + 1 : 0;
    if (term > 0 && zeros == term && i + 1 > term) return r;
    unsigned char st = node->state[b];
    if (st == XN_ST_CHAR) {
      r.err = 0;
      r.v = v;
      r.slot = xn_trie_slot(t, node, b);
      return r;
    }
    if (st != XN_ST_PREFIX || node->child == nullptr || node->child_index == nullptr) return r;
    if (term > 0 && zeros == term) return r;  // the terminator is not a character
    if (i + 1 >= limit) {
      r.err = XN_EINVAL;
      return r;
    }
    node = node->child[node->child_index[b]];
    if (node == nullptr) return r;
  }
  return r;
}

// Number of bytes that encode v in a code set whose shortest character has
// m bytes.
inline int encoded_len(xn_wcval v, int m) {
  int k = v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFF ? 3 : 4;
  return k < m ? m : k;
}

// Length of the terminator of the record's code set: its shortest character
// (1 when the record has no usable character table).
inline int term_len(const xn_locrec* loc) {
  int m = (loc != nullptr && loc->ctype_trie != nullptr) ? loc->ctype_trie->shortest : 1;
  return (m < 1 || m > 4) ? 1 : m;
}

// Walks the character at s of a terminated string in the record's code set.
inline mb_walk walk_term(const xn_locrec* loc, const xn_trie* t, const unsigned char* s) {
  return walk_char(t, s, 4, term_len(loc));
}

// The class mask of the character with value v, or of the character at s,
// as the other routines of the library test it: through the byte table of
// a single-byte code set, else through the character-type trie.
inline int class_of_wc(xn_locrec* loc, xn_wcval v, int mask) {
  if (loc->class_tab != nullptr) {
    if (v < 256) return loc->class_tab[v] & mask;
    set_error(loc, XN_EILSEQ);
    return 0;
  }
  return im_iswctype(loc, v, mask);
}
inline int class_of_mb(xn_locrec* loc, const unsigned char* s, int mask) {
  if (loc->class_tab != nullptr) return loc->class_tab[s[0]] & mask;
  return im_ismctype(loc, s, mask);
}

}  // namespace qvr
#endif

#endif
