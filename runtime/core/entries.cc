// Entries of the library boundary that do more than forward: freeing memory
// handed to the application, the byte fill, the C-library slot setter and the
// accessors of process-wide statement settings.
#include <stdint.h>

#include "runtime/core/cxlib.h"
#include "common/export.h"
#include "runtime/core/tls.h"
#include "runtime/core/guard.h"

namespace {
int16_t fet_buf_size = 4096;  // FET_BUF_SIZE
int16_t fet_arr_size = 0;
int16_t opt_msg = 0;          // OPTMSG
int dbfltprec = 16;           // decimals of FLOAT and SMALLFLOAT values in text
}  // namespace

// Gives back memory the runtime handed out: kinds 2 and 3 are freed, any
// other kind is left alone.
QVR_API void SqlFreeMem(void* p, int kind) try {
  if (kind == 2 || kind == 3) cx_free(p);
} catch (...) {}

// Fills len bytes at to with ch.
QVR_API void byfill(char* to, int len, char ch) try {
  if (to == nullptr || len <= 0) return;
  cx_memset(to, static_cast<unsigned char>(ch), static_cast<size_t>(len));
} catch (...) {}

QVR_API int _qorvcexp(int slot, void* fn, int mode) try { return rt_qorvcexp(slot, fn, mode); } catch (...) { return -1; }

QVR_API int16_t* fnFetBufSize() try { return &fet_buf_size; } catch (...) { return nullptr; }
QVR_API int16_t* fnFetArrSize() try { return &fet_arr_size; } catch (...) { return nullptr; }
QVR_API int16_t* fnOptMsg() try { return &opt_msg; } catch (...) { return nullptr; }
QVR_API int* fndbfltprec() try { return &dbfltprec; } catch (...) { return nullptr; }
