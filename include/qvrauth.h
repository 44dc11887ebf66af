/* The login record that the runtime hands to an authentication module, and
   the module's entry.  A module is a shared object exporting

       int sqlauth(hostlogin* rec);

   which returns non-zero to allow the login and 0 to refuse it; it may
   change the user and the password in the record.  The layout is fixed
   (136 bytes, every text NUL-terminated within its field) because modules
   built apart from the runtime read and write it. */
#ifndef QVR_QVRAUTH_H
#define QVR_QVRAUTH_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hostlogin {
  char server[19];   /* offset 0 */
  char host[19];     /* 19 */
  char user[19];     /* 38 */
  char password[19]; /* 57, in the clear */
  char askpass[2];   /* 76, ask-password flag text */
  char service[19];  /* 78 */
  char protocol[19]; /* 97 */
  char options[20];  /* 116, always empty */
} hostlogin;

#define QVR_HOSTLOGIN_SIZE 136

typedef int (*sqlauth_fn)(hostlogin* rec);

#ifdef __cplusplus
}
#endif

#endif
