/* The runtime's environment store. */
#ifndef QVR_QVRRUN_ENV_H
#define QVR_QVRRUN_ENV_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
