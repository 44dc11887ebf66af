// The helper program runner of the transport tests (see peer.h).
#include "peer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvr::test {

Peer::Peer(const std::vector<std::string>& argv) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return;
  std::vector<char*> av;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  // The helper dies with the test: a test that crashes must not leave a
  // server behind that holds the test runner's output open.
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(p[1], 1);
    execvp(av[0], av.data());
    _exit(127);
  }
  close(p[1]);
  out_ = fdopen(p[0], "r");
}

Peer::~Peer() {
  if (out_ != nullptr) fclose(out_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string Peer::line() {
  char buf[512];
  if (out_ == nullptr || fgets(buf, sizeof buf, out_) == nullptr) return "";
  size_t n = strlen(buf);
  if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = '\0';
  return buf;
}

int Peer::port() {
  std::string l = line();
  if (l.rfind("PORT ", 0) != 0) return -1;
  return atoi(l.c_str() + 5);
}

int Peer::wait() {
  int st = -1;
  if (pid_ > 0 && waitpid(pid_, &st, 0) == pid_) pid_ = -1;
  return st;
}

std::vector<std::string> tcp_peer_args(const std::vector<std::string>& args) {
  std::vector<std::string> v = {"python3", std::string(QVR_TEST_SRC) + "/tests/transport/tcp_peer.py"};
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

}  // namespace qvr::test
