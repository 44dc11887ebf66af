// Helpers of the string, stream and width tests: inputs in heap blocks of
// exactly their own size (so the address checker catches a read past the
// end), a sentinel for "error number not stored", and a table runner.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "locale/locrec.h"

namespace mbstrtest {

using namespace std::string_literals;

// The error slot before each call: a value the library never stores.
constexpr int kUntouched = 99;

// A copy of the bytes in a block of exactly their size.
class Exact {
 public:
  explicit Exact(const std::string& b) : n_(b.size()), p_(new unsigned char[b.size() ? b.size() : 1]) {
    if (n_) memcpy(p_.get(), b.data(), n_);
  }
  unsigned char* p() const { return p_.get(); }
  operator unsigned char*() const { return p_.get(); }
  int n() const { return static_cast<int>(n_); }

 private:
  size_t n_;
  std::unique_ptr<unsigned char[]> p_;
};

// The same for wide values.
class ExactW {
 public:
  explicit ExactW(const std::vector<xn_wcval>& v) : n_(v.size()), p_(new xn_wcval[v.size() ? v.size() : 1]) {
    if (n_) memcpy(p_.get(), v.data(), n_ * sizeof(xn_wcval));
  }
  operator xn_wcval*() const { return p_.get(); }
  xn_wcval* p() const { return p_.get(); }

 private:
  size_t n_;
  std::unique_ptr<xn_wcval[]> p_;
};

// Offset of p from base, -1 for null.
template <typename T>
long off(const T* p, const T* base) {
  return p == nullptr ? -1 : static_cast<long>(p - base);
}

// One call on a destination area: the area's bytes before it, the call,
// its result, the error number after it and the area's leading bytes after
// it (the rest of the area holds 0xEE).
struct Row {
  std::string what;
  std::string before;
  std::function<long(xn_locrec*, unsigned char*)> run;
  long want;
  int err;
  std::string after;
};

inline void run_rows(xn_locrec* loc, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    unsigned char area[64];
    memset(area, 0xEE, sizeof area);
    memcpy(area, r.before.data(), r.before.size());
    loc->errslot = kUntouched;
    EXPECT_EQ(r.run(loc, area), r.want);
    EXPECT_EQ(loc->errslot, r.err);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), r.after.size()), r.after);
  }
}

}  // namespace mbstrtest
