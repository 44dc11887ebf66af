// The C-library table, its default contents and its wrappers.
#include "runtime/core/cxlib.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "runtime/core/attach.h"

using qvr::cx_slot;

// Holds the table that the runtime's C-library calls go through, its default entries and the typed
// wrappers around it. cx_init fills the whole table and has to run before a wrapper is used,
// because the table starts out as null pointers and the wrappers call whatever entry they find.
// rt_qorvcexp then swaps single entries and raises the generation count. Entries are stored
// without their type, so each wrapper casts its entry back to the signature that both the default
// and a replacement must have. The two mode words belong to slots 0 and 9 and say whether those
// entries are called or used as data addresses.
cx_slot cx_table[CX_SLOTS];
int cx_stdiomode;
// Zero means slot 9 is a function returning the address of errno; any other value means the slot
// itself is that address.
int cx_errnomode;
uint32_t qvr::cx_generation;

namespace {

// Stdio mode 0: the slot returns the run-time's array of standard streams.
// glibc has no array of FILE records, so ours is an array of three stream
// pointers and mode 0 indexes it.
FILE** std_streams() {
  // Static, because the caller indexes the array after this function has returned. It is refilled
  // on every call, so a program that assigns a new stream to stdout is followed.
  static FILE* streams[3];
  streams[0] = stdin;
  streams[1] = stdout;
  streams[2] = stderr;
  return streams;
}

// ftime's record, for the ftime slot (glibc has withdrawn ftime).
struct cx_timeb {
  time_t time;
  unsigned short millitm;
  short timezone;
  short dstflag;
};
// Cuts nanoseconds down to whole milliseconds: 987654321 ns gives 987. The zone and daylight
// fields are reported as zero, not looked up.
int std_ftime(cx_timeb* tb) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tb->time = ts.tv_sec;
  tb->millitm = static_cast<unsigned short>(ts.tv_nsec / 1000000);
  tb->timezone = 0;
  tb->dstflag = 0;
  return 0;
}
int std_setmode(int, int) { return 0; }  // no text mode on Linux: every stream is binary
int std_open(const char* p, int f, mode_t m) { return open(p, f | O_CLOEXEC, m); }
// creat takes no flags, so the call is spelled as an open with the flags creat implies, which
// leaves room for O_CLOEXEC.
int std_creat(const char* p, mode_t m) { return open(p, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, m); }
// pipe2 marks both ends while creating them, so no other thread can fork and exec between the
// creation and a later fcntl.
int std_pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC); }
FILE* std_fopen(const char* p, const char* m) {
  // Every stream the runtime opens is closed on exec.
  char mode[16];
  size_t n = strlen(m);
  // Two extra bytes are needed, for the 'e' and the NUL: a mode of 14 characters just fits, while
  // one of 15 or more goes to fopen unchanged. "rb" becomes "rbe".
  if (n + 2 > sizeof mode) return fopen(p, m);
  memcpy(mode, m, n);
  mode[n] = 'e';
  mode[n + 1] = '\0';
  return fopen(p, mode);
}
int std_stat(const char* p, struct stat* st) { return stat(p, st); }
char* std_ecvt(double v, int nd, int* dp, int* sg) { return ecvt(v, nd, dp, sg); }

template <typename F>
cx_slot slot_of(F f) {
  // A function pointer may be held as another function pointer type as long as it is cast back
  // before the call, which is what as() does.
  return reinterpret_cast<cx_slot>(f);
}
template <typename F>
F as(int slot) {
  // The compiler cannot check F against the entry, so a wrong type here shows up only when the
  // call runs.
  return reinterpret_cast<F>(cx_table[slot]);
}

}  // namespace

