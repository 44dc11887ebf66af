// ASF_Call end to end through the connection manager, the name service and
// the SQLI protocol family: a server directory in a scratch registry, the
// stand-in server over loopback TCP and over the pipe, a group whose dead
// members are passed over, and our own accepting side (listen, accept,
// respond) in a second thread talking to a client of this process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "dirfixture.h"
#include "peer.h"
#include "runtime/wire/reply.h"
#include "tests/support/net.h"
#include "transport/asfint.h"
#include "transport/cm.h"
#include "transport/driver.h"
#include "transport/socdrv.h"

// Each test writes its directory with machine_hive, fills a Login and sends request blocks through
// ASF_Call, with asf_reqsize called on a block before its fields are set. Results come back as the
// return value, as asfcode, oserr and errstr in the asfctl, and as output fields of the request. A
// connect or accept yields an ascid, which the later calls on that association carry in an asfctl
// of their own. The hand-over to a child travels in environment variables, so the spawned process
// is given environ as the terminate left it.
extern char** environ;

namespace qvr::test {
namespace {

using namespace qvr::asf;
using namespace qvr::sqli;

// Monotonic, so a change of the wall clock cannot upset an elapsed time; 12 s and 345678901 ns
// give 12345. The cast comes first to keep the product in 64 bits.
int64_t mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The time-out is in milliseconds. Each call starts from a zeroed block, so no error code or ascid
// is left over from an earlier request.
asfctl ctl(int32_t timeout = 10000) {
  asfctl c{};
  c.flags = ASF_SYNC;
  c.timeout = timeout;
  return c;
}

// A connect request as the runtime builds it.
struct Login {
  svcrec svc{};
  dbopenrec db{};
  // This points into the same object, as do svc and env once the constructor has run. A copied
  // Login would still refer to the original's members, so it is passed by reference and must
  // outlive the connect.
  connarg carg{kArgDbopen, &db};
  loginenv env{};
  char* names[1];
  char* values[1];
  std::string user, password, database;
  explicit Login(const char* u = "u1", const char* pw = "secret", const char* dbname = "db1")
      : user(u), password(pw), database(dbname) {
    // Seven letters and the terminator make the eight bytes.
    memcpy(svc.service, "qvrserv", 8);
    svc.cliver = const_cast<char*>("9.40");
    svc.further = const_cast<char*>("t1");
    svc.protocol = const_cast<char*>("sqli");
    // A listener opened with loginkind 1 accepts only the same kind here; 0 or 2 would end in
    // -25561. A listener with loginkind 0 asks for no user check.
    svc.login = 1;
    svc.user = user.data();
    svc.password = password.data();
    svc.version = -1;
    svc.tail = -1;
    db.kind = 1;  // creates the database on the stand-in server
    db.flags = 3;
    db.database = database.data();
    names[0] = const_cast<char*>("DBDATE");
    values[0] = const_cast<char*>("Y4MD");
    env.count = 1;
    env.names = names;
    env.values = values;
  }
};

// Every test runs between its own global init and terminate. The protocol table is process-wide,
// so the one found at the start is kept in saved_ and put back at the end.
class CmEndToEnd : public DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    allow_all();
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/qvrcmXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    data_ = tmpl;
    saved_ = asf_set_protocol(cm_protocol());
    cm_set_services(nullptr);
    asfctl c = ctl();
    asfreq r;
    asf_reqsize(ASF_INIT, &r);
    asfproto all{};
    r.u.init.flags = ASF_INIT_GLOBAL | 1;
    r.u.init.nproto = 1;
    r.u.init.protos = &all;
    ASSERT_EQ(ASF_Call(&c, &r), 0) << c.asfcode;
  }
  void TearDown() override {
    asfctl c = ctl();
    asfreq r;
    // The terminate must run while the connection manager is still the installed protocol, hence
    // before saved_ is restored.
    asf_reqsize(ASF_TERM, &r);
    EXPECT_EQ(ASF_Call(&c, &r), 0) << c.asfcode;
    asf_set_protocol(saved_);
    // The server is dropped before the directory holding its data is deleted.
    server_.reset();
    std::string cmd = "rm -rf '" + data_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    unsetenv("QVRSERV_DATA");
    DirectoryTest::TearDown();
  }
  // The stand-in server on a loopback port: the port.
  std::string start_server() {
    // Port 0 lets the kernel pick a free port; the number picked is known only from line(), and
    // the directory entry can be written only after that.
    server_ = std::make_unique<Peer>(std::vector<std::string>{std::string(QVR_TEST_DIST) + "/bin/qvrserv",
                                                              "--listen", "127.0.0.1:0", "--data", data_});
    return server_->line();
  }
  // Connect request 3: the ASF_Call result; the request is kept in req.
  int connect(asfctl& c, const char* name, Login& l, asfreq& req) {
    // The caller owns the request because the new ascid and the reply in rcarg are read from it
    // after the call.
    asf_reqsize(ASF_CONNECT, &req);
    req.u.connect.nskind = 3;
    req.u.connect.nstext = name;
    req.u.connect.retries = 1;
    req.u.connect.area = area_;
    req.u.connect.svc = &l.svc;
    req.u.connect.env = &l.env;
    req.u.connect.carg = &l.carg;
    return ASF_Call(&c, &req);
  }
  // Null when no reply came back or the argument is of another kind, so callers assert on it
  // first. The records belong to the association and have to be read before it is released.
  static const replyrec* reply_of(const asfreq& req) {
    auto* a = static_cast<const connarg*>(req.u.connect.rcarg);
    return a != nullptr && a->kind == kArgReply ? static_cast<const replyrec*>(a->ptr) : nullptr;
  }
  // The control block is taken by value, so neither the ascid nor an error of this query reaches
  // the caller's copy. The target returned is the association's own and is valid until the
  // release.
  static const nstarget* target_of(asfctl c, void* ascid) {
    c.ascid = ascid;
    asfreq o;
    asf_reqsize(ASF_OPTION, &o);
    o.u.option.code = 7;
    if (ASF_Call(&c, &o) != 0) return nullptr;
    return static_cast<const nstarget*>(o.u.option.value);
  }
  static int release(asfctl c, void* ascid) {
    c.ascid = ascid;
    asfreq r;
    asf_reqsize(ASF_RELEASE, &r);
    return ASF_Call(&c, &r);
  }

