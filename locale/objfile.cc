// Object-file search, the debug log, the token readers and the small helpers
// shared by every reader of the library's compiled files. Names use '\' (and
// the byte 0xFF where a caller-given directory ends) as the separator; both
// become '/' only when a path is opened.
#include "locale/objfile.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "locale/exttab.h"
#include "common/export.h"
#include "common/forklock.h"

namespace {

// The installation tree the library sits in: the parent of the directory
// holding it ("/" for a library in a top-level directory, "." when the
// library's own path cannot be learnt), found once.
const std::string& library_base() {
  static const std::string base = [] {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&xn_objopen), &info) == 0 || info.dli_fname == nullptr ||
        strchr(info.dli_fname, '/') == nullptr)
      return std::string(".");
    char* full = realpath(info.dli_fname, nullptr);
    std::string p = full ? full : info.dli_fname;
    free(full);
    size_t slash = p.rfind('/');
    p.erase(slash == std::string::npos ? 0 : slash);  // the library's directory
    slash = p.rfind('/');
    if (slash == std::string::npos) return std::string(".");
    p.erase(slash);
    return p.empty() ? std::string("/") : p;
  }();
  return base;
}

// Turns the separators of a stored name (backslash and 0xFF) into '/'.
void to_native(char* p) {
  for (; *p; ++p)
    if (*p == '\\' || static_cast<unsigned char>(*p) == 0xFF) *p = '/';
}

// Opens the path (already native) for reading through the hook or the C
// library and logs the attempt. Returns the stream or NULL.
FILE* try_open(const char* path, int crtflag) {
  FILE* f = crtflag ? fopen(path, "re") : _xn_ext_fopen(path, "r");
  qvr::dbglog_with(f ? "Opened: " : "Could not open: ", path);
  return f;
}

// Builds a + b + c ... into buf; returns false when it does not fit.
bool join(char* buf, std::initializer_list<const char*> parts) {
  size_t n = 0;
  for (const char* p : parts) {
    size_t l = strlen(p);
    if (n + l >= XN_PATHBUF) return false;
    memcpy(buf + n, p, l);
    n += l;
  }
  buf[n] = '\0';
  to_native(buf);
  return true;
}

FILE* try_join(std::initializer_list<const char*> parts, int crtflag) {
  char buf[XN_PATHBUF];
  if (!join(buf, parts)) {
    qvr::dbglog_with("Could not open: ", "(path too long)");
    return nullptr;
  }
  return try_open(buf, crtflag);
}

bool is_absolute(const char* n) {
  if (n[0] == '\\' || n[0] == '/') return true;
  unsigned char c = static_cast<unsigned char>(n[0]);
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter && n[1] == ':' && (n[2] == '\\' || n[2] == '/');
}

// Debug settings: read once (again after debug_reset), under a lock.
qvr::ProcessLock g_dbg_mtx(qvr::kRankLocale + 30);
std::atomic<bool> g_dbg_done{false};
std::atomic<int> g_log_fd{-1};
std::atomic<bool> g_popups{false};

bool setting_on(const char* v) {
  return v != nullptr && (v[0] == 'o' || v[0] == 'O') && (v[1] == 'n' || v[1] == 'N');
}

void write_all(int fd, const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    left -= static_cast<size_t>(w);
  }
}

// The debug settings as read (outside the lock: the getenv hook may take
// locks of its own host).
struct DebugSettings {
  bool log = false;
  bool popups = false;
  std::string file;
};

DebugSettings read_debug_settings() {
  DebugSettings d;
  d.log = setting_on(_xn_ext_getenv("XNVLOG"));
  if (const char* file = qvr::file_setting("XNVLOGFILE")) d.file = file;
  d.popups = setting_on(_xn_ext_getenv("XNVDEBUG"));
  return d;
}

