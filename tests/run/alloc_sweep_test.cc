// Every allocation of the runtime's operations may fail: for N = 1, 2, ...
// until the operation runs through, its Nth allocation (through the
// C-library table's malloc slot) returns null, and the operation must report
// the memory error and leave nothing behind (the sanitizer build's leak
// checker sees what a failed run would leak). Each run happens on a thread
// of its own, after the thread's context exists, so the count starts at the
// operation itself and every run starts from the same state.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "qvrrun.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/sqlstate.h"
#include "runtime/core/tls.h"
#include "runtime/env/apicode.h"
#include "runtime/env/env.h"
#include "runtime/sql/desc.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"
#include "scripted_transport.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/stream_test_hooks.h"

namespace {

using qvr::test::AllocFail;
using qvr::test::ScriptedTransport;

itemreq item(int16_t code, void* host, int16_t ctype, int16_t len) {
  itemreq r{};
  r.hostvar = host;
  r.item = code;
  r.ctype = ctype;
  r.length = len;
  return r;
}

// One operation of the sweep: what runs on the thread before the guard is
// armed, the operation, what the result of a run with a refused allocation
// must be, and the clean-up after every run.
struct Op {
  const char* name;
  bool fresh;  // run on a thread without a context: its creation is swept too
  std::function<void(sqlctx*)> before;
  std::function<int(sqlctx*)> run;
  std::function<void(sqlctx*, long n, int rc)> refused;
  std::function<void(sqlctx*)> after;
};

// Runs op with allocation n refused on a fresh thread; true when the run
// refused one (false: the operation made fewer than n allocations).
bool run_once(const Op& op, long n, int* rc) {
  bool refused = false;
  std::thread th([&] {
    sqlctx* ctx = nullptr;
    if (!op.fresh) {
      ctx = sqgetctx();
      ASSERT_NE(ctx, nullptr);
      if (op.before) op.before(ctx);
    }
    {
      auto fail = AllocFail::runtime(n);
      *rc = op.run(ctx);
      refused = fail.failed();
    }
    if (refused) op.refused(ctx, n, *rc);
    if (op.after) op.after(ctx);
  });
  th.join();
  return refused;
}

// The sweep: n from 1 until a run refuses nothing; returns the refusals.
long sweep(const Op& op) {
  long n = 1;
  int rc = 0;
  while (run_once(op, n, &rc)) {
    ++n;
    if (n > 10000) {
      ADD_FAILURE() << op.name << ": still allocating after 10000 allocations";
      break;
    }
  }
  return n - 1;
}

void expect_406(sqlctx* ctx, long n, int rc, const char* name) {
  EXPECT_EQ(rc, -406) << name << ", allocation " << n;
  EXPECT_EQ(ctx->sqlca->sqlcode, -406) << name << ", allocation " << n;
}

class AllocSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installation tree's SQLSTATE table and message files.
    rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST);
    valstateget()->qvrdir = nullptr;  // forget a directory an earlier test cached
    qvr::sqlstatereset();
    // The SQLSTATE table is process-wide: load it outside the sweep.
    ASSERT_EQ(sqlstateload(), 0);
  }
};

