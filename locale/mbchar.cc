// The character model of the locale library: the length of one multibyte
// character in the locale's code set, its wide value and back, string
// conversions between multibyte and wide text, terminators, counts and
// positions. Characters are recognised by walking the record's
// character-type trie one byte at a time; nothing here allocates.
#include <emmintrin.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "locale/mbchar.h"
#include "locale/trieflat.h"
#include "common/export.h"

namespace {

using qvr::mb_walk;
using qvr::set_error;
using qvr::walk_char;

// The record's character-type trie (NULL for a null record).
const xn_trie* ctype_of(const xn_locrec* loc) { return loc ? loc->ctype_trie : nullptr; }

// Length of the character at s of a terminated string: as xn_full_mblen,
// but the walk stops at the terminator whatever the tables say.
int term_mblen(xn_locrec* loc, const unsigned char* s) {
  mb_walk w = qvr::walk_term(loc, ctype_of(loc), s);
  if (w.err != 0) {
    set_error(loc, w.err);
    return -1;
  }
  return w.v == 0 ? 0 : w.len;
}

// Walks the character at s within limit bytes; stores the error on failure.
mb_walk step(xn_locrec* loc, const unsigned char* s, int limit) {
  mb_walk w = walk_char(ctype_of(loc), s, limit);
  if (w.err != 0) set_error(loc, w.err);
  return w;
}

// Writes the encoding of v into out (k bytes, k from the shortest length);
// returns k, or -1 with error 1 when v is not a character (bytes already
// written stay).
int encode(xn_locrec* loc, unsigned char* out, xn_wcval v) {
  const xn_trie* t = ctype_of(loc);
  if (t == nullptr || t->root == nullptr) {
    set_error(loc, XN_EILSEQ);
    return -1;
  }
  int k = qvr::encoded_len(v, t->shortest);
  if (const xn_trieflat* f = t->flat) {
    // The same walk through the flat form: one load per byte.
    const uint64_t* E = f->entries;
    uint64_t off = 0;
    for (int i = k - 1; i >= 0; --i) {
      unsigned b = (v >> (8 * i)) & 0xFF;
      uint64_t e = E[off + b];
      unsigned st = xn_flat_state(e);
      if (i == 0) {
        if (st != XN_ST_CHAR) break;
        out[k - 1] = static_cast<unsigned char>(b);
        return k;
      }
      if (st != XN_ST_PREFIX) break;
      out[k - 1 - i] = static_cast<unsigned char>(b);
      off = xn_flat_child(e);
    }
    set_error(loc, XN_EILSEQ);
    return -1;
  }
  const xn_trienode* n = t->root;
  for (int i = k - 1; i >= 0; --i) {
    unsigned b = (v >> (8 * i)) & 0xFF;
    unsigned char st = n->state[b];
    if (i == 0) {
      if (st != XN_ST_CHAR) break;
      out[k - 1] = static_cast<unsigned char>(b);
      return k;
    }
    if (st != XN_ST_PREFIX || n->child == nullptr || n->child_index == nullptr) break;
    out[k - 1 - i] = static_cast<unsigned char>(b);
    n = n->child[n->child_index[b]];
    if (n == nullptr) break;
  }
  set_error(loc, XN_EILSEQ);
  return -1;
}

// True when the k bytes v would encode to form a character of the code set.
bool is_char(xn_locrec* loc, xn_wcval v) {
  const xn_trie* t = ctype_of(loc);
  if (t == nullptr || t->root == nullptr) {
    set_error(loc, XN_EILSEQ);
    return false;
  }
  return xn_trie_wclookup(loc, v, t) != nullptr;
}

// Loads of 4 and 16 bytes at p for the fast run, which reads only bytes
// before end: the counted text's own, or the part of a terminated text its
// terminator search has read (see Known below). A text that max cuts short
// needs no terminator, so that part may run past the bytes the text
// occupies - always in pages the text reaches, and only bytes whose values
// are stored count (each is one the walk reads too before max ends it); the
// address and thread checkers are not asked about these loads for that
// reason.
__attribute__((no_sanitize("address", "thread"))) uint32_t load4(const unsigned char* p) {
  uint32_t w;
  memcpy(&w, p, sizeof w);
  return w;
}

__attribute__((no_sanitize("address", "thread"))) __m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Whether the characters of two and three bytes came in a mix of both
// lengths in the last run of known_run within one conversion (the fewer
// of them more than one in seven: then about one character in four or
// more changes the length). threes: the flat form has utf8_pairs and
// utf8_threes (UTF-8 goes through utf8_run).
struct Flips {
  bool mixed = false;
  bool threes = false;
};

// Runs of UTF-8 characters in a flat form with utf8_pairs and utf8_threes
// (ASCII bytes are characters of their own wherever known_run runs), so
// that every well-formed character of one to three bytes is one of its
// characters: five characters at a time, found in a 16-byte block by their
// first bytes (every byte but a continuation byte starts one) and checked
// by bit masks of the block, with no load of the flat form and no branch on
// their lengths; five of three bytes each are the quickest case. A block
// that holds a lead of four bytes, a byte that starts nothing, a stray
// continuation byte, an overlong form (0xC0, 0xC1, 0xE0 then 0x80-0x9F),
// a surrogate (0xED then 0xA0-0xBF), fewer than five characters, or that is
// all ASCII (which the caller takes 16 bytes at a time) ends the run. Takes
// blocks while 19 bytes are left before end (a character starting in the
// block's last byte is read with a load of four) and, without kRoom, room
// for five values. Returns the new place and moves *o on.
template <bool kRoom>
inline __attribute__((always_inline)) const unsigned char* utf8_run(const unsigned char* p, const unsigned char* end,
                                                                     xn_wcval** o, xn_wcval* const stop) {
  const __m128i f0 = _mm_set1_epi8(static_cast<char>(0xF0)), e0 = _mm_set1_epi8(static_cast<char>(0xE0));
  const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0)), x80 = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i ed = _mm_set1_epi8(static_cast<char>(0xED)), fe = _mm_set1_epi8(static_cast<char>(0xFE));
  // The leads and continuation bytes of five characters of three bytes.
  constexpr unsigned kLeads = 0x1249, kConts = 0x6DB6, kFifteen = 0x7FFF;
  xn_wcval* out = *o;
  while (end - p >= 19 && (kRoom || stop - out >= 5)) {
    const __m128i x = load16(p);
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x));
    if (high == 0) break;
    const unsigned lead3 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, f0), e0)));
    const unsigned cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, c0), x80)));
    // Bit 5 of the byte after each position (among continuation bytes:
    // 0xA0-0xBF), moved to the high bit of its byte.
    const unsigned high_next = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(x, 2))) >> 1;
    const unsigned at_e0 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, e0)));
    const unsigned at_ed = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, ed)));
    const unsigned odd3 = (at_e0 & ~high_next) | (at_ed & high_next);
    if ((lead3 & kFifteen) == kLeads && (cont & kFifteen) == kConts && (odd3 & kFifteen) == 0) {
#pragma GCC unroll 5
      for (int k = 0; k < 5; ++k) out[k] = __builtin_bswap32(load4(p + 3 * k)) >> 8;
      out += 5;
      p += 15;
      continue;
    }
    const unsigned any2 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, e0), c0)));
    const unsigned over2 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, fe), c0)));
    const unsigned lead2 = any2 & ~over2;
    const unsigned starts = ~cont & 0xFFFF;
    // The places of characters 1 to 5 (16: none in the block).
    unsigned rest = starts & ~1u;
    unsigned at[6];
    at[0] = 0;
