// Tests of the DUZODIRAV protocol trace: the setting's syntax, the text and
// binary record layouts (checked against the C library's printf and against
// byte layouts written out by hand), thread and process changes, and the
// safe creation of trace files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/thread.h"
#include "runtime/core/cxlib.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/wire/stream.h"
#include "tests/support/stream_test_hooks.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "runtime/wire/trace.h"
#include "scripted_transport.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string be32(uint32_t v) {
  std::string s(4, '\0');
  s[0] = static_cast<char>(v >> 24);
  s[1] = static_cast<char>(v >> 16);
  s[2] = static_cast<char>(v >> 8);
  s[3] = static_cast<char>(v);
  return s;
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sqgetctx(), nullptr);  // thread state and the trace mutex
    char tmpl[] = "/tmp/qvrtraceXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    pid = getpid();
    qvr::tracereset();
  }
  void TearDown() override {
    qvr::tracereset();
    unsetenv("DUZODIRAV");
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Starts the trace with the given setting (null: unset); returns what it
  // wrote on standard error.
  std::string start(const char* value) {
    qvr::tracereset();
    if (value != nullptr) setenv("DUZODIRAV", value, 1);
    else unsetenv("DUZODIRAV");
    testing::internal::CaptureStderr();
    traceinit();
    return testing::internal::GetCapturedStderr();
  }
  std::string file(const std::string& prefix, int p) { return prefix + "_" + std::to_string(p); }

  std::string dir;
  int pid = 0;
  OSTCB* const tcbA = reinterpret_cast<OSTCB*>(uintptr_t{0x7f00aa10});
  OSTCB* const tcbB = reinterpret_cast<OSTCB*>(uintptr_t{0x7f00bb20});
};

