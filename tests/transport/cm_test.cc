// The connection manager over a scripted name service and protocol family:
// the budget split and the failure classes, the loop over targets with its
// retries and pauses (timed on the monotonic clock, with room to spare),
// the first target that accepts, preset errors, the server name in errstr,
// and the user check of the accepting side, which goes by the socket's peer
// and never by what the client says about itself.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/alloc_fail.h"
#include "fixture.h"
#include "runtime/core/cxlib.h"
#include "runtime/wire/reply.h"
#include "transport/cm.h"

namespace qvr::test {
namespace {

using namespace qvr::asf;

int64_t mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

asfctl ctl(int32_t timeout = -1) {
  asfctl c{};
  c.flags = ASF_SYNC;
  c.timeout = timeout;
  return c;
}

struct Attempt {
  std::string server;
  int64_t ms;
};

// What each target answers: a list of (asfcode, oserr), the last repeated.
struct Script {
  static std::vector<std::string> targets;   // server names; "!code" presets that error
  static std::map<std::string, std::vector<std::pair<int32_t, int32_t>>> answers;
  static std::vector<Attempt> attempts;
  static int aborts;
  static int32_t lookup_code;                // non-zero: the look-up fails with it
  static bool empty_list;
  static nslogin seen_login;
  static int seen_mode;

  static void reset() {
    targets.clear();
    answers.clear();
    attempts.clear();
    aborts = 0;
    lookup_code = 0;
    empty_list = false;
    seen_login = {};
    seen_mode = -1;
  }
};
std::vector<std::string> Script::targets;
std::map<std::string, std::vector<std::pair<int32_t, int32_t>>> Script::answers;
std::vector<Attempt> Script::attempts;
int Script::aborts = 0;
int32_t Script::lookup_code = 0;
bool Script::empty_list = false;
nslogin Script::seen_login;
int Script::seen_mode = -1;

void fake_freelist(nslist* l) {
  if (l == nullptr) return;
  for (int32_t i = 0; i < l->count; ++i) {
    free(l->t[i].server);
    free(l->t[i].dbpath);
    free(l->t[i].address);
  }
  free(l);
}

int fake_lookup(asfctl* ctl, int mode, const nslogin* login, const nsspec*, nslist** out) {
  Script::seen_login = *login;
  Script::seen_mode = mode;
  *out = nullptr;
  if (Script::lookup_code != 0) return asf_fail(ctl, Script::lookup_code, 0);
  auto* l = static_cast<nslist*>(calloc(1, sizeof(nslist)));
  if (!Script::empty_list) {
    for (const std::string& t : Script::targets) {
      nstarget& n = l->t[l->count++];
      if (t[0] == '!') {
        n.preset = atoi(t.c_str() + 1);
        n.server = strdup(("preset" + t).c_str());
      } else {
        n.server = strdup(t.c_str());
      }
      n.dbpath = strdup("");
      n.address = strdup("127.0.0.1|1|soctcp");
      n.addrkind = 1;
      memcpy(n.kind, "vt", 3);
      memcpy(n.transport, "soctcp", 7);
    }
  }
  *out = l;
  return 0;
}

sqli::connarg* make_reply() {
  auto* r = static_cast<sqli::replyrec*>(calloc(1, sizeof(sqli::replyrec)));
  r->kind = sqli::kReplyStatus;
  auto* a = static_cast<sqli::connarg*>(calloc(1, sizeof(sqli::connarg)));
  a->kind = sqli::kArgReply;
  a->ptr = r;
  return a;
}

int fake_connect(asfctl* ctl, const nstarget* t, asfp_connect* p, const sqli::cliinfo* own, sqli::cliinfo*) {
  EXPECT_NE(own, nullptr);
  std::string name = t->server;
  size_t n = 0;
  for (const Attempt& a : Script::attempts)
    if (a.server == name) ++n;
  Script::attempts.push_back({name, mono_ms()});
  auto& v = Script::answers[name];
  std::pair<int32_t, int32_t> ans = v.empty() ? std::make_pair(0, 0) : v[n < v.size() ? n : v.size() - 1];
  // Every attempt that reached a server brings a reply back.
  if (ans.first == 0 || ans.first == ASF_REFUSED) {
    sqli::svcrec s{};
    memcpy(s.service, "qvrserv", 8);
    p->rsvc = sqli::copy_svcrec(&s);
    p->rcarg = make_reply();
  }
  if (ans.first == 0) return 0;
  return asf_fail(ctl, ans.first, ans.second);
}

int fake_close(asfctl*, int type, void*) {
  if (type == ASF_ABORT) ++Script::aborts;
  return 0;
}

const cm_services kFake = {fake_lookup, fake_freelist, fake_connect, fake_close, nullptr, nullptr,
                           nullptr,     nullptr,       nullptr,      nullptr,    nullptr};

// The connection manager as the installed protocol, over the script.
class ConnMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    Script::reset();
    saved_proto_ = asf_set_protocol(cm_protocol());
    saved_services_ = cm_set_services(&kFake);
    asfctl c = ctl();
    asfreq r;
    asf_reqsize(ASF_INIT, &r);
    asfproto all{};
    r.u.init.flags = ASF_INIT_GLOBAL | 1;
    r.u.init.nproto = 1;
    r.u.init.protos = &all;
    ASSERT_EQ(ASF_Call(&c, &r), 0) << c.asfcode;
    memcpy(svc_.service, "qvrserv", 8);
    svc_.login = 0;
    db_.kind = 11;
    db_.flags = 3;
    carg_.kind = sqli::kArgDbopen;
    carg_.ptr = &db_;
  }
  void TearDown() override {
    asfctl c = ctl();
    asfreq r;
    asf_reqsize(ASF_TERM, &r);
    EXPECT_EQ(ASF_Call(&c, &r), 0) << c.asfcode;
    cm_set_services(saved_services_);
    asf_set_protocol(saved_proto_);
  }

