// AllocFail for qvrloc: through the library's malloc hook.
#include "qvrloc.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/alloc_fail_state.h"

namespace qvr::test {

AllocFail AllocFail::locale(long nth) {
  arm(nth);
  set_ext_funcptr(XN_EXT_MALLOC, reinterpret_cast<xn_extfunc>(&alloc_state::failing_malloc));
  // The table has no read side: the guard hands the slot back to the default.
  return AllocFail(nullptr, 0, [](const Slot*) { set_ext_funcptr(XN_EXT_MALLOC, nullptr); });
}

}  // namespace qvr::test