#pragma GCC unroll 5
    for (int k = 1; k < 6; ++k) {
      at[k] = static_cast<unsigned>(__builtin_ctz(rest | 0x10000u));
      rest &= rest - 1;
    }
    if ((starts & 1) == 0 || at[4] >= 16) break;
    const unsigned span = (1u << at[5]) - 1;
    const unsigned good = (~high & 0xFFFF) | lead2 | lead3;
    const unsigned l2 = lead2 & span, l3 = lead3 & span;
    const unsigned claimed = ((l2 | l3) << 1) | (l3 << 2);
    if ((starts & span & ~good) != 0 || claimed != (cont & span) || (odd3 & span) != 0) break;
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) out[k] = __builtin_bswap32(load4(p + at[k])) >> (32 - 8 * (at[k + 1] - at[k]));
    out += 5;
    p += at[5];
  }
  *o = out;
  return p;
}

// The loop of known_run; with kRoom the values cannot reach max before
// the bytes reach end (no character takes less than a byte per value), so
// only the bytes are checked.
template <bool kRoom, bool kMixed>
xn_wcval* known_loop(const uint64_t* E, const uint8_t* lens, xn_wcval* o, xn_wcval* const stop,
                     const unsigned char** at, const unsigned char* end, Flips* flips, ptrdiff_t keep) {
  const bool threes = flips->threes;
  const __m128i zero = _mm_setzero_si128();
  const unsigned char* p = *at;
  const unsigned char* const last = end - keep;
  int two = 0, three = 0;
  while ((kRoom || o < stop) && p <= last) {
    const unsigned c0 = *p;
    if (c0 < 0x80) {
      if (end - p < 16 || (!kRoom && stop - o < 16)) {
        *o++ = c0;
        ++p;
        continue;
      }
      const __m128i x = load16(p);
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x));
      const __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
      auto* v = reinterpret_cast<__m128i*>(o);
      if (high == 0) {
        _mm_storeu_si128(v, _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(v + 1, _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(v + 2, _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(v + 3, _mm_unpackhi_epi16(hi, zero));
        o += 16;
        p += 16;
        continue;
      }
      // The ASCII bytes before the first other one: whole groups of four
      // stored at once, the rest one by one, so that nothing is stored past
      // them.
      const int k = __builtin_ctz(high);
      if (k >= 4) _mm_storeu_si128(v, _mm_unpacklo_epi16(lo, zero));
      if (k >= 8) _mm_storeu_si128(v + 1, _mm_unpackhi_epi16(lo, zero));
      if (k >= 12) _mm_storeu_si128(v + 2, _mm_unpacklo_epi16(hi, zero));
      for (int j = k & ~3; j < k; ++j) o[j] = p[j];
      o += k;
      p += k;
      continue;
    }
    if (threes) {
      const unsigned char* q = utf8_run<kRoom>(p, end, &o, stop);
      if (q != p) {
        p = q;
        continue;
      }
    }
    const unsigned l = lens[c0];
    const uint32_t w = load4(p);
    // The first byte of a character of two or three bytes is a prefix. For
    // three, a second byte that is no prefix has no child, so the third
    // lookup lands in the root, harmless: only a prefix followed by a
    // character counts.
    const uint64_t e1 = E[xn_flat_child(E[c0]) + ((w >> 8) & 0xFF)];
    if (!kMixed) {
      // A branch on the length rather than an add of it: the place of the
      // next character then waits on no load, and the rare wrong guess
      // costs less than that wait on every character.
      if (l == 3) {
        const uint64_t e2 = E[xn_flat_child(e1) + ((w >> 16) & 0xFF)];
        if (xn_flat_state(e1) != XN_ST_PREFIX || xn_flat_state(e2) != XN_ST_CHAR) break;
        *o++ = __builtin_bswap32(w) >> 8;
        p += 3;
        ++three;
      } else if (l == 2) {
        if (xn_flat_state(e1) != XN_ST_CHAR) break;
        *o++ = __builtin_bswap32(w) >> 16;
        p += 2;
        ++two;
      } else {
        break;
      }
    } else {
      // Lengths that keep changing would make that guess wrong half the
      // time: the length is added without a branch.
      if (l - 2 > 1) break;
      const uint64_t e2 = E[xn_flat_child(e1) + ((w >> 16) & 0xFF)];
      const uint32_t got = xn_flat_state(e1) | xn_flat_state(e2) << 8;
      const uint32_t is3 = l & 1;
      const uint32_t mask = 0xFFu | (0xFF00u * is3);
      const uint32_t want = is3 ? (XN_ST_PREFIX | XN_ST_CHAR << 8) : XN_ST_CHAR;
      if ((got & mask) != want) break;
      *o++ = __builtin_bswap32(w) >> (32 - 8 * l);
      p += l;
      three += static_cast<int>(is3);
      ++two;
    }
  }
  *at = p;
  if (kMixed) two -= three;
  if (two + three >= 8) flips->mixed = 7 * (two < three ? two : three) > two + three;
  return o;
}

// Characters of one to three bytes whose length the first byte tells
// (lens, the flat form's lead_len), converted while they lie wholly within
// [p, end) and fewer than max values are stored: ASCII 16 bytes at a time,
// a character of two or three bytes read in one load and checked in the
// flat form with one compare. Stops short of a character it does not take
// (another length, a sequence that is no character) and once fewer than
// keep (at least four) bytes are left before end; what it stores is what
// the walk stores. Returns the new count of values and moves *at on.
int known_run(const uint64_t* E, const uint8_t* lens, xn_wcval* out, int i, int max, const unsigned char** at,
              const unsigned char* end, Flips* flips, ptrdiff_t keep = 4) {
  xn_wcval* const o = out + i;
  xn_wcval* const stop = out + max;
  const bool room = end - *at <= max - i;
  xn_wcval* got = flips->mixed ? (room ? known_loop<true, true>(E, lens, o, stop, at, end, flips, keep)
                                       : known_loop<false, true>(E, lens, o, stop, at, end, flips, keep))
                               : (room ? known_loop<true, false>(E, lens, o, stop, at, end, flips, keep)
                                       : known_loop<false, false>(E, lens, o, stop, at, end, flips, keep));
  return static_cast<int>(got - out);
}

// Zero bytes of the aligned 16-byte block at a, one bit each. Such a block
// never crosses a page, so it can be read whenever one of its bytes can;
// it may hold bytes before the text or past its terminator, and the caller
// takes only the bits of the bytes it knows to be the text's. Those other
// bytes belong to no object the address and thread checkers know of, so
// they are not asked about this one load.
__attribute__((no_sanitize("address", "thread"))) unsigned zero_bytes(const unsigned char* a) {
  const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(a));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())));
}

