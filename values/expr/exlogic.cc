// Logic operators on tagged values: the conversion of a value into a truth
// value, three-valued AND, OR and NOT over such values, and IS NULL.
#include <string.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "qvrrun/hostvar.h"
#include "values/expr/excmp.h"

namespace {

namespace err = qvr::sqlerr;

bool ischar(int code) { return code == SQLCHAR || code == SQLVCHAR || code == SQLNCHAR || code == SQLNVCHAR; }

// The truth of a value that is not null, by its type.
int32_t truthof(const value_rec* v) {
  // The low five bits hold the type code; flag bits above them would otherwise miss every case
  // below.
  int code = v->type & 0x1F;
  if (ischar(code)) {
    const char* t = v->v.s.text;
    int n = t == nullptr || v->v.s.textlen < 0 ? 0 : v->v.s.textlen;
    // Text that does not begin with a digit is true without conversion, and so is empty text:
    // 'abc' and '-0' are true, while '0' goes on to the conversion and is false.
    if (n == 0 || t[0] < '0' || t[0] > '9') return 1;
    int x = 0;
    // The status is not looked at; x starts at 0, so a conversion that stores nothing gives false.
    rvalcvar(v, &x, CINTTYPE, 0, nullptr);
    return x != 0;
  }
  switch (code) {
    case SQLSMINT: case SQLINT: case SQLSERIAL: case SQLDATE:
      return v->v.ival != 0;
    case SQLFLOAT:
      return v->v.dval != 0;
    case SQLSMFLOAT:
      return v->v.fval != 0;
    case SQLDECIMAL: case SQLMONEY: case SQLDTIME: {
      dec_rec zero;
      deccvint(0, &zero);
      // A negative number compares below zero, so the truth value may be -1; callers must test
      // against 0, not for 1.
      return deccmp(&v->v.dec, &zero);
    }
    default:
      // INTERVAL and every other code not listed counts as false.
      return 0;
  }
}

// Makes an operand of AND, OR or NOT a truth value in place: a null
// operand stays null with ival 0, a SMALLINT stays as it is.
void totruth(value_rec* v) {
  if (v->ind < 0) {
    v->type = SQLSMINT;
    v->prec = qvr::kTruthPrec;
    v->v.ival = 0;
    return;
  }
  // A plain SMALLINT of 5 stays 5; one with flag bits set goes through the conversion, which drops
  // them.
  if ((v->type & 0x1F) == SQLSMINT && (v->type & ~0x1F) == 0) return;
  cvtosmint(v);
}

// Both tests fail for a null, which is how the operators below tell unknown from true and false.
bool istrue(const value_rec* v) { return v->ind >= 0 && v->v.ival != 0; }
bool isfalse(const value_rec* v) { return v->ind >= 0 && v->v.ival == 0; }

int settruth3(value_rec* r, bool null, bool truth) {
  if (null) {
    qvr::settruthnull(r);
  } else {
    qvr::settruth(r, truth ? 1 : 0);
  }
  return r->ind;
}

}  // namespace

// Leaves the indicator alone, so a null stays null, with ival 0.
QVR_API void cvtosmint(value_rec* v) try {
  if (v == nullptr) return;
  int32_t t = v->ind < 0 ? 0 : truthof(v);
  v->type = SQLSMINT;
  v->prec = qvr::kTruthPrec;
  v->v.ival = t;
} catch (...) {
}

// Both operands are rewritten in place as truth values, and the return value is the result's
// indicator.
QVR_API int exand(value_rec* a, value_rec* b, value_rec* r) try {
  if (a == nullptr || b == nullptr || r == nullptr) return err::kNoConversion;
  totruth(a);
  totruth(b);
  // False must be tested before null: NULL AND 0 is 0, but NULL AND 1 is null.
  if (isfalse(a) || isfalse(b)) return settruth3(r, false, false);
  return settruth3(r, a->ind < 0 || b->ind < 0, true);
} catch (...) {
  return err::kNoConversion;
}

QVR_API int exor(value_rec* a, value_rec* b, value_rec* r) try {
  if (a == nullptr || b == nullptr || r == nullptr) return err::kNoConversion;
  totruth(a);
  totruth(b);
  // True wins over null: NULL OR 1 is 1, but NULL OR 0 is null.
  if (istrue(a) || istrue(b)) return settruth3(r, false, true);
  return settruth3(r, a->ind < 0 || b->ind < 0, false);
} catch (...) {
  return err::kNoConversion;
}

QVR_API int exnot(value_rec* a, value_rec* r) try {
  if (a == nullptr || r == nullptr) return err::kNoConversion;
  totruth(a);
  r->type = SQLSMINT;
  r->ind = a->ind;
  // For a null operand this stores 1, but the copied indicator still marks the result null.
  r->v.ival = a->v.ival == 0 ? 1 : 0;
  return r->ind;
} catch (...) {
  return err::kNoConversion;
}

QVR_API int exnull(const value_rec* v, value_rec* r, int code) try {
  if (v == nullptr || r == nullptr) return err::kNoConversion;
  if (code == EXOP_ISNULL) r->v.ival = v->ind < 0;
  if (code == EXOP_NOTNULL) r->v.ival = v->ind >= 0;
  r->type = SQLSMINT;
  // The answer itself is never null, even for a null operand.
  r->ind = 0;
  return 0;
} catch (...) {
  return err::kNoConversion;
}

QVR_API int exisnull(const value_rec* v, value_rec* r) { return exnull(v, r, EXOP_ISNULL); }
QVR_API int exnotnull(const value_rec* v, value_rec* r) { return exnull(v, r, EXOP_NOTNULL); }

// Counts from 0 and follows the link in each node's third pointer-sized word; a list that is too
// short gives null.
void* listnth(void* list, int n) {
  void* node = list;
  for (int i = 0; i < n && node != nullptr; ++i) node = static_cast<void**>(node)[2];
  return node;
}
