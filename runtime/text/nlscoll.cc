// The run-time's C-library locale categories under DBNLS and the two CHAR
// comparisons that use the C library's collation. The categories are kept
// in a locale object of the run-time's own, so the application's locale and
// other threads' use of it are never changed.
#include <locale.h>
#include <string.h>

#include <mutex>

#include "common/forklock.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "runtime/text/bytes.h"
#include "runtime/text/charcmp_lc.h"

namespace qvr {
namespace {

// Builds a private C-library locale one category at a time and compares blank-padded CHAR fields
// by its collation. nlsinit runs nlscheck, which works down through nlscategories and nlscategory
// to set_category, and then fills a small text cache when DBNLS is "1" or "2". A later nlscache
// with a nonzero argument compares that cache with the current settings and rebuilds a category
// whose text changed. One lock guards both the locale object and the cache.
qvr::ProcessLock nls_lock(kRankNlsCache);
// Null until set_category first succeeds; until then crt_coll falls back to plain strcoll.
locale_t crt_locale = static_cast<locale_t>(0);  // the run-time's categories, once made

// The cached values: LC_COLLATE, LC_CTYPE, DBNLS.
constexpr int kCacheLen = 256;
char cache_text[3][kCacheLen];
// Tells a setting that is absent from one that is present but empty, since both leave an empty
// text in the slot.
bool cache_set[3];

int cache_slot(const char* name) {
  if (name == nullptr) return -1;
  if (strcmp(name, "LC_COLLATE") == 0) return 0;
  if (strcmp(name, "LC_CTYPE") == 0) return 1;
  if (strcmp(name, "DBNLS") == 0) return 2;
  return -1;
}

void cache_put(int slot, const char* value) {
  std::lock_guard<qvr::ProcessLock> g(nls_lock);
  cache_set[slot] = value != nullptr;
  // At most 255 bytes are kept, so the terminating NUL fits; a longer value is cut without an
  // error.
  size_t n = value != nullptr ? strnlen(value, kCacheLen - 1) : 0;
  if (n) memcpy(cache_text[slot], value, n);
  cache_text[slot][n] = '\0';
}

// Sets one category of the run-time's locale from the system's settings:
// 0, or -1 when the C library has no such locale.
int set_category(int category) {
  int mask;
  switch (category) {
    case LC_COLLATE: mask = LC_COLLATE_MASK; break;
    case LC_CTYPE: mask = LC_CTYPE_MASK; break;
    case LC_MONETARY: mask = LC_MONETARY_MASK; break;
    case LC_NUMERIC: mask = LC_NUMERIC_MASK; break;
    case LC_TIME: mask = LC_TIME_MASK; break;
    default: return -1;
  }
  std::lock_guard<qvr::ProcessLock> g(nls_lock);
  // newlocale replaces only the masked category and keeps the others from the base. On success the
  // old object may be modified or freed, so only the returned handle may be used; on failure the
  // old one stays valid and crt_locale is left as it was.
  locale_t l = newlocale(mask, "", crt_locale);
  if (l == static_cast<locale_t>(0)) return -1;
  crt_locale = l;
  return 0;
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Length without trailing blanks.
int trimmed(const char* s, int n) {
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

int crt_coll(const char* a, int la, const char* b, int lb) {
  la = trimmed(a, la);
  lb = trimmed(b, lb);
  int longer = la > lb ? la : lb;
  // Both texts share one scratch block, each half sized for the longer text and its NUL. Trimmed
  // lengths 2 and 3 need 8 bytes, with the second text starting at offset 4.
  char* s = lcscratch(2 * (longer + 1));
  if (s == nullptr) return -1211;
  memcpy(s, a, static_cast<size_t>(la));
  s[la] = '\0';
  char* t = s + longer + 1;
  memcpy(t, b, static_cast<size_t>(lb));
  t[lb] = '\0';
  // Held through the comparison because set_category in another thread could otherwise free the
  // locale while strcoll_l is reading it.
  std::lock_guard<qvr::ProcessLock> g(nls_lock);
  if (crt_locale != static_cast<locale_t>(0)) return sign(strcoll_l(s, t, crt_locale));
  return sign(strcoll(s, t));
}

}  // namespace
}  // namespace qvr

using namespace qvr;

int lcstrcoll(const char* a, const char* b, int len) {
  if (len <= 0 || a == nullptr || b == nullptr) return 0;
  return crt_coll(a, len, b, len);
}

int lcstrcoll2(const char* a, int alen, const char* b, int blen) {
  // A null or negative-length field counts as empty, so it equals a field of blanks only.
  if (a == nullptr || alen < 0) alen = 0;
  if (b == nullptr || blen < 0) blen = 0;
  return crt_coll(a != nullptr ? a : "", alen, b != nullptr ? b : "", blen);
}

int nlscollate(const char*, int* err) {
  if (set_category(LC_COLLATE) != 0) {
    if (err != nullptr) *err = -7204;
    return -1;
  }
  if (err != nullptr) *err = 0;
  return 0;
}

int nlsctype(const char*) {
  if (set_category(LC_CTYPE) != 0) return -7206;
  if (ctyperebuild("") != 0) return -406;
  return 0;
}

// The looked-up text does not choose the locale, which comes from the system's settings.
int nlscategory(const char* name, int category, int) {
  if (ostcbget() == nullptr) return -406;
  const char* value = name != nullptr ? envget(name) : nullptr;
  if (category == LC_COLLATE) {
    int err = 0;
    return nlscollate(value, &err) == 0 ? 0 : err;
  }
  if (category == LC_CTYPE) return nlsctype(value) == 0 ? 0 : -1;
  return set_category(category) == 0 ? 0 : -1;
}

int nlscategories(int mode) {
  static const struct {
    const char* name;
    int category;
    int err;
  } cats[] = {{"LC_COLLATE", LC_COLLATE, -7204}, {"LC_CTYPE", LC_CTYPE, -7206}, {"LC_MONETARY", LC_MONETARY, -7207},
              {"LC_NUMERIC", LC_NUMERIC, -7208}, {"LC_TIME", LC_TIME, -7209}};
  // Stops at the first failure, leaving categories already set in place.
  for (const auto& c : cats)
    if (nlscategory(c.name, c.category, mode) != 0) return c.err;
  return 0;
}

int nlscheck() {
  OSTCB* os = ostcbget();
  if (os == nullptr) return -406;
  const char* v = envget("DBNLS");
  // Unset or any text other than "1" and "2" gives mode 0: the categories are still set, but
  // nlsflags is not marked and success returns 0.
  int mode = v != nullptr && strcmp(v, "1") == 0 ? 1 : v != nullptr && strcmp(v, "2") == 0 ? 2 : 0;
  int rc = nlscategories(mode);
  if (mode == 0) return rc;
  if (rc != 0) return rc;
  os->nlsflags |= 2;
  return mode;
}

int nlsinit() {
  int r = nlscheck();
  // A mode of 0 or an error leaves the cache untouched.
  if (r > 0) nlscache(0);
  return r;
}

int nlscacheset(const char* name, const char* value) {
  int slot = cache_slot(name);
  if (slot == 0) {
    int err = 0;
    if (nlscollate(value, &err) != 0) return err;
    // Stored only after the collation was set, so a failed change still looks changed at the next
    // refresh.
    cache_put(0, value);
    return 0;
  }
  if (slot == 1) {
    cache_put(1, value);
    return nlsctype(value);
  }
  if (slot == 2) cache_put(2, value);
  return 0;
}

void nlscache(int refresh) {
  const char* nls = envget("DBNLS");
  cache_put(2, nls != nullptr ? nls : "0");
  for (int slot : {1, 0}) {
    const char* name = slot == 0 ? "LC_COLLATE" : "LC_CTYPE";
    const char* v = envget(name);
    if (refresh == 0) {
      cache_put(slot, v);
      continue;
    }
    bool changed;
    {
      std::lock_guard<qvr::ProcessLock> g(nls_lock);
      // Changed when presence differs or the first 255 bytes do; the limit matches what cache_put
      // keeps, so an overlong value does not look changed every time.
      changed = cache_set[slot] != (v != nullptr) ||
                (v != nullptr && strncmp(cache_text[slot], v, kCacheLen - 1) != 0);
    }
    if (changed) nlscacheset(name, v);
  }
}

const char* nlscacheget(const char* name) {
  thread_local char copy[kCacheLen];
  int slot = cache_slot(name);
  if (slot < 0) return nullptr;
  std::lock_guard<qvr::ProcessLock> g(nls_lock);
  if (!cache_set[slot]) return nullptr;
  // Copied under the lock, so the caller's text stays whole when another thread replaces the slot.
  memcpy(copy, cache_text[slot], sizeof copy);
  return copy;
}

int nlsctypeset() {
  std::lock_guard<qvr::ProcessLock> g(nls_lock);
  return cache_set[1] ? 1 : 0;
}
