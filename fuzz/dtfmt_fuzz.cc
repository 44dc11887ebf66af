// Reads DATETIME and INTERVAL texts under formats from outside bytes, and
// writes values under such formats. The first byte picks the routine, the
// next two give a qualifier (or a value's seed) and an output length; the
// rest is a format and a text separated by the first newline. Every routine
// must return one of its codes, stay within its output buffer and leave a
// terminated text there.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/support/fuzz_home.h"
#include "qvrrun/dates.h"
#include "qvrrun/locenv.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "values/locenv/xnvenv.h"
#include "values/time/dtansi.h"
#include "values/time/dtfmt.h"
#include "values/time/dtime.h"

namespace {

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  qvr::fuzz::use_build_objects();
  valstateget();
  rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST);
  rt_qvr_putenv("CLIENT_LOCALE=en_US.8859-1");
  rt_qvr_putenv("DB_LOCALE=en_US.8859-1");
  xnv_envinit(XNV_CLIENT);
}

bool dtcode(int rc) {
  switch (rc) {
    case 0:
    case -1211:
    case -1236:
    case -1237:
    case -1263:
    case -1268:
    case -1271:
    case -1272:
    case -1273:
    case -1275:
    case -1276:
    case -1277: return true;
    default: return false;
  }
}

bool invcode(int rc) {
  switch (rc) {
    case 0:
    case -1211:
    case -1261:
    case -1262:
    case -1263:
    case -1264:
    case -1265:
    case -1266:
    case -1268:
    case -1271:
    case -1272:
    case -1273:
    case -1275:
    case -1276:
    case -1277: return true;
    default: return false;
  }
}

// An output buffer of len bytes with guard bytes after it.
struct Guarded {
  explicit Guarded(int len) : size(static_cast<size_t>(len)), bytes(size + 16, 'Z') {}
  char* data() { return bytes.data(); }
  // True when nothing after the first size bytes changed and a NUL lies
  // within them.
  bool intact() const {
    for (size_t i = size; i < bytes.size(); ++i)
      if (bytes[i] != 'Z') return false;
    return size == 0 || memchr(bytes.data(), 0, size) != nullptr;
  }
  size_t size;
  std::vector<char> bytes;
};

// Writes a DATETIME under the format into len characters; aborts on a bad
// code or a write past the room.
int writedt(const dtime_rec& r, int len, const char* format) {
  Guarded out(len + 1);
  int rc = dttofmtasc(&r, out.data(), len, format);
  if (!dtcode(rc) || !out.intact()) abort();
  return rc;
}

int writeinv(const intv_rec& r, int len, const char* format) {
  Guarded out(len);
  int rc = intofmtasc(&r, out.data(), len, format);
  if (!invcode(rc) || !out.intact()) abort();
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  if (size < 3) return 0;
  int mode = data[0] % 5;
  int q = data[1] << 8 | data[2];
  int len = data[2] % 80;
  std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  size_t nl = rest.find('\n');
  std::string format = rest.substr(0, nl);
  std::string text = nl == std::string::npos ? "" : rest.substr(nl + 1);
  const char* f = format.c_str();
  switch (mode) {
    case 0: {  // DATETIME text under the format
      dtime_rec r;
      r.qual = static_cast<int16_t>(q);
      int rc = dtcvfmtasc(text.c_str(), f, &r);
      if (!dtcode(rc)) abort();
      if (rc == 0) {
        writedt(r, len, f);
        writedt(r, 200, f);
      }
      break;
    }
    case 1: {  // INTERVAL text under the format
      intv_rec r;
      r.qual = static_cast<int16_t>(q);
      int rc = incvfmtasc(text.c_str(), f, &r);
      if (!invcode(rc)) abort();
      if (rc == 0) writeinv(r, 80, f);
      break;
    }
    case 2: {  // a DATETIME from the text bytes under the format
      dtime_rec r;
      r.qual = 0x130F;
      if (rstrdtime(text.c_str(), &r.value, r.qual) != 0) rstrdtime("1999-12-31 23:59:59.12345", &r.value, r.qual);
      writedt(r, len, f);
      break;
    }
    case 3: {  // an INTERVAL of the qualifier under the format
      intv_rec r;
      r.qual = static_cast<int16_t>(q);
      if (incvasc(text.c_str(), &r) != 0) {
        r.qual = TU_DTENCODE(9, TU_DAY, TU_SECOND);
        incvasc("-123 04:05:06", &r);
      }
      writeinv(r, len, f);
      break;
    }
    case 4: {  // the translation and the qualifier of the format
      for (int m : {DTFMT_PARSE, DTFMT_FORMAT}) {
        char* out = nullptr;
        int kind = -1;
        int rc = dtfmtconv(f, m, &out, &kind);
        if (rc != 0 && rc != -1211 && rc != -1275 && rc != -1276) abort();
        if (rc == 0) {
          if (out == nullptr || kind < 0 || kind > 2) abort();
          int fq = fmtqual(out);
          if (fq != 0 && fq != -1275 && dtqualcheck(0, fq) != 0) abort();
          cl_ext_free(out);
        }
      }
      int fq = fmtqual(f);
      if (fq < 0 && fq != -1275 && fq != -1276) abort();
      break;
    }
  }
  return 0;
}
