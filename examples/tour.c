/* A tour of the runtime's standalone services: it runs on several threads,
   each of which reads its own status areas, uses the settings the library
   hands out, and calls the byte, message, DECIMAL and date routines. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "qvrrun.h"

static void* worker(void* arg) {
  int id = (int)(long)arg;
  printf("thread %d: value error %d, fork flag %d\n", id, fntoerrno(), fnforkflag());
  return NULL;
}

int main(int argc, char** argv) {
  pthread_t t[4];
  char buf[8];
  char field[10], text[11];
  int len;
  /* "qvrtour -V" prints the version and ends here. */
  sqprvers(argc, argc > 1 ? argv[1] : NULL, "qvrtour 1.0");
  stchar("abc", field, sizeof field); /* a CHAR(10) field: abc and seven blanks */
  len = ldchar(field, sizeof field, text);
  printf("CHAR(10) \"%s\": length %d, equal to \"abc\" as CHAR: %s\n", text, len,
         charcmp(field, sizeof field, "abc", 3) == 0 ? "yes" : "no");
  memset(buf, 0, sizeof buf);
  byfill(buf, 3, '*');
  printf("byfill: \"%s\"\n", buf);
  printf("fetch buffer size %d, fetch array size %d\n", *fnFetBufSize(), *fnFetArrSize());
  printf("size of a VARCHAR(300) host variable: %d\n", rtypmsize(114, 300));
  {
    /* Message texts come from the installation tree this program's libraries
       sit in (lib/ beside msg/), with no setting at all; QUORVANTDIR, one of
       the runtime's own settings, would name another tree. */
    char msg[128];
    rgetmsg(-1803, msg, sizeof msg);
    printf("message -1803: %s\n", msg);
  }
  {
    /* DECIMAL: (1234567 * 89) / 7, rounded to two places, back to an integer. */
    dec_rec a, b, c, q;
    int32_t whole = 0;
    deccvint(1234567, &a);
    deccvint(89, &b);
    decmul(&a, &b, &c);
    deccvint(7, &b);
    decdiv(&c, &b, &q);
    decround(&q, 2);
    dectolong(&q, &whole);
    printf("1234567 * 89 / 7 = %d (whole part)\n", (int)whole);
  }
  {
    /* DATE: day numbers count from 1899-12-31. */
    short mdy[3] = {12, 21, 2026};
    int32_t day = 0;
    static const char* const names[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    if (rmdyjul(mdy, &day) == 0)
      printf("2026-12-21 is day %d, a %s\n", (int)day, names[rdayofweek(day)]);
  }
  {
    /* An error reported the way statements report theirs. */
    _sqseterr(194);
    printf("status after error 194: SQLCODE %d, SQLSTATE %s\n", fnsqlca()->sqlcode, fnsqlstate());
    _sqclrca();
  }
  for (long i = 0; i < 4; i++) pthread_create(&t[i], NULL, worker, (void*)i);
  for (int i = 0; i < 4; i++) pthread_join(t[i], NULL);
  return 0;
}
