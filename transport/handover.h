// Hand-over of open associations to a child process. The parent writes the
// transport's global record and one association of each list into pipes,
// names the pipes' read descriptors in ASF_G, ASF_C, ASF_S and ASF_L, and
// closes its own side of the connections while keeping their descriptors
// open; only the descriptors handed over lose close-on-exec. A child
// initialised with flags 0x10 and 0x10000 reads the pipes back and
// re-creates the associations on the inherited connections.
//
// The association block is written in host byte order: a 28-byte hand-over
// record, the connect information (offsets), the service record image and
// its texts, the connect argument and its record, the environment list, the
// client information, then the protocol family's and the driver's parts.
// Offsets are from the block start (-1 none); a text is an int32 length
// counting its NUL (0: none) and its bytes, every piece padded to 4 bytes.
// The reader checks every offset against the position it reads and every
// length against the bytes read; anything else refuses the block.
#pragma once

#include <stdint.h>

#include "transport/cm.h"

namespace qvr::asf {

inline constexpr int32_t HOV_FAIL = -25597;     // pipe, environment or block refused
inline constexpr int32_t HOV_NOTALONE = -25548;  // the association is not alone on its list
inline constexpr int32_t HOV_BLOCKSIZE = 2056;
inline constexpr int32_t HOV_GLOBALSIZE = 28;

// The connect state of one association as the block carries it.
struct hovconn {
  int32_t kind;               // KIND_CLIENT, KIND_SERVER, KIND_LISTEN
  sqli::svcrec* svc;
  sqli::connarg* carg;        // client: a reply argument; others: a database-open argument
  sqli::loginenv* env;        // server and listening associations
  cliinfo cli;
};
// Frees what a reader built (the records and the client information's
// texts) and clears the pointers.
void hov_freeconn(hovconn* c);

// Parts 2-6 of a block (connect information and client information) into
// m: 0, or -1 with *code -406 (no room) or -25563 (bad kind, malformed
// environment list; the pieces are still written). Passwords are not
// written: a handed-over connection has been authenticated already.
int asf_putconn(marbuf* m, hovconn* c, int32_t* code);
// Reads parts 2-6 from m's current position: 0 with c filled (new records),
// or -1 with *code -25597 for a malformed block (-406 memory, -25563 bad
// kind); nothing is left allocated on failure.
int asf_getconn(marbuf* m, int32_t kind, hovconn* c, int32_t* code);

// The 28-byte hand-over record at the start of a block.
struct hovrec {
  int32_t used;
  int32_t state;
  char names[2][8];
  unsigned char area[2];
};
int hov_getrec(const unsigned char* data, int32_t len, hovrec* out);
// The global record: 0 when data holds exactly 28 bytes whose first word is
// 28, else -1.
int hov_getglobal(const unsigned char* data, int32_t len, int32_t words[7]);

// Terminate with hand-over: the global record, then the server, client and
// listening lists, each only when the step before succeeded.
int al_exportall(asfctl* ctl);
int al_exportglobals(asfctl* ctl);
int al_exportlist(int32_t kind, asfctl* ctl);
// Hands over the association named by ctl->ascid alone: its descriptor as
// decimal text into out (at least 12 bytes). The association stays open.
int asf_exportone(asfctl* ctl, char* out, int outlen);
// Initialise with 0x10000: the global record and the handed-over
// associations named in the environment (each variable is removed once
// read).
int al_importall(asfctl* ctl, asfp_init* p);
int al_importglobals(asfctl* ctl);
int al_importlist(int32_t kind, asfctl* ctl, asfp_init* p);

}  // namespace qvr::asf
