// The connection statements end to end against the stand-in server, over
// loopback TCP (srv1) and over the pipe (pipe1): named connections and SET
// CONNECTION, DEFAULT, the implicit connection made by DATABASE, every
// DISCONNECT form, the error codes for unknown, duplicate, busy and missing
// connections, open transactions, thread exit, and the convenience entries.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "connfixture.h"
#include "qvrrun/stmt.h"

namespace qvr::test {
namespace {

class Connect : public ConnWorld, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ConnWorld::SetUp();
    srv_ = GetParam();
    make_db("db1");
    make_db("db2");
  }
  // "db@server" on the server under test.
  std::string at(const char* db) const { return std::string(db) + "@" + srv_; }
  std::string srv_;
};

TEST_P(Connect, NamedConnectionsEachKeepTheirOwnDatabase) {
  ASSERT_EQ(connect(at("db1").c_str(), "a", "u1", "pw1"), 0) << ca()->sqlerrm;
  EXPECT_STREQ(current(), "a");
  EXPECT_STREQ(qvr_getcur_conn_name(), "a");
  EXPECT_EQ(service13(), sqgetctx()->curconn);
  EXPECT_EQ(_iqftodflag(sqgetctx()), 0);  // the stand-in server has the version 6 capabilities
  ASSERT_EQ(exec("create table t (x integer)"), 0) << ca()->sqlerrm;
  ASSERT_EQ(connect(at("db2").c_str(), "b"), 0) << ca()->sqlerrm;
  EXPECT_STREQ(current(), "b");
  connreg_view v = connreg_peek();
  EXPECT_EQ(v.named, 2);
  EXPECT_EQ(v.procmode, MODE_EXPLICIT);
  // a went dormant: db2 has no table t.
  EXPECT_EQ(exec("insert into t values (1)"), -206);
  ASSERT_EQ(setconn(CONN_NAMED, "a"), 0);
  EXPECT_STREQ(current(), "a");
  int rows = -1;
  EXPECT_EQ(exec("insert into t values (1)", &rows), 0) << ca()->sqlerrm;
  EXPECT_EQ(rows, 1);
  // SET CONNECTION restores the warnings the connection was made with.
  sqlconn* a = sqgetctx()->curconn;
  EXPECT_EQ(a->passwd, nullptr);  // not kept after the login
  ASSERT_EQ(setconn(CONN_NAMED, "b"), 0);
  a->warn1 = a->warn2 = a->warn3 = a->warn4 = a->warn6 = 0;
  a->warn7 = 1;
  ASSERT_EQ(setconn(CONN_NAMED, "a"), 0);
  EXPECT_EQ(std::string(&ca()->sqlwarn.sqlwarn0, 8), "W      W");
  ASSERT_EQ(disconnect(CONN_CURRENT), 0);
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(fnforkflag(), 0);
  // Explicit mode: a statement without a current connection makes none.
  EXPECT_EQ(exec("insert into t values (2)"), -1803);
  ASSERT_EQ(disconnect(CONN_NAMED, "b"), 0);
  v = connreg_peek();
  EXPECT_EQ(v.named, 0);
}

