// The by-reference statement, descriptor and connection entries against the
// stand-in server over loopback TCP: statements with COBOL items bound in
// and fetched out (packed and character bytes worked out by hand), cursors,
// PUT, descriptors, diagnostics, transactions and named connections; the
// name checks, which report before anything reaches the server; the
// host-variable list; the break callback; and the WHENEVER STOP report
// compared with the exact text on standard error.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "foreign/byref/ecoarea.h"
#include "foreign/byref/ecostmt.h"
#include "qvrrun/desc.h"
#include "qvrrun/status.h"
#include "qvrrun/types.h"
#include "runtime/wire/stream.h"
#include "tests/conn/connfixture.h"
#include "runtime/core/cxlib.h"
#include "tests/support/alloc_fail.h"

namespace qvr::test {
namespace {

using Bytes = std::vector<unsigned char>;

// COBOL item codes and size arguments the tests bind.
constexpr int kPacked = 207;   // PIC S9(n)V99 COMP-3
constexpr int kPicX = 233;     // PIC X(n), blank-padded
constexpr int kNativeBinary = 220;  // PIC S9(n) COMP-5
constexpr int kPacked72 = (4 << 8) | 2;  // 4 bytes: 7 digits, 2 of them decimals

// A blank-padded field: the text followed by blanks to width.
struct Field {
  std::string s;
  int len;
  explicit Field(const std::string& text, size_t width = 0)
      : s(text.size() < width ? text + std::string(width - text.size(), ' ') : text),
        len(static_cast<int>(s.size())) {}
  const char* p() const { return s.data(); }
};

Bytes bytes(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return Bytes(b, b + n);
}

class EcoStmt : public ConnWorld {
 protected:
  void SetUp() override {
    ConnWorld::SetUp();
    make_db("eco");
    make_db("eco2");
  }

  // ECO_CONN kind 0 to target as name.
  static int conn(const std::string& target, const std::string& name) {
    int kind = 0, flag = 0, zero = 0;
    Field t(target, 40), n(name, 20);
    ECO_CONN(&kind, t.p(), n.p(), "", "", &flag, &t.len, &n.len, &zero, &zero);
    return code();
  }
  static int stm(const std::string& text, int nin = 0) {
    Field t(text, text.size() + 7);
    ECO_STM(t.p(), &nin, &t.len);
    return code();
  }
  static int pre(const std::string& stmt, const std::string& text) {
    Field s(stmt, 30), t(text, text.size() + 3);
    ECO_PRE(s.p(), t.p(), &s.len, &t.len);
    return code();
  }
  static int dyn(const std::string& cursor, const std::string& stmt) {
    int flag = 0;
    Field c(cursor, 25), s(stmt, 25);
    ECO_DYN(c.p(), s.p(), &flag, &c.len, &s.len);
    return code();
  }
  static int opn(const std::string& cursor, int nin = 0, const std::string& desc = "") {
    int kind = 0, oflag = 0;
    Field c(cursor, 20), d(desc, 20);
    ECO_COPN(c.p(), &nin, d.p(), &kind, &c.len, &d.len, &oflag);
    return code();
  }
  static int nf(const std::string& cursor, int nout, const std::string& desc = "") {
    int nin = 0, kind = 1, pos = 0, third = 0;
    Field c(cursor, 20), d(desc, 20);
    ECO_NF(c.p(), &nout, &nin, &kind, &pos, &third, d.p(), &c.len, &d.len);
    return code();
  }
  static int cls(const std::string& cursor) {
    Field c(cursor, 20);
    ECO_CLS(c.p(), &c.len);
    return code();
  }
  static int fre(const std::string& name, size_t width = 20) {
    Field c(name, width);
    ECO_FRE(c.p(), &c.len);
    return code();
  }
  static int xe(const std::string& stmt, int nin = 0, const std::string& usingd = "", int nout = 0,
                const std::string& intod = "") {
    int flag = 0;
    Field s(stmt, 20), u(usingd, 20), i(intod, 20);
    ECO_XE(s.p(), &nin, u.p(), &nout, i.p(), &s.len, &u.len, &i.len, &flag);
    return code();
  }
  static void ic(int n) { ECO_IC(&n); }
  static void oc(int n) { ECO_OC(&n); }
  static void bic(int type, void* item, int len) { ECO_BIC(&type, item, &len); }
  static void boc(int type, void* item, int len) { ECO_BOC(&type, item, &len); }
  static void obc(int type, void* item, int len, int itype, void* iitem, int ilen) {
    ECO_OBC(&type, item, &len, &itype, iitem, &ilen);
  }
  static void cds(int n) { ECO_CDS(&n); }
  static void bds(int item, int type, void* host, int len, int qual = 0) { ECO_BDS(&item, &type, &qual, host, &len); }
  static int alc(const std::string& desc, int max) {
    Field d(desc, 20);
    ECO_ALC(d.p(), &max, &d.len);
    return code();
  }
  static int gds(const std::string& desc, int value) {
    int flag = 0;
    Field d(desc, 20);
    ECO_GDS(d.p(), &value, &flag, &d.len);
    return code();
  }
  static int sds(const std::string& desc, int value) {
    int flag = 0;
    Field d(desc, 20);
    ECO_SDS(d.p(), &value, &flag, &d.len);
    return code();
  }
  // The number of rows a count query gives, through the by-reference entries.
  static int count(const std::string& table) {
    int32_t n = -1;
    oc(1);
    boc(CLONGTYPE, &n, 4);
    int nin = 0, nout = 1, flag = 0;
    std::string text = "select count(*) from " + table;
    int len = static_cast<int>(text.size());
    ECO_SLC(text.data(), &nin, &nout, &flag, &len);
    return code() == 0 ? n : code();
  }
  // What the current connection has handed to the transport so far.
  struct Sent {
    uint32_t flushes;
    const unsigned char* cur;
    bool operator==(const Sent& o) const { return flushes == o.flushes && cur == o.cur; }
  };
  static Sent sent() {
    sqlstream* s = sqgetctx()->curconn->stream;
    return {s->flushes, s->sndcur};
  }
};

// Fetches into COBOL items: a packed item with two implied decimals and a
// PIC X item; the bytes are worked out by hand.
TEST_F(EcoStmt, CobolItemsGoInAndComeBackThroughACursor) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0) << ca()->sqlerrm;
  ASSERT_EQ(stm("create table t (d decimal(7,2), c char(10))"), 0) << ca()->sqlerrm;

