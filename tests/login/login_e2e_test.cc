// The login end to end: connection records set up by hand are logged in
// through the whole transport against the stand-in server, over TCP on
// loopback and over the pipe to the local server program, and against a
// scripted server whose answers are wrong. What the stand-in server records
// is compared with the messages worked out by hand; refusals, a server that
// does not listen, broken answers and failed allocations must leave no
// association, no descriptor and no current connection behind, and the
// password must appear in no trace and no dump.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qvrrun/conn.h"
#include "qvrrun/srvinfo.h"
#include "runtime/conn/connreg.h"
#include "runtime/conn/login.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/stream.h"
#include "runtime/wire/trace.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/net.h"
#include "server_names.h"
#include "transport/asf.h"
#include "transport/asfint.h"
#include "transport/dirfixture.h"
#include "transport/peer.h"

namespace qvr::test {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int open_fds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// The text without white space, lower-cased: a hex dump's digits in a row.
std::string squeezed(const std::string& s) {
  std::string o;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') o += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return o;
}

// A connection record as the registry makes one (from the C library's heap,
// which the runtime's table uses too, so that failing the runtime's
// allocations leaves the test's own alone).
sqlconn* newconn(const char* target, const char* user = nullptr, const char* pw = nullptr) {
  auto* c = static_cast<sqlconn*>(calloc(1, sizeof(sqlconn)));
  c->stream = static_cast<sqlstream*>(calloc(1, sizeof(sqlstream)));
  c->target = target != nullptr ? strdup(target) : nullptr;
  c->user = user != nullptr ? strdup(user) : nullptr;
  c->passwd = pw != nullptr ? strdup(pw) : nullptr;
  c->relstmt = 1;
  c->brktimeout = -1;
  c->inuse = 1;
  c->stream->conn = c;
  return c;
}

void freeconn(sqlconn* c) {
  if (c == nullptr) return;
  cx_free(c->target);
  cx_free(c->user);
  cx_free(c->passwd);
  cx_free(c->server);
  cx_free(c->srvhost);
  cx_free(c->stream);
  cx_free(c);
}

int clients() { return asf::asf_globals() != nullptr ? asf::asf_globals()->nclients : 0; }

class LoginE2E : public DirectoryTest {
 protected:
  void SetUp() override {
    // The locale objects of the installation tree, for the first context.
    static const std::string dist = std::string("QUORVANTDIR=") + QVR_TEST_DIST;
    rt_qvr_putenv(dist.c_str());
    DirectoryTest::SetUp();
    allow_all();
    char tmpl[] = "/tmp/qvrloginXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    data_ = tmpl;
    for (const char* n : kServerNames) {
      set(n, "");
      unsetenv(n);
    }
    ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    ASSERT_EQ(sqasfstart(), 0) << sqlcode();
    fds_ = open_fds();
  }
  void TearDown() override {
    finish();
    rt_sqclrca(ctx);
    server_.reset();
    for (const char* n : kServerNames) {
      set(n, "");
      unsetenv(n);
    }
    for (const char* v : {"QVRSERV_DATA", "QVRSERV_USERS", "QVRSERV_RECORD"}) unsetenv(v);
    std::string cmd = "rm -rf '" + data_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    DirectoryTest::TearDown();
  }

  int sqlcode() const { return ctx->sqlca->sqlcode; }
  std::string sqlerrm() const { return ctx->sqlca->sqlerrm; }

