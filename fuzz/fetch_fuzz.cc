// Fuzz target of the row moves of FETCH: a describe reply and row replies
// from the input fill a cursor's description and fetch buffer through the
// reply loop, then every buffered row is moved into host variables whose
// types and declared lengths the input chooses. Each host variable is its
// own allocation of exactly the size its type and length give, so a move
// that writes past its variable, or a column read past its row, is caught.
//
// Input: byte 0 holds flags (bit 0 a named descriptor, bit 1 indicators
// required, bit 2 typed indicators, bit 3 array positions); bytes 1-8 choose
// the host variable of columns 0-7 (low five bits the type, high three the
// length); the rest is what the server sends.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qvrrun/types.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "runtime/sql/fetch.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/stream.h"
#include "fuzz/support/fuzz_transport.h"
#include "tests/support/stream_test_hooks.h"
#include "transport/asf.h"

namespace {

void freecursor(sqlcurs* c) {
  cx_free(c->coldesc);
  cx_free(c->fetchbuf);
  cx_free(c->colnames);
  cx_free(c->cnames);
  *c = sqlcurs{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A small SQLSTATE table, so that reporting a code does not search for one.
  if (!qvr::fuzz::make_small_home("/tmp/qvr-fetchfuzz-XXXXXX")) return 0;
  qvr::fuzz::install_transport();
  return 0;
}


namespace {

const int kTypes[] = {SQLCHAR,    SQLSMINT,    SQLINT,       SQLFLOAT,    SQLSMFLOAT,  SQLDECIMAL, SQLDATE,
                      SQLVCHAR,   SQLNCHAR,    CCHARTYPE,    CSHORTTYPE,  CLONGTYPE,   CFLOATTYPE, CDOUBLETYPE,
                      CDECIMALTYPE, CFIXCHARTYPE, CSTRINGTYPE, CDATETYPE, CMONEYTYPE,  CVCHARTYPE, CFILETYPE,
                      SQLBYTES,   CLOCATORTYPE, SQLMONEY,    SQLDTIME,    CDTIMETYPE,  SQLINTERVAL, CINVTYPE,
                      SQLNVCHAR,  SQLSERIAL,   CINTTYPE,     9};
const int kLens[] = {0, 1, 2, 5, 11, 22, 40, 300};

// Bytes a host variable of type t with declared length len occupies.
size_t hostsize(int t, int len) {
  switch (t) {
    case SQLSMINT: case CSHORTTYPE: return 2;
    case SQLINT: case SQLSERIAL: case SQLDATE: case CLONGTYPE: case CINTTYPE: case CDATETYPE: case SQLSMFLOAT:
    case CFLOATTYPE: return 4;
    case SQLFLOAT: case CDOUBLETYPE: return 8;
    case SQLDECIMAL: case SQLMONEY: case CDECIMALTYPE: case CMONEYTYPE: return 22;
    case SQLDTIME: case SQLINTERVAL: case CDTIMETYPE: case CINVTYPE: return 24;
    case SQLBYTES: case CLOCATORTYPE: return 128;
    default: return len > 0 ? static_cast<size_t>(len) : 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  qvr::fuzz::FuzzTransport t;
  t.start(data + 9, size - 9, 0, 1);
  int flags = data[0];

  sqlconn* conn = qvr::stream_test_bind(&t);
  if (conn == nullptr) return 0;
  sqlctx* ctx = sqgetctx();
  rt_sqclrca(ctx);

  sqlcurs cur{};
  cur.type = -1;
  cur.id = -1;
  sqreplyloop(&cur, 0, ctx);
  // FETCH reads the buffered rows from the start of the buffer.
  cur.currow = cur.fetchbuf;
  if (cur.ncols > 0 && cur.coldesc != nullptr && cur.rowsleft > 0 && cur.rowsize > 0) {
    int n = cur.ncols < 8 ? cur.ncols : 8;
    std::vector<sqlitem_t> items(static_cast<size_t>(n));
    std::vector<void*> blocks;
    int elems = flags & 8 ? 2 : 1;
    for (int i = 0; i < n; ++i) {
      sqlitem_t& it = items[static_cast<size_t>(i)];
      int sel = data[1 + i];
      int type = kTypes[(sel & 31) % (sizeof kTypes / sizeof kTypes[0])];
      int len = kLens[sel >> 5];
      it.sqltype = static_cast<int16_t>(type);
      it.sqllen = static_cast<int16_t>(len);
      size_t sz = hostsize(type, len);
      // A named descriptor's character areas hold their length and a
      // terminator, as the descriptor allocates them.
      if (sz > 0 && (flags & 1) && sz == static_cast<size_t>(len)) ++sz;
      // A length of 0 means the caller's area is large enough for any text:
      // a character column takes the column's length, any other value its
      // whole text.
      if (sz == 0) sz = std::max<size_t>(static_cast<size_t>(cur.coldesc[i].length & 0x7FFF) + 2, 512);
      it.sqldata = static_cast<char*>(malloc(sz * elems));
      blocks.push_back(it.sqldata);
      if (flags & 4) {
        it.sqlitype = CLONGTYPE;
        it.sqlilen = 4;
        it.sqlidata = static_cast<char*>(malloc(4 * elems));
        blocks.push_back(it.sqlidata);
      } else {
        it.sqlind = static_cast<int16_t*>(malloc(sizeof(int16_t) * elems));
        blocks.push_back(it.sqlind);
      }
    }
    sqlda_t da{};
    da.sqld = static_cast<int16_t>(n);
    da.sqlvar = items.data();
    while (cur.rowsleft > 0) {
      rt_sqclrca(ctx);
      rt_iqupdtargs(&cur, 0, nullptr, &da, flags & 1, (flags >> 1) & 1, 1, elems - 1, ctx);
      cur.rowsleft--;
      cur.currow += cur.rowsize;
    }
    for (void* b : blocks) free(b);
  }
  if (cur.rowsleft < 0 || (cur.fetchbuf != nullptr && cur.currow != nullptr &&
                           cur.currow > cur.fetchbuf + cur.bufsize))
    abort();
  freecursor(&cur);
  qvr::redirectfree(ctx);
  qvr::stream_test_unbind();
  qvr::fuzz::cur_transport = nullptr;
  return 0;
}
