// One conversion as the converter targets compare it: everything a caller
// of xn_miconv sees, with the output in an area of exactly the room (one
// byte when there is none), so that a write past it or before it is seen by
// the address checker.
#pragma once

#include <vector>

#include "qvrloc.h"

namespace cvconv {

struct Conv {
  int rc, err, left, room, subst;
  std::vector<unsigned char> out;
  bool operator==(const Conv& o) const {
    return rc == o.rc && err == o.err && left == o.left && room == o.room && subst == o.subst && out == o.out;
  }
};

// in[0..n) within room; out NULL when count is set.
inline Conv convert(xn_cvrec* cv, const unsigned char* in, int n, int room, bool count) {
  std::vector<unsigned char> out(room > 0 ? static_cast<size_t>(room) : 1);
  const unsigned char* ip = in;
  unsigned char* op = out.data();
  int left = n, r = room, sub = 0;
  cv->errslot = 0;
  int rc = xn_miconv(cv, &ip, &left, count ? nullptr : &op, &r, &sub);
  if (ip - in != n - left) __builtin_trap();
  Conv c{rc, rc == 0 ? 0 : cv->errslot, left, r, sub, {}};
  if (!count) {
    if (op - out.data() != room - r) __builtin_trap();
    c.out.assign(out.data(), op);
  }
  return c;
}

}  // namespace cvconv
