// The number and money conventions as the DECIMAL text, floating-point and
// picture routines read them.
#include "values/number/numseps.h"

#include "values/locenv/monconv.h"

namespace qvr {

numseps numsepsget() {
  const monconv_rec* m = monget();
  numseps s;
  s.decsep = m->decsep;
  s.decseplen = m->decseplen;
  s.thousep = m->thousep;
  s.thouseplen = m->thouseplen;
  s.mondecpt = m->mondecpt;
  s.mondecptlen = m->mondecptlen;
  s.monthousep = m->monthousep;
  s.monthouseplen = m->monthouseplen;
  s.frontsym = m->frontsym;
  s.backsym = m->backsym;
  // The separator fields hold one character of up to 4 bytes; a length
  // outside that is never read past the field.
  if (s.decseplen < 1 || s.decseplen > MON_SEPSIZE - 1) {
    s.decsep = ".";
    s.decseplen = 1;
  }
  if (s.mondecptlen < 1 || s.mondecptlen > MON_SEPSIZE - 1) {
    s.mondecpt = ".";
    s.mondecptlen = 1;
  }
  if (s.thouseplen < 0 || s.thouseplen > MON_SEPSIZE - 1) s.thouseplen = 0;
  if (s.monthouseplen < 0 || s.monthouseplen > MON_SEPSIZE - 1) s.monthouseplen = 0;
  return s;
}

}  // namespace qvr
