/* The runtime's environment store. The settings the registry can hold
   (QUORVANTDIR, QUORVANTSERVER, DBPATH, DBDATE, CLIENT_LOCALE, the WIN32*
   login values and the rest) are read from what qvr_putenv stored, then from
   the current user's registry settings, and never from the process
   environment (WIN32OPTIONS excepted); every other name is read from the
   process environment. */
#ifndef QVR_QVRRUN_ENV_H
#define QVR_QVRRUN_ENV_H

#ifdef __cplusplus
extern "C" {
#endif

/* The value of a setting, or NULL when it is not set. */
char* qvr_getenv(const char* name);
char* _qvr_getenv(const char* name);
char* ggetenv(const char* name);
char* _ggetenv(const char* name);

/* Sets a value from a text NAME=value. A registry setting is kept by the
   runtime (an empty value unsets it, so the registry's value shows again);
   CLIENT_LOCALE and DB_LOCALE are kept by reference into text, which must
   stay alive and unchanged, as with putenv. Any other name goes to the
   process environment through putenv. Returns 0, or -1 for a NULL or empty
   text, a value too long for its setting, or a yes/no setting (DBANSIWARN,
   DELIMIDENT) given a value that does not start with Y, y, N or n. */
int qvr_putenv(const char* text);
int _qvr_putenv(const char* text);

/* The address of the record in which qvr_putenv keeps the values it sets,
   laid out as the registry's environment record (see qvrcfg.h). */
void* fninetlogin(void);
void* _fninetlogin(void);

#ifdef __cplusplus
}
#endif

#endif
