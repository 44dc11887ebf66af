// PUT: rows of an insert cursor are packed in their stored forms into the
// cursor's insert buffer and sent as one message 17 when the buffer is
// full, when a row carries BYTE/TEXT values, or when the caller flushes.
#include <string.h>

#include "qvr/sqlerr.h"
#include "qvrrun/bytes.h"
#include "qvrrun/dates.h"
#include "qvrrun/values.h"
#include "runtime/blob/transfer.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/status.h"
#include "runtime/sql/bind.h"
#include "runtime/sql/desc.h"
#include "runtime/sql/hostmove.h"
#include "runtime/sql/prepare.h"
#include "runtime/sql/stmtint.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"
#include "values/locenv/csconv.h"
#include "values/locenv/xnvenv.h"
#include "values/number/rtypes.h"

using namespace qvr::stmterr;
using namespace qvr::stmt;
using qvr::sqlerr::kNoConversion;
using qvr::sqlerr::kNoDescriptor;
using qvr::sqlerr::kNoMemory;

namespace {

constexpr int kCountMax = 32767;

void put16(unsigned char* p, int v) {
  p[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
  p[1] = static_cast<unsigned char>(v & 0xFF);
}
void put32(unsigned char* p, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u >> 24);
  p[1] = static_cast<unsigned char>(u >> 16);
  p[2] = static_cast<unsigned char>(u >> 8);
  p[3] = static_cast<unsigned char>(u);
}

int rowsinbuffer(const sqlcurs* c) {
  if (c->rowsize > 0)
    return c->currow != nullptr && c->fetchbuf != nullptr ? static_cast<int>((c->currow - c->fetchbuf) / c->rowsize) : 0;
  return c->rowsleft;
}

// Sends the buffered rows (4, id, 17) without reading the answer and
// empties the buffer.
int flushrows(sqlcurs* c, sqlctx* ctx) {
  if (chkconn(ctx) < 0) return code(ctx);
  rt_sqs_id(c->id, ctx);
  sqwrows(c, ctx);
  c->currow = c->fetchbuf;
  c->rowsleft = static_cast<int16_t>(c->rowsize > 0 ? c->bufsize / c->rowsize : 0);
  return code(ctx);
}

// The stored size of a column: its place in the row comes from the
// description, which the describe reply checked against the row size.
int colsize(const sqlcoldesc& d) { return qvr::storedsize(d.type, d.length); }

// The length of a character host value: the declared length for a fixed
// field, else up to its NUL within the declared length (when one is given).
int textlen(const sqlitem_t* it, int ctype) {
  if (ctype == CFIXCHARTYPE) return it->sqllen > 0 ? it->sqllen : 0;
  if (it->sqllen > 0) return static_cast<int>(strnlen(it->sqldata, static_cast<size_t>(it->sqllen)));
  return static_cast<int>(strlen(it->sqldata));
}

bool istext(int sqltype) { return sqltype == SQLCHAR || sqltype == SQLNCHAR || sqltype == SQLVCHAR || sqltype == SQLNVCHAR; }

// The C type of an item's type word (SQL codes and 102 mapped), or -1.
int ctypeof(int t) {
  t &= ~SQLTYPEFLAGS;
  if (t == 102) t = 103;
  if (t >= 100 && t <= 116) return t;
  if (t >= 0 && t <= 16) return rtoctype(t);
  return -1;
}

// The SQL type of a C type as the fast path sees it; -1 for none.
int sqlof(int c) {
  static const int8_t tab[17] = {0, 1, -1, 2, 4, 3, -1, 5, 0, 0, 7, 8, 10, 11, 13, 14, 11};
  if (c < 100 || c > 116) return -1;
  return tab[c - 100];
}

// Stores a text of l bytes in a CHAR(n) or VARCHAR column. The helpers
// below return 0 or the code to report; they set nothing.
int storetext(const char* data, int l, unsigned char* dest, int a, int n, sqlctx* ctx) {
  bool ansi = ctx->curconn != nullptr && ctx->curconn->warn2;
  if (a == SQLVCHAR || a == SQLNVCHAR) {
    int max = n & 0xFF;
    int m = l < max ? l : max;
    if (ansi && m < l) return kAnsiTooLong;
    dest[0] = static_cast<unsigned char>(m);
    if (m > 0) memcpy(dest + 1, data, static_cast<size_t>(m));
    if (max > m) memset(dest + 1 + m, 0, static_cast<size_t>(max - m));
    return 0;
  }
  int m = l < n ? l : n;
  if (ansi && m < l) return kAnsiTooLong;
  if (m > 0) memcpy(dest, data, static_cast<size_t>(m));
  if (n > m) memset(dest + m, ' ', static_cast<size_t>(n - m));
  return 0;
}

void storenull(unsigned char* dest, int a, int n) {
  switch (a) {
    case SQLCHAR: case SQLNCHAR:
      if (n > 0) {
        dest[0] = 0;
        memset(dest + 1, ' ', static_cast<size_t>(n - 1));
      }
      break;
    case SQLSMINT: put16(dest, 0x8000); break;
    case SQLINT: case SQLSERIAL: case SQLDATE: put32(dest, static_cast<int32_t>(0x80000000u)); break;
    case SQLFLOAT: memset(dest, 0xFF, 8); break;
    case SQLSMFLOAT: memset(dest, 0xFF, 4); break;
    case SQLVCHAR: case SQLNVCHAR:
      dest[0] = 1;
      memset(dest + 1, 0, static_cast<size_t>(n & 0xFF));
      break;
    default: {
      dec_rec d{};
      d.pos = -1;
      stdecimal(&d, reinterpret_cast<unsigned char*>(dest), qvr::storedsize(a, n));
      break;
    }
  }
}

bool decvalid(const dec_rec* d) { return d->ndgts >= 0 && d->ndgts <= 16; }

// The fast path: a host value of the column's own type (or a text into a
// character column). Returns 0 or the code set.
int fastpath(const sqlitem_t* it, int c, int16_t ind, unsigned char* dest, int a, int n, sqlctx* ctx) {
  if (ind != 0) {
    storenull(dest, a, n);
    return 0;
  }
  const char* p = it->sqldata;
  switch (a) {
    case SQLCHAR: case SQLNCHAR: case SQLVCHAR: case SQLNVCHAR:
      return storetext(p, textlen(it, c), dest, a, n, ctx);
    case SQLSMINT: put16(dest, qvr::load_host16(p)); return 0;
    case SQLINT: case SQLSERIAL: case SQLDATE: put32(dest, qvr::load_host32(p)); return 0;
    case SQLFLOAT: {
      double v;
      memcpy(&v, p, 8);
      stdblnull(v, reinterpret_cast<char*>(dest), 0);
      return 0;
    }
    case SQLSMFLOAT: {
      float v;
      memcpy(&v, p, 4);
      stfltnull(static_cast<double>(v), reinterpret_cast<char*>(dest), 0);
      return 0;
    }
    case SQLDECIMAL: case SQLMONEY: {
      dec_rec d;
      memcpy(&d, p, sizeof d);
      if (d.pos == -1) {
        storenull(dest, a, n);
        return 0;
      }
      if (!decvalid(&d)) return kBadValue;
      dec_rec copy;
      deccopy(&d, &copy);
      if (chkprec(&copy, n) != 0) return kDecTooLarge;
      stdecimal(&copy, dest, qvr::storedsize(a, n));
      return 0;
    }
    case SQLDTIME: case SQLINTERVAL: {
      // The fields travel as the digits of the value's DECIMAL.
      dtime_rec t;
      memcpy(&t, p, sizeof t);
      if (t.value.pos == -1) {
        storenull(dest, a, n);
        return 0;
      }
      if (!decvalid(&t.value)) return kBadValue;
      stdecimal(&t.value, dest, qvr::storedsize(a, n));
      return 0;
    }
    default:
      return kBadValue;
  }
}

// A host value of another type: moved into a host variable of the column's
// type first, then stored as that.
int otherpath(const sqlitem_t* it, int c, int16_t ind, unsigned char* dest, int a, int n, sqlctx* ctx) {
  if (ind != 0) {
    storenull(dest, a, n);
    return 0;
  }
  int target = rtoctype(a);
  if (target < 100 || a == SQLBYTES || a == SQLTEXT) return kBadValue;
  union {
    int16_t s;
    int32_t l;
    double d;
    float f;
    dec_rec dec;
    char text[258];
  } tmp;
  memset(&tmp, 0, sizeof tmp);
  int tlen = sizeof tmp;
  if (target == CCHARTYPE || target == CSTRINGTYPE || target == CVCHARTYPE || target == CFIXCHARTYPE) {
    target = CFIXCHARTYPE;
    tlen = (a == SQLVCHAR || a == SQLNVCHAR) ? (n & 0xFF) : n;
    if (tlen > 256) return kBadValue;
  }
  // Text and COBOL items: the declared length word (a COBOL item's size).
  int srclen = c == CFIXCHARTYPE || c == CCHARTYPE || c == CSTRINGTYPE || c == CVCHARTYPE || c >= 200
                   ? it->sqllen
                   : sqelemsize(c, it->sqllen);
  int rc = qvr::hostmove(it->sqldata, c, srclen, &tmp, target, tlen);
  if (rc != 0) return rc;
  sqlitem_t t{};
  t.sqltype = static_cast<int16_t>(target);
  t.sqllen = static_cast<int16_t>(tlen);
  t.sqldata = tmp.text;
  if (target == CFIXCHARTYPE) {
    // The text came back blank-padded to the column: store it without them.
    int l = tlen;
    while (l > 0 && tmp.text[l - 1] == ' ') --l;
    return storetext(tmp.text, l, dest, a, n, ctx);
  }
  return fastpath(&t, target, 0, dest, a, n, ctx);
}

}  // namespace

