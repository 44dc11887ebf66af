// Code-set conversion for the tests: a converter object of the installation
// tree by its file name, and glibc's iconv as the reference the runtime's own
// conversions are checked against.
#pragma once

#include <iconv.h>

#include <string>

#include "qvrloc.h"

namespace qvr::testing_support {

// A converter from the installation tree by its file name, e.g. 04e4e01c;
// null when it does not load.
inline xn_cvrec* open_cvo(const char* name) {
  xn_cvrec* cv = nullptr;
  std::string path = std::string(QVR_TEST_DIST) + "/xnv/cv9/" + name + ".cvo";
  if (xn_iconv_open1(&cv, path.c_str()) != 0) return nullptr;
  return cv;
}

// glibc's conversion of the bytes, or "<fail>".
inline std::string by_iconv(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<fail>";
  std::string out(in.size() * 4 + 8, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "<fail>";
  out.resize(out.size() - ol);
  return out;
}

}  // namespace qvr::testing_support
