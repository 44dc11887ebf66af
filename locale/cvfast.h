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
  while (p < end) {
    if (ascii != 0 && end - p >= 8 && room >= 16) {
      // The ASCII bytes before the next other byte, eight at most.
      uint64_t w;
      memcpy(&w, p, 8);
      const uint64_t high = w & 0x8080808080808080ull;
      const int k = high == 0 ? 8 : __builtin_ctzll(high) >> 3;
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
    uint64_t e = E[*p];
    int len = 1;
    while (xn_flat_state(e) == XN_ST_PREFIX) {
      if (p + len >= end) goto done;
      e = E[xn_flat_child(e) + p[len]];
      ++len;
    }
    {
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
    }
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

// UTF-8 to UCS-2 in host order (little-endian): characters of one to three
// bytes of the Basic Multilingual Plane without the surrogates. Runs of
// ASCII go 16 bytes at a time; in other 16-byte blocks the characters are
// found from the block's lead bytes, so that decoding one does not wait for
// the length of the one before.
inline void utf8_ucs2(Span& s) {
  const unsigned char* p = s.in;
  const unsigned char* const end = p + s.n;
  unsigned char* o = s.out;
  int room = s.room;
  const __m128i top2 = _mm_set1_epi8(static_cast<char>(0xC0)), cont = _mm_set1_epi8(static_cast<char>(0x80));
  // Blocks with 4 bytes of slack after them (a character that starts in a
  // block reads up to 4 bytes) and room for a whole block's output.
  while (o != nullptr && end - p >= 20 && room >= 32) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(x) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(x, _mm_setzero_si128()));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi8(x, _mm_setzero_si128()));
      p += 16;
      o += 32;
      room -= 32;
      continue;
    }
    unsigned leads = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, top2), cont))) & 0xFFFF;
    unsigned next = 0;  // where the next character must start
    bool stop = false;
    while (leads != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(leads));
      leads &= leads - 1;
      uint32_t w, cp;
      memcpy(&w, p + at, 4);
      const uint32_t len = utf8_decode(w, &cp);
      if (len == 0 || at != next) {
        stop = true;
        break;
      }
      o[0] = static_cast<unsigned char>(cp & 0xFF);
      o[1] = static_cast<unsigned char>(cp >> 8);
      o += 2;
      room -= 2;
      next = at + len;
    }
    // Continuation bytes left over at the end of the block belong to no
    // character: the general routine reports them.
    p += next;
    if (stop || next < 16) break;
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
