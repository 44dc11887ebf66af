// The installation tree of the build for the fuzz targets: the locale
// library's search path is pointed at its locale, conversion and code-set
// objects, unless the environment already names a path of its own.
#ifndef QVR_FUZZ_SUPPORT_FUZZ_HOME_H
#define QVR_FUZZ_SUPPORT_FUZZ_HOME_H

#include <stdlib.h>

#include <string>

namespace qvr::fuzz {

inline void use_build_objects() {
  std::string x = std::string(QVR_TEST_DIST) + "/xnv/";
  std::string path = x + "lc11;" + x + "cv9;" + x + "cm3";
  setenv("XN_PATH", path.c_str(), 0);
}

}  // namespace qvr::fuzz

#endif
