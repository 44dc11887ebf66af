// The pipe driver through ASF_Call: the local server program is started
// with the exact argument array, sees only descriptors 0-2, answers over the
// pipes, and is reaped at close; end of file and broken pipes come back as
// the driver's read and write failures; many connect/close cycles leak no
// descriptor and leave no child behind.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "fixture.h"
#include "oslib/oshostnm.h"
#include "runtime/env/env.h"

namespace qvr::asf {
// Exercises the pipe driver mostly through whole connections. The fixture links a peer program as
// lib/qvrserv.exe in a temporary directory and points QUORVANTDIR there; connect then starts it
// with the current server name as an argument. Tests read the program's report up to END before
// they exchange bytes or provoke a failure. Path and address formatting are checked by direct
// driver calls, and the accepting side runs in a forked child. The server name and the SIGPIPE
// action are process-wide, so teardown puts them back.
int pipe_parseaddr(const char* text, drvaddr* a, asfctl* ctl, drvinst* inst);
int pipe_islocal(const char* text);
}  // namespace qvr::asf

namespace qvr::test {
namespace {

using namespace qvr::asf;

// Cuts the name at the first dot, so "box.example.org" gives "box". The last byte is set by hand
// because gethostname need not terminate a name it had to truncate.
std::string short_host() {
  char h[256];
  gethostname(h, sizeof h);
  h[255] = '\0';
  if (char* dot = strchr(h, '.')) *dot = '\0';
  return h;
}

class Pipe : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    char tmpl[] = "/tmp/qvrpipeXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir((dir_ + "/lib").c_str(), 0700), 0);
    std::string prog = std::string(QVR_TEST_BIN) + "/bin/prog_pipepeer";
    ASSERT_EQ(symlink(prog.c_str(), (dir_ + "/lib/qvrserv.exe").c_str()), 0);
    set_dir(dir_);
    address_ = short_host() + "|unused|ipcpip";
    struct sigaction dfl {};
    // With the default action, a SIGPIPE that reached the process would end it. The broken pipe
    // test therefore passes only if the driver keeps the signal away, not because the test runner
    // happened to ignore it.
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &oldpipe_);
  }
  void TearDown() override {
    sigaction(SIGPIPE, &oldpipe_, nullptr);
    // rmdir removes only empty directories, so the link goes first, then lib, then the top
    // directory.
    unlink((dir_ + "/lib/qvrserv.exe").c_str());
    rmdir((dir_ + "/lib").c_str());
    rmdir(dir_.c_str());
    RawProtocol::server_name = "srv1";
    TransportTest::TearDown();
  }
  void set_dir(const std::string& d) {
    // Held in a member so the text passed to rt_qvr_putenv outlives this call; the next set_dir
    // replaces it.
    setting_ = "QUORVANTDIR=" + d;
    ASSERT_EQ(rt_qvr_putenv(setting_.c_str()), 0);
  }
  int open_pipe(asfctl& c, const char* server) {
    // Must be set before connecting, since the started program receives this name as its first
    // argument after the path.
    RawProtocol::server_name = server;
    return connect(c, address_.c_str(), area_);
  }
  // The program's report: every line up to "END".
  std::string report(asfctl& c) {
    // The search runs over everything gathered so far, because END may be split between two
    // receives. A failed receive ends the loop and returns the partial text.
    std::string all;
    Bytes got;
    while (all.find("END\n") == std::string::npos && recv_once(c, &got) == 0) all.append(got.begin(), got.end());
    return all;
  }

  std::string dir_, address_, setting_;
  unsigned char area_[12] = {};
  struct sigaction oldpipe_ {};
};