// Whether the four aligned blocks from a (in one page) hold a zero byte;
// read as zero_bytes reads one.
__attribute__((no_sanitize("address", "thread"))) bool any_zero64(const unsigned char* a) {
  const __m128i* b = reinterpret_cast<const __m128i*>(a);
  const __m128i zero = _mm_setzero_si128();
  const __m128i z0 = _mm_cmpeq_epi8(_mm_load_si128(b), zero), z1 = _mm_cmpeq_epi8(_mm_load_si128(b + 1), zero);
  const __m128i z2 = _mm_cmpeq_epi8(_mm_load_si128(b + 2), zero), z3 = _mm_cmpeq_epi8(_mm_load_si128(b + 3), zero);
  const __m128i m = _mm_or_si128(_mm_or_si128(z0, z1), _mm_or_si128(z2, z3));
  return _mm_movemask_epi8(m) != 0;
}

// The part of a terminated text known to hold no terminator: [p, end), with
// the terminator at end once term is set.
struct Known {
  const unsigned char* end;
  bool term;
};

// Moves k.end on an aligned block (or four) at a time until want bytes from p are
// known (true) or the terminator or a page's end is met (false). Each block
// shares a page with the one before it, or holds p itself (a byte the scan
// reads in any case); so no block is read in a page the text does not
// reach.
bool extend(Known& k, const unsigned char* p, ptrdiff_t want) {
  if (k.end < p) k.end = p;
  while (k.end - p < want) {
    if (k.term || ((reinterpret_cast<uintptr_t>(k.end) & 4095) == 0 && k.end != p)) return false;
    const unsigned char* a = k.end - (reinterpret_cast<uintptr_t>(k.end) & 15);
    // Four blocks at once while they lie in the page of the first.
    if (k.end == a && (reinterpret_cast<uintptr_t>(a) & 4095) <= 4096 - 64 && !any_zero64(a)) {
      k.end = a + 64;
      continue;
    }
    const unsigned z = zero_bytes(a) >> (k.end - a);
    if (z != 0) {
      k.end += __builtin_ctz(z);
      k.term = true;
    } else {
      k.end = a + 16;
    }
  }
  return true;
}

