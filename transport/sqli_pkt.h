// The SQLI packet layer: the 6-byte packet header, the client's handshake
// (send the connection request, read the reply) as a small state machine,
// the accepting side's reading of the first packet and the sending of the
// reply, and the close, interrupt, listen and hand-over steps of the same
// record. Every byte goes through the driver switch and the association's
// buffer slots; after the handshake the data bypass this layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "transport/asfint.h"

namespace qvr::sqli {

inline constexpr int kPktHdrLen = 6;
inline constexpr int kPktMax = 2056;       // a whole packet, header included
inline constexpr int kProtoVersion = 60;   // this library's protocol version
inline constexpr int kOldVersion = 60;     // peers below this speak the old exchange

// Header types; 8 and 9 never travel (old-style accept and refuse after
// conversion).
enum : int32_t { PKT_REQUEST = 1, PKT_ACCEPT = 2, PKT_REFUSE = 3, PKT_OLDACCEPT = 8, PKT_OLDREFUSE = 9 };

// Request forms and reply classes (pfu_connect's class-and-form word).
enum : int32_t { CLASS_1 = 1, CLASS_2 = 2, CLASS_4 = 4, FORM_TEXT = 256, FORM_BINARY = 512 };

// pfrec states.
enum : int32_t {
  PF_LISTEN = 1,
  PF_SENDFIRST = 10,
  PF_SENDREST = 11,
  PF_READREPLY = 12,
  PF_REFUSED = 13,
  PF_ACCEPTING = 15,
  PF_READREQ = 16,
  PF_REQREAD = 17,
  PF_REPLYING = 18,
  PF_OPEN = 20,
  PF_SENDLAST = 40,
  PF_CLOSED = 50,
  PF_EXPORTED = 60,
  PF_IMPORTING = 61,
  PF_FAILED = 100,
};

// The packet header, parsed or to be written. bytes holds the six bytes as
// they travel; parsed counts those read so far (mode 2 of pfu_hdr).
struct pkthdr {
  int32_t parsed;
  unsigned char bytes[kPktHdrLen];
  int32_t length;   // the whole packet, header included (signed 16 bits)
  int32_t type;
  int32_t version;
  int32_t extra;    // signed 16 bits
};

// Writes the header's six bytes from its fields.
void pkthdr_pack(pkthdr* h);
// Sets the fields from the six bytes (length and extra sign-extended).
void pkthdr_unpack(pkthdr* h);

// One operation area of the protocol record (cleared as a whole).
struct pfarea {
  asf_asyncfn savedfn;
  rscbufctl* reqbuf;     // connect: the request; accept: the request read
  rscbufctl** output;    // where the reply (or request) buffer is handed back
  rscbufctl* curbuf;     // the send or receive buffer held now
  int32_t sent;          // request bytes sent so far
  int32_t word;          // cleared at connect
  int32_t form;          // FORM_TEXT or FORM_BINARY
  int32_t cls;           // CLASS_1, CLASS_2 or CLASS_4
  pkthdr hdr;
};

// The protocol-family record of one association, inside its driver work
// area. Area 0 is the sending side of the handshake, area 1 the receiving
// side.
struct pfrec {
  int32_t state;
  int32_t peerver;      // listener: own version; connection: the agreed version, 0 below 60
  int32_t peerverbyte;  // the version byte of the peer's header
  int32_t reserved;
  pfarea area[2];
};

// The association's protocol record, or null with asfcode -25546 when the
// control block names no association with a driver work area.
pfrec* pfu_record(asfctl* ctl);
pfrec* pfu_record_of(asf::ascrec* rec);

// Mode 1: writes the six header bytes in front of the buffer's data (the
// data pointer moves back 6, the size grows by 6); -1 when that would leave
// the buffer. Mode 2: reads header bytes from the data (all six at once
// when none were read yet and six are there, else byte by byte, the count
// kept in h across calls); the data pointer and size move past what was
// read; 0 when the six bytes are complete, -1 while incomplete.
int pfu_hdr(int mode, rscbufctl* buf, pkthdr* h);

// Converts an old-style reply (no header) into the packet form: rec's
// receive area gives the class; h holds what was parsed, before the count
// of header bytes parsed before this buffer. Returns 0 after a conversion
// (a resulting type 0 is refused by the caller), -1 when it declines.
int pfu_oldreply(pfrec* rec, pkthdr* h, int32_t before, rscbufctl* buf);

// Client handshake. clsform: the reply class (low byte) or-ed with the
// request form (FORM_TEXT / FORM_BINARY); version: the protocol version
// asked for (below 60: the old exchange, no header). On success *reply
// receives a new buffer holding the reply body (length - 6 bytes, may be
// empty); the caller frees it with pfu_freebuf. The drivers complete each
// step before they return, so the handshake always runs to its end in the
// calling thread, whatever the control block's flags. Returns 0 when
// complete, -1 on failure or refusal (asfcode 7, the association already
// closed; *reply still holds the refusal's body).
int pfu_connect(asfctl* ctl, int32_t clsform, asf::drvreq* target, int32_t version, rscbufctl* request,
                rscbufctl** reply);
// The handshake state machine: runs the steps from the record's state until
// the handshake is open, refused or failed.
void pfu_step(asfctl* ctl, asfreq* req);

// Accepting side: accepts one connection on the listening association of
// ctl, sets up newrec (which must carry a driver work area) and reads its
// first request into a new buffer at *request (the body without any
// header, NUL-terminated behind its length). *addr receives the driver's
// address record (the caller frees it with asf::drv_freeaddr). 0 or -1.
int pfu_accept(asfctl* ctl, asf::ascrec* newrec, rscbufctl** request, asf::addrrec** addr);
// Sends the reply on an association in state 17: prefix class 1 or 2 for
// old-style replies; refuse non-zero sends a refusal. 0 or -1.
int pfu_respond(asfctl* ctl, int32_t prefixclass, int32_t refuse, const rscbufctl* reply);

// Closes (code 9 release, 10 abort; bit 0x8000 abortive); a last buffer is
// sent first when given. 0 or -1.
int pfu_close(asfctl* ctl, int32_t code, rscbufctl* last);
// Sends the urgent byte 0x42 on an open client association; -1 otherwise.
int pfu_interrupt(asfctl* ctl);
// Listens on the target: listen flags must be 0x10; version is the own one.
int pfu_listen(asfctl* ctl, asf::drvreq* target, int32_t flags, int32_t version);
// Options 2 and 258 do nothing; others go to the driver.
int pfu_control(asfctl* ctl, void* option);
// Hand-over: 12 bytes (state, peer version, peer version byte) then the
// driver's part.
int pfu_export(asfctl* ctl, asf::marbuf* m);
int pfu_import(asfctl* ctl, asf::marbuf* m);
int pfu_init(asfctl* ctl);
int pfu_term(asfctl* ctl);

// A buffer record with its own data area of n bytes (p = buff, size n), or
// null; freed with pfu_freebuf (null allowed).
rscbufctl* pfu_newbuf(int32_t n);
void pfu_freebuf(rscbufctl* b);

// ---- the first packet of a connection, as the accepting side reads it ----

// Reads the first request packet from the bytes as they arrive (any split).
// feed() takes the next received bytes and returns kNeedMore, kDone or
// kBad. On kDone body() is the request (length - 6 bytes, NUL-terminated
// behind) and header() its header (type 1, the peer's version). kBad leaves
// code() -408 (not an SQLI request) or -25595 (more bytes than announced).
class FirstPacket {
 public:
  enum : int { kNeedMore = 0, kDone = 1, kBad = -1 };
  FirstPacket() = default;
  ~FirstPacket();
  FirstPacket(const FirstPacket&) = delete;
  FirstPacket& operator=(const FirstPacket&) = delete;

  int feed(const unsigned char* p, size_t n);
  const pkthdr& header() const { return hdr_; }
  const unsigned char* body() const { return body_; }
  int32_t body_len() const { return held_; }
  int32_t code() const { return code_; }
  // Hands the body over as a buffer record (pfu_freebuf frees it); null
  // before kDone or when no memory (-406 in code()).
  rscbufctl* take();

 private:
  int start(const unsigned char* p, size_t n, size_t* used);
  int append(const unsigned char* p, size_t n);
  pkthdr hdr_{};
  unsigned char probe_[10] = {};
  size_t probelen_ = 0;
  bool started_ = false;
  bool done_ = false;
  bool old_text_ = false;
  int32_t code_ = 0;
  rscbufctl* buf_ = nullptr;
  unsigned char* body_ = nullptr;
  int32_t held_ = 0;
  int32_t want_ = 0;
};

}  // namespace qvr::sqli
