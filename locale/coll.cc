// Table collation: the weight walk of a string at one level, the
// multi-level comparison of wide and multibyte strings, collation keys
// whose byte order equals that comparison, and the check of the tables a
// locale object brings. The comparisons keep their wide copies, rows and
// element maps in a stack area and fall back to one heap block per call
// for long strings.
#include <string.h>

#include <initializer_list>

#include "common/export.h"
#include "locale/coll.h"
#include "locale/collquick.h"
#include "locale/collwalk.h"
#include "locale/lcint.h"
#include "locale/mbchar.h"
#include "locale/trieflat.h"

namespace qvr {
namespace {

// Converts multibyte text into p's values: nbytes bytes, or up to the
// terminator for -1. False with error 1 (illegal character, or one that
// passes the end of a terminated string), 7 (a counted string ending inside
// a character) or 3 (no memory).
bool mb_to_values(xn_locrec* loc, const unsigned char* s, int nbytes, CollText& p) {
  const xn_trie* t = loc->ctype_trie;
  if (loc->single_byte) {
    size_t n = nbytes == -1 ? strlen(reinterpret_cast<const char*>(s)) : static_cast<size_t>(nbytes);
    if (n > 0x3FFFFFF || !p.reserve(static_cast<int>(n))) {
      set_error(loc, n > 0x3FFFFFF ? XN_EINDEX : XN_ENOMEM);
      return false;
    }
    xn_wcval* v = p.values();
    for (size_t i = 0; i < n; ++i) v[i] = s[i];
    p.n = static_cast<int>(n);
    p.v = v;
    return true;
  }
  // The string scan of the multibyte functions gives the same values and
  // fails where the walk below fails; it goes first, the walk serves texts
  // longer than the room and gives the error of a bad one.
  {
    int cap = p.capacity();
    xn_wcval* v = p.values();
    // Where every byte below 0x80 is a character of its own, a run of them
    // is their values; the scan takes the rest.
    int i = 0;
    if (t != nullptr && t->flat != nullptr && t->flat->ascii_chars && term_len(loc) == 1) {
      if (nbytes == -1) {
        for (; i < cap; ++i) {
          unsigned c = s[i];
          if (c == 0) {
            p.n = i;
            p.v = v;
            return true;
          }
          if (c >= 0x80) break;
          v[i] = c;
        }
      } else {
        int m = nbytes < cap ? nbytes : cap;
        for (; i < m && s[i] < 0x80; ++i) v[i] = s[i];
        if (i == nbytes && i < cap) {
          p.n = i;
          p.v = v;
          return true;
        }
      }
    }
    int k = _qvr_xn_im_mbfstowcfs(loc, v + i, s + i, nbytes == -1 ? -1 : nbytes - i, cap - i);
    if (k >= 0 && i + k < cap) {
      p.n = i + k;
      p.v = v;
      return true;
    }
  }
  const unsigned char* root = (t != nullptr && t->root != nullptr) ? t->root->state : nullptr;
  // First pass into whatever room there is; a second pass when the text
  // turns out longer.
  for (int pass = 0; pass < 2; ++pass) {
    int cap = p.capacity();
    xn_wcval* v = p.values();
    int count = 0;
    const unsigned char* q = s;
    const unsigned char* end = nbytes == -1 ? nullptr : s + nbytes;
    const bool nul_is_end = end == nullptr && term_len(loc) == 1;
    for (;;) {
      if (end != nullptr && q >= end) break;
      unsigned c = *q;
      if (root != nullptr && root[c] == XN_ST_CHAR && (c != 0 || end != nullptr || nul_is_end)) {
        if (c == 0 && end == nullptr) break;
        if (count < cap) v[count] = c;
        ++count;
        ++q;
        continue;
      }
      mb_walk m = end != nullptr ? walk_char(t, q, static_cast<int>(end - q)) : walk_term(loc, t, q);
      if (m.err != 0) {
        set_error(loc, m.err);
        return false;
      }
      if (end == nullptr && m.v == 0) break;
      if (count < cap) v[count] = m.v;
      if (++count > 0x3FFFFFF) {
        set_error(loc, XN_EINDEX);
        return false;
      }
      q += m.len;
    }
    if (count > 0x3FFFFFF) {
      set_error(loc, XN_EINDEX);
      return false;
    }
    if (count <= cap) {
      p.n = count;
      p.v = v;
      return true;
    }
    if (pass == 0 && !p.reserve(count)) {
      set_error(loc, XN_ENOMEM);
      return false;
    }
  }
  set_error(loc, XN_ENOMEM);
  return false;
}

// Length of a wide string given as (ws, len); -1 for a bad length.
int wide_len(const xn_wcval* ws, int len) { return len == -1 ? xn_wcslen(ws) : len; }

// Compares two prepared strings level by level.
int compare_prepared(xn_locrec* loc, CollText& a, CollText& b) {
  for (int l = 0; l < loc->coll_levels; ++l) {
    WeightWalk wa(loc, a, l), wb(loc, b, l);
    for (;;) {
      xn_wcval va = 0, vb = 0;
      unsigned ca = wa.next(&va), cb = wb.next(&vb);
      if (ca == 0 || cb == 0) {
        if (ca == 0 && cb == 0) break;
        return ca == 0 ? -1 : 1;
      }
      unsigned la = ca & 0x3FFF, lb = cb & 0x3FFF;
      if (la != lb) return la < lb ? -1 : 1;
      // A weight is marked the same way in every row that has it (the
      // reader checks this), so either side's mark decides.
      if (((ca | cb) & 0x8000) && va != vb) return va < vb ? -1 : 1;
    }
  }
  return 0;
}

// Table comparison of two wide strings of known lengths.
int wide_coll(xn_locrec* loc, const xn_wcval* w1, int n1, const xn_wcval* w2, int n2) {
  CollText a, b;
  if (!a.adopt(loc, w1, n1) || !b.adopt(loc, w2, n2)) {
    set_error(loc, XN_ENOMEM);
    return 0;
  }
  return compare_prepared(loc, a, b);
}

// Number of base-254 digits a number bounded by b takes in a key.
int key_digits(uint32_t b) {
  int d = 1;
  for (uint32_t step : {254u, 64516u, 16387064u, 4162314256u})
    if (b >= step) ++d;
  return d;
}

// Key writer: bytes are stored while fewer than n have been written;
// counting goes on.
struct KeyOut {
  unsigned char* out;
  long n;
  long count = 0;
  void put(unsigned char c) {
    if (count < n && out != nullptr) out[count] = c;
    ++count;
  }
  void number(uint32_t y, int digits) {
    unsigned char d[5];
    for (int i = digits - 1; i >= 0; --i) {
      d[i] = static_cast<unsigned char>(y % 254 + 2);
      y /= 254;
    }
    for (int i = 0; i < digits; ++i) put(d[i]);
  }
};

// Largest character value of a code set whose longest character has the
// given length (4 bytes when the length is outside 1 to 4).
uint32_t value_bound(int longest) {
  switch (longest) {
    case 1: return 255u;
    case 2: return 65535u;
    case 3: return 16777215u;
    default: return 4294967295u;
  }
}

// Key of a prepared string by the tables.
long table_key(xn_locrec* loc, CollText& s, unsigned char* out, int n) {
  KeyOut k{out, n};
  int wdig = key_digits(static_cast<uint32_t>(loc->coll_maxweight));
  int vdig = key_digits(value_bound(loc->coll_trie != nullptr ? loc->coll_trie->longest : 4));
  for (int l = 0; l < loc->coll_levels; ++l) {
    if (l > 0) k.put(1);
    WeightWalk w(loc, s, l);
    for (;;) {
      xn_wcval v = 0;
      unsigned c = w.next(&v);
      if (c == 0) break;
      k.number((c & 0x3FFF) - 2u, wdig);
      // Values are written as they stand (not less 2): a collating element
      // has the value 1 and a control character may have it too, and both
      // must keep their order below every other value.
      if (c & 0x8000) k.number(v, vdig);
    }
  }
  if (k.count < n && out != nullptr) out[k.count] = 0;
  return k.count;
}

// Result of a key length as an int (-1 with error 9 when it does not fit).
int key_result(xn_locrec* loc, long count) {
  if (count > 0x7FFFFFFF) {
    set_error(loc, XN_EINDEX);
    return -1;
  }
  return static_cast<int>(count);
}

}  // namespace

int collation_quick_table(xn_locrec* loc) {
  // Only tables whose first level runs forward get one, so that the quick
  // comparison asks for the table alone.
  if (loc->coll_kind != XN_COLL_TABLE || loc->coll_levels <= 0 || loc->coll_levelflags[0] != 1) return 0;
  auto* q = static_cast<uint16_t*>(xn_alloc(sizeof(uint16_t) * kQuickTable));
  if (q == nullptr) {
    set_error(loc, XN_ENOMEM);
    return -1;
  }
  for (int c = 0; c < 256; ++c) {
    int row = c == 0 ? -1 : coll_row(loc->coll_trie, static_cast<xn_wcval>(c));
    unsigned code = row < 0 ? 0 : loc->coll_weights[0][row];
    bool plain = code > 1 && (code & 0x4000) == 0;
    bool starts = elem_may_start(loc, static_cast<xn_wcval>(c));
    q[c] = static_cast<uint16_t>(plain && !starts ? code : 0);
    // A byte below 0x80 that starts only elements going on with a code of
    // 0x80 or more stands alone before a byte below 0x80 and at the end.
    bool alone = plain && starts && c < 0x80;
    for (int i = 0; alone && i < loc->coll_elemcount; ++i) {
      const xn_collelem& e = loc->coll_elements[i];
      if (e.codes[0] == static_cast<xn_wcval>(c) && (e.count < 2 || e.codes[1] < 0x80)) alone = false;
    }
    q[256 + c] = static_cast<uint16_t>(alone ? code : 0);
  }
  loc->coll_quick = q;
  return 0;
}

int quick_coll(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2, int len2, int* out) {
  return quick_compare(loc, s1, len1, s2, len2, true, out);
}

}  // namespace qvr