// Converts [p, end) to at most max values through the flat form of the
// character-type trie, as the character walk would: runs of characters
// the first byte tells the length of through known_run, ASCII 16 bytes at a
// time, other characters one load per byte. Returns the values stored, or
// -1 with error 1 at the first sequence that is not a character or passes
// the end.
int flat_mbstowcs(xn_locrec* loc, const xn_trieflat* f, xn_wcval* out, const unsigned char* p,
                  const unsigned char* end, int max) {
  const uint64_t* E = f->entries;
  const __m128i zero = _mm_setzero_si128();
  const uint8_t* const lens = f->lens_by_lead ? f->lead_len : nullptr;
  int i = 0;
  Flips flips;
  flips.threes = f->utf8_pairs != 0 && f->utf8_threes != 0;
  while (i < max && p < end) {
    if (lens != nullptr && end - p >= 4) {
      const unsigned char* from = p;
      i = known_run(E, lens, out, i, max, &p, end, &flips);
      if (p != from) continue;
    }
    if (end - p >= 16 && max - i >= 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (_mm_movemask_epi8(x) == 0) {
        __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
        auto* o = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, zero));
        p += 16;
        i += 16;
        continue;
      }
      // The ASCII bytes before the first other one.
      for (int k = __builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(x))); k > 0; --k) out[i++] = *p++;
    }
    unsigned b = *p;
    uint64_t e = E[b];
    if (xn_flat_state(e) == XN_ST_CHAR) {
      out[i++] = b;
      ++p;
      continue;
    }
    xn_wcval v = b;
    int len = 1;
    while (xn_flat_state(e) == XN_ST_PREFIX) {
      if (p + len >= end) {
        set_error(loc, XN_EILSEQ);
        return -1;
      }
      b = p[len++];
      v = (v << 8) | b;
      e = E[xn_flat_child(e) + b];
    }
    if (xn_flat_state(e) != XN_ST_CHAR) {
      set_error(loc, XN_EILSEQ);
      return -1;
    }
    out[i++] = v;
    p += len;
  }
  return i;
}