  struct Row {
    Bytes packed;   // the bound COMP-3 item
    std::string x;  // the bound PIC X(10) item
  } rows[] = {
      {{0x00, 0x12, 0x34, 0x5D}, "minus     "},   // -123.45
      {{0x00, 0x04, 0x25, 0x0C}, "plus      "},   // 42.50
      {{0x99, 0x99, 0x99, 0x9C}, "max       "},   // 99999.99
  };
  for (Row& r : rows) {
    ic(2);
    bic(kPacked, r.packed.data(), kPacked72);
    bic(kPicX, r.x.data(), 10);
    ASSERT_EQ(stm("insert into t values (?, ?)", 2), 0) << ca()->sqlerrm;
  }
  EXPECT_EQ(count("t"), 3);

  ASSERT_EQ(pre("sel", "select d, c from t order by d"), 0) << ca()->sqlerrm;
  ASSERT_EQ(dyn("cur", "sel"), 0) << ca()->sqlerrm;
  ASSERT_EQ(opn("cur"), 0) << ca()->sqlerrm;
  for (Row& r : rows) {
    unsigned char packed[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    char x[10];
    memset(x, '#', sizeof x);
    oc(2);
    boc(kPacked, packed, kPacked72);
    boc(kPicX, x, 10);
    ASSERT_EQ(nf("cur", 2), 0) << ca()->sqlerrm;
    EXPECT_EQ(bytes(packed, 4), r.packed);
    EXPECT_EQ(std::string(x, 10), r.x);
  }
  unsigned char packed[4];
  char x[10];
  oc(2);
  boc(kPacked, packed, kPacked72);
  boc(kPicX, x, 10);
  EXPECT_EQ(nf("cur", 2), 100);
  EXPECT_EQ(cls("cur"), 0);
  EXPECT_EQ(fre("cur"), 0);
  EXPECT_EQ(fre("sel"), 0);
}

// A cursor declared for a text with a value from the input area (copied at
// DECLARE), opened again with a value given at OPEN.
TEST_F(EcoStmt, CursorValuesAtDeclareAndAtOpen) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0) << ca()->sqlerrm;
  ASSERT_EQ(stm("create table v (d decimal(7,2), c char(4))"), 0);
  ASSERT_EQ(stm("insert into v values (1.50, 'a')"), 0);
  ASSERT_EQ(stm("insert into v values (2.50, 'b')"), 0);
  ASSERT_EQ(stm("insert into v values (3.50, 'c')"), 0);
  // Rows over 2.00: OPEN without values uses the item bound at DECLARE.
  unsigned char limit[4] = {0x00, 0x00, 0x20, 0x0C};  // 2.00
  ic(1);
  bic(kPacked, limit, kPacked72);
  int one = 1, zero = 0, flag = 0;
  Field text("select c from v where d > ? order by d", 50), cur("vc", 18);
  ECO_DCL(text.p(), cur.p(), &one, &zero, &flag, &text.len, &cur.len);
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  auto rows = [&] {
    std::string got;
    for (;;) {
      char c[4];
      oc(1);
      boc(kPicX, c, 4);
      if (nf("vc", 1) != 0) break;
      got += c[0];
    }
    EXPECT_EQ(code(), 100) << ca()->sqlerrm;
    return got;
  };
  ASSERT_EQ(opn("vc"), 0) << ca()->sqlerrm;
  EXPECT_EQ(rows(), "bc");
  EXPECT_EQ(cls("vc"), 0);
  // OPEN with its own value: rows over 1.00.
  unsigned char lower[4] = {0x00, 0x00, 0x10, 0x0C};
  ic(1);
  bic(kPacked, lower, kPacked72);
  ASSERT_EQ(opn("vc", 1), 0) << ca()->sqlerrm;
  EXPECT_EQ(rows(), "abc");
  EXPECT_EQ(cls("vc"), 0);
  EXPECT_EQ(fre("vc"), 0);
}

