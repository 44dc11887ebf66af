// COBOL items as bind values and fetch targets while a by-reference entry
// runs, against the stand-in server: packed, display (overpunched and with
// a separate sign), signed binary and right-justified character items go
// into a table through a run-once statement and through PUT, the stored
// values are read back with C host variables, and a cursor fetches them
// into COBOL items again, byte for byte. The item bytes are worked out by
// hand from the item layouts. Outside a by-reference entry the same items
// are refused.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "foreign/byname/byname.h"
#include "qvrrun/types.h"
#include "runtime/sql/fetch.h"
#include "tests/byname/bnfixture.h"

namespace qvr::test {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes(const char* s) { return Bytes(s, s + strlen(s)); }

// One row of COBOL items: the bytes of each column's item.
struct CobRow {
  Bytes packed;   // 207, 4 bytes, 2 decimals
  Bytes punch;    // 212, 5 bytes
  Bytes sep;      // 224, 6 bytes with the sign, 1 decimal
  Bytes binary;   // 218, 9 digits: 4 bytes
  Bytes chars;    // 234, 8 bytes
  Bytes cind;     // indicator of chars: 218, 4 digits: 2 bytes
};

constexpr short kPackedSize = (4 << 8) | 2;
constexpr short kPunchSize = 5 << 8;
constexpr short kSepSize = (6 << 8) | 1;
constexpr short kBinSize = 9 << 8;
constexpr short kCharSize = 8;
constexpr short kIndSize = 4 << 8;

// -123.45, -54217, -42.5, -100000, "abc"
const CobRow kRow1 = {{0x00, 0x12, 0x34, 0x5D}, bytes("N4217"), bytes("-00425"),
                      {0xFF, 0xFE, 0x79, 0x60}, bytes("     abc"), {0x00, 0x00}};
// 0.05, 31000, 0.1, 7, null
const CobRow kRow2 = {{0x00, 0x00, 0x00, 0x5C}, bytes("C1000"), bytes("+00001"),
                      {0x00, 0x00, 0x00, 0x07}, bytes("        "), {0xFF, 0xFF}};

class CobolBind : public ByNameWorld {
 protected:
  void SetUp() override {
    ByNameWorld::SetUp();
    ASSERT_EQ(exec("create table tc (p decimal(9,2), d1 integer, d2 decimal(6,1), b integer, c char(8))"), 0);
  }
  void TearDown() override {
    ctx_->byref_mode = 0;
    ByNameWorld::TearDown();
  }

  // What a by-reference entry does around its body.
  struct ByRef {
    explicit ByRef(sqlctx* c) : ctx(c) { ctx->byref_mode = 1; }
    ~ByRef() { ctx->byref_mode = 0; }
    sqlctx* ctx;
  };

  // Binds the items of row into the input (or output) area.
  static void bindrow(CobRow& row, bool out) {
    auto bind = out ? qbn_obind : qbn_ibind;
    (out ? qbn_alloc_osqlda : qbn_alloc_isqlda)(5);
    EXPECT_EQ(bind(207, row.packed.data(), kPackedSize, 0, nullptr, 0), 0);
    EXPECT_EQ(bind(212, row.punch.data(), kPunchSize, 0, nullptr, 0), 0);
    EXPECT_EQ(bind(224, row.sep.data(), kSepSize, 0, nullptr, 0), 0);
    EXPECT_EQ(bind(218, row.binary.data(), kBinSize, 0, nullptr, 0), 0);
    EXPECT_EQ(bind(234, row.chars.data(), kCharSize, 218, row.cind.data(), kIndSize), 0);
  }

  static CobRow blank() {
    return {Bytes(4, 0xAA), Bytes(5, 0xAA), Bytes(6, 0xAA), Bytes(4, 0xAA), Bytes(8, 0xAA), Bytes(2, 0xAA)};
  }