  std::string data_;
  std::unique_ptr<Peer> server_;
  const asf_protocol* saved_ = nullptr;
  // A fixture member, so it outlives the associations made in the test body. Its first byte is
  // expected to be 0 after a successful connect.
  unsigned char area_[12] = {};
};

TEST_F(CmEndToEnd, StandInServerOverTcp) {
  std::string port = start_server();
  machine_hive(entry("srv1", "vtsoctcp", "127.0.0.1", port));
  Login l;
  asfctl c = ctl();
  asfreq req;
  ASSERT_EQ(connect(c, "db1@srv1", l, req), 0) << c.asfcode << " " << c.oserr << " " << c.errstr;
  const replyrec* r = reply_of(req);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, kReplyStatus);
  EXPECT_EQ(r->error, 0);
  EXPECT_EQ(r->done & 1, 1);  // a successful login sets sqlwarn1
  EXPECT_EQ(area_[0], 0);
  const nstarget* t = target_of(c, req.u.connect.ascid);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->server, "srv1");
  EXPECT_EQ(std::string(t->address), "127.0.0.1|" + port + "|soctcp");
  EXPECT_EQ(release(c, req.u.connect.ascid), 0) << c.asfcode;
}

TEST_F(CmEndToEnd, StandInServerRefusesABadPassword) {
  std::string port = start_server();
  server_.reset();
  server_ = std::make_unique<Peer>(std::vector<std::string>{std::string(QVR_TEST_DIST) + "/bin/qvrserv",
                                                            "--listen", "127.0.0.1:0", "--data", data_, "--users",
                                                            data_ + "/users"});
  (void)port;
  {
    FILE* f = fopen((data_ + "/users").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("u1:right\n", f);
    fclose(f);
  }
  // The entry must carry the port of the server now running, the one started with the users file.
  port = server_->line();
  machine_hive(entry("srv1", "vtsoctcp", "127.0.0.1", port));
  Login l("u1", "wrong");
  asfctl c = ctl();
  asfreq req;
  EXPECT_EQ(connect(c, "db1@srv1", l, req), -1);
  // A refusal differs from a failed connect: the server was reached and answered, so there is a
  // reply to read and an association left to abort.
  EXPECT_EQ(c.asfcode, ASF_REFUSED) << c.oserr;
  const replyrec* r = reply_of(req);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->error, 0);
  // A refused association is aborted by its owner.
  asfctl a = c;
  a.ascid = req.u.connect.ascid;
  asfreq ab;
  asf_reqsize(ASF_ABORT, &ab);
  EXPECT_EQ(ASF_Call(&a, &ab), 0) << a.asfcode;
}

