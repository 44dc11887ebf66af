// The runtime stores its hook functions again before every locale call while
// other threads call through the same slots: every call reaches one of the
// functions stored (or the default), and the thread sanitizer sees no
// conflicting access to the slots.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qvrloc.h"

namespace {

std::atomic<long> g_first{0}, g_second{0};
void* first_malloc(size_t n) {
  g_first++;
  return malloc(n);
}
void* second_malloc(size_t n) {
  g_second++;
  return malloc(n);
}

TEST(HookTableThreads, ReinstallWhileOtherThreadsCall) {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0}, nulls{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      while (!stop.load()) {
        void* p = _xn_ext_malloc(32);
        if (p == nullptr) nulls++;
        free(p);
        calls++;
      }
    });
  for (int i = 0; i < 20000; ++i) {
    xn_extfunc f = reinterpret_cast<xn_extfunc>((i & 1) ? &first_malloc : &second_malloc);
    set_ext_funcptr(XN_EXT_MALLOC, (i % 7 == 0) ? nullptr : f);
  }
  stop = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(nulls.load(), 0);
  EXPECT_LE(g_first.load() + g_second.load(), calls.load());
  // The last store holds once the storing has ended.
  set_ext_funcptr(XN_EXT_MALLOC, reinterpret_cast<xn_extfunc>(&first_malloc));
  long before = g_first.load();
  free(_xn_ext_malloc(8));
  EXPECT_EQ(g_first.load(), before + 1);
  set_ext_funcptr(XN_EXT_MALLOC, nullptr);
}

}  // namespace
