// Opens converters through the locale library the way an application does,
// with whatever settings its environment holds, and prints one line per
// request: "rc=<result> err=<error number>". Requests:
//   iconv SOURCE TARGET    xn_iconv_open by code-set names
//   cvopen SOURCE TARGET   xn_cv_open by locale names
//   cvload SOURCE TARGET   xn_cv_load by specifications
//   open1 NAME             xn_iconv_open1 by file name
// A converter that opens also converts "A" and prints "out=<hex bytes>".
#include <stdio.h>
#include <string.h>

#include "qvrloc.h"

static void report(int rc, xn_cvrec* cv) {
  printf("rc=%d err=%d", rc, cv ? cv->errslot : -1);
  if (cv != NULL && rc >= 0 && cv->routine != NULL) {
    const unsigned char in[] = {'A'};
    const unsigned char* ip = in;
    unsigned char out[8];
    unsigned char* op = out;
    int n = 1, room = 8, sub = 0;
    if (xn_miconv(cv, &ip, &n, &op, &room, &sub) == 0) {
      printf(" out=");
      for (unsigned char* p = out; p < op; ++p) printf("%02x", *p);
    }
  }
  printf("\n");
  xn_cv_unload(cv);
}

int main(int argc, char** argv) {
  // Each line leaves at once: a checker that ends the process abnormally
  // (the leak checker cannot run in a set-user-id process) loses none.
  setvbuf(stdout, NULL, _IOLBF, 0);
  for (int i = 1; i < argc; ++i) {
    xn_cvrec* cv = NULL;
    if (strcmp(argv[i], "open1") == 0 && i + 1 < argc) {
      int rc = xn_iconv_open1(&cv, argv[i + 1]);
      report(rc, cv);
      i += 1;
    } else if (i + 2 < argc && strcmp(argv[i], "iconv") == 0) {
      int rc = xn_iconv_open(&cv, argv[i + 2], argv[i + 1]);
      report(rc, cv);
      i += 2;
    } else if (i + 2 < argc && strcmp(argv[i], "cvopen") == 0) {
      int rc = xn_cv_open(&cv, argv[i + 2], argv[i + 1]);
      report(rc, cv);
      i += 2;
    } else if (i + 2 < argc && strcmp(argv[i], "cvload") == 0) {
      int rc = xn_cv_load(&cv, argv[i + 2], argv[i + 1], NULL, NULL);
      report(rc, cv);
      i += 2;
    } else {
      fprintf(stderr, "locprobe: bad request %s\n", argv[i]);
      return 2;
    }
  }
  return 0;
}
