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

#include <emmintrin.h>
#include <stdint.h>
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

// Entries of coll_quick: the first-level weight code of each byte value
// that stands alone (a character of one byte, neither ignored, an expansion
// nor the start of a collating element; 0 for the others), then the code
// of each byte below 0x80 that starts collating elements only with a
// second code of 0x80 or more, so that it stands alone before a byte below
// 0x80 and at the end of the text (0 for the others).
constexpr int kQuickTable = 512;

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

// What the walk finds at a character the byte table does not give: its
// weight code (1 when it is ignored here or stands for the expansion exp,
// kQuickOff when the walk must decide), its byte count and its value.
struct QuickFound {
  int code;
  int n;
  xn_wcval v;
  const xn_collexp* exp;
};

// The character at byte pos of a text (len bytes, -1 terminated) when the
// byte table does not give its weight.
__attribute__((noinline)) inline QuickFound quick_other(const QuickLevel& c, const unsigned char* s, int len,
                                                        int pos) {
  QuickFound r{kQuickOff, 0, 0, nullptr};
  xn_wcval val;
  int n = quick_char(c.f, s, len, pos, &val);
  if (n == 0) return r;
  xn_locrec* loc = c.loc;
  int row = coll_row(loc->coll_trie, val);
  if (row < 0) return r;
  unsigned code = c.w[row];
  if (elem_may_start(loc, val) && quick_elem_here(c, QuickText{s, len}, pos + n, val)) return r;
  if (code & 0x4000) {
    int e = static_cast<int>(code & 0x3FFF);
    if (!c.exp_ok || e >= loc->coll_expcount || loc->coll_expansions[e].count <= 0) return r;
    r.exp = &loc->coll_expansions[e];
    code = 1;
  }
  if (code == 0) return r;
  r.code = static_cast<int>(code);
  r.n = n;
  r.v = val;
  return r;
}

// The weight code of the i-th code of an expansion (its value in *v), or
// kQuickOff.
struct QuickCode {
  int code;
  xn_wcval v;
};
__attribute__((noinline)) inline QuickCode quick_expanded(const QuickLevel& c, const xn_collexp* exp, int i) {
  xn_wcval x = exp->codes[i];
  // The single-byte expansion form reads the low byte of each code.
  if (c.f == nullptr && x > 0xFF) return {kQuickOff, 0};
  int row = coll_row(c.loc->coll_trie, x);
  if (row < 0) return {kQuickOff, 0};
  unsigned code = c.w[row];
  if ((code & 0x4000) || code == 0) return {kQuickOff, 0};
  return {static_cast<int>(code), x};
}

// The order key of a weight code with its value: the weight, then the
// value where the weight is marked to break ties by it. A weight is marked
// the same way in every row that has it (the reader checks this), so two
// keys compare as the walk compares the codes.
inline int64_t quick_key(unsigned code, xn_wcval v) {
  return (static_cast<int64_t>(code & 0x3FFF) << 32) | ((code & 0x8000) ? v : 0);
}

// Result of a step that leaves the comparison to the weight walk, and of
// one at the end of a text.
constexpr int64_t kKeyOff = -1, kKeyEnd = 0;