void sqputfail(sqlcurs* cursor, int errcode, sqlctx* ctx) {
  int k = rowsinbuffer(cursor);
  if (k > 0) {
    flushrows(cursor, ctx);
    sqreplyloop(cursor, optmsg(), ctx);
  }
  if (code(ctx) >= 0) {
    sqsetcode(errcode);
    ca(ctx)->sqlerrd[2] = k;
  }
}

int sqpackval(sqlcurs* cursor, sqlitem_t* item, unsigned char* dest, int a, int n, sqlctx* ctx) {
  int16_t ind = 0;
  if (item->sqlind != nullptr) {
    ind = *item->sqlind;
  } else if (item->sqlidata != nullptr) {
    int rc = sqindvalue(item->sqlitype, item->sqlidata, item->sqlilen, &ind);
    if (rc != 0) {
      if (cursor != nullptr) sqputfail(cursor, rc, ctx);
      return -1;
    }
  }
  int b = item->sqltype & ~SQLTYPEFLAGS;
  int c = ctypeof(b);
  int rc;
  if (c < 0 && b >= 200 && qvr::hosttypecheck(b) == 0) {
    // A COBOL item (by-reference mode): through a variable of the column's type.
    rc = ind == 0 && item->sqldata == nullptr ? kPutNoData : otherpath(item, b, ind, dest, a, n, ctx);
  } else if (c < 0) {
    rc = kBadValue;
  } else {
    int s = sqlof(c);
    bool fast = s == a || (istext(a) && (c == CCHARTYPE || c == CFIXCHARTYPE || c == CSTRINGTYPE || c == CVCHARTYPE));
    if (fast && ind == 0 && item->sqldata != nullptr && c != CFIXCHARTYPE && c != CCHARTYPE && c != CSTRINGTYPE &&
        c != CVCHARTYPE && risnull(c, item->sqldata))
      ind = 1;
    if (ind == 0 && item->sqldata == nullptr) rc = kPutNoData;
    else rc = fast ? fastpath(item, c, ind, dest, a, n, ctx) : otherpath(item, c, ind, dest, a, n, ctx);
  }
  if (rc == 0) return 0;
  // With a cursor the rows already buffered go out before the code is set.
  if (cursor != nullptr)
    sqputfail(cursor, rc, ctx);
  else
    sqsetcode(rc);
  return -1;
}