  // The stand-in server over TCP (users file and record file when given),
  // entered in the directory as name.
  void tcp_server(const std::string& name = "srv1", const std::string& users = "",
                  const std::string& record = "") {
    std::vector<std::string> argv = {std::string(QVR_TEST_DIST) + "/bin/qvrserv", "--listen", "127.0.0.1:0",
                                     "--data", data_};
    if (!users.empty()) argv.insert(argv.end(), {"--users", users});
    if (!record.empty()) argv.insert(argv.end(), {"--record", record});
    server_ = std::make_unique<Peer>(argv);
    port_ = server_->line();
    ASSERT_FALSE(port_.empty());
    hive_ += entry(name, "vtsoctcp", "127.0.0.1", port_);
    machine_hive(hive_);
    fds_ = open_fds();
  }
  // The local server program through the pipe, entered as name.
  void pipe_server(const std::string& name = "srv1", const std::string& users = "",
                   const std::string& record = "") {
    std::string lib = inst() + "/lib/qvrserv.exe";
    if (access(lib.c_str(), F_OK) != 0) {
      ASSERT_EQ(symlink((std::string(QVR_TEST_DIST) + "/lib/qvrserv.exe").c_str(), lib.c_str()), 0);
    }
    setenv("QVRSERV_DATA", data_.c_str(), 1);
    if (!users.empty()) setenv("QVRSERV_USERS", users.c_str(), 1);
    if (!record.empty()) setenv("QVRSERV_RECORD", record.c_str(), 1);
    hive_ += entry(name, "vtipcpip", short_host(), "qvrserv");
    machine_hive(hive_);
    fds_ = open_fds();
  }
  void server(bool pipe, const std::string& users = "", const std::string& record = "") {
    if (pipe) pipe_server("srv1", users, record);
    else tcp_server("srv1", users, record);
  }
  void default_server(const char* name) { set("QUORVANTSERVER", name); }
  std::string file(const std::string& leaf, const std::string& text) {
    std::string p = data_ + "/" + leaf;
    std::ofstream(p) << text;
    return p;
  }

  // The login as CONNECT runs it: request, identity, current, versions,
  // server environment. 0, or -1; after a failure *owned says whether the
  // record is still the caller's (a dropped connection is freed with it).
  int login(sqlconn* c, bool* owned = nullptr) {
    bool mine = true;
    int rc = -1;
    if (sqlogin(c, nullptr, 0, 0) != 0) {
    } else if (sqsrvident(c->stream->ctl.ascid, c) != 0 || sqconnstart(c) != 0) {
      abandon(c);
    } else if (sqversion() != 0) {
      mine = ctx->curconn == c;
    } else {
      sqsendsrvenv(c);
      rc = sqlcode() == 0 ? 0 : -1;
      mine = ctx->curconn == c;
    }
    if (owned != nullptr) *owned = mine;
    return rc;
  }
  void abandon(sqlconn* c) {
    asfctl a{};
    a.flags = ASF_SYNC;
    a.ascid = c->stream->ctl.ascid;
    asfreq r;
    asf_reqclear(&r, ASF_ABORT);
    r.u.word.flags = ASF_ABORTIVE;
    asf_call(&a, &r);
    c->stream->ctl.ascid = nullptr;
  }
  // Ends the thread's current connection made by login(): orderly release.
  void finish() {
    sqlconn* c = ctx->curconn;
    if (c == nullptr) return;
    asfctl a = c->stream->ctl;
    asfreq r;
    asf_reqclear(&r, ASF_RELEASE);
    EXPECT_EQ(asf_call(&a, &r), 0) << a.asfcode;
    sqsetcurconn(nullptr, ctx);
    freeconn(c);
  }
  // Nothing of a failed login is left: no association, no descriptor, no
  // current connection.
  void expect_clean(const char* what) {
    EXPECT_EQ(clients(), 0) << what;
    EXPECT_EQ(ctx->curconn, nullptr) << what;
    EXPECT_EQ(open_fds(), fds_) << what;
  }

  sqlctx* ctx = nullptr;
  std::string data_, port_, hive_;
  std::unique_ptr<Peer> server_;
  int fds_ = 0;
};

class LoginBothWays : public LoginE2E, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Transport, LoginBothWays, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? std::string("Pipe") : std::string("Tcp"); });

TEST_P(LoginBothWays, LogsInAndLearnsTheServer) {
  server(GetParam());
  default_server("srv1");
  file("beta.db", "");
  file("alpha.db", "");
  sqlconn* c = newconn("alpha@srv1", "u1", "pw1");
  ASSERT_EQ(login(c), 0) << sqlcode() << " " << sqlerrm();
  EXPECT_EQ(ctx->curconn, c);
  EXPECT_STREQ(c->server, "srv1");
  EXPECT_EQ(std::string(c->srvhost), GetParam() ? short_host() : std::string("127.0.0.1"));
  EXPECT_EQ(c->kind, 'v');
  EXPECT_EQ(c->caps, 0x43);  // the stand-in server answers version 9.40
  EXPECT_EQ(c->passwd, nullptr);  // used for the request only
  EXPECT_EQ(clients(), 1);
  sqsrvinfo info;
  ASSERT_EQ(_iqsrvinfo(&info), 0) << sqlcode();
  EXPECT_EQ(info.version, 940);
  EXPECT_STREQ(info.text, "Quorvant stand-in server 9.40");
  char* names[4] = {};
  char buf[64];
  int count = 0;
  ASSERT_EQ(sqgetdbs(&count, names, 4, buf, sizeof buf), 0) << sqlerrm();
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[0], "alpha@srv1");
  EXPECT_STREQ(names[1], "beta@srv1");
  finish();
  EXPECT_EQ(clients(), 0);
}

