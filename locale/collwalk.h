// The weight walk of the table collation: a string prepared for the walks
// (its values and its collating-element map) in a stack area
// with a heap fallback, and the walk of one level that yields weight codes.
#pragma once

#include <stdint.h>
#include <string.h>

#include "locale/exttab.h"
#include "locale/lcint.h"
#include "locale/trie.h"
#include "locale/trieflat.h"

namespace qvr {

// The row of v in the collation trie, or -1 when the trie lacks it.
inline int coll_row(const xn_trie* t, xn_wcval v) {
  if (t == nullptr || t->root == nullptr) return -1;
  int len = v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFF ? 3 : 4;
  if (len < t->shortest) len = t->shortest;
  if (len > 4) return -1;
  if (const xn_trieflat* f = t->flat; f != nullptr && f->with_values) {
    // The same walk through the flat form, the row in the entry.
    const uint64_t* E = f->entries;
    uint64_t off = 0;
    for (int i = len - 1; i > 0; --i) {
      uint64_t e = E[off + ((v >> (8 * i)) & 0xFF)];
      if (xn_flat_state(e) != XN_ST_PREFIX) return -1;
      off = xn_flat_child(e);
    }
    uint64_t e = E[off + (v & 0xFF)];
    if (xn_flat_state(e) != XN_ST_CHAR) return -1;
    const unsigned char slot[2] = {static_cast<unsigned char>(xn_flat_byte(e, 0)),
                                   static_cast<unsigned char>(xn_flat_byte(e, 1))};
    return static_cast<int>(trie_u16(slot));
  }
  const xn_trienode* n = t->root;
  for (int i = len - 1; i > 0; --i) {
    unsigned b = (v >> (8 * i)) & 0xFF;
    if (n->state[b] != XN_ST_PREFIX || n->child == nullptr || n->child_index == nullptr ||
        n->child_index[b] >= n->children)
      return -1;
    n = n->child[n->child_index[b]];
    if (n == nullptr) return -1;
  }
  unsigned b = v & 0xFF;
  if (n->state[b] != XN_ST_CHAR) return -1;
  return static_cast<int>(trie_u16(xn_trie_slot(t, n, b)));
}

// Words of the bit filter of first codes of 256 and more that follows the
// byte flags of coll_elemfirst: a clear bit means no element starts with
// any code of that bit.
constexpr int kElemFilterWords = 128;
inline unsigned elem_filter_bit(xn_wcval c) { return (c ^ (c >> 12) ^ (c >> 23)) & (kElemFilterWords * 32 - 1); }
inline void elem_filter_add(int32_t* filter, xn_wcval c) {
  unsigned b = elem_filter_bit(c);
  filter[b >> 5] |= static_cast<int32_t>(1u << (b & 31));
}
// False when no collating element of the record starts with c.
inline bool elem_may_start(const xn_locrec* loc, xn_wcval c) {
  if (loc->coll_elemcount <= 0) return false;
  const int32_t* first = loc->coll_elemfirst;
  if (first == nullptr) return true;
  if (c < 256) return first[c] != 0;
  unsigned b = elem_filter_bit(c);
  return (static_cast<uint32_t>(first[256 + (b >> 5)]) >> (b & 31)) & 1u;
}

// The numbers of the record's collating elements ordered by their first
// code (table order among equal first codes); the reader keeps them right
// after the element array, in the same block.
inline int32_t* coll_elem_index(xn_locrec* loc) {
  return reinterpret_cast<int32_t*>(loc->coll_elements + loc->coll_elemcount);
}

// The first element in table order that starts with the n values at v, or
// -1.
inline int coll_find_element(xn_locrec* loc, const xn_wcval* v, int n) {
  const int32_t* index = coll_elem_index(loc);
  const xn_collelem* el = loc->coll_elements;
  int lo = 0, hi = loc->coll_elemcount;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (el[index[mid]].codes[0] < v[0]) lo = mid + 1;
    else hi = mid;
  }
  for (int k = lo; k < loc->coll_elemcount && el[index[k]].codes[0] == v[0]; ++k) {
    const xn_collelem& e = el[index[k]];
    if (e.count > n) continue;
    int j = 1;
    while (j < e.count && e.codes[j] == v[j]) ++j;
    if (j == e.count) return index[k];
  }
  return -1;
}

// Bytes in a stack area, or one heap block for long texts.
class ByteScratch {
 public:
  ByteScratch() = default;
  ByteScratch(const ByteScratch&) = delete;
  ByteScratch& operator=(const ByteScratch&) = delete;
  ~ByteScratch() { xn_release(heap_); }
  // Room for n bytes; false without memory.
  bool reserve(long n) {
    if (n <= static_cast<long>(sizeof local_)) return true;
    if (n > 0x7FFFFFF0L) return false;
    heap_ = static_cast<unsigned char*>(xn_alloc(static_cast<size_t>(n)));
    return heap_ != nullptr;
  }
  unsigned char* data() { return heap_ != nullptr ? heap_ : local_; }

 private:
  unsigned char local_[512];
  unsigned char* heap_ = nullptr;
};

// One string ready for the weight walks: n values, the row of each looked
// up as the walks need it (-1 for a character the collation lacks) and,
// when the locale has collating elements, the element map (0 no element; e + 1 at the first position of
// element e; -(start + 1) at the later positions it covers).
class CollText {
 public:
  static constexpr int kLocal = 96;
  CollText() = default;
  CollText(const CollText&) = delete;
  CollText& operator=(const CollText&) = delete;
  ~CollText() { xn_release(heap_); }

  const xn_wcval* v = nullptr;
  int n = 0;

