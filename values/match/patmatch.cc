// The compiled matcher: a wide pattern compiled once into nodes, and the
// match of a multibyte subject against them, by code value or through the
// program locale's collation (ignorable strings dropped, equivalent strings
// replaced by their class's representative, ranges and set members compared
// by collation).
//
// The match keeps, for each character place of the subject, the set of
// nodes (and places inside literals) the backtracking walk could be at, and
// the nodes after an any-run, which stay alive at every later place. That
// gives the walk's result, since the walk succeeds when any of its
// branches does, and visits each pair of node place and subject place once.
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "qvr/sqlerr.h"
#include "qvrloc/runtime.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "values/match/colltab.h"
#include "values/match/match.h"
#include "values/match/matchstate.h"
#include "values/match/rangecache.h"

namespace err = qvr::sqlerr;
using qvr::match::CollTable;

struct patcomp {
  std::vector<patnode> nodes;        // the last one is the terminal
  std::vector<int32_t> block;        // literal characters
  std::vector<int32_t> closeof;      // per '[' node: its ']' node, or the terminal
  std::vector<int32_t> litbase;      // per node: first place of its literal in spaceok
  std::vector<char> spaceok;         // per literal place: the rest is only spaces
  std::vector<char> endok;           // per node: the rest accepts the end of the subject
  std::vector<int32_t> base;         // per node: its first match state (one per literal place)
  std::vector<int32_t> node_of;      // per match state: its node
  bool last_run_suffices = false;    // no node directly before an any-run accepts the end
  int collate = 0;
  std::shared_ptr<const CollTable> table;
};