// A null fetched into an item with an indicator item.
TEST_F(EcoStmt, NullComesBackThroughTheIndicatorItem) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0) << ca()->sqlerrm;
  ASSERT_EQ(stm("create table n (d decimal(7,2))"), 0);
  ASSERT_EQ(stm("insert into n values (null)"), 0);
  unsigned char packed[4] = {1, 2, 3, 4};
  int16_t ind = 7;
  oc(1);
  obc(kPacked, packed, kPacked72, CSHORTTYPE, &ind, 2);
  int nin = 0, nout = 1, flag = 0;
  std::string text = "select d from n";
  int len = static_cast<int>(text.size());
  ECO_SLC(text.data(), &nin, &nout, &flag, &len);
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  EXPECT_EQ(ind, -1);
}

// EXECUTE IMMEDIATE, EXECUTE of a prepared statement with values, PUT
// through an insert cursor and FLUSH, and the transaction entries, each seen
// in the data.
TEST_F(EcoStmt, ExecutePutAndTransactionsShowInTheData) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0) << ca()->sqlerrm;
  std::string text = "create table p (id integer, c char(4))";
  int len = static_cast<int>(text.size());
  ECO_XIM(text.data(), &len);
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;

  ASSERT_EQ(pre("ins", "insert into p values (?, ?)"), 0) << ca()->sqlerrm;
  int32_t id = 1;
  char c[4] = {'o', 'n', 'e', ' '};
  ic(2);
  bic(CLONGTYPE, &id, 4);
  bic(kPicX, c, 4);
  ASSERT_EQ(xe("ins", 2), 0) << ca()->sqlerrm;
  EXPECT_EQ(count("p"), 1);

  // PUT three rows, FLUSH, CLOSE.
  int flag = 0;
  Field itext("insert into p values (?, ?)", 40), icur("ic", 10);
  int zero = 0;
  ECO_DCL(itext.p(), icur.p(), &zero, &zero, &flag, &itext.len, &icur.len);
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  ASSERT_EQ(opn("ic"), 0) << ca()->sqlerrm;
  for (int32_t k = 10; k < 13; ++k) {
    id = k;
    ic(2);
    bic(CLONGTYPE, &id, 4);
    bic(kPicX, c, 4);
    int nin = 2;
    Field d("", 5);
    ECO_ISP(icur.p(), &nin, d.p(), &icur.len, &d.len);
    ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  }
  ECO_FLS(icur.p(), &icur.len);
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  EXPECT_EQ(count("p"), 4);
  EXPECT_EQ(cls("ic"), 0);

  // A rolled-back insert is gone, a committed one stays.
  ECO_BWK();
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  ASSERT_EQ(stm("insert into p values (99, 'rb')"), 0);
  EXPECT_EQ(count("p"), 5);
  ECO_RLB();
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  EXPECT_EQ(count("p"), 4);
  ECO_BWK();
  ASSERT_EQ(stm("insert into p values (98, 'cm')"), 0);
  ECO_CMT();
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  EXPECT_EQ(count("p"), 5);
}

