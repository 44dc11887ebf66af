// The SQLI protocol family end to end: connect against the stand-in server
// (over loopback TCP and over the pipe to the local server program, text
// form by default and binary form when the form rule says so, refusals and
// the old-style exchange) and against our own accepting side (listen,
// accept, respond), driven through the family operations directly.
#include "transport/sqli_proto.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "fixture.h"
#include "tests/support/alloc_fail.h"
#include "peer.h"
#include "runtime/env/env.h"
#include "runtime/wire/reply.h"
#include "transport/driver.h"
#include "transport/nsvc.h"
#include "transport/sqli_bin.h"
#include "transport/sqli_pkt.h"
#include "transport/sqli_text.h"
#include "transport/socdrv.h"

namespace qvr::test {
namespace {

using namespace qvr::asf;
using namespace qvr::sqli;

char* dup(const char* s) { return s != nullptr ? strdup(s) : nullptr; }

std::string short_host() {
  char h[256];
  gethostname(h, sizeof h);
  h[255] = '\0';
  if (char* dot = strchr(h, '.')) *dot = '\0';
  return h;
}

// A connect request as the runtime builds it, and the target it goes to.
struct Request {
  svcrec svc{};
  dbopenrec db{};
  connarg carg{kArgDbopen, &db};
  loginenv env{};
  char* names[2] = {};
  char* values[2] = {};
  cliinfo own{};
  nstarget target{};
  asfp_connect p{};

