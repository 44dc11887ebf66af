// The binary SQLI connection request and the options block. The binary body
// (from its 'e' item to the end of the item list) travels behind the packet
// header of a binary first packet and is also the body of a binary reply;
// the options block carries the same kind of data, radix-64 encoded, at the
// end of a text-form request. Each operation writes (mode 1) and reads
// (mode 2) its format; readers check every length and count against the
// bytes left before use and report a malformed body as -408.
#pragma once

#include <stdint.h>

#include "qvrrun/asf.h"
#include "transport/sqli_items.h"

namespace qvr::sqli {

enum : int { kModeWrite = 1, kModeRead = 2 };

// Tags of the body and of the options block.
enum : int { kTagBinReq = 100, kTagE = 101, kTagL = 108, kTagM = 109 };
// Options block types (the first tag).
enum : int32_t { kBlockBinary = 101, kBlockShort = 109 };

// The service record of a connect request or reply.
struct svcrec {
  char service[12];  // at most 11 characters and a NUL
  char* cliver;      // client version
  char* further;     // further text, carried as it is
  char* protocol;    // "sqli" in the runtime's requests
  int32_t words[3];  // three service words
  int32_t login;     // non-zero when a user is given
  char* user;
  char* password;
  char srvkind[8];   // server kind, not necessarily NUL-terminated
  int32_t version;   // protocol version; -1 stands for 60
  char transport[8]; // not necessarily NUL-terminated
  int32_t tail;      // tail word; -1 stands for 1
  int32_t last;      // the runtime's last word; does not travel
};

// The data format of a connection.
struct datafmt {
  int32_t words[3];  // 16 each
  int32_t fltfmt;    // 0 "IEEEI", 16 another format text, 1 none given
  int32_t fltcopy;   // copy of fltfmt (set by the text request reader)
  int32_t zero;
};

// An 'm' options block in memory.
struct connoptsrec {
  int32_t reqver;    // protocol version of the request
  char srvkind[8];
  int32_t version;   // the service record's
  char transport[8];
  int32_t tail;
  int32_t words[3];
  char service[12];
  char* protocol;    // reader: own memory (free_connopts)
  int32_t reqkind;   // the dbopenrec kind
  int32_t flags;     // the dbopenrec flags
  char* server;      // the dbopenrec server name; reader: own memory
  cliinfo* ci;       // supplies (write) or receives (read) the 'k' and 't' items
};

// A text area: mode 1 takes len as the capacity and leaves the text's
// length in it; mode 2 reads len characters (no NUL needed).
struct textarea {
  char* p;
  int32_t len;
};

// Writes (mode 1) the body from the 'e' item to the end of the item list at
// buf->p with buf->size as capacity, leaving the bytes written in buf->size;
// svc is required (*svc non-null), arg, env and ci may be null. Reads (mode
// 2) the body at buf->p (buf->size bytes): version, ci and fmt are required
// (-27003); *svc, *arg and *env receive new records (free_svcrec,
// free_connarg, free_loginenv), ci is cleared and filled; on success buf
// describes what is left from the end tag on. 0, or -1 with asfcode -408
// (malformed, cut short, no room), -406 (no memory) or -27003; records built
// before a failure stay attached to the outputs.
int pfsqi_binreq(asfctl* ctl, int mode, rscbufctl* buf, int32_t* version, svcrec** svc, connarg** arg,
                 loginenv** env, cliinfo* ci, datafmt* fmt);

// The options block. Mode 1: *type 101 writes a binary body through
// pfsqi_binreq (then the end tag); 109 writes the 'm' block from opts and
// its 'k' and 't' items from opts->ci (then the end tag); the bytes are
// encoded into radix-64 text in place and area->len becomes the text's
// length (area->len on entry is the capacity). Mode 2: decodes area->len
// characters and reads by the first tag: 101 through pfsqi_binreq into the
// version, svc, arg, env, ci and fmt outputs; 109 into opts (protocol and
// server in new memory, free_connopts; texts already there are
// overwritten, not freed) and its items into *arg, *env and
// opts->ci. *type receives the type read. type and opts are required
// (-27003). 0 or -1 with asfcode as for pfsqi_binreq.
int pfu_optblock(asfctl* ctl, int mode, textarea* area, int32_t* type, connoptsrec* opts, int32_t* version,
                 svcrec** svc, connarg** arg, loginenv** env, cliinfo* ci, datafmt* fmt);

// A new service record (zeroed, null on no memory) and its release (null is
// allowed; the password is wiped before it is freed).
svcrec* new_svcrec();
void free_svcrec(svcrec* svc);
// Frees the texts a reader put into opts (the record itself is the caller's).
void free_connopts(connoptsrec* opts);

}  // namespace qvr::sqli
