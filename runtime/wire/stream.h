// The SQLI message stream of a connection: a send side and a receive side
// over the connection's association, and the primitives that write and read
// the fields of SQLI messages (big-endian shorts and longs, padded and
// counted byte strings, stored DECIMALs, blob descriptors, chunk sequences).
//
// Contracts. Every primitive takes the stream last.
// - Writers never fail visibly: when the transport refuses a buffer or a send
//   the failure is already reported in sqlca (through the flush) and the
//   remaining bytes of the put are dropped.
// - Readers always deliver the value asked for: when a receive fails the
//   bytes not yet read are 0xFF (so a short or long reads -1), the thread's
//   receive-failure flag is set, and the failure is in sqlca. Readers that
//   take a count from the peer say so below and report a count they cannot
//   hold as kProtocol (-408), having consumed the field.
// - Time-outs of the transport (asfcode 6) are never errors: the stream waits
//   again without limit, calling the connection's break callback.
#pragma once

#include <stdint.h>

#include "qvrrun/values.h"
#include "transport/asf.h"

struct sqlconn;
struct OSTCB;

struct sqlstream {
  int32_t rcvavail;          // bytes not yet read in the current receive buffer
  int32_t sndroom;           // bytes still free in the current send buffer
  unsigned char* rcvcur;     // next byte to read
  unsigned char* sndcur;     // next byte to write
  unsigned char* rcvdata;    // data of the current receive buffer
  unsigned char* rcvstart;   // where the current receive buffer's data began (for the trace)
  unsigned char* snddata;    // data area of the current send buffer
  unsigned char* sndstart;   // first byte not yet accepted by the transport
  asfctl ctl;                // control block of every transport request of this stream
  rscbufctl* sndbuf;         // current send buffer record, null when none
  rscbufctl* rcvbuf;         // current receive buffer record, null when none
  sqlconn* conn;             // owning connection (break callback and time-out)
  OSTCB* tcb;                // runtime block of the thread that uses the connection
  int16_t* replypending;     // the reply-pending flag in that thread's sqlctx
  uint32_t flushes;          // flushes that handed bytes to the transport
};

// The 56-byte blob descriptor a row carries for each BYTE or TEXT column, in
// machine order. On the wire each field is big-endian at the same offset.
// (Its layout is the value record's BYTE/TEXT member: offsets 0 and 2 two
// 16-bit fields, 4-31 seven 32-bit fields (l[2] the value's size in bytes),
// 32-39 four 16-bit fields (s[3] the flags, bit 0 null), 40-55 four 32-bit
// fields.)
typedef value_blob blobdesc;
static_assert(sizeof(blobdesc) == 56, "blob descriptor is 56 bytes");

// Size of the largest stored DECIMAL a reader accepts (32 digits).
enum : int { SQ_DECSTORED_MAX = 20 };

// Writers.
void sqputbyte(int b, sqlstream* s);
void sqputshort(int v, sqlstream* s);
void sqputsmint(int v, sqlstream* s);          // the same as sqputshort
void sqputlong(int32_t v, sqlstream* s);
void sqputflt(double v, sqlstream* s);         // 4-byte IEEE single, machine order
void sqputdbl(double v, sqlstream* s);         // 8-byte IEEE double, machine order
void sqputbytes(const void* data, int n, sqlstream* s);  // n raw bytes; n <= 0 writes nothing
void sqputstr(const void* data, int n, sqlstream* s);    // the same as sqputbytes
void sqputpad(const void* data, int n, sqlstream* s);    // n bytes, then a 0 byte when n is odd
void sqputcnt(const void* data, int n, sqlstream* s);    // short n, then sqputpad
void sqputpadbyte(sqlstream* s);               // one 0 byte
void sqputlong8(int32_t v, sqlstream* s);      // v in machine order in 4 bytes, then 4 zero bytes
void sqputblob(const blobdesc* d, sqlstream* s);
// A DECIMAL in stored form: n stored bytes (n is the value's digit count + 1)
// as counted bytes.
void sqputdecstored(const unsigned char* stored, int n, sqlstream* s);
// A DECIMAL (also the digits of a DATETIME or INTERVAL) as counted bytes of
// its stored form, digit count + 1 bytes long; a record whose digit count
// lies outside 0..16 goes in the null form.
void sqputdec(const dec_rec* v, sqlstream* s);

// Readers.
int sqgetbyte(sqlstream* s);                   // 0..255
int sqgetshort(sqlstream* s);                  // sign-extended
int sqgetushort(sqlstream* s);                 // zero-extended
int32_t sqgetlong(sqlstream* s);
double sqgetflt(sqlstream* s);
double sqgetdbl(sqlstream* s);
int32_t sqgetlong8(sqlstream* s);              // the first 4 of 8 bytes, machine order
void sqgetbytes(void* dest, int n, sqlstream* s);  // n <= 0 reads nothing
void sqgetpad(void* dest, int n, sqlstream* s);    // n bytes, then skips a pad byte when n is odd
void sqskippadbyte(sqlstream* s);
void sqgetblob(blobdesc* d, sqlstream* s);
void sqskipblob(sqlstream* s);
// Reads a stored DECIMAL (unsigned short count n, then n padded bytes) into
// area, which holds SQ_DECSTORED_MAX bytes. Returns n, or kProtocol when n
// exceeds the area (the field is skipped and area is left untouched).
int sqgetdecstored(unsigned char* area, sqlstream* s);
// Reads a DECIMAL written by sqputdec into out. Returns 0, -1200 / -1201
// from loading a stored form out of range, or kProtocol for a count above
// SQ_DECSTORED_MAX (the field is skipped and out made null).
int sqgetdec(dec_rec* out, sqlstream* s);
void sqskip(int n, sqlstream* s);              // n bytes rounded up to even; n <= 0 skips nothing
void sqskipshorts(int n, sqlstream* s);        // sqskip(2n)
// Skips n chunk sequences ({short 39, short len, padded bytes}... len 0).
// Returns 0, or -1 as soon as a chunk's first short is not 39; a negative
// chunk length is a protocol error (kProtocol).
int sqskipchunks(int n, sqlstream* s);

// Sends everything written since the last flush and takes a new send buffer.
// Returns 0, or -1 with the failure in sqlca.
int sqflush(sqlstream* s);
// Resets the stream once the association is up: synchronous requests, default
// time-out, no receive buffer, a send buffer. Returns 0, or -1 when no send
// buffer could be had (reported in sqlca).
int sqstreaminit(sqlstream* s);
// The four transport requests: 16, 6, 7 and 17. Each returns 0 or -1.
int sqgetsndbuf(sqlstream* s);
int sqsend(sqlstream* s);
int sqrecv(sqlstream* s);
int sqrelrcvbuf(sqlstream* s);
// The busy-callback step: when a reply is pending on the thread and the
// connection has a break callback, calls it with phase, stores phase in *last
// and sets the control block's time-out to the break time-out.
void sqbusycb(int phase, int* last, sqlstream* s);
// Called when a message group is closed; does nothing.
void sqendhook(sqlstream* s);

// Bytes written but not yet handed to the transport.
inline int32_t sqpending(const sqlstream* s) {
  return s->sndcur != nullptr && s->sndstart != nullptr ? static_cast<int32_t>(s->sndcur - s->sndstart) : 0;
}

// The stream of the thread's current connection, or null when the thread has
// no context or no current connection.
sqlstream* sqcurstream();
