// Fast paths of the stateless conversion routines over counted input: the
// flat form of the first table instead of the tree walk, ASCII text a word
// or a vector at a time where the table copies or widens it, the copy of
// single-byte text that converts to itself, and UTF-8 to UCS-2 decoded
// directly when the table is exactly that mapping. Each one converts what it
// can and stops before the first character it does not handle plainly (not
// a character, incomplete, no mapping, no room), which the general routine
// then takes on, with its errors and messages; so the results are the
// general routine's. None allocates; none writes past the bytes it produces.
#pragma once

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

#include "locale/trie.h"
#include "locale/trieflat.h"
#include "qvrloc.h"

namespace qvr::cvfast {

// The positions of one conversion; out NULL counts only.
struct Span {
  const unsigned char* in;
  int n;
  unsigned char* out;
  int room;
};

// After the routine of cv has been chosen: makes the flat form of the first
// table where a fast path can use it and notes how ASCII text and (single
// byte) unchanged bytes convert and whether the table is UTF-8 to UCS-2.
// A converter for which nothing can be made keeps its general routine.
void prepare(xn_cvrec* cv, int kind);
enum { kGeneral = 0, kUnitsOut = 2, kSingle = 3 };

// Copies the n bytes (at most 32) of stage to o, no byte more.
inline void copy_staged(unsigned char* o, const unsigned char* stage, int n) {
  if (n >= 16) {
    memcpy(o, stage, 16);
    memcpy(o + n - 16, stage + n - 16, 16);
  } else if (n >= 8) {
    memcpy(o, stage, 8);
    memcpy(o + n - 8, stage + n - 8, 8);
  } else if (n >= 4) {
    memcpy(o, stage, 4);
    memcpy(o + n - 4, stage + n - 4, 4);
  } else {
    for (int i = 0; i < n; ++i) o[i] = stage[i];
  }
}

// The general (kKind 0) and units-out (kKind 2) routines.
template <int kKind>
inline void general(const xn_trieflat* f, Span& s, int& sub) {
  const uint64_t* E = f->entries;
  const unsigned char* p = s.in;
  const unsigned char* const end = p + s.n;
  unsigned char* o = s.out;
  int room = s.room;
  // 1: ASCII bytes are copied, 2: widened to 16-bit units (low byte first).
  const int ascii = o != nullptr ? f->conv_ascii : 0;
  int ascii_runs = 16;
  const uint8_t* const lens = f->lens_by_lead ? f->lead_len : nullptr;
  while (p < end) {
    // Characters to take before the next word: one while the text is
    // mostly ASCII (the plain step below is the quicker one then), else
    // eight through the staging block.
    int chars = 8;
    if (ascii != 0 && end - p >= 8 && room >= 16) {
      // The ASCII bytes before the next other byte, eight at most.
      uint64_t w;
      memcpy(&w, p, 8);
      const uint64_t high = w & 0x8080808080808080ull;
      int k = high == 0 ? 8 : __builtin_ctzll(high) >> 3;
      if (k < 8) {
        // Eight times the recent mean of k: at 2 and more, ASCII runs are
        // long enough that copying them here and taking one character
        // before the next word wins; below, the staging block takes them
        // with the other characters.
        ascii_runs += k - (ascii_runs >> 3);
        if (ascii_runs >= 16) chars = 1;
        else k = 0;
      }
      if (ascii == 1) {
        if (k == 8) memcpy(o, p, 8);
        else
          for (int i = 0; i < k; ++i) o[i] = p[i];
        o += k;
        room -= k;
      } else {
        if (k == 8) {
          __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(x, _mm_setzero_si128()));
        } else {
          for (int i = 0; i < k; ++i) {
            o[2 * i] = p[i];
            o[2 * i + 1] = 0;
          }
        }
        o += 2 * k;
        room -= 2 * k;
      }
      p += k;
      if (k == 8) continue;
    }
    if (chars == 1) {
      uint64_t e = E[*p];
      int len = 1;
      while (xn_flat_state(e) == XN_ST_PREFIX) {
        if (p + len >= end) goto done;
        e = E[xn_flat_child(e) + p[len]];
        ++len;
      }
      if (xn_flat_state(e) != XN_ST_CHAR) break;
      const unsigned flag = xn_flat_byte(e, 0);
      if (flag < 8) break;
      const int olen = kKind == 2 ? 2 : static_cast<int>(flag & 7);
      if (olen > room) break;
      if (flag & 0x20) sub = 1;
      if (o != nullptr) {
        if (kKind == 2) {
          o[0] = static_cast<unsigned char>(xn_flat_byte(e, 2));
          o[1] = static_cast<unsigned char>(xn_flat_byte(e, 1));
        } else {
          switch (olen) {
            case 4: o[3] = static_cast<unsigned char>(xn_flat_byte(e, 4)); [[fallthrough]];
            case 3: o[2] = static_cast<unsigned char>(xn_flat_byte(e, 3)); [[fallthrough]];
            case 2: o[1] = static_cast<unsigned char>(xn_flat_byte(e, 2)); [[fallthrough]];
            case 1: o[0] = static_cast<unsigned char>(xn_flat_byte(e, 1)); [[fallthrough]];
            default: break;
          }
        }
        o += olen;
      }
      room -= olen;
      p += len;
      continue;
    }
    // Then the characters, their target bytes put together in a
    // local block (four bytes stored for each, whatever its length, so no
    // branch waits on the length) and copied out as produced.
    unsigned char stage[8 * 4];
    int staged = 0;
    bool stop = false;
    for (int c = 0; c < chars && p < end; ++c) {
      const unsigned b0 = *p;
      uint64_t e = E[b0];
      int len = 1;
      if (end - p >= 2) {
        // The first two levels without a branch on whether the first byte
        // is a character of its own: the second byte's entry is looked up
        // either way (under the root when there is no child) and kept only
        // under a prefix.
        const uint64_t keep = 0 - static_cast<uint64_t>(xn_flat_state(e) == XN_ST_PREFIX);
        const uint64_t e1 = E[(xn_flat_child(e) & static_cast<uint32_t>(keep)) + p[1]];
        e = (e1 & keep) | (e & ~keep);
        len += static_cast<int>(keep & 1);
      }
      while (xn_flat_state(e) == XN_ST_PREFIX) {
        if (p + len >= end) {
          stop = true;
          break;
        }
        e = E[xn_flat_child(e) + p[len]];
        ++len;
      }
      if (stop || xn_flat_state(e) != XN_ST_CHAR) {
        stop = true;
        break;
      }
      const unsigned flag = xn_flat_byte(e, 0);
      const int olen = kKind == 2 ? 2 : static_cast<int>(flag & 7);
      if (flag < 8 || olen > room) {
        stop = true;
        break;
      }
      if (flag & 0x20) sub = 1;
      uint32_t t = static_cast<uint32_t>(e >> 16);  // target bytes 0-3
      if (kKind == 2) t = ((t >> 8) & 0xFF) | ((t & 0xFF) << 8);
      memcpy(stage + staged, &t, 4);
      staged += olen;
      room -= olen;
      // Where the first byte tells the length, the next character's place
      // does not wait on the table.
      p += lens != nullptr ? lens[b0] : len;
    }
    if (o != nullptr) {
      copy_staged(o, stage, staged);
      o += staged;
    }
    if (stop) break;
  }
done:
  s.n -= static_cast<int>(p - s.in);
  s.in = p;
  s.out = o;
  s.room = room;
}

