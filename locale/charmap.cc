// Character-map objects: loading a ".cmo" file into a charmap record, the
// character length queries, and the conversions between text and symbol
// text ("<name>" per character) in both the multibyte and the wide form.
// Every count, length and key of the file is checked before it is used; a
// loaded record is only read.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "locale/charmap.h"
#include "locale/exttab.h"
#include "locale/objfile.h"
#include "common/export.h"

namespace {

using qvr::CmRange;
using qvr::CmSym;

xn_cmrec g_nomem_cm = {XN_ENOMEM, {}, XN_NOCS, 0, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0,
                       nullptr, 0, 0, nullptr, nullptr, nullptr, 0};
xn_cmrec g_nofile_cm = {XN_ENOFILE, {}, XN_NOCS, 0, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0,
                        nullptr, 0, 0, nullptr, nullptr, nullptr, 0};

bool is_static(const xn_cmrec* cm) { return cm == &g_nomem_cm || cm == &g_nofile_cm; }

// True for a record the symbol functions can work on.
bool usable(const xn_cmrec* cm) { return cm != nullptr && !is_static(cm) && cm->seq != nullptr; }

// ---- keys -------------------------------------------------------------

uint32_t key_value(const xn_key& k) {
  uint32_t v = 0;
  for (int i = 0; i < k.len; ++i) v = (v << 8) | k.bytes[i];
  return v;
}

xn_key make_key(int len, uint32_t value) {
  xn_key k{};
  k.len = len;
  for (int i = len - 1; i >= 0; --i) {
    k.bytes[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  return k;
}

bool key_less(const xn_key& a, const xn_key& b) {
  if (a.len != b.len) return a.len < b.len;
  return memcmp(a.bytes, b.bytes, static_cast<size_t>(a.len)) < 0;
}

bool key_equal(const xn_key& a, const xn_key& b) {
  return a.len == b.len && memcmp(a.bytes, b.bytes, static_cast<size_t>(a.len)) == 0;
}

// Largest value a key of len bytes holds.
uint32_t key_max(int len) { return len >= 4 ? 0xFFFFFFFFu : (1u << (8 * len)) - 1; }

// ---- growing arrays (through the library's allocator) -------------------

template <typename T>
bool reserve(T*& p, uint32_t& cap, uint32_t need) {
  if (need <= cap) return true;
  uint32_t ncap = cap ? cap : 64;
  while (ncap < need) {
    if (ncap > UINT32_MAX / 2) return false;
    ncap *= 2;
  }
  if (static_cast<size_t>(ncap) > SIZE_MAX / sizeof(T)) return false;
  T* q = static_cast<T*>(xn_alloc(static_cast<size_t>(ncap) * sizeof(T)));
  if (q == nullptr) return false;
  if (p != nullptr) {
    memcpy(q, p, static_cast<size_t>(cap) * sizeof(T));
    xn_release(p);
  }
  p = q;
  cap = ncap;
  return true;
}

// Copies a name into the pool; false when memory runs out.
bool pool_add(xn_cmrec* cm, const char* s, uint32_t len, uint32_t* off) {
  if (len + 1 > UINT32_MAX - cm->npool || !reserve(cm->pool, cm->cappool, cm->npool + len + 1)) return false;
  *off = cm->npool;
  memcpy(cm->pool + cm->npool, s, len);
  cm->pool[cm->npool + len] = '\0';
  cm->npool += len + 1;
  return true;
}

const char* pool_at(const xn_cmrec* cm, uint32_t off) { return cm->pool + off; }

// ---- reading the object -----------------------------------------------

// Reads one line (at most XN_CM_LINEMAX characters) without its line end:
// 1 a line, 0 the end of the file, -1 a longer line.
int read_line(FILE* f, char* buf) {
  if (_xn_ext_fgets(buf, XN_CM_LINEMAX + 2, f) == nullptr) return 0;
  size_t n = strlen(buf);
  if (n > 0 && buf[n - 1] == '\n') {
    buf[--n] = '\0';
  } else if (n > XN_CM_LINEMAX) {
    return -1;
  }
  return 1;
}

// A cursor over one symbol line.
struct LineReader {
  const char* p;

  void skip() {
    while (qvr::is_space(*p)) ++p;
  }
  // A decimal int with an optional sign.
  bool integer(int32_t* out) {
    skip();
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    long v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p++ - '0');
      if (v > INT_MAX) return false;
    }
    *out = static_cast<int32_t>(neg ? -v : v);
    return true;
  }
  // A run of characters that are not white space.
  bool word(const char** start, uint32_t* len) {
    skip();
    *start = p;
    while (*p != '\0' && !qvr::is_space(*p)) ++p;
    *len = static_cast<uint32_t>(p - *start);
    return *len > 0;
  }
  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // A byte of one or two hexadecimal digits.
  bool hexbyte(unsigned char* out) {
    skip();
    int h = hexval(*p);
    if (h < 0) return false;
    ++p;
    int l = hexval(*p);
    if (l >= 0) {
      h = h * 16 + l;
      ++p;
    }
    *out = static_cast<unsigned char>(h);
    return true;
  }
  // The byte count and the bytes of a key.
  bool key(xn_key* k) {
    int32_t len;
    if (!integer(&len) || len < 1 || len > 4) return false;
    *k = xn_key{};
    k->len = len;
    for (int i = 0; i < len; ++i)
      if (!hexbyte(&k->bytes[i])) return false;
    return true;
  }
};

// Adds a key to the sequence trie: 0, or the error number (11 when the key
// and another one are prefixes of each other, 3 no memory). A key already
// there is left as it is.
int add_key(xn_cmrec* cm, const xn_key& k) {
  int scratch = 0;
  int len = 0;
  if (xn_trie_nlookup(k.bytes, cm->seq, k.len, &len, &scratch) != nullptr) return len == k.len ? 0 : XN_EBADFILE;
  if (scratch == XN_EINVAL) return XN_EBADFILE;
  return xn_trie_insert(cm->seq, &k, nullptr) == 0 ? 0 : XN_ENOMEM;
}

// Number of trailing decimal digits of a name.
int trailing_digits(const char* s, uint32_t len) {
  int k = 0;
  while (static_cast<uint32_t>(k) < len && s[len - 1 - k] >= '0' && s[len - 1 - k] <= '9') ++k;
  return k;
}

int pow10i(int k) {
  int v = 1;
  while (k-- > 0) v *= 10;
  return v;
}

int add_single(xn_cmrec* cm, LineReader& r, const char* name, uint32_t nlen) {
  xn_key k;
  if (!r.key(&k)) return XN_EBADFILE;
  if (cm->nchars + 1 > XN_CM_MAXCHARS) return XN_EBADFILE;
  if (int e = add_key(cm, k)) return e;
  CmSym s{};
  if (!reserve(cm->syms, cm->capsyms, cm->nsyms + 1) || !pool_add(cm, name, nlen, &s.name)) return XN_ENOMEM;
  s.name_len = nlen;
  s.key = k;
  cm->syms[cm->nsyms++] = s;
  cm->nchars += 1;
  return 0;
}

// A range must stand for at least one character, every element key must
// stay within its byte count, and every element number within the
// pattern's digits (1 to 9 of them).
int add_range(xn_cmrec* cm, LineReader& r, const char* pattern, uint32_t plen) {
  int32_t first_number, count;
  xn_key first;
  if (!r.integer(&first_number) || !r.integer(&count) || !r.key(&first)) return XN_EBADFILE;
  int digits = trailing_digits(pattern, plen);
  if (count < 1 || first_number < 0 || digits < 1 || digits > 9) return XN_EBADFILE;
  if (static_cast<long>(first_number) + count - 1 >= pow10i(digits)) return XN_EBADFILE;
  uint32_t v0 = key_value(first);
  if (static_cast<uint64_t>(v0) + static_cast<uint64_t>(count) - 1 > key_max(first.len)) return XN_EBADFILE;
  if (cm->nchars + count > XN_CM_MAXCHARS) return XN_EBADFILE;
  for (int32_t i = 0; i < count; ++i)
    if (int e = add_key(cm, make_key(first.len, v0 + static_cast<uint32_t>(i)))) return e;
  CmRange g{};
  if (!reserve(cm->ranges, cm->capranges, cm->nranges + 1) || !pool_add(cm, pattern, plen, &g.pattern))
    return XN_ENOMEM;
  g.count = count;
  g.first = first;
  g.first_number = first_number;
  g.pattern_len = plen;
  g.digits = digits;
  cm->ranges[cm->nranges++] = g;
  cm->nchars += count;
  return 0;
}

// Reads one symbol line: 0, or the error number.
int read_symbol(xn_cmrec* cm, const char* line) {
  LineReader r{line};
  r.skip();
  if (*r.p == '\0') return 0;  // a blank line
  char kind = *r.p++;
  int32_t unused;
  const char* name;
  uint32_t nlen;
  if ((kind != 's' && kind != 'r') || !r.integer(&unused) || !r.word(&name, &nlen) || nlen > XN_CM_NAMEMAX)
    return XN_EBADFILE;
  return kind == 's' ? add_single(cm, r, name, nlen) : add_range(cm, r, name, nlen);
}

// Reads the header: 0, or 11 (malformed) or 51 (wrong compiler version).
int read_header(xn_cmrec* cm, FILE* f) {
  char line[XN_CM_LINEMAX + 2];
  if (read_line(f, line) != 1 || strcmp(line, "FILE_TYPE=charmap_object") != 0) return XN_EBADFILE;
  if (read_line(f, line) != 1) return XN_EBADFILE;
  if (strcmp(line, "COMPILER_VERSION=3") != 0) return 51;
  cm->cmpver = 3;
  if (read_line(f, line) != 1 || strncmp(line, "HEADER_LENGTH=", 14) != 0) return XN_EBADFILE;
  LineReader r{line + 14};
  int32_t n;
  if (!r.integer(&n) || n < 3) return XN_EBADFILE;
  for (int32_t i = 4; i <= n; ++i) {
    if (read_line(f, line) != 1) return XN_EBADFILE;
    if (strncmp(line, "CODESET=", 8) == 0) {
      size_t l = strnlen(line + 8, sizeof cm->csname - 1);
      memcpy(cm->csname, line + 8, l);
      cm->csname[l] = '\0';
    } else if (strncmp(line, "SOURCE_VERSION=", 15) == 0) {
      LineReader v{line + 15};
      int32_t sv;
      if (v.integer(&sv)) cm->srcver = sv;
    }
  }
  return read_line(f, line) < 0 ? XN_EBADFILE : 0;  // the line after the header is not read
}

// Builds the sorted indices of a record whose lines are all read.
bool build_indices(xn_cmrec* cm) {
  size_t ns = cm->nsyms ? cm->nsyms : 1, nr = cm->nranges ? cm->nranges : 1;
  cm->by_key = static_cast<uint32_t*>(xn_alloc(ns * sizeof(uint32_t)));
  cm->by_name = static_cast<uint32_t*>(xn_alloc(ns * sizeof(uint32_t)));
  cm->by_family = static_cast<uint32_t*>(xn_alloc(nr * sizeof(uint32_t)));
  if (cm->by_key == nullptr || cm->by_name == nullptr || cm->by_family == nullptr) return false;
  for (uint32_t i = 0; i < cm->nsyms; ++i) cm->by_key[i] = cm->by_name[i] = i;
  for (uint32_t i = 0; i < cm->nranges; ++i) cm->by_family[i] = i;
  const CmSym* s = cm->syms;
  std::sort(cm->by_key, cm->by_key + cm->nsyms, [s](uint32_t a, uint32_t b) {
    if (key_less(s[a].key, s[b].key)) return true;
    if (key_less(s[b].key, s[a].key)) return false;
    return a < b;
  });
  std::sort(cm->by_name, cm->by_name + cm->nsyms, [cm, s](uint32_t a, uint32_t b) {
    int c = strcmp(pool_at(cm, s[a].name), pool_at(cm, s[b].name));
    return c != 0 ? c < 0 : a < b;
  });
  const CmRange* g = cm->ranges;
  std::sort(cm->by_family, cm->by_family + cm->nranges, [cm, g](uint32_t a, uint32_t b) {
    int c = strcmp(pool_at(cm, g[a].pattern), pool_at(cm, g[b].pattern));
    return c != 0 ? c < 0 : a < b;
  });
  return true;
}

// Reads an opened object into the record: 0, or -1 with the reason on it.
int read_object(xn_cmrec* cm, FILE* f) {
  static const unsigned char zero[2] = {0, 0};
  int err = read_header(cm, f);
  if (err == 0) {
    cm->seq = xn_trie_create(2, 0, zero);
    if (cm->seq == nullptr) err = XN_ENOMEM;
  }
  char line[XN_CM_LINEMAX + 2];
  while (err == 0) {
    int got = read_line(f, line);
    if (got == 0) break;
    err = got < 0 ? XN_EBADFILE : read_symbol(cm, line);
  }
  if (err == 0 && _xn_ext_ferror(f)) err = XN_EBADFILE;
  if (err == 0 && cm->nchars == 0) err = XN_EBADFILE;  // no characters: not a code set
  if (err == 0 && !build_indices(cm)) err = XN_ENOMEM;
  if (err == 0) return 0;
  xn_trie_free(cm->seq);
  cm->seq = nullptr;
  qvr::set_error(cm, err);
  return -1;
}

// ---- symbols ----------------------------------------------------------

// The single-character entry added last for a key, or NULL.
const CmSym* sym_by_key(const xn_cmrec* cm, const xn_key& k, const uint32_t** first, const uint32_t** last) {
  const CmSym* s = cm->syms;
  const uint32_t* lo = std::lower_bound(cm->by_key, cm->by_key + cm->nsyms, k,
                                        [s](uint32_t a, const xn_key& key) { return key_less(s[a].key, key); });
  const uint32_t* hi = lo;
  while (hi < cm->by_key + cm->nsyms && key_equal(s[*hi].key, k)) ++hi;
  if (first) *first = lo;
  if (last) *last = hi;
  return hi == lo ? nullptr : &s[hi[-1]];
}

// Writes the name of element i of a range into buf (room for
// XN_CM_NAMEMAX + 1); returns its length.
uint32_t element_name(const xn_cmrec* cm, const CmRange& g, int32_t i, char* buf) {
  uint32_t keep = g.pattern_len - static_cast<uint32_t>(g.digits);
  memcpy(buf, pool_at(cm, g.pattern), keep);
  int v = g.first_number + i;
  for (int d = g.digits - 1; d >= 0; --d) {
    buf[keep + static_cast<uint32_t>(d)] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  buf[g.pattern_len] = '\0';
  return g.pattern_len;
}

// Element index of a key in a range, or -1.
int32_t range_index(const CmRange& g, const xn_key& k) {
  if (k.len != g.first.len) return -1;
  uint32_t v = key_value(k), v0 = key_value(g.first);
  if (v < v0 || v - v0 >= static_cast<uint32_t>(g.count)) return -1;
  return static_cast<int32_t>(v - v0);
}

// The name of a character into buf (XN_CM_NAMEMAX + 1): its length, or -1
// when the charmap names it nowhere.
int char_name(const xn_cmrec* cm, const xn_key& k, char* buf) {
  if (const CmSym* s = sym_by_key(cm, k, nullptr, nullptr)) {
    memcpy(buf, pool_at(cm, s->name), s->name_len + 1);
    return static_cast<int>(s->name_len);
  }
  for (uint32_t r = cm->nranges; r-- > 0;) {
    int32_t i = range_index(cm->ranges[r], k);
    if (i >= 0) return static_cast<int>(element_name(cm, cm->ranges[r], i, buf));
  }
  return -1;
}

// The key of a symbol name; false when the charmap has no such symbol.
bool name_key(const xn_cmrec* cm, const char* name, uint32_t len, xn_key* out) {
  const CmSym* s = cm->syms;
  const uint32_t* begin = cm->by_name;
  const uint32_t* end = begin + cm->nsyms;
  const uint32_t* hi = std::upper_bound(begin, end, name, [cm, s](const char* n, uint32_t a) {
    return strcmp(n, pool_at(cm, s[a].name)) < 0;
  });
  if (hi != cm->by_name && strcmp(pool_at(cm, s[hi[-1]].name), name) == 0) {
    *out = s[hi[-1]].key;
    return true;
  }
  int k = trailing_digits(name, len);
  if (k < 1 || k > 9) return false;
  char family[XN_CM_NAMEMAX + 1];
  memcpy(family, name, len + 1);
  int32_t n = 0;
  for (uint32_t i = len - static_cast<uint32_t>(k); i < len; ++i) {
    n = n * 10 + (name[i] - '0');
    family[i] = '0';
  }
  const CmRange* g = cm->ranges;
  const uint32_t* fbegin = cm->by_family;
  const uint32_t* fend = fbegin + cm->nranges;
  const char* fname = family;
  const uint32_t* lo = std::lower_bound(fbegin, fend, fname, [cm, g](uint32_t a, const char* f) {
    return strcmp(pool_at(cm, g[a].pattern), f) < 0;
  });
  const uint32_t* fhi = lo;
  while (fhi < fend && strcmp(pool_at(cm, g[*fhi].pattern), family) == 0) ++fhi;
  for (const uint32_t* p = fhi; p-- > lo;) {
    const CmRange& r = g[*p];
    if (r.first_number <= n && n - r.first_number < r.count) {
      *out = make_key(r.first.len, key_value(r.first) + static_cast<uint32_t>(n - r.first_number));
      return true;
    }
  }
  return false;
}

// Writes a name as symbol text (room for XN_CM_SLOT); returns its length.
// '<', '>' and '\' are escaped so that every name reads back unchanged.
int symbol_text(const char* name, char* out) {
  int o = 0;
  out[o++] = '<';
  for (const char* p = name; *p; ++p) {
    if (*p == '<' || *p == '>' || *p == '\\') out[o++] = '\\';
    out[o++] = *p;
  }
  out[o++] = '>';
  out[o] = '\0';
  return o;
}

// Reads one symbol at *p into name (XN_CM_NAMEMAX + 1); moves *p past it.
// False when the text is not a symbol or the name is too long for any
// charmap.
bool read_symbol_text(const char** p, char* name, uint32_t* len) {
  const char* s = *p;
  if (*s != '<') return false;
  ++s;
  uint32_t n = 0;
  while (*s != '>') {
    if (*s == '\0') return false;
    if (*s == '\\') {
      ++s;
      if (*s == '\0') return false;
    }
    if (n == XN_CM_NAMEMAX) return false;
    name[n++] = *s++;
  }
  name[n] = '\0';
  *len = n;
  *p = s + 1;
  return true;
}

int shortest(const xn_cmrec* cm) {
  int m = xn_trie_minlen(cm->seq);
  return m < 1 || m > 4 ? 1 : m;
}

bool all_zero(const unsigned char* p, int m) {
  for (int i = 0; i < m; ++i)
    if (p[i] != 0) return false;
  return true;
}

xn_wcval pack(const xn_key& k) { return key_value(k); }

// Bytes a wide value takes in a charmap whose shortest character has m.
int wide_len(xn_wcval w, int m) {
  int d = w < 0x100 ? 1 : w < 0x10000 ? 2 : w < 0x1000000 ? 3 : 4;
  return d > m ? d : m;
}

int fail(xn_cmrec* cm, int err) {
  qvr::set_error(cm, err);
  return -1;
}

}  // namespace

// ---- loading ----------------------------------------------------------

// Loads the charmap of a specification's code set (or the file named by the
// specification when it names none). 0 with the record in *out, or -1 with
// a static record (3, 8) or the record carrying the reason in *out.
QVR_API int xn_cm_load(xn_cmrec** out, const char* spec, const char* regpath, const char* dir) {
  if (out == nullptr) return -1;
  auto* cm = static_cast<xn_cmrec*>(xn_alloc(sizeof(xn_cmrec)));
  if (cm == nullptr) {
    *out = &g_nomem_cm;
    return -1;
  }
  memset(cm, 0, sizeof *cm);
  if (spec == nullptr || *spec == '\0') {
    xn_release(cm);
    *out = &g_nofile_cm;
    return -1;
  }
  int scratch = 0;
  xn_csnum num = xn_lc_spec2cs_num(&scratch, spec, regpath);
  if (num == XN_NOCS && scratch == XN_ENOMEM) {
    xn_release(cm);
    *out = &g_nomem_cm;
    return -1;
  }
  char numbered[16];
  const char* name = spec;
  cm->csnum = num;
  if (num != XN_NOCS) {
    snprintf(numbered, sizeof numbered, "%04x.cmo", static_cast<unsigned>(num));
    name = numbered;
  }
  qvr::reset_open_failure();
  FILE* f = nullptr;
  if (dir != nullptr && *dir != '\0') {
    size_t dl = strlen(dir), nl = strlen(name);
    if (dl + nl + 2 <= XN_PATHBUF) {
      char path[XN_PATHBUF];
      memcpy(path, dir, dl);
      path[dl] = '\\';
      memcpy(path + dl + 1, name, nl + 1);
      f = xn_openmarked(nullptr, path);
    }
  } else {
    f = xn_objopen(nullptr, name, XN_KIND_CM, XN_VER_CM, 0);
  }
  if (f == nullptr) {
    xn_release(cm);
    *out = qvr::open_failed_for_memory() ? &g_nomem_cm : &g_nofile_cm;
    return -1;
  }
  *out = cm;
  int rc = read_object(cm, f);
  fclose(f);
  return rc;
}

// Releases a record with everything it holds; NULL and the static records
// are ignored.
QVR_API void xn_cm_unload(xn_cmrec* cm) {
  if (cm == nullptr || is_static(cm)) return;
  xn_trie_free(cm->seq);
  xn_release(cm->syms);
  xn_release(cm->ranges);
  xn_release(cm->pool);
  xn_release(cm->by_key);
  xn_release(cm->by_name);
  xn_release(cm->by_family);
  xn_release(cm);
}

QVR_API int xn_cm_srcver(xn_cmrec* cm) { return cm ? cm->srcver : 0; }
QVR_API int xn_cm_cmpver(xn_cmrec* cm) { return cm ? cm->cmpver : 0; }
QVR_API const char* xn_cm_csname(xn_cmrec* cm) { return cm ? cm->csname : ""; }

// ---- lengths ----------------------------------------------------------

// Returns the length of the character at s within n bytes, 0 for s NULL, or
// -1 with 1 (not a character) or 7 (incomplete or n 0 or less).
QVR_API int xn_cm_mblen(xn_cmrec* cm, const unsigned char* s, int n) {
  if (!usable(cm)) return -1;
  if (s == nullptr) return 0;
  int len = 0;
  return xn_trie_nlookup(s, cm->seq, n, &len, cm) ? len : -1;
}

// The longest and shortest character in bytes; 0 for a record that holds no
// characters.
QVR_API int xn_mb_cm_max(xn_cmrec* cm) { return usable(cm) ? xn_trie_maxlen(cm->seq) : 0; }
QVR_API int xn_mb_cm_min(xn_cmrec* cm) { return usable(cm) ? xn_trie_minlen(cm->seq) : 0; }

// ---- text to symbols --------------------------------------------------

// Converts multibyte text at *src (srclen bytes, or up to the all-zero
// character when srclen is 0 or less) to symbol text in out (room bytes).
// Returns the bytes written with the terminator, or -1: 1 or 7 (counted) or
// 53 (terminated) for a byte sequence that is no character, 53 for a
// character without a name, 9 when the next symbol does not fit (what fitted
// is written), 2 for a NULL source. *src stops at the character not
// converted; the output is terminated.
QVR_API int xn_mbstosyms(xn_cmrec* cm, char* out, int room, const unsigned char** src, int srclen) {
  if (!usable(cm)) return -1;
  if (src == nullptr || *src == nullptr) return fail(cm, XN_ENULLSTR);
  if (out == nullptr || room < 1) return fail(cm, XN_EINDEX);
  const bool terminated = srclen <= 0;
  const int m = shortest(cm);
  const unsigned char* p = *src;
  int left = srclen;
  char* o = out;
  int avail = room - 1;  // the terminator's byte is kept
  int rc = 0;
  char name[XN_CM_NAMEMAX + 1];
  char text[XN_CM_SLOT];
  for (;;) {
    int len = 0;
    xn_key k{};
    if (terminated) {
      if (all_zero(p, m)) break;
      int scratch = 0;
      if (xn_trie_tlookup(p, cm->seq, m, &len, &scratch) == nullptr) {
        rc = fail(cm, 53);
        break;
      }
    } else {
      if (left <= 0) break;
      if (xn_trie_nlookup(p, cm->seq, left, &len, cm) == nullptr) {
        rc = -1;
        break;
      }
    }
    k.len = len;
    memcpy(k.bytes, p, static_cast<size_t>(len));
    if (char_name(cm, k, name) < 0) {
      rc = fail(cm, 53);
      break;
    }
    int tl = symbol_text(name, text);
    if (tl > avail) {
      rc = fail(cm, XN_EINDEX);
      break;
    }
    memcpy(o, text, static_cast<size_t>(tl));
    o += tl;
    avail -= tl;
    p += len;
    left -= len;
  }
  *o = '\0';
  *src = p;
  return rc < 0 ? -1 : static_cast<int>(o - out) + 1;
}

// Converts count wide values at *src (up to the terminating 0 when count is
// below 0) to symbol text, as xn_mbstosyms does with their bytes. A count of
// 0 writes an empty output and returns 0. *src advances by the characters
// converted.
QVR_API int xn_wcstosyms(xn_cmrec* cm, char* out, int room, const xn_wcval** src, int count) {
  if (!usable(cm)) return -1;
  if (src == nullptr || *src == nullptr) return fail(cm, XN_ENULLSTR);
  if (out == nullptr || room < 1) return fail(cm, XN_EINDEX);
  out[0] = '\0';
  if (count == 0) return 0;
  const xn_wcval* w = *src;
  long n = count;
  if (count < 0) {
    n = 0;
    while (w[n] != 0) {
      if (++n > INT_MAX / 4) return fail(cm, XN_EINDEX);
    }
    if (n == 0) return 1;
  }
  if (n > INT_MAX / 4) return fail(cm, XN_EINDEX);
  const int m = shortest(cm);
  auto* bytes = static_cast<unsigned char*>(xn_alloc(static_cast<size_t>(n) * 4));
  if (bytes == nullptr) return fail(cm, XN_ENOMEM);
  // Each value must be one character on its own: the bytes of two values
  // never make up one character together.
  int total = 0;
  long bad = -1;
  for (long i = 0; i < n; ++i) {
    int d = wide_len(w[i], m);
    for (int j = d - 1; j >= 0; --j) bytes[total + d - 1 - j] = static_cast<unsigned char>((w[i] >> (8 * j)) & 0xFF);
    int len = 0, scratch = 0;
    if (xn_trie_nlookup(bytes + total, cm->seq, d, &len, &scratch) == nullptr || len != d) {
      bad = i;
      break;
    }
    total += d;
  }
  int rc = 1;
  const unsigned char* ip = bytes;
  if (total > 0) rc = xn_mbstosyms(cm, out, room, &ip, total);
  int used = static_cast<int>(ip - bytes);
  long done = 0;
  for (int at = 0; done < n && at < used; ++done) at += wide_len(w[done], m);
  *src = w + done;
  xn_release(bytes);
  if (rc >= 0 && bad >= 0) return fail(cm, XN_EILSEQ);
  return rc;
}

// ---- symbols to text --------------------------------------------------

// Converts symbol text at *src to multibyte text in out (room bytes, m of
// them kept for the terminator of m zero bytes, m the shortest character).
// Returns the bytes written with the terminator, or -1: 9 when room is below
// m or a character does not fit; a malformed or unknown symbol gives -1 with
// no error number. *src stops at the symbol not converted.
QVR_API int xn_symstombs(xn_cmrec* cm, unsigned char* out, int room, const char** src) {
  if (!usable(cm)) return -1;
  if (src == nullptr || *src == nullptr) return fail(cm, XN_ENULLSTR);
  const int m = shortest(cm);
  if (out == nullptr || room < m) return fail(cm, XN_EINDEX);
  unsigned char* o = out;
  int avail = room - m;
  const char* p = *src;
  char name[XN_CM_NAMEMAX + 1];
  int rc = 0;
  while (*p != '\0') {
    uint32_t len;
    const char* q = p;
    xn_key k;
    if (!read_symbol_text(&q, name, &len) || !name_key(cm, name, len, &k)) {
      rc = -1;
      break;
    }
    if (k.len > avail) {
      rc = fail(cm, XN_EINDEX);
      break;
    }
    memcpy(o, k.bytes, static_cast<size_t>(k.len));
    o += k.len;
    avail -= k.len;
    p = q;
    *src = p;
  }
  memset(o, 0, static_cast<size_t>(m));
  *src = p;
  return rc < 0 ? -1 : static_cast<int>(o - out) + m;
}

// Converts symbol text at *src to wide values in out (count values, the
// terminating 0 among them). Returns the values stored with the 0, or -1: 9
// for a count below 1 or no room left, -1 alone for a malformed or unknown
// symbol. *src stops at the symbol not converted; out is terminated.
QVR_API int xn_symstowcs(xn_cmrec* cm, xn_wcval* out, int count, const char** src) {
  if (!usable(cm)) return -1;
  if (src == nullptr || *src == nullptr) return fail(cm, XN_ENULLSTR);
  if (out == nullptr || count < 1) return fail(cm, XN_EINDEX);
  const char* p = *src;
  char name[XN_CM_NAMEMAX + 1];
  int i = 0;
  int rc = 0;
  while (*p != '\0') {
    uint32_t len;
    const char* q = p;
    xn_key k;
    if (!read_symbol_text(&q, name, &len) || !name_key(cm, name, len, &k)) {
      rc = -1;
      break;
    }
    if (i + 1 >= count) {
      rc = fail(cm, XN_EINDEX);
      break;
    }
    out[i++] = pack(k);
    p = q;
  }
  out[i] = 0;
  *src = p;
  return rc < 0 ? -1 : i + 1;
}

// Writes every name of the character at s (n bytes) as symbol text into the
// slots of out (XN_CM_SLOT bytes each, count of them): single-character
// names first, then range element names, each group last added first.
// Returns how many names the character has (possibly above count), or -1
// with 9 (count above 0 with out NULL, or below 0), 2 (s NULL), 1 or 7.
QVR_API int xn_mbtosymlist(xn_cmrec* cm, char* out, int count, const unsigned char* s, int n) {
  if (!usable(cm)) return -1;
  if (count < 0 || (count > 0 && out == nullptr)) return fail(cm, XN_EINDEX);
  if (s == nullptr) return fail(cm, XN_ENULLSTR);
  int len = 0;
  if (xn_trie_nlookup(s, cm->seq, n, &len, cm) == nullptr) return -1;
  xn_key k{};
  k.len = len;
  memcpy(k.bytes, s, static_cast<size_t>(len));
  int found = 0;
  auto put = [&](const char* name) {
    if (found < count) symbol_text(name, out + static_cast<size_t>(found) * XN_CM_SLOT);
    ++found;
  };
  const uint32_t *lo, *hi;
  sym_by_key(cm, k, &lo, &hi);
  for (const uint32_t* p = hi; p-- > lo;) put(pool_at(cm, cm->syms[*p].name));
  char name[XN_CM_NAMEMAX + 1];
  for (uint32_t r = cm->nranges; r-- > 0;) {
    int32_t i = range_index(cm->ranges[r], k);
    if (i < 0) continue;
    element_name(cm, cm->ranges[r], i, name);
    put(name);
  }
  return found;
}