TEST_P(Connect, ErrorCodesOfTheConnectionStatements) {
  ASSERT_EQ(connect(at("db1").c_str(), "a"), 0) << ca()->sqlerrm;
  std::string longest(255, 'n'), toolong(256, 'n');
  struct Case {
    const char* what;
    std::function<int()> run;
    int code;
  } cases[] = {
      {"same name again", [&] { return connect(at("db2").c_str(), "a"); }, -1802},
      {"empty target", [&] { return connect("", "e"); }, -1804},
      {"no target", [&] { return connect(nullptr, "e"); }, -1804},
      {"//server form", [&] { return connect(("//" + srv_ + "/db1").c_str(), "e"); }, -1804},
      {"empty name", [&] { return connect(at("db2").c_str(), ""); }, -1805},
      {"name over the limit", [&] { return connect(at("db2").c_str(), toolong.c_str()); }, -1805},
      {"SET to an unknown name", [&] { return setconn(CONN_NAMED, "nosuch"); }, -1803},
      {"SET to an empty name", [&] { return setconn(CONN_NAMED, ""); }, -1805},
      {"SET DEFAULT without one", [&] { return setconn(CONN_DEFAULT); }, -1803},
      {"DISCONNECT an unknown name", [&] { return disconnect(CONN_NAMED, "nosuch"); }, -1803},
      {"DISCONNECT DEFAULT without one", [&] { return disconnect(CONN_DEFAULT); }, -1803},
      {"DISCONNECT the implicit without one", [&] { return disconnect(CONN_IMPLICIT); }, -1803},
      {"implicit in explicit mode",
       [&] {
         _iqconnect(CONN_IMPLICIT, nullptr, nullptr, nullptr, nullptr, 0);
         return code();
       },
       -1811},
      {"CONNECT kind 2",
       [&] {
         _iqconnect(2, const_cast<char*>(at("db2").c_str()), const_cast<char*>("k"), nullptr, nullptr, 0);
         return code();
       },
       -1812},
      {"DISCONNECT kind 6", [&] { return disconnect(6); }, -1812},
      {"SET CONNECTION kind 2", [&] { return setconn(2, "a"); }, -1812},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), c.code) << c.what;
    EXPECT_STREQ(current(), "a") << c.what;  // nothing changed
  }
  // Inside an XA transaction no connection statement runs.
  static int xa_open_word = 1;
  sqgetctx()->xa_rsrc = &xa_open_word;
  EXPECT_EQ(connect(at("db2").c_str(), "x"), -701);
  EXPECT_EQ(setconn(CONN_NAMED, "a"), -701);
  EXPECT_EQ(disconnect(CONN_CURRENT), -701);
  sqgetctx()->xa_rsrc = nullptr;
  EXPECT_STREQ(current(), "a");
  EXPECT_EQ(connreg_peek().named, 1);
  // The longest name the diagnostics hold works.
  ASSERT_EQ(connect(at("db2").c_str(), longest.c_str()), 0) << ca()->sqlerrm;
  EXPECT_EQ(setconn(CONN_NAMED, "a", 1), -1813);  // dormant: a is not current
  ASSERT_EQ(disconnect(CONN_ALL), 0);
  EXPECT_EQ(connreg_peek().named, 0);
  EXPECT_EQ(disconnect(CONN_ALL), -1807);
}

TEST_P(Connect, FailedConnectLeavesTheRegistryAsItWas) {
  if (connreg_peek().procmode != MODE_NONE) {  // start from a process without connections
    ASSERT_EQ(connect(at("db1").c_str(), "x"), 0);
    ASSERT_EQ(disconnect(CONN_ALL), 0);
  }
  EXPECT_LT(connect(at("nosuch").c_str(), "z"), 0);  // the server has no such database
  connreg_view v = connreg_peek();
  EXPECT_EQ(v.named, 0);
  EXPECT_EQ(v.procmode, MODE_NONE);
  EXPECT_EQ(current(), nullptr);
  ASSERT_EQ(connect(at("db1").c_str(), "a"), 0);
  EXPECT_LT(connect(at("nosuch").c_str(), "z"), 0);
  EXPECT_STREQ(current(), "a");  // the thread keeps the connection it had
  EXPECT_EQ(exec("create table t (x integer)"), 0) << ca()->sqlerrm;
  EXPECT_EQ(connreg_peek().named, 1);
}

