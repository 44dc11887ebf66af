// BYTE and TEXT values as chunk sequences, in both directions. Every chunk
// length and value size the server sends is checked: a negative one, or more
// data than the value's descriptor declared, is a protocol error; nothing is
// ever written past the locator's buffer.
#include "runtime/blob/transfer.h"

#include <math.h>
#include <string.h>

#include "qvr/sqlerr.h"
#include "qvrloc.h"
#include "runtime/blob/locator.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/diag.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/apicode.h"
#include "runtime/sql/bind.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"
#include "runtime/wire/stream.h"
#include "values/conv/hostconv.h"
#include "values/locenv/xnvenv.h"
#include "values/number/rtypes.h"

namespace qvr::blob {

using namespace qvr::sqlerr;

namespace {

constexpr int kChunkCode = 39;
constexpr int kAbandon = 40;
constexpr int kRequest = 38;
constexpr int kSendAll = 41;
constexpr int kPieceMax = kChunkData + 4;  // bytes of a received piece
constexpr int kCarryMax = 4;               // bytes of an incomplete character

int code(sqlctx* ctx) { return *ctx->sqlcode; }

int16_t be16(const unsigned char* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}

bool istext(int sqltype) { return (sqltype & 0xFF) == SQLTEXT; }

// The converter for TEXT of this direction, or null (BYTE, no converter, or
// a DBAPICODE map in charge).
xn_cvrec* converter(int sqltype, bool sending) {
  if (!istext(sqltype) || qvr::apimap_active) return nullptr;
  return sending ? xnv_env.cv_todb : xnv_env.cv_fromdb;
}

// TEXT goes through the DBAPICODE map when one is active; BYTE never does.
bool mapped(int sqltype) { return istext(sqltype) && qvr::apimap_active; }

// Converts in (n bytes, a carry from the previous piece at its front) with
// cv, handing each run of converted bytes to emit(data, count). The bytes of
// an incomplete last character (at most 4) are moved to the front of in and
// their count stored in *carry. Returns 0, or the error of emit, or -23103
// when the text cannot be converted (set).
template <class Emit>
int textconv(xn_cvrec* cv, unsigned char* in, int n, unsigned char* out, int outsize, int* carry, Emit emit) {
  const unsigned char* p = in;
  int left = n;
  *carry = 0;
  int* slot = _xn_ext_errno(cv);
  while (left > 0) {
    unsigned char* o = out;
    int room = outsize;
    if (slot != nullptr) *slot = 0;
    int rc = xn_miconv(cv, &p, &left, &o, &room, nullptr);
    int why = rc < 0 && slot != nullptr ? *slot : 0;
    int made = outsize - room;
    if (made > 0) {
      int e = emit(out, made);
      if (e != 0) return e;
    }
    if (rc == 0) break;
    if (why == 14 && made > 0) continue;  // the output ran out: go on with the rest
    if (why == 7 && left <= kCarryMax) {
      memmove(in, p, static_cast<size_t>(left));
      *carry = left;
      return 0;
    }
    sqsetcode(kInvalidChar);
    return kInvalidChar;
  }
  return 0;
}

// ---- sending ----

// Where a value comes from: a locator or a named file.
struct Source {
  loc_rec* loc = nullptr;
  int fd = -1;
  // Bytes read (0 at the end) or -1 (set).
  int read(char* buf, int count) {
    if (loc != nullptr) {
      int got = 0;
      return locread(loc, buf, count, &got) == 0 ? got : -1;
    }
    return blobfread(fd, buf, count);
  }
  int close() {
    if (loc != nullptr) return locclose(loc);
    int f = fd;
    fd = -1;
    return blobfclose(f);
  }
};

void putchunk(const unsigned char* data, int n, sqlstream* s) {
  sqputshort(kChunkCode, s);
  sqputshort(n, s);
  sqputpad(data, n, s);
}

// Sends one value from an open source. On failure code 40 goes out in place
// of the rest of the value and the source is closed.
int sendvalue(Source& src, int sqltype, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) {
    src.close();
    return -1;
  }
  auto abandon = [&]() {
    if (sqlstream* t = sqctxstream(ctx)) sqputshort(kAbandon, t);
    src.close();
    return -1;
  };
  if (buffers(ctx) != 0) return abandon();
  sqflush(s);
  if ((s = sqctxstream(ctx)) == nullptr) return abandon();
  xn_cvrec* cv = converter(sqltype, true);
  bool map = mapped(sqltype);
  auto* chunk = reinterpret_cast<unsigned char*>(ctx->blobchunk);
  auto* conv = reinterpret_cast<unsigned char*>(ctx->blobconv);
  int carry = 0;
  for (;;) {
    int want = kChunkData - carry;
    int got = src.read(reinterpret_cast<char*>(chunk) + carry, want);
    if (got < 0) return abandon();
    if ((s = sqctxstream(ctx)) == nullptr) return abandon();
    if (got > 0) {
      if (cv != nullptr) {
        int rc = textconv(cv, chunk, carry + got, conv, kConvBuf, &carry, [&](const unsigned char* d, int k) {
          putchunk(d, k, s);
          return 0;
        });
        if (rc != 0) return abandon();
      } else if (map) {
        if (apimapsend(reinterpret_cast<char*>(chunk), reinterpret_cast<char*>(conv), got) != 0) return abandon();
        putchunk(conv, got, s);
      } else {
        putchunk(chunk, got, s);
      }
      if (got == want) {
        sqflush(s);
        if ((s = sqctxstream(ctx)) == nullptr) return abandon();
      }
      continue;
    }
    // The end of the source. A character left incomplete cannot be sent.
    if (carry > 0) {
      sqsetcode(kInvalidChar);
      return abandon();
    }
    putchunk(chunk, 0, s);
    if (src.close() != 0) {
      if (sqlstream* t = sqctxstream(ctx)) sqputshort(kAbandon, t);
      return -1;
    }
    return 0;
  }
}

// The file-name host variable or locator of a bind value carries data.
bool locvalue(const sqlitem_t* it, int ind) {
  int t = it->sqltype & ~0x700;
  int ct = rtoctype(t);
  return (ct == CLOCATORTYPE || ct == CFILETYPE) && it->sqldata != nullptr && ind >= 0 &&
         !risnull(t, it->sqldata);
}

int itemind(const sqlitem_t* it) {
  if (it->sqlind != nullptr) return *it->sqlind;
  if (it->sqlidata != nullptr) {
    int16_t v = 0;
    if (sqindvalue(it->sqlitype, it->sqlidata, it->sqlilen, &v) == 0) return v;
  }
  return 0;
}

int senditem(int openword, const sqlitem_t* it, sqlctx* ctx) {
  int t = it->sqltype & ~0x700;
  if (rtoctype(t) == CFILETYPE) return blobsendfile(it->sqldata, it->sqllen, rtosqltype(t), ctx);
  return blobsendloc(openword, reinterpret_cast<loc_rec*>(it->sqldata), ctx);
}

// ---- receiving ----

// Where a received value goes.
struct Sink {
  loc_rec* loc = nullptr;
  int fd = -1;
  bool cut = false;  // the locator's memory ran out (-451)
  // 0, or the error (set, except a cut value).
  int write(const unsigned char* d, int n) {
    if (loc == nullptr) return blobfwrite(fd, reinterpret_cast<const char*>(d), n) == 0 ? 0 : code(sqgetctx());
    // The allowance grows by what is about to be written.
    int64_t allow = static_cast<int64_t>(loc->size) + n;
    loc->size = allow > INT32_MAX ? INT32_MAX : static_cast<int32_t>(allow);
    if (loc->kind == 1) {
      int64_t room = 0;
      if (loc->membuf != nullptr && loc->u2.memcur != nullptr && loc->u1.memsize > 0)
        room = loc->u1.memsize - (loc->u2.memcur - loc->membuf);
      if (room < n) {
        // What fits stays; the value is cut there.
        if (room > 0) locwrite(loc, reinterpret_cast<const char*>(d), static_cast<int>(room));
        loc->status = kLocTooSmall;
        cut = true;
        return kLocTooSmall;
      }
    }
    return locwrite(loc, reinterpret_cast<const char*>(d), n) == 0 ? 0 : code(sqgetctx());
  }
};

// Outcome of reading one chunk sequence.
enum Seq { kSeqDone = 0, kSeqWriteFailed = 1, kSeqBroken = -1 };

// Reads the chunk sequence of one value into sink (declared: the size its
// descriptor gave). A failed write skips the rest of the sequence. An error
// reply in place of a chunk is read to its end (kSeqBroken); anything else
// out of place is a protocol error (kSeqBroken).
Seq recvchunks(Sink& sink, int sqltype, int64_t declared, bool skip, int* werr, sqlctx* ctx) {
  xn_cvrec* cv = skip ? nullptr : converter(sqltype, false);
  bool map = !skip && mapped(sqltype);
  auto* chunk = reinterpret_cast<unsigned char*>(ctx->blobchunk);
  auto* conv = reinterpret_cast<unsigned char*>(ctx->blobconv);
  bool failed = skip;
  int carry = 0;
  int64_t total = 0;
  *werr = 0;
  for (;;) {
    sqlstream* s = sqctxstream(ctx);
    if (s == nullptr) return kSeqBroken;
    int c = sqgetshort(s);
    if (c != kChunkCode) {
      if (c == SQ_R_ERROR) {
        sqreplytail(c, ctx);
      } else {
        sqprotoerr(ctx);
      }
      return kSeqBroken;
    }
    int len = sqgetshort(s);
    if (len < 0) {
      sqprotoerr(ctx);
      return kSeqBroken;
    }
    if (len == 0) {
      if (!failed && carry > 0) {
        // The value ends inside a character.
        sqsetcode(kInvalidChar);
        *werr = kInvalidChar;
        failed = true;
      }
      return failed && !skip ? kSeqWriteFailed : kSeqDone;
    }
    total += len;
    if (total > declared) {
      sqprotoerr(ctx);
      return kSeqBroken;
    }
    int left = len;
    while (left > 0) {
      int piece = left < kPieceMax ? left : kPieceMax;
      if (failed) {
        sqgetbytes(chunk, piece, s);
      } else if (cv != nullptr) {
        sqgetbytes(chunk + carry, piece, s);
        int rc = textconv(cv, chunk, carry + piece, conv, kConvBuf, &carry,
                          [&](const unsigned char* d, int k) { return sink.write(d, k); });
        if (rc != 0) {
          *werr = rc;
          failed = true;
        }
      } else {
        sqgetbytes(chunk, piece, s);
        const unsigned char* d = chunk;
        if (map) {
          if (apimaprecv(reinterpret_cast<char*>(chunk), reinterpret_cast<char*>(conv), piece) != 0) {
            *werr = code(ctx) < 0 ? code(ctx) : kNoMemory;
            failed = true;
          }
          d = conv;
        }
        if (!failed) {
          int rc = sink.write(d, piece);
          if (rc != 0) {
            *werr = rc;
            failed = true;
          }
        }
      }
      left -= piece;
    }
    if (len & 1) sqskippadbyte(s);
  }
}

// The codes that close a value's answer: 10 (the server closed the cursor)
// any number of times, then 12, or errors then 12. Returns sqlcode.
int closing(sqlcurs* cursor, sqlctx* ctx) {
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return code(ctx);
  int c = sqgetshort(s);
  while (c == SQ_R_CLOSED) {
    if (cursor != nullptr) cursor->flags2 |= 0x02;
    c = sqgetshort(s);
  }
  return sqreplytail(c, ctx);
}

// The size and flags of a descriptor in transfer form.
struct Desc {
  int32_t size;
  int flags;
  bool null() const { return (flags & 1) != 0; }
};
Desc decode(const unsigned char* d) { return Desc{be32(d + 12), be16(d + 38) & 0xFFFF}; }

// The room a memory locator needs for a value of size bytes.
int64_t roomfor(int sqltype, int32_t size) {
  xn_cvrec* cv = converter(sqltype, false);
  if (cv == nullptr) return size;
  double f = xn_iconv_expansion(cv);
  if (!(f > 1.0)) return size;
  return static_cast<int64_t>(ceil(static_cast<double>(size) * f));
}

void warntrunc(sqlctx* ctx) {
  ctx->sqlca->sqlwarn.sqlwarn0 = 'W';
  ctx->sqlca->sqlwarn.sqlwarn1 = 'W';
  diagwarn(1);
}

// Prepares a locator for a received value (the first step of a receive).
void prepare(loc_rec* loc, const Desc& d, int sqltype) {
  loc->indicator = d.null() ? -1 : 0;
  if (d.flags & 16)
    loc->modeflags |= kModeFlag16;
  else
    loc->modeflags &= ~kModeFlag16;
  loc->status = 0;
  loc->sqltype = sqltype;
  loc->size = 0;
}

// The request of one value: code 38 and its descriptor.
void putrequest(const unsigned char* desc, sqlstream* s) {
  sqputshort(kRequest, s);
  sqputbytes(desc, 56, s);
}

// Receives one requested value into an open sink and closes it. Returns 0
// (*cut set when the locator's memory ran out), or -1.
int recvone(Sink& sink, int sqltype, int64_t declared, sqlcurs* cursor, bool single, bool* cut, sqlctx* ctx) {
  int werr = 0;
  Seq r = recvchunks(sink, sqltype, declared, false, &werr, ctx);
  int closed = sink.loc != nullptr ? locclose(sink.loc) : blobfclose(sink.fd);
  sink.fd = -1;
  *cut = false;
  if (r == kSeqBroken) return -1;
  if (single && closing(cursor, ctx) < 0) return -1;
  if (r == kSeqWriteFailed) {
    if (werr == kLocTooSmall && sink.cut) {
      *cut = true;
      return 0;
    }
    return -1;
  }
  return closed == 0 ? 0 : -1;
}

}  // namespace