// The next key of a text at the level: kKeyEnd at the text's end, kKeyOff
// where the walk must decide. First: the level's byte table is used; Term:
// the text is terminated.
template <bool First, bool Term>
__attribute__((always_inline)) inline int64_t quick_next(const QuickLevel& c, QuickText& t) {
  for (;;) {
    if (t.exp != nullptr) {
      QuickCode k = quick_expanded(c, t.exp, t.expi);
      if (++t.expi >= t.exp->count) t.exp = nullptr;
      if (k.code == kQuickOff) return kKeyOff;
      if (k.code == 1) continue;
      return quick_key(static_cast<unsigned>(k.code), k.v);
    }
    int i = t.pos;
    if (!Term && i >= t.len) return kKeyEnd;
    unsigned b = t.s[i];
    if (First && (c.f == nullptr || b < 0x80)) {
      unsigned k = c.q[b];  // 0 for the terminator
      if (k != 0) {
        t.pos = i + 1;
        return quick_key(k, b);
      }
      k = c.q[256 + b];
      if (k != 0 && ((!Term && i + 1 >= t.len) || t.s[i + 1] < 0x80)) {
        t.pos = i + 1;
        return quick_key(k, b);
      }
    }
    if (Term && b == 0) return kKeyEnd;
    QuickFound f = quick_other(c, t.s, Term ? -1 : t.len, i);
    if (f.code == kQuickOff) return kKeyOff;
    t.pos = i + f.n;
    if (f.exp != nullptr) {
      t.exp = f.exp;
      t.expi = 0;
    }
    if (f.code == 1) continue;
    return quick_key(static_cast<unsigned>(f.code), f.v);
  }
}

// Compares two texts at one level: -1 or 1 when they differ there, 0 when
// the level is equal, 2 when the first text ended first and 3 when the
// second did (the other still has a weight), kQuickOff when the walk must
// decide. The walks are left where the level was decided.
template <bool First, bool Term>
__attribute__((always_inline)) inline int quick_level(const QuickLevel& c, QuickText& a, QuickText& b) {
  for (;;) {
    int64_t ka = quick_next<First, Term>(c, a);
    if (ka == kKeyOff) return kQuickOff;
    int64_t kb = quick_next<First, Term>(c, b);
    if (kb == kKeyOff) return kQuickOff;
    if (ka != kb) {
      if (ka == kKeyEnd) return 2;
      if (kb == kKeyEnd) return 3;
      return ka < kb ? -1 : 1;
    }
    if (ka == kKeyEnd) return 0;
  }
}

// The first byte at or after p that is 0 or 0x80 and above, in a
// terminated text. It reads the 16-byte blocks of the address space that
// hold the text, as a C library's strlen does: an aligned block never
// crosses into the next page, so nothing is read that could fault. The
// bytes of the first block before p are masked out, and the first stop
// found lies at or before the terminator, so the bytes after it never
// count. Those bytes may lie outside the text's object, which the address
// checker would report although they cannot change a result; this
// function alone is kept out of its instrumentation.
__attribute__((no_sanitize("address"))) inline const unsigned char* quick_ascii_end_term(const unsigned char* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const __m128i* q = reinterpret_cast<const __m128i*>(at & ~static_cast<uintptr_t>(15));
  const __m128i zero = _mm_setzero_si128();
  __m128i v = _mm_load_si128(q);
  unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zero), v)));
  m >>= at & 15;
  if (m != 0) return p + __builtin_ctz(m);
  for (;;) {
    ++q;
    v = _mm_load_si128(q);
    m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zero), v)));
    if (m != 0) return reinterpret_cast<const unsigned char*>(q) + __builtin_ctz(m);
  }
}