TEST_F(Pipe, ProgramGetsTheExactArgumentsAndOnlyStandardDescriptors) {
  asfctl c = make_ctl(10000);
  ASSERT_EQ(open_pipe(c, "echo"), 0) << c.asfcode << " " << c.oserr << " " << c.errstr;
  std::string want = "ARGC 3\nARG " + dir_ + "/lib/qvrserv.exe\nARG echo\nARG " + short_host() + "\nFDS 0 1 2\nEND\n";
  EXPECT_EQ(report(c), want);
  EXPECT_EQ(send_bytes(c, {'a', 'b', 'c'}), 0) << c.asfcode;
  Bytes got;
  EXPECT_EQ(recv_once(c, &got), 0);
  EXPECT_EQ(got, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(release(c), 0);
}

TEST_F(Pipe, EndOfFileIsAReadFailure) {
  asfctl c = make_ctl(10000);
  ASSERT_EQ(open_pipe(c, "quit"), 0);
  // Drains the report first, so the next receive meets the end of file and not leftover output.
  report(c);
  Bytes got;
  EXPECT_EQ(recv_once(c, &got), -1);
  EXPECT_EQ(c.asfcode, ASFERR_PIPEREAD);
  // End of file is not a system error, so the driver's code is set while the system error stays 0.
  EXPECT_EQ(c.oserr, 0);
  EXPECT_EQ(release(c), 0);
}

TEST_F(Pipe, BrokenPipeIsAWriteFailureAndNoSignal) {
  asfctl c = make_ctl(10000);
  ASSERT_EQ(open_pipe(c, "quit"), 0);
  report(c);
  int rc = 0;
  Bytes chunk(4000, 1);
  // Early writes may still fit in the pipe before the program has gone, so up to 200 * 4000 =
  // 800000 bytes are tried, stopping at the first failure.
  for (int i = 0; i < 200 && rc == 0; ++i) rc = send_bytes(c, chunk);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(c.asfcode, ASFERR_PIPEWRITE);
  EXPECT_EQ(c.oserr, EPIPE);
  // The handles were closed by the failure; closing again is harmless.
  EXPECT_EQ(release(c), 0);
  sigset_t pend;
  // Also catches a SIGPIPE that was blocked and left pending instead of being delivered.
  sigpending(&pend);
  EXPECT_FALSE(sigismember(&pend, SIGPIPE));
}

TEST_F(Pipe, ManyCyclesLeakNoDescriptorAndLeaveNoChild) {
  int before = open_fds();
  for (int i = 0; i < 200; ++i) {
    asfctl c = make_ctl(10000);
    ASSERT_EQ(open_pipe(c, "eat"), 0) << i << " " << c.asfcode;
    ASSERT_EQ(release(c), 0) << i;
  }
  EXPECT_EQ(open_fds(), before);
  errno = 0;
  // -1 with ECHILD means no child exists at all; a running child would give 0 and an unreaped one
  // its pid.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(Pipe, ConnectFailures) {
  std::string host = short_host();
  std::string upper = host;
  // Host names must match regardless of case, while the same host with a domain added is refused.
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string address;
    bool badprog;
    int32_t code;
    std::string errstr;
  } cases[] = {
      {"otherhost|x|ipcpip", false, ASFERR_BADADDR, "otherhost"},
      {host + ".example.org|x|ipcpip", false, ASFERR_BADADDR, host + ".example.org"},
      {host + "|x|ipcpip", true, ASFERR_NOPROGRAM, "/nonexistent-qvr/lib/qvrserv.exe"},
      {upper + "|x|ipcpip", false, 0, ""},
  };
  for (const Case& k : cases) {
    if (k.badprog) set_dir("/nonexistent-qvr");
    asfctl c = make_ctl(10000);
    RawProtocol::server_name = "quit";
    int rc = connect(c, k.address.c_str(), area_);
    EXPECT_EQ(c.asfcode, k.code) << k.address;
    EXPECT_EQ(std::string(c.errstr), k.errstr) << k.address;
    if (rc == 0) {
      EXPECT_EQ(release(c), 0);
    } else {
      // After a failed connect the control block must not name a live record.
      EXPECT_EQ(asf_lookup(c.ascid), nullptr);
    }
    // The last row needs the real program again, so the directory is put back inside the loop.
    if (k.badprog) set_dir(dir_);
  }
  EXPECT_EQ(asf_globals()->nclients, 0);
}