int buffers(sqlctx* ctx) {
  if (ctx->blobchunk == nullptr) ctx->blobchunk = static_cast<char*>(cx_malloc(kChunkBuf));
  if (ctx->blobconv == nullptr) ctx->blobconv = static_cast<char*>(cx_malloc(kConvBuf));
  if (ctx->blobchunk == nullptr || ctx->blobconv == nullptr) {
    sqsetcode(kNoMemory);
    return -1;
  }
  return 0;
}

int blobsendloc(int openword, loc_rec* loc, sqlctx* ctx) {
  if (locopen(openword, loc, kSend, 0) != 0) {
    if (sqlstream* s = sqctxstream(ctx)) sqputshort(kAbandon, s);
    return -1;
  }
  if ((loc->kind == 2 || loc->kind == 3) && (loc->modeflags & kModeToEnd)) loc->size = -1;
  Source src;
  src.loc = loc;
  return sendvalue(src, loc->sqltype, ctx);
}

int blobsendfile(const char* name, int len, int sqltype, sqlctx* ctx) {
  Source src;
  src.fd = blobfopen(name, len, true);
  if (src.fd < 0) {
    if (sqlstream* s = sqctxstream(ctx)) sqputshort(kAbandon, s);
    return -1;
  }
  return sendvalue(src, sqltype, ctx);
}

