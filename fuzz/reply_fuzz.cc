// Fuzz target of the reply loop and its decoders: arbitrary server bytes,
// delivered whole, one byte per receive buffer, or split at pseudo-random
// points, are read by the reply loop (with a plain cursor or one holding a
// small fetch buffer), by the database-names exchange or by the answer
// tail. Nothing may read or write out of bounds, leak or hang; a malformed
// answer ends as a protocol error.
//
// Input: byte 0 selects the delivery (bits 0-1) and the reader (bits 2-3);
// byte 1 seeds the split points and sizes the cursor's row; the rest is what
// the server sends.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/wire/reply.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/core/sqlstate.h"
#include "runtime/core/status.h"
#include "runtime/wire/stream.h"
#include "tests/support/stream_test_hooks.h"
#include "runtime/core/tls.h"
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
  static char dir[] = "/tmp/qvr-replyfuzz-XXXXXX";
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FuzzTransport t;
  t.mode = data[0] & 3;
  t.seed = data[1] + 1u;
  t.data = data + 2;
  t.size = size - 2;
  cur_transport = &t;
  int reader = (data[0] >> 2) & 3;

  sqlconn* conn = qvr::stream_test_bind(&t);
  if (conn == nullptr) return 0;
  sqlctx* ctx = sqgetctx();
  rt_sqclrca(ctx);
  conn->caps = data[0] & 0x10 ? CAP_V6 : 0;

  sqlcurs cur{};
  cur.type = -1;
  cur.id = -1;
  if (reader == 1) {
    // A cursor that already holds a description and a small buffer.
    cur.rowsize = static_cast<int16_t>(data[1] % 16);
    cur.bufsize = static_cast<int16_t>(cur.rowsize * 3);
    cur.fetchbuf = static_cast<unsigned char*>(cx_malloc(static_cast<size_t>(cur.bufsize) + 1));
    cur.currow = cur.fetchbuf;
  }
  sqlcurs stmt{};
  if (data[0] & 0x20) {
    stmt.flags = CURS_LINKED | CURS_DEFERPREP;
    cur.link = &stmt;
  }

  switch (reader) {
    case 0:
    case 1:
      sqreplyloop(&cur, 0, ctx);
      break;
    case 2: {
      char area[96];
      char* names[8];
      char* p = area;
      int room = sizeof area;
      int count = 0;
      sqrddbnames(&count, names, 8, &p, &room, "@fz", ctx);
      for (int i = 0; i < count; ++i) {
        if (names[i] < area || names[i] >= area + sizeof area) abort();
        if (strnlen(names[i], static_cast<size_t>(area + sizeof area - names[i])) ==
            static_cast<size_t>(area + sizeof area - names[i]))
          abort();
      }
      break;
    }
    default:
      sqendreply(ctx);
      break;
  }
  // What the decoders left must describe memory they own.
  if (cur.rowsleft < 0 || (cur.fetchbuf != nullptr && cur.currow != nullptr &&
                           cur.currow > cur.fetchbuf + cur.bufsize))
    abort();
  // A linked cursor shares the statement's blocks: free them once.
  if (cur.coldesc == stmt.coldesc) cur.coldesc = nullptr;
  if (cur.fetchbuf == stmt.fetchbuf) cur.fetchbuf = nullptr;
  if (cur.colnames == stmt.colnames) cur.colnames = nullptr;
  freecursor(&stmt);
  freecursor(&cur);
  qvr::redirectfree(ctx);
  qvr::stream_test_unbind();
  cur_transport = nullptr;
  return 0;
}