  // The row of position i (-1 when the collation lacks the character).
  int row_at(int i) const { return lookup(v[i]); }
  bool has_map() const { return map_on_; }
  // The element map at position i, built on first use up to i.
  int map_at(int i) {
    while (scan_ <= i) scan_one();
    return map_[i];
  }

  int capacity() const { return cap_; }
  xn_wcval* values() { return vals_; }

  // Room for n values (plus a terminating 0) with their map;
  // false without memory. Values already stored are not kept.
  bool reserve(int count) {
    if (count <= cap_) return true;
    size_t k = static_cast<size_t>(count) + 1;
    void* h = xn_alloc(k * (sizeof(xn_wcval) + sizeof(int32_t)));
    if (h == nullptr) return false;
    xn_release(heap_);
    heap_ = h;
    vals_ = static_cast<xn_wcval*>(h);
    map_ = reinterpret_cast<int32_t*>(vals_ + k);
    cap_ = count;
    v = vals_;
    return true;
  }

  // Takes n values of a caller's wide string (not copied) and prepares them.
  bool adopt(xn_locrec* loc, const xn_wcval* ws, int count) {
    if (!reserve(count)) return false;
    v = ws;
    n = count;
    return fill(loc);
  }

  // Prepares the values stored in values().
  bool prepare(xn_locrec* loc) {
    v = vals_;
    return fill(loc);
  }

  // Ends the stored values with a 0 (there is always room for it).
  bool terminate() {
    vals_[n] = 0;
    v = vals_;
    return true;
  }

 private:
  bool fill(xn_locrec* loc) {
    loc_ = loc;
    const xn_trie* t = loc->coll_trie;
    single_ = t != nullptr && t->root != nullptr && t->longest == 1;
    map_on_ = loc->coll_elemcount > 0 && n > 0;
    scan_ = 0;
    return true;
  }

  int lookup(xn_wcval c) const {
    const xn_trie* t = loc_->coll_trie;
    if (single_)
      return c <= 0xFF && t->root->state[c] == XN_ST_CHAR ? static_cast<int>(trie_u16(xn_trie_slot(t, t->root, c)))
                                                          : -1;
    return coll_row(t, c);
  }

  // One step of the map: scanning from the first position, the first
  // element in table order whose codes equal the values there and that
  // fits covers them.
  void scan_one() {
    int i = scan_;
    map_[i] = 0;
    if (!elem_may_start(loc_, v[i])) {
      scan_ = i + 1;
      return;
    }
    int found = coll_find_element(loc_, v + i, n - i);
    if (found < 0) {
      scan_ = i + 1;
      return;
    }
    int cnt = loc_->coll_elements[found].count;
    map_[i] = found + 1;
    for (int k = 1; k < cnt; ++k) map_[i + k] = -(i + 1);
    scan_ = i + cnt;
  }

  xn_locrec* loc_ = nullptr;
  bool single_ = false;
  bool map_on_ = false;
  int scan_ = 0;
  xn_wcval local_vals_[kLocal + 1];
  int32_t local_map_[kLocal + 1];
  void* heap_ = nullptr;
  xn_wcval* vals_ = local_vals_;
  int32_t* map_ = local_map_;
  int cap_ = kLocal;
};

// The walk of one string at one level: next() yields the weight codes the
// string has at that level in order, 0 at the end (and at a character the
// collation lacks, with error 1).
class WeightWalk {
 public:
  WeightWalk(xn_locrec* loc, CollText& s, int level)
      : loc_(loc), s_(s), w_(loc->coll_weights[level]), back_(loc->coll_levelflags[level] == 2) {
    pos_ = back_ ? s.n - 1 : 0;
    done_ = s.n == 0;
  }

  __attribute__((always_inline)) unsigned next(xn_wcval* value) {
    for (;;) {
      if (done_) return 0;
      xn_wcval v;
      int row;
      int span_to = -2;  // position after this character or element
      bool from_exp = exp_ != nullptr;
      if (from_exp) {
        int i = back_ ? exp_->count - 1 - expi_ : expi_;
        v = exp_->codes[i];
        if (++expi_ >= exp_->count) exp_ = nullptr;
        row = coll_row(loc_->coll_trie, v);
      } else if (s_.has_map() && s_.map_at(pos_) != 0) {
        int m = s_.map_at(pos_);
        int start = m > 0 ? pos_ : -m - 1;
        const xn_collelem& el = loc_->coll_elements[s_.map_at(start) - 1];
        v = 1;
        row = el.row;
        span_to = back_ ? start - 1 : start + el.count;
      } else {
        v = s_.v[pos_];
        row = s_.row_at(pos_);
      }
      if (row < 0) {
        set_error(loc_, XN_EILSEQ);
        done_ = true;
        return 0;
      }
      if (span_to == -2 && !from_exp) span_to = back_ ? pos_ - 1 : pos_ + 1;
      unsigned code = w_[row];
      if (code & 0x4000) {
        if (!from_exp) {
          // The expansion stands for this character or element: the walk
          // goes on after it once the expansion's codes are used up.
          exp_ = &loc_->coll_expansions[code & 0x3FFF];
          expi_ = 0;
          resume_ = span_to;
        }
        code = 1;
      }
      if (exp_ == nullptr) {
        pos_ = from_exp ? resume_ : span_to;
        if (pos_ < 0 || pos_ >= s_.n) done_ = true;
      }
      if (code == 1) continue;
      *value = v;
      return code;
    }
  }

 private:
  xn_locrec* loc_;
  CollText& s_;
  const uint16_t* w_;
  bool back_;
  int pos_ = 0;
  bool done_ = false;
  const xn_collexp* exp_ = nullptr;
  int expi_ = 0;
  int resume_ = 0;
};

}  // namespace qvr