namespace {

using qvr::match::ErrorKept;

xn_locrec* progloc() { return xnv_env.locale; }

bool blank_class(xn_locrec* loc, xn_wcval v) {
  if (loc == nullptr) return v == ' ' || v == '\t';
  return im_iswctype(loc, v, XN_CL_BLANK) != 0;
}

bool by_code(xn_locrec* loc) { return loc == nullptr || xn_lochead_of(loc)->codeset_order != 0; }

int wcoll(xn_locrec* loc, xn_wcval a, xn_wcval b) {
  const xn_wcval wa[2] = {a, 0}, wb[2] = {b, 0};
  ErrorKept kept(loc);
  int r = xn_full_wcscoll(loc, wa, wb);
  return r;
}

// Whether the set of the '[' node k admits x; ranges of small characters
// are answered from the thread's cache when there is one.
bool set_admits(const patcomp& pc, int k, xn_wcval x, qvr::match::RangeCache* ranges) {
  xn_locrec* loc = progloc();
  bool code = by_code(loc);
  int close = pc.closeof[static_cast<size_t>(k)];
  int j = k + 1;
  bool negated = false;
  if (j < close && pc.nodes[static_cast<size_t>(j)].kind == PAT_NOT) {
    negated = true;
    ++j;
  }
  if (j >= close) return negated;
  bool found = false;
  while (j < close && !found) {
    const patnode& n = pc.nodes[static_cast<size_t>(j)];
    if (n.kind == PAT_LITERAL && n.count > 0) {
      xn_wcval v = static_cast<xn_wcval>(n.data[0]);
      if (j + 2 < close && pc.nodes[static_cast<size_t>(j) + 1].kind == PAT_DASH &&
          pc.nodes[static_cast<size_t>(j) + 2].kind == PAT_LITERAL && pc.nodes[static_cast<size_t>(j) + 2].count > 0) {
        xn_wcval hi = static_cast<xn_wcval>(pc.nodes[static_cast<size_t>(j) + 2].data[0]);
        if (code)
          found = v <= x && x <= hi;
        else if (ranges != nullptr && v < 256 && hi < 256 && x < 256)
          found = ranges->in(static_cast<unsigned char>(x), static_cast<unsigned char>(v),
                             static_cast<unsigned char>(hi));
        else
          found = wcoll(loc, v, x) <= 0 && wcoll(loc, x, hi) <= 0;
        j += 3;
        continue;
      }
      found = (pc.collate && !code) ? wcoll(loc, v, x) == 0 : v == x;
    } else if (n.kind == PAT_DASH) {
      found = x == '-';
    }
    ++j;
  }
  return found != negated;
}

// Fills the node list's side tables: the ']' of each set, the places of
// each literal whose rest holds only spaces (with collation: repetitions
// of what a space collates as), and whether the rest from each node
// accepts the end of the subject.
void finish(patcomp* pc, const std::vector<xn_wcval>& space) {
  size_t count = pc->nodes.size();
  pc->closeof.assign(count, static_cast<int32_t>(count - 1));
  pc->litbase.assign(count, 0);
  std::vector<int32_t> open;
  size_t places = 0;
  for (size_t k = 0; k < count; ++k) {
    const patnode& n = pc->nodes[k];
    if (n.kind == PAT_OPEN) open.push_back(static_cast<int32_t>(k));
    if (n.kind == PAT_CLOSE && !open.empty()) {
      pc->closeof[static_cast<size_t>(open.back())] = static_cast<int32_t>(k);
      open.pop_back();
    }
    pc->litbase[k] = static_cast<int32_t>(places);
    if (n.kind == PAT_LITERAL) places += static_cast<size_t>(n.count) + 1;
  }
  pc->spaceok.assign(places, 0);
  size_t L = space.size();
  for (size_t k = 0; k < count; ++k) {
    const patnode& n = pc->nodes[k];
    if (n.kind != PAT_LITERAL) continue;
    char* ok = pc->spaceok.data() + pc->litbase[k];
    size_t c = static_cast<size_t>(n.count);
    ok[c] = 1;
    for (size_t d = c; d-- > 0;) {
      if (L == 0 || d + L > c) continue;
      bool same = true;
      for (size_t e = 0; e < L && same; ++e) same = static_cast<xn_wcval>(n.data[d + e]) == space[e];
      ok[d] = same && ok[d + L];
    }
  }
  pc->base.assign(count + 1, 0);
  for (size_t k = 0; k < count; ++k)
    pc->base[k + 1] = pc->base[k] + (pc->nodes[k].kind == PAT_LITERAL ? pc->nodes[k].count : 1);
  pc->node_of.resize(static_cast<size_t>(pc->base[count]));
  for (size_t k = 0; k < count; ++k)
    for (int32_t id = pc->base[k]; id < pc->base[k + 1]; ++id) pc->node_of[static_cast<size_t>(id)] = static_cast<int32_t>(k);
  xn_locrec* loc = progloc();
  // Trying later places only for the last any-run reached gives the walk's
  // result when no node directly before an any-run accepts the end of the
  // subject (see Run::backtrack).
  pc->last_run_suffices = true;
  for (size_t k = 1; k < count; ++k) {
    if (pc->nodes[k].kind != PAT_ANYRUN) continue;
    const patnode& b = pc->nodes[k - 1];
    bool accepts = false;
    if (b.kind == PAT_LITERAL) {
      accepts = b.count == 0 || b.data[b.count - 1] == ' ';
    } else if (b.kind == PAT_CLOSE) {
      size_t open = k - 1;
      while (open > 0 && pc->nodes[open].kind != PAT_OPEN) --open;
      for (size_t j = open + 1; j < k - 1; ++j) {
        if (pc->nodes[j].kind == PAT_NOT && j + 1 == k - 1) accepts = true;
        if (pc->nodes[j].kind == PAT_LITERAL && pc->nodes[j].count > 0 &&
            blank_class(loc, static_cast<xn_wcval>(pc->nodes[j].data[0])))
          accepts = true;
      }
    }
    if (accepts) pc->last_run_suffices = false;
  }
  // Nor may the rest after any any-run but the first start where only
  // blanks remain or the subject has ended.
  bool seen = false;
  for (size_t k = 0; k < count; ++k) {
    if (pc->nodes[k].kind != PAT_ANYRUN || (k > 0 && pc->nodes[k - 1].kind == PAT_ANYRUN)) continue;
    size_t q = k;
    while (pc->nodes[q].kind == PAT_ANYRUN) ++q;
    const patnode& r = pc->nodes[q];
    bool safe = true;
    if (r.kind == PAT_LITERAL) {
      xn_wcval c0 = r.count > 0 ? static_cast<xn_wcval>(r.data[0]) : ' ';
      safe = c0 != ' ' && !blank_class(loc, c0);
    } else if (r.kind == PAT_OPEN) {
      size_t close = static_cast<size_t>(pc->closeof[q]);
      if (pc->nodes[q + 1].kind == PAT_NOT && (q + 2 >= close)) safe = false;
      for (size_t j = q + 1; j < close && safe; ++j)
        if (pc->nodes[j].kind == PAT_LITERAL && pc->nodes[j].count > 0 &&
            blank_class(loc, static_cast<xn_wcval>(pc->nodes[j].data[0])))
          safe = false;
    } else if (r.kind != PAT_ONE && r.kind != PAT_END) {
      safe = false;
    }
    if (seen && r.kind != PAT_END && !safe) pc->last_run_suffices = false;
    seen = true;
  }
  pc->endok.assign(count, 0);
  for (size_t k = count; k-- > 0;) {
    const patnode& n = pc->nodes[k];
    char r = 0;
    switch (n.kind) {
      case PAT_END: r = 1; break;
      case PAT_ANYRUN: r = pc->endok[k + 1]; break;
      case PAT_LITERAL: r = pc->spaceok[static_cast<size_t>(pc->litbase[k])] && pc->endok[k + 1]; break;
      case PAT_OPEN: {
        size_t close = static_cast<size_t>(pc->closeof[k]);
        size_t after = pc->nodes[close].kind == PAT_END ? close : close + 1;
        if (k + 1 < count && pc->nodes[k + 1].kind == PAT_NOT &&
            (pc->nodes[k + 2].kind == PAT_END || pc->nodes[k + 2].kind == PAT_CLOSE)) {
          r = pc->nodes[k + 2].kind == PAT_END ? 1 : pc->endok[after];
          break;
        }
        bool blank = false;
        for (size_t j = k + 1; j < close && !blank; ++j)
          if (pc->nodes[j].kind == PAT_LITERAL && pc->nodes[j].count > 0)
            blank = blank_class(loc, static_cast<xn_wcval>(pc->nodes[j].data[0]));
        r = blank && pc->endok[after];
        break;
      }
      default: r = 0; break;
    }
    pc->endok[k] = r;
  }
}

}  // namespace