  Request(const std::string& address, int32_t kind, const char* database) {
    memcpy(svc.service, "qvrserv", 8);
    svc.cliver = dup("9.40");
    svc.further = dup("t1");
    svc.protocol = dup("sqli");
    svc.login = 1;
    svc.user = dup("u1");
    svc.password = dup("secret");
    svc.version = -1;
    svc.tail = -1;
    db.kind = kind;
    db.database = dup(database);
    env.count = 1;
    names[0] = dup("DBDATE");
    values[0] = dup("Y4MD");
    env.names = names;
    env.values = values;
    own.pid = 4242;
    own.host = dup("evilhost");  // what the client says; the accepting side must not believe it
    own.computer = dup("PC1");
    own.cwd = dup("/tmp");
    own.uid = 0;
    own.gid = 0;
    strcpy(target.transport, "soctcp");
    target.server = dup("srv1");
    target.dbpath = dup(database != nullptr ? database : "");
    target.addrkind = 1;
    target.address = dup(address.c_str());
    target.loginkind = 1;
    target.user = dup("tu");
    target.password = dup("tpw");
    p.svc = &svc;
    p.env = &env;
    p.carg = &carg;
  }
  ~Request() {
    free(svc.cliver);
    free(svc.further);
    free(svc.protocol);
    free(svc.user);
    free(svc.password);
    free(db.database);
    free(names[0]);
    free(values[0]);
    free(own.host);
    free(own.computer);
    free(own.cwd);
    free(target.server);
    free(target.dbpath);
    free(target.address);
    free(target.user);
    free(target.password);
    free_svcrec(static_cast<svcrec*>(p.rsvc));
    free_connarg(static_cast<connarg*>(p.rcarg));
    free_loginenv(static_cast<loginenv*>(p.renv));
  }
  const replyrec* reply() const {
    auto* a = static_cast<const connarg*>(p.rcarg);
    return a != nullptr && a->kind == kArgReply ? static_cast<const replyrec*>(a->ptr) : nullptr;
  }
  std::string message() const {
    const replyrec* r = reply();
    if (r == nullptr || r->nmsg < 1 || r->msgs == nullptr || r->msgs[0].bytes == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(r->msgs[0].bytes), static_cast<size_t>(r->msgs[0].len));
  }
};

class SqliProto : public TransportTest {
 protected:
  void TearDown() override {
    for (ascrec* r : recs_) {
      asfctl c = make_ctl();
      c.ascid = r->handle;
      if (r->drv != nullptr) drv_close(&c, 10 | ASF_ABORTIVE);
      asf_freerec(r);
    }
    TransportTest::TearDown();
  }
  asfctl new_assoc(int32_t kind) {
    asfctl c = make_ctl();
    ascrec* r = asf_newrec(&c, kind, nullptr);
    recs_.push_back(r);
    c.ascid = r->handle;
    return c;
  }
  int connect_to(asfctl& c, Request& rq, cliinfo* peer = nullptr) {
    return pfsqi_connect(&c, &rq.target, &rq.p, &rq.own, peer);
  }
  std::vector<ascrec*> recs_;
};

// ---- against the stand-in server ----

class StandIn : public SqliProto {
 protected:
  void SetUp() override {
    SqliProto::SetUp();
    char tmpl[] = "/tmp/qvrsqlipXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    server_.reset();
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    SqliProto::TearDown();
  }
  // Starts the server on a loopback port; users: "name:password" lines.
  std::string start(const std::string& users = "") {
    std::vector<std::string> argv = {std::string(QVR_TEST_DIST) + "/bin/qvrserv", "--listen", "127.0.0.1:0",
                                     "--data", dir_};
    if (!users.empty()) {
      std::ofstream(dir_ + "/users") << users;
      argv.push_back("--users");
      argv.push_back(dir_ + "/users");
    }
    server_ = std::make_unique<Peer>(argv);
    std::string port = server_->line();
    return "127.0.0.1|" + port + "|soctcp";
  }
  std::string dir_;
  std::unique_ptr<Peer> server_;
  int32_t last_code_ = 0;
};

TEST_F(StandIn, TextFormOverTcp) {
  Request rq(start(), 1, "db1");
  ASSERT_TRUE(sqli_textform(&rq.svc, &rq.carg, &rq.env));
  asfctl c = new_assoc(KIND_CLIENT);
  cliinfo peer{};
  ASSERT_EQ(connect_to(c, rq, &peer), 0) << c.asfcode << " " << c.oserr;
  EXPECT_EQ(pfsqi_state(&c), SQI_OPEN);
  const replyrec* r = rq.reply();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, kReplyStatus);
  EXPECT_EQ(r->error, 0);
  auto* rsvc = static_cast<svcrec*>(rq.p.rsvc);
  ASSERT_NE(rsvc, nullptr);
  EXPECT_STREQ(rsvc->cliver, "9.40");
  EXPECT_EQ(rsvc->version, 60);
  // The caller's records come back as they were.
  EXPECT_EQ(rq.svc.version, -1);
  EXPECT_EQ(rq.svc.tail, -1);
  EXPECT_EQ(rq.svc.srvkind[0], '\0');
  EXPECT_EQ(rq.svc.transport[0], '\0');
  EXPECT_STREQ(rq.svc.user, "u1");
  EXPECT_EQ(rq.db.server, nullptr);
  EXPECT_STREQ(rq.db.database, "db1");
  asfp_option o{2, nullptr};
  ASSERT_EQ(pfsqi_control(&c, &o), 0);
  EXPECT_EQ(static_cast<sqiident*>(o.value)->version, 60);
  EXPECT_STREQ(static_cast<sqiident*>(o.value)->transport, "soctcp");
  free_cliinfo(&peer);
  asfp_release rel{};
  EXPECT_EQ(pfsqi_close(&c, ASF_RELEASE, &rel), 0) << c.asfcode;
}

// Every allocation of a connect fails once in turn: each attempt ends with
// -406 and leaves nothing behind (the sanitizer build checks for leaks).
TEST_F(StandIn, EveryAllocationFailureOfAConnect) {
  std::string address = start();
  Request rq(address, 6, nullptr);
  long runs = sweep_alloc_failures(
      &AllocFail::runtime,
      [&] {
        asfctl c = make_ctl();
        ascrec* rec = asf_newrec(&c, KIND_CLIENT, nullptr);
        if (rec == nullptr) {
          last_code_ = c.asfcode;
          return -1;
        }
        c.ascid = rec->handle;
        int rc = connect_to(c, rq);
        last_code_ = c.asfcode;
        free_svcrec(static_cast<svcrec*>(rq.p.rsvc));
        free_connarg(static_cast<connarg*>(rq.p.rcarg));
        free_loginenv(static_cast<loginenv*>(rq.p.renv));
        rq.p.rsvc = rq.p.rcarg = rq.p.renv = nullptr;
        asfp_word ab{};
        pfsqi_close(&c, ASF_ABORT, &ab);
        asf_freerec(rec);
        return rc;
      },
      [&](long n, int rc) {
        EXPECT_EQ(rc, -1) << n;
        EXPECT_EQ(last_code_, ASFERR_NOMEM) << n;
      });
  EXPECT_GT(runs, 0);
}

TEST_F(StandIn, BinaryFormWhenAnEnvironmentValueHasABlank) {
  Request rq(start(), 1, "db1");
  free(rq.values[0]);
  rq.values[0] = dup("Y4 MD");
  ASSERT_FALSE(sqli_textform(&rq.svc, &rq.carg, &rq.env));
  asfctl c = new_assoc(KIND_CLIENT);
  ASSERT_EQ(connect_to(c, rq), 0) << c.asfcode << " " << c.oserr;
  ASSERT_NE(rq.reply(), nullptr);
  EXPECT_EQ(rq.reply()->error, 0);
}

TEST_F(StandIn, RefusalGivesCodeAndText) {
  for (int32_t version : {-1, 59}) {
    SCOPED_TRACE(version);
    Request rq(start("u1:other\n"), 1, "db1");
    rq.svc.version = version;
    asfctl c = new_assoc(KIND_CLIENT);
    EXPECT_EQ(connect_to(c, rq), -1);
    EXPECT_EQ(c.asfcode, ASF_REFUSED);
    EXPECT_EQ(c.oserr, -951);
    ASSERT_NE(rq.reply(), nullptr);
    EXPECT_EQ(rq.reply()->error, -951);
    EXPECT_NE(rq.message().find("user or password not accepted"), std::string::npos) << rq.message();
    EXPECT_EQ(pfsqi_state(&c), SQI_FAILED);
    EXPECT_EQ(pfsqi_interrupt(&c), -1);  // not open: nothing is sent
    EXPECT_EQ(rq.svc.version, version);
  }
}

TEST_F(StandIn, OlderVersionGetsTheOldExchange) {
  Request rq(start(), 1, "db1");
  rq.svc.version = 59;
  asfctl c = new_assoc(KIND_CLIENT);
  ASSERT_EQ(connect_to(c, rq), 0) << c.asfcode << " " << c.oserr;
  ascrec* rec = asf_lookup(c.ascid);
  EXPECT_EQ(pfu_record_of(rec)->peerver, 0);
  auto* rsvc = static_cast<svcrec*>(rq.p.rsvc);
  ASSERT_NE(rsvc, nullptr);
  EXPECT_STREQ(rsvc->service, "vedarov");  // the old reply names no server
  ASSERT_NE(rq.reply(), nullptr);
  EXPECT_EQ(rq.reply()->error, 0);
}

TEST_F(StandIn, OverThePipe) {
  std::string setting = std::string("QUORVANTDIR=") + QVR_TEST_DIST;
  ASSERT_EQ(rt_qvr_putenv(setting.c_str()), 0);
  setenv("QVRSERV_DATA", dir_.c_str(), 1);
  for (int32_t version : {-1, 59}) {
    SCOPED_TRACE(version);
    // Each pass creates a database of its own.
    Request rq(short_host() + "|qvrserv|ipcpip", 1, version == -1 ? "db1" : "db2");
    strcpy(rq.target.transport, "ipcpip");
    rq.svc.version = version;
    asfctl c = new_assoc(KIND_CLIENT);
    ASSERT_EQ(connect_to(c, rq), 0) << c.asfcode << " " << c.oserr << " " << c.errstr;
    EXPECT_EQ(pfsqi_state(&c), SQI_OPEN);
    ASSERT_NE(rq.reply(), nullptr);
    EXPECT_EQ(rq.reply()->error, 0);
    asfp_release rel{};
    EXPECT_EQ(pfsqi_close(&c, ASF_RELEASE, &rel), 0) << c.asfcode;
  }
  unsetenv("QVRSERV_DATA");
}

// ---- against our own accepting side ----

class OwnSide : public SqliProto {
 protected:
  void SetUp() override {
    SqliProto::SetUp();
    lctl_ = new_assoc(KIND_LISTEN);
    strcpy(lt_.transport, "soctcp");
    lt_.server = const_cast<char*>("srv1");
    lt_.dbpath = const_cast<char*>("");
    lt_.address = const_cast<char*>("127.0.0.1|0|soctcp");
    asfp_listen lp{};
    lp.mode = ASF_LOCK;
    lp.version = -1;
    lp.tail = -1;
    ASSERT_EQ(pfsqi_listen(&lctl_, &lt_, &lp), 0) << lctl_.asfcode;
    EXPECT_EQ(lp.version, 60);
    ascrec* l = asf_lookup(lctl_.ascid);
    port_ = ntohs(static_cast<uint16_t>(l->drv->inst.gotaddr.u.tcp.port));
  }
  std::string address() const { return "127.0.0.1|" + std::to_string(port_) + "|soctcp"; }