TEST_P(LoginBothWays, LoginRefusedByTheServer) {
  std::string users = file("users", "u1:right\n");
  server(GetParam(), users);
  default_server("srv1");
  sqlconn* c = newconn("@srv1", "u1", "wrong");
  EXPECT_EQ(sqlogin(c, nullptr, 0, 0), -1);
  EXPECT_EQ(sqlcode(), -951);
  EXPECT_EQ(sqlerrm(), "user or password not accepted");
  EXPECT_EQ(ctx->sqlca->sqlerrd[4], 0);
  EXPECT_EQ(c->stream->ctl.ascid, nullptr);
  EXPECT_EQ(c->passwd, nullptr);
  freeconn(c);
  if (!GetParam()) expect_clean("refused");  // the pipe's child is reaped when its pipe closes
  EXPECT_EQ(clients(), 0);
  // The right password gets in.
  rt_sqclrca(ctx);
  c = newconn("@srv1", "u1", "right");
  ASSERT_EQ(login(c), 0) << sqlcode() << " " << sqlerrm();
}

TEST_F(LoginE2E, ServerNotListening) {
  set("QUORVANTCONTIME", "1");
  hive_ = entry("dead", "vtsoctcp", "127.0.0.1", std::to_string(dead_port()));
  machine_hive(hive_);
  default_server("dead");
  sqlconn* c = newconn("db@dead");
  EXPECT_EQ(sqlogin(c, nullptr, 0, 0), -1);
  EXPECT_EQ(sqlcode(), -908);
  EXPECT_EQ(ctx->sqlca->sqlerrd[1], 61);  // connection refused
  EXPECT_EQ(sqlerrm(), "dead");
  freeconn(c);
  expect_clean("not listening");
}

TEST_F(LoginE2E, TargetsTheLoginRefusesBeforeConnecting) {
  tcp_server();
  default_server("srv1");
  for (const char* t : {"//srv1/db", "db@", "@"}) {
    rt_sqclrca(ctx);
    sqlconn* c = newconn(t);
    EXPECT_EQ(sqlogin(c, nullptr, 0, 0), -1) << t;
    EXPECT_EQ(sqlcode(), -1804) << t;
    freeconn(c);
  }
  // A server the directory does not list.
  rt_sqclrca(ctx);
  sqlconn* c = newconn("db@elsewhere");
  EXPECT_EQ(sqlogin(c, nullptr, 0, 0), -1);
  EXPECT_LT(sqlcode(), 0);
  freeconn(c);
  expect_clean("refused targets");
}

// A database-open block received from a server (the reconnection) may only
// lead to a server of the client's own directory.
TEST_F(LoginE2E, ReceivedBlockOnlyToListedServers) {
  tcp_server();
  default_server("srv1");
  file("db2.db", "");
  char other[] = "nowhere";
  char db2[] = "db2";
  dbopenrec block{};
  block.kind = 2;
  block.flags = 3;
  block.server = other;
  block.database = db2;
  sqlconn* c = newconn("db2@srv1");
  EXPECT_EQ(sqlogin(c, &block, 0, 0), -1);
  EXPECT_EQ(sqlcode(), -25555);
  EXPECT_EQ(sqlerrm(), "nowhere");
  freeconn(c);
  expect_clean("unlisted");
  // Too long for the block's fields: refused as a malformed answer.
  std::string longname(19, 's');
  block.server = longname.data();
  c = newconn("db2@srv1");
  rt_sqclrca(ctx);
  EXPECT_EQ(sqlogin(c, &block, 0, 0), -1);
  EXPECT_EQ(sqlcode(), -408);
  freeconn(c);
  // A listed server: the login goes through with the block's kind.
  char srv1[] = "srv1";
  block.server = srv1;
  c = newconn("db2@srv1");
  rt_sqclrca(ctx);
  ASSERT_EQ(sqlogin(c, &block, 0, 0), 0) << sqlcode() << " " << sqlerrm();
  ASSERT_EQ(sqsrvident(c->stream->ctl.ascid, c), 0);
  ASSERT_EQ(sqconnstart(c), 0);
}