using namespace qvr;

// Compares two wide strings by the locale's collation; lengths in values,
// -1 for terminated strings (both or neither: else error 56). -1, 0 or 1;
// 0 with error 2 (null argument), 3 (no memory), 1 (a character the
// collation lacks, which ends that string's walk) or 56.
QVR_API int _qvr_xn_full_wcscoll(xn_locrec* loc, const xn_wcval* ws1, int len1, const xn_wcval* ws2, int len2) {
  if (loc == nullptr || ws1 == nullptr || ws2 == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  if ((len1 == -1) != (len2 == -1)) {
    set_error(loc, XN_EPAIR);
    return 0;
  }
  if (len1 < -1 || len2 < -1) {
    set_error(loc, XN_EINDEX);
    return 0;
  }
  int n1 = wide_len(ws1, len1), n2 = wide_len(ws2, len2);
  if (loc->coll_kind == XN_COLL_THAI) {
    ByteScratch b1, b2;
    if (!b1.reserve(4 * n1 + 4) || !b2.reserve(4 * n2 + 4)) {
      set_error(loc, XN_ENOMEM);
      return 0;
    }
    int m1, m2;
    if (loc->single_byte) {
      m1 = _qvr_xn_is_wcstombs(loc, b1.data(), ws1, n1, 4 * n1);
      m2 = m1 < 0 ? -1 : _qvr_xn_is_wcstombs(loc, b2.data(), ws2, n2, 4 * n2);
    } else {
      m1 = _qvr_xn_full_wcstombs(loc, b1.data(), ws1, n1, 4 * n1);
      m2 = m1 < 0 ? -1 : _qvr_xn_full_wcstombs(loc, b2.data(), ws2, n2, 4 * n2);
    }
    if (m1 < 0 || m2 < 0) return 0;
    return _qvr_xn_thaismoncoll(loc, b1.data(), m1, b2.data(), m2);
  }
  if (loc->coll_kind != XN_COLL_TABLE || loc->coll_levels == 0) return _qvr_xn_wcfscmp(ws1, n1, ws2, n2) < 0 ? -1 : _qvr_xn_wcfscmp(ws1, n1, ws2, n2) > 0;
  return wide_coll(loc, ws1, n1, ws2, n2);
}

// Terminated form of _qvr_xn_full_wcscoll.
QVR_API int xn_full_wcscoll(xn_locrec* loc, const xn_wcval* ws1, const xn_wcval* ws2) {
  return _qvr_xn_full_wcscoll(loc, ws1, -1, ws2, -1);
}

// The general comparison of two multibyte texts whose arguments are
// checked, where the quick comparison does not decide: both texts become
// values and are walked by the weights.
static __attribute__((noinline)) int mbs_walk(xn_locrec* loc, const unsigned char* s1, int len1,
                                              const unsigned char* s2, int len2) {
  CollText a, b;
  if (!mb_to_values(loc, s1, len1, a) || !mb_to_values(loc, s2, len2, b)) return 0;
  if (loc->codeset_order || loc->coll_kind != XN_COLL_TABLE || loc->coll_levels == 0) {
    int c = _qvr_xn_wcfscmp(a.v, a.n, b.v, b.n);
    return c < 0 ? -1 : c > 0;
  }
  if (!a.prepare(loc) || !b.prepare(loc)) {
    set_error(loc, XN_ENOMEM);
    return 0;
  }
  return compare_prepared(loc, a, b);
}

// Compares two multibyte strings by the locale's collation (lengths in
// bytes, -1 terminated; the pair rule gives error 56). Invalid characters
// give error 1, a counted string that ends inside a character error 7; the
// result is then 0.
QVR_API int _qvr_xn_im_mbfscoll(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2,
                                int len2) {
  if (loc == nullptr || s1 == nullptr || s2 == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  if ((len1 == -1) != (len2 == -1)) {
    set_error(loc, XN_EPAIR);
    return 0;
  }
  if (len1 < -1 || len2 < -1) {
    set_error(loc, XN_EILSEQ);
    return 0;
  }
  int r;
  if (quick_compare(loc, s1, len1, s2, len2, true, &r)) return r;
  return mbs_walk(loc, s1, len1, s2, len2);
}

// Terminated form of _qvr_xn_im_mbfscoll: the pair is terminated, so only
// the arguments themselves are checked before the quick comparison.
QVR_API int im_mbscoll(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2) {
  if (loc == nullptr || s1 == nullptr || s2 == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  int r;
  if (quick_compare(loc, s1, -1, s2, -1, true, &r)) return r;
  return mbs_walk(loc, s1, -1, s2, -1);
}

// Writes the collation key of ws into out (at most n bytes; a 0 follows
// when room is left) and returns the key's full length without the 0; -1
// on failure (error 2 null argument, 1 a value the code set lacks, 3 no
// memory).
QVR_API int xn_wcsxfrm(xn_locrec* loc, unsigned char* out, const xn_wcval* ws, int n) {
  if (loc == nullptr || ws == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (n < 0 || (out == nullptr && n > 0)) {
    set_error(loc, XN_EINDEX);
    return -1;
  }
  set_error(loc, 0);
  int len = xn_wcslen(ws);
  // Code-value order (and a record without collation tables): the key is
  // the multibyte text.
  if (loc->codeset_order || (loc->coll_kind != XN_COLL_TABLE && loc->coll_kind != XN_COLL_THAI)) {
    KeyOut k{out, n};
    for (int i = 0; i < len; ++i) {
      unsigned char b[4];
      int m = loc->single_byte ? (ws[i] <= 255 ? (b[0] = static_cast<unsigned char>(ws[i]), 1) : -1)
                               : xn_full_wctomb(loc, b, ws[i]);
      if (m < 0) {
        set_error(loc, XN_EILSEQ);
        return -1;
      }
      for (int j = 0; j < m; ++j) k.put(b[j]);
    }
    if (k.count < n && out != nullptr) out[k.count] = 0;
    return key_result(loc, k.count);
  }
  if (loc->coll_kind == XN_COLL_THAI) {
    ByteScratch b;
    if (!b.reserve(xn_wcsbytes(ws))) {
      set_error(loc, XN_ENOMEM);
      return -1;
    }
    int m = loc->single_byte ? is_wcstombs(loc, b.data(), ws, xn_wcsbytes(ws))
                             : xn_full_wcstombs(loc, b.data(), ws, xn_wcsbytes(ws));
    if (m < 0) return -1;
    b.data()[m] = 0;
    return thaismoxfrm(loc, out, b.data(), n);
  }
  CollText t;
  if (!t.adopt(loc, ws, len)) {
    set_error(loc, XN_ENOMEM);
    return -1;
  }
  return key_result(loc, table_key(loc, t, out, n));
}

// Key of a terminated multibyte string (see xn_wcsxfrm).
QVR_API int xn_full_mbsxfrm(xn_locrec* loc, unsigned char* out, const unsigned char* s, int n) {
  if (loc == nullptr || s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (loc->coll_kind == XN_COLL_THAI && !loc->codeset_order) return thaismoxfrm(loc, out, s, n);
  CollText t;
  if (!mb_to_values(loc, s, -1, t)) return -1;
  if (!t.terminate()) {
    set_error(loc, XN_ENOMEM);
    return -1;
  }
  return xn_wcsxfrm(loc, out, t.v, n);
}

// Code-value order of two terminated wide strings: -1, 0 or 1 (a string
// that ends first sorts first).
QVR_API int xn_wcscmp(const xn_wcval* ws1, const xn_wcval* ws2) {
  if (ws1 == nullptr || ws2 == nullptr) return ws1 == ws2 ? 0 : ws1 == nullptr ? -1 : 1;
  for (;; ++ws1, ++ws2) {
    if (*ws1 != *ws2) return *ws1 < *ws2 ? -1 : 1;
    if (*ws1 == 0) return 0;
  }
}

// Counted code-value order: the first differing pair decides -1 or 1, else
// the result is count1 - count2.
QVR_API int _qvr_xn_wcfscmp(const xn_wcval* ws1, int count1, const xn_wcval* ws2, int count2) {
  if (count1 <= 0 || count2 <= 0 || ws1 == nullptr || ws2 == nullptr) return count1 - count2;
  int n = count1 < count2 ? count1 : count2;
  for (int i = 0; i < n; ++i)
    if (ws1[i] != ws2[i]) return ws1[i] < ws2[i] ? -1 : 1;
  return count1 - count2;
}

// Difference of the first differing values among the first n (0 when
// both strings end together or n is 0 or less).
QVR_API int xn_wcsncmp(const xn_wcval* ws1, const xn_wcval* ws2, int n) {
  if (n <= 0 || ws1 == nullptr || ws2 == nullptr) return 0;
  for (int i = 0; i < n; ++i) {
    if (ws1[i] != ws2[i] || ws1[i] == 0) return static_cast<int>(ws1[i] - ws2[i]);
  }
  return 0;
}

namespace {

// Length of the character at s of a terminated string: 0 at the end, -1
// for an illegal character (error left as found).
int char_len(xn_locrec* loc, const unsigned char* s) {
  if (loc->single_byte) return *s != 0;
  mb_walk w = walk_term(loc, loc->ctype_trie, s);
  if (w.err != 0) return -1;
  return w.v == 0 ? 0 : w.len;
}

}  // namespace

// Byte order of two terminated strings character by character: a shorter
// character sorts before a longer one, the end before any character and an
// illegal character before the end.
QVR_API int xn_full_mbscmp(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2) {
  if (loc == nullptr || s1 == nullptr || s2 == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  for (;;) {
    int l1 = char_len(loc, s1), l2 = char_len(loc, s2);
    if (l1 != l2) return l1 > l2 ? 1 : -1;
    if (l1 == 0) return 0;
    if (l1 < 0) {
      set_error(loc, XN_EILSEQ);
      return 0;
    }
    int c = memcmp(s1, s2, static_cast<size_t>(l1));
    if (c != 0) return c < 0 ? -1 : 1;
    s1 += l1;
    s2 += l2;
  }
}

// Byte order of the first n characters of each terminated string.
QVR_API int xn_full_mbsncmp(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2, int n) {
  if (loc == nullptr || s1 == nullptr || s2 == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  auto span = [&](const unsigned char* s) {
    long b = 0;
    for (int i = 0; i < n; ++i) {
      int l = char_len(loc, s + b);
      if (l <= 0) break;
      b += l;
    }
    return b;
  };
  long b1 = span(s1), b2 = span(s2);
  long m = b1 < b2 ? b1 : b2;
  int c = m ? memcmp(s1, s2, static_cast<size_t>(m)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return b1 == b2 ? 0 : b1 < b2 ? -1 : 1;
}

// Byte order of counted strings (-1: terminated; both or neither, else
// error 56): -1 or 1 at the first differing byte, else len1 - len2.
QVR_API int _qvr_xn_mbscmp(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2, int len2) {
  if ((len1 == -1) != (len2 == -1)) {
    set_error(loc, XN_EPAIR);
    return 0;
  }
  if (s1 == nullptr || s2 == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  if (len1 == -1) {
    len1 = static_cast<int>(strnlen(reinterpret_cast<const char*>(s1), 0x7FFFFFFF));
    len2 = static_cast<int>(strnlen(reinterpret_cast<const char*>(s2), 0x7FFFFFFF));
  }
  if (len1 < 0 || len2 < 0) {
    set_error(loc, XN_EINDEX);
    return 0;
  }
  int m = len1 < len2 ? len1 : len2;
  int c = m ? memcmp(s1, s2, static_cast<size_t>(m)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return len1 - len2;
}

namespace qvr {

int collation_check(xn_locrec* loc) {
  if (loc->coll_kind != XN_COLL_TABLE) return 0;
  auto bad = [&](int e) {
    set_error(loc, e);
    return -1;
  };
  if (loc->coll_maxweight < 0 || loc->coll_maxweight > 0x3FFF) return bad(XN_EBADFILE);
  int rows = loc->coll_maxrow + 1;
  for (int l = 0; l < loc->coll_levels; ++l) {
    const uint16_t* w = loc->coll_weights[l];
    if (w == nullptr) return bad(XN_ENOMEM);
    // Per weight value: seen without (bit 0) and with (bit 1) the mark.
    unsigned char seen[0x4000] = {};
    for (int r = 0; r < rows; ++r) {
      unsigned c = w[r];
      if (c == 1) continue;
      if (c & 0x4000) {
        int e = static_cast<int>(c & 0x3FFF);
        if (e >= loc->coll_expcount) return bad(XN_EBADFILE);
        // The characters of an expansion carry plain weights at this level.
        const xn_collexp& x = loc->coll_expansions[e];
        for (int i = 0; i < x.count; ++i) {
          int r2 = coll_row(loc->coll_trie, x.codes[i]);
          if (r2 < 0) return bad(XN_EILSEQ);
          if (w[r2] & 0x4000) return bad(XN_EBADFILE);
        }
        continue;
      }
      unsigned low = c & 0x3FFF;
      if (low < 2 || static_cast<int>(low) > loc->coll_maxweight) return bad(XN_EBADFILE);
      seen[low] |= (c & 0x8000) ? 2 : 1;
      if (seen[low] == 3) return bad(XN_EBADFILE);
    }
  }
  for (int i = 0; i < loc->coll_elemcount; ++i) {
    const xn_collelem& e = loc->coll_elements[i];
    for (int k = 0; k < e.count; ++k)
      if (coll_row(loc->coll_trie, e.codes[k]) < 0) return bad(XN_EILSEQ);
  }
  return 0;
}

}  // namespace qvr
