// The runtime's functions in the shape of the locale library's hook slots,
// so a host that uses the locale library beside the runtime can hand it the
// runtime's own services. The runtime itself installs only the two clock
// functions; the others are offered to hosts.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "qvrrun/locenv.h"
#include "qvrrun/values.h"
#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "common/export.h"
#include "runtime/core/tls.h"
#include "values/locenv/clext.h"
#include "values/time/dtansi.h"
#include "runtime/core/guard.h"

namespace qvr {
namespace {

// Base-100 digit k of a DATETIME value whose leading digit sits at 100^top
// (0 past the stored digits).
int dt_digit(const dec_rec* v, int top, int k) {
  int first = top - v->exp;
  int i = k - first;
  if (first < 0 || i < 0 || i >= v->ndgts || i >= DECSIZE) return 0;
  return v->dgts[i];
}

// Local time of t into tm; false when the conversion fails.
bool local_time(time_t t, struct tm* out) { return localtime_r(&t, out) != nullptr; }

}  // namespace

bool today_from_dtnow(xn_daterec* date) {
  // Only a thread that already has its state can have an override; a hook
  // call must not create thread state (and run the locale set-up) itself.
  tlsrec* rec = tlspeek();
  if (rec == nullptr || rec->vs == nullptr) return false;
  dec_rec v;
  qvr::decsetnull(&v);
  dtnow(&v);
  if (v.pos < 0) return false;
  // YEAR TO FRACTION(5): seven base-100 digits before the point.
  constexpr int top = 7;
  date->month = static_cast<int16_t>(dt_digit(&v, top, 2));
  date->day = static_cast<int16_t>(dt_digit(&v, top, 3));
  date->year = static_cast<int16_t>(dt_digit(&v, top, 0) * 100 + dt_digit(&v, top, 1));
  return true;
}

}  // namespace qvr

QVR_API char* cl_ext_getenv(const char* name) try { return name != nullptr ? envget(name) : nullptr; } catch (...) { return nullptr; }

QVR_API int* cl_ext_errno(void* object) try { return static_cast<int*>(object); } catch (...) { return nullptr; }

QVR_API int cl_ext_fclose(FILE* stream) try { return stream != nullptr ? cx_fclose(stream) : EOF; } catch (...) { return -1; }

QVR_API int cl_ext_feof(FILE* stream) try { return stream != nullptr && feof(stream) ? 0x10 : 0; } catch (...) { return -1; }

QVR_API int cl_ext_ferror(FILE* stream) try { return stream != nullptr && ferror(stream) ? 0x20 : 0; } catch (...) { return -1; }

QVR_API int cl_ext_fgetc(FILE* stream) try { return stream != nullptr ? fgetc(stream) : EOF; } catch (...) { return -1; }

QVR_API char* cl_ext_fgets(char* buf, int size, FILE* stream) try {
  if (buf == nullptr || size < 1 || stream == nullptr) return nullptr;
  return fgets(buf, size, stream);
} catch (...) { return nullptr; }

QVR_API FILE* cl_ext_fopen(const char* name, const char* mode) try {
  if (name == nullptr || mode == nullptr) return nullptr;
  return cx_fopen(name, mode);
} catch (...) { return nullptr; }

QVR_API void cl_ext_free(void* p) try { cx_free(p); } catch (...) {}

QVR_API size_t cl_ext_fwrite(const void* data, size_t size, size_t count, FILE* stream) try {
  if (data == nullptr || stream == nullptr) return 0;
  return cx_fwrite(data, size, count, stream);
} catch (...) { return 0; }

QVR_API int cl_ext_getc(FILE* stream) try { return stream != nullptr ? cx_getc(stream) : EOF; } catch (...) { return -1; }

QVR_API void* cl_ext_malloc(size_t size) try { return cx_malloc(size); } catch (...) { return nullptr; }

QVR_API int cl_ext_ungetc(int c, FILE* stream) try { return stream != nullptr ? ungetc(c, stream) : EOF; } catch (...) { return -1; }

QVR_API int cl_ext_currdate(xn_daterec* date) try {
  if (date == nullptr) return -1;
  if (qvr::today_from_dtnow(date)) return 0;
  struct tm tm;
  if (!qvr::local_time(time(nullptr), &tm)) return -1;
  date->month = static_cast<int16_t>(tm.tm_mon + 1);
  date->day = static_cast<int16_t>(tm.tm_mday);
  date->year = static_cast<int16_t>(tm.tm_year + 1900);
  return 0;
} catch (...) { return -1; }

QVR_API int cl_ext_currtime(xn_timerec* t) try {
  if (t == nullptr) return -1;
  struct tm tm;
  if (!qvr::local_time(time(nullptr), &tm)) return -1;
  xn_timerec_from_tm(t, &tm);
  return 0;
} catch (...) { return -1; }

int hookfseek(FILE* stream, long offset, int origin) {
  return stream != nullptr ? cx_fseek(stream, offset, origin) : -1;
}

long hookftell(FILE* stream) { return stream != nullptr ? ftell(stream) : -1L; }

int hookputenv(const char* text) {
  if (text == nullptr) return -1;
  char name[81];
  int n = 0;
  while (n < 80 && text[n] != '\0' && text[n] != '=') {
    name[n] = text[n];
    n++;
  }
  if (text[n] != '=' || n == 0) return -1;
  name[n] = '\0';
  return envput(name, text + n + 1);
}