  // Accepts one request; respond(code, params) fills the reply.
  struct Served {
    int accept_rc = -2;
    int32_t accept_code = 0;
    svcrec* svc = nullptr;
    connarg* carg = nullptr;
    loginenv* env = nullptr;
    cliinfo ci{};
    sqiident ident{};
    int respond_rc = -2;
    ~Served() {
      free_svcrec(svc);
      free_connarg(carg);
      free_loginenv(env);
      free_cliinfo(&ci);
    }
  };
  void serve(Served* s, int32_t code, replyrec* reply) {
    asfctl sc = new_assoc(KIND_SERVER);
    asfctl c = lctl_;
    pfsqi_acceptparams ap{};
    ap.ownserver = "srv1";
    s->accept_rc = pfsqi_accept(&c, asf_lookup(sc.ascid), &ap, &s->ci);
    s->accept_code = c.asfcode;
    s->svc = ap.svc;
    s->carg = ap.carg;
    s->env = ap.env;
    s->ident = ap.ident;
    if (s->accept_rc != 0) return;
    connarg ra{kArgReply, reply};
    svcrec* rs = new_svcrec();
    memcpy(rs->service, "qvrserv", 8);
    rs->cliver = dup("9.40");
    rs->further = dup("own");
    rs->protocol = dup("sqli");
    pfsqi_respparams rp{};
    rp.code = code;
    rp.ident.version = -1;
    rp.ident.tail = -1;
    rp.svc = rs;
    rp.carg = &ra;
    cliinfo mine{};
    s->respond_rc = pfsqi_respond(&sc, &rp, &mine);
    free_svcrec(rs);
  }

