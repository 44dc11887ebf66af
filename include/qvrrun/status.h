/* SQL status: sqlca, SQLCODE, SQLSTATE and GET DIAGNOSTICS. */
#ifndef QVR_QVRRUN_STATUS_H
#define QVR_QVRRUN_STATUS_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
