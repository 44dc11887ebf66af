// What the converter tests compare of one conversion: everything a caller of
// xn_miconv sees (result, error number, bytes consumed, output, room left
// and the substitution flag), with the input alone in an allocation of its
// own size (a read past its end is seen by the sanitizer build) and the
// output in an area filled with a marker that must survive in front of the
// output and past the bytes produced.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <ostream>
#include <string>
#include <vector>

#include "qvrloc.h"

namespace cvcheck {

using Bytes = std::string;

struct Outcome {
  int rc, err, used, room, subst;
  Bytes out;
  bool operator==(const Outcome& o) const {
    return rc == o.rc && err == o.err && used == o.used && room == o.room && subst == o.subst && out == o.out;
  }
};

inline std::string hexs(const Bytes& b) {
  std::string s;
  char buf[4];
  for (unsigned char c : b) {
    snprintf(buf, sizeof buf, "%02x", c);
    s += buf;
  }
  return s;
}

inline std::ostream& operator<<(std::ostream& os, const Outcome& r) {
  return os << "rc " << r.rc << " err " << r.err << " used " << r.used << " room " << r.room << " subst " << r.subst
            << " out " << hexs(r.out);
}

// One conversion of in within room (out NULL when count_only).
inline Outcome run(xn_cvrec* cv, const Bytes& in, int room, bool count_only) {
  constexpr size_t kFront = 8;
  std::vector<unsigned char> text(in.begin(), in.end());
  std::vector<unsigned char> area(kFront + static_cast<size_t>(room) + 64, 0xA5);
  const unsigned char* start = text.empty() ? reinterpret_cast<const unsigned char*>("") : text.data();
  const unsigned char* ip = start;
  unsigned char* const ob = area.data() + kFront;
  unsigned char* op = ob;
  int n = static_cast<int>(in.size()), r = room, sub = -1;
  cv->errslot = 0;
  int rc = xn_miconv(cv, &ip, &n, count_only ? nullptr : &op, &r, &sub);
  Outcome o{rc, rc == 0 ? 0 : cv->errslot, static_cast<int>(in.size()) - n, r, sub, {}};
  EXPECT_EQ(ip - start, o.used);
  if (!count_only) {
    o.out.assign(reinterpret_cast<char*>(ob), static_cast<size_t>(op - ob));
    EXPECT_EQ(room - r, op - ob);
    for (size_t i = 0; i < area.size(); ++i)
      if (area[i] != 0xA5 && (i < kFront || i >= kFront + o.out.size())) {
        ADD_FAILURE() << "byte " << i << " of the area written outside the output of " << hexs(in);
        break;
      }
  }
  return o;
}

// The UTF-8 form of cp.
inline Bytes u8(unsigned cp) {
  Bytes b;
  if (cp < 0x80) b += static_cast<char>(cp);
  else if (cp < 0x800) b += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
  else if (cp < 0x10000)
    b += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
  else
    b += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
  return b;
}

}  // namespace cvcheck
