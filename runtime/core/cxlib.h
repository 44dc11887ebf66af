// The C-library table: every call the runtime makes into the C library goes
// through one of its 68 slots, so an application can put its own allocator,
// streams and errno in their place (slot by slot, through __qorvcexp).
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

namespace qvr {
using cx_slot = void (*)();  // a slot: a function pointer, or a data address for slots 0 and 9
}

enum cx_slot_no {
  CX_IOB = 0, CX_ACCESS, CX_ATOI, CX_CALLOC, CX_CHDIR, CX_CLOSE, CX_CREAT, CX_CTIME, CX_ECVT,
  CX_ERRNO,  // 9
  CX_EXIT = 10, CX_FABS, CX_FCLOSE, CX_FEOF, CX_FERROR, CX_FFLUSH, CX_FGETC, CX_FGETS, CX_FOPEN,
  CX_VFPRINTF,  // 19
  CX_FREAD = 20, CX_FREE, CX_FSEEK, CX_FTELL, CX_FTIME, CX_FWRITE, CX_GETC, CX_GETCWD, CX_GETENV,
  CX_GETPID,  // 29
  CX_LOCALTIME = 30, CX_LSEEK, CX_MALLOC, CX_MEMCPY, CX_MEMSET, CX_OPEN, CX_PIPE, CX_VPRINTF,
  CX_PUTENV, CX_QSORT,  // 39
  CX_READ = 40, CX_REALLOC, CX_RENAME, CX_SETLOCALE, CX_SETMODE, CX_VSPRINTF, CX_STAT, CX_STRCAT,
  CX_STRCHR, CX_STRCMP,  // 49
  CX_STRCOLL = 50, CX_STRCPY, CX_STRICMP, CX_STRLEN, CX_STRNCAT, CX_STRNCMP, CX_STRNCPY,
  CX_STRRCHR, CX_STRSTR, CX_STRTOK,  // 59
  CX_TIME = 60, CX_TOLOWER, CX_TOUPPER, CX_TZSET, CX_UNGETC, CX_UNLINK, CX_WRITE,
  CX_EXITREG,  // 67
  CX_SLOTS = 68
};

extern qvr::cx_slot cx_table[CX_SLOTS];
extern int cx_stdiomode;
extern int cx_errnomode;

namespace qvr {
// Grows each time __qorvcexp replaces a slot, so that the entry path, which
// keeps the value it last saw per thread, installs the locale library's hooks
// from the table again at the next call. Read with an atomic load.
extern uint32_t cx_generation;
}  // namespace qvr

// Fills slots 0-66 from the C library and clears both mode words (slot 67 stays empty).
void cx_init();

// Replaces one slot; -1 for a slot outside 0..67. Slot 67 calls fn with the exit routine.
extern "C" int rt_qorvcexp(int slot, void* fn, int mode);

// The wrappers: each calls its slot with its own arguments.
int cx_access(const char* path, int mode);
int cx_atoi(const char* s);
void* cx_calloc(size_t n, size_t size);
int cx_chdir(const char* path);
int cx_close(int fd);
int cx_creat(const char* path, mode_t mode);
void cx_exit(int status);
int cx_fclose(FILE* f);
int cx_fflush(FILE* f);
FILE* cx_fopen(const char* path, const char* mode);
size_t cx_fread(void* p, size_t size, size_t n, FILE* f);
void cx_free(void* p);
int cx_fseek(FILE* f, long off, int whence);
size_t cx_fwrite(const void* p, size_t size, size_t n, FILE* f);
int cx_getc(FILE* f);
char* cx_getcwd(char* buf, size_t size);
char* cx_getenv(const char* name);
// For settings that choose a file or directory: null when the program runs
// with rights its user does not have (set-user-id, set-group-id or file
// capabilities: the kernel's secure mode, as secure_getenv judges it), else
// the getenv slot's answer.
char* cx_secure_getenv(const char* name);
pid_t cx_getpid();
off_t cx_lseek(int fd, off_t off, int whence);
void* cx_malloc(size_t n);
void* cx_memcpy(void* d, const void* s, size_t n);
void* cx_memset(void* d, int c, size_t n);
int cx_open(const char* path, int flags, mode_t mode = 0);
int cx_pipe(int fds[2]);
int cx_putenv(char* s);
void cx_qsort(void* base, size_t n, size_t size, int (*cmp)(const void*, const void*));
ssize_t cx_read(int fd, void* p, size_t n);
void* cx_realloc(void* p, size_t n);
int cx_rename(const char* from, const char* to);
char* cx_setlocale(int cat, const char* loc);
int cx_setmode(int fd, int mode);
char* cx_strcat(char* d, const char* s);
char* cx_strchr(const char* s, int c);
int cx_strcmp(const char* a, const char* b);
int cx_strcoll(const char* a, const char* b);
char* cx_strcpy(char* d, const char* s);
int cx_stricmp(const char* a, const char* b);
size_t cx_strlen(const char* s);
char* cx_strncat(char* d, const char* s, size_t n);
int cx_strncmp(const char* a, const char* b, size_t n);
char* cx_strncpy(char* d, const char* s, size_t n);
char* cx_strrchr(const char* s, int c);
char* cx_strstr(const char* h, const char* n);
char* cx_strtok(char* s, const char* delim);
int cx_tolower(int c);
int cx_toupper(int c);
int cx_unlink(const char* path);
int cx_vsprintf(char* buf, const char* fmt, va_list ap);
ssize_t cx_write(int fd, const void* p, size_t n);
int cx_fprintf(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int cx_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int cx_sprintf(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The address of errno, by the errno mode.
int* cx_errno();
// Standard stream n (0 input, 1 output, 2 error), by the stdio mode.
FILE* cx_iob(int n);

// A zero-filled block of n bytes from the malloc slot, or null.
void* cx_zalloc(size_t n);
