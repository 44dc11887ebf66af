// The collating-element table of the compiled matcher: a trie of the
// program locale's ignorable strings and equivalent strings, each ending
// node holding its replacement (nothing for an ignorable string, the class's
// representative otherwise), and the transform step that turns the next
// characters of a text into what they collate as.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "qvrloc.h"

struct xn_locrec;

namespace qvr::match {

// Keeps the locale library's error number for the calling thread (where
// the library's errno hook puts it) as it was before a call whose failure
// the matcher reports in its own way.
class ErrorKept {
 public:
  explicit ErrorKept(xn_locrec* loc) : slot_(_xn_ext_errno(loc)), saved_(slot_ != nullptr ? *slot_ : 0) {}
  ~ErrorKept() {
    if (slot_ != nullptr) *slot_ = saved_;
  }
  ErrorKept(const ErrorKept&) = delete;
  ErrorKept& operator=(const ErrorKept&) = delete;

 private:
  int* slot_;
  int saved_;
};

class CollTable {
 public:
  // One step of the transform at w[i] (i < n): the characters it stands
  // for (*out, *outlen; an ignorable string gives none) and the characters
  // of w it takes (at least 1). The longest element starting at i wins; a
  // character that starts no element stands for itself.
  void step(const xn_wcval* w, int i, int n, const xn_wcval** out, int* outlen, int* taken) const;
  // The transform of a whole text, appended to out.
  void transform(const xn_wcval* w, int n, std::vector<xn_wcval>* out) const;
  // The most characters one element takes (1 when there is none longer).
  int maxlen() const { return maxlen_; }
  // The locale the table was built from.
  xn_locrec* locale() const { return loc_; }
  // Builds the table of a locale: the table, or null with the error code
  // (-202 a string that is not valid in the locale, -406 no memory) in *err.
  static std::shared_ptr<const CollTable> build(xn_locrec* loc, int* err);

 private:
  struct Node {
    xn_wcval ch;
    int32_t child;    // first child, -1 none
    int32_t sibling;  // next sibling (ascending character value), -1 none
    int32_t replen;   // -1: no element ends here
    int32_t repat;    // start of the replacement in reps_
  };
  int insert(const std::vector<xn_wcval>& name, const std::vector<xn_wcval>& rep);
  int find_child(int parent, xn_wcval ch) const;
  int find_top(xn_wcval ch) const;

  xn_locrec* loc_ = nullptr;
  int maxlen_ = 1;
  std::vector<Node> nodes_;
  std::vector<xn_wcval> reps_;
  std::vector<std::pair<xn_wcval, int32_t>> top_;  // top-level nodes by character
};

// The table for the program locale, built on first use after a locale
// change or matchforget(): the table, or null with the error recorded. The
// generation grows at every build, so cached patterns of an older table are
// compiled again.
std::shared_ptr<const CollTable> colltable_get(uint32_t* generation);
// The generation of the collating table: grows at every build and at
// every matchforget().
extern std::atomic<uint32_t> table_generation;
inline uint32_t colltable_generation() { return table_generation.load(std::memory_order_acquire); }

}  // namespace qvr::match
