// The record forms of the DATETIME and INTERVAL qualifier conversions, the
// current time as a DATETIME of the caller's qualifier, and the thread's
// override of the current time.
#include <string.h>
#include <time.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "values/time/dtansi.h"
#include "values/time/dtcur.h"
#include "values/time/dtime.h"

namespace {

constexpr int kYearToF3 = 0x110D;
constexpr int kYearToF5 = 0x130F;

}  // namespace

// With a value, makes it the calling thread's current time (the caller
// keeps owning it); with null, the clock is read again.
void setdtnow(const dec_rec* value) {
  valstate* vs = valstateget();
  if (vs == nullptr) return;
  vs->dtoverride = const_cast<dec_rec*>(value);
}

// The local time of t under qualifier q (which starts at YEAR), fraction
// digits 0. Returns 0, or -1268 for a bad qualifier (out is then null).
int dtfromtime(time_t t, int q, dec_rec* out) {
  if (out == nullptr || dtqualcheck(0, q) != 0 || TU_START(q) != TU_YEAR) {
    if (out != nullptr) qvr::decsetnull(out);
    return qvr::sqlerr::kBadQualifier;
  }
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) memset(&tm, 0, sizeof tm);
  unsigned char b[qvr::DT_BUFSIZE] = {static_cast<unsigned char>(tm.tm_year / 100 + 19),
                                      static_cast<unsigned char>(tm.tm_year % 100),
                                      static_cast<unsigned char>(tm.tm_mon + 1),
                                      static_cast<unsigned char>(tm.tm_mday),
                                      static_cast<unsigned char>(tm.tm_hour),
                                      static_cast<unsigned char>(tm.tm_min),
                                      static_cast<unsigned char>(tm.tm_sec)};
  dec_rec full;
  dtpack(&full, kYearToF5, b, 1);
  return rdtextend(&full, kYearToF5, out, q);
}

// src extended or shortened into dst's qualifier. Returns 0, the locale
// set-up error, or -1268.
QVR_API int dtextend(const dtime_rec* src, dtime_rec* dst) try {
  int rc = xnv_envinit(xnv_curmode());
  if (rc < 0) return rc;
  if (src == nullptr || dst == nullptr) return qvr::sqlerr::kBadQualifier;
  return rdtextend(&src->value, src->qual, &dst->value, dst->qual);
} catch (...) {
  return qvr::sqlerr::kBadQualifier;
}

// The current time into rec under its qualifier; a record without a valid
// DATETIME qualifier gets YEAR TO FRACTION(3).
QVR_API void dtcurrent(dtime_rec* rec) try {
  if (rec == nullptr) return;
  if (dtqualcheck(0, rec->qual) != 0) {
    settoerrno(0);
    rec->qual = kYearToF3;
  }
  dtime_rec now;
  now.qual = kYearToF5;
  qvr::decsetnull(&now.value);
  dtnow(&now.value);
  if (qvr::decisnull(&now.value)) return;  // no thread state
  dtextend(&now, rec);
} catch (...) {
}

// src copied into dst's qualifier of the same class. Returns the
// value-library error number: 0, -1265, -1266 or -1268 (dst then null).
QVR_API int invextend(const intv_rec* src, intv_rec* dst) try {
  if (src == nullptr || dst == nullptr) return qvr::sqlerr::kBadQualifier;
  settoerrno(0);
  rinvcopy(&src->value, src->qual, &dst->value, dst->qual);
  int rc = gettoerrno();
  if (rc != 0) qvr::decsetnull(&dst->value);
  return rc;
} catch (...) {
  return qvr::sqlerr::kBadQualifier;
}
