// Boundary entries of the byte and string library: each passes its arguments
// unchanged to the routine of the same name with the rt_ prefix.
#include <stdint.h>

#include "runtime/text/bytes.h"
#include "common/export.h"
#include "runtime/core/guard.h"

// Keeps C++ exceptions from crossing the exported boundary: a catch-all on each function turns a
// throw into a fixed result, -1 for integers, 0.0 for doubles, null for the pointer and a plain
// return for void routines. Arguments are not checked here, so null and length rules are those of
// the rt_ routines.
QVR_API int32_t ldlong(const char* p) try { return rt_ldlong(p); } catch (...) { return -1; }
QVR_API int32_t stlong(int32_t v, char* p) try { return rt_stlong(v, p); } catch (...) { return -1; }
QVR_API int bycmpr(const char* a, const char* b, int n) try { return rt_bycmpr(a, b, n); } catch (...) { return -1; }
QVR_API void bycopy(const char* source, char* target, int n) try { rt_bycopy(source, target, n); } catch (...) {}
QVR_API int byleng(const char* field, int n) try { return rt_byleng(field, n); } catch (...) { return -1; }
QVR_API int charcmp(const char* a, int alen, const char* b, int blen) try {
  return rt_charcmp(a, alen, b, blen);
} catch (...) { return -1; }
QVR_API int ldchar(const char* field, int n, char* target) try { return rt_ldchar(field, n, target); } catch (...) { return -1; }
QVR_API void stchar(const char* text, char* field, int n) try { rt_stchar(text, field, n); } catch (...) {}
QVR_API void stcat(const char* text, char* target) try { rt_stcat(text, target); } catch (...) {}
QVR_API int stcmpr(const char* a, const char* b) try { return rt_stcmpr(a, b); } catch (...) { return -1; }
QVR_API void stcopy(const char* text, char* target) try { rt_stcopy(text, target); } catch (...) {}
QVR_API int stleng(const char* text) try { return rt_stleng(text); } catch (...) { return -1; }
QVR_API char* stchr(const char* text, char c) try { return rt_stchr(text, c); } catch (...) { return nullptr; }
// The catch path does not write isnull, so a caller should read the flag only after a normal
// return.
QVR_API double ldfltnull(const char* p, int16_t* isnull) try { return rt_ldfltnull(p, isnull); } catch (...) { return 0.0; }
QVR_API void stfltnull(double v, char* p, int16_t isnull) try { rt_stfltnull(v, p, isnull); } catch (...) {}
QVR_API double lddblnull(const char* p, int16_t* isnull) try { return rt_lddblnull(p, isnull); } catch (...) { return 0.0; }
QVR_API void stdblnull(double v, char* p, int16_t isnull) try { rt_stdblnull(v, p, isnull); } catch (...) {}
// Works in place, so where the locale's conversion lengthens text, the caller's buffer must hold
// the longer result.
QVR_API int rdownshift(char* text) try { return rt_rdownshift(text); } catch (...) { return -1; }
QVR_API int rupshift(char* text) try { return rt_rupshift(text); } catch (...) { return -1; }
// A failed call leaves the loaded flag clear, so a later call tries again.
QVR_API int rldctype(void) try { return rt_rldctype(); } catch (...) { return -1; }
// "SELECT" is lowered to "select", found by binary search and gives 0; a 40-byte word gives -1
// before any lookup.
QVR_API int a_kwcheck(const char* word) try { return rt_a_kwcheck(word); } catch (...) { return -1; }
// The pointer carries no size, so out must have room for 56 bytes.
QVR_API void tblobstore(const void* desc, unsigned char* out) try { rt_tblobstore(desc, out); } catch (...) {}
