// The single-byte matcher's layout of a plain pattern, kept per thread for
// the next subject. A plain pattern holds only characters that stand for
// themselves (no space, no NUL), one-character wildcards, any-runs and
// closed bracket sets that neither hold nor span the space; no escape. For
// such a pattern no item but the any-run accepts the end of the subject, so
// the walk matches exactly when the items before the first any-run match
// the subject's start, the items after the last one its end, and the runs
// between them can be placed in order in what lies between: the leftmost
// place for each run leaves the most room to the ones after it. Every
// other pattern is left to the walk.
#pragma once

#include <stdint.h>
#include <string.h>

#include "qvrloc.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "values/match/colltab.h"
#include "values/match/matchstate.h"

struct xn_locrec;

namespace qvr::match {

class SbPlan {
 public:
  static constexpr int kMaxPattern = 128;
  static constexpr int kMaxSets = 16;

  // Whether the plan was laid out from this pattern under these settings
  // (usable or not); gen is the collating table's generation, which only a
  // pattern with ranges reads (as it does the locale).
  bool holds(const unsigned char* p, int m, unsigned char any, unsigned char one, unsigned char esc,
             const xn_locrec* loc, uint32_t gen) const {
    return (key_ & ~kUnusable) == key_of(m, any, one, esc) && (!ranges_ || (loc == loc_ && gen == gen_)) &&
           same_bytes(p, pat_, m);
  }
  // holds() for a usable plan.
  bool holds_usable(const unsigned char* p, int m, unsigned char any, unsigned char one, unsigned char esc,
                    const xn_locrec* loc, uint32_t gen) const {
    return key_ == key_of(m, any, one, esc) && (!ranges_ || (loc == loc_ && gen == gen_)) && same_bytes(p, pat_, m);
  }
  // Lays out the pattern (m at most kMaxPattern); bycode: ranges compare
  // by byte value, else through the program locale's collation. Returns
  // usable().
  bool compile(const unsigned char* p, int m, unsigned char any, unsigned char one, unsigned char esc,
               const xn_locrec* loc, uint32_t gen, bool bycode);
  // Whether the pattern is plain; otherwise only the walk may take it.
  bool usable() const { return (key_ & kUnusable) == 0; }
  // Whether the pattern has a bracket range (it then depends on the locale).
  bool has_ranges() const { return ranges_; }
  // The walk's result for a subject of n bytes (no trailing blanks) that
  // also ends at its first NUL: 1 or 0.
  int run(const unsigned char* s, int n) {
    if (n >= 8 && lead_ <= 8) {
      // The leading literals by one load of the subject.
      uint64_t x;
      memcpy(&x, s, 8);
      if (((x ^ lead8_) & leadmask_) != 0) return 0;
    } else if (n < lead_ || !same_bytes(s, pat_, lead_)) {
      return 0;
    }
    if (lead_only_) return 1;
    return run_rest(s, n);
  }

 private:
  enum Kind : uint8_t { kLit, kOne, kSet };
  struct Item {
    uint8_t kind;
    uint8_t arg;  // the byte of a literal, the set's number
    uint8_t pos;  // where it starts in the pattern
  };
  // A run of items without an any-run: items [from, from + len); anchor is
  // the offset of its first literal (-1: none), which a search looks for;
  // a run of literals only is the pattern's bytes from text on.
  struct Run {
    int16_t from, len, anchor, text;
    bool literal;
  };
  // A bracket set: the members' bytes in the pattern text [from, to), its
  // answer per byte (known says which are worked out; NUL never belongs, it
  // ends the subject).
  struct ByteSet {
    uint64_t in[4];
    uint64_t known[4];
    int16_t from, to;
    bool negated;
  };

