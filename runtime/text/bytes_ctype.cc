// The runtime's own 8-bit character classes and case maps, their rebuild from
// the C library's LC_CTYPE classes, case shifting by the client locale, path
// base names and the reserved-word check of embedded SQL.
#include <locale.h>
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "runtime/text/bytes.h"
#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/core/tls.h"
#include "qvrloc/runtime.h"
#include "values/locenv/xnvenv.h"
#include "qvr/sqlerr.h"

namespace {

// Built-in class of c (-1 is EOF).
constexpr unsigned char builtin_class(int c) {
  if (c < 0) return 0;
  if (c <= 8 || (c >= 14 && c <= 31) || c == 127) return CT_CNTRL;
  if (c <= 13) return CT_CNTRL | CT_SPACE;
  if (c == 32) return CT_SPACE | CT_BLANK;
  if (c >= 48 && c <= 57) return CT_DIGIT;
  if (c >= 65 && c <= 70) return CT_UPPER | CT_HEX;
  if (c >= 71 && c <= 90) return CT_UPPER;
  if (c >= 97 && c <= 102) return CT_LOWER | CT_HEX;
  if (c >= 103 && c <= 122) return CT_LOWER;
  if (c < 127) return CT_PUNCT;  // 33-47, 58-64, 91-96, 123-126
  if (c <= 173) return CT_LOWER;
  return CT_PUNCT;
}
constexpr unsigned char builtin_lower(int c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}
constexpr unsigned char builtin_upper(int c) {
  return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
}

// 1 once the classes are prepared for the process.
std::atomic<int> classes_loaded{0};

void set_relaxed(std::atomic<unsigned char>& slot, unsigned char v) {
  slot.store(v, std::memory_order_relaxed);
}

}  // namespace

// The tables start with their built-in contents (constant-initialised, so
// they are right before any code of the library runs).
#define QVR_T4(F, b) F(b), F(b + 1), F(b + 2), F(b + 3)
#define QVR_T16(F, b) QVR_T4(F, b), QVR_T4(F, b + 4), QVR_T4(F, b + 8), QVR_T4(F, b + 12)
#define QVR_T64(F, b) QVR_T16(F, b), QVR_T16(F, b + 16), QVR_T16(F, b + 32), QVR_T16(F, b + 48)
#define QVR_T256(F) QVR_T64(F, 0), QVR_T64(F, 64), QVR_T64(F, 128), QVR_T64(F, 192)
constinit std::atomic<unsigned char> ctypetab[257] = {builtin_class(-1), QVR_T256(builtin_class)};
constinit std::atomic<unsigned char> lowertab[256] = {QVR_T256(builtin_lower)};
constinit std::atomic<unsigned char> uppertab[256] = {QVR_T256(builtin_upper)};
#undef QVR_T256
#undef QVR_T64
#undef QVR_T16
#undef QVR_T4

void ctypedefault() {
  for (int c = 128; c < 256; c++) set_relaxed(ctypetab[c + 1], builtin_class(c));
}

