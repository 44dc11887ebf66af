// The switch against a scripted SQLI peer on a loopback port: xa_open makes
// the implicit connection through the server directory, then every request
// goes over TCP; the peer prints the bytes of each XA group it receives and
// answers with the scripted reply.
#include <gtest/gtest.h>

#include <string>

#include "qvrrun/conn.h"
#include "qvrrun/xa.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "transport/dirfixture.h"
#include "transport/peer.h"

namespace {

using qvr::test::Peer;

class XaPeer : public qvr::test::DirectoryTest {
 protected:
  void SetUp() override {
    static const std::string dist = std::string("QUORVANTDIR=") + QVR_TEST_DIST;
    rt_qvr_putenv(dist.c_str());
    DirectoryTest::SetUp();
    allow_all();
    ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    forkflagset(0);
  }
  void TearDown() override {
    sqlexit();
    set("QUORVANTSERVER", "");
    DirectoryTest::TearDown();
  }
  void serve(Peer& p) {
    int port = p.port();
    ASSERT_GT(port, 0);
    machine_hive(entry("xa1", "vtsoctcp", "127.0.0.1", std::to_string(port)));
    set("QUORVANTSERVER", "xa1");
  }
  sqlctx* ctx = nullptr;
};

TEST_F(XaPeer, OpenCommitAndCloseOverTcp) {
  // 73 0 12, 73 -3 12, 73 0 12.
  Peer p({"python3", std::string(QVR_TEST_SRC) + "/tests/xa/xa_peer.py", "00490000000c", "0049fffd000c",
          "00490000000c"});
  serve(p);
  xa_switch_t* sw = fnqorv_xa_switch();
  char info[] = "abcde";
  ASSERT_EQ(sw->xa_open_entry(info, 3, TMNOFLAGS), XA_OK) << ctx->sqlca->sqlcode << " " << ctx->sqlca->sqlerrm;
  EXPECT_EQ(p.line(), "GOT 0052000561626364650000000003000000000" "00c");
  EXPECT_EQ(forkflagget(), 1) << "the implicit connection was made";
  EXPECT_NE(ctx->curconn, nullptr);

  XID x{};
  x.formatID = 0x51;
  x.gtrid_length = 1;
  x.bqual_length = 1;
  x.data[0] = 'g';
  x.data[1] = 'b';
  EXPECT_EQ(sw->xa_commit_entry(&x, 3, TMONEPHASE), XAER_RMERR);
  std::string xid = "00000051" "00000001" "00000001" "6762" + std::string(126 * 2, '0');
  EXPECT_EQ(p.line(), "GOT 0043" + xid + "00000003" "40000000" "000c");
  EXPECT_EQ(ctx->sqlca->sqlcode, 0);

  EXPECT_EQ(sw->xa_close_entry(info, 3, TMNOFLAGS), XA_OK);
  EXPECT_EQ(p.line(), "GOT 0042000561626364650000000003000000000" "00c");
  EXPECT_EQ(sqlexit(), 0);
  EXPECT_EQ(p.line(), "EOF");
}

// A peer that closes the connection instead of answering a prepare: the
// resource fails, the connection is dropped, the process lives on.
TEST_F(XaPeer, APeerThatHangsUpFailsTheResource) {
  Peer p({"python3", std::string(QVR_TEST_SRC) + "/tests/xa/xa_peer.py", "00490000000c"});
  serve(p);
  xa_switch_t* sw = fnqorv_xa_switch();
  char info[] = "";
  ASSERT_EQ(sw->xa_open_entry(info, 0, TMNOFLAGS), XA_OK) << ctx->sqlca->sqlcode << " " << ctx->sqlca->sqlerrm;
  EXPECT_EQ(p.line(), "GOT 0052000000000000" "00000000000c");
  XID x{};
  x.formatID = 1;
  EXPECT_EQ(sw->xa_prepare_entry(&x, 0, TMNOFLAGS), XAER_RMFAIL);
  EXPECT_EQ(ctx->curconn, nullptr);
  EXPECT_LT(ctx->sqlca->sqlcode, 0);
  EXPECT_EQ(sw->xa_commit_entry(&x, 0, TMNOFLAGS), XAER_PROTO) << "the thread is no longer open";
}

}  // namespace
