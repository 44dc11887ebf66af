// The name service: a table of name specifications against one directory
// with the target lists they give (kinds, transports, database paths,
// addresses of every form, logins, options), the DBPATH search with its
// filters and preset errors, the 101-target limit, the length limits and
// their codes, the login taken from the login entries, the WIN32 settings
// and the authentication module, the refusal of login entries others can
// read, and that no password is left in freed memory.
#include <limits.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dirfixture.h"
#include "oslib/oshostnm.h"
#include "qvrcfg.h"
#include "qvrrun/core.h"
#include "runtime/core/cxlib.h"
#include "support/alloc_fail.h"
#include "transport/driver.h"
#include "transport/nsvc.h"

namespace qvr::test {
namespace {

using namespace qvr::asf;

std::string str(const char* p) { return p == nullptr ? "(null)" : p; }

// One target as a text: kind/transport/server/db/address/user/password/preset.
std::string describe(const nstarget& t) {
  std::string s = std::string(t.kind) + "/" + t.transport + "/" + str(t.server) + "/" + str(t.dbpath) + "/";
  s += t.addrkind == 1 ? str(t.address) : (t.address == nullptr ? "-" : "?");
  s += "/" + str(t.user) + "/" + str(t.password) + "/" + std::to_string(t.preset);
  return s;
}

std::vector<std::string> describe(const nslist* l) {
  std::vector<std::string> v;
  if (l != nullptr)
    for (int i = 0; i < l->count; ++i) v.push_back(describe(l->t[i]));
  return v;
}

class NameService : public DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    char h[257];
    ASSERT_EQ(osgethostname(h, sizeof h), 0);
    host_ = h;
    std::string t = std::string(QVR_TEST_BIN) + "/qvr-nsvc-dbs-XXXXXX";
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dbs_ = t;
    ASSERT_EQ(mkdir((dbs_ + "/stores.dbs").c_str(), 0755), 0);
    char real[PATH_MAX];
    ASSERT_NE(realpath(dbs_.c_str(), real), nullptr);
    dbsreal_ = real;
  }
  void TearDown() override {
    ASSERT_EQ(system(("rm -rf '" + dbs_ + "'").c_str()), 0);
    DirectoryTest::TearDown();
  }

  // The common directory. kd1 is a kd server on this machine.
  void common_directory(const std::string& more = "") {
    machine_hive(entry("srv1", "vtsoctcp", "h1", "s1") + entry("h1", "vtsoctcp", "h1", "s1") +
                 entry("kd1", "kdsoctcp", host_, "s2") + entry("kdr", "kdsoctcp", "rhost", "s3") +
                 entry("gw", "rdsoctcp", "h4", "s4") + entry("gwbad", "rdsoc-cp", "h4", "s4") +
                 entry("pipe1", "vtipcpip", "h5", "qvrserv.exe") +
                 entry("pipe2", "vtipcpip", "h5", "/opt/srv/prog") +
                 entry("pipe3", "vtipcpip", "h5", "sub/prog") +
                 entry("pipelong", "vtipcpip", "h5", std::string(18, 'p')) +
                 entry("m1", "vtsoctcp", "hm1", "sm1") + entry("m2", "vqsoctcp", "hm2", "sm2") +
                 entry("m3", "vtsoctcp", "hm3", "sm3", "b=1000") + group("g", {"m1", "m2", "m3"}) +
                 entry("bufs", "vtsoctcp", "h1", "s1", "b=500,k=0") + entry("badopt", "vtsoctcp", "h1", "s1", "s=7") +
                 entry("bad", "tcp", "h1", "s1") + more);
  }

