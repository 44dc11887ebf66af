// The walk of the single-byte and wide-character matchers over a pattern
// held as an array of characters: what one pattern item does with one
// subject character, what the rest of the pattern makes of the end of the
// subject, and three ways to run the walk to its result. The backtracking
// run follows the walk exactly and stops after a budget of steps linear in
// the lengths. Where the pattern allows it, a run that tries later places
// only for the last any-run reached finishes the job; otherwise the
// simulation keeps every pattern place the walk could be at for each
// subject place. Either costs at most subject length times pattern length.
// All give the same result: an any-run wildcard makes the walk try the rest
// of the pattern at each later place and succeed when one try does, so the
// result is whether any branch of the walk succeeds.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

namespace qvr::match {

enum class Outcome { Advance, Star, Accept, Reject };

// Ch is the character type (unsigned char or xn_wcval). InRange(c, low,
// high) says whether c lies in the bracket range low-high. The subject is
// n characters long or ends at its first NUL, whichever comes first; the
// NUL is looked for only when the walk needs to know where the end is.
template <class Ch, class InRange>
class WildWalk {
 public:
  WildWalk(const Ch* s, int n, const Ch* p, int m, Ch any, Ch one, Ch esc, InRange inrange)
      : s_(s), n_(n), p_(p), m_(m), any_(any), one_(one), esc_(esc), brackets_(any == Ch('*')), inrange_(inrange) {}

  // 1 match, 0 no match; the flag tells whether an escaped character that
  // needed no escaping was stepped over.
  int run() {
    if (refused_by_ends()) return 0;
    int r = backtrack(8L * (n_ + m_) + 64, kFrames);
    if (r < 0 && last_any_run_suffices()) r = backtrack(-1, 1);
    if (r < 0) r = simulate();
    return r;
  }
  bool escaped_ordinary() const { return escflag_; }

  static constexpr int kFrames = 16;

  // Whether the characters the pattern starts or ends with refuse the
  // subject before any walk. The walk compares leading characters that
  // stand for themselves first, with no other branch to try. When the
  // pattern holds no escape and ends, outside any set, with characters
  // that stand for themselves other than the space, no branch accepts
  // before the whole pattern is used up (no item there accepts the end of
  // the subject), so every accepted subject ends with those characters.
  // False leaves it to the walk.
  bool refused_by_ends() {
    int k = 0;
    for (; k < m_ && stands_for_itself(p_[k]); ++k) {
      if (k >= n_ || s_[k] == Ch(0)) return false;
      if (s_[k] != p_[k]) return true;
    }
    if (k == m_) return false;
    // A pattern ending in another item or a space leaves no characters
    // to check.
    if (m_ == 0 || !stands_for_itself(p_[m_ - 1]) || p_[m_ - 1] == Ch(' ')) return false;
    // Where the characters after the last item of another kind start.
    int from = 0;
    for (int pi = 0; pi < m_;) {
      Ch c = p_[pi];
      if (c == esc_) return false;
      if (brackets_ && c == Ch('[')) {
        // The set closes at the first ']' from its third place on (which
        // also covers "[^]"); "[]" never lets a character through.
        int q = pi + 2;
        while (q < m_ && p_[q] != Ch(']')) ++q;
        if (q >= m_) return false;
        pi = q + 1;
        from = pi;
        continue;
      }
      ++pi;
      if (!stands_for_itself(c) || c == Ch(' ')) from = pi;
    }
    int tail_len = m_ - from;
    if (tail_len == 0) return false;
    end();
    if (n_ < tail_len) return true;
    const Ch* s = s_ + (n_ - tail_len);
    for (int j = 0; j < tail_len; ++j)
      if (s[j] != p_[from + j]) return true;
    return false;
  }

  // The backtracking walk: 1, 0, or -1 when the budget (-1: none) ran out
  // or more than frames any-runs were open at once. With one frame, an
  // any-run replaces the one before it, which only last_any_run_suffices()
  // allows.
  int backtrack(long budget, int frames) {
    struct Frame {
      int q, t;
    };
    Frame stack[kFrames];
    stack[0] = Frame{0, 0};
    int depth = 0;
    int pi = 0, i = 0;
    for (;;) {
      bool failed = false;
      if (budget >= 0 && --budget < 0) return -1;
      if (i >= n_ || s_[i] == Ch(0)) {
        // Reached one character at a time, or after the end was found.
        n_ = i;
        exact_ = true;
        if (budget >= 0) budget = budget > m_ - pi ? budget - (m_ - pi) : 0;
        if (tail(pi)) return 1;
        failed = true;
      } else {
        int next = 0;
        switch (step(pi, i, &next)) {
          case Outcome::Advance:
            pi = next;
            ++i;
            break;
          case Outcome::Accept:
            return 1;
          case Outcome::Star:
            if (frames == 1) depth = 0;
            if (depth == frames) return -1;
            stack[depth++] = Frame{next, i};
            pi = next;
            break;
          case Outcome::Reject:
            failed = true;
            break;
        }
      }
      if (!failed) continue;
      // Back to the innermost any-run that still has a later place to try.
      for (;;) {
        if (depth == 0) return 0;
        Frame& f = stack[depth - 1];
        end();
        int from = f.t + 1;
        f.t = next_try(f.q, from);
        // The places passed over count as steps of the walk.
        if (budget >= 0 && (budget -= f.t - from) < 0) return -1;
        if (f.t < n_) {
          pi = f.q;
          i = f.t;
          break;
        }
        --depth;
      }
    }
  }