// The terminated form of flat_mbstowcs: stores the values the character
// walk stores and reads in no page the walk does not reach (the text need
// not be terminated when max ends it first), stores the terminator's 0
// when there is room, and returns the values before it.
int flat_mbstowcs_term(xn_locrec* loc, const xn_trieflat* f, xn_wcval* out, const unsigned char* p, int max) {
  const uint64_t* E = f->entries;
  int i = 0;
  // Texts whose characters change between two and three bytes often make
  // the walk's branch on the length a poor guess; while more than about one
  // character in five changes the length (a decaying count: 1024 stands for
  // all of them) it is taken by bit masks instead (same result, other cost).
  int prev = 0, changes = 0;
  constexpr int kOften = 200;
  const uint8_t* const lens = f->lens_by_lead ? f->lead_len : nullptr;
  Known known{p, false};
  Flips flips;
  flips.threes = f->utf8_pairs != 0 && f->utf8_threes != 0;
  while (i < max) {
    if (lens != nullptr) {
      // Through the known part of the text while it lasts; what it does not
      // take (the last bytes before the terminator or a page's end, other
      // characters, errors) goes on below one character at a time.
      const unsigned char* const from = p;
      for (;;) {
        // Far enough ahead (a kilobyte, or up to a page's end) that ASCII
        // goes 16 bytes at a time and the runs seldom stop to look further;
        // near the end of what can be known, down to its last four bytes.
        const ptrdiff_t keep = extend(known, p, 1024) ? 16 : 4;
        if (known.end - p < keep) break;
        i = known_run(E, lens, out, i, max, &p, known.end, &flips, keep);
        if (i == max) return i;
        if (known.end - p >= keep) break;
      }
      if (p != from) continue;
    }
    unsigned b = *p;
    // ASCII bytes are characters of their own (scan_form makes sure).
    while (b - 1 < 0x7F) {
      out[i++] = b;
      if (i == max) return i;
      b = *++p;
    }
    uint64_t e = E[b];
    if (xn_flat_state(e) == XN_ST_CHAR) {
      out[i] = b;
      if (b == 0) return i;
      ++i;
      ++p;
      continue;
    }
    if (lens != nullptr && changes <= kOften) {
      // Runs of characters of two and three bytes whose length the first
      // byte tells: the next character's place does not wait on the table.
      // The third byte is read only after a second one that is no
      // terminator; anything else goes on below.
      const unsigned char* const from = p;
      for (;;) {
        const uint32_t c0 = *p;
        const uint64_t e0 = E[c0];
        if (xn_flat_state(e0) != XN_ST_PREFIX) break;
        const uint32_t c1 = p[1];
        if (c1 == 0) break;
        const uint64_t e1 = E[xn_flat_child(e0) + c1];
        const int l = lens[c0];
        if (static_cast<unsigned>(l - 2) > 1) break;
        // Two and three bytes without a branch between them: the third
        // byte's place is the second's again for a character of two.
        const uint32_t three = l == 3 ? 1 : 0;
        const uint32_t c2 = p[1 + three];
        const uint64_t e2 = E[xn_flat_child(e1) + c2];
        const uint32_t ok2 = static_cast<uint32_t>(xn_flat_state(e1) == XN_ST_CHAR);
        const uint32_t ok3 = static_cast<uint32_t>(xn_flat_state(e1) == XN_ST_PREFIX) &
                             static_cast<uint32_t>(c2 != 0) & static_cast<uint32_t>(xn_flat_state(e2) == XN_ST_CHAR);
        if (((three & ok3) | (~three & ok2 & 1)) == 0) break;
        const xn_wcval v2 = (c0 << 8) | c1;
        const xn_wcval v = three ? (v2 << 8) | c2 : v2;
        out[i++] = v;
        p += l;
        if (i == max) return i;
      }
      if (p != from) continue;
    }
    if (changes > kOften && xn_flat_state(e) == XN_ST_PREFIX && p[1] != 0) {
      // The third byte is read only where the walk reads it: after a
      // second byte that continues the character (else p[1] is read again).
      const uint32_t b1 = p[1];
      const uint64_t e1 = E[xn_flat_child(e) + b1];
      const uint64_t three = 0 - (e1 & XN_ST_PREFIX);  // all ones when e1 is a prefix
      const uint32_t b2 = p[1 + (three & 1)];
      const uint64_t e2 = E[xn_flat_child(e1) + b2];
      const uint64_t last = e1 ^ ((e1 ^ e2) & three);
      const uint32_t v2 = (b << 8) | b1, v3 = (v2 << 8) | b2;
      if ((last & 0xFF) == XN_ST_CHAR && (b2 != 0 || three == 0)) {
        out[i++] = v2 ^ ((v2 ^ v3) & static_cast<uint32_t>(three));
        const int len = 2 + static_cast<int>(three & 1);
        p += len;
        changes += (len != prev ? 32 : 0) - (changes >> 5);
        prev = len;
        continue;
      }
    }
    xn_wcval v = b;
    int len = 1;
    while (xn_flat_state(e) == XN_ST_PREFIX) {
      b = p[len++];
      if (b == 0) break;  // the terminator ends the string inside the character
      v = (v << 8) | b;
      e = E[xn_flat_child(e) + b];
    }
    if (b == 0 || xn_flat_state(e) != XN_ST_CHAR) {
      set_error(loc, XN_EILSEQ);
      return -1;
    }
    out[i++] = v;
    p += len;
    changes += (len != prev ? 32 : 0) - (changes >> 5);
    prev = len;
  }
  return i;
}

// The flat form of the record's character-type trie when the fast scan can
// stand in for the walk: made without values (so entries that are no prefix
// hold no child), ASCII bytes are characters and the terminator is one zero
// byte. NULL otherwise.
const xn_trieflat* scan_form(const xn_locrec* loc) {
  const xn_trie* t = ctype_of(loc);
  if (t == nullptr || t->flat == nullptr || t->flat->with_values || !t->flat->ascii_chars || qvr::term_len(loc) != 1)
    return nullptr;
  return t->flat;
}

}  // namespace

