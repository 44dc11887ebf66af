/* User emulation, temporary names and the version text. */
#ifndef QVR_QVRRUN_OSLIB_H
#define QVR_QVRRUN_OSLIB_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
