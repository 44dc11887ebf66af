// The MATCHES and LIKE operators' choice of engine and the thread's cache of
// the last compiled pattern.
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "qvr/sqlerr.h"
#include "qvrloc/runtime.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "values/match/colltab.h"
#include "values/match/match.h"
#include "values/match/matchstate.h"
#include "values/match/sbplan.h"

namespace err = qvr::sqlerr;

namespace {

using qvr::match::ErrorKept;

// The last pattern this thread compiled, with everything it was compiled
// under. A cache of its own per thread: threads matching different
// patterns do not replace each other's entry.
struct PatternCache {
  patcomp* compiled = nullptr;
  std::string text;
  int length = -1;  // -1: not to be reused
  int anyrun = 0, one = 0, escape = 0, collate = 0;
  uint32_t generation = 0;
  xn_locrec* locale = nullptr;
  ~PatternCache() { patfree(compiled); }
  void clear() {
    patfree(compiled);
    compiled = nullptr;
    text.clear();
    length = -1;
  }
  bool holds(const char* p, int len, int a, int o, int e, int c) const {
    return compiled != nullptr && length >= 0 && length == len && a == anyrun && o == one && e == escape &&
           c == collate && locale == xnv_env.locale && generation == qvr::match::colltable_generation() &&
           text.compare(0, std::string::npos, p, static_cast<size_t>(len)) == 0;
  }
};

// Kept in the thread's matcher state.
PatternCache* thread_cache() {
  qvr::match::MatchState* ms = qvr::match::thread_state();
  if (ms == nullptr) return nullptr;
  if (ms->cache == nullptr) ms->cache = new (std::nothrow) PatternCache;
  return static_cast<PatternCache*>(ms->cache);
}

bool blank_class(xn_locrec* loc, xn_wcval v) {
  if (loc == nullptr) return v == ' ' || v == '\t';
  return im_iswctype(loc, v, XN_CL_BLANK) != 0;
}

int trim_blanks(const char* s, int len) {
  while (len > 0 && s[len - 1] == ' ') --len;
  return len;
}

}  // namespace

void qvr::match::cache_free(void* cache) { delete static_cast<PatternCache*>(cache); }

xn_wcval* patwide(const char* pattern, int len) {
  if (pattern == nullptr || len < 0) len = 0;
  xn_locrec* loc = xnv_env.locale;
  bool single = loc == nullptr || xn_lochead_of(loc)->single_byte;
  auto* out = static_cast<xn_wcval*>(cx_malloc((static_cast<size_t>(len) + 1) * sizeof(xn_wcval)));
  if (out == nullptr) {
    settoerrno(err::kDateNoMemory);
    return nullptr;
  }
  const auto* u = reinterpret_cast<const unsigned char*>(pattern);
  int pos = 0, n = 0, keep = 0;
  while (pos < len && u[pos] != 0) {
    xn_wcval v = u[pos];
    int l = 1;
    if (!single) {
      ErrorKept kept(loc);
      l = xn_full_mbtowc(loc, &v, u + pos, len - pos < 4 ? len - pos : 4);
      if (l <= 0) {
        cx_free(out);
        settoerrno(err::kBadLocaleChar);
        return nullptr;
      }
    }
    out[n++] = v;
    if (!blank_class(loc, v)) keep = n;
    pos += l;
  }
  out[keep] = 0;
  return out;
}

void patwidefree(xn_wcval* wide) { cx_free(wide); }

int matchcollaware(int nchar) {
  xn_locrec* loc = xnv_env.locale;
  if (!nchar || loc == nullptr || xn_lochead_of(loc)->codeset_order != 0) return 0;
  return xn_coll_ignorable(loc, 0) != nullptr || xn_coll_equivalent(loc, 0, nullptr, nullptr) ? 1 : 0;
}

namespace {

// The compiled matcher's part of matchtext, apart so that the single-byte
// way stays short.
__attribute__((noinline)) int compiled_match(const char* text, int textlen, const char* pattern, int patlen,
                                             int anyrun, int one, int escape, int collate) {
  if (valstateget() == nullptr) {
    settoerrno(err::kNoMemory);
    return 0;
  }
  PatternCache* c = thread_cache();
  if (c == nullptr) {
    settoerrno(err::kNoMemory);
    return 0;
  }
  PatternCache& cache = *c;
  int remembered = 0;
  if (!cache.holds(pattern, patlen, anyrun, one, escape, collate)) {
    cache.clear();
    xn_wcval* wide = patwide(pattern, patlen);
    if (wide == nullptr) return 0;
    patcomp* pc = patcompile(wide, anyrun, one, escape, collate);
    patwidefree(wide);
    if (pc == nullptr) return 0;
    cache.compiled = pc;
    // A table built by this compile has moved the generation on.
    cache.generation = qvr::match::colltable_generation();
    cache.locale = xnv_env.locale;
    cache.anyrun = anyrun;
    cache.one = one;
    cache.escape = escape;
    cache.collate = collate;
    int left = gettoerrno();
    if (left != 0) {
      remembered = left;
      settoerrno(0);
      cache.length = -1;
    } else {
      cache.text.assign(pattern, static_cast<size_t>(patlen));
      cache.length = patlen;
    }
  }
  int r = patmatch(text, textlen, cache.compiled, collate);
  if (r == 1 && remembered != 0) settoerrno(remembered);
  return r;
}

}  // namespace

namespace {

// matchtext past the single-byte matcher's layout of a plain pattern.
__attribute__((noinline)) int matchtext_rest(const char* text, int textlen, const char* pattern, int patlen,
                                             int anyrun, int one, int escape, int collate) try {
  if (text == nullptr || textlen < 0) textlen = 0;
  if (pattern == nullptr || patlen < 0) patlen = 0;
  xn_locrec* loc = xnv_env.locale;
  collate = collate ? 1 : 0;
  if (!collate && (loc == nullptr || xn_lochead_of(loc)->single_byte))
    return sbmatch(text, trim_blanks(text, textlen), pattern, trim_blanks(pattern, patlen), anyrun, one, escape);
  return compiled_match(text, textlen, pattern, patlen, anyrun, one, escape, collate);
} catch (const std::bad_alloc&) {
  settoerrno(err::kDateNoMemory);
  return 0;
}

}  // namespace

int matchtext(const char* text, int textlen, const char* pattern, int patlen, int anyrun, int one, int escape,
              int collate) {
  // The single-byte matcher's layout of the thread's last pattern first:
  // it calls nothing and throws nothing.
  xn_locrec* loc = xnv_env.locale;
  if (!collate && text != nullptr && textlen >= 0 && pattern != nullptr && patlen >= 0 &&
      (loc == nullptr || xn_lochead_of(loc)->single_byte)) {
    int r = qvr::match::sbmatch_planned(reinterpret_cast<const unsigned char*>(text), trim_blanks(text, textlen),
                                        reinterpret_cast<const unsigned char*>(pattern), trim_blanks(pattern, patlen),
                                        static_cast<unsigned char>(anyrun), static_cast<unsigned char>(one),
                                        static_cast<unsigned char>(escape));
    if (r >= 0) return r;
  }
  return matchtext_rest(text, textlen, pattern, patlen, anyrun, one, escape, collate);
}
