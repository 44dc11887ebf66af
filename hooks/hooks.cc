// The locale library's default host functions. The library keeps no state and
// does no work when it is loaded; every routine forwards to the C library or
// reads the local clock, and reports exactly what the C library reports.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qvrhook.h"
#include "common/export.h"

// Returns the C library's value of the variable, or NULL when unset. A
// set-user-id or set-group-id process sees no variables: its caller's
// environment must not steer the library's files and logs.
QVR_API char* xn_ext_getenv(const char* name) { return name ? secure_getenv(name) : nullptr; }

// Returns its argument: an error number written through the result lands in the
// first word of the object. NULL gives NULL.
QVR_API int* xn_ext_errno(void* object) { return static_cast<int*>(object); }

// Returns 0 or EOF, as fclose does.
QVR_API int xn_ext_fclose(FILE* stream) { return fclose(stream); }

// Returns the stream's end-of-file indicator bit (0x10) when it is set, else 0.
QVR_API int xn_ext_feof(FILE* stream) { return feof(stream) ? 0x10 : 0; }

// Returns the stream's error indicator bit (0x20) when it is set, else 0.
QVR_API int xn_ext_ferror(FILE* stream) { return ferror(stream) ? 0x20 : 0; }

// Returns the next character or EOF, as fgetc does.
QVR_API int xn_ext_fgetc(FILE* stream) { return fgetc(stream); }

// Returns the buffer or NULL, as fgets does.
QVR_API char* xn_ext_fgets(char* buf, int size, FILE* stream) { return fgets(buf, size, stream); }

// Returns the opened stream or NULL, as fopen does. The stream is closed on
// exec: a program the host starts does not inherit the library's files.
QVR_API FILE* xn_ext_fopen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  char m[16];
  size_t n = strnlen(mode, sizeof m - 2);
  memcpy(m, mode, n);
  if (memchr(m, 'e', n) == nullptr) m[n++] = 'e';
  m[n] = '\0';
  return fopen(path, m);
}

// Releases memory from xn_ext_malloc; NULL is ignored.
QVR_API void xn_ext_free(void* p) { free(p); }

// Returns 0 or -1, as fseek does.
QVR_API int xn_ext_fseek(FILE* stream, long offset, int origin) { return fseek(stream, offset, origin); }

// Returns the position or -1, as ftell does.
QVR_API long xn_ext_ftell(FILE* stream) { return ftell(stream); }

// Returns the number of items written, as fwrite does.
QVR_API size_t xn_ext_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  return fwrite(data, size, count, stream);
}

// Returns the next character or EOF, as getc does.
QVR_API int xn_ext_getc(FILE* stream) { return getc(stream); }

// Returns new memory or NULL, as malloc does.
QVR_API void* xn_ext_malloc(size_t size) { return malloc(size); }

// Returns the character pushed back or EOF, as ungetc does.
QVR_API int xn_ext_ungetc(int c, FILE* stream) { return ungetc(c, stream); }

// Returns 0 or -1, as putenv does; the setting stays in use by the environment.
QVR_API int xn_ext_putenv(char* setting) { return putenv(setting); }

// Fills the local date and returns 0; returns -1 and leaves the record alone
// when the clock or the local time cannot be read.
QVR_API int xn_ext_currdate(xn_daterec* date) {
  time_t now = time(nullptr);
  struct tm tm;
  if (date == nullptr || now == static_cast<time_t>(-1) || localtime_r(&now, &tm) == nullptr) return -1;
  date->month = static_cast<int16_t>(tm.tm_mon + 1);
  date->day = static_cast<int16_t>(tm.tm_mday);
  date->year = static_cast<int16_t>(tm.tm_year + 1900);
  return 0;
}

// Fills the local time (microseconds and the two spare words 0) and returns 0;
// returns -1 and leaves the record alone when the local time cannot be read.
QVR_API int xn_ext_currtime(xn_timerec* t) {
  time_t now = time(nullptr);
  struct tm tm;
  if (t == nullptr || now == static_cast<time_t>(-1) || localtime_r(&now, &tm) == nullptr) return -1;
  xn_timerec_from_tm(t, &tm);
  return 0;
}