// Returns the byte length of the character at s (at most n bytes examined),
// 0 for the NUL character or a null s; -1 with error 7 when n is 0 or less
// or the character is incomplete within n, error 1 when it is illegal.
QVR_API int xn_full_mblen(xn_locrec* loc, const unsigned char* s, int n) {
  if (s == nullptr) return 0;
  mb_walk w = step(loc, s, n);
  if (w.err != 0) return -1;
  return w.v == 0 ? 0 : w.len;
}

// As xn_full_mblen, but the NUL character gives its length.
QVR_API int _qvr_xn_full_mblen(xn_locrec* loc, const unsigned char* s, int n) {
  if (s == nullptr) return 0;
  mb_walk w = step(loc, s, n);
  return w.err != 0 ? -1 : w.len;
}

// Stores the wide value of the character at s (n bytes available, or -1 for
// the rest of a terminated string) in out; returns its length, 0 for the NUL
// character or a null s, -1 with error 1 (illegal) or 7 (incomplete).
QVR_API int _qvr_xn_full_mbtowc(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int n) {
  if (s == nullptr) return 0;
  if (n == -1) {
    int total = xn_mbsbytes(loc, s);
    if (total == 0) return -1;
    n = total - qvr::term_len(loc);
  }
  mb_walk w = step(loc, s, n);
  if (w.err != 0) return -1;
  if (out != nullptr) *out = w.v;
  return w.v == 0 ? 0 : w.len;
}

// As _qvr_xn_full_mbtowc with a byte count: a null s gives 0, n of 0 or less
// gives -1 and error 7.
QVR_API int xn_full_mbtowc(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int n) {
  if (s == nullptr) return 0;
  if (n <= 0) {
    set_error(loc, XN_EINVAL);
    return -1;
  }
  return _qvr_xn_full_mbtowc(loc, out, s, n);
}

// Writes the encoding of v into out and returns the number of bytes; -1 with
// error 1 when v is not a character of the code set, error 2 when out is
// null.
QVR_API int xn_full_wctomb(xn_locrec* loc, unsigned char* out, xn_wcval v) {
  if (out == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  return encode(loc, out, v);
}

// Returns the number of bytes that encode v (1 in a single-byte code set
// without a lookup); -1 with error 1 when v is not a character.
QVR_API int xn_wclen(xn_locrec* loc, xn_wcval v) {
  if (loc != nullptr && loc->single_byte) return 1;
  if (!is_char(loc, v)) return -1;
  return qvr::encoded_len(v, ctype_of(loc)->shortest);
}

// Converts multibyte text to at most max wide values: nbytes bytes, or up to
// and including the terminator when nbytes is -1 (the terminator's 0 is
// stored when room is left and not counted). Returns the values stored, or
// -1 with error 1 on an illegal character or one that passes the end, error
// 2 for a null s, error 9 for a bad count or a null out with room.
QVR_API int _qvr_xn_im_mbfstowcfs(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int nbytes,
                                  int max) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (nbytes < -1 || max < 0 || (out == nullptr && max > 0)) {
    set_error(loc, XN_EINDEX);
    return -1;
  }
  if (const xn_trieflat* f = scan_form(loc)) {
    if (nbytes >= 0) return flat_mbstowcs(loc, f, out, s, s + nbytes, max);
    return flat_mbstowcs_term(loc, f, out, s, max);
  }
  const xn_trie* t = ctype_of(loc);
  const unsigned char* p = s;
  int i = 0;
  // Characters of one byte are decided by the root alone.
  const unsigned char* root = (t != nullptr && t->root != nullptr) ? t->root->state : nullptr;
  if (nbytes == -1) {
    while (i < max) {
      if (root != nullptr && root[*p] == XN_ST_CHAR) {
        out[i] = *p;
        if (*p == 0) return i;
        ++i;
        ++p;
        continue;
      }
      mb_walk w = qvr::walk_term(loc, t, p);
      if (w.err != 0) {
        set_error(loc, XN_EILSEQ);
        return -1;
      }
      out[i] = w.v;
      if (w.v == 0) return i;
      ++i;
      p += w.len;
    }
    return i;
  }
  const unsigned char* end = s + nbytes;
  while (i < max && p < end) {
    if (root != nullptr && root[*p] == XN_ST_CHAR) {
      out[i++] = *p++;
      continue;
    }
    mb_walk w = walk_char(t, p, static_cast<int>(end - p));
    if (w.err != 0) {
      set_error(loc, XN_EILSEQ);
      return -1;
    }
    out[i++] = w.v;
    p += w.len;
  }
  return i;
}

// Terminated form of _qvr_xn_im_mbfstowcfs.
QVR_API int im_mbstowcs(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int max) {
  return _qvr_xn_im_mbfstowcfs(loc, out, s, -1, max);
}

