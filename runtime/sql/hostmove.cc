// The mover of host values between host variables and value records, shared
// by the bind values, the descriptor statements and the host-variable copies
// of GET DIAGNOSTICS. Null forms come from rsetnull and risnull only.
#include "runtime/sql/hostmove.h"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/sql/bind.h"
#include "runtime/core/tls.h"
#include "foreign/cobol/cobitem.h"
#include "values/number/rtypes.h"
#include "values/number/valrec.h"
#include "values/conv/hostconv.h"
#include "qvr/sqlerr.h"


namespace {

bool istextctype(int a) {
  return a == CCHARTYPE || a == CSTRINGTYPE || a == CVCHARTYPE || a == CFIXCHARTYPE;
}

// Whether a type word names a COBOL item (200 and above) of a thread that
// runs a by-reference entry: only there are such codes host types.
bool iscobol(int type) {
  if ((type & ~0x700) < 200) return false;
  sqlctx* ctx = sqgetctx();
  return ctx != nullptr && ctx->byref_mode != 0;
}

// Whether a type word names a host type at all: 0 when it does, else the
// code that refuses it. COBOL items (200 and above) are host types only
// inside the by-reference entries.
int typecheck(int type) {
  if (type == -1) return qvr::sqlerr::kNoStorageSize;
  int t = type & ~0x700;
  if (t >= 200) return iscobol(t) ? 0 : qvr::sqlerr::kNoStorageSize;
  if ((t >= 0 && t <= 16) || (t >= 100 && t <= 116)) return 0;
  return qvr::sqlerr::kNoStorageSize;
}

// The null form of a host type, through rsetnull; a fixed-length character
// variable without room keeps its bytes.
void setnull(void* data, int a, int len) {
  if (a == CFIXCHARTYPE && len <= 0) return;
  rsetnull(a, data);
}

}  // namespace

namespace qvr {

int host_ctype(int t) {
  t &= ~0x700;
  if (t >= 0 && t <= 16) return rtoctype(t);
  if (t == CINTTYPE) return CLONGTYPE;
  return t;
}

bool is_sql_char_type(int sqltype) {
  int c = sqltype & 0x1F;
  return c == SQLCHAR || c == SQLVCHAR || c == SQLNCHAR || c == SQLNVCHAR;
}

}  // namespace qvr

namespace qvr {

int hosttoval(const void* data, int type, value_rec* v, int len, const int16_t* ind) {
  memset(v, 0, sizeof *v);
  int rc = typecheck(type);
  if (rc != 0) return rc;
  int a = qvr::host_ctype(type);
  if (data == nullptr) return qvr::sqlerr::kNoConversion;
  if (a >= 200) {
    // A COBOL item: its size argument is the item's length word.
    short si = ind != nullptr ? *ind : 0;
    return cobtoval(data, a, v, len, ind != nullptr ? &si : nullptr);
  }
  if (a == CFIXCHARTYPE && len <= 0) {
    // A fixed-length text without length: an empty text, never null.
    v->type = SQLCHAR;
    v->v.s.text = static_cast<char*>(const_cast<void*>(data));
    if (ind != nullptr && *ind < 0) v->ind = -1;
    return 0;
  }
  short si = ind != nullptr ? *ind : 0;
  rc = rcvarval(const_cast<void*>(data), a, v, len, ind != nullptr ? &si : nullptr);
  // rcvarval's -1 here can only mean a DECIMAL-like record whose digit
  // count is out of range: a value that is no number.
  if (rc == -1) return qvr::sqlerr::kNotANumber;
  return rc;
}

int valtohost(const value_rec* v, void* data, int type, int len, int16_t* ind) {
  if (ind != nullptr) *ind = 0;
  int rc0 = typecheck(type);
  if (rc0 != 0) return rc0;
  int a = qvr::host_ctype(type);
  if (data == nullptr) return qvr::sqlerr::kNoConversion;
  if (a >= 200) {
    short si = 0;
    int rc = valtocob(v, data, a, len, &si);
    if (ind != nullptr) *ind = si;
    return rc;
  }
  if (v->ind < 0) {
    setnull(data, a, len);
    if (ind != nullptr) *ind = -1;
    return 0;
  }
  short si = 0;
  int rc = rvalcvar(v, data, a, len, ind != nullptr ? &si : nullptr);
  if (ind != nullptr) *ind = si;
  return rc;
}

int hosttypecheck(int type) { return typecheck(type); }

int hostmove(const void* src, int srctype, int srclen, void* dst, int dsttype, int dstlen) {
  int rc = typecheck(srctype);
  if (rc == 0) rc = typecheck(dsttype);
  if (rc != 0) return rc;
  if (src == nullptr || dst == nullptr) return qvr::sqlerr::kNoDataArea;
  if (istextctype(qvr::host_ctype(dsttype)) && dstlen <= 0) return qvr::sqlerr::kNoStorageSize;  // no room at all
  value_rec v;
  rc = hosttoval(src, srctype, &v, srclen, nullptr);
  if (rc != 0) return rc;
  return valtohost(&v, dst, dsttype, dstlen, nullptr);
}

}  // namespace qvr
