// The OS layer: the password record against glibc's password database,
// temporary names, the version option, mutex and memory wrappers, case
// wrappers, the host, service, computer-name and clock services against
// glibc and uname, the TCP/IP domain from a registry hive, and the signal
// handler table.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "oslib/oslib.h"
#include "oslib/osstatus.h"
#include "platform/thread.h"
#include "qvrrun/oslib.h"
#include "runtime/core/cxlib.h"

namespace {

// A fresh directory under the build tree, removed at the end of the test.
class TempDir {
 public:
  // mkdtemp rewrites the X's in place, so it gets a writable, NUL-terminated copy. On failure
  // path_ stays empty, which callers can test for and which the destructor takes as nothing to
  // remove.
  TempDir() {
    std::string t = std::string(QVR_TEST_BIN) + "/oslibXXXXXX";
    std::vector<char> b(t.begin(), t.end());
    b.push_back('\0');
    if (mkdtemp(b.data()) != nullptr) path_ = b.data();
  }
  // The path is single-quoted so that spaces in the build path survive the shell. A failed removal
  // is ignored and does not fail the test.
  ~TempDir() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      (void)!system(cmd.c_str());
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// O_EXCL turns planting the same name twice into a test failure. A failing ASSERT leaves this
// helper, not the test that called it.
void touch(const std::string& p) {
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << p;
  close(fd);
}

// The last n decimal digits of the process id, '0'-padded.
std::string pid_digits(int n) {
  // With process id 1234, n = 5 gives "01234" and n = 2 gives "34". The early return for long ids
  // also keeps the unsigned subtraction below from wrapping.
  std::string s = std::to_string(getpid());
  if (static_cast<int>(s.size()) > n) return s.substr(s.size() - static_cast<size_t>(n));
  return std::string(static_cast<size_t>(n) - s.size(), '0') + s;
}

// ---- password record ----

TEST(OsUser, RecordMatchesThePasswordDatabase) {
  passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  // Copied at once, because getpwuid returns static storage that a later password lookup may
  // overwrite.
  std::string name = pw->pw_name, dir = pw->pw_dir;
  EXPECT_EQ(rt_sqgetuser(), 1);
  const char* n = _sqgetuser();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n, name);