  // Looks spec up with the given login: the status, and the list in *out
  // (freed by the caller with ns_freelist).
  int lookup(int32_t kind, const char* text, nslist** out, nslogin login = {1, "alice", "pw"},
             int nodbpath = 0) {
    nsspec spec{kind, text};
    ctl_ = asfctl{};
    ctl_.oserr = 99;
    int rc = ns_lookup(&ctl_, nodbpath, &login, &spec, out);
    EXPECT_EQ(ctl_.oserr, 0);
    EXPECT_EQ(rc == 0, ctl_.asfcode == 0);
    if (rc != 0) {
      EXPECT_EQ(*out, nullptr);
    }
    return ctl_.asfcode;
  }

  // The targets of spec, or the error code as the only element.
  std::vector<std::string> targets(int32_t kind, const char* text, nslogin login = {1, "alice", "pw"},
                                   int nodbpath = 0) {
    nslist* l = nullptr;
    int rc = lookup(kind, text, &l, login, nodbpath);
    if (rc != 0) return {std::to_string(rc)};
    auto v = describe(l);
    ns_freelist(l);
    return v;
  }

  std::string host_, dbs_, dbsreal_;
  asfctl ctl_{};
};

using V = std::vector<std::string>;

TEST_F(NameService, TargetsOfNames) {
  common_directory();
  allow_all();
  set("QUORVANTSERVER", "srv1");
  const std::string dir = inst();
  const std::string kdpath = dbsreal_ + "/stores";
  const std::string kdname = dbs_ + "/stores";
  struct Case {
    int32_t kind;
    std::string text;
    V want;
  } cases[] = {
      {3, "stores@srv1", {"vt/soctcp/srv1/stores/h1|s1|soctcp/alice/pw/0"}},
      {3, "stores@srv1 trailing words", {"vt/soctcp/srv1/stores/h1|s1|soctcp/alice/pw/0"}},
      {3, "//srv1/stores", {"vt/soctcp/srv1/stores/h1|s1|soctcp/alice/pw/0"}},
      {3, "//srv1/stores more", {"vt/soctcp/srv1/stores/h1|s1|soctcp/alice/pw/0"}},
      {3, "//srv1/dir/stores", {"vt/soctcp/srv1//dir/stores/h1|s1|soctcp/alice/pw/0"}},
      {3, "//kdr/stores", {"kd/soctcp/kdr//stores/rhost|s3|soctcp/alice/pw/0"}},
      {3, "//srv1", {"vt/soctcp/srv1//h1|s1|soctcp/alice/pw/0"}},
      {3, "//srv1/", {"vt/soctcp/srv1//h1|s1|soctcp/alice/pw/0"}},  // the lone '/' goes
      {3, "stores", {"vt/soctcp/srv1/stores/h1|s1|soctcp/alice/pw/0"}},
      {3, "stores more words", {"vt/soctcp/srv1/stores/h1|s1|soctcp/alice/pw/0"}},
      {3, "a@", {"vt/soctcp/srv1/a/h1|s1|soctcp/alice/pw/0"}},
      {3, "my db@srv1", {"vt/soctcp/srv1/my db/h1|s1|soctcp/alice/pw/0"}},
      {7, "", {"vt/soctcp/srv1//h1|s1|soctcp/alice/pw/0"}},
      {0, "", {"vt/soctcp/srv1//h1|s1|soctcp/alice/pw/0"}},
      {3, "x@g",
       {"vt/soctcp/m1/x/hm1|sm1|soctcp/alice/pw/0", "vq/soctcp/m2/x/hm2|sm2|soctcp/alice/pw/0",
        "vt/soctcp/m3/x/hm3|sm3|soctcp/alice/pw/0"}},
      {3, "x@gw",
       {"rd/ipcpip/gw/x/||ipcpip&h4|s4|soctcp&kd&rd|" + dir + "/bin/qvrbridgerdsoctcp|ipcpip/alice/pw/0"}},
      {3, "x@pipe1", {"vt/ipcpip/pipe1/x/h5|" + dir + "/lib/qvrserv.exe|ipcpip/alice/pw/0"}},
      {3, "x@pipe2", {"vt/ipcpip/pipe2/x/h5|/opt/srv/prog|ipcpip/alice/pw/0"}},
      {3, "x@pipe3", {"vt/ipcpip/pipe3/x/h5|" + dir + "/sub/prog|ipcpip/alice/pw/0"}},
      // a kd server of this machine: the database resolved to its directory
      {3, (kdname + "@kd1"), {"kd/soctcp/kd1/" + kdname + "/" + host_ + "|s2|soctcp/alice/pw/0"}},
      {3, "stores@bufs", {"vt/soctcp/bufs/stores/h1|s1|soctcp/alice/pw/0"}},
      {1, "h1|s1|vtsoctcp|b=200", {"/soctcp/h1//h1|s1|vtsoctcp/alice/pw/0"}},
      {1, "h1|s1|vtsoctcp", {"/soctcp/h1//h1|s1|vtsoctcp/alice/pw/0"}},
      {1, "|h1||s1|||soctcp|", {"/soctcp/h1//h1|s1|soctcp/alice/pw/0"}},
      // errors
      {1, "h1||vtsoctcp", {"-25557"}},          // no protocol
      {1, "h1|s1", {"-25557"}},
      {1, "nosuch|s1|vtsoctcp", {"-25557"}},    // no directory entry for the login
      {1, "h1|s1|vtsoctcp|s=9", {"-27004"}},
      {1, ("h1|s1|vtsoctcp|" + std::string(21, 'x')), {"-25557"}},
      {1, ("h1|s1|" + std::string(17, 'p')), {"-25557"}},
      {1, (std::string(19, 'h') + "|s1|vtsoctcp"), {"-25557"}},
      {3, "x@nosuch", {"-25555"}},
      {3, "//nosuch/x", {"-25555"}},
      {3, "x@bad", {"-25556"}},
      {3, "x@badopt", {"-27004"}},
      {3, "x@gwbad", {"-25557"}},                 // a bridge name made of odd characters
      {3, "x@pipelong", {"vt/ipcpip/pipelong/x/h5|" + dir + "/lib/" + std::string(18, 'p') + "|ipcpip/alice/pw/0"}},
      {3, (std::string(129, 'd') + "@srv1"), {"-909"}},
      {3, (std::string(128, 'd') + "@srv1"), {"vt/soctcp/srv1/" + std::string(128, 'd') + "/h1|s1|soctcp/alice/pw/0"}},
      {3, ("x@" + std::string(19, 's')), {"-909"}},
      {3, ("x@" + std::string(18, 's')), {"-25555"}},
      {3, ("//" + std::string(19, 's') + "/x"), {"-906"}},
      {3, ("//srv1/" + std::string(128, 'd')), {"-909"}},  // with its '/' 129
      {3, std::string(129, 'd'), {"-909"}},
      {3, "", {"-25563"}},
      {1, "", {"-25563"}},
      {2, "x", {"-25563"}},
      {4, "x", {"-25563"}},
      {-1, "x", {"-25563"}},
  };
  for (const auto& c : cases) EXPECT_EQ(targets(c.kind, c.text.c_str()), c.want) << c.kind << " " << c.text;

  // A server missing from the directory is named in the status text.
  nslist* l = nullptr;
  EXPECT_EQ(lookup(3, "x@nosuch", &l), -25555);
  EXPECT_STREQ(ctl_.errstr, "nosuch");
  set("QUORVANTSERVER", "gone");
  EXPECT_EQ(lookup(3, "x", &l), -25596);
  EXPECT_STREQ(ctl_.errstr, "");
  EXPECT_EQ(lookup(7, nullptr, &l), -25596);
  set("QUORVANTSERVER", "");
  EXPECT_EQ(lookup(7, nullptr, &l), -25560);
  EXPECT_EQ(lookup(3, "x", &l), -25560);
}

