/* A test authentication module whose answer is chosen by the login record's
   user name (or, when set, by the process environment's QVR_AUTHTEST_MODE,
   read with the same words):
     "refuse"        refuse the login;
     "as=NAME"       allow and rewrite the user to NAME and the password to
                     "pw-" followed by NAME (cut to the field);
     "count"         allow and write into the password how many times this
                     copy of the module has been called (1 when the runtime
                     releases the module after every call);
   anything else allows without change. */
#include <stdlib.h>
#include <string.h>

#include "qvrauth.h"

static int calls;

static void put(char* field, size_t size, const char* a, const char* b) {
  size_t n = 0;
  for (; *a != '\0' && n + 1 < size; ++a) field[n++] = *a;
  for (; b != NULL && *b != '\0' && n + 1 < size; ++b) field[n++] = *b;
  memset(field + n, 0, size - n);
}

__attribute__((visibility("default"))) int sqlauth(hostlogin* rec) {
  char word[sizeof rec->user];
  const char* mode = getenv("QVR_AUTHTEST_MODE");
  int now = __atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED);
  if (mode == NULL || mode[0] == '\0') mode = rec->user;
  put(word, sizeof word, mode, NULL);
  if (strcmp(word, "refuse") == 0) return 0;
  if (strncmp(word, "as=", 3) == 0) {
    put(rec->user, sizeof rec->user, word + 3, NULL);
    put(rec->password, sizeof rec->password, "pw-", word + 3);
    return 1;
  }
  if (strcmp(word, "count") == 0) {
    char digits[12];
    int n = now, i = (int)sizeof digits - 1;
    digits[i] = '\0';
    do {
      digits[--i] = (char)('0' + n % 10);
      n /= 10;
    } while (n > 0 && i > 0);
    put(rec->password, sizeof rec->password, digits + i, NULL);
    return 1;
  }
  return 1;
}