  // Connect request 3 through ASF_Call: its result; the request is kept.
  int connect(asfctl& c, int32_t retries) {
    asf_reqsize(ASF_CONNECT, &req_);
    req_.u.connect.nskind = 3;
    req_.u.connect.nstext = "db@grp";
    req_.u.connect.retries = retries;
    req_.u.connect.area = area_;
    req_.u.connect.svc = &svc_;
    req_.u.connect.carg = &carg_;
    return ASF_Call(&c, &req_);
  }
  void abort_assoc(asfctl& c) {
    asfreq r;
    asf_reqsize(ASF_ABORT, &r);
    asfctl a = c;
    a.ascid = req_.u.connect.ascid;
    ASF_Call(&a, &r);
  }

  const asf_protocol* saved_proto_ = nullptr;
  const cm_services* saved_services_ = nullptr;
  sqli::svcrec svc_{};
  dbopenrec db_{};
  sqli::connarg carg_{};
  asfreq req_{};
  unsigned char area_[12] = {};
};

TEST(ConnMgrBudget, SplitOverTargetsAndRetries) {
  int64_t now;
  ASSERT_EQ(cm_clock(&now), 0);
  struct Case {
    int64_t ago, budget;
    int32_t retries, targets;
    int64_t per, pause;
  } cases[] = {
      {0, 15, 1, 3, 5, 5},    // the default budget over three targets
      {0, 15, 2, 3, 5, 3},    // ceiling of 5 / 2
      {0, 10, 3, 4, 3, 1},    // ceiling of 10 / 4, then of 3 / 3
      {0, 1, 1, 3, 1, 1},     // a 1 ms time-out still gives a second
      {0, 0, 1, 3, 0, 0},     // no budget: no share and no pause
      {0, 15, 0, 3, 0, 0},    // no retries
      {0, 15, 1, 0, 0, 0},    // no targets left
      {4, 10, 1, 2, 3, 3},    // time already used goes off the budget
      {30, 10, 1, 2, 0, 0},   // past the budget: nothing left
  };
  for (const Case& k : cases) {
    asfctl c{};
    int64_t got_now = 0, per = -1, pause = -1;
    EXPECT_EQ(cm_trytimeout(&c, now - k.ago, k.budget, k.retries, k.targets, &got_now, &per, &pause), 0);
    // The clock may tick between the two readings: allow one second of it.
    if (k.ago == 4 && per != k.per) {
      EXPECT_EQ(per, k.per - 1);
      continue;
    }
    EXPECT_EQ(per, k.per) << k.budget << "/" << k.targets << "/" << k.retries;
    EXPECT_EQ(pause, k.pause) << k.budget << "/" << k.targets << "/" << k.retries;
    EXPECT_GE(got_now, now);
  }
  asfctl c{};
  int64_t a, b, d;
  EXPECT_EQ(cm_trytimeout(&c, now + 100, 15, 1, 1, &a, &b, &d), -1);
  EXPECT_EQ(c.asfcode, -25566);
  EXPECT_EQ(cm_trytimeout(&c, now, 15, 1, 1, nullptr, &b, &d), -1);
  EXPECT_EQ(c.asfcode, -25557);
}

