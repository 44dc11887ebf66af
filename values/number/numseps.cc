// The number and money conventions as the DECIMAL text, floating-point and
// picture routines read them.
#include "values/number/numseps.h"

namespace qvr {

namespace {

constexpr const char kPoint[] = ".";
constexpr const char kComma[] = ",";
constexpr const char kEmpty[] = "";

}  // namespace

// Until the process-wide conventions record is set up here, the defaults of
// a program without DBMONEY in the C locale: '.' and ',' for numbers and
// money, no currency symbols.
numseps numsepsget() {
  numseps s;
  s.decsep = kPoint;
  s.decseplen = 1;
  s.thousep = kComma;
  s.thouseplen = 1;
  s.mondecpt = kPoint;
  s.mondecptlen = 1;
  s.monthousep = kComma;
  s.monthouseplen = 1;
  s.frontsym = kEmpty;
  s.backsym = kEmpty;
  return s;
}

}  // namespace qvr
