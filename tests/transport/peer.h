// A helper program the transport tests start and talk to: its standard
// output is read line by line; it is waited for at the end.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace qvr::test {

class Peer {
 public:
  // Starts argv[0] with the arguments (no shell).
  explicit Peer(const std::vector<std::string>& argv);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  // The next line of output without its newline; empty at the end.
  std::string line();
  // The port of a "PORT <n>" first line.
  int port();
  int wait();  // exit status

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// python3 with the TCP peer script and the given arguments.
std::vector<std::string> tcp_peer_args(const std::vector<std::string>& args);

}  // namespace qvr::test