  // The record is looked up by the real id while the expected name came from the effective id, so
  // the test needs both to belong to the same account.
  ospasswd* r = pwbyuid(static_cast<int>(getuid()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->pw_name, name);
  EXPECT_STREQ(r->pw_passwd, "");
  EXPECT_EQ(r->pw_uid, getuid());
  EXPECT_EQ(r->pw_gid, getgid());
  EXPECT_EQ(r->pw_zero, 0);
  EXPECT_STREQ(r->pw_comment, "");
  EXPECT_STREQ(r->pw_gecos, "Quorvant User");
  // A home directory of 255 characters still fits 256 bytes with its NUL; a longer one is expected
  // as an empty string, not cut short.
  EXPECT_EQ(r->pw_dir, dir.size() < 256 ? dir : std::string());
  EXPECT_STREQ(r->pw_shell, "");
  EXPECT_EQ(osgetuid(), static_cast<int>(getuid()));
  EXPECT_EQ(osgetgid(), static_cast<int>(getgid()));
}

TEST(OsUser, LookupsByNameIgnoreCaseAndByIdMatchOnlyTheRealUser) {
  std::string name = _sqgetuser();
  std::string upper = name, mixed = name;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (size_t i = 0; i < mixed.size(); i += 2)
    mixed[i] = static_cast<char>(toupper(static_cast<unsigned char>(mixed[i])));
  EXPECT_NE(pwbyname(name.c_str()), nullptr);
  EXPECT_NE(pwbyname(upper.c_str()), nullptr);
  EXPECT_NE(pwbyname(mixed.c_str()), nullptr);
  // One extra letter must fail, so a stored name that is merely a prefix of the request does not
  // count as a match.
  EXPECT_EQ(pwbyname((name + "x").c_str()), nullptr);
  EXPECT_EQ(pwbyname(""), nullptr);
  EXPECT_EQ(pwbyname(nullptr), nullptr);
  EXPECT_EQ(pwbyuid(static_cast<int>(getuid()) + 1), nullptr);
  // Switches to 4321 when the tests themselves run as 1234, so the id asked for is not the
  // caller's own.
  EXPECT_EQ(pwbyuid(1234 == static_cast<int>(getuid()) ? 4321 : 1234), nullptr);
}

TEST(OsUser, Stubs) {
  // Success is reported even for a path that does not exist, so a 0 from this call says nothing
  // about a file's owner.
  EXPECT_EQ(oschown("/nonexistent", 1, 2), 0);
  EXPECT_EQ(ossigstub(4), nullptr);
  int word = 0;
  EXPECT_NE(osverifypw("root", 0, "secret", &word), 0) << "no account logon: refused";
  EXPECT_NE(osverifypw("root", 0, nullptr, &word), 0);
  EXPECT_EQ(osmtxnop(), 0);
}

// ---- temporary names ----

TEST(OsTemp, NamesFromLettersAndProcessId) {
  TempDir d;
  ASSERT_FALSE(d.path().empty());
  // Each N becomes 'a' on the first try, and the run of X's takes the padded process id. With id
  // 4321, "tmpNNNXXXXX" becomes "tmpaaa04321" and "qNNXX" becomes "qaa21". Text between or after
  // the runs stays as it is.
  struct Case {
    std::string tmpl;
    std::string want;  // with P for the digits of the process id
  } cases[] = {
      {"tmpNNNXXXXX", "tmpaaa" + pid_digits(5)},
      {"qNNXX", "qaa" + pid_digits(2)},
      {"xNNNNyyXXXXXXXXXXXXz", "xaaaayy" + pid_digits(12) + "z"},
      {"tmpNN", "tmpaa"},
      {"tmpXXXX", "tmp" + pid_digits(4)},
      {"plain", "plain"},
      {"XXaNN", "XXaaa"},  // only X's after the letters take digits
  };
  for (const Case& c : cases) {
    std::string full = d.path() + "/" + c.tmpl;
    std::vector<char> b(full.begin(), full.end());
    b.push_back('\0');
    // Compares pointers: the name is built in the caller's buffer and that same buffer is
    // returned.
    EXPECT_EQ(rmktemp(b.data()), b.data()) << c.tmpl;
    EXPECT_EQ(std::string(b.data()), d.path() + "/" + c.want);
  }
  EXPECT_EQ(rmktemp(nullptr), nullptr);
}

TEST(OsTemp, TakenNamesAdvanceTheTwoLetterCounter) {
  TempDir d;
  std::string dir = d.path() + "/dirNNXX";  // letters in the directory are left alone
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string digits = pid_digits(5);
  // Builds a new buffer for each call, since rmktemp overwrites the template. A null result
  // becomes "(null)", so it shows up as a mismatch instead of crashing the string constructor.
  auto make = [&](const char* t) {
    std::string s = dir + "/" + t;
    std::vector<char> b(s.begin(), s.end());
    b.push_back('\0');
    char* r = rmktemp(b.data());
    return r == nullptr ? std::string("(null)") : std::string(r).substr(dir.size() + 1);
  };
  EXPECT_EQ(make("tmpNNNXXXXX"), "tmpaaa" + digits);
  // This exclusive create succeeds only because rmktemp picked the name without creating the file;
  // a name counts as taken once something exists under it.
  touch(dir + "/tmpaaa" + digits);
  // Of three letters the second one advances and the third stays 'a': "aaa" is followed by "aba",
  // not "aab".
  EXPECT_EQ(make("tmpNNNXXXXX"), "tmpaba" + digits);
  // The second letter runs to z, then the first letter moves on.
  for (char c = 'b'; c <= 'z'; c++) touch(dir + "/tmpa" + c + "a" + digits);
  // With "aaa" planted earlier and "aba" to "aza" planted by the loop, all 26 second letters are
  // used up, so the first letter moves to 'b' and the second restarts at 'a'.
  EXPECT_EQ(make("tmpNNNXXXXX"), "tmpbaa" + digits);
}

TEST(OsTemp, NullWhenEveryNameIsTaken) {
  TempDir d;
  // One digit matches the single X in the templates below, so the planted files are exactly the
  // names rmktemp can form.
  std::string digit = pid_digits(1);
  for (char a = 'a'; a <= 'z'; a++)
    for (char b = 'a'; b <= 'z'; b++) touch(d.path() + "/t" + a + b + digit);
  std::string t = d.path() + "/tNNX";
  std::vector<char> b(t.begin(), t.end());
  b.push_back('\0');
  // All 26 * 26 = 676 two-letter names exist, so the counter runs out and the result is null, not
  // a name already in use.
  EXPECT_EQ(rmktemp(b.data()), nullptr);

  // A single letter counts alone; without letters a taken name is the end.
  std::string one = d.path() + "/sNX";
  for (char a = 'a'; a <= 'z'; a++) touch(d.path() + "/s" + a + digit);
  std::vector<char> b1(one.begin(), one.end());
  b1.push_back('\0');
  EXPECT_EQ(rmktemp(b1.data()), nullptr);
  std::string none = d.path() + "/taa" + digit;  // exists, no N to count with
  std::vector<char> b2(none.begin(), none.end());
  b2.push_back('\0');
  EXPECT_EQ(rmktemp(b2.data()), nullptr);
}

// ---- the version option ----

// Runs sqprvers in a child and returns what it wrote to standard output and
// its exit status (or -1 when it returned instead of exiting; then its
// return value is in *rv).
std::string run_sqprvers(int count, const char* option, const char* version, int* status, int* rv) {
  // Two pipes keep the results apart: fds carries what the child prints, rvp the return value of
  // sqprvers if it returns at all.
  int fds[2];
  if (pipe(fds) != 0) return "(pipe)";
  int rvp[2];
  if (pipe(rvp) != 0) return "(pipe)";
  fflush(nullptr);  // the child's exit must not write the parent's buffered output
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    // If sqprvers ends the process, nothing below runs and rvp closes without a byte written.
    int r = sqprvers(count, option, version);
    (void)!write(rvp[1], &r, sizeof r);
    // _exit leaves out the exit handlers and stdio flushing inherited from the test program.
    // Status 99 marks a child in which sqprvers returned.
    _exit(99);
  }
  // The parent has to drop its own write ends. While one stays open, the reads below would not see
  // end of file and could block for good.
  close(fds[1]);
  close(rvp[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  *rv = -12345;
  (void)!read(rvp[0], rv, sizeof *rv);
  // When the child wrote no return value, the read got end of file and *rv still holds the -12345
  // set just before it.
  close(rvp[0]);
  int st = 0;
  // Waiting comes after the output is drained; a child blocked on a full pipe could otherwise not
  // finish. A child that did not exit normally, for instance one killed by a signal, yields status
  // -2.
  waitpid(pid, &st, 0);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -2;
  return out;
}

TEST(OsVersion, PrintsAndExitsOnlyForTheVersionOption) {
  // The option must be exactly "-V" or "-v" and the count exactly 2. A count of 1 or 3, "-VV", a
  // missing dash or a null option makes sqprvers return 0 and print nothing.
  struct Case {
    int count;
    const char* option;
    bool prints;
  } cases[] = {
      {2, "-V", true}, {2, "-v", true}, {3, "-V", false}, {1, "-V", false},
      {2, "-x", false}, {2, "-VV", false}, {2, "V", false}, {2, nullptr, false},
  };
  for (const Case& c : cases) {
    int status = 0, rv = 0;
    std::string out = run_sqprvers(c.count, c.option, "qvr 7.23.TC2", &status, &rv);
    SCOPED_TRACE(std::to_string(c.count) + " " + (c.option ? c.option : "(null)"));
    if (c.prints) {
      EXPECT_EQ(out, "qvr 7.23.TC2\n");
      EXPECT_EQ(status, 0);
      EXPECT_EQ(rv, -12345) << "returned instead of ending the process";
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(rv, 0);
      EXPECT_EQ(status, 99);
    }
  }
  int status = 0, rv = 0;
  // A null version still counts as a request: just the newline is printed and the process exits
  // with 0.
  EXPECT_EQ(run_sqprvers(2, "-V", nullptr, &status, &rv), "\n");
  EXPECT_EQ(status, 0);
}

// ---- mutexes, memory, sleeping, case wrappers ----

TEST(OsMutex, RecursiveForTheOwnerAndChecked) {
  osmtx* m = nullptr;
  ASSERT_EQ(osmtxcreate(&m, "test", 0), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(osmtxlock(m), 0);
  // The second lock comes from the same thread and must succeed at once; a plain mutex would
  // deadlock here. Each lock then needs its own unlock, so the third unlock fails.
  EXPECT_EQ(osmtxlock(m), 0);
  EXPECT_EQ(osmtxunlock(m), 0);
  EXPECT_EQ(osmtxunlock(m), 0);
  EXPECT_EQ(osmtxunlock(m), -1) << "not held";
  // A thread that does not hold it cannot release it (this deliberate misuse
  // is kept out of the ThreadSanitizer run).
  ASSERT_EQ(osmtxlock(m), 0);
  std::thread other([m] { EXPECT_EQ(osmtxunlock(m), -1); });
  // Joined before the owner unlocks, so the other thread's attempt is certain to happen while the
  // mutex is held.
  other.join();
  EXPECT_EQ(osmtxunlock(m), 0);
  EXPECT_EQ(osmtxfree(m), 0);

  EXPECT_EQ(osmtxlock(nullptr), -1);
  EXPECT_EQ(osmtxunlock(nullptr), -1);
  EXPECT_EQ(osmtxfree(nullptr), -1);
  EXPECT_EQ(osmtxcreate(nullptr, "x", 0), -1);
}

// Replaces one slot of the C-library table for a scope.
class SlotSwap {
 public:
  // The old entry is saved in the initializer list, before the body overwrites the slot. The
  // destructor puts it back even when an ASSERT leaves the scope early.
  SlotSwap(int slot, void* fn) : slot_(slot), saved_(cx_table[slot]) {
    cx_table[slot] = reinterpret_cast<qvr::cx_slot>(fn);
  }
  ~SlotSwap() { cx_table[slot_] = saved_; }

 private:
  int slot_;
  qvr::cx_slot saved_;
};
void* no_malloc(size_t) { return nullptr; }
void* no_calloc(size_t, size_t) { return nullptr; }

TEST(OsMemory, ZeroedAllocationAndFailures) {
  unsigned char* p = static_cast<unsigned char*>(osalloc(2, 300));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 300; i++) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(osfree(0, p), 0);
  // Unlike free, osfree reports a null pointer as an error.
  EXPECT_EQ(osfree(0, nullptr), -1);
  {
    // osalloc draws on the calloc slot while osmtxcreate below draws on the malloc slot, so each
    // failure is forced through a different entry.
    SlotSwap s(CX_CALLOC, reinterpret_cast<void*>(&no_calloc));
    EXPECT_EQ(osalloc(0, 16), nullptr);
  }
  {
    SlotSwap s(CX_MALLOC, reinterpret_cast<void*>(&no_malloc));
    // A marker that is compared but not dereferenced; a null start value could not show whether
    // the failed call had written null.
    osmtx* m = reinterpret_cast<osmtx*>(0x1);
    EXPECT_EQ(osmtxcreate(&m, "x", 0), -1);
    EXPECT_EQ(m, reinterpret_cast<osmtx*>(0x1)) << "output untouched on failure";
  }
}

TEST(OsSleep, ReallySleeps) {
  // A monotonic clock keeps a change of the system time from disturbing the measurement. The
  // argument is in seconds, so 1 must take at least 1000 ms.
  uint64_t t0 = qvr::plat::monotonic_ms();
  ossleep(1);
  EXPECT_GE(qvr::plat::monotonic_ms() - t0, 1000u);
  // Zero and negative times just have to return; how long they take is not checked.
  ossleep(0);
  ossleep(-3);
}

TEST(OsCase, WrappersReportThroughTheStatusWord) {
  // Starts from a non-zero value, so the 0 checked below shows that a successful call clears the
  // status word.
  osstatus = 5;
  char t[] = "MiXeD 1";
  EXPECT_EQ(osdownshift(t), 0);
  EXPECT_STREQ(t, "mixed 1");
  EXPECT_EQ(osstatus.load(), 0);
  EXPECT_EQ(osupshift(t), 0);
  EXPECT_STREQ(t, "MIXED 1");
  EXPECT_EQ(osdownshift(nullptr), -1);
  EXPECT_EQ(osstatus.load(), -7);
  // Reset so that the -7 left by osdownshift cannot satisfy the check on osupshift.
  osstatus = 0;
  EXPECT_EQ(osupshift(nullptr), -1);
  EXPECT_EQ(osstatus.load(), -7);
}

TEST(OsCase, TolowerAndToupperAgreeWithGlibcCLocale) {
  // An explicit "C" locale makes the expected values independent of the locale the process runs
  // in.
  locale_t cl = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  ASSERT_NE(cl, static_cast<locale_t>(0));
  // Starts at -1, the value of EOF in glibc, which must come back unchanged, as must values
  // outside the byte range such as 256 and -2.
  for (int c = -1; c < 256; c++) {
    int want_lo = c < 0 ? c : tolower_l(c, cl), want_up = c < 0 ? c : toupper_l(c, cl);
    EXPECT_EQ(ostolower(c), want_lo) << c;
    EXPECT_EQ(ostoupper(c), want_up) << c;
  }
  freelocale(cl);
  EXPECT_EQ(ostolower(256), 256);
  EXPECT_EQ(ostoupper(-2), -2);
}

// ---- host, service, computer name, clock ----

TEST(OsHost, QualifyAppendsTheDomainOnlyToDotlessNamesThatFit) {
  // "host1.example.com" has 17 characters, so a capacity of 18 succeeds and 17 returns -1 with the
  // name left as it was. A null or empty domain adds nothing, not even the dot.
  struct Case {
    const char* name;
    const char* domain;
    size_t cap;
    int rc;
    const char* want;
  } cases[] = {
      {"host1", "example.com", 64, 0, "host1.example.com"},
      {"host1.other.org", "example.com", 64, 0, "host1.other.org"},
      {"host1", "", 64, 0, "host1"},
      {"host1", nullptr, 64, 0, "host1"},
      {"host1", "example.com", 18, 0, "host1.example.com"},  // exactly fits with its NUL
      {"host1", "example.com", 17, -1, "host1"},
      {"", "example.com", 64, 0, ".example.com"},
  };
  for (const Case& c : cases) {
    // The buffer stays 64 bytes while c.cap is what the function is told, so the small capacities
    // test its own limit check.
    char buf[64] = {};
    strcpy(buf, c.name);
    EXPECT_EQ(qvr::qualify_host(buf, c.cap, c.domain), c.rc) << c.name;
    EXPECT_STREQ(buf, c.want);
  }
}

// Points the registry stand-in at a directory of the test's own.
class RegistryDir : public ::testing::Test {
 protected:
  // The old value is copied because setenv can invalidate the pointer from getenv. had_ tells an
  // unset variable from one set to an empty string, so TearDown can restore either state.
  void SetUp() override {
    const char* old = getenv("QVR_REGISTRY");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ASSERT_FALSE(dir_.path().empty());
    setenv("QVR_REGISTRY", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_)
      setenv("QVR_REGISTRY", old_.c_str(), 1);
    else
      unsetenv("QVR_REGISTRY");
  }
  // Opening with "w" replaces the whole hive, so each call defines its full contents. The header
  // line goes in first and the mode is set explicitly, whatever the umask.
  void write_hklm(const std::string& body) {
    std::string p = dir_.path() + "/HKLM.reg";
    FILE* f = fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("Quorvant Registry 1\n", f);
    fputs(body.c_str(), f);
    fclose(f);
    chmod(p.c_str(), 0644);
  }
  // Destroyed with the fixture, after TearDown has already pointed the variable elsewhere.
  TempDir dir_;
  bool had_ = false;
  std::string old_;
};

TEST_F(RegistryDir, TcpDomainFromTheRegistry) {
  char buf[256];
  // size goes in as the buffer's capacity and comes back as the length of the value, so it is set
  // again before each of the next calls.
  int size = sizeof buf;
  EXPECT_EQ(nt_tcpdomain(buf, &size), 0) << "no hive";
  EXPECT_STREQ(buf, "");

  write_hklm("[SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters]\n\"Other\"=\"x\"\n");
  size = sizeof buf;
  EXPECT_EQ(nt_tcpdomain(buf, &size), 0) << "no Domain value";
  EXPECT_STREQ(buf, "");

  // The hive is rewritten within one process and the new value is expected at once, so
  // nt_tcpdomain must not keep an earlier answer.
  write_hklm("[SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters]\n\"Domain\"=\"example.com\"\n");
  size = sizeof buf;
  EXPECT_EQ(nt_tcpdomain(buf, &size), 1);
  EXPECT_STREQ(buf, "example.com");
  // "example.com" has 11 characters; the NUL is not counted.
  EXPECT_EQ(size, 11);

  size = 5;  // too small for the value
  // The filler shows that the empty string checked below was written by this call and is not left
  // over from an earlier one.
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(nt_tcpdomain(buf, &size), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(nt_tcpdomain(nullptr, &size), 0);
  EXPECT_EQ(nt_tcpdomain(buf, nullptr), 0);
}

// The domain is read once per process, so each case runs in a fresh process.
TEST_F(RegistryDir, HostNameQualifiedWithTheDomain) {
  // The threadsafe style starts the test program anew and runs this test again up to EXPECT_EXIT,
  // so the child has not yet read a domain and SetUp gives it a registry directory of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write_hklm("[SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters]\n\"Domain\"=\"example.com\"\n");
  char raw[256];
  ASSERT_EQ(gethostname(raw, sizeof raw), 0);
  std::string want = raw;
  // A host name that already has a dot is expected unchanged, so the test works on machines with
  // either kind of name.
  if (want.find('.') == std::string::npos) want += ".example.com";
  EXPECT_EXIT(
      {
        char buf[256];
        int rc = nt_gethostname(buf, sizeof buf);
        _exit(rc == 0 && want == buf ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RegistryDir, HostNameWithoutDomainAndSmallBuffers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char raw[256];
  ASSERT_EQ(gethostname(raw, sizeof raw), 0);
  std::string want = raw;
  // No hive is written here, so the plain host name is expected. For "host1" n is 5: a size of 5
  // has no room for the NUL and fails, 6 succeeds. Size 0 and a null buffer fail too. The child's
  // exit code carries the verdict.
  EXPECT_EXIT(
      {
        char buf[256];
        bool ok = nt_gethostname(buf, sizeof buf) == 0 && want == buf;
        // Too small by one: -1 with EFAULT, nothing written past it.
        char small[256];
        memset(small, '#', sizeof small);
        int n = static_cast<int>(want.size());
        ok = ok && nt_gethostname(small, n) == -1 && errno == EFAULT && small[n] == '#';
        ok = ok && nt_gethostname(small, n + 1) == 0 && want == small;
        ok = ok && nt_gethostname(small, 0) == -1 && nt_gethostname(nullptr, 10) == -1;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OsHost, ForwardLookupAgainstTheHostsFile) {
  nt_hostent* h = nt_hostbyname("localhost");
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->h_name, "localhost");
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);
  in_addr want{};
  inet_pton(AF_INET, "127.0.0.1", &want);
  EXPECT_EQ(memcmp(h->h_address, &want, 4), 0);

  // A dotted address given as the name is converted to its four bytes, in network order as
  // inet_pton writes them.
  h = nt_hostbyname("10.1.2.3");
  ASSERT_NE(h, nullptr);
  inet_pton(AF_INET, "10.1.2.3", &want);
  EXPECT_EQ(memcmp(h->h_address, &want, 4), 0);

  errno = 0;
  // The .invalid domain is reserved and does not resolve. Just a non-zero error is required, since
  // the exact code depends on how the resolver fails.
  EXPECT_EQ(nt_hostbyname("no-such-host.invalid"), nullptr);
  EXPECT_NE(nt_neterrno(), 0);
  errno = 0;
  EXPECT_EQ(nt_hostbyname(nullptr), nullptr);
  EXPECT_EQ(nt_neterrno(), NT_HOST_NOT_FOUND);
}

TEST(OsHost, ServiceLookupAgainstTheServicesFile) {
  servent* want = getservbyname("ftp", "tcp");
  if (want == nullptr) GTEST_SKIP() << "no ftp entry in the services database";
  // Taken out before nt_servbyname runs, because getservbyname returns static storage that another
  // lookup may overwrite.
  int port = want->s_port;
  nt_servent* s = nt_servbyname("ftp", "tcp");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->s_port, static_cast<uint16_t>(port));
  // The port is kept in network byte order: on a little-endian machine the field reads 0x1500, and
  // ntohs turns it into 0x0015, which is 21.
  EXPECT_EQ(ntohs(s->s_port), 21);
  EXPECT_STREQ(s->s_name, "ftp");
  EXPECT_STREQ(s->s_proto, "tcp");

  errno = 0;
  EXPECT_EQ(nt_servbyname("no-such-service-qvr", "tcp"), nullptr);
  EXPECT_EQ(nt_neterrno(), NT_NO_DATA);
  EXPECT_EQ(nt_servbyname(nullptr, "tcp"), nullptr);
}

TEST(OsHost, ReverseLookupAndBadAddresses) {
  in_addr lo{};
  inet_pton(AF_INET, "127.0.0.1", &lo);
  nt_hostent* h = nt_hostbyaddr(&lo, 4, AF_INET);
  ASSERT_NE(h, nullptr);
  char want[NI_MAXHOST];
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = lo;
  // NI_NAMEREQD makes the lookup fail when the address has no name; otherwise the numeric text
  // would come back and be taken for the expected name.
  ASSERT_EQ(getnameinfo(reinterpret_cast<sockaddr*>(&sin), sizeof sin, want, sizeof want, nullptr,
                        0, NI_NAMEREQD),
            0);
  // The name is glibc's, qualified with this process's domain when dotless.
  EXPECT_EQ(std::string(h->h_name).substr(0, strlen(want)), want);
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);
  EXPECT_EQ(memcmp(h->h_address, &lo, 4), 0);

  // The length must be 4 even though the pointer is valid, and the family is checked as well, each
  // with its own error code.
  EXPECT_EQ(nt_hostbyaddr(&lo, 3, AF_INET), nullptr);
  EXPECT_EQ(nt_neterrno(), EFAULT);
  EXPECT_EQ(nt_hostbyaddr(&lo, 4, AF_UNIX), nullptr);
  EXPECT_EQ(nt_neterrno(), EAFNOSUPPORT);
  EXPECT_EQ(nt_hostbyaddr(nullptr, 4, AF_INET), nullptr);
}

TEST(OsHost, ComputerNameIsTheNodeNameCut) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  std::string want = u.nodename;
  // Without a dot, find returns npos and substr keeps the whole name.
  // "build-server-node-01.example.com" becomes "build-server-node-01" here and "build-server-no"
  // after the cut to 15 characters. Letter case must stay as it is.
  want = want.substr(0, want.find('.'));
  if (want.size() > 15) want.resize(15);
  const char* n = nt_nodename();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n, want);
}

TEST(OsHost, WindowsDirectoryStandIn) {
  char buf[64];
  memset(buf, '#', sizeof buf);
  // The result has two meanings: when the path fits it is the length without the NUL, 4 for
  // "/etc"; when it does not, it is the size needed with the NUL, 5, and the buffer is left alone.
  EXPECT_EQ(nt_windir(buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "/etc");
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(nt_windir(buf, 4), 5) << "the size it needs";
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(nt_windir(buf, 5), 4);
  EXPECT_EQ(nt_windir(nullptr, 10), 0);
}

TEST(OsClock, SecondsAndMillisecondsInMicroseconds) {
  for (int i = 0; i < 50; i++) {
    timespec a{}, b{};
    clock_gettime(CLOCK_REALTIME, &a);
    int32_t t[2] = {-1, -1};
    EXPECT_EQ(nt_timems(t), 1);
    clock_gettime(CLOCK_REALTIME, &b);
    // t[0] holds seconds and t[1] microseconds, so {100, 250000} gives 100250 ms. The 64-bit
    // product is needed because present-day seconds times 1000 overflow 32 bits.
    int64_t ms = int64_t{t[0]} * 1000 + t[1] / 1000;
    // The readings taken before and after are cut to whole milliseconds in the same way, so the
    // result must lie between them, ends included.
    int64_t lo = int64_t{a.tv_sec} * 1000 + a.tv_nsec / 1000000;
    int64_t hi = int64_t{b.tv_sec} * 1000 + b.tv_nsec / 1000000;
    EXPECT_GE(ms, lo);
    EXPECT_LE(ms, hi);
    EXPECT_EQ(t[1] % 1000, 0);
    EXPECT_GE(t[1], 0);
    EXPECT_LT(t[1], 1000000);
  }
  EXPECT_EQ(nt_timems(nullptr), 0);
}

// ---- signal table ----

void handler_a(int) {}
// Two separate handlers let a returned pointer show which of the earlier calls stored the entry.
void handler_b(int) {}

TEST(OsSignal, TableReturnsThePreviousEntry) {
  const int sig = 21;  // an entry no other code sets
  EXPECT_EQ(ossignal(sig, &handler_a), nullptr) << "fresh entry";
  EXPECT_EQ(ossignal(sig, &handler_b), &handler_a);
  // Storing null differs from an untouched entry: the fresh one came back as null, but after this
  // call the entry reads back as ossig_default.
  EXPECT_EQ(ossignal(sig, nullptr), &handler_b);
  EXPECT_EQ(ossignal(sig, reinterpret_cast<ossighandler>(1)), &ossig_default) << "0 is the default stub";
  EXPECT_EQ(ossignal(sig, &handler_a), &ossig_ignore) << "1 is the ignore stub";
  // The stubs must be callable like any handler, since a caller may invoke whatever ossignal
  // returned.
  ossig_default(2);
  ossig_ignore(2);

  const ossighandler err = reinterpret_cast<ossighandler>(static_cast<intptr_t>(-1));
  // OS_NSIG is the first number past the end of the table. Each bad number must return the -1
  // pointer, which differs from null, the answer for a fresh entry.
  for (int bad : {-1, OS_NSIG, 1000, INT32_MIN}) {
    EXPECT_EQ(ossignal(bad, &handler_b), err) << bad;
  }
  EXPECT_EQ(ossignal(sig, nullptr), &handler_a) << "bad numbers stored nothing";
  // The highest and lowest valid numbers, 0 included, are accepted and still fresh, so both return
  // null.
  EXPECT_EQ(ossignal(OS_NSIG - 1, &handler_a), nullptr);
  EXPECT_EQ(ossignal(0, &handler_a), nullptr);
}

}  // namespace
