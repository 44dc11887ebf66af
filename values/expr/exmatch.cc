// MATCHES and LIKE on tagged values: both operands must be character
// values; the text is matched against the pattern with the operator's
// wildcards and escape character by the matcher, through the locale's
// collation when both compare as NCHAR. An invalid character in either
// makes the result false without an error.
#include "common/export.h"
#include "qvr/sqlerr.h"
#include "runtime/core/tls.h"
#include "values/expr/excmp.h"
#include "values/expr/exval.h"
#include "values/locenv/xnvenv.h"
#include "values/match/match.h"

namespace {

namespace err = qvr::sqlerr;

bool ischar(int type) {
  int code = type & 0x1F;
  return code == SQLCHAR || code == SQLVCHAR || code == SQLNCHAR || code == SQLNVCHAR;
}

// A missing pointer or negative length is read as empty text, so the matcher gets a usable pointer
// and a length of at least 0.
const char* textof(const value_rec* v, int* len) {
  if (v->v.s.text == nullptr || v->v.s.textlen < 0) {
    *len = 0;
    return "";
  }
  *len = v->v.s.textlen;
  return v->v.s.text;
}

}  // namespace

QVR_API int exescmatch(int code, const value_rec* text, const value_rec* pattern, value_rec* r, int escape) try {
  if (text == nullptr || pattern == nullptr || r == nullptr) return err::kNoConversion;
  bool like = code == EXOP_LIKE || code == EXOP_NLIKE;
  bool negate = code == EXOP_NMATCHES || code == EXOP_NLIKE;
  if (!like && code != EXOP_MATCHES && code != EXOP_NMATCHES) return err::kNoConversion;
  // A null on either side gives a null result before the types are checked, so even a null number
  // is no error here.
  if (text->ind < 0 || pattern->ind < 0) {
    qvr::settruthnull(r);
    return 0;
  }
  // The matcher's failure is read back from this error number below; a stale value would turn a
  // good match into an error.
  settoerrno(0);
  int rc = 0;
  int32_t truth = 0;
  if (!ischar(text->type) || !ischar(pattern->type)) {
    rc = err::kBadMatchOperand;
  } else if (int e = xnv_envinit(xnv_curmode()); e < 0) {
    rc = e;
  } else {
    // The typing rule for equality gives NCHAR as soon as one character operand is NCHAR or
    // NVARCHAR, so a mixed CHAR and NCHAR pair asks for collation too.
    int collate = matchcollaware(exrestype(text->type, pattern->type, EXOP_EQ) == SQLNCHAR);
    int tlen, plen;
    const char* t = textof(text, &tlen);
    const char* p = textof(pattern, &plen);
    // Only a return of 1 is a match; any other value counts as false.
    truth = matchtext(t, tlen, p, plen, like ? '%' : '*', like ? '_' : '?', escape, collate) == 1;
    rc = gettoerrno();
    // Negating only without an error keeps a failed NOT LIKE from coming out true.
    if (rc == 0 && negate) truth = !truth;
  }
  // The result is written on errors too, as false, so r holds a defined value whatever rc is.
  qvr::settruth(r, rc != 0 ? 0 : truth);
  // The error number is cleared as well, or the caller would still find the error after a return
  // of 0.
  if (rc == err::kBadLocaleChar) {
    settoerrno(0);
    return 0;
  }
  // Operand and locale errors were found outside the matcher, so they are stored here for callers
  // that read the error number.
  if (rc != 0) settoerrno(rc);
  return rc;
} catch (...) {
  return err::kNoConversion;
}

QVR_API int exescmatches(const value_rec* text, const value_rec* pattern, value_rec* r, int escape) {
  return exescmatch(EXOP_MATCHES, text, pattern, r, escape);
}
QVR_API int exescnmatches(const value_rec* text, const value_rec* pattern, value_rec* r, int escape) {
  return exescmatch(EXOP_NMATCHES, text, pattern, r, escape);
}
QVR_API int exesclike(const value_rec* text, const value_rec* pattern, value_rec* r, int escape) {
  return exescmatch(EXOP_LIKE, text, pattern, r, escape);
}
QVR_API int exescnlike(const value_rec* text, const value_rec* pattern, value_rec* r, int escape) {
  return exescmatch(EXOP_NLIKE, text, pattern, r, escape);
}

// Uses backslash as the escape character; without thread state it returns early and r is not
// written.
int exmatchdflt(int code, const value_rec* text, const value_rec* pattern, value_rec* r) {
  if (valstateget() == nullptr) return err::kNoMemory;
  settoerrno(0);
  matchflagsclear();
  return exescmatch(code, text, pattern, r, '\\');
}

// The flags are cleared before the match, so *flag tells of this call alone, as 0 or 1; it stays
// unwritten when there is no thread state.
int exmatchflag(int code, const value_rec* text, const value_rec* pattern, value_rec* r, int escape, short* flag) {
  if (valstateget() == nullptr) return err::kNoMemory;
  settoerrno(0);
  matchflagsclear();
  int rc = exescmatch(code, text, pattern, r, escape);
  if (flag != nullptr) *flag = matchflagsget() != 0 ? 1 : 0;
  return rc;
}