  // The stored rows read with C host variables, one line per row.
  std::vector<std::string> stored() {
    char p[20], d2[20], c[9];
    int32_t d1 = 0, b = 0;
    int16_t cind = 0;
    qbn_alloc_osqlda(5);
    qbn_obind(CSTRINGTYPE, p, sizeof p, 0, nullptr, 0);
    qbn_obind(CINTTYPE, &d1, 4, 0, nullptr, 0);
    qbn_obind(CSTRINGTYPE, d2, sizeof d2, 0, nullptr, 0);
    qbn_obind(CINTTYPE, &b, 4, 0, nullptr, 0);
    qbn_obind(CCHARTYPE, c, sizeof c, CSHORTTYPE, &cind, 2);
    Text sel("select p, d1, d2, b, c from tc order by b");
    std::vector<std::string> rows;
    EXPECT_EQ(qbn_dclcur("plain", sel.vec(), 0, 5, 0), 0) << ca()->sqlerrm;
    EXPECT_EQ(bnopen("plain", 0, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
    while (bnfetch("plain", 0, 0, FETCH_NEXT, 0, nullptr, nullptr, 0, nullptr) == 0) {
      rows.push_back(std::string(p) + "|" + std::to_string(d1) + "|" + d2 + "|" + std::to_string(b) + "|" +
                     (cind < 0 ? std::string("null") : "'" + std::string(c) + "'"));
    }
    EXPECT_EQ(code(), 100) << ca()->sqlerrm;
    EXPECT_EQ(qbn_free("plain"), 0);
    return rows;
  }
};

TEST_F(CobolBind, ItemsGoInAndComeBackByteForByte) {
  CobRow r1 = kRow1, r2 = kRow2;
  {
    ByRef mode(ctx_);
    bindrow(r1, false);
    Text ins("insert into tc values (?, ?, ?, ?, ?)");
    ASSERT_EQ(bnstmt(ins.vec(), 5), 0) << ca()->sqlerrm;
    // The second row through an insert cursor and PUT.
    bindrow(r2, false);
    ASSERT_EQ(qbn_dclcur("cins", ins.vec(), 5, 0, 0), 0) << ca()->sqlerrm;
    ASSERT_EQ(bnopen("cins", 0, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
    ASSERT_EQ(bnput("cins", 0, nullptr, nullptr), 0) << ca()->sqlerrm;
    ASSERT_EQ(bnclose("cins"), 0) << ca()->sqlerrm;
    EXPECT_EQ(qbn_free("cins"), 0);
  }
  std::vector<std::string> want = {"-123.45|-54217|-42.5|-100000|'abc     '", "0.05|31000|0.1|7|null"};
  EXPECT_EQ(stored(), want);

  // Back into COBOL items through a cursor.
  ByRef mode(ctx_);
  CobRow got = blank();
  bindrow(got, true);
  Text sel("select p, d1, d2, b, c from tc order by b");
  ASSERT_EQ(qbn_dclcur("cob", sel.vec(), 0, 5, 0), 0) << ca()->sqlerrm;
  ASSERT_EQ(bnopen("cob", 0, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  for (const CobRow* want_row : {&kRow1, &kRow2}) {
    SCOPED_TRACE(want_row == &kRow1 ? "row 1" : "row 2");
    ASSERT_EQ(bnfetch("cob", 0, 0, FETCH_NEXT, 0, nullptr, nullptr, 0, nullptr), 0) << ca()->sqlerrm;
    EXPECT_EQ(got.packed, want_row->packed);
    EXPECT_EQ(got.punch, want_row->punch);
    EXPECT_EQ(got.sep, want_row->sep);
    EXPECT_EQ(got.binary, want_row->binary);
    EXPECT_EQ(got.chars, want_row->chars);
    EXPECT_EQ(got.cind, want_row->cind);
    // Refilled in place: the cursor's items point into these buffers.
    for (Bytes* b : {&got.packed, &got.punch, &got.sep, &got.binary, &got.chars, &got.cind})
      memset(b->data(), 0xAA, b->size());
  }
  EXPECT_EQ(bnfetch("cob", 0, 0, FETCH_NEXT, 0, nullptr, nullptr, 0, nullptr), 100);
  EXPECT_EQ(qbn_free("cob"), 0);

  // A singleton SELECT into one item.
  Bytes one(4, 0xAA);
  qbn_alloc_osqlda(1);
  qbn_obind(207, one.data(), kPackedSize, 0, nullptr, 0);
  Text single("select p from tc where b = 7");
  ASSERT_EQ(bnslct(single.vec(), 0, 1, 0), 0) << ca()->sqlerrm;
  EXPECT_EQ(one, kRow2.packed);
}

TEST_F(CobolBind, OutsideAByReferenceEntryTheItemsAreRefused) {
  CobRow r1 = kRow1;
  bindrow(r1, false);
  Text ins("insert into tc values (?, ?, ?, ?, ?)");
  EXPECT_EQ(bnstmt(ins.vec(), 5), -486);
  EXPECT_TRUE(stored().empty());
  // A fetch target likewise.
  ASSERT_EQ(exec("insert into tc values (1, 2, 3, 4, 'x')"), 0);
  Bytes item(4, 0xAA);
  qbn_alloc_osqlda(1);
  qbn_obind(207, item.data(), kPackedSize, 0, nullptr, 0);
  Text single("select p from tc");
  EXPECT_EQ(bnslct(single.vec(), 0, 1, 0), -486);
  EXPECT_EQ(item, Bytes(4, 0xAA));
}

TEST_F(CobolBind, ItemThatCannotHoldTheValueReportsTheConversionError) {
  ASSERT_EQ(exec("insert into tc values (1234567.89, 2, 3, 4, 'x')"), 0);
  ByRef mode(ctx_);
  // Two packed bytes hold three digits.
  Bytes item(2, 0xAA);
  qbn_alloc_osqlda(1);
  qbn_obind(207, item.data(), (2 << 8) | 2, 0, nullptr, 0);
  Text single("select p from tc");
  EXPECT_EQ(bnslct(single.vec(), 0, 1, 0), -22283);
  // A packed item with a nibble that is no digit is no number, and nothing
  // is sent.
  Bytes bad = {0x1A, 0x3C};
  qbn_alloc_isqlda(1);
  qbn_ibind(207, bad.data(), 2 << 8, 0, nullptr, 0);
  Text upd("update tc set d1 = ?");
  EXPECT_EQ(bnstmt(upd.vec(), 1), -22252);
  ctx_->byref_mode = 0;
  std::vector<std::string> rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, rows[0].find("|3")), "1234567.89|2");
}

TEST_F(CobolBind, DeferredOpenKeepsTheItemsUntilTheFirstFetch) {
  ASSERT_EQ(exec("insert into tc values (1, 2, 3, -100000, 'x')"), 0);
  ASSERT_EQ(exec("insert into tc values (1, 2, 3, 7, 'y')"), 0);
  // OPEN goes with the first FETCH: its USING values are copied at OPEN.
  ASSERT_NE(ctx_->curconn, nullptr);
  if ((ctx_->curconn->caps & CAP_V6) == 0) GTEST_SKIP() << "server without deferred open";
  ctx_->curconn->optofc = 1;
  ByRef mode(ctx_);
  Bytes key = {0xFF, 0xFE, 0x79, 0x60};  // -100000 as 218 with 9 digits
  Bytes c(8, 0xAA);
  qbn_alloc_isqlda(1);
  qbn_ibind(218, key.data(), kBinSize, 0, nullptr, 0);
  qbn_alloc_osqlda(1);
  qbn_obind(234, c.data(), kCharSize, 0, nullptr, 0);
  Text sel("select c from tc where b = ?");
  ASSERT_EQ(qbn_dclcur("late", sel.vec(), 1, 1, 0), 0) << ca()->sqlerrm;
  ASSERT_EQ(bnopen("late", 0, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  EXPECT_EQ(listed("late")->openstate, 1);
  // The item changes after OPEN: the value of OPEN is the one sent.
  memcpy(key.data(), kRow2.binary.data(), 4);
  ASSERT_EQ(bnfetch("late", 0, 0, FETCH_NEXT, 0, nullptr, nullptr, 0, nullptr), 0) << ca()->sqlerrm;
  EXPECT_EQ(c, bytes("       x"));
  EXPECT_EQ(bnfetch("late", 0, 0, FETCH_NEXT, 0, nullptr, nullptr, 0, nullptr), 100);
  EXPECT_EQ(qbn_free("late"), 0);
}

}  // namespace
}  // namespace qvr::test
