// The per-call locale check of the entries once the thread's context is
// ready: it costs nothing while nothing changes, but a slot replaced in the
// C-library table, a hook stored in the locale library behind the runtime's
// back and a host's change of the locale mode all take effect at the very
// next call; and the ready path allocates nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "qvrloc.h"
#include "qvrrun/status.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"

namespace {

std::atomic<int> table_mallocs{0}, foreign_mallocs{0};
void* table_malloc(size_t n) {
  table_mallocs++;
  return malloc(n);
}
void* foreign_malloc(size_t n) {
  foreign_mallocs++;
  return malloc(n);
}

// The thread's context made and its check passed twice, so the next call
// takes the ready path; the allocator slot is put back at the end.
class EntryCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = cx_table[CX_MALLOC];
    ASSERT_NE(sqgetctx(), nullptr);
    ASSERT_NE(sqgetctx(), nullptr);
    table_mallocs = 0;
    foreign_mallocs = 0;
  }
  void TearDown() override {
    rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(saved_), 0);
    xnv_env.mode = XNV_CLIENT;
    sqgetctx();
  }
  qvr::cx_slot saved_ = nullptr;
};

TEST_F(EntryCheck, ReadyPathAllocatesNothing) {
  rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(&table_malloc), 0);
  sqlca_t* first = fnsqlca();
  for (int i = 0; i < 10000; i++) ASSERT_EQ(fnsqlca(), first);
  EXPECT_EQ(table_mallocs.load(), 0);
}

// A slot replaced after the thread's last check reaches the locale library's
// hook at the next entry of this thread, and of any other.
TEST_F(EntryCheck, ReplacedTableSlotReachesTheLocaleLibraryAtTheNextCall) {
  rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(&table_malloc), 0);
  ASSERT_NE(fnsqlca(), nullptr);
  free(_xn_ext_malloc(8));
  EXPECT_EQ(table_mallocs.load(), 1);
  rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(saved_), 0);
  std::thread other([] { ASSERT_NE(sqgetctx(), nullptr); });
  other.join();
  free(_xn_ext_malloc(8));
  EXPECT_EQ(table_mallocs.load(), 1);
}

// A hook stored straight into the locale library is replaced by the
// runtime's own at the next entry, as an installation at every call would.
TEST_F(EntryCheck, ForeignHookIsInstalledOverAtTheNextCall) {
  rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(&table_malloc), 0);
  ASSERT_NE(fnsqlca(), nullptr);
  int scratch = 0;
  ASSERT_EQ(xn_setextfunc(&scratch, XN_EXT_MALLOC, reinterpret_cast<xn_extfunc>(&foreign_malloc)), 0);
  free(_xn_ext_malloc(8));
  EXPECT_EQ(foreign_mallocs.load(), 1);
  ASSERT_NE(fnsqlca(), nullptr);
  free(_xn_ext_malloc(8));
  EXPECT_EQ(foreign_mallocs.load(), 1);
  EXPECT_EQ(table_mallocs.load(), 1);
}

// The mode field a host writes is read at every call: a mode that is not
// 1, 2 or 4 fails the check at once, and the ready mode passes again.
TEST_F(EntryCheck, HostWrittenModeIsCheckedAtTheNextCall) {
  xnv_env.mode = 3;
  EXPECT_EQ(sqgetctx(), nullptr);
  EXPECT_EQ(sqgetctx(), nullptr);
  xnv_env.mode = XNV_CLIENT;
  EXPECT_NE(sqgetctx(), nullptr);
}

}  // namespace
