// FETCH and the row moves. A block of rows lands in the cursor's fetch
// buffer through the reply loop (runtime/wire/reply.cc, which checks every
// row against the buffer); later FETCHes are served from it without a round
// trip. Rows are decoded in place: nothing is allocated per row.
//
// Every column move writes within the host variable's declared length:
// text longer than the room is cut (indicator = the full length, warning
// "01004"), and a VARCHAR's length byte never reaches past its column.
#include "runtime/sql/fetch.h"

#include <stddef.h>
#include <string.h>

#include "qvr/sqlerr.h"
#include "qvrloc.h"
#include "qvrrun/dates.h"
#include "runtime/blob/transfer.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/diag.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/apicode.h"
#include "runtime/env/env.h"
#include "runtime/sql/bind.h"
#include "runtime/sql/cursor.h"
#include "runtime/sql/desc.h"
#include "runtime/sql/hostmove.h"
#include "runtime/wire/endian.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"
#include "values/locenv/xnvenv.h"
#include "values/number/rtypes.h"
#include "values/number/valrec.h"

// Serves FETCH from a block of rows held in the cursor and asks the server for another block when
// the wanted row is not there. Control enters through rt_iqnftch or rt_iqcftch, which finishes a
// deferred OPEN, checks the cursor and picks the sequential or the scroll path. Both paths place
// currow on the wanted row and let rt_iqupdtargs convert its columns into host variables or
// descriptor items. The fields fetchbuf, currow and rowsleft are shared by all steps and must
// change together: currow points at the next row to move, and rowsleft counts it and those after
// it.
extern "C" int16_t* fnFetBufSize();
extern "C" int16_t* fnFetArrSize();

// DESCRIBE into a named descriptor (the statement layer); absent from
// builds without it.
extern "C" int _iqdescribe(sqlcurs* cursor, sqlda_t** out, char* descname) __attribute__((weak));

// rt_iqupdtargs writes INTERVAL values at the offset taken from dtime_rec, so a difference between
// the records would put them in the wrong place.
static_assert(offsetof(dtime_rec, value) == offsetof(intv_rec, value), "one layout for both records");

