// Small services of the driver switch for the name service and the drivers:
// the emulated user's name, the local-target check, the file adapters of the
// buffered text-file reader, and the C library's time text.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "oslib/oshostnm.h"
#include "oslib/oslib.h"
#include "runtime/core/cxlib.h"
#include "transport/driver.h"
#include "runtime/core/fieldcopy.h"

namespace qvr::asf {

int drv_username(char* buf, int n) {
  if (buf == nullptr || n < 1) return -1;
  buf[0] = '\0';
  ospasswd* pw = osgetpwuid(osgetuid());
  if (pw == nullptr || pw->pw_name == nullptr) return -1;
  qvr::copy_field(buf, static_cast<size_t>(n), pw->pw_name);
  return 0;
}

int drv_islocal(const char* text, int32_t* err) {
  if (text == nullptr) {
    if (err != nullptr) *err = ASFERR_BADADDR;
    return -1;
  }
  if (text[0] == '&') return 0;
  char host[256];
  if (osgethostname(host, sizeof host) != 0) {
    if (err != nullptr) *err = ASFERR_NOMEM;
    return -1;
  }
  const char* bar = strchr(text, '|');
  size_t tl = bar != nullptr ? static_cast<size_t>(bar - text) : strlen(text);
  if (strlen(host) == tl && strncmp(host, text, tl) == 0) return 0;
  if (err != nullptr) *err = ASFERR_BADADDR;
  return -1;
}

FILE* drv_fopen(const char* path, const char* mode) { return cx_fopen(path, mode); }
int drv_fclose(FILE* f) { return cx_fclose(f); }
int drv_frewind(FILE* f) { return fseek(f, 0, SEEK_SET); }
size_t drv_fread(void* buf, size_t size, size_t count, FILE* f) { return fread(buf, size, count, f); }

char* asf_ctime(const time_t* t, char* buf) { return ctime_r(t, buf); }

}  // namespace qvr::asf
