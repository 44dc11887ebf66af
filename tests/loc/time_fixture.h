// The generated locales and the records the date and time tests share.
#pragma once

#include <string.h>

#include "locale/locrec.h"
#include "locale/timefmt.h"
#include "mb_fixture.h"

namespace timetest {

// A generated locale: specification, object file, glibc name.
struct Gen {
  const char* spec;
  const char* file;
  const char* glibc;
};
inline const Gen kEnUS{"en_us.8859-1", "en_us/0333.lco", "en_US.ISO-8859-1"};
inline const Gen kDeDE{"de_de.8859-1", "de_de/0333.lco", "de_DE.ISO-8859-1"};
inline const Gen kJaJP{"ja_jp.eucjp", "ja_jp/13ba.lco", "ja_JP.EUC-JP"};
inline const Gen kThTH{"th_th.thai620", "th_th/e01d.lco", "th_TH.TIS-620"};
inline const Gen kHeIL{"he_il.8859-8", "he_il/0394.lco", "he_IL.ISO-8859-8"};

inline xn_locrec* load(const Gen& g) { return mbtest::generated_locale(g.spec, g.file); }

// The record of a Gregorian date and time, weekday and day of the year filled.
inline xn_timerec rec(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  xn_timerec t;
  memset(&t, 0, sizeof t);
  t.year = y - 1900;
  t.mon = mo - 1;
  t.mday = d;
  t.hour = h;
  t.min = mi;
  t.sec = s;
  t.usec = us;
  t.wday = xn_greg_wday(d, mo - 1, y);
  t.yday = xn_greg_yday(d, mo - 1, y);
  return t;
}

}  // namespace timetest
