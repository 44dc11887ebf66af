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
#include "fuzz/support/fuzz_transport.h"
#include "tests/support/stream_test_hooks.h"
#include "transport/asf.h"

extern "C" void SqlFreeMem(void* p, int kind);

namespace {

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
  if (!qvr::fuzz::make_small_home("/tmp/qvr-stmtfuzz-XXXXXX")) return 0;
  qvr::fuzz::install_transport();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  qvr::fuzz::FuzzTransport t;
  t.start(data + 2, size - 2, data[0] & 3, data[1] + 1u);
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
  qvr::fuzz::cur_transport = nullptr;
  return 0;
}
