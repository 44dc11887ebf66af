// AllocFail for qvrrun: through the C-library table's malloc slot.
#include "runtime/core/cxlib.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/alloc_fail_state.h"

namespace qvr::test {

AllocFail AllocFail::runtime(long nth) {
  arm(nth);
  qvr::cx_slot saved = cx_table[CX_MALLOC];
  cx_table[CX_MALLOC] = reinterpret_cast<qvr::cx_slot>(&alloc_state::failing_malloc);
  return AllocFail(saved, [](void (*s)()) { cx_table[CX_MALLOC] = s; });
}

}  // namespace qvr::test
