// Locale objects for the date/time fuzz targets: the generated English,
// Japanese (eras, alternative digits, EUC-JP), Thai (era) and Hebrew
// (Hebrew calendar) objects of the installation tree, loaded once.
#pragma once

#include <stdlib.h>

#include "locale/codeset.h"
#include "locale/locrec.h"
#include "locale/objfile.h"
#include "qvrloc.h"

namespace timefuzz {

inline xn_locrec* load_one(const char* spec) {
  setenv("QUORVANTDIR", QVR_TEST_DIST, 1);
  xn_locrec* loc = nullptr;
  if (xn_create_null_locale_4(&loc) != 0) return nullptr;
  xn_cache_registry(loc, nullptr);
  char fname[XN_PATHBUF];
  if (xn_lc_spec2lc_fname(loc, spec, fname, nullptr, nullptr) != 0) return nullptr;
  char* set = xn_setlocale_4(loc, XN_CAT_ALL, fname);
  if (set == nullptr) return nullptr;
  xn_destroystring(set);
  return loc;
}

// The locale for a selector byte; every object must load.
inline xn_locrec* locale_for(unsigned char sel) {
  static xn_locrec* locs[4] = {load_one("en_us.8859-1"), load_one("ja_jp.eucjp"), load_one("th_th.thai620"),
                               load_one("he_il.8859-8")};
  for (xn_locrec* l : locs)
    if (l == nullptr) __builtin_trap();
  return locs[sel % 4];
}

}  // namespace timefuzz
