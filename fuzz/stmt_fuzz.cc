// Fuzz target of the statement layer over arbitrary server answers: a
// PREPARE whose describe comes from the input, followed by DESCRIBE into an
// sqlda or a named descriptor, EXECUTE, a singleton SELECT into host
// variables, EXECUTE PROCEDURE, or PUT of several rows into the insert
// buffer the describe laid out. Nothing may read or write out of bounds,
// leak or hang; whatever the answers say, the record and the connection end
// in a state the next statement can use or drop.
//
// Input: byte 0 selects the delivery (bits 0-1) and the statement (bits
// 2-4); byte 1 seeds the split points and the values; the rest is what the
// server sends.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qvrrun/stmt.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/sqlstate.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "runtime/sql/cursor.h"
#include "runtime/sql/desc.h"
#include "runtime/sql/prepare.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/stream.h"
#include "tests/support/stream_test_hooks.h"
#include "transport/asf.h"

extern "C" void SqlFreeMem(void* p, int kind);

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
  if (c->text != nullptr) {
    for (char** p = c->text; *p != nullptr; ++p) cx_free(*p);
    cx_free(c->text);
  }
  cx_free(c->coldesc);
  cx_free(c->fetchbuf);
  cx_free(c->colnames);
  cx_free(c->cnames);
  *c = sqlcurs{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A small SQLSTATE table, so that reporting a code does not search for one.
  static char dir[] = "/tmp/qvr-stmtfuzz-XXXXXX";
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
  int op = (data[0] >> 2) & 7;

  sqlconn* conn = qvr::stream_test_bind(&t);
  if (conn == nullptr) return 0;
  sqlctx* ctx = sqgetctx();
  rt_sqclrca(ctx);
  conn->caps = data[0] & 0x20 ? CAP_V6 : 0;
  conn->warn2 = data[0] & 0x40 ? 1 : 0;

  // Host variables of several types, reused by every statement.
  int32_t iv = static_cast<int32_t>(data[1]) * 1000003;
  double dv = data[1] / 3.0;
  char text[24] = "some text that is long";
  int16_t ind[4] = {0, static_cast<int16_t>(data[1] & 1 ? -1 : 0), 0, 0};
  dec_rec dec{};
  deccvint(iv, &dec);
  sqlitem_t items[4]{};
  items[0].sqltype = 102;
  items[0].sqllen = 4;
  items[0].sqldata = reinterpret_cast<char*>(&iv);
  items[0].sqlind = &ind[0];
  items[1].sqltype = 100;
  items[1].sqllen = sizeof text;
  items[1].sqldata = text;
  items[1].sqlind = &ind[1];
  items[2].sqltype = 107;
  items[2].sqllen = 0x0802;
  items[2].sqldata = reinterpret_cast<char*>(&dec);
  items[2].sqlind = &ind[2];
  items[3].sqltype = 105;
  items[3].sqllen = 8;
  items[3].sqldata = reinterpret_cast<char*>(&dv);
  items[3].sqlind = &ind[3];
  int nitems = 1 + (data[1] >> 6);
  sqlda_t da{};
  da.sqld = static_cast<int16_t>(nitems);
  da.sqlvar = items;
  da.desc_occ = static_cast<int16_t>(nitems);

  sqlcurs rec{};
  char sql[] = "select a, b from t where c = ?";
  char* pieces[] = {sql, nullptr};
  switch (op) {
    case 0:
    case 1: {
      if (rt_iqprepare(&rec, sql) != 0) break;
      if (op == 0) {
        sqlda_t* out = nullptr;
        rt_iqdescribe(&rec, &out, nullptr);
        if (out != nullptr) {
          // The block holds its items and names: walk them all.
          for (int i = 0; i < out->sqld; ++i)
            if (out->sqlvar[i].sqlname == nullptr || strlen(out->sqlvar[i].sqlname) > 65535) abort();
          SqlFreeMem(out, 2);
        }
      } else if (rt_iqalloc("fz", 3) == 0) {
        rt_iqdescribe(&rec, nullptr, "fz");
        rt_iqdealloc("fz");
      }
      break;
    }
    case 2:
      if (rt_iqprepare(&rec, sql) == 0 && ctx->curconn != nullptr)
        rt_iqexecute(&rec, &da, nullptr, nullptr, &da, nullptr, nullptr);
      break;
    case 3:
      rt_iqslct(&rec, pieces, 0, nullptr, nitems, items, nullptr);
      break;
    case 4:
      rt_iqexproc(&rec, pieces, 1, items, nitems, items, nullptr, data[1] & 2);
      break;
    case 5: {
      stmtcache cache{0, 0};
      rt_iqstmnt(&cache, pieces, 1, items, nullptr);
      if (ctx->curconn != nullptr) rt_iqstmnt(&cache, pieces, 1, items, nullptr);
      break;
    }
    default: {
      // PUT into whatever insert buffer the describe laid out.
      if (rt_iqprepare(&rec, sql) != 0 || ctx->curconn == nullptr) break;
      rec.flags |= CURS_OPEN;
      for (int i = 0; i < 6 && ctx->curconn != nullptr; ++i) {
        if (rt_iqcput(&rec, &da, nullptr) < 0 && (data[1] & 4)) break;
        if (rec.fetchbuf != nullptr && rec.currow != nullptr &&
            (rec.currow < rec.fetchbuf || rec.currow > rec.fetchbuf + rec.bufsize))
          abort();
      }
      break;
    }
  }
  if (ctx->curconn != nullptr) {
    rt_sqclrca(ctx);
    sqfreeall(ctx);
  }
  freecursor(&rec);
  qvr::redirectfree(ctx);
  qvr::stream_test_unbind();
  cur_transport = nullptr;
  return 0;
}
