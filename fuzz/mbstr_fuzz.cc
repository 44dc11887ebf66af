// Fuzzes the string, stream and width functions with arbitrary text in
// each kind of code set (single-byte, EUC, UTF-8, all two bytes long). The
// first byte picks the code set and where the text splits into a string,
// a set and a substring; each part sits in a block of exactly its size
// with its terminator, so a read past a terminator or a count is caught.
// The counted and terminated forms must agree on text that converts, and
// every failure carries an error the functions document. In the EUC and
// UTF-8 records the conversion to wide values through the flat form of the
// character table must agree with the walk, over the bytes and over a text
// of characters and broken sequences that the bytes pick.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "locale/locrec.h"
#include "locale/mbchar.h"
#include "locale/mbstr.h"
#include "locale/mbstream.h"
#include "locale/objfile.h"
#include "locale/trie.h"
#include "locale/trieflat.h"
#include "locale/width.h"

namespace {

#define CHECK(c)                \
  do {                          \
    if (!(c)) __builtin_trap(); \
  } while (0)

void add(xn_locrec* loc, std::initializer_list<unsigned> bytes, uint16_t mask) {
  xn_key k{};
  for (unsigned b : bytes) k.bytes[k.len++] = static_cast<unsigned char>(b);
  xn_trie_insert(loc->ctype_trie, &k, &mask);
  uint16_t ix = 0;
  xn_trie_insert(loc->case_trie, &k, &ix);
}

uint16_t ascii(unsigned c) {
  if (c == ' ') return XN_CL_SPACE | XN_CL_BLANK | XN_CL_PRINT;
  if (c == '\t') return XN_CL_SPACE | XN_CL_BLANK | XN_CL_CNTRL;
  if (c < 32 || c == 127) return XN_CL_CNTRL;
  return XN_CL_PRINT | XN_CL_GRAPH;
}

xn_locrec* make(int kind) {
  xn_locrec* loc = nullptr;
  if (xn_create_null_locale_4(&loc) != 0) return nullptr;
  const uint16_t wide = static_cast<uint16_t>(XN_CL_PRINT | XN_CL_GRAPH | XN_CL_LOCAL(0));
  if (kind == 3) {
    for (unsigned c = 0; c < 128; ++c) add(loc, {0, c}, ascii(c));
    for (unsigned c = 0x40; c < 0xA0; ++c) add(loc, {0x30, c}, wide);
  } else {
    for (unsigned c = 0; c < 128; ++c) add(loc, {c}, ascii(c));
    if (kind == 0) {
      for (unsigned c = 128; c < 256; ++c) add(loc, {c}, c < 0xA0 ? XN_CL_CNTRL : XN_CL_PRINT);
    } else if (kind == 1) {
      for (unsigned a = 0xA1; a <= 0xFE; ++a)
        for (unsigned b = 0xA1; b <= 0xFE; ++b) {
          add(loc, {a, b}, a == 0xA1 && b == 0xA1 ? static_cast<uint16_t>(wide | XN_CL_BLANK | XN_CL_SPACE) : wide);
          add(loc, {0x8F, a, b}, XN_CL_PRINT);
        }
      for (unsigned b = 0xA1; b <= 0xDF; ++b) add(loc, {0x8E, b}, XN_CL_PRINT);
    } else {
      for (unsigned u = 0x80; u < 0x10000; ++u) {
        if (u >= 0xD800 && u < 0xE000) continue;
        if (u < 0x800)
          add(loc, {0xC0 | (u >> 6), 0x80 | (u & 0x3F)}, XN_CL_PRINT);
        else
          add(loc, {0xE0 | (u >> 12), 0x80 | ((u >> 6) & 0x3F), 0x80 | (u & 0x3F)}, u >= 0x3000 ? wide : XN_CL_PRINT);
      }
    }
  }
  // The EUC and UTF-8 records scan through the flat form of their table,
  // as loaded locales do; check_scan sets it aside to compare with the walk.
  if (kind == 1 || kind == 2) xn_trie_flatten(loc->ctype_trie, false, 4096);
  auto* p = static_cast<xn_casepair*>(xn_alloc(sizeof(xn_casepair)));
  memset(p, 0, sizeof(xn_casepair));
  loc->case_pairs = p;
  xn_lc_flags(loc);
  auto* cn = static_cast<xn_classname*>(xn_alloc(sizeof(xn_classname)));
  cn->number = 0;
  cn->name = static_cast<char*>(xn_alloc(11));
  memcpy(cn->name, "full_width", 11);
  loc->class_names = cn;
  loc->class_count = 1;
  return loc;
}

xn_locrec* locale_of(int kind) {
  static xn_locrec* locs[4] = {make(0), make(1), make(2), make(3)};
  return locs[kind];
}

bool err_in(xn_locrec* loc, std::initializer_list<int> errs) {
  for (int e : errs)
    if (loc->errslot == e) return true;
  return false;
}

// A part of the input twice: as counted bytes and terminated.
struct Part {
  int n;
  std::unique_ptr<unsigned char[]> raw, term;
  Part(const uint8_t* d, int len, int m) : n(len), raw(new unsigned char[len ? len : 1]), term(new unsigned char[len + m]) {
    if (len) memcpy(raw.get(), d, static_cast<size_t>(len));
    if (len) memcpy(term.get(), d, static_cast<size_t>(len));
    memset(term.get() + len, 0, static_cast<size_t>(m));
  }
};

// The stream readers take their bytes from the fuzz input.
struct Source {
  const unsigned char* p;
  int n, pos;
  static int next(void* u) {
    Source* s = static_cast<Source*>(u);
    return s->pos < s->n ? s->p[s->pos++] : -1;
  }
};
int null_sink(int, void*) { return 0; }

// Pieces of text in the EUC and UTF-8 records, for texts made of them
// (each input byte picks one): characters, and sequences that cut one
// short, are none, or are overlong or surrogates.
const char* const kEucPieces[] = {"\xA4\xA2", "\xB0\xA1", "\xFE\xFE", "\x8F\xB0\xA1", "\x8E\xB1",
                                  "a",        " ",        "\xA4",     "\x8F\xB0",     "\x8E",
                                  "\xFF",     "\x80",     "\xA4 ",    "\x8E\xE0",     "\x8F\xA1 "};
const char* const kUtf8Pieces[] = {"\xE3\x81\x82", "\xE4\xB8\x80", "\xEF\xBF\xBD", "\xE0\xA0\x80",
                                   "\xED\x9F\xBF", "\xC3\xA9",     "\xDF\xBF",     "a",
                                   " ",            "\xED\xA0\x80", "\xE0\x80\x80", "\xC0\x80",
                                   "\xC1\xBF",     "\x80",         "\xF0\x9F\x98\x80", "\xE3\x81",
                                   "\xE3",         "\xC3",         "\xF5"};

struct Scan {
  int rc, err;
  std::vector<xn_wcval> values;
  bool operator==(const Scan& o) const { return rc == o.rc && err == o.err && values == o.values; }
};

// nbytes -1: the terminated form (text then holds its terminator).
Scan scan(xn_locrec* loc, const unsigned char* text, int nbytes, int max) {
  std::vector<xn_wcval> out(static_cast<size_t>(max) + 1, 0xA5A5A5A5u);
  loc->errslot = 0;
  int rc = nbytes < 0 ? im_mbstowcs(loc, out.data(), text, max)
                      : _qvr_xn_im_mbfstowcfs(loc, out.data(), text, nbytes, max);
  CHECK(out[static_cast<size_t>(max)] == 0xA5A5A5A5u);  // nothing past max
  return {rc, loc->errslot, out};
}

// The scan through the flat form and the walk with it set aside agree on
// the result, the error and every value stored: terminated, counted, and
// with room for max values.
void check_scan(xn_locrec* loc, const Part& s, int max) {
  xn_trieflat* flat = loc->ctype_trie->flat;
  if (flat == nullptr) return;
  for (int nbytes : {-1, s.n}) {
    const unsigned char* text = nbytes < 0 ? s.term.get() : s.raw.get();
    Scan fast = scan(loc, text, nbytes, max);
    loc->ctype_trie->flat = nullptr;
    Scan walk = scan(loc, text, nbytes, max);
    loc->ctype_trie->flat = flat;
    CHECK(fast == walk);
  }
}

// The text that bytes [d, d + n) pick from the pieces of kind 1 or 2.
std::string pieced(int kind, const uint8_t* d, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (kind == 1) text += kEucPieces[d[i] % (sizeof kEucPieces / sizeof *kEucPieces)];
    else text += kUtf8Pieces[d[i] % (sizeof kUtf8Pieces / sizeof *kUtf8Pieces)];
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 2048) return 0;
  xn_locrec* loc = locale_of(data[0] % 4);
  const int m = xn_mb_loc_min(loc);
  const int rest = static_cast<int>(size - 3);
  const int a = rest == 0 ? 0 : data[1] % (rest + 1);
  const int b = rest - a == 0 ? 0 : data[2] % (rest - a + 1);
  Part s(data + 3, a, m), set(data + 3 + a, b, m), sub(data + 3 + a + b, rest - a - b, m);

