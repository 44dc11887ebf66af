// The pattern rules of MATCHES and LIKE as plain recursive walks, written
// from the rule text alone, for tests and fuzz targets to compare the
// matchers with: the walk of the single-byte and wide matchers over the
// pattern text, and the walk of the compiled matcher over the compiled
// nodes (comparison by code value). A step counter ends walks that run
// long; callers leave such cases out.
#pragma once

#include <stdint.h>

#include <vector>

#include "qvrloc/runtime.h"
#include "runtime/text/charcmp_lc.h"
#include "values/match/match.h"

namespace qvr::testing_support {

// The single-byte and wide matchers' walk.
struct RefWalk {
  std::vector<uint32_t> s, p;
  // An any of '*' also switches bracket sets on; with another value '[' is an ordinary character.
  uint32_t any, one, esc;
  bool bycode;
  long steps = 0;
  bool capped = false;

  bool inrange(uint32_t c, uint32_t lo, uint32_t hi) const {
    return bycode ? lo <= c && c <= hi : wcinrange(c, lo, hi) != 0;
  }
  bool subject_left(size_t si) const { return si < s.size(); }
  bool last_char(size_t si) const { return si + 1 >= s.size(); }

  // Returns 1 when the pattern from pi accepts the subject from si. It recurses only after a run
  // of any. Steps count calls and add up over the object's life, and once capped is set a 0 says
  // nothing about the match.
  int walk(size_t si, size_t pi) {
    if (++steps > 20000) {
      capped = true;
      return 0;
    }
    while (subject_left(si)) {
      // Subject characters left over fail here even when they are blanks, unlike in RefNodes.
      if (pi >= p.size()) return 0;
      uint32_t c = p[pi];
      if (c == esc) {
        ++pi;
        // An escape that ends the pattern accepts whatever is left of the subject.
        if (pi >= p.size()) return 1;
        if (p[pi] == s[si]) {
          ++pi;
          ++si;
          continue;
        }
        return 0;
      }
      if (c == any) {
        while (pi < p.size() && p[pi] == any) ++pi;
        if (pi >= p.size()) return 1;
        // The rest of the pattern is tried only where a subject character remains, never at the
        // end. So "a" fails against "* ", although it matches "a " through the tail loop below.
        for (size_t t = si; subject_left(t); ++t)
          if (walk(t, pi)) return 1;
        return 0;
      }
      if (c == '[' && any == '*') {
        if (pi + 1 >= p.size() || p[pi + 1] == ']') return 0;
        size_t q = pi + 1;
        bool neg = false;
        if (p[q] == '^') {
          // A pattern ending in "[^" accepts exactly one remaining character, while the closed
          // "[^]" below takes any one character and goes on.
          if (q + 1 >= p.size()) return last_char(si) ? 1 : 0;
          if (p[q + 1] == ']') {
            pi = q + 2;
            ++si;
            continue;
          }
          neg = true;
          ++q;
        }
        bool hit = false;
        while (q < p.size() && p[q] != ']') {
          // A range needs a high end that is neither 0 nor the closing bracket. In "[a-c]" the
          // three form a range; in "[a-]" the 'a' and '-' are single members.
          if (q + 2 < p.size() && p[q + 1] == '-' && p[q + 2] != 0 && p[q + 2] != ']') {
            if (inrange(s[si], p[q], p[q + 2])) hit = true;
            q += 3;
          } else {
            if (p[q] == s[si]) hit = true;
            ++q;
          }
        }
        if (hit == neg) return 0;
        // A set that is never closed can match only the subject's last character.
        if (q >= p.size()) return last_char(si) ? 1 : 0;
        pi = q + 1;
        ++si;
        continue;
      }
      if (c == one || c == s[si]) {
        ++pi;
        ++si;
        continue;
      }
      return 0;
    }
    // The subject has ended: what is left of the pattern must accept that.
    while (pi < p.size()) {
      uint32_t c = p[pi];
      if (c == esc) {
        if (pi + 1 >= p.size()) return 1;
        if (p[pi + 1] != ' ') return 0;
        pi += 2;
      } else if (c == '[' && any == '*') {
        // No negation is applied here: '^' is a member like any other. With the subject ended, "[
        // a]" is passed over and "[^a]" fails, since only a listed blank counts.
        size_t q = pi + 1;
        bool blank = false;
        while (q < p.size() && p[q] != ']') {
          if (q + 2 < p.size() && p[q + 1] == '-' && p[q + 2] != 0 && p[q + 2] != ']') {
            if (p[q] <= ' ' && p[q + 2] >= ' ') blank = true;
            q += 3;
          } else {
            if (p[q] == ' ') blank = true;
            ++q;
          }
        }
        if (q >= p.size()) return 1;
        if (!blank) return 0;
        pi = q + 1;
      } else if (c == any || c == ' ') {
        ++pi;
      } else {
        return 0;
      }
    }
    return 1;
  }
};

// The compiled matcher's rules as a recursive walk over the compiled nodes
// (comparison by code value; the subject is valid single characters).
struct RefNodes {
  std::vector<const patnode*> nodes;  // the last is the terminal
  std::vector<uint32_t> s;
  xn_locrec* loc;
  long steps = 0;
  bool capped = false;