TEST(ConnMgrBudget, FailureClasses) {
  int64_t now;
  ASSERT_EQ(cm_clock(&now), 0);
  struct Case {
    int32_t code, oserr;
    int64_t ago, per, pause;
    int cls;
  } cases[] = {
      {0, 0, 0, 5, 5, 0},
      {ASF_REFUSED, -329, 0, 5, 5, 3},
      {ASF_REFUSED, -951, 0, 5, 5, 1},
      {-908, 0, 0, 5, 5, 2},       // within the target's share: again
      {-908, 0, 9, 5, 5, 3},       // past it: the next target
      {-27001, 0, 0, 5, 5, 2},
      {-25582, 0, 0, 5, 5, 2},
      {-25580, 0, 0, 5, 5, 2},
      {-908, 0, 0, 0, 0, 3},       // no pause left: no spinning on one target
      {-27000, 0, 0, 5, 5, 3},
      {-25599, 0, 0, 5, 5, 3},
      {-25588, 0, 0, 5, 5, 3},
      {-25559, 0, 0, 5, 5, 1},
      {-406, 0, 0, 5, 5, 1},
  };
  for (const Case& k : cases) {
    asfctl c{};
    c.asfcode = k.code;
    c.oserr = k.oserr;
    int cls = -1;
    EXPECT_EQ(cm_retryclass(&c, now - k.ago, k.per, k.pause, &cls), 0) << k.code;
    EXPECT_EQ(cls, k.cls) << k.code << " " << k.oserr;
  }
  asfctl c{};
  c.asfcode = -908;
  int cls = -1;
  EXPECT_EQ(cm_retryclass(&c, now + 100, 5, 5, &cls), -1);
  EXPECT_EQ(cls, 1);
  EXPECT_EQ(c.asfcode, -25566);
}

TEST_F(ConnMgr, ThreeRefusingTargetsShareTheBudgetWithRetries) {
  // 6 s over three targets with two retries each: 2 s per target, pauses of
  // 1 s. A target is tried again while the time since its window began does
  // not exceed its share; the third one gets what is left, which is nothing,
  // so it is tried once.
  Script::targets = {"a", "b", "c"};
  for (const char* t : {"a", "b", "c"}) Script::answers[t] = {{-908, 61}};
  asfctl c = ctl(6000);
  int64_t t0 = mono_ms();
  EXPECT_EQ(connect(c, 2), -1);
  int64_t elapsed = mono_ms() - t0;
  EXPECT_EQ(c.asfcode, -908);
  EXPECT_STREQ(c.errstr, "c");  // the last target tried
  ASSERT_FALSE(Script::attempts.empty());
  // Targets in order, never back to an earlier one.
  std::string order;
  for (const Attempt& a : Script::attempts)
    if (order.empty() || order.back() != a.server[0]) order += a.server[0];
  EXPECT_EQ(order, "abc");
  std::map<std::string, int> n;
  for (const Attempt& a : Script::attempts) ++n[a.server];
  EXPECT_GE(n["a"], 3);
  EXPECT_LE(n["a"], 4);
  EXPECT_GE(n["b"], 2);
  EXPECT_LE(n["b"], 4);
  EXPECT_LE(n["c"], 2);
  // Each retry waited for the pause of one second.
  for (size_t i = 1; i < Script::attempts.size(); ++i) {
    if (Script::attempts[i].server == Script::attempts[i - 1].server) {
      EXPECT_GE(Script::attempts[i].ms - Script::attempts[i - 1].ms, 990) << i;
    }
  }
  // The whole connect used the budget: whole seconds of the clock, so the
  // edges may move by one.
  EXPECT_GE(elapsed, 4900);
  EXPECT_LE(elapsed, 9000);
  // Every retry aborted its attempt first.
  EXPECT_EQ(Script::aborts, static_cast<int>(Script::attempts.size()) - 3);
}

