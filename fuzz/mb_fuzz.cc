// Fuzzes multibyte decoding of arbitrary bytes in each kind of code set:
// single-byte, EUC (one to three bytes), UTF-8 (one to four bytes) and one
// whose characters are all two bytes long. The first input byte picks the
// code set, the rest is the text. Every length, conversion, count, position
// and case routine runs over it, and their results must agree with each
// other: a decoded text encodes back to the same bytes, counts match,
// lengths stay within the bytes given, and failures carry error 1 or 7.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "locale/locrec.h"
#include "locale/mbchar.h"
#include "locale/objfile.h"
#include "locale/trie.h"

namespace {

#define CHECK(c) \
  do {           \
    if (!(c)) __builtin_trap(); \
  } while (0)

void add(xn_locrec* loc, std::initializer_list<unsigned> bytes, uint16_t mask) {
  xn_key k{};
  for (unsigned b : bytes) k.bytes[k.len++] = static_cast<unsigned char>(b);
  xn_trie_insert(loc->ctype_trie, &k, &mask);
  uint16_t ix = 0;
  xn_trie_insert(loc->case_trie, &k, &ix);
}

void add_ascii_cases(xn_locrec* loc, int pairs_extra) {
  // Pairs 1..26: lower-case letters; 27..52: upper-case letters.
  auto* p = static_cast<xn_casepair*>(xn_alloc(sizeof(xn_casepair) * (53 + pairs_extra)));
  memset(p, 0, sizeof(xn_casepair) * (53 + pairs_extra));
  for (int i = 0; i < 26; ++i) {
    p[1 + i].upper = static_cast<xn_wcval>('A' + i);
    p[27 + i].lower = static_cast<xn_wcval>('a' + i);
  }
  loc->case_pairs = p;
}

// Points the case-trie values of the ASCII letters at their pairs.
void index_ascii(xn_locrec* loc, int min) {
  for (int i = 0; i < 26; ++i) {
    xn_key k{};
    if (min == 2) k.bytes[k.len++] = 0;
    k.bytes[k.len++] = static_cast<unsigned char>('a' + i);
    uint16_t lo = static_cast<uint16_t>(1 + i), up = static_cast<uint16_t>(27 + i);
    xn_trie_insert(loc->case_trie, &k, &lo);
    k.bytes[k.len - 1] = static_cast<unsigned char>('A' + i);
    xn_trie_insert(loc->case_trie, &k, &up);
  }
}

xn_locrec* make(int kind) {
  xn_locrec* loc = nullptr;
  if (xn_create_null_locale_4(&loc) != 0) return nullptr;
  if (kind == 3) {
    for (unsigned c = 0; c < 128; ++c) add(loc, {0, c}, 256);
    for (unsigned c = 0x40; c < 0xA0; ++c) add(loc, {0x30, c}, 256);
    add_ascii_cases(loc, 0);
    index_ascii(loc, 2);
    xn_lc_flags(loc);
    return loc;
  }
  for (unsigned c = 0; c < 128; ++c) add(loc, {c}, 256);
  if (kind == 0) {
    for (unsigned c = 128; c < 256; ++c) add(loc, {c}, 256);
  } else if (kind == 1) {
    for (unsigned a = 0xA1; a <= 0xFE; ++a)
      for (unsigned b = 0xA1; b <= 0xFE; ++b) {
        add(loc, {a, b}, 256);
        add(loc, {0x8F, a, b}, 256);
      }
    for (unsigned b = 0xA1; b <= 0xDF; ++b) add(loc, {0x8E, b}, 256);
  } else {
    for (unsigned u = 0x80; u < 0x10000; ++u) {
      if (u >= 0xD800 && u < 0xE000) continue;
      if (u < 0x800)
        add(loc, {0xC0 | (u >> 6), 0x80 | (u & 0x3F)}, 256);
      else
        add(loc, {0xE0 | (u >> 12), 0x80 | ((u >> 6) & 0x3F), 0x80 | (u & 0x3F)}, 256);
    }
    for (unsigned u = 0x10000; u < 0x10400; ++u)
      add(loc, {0xF0 | (u >> 18), 0x80 | ((u >> 12) & 0x3F), 0x80 | ((u >> 6) & 0x3F), 0x80 | (u & 0x3F)}, 256);
  }
  add_ascii_cases(loc, 0);
  index_ascii(loc, 1);
  xn_lc_flags(loc);
  return loc;
}

xn_locrec* locale_of(int kind) {
  static xn_locrec* locs[4] = {make(0), make(1), make(2), make(3)};
  return locs[kind];
}

bool failed_with(xn_locrec* loc, std::initializer_list<int> errs) {
  for (int e : errs)
    if (loc->errslot == e) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  xn_locrec* loc = locale_of(data[0] % 4);
  const int n = static_cast<int>(size - 1);
  // The text and one terminator (the code set's shortest character of zero
  // bytes) in a block of exactly that size: the terminated forms must not
  // read past it.
  const int m = xn_mb_loc_min(loc);
  std::unique_ptr<unsigned char[]> text(new unsigned char[static_cast<size_t>(n + m)]);
  memcpy(text.get(), data + 1, static_cast<size_t>(n));
  memset(text.get() + n, 0, static_cast<size_t>(m));
  const unsigned char* s = text.get();

  // Step through the counted text one character at a time.
  int chars = 0, p = 0;
  bool whole = true;
  while (p < n) {
    loc->errslot = 0;
    int l = _qvr_xn_full_mblen(loc, s + p, n - p);
    if (l < 0) {
      CHECK(failed_with(loc, {1, 7}));
      whole = false;
      break;
    }
    CHECK(l >= 1 && l <= 4 && l <= n - p);
    xn_wcval v = 0;
    int r = xn_full_mbtowc(loc, &v, s + p, n - p);
    CHECK(r == (v == 0 ? 0 : l));
    unsigned char enc[4];
    CHECK(xn_full_wctomb(loc, enc, v) == l && memcmp(enc, s + p, static_cast<size_t>(l)) == 0);
    int off = -1, len = 0;
    if (!loc->single_byte) {
      off = xn_full_charoffset(loc, s, s + p + l - 1, &len);
      CHECK(off == l - 1 && len == l);
      CHECK(xn_full_mbsprev(loc, s, s + p + l) == s + p);
    }
    ++chars;
    p += l;
  }

  // Counted conversion to wide and back gives the same bytes.
  std::vector<xn_wcval> wide(static_cast<size_t>(n) + 1);
  loc->errslot = 0;
  int nw = loc->mbsntowcs_fn(loc, wide.data(), s, n, n + 1);
  if (whole) {
    CHECK(nw == chars);
    CHECK(_qvr_xn_im_mbfslen(loc, s, n) == chars);
    std::vector<unsigned char> back(static_cast<size_t>(n) + 8, 0xEE);
    int nb = _qvr_xn_full_wcstombs(loc, back.data(), wide.data(), nw, n + 8);
    CHECK(nb == n && memcmp(back.data(), s, static_cast<size_t>(n)) == 0);
  } else {
    CHECK(nw == -1 && loc->errslot == 1);
  }

  // Terminated forms agree with each other.
  int len = im_mbslen(loc, s);
  int bytes = xn_mbsbytes(loc, s);
  std::vector<xn_wcval> tw(static_cast<size_t>(n) + 2);
  int tn = loc->mbstowcs_fn(loc, tw.data(), s, n + 2);
  if (!loc->single_byte) {
    CHECK((len < 0) == (bytes == 0));
    if (len >= 0) CHECK(tn == len);
  }
  if (tn >= 0) {
    std::vector<unsigned char> back(static_cast<size_t>(n) + 8, 0xEE);
    int nb = xn_full_wcstombs(loc, back.data(), tw.data(), n + 8);
    CHECK(nb >= 0 && nb <= n);
    if (bytes > 0) CHECK(nb + xn_mb_loc_min(loc) == bytes);
  }

  // Case conversion into the size the library asks for.
  int need = xn_case_conv_outbuflen(loc, n + 4);
  CHECK(need >= n + 4);
  std::vector<unsigned char> up(static_cast<size_t>(need) + 4, 0xEE);
  int u = xn_tombsupper(loc, up.data(), s);
  if (bytes > 0) CHECK(u >= 0 && u + xn_mb_loc_min(loc) <= need);
  for (int i = 0; i < n; ++i) {
    unsigned char one[8];
    im_ismctype(loc, s + i, 0xFFFF);
    _qvr_im_ismctype(loc, s + i, n - i, 0xFFFF);
    int r = _qvr_xn_im_tomupper(loc, one, s + i, n - i);
    if (r != 0) CHECK((r >> 8) <= n - i && (r & 0xFF) <= 4);
    im_tomlower(loc, one, s + i);
  }
  return 0;
}
