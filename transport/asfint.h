// The transport's internal records: association records and their handles,
// the association body with its request slots, the global block, the driver
// work area, driver instances and operation tables, and the marshalling
// buffer. Only the transport's own sources and its tests include this.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "common/forklock.h"
#include "transport/asf.h"

namespace qvr::asf {

struct ascrec;
struct drvinst;

inline constexpr uint32_t kMagicFirst = 0x41534652;
inline constexpr uint32_t kMagicLast = 0x52415346;
inline constexpr int kHeaderOffset = 6;    // bytes before a buffer's data, for the packet header
inline constexpr int kDefaultBufSize = 4096;

// Lock ranks of the transport (inside the transport band).
inline constexpr int kRankAsfGlobal = kRankTransport + 10;
inline constexpr int kRankAsfAssoc = kRankTransport + 20;
inline constexpr int kRankAsfHandles = kRankTransport + 90;  // innermost: taken only for a look-up

// ---- driver layer types ----

// An address item: kind 1 a text to parse, 8 a formatted name, 2 a formatted
// hexadecimal address.
struct addritem {
  int32_t kind;
  char* text;
};

// The record slot 15 fills: its third word points to the item.
struct addrrec {
  void* reserved[2];
  addritem* item;
  void* reserved2[3];
};

// A driver's address of one connection.
struct drvaddr {
  unsigned char reserved[12];
  union {
    struct {
      uint32_t addr;  // IPv4, network order
      int32_t port;   // network order in the low 16 bits
    } tcp;
    struct {
      char node[32];
      int32_t tsel;   // network order in the low 16 bits
    } osi;
    struct {
      char service[49];
      unsigned char ipx[12];
    } spx;
    struct {
      const char* path;
      const char* argv0;
      const char* arg;
      const char* host;
      const char* end;
    } pipe;
  } u;
};

// What the drivers read of a target's options: connection flags (option k;
// 0 = no keep-alive) and buffer size (0 = the driver's default).
struct drvopts {
  int32_t connflags;
  int32_t bufsize;
};

// The request the protocol family passes to connect and listen.
struct drvreq {
  void* login;
  void* conninfo;
  addritem* addr;        // kind 1: "host|service|protocol"
  const char* server;    // server name
  void* target;
  const drvopts* opts;   // null: connection flags 1, default buffer size
};

// The 22 driver operation slots.
struct marbuf;
struct drvops {
  int (*startup)(asfctl*, asfp_init*, int32_t number, const char* name);  // 0
  int (*shutdown)();                                                     // 1
  int (*connect)(drvinst*, drvreq*, asfctl*);                            // 2
  int (*listen)(drvinst*, drvreq*, int mode, asfctl*);                   // 3
  int (*accept)(drvinst*, ascrec* newrec, addrrec** out, asfctl*);       // 4
  int (*send)(drvinst*, rscbufctl*, asfctl*);                            // 5
  int (*recv)(drvinst*, rscbufctl**, asfctl*);                           // 6
  int (*sendurg)(drvinst*, rscbufctl*, asfctl*);                         // 7
  int (*recvurg)(drvinst*, rscbufctl**, asfctl*);                        // 8
  int (*close)(drvinst*, int flags, asfctl*);                            // 9
  int (*exportfn)(drvinst*, marbuf*, asfctl*);                           // 10
  int (*importfn)(drvinst*, marbuf*, asfctl*);                           // 11
  int (*control)(drvinst*, void* optreq, asfctl*);                       // 12
  int (*spare13)(drvinst*, void*, asfctl*);                              // 13
  int (*parseaddr)(const char*, drvaddr*, asfctl*, drvinst*);            // 14
  int (*fmtaddr)(drvaddr*, addrrec**, drvinst*, asfctl*);                // 15
  int (*spare16)();                                                      // 16
  int (*tosockaddr)(const drvaddr*, void* sysaddr);                      // 17: the length written
  int (*fromsockaddr)(const void* sysaddr, drvaddr*);                    // 18
  int (*setopts)(drvinst*, int sock, int flags);                         // 19
  int (*armurg)(ascrec*, drvinst*);                                      // 20
  int (*spare21)();                                                      // 21
};

// Instance flags.
enum : int32_t {
  DI_CONNECTING = 0x1,
  DI_ACCEPTED = 0x2,
  DI_CLOSED = 0x20,
  DI_LISTENING = 0x40,
  DI_NONBLOCK = 0x80,
  DI_URGARMED = 0x100,
};

// One connection's driver instance.
struct drvinst {
  int32_t flags;
  ascrec* rec;             // the association the instance belongs to
  drvops ops;              // null connect slot: no driver selected yet
  void* handle;            // piperec or sockrec; null when there is none
  int32_t protonum;
  const char* protoname;
  const char* classname;
  int32_t applied;         // 4 keep-alive, 8 linger, 0x10 no-delay
  int32_t bufsize;
  unsigned char firstread;
  drvaddr reqaddr;
  drvaddr gotaddr;
  int32_t savedstate;
  int32_t bufsize2;
  int32_t urgcount;
  // Texts a connecting pipe instance keeps (program path, host).
  char pipepath[408];
  char pipehost[404];
};

// The driver record of one association.
struct drvrec {
  int32_t flags;     // 2 connect, 0x11 listen, 4 failed, 8 exported
  int32_t state;     // 1 failed/closed, 2 listening, 3 connecting, 4 accepting, 6 open, 7 closing, 8 exported, 9 importing
  int32_t protoidx;
  int32_t reserved;
  drvinst inst;
};

// The driver work area attached to an association.
// The two protocol parts hold records with pointers, so each starts on an
// 8-byte boundary.
struct drvwork {
  alignas(8) unsigned char pfsqiconn[108];
  alignas(8) unsigned char pfrec[316];
  drvrec drv;
};

// ---- association layer ----

// One request slot.
struct alslot {
  asfctl* caller;
  asfreq* req;
  asfctl work;
  int32_t busy;
};

enum : int { SLOT_A = 0, SLOT_B = 1, SLOT_C = 2, SLOT_D = 3, SLOT_NONE = -1 };

// Association kinds and states.
enum : int32_t { KIND_CLIENT = 1, KIND_SERVER = 2, KIND_LISTEN = 3 };

// The association body.
struct alassoc {
  int32_t kind;
  int32_t state;
  char rsvname[2][8];
  ascrec* prev;
  ascrec* next;
  ascrec* parent;
  ascrec* childhead;
  int32_t childcount;
  unsigned char* area;
  void* svc;
  void* carg;
  void* env;
  void* target;
  int64_t retry[9];
  int32_t loginkind;
  int32_t version;
  void* cli;             // the association's client information (connection manager)
  alslot slots[4];
  asfreq savedabort;
  asfctl savedctl;
  int32_t hovfd;
  int32_t hovflag;
};

// The association record; its handle is a table entry, never its address.
struct ascrec {
  uint32_t magic1;
  int32_t kind;
  int32_t drvflag;       // 16 while a driver work area is attached
  int32_t flags;         // ASF_LOCK: per-association locking
  unsigned char* area;   // the caller's association area
  alassoc* body;
  drvwork* work;
  drvrec* drv;
  drvinst* inst;         // set once a connection is open
  drvops* ops;
  ProcessLock mutex{kRankAsfAssoc, true};
  char kindkey[8];
  char transport[8];
  int32_t hdroff;
  rscbufctl* rcvbuf;
  rscbufctl* sndbuf;
  rscbufctl* urgrcv;
  rscbufctl* urgsnd;
  rscbufctl* ownsnd;     // the send and receive records the driver layer made
  rscbufctl* ownrcv;
  uint32_t magic2;
  void* handle;          // this record's handle
  alassoc bodymem;
};

// The global block.
struct asfglobal {
  int32_t terminated;
  ascrec* clients;
  ascrec* listeners;
  ascrec* servers;
  int32_t initflags;
  int32_t cv2, cv3, cv4, cv5;
  ProcessLock listmtx{kRankAsfGlobal, false};
  int32_t nclients, nservers, nlisteners;
  int32_t kept[5];
  void* drvblock;
  int32_t dbgcats;
  int32_t dbgopts;
  FILE* dbgfile;         // null: standard error
  int32_t cv1[2];
  int32_t nproto;
  asfproto* protos;
};

// ---- records and handles (asfrec.cc) ----

// Makes a record of the given kind with its mutex and handle: the record, or
// null with -406 / oserr 12 in ctl.
ascrec* asf_newrec(asfctl* ctl, int32_t kind, unsigned char* area);
// Destroys a record: its handle stops naming it at once. 0, or -1 for an
// invalid record (nothing is freed then).
int asf_freerec(ascrec* rec);
// The record a handle names, or null for null, all-ones, unknown or stale.
ascrec* asf_lookup(const void* handle);
// 0 when rec is a live record (last magic word intact).
bool asf_valid(const ascrec* rec);
int asf_hovsize(const ascrec* rec);
int asf_kind(const ascrec* rec, unsigned char** area);
asfglobal* asf_globals();
char* asf_strdup(int pool, const char* text);

int asf_attachdrv(asfctl* ctl, int replace, const char* kind, const char* transport);
int asf_detachdrv(ascrec* rec);

enum : int { BUF_SEND = 0x1, BUF_RECV = 0x2, BUF_URGENT = 0x4, BUF_PEEK = 0x10 };
int asf_setbuf(ascrec* rec, int flags, rscbufctl* buf);
int asf_getbuf(ascrec* rec, int flags, rscbufctl** out);

// Sets the status pair (and an optional text, cut to fit): returns -1.
int asf_fail(asfctl* ctl, int32_t code, int32_t oserr, const char* text = nullptr);

// ---- marshalling (asfrec.cc) ----

struct marbuf {
  int32_t flags;   // 0x1: no alignment
  int32_t pool;
  unsigned char* base;
  int32_t size;
  int32_t used;
};
marbuf* mar_new(int32_t flags, int32_t pool, void* base, int32_t size);
int mar_free(marbuf* m);
void* mar_reserve(marbuf* m, int32_t n, int32_t* offset);
void* mar_pos(marbuf* m, int32_t* used);
char* mar_putstr(marbuf* m, const char* text, int32_t* offset, int32_t* length);
char* mar_getstr(marbuf* m, int32_t offset, int32_t* length, int advance);
int mar_putref(marbuf* m, const char* text, int32_t* offset);
int mar_getref(marbuf* m, int32_t offset, char** text);

// ---- entry and association layer (asfapi.cc, al.cc) ----

// The connection manager and protocol family as the handlers reach them.
// Until a protocol is installed the operations that need one fail with
// 25507 (protocol not configured); release and abort close the driver.
struct asf_protocol {
  int (*init)(asfctl*, asfp_init*);
  int (*nsquery)(asfctl*, asfp_nsquery*);
  int (*connect)(asfctl*, ascrec*, asfp_connect*);
  int (*listen)(asfctl*, ascrec*, asfp_listen*);
  int (*accept)(asfctl*, ascrec* listener, ascrec* server, asfp_accept*);
  int (*respond)(asfctl*, ascrec*, asfp_respond*);
  // type 9 (release, params asfp_release) or 10 (abort, params asfp_word)
  int (*release)(asfctl*, ascrec*, int type, void* params);
  int (*interrupt)(asfctl*, ascrec*, int32_t word);
  // value: the address of the option request's value word (in and out)
  int (*getattr)(asfctl*, ascrec*, int32_t code, void* value);
  int (*term)(asfctl*);
};
// Installs p (null: none) and returns the previous one.
const asf_protocol* asf_set_protocol(const asf_protocol* p);
const asf_protocol* asf_get_protocol();

int al_reqslot(int type);
// The request/state table: the verdict (0 allowed, -1 refused) and the next state.
int asf_statecheck(int type, int state, int* next);

int al_handle(int type, asfctl* ctl, ascrec* rec, asfreq* req, ascrec** body_for_done);
int al_complete(int type, asfctl* ctl, ascrec* rec, asfreq* req);
int al_discard(asfctl* ctl, ascrec* rec, asfreq* abortreq);
int al_unlink_any(ascrec* rec);

int asf_bigsend(asfctl* ctl, asfp_data* p);
int asf_bigrecv(asfctl* ctl, asfp_data* p);

// ---- debug dump (asfdbg.cc) ----
enum : int { DBG_E = 0x01, DBG_C = 0x02, DBG_O = 0x04, DBG_S = 0x10 };
enum : int { REC_COMMENT = 0, REC_BUFFER = 1, REC_CTL = 2, REC_ERROR = 3 };
int asfdbg_init();
int asfdbg_trace(int cats, const void* ascid, int dir, int type, const void* rec, const char* file, int line);
int asfdbg_enabled(int cats);
void asfdbg_bufctl(FILE* f, const rscbufctl* b);
void asfdbg_ctl(FILE* f, const asfctl* c);
void asfdbg_close();

}  // namespace qvr::asf
