/* The SQL communication area: the outcome of the calling thread's last
   statement, as the runtime reports it through fnsqlca(). */
#ifndef QVR_SQLCA_H
#define QVR_SQLCA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sqlca_s {
  int32_t sqlcode;      /* 0 success, 100 no more rows, negative error code */
  char sqlerrm[72];     /* message parameter of the last error, NUL-terminated */
  char sqlerrp[8];      /* not set by the runtime */
  int32_t sqlerrd[6];   /* [0] est. rows [1] secondary code [2] rows processed
                           [3] est. cost [4] error offset [5] serial or row id */
  struct {
    char sqlwarn0;      /* 'W' when any of the others is 'W' */
    char sqlwarn1;
    char sqlwarn2;
    char sqlwarn3;
    char sqlwarn4;
    char sqlwarn5;
    char sqlwarn6;
    char sqlwarn7;
  } sqlwarn;            /* each 'W' or a blank */
};
typedef struct sqlca_s sqlca_t;

#ifdef __cplusplus
}
#endif

#endif