patcomp* patcompile(const xn_wcval* pattern, int anyrun, int one, int escape, int collate) try {
  valstate* vs = valstateget();
  if (vs == nullptr) {
    settoerrno(err::kNoMemory);
    return nullptr;
  }
  std::shared_ptr<const CollTable> table = qvr::match::colltable_get(nullptr);
  if (table == nullptr) return nullptr;
  std::unique_ptr<patcomp> pc(new (std::nothrow) patcomp);
  if (pc == nullptr) {
    settoerrno(err::kNoMemory);
    return nullptr;
  }
  pc->collate = collate ? 1 : 0;
  pc->table = table;
  static const xn_wcval empty[1] = {0};
  if (pattern == nullptr) pattern = empty;
  // Nodes with their literal data as (start, length) in block; pointers are
  // set once the block has its final size.
  struct Pending {
    int32_t kind, start, count, srclen;
  };
  std::vector<Pending> list;
  std::vector<xn_wcval> run;
  auto flush = [&] {
    if (run.empty()) return;
    int32_t start = static_cast<int32_t>(pc->block.size());
    if (collate) {
      std::vector<xn_wcval> out;
      table->transform(run.data(), static_cast<int>(run.size()), &out);
      pc->block.insert(pc->block.end(), out.begin(), out.end());
    } else {
      pc->block.insert(pc->block.end(), run.begin(), run.end());
    }
    list.push_back({PAT_LITERAL, start, static_cast<int32_t>(pc->block.size()) - start,
                    static_cast<int32_t>(run.size())});
    run.clear();
  };
  auto special = [&](int32_t kind) { list.push_back({kind, 0, 0, 1}); };
  auto single = [&](xn_wcval c) {
    int32_t start = static_cast<int32_t>(pc->block.size());
    pc->block.push_back(static_cast<int32_t>(c));
    list.push_back({PAT_LITERAL, start, 1, 1});
  };
  const xn_wcval any = static_cast<xn_wcval>(anyrun), onec = static_cast<xn_wcval>(one),
                 esc = static_cast<xn_wcval>(escape);
  bool brackets = anyrun == '*';
  bool inset = false;
  int32_t prev = PAT_END;
  bool escflag = false;
  for (size_t i = 0; pattern[i] != 0; ++i) {
    xn_wcval c = pattern[i];
    if (!inset) {
      if (c == esc) {
        flush();
        if (pattern[i + 1] == 0) {
          special(PAT_ANYRUN);
          escflag = true;
          break;
        }
        xn_wcval e = pattern[++i];
        if (!(e == esc || e == any || e == onec || (onec == '?' && (e == '[' || e == ']')))) escflag = true;
        run.push_back(e);
      } else if (c == any) {
        flush();
        special(PAT_ANYRUN);
      } else if (c == onec) {
        flush();
        special(PAT_ONE);
      } else if (brackets && c == '[') {
        flush();
        special(PAT_OPEN);
        inset = true;
        prev = PAT_OPEN;
      } else {
        run.push_back(c);
      }
      continue;
    }
    if (c == ']') {
      special(PAT_CLOSE);
      inset = false;
      prev = PAT_CLOSE;
    } else if (c == '^' && prev == PAT_OPEN) {
      special(PAT_NOT);
      prev = PAT_NOT;
    } else if (c == '-' && prev == PAT_LITERAL) {
      special(PAT_DASH);
      prev = PAT_DASH;
    } else {
      single(c);
      prev = PAT_LITERAL;
    }
  }
  flush();
  special(PAT_END);
  pc->nodes.resize(list.size());
  for (size_t k = 0; k < list.size(); ++k) {
    patnode& n = pc->nodes[k];
    n.kind = list[k].kind;
    n.count = list[k].count;
    n.srclen = list[k].srclen;
    n.data = n.kind == PAT_LITERAL ? pc->block.data() + list[k].start : nullptr;
    n.next = k + 1 < list.size() ? &pc->nodes[k + 1] : nullptr;
  }
  std::vector<xn_wcval> space;
  const xn_wcval blank[1] = {' '};
  if (collate)
    table->transform(blank, 1, &space);
  else
    space.push_back(' ');
  finish(pc.get(), space);
  if (escflag) vs->matchflags |= MATCH_ESCAPED_ORDINARY;
  return pc.release();
} catch (const std::bad_alloc&) {
  settoerrno(err::kDateNoMemory);
  return nullptr;
}