// In a code set where every byte 0xC2-0xDF followed by a byte 0x80-0xBF
// is a character of two bytes: the offset from p of the terminator of a
// terminated text when it lies in p's 16-byte block and every byte before
// it is below 0x80 or one of such a pair, else -1 (the text goes on past
// the block, or holds other bytes: the step-by-step check decides). The
// pairs are found from masks of the block, so no branch depends on whether
// the text holds any: a byte is wrong where it is 0x80-0xBF and the one
// before it is no 0xC2-0xDF or the other way round, and where it is
// another byte of 0x80 or more. The terminator itself is looked at too, so
// a pair it cuts is wrong. A first byte just before p (outside the rest of
// the text) may only make the block wrong, never right. Reads as
// quick_ascii_end_term.
//
// kQuickFromP + 16 - k: 16 bytes of which the first k are 0 and the others
// 0xFF, to keep the bytes of a block from the k-th on.
alignas(16) inline constexpr unsigned char kQuickFromP[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
__attribute__((no_sanitize("address"))) inline long quick_pairs_end_term(const unsigned char* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(at & ~static_cast<uintptr_t>(15)));
  const unsigned sh = static_cast<unsigned>(at & 15);
  // As signed bytes: 0x80-0xBF is -128 to -65, 0xC2-0xDF is -62 to -33.
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = _mm_cmplt_epi8(v, zero);
  const __m128i cont = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
  // First bytes from p on: the bytes before p belong to no character of
  // the rest, so a byte 0x80-0xBF at p is wrong whatever precedes it.
  const __m128i from_p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kQuickFromP + 16 - sh));
  const __m128i lead =
      _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32))),
                    from_p);
  const __m128i wrong = _mm_or_si128(_mm_xor_si128(_mm_slli_si128(lead, 1), cont),
                                     _mm_xor_si128(_mm_xor_si128(high, cont), lead));
  const unsigned z = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) >> sh;
  const unsigned w = static_cast<unsigned>(_mm_movemask_epi8(wrong)) >> sh;
  // The bytes up to the terminator and the terminator (all of them when
  // the block has none, which is refused).
  const unsigned upto = (z & (0u - z)) * 2u - 1u;
  const bool ok = z != 0 && (w & upto) == 0;
  return ok ? static_cast<long>(__builtin_ctz(z | 0x10000u)) : -1;
}

// The first byte in [p, end) that is 0x80 or above, else end. It reads
// only bytes of the text: 16 at a time while 16 remain, then one by one.
inline const unsigned char* quick_ascii_end_counted(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
  while (p < end && *p < 0x80) ++p;
  return p;
}

// The byte length of a text whose first `from` bytes are whole
// characters when the rest of it is whole characters too, else -1. A
// single-byte text is bytes; a multibyte one is read through the flat
// table, whose bytes below 0x80 are characters of their own (the caller
// has checked this): runs of them are passed over 16 bytes at a time, and
// each other character is read one table step a byte.
template <bool Values>
__attribute__((always_inline)) inline long quick_text_end_in(const uint64_t* E, const unsigned char* s, int len,
                                                             int from) {
  const unsigned char* p = s + from;
  // The offset of the node the next byte is looked up in (0 at the start
  // of a character) and a flag for a byte that continues no character.
  uint64_t off = 0;
  unsigned bad = 0;
  auto step = [&](unsigned x) {
    uint64_t e = E[off + x];
    if (Values) {
      unsigned st = xn_flat_state(e);
      bad |= st == XN_ST_NONE;
      off = st == XN_ST_PREFIX ? xn_flat_child(e) : 0;
    } else {
      // Without values an entry is its state and, for a prefix, the
      // child's offset in the high half: nothing else, and 0 for no
      // character.
      bad |= e == 0;
      off = e >> 32;
    }
  };
  if (len == -1) {
    for (;;) {
      p = quick_ascii_end_term(p);
      if (*p == 0) break;
      // One character of more than one byte; the text may not end inside it.
      do step(*p++);
      while (off != 0 && *p != 0);
      if (bad != 0 || off != 0) return -1;
    }
  } else {
    const unsigned char* end = s + len;
    for (;;) {
      p = quick_ascii_end_counted(p, end);
      if (p == end) break;
      do step(*p++);
      while (off != 0 && p < end);
      if (bad != 0 || off != 0) return -1;
    }
  }
  return p - s;
}

// The check above for the table's form, with or without values.
__attribute__((always_inline)) inline long quick_text_end(const xn_trieflat* f, const unsigned char* s, int len,
                                                          int from) {
  if (f == nullptr) return len == -1 ? static_cast<long>(strlen(reinterpret_cast<const char*>(s))) : len;
  if (len == -1 && f->utf8_pairs) {
    long k = quick_pairs_end_term(s + from);
    if (k >= 0) return from + k;
  }
  return f->with_values ? quick_text_end_in<true>(f->entries, s, len, from)
                        : quick_text_end_in<false>(f->entries, s, len, from);
}