// ALLOCATE, DESCRIBE, GET and SET DESCRIPTOR over the host-variable list,
// EXECUTE and OPEN with the descriptor, DEALLOCATE.
TEST_F(EcoStmt, DescriptorsThroughTheHostVariableList) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0) << ca()->sqlerrm;
  ASSERT_EQ(stm("create table d (id integer, c char(6))"), 0);
  ASSERT_EQ(stm("insert into d values (7, 'seven')"), 0);
  ASSERT_EQ(alc("dd", 4), 0) << ca()->sqlerrm;
  ASSERT_EQ(pre("ds", "select id, c from d"), 0);
  Field s("ds", 20), dn("dd", 20);
  ECO_DSC(s.p(), dn.p(), &s.len, &dn.len);
  ASSERT_GE(code(), 0) << ca()->sqlerrm;

  // COUNT: the item-count form reads into its only element.
  int16_t n = 0;
  cds(1);
  bds(DI_END, CSHORTTYPE, &n, 2);
  ASSERT_EQ(gds("dd", -1), 0) << ca()->sqlerrm;
  EXPECT_EQ(n, 2);

  // TYPE and LENGTH of the second item.
  int32_t type = -1;
  int16_t length = -1;
  cds(2);
  bds(DI_TYPE, CLONGTYPE, &type, 4);
  bds(DI_LENGTH, CSHORTTYPE, &length, 2);
  ASSERT_EQ(gds("dd", 2), 0) << ca()->sqlerrm;
  EXPECT_EQ(type, 0);  // CHAR
  EXPECT_EQ(length, 6);

  // Fetch the row into the descriptor, then read its values into COBOL items.
  ASSERT_EQ(dyn("dc", "ds"), 0);
  ASSERT_EQ(opn("dc"), 0);
  ASSERT_EQ(nf("dc", 0, "dd"), 0) << ca()->sqlerrm;
  unsigned char idpacked[4] = {};
  char c[6];
  cds(1);
  bds(DI_DATA, kPacked, idpacked, kPacked72);
  ASSERT_EQ(gds("dd", 1), 0) << ca()->sqlerrm;
  EXPECT_EQ(bytes(idpacked, 4), (Bytes{0x00, 0x00, 0x70, 0x0C}));  // 7.00
  cds(1);
  bds(DI_DATA, kPicX, c, 6);
  ASSERT_EQ(gds("dd", 2), 0) << ca()->sqlerrm;
  EXPECT_EQ(std::string(c, 6), "seven ");
  EXPECT_EQ(cls("dc"), 0);

  // SET DESCRIPTOR from COBOL items, then EXECUTE with it.
  ASSERT_EQ(alc("din", 2), 0);
  int16_t two = 2;
  cds(1);
  bds(DI_END, CSHORTTYPE, &two, 2);
  ASSERT_EQ(sds("din", -1), 0) << ca()->sqlerrm;
  int32_t inttype = CLONGTYPE, chartype = CFIXCHARTYPE;
  int32_t id = 8;
  char eight[6] = {'e', 'i', 'g', 'h', 't', ' '};
  int32_t six = 6;
  cds(2);
  bds(DI_TYPE, CLONGTYPE, &inttype, 4);
  bds(DI_DATA, CLONGTYPE, &id, 4);
  ASSERT_EQ(sds("din", 1), 0) << ca()->sqlerrm;
  cds(3);
  bds(DI_TYPE, CLONGTYPE, &chartype, 4);
  bds(DI_LENGTH, CLONGTYPE, &six, 4);
  bds(DI_DATA, kPicX, eight, 6);
  ASSERT_EQ(sds("din", 2), 0) << ca()->sqlerrm;
  ASSERT_EQ(pre("di", "insert into d values (?, ?)"), 0);
  ASSERT_EQ(xe("di", 0, "din"), 0) << ca()->sqlerrm;
  EXPECT_EQ(count("d"), 2);

  Field d1("dd", 20), d2("din", 3);
  ECO_DLC(d1.p(), &d1.len);
  EXPECT_EQ(code(), 0);
  ECO_DLC(d2.p(), &d2.len);
  EXPECT_EQ(code(), 0);
  EXPECT_NE(gds("dd", -1), 0);  // gone
}

// GET DIAGNOSTICS through the list: the statement's SQLCODE and SQLSTATE of
// a failed statement, into a binary and a PIC X item.
TEST_F(EcoStmt, DiagnosticsIntoCobolItems) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0);
  ASSERT_NE(stm("select * from no_such_table"), 0);
  int failed = code();
  std::string failed_state(fnsqlstate(), 5);
  int32_t number = 0;
  cds(1);
  bds(DG_NUMBER, CLONGTYPE, &number, 4);
  int stmtinfo = -1;
  ECO_DIA(&stmtinfo);
  EXPECT_GE(number, 1);
  int32_t sqlcode = 0;  // PIC S9(9) COMP-5
  char state[6];         // PIC X(5)
  memset(state, '#', sizeof state);
  cds(2);
  bds(DG_SQLCODE, kNativeBinary, &sqlcode, 9 << 8);
  bds(DG_RETURNED_SQLSTATE, kPicX, state, 5);
  int rec = 1;
  ECO_DIA(&rec);
  EXPECT_EQ(sqlcode, failed);
  EXPECT_EQ(std::string(state, 5), failed_state);
  EXPECT_EQ(state[5], '#');  // nothing past the item
}

// Named connections: a second one made current, switched back by name,
// disconnected by name; the entries pass an empty name as none.
TEST_F(EcoStmt, NamedConnections) {
  ASSERT_EQ(conn("eco@srv1", "first"), 0) << ca()->sqlerrm;
  ASSERT_EQ(conn("eco2@srv1", "second"), 0) << ca()->sqlerrm;
  EXPECT_STREQ(current(), "second");
  int named = 0;
  Field f("first", 30);
  ECO_SCON(&named, f.p(), &f.len);
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  EXPECT_STREQ(current(), "first");
  Field s("second", 30);
  ECO_DCON(&named, s.p(), &s.len);
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  ECO_SCON(&named, s.p(), &s.len);
  EXPECT_EQ(code(), -1803);
  // DISCONNECT CURRENT takes no name.
  int current_kind = 3;
  Field none("", 8);
  ECO_DCON(&current_kind, none.p(), &none.len);
  EXPECT_EQ(code(), 0) << ca()->sqlerrm;
  EXPECT_EQ(qvr_getcur_conn_name(), nullptr);
}

// A kind other than 0 never reads the target field.
TEST_F(EcoStmt, ConnectDefaultIgnoresTheTarget) {
  int kind = 1, flag = 0, zero = 0, huge = 1 << 30;
  ECO_CONN(&kind, nullptr, "", "", "", &flag, &huge, &zero, &zero, &zero);
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  EXPECT_EQ(sqgetctx()->curconn->target, nullptr);
  EXPECT_EQ(sqisdefault(sqgetctx()), 1);
}