TEST_F(CmEndToEnd, StandInServerOverThePipe) {
  std::string lib = inst() + "/lib/qvrserv.exe";
  ASSERT_EQ(symlink((std::string(QVR_TEST_DIST) + "/lib/qvrserv.exe").c_str(), lib.c_str()), 0);
  // No command line is given for this server, so the data directory goes through the environment.
  // TearDown removes the variable again.
  setenv("QVRSERV_DATA", data_.c_str(), 1);
  machine_hive(entry("pipe1", "vtipcpip", short_host(), "qvrserv"));
  Login l;
  asfctl c = ctl();
  asfreq req;
  ASSERT_EQ(connect(c, "db1@pipe1", l, req), 0) << c.asfcode << " " << c.oserr << " " << c.errstr;
  const replyrec* r = reply_of(req);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, 0);
  const nstarget* t = target_of(c, req.u.connect.ascid);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->server, "pipe1");
  // The pipe driver offers no hand-over: a terminate that tries one stops
  // with the driver's failure and leaves the association as it was.
  for (const char* v : {"ASF_G", "ASF_C", "ASF_S", "ASF_L"}) unsetenv(v);
  asfctl tc = ctl();
  asfreq tr;
  asf_reqsize(ASF_TERM, &tr);
  tr.u.word.flags = 0x1;
  EXPECT_EQ(ASF_Call(&tc, &tr), -1);
  EXPECT_EQ(tc.asfcode, -25597) << tc.oserr;
  EXPECT_EQ(getenv("ASF_C"), nullptr);
  // ASF_G holds a descriptor number and may already be set when the hand-over stops, so the
  // descriptor is closed before its number is lost.
  if (const char* g = getenv("ASF_G")) close(atoi(g));
  unsetenv("ASF_G");
  // A release that succeeds shows that the failed terminate left the association usable.
  EXPECT_EQ(release(c, req.u.connect.ascid), 0) << c.asfcode;
}

TEST_F(CmEndToEnd, GroupOfDeadMembersUsesTheBudgetAndNamesTheLast) {
  std::string body = group("grp", {"dead1", "dead2", "dead3"});
  for (const char* m : {"dead1", "dead2", "dead3"})
    body += entry(m, "vtsoctcp", "127.0.0.1", std::to_string(dead_port()));
  machine_hive(body);
  Login l;
  // With one retry, 3 s over three members gives the first a share of 1 s and a pause of 1 s.
  asfctl c = ctl(3000);
  asfreq req;
  int64_t t0 = mono_ms();
  EXPECT_EQ(connect(c, "db1@grp", l, req), -1);
  int64_t elapsed = mono_ms() - t0;
  EXPECT_EQ(c.asfcode, ASFERR_CONNECT) << c.oserr;
  EXPECT_STREQ(c.errstr, "dead3");
  // 3 s over three members, one retry each: pauses of one second while a
  // member's share lasts (whole seconds of the clock, so give or take one).
  EXPECT_GE(elapsed, 1900);
  EXPECT_LE(elapsed, 8000);
  // The failed attempts must not leave client associations counted.
  EXPECT_EQ(asf_globals()->nclients, 0);
}

TEST_F(CmEndToEnd, FirstLiveMemberOfAGroupWins) {
  std::string port = start_server();
  std::string body = group("grp", {"dead1", "live", "dead3"});
  body += entry("dead1", "vtsoctcp", "127.0.0.1", std::to_string(dead_port()));
  body += entry("live", "vtsoctcp", "127.0.0.1", port);
  body += entry("dead3", "vtsoctcp", "127.0.0.1", std::to_string(dead_port()));
  machine_hive(body);
  Login l;
  // The first dead member gets the ceiling of 4 / 3, a share of 2 s, which leaves time in the
  // budget for the live one.
  asfctl c = ctl(4000);
  asfreq req;
  ASSERT_EQ(connect(c, "db1@grp", l, req), 0) << c.asfcode << " " << c.errstr;
  const nstarget* t = target_of(c, req.u.connect.ascid);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->server, "live");
  EXPECT_EQ(release(c, req.u.connect.ascid), 0);
}