  // A control block naming the server association made last.
  asfctl& srv_of_last() {
    last_ = make_ctl();
    last_.ascid = recs_.back()->handle;
    return last_;
  }

  asfctl lctl_{};
  asfctl last_{};
  nstarget lt_{};
  int port_ = 0;
};

TEST_F(OwnSide, TextFormAcceptedAndPeerHostFromTheSocket) {
  Request rq(address(), 1, "db1");
  int rc = -2;
  asfctl c = new_assoc(KIND_CLIENT);
  std::thread client([&] { rc = connect_to(c, rq); });
  replyrec done{};
  done.kind = kReplyStatus;
  done.done = 1;
  Served s;
  serve(&s, 0, &done);
  client.join();
  ASSERT_EQ(s.accept_rc, 0) << s.accept_code;
  ASSERT_EQ(s.respond_rc, 0);
  ASSERT_EQ(rc, 0) << c.asfcode << " " << c.oserr;
  ASSERT_NE(s.svc, nullptr);
  EXPECT_STREQ(s.svc->user, "u1");
  EXPECT_STREQ(s.svc->password, "secret");
  EXPECT_EQ(s.ident.version, 60);
  ASSERT_NE(s.carg, nullptr);
  ASSERT_EQ(s.carg->kind, kArgDbopen);
  auto* db = static_cast<dbopenrec*>(s.carg->ptr);
  EXPECT_EQ(db->kind, 1);
  EXPECT_STREQ(db->database, "db1");
  ASSERT_NE(s.env, nullptr);
  ASSERT_EQ(s.env->count, 1);
  EXPECT_STREQ(s.env->values[0], "Y4MD");
  EXPECT_EQ(s.ci.pid, 4242);
  // The client said "evilhost"; the socket says loopback.
  EXPECT_STREQ(s.ci.host, "localhost");
  ASSERT_NE(rq.reply(), nullptr);
  EXPECT_EQ(rq.reply()->done, 1);
}

TEST_F(OwnSide, BinaryFormAndTargetLoginWithoutPassword) {
  Request rq(address(), 1, "db1");
  free(rq.values[0]);
  rq.values[0] = dup("a=b");
  free(rq.svc.password);
  rq.svc.password = nullptr;  // no password: the target's login is sent
  strcpy(rq.target.kind, "vt");
  int rc = -2;
  asfctl c = new_assoc(KIND_CLIENT);
  std::thread client([&] { rc = connect_to(c, rq); });
  replyrec done{};
  done.kind = kReplyStatus;
  Served s;
  serve(&s, 0, &done);
  client.join();
  ASSERT_EQ(s.accept_rc, 0) << s.accept_code;
  ASSERT_EQ(rc, 0) << c.asfcode;
  EXPECT_STREQ(s.svc->user, "tu");
  EXPECT_STREQ(s.svc->password, "tpw");
  EXPECT_EQ(strncmp(s.svc->srvkind, "vt", 8), 0);
  EXPECT_EQ(s.svc->version, 60);
  EXPECT_STREQ(s.env->values[0], "a=b");
  EXPECT_STREQ(s.ci.host, "localhost");
  // Back on the client: the caller's records as they were.
  EXPECT_EQ(rq.svc.password, nullptr);
  EXPECT_EQ(rq.svc.srvkind[0], '\0');
}

TEST_F(OwnSide, RefusalCarriesTheErrorAndItsText) {
  Request rq(address(), 2, "nodb");
  int rc = -2;
  asfctl c = new_assoc(KIND_CLIENT);
  std::thread client([&] { rc = connect_to(c, rq); });
  const char text[] = "no such database";
  replymsg m{0, static_cast<int32_t>(sizeof text), reinterpret_cast<unsigned char*>(const_cast<char*>(text))};
  replyrec err{};
  err.kind = kReplyStatus;
  err.error = -329;
  err.nmsg = 1;
  err.msgs = &m;
  Served s;
  serve(&s, 1, &err);
  client.join();
  ASSERT_EQ(s.accept_rc, 0) << s.accept_code;
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(c.asfcode, ASF_REFUSED);
  EXPECT_EQ(c.oserr, -329);
  ASSERT_NE(rq.reply(), nullptr);
  EXPECT_EQ(rq.reply()->error, -329);
  EXPECT_NE(rq.message().find(text), std::string::npos);
}

TEST_F(OwnSide, OlderClientGetsTheOldExchange) {
  // Kind 6 opens no database: its accept is the bare 2-byte prefix.
  for (int32_t kind : {1, 6})
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(std::to_string(kind) + (refuse ? " refused" : " accepted"));
    Request rq(address(), kind, kind == 6 ? nullptr : "db1");
    rq.svc.version = 59;
    int rc = -2;
    asfctl c = new_assoc(KIND_CLIENT);
    std::thread client([&] { rc = connect_to(c, rq); });
    replyrec r{};
    r.kind = kReplyStatus;
    r.error = refuse ? -329 : 0;
    Served s;
    serve(&s, refuse ? 1 : 0, &r);
    client.join();
    ASSERT_EQ(s.accept_rc, 0) << s.accept_code;
    EXPECT_EQ(s.ident.version, 59);
    EXPECT_EQ(rc, refuse ? -1 : 0) << c.asfcode;
    if (refuse) {
      EXPECT_EQ(c.asfcode, ASF_REFUSED);
      EXPECT_EQ(c.oserr, -329);
    }
    auto* rsvc = static_cast<svcrec*>(rq.p.rsvc);
    ASSERT_NE(rsvc, nullptr);
    EXPECT_STREQ(rsvc->service, "vedarov");
  }
}

