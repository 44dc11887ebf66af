// The SQLI protocol family: the operations the connection manager drives
// every association through (initialise, terminate, listen, connect to one
// target, accept, respond, close or abort, interrupt, control, hand-over and
// take-over). Each keeps its state in the association's SQLI connection
// record and uses the request and reply codecs and the packet layer.
// Servers of the kinds "raw" and "dr" are reached without any SQLI
// exchange: their operations go to the driver directly.
//
// Every operation takes the caller's control block first (its ascid names
// the association), returns 0 or -1 and reports in asfcode; those that need
// the association's SQLI connection record fail with -25546 without one.
#pragma once

#include <stdint.h>

#include "transport/asfint.h"
#include "transport/sqli_items.h"

namespace qvr::asf {
struct nstarget;
}

namespace qvr::sqli {

struct svcrec;

// The identity of a connection: server kind, protocol version, transport
// and tail word (kind and transport are 8 bytes, not necessarily
// NUL-terminated).
struct sqiident {
  char kind[8];
  int32_t version;
  char transport[8];
  int32_t tail;
};

// pfsqiconn states.
enum : int32_t {
  SQI_LISTEN = 1,
  SQI_CONNECTING = 10,
  SQI_ACCEPTING = 15,
  SQI_REQREAD = 17,
  SQI_OPEN = 20,
  SQI_CLOSED = 50,
  SQI_EXPORTED = 60,
  SQI_FAILED = 100,
};

// Outputs of an accept: the request's service record, environment list and
// argument (new records the caller frees with free_svcrec, free_loginenv and
// free_connarg), the identity (version: the lower of the client's and the
// listener's) and the request kind (the dbopenrec kind, or -1).
struct pfsqi_acceptparams {
  const char* ownserver;  // in: the own target's server name, given to a text request's dbopenrec (may be null)
  svcrec* svc;
  loginenv* env;
  connarg* carg;
  sqiident ident;
  int32_t reqkind;
};

// What a respond sends: code 0 accepts, any other value refuses; an
// identity whose version or tail word of -1 keeps the request's; the reply's
// service record and argument (the reply carries no environment list).
struct pfsqi_respparams {
  int32_t code;
  sqiident ident;
  svcrec* svc;
  loginenv* env;
  connarg* carg;
};

// Do nothing; 0.
int pfsqi_init(asfctl* ctl);
int pfsqi_term(asfctl* ctl);

// Listens on the target's address for the association of ctl. p's identity
// words (kind, version, transport, tail) are filled from the target where
// empty or -1; the mode word's flags (all but its low four bits) must be
// 0x10 (ASF_LOCK), else -25557.
int pfsqi_listen(asfctl* ctl, const asf::nstarget* target, asfp_listen* p);

// Connects the association of ctl to one target: p supplies the request's
// service record (svcrec*), environment (loginenv*) and argument
// (connarg*), and receives the reply's (rsvc, renv, rcarg: new records the
// caller frees, also after a refusal). own: the client information sent;
// peer (may be null): filled with the server's. A refusal is -1 with
// asfcode 7 and oserr the server's error code when it sent one.
int pfsqi_connect(asfctl* ctl, const asf::nstarget* target, asfp_connect* p, const cliinfo* own, cliinfo* peer);

// Accepts one connection on the listening association of ctl into newrec
// and reads its request into p; ci receives the client information, its
// host taken from the socket peer. 0 or -1.
int pfsqi_accept(asfctl* ctl, asf::ascrec* newrec, pfsqi_acceptparams* p, cliinfo* ci);

// Answers the request read on the association of ctl (state 17). ci is
// the own client information sent in a binary reply (may be null).
int pfsqi_respond(asfctl* ctl, const pfsqi_respparams* p, const cliinfo* ci);

// type 9 (release; params asfp_release*, may carry a last buffer) or 10
// (abort; params asfp_word*, may be null).
int pfsqi_close(asfctl* ctl, int type, void* params);

// Sends the urgent interrupt byte on an open client association.
int pfsqi_interrupt(asfctl* ctl);

// Option 2 puts a pointer to the connection's identity (sqiident) in
// o->value; 258 does nothing; others go to the driver.
int pfsqi_control(asfctl* ctl, asfp_option* o);

// Hand-over: 60 bytes of the connection record, then the packet layer's
// and the driver's parts. Import attaches the work area itself.
int pfsqi_export(asfctl* ctl, asf::marbuf* m);
int pfsqi_import(asfctl* ctl, asf::marbuf* m);

// The association's connection state (SQI_*), or -1 without a record.
int pfsqi_state(asfctl* ctl);

}  // namespace qvr::sqli