TEST_F(NameService, OptionsTravelWithTargets) {
  common_directory();
  allow_all();
  nslist* l = nullptr;
  ASSERT_EQ(lookup(3, "x@bufs", &l), 0);
  EXPECT_EQ(l->t[0].options.bufsize, 500);
  EXPECT_EQ(l->t[0].options.connflags, 0);
  EXPECT_EQ(l->t[0].options.secflags, 3);
  ns_freelist(l);
  ASSERT_EQ(lookup(3, "x@g", &l), 0);
  ASSERT_EQ(l->count, 3);
  EXPECT_EQ(l->t[0].options.bufsize, 0);
  EXPECT_EQ(l->t[2].options.bufsize, 1000);
  EXPECT_EQ(l->t[0].addrkind, 1);
  EXPECT_EQ(l->t[0].loginkind, 1);
  ns_freelist(l);
  // explicit address: the options see the protocol without its first two
  // characters; without options the record stays all zero
  ASSERT_EQ(lookup(1, "h1|s1|vtsoctcp|b=200", &l), 0);
  EXPECT_EQ(l->t[0].options.bufsize, 200);
  EXPECT_EQ(l->t[0].options.secflags, 3);
  ns_freelist(l);
  ASSERT_EQ(lookup(1, "h1|s1|vtipcpip|b=200", &l), 0);
  EXPECT_EQ(l->t[0].options.bufsize, 0);
  ns_freelist(l);
  ASSERT_EQ(lookup(1, "h1|s1|vtsoctcp", &l), 0);
  sqlhopt zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&l->t[0].options, &zero, sizeof zero), 0);
  ns_freelist(l);
}

