// The switch entries' checks of state and flags: which calls reach the
// server, and the XA result each call gives in each state of the thread,
// row by row.
#include <gtest/gtest.h>

#include <vector>

#include "qvrrun/conn.h"
#include "runtime/conn/connreg.h"
#include "xafixture.h"

namespace {

using qvr::test::Bytes;
using qvr::xatest::reply;
using qvr::xatest::XaTest;

enum Op { kOpen, kClose, kStart, kEnd, kRollback, kPrepare, kCommit, kForget, kRecover, kComplete };

const char* opname(Op op) {
  static const char* const names[] = {"xa_open",   "xa_close",  "xa_start",   "xa_end",    "xa_rollback",
                                      "xa_prepare", "xa_commit", "xa_forget", "xa_recover", "xa_complete"};
  return names[op];
}

// The request code each entry sends (0: none).
int msgcode(Op op) {
  static const int codes[] = {82, 66, 72, 68, 65, 70, 67, 69, 71, 0};
  return codes[op];
}

class XaFlags : public XaTest {
 protected:
  // Calls an entry as a transaction manager does. Recover reads into a
  // four-entry array unless noarray; count is its count.
  int call(Op op, long flags, long count = 0, bool noarray = false) {
    XID* x = &xid;
    switch (op) {
      case kOpen: return sw->xa_open_entry(info, 1, flags);
      case kClose: return sw->xa_close_entry(info, 1, flags);
      case kStart: return sw->xa_start_entry(x, 1, flags);
      case kEnd: return sw->xa_end_entry(x, 1, flags);
      case kRollback: return sw->xa_rollback_entry(x, 1, flags);
      case kPrepare: return sw->xa_prepare_entry(x, 1, flags);
      case kCommit: return sw->xa_commit_entry(x, 1, flags);
      case kForget: return sw->xa_forget_entry(x, 1, flags);
      case kRecover: return sw->xa_recover_entry(noarray ? nullptr : arr, count, 1, flags);
      case kComplete: {
        int handle = 0, retval = 0;
        return sw->xa_complete_entry(&handle, &retval, 1, flags);
      }
    }
    return 99;
  }
  // The first request code sent since the last clear, or 0 for none.
  int sentcode() const {
    const Bytes& b = t->sent();
    return b.size() >= 2 ? (b[0] << 8) | b[1] : 0;
  }
  XID arr[4]{};
};

struct FlagRow {
  Op op;
  long flags;
  int want;
  bool sends;  // the flags pass: the request goes out (the server answers XA_OK)
  long count = 0;
  bool noarray = false;
};

TEST_F(XaFlags, EachEntryAcceptsOnlyItsFlags) {
  const std::vector<FlagRow> rows = {
      // xa_start: only TMJOIN, TMRESUME, TMNOWAIT, TMASYNC; not JOIN with
      // RESUME, not NOWAIT with ASYNC; TMASYNC alone is asynchronous.
      {kStart, TMNOFLAGS, XA_OK, true},
      {kStart, TMJOIN, XA_OK, true},
      {kStart, TMNOWAIT, XA_OK, true},
      {kStart, TMJOIN | TMNOWAIT, XA_OK, true},
      {kStart, TMRESUME, XAER_RMERR, true},  // passes; no branch of that XID was suspended
      {kStart, TMJOIN | TMRESUME, XAER_INVAL, false},
      {kStart, TMNOWAIT | TMASYNC, XAER_INVAL, false},
      {kStart, TMASYNC, XAER_ASYNC, false},
      {kStart, TMJOIN | TMASYNC, XAER_ASYNC, false},
      {kStart, TMSUSPEND, XAER_INVAL, false},
      {kStart, TMMIGRATE, XAER_INVAL, false},
      {kStart, TMONEPHASE, XAER_INVAL, false},
      {kStart, TMSUCCESS, XAER_INVAL, false},
      // xa_end: TMSUSPEND (with TMMIGRATE), TMSUCCESS or TMFAIL, each with
      // TMASYNC; TMMIGRATE passes the check and is a protocol error.
      {kEnd, TMSUSPEND, XA_OK, true},
      {kEnd, TMSUCCESS, XA_OK, true},
      {kEnd, TMFAIL, XA_OK, true},
      {kEnd, TMSUSPEND | TMMIGRATE, XAER_PROTO, false},
      {kEnd, TMSUSPEND | TMMIGRATE | TMASYNC, XAER_ASYNC, false},
      {kEnd, TMSUCCESS | TMASYNC, XAER_ASYNC, false},
      {kEnd, TMFAIL | TMASYNC, XAER_ASYNC, false},
      {kEnd, TMSUCCESS | TMFAIL, XAER_INVAL, false},
      {kEnd, TMSUSPEND | TMSUCCESS, XAER_INVAL, false},
      {kEnd, TMSUCCESS | TMMIGRATE, XAER_INVAL, false},
      {kEnd, TMMIGRATE, XAER_INVAL, false},
      {kEnd, TMNOFLAGS, XAER_INVAL, false},
      {kEnd, TMASYNC, XAER_INVAL, false},
      {kEnd, TMJOIN, XAER_INVAL, false},
      // xa_commit: only TMNOWAIT, TMONEPHASE, TMASYNC.
      {kCommit, TMNOFLAGS, XA_OK, true},
      {kCommit, TMONEPHASE, XA_OK, true},
      {kCommit, TMNOWAIT, XA_OK, true},
      {kCommit, TMNOWAIT | TMONEPHASE, XA_OK, true},
      {kCommit, TMASYNC, XAER_ASYNC, false},
      {kCommit, TMONEPHASE | TMASYNC, XAER_ASYNC, false},
      {kCommit, TMJOIN, XAER_INVAL, false},
      {kCommit, TMSUCCESS | TMONEPHASE, XAER_INVAL, false},
      // xa_rollback, xa_prepare, xa_forget: 0 or TMASYNC.
      {kRollback, TMNOFLAGS, XA_OK, true},
      {kRollback, TMASYNC, XAER_ASYNC, false},
      {kRollback, TMONEPHASE, XAER_INVAL, false},
      {kRollback, TMNOWAIT, XAER_INVAL, false},
      {kPrepare, TMNOFLAGS, XA_OK, true},
      {kPrepare, TMASYNC, XAER_ASYNC, false},
      {kPrepare, TMONEPHASE, XAER_INVAL, false},
      {kPrepare, TMFAIL, XAER_INVAL, false},
      {kForget, TMNOFLAGS, XA_OK, true},
      {kForget, TMASYNC, XAER_ASYNC, false},
      {kForget, TMSUCCESS, XAER_INVAL, false},
      // xa_recover: TMSTARTRSCAN and TMENDRSCAN only (TMASYNC is invalid),
      // an array when count > 0, count not negative.
      {kRecover, TMNOFLAGS, 0, true},
      {kRecover, TMSTARTRSCAN, 0, true},
      {kRecover, TMENDRSCAN, 0, true},
      {kRecover, TMSTARTRSCAN | TMENDRSCAN, 0, true, 4},
      {kRecover, TMNOFLAGS, 0, true, 0, true},  // no array, count 0
      {kRecover, TMASYNC, XAER_INVAL, false},
      {kRecover, TMSTARTRSCAN | TMASYNC, XAER_INVAL, false},
      {kRecover, TMJOIN, XAER_INVAL, false},
      {kRecover, TMNOFLAGS, XAER_INVAL, false, 1, true},  // no array for one entry
      {kRecover, TMNOFLAGS, XAER_INVAL, false, -1},
      // xa_open and xa_close: 0 or TMASYNC.
      {kOpen, TMNOFLAGS, XA_OK, true},
      {kOpen, TMASYNC, XAER_ASYNC, false},
      {kOpen, TMJOIN, XAER_INVAL, false},
      {kOpen, TMNOMIGRATE, XAER_INVAL, false},
      {kClose, TMNOFLAGS, XA_OK, true},
      {kClose, TMASYNC, XAER_ASYNC, false},
      {kClose, TMENDRSCAN, XAER_INVAL, false},
      // xa_complete: never supported.
      {kComplete, TMNOFLAGS, XAER_PROTO, false},
      {kComplete, TMASYNC, XAER_PROTO, false},
  };
  for (const FlagRow& r : rows) {
    SCOPED_TRACE(std::string(opname(r.op)) + " flags 0x" + [&] {
      char b[16];
      snprintf(b, sizeof b, "%lx", static_cast<unsigned long>(r.flags));
      return std::string(b);
    }() + " count " + std::to_string(r.count));
    // xa_open starts on a closed thread, every other entry on an open one.
    qvr::xa::xasetopen(ctx, false);
    if (r.op != kOpen) open();
    if (r.sends) t->recv_bytes(reply(XA_OK).b);
    EXPECT_EQ(call(r.op, r.flags, r.count, r.noarray), r.want);
    EXPECT_EQ(sentcode(), r.sends ? msgcode(r.op) : 0);
    EXPECT_TRUE(t->recv_done()) << "the reply is read whole";
    EXPECT_EQ(*ctx->sqlcode, 0);
    ASSERT_FALSE(dropped());
    t->clear_sent();
  }
}

// The thread's states, and what each entry gives in each of them.
enum State { kClosed, kOpened, kAfterClose, kNoProcessConn, kReplyPending };

const char* statename(State s) {
  static const char* const names[] = {"before xa_open", "after xa_open", "after xa_close",
                                      "no server connection", "reply pending"};
  return names[s];
}

struct StateRow {
  State state;
  Op op;
  int want;
  bool sends;
  int sqlcode = 0;
};

TEST_F(XaFlags, EachCallInEachState) {
  // Valid flags for every entry.
  auto flags = [](Op op) -> long {
    switch (op) {
      case kEnd: return TMSUCCESS;
      case kCommit: return TMONEPHASE;
      case kRecover: return TMSTARTRSCAN | TMENDRSCAN;
      default: return TMNOFLAGS;
    }
  };
  std::vector<StateRow> rows;
  const Op branch[] = {kStart, kEnd, kRollback, kPrepare, kCommit, kForget, kRecover};
  for (State st : {kClosed, kAfterClose}) {
    for (Op op : branch) rows.push_back({st, op, XAER_PROTO, false});
    rows.push_back({st, kClose, XA_OK, false});
    rows.push_back({st, kOpen, XA_OK, true});
    rows.push_back({st, kComplete, XAER_PROTO, false});
  }
  for (Op op : branch) rows.push_back({kOpened, op, XA_OK, true});
  rows.push_back({kOpened, kOpen, XA_OK, false});  // already open: no second message
  rows.push_back({kOpened, kClose, XA_OK, true});
  rows.push_back({kOpened, kComplete, XAER_PROTO, false});
  // Open, but the process has no server connection (its fork flag is
  // clear): -459.
  for (Op op : branch) rows.push_back({kNoProcessConn, op, XAER_RMFAIL, false, -459});
  rows.push_back({kNoProcessConn, kClose, XAER_RMERR, false, -459});
  rows.push_back({kNoProcessConn, kComplete, XAER_PROTO, false});
  // A reply of an earlier statement still pending: the status cannot be
  // cleared (-439).
  for (Op op : branch) rows.push_back({kReplyPending, op, XAER_RMFAIL, false, -439});
  rows.push_back({kReplyPending, kOpen, XAER_RMERR, false, -439});
  rows.push_back({kReplyPending, kClose, XAER_RMERR, false, -439});
  rows.push_back({kReplyPending, kComplete, XAER_PROTO, false});

  for (const StateRow& r : rows) {
    SCOPED_TRACE(std::string(opname(r.op)) + " " + statename(r.state));
    qvr::xa::xasetopen(ctx, false);
    forkflagset(1);
    ctx->reply_pending = 0;
    rt_sqclrca(ctx);
    switch (r.state) {
      case kClosed: break;
      case kOpened: open(); break;
      case kAfterClose:
        open();
        t->recv_bytes(reply(XA_OK).b);
        ASSERT_EQ(sw->xa_close_entry(info, 0, TMNOFLAGS), XA_OK);
        ASSERT_FALSE(isopen());
        t->clear_sent();
        break;
      case kNoProcessConn:
        open();
        forkflagset(0);
        break;
      case kReplyPending:
        open();
        ctx->reply_pending = 1;
        break;
    }
    if (r.sends) t->recv_bytes(reply(XA_OK).b);
    EXPECT_EQ(call(r.op, flags(r.op)), r.want);
    EXPECT_EQ(sentcode(), r.sends ? msgcode(r.op) : 0);
    EXPECT_TRUE(t->recv_done());
    EXPECT_EQ(*ctx->sqlcode, r.sqlcode);
    t->clear_sent();
  }
}

TEST_F(XaFlags, OpenAndCloseMoveTheThreadBetweenStates) {
  EXPECT_FALSE(isopen());
  open();
  EXPECT_TRUE(isopen());
  // A second xa_open on an open thread sends nothing.
  EXPECT_EQ(sw->xa_open_entry(info, 0, TMNOFLAGS), XA_OK);
  EXPECT_TRUE(t->sent().empty());
  // A close the server refuses leaves the thread open.
  t->recv_bytes(reply(XAER_RMERR).b);
  EXPECT_EQ(sw->xa_close_entry(info, 0, TMNOFLAGS), XAER_RMERR);
  EXPECT_TRUE(isopen());
  t->recv_bytes(reply(XA_OK).b);
  EXPECT_EQ(sw->xa_close_entry(info, 0, TMNOFLAGS), XA_OK);
  EXPECT_FALSE(isopen());
  // Closed again: xa_close answers at once.
  t->clear_sent();
  EXPECT_EQ(sw->xa_close_entry(info, 0, TMNOFLAGS), XA_OK);
  EXPECT_TRUE(t->sent().empty());
}

TEST_F(XaFlags, OpenTheServerRefusesLeavesTheThreadClosed) {
  t->recv_bytes(reply(XAER_RMERR).b);
  EXPECT_EQ(sw->xa_open_entry(info, 0, TMNOFLAGS), XAER_RMERR);
  EXPECT_FALSE(isopen());
  EXPECT_EQ(ctx->curconn, nullptr) << "a failed open ends the thread's connections";
  // The scripted connection is in no registry, so nothing freed it: it goes
  // back to the fixture, which does.
  sqsetcurconn(conn, ctx);
}

TEST_F(XaFlags, ConnectionStatementsAreRefusedWhileOpen) {
  open();
  _iqsetconnect(CONN_DEFAULT, nullptr, 0);
  EXPECT_EQ(*ctx->sqlcode, -701);
  _iqdisconnect(CONN_ALL, nullptr, 0, 0);
  EXPECT_EQ(*ctx->sqlcode, -701);
  // (CONNECT starts the transport before it looks at the XA state; the
  // scripted transport has no start, so it is not called here.)
  EXPECT_TRUE(t->sent().empty());
  EXPECT_FALSE(dropped());
}

// Null arguments never reach the server and never crash.
TEST_F(XaFlags, NullArgumentsAreInvalid) {
  EXPECT_EQ(sw->xa_open_entry(nullptr, 0, TMNOFLAGS), XAER_INVAL);
  open();
  EXPECT_EQ(sw->xa_close_entry(nullptr, 0, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(sw->xa_start_entry(nullptr, 0, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(sw->xa_end_entry(nullptr, 0, TMSUCCESS), XAER_INVAL);
  EXPECT_EQ(sw->xa_rollback_entry(nullptr, 0, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(sw->xa_prepare_entry(nullptr, 0, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(sw->xa_commit_entry(nullptr, 0, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(sw->xa_forget_entry(nullptr, 0, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(sw->xa_recover_entry(nullptr, 3, 0, TMSTARTRSCAN), XAER_INVAL);
  int v = 0;
  EXPECT_EQ(sw->xa_complete_entry(nullptr, &v, 0, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(sw->xa_complete_entry(&v, nullptr, 0, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(xaxidreq(nullptr), XAER_INVAL);
  // An info text the message's 16-bit length cannot carry.
  std::string huge(40000, 'i');
  EXPECT_EQ(sw->xa_close_entry(huge.data(), 0, TMNOFLAGS), XAER_INVAL);
  EXPECT_TRUE(t->sent().empty());
  EXPECT_TRUE(isopen());
  qvr::xa::xasetopen(ctx, false);
  EXPECT_EQ(sw->xa_open_entry(huge.data(), 0, TMNOFLAGS), XAER_INVAL);
  EXPECT_TRUE(t->sent().empty());
}

// Without a server connection in the process xa_open first connects
// implicitly; when that fails nothing is sent and the thread stays closed.
TEST_F(XaFlags, OpenWithoutAServerConnectionConnectsFirst) {
  forkflagset(0);
  EXPECT_EQ(sw->xa_open_entry(info, 0, TMNOFLAGS), XAER_RMERR);
  EXPECT_LT(*ctx->sqlcode, 0);
  EXPECT_TRUE(t->sent().empty());
  EXPECT_FALSE(isopen());
  EXPECT_EQ(forkflagget(), 0);
}

// XIDs whose lengths leave the 64-byte parts (or whose format identifier
// the 32-bit wire field cannot carry) are refused by every entry that takes
// one, before anything is sent.
TEST_F(XaFlags, UnusableXidsAreInvalid) {
  struct Bad {
    const char* what;
    long format, gtrid, bqual;
  };
  const Bad bad[] = {
      {"gtrid 65", 1, 65, 0},         {"bqual 65", 1, 0, 65},           {"gtrid -1", 1, -1, 2},
      {"bqual -1", 1, 2, -1},         {"both 64 + 1", 1, 64, 65},       {"gtrid 2^32 + 1", 1, (1L << 32) + 1, 0},
      {"format 2^31", 1L << 31, 1, 1}, {"format below -2^31", -(1L << 31) - 1, 1, 1},
  };
  open();
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    XID x;
    memset(&x, 0x41, sizeof x);
    x.formatID = b.format;
    x.gtrid_length = b.gtrid;
    x.bqual_length = b.bqual;
    EXPECT_EQ(sw->xa_start_entry(&x, 0, TMNOFLAGS), XAER_INVAL);
    EXPECT_EQ(sw->xa_start_entry(&x, 0, TMRESUME), XAER_INVAL);
    EXPECT_EQ(sw->xa_end_entry(&x, 0, TMSUSPEND), XAER_INVAL);
    EXPECT_EQ(sw->xa_end_entry(&x, 0, TMSUCCESS), XAER_INVAL);
    EXPECT_EQ(sw->xa_rollback_entry(&x, 0, TMNOFLAGS), XAER_INVAL);
    EXPECT_EQ(sw->xa_prepare_entry(&x, 0, TMNOFLAGS), XAER_INVAL);
    EXPECT_EQ(sw->xa_commit_entry(&x, 0, TMONEPHASE), XAER_INVAL);
    EXPECT_EQ(sw->xa_forget_entry(&x, 0, TMNOFLAGS), XAER_INVAL);
    EXPECT_EQ(xaxidreq(&x), XAER_INVAL);
  }
  EXPECT_TRUE(t->sent().empty());
  // The limits themselves are usable: 64 + 64 bytes, and empty parts.
  for (auto [g, q] : {std::pair<long, long>{64, 64}, {0, 0}, {64, 0}, {0, 64}}) {
    XID x = qvr::xatest::makexid(-1, std::string(static_cast<size_t>(g), 'g'), std::string(static_cast<size_t>(q), 'q'));
    t->recv_bytes(reply(XA_OK).b);
    EXPECT_EQ(sw->xa_forget_entry(&x, 0, TMNOFLAGS), XA_OK) << g << "+" << q;
  }
}

}  // namespace
