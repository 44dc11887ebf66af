// Reads DATE, DATETIME and INTERVAL texts from outside bytes. The first
// byte picks the reader (and a field order or qualifier from the next
// bytes); a picture and a text are separated by the first newline. Every
// reader must return one of its codes, every writer must stay within its
// room, and a value read back must write the same value again.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/support/fuzz_home.h"
#include "qvrrun/dates.h"
#include "qvrrun/locenv.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "values/locenv/xnvenv.h"
#include "values/time/datetext.h"
#include "values/time/dtansi.h"

namespace {

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  qvr::fuzz::use_build_objects();
  valstateget();
  rt_qvr_putenv("CLIENT_LOCALE=en_US.8859-1");
  rt_qvr_putenv("DB_LOCALE=en_US.8859-1");
  rt_qvr_putenv("DBDATE=MDY4/");
  xnv_envinit(XNV_CLIENT);
}

bool datecode(int rc) {
  switch (rc) {
    case 0:
    case -1204:
    case -1205:
    case -1206:
    case -1210:
    case -1211:
    case -1212:
    case -1218:
    case -1236:
    case -1237:
    case -1263:
    case -1273:
    case -1276:
    case -23108: return true;
    default: return false;
  }
}

bool dtcode(int rc) {
  switch (rc) {
    case 0:
    case -1204:
    case -1205:
    case -1206:
    case -1218:
    case -1261:
    case -1262:
    case -1263:
    case -1264:
    case -1268:
    case -1271: return true;
    default: return false;
  }
}

// Writes d and checks the text stays within the room and reads back.
void writeback(int32_t d) {
  char out[DATE_TEXTMAX + 16];
  memset(out, 'Z', sizeof out);
  int rc = rdatestr(d, out);
  if (!datecode(rc) || memchr(out, 0, DATE_TEXTMAX) == nullptr || out[DATE_TEXTMAX + 1] != 'Z') abort();
  if (rc != 0 || d == INT32_MIN) return;
  int32_t back = 0;
  if (rstrdate(out, &back) != 0 || back != d) abort();
}

// True for a qualifier of real units and, for a DATETIME, the digit count
// its units have, for an INTERVAL a leading precision of 1 to 9: the ones
// whose text reads back as the same value. Others are read for safety only.
bool plainqual(int q, bool datetime) {
  int s = TU_START(q), e = TU_END(q), n = TU_LEN(q);
  if ((s & 1) != 0 || s > TU_FRAC || ((e & 1) != 0 && e < TU_F1)) return false;
  if (s == TU_FRAC) return n == e - TU_SECOND;
  int lead = n - (e - s);
  if (!datetime) return lead >= 1 && lead <= 9;
  return lead == (s == TU_YEAR ? 4 : 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  if (size < 3) return 0;
  int mode = data[0] % 5;
  std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const char* s = rest.c_str();
  switch (mode) {
    case 0: {  // the current format
      int32_t d = 0;
      int rc = rstrdate(s, &d);
      if (!datecode(rc)) abort();
      if (rc == 0) writeback(d);
      break;
    }
    case 1: {  // the own parsers under any order
      int order[3] = {data[1] % 4, (data[1] >> 2) % 4, (data[1] >> 4) % 4};
      int32_t d = 5;
      int rc = dateparse(&d, order, data[2] % 4, s);
      if (!datecode(rc)) abort();
      if (rc == 0 && d != 5 && (d < -693594 || d > 2958464)) abort();
      d = 5;
      if (datequick(&d, order, s) == 0 && (d < -693594 || d > 2958464)) abort();
      break;
    }
    case 2: {  // a picture, then a text
      size_t nl = rest.find('\n');
      std::string pict = rest.substr(0, nl);
      std::string text = nl == std::string::npos ? "" : rest.substr(nl + 1);
      int32_t d = INT32_MIN;
      int rc = rdefmtdate(&d, pict.c_str(), text.c_str());
      if (!datecode(rc)) abort();
      char out[DATE_TEXTMAX + 16];
      memset(out, 'Z', sizeof out);
      int32_t day = static_cast<int32_t>(data[1] | data[2] << 8) * 45 - 693594;
      rc = rfmtdate(rc == 0 && d != INT32_MIN ? d : day, pict.c_str(), out);
      if (!datecode(rc) || memchr(out, 0, DATE_TEXTMAX) == nullptr || out[DATE_TEXTMAX + 1] != 'Z') abort();
      break;
    }
    case 3:
    case 4: {  // DATETIME or INTERVAL under a qualifier from the bytes
      int q = data[1] << 8 | data[2];
      char out[qvr::DT_TEXTMAX + 16];
      memset(out, 'Z', sizeof out);
      if (mode == 3) {
        dtime_rec r;
        r.qual = static_cast<int16_t>(q);
        int rc = dtcvasc(s, &r);
        if (!dtcode(rc)) abort();
        if (rc != 0) break;
        rc = dttoasc(&r, out);
        if ((rc != 0 && rc != -1268) || memchr(out, 0, qvr::DT_TEXTMAX) == nullptr) abort();
        if (rc != 0 || out[0] == 0 || !plainqual(q, true)) break;
        dtime_rec b;
        b.qual = r.qual;
        char again[qvr::DT_TEXTMAX];
        if (dtcvasc(out, &b) != 0 || dttoasc(&b, again) != 0 || strcmp(out, again) != 0) abort();
      } else {
        intv_rec r;
        r.qual = static_cast<int16_t>(q);
        int rc = incvasc(s, &r);
        if (!dtcode(rc)) abort();
        if (rc != 0) break;
        if (intoasc(&r, out) != 0 || memchr(out, 0, qvr::DT_TEXTMAX) == nullptr) abort();
        if (out[0] == 0 || !plainqual(q, false)) break;
        intv_rec b;
        b.qual = r.qual;
        char again[qvr::DT_TEXTMAX];
        if (incvasc(out, &b) != 0 || intoasc(&b, again) != 0 || strcmp(out, again) != 0) abort();
      }
      break;
    }
  }
  return 0;
}
