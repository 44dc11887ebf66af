// The flat form of a loaded byte-sequence trie, for the conversion and
// multibyte-scanning fast paths: every node becomes 256 64-bit entries, so a
// character costs one load per byte instead of the state, child-index and
// child-pointer loads of the tree. Nodes with the same entries are stored
// once, which keeps the form of a large code set small when the values are
// left out (scanning) or repeat.
#pragma once

#include <stdint.h>

struct xn_trie;

// Entry of a flat node: the low byte is the state of the byte (XN_ST_NONE,
// XN_ST_PREFIX or XN_ST_CHAR); a prefix holds the offset of its child's
// first entry in the high 32 bits; a character holds the first (up to 7)
// bytes of its value in bytes 1 to 7 when the form was made with values.
struct xn_trieflat {
  uint64_t* entries;  // nodes x 256, the root first
  int32_t nodes;
  int32_t with_values;
  // Every byte 0x00-0x7F is a one-byte character.
  int32_t ascii_chars;
  // Set by the converter loader for the table of a converter: how its
  // routine may treat ASCII text (0 one character at a time, 1 copied, 2
  // widened to 16-bit units); for a single-byte table the range of bytes
  // outside of which every byte converts to itself (lo > hi: none); and 1
  // when the table is exactly UTF-8 to UCS-2 of the Basic Multilingual Plane.
  int32_t conv_ascii;
  int32_t copy_lo, copy_hi;
  int32_t utf8_ucs2;
  // 1 when every character has the length lead_len gives for its first
  // byte (1 for a byte that starts none).
  int32_t lens_by_lead;
  uint8_t lead_len[256];
  // 1 when every byte 0xC2-0xDF followed by any byte 0x80-0xBF is a
  // character of two bytes, as in UTF-8.
  int32_t utf8_pairs;
  // Set by the converter loader for a table that takes UTF-8 to single
  // bytes: the two-level table of the UTF-8 to single-byte routine
  // (locale/cvu8sb.h), released with the flat form; NULL when there is none.
  uint16_t* utf8_sb;
  // Set by the converter loader where the source is a double-byte code set
  // (locale/cvdbcs.h): the double-byte routine's table, 256 entries for the
  // first byte and then 256 for each page of trail bytes; NULL when none.
  uint32_t* dbcs;
  int32_t dbcs_pages;
  // 1 when every well-formed UTF-8 sequence of three bytes (a byte
  // 0xE0-0xEF, two continuation bytes, neither an overlong form nor a
  // surrogate) is a character of three bytes.
  int32_t utf8_threes;
};

inline unsigned xn_flat_state(uint64_t e) { return static_cast<unsigned>(e & 0xFF); }
inline uint32_t xn_flat_child(uint64_t e) { return static_cast<uint32_t>(e >> 32); }
inline unsigned xn_flat_byte(uint64_t e, int i) { return static_cast<unsigned>((e >> (8 * (i + 1))) & 0xFF); }

// Makes the flat form of t (with the values when with_values is set and the
// values fit in 7 bytes) and hangs it on the trie, which releases it with
// its own memory; a later insertion drops it. Returns false, leaving the
// trie without one, when memory runs out, the tree is not well formed or it
// has more than max_nodes distinct nodes. Allocates through xn_alloc.
bool xn_trie_flatten(xn_trie* t, bool with_values, int max_nodes);

// Releases a flat form (NULL is ignored).
void xn_trieflat_free(xn_trieflat* f);
