/* The association transport's entry: the caller-owned control block, the
   request record with its type codes and parameter blocks, and the buffer
   record. ASF_Call (also _asf_call) takes one request: 0 when it succeeded,
   -1 when it failed with the status in the control block. Association
   handles are opaque values handed out by the transport; an unknown or
   stale handle is refused with -25546 and never dereferenced. */
#ifndef QVR_QVRRUN_ASF_H
#define QVR_QVRRUN_ASF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct asfctl;
struct asfreq;

/* Request type codes. */
enum {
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
  ASF_MAXREQ = 17
};

/* Values of asfctl.asfcode besides the negative error codes. */
enum {
  ASF_DONE = 0,
  ASF_INPROGRESS = 1,
  ASF_CLOSED = 2,
  ASF_WOULDBLOCK = 6, /* the send or receive did not finish within the time-out */
  ASF_REFUSED = 7,
  ASF_USERFAIL = 8,
  ASF_NOPROTO = 25503,   /* unknown protocol */
  ASF_NOTCONFIG = 25507  /* protocol not configured */
};

/* Values of asfctl.flags. */
enum { ASF_SYNC = 1, ASF_ASYNC = 2 };

/* Initialise flags, request flags and close flags. */
enum {
  ASF_INIT_GLOBAL = 0x10,    /* process-wide association state */
  ASF_INIT_IMPORT = 0x10000, /* take up associations of the parent process */
  ASF_LOCK = 0x10,           /* per-association locking (listen, connect, accept) */
  ASF_ABORTIVE = 0x8000      /* release and abort: abortive close */
};

/* Error codes of the transport. */
enum {
  ASFERR_BADPARAM = -25563,
  ASFERR_BADTYPE = -25551,
  ASFERR_NOASSOC = -25546,
  ASFERR_SLOTBUSY = -25552,
  ASFERR_BADSTATE = -25598,
  ASFERR_MUTEX = -27003,
  ASFERR_NOMEM = -406,
  ASFERR_LISTENMODE = -25564,
  ASFERR_DEBUGSET = -25568,
  ASFERR_VERSION = -25549,
  ASFERR_BADADDR = -25591,
  ASFERR_SOCKET = -25574,
  ASFERR_BIND = -25572,
  ASFERR_ACCEPT = -25573,
  ASFERR_CONNECT = -908,
  ASFERR_SOCKIO = -25580,
  ASFERR_NOURGBUF = -25579,
  ASFERR_NOSERVICE = -931,
  ASFERR_NOHOST = -930,
  ASFERR_NOPROGRAM = -25584,
  ASFERR_SPAWN = -1250,
  ASFERR_PIPEWRITE = -25586,
  ASFERR_PIPEREAD = -25587,
  ASFERR_PIPESPARE = -25592
};

/* Completion callback of an asynchronous request. */
typedef void (*asf_asyncfn)(struct asfctl*, struct asfreq*);

/* The caller-owned control block: the status of the last request and the
   settings the next one is made with. */
struct asfctl {
  int32_t asfcode;   /* 0 done, 1 in progress, negative error, positive outcome */
  int32_t oserr;     /* error number or server code belonging to the status */
  char errstr[264];  /* text belonging to the status, NUL-terminated; empty otherwise */
  void* ascid;       /* handle of the association; null = none */
  int32_t flags;     /* ASF_SYNC or ASF_ASYNC; 0 is taken as ASF_SYNC */
  int32_t timeout;   /* milliseconds; negative = the operation's default, -1 waits without limit */
  asf_asyncfn asyncfunc;
  int32_t asyncid;   /* the caller's own value */
};

/* A transport buffer record. */
struct rscbufctl {
  unsigned char* p;       /* first data byte */
  int32_t size;           /* bytes of data at p */
  int32_t type;           /* -1 a send buffer handed out by request 16; -2 a piece of a whole-buffer transfer */
  struct rscbufctl* next;
  unsigned char* buff;    /* start of the buffer */
  int32_t lbuff;          /* length of the buffer */
  int32_t p_offset;       /* offset of the data in the buffer (room for the packet header) */
};

/* One protocol entry of the initialise request. */
struct asfproto {
  char reserved1[8];
  int32_t mark1;          /* -1 */
  char name[8];           /* transport name, "soctcp"; empty: every protocol */
  int32_t mark2;          /* -1 */
};