TEST_F(Pipe, ProgramPathUsesForwardSlashes) {
  set_dir("\\opt\\qvr");
  drvinst inst{};
  drvaddr a{};
  asfctl c = make_ctl();
  // Parsing only builds the paths: neither the host nor the directory has to exist here.
  ASSERT_EQ(pipe_parseaddr("myhost|svc|ipcpip", &a, &c, &inst), 0);
  EXPECT_STREQ(a.u.pipe.path, "/opt/qvr/lib/qvrserv.exe");
  EXPECT_STREQ(a.u.pipe.argv0, "/opt/qvr/lib/qvrserv.exe");
  EXPECT_STREQ(a.u.pipe.host, "myhost");
  EXPECT_EQ(pipe_parseaddr(nullptr, &a, &c, &inst), -1);
  EXPECT_EQ(c.asfcode, ASFERR_BADADDR);
  std::string longtext(500, 'h');
  EXPECT_EQ(pipe_parseaddr(longtext.c_str(), &a, &c, &inst), -1);
  EXPECT_EQ(c.asfcode, ASFERR_BADADDR);
}

TEST_F(Pipe, AcceptingSideFormatsItsAddressAsThisHost) {
  addrrec* out = nullptr;
  asfctl c = make_ctl();
  drvaddr a{};
  ASSERT_EQ(pipe_ops.fmtaddr(&a, &out, nullptr, &c), 0);
  char host[256];
  ASSERT_EQ(osgethostname(host, sizeof host), 0);
  // The full host name is expected, not the one cut at the first dot, and the middle field stays
  // empty.
  EXPECT_EQ(std::string(out->item->text), std::string(host) + "||ipcpip");
  EXPECT_EQ(out->item->kind, 8);
  drv_freeaddr(out);
}

// Inside a started program the accepting side talks over the process's own
// standard input and output: a forked child plays that program here.
TEST_F(Pipe, AcceptingSideUsesItsOwnStandardInputAndOutput) {
  // in carries bytes from the parent to the child, out carries them back.
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  std::string listen_at = short_host() + "||ipcpip";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    asfctl lc = make_ctl();
    asfreq r;
    asf_reqsize(ASF_LISTEN, &r);
    r.u.listen.nstext = listen_at.c_str();
    // Each step leaves with its own code from 10 to 16, so the exit status checked by the parent
    // tells which one failed. _exit skips the test runner's exit handlers, which belong to the
    // parent.
    if (ASF_Call(&lc, &r) != 0) _exit(10);
    asfctl ac = lc;
    unsigned char sarea[12] = {};
    asfreq ar;
    asf_reqsize(ASF_ACCEPT, &ar);
    ar.u.accept.area = sarea;
    if (ASF_Call(&ac, &ar) != 0) _exit(11);
    asfctl sc = make_ctl();
    // Data moves on the association that accept returned, not on the listening one, and only after
    // the respond call.
    sc.ascid = ar.u.accept.ascid;
    asfreq rr;
    asf_reqsize(ASF_RESPOND, &rr);
    if (ASF_Call(&sc, &rr) != 0) _exit(12);
    Bytes got;
    if (recv_once(sc, &got) != 0) _exit(13);
    // Reversed, so the parent can tell an answer from its own bytes: "abc" comes back as "cba".
    Bytes back(got.rbegin(), got.rend());
    if (send_bytes(sc, back) != 0) _exit(14);
    if (release(sc) != 0) _exit(15);
    // The process's own descriptors stay open after the close.
    if (write(1, "!", 1) != 1) _exit(16);
    _exit(0);
  }
  close(in[0]);
  // While the parent held this write end, its read loop would never see end of file if the child
  // stopped early.
  close(out[1]);
  ASSERT_EQ(write(in[1], "abc", 3), 3);
  // Reads fill at most 7 of the 8 zeroed bytes, so the text is always terminated.
  char buf[8] = {};
  size_t n = 0;
  ssize_t k;
  while (n < 4 && (k = read(out[0], buf + n, sizeof buf - 1 - n)) > 0) n += static_cast<size_t>(k);
  EXPECT_STREQ(buf, "cba!");
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  close(in[1]);
  close(out[0]);
}

}  // namespace
}  // namespace qvr::test