const patnode* patnodes(const patcomp* pattern) { return pattern == nullptr ? nullptr : pattern->nodes.data(); }

void patfree(patcomp* pattern) { delete pattern; }

namespace {

// The subject as wide characters up to its end, a NUL or the first invalid
// character, with the place after its last character outside the blank
// class.
struct Subject {
  std::vector<xn_wcval> val;
  int n = 0;
  bool bad = false;  // an invalid character follows the n characters
  int trim = 0;
};

// What the locale makes of each byte read as a character of its own: all
// bytes in a single-byte locale, those below 0x80 that are one character
// in a multibyte one (whole), with their values and whether they are
// blanks; kept per thread for the locale and collating table it was read
// under.
struct ByteTable {
  xn_locrec* loc = nullptr;
  uint32_t generation = 0;
  bool ready = false;
  xn_wcval value[256];
  bool whole[256];
  bool blank[256];
  void fill(xn_locrec* l) {
    uint32_t gen = qvr::match::colltable_generation();
    if (ready && l == loc && gen == generation) return;
    loc = l;
    generation = gen;
    ready = true;
    bool single = l == nullptr || xn_lochead_of(l)->single_byte;
    for (int b = 0; b < 256; ++b) {
      value[b] = 0;
      whole[b] = false;
      blank[b] = false;
      if (b == 0 || (!single && b >= 0x80)) continue;
      xn_wcval v = static_cast<xn_wcval>(b);
      if (!single) {
        const unsigned char one[2] = {static_cast<unsigned char>(b), 0};
        ErrorKept kept(l);
        if (xn_full_mbtowc(l, &v, one, 1) != 1) continue;
      }
      value[b] = v;
      whole[b] = true;
      blank[b] = blank_class(l, v);
    }
  }
};

void decode(xn_locrec* loc, const char* s, int len, ByteTable& bytes, Subject* out) {
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  bytes.fill(loc);
  if (out->val.size() < static_cast<size_t>(len)) out->val.resize(static_cast<size_t>(len));
  xn_wcval* __restrict w = out->val.data();
  const xn_wcval* __restrict value = bytes.value;
  const bool* __restrict whole = bytes.whole;
  const bool* __restrict blank = bytes.blank;
  out->bad = false;
  int n = 0, trim = 0, pos = 0;
  while (pos < len && u[pos] != 0) {
    unsigned char b = u[pos];
    if (whole[b]) {
      w[n++] = value[b];
      if (!blank[b]) trim = n;
      ++pos;
      continue;
    }
    xn_wcval v = 0;
    int l = 0;
    if (loc != nullptr && !xn_lochead_of(loc)->single_byte) {
      ErrorKept kept(loc);
      l = xn_full_mbtowc(loc, &v, u + pos, std::min(len - pos, 4));
    }
    if (l <= 0) {
      out->bad = true;
      break;
    }
    w[n++] = v;
    if (!blank_class(loc, v)) trim = n;
    pos += l;
  }
  out->n = n;
  out->trim = trim;
}

// The work areas of a match, kept per thread so that a match over many rows
// allocates only while they grow. Marks carry the serial number of the
// match that set them, so nothing needs clearing between matches.
struct Scratch {
  Subject subject;
  std::vector<int32_t> loops, work;
  std::vector<std::vector<int32_t>> buckets;
  std::vector<uint64_t> stamp, inloop;
  std::vector<signed char> restok;
  uint64_t serial = 0;
};

// The thread's one-byte character table and work areas, kept in the
// thread's matcher state.
struct ThreadAreas {
  ByteTable bytes;
  Scratch scratch;
};

// Subject characters whose work areas a thread keeps between matches.
constexpr size_t kKeptChars = 16384;

ThreadAreas* thread_areas() {
  qvr::match::MatchState* ms = qvr::match::thread_state();
  if (ms == nullptr) return nullptr;
  if (ms->areas == nullptr) ms->areas = new (std::nothrow) ThreadAreas;
  return static_cast<ThreadAreas*>(ms->areas);
}

class Run {
 public:
  Run(const patcomp& pc, Scratch& w, qvr::match::RangeCache* ranges)
      : pc_(pc), s_(w.subject), loops_(w.loops), work_(w.work), buckets_(w.buckets), stamp_(w.stamp),
        inloop_(w.inloop), restok_(w.restok), serial_(++w.serial), ranges_(ranges) {}

