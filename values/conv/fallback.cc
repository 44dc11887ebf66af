// Plain forms of the text routines the host-variable conversions call and
// whose own modules are not part of this library yet: the plain text of a
// money text, the text of values (rvalstr) and DATE text. Each is a weak
// definition, replaced by the owning module's when that is linked in. They
// keep to the default conventions: '.' decimal point, ',' thousands
// separator, '$' before money amounts with two places; DATE text is
// refused with -1260.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "values/conv/hostconv.h"
#include "values/conv/valdeps.h"
#include "values/number/dectext.h"
#include "values/time/dtansi.h"
#include "qvr/sqlerr.h"

#define QVR_WEAK extern "C" __attribute__((weak))

extern "C" int* fndbfltprec();

namespace {
namespace err = qvr::sqlerr;
}  // namespace

__attribute__((weak)) void monstrip(const char* text, int len, char* out, size_t size) {
  size_t k = 0;
  int i = 0;
  while (i < len && text[i] == ' ') ++i;
  if (i < len && text[i] == '$') ++i;
  for (; i < len && text[i] != '\0' && k + 1 < size; ++i) {
    if (text[i] == ',') continue;
    out[k++] = text[i];
  }
  if (size > 0) out[k] = '\0';
}

QVR_WEAK int rstrdate(const char* text, int32_t* out) { return err::kNoConversion; }
QVR_WEAK int rdatestr(int32_t date, char* out) { return err::kNoConversion; }

QVR_WEAK int rvalstr(const value_rec* v, char* buf, int w, int left) {
  if (v->ind < 0) {
    if (w <= 0) {
      buf[0] = '\0';
    } else {
      memset(buf, ' ', static_cast<size_t>(w));
    }
    return 0;
  }
  int code = v->type & 0x1F;
  if (code == SQLCHAR || code == SQLVCHAR || code == SQLNCHAR || code == SQLNVCHAR) {
    int n = v->v.s.text == nullptr || v->v.s.textlen < 0 ? 0 : v->v.s.textlen;
    if (w > 0 && n > w) n = w;
    if (n > 0) memmove(buf, v->v.s.text, static_cast<size_t>(n));
    if (w == 0) {
      buf[n] = '\0';
    } else {
      memset(buf + n, ' ', static_cast<size_t>(w - n));
    }
    return 0;
  }
  int W = w == 0 || w > 80 ? 80 : w;
  char text[qvr::DT_TEXTMAX + 80];
  int rc = 0;
  text[0] = '\0';
  switch (code) {
    case SQLSMINT: case SQLINT: case SQLSERIAL:
      snprintf(text, sizeof text, "%d", static_cast<int>(v->v.ival));
      break;
    case SQLFLOAT: case SQLSMFLOAT: case SQLDECIMAL: case SQLMONEY: {
      dec_rec d;
      int places;
      if (code == SQLFLOAT || code == SQLSMFLOAT) {
        rc = code == SQLFLOAT ? deccvdbl(v->v.dval, &d) : deccvflt(v->v.fval, &d);
        places = *fndbfltprec();
      } else {
        d = v->v.dec;
        places = (v->prec & 0xFF) == 0xFF ? (code == SQLMONEY ? 2 : *fndbfltprec()) : (v->prec & 0xFF);
      }
      if (rc != 0) break;
      bool flt = code == SQLFLOAT || code == SQLSMFLOAT;
      if (flt) {
        double x = code == SQLFLOAT ? v->v.dval : v->v.fval;
        double a = fabs(x);
        if (!(a == 0 || (a >= 1e-129 && a <= 1e125))) {
          snprintf(text, sizeof text, "%.6e", x);
          break;
        }
      }
      int room = code == SQLMONEY ? W - 1 : W;
      if (room < 1) {
        rc = err::kWidthTooSmall;
        break;
      }
      char num[88];
      int wr = flt ? fltdectoasc(&d, num, room, places) : dectoasc(&d, num, room, places);
      if (wr != 0) {
        rc = err::kWidthTooSmall;
        break;
      }
      int n = room;
      while (n > 0 && num[n - 1] == ' ') --n;
      num[n] = '\0';
      if (code == SQLMONEY) {
        snprintf(text, sizeof text, "$%s", num);
      } else {
        memcpy(text, num, static_cast<size_t>(n) + 1);
      }
      break;
    }
    case SQLDTIME:
      rc = rdtimestr(&v->v.dec, v->prec, text);
      break;
    case SQLINTERVAL:
      rc = rinvstr(&v->v.dec, v->prec, text);
      break;
    case SQLDATE:
      rc = rdatestr(v->v.ival, text);
      break;
    default:
      break;
  }
  int n = static_cast<int>(strlen(text));
  if (w != 0 && (n > w || rc == err::kWidthTooSmall)) {
    memset(buf, '*', static_cast<size_t>(w));
    return err::kWidthTooSmall;
  }
  if (rc != 0) return rc;
  if (w == 0) {
    memcpy(buf, text, static_cast<size_t>(n) + 1);
  } else if (left) {
    memcpy(buf, text, static_cast<size_t>(n));
    memset(buf + n, ' ', static_cast<size_t>(w - n));
  } else {
    memset(buf, ' ', static_cast<size_t>(w - n));
    memcpy(buf + w - n, text, static_cast<size_t>(n));
  }
  return 0;
}
