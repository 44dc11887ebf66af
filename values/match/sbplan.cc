// The layout of a plain single-byte pattern and its match: the items
// before the first any-run against the subject's start, those after the
// last one against its end, and the runs between them at their leftmost
// places in what lies between.
#include "values/match/sbplan.h"

#include "runtime/text/charcmp_lc.h"

namespace qvr::match {

namespace {

// A range x-y in a set, read as the walk reads it.
bool is_range(const unsigned char* p, int m, int q) {
  return q + 2 < m && p[q + 1] == '-' && p[q + 2] != 0 && p[q + 2] != ']';
}

// Whether the set whose items are read from q lets the end of the subject
// through: a space among them or a range around it (by byte value). A set
// without its ']' counts as letting it through.
bool admits_blank(const unsigned char* p, int m, int q) {
  bool blank = false;
  while (q < m && p[q] != ']') {
    if (is_range(p, m, q)) {
      if (p[q] <= ' ' && p[q + 2] >= ' ') blank = true;
      q += 3;
    } else {
      if (p[q] == ' ') blank = true;
      ++q;
    }
  }
  return blank || q >= m;
}

void set_bit(uint64_t* bits, unsigned c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }

}  // namespace

bool SbPlan::add_set(const unsigned char* p, int from, int to, bool negated, bool bycode) {
  if (nsets_ == kMaxSets) return false;
  ByteSet& b = sets_[nsets_++];
  b = ByteSet{};
  b.from = static_cast<int16_t>(from);
  b.to = static_cast<int16_t>(to);
  b.negated = negated;
  uint64_t mem[4] = {0, 0, 0, 0};
  bool lazy = false;
  for (int q = from; q < to;) {
    if (is_range(p, m_, q)) {
      // Whether ranges go by byte value is the locale's too.
      ranges_ = true;
      if (bycode) {
        for (unsigned c = p[q]; c <= p[q + 2]; ++c) set_bit(mem, c);
      } else {
        lazy = true;
      }
      q += 3;
    } else {
      set_bit(mem, p[q]);
      ++q;
    }
  }
  if (lazy) {
    // A byte among the members is answered at once; the others wait for
    // the collation, asked once per byte.
    for (int w = 0; w < 4; ++w) {
      b.known[w] = mem[w];
      b.in[w] = negated ? 0 : mem[w];
    }
  } else {
    for (int w = 0; w < 4; ++w) {
      b.known[w] = ~uint64_t{0};
      b.in[w] = negated ? ~mem[w] : mem[w];
    }
  }
  b.known[0] |= 1;
  b.in[0] &= ~uint64_t{1};
  return true;
}

bool SbPlan::learn(int k, unsigned char c) {
  ByteSet& b = sets_[k];
  bool found = false;
  for (int q = b.from; q < b.to && !found;) {
    if (is_range(pat_, m_, q)) {
      found = wcinrange(c, pat_[q], pat_[q + 2]) != 0;
      q += 3;
    } else {
      found = pat_[q] == c;
      ++q;
    }
  }
  const bool answer = found != b.negated;
  const uint64_t bit = uint64_t{1} << (c & 63);
  b.known[c >> 6] |= bit;
  if (answer) b.in[c >> 6] |= bit;
  return answer;
}

bool SbPlan::compile(const unsigned char* p, int m, unsigned char any, unsigned char one, unsigned char esc,
                     const xn_locrec* loc, uint32_t gen, bool bycode) {
  ranges_ = false;
  m_ = -1;
  key_ = kUnusable | 0xFFFFFFFFu;
  if (m < 0 || m > kMaxPattern) return false;
  memcpy(pat_, p, static_cast<size_t>(m));
  m_ = m;
  key_ = kUnusable | key_of(m, any, one, esc);
  loc_ = loc;
  gen_ = gen;
  nitems_ = 0;
  nsets_ = 0;
  nmid_ = 0;
  star_ = false;
  if (memchr(p, 0, static_cast<size_t>(m)) != nullptr) return false;
  const bool brackets = any == '*';
  // Where the any-runs fall among the items (several in a row count once).
  int cuts[kMaxPattern];
  int ncuts = 0;
  for (int pi = 0; pi < m;) {
    const unsigned char c = p[pi];
    if (c == esc) return false;
    if (c == any) {
      if (ncuts == 0 || cuts[ncuts - 1] != nitems_) cuts[ncuts++] = nitems_;
      ++pi;
      continue;
    }
    if (brackets && c == '[') {
      if (pi + 1 >= m || p[pi + 1] == ']') return false;
      int q = pi + 1;
      bool negated = false;
      if (p[q] == '^') {
        if (q + 1 >= m) return false;
        if (p[q + 1] == ']') {
          // "[^]" takes any one character and refuses the end.
          items_[nitems_++] = Item{kOne, 0, static_cast<uint8_t>(pi)};
          pi = q + 2;
          continue;
        }
        negated = true;
        ++q;
      }
      const int from = q;
      while (q < m && p[q] != ']') q += is_range(p, m, q) ? 3 : 1;
      if (q >= m) return false;
      // The end rule reads the set from just after '['.
      if (admits_blank(p, m, pi + 1)) return false;
      if (!add_set(p, from, q, negated, bycode)) return false;
      items_[nitems_++] = Item{kSet, static_cast<uint8_t>(nsets_ - 1), static_cast<uint8_t>(pi)};
      pi = q + 1;
      continue;
    }
    if (c == one) {
      items_[nitems_++] = Item{kOne, 0, static_cast<uint8_t>(pi)};
    } else {
      if (c == ' ') return false;
      items_[nitems_++] = Item{kLit, c, static_cast<uint8_t>(pi)};
    }
    ++pi;
  }
  auto run_of = [this](int from, int to) {
    Run r{static_cast<int16_t>(from), static_cast<int16_t>(to - from), -1, 0, true};
    for (int k = from; k < to; ++k) {
      if (items_[k].kind != kLit) {
        r.literal = false;
      } else if (r.anchor < 0) {
        r.anchor = static_cast<int16_t>(k - from);
      }
    }
    // Literals stand one byte each, so a run of them is a stretch of the
    // pattern.
    if (r.len > 0) r.text = items_[from].pos;
    return r;
  };
  lead_ = 0;
  if (ncuts == 0) {
    head_ = run_of(0, nitems_);
    tail_ = run_of(nitems_, nitems_);
  } else {
    star_ = true;
    head_ = run_of(0, cuts[0]);
    tail_ = run_of(cuts[ncuts - 1], nitems_);
    for (int k = 1; k < ncuts; ++k) mid_[nmid_++] = run_of(cuts[k - 1], cuts[k]);
  }
  // The leading literals are the pattern's first bytes.
  while (lead_ < head_.len && items_[lead_].kind == kLit) ++lead_;
  lead_only_ = star_ && lead_ == head_.len && nmid_ == 0 && tail_.len == 0;
  unsigned char first[8] = {0, 0, 0, 0, 0, 0, 0, 0}, mask[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 0; k < lead_ && k < 8; ++k) {
    first[k] = pat_[k];
    mask[k] = 0xFF;
  }
  memcpy(&lead8_, first, 8);
  memcpy(&leadmask_, mask, 8);
  key_ &= ~kUnusable;
  return true;
}

int SbPlan::find(const Run& r, const unsigned char* s, int lo, int hi) {
  const int last = hi - r.len;
  if (last < lo) return -1;
  if (r.anchor < 0) {
    for (int at = lo; at <= last; ++at)
      if (run_at(r, s + at, -1)) return at;
    return -1;
  }
  const unsigned char a = items_[r.from + r.anchor].arg;
  for (int at = lo; at <= last; ++at) {
    const void* hit = memchr(s + at + r.anchor, a, static_cast<size_t>(last - at + 1));
    if (hit == nullptr) return -1;
    at = static_cast<int>(static_cast<const unsigned char*>(hit) - s) - r.anchor;
    if (r.literal ? same_bytes(s + at + 1, pat_ + r.text + 1, r.len - 1) : run_at(r, s + at, r.anchor)) return at;
  }
  return -1;
}

int SbPlan::run_rest(const unsigned char* s, int n) {
  // The start past its leading literals: an item met by the subject's end
  // (its length or a NUL) refuses it.
  int i = lead_;
  for (int k = lead_; k < head_.len; ++k, ++i)
    if (i >= n || !takes(items_[head_.from + k], s[i])) return 0;
  if (!star_) return i >= n || s[i] == 0 ? 1 : 0;
  if (nmid_ == 0 && tail_.len == 0) return 1;
  const void* nul = i < n ? memchr(s + i, 0, static_cast<size_t>(n - i)) : nullptr;
  const int end = nul == nullptr ? n : static_cast<int>(static_cast<const unsigned char*>(nul) - s);
  int lo = i;
  const int hi = end - tail_.len;
  if (hi < lo || !run_at(tail_, s + hi, -1)) return 0;
  for (int k = 0; k < nmid_; ++k) {
    const int at = find(mid_[k], s, lo, hi);
    if (at < 0) return 0;
    lo = at + mid_[k].len;
  }
  return 1;
}

}  // namespace qvr::match