int blobsendall(const sqlda_t* d, const value_rec* values, sqlctx* ctx) {
  if (ctx->blobs_in_binds <= 0 || d == nullptr) return 0;
  sqlstream* s = sqctxstream(ctx);
  if (s == nullptr) return -1;
  sqputshort(kSendAll, s);
  sqputshort(ctx->blobs_in_binds, s);
  ctx->reply_pending = 1;
  int rc = 0;
  for (int i = 0; i < d->sqld && rc == 0; ++i) {
    if (d->sqlvar != nullptr) {
      const sqlitem_t* it = &d->sqlvar[i];
      if (locvalue(it, itemind(it))) rc = senditem(0, it, ctx);
    } else if (values != nullptr) {
      const value_rec* v = &values[i];
      int t = v->type & 0xFF;
      if ((t == SQLBYTES || t == SQLTEXT) && v->ind >= 0 && v->spare == qvr::kFromLocator && v->v.loc != nullptr)
        rc = blobsendloc(0, v->v.loc, ctx);
    }
  }
  ctx->reply_pending = 0;
  return rc;
}

int blobsendrows(int openword, int count, const sqlitem_t* items, sqlctx* ctx) {
  for (int i = 0; i < count; ++i) {
    const sqlitem_t* it = &items[i];
    // The row marked a value null by its short indicator alone.
    if (!locvalue(it, it->sqlind != nullptr ? *it->sqlind : 0)) continue;
    ctx->reply_pending = 1;
    int rc = senditem(openword, it, ctx);
    ctx->reply_pending = 0;
    if (rc != 0) return rc;
  }
  return 0;
}