TEST_F(ConnMgr, FirstTargetThatAcceptsWins) {
  Script::targets = {"a", "b", "c"};
  Script::answers["a"] = {{ASF_REFUSED, -329}};  // refused: move on
  Script::answers["b"] = {{0, 0}};
  asfctl c = ctl(3000);
  ASSERT_EQ(connect(c, 1), 0) << c.asfcode;
  ASSERT_EQ(Script::attempts.size(), 2u);
  EXPECT_EQ(Script::attempts[0].server, "a");
  EXPECT_EQ(Script::attempts[1].server, "b");
  EXPECT_EQ(Script::aborts, 1);  // the refused attempt was aborted
  EXPECT_EQ(area_[0], 0);
  // The association keeps a copy of the target it was made with.
  asfctl o = c;
  o.ascid = req_.u.connect.ascid;
  asfreq r;
  asf_reqsize(ASF_OPTION, &r);
  r.u.option.code = 7;
  ASSERT_EQ(ASF_Call(&o, &r), 0) << o.asfcode << " " << o.oserr;
  auto* t = static_cast<nstarget*>(r.u.option.value);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->server, "b");
  EXPECT_STREQ(t->address, "127.0.0.1|1|soctcp");
  // Its reply records stay with it until it is released.
  EXPECT_NE(req_.u.connect.rcarg, nullptr);
  asfreq rel;
  asf_reqsize(ASF_RELEASE, &rel);
  EXPECT_EQ(ASF_Call(&o, &rel), 0) << o.asfcode;
}

TEST_F(ConnMgr, EndingsOfTheLoop) {
  struct Case {
    const char* name;
    std::vector<std::string> targets;
    std::map<std::string, std::vector<std::pair<int32_t, int32_t>>> answers;
    int32_t code;
    const char* errstr;
    std::vector<std::string> tried;
  } cases[] = {
      {"only a preset target", {"!-25558"}, {}, -25558, "preset!-25558", {}},
      {"preset skipped", {"!-25559", "b"}, {}, 0, "", {"b"}},
      {"-25559 stops at once", {"a", "b"}, {{"a", {{-25559, 0}}}}, -25559, "a", {"a"}},
      {"-27000 moves on at once", {"a", "b"}, {{"a", {{-27000, 0}}}}, 0, "", {"a", "b"}},
      {"refusal of the last stands", {"a"}, {{"a", {{ASF_REFUSED, -951}}}}, ASF_REFUSED, "", {"a"}},
      {"other failure stops", {"a", "b"}, {{"a", {{-406, 12}}}}, -406, "", {"a"}},
  };
  for (const Case& k : cases) {
    Script::reset();
    Script::targets = k.targets;
    Script::answers = k.answers;
    asfctl c = ctl(2000);
    int rc = connect(c, 1);
    EXPECT_EQ(rc, k.code == 0 ? 0 : -1) << k.name;
    EXPECT_EQ(c.asfcode, k.code) << k.name;
    EXPECT_STREQ(c.errstr, k.errstr) << k.name;
    std::vector<std::string> tried;
    for (const Attempt& a : Script::attempts) tried.push_back(a.server);
    EXPECT_EQ(tried, k.tried) << k.name;
    if (rc == 0 || c.asfcode == ASF_REFUSED) abort_assoc(c);
  }
}

