// What the statement tests share: a connection bound to the thread over a
// scripted transport, and a builder of server answers written field by
// field from the reply layouts (2-byte big-endian codes, shorts and longs,
// texts padded to even).
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/prepare.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/stream.h"
#include "tests/support/stream_test_hooks.h"
#include "tests/support/wire.h"
#include "scripted_transport.h"
#include "sqlstate_fixture.h"

namespace qvr::stmttest {

using qvr::test::Bytes;
using qvr::test::ScriptedTransport;
using qvr::test::StandardTableDir;

struct Wire : qvr::test::WireFields<Wire> {
  // A describe: statement type, id, cost 0, row size, columns {name
  // offset, data offset, type word, length}, the names block.
  Wire& describe(int type, int id, int rowsize, const std::vector<std::array<int, 4>>& cols,
                 const std::string& names) {
    s(8).s(type).s(id).l(0).s(rowsize).s(static_cast<int>(cols.size())).s(static_cast<int>(names.size()));
    for (const auto& c : cols) s(c[0]).s(c[1]).s(c[2]).s(c[3]);
    return pad(names);
  }
  // A describe of a statement without rows.
  Wire& describe0(int type, int id) { return s(8).s(type).s(id).l(0).s(0).s(0).s(0); }
  // Done: warning bits, rows processed, serial, secondary code.
  Wire& done(int rows = 0, int bits = 0) { return s(15).s(bits).l(rows).l(0).l(0); }
  Wire& error(int code, const std::string& text = "") { return s(13).s(code).s(0).s(0).cnt(text); }
  Wire& end() { return s(12); }
};

// Bytes of a sent message sequence, built the same way.
inline Bytes msg(const Wire& w) { return w.b; }

class StmtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const StandardTableDir dir;
    dir.use();
    t = std::make_unique<ScriptedTransport>(4096);
    conn = stream_test_bind(t->ascid());
    ASSERT_NE(conn, nullptr);
    ctx = sqgetctx();
    rt_sqclrca(ctx);
  }
  void TearDown() override {
    rt_sqclrca(ctx);
    ctx->flags &= static_cast<uint16_t>(~CTX_DEFER_PREPARE);
    redirectfree(ctx);
    stream_test_unbind();
    t.reset();
  }
  // Frees what a record holds (records here are the test's own).
  static void release(sqlcurs* c) {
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
  void answer(const Wire& w) { t->recv_bytes(w.b); }
  bool dropped() const { return ctx->curconn == nullptr; }
  sqlca_t* ca() const { return ctx->sqlca; }

  std::unique_ptr<ScriptedTransport> t;
  sqlconn* conn = nullptr;
  sqlctx* ctx = nullptr;
};

}  // namespace qvr::stmttest