namespace {

// What a value that is not null needs before its bytes are asked for: a
// size the server can have sent, a cursor and the transfer buffers. 0, or -1
// with the error set.
int recvready(const Desc& d, sqlcurs* cursor, sqlctx* ctx) {
  if (d.size < 0) {
    sqprotoerr(ctx);
    return -1;
  }
  if (cursor == nullptr) {
    sqsetcode(kNoCursor);
    return -1;
  }
  return buffers(ctx) != 0 ? -1 : 0;
}

// Asks the server for the value of one descriptor and receives it into sink;
// the reply is over whatever comes of it.
int askone(const unsigned char* desc, Sink& sink, int sqltype, const Desc& d, sqlcurs* cursor, bool* cut,
           sqlctx* ctx) {
  rt_sqs_id(cursor->id, ctx);
  putrequest(desc, sqctxstream(ctx));
  sqendmsg(ctx);
  int rc = recvone(sink, sqltype, d.size, cursor, true, cut, ctx);
  ctx->reply_pending = 0;
  return rc;
}

}  // namespace

int blobrecvloc(int openword, const unsigned char* desc, int sqltype, int desclen, loc_rec* loc, int* ind,
                sqlctx* ctx, sqlcurs* cursor) {
  if (desclen != 56 || desc == nullptr) {
    sqprotoerr(ctx);
    return -1;
  }
  if (loc == nullptr) {
    sqsetcode(kNoDataArea);
    return -1;
  }
  Desc d = decode(desc);
  prepare(loc, d, sqltype);
  if (d.null()) {
    *ind = -1;
    if (loc->kind != 2) return 0;
    if (locopen(openword, loc, kReceive, 0) != 0) return -1;
    return locclose(loc);
  }
  *ind = 0;
  if (recvready(d, cursor, ctx) != 0) return -1;
  if (locopen(openword, loc, kReceive, roomfor(sqltype, d.size)) != 0) return -1;
  if (sqctxstream(ctx) == nullptr) {
    locclose(loc);
    sqsetcode(kNoConnection);
    return -1;
  }
  Sink sink;
  sink.loc = loc;
  bool cut = false;
  int rc = askone(desc, sink, sqltype, d, cursor, &cut, ctx);
  if (rc == 0 && cut) *ind = 1;
  return rc;
}