TEST_F(ConnMgr, RequestChecks) {
  Script::targets = {"a"};
  // A user without a password is refused before any look-up...
  char user[] = "alice";
  svc_.login = 1;
  svc_.user = user;
  asfctl c = ctl();
  EXPECT_EQ(connect(c, 1), -1);
  EXPECT_EQ(c.asfcode, -952);
  EXPECT_TRUE(Script::attempts.empty());
  // ...except for the archive service.
  memcpy(svc_.service, "vedarov", 8);
  c = ctl();
  EXPECT_EQ(connect(c, 1), 0) << c.asfcode;
  EXPECT_EQ(Script::seen_login.kind, 1);
  EXPECT_STREQ(Script::seen_login.user, "alice");
  abort_assoc(c);
  svc_.login = 0;
  svc_.user = nullptr;
  memcpy(svc_.service, "qvrserv", 8);
  // Database-open kind 1 asks for the look-up without the DBPATH search.
  db_.kind = 1;
  c = ctl();
  EXPECT_EQ(connect(c, 1), 0);
  EXPECT_EQ(Script::seen_mode, 1);
  abort_assoc(c);
  db_.kind = 11;
  // No targets, and a failing look-up.
  Script::empty_list = true;
  c = ctl();
  EXPECT_EQ(connect(c, 1), -1);
  EXPECT_EQ(c.asfcode, -329);
  Script::empty_list = false;
  Script::lookup_code = -25555;
  c = ctl();
  EXPECT_EQ(connect(c, 1), -1);
  EXPECT_EQ(c.asfcode, -25555);
  Script::lookup_code = 0;
  // Missing records.
  asfreq r;
  asf_reqsize(ASF_CONNECT, &r);
  r.u.connect.nskind = 3;
  r.u.connect.nstext = "db@grp";
  r.u.connect.area = area_;
  c = ctl();
  EXPECT_EQ(ASF_Call(&c, &r), -1);
  EXPECT_EQ(c.asfcode, -25563);
}

TEST_F(ConnMgr, DefaultTimeoutIsWrittenBack) {
  Script::targets = {"a"};
  asfctl c = ctl(-1);
  ascrec* rec = asf_newrec(&c, KIND_CLIENT, area_);
  ASSERT_NE(rec, nullptr);
  c.ascid = rec->handle;
  asfp_connect p{};
  p.nskind = 3;
  p.nstext = "db@grp";
  p.retries = 1;
  p.svc = &svc_;
  p.carg = &carg_;
  EXPECT_EQ(cm_connect(&c, rec, &p), 0) << c.asfcode;
  EXPECT_EQ(c.timeout, 15000);
  EXPECT_EQ(cm_release(&c, rec, ASF_ABORT, nullptr), 0);
  asf_freerec(rec);
}

// Every allocation of a target copy and of the client information may fail:
// the result is then "none" or -406, and nothing is left allocated.
TEST(ConnMgrMemory, CopiesAndClientInformationUnderFailingAllocations) {
  nstarget t{};
  t.server = strdup("srv1");
  t.dbpath = strdup("/db");
  t.address = strdup("127.0.0.1|1|soctcp");
  t.user = strdup("u");
  t.password = strdup("pw");
  long runs = sweep_alloc_failures(
      &AllocFail::runtime,
      [&] {
        nstarget* c = asf_copytarget(0, &t);
        if (c == nullptr) return -406;
        EXPECT_STREQ(c->password, "pw");
        asf_freetarget(c);
        return 0;
      },
      [](long n, int rc) { EXPECT_EQ(rc, -406) << n; });
  EXPECT_EQ(runs, 6);  // the record and its five texts
  free(t.server);
  free(t.dbpath);
  free(t.address);
  free(t.user);
  free(t.password);

  sweep_alloc_failures(
      &AllocFail::runtime,
      [&] {
        cliinfo ci{};
        int32_t code = 0;
        if (cm_clientinfo(&ci, &code) != 0) {
          EXPECT_EQ(ci.wire.host, nullptr);
          EXPECT_EQ(ci.wire.computer, nullptr);
          EXPECT_EQ(ci.wire.cwd, nullptr);
          return code;
        }
        EXPECT_NE(ci.wire.host, nullptr);
        EXPECT_EQ(ci.wire.pid, static_cast<int32_t>(getpid()));
        cm_freecli(&ci);
        return 0;
      },
      [](long n, int rc) { EXPECT_EQ(rc, -406) << n; });
}

