// The locale environment under threads: many threads making their first
// runtime call at once set the client locale up once and all see it; later
// calls take no lock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/core/tls.h"
#include "support/installation_tree.h"
#include "values/locenv/xnvenv.h"

namespace {

std::atomic<int> lco_opens{0};
FILE* counting_fopen(const char* path, const char* mode) {
  if (strstr(path, ".lco") != nullptr) lco_opens++;
  return fopen(path, mode);
}

TEST(LocaleThreads, ConcurrentFirstCallsSetUpOnce) {
  ASSERT_NE(valstateget(), nullptr);
  // Both locales named, so the set-ups put nothing into the process
  // environment.
  ASSERT_EQ(rt_qvr_putenv("CLIENT_LOCALE=en_US.1252"), 0);
  ASSERT_EQ(rt_qvr_putenv("DB_LOCALE=en_US.1252"), 0);
  // One set-up alone, for the number of object opens it makes.
  qvr::cx_slot saved = cx_table[CX_FOPEN];
  rt_qorvcexp(CX_FOPEN, reinterpret_cast<void*>(&counting_fopen), 0);
  xnv_resetfortest();
  lco_opens = 0;
  ASSERT_EQ(xnv_envinit(XNV_CLIENT), 0);
  int one = lco_opens.load();
  ASSERT_GT(one, 0);
  xnv_resetfortest();
  lco_opens = 0;
  constexpr int kThreads = 16;
  std::atomic<int> go{0}, failures{0};
  std::vector<xn_locrec*> seen(kThreads, nullptr);
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; i++) {
    ts.emplace_back([&, i] {
      while (go.load() == 0) {
      }
      if (sqgetctx() == nullptr) failures++;
      seen[static_cast<size_t>(i)] = xnv_env.locale;
    });
  }
  go = 1;
  for (auto& t : ts) t.join();
  rt_qorvcexp(CX_FOPEN, reinterpret_cast<void*>(saved), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(lco_opens.load(), one);  // the set-up ran once
  for (xn_locrec* l : seen) EXPECT_EQ(l, seen[0]);
  EXPECT_NE(seen[0], nullptr);
  EXPECT_NE(xnv_env.modesdone & XNV_CLIENT, 0);
}

}  // namespace
