// Helpers of the DECIMAL text, floating-point and picture tests: values from
// text and a canonical text of a DECIMAL that does not go through the
// routines under test.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "qvrrun/values.h"

namespace dectest {

// "null", "0", or [-]0.<digits>e<exponent>: the digits without leading or
// trailing zeros, the value being 0.digits x 10^exponent. Built from the
// record's fields alone.
inline std::string canon(const dec_rec& d) {
  if (d.pos == -1) return "null";
  if (d.ndgts == 0) return d.exp == -64 ? "0" : "zero-with-exp" + std::to_string(d.exp);
  std::string s;
  for (int i = 0; i < d.ndgts; i++) {
    s += static_cast<char>('0' + d.dgts[i] / 10);
    s += static_cast<char>('0' + d.dgts[i] % 10);
  }
  int e = 2 * d.exp;
  size_t lead = s.find_first_not_of('0');
  if (lead == std::string::npos) return "bad-digits";
  s.erase(0, lead);
  e -= static_cast<int>(lead);
  while (!s.empty() && s.back() == '0') s.pop_back();
  return std::string(d.pos == 0 ? "-" : "") + "0." + s + "e" + std::to_string(e);
}

// The DECIMAL of a text the parser must take.
inline dec_rec D(const char* text) {
  dec_rec d;
  int rc = deccvasc(text, static_cast<int>(strlen(text)), &d);
  EXPECT_EQ(rc, 0) << "deccvasc '" << text << "'";
  return d;
}

// dectoasc into exactly len bytes, returned as a string of len bytes.
inline std::string toasc(const dec_rec& d, int len, int right, int* rc = nullptr) {
  std::string buf(static_cast<size_t>(len) + 8, '#');
  int r = dectoasc(&d, buf.data(), len, right);
  if (rc != nullptr) *rc = r;
  for (size_t i = static_cast<size_t>(len); i < buf.size(); i++) {
    EXPECT_EQ(buf[i], '#') << "dectoasc wrote past " << len << " bytes";
  }
  buf.resize(static_cast<size_t>(len));
  return buf;
}

}  // namespace dectest