  // 1 or 0; *sawbad when a branch had to read the invalid character.
  // how: 0 the quickest way, 1 only the simulation, 2 the walk trying
  // later places for the last any-run only (when that gives the result).
  int go(bool* sawbad, int how) {
    // By code value over a valid subject, the walk itself usually ends
    // soonest; it hands over when it runs long.
    if (!pc_.collate && !s_.bad && how != 1) {
      int r = how == 0 ? backtrack(8L * (s_.n + static_cast<long>(pc_.block.size()) +
                                        static_cast<long>(pc_.nodes.size())) + 64,
                                   kFrames)
                       : -1;
      if (r < 0 && pc_.last_run_suffices) r = backtrack(-1, 1);
      if (r >= 0) {
        *sawbad = false;
        return r;
      }
    }
    states_ = pc_.base.back();
    ring_ = pc_.collate ? pc_.table->maxlen() + 1 : 2;
    if (buckets_.size() < static_cast<size_t>(ring_)) buckets_.resize(static_cast<size_t>(ring_));
    for (int r = 0; r < ring_; ++r) buckets_[static_cast<size_t>(r)].clear();
    size_t marks = static_cast<size_t>(ring_) * static_cast<size_t>(states_);
    if (stamp_.size() < marks) stamp_.resize(marks, 0);
    if (inloop_.size() < static_cast<size_t>(states_)) inloop_.resize(static_cast<size_t>(states_), 0);
    loops_.clear();
    work_.clear();
    if (pc_.collate) restok_.assign(static_cast<size_t>(s_.n) + 1, -1);
    push(state(0, 0), 0);
    for (int i = 0; i <= s_.n; ++i) {
      std::vector<int32_t>& b = buckets_[static_cast<size_t>(i % ring_)];
      pending_ -= static_cast<long>(b.size());
      work_.swap(b);
      b.clear();
      if (loop_allowed(i))
        for (int32_t id : loops_) push_now(id, i);
      for (size_t w = 0; w < work_.size(); ++w) {
        int r = process(work_[w], i);
        if (r == 1) {
          *sawbad = sawbad_;
          return 1;
        }
      }
      work_.clear();
      if (pending_ == 0 && (loops_.empty() || !loop_allowed(i + 1))) break;
    }
    *sawbad = sawbad_;
    return 0;
  }