// A connection made through the whole stack is handed to a child process,
// which takes it over and goes on with the session: its message group (only
// the end code 12) is answered by the stand-in server.
TEST_F(CmEndToEnd, ChildTakesOverAConnectionToTheStandInServer) {
  std::string port = start_server();
  machine_hive(entry("srv1", "vtsoctcp", "127.0.0.1", port));
  // Leftovers from an earlier hand-over would make the later check on ASF_C pass without proof.
  for (const char* v : {"ASF_G", "ASF_C", "ASF_S", "ASF_L"}) unsetenv(v);
  Login l;
  asfctl c = ctl();
  asfreq req;
  ASSERT_EQ(connect(c, "db1@srv1", l, req), 0) << c.asfcode << " " << c.errstr;
  // The socket has to be fetched before the terminate, while the ascid can still be looked up. The
  // cast to sockrec holds because the entry names a socket transport.
  int sock = static_cast<sockrec*>(asf_lookup(req.u.connect.ascid)->inst->handle)->sock;
  asfctl t = ctl();
  asfreq tr;
  asf_reqsize(ASF_TERM, &tr);
  // This bit asks the terminate for a hand-over, which leaves descriptor numbers in ASF_C and
  // ASF_G.
  tr.u.word.flags = 0x1;
  ASSERT_EQ(ASF_Call(&t, &tr), 0) << t.asfcode;
  ASSERT_NE(getenv("ASF_C"), nullptr);
  std::string prog = std::string(QVR_TEST_BIN) + "/bin/prog_hovchild";
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; only the duplicate made on descriptor 1
  // survives the exec.
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  char* argv[] = {prog.data(), const_cast<char*>("sqli"), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // While the parent held its own write end, the read loop would never see the end of the output.
  close(out[1]);
  std::string text;
  char b[512];
  ssize_t n;
  while ((n = read(out[0], b, sizeof b)) > 0) text.append(b, static_cast<size_t>(n));
  close(out[0]);
  int status = -1;
  // Waiting comes after the output is drained, since a child blocked on a full pipe would never
  // exit. If waitpid fails, status stays -1, which WIFEXITED does not take for a normal exit.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_NE(text.find("IMPORTED yes"), std::string::npos) << text;
  // The end code 12 as two bytes, high byte first.
  EXPECT_NE(text.find("GOT 00 0c"), std::string::npos) << text;
  close(atoi(getenv("ASF_C")));
  close(atoi(getenv("ASF_G")));
  for (const char* v : {"ASF_G", "ASF_C", "ASF_S", "ASF_L"}) unsetenv(v);
  close(sock);
  // A new transport for the fixture's terminate.
  asfctl ic = ctl();
  asfreq ir;
  asf_reqsize(ASF_INIT, &ir);
  asfproto all{};
  ir.u.init.flags = ASF_INIT_GLOBAL | 1;
  ir.u.init.nproto = 1;
  ir.u.init.protos = &all;
  ASSERT_EQ(ASF_Call(&ic, &ir), 0);
}

// Our own accepting side: listen on the own server's entry, accept and
// respond in a thread while this thread connects as a client.
class OwnSideE2E : public CmEndToEnd {
 protected:
  // A port with no listener doubles as a free one to bind. Listener and client both find it
  // through the same directory entry, so the hive is written before the listen.
  void listen_on(const std::string& name, int32_t loginkind) {
    port_ = dead_port();
    machine_hive(entry(name, "vtsoctcp", "127.0.0.1", std::to_string(port_)));
    lc_ = ctl();
    asfreq lr;
    asf_reqsize(ASF_LISTEN, &lr);
    lr.u.listen.mode = ASF_LOCK;
    lr.u.listen.loginkind = loginkind;
    lr.u.listen.nskind = 3;
    // Kept in a member so that the text nstext points to outlives this function. The listener's
    // form has no database part, unlike the client's db1@own1.
    own_ = "//" + name;
    lr.u.listen.nstext = own_.c_str();
    lr.u.listen.version = -1;
    lr.u.listen.tail = -1;
    ASSERT_EQ(ASF_Call(&lc_, &lr), 0) << lc_.asfcode << " " << lc_.oserr << " " << lc_.errstr;
    // Accepts start from a copy of lc_, which is how they name the listener.
    lc_.ascid = lr.u.listen.ascid;
  }
  int port_ = 0;
  std::string own_;
  asfctl lc_{};
};

TEST_F(OwnSideE2E, ClientAndServerOfThisProcessAgree) {
  listen_on("own1", 0);
  asfctl ac = lc_;
  asfreq ar;
  asf_reqsize(ASF_ACCEPT, &ar);
  unsigned char sarea[12] = {};
  ar.u.accept.area = sarea;
  // Neither 0 nor -1, so a call that was never made shows: rrc stays -2 when the accept fails.
  int arc = -2, rrc = -2;
  std::string got_user, got_db, got_env;
  // The thread only stores what it sees; the assertions run after join, which also makes the
  // shared variables readable without a lock.
  std::thread server([&] {
    arc = ASF_Call(&ac, &ar);
    if (arc != 0) return;
    auto* s = static_cast<svcrec*>(ar.u.accept.svc);
    auto* a = static_cast<connarg*>(ar.u.accept.carg);
    auto* e = static_cast<loginenv*>(ar.u.accept.env);
    if (s != nullptr && s->user != nullptr) got_user = s->user;
    if (a != nullptr && a->kind == kArgDbopen) got_db = static_cast<dbopenrec*>(a->ptr)->database;
    if (e != nullptr && e->count > 0) got_env = std::string(e->names[0]) + "=" + e->values[0];
    asfctl rc = ac;
    // The accept yields a new ascid for the connection, while ac still carries the listener's.
    rc.ascid = ar.u.accept.ascid;
    asfreq rr;
    asf_reqsize(ASF_RESPOND, &rr);
    rr.u.respond.code = 0;
    rr.u.respond.version = ar.u.accept.version;
    rrc = ASF_Call(&rc, &rr);
  });
  Login l;
  asfctl c = ctl();
  asfreq req;
  int crc = connect(c, "db1@own1", l, req);
  // The join precedes the first ASSERT, because returning from the test with a joinable thread
  // would terminate the process.
  server.join();
  ASSERT_EQ(arc, 0) << ac.asfcode << " " << ac.oserr << " " << ac.errstr;
  EXPECT_EQ(rrc, 0);
  ASSERT_EQ(crc, 0) << c.asfcode << " " << c.oserr << " " << c.errstr;
  EXPECT_EQ(got_user, "u1");
  EXPECT_EQ(got_db, "db1");
  EXPECT_EQ(got_env, "DBDATE=Y4MD");
  const replyrec* r = reply_of(req);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, 0);
  // Bytes sent by the client arrive at the server association.
  asfctl sc = ctl();
  sc.ascid = ar.u.accept.ascid;
  asfctl cc = c;
  cc.ascid = req.u.connect.ascid;
  asfreq b;
  asf_reqsize(ASF_GETSNDBUF, &b);
  ASSERT_EQ(ASF_Call(&cc, &b), 0) << cc.asfcode;
  rscbufctl* sb = b.u.buf.buf;
  memcpy(sb->p, "hello", 5);
  // The terminator is not sent; the receiving side builds its string from p and size.
  sb->size = 5;
  asfreq s;
  asf_reqsize(ASF_SEND, &s);
  s.u.data.len = -1;
  s.u.data.buf = sb;
  ASSERT_EQ(ASF_Call(&cc, &s), 0) << cc.asfcode;
  asfreq rv;
  asf_reqsize(ASF_RECV, &rv);
  rv.u.data.len = -1;
  ASSERT_EQ(ASF_Call(&sc, &rv), 0) << sc.asfcode;
  ASSERT_NE(rv.u.data.buf, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rv.u.data.buf->p), rv.u.data.buf->size), "hello");
  asfreq back;
  asf_reqsize(ASF_RELRCVBUF, &back);
  // The receive buffer goes back to the association it came from, after its bytes have been
  // compared.
  back.u.buf.buf = rv.u.data.buf;
  ASF_Call(&sc, &back);
  EXPECT_EQ(release(c, req.u.connect.ascid), 0) << c.asfcode;
}

