// The transaction probe's answers, from a scripted server: message 84 and
// the end of the group go out; an answer of 84 with a status, an error
// reply, a code that does not belong there or a connection that breaks
// mid-answer each give their own outcome, and a connection that answered
// nonsense is dropped.
#include <gtest/gtest.h>

#include "runtime/conn/connreg.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "tests/run/scripted_transport.h"
#include "tests/support/installation_tree.h"
#include "tests/support/stream_test_hooks.h"

namespace qvr::test {
namespace {

struct ProbeCase {
  const char* what;
  Bytes answer;
  int result;     // sqtxprobe's result
  int sqlcode;    // afterwards
  bool dropped;   // the connection is gone
};

// The installation tree of the build: the SQLSTATE table the status setter reads.
class BuildTree {
 public:
  BuildTree() { rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST); }
  ~BuildTree() { rt_qvr_putenv("QUORVANTDIR="); }
};

class Probe : public ::testing::TestWithParam<ProbeCase> {
  BuildTree tree_;
};

TEST_P(Probe, Answer) {
  const ProbeCase& k = GetParam();
  ScriptedTransport t;
  sqlconn* c = stream_test_bind(t.ascid());
  ASSERT_NE(c, nullptr);
  sqlctx* ctx = sqgetctx();
  rt_sqclrca(ctx);
  c->caps = CAP_V6;
  t.recv_bytes(k.answer);
  EXPECT_EQ(sqtxprobe(c, -1800, ctx), k.result);
  EXPECT_EQ(*ctx->sqlcode, k.sqlcode);
  EXPECT_EQ(ctx->curconn == nullptr, k.dropped);
  EXPECT_EQ(ctx->reply_pending, 0);
  EXPECT_EQ(t.sent(), (Bytes{0x00, 0x54, 0x00, 0x0c}));  // 84, then the end of the group
  stream_test_unbind();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Probe,
    ::testing::Values(
        ProbeCase{"none open", {0x00, 0x54, 0x00, 0x00, 0x00, 0x0c}, 0, 0, false},
        ProbeCase{"one open", {0x00, 0x54, 0x00, 0x01, 0x00, 0x0c}, 1, -1800, false},
        // an error answer says nothing about a transaction: not "none open"
        ProbeCase{"error answer",
                  {0x00, 0x0d, 0xff, 0x9c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 'a', 'b', 0x00, 0x0c},
                  -1, -100, false},
        ProbeCase{"a code that does not belong", {0x00, 0x0f, 0x00, 0x0c}, -1, -408, true},
        ProbeCase{"no end after the status", {0x00, 0x54, 0x00, 0x00, 0x00, 0x0e}, -1, -408, true},
        ProbeCase{"broken off after the code", {0x00, 0x54}, -1, -408, true}),
    [](const ::testing::TestParamInfo<ProbeCase>& i) {
      std::string n;
      for (const char* p = i.param.what; *p != '\0'; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

// Without the version 6 capabilities nothing is sent: a connection with a
// database open counts as having a transaction open.
TEST(ProbeOldServer, AnswersWithoutAsking) {
  BuildTree tree;
  ScriptedTransport t;
  sqlconn* c = stream_test_bind(t.ascid());
  ASSERT_NE(c, nullptr);
  sqlctx* ctx = sqgetctx();
  rt_sqclrca(ctx);
  c->caps = 0;
  EXPECT_EQ(sqtxprobe(c, -1800, ctx), 0);
  c->dbopen = 1;
  EXPECT_EQ(sqtxprobe(c, -1800, ctx), -1);
  EXPECT_EQ(*ctx->sqlcode, -1800);
  c->inuse = 0;  // a connection nobody holds is never probed
  rt_sqclrca(ctx);
  EXPECT_EQ(sqtxprobe(c, -1800, ctx), -1);
  EXPECT_EQ(*ctx->sqlcode, -1812);
  EXPECT_TRUE(t.sent().empty());
  stream_test_unbind();
}

}  // namespace
}  // namespace qvr::test