void cx_init() {
  // Position is the slot number, so the order must follow cx_slot_no exactly: __errno_location is
  // the tenth entry and therefore slot 9. An entry left out would shift all later ones and leave a
  // null at the end without a compile error. The static_casts pick one overload where C++ headers
  // declare several.
  cx_slot t[CX_SLOTS] = {
      slot_of(&std_streams), slot_of(&access), slot_of(&atoi), slot_of(&calloc),
      slot_of(&chdir), slot_of(&close), slot_of(&std_creat), slot_of(&ctime),
      slot_of(&std_ecvt), slot_of(&__errno_location),
      slot_of(&exit), slot_of(static_cast<double (*)(double)>(&fabs)), slot_of(&fclose),
      slot_of(&feof), slot_of(&ferror), slot_of(&fflush), slot_of(&fgetc), slot_of(&fgets),
      slot_of(&std_fopen), slot_of(&vfprintf),
      slot_of(&fread), slot_of(&free), slot_of(&fseek), slot_of(&ftell), slot_of(&std_ftime),
      slot_of(&fwrite), slot_of(&getc), slot_of(&getcwd), slot_of(&getenv), slot_of(&getpid),
      slot_of(&localtime), slot_of(&lseek), slot_of(&malloc), slot_of(&memcpy),
      slot_of(&memset), slot_of(&std_open), slot_of(&std_pipe), slot_of(&vprintf),
      slot_of(&putenv), slot_of(&qsort),
      slot_of(&read), slot_of(&realloc), slot_of(&rename), slot_of(&setlocale),
      slot_of(&std_setmode), slot_of(&vsprintf), slot_of(&std_stat), slot_of(&strcat),
      slot_of(static_cast<char* (*)(char*, int)>(&strchr)), slot_of(&strcmp),
      slot_of(&strcoll), slot_of(&strcpy), slot_of(&strcasecmp), slot_of(&strlen),
      slot_of(&strncat), slot_of(&strncmp), slot_of(&strncpy),
      slot_of(static_cast<char* (*)(char*, int)>(&strrchr)),
      slot_of(static_cast<char* (*)(char*, const char*)>(&strstr)), slot_of(&strtok),
      slot_of(&time), slot_of(&tolower), slot_of(&toupper), slot_of(&tzset), slot_of(&ungetc),
      slot_of(&unlink), slot_of(&write), nullptr};
  // Calls memcpy directly, since the table is not usable yet. Replacements made earlier are
  // overwritten, and the generation count is left as it was.
  memcpy(cx_table, t, sizeof t);
  // Slots 0 and 9 hold functions again, so both modes must return to zero with them.
  cx_stdiomode = 0;
  cx_errnomode = 0;
}

extern "C" int rt_qorvcexp(int slot, void* fn, int mode) {
  if (slot < 0 || slot >= CX_SLOTS) return -1;
  cx_table[slot] = reinterpret_cast<cx_slot>(fn);
  // The mode counts only for slots 0 and 9; for other slots it is ignored.
  if (slot == CX_IOB) cx_stdiomode = mode;
  if (slot == CX_ERRNO) cx_errnomode = mode;
  // Comes after the stores, with release order, so a thread that reads the new count with an
  // acquire load also sees the new entry and mode.
  __atomic_fetch_add(&qvr::cx_generation, 1u, __ATOMIC_RELEASE);
  // The registration function is called at once, during the replacement. A null fn only empties
  // the slot.
  if (slot == CX_EXITREG && fn != nullptr) {
    reinterpret_cast<void (*)(void (*)())>(fn)(&qvr_exit_routine);
  }
  return 0;
}