  // Whether a and b hold the same m bytes: for short texts by loads of a
  // few bytes that overlap rather than a call.
  static bool same_bytes(const unsigned char* a, const unsigned char* b, int m) {
    if (m >= 8 && m <= 16) {
      uint64_t x, y, u, v;
      memcpy(&x, a, 8);
      memcpy(&y, b, 8);
      memcpy(&u, a + m - 8, 8);
      memcpy(&v, b + m - 8, 8);
      return ((x ^ y) | (u ^ v)) == 0;
    }
    if (m >= 4 && m < 8) {
      uint32_t x, y, u, v;
      memcpy(&x, a, 4);
      memcpy(&y, b, 4);
      memcpy(&u, a + m - 4, 4);
      memcpy(&v, b + m - 4, 4);
      return ((x ^ y) | (u ^ v)) == 0;
    }
    if (m < 4) {
      for (int k = 0; k < m; ++k)
        if (a[k] != b[k]) return false;
      return true;
    }
    return memcmp(a, b, static_cast<size_t>(m)) == 0;
  }

  bool member(int k, unsigned char c) {
    const ByteSet& b = sets_[k];
    const uint64_t bit = uint64_t{1} << (c & 63);
    const int w = c >> 6;
    if ((b.known[w] & bit) != 0) return (b.in[w] & bit) != 0;
    return learn(k, c);
  }
  bool learn(int k, unsigned char c);
  bool takes(const Item& it, unsigned char c) {
    switch (it.kind) {
      case kLit: return c == it.arg;
      case kOne: return c != 0;
      default: return member(it.arg, c);
    }
  }
  // Whether the run matches the subject from s (skip: an item already
  // seen to match, or -1).
  bool run_at(const Run& r, const unsigned char* s, int skip) {
    if (r.literal) return same_bytes(s, pat_ + r.text, r.len);
    for (int k = 0; k < r.len; ++k) {
      if (k == skip) continue;
      if (!takes(items_[r.from + k], s[k])) return false;
    }
    return true;
  }
  // The leftmost place in [lo, hi - r.len] where the run matches, or -1.
  int find(const Run& r, const unsigned char* s, int lo, int hi);
  int run_rest(const unsigned char* s, int n);
  bool add_set(const unsigned char* p, int from, int to, bool negated, bool bycode);

  // The pattern's length and characters in one word, and a bit for a
  // pattern that is not plain.
  static constexpr uint64_t kUnusable = uint64_t{1} << 63;
  static uint64_t key_of(int m, unsigned char any, unsigned char one, unsigned char esc) {
    return static_cast<uint32_t>(m) | uint64_t{any} << 32 | uint64_t{one} << 40 | uint64_t{esc} << 48;
  }

  unsigned char pat_[kMaxPattern];
  int m_ = -1;
  uint64_t key_ = kUnusable | 0xFFFFFFFFu;
  bool ranges_ = false;
  const xn_locrec* loc_ = nullptr;
  uint32_t gen_ = 0;

  Item items_[kMaxPattern];
  int nitems_ = 0;
  ByteSet sets_[kMaxSets];
  int nsets_ = 0;
  // The items before the first any-run and after the last one, the runs
  // between any-runs, and whether there is an any-run at all.
  Run head_{0, 0, -1, 0, false}, tail_{0, 0, -1, 0, false};
  int lead_ = 0;            // the literals the head starts with
  uint64_t lead8_ = 0, leadmask_ = 0;  // the first 8 of them, as loaded
  bool lead_only_ = false;  // those literals and an any-run are the pattern
  Run mid_[kMaxPattern / 2 + 1];
  int nmid_ = 0;
  bool star_ = false;
};

// The calling thread's layout of the last pattern the single-byte matcher
// was given, when its value state is made; else null.
inline SbPlan* thread_plan() {
  valstate* vs = valstatemade();
  if (vs == nullptr || vs->matchstate == nullptr) return nullptr;
  return static_cast<MatchState*>(vs->matchstate)->plan;
}

// The single-byte matcher's result when the thread's state is made and
// its last layout is of this pattern and plain: 1 or 0; -1 when sbmatch
// must decide.
inline int sbmatch_planned(const unsigned char* s, int n, const unsigned char* p, int m, unsigned char any,
                           unsigned char one, unsigned char esc) {
  SbPlan* plan = thread_plan();
  if (plan == nullptr) return -1;
  const uint32_t gen = plan->has_ranges() ? colltable_generation() : 0;
  if (!plan->holds_usable(p, m, any, one, esc, xnv_env.locale, gen)) return -1;
  return plan->run(s, n);
}

}  // namespace qvr::match
