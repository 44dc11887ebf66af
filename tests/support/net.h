// Host and port helpers of the tests that talk to a peer on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace qvr::test {

// This machine's name up to its first dot, as a server directory entry names it.
inline std::string short_host() {
  char h[256];
  gethostname(h, sizeof h);
  h[255] = '\0';
  if (char* dot = strchr(h, '.')) *dot = '\0';
  return h;
}

// A loopback port nobody listens on.
inline int dead_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace qvr::test
