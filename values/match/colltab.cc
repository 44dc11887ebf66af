// The collating-element table of the compiled matcher and its transform.
// The table is built once per program locale and then only read; a
// rebuild publishes a new table and leaves the old one to the matches that
// still hold it.
#include "values/match/colltab.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "common/forklock.h"
#include "qvr/sqlerr.h"
#include "qvrloc/runtime.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "values/match/match.h"
#include "values/match/matchstate.h"
#include "values/match/rangecache.h"

namespace qvr::match {

std::atomic<uint32_t> table_generation{1};

namespace {

qvr::ProcessLock table_mutex(qvr::kRankValues + 47);
std::shared_ptr<const CollTable> current_table;  // guarded by table_mutex
std::atomic<bool> built{false};

// The multibyte text as wide characters of the locale: true, or false when
// a character is not valid.
bool widen(xn_locrec* loc, const unsigned char* s, std::vector<xn_wcval>* out) {
  out->clear();
  size_t len = strlen(reinterpret_cast<const char*>(s));
  size_t pos = 0;
  while (pos < len) {
    xn_wcval v = 0;
    int avail = static_cast<int>(std::min<size_t>(len - pos, 4));
    int l = xn_lochead_of(loc)->single_byte ? 1 : xn_full_mbtowc(loc, &v, s + pos, avail);
    if (xn_lochead_of(loc)->single_byte) v = s[pos];
    if (l <= 0) return false;
    out->push_back(v);
    pos += static_cast<size_t>(l);
  }
  return true;
}

std::shared_ptr<const CollTable> table_for(xn_locrec* loc, uint32_t* gen, int* err);

}  // namespace

int CollTable::find_child(int parent, xn_wcval ch) const {
  for (int k = nodes_[static_cast<size_t>(parent)].child; k >= 0; k = nodes_[static_cast<size_t>(k)].sibling) {
    xn_wcval c = nodes_[static_cast<size_t>(k)].ch;
    if (c == ch) return k;
    if (c > ch) break;
  }
  return -1;
}

int CollTable::find_top(xn_wcval ch) const {
  auto it = std::lower_bound(top_.begin(), top_.end(), ch,
                             [](const std::pair<xn_wcval, int32_t>& e, xn_wcval c) { return e.first < c; });
  return it != top_.end() && it->first == ch ? it->second : -1;
}

// Adds one name; the node of its last character gets the replacement.
int CollTable::insert(const std::vector<xn_wcval>& name, const std::vector<xn_wcval>& rep) {
  if (name.empty()) return 0;
  maxlen_ = std::max(maxlen_, static_cast<int>(name.size()));
  int at = find_top(name[0]);
  if (at < 0) {
    nodes_.push_back(Node{name[0], -1, -1, -1, 0});
    at = static_cast<int>(nodes_.size()) - 1;
    auto it = std::lower_bound(top_.begin(), top_.end(), name[0],
                               [](const std::pair<xn_wcval, int32_t>& e, xn_wcval c) { return e.first < c; });
    top_.insert(it, {name[0], at});
  }
  for (size_t k = 1; k < name.size(); ++k) {
    int next = find_child(at, name[k]);
    if (next < 0) {
      nodes_.push_back(Node{name[k], -1, -1, -1, 0});
      next = static_cast<int>(nodes_.size()) - 1;
      // Keep the children sorted by ascending character value.
      int32_t* link = &nodes_[static_cast<size_t>(at)].child;
      while (*link >= 0 && nodes_[static_cast<size_t>(*link)].ch < name[k]) link = &nodes_[static_cast<size_t>(*link)].sibling;
      nodes_[static_cast<size_t>(next)].sibling = *link;
      *link = next;
    }
    at = next;
  }
  Node& end = nodes_[static_cast<size_t>(at)];
  // The first entry for a name is kept: an ignorable string stays ignorable.
  if (end.replen >= 0) return 0;
  end.replen = static_cast<int32_t>(rep.size());
  end.repat = static_cast<int32_t>(reps_.size());
  reps_.insert(reps_.end(), rep.begin(), rep.end());
  return 0;
}

std::shared_ptr<const CollTable> CollTable::build(xn_locrec* loc, int* err) try {
  *err = 0;
  auto t = std::make_shared<CollTable>();
  t->loc_ = loc;
  if (loc == nullptr) return t;
  std::vector<xn_wcval> name, rep;
  for (int i = 0;; ++i) {
    const unsigned char* s = xn_coll_ignorable(loc, i);
    if (s == nullptr) break;
    if (!widen(loc, s, &name)) {
      *err = qvr::sqlerr::kBadLocaleChar;
      return nullptr;
    }
    rep.clear();
    t->insert(name, rep);
  }
  for (int i = 0;; ++i) {
    const unsigned char *s = nullptr, *r = nullptr;
    if (!xn_coll_equivalent(loc, i, &s, &r)) break;
    if (s == nullptr || r == nullptr) continue;
    if (!widen(loc, s, &name) || !widen(loc, r, &rep)) {
      *err = qvr::sqlerr::kBadLocaleChar;
      return nullptr;
    }
    t->insert(name, rep);
  }
  return t;
} catch (const std::bad_alloc&) {
  *err = qvr::sqlerr::kNoMemory;
  return nullptr;
}

void CollTable::step(const xn_wcval* w, int i, int n, const xn_wcval** out, int* outlen, int* taken) const {
  *out = w + i;
  *outlen = 1;
  *taken = 1;
  int at = find_top(w[i]);
  int best = -1, bestlen = 0;
  for (int j = i; at >= 0;) {
    if (nodes_[static_cast<size_t>(at)].replen >= 0) {
      best = at;
      bestlen = j - i + 1;
    }
    if (++j >= n) break;
    at = find_child(at, w[j]);
  }
  if (best < 0) return;
  const Node& e = nodes_[static_cast<size_t>(best)];
  *out = reps_.data() + e.repat;
  *outlen = e.replen;
  *taken = bestlen;
}

void CollTable::transform(const xn_wcval* w, int n, std::vector<xn_wcval>* out) const {
  for (int i = 0; i < n;) {
    const xn_wcval* o = nullptr;
    int ol = 0, taken = 0;
    step(w, i, n, &o, &ol, &taken);
    out->insert(out->end(), o, o + ol);
    i += taken;
  }
}

std::shared_ptr<const CollTable> colltable_get(uint32_t* gen) {
  int err = 0;
  std::shared_ptr<const CollTable> t = table_for(xnv_env.locale, gen, &err);
  // Recorded once the table lock is let go: the thread state may still
  // have to be made.
  if (t == nullptr) settoerrno(err);
  return t;
}

namespace {
std::shared_ptr<const CollTable> table_for(xn_locrec* loc, uint32_t* gen, int* err) {
  std::lock_guard<qvr::ProcessLock> g(table_mutex);
  if (built.load(std::memory_order_acquire) && current_table != nullptr && current_table->locale() == loc) {
    if (gen != nullptr) *gen = table_generation.load(std::memory_order_relaxed);
    return current_table;
  }
  std::shared_ptr<const CollTable> t = CollTable::build(loc, err);
  if (t == nullptr) return nullptr;
  current_table = t;
  // A new table: every cached pattern was compiled under the old one.
  uint32_t now = table_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  built.store(true, std::memory_order_release);
  if (gen != nullptr) *gen = now;
  return t;
}
}  // namespace


RangeCache* thread_ranges() {
  MatchState* ms = thread_state();
  if (ms == nullptr) return nullptr;
  if (ms->ranges == nullptr) ms->ranges = new (std::nothrow) RangeCache;
  return ms->ranges;
}

}  // namespace qvr::match

void matchforget() {
  qvr::match::built.store(false, std::memory_order_release);
  qvr::match::table_generation.fetch_add(1, std::memory_order_acq_rel);
}

int collelinit() {
  matchforget();
  return qvr::match::colltable_get(nullptr) != nullptr ? 1 : 0;
}