// Applies XNVLOG, XNVLOGFILE and XNVDEBUG. The log is created new (never an
// existing file, never through a link) with mode 0600 and kept open.
void dbginit_locked(const DebugSettings& d) {
  if (g_dbg_done.load(std::memory_order_relaxed)) return;
  if (d.log && !d.file.empty()) {
    int fd = open(d.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char when[64] = "";
      time_t now = time(nullptr);
      if (ctime_r(&now, when) == nullptr) strcpy(when, "\n");
      write_all(fd, std::string("----\nXNV log started ") + when + "----\n");
      g_log_fd.store(fd, std::memory_order_relaxed);
    }
  }
  g_popups.store(d.popups, std::memory_order_relaxed);
  g_dbg_done.store(true, std::memory_order_release);
}

// Reads the next character through the fgetc hook.
inline int next(FILE* s) { return _xn_ext_fgetc(s); }

int skip_space(FILE* s) {
  int c;
  do c = next(s);
  while (c != EOF && qvr::is_space(static_cast<signed char>(c)));
  return c;
}

int hexval(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Returns the opened object file or NULL; on failure stores 8 on the object
// (when it is not NULL). Every attempt is logged.
namespace {

FILE* search(void* object, const char* name, const char* kind, const char* version, int crtflag);

// Whether this thread's last search failed for want of memory.
thread_local bool t_open_nomem = false;

}  // namespace

FILE* xn_objopen(void* object, const char* name, const char* kind, const char* version, int crtflag) {
  t_open_nomem = false;
  if (name == nullptr || kind == nullptr || version == nullptr) {
    qvr::set_error(object, XN_ENOFILE);
    return nullptr;
  }
  if (strchr(name, '\xff') != nullptr) return xn_openmarked(object, name);
  try {
    return search(object, name, kind, version, crtflag);
  } catch (...) {
    t_open_nomem = true;
    qvr::set_error(object, XN_ENOMEM);
    return nullptr;
  }
}

namespace {

FILE* search(void* object, const char* name, const char* kind, const char* version, int crtflag) {
  FILE* f = nullptr;
  if (is_absolute(name)) {
    f = try_join({name}, crtflag);
  } else if (const char* xp = qvr::file_setting("XN_PATH")) {
    // At most the first 1024 bytes; an element cut by that limit is dropped.
    size_t total = strnlen(xp, XN_PATHBUF + 1);
    bool cut = total > XN_PATHBUF;
    std::string list(xp, cut ? XN_PATHBUF : total);
    size_t pos = 0;
    while (f == nullptr && pos <= list.size()) {
      size_t end = list.find(';', pos);
      bool last = end == std::string::npos;
      if (last) end = list.size();
      std::string elem = list.substr(pos, end - pos);
      if (!elem.empty() && !(last && cut)) f = try_join({elem.c_str(), "\\", name}, crtflag);
      pos = end + 1;
    }
  } else {
    const char* q = qvr::file_setting("QUORVANTDIR");
    std::string base = (q ? std::string(q) : library_base()) + "\\";
    f = try_join({base.c_str(), "xnv\\", kind, version, "\\", name}, crtflag);
    if (f == nullptr) f = try_join({base.c_str(), "xnv\\", kind, "\\", name}, crtflag);
  }
  if (f == nullptr) {
    qvr::dbglog_with("Could not open: ", name);
    qvr::set_error(object, XN_ENOFILE);
  }
  return f;
}

}  // namespace

// Returns the stream of a name that carries its own directory (each 0xFF a
// separator), opened through the fopen hook; NULL with error 8 when it does
// not open, or error 3 when the copy cannot be made.
FILE* xn_openmarked(void* object, const char* name) {
  t_open_nomem = false;
  if (name == nullptr) {
    qvr::set_error(object, XN_ENOFILE);
    return nullptr;
  }
  size_t n = strlen(name);
  char* copy = static_cast<char*>(xn_alloc(n + 1));
  t_open_nomem = copy == nullptr;
  if (copy == nullptr) {
    qvr::set_error(object, XN_ENOMEM);
    return nullptr;
  }
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(name[i]) == 0xFF) {
      copy[o++] = '\\';
      if (i + 1 < n) copy[o++] = name[++i];  // copied without being examined
    } else {
      copy[o++] = name[i];
    }
  }
  copy[o] = '\0';
  to_native(copy);
  FILE* f = try_open(copy, 0);
  xn_release(copy);
  if (f == nullptr) qvr::set_error(object, XN_ENOFILE);
  return f;
}

