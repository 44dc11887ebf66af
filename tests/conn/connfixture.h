// The connection tests' world: a server directory in a scratch registry
// with two entries for the stand-in server, srv1 over loopback TCP (the
// server started here) and pipe1 over the pipe (the client starts the local
// server program itself), one data directory for both, and the few
// statements the tests run written straight into the message stream.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "qvrrun/conn.h"
#include "runtime/conn/connreg.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"
#include "tests/support/installation_tree.h"
#include "tests/support/net.h"
#include "tests/transport/dirfixture.h"

extern char** environ;

namespace qvr::test {

// The stand-in server on a loopback port; it dies with the test process.
class TcpServer {
 public:
  explicit TcpServer(const std::string& data, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {std::string(QVR_TEST_DIST) + "/bin/qvrserv", "--listen", "127.0.0.1:0",
                                     "--data", data};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Started with posix_spawn: no fork handlers run (they would take every
    // process lock), and setpriv lets the server die with this process.
    std::vector<std::string> full = {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    std::vector<char*> av;
    for (std::string& a : full) av.push_back(a.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    if (posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    FILE* out = fdopen(p[0], "r");
    char line[64] = "";
    if (out != nullptr && fgets(line, sizeof line, out) != nullptr) port_ = atoi(line);
    if (out != nullptr) fclose(out);
  }
  ~TcpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class ConnWorld : public DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    allow_all();
    char tmpl[] = "/tmp/qvrconnXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    data_ = tmpl;
    server_ = std::make_unique<TcpServer>(data_, server_args());
    ASSERT_GT(server_->port(), 0);
    std::string lib = inst() + "/lib/qvrserv.exe";
    ASSERT_EQ(symlink((std::string(QVR_TEST_DIST) + "/lib/qvrserv.exe").c_str(), lib.c_str()), 0);
    setenv("QVRSERV_DATA", data_.c_str(), 1);
    machine_hive(entry("srv1", "vtsoctcp", "127.0.0.1", std::to_string(server_->port())) +
                 entry("pipe1", "vtipcpip", short_host(), "qvrserv"));
    // The login lists the default server's targets for DBPATH: a client
    // set-up always names one.
    set("QUORVANTSERVER", "srv1");
    ctx_ = sqgetctx();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    sqlexit();
    server_.reset();
    std::string cmd = "rm -rf '" + data_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    unsetenv("QVRSERV_DATA");
    DirectoryTest::TearDown();
  }
  virtual std::vector<std::string> server_args() { return {}; }

  // An empty database the server can open.
  void make_db(const std::string& name) {
    std::string path = data_ + "/" + name + ".db";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    close(fd);
  }

  // sqlcode of the calling thread's last statement, and its sqlca.
  static int code() { return *sqgetctx()->sqlcode; }
  static sqlca_t* ca() { return sqgetctx()->sqlca; }

  // CONNECT TO target AS name (USER/USING when given).
  static int connect(const char* target, const char* name, const char* user = nullptr,
                     const char* password = nullptr, int concurrent = 0) {
    _iqconnect(0, const_cast<char*>(target), const_cast<char*>(name), const_cast<char*>(user),
               const_cast<char*>(password), concurrent);
    return code();
  }
  static int disconnect(int kind, const char* name = nullptr) {
    _iqdisconnect(kind, const_cast<char*>(name), 0, 0);
    return code();
  }
  static int setconn(int kind, const char* name = nullptr, int dormant = 0) {
    _iqsetconnect(kind, const_cast<char*>(name), dormant);
    return code();
  }
  static const char* current() {
    sqlctx* c = sqgetctx();
    return c->curconn != nullptr ? c->curconn->name : nullptr;
  }

  // A statement run once on the current connection (implicit connection
  // check first): the text, execute, release. Returns sqlcode; rows the
  // number of rows the server reports.
  static int exec(const char* text, int* rows = nullptr) {
    sqlctx* c = sqgetctx();
    if (rt_sqclrca(c) != 0 || sqchkconn(c) != 0) return code();
    const char* pieces[] = {text, nullptr};
    if (sqwcommand(pieces, 0, c) != 0) return code();
    sqwcode(SQ_EXECUTE, c);
    sqwcode(SQ_RELEASE, c);
    sqlcurs tmp{};
    sqreplyloop(&tmp, 0, c);
    if (rows != nullptr) *rows = c->sqlca->sqlerrd[2];
    return code();
  }
  // A message without fields as a group of its own (35 BEGIN, 19 COMMIT).
  static int simple(int msgcode) {
    sqlctx* c = sqgetctx();
    if (rt_sqclrca(c) != 0 || sqchkconn(c) != 0) return code();
    if (msgcode == SQ_ROLLBACK)
      sqwrollback(c);
    else
      sqwcode(msgcode, c);
    sqlcurs tmp{};
    sqreplyloop(&tmp, 0, c);
    return code();
  }

  // Open descriptors of this process and zombie children.
  static int open_fds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;  // the directory's own descriptor
  }
  static int zombies() {
    int n = 0;
    DIR* d = opendir("/proc");
    if (d == nullptr) return -1;
    std::string me = std::to_string(getpid());
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::string p = std::string("/proc/") + e->d_name + "/stat";
      FILE* f = fopen(p.c_str(), "r");
      if (f == nullptr) continue;
      char buf[512];
      size_t k = fread(buf, 1, sizeof buf - 1, f);
      fclose(f);
      buf[k] = '\0';
      const char* r = strrchr(buf, ')');
      if (r == nullptr) continue;
      char state = 0;
      int ppid = 0;
      if (sscanf(r + 1, " %c %d", &state, &ppid) == 2 && state == 'Z' && std::to_string(ppid) == me) ++n;
    }
    closedir(d);
    return n;
  }

  std::string data_;
  std::unique_ptr<TcpServer> server_;
  sqlctx* ctx_ = nullptr;
};

}  // namespace qvr::test
