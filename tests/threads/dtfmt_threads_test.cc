// Formatted DATETIME and INTERVAL text from many threads at once: the first
// use of the day and month names races to load them, and every thread must
// see them whole and get the same texts as one thread alone.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qvrrun/dates.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "values/locenv/xnvenv.h"
#include "values/time/datenames.h"

namespace {

TEST(DtFmtThreads, FirstUseFromManyThreadsLoadsTheNamesOnce) {
  std::string x = std::string(QVR_TEST_DIST) + "/xnv/";
  setenv("XN_PATH", (x + "lc11;" + x + "cv9;" + x + "cm3").c_str(), 0);
  ASSERT_NE(valstateget(), nullptr);
  ASSERT_EQ(rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST), 0);
  ASSERT_EQ(rt_qvr_putenv("CLIENT_LOCALE=en_US.8859-1"), 0);
  ASSERT_EQ(xnv_envinit(XNV_CLIENT), 0);
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  const int kThreads = 8;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      if (valstateget() == nullptr) {
        failures++;
        return;
      }
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        intv_rec v;
        v.qual = TU_DTENCODE(7, TU_DAY, TU_HOUR);
        std::string text = std::to_string(t * 1000 + i) + " 07";
        char want[32], out[32];
        snprintf(want, sizeof want, "%02d/07", t * 1000 + i);
        if (incvfmtasc(text.c_str(), "%d %H", &v) != 0 || intofmtasc(&v, out, sizeof out, "%d/%H") != 0 ||
            std::string(out) != want)
          failures++;
        dtime_rec d;
        d.qual = TU_DTENCODE(14, TU_YEAR, TU_SECOND);
        if (dtcvfmtasc("1999-12-31 10:11:12", "%Y-%m-%d %H:%M:%S", &d) != 0 ||
            dttofmtasc(&d, out, 31, "%d.%m.%Y %H") != 0 || std::string(out) != "31.12.1999 10")
          failures++;
      }
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(failures.load(), 0);
  const datenames* n = datenamesget();
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->day[0], "Sunday");
  EXPECT_STREQ(n->mon[11], "December");
}

}  // namespace
