// The OS layer under threads: a mutex abandoned by a thread that ended, the
// mutex excluding other threads, the signal table and the password record
// used from many threads at once, and per-thread lookup records.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "oslib/oslib.h"
#include "qvrrun/oslib.h"

namespace {

TEST(OsMutexThreads, AbandonedMutexReportsOnceAndStaysUsable) {
  osmtx* m = nullptr;
  ASSERT_EQ(osmtxcreate(&m, "abandoned", 0), 0);
  std::thread t([m] {
    EXPECT_EQ(osmtxlock(m), 0);
    EXPECT_EQ(osmtxlock(m), 0);  // held twice when the thread ends
  });
  t.join();
  EXPECT_EQ(osmtxlock(m), -1) << "abandoned";
  // Not left held: another thread can take it, and so can this one.
  std::thread u([m] {
    EXPECT_EQ(osmtxlock(m), 0);
    EXPECT_EQ(osmtxunlock(m), 0);
  });
  u.join();
  EXPECT_EQ(osmtxlock(m), 0);
  EXPECT_EQ(osmtxunlock(m), 0);
  EXPECT_EQ(osmtxfree(m), 0);
}

TEST(OsMutexThreads, ExcludesOtherThreads) {
  osmtx* m = nullptr;
  ASSERT_EQ(osmtxcreate(&m, "counter", 0), 0);
  long counter = 0;  // guarded by m only
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; i++) {
    ts.emplace_back([&] {
      for (int k = 0; k < 2000; k++) {
        ASSERT_EQ(osmtxlock(m), 0);
        ASSERT_EQ(osmtxlock(m), 0);
        counter++;
        osmtxunlock(m);
        osmtxunlock(m);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 8 * 2000);
  EXPECT_EQ(osmtxfree(m), 0);
}

void h1(int) {}
void h2(int) {}

TEST(OsSignalThreads, ConcurrentSettersSeeEveryPreviousValue) {
  const int sig = 22;
  ossignal(sig, &h1);
  std::atomic<int> seen_bad{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; i++) {
    ts.emplace_back([&, i] {
      for (int k = 0; k < 5000; k++) {
        ossighandler prev = ossignal(sig, (i + k) % 2 ? &h1 : &h2);
        if (prev != &h1 && prev != &h2) seen_bad++;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(seen_bad.load(), 0);
}

TEST(OsUserThreads, RecordRebuiltFromManyThreads) {
  std::string want = _sqgetuser();
  std::atomic<int> wrong{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; i++) {
    ts.emplace_back([&] {
      for (int k = 0; k < 300; k++) {
        if (want != _sqgetuser()) wrong++;
        if (pwbyname(want.c_str()) == nullptr) wrong++;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(OsHostThreads, LookupRecordsArePerThread) {
  nt_hostent* mine = nt_hostbyname("127.0.0.1");
  ASSERT_NE(mine, nullptr);
  nt_hostent* theirs = nullptr;
  std::thread t([&] {
    theirs = nt_hostbyname("10.9.8.7");
    ASSERT_NE(theirs, nullptr);
  });
  t.join();
  EXPECT_NE(mine, theirs);
  in_addr want{};
  inet_pton(AF_INET, "127.0.0.1", &want);
  EXPECT_EQ(memcmp(mine->h_address, &want, 4), 0) << "another thread's lookup overwrote ours";
}

}  // namespace