// The classes come from a locale object of their own, so the application's
// locale (and other threads' use of it) is never changed.
int ctyperebuild(const char* locale) {
  if (ostcbget() == nullptr) return -1;
  locale_t loc = newlocale(LC_CTYPE_MASK, locale == nullptr ? "" : locale, static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return -1;
  for (int c = 0; c < 256; c++) {
    unsigned char k = 0;
    if (isupper_l(c, loc)) k |= CT_UPPER;
    if (islower_l(c, loc)) k |= CT_LOWER;
    if (isdigit_l(c, loc)) k |= CT_DIGIT;
    if (isspace_l(c, loc)) k |= CT_SPACE;
    if (ispunct_l(c, loc)) k |= CT_PUNCT;
    if (iscntrl_l(c, loc)) k |= CT_CNTRL;
    if (isxdigit_l(c, loc)) k |= CT_HEX;
    if (isprint_l(c, loc)) k |= CT_BLANK;
    set_relaxed(ctypetab[c + 1], k);
    set_relaxed(lowertab[c], static_cast<unsigned char>(tolower_l(c, loc)));
    set_relaxed(uppertab[c], static_cast<unsigned char>(toupper_l(c, loc)));
  }
  set_relaxed(ctypetab[0], 0);
  freelocale(loc);
  return 0;
}

int rt_rldctype() {
  if (classes_loaded.load(std::memory_order_acquire)) return 0;
  const char* nls = envget("DBNLS");
  int rc = 0;
  if (nls != nullptr && (cx_strcmp(nls, "1") == 0 || cx_strcmp(nls, "2") == 0)) {
    rc = ctyperebuild("");
  } else {
    ctypedefault();
  }
  if (rc == 0) classes_loaded.store(1, std::memory_order_release);
  return rc;
}

namespace {

// Case-shifts text in place by the program locale. Returns the locale set-up
// error, else 0 (-406 when a work buffer cannot be had).
//
// A locale with a byte case table maps every byte through it; one whose case
// conversion never lengthens text converts in place; any other converts
// through a buffer of the locale's case-conversion output size (the caller's
// buffer must hold the longer result). Before a locale is set up the
// runtime's own case maps stand in.
int shift_text(char* text, bool up) {
  int rc = xnv_envinit(xnv_env.mode);
  if (rc != 0) return rc;
  if (text == nullptr) return 0;
  unsigned char* p = reinterpret_cast<unsigned char*>(text);
  xn_locrec* loc = xnv_env.locale;
  if (loc == nullptr) {
    std::atomic<unsigned char>* map = up ? uppertab : lowertab;
    for (; *p != 0; p++) *p = map[*p].load(std::memory_order_relaxed);
    return 0;
  }
  const unsigned char* table = up ? xn_lochead_of(loc)->toupper_tab : xn_lochead_of(loc)->tolower_tab;
  if (table != nullptr) {
    for (; *p != 0; p++) *p = table[*p];
    return 0;
  }
  auto convert = up ? xn_tombsupper : xn_tombslower;
  if (xn_case_conv_outbuflen(loc, 1) == 1) {
    convert(loc, p, p);
    return 0;
  }
  int len = static_cast<int>(cx_strlen(text));
  int room = xn_case_conv_outbuflen(loc, len);
  if (room < 0) return 0;
  unsigned char* work = static_cast<unsigned char*>(cx_malloc(static_cast<size_t>(room) + 1));
  if (work == nullptr) return qvr::sqlerr::kNoMemory;
  int n = convert(loc, work, p);
  if (n >= 0 && n <= room) {
    cx_memcpy(text, work, static_cast<size_t>(n));
    text[n] = '\0';
  }
  cx_free(work);
  return 0;
}

}  // namespace

int rt_rdownshift(char* text) { return shift_text(text, false); }
int rt_rupshift(char* text) { return shift_text(text, true); }

const char* osbasename(const char* path) {
  if (path == nullptr) return nullptr;
  const char* p = path;
  if (p[0] != '\0' && p[1] == ':') p += 2;
  // A multibyte program locale is stepped by whole characters, so that a
  // trail byte equal to '\' is not taken for one; an invalid character
  // counts as one byte.
  xn_locrec* loc = xnv_env.locale;
  bool multibyte = loc != nullptr && !xn_lochead_of(loc)->single_byte;
  const char* base = p;
  while (*p != '\0') {
    if (*p == '/' || *p == '\\') base = p + 1;
    int l = multibyte ? xn_full_mblen(loc, reinterpret_cast<const unsigned char*>(p),
                                      static_cast<int>(strnlen(p, 4)))
                      : 1;
    p += l >= 1 ? l : 1;
  }
  return base;
}

namespace qvr {
const char* const reserved_words[] = {
    "all", "and", "any", "as", "asc", "authorization", "avg", "begin", "between", "by",
    "char", "character", "check", "close", "cobol", "commit", "continue", "count", "create",
    "current", "cursor", "dec", "decimal", "declare", "default", "delete", "desc", "distinct",
    "double", "end", "escape", "exec", "exists", "fetch", "float", "for", "foreign", "fortran",
    "found", "from", "go", "goto", "grant", "group", "having", "in", "indicator", "insert",
    "int", "integer", "into", "is", "key", "language", "like", "max", "min", "module", "not",
    "null", "numeric", "of", "on", "open", "option", "or", "order", "pascal", "pli",
    "precision", "primary", "privileges", "procedure", "public", "real", "references",
    "rollback", "schema", "section", "select", "set", "smallint", "some", "sql", "sqlcode",
    "sqlerror", "sum", "table", "to", "union", "unique", "update", "user", "values", "view",
    "whenever", "where", "with", "work"};
const int16_t reserved_word_count =
    static_cast<int16_t>(sizeof reserved_words / sizeof reserved_words[0]);
}  // namespace qvr

int rt_a_kwcheck(const char* word) {
  constexpr int kWordBuffer = 40;
  if (word == nullptr) return -1;
  int len = stnleng(word, kWordBuffer);
  if (len >= kWordBuffer) return -1;
  char buf[kWordBuffer];
  rt_bycopy(word, buf, len);
  buf[len] = '\0';
  if (rt_rdownshift(buf) != 0) return -1;
  const char* const* end = qvr::reserved_words + qvr::reserved_word_count;
  const char* const* w = std::lower_bound(qvr::reserved_words, end, buf,
                                          [](const char* x, const char* key) { return rt_stcmpr(x, key) < 0; });
  return w != end && rt_stcmpr(buf, *w) == 0 ? 0 : -1;
}
