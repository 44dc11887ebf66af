// The SQL status core: statement start, the status setters, the secondary
// code, the fallback status of a thread without a context, statement record
// set-up, the exported accessors, and the replies that message chaining
// left queued, which are read before a new status is recorded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qvrrun/status.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/diag.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/status.h"
#include "runtime/wire/stream.h"
#include "tests/support/stream_test_hooks.h"
#include "scripted_transport.h"
#include "sqlstate_fixture.h"

namespace {

using qvr::test::StatusFixture;

// Returns -1 when the thread has no diagnostics area, so a check for 0 records also proves that
// the area exists.
int count_of(sqlctx* ctx) { return ctx->diag != nullptr ? ctx->diag->count : -1; }

class Status : public StatusFixture {};

TEST_F(Status, StatementStartClearsTheAreasAndKeepsRowCount) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    // A failed ASSERT returns from the lambda only, not from the test. In the tests that call
    // on_new_thread more than once, the later threads still run.
    ASSERT_NE(ctx, nullptr);
    sqlca_t* ca = ctx->sqlca;
    ca->sqlcode = *ctx->sqlcode = -5;
    strcpy(ca->sqlerrm, "old text");
    memset(&ca->sqlwarn, 'W', sizeof ca->sqlwarn);
    ca->sqlerrd[1] = 7;
    ca->sqlerrd[2] = 42;
    memcpy(ctx->sqlstate, "XX999", 6);
    sqsetcode(-206);  // leaves a record behind

    EXPECT_EQ(rt_sqclrca(ctx), 0);
    EXPECT_EQ(ca->sqlcode, 0);
    EXPECT_EQ(*ctx->sqlcode, 0);
    EXPECT_STREQ(ca->sqlerrm, "");
    // The eight warning flags are read as one run of characters starting at sqlwarn0. Their
    // cleared value is a blank, not a zero byte, and the explicit length makes a terminator
    // unnecessary.
    EXPECT_EQ(std::string(&ca->sqlwarn.sqlwarn0, 8), std::string(8, ' '));
    EXPECT_EQ(ca->sqlerrd[1], 0);
    EXPECT_EQ(ca->sqlerrd[2], 42);
    EXPECT_STREQ(ctx->sqlstate, "00000");
    EXPECT_EQ(count_of(ctx), 0);
  });
}

TEST_F(Status, DeferredBindErrorSkipsOneStatementWithItsState) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    // A bind error is parked here until the next statement start, which reports it as that
    // statement's own status and record, then sets the field back to 0. That is why the second
    // rt_sqclrca below succeeds.
    ctx->bind_error = -428;
    EXPECT_EQ(rt_sqclrca(ctx), -428);
    EXPECT_EQ(ctx->sqlca->sqlcode, -428);
    EXPECT_STREQ(ctx->sqlstate, "07009");
    ASSERT_EQ(count_of(ctx), 1);
    EXPECT_EQ(ctx->diag->recs[0].sqlcode, -428);
    EXPECT_EQ(ctx->bind_error, 0);

    EXPECT_EQ(rt_sqclrca(ctx), 0);
    EXPECT_STREQ(ctx->sqlstate, "00000");
    EXPECT_EQ(count_of(ctx), 0);
  });
}

TEST_F(Status, PendingReplyRefusesTheStatement) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    // Refusing a statement does not lower this flag: the second call, through _sqclrca, is refused
    // as well. The test has to lower it by hand before a start can succeed.
    ctx->reply_pending = 1;
    EXPECT_EQ(rt_sqclrca(ctx), -439);
    EXPECT_EQ(*ctx->sqlcode, -439);
    EXPECT_STREQ(ctx->sqlstate, "HY010");
    EXPECT_EQ(_sqclrca(), -439);  // the export reaches the same routine
    ctx->reply_pending = 0;
    EXPECT_EQ(_sqclrca(), 0);
  });
}