int cx_access(const char* p, int m) { return as<int (*)(const char*, int)>(CX_ACCESS)(p, m); }
int cx_atoi(const char* s) { return as<int (*)(const char*)>(CX_ATOI)(s); }
void* cx_calloc(size_t n, size_t s) { return as<void* (*)(size_t, size_t)>(CX_CALLOC)(n, s); }
int cx_chdir(const char* p) { return as<int (*)(const char*)>(CX_CHDIR)(p); }
int cx_close(int fd) { return as<int (*)(int)>(CX_CLOSE)(fd); }
int cx_creat(const char* p, mode_t m) { return as<int (*)(const char*, mode_t)>(CX_CREAT)(p, m); }
// Not declared noreturn: a replacement that returns brings control back to the caller.
void cx_exit(int s) { as<void (*)(int)>(CX_EXIT)(s); }
int cx_fclose(FILE* f) { return as<int (*)(FILE*)>(CX_FCLOSE)(f); }
int cx_fflush(FILE* f) { return as<int (*)(FILE*)>(CX_FFLUSH)(f); }
FILE* cx_fopen(const char* p, const char* m) {
  return as<FILE* (*)(const char*, const char*)>(CX_FOPEN)(p, m);
}
size_t cx_fread(void* p, size_t s, size_t n, FILE* f) {
  return as<size_t (*)(void*, size_t, size_t, FILE*)>(CX_FREAD)(p, s, n, f);
}
// The block goes to whatever the free slot holds now, so the allocation slots and this one must be
// replaced as a matching set, before blocks are outstanding.
void cx_free(void* p) { as<void (*)(void*)>(CX_FREE)(p); }
int cx_fseek(FILE* f, long o, int w) { return as<int (*)(FILE*, long, int)>(CX_FSEEK)(f, o, w); }
size_t cx_fwrite(const void* p, size_t s, size_t n, FILE* f) {
  return as<size_t (*)(const void*, size_t, size_t, FILE*)>(CX_FWRITE)(p, s, n, f);
}
int cx_getc(FILE* f) { return as<int (*)(FILE*)>(CX_GETC)(f); }
char* cx_getcwd(char* b, size_t n) { return as<char* (*)(char*, size_t)>(CX_GETCWD)(b, n); }
char* cx_getenv(const char* n) { return as<char* (*)(const char*)>(CX_GETENV)(n); }
char* cx_secure_getenv(const char* n) {
  // Tested before the getenv slot is called, so a replacement is not consulted in secure mode.
  // Callers see the same null as for an unset variable.
  if (getauxval(AT_SECURE) != 0) return nullptr;
  return cx_getenv(n);
}
pid_t cx_getpid() { return as<pid_t (*)()>(CX_GETPID)(); }
off_t cx_lseek(int fd, off_t o, int w) { return as<off_t (*)(int, off_t, int)>(CX_LSEEK)(fd, o, w); }
void* cx_malloc(size_t n) { return as<void* (*)(size_t)>(CX_MALLOC)(n); }
void* cx_memcpy(void* d, const void* s, size_t n) {
  return as<void* (*)(void*, const void*, size_t)>(CX_MEMCPY)(d, s, n);
}
void* cx_memset(void* d, int c, size_t n) {
  return as<void* (*)(void*, int, size_t)>(CX_MEMSET)(d, c, n);
}
// The mode is always passed as a fixed third argument, even when no file is created, so a
// replacement must take three parameters.
int cx_open(const char* p, int f, mode_t m) {
  return as<int (*)(const char*, int, mode_t)>(CX_OPEN)(p, f, m);
}
int cx_pipe(int fds[2]) { return as<int (*)(int*)>(CX_PIPE)(fds); }
int cx_putenv(char* s) { return as<int (*)(char*)>(CX_PUTENV)(s); }
void cx_qsort(void* b, size_t n, size_t s, int (*c)(const void*, const void*)) {
  as<void (*)(void*, size_t, size_t, int (*)(const void*, const void*))>(CX_QSORT)(b, n, s, c);
}
ssize_t cx_read(int fd, void* p, size_t n) { return as<ssize_t (*)(int, void*, size_t)>(CX_READ)(fd, p, n); }
void* cx_realloc(void* p, size_t n) { return as<void* (*)(void*, size_t)>(CX_REALLOC)(p, n); }
int cx_rename(const char* a, const char* b) {
  return as<int (*)(const char*, const char*)>(CX_RENAME)(a, b);
}
char* cx_setlocale(int c, const char* l) { return as<char* (*)(int, const char*)>(CX_SETLOCALE)(c, l); }
int cx_setmode(int fd, int m) { return as<int (*)(int, int)>(CX_SETMODE)(fd, m); }
char* cx_strcat(char* d, const char* s) { return as<char* (*)(char*, const char*)>(CX_STRCAT)(d, s); }
char* cx_strchr(const char* s, int c) { return as<char* (*)(const char*, int)>(CX_STRCHR)(s, c); }
int cx_strcmp(const char* a, const char* b) { return as<int (*)(const char*, const char*)>(CX_STRCMP)(a, b); }
int cx_strcoll(const char* a, const char* b) {
  return as<int (*)(const char*, const char*)>(CX_STRCOLL)(a, b);
}
char* cx_strcpy(char* d, const char* s) { return as<char* (*)(char*, const char*)>(CX_STRCPY)(d, s); }
int cx_stricmp(const char* a, const char* b) {
  return as<int (*)(const char*, const char*)>(CX_STRICMP)(a, b);
}
size_t cx_strlen(const char* s) { return as<size_t (*)(const char*)>(CX_STRLEN)(s); }
char* cx_strncat(char* d, const char* s, size_t n) {
  return as<char* (*)(char*, const char*, size_t)>(CX_STRNCAT)(d, s, n);
}
int cx_strncmp(const char* a, const char* b, size_t n) {
  return as<int (*)(const char*, const char*, size_t)>(CX_STRNCMP)(a, b, n);
}
char* cx_strncpy(char* d, const char* s, size_t n) {
  return as<char* (*)(char*, const char*, size_t)>(CX_STRNCPY)(d, s, n);
}
char* cx_strrchr(const char* s, int c) { return as<char* (*)(const char*, int)>(CX_STRRCHR)(s, c); }
char* cx_strstr(const char* h, const char* n) {
  return as<char* (*)(const char*, const char*)>(CX_STRSTR)(h, n);
}
char* cx_strtok(char* s, const char* d) { return as<char* (*)(char*, const char*)>(CX_STRTOK)(s, d); }
int cx_tolower(int c) { return as<int (*)(int)>(CX_TOLOWER)(c); }
int cx_toupper(int c) { return as<int (*)(int)>(CX_TOUPPER)(c); }
int cx_unlink(const char* p) { return as<int (*)(const char*)>(CX_UNLINK)(p); }
int cx_vsprintf(char* b, const char* f, va_list ap) {
  return as<int (*)(char*, const char*, va_list)>(CX_VSPRINTF)(b, f, ap);
}
ssize_t cx_write(int fd, const void* p, size_t n) {
  return as<ssize_t (*)(int, const void*, size_t)>(CX_WRITE)(fd, p, n);
}