TEST_F(TraceTest, SettingSyntax) {
  const std::string t = dir + "/t";
  const std::string syntax = "Invalid syntax for DUZODIRAV environment variable.\n";
  struct Case {
    std::string value;
    bool set;
    int16_t mode;
    std::string err;
    std::string prefix;  // file expected, empty for none
  } cases[] = {
      {"", false, TRACE_OFF, "", ""},
      {"", true, TRACE_OFF, "", ""},
      {"2", true, TRACE_OFF, syntax, ""},
      {"2:", true, TRACE_OFF, syntax, ""},
      {"2" + t, true, TRACE_OFF, syntax, ""},
      {"3", true, TRACE_OFF, "", ""},
      {"0:" + t, true, TRACE_OFF, "", ""},
      {"1:" + t + "a", true, TRACE_TEXT, "", t + "a"},
      {"1" + t + "b", true, TRACE_TEXT, "", t + "b"},
      {"2:" + t + "c", true, TRACE_BINARY, "", t + "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("DUZODIRAV=" + c.value + (c.set ? "" : " (unset)"));
    std::string err = start(c.set ? c.value.c_str() : nullptr);
    EXPECT_EQ(tracemodeget(), c.mode);
    EXPECT_EQ(err, c.err);
    if (!c.prefix.empty()) { EXPECT_TRUE(exists(file(c.prefix, pid))); }
  }
}

TEST_F(TraceTest, EmptyPrefixWritesInTheCurrentDirectory) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  start("1");
  EXPECT_EQ(tracemodeget(), TRACE_TEXT);
  EXPECT_TRUE(exists(dir + "/_" + std::to_string(pid)));
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(TraceTest, TextRecordsMatchPrintf) {
  const std::string prefix = dir + "/txt";
  start(("1:" + prefix).c_str());
  sqlstream s{};
  s.ctl.ascid = reinterpret_cast<void*>(uintptr_t{0x1234abcd});
  unsigned char data[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>(i * 13);
  tracerecv(20, data, tcbA, &s);
  tracesend(data, 3, tcbA, &s);
  tracesend(data, 0, tcbA, &s);  // nothing for an empty send
  tracerecv(0, data, tcbA, &s);  // an empty receive is recorded
  char line[256];
  std::string want;
  snprintf(line, sizeof line, "\nCLIENT THREAD OSTCB ADDRESS: 0x%s\n", "7f00aa10");
  want += line;
  snprintf(line, sizeof line, "\r\n %s (%#lx)  %d\r\n", "S->C", 0x1234abcdUL, 20);
  want += line;
  for (int i = 0; i < 20; ++i) {
    snprintf(line, sizeof line, "  %2x", data[i]);
    want += line;
    if ((i + 1) % 16 == 0) want += "\r\n";
  }
  snprintf(line, sizeof line, "\r\n %s (%#x) %d\r\n", "C->S", 0x1234abcdU, 3);
  want += line;
  for (int i = 0; i < 3; ++i) {
    snprintf(line, sizeof line, "  %2x", data[i]);
    want += line;
  }
  snprintf(line, sizeof line, "\r\n %s (%#lx)  %d\r\n", "S->C", 0x1234abcdUL, 0);
  want += line;
  EXPECT_EQ(slurp(file(prefix, pid)), want);
}

TEST_F(TraceTest, BinaryRecordsByteForByte) {
  const std::string prefix = dir + "/bin";
  start(("2:" + prefix).c_str());
  sqlstream s{};
  const unsigned char data[5] = {1, 2, 3, 0xFE, 0xFF};
  double before = static_cast<double>(qvr::plat::realtime_ms()) / 1000.0;
  tracesend(data, 5, tcbA, &s);
  tracerecv(2, data, tcbA, &s);
  double after = static_cast<double>(qvr::plat::realtime_ms()) / 1000.0;
  std::string got = slurp(file(prefix, pid));
  std::string head = std::string("SQLI") + be32(1);
  std::string mt = std::string("MT") + std::string("7f00aa10", 8);
  ASSERT_EQ(got.size(), head.size() + mt.size() + (2 + 4 + 8 + 5) + (2 + 4 + 8 + 2));
  EXPECT_EQ(got.substr(0, 8), head);
  EXPECT_EQ(got.substr(8, 10), mt);
  size_t at = 18;
  for (const auto& [tag, n] : {std::pair<std::string, int>{"CS", 5}, {"SC", 2}}) {
    EXPECT_EQ(got.substr(at, 2), tag);
    EXPECT_EQ(got.substr(at + 2, 4), be32(static_cast<uint32_t>(n)));
    double stamp;
    memcpy(&stamp, got.data() + at + 6, 8);
    EXPECT_GE(stamp, before - 0.001);
    EXPECT_LE(stamp, after + 0.001);
    EXPECT_EQ(got.substr(at + 14, static_cast<size_t>(n)), std::string(reinterpret_cast<const char*>(data), n));
    at += 14 + static_cast<size_t>(n);
  }
}

TEST_F(TraceTest, ThreadChangesAreMarked) {
  const std::string prefix = dir + "/mt";
  start(("2:" + prefix).c_str());
  sqlstream s{};
  const unsigned char b[1] = {9};
  OSTCB* order[] = {tcbA, tcbA, tcbB, tcbA, tcbB, tcbB};
  for (OSTCB* t : order) tracesend(b, 1, t, &s);
  std::string got = slurp(file(prefix, pid));
  std::string marks;
  for (size_t at = 8; at < got.size();) {
    if (got.compare(at, 2, "MT") == 0) {
      marks += got.substr(at + 2, 8) == std::string("7f00aa10", 8) ? 'A' : 'B';
      at += 10;
    } else {
      ASSERT_EQ(got.substr(at, 2), "CS");
      marks += '.';
      at += 2 + 4 + 8 + 1;
    }
  }
  EXPECT_EQ(marks, "A..B.A.B..");
}

TEST_F(TraceTest, FilesAreCreatedNewWithMode0600) {
  const std::string prefix = dir + "/perm";
  mode_t old = umask(0);
  start(("1:" + prefix).c_str());
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(file(prefix, pid).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An existing file or link under the trace name is never written through.
TEST_F(TraceTest, ExistingNamesAreNotFollowedOrTruncated) {
  const std::string victim = dir + "/victim";
  { std::ofstream(victim) << "keep me"; }
  const std::string linkp = dir + "/lnk";
  ASSERT_EQ(symlink(victim.c_str(), file(linkp, pid).c_str()), 0);
  const std::string filep = dir + "/old";
  { std::ofstream(file(filep, pid)) << "old contents"; }
  sqlstream s{};
  const unsigned char b[2] = {0xAB, 0xCD};

  // Text mode falls back to standard error without a message.
  std::string err = start(("1:" + linkp).c_str());
  EXPECT_EQ(err, "");
  EXPECT_EQ(tracemodeget(), TRACE_TEXT);
  testing::internal::CaptureStderr();
  tracesend(b, 2, tcbA, &s);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("  ab  cd"), std::string::npos);
  EXPECT_EQ(slurp(victim), "keep me");

  err = start(("1:" + filep).c_str());
  EXPECT_EQ(err, "");
  EXPECT_EQ(slurp(file(filep, pid)), "old contents");

  // Binary mode is switched off with a message naming the file.
  err = start(("2:" + linkp).c_str());
  EXPECT_EQ(err, "DUZODIRAV: Can't open file " + file(linkp, pid) + ".\n");
  EXPECT_EQ(tracemodeget(), TRACE_OFF);
  EXPECT_EQ(slurp(victim), "keep me");
}

void* no_malloc(size_t) { return nullptr; }

// Without memory for the process table the trace goes to standard error,
// and the message goes there too, not into the application's output.
TEST_F(TraceTest, NoMemoryForTheProcessTable) {
  const std::string prefix = dir + "/oom";
  qvr::cx_slot saved = cx_table[CX_MALLOC];
  cx_table[CX_MALLOC] = reinterpret_cast<qvr::cx_slot>(&no_malloc);
  testing::internal::CaptureStdout();
  std::string err = start(("1:" + prefix).c_str());
  std::string out = testing::internal::GetCapturedStdout();
  cx_table[CX_MALLOC] = saved;
  EXPECT_EQ(err, "Out of memory.\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(tracemodeget(), TRACE_TEXT);
  EXPECT_EQ(slurp(file(prefix, pid)), "");
  sqlstream s{};
  const unsigned char b[2] = {0xAB, 0xCD};
  testing::internal::CaptureStderr();
  tracesend(b, 2, tcbA, &s);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("  ab  cd"), std::string::npos);
}

// A forked child notes its pid in the parent's file and traces into a file
// of its own named after the first file.
TEST_F(TraceTest, ForkedChildGetsItsOwnFile) {
  for (int forkflag : {0, 1}) {
    for (bool binary : {true, false}) {
      SCOPED_TRACE(std::string(binary ? "binary" : "text") + " forkflag " + std::to_string(forkflag));
      const std::string prefix = dir + "/f" + std::to_string(forkflag) + (binary ? "b" : "t");
      start(((binary ? "2:" : "1:") + prefix).c_str());
      OSTCB* me = ostcbget();
      me->forkflag = forkflag;
      sqlstream s{};
      const unsigned char b[3] = {7, 8, 9};
      tracesend(b, 3, me, &s);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        tracesend(b, 3, me, &s);
        tracerecv(1, b, me, &s);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      me->forkflag = 0;
      std::string parent = slurp(file(prefix, pid));
      std::string childfile = file(file(prefix, pid), child);
      ASSERT_TRUE(exists(childfile));
      std::string kid = slurp(childfile);
      if (binary) {
        std::string mark = std::string(forkflag ? "SF" : "CF") + be32(static_cast<uint32_t>(child));
        EXPECT_EQ(parent.substr(parent.size() - 6), mark);
        EXPECT_EQ(kid.substr(0, 8), std::string("SQLI") + be32(1));
        EXPECT_EQ(kid.substr(8, 2), "CS");
        EXPECT_EQ(kid.substr(8 + 14 + 3, 2), "SC");
      } else {
        char line[128];
        snprintf(line, sizeof line, "\r\n %s PID %d\r\n",
                 forkflag ? "S->F FORKED PROCESS" : "C->F FORKED PROCESS", static_cast<int>(child));
        EXPECT_EQ(parent.substr(parent.size() - strlen(line)), line);
        EXPECT_EQ(kid.rfind("\r\n C->S (", 0), 0u);
        EXPECT_NE(kid.find("S->C"), std::string::npos);
      }
    }
  }
}

// The stream hands what it sends and receives to the trace.
TEST_F(TraceTest, StreamTrafficIsTraced) {
  const std::string prefix = dir + "/str";
  start(("2:" + prefix).c_str());
  qvr::test::ScriptedTransport t(4);
  sqlconn* c = qvr::stream_test_bind(t.ascid());
  ASSERT_NE(c, nullptr);
  sqlstream* s = c->stream;
  t.recv_bytes({0x00, 0x0C});
  sqputlong(0x0A0B0C0D, s);
  sqputshort(1, s);
  ASSERT_EQ(sqflush(s), 0);
  EXPECT_EQ(sqgetshort(s), 12);
  qvr::stream_test_unbind();
  std::string got = slurp(file(prefix, pid));
  // Header, then (no thread change: traceinit ran on this thread) a send of
  // the full 4-byte buffer, a send of 2 bytes and a receive of 2.
  ASSERT_EQ(got.size(), 8u + (14 + 4) + (14 + 2) + (14 + 2));
  EXPECT_EQ(got.substr(8, 6), std::string("CS") + be32(4));
  EXPECT_EQ(got.substr(22, 4), "\x0A\x0B\x0C\x0D");
  EXPECT_EQ(got.substr(26, 6), std::string("CS") + be32(2));
  EXPECT_EQ(got.substr(40, 2), std::string("\x00\x01", 2));
  EXPECT_EQ(got.substr(42, 6), std::string("SC") + be32(2));
  EXPECT_EQ(got.substr(56, 2), std::string("\x00\x0C", 2));
}

}  // namespace

// ---- settings that choose files, in a set-user-id program ----

namespace {

// The probe half: runs only inside the copy of this program that the test
// below starts, and reports what the runtime made of the settings.
TEST(SecureSettings, Probe) {
  if (getenv("QVR_SECURE_PROBE") == nullptr) GTEST_SKIP() << "runs only as the probe";
  // No SQL context is needed (in secure mode the locale objects' search
  // path is not taken from the environment either).
  qvr::tracereset();
  traceinit();
  const char* probe = envget("QVR_SECURE_PROBE");
  printf("probe: trace=%d env=%s\n", static_cast<int>(tracemodeget()),
         probe != nullptr ? probe : "(none)");
  fflush(stdout);
  qvr::tracereset();
  // Ends here: a sanitizer build's leak checker cannot inspect a process
  // whose effective user differs from its real one.
  _exit(0);
}

// A copy of this program owned by another user and marked set-user-id runs
// in the kernel's secure mode when root starts it (its effective user is not
// its real user): the trace setting and the process environment's settings
// are then not taken from the caller. The same copy without the mark takes
// both.
TEST(SecureSettings, SetUserIdProgramIgnoresTheCallersSettings) {
  if (getenv("QVR_SECURE_PROBE") != nullptr) GTEST_SKIP() << "the probe itself";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-id copy";
  char tmpl[] = "/tmp/qvrsecureXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const std::string exe = dir + "/probe";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  ASSERT_EQ(system(("cp '" + std::string(self) + "' '" + exe + "'").c_str()), 0);
  ASSERT_EQ(chown(exe.c_str(), 65534, 65534), 0);
  const std::string prefix = dir + "/trace";

  struct Case {
    const char* what;
    mode_t mode;
    const char* want;
    bool trace_file;
  } cases[] = {
      {"set-user-id copy", 04755, "probe: trace=0 env=(none)", false},
      {"plain copy", 0755, "probe: trace=4 env=yes", true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(exe.c_str(), c.mode), 0) << c.what;
    std::string cmd = "cd / && QVR_SECURE_PROBE=yes DUZODIRAV='1:" + prefix + "' '" + exe +
                      "' --gtest_filter=SecureSettings.Probe 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    int status = pclose(p);
    EXPECT_EQ(status, 0) << c.what << "\n" << out;
    EXPECT_NE(out.find(c.want), std::string::npos) << c.what << "\n" << out;
    std::string ls = "ls '" + dir + "' | grep -q '^trace_'";
    EXPECT_EQ(system(ls.c_str()) == 0, c.trace_file) << c.what;
    ASSERT_EQ(system(("rm -f '" + prefix + "'_*").c_str()), 0);
  }
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
