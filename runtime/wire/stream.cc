// The SQLI message stream: field writers and readers over the send and
// receive buffers of a connection's association, the flush and refill through
// the transport's data requests, the busy callback while the thread waits,
// and the exported stream entries on the current connection.
#include "runtime/wire/endian.h"
#include "runtime/wire/stream.h"

#include <string.h>

#include "runtime/core/cxlib.h"
#include "common/export.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/wire/trace.h"
#include "qvr/sqlerr.h"
#include "runtime/core/guard.h"

using qvr::load_be16;
using qvr::load_be32;
using qvr::store_be16;
using qvr::store_be32;

namespace {

// Reports the transport status held in the stream's control block.
void report_transport(sqlstream* s) {
  asfctl& c = s->ctl;
  // The text is cut at the array's last byte before it is used as a string, so a message that
  // fills the whole field still ends.
  c.errstr[sizeof c.errstr - 1] = '\0';
  // A failed call that left no code is still reported as an error, under ASFERR_NOASSOC.
  sqseterrtext(c.asfcode != 0 ? c.asfcode : ASFERR_NOASSOC, c.oserr, c.errstr[0] ? c.errstr : nullptr);
}

// The receive-failure flag of the thread that uses the stream.
void set_recvfail(sqlstream* s) {
  OSTCB* t = s->tcb != nullptr ? s->tcb : ostcbget();
  if (t != nullptr) t->recvfail = 1;
}

}  // namespace

// ---- transport requests ----

int sqgetsndbuf(sqlstream* s) {
  // On success only the buffer, its data and its room are set. sndstart and sndcur are left to the
  // caller, because sqstreaminit and sqflush each point them at the new data themselves.
  asfreq r;
  qvr::asf_reqclear(&r, ASF_GETSNDBUF);
  int rc = qvr::asf_call(&s->ctl, &r);
  rscbufctl* b = r.u.buf.buf;
  if (rc == 0 && b != nullptr && b->p != nullptr && b->size >= 0) {
    s->sndbuf = b;
    s->snddata = b->p;
    s->sndroom = b->size;
    return 0;
  }
  report_transport(s);
  // With no buffer and no room, a later write finds sndroom 0 and calls sqflush, which fails on
  // the null sndbuf. The bytes are dropped instead of landing in a buffer the stream no longer
  // holds.
  s->sndbuf = nullptr;
  s->snddata = nullptr;
  s->sndroom = 0;
  s->sndstart = s->sndcur = nullptr;
  return -1;
}

// Offers the bytes from sndstart to sndcur once and leaves retrying to sqflush. When the transport
// would block, it has moved b->p past what it took: of 100 pending bytes with 40 taken, sndstart
// advances by 40 and the next call offers 60. Other failures are reported here, so callers only
// pass the -1 on.
int sqsend(sqlstream* s) {
  rscbufctl* b = s->sndbuf;
  if (b == nullptr) return -1;
  b->p = s->sndstart;
  b->size = static_cast<int32_t>(s->sndcur - s->sndstart);
  asfreq r;
  qvr::asf_reqclear(&r, ASF_SEND);
  r.u.data.len = -1;
  r.u.data.buf = b;
  if (qvr::asf_call(&s->ctl, &r) == 0) return 0;
  if (s->ctl.asfcode == ASF_WOULDBLOCK) {
    // Only what the transport did not accept is sent again.
    unsigned char* p = b->p;
    if (p >= s->sndstart && p <= s->sndcur) s->sndstart = p;
  } else {
    report_transport(s);
  }
  return -1;
}