TEST_F(AllocSweep, RuntimeOperations) {
  const Op ops[] = {
      // The first call on a thread makes its blocks: a refusal leaves the
      // thread without a context and the statement start reports -406 from
      // the fallbacks, or (the diagnostics vector, which the statement start
      // makes again) the statement starts with everything in place.
      {"first call on a thread", true, nullptr, [](sqlctx*) { return _sqclrca(); },
       [](sqlctx*, long n, int rc) {
         if (rc == 0) {
           sqlctx* ctx = sqgetctx();
           ASSERT_NE(ctx, nullptr) << n;
           EXPECT_NE(ctx->diag, nullptr) << n;
           EXPECT_EQ(ctx->sqlca->sqlcode, 0) << n;
           EXPECT_STREQ(ctx->sqlstate, "00000") << n;
         } else {
           EXPECT_EQ(rc, -406) << n;
         }
       },
       nullptr},
      {"ALLOCATE DESCRIPTOR", false, nullptr, [](sqlctx*) { return _iqalloc("sweep", 3); },
       [](sqlctx* ctx, long n, int rc) {
         expect_406(ctx, n, rc, "ALLOCATE");
         EXPECT_EQ(descfind("sweep", ctx), nullptr) << n << ": half a descriptor registered";
       },
       [](sqlctx* ctx) { descfreeall(ctx); }},
      {"SET DESCRIPTOR of a name", false,
       [](sqlctx*) {
         ASSERT_EQ(_iqalloc("sweep", 2), 0);
         int t = SQLCHAR, l = 10;
         itemreq r[] = {item(DI_TYPE, &t, CINTTYPE, 4), item(DI_LENGTH, &l, CINTTYPE, 4), item(0, nullptr, 0, 0)};
         ASSERT_EQ(_iqsetdesc("sweep", 1, r, 0), 0);
       },
       [](sqlctx*) {
         char nm[] = "column_name";
         itemreq r[] = {item(DI_NAME, nm, CSTRINGTYPE, sizeof nm), item(0, nullptr, 0, 0)};
         return _iqsetdesc("sweep", 1, r, 0);
       },
       [](sqlctx* ctx, long n, int rc) {
         expect_406(ctx, n, rc, "SET DESCRIPTOR");
         char out[20] = "unchanged";
         itemreq g[] = {item(DI_NAME, out, CCHARTYPE, sizeof out), item(DI_END, nullptr, CINTTYPE, 4)};
         EXPECT_EQ(_iqgetdesc("sweep", 1, g, 0), 0) << n << ": the descriptor stays usable";
       },
       [](sqlctx* ctx) { descfreeall(ctx); }},
      // The ninth diagnostics record of a statement grows the vector: a
      // refusal reports -406 and keeps the eight records.
      {"ninth diagnostics record", false,
       [](sqlctx*) {
         ASSERT_EQ(_sqclrca(), 0);
         for (int i = 0; i < 8; ++i) ASSERT_EQ(_sqseterr(400 - 1803), -1803);
       },
       [](sqlctx*) { return _sqseterr(400 - 1803); },
       [](sqlctx* ctx, long n, int rc) {
         expect_406(ctx, n, rc, "diagnostics");
         int count = 0;
         itemreq r[] = {item(DG_NUMBER, &count, CINTTYPE, 4), item(DG_END, nullptr, CINTTYPE, 4)};
         _iqgetdiag(r, -1);
         EXPECT_EQ(count, 8) << n;
       },
       [](sqlctx*) { _sqclrca(); }},
      // The DBAPICODE work buffer is made, then grown: a refused growth
      // keeps the old buffer and its size (the sanitizer build would see it
      // lost).
      {"DBAPICODE buffer", false, nullptr,
       [](sqlctx* ctx) {
         int rc = apibufgrow(100, ctx);
         return rc != 0 ? rc : apibufgrow(100000, ctx);
       },
       [](sqlctx* ctx, long n, int rc) {
         EXPECT_EQ(rc, -1) << n;
         if (ctx->apibuf == nullptr) {
           EXPECT_LE(ctx->apibufsize, 0) << n;
         } else {
           EXPECT_GE(ctx->apibufsize, 100) << n;
           EXPECT_LT(ctx->apibufsize, 100000) << n;
         }
       },
       nullptr},
      // A message text: the file's index and text buffers.
      {"rgetmsg", false, nullptr,
       [](sqlctx*) {
         char buf[200];
         return rgetmsg(-1803, buf, sizeof buf);
       },
       [](sqlctx*, long n, int rc) { EXPECT_EQ(rc, -406) << n; }, nullptr},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    EXPECT_GT(sweep(op), 0) << op.name << " allocates nothing: the sweep proves nothing";
  }
}

TEST_F(AllocSweep, PrepareAndDescribeOverTheWire) {
  // A PREPARE group written to the stream and the describe the server sends
  // back: the column descriptors, the fetch buffer and the names are
  // allocated while the answer is read.
  std::unique_ptr<ScriptedTransport> t;
  sqlcurs cur{};
  std::string names("id\0name\0", 8);
  Op op{"PREPARE and describe", false,
        [&](sqlctx*) {
          t = std::make_unique<ScriptedTransport>(4096);
          ASSERT_NE(qvr::stream_test_bind(t->ascid()), nullptr);
          ASSERT_EQ(_sqclrca(), 0);
          cur = sqlcurs{};
          cur.type = -1;
          cur.id = -1;
          // describe: type 2, id 5, cost 60, row size 24, two columns, 8 bytes
          // of names; then done (15) and the group end.
          qvr::test::Bytes w;
          auto s16 = [&w](int v) {
            w.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
            w.push_back(static_cast<uint8_t>(v & 0xFF));
          };
          auto s32 = [&](int32_t v) {
            s16((v >> 16) & 0xFFFF);
            s16(v & 0xFFFF);
          };
          s16(8), s16(2), s16(5), s32(60), s16(24), s16(2), s16(8);
          s16(0), s16(0), s16(2), s16(4);   // id INTEGER at 0
          s16(3), s16(4), s16(0), s16(20);  // name CHAR(20) at 4
          w.insert(w.end(), names.begin(), names.end());
          s16(15), s16(0), s32(0), s32(0), s32(0), s16(12);
          t->recv_bytes(w);
        },
        [&](sqlctx* ctx) {
          if (sqwprepare("select id, name from t", ctx) != 0) return ctx->sqlca->sqlcode;
          sqwcode(SQ_NDESCRIBE, ctx);
          sqwcode(SQ_WANTDONE, ctx);
          sqendmsg(ctx);
          return sqreplyloop(&cur, 0, ctx);
        },
        [&](sqlctx* ctx, long n, int rc) {
          EXPECT_EQ(rc, -406) << n;
          EXPECT_EQ(ctx->sqlca->sqlcode, -406) << n;
          EXPECT_EQ(cur.coldesc, nullptr) << n;
          EXPECT_EQ(cur.fetchbuf, nullptr) << n;
        },
        [&](sqlctx* ctx) {
          cx_free(cur.coldesc);
          cx_free(cur.fetchbuf);
          cx_free(cur.colnames);
          cx_free(cur.cnames);
          cur = sqlcurs{};
          _sqclrca();
          qvr::redirectfree(ctx);
          qvr::stream_test_unbind();
          t.reset();
        }};
  EXPECT_GT(sweep(op), 0);
}

}  // namespace
