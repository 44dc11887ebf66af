// The single-byte matcher of MATCHES and LIKE, the wide-character matcher
// and the exported wildcard matcher over it, and the thread's matcher flags.
#include <string.h>

#include <memory>
#include <new>

#include "qvr/sqlerr.h"
#include "qvrloc/runtime.h"
#include "common/export.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "runtime/text/charcmp_lc.h"
#include "values/locenv/xnvenv.h"
#include "values/match/colltab.h"
#include "values/match/rangecache.h"
#include "values/match/match.h"
#include "values/match/matchstate.h"
#include "values/match/sbplan.h"
#include "values/match/wildwalk.h"

namespace {

bool code_order() {
  xn_locrec* loc = xnv_env.locale;
  return loc == nullptr || xn_lochead_of(loc)->codeset_order != 0;
}

void note_escape(bool set) {
  if (!set) return;
  valstate* vs = valstateget();
  if (vs != nullptr) vs->matchflags |= MATCH_ESCAPED_ORDINARY;
}

// The walk's result through the thread's layout of the pattern, laid out
// afresh when it is of another, or -1 when the walk itself must run (a
// pattern that is not plain, no memory). The thread's state is made.
int planned(const unsigned char* s, int slen, const unsigned char* p, int plen, unsigned char any, unsigned char one,
            unsigned char esc) {
  using qvr::match::SbPlan;
  if (plen > SbPlan::kMaxPattern) return -1;
  qvr::match::MatchState* ms = qvr::match::thread_state();
  if (ms == nullptr) return -1;
  if (ms->plan == nullptr) ms->plan = new (std::nothrow) SbPlan;
  SbPlan* plan = ms->plan;
  if (plan == nullptr) return -1;
  xn_locrec* loc = xnv_env.locale;
  const uint32_t gen = qvr::match::colltable_generation();
  if (!plan->holds(p, plen, any, one, esc, loc, gen)) plan->compile(p, plen, any, one, esc, loc, gen, code_order());
  if (!plan->usable()) return -1;
  return plan->run(s, slen);
}

}  // namespace

int matchflagsget() {
  valstate* vs = valstateget();
  return vs == nullptr ? 0 : vs->matchflags;
}

void matchflagsclear() {
  valstate* vs = valstateget();
  if (vs != nullptr) vs->matchflags = 0;
}

namespace {

// The walk itself, apart so that the plain patterns' way in stays short.
// The thread's state is made.
__attribute__((noinline)) int sbwalk(const unsigned char* s, int slen, const unsigned char* p, int plen, int anyrun,
                                     int one, int escape) {
  bool bycode = code_order();
  // The thread's range answers, fetched at the first range.
  qvr::match::RangeCache* ranges = nullptr;
  bool fetched = false;
  auto inrange = [bycode, &ranges, &fetched](unsigned char c, unsigned char lo, unsigned char hi) {
    if (bycode) return lo <= c && c <= hi;
    if (!fetched) {
      fetched = true;
      ranges = qvr::match::thread_ranges();
      if (ranges != nullptr) ranges->sync();
    }
    return ranges != nullptr ? ranges->in(c, lo, hi) : wcinrange(c, lo, hi) != 0;
  };
  qvr::match::WildWalk<unsigned char, decltype(inrange)> walk(
      s, slen, p, plen, static_cast<unsigned char>(anyrun), static_cast<unsigned char>(one),
      static_cast<unsigned char>(escape), inrange);
  int r = walk.run();
  note_escape(walk.escaped_ordinary());
  return r;
}

}  // namespace

