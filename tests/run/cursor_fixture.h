// Test support for the cursor and FETCH tests: a connection bound to a
// scripted transport, and builders of the server's answers written field by
// field from the reply layouts (2-byte big-endian codes, shorts and longs,
// texts padded to even) and of the requests the runtime must send.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/conn/sqlconn.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/cursor.h"
#include "runtime/sql/fetch.h"
#include "scripted_transport.h"
#include "sqlstate_fixture.h"
#include "tests/support/stream_test_hooks.h"
#include "tests/support/wire.h"

extern "C" int16_t* fnFetBufSize();
extern "C" int16_t* fnFetArrSize();

namespace qvr::test {

// Builds a byte sequence field by field.
struct Wire : WireFields<Wire> {
  // Replies.
  Wire& eot() { return s(12); }
  Wire& done(int32_t rows = 0) { return s(15).s(0).l(rows).l(0).l(0); }
  Wire& error(int code) { return s(13).s(code).s(0).s(0).cnt(""); }
  Wire& row(const Bytes& r) { return s(14).s(0).s(static_cast<int>(r.size())).pad(r); }
  Wire& rownums(int32_t first) { return s(25).l(first); }
};

// One column of a describe reply.
struct Col {
  int nameoff, dataoff, type, len;
};

// A describe reply (8) for a statement of type stype and id.
inline Wire describe(int stype, int id, int rowsize, const std::vector<Col>& cols, const std::string& names) {
  Wire w;
  w.s(8).s(stype).s(id).l(0).s(rowsize).s(static_cast<int>(cols.size())).s(static_cast<int>(names.size()));
  for (const Col& c : cols) w.s(c.nameoff).s(c.dataoff).s(c.type).s(c.len);
  w.pad(names);
  return w;
}

// Stored forms of a row's values.
inline void put32(Bytes& r, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int sh = 24; sh >= 0; sh -= 8) r.push_back(static_cast<uint8_t>((u >> sh) & 0xFF));
}
inline void put16(Bytes& r, int v) {
  r.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  r.push_back(static_cast<uint8_t>(v & 0xFF));
}
inline void putchar_col(Bytes& r, const std::string& v, int len, bool null = false) {
  for (int i = 0; i < len; ++i)
    r.push_back(null ? 0 : static_cast<uint8_t>(i < static_cast<int>(v.size()) ? v[i] : ' '));
}

// The statement text the runtime sends with message 1 (no placeholders).
inline Wire command(const std::string& text) {
  return Wire().s(1).s(0).s(static_cast<int>(text.size())).pad(text);
}

// A connection of the thread bound to a scripted transport; every test body
// starts with a clean status.
class CursorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static const StandardTableDir dir;
    dir.use();
    t = std::make_unique<ScriptedTransport>(4096);
    conn = qvr::stream_test_bind(t->ascid());
    ASSERT_NE(conn, nullptr);
    ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    ctx->flags = 0;
    rt_sqclrca(ctx);
    fetbuf = *fnFetBufSize();
    fetarr = *fnFetArrSize();
  }
  void TearDown() override {
    *fnFetBufSize() = fetbuf;
    *fnFetArrSize() = fetarr;
    for (sqlcurs* c : owned) sqcursfree(c, ctx);
    sqfreeall(ctx);
    ctx->flags = 0;
    rt_sqclrca(ctx);
    qvr::stream_test_unbind();
    t.reset();
  }
  // A record the application owns, freed at the end of the test.
  sqlcurs* record(const char* name = nullptr) {
    recs.push_back(std::make_unique<sqlcurs>());
    sqlcurs* c = recs.back().get();
    *c = sqlcurs{};
    c->name = const_cast<char*>(name);
    owned.push_back(c);
    return c;
  }
  sqlca_t* ca() const { return ctx->sqlca; }
  int sqlcode() const { return *ctx->sqlcode; }
  bool dropped() const { return ctx->curconn == nullptr; }
  // Bytes sent since the last call.
  Bytes take_sent() {
    Bytes b = t->sent();
    t->clear_sent();
    return b;
  }

  std::unique_ptr<ScriptedTransport> t;
  sqlconn* conn = nullptr;
  sqlctx* ctx = nullptr;
  int16_t fetbuf = 0, fetarr = 0;
  std::vector<std::unique_ptr<sqlcurs>> recs;
  std::vector<sqlcurs*> owned;
};

}  // namespace qvr::test
