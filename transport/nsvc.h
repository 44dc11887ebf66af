// The name service: turns a name specification (a database with or without a
// server, the default server, or an explicit address) into the ordered list
// of connection targets the connection manager tries.
#pragma once

#include <stdint.h>

#include "qvrrun/asf.h"
#include "transport/srvdir.h"

namespace qvr::asf {

inline constexpr int NS_MAXTARGETS = 101;

// Kinds of name specification.
enum : int32_t {
  NS_DEFAULT_ALL = 0,  // default server, every database (request type 2)
  NS_EXPLICIT = 1,     // "host|service|protocol[|options]"
  NS_DBNAME = 3,       // database@server, //server/database, //server, database
  NS_DEFAULT = 7,      // the default server, no database
};

// Name specification.
struct nsspec {
  int32_t kind;
  const char* text;
};

// Login request: kind 0 or 1; user and password may be null. Kind 0 or a
// null user: the current user's name, no password.
struct nslogin {
  int32_t kind;
  const char* user;
  const char* password;
};

// One connection target. Texts are owned by the target (allocated with
// osalloc) and released with the list.
struct nstarget {
  char kind[9];         // server kind (empty for an explicit address or a missing server)
  char transport[9];    // transport; "ipcpip" for a gateway kind
  char* server;         // server name (explicit address: the host)
  char* dbpath;         // database name or resolved directory; "" when none
  int32_t addrkind;     // 1 when address is set
  char* address;        // "host|service|protocol"
  int32_t loginkind;
  char* user;           // may be null
  char* password;       // may be null; wiped when the list is freed
  int32_t preset;       // 0, or -25558 / -25559: reported instead of connecting
  sqlhopt options;
};

struct nslist {
  int32_t count;
  nstarget t[NS_MAXTARGETS];
};

// Looks up the name spec asks for. nodbpath 1: no DBPATH search. Returns 0 with
// *out the list (the caller frees it with ns_freelist), or -1 with *out null;
// ctl->asfcode holds 0 or the error (-25563 bad arguments, -406, -25590,
// -909, -906, -373, -25554..-25560, -25596, -27004, -25557 any other
// failure), ctl->oserr 0, and for -25555 ctl->errstr the server name.
int ns_lookup(asfctl* ctl, int nodbpath, const nslogin* login, const nsspec* spec, nslist** out);
// Transport start-up and termination: nothing to do, 0.
int ns_init(asfctl* ctl, int32_t flags);
int ns_term(asfctl* ctl, void* arg);

// Frees a target's texts (the password wiped first) and clears it.
void ns_freetarget(nstarget* t);
// Frees a list and every target's texts; null is ignored.
void ns_freelist(nslist* list);

// Splits a database specification into server (19 bytes) and database (129
// bytes): 0, -909 or -906.
int ns_splitname(const char* text, char* server, char* db);
int ns_slashform(const char* text, char* server, char* db);

}  // namespace qvr::asf