/* 0, initialise. */
struct asfp_init {
  int32_t flags;          /* ASF_INIT_GLOBAL, ASF_INIT_IMPORT, further words for the drivers */
  int32_t reserved2, reserved3;
  int32_t cv1, cv2, cv3;  /* caller values, kept */
  int32_t nproto;         /* number of protocol entries, at least 1 */
  struct asfproto* protos;
  void* reserved9;
  int32_t cv4, cv5;
  int32_t kept[5];
  void* reserved17;
  void* lsnarea; void* lsnid;  /* handed-over associations: areas and out handles */
  void* srvarea; void* srvid;
  void* cliarea; void* cliid;
};

/* 1, listen. */
struct asfp_listen {
  int32_t mode;           /* 0 listen, 1 close the endpoint, 2 listen again; | ASF_LOCK */
  void* ascid;            /* out: the listening association */
  unsigned char* area;    /* the caller's 12-byte association area */
  int32_t loginkind;      /* 0 or 1 */
  int32_t nskind;         /* name specification of the own server */
  const char* nstext;
  char kind[8];
  int32_t version;
  char transport[8];
  int32_t tail;
};

/* 2, name-service query. */
struct asfp_nsquery {
  int32_t selector;       /* non-zero: nothing is looked up */
  int32_t nskind;
  const char* nstext;
  int32_t reserved4, reserved5;
  void* list;             /* out */
};

/* 3, connect. */
struct asfp_connect {
  int32_t flags;          /* ASF_LOCK */
  int32_t nskind;         /* 7 default server, 3 database and server name, 1 explicit address */
  const char* nstext;     /* for kind 1: "host|service|protocol" */
  int32_t retries;
  unsigned char* area;    /* the caller's 12-byte association area */
  void* parent;           /* server association this client association works for, or null */
  void* svc; void* env; void* carg;     /* the request's service record, environment, argument */
  void* rsvc; void* renv; void* rcarg;  /* out: the reply's */
  void* ascid;            /* out: the new association */
  int32_t reserved[6];
};

/* 4, accept. */
struct asfp_accept {
  int32_t flags;          /* ASF_LOCK for the new association */
  unsigned char* area;    /* the caller's area for the new association */
  void* svc; void* env; void* carg;  /* out: the request's */
  void* ascid;            /* out: the new server association */
  int32_t w7, w8;
  int32_t version;        /* out: the lower of the two versions */
  int32_t w10, w11, w12;
};

/* 5, respond to a connection request. */
struct asfp_respond {
  int32_t code;           /* 0 accepts; other values refuse (7: the association is discarded) */
  int32_t w2, w3;
  int32_t version;
  int32_t rest[6];
};

/* 6 send and 7 receive. */
struct asfp_data {
  int32_t reserved;
  int16_t len;            /* -1 one buffer record; -2 the caller's whole buffer */
  struct rscbufctl* buf;  /* send: the record to send; receive: out, the record received */
};

/* 8 interrupt, 10 abort, 13 terminate: one word. */
struct asfp_word {
  int32_t flags;
};

/* 9, orderly release. */
struct asfp_release {
  int32_t flags;          /* ASF_ABORTIVE */
  int16_t len;            /* -1: send buf as the last message */
  struct rscbufctl* buf;
};

/* 16 get a send buffer, 17 give a received buffer back. */
struct asfp_buf {
  int32_t reserved;
  struct rscbufctl* buf;  /* 16: out, the association's send buffer; 17: the record given back */
};

/* 12, option. */
struct asfp_option {
  int32_t code;           /* 4 caller values, 8 get flags, 264 set flags, others to the protocol */
  void* value;
};

/* A request: the type code and the parameter block of that type. */
struct asfreq {
  int32_t type;
  union {
    struct asfp_init init;         /* 0 */
    struct asfp_listen listen;     /* 1 */
    struct asfp_nsquery nsquery;   /* 2 */
    struct asfp_connect connect;   /* 3 */
    struct asfp_accept accept;     /* 4 */
    struct asfp_respond respond;   /* 5 */
    struct asfp_data data;         /* 6, 7 */
    struct asfp_word word;         /* 8, 10, 13 */
    struct asfp_release release;   /* 9 */
    struct asfp_option option;     /* 12 */
    struct asfp_buf buf;           /* 16, 17 */
    unsigned char raw[192];
  } u;
};

int ASF_Call(struct asfctl* ctl, struct asfreq* req);

#ifdef __cplusplus
}
#endif

#endif
