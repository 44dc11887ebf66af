// Locale records for the character tests, built in memory through the
// record's own API: an empty record whose character-type and case tries are
// filled with a code set's characters, class masks and case pairs, then set
// up as a loaded category would be. Also the glibc locales (compiled into
// the build tree) that serve as the oracle.
#pragma once

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__)
#define MBTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MBTEST_ASAN 1
#endif
#endif
#ifdef MBTEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

#include <map>
#include <string>
#include <vector>

#include "locale/locrec.h"
#include "locale/mbchar.h"
#include "locale/objfile.h"
#include "locale/trie.h"

namespace mbtest {

using Bytes = std::vector<unsigned char>;

// One character of a code set: its bytes and class mask.
struct Char {
  Bytes bytes;
  uint16_t mask;
};

// A case pair given by the bytes of its members (empty: no mapping).
struct Case {
  Bytes from;   // the character the pair belongs to
  Bytes upper;
  Bytes lower;
};

inline xn_wcval pack(const Bytes& b) {
  xn_wcval v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

inline xn_key key_of(const Bytes& b) {
  xn_key k{};
  k.len = static_cast<int32_t>(b.size());
  for (size_t i = 0; i < b.size() && i < 4; ++i) k.bytes[i] = b[i];
  return k;
}

// Builds a record holding the characters and case pairs, with the derived
// tables and slots of a loaded character-type category. Every character is
// a key of both tries, as in a locale object. Released with xn_lc_free.
inline xn_locrec* build_locale(const std::vector<Char>& chars, const std::vector<Case>& cases,
                               double caseconv = 1.0) {
  xn_locrec* loc = nullptr;
  if (xn_create_null_locale_4(&loc) != 0) return nullptr;
  std::map<Bytes, uint16_t> index;
  size_t npairs = cases.size();
  auto* pairs = static_cast<xn_casepair*>(xn_alloc(sizeof(xn_casepair) * (npairs + 1)));
  memset(pairs, 0, sizeof(xn_casepair) * (npairs + 1));
  for (size_t i = 0; i < npairs; ++i) {
    pairs[i + 1].upper = cases[i].upper.empty() ? 0 : pack(cases[i].upper);
    pairs[i + 1].lower = cases[i].lower.empty() ? 0 : pack(cases[i].lower);
    index[cases[i].from] = static_cast<uint16_t>(i + 1);
  }
  for (const Char& c : chars) {
    xn_key k = key_of(c.bytes);
    uint16_t m = c.mask;
    EXPECT_EQ(xn_trie_insert(loc->ctype_trie, &k, &m), 0);
    auto it = index.find(c.bytes);
    uint16_t ix = it == index.end() ? 0 : it->second;
    EXPECT_EQ(xn_trie_insert(loc->case_trie, &k, &ix), 0);
  }
  loc->case_pairs = pairs;
  loc->caseconv_factor = caseconv;
  EXPECT_EQ(xn_lc_flags(loc), 0);
  return loc;
}

// Class mask of an ASCII byte, as the C locale classifies it.
inline uint16_t ascii_mask(int c) {
  uint16_t m = 0;
  if (c >= 'A' && c <= 'Z') m |= XN_CL_UPPER | XN_CL_ALPHA;
  if (c >= 'a' && c <= 'z') m |= XN_CL_LOWER | XN_CL_ALPHA;
  if (c >= '0' && c <= '9') m |= XN_CL_DIGIT;
  if (c == ' ' || (c >= '\t' && c <= '\r')) m |= XN_CL_SPACE;
  if (c < 32 || c == 127) m |= XN_CL_CNTRL;
  if (c > 32 && c < 127 && !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
    m |= XN_CL_PUNCT;
  if (c > 32 && c < 127) m |= XN_CL_GRAPH;
  if (c >= 32 && c < 127) m |= XN_CL_PRINT;
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) m |= XN_CL_XDIGIT;
  if (c == ' ' || c == '\t') m |= XN_CL_BLANK;
  return m;
}

inline void add_ascii(std::vector<Char>& chars, std::vector<Case>& cases) {
  for (int c = 0; c < 128; ++c) chars.push_back({{static_cast<unsigned char>(c)}, ascii_mask(c)});
  for (int c = 'a'; c <= 'z'; ++c) {
    unsigned char lo = static_cast<unsigned char>(c), up = static_cast<unsigned char>(c - 32);
    cases.push_back({{lo}, {up}, {}});
    cases.push_back({{up}, {}, {lo}});
  }
}

// A single-byte code set: ASCII plus every byte from 0x80 (0xC0-0xDE upper,
// 0xE0-0xFE lower letters paired 0x20 apart, as in ISO 8859-1).
inline xn_locrec* single_byte_locale() {
  std::vector<Char> chars;
  std::vector<Case> cases;
  add_ascii(chars, cases);
  for (int c = 0x80; c < 0x100; ++c) {
    uint16_t m = XN_CL_PRINT | XN_CL_GRAPH;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
      m |= XN_CL_UPPER | XN_CL_ALPHA;
      cases.push_back({{static_cast<unsigned char>(c)}, {}, {static_cast<unsigned char>(c + 0x20)}});
    } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
      m |= XN_CL_LOWER | XN_CL_ALPHA;
      cases.push_back({{static_cast<unsigned char>(c)}, {static_cast<unsigned char>(c - 0x20)}, {}});
    } else if (c < 0xA0) {
      m = XN_CL_CNTRL;
    }
    chars.push_back({{static_cast<unsigned char>(c)}, m});
  }
  return build_locale(chars, cases);
}