// Variable arguments cannot be passed on as they are, so the slot holds the va_list form, and a
// replacement must take a va_list too.
int cx_fprintf(FILE* f, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = as<int (*)(FILE*, const char*, va_list)>(CX_VFPRINTF)(f, fmt, ap);
  va_end(ap);
  return r;
}
int cx_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = as<int (*)(const char*, va_list)>(CX_VPRINTF)(fmt, ap);
  va_end(ap);
  return r;
}
// Shares the vsprintf slot through cx_vsprintf. No size is passed, so buf must hold the whole
// result and its NUL.
int cx_sprintf(char* buf, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = cx_vsprintf(buf, fmt, ap);
  va_end(ap);
  return r;
}

int* cx_errno() {
  if (cx_errnomode != 0) return reinterpret_cast<int*>(cx_table[CX_ERRNO]);
  return as<int* (*)()>(CX_ERRNO)();
}

FILE* cx_iob(int n) {
  char* base;
  switch (cx_stdiomode) {
    case 0:
      // Calls the slot first, then indexes the array it returns. The default array has three
      // entries, so n must be 0 to 2.
      return as<FILE** (*)()>(CX_IOB)()[n];
    case 2:
      return as<FILE* (*)(int)>(CX_IOB)(n);
    case 3:
      base = reinterpret_cast<char*>(cx_table[CX_IOB]);
      // The slot is the address of the application's own stream records, stepped in bytes: n = 2
      // lands 48 bytes in.
      return reinterpret_cast<FILE*>(base + 24 * n);
    // Takes mode 1 and every other value not listed, with records 32 bytes apart: n = 2 lands 64
    // bytes in.
    default:
      base = reinterpret_cast<char*>(cx_table[CX_IOB]);
      return reinterpret_cast<FILE*>(base + 32 * n);
  }
}

// Uses the malloc and memset slots, not calloc, so the block is released with cx_free. The fill is
// skipped when the allocation fails.
void* cx_zalloc(size_t n) {
  void* p = cx_malloc(n);
  if (p != nullptr) cx_memset(p, 0, n);
  return p;
}