// User and password reach the connection as trimmed strings.
TEST_F(EcoStmt, ConnectPassesTrimmedUserAndPassword) {
  int kind = 0, flag = 0;
  Field t("eco@srv1", 20), n("c9", 10), u("someone", 16), p("secret", 16);
  ECO_CONN(&kind, t.p(), n.p(), u.p(), p.p(), &flag, &t.len, &n.len, &u.len, &p.len);
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  sqlconn* c = sqgetctx()->curconn;
  EXPECT_STREQ(c->name, "c9");
  EXPECT_STREQ(c->user, "someone");
}

// Freed blocks that still hold the password, seen through the C-library
// table's free slot while ECO_CONN runs.
std::atomic<int> g_secret_frees{0};
void scanning_free(void* p) {
  if (p != nullptr) {
    static const char kSecret[] = "s3cr3tPW";
    size_t n = malloc_usable_size(p);
    if (memmem(p, n, kSecret, sizeof kSecret - 1) != nullptr) ++g_secret_frees;
  }
  free(p);
}

// The password's copy is wiped before it is freed, whether the CONNECT
// succeeds or fails.
TEST_F(EcoStmt, ConnectWipesThePasswordCopy) {
  const char* targets[] = {"eco@srv1", "nodb@nosuchserver"};
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    int kind = 0, flag = 0;
    Field t(target, 30), n(std::string("w") + target[0], 10), u("someone", 12), p("s3cr3tPW", 12);
    g_secret_frees = 0;
    qvr::cx_slot saved = cx_table[CX_FREE];
    cx_table[CX_FREE] = reinterpret_cast<qvr::cx_slot>(&scanning_free);
    ECO_CONN(&kind, t.p(), n.p(), u.p(), p.p(), &flag, &t.len, &n.len, &u.len, &p.len);
    cx_table[CX_FREE] = saved;
    EXPECT_EQ(g_secret_frees.load(), 0);
  }
}

// Each of the three copies (name, user, password) failing to be had is
// -406 with nothing connected; ASan sees that the others are freed.
TEST_F(EcoStmt, ConnectCopiesThatCannotBeHad) {
  sqlctx* ctx = sqgetctx();
  ASSERT_NE(eco::textreserve(ctx, 64), nullptr);  // the target's buffer is there already
  for (long nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    int kind = 0, flag = 0;
    Field t("eco@srv1", 30), n("cname", 10), u("someone", 12), p("s3cr3tPW", 12);
    {
      auto guard = AllocFail::runtime(nth);
      ECO_CONN(&kind, t.p(), n.p(), u.p(), p.p(), &flag, &t.len, &n.len, &u.len, &p.len);
      EXPECT_TRUE(guard.failed());
    }
    EXPECT_EQ(code(), -406);
    EXPECT_EQ(ctx->curconn, nullptr);
  }
  EXPECT_EQ(connreg_peek().named, 0);
}

// DATABASE on a thread without a connection, then CLOSE DATABASE.
TEST_F(EcoStmt, DatabaseAndCloseDatabase) {
  int excl = 0;
  Field db("eco", 18);
  ECO_DB(db.p(), &excl, &db.len);
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  ASSERT_EQ(stm("create table z (a integer)"), 0) << ca()->sqlerrm;
  EXPECT_EQ(count("z"), 0);
  ECO_CDB();
  EXPECT_EQ(code(), 0) << ca()->sqlerrm;
}

// Every name check reports before a byte is written: the checks and their
// order per entry.
TEST_F(EcoStmt, NameChecksReportAndSendNothing) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0);
  const std::string long19(19, 'n');
  Field bad(long19, 25), good("ok", 25), empty("", 4);
  int zero = 0, one = 1;
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
  } cases[] = {
      {"DSC descriptor first", [&] { ECO_DSC(bad.p(), bad.p(), &bad.len, &bad.len); }, -483},
      {"DSC statement", [&] { ECO_DSC(bad.p(), good.p(), &bad.len, &good.len); }, -484},
      {"XE using first", [&] { ECO_XE(bad.p(), &zero, bad.p(), &zero, good.p(), &bad.len, &bad.len, &good.len, &zero); }, -483},
      {"XE into", [&] { ECO_XE(bad.p(), &zero, good.p(), &zero, bad.p(), &bad.len, &good.len, &bad.len, &zero); }, -483},
      {"XE statement", [&] { ECO_XE(bad.p(), &zero, empty.p(), &zero, empty.p(), &bad.len, &empty.len, &empty.len, &zero); }, -484},
      {"COPN descriptor first", [&] { ECO_COPN(bad.p(), &zero, bad.p(), &zero, &bad.len, &bad.len, &zero); }, -483},
      {"COPN cursor", [&] { ECO_COPN(bad.p(), &zero, empty.p(), &zero, &bad.len, &empty.len, &zero); }, -484},
      {"NF descriptor first", [&] { ECO_NF(bad.p(), &zero, &zero, &one, &zero, &zero, bad.p(), &bad.len, &bad.len); }, -483},
      {"NF cursor", [&] { ECO_NF(bad.p(), &zero, &zero, &one, &zero, &zero, empty.p(), &bad.len, &empty.len); }, -484},
      {"ISP cursor first", [&] { ECO_ISP(bad.p(), &zero, bad.p(), &bad.len, &bad.len); }, -484},
      {"ISP descriptor", [&] { ECO_ISP(good.p(), &zero, bad.p(), &good.len, &bad.len); }, -483},
      {"DYN cursor", [&] { ECO_DYN(bad.p(), good.p(), &zero, &bad.len, &good.len); }, -484},
      {"DYN statement", [&] { ECO_DYN(good.p(), bad.p(), &zero, &good.len, &bad.len); }, -484},
      {"PRE", [&] { ECO_PRE(bad.p(), good.p(), &bad.len, &good.len); }, -484},
      {"DCL", [&] { ECO_DCL(good.p(), bad.p(), &zero, &zero, &zero, &good.len, &bad.len); }, -484},
      {"FRE", [&] { ECO_FRE(bad.p(), &bad.len); }, -484},
      {"CLS", [&] { ECO_CLS(bad.p(), &bad.len); }, -484},
      {"FLS", [&] { ECO_FLS(bad.p(), &bad.len); }, -484},
      {"ALC", [&] { ECO_ALC(bad.p(), &one, &bad.len); }, -483},
      {"DLC", [&] { ECO_DLC(bad.p(), &bad.len); }, -483},
      {"GDS", [&] { ECO_GDS(bad.p(), &one, &zero, &bad.len); }, -483},
      {"SDS", [&] { ECO_SDS(bad.p(), &one, &zero, &bad.len); }, -483},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Sent before = sent();
    k.call();
    EXPECT_EQ(code(), k.code);
    EXPECT_TRUE(sent() == before);
    EXPECT_EQ(sqgetctx()->byref_mode, 0);
  }
}