// How a UTF-8 lead byte (by its high four bits) starts a character that the
// direct decoder takes: the bits its first four bytes (little-endian) must
// show, the smallest value it may encode, its length and how the value is
// put together from the first three bytes. Leads it does not take never
// match (mask 0, value 1).
struct Utf8Lead {
  uint32_t mask, match, min, len;
  uint8_t keep0, shift0, keep1, shift1, keep2, pad[3];
};
inline constexpr Utf8Lead kUtf8Lead[16] = {
    {0x80, 0, 0, 1, 0x7F, 0, 0, 0, 0, {}},
    {0x80, 0, 0, 1, 0x7F, 0, 0, 0, 0, {}},
    {0x80, 0, 0, 1, 0x7F, 0, 0, 0, 0, {}},
    {0x80, 0, 0, 1, 0x7F, 0, 0, 0, 0, {}},
    {0x80, 0, 0, 1, 0x7F, 0, 0, 0, 0, {}},
    {0x80, 0, 0, 1, 0x7F, 0, 0, 0, 0, {}},
    {0x80, 0, 0, 1, 0x7F, 0, 0, 0, 0, {}},
    {0x80, 0, 0, 1, 0x7F, 0, 0, 0, 0, {}},
    {0, 1, 0, 1, 0, 0, 0, 0, 0, {}},
    {0, 1, 0, 1, 0, 0, 0, 0, 0, {}},
    {0, 1, 0, 1, 0, 0, 0, 0, 0, {}},
    {0, 1, 0, 1, 0, 0, 0, 0, 0, {}},
    {0xC0E0, 0x80C0, 0x80, 2, 0x1F, 6, 0x3F, 0, 0, {}},
    {0xC0E0, 0x80C0, 0x80, 2, 0x1F, 6, 0x3F, 0, 0, {}},
    {0xC0C0F0, 0x8080E0, 0x800, 3, 0x0F, 12, 0x3F, 6, 0x3F, {}},
    {0, 1, 0, 1, 0, 0, 0, 0, 0, {}},
};