TEST_F(NameService, DbpathSearch) {
  // The default group holds a vt server and a kd server of this machine.
  common_directory(entry("v1", "vtsoctcp", "hv", "sv") + entry("k1", "kdsoctcp", host_, "sk") +
                   group("dflt", {"k1", "v1"}) + group("gv", {"v1", "m2"}));
  allow_all();
  set("QUORVANTSERVER", "dflt");
  std::string dbpath = "//srv2/dir2:" + dbs_ + "://m1/d3://gv:plain";
  set("DBPATH", dbpath.c_str());
  const std::string k1 = "kd/soctcp/k1/";
  const std::string k1addr = "/" + host_ + "|sk|soctcp/alice/pw/0";
  V got = targets(3, "stores");
  ASSERT_GE(got.size(), 2u);
  // the default server's own targets first, the database as named (a kd
  // server of this machine resolves it)
  EXPECT_EQ(got[1], "vt/soctcp/v1/stores/hv|sv|soctcp/alice/pw/0");
  EXPECT_EQ(got[0].rfind(k1, 0), 0u) << got[0];
  V want = {
      got[0],
      got[1],
      // //srv2/dir2: srv2 is not in the directory
      "//srv2//dir2/stores/-/(null)/(null)/-25559",
      // the kd server of this machine for dbs/stores, whose stores.dbs exists;
      // v1 is left out, its path holds a '/'
      k1 + dbsreal_ + "/stores" + k1addr,
      // //m1/d3: m1 is a vt server and the path /d3/stores holds a '/'
      // //gv: the group's members (in directory order) for the database alone
      "vq/soctcp/m2/stores/hm2|sm2|soctcp/alice/pw/0",
      "vt/soctcp/v1/stores/hv|sv|soctcp/alice/pw/0",
      // plain: plain/stores; v1 is left out and plain/stores.dbs does not exist
  };
  EXPECT_EQ(got, want);

  // A database named with its server, or the no-DBPATH flag: no search.
  EXPECT_EQ(targets(3, "stores@v1"), (V{"vt/soctcp/v1/stores/hv|sv|soctcp/alice/pw/0"}));
  EXPECT_EQ(targets(3, "stores", {1, "alice", "pw"}, 1).size(), 2u);

  // Elements and paths over the limits.
  set("DBPATH", (std::string(128, 'e')).c_str());
  EXPECT_EQ(targets(3, "stores"), V{"-373"});
  set("DBPATH", (std::string(127, 'e')).c_str());
  EXPECT_EQ(targets(3, "stores"), V{"-373"});  // 127 + '/' + stores
  set("DBPATH", (std::string(120, 'e')).c_str());
  EXPECT_EQ(targets(3, "stores").size(), 2u);   // 120 + 1 + 6 = 127
  set("DBPATH", ("//" + std::string(19, 's') + "/d").c_str());
  EXPECT_EQ(targets(3, "stores"), V{"-906"});
  set("DBPATH", "//bad/d");
  EXPECT_EQ(targets(3, "stores"), V{"-25556"});
}

