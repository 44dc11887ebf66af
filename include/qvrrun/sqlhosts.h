/* The server directory as the runtime reads it: one parsed entry, and the
   exported look-up of one server. */
#ifndef QVR_QVRRUN_SQLHOSTS_H
#define QVR_QVRRUN_SQLHOSTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A parsed server directory entry; every text is NUL-terminated within its
   field. kind and transport are split from protocol ("vtsoctcp" gives vt
   and soctcp); a server group has the protocol "group" and both empty. */
typedef struct sqlhent {
  char name[19];       /* server name, at most 18 characters */
  char protocol[17];   /* protocol as stored, or "group" */
  char kind[9];        /* server kind */
  char transport[9];   /* transport name */
  char host[257];      /* host name */
  char service[129];   /* service name, port, or server program ("ipcpip") */
  char options[21];    /* options text */
} sqlhent;

/* Looks one server up in the directory of the machine named by the local
   machine's QUORVANTSQLHOSTS setting (the local directory when unset).
   dir is the directory handle (1; not used). A null or empty name means the
   default server named by QUORVANTSERVER. Returns 0 with *ent filled and
   found usable; -1 null entry; -25560 no name and QUORVANTSERVER unset;
   -25554 QUORVANTSERVER longer than 18 characters; -25555 the named server
   is not in the directory; -25596 the default server is not in the
   directory; -25556 the entry is not usable. */
int service1(int dir, const char* name, sqlhent* ent);

#ifdef __cplusplus
}
#endif

#endif
