// The transport's request interface as the runtime sees it: the caller-owned
// control block, the request record with its type codes and parameter blocks,
// the buffer record, and the one internal entry through which the runtime
// reaches the transport. The entry is a replaceable function pointer so that
// a program can put a transport of its own in place (the tests install a
// scripted one).
#pragma once

#include <stdint.h>

struct asfctl;
struct asfreq;

// Request type codes.
enum asf_reqtype : int32_t {
  ASF_INIT = 0,
  ASF_LISTEN = 1,
  ASF_NSQUERY = 2,
  ASF_CONNECT = 3,
  ASF_ACCEPT = 4,
  ASF_RESPOND = 5,
  ASF_SEND = 6,
  ASF_RECV = 7,
  ASF_INTERRUPT = 8,
  ASF_RELEASE = 9,
  ASF_ABORT = 10,
  ASF_OPTION = 12,
  ASF_TERM = 13,
  ASF_GETSNDBUF = 16,
  ASF_RELRCVBUF = 17,
  ASF_MAXREQ = 17,
};

// Values of asfctl::asfcode besides the negative error codes.
enum asf_status : int32_t {
  ASF_DONE = 0,
  ASF_INPROGRESS = 1,
  ASF_CLOSED = 2,
  ASF_WOULDBLOCK = 6,  // nothing yet: the send or receive did not finish within the time-out
  ASF_REFUSED = 7,
  ASF_USERFAIL = 8,
};

// Values of asfctl::flags.
enum : int32_t { ASF_SYNC = 1, ASF_ASYNC = 2 };

// Error codes of the request entry.
enum : int32_t {
  ASFERR_BADPARAM = -25563,
  ASFERR_BADTYPE = -25551,
  ASFERR_NOASSOC = -25546,
  ASFERR_SLOTBUSY = -25552,
  ASFERR_BADSTATE = -25598,
  ASFERR_MUTEX = -27003,
};

// Completion callback of an asynchronous request.
typedef void (*asf_asyncfn)(asfctl*, asfreq*);

// The caller-owned control block: the status of the last request and the
// settings the next one is made with.
struct asfctl {
  int32_t asfcode;      // 0 done, 1 in progress, negative error, positive outcome (asf_status)
  int32_t oserr;        // operating-system error number or server code belonging to the status
  char errstr[264];     // text belonging to the status, NUL-terminated; empty otherwise
  void* ascid;          // handle of the association; null = none
  int32_t flags;        // ASF_SYNC or ASF_ASYNC; 0 is taken as ASF_SYNC
  int32_t timeout;      // milliseconds; negative = the operation's default, -1 waits without limit
  asf_asyncfn asyncfunc;
  int32_t asyncid;      // the caller's own value
};

// A transport buffer record.
struct rscbufctl {
  unsigned char* p;     // first data byte
  int32_t size;         // bytes of data at p
  int32_t type;         // -1 a send buffer handed out by request 16; -2 a piece of a whole-buffer transfer
  rscbufctl* next;
  unsigned char* buff;  // start of the buffer
  int32_t lbuff;        // length of the buffer
  int32_t p_offset;     // offset of the data in the buffer (room for the packet header)
};

// Parameter block of requests 6 (send) and 7 (receive).
struct asfp_data {
  int32_t reserved;
  int16_t len;          // -1 one buffer record; -2 the caller's whole buffer
  rscbufctl* buf;       // send: the record to send; receive: out, the record received
};

// Parameter block of requests 16 (get a send buffer) and 17 (give a received buffer back).
struct asfp_buf {
  int32_t reserved;
  rscbufctl* buf;       // 16: out, the association's send buffer; 17: the record given back
};

// Parameter block of request 12 (option).
struct asfp_option {
  int32_t code;
  void* value;
};

// A request: the type code and the parameter block of that type. The
// transport adds the blocks of its other request types to the union; `raw`
// keeps room for the largest of them.
struct asfreq {
  int32_t type;
  union {
    asfp_data data;     // 6, 7
    asfp_buf buf;       // 16, 17
    asfp_option option; // 12
    alignas(void*) unsigned char raw[192];
  } u;
};

namespace qvr {

// The form of the transport entry: 0 when the request succeeded, -1 when it
// failed with the status in the control block.
using asf_call_fn = int (*)(asfctl* ctl, asfreq* req);

// Passes one request to the transport now installed. Until a transport is
// installed every request fails with -25546 (no association) in the control
// block and -1.
int asf_call(asfctl* ctl, asfreq* req);

// Installs fn as the transport entry and returns the one it replaces; null
// puts the built-in entry back. Meant to be called while no request runs.
asf_call_fn asf_call_set(asf_call_fn fn);

// Clears a request and sets its type (every parameter word 0).
void asf_reqclear(asfreq* req, int32_t type);

}  // namespace qvr
