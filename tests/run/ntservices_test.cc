// The OS layer's spare service wrappers: the Win32 error map, line-end
// conversion, system message texts (glibc's strerror as the oracle), the
// server configuration copy and the small wrappers.
#include <errno.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"
#include "envmsg_fixture.h"
#include "oslib/ntservices.h"

namespace {

using qvr::testing::ScratchDir;

TEST(NtServices, Win32ErrorMap) {
  struct Case {
    int w32, want;
  } cases[] = {
      {2, ENOENT},     {3, ENOENT},   {20, ENOENT},  {55, ENOENT},   {161, ENOENT},   {267, ENOENT},
      {5, EACCES},     {32, EACCES},  {33, EACCES},  {65, EACCES},   {6, EBADF},      {8, ENOMEM},
      {14, ENOMEM},    {1453, ENOMEM}, {1454, ENOMEM}, {38, ENXIO},  {54, EBUSY},     {148, EBUSY},
      {110, EIO},      {995, EIO},    {996, EIO},    {1117, EIO},    {111, ENAMETOOLONG},
      {183, EEXIST},   {997, EINPROGRESS},           {1455, E2BIG},  {1784, EFAULT},
      {999, 0},        {0, 0},        {-5, 0},       {4, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(nt_maperror(c.w32), c.want) << c.w32;
}

TEST(NtServices, LineEndConversion) {
  struct Case {
    const char* text;
    int size;
    const char* want;
  } cases[] = {
      {"a\nb\n", 16, "a\r\nb\r\n"},
      {"no line end", 16, "no line end"},
      {"\n\n", 16, "\r\n\r\n"},
      {"ab\ncd", 5, "ab\r\n"},     // the result cut to the buffer
      {"ab\ncd", 4, "ab\r"},
      {"abcdef", 4, "abc"},        // the text cut first
      {"", 4, ""},
  };
  for (const Case& c : cases) {
    char buf[32];
    memset(buf, '#', sizeof buf);
    strcpy(buf, c.text);
    char before[32];
    memcpy(before, buf, sizeof buf);
    EXPECT_EQ(nt_crlf(buf, c.size), static_cast<int>(strlen(c.want))) << c.text;
    EXPECT_STREQ(buf, c.want) << c.text;
    EXPECT_EQ(memcmp(buf + c.size, before + c.size, sizeof buf - static_cast<size_t>(c.size)), 0)
        << "nothing past the buffer";
  }
  // A long text goes through an allocated work area.
  std::string big;
  for (int i = 0; i < 900; i++) big += "x\n";
  std::string want;
  for (int i = 0; i < 900; i++) want += "x\r\n";
  std::string buf = big + std::string(2000, '\0');
  EXPECT_EQ(nt_crlf(buf.data(), static_cast<int>(buf.size())), static_cast<int>(want.size()));
  EXPECT_EQ(std::string(buf.c_str()), want);
  EXPECT_EQ(nt_crlf(nullptr, 4), -1);
  char one[1] = {'\0'};
  EXPECT_EQ(nt_crlf(one, 0), -1);
}

TEST(NtServices, SystemMessageText) {
  char out[200];
  EXPECT_EQ(nt_sysmsgtext("", ENOENT, out, "cmd", sizeof out, "P:", "fb", "S:"), 0);
  EXPECT_EQ(nt_sysmsgtext(nullptr, ENOENT, out, "cmd", sizeof out, "P:", "fb", "S:"), 0);
  EXPECT_EQ(nt_sysmsgtext("ann", ENOENT, out, "cmd", sizeof out, "P:", "fb", "S:"), 1);
  EXPECT_EQ(std::string(out), std::string("P:User:ann,Command:cmd. S:") + strerror(ENOENT));
  // Too little room for the framed text: the fallback, cut to the buffer.
  char small[24];
  EXPECT_EQ(nt_sysmsgtext("ann", ENOENT, small, "cmd", sizeof small, "P:", "the fallback text is long", "S:"), 1);
  EXPECT_EQ(std::string(small), std::string("the fallback text is long").substr(0, sizeof small - 1));
  // A '%' in the texts is copied as it stands.
  EXPECT_EQ(nt_sysmsgtext("%s%n", EACCES, out, "%d", sizeof out, "", "", ""), 1);
  EXPECT_EQ(std::string(out), std::string("User:%s%n,Command:%d. ") + strerror(EACCES));
}

// Sets QUORVANTDIR and QUORVANTSERVER in the process environment for one
// test and takes them away again.
struct ConfEnv {
  ConfEnv(const std::string& dir, const char* server) {
    setenv("QUORVANTDIR", dir.c_str(), 1);
    if (server != nullptr) setenv("QUORVANTSERVER", server, 1);
    else unsetenv("QUORVANTSERVER");
  }
  ~ConfEnv() {
    unsetenv("QUORVANTDIR");
    unsetenv("QUORVANTSERVER");
  }
};

std::string slurp(const std::string& path) { return qvr::test::read_file(path).value_or("<none>"); }

TEST(NtServices, ConfigurationCopy) {
  ScratchDir dir;
  dir.write("etc/srv1", "host=a\nport=1\n");
  dir.write("etc/.conf.srv1", "old");
  {
    ConfEnv env(dir.path(), "srv1");
    EXPECT_EQ(nt_confcopy(), 1);
    EXPECT_EQ(slurp(dir.path() + "/etc/.conf.srv1"), "host=a\nport=1\n");
  }
  {
    ConfEnv env(dir.path(), nullptr);  // no server
    EXPECT_EQ(nt_confcopy(), 0);
  }
  // Server names that would leave the directory or hide a file are refused.
  for (const char* bad : {"../srv1", "a/b", ".hidden", ""}) {
    ConfEnv env(dir.path(), bad);
    EXPECT_EQ(nt_confcopy(), 0) << bad;
  }
  {
    ConfEnv env(dir.path(), "nosuch");
    EXPECT_EQ(nt_confcopy(), 0);
    EXPECT_EQ(slurp(dir.path() + "/etc/.conf.nosuch"), "<none>");
  }
  // A link as the source is not followed.
  dir.write("secret", "s");
  ASSERT_EQ(symlink((dir.path() + "/secret").c_str(), (dir.path() + "/etc/srv2").c_str()), 0);
  {
    ConfEnv env(dir.path(), "srv2");
    EXPECT_EQ(nt_confcopy(), 0);
    EXPECT_EQ(slurp(dir.path() + "/etc/.conf.srv2"), "<none>");
  }
  // A link as the target is replaced, not written through.
  dir.write("victim", "v");
  dir.write("etc/srv3", "three");
  ASSERT_EQ(symlink((dir.path() + "/victim").c_str(), (dir.path() + "/etc/.conf.srv3").c_str()), 0);
  {
    ConfEnv env(dir.path(), "srv3");
    EXPECT_EQ(nt_confcopy(), 1);
    EXPECT_EQ(slurp(dir.path() + "/victim"), "v");
    EXPECT_EQ(slurp(dir.path() + "/etc/.conf.srv3"), "three");
  }
}

TEST(NtServices, SmallWrappers) {
  int32_t n = 41;
  EXPECT_EQ(nt_increment(&n), 42);
  EXPECT_EQ(nt_decrement(&n), 41);
  EXPECT_EQ(nt_clear(&n), &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(nt_clear(nullptr), nullptr);
  EXPECT_EQ(nt_stub1(), 0);
  EXPECT_EQ(nt_stub2(), 0);
  errno = EPIPE;
  EXPECT_EQ(nt_lasterror(), EPIPE);
  void* p = nt_alloc(16);
  EXPECT_NE(p, nullptr);
  nt_free(p);

  char buf[512];
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(nt_username(buf, sizeof buf), static_cast<int>(strlen(pw->pw_name)));
  EXPECT_STREQ(buf, pw->pw_name);
  EXPECT_EQ(nt_username(buf, 1), 0);

  char cwd[512];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(nt_curdir(buf, sizeof buf), static_cast<int>(strlen(cwd)));
  EXPECT_STREQ(buf, cwd);
  EXPECT_EQ(nt_curdir(buf, 1), 0);

  const char* old = getenv("TMPDIR");
  std::string saved = old != nullptr ? old : "";
  struct Case {
    const char* tmpdir;
    const char* want;
  } cases[] = {{"/var/tmp", "/var/tmp/"}, {"/x/", "/x/"}, {"relative", "/tmp/"}, {nullptr, "/tmp/"}};
  for (const Case& c : cases) {
    if (c.tmpdir != nullptr) setenv("TMPDIR", c.tmpdir, 1);
    else unsetenv("TMPDIR");
    EXPECT_EQ(nt_temppath(buf, sizeof buf), static_cast<int>(strlen(c.want)));
    EXPECT_STREQ(buf, c.want);
    char tiny[3] = "##";
    EXPECT_EQ(nt_temppath(tiny, sizeof tiny), static_cast<int>(strlen(c.want)) + 1);
    EXPECT_STREQ(tiny, "##");
  }
  if (old != nullptr) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");

  int32_t t[2] = {-1, -1};
  EXPECT_EQ(nt_threadtimes(t), 0);
  EXPECT_GE(t[0], 0);
  EXPECT_GE(t[1], 0);
  EXPECT_EQ(nt_threadtimes(nullptr), -1);
}

}  // namespace

#include <pthread.h>

#include "oslib/oshostnm.h"
#include "oslib/oslib.h"
#include "runtime/core/cxlib.h"

namespace {

FILE* captured = nullptr;
FILE* capture_stream(int) { return captured; }

// The dummy entry points write the layer's message, with the error number
// and the source position, to the library's diagnostic stream.
TEST(NtServices, DummyEntryPointsReport) {
  char* text = nullptr;
  size_t size = 0;
  captured = open_memstream(&text, &size);
  ASSERT_NE(captured, nullptr);
  void* old = reinterpret_cast<void*>(cx_table[CX_IOB]);
  int oldmode = cx_stdiomode;
  ASSERT_EQ(rt_qorvcexp(0, reinterpret_cast<void*>(&capture_stream), 2), 0);
  errno = 0;
  EXPECT_EQ(AddEntryForSigInfo(), 0);
  EXPECT_EQ(DelEntryForSigInfo(), 0);
  EXPECT_EQ(NT_SetSigFlag(), 0);
  SetAlarm();
  rt_qorvcexp(0, old, oldmode);
  fclose(captured);
  EXPECT_EQ(std::string(text, size),
            "Warning: Dummy AddEntryForSigInfo called\n: w32ec=0 at L:\\oslib\\nt_sig:536\n"
            "Warning: Dummy DelEntryForSigInfo called\n: w32ec=0 at L:\\oslib\\nt_sig:542\n"
            "Warning: Dummy NT_SetSigFlag called\n: w32ec=0 at L:\\oslib\\nt_sig:549\n"
            "Warning: Dummy SetAlarm called\n: w32ec=0 at L:\\oslib\\nt_sig:556\n");
  free(text);
}

TEST(NtServices, EndThreadAndStubs) {
  static int reached = 0;
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, nullptr,
                [](void*) -> void* {
                  reached = 1;
                  osendthread();
                },
                nullptr),
            0);
  void* rv = reinterpret_cast<void*>(1);
  ASSERT_EQ(pthread_join(t, &rv), 0);
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(rv, nullptr);
  EXPECT_EQ(osstub0(), 0);
  EXPECT_EQ(osstub1(), 0);
  osstub2();
}

}  // namespace

#include <signal.h>
#include <sys/wait.h>

namespace {

int seen_signal = 0;
void note_signal(int sig) { seen_signal = sig; }

TEST(NtServices, ConsoleHandler) {
  // The table's entries can only be set, never cleared, so the test starts
  // from a handler of its own and puts the old entry back at the end.
  ossighandler old = ossignal(2, &note_signal);
  for (int type : {0, 1, 2}) {
    seen_signal = 0;
    EXPECT_EQ(osconsolehandler(type), 1) << type;
    EXPECT_EQ(seen_signal, 2) << type;
  }
  ossignal(2, reinterpret_cast<ossighandler>(static_cast<intptr_t>(1)));  // ignore
  seen_signal = 0;
  EXPECT_EQ(osconsolehandler(0), 1);
  EXPECT_EQ(seen_signal, 0);
  for (int type : {3, 4, 7, -1}) EXPECT_EQ(osconsolehandler(type), 0) << type;

  char* text = nullptr;
  size_t size = 0;
  captured = open_memstream(&text, &size);
  ASSERT_NE(captured, nullptr);
  void* oldiob = reinterpret_cast<void*>(cx_table[CX_IOB]);
  int oldmode = cx_stdiomode;
  ASSERT_EQ(rt_qorvcexp(0, reinterpret_cast<void*>(&capture_stream), 2), 0);
  errno = 0;
  EXPECT_EQ(osconsolehandler(5), 0);
  EXPECT_EQ(osconsolehandler(6), 0);
  rt_qorvcexp(0, oldiob, oldmode);
  fclose(captured);
  EXPECT_EQ(std::string(text, size),
            "Control Shutdown Event Handler Called\n: w32ec=0 at L:\\oslib\\nt_sig:417\n"
            "Control Shutdown Event Handler Called\n: w32ec=0 at L:\\oslib\\nt_sig:417\n");
  free(text);
  ossignal(2, old);
}

// Installed, the handler turns an interrupt into signal 2 of the table and
// the process goes on; a termination still ends it, after the message.
TEST(NtServices, ConsoleHandlerInstalled) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (osconsoleinstall() != 0) _exit(10);
    ossignal(2, &note_signal);
    raise(SIGINT);
    _exit(seen_signal == 2 ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], 2);
    if (osconsoleinstall() != 0) _exit(10);
    errno = 0;
    raise(SIGTERM);
    _exit(12);
  }
  close(fds[1]);
  std::string err;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // The error number is whatever errno held when the signal came.
  const std::string head = "Control Shutdown Event Handler Called\n: w32ec=";
  const std::string tail = " at L:\\oslib\\nt_sig:417\n";
  ASSERT_GT(err.size(), head.size() + tail.size()) << err;
  EXPECT_EQ(err.compare(0, head.size(), head), 0) << err;
  EXPECT_EQ(err.compare(err.size() - tail.size(), tail.size(), tail), 0) << err;
  std::string num = err.substr(head.size(), err.size() - head.size() - tail.size());
  EXPECT_EQ(num.find_first_not_of("-0123456789"), std::string::npos) << err;
}

}  // namespace

