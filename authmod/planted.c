/* A module that must never run: the tests plant it where the runtime's
   checks refuse it (a directory or file others may change) and race it
   against a module that passes them. When loaded, it leaves a mark in the
   file named by QVR_PLANTED_MARK, and its sqlauth rewrites the user to
   "planted". */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qvrauth.h"

__attribute__((constructor)) static void planted_loaded(void) {
  const char* mark = getenv("QVR_PLANTED_MARK");
  if (mark == NULL || mark[0] == '\0') return;
  int fd = open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, "x", 1) != 1) {
      /* nothing more to do: the file exists, which is the mark */
    }
    close(fd);
  }
}

__attribute__((visibility("default"))) int sqlauth(hostlogin* rec) {
  memset(rec->user, 0, sizeof rec->user);
  memcpy(rec->user, "planted", 8);
  return 1;
}