// Makes one receive request and records the buffer, but does not set rcvcur; getbytes does that
// before it reads. An empty buffer counts as success, so the caller must test rcvavail again.
int sqrecv(sqlstream* s) {
  asfreq r;
  qvr::asf_reqclear(&r, ASF_RECV);
  r.u.data.len = -1;
  int rc = qvr::asf_call(&s->ctl, &r);
  rscbufctl* b = r.u.data.buf;
  if (rc == 0) {
    if (b != nullptr && b->size >= 0 && (b->size == 0 || b->p != nullptr)) {
      s->rcvbuf = b;
      s->rcvdata = b->p;
      s->rcvavail = b->size;
      return 0;
    }
    // A transport that reports success without a usable buffer is broken.
    s->ctl.asfcode = ASFERR_BADPARAM;
  }
  // Would-block is not an error to report, since getbytes clears it and asks again.
  if (s->ctl.asfcode != ASF_WOULDBLOCK) report_transport(s);
  return -1;
}

int sqrelrcvbuf(sqlstream* s) {
  if (s->rcvbuf == nullptr) return 0;
  asfreq r;
  qvr::asf_reqclear(&r, ASF_RELRCVBUF);
  r.u.buf.buf = s->rcvbuf;
  if (qvr::asf_call(&s->ctl, &r) == 0) return 0;
  report_transport(s);
  return -1;
}

// Runs the connection's callback only while a reply is pending. *last changes only when the
// callback really ran, so -1 tells the caller that phase 1 has not been announced. Each call also
// puts the connection's timeout into the control block, which is why the callers set it back to -1
// when they finish.
void sqbusycb(int phase, int* last, sqlstream* s) {
  if (s->replypending == nullptr || *s->replypending == 0) return;
  sqlconn* c = s->conn;
  if (c == nullptr || c->brkcallback == nullptr) return;
  c->brkcallback(phase);
  *last = phase;
  s->ctl.timeout = c->brktimeout;
}

void sqendhook(sqlstream*) {}

// Sends what is pending, retrying while the transport would block, then obtains a fresh buffer for
// the writers. With nothing pending the send request is still made, but it is neither counted nor
// traced.
int sqflush(sqlstream* s) {
  int32_t n = sqpending(s);
  if (n > 0) ++s->flushes;
  // Traced before the send, because a partly accepted send moves sndstart and the start of the
  // message would be missing from the trace.
  if (n > 0 && tracemodeget() != TRACE_OFF) tracesend(s->sndstart, n, s->tcb, s);
  int last = -1;
  int rc;
  for (;;) {
    if (s->sndbuf == nullptr) {  // a refused request 16 was reported then
      rc = -1;
      break;
    }
    if (last == -1) sqbusycb(1, &last, s);
    rc = sqsend(s);
    if (rc == 0 || s->ctl.asfcode != ASF_WOULDBLOCK) break;
    sqbusycb(2, &last, s);
    s->ctl.asfcode = 0;
  }
  if (rc == 0) {
    // The buffer just sent is not written to again. Writers depend on the new one, as sqputbytes
    // goes on at sndcur with the new sndroom right after a flush.
    rc = sqgetsndbuf(s);
    if (rc == 0) s->sndstart = s->sndcur = s->snddata;
  }
  sqbusycb(0, &last, s);
  // Phase 0 has just stored the callback's timeout again, so this reset must come after it.
  s->ctl.timeout = -1;
  return rc;
}

// Puts the stream in its starting state. With rcvavail 0 the first read goes to the transport, and
// a send buffer already held is kept and emptied.
int sqstreaminit(sqlstream* s) {
  s->ctl.flags = ASF_SYNC;
  s->ctl.timeout = -1;
  s->rcvdata = s->rcvstart = s->rcvcur = nullptr;
  s->rcvbuf = nullptr;
  s->rcvavail = 0;
  int rc = 0;
  if (s->sndbuf == nullptr) {
    rc = sqgetsndbuf(s);
  } else if (s->sndcur != nullptr && s->snddata != nullptr) {
    // Room is regained from snddata, not sndstart, which a partial send may have moved. With 300
    // bytes written and 700 free, the room becomes 1000 again.
    s->sndroom += static_cast<int32_t>(s->sndcur - s->snddata);  // bytes not sent are dropped
  }
  s->sndstart = s->sndcur = s->snddata;
  return rc;
}

// ---- writers ----