  // Terminated and counted forms over the same bytes.
  loc->errslot = 0;
  int bytes = xn_mbsbytes(loc, s.term.get());
  const bool whole = bytes > 0 && bytes - m == s.n;
  int chars = whole ? im_mbslen(loc, s.term.get()) : -1;
  loc->errslot = 0;
  int ncs = _qvr_xn_im_mbfslen(loc, s.raw.get(), s.n);
  const bool counted_whole = ncs >= 0;
  if (!counted_whole) CHECK(err_in(loc, {1, 7}));

  std::vector<unsigned char> dst(static_cast<size_t>(s.n + sub.n + 16), 0);
  loc->errslot = 0;
  int r = _qvr_xn_mbscpy(loc, dst.data(), s.raw.get(), s.n);
  CHECK(r == (counted_whole ? s.n : -1));
  if (r < 0) CHECK(err_in(loc, {1, 7}));
  r = _qvr_xn_mbsncpy(loc, dst.data(), s.raw.get(), s.n, s.n + 1);
  if (counted_whole) CHECK(r == s.n);
  unsigned char* t = xn_mbsncpy(loc, dst.data(), s.term.get(), 1 << 20);
  if (whole) CHECK(t == dst.data() && memcmp(dst.data(), s.term.get(), static_cast<size_t>(bytes)) == 0);
  if (t == nullptr) CHECK(err_in(loc, {1}));

