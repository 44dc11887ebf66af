// Helpers of the COBOL item tests: value records from text or integers and
// the value a record holds as text.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "foreign/cobol/cobitem.h"
#include "qvrrun/types.h"
#include "qvrrun/values.h"
#include "values/conv/hostconv.h"

namespace cobtest {

using Bytes = std::vector<unsigned char>;

inline int sz(int len, int scale = 0) { return (len << 8) | scale; }

// A DECIMAL value record of the numeric text.
inline value_rec decval(const char* text) {
  dec_rec d;
  deccvasc(text, static_cast<int>(strlen(text)), &d);
  value_rec v;
  rcvarval(&d, CDECIMALTYPE, &v, 0, nullptr);
  return v;
}

// An INTEGER value record.
inline value_rec intval(int32_t x) {
  value_rec v;
  rcvarval(&x, CLONGTYPE, &v, 0, nullptr);
  return v;
}

// The value as plain text with the given decimals ("null" for null).
inline std::string text(const value_rec& v, int places) {
  if (v.ind < 0) return "null";
  dec_rec d;
  if (todecimal(&v, &d) != 0) return "error";
  if (d.pos == DECPOSNULL) return "null";
  char buf[80];
  if (dectoasc(&d, buf, 79, places) != 0) return "error";
  buf[79] = '\0';
  std::string s(buf);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace cobtest
