/* What the calling thread's connection tells about its server: the server
   information record and the names of the databases the servers hold. */
#ifndef QVR_QVRRUN_SRVINFO_H
#define QVR_QVRRUN_SRVINFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Server information (owned by the application). */
typedef struct sqsrvinfo {
  int32_t version;   /* server version number */
  int32_t flags;
  int32_t flags2;    /* further flags */
  int32_t zero[3];
  char text[84];     /* server version text, NUL-terminated */
} sqsrvinfo;

/* Fills *info from the server of the current connection. Returns 0, or -1
   when the thread has no connection, the server is older than version 6 or
   the exchange failed (sqlca says why). */
int _iqsrvinfo(sqsrvinfo* info);
int __iqsrvinfo(sqsrvinfo* info);

/* Lists the databases of the current connection's server, or of every
   server the default server's DBPATH names when the thread has no current
   connection: at most max names, each "name@server", stored in buf (size
   bytes) with names[i] pointing to them, sorted; *count receives how many.
   Returns SQLCODE (the count is 0 after an error). */
int sqgetdbs(int* count, char** names, int max, char* buf, int size);
int _sqgetdbs(int* count, char** names, int max, char* buf, int size);

#ifdef __cplusplus
}
#endif

#endif
