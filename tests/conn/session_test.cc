// Session control against the stand-in server: the break callback's
// decision table, sqlbreak during a long statement (the urgent byte reaches
// the server, which cancels the statement), sqldone, sqlstart and the
// WHENEVER STOP report.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "connfixture.h"

namespace qvr::test {
namespace {

// Runs far longer than any test waits, unless the server cancels it.
constexpr const char* kLong =
    "insert into t select x from (with recursive c(x) as "
    "(select 1 union all select x + 1 from c) select x from c limit 2000000000)";

std::atomic<int> phases[3];
std::atomic<int> breaks{0};

void count_phase(int phase) {
  if (phase >= 0 && phase < 3) ++phases[phase];
}

// Interrupts at each time-out of the wait, as an application's break
// callback would on a user's request.
void interrupt_on_timeout(int phase) {
  count_phase(phase);
  if (phase == 2) {
    sqlbreak();
    ++breaks;
  }
}

class Session : public ConnWorld {
 protected:
  void SetUp() override {
    ConnWorld::SetUp();
    make_db("db1");
    for (auto& p : phases) p = 0;
    breaks = 0;
  }
};

TEST_F(Session, BreakCallbackDecisionTable) {
  EXPECT_EQ(sqlbreakcallback(100, count_phase), -437);  // no current connection
  EXPECT_EQ(code(), -437);
  EXPECT_EQ(sqlbreak(), 1);
  ASSERT_EQ(connect("db1@srv1", "a"), 0) << ca()->sqlerrm;
  sqlconn* c = sqgetctx()->curconn;
  struct Case {
    int timeout;
    void (*cb)(int);
    int result;
    int stored_timeout;
    bool stored_cb;
  } cases[] = {
      {-1, nullptr, 0, -1, false},       // removes nothing that is not there
      {-1, count_phase, -438, -1, false},
      {-2, count_phase, -435, -1, false},
      {-2, nullptr, -435, -1, false},
      {0, nullptr, -436, -1, false},
      {250, nullptr, -436, -1, false},
      {0, count_phase, 0, 0, true},
      {250, count_phase, 0, 250, true},
      {-1, nullptr, 0, -1, false},       // removes the callback
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.timeout << (k.cb != nullptr ? " with" : " without") << " callback");
    EXPECT_EQ(sqlbreakcallback(k.timeout, k.cb), k.result);
    EXPECT_EQ(code(), k.result);
    if (k.result == 0) {
      EXPECT_EQ(c->brktimeout, k.stored_timeout);
      EXPECT_EQ(c->brkcallback != nullptr, k.stored_cb);
    }
  }
}

TEST_F(Session, CallbackRunsAroundEachWait) {
  ASSERT_EQ(connect("db1@srv1", "a"), 0) << ca()->sqlerrm;
  ASSERT_EQ(sqlbreakcallback(0, count_phase), 0);  // a zero time-out is accepted
  ASSERT_EQ(exec("create table t (x integer)"), 0) << ca()->sqlerrm;
  EXPECT_GE(phases[1].load(), 1);
  EXPECT_GE(phases[0].load(), 1);
  EXPECT_EQ(sqldone(), 0);  // the reply was read
}

TEST_F(Session, BreakDuringALongStatementReachesTheServer) {
  ASSERT_EQ(connect("db1@srv1", "a"), 0) << ca()->sqlerrm;
  ASSERT_EQ(exec("create table t (x integer)"), 0) << ca()->sqlerrm;
  ASSERT_EQ(sqlbreakcallback(100, interrupt_on_timeout), 0);
  EXPECT_EQ(exec(kLong), -213) << ca()->sqlerrm;
  EXPECT_GE(breaks.load(), 1);
  EXPECT_EQ(sqldone(), 0);
  // The connection goes on; nothing of the cancelled insert is there.
  ASSERT_EQ(sqlbreakcallback(-1, nullptr), 0);
  int rows = -1;
  EXPECT_EQ(exec("delete from t", &rows), 0) << ca()->sqlerrm;
  EXPECT_EQ(rows, 0);
}

TEST_F(Session, SqlstartMakesTheImplicitConnection) {
  set("QUORVANTSERVER", "srv1");
  if (connreg_peek().procmode == MODE_EXPLICIT) {  // leave explicit mode first
    ASSERT_EQ(connect("db1@srv1", "x"), 0);
    ASSERT_EQ(disconnect(CONN_ALL), 0);
  }
  EXPECT_EQ(sqlstart(), 0) << ca()->sqlerrm;
  EXPECT_EQ(fnforkflag(), 1);
  EXPECT_EQ(sqisimplicit(sqgetctx()), 1);
  EXPECT_EQ(sqldetach(), 0);
  EXPECT_EQ(fnforkflag(), 0);
  EXPECT_EQ(sqgetctx()->curconn, nullptr);
  EXPECT_EQ(connreg_peek().hasdefault, 0);
}

TEST_F(Session, StopReportsSqlca) {
  ASSERT_EQ(connect("db1@srv1", "a"), 0) << ca()->sqlerrm;
  ASSERT_EQ(exec("insert into nosuch values (1)"), -206);
  testing::internal::CaptureStderr();
  _iqstop();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("\nProgram stopped by WHENEVER STOP\nsqlca:\n sqlcode:-206\n sqlerrm: '", 0), 0u) << out;
  EXPECT_NE(out.find("\n sqlerrd:\n sqlerrd(1)="), std::string::npos) << out;
  EXPECT_NE(out.find("\n        (6)="), std::string::npos) << out;
  EXPECT_NE(out.find("\n sqlwarn.sqlwarn0:"), std::string::npos) << out;
  EXPECT_NE(out.find("\n        .sqlwarn7:"), std::string::npos) << out;
  EXPECT_EQ(out.back(), '\n');
}

}  // namespace
}  // namespace qvr::test

namespace qvr::test {
namespace {

// The pipe has no urgent data: sqlbreak fails, every time alike, and the
// connection goes on.
TEST_F(Session, BreakOverThePipeFailsAndLeavesTheConnection) {
  ASSERT_EQ(connect("db1@pipe1", "p"), 0) << ca()->sqlerrm;
  EXPECT_EQ(sqlbreak(), -25579);
  EXPECT_EQ(sqlbreak(), -25579);  // the urgent buffer went back for the next one
  EXPECT_EQ(exec("create table t (x integer)"), 0) << ca()->sqlerrm;
}

}  // namespace
}  // namespace qvr::test
