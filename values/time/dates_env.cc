// Date conventions read from the environment: the date picture of DBDATE,
// the DBCENTURY policy letter and the century it gives a two-digit year,
// and a DBDATE text built from the system's short-date order. The picture
// and the letter are computed once per process and then kept.
#include <string.h>

#include <atomic>
#include <mutex>

#include "common/forklock.h"
#include "qvrloc/runtime.h"
#include "qvrcfg.h"
#include "runtime/env/env.h"
#include "common/export.h"
#include "values/time/dates.h"
#include "values/locenv/xnvenv.h"
#include "runtime/core/guard.h"
#include "qvr/sqlerr.h"

namespace qvr {

namespace {

constexpr int kPictureSize = 11;

// The process-wide picture: written once under the lock, then only read.
qvr::ProcessLock g_picture_lock(qvr::kRankValues + 20);
std::atomic<bool> g_picture_ready{false};
char g_picture[kPictureSize];

// The cached century letter; 0 while not cached.
std::atomic<char> g_century{0};

bool is_d(char c) { return c == 'D' || c == 'd'; }
bool is_m(char c) { return c == 'M' || c == 'm'; }
bool is_y(char c) { return c == 'Y' || c == 'y'; }

// The separator of a DBDATE value: the fifth character when it is one of
// blank, '-', '.', '/'; none (0) for '0'; '/' otherwise.
char dbdatesep(const char* value) {
  if (strnlen(value, 5) < 5) return '/';
  char c = value[4];
  if (c == ' ' || c == '-' || c == '.' || c == '/') return c;
  if (c == '0') return 0;
  return '/';
}

// True when the value names a day, a month and a year width, each once.
bool dbdatecheck(const char* value) {
  int days = 0, months = 0, width = 0;
  for (const char* p = value; *p != 0; ++p) {
    if (is_d(*p)) {
      if (++days > 1) return false;
    } else if (is_m(*p)) {
      if (++months > 1) return false;
    } else if (is_y(*p)) {
      if (width != 0) return false;
      if (p[1] == '2' || p[1] == '4') width = p[1] - '0';
      if (p[1] != 0) ++p;  // the character after a Y goes with it
    }
  }
  return days == 1 && months == 1 && width != 0;
}

// Appends text to out (room for kPictureSize - 1 characters).
void append(char* out, int* len, const char* text) {
  for (; *text != 0 && *len < kPictureSize - 1; ++text) out[(*len)++] = *text;
  out[*len] = 0;
}

}  // namespace

// Builds the picture of an accepted value (at most 10 characters and NUL);
// a refused or null value leaves out empty and returns false.
bool dbdate_picture(const char* value, char* out) {
  out[0] = 0;
  if (value == nullptr || !dbdatecheck(value)) return false;
  char sep[2] = {dbdatesep(value), 0};
  int len = 0;
  const char* p = value;
  for (int step = 0; step < 3 && *p != 0; ++step) {
    char c = *p++;
    if (is_d(c)) {
      append(out, &len, "dd");
    } else if (is_m(c)) {
      append(out, &len, "mm");
    } else if (is_y(c)) {
      append(out, &len, "yy");
      if (*p == '4') append(out, &len, "yy");
      if (*p != 0) ++p;
    }
    if (step < 2 && sep[0] != 0) append(out, &len, sep);
  }
  return true;
}

// Returns the policy letter of exactly "P", "F", "C" or "R", R for null,
// else 0.
char century_letter(const char* value) {
  if (value == nullptr) return 'R';
  if (value[0] != 0 && value[1] == 0 && strchr("PFCR", value[0]) != nullptr) return value[0];
  return 0;
}

// Clears the cached picture and letter.
void dates_forget_cache() {
  std::lock_guard<qvr::ProcessLock> g(g_picture_lock);
  g_picture_ready.store(false, std::memory_order_release);
  g_picture[0] = 0;
  g_century.store(0, std::memory_order_relaxed);
}

}  // namespace qvr

// Copies the date picture of DBDATE ("mm/dd/yyyy" when unset) into out, or
// an empty text when DBDATE is refused (it is then read again next time).
// Nothing for a null out.
QVR_API void fmtstr(char* out) try {
  if (out == nullptr) return;
  using namespace qvr;
  if (!g_picture_ready.load(std::memory_order_acquire)) {
    // The environment is read before the lock: its own lock ranks below
    // this one.
    const char* value = envget("DBDATE");
    std::lock_guard<qvr::ProcessLock> g(g_picture_lock);
    if (!g_picture_ready.load(std::memory_order_relaxed)) {
      if (!dbdate_picture(value != nullptr ? value : "MDY4/", g_picture)) {
        out[0] = 0;
        return;
      }
      g_picture_ready.store(true, std::memory_order_release);
    }
  }
  memcpy(out, g_picture, strlen(g_picture) + 1);
} catch (...) {}

// Returns the cached DBCENTURY letter, or reads it: P, F, C or R is cached,
// unset caches R, anything else gives 0 and is read again next time.
int centurypolicy() {
  char c = qvr::g_century.load(std::memory_order_relaxed);
  if (c != 0) return c;
  c = qvr::century_letter(envget("DBCENTURY"));
  if (c != 0) qvr::g_century.store(c, std::memory_order_relaxed);
  return c;
}

// Returns the century the policy gives the two-digit year in the program
// locale; maps the locale library's day, month and year errors to -1206,
// -1205 and -1204, and any other failure to -1218.
int dtcentury(int month, int day, int year) {
  int letter = centurypolicy();
  xn_locrec* loc = xnv_env.locale;
  int* err = _xn_ext_errno(loc);
  if (err != nullptr) *err = 0;
  int century = xn_getcentury(loc, month, day, year, letter);
  if (century >= 0) return century;
  err = _xn_ext_errno(loc);
  int n = err != nullptr ? *err : 0;
  switch (n) {
    case XN_ECDAY: return qvr::sqlerr::kBadDay;
    case XN_ECMONTH: return qvr::sqlerr::kBadMonth;
    case XN_ECYEAR: return qvr::sqlerr::kBadYear;
    default: return qvr::sqlerr::kBadDateText;
  }
}

// Returns out holding a DBDATE text built from the short-date order, or
// null when the order is empty or does not name D, M and Y. At most the
// 6 bytes of out are written.
char* dbdatesys(char* out) {
  if (out == nullptr) return nullptr;
  const char* order = QorvNlLanginfo(QVR_LANGINFO_DATEORDER);
  if (order == nullptr || order[0] == 0) return nullptr;
  size_t n = strlen(order);
  char first = order[0];
  char sep = n > 2 ? order[2] : 0;
  memset(out, 0, 6);
  int k = 0;
  for (size_t i = 0; i < n && k < 3; ++i)
    if (order[i] != first && order[i] != sep) out[k++] = order[i];
  out[3] = '4';
  out[4] = sep;
  out[5] = 0;
  for (int i = 0; i < 3; ++i)
    if (strchr("DMYdmy", out[i]) == nullptr || out[i] == 0) return nullptr;
  return out;
}
