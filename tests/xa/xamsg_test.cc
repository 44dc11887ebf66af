// The XA requests byte for byte, as worked out by hand from the message
// layouts (2-byte big-endian codes and shorts, 4-byte big-endian longs, the
// XID as three longs and its 128 data bytes, info texts padded to even),
// and the readers of reply 73 on well-formed and malformed answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xafixture.h"

namespace {

using qvr::test::Bytes;
using qvr::test::Wire;
using qvr::xatest::makexid;
using qvr::xatest::reply;
using qvr::xatest::XaTest;

// Hex text into bytes (blanks ignored).
Bytes hex(const std::string& h) {
  Bytes out;
  std::string digits;
  for (char c : h)
    if (c != ' ' && c != '\n') digits += c;
  // The digits are taken two at a time after the blanks are gone, so the grouping in a literal
  // carries no meaning: "0052 00" and "005200" both give 00 52 00. Each byte needs both its
  // digits.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// The XID of the fixture on the wire: formatID 0x1234, gtrid "gt1" (3),
// bqual "bq" (2), then "gt1bq" and 123 zero bytes.
Bytes fixture_xid() {
  Bytes b = hex("00001234 00000003 00000002 67 74 31 62 71");
  // The literal gives 12 + 5 = 17 bytes. Growing to 140 fills up the data field, which goes out
  // whole although the two lengths cover only 5 bytes of it.
  b.resize(12 + 128, 0);
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using XaMessages = XaTest;

TEST_F(XaMessages, OpenSendsTheInfoPaddedToEven) {
  // 82, length 5, "abcde", one pad byte, rmid 3, flags 0, end of group 12.
  t->recv_bytes(reply(XA_OK).b);
  ASSERT_EQ(sw->xa_open_entry(info, 3, TMNOFLAGS), XA_OK);
  // The length counts the text alone: 5 is sent although 6 bytes follow. With the pad, the rmid
  // starts at the even offset 2 + 2 + 6 = 10.
  EXPECT_EQ(t->sent(), hex("0052 0005 6162636465 00 00000003 00000000 000c"));
}

TEST_F(XaMessages, OpenWithAnEmptyInfoSendsNoBytesForIt) {
  char empty[] = "";
  // The answer must be queued before the call, because the entry sends its request and reads the
  // reply in one go.
  t->recv_bytes(reply(XA_OK).b);
  // The four bytes of this rmid all differ, so a wrong byte order would show in the comparison.
  ASSERT_EQ(sw->xa_open_entry(empty, 0x01020304, TMNOFLAGS), XA_OK);
  EXPECT_EQ(t->sent(), hex("0052 0000 01020304 00000000 000c"));
}

TEST_F(XaMessages, CloseSendsTheSameLayoutAs66) {
  // The comparison below covers everything sent, so it also relies on open() leaving no bytes of
  // its own there.
  open();
  char close4[] = "wxyz";
  t->recv_bytes(reply(XA_OK).b);
  // An info of 4 bytes is even and gets no pad, and the negative rmid goes out in two's
  // complement: -2 is fffffffe.
  ASSERT_EQ(sw->xa_close_entry(close4, -2, TMNOFLAGS), XA_OK);
  EXPECT_EQ(t->sent(), hex("0042 0004 7778797a fffffffe 00000000 000c"));
}

TEST_F(XaMessages, EachXidRequest) {
  struct Row {
    const char* what;
    // A pointer to a member that is itself a function pointer, so one loop can drive every entry
    // with this signature. The call has to be written (sw->*r.entry)(...), since the call operator
    // binds tighter than ->*.
    int (*xa_switch_t::*entry)(XID*, int, long);
    long flags;
    Bytes code_and_flags;  // code (first two bytes) and the flags field
  };
  // The names give the codes in decimal and the bytes give them in hexadecimal: 65 is 0x41, 72 is
  // 0x48. Rows with the same code differ only in the flags, which must reach the wire unchanged.
  const Row rows[] = {
      {"rollback 65", &xa_switch_t::xa_rollback_entry, TMNOFLAGS, hex("0041 00000000")},
      {"commit 67 one-phase", &xa_switch_t::xa_commit_entry, TMONEPHASE, hex("0043 40000000")},
      {"commit 67 no-wait", &xa_switch_t::xa_commit_entry, TMNOWAIT, hex("0043 10000000")},
      {"end 68 success", &xa_switch_t::xa_end_entry, TMSUCCESS, hex("0044 04000000")},
      {"end 68 fail", &xa_switch_t::xa_end_entry, TMFAIL, hex("0044 20000000")},
      {"forget 69", &xa_switch_t::xa_forget_entry, TMNOFLAGS, hex("0045 00000000")},
      {"prepare 70", &xa_switch_t::xa_prepare_entry, TMNOFLAGS, hex("0046 00000000")},
      {"start 72", &xa_switch_t::xa_start_entry, TMNOFLAGS, hex("0048 00000000")},
      {"start 72 join", &xa_switch_t::xa_start_entry, TMJOIN, hex("0048 00200000")},
      {"start 72 no-wait", &xa_switch_t::xa_start_entry, TMNOWAIT, hex("0048 10000000")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    open();
    t->recv_bytes(reply(XA_OK).b);
    ASSERT_EQ((sw->*r.entry)(&xid, 7, r.flags), XA_OK);
    // Code and flags are stored together but split here, because the XID and the rmid stand
    // between them on the wire. A whole request is 2 + 140 + 4 + 4 + 2 = 152 bytes.
    Bytes code(r.code_and_flags.begin(), r.code_and_flags.begin() + 2);
    Bytes flags(r.code_and_flags.begin() + 2, r.code_and_flags.end());
    EXPECT_EQ(t->sent(), cat({code, fixture_xid(), hex("00000007"), flags, hex("000c")}));
    // Sent bytes pile up across calls, so without this the next row would be compared with two
    // requests.
    t->clear_sent();
    // Takes back the open state, so that each row begins with its own open().
    qvr::xa::xasetopen(ctx, false);
  }
}

TEST_F(XaMessages, XidFieldsGoAsTheyStandWithTheirDataBytes) {
  // A null XID (formatID -1), full 64 + 64 bytes, and rmid 0: every data
  // byte is sent as it stands, whatever the lengths cover.
  open();
  XID x;
  // The values run from 0x80 to 0xe3 and start over at index 100. None is zero and all have the
  // high bit set, so a dropped, zeroed or sign-extended byte would show.
  for (int i = 0; i < XIDDATASIZE; ++i) x.data[i] = static_cast<char>(0x80 + i % 100);
  x.formatID = -1;
  x.gtrid_length = 64;
  x.bqual_length = 64;
  t->recv_bytes(reply(XA_OK).b);
  ASSERT_EQ(sw->xa_prepare_entry(&x, 0, TMNOFLAGS), XA_OK);
  Bytes want = hex("0046 ffffffff 00000040 00000040");
  for (int i = 0; i < XIDDATASIZE; ++i) want.push_back(static_cast<uint8_t>(0x80 + i % 100));
  want = cat({want, hex("00000000 00000000 000c")});
  EXPECT_EQ(t->sent(), want);
}

TEST_F(XaMessages, RecoverSendsCountRmidAndFlags) {
  open();
  XID arr[2];
  t->recv_bytes(reply(0).b);
  // The first long of the request is the room in the caller's array, here 2. The result is the
  // count in the answer, here 0.
  ASSERT_EQ(sw->xa_recover_entry(arr, 2, 9, TMSTARTRSCAN), 0);
  EXPECT_EQ(t->sent(), hex("0047 00000002 00000009 01000000 000c"));
  t->clear_sent();
  t->recv_bytes(reply(0).b);
  // A null array goes with count 0: the request is still sent, with its flags, and nothing is
  // stored.
  ASSERT_EQ(sw->xa_recover_entry(nullptr, 0, 9, TMENDRSCAN), 0);
  EXPECT_EQ(t->sent(), hex("0047 00000000 00000009 00800000 000c"));
}

TEST_F(XaMessages, TheXidRequestCarriesTheXidOnly) {
  open();
  t->recv_bytes(reply(5).b);
  // The number after 73 comes back as it is. Unlike the requests of the switch, this one has
  // neither rmid nor flags between the XID and the closing 12.
  EXPECT_EQ(xaxidreq(&xid), 5);
  EXPECT_EQ(t->sent(), cat({hex("004a"), fixture_xid(), hex("000c")}));
}

TEST_F(XaMessages, TheXidRequestOutsideTheSwitch) {
  EXPECT_EQ(xaxidreq(&xid), XA_XIDREQ_NOTOPEN) << "not open";
  open();
  // The flag is cleared only after open(), so the call gets past the check for an open thread and
  // fails for want of a connection, with -459.
  forkflagset(0);
  EXPECT_EQ(xaxidreq(&xid), XA_XIDREQ_FAILED);
  EXPECT_EQ(*ctx->sqlcode, -459);
  forkflagset(1);
  t->recv_bytes(Wire().s(13).s(-1).s(0).s(0).cnt("").s(12).b);
  EXPECT_EQ(xaxidreq(&xid), XA_XIDREQ_FAILED) << "an answer without 73";
  // The request had gone out before the answer was found wrong, so this failure comes from the
  // reader and not from an early check.
  EXPECT_TRUE(t->sent().size() > 0);
  EXPECT_TRUE(dropped());
}

// ---- replies ----

struct ReplyRow {
  const char* what;
  Bytes answer;
  int result;
  // Expected both in the context's sqlcode and in its sqlca.
  int sqlcode;
  bool drops;  // the connection is dropped (a protocol error)
};

// The rows fall into two groups. Without a leading 73 there is no result, and the call gives
// XAER_RMFAIL. Once 73 and its number are read, that number is returned whatever follows, and a
// later error shows only in sqlcode and in whether the connection is dropped: 73 7 with a broken
// error group still returns 7.
TEST_F(XaMessages, RepliesOfTheForgetExchange) {
  // xa_forget returns the exchange's result unchanged, so the rows show
  // the reader itself.
  const ReplyRow rows[] = {
      {"73 -3 12: the server's result", reply(XAER_RMERR).b, XAER_RMERR, 0, false},
      {"73 104 12: a rollback code", reply(XA_RBOTHER).b, XA_RBOTHER, 0, false},
      {"13 instead of 73", Wire().s(13).s(0).s(0).s(0).cnt("").s(12).b, XAER_RMFAIL, -408, true},
      {"12 instead of 73", Wire().s(12).b, XAER_RMFAIL, -408, true},
      {"73 0, an error 13 -243 and 12: the result stays", Wire().s(73).s(0).s(13).s(-243).s(0).s(0).cnt("").s(12).b,
       XA_OK, -243, false},
      {"73 7, an error without its 12", Wire().s(73).s(7).s(13).s(-243).s(0).s(0).cnt("").s(15).b, 7, -243, true},
      {"73 0 then 56", Wire().s(73).s(0).s(56).b, XA_OK, -408, true},
      {"73 0 then 14", Wire().s(73).s(0).s(14).b, XA_OK, -408, true},
  };
  for (const ReplyRow& r : rows) {
    SCOPED_TRACE(r.what);
    if (dropped()) {
      // A dropped connection cannot serve the next row. The old one is unbound first, while its
      // transport still exists, because the assignment to t destroys that transport. Then the new
      // one is bound and the connection flag set again.
      qvr::stream_test_unbind();
      t = std::make_unique<qvr::test::ScriptedTransport>(4096);
      conn = qvr::stream_test_bind(t->ascid());
      ASSERT_NE(conn, nullptr);
      forkflagset(1);
    }
    open();
    t->recv_bytes(r.answer);
    EXPECT_EQ(sw->xa_forget_entry(&xid, 0, TMNOFLAGS), r.result);
    EXPECT_EQ(*ctx->sqlcode, r.sqlcode);
    EXPECT_EQ(ctx->sqlca->sqlcode, r.sqlcode);
    EXPECT_EQ(dropped(), r.drops);
    // Nothing of the answer may be left over, even in the rows that end in an error.
    EXPECT_TRUE(t->recv_done());
  }
}

TEST_F(XaMessages, ABrokenAnswerIsAFailureOfTheResourceNeverAnExit) {
  // After commit, rollback and prepare a malformed or missing answer leaves
  // the outcome with the server: XAER_RMFAIL, the connection dropped, the
  // thread no longer open. The process goes on.
  struct Row {
    const char* what;
    int (*xa_switch_t::*entry)(XID*, int, long);
    Bytes answer;
  };
  const Row rows[] = {
      {"commit, 13 first", &xa_switch_t::xa_commit_entry, Wire().s(13).s(-1).s(0).s(0).cnt("").s(12).b},
      {"commit, a result and no end", &xa_switch_t::xa_commit_entry, Wire().s(73).s(0).s(99).b},
      {"commit, nothing at all", &xa_switch_t::xa_commit_entry, Bytes{}},
      {"commit, the result cut", &xa_switch_t::xa_commit_entry, Wire().s(73).b},
      {"rollback, 13 first", &xa_switch_t::xa_rollback_entry, Wire().s(13).s(-1).s(0).s(0).cnt("").s(12).b},
      {"rollback, XA_OK then 56", &xa_switch_t::xa_rollback_entry, Wire().s(73).s(0).s(56).b},
      {"prepare, 12 only", &xa_switch_t::xa_prepare_entry, Wire().s(12).b},
      {"prepare, XA_RDONLY then garbage", &xa_switch_t::xa_prepare_entry, Wire().s(73).s(XA_RDONLY).s(1).b},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (dropped()) {
      qvr::stream_test_unbind();
      t = std::make_unique<qvr::test::ScriptedTransport>(4096);
      conn = qvr::stream_test_bind(t->ascid());
      ASSERT_NE(conn, nullptr);
      forkflagset(1);
    }
    open();
    t->recv_bytes(r.answer);
    // This is where these entries part from xa_forget: after 73 0 56 xa_forget keeps the XA_OK it
    // has read, while here the result read is replaced by XAER_RMFAIL.
    EXPECT_EQ((sw->*r.entry)(&xid, 0, TMNOFLAGS), XAER_RMFAIL);
    EXPECT_LT(*ctx->sqlcode, 0);
    EXPECT_TRUE(dropped());
    EXPECT_FALSE(isopen());
    // The next call finds the resource closed.
    EXPECT_EQ(sw->xa_commit_entry(&xid, 0, TMNOFLAGS), XAER_PROTO);
  }
}

// ---- recover ----

class XaRecover : public XaTest {
 protected:
  // The wire form of an XID.
  static Wire& putxid(Wire& w, const XID& x) {
    // The fields are cut to the 4 bytes the wire has for each. The writer is returned so that a
    // caller can chain the closing 12.
    w.l(static_cast<int32_t>(x.formatID)).l(static_cast<int32_t>(x.gtrid_length)).l(static_cast<int32_t>(x.bqual_length));
    return w.raw(Bytes(x.data, x.data + XIDDATASIZE));
  }
  // Compares the whole structure, so data bytes beyond the two lengths count as well.
  static bool same(const XID& a, const XID& b) { return memcmp(&a, &b, sizeof a) == 0; }
  // An array of guard entries around room for `count` XIDs.
  void arm(int count) {
    XID guard;
    memset(&guard, 0x5A, sizeof guard);
    // Entry 0 and entry count + 1 are the guards, and the tests pass &arr[1] as the array. With
    // count 4 there are 6 entries, the guards being 0 and 5. The room between holds the same
    // pattern, so an untouched entry can be told from a written one.
    arr.assign(static_cast<size_t>(count) + 2, guard);
  }
  bool guards_intact(int count) const {
    XID guard;
    memset(&guard, 0x5A, sizeof guard);
    return same(arr.front(), guard) && same(arr[static_cast<size_t>(count) + 1], guard);
  }
  std::vector<XID> arr;
  // The three XIDs cover the range: an ordinary one, one with formatID -1 and both parts at their
  // full 64 bytes (128 in all), and one with the largest 4-byte formatID and empty parts.
  XID a = makexid(7, "global-a", "b1");
  XID b = makexid(-1, std::string(64, 'G'), std::string(64, 'Q'));
  XID c = makexid(0x7fffffff, "", "");
};

TEST_F(XaRecover, TwoXidsFillTheFirstTwoEntries) {
  open();
  arm(4);
  Wire w;
  w.s(73).s(2);
  putxid(w, a);
  putxid(w, b);
  w.s(12);
  t->recv_bytes(w.b);
  EXPECT_EQ(sw->xa_recover_entry(&arr[1], 4, 0, TMSTARTRSCAN), 2);
  EXPECT_TRUE(same(arr[1], a));
  EXPECT_TRUE(same(arr[2], b));
  XID guard;
  memset(&guard, 0x5A, sizeof guard);
  EXPECT_TRUE(same(arr[3], guard)) << "entries past the XIDs read are not touched";
  EXPECT_TRUE(same(arr[4], guard));
  EXPECT_TRUE(guards_intact(4));
  EXPECT_EQ(*ctx->sqlcode, 0);
  EXPECT_TRUE(t->recv_done());
}

TEST_F(XaRecover, MoreXidsThanAskedForAreReadAndDropped) {
  open();
  arm(1);
  Wire w;
  w.s(73).s(3);
  putxid(w, a);
  putxid(w, b);
  putxid(w, c);
  w.s(12);
  t->recv_bytes(w.b);
  // The result is what was stored, not the 3 announced. A caller may therefore walk the array by
  // the result without passing its end.
  EXPECT_EQ(sw->xa_recover_entry(&arr[1], 1, 0, TMSTARTRSCAN), 1) << "the number stored";
  EXPECT_TRUE(same(arr[1], a));
  // With room for one, the second XID would land on the rear guard, arr[2].
  EXPECT_TRUE(guards_intact(1));
  EXPECT_TRUE(t->recv_done());
  EXPECT_FALSE(dropped());
  // The stream is in step: the next exchange reads its own answer.
  t->recv_bytes(reply(XA_OK).b);
  EXPECT_EQ(sw->xa_commit_entry(&xid, 0, TMONEPHASE), XA_OK);
  // Count 0 with XIDs announced stores nothing.
  w = Wire();
  w.s(73).s(1);
  putxid(w, c);
  w.s(12);
  t->recv_bytes(w.b);
  EXPECT_EQ(sw->xa_recover_entry(nullptr, 0, 0, TMNOFLAGS), 0);
  EXPECT_TRUE(t->recv_done());
  EXPECT_EQ(*ctx->sqlcode, 0);
}

TEST_F(XaRecover, AnErrorAfterTheXidsSetsTheCodeAndKeepsThem) {
  open();
  arm(2);
  Wire w;
  w.s(73).s(1);
  putxid(w, a);
  // A well-formed error group in place of the bare 12 is no protocol error: the XID and the count
  // stay, sqlcode becomes -243 and the resource remains open.
  w.s(13).s(-243).s(0).s(0).cnt("").s(12);
  t->recv_bytes(w.b);
  EXPECT_EQ(sw->xa_recover_entry(&arr[1], 2, 0, TMNOFLAGS), 1);
  EXPECT_EQ(*ctx->sqlcode, -243);
  EXPECT_TRUE(same(arr[1], a));
  EXPECT_TRUE(isopen());
}

TEST_F(XaRecover, MalformedAnswersCloseTheResource) {
  struct Row {
    const char* what;
    Bytes answer;
  };
  Wire cut;
  cut.s(73).s(2);
  putxid(cut, a);  // the second XID never comes
  Wire noend;
  noend.s(73).s(1);
  putxid(noend, a);
  // A second 73 stands where the 12 belongs.
  noend.s(73);
  // XIDs whose parts pass 64 bytes or are negative, after a good one.
  Wire longpart, negpart;
  XID bad = a;
  // One past the limit of 64. The rest of the XID is left good, so only the check on the length
  // can refuse it.
  bad.gtrid_length = 65;
  putxid(longpart.s(73).s(2), a);
  putxid(longpart, bad).s(12);
  bad = a;
  bad.bqual_length = -1;
  putxid(negpart.s(73).s(1), bad).s(12);
  const Row rows[] = {
      {"13 instead of 73", Wire().s(13).s(-1).s(0).s(0).cnt("").s(12).b},
      {"a negative count", Wire().s(73).s(-3).s(12).b},
      {"the count -1", Wire().s(73).s(-1).s(12).b},
      {"fewer XIDs than announced", cut.b},
      {"no 12 after the XIDs", noend.b},
      {"the count cut", Wire().s(73).b},
      {"a huge count with nothing behind it", Wire().s(73).s(32767).b},
      {"a gtrid of 65 bytes", longpart.b},
      {"a negative bqual length", negpart.b},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (dropped()) {
      qvr::stream_test_unbind();
      t = std::make_unique<qvr::test::ScriptedTransport>(4096);
      conn = qvr::stream_test_bind(t->ascid());
      ASSERT_NE(conn, nullptr);
      forkflagset(1);
    }
    open();
    // Every row gets a fresh pattern, so entries written by an earlier row cannot hide or fake a
    // result.
    arm(2);
    t->recv_bytes(r.answer);
    EXPECT_EQ(sw->xa_recover_entry(&arr[1], 2, 0, TMSTARTRSCAN), XAER_RMFAIL);
    EXPECT_LT(*ctx->sqlcode, 0);
    EXPECT_FALSE(isopen());
    EXPECT_TRUE(dropped());
    EXPECT_TRUE(guards_intact(2));
    XID guard;
    memset(&guard, 0x5A, sizeof guard);
    // Only the second entry is checked, because several answers carry a whole good XID first, and
    // that one may already stand in arr[1].
    EXPECT_TRUE(same(arr[2], guard)) << "no entry holds a part of an XID";
  }
}

}  // namespace
