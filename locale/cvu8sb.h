// UTF-8 to a single-byte code set through a two-level table: the value of
// each character the direct UTF-8 decoder takes (one to three bytes of the
// Basic Multilingual Plane, no surrogates, no overlong forms) picks a page
// by its high byte and its output byte within the page. The table is made
// at load by walking the converter's flat table for the UTF-8 form of every
// such character, so it says what the general routine would do; a
// character that is not a plain one-byte mapping there (no character, a
// substitution, another length) holds the stop marker, and the routine
// stops before it for the general routine to take on, with its errors and
// flags. It never allocates and never writes past the bytes it produces.
#pragma once

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

#include "locale/cvfast.h"
#include "locale/trieflat.h"

namespace qvr::cvfast {

// The table: 256 page offsets (in entries, from the first page) by the high
// byte of the value, then the pages of 256 entries each; pages with the same
// entries are stored once. An entry is the output byte, or kU8sbStop.
inline constexpr uint16_t kU8sbStop = 0x100;
inline constexpr int kU8sbIndex = 256;

// Makes the table for the flat table f (made with its values); NULL when
// memory runs out. Allocates through xn_alloc; release with xn_release.
uint16_t* make_utf8_sb(const xn_trieflat* f);

// The entry for the value cp (below 0x10000).
inline unsigned utf8_sb_entry(const uint16_t* tab, unsigned cp) {
  return tab[kU8sbIndex + tab[cp >> 8] + (cp & 0xFF)];
}

// The output bytes of the characters that start in the 16-byte block at p
// (p + 18 readable, see utf8_block_starts), in order in stage (room for 17
// bytes): returns their number and the bytes they take in *used, or 0 when
// the block holds anything utf8_block_starts does not take or a character
// whose entry is the stop marker. ASCII bytes are their own output (the
// table is made only where they are), so only the other characters are
// looked up.
[[gnu::flatten]] inline int utf8_sb_block(const uint16_t* tab, const unsigned char* p, unsigned char* stage, int* used) {
  unsigned starts;
  if (!utf8_block_starts(p, &starts, used)) return 0;
  // The block's bytes, with the byte of each character of two and three
  // bytes put at its first byte. The first four such characters are taken
  // without a branch on whether there are that many (a missing one is
  // looked up at the last position, counts for nothing and is put in the
  // spare byte 16), the rest in a loop, which most blocks of text that is
  // not mostly such characters never enter.
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  unsigned char bytes[17];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), x);
  unsigned any = 0;
  unsigned m = starts & static_cast<unsigned>(_mm_movemask_epi8(x));
  auto next = [&]() {
    const unsigned has = m != 0 ? 1u : 0u;
    const int i = __builtin_ctz(m | 0x8000u);
    const unsigned b0 = p[i], b1 = p[i + 1] & 0x3Fu, b2 = p[i + 2] & 0x3Fu;
    const unsigned cp = b0 >= 0xE0 ? (b0 & 0x0Fu) << 12 | b1 << 6 | b2 : (b0 & 0x1Fu) << 6 | b1;
    const unsigned v = utf8_sb_entry(tab, cp);
    any |= v & (0u - has);
    bytes[has ? i : 16] = static_cast<unsigned char>(v);
    m &= m - 1;
  };
  next();
  next();
  next();
  next();
  while (m != 0) next();
  if (any >= kU8sbStop) return 0;
  // Kept where a character starts: no branch on how many there are.
  int k = 0;
  unsigned bits = starts;
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    stage[k] = bytes[i];
    k += static_cast<int>(bits & 1);
    bits >>= 1;
  }
  return k;
}

// Converts from s up to the first character the table does not take plainly
// or that does not fit. Runs of 16 ASCII bytes are copied as a vector, other
// 16-byte blocks go through utf8_sb_block, and a block that does not (and
// the end of the input) a character at a time. With out NULL it only counts
// the room.
inline void utf8_sb(const uint16_t* tab, Span& s) {
  const unsigned char* p = s.in;
  const unsigned char* const end = p + s.n;
  unsigned char* o = s.out;
  int room = s.room;
  while (p < end) {
    // Where the character-at-a-time steps below hand back to the blocks.
    const unsigned char* until = end;
    // A block needs 2 bytes of slack after it (a character that starts in
    // it reaches 2 bytes past it) and room for 16 bytes of output.
    if (end - p >= 18 && room >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (_mm_movemask_epi8(x) == 0) {
        if (o != nullptr) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x);
          o += 16;
        }
        p += 16;
        room -= 16;
        continue;
      }
      unsigned char stage[17];
      int used = 0;
      const int k = utf8_sb_block(tab, p, stage, &used);
      if (k != 0) {
        if (o != nullptr) {
          copy_staged(o, stage, k);
          o += k;
        }
        p += used;
        room -= k;
        continue;
      }
      // The block holds something else: its characters one by one, then
      // the blocks again.
      until = p + 16;
    }
    while (p < until) {
      uint32_t w = 0, cp;
      const size_t have = end - p < 4 ? static_cast<size_t>(end - p) : 4;
      memcpy(&w, p, have);
      const uint32_t len = utf8_decode(w, &cp);
      // Short of four bytes, the zeros read in place of the missing ones
      // are no continuation bytes, so a character cut by the end is not
      // taken.
      if (len == 0 || len > have || room < 1) goto done;
      const unsigned v = utf8_sb_entry(tab, cp);
      if (v >= kU8sbStop) goto done;
      if (o != nullptr) *o++ = static_cast<unsigned char>(v);
      --room;
      p += len;
    }
  }
done:
  s.n -= static_cast<int>(p - s.in);
  s.in = p;
  s.out = o;
  s.room = room;
}

}  // namespace qvr::cvfast
