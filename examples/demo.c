/* A small application of the runtime: it runs on several threads, each of
   which reads its own status areas and uses the settings the library hands
   out. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "qvrrun.h"

static void* worker(void* arg) {
  int id = (int)(long)arg;
  printf("thread %d: value error %d, fork flag %d\n", id, fntoerrno(), fnforkflag());
  return NULL;
}

int main(void) {
  pthread_t t[4];
  char buf[8];
  memset(buf, 0, sizeof buf);
  byfill(buf, 3, '*');
  printf("byfill: \"%s\"\n", buf);
  printf("fetch buffer size %d, fetch array size %d\n", *fnFetBufSize(), *fnFetArrSize());
  printf("size of a VARCHAR(300) host variable: %d\n", rtypmsize(114, 300));
  for (long i = 0; i < 4; i++) pthread_create(&t[i], NULL, worker, (void*)i);
  for (int i = 0; i < 4; i++) pthread_join(t[i], NULL);
  return 0;
}