// An EUC-like code set: ASCII; two bytes 0xA1-0xFE 0xA1-0xFE; 0x8E then
// 0xA1-0xDF; 0x8F then two bytes 0xA1-0xFE. Row 0xA3 holds full-width
// letters: 0xA3C1-0xA3DA upper, 0xA3E1-0xA3FA lower, paired with each other.
// The locale-defined class "full_width" has number 0.
inline xn_locrec* euc_locale() {
  std::vector<Char> chars;
  std::vector<Case> cases;
  add_ascii(chars, cases);
  const uint16_t fw = static_cast<uint16_t>(XN_CL_LOCAL(0));
  for (int a = 0xA1; a <= 0xFE; ++a)
    for (int b = 0xA1; b <= 0xFE; ++b) {
      uint16_t m = XN_CL_PRINT | XN_CL_GRAPH | fw;
      unsigned char ua = static_cast<unsigned char>(a), ub = static_cast<unsigned char>(b);
      if (a == 0xA3 && b >= 0xC1 && b <= 0xDA) {
        m |= XN_CL_UPPER | XN_CL_ALPHA;
        cases.push_back({{ua, ub}, {}, {ua, static_cast<unsigned char>(b + 0x20)}});
      } else if (a == 0xA3 && b >= 0xE1 && b <= 0xFA) {
        m |= XN_CL_LOWER | XN_CL_ALPHA;
        cases.push_back({{ua, ub}, {ua, static_cast<unsigned char>(b - 0x20)}, {}});
      } else if (a == 0xA1 && b == 0xA1) {
        m = XN_CL_SPACE | XN_CL_PRINT | XN_CL_BLANK | fw;
      }
      chars.push_back({{ua, ub}, m});
      chars.push_back({{0x8F, ua, ub}, static_cast<uint16_t>(XN_CL_PRINT | XN_CL_GRAPH)});
    }
  for (int b = 0xA1; b <= 0xDF; ++b) chars.push_back({{0x8E, static_cast<unsigned char>(b)}, XN_CL_PRINT | XN_CL_GRAPH});
  xn_locrec* loc = build_locale(chars, cases);
  if (loc != nullptr) {
    auto* cn = static_cast<xn_classname*>(xn_alloc(sizeof(xn_classname)));
    cn->number = 0;
    const char* name = "full_width";
    cn->name = static_cast<char*>(xn_alloc(strlen(name) + 1));
    memcpy(cn->name, name, strlen(name) + 1);
    loc->class_names = cn;
    loc->class_count = 1;
  }
  return loc;
}

// A code set whose characters are all two bytes long (as UCS-2 big-endian):
// 0x00 0x00-0x7F (ASCII) and 0x30 0x40-0x9F.
inline xn_locrec* two_byte_locale() {
  std::vector<Char> chars;
  std::vector<Case> cases;
  for (int c = 0; c < 128; ++c) chars.push_back({{0x00, static_cast<unsigned char>(c)}, ascii_mask(c)});
  for (int c = 'a'; c <= 'z'; ++c) {
    unsigned char lo = static_cast<unsigned char>(c), up = static_cast<unsigned char>(c - 32);
    cases.push_back({{0x00, lo}, {up}, {}});
    cases.push_back({{0x00, up}, {}, {lo}});
  }
  for (int c = 0x40; c < 0xA0; ++c) chars.push_back({{0x30, static_cast<unsigned char>(c)}, XN_CL_PRINT});
  return build_locale(chars, cases);
}

