// Plain forms of the DATE text routines the host-variable conversions call
// and whose own module is not part of this library yet: weak definitions,
// replaced by the owning module's when that is linked in. DATE text is
// refused with -1260.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "values/conv/hostconv.h"
#include "values/conv/valdeps.h"
#include "values/number/dectext.h"
#include "values/time/dtansi.h"
#include "qvr/sqlerr.h"

// Default visibility, as the owning module's definitions have: a hidden weak
// definition would hide the export of the one that replaces it.
#define QVR_WEAK extern "C" __attribute__((weak, visibility("default")))

extern "C" int* fndbfltprec();

namespace {
namespace err = qvr::sqlerr;
}  // namespace

QVR_WEAK int rstrdate(const char* text, int32_t* out) { return err::kNoConversion; }
QVR_WEAK int rdatestr(int32_t date, char* out) { return err::kNoConversion; }