// Single-byte form: each byte becomes its value. The terminated form stops
// after the zero byte (stored when max allows) and returns the count before
// it; the counted form copies min(nbytes, max) bytes. Errors as above.
QVR_API int _qvr_xn_is_mbfstowcfs(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int nbytes,
                                  int max) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (nbytes < -1 || max < 0 || (out == nullptr && max > 0)) {
    set_error(loc, XN_EINDEX);
    return -1;
  }
  int i = 0;
  if (nbytes == -1) {
    for (; i < max; ++i) {
      out[i] = s[i];
      if (s[i] == 0) return i;
    }
    return i;
  }
  int n = nbytes < max ? nbytes : max;
  for (; i < n; ++i) out[i] = s[i];
  return n;
}

// Terminated form of _qvr_xn_is_mbfstowcfs.
QVR_API int is_mbstowcs(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int max) {
  return _qvr_xn_is_mbfstowcfs(loc, out, s, -1, max);
}

namespace {

// Shared walk of the wide-to-multibyte conversions (results as below); single selects the
// single-byte rule (one byte per value).
int wcs_to_mbs(xn_locrec* loc, unsigned char* out, const xn_wcval* ws, int count, int size, bool single) {
  if (count == 0) return 0;
  if (ws == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (count < -1 || size < 0 || (out == nullptr && size > 0)) {
    set_error(loc, XN_EINDEX);
    return -1;
  }
  int m = single ? 1 : qvr::term_len(loc);
  // Where every byte below 0x80 is a character of its own, those values
  // are their bytes.
  const xn_trie* t = ctype_of(loc);
  const bool ascii = !single && m == 1 && t != nullptr && !loc->single_byte && t->root != nullptr &&
                     t->flat != nullptr && t->flat->ascii_chars;
  long written = 0;
  for (long i = 0; count == -1 || i < count; ++i) {
    xn_wcval v = ws[i];
    if (ascii && v - 1 < 0x7F) {
      if (written + 1 > size) break;
      out[written++] = static_cast<unsigned char>(v);
      continue;
    }
    int k = single ? 1 : qvr::encoded_len(v, m);
    if (written + k > size) break;
    if (count == -1 && v == 0) {
      if (single)
        out[written] = 0;
      else
        xn_mbsterm(loc, out + written);
      break;
    }
    if (single || (loc != nullptr && loc->single_byte)) {
      if (v > 255) {
        set_error(loc, XN_EILSEQ);
        return -1;
      }
      out[written] = static_cast<unsigned char>(v);
    } else if (encode(loc, out + written, v) < 0) {
      return -1;
    }
    written += k;
  }
  return static_cast<int>(written);
}

}  // namespace

// Converts count wide values (-1: up to the terminating 0, which writes the
// terminator when it fits) into at most size bytes. Returns the bytes
// written without the terminator; running out of room ends the conversion
// early without an error. -1 with error 1 for a value that is not a
// character, error 2 for a null ws, error 9 for bad counts.
QVR_API int _qvr_xn_full_wcstombs(xn_locrec* loc, unsigned char* out, const xn_wcval* ws, int count, int size) {
  return wcs_to_mbs(loc, out, ws, count, size, false);
}

// Terminated form of _qvr_xn_full_wcstombs.
QVR_API int xn_full_wcstombs(xn_locrec* loc, unsigned char* out, const xn_wcval* ws, int size) {
  return wcs_to_mbs(loc, out, ws, -1, size, false);
}

// Single-byte form: one byte per value, values of 256 or more give error 1.
QVR_API int _qvr_xn_is_wcstombs(xn_locrec* loc, unsigned char* out, const xn_wcval* ws, int count, int size) {
  return wcs_to_mbs(loc, out, ws, count, size, true);
}

// Terminated form of _qvr_xn_is_wcstombs.
QVR_API int is_wcstombs(xn_locrec* loc, unsigned char* out, const xn_wcval* ws, int size) {
  return wcs_to_mbs(loc, out, ws, -1, size, true);
}

// Returns the byte after the character at s (the NUL character included);
// null with error 1 when the character is illegal, error 2 for a null s.
QVR_API unsigned char* xn_full_mbsnext(xn_locrec* loc, const unsigned char* s) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return nullptr;
  }
  mb_walk w = qvr::walk_term(loc, ctype_of(loc), s);
  if (w.err != 0) {
    set_error(loc, XN_EILSEQ);
    return nullptr;
  }
  return const_cast<unsigned char*>(s + w.len);
}

// As xn_full_mbsnext within n bytes: error 7 when n is 0 or less or the
// character is incomplete, error 1 when it is illegal.
QVR_API unsigned char* _qvr_xn_full_mbsnext(xn_locrec* loc, const unsigned char* s, int n) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return nullptr;
  }
  mb_walk w = step(loc, s, n);
  return w.err != 0 ? nullptr : const_cast<unsigned char*>(s + w.len);
}