TEST_F(OwnSide, ReleaseSendsTheLastBufferAndAbortTwiceIsQuiet) {
  Request rq(address(), 1, "db1");
  int rc = -2;
  asfctl c = new_assoc(KIND_CLIENT);
  std::thread client([&] { rc = connect_to(c, rq); });
  replyrec done{};
  done.kind = kReplyStatus;
  Served s;
  serve(&s, 0, &done);
  client.join();
  ASSERT_EQ(rc, 0);
  // The server association reads the client's last message.
  ascrec* srv = recs_.back();
  asfctl sc = make_ctl();
  sc.ascid = srv->handle;
  EXPECT_EQ(pfsqi_interrupt(&sc), -1);  // a server association sends no interrupt
  asfp_buf gb{};
  rscbufctl* last = nullptr;
  ascrec* cr = asf_lookup(c.ascid);
  ASSERT_EQ(asf_getbuf(cr, BUF_SEND, &last), 0);
  memcpy(last->p, "\x00\x38\x00\x0c", 4);
  last->size = 4;
  asfp_release rel{};
  rel.len = -1;
  rel.buf = last;
  ASSERT_EQ(pfsqi_close(&c, ASF_RELEASE, &rel), 0) << c.asfcode;
  rscbufctl* got = nullptr;
  ASSERT_EQ(drv_recv(&sc, &got), 0) << sc.asfcode;
  EXPECT_EQ(Bytes(got->p, got->p + got->size), Bytes({0x00, 0x38, 0x00, 0x0C}));
  asf_setbuf(srv, BUF_RECV, got);
  (void)gb;
  // Closed: a release fails, an abort is quiet.
  EXPECT_EQ(pfsqi_close(&c, ASF_RELEASE, &rel), -1);
  EXPECT_EQ(pfsqi_close(&c, ASF_ABORT, nullptr), 0);
  asfp_word ab{};
  EXPECT_EQ(pfsqi_close(&sc, ASF_ABORT, &ab), 0);
  EXPECT_EQ(pfsqi_close(&sc, ASF_ABORT, &ab), 0);
}

// ---- without an SQLI exchange, and failures ----