int blobrecvfile(const unsigned char* desc, int sqltype, int desclen, const char* name, int len, int* ind,
                 sqlctx* ctx, sqlcurs* cursor) {
  if (desclen != 56 || desc == nullptr) {
    sqprotoerr(ctx);
    return -1;
  }
  if (name == nullptr || (len > 0 ? static_cast<int>(strnlen(name, static_cast<size_t>(len))) : static_cast<int>(strnlen(name, kNameMax + 1))) > kNameMax) {
    sqsetcode(kFileNameVar);
    return -1;
  }
  Desc d = decode(desc);
  if (d.null()) {
    *ind = -1;
    int fd = blobfopen(name, len, false);
    return fd < 0 ? -1 : blobfclose(fd);
  }
  *ind = 0;
  if (recvready(d, cursor, ctx) != 0) return -1;
  Sink sink;
  sink.fd = blobfopen(name, len, false);
  if (sink.fd < 0) return -1;
  if (sqctxstream(ctx) == nullptr) {
    blobfclose(sink.fd);
    sqsetcode(kNoConnection);
    return -1;
  }
  bool cut = false;
  return askone(desc, sink, sqltype, d, cursor, &cut, ctx);
}

int blobarray(sqlcurs* cursor, const unsigned char* first, int n, sqlitem_t* items, int nitems, int indreq,
              sqlctx* ctx) {
  if (n <= 0) return 0;
  int cols = cursor->ncols < nitems ? cursor->ncols : nitems;
  // 1. Every locator of every row is prepared and the non-null values
  // counted before anything is sent.
  int count = 0;
  int nullerr = 0;
  for (int r = 0; r < n; ++r) {
    const unsigned char* row = first + static_cast<long>(r) * cursor->rowsize;
    for (int i = 0; i < cols; ++i) {
      const sqlcoldesc& col = cursor->coldesc[i];
      if (col.type != SQLBYTES && col.type != SQLTEXT) continue;
      sqlitem_t* it = &items[i];
      int t = it->sqltype & ~0x700;
      if (it->sqldata == nullptr) return sqsetcode(kNoDataArea), -1;
      if (t == CFILETYPE) return sqsetcode(kBlobFileVar), -1;
      if (rtoctype(t) != CLOCATORTYPE) return sqsetcode(kByteTextValue), -1;
      if (col.length != 56 || col.dataoff < 0 || col.dataoff + 56 > cursor->rowsize) {
        sqprotoerr(ctx);
        return -1;
      }
      Desc d = decode(row + col.dataoff);
      if (!d.null() && d.size < 0) {
        sqprotoerr(ctx);
        return -1;
      }
      loc_rec* loc = reinterpret_cast<loc_rec*>(it->sqldata) + r;
      prepare(loc, d, col.type);
      int16_t ind = d.null() ? -1 : 0;
      if (it->sqlind != nullptr) {
        it->sqlind[r] = ind;
      } else if (it->sqlidata != nullptr) {
        int size = sqelemsize(it->sqlitype & ~0x700, it->sqlilen);
        if (size < 1) return sqsetcode(kNoStorageSize), -1;
        int e = rt_sqindhost(ind, it->sqlitype & ~0x700, it->sqlidata + static_cast<long>(size) * r, it->sqlilen);
        if (e != 0) sqsetcode(e);
      } else if (ind == -1 && indreq) {
        nullerr = 1;
      }
      if (!d.null()) ++count;
    }
  }
  if (count > 0) {
    if (buffers(ctx) != 0) return -1;
    sqlstream* s = sqctxstream(ctx);
    if (s == nullptr) return sqsetcode(kNoConnection), -1;
    sqwblobcount(count, ctx);
    rt_sqs_id(cursor->id, ctx);
    for (int r = 0; r < n; ++r) {
      const unsigned char* row = first + static_cast<long>(r) * cursor->rowsize;
      for (int i = 0; i < cols; ++i) {
        const sqlcoldesc& col = cursor->coldesc[i];
        if (col.type != SQLBYTES && col.type != SQLTEXT) continue;
        if (!decode(row + col.dataoff).null()) putrequest(row + col.dataoff, s);
      }
    }
    sqendmsg(ctx);
    // 3. The values in the order they were asked for.
    int err = 0;
    for (int r = 0; r < n; ++r) {
      const unsigned char* row = first + static_cast<long>(r) * cursor->rowsize;
      for (int i = 0; i < cols; ++i) {
        const sqlcoldesc& col = cursor->coldesc[i];
        if (col.type != SQLBYTES && col.type != SQLTEXT) continue;
        Desc d = decode(row + col.dataoff);
        if (d.null()) continue;
        sqlitem_t* it = &items[i];
        loc_rec* loc = reinterpret_cast<loc_rec*>(it->sqldata) + r;
        Sink sink;
        sink.loc = loc;
        bool cut = false;
        int rc;
        if (err != 0 || locopen(0, loc, kReceive, roomfor(col.type, d.size)) != 0) {
          // Nothing can go into this locator: its chunks are passed over.
          if (err == 0) err = code(ctx) < 0 ? code(ctx) : -1;
          int werr = 0;
          if (recvchunks(sink, col.type, d.size, true, &werr, ctx) == kSeqBroken) {
            ctx->reply_pending = 0;
            return -1;
          }
          continue;
        }
        rc = recvone(sink, col.type, d.size, cursor, false, &cut, ctx);
        if (rc != 0) {
          if (sqctxstream(ctx) == nullptr || code(ctx) == kProtocol) {
            ctx->reply_pending = 0;
            return -1;
          }
          if (err == 0) err = code(ctx) < 0 ? code(ctx) : -1;
          continue;
        }
        if (cut) {
          warntrunc(ctx);
          if (it->sqlind != nullptr) {
            it->sqlind[r] = 1;
          } else if (it->sqlidata != nullptr) {
            int size = sqelemsize(it->sqlitype & ~0x700, it->sqlilen);
            if (size >= 1) rt_sqindhost(1, it->sqlitype & ~0x700, it->sqlidata + static_cast<long>(size) * r, it->sqlilen);
          }
        }
      }
    }
    // 4. The closing answer.
    ctx->reply_pending = 0;
    if (closing(cursor, ctx) < 0) return -1;
    if (err != 0) return -1;
  }
  if (nullerr) {
    sqsetcode(kNullNoInd);
    return -1;
  }
  return 0;
}

}  // namespace qvr::blob
