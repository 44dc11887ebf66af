/* qvrrun: the runtime's functions in the shape of the locale library's hook
   slots, for hosts that use the locale library beside the runtime. */
#ifndef QVR_QVRRUN_LOCENV_H
#define QVR_QVRRUN_LOCENV_H

#include <stddef.h>
#include <stdio.h>

#include "qvrhook.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The runtime's getenv. */
char* cl_ext_getenv(const char* name);
/* Returns its argument, so an error number lands in the object's first word. */
int* cl_ext_errno(void* object);
int cl_ext_fclose(FILE* stream);
/* 0x10 when the end-of-file flag is set, else 0. */
int cl_ext_feof(FILE* stream);
/* 0x20 when the error flag is set, else 0. */
int cl_ext_ferror(FILE* stream);
int cl_ext_fgetc(FILE* stream);
char* cl_ext_fgets(char* buf, int size, FILE* stream);
FILE* cl_ext_fopen(const char* name, const char* mode);
void cl_ext_free(void* p);
size_t cl_ext_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int cl_ext_getc(FILE* stream);
void* cl_ext_malloc(size_t size);
int cl_ext_ungetc(int c, FILE* stream);
/* Today's date, following the thread's current-time override: 0, or -1. */
int cl_ext_currdate(xn_daterec* date);
/* The clock's local time (no override): 0, or -1 when it cannot be had. */
int cl_ext_currtime(xn_timerec* time);

#ifdef __cplusplus
}
#endif

#endif
