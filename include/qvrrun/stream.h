/* The message stream of the calling thread's current connection. Each entry
   returns -1 when the thread has no SQL context or no current connection;
   otherwise the value read (service2, service9) or 0. */
#ifndef QVR_QVRRUN_STREAM_H
#define QVR_QVRRUN_STREAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int service2(void);                      /* reads a signed 16-bit big-endian integer */
int service3(void);                      /* flushes the send buffer */
int service4(const char* data, int n);   /* appends n bytes */
int service5(int16_t v);                 /* writes a 16-bit big-endian integer */
int service6(int16_t v);                 /* writes a 16-bit big-endian integer */
int service8(char* dest, int n);         /* reads n bytes and the pad byte after an odd n */
int service9(void);                      /* reads a signed 32-bit big-endian integer */
int service10(int n);                    /* skips n 16-bit items */
int service11(int n);                    /* skips n bytes rounded up to even */
int service12(const char* data, int n);  /* writes n bytes and a 0 pad byte after an odd n */

#ifdef __cplusplus
}
#endif

#endif
