// AllocFail for qvrrun: through the C-library table's malloc, calloc and
// realloc slots.
#include "runtime/core/cxlib.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/alloc_fail_state.h"

namespace qvr::test {

namespace {
const int kSlots[3] = {CX_MALLOC, CX_CALLOC, CX_REALLOC};
}

AllocFail AllocFail::runtime(long nth) {
  arm(nth);
  Slot saved[3];
  // The old entries must be read before the hooks overwrite them, in the kSlots order that the
  // restore uses.
  for (int i = 0; i < 3; ++i) saved[i] = cx_table[kSlots[i]];
  cx_table[CX_MALLOC] = reinterpret_cast<qvr::cx_slot>(&alloc_state::failing_malloc);
  cx_table[CX_CALLOC] = reinterpret_cast<qvr::cx_slot>(&alloc_state::failing_calloc);
  cx_table[CX_REALLOC] = reinterpret_cast<qvr::cx_slot>(&alloc_state::failing_realloc);
  // By the time this runs the local array is gone, so it works from the guard's own copy.
  return AllocFail(saved, 3, [](const Slot* s) {
    for (int i = 0; i < 3; ++i) cx_table[kSlots[i]] = s[i];
  });
}

}  // namespace qvr::test
