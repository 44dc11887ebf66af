// The SQLI packet layer: packet header, client handshake state machine,
// first-packet reader and reply sender of the accepting side, close,
// interrupt, listen and hand-over of the protocol record.
#include "transport/sqli_pkt.h"

#include <errno.h>
#include <string.h>

#include <new>

#include "runtime/core/cxlib.h"
#include "transport/driver.h"
#include "transport/sqli_r64.h"

namespace qvr::sqli {

using asf::ascrec;
using asf::asf_fail;

// pfu_record_of casts the work area's bytes to a pfrec in place, without a copy, so the size and
// the alignment must both hold at compile time.
static_assert(sizeof(pfrec) <= sizeof(asf::drvwork::pfrec), "the protocol record must fit its part of the work area");
static_assert(alignof(pfrec) <= 8, "the work area part is 8-byte aligned");

namespace {

// Going through int16_t keeps the sign: the bytes FF FE give -2, not 65534. A length with its top
// bit set therefore turns negative and fails the lower bounds that the callers test.
inline int32_t be16s(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}
inline uint32_t be16u(const unsigned char* p) { return static_cast<uint32_t>((p[0] << 8) | p[1]); }

void put32le(unsigned char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}
int32_t get32le(const unsigned char* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// Returns -1 so that a caller can set the state, set the code and leave in one statement. A code
// already in the control block is overwritten.
int fail_state(pfrec* rec, asfctl* ctl, int32_t code) {
  rec->state = PF_FAILED;
  ctl->asfcode = code;
  return -1;
}

void clear_areas(pfrec* rec) { memset(rec->area, 0, sizeof rec->area); }

// Receives with the control block's time-out replaced for this call only.
int recv_with(asfctl* ctl, rscbufctl** b, int32_t timeout) {
  int32_t saved = ctl->timeout;
  ctl->timeout = timeout;
  int rc = asf::drv_recv(ctl, b);
  ctl->timeout = saved;
  if (rc != 0) *b = nullptr;  // the driver has given the buffer back
  return rc;
}

// Wipes the association's send buffer once a handshake packet has left: the
// request carries the password.
void wipe_sendbuf(ascrec* asc) {
  // The buffer is fetched again from the association's slot with BUF_PEEK, and its whole capacity
  // is cleared, not just the bytes that were sent.
  rscbufctl* b = nullptr;
  if (asf::asf_getbuf(asc, asf::BUF_SEND | asf::BUF_PEEK, &b) == 0 && b->buff != nullptr)
    explicit_bzero(b->buff, static_cast<size_t>(b->lbuff));
}

}  // namespace

// ---- header ----

void pkthdr_pack(pkthdr* h) {
  h->bytes[0] = static_cast<unsigned char>((h->length >> 8) & 0xFF);
  h->bytes[1] = static_cast<unsigned char>(h->length & 0xFF);
  h->bytes[2] = static_cast<unsigned char>(h->type & 0xFF);
  h->bytes[3] = static_cast<unsigned char>(h->version & 0xFF);
  h->bytes[4] = static_cast<unsigned char>((h->extra >> 8) & 0xFF);
  h->bytes[5] = static_cast<unsigned char>(h->extra & 0xFF);
}

void pkthdr_unpack(pkthdr* h) {
  h->length = be16s(h->bytes);
  h->type = h->bytes[2];
  h->version = h->bytes[3];
  h->extra = be16s(h->bytes + 4);
}

int pfu_hdr(int mode, rscbufctl* buf, pkthdr* h) {
  if (buf == nullptr || h == nullptr) return -1;
  if (mode == 1) {
    // The header goes into headroom in front of the data, so six free bytes must lie between buff
    // and p. Nothing has been changed when this fails.
    if (buf->p == nullptr || buf->buff == nullptr || buf->p - buf->buff < kPktHdrLen) return -1;
    pkthdr_pack(h);
    buf->p -= kPktHdrLen;
    memcpy(buf->p, h->bytes, kPktHdrLen);
    buf->size += kPktHdrLen;
    return 0;
  }
  if (mode != 2) return -1;
  // A header that is already complete succeeds again without taking anything from the buffer.
  if (h->parsed >= kPktHdrLen) return 0;
  // The block copy is only right when no header byte is held yet. If four bytes came with one
  // buffer, parsed is 4, the call returns -1, and the loop below takes the other two from the next
  // buffer.
  if (h->parsed == 0 && buf->size >= kPktHdrLen) {
    memcpy(h->bytes, buf->p, kPktHdrLen);
    h->parsed = kPktHdrLen;
    buf->p += kPktHdrLen;
    buf->size -= kPktHdrLen;
  } else {
    while (h->parsed < kPktHdrLen && buf->size > 0) {
      h->bytes[h->parsed++] = *buf->p++;
      --buf->size;
    }
  }
  if (h->parsed < kPktHdrLen) return -1;
  pkthdr_unpack(h);
  return 0;
}

// ---- records and buffers ----

pfrec* pfu_record_of(ascrec* rec) {
  if (!asf::asf_valid(rec) || rec->work == nullptr) return nullptr;
  return reinterpret_cast<pfrec*>(rec->work->pfrec);
}

pfrec* pfu_record(asfctl* ctl) {
  pfrec* r = pfu_record_of(asf::asf_lookup(ctl->ascid));
  if (r == nullptr) asf_fail(ctl, ASFERR_NOASSOC, ctl->oserr);
  return r;
}

rscbufctl* pfu_newbuf(int32_t n) {
  // Zero is a valid size and gives a record with an empty data area, which readreply relies on for
  // a reply without a body.
  if (n < 0) return nullptr;
  auto* b = static_cast<rscbufctl*>(cx_calloc(1, sizeof(rscbufctl)));
  if (b == nullptr) return nullptr;
  // One byte more than asked, so a text can always be terminated.
  b->buff = static_cast<unsigned char*>(cx_calloc(1, static_cast<size_t>(n) + 1));
  if (b->buff == nullptr) {
    cx_free(b);
    return nullptr;
  }
  b->lbuff = n;
  b->p = b->buff;
  b->size = n;
  return b;
}

void pfu_freebuf(rscbufctl* b) {
  if (b == nullptr) return;
  if (b->buff != nullptr) {
    // Clears the extra terminator byte as well. lbuff must still hold the value pfu_newbuf set,
    // because it is the only record of the allocation's size.
    explicit_bzero(b->buff, static_cast<size_t>(b->lbuff) + 1);
    cx_free(b->buff);
  }
  cx_free(b);
}

// ---- old-style replies ----

int pfu_oldreply(pfrec* rec, pkthdr* h, int32_t before, rscbufctl* buf) {
  // The class the client asked for decides how the bytes are read, since an old reply carries no
  // type. With fewer than two bytes nothing can be told; with fewer than six, only a class 4
  // accept (first word 15) can be.
  const int32_t cls = rec->area[1].cls;
  if (h->parsed < 2) return -1;
  const uint32_t first = be16u(h->bytes);
  if (h->parsed < kPktHdrLen && !(first == 15 && cls == CLASS_4)) return -1;
  int32_t type = h->type;
  if (cls == CLASS_1)
    type = (first == 15 && h->parsed >= 4 && h->bytes[3] == 15) ? PKT_OLDACCEPT : PKT_OLDREFUSE;
  else if (cls == CLASS_2 || cls == CLASS_4)
    type = first == 15 ? PKT_OLDACCEPT : PKT_OLDREFUSE;
  // Header bytes taken from this buffer: that far the data pointer can move
  // back without leaving what was received.
  const int32_t avail = h->parsed - before;
  // c is how many of the six bytes taken as a header really belong to the body. A class 1 accept
  // has a four-byte prefix, so two go back; a class 2 accept has a two-byte prefix, so four go
  // back; a class 4 accept has no body at all.
  int32_t c = 0;
  bool empty = false;
  if (type == PKT_OLDACCEPT) {
    if (cls == CLASS_1)
      c = 2;
    else if (cls == CLASS_2)
      c = 4;
    else if (cls == CLASS_4)
      empty = true;
    else
      c = kPktHdrLen - before;
  } else if (type == PKT_OLDREFUSE) {
    // A refusal whose first word is 15 loses that word and keeps the other four bytes; otherwise
    // all six are part of the body.
    c = first == 15 ? 4 : 6;
  } else {
    c = kPktHdrLen - before;
  }
  // Bytes parsed from an earlier buffer cannot be given back here. For a class 1 accept with five
  // bytes parsed before, avail is 1 but c is 2, so the type becomes 0 and readreply fails with
  // -25595.
  if (!empty && (c > avail || c < 0)) type = 0;
  h->type = type;
  if (type == 0) return 0;
  if (empty) {
    buf->size = 0;
  } else {
    buf->p -= c;
    buf->size += c;
  }
  h->parsed = kPktHdrLen;
  // An old reply states no length, so what this buffer holds is taken as the whole body. readreply
  // then allocates exactly that much and finishes in the same call.
  h->length = buf->size + kPktHdrLen;
  h->version = 0;
  h->extra = 0;
  return 0;
}

// ---- client handshake ----

namespace {

int sendfirst(asfctl* ctl, pfrec* rec) {
  // pfu_connect does not test the result of drv_connect; a failed connect is noticed here through
  // the code it left.
  if (ctl->asfcode != 0) {
    rec->state = PF_FAILED;
    return -1;
  }
  // Set before the send, so that pfu_step moves on to sendrest, which also picks up a failed send
  // from asfcode.
  rec->state = PF_SENDREST;
  ascrec* asc = asf::asf_lookup(ctl->ascid);
  rscbufctl* b = nullptr;
  if (asf::asf_getbuf(asc, asf::BUF_SEND, &b) != 0) return fail_state(rec, ctl, -25567);
  pfarea& a = rec->area[0];
  b->p = b->buff + b->p_offset;
  b->size = 0;
  int32_t room = b->lbuff - b->p_offset;
  int32_t used = 0;
  // peerver is 0 for the old exchange, and the request then leaves with no header in front.
  if (rec->peerver >= kOldVersion) {
    if (pfu_hdr(1, b, &a.hdr) != 0) {
      asf::asf_setbuf(asc, asf::BUF_SEND, b);
      return fail_state(rec, ctl, -25595);
    }
    b->p_offset -= kPktHdrLen;
    // b->p now starts six bytes earlier, so the space counted from it grows by the same six.
    room += kPktHdrLen;
    if (a.form == FORM_TEXT) {
      // "sq" and the header as 8 radix-64 characters take the place of the
      // six header bytes.
      char enc[8];
      // Six bytes are 48 bits, which make eight characters of six bits. With "sq" that is ten
      // bytes from the moved-back pointer, so the request text starts four bytes later than in the
      // binary form. The source is hdr.bytes, which pfu_hdr has just packed.
      r64_encode(a.hdr.bytes, enc, kPktHdrLen);
      b->p[0] = 's';
      b->p[1] = 'q';
      memcpy(b->p + 2, enc, 8);
      used = 10;
    } else {
      used = kPktHdrLen;
    }
  }
  // As much of the request as fits goes out with the header: with room for 1014 bytes and a text
  // header, 1004 request bytes are sent now and a.sent tells sendrest where to go on.
  int32_t left = a.reqbuf->size - a.sent;
  int32_t n = left < room - used ? left : room - used;
  if (n < 0) n = 0;
  memcpy(b->p + used, a.reqbuf->p + a.sent, static_cast<size_t>(n));
  a.sent += n;
  b->size = used + n;
  int rc = asf::drv_send(ctl, b);
  wipe_sendbuf(asc);
  return rc;
}

// Sends one buffer per call and leaves the state alone while request bytes remain, so pfu_step
// calls it again. Once a.sent reaches the request's size, it switches to the reply and starts the
// first receive.
int sendrest(asfctl* ctl, pfrec* rec) {
  if (ctl->asfcode != 0) {
    rec->state = PF_FAILED;
    return -1;
  }
  ascrec* asc = asf::asf_lookup(ctl->ascid);
  pfarea& a = rec->area[0];
  if (a.sent < a.reqbuf->size) {
    rscbufctl* b = nullptr;
    if (asf::asf_getbuf(asc, asf::BUF_SEND, &b) != 0) return fail_state(rec, ctl, -25567);
    b->p = b->buff + b->p_offset;
    int32_t room = b->lbuff - b->p_offset;
    int32_t left = a.reqbuf->size - a.sent;
    int32_t n = left < room ? left : room;
    memcpy(b->p, a.reqbuf->p + a.sent, static_cast<size_t>(n));
    a.sent += n;
    b->size = n;
    int rc = asf::drv_send(ctl, b);
    wipe_sendbuf(asc);
    return rc;
  }
  rec->state = PF_READREPLY;
  rec->area[1].curbuf = nullptr;
  return recv_with(ctl, &rec->area[1].curbuf, -1);
}

// Handles one received buffer per call: completes the header if needed, appends the rest to the
// reply body, gives the buffer back, then either receives again or settles the state.
int readreply(asfctl* ctl, pfrec* rec) {
  pfarea& a = rec->area[1];
  ascrec* asc = asf::asf_lookup(ctl->ascid);
  rscbufctl* b = a.curbuf;
  // recv_with leaves a null pointer after a failed receive, which ends up here on the next step.
  // Codes other than -25595 are reported as -27001.
  if (ctl->asfcode != 0 || b == nullptr) {
    rec->state = PF_FAILED;
    if (ctl->asfcode != -25595) ctl->asfcode = -27001;
    return -1;
  }
  auto give_back = [&]() -> int {
    a.curbuf = nullptr;
    return asf::asf_setbuf(asc, asf::BUF_RECV, b);
  };
  pkthdr& h = a.hdr;
  if (h.parsed < kPktHdrLen) {
    // Remembered because pfu_oldreply may only give back header bytes that came from this buffer.
    int32_t before = h.parsed;
    if (pfu_hdr(2, b, &h) != 0) {
      if (pfu_oldreply(rec, &h, before, b) != 0) {
        // Not enough yet to tell: read more.
        if (give_back() != 0) return fail_state(rec, ctl, -25567);
        return recv_with(ctl, &a.curbuf, -1);
      }
    } else if (h.length < 16) {
      if (pfu_oldreply(rec, &h, before, b) != 0) {
        give_back();
        return fail_state(rec, ctl, -25595);
      }
    }
    // Six is an empty body; anything shorter cannot hold its own header.
    bool type_ok = h.type == PKT_ACCEPT || h.type == PKT_REFUSE || h.type == PKT_OLDACCEPT || h.type == PKT_OLDREFUSE;
    if (h.length < kPktHdrLen || h.length > kPktMax || !type_ok) {
      give_back();
      return fail_state(rec, ctl, -25595);
    }
    rec->peerverbyte = h.version;
    // The agreed version can only go down: asked for 60, an answer of 70 leaves 60 and an answer
    // of 50 gives 50.
    if (h.version < rec->peerver) rec->peerver = h.version;
    rscbufctl* rb = pfu_newbuf(h.length - kPktHdrLen);
    if (rb == nullptr) {
      give_back();
      return fail_state(rec, ctl, ASFERR_NOMEM);
    }
    // From here size counts the bytes filled and lbuff is the target; the body is complete when
    // the two are equal.
    rb->size = 0;
    a.reqbuf = rb;
    // Handed out before it is filled, so the caller gets the body of a refusal too. *reply can
    // also be set after a failure halfway and must then still be freed.
    if (a.output != nullptr) *a.output = rb;
  }
  rscbufctl* rb = a.reqbuf;
  // Checked before the copy: bytes beyond the announced length would run past the reply buffer.
  if (b->size > rb->lbuff - rb->size) {
    give_back();
    return fail_state(rec, ctl, -25595);
  }
  if (b->size > 0) memcpy(rb->buff + rb->size, b->p, static_cast<size_t>(b->size));
  rb->size += b->size;
  b->size = 0;
  if (rb->size < rb->lbuff) {
    if (give_back() != 0) return fail_state(rec, ctl, -25567);
    return recv_with(ctl, &a.curbuf, -1);
  }
  if (give_back() != 0) return fail_state(rec, ctl, -25567);
  if (h.type == PKT_ACCEPT || h.type == PKT_OLDACCEPT) {
    rec->state = PF_OPEN;
    return 0;
  }
  ctl->asfcode = ASF_REFUSED;
  rec->state = PF_REFUSED;
  // Closing the driver may change both codes, so they are put back afterwards and the caller sees
  // the refusal rather than the outcome of the close.
  int32_t code = ctl->asfcode, os = ctl->oserr;
  int rc = asf::drv_close(ctl, 10);
  ctl->asfcode = code;
  ctl->oserr = os;
  return rc;
}

}  // namespace

int pfu_connect(asfctl* ctl, int32_t clsform, asf::drvreq* target, int32_t version, rscbufctl* request,
                rscbufctl** reply) {
  pfrec* rec = pfu_record(ctl);
  if (rec == nullptr) return -1;
  rec->state = PF_SENDFIRST;
  rec->peerver = version < kOldVersion ? 0 : version;
  clear_areas(rec);
  if (reply != nullptr) *reply = nullptr;
  // Tested before drv_connect, so an unusable request opens no connection. The largest body is
  // 2056 - 6 = 2050 bytes.
  if (request == nullptr || request->p == nullptr || request->size < 1 || request->size > kPktMax - kPktHdrLen)
    return fail_state(rec, ctl, -25595);
  pfarea& s = rec->area[0];
  s.reqbuf = request;
  s.sent = 0;
  // Counts the body and the six binary header bytes in the text form too; the ten characters sent
  // there are not what it measures.
  s.hdr.length = request->size + kPktHdrLen;
  s.hdr.type = PKT_REQUEST;
  s.hdr.version = rec->peerver & 0xFF;
  s.hdr.extra = 0;
  s.form = clsform & 0xF00;
  rec->area[1].cls = clsform & 0xFF;
  rec->area[1].output = reply;
  // Every driver here finishes a connect, send or receive before it
  // returns; no completion would ever re-enter the steps, so they run to
  // the end now, also under an asynchronous control block (whose
  // completion function is left alone).
  asf::drv_connect(ctl, target);
  // The outcome is read from asfcode, as neither the connect nor the steps hand a result back
  // here. The request buffer is not freed; it stays the caller's.
  pfu_step(ctl, nullptr);
  return ctl->asfcode != 0 ? -1 : 0;
}

// The steps' return values are ignored because each leaves its outcome in the state or in asfcode.
// The normal path is 10, 11 (repeated while request bytes remain), 12 (once per received buffer),
// then 20.
void pfu_step(asfctl* ctl, asfreq*) {
  pfrec* rec = pfu_record(ctl);
  if (rec == nullptr) return;
  for (;;) {
    switch (rec->state) {
      case PF_SENDFIRST: sendfirst(ctl, rec); continue;
      case PF_SENDREST: sendrest(ctl, rec); continue;
      case PF_READREPLY: readreply(ctl, rec); continue;
      case PF_OPEN:
        rec->area[0].savedfn = nullptr;
        rec->area[1].savedfn = nullptr;
        return;
      case PF_REFUSED:
      case PF_FAILED:
        return;
      default:
        rec->state = PF_FAILED;
        ctl->asfcode = -25557;
        return;
    }
  }
}

// ---- first packet of the accepting side ----

namespace {
constexpr int kFirstProbe = 10;  // "sq" and 8 characters: enough to tell every shape
}

FirstPacket::~FirstPacket() { pfu_freebuf(buf_); }

// Returns kNeedMore in two situations that feed tells apart by started_: the shape is still
// unknown, or the header is accepted and the body is incomplete.
int FirstPacket::start(const unsigned char* p, size_t n, size_t* used) {
  // The probe bytes are collected first: enough to tell every shape.
  size_t take = kFirstProbe - probelen_ < n ? kFirstProbe - probelen_ : n;
  memcpy(probe_ + probelen_, p, take);
  probelen_ += take;
  *used = take;
  if (probelen_ < static_cast<size_t>(kPktHdrLen)) return kNeedMore;
  int32_t length = be16s(probe_);
  if (length <= 8) {
    // A binary header needs a body of more than two bytes behind it.
    code_ = -408;
    return kBad;
  }
  size_t body_from = kPktHdrLen;
  bool old_text = false;
  pkthdr h{};
  // Text requests are recognised by their first two characters read as a length: "sq" gives 29553
  // and "qv" gives 29046, both far above 2056.
  if (length > kPktMax) {
    if (memcmp(probe_, "qvrs", 4) == 0) {
      // An old text request: no header, the text starts at once.
      old_text = true;
      body_from = 0;
      h.length = kPktMax;  // bounded by its NUL, at most a whole packet
      // The version stays 0 from the cleared header, so pfu_accept sets peerver to 0 and
      // pfu_respond answers without a header.
      h.type = PKT_REQUEST;
    } else {
      if (probelen_ < static_cast<size_t>(kFirstProbe)) return kNeedMore;
      // "sq", then the header as 8 radix-64 characters.
      r64_decode(reinterpret_cast<const char*>(probe_ + 2), h.bytes, 8);
      pkthdr_unpack(&h);
      body_from = kFirstProbe;
    }
  } else {
    memcpy(h.bytes, probe_, kPktHdrLen);
    pkthdr_unpack(&h);
  }
  h.parsed = kPktHdrLen;
  if (h.type != PKT_REQUEST || h.length < 7 || h.length > kPktMax) {
    code_ = -408;
    return kBad;
  }
  // One byte more than the body of length - 6, which leaves room for the NUL that append writes
  // behind it.
  buf_ = pfu_newbuf(h.length - 5);
  if (buf_ == nullptr) {
    code_ = ASFERR_NOMEM;
    return kBad;
  }
  hdr_ = h;
  old_text_ = old_text;
  body_ = buf_->buff;
  want_ = h.length - kPktHdrLen;
  held_ = 0;
  started_ = true;
  // The probe may already hold body bytes. For a binary request with ten bytes collected, six are
  // the header and four go into the body here.
  return append(probe_ + body_from, probelen_ - body_from);
}

int FirstPacket::append(const unsigned char* p, size_t n) {
  if (old_text_) {
    // An old text request has no length: it ends with its NUL.
    const auto* nul = n > 0 ? static_cast<const unsigned char*>(memchr(p, '\0', n)) : nullptr;
    // The NUL counts as part of an old text body: 40 characters give held_ 41 and a header length
    // of 47.
    size_t part = nul != nullptr ? static_cast<size_t>(nul - p) + 1 : n;
    if (part > static_cast<size_t>(want_ - held_)) {
      code_ = -408;  // no end within a whole packet
      return kBad;
    }
    if (part < n) {
      code_ = -25595;  // bytes behind the request
      return kBad;
    }
    memcpy(body_ + held_, p, part);
    held_ += static_cast<int32_t>(part);
    if (nul == nullptr) return kNeedMore;
    hdr_.length = held_ + kPktHdrLen;
    want_ = held_;
  } else {
    if (n > static_cast<size_t>(want_ - held_)) {
      code_ = -25595;  // more than the header announced
      return kBad;
    }
    memcpy(body_ + held_, p, n);
    held_ += static_cast<int32_t>(n);
    if (held_ < want_) return kNeedMore;
  }
  body_[held_] = '\0';
  done_ = true;
  return kDone;
}

int FirstPacket::feed(const unsigned char* p, size_t n) {
  // A failure is final: later calls return kBad and the first code is kept.
  if (code_ != 0) return kBad;
  if (done_) {
    if (n == 0) return kDone;
    code_ = -25595;
    return kBad;
  }
  if (!started_) {
    size_t used = 0;
    int rc = start(p, n, &used);
    // When the shape is still unknown, start has taken all n bytes into the probe, so returning
    // here loses none.
    if (rc == kBad || (rc == kNeedMore && !started_)) return rc;
    p += used;
    n -= used;
    // Going through feed again sends leftover bytes to the done_ branch, which rejects them; with
    // none left it returns kDone.
    if (rc == kDone) return feed(p, n);
  }
  return append(p, n);
}

rscbufctl* FirstPacket::take() {
  if (!done_ || code_ != 0 || buf_ == nullptr) return nullptr;
  rscbufctl* b = buf_;
  // Ownership passes to the caller, and the null keeps the destructor from freeing the buffer.
  // header() stays valid afterwards, but body() is null.
  buf_ = nullptr;
  body_ = nullptr;
  b->p = b->buff;
  b->size = held_;
  return b;
}

// ---- accepting side ----

int pfu_accept(asfctl* ctl, ascrec* newrec, rscbufctl** request, asf::addrrec** addr) {
  if (request != nullptr) *request = nullptr;
  pfrec* lr = pfu_record(ctl);
  if (lr == nullptr) return -1;
  pfrec* nr = pfu_record_of(newrec);
  if (nr == nullptr) return asf_fail(ctl, ASFERR_NOASSOC, ctl->oserr);
  *nr = *lr;
  nr->state = PF_ACCEPTING;
  clear_areas(nr);
  if (asf::drv_accept(ctl, newrec, addr) != 0) {
    nr->state = PF_FAILED;
    return -1;
  }
  nr->state = PF_READREQ;
  // The receives must run on the new association while ctl keeps naming the listener, so a copy
  // with the new handle is used and finish carries its codes back.
  asfctl nc = *ctl;
  nc.ascid = newrec->handle;
  // A negative time-out asks for the default: a request gets three minutes.
  const int32_t timeout = ctl->timeout < 0 ? 180000 : ctl->timeout;
  FirstPacket fp;
  auto finish = [&](int rc) {
    ctl->asfcode = nc.asfcode;
    ctl->oserr = nc.oserr;
    memcpy(ctl->errstr, nc.errstr, sizeof ctl->errstr);
    return rc;
  };
  for (;;) {
    rscbufctl* b = nullptr;
    if (recv_with(&nc, &b, timeout) != 0) {
      if (nc.asfcode == ASF_WOULDBLOCK) nc.asfcode = -27001;
      nr->state = PF_FAILED;
      return finish(-1);
    }
    int r = fp.feed(b->p, static_cast<size_t>(b->size));
    // The request carries the password: nothing of it stays behind.
    explicit_bzero(b->buff, static_cast<size_t>(b->lbuff));
    b->size = 0;
    if (asf::asf_setbuf(newrec, asf::BUF_RECV, b) != 0) {
      nc.asfcode = -25567;
      nr->state = PF_FAILED;
      return finish(-1);
    }
    if (r == FirstPacket::kBad) {
      nc.asfcode = fp.code();
      nr->state = PF_FAILED;
      return finish(-1);
    }
    if (r == FirstPacket::kDone) break;
  }
  rscbufctl* body = fp.take();
  if (body == nullptr) {
    nc.asfcode = ASFERR_NOMEM;
    nr->state = PF_FAILED;
    return finish(-1);
  }
  nr->peerverbyte = fp.header().version;
  // The lower of the two versions wins. A listener at 60 and a peer at 50 give 50, which makes
  // pfu_respond use the old exchange.
  nr->peerver = fp.header().version < lr->peerver ? fp.header().version : lr->peerver;
  memset(&nr->area[1], 0, sizeof nr->area[1]);
  // The one state in which pfu_respond will send a reply.
  nr->state = PF_REQREAD;
  if (request != nullptr)
    *request = body;
  else
    pfu_freebuf(body);
  return finish(0);
}

int pfu_respond(asfctl* ctl, int32_t prefixclass, int32_t refuse, const rscbufctl* reply) {
  pfrec* rec = pfu_record(ctl);
  if (rec == nullptr) return -1;
  if (rec->state != PF_REQREAD) return asf_fail(ctl, ASFERR_BADSTATE, 0);
  ascrec* asc = asf::asf_lookup(ctl->ascid);
  const int32_t len = reply != nullptr ? reply->size : 0;
  const unsigned char* src = reply != nullptr ? reply->p : nullptr;
  if (len < 0 || (len > 0 && src == nullptr)) return asf_fail(ctl, ASFERR_BADPARAM, 0);
  rscbufctl* b = nullptr;
  if (asf::asf_getbuf(asc, asf::BUF_SEND, &b) != 0) return asf_fail(ctl, -25567, 0);
  b->p = b->buff + b->p_offset;
  b->size = 0;
  int32_t room = b->lbuff - b->p_offset;
  int32_t used = 0;
  if (rec->peerver >= kOldVersion) {
    pkthdr h{};
    h.length = len + kPktHdrLen;
    h.type = refuse ? PKT_REFUSE : PKT_ACCEPT;
    h.version = rec->peerver & 0xFF;
    // The field is a signed 16-bit number, so a larger buffer size is capped at 32767.
    h.extra = b->lbuff > 0x7FFF ? 0x7FFF : b->lbuff;
    if (h.length > kPktMax || pfu_hdr(1, b, &h) != 0) {
      asf::asf_setbuf(asc, asf::BUF_SEND, b);
      return fail_state(rec, ctl, -25595);
    }
    room += kPktHdrLen;
    used = kPktHdrLen;
  } else if (!refuse && (prefixclass == CLASS_1 || prefixclass == CLASS_2)) {
    // These are the prefixes pfu_oldreply looks for: two words of 15 for class 1, one for class 2.
    // An old refusal, or another class, goes out as the bare reply bytes.
    static const unsigned char prefix[4] = {0x00, 0x0F, 0x00, 0x0F};
    used = prefixclass == CLASS_1 ? 4 : 2;
    memcpy(b->p, prefix, static_cast<size_t>(used));
  }
  rec->state = PF_REPLYING;
  int32_t sent = 0;
  // Runs at least once, so an empty reply still sends its header or prefix. Later buffers carry
  // reply bytes only, which is why used drops to 0.
  for (;;) {
    int32_t n = len - sent < room - used ? len - sent : room - used;
    if (n > 0) memcpy(b->p + used, src + sent, static_cast<size_t>(n));
    sent += n;
    b->size = used + n;
    if (asf::drv_send(ctl, b) != 0) {
      rec->state = PF_FAILED;
      return -1;
    }
    if (sent >= len) break;
    if (asf::asf_getbuf(asc, asf::BUF_SEND, &b) != 0) return fail_state(rec, ctl, -25567);
    b->p = b->buff + b->p_offset;
    room = b->lbuff - b->p_offset;
    used = 0;
  }
  memset(&rec->area[0], 0, sizeof rec->area[0]);
  if (!refuse) {
    rec->state = PF_OPEN;
    return 0;
  }
  rec->state = PF_REFUSED;
  // Give the peer a moment to read the refusal before the association goes.
  rscbufctl* rb = nullptr;
  recv_with(ctl, &rb, ctl->timeout == -1 ? 0 : ctl->timeout);
  if (rb != nullptr) asf::asf_setbuf(asc, asf::BUF_RECV, rb);
  // A time-out or a closed peer during this short wait is no failure of the refusal, which has
  // already been sent.
  ctl->asfcode = 0;
  ctl->oserr = 0;
  // Leaves the association to be closed with code 10; pfu_close turns down a release in this
  // state.
  rec->state = PF_FAILED;
  return 0;
}

// ---- other operations ----

int pfu_close(asfctl* ctl, int32_t code, rscbufctl* last) {
  pfrec* rec = pfu_record(ctl);
  if (rec == nullptr) return -1;
  // A refused client handshake has already closed the driver's side in readreply, so only the
  // state changes; a second close does nothing as well.
  if (rec->state == PF_REFUSED || rec->state == PF_CLOSED) {
    rec->state = PF_CLOSED;
    return 0;
  }
  // The abortive bit is masked off first, so 0x800A counts as 10. An abort is allowed from other
  // states and ignores last; a release needs an open association.
  if ((code & ~ASF_ABORTIVE) != 10) {
    if (rec->state != PF_OPEN) return asf_fail(ctl, ASFERR_BADPARAM, 0);
    if (last != nullptr) {
      rec->state = PF_SENDLAST;
      if (asf::drv_send(ctl, last) != 0) {
        rec->state = PF_FAILED;
        return -1;
      }
    }
  }
  rec->state = PF_CLOSED;
  return asf::drv_close(ctl, code);
}

int pfu_interrupt(asfctl* ctl) {
  pfrec* rec = pfu_record(ctl);
  if (rec == nullptr) return -1;
  ascrec* asc = asf::asf_lookup(ctl->ascid);
  if (rec->state != PF_OPEN || asc->kind != asf::KIND_CLIENT) return asf_fail(ctl, ASFERR_NOASSOC, 0);
  rscbufctl* b = nullptr;
  if (asf::asf_getbuf(asc, asf::BUF_SEND | asf::BUF_URGENT, &b) != 0) return asf_fail(ctl, -25567, 0);
  b->p = b->buff;
  b->p[0] = 0x42;  // "B"
  b->size = 1;
  return asf::drv_sendurg(ctl, b);
}

int pfu_listen(asfctl* ctl, asf::drvreq* target, int32_t flags, int32_t version) {
  pfrec* rec = pfu_record(ctl);
  if (rec == nullptr) return -1;
  clear_areas(rec);
  if (flags != 0x10) return asf_fail(ctl, -25557, 0);
  rec->state = PF_LISTEN;
  // pfu_accept copies this into each new record as the upper limit for the agreed version.
  rec->peerver = version;
  if (asf::drv_listen(ctl, target, 0) != 0) {
    rec->state = PF_FAILED;
    return -1;
  }
  return 0;
}

int pfu_control(asfctl* ctl, void* option) {
  if (pfu_record(ctl) == nullptr) return -1;
  auto* o = static_cast<asfp_option*>(option);
  if (o != nullptr && (o->code == 2 || o->code == 258)) return 0;
  return asf::drv_control(ctl, option);
}

// The 12 bytes are written before the driver's part because pfu_import reads them in that order.
// The state becomes PF_EXPORTED only after both parts are written, so a failure leaves it as it
// was.
int pfu_export(asfctl* ctl, asf::marbuf* m) {
  pfrec* rec = pfu_record(ctl);
  if (rec == nullptr) return -1;
  auto* p = static_cast<unsigned char*>(asf::mar_reserve(m, 12, nullptr));
  if (p == nullptr) return asf_fail(ctl, -25557, errno);
  put32le(p, rec->state);
  put32le(p + 4, rec->peerver);
  put32le(p + 8, rec->peerverbyte);
  if (asf::drv_export(ctl, m) != 0) return -1;
  rec->state = PF_EXPORTED;
  return 0;
}

int pfu_import(asfctl* ctl, asf::marbuf* m) {
  pfrec* rec = pfu_record(ctl);
  if (rec == nullptr) return -1;
  auto* p = static_cast<unsigned char*>(asf::mar_reserve(m, 12, nullptr));
  if (p == nullptr) return asf_fail(ctl, -25557, errno);
  // Held back until the driver's import has succeeded; until then the record shows PF_IMPORTING,
  // and PF_FAILED if it goes wrong.
  int32_t state = get32le(p);
  rec->state = PF_IMPORTING;
  rec->peerver = get32le(p + 4);
  rec->peerverbyte = get32le(p + 8);
  // The areas hold pointers and progress of a handshake, which are not part of the 12 bytes, so
  // the record starts with them empty.
  clear_areas(rec);
  if (asf::drv_import(ctl, m) != 0) {
    rec->state = PF_FAILED;
    return -1;
  }
  rec->state = state;
  return 0;
}

int pfu_init(asfctl*) { return 0; }
int pfu_term(asfctl*) { return 0; }

}  // namespace qvr::sqli
