// The process-wide number and money conventions: the decimal and thousands
// separators of numbers and of money and the currency symbols written
// before and after amounts, set up once from DBMONEY or the program locale,
// and the small routines that move between numeric text and money text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qvrrun/conv.h"

// Room of a separator (one character of up to 4 bytes and a NUL) and of a
// currency symbol (28 bytes and a NUL).
enum { MON_SEPSIZE = 5, MON_SYMLEN = 28 };

// monmode values.
enum : int8_t { MON_UNSET = 0, MON_DBMONEY = 1, MON_LOCALE = 2 };

struct monconv_rec {
  int8_t monmode;                // MON_*: written last, with release order
  char decsep[MON_SEPSIZE];      // decimal separator of numbers, never empty
  int decseplen, decsepwidth;
  char thousep[MON_SEPSIZE];     // thousands separator of numbers; may be empty
  int thouseplen;
  char mondecpt[MON_SEPSIZE];    // decimal point of money, never empty
  int mondecptlen, mondecptwidth;
  char monthousep[MON_SEPSIZE];  // thousands separator of money; may be empty
  int monthouseplen;
  int8_t fracdigits;             // the locale's frac_digits
  char frontsym[MON_SYMLEN + 1]; // currency symbol before amounts
  char backsym[MON_SYMLEN + 1];  // currency symbol after amounts
};

static_assert(offsetof(monconv_rec, monmode) == 0, "the set-up copies every field behind the mode");

// The conventions. Read them through monget(), which sets them up first.
extern monconv_rec monconv;

// The conventions, set up first when needed. When the set-up cannot run
// (the lock fails) the plain conventions ("." and ",", no symbols) are
// returned for this call, not published, and the set-up is tried again by
// the next caller. Never null.
const monconv_rec* monget();

// Fills the locale part of rec from the program locale (nothing when the
// locale gives no conventions).
void monfromlocale(monconv_rec* rec);
// Applies a DBMONEY value over the conventions in rec: the front symbol,
// the decimal point of numbers and money and the thousands separators that
// follow from it, the back symbol. The lengths are measured by the set-up.
void mondbmoney(monconv_rec* rec, const char* text);
// The locale's frac_digits, at most 32.
int monplaces();
// Byte lengths of the front and the back currency symbol.
int monfrontlen();
int monbacklen();
// Writes frontsym, num with every decimal separator replaced by the money
// decimal point, and backsym into out (size bytes, NUL-terminated): 0, or
// -1207 when it does not fit (out then empty).
int monaddsyms(const char* num, char* out, size_t size);
// Writes the plain numeric text of at most len bytes of money text into out
// (size bytes, NUL-terminated; the text is cut to fit): leading blanks and
// the front symbol skipped, the money decimal point replaced by the decimal
// separator, money thousands separators dropped, the text ended at the back
// symbol.
void monstrip(const char* text, int len, char* out, size_t size);
// Resets the decimal separator and the money decimal point to "." and
// frac_digits to 0; the mode, lengths and symbols stay.
void mondefaults();
// Makes the next reader set the conventions up again (after the program
// locale has been exchanged).
void monforget();