TEST_P(Connect, DefaultConnection) {
  set("QUORVANTSERVER", srv_.c_str());
  _iqconnect(CONN_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  EXPECT_EQ(connreg_peek().hasdefault, 1);
  EXPECT_EQ(connreg_peek().defmode, MODE_EXPLICIT);
  _iqconnect(CONN_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(code(), -1802);
  ASSERT_EQ(connect(at("db1").c_str(), "a"), 0);
  EXPECT_STREQ(SetConnect(const_cast<char*>("DeFaUlT")), "a");
  EXPECT_EQ(code(), 0);
  EXPECT_EQ(SetConnect(nullptr), std::string("default"));
  EXPECT_EQ(SetConnect(const_cast<char*>("Default1")), std::string("default"));
  EXPECT_EQ(code(), -1803);  // Default1 is a name like any other
  EXPECT_STREQ(ReleaseConnect(const_cast<char*>("a")), "default");
  EXPECT_EQ(code(), 0);
  EXPECT_EQ(connreg_peek().named, 0);
  ASSERT_EQ(disconnect(CONN_DEFAULT), 0);
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(connreg_peek().hasdefault, 0);
}

// DATABASE on a thread without a connection makes the implicit connection
// to the default server.
int database(const char* name) { return _iqdbase(name, 0); }

TEST_P(Connect, ImplicitConnectionByDatabase) {
  set("QUORVANTSERVER", srv_.c_str());
  // The process leaves explicit mode only through DISCONNECT ALL.
  if (connreg_peek().procmode == MODE_EXPLICIT) {
    ASSERT_EQ(database("db1"), -1803);
    ASSERT_EQ(connect(at("db1").c_str(), "x"), 0);
    ASSERT_EQ(disconnect(CONN_ALL), 0);
  }
  ASSERT_EQ(database("db1"), 0) << ca()->sqlerrm;
  connreg_view v = connreg_peek();
  EXPECT_EQ(v.hasdefault, 1);
  EXPECT_EQ(v.defmode, MODE_IMPLICIT);
  EXPECT_EQ(v.procmode, MODE_IMPLICIT);
  EXPECT_EQ(current(), nullptr);  // the implicit connection has no name
  EXPECT_NE(sqgetctx()->curconn, nullptr);
  EXPECT_EQ(sqisimplicit(sqgetctx()), 1);
  EXPECT_EQ(exec("create table t (x integer)"), 0) << ca()->sqlerrm;
  // Named connections are refused while the implicit one is in use.
  EXPECT_EQ(disconnect(CONN_IMPLICIT), 0);
  EXPECT_EQ(sqgetctx()->curconn, nullptr);
  // Implicit mode still: the next statement connects again by itself.
  int rows = -1;
  EXPECT_EQ(database("db1"), 0) << ca()->sqlerrm;
  EXPECT_EQ(exec("insert into t values (5)", &rows), 0) << ca()->sqlerrm;
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(disconnect(CONN_ALL), 0);
  EXPECT_EQ(connreg_peek().procmode, MODE_NONE);
}

TEST_P(Connect, OpenTransactionGuardsSwitchingAndDisconnecting) {
  ASSERT_EQ(connect(at("db1").c_str(), "a"), 0) << ca()->sqlerrm;
  ASSERT_EQ(exec("create table t (x integer)"), 0);
  ASSERT_EQ(connect(at("db2").c_str(), "b"), 0);
  ASSERT_EQ(setconn(CONN_NAMED, "a"), 0);
  ASSERT_EQ(simple(SQ_BEGIN), 0) << ca()->sqlerrm;
  ASSERT_EQ(exec("insert into t values (1)"), 0);
  EXPECT_EQ(connect(at("db2").c_str(), "c"), -1801);
  EXPECT_EQ(setconn(CONN_NAMED, "b"), -1801);
  EXPECT_EQ(setconn(CONN_NAMED, "a"), -1801);  // the current one is probed too
  EXPECT_EQ(setconn(CONN_CURRENT, nullptr, 1), -1800);
  EXPECT_EQ(disconnect(CONN_NAMED, "a"), -1800);
  EXPECT_EQ(disconnect(CONN_ALL), -1800);
  EXPECT_EQ(connreg_peek().named, 2);  // nothing was disconnected
  EXPECT_STREQ(current(), "a");
  ASSERT_EQ(simple(SQ_COMMIT), 0);
  EXPECT_EQ(setconn(CONN_NAMED, "b"), 0);
  // A connection made concurrent may be left with a transaction open.
  ASSERT_EQ(connect(at("db1").c_str(), "k", nullptr, nullptr, 1), 0);
  ASSERT_EQ(simple(SQ_BEGIN), 0);
  EXPECT_EQ(setconn(CONN_NAMED, "b"), 0);
  EXPECT_EQ(disconnect(CONN_ALL), -1800);  // ALL probes the concurrent ones
  ASSERT_EQ(setconn(CONN_NAMED, "k"), 0);
  ASSERT_EQ(simple(SQ_ROLLBACK), 0);
  EXPECT_EQ(disconnect(CONN_ALL), 0);
  EXPECT_EQ(connreg_peek().named, 0);
}

TEST_P(Connect, ConnectionHeldByAnotherThreadIsBusy) {
  std::atomic<int> step{0};
  std::thread other([&] {
    EXPECT_EQ(connect(at("db1").c_str(), "theirs"), 0) << ca()->sqlerrm;
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    // Thread exit gives the connection back; it stays registered.
  });
  while (step.load() != 1) std::this_thread::yield();
  EXPECT_EQ(setconn(CONN_NAMED, "theirs"), -1802);
  EXPECT_EQ(disconnect(CONN_NAMED, "theirs"), -1802);
  EXPECT_EQ(disconnect(CONN_ALL), -1802);
  step = 2;
  other.join();
  EXPECT_EQ(connreg_peek().named, 1);
  ASSERT_EQ(setconn(CONN_NAMED, "theirs"), 0);
  EXPECT_EQ(exec("create table t (x integer)"), 0) << ca()->sqlerrm;
  EXPECT_EQ(disconnect(CONN_NAMED, "theirs"), 0);
}

TEST_P(Connect, ThreadExitRollsBackAndReleases) {
  ASSERT_EQ(connect(at("db1").c_str(), "a"), 0);
  ASSERT_EQ(exec("create table t (x integer)"), 0);
  ASSERT_EQ(setconn(CONN_CURRENT, nullptr, 1), 0);  // dormant: another thread may take it
  EXPECT_EQ(current(), nullptr);
  std::thread other([&] {
    ASSERT_EQ(setconn(CONN_NAMED, "a"), 0) << ca()->sqlerrm;
    ASSERT_EQ(simple(SQ_BEGIN), 0);
    ASSERT_EQ(exec("insert into t values (1)"), 0);
  });
  other.join();
  ASSERT_EQ(setconn(CONN_NAMED, "a"), 0) << ca()->sqlerrm;
  int rows = -1;
  EXPECT_EQ(exec("delete from t", &rows), 0);
  EXPECT_EQ(rows, 0);  // the other thread's insert was rolled back
  EXPECT_EQ(disconnect(CONN_ALL), 0);
}

TEST_P(Connect, GetConnectNamesItsConnections) {
  set("QUORVANTSERVER", srv_.c_str());
  char* n1 = GetConnect();
  ASSERT_NE(n1, nullptr) << ca()->sqlerrm;
  std::string first = n1;
  EXPECT_EQ(first.rfind("Conn", 0), 0u);
  char* n2 = GetConnect();
  ASSERT_NE(n2, nullptr);
  std::string second = n2;
  EXPECT_NE(first, second);
  EXPECT_EQ(second, current());
  EXPECT_EQ(SetConnect(const_cast<char*>(first.c_str())), second);
  EXPECT_EQ(first, current());
  // The name handed back outlives the connection it named.
  char* was = ReleaseConnect(const_cast<char*>(first.c_str()));
  ASSERT_NE(was, nullptr);
  EXPECT_EQ(first, was);
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(ReleaseConnect(const_cast<char*>(second.c_str())), nullptr);
  EXPECT_EQ(code(), 0);
  EXPECT_EQ(connreg_peek().named, 0);
}

TEST_P(Connect, ExitClosesEverything) {
  set("QUORVANTSERVER", srv_.c_str());
  ASSERT_EQ(connect(at("db1").c_str(), "a"), 0);
  ASSERT_EQ(connect(at("db2").c_str(), "b"), 0);
  _iqconnect(CONN_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(code(), 0);
  EXPECT_EQ(sqlexit(), 0);
  connreg_view v = connreg_peek();
  EXPECT_EQ(v.named, 0);
  EXPECT_EQ(v.hasdefault, 0);
  EXPECT_EQ(v.procmode, MODE_NONE);
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(fnforkflag(), 0);
  EXPECT_EQ(zombies(), 0);
  // sqldetach without a connection: DISCONNECT CURRENT's -1803.
  EXPECT_EQ(sqldetach(), -1803);
  ASSERT_EQ(connect(at("db1").c_str(), "a"), 0);
  EXPECT_EQ(sqldetach(), 0);
  EXPECT_EQ(connreg_peek().named, 0);
}

TEST_P(Connect, CyclesLeaveNothingBehind) {
  // One connection first, so that the transport's and the runtime's
  // one-time state exists before counting.
  ASSERT_EQ(connect(at("db1").c_str(), "warm"), 0) << ca()->sqlerrm;
  ASSERT_EQ(disconnect(CONN_NAMED, "warm"), 0);
  int fds = open_fds();
  // Each pipe connection starts a server program of its own: fewer of them.
  const int cycles = srv_ == "pipe1" ? 40 : 500;
  for (int i = 0; i < cycles; ++i) {
    ASSERT_EQ(connect(at("db1").c_str(), "c", "u1", "pw"), 0) << i << " " << ca()->sqlerrm;
    ASSERT_EQ(disconnect(CONN_NAMED, "c"), 0) << i;
  }
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(zombies(), 0);
  EXPECT_EQ(connreg_peek().named, 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, Connect, ::testing::Values("srv1", "pipe1"));

}  // namespace
}  // namespace qvr::test