  loc->errslot = 0;
  int spn = xn_full_mbsspn(loc, s.term.get(), set.term.get());
  int cspn = xn_full_mbscspn(loc, s.term.get(), set.term.get());
  unsigned char* brk = xn_full_mbspbrk(loc, s.term.get(), set.term.get());
  if (spn >= 0 && whole) CHECK(spn <= chars);
  if (cspn >= 0 && whole) {
    CHECK(cspn <= chars);
    CHECK((brk == nullptr) == (cspn == chars));
    if (brk != nullptr) CHECK(xn_full_getmbsi(loc, s.term.get(), cspn) == brk);
  }
  int cspn2 = _qvr_xn_mbscspn(loc, s.raw.get(), s.n, set.raw.get(), set.n);
  if (cspn2 < 0) CHECK(err_in(loc, {1, 3, 7}));
  _qvr_xn_mbsspn(loc, s.raw.get(), s.n, set.raw.get(), set.n);
  _qvr_xn_mbspbrk(loc, s.raw.get(), s.n, set.raw.get(), set.n);

  if (whole && set.n > 0) {
    loc->errslot = 0;
    unsigned char* c1 = xn_full_mbschr(loc, s.term.get(), set.term.get());
    unsigned char* c2 = xn_full_mbsrchr(loc, s.term.get(), set.term.get());
    CHECK((c1 == nullptr) == (c2 == nullptr));
    if (c1 != nullptr) CHECK(c1 <= c2 && c2 < s.term.get() + s.n);
  }
  _qvr_xn_mbschr(loc, s.raw.get(), s.n, set.raw.get(), set.n);
  _qvr_xn_mbsrchr(loc, s.raw.get(), s.n, set.raw.get(), set.n);

