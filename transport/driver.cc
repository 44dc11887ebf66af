// The driver switch: chooses a driver by protocol name or number, keeps the
// driver record of each association and forwards transport operations to
// the driver's slots; also the connection buffers and the socket wait.
#include "transport/driver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

#include "platform/thread.h"
#include "runtime/core/cxlib.h"

namespace qvr::asf {
namespace {

// Sends each transport operation to a driver picked from a fixed protocol table. Opening an
// endpoint matches the word after the last '|' of the address text to a row, fills the driver
// instance inside the association's driver record and points rec->inst and rec->ops at it. Later
// calls find that record through ctl->ascid and go through the instance's own slot table, so an
// endpoint must be opened, accepted or imported before data can flow. The record's state number
// follows the connection and also tells drv_close whether it was handed over. The rest builds and
// frees the connection buffers and waits on descriptors.
const protorec prototab[] = {
    {"ipcpip", PROTO_PIPE, "pipe", &pipe_ops},
    {"soctcp", PROTO_TCP, "socket", &tcp_ops},
    {"socosi", PROTO_OSI, "socket", &osi_ops},
    {"socspx", PROTO_SPX, "socket", &spx_ops},
    {nullptr, 0, nullptr, nullptr},
};
// Leaves out the closing null row, so loops bounded by it never pass a null name to strcmp. A
// row's index is stored as protoidx and travels in the hand-over block, so parent and child must
// agree on the row order.
constexpr int kProtoRows = 4;

// The driver block hung on the global block while the transport runs.
struct drvblock {
  unsigned char flags;  // 0x40 initialised
  unsigned char pad[11];
};
// Allocated by the first drv_init that carries ASF_INIT_GLOBAL and freed by drv_term. The global
// block holds a second pointer to it, so both have to change together.
drvblock* g_drvblock = nullptr;

int drv_inithook(int32_t) { return 0; }

}  // namespace

// Returns oserr, not a status: with oserr 0 the result is 0 although an error code was just
// stored.
int drv_seterr(asfctl* ctl, int32_t code, int32_t oserr) {
  ctl->asfcode = code;
  ctl->oserr = oserr;
  return oserr;
}

int drv_prototab(const protorec** out) {
  *out = prototab;
  return 0;
}

// An association without a driver record fails just like an unknown one. The oserr already in ctl
// is kept, and *recout is written only on success.
drvrec* drv_record(asfctl* ctl, ascrec** recout) {
  ascrec* rec = asf_lookup(ctl->ascid);
  if (!asf_valid(rec) || rec->drv == nullptr) {
    asf_fail(ctl, ASFERR_NOASSOC, ctl->oserr);
    return nullptr;
  }
  if (recout != nullptr) *recout = rec;
  return rec->drv;
}

// Starts the drivers the caller names, in the caller's order, and ends at the first startup that
// returns -1. A single entry with an empty name stands for every row of the table.
int drv_init(asfctl* ctl, asfp_init* p) {
  if ((p->flags & ASF_INIT_GLOBAL) && g_drvblock == nullptr) {
    g_drvblock = static_cast<drvblock*>(cx_calloc(1, sizeof(drvblock)));
    if (g_drvblock == nullptr) return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
    if (drv_inithook(p->flags) == -1) return asf_fail(ctl, ASFERR_NOMEM, 0);
    g_drvblock->flags |= 0x40;
    if (asfglobal* g = asf_globals()) g->drvblock = g_drvblock;
  }
  if (p->nproto < 1 || p->protos == nullptr) return asf_fail(ctl, ASFERR_BADPARAM, 0);
  char name[9];
  // Copies eight bytes and adds a terminator, so a name that fills its whole field still compares
  // as text. The result points at the shared buffer and is overwritten by the next call.
  auto entry_name = [&](int i) {
    memcpy(name, p->protos[i].name, 8);
    name[8] = '\0';
    return name;
  };
  if (p->nproto == 1 && entry_name(0)[0] == '\0') {
    for (int r = 0; r < kProtoRows; ++r)
      if (prototab[r].ops->startup(ctl, p, prototab[r].number, prototab[r].name) == -1) return -1;
    return 0;
  }
  for (int i = 0; i < p->nproto; ++i) {
    const char* n = entry_name(i);
    int r = 0;
    while (r < kProtoRows && strcmp(prototab[r].name, n) != 0) ++r;
    // Reaching kProtoRows means that no row matched; the row's pointers may not be used then.
    if (r == kProtoRows) return asf_fail(ctl, ASF_NOTCONFIG, ctl->oserr);
    if (prototab[r].ops->startup(ctl, p, prototab[r].number, prototab[r].name) == -1) return -1;
  }
  return 0;
}

// Clears both pointers after the free, so a later drv_init with ASF_INIT_GLOBAL allocates a fresh
// block.
int drv_term(asfctl*) {
  cx_free(g_drvblock);
  g_drvblock = nullptr;
  if (asfglobal* g = asf_globals()) g->drvblock = nullptr;
  return 0;
}

// Copies the slot table by value, so the instance has its own set of slots. An unknown number
// returns -1 and leaves inst->ops as it was.
int drv_select(drvinst* inst) {
  for (int r = 0; r < kProtoRows; ++r) {
    if (prototab[r].number == inst->protonum) {
      inst->ops = *prototab[r].ops;
      return 0;
    }
  }
  return -1;
}

// Returns a row index, not a protocol number: "host|svc|socosi" gives 2, while that row's number
// is 13. Text without a '|' names no protocol and gives -1.
int drv_findproto(const char* text) {
  if (text == nullptr) return -1;
  const char* bar = strrchr(text, '|');
  if (bar == nullptr) return -1;
  for (int r = 0; r < kProtoRows; ++r)
    if (strcmp(prototab[r].name, bar + 1) == 0) return r;
  return -1;
}

// Connect and listen share the row selection of steps 2 to 5.
static int open_endpoint(asfctl* ctl, ascrec* rec, drvrec* d, drvreq* req, bool listen, int mode) {
  if (req == nullptr || req->addr == nullptr || req->addr->kind != 1) {
    // An address that is not a text to parse opens nothing: that is a bad
    // request, not a success.
    return asf_fail(ctl, ASFERR_BADPARAM, 0);
  }
  int row = drv_findproto(req->addr->text);
  if (row < 0) return asf_fail(ctl, ASF_NOTCONFIG, ctl->oserr);
  drvinst* inst = &d->inst;
  // The driver slot is handed the instance, so its owner and protocol fields are set before the
  // call.
  inst->rec = rec;
  inst->protonum = prototab[row].number;
  inst->protoname = prototab[row].name;
  inst->classname = prototab[row].classname;
  // The slot is taken from the table, because this function does not fill inst->ops. open_instance
  // later refuses to send or receive while inst->ops.send is null.
  const drvops* ops = prototab[row].ops;
  int rc = listen ? ops->listen(inst, req, mode, ctl) : ops->connect(inst, req, ctl);
  if (rc == -1) {
    d->flags |= 4;
    d->state = 1;
    // Codes 0 and 1 count as "the driver gave no reason" and become ASFERR_CONNECT; a code the
    // driver set itself is kept.
    if (ctl->asfcode == 0 || ctl->asfcode == 1) asf_fail(ctl, ASFERR_CONNECT, ctl->oserr);
    return -1;
  }
  d->protoidx = row;
  // A connected endpoint moves to state 6; a listening one stays in the state 2 that drv_listen
  // gave it.
  if (!listen) d->state = 6;
  rec->inst = inst;
  rec->ops = &inst->ops;
  return 0;
}

int drv_connect(asfctl* ctl, drvreq* req) {
  ascrec* rec;
  drvrec* d = drv_record(ctl, &rec);
  if (d == nullptr) return -1;
  d->flags |= 2;
  d->state = 3;
  return open_endpoint(ctl, rec, d, req, false, 0);
}

// Mode 0 opens the endpoint from the address, mode 1 closes it with flag 512 and mode 2 calls the
// listen slot again on the existing instance. With an empty slot modes 1 and 2 change only the
// state, and other modes do nothing.
int drv_listen(asfctl* ctl, drvreq* req, int mode) {
  ascrec* rec;
  drvrec* d = drv_record(ctl, &rec);
  if (d == nullptr) return -1;
  switch (mode) {
    case 0:
      d->flags |= 0x11;
      d->state = 2;
      return open_endpoint(ctl, rec, d, req, true, 0);
    case 1:
      d->state = 1;
      if (d->inst.ops.close == nullptr) return 0;
      return d->inst.ops.close(&d->inst, 512, ctl);
    case 2:
      d->state = 2;
      if (d->inst.ops.listen == nullptr) return 0;
      return d->inst.ops.listen(&d->inst, req, 2, ctl);
    default:
      return 0;
  }
}

int drv_accept(asfctl* ctl, ascrec* newrec, addrrec** out) {
  ascrec* lrec;
  drvrec* ld = drv_record(ctl, &lrec);
  if (ld == nullptr) return -1;
  if (!asf_valid(newrec) || newrec->drv == nullptr) return 0;
  drvrec* nd = newrec->drv;
  *nd = *ld;
  // The record was copied whole from the listener, so the handle must be dropped: drv_freebufs
  // frees inst->handle, and a shared one would take the listener's away.
  nd->inst.handle = nullptr;
  nd->inst.rec = newrec;
  nd->inst.flags &= ~(DI_LISTENING | DI_CONNECTING);
  nd->state = 4;
  if (ld->inst.ops.accept == nullptr) return asf_fail(ctl, ASF_NOPROTO, ctl->oserr);
  if (ld->inst.ops.accept(&ld->inst, newrec, out, ctl) == -1) {
    // The failure flag goes on the listener's record, while the state change marks the new one.
    ld->flags |= 4;
    nd->state = 1;
    return -1;
  }
  nd->state = 6;
  // Set only after the driver accepted, and pointed at the new record's own instance rather than
  // the listener's.
  newrec->inst = &nd->inst;
  newrec->ops = &nd->inst.ops;
  return 0;
}

// Shared entry check of the data calls. The send slot stands for the whole table: if it is null,
// the call ends with ASF_NOPROTO before another slot is used.
static drvinst* open_instance(asfctl* ctl) {
  ascrec* rec;
  drvrec* d = drv_record(ctl, &rec);
  if (d == nullptr) return nullptr;
  if (d->inst.ops.send == nullptr) {
    asf_fail(ctl, ASF_NOPROTO, ctl->oserr);
    return nullptr;
  }
  return &d->inst;
}

int drv_send(asfctl* ctl, rscbufctl* buf) {
  drvinst* i = open_instance(ctl);
  return i == nullptr ? -1 : i->ops.send(i, buf, ctl);
}

int drv_recv(asfctl* ctl, rscbufctl** buf) {
  drvinst* i = open_instance(ctl);
  return i == nullptr ? -1 : i->ops.recv(i, buf, ctl);
}

int drv_sendurg(asfctl* ctl, rscbufctl* buf) {
  drvinst* i = open_instance(ctl);
  return i == nullptr ? -1 : i->ops.sendurg(i, buf, ctl);
}

int drv_takeurg(asfctl* ctl, rscbufctl** buf) {
  drvinst* i = open_instance(ctl);
  if (i == nullptr) return -1;
  // Counted before the driver is called, so a failed read of urgent data counts too.
  ++i->urgcount;
  return i->ops.recvurg(i, buf, ctl);
}

int drv_close(asfctl* ctl, int flags) {
  ascrec* rec;
  drvrec* d = drv_record(ctl, &rec);
  if (d == nullptr) return -1;
  // State 8 is set by drv_export: the connection now belongs to the child. The driver gets the
  // extra flag 0x100, its result is ignored and the state stays 8.
  if (d->state == 8) {
    d->flags |= 8;
    if (d->inst.handle != nullptr && d->inst.ops.close != nullptr)
      d->inst.ops.close(&d->inst, flags | 0x100, ctl);
    return 0;
  }
  d->state = 7;
  if (d->inst.ops.close == nullptr) return 0;
  return d->inst.ops.close(&d->inst, flags, ctl);
}

namespace {
// Stores the low byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
// get32 is the inverse.
void put32(unsigned char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}
int32_t get32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
}  // namespace

// Writes seven words and then, if a handle exists, the driver's own part. The state goes out as it
// was before the export; 8 is set last, so a failed export leaves the record's state alone.
int drv_export(asfctl* ctl, marbuf* m) {
  ascrec* rec;
  drvrec* d = drv_record(ctl, &rec);
  if (d == nullptr) return -1;
  auto* p = static_cast<unsigned char*>(mar_reserve(m, 28, nullptr));
  // The code -1 is a placeholder that cm_export turns into its hand-over error.
  if (p == nullptr) return asf_fail(ctl, -1, errno);
  put32(p, d->flags);
  put32(p + 4, d->state);
  put32(p + 8, d->protoidx);
  put32(p + 12, d->inst.flags);
  put32(p + 16, d->inst.protonum);
  put32(p + 20, d->inst.bufsize);
  // Tells drv_import whether a driver part follows.
  put32(p + 24, d->inst.handle != nullptr ? 1 : 0);
  if (d->inst.handle != nullptr && d->inst.ops.exportfn(&d->inst, m, ctl) == -1)
    return asf_fail(ctl, -1, ctl->oserr);
  d->state = 8;
  return 0;
}

int drv_import(asfctl* ctl, marbuf* m) {
  ascrec* rec;
  drvrec* d = drv_record(ctl, &rec);
  if (d == nullptr) return -1;
  d->state = 9;
  auto* p = static_cast<unsigned char*>(mar_reserve(m, 28, nullptr));
  if (p == nullptr) return asf_fail(ctl, -1, errno);
  int32_t idx = get32(p + 8);
  // The index comes from the block and selects a table row below, so it is checked before use.
  if (idx < 0 || idx >= kProtoRows) return asf_fail(ctl, ASF_NOPROTO, 0);
  d->flags = get32(p);
  d->protoidx = idx;
  d->inst.flags = get32(p + 12);
  d->inst.protonum = get32(p + 16);
  int32_t bs = get32(p + 20);
  // Accepts 1 to 1048576 bytes; drv_allocbufs allocates buffers of this size.
  if (bs < 1 || bs > (1 << 20)) return asf_fail(ctl, ASF_NOPROTO, 0);
  d->inst.bufsize = d->inst.bufsize2 = bs;
  // Replaces the provisional state 9 with the exported one, so a block refused by the checks above
  // leaves 9 behind.
  d->state = get32(p + 4);
  d->inst.protoname = prototab[idx].name;
  d->inst.classname = prototab[idx].classname;
  d->inst.rec = rec;
  // Without a driver part there is no connection to restore, and rec->inst and rec->ops are left
  // as they are.
  if (get32(p + 24) == 0) return 0;
  if (prototab[idx].ops->importfn(&d->inst, m, ctl) == -1) return -1;
  rec->inst = &d->inst;
  rec->ops = &d->inst.ops;
  return 0;
}

int drv_control(asfctl* ctl, void* optreq) {
  struct optreq_t {
    int32_t code;
    void* value;
  };
  auto* o = static_cast<optreq_t*>(optreq);
  if (o == nullptr) return asf_fail(ctl, ASFERR_BADPARAM, 0);
  // Codes 1 and 257 are answered here and need no open endpoint; other codes go to the driver's
  // control slot.
  if (o->code == 1) {
    o->value = nullptr;
    return 0;
  }
  if (o->code == 257) return 0;
  drvinst* i = open_instance(ctl);
  return i == nullptr ? -1 : i->ops.control(i, optreq, ctl);
}

// Allocates all pieces before it touches the association, so a shortage of memory frees what was
// obtained and leaves the old buffer pointers in place.
int drv_allocbufs(drvinst* inst, ascrec* rec, asfctl* ctl) {
  rscbufctl* r[4] = {};
  unsigned char* data[3] = {};
  bool ok = true;
  for (auto& x : r) ok = ok && (x = static_cast<rscbufctl*>(cx_calloc(1, sizeof(rscbufctl)))) != nullptr;
  if (ok) ok = (data[0] = static_cast<unsigned char*>(cx_malloc(static_cast<size_t>(inst->bufsize)))) != nullptr;
  if (ok) ok = (data[1] = static_cast<unsigned char*>(cx_malloc(static_cast<size_t>(inst->bufsize)))) != nullptr;
  if (ok) ok = (data[2] = static_cast<unsigned char*>(cx_malloc(1))) != nullptr;
  if (!ok) {
    // errno is saved first, since the frees below may change it.
    int e = errno;
    for (auto* x : r) cx_free(x);
    for (auto* x : data) cx_free(x);
    return asf_fail(ctl, ASFERR_NOMEM, e != 0 ? e : ENOMEM);
  }
  rec->sndbuf = rec->rcvbuf = rec->urgrcv = rec->urgsnd = nullptr;
  for (int k = 0; k < 2; ++k) {
    r[k]->buff = data[k];
    r[k]->lbuff = inst->bufsize;
    // Leaves room for a header in front of the data: with bufsize 4096 and hdroff 80, p starts at
    // byte 80 and size is 4016.
    r[k]->p_offset = rec->hdroff;
    r[k]->p = r[k]->buff + r[k]->p_offset;
    r[k]->size = r[k]->lbuff - r[k]->p_offset;
  }
  asf_setbuf(rec, BUF_SEND, r[0]);
  rec->ownsnd = r[0];
  rec->ownrcv = r[1];
  // A receive buffer starts with no data in it, unlike the send buffer, whose size is the room
  // available.
  r[1]->size = 0;
  asf_setbuf(rec, BUF_RECV, r[1]);
  // The urgent byte lands in byte 1 of the caller's association area; an
  // association made without an area gets a byte of its own.
  r[2]->buff = rec->area != nullptr ? rec->area + 1 : data[2];
  r[2]->lbuff = 1;
  r[2]->p = r[2]->buff;
  r[2]->size = 0;
  asf_setbuf(rec, BUF_RECV | BUF_URGENT, r[2]);
  r[3]->buff = data[2];
  r[3]->lbuff = 1;
  asf_setbuf(rec, BUF_SEND | BUF_URGENT, r[3]);
  return 0;
}

int drv_freebufs(drvinst* inst, asfctl*) {
  ascrec* rec = inst->rec;
  if (asf_valid(rec)) {
    // The send and receive records are freed even while a caller holds one
    // (a send buffer taken with request 16 and never sent).
    rscbufctl* b = nullptr;
    asf_getbuf(rec, BUF_SEND, &b);
    asf_getbuf(rec, BUF_RECV, &b);
    for (rscbufctl* own : {rec->ownsnd, rec->ownrcv}) {
      if (own != nullptr) {
        cx_free(own->buff);
        cx_free(own);
      }
    }
    rec->ownsnd = rec->ownrcv = nullptr;
    if (asf_getbuf(rec, BUF_SEND | BUF_URGENT, &b) == 0) {
      cx_free(b->buff);
      cx_free(b);
    }
    // Only the record is freed. Its byte lies in the caller's area or is the one freed with the
    // urgent send record above.
    if (asf_getbuf(rec, BUF_RECV | BUF_URGENT, &b) == 0) cx_free(b);
  }
  cx_free(inst->handle);
  inst->handle = nullptr;
  return 0;
}

int drv_poll(int fd, int ms, short events) {
  // A fixed end time keeps signals from stretching the wait: a 500 ms wait interrupted after 200
  // ms goes on for 300 ms. Zero and negative times are passed to poll unchanged.
  uint64_t end = ms > 0 ? plat::monotonic_ms() + static_cast<uint64_t>(ms) : 0;
  for (;;) {
    struct pollfd p = {fd, events, 0};
    int wait = ms;
    if (ms > 0) {
      uint64_t now = plat::monotonic_ms();
      // The times are unsigned, so a passed end time must give 0 here instead of a huge
      // difference.
      wait = now >= end ? 0 : static_cast<int>(end - now);
    }
    errno = 0;
    int n = poll(&p, 1, wait);
    if (n > 0) return 1;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int drv_wait(int fd, int seconds, int ms, int mode) {
  if (seconds == 0 && ms == 0) return 0;
  // Seconds win over milliseconds, and milliseconds from 1000 up are cut to whole seconds: 1500
  // waits 1000 ms, while 999 stays 999.
  int total = seconds != 0 ? seconds * 1000 : (ms >= 1000 ? (ms / 1000) * 1000 : ms);
  short ev = 0;
  switch (mode) {
    case 1: ev = POLLIN; break;
    case 2: ev = POLLOUT; break;
    case 3: ev = POLLIN | POLLOUT | POLLPRI; break;
    case 4: ev = POLLIN | POLLPRI; break;
    case 5: ev = POLLOUT | POLLPRI; break;
    default: return -1;
  }
  int r = drv_poll(fd, total, ev);
  return r == 1 ? 0 : -1;
}

// Records the mode in the instance flags only; the descriptor itself is not touched.
int drv_setnonblock(drvinst* inst, int, asfctl*) {
  inst->savedstate = 0;
  inst->flags |= DI_NONBLOCK;
  errno = 0;
  return 0;
}

int drv_clrnonblock(drvinst* inst, int, asfctl*) {
  inst->flags &= ~DI_NONBLOCK;
  errno = 0;
  return 0;
}

// Empty text counts as all digits and gives 1; text must not be null.
int drv_alldigits(const char* text) {
  for (const char* p = text; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return 0;
  return 1;
}

void drv_freeaddr(addrrec* a) {
  if (a == nullptr) return;
  if (a->item != nullptr) {
    cx_free(a->item->text);
    cx_free(a->item);
  }
  cx_free(a);
}

}  // namespace qvr::asf

// The type is checked before req is touched. Only the bytes of that type's own parameter block are
// cleared, so the rest of the union keeps its old content.
extern "C" int asf_reqsize(int32_t type, asfreq* req) {
  size_t n;
  switch (type) {
    case 0: n = sizeof(asfp_init); break;
    case 1: n = sizeof(asfp_listen); break;
    case 4: n = sizeof(asfp_accept); break;
    case 2: n = sizeof(asfp_nsquery); break;
    case 3: n = sizeof(asfp_connect); break;
    case 5: n = sizeof(asfp_respond); break;
    case 6: case 7: n = sizeof(asfp_data); break;
    case 9: n = sizeof(asfp_release); break;
    case 11: case 14: case 15: n = sizeof(asfp_data); break;
    case 8: case 10: case 13: n = sizeof(asfp_word); break;
    case 12: n = sizeof(asfp_option); break;
    case 16: case 17: n = sizeof(asfp_buf); break;
    default: return -1;
  }
  if (req == nullptr) return -1;
  req->type = type;
  memset(&req->u, 0, n);
  return 0;
}