// Records one message in the log (when XNVLOG is on and XNVLOGFILE names a
// new file) and on standard error (when XNVDEBUG is on). Failures are silent.
void xn_dbglog(const char* text) {
  if (text == nullptr) return;
  try {
    if (!g_dbg_done.load(std::memory_order_acquire)) {
      DebugSettings d = read_debug_settings();
      std::lock_guard<qvr::ProcessLock> lock(g_dbg_mtx);
      dbginit_locked(d);
    }
    int fd = g_log_fd.load(std::memory_order_relaxed);
    if (fd >= 0) write_all(fd, std::string(text) + "\n");
    if (g_popups.load(std::memory_order_relaxed)) write_all(2, std::string("XNV: ") + text + "\n");
  } catch (...) {
    // A message that cannot be built is not written.
  }
}

namespace qvr {

void dbglog_with(const char* prefix, const char* arg) {
  try {
    std::string s(prefix);
    s += arg ? arg : "(null)";
    xn_dbglog(s.c_str());
  } catch (...) {
    // As xn_dbglog: a message that cannot be built is not written.
  }
}

bool open_failed_for_memory() { return t_open_nomem; }

void reset_open_failure() { t_open_nomem = false; }

const char* install_prefix() { return library_base().c_str(); }

const char* file_setting(const char* name) {
  const char* v = xn_getenvnz(name);
  if (v == nullptr || getauxval(AT_SECURE) == 0) return v;
  // A set-user-id or set-group-id process: its caller's environment must not
  // choose the files it reads or creates.
  const char* e = getenv(name);
  if (e != nullptr && (e == v || strcmp(e, v) == 0)) return nullptr;
  return v;
}

void debug_reset() {
  std::lock_guard<qvr::ProcessLock> lock(g_dbg_mtx);
  int fd = g_log_fd.exchange(-1);
  if (fd >= 0) close(fd);
  g_popups.store(false);
  g_dbg_done.store(false, std::memory_order_release);
}

bool read_int(FILE* s, int* out) {
  int c = skip_space(s);
  bool neg = false;
  if (c == '-' || c == '+') {
    neg = c == '-';
    c = next(s);
  }
  if (c < '0' || c > '9') {
    if (c != EOF) _xn_ext_ungetc(c, s);
    return false;
  }
  long long v = 0;
  for (; c >= '0' && c <= '9'; c = next(s)) {
    v = v * 10 + (c - '0');
    if (v > 2147483647LL) return false;
  }
  if (c != EOF) _xn_ext_ungetc(c, s);
  *out = static_cast<int>(neg ? -v : v);
  return true;
}

bool read_float(FILE* s, double* out) {
  int c = skip_space(s);
  char buf[81];
  int n = 0;
  while (c != EOF && (strchr("0123456789+-.Ee", c) != nullptr) && c != '\0') {
    if (n == 80) return false;
    buf[n++] = static_cast<char>(c);
    c = next(s);
  }
  if (c != EOF) _xn_ext_ungetc(c, s);
  if (n == 0) return false;
  buf[n] = '\0';
  char* end = nullptr;
  double v = strtod(buf, &end);
  if (end != buf + n || !isfinite(v)) return false;
  *out = v;
  return true;
}

bool read_hex(FILE* s, int n, int* out) {
  if (n < 1 || n > 8) return false;
  unsigned v = 0;
  for (int i = 0; i < n; ++i) {
    int d = hexval(next(s));
    if (d < 0) return false;
    v = (v << 4) | static_cast<unsigned>(d);
  }
  *out = static_cast<int>(v);
  return true;
}

}  // namespace qvr

// Skips white space read through the fgetc hook and pushes the first other
// character back.
void xn_rdskip(FILE* s) {
  int c = skip_space(s);
  if (c != EOF) _xn_ext_ungetc(c, s);
}

