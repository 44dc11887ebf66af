// A test fixture that fixes the thread's current time for one test: the
// fields a value leaves to the clock come from the YEAR TO FRACTION(5) text
// the test names, and the real clock is back afterwards.
#pragma once

#include <gtest/gtest.h>

#include "runtime/core/tls.h"
#include "values/time/dtansi.h"
#include "values/time/dtcur.h"

namespace qvr::testing_support {

class FixedNow : public ::testing::Test {
 protected:
  explicit FixedNow(const char* now) : text_(now) {}
  void SetUp() override {
    ASSERT_NE(valstateget(), nullptr);
    ASSERT_EQ(rstrdtime(text_, &now_, 0x130F), 0);
    setdtnow(&now_);
  }
  void TearDown() override { setdtnow(nullptr); }
  const char* text_;
  dec_rec now_;
};

}  // namespace qvr::testing_support