  loc->errslot = 0;
  unsigned char* f1 = xn_full_mbsmbs(loc, s.term.get(), sub.term.get());
  if (f1 != nullptr) CHECK(f1 >= s.term.get() && f1 < s.term.get() + s.n);
  unsigned char* f2 = _qvr_xn_mbsmbs(loc, s.raw.get(), s.n, sub.raw.get(), sub.n);
  if (f2 != nullptr) {
    CHECK(f2 + sub.n <= s.raw.get() + s.n);
    CHECK(memcmp(f2, sub.raw.get(), static_cast<size_t>(sub.n)) == 0);
  }

  // Replacement of every character keeps the string the same length.
  if (whole && chars > 0) {
    std::vector<unsigned char> work(s.term.get(), s.term.get() + bytes);
    int i = data[1] % chars;
    unsigned char* at = xn_full_getmbsi(loc, work.data(), i);
    CHECK(at != nullptr);
    unsigned char* next = xn_full_mbsnext(loc, at);
    CHECK(next != nullptr);
    std::vector<unsigned char> ch(at, next);
    ch.resize(ch.size() + static_cast<size_t>(m), 0);
    unsigned char* p = xn_full_putmbsi(loc, work.data(), i, ch.data());
    CHECK(p == at && memcmp(work.data(), s.term.get(), static_cast<size_t>(bytes)) == 0);
  }

  // Trailing blanks and widths.
  loc->errslot = 0;
  int nl = xn_mbsntslen(loc, s.term.get());
  int nb = xn_mbsntsbytes(loc, s.term.get());
  if (whole) CHECK(nl >= 0 && nl <= chars && nb >= 0 && nb <= s.n);
  int cnl = _qvr_xn_mbsntslen(loc, s.raw.get(), s.n);
  if (cnl < 0) CHECK(err_in(loc, {1, 7}));
  if (counted_whole) CHECK(cnl >= 0 && cnl <= ncs);
  int w = xn_mbswidth(loc, s.term.get(), 1 << 20);
  if (w >= 0 && whole) CHECK(w <= 2 * chars);
  int pw = xn_mbspwidth(loc, s.term.get(), s.term.get() + s.n);
  if (w >= 0 && pw >= 0) CHECK(pw == w);
  std::vector<unsigned char> tr(s.term.get(), s.term.get() + s.n + m);
  unsigned char* cut = xn_mbsntstrunc(loc, tr.data());
  if (cut != nullptr && whole) CHECK(cut - tr.data() == nb);

  // Wide twins on the converted text.
  if (whole) {
    std::vector<xn_wcval> ws(static_cast<size_t>(chars) + 1);
    CHECK(loc->mbstowcs_fn(loc, ws.data(), s.term.get(), chars + 1) == chars);
    int word = 0;
    CHECK(xn_wcsntslen(loc, ws.data()) == nl);
    int ww = xn_wcswidth(loc, ws.data(), chars);
    if (w >= 0) CHECK(ww == w);
    CHECK(xn_wcschr(&word, ws.data(), 0) == ws.data() + chars);
  }

  // The flat-form scan against the walk, over the bytes as they are and,
  // in the EUC and UTF-8 records, over a text made of pieces they pick.
  const int kind = data[0] % 4;
  check_scan(loc, s, s.n + 1);
  check_scan(loc, s, data[2] % (s.n + 2));
  if (kind == 1 || kind == 2) {
    std::string text = pieced(kind, s.raw.get(), s.n);
    Part p(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), m);
    check_scan(loc, p, p.n + 1);
    check_scan(loc, p, data[1] % (s.n + 2));
  }

  // Stream readers over the same bytes.
  Source src{s.raw.get(), s.n, 0};
  int taken = 0;
  while (src.pos < src.n) {
    unsigned char out[4];
    int len = -1;
    loc->errslot = 0;
    int g = xn_getmb(loc, out, &Source::next, &src, &len);
    if (g != 0) {
      CHECK(err_in(loc, {1, 7}) && len >= 0 && len <= 4);
      break;
    }
    CHECK(len >= 1 && len <= 4);
    int plen = -1;
    CHECK(_qvr_xn_putmb(loc, out, len, &null_sink, nullptr, &plen) == 0 && plen == len);
    taken += len;
  }
  if (counted_whole) CHECK(taken == s.n);
  return 0;
}
