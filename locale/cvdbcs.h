// The double-byte routine: conversion from a code set whose characters are
// one byte (below 0x80) or a lead byte (0x80 and above) and a trail byte,
// through a table made once at load from the flat form of the first table.
// Each entry of the table holds a character's target bytes put at its top
// and eight times their number in its low byte; 0 stands for what the
// routine leaves to the general routine (not a character, a character of
// more bytes, no mapping, a substitution, more than three target bytes).
// The table holds, in order: the entries of the characters of one byte by
// their byte; by first byte, the place of its page of 256 trail-byte
// entries (the page of zeros at kDbcsZeros for a byte that leads none);
// the page of zeros; the pages. Like the other fast paths the routine stops
// before the first character it does not take, so the results stay the
// general routine's.
#pragma once

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

#include "locale/cvfast.h"
#include "locale/trieflat.h"

namespace qvr::cvfast {

// Makes the double-byte table of f for a routine of kind (kGeneral or
// kUnitsOut) when its source is a double-byte code set: at least 16 lead
// bytes whose characters are all of two bytes and at most one lead byte of
// longer characters for every 16 of them. Leaves f without one otherwise or
// when memory runs out. Allocates through xn_alloc; the table goes with f.
void prepare_dbcs(xn_trieflat* f, int kind);

// Places in the table: the pages' places by first byte, the page of zeros.
inline constexpr uint32_t kDbcsPages = 256, kDbcsZeros = 512;

// The number of target bytes of entry e (one to three): the entry's last
// bytes in memory order, the first of them lowest.
inline int dbcs_len(uint32_t e) { return static_cast<int>((e & 0xFF) >> 3); }

// The entry of the character at p (p + 1 readable): the one-byte
// character's entry or 0, and the trail byte's entry under the first byte's
// page, which is 0 where the first byte leads none: so no branch waits on
// which kind of character it is.
inline uint32_t dbcs_entry(const uint32_t* T, const unsigned char* p) {
  return T[p[0]] | T[T[kDbcsPages + p[0]] + p[1]];
}

// Characters taken per block of the hot loop, with no check of the input's
// end or the room between them.
inline constexpr int kDbcsBlock = 8;

// Converts counted input with f's double-byte table; out NULL counts only.
// Once four bytes have been produced and while a whole block of characters
// has its input and room, the characters go in blocks: each one looked up
// by dbcs_entry, its target bytes stored as one unaligned 4-byte word that
// ends at the last of them (the word's first bytes are the output's
// previous bytes again, so nothing past the bytes produced is written),
// and a block of 16 bytes of ASCII is copied at once where the table
// copies or widens ASCII. The first bytes and the last characters go
// one at a time with every check.
inline void dbcs(const xn_trieflat* f, Span& s) {
  const uint32_t* const T = f->dbcs;
  const unsigned char* p = s.in;
  const unsigned char* const end = p + s.n;
  unsigned char* o = s.out;
  unsigned char* const o0 = o;
  int room = s.room;
  const int ascii = o != nullptr ? f->conv_ascii : 0;
  uint32_t w = 0;  // the last four bytes written, the last one highest
  for (;;) {
    if (o != nullptr && o - o0 >= 4 && end - p >= 2 * kDbcsBlock && room >= 3 * kDbcsBlock + 32) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x));  // bit i: p[i] is 0x80 or above
      if (ascii != 0 && high == 0) {
        if (ascii == 1) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x);
          o += 16;
          room -= 16;
        } else {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(x, _mm_setzero_si128()));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi8(x, _mm_setzero_si128()));
          o += 32;
          room -= 32;
        }
        p += 16;
        memcpy(&w, o - 4, 4);
        continue;
      }
      unsigned char* const ob = o;
      unsigned i = 0;  // the place of the next character in the block
      int k = 0;
      for (; k < kDbcsBlock; ++k) {
        const uint32_t e = dbcs_entry(T, p + i);
        if (e == 0) break;
        // Bytes below 0x80 that the table takes are characters of one
        // byte, the others lead bytes of two; the step is taken from the
        // block's high bits, so the next place does not wait for a load.
        i += 1 + ((high >> i) & 1);
        w = (w >> (e & 0x18)) | (e & ~0xFFu);
        o += dbcs_len(e);
        memcpy(o - 4, &w, 4);
      }
      p += i;
      room -= static_cast<int>(o - ob);
      if (k < kDbcsBlock) break;
      continue;
    }
    // One character with every check; a lead byte at the end is cut short.
    if (p >= end) break;
    const uint32_t e = end - p >= 2 ? dbcs_entry(T, p) : T[*p];
    const int len = dbcs_len(e);
    if (e == 0 || len > room) break;
    if (o != nullptr) {
      w = (w >> (e & 0x18)) | (e & ~0xFFu);
      if (o - o0 + len >= 4) {
        memcpy(o + len - 4, &w, 4);
      } else {
        for (int i = 0; i < len; ++i) o[i] = static_cast<unsigned char>(w >> (8 * (4 - len + i)));
      }
      o += len;
    }
    room -= len;
    p += 1 + (p[0] >> 7);
  }
  s.n -= static_cast<int>(p - s.in);
  s.in = p;
  s.out = o;
  s.room = room;
}

}  // namespace qvr::cvfast