int sqpackrow(sqlcurs* cursor, int count, sqlitem_t* items, sqlctx* ctx) {
  int err = 0;
  int blobs = 0;  // BYTE/TEXT values of the row to send after it
  unsigned char* pos = cursor->currow;
  if (items == nullptr || count <= 0 || count > cursor->ncols || cursor->coldesc == nullptr) {
    err = kPutNoValues;
  } else if (cursor->fetchbuf == nullptr || pos == nullptr || cursor->rowsize <= 0 ||
             pos + cursor->rowsize > cursor->fetchbuf + cursor->bufsize) {
    err = kPutNoValues;
  }
  if (err == 0) {
    for (int i = 0; i < count && err == 0; ++i) {
      sqlitem_t* it = &items[i];
      const sqlcoldesc& d = cursor->coldesc[i];
      unsigned char* dest = pos + d.dataoff;
      // Only the column types this table knows: their stored sizes are the
      // ones the describe checked against the row.
      int size = d.type >= 0 && d.type <= 16 && d.type != SQLNULL ? colsize(d) : 0;
      if (size <= 0 || d.dataoff < 0 || d.dataoff + size > cursor->rowsize) {
        err = kBadValue;
        break;
      }
      if (it->sqldata == nullptr && (it->sqlind == nullptr || *it->sqlind >= 0) && it->sqlidata == nullptr) {
        err = kPutNoData;
        break;
      }
      int c = ctypeof(it->sqltype);
      if (c == CLOCATORTYPE || c == CFILETYPE || d.type == SQLBYTES || d.type == SQLTEXT) {
        // BYTE and TEXT values travel after their row; the row holds a
        // descriptor, marked null or counted as a value to send.
        bool isnull = (it->sqlind != nullptr && *it->sqlind < 0) || it->sqldata == nullptr ||
                      risnull(it->sqltype & ~SQLTYPEFLAGS, it->sqldata);
        // A descriptor fills a BYTE or TEXT column and nothing else; the
        // data comes from a locator or a named file.
        if (d.type != SQLBYTES && d.type != SQLTEXT) {
          err = qvr::sqlerr::kByteTextValue;
          break;
        }
        if (!isnull && c != CLOCATORTYPE && c != CFILETYPE) {
          err = qvr::sqlerr::kByteTextValue;
          break;
        }
        value_blob b{};
        if (c == CLOCATORTYPE && it->sqldata != nullptr &&
            (reinterpret_cast<const loc_rec*>(it->sqldata)->modeflags & 0x20))
          b.s[3] = 16;
        if (isnull)
          b.s[3] |= 1;
        else
          ++blobs;
        tblobstore(&b, dest);
        continue;
      }
      int s = c >= 0 ? sqlof(c) : -1;
      if (s != SQLCHAR && s != SQLNCHAR) {
        if (sqpackval(cursor, it, dest, d.type, d.length, ctx) != 0) return code(ctx);
        continue;
      }
      // A text: converted to the database code set first when a converter
      // is in use.
      xn_cvrec* cv = qvr::apimap_active ? nullptr : xnv_env.cv_todb;
      if (cv != nullptr && it->sqldata != nullptr && istext(d.type)) {
        int l = textlen(it, c);
        int cnt = l;
        int r = l > 0 ? csconvbuf(cv, it->sqldata, &cnt, &ctx->cvbuf) : 0;
        if (r < 0) {
          err = kNoMemory;
          break;
        }
        sqlitem_t conv = *it;
        if (r > 0) {
          conv.sqldata = ctx->cvbuf.data;
          conv.sqllen = static_cast<int16_t>(r);
          conv.sqltype = CFIXCHARTYPE;
        }
        if (sqpackval(cursor, &conv, dest, d.type, d.length, ctx) != 0) return code(ctx);
        continue;
      }
      if (sqpackval(cursor, it, dest, d.type, d.length, ctx) != 0) return code(ctx);
    }
  }
  if (err != 0) {
    sqputfail(cursor, err, ctx);
    return code(ctx);
  }
  int left = cursor->rowsleft;
  cursor->rowsleft = static_cast<int16_t>(left - 1);
  cursor->currow = pos + cursor->rowsize;
  if (left > 1 && blobs == 0) return code(ctx);
  flushrows(cursor, ctx);
  if (blobs > 0 && qvr::blob::blobsendrows(0, count, items, ctx) != 0) {
    int e = code(ctx);
    sqreplyloop(cursor, 0, ctx);
    if (ctx->curconn == nullptr) return code(ctx);
    ca(ctx)->sqlcode = *ctx->sqlcode = 0;
    sqputfail(cursor, e < 0 ? e : qvr::sqlerr::kByteTextValue, ctx);
    return code(ctx);
  }
  sqreplyloop(cursor, 0, ctx);
  return code(ctx);
}

