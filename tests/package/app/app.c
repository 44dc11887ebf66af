/* An application built against an installed copy of the libraries: it adds
   two DECIMAL values, reads a message text from the installation tree named
   by its argument (the runtime's QUORVANTDIR setting), and asks for a host
   variable's size, printing each answer on a line. */
#include <stdint.h>
#include <stdio.h>

#include "qvrrun.h"

int main(int argc, char** argv) {
  static char setting[1100];
  dec_rec a, b, sum;
  int32_t whole = 0;
  char msg[200];
  if (argc != 2 || snprintf(setting, sizeof setting, "QUORVANTDIR=%s", argv[1]) >= (int)sizeof setting) {
    puts("usage: qvrapp installation-directory");
    return 2;
  }
  qvr_putenv(setting);
  if (deccvint(1234, &a) != 0 || deccvint(-34, &b) != 0 || decadd(&a, &b, &sum) != 0 ||
      dectolong(&sum, &whole) != 0) {
    puts("decimal failed");
    return 1;
  }
  printf("sum %d\n", (int)whole);
  msg[0] = '\0';
  if (rgetmsg(-1803, msg, (int16_t)sizeof msg) != 0 || msg[0] == '\0') {
    puts("message missing");
    return 1;
  }
  puts("message found");
  printf("varchar %d\n", rtypmsize(114, 300));
  return 0;
}