// Negative lengths are refused (-22275) before anything is read or sent.
TEST_F(EcoStmt, NegativeLengthsAreRefused) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0);
  int neg = -1, zero = 0, kind0 = 0;
  Field good("ok", 8);
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"STM text", [&] { ECO_STM(nullptr, &zero, &neg); }},
      {"XIM text", [&] { ECO_XIM(nullptr, &neg); }},
      {"PRE name", [&] { ECO_PRE(nullptr, good.p(), &neg, &good.len); }},
      {"PRE text", [&] { ECO_PRE(good.p(), nullptr, &good.len, &neg); }},
      {"FRE name", [&] { ECO_FRE(nullptr, &neg); }},
      {"DB name", [&] { ECO_DB(nullptr, &zero, &neg); }},
      {"CONN target", [&] { ECO_CONN(&kind0, nullptr, "", "", "", &zero, &neg, &zero, &zero, &zero); }},
      {"CONN password", [&] { ECO_CONN(&kind0, good.p(), "", "", nullptr, &zero, &good.len, &zero, &zero, &neg); }},
      {"SCON name", [&] { ECO_SCON(&kind0, nullptr, &neg); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Sent before = sent();
    k.call();
    EXPECT_EQ(code(), -22275);
    EXPECT_TRUE(sent() == before);
  }
  EXPECT_STREQ(current(), "c1");
}

// A 19-character name frees nothing; the 18-character name padded to 30
// frees the statement.
TEST_F(EcoStmt, FreeChecksTheTrimmedName) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0);
  ASSERT_EQ(stm("create table f (a integer)"), 0);
  const std::string n18 = "abcdefghijklmnopqr";
  ASSERT_EQ(pre(n18, "insert into f values (1)"), 0) << ca()->sqlerrm;
  EXPECT_EQ(fre(n18 + "s"), -484);
  ASSERT_EQ(xe(n18), 0) << ca()->sqlerrm;  // still there
  EXPECT_EQ(count("f"), 1);
  EXPECT_EQ(fre(n18, 30), 0) << ca()->sqlerrm;
  EXPECT_NE(xe(n18), 0);
  EXPECT_EQ(count("f"), 1);
}

// The break callback: a name sets the runtime's callback, an all-blank name
// (or none) removes it, an overlong length changes nothing and answers
// -22275 in the result only.
TEST_F(EcoStmt, BreakCallbackByName) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0);
  sqlconn* c = sqgetctx()->curconn;
  struct Case {
    const char* what;
    int timeout;
    std::string name;
    int len;
    int result;
    bool callback;  // a callback is set afterwards
    int timeout_after;
  } cases[] = {
      {"a name sets it", 500, "MYBREAK", 7, 0, true, 500},
      {"19 characters leave it", 9, std::string(19, 'x'), 19, -22275, true, 500},
      {"negative length leaves it", 9, "X", -1, -22275, true, 500},
      {"blanks remove it", -1, "      ", 6, 0, false, -1},
      {"a name again", 100, "B", 1, 0, true, 100},
      {"length 0 removes it", -1, "ignored", 0, 0, false, -1},
      {"blank name with a time-out", 100, "  ", 2, -436, false, -1},
      {"name without a time-out", -1, "B", 1, -438, false, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int result = 12345;
    *sqgetctx()->sqlcode = 777;
    ECO_SQBCB(&k.timeout, k.name.data(), &k.len, &result);
    EXPECT_EQ(result, k.result);
    EXPECT_EQ(c->brkcallback != nullptr, k.callback);
    EXPECT_EQ(c->brktimeout, k.timeout_after);
    if (k.result == -22275) {
      EXPECT_EQ(code(), 777);  // the status is left alone
    }
  }
}

