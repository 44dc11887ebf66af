// The by-reference DATE entries: day numbers to text and back, the calendar
// and today's date.
#include <limits.h>

#include "common/export.h"
#include "foreign/byref/eco.h"
#include "foreign/byref/ecoval.h"
#include "qvrrun/dates.h"
#include "runtime/core/status.h"
#include "values/time/dates.h"
#include "values/time/datetext.h"

using namespace qvr::eco;

namespace {

// An int argument narrowed to a calendar field: a value no short holds
// becomes bad, a value of the same field that is never valid, so that the
// calendar reports that field's error in its own order.
short narrow(int v, short bad) {
  return v < SHRT_MIN || v > SHRT_MAX ? bad : static_cast<short>(v);
}

}  // namespace

// The date under the current date format into the field; the outcome (0 or
// -22234) becomes the thread's status. A formatting failure is reported
// instead and leaves the field alone.
QVR_API void ECO_DAT(const void* date, char* field, const int* len) {
  entry([&](sqlctx*) {
    // The formatter's own bound, so that no date format can overrun it; a
    // text longer than the field is cut by the copy.
    char text[DATE_TEXTMAX];
    int rc = rdatestr(arg(date), text);
    if (rc != 0) {
      sqsetcode(rc);
      return;
    }
    sqsetcode(ecoput(field, arg(len), text));
  });
}

QVR_API void ECO_DAY(const void* date, int* weekday) {
  entry([&](sqlctx*) { put(weekday, rdayofweek(arg(date))); });
}

// Text under a date picture to a day number; the date item is written
// whatever the result (0 when nothing was read).
QVR_API void ECO_DEF(void* date, const char* fmt, const int* fmtlen, const char* text, const int* textlen,
                     int* result) {
  entry([&](sqlctx* ctx) {
    int32_t day = 0;
    int rc;
    ecobufs* b = bufs(ctx);
    if (b == nullptr) {
      rc = kNoContext;
    } else if ((rc = ecoget(b->a, fmt, arg(fmtlen))) == 0 && (rc = ecoget(b->b, text, arg(textlen))) == 0) {
      rc = rdefmtdate(&day, b->a, b->b);
      if (rc != 0) day = 0;
    }
    put(date, day);
    put(result, rc);
  });
}

// The date under a picture into the field; the field is written only on
// success.
QVR_API void ECO_FMT(const void* date, const char* fmt, const int* fmtlen, char* out, const int* outlen,
                     int* result) {
  entry([&](sqlctx* ctx) {
    ecobufs* b = bufs(ctx);
    if (b == nullptr) {
      put(result, kNoContext);
      return;
    }
    int rc = ecoget(b->a, fmt, arg(fmtlen));
    if (rc == 0) {
      char text[DATE_TEXTMAX];
      rc = rfmtdate(arg(date), b->a, text);
      if (rc == 0) rc = ecoput(out, arg(outlen), text);
    }
    put(result, rc);
  });
}

// Month, day and year of a day number (zeros when it has none).
QVR_API void ECO_JUL(const void* date, int* month, int* day, int* year, int* result) {
  entry([&](sqlctx*) {
    short mdy[3] = {0, 0, 0};
    int rc = rjulmdy(arg(date), mdy);
    if (rc != 0) mdy[0] = mdy[1] = mdy[2] = 0;
    put(month, mdy[0]);
    put(day, mdy[1]);
    put(year, mdy[2]);
    put(result, rc);
  });
}

// The day number of month, day and year; the null DATE when they name no
// day. A field no short holds is that field's error, never a wrapped value.
QVR_API void ECO_MDY(const int* month, const int* day, const int* year, void* date, int* result) {
  entry([&](sqlctx*) {
    const short mdy[3] = {narrow(arg(month), 13), narrow(arg(day), 32), narrow(arg(year), 10000)};
    int32_t d = qvr::DATE_NULL;
    int rc = rmdyjul(mdy, &d);
    if (rc != 0) d = qvr::DATE_NULL;
    put(date, d);
    put(result, rc);
  });
}

// Text under the current date format to a day number; the null DATE when
// the text names no day.
QVR_API void ECO_STR(const char* text, const int* len, void* date, int* result) {
  entry([&](sqlctx* ctx) {
    int32_t d = qvr::DATE_NULL;
    ecobufs* b = bufs(ctx);
    int rc = b == nullptr ? kNoContext : ecoget(b->a, text, arg(len));
    if (rc == 0) {
      rc = rstrdate(b->a, &d);
      if (rc != 0) d = qvr::DATE_NULL;
    }
    put(date, d);
    put(result, rc);
  });
}

QVR_API void ECO_TDY(void* date) {
  entry([&](sqlctx*) {
    int32_t d = qvr::DATE_NULL;
    rtoday(&d);
    put(date, d);
  });
}

QVR_API void ECO_LYR(const int* year, int* result) {
  entry([&](sqlctx*) { put(result, rleapyear(arg(year))); });
}
