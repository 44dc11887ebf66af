// The service record of a connection request, as the connection manager and
// the hand-over see it: the service name, the client's version and further
// text, the protocol, three service words, the login, and the connection's
// identity (server kind, protocol version, transport, tail word). Records
// built by the transport own their texts (allocated from the C
// library heap); free_svcrec wipes the password before it frees it.
#pragma once

#include <stdint.h>

namespace qvr::sqli {

struct svcrec {
  char service[12];    // at most 11 characters and a NUL
  char* version;       // client version
  char* further;       // further text
  char* protocol;      // "sqli"
  int32_t words[3];
  int32_t loginkind;   // non-zero when a user is given
  char* user;
  char* password;
  char kind[8];        // server kind, not necessarily NUL-terminated
  int32_t pversion;    // -1 means 60
  char transport[8];   // not necessarily NUL-terminated
  int32_t tail;        // -1 means 1
  int32_t last;        // 0
};

// A new copy of s with its texts, or null when memory is short (nothing is
// left allocated then).
svcrec* copy_svcrec(const svcrec* s);
// Frees a record the transport built and its texts (the password wiped
// first); null is allowed.
void free_svcrec(svcrec* s);

}  // namespace qvr::sqli
