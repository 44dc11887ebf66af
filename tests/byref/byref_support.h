// Helpers of the by-reference entry tests: blank-padded fields with guard
// bytes on both sides, and the locale set-up a test names.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvrrun/locenv.h"
#include "runtime/core/sqlstate.h"
#include "runtime/env/env.h"
#include "tests/support/environ.h"
#include "values/locenv/xnvenv.h"
#include "values/time/dates.h"

namespace byreftest {

// Every test finds the installation tree's message files and SQLSTATE
// table.
class DistDir : public ::testing::Environment {
 public:
  void SetUp() override {
    static const std::string text = std::string("QUORVANTDIR=") + QVR_TEST_DIST;
    rt_qvr_putenv(text.c_str());
    qvr::sqlstatereset();
  }
};
inline const ::testing::Environment* const dist_dir = ::testing::AddGlobalTestEnvironment(new DistDir);

// An output field of n bytes between two guard areas; the bytes are set to
// fill first, so a test sees what an entry wrote and that it stayed inside.
class OutField {
 public:
  explicit OutField(int n, char fill = '?') : n_(n), buf_(static_cast<size_t>(n > 0 ? n : 0) + 2 * kGuard, fill) {
    memset(buf_.data(), kGuardByte, kGuard);
    memset(buf_.data() + kGuard + size(), kGuardByte, kGuard);
  }
  char* data() { return buf_.data() + kGuard; }
  const int* len() const { return &n_; }
  std::string text() const { return std::string(buf_.data() + kGuard, size()); }
  bool guards_intact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (buf_[i] != kGuardByte || buf_[kGuard + size() + i] != kGuardByte) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kGuard = 16;
  static constexpr char kGuardByte = '\x5A';
  size_t size() const { return static_cast<size_t>(n_ > 0 ? n_ : 0); }
  int n_;
  std::vector<char> buf_;
};

// An input field: the text blank-padded to n bytes (n may be shorter than
// the text, or a length no field may have).
struct InField {
  InField(const std::string& t, int n) : bytes(t), len(n) {
    if (n > 0 && bytes.size() < static_cast<size_t>(n)) bytes.resize(static_cast<size_t>(n), ' ');
    if (bytes.empty()) bytes.push_back(' ');
  }
  explicit InField(const std::string& t) : InField(t, static_cast<int>(t.size())) {}
  const char* data() const { return bytes.data(); }
  std::string bytes;
  int len;
};

inline std::string pad(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

// Sets up the locale environment afresh with the given DBDATE and XN_DATE
// (null: unset) in en_US.8859-1; returns the set-up's result.
inline int uselocale(const char* dbdate, const char* xndate) {
  for (const char* n : {"CLIENT_LOCALE=", "DB_LOCALE=", "DBDATE=", "XN_DATE=", "DBCENTURY="}) rt_qvr_putenv(n);
  qvr::testing_support::forget("DB_LOCALE");
  qvr::testing_support::forget("CLIENT_LOCALE");
  qvr::envpushes_forget();
  qvr::dates_forget_cache();
  xnv_resetfortest();
  rt_qvr_putenv("CLIENT_LOCALE=en_US.8859-1");
  rt_qvr_putenv("DB_LOCALE=en_US.8859-1");
  if (dbdate != nullptr) envpush("DBDATE", dbdate);
  if (xndate != nullptr) envpush("XN_DATE", xndate);
  return xnv_envinit(XNV_CLIENT);
}

}  // namespace byreftest