void sqputbytes(const void* data, int n, sqlstream* s) {
  // Splits data over as many buffers as it needs: 10 bytes with room for 4 put 4 in this buffer,
  // flush, and put 6 in the next. The writers below fall back on it when a value does not fit
  // whole.
  const unsigned char* d = static_cast<const unsigned char*>(data);
  while (n > 0) {
    if (s->sndroom <= 0) {
      // The second test covers a new buffer of size 0, which sqgetsndbuf accepts; without it the
      // loop would never end. The bytes left over are dropped.
      if (sqflush(s) != 0 || s->sndroom <= 0) return;  // reported by the flush
    }
    int k = n < s->sndroom ? n : s->sndroom;
    cx_memcpy(s->sndcur, d, static_cast<size_t>(k));
    s->sndcur += k;
    s->sndroom -= k;
    d += k;
    n -= k;
  }
}

void sqputstr(const void* data, int n, sqlstream* s) { sqputbytes(data, n, s); }

void sqputbyte(int b, sqlstream* s) {
  if (s->sndroom >= 1) {
    *s->sndcur++ = static_cast<unsigned char>(b);
    s->sndroom -= 1;
    return;
  }
  unsigned char c = static_cast<unsigned char>(b);
  sqputbytes(&c, 1, s);
}

// Only the low 16 bits go out, high byte first. 40000 is sent as 0x9C40, which sqgetushort reads
// as 40000 and sqgetshort as -25536.
void sqputshort(int v, sqlstream* s) {
  if (s->sndroom >= 2) {
    store_be16(s->sndcur, static_cast<uint16_t>(v));
    s->sndcur += 2;
    s->sndroom -= 2;
    return;
  }
  unsigned char b[2];
  store_be16(b, static_cast<uint16_t>(v));
  sqputbytes(b, 2, s);
}

void sqputsmint(int v, sqlstream* s) { sqputshort(v, s); }

void sqputlong(int32_t v, sqlstream* s) {
  if (s->sndroom >= 4) {
    store_be32(s->sndcur, static_cast<uint32_t>(v));
    s->sndcur += 4;
    s->sndroom -= 4;
    return;
  }
  unsigned char b[4];
  store_be32(b, static_cast<uint32_t>(v));
  sqputbytes(b, 4, s);
}

// Narrows to a float and sends its bytes in the machine's own order, unlike the integers, which go
// big-endian. sqgetflt reads them back the same way.
void sqputflt(double v, sqlstream* s) {
  float f = static_cast<float>(v);
  unsigned char b[4];
  __builtin_memcpy(b, &f, 4);
  sqputbytes(b, 4, s);
}

void sqputdbl(double v, sqlstream* s) {
  unsigned char b[8];
  __builtin_memcpy(b, &v, 8);
  sqputbytes(b, 8, s);
}

void sqputpadbyte(sqlstream* s) { sqputbyte(0, s); }

// Keeps the stream on even lengths: 5 bytes are followed by a zero byte, 6 are not. sqgetpad and
// sqskip consume the same pad.
void sqputpad(const void* data, int n, sqlstream* s) {
  if (n <= 0) return;
  sqputbytes(data, n, s);
  if (n & 1) sqputpadbyte(s);
}

// The count leaves out the pad, so 5 bytes take 8 on the wire: the short 5, the data and one zero.
// A negative n is sent as an empty value.
void sqputcnt(const void* data, int n, sqlstream* s) {
  if (n < 0) n = 0;
  if (n > 0xFFFF) {
    // The count field cannot say this; writing it would desynchronise the
    // stream, so nothing is written and the statement fails.
    sqsetcode(qvr::sqlerr::kTextTooLong);
    return;
  }
  sqputshort(n, s);
  sqputpad(data, n, s);
}

// The value fills the first four bytes in machine order and the other four stay zero, without sign
// extension: -1 goes out as four 0xFF bytes and four zeros. sqgetlong8 uses only the first four.
void sqputlong8(int32_t v, sqlstream* s) {
  unsigned char b[8] = {};
  __builtin_memcpy(b, &v, 4);
  sqputbytes(b, 8, s);
}