TEST(ConnMgrUser, CheckGoesByThePeerAndTheAccount) {
  // "daemon" is an account other than root on every Debian system.
  struct Case {
    int32_t expected, kind;
    const char* user;
    const char* peer;
    int result;
  } cases[] = {
      {0, 1, "whoever", "remote.invalid", 0},      // no check asked for
      {1, 0, "daemon", "localhost", -25561},       // kind differs
      {1, 2, "daemon", "localhost", -25561},
      {1, 1, "daemon", "localhost", 0},            // this host, an account of it
      {1, 1, "daemon", "remote.invalid", -956},    // another host, no password
      {1, 1, "nosuchuser-qvr", "localhost", -956},
      {1, 1, "system", "localhost", -956},         // becomes "quorvant", not an account here
      {1, 1, "daemon", "", -954},
  };
  for (const Case& k : cases) {
    sqli::svcrec s{};
    s.login = k.kind;
    s.user = const_cast<char*>(k.user);
    int32_t uid = -7, gid = -7;
    char* name = nullptr;
    sqlhopt opt{};
    int r = cm_checkuser(&s, k.peer, k.expected, &opt, &uid, &gid, &name, "qvrserv");
    EXPECT_EQ(r, k.result) << k.user << "@" << k.peer;
    if (r == 0 && k.expected == 1) {
      EXPECT_EQ(uid, 1);
      EXPECT_EQ(gid, 1);
      EXPECT_STREQ(name, "daemon");
    }
    cx_free(name);
  }
}

// The accepting side: the protocol family's accept reports the peer's host
// as the socket names it, while the client's own items claim root on this
// host. The claim decides nothing.
std::string g_sockpeer;
int fake_accept(asfctl*, ascrec*, sqli::pfsqi_acceptparams* ap, sqli::cliinfo* ci) {
  sqli::svcrec s{};
  memcpy(s.service, "qvrserv", 8);
  s.login = 1;
  char user[] = "daemon";
  s.user = user;
  ap->svc = sqli::copy_svcrec(&s);
  ap->ident.version = 58;
  ci->host = strdup(g_sockpeer.c_str());
  ci->uid = 0;  // what the client declares
  ci->gid = 0;
  return 0;
}
int fake_listen(asfctl*, const nstarget*, asfp_listen*) { return 0; }

TEST_F(ConnMgr, AcceptChecksTheUserFromTheSocketPeer) {
  cm_services s = kFake;
  s.accept = fake_accept;
  s.listen = fake_listen;
  cm_set_services(&s);
  Script::targets = {"own"};
  asfctl lc = ctl();
  asfreq lr;
  asf_reqsize(ASF_LISTEN, &lr);
  lr.u.listen.loginkind = 1;
  lr.u.listen.nskind = 3;
  lr.u.listen.nstext = "own";
  lr.u.listen.version = -1;
  ASSERT_EQ(ASF_Call(&lc, &lr), 0) << lc.asfcode;
  lc.ascid = lr.u.listen.ascid;

  struct Case {
    const char* peer;
    int32_t code, oserr;
    const char* errstr;
  } cases[] = {{"remote.invalid", ASF_USERFAIL, -956, "(daemon@remote.invalid)"}, {"localhost", 0, 0, ""}};
  for (const Case& k : cases) {
    g_sockpeer = k.peer;
    asfctl ac = lc;
    asfreq ar;
    asf_reqsize(ASF_ACCEPT, &ar);
    unsigned char area[12] = {};
    ar.u.accept.area = area;
    int rc = ASF_Call(&ac, &ar);
    EXPECT_EQ(ac.asfcode, k.code) << k.peer;
    EXPECT_EQ(ac.oserr, k.oserr) << k.peer;
    EXPECT_STREQ(ac.errstr, k.errstr) << k.peer;
    if (rc == 0) {
      EXPECT_EQ(ar.u.accept.version, 58);  // the lower of 60 and the client's
      asfctl oc = ac;
      oc.ascid = ar.u.accept.ascid;
      asfreq o;
      asf_reqsize(ASF_OPTION, &o);
      o.u.option.code = 3;
      ASSERT_EQ(ASF_Call(&oc, &o), 0);
      auto* ci = static_cast<cliinfo*>(o.u.option.value);
      EXPECT_EQ(ci->peeruid, 1);  // the account's, not the declared 0
      EXPECT_STREQ(ci->peeruser, "daemon");
      asfreq ab;
      asf_reqsize(ASF_ABORT, &ab);
      ASF_Call(&oc, &ab);
    }
  }
}

}  // namespace
}  // namespace qvr::test
