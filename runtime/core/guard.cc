// What an exported entry does when an exception reaches the library's C
// boundary: the memory error goes into the thread's status.
#include "runtime/core/guard.h"

#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "qvr/sqlerr.h"

namespace qvr {

int entry_memory_status() noexcept {
  try {
    tlsrec* rec = tlspeek();
    if (rec != nullptr && rec->ctx != nullptr) {
      sqsetcode(qvr::sqlerr::kNoMemory);
    } else {
      sqsetfallback();
    }
  } catch (...) {
    sqsetfallback();
  }
  return qvr::sqlerr::kNoMemory;
}

}  // namespace qvr