// Decodes the character whose first four bytes are w (little-endian): its
// value in *cp, its length as the result, 0 when the direct decoder does not
// take it (not a character of one to three bytes, or a surrogate).
inline uint32_t utf8_decode(uint32_t w, uint32_t* cp) {
  const Utf8Lead& l = kUtf8Lead[(w >> 4) & 0xF];
  const uint32_t v = ((w & l.keep0) << l.shift0) | (((w >> 8) & l.keep1) << l.shift1) | ((w >> 16) & l.keep2);
  const uint32_t bad = ((w & l.mask) ^ l.match) | static_cast<uint32_t>(v < l.min) |
                       static_cast<uint32_t>((v & 0xF800) == 0xD800);
  *cp = v;
  return bad ? 0 : l.len;
}

// The positions where characters start in the 16-byte block at p (p + 18
// readable), as the bits of *starts, when every character that starts there
// is one of the direct decoder's and no byte of the block is left over; the
// bytes the characters take (16 to 18) in *used. Returns false when the
// block holds anything else (the caller then goes a character at a time).
inline bool utf8_block_starts(const unsigned char* p, unsigned* starts, int* used) {
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i sign = _mm_set1_epi8(static_cast<char>(0x80));
  auto below = [&](__m128i v, int lim) {  // bytes of v (as unsigned) below lim
    return _mm_cmplt_epi8(_mm_xor_si128(v, sign), _mm_set1_epi8(static_cast<char>(lim - 0x80)));
  };
  const unsigned ascii = static_cast<unsigned>(_mm_movemask_epi8(b0));  // bit set: not ASCII
  const unsigned lt_c0 = static_cast<unsigned>(_mm_movemask_epi8(below(b0, 0xC0)));
  const unsigned lt_c2 = static_cast<unsigned>(_mm_movemask_epi8(below(b0, 0xC2)));
  const unsigned lt_e0 = static_cast<unsigned>(_mm_movemask_epi8(below(b0, 0xE0)));
  const unsigned lt_f0 = static_cast<unsigned>(_mm_movemask_epi8(below(b0, 0xF0)));
  const unsigned cont = ascii & lt_c0;                 // 0x80-0xBF
  const unsigned lead2 = ~lt_c2 & lt_e0 & 0xFFFF;      // 0xC2-0xDF
  const unsigned lead3 = ~lt_e0 & lt_f0 & 0xFFFF;      // 0xE0-0xEF
  const unsigned ascii_bits = ~ascii & 0xFFFF;
  // Bytes 16 and 17: continuation or not.
  const unsigned c16 = (p[16] & 0xC0) == 0x80 ? 1u : 0u, c17 = (p[17] & 0xC0) == 0x80 ? 1u : 0u;
  const unsigned cont18 = cont | (c16 << 16) | (c17 << 17);
  // The continuation bytes the leads claim, and every byte of the block is
  // a lead or claimed: no lead byte this decoder leaves to the table, no
  // stray continuation byte, no character cut short.
  const unsigned claimed = ((lead2 | lead3) << 1) | (lead3 << 2);
  if ((ascii_bits | lead2 | lead3 | cont) != 0xFFFF) return false;
  if ((claimed & ~cont18) != 0 || (cont & ~claimed) != 0) return false;
  // Overlong three-byte forms (E0 then 80-9F) and surrogates (ED then A0-BF).
  const unsigned e0 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b0, _mm_set1_epi8(static_cast<char>(0xE0)))));
  const unsigned ed = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b0, _mm_set1_epi8(static_cast<char>(0xED)))));
  const unsigned next_lo = static_cast<unsigned>(_mm_movemask_epi8(below(b1, 0xA0)));  // of the byte after
  if ((e0 & next_lo) != 0 || (ed & ~next_lo & 0xFFFF) != 0) return false;
  *starts = ascii_bits | lead2 | lead3;
  *used = 16 + static_cast<int>((claimed >> 16) != 0) + static_cast<int>((claimed >> 17) != 0);
  return true;
}

