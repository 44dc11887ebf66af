// The connection manager: between the association layer and the SQLI
// protocol family. A connect asks the name service for the targets of a
// server name and tries them in order, with retries per target, pauses
// between them and a time budget shared out over the targets; the manager
// also listens on the own server's first target, accepts connections and
// checks the connecting user, answers requests, releases connections,
// answers attribute queries, fills the client information that every
// request carries and copies an association's connect state into and out of
// a hand-over buffer.
//
// Every operation takes the working control block of the request and
// reports its status there: 0, or -1 with asfcode set.
#pragma once

#include <stdint.h>

#include "transport/asfint.h"
#include "transport/cm_svc.h"
#include "transport/nsvc.h"
#include "transport/sqli_items.h"
#include "transport/sqli_proto.h"

namespace qvr::asf {

// The client information of a process or an association: the part that
// travels in every request (wire), then what the user check found on the
// accepting side. Texts are owned by the record (C-library table).
struct cliinfo {
  sqli::cliinfo wire;  // reserved, process id, spare, host, computer, cwd, uid, gid
  int32_t peeruid;
  int32_t peergid;
  char* peeruser;
};

// What the manager reaches below it: the name service and the protocol
// family. The transport's own services are installed by default; tests put
// doubles in place. A null member makes the operations that need it fail
// with 25507 (protocol not configured).
struct cm_services {
  int (*lookup)(asfctl*, int nodbpath, const nslogin*, const nsspec*, nslist**);
  void (*freelist)(nslist*);
  int (*connect)(asfctl*, const nstarget*, asfp_connect*, const sqli::cliinfo* own, sqli::cliinfo* peer);
  int (*close)(asfctl*, int type, void* params);
  int (*listen)(asfctl*, const nstarget*, asfp_listen*);
  int (*accept)(asfctl*, ascrec* newrec, sqli::pfsqi_acceptparams*, sqli::cliinfo*);
  int (*respond)(asfctl*, const sqli::pfsqi_respparams*, const sqli::cliinfo*);
  int (*interrupt)(asfctl*);
  int (*control)(asfctl*, asfp_option*);
  int (*exportfn)(asfctl*, marbuf*);
  int (*importfn)(asfctl*, marbuf*);
};
// Installs s (null: the built-in services) and returns the previous table.
const cm_services* cm_set_services(const cm_services* s);
const cm_services* cm_get_services();

// The association-layer protocol table of the connection manager.
const asf_protocol* cm_protocol();

// The connect-retry state kept in an association's retry words.
struct cmretry {
  nslist* list;
  int32_t pos;
  int32_t retries;
  int64_t start;
  int64_t budget;
  int64_t wstart;
  int64_t pause;
  int64_t per;
};

// Seconds of the monotonic clock into *now: 0, or -1 when the clock fails.
int cm_clock(int64_t* now);

// Splits what is left of budget (seconds since start) over targets: *now,
// *per (ceiling of left / targets) and *pause (ceiling of per / retries),
// both 0 unless retries, targets and budget are positive. 0, or -1 with
// -25557 (an output missing) or -25566 (the clock failed or went back).
int cm_trytimeout(asfctl* ctl, int64_t start, int64_t budget, int32_t retries, int32_t targets, int64_t* now,
                  int64_t* per, int64_t* pause);
// Classifies the failed attempt whose status is in ctl: 0 done, 1 stop,
// 2 retry the same target after the pause, 3 next target. A retry needs a
// positive pause: without one the attempt moves on to the next target.
// 0, or -1 with -25566 when the clock failed or went back.
int cm_retryclass(asfctl* ctl, int64_t wstart, int64_t per, int64_t pause, int* cls);

int cm_init(asfctl* ctl, asfp_init* p);
int cm_term(asfctl* ctl);
int cm_connect(asfctl* ctl, ascrec* rec, asfp_connect* p);
int cm_listen(asfctl* ctl, ascrec* rec, asfp_listen* p);
int cm_accept(asfctl* ctl, ascrec* listener, ascrec* srv, asfp_accept* p);
int cm_respond(asfctl* ctl, ascrec* rec, asfp_respond* p);
int cm_release(asfctl* ctl, ascrec* rec, int type, void* params);
int cm_getattr(asfctl* ctl, ascrec* rec, int32_t code, void* value);

// Checks a connecting user. peerhost is the host the accepted connection
// comes from as the socket names it (never what the client declares);
// opts the listening target's options. On acceptance *uid, *gid and *user
// (a new text) name the account. 0, -25561 (login kind differs from the
// one required), -406, or the user check's -951 / -956 / -954.
int cm_checkuser(const sqli::svcrec* login, const char* peerhost, int32_t expected, const sqlhopt* opts,
                 int32_t* uid, int32_t* gid, char** user, const char* service);

// Fills ci for this process: 0, or -1 with *code -25557 (no record), -406
// (host name, memory) or -922 (current directory).
int cm_clientinfo(cliinfo* ci, int32_t* code);
// The process client information (filled by an initialise with flag 0x10),
// or null.
const cliinfo* cm_procinfo();
// Frees the texts of ci and clears their pointers; null is allowed.
void cm_freecli(cliinfo* ci);

// The association's client information, made on first use; null when memory
// is short.
cliinfo* cm_assoccli(ascrec* rec);

// Hand-over of the association of ctl: the connect information, the client
// information, then the protocol family's part. 0, or -1 (-406, -25563, or
// the protocol family's code).
int cm_export(asfctl* ctl, marbuf* m);
int cm_import(asfctl* ctl, marbuf* m);

void asf_freetargets(int pool, nslist* list);
void asf_freetargets2(int pool, nslist* list);
// A copy of t with its texts, or null when memory is short.
nstarget* asf_copytarget(int pool, const nstarget* t);
void asf_freetarget(nstarget* t);
int cm_zero(int32_t* p);

}  // namespace qvr::asf