void sqputdecstored(const unsigned char* stored, int n, sqlstream* s) { sqputcnt(stored, n, s); }

void sqputdec(const dec_rec* v, sqlstream* s) {
  unsigned char stored[SQ_DECSTORED_MAX] = {0};
  // A null pointer or a digit count outside 0 to DECSIZE sends a single zero byte. Otherwise the
  // stored form is one byte longer than the digit count, so ndgts 3 gives n = 4.
  int n = 1;
  if (v != nullptr && v->ndgts >= 0 && v->ndgts <= DECSIZE) {
    n = v->ndgts + 1;
    stdecimal(v, stored, n);
  }
  sqputcnt(stored, n, s);
}

// Packs the descriptor field by field, so padding inside the struct never reaches the wire. The
// offsets add up as 4 bytes of shorts, 28 of longs, 8 of shorts and 16 of longs, 56 in all;
// sqgetblob and sqskipblob must keep the same layout.
void sqputblob(const blobdesc* d, sqlstream* s) {
  unsigned char b[56];
  store_be16(b + 0, static_cast<uint16_t>(d->s0));
  store_be16(b + 2, static_cast<uint16_t>(d->s1));
  for (int i = 0; i < 7; ++i) store_be32(b + 4 + 4 * i, static_cast<uint32_t>(d->l[i]));
  for (int i = 0; i < 4; ++i) store_be16(b + 32 + 2 * i, static_cast<uint16_t>(d->s[i]));
  for (int i = 0; i < 4; ++i) store_be32(b + 40 + 4 * i, static_cast<uint32_t>(d->t[i]));
  sqputbytes(b, 56, s);
}

// ---- readers ----

namespace {

// The body of sqgetbytes; false when a receive failed (dest then holds 0xFF
// bytes from where the data stopped).
bool getbytes(void* dest, int n, sqlstream* s) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  bool ok = true;
  int last = -1;
  // Copies what is buffered and refills when it runs out, so a value may span several receives.
  // After a refill the loop tests rcvavail again, because the new buffer can be empty.
  while (n > 0) {
    if (s->rcvavail <= 0) {
      if (last == -1) sqbusycb(1, &last, s);
      if (sqrecv(s) != 0) {
        if (s->ctl.asfcode == ASF_WOULDBLOCK) {
          sqbusycb(2, &last, s);
          // Clears the would-block code so that the next receive starts without the old status.
          s->ctl.asfcode = 0;
          continue;
        }
        // Broken association: the reader sees 0xFF bytes.
        cx_memset(d, 0xFF, static_cast<size_t>(n));
        set_recvfail(s);
        sqbusycb(0, &last, s);
        ok = false;
        break;
      }
      s->rcvcur = s->rcvstart = s->rcvdata;
      if (tracemodeget() != TRACE_OFF) tracerecv(s->rcvavail, s->rcvstart, s->tcb, s);
      sqbusycb(0, &last, s);
      continue;
    }
    int k = n < s->rcvavail ? n : s->rcvavail;
    cx_memcpy(d, s->rcvcur, static_cast<size_t>(k));
    s->rcvcur += k;
    s->rcvavail -= k;
    d += k;
    n -= k;
  }
  s->ctl.timeout = -1;
  return ok;
}

}  // namespace

// The outcome is not returned. After a broken receive the caller sees 0xFF bytes and the thread's
// recvfail flag is set; a short then reads as -1 through sqgetshort and as 65535 through
// sqgetushort.
void sqgetbytes(void* dest, int n, sqlstream* s) { (void)getbytes(dest, n, s); }

int sqgetbyte(sqlstream* s) {
  unsigned char b;
  if (s->rcvavail >= 1) {
    b = *s->rcvcur++;
    s->rcvavail -= 1;
    return b;
  }
  sqgetbytes(&b, 1, s);
  return b;
}

