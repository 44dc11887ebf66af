/* Message texts from the compiled message files. */
#ifndef QVR_QVRRUN_MSG_H
#define QVR_QVRRUN_MSG_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
