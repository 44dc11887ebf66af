// The raw protocol, the memory driver and the request wrappers of the
// transport tests (see fixture.h).
#include "fixture.h"

#include <dirent.h>
#include <string.h>

#include "runtime/core/cxlib.h"

namespace qvr::test {

// Provides a minimal protocol that passes connect, listen, accept and interrupt straight to the
// driver layer, a driver that sends and receives through memory, and wrappers that build one
// ASF_Call request each. Tests steer the protocol and the driver through static members and the
// driver's queues, not through arguments. SetUp installs the protocol table before initialising
// the transport, and TearDown puts the saved one back after terminating it.
std::string RawProtocol::server_name = "srv1";
int32_t RawProtocol::connect_status = 0;
// The mem_ functions get no driver argument and find their queues through this pointer, so one
// MemDriver at a time can be in use and it must outlive the calls made on it.
MemDriver* MemDriver::current = nullptr;

namespace {

using namespace qvr::asf;

// Returns the text after the last bar, so "a|b" gives "b"; null or a text without a bar gives "".
// The result points into the argument and is not a copy.
const char* transport_of(const char* text) {
  const char* bar = text != nullptr ? strrchr(text, '|') : nullptr;
  return bar != nullptr ? bar + 1 : "";
}

int raw_connect(asfctl* ctl, ascrec*, asfp_connect* p) {
  if (asf_attachdrv(ctl, 1, "raw", transport_of(p->nstext)) != 0) return -1;
  addritem item{1, const_cast<char*>(p->nstext)};
  drvreq r{};
  r.addr = &item;
  r.server = RawProtocol::server_name.c_str();
  if (drv_connect(ctl, &r) != 0) return -1;
  // The chosen failure is raised only after the driver has connected, so a test can see how a
  // refusal is handled on an open connection.
  if (RawProtocol::connect_status != 0) return asf_fail(ctl, RawProtocol::connect_status, -329);
  return 0;
}

int raw_listen(asfctl* ctl, ascrec*, asfp_listen* p) {
  if (asf_attachdrv(ctl, 0, "raw", transport_of(p->nstext)) != 0) return -1;
  addritem item{1, const_cast<char*>(p->nstext)};
  drvreq r{};
  r.addr = &item;
  return drv_listen(ctl, &r, 0);
}

int raw_accept(asfctl* ctl, ascrec* listener, ascrec* srv, asfp_accept*) {
  // The driver is attached to the association named in the control block, so a copy carrying the
  // new association's handle is used and the listener's own block keeps its ascid. An attach error
  // must then be copied back for the caller to see it.
  asfctl sc = *ctl;
  sc.ascid = srv->handle;
  if (asf_attachdrv(&sc, 0, listener->kindkey, listener->transport) != 0) {
    ctl->asfcode = sc.asfcode;
    return -1;
  }
  addrrec* a = nullptr;
  int rc = drv_accept(ctl, srv, &a);
  drv_freeaddr(a);
  return rc;
}

int raw_respond(asfctl*, ascrec*, asfp_respond*) { return 0; }

// Sends the single byte 0x42 as urgent data, written at the start of the buffer. Without an urgent
// send buffer it fails with ASFERR_NOURGBUF.
int raw_interrupt(asfctl* ctl, ascrec* rec, int32_t) {
  rscbufctl* b = nullptr;
  if (asf_getbuf(rec, BUF_SEND | BUF_URGENT | BUF_PEEK, &b) != 0) return asf_fail(ctl, ASFERR_NOURGBUF, 0);
  b->p = b->buff;
  b->p[0] = 0x42;
  b->size = 1;
  return drv_sendurg(ctl, b);
}

const asf_protocol raw_table = {nullptr, nullptr, raw_connect, raw_listen, raw_accept,
                                raw_respond, nullptr, raw_interrupt, nullptr, nullptr};

// ---- memory driver ----

void hold_point(MemDriver* d, std::unique_lock<std::mutex>& g) {
  // The caller holds mu through g. Waiting gives the mutex up, which lets wait_holding see holding
  // and release_hold clear hold while this thread is parked.
  if (!d->hold) return;
  d->holding = true;
  d->cv.notify_all();
  d->cv.wait(g, [d] { return !d->hold; });
  d->holding = false;
}

int mem_send(drvinst* inst, rscbufctl* b, asfctl* ctl) {
  MemDriver* d = MemDriver::current;
  std::unique_lock<std::mutex> g(d->mu);
  hold_point(d, g);
  d->send_sizes.push_back(b->size);
  d->sent.insert(d->sent.end(), b->p, b->p + b->size);
  // Buffers of type -2 are left to the caller; others go back to the association's send buffers
  // once their bytes are recorded.
  if (b->type != -2) asf_setbuf(inst->rec, BUF_SEND, b);
  (void)ctl;
  return 0;
}

int mem_recv(drvinst* inst, rscbufctl** bp, asfctl* ctl) {
  MemDriver* d = MemDriver::current;
  std::unique_lock<std::mutex> g(d->mu);
  hold_point(d, g);
  rscbufctl* b = *bp;
  if (b == nullptr && asf_getbuf(inst->rec, BUF_RECV, &b) != 0) return asf_fail(ctl, ASFERR_SOCKIO, 0);
  *bp = b;
  // A type -2 buffer is filled at p for at most size bytes, any other from its start for its full
  // lbuff.
  unsigned char* at = b->type == -2 ? b->p : b->buff;
  int32_t room = b->type == -2 ? b->size : b->lbuff;
  // Recorded before the queue is checked, so receives that find nothing are listed too.
  d->recv_offers.push_back(room);
  if (d->incoming.empty()) {
    if (b->type != -2) asf_setbuf(inst->rec, BUF_RECV, b);
    return asf_fail(ctl, d->fail_code != 0 ? d->fail_code : ASF_WOULDBLOCK, 0);
  }
  Bytes& front = d->incoming.front();
  // One call takes from one queued chunk only. With 10 bytes queued and room for 4, it delivers 4
  // and leaves 6 at the front for the next call.
  int32_t n = static_cast<int32_t>(front.size()) < room ? static_cast<int32_t>(front.size()) : room;
  memcpy(at, front.data(), static_cast<size_t>(n));
  front.erase(front.begin(), front.begin() + n);
  if (front.empty()) d->incoming.pop_front();
  b->p = at;
  b->size = n;
  return 0;
}

int mem_close(drvinst* inst, int, asfctl* ctl) {
  drv_freebufs(inst, ctl);
  return 0;
}

}  // namespace

const asf::asf_protocol* RawProtocol::table() { return &raw_table; }

MemDriver::MemDriver() { current = this; }
MemDriver::~MemDriver() { current = nullptr; }

void MemDriver::release_hold() {
  std::lock_guard<std::mutex> g(mu);
  hold = false;
  cv.notify_all();
}

// Returns once a send or receive is parked in hold_point. There is no time limit, so hold must be
// set before that call starts.
void MemDriver::wait_holding() {
  std::unique_lock<std::mutex> g(mu);
  cv.wait(g, [this] { return holding; });
}

int MemDriver::attach(asfctl* ctl, int bufsize) {
  if (asf_attachdrv(ctl, 1, "raw", "mem") != 0) return -1;
  ascrec* rec = asf_lookup(ctl->ascid);
  drvinst* inst = &rec->drv->inst;
  inst->protonum = 1;
  inst->bufsize = bufsize;
  // The memory functions are assigned after this call so that they replace whatever it selected.
  drv_select(inst);
  inst->ops.send = mem_send;
  inst->ops.recv = mem_recv;
  inst->ops.close = mem_close;
  inst->handle = cx_calloc(1, 8);
  rec->drv->state = 6;
  // The buffer size is already set at this point, and the record gets its inst and ops only if the
  // allocation succeeds.
  if (drv_allocbufs(inst, rec, ctl) != 0) return -1;
  rec->inst = inst;
  rec->ops = &inst->ops;
  return 0;
}

// ---- fixture ----

void TransportTest::SetUp() {
  saved_ = asf::asf_set_protocol(RawProtocol::table());
  // Reset for each test, as a status set by an earlier one would make every connect fail.
  RawProtocol::connect_status = 0;
  asfctl c = make_ctl();
  asfreq r;
  asf_reqsize(ASF_INIT, &r);
  asfproto all{};
  r.u.init.flags = ASF_INIT_GLOBAL | 1;
  r.u.init.nproto = 1;
  r.u.init.protos = &all;
  ASSERT_EQ(ASF_Call(&c, &r), 0) << c.asfcode;
}

void TransportTest::TearDown() {
  asfctl c = make_ctl();
  asfreq r;
  asf_reqsize(ASF_TERM, &r);
  EXPECT_EQ(ASF_Call(&c, &r), 0) << c.asfcode;
  asf::asf_set_protocol(saved_);
}

asfctl TransportTest::make_ctl(int32_t timeout) {
  asfctl c{};
  c.flags = ASF_SYNC;
  c.timeout = timeout;
  return c;
}

int TransportTest::connect(asfctl& c, const char* address, unsigned char* area, int32_t flags) {
  asfreq r;
  asf_reqsize(ASF_CONNECT, &r);
  r.u.connect.flags = flags;
  r.u.connect.nskind = 1;
  r.u.connect.nstext = address;
  r.u.connect.retries = 1;
  r.u.connect.area = area;
  return ASF_Call(&c, &r);
}

int TransportTest::send_bytes(asfctl& c, const Bytes& b) {
  asfreq r;
  asf_reqsize(ASF_GETSNDBUF, &r);
  if (ASF_Call(&c, &r) != 0) return -1;
  rscbufctl* buf = r.u.buf.buf;
  // On return from ASF_GETSNDBUF, size is the room available; below it becomes the number of bytes
  // to send. A payload that does not fit gives -1 without a send request.
  if (static_cast<size_t>(buf->size) < b.size()) return -1;
  memcpy(buf->p, b.data(), b.size());
  buf->size = static_cast<int32_t>(b.size());
  asf_reqsize(ASF_SEND, &r);
  r.u.data.len = -1;
  r.u.data.buf = buf;
  return ASF_Call(&c, &r);
}

int TransportTest::recv_once(asfctl& c, Bytes* out) {
  asfreq r;
  asf_reqsize(ASF_RECV, &r);
  int rc = ASF_Call(&c, &r);
  // Cleared whatever the result, so a failed receive or one without a buffer leaves out empty.
  out->clear();
  if (rc == 0 && r.u.data.buf != nullptr) out->assign(r.u.data.buf->p, r.u.data.buf->p + r.u.data.buf->size);
  return rc;
}

int TransportTest::simple(asfctl& c, int type, int32_t word) {
  asfreq r;
  asf_reqsize(type, &r);
  r.u.word.flags = word;
  return ASF_Call(&c, &r);
}

int TransportTest::release(asfctl& c, int32_t flags) {
  asfreq r;
  asf_reqsize(ASF_RELEASE, &r);
  r.u.release.flags = flags;
  return ASF_Call(&c, &r);
}

// The count includes the "." and ".." entries and the descriptor opendir itself uses, so only the
// difference between two calls is meaningful.
int open_fds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

}  // namespace qvr::test