  // Whether trying later places only for the last any-run reached gives
  // the walk's result. Every item but an any-run takes one character, so a
  // later try of an earlier any-run reaches the last one further on, where
  // it has fewer places to try; such a try can still succeed only when the
  // subject ends before the last any-run or right at it, and the rest
  // accepts the end. So it suffices when no item directly before an any-run
  // accepts the end, nor does the rest after any any-run but the first (the
  // items are read as the walk reads them outside the end).
  bool last_any_run_suffices() const {
    int pi = 0, prev = -1;  // start of the item before pi
    bool seen = false;
    while (pi < m_) {
      Ch c = p_[pi];
      int next = pi + 1;
      if (c == esc_) {
        if (pi + 1 >= m_) return true;
        next = pi + 2;
      } else if (c == any_) {
        if (prev >= 0 && p_[prev] != any_) {
          int after = 0;
          if (tail_item(prev, &after) != 0) return false;
        }
        if (prev < 0 || p_[prev] != any_) {
          int q = pi;
          while (q < m_ && p_[q] == any_) ++q;
          if (seen && q < m_ && tail(q)) return false;
          seen = true;
        }
      } else if (brackets_ && c == Ch('[')) {
        int q = pi + 1;
        if (q < m_ && p_[q] == Ch('^')) ++q;
        if (q < m_ && p_[q] == Ch(']') && q == pi + 2) {
          next = q + 1;  // "[^]"
        } else {
          while (q < m_ && p_[q] != Ch(']')) q += is_range(q) ? 3 : 1;
          if (q >= m_) return true;  // a set left open ends the pattern
          next = q + 1;
        }
      }
      prev = pi;
      pi = next;
    }
    return true;
  }

  // Every branch at once: places of the pattern alive at each subject
  // place, and the places after an any-run, which stay alive at every later
  // subject place.
  int simulate() {
    const int slots = m_ + 1;
    std::vector<int> cur, nxt, loops, work;
    std::vector<int> seen(static_cast<size_t>(slots), -1), queued(static_cast<size_t>(slots), -1);
    std::vector<char> inloop(static_cast<size_t>(slots), 0);
    cur.push_back(0);
    end();
    for (int i = 0; i < n_; ++i) {
      work.assign(cur.begin(), cur.end());
      work.insert(work.end(), loops.begin(), loops.end());
      nxt.clear();
      for (size_t w = 0; w < work.size(); ++w) {
        int pi = work[w];
        if (seen[static_cast<size_t>(pi)] == i) continue;
        seen[static_cast<size_t>(pi)] = i;
        int next = 0;
        switch (step(pi, i, &next)) {
          case Outcome::Advance:
            if (queued[static_cast<size_t>(next)] != i) {
              queued[static_cast<size_t>(next)] = i;
              nxt.push_back(next);
            }
            break;
          case Outcome::Accept:
            return 1;
          case Outcome::Star:
            if (!inloop[static_cast<size_t>(next)]) {
              inloop[static_cast<size_t>(next)] = 1;
              loops.push_back(next);
            }
            work.push_back(next);
            break;
          case Outcome::Reject:
            break;
        }
      }
      cur.swap(nxt);
      if (cur.empty() && loops.empty()) return 0;
    }
    // The end of the subject: the places reached by consuming it (an
    // any-run does not try the empty rest).
    std::vector<signed char> memo(static_cast<size_t>(slots), -1);
    for (int pi : cur)
      if (tail_memo(pi, memo)) return 1;
    return 0;
  }

  // What the item at pi does with subject character i (i < n).
  __attribute__((always_inline)) Outcome step(int pi, int i, int* next) {
    if (pi >= m_) return Outcome::Reject;
    Ch c = p_[pi];
    Ch x = s_[i];
    if (c == esc_) {
      ++pi;
      if (pi >= m_) {
        escflag_ = true;
        return Outcome::Accept;
      }
      Ch e = p_[pi];
      if (!needs_escape(e)) escflag_ = true;
      if (e != x) return Outcome::Reject;
      *next = pi + 1;
      return Outcome::Advance;
    }
    if (c == any_) {
      while (pi < m_ && p_[pi] == any_) ++pi;
      if (pi >= m_) return Outcome::Accept;
      *next = pi;
      return Outcome::Star;
    }
    if (brackets_ && c == Ch('[')) {
      end();
      bool last = i + 1 >= n_;
      if (pi + 1 >= m_ || p_[pi + 1] == Ch(']')) return Outcome::Reject;
      int q = pi + 1;
      bool negated = false;
      if (p_[q] == Ch('^')) {
        if (q + 1 >= m_) return last ? Outcome::Accept : Outcome::Reject;
        if (p_[q + 1] == Ch(']')) {
          *next = q + 2;
          return Outcome::Advance;
        }
        negated = true;
        ++q;
      }
      bool found = false;
      while (q < m_ && p_[q] != Ch(']')) {
        if (is_range(q)) {
          if (!found && inrange_(x, p_[q], p_[q + 2])) found = true;
          q += 3;
        } else {
          if (p_[q] == x) found = true;
          ++q;
        }
      }
      if (found == negated) return Outcome::Reject;
      if (q >= m_) return last ? Outcome::Accept : Outcome::Reject;
      *next = q + 1;
      return Outcome::Advance;
    }
    if (c == one_ || c == x) {
      *next = pi + 1;
      return Outcome::Advance;
    }
    return Outcome::Reject;
  }

