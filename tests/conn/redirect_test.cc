// A server's request to continue on another server (reply 86, read into
// the thread's reconnect block) as DATABASE acts on it: in implicit mode the
// implicit connection moves to the named server when the client's own
// directory lists it; a server the directory does not list, or any server
// while the process works with explicit connections, is refused with -1808
// and the connection stays where it was.
#include <gtest/gtest.h>

#include <string>

#include "connfixture.h"
#include "qvrrun/stmt.h"
#include "runtime/core/cxlib.h"

namespace qvr::test {
namespace {

class Redirect : public ConnWorld {
 protected:
  void SetUp() override {
    ConnWorld::SetUp();
    make_db("db1");
    make_db("db2");
    if (connreg_peek().procmode == MODE_EXPLICIT) {  // leave explicit mode first
      ASSERT_EQ(connect("db1@srv1", "x"), 0);
      ASSERT_EQ(disconnect(CONN_ALL), 0);
    }
  }
  // What reply 86 would have left in the thread's reconnect block.
  static void asked(const char* server, const char* database, int kind) {
    sqlctx* c = sqgetctx();
    dbopenrec* b = redirectget(c);
    ASSERT_NE(b, nullptr);
    auto dup = [](const char* s) -> char* {
      if (s == nullptr) return nullptr;
      char* d = static_cast<char*>(cx_malloc(strlen(s) + 1));
      strcpy(d, s);
      return d;
    };
    cx_free(b->server);
    cx_free(b->database);
    b->server = dup(server);
    b->database = dup(database);
    b->kind = kind;
    b->flags = 3;
    c->reconnect_pending = 1;
  }
  static const char* server_of_current() {
    sqlconn* c = sqgetctx()->curconn;
    return c != nullptr ? c->server : nullptr;
  }
};

TEST_F(Redirect, ImplicitConnectionMovesToAListedServer) {
  ASSERT_EQ(_iqdbase("db1", 0), 0) << ca()->sqlerrm;
  ASSERT_STREQ(server_of_current(), "srv1");
  asked("pipe1", "db2", 2);
  EXPECT_EQ(sqredirect(sqgetctx()), 0) << ca()->sqlerrm;
  EXPECT_STREQ(server_of_current(), "pipe1");
  EXPECT_EQ(sqisimplicit(sqgetctx()), 1);
  connreg_view v = connreg_peek();
  EXPECT_EQ(v.hasdefault, 1);
  EXPECT_EQ(v.procmode, MODE_IMPLICIT);
  EXPECT_EQ(exec("create table t (x integer)"), 0) << ca()->sqlerrm;
  EXPECT_EQ(sqredirect(sqgetctx()), 0);  // nothing pending any more
}

TEST_F(Redirect, RefusedRedirects) {
  struct Case {
    const char* what;
    bool explicit_mode;
    const char* server;
    const char* database;
    int code;
    const char* sqlerrm;
  } cases[] = {
      {"a server the directory does not list", false, "elsewhere", "db2", -1808, "@elsewhere"},
      {"a listed server in explicit mode", true, "pipe1", "db2", -1808, "@pipe1"},
      {"a server name longer than a directory name", false, "abcdefghijklmnopqrs", "db2", -408, nullptr},
      {"a database name over 128 characters", false, "pipe1", nullptr, -408, nullptr},
  };
  std::string longdb(129, 'd');
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.explicit_mode) {
      ASSERT_EQ(connect("db1@srv1", "e"), 0) << ca()->sqlerrm;
    } else {
      ASSERT_EQ(_iqdbase("db1", 0), 0) << ca()->sqlerrm;
    }
    rt_sqclrca(sqgetctx());
    asked(k.server, k.database != nullptr ? k.database : longdb.c_str(), 2);
    sqredirect(sqgetctx());
    EXPECT_EQ(code(), k.code);
    if (k.sqlerrm != nullptr) {
      EXPECT_STREQ(ca()->sqlerrm, k.sqlerrm);
      EXPECT_STREQ(server_of_current(), "srv1");  // the connection stayed
    }
    redirectfree(sqgetctx());
    sqlexit();
    if (connreg_peek().procmode == MODE_EXPLICIT) {
      ASSERT_EQ(connect("db1@srv1", "x"), 0);
      ASSERT_EQ(disconnect(CONN_ALL), 0);
    }
  }
}

}  // namespace
}  // namespace qvr::test