// The host-variable list: two entries fit after CDS(2), a third is ignored
// and the list ends at the zeroed entry, also when an earlier list had room
// for more; the qualifier is kept only for DATETIME and INTERVAL.
TEST_F(EcoStmt, HostVariableListHoldsItsCount) {
  sqlctx* ctx = sqgetctx();
  int a = 0, b = 0, c = 0;
  cds(5);
  for (int k = 0; k < 5; ++k) bds(DI_DATA, CLONGTYPE, &c, 4);
  cds(2);
  bds(DI_TYPE, CDTIMETYPE, &a, 16, 0x0A4A);
  bds(DI_LENGTH, CLONGTYPE, &b, 4, 0x0A4A);
  bds(DI_DATA, CLONGTYPE, &c, 4);
  const eco::hostvar* l = eco::hvlist(ctx);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l[0].hostvar, &a);
  EXPECT_EQ(l[0].item, DI_TYPE);
  EXPECT_EQ(l[0].ctype, CDTIMETYPE);
  EXPECT_EQ(l[0].length, 16);
  EXPECT_EQ(l[0].qual, 0x0A4A);
  EXPECT_EQ(l[1].hostvar, &b);
  EXPECT_EQ(l[1].qual, 0);
  EXPECT_EQ(l[2].hostvar, nullptr);
  EXPECT_EQ(l[2].item, 0);
  EXPECT_EQ(l[2].ctype, 0);

  // A smaller count keeps the array, zeroed.
  cds(1);
  EXPECT_EQ(eco::hvlist(ctx), l);
  EXPECT_EQ(l[0].hostvar, nullptr);
  EXPECT_EQ(l[1].item, 0);
}

// Counts that no array can hold report -406 and leave no list.
TEST_F(EcoStmt, HostVariableListRefusesBadCounts) {
  sqlctx* ctx = sqgetctx();
  const int counts[] = {-1, -2147483647 - 1, 32768, 2147483647};
  for (int n : counts) {
    SCOPED_TRACE(n);
    *ctx->sqlcode = 0;
    cds(3);
    ASSERT_EQ(code(), 0);
    cds(n);
    EXPECT_EQ(code(), -406);
    EXPECT_EQ(ctx->ecohvcap, 0);
    int x = 0;
    bds(DI_DATA, CLONGTYPE, &x, 4);  // nothing to append to
    EXPECT_TRUE(eco::hvlist(ctx) == nullptr || eco::hvlist(ctx)[0].hostvar == nullptr);
  }
  // The largest list is had; memory that cannot be had is -406.
  *ctx->sqlcode = 0;
  cds(32767);
  EXPECT_EQ(code(), 0);
  EXPECT_EQ(ctx->ecohvcap, 32767);
  cds(0);
  EXPECT_EQ(ctx->ecohvcap, 32767);
  cx_free(ctx->ecohv);
  ctx->ecohv = nullptr;
  ctx->ecohvcap = 0;
  {
    auto guard = AllocFail::runtime(1);
    cds(50);
  }
  EXPECT_EQ(code(), -406);
  EXPECT_EQ(ctx->ecohvcap, 0);
}

// The statement text buffer grows in 256-byte steps; when it cannot grow
// the entry reports -406 and runs nothing.
TEST_F(EcoStmt, TextBufferGrowsInSteps) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0);
  sqlctx* ctx = sqgetctx();
  std::string text = "create table g (a integer" + std::string(700, ' ') + ")";
  ASSERT_EQ(stm(text), 0) << ca()->sqlerrm;
  EXPECT_EQ(ctx->ecotextcap, 768u);  // 727 bytes and the NUL
  std::string big = "insert into g values (1)" + std::string(2000, ' ') + "--";
  Sent before = sent();
  {
    auto guard = AllocFail::runtime(1);
    Field t(big);
    ECO_XIM(t.p(), &t.len);
  }
  EXPECT_EQ(code(), -406);
  EXPECT_TRUE(sent() == before);
  EXPECT_EQ(ctx->ecotextcap, 0u);
  EXPECT_EQ(count("g"), 0);
  ASSERT_EQ(stm("insert into g values (2)"), 0);
  EXPECT_EQ(count("g"), 1);
}

// Texts of SLC and XIM are taken at their length, the others trimmed: a
// trailing blank inside a quoted literal survives only in the first kind.
TEST_F(EcoStmt, SelectTextKeepsItsLength) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0);
  ASSERT_EQ(stm("create table q (c varchar(10))"), 0);
  // Trimmed: the text ends at the last non-blank.
  ASSERT_EQ(stm("insert into q values ('x')      "), 0) << ca()->sqlerrm;
  char out[10];
  oc(1);
  boc(kPicX, out, 10);
  int zero = 0, one = 1;
  std::string sel = "select c from q where c = 'x'";
  int len = static_cast<int>(sel.size()) - 1;  // cut inside the literal: a syntax error
  ECO_SLC(sel.data(), &zero, &one, &zero, &len);
  EXPECT_LT(code(), 0);
  len = static_cast<int>(sel.size());
  ECO_SLC(sel.data(), &zero, &one, &zero, &len);
  ASSERT_EQ(code(), 0) << ca()->sqlerrm;
  EXPECT_EQ(std::string(out, 10), "x         ");
}