TEST_F(NameService, NeverMoreThan101Targets) {
  machine_hive(entry("r1", "rawsoctcp", "hr1", "sr1") + entry("r2", "rawsoctcp", "hr2", "sr2") +
               group("one", {"r1"}) + group("two", {"r1", "r2"}));
  allow_all();
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += i == 0 ? "e" : ":e";
  // No store field holds a DBPATH this long; a value put in front of the
  // store can. A 101st element is never taken.
  std::string value = hundred + ":e";
  ASSERT_EQ(envpush("DBPATH", value.c_str()), 0);
  set("QUORVANTSERVER", "one");
  V got = targets(3, "stores");
  ASSERT_EQ(got.size(), 101u);
  EXPECT_EQ(got[0], "raw/soctcp/r1/stores/hr1|sr1|soctcp/alice/pw/0");
  EXPECT_EQ(got[100], "raw/soctcp/r1/e/stores/hr1|sr1|soctcp/alice/pw/0");
  set("QUORVANTSERVER", "two");
  EXPECT_EQ(targets(3, "stores"), V{"-25557"});  // the 102nd add fails
  ASSERT_EQ(envpush("DBPATH", nullptr), 0);
}

TEST_F(NameService, AuthenticationModule) {
  common_directory();
  // No module: every directory target's login fails, -25540 is recorded.
  *sqgetctx()->sqlcode = 0;
  EXPECT_EQ(targets(3, "stores@srv1"), V{"-25557"});
  EXPECT_EQ(*sqgetctx()->sqlcode, -25540);
  EXPECT_EQ(targets(1, "h1|s1|vtsoctcp"), V{"-25557"});
  // While the runtime lists servers the module is not asked.
  sqgetctx()->listing = 1;
  EXPECT_EQ(targets(3, "stores@srv1"), V{"vt/soctcp/srv1/stores/h1|s1|soctcp/alice/pw/0"});
  sqgetctx()->listing = 0;

  test_module();
  setenv("QVR_AUTHTEST_MODE", "refuse", 1);
  *sqgetctx()->sqlcode = 0;
  EXPECT_EQ(targets(3, "stores@g"), V{"-25557"});
  EXPECT_EQ(*sqgetctx()->sqlcode, -25540);
  // What the module writes into the record is the target's login.
  setenv("QVR_AUTHTEST_MODE", "as=bob", 1);
  EXPECT_EQ(targets(3, "stores@srv1"), V{"vt/soctcp/srv1/stores/h1|s1|soctcp/bob/pw-bob/0"});
  setenv("QVR_AUTHTEST_MODE", "allow", 1);
  EXPECT_EQ(targets(3, "stores@srv1"), V{"vt/soctcp/srv1/stores/h1|s1|soctcp/alice/pw/0"});
}

// Writes a login entry for host into the current user's hive.
void login_entry(const char* host, const char* user, const char* password) {
  QorvNetrcRecord r;
  memset(&r, 0, sizeof r);
  strncpy(r.host, host, sizeof r.host - 1);
  strncpy(r.user, user, sizeof r.user - 1);
  strncpy(r.password, password, sizeof r.password - 1);
  ASSERT_EQ(QorvRegNetrc(QVR_REG_WRITE, &r), 0);
}

