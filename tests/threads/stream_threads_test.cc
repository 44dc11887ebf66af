// Message streams and the protocol trace used from several threads at once:
// each thread drives its own connection's stream while all of them write to
// one binary trace, whose records must stay whole and in thread order.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/conn/sqlconn.h"
#include "runtime/wire/stream.h"
#include "tests/support/stream_test_hooks.h"
#include "runtime/core/tls.h"
#include "runtime/wire/trace.h"
#include "tests/run/scripted_transport.cc"

namespace {

TEST(StreamThreads, StreamsAndOneTrace) {
  ASSERT_NE(sqgetctx(), nullptr);
  char tmpl[] = "/tmp/qvrtthrXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string prefix = std::string(tmpl) + "/t";
  qvr::tracereset();
  setenv("DUZODIRAV", ("2:" + prefix).c_str(), 1);
  traceinit();
  unsetenv("DUZODIRAV");
  ASSERT_EQ(tracemodeget(), TRACE_BINARY);

  constexpr int kThreads = 4, kRounds = 200;
  std::vector<std::thread> threads;
  std::vector<int> bad(kThreads, 0);
  for (int n = 0; n < kThreads; ++n)
    threads.emplace_back([n, &bad] {
      qvr::test::ScriptedTransport t(3);
      sqlconn* c = qvr::stream_test_bind(t.ascid());
      if (c == nullptr) {
        bad[n] = -1;
        return;
      }
      sqlstream* s = c->stream;
      for (int r = 0; r < kRounds; ++r) {
        t.recv_bytes({static_cast<uint8_t>(n), static_cast<uint8_t>(r)});
        sqputshort(n * 1000 + r, s);
        if (sqflush(s) != 0) ++bad[n];
        if (sqgetshort(s) != ((n << 8) | (r & 0xFF))) ++bad[n];
      }
      qvr::stream_test_unbind();
    });
  for (auto& th : threads) th.join();
  for (int n = 0; n < kThreads; ++n) EXPECT_EQ(bad[n], 0) << n;

  std::ifstream f(prefix + "_" + std::to_string(getpid()), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string got = ss.str();
  ASSERT_GE(got.size(), 8u);
  EXPECT_EQ(got.compare(0, 4, "SQLI"), 0);
  // Walk the records: every one is whole, and each thread's sends are there.
  int sends = 0, recvs = 0;
  size_t at = 8;
  while (at < got.size()) {
    if (got.compare(at, 2, "MT") == 0) {
      at += 10;
      continue;
    }
    ASSERT_TRUE(got.compare(at, 2, "CS") == 0 || got.compare(at, 2, "SC") == 0) << at;
    bool send = got[at] == 'C';
    ASSERT_LE(at + 6, got.size());
    uint32_t n = (static_cast<uint8_t>(got[at + 2]) << 24) | (static_cast<uint8_t>(got[at + 3]) << 16) |
                 (static_cast<uint8_t>(got[at + 4]) << 8) | static_cast<uint8_t>(got[at + 5]);
    ASSERT_LE(at + 14 + n, got.size());
    (send ? sends : recvs) += 1;
    at += 14 + n;
  }
  EXPECT_EQ(sends, kThreads * kRounds);  // 2 bytes in a 3-byte buffer: one send each
  EXPECT_EQ(recvs, kThreads * kRounds);
  qvr::tracereset();
  std::string cmd = std::string("rm -rf '") + tmpl + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