// A code set in which upper case lengthens text: ASCII, and 0xA3 0xC1-0xDA
// as the upper case of 'a'-'z' (whose own upper case mapping is replaced),
// with a case factor of 2.
inline xn_locrec* lengthening_locale() {
  std::vector<Char> chars;
  std::vector<Case> cases;
  for (int c = 0; c < 128; ++c) chars.push_back({{static_cast<unsigned char>(c)}, ascii_mask(c)});
  for (int c = 'a'; c <= 'z'; ++c) {
    unsigned char lo = static_cast<unsigned char>(c);
    unsigned char up2 = static_cast<unsigned char>(0xC1 + (c - 'a'));
    cases.push_back({{lo}, {0xA3, up2}, {}});
    cases.push_back({{0xA3, up2}, {}, {lo}});
    chars.push_back({{0xA3, up2}, XN_CL_UPPER | XN_CL_ALPHA | XN_CL_PRINT});
  }
  return build_locale(chars, cases, 2.0);
}

// Owns a record for the length of a test.
struct LocHolder {
  xn_locrec* loc;
  explicit LocHolder(xn_locrec* l) : loc(l) {}
  ~LocHolder() {
    if (loc != nullptr) xn_lc_free(loc);
  }
  LocHolder(const LocHolder&) = delete;
  LocHolder& operator=(const LocHolder&) = delete;
  xn_locrec* operator->() const { return loc; }
  operator xn_locrec*() const { return loc; }
};

// The directory of glibc locales compiled for the tests.
inline std::string glibc_dir() { return std::string(QVR_TEST_BIN) + "/glibc-loc"; }

// Opens a glibc locale compiled into the build tree (LOCPATH points there);
// fails the test when it is missing.
inline locale_t glibc_locale(const std::string& name) {
  std::string dir = glibc_dir();
  struct stat st;
  EXPECT_EQ(stat((dir + "/" + name + "/LC_CTYPE").c_str(), &st), 0) << "glibc locale " << name << " not compiled";
  setenv("LOCPATH", dir.c_str(), 1);
#ifdef MBTEST_ASAN
  // glibc keeps the LOCPATH search list of newlocale without freeing it.
  __lsan_disable();
#endif
  locale_t l = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
#ifdef MBTEST_ASAN
  __lsan_enable();
#endif
  EXPECT_NE(l, static_cast<locale_t>(0)) << name;
  return l;
}

}  // namespace mbtest

namespace mbtest {

// Loads a locale object that the build generated (dist/xnv), named by its
// specification or its file name, into a new record; NULL when the object is not installed
// (the caller skips) and a test failure when it does not load.
inline xn_locrec* generated_locale(const std::string& spec, const std::string& file) {
  std::string dist = QVR_TEST_DIST;
  struct stat st;
  if (stat((dist + "/xnv/lc11/" + file).c_str(), &st) != 0) return nullptr;
  setenv("QUORVANTDIR", dist.c_str(), 1);
  xn_locrec* loc = nullptr;
  if (xn_create_null_locale_4(&loc) != 0) {
    ADD_FAILURE() << "no record";
    return nullptr;
  }
  // As the runtime does at start: the registry, or the built-in table.
  xn_cache_registry(loc, nullptr);
  loc->errslot = 0;
  char fname[XN_PATHBUF];
  if (spec.size() > 4 && spec.compare(spec.size() - 4, 4, ".lco") == 0) {
    snprintf(fname, sizeof fname, "%s", spec.c_str());  // already a file name
  } else if (xn_lc_spec2lc_fname(loc, spec.c_str(), fname, nullptr, nullptr) != 0) {
    ADD_FAILURE() << spec << " is no specification";
    xn_lc_free(loc);
    return nullptr;
  }
  char* set = xn_setlocale_4(loc, XN_CAT_ALL, fname);
  if (set == nullptr) {
    ADD_FAILURE() << spec << " does not load: error " << loc->errslot;
    xn_lc_free(loc);
    return nullptr;
  }
  xn_destroystring(set);
  return loc;
}

}  // namespace mbtest