TEST_F(SqliProto, RawTargetSendsNoRequest) {
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(ls, 1), 0);
  socklen_t l = sizeof a;
  getsockname(ls, reinterpret_cast<sockaddr*>(&a), &l);
  Request rq("127.0.0.1|" + std::to_string(ntohs(a.sin_port)) + "|soctcp", 1, "db1");
  strcpy(rq.target.kind, "raw");
  asfctl c = new_assoc(KIND_CLIENT);
  ASSERT_EQ(connect_to(c, rq), 0) << c.asfcode;
  EXPECT_EQ(pfsqi_state(&c), SQI_OPEN);
  EXPECT_EQ(rq.p.rcarg, nullptr);
  asfp_option o{2, nullptr};
  ASSERT_EQ(pfsqi_control(&c, &o), 0);
  EXPECT_EQ(static_cast<sqiident*>(o.value)->version, -1);
  asfp_option skip{258, nullptr};
  EXPECT_EQ(pfsqi_control(&c, &skip), 0);
  int s = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(s, 0);
  EXPECT_EQ(pfsqi_close(&c, ASF_RELEASE, nullptr), 0) << c.asfcode;
  char buf[8];
  EXPECT_EQ(recv(s, buf, sizeof buf, 0), 0);  // nothing was sent before the close
  close(s);
  close(ls);
}

TEST_F(SqliProto, FailedConnectNamesTheServer) {
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t l = sizeof a;
  getsockname(ls, reinterpret_cast<sockaddr*>(&a), &l);
  close(ls);  // nothing listens there
  Request rq("127.0.0.1|" + std::to_string(ntohs(a.sin_port)) + "|soctcp", 1, "db1");
  free(rq.target.server);
  rq.target.server = dup("s1");
  asfctl c = new_assoc(KIND_CLIENT);
  EXPECT_EQ(connect_to(c, rq), -1);
  EXPECT_EQ(c.asfcode, ASFERR_CONNECT);
  EXPECT_STREQ(c.errstr, "s1");
  EXPECT_EQ(pfsqi_state(&c), SQI_FAILED);
}

TEST_F(SqliProto, BadArgumentsAndMissingRecord) {
  Request rq("127.0.0.1|1|soctcp", 1, "db1");
  asfctl c = new_assoc(KIND_CLIENT);
  rq.p.svc = nullptr;
  EXPECT_EQ(connect_to(c, rq), -1);
  EXPECT_EQ(c.asfcode, ASFERR_BADPARAM);
  rq.p.svc = &rq.svc;
  // No connection record yet.
  EXPECT_EQ(pfsqi_interrupt(&c), -1);
  EXPECT_EQ(c.asfcode, ASFERR_NOASSOC);
  EXPECT_EQ(pfsqi_close(&c, ASF_ABORT, nullptr), 0);
  EXPECT_EQ(pfsqi_close(&c, ASF_RELEASE, nullptr), -1);
  EXPECT_EQ(c.asfcode, ASFERR_MUTEX);
  pfsqi_respparams rp{};
  EXPECT_EQ(pfsqi_respond(&c, &rp, nullptr), -1);
  EXPECT_EQ(c.asfcode, ASFERR_NOASSOC);
}

// Opens a client association to our own accepting side; the server
// association is the last record made.
class OwnOpen : public OwnSide {
 protected:
  void open(asfctl* c, Request* rq) {
    *c = new_assoc(KIND_CLIENT);
    int rc = -2;
    std::thread client([&] { rc = connect_to(*c, *rq); });
    replyrec done{};
    done.kind = kReplyStatus;
    Served s;
    serve(&s, 0, &done);
    client.join();
    ASSERT_EQ(rc, 0) << c->asfcode;
    srv_ = make_ctl();
    srv_.ascid = recs_.back()->handle;
  }
  asfctl srv_{};
};

TEST_F(OwnOpen, InterruptSendsOneUrgentByte) {
  Request rq(address(), 1, "db1");
  asfctl c;
  open(&c, &rq);
  ASSERT_EQ(pfsqi_interrupt(&c), 0) << c.asfcode;
  ascrec* srv = asf_lookup(srv_.ascid);
  auto* sock = static_cast<sockrec*>(srv->drv->inst.handle);
  pollfd pf{sock->sock, POLLPRI, 0};
  ASSERT_EQ(poll(&pf, 1, 5000), 1);
  char b = 0;
  ASSERT_EQ(recv(sock->sock, &b, 1, MSG_OOB), 1);
  EXPECT_EQ(b, 0x42);
}

