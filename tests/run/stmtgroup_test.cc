// The writers of message 32 and of blank-joined text, and the take-back of
// a message group whose building fails: dropped when none of it has left
// the send buffer, ended with 40 and 12 (and its answer read) when part of
// it has, so that the server never sees half a message.
#include <gtest/gtest.h>

#include <string>

#include "runtime/wire/sqreq.h"
#include "stmt_fixture.h"

using qvr::test::Bytes;
using qvr::stmttest::Wire;

namespace {

class Group : public qvr::stmttest::StmtTest {};

TEST_F(Group, StringListMessage) {
  const char* names[] = {"abc", "de", ""};
  sqwstrlist(names, 3, ctx);
  sqendmsg(ctx);
  EXPECT_EQ(t->sent(), (Wire().s(32).s(3).cnt("abc").cnt("de").cnt("").s(0).s(12).b));
  ctx->reply_pending = 0;
}

TEST_F(Group, BlankJoinedText) {
  struct Case {
    std::vector<const char*> pieces;
    Bytes want;
  } cases[] = {
      {{"ab", "cde"}, Wire().s(6).pad("ab cde").b},        // 2 + 1 + 3, even
      {{"a", "b", "c"}, Wire().s(5).pad("a b c").b},       // odd: a 0 byte
      {{"xyz"}, Wire().s(3).pad("xyz").b},
      {{}, Wire().s(0).b},
  };
  for (auto& c : cases) {
    t->clear_sent();
    c.pieces.push_back(nullptr);
    EXPECT_EQ(sqwjoined(c.pieces.data(), ctx), 0);
    sqendmsg(ctx);
    Bytes want = c.want;
    want.push_back(0);
    want.push_back(12);
    EXPECT_EQ(t->sent(), want);
    ctx->reply_pending = 0;
  }
  // A total past 65535 is refused and nothing is written.
  std::string big(40000, 'x');
  const char* two[] = {big.c_str(), big.c_str(), nullptr};
  t->clear_sent();
  EXPECT_EQ(sqwjoined(two, ctx), -460);
  sqendmsg(ctx);
  EXPECT_EQ(t->sent(), (Wire().s(12).b));
  ctx->reply_pending = 0;
}

TEST_F(Group, UnsentGroupIsDropped) {
  sqwcode(SQ_BEGIN, ctx);  // an earlier chained message stays
  sqgroupmark m = sqmarkgroup(ctx);
  rt_sqs_id(5, ctx);
  sqwcode(SQ_EXECUTE, ctx);
  sqabandongroup(m, ctx);
  EXPECT_EQ(ctx->reply_pending, 0);
  sqendmsg(ctx);
  EXPECT_EQ(t->sent(), (Wire().s(35).s(12).b));
  ctx->reply_pending = 0;
}

TEST_F(Group, PartlySentGroupIsEndedAsAbandoned) {
  // 16-byte send buffers: a long message 1 flushes part-way.
  qvr::stream_test_unbind();
  t = std::make_unique<qvr::test::ScriptedTransport>(16);
  conn = qvr::stream_test_bind(t->ascid());
  ASSERT_NE(conn, nullptr);
  sqgroupmark m = sqmarkgroup(ctx);
  std::string text(40, 'q');
  const char* pieces[] = {text.c_str(), nullptr};
  ASSERT_EQ(sqwcommand(pieces, 0, ctx), 0);
  ASSERT_GT(t->count(6), 0);
  sqsetcode(-463);  // the failure that stops the group
  answer(Wire().error(-201).end());
  sqabandongroup(m, ctx);
  Wire want;
  want.s(1).s(0).s(40).pad(text).s(40).s(12);
  EXPECT_EQ(t->sent(), want.b);
  EXPECT_EQ(*ctx->sqlcode, -463);
  EXPECT_EQ(ctx->reply_pending, 0);
  EXPECT_TRUE(t->recv_done());
  EXPECT_FALSE(dropped());
}

}  // namespace
