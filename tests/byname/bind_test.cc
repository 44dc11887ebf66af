// The thread's bind areas as the by-name entries fill them: the length rule
// of the integer, floating-point and date types, the area that runs full,
// the first error kept until the next statement start takes it up, the
// reuse of a larger item array, and the entries of a host-variable list.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "foreign/byname/byname.h"
#include "qvrrun/types.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "tests/support/installation_tree.h"
#include "tests/transport/dirfixture.h"

namespace {

// An installation directory with the message and SQLSTATE files, so that
// the statement start records the kept error as it would in a program.
class BindArea : public qvr::test::DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    ctx_ = sqgetctx();
    ASSERT_NE(ctx_, nullptr);
    rt_sqclrca(ctx_);  // no error left over from another test
    ASSERT_EQ(ctx_->bind_error, 0);
  }
  void TearDown() override {
    rt_sqclrca(ctx_);
    DirectoryTest::TearDown();
  }
  sqlctx* ctx_ = nullptr;
};

struct TypeCase {
  short type, len;
  int rc;
  short stored;
};

TEST_F(BindArea, LengthRuleOfEachTypeFamily) {
  const TypeCase cases[] = {
      {CINTTYPE, 2, 0, CSHORTTYPE},      {CINTTYPE, 4, 0, CLONGTYPE},
      {CINTTYPE, 8, -430, CINTTYPE},     {CSHORTTYPE, 4, 0, CLONGTYPE},
      {CLONGTYPE, 2, 0, CSHORTTYPE},     {CSHORTTYPE, 3, -430, CSHORTTYPE},
      {CFLOATTYPE, 8, 0, CDOUBLETYPE},   {CDOUBLETYPE, 4, 0, CFLOATTYPE},
      {CFLOATTYPE, 2, -431, CFLOATTYPE}, {CDOUBLETYPE, 16, -431, CDOUBLETYPE},
      {CDATETYPE, 4, 0, CDATETYPE},      {CDATETYPE, 2, -432, CDATETYPE},
      {CCHARTYPE, 11, 0, CCHARTYPE},     {CDECIMALTYPE, 0, 0, CDECIMALTYPE},
      {207, 0x0402, 0, 207},             {218, 0x0900, 0, 218},
  };
  char data[16] = {};
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.len);
    sqlda_t* in = qbn_alloc_isqlda(1);
    ASSERT_EQ(in, &ctx_->bn_in);
    EXPECT_EQ(qbn_ibind(c.type, data, c.len, 0, nullptr, 0), c.rc);
    EXPECT_EQ(in->sqlvar[0].sqltype, c.stored);
    EXPECT_EQ(in->sqlvar[0].sqllen, c.len);
    EXPECT_EQ(ctx_->bind_error, c.rc);
    rt_sqclrca(ctx_);
  }
}

TEST_F(BindArea, IndicatorCheckedOnlyAfterTheValue) {
  struct Case {
    short type, len, itype, ilen;
    int rc;
    short istored;
  };
  const Case cases[] = {
      {CCHARTYPE, 5, CSHORTTYPE, 4, 0, CLONGTYPE},   // 101 with length 4 becomes 103
      {CCHARTYPE, 5, CLONGTYPE, 2, 0, CSHORTTYPE},
      {CCHARTYPE, 5, CDOUBLETYPE, 2, -431, CDOUBLETYPE},
      {CINTTYPE, 8, CSHORTTYPE, 4, -430, CSHORTTYPE},  // the value failed: indicator untouched
      {CCHARTYPE, 5, 0, 0, 0, 0},                      // no indicator
  };
  char data[8] = {};
  int16_t ind = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.len << " ind " << c.itype << "/" << c.ilen);
    qbn_alloc_osqlda(1);
    EXPECT_EQ(qbn_obind(c.type, data, c.len, c.itype, c.itype != 0 ? &ind : nullptr, c.ilen), c.rc);
    const sqlitem_t& it = ctx_->bn_out.sqlvar[0];
    EXPECT_EQ(it.sqlitype, c.istored);
    EXPECT_EQ(it.sqlilen, c.ilen);
    EXPECT_EQ(ctx_->bind_error, c.rc);
    rt_sqclrca(ctx_);
  }
}

TEST_F(BindArea, ItemHoldsTheSixFieldsAndNothingElse) {
  sqlda_t* out = qbn_alloc_osqlda(1);
  ASSERT_EQ(out, &ctx_->bn_out);
  // Whatever an earlier use left in the item goes.
  memset(out->sqlvar, 0x5A, sizeof(sqlitem_t));
  int32_t v = 0;
  int16_t ind = 0;
  ASSERT_EQ(qbn_obind(CINTTYPE, &v, 4, CSHORTTYPE, &ind, 2), 0);
  const sqlitem_t& it = out->sqlvar[0];
  EXPECT_EQ(it.sqltype, CLONGTYPE);
  EXPECT_EQ(it.sqllen, 4);
  EXPECT_EQ(it.sqldata, reinterpret_cast<char*>(&v));
  EXPECT_EQ(it.sqlitype, CSHORTTYPE);
  EXPECT_EQ(it.sqlilen, 2);
  EXPECT_EQ(it.sqlidata, reinterpret_cast<char*>(&ind));
  EXPECT_EQ(it.sqlind, nullptr);
  EXPECT_EQ(it.sqlname, nullptr);
  EXPECT_EQ(it.sqlformat, nullptr);
  // The input area is another one.
  EXPECT_NE(qbn_alloc_isqlda(1), out);
}