// What the stand-in server records of a login, against the messages worked
// out by hand: the connect request's service record, database-open block and
// environment list; the version exchange (53, 12); the server environment
// list DBTIME=%H as 81, 6 with the body 0006 0002 0006 "DBTIME" 0002 "%H" 0000
// (longest name, longest value, the pair, the first end word).
TEST_P(LoginBothWays, RecordedMessagesMatchTheLayout) {
  std::string record = data_ + "/record.jsonl";
  server(GetParam(), "", record);
  default_server("srv1");
  set("DBTIME", "%H");
  file("db1.db", "");
  sqlconn* c = newconn("db1@srv1", "u1", "Sekr3t-pw");
  ASSERT_EQ(login(c), 0) << sqlcode() << " " << sqlerrm();
  finish();
  server_.reset();  // the TCP server flushes and ends
  std::string rec;
  for (int i = 0; i < 100; ++i) {  // the pipe's server writes as it ends
    rec = slurp(record);
    if (rec.find("\"code\": 81") != std::string::npos) break;
    usleep(20000);
  }
  std::istringstream lines(rec);
  std::vector<std::string> in;
  for (std::string l; std::getline(lines, l);)
    if (l.find("\"dir\": \"in\"") != std::string::npos) in.push_back(l);
  ASSERT_GE(in.size(), 3u) << rec;
  const std::string& hs = in[0];
  for (const char* want :
       {"\"service\": \"qvrserv\"", "\"client_version\": \"7.23.TC2  \"", "\"protocol\": \"sqli\"",
        "\"user\": \"u1\"", "\"password\": \"<given>\"", "\"login\": 1", "\"kind\": 11", "\"flags\": 3",
        "\"database\": \"db1\"", "\"server\": \"srv1\"", "[\"DBPATH\", \"//srv1\"]"})
    EXPECT_NE(hs.find(want), std::string::npos) << want << "\n" << hs;
  EXPECT_NE(in[1].find("[{\"code\": 53, \"name\": \"version\"}, {\"code\": 12"), std::string::npos) << in[1];
  EXPECT_NE(in[2].find("\"items\": [[6, {\"hex\": \"00060002000644425449" "4d4500022548" "0000\"}]]"),
            std::string::npos)
      << in[2];
  EXPECT_EQ(rec.find("Sekr3t-pw"), std::string::npos);
}

// The DUZODIRAV trace and the transport's debug dump of a login with a
// password hold the traffic but never the password, neither as text nor
// as hex digits.
TEST_F(LoginE2E, PasswordInNoTraceAndNoDump) {
  tcp_server();
  default_server("srv1");
  std::string dir = data_ + "/trace";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  setenv("DUZODIRAV", ("1:" + dir + "/t").c_str(), 1);
  qvr::tracereset();
  traceinit();
  // The transport again, with every dump category.
  std::string dump = data_ + "/dump";
  set("QUORVANTASFDBG", ("A:" + dump).c_str());
  {
    asfctl t{};
    t.flags = ASF_SYNC;
    asfreq r;
    asf_reqclear(&r, ASF_TERM);
    ASSERT_EQ(asf_call(&t, &r), 0) << t.asfcode;
    asf_reqclear(&r, ASF_INIT);
    asfproto all{};
    all.mark1 = all.mark2 = -1;
    r.u.init.flags = 0x11;
    r.u.init.nproto = 1;
    r.u.init.protos = &all;
    ASSERT_EQ(asf_call(&t, &r), 0) << t.asfcode;
  }
  const std::string pw = "Zq8-secret-Pw";
  sqlconn* c = newconn("@srv1", "u1", pw.c_str());
  ASSERT_EQ(login(c), 0) << sqlcode() << " " << sqlerrm();
  finish();
  unsetenv("DUZODIRAV");
  qvr::tracereset();
  set("QUORVANTASFDBG", "");
  {
    asfctl t{};
    t.flags = ASF_SYNC;
    asfreq r;
    asf_reqclear(&r, ASF_TERM);
    ASSERT_EQ(asf_call(&t, &r), 0);
    asf_reqclear(&r, ASF_INIT);
    asfproto all{};
    all.mark1 = all.mark2 = -1;
    r.u.init.flags = 0x11;
    r.u.init.nproto = 1;
    r.u.init.protos = &all;
    ASSERT_EQ(asf_call(&t, &r), 0);
  }
  std::string traces;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') traces += slurp(dir + "/" + e->d_name);
    closedir(d);
  }
  std::string dumped = slurp(dump);
  EXPECT_FALSE(dumped.empty()) << "no dump written";
  // 00 35 00 0c as the text trace writes it: bytes below 16 with one digit.
  EXPECT_NE(squeezed(traces).find("0350c"), std::string::npos) << "the version exchange is traced";
  for (const std::string* f : {&traces, &dumped}) {
    EXPECT_EQ(f->find(pw), std::string::npos);
    EXPECT_EQ(squeezed(*f).find(hex(pw)), std::string::npos);
  }
}

