/* The default authentication module: allows every login and changes
   nothing in the login record. */
#include "qvrauth.h"

__attribute__((visibility("default"))) int sqlauth(hostlogin* rec) {
  (void)rec;
  return 1;
}
