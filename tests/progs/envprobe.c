/* Prints the runtime's value of each setting named on the command line, one
   line each: NAME=value, or NAME unset. -p TEXT runs qvr_putenv(TEXT), -e
   NAME prints the process environment's NAME, -m NUMBER the message text of
   NUMBER, -s N the status _sqseterr(N) leaves. Used by the tests to see what a fresh process
   reads from the registry and the process environment. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvrrun.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-p") == 0 && i + 1 < argc) {
      printf("putenv %s: %d\n", argv[i + 1], qvr_putenv(argv[i + 1]));
      i++;
      continue;
    }
    if (strcmp(argv[i], "-e") == 0 && i + 1 < argc) {
      const char* e = getenv(argv[i + 1]);
      printf("process %s%s%s\n", argv[i + 1], e ? "=" : " unset", e ? e : "");
      i++;
      continue;
    }
    if (strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
      _sqseterr(atoi(argv[i + 1]));
      printf("sqlcode %d sqlstate %.5s\n", *fnsqlcode(), fnsqlstate());
      i++;
      continue;
    }
    if (strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
      char buf[256];
      int rc = rgetmsg((int16_t)atoi(argv[i + 1]), buf, sizeof buf);
      printf("msg %s: %d %s\n", argv[i + 1], rc, buf);
      i++;
      continue;
    }
    const char* v = qvr_getenv(argv[i]);
    if (v == NULL)
      printf("%s unset\n", argv[i]);
    else
      printf("%s=%s\n", argv[i], v);
  }
  return 0;
}