TEST_F(LoginE2E, ConnectionTimeAndRetrySettingsReachTheTransport) {
  hive_ = entry("dead", "vtsoctcp", "127.0.0.1", std::to_string(dead_port()));
  machine_hive(hive_);
  default_server("dead");
  set("QUORVANTCONTIME", "1");
  set("QUORVANTCONRETRY", "2");
  sqlconn* c = newconn("@dead");
  EXPECT_EQ(sqlogin(c, nullptr, 0, 0), -1);
  EXPECT_EQ(sqlcode(), -908);
  freeconn(c);
  expect_clean("retries");
}

// Without a current connection the names of every server DBPATH lists are
// gathered, each server logged in on its own; a server that cannot be
// reached is named in sqlerrm and gives -908 after the others were read.
TEST_F(LoginE2E, DatabaseNamesAcrossServers) {
  std::string data1 = data_;
  tcp_server("srv1");
  auto first = std::move(server_);
  std::string d2 = data_ + "/two";
  ASSERT_EQ(mkdir(d2.c_str(), 0700), 0);
  data_ = d2;
  tcp_server("srv2");
  data_ = data1;
  file("a1.db", "");
  file("two/b2.db", "");
  file("two/a2.db", "");
  hive_ += entry("dead", "vtsoctcp", "127.0.0.1", std::to_string(dead_port()));
  machine_hive(hive_);
  default_server("srv1");
  set("QUORVANTCONTIME", "1");
  set("DBPATH", "//srv2");
  char* names[8] = {};
  char buf[256];
  int count = 0;
  ASSERT_EQ(sqgetdbs(&count, names, 8, buf, sizeof buf), 0) << sqlcode() << " " << sqlerrm();
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(names[0], "a1@srv1");
  EXPECT_STREQ(names[1], "a2@srv2");
  EXPECT_STREQ(names[2], "b2@srv2");
  EXPECT_EQ(ctx->curconn, nullptr);
  EXPECT_EQ(clients(), 0);
  set("DBPATH", "//dead://srv2");
  count = 9;
  EXPECT_EQ(sqgetdbs(&count, names, 8, buf, sizeof buf), -908);
  EXPECT_EQ(sqlerrm(), "dead");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ctx->curconn, nullptr);
  EXPECT_EQ(clients(), 0);
  first.reset();
}