TEST_F(Status, SetterKeepsBothCodesAndDerivesSqlstate) {
  struct Case {
    int code;
    const char* state;
  } cases[] = {
      {0, "00000"}, {100, "02000"}, {-206, "42S02"}, {-1803, "08003"},
      {-25582, "08004"},
      {-207, "IX000"},  // not in the table
      {12345, "IX000"},
  };
  on_new_thread([&] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    for (const Case& c : cases) {
      // Setters append records, so without this clear the count would grow with each case instead
      // of being 1. Code 0 also leaves a record, as the first case shows.
      rt_sqclrca(ctx);
      EXPECT_EQ(sqsetcode(c.code), c.code);
      EXPECT_EQ(ctx->sqlca->sqlcode, c.code);
      EXPECT_EQ(*ctx->sqlcode, c.code);
      EXPECT_STREQ(ctx->sqlstate, c.state) << c.code;
      EXPECT_EQ(count_of(ctx), 1) << c.code;
    }
  });
}

TEST_F(Status, SeterrEntryReportsCodeLess400) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    // The entry takes 400 off its argument: -1 becomes -401, and 0 becomes -400 below. The result
    // is then read through the exported accessors, which must see the same areas as the setter.
    EXPECT_EQ(_sqseterr(-1), -401);
    EXPECT_EQ(*fnsqlcode(), -401);
    EXPECT_STREQ(fnsqlstate(), "HY000");
    EXPECT_EQ(rt_sqseterr(0), -400);
    EXPECT_EQ(fnsqlca()->sqlcode, -400);
  });
}

TEST_F(Status, ErrorTextIsCutAndSecondaryCodeGetsItsOwnRecord) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    std::string text(100, 'x');
    // The marker sits on the last character that survives: indexes 0 to 70 are kept, 71 characters
    // in all, and the terminator follows. A cut one character earlier would lose the 'y'.
    text[70] = 'y';
    sqseterrtext(-908, 10061, text.c_str());
    EXPECT_EQ(strlen(ctx->sqlca->sqlerrm), 71u);
    EXPECT_EQ(ctx->sqlca->sqlerrm[70], 'y');
    EXPECT_EQ(ctx->sqlca->sqlerrd[1], 10061);
    EXPECT_EQ(*ctx->sqlcode, -908);
    EXPECT_STREQ(ctx->sqlstate, "08001");
    ASSERT_EQ(count_of(ctx), 2);
    EXPECT_EQ(ctx->diag->recs[0].sqlcode, -908);
    EXPECT_STREQ(ctx->diag->recs[0].param, text.substr(0, 71).c_str());
    EXPECT_EQ(ctx->diag->recs[1].sqlcode, 10061);
  });
}

TEST_F(Status, SecondaryCodeBeyond16BitsIsCutOnlyInSqlerrd) {
  struct Case {
    int code2;
    int sqlerrd1;
  } cases[] = {
      {0x12345, 0x2345}, {0x18000, -32768}, {-70000, -4464}, {65535, -1}, {-1, -1},
  };
  on_new_thread([&] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    for (const Case& c : cases) {
      rt_sqclrca(ctx);
      // Set after the clear, which empties the text. A null text argument must leave sqlerrm as it
      // is, rather than blank it.
      strcpy(ctx->sqlca->sqlerrm, "kept");
      sqseterrtext(-25582, c.code2, nullptr);
      EXPECT_STREQ(ctx->sqlca->sqlerrm, "kept");
      // sqlerrd[1] gets the low 16 bits read as a signed number: 0x12345 gives 0x2345, 0x18000
      // gives 0x8000 or -32768, -70000 + 65536 gives -4464, and 65535 gives -1. The second record
      // below keeps the full value.
      EXPECT_EQ(ctx->sqlca->sqlerrd[1], c.sqlerrd1) << c.code2;
      ASSERT_EQ(count_of(ctx), 2);
      EXPECT_EQ(ctx->diag->recs[1].sqlcode, c.code2);
      EXPECT_EQ(*ctx->sqlcode, -25582);
    }
  });
}