// Returns the decimal number after white space, as atoi reads it (0 when the
// first character is neither sign nor digit; that character is consumed).
int xn_rdint(FILE* s) {
  int c = skip_space(s);
  if (c == EOF) return 0;
  char buf[41];
  int n = 0;
  buf[n++] = static_cast<char>(c);
  for (c = next(s); c >= '0' && c <= '9'; c = next(s))
    if (n < 40) buf[n++] = static_cast<char>(c);
  if (c != EOF) _xn_ext_ungetc(c, s);
  buf[n] = '\0';
  long v = strtol(buf, nullptr, 10);
  if (v > 2147483647L) v = 2147483647L;
  if (v < -2147483647L - 1) v = -2147483647L - 1;
  return static_cast<int>(v);
}

// Returns the floating-point number after white space, as atof reads it.
double xn_rdfloat(FILE* s) {
  int c = skip_space(s);
  if (c == EOF) return 0.0;
  char buf[81];
  int n = 0;
  buf[n++] = static_cast<char>(c);
  for (c = next(s); c != EOF && c != '\0' && strchr("0123456789+-.Ee", c) != nullptr; c = next(s))
    if (n < 80) buf[n++] = static_cast<char>(c);
  if (c != EOF) _xn_ext_ungetc(c, s);
  buf[n] = '\0';
  return atof(buf);
}

// Returns the value of exactly n (at most 8) hexadecimal digits read through
// the fgetc hook; a character that is not a digit counts as 0.
int xn_rdhexn(FILE* s, int n) {
  if (n > 8) n = 8;
  unsigned v = 0;
  for (int i = 0; i < n; ++i) {
    int d = hexval(next(s));
    v = (v << 4) | static_cast<unsigned>(d < 0 ? 0 : d);
  }
  return static_cast<int>(v);
}

// Returns one hexadecimal digit's value read through the getc hook, 0 for
// anything else.
int xn_rdhexdigit(FILE* s) {
  int d = hexval(_xn_ext_getc(s));
  return d < 0 ? 0 : d;
}

// Returns the byte made of two hexadecimal digits, high digit first.
int xn_rdhex2(FILE* s) {
  int hi = xn_rdhexdigit(s);
  return (hi << 4) | xn_rdhexdigit(s);
}

// Reads up to the next white space (pushed back) into the buffer, keeping at
// most size - 1 characters, and terminates it; returns 0. The end of the
// stream ends the word too.
int xn_rdword(char* buf, int size, FILE* s) {
  int n = 0;
  for (;;) {
    int c = _xn_ext_getc(s);
    if (c == EOF) break;
    if (qvr::is_space(static_cast<signed char>(c))) {
      _xn_ext_ungetc(c, s);
      break;
    }
    if (n < size - 1) buf[n++] = static_cast<char>(c);
  }
  if (size > 0) buf[n] = '\0';
  return 0;
}

// Returns NULL for size 0, else the malloc hook's result.
void* xn_alloc(size_t size) { return size == 0 ? nullptr : _xn_ext_malloc(size); }

// Releases through the free hook; NULL is ignored.
void xn_release(void* p) {
  if (p != nullptr) _xn_ext_free(p);
}

// Releases a string the library allocated and handed out.
QVR_API void xn_destroystring(void* p) { xn_release(p); }

// Returns the getenv hook's value, or NULL when unset or empty.
const char* xn_getenvnz(const char* name) {
  const char* v = _xn_ext_getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// Returns the digit count of a signed value (0 and negatives give 1).
int xn_ndigits(int32_t value, int base) {
  if (base < 2) return 1;
  int n = 1;
  while ((value /= base) > 0) ++n;
  return n;
}

// Returns the digit count of an unsigned value.
int xn_undigits(uint32_t value, int base) {
  if (base < 2) return 1;
  int n = 1;
  while ((value /= static_cast<uint32_t>(base)) != 0) ++n;
  return n;
}

QVR_API FILE* xn_fopen(const char* path, const char* mode) { return _xn_ext_fopen(path, mode); }
QVR_API int xn_feof(FILE* s) { return _xn_ext_feof(s); }
QVR_API int xn_ferror(FILE* s) { return _xn_ext_ferror(s); }
QVR_API int xn_fseek(FILE* s, long off, int origin) { return _xn_ext_fseek(s, off, origin); }
QVR_API long xn_ftell(FILE* s) { return _xn_ext_ftell(s); }
QVR_API int xn_fclose(FILE* s) { return _xn_ext_fclose(s); }
