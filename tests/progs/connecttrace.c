/* Connects and disconnects through the shared libraries as an application
   does: -p TEXT runs qvr_putenv(TEXT) first; then TARGET NAME USER PASSWORD
   are given to CONNECT, and DISCONNECT ALL follows. Prints "CONNECT <code>"
   and "DISCONNECT <code>". Used by the tests to see what a fresh process
   does at its first connection (the protocol trace starts there). */
#include <stdio.h>
#include <string.h>

#include "qvrrun.h"

int main(int argc, char** argv) {
  int i = 1;
  while (i + 1 < argc && strcmp(argv[i], "-p") == 0) {
    qvr_putenv(argv[i + 1]);
    i += 2;
  }
  if (argc - i < 4) {
    fprintf(stderr, "usage: connecttrace [-p NAME=VALUE]... TARGET NAME USER PASSWORD\n");
    return 2;
  }
  _iqconnect(0, argv[i], argv[i + 1], argv[i + 2], argv[i + 3], 0);
  printf("CONNECT %d\n", fnsqlca()->sqlcode);
  _iqdisconnect(2, NULL, 0, 0);
  printf("DISCONNECT %d\n", fnsqlca()->sqlcode);
  return 0;
}
