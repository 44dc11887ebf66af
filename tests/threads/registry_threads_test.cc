// The registry stand-in and qvrcfg from several threads at once: handles,
// the parsed-hive cache and writes are shared safely and no write is lost.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "cfg/fixture.h"
#include "platform/registry.h"
#include "qvrcfg.h"

namespace {

// Worker threads write records, read them back, enumerate them and encrypt texts at the same
// moment, keeping all buffers on their own stacks so that a wrong result points at state inside
// the called functions. Every worker counts failures in its own vector element. The main thread
// reads those elements after joining, so they need neither a lock nor an atomic. The record count
// taken after the join shows whether concurrent writes replaced one another.
class RegistryThreads : public RegistryDir {};

TEST_F(RegistryThreads, ConcurrentReadersAndWriters) {
  constexpr int kThreads = 6, kEach = 15;
  std::vector<std::thread> ts;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([t, &failures] {
      for (int i = 0; i < kEach; ++i) {
        QorvSqlHostsExRecord r;
        memset(&r, 0, sizeof r);
        // Thread and round both go into the server name, as in s2_7, so no two writes share a name
        // and the final count must be 6 * 15 = 90.
        snprintf(r.server, sizeof r.server, "s%d_%d", t, i);
        snprintf(r.host, sizeof r.host, "h%d", i);
        if (QorvRegSqlHostsEx(nullptr, 2, 40, 1, &r) != 0) ++failures[t];
        QorvSqlHostsExRecord back;
        memset(&back, 0, sizeof back);
        strcpy(back.server, r.server);
        if (QorvRegSqlHostsEx(nullptr, 1, 40, 1, &back) != 0 || strcmp(back.host, r.host) != 0)
          ++failures[t];
        uint32_t len = 0, count = 0;
        if (QorvRegSqlHostsEnum(nullptr, 40, nullptr, &len, &count) != 0) ++failures[t];
        char date[80];
        strcpy(date, QorvNlLanginfo(1));
        if (strlen(date) != 6) ++failures[t];
      }
    });
  }
  for (auto& t : ts) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  uint32_t len = 0, count = 0;
  ASSERT_EQ(QorvRegSqlHostsEnum(nullptr, 40, nullptr, &len, &count), 0);
  EXPECT_EQ(count, static_cast<uint32_t>(kThreads * kEach)) << "no write lost";
}

TEST_F(RegistryThreads, EnPOnSeveralThreadsKeepsEachCallersResult) {
  std::vector<std::thread> ts;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([t, &bad] {
      std::string user = "user" + std::to_string(t);
      std::string pw = "secret" + std::to_string(t * 7);
      for (int i = 0; i < 2000; ++i) {
        char text[57], back[19];
        EnP(text, pw.data(), user.c_str(), 1);
        // Decoding with the same user must give this thread's password back; thread 2 uses
        // secret14, which no other thread does.
        EnP(text, back, user.c_str(), 2);
        if (pw != back) ++bad[t];
      }
    });
  }
  for (auto& t : ts) t.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