 private:
  bool only_blanks(int i) const { return !s_.bad && i >= s_.trim; }
  // An any-run tries its rest at a later place while characters other
  // than blanks remain (and never at the empty rest).
  bool loop_allowed(int i) const { return s_.bad ? i <= s_.n : i < s_.trim; }

  // The state of node k at literal place d (a finished literal is the
  // state of the node after it).
  int32_t state(int k, int d) const {
    while (pc_.nodes[static_cast<size_t>(k)].kind == PAT_LITERAL && d >= pc_.nodes[static_cast<size_t>(k)].count) {
      ++k;
      d = 0;
    }
    return pc_.base[static_cast<size_t>(k)] + d;
  }
  uint64_t mark(int at) const { return (serial_ << 32) | static_cast<uint32_t>(at); }

  void push(int32_t id, int at) {
    size_t slot = static_cast<size_t>(at % ring_);
    uint64_t& st = stamp_[slot * static_cast<size_t>(states_) + static_cast<size_t>(id)];
    if (st == mark(at)) return;
    st = mark(at);
    buckets_[slot].push_back(id);
    ++pending_;
  }
  // A state for the place being worked on now.
  void push_now(int32_t id, int at) {
    size_t slot = static_cast<size_t>(at % ring_);
    uint64_t& st = stamp_[slot * static_cast<size_t>(states_) + static_cast<size_t>(id)];
    if (st == mark(at)) return;
    st = mark(at);
    work_.push_back(id);
  }

  static constexpr int kFrames = 16;

  // The backtracking walk over the nodes by code value (the subject holds
  // no invalid character): 1, 0, or -1 when the budget (-1: none) ran out
  // or more than frames any-runs were open at once. With one frame an
  // any-run replaces the one before it: every node but an any-run takes a
  // fixed number of characters, so a later try of an earlier any-run
  // reaches the last one further on, where it has fewer places to try, and
  // can succeed otherwise only when the subject ends before the last one
  // and the rest accepts that, which last_run_suffices rules out.
  int backtrack(long budget, int frames) {
    struct Frame {
      int q, t;
    };
    Frame stack[kFrames];
    stack[0] = Frame{0, 0};
    int depth = 0;
    int k = 0, d = 0, i = 0;
    const int n = s_.n;
    for (;;) {
      if (budget >= 0 && --budget < 0) return -1;
      const patnode& node = pc_.nodes[static_cast<size_t>(k)];
      bool ok = false;
      if (node.kind == PAT_END) {
        if (i == n || only_blanks(i)) return 1;
      } else if (i == n) {
        if (end_from(k, d)) return 1;
      } else {
        xn_wcval x = s_.val[static_cast<size_t>(i)];
        switch (node.kind) {
          case PAT_LITERAL:
            if (static_cast<xn_wcval>(node.data[d]) == x) {
              ok = true;
              if (++d == node.count) {
                ++k;
                d = 0;
                while (pc_.nodes[static_cast<size_t>(k)].kind == PAT_LITERAL && pc_.nodes[static_cast<size_t>(k)].count == 0) ++k;
              }
              ++i;
            }
            break;
          case PAT_ONE:
            if (!only_blanks(i)) {
              ok = true;
              ++k;
              ++i;
            }
            break;
          case PAT_ANYRUN: {
            int q = k;
            while (pc_.nodes[static_cast<size_t>(q)].kind == PAT_ANYRUN) ++q;
            if (pc_.nodes[static_cast<size_t>(q)].kind == PAT_END) return 1;
            if (frames == 1) depth = 0;
            if (depth == frames) return -1;
            stack[depth++] = Frame{q, i};
            k = q;
            d = 0;
            ok = true;
            break;
          }
          case PAT_OPEN:
            if (only_blanks(i)) {
              if (end_from(k, 0)) return 1;
            } else if (set_admits(pc_, k, x, ranges_)) {
              int close = pc_.closeof[static_cast<size_t>(k)];
              k = pc_.nodes[static_cast<size_t>(close)].kind == PAT_END ? close : close + 1;
              ok = true;
              ++i;
            }
            break;
          default:
            break;
        }
      }
      if (ok) continue;
      // Back to the innermost any-run with a later place left to try.
      for (;;) {
        if (depth == 0) return 0;
        Frame& f = stack[depth - 1];
        int from = f.t + 1;
        f.t = next_try(f.q, from);
        // The places passed over count as steps of the walk.
        if (budget >= 0 && (budget -= f.t - from) < 0) return -1;
        if (f.t < n && loop_allowed(f.t)) {
          k = f.q;
          d = 0;
          i = f.t;
          break;
        }
        --depth;
      }
    }
  }
  // The first place from t at which the rest from node q may start: a
  // literal passes over places holding another character.
  int next_try(int q, int t) const {
    const patnode& node = pc_.nodes[static_cast<size_t>(q)];
    if (node.kind != PAT_LITERAL || node.count == 0) return t;
    xn_wcval c = static_cast<xn_wcval>(node.data[0]);
    const xn_wcval* v = s_.val.data();
    while (t < s_.n && v[t] != c) ++t;
    return t;
  }

