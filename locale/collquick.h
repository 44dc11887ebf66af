// The quick comparison of two multibyte texts: the weight walk of each
// level done straight on the bytes, without wide copies or element maps,
// for the texts where that gives the walk's result. It takes characters of
// one byte through the first-level table coll_quick, follows expansions,
// skips ignored characters, and leaves the text to the walk at anything
// else: a character that starts a collating element there, one the
// collation lacks, a text that is no whole characters, a level that does
// not run forward. Where it decides, the rest of both texts is still
// checked to be characters, since the walk converts them whole first.
#pragma once

#include <string.h>

#include "locale/collwalk.h"
#include "locale/lcint.h"
#include "locale/mbchar.h"
#include "locale/trieflat.h"

namespace qvr {

// One level of the quick walk: the record, the flat form of its character
// table (null in a single-byte code set), the first-level table of bytes
// (null at the other levels), the level's weights, and whether expansions
// are followed (the byte forms without expansions treat them otherwise).
struct QuickLevel {
  xn_locrec* loc;
  const xn_trieflat* f;
  const uint16_t* q;
  const uint16_t* w;
  bool exp_ok;
};

// The walk of one text (len bytes, -1 terminated) at one level.
struct QuickText {
  const unsigned char* s;
  int len;
  int pos = 0;
  const xn_collexp* exp = nullptr;
  int expi = 0;
};

// Result of a step that leaves the comparison to the weight walk.
constexpr int kQuickOff = -9;

// The character at byte i of a text of more than i bytes: its length with
// its value in *v, or 0 when it is no character or the text ends inside
// it. Through the flat table in a multibyte code set, whose bytes below
// 0x80 are characters of their own.
inline int quick_char(const xn_trieflat* f, const unsigned char* s, int len, int i, xn_wcval* v) {
  unsigned b = s[i];
  if (f == nullptr || b < 0x80) {
    *v = b;
    return 1;
  }
  const uint64_t* E = f->entries;
  uint64_t e = E[b];
  xn_wcval val = b;
  int n = 1;
  while (xn_flat_state(e) == XN_ST_PREFIX) {
    if (len != -1 ? i + n >= len : s[i + n] == 0) return 0;
    unsigned c = s[i + n++];
    val = (val << 8) | c;
    e = E[xn_flat_child(e) + c];
  }
  if (xn_flat_state(e) != XN_ST_CHAR) return 0;
  *v = val;
  return n;
}

// True when a collating element may start with the character val whose
// bytes end at next: some element begins with val and either is that one
// character or goes on with the character found at next (or that one is
// no character). False means the element map has nothing at this position.
inline bool quick_elem_here(const QuickLevel& c, const QuickText& t, int next, xn_wcval val) {
  xn_locrec* loc = c.loc;
  const int32_t* index = coll_elem_index(loc);
  const xn_collelem* el = loc->coll_elements;
  int lo = 0, hi = loc->coll_elemcount;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (el[index[mid]].codes[0] < val) lo = mid + 1;
    else hi = mid;
  }
  if (lo == loc->coll_elemcount || el[index[lo]].codes[0] != val) return false;
  xn_wcval nv = 0;
  bool more = t.len == -1 ? t.s[next] != 0 : next < t.len;
  if (more && quick_char(c.f, t.s, t.len, next, &nv) == 0) return true;
  for (int k = lo; k < loc->coll_elemcount && el[index[k]].codes[0] == val; ++k) {
    const xn_collelem& e = el[index[k]];
    if (e.count <= 1 || (more && e.codes[1] == nv)) return true;
  }
  return false;
}

// The character at the walk's position when the byte table does not give
// its weight: its weight code with its value in *v (the position moved past
// it), 1 when it is ignored here or its expansion is now pending, or
// kQuickOff.
__attribute__((noinline)) inline int quick_other(const QuickLevel& c, QuickText& t, xn_wcval* v) {
  xn_wcval val;
  int n = quick_char(c.f, t.s, t.len, t.pos, &val);
  if (n == 0) return kQuickOff;
  xn_locrec* loc = c.loc;
  int row = coll_row(loc->coll_trie, val);
  if (row < 0) return kQuickOff;
  unsigned code = c.w[row];
  if (elem_may_start(loc, val) && quick_elem_here(c, t, t.pos + n, val)) return kQuickOff;
  t.pos += n;
  if (code & 0x4000) {
    if (!c.exp_ok || static_cast<int>(code & 0x3FFF) >= loc->coll_expcount) return kQuickOff;
    t.exp = &loc->coll_expansions[code & 0x3FFF];
    t.expi = 0;
    return t.exp->count > 0 ? 1 : kQuickOff;
  }
  if (code == 0) return kQuickOff;
  *v = val;
  return static_cast<int>(code);
}

// The next code of a pending expansion: as quick_other.
__attribute__((noinline)) inline int quick_expanded(const QuickLevel& c, QuickText& t, xn_wcval* v) {
  xn_wcval x = t.exp->codes[t.expi];
  if (++t.expi >= t.exp->count) t.exp = nullptr;
  // The single-byte expansion form reads the low byte of each code.
  if (c.f == nullptr && x > 0xFF) return kQuickOff;
  int row = coll_row(c.loc->coll_trie, x);
  if (row < 0) return kQuickOff;
  unsigned code = c.w[row];
  if ((code & 0x4000) || code == 0) return kQuickOff;
  *v = x;
  return static_cast<int>(code);
}