int sqgetushort(sqlstream* s) {
  if (s->rcvavail >= 2) {
    uint16_t v = load_be16(s->rcvcur);
    s->rcvcur += 2;
    s->rcvavail -= 2;
    return v;
  }
  unsigned char b[2];
  sqgetbytes(b, 2, s);
  return load_be16(b);
}

int sqgetshort(sqlstream* s) { return static_cast<int16_t>(sqgetushort(s)); }

int32_t sqgetlong(sqlstream* s) {
  if (s->rcvavail >= 4) {
    uint32_t v = load_be32(s->rcvcur);
    s->rcvcur += 4;
    s->rcvavail -= 4;
    return static_cast<int32_t>(v);
  }
  unsigned char b[4];
  sqgetbytes(b, 4, s);
  return static_cast<int32_t>(load_be32(b));
}

double sqgetflt(sqlstream* s) {
  unsigned char b[4];
  sqgetbytes(b, 4, s);
  float f;
  __builtin_memcpy(&f, b, 4);
  return f;
}

double sqgetdbl(sqlstream* s) {
  unsigned char b[8];
  sqgetbytes(b, 8, s);
  double d;
  __builtin_memcpy(&d, b, 8);
  return d;
}

int32_t sqgetlong8(sqlstream* s) {
  unsigned char b[8];
  sqgetbytes(b, 8, s);
  int32_t v;
  __builtin_memcpy(&v, b, 4);
  return v;
}

void sqskippadbyte(sqlstream* s) { (void)sqgetbyte(s); }

void sqgetpad(void* dest, int n, sqlstream* s) {
  if (n <= 0) return;
  sqgetbytes(dest, n, s);
  if (n & 1) sqskippadbyte(s);
}

// Skips n bytes and the pad of an odd n, so 5 consumes 6. Callers must not skip the pad
// themselves.
void sqskip(int n, sqlstream* s) {
  if (n <= 0) return;
  // Held in 64 bits because the largest int is odd, and adding its pad would overflow an int.
  int64_t left = static_cast<int64_t>(n) + (n & 1);
  unsigned char scratch[128];
  while (left > 0) {
    // Goes in steps of at most 128 bytes, the size of scratch: 200 is skipped as 128 and 72. A
    // step that is not wholly buffered is read into scratch, which refills the buffer on the way.
    int k = left < static_cast<int64_t>(sizeof scratch) ? static_cast<int>(left) : static_cast<int>(sizeof scratch);
    if (s->rcvavail >= k) {  // straight from the buffer
      s->rcvcur += k;
      s->rcvavail -= k;
    } else if (!getbytes(scratch, k, s)) {
      return;  // the association broke: nothing more will come
    }
    left -= k;
  }
}

void sqskipshorts(int n, sqlstream* s) {
  if (n <= 0) return;
  int64_t b = 2 * static_cast<int64_t>(n);
  while (b > 0) {  // 2n may not fit an int
    // Each step is even, so sqskip adds no pad between the pieces.
    int k = b > 0x40000000 ? 0x40000000 : static_cast<int>(b);
    sqskip(k, s);
    b -= k;
  }
}

// Skips n values, each a run of chunks made of the code 39, a length and padded data, ended by a
// chunk of length 0. Another code gives -1 and has already been consumed. A broken receive reads
// as -1 and so ends the loop too.
int sqskipchunks(int n, sqlstream* s) {
  for (int i = 0; i < n; ++i) {
    for (;;) {
      if (sqgetshort(s) != 39) return -1;
      int len = sqgetshort(s);
      if (len == 0) break;
      // The length is read signed, so one above 32767 arrives negative and is refused.
      if (len < 0) return qvr::sqlerr::kProtocol;
      sqskip(len, s);
    }
  }
  return 0;
}

// The area must hold SQ_DECSTORED_MAX bytes. A longer value is skipped with its pad, so the stream
// stands at the next field even though an error is returned. A length of 0 returns 0 and leaves
// the area as it was.
int sqgetdecstored(unsigned char* area, sqlstream* s) {
  int n = sqgetushort(s);
  if (n > SQ_DECSTORED_MAX) {
    sqskip(n, s);
    return qvr::sqlerr::kProtocol;
  }
  sqgetpad(area, n, s);
  return n;
}