// The levels after the first, when two texts of the lengths e1 and e2 are
// equal there: as quick_compare.
template <bool Term>
__attribute__((noinline)) int quick_later(xn_locrec* loc, const xn_trieflat* f, const unsigned char* s1, int len1,
                                          const unsigned char* s2, int len2, bool exp_ok, int* out) {
  for (int l = 1; l < loc->coll_levels; ++l) {
    // Forward levels only.
    if (loc->coll_levelflags[l] != 1) return 0;
    QuickLevel c{loc, f, nullptr, loc->coll_weights[l], exp_ok};
    QuickText x{s1, len1}, y{s2, len2};
    int r = quick_level<false, Term>(c, x, y);
    if (r == kQuickOff) return 0;
    if (r != 0) {
      *out = r == 2 ? -1 : r == 3 ? 1 : r;
      return 1;
    }
  }
  *out = 0;
  return 1;
}

template <bool Term>
__attribute__((always_inline)) inline int quick_texts(xn_locrec* loc, const xn_trieflat* f, const unsigned char* s1,
                                                     int len1, const unsigned char* s2, int len2, bool exp_ok,
                                                     int* out) {
  int r, pos1, pos2;
  int64_t key1 = 0, key2 = 0;
  // Most texts differ in their first characters: where both are bytes the
  // table gives alone and their keys differ, that decides the first level
  // as the walk below would, without setting it up. (In a multibyte code
  // set a byte of 0x80 or more is no such character; that test is folded
  // into one branch with the others.)
  bool take = false;
  if (Term || (len1 > 0 && len2 > 0)) {
    const unsigned x = s1[0], y = s2[0];
    const unsigned k1 = loc->coll_quick[x], k2 = loc->coll_quick[y];
    key1 = quick_key(k1, x);
    key2 = quick_key(k2, y);
    take = ((f == nullptr) | ((x | y) < 0x80)) & (k1 != 0) & (k2 != 0) & (key1 != key2);
  }
  if (take) {
    r = key1 < key2 ? -1 : 1;
    pos1 = pos2 = 1;
  } else {
    QuickLevel first{loc, f, loc->coll_quick, loc->coll_weights[0], exp_ok};
    QuickText a{s1, len1}, b{s2, len2};
    r = quick_level<true, Term>(first, a, b);
    if (r == kQuickOff) return 0;
    pos1 = a.pos;
    pos2 = b.pos;
  }
  // The rest of both texts must still be characters, as the walk requires.
  long e1 = quick_text_end(f, s1, len1, pos1);
  if (e1 < 0 || e1 > 0x3FFFFFF) return 0;
  long e2 = quick_text_end(f, s2, len2, pos2);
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
  // Equal at the first level: the other levels in turn.
  return quick_later<Term>(loc, f, s1, len1, s2, len2, exp_ok, out);
}

// The quick comparison of two texts (lengths in bytes, -1 terminated; the
// caller has checked the pair): 1 with the result of the weight walk in
// *out when it decides, else 0 with nothing set. exp_ok: expansions are
// followed as the general comparison follows them.
__attribute__((always_inline)) inline int quick_compare(xn_locrec* loc, const unsigned char* s1, int len1,
                                                       const unsigned char* s2, int len2, bool exp_ok, int* out) {
  // The table is made only for tables whose first level runs forward (the
  // byte forms read a first level without the forward mark backward).
  if (loc->coll_quick == nullptr || loc->codeset_order) return 0;
  const xn_trieflat* f = nullptr;
  if (!loc->single_byte) {
    const xn_trie* t = loc->ctype_trie;
    // The terminator of a code set whose shortest character is of one byte
    // (term_len, which takes a length outside 1 to 4 for 1).
    if (t == nullptr || t->flat == nullptr || !t->flat->ascii_chars || static_cast<unsigned>(t->shortest) - 2u <= 2u)
      return 0;
    f = t->flat;
  }
  if (len1 == -1) return quick_texts<true>(loc, f, s1, -1, s2, -1, exp_ok, out);
  return quick_texts<false>(loc, f, s1, len1, s2, len2, exp_ok, out);
}

}  // namespace qvr