  // With collation, whether the subject from i holds only blanks and
  // elements that collate as nothing.
  bool rest_ignorable(int i) {
    std::vector<int> path;
    int j = i;
    signed char r = 0;
    for (;;) {
      if (restok_[static_cast<size_t>(j)] >= 0) {
        r = restok_[static_cast<size_t>(j)];
        break;
      }
      path.push_back(j);
      if (j == s_.n) {
        r = s_.bad ? 0 : 1;
        if (s_.bad) sawbad_ = true;
        break;
      }
      const xn_wcval* o = nullptr;
      int ol = 0, taken = 0;
      pc_.table->step(s_.val.data(), j, s_.n, &o, &ol, &taken);
      if (ol == 0) {
        j += taken;
      } else if (blank_class(progloc(), s_.val[static_cast<size_t>(j)])) {
        j += 1;
      } else {
        r = 0;
        break;
      }
    }
    for (int q : path) restok_[static_cast<size_t>(q)] = r;
    return r == 1;
  }

  bool end_from(int k, int d) const {
    const patnode& n = pc_.nodes[static_cast<size_t>(k)];
    if (n.kind == PAT_LITERAL) {
      if (!pc_.spaceok[static_cast<size_t>(pc_.litbase[static_cast<size_t>(k)] + d)]) return false;
      return pc_.endok[static_cast<size_t>(k) + 1] != 0;
    }
    return pc_.endok[static_cast<size_t>(k)] != 0;
  }

  // One state at subject place i: 1 when the match is made.
  int process(int32_t id, int i) {
    int k = pc_.node_of[static_cast<size_t>(id)];
    int d = id - pc_.base[static_cast<size_t>(k)];
    const patnode& n = pc_.nodes[static_cast<size_t>(k)];
    bool exhausted = i == s_.n && !s_.bad;
    bool badhere = i == s_.n && s_.bad;
    if (n.kind == PAT_END) {
      if (exhausted) return 1;
      if (pc_.collate) return rest_ignorable(i) ? 1 : 0;
      if (badhere) sawbad_ = true;
      return only_blanks(i) ? 1 : 0;
    }
    if (exhausted) return end_from(k, d) ? 1 : 0;
    if (n.kind == PAT_ANYRUN) {
      int q = k;
      while (pc_.nodes[static_cast<size_t>(q)].kind == PAT_ANYRUN) ++q;
      if (pc_.nodes[static_cast<size_t>(q)].kind == PAT_END) return 1;
      int32_t next = state(q, 0);
      if (inloop_[static_cast<size_t>(next)] != serial_) {
        inloop_[static_cast<size_t>(next)] = serial_;
        loops_.push_back(next);
      }
      push_now(next, i);
      return 0;
    }
    if (n.kind == PAT_OPEN && only_blanks(i)) return end_from(k, 0) ? 1 : 0;
    if (badhere) {
      sawbad_ = true;
      return 0;
    }
    xn_wcval x = s_.val[static_cast<size_t>(i)];
    switch (n.kind) {
      case PAT_LITERAL:
        if (!pc_.collate) {
          if (static_cast<xn_wcval>(n.data[d]) == x) push(state(k, d + 1), i + 1);
        } else {
          const xn_wcval* o = nullptr;
          int ol = 0, taken = 0;
          pc_.table->step(s_.val.data(), i, s_.n, &o, &ol, &taken);
          if (ol > n.count - d) return 0;
          for (int e = 0; e < ol; ++e)
            if (static_cast<xn_wcval>(n.data[d + e]) != o[e]) return 0;
          push(state(k, d + ol), i + taken);
        }
        return 0;
      case PAT_ONE:
        if (!only_blanks(i)) push(state(k + 1, 0), i + 1);
        return 0;
      case PAT_OPEN: {
        if (!set_admits(pc_, k, x, ranges_)) return 0;
        int close = pc_.closeof[static_cast<size_t>(k)];
        int after = pc_.nodes[static_cast<size_t>(close)].kind == PAT_END ? close : close + 1;
        push(state(after, 0), i + 1);
        return 0;
      }
      default:
        return 0;
    }
  }