TEST_F(OwnSideE2E, UserCheckRefusesAWrongPasswordFromThePeer) {
  listen_on("own2", 1);
  asfctl ac = lc_;
  asfreq ar;
  asf_reqsize(ASF_ACCEPT, &ar);
  unsigned char sarea[12] = {};
  ar.u.accept.area = sarea;
  int arc = -2;
  std::thread server([&] {
    arc = ASF_Call(&ac, &ar);
    // The listener goes away, so that the client's retries are refused
    // rather than left waiting for an answer.
    asfctl lc = lc_;
    asfreq ab;
    // Working on a copy of lc_ keeps the accept's error in ac intact for the checks after the
    // join.
    asf_reqsize(ASF_ABORT, &ab);
    ASF_Call(&lc, &ab);
  });
  Login l("daemon", "not-the-password");
  asfctl c = ctl(3000);
  asfreq req;
  int crc = connect(c, "db1@own2", l, req);
  server.join();
  EXPECT_EQ(arc, -1);
  EXPECT_EQ(ac.asfcode, ASF_USERFAIL);
  // A wrong password gives -951 and the bare user name, whereas a missing one from another host
  // gives -956 with user and host in errstr.
  EXPECT_EQ(ac.oserr, -951);
  EXPECT_STREQ(ac.errstr, "daemon");
  EXPECT_EQ(crc, -1);  // the client's connection was dropped
  EXPECT_NE(c.asfcode, 0);
  // Only a connect that succeeded or was refused with a reply leaves an association for the client
  // to abort.
  if (crc == 0 || c.asfcode == ASF_REFUSED) {
    asfctl a = c;
    a.ascid = req.u.connect.ascid;
    asfreq ab;
    asf_reqsize(ASF_ABORT, &ab);
    ASF_Call(&a, &ab);
  }
}