TEST_F(OwnOpen, HandOverKeepsStateAndIdentity) {
  Request rq(address(), 1, "db1");
  asfctl c;
  open(&c, &rq);
  unsigned char area[2056];
  marbuf* m = mar_new(1, 0, area, sizeof area);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(pfsqi_export(&c, m), 0) << c.asfcode;
  EXPECT_EQ(pfsqi_state(&c), SQI_EXPORTED);
  // The first 60 bytes: state 20, version 60, request kind 1, the identity.
  EXPECT_EQ(area[0], 20);
  EXPECT_EQ(area[4], 60);
  EXPECT_EQ(area[8], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area + 24)), "soctcp");
  EXPECT_EQ(area[60], 20);  // then the packet layer's state
  int32_t used = m->used;
  m->used = 0;
  asfctl t = new_assoc(KIND_CLIENT);
  ASSERT_EQ(pfsqi_import(&t, m), 0) << t.asfcode;
  EXPECT_EQ(m->used, used);
  EXPECT_EQ(pfsqi_state(&t), SQI_OPEN);
  asfp_option o{2, nullptr};
  ASSERT_EQ(pfsqi_control(&t, &o), 0);
  EXPECT_EQ(static_cast<sqiident*>(o.value)->version, 60);
  mar_free(m);
  // A cut hand-over area is refused.
  marbuf* cut = mar_new(1, 0, area, 30);
  asfctl u = new_assoc(KIND_CLIENT);
  EXPECT_EQ(pfsqi_import(&u, cut), -1);
  EXPECT_EQ(u.asfcode, -25557);
  mar_free(cut);
}

// Our own accepting side as the local server program: the pipe driver
// starts this test binary (through a small script) with the pipes on its
// standard input and output. Without QVR_SQLI_SERVE it is skipped.
TEST_F(SqliProto, ServeOverThePipe) {
  const char* fd = getenv("QVR_SQLI_SERVE");
  if (fd == nullptr) GTEST_SKIP() << "runs only as the local server program";
  // The script moved the client's pipe to descriptor 3 so that the test
  // framework's output goes to standard error: put the pipe back.
  fflush(stdout);
  if (dup2(3, 1) != 1) _exit(3);
  close(3);
  asfctl lc = new_assoc(KIND_LISTEN);
  nstarget lt{};
  strcpy(lt.transport, "ipcpip");
  std::string address = short_host() + "|qvrserv|ipcpip";
  lt.server = const_cast<char*>("srv1");
  lt.address = const_cast<char*>(address.c_str());
  asfp_listen lp{};
  lp.mode = ASF_LOCK;
  lp.version = -1;
  lp.tail = -1;
  if (pfsqi_listen(&lc, &lt, &lp) != 0) _exit(4);
  asfctl sc = new_assoc(KIND_SERVER);
  pfsqi_acceptparams ap{};
  cliinfo ci{};
  asfctl c = lc;
  if (pfsqi_accept(&c, asf_lookup(sc.ascid), &ap, &ci) != 0) _exit(5);
  // The answer shows what was read: done 7 for the expected login and
  // database, else a refusal.
  auto* db = ap.carg != nullptr && ap.carg->kind == kArgDbopen ? static_cast<dbopenrec*>(ap.carg->ptr) : nullptr;
  bool ok = ap.svc != nullptr && ap.svc->user != nullptr && strcmp(ap.svc->user, "u1") == 0 && db != nullptr &&
            db->database != nullptr && strcmp(db->database, "db1") == 0 && ci.host != nullptr &&
            strcmp(ci.host, short_host().c_str()) == 0;
  replyrec r{};
  r.kind = kReplyStatus;
  r.done = 7;
  r.error = ok ? 0 : -329;
  connarg ra{kArgReply, &r};
  svcrec* rs = new_svcrec();
  memcpy(rs->service, "qvrserv", 8);
  pfsqi_respparams rp{};
  rp.code = ok ? 0 : 1;
  rp.ident.version = -1;
  rp.ident.tail = -1;
  rp.svc = rs;
  rp.carg = &ra;
  int rc = pfsqi_respond(&sc, &rp, nullptr);
  // Serve until the client goes.
  rscbufctl* b = nullptr;
  while (rc == 0 && drv_recv(&sc, &b) == 0) {
    asf_setbuf(asf_lookup(sc.ascid), BUF_RECV, b);
    b = nullptr;
  }
  _exit(rc == 0 ? 0 : 6);
}

class OwnPipe : public SqliProto {
 protected:
  void SetUp() override {
    SqliProto::SetUp();
    char tmpl[] = "/tmp/qvrsqlipipeXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir((dir_ + "/lib").c_str(), 0700), 0);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string script = dir_ + "/lib/qvrserv.exe";
    std::ofstream(script) << "#!/bin/sh\nQVR_SQLI_SERVE=1 exec '" << self
                          << "' --gtest_filter=SqliProto.ServeOverThePipe 3>&1 1>&2\n";
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    setting_ = "QUORVANTDIR=" + dir_;
    ASSERT_EQ(rt_qvr_putenv(setting_.c_str()), 0);
  }
  void TearDown() override {
    unlink((dir_ + "/lib/qvrserv.exe").c_str());
    rmdir((dir_ + "/lib").c_str());
    rmdir(dir_.c_str());
    SqliProto::TearDown();
  }
  std::string dir_, setting_;
};

