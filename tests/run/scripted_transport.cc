// The scripted transport of the tests: serves the stream's data requests
// from recorded bytes and scripted events (see scripted_transport.h).
#include "scripted_transport.h"

#include <string.h>

#include <algorithm>
#include <map>

namespace qvr::test {
namespace {

// Every live transport by handle, and the entry that was in place before the
// first of them was made.
std::mutex registry_mu;
// Building the map on first use frees it from the order of static initialisation. It has no lock
// of its own, so callers hold registry_mu.
std::map<void*, ScriptedTransport*>& registry() {
  static std::map<void*, ScriptedTransport*> m;
  return m;
}
asf_call_fn previous_entry = nullptr;

// Text longer than the field is cut so that the terminator still fits.
void set_text(asfctl* ctl, const std::string& text) {
  size_t n = std::min(text.size(), sizeof ctl->errstr - 1);
  memcpy(ctl->errstr, text.data(), n);
  ctl->errstr[n] = '\0';
}

}  // namespace

// The recorded buffer length includes the six-byte prefix. With sndroom 3 the memory is 9 bytes, p
// starts at buff + 6 and size is 3. The buffer fields must be set before reset_send_record, which
// computes from them.
ScriptedTransport::ScriptedTransport(int sndroom) : sndroom_(sndroom < 1 ? 1 : sndroom) {
  // Six bytes in front of the data, as a real association keeps for its
  // packet header, so that an offset mistake shows.
  sndmem_.assign(static_cast<size_t>(sndroom_) + 6, 0xEE);
  sndrec_.buff = sndmem_.data();
  sndrec_.lbuff = static_cast<int32_t>(sndmem_.size());
  sndrec_.p_offset = 6;
  reset_send_record();
  rcvmem_.assign(static_cast<size_t>(chunk_), 0);
  std::lock_guard<std::mutex> g(registry_mu);
  // Only the first transport installs the entry. A second one doing so would save this class's own
  // entry as the previous one, and the last destructor could not restore the runtime's.
  if (registry().empty()) previous_entry = asf_call_set(&ScriptedTransport::entry);
  registry()[this] = this;
}

ScriptedTransport::~ScriptedTransport() {
  std::lock_guard<std::mutex> g(registry_mu);
  registry().erase(this);
  if (registry().empty()) asf_call_set(previous_entry);
}

void ScriptedTransport::reset_send_record() {
  sndrec_.p = sndrec_.buff + sndrec_.p_offset;
  sndrec_.size = sndrec_.lbuff - sndrec_.p_offset;
  sndrec_.type = -1;
  sndrec_.next = nullptr;
}

// Bytes join a trailing Data event, so one receive can span several calls: {1, 2} then {3} arrive
// together if the chunk allows. A scripted time-out or failure in between keeps them apart.
void ScriptedTransport::recv_bytes(const Bytes& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  if (!rcv_.empty() && rcv_.back().kind == Event::Data) {
    rcv_.back().bytes.insert(rcv_.back().bytes.end(), bytes.begin(), bytes.end());
    return;
  }
  Event e;
  e.bytes = bytes;
  rcv_.push_back(std::move(e));
}

// Takes no lock itself, because the overload it calls locks mu_, which is not recursive.
void ScriptedTransport::recv_bytes(const void* data, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(data);
  recv_bytes(Bytes(b, b + n));
}

void ScriptedTransport::recv_timeout(int times) {
  std::lock_guard<std::mutex> g(mu_);
  for (int i = 0; i < times; ++i) {
    Event e;
    e.kind = Event::Timeout;
    rcv_.push_back(std::move(e));
  }
}

void ScriptedTransport::recv_fail(int32_t asfcode, int32_t oserr, const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  Event e;
  e.kind = Event::Fail;
  e.code = asfcode;
  e.oserr = oserr;
  e.text = text;
  rcv_.push_back(std::move(e));
}

// The receive memory is overwritten here, so data from an earlier receive must have been consumed
// before the call.
void ScriptedTransport::set_recv_chunk(int n) {
  std::lock_guard<std::mutex> g(mu_);
  chunk_ = n < 1 ? 1 : n;
  rcvmem_.assign(static_cast<size_t>(chunk_), 0);
}

// Time-outs and failures not yet served count as unfinished script, just as undelivered bytes do.
bool ScriptedTransport::recv_done() const {
  std::lock_guard<std::mutex> g(mu_);
  for (const Event& e : rcv_)
    if (e.kind != Event::Data || e.pos < e.bytes.size()) return false;
  return true;
}

void ScriptedTransport::send_timeout(int accept, int times) {
  std::lock_guard<std::mutex> g(mu_);
  for (int i = 0; i < times; ++i) snd_.push_back({false, accept < 0 ? 0 : accept, ASF_WOULDBLOCK, 0, ""});
}

void ScriptedTransport::send_fail(int32_t asfcode, int32_t oserr, const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  snd_.push_back({true, 0, asfcode, oserr, text});
}

void ScriptedTransport::getbuf_fail(int32_t asfcode, int32_t oserr, const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  getbuf_.push_back({true, 0, asfcode, oserr, text});
}

int ScriptedTransport::count(int type) const {
  return static_cast<int>(std::count_if(log_.begin(), log_.end(),
                                        [type](const Request& r) { return r.type == type; }));
}

std::vector<int32_t> ScriptedTransport::send_sizes() const {
  std::vector<int32_t> out;
  for (const Request& r : log_)
    if (r.type == ASF_SEND && r.size > 0 && r.asfcode != ASF_WOULDBLOCK) out.push_back(r.size);
  return out;
}

// The runtime's hook is a plain function, so the transport is found from the control block's
// handle. The registry lock is dropped before serve, which lets transports on different threads
// work at the same time. Without a control block there is nowhere to put a status, so only -1
// comes back.
int ScriptedTransport::entry(asfctl* ctl, asfreq* req) {
  if (ctl == nullptr) return -1;
  if (req == nullptr) return qvr::test::ScriptedTransport::fail_static(ctl);
  ScriptedTransport* t = nullptr;
  {
    std::lock_guard<std::mutex> g(registry_mu);
    auto it = registry().find(ctl->ascid);
    if (it != registry().end()) t = it->second;
  }
  if (t == nullptr) {
    ctl->asfcode = ASFERR_NOASSOC;
    ctl->oserr = 0;
    ctl->errstr[0] = '\0';
    return -1;
  }
  return t->serve(ctl, req);
}

int ScriptedTransport::fail_static(asfctl* ctl) {
  ctl->asfcode = ASFERR_BADPARAM;
  ctl->oserr = 0;
  ctl->errstr[0] = '\0';
  return -1;
}

// The -1 lets callers fail in one return statement, and serve keeps the code set here because it
// writes ASF_DONE only when the result is 0.
int ScriptedTransport::fail(asfctl* ctl, int32_t code, int32_t oserr, const std::string& text) {
  ctl->asfcode = code;
  ctl->oserr = oserr;
  set_text(ctl, text);
  return -1;
}

// The status is cleared first and the log entry is added last, so the log holds the final status,
// for failed and refused requests too.
int ScriptedTransport::serve(asfctl* ctl, asfreq* req) {
  std::lock_guard<std::mutex> g(mu_);
  ctl->asfcode = ASF_INPROGRESS;
  ctl->oserr = 0;
  ctl->errstr[0] = '\0';
  if (ctl->flags == 0) ctl->flags = ASF_SYNC;
  int32_t timeout = ctl->timeout;
  int rc;
  int32_t size = 0;
  switch (req->type) {
    case ASF_GETSNDBUF:
      rc = do_getbuf(ctl, req);
      break;
    case ASF_SEND:
      // Read before do_send, which changes the record: a complete send resets size to the full
      // room.
      size = req->u.data.buf != nullptr ? req->u.data.buf->size : 0;
      rc = do_send(ctl, req);
      break;
    case ASF_RECV:
      rc = do_recv(ctl, req);
      // A failed receive leaves the buffer pointer null, so the size is read on success alone.
      if (rc == 0) size = req->u.data.buf->size;
      break;
    case ASF_RELRCVBUF:
      if (req->u.buf.buf != &rcvrec_) misuse_.push_back("request 17 names a record that is not ours");
      rc = 0;
      break;
    case ASF_RELEASE:
    case ASF_ABORT:  // a connection that is dropped or closed lets go of its association
      rc = 0;
      break;
    default:
      misuse_.push_back("request type " + std::to_string(req->type) + " is not scripted");
      rc = fail(ctl, ASFERR_NOASSOC, 0, "");
      break;
  }
  if (rc == 0) ctl->asfcode = ASF_DONE;
  log_.push_back({req->type, timeout, size, ctl->asfcode});
  return rc;
}

// Each scripted failure uses up one request. Otherwise the single send record is handed out with p
// and size untouched, so the unsent rest of a partial send is still described by it.
int ScriptedTransport::do_getbuf(asfctl* ctl, asfreq* req) {
  if (!getbuf_.empty()) {
    SendEvent e = getbuf_.front();
    getbuf_.pop_front();
    req->u.buf.buf = nullptr;
    return fail(ctl, e.code, e.oserr, e.text);
  }
  sndrec_.type = -1;
  req->u.buf.buf = &sndrec_;
  return 0;
}

int ScriptedTransport::do_send(asfctl* ctl, asfreq* req) {
  rscbufctl* r = req->u.data.buf;
  if (req->u.data.len != -1) misuse_.push_back("send with a length word other than -1");
  if (r != &sndrec_) {
    misuse_.push_back("send of a record that request 16 did not hand out");
    return fail(ctl, ASFERR_BADPARAM, 0, "");
  }
  unsigned char* lo = sndrec_.buff + sndrec_.p_offset;
  unsigned char* hi = sndrec_.buff + sndrec_.lbuff;
  // The size is compared with the room left after p. With 3 data bytes and p one byte in, 2
  // remain, so a size of 3 is refused.
  if (r->p < lo || r->p > hi || r->size < 0 || r->size > hi - r->p) {
    misuse_.push_back("send record points outside its buffer");
    return fail(ctl, ASFERR_BADPARAM, 0, "");
  }
  // This comes before the script is consulted, so an empty send uses up no scripted event.
  if (r->size == 0) {  // nothing to send: the record is reset, as the real entry does
    reset_send_record();
    return 0;
  }
  if (!snd_.empty()) {
    SendEvent e = snd_.front();
    snd_.pop_front();
    if (e.fail) return fail(ctl, e.code, e.oserr, e.text);
    // A partial send moves the record on so that the caller can retry with the rest: accepting 2
    // of 5 bytes leaves p two further and size 3. A scripted failure returns earlier and leaves
    // the record as it was.
    int take = std::min(e.accept, static_cast<int>(r->size));
    sent_.insert(sent_.end(), r->p, r->p + take);
    r->p += take;
    r->size -= take;
    return fail(ctl, ASF_WOULDBLOCK, 0, "");
  }
  sent_.insert(sent_.end(), r->p, r->p + r->size);
  reset_send_record();
  return 0;
}

int ScriptedTransport::do_recv(asfctl* ctl, asfreq* req) {
  req->u.data.len = -1;
  // Events with no bytes left are dropped first, so a receive never succeeds with zero bytes.
  while (!rcv_.empty() && rcv_.front().kind == Event::Data &&
         rcv_.front().pos >= rcv_.front().bytes.size())
    rcv_.pop_front();
  if (rcv_.empty()) {
    req->u.data.buf = nullptr;
    return fail(ctl, ASF_CLOSED, 0, "end of script");
  }
  Event& e = rcv_.front();
  if (e.kind == Event::Timeout) {
    rcv_.pop_front();
    req->u.data.buf = nullptr;
    return fail(ctl, ASF_WOULDBLOCK, 0, "");
  }
  if (e.kind == Event::Fail) {
    // The event is copied because popping it destroys what e refers to.
    Event f = e;
    rcv_.pop_front();
    req->u.data.buf = nullptr;
    return fail(ctl, f.code, f.oserr, f.text);
  }
  // A receive takes from one event at most: 10 bytes with a chunk of 4 arrive as 4, 4 and 2.
  size_t n = std::min(static_cast<size_t>(chunk_), e.bytes.size() - e.pos);
  // The buffer is reused for every receive, so a reader that keeps pointers
  // into an old buffer sees them overwritten.
  memset(rcvmem_.data(), 0xDD, rcvmem_.size());
  memcpy(rcvmem_.data(), e.bytes.data() + e.pos, n);
  e.pos += n;
  if (e.pos >= e.bytes.size()) rcv_.pop_front();
  rcvrec_.buff = rcvmem_.data();
  rcvrec_.lbuff = static_cast<int32_t>(rcvmem_.size());
  rcvrec_.p_offset = 0;
  rcvrec_.p = rcvmem_.data();
  rcvrec_.size = static_cast<int32_t>(n);
  rcvrec_.type = 0;
  rcvrec_.next = nullptr;
  req->u.data.buf = &rcvrec_;
  return 0;
}

}  // namespace qvr::test