TEST_F(NameService, LoginFromLoginEntriesAndSettings) {
  common_directory(entry("nor", "vtsoctcp", "h1", "s1", "r=0") +
                   entry("local", "vtsoctcp", host_, "s1"));
  allow_all();
  login_entry("h1", "bob", "bobpw");
  login_entry(host_.c_str(), "lenny", "lennypw");
  char me[19];
  ASSERT_EQ(drv_username(me, sizeof me), 0);
  const std::string mine = me;
  struct Case {
    const char* text;
    nslogin login;
    const char* user;
    const char* password;
  } cases[] = {
      // a remote host and no password: the stored login
      {"x@srv1", {1, "alice", nullptr}, "bob", "bobpw"},
      {"x@srv1", {1, "alice", ""}, "bob", "bobpw"},
      // a password given: the request's login
      {"x@srv1", {1, "alice", "pw"}, "alice", "pw"},
      // option r=0 keeps the stored login out
      {"x@nor", {1, "alice", nullptr}, "alice", "(null)"},
      // this machine: the request's login
      {"x@local", {1, "alice", nullptr}, "alice", "(null)"},
      // login kind 0 or no user: the current user, no password, then the
      // stored login of the remote host
      {"x@srv1", {0, "alice", "pw"}, "bob", "bobpw"},
      {"x@srv1", {1, nullptr, "pw"}, "bob", "bobpw"},
      {"x@local", {0, nullptr, nullptr}, mine.c_str(), "(null)"},
  };
  for (const auto& c : cases) {
    nslist* l = nullptr;
    ASSERT_EQ(lookup(3, c.text, &l, c.login), 0) << c.text;
    EXPECT_EQ(str(l->t[0].user), c.user) << c.text << " " << str(c.login.user);
    EXPECT_EQ(str(l->t[0].password), c.password) << c.text << " " << str(c.login.user);
    EXPECT_EQ(l->t[0].loginkind, 1);
    ns_freelist(l);
  }
  nslist* l = nullptr;
  EXPECT_EQ(lookup(3, "x@srv1", &l, {2, "alice", "pw"}), -25563);

  // The default server's settings override its stored login.
  set("QUORVANTSERVER", "srv1");
  set("WIN32USER", "carol");
  set("WIN32PASS", "carolpw");
  EXPECT_EQ(targets(3, "x", {1, "alice", nullptr}), V{"vt/soctcp/srv1/x/h1|s1|soctcp/carol/carolpw/0"});
  EXPECT_EQ(targets(3, "x@nor", {1, "alice", nullptr}), V{"vt/soctcp/nor/x/h1|s1|soctcp/alice/(null)/0"});
  set("WIN32ASKPASSATCONNECT", "y");
  EXPECT_EQ(targets(3, "x", {1, "alice", nullptr}), V{"vt/soctcp/srv1/x/h1|s1|soctcp/carol/(null)/0"});
  set("WIN32ASKPASSATCONNECT", "n");
  set("WIN32HOST", host_.c_str());  // now on this machine: the stored login is not offered
  EXPECT_EQ(targets(3, "x", {1, "alice", nullptr}), V{"vt/soctcp/srv1/x/h1|s1|soctcp/alice/(null)/0"});
}

TEST_F(NameService, LoginEntriesOthersCanReadAreRefused) {
  common_directory();
  allow_all();
  login_entry("h1", "bob", "bobpw");
  ASSERT_EQ(chmod(user_hive_path().c_str(), 0644), 0);
  nslist* l = nullptr;
  EXPECT_EQ(lookup(3, "x@srv1", &l, {1, "alice", nullptr}), -25557);
  EXPECT_NE(strstr(ctl_.errstr, "may be read by others"), nullptr) << ctl_.errstr;
  EXPECT_EQ(strstr(ctl_.errstr, "bobpw"), nullptr);
  ASSERT_EQ(chmod(user_hive_path().c_str(), 0600), 0);
  EXPECT_EQ(targets(3, "x@srv1", {1, "alice", nullptr}), V{"vt/soctcp/srv1/x/h1|s1|soctcp/bob/bobpw/0"});
  // An entry without a password may be read by anyone.
  login_entry("h1", "bob", "");
  ASSERT_EQ(chmod(user_hive_path().c_str(), 0644), 0);
  EXPECT_EQ(targets(3, "x@srv1", {1, "alice", nullptr}), V{"vt/soctcp/srv1/x/h1|s1|soctcp/bob/(null)/0"});
}