int sqgetdec(dec_rec* out, sqlstream* s) {
  unsigned char area[SQ_DECSTORED_MAX] = {0};
  int n = sqgetdecstored(area, s);
  if (n < 0) {
    // A refused value leaves a null decimal in *out, so the caller never finds it unset.
    out->pos = DECPOSNULL;
    out->exp = 0;
    out->ndgts = 0;
    return n;
  }
  return lddecimal(area, n, out);
}

void sqgetblob(blobdesc* d, sqlstream* s) {
  unsigned char b[56];
  sqgetbytes(b, 56, s);
  d->s0 = static_cast<int16_t>(load_be16(b + 0));
  d->s1 = static_cast<int16_t>(load_be16(b + 2));
  for (int i = 0; i < 7; ++i) d->l[i] = static_cast<int32_t>(load_be32(b + 4 + 4 * i));
  for (int i = 0; i < 4; ++i) d->s[i] = static_cast<int16_t>(load_be16(b + 32 + 2 * i));
  for (int i = 0; i < 4; ++i) d->t[i] = static_cast<int32_t>(load_be32(b + 40 + 4 * i));
}

void sqskipblob(sqlstream* s) { sqskip(56, s); }

// ---- the current connection's stream and the exported entries ----

sqlstream* sqcurstream() {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr || ctx->curconn == nullptr) return nullptr;
  return ctx->curconn->stream;
}

// Each entry returns -1 when the thread has no context or no current
// connection; else the value read, or 0.
QVR_API int service2() try {
  sqlstream* s = sqcurstream();
  // -1 can also be the value read, and is what a broken receive yields.
  return s != nullptr ? sqgetshort(s) : -1;
} catch (...) { return -1; }

QVR_API int service3() try {
  sqlstream* s = sqcurstream();
  if (s == nullptr) return -1;
  // The result is not passed on: 0 only says that there was a stream, and a failed send shows in
  // the reported error.
  sqflush(s);
  return 0;
} catch (...) { return -1; }

QVR_API int service4(const char* data, int n) try {
  sqlstream* s = sqcurstream();
  if (s == nullptr) return -1;
  // Sent as it stands; service12 is the entry that adds the pad byte for an odd length.
  if (data != nullptr) sqputbytes(data, n, s);
  return 0;
} catch (...) { return -1; }

QVR_API int service5(int16_t v) try {
  sqlstream* s = sqcurstream();
  if (s == nullptr) return -1;
  sqputsmint(v, s);
  return 0;
} catch (...) { return -1; }

QVR_API int service6(int16_t v) try {
  sqlstream* s = sqcurstream();
  if (s == nullptr) return -1;
  sqputshort(v, s);
  return 0;
} catch (...) { return -1; }

QVR_API int service8(char* dest, int n) try {
  sqlstream* s = sqcurstream();
  if (s == nullptr) return -1;
  // Without a destination the same bytes are consumed, pad included, so the stream position does
  // not depend on dest.
  if (dest != nullptr) {
    sqgetpad(dest, n, s);
  } else {
    sqskip(n, s);
  }
  return 0;
} catch (...) { return -1; }

QVR_API int service9() try {
  sqlstream* s = sqcurstream();
  return s != nullptr ? sqgetlong(s) : -1;
} catch (...) { return -1; }

QVR_API int service10(int n) try {
  sqlstream* s = sqcurstream();
  if (s == nullptr) return -1;
  sqskipshorts(n, s);
  return 0;
} catch (...) { return -1; }

QVR_API int service11(int n) try {
  sqlstream* s = sqcurstream();
  if (s == nullptr) return -1;
  sqskip(n, s);
  return 0;
} catch (...) { return -1; }

QVR_API int service12(const char* data, int n) try {
  sqlstream* s = sqcurstream();
  if (s == nullptr) return -1;
  if (data != nullptr) sqputpad(data, n, s);
  return 0;
} catch (...) { return -1; }