// A user without a password (the archive service may send one) is let in
// because the connection comes from this host, as its socket shows; what
// the client says its host and ids are plays no part.
TEST_F(OwnSideE2E, SameHostIsDecidedByTheSocketPeer) {
  listen_on("own3", 1);
  asfctl ac = lc_;
  asfreq ar;
  asf_reqsize(ASF_ACCEPT, &ar);
  unsigned char sarea[12] = {};
  ar.u.accept.area = sarea;
  int arc = -2, rrc = -2;
  // A value the option call would not give, so the 1 expected later proves that the field was
  // filled.
  int32_t peeruid = -7;
  std::string peeruser, peerhost;
  std::thread server([&] {
    arc = ASF_Call(&ac, &ar);
    if (arc != 0) return;
    asfctl oc = ac;
    oc.ascid = ar.u.accept.ascid;
    asfreq o;
    asf_reqsize(ASF_OPTION, &o);
    o.u.option.code = 3;
    if (ASF_Call(&oc, &o) == 0) {
      auto* ci = static_cast<asf::cliinfo*>(o.u.option.value);
      peeruid = ci->peeruid;
      // The texts are copied out because the information belongs to the association.
      if (ci->peeruser != nullptr) peeruser = ci->peeruser;
      if (ci->wire.host != nullptr) peerhost = ci->wire.host;
    }
    asfreq rr;
    asf_reqsize(ASF_RESPOND, &rr);
    rr.u.respond.version = ar.u.accept.version;
    rrc = ASF_Call(&oc, &rr);
  });
  Login l("daemon", "");
  // The password has to be null, not just empty, to count as missing.
  l.svc.password = nullptr;
  // Only this service may send a user without a password; with qvrserv the connect would stop with
  // -952 before any look-up.
  memcpy(l.svc.service, "vedarov", 8);
  asfctl c = ctl(3000);
  asfreq req;
  int crc = connect(c, "db1@own3", l, req);
  server.join();
  ASSERT_EQ(arc, 0) << ac.asfcode << " " << ac.oserr << " " << ac.errstr;
  EXPECT_EQ(rrc, 0);
  EXPECT_EQ(crc, 0) << c.asfcode;
  // The id comes from the daemon account on this host, not from what the client declares.
  EXPECT_EQ(peeruid, 1);
  EXPECT_EQ(peeruser, "daemon");
  EXPECT_FALSE(peerhost.empty());
  if (crc == 0) {
    EXPECT_EQ(release(c, req.u.connect.ascid), 0);
  }
}

}  // namespace
}  // namespace qvr::test
