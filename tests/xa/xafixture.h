// What the XA tests share: a connection of the thread bound to a scripted
// transport (the statement tests' kit), the switch as a transaction manager
// gets it, XIDs, and the reply 73 built field by field.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "foreign/xa/xaint.h"
#include "qvrrun/xa.h"
#include "run/cursor_fixture.h"
#include "runtime/core/tls.h"
#include "runtime/sql/cursor.h"

namespace qvr::xatest {

using qvr::test::Bytes;
using qvr::test::Wire;

// An XID with the given parts; the data bytes past them are zero.
inline XID makexid(long format, const std::string& gtrid, const std::string& bqual) {
  XID x;
  memset(&x, 0, sizeof x);
  x.formatID = format;
  x.gtrid_length = static_cast<long>(gtrid.size());
  x.bqual_length = static_cast<long>(bqual.size());
  memcpy(x.data, gtrid.data(), gtrid.size());
  memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
  return x;
}

// Reply 73 with a result, then 12.
inline Wire reply(int result) { return Wire().s(73).s(result).s(12); }

class XaTest : public qvr::test::CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    sw = fnqorv_xa_switch();
    ASSERT_NE(sw, nullptr);
    forkflagset(1);
    xid = makexid(0x1234, "gt1", "bq");
  }
  void TearDown() override {
    qvr::xa::xabranchesfree(ctx->xa_branches);
    ctx->xa_branches = nullptr;
    qvr::xa::xasetopen(ctx, false);
    ctx->reply_pending = 0;
    CursorFixture::TearDown();
    forkflagset(0);
  }
  // The thread closed, then xa_open answered with XA_OK; the bytes it sent
  // are dropped.
  void open() {
    qvr::xa::xasetopen(ctx, false);
    t->recv_bytes(reply(XA_OK).b);
    ASSERT_EQ(sw->xa_open_entry(info, 0, TMNOFLAGS), XA_OK);
    ASSERT_TRUE(t->recv_done());
    t->clear_sent();
  }
  bool isopen() const { return qvr::xa::xaisopen(ctx); }

  xa_switch_t* sw = nullptr;
  XID xid{};
  char info[6] = "abcde";
};

}  // namespace qvr::xatest