// The same login reached through CONNECT: the registry calls the login
// steps. A connection whose version exchange gets a wrong answer is dropped
// and leaves its name free; the next CONNECT of that name works.
TEST_F(LoginE2E, ConnectThroughTheRegistry) {
  tcp_server("srv1");
  default_server("srv1");
  Peer p({"python3", std::string(QVR_TEST_SRC) + "/tests/login/login_peer.py", "answer", "000d"});
  int port = p.port();
  ASSERT_GT(port, 0);
  hive_ += entry("peer", "vtsoctcp", "127.0.0.1", std::to_string(port));
  machine_hive(hive_);
  fds_ = open_fds();
  char target[] = "@peer";
  char name[] = "c1";
  _iqconnect(0, target, name, nullptr, nullptr, 0);
  EXPECT_EQ(sqlcode(), -408);
  EXPECT_EQ(qvr_getcur_conn_name(), nullptr);
  EXPECT_EQ(service13(), nullptr);
  EXPECT_EQ(p.line(), "GOT 0035000c");
  std::string end = p.line();
  EXPECT_TRUE(end == "RESET" || end == "EOF") << end;
  expect_clean("dropped by CONNECT");
  char good[] = "@srv1";
  char user[] = "u1";
  char pw[] = "pw";
  _iqconnect(0, good, name, user, pw, 0);
  ASSERT_EQ(sqlcode(), 0) << sqlerrm();
  ASSERT_NE(qvr_getcur_conn_name(), nullptr);
  EXPECT_STREQ(qvr_getcur_conn_name(), "c1");
  auto* c = static_cast<sqlconn*>(service13());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->caps, 0x43);
  EXPECT_EQ(c->passwd, nullptr);
  sqsrvinfo info;
  EXPECT_EQ(_iqsrvinfo(&info), 0);
  EXPECT_EQ(info.version, 940);
  _iqdisconnect(2, nullptr, 0, 0);
  EXPECT_EQ(sqlcode(), 0) << sqlerrm();
  EXPECT_EQ(clients(), 0);
  EXPECT_EQ(ctx->curconn, nullptr);
}

