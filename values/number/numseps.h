// What the DECIMAL text, floating-point and picture routines read of the
// number and money conventions: the separators and the currency symbols,
// with their lengths in bytes.
#pragma once

namespace qvr {

struct numseps {
  const char* decsep;      // decimal separator of numbers, never empty
  int decseplen;
  const char* thousep;     // thousands separator of numbers, may be empty
  int thouseplen;
  const char* mondecpt;    // decimal point of money, never empty
  int mondecptlen;
  const char* monthousep;  // thousands separator of money, may be empty
  int monthouseplen;
  const char* frontsym;    // currency symbol before amounts, may be empty
  const char* backsym;     // currency symbol after amounts, may be empty
};

// The conventions, set up first when they are not yet. When the set-up
// cannot run (its lock fails), '.' and ',' serve this call and no symbols;
// nothing is kept, so a later call tries again.
numseps numsepsget();

}  // namespace qvr
