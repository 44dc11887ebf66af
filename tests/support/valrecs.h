// Tagged values for the tests of the operators and conversions: texts,
// numbers, DECIMAL, DATETIME and INTERVAL values from their texts, nulls
// and bare records; DATETIME and INTERVAL records as the arithmetic takes
// them. A text record points at the caller's characters.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "values/number/valrec.h"  // first: it chooses the runtime's own value_rec
#include "values/time/dtansi.h"

namespace qvr::testing_support {

inline value_rec chr(const char* s, int type = SQLCHAR) {
  value_rec v{};
  v.type = static_cast<int16_t>(type);
  v.v.s.text = const_cast<char*>(s);
  v.v.s.textlen = static_cast<int16_t>(strlen(s));
  return v;
}
inline value_rec chr(const std::string& s, int type = SQLCHAR) {
  value_rec v{};
  v.type = static_cast<int16_t>(type);
  v.v.s.text = const_cast<char*>(s.data());
  v.v.s.textlen = static_cast<int16_t>(s.size());
  return v;
}
inline value_rec num(int type, int32_t i) {
  value_rec v{};
  v.type = static_cast<int16_t>(type);
  v.prec = type == SQLSMINT ? 0x500 : 0xA00;
  v.v.ival = i;
  return v;
}
inline value_rec dbl(double d) {
  value_rec v{};
  v.type = SQLFLOAT;
  v.v.dval = d;
  return v;
}
inline value_rec flt(float f) {
  value_rec v{};
  v.type = SQLSMFLOAT;
  v.v.fval = f;
  return v;
}
inline value_rec dec(const char* text, int type = SQLDECIMAL, int prec = 0x10FF) {
  value_rec v{};
  v.type = static_cast<int16_t>(type);
  v.prec = static_cast<uint16_t>(prec);
  EXPECT_EQ(deccvasc(text, static_cast<int>(strlen(text)), &v.v.dec), 0) << text;
  return v;
}
inline value_rec dtm(int q, const char* text) {
  value_rec v{};
  v.type = SQLDTIME;
  v.prec = static_cast<uint16_t>(q);
  EXPECT_EQ(rstrdtime(text, &v.v.dec, q), 0) << text;
  return v;
}
inline value_rec inv(int q, const char* text) {
  value_rec v{};
  v.type = SQLINTERVAL;
  v.prec = static_cast<uint16_t>(q);
  EXPECT_EQ(rstrinv(text, &v.v.dec, q), 0) << text;
  return v;
}
inline value_rec nullof(value_rec v) {
  v.ind = -1;
  return v;
}
// DATETIME and INTERVAL records from their texts.
inline dtime_rec dt(int q, const char* text) {
  dtime_rec r;
  r.qual = static_cast<int16_t>(q);
  EXPECT_EQ(rstrdtime(text, &r.value, q), 0) << text;
  return r;
}
inline intv_rec iv(int q, const char* text) {
  intv_rec r;
  r.qual = static_cast<int16_t>(q);
  EXPECT_EQ(rstrinv(text, &r.value, q), 0) << text;
  return r;
}
// A record of the type and nothing else (BYTE and TEXT operands).
inline value_rec blob(int type) {
  value_rec v{};
  v.type = static_cast<int16_t>(type);
  return v;
}

}  // namespace qvr::testing_support
