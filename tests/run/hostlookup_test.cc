// Host, user and service lookups against glibc as the oracle: this host's
// name, the current directory, loopback and numeric host names, an unknown
// name, services from /etc/services, the retry rule (counted through
// replaced lookups, and once with the real one-second pauses), SPX (not
// available) and the records of the process's user.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netdb.h>
#undef h_addr  // a macro of <netdb.h>; nt_hostent has a field of that name
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "oslib/oshostnm.h"
#include "platform/thread.h"
#include "runtime/core/cxlib.h"

namespace {

// Checks the OS layer's lookup functions in two ways: against what glibc answers for the same
// query, and against scripted fakes that show how often a lookup is tried. The fakes and the
// counting wrappers are plugged in through set_lookup_hooks and append a letter per call to one
// shared log, which the tests compare as a string. The fakes read their script from two more
// shared values, so a test sets those and empties the log before it calls the function. All three
// are static and outlive a test; TearDown takes the hooks out again.
class Lookups : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qvr-lookup-reg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    reg_ = tmpl;
    setenv("QVR_REGISTRY", reg_.c_str(), 1);  // no TCP/IP domain
    events().clear();
  }
  void TearDown() override {
    // Without this, a fake installed by one test would still answer the lookups of the next.
    qvr::set_lookup_hooks(nullptr, nullptr, nullptr);
    std::string cmd = "rm -rf '" + reg_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // 'L' for each lookup, 'P' for each pause, in order.
  static std::string& events() {
    // The hooks are plain function pointers with no fixture object to reach, so the state they
    // share lives in function-level statics.
    static std::string e;
    return e;
  }
  // Number of the lookup that succeeds, counted from 1; 0 means that none does.
  static int& succeed_at() {
    static int n = 0;
    return n;
  }
  // Error number that a failing fake leaves in cx_errno. With 0 the caller goes on retrying, with
  // any other value used here it stops after one lookup.
  static int& fail_errno() {
    static int e = 0;
    return e;
  }
  // The result is a static record, so it stays valid after the return.
  static nt_hostent* fake_host(const char*) {
    events() += 'L';
    static nt_hostent h;
    // The call's own 'L' is already in the log, so with succeed_at 5 the fifth call counts five
    // and succeeds. The count is right only if the log was emptied before the run.
    int calls = static_cast<int>(std::count(events().begin(), events().end(), 'L'));
    if (succeed_at() != 0 && calls == succeed_at()) {
      memset(&h, 0, sizeof h);
      strcpy(h.h_name, "found.example");
      h.h_addrtype = AF_INET;
      h.h_length = 4;
      memcpy(h.h_address, "\x0a\x00\x00\x07", 4);
      return &h;
    }
    *cx_errno() = fail_errno();
    return nullptr;
  }
  // Has no success path: succeed_at is not consulted here.
  static nt_servent* fake_serv(const char*, const char*) {
    events() += 'L';
    *cx_errno() = fail_errno();
    return nullptr;
  }
  // Returns at once, so a full run of 14 pauses takes no real time, while the length asked for is
  // still checked.
  static void fake_pause(int seconds) {
    EXPECT_EQ(seconds, 1);
    events() += 'P';
  }
  static nt_hostent* counting_host(const char* name) {
    events() += 'L';
    return nt_hostbyname(name);
  }
  static nt_servent* counting_serv(const char* s, const char* p) {
    events() += 'L';
    return nt_servbyname(s, p);
  }
  std::string reg_;
};

// 17 lookups without pauses, then 14 pauses each followed by a lookup.
std::string all_retries() {
  // The string ends in 'L': 17 + 14 = 31 lookups, and no pause follows the last one.
  std::string e(17, 'L');
  for (int i = 0; i < 14; ++i) e += "PL";
  return e;
}