// The next weight code of a text at the level (with its value in *v), 0
// at the text's end, kQuickOff where the walk must decide.
__attribute__((always_inline)) inline int quick_next(const QuickLevel& c, QuickText& t, xn_wcval* v) {
  for (;;) {
    int code;
    if (t.exp != nullptr) {
      code = quick_expanded(c, t, v);
    } else {
      int i = t.pos;
      if (t.len != -1 && i >= t.len) return 0;
      unsigned b = t.s[i];
      if (c.q != nullptr && (c.f == nullptr || b < 0x80)) {
        unsigned k = c.q[b];  // 0 for the terminator
        if (k != 0) {
          t.pos = i + 1;
          *v = b;
          return static_cast<int>(k);
        }
      }
      if (b == 0 && t.len == -1) return 0;
      code = quick_other(c, t, v);
    }
    if (code != 1) return code;
  }
}

// Compares two texts at one level: -1 or 1 when they differ there, 0 when
// the level is equal, 2 when the first text ended first and 3 when the
// second did (the other still has a weight), kQuickOff when the walk must
// decide. The walks are left where the level was decided.
__attribute__((always_inline)) inline int quick_level(const QuickLevel& c, QuickText& a, QuickText& b) {
  for (;;) {
    xn_wcval va = 0, vb = 0;
    int ca = quick_next(c, a, &va);
    if (ca < 0) return kQuickOff;
    int cb = quick_next(c, b, &vb);
    if (cb < 0) return kQuickOff;
    if (ca == 0 || cb == 0) return ca == cb ? 0 : ca == 0 ? 2 : 3;
    unsigned la = static_cast<unsigned>(ca) & 0x3FFF, lb = static_cast<unsigned>(cb) & 0x3FFF;
    if (la != lb) return la < lb ? -1 : 1;
    // A weight is marked the same way in every row that has it.
    if (((ca | cb) & 0x8000) && va != vb) return va < vb ? -1 : 1;
  }
}

// The byte length of a text whose first `from` bytes are whole
// characters when the rest of it is whole characters too, else -1. A
// single-byte text is bytes; a multibyte one is read through the flat
// table.
inline long quick_text_end(const xn_trieflat* f, const unsigned char* s, int len, int from) {
  if (f == nullptr) return len == -1 ? static_cast<long>(strlen(reinterpret_cast<const char*>(s))) : len;
  const uint64_t* E = f->entries;
  const unsigned char* p = s + from;
  if (len == -1) {
    for (;;) {
      unsigned b = *p;
      if (b - 1u < 0x7Fu) {
        ++p;
        continue;
      }
      if (b == 0) break;
      uint64_t e = E[b];
      while (xn_flat_state(e) == XN_ST_PREFIX) {
        unsigned x = *++p;
        if (x == 0) return -1;
        e = E[xn_flat_child(e) + x];
      }
      if (xn_flat_state(e) != XN_ST_CHAR) return -1;
      ++p;
    }
  } else {
    const unsigned char* end = s + len;
    while (p < end) {
      unsigned b = *p;
      if (b < 0x80) {
        ++p;
        continue;
      }
      uint64_t e = E[b];
      while (xn_flat_state(e) == XN_ST_PREFIX) {
        if (++p == end) return -1;
        e = E[xn_flat_child(e) + *p];
      }
      if (xn_flat_state(e) != XN_ST_CHAR) return -1;
      ++p;
    }
  }
  return p - s;
}

// The quick comparison of two texts (lengths in bytes, -1 terminated; the
// caller has checked the pair): 1 with the result of the weight walk in
// *out when it decides, else 0 with nothing set. exp_ok: expansions are
// followed as the general comparison follows them.
__attribute__((always_inline)) inline int quick_compare(xn_locrec* loc, const unsigned char* s1, int len1,
                                                       const unsigned char* s2, int len2, bool exp_ok, int* out) {
  if (loc->coll_quick == nullptr || loc->codeset_order || loc->coll_kind != XN_COLL_TABLE || loc->coll_levels <= 0)
    return 0;
  const xn_trieflat* f = nullptr;
  if (!loc->single_byte) {
    const xn_trie* t = loc->ctype_trie;
    if (t == nullptr || t->flat == nullptr || !t->flat->ascii_chars || term_len(loc) != 1) return 0;
    f = t->flat;
  }
  QuickLevel first{loc, f, loc->coll_quick, loc->coll_weights[0], exp_ok};
  QuickText a{s1, len1}, b{s2, len2};
  int r = quick_level(first, a, b);
  if (r == kQuickOff) return 0;
  // The rest of both texts must still be characters, as the walk requires.
  long e1 = quick_text_end(f, s1, len1, a.pos);
  if (e1 < 0 || e1 > 0x3FFFFFF) return 0;
  long e2 = quick_text_end(f, s2, len2, b.pos);
  if (e2 < 0 || e2 > 0x3FFFFFF) return 0;
  if (r == -1 || r == 1) {
    *out = r;
    return 1;
  }
  // The end of a text decides: texts longer than the walk keeps on its
  // stack are left to it.
  if (e1 > CollText::kLocal || e2 > CollText::kLocal) return 0;
  if (r != 0) {
    *out = r == 2 ? -1 : 1;
    return 1;
  }
  // Equal at the first level: the other levels in turn, forward ones only.
  for (int l = 1; l < loc->coll_levels; ++l) {
    if (loc->coll_levelflags[l] != 1) return 0;
    QuickLevel c{loc, f, nullptr, loc->coll_weights[l], exp_ok};
    QuickText x{s1, len1}, y{s2, len2};
    r = quick_level(c, x, y);
    if (r == kQuickOff) return 0;
    if (r != 0) {
      *out = r == 2 ? -1 : r == 3 ? 1 : r;
      return 1;
    }
  }
  *out = 0;
  return 1;
}

}  // namespace qvr
