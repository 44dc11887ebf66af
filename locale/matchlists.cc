// The collation's lists of ignorable strings and of equivalent strings, read
// one entry at a time by the runtime's pattern matcher.
#include "common/export.h"
#include "locale/locrec.h"

// The i-th ignorable string of the locale, or null past the last one (and
// for a null locale or a negative i).
QVR_API const unsigned char* xn_coll_ignorable(xn_locrec* loc, int i) {
  if (loc == nullptr || i < 0 || loc->coll_ignorable == nullptr) return nullptr;
  for (int k = 0; k < i; ++k)
    if (loc->coll_ignorable[k] == nullptr) return nullptr;
  return loc->coll_ignorable[i];
}

// The i-th pair of a string and the representative of its equivalence
// class: 1 with both set, or 0 past the last pair (outputs untouched).
QVR_API int xn_coll_equivalent(xn_locrec* loc, int i, const unsigned char** string,
                               const unsigned char** representative) {
  if (loc == nullptr || i < 0 || loc->coll_equivalents == nullptr) return 0;
  for (int k = 0; k <= i; ++k)
    if (loc->coll_equivalents[k].string == nullptr) return 0;
  if (string != nullptr) *string = loc->coll_equivalents[i].string;
  if (representative != nullptr) *representative = loc->coll_equivalents[i].representative;
  return 1;
}
