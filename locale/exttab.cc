// The hook table through which the locale library reaches its environment,
// memory, file and clock services. Each slot holds a host function or NULL;
// a trampoline calls the installed function, else the default of qvrhook.
// Slots are atomic words, so a host may store its functions again while other
// threads call through them.
#include "locale/exttab.h"

#include <atomic>

#include "qvrhook.h"
#include "qvrloc/runtime.h"
#include "common/export.h"

namespace {

std::atomic<xn_extfunc> g_slot[XN_EXT_SLOTS];
std::atomic<int> g_installed{0};

// Returns the installed function of the slot cast to its own type, or the
// fallback when none is installed.
template <typename F>
F pick(int slot, F fallback) {
  if (g_installed.load(std::memory_order_acquire) != 0) {
    xn_extfunc f = g_slot[slot].load(std::memory_order_acquire);
    if (f != nullptr) return reinterpret_cast<F>(f);
  }
  return fallback;
}

// fclose's fallback is the C library's own, not the hook library's.
int crt_fclose(FILE* s) { return fclose(s); }

}  // namespace

// Moves on whenever a slot's function changes (see qvrloc/runtime.h).
__attribute__((visibility("default"))) uint32_t _qvr_xn_ext_generation = 0;

// Stores the function in the slot (NULL restores the default) and marks the
// table as installed. The caller guarantees 0 <= slot <= 17.
QVR_API void set_ext_funcptr(int slot, xn_extfunc fn) {
  if (slot < 0 || slot >= XN_EXT_SLOTS) return;
  xn_extfunc was = g_slot[slot].exchange(fn, std::memory_order_acq_rel);
  g_installed.store(1, std::memory_order_release);
  if (was != fn) __atomic_fetch_add(&_qvr_xn_ext_generation, 1u, __ATOMIC_RELEASE);
}

// Returns 0 after installing the function; -1 with error 9 on the object (when
// it is not NULL) for a slot outside 0..17, leaving the table unchanged.
QVR_API int xn_setextfunc(void* object, int slot, xn_extfunc fn) {
  if (slot < 0 || slot >= XN_EXT_SLOTS) {
    qvr::set_error(object, XN_EINDEX);
    return -1;
  }
  set_ext_funcptr(slot, fn);
  return 0;
}

// The trampolines: each returns what the installed function of its slot
// returns, or what the slot's default returns when none is installed. They
// add no failure of their own.
QVR_API char* _xn_ext_getenv(const char* name) { return pick(XN_EXT_GETENV, &xn_ext_getenv)(name); }
QVR_API int* _xn_ext_errno(void* object) { return pick(XN_EXT_ERRNO, &xn_ext_errno)(object); }
QVR_API int _xn_ext_fclose(FILE* s) { return pick(XN_EXT_FCLOSE, &crt_fclose)(s); }
QVR_API int _xn_ext_feof(FILE* s) { return pick(XN_EXT_FEOF, &xn_ext_feof)(s); }
QVR_API int _xn_ext_ferror(FILE* s) { return pick(XN_EXT_FERROR, &xn_ext_ferror)(s); }
QVR_API int _xn_ext_fgetc(FILE* s) { return pick(XN_EXT_FGETC, &xn_ext_fgetc)(s); }
QVR_API char* _xn_ext_fgets(char* b, int n, FILE* s) { return pick(XN_EXT_FGETS, &xn_ext_fgets)(b, n, s); }
QVR_API FILE* _xn_ext_fopen(const char* p, const char* m) { return pick(XN_EXT_FOPEN, &xn_ext_fopen)(p, m); }
QVR_API void _xn_ext_free(void* p) { pick(XN_EXT_FREE, &xn_ext_free)(p); }
QVR_API int _xn_ext_fseek(FILE* s, long o, int w) { return pick(XN_EXT_FSEEK, &xn_ext_fseek)(s, o, w); }
QVR_API long _xn_ext_ftell(FILE* s) { return pick(XN_EXT_FTELL, &xn_ext_ftell)(s); }
QVR_API size_t _xn_ext_fwrite(const void* d, size_t z, size_t n, FILE* s) {
  return pick(XN_EXT_FWRITE, &xn_ext_fwrite)(d, z, n, s);
}
QVR_API int _xn_ext_getc(FILE* s) { return pick(XN_EXT_GETC, &xn_ext_getc)(s); }
QVR_API void* _xn_ext_malloc(size_t n) { return pick(XN_EXT_MALLOC, &xn_ext_malloc)(n); }
QVR_API int _xn_ext_ungetc(int c, FILE* s) { return pick(XN_EXT_UNGETC, &xn_ext_ungetc)(c, s); }
QVR_API int _xn_ext_putenv(char* s) { return pick(XN_EXT_PUTENV, &xn_ext_putenv)(s); }
QVR_API int _xn_ext_currdate(xn_daterec* d) { return pick(XN_EXT_CURRDATE, &xn_ext_currdate)(d); }
QVR_API int _xn_ext_currtime(xn_timerec* t) { return pick(XN_EXT_CURRTIME, &xn_ext_currtime)(t); }

namespace qvr {

// Stores the number through the errno hook; nothing for a NULL object.
void set_error(void* object, int number) {
  if (object == nullptr) return;
  int* p = _xn_ext_errno(object);
  if (p != nullptr) *p = number;
}

}  // namespace qvr