namespace {

using namespace qvr::sqlerr;

// Buffer sizes end up in the cursor's 16-bit bufsize field, so this is the largest value that
// fits.
constexpr int kMaxBuf = 32767;

int code(sqlctx* ctx) { return *ctx->sqlcode; }
sqlca_t* ca(sqlctx* ctx) { return ctx->sqlca; }

int16_t be16(const unsigned char* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
// The bytes are widened to unsigned before the shift, because shifting a set top bit into a signed
// int would overflow.
int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}

// All bytes 0xFF is the null form of the stored floating types.
bool allff(const unsigned char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

// FET_BUF_SIZE as a size: its decimal value (at most kMaxBuf), 0 when unset
// or not a positive number.
int fetbufsetting() {
  const char* v = envget("FET_BUF_SIZE");
  // The digit loop stops once n passes kMaxBuf, so a long run of digits cannot overflow. "99999"
  // is cut to 32767, "4096k" gives 4096 because reading ends at the first other character, and
  // text with no leading digit counts as unset.
  if (v == nullptr) return 0;
  long n = 0;
  const char* p = v;
  while (*p >= '0' && *p <= '9' && n <= kMaxBuf) n = n * 10 + (*p++ - '0');
  if (p == v || n <= 0) return 0;
  return n > kMaxBuf ? kMaxBuf : static_cast<int>(n);
}

int procbufsize() {
  // Read as unsigned, so a setting above 32767 does not turn negative; it is capped instead. The
  // larger of this and the environment value wins.
  int f = static_cast<uint16_t>(*fnFetBufSize());
  if (f > kMaxBuf) f = kMaxBuf;
  int e = fetbufsetting();
  return e >= f ? e : f;
}

bool deferprep(sqlctx* ctx) { return (ctx->flags & CTX_DEFER_PREPARE) != 0; }

// Whether the id message goes before a fetch request (not when the deferred
// OPEN written with this fetch names the statement already).
bool wantid(const sqlcurs* c, sqlctx* ctx) {
  // rt_iqcftch leaves openstate at 2 for the fetch that carries the deferred OPEN and at 3 for
  // later ones, which must name the statement themselves.
  return !(deferprep(ctx) && sqdeferopen(c, ctx) && c->openstate != 3);
}

// The deferred DESCRIBE into a named descriptor before the first row moves.
void deferdescribe(sqlcurs* c, int named, const char* descname, sqlctx* ctx) {
  // openstate 2 limits this to the first fetch after a deferred OPEN. The function is a weak
  // symbol, so its address is null in builds without it and must be tested before the call.
  if (named && deferprep(ctx) && sqdeferopen(c, ctx) && c->openstate == 2 && _iqdescribe != nullptr &&
      descname != nullptr) {
    // A writable copy, because the entry takes a plain char pointer; the name is cut to 18 bytes
    // and a NUL.
    char name[19];
    size_t n = strnlen(descname, sizeof name - 1);
    memcpy(name, descname, n);
    name[n] = '\0';
    _iqdescribe(c, nullptr, name);
  }
}

// The current row lies wholly inside the fetch buffer.
bool rowinbuffer(const sqlcurs* c) {
  // With a buffer of 4096 bytes and rows of 100, offset 3996 is the last that passes.
  if (c->fetchbuf == nullptr || c->currow == nullptr || c->rowsize <= 0) return false;
  long off = c->currow - c->fetchbuf;
  return off >= 0 && off + c->rowsize <= c->bufsize;
}

// Moves the buffered row into the host variables and steps past it.
void moverow(sqlcurs* c, sqlda_t* da, int named, int indreq, sqlctx* ctx) {
  // No item list is passed, so the targets come from da or, without one, from the cursor's own
  // output items. The row is stepped past whatever the outcome, so a failed move does not offer
  // the same row again.
  rt_iqupdtargs(c, 0, nullptr, da, named, indreq, 0, 0, ctx);
  c->rowsleft--;
  c->currow += c->rowsize;
}

// sqlwarn0 says that some warning is set and sqlwarn1 says which: a value was cut.
void warntrunc(sqlctx* ctx) {
  ca(ctx)->sqlwarn.sqlwarn0 = 'W';
  ca(ctx)->sqlwarn.sqlwarn1 = 'W';
  diagwarn(1);
}

bool chartarget(int t) { return t == SQLCHAR || t == SQLNCHAR || t == CCHARTYPE || t == CFIXCHARTYPE || t == CSTRINGTYPE; }
bool vchartarget(int t) { return t == SQLVCHAR || t == CVCHARTYPE || t == SQLNVCHAR; }

// The database-to-client converter when fetched text must go through it.
xn_cvrec* fromdb() { return qvr::apimap_active ? nullptr : xnv_env.cv_fromdb; }

// Copies n bytes of fetched text, through the DBAPICODE map when active.
void copytext(char* dst, const unsigned char* src, int n) {
  if (n <= 0) return;
  // A result of 0 means the map did the copy; on any other result the bytes are copied unchanged.
  if (qvr::apimap_active && apimaprecv(reinterpret_cast<const char*>(src), dst, n) == 0) return;
  memcpy(dst, src, static_cast<size_t>(n));
}

// A CHAR or NCHAR column into a character host variable. Returns 0 or a
// code (set).
int movechar(const unsigned char* p, const sqlcoldesc& col, char* dst, int t, int len, int named, int16_t* ind) {
  // Null is seen from a first byte of 0. Otherwise *ind stays at the caller's 0 when the value
  // fits, or becomes the full column length when it is cut.
  int clen = col.length;
  if (clen <= 0 || p[0] == 0) {
    if (len != 0 || t != CFIXCHARTYPE) dst[0] = '\0';
    *ind = -1;
    return 0;
  }
  if (len < 0) return sqsetcode(kNoStorageSize);
  // Fixed character variables and named descriptor items get their whole length for text; the
  // others keep one byte for the NUL.
  bool term = !(named || t == CFIXCHARTYPE);
  // A length of 0 means the size is not declared and the column width is used. A CCHARTYPE
  // variable of length 11 gives v = 10, so a column of 15 is cut to 10 and *ind becomes 15.
  int v = len == 0 ? clen : (term ? len - 1 : len);
  if (len != 0 && v <= 1) {
    // A room of one character or less gives an empty text, cut.
    if (v >= 1 || term) dst[0] = term ? '\0' : ' ';
    *ind = static_cast<int16_t>(clen);
    return 0;
  }
  int used;
  xn_cvrec* cv = fromdb();
  if (cv != nullptr) {
    int trunc = 0;
    if (sqfetchconv(reinterpret_cast<const char*>(p), clen, dst, v, &trunc, ' ') < 0) return *sqgetctx()->sqlcode;
    if (trunc > 0) *ind = static_cast<int16_t>(clen);
    // sqfetchconv fills what is left of the room with blanks, so all v bytes count as used.
    used = v;
  } else if (v < clen) {
    copytext(dst, p, v);
    *ind = static_cast<int16_t>(clen);
    used = v;
  } else {
    copytext(dst, p, clen);
    // CHAR values are blank padded to the room of the variable, not just to the column width.
    if (v > clen) memset(dst + clen, ' ', static_cast<size_t>(v - clen));
    used = v;
  }
  if (t == CFIXCHARTYPE) return 0;
  if (t == CSTRINGTYPE) {
    // Strips trailing blanks but keeps the first character, so an all-blank value stays one blank
    // and does not look like the empty text given for null.
    int k = used;
    while (k > 1 && dst[k - 1] == ' ') --k;
    dst[k] = '\0';
    return 0;
  }
  dst[used] = '\0';
  return 0;
}

// A VARCHAR or NVARCHAR column into a varying host variable.
int movevchar(const unsigned char* p, const sqlcoldesc& col, char* dst, int len, int named, int16_t* ind) {
  // The maximum length is in the low byte of the column length; the high byte must be masked off.
  int maxlen = col.length & 0xFF;
  // The stored form is a length byte followed by the text, and a zero as the first text byte marks
  // null.
  if (maxlen == 0 || p[1] == 0) {
    dst[0] = '\0';
    *ind = -1;
    return 0;
  }
  // The length byte comes from the row, so it is held to the column's maximum: 200 in a column of
  // 20 counts as 20 and the read stays inside the column.
  int n = p[0] < maxlen ? p[0] : maxlen;
  if (len < 0) return sqsetcode(kNoStorageSize);
  int v = len > 0 ? (named ? len : len - 1) : maxlen;
  xn_cvrec* cv = fromdb();
  if (cv != nullptr) {
    int trunc = 0;
    int m = sqfetchconv(reinterpret_cast<const char*>(p + 1), n, dst, v, &trunc, 0);
    if (m < 0) return *sqgetctx()->sqlcode;
    if (trunc > 0) *ind = static_cast<int16_t>(n);
    if (!named) dst[m < v ? m : v] = '\0';
    return 0;
  }
  int k = n;
  if (n > v) {
    *ind = static_cast<int16_t>(n);
    k = v;
  }
  copytext(dst, p + 1, k);
  // In a named item the text may fill the whole room, and then no terminator is written.
  if (!named || k < len) dst[k] = '\0';
  return 0;
}

// A stored value of any other column into a value record (its null form
// detected). text is a work area of col.length + 1 bytes for converted CHAR
// values. Returns 0 or a code.
int storedtoval(const unsigned char* p, const sqlcoldesc& col, value_rec* v, char* work) {
  // Text in the record is not copied: it points into the fetch buffer or into work, so both must
  // stay as they are until the value has been moved on.
  memset(v, 0, sizeof *v);
  v->type = col.type;
  v->prec = static_cast<uint16_t>(col.length);
  switch (col.type) {
    case SQLCHAR: case SQLNCHAR: {
      if (col.length <= 0 || p[0] == 0) {
        v->ind = -1;
        return 0;
      }
      const char* src = reinterpret_cast<const char*>(p);
      int n = col.length;
      // Without a work area the text is passed on unconverted; the caller repeats the call with a
      // larger area when conversion is needed.
      if (fromdb() != nullptr && work != nullptr) {
        int trunc = 0;
        int m = sqfetchconv(src, n, work, col.length, &trunc, ' ');
        if (m < 0) return *sqgetctx()->sqlcode;
        src = work;
      }
      v->v.s.text = const_cast<char*>(src);
      v->v.s.textlen = static_cast<int16_t>(n);
      return 0;
    }
    case SQLVCHAR: case SQLNVCHAR: {
      int maxlen = col.length & 0xFF;
      if (maxlen == 0 || p[1] == 0) {
        v->ind = -1;
        return 0;
      }
      int n = p[0] < maxlen ? p[0] : maxlen;
      const char* src = reinterpret_cast<const char*>(p + 1);
      if (fromdb() != nullptr && work != nullptr) {
        int trunc = 0;
        int m = sqfetchconv(src, n, work, maxlen, &trunc, 0);
        if (m < 0) return *sqgetctx()->sqlcode;
        n = m;
        src = work;
      }
      v->v.s.text = const_cast<char*>(src);
      v->v.s.textlen = static_cast<int16_t>(n);
      return 0;
    }
    case SQLSMINT: {
      int16_t s = be16(p);
      // The smallest number of each integer type stands for null, here -32768; prec is then
      // replaced, since the column length put there above does not suit an integer.
      if (s == INT16_MIN) v->ind = -1;
      v->v.ival = s;
      v->prec = 0x0500;
      return 0;
    }
    case SQLINT: case SQLSERIAL: case SQLDATE: {
      int32_t l = be32(p);
      if (l == INT32_MIN) v->ind = -1;
      v->v.ival = l;
      v->prec = 0x0A00;
      return 0;
    }
    case SQLFLOAT:
      if (allff(p, 8)) v->ind = -1;
      memcpy(&v->v.dval, p, 8);
      return 0;
    case SQLSMFLOAT:
      if (allff(p, 4)) v->ind = -1;
      memcpy(&v->v.fval, p, 4);
      return 0;
    case SQLDECIMAL: case SQLMONEY: case SQLDTIME: case SQLINTERVAL: {
      int n = qvr::storedsize(col.type, col.length);
      int rc = lddecimal(p, n, &v->v.dec);
      if (rc < 0) return rc;
      // Only a negative result of lddecimal is an error. Null is a valid load and shows as pos -1.
      if (v->v.dec.pos == -1) v->ind = -1;
      return 0;
    }
    default:
      return kNoConversion;
  }
}

// Element i of a host array of type t and length len, or null when the
// element size is unknown.
char* element(char* base, int t, int len, int i) {
  // The first element needs no size, so an array of one works even for a type whose element size
  // is unknown.
  if (i <= 0) return base;
  int size = sqelemsize(t, len);
  if (size < 1) return nullptr;
  return base + static_cast<long>(size) * i;
}

}  // namespace

// Converts n bytes into a room of m and returns the bytes written before padding, or -1 with the
// code set. The unused room is filled with pad. *trunc gets the number of source bytes left over
// and is untouched when nothing was cut, so callers set it to 0 first.
int sqfetchconv(const char* src, int n, char* dst, int m, int* trunc, int pad) {
  xn_cvrec* cv = xnv_env.cv_fromdb;
  if (m < 0) m = 0;
  // Without a converter this is a bounded copy: 5 bytes into a room of 3 copies 3, sets *trunc to
  // 2 and returns 3.
  if (cv == nullptr) {
    int k = n < m ? n : m;
    if (k > 0) memcpy(dst, src, static_cast<size_t>(k));
    if (n > m && trunc != nullptr) *trunc = n - m;
    if (k < m) memset(dst + k, pad, static_cast<size_t>(m - k));
    return k;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(src);
  auto* out = reinterpret_cast<unsigned char*>(dst);
  int inleft = n;
  int room = m;
  int subst = 0;
  int* slot = _xn_ext_errno(cv);
  // Cleared first, so that a reason left by an earlier conversion is not read as this one's.
  if (slot != nullptr) *slot = 0;
  int rc = xn_miconv(cv, &in, &inleft, &out, &room, &subst);
  int err = 0;
  if (rc < 0) {
    int why = slot != nullptr ? *slot : 0;
    // Running out of room with input left counts as a cut value when the caller passed trunc, and
    // as an error when it did not. The other reasons are errors either way.
    if (why == 1 || why == 7)
      err = kInvalidChar;
    else if (why == 14 && inleft > 0)
      err = trunc != nullptr ? 0 : kConvNoRoom;
    else
      err = kConvFailed;
    // Here err is 0 only on the out-of-room branch, which has already found trunc to be non-null.
    if (err == 0) *trunc = inleft;
  } else if (inleft > 0) {
    // An incomplete character at the end stays unconverted.
    if (trunc != nullptr) *trunc = inleft;
  }
  // The converter counts room down as it writes, so the difference is the output length.
  int done = m - room;
  if (err != 0) {
    setlcerrno(err);
    sqsetcode(err);
    return -1;
  }
  // Also runs after a cut: when the next character needs more bytes than are left, the spare ones
  // are padded instead of holding stale data.
  if (room > 0) memset(dst + done, pad, static_cast<size_t>(room));
  return done;
}

// Moves the row at currow without stepping past it; the callers do that. Targets are taken from da
// first, then from items, then from the cursor's output list. rowindex picks the element of host
// arrays, and skipblob leaves BYTE and TEXT columns for a later pass.
int rt_iqupdtargs(sqlcurs* c, int count, sqlitem_t* items, sqlda_t* da, int named, int indreq, int skipblob,
                  int rowindex, sqlctx* ctx) {
  if (ctx == nullptr) ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (c == nullptr) return sqsetcode(kNoCursor);
  if (da != nullptr) {
    items = da->sqlvar;
    count = da->sqld;
  } else if (items == nullptr) {
    items = c->outitems;
    count = c->nout;
  }
  if (items == nullptr || count < 0) count = 0;
  // Checked once for the whole row before any column is read, because the column offsets below are
  // added to currow directly.
  if (c->ncols > 0 && (c->coldesc == nullptr || !rowinbuffer(c))) return sqsetcode(kRowSize);
  int n = c->ncols;
  bool mismatch = false;
  // With unequal counts the shorter one is moved and a warning is set. Only a connection with
  // warn2 on turns this into an error, and that happens at the end, after the values have been
  // moved.
  if (n != count) {
    n = n < count ? n : count;
    ca(ctx)->sqlwarn.sqlwarn0 = 'W';
    ca(ctx)->sqlwarn.sqlwarn3 = 'W';
    diagwarn(3);
    mismatch = true;
  }
  bool nullerr = false;
  for (int i = 0; i < n; ++i) {
    sqlitem_t* it = &items[i];
    const sqlcoldesc& col = c->coldesc[i];
    // Columns to the left of this one have already been moved when the call fails here.
    if (it->sqldata == nullptr) return sqsetcode(kNoDataArea);
    int t = it->sqltype & ~SQLTYPEFLAGS;
    // CINTTYPE is handled as CLONGTYPE, so one direct four-byte path serves both.
    if (t == CINTTYPE) t = CLONGTYPE;
    bool blob = col.type == SQLBYTES || col.type == SQLTEXT;
    char* data = it->sqldata;
    int16_t* sind = it->sqlind;
    char* tind = it->sqlidata;
    // Blob targets are left at their base, since rt_iqftch has blobarray handle arrays of them.
    // For the rest, data and indicator must advance together, or an indicator would describe
    // another row.
    if (rowindex > 0 && !blob) {
      data = element(it->sqldata, t, it->sqllen, rowindex);
      if (data == nullptr) return sqsetcode(kNoStorageSize);
      if (sind != nullptr) {
        sind += rowindex;
      } else if (tind != nullptr) {
        tind = element(tind, it->sqlitype & ~SQLTYPEFLAGS, it->sqlilen, rowindex);
        if (tind == nullptr) return sqsetcode(kNoStorageSize);
      }
    }
    const unsigned char* p = c->currow + col.dataoff;
    int16_t ind = 0;
    int rc = 0;
    // A pair of matching types is moved directly and jumps to moved. A break means that no direct
    // move fits, and the value goes through the value record below the switch.
    switch (col.type) {
      case SQLCHAR: case SQLNCHAR:
        if (chartarget(t)) {
          rc = movechar(p, col, data, t, it->sqllen, named, &ind);
          goto moved;
        }
        break;
      case SQLSMINT:
        if (t == SQLSMINT || t == CSHORTTYPE) {
          int16_t s = be16(p);
          // The bytes are copied with memcpy, which puts no alignment demand on the host address.
          memcpy(data, &s, 2);
          if (s == INT16_MIN) ind = -1;
          goto moved;
        }
        break;
      case SQLINT: case SQLSERIAL: case SQLDATE:
        if (t == col.type || t == CLONGTYPE || t == CDATETYPE) {
          int32_t l = be32(p);
          memcpy(data, &l, 4);
          if (l == INT32_MIN) ind = -1;
          goto moved;
        }
        break;
      case SQLFLOAT:
        if (t == SQLFLOAT || t == CDOUBLETYPE) {
          memcpy(data, p, 8);
          if (allff(p, 8)) ind = -1;
          goto moved;
        }
        break;
      case SQLSMFLOAT:
        if (t == SQLSMFLOAT || t == CFLOATTYPE) {
          memcpy(data, p, 4);
          if (allff(p, 4)) ind = -1;
          goto moved;
        }
        break;
      case SQLDECIMAL: case SQLMONEY:
        if (t == col.type || t == CDECIMALTYPE || t == CMONEYTYPE) {
          dec_rec d;
          rc = lddecimal(p, qvr::storedsize(col.type, col.length), &d);
          if (rc < 0) {
            sqsetcode(rc);
            goto moved;
          }
          memcpy(data, &d, sizeof d);
          if (d.pos == -1) ind = -1;
          goto moved;
        }
        break;
      case SQLDTIME: case SQLINTERVAL: {
        // Into a record of the same qualifier the stored digits are the
        // value; any other qualifier is a conversion (below).
        bool dt = col.type == SQLDTIME;
        // The first two bytes of the target record hold its qualifier. They are input here, so the
        // program must have set them before the fetch for the direct path to apply.
        if ((t == col.type || t == (dt ? CDTIMETYPE : CINVTYPE)) && qvr::load_host16(data) == col.length) {
          dec_rec d;
          rc = lddecimal(p, qvr::storedsize(col.type, col.length), &d);
          if (rc < 0) {
            sqsetcode(rc);
            goto moved;
          }
          memcpy(data + offsetof(dtime_rec, value), &d, sizeof d);
          if (d.pos == -1) ind = -1;
          goto moved;
        }
        break;
      }
      case SQLBYTES: case SQLTEXT:
        // An array fetch passes skipblob and moves these columns after all rows are done.
        if (skipblob) continue;
        if (t != SQLBYTES && t != SQLTEXT && t != CLOCATORTYPE && t != CFILETYPE) return sqsetcode(kByteTextValue);
        {
          int bind = 0;
          int r = t == CFILETYPE
                      ? qvr::blob::blobrecvfile(p, col.type, col.length, data, it->sqllen, &bind, ctx, c)
                      : qvr::blob::blobrecvloc(0, p, col.type, col.length, reinterpret_cast<loc_rec*>(data), &bind,
                                               ctx, c);
          if (r != 0) return code(ctx) < 0 ? code(ctx) : sqsetcode(kByteTextValue);
          ind = static_cast<int16_t>(bind);
        }
        goto moved;
      case SQLVCHAR: case SQLNVCHAR:
        if (vchartarget(t)) {
          rc = movevchar(p, col, data, it->sqllen, named, &ind);
          goto moved;
        }
        break;
      default:
        break;
    }
    {
      // Any other pair goes through a value record.
      value_rec v;
      char work[256 + 1];
      // The area holds 257 bytes, so a CHAR column of up to 256 is converted on the stack; a
      // longer one gets an allocated area.
      bool small = col.length >= 0 && col.length < static_cast<int>(sizeof work);
      rc = storedtoval(p, col, &v, small ? work : nullptr);
      if (rc == 0 && !small && fromdb() != nullptr && (col.type == SQLCHAR || col.type == SQLNCHAR)) {
        // A long CHAR value to convert needs a work area of its length.
        char* big = static_cast<char*>(cx_malloc(static_cast<size_t>(col.length) + 1));
        if (big == nullptr) return sqsetcode(kNoMemory);
        rc = storedtoval(p, col, &v, big);
        if (rc == 0) {
          sqlitem_t tmp = *it;
          tmp.sqldata = data;
          rc = rt_sqvalhost(&v, &tmp, &ind);
        }
        // Released only after the move, because the value record points into it.
        cx_free(big);
      } else if (rc == 0) {
        // A copy of the item, so that pointing it at the current array element does not change the
        // caller's item.
        sqlitem_t tmp = *it;
        tmp.sqldata = data;
        rc = rt_sqvalhost(&v, &tmp, &ind);
      }
      // kWidthTooSmall is not treated as a failure: rc is reset below, the indicator is still
      // delivered and the rest of the row goes on.
      if (rc != 0 && rc != kWidthTooSmall) {
        if (code(ctx) >= 0) sqsetcode(rc);
        return code(ctx);
      }
      rc = 0;
    }
  moved:
    if (rc != 0 && code(ctx) < 0) return code(ctx);
    // At this point ind is 0 for a whole value, -1 for null, and positive when the value was cut.
    if (ind > 0) warntrunc(ctx);
    if (sind != nullptr) {
      *sind = ind;
    } else if (tind != nullptr) {
      int r = rt_sqindhost(ind, it->sqlitype & ~SQLTYPEFLAGS, tind, it->sqlilen);
      if (r != 0) sqsetcode(r);
    } else if (ind == -1 && indreq && !nullerr) {
      // Only the first null without an indicator sets the code, and the loop goes on, so the
      // remaining columns still reach their variables.
      nullerr = true;
      sqsetcode(kNullNoInd);
    }
  }
  if (mismatch && ctx->curconn != nullptr && ctx->curconn->warn2) sqsetcode(kAnsiCount);
  return code(ctx);
}

// Decides whether the buffer can serve a scroll fetch. 0 means currow and rowsleft now stand on
// the wanted row, 1 means the server must be asked, and -1 means there is no such row and the code
// is set. *type and *position may be rewritten for the server request.
int rt_iqchkbuff(sqlcurs* c, int* type, int32_t* position) {
  if (c == nullptr || type == nullptr || position == nullptr) return 1;
  int rl = c->rowsleft;
  // The number of the row moved last. With lastrow 20 and 5 rows left, d is 15 and currow points
  // at row 16.
  int64_t d = static_cast<int64_t>(c->lastrow) - rl;
  int64_t pos = *position;
  long rs = c->rowsize;
  long at = (c->fetchbuf != nullptr && c->currow != nullptr) ? (c->currow - c->fetchbuf) : 0;
  switch (*type) {
    case FETCH_NEXT:
      return rl > 0 ? 0 : 1;
    case FETCH_PRIOR:
      // currow is already one past the current row, so the prior row lies two back and needs two
      // rows behind currow in the buffer.
      if (rs > 0 && at >= 2 * rs) {
        c->rowsleft = static_cast<int16_t>(rl + 2);
        c->currow -= 2 * rs;
        return 0;
      }
      // Beyond row 1 the prior row exists but is in an earlier block, so the server is asked;
      // otherwise nothing comes before.
      if (d > 1) return 1;
      sqsetcode(kNoRow);
      return -1;
    case FETCH_FIRST:
      *type = FETCH_ABSOLUTE;
      *position = 1;
      pos = 1;
      break;
    case FETCH_LAST:
      // The buffer does not tell where the result ends, so the server has to find the last row.
      return 1;
    case FETCH_CURRENT:
      if (c->firstrow != 0 && rs > 0 && at >= rs) {
        c->rowsleft = static_cast<int16_t>(rl + 1);
        c->currow -= rs;
        return 0;
      }
      sqsetcode(kNoCurrentRow);
      // Returns 0 with an error code set; rt_iqsftch moves a row only while the code is 0, so
      // nothing is delivered.
      return 0;
    case FETCH_ABSOLUTE:
      break;
    case FETCH_RELATIVE:
      // A relative step is turned into an absolute row, counted from the row moved last, so the
      // server does not need to know how far the program has read in the block. Too large a sum is
      // held at INT32_MAX; too small a one becomes 0 and ends as no row.
      pos += d;
      if (pos > INT32_MAX || pos < INT32_MIN) pos = pos > 0 ? INT32_MAX : 0;
      *type = FETCH_ABSOLUTE;
      *position = static_cast<int32_t>(pos);
      break;
    default:
      return 0;
  }
  if (pos <= 0) {
    sqsetcode(kNoRow);
    return -1;
  }
  if (pos < c->firstrow || pos > c->lastrow || c->firstrow <= 0 || rs <= 0) return 1;
  // With rows 11 to 20 buffered, 5 left and d at 15, a request for row 12 gives rowsleft 5 + 15 -
  // 12 + 1 = 9, and currow moves by 12 - 15 - 1 = -4 rows, from row 16 to row 12.
  c->rowsleft = static_cast<int16_t>(rl + d - pos + 1);
  c->currow += (pos - d - 1) * rs;
  return 0;
}

int rt_iqftch(sqlcurs* c, sqlda_t* outda, int named, int indreq, const char* descname) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (c == nullptr) return sqsetcode(kNoCursor);
  int a = *fnFetArrSize();
  // A descriptor item holds one value, so the array setting is ignored for named descriptors.
  bool array = a > 0 && !named;
  bool fetched = false;
  // 1. The end of the data.
  if (c->rowsleft <= 0 && (c->flags & CURS_EOD)) {
    if (sqdeferopen(c, ctx) && (c->flags2 & CURS2_SRVCLOSED) && (c->flags & CURS_SCROLL) == 0 &&
        (c->flags & CURS_AUTOFREE))
      rt_sqautofree(ctx, c);
    return sqsetcode(kNoRow);
  }
  // 2. A new block.
  if (c->rowsleft <= 0) {
    c->rowsleft = 0;
    c->currow = c->fetchbuf;
    if (array && c->rowsize > 0) {
      long size = static_cast<long>(c->rowsize) * a;
      // With rows of 100 bytes and an array size of 400 the block would need 40000 bytes, so it is
      // held at 32767 and the array size becomes 327. The global setting itself is changed, so
      // later fetches see the smaller number.
      if (size > kMaxBuf) {
        size = kMaxBuf;
        *fnFetArrSize() = static_cast<int16_t>(kMaxBuf / c->rowsize);
        a = *fnFetArrSize();
      }
      if (c->bufsize < size) {
        // The new buffer is obtained before the old one is released, so a failure leaves the
        // cursor with a usable buffer.
        auto* buf = static_cast<unsigned char*>(cx_malloc(static_cast<size_t>(size)));
        if (buf == nullptr) return sqsetcode(kNoMemory);
        // A linked partner that shares the buffer follows it.
        sqlcurs* p = c->link;
        bool shared = p != nullptr && p->fetchbuf == c->fetchbuf;
        cx_free(c->fetchbuf);
        c->fetchbuf = c->currow = buf;
        c->bufsize = static_cast<int16_t>(size);
        if (shared) {
          p->fetchbuf = p->currow = buf;
          p->bufsize = c->bufsize;
          // The partner's unread rows were in the released buffer, so it must not count them any
          // more.
          p->rowsleft = 0;
        }
      }
    }
    if (sqchkconn_curs(ctx) < 0) return code(ctx);
    if (wantid(c, ctx)) rt_sqs_id(c->id, ctx);
    // With a deferred prepare the cursor may not have a buffer size yet, and the request must name
    // one, so the process setting is used.
    if (deferprep(ctx) && sqdeferopen(c, ctx) && c->bufsize == 0) c->bufsize = static_cast<int16_t>(procbufsize());
    rt_sqs_fetch(c->bufsize, ctx);
    // The request is written in order: the statement id when wanted, then the fetch, and only then
    // is the reply read, which fills the buffer and rowsleft.
    if (sqcursreply(c, 0, ctx)) return code(ctx);
    fetched = true;
    c->currow = c->fetchbuf;
    if (code(ctx) < 0) {
      // The server has already freed the statement, so the client's side is released to match.
      if (code(ctx) == kAutoFreed && (c->flags & CURS_AUTOFREE)) rt_sqautofree(ctx, c);
      return code(ctx);
    }
    if (c->rowsleft <= 0) {
      if (array) ca(ctx)->sqlerrd[2] = 0;
      return sqsetcode(kNoRow);
    }
  }
  if (!array) {
    // 3. One row.
    deferdescribe(c, named, descname, ctx);
    moverow(c, outda, named, indreq, ctx);
  } else {
    // 4. Every buffered row, at most as many as the host arrays hold.
    int n = c->rowsleft < a ? c->rowsleft : a;
    int done = 0;
    for (int i = 0; i < n; ++i) {
      // Blobs are skipped here, and i selects the element that this row fills in each host array.
      rt_iqupdtargs(c, 0, nullptr, outda, named, indreq, 1, i, ctx);
      c->rowsleft--;
      c->currow += c->rowsize;
      ++done;
      // The failing row is included in done, since it has been stepped past; its code then keeps
      // the blob pass from running.
      if (code(ctx) < 0) break;
    }
    if (code(ctx) >= 0 && done > 0) {
      // The BYTE and TEXT values of the rows just moved.
      bool blobs = false;
      for (int i = 0; i < c->ncols; ++i)
        if (c->coldesc[i].type == SQLBYTES || c->coldesc[i].type == SQLTEXT) blobs = true;
      // The blob pass needs the same targets that the row moves used. currow has moved on by then,
      // so the start of the batch is found by going back done rows.
      sqlitem_t* items = outda != nullptr ? outda->sqlvar : c->outitems;
      int nitems = outda != nullptr ? outda->sqld : c->nout;
      if (blobs && items != nullptr)
        qvr::blob::blobarray(c, c->currow - static_cast<long>(done) * c->rowsize, done, items, nitems, indreq, ctx);
    }
    ca(ctx)->sqlerrd[2] = done;
  }
  // 5.
  if (!fetched && code(ctx) == 0) diagappend(ctx);
  return code(ctx);
}

int rt_iqsftch(sqlcurs* c, sqlda_t* posda, sqlda_t* outda, int named, fetchspec* spec, const char* descname) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (c == nullptr) return sqsetcode(kNoCursor);
  if (spec == nullptr) return sqsetcode(kSeqFetchType);
  // 1. The position.
  int32_t pos = spec->position;
  // A position held in a host variable overrides the one in the spec; a value that is not a long
  // is converted first.
  if (posda != nullptr && posda->sqld > 0 && posda->sqlvar != nullptr) {
    const sqlitem_t* it = posda->sqlvar;
    if (it->sqldata == nullptr) return sqsetcode(kNoDataArea);
    int t = qvr::host_ctype(it->sqltype & ~SQLTYPEFLAGS);
    if (t == CLONGTYPE) {
      pos = qvr::load_host32(it->sqldata);
    } else {
      int rc = qvr::hostmove(it->sqldata, it->sqltype & ~SQLTYPEFLAGS, it->sqllen, &pos, CLONGTYPE, 4);
      if (rc != 0) return sqsetcode(rc);
    }
  }
  int type = spec->type;
  // Relies on the fetch type codes running without gaps from FETCH_NEXT to FETCH_RELATIVE.
  if (type < FETCH_NEXT || type > FETCH_RELATIVE) return sqsetcode(kSeqFetchType);
  // 2.
  int rc = rt_iqchkbuff(c, &type, &pos);
  if (rc < 0) return code(ctx);
  bool fetched = false;
  if (rc == 1) {
    // 3. Ask the server; a failure keeps the previous block.
    ca(ctx)->sqlcode = *ctx->sqlcode = 0;
    // Saved so that a failed request, or one that finds no row, puts the cursor back where it
    // stood and a later fetch can go on from there.
    int16_t keeprows = c->rowsleft;
    unsigned char* keepcur = c->currow;
    c->rowsleft = 0;
    c->currow = c->fetchbuf;
    if (sqchkconn_curs(ctx) < 0) {
      c->rowsleft = keeprows;
      c->currow = keepcur;
      return code(ctx);
    }
    if (wantid(c, ctx)) rt_sqs_id(c->id, ctx);
    if (deferprep(ctx) && sqdeferopen(c, ctx) && c->bufsize == 0) c->bufsize = static_cast<int16_t>(procbufsize());
    // type and pos are as rt_iqchkbuff left them, so FIRST and RELATIVE go out as ABSOLUTE.
    rt_sqs_sfetch(type, pos, c->bufsize, ctx);
    if (sqcursreply(c, 0, ctx)) return code(ctx);
    fetched = true;
    if (code(ctx) < 0) {
      c->flags |= CURS_SCROLLFAIL;
      c->rowsleft = keeprows;
      c->currow = keepcur;
      return code(ctx);
    }
    if (c->rowsleft <= 0) {
      c->rowsleft = keeprows;
      c->currow = keepcur;
      return sqsetcode(kNoRow);
    }
    if (type == FETCH_PRIOR) {
      // For PRIOR the wanted row is the last of the block: with 10 rows of 100 bytes it starts at
      // offset 900. rowsleft becomes 1 because no row follows it in the buffer.
      c->currow = c->fetchbuf + static_cast<long>(c->rowsleft - 1) * c->rowsize;
      c->rowsleft = 1;
    } else {
      c->currow = c->fetchbuf;
    }
  }
  // 4.
  if (code(ctx) == 0 && c->rowsleft > 0) {
    deferdescribe(c, named, descname, ctx);
    moverow(c, outda, named, spec->indreq, ctx);
  }
  if (!fetched && code(ctx) == 0) diagappend(ctx);
  return code(ctx);
}

