// Boundary entries of the byte and string library: each passes its arguments
// unchanged to the routine of the same name with the rt_ prefix.
#include <stdint.h>

#include "runtime/text/bytes.h"
#include "common/export.h"

QVR_API int32_t ldlong(const char* p) { return rt_ldlong(p); }
QVR_API int32_t stlong(int32_t v, char* p) { return rt_stlong(v, p); }
QVR_API int bycmpr(const char* a, const char* b, int n) { return rt_bycmpr(a, b, n); }
QVR_API void bycopy(const char* source, char* target, int n) { rt_bycopy(source, target, n); }
QVR_API int byleng(const char* field, int n) { return rt_byleng(field, n); }
QVR_API int charcmp(const char* a, int alen, const char* b, int blen) {
  return rt_charcmp(a, alen, b, blen);
}
QVR_API int ldchar(const char* field, int n, char* target) { return rt_ldchar(field, n, target); }
QVR_API void stchar(const char* text, char* field, int n) { rt_stchar(text, field, n); }
QVR_API void stcat(const char* text, char* target) { rt_stcat(text, target); }
QVR_API int stcmpr(const char* a, const char* b) { return rt_stcmpr(a, b); }
QVR_API void stcopy(const char* text, char* target) { rt_stcopy(text, target); }
QVR_API int stleng(const char* text) { return rt_stleng(text); }
QVR_API char* stchr(const char* text, char c) { return rt_stchr(text, c); }
QVR_API double ldfltnull(const char* p, int16_t* isnull) { return rt_ldfltnull(p, isnull); }
QVR_API void stfltnull(double v, char* p, int16_t isnull) { rt_stfltnull(v, p, isnull); }
QVR_API double lddblnull(const char* p, int16_t* isnull) { return rt_lddblnull(p, isnull); }
QVR_API void stdblnull(double v, char* p, int16_t isnull) { rt_stdblnull(v, p, isnull); }
QVR_API int rdownshift(char* text) { return rt_rdownshift(text); }
QVR_API int rupshift(char* text) { return rt_rupshift(text); }
QVR_API int rldctype(void) { return rt_rldctype(); }
QVR_API int a_kwcheck(const char* word) { return rt_a_kwcheck(word); }
QVR_API void tblobstore(const void* desc, unsigned char* out) { rt_tblobstore(desc, out); }