  const patcomp& pc_;
  const Subject& s_;
  std::vector<int32_t>& loops_;
  std::vector<int32_t>& work_;
  std::vector<std::vector<int32_t>>& buckets_;
  std::vector<uint64_t>& stamp_;
  std::vector<uint64_t>& inloop_;
  std::vector<signed char>& restok_;
  uint64_t serial_;
  qvr::match::RangeCache* ranges_;
  int ring_ = 2;
  int32_t states_ = 0;
  long pending_ = 0;
  bool sawbad_ = false;
};

}  // namespace

void qvr::match::areas_free(void* areas) { delete static_cast<ThreadAreas*>(areas); }

namespace {

// By code value, a pattern that starts with a literal refuses a subject
// whose first characters, read through the byte table, differ from it: the
// walk compares them first and has no other branch to try, whatever
// follows (an invalid character further on is never read). Undecided when
// a byte is not a character of its own or the subject ends within the
// literal.
bool refused_by_prefix(const patcomp& pc, const char* subject, int len, const ByteTable& bytes) {
  if (pc.collate) return false;
  const patnode& first = pc.nodes[0];
  if (first.kind != PAT_LITERAL) return false;
  const auto* u = reinterpret_cast<const unsigned char*>(subject);
  for (int d = 0; d < first.count; ++d) {
    if (d >= len || u[d] == 0 || !bytes.whole[u[d]]) return false;
    if (bytes.value[u[d]] != static_cast<xn_wcval>(first.data[d])) return true;
  }
  return false;
}

int match_by(const char* subject, int len, const patcomp* pattern, int how) try {
  if (valstateget() == nullptr) {
    settoerrno(err::kNoMemory);
    return 0;
  }
  if (pattern == nullptr) return 0;
  if (subject == nullptr || len < 0) len = 0;
  ThreadAreas* areas = thread_areas();
  if (areas == nullptr) {
    settoerrno(err::kNoMemory);
    return 0;
  }
  Scratch& scratch = areas->scratch;
  if (scratch.serial >= 0xFFFFFFF0u) {
    // The marks keep the match's serial number in 32 bits.
    std::fill(scratch.stamp.begin(), scratch.stamp.end(), 0);
    std::fill(scratch.inloop.begin(), scratch.inloop.end(), 0);
    scratch.serial = 0;
  }
  xn_locrec* loc = progloc();
  areas->bytes.fill(loc);
  if (how == 0 && refused_by_prefix(*pattern, subject, len, areas->bytes)) return 0;
  decode(loc, subject, len, areas->bytes, &scratch.subject);
  qvr::match::RangeCache* ranges = qvr::match::thread_ranges();
  if (ranges != nullptr) ranges->sync();
  Run run(*pattern, scratch, ranges);
  bool sawbad = false;
  int r = run.go(&sawbad, how);
  if (sawbad) settoerrno(err::kBadLocaleChar);
  // A long subject's areas are not kept for the rows after it.
  if (scratch.subject.val.capacity() > kKeptChars) {
    std::vector<xn_wcval>().swap(scratch.subject.val);
    std::vector<signed char>().swap(scratch.restok);
  }
  return r;
} catch (const std::bad_alloc&) {
  settoerrno(err::kNoMemory);
  return 0;
}

}  // namespace

int patmatch(const char* subject, int len, const patcomp* pattern, int collate) {
  (void)collate;  // the pattern was compiled with its own choice
  return match_by(subject, len, pattern, 0);
}

int patmatch_by(const char* subject, int len, const patcomp* pattern, int how) {
  return match_by(subject, len, pattern, how == 1 || how == 2 ? how : 0);
}
