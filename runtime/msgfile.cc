// Message-file search (first form: QUORVANTDIR/msg/<name>).
#include "runtime/msgfile.h"

#include <stdio.h>
#include <unistd.h>

#include "runtime/env.h"
#include "runtime/tls.h"

// Builds the path of a message file in the thread's msglast buffer and tests that it can be read;
// the returned pointer is into that buffer, so the next search overwrites it.
const char* rt_rmsgfname(const char* name) {
  valstate* vs = valstateget();
  if (vs == nullptr || name == nullptr) return nullptr;
  const char* dir = envget("QUORVANTDIR");
  // A QUORVANTDIR of /opt/q or /opt/q/ gives /opt/q/msg/x for the name x.
  int n = snprintf(vs->msglast, sizeof vs->msglast, "%s%smsg/%s", dir ? dir : "",
                   dir && *dir && dir[snprintf(nullptr, 0, "%s", dir) - 1] != '/' ? "/" : "", name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof vs->msglast) return nullptr;
  if (access(vs->msglast, R_OK) != 0) vs->msglast[0] = '\0';
  return vs->msglast;
}

int msgtext(int number, char* buf, int16_t size, int* len, const char* locale) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  if (len != nullptr) *len = 0;
  return -1228;
}
