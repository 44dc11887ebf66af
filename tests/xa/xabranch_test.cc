// Suspended branches: the cursors of a branch suspended with xa_end
// (TMSUSPEND) are put aside under its XID and come back, open and at their
// fetch positions, with xa_start (TMRESUME); the link between a cursor and
// the prepared statement it was declared for survives the copy. Every
// allocation of the copy may fail without a leak or a dangling link.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "qvrrun/types.h"
#include "runtime/core/cxlib.h"
#include "runtime/sql/fetch.h"
#include "runtime/sql/prepare.h"
#include "tests/support/alloc_fail.h"
#include "xafixture.h"

namespace {

using qvr::test::AllocFail;
using qvr::test::Bytes;
using qvr::test::Col;
using qvr::test::describe;
using qvr::test::put32;
using qvr::test::Wire;
using qvr::xatest::makexid;
using qvr::xatest::reply;
using qvr::xatest::XaTest;

// One INTEGER column "id".
const std::string kNames("id\0", 3);
const std::vector<Col> kCols = {{0, 0, 2, 4}};
constexpr int kIdA = 7;   // the cursor declared for a text
constexpr int kIdS = 9;   // the prepared statement (and the cursor declared for it)

class XaBranch : public XaTest {
 protected:
  void SetUp() override {
    XaTest::SetUp();
    if (HasFatalFailure()) return;
    item.sqltype = CLONGTYPE;
    item.sqllen = 4;
    item.sqldata = reinterpret_cast<char*>(&value);
    da.sqld = 1;
    da.sqlvar = &item;
  }
  static Wire rows(int first, int n) {
    Wire w;
    for (int i = 0; i < n; ++i) {
      Bytes r;
      put32(r, first + i);
      w.row(r);
    }
    return w.eot();
  }
  // The next row of a cursor; -1 when the fetch fails.
  int fetch(sqlcurs* c) {
    fetchspec spec{0, FETCH_NEXT, 0};
    value = -1;
    return rt_iqcftch(c, nullptr, &da, nullptr, &spec) == 0 ? value : -1;
  }
  // Cursor "ca" declared for a text and opened, at its second of three
  // buffered rows; statement "s1" prepared, cursor "cb" declared for it and
  // opened, at its first of two buffered rows.
  void two_open_cursors() {
    sqlcurs* a = rt_iqlocate_cursor("ca", 0);
    ASSERT_NE(a, nullptr);
    char sql[] = "select id from t";
    char* text[] = {sql, nullptr};
    ASSERT_EQ(rt_iqcdcl(a, "ca", text, 0, nullptr, 0, nullptr, 0), 0);
    t->recv_bytes(describe(2, kIdA, 4, kCols, kNames).done().eot().b);
    t->recv_bytes(Wire().eot().b);
    ASSERT_EQ(rt_iqdcopen(a, nullptr, nullptr, nullptr, OPEN_APP, 0), 0);
    t->recv_bytes(rows(1, 3).b);
    ASSERT_EQ(fetch(a), 1);
    ASSERT_EQ(fetch(a), 2);

    sqlcurs* s = rt_iqlocate_cursor("s1", 1);
    ASSERT_NE(s, nullptr);
    t->recv_bytes(describe(2, kIdS, 4, kCols, kNames).eot().b);
    ASSERT_EQ(rt_iqprepare(s, "select id from u"), 0);
    sqlcurs* b = rt_iqlocate_cursor("cb", 0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(rt_iqcddcl(b, "cb", s, 0), 0);
    t->recv_bytes(Wire().eot().b);
    ASSERT_EQ(rt_iqdcopen(b, nullptr, nullptr, nullptr, OPEN_APP, 0), 0);
    t->recv_bytes(rows(11, 2).b);
    ASSERT_EQ(fetch(b), 11);
    ASSERT_EQ(b->link, s);
    ASSERT_EQ(s->link, b);
    ASSERT_TRUE(t->recv_done());
    t->clear_sent();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (cursnode* p = conn->cursors; p != nullptr; p = p->next) out.push_back(p->curs.name);
    return out;
  }
  int32_t value = 0;
  sqlitem_t item{};
  sqlda_t da{};
};

TEST_F(XaBranch, SuspendAndResumeKeepOpenCursorsAndTheirPositions) {
  open();
  t->recv_bytes(reply(XA_OK).b);
  ASSERT_EQ(sw->xa_start_entry(&xid, 0, TMNOFLAGS), XA_OK);
  two_open_cursors();
  const std::vector<std::string> before = names();
  ASSERT_EQ(before.size(), 3u);

  t->recv_bytes(reply(XA_OK).b);
  ASSERT_EQ(sw->xa_end_entry(&xid, 0, TMSUSPEND), XA_OK);
  EXPECT_EQ(conn->cursors, nullptr) << "the branch's cursors are put aside";
  EXPECT_NE(ctx->xa_branches, nullptr);
  EXPECT_EQ(ctx->xa_ptrmap, nullptr);

  // Another branch runs meanwhile without seeing them.
  XID other = makexid(0x1234, "gt2", "bq");
  t->recv_bytes(reply(XA_OK).b);
  ASSERT_EQ(sw->xa_start_entry(&other, 0, TMNOFLAGS), XA_OK);
  t->recv_bytes(reply(XA_OK).b);
  ASSERT_EQ(sw->xa_end_entry(&other, 0, TMSUCCESS), XA_OK);

  t->recv_bytes(reply(XA_OK).b);
  ASSERT_EQ(sw->xa_start_entry(&xid, 0, TMRESUME), XA_OK);
  EXPECT_EQ(ctx->xa_branches, nullptr);
  EXPECT_EQ(names(), before) << "the same records, in the same order";
  t->clear_sent();

  sqlcurs* a = rt_iqlocate_cursor("ca", 0);
  sqlcurs* b = rt_iqlocate_cursor("cb", 0);
  sqlcurs* s = rt_iqlocate_cursor("s1", 1);
  ASSERT_EQ(names().size(), 3u) << "found, not made anew";
  EXPECT_TRUE(a->flags & CURS_OPEN);
  EXPECT_TRUE(b->flags & CURS_OPEN);
  EXPECT_EQ(b->link, s) << "the cursor still refers to its prepared statement";
  EXPECT_EQ(s->link, b);
  EXPECT_EQ(b->fetchbuf, s->fetchbuf) << "and shares its buffer";
  EXPECT_EQ(fetch(a), 3) << "the third buffered row";
  EXPECT_EQ(fetch(b), 12) << "the second buffered row";
  EXPECT_TRUE(t->sent().empty()) << "both rows came from the buffers";
}

TEST_F(XaBranch, ResumeWithAnotherFormatFindsNoBranch) {
  open();
  two_open_cursors();
  t->recv_bytes(reply(XA_OK).b);
  ASSERT_EQ(sw->xa_end_entry(&xid, 0, TMSUSPEND), XA_OK);
  XID wrong = xid;
  wrong.formatID = xid.formatID + 1;
  t->recv_bytes(reply(XA_OK).b);
  EXPECT_EQ(sw->xa_start_entry(&wrong, 0, TMRESUME), XAER_RMERR);
  EXPECT_EQ(conn->cursors, nullptr);
  // Nor does another qualifier or a shorter global id.
  for (XID x : {makexid(0x1234, "gt1", "bQ"), makexid(0x1234, "gt", "1bq")}) {
    t->recv_bytes(reply(XA_OK).b);
    EXPECT_EQ(sw->xa_start_entry(&x, 0, TMRESUME), XAER_RMERR);
  }
  // The branch itself is still kept.
  t->recv_bytes(reply(XA_OK).b);
  EXPECT_EQ(sw->xa_start_entry(&xid, 0, TMRESUME), XA_OK);
  EXPECT_EQ(names().size(), 3u);
}

TEST_F(XaBranch, ResumeTheServerRollsBackFreesTheCursors) {
  open();
  two_open_cursors();
  t->recv_bytes(reply(XA_OK).b);
  ASSERT_EQ(sw->xa_end_entry(&xid, 0, TMSUSPEND), XA_OK);
  t->recv_bytes(reply(XA_RBOTHER).b);
  EXPECT_EQ(sw->xa_start_entry(&xid, 0, TMRESUME), XA_RBOTHER);
  EXPECT_EQ(conn->cursors, nullptr);
  EXPECT_EQ(ctx->xa_branches, nullptr);
}

TEST_F(XaBranch, SuspendTheServerRefusesKeepsTheCursors) {
  open();
  two_open_cursors();
  t->recv_bytes(reply(XAER_PROTO).b);
  EXPECT_EQ(sw->xa_end_entry(&xid, 0, TMSUSPEND), XAER_PROTO);
  EXPECT_EQ(names().size(), 3u);
  EXPECT_EQ(ctx->xa_branches, nullptr);
}

TEST_F(XaBranch, EndWithSuccessBringsTheCursorsBackAndClosesThem) {
  open();
  two_open_cursors();
  t->recv_bytes(reply(XA_OK).b);
  ASSERT_EQ(sw->xa_end_entry(&xid, 0, TMSUSPEND), XA_OK);
  t->clear_sent();
  // Two closes, newest record first: the cursor of the prepared statement
  // (4 id 10 12: its statement stays), the cursor of the text (4 id 10 11
  // 12: released with the close); then the end request.
  t->recv_bytes(Wire().eot().b);
  t->recv_bytes(Wire().eot().b);
  t->recv_bytes(reply(XA_OK).b);
  EXPECT_EQ(sw->xa_end_entry(&xid, 0, TMSUCCESS), XA_OK);
  Bytes want = Wire().s(4).s(kIdS).s(10).s(12).s(4).s(kIdA).s(10).s(11).s(12).s(68).b;
  ASSERT_GT(t->sent().size(), want.size());
  EXPECT_EQ(Bytes(t->sent().begin(), t->sent().begin() + static_cast<long>(want.size())), want);
  EXPECT_EQ(ctx->xa_branches, nullptr);
  for (cursnode* p = conn->cursors; p != nullptr; p = p->next) EXPECT_FALSE(p->curs.flags & CURS_OPEN);
}

// A saved branch whose XID has lengths past the data bytes (only a broken
// caller could have saved one) never matches, not even itself.
TEST_F(XaBranch, AnXidOutsideTheLimitsNeverMatches) {
  XID bad = makexid(5, "", "");
  bad.gtrid_length = 100;
  bad.bqual_length = 100;
  auto* br = static_cast<xabranch*>(cx_calloc(1, sizeof(xabranch)));
  ASSERT_NE(br, nullptr);
  br->xid = bad;
  ctx->xa_branches = br;
  EXPECT_EQ(xarestore(&bad, ctx), -1);
  EXPECT_EQ(ctx->xa_branches, br);
}

// ---- allocation failures ----

// Three records without the server: a statement with text, column
// descriptors, names and a buffer; a cursor declared for it that shares
// them; a cursor with a saved descriptor name and buffer of its own.
void makerecords() {
  auto dup = [](const char* s) {
    char* p = static_cast<char*>(cx_malloc(strlen(s) + 1));
    strcpy(p, s);
    return p;
  };
  sqlcurs* s = rt_iqlocate_cursor("s1", 1);
  s->text = static_cast<char**>(cx_malloc(2 * sizeof(char*)));
  s->text[0] = dup("select id from u");
  s->text[1] = nullptr;
  s->coldesc = static_cast<sqlcoldesc*>(cx_calloc(1, sizeof(sqlcoldesc)));
  s->colnames = dup("id");
  s->fetchbuf = static_cast<unsigned char*>(cx_calloc(1, 64));
  s->flags = CURS_PREPARED | CURS_LINKED;
  sqlcurs* c = rt_iqlocate_cursor("c1", 0);
  c->link = s;
  s->link = c;
  c->coldesc = s->coldesc;
  c->colnames = s->colnames;
  c->fetchbuf = s->fetchbuf;
  c->flags = CURS_DECLARED | CURS_PREPARED | CURS_OPEN;
  sqlcurs* d = rt_iqlocate_cursor("c2", 0);
  d->fetchbuf = static_cast<unsigned char*>(cx_calloc(1, 32));
  d->savedname = dup("desc1");
  d->flags = CURS_DECLARED | CURS_OPEN;
}

TEST_F(XaBranch, EveryAllocationOfASuspendMayFail) {
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    makerecords();
    int rc;
    bool failed;
    {
      auto g = AllocFail::runtime(n);
      rc = xasave(&xid, ctx);
      failed = g.failed();
    }
    if (!failed) {
      ASSERT_EQ(rc, 0);
      ASSERT_NE(ctx->xa_branches, nullptr);
      break;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(*ctx->sqlcode, -406);
    EXPECT_EQ(conn->cursors, nullptr) << "every cursor of the connection is freed";
    EXPECT_EQ(ctx->xa_branches, nullptr);
    EXPECT_EQ(ctx->xa_ptrmap, nullptr);
    rt_sqclrca(ctx);
    ASSERT_LT(n, 100);
  }
}

TEST_F(XaBranch, EveryAllocationOfAResumeMayFail) {
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    makerecords();
    ASSERT_EQ(xasave(&xid, ctx), 0);
    int rc;
    bool failed;
    {
      auto g = AllocFail::runtime(n);
      rc = xarestore(&xid, ctx);
      failed = g.failed();
    }
    if (!failed) {
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(names(), (std::vector<std::string>{"c2", "c1", "s1"}));
      sqlcurs* c = rt_iqlocate_cursor("c1", 0);
      sqlcurs* s = rt_iqlocate_cursor("s1", 1);
      EXPECT_EQ(c->link, s);
      EXPECT_EQ(s->link, c);
      break;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(*ctx->sqlcode, -406);
    EXPECT_EQ(conn->cursors, nullptr);
    EXPECT_EQ(ctx->xa_branches, nullptr) << "the branch is freed with its cursors";
    EXPECT_EQ(ctx->xa_ptrmap, nullptr);
    rt_sqclrca(ctx);
    ASSERT_LT(n, 100);
  }
}

// A cursor the application owns, declared for a named statement: after
// suspend and resume its link follows the statement's new record, so it
// never points at a freed one.
TEST_F(XaBranch, AnApplicationCursorFollowsItsStatement) {
  makerecords();
  sqlcurs* s = rt_iqlocate_cursor("s1", 1);
  sqlcurs* c1 = rt_iqlocate_cursor("c1", 0);
  sqlcurs* mine = record();
  // Hand the statement's partner role to the application's record.
  c1->link = nullptr;
  c1->coldesc = nullptr;
  c1->colnames = nullptr;
  c1->fetchbuf = nullptr;
  mine->link = s;
  s->link = mine;
  mine->coldesc = s->coldesc;
  mine->colnames = s->colnames;
  mine->fetchbuf = s->fetchbuf;
  ASSERT_EQ(xasave(&xid, ctx), 0);
  ASSERT_EQ(xarestore(&xid, ctx), 0);
  s = rt_iqlocate_cursor("s1", 1);
  EXPECT_EQ(mine->link, s);
  EXPECT_EQ(s->link, mine);
}

// Branches never resumed are freed with the connection that keeps them and
// with the thread's context (the leak check of the sanitizer build shows
// what is left).
TEST_F(XaBranch, BranchesGoWithTheirConnection) {
  open();
  makerecords();
  t->recv_bytes(reply(XA_OK).b);
  ASSERT_EQ(sw->xa_end_entry(&xid, 0, TMSUSPEND), XA_OK);
  ASSERT_NE(ctx->xa_branches, nullptr);
  // A broken answer drops the connection, and with it the suspended branch.
  t->recv_bytes(Wire().s(12).b);
  EXPECT_EQ(sw->xa_commit_entry(&xid, 0, TMONEPHASE), XAER_RMFAIL);
  EXPECT_TRUE(dropped());
  EXPECT_EQ(ctx->xa_branches, nullptr);
}

TEST(XaBranchThread, BranchesGoWithTheThreadContext) {
  std::thread th([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    XID x = makexid(1, "g", "b");
    ASSERT_EQ(xasave(&x, ctx), 0);
    ASSERT_EQ(xasave(&x, ctx), 0);
    ASSERT_NE(ctx->xa_branches, nullptr);
  });
  th.join();
}

}  // namespace