TEST_F(Lookups, HostNameAgainstGethostname) {
  char want[256];
  ASSERT_EQ(gethostname(want, sizeof want), 0);
  // The sizes n and n + 1 below are the border: n loses the last character, n + 1 just holds the
  // whole name and its NUL.
  size_t n = strlen(want);
  char buf[256];
  ASSERT_EQ(osgethostname(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, want);
  // Cut to n-1 characters and a NUL, whatever the size.
  for (int size : {1, 2, 4, static_cast<int>(n), static_cast<int>(n) + 1}) {
    char small[256];
    memset(small, 'z', sizeof small);
    ASSERT_EQ(osgethostname(small, size), 0) << size;
    // Size 1 leaves the empty string. Where size - 1 exceeds the name's length, substr stops at
    // its end, so short host names work too.
    EXPECT_EQ(std::string(small), std::string(want).substr(0, size - 1)) << size;
    EXPECT_EQ(small[size], 'z') << "nothing written past the buffer, size " << size;
  }
  EXPECT_EQ(osgethostname(buf, 0), -1);
  EXPECT_EQ(osgethostname(buf, -5), -1);
  EXPECT_EQ(osgethostname(nullptr, 10), -1);
}

TEST_F(Lookups, CurrentDirectory) {
  char want[4096];
  ASSERT_NE(getcwd(want, sizeof want), nullptr);
  char buf[1026];
  ASSERT_EQ(osgetcwd(buf), 0);
  EXPECT_STREQ(buf, want);
  EXPECT_EQ(osgetcwd(nullptr), -1);
}

TEST_F(Lookups, HostsByName) {
  struct {
    const char* name;
    int rc;
    const char* addr;  // dotted form expected, or null
  } cases[] = {
      {"localhost", 0, "127.0.0.1"},
      {"127.0.0.1", 0, "127.0.0.1"},
      {"127.0.0.2", 0, "127.0.0.2"},
      {"10.1.2.3", 0, "10.1.2.3"},
      {"no-such-host.invalid", -1, nullptr},
  };
  qvr::set_lookup_hooks(&counting_host, nullptr, nullptr);
  for (const auto& c : cases) {
    events().clear();
    oshostrec rec;
    // The filler keeps a field that the lookup never sets from looking right by chance.
    memset(&rec, 0x5a, sizeof rec);
    int rc = oshostbyname(c.name, &rec);
    EXPECT_EQ(rc, c.rc) << c.name;
    if (c.addr != nullptr && rc == 0) {
      char text[INET_ADDRSTRLEN];
      ASSERT_NE(inet_ntop(AF_INET, rec.h_address, text, sizeof text), nullptr);
      EXPECT_STREQ(text, c.addr) << c.name;
      EXPECT_EQ(rec.h_addrtype, AF_INET);
      EXPECT_EQ(rec.h_length, 4);
      // Shows that the name was terminated inside its field, which the filler would otherwise
      // leave without a NUL.
      EXPECT_LT(strlen(rec.h_name), sizeof rec.h_name);
      EXPECT_EQ(events(), "L") << c.name;
    } else {
      // The resolver answers with an error number: one lookup, no retries.
      EXPECT_NE(*cx_errno(), 0) << c.name;
      EXPECT_EQ(events(), "L") << c.name;
    }
  }
  oshostrec rec;
  EXPECT_EQ(oshostbyname(nullptr, &rec), -1);
  EXPECT_EQ(oshostbyname("localhost", nullptr), -1);
}

TEST_F(Lookups, RetryRuleForHosts) {
  qvr::set_lookup_hooks(&fake_host, nullptr, &fake_pause);
  oshostrec rec;
  struct {
    int succeed_at;
    int err;
    int rc;
    std::string events;
    int errno_after;
  } cases[] = {
      {0, 0, -1, all_retries(), 0},              // never found, no error number: 31 lookups
      {0, NT_HOST_NOT_FOUND, -1, "L", NT_HOST_NOT_FOUND},  // an error number ends at once
      {0, NT_TRY_AGAIN, -1, "L", NT_TRY_AGAIN},
      {5, 0, 0, "LLLLL", 0},                     // found on the fifth try, no pause yet
      {17, 0, 0, std::string(17, 'L'), 0},
      {18, 0, 0, std::string(17, 'L') + "PL", 0},  // the 17th retry is the first paused
      {31, 0, 0, all_retries(), 0},              // the last allowed lookup
  };
  for (const auto& c : cases) {
    // Needed for the fake as well as for the comparison, since it derives its call number from
    // this log.
    events().clear();
    succeed_at() = c.succeed_at;
    fail_errno() = c.err;
    EXPECT_EQ(oshostbyname("anything", &rec), c.rc) << c.succeed_at << "/" << c.err;
    EXPECT_EQ(events(), c.events) << c.succeed_at << "/" << c.err;
    // The gtest macro shields its inner if, so the else below belongs to this rc test.
    if (c.rc != 0) EXPECT_EQ(*cx_errno(), c.errno_after);
    else EXPECT_STREQ(rec.h_name, "found.example");
  }
  // These values survive the test, so they go back to "never found, no error number".
  succeed_at() = 0;
  fail_errno() = 0;
}

TEST_F(Lookups, RetryRuleForServicesAndPortOnly) {
  // The host fake is needed too, for the address-only call at the end.
  qvr::set_lookup_hooks(&fake_host, &fake_serv, &fake_pause);
  osservrec srec;
  fail_errno() = 0;
  events().clear();
  EXPECT_EQ(osservbyname("nosuch", "tcp", &srec), -1);
  EXPECT_EQ(events(), all_retries());
  EXPECT_EQ(*cx_errno(), 0);
  events().clear();
  fail_errno() = NT_NO_DATA;
  EXPECT_EQ(osservbyname("nosuch", "tcp", &srec), -1);
  EXPECT_EQ(events(), "L");
  events().clear();
  memset(&srec, 0, sizeof srec);
  strcpy(srec.s_name, "nosuch");
  // The error number is still NT_NO_DATA, so a single lookup ends the call.
  EXPECT_EQ(osservport(&srec), -1);
  EXPECT_EQ(events(), "L");
  fail_errno() = 0;
  // The address-only form runs the same loop.
  events().clear();
  // Success on the third lookup comes well before the first pause, which would follow the 17th.
  succeed_at() = 3;
  oshostrec h;
  memset(&h, 0, sizeof h);
  strcpy(h.h_name, "keep");
  EXPECT_EQ(oshostaddr(&h), 0);
  EXPECT_EQ(events(), "LLL");
  // The fake's record is named "found.example"; the caller's name has to survive while the address
  // fields are filled in.
  EXPECT_STREQ(h.h_name, "keep");
  EXPECT_EQ(h.h_length, 4);
  succeed_at() = 0;
}

TEST_F(Lookups, RealPausesBetweenLateRetries) {
  // Only the lookup is replaced: the pauses are the OS layer's real sleeps.
  qvr::set_lookup_hooks(&fake_host, nullptr, nullptr);
  succeed_at() = 0;
  fail_errno() = 0;
  oshostrec rec;
  uint64_t start = qvr::plat::monotonic_ms();
  EXPECT_EQ(oshostbyname("anything", &rec), -1);
  uint64_t slept = qvr::plat::monotonic_ms() - start;
  // No 'P' appears because the real pause does not write to the log.
  EXPECT_EQ(events(), std::string(31, 'L'));
  // Only a lower bound, 14000 ms: a sleep may run longer on a busy machine.
  EXPECT_GE(slept, 14u * 1000u) << "14 pauses of one second";
}

TEST_F(Lookups, ServicesFromEtcServices) {
  struct {
    const char* name;
    const char* proto;
  } cases[] = {{"ssh", "tcp"}, {"http", "tcp"}, {"www", "tcp"}, {"domain", "udp"},
               {"http", nullptr}, {"ssh", nullptr}};
  qvr::set_lookup_hooks(nullptr, &counting_serv, nullptr);
  for (const auto& c : cases) {
    struct servent* se = getservbyname(c.name, c.proto);
    ASSERT_NE(se, nullptr) << c.name;
    // glibc returns static storage that a later call may overwrite, so port and name are copied
    // before the function under test runs. The port stays in network order: 22 reads as 5632 on a
    // little-endian machine.
    int want_port = static_cast<uint16_t>(se->s_port);
    std::string want_name = se->s_name;
    events().clear();
    osservrec rec;
    memset(&rec, 0x5a, sizeof rec);
    ASSERT_EQ(osservbyname(c.name, c.proto, &rec), 0) << c.name;
    EXPECT_EQ(rec.s_port, want_port) << c.name;
    EXPECT_GE(rec.s_port, 0) << "port kept in network order, never negative";
    // glibc's s_name is the official name, so a query by alias is expected to return that and not
    // the alias.
    EXPECT_EQ(rec.s_name, want_name) << c.name;
    EXPECT_STREQ(rec.s_proto, "tcp") << "always tcp, also for " << (c.proto ? c.proto : "any");
    EXPECT_EQ(events(), "L");
  }
  events().clear();
  osservrec rec;
  EXPECT_EQ(osservbyname("no-such-service-qvr", "tcp", &rec), -1);
  EXPECT_EQ(events(), "L") << "the lookup reports an error number: no retries";
  EXPECT_EQ(osservbyname(nullptr, "tcp", &rec), -1);

  osservrec p;
  memset(&p, 0, sizeof p);
  strcpy(p.s_name, "ssh");
  strcpy(p.s_proto, "tcp");
  ASSERT_EQ(osservport(&p), 0);
  EXPECT_EQ(p.s_port, htons(22));
  *cx_errno() = 9;
  // The 9 set before shows that this form leaves the error number alone, while osservclear0 below
  // also resets it to 0.
  EXPECT_EQ(osservclear(&p), 0);
  EXPECT_EQ(p.s_port, 0);
  EXPECT_EQ(*cx_errno(), 9);
  p.s_port = 5;
  EXPECT_EQ(osservclear0(&p), 0);
  EXPECT_EQ(p.s_port, 0);
  EXPECT_EQ(*cx_errno(), 0);
}

TEST_F(Lookups, HostByAddress) {
  unsigned char lo[4] = {127, 0, 0, 1};
  char want[NI_MAXHOST];
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  memcpy(&sin.sin_addr, lo, 4);
  // NI_NAMEREQD makes the call fail when there is no name, instead of handing back the numeric
  // text as the expected value.
  ASSERT_EQ(getnameinfo(reinterpret_cast<sockaddr*>(&sin), sizeof sin, want, sizeof want, nullptr,
                        0, NI_NAMEREQD),
            0);
  oshostrec rec;
  ASSERT_EQ(oshostbyaddr(lo, 4, AF_INET, &rec), 0);
  EXPECT_STREQ(rec.h_name, want);
  EXPECT_EQ(rec.h_length, 4);
  EXPECT_EQ(memcmp(rec.h_address, lo, 4), 0);
  // A length that does not fit the family and an unknown family are both refused.
  EXPECT_EQ(oshostbyaddr(lo, 3, AF_INET, &rec), -1);
  EXPECT_EQ(oshostbyaddr(lo, 4, 12345, &rec), -1);
  oshostrec byrec;
  memset(&byrec, 0, sizeof byrec);
  byrec.h_addrtype = AF_INET;
  byrec.h_length = 4;
  memcpy(byrec.h_address, lo, 4);
  // Takes address, length and family from the record and writes the name into the same record.
  ASSERT_EQ(oshostname(&byrec), 0);
  EXPECT_STREQ(byrec.h_name, want);
  byrec.h_length = 99;
  EXPECT_EQ(oshostname(&byrec), -1);
}

TEST_F(Lookups, NoSpx) {
  unsigned char out[12];
  memset(out, 0x77, sizeof out);
  EXPECT_EQ(osspxaddr("anyservice", 0x8437, 0, out), -1);
  // On failure the output buffer must keep its filler in all 12 bytes.
  for (unsigned char b : out) EXPECT_EQ(b, 0x77);
}

TEST_F(Lookups, UserRecords) {
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_NE(osgetpwuid(static_cast<int>(getuid())), nullptr);
  // A neighbouring uid must give nothing, even on a machine where that account exists.
  EXPECT_EQ(osgetpwuid(static_cast<int>(getuid()) + 1), nullptr);
  osuserrec rec;
  memset(&rec, 0, sizeof rec);
  // strncpy adds no NUL when it fills its limit; the zeroed record and the spare last byte supply
  // it.
  strncpy(rec.name, pw->pw_name, sizeof rec.name - 1);
  ASSERT_NE(osgetpwnam(&rec), nullptr);
  // The name in the record is the key, and the remaining fields are filled in place.
  ASSERT_EQ(osgetpwnamrec(&rec), 0);
  EXPECT_EQ(rec.uid, static_cast<int32_t>(getuid()));
  EXPECT_EQ(rec.gid, static_cast<int32_t>(getgid()));
  EXPECT_LT(strlen(rec.home), sizeof rec.home);
  // Works on a copy, because rec is the lookup key again further down.
  osuserrec upper = rec;
  for (char* p = upper.name; *p; ++p) *p = static_cast<char>(toupper(*p));
  EXPECT_NE(osgetpwnam(&upper), nullptr) << "the name compares without regard to case";
  osuserrec other;
  memset(&other, 0, sizeof other);
  strcpy(other.name, "no-such-user-qvr");
  EXPECT_EQ(osgetpwnam(&other), nullptr);
  EXPECT_EQ(osgetpwnamrec(&other), -1);
  osuserrec out;
  memset(&out, 0, sizeof out);
  ASSERT_EQ(osgetpwnamcopy(&rec, &out), 0);
  EXPECT_STREQ(out.name, pw->pw_name);
  ASSERT_EQ(osgetpwuidrec(static_cast<int>(getuid()), &out), 0);
  EXPECT_EQ(out.uid, static_cast<int32_t>(getuid()));
  EXPECT_EQ(osgetpwuidrec(static_cast<int>(getuid()) + 1, &out), -1);
}

}  // namespace