  // Whether the pattern from pi accepts the end of the subject.
  bool tail(int pi) const {
    while (pi < m_) {
      int after = 0;
      int r = tail_item(pi, &after);
      if (r >= 0) return r == 1;
      pi = after;
    }
    return true;
  }

 private:
  // The first place from t at which the rest of the pattern from q can
  // start: when it starts with a character that stands for itself, the
  // places holding another character fail at once and are passed over.
  int next_try(int q, int t) {
    end();
    if (t >= n_ || q >= m_) return t;
    Ch c = p_[q];
    if (c == esc_ || c == any_ || c == one_ || (brackets_ && c == Ch('['))) return t;
    if constexpr (sizeof(Ch) == 1) {
      const void* hit = memchr(s_ + t, static_cast<int>(c), static_cast<size_t>(n_ - t));
      return hit == nullptr ? n_ : static_cast<int>(static_cast<const Ch*>(hit) - s_);
    } else {
      while (t < n_ && s_[t] != c) ++t;
      return t;
    }
  }

  // Makes n_ the subject's true length.
  void end() {
    if (exact_) return;
    int k = 0;
    if constexpr (sizeof(Ch) == 1) {
      const void* nul = memchr(s_, 0, static_cast<size_t>(n_));
      k = nul == nullptr ? n_ : static_cast<int>(static_cast<const Ch*>(nul) - s_);
    } else {
      while (k < n_ && s_[k] != Ch(0)) ++k;
    }
    n_ = k;
    exact_ = true;
  }

  bool stands_for_itself(Ch c) const { return c != esc_ && c != any_ && c != one_ && !(brackets_ && c == Ch('[')); }
  bool needs_escape(Ch e) const {
    return e == esc_ || e == any_ || e == one_ || (one_ == Ch('?') && (e == Ch('[') || e == Ch(']')));
  }
  bool is_range(int q) const {
    return q + 2 < m_ && p_[q + 1] == Ch('-') && p_[q + 2] != Ch(0) && p_[q + 2] != Ch(']');
  }

  // One item of the rest against the end of the subject: 1 the rest is
  // accepted, 0 refused, -1 the item is accepted and the rest goes on at
  // *after.
  int tail_item(int pi, int* after) const {
    Ch c = p_[pi];
    if (c == esc_) {
      if (pi + 1 >= m_) return 1;
      if (p_[pi + 1] != Ch(' ')) return 0;
      *after = pi + 2;
      return -1;
    }
    if (brackets_ && c == Ch('[')) {
      int q = pi + 1;
      bool blank = false;
      while (q < m_ && p_[q] != Ch(']')) {
        if (is_range(q)) {
          uint32_t lo = static_cast<uint32_t>(p_[q]), hi = static_cast<uint32_t>(p_[q + 2]);
          if (lo <= ' ' && hi >= ' ') blank = true;
          q += 3;
        } else {
          if (p_[q] == Ch(' ')) blank = true;
          ++q;
        }
      }
      if (q >= m_) return 1;  // a set left open takes the rest
      if (!blank) return 0;
      *after = q + 1;
      return -1;
    }
    if (c == any_ || c == Ch(' ')) {
      *after = pi + 1;
      return -1;
    }
    return 0;
  }

  // tail() with its answers kept per place, so that many places reaching
  // the end cost one pass over the pattern.
  bool tail_memo(int pi, std::vector<signed char>& memo) const {
    std::vector<int> path;
    int r = 1;
    while (pi < m_) {
      if (memo[static_cast<size_t>(pi)] >= 0) {
        r = memo[static_cast<size_t>(pi)];
        break;
      }
      path.push_back(pi);
      int after = 0;
      int t = tail_item(pi, &after);
      if (t >= 0) {
        r = t;
        break;
      }
      pi = after;
    }
    for (int q : path) memo[static_cast<size_t>(q)] = static_cast<signed char>(r);
    return r == 1;
  }

  const Ch* s_;
  int n_;
  bool exact_ = false;
  const Ch* p_;
  int m_;
  Ch any_, one_, esc_;
  bool brackets_;
  InRange inrange_;
  bool escflag_ = false;
};

}  // namespace qvr::match