  bool blank(uint32_t v) const { return im_iswctype(loc, v, XN_CL_BLANK) != 0; }
  bool only_blanks(size_t i) const {
    for (size_t j = i; j < s.size(); ++j)
      if (!blank(s[j])) return false;
    return true;
  }
  int kind(size_t k) const { return nodes[k]->kind; }
  // The terminal node stops the search, so an unclosed set yields the terminal's index. The node
  // list must therefore end in PAT_END.
  size_t close_of(size_t k) const {
    size_t j = k + 1;
    while (kind(j) != PAT_CLOSE && kind(j) != PAT_END) ++j;
    return j;
  }
  size_t after_set(size_t k) const {
    size_t c = close_of(k);
    // Stays on the terminal for an unclosed set, so that no index runs past the nodes.
    return kind(c) == PAT_END ? c : c + 1;
  }
  int coll(uint32_t a, uint32_t b) const {
    const xn_wcval wa[2] = {a, 0}, wb[2] = {b, 0};
    return xn_full_wcscoll(loc, wa, wb);
  }
  bool bycode() const { return xn_lochead_of(loc)->codeset_order != 0; }
  bool set_has(size_t k, uint32_t c) const {
    size_t end = close_of(k);
    size_t j = k + 1;
    bool neg = false;
    if (kind(j) == PAT_NOT) {
      neg = true;
      ++j;
    }
    // An empty set matches nothing, and an empty negated set matches every character.
    if (j == end) return neg;
    bool found = false;
    while (j < end) {
      if (kind(j) == PAT_LITERAL) {
        uint32_t v = static_cast<uint32_t>(nodes[j]->data[0]);
        // Only literal, dash, literal forms a range; a dash elsewhere stands for '-' itself.
        if (j + 2 < end && kind(j + 1) == PAT_DASH && kind(j + 2) == PAT_LITERAL) {
          uint32_t hi = static_cast<uint32_t>(nodes[j + 2]->data[0]);
          if (bycode() ? v <= c && c <= hi : coll(v, c) <= 0 && coll(c, hi) <= 0) found = true;
          j += 3;
          continue;
        }
        if (v == c) found = true;
      } else if (kind(j) == PAT_DASH && c == '-') {
        found = true;
      }
      ++j;
    }
    return found != neg;
  }
  // Tells whether the nodes from k on accept an ended subject. The offset d is how much of the
  // first literal has matched already: for literal "ab  " and subject "ab", d is 2 and the
  // remaining blanks pass. It applies to that first node only.
  bool end_check(size_t k, int d) const {
    for (;;) {
      switch (kind(k)) {
        case PAT_END: return true;
        case PAT_ANYRUN: ++k; break;
        case PAT_LITERAL:
          for (int e = d; e < nodes[k]->count; ++e)
            if (nodes[k]->data[e] != ' ') return false;
          ++k;
          break;
        case PAT_OPEN: {
          if (kind(k + 1) == PAT_NOT && kind(k + 2) == PAT_END) return true;
          if (kind(k + 1) == PAT_NOT && kind(k + 2) == PAT_CLOSE) {
            k += 3;
            break;
          }
          bool b = false;
          for (size_t j = k + 1; j < close_of(k); ++j)
            if (kind(j) == PAT_LITERAL && blank(static_cast<uint32_t>(nodes[j]->data[0]))) b = true;
          if (!b) return false;
          k = after_set(k);
          break;
        }
        // A PAT_ONE lands here, since it needs a character.
        default: return false;
      }
      d = 0;
    }
  }
  int walk(size_t k, size_t i) {
    if (++steps > 20000) {
      capped = true;
      return 0;
    }
    while (kind(k) != PAT_END && i < s.size()) {
      switch (kind(k)) {
        case PAT_LITERAL: {
          int d = 0;
          while (d < nodes[k]->count && i < s.size()) {
            if (static_cast<uint32_t>(nodes[k]->data[d]) != s[i]) return 0;
            ++d;
            ++i;
          }
          if (d < nodes[k]->count) return end_check(k, d) ? 1 : 0;
          ++k;
          break;
        }
        case PAT_ONE:
          // Trailing blanks do not satisfy a single-character node: "a " fails against 'a'
          // followed by PAT_ONE.
          if (only_blanks(i)) return 0;
          ++i;
          ++k;
          break;
        case PAT_ANYRUN: {
          while (kind(k) == PAT_ANYRUN) ++k;
          if (kind(k) == PAT_END) return 1;
          for (size_t t = i;;) {
            if (walk(k, t)) return 1;
            ++t;
            // Later starts need a non-blank ahead. This also ends the loop, because an empty
            // remainder counts as only blanks.
            if (only_blanks(t)) return 0;
          }
        }
        case PAT_OPEN:
          // With only blanks left the set is not matched against them; the rest of the pattern is
          // judged as if the subject had ended.
          if (only_blanks(i)) return end_check(k, 0) ? 1 : 0;
          if (!set_has(k, s[i])) return 0;
          ++i;
          k = after_set(k);
          break;
        default:
          return 0;
      }
    }
    if (i >= s.size()) return end_check(k, 0) ? 1 : 0;
    // The pattern is used up, so "ab  " still matches "ab" but "abc" does not.
    return only_blanks(i) ? 1 : 0;
  }
};

}  // namespace qvr::testing_support