int sqputrow(sqlcurs* cursor, sqlda_t* da, sqlctx* ctx) {
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  ca(ctx)->sqlerrd[2] = 0;
  if (cursor == nullptr) return sqsetcode(kPutNoCursor);
  if ((cursor->flags & CURS_OPEN) == 0) return sqsetcode(kPutNotOpen);
  if (cursor->type != 6 && cursor->type != 56) return sqsetcode(kPutNotInsert);
  int count = 0;
  sqlitem_t* items = nullptr;
  if (da != nullptr && da->sqld > 0) {
    count = da->sqld;
    items = da->sqlvar;
  } else if (cursor->nin > 0) {
    count = cursor->nin;
    items = cursor->initems;
  }
  if (code(ctx) >= 0) {
    if (cursor->rowsize == 0) {
      int before = cursor->rowsleft;
      if (before < 0) before = 0;
      cursor->rowsleft = static_cast<int16_t>(before + 1);
      if (before + 1 >= kCountMax) {
        flushrows(cursor, ctx);
        sqreplyloop(cursor, 0, ctx);
      }
    } else if (items == nullptr) {
      sqputfail(cursor, kPutNoValues, ctx);
    } else if (sqpackrow(cursor, count, items, ctx) < 0) {
      return code(ctx);
    }
  }
  return code(ctx);
}

int rt_iqcput(sqlcurs* cursor, sqlda_t* da, const char* descname) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (descname != nullptr) {
    sqlda_t* d = descfind(descname, ctx);
    if (d == nullptr) {
      if (rt_sqclrca(ctx) != 0) return code(ctx);
      return sqsetcode(kNoDescriptor);
    }
    da = d;
  }
  return sqputrow(cursor, da, ctx);
}