TEST_F(BindArea, FullAreaKeepsTooManyAndTheNextStatementReportsIt) {
  sqlda_t* in = qbn_alloc_isqlda(2);
  char a[4] = "a", b[4] = "b", c[4] = "c";
  EXPECT_EQ(qbn_ibind(CCHARTYPE, a, 4, 0, nullptr, 0), 0);
  EXPECT_EQ(qbn_ibind(CCHARTYPE, b, 4, 0, nullptr, 0), 0);
  EXPECT_EQ(qbn_ibind(CCHARTYPE, c, 4, 0, nullptr, 0), -428);
  EXPECT_EQ(ctx_->bn_nin, 3);
  ASSERT_EQ(in->sqld, 2);
  EXPECT_EQ(in->sqlvar[0].sqldata, a);
  EXPECT_EQ(in->sqlvar[1].sqldata, b);
  // Bind calls do not report through sqlca.
  EXPECT_EQ(*ctx_->sqlcode, 0);
  EXPECT_EQ(ctx_->bind_error, -428);
  // The statement start takes the error up, once.
  EXPECT_EQ(rt_sqclrca(ctx_), -428);
  EXPECT_EQ(ctx_->sqlca->sqlcode, -428);
  EXPECT_EQ(ctx_->bind_error, 0);
  EXPECT_EQ(rt_sqclrca(ctx_), 0);
}

TEST_F(BindArea, FirstErrorIsTheOneKept) {
  qbn_alloc_isqlda(2);
  char data[8] = {};
  EXPECT_EQ(qbn_ibind(CINTTYPE, data, 8, 0, nullptr, 0), -430);
  EXPECT_EQ(qbn_ibind(CFLOATTYPE, data, 2, 0, nullptr, 0), -431);
  EXPECT_EQ(qbn_ibind(CDATETYPE, data, 2, 0, nullptr, 0), -428);
  qbn_alloc_osqlda(0);
  EXPECT_EQ(qbn_obind(CDATETYPE, data, 2, 0, nullptr, 0), -428);
  EXPECT_EQ(ctx_->bind_error, -430);
  EXPECT_EQ(rt_sqclrca(ctx_), -430);
}

TEST_F(BindArea, SmallerSecondAllocKeepsTheLargerArray) {
  sqlda_t* in = qbn_alloc_isqlda(4);
  sqlitem_t* items = in->sqlvar;
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(in->desc_occ, 4);
  char data[4] = "x";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(qbn_ibind(CCHARTYPE, data, 4, 0, nullptr, 0), 0);
  qbn_alloc_isqlda(2);
  EXPECT_EQ(in->sqlvar, items);
  EXPECT_EQ(in->sqld, 2);
  EXPECT_EQ(in->desc_occ, 4);
  EXPECT_EQ(ctx_->bn_nin, 0);
  EXPECT_EQ(qbn_ibind(CCHARTYPE, data, 4, 0, nullptr, 0), 0);
  EXPECT_EQ(qbn_ibind(CCHARTYPE, data, 4, 0, nullptr, 0), 0);
  EXPECT_EQ(qbn_ibind(CCHARTYPE, data, 4, 0, nullptr, 0), -428);
  rt_sqclrca(ctx_);
  // A larger one is a new array of that size.
  qbn_alloc_isqlda(40);
  EXPECT_EQ(in->sqld, 40);
  EXPECT_EQ(in->desc_occ, 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(qbn_ibind(CCHARTYPE, data, 4, 0, nullptr, 0), 0);
}

TEST_F(BindArea, CountsOutsideTheAreaHoldNothing) {
  char data[4] = "x";
  for (int n : {0, -1, -32768, 40000}) {
    SCOPED_TRACE(n);
    sqlda_t* in = qbn_alloc_isqlda(n);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->sqld, 0);
    EXPECT_EQ(qbn_ibind(CCHARTYPE, data, 4, 0, nullptr, 0), -428);
    // More than an area can count is a memory failure kept first.
    EXPECT_EQ(ctx_->bind_error, n > 32767 ? -406 : -428);
    rt_sqclrca(ctx_);
  }
}

TEST(HostBind, QualifierOnlyForDatetimeAndInterval) {
  struct Case {
    short type;
    short qual;
    short kept;
  };
  const Case cases[] = {
      {CDTIMETYPE, 0x0A6E, 0x0A6E}, {CINVTYPE, 0x094A, 0x094A}, {CCHARTYPE, 0x0A6E, 0},
      {CLONGTYPE, 7, 0},            {207, 0x0A6E, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    hostvar e;
    memset(&e, 0x5A, sizeof e);
    char item[8];
    EXPECT_EQ(qbn_hostbind(&e, 3, c.type, c.qual, 21, item), 21);
    EXPECT_EQ(e.hostvar, item);
    EXPECT_EQ(e.item, 3);
    EXPECT_EQ(e.ctype, c.type);
    EXPECT_EQ(e.length, 21);
    EXPECT_EQ(e.qual, c.kept);
  }
}

TEST_F(BindArea, StopReportWritesTheStatusAndReturns) {
  rt_sqclrca(ctx_);
  sqsetcode(-428);
  testing::internal::CaptureStderr();
  bnstop();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Program stopped by WHENEVER STOP\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" sqlcode:-428\n"), std::string::npos) << out;
  // The program goes on with its status as it was.
  EXPECT_EQ(*ctx_->sqlcode, -428);
}

}  // namespace