// The search across servers with every allocation failing in turn: each run
// fails with a memory code, leaves nothing current and no association.
TEST_F(LoginE2E, DatabaseNamesAcrossServersWithoutMemory) {
  tcp_server("srv1");
  default_server("srv1");
  file("a1.db", "");
  char* names[4] = {};
  char buf[128];
  int count = 0;
  long runs = sweep_alloc_failures(
      &AllocFail::runtime, [&] { return sqgetdbs(&count, names, 4, buf, sizeof buf); },
      [&](long n, int rc) {
        EXPECT_TRUE(rc == -406 || rc == -25557) << n << ": " << rc << " " << sqlerrm();
        EXPECT_EQ(count, 0) << n;
        EXPECT_EQ(ctx->curconn, nullptr) << n;
        EXPECT_EQ(clients(), 0) << n;
        EXPECT_EQ(open_fds(), fds_) << n;
      });
  EXPECT_GT(runs, 10);
  ASSERT_EQ(sqgetdbs(&count, names, 4, buf, sizeof buf), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(names[0], "a1@srv1");
}

// A fresh process that sets DUZODIRAV starts its protocol trace at its first
// CONNECT; the trace holds the session's messages and never the password.
TEST_F(LoginE2E, ConnectStartsTheTraceWithoutThePassword) {
  tcp_server("srv1");
  std::string dir = data_ + "/trace";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string pw = "Kx7-hidden-Pw";
  std::string cmd = "env DUZODIRAV=1:" + dir + "/t " + QVR_TEST_BIN +
                    "/bin/prog_connecttrace -p QUORVANTSERVER=srv1 @srv1 c1 u1 " + pw + " 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char b[256];
  while (fgets(b, sizeof b, f) != nullptr) out += b;
  EXPECT_EQ(pclose(f), 0) << out;
  EXPECT_EQ(out, "CONNECT 0\nDISCONNECT 0\n");
  std::string traces;
  int files = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      ++files;
      traces += slurp(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  EXPECT_EQ(files, 1);
  EXPECT_NE(squeezed(traces).find("0350c"), std::string::npos) << traces.substr(0, 400);
  EXPECT_EQ(traces.find(pw), std::string::npos);
  EXPECT_EQ(squeezed(traces).find(hex(pw)), std::string::npos);
}

// Every allocation of the login failing in turn: each run fails cleanly
// (-406 from the runtime's own steps, the transport's memory code below
// it), and nothing is left behind.
TEST_F(LoginE2E, AllocationFailureAtEachStep) {
  tcp_server();
  default_server("srv1");
  set("DBTIME", "%H");
  long runs = sweep_alloc_failures(
      &AllocFail::runtime,
      [&] {
        rt_sqclrca(ctx);
        sqlconn* c = newconn("@srv1", "u1", "pw");
        bool owned = true;
        int rc = login(c, &owned);
        if (rc != 0 && owned && ctx->curconn != c) freeconn(c);
        return rc;
      },
      [&](long n, int rc) {
        EXPECT_EQ(rc, -1) << n;
        // -406, or the name service's own code for a failure inside it
        EXPECT_TRUE(sqlcode() == -406 || sqlcode() == -25557) << n << ": " << sqlcode() << " " << sqlerrm();
        if (ctx->curconn != nullptr) finish();
        EXPECT_EQ(clients(), 0) << n;
        EXPECT_EQ(open_fds(), fds_) << n;
      });
  EXPECT_GT(runs, 10);
  finish();
  EXPECT_EQ(clients(), 0);
}

// A scripted server: its answer to the connection request, or to the
// version exchange, is wrong. The login gives -408, keeps no association and
// no descriptor, and the connection is dropped.
TEST_F(LoginE2E, WrongAnswersDuringTheLogin) {
  default_server("peer");
  // Connection replies that are malformed or cut short: the transport's
  // reader refuses them (-408), or the receive fails when the server closes.
  set("QUORVANTCONTIME", "2");  // the peer takes one connection: no second attempt is answered
  for (const char* mode : {"cut", "short"}) {
    SCOPED_TRACE(mode);
    rt_sqclrca(ctx);
    Peer p({"python3", std::string(QVR_TEST_SRC) + "/tests/login/login_peer.py", mode});
    int port = p.port();
    ASSERT_GT(port, 0);
    fds_ = open_fds();
    machine_hive(entry("peer", "vtsoctcp", "127.0.0.1", std::to_string(port)));
    sqlconn* c = newconn("@peer");
    EXPECT_EQ(sqlogin(c, nullptr, 0, 0), -1);
    if (strcmp(mode, "cut") == 0) EXPECT_EQ(sqlcode(), -408);
    else EXPECT_LT(sqlcode(), 0);
    EXPECT_EQ(c->stream->ctl.ascid, nullptr);
    freeconn(c);
    std::string end = p.line();
    EXPECT_TRUE(end == "RESET" || end == "EOF") << end;
    expect_clean(mode);
  }
  set("QUORVANTCONTIME", "");
  {
    rt_sqclrca(ctx);
    Peer p({"python3", std::string(QVR_TEST_SRC) + "/tests/login/login_peer.py", "list"});
    int port = p.port();
    ASSERT_GT(port, 0);
    fds_ = open_fds();
    machine_hive(entry("peer", "vtsoctcp", "127.0.0.1", std::to_string(port)));
    sqlconn* c = newconn("@peer");
    EXPECT_EQ(sqlogin(c, nullptr, 0, 0), -1);
    EXPECT_EQ(sqlcode(), -408);
    freeconn(c);
    std::string end = p.line();
    EXPECT_TRUE(end == "RESET" || end == "EOF") << end;
    expect_clean("list reply");
  }
  struct Case {
    const char* name;
    const char* answer;  // hex of what the server sends after the request
    int sqlcode;
  };
  const Case cases[] = {
      {"another code", "000d", -408},
      {"error reply", "000d00c9000000000000000c", -408},
      {"end code wrong", "0035000439303430000f", -408},
      // cut short, then the server closes: the receive fails
      {"no end", "003500043930343000", 0},
      {"length past the answer", "0035700039", 0},
      {"closed at once", "", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rt_sqclrca(ctx);
    Peer p({"python3", std::string(QVR_TEST_SRC) + "/tests/login/login_peer.py", "answer", k.answer});
    int port = p.port();
    ASSERT_GT(port, 0);
    fds_ = open_fds();
    machine_hive(entry("peer", "vtsoctcp", "127.0.0.1", std::to_string(port)));
    sqlconn* c = newconn("@peer");
    ASSERT_EQ(sqlogin(c, nullptr, 0, 0), 0) << sqlcode();
    ASSERT_EQ(sqsrvident(c->stream->ctl.ascid, c), 0);
    ASSERT_EQ(sqconnstart(c), 0);
    EXPECT_EQ(sqversion(), -1);
    if (k.sqlcode != 0) EXPECT_EQ(sqlcode(), k.sqlcode);
    else EXPECT_LT(sqlcode(), 0);
    EXPECT_EQ(ctx->curconn, nullptr);  // dropped, and freed with it
    EXPECT_EQ(p.line(), "GOT 0035000c");
    std::string end = p.line();
    EXPECT_TRUE(end == "RESET" || end == "EOF") << end;
    expect_clean(k.name);
  }
}

}  // namespace
}  // namespace qvr::test