// Common entry of the fetch forms. The order matters: the SQLCA is cleared first, then a deferred
// OPEN is completed, and only then are the open flag and statement type checked, since that OPEN
// may be what sets them.
int rt_iqcftch(sqlcurs* c, sqlda_t* posda, sqlda_t* outda, const char* descname, fetchspec* spec) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  if (c == nullptr) return sqsetcode(kNoCursor);
  if (spec == nullptr) return sqsetcode(kSeqFetchType);
  rt_sqsetup(c);
  if (sqdeferopen(c, ctx)) {
    if (c->openstate == 0) return sqsetcode(kNotOpen);
    if (c->openstate == 1) {
      // Set before the open call, so that the fetch that follows sees state 2 and leaves out the
      // id message. Any later fetch moves the state to 3 in the branch below.
      c->openstate = 2;
      int rc = rt_iqdcopen(c, c->savedusing, c->savedname, nullptr, OPEN_DEFERRED, c->flags2 & CURS2_REOPT);
      if (rc < 0) return rc;
    } else {
      c->openstate = 3;
    }
  }
  if ((c->flags & CURS_OPEN) == 0) return sqsetcode(kNotOpen);
  if (c->type != STMT_SELECT && c->type != STMT_EXECPROC) return sqsetcode(kNoRowsStmt);
  int named = descname != nullptr;
  // A descriptor name takes the place of any outda passed in and must already be allocated in this
  // thread.
  if (named) {
    outda = descfind(descname, ctx);
    if (outda == nullptr) return sqsetcode(kNoDescriptor);
  }
  if (c->flags & CURS_SCROLL) return rt_iqsftch(c, posda, outda, named, spec, descname);
  if (spec->type == FETCH_NEXT) return rt_iqftch(c, outda, named, spec->indreq, descname);
  // A cursor without SCROLL can only move forward, so any type but FETCH_NEXT is refused.
  return sqsetcode(kSeqFetchType);
}

// Wraps plain item arrays in local sqldas so that they take the same path as descriptors. The
// sqldas live only for this call and borrow the caller's items. A negative count becomes 0, and a
// null array leaves the sqlda that was passed in use.
int rt_iqnftch(sqlcurs* c, int nout, sqlitem_t* outitems, sqlda_t* outda, int type, int32_t position, int nin,
               sqlitem_t* initems, sqlda_t* inda, int indreq) {
  sqlda_t in{};
  sqlda_t out{};
  if (initems != nullptr) {
    in.sqld = static_cast<int16_t>(nin > 0 ? nin : 0);
    in.sqlvar = initems;
    inda = &in;
  }
  if (outitems != nullptr) {
    out.sqld = static_cast<int16_t>(nout > 0 ? nout : 0);
    out.sqlvar = outitems;
    outda = &out;
  }
  fetchspec spec{position, type, indreq};
  return rt_iqcftch(c, inda, outda, nullptr, &spec);
}