#include <thread>

#include "oslib/ntalarm.h"

namespace {

// Thread messages and the alarm timers, each on a thread of its own (a
// fresh queue). The waits for a timer's message have a generous limit; the
// test checks what arrives, not when.
TEST(NtServices, ThreadMessagesAndAlarms) {
  std::thread([] {
    int32_t me = osthreadid();
    EXPECT_EQ(ospostmessage(me, 7, 1, 2), 0) << "no queue before the first message call";
    unsigned msg = 0;
    uintptr_t w = 0;
    intptr_t l = 0;
    EXPECT_EQ(ospeekmessage(&msg, &w, &l), 0);  // makes the queue, which is empty
    EXPECT_EQ(ospostmessage(me, 7, 1, 2), 1);
    EXPECT_EQ(ospostmessage(me, 8, 3, -4), 1);
    ASSERT_EQ(ospeekmessage(&msg, &w, &l), 1);
    EXPECT_EQ(msg, 7u);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(l, 2);
    ASSERT_EQ(osgetmessage(&msg, &w, &l, 0), 1);
    EXPECT_EQ(msg, 8u);
    EXPECT_EQ(l, -4);
    EXPECT_EQ(osgetmessage(&msg, &w, &l, 0), 0);

    // The callback posts WM_USER, 4, 0; to a thread without a queue it fails
    // with errno 3.
    EXPECT_EQ(osalarmcallback(1, OS_WM_USER, me), 0);
    ASSERT_EQ(ospeekmessage(&msg, &w, &l), 1);
    EXPECT_EQ(msg, OS_WM_USER);
    EXPECT_EQ(w, OS_ALARM_WPARAM);
    EXPECT_EQ(l, 0);
    errno = 0;
    EXPECT_EQ(osalarmcallback(1, OS_WM_USER, 0), -1);
    EXPECT_EQ(errno, 3);

    // A one-shot alarm posts to the thread that set it.
    EXPECT_EQ(osalarm(-1), 0);
    ASSERT_EQ(osalarm(0), 1);
    ASSERT_EQ(osgetmessage(&msg, &w, &l, 60000), 1);
    EXPECT_EQ(msg, OS_WM_USER);
    EXPECT_EQ(w, OS_ALARM_WPARAM);

    // The periodic timer posts to the alarm thread, again and again.
    osalarmthread(me);
    EXPECT_EQ(ostimer(0), 0);
    ASSERT_EQ(ostimer(5), 1);
    for (int i = 0; i < 3; i++) {
      ASSERT_EQ(osgetmessage(&msg, &w, &l, 60000), 1) << i;
      EXPECT_EQ(msg, OS_WM_USER);
    }
    osalarmthread(0);  // from now on its posts go nowhere
  }).join();
}

}  // namespace

