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
#include "tests/support/stream_test_hooks.h"
#include "transport/asf.h"

namespace {

// A transport that accepts every send and serves receives from the input.
struct FuzzTransport {
  std::vector<unsigned char> snd = std::vector<unsigned char>(4096);
  std::vector<unsigned char> rcv = std::vector<unsigned char>(4096);
  rscbufctl sndrec{};
  rscbufctl rcvrec{};
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  int mode = 0;
  uint32_t seed = 1;

  size_t next_chunk() {
    size_t left = size - pos;
    size_t n = left;
    if (mode == 1) n = 1;
    if (mode == 2) {
      seed = seed * 1103515245u + 12345u;
      n = 1 + (seed >> 16) % 64;
    }
    if (n > left) n = left;
    if (n > rcv.size()) n = rcv.size();
    return n;
  }
};

FuzzTransport* cur_transport = nullptr;

int fuzz_entry(asfctl* ctl, asfreq* req) {
  FuzzTransport* t = cur_transport;
  ctl->asfcode = 0;
  switch (req->type) {
    case ASF_GETSNDBUF:
      t->sndrec.buff = t->snd.data();
      t->sndrec.lbuff = static_cast<int32_t>(t->snd.size());
      t->sndrec.p = t->snd.data();
      t->sndrec.size = static_cast<int32_t>(t->snd.size());
      t->sndrec.type = -1;
      req->u.buf.buf = &t->sndrec;
      return 0;
    case ASF_SEND:
      return 0;
    case ASF_RECV: {
      size_t n = t->next_chunk();
      if (n == 0) {
        ctl->asfcode = -25582;
        strcpy(ctl->errstr, "end of input");
        return -1;
      }
      memcpy(t->rcv.data(), t->data + t->pos, n);
      t->pos += n;
      t->rcvrec.p = t->rcv.data();
      t->rcvrec.size = static_cast<int32_t>(n);
      req->u.data.buf = &t->rcvrec;
      return 0;
    }
    case ASF_RELRCVBUF:
      return 0;
    default:
      ctl->asfcode = -25551;
      return -1;
  }
}

void put_be32(std::string& s, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>((v >> sh) & 0xFF));
}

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
  static char dir[] = "/tmp/qvr-fetchfuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 0;
  std::string msg = std::string(dir) + "/msg";
  mkdir(msg.c_str(), 0700);
  std::string pam("qvrx00", 6);
  put_be32(pam, 2);
  put_be32(pam, 0);
  put_be32(pam, 0);
  pam += "00000";
  put_be32(pam, static_cast<uint32_t>(-408));
  put_be32(pam, 0);
  pam += "08S01";
  FILE* f = fopen((msg + "/qvrxmsg.pam").c_str(), "wb");
  if (f != nullptr) {
    fwrite(pam.data(), 1, pam.size(), f);
    fclose(f);
  }
  // The locale objects come from the build's installation tree: without them
  // no thread gets a context and nothing below is reached.
  if (symlink(QVR_TEST_DIST "/xnv", (std::string(dir) + "/xnv").c_str()) != 0) return 0;
  rt_qvr_putenv((std::string("QUORVANTDIR=") + dir).c_str());
  atexit([] {
    std::string d(dir);
    unlink((d + "/msg/qvrxmsg.pam").c_str());
    rmdir((d + "/msg").c_str());
    unlink((d + "/xnv").c_str());
    rmdir(d.c_str());
  });
  qvr::asf_call_set(&fuzz_entry);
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
  FuzzTransport t;
  t.mode = 0;
  t.data = data + 9;
  t.size = size - 9;
  cur_transport = &t;
  int flags = data[0];

  sqlconn* conn = qvr::stream_test_bind(&t);
  if (conn == nullptr) return 0;
  sqlctx* ctx = sqgetctx();
  rt_sqclrca(ctx);

  sqlcurs cur{};
  cur.type = -1;
  cur.id = -1;
  sqreplyloop(&cur, 0, ctx);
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
      // A length of 0 lets a character move take the column's length.
      if (sz == 0) sz = static_cast<size_t>(cur.coldesc[i].length & 0x7FFF) + 2;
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
  cur_transport = nullptr;
  return 0;
}