TEST_F(OwnPipe, HandshakeBothVersions) {
  for (int32_t version : {-1, 59}) {
    SCOPED_TRACE(version);
    Request rq(short_host() + "|qvrserv|ipcpip", 1, "db1");
    strcpy(rq.target.transport, "ipcpip");
    rq.svc.version = version;
    asfctl c = new_assoc(KIND_CLIENT);
    ASSERT_EQ(connect_to(c, rq), 0) << c.asfcode << " " << c.oserr << " " << c.errstr;
    ASSERT_NE(rq.reply(), nullptr);
    EXPECT_EQ(rq.reply()->done, 7);
    EXPECT_EQ(pfu_record_of(asf_lookup(c.ascid))->peerver, version == -1 ? 60 : 0);
    asfp_release rel{};
    EXPECT_EQ(pfsqi_close(&c, ASF_RELEASE, &rel), 0) << c.asfcode;
  }
}

// A list request (kind 7) of an older client: the server answers with the
// names as accepted (code 7 asks for that) and then drops the association;
// the client reads the list and reports code 7 with the list for its
// caller.
TEST_F(OwnSide, OlderClientListRequest) {
  Request rq(address(), 7, nullptr);
  rq.svc.version = 59;
  int rc = -2;
  asfctl c = new_assoc(KIND_CLIENT);
  std::thread client([&] { rc = connect_to(c, rq); });
  char n1[] = "db1", n2[] = "db22";
  char* items[] = {n1, n2};
  strlist names{2, items};
  replyrec r{};
  r.kind = kReplyList;
  r.list = &names;
  Served s;
  serve(&s, 7, &r);
  client.join();
  ASSERT_EQ(s.accept_rc, 0) << s.accept_code;
  EXPECT_EQ(s.respond_rc, 0);
  EXPECT_EQ(pfsqi_state(&srv_of_last()), SQI_CLOSED);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(c.asfcode, ASF_REFUSED);
  ASSERT_NE(rq.reply(), nullptr);
  ASSERT_EQ(rq.reply()->kind, kReplyList);
  ASSERT_EQ(rq.reply()->list->count, 2);
  EXPECT_STREQ(rq.reply()->list->items[1], "db22");
}

// "raw" on both ends: no request, no reply, both associations open.
TEST_F(SqliProto, RawListenAcceptRespond) {
  asfctl lc = new_assoc(KIND_LISTEN);
  nstarget lt{};
  strcpy(lt.kind, "raw");
  strcpy(lt.transport, "soctcp");
  lt.server = const_cast<char*>("srv1");
  lt.address = const_cast<char*>("127.0.0.1|0|soctcp");
  asfp_listen lp{};
  lp.mode = ASF_LOCK;
  lp.version = -1;
  lp.tail = -1;
  ASSERT_EQ(pfsqi_listen(&lc, &lt, &lp), 0) << lc.asfcode;
  int port = ntohs(static_cast<uint16_t>(asf_lookup(lc.ascid)->drv->inst.gotaddr.u.tcp.port));
  Request rq("127.0.0.1|" + std::to_string(port) + "|soctcp", 1, "db1");
  strcpy(rq.target.kind, "raw");
  asfctl c = new_assoc(KIND_CLIENT);
  ASSERT_EQ(connect_to(c, rq), 0) << c.asfcode;
  asfctl sc = new_assoc(KIND_SERVER);
  pfsqi_acceptparams ap{};
  cliinfo ci{};
  asfctl a = lc;
  ASSERT_EQ(pfsqi_accept(&a, asf_lookup(sc.ascid), &ap, &ci), 0) << a.asfcode;
  EXPECT_EQ(pfsqi_state(&sc), SQI_REQREAD);
  ASSERT_NE(ap.svc, nullptr);
  EXPECT_EQ(ap.svc->service[0], '\0');
  EXPECT_EQ(ap.carg, nullptr);
  EXPECT_EQ(ap.reqkind, -1);
  EXPECT_EQ(ap.ident.version, -1);
  pfsqi_respparams rp{};
  ASSERT_EQ(pfsqi_respond(&sc, &rp, nullptr), 0) << sc.asfcode;
  EXPECT_EQ(pfsqi_state(&sc), SQI_OPEN);
  free_svcrec(ap.svc);
}

}  // namespace
}  // namespace qvr::test
