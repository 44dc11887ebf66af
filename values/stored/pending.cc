// Weak stand-ins for the value routines the stored form and the text of
// values call, for a build that does not link the modules defining them.
// They handle values that need no conversion (a value of the target's own
// family) and refuse the rest with -1260; the modules' own definitions take
// their place wherever they are linked.
#include <string.h>

#include "qvr/sqlerr.h"
#include "runtime/core/tls.h"
#include "values/number/valrec.h"
#include "values/stored/valdeps.h"

namespace {

// Converts values that already belong to the target's family and refuses the others. Results
// travel on two channels: the return value or output record, where a sentinel or flag stands for
// null, and an error code left with settoerrno. Each conversion from a value_rec clears that code
// before it starts, so a caller has to read gettoerrno before converting the next value. The
// decimal-like targets share two helpers that copy a matching record or set the error.
int code(const value_rec* v) { return v->type & 0x1F; }
bool isnull(const value_rec* v) { return v->ind < 0; }
bool integral(int c) { return c == SQLSMINT || c == SQLINT || c == SQLSERIAL || c == SQLDATE; }

int refuse() {
  settoerrno(qvr::sqlerr::kNoConversion);
  return qvr::sqlerr::kNoConversion;
}

}  // namespace

extern "C" {

__attribute__((weak)) int32_t tolong(const value_rec* v) {
  settoerrno(0);
  if (isnull(v)) return INT32_MIN;
  if (!integral(code(v))) {
    refuse();
    return INT32_MIN;
  }
  // INT32_MIN is also the null result, so a 4-byte integer that really holds it is flagged as out
  // of range.
  if (code(v) != SQLSMINT && v->v.ival == INT32_MIN) settoerrno(qvr::sqlerr::kIntegerRange);
  return v->v.ival;
}

__attribute__((weak)) int toint(const value_rec* v) {
  settoerrno(0);
  if (isnull(v)) return -32768;
  if (code(v) == SQLSMINT) {
    if (v->v.ival == -32768) settoerrno(qvr::sqlerr::kSmallintRange);
    return v->v.ival;
  }
  int32_t l = tolong(v);
  // tolong has already set any error, so only its sentinel has to be translated here.
  if (l == INT32_MIN) return -32768;
  // -32768 is kept for null, hence the lower bound of -32767. A value of 40000 is returned
  // unchanged with the error set.
  if (l < -32767 || l > 32767) settoerrno(qvr::sqlerr::kSmallintRange);
  return l;
}

__attribute__((weak)) int32_t todate(const value_rec* v) {
  int32_t d = tolong(v);
  // The range is tested only when tolong left no error, so an earlier error is not overwritten.
  if (gettoerrno() == 0 && d != INT32_MIN && (d < -693594 || d > 2958464)) settoerrno(qvr::sqlerr::kBadDayNumber);
  return d;
}

__attribute__((weak)) double todblnull(const value_rec* v, short* null) {
  settoerrno(0);
  // Null, refused and true zero all return 0; the flag singles out null, and the error code
  // singles out a refusal.
  if (null != nullptr) *null = 0;
  if (isnull(v)) {
    if (null != nullptr) *null = 1;
    return 0;
  }
  switch (code(v)) {
    case SQLFLOAT: return v->v.dval;
    case SQLSMFLOAT: return v->v.fval;
    default:
      if (integral(code(v))) return v->v.ival;
      refuse();
      return 0;
  }
}

namespace {
int decimal_of(const value_rec* v, dec_rec* out) {
  settoerrno(0);
  if (isnull(v)) {
    qvr::decsetnull(out);
    return 0;
  }
  int c = code(v);
  if (c == SQLDECIMAL || c == SQLMONEY) {
    memcpy(out, &v->v.dec, sizeof *out);
    return 0;
  }
  int rc;
  if (c == SQLSMINT)
    rc = deccvint(v->v.ival, out);
  else if (integral(c))
    rc = deccvlong(v->v.ival, out);
  else
    return refuse();
  settoerrno(rc);
  return rc;
}

// Returns the qualifier in use, not an error code, so a refusal shows only in gettoerrno and
// leaves out untouched. A qual of 0 selects the value's own qualifier.
int fields_of(const value_rec* v, dec_rec* out, int16_t* outqual, int qual, int kind) {
  settoerrno(0);
  int q = qual != 0 ? qual : v->prec;
  *outqual = static_cast<int16_t>(q);
  if (isnull(v)) {
    qvr::decsetnull(out);
    return q;
  }
  if (code(v) != kind || q != v->prec) {
    refuse();
    return q;
  }
  memcpy(out, &v->v.dec, sizeof *out);
  return q;
}
}  // namespace

__attribute__((weak)) int todecimal(const value_rec* v, dec_rec* out) { return decimal_of(v, out); }
__attribute__((weak)) int tomoney(const value_rec* v, dec_rec* out) { return decimal_of(v, out); }

__attribute__((weak)) int todatetime(const value_rec* v, dtime_rec* out, int qual) {
  return fields_of(v, &out->value, &out->qual, qual, SQLDTIME);
}

__attribute__((weak)) int tointerval(const value_rec* v, intv_rec* out, int qual) {
  return fields_of(v, &out->value, &out->qual, qual, SQLINTERVAL);
}

__attribute__((weak)) int rdatestr(int32_t, char* out) {
  out[0] = '\0';
  return qvr::sqlerr::kNoConversion;
}

__attribute__((weak)) int rdtimestr(const dec_rec*, int, char* out) {
  out[0] = '\0';
  return qvr::sqlerr::kNoConversion;
}

__attribute__((weak)) int rinvstr(const dec_rec*, int, char* out) {
  out[0] = '\0';
  return qvr::sqlerr::kNoConversion;
}

}  // extern "C"