TEST_F(Status, SetterRecordsASecondaryCodeLeftInSqlerrd) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    // sqsetcode takes any non-zero value found here as a secondary code and adds it as a second
    // record behind its own. A value left over from earlier work would therefore show up as an
    // extra record, which the statement start prevents by zeroing the field.
    ctx->sqlca->sqlerrd[1] = -111;  // as a server error reply leaves it
    EXPECT_EQ(sqsetcode(-206), -206);
    ASSERT_EQ(count_of(ctx), 2);
    EXPECT_EQ(ctx->diag->recs[0].sqlcode, -206);
    EXPECT_EQ(ctx->diag->recs[1].sqlcode, -111);
    // The return value is the SQLCODE in force, not the secondary code passed in.
    EXPECT_EQ(sqsetsecond(0, ctx), -206);  // zero records nothing
    EXPECT_EQ(count_of(ctx), 2);
  });
}

TEST_F(Status, NoDiagnosticsSetterLeavesTheRecords) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    sqsetcode(-206);
    // Both codes and the SQLSTATE move to the new error, but the single record from -206 stays, so
    // afterwards the status and the record count do not describe the same call.
    sqerrnodiag(-498, ctx);
    EXPECT_EQ(ctx->sqlca->sqlcode, -498);
    EXPECT_EQ(*ctx->sqlcode, -498);
    EXPECT_STREQ(ctx->sqlstate, "IX000");
    EXPECT_EQ(count_of(ctx), 1);
    sqerrnodiag(-1, nullptr);  // nothing happens
  });
}

TEST_F(Status, AccessorsGiveEachThreadItsOwnAreas) {
  sqlca_t* a = nullptr;
  sqlca_t* b = nullptr;
  on_new_thread([&] {
    // Called before sqgetctx on purpose of order: the accessor itself has to create the context on
    // first use, and sqgetctx must then find that same one.
    a = fnsqlca();
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(a, ctx->sqlca);
    EXPECT_EQ(fnsqlcode(), ctx->sqlcode);
    EXPECT_EQ(fnsqlstate(), ctx->sqlstate);
    EXPECT_EQ(fnsqlca(), a);
  });
  on_new_thread([&] {
    // The two addresses are not compared. The first thread's areas are released when it exits, so
    // the allocator may hand the same address to this thread.
    b = fnsqlca();
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(b->sqlcode, 0);
    EXPECT_STREQ(fnsqlstate(), "00000");
  });
  (void)a;
  (void)b;
}

// Failing allocator for a thread without a context.
void* no_malloc(size_t) { return nullptr; }

TEST_F(Status, ThreadWithoutContextGetsTheFallbacks) {
  on_new_thread([] {
    // The table is shared by all threads, so the slot must be put back whatever happens. Results
    // are collected in locals and checked only after the restore, because an ASSERT that returned
    // early would leave the failing allocator installed.
    qvr::cx_slot saved = cx_table[CX_MALLOC];
    rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(&no_malloc), 0);
    sqlca_t* ca = fnsqlca();
    int* code = fnsqlcode();
    char* state = fnsqlstate();
    int set = sqsetcode(-400);
    int clr = _sqclrca();
    int diag = rt_iqgetdiag(nullptr, -1);
    int warn = diagwarn(1);
    // The application may scribble on the fallbacks; the next call repairs them.
    ca->sqlcode = 0;
    *code = 0;
    state[0] = 'X';
    sqlca_t* ca2 = fnsqlca();
    int code2 = *fnsqlcode();
    std::string state2 = fnsqlstate();
    cx_table[CX_MALLOC] = saved;

    ASSERT_NE(ca, nullptr);
    EXPECT_EQ(ca2, ca);
    EXPECT_EQ(ca2->sqlcode, -406);
    EXPECT_EQ(code2, -406);
    EXPECT_EQ(state2, "S1001");
    EXPECT_EQ(set, -400);  // the caller's error is not turned into success
    EXPECT_EQ(clr, -406);
    EXPECT_EQ(diag, -1);
    EXPECT_EQ(warn, -1);
    // The allocator works again here, so a null result also shows that tlspeek only looks and does
    // not create a context.
    EXPECT_EQ(tlspeek(), nullptr);
  });
}

