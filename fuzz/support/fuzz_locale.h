// A locale record of the build's installation tree for the fuzz targets that
// drive the locale library directly: a null locale with the registry cached,
// set to the locale a specification such as "en_US.utf8" names. Null when the
// name does not resolve or the locale does not load; nothing is left behind
// then.
#ifndef QVR_FUZZ_SUPPORT_FUZZ_LOCALE_H
#define QVR_FUZZ_SUPPORT_FUZZ_LOCALE_H

#include <stdlib.h>

#include "locale/locrec.h"
#include "locale/objfile.h"
#include "qvrloc.h"

namespace qvr::fuzz {

inline xn_locrec* load_locale(const char* spec) {
  setenv("QUORVANTDIR", QVR_TEST_DIST, 1);
  xn_locrec* loc = nullptr;
  if (xn_create_null_locale_4(&loc) != 0) return nullptr;
  xn_cache_registry(loc, nullptr);
  char fname[XN_PATHBUF];
  char* set = nullptr;
  if (xn_lc_spec2lc_fname(loc, spec, fname, nullptr, nullptr) == 0) set = xn_setlocale_4(loc, XN_CAT_ALL, fname);
  if (set == nullptr) {
    xn_lc_free(loc);
    return nullptr;
  }
  xn_destroystring(set);
  return loc;
}

}  // namespace qvr::fuzz

#endif