int sbmatch(const char* subject, int slen, const char* pattern, int plen, int anyrun, int one, int escape) {
  if (subject == nullptr || slen < 0) slen = 0;
  if (pattern == nullptr || plen < 0) plen = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(subject);
  const auto* p = reinterpret_cast<const unsigned char*>(pattern);
  // A plain pattern goes through the thread's layout of it (laid out
  // afresh when it is another); it never sets the matcher flags.
  int r = qvr::match::sbmatch_planned(s, slen, p, plen, static_cast<unsigned char>(anyrun),
                                      static_cast<unsigned char>(one), static_cast<unsigned char>(escape));
  if (r >= 0) return r;
  if (valstateget() == nullptr) {
    settoerrno(qvr::sqlerr::kNoMemory);
    return 0;
  }
  r = planned(s, slen, p, plen, static_cast<unsigned char>(anyrun), static_cast<unsigned char>(one),
              static_cast<unsigned char>(escape));
  if (r >= 0) return r;
  return sbwalk(s, slen, p, plen, anyrun, one, escape);
}

int wcwildmatch(const xn_wcval* subject, const xn_wcval* pattern, xn_wcval anyrun, xn_wcval one, xn_wcval escape) {
  if (valstateget() == nullptr) {
    settoerrno(qvr::sqlerr::kNoMemory);
    return 0;
  }
  static const xn_wcval empty[1] = {0};
  if (subject == nullptr) subject = empty;
  if (pattern == nullptr) pattern = empty;
  int n = 0, m = 0;
  while (subject[n] != 0) ++n;
  while (pattern[m] != 0) ++m;
  bool bycode = code_order();
  // Ranges of small characters are answered from the thread's cache, as
  // in the single-byte matcher.
  qvr::match::RangeCache* ranges = nullptr;
  bool fetched = false;
  auto inrange = [bycode, &ranges, &fetched](xn_wcval c, xn_wcval lo, xn_wcval hi) {
    if (bycode) return lo <= c && c <= hi;
    if (c < 256 && lo < 256 && hi < 256) {
      if (!fetched) {
        fetched = true;
        ranges = qvr::match::thread_ranges();
        if (ranges != nullptr) ranges->sync();
      }
      if (ranges != nullptr)
        return ranges->in(static_cast<unsigned char>(c), static_cast<unsigned char>(lo), static_cast<unsigned char>(hi));
    }
    return wcinrange(c, lo, hi) != 0;
  };
  qvr::match::WildWalk<xn_wcval, decltype(inrange)> walk(subject, n, pattern, m, anyrun, one, escape, inrange);
  int r = walk.run();
  note_escape(walk.escaped_ordinary());
  return r;
}

namespace {

// The text as a new terminated wide string of the program locale, or null.
xn_wcval* to_wide(xn_locrec* loc, const char* text) {
  size_t len = strlen(text);
  if (len >= 0x3FFFFFFF) return nullptr;
  auto* out = static_cast<xn_wcval*>(cx_malloc((len + 1) * sizeof(xn_wcval)));
  if (out == nullptr) return nullptr;
  int r = xn_lochead_of(loc)->mbstowcs_fn(loc, out, reinterpret_cast<const unsigned char*>(text),
                                           static_cast<int>(len + 1));
  if (r < 0 || static_cast<size_t>(r) > len) {
    cx_free(out);
    return nullptr;
  }
  out[r] = 0;
  return out;
}

}  // namespace

QVR_API int rwildmatch(const char* text, const char* pattern, int anyrun, int one) try {
  if (text == nullptr || pattern == nullptr) return -1;
  if (xnv_envinit(xnv_curmode()) != 0) return -1;
  xn_locrec* loc = xnv_env.locale;
  if (loc == nullptr || xn_lochead_of(loc)->mbstowcs_fn == nullptr) return -1;
  xn_wcval* ws = to_wide(loc, text);
  if (ws == nullptr) return -1;
  xn_wcval* wp = to_wide(loc, pattern);
  if (wp == nullptr) {
    cx_free(ws);
    return -1;
  }
  int r = wcwildmatch(ws, wp, static_cast<xn_wcval>(static_cast<unsigned char>(anyrun)),
                      static_cast<xn_wcval>(static_cast<unsigned char>(one)), '\\');
  cx_free(ws);
  cx_free(wp);
  return r;
} catch (...) {
  return -1;
}
