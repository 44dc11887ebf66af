/* Byte and string routines, loads and stores, character classes. */
#ifndef QVR_QVRRUN_BYTES_H
#define QVR_QVRRUN_BYTES_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