// The WHENEVER STOP report goes to standard error with the fields of
// sqlca; sqlerrp need not end in NUL. The program goes on.
TEST_F(EcoStmt, StopReportsAndReturns) {
  sqlca_t* s = fnsqlca();
  s->sqlcode = -206;
  snprintf(s->sqlerrm, sizeof s->sqlerrm, "%s", "no_such_table");
  memcpy(s->sqlerrp, "ABCDEFGH", 8);  // no NUL: sqlerrd follows
  for (int i = 0; i < 6; ++i) s->sqlerrd[i] = (i + 1) * 11;
  char* w = &s->sqlwarn.sqlwarn0;
  const char flags[9] = "W WW    ";
  memcpy(w, flags, 8);
  fflush(stderr);
  char path[] = "/tmp/ecostpXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  int saved = dup(2);
  dup2(fd, 2);
  ECO_STP();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string out;
  char buf[512];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  unlink(path);
  EXPECT_EQ(out,
            "\n"
            "Program stopped by WHENEVER STOP\n"
            "sqlca:\n"
            " sqlcode:-206\n"
            " sqlerrm: 'no_such_table'\n"
            " sqlerrp: 'ABCDEFGH'\n"
            " sqlerrd:\n"
            " sqlerrd(1)=11\n"
            "        (2)=22\n"
            "        (3)=33\n"
            "        (4)=44\n"
            "        (5)=55\n"
            "        (6)=66\n"
            " sqlwarn.sqlwarn0:W\n"
            "        .sqlwarn1: \n"
            "        .sqlwarn2:W\n"
            "        .sqlwarn3:W\n"
            "        .sqlwarn4: \n"
            "        .sqlwarn5: \n"
            "        .sqlwarn6: \n"
            "        .sqlwarn7: \n"
            "\n");
  EXPECT_EQ(sqgetctx()->byref_mode, 0);
  // It returned: the next entry runs.
  EXPECT_EQ(conn("eco@srv1", "after"), 0) << ca()->sqlerrm;
}

// Each thread has its own text buffer and host-variable list.
TEST_F(EcoStmt, WorkAreasArePerThread) {
  int mine = 0;
  cds(1);
  bds(DI_DATA, CLONGTYPE, &mine, 4);
  const eco::hostvar* main_list = eco::hvlist(sqgetctx());
  const char* main_text = eco::textcopy(sqgetctx(), "main", 4);
  ASSERT_NE(main_text, nullptr);
  std::atomic<bool> ok{false};
  std::thread other([&] {
    sqlctx* ctx = sqgetctx();
    if (ctx == nullptr) return;
    int theirs = 0;
    int three = 3;
    ECO_CDS(&three);
    int item = DI_DATA, type = CLONGTYPE, qual = 0, len = 4;
    for (int k = 0; k < 3; ++k) ECO_BDS(&item, &type, &qual, &theirs, &len);
    const eco::hostvar* l = eco::hvlist(ctx);
    const char* text = eco::textcopy(ctx, "other", 5);
    ok = l != nullptr && l != main_list && l[2].hostvar == &theirs && l[3].hostvar == nullptr &&
         text != nullptr && text != main_text;
  });
  other.join();
  EXPECT_TRUE(ok.load());
  ASSERT_EQ(eco::hvlist(sqgetctx()), main_list);
  EXPECT_EQ(main_list[0].hostvar, &mine);
  EXPECT_EQ(main_list[1].hostvar, nullptr);
  EXPECT_STREQ(main_text, "main");
}

// CREATE PROCEDURE FROM a file that does not exist and EXECUTE PROCEDURE of
// an unknown procedure report the statement layer's errors; start asks for
// the implicit connection, which a process in explicit mode refuses.
TEST_F(EcoStmt, ProcedureEntriesReportTheirErrors) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0);
  Field f("/nonexistent/proc.sql", 40);
  ECO_CRP(f.p(), &f.len);
  EXPECT_LT(code(), 0);
  Field e("no_such_proc()", 30);
  int zero = 0;
  ECO_EXP(e.p(), &zero, &zero, &zero, &e.len);
  EXPECT_LT(code(), 0);
  ECO_SQS();
  EXPECT_EQ(code(), -1811);
  EXPECT_STREQ(current(), "c1");
}

// Session entries: start makes the implicit connection's check, done
// reports no pending reply, exit ends every connection.
TEST_F(EcoStmt, SessionEntries) {
  ASSERT_EQ(conn("eco@srv1", "c1"), 0);
  int result = 99;
  ECO_SQD(&result);
  EXPECT_EQ(result, 0);
  int16_t mode = 1;
  sqgetctx()->transport_opt = 0;
  ECO_SIG(&mode);
  EXPECT_EQ(sqgetctx()->transport_opt, 4);
  ECO_SQB();
  result = 99;
  ECO_SQE(&result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(qvr_getcur_conn_name(), nullptr);
}

}  // namespace
}  // namespace qvr::test
