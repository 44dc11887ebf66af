// Locale objects for the date/time fuzz targets: the generated English,
// Japanese (eras, alternative digits, EUC-JP), Thai (era) and Hebrew
// (Hebrew calendar) objects of the installation tree, loaded once.
#pragma once

#include <stdlib.h>

#include "fuzz/support/fuzz_locale.h"
#include "locale/codeset.h"
#include "locale/locrec.h"
#include "locale/objfile.h"
#include "qvrloc.h"

namespace timefuzz {

// The locale for a selector byte; every object must load.
inline xn_locrec* locale_for(unsigned char sel) {
  using qvr::fuzz::load_locale;
  static xn_locrec* locs[4] = {load_locale("en_us.8859-1"), load_locale("ja_jp.eucjp"), load_locale("th_th.thai620"),
                               load_locale("he_il.8859-8")};
  for (xn_locrec* l : locs)
    if (l == nullptr) __builtin_trap();
  return locs[sel % 4];
}

}  // namespace timefuzz