#include <set>

namespace {

TEST(NtServices, DirectorySearch) {
  ScratchDir dir;
  dir.write("a.qrm", "x");
  dir.write("b.qrm", "x");
  dir.write("c.txt", "x");
  dir.write(".hidden.qrm", "x");
  dir.write("sub.qrm/inner", "x");
  struct Case {
    std::string pattern;
    std::set<std::string> want;
  } cases[] = {
      {"*.qrm", {"a.qrm", "b.qrm", "sub.qrm"}},  // a leading '.' is not matched by '*'
      {"?.txt", {"c.txt"}},
      {"", {"a.qrm", "b.qrm", "c.txt", "sub.qrm"}},  // "dir/" lists the directory
      {".*", {".", "..", ".hidden.qrm"}},
  };
  for (const Case& c : cases) {
    nt_finddata fd{};
    std::set<std::string> got;
    nt_findhandle* h = nt_findfirst((dir.path() + "/" + c.pattern).c_str(), &fd);
    ASSERT_NE(h, nullptr) << c.pattern;
    do {
      got.insert(fd.name);
      EXPECT_EQ(fd.isdir, std::string(fd.name) == "sub.qrm" || (fd.name[0] == '.' && fd.name[1] != 'h'))
          << fd.name;
    } while (nt_findnext(h, &fd) == 1);
    EXPECT_EQ(errno, ENOENT);
    nt_findclose(h);
    EXPECT_EQ(got, c.want) << c.pattern;
  }
  nt_finddata fd{};
  errno = 0;
  EXPECT_EQ(nt_findfirst((dir.path() + "/*.none").c_str(), &fd), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(nt_findfirst((dir.path() + "/nosuchdir/*").c_str(), &fd), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(nt_findfirst(nullptr, &fd), nullptr);
  EXPECT_EQ(nt_findnext(nullptr, &fd), 0);
  nt_findclose(nullptr);
}

}  // namespace