// Returns the start of the character that holds the byte just before target,
// stepping whole characters from start. Null with error 5 when target is not
// after start, error 7 when a character crosses target, error 1 when one is
// illegal.
QVR_API unsigned char* xn_full_mbsprev(xn_locrec* loc, const unsigned char* start, const unsigned char* target) {
  if (start == nullptr || target == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return nullptr;
  }
  if (target <= start) {
    set_error(loc, XN_ERANGE);
    return nullptr;
  }
  if (loc != nullptr && loc->single_byte) return const_cast<unsigned char*>(target - 1);
  const unsigned char* p = start;
  for (;;) {
    int left = static_cast<int>(target - p);
    int l = _qvr_xn_full_mblen(loc, p, left);
    if (l < 0) return nullptr;
    if (p + l == target) return const_cast<unsigned char*>(p);
    p += l;
  }
}

// Returns the offset of target within the character that holds it (0 when
// target begins a character) and stores that character's length in *len.
// -1 with *len 0 and error 7 when target lies before start, error 1 when a
// character on the way is illegal.
QVR_API int xn_full_charoffset(xn_locrec* loc, const unsigned char* start, const unsigned char* target, int* len) {
  if (len != nullptr) *len = 0;
  if (start == nullptr || target == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (target < start) {
    set_error(loc, XN_EINVAL);
    return -1;
  }
  if (loc != nullptr && loc->single_byte) {
    if (len != nullptr) *len = 1;
    return 0;
  }
  const unsigned char* p = start;
  for (;;) {
    const unsigned char* q = xn_full_mbsnext(loc, p);
    if (q == nullptr) return -1;
    if (q > target) {
      if (len != nullptr) *len = static_cast<int>(q - p);
      return static_cast<int>(target - p);
    }
    p = q;
  }
}

// Writes the terminator (the shortest length of zero bytes) at s; returns
// its length.
QVR_API int xn_mbsterm(xn_locrec* loc, unsigned char* s) {
  int m = qvr::term_len(loc);
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  memset(s, 0, static_cast<size_t>(m));
  return m;
}

// Returns the terminator's length when s points at a terminator, else 0.
QVR_API int xn_ismbsterm(xn_locrec* loc, const unsigned char* s) {
  if (s == nullptr) return 0;
  int m = qvr::term_len(loc);
  for (int i = 0; i < m; ++i)
    if (s[i] != 0) return 0;
  return m;
}

// Returns the bytes of a terminated string with its terminator; 0 for a null
// s or an illegal character (error 1).
QVR_API int xn_mbsbytes(xn_locrec* loc, const unsigned char* s) {
  if (s == nullptr) return 0;
  int m = qvr::term_len(loc);
  if (loc != nullptr && loc->single_byte) return static_cast<int>(strlen(reinterpret_cast<const char*>(s))) + m;
  long total = 0;
  for (;;) {
    int l = term_mblen(loc, s + total);
    if (l < 0) return 0;
    if (l == 0) break;
    total += l;
    if (total > INT_MAX - 8) {
      set_error(loc, XN_EINDEX);
      return 0;
    }
  }
  return static_cast<int>(total) + m;
}

// Returns the number of characters before the terminator; -1 on an illegal
// character (error 1).
QVR_API int im_mbslen(xn_locrec* loc, const unsigned char* s) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  int count = 0;
  for (;;) {
    int l = term_mblen(loc, s);
    if (l < 0) return -1;
    if (l == 0) return count;
    ++count;
    s += l;
  }
}

// Returns the number of characters in nbytes bytes (-1: the terminated
// string without its terminator); a NUL character counts as one. -1 with
// error 1 when a character is illegal or passes the end.
QVR_API int _qvr_xn_im_mbfslen(xn_locrec* loc, const unsigned char* s, int nbytes) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  if (nbytes < -1) {
    set_error(loc, XN_EINDEX);
    return -1;
  }
  if (nbytes == -1) {
    int total = xn_mbsbytes(loc, s);
    if (total == 0) return -1;
    nbytes = total - qvr::term_len(loc);
  }
  if (loc != nullptr && loc->single_byte) return nbytes;
  const xn_trie* t = ctype_of(loc);
  int count = 0;
  int i = 0;
  int m = qvr::term_len(loc);
  while (i < nbytes) {
    if (nbytes - i >= m && xn_ismbsterm(loc, s + i)) {
      ++count;
      i += m;
      continue;
    }
    mb_walk w = walk_char(t, s + i, nbytes - i);
    if (w.err != 0) {
      set_error(loc, XN_EILSEQ);
      return -1;
    }
    ++count;
    i += w.len;
  }
  return count;
}

// Returns the number of values before the 0 (0 for a null ws).
QVR_API int xn_wcslen(const xn_wcval* ws) {
  if (ws == nullptr) return 0;
  int n = 0;
  while (ws[n] != 0) ++n;
  return n;
}

// Returns the size in bytes of a wide string with its terminating 0.
QVR_API int xn_wcsbytes(const xn_wcval* ws) { return (xn_wcslen(ws) + 1) * 4; }
