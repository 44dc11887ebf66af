// Fuzzes the DATETIME and INTERVAL arithmetic and the arithmetic operators
// with records as a caller might hand them over: any qualifier, any digit
// count and digit bytes, any type word. Every routine must answer one of
// its codes, leave a null result when it fails, and, for operands whose
// fields are all in range, give a result whose fields are in range too.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qvr/sqlerr.h"
#include "qvrrun/dates.h"
#include "qvrrun/expr.h"
#include "runtime/core/tls.h"
#include "values/time/dtansi.h"
#include "values/time/dtarith.h"
#include "values/time/dtime.h"

namespace {

namespace err = qvr::sqlerr;

void check(bool ok) {
  if (!ok) abort();
}

uint16_t be16(const uint8_t* b) { return static_cast<uint16_t>(b[0] << 8 | b[1]); }

dec_rec record(const uint8_t* b) {
  dec_rec v;
  v.exp = static_cast<int16_t>(be16(b));
  v.pos = static_cast<int16_t>(be16(b + 2) % 4 - 1);  // -1 null, 0, 1, 2
  v.ndgts = static_cast<int16_t>(be16(b + 4) % 20);
  memcpy(v.dgts, b + 6, 16);
  return v;
}

// A qualifier whose digit count matches its units, as the text readers
// make them.
bool canonical(int q, bool interval) {
  int s = TU_START(q), e = TU_END(q);
  if (interval) return qvr::dtleadwidth(q) >= 1 && qvr::dtleadwidth(q) <= 9;
  return TU_LEN(q) == e - s + (s == TU_YEAR ? 4 : 2);
}

bool valid(const dec_rec* v, int q, bool interval) {
  return !qvr::decisnull(v) && v->ndgts <= 16 && dtqualcheck(interval ? 1 : 0, q) == 0 &&
         canonical(q, interval) && dtcheck(v, q, interval ? 0 : 1) == 0;
}

bool dtcode(int rc) {
  return rc == 0 || rc == err::kBadYear || rc == err::kBadMonth || rc == err::kBadDay ||
         rc == err::kIntervalMix || rc == err::kDateTimeRange || rc == err::kBadQualifier;
}

bool ivcode(int rc) {
  return rc == 0 || rc == err::kLeadOverflow || rc == err::kIntervalMix || rc == err::kBadQualifier ||
         rc == err::kDivideByZero || rc == err::kValueTooLarge || rc == err::kValueTooSmall;
}

// A tagged value of the type word t over the record or the text.
value_rec tagged(int t, int prec, const dec_rec& d, bool null, const char* text, int len) {
  value_rec v;
  memset(&v, 0, sizeof v);
  v.type = static_cast<int16_t>(t);
  v.prec = static_cast<uint16_t>(prec);
  v.ind = static_cast<int16_t>(null ? -1 : 0);
  switch (t & 0x1F) {
    case SQLCHAR: case SQLVCHAR: case SQLNCHAR: case SQLNVCHAR:
      v.v.s.text = const_cast<char*>(text);
      v.v.s.textlen = static_cast<int16_t>(len);
      break;
    case SQLSMINT: case SQLINT: case SQLSERIAL: case SQLDATE:
      memcpy(&v.v.ival, d.dgts, sizeof v.v.ival);
      break;
    case SQLFLOAT:
      memcpy(&v.v.dval, d.dgts, sizeof v.v.dval);
      break;
    case SQLSMFLOAT:
      memcpy(&v.v.fval, d.dgts, sizeof v.v.fval);
      break;
    case SQLBYTES: case SQLTEXT:
      break;  // no locator behind it
    default:
      v.v.dec = d;
      break;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 + 22 + 22 + 8 + 2) return 0;
  if (valstateget() == nullptr) return 0;
  int qa = be16(data), qb = be16(data + 2), qo = be16(data + 4);
  dec_rec a = record(data + 6), b = record(data + 28);
  double x;
  memcpy(&x, data + 50, sizeof x);
  int ta = data[58] & 0x1F, tb = data[59] & 0x1F;
  const char* text = reinterpret_cast<const char*>(data + 60);
  int textlen = static_cast<int>(size - 60);
  if (textlen > 200) textlen = 200;
  // pos 2 stands for a null operator operand; the records themselves get 1.
  bool nulla = a.pos == 2, nullb = b.pos == 2;
  if (nulla) a.pos = 1;
  if (nullb) b.pos = 1;

  // DATETIME plus INTERVAL.
  dec_rec out;
  int rc = dtinvadd(&a, qa, &b, qb, &out);
  check(dtcode(rc));
  if (rc != 0) check(qvr::decisnull(&out));
  if (rc == 0 && valid(&a, qa, false) && valid(&b, qb, true)) check(dtcheck(&out, qa, 1) == 0);

  // DATETIME minus DATETIME under the qualifier of the difference.
  int q = dtdiffqual(qa);
  rc = dtdiff(&a, qa, &b, qb, &out, q);
  check(dtcode(rc));
  if (rc != 0) check(qvr::decisnull(&out));
  if (rc == 0 && valid(&a, qa, false) && valid(&b, qb, false) && TU_START(qb) <= TU_START(qa))
    check(dtcheck(&out, q, 0) == 0);

  // INTERVAL times, divided by, and over INTERVAL.
  intv_rec iv, ov, iv2;
  iv.qual = static_cast<int16_t>(qa);
  iv.value = a;
  ov.qual = static_cast<int16_t>(qo);
  iv2.qual = static_cast<int16_t>(qb);
  iv2.value = b;
  rc = invmuldbl(&iv, x, &ov);
  check(ivcode(rc));
  if (rc != 0) check(qvr::decisnull(&ov.value));
  rc = invdivdbl(&iv, x, &ov);
  check(ivcode(rc));
  if (rc != 0) check(qvr::decisnull(&ov.value));
  rc = invmuldec(&iv, &b, &ov);
  check(rc <= 0);
  double ratio;
  rc = invdivinv(&iv, &iv2, &ratio);
  check(rc <= 0);
  dtime_rec dt, od, dt2;
  dt.qual = static_cast<int16_t>(qa);
  dt.value = a;
  dt2.qual = static_cast<int16_t>(qb);
  dt2.value = b;
  check(dtcode(dtsubinv(&dt, &iv2, &od)));
  check(memcmp(&iv2.value, &b, sizeof b) == 0);
  rc = dtsub(&dt, &dt2, &ov);
  check(rc <= 0);

  // The operators over tagged values of any type.
  value_rec va = tagged(ta, qa, a, nulla, text, textlen), vb = tagged(tb, qb, b, nullb, text, textlen), r;
  check(exadd(&va, &vb, &r) <= 0);
  check(exsub(&va, &vb, &r) <= 0);
  check(exmul(&va, &vb, &r) <= 0);
  check(exdiv(&va, &vb, &r) <= 0);
  check(exneg(&va, &r) <= 0);
  return 0;
}
