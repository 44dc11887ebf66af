// The record forms of the ANSI DATETIME and INTERVAL text routines: each
// takes the qualifier from the caller's record and hands the value to the
// reader or writer of its type.
#include "common/export.h"
#include "qvr/sqlerr.h"
#include "values/locenv/xnvenv.h"
#include "values/time/dtansi.h"

namespace {

// 0 when the locale environment of the current mode is set up, else its
// error (the two-digit year rule needs the program locale).
int envcheck() {
  int rc = xnv_envinit(xnv_curmode());
  return rc < 0 ? rc : 0;
}

}  // namespace

// Reads text into rec under rec's qualifier. Returns 0 (a value, or null
// for blank text), the locale set-up error, or rstrdtime's code.
QVR_API int dtcvasc(const char* text, dtime_rec* rec) try {
  int rc = envcheck();
  if (rc != 0) return rc;
  if (rec == nullptr) return qvr::sqlerr::kBadQualifier;
  return rstrdtime(text, &rec->value, rec->qual);
} catch (...) {
  return qvr::sqlerr::kNoConversion;
}

// Writes rec's text into out (26 bytes do). Returns 0, the locale set-up
// error or -1268.
QVR_API int dttoasc(const dtime_rec* rec, char* out) try {
  int rc = envcheck();
  if (rc != 0) {
    if (out != nullptr) out[0] = '\0';
    return rc;
  }
  if (out == nullptr) return qvr::sqlerr::kBadQualifier;
  if (rec == nullptr) {
    out[0] = '\0';
    return qvr::sqlerr::kBadQualifier;
  }
  return rdtimestr(&rec->value, rec->qual, out);
} catch (...) {
  return qvr::sqlerr::kNoConversion;
}

// Reads text, with an optional leading '-', into rec under rec's
// qualifier. Returns 0 or rstrinv's code.
QVR_API int incvasc(const char* text, intv_rec* rec) try {
  if (rec == nullptr) return qvr::sqlerr::kBadQualifier;
  return rstrinv(text, &rec->value, rec->qual);
} catch (...) {
  return qvr::sqlerr::kNoConversion;
}

// Writes rec's text into out. Returns 0 or -1268.
QVR_API int intoasc(const intv_rec* rec, char* out) try {
  if (out == nullptr) return qvr::sqlerr::kBadQualifier;
  if (rec == nullptr) {
    out[0] = '\0';
    return qvr::sqlerr::kBadQualifier;
  }
  return rinvstr(&rec->value, rec->qual, out);
} catch (...) {
  return qvr::sqlerr::kNoConversion;
}