// What utf8_block_starts gives, and the value of each position of the block
// as the start of a character in vals[0..15]. Each position's value is made
// for all three lengths at once and the one its lead byte asks for kept, so
// no step waits for the length before it.
inline bool utf8_block_values(const unsigned char* p, uint16_t* vals, unsigned* starts, int* used) {
  if (!utf8_block_starts(p, starts, used)) return false;
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
  // Values of each position as the start of a one, two and three byte
  // character, in 16-bit lanes.
  const __m128i z = _mm_setzero_si128();
  const __m128i m3f = _mm_set1_epi16(0x3F);
  for (int h = 0; h < 2; ++h) {
    const __m128i x0 = h == 0 ? _mm_unpacklo_epi8(b0, z) : _mm_unpackhi_epi8(b0, z);
    const __m128i x1 = _mm_and_si128(h == 0 ? _mm_unpacklo_epi8(b1, z) : _mm_unpackhi_epi8(b1, z), m3f);
    const __m128i x2 = _mm_and_si128(h == 0 ? _mm_unpacklo_epi8(b2, z) : _mm_unpackhi_epi8(b2, z), m3f);
    const __m128i v2 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(x0, _mm_set1_epi16(0x1F)), 6), x1);
    const __m128i v3 = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(x0, 12), _mm_slli_epi16(x1, 6)), x2);
    const __m128i is1 = _mm_cmplt_epi16(x0, _mm_set1_epi16(0x80));
    const __m128i is3 = _mm_cmpgt_epi16(x0, _mm_set1_epi16(0xDF));
    __m128i v = _mm_or_si128(_mm_and_si128(is3, v3), _mm_andnot_si128(is3, v2));
    v = _mm_or_si128(_mm_and_si128(is1, x0), _mm_andnot_si128(is1, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(vals + 8 * h), v);
  }
  return true;
}

// The 16-bit units of the characters that start in the 16-byte block at p
// (p + 18 readable), in units[0..] in order (units has room for 17), when
// every character there is one of the direct decoder's and no byte of the
// block is left over (utf8_block_values); returns the number of units and
// the bytes taken (16 to 18) in *used, or 0 when the block holds anything
// else.
inline int utf8_block(const unsigned char* p, uint16_t* units, int* used) {
  uint16_t vals[16];
  unsigned starts;
  if (!utf8_block_values(p, vals, &starts, used)) return 0;
  // Every position's value is stored, and kept (the place moves on) only
  // where a character starts: no branch on how many there are.
  int k = 0;
  for (int i = 0; i < 16; ++i) {
    units[k] = vals[i];
    k += static_cast<int>((starts >> i) & 1);
  }
  return k;
}

// UTF-8 to UCS-2 in host order (little-endian): characters of one to three
// bytes of the Basic Multilingual Plane without the surrogates. Runs of
// ASCII go 16 bytes at a time, other 16-byte blocks through utf8_block, and
// a block it does not take (and the end of the input) a character at a time.
inline void utf8_ucs2(Span& s) {
  const unsigned char* p = s.in;
  const unsigned char* const end = p + s.n;
  unsigned char* o = s.out;
  int room = s.room;
  // Blocks with 2 bytes of slack after them (a character that starts in a
  // block reaches 2 bytes past it) and room for a whole block's output.
  while (o != nullptr && end - p >= 18 && room >= 32) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(x) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(x, _mm_setzero_si128()));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi8(x, _mm_setzero_si128()));
      p += 16;
      o += 32;
      room -= 32;
      continue;
    }
    uint16_t units[17];
    int used = 0;
    const int k = utf8_block(p, units, &used);
    if (k == 0) break;
    copy_staged(o, reinterpret_cast<const unsigned char*>(units), 2 * k);
    p += used;
    o += 2 * k;
    room -= 2 * k;
  }
  // The rest one character at a time.
  while (p < end && room >= 2) {
    uint32_t w = 0, cp;
    const size_t have = end - p < 4 ? static_cast<size_t>(end - p) : 4;
    memcpy(&w, p, have);
    const uint32_t len = utf8_decode(w, &cp);
    // Short of four bytes, the zeros read in place of the missing ones are
    // no continuation bytes, so a character cut by the end is not taken.
    if (len == 0 || len > have) break;
    if (o != nullptr) {
      o[0] = static_cast<unsigned char>(cp & 0xFF);
      o[1] = static_cast<unsigned char>(cp >> 8);
      o += 2;
    }
    room -= 2;
    p += len;
  }
  s.n -= static_cast<int>(p - s.in);
  s.in = p;
  s.out = o;
  s.room = room;
}

// The single-byte routine's copy of the bytes outside [lo, hi], 16 at a
// time, up to end; returns where it stopped (at the first chunk that holds a
// byte of the range, or less than 16 bytes before end).
inline const unsigned char* copy_unchanged(const unsigned char* p, const unsigned char* end, unsigned char*& o,
                                           int lo, int hi) {
  const __m128i vlo = _mm_set1_epi8(static_cast<char>(lo));
  const __m128i vspan = _mm_set1_epi8(static_cast<char>(hi - lo));
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i d = _mm_sub_epi8(x, vlo);
    __m128i inside = _mm_cmpeq_epi8(_mm_min_epu8(d, vspan), d);
    if (_mm_movemask_epi8(inside) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x);
    p += 16;
    o += 16;
  }
  return p;
}

}  // namespace qvr::cvfast
