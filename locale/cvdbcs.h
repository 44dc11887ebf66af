// The double-byte routine: conversion from a code set whose characters are
// one byte (below 0x80) or a lead byte (0x80 and above) and a trail byte,
// through a table made once at load from the flat form of the first table.
// Each entry of the table holds a character's target bytes put at its top
// and eight times their number in its low byte; 0 stands for what the
// routine leaves to the general routine (not a character, a character of
// more bytes, no mapping, a substitution, more than three target bytes).
// The entries of the first byte come first: 0, a character of one byte, or
// a lead byte (low byte 1) with the place of its page of 256 trail-byte
// entries above. Like the other fast paths it stops before the first
// character it does not take, so the results stay the general routine's.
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

// Entry of a lead byte and the place of its page.
inline constexpr uint32_t kDbcsLead = 1;

// The target bytes of entry e (of one to three bytes), as a word whose
// last len bytes (little-endian) they are.
inline int dbcs_len(uint32_t e) { return static_cast<int>((e & 0xFF) >> 3); }

// Converts counted input with f's double-byte table; out NULL counts only.
// ASCII text goes 16 bytes at a time where the table copies or widens it.
// Every other character is looked up without a branch on its kind and its
// target bytes stored as one unaligned 4-byte word that ends at the last of
// them; the word's first bytes are the output's previous bytes again, so
// nothing past the bytes produced is written. The first bytes of a call,
// before four have been produced, are stored one at a time.
inline void dbcs(const xn_trieflat* f, Span& s) {
  const uint32_t* const T = f->dbcs;
  const unsigned char* p = s.in;
  const unsigned char* const end = p + s.n;
  unsigned char* o = s.out;
  unsigned char* const o0 = o;
  int room = s.room;
  const int ascii = o != nullptr ? f->conv_ascii : 0;
  uint32_t w = 0;  // the last four bytes written, the last one highest
  while (end - p >= 2) {
    if (ascii != 0 && end - p >= 16 && room >= 32) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (_mm_movemask_epi8(x) == 0) {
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
    }
    const unsigned b0 = p[0];
    const uint32_t r = T[b0];
    // The trail byte's entry under a lead byte's page, else (under the
    // first byte's entries, and not used) the first byte's own.
    const uint32_t lead = r & kDbcsLead;
    const uint32_t e2 = T[((r >> 8) & (0u - lead)) + p[1]];
    const uint32_t e = lead != 0 ? e2 : r;
    if (e == 0) break;
    const int len = dbcs_len(e);
    if (len > room) break;
    if (o != nullptr) {
      w = (w >> (e & 0xFF)) | (e & ~0xFFu);
      if (o - o0 + len >= 4) {
        memcpy(o + len - 4, &w, 4);
      } else {
        for (int i = 0; i < len; ++i) o[i] = static_cast<unsigned char>(w >> (8 * (4 - len + i)));
      }
      o += len;
    }
    room -= len;
    // Bytes below 0x80 that the table takes are characters of one byte,
    // the others lead bytes of two.
    p += 1 + (b0 >> 7);
  }
  if (end - p == 1) {
    // A last byte of its own; a lead byte there is cut short.
    const uint32_t e = T[*p];
    const int len = dbcs_len(e);
    if (e != 0 && (e & kDbcsLead) == 0 && len <= room) {
      if (o != nullptr) {
        for (int i = 0; i < len; ++i) o[i] = static_cast<unsigned char>(e >> (8 * (4 - len + i)));
        o += len;
      }
      room -= len;
      ++p;
    }
  }
  s.n -= static_cast<int>(p - s.in);
  s.in = p;
  s.out = o;
  s.room = room;
}

}  // namespace qvr::cvfast