TEST_F(Status, FallbacksHoldTheirValuesFromTheStart) {
  on_new_thread([] {
    qvr::cx_slot saved = cx_table[CX_MALLOC];
    rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(&no_malloc), 0);
    int code = fnsqlca()->sqlcode;
    int code2 = *fnsqlcode();
    std::string state = fnsqlstate();
    cx_table[CX_MALLOC] = saved;
    EXPECT_EQ(code, -406);
    EXPECT_EQ(code2, -406);
    EXPECT_EQ(state, "S1001");
  });
}

TEST_F(Status, StatementRecordSetUpOnlyOnce) {
  sqlcurs fresh;
  memset(&fresh, 0, sizeof fresh);
  char name[] = "c1";
  fresh.name = name;
  // A zeroed record counts as not yet set up: type and id become -1 and the type is returned. With
  // type 2, as below, the record is left alone and 2 comes back.
  EXPECT_EQ(_sqsetup(&fresh), -1);
  EXPECT_EQ(fresh.type, -1);
  EXPECT_EQ(fresh.id, -1);
  EXPECT_EQ(fresh.name, name);  // the list node's name stays
  sqlcurs expect;
  memset(&expect, 0, sizeof expect);
  expect.type = -1;
  expect.id = -1;
  expect.name = name;
  EXPECT_EQ(memcmp(&fresh, &expect, sizeof fresh), 0);

  sqlcurs used;
  // The filler makes a write to any field visible in the byte comparison further down.
  memset(&used, 0x5A, sizeof used);
  used.type = 2;
  sqlcurs before = used;
  EXPECT_EQ(rt_sqsetup(&used), 2);
  EXPECT_EQ(memcmp(&used, &before, sizeof used), 0);
  EXPECT_EQ(rt_sqsetup(nullptr), -1);
}

// Counts blocks the runtime takes and gives back through the table.
int live_blocks;
void* counting_malloc(size_t n) {
  live_blocks++;
  return malloc(n);
}
void counting_free(void* p) {
  // Freeing null is legal and gives back no block, so it must not lower the count.
  if (p != nullptr) live_blocks--;
  free(p);
}

TEST_F(Status, BufferRenewReleasesTheOldBlock) {
  qvr::cx_slot m = cx_table[CX_MALLOC];
  qvr::cx_slot f = cx_table[CX_FREE];
  live_blocks = 0;
  rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(&counting_malloc), 0);
  rt_qorvcexp(CX_FREE, reinterpret_cast<void*>(&counting_free), 0);
  void* p = bufrenew(nullptr, 16);
  int after_first = live_blocks;
  // Renewing takes a new block and gives up the old one, so the count stays at 1; a leak would
  // show as 2.
  p = bufrenew(p, 64);
  int after_second = live_blocks;
  memset(p, 0, 64);
  cx_free(p);
  int at_end = live_blocks;
  cx_table[CX_MALLOC] = m;
  cx_table[CX_FREE] = f;
  EXPECT_EQ(after_first, 1);
  EXPECT_EQ(after_second, 1);
  EXPECT_EQ(at_end, 0);
}

TEST_F(Status, ContextsGiveBackEveryBlockAtThreadExit) {
  // The process-wide table is loaded first: it is kept to the end.
  on_new_thread([] { sqsetcode(-1); });
  qvr::cx_slot m = cx_table[CX_MALLOC];
  qvr::cx_slot f = cx_table[CX_FREE];
  live_blocks = 0;
  // The counting pair goes in before the thread starts and stays until it has ended. Swapping
  // either one while the context is alive would count only half of a block's life.
  rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(&counting_malloc), 0);
  rt_qorvcexp(CX_FREE, reinterpret_cast<void*>(&counting_free), 0);
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    // No clear runs between these calls, so 20 records pile up and the capacity ends at 24.
    for (int i = 1; i <= 20; i++) sqsetcode(-i);  // grows the vector twice
    EXPECT_EQ(ctx->diagcap, 24);
  });
  // Read only after the thread has ended, since its context is released at exit.
  int at_end = live_blocks;
  cx_table[CX_MALLOC] = m;
  cx_table[CX_FREE] = f;
  EXPECT_EQ(at_end, 0);
}

}  // namespace

// ---- chained replies (OPTMSG) ----

