// Hand-over of associations to a child process: the block's layout worked
// out by hand, round trips of every association kind, refusal of every cut
// and of bad offsets, lengths and kinds, the pipes and variables of a
// terminate with flag 0x1, and a child started from the test that takes a
// TCP association over and goes on talking to the peer.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "tests/support/alloc_fail.h"
#include "peer.h"
#include "runtime/core/cxlib.h"
#include "runtime/wire/reply.h"
#include "transport/handover.h"
#include "transport/socdrv.h"

extern char** environ;

namespace qvr::test {
namespace {

using namespace qvr::asf;

char* mdup(const char* t) { return t != nullptr ? strdup(t) : nullptr; }

// A block buffer with 4-byte alignment.
struct Buf {
  alignas(8) unsigned char b[HOV_BLOCKSIZE];
  marbuf* m = nullptr;
  explicit Buf(int32_t size = HOV_BLOCKSIZE) {
    memset(b, 0, sizeof b);
    m = mar_new(0, 0, b, size);
  }
  ~Buf() { mar_free(m); }
};

int32_t word(const unsigned char* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

sqli::svcrec* make_svc() {
  sqli::svcrec s{};
  memcpy(s.service, "qvrserv", 8);
  s.cliver = const_cast<char*>("7.23.TC2  ");
  s.protocol = const_cast<char*>("sqli");
  s.login = 1;
  s.user = const_cast<char*>("alice");
  s.password = const_cast<char*>("secret12");
  memcpy(s.srvkind, "vt", 2);
  s.version = 60;
  memcpy(s.transport, "soctcp", 6);
  s.tail = 1;
  return sqli::copy_svcrec(&s);
}

hovconn server_conn(int32_t nenv) {
  hovconn c{};
  c.kind = KIND_SERVER;
  c.svc = make_svc();
  auto* d = static_cast<dbopenrec*>(calloc(1, sizeof(dbopenrec)));
  d->kind = 11;
  d->flags = 3;
  d->server = mdup("srv1");
  d->database = mdup("stores");
  c.carg = static_cast<sqli::connarg*>(calloc(1, sizeof(sqli::connarg)));
  c.carg->kind = sqli::kArgDbopen;
  c.carg->ptr = d;
  c.env = static_cast<sqli::loginenv*>(calloc(1, sizeof(sqli::loginenv)));
  c.env->count = nenv;
  if (nenv > 0) {
    c.env->names = static_cast<char**>(calloc(nenv, sizeof(char*)));
    c.env->values = static_cast<char**>(calloc(nenv, sizeof(char*)));
    for (int i = 0; i < nenv; ++i) {
      c.env->names[i] = mdup(("NAME" + std::to_string(i)).c_str());
      c.env->values[i] = mdup(("value" + std::to_string(i)).c_str());
    }
  }
  c.cli.wire.pid = 4242;
  c.cli.wire.uid = 1000;
  c.cli.wire.gid = 100;
  c.cli.wire.host = asf_strdup(0, "client.example");
  c.cli.wire.computer = asf_strdup(0, "CLIENT");
  c.cli.wire.cwd = nullptr;  // a null text stays null
  c.cli.peeruid = 1;
  c.cli.peergid = 1;
  c.cli.peeruser = asf_strdup(0, "daemon");
  return c;
}

hovconn client_conn(int32_t replykind) {
  hovconn c{};
  c.kind = KIND_CLIENT;
  c.svc = make_svc();
  auto* r = static_cast<sqli::replyrec*>(calloc(1, sizeof(sqli::replyrec)));
  r->kind = replykind;
  if (replykind == sqli::kReplyList) {
    r->list = static_cast<sqli::strlist*>(calloc(1, sizeof(sqli::strlist)));
    r->list->count = 2;
    r->list->items = static_cast<char**>(calloc(2, sizeof(char*)));
    r->list->items[0] = mdup("one");
    r->list->items[1] = mdup("two");
  } else {
    memcpy(r->state, "01000", 6);
    r->error = -951;
    r->detail = 12;
    r->done = 1;
    r->nmsg = 1;
    r->msgs = static_cast<sqli::replymsg*>(calloc(1, sizeof(sqli::replymsg)));
    r->msgs[0].code = 7;
    r->msgs[0].len = 3;
    r->msgs[0].bytes = reinterpret_cast<unsigned char*>(mdup("abc"));
  }
  c.carg = static_cast<sqli::connarg*>(calloc(1, sizeof(sqli::connarg)));
  c.carg->kind = sqli::kArgReply;
  c.carg->ptr = r;
  c.cli.wire.pid = 7;
  return c;
}

TEST(HandoverBlock, ServerLayoutByHand) {
  hovconn c = server_conn(0);
  Buf w;
  int32_t code = 1;
  ASSERT_EQ(asf_putconn(w.m, &c, &code), 0);
  EXPECT_EQ(code, 0);
  const unsigned char* b = w.b;
  // Connect information: offsets of the service record (12, right behind
  // the three words), the argument and the environment list.
  EXPECT_EQ(word(b), 12);
  // Service record image: "qvrserv" in 12 bytes, then text offsets.
  EXPECT_EQ(memcmp(b + 12, "qvrserv\0\0\0\0\0", 12), 0);
  int32_t ver = word(b + 24), fur = word(b + 28), pro = word(b + 32);
  EXPECT_EQ(word(b + 48), 1);  // login kind
  int32_t usr = word(b + 52), pwd = word(b + 56);
  EXPECT_EQ(memcmp(b + 60, "vt\0\0\0\0\0\0", 8), 0);
  EXPECT_EQ(word(b + 68), 60);
  EXPECT_EQ(memcmp(b + 72, "soctcp\0\0", 8), 0);
  EXPECT_EQ(word(b + 80), 1);
  EXPECT_EQ(word(b + 84), 0);
  // Texts in the order user, password, protocol, version, further text:
  // "alice" takes 4 + 6 padded to 12; the password is not written.
  EXPECT_EQ(usr, 88);
  EXPECT_EQ(word(b + 88), 6);
  EXPECT_EQ(memcmp(b + 92, "alice", 6), 0);
  EXPECT_EQ(pwd, 100);
  EXPECT_EQ(word(b + 100), 0);
  EXPECT_EQ(pro, 104);
  EXPECT_EQ(word(b + 104), 5);
  EXPECT_EQ(ver, 116);  // 104 + 4 + 5 padded to 12
  EXPECT_EQ(word(b + 116), 11);
  EXPECT_EQ(fur, 132);  // 116 + 4 + 11 padded to 16
  EXPECT_EQ(word(b + 132), 0);
  // The argument: kind 1 and the offset of its record right behind.
  EXPECT_EQ(word(b + 4), 136);
  EXPECT_EQ(word(b + 136), 1);
  EXPECT_EQ(word(b + 140), 144);
  EXPECT_EQ(word(b + 144), 11);
  EXPECT_EQ(word(b + 148), 3);
  // No secret anywhere in the block.
  EXPECT_EQ(memmem(b, w.m->used, "secret12", 8), nullptr);
  // An empty environment list: count 0 and both arrays -1.
  int32_t env = word(b + 8);
  ASSERT_GT(env, 0);
  EXPECT_EQ(word(b + env), 0);
  EXPECT_EQ(word(b + env + 4), -1);
  EXPECT_EQ(word(b + env + 8), -1);
  // The client information follows: reserved, pid, spare.
  EXPECT_EQ(word(b + env + 12), 0);
  EXPECT_EQ(word(b + env + 16), 4242);
  hov_freeconn(&c);
}

TEST(HandoverBlock, RoundTripsOfEveryKind) {
  struct Case {
    const char* name;
    hovconn (*make)();
  } cases[] = {
      {"server, empty env", [] { return server_conn(0); }},
      {"server, three env", [] { return server_conn(3); }},
      {"client, list reply", [] { return client_conn(sqli::kReplyList); }},
      {"client, status reply", [] { return client_conn(sqli::kReplyStatus); }},
  };
  for (const Case& k : cases) {
    hovconn c = k.make();
    Buf w;
    int32_t code;
    ASSERT_EQ(asf_putconn(w.m, &c, &code), 0) << k.name;
    Buf r(w.m->used);
    memcpy(r.b, w.b, w.m->used);
    hovconn got{};
    ASSERT_EQ(asf_getconn(r.m, c.kind, &got, &code), 0) << k.name << " " << code;
    EXPECT_EQ(r.m->used, w.m->used) << k.name;
    ASSERT_NE(got.svc, nullptr);
    EXPECT_STREQ(got.svc->service, "qvrserv");
    EXPECT_STREQ(got.svc->user, "alice");
    EXPECT_EQ(got.svc->password, nullptr) << k.name;
    EXPECT_STREQ(got.svc->cliver, "7.23.TC2  ");
    EXPECT_EQ(got.svc->further, nullptr);
    EXPECT_EQ(got.cli.wire.pid, c.cli.wire.pid);
    EXPECT_EQ(got.cli.wire.cwd, nullptr);
    ASSERT_NE(got.carg, nullptr);
    EXPECT_EQ(got.carg->kind, c.carg->kind);
    if (c.kind == KIND_SERVER) {
      auto* d = static_cast<dbopenrec*>(got.carg->ptr);
      EXPECT_STREQ(d->database, "stores");
      EXPECT_EQ(d->options, nullptr);
      ASSERT_NE(got.env, nullptr);
      EXPECT_EQ(got.env->count, c.env->count);
      if (c.env->count == 0) {
        EXPECT_EQ(got.env->names, nullptr);
        EXPECT_EQ(got.env->values, nullptr);
      }
      for (int32_t i = 0; i < c.env->count; ++i) {
        EXPECT_STREQ(got.env->names[i], c.env->names[i]);
        EXPECT_STREQ(got.env->values[i], c.env->values[i]);
      }
      EXPECT_STREQ(got.cli.peeruser, "daemon");
      EXPECT_STREQ(got.cli.wire.host, "client.example");
    } else {
      auto* rr = static_cast<sqli::replyrec*>(got.carg->ptr);
      auto* cr = static_cast<sqli::replyrec*>(c.carg->ptr);
      EXPECT_EQ(rr->kind, cr->kind);
      if (rr->kind == sqli::kReplyList) {
        ASSERT_EQ(rr->list->count, 2);
        EXPECT_STREQ(rr->list->items[1], "two");
      } else {
        EXPECT_EQ(rr->error, -951);
        EXPECT_EQ(rr->done, 1);
        ASSERT_EQ(rr->nmsg, 1);
        EXPECT_EQ(rr->msgs[0].len, 3);
        EXPECT_EQ(memcmp(rr->msgs[0].bytes, "abc", 3), 0);
      }
    }
    hov_freeconn(&got);
    hov_freeconn(&c);
  }
}

TEST(HandoverBlock, EveryCutAndEveryBadWordIsRefused) {
  for (hovconn (*make)() : {+[] { return server_conn(2); }, +[] { return client_conn(sqli::kReplyStatus); },
                            +[] { return client_conn(sqli::kReplyList); }}) {
    hovconn c = make();
    Buf w;
    int32_t code;
    ASSERT_EQ(asf_putconn(w.m, &c, &code), 0);
    int32_t used = w.m->used;
    // Every shorter block is refused, and nothing it built is left over.
    for (int32_t n = 0; n < used; ++n) {
      Buf r(n);
      memcpy(r.b, w.b, n);
      hovconn got{};
      EXPECT_EQ(asf_getconn(r.m, c.kind, &got, &code), -1) << n;
      EXPECT_EQ(code, HOV_FAIL) << n;
      EXPECT_EQ(got.svc, nullptr);
      EXPECT_EQ(got.carg, nullptr);
      EXPECT_EQ(got.env, nullptr);
    }
    // Each word set to values a writer never produces: refused or read back
    // in bounds (ASan watches the reads).
    for (int32_t at = 0; at + 4 <= used; at += 4) {
      for (int32_t v : {-2, -1, 1, 3, used, used - 1, 0x7fffffff, static_cast<int32_t>(0x80000000)}) {
        Buf r(used);
        memcpy(r.b, w.b, used);
        memcpy(r.b + at, &v, 4);
        hovconn got{};
        if (asf_getconn(r.m, c.kind, &got, &code) != 0) {
          EXPECT_EQ(code, HOV_FAIL);
        }
        hov_freeconn(&got);
      }
    }
    // The kind decides which argument is expected.
    Buf r(used);
    memcpy(r.b, w.b, used);
    hovconn got{};
    EXPECT_EQ(asf_getconn(r.m, c.kind == KIND_CLIENT ? KIND_SERVER : KIND_CLIENT, &got, &code), -1);
    EXPECT_EQ(asf_getconn(r.m, 9, &got, &code), -1);
    EXPECT_EQ(code, -25563);
    hov_freeconn(&c);
  }
  // A text whose bytes do not end in NUL.
  hovconn c = client_conn(sqli::kReplyList);
  Buf w;
  int32_t code;
  ASSERT_EQ(asf_putconn(w.m, &c, &code), 0);
  unsigned char* hit = static_cast<unsigned char*>(memmem(w.b, w.m->used, "alice", 6));
  ASSERT_NE(hit, nullptr);
  hit[5] = 'x';
  hovconn got{};
  EXPECT_EQ(asf_getconn(w.m, KIND_CLIENT, &got, &code), -1);
  EXPECT_EQ(code, HOV_FAIL);
  hov_freeconn(&c);
}

// Blocks built by a Python script from the layout (the fuzz seeds): each
// reads, and writing it again gives the same bytes.
TEST(HandoverBlock, BlocksBuiltIndependentlyReadAndWriteBack) {
  struct Case {
    const char* file;
    int32_t kind;
  } cases[] = {{"server_env2", KIND_SERVER}, {"server_env0", KIND_SERVER}, {"client_status", KIND_CLIENT},
               {"client_list", KIND_CLIENT}};
  for (const Case& k : cases) {
    std::string path = std::string(QVR_TEST_SRC) + "/fuzz/corpus/handover/" + k.file;
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::vector<unsigned char> bytes(4096);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
    fclose(f);
    ASSERT_GT(bytes.size(), 1u);
    bytes.erase(bytes.begin());  // the fuzzer's selector byte
    Buf r(static_cast<int32_t>(bytes.size()));
    memcpy(r.b, bytes.data(), bytes.size());
    hovconn got{};
    int32_t code;
    ASSERT_EQ(asf_getconn(r.m, k.kind, &got, &code), 0) << k.file << " " << code;
    EXPECT_EQ(r.m->used, static_cast<int32_t>(bytes.size())) << k.file;
    Buf w;
    ASSERT_EQ(asf_putconn(w.m, &got, &code), 0) << k.file;
    ASSERT_EQ(w.m->used, static_cast<int32_t>(bytes.size())) << k.file;
    EXPECT_EQ(memcmp(w.b, bytes.data(), bytes.size()), 0) << k.file;
    hov_freeconn(&got);
  }
}

TEST(HandoverBlock, ReaderUnderFailingAllocations) {
  hovconn c = server_conn(2);
  Buf w;
  int32_t code;
  ASSERT_EQ(asf_putconn(w.m, &c, &code), 0);
  int32_t used = w.m->used;
  long runs = sweep_alloc_failures(
      &AllocFail::runtime,
      [&] {
        Buf r(used);
        if (r.m == nullptr) return -406;  // the test's own buffer record
        memcpy(r.b, w.b, used);
        hovconn got{};
        int32_t rc_code = 0;
        if (asf_getconn(r.m, KIND_SERVER, &got, &rc_code) != 0) {
          EXPECT_EQ(got.svc, nullptr);
          return static_cast<int>(rc_code);
        }
        EXPECT_STREQ(got.cli.wire.host, "client.example");
        hov_freeconn(&got);
        return 0;
      },
      [](long n, int rc) { EXPECT_EQ(rc, -406) << n; });
  EXPECT_GE(runs, 3);  // the client information's texts
  hov_freeconn(&c);
}

TEST(HandoverBlock, MalformedEnvironmentListIsReportedButWritten) {
  hovconn c = server_conn(2);
  c.env->count = -1;
  Buf w;
  int32_t code;
  EXPECT_EQ(asf_putconn(w.m, &c, &code), -1);
  EXPECT_EQ(code, -25563);
  EXPECT_GT(w.m->used, 0);
  c.env->count = 2;
  hovconn bad{};
  bad.kind = 5;
  EXPECT_EQ(asf_putconn(w.m, &bad, &code), -1);
  EXPECT_EQ(code, -25563);
  // No room: -406.
  Buf small(40);
  EXPECT_EQ(asf_putconn(small.m, &c, &code), -1);
  EXPECT_EQ(code, -406);
  hov_freeconn(&c);
}

TEST(HandoverRecords, GlobalAndAssociationRecords) {
  unsigned char g[28];
  int32_t w[7] = {28, 5, 5, 0, 6, 7, 99};
  memcpy(g, w, 28);
  int32_t out[7];
  EXPECT_EQ(hov_getglobal(g, 28, out), 0);
  EXPECT_EQ(out[4], 6);
  EXPECT_EQ(hov_getglobal(g, 27, out), -1);  // a short read
  g[0] = 27;
  EXPECT_EQ(hov_getglobal(g, 28, out), -1);
  unsigned char h[28] = {28, 0, 0, 0, 3, 0, 0, 0};
  h[24] = 1;
  h[25] = 2;
  hovrec r;
  EXPECT_EQ(hov_getrec(h, 28, &r), 0);
  EXPECT_EQ(r.state, 3);
  EXPECT_EQ(r.area[1], 2);
  EXPECT_EQ(hov_getrec(h, 27, &r), -1);
  h[0] = 2;
  EXPECT_EQ(hov_getrec(h, 28, &r), -1);
}

// Reads what a pipe named by a variable holds.
std::vector<unsigned char> drain_var(const char* name) {
  std::vector<unsigned char> out;
  const char* v = getenv(name);
  if (v == nullptr) return out;
  int fd = atoi(v);
  unsigned char b[4096];
  ssize_t n;
  while ((n = read(fd, b, sizeof b)) > 0) out.insert(out.end(), b, b + n);
  close(fd);
  unsetenv(name);
  return out;
}

void clear_vars() {
  for (const char* v : {"ASF_G", "ASF_C", "ASF_S", "ASF_L"}) unsetenv(v);
}

class Handover : public TransportTest {
 protected:
  void SetUp() override {
    clear_vars();
    TransportTest::SetUp();
  }
  void TearDown() override {
    TransportTest::TearDown();
    clear_vars();
  }
  int term(int32_t flags) {
    asfctl t = make_ctl();
    int rc = simple(t, ASF_TERM, flags);
    code_ = t.asfcode;
    return rc;
  }
  int init_import(unsigned char* cliarea, void** cliid) {
    asfctl c = make_ctl();
    asfreq r;
    asf_reqsize(ASF_INIT, &r);
    asfproto all{};
    r.u.init.flags = ASF_INIT_GLOBAL | ASF_INIT_IMPORT;
    r.u.init.nproto = 1;
    r.u.init.protos = &all;
    r.u.init.cliarea = cliarea;
    int rc = ASF_Call(&c, &r);
    code_ = c.asfcode;
    if (cliid != nullptr) *cliid = r.u.init.cliid;
    return rc;
  }
  // A new global block for the fixture's terminate at the end.
  void reinit() {
    asfctl c = make_ctl();
    asfreq r;
    asf_reqsize(ASF_INIT, &r);
    asfproto all{};
    r.u.init.flags = ASF_INIT_GLOBAL | 1;
    r.u.init.nproto = 1;
    r.u.init.protos = &all;
    ASSERT_EQ(ASF_Call(&c, &r), 0) << c.asfcode;
  }
  int32_t code_ = 0;
};

TEST_F(Handover, EmptyListsWriteOnlyTheGlobalRecord) {
  asfctl c = make_ctl();
  asfreq r;
  asf_reqsize(ASF_OPTION, &r);
  r.u.option.code = 4;
  ASSERT_EQ(ASF_Call(&c, &r), 0);
  ASSERT_EQ(term(0x1), 0) << code_;
  EXPECT_EQ(getenv("ASF_C"), nullptr);
  EXPECT_EQ(getenv("ASF_S"), nullptr);
  EXPECT_EQ(getenv("ASF_L"), nullptr);
  ASSERT_NE(getenv("ASF_G"), nullptr);
  // The pipe's descriptor is inherited by a child: no close-on-exec.
  int fd = atoi(getenv("ASF_G"));
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  std::vector<unsigned char> g = drain_var("ASF_G");
  ASSERT_EQ(g.size(), 28u);
  EXPECT_EQ(word(g.data()), 28);
  EXPECT_EQ(word(g.data() + 12), 0);  // not terminated when written
}

TEST_F(Handover, TwoClientsCannotBeHandedOver) {
  Peer peer(tcp_peer_args({"echo"}));
  int port = peer.port();
  std::string a = "127.0.0.1|" + std::to_string(port) + "|soctcp";
  asfctl c1 = make_ctl(5000), c2 = make_ctl(5000);
  ASSERT_EQ(connect(c1, a.c_str()), 0);
  ASSERT_EQ(connect(c2, a.c_str()), 0);
  EXPECT_EQ(term(0x1), -1);
  EXPECT_EQ(code_, HOV_NOTALONE);
  EXPECT_EQ(getenv("ASF_C"), nullptr);
  drain_var("ASF_G");
  EXPECT_EQ(release(c1), 0);
  EXPECT_EQ(release(c2), 0);
}

TEST_F(Handover, ChildSideImportsWhatTheVariablesName) {
  // Terminate, then take up as a child would, in this process.
  ASSERT_EQ(term(0), 0);
  unsigned char area[12] = {};
  void* id = reinterpret_cast<void*>(1);
  // No variables: nothing imported, success.
  ASSERT_EQ(init_import(area, &id), 0) << code_;
  EXPECT_EQ(id, nullptr);
  ASSERT_EQ(term(0), 0);

  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;  // written into a pipe; empty: a regular file instead
    const char* value;                 // the variable's text when not a descriptor
  } cases[] = {
      {"short global record", {28, 0, 0, 0, 1, 0}, nullptr},
      {"not a pipe", {}, nullptr},
      {"not a number", {}, "12x"},
      {"negative", {}, "-3"},
  };
  for (const Case& k : cases) {
    std::string value;
    int fd = -1;
    if (k.value != nullptr) {
      value = k.value;
    } else if (k.bytes.empty()) {
      fd = open("/dev/null", O_RDONLY);
      value = std::to_string(fd);
    } else {
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      ASSERT_EQ(write(p[1], k.bytes.data(), k.bytes.size()), static_cast<ssize_t>(k.bytes.size()));
      close(p[1]);
      fd = p[0];
      value = std::to_string(fd);
    }
    setenv("ASF_G", value.c_str(), 1);
    EXPECT_EQ(init_import(area, nullptr), -1) << k.name;
    EXPECT_EQ(code_, HOV_FAIL) << k.name;
    EXPECT_EQ(getenv("ASF_G"), nullptr) << k.name;  // read once, then gone
    if (k.bytes.empty() && fd >= 0) close(fd);
    term(0);
  }
  // An association block that is garbage.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  unsigned char junk[64];
  memset(junk, 0xA5, sizeof junk);
  memcpy(junk, "\x1c\0\0\0", 4);
  ASSERT_EQ(write(p[1], junk, sizeof junk), 64);
  close(p[1]);
  setenv("ASF_C", std::to_string(p[0]).c_str(), 1);
  EXPECT_EQ(init_import(area, &id), -1);
  EXPECT_EQ(code_, HOV_FAIL);
  EXPECT_EQ(getenv("ASF_C"), nullptr);
  term(0);
  reinit();
}

TEST_F(Handover, OneAssociationAloneKeepsItsDescriptorInTheAssociation) {
  Peer peer(tcp_peer_args({"echo"}));
  int port = peer.port();
  std::string a = "127.0.0.1|" + std::to_string(port) + "|soctcp";
  asfctl c = make_ctl(5000);
  ASSERT_EQ(connect(c, a.c_str()), 0);
  char text[12];
  EXPECT_EQ(asf_exportone(&c, text, 8), -1);  // no room for the text
  EXPECT_EQ(c.asfcode, -25563);
  ASSERT_EQ(asf_exportone(&c, text, sizeof text), 0) << c.asfcode;
  ascrec* rec = asf_lookup(c.ascid);
  ASSERT_NE(rec, nullptr);  // not closed
  EXPECT_EQ(rec->body->hovflag, 1);
  EXPECT_EQ(std::to_string(rec->body->hovfd), text);
  EXPECT_EQ(fcntl(rec->body->hovfd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(getenv("ASF_C"), nullptr);  // named to the caller only
  // The block in the pipe starts with the hand-over record.
  unsigned char b[HOV_BLOCKSIZE];
  ssize_t n = read(rec->body->hovfd, b, sizeof b);
  ASSERT_GT(n, 28);
  EXPECT_EQ(word(b), 28);
  // A second association makes the first one no longer alone.
  asfctl c2 = make_ctl(5000);
  ASSERT_EQ(connect(c2, a.c_str()), 0);
  asfctl o = c;
  EXPECT_EQ(asf_exportone(&o, text, sizeof text), -1);
  EXPECT_EQ(o.asfcode, HOV_NOTALONE);
  EXPECT_EQ(release(c2), 0);
  asfctl x = make_ctl();
  EXPECT_EQ(asf_exportone(&x, text, sizeof text), -1);
  EXPECT_EQ(x.asfcode, -25546);
  // Its abort closes the pipe's read end with it; the connection itself
  // was handed over and is left to the caller.
  int sock = static_cast<sockrec*>(rec->inst->handle)->sock;
  EXPECT_EQ(simple(c, ASF_ABORT), 0) << c.asfcode;
  EXPECT_EQ(fcntl(sock, F_GETFD) & FD_CLOEXEC, 0);
  close(sock);
}

// Starts the child program with this process's environment; its output.
std::string run_child(int* status) {
  std::string prog = std::string(QVR_TEST_BIN) + "/bin/prog_hovchild";
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  char* argv[] = {const_cast<char*>(prog.c_str()), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char b[512];
    ssize_t n;
    while ((n = read(out[0], b, sizeof b)) > 0) text.append(b, static_cast<size_t>(n));
    waitpid(pid, status, 0);
  }
  close(out[0]);
  return text;
}

bool has_fd(const std::string& out, int fd) {
  size_t at = out.find("FDS");
  if (at == std::string::npos) return false;
  std::string line = out.substr(at, out.find('\n', at) - at) + " ";
  return line.find(" " + std::to_string(fd) + " ") != std::string::npos;
}

TEST_F(Handover, SpawnedChildGoesOnTalkingToThePeer) {
  Peer peer(tcp_peer_args({"echo"}));
  int port = peer.port();
  ASSERT_GT(port, 0);
  std::string a = "127.0.0.1|" + std::to_string(port) + "|soctcp";
  unsigned char area[12] = {};
  asfctl c = make_ctl(5000);
  ASSERT_EQ(connect(c, a.c_str(), area), 0) << c.asfcode;
  // The parent talks first.
  ASSERT_EQ(send_bytes(c, {'h', 'i'}), 0);
  Bytes got;
  ASSERT_EQ(recv_once(c, &got), 0);
  EXPECT_EQ(got, (Bytes{'h', 'i'}));
  int sock = static_cast<sockrec*>(asf_lookup(c.ascid)->inst->handle)->sock;
  // A descriptor of the parent's own that is not handed over.
  int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(term(0x1), 0) << code_;
  ASSERT_NE(getenv("ASF_C"), nullptr);
  ASSERT_NE(getenv("ASF_G"), nullptr);
  // The association is gone here but its connection stays open for the child.
  EXPECT_EQ(asf_lookup(c.ascid), nullptr);
  EXPECT_EQ(fcntl(sock, F_GETFD) & FD_CLOEXEC, 0);
  int cfd = atoi(getenv("ASF_C"));
  int status = -1;
  std::string out = run_child(&status);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("IMPORTED yes VAR gone"), std::string::npos) << out;
  EXPECT_NE(out.find("GOT ping from the child"), std::string::npos) << out;
  EXPECT_TRUE(has_fd(out, sock)) << out;
  EXPECT_FALSE(has_fd(out, other)) << out;
  EXPECT_FALSE(has_fd(out, cfd)) << out;  // the child closed the pipe it read
  // The parent's copies: the pipes and the socket are the caller's to close.
  close(cfd);
  close(atoi(getenv("ASF_G")));
  close(sock);
  close(other);
  EXPECT_EQ(peer.line(), "EOF");
  reinit();
}

}  // namespace
}  // namespace qvr::test
