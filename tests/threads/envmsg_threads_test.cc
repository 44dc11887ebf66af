// Threads sharing the environment store, the message files and the
// DBAPICODE maps: each thread keeps its own open message file and block
// cache, the maps are loaded once however many threads translate first, and
// lookups of the store run alongside each other (ThreadSanitizer checks the
// sharing).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "run/envmsg_fixture.h"
#include "runtime/env/apicode.h"

using namespace qvr::testing;

namespace {

TEST(EnvMsgThreads, MessagesMapsAndSettingsFromManyThreads) {
  std::string dist = std::string("QUORVANTDIR=") + QVR_TEST_DIST;
  ASSERT_EQ(rt_qvr_putenv(dist.c_str()), 0);
  ASSERT_EQ(rt_qvr_putenv("DBAPICODE=testmap.map"), 0);
  apimapunload();
  const struct {
    int number;
    const char* text;
  } msgs[] = {{-1803, "The connection does not exist."},
              {-206, "The table %s is not in the database."},
              {-23101, "Unable to load locale categories."},
              {-33501, "The DBAPICODE character map file cannot be opened."}};
  std::atomic<int> bad{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++) {
    ts.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      char out[8];
      // Every thread's first translation may be the one that loads the maps.
      if (apimapsend("ab\x80", out, 3) != 0 || out[0] != 'b' || out[1] != 'a' ||
          static_cast<unsigned char>(out[2]) != 0xFF)
        bad++;
      for (int round = 0; round < 50; round++) {
        const auto& m = msgs[(t + round) % 4];
        char buf[128];
        if (msgtext(m.number, buf, sizeof buf, nullptr, nullptr) != 0 || strcmp(buf, m.text) != 0) bad++;
        const char* d = envget("QUORVANTDIR");
        if (d == nullptr || strcmp(d, QVR_TEST_DIST) != 0) bad++;
        if (envget("DBDATE_NOT_A_SETTING") != nullptr) bad++;
      }
      msgstatefree(valstateget());
    });
  }
  go = true;
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  apimapunload();
  rt_qvr_putenv("DBAPICODE=");
}

}  // namespace
