// Sixteen threads, each with its own named connection to the stand-in
// server, run statements at the same time: each sees the results of its own
// database only, and the registry ends empty.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/conn/connfixture.h"

namespace qvr::test {
namespace {

class ConnThreads : public ConnWorld {};

TEST_F(ConnThreads, SixteenThreadsEachOnTheirOwnConnection) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 5;
  for (int i = 0; i < kThreads; ++i) make_db("t" + std::to_string(i));
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &failures] {
      std::string& why = failures[i];
      std::string name = "c" + std::to_string(i);
      std::string target = "t" + std::to_string(i) + "@srv1";
      if (connect(target.c_str(), name.c_str()) != 0) {
        why = "connect " + std::to_string(code()) + " " + ca()->sqlerrm;
        return;
      }
      if (exec("create table t (x integer)") != 0) {
        why = "create " + std::to_string(code());
        return;
      }
      // Each thread inserts a count of rows of its own and finds exactly
      // those again: another connection's rows never show.
      std::string insert = "insert into t select x from (with recursive c(x) as (select 1 union all "
                           "select x + 1 from c) select x from c limit " +
                           std::to_string(i + 1) + ")";
      for (int r = 0; r < kRounds; ++r) {
        int rows = -1;
        if (exec(insert.c_str(), &rows) != 0 || rows != i + 1) {
          why = "insert round " + std::to_string(r) + ": " + std::to_string(code()) + " rows " +
                std::to_string(rows);
          return;
        }
        if (exec("delete from t", &rows) != 0 || rows != i + 1) {
          why = "delete round " + std::to_string(r) + ": " + std::to_string(code()) + " rows " +
                std::to_string(rows);
          return;
        }
        if (qvr_getcur_conn_name() == nullptr || name != qvr_getcur_conn_name()) {
          why = "current connection changed";
          return;
        }
      }
      if (disconnect(CONN_CURRENT) != 0) why = "disconnect " + std::to_string(code());
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
  EXPECT_EQ(connreg_peek().named, 0);
}

// Threads racing for the same names: each name is made exactly once, and a
// connection another thread holds is never taken.
TEST_F(ConnThreads, RacingForOneNameMakesOneConnection) {
  make_db("db1");
  constexpr int kThreads = 8;
  std::vector<int> codes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([i, &codes] {
      codes[i] = connect("db1@srv1", "shared");
      if (codes[i] == 0) {
        exec("create table t (x integer)");
        disconnect(CONN_NAMED, "shared");
      } else {
        codes[i] = code();
      }
    });
  for (auto& t : threads) t.join();
  int made = 0;
  for (int c : codes) {
    if (c == 0) ++made;
    else EXPECT_EQ(c, -1802);
  }
  EXPECT_GE(made, 1);
  EXPECT_EQ(connreg_peek().named, 0);
}

// sqlexit on one thread closes what that thread may close: a connection
// another thread holds stays with it and keeps working.
TEST_F(ConnThreads, ExitLeavesAnotherThreadsConnectionAlone) {
  make_db("db1");
  make_db("db2");
  std::atomic<int> step{0};
  std::string why;
  std::thread other([&] {
    if (connect("db2@srv1", "theirs") != 0) why = "connect " + std::to_string(code());
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    if (why.empty() && exec("create table t (x integer)") != 0) why = "statement " + std::to_string(code());
    if (why.empty() && disconnect(CONN_CURRENT) != 0) why = "disconnect " + std::to_string(code());
  });
  while (step.load() != 1) std::this_thread::yield();
  ASSERT_EQ(connect("db1@srv1", "mine"), 0) << ca()->sqlerrm;
  EXPECT_EQ(sqlexit(), 0);
  EXPECT_EQ(connreg_peek().named, 1);  // theirs
  step = 2;
  other.join();
  EXPECT_EQ(why, "");
  EXPECT_EQ(connreg_peek().named, 0);
}

}  // namespace
}  // namespace qvr::test