// A free slot for the C-library table that notes whether a block about to
// be freed still holds the marker.
const char kMarker[] = "Zq7marker";
bool marker_freed = false;
void watching_free(void* p) {
  if (p != nullptr && memmem(p, malloc_usable_size(p), kMarker, sizeof kMarker - 1) != nullptr)
    marker_freed = true;
  free(p);
}

TEST_F(NameService, PasswordsAreWipedBeforeTheirMemoryIsFreed) {
  common_directory();
  allow_all();
  login_entry("hm1", "bob", kMarker);
  ASSERT_EQ(_qorvcexp(CX_FREE, reinterpret_cast<void*>(&watching_free), 0), 0);
  marker_freed = false;
  for (int kind : {0, 1}) {
    nslist* l = nullptr;
    ASSERT_EQ(lookup(3, "x@g", &l, {1, "alice", kind == 0 ? nullptr : kMarker}), 0);
    ASSERT_EQ(l->count, 3);
    EXPECT_STREQ(l->t[0].password, kMarker);
    ns_freelist(l);
    // a failed look-up releases what it made the same way
    EXPECT_EQ(lookup(3, "x@badopt", &l, {1, "alice", kMarker}), -27004);
  }
  ASSERT_EQ(_qorvcexp(CX_FREE, reinterpret_cast<void*>(&free), 0), 0);
  EXPECT_FALSE(marker_freed);
}

TEST_F(NameService, OutOfMemoryAtEveryStep) {
  common_directory(entry("k1", "kdsoctcp", host_, "sk") + group("dflt", {"k1", "m1"}));
  allow_all();
  set("QUORVANTSERVER", "dflt");
  set("DBPATH", ("//g/x:" + dbs_ + "://none/d").c_str());
  nslist* l = nullptr;
  ASSERT_EQ(lookup(3, "stores", &l), 0);
  const int full = l->count;
  ns_freelist(l);
  long runs = sweep_alloc_failures(
      &AllocFail::runtime,
      [&] {
        nslist* got = nullptr;
        int rc = lookup(3, "stores", &got);
        if (rc == 0) {
          // an allocation outside the look-up's own path failed harmlessly
          EXPECT_EQ(got->count, full);
          ns_freelist(got);
        }
        return rc;
      },
      [&](long n, int rc) { EXPECT_TRUE(rc == -406 || rc == -25557 || rc == 0) << n << " " << rc; });
  EXPECT_GT(runs, 5);
}

TEST(NameSplit, DatabaseAndServer) {
  struct Case {
    const char* text;
    int rc;
    const char* server;
    const char* db;
  } cases[] = {
      {"", 0, "", ""},
      {"stores", 0, "", "stores"},
      {"stores@srv", 0, "srv", "stores"},
      {"a@", 0, "", "a"},
      {"@srv", 0, "srv", ""},
      {"st ores@srv x", 0, "srv", "st ores"},
      {"a@b@c", 0, "b@c", "a"},
      {"//srv/stores", 0, "srv", "/stores"},
      {"//srv/a/b c", 0, "srv", "/a/b"},
      {"//srv", 0, "srv", ""},
      {"//", 0, "", ""},
      {"/abs/db x", 0, "", "/abs/db"},
      {"//srv/x@y", 0, "y", "//srv/x"},  // an '@' wins over the slash form
  };
  for (const auto& c : cases) {
    char server[19], db[129];
    EXPECT_EQ(ns_splitname(c.text, server, db), c.rc) << c.text;
    EXPECT_STREQ(server, c.server) << c.text;
    EXPECT_STREQ(db, c.db) << c.text;
  }
}

}  // namespace
}  // namespace qvr::test