namespace {

using qvr::test::Bytes;
using qvr::test::ScriptedTransport;

// A queued request (message 4 with id 7, written into the send buffer and
// left there by chaining), then a new status.
struct ChainCase {
  const char* what;
  Bytes reply;        // what the server answers to the queued request
  int reported;       // the new status reported afterwards
  int sqlcode;        // SQLCODE in force afterwards
  int records;
};

TEST_F(Status, ChainedRepliesAreReadBeforeANewStatus) {
  ChainCase cases[] = {
      // 13: code -206, code2 0, offset 0, no text; then 12
      {"queued error stands", {0x00, 0x0d, 0xff, 0x32, 0, 0, 0, 0, 0, 0, 0x00, 0x0c}, -400, -206, 1},
      {"queued success", {0x00, 0x0c}, -400, -400, 1},
  };
  for (const ChainCase& c : cases) {
    on_new_thread([&] {
      ScriptedTransport t;
      sqlctx* ctx = sqgetctx();
      ASSERT_NE(ctx, nullptr);
      sqlconn* conn = qvr::stream_test_bind(t.ascid());
      ASSERT_NE(conn, nullptr);
      rt_sqclrca(ctx);
      conn->optmsg = 1;
      sqputshort(4, conn->stream);
      sqputshort(7, conn->stream);
      // The answer is scripted in advance because sqsetcode sends the queued request and reads the
      // reply within the one call.
      t.recv_bytes(c.reply);
      // If the drained reply is an error, it wins: -206 is returned and -400 is not recorded.
      // After a plain success the new -400 is recorded, so there is one record in both cases.
      EXPECT_EQ(sqsetcode(c.reported), c.sqlcode) << c.what;
      EXPECT_EQ(*ctx->sqlcode, c.sqlcode) << c.what;
      EXPECT_EQ(count_of(ctx), c.records) << c.what;
      // The queued 4 and 7 go out first, and the drain adds the closing 12 that makes the server
      // answer.
      EXPECT_EQ(t.sent(), (Bytes{0x00, 0x04, 0x00, 0x07, 0x00, 0x0c})) << c.what;
      EXPECT_EQ(conn->optmsg, 1);
      EXPECT_EQ(ctx->reply_pending, 0);
      // Nothing queued any more: the next status is recorded as it is.
      EXPECT_EQ(sqsetcode(-401), -401);
      EXPECT_TRUE(t.misuse().empty());
      // The connection works over t, so it is unbound before t goes out of scope.
      qvr::stream_test_unbind();
    });
  }
}

TEST_F(Status, NoDrainWithoutChainingOrWithAPendingReply) {
  for (int variant : {0, 1}) {
    on_new_thread([&] {
      ScriptedTransport t;
      sqlctx* ctx = sqgetctx();
      ASSERT_NE(ctx, nullptr);
      sqlconn* conn = qvr::stream_test_bind(t.ascid());
      ASSERT_NE(conn, nullptr);
      rt_sqclrca(ctx);
      // Variant 0 has a queued message but no chaining; variant 1 has chaining but a reply already
      // pending. Either condition alone must keep sqsetcode from sending, so the message stays in
      // the buffer.
      conn->optmsg = variant == 0 ? 0 : 1;
      if (variant == 1) ctx->reply_pending = 1;
      sqputshort(4, conn->stream);
      EXPECT_EQ(sqsetcode(-400), -400);
      EXPECT_TRUE(t.sent().empty());
      ctx->reply_pending = 0;
      qvr::stream_test_unbind();
    });
  }
}

}  // namespace

namespace {

TEST_F(Status, ReleaseStatementsFlagOfTheCurrentConnection) {
  on_new_thread([] {
    qvr::release_statements_set(0);  // no connection: nothing happens
    ScriptedTransport t;
    sqlconn* conn = qvr::stream_test_bind(t.ascid());
    ASSERT_NE(conn, nullptr);
    // Ending on 0 shows that the flag can be lowered again, not just raised.
    for (int v : {0, 1, 0}) {
      qvr::release_statements_set(v);
      EXPECT_EQ(conn->relstmt, v);
    }
    qvr::stream_test_unbind();
  });
}

}  // namespace
