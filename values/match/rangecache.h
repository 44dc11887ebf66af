// The answers of recent collation range tests, per thread.
#pragma once

#include <stdint.h>

#include "qvrloc.h"
#include "runtime/text/charcmp_lc.h"
#include "values/locenv/xnvenv.h"
#include "values/match/colltab.h"

namespace qvr::match {

// Ranges whose ends and character are below 256, in the program locale's
// collation, kept per thread: which characters each recent range was asked
// about and the answers, so that a range used over many rows costs one
// collation comparison per character. A new program locale or collating
// table starts afresh.
class RangeCache {
 public:
  // Starts afresh when the program locale or the collating table changed;
  // called once per match.
  void sync() {
    xn_locrec* loc = xnv_env.locale;
    uint32_t gen = qvr::match::colltable_generation();
    if (loc != loc_ || gen != gen_) {
      loc_ = loc;
      gen_ = gen;
      used_ = 0;
    }
  }
  bool in(unsigned char c, unsigned char lo, unsigned char hi) {
    Entry* e = nullptr;
    for (int k = 0; k < used_; ++k)
      if (entries_[k].lo == lo && entries_[k].hi == hi) e = &entries_[k];
    if (e == nullptr) {
      e = &entries_[used_ < kEntries ? used_++ : (next_++ % kEntries)];
      *e = Entry{};
      e->lo = lo;
      e->hi = hi;
    }
    uint32_t bit = 1u << (c & 31);
    if ((e->known[c >> 5] & bit) == 0) {
      e->known[c >> 5] |= bit;
      if (wcinrange(c, lo, hi)) e->in[c >> 5] |= bit;
    }
    return (e->in[c >> 5] & bit) != 0;
  }

 private:
  static constexpr int kEntries = 16;
  struct Entry {
    unsigned char lo = 0, hi = 0;
    uint32_t known[8] = {};
    uint32_t in[8] = {};
  };
  xn_locrec* loc_ = nullptr;
  uint32_t gen_ = 0;
  int used_ = 0;
  unsigned next_ = 0;
  Entry entries_[kEntries];
};

// The calling thread's cache, or null without memory.
RangeCache* thread_ranges();

}  // namespace qvr::match
