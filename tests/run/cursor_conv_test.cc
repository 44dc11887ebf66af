// Fetched text through a database-to-client converter (a CP1252 database, a
// UTF-8 client): CHAR and VARCHAR values and the column names of a describe
// reply, with glibc's iconv as the oracle, and what is cut when the host
// variable is too small.
#include <gtest/gtest.h>
#include <iconv.h>
#include <string.h>

#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "qvrloc.h"
#include "runtime/wire/reply.h"
#include "values/locenv/xnvenv.h"
#include "tests/support/codesets.h"

using qvr::test::Bytes;
using qvr::test::Col;
using qvr::test::CursorFixture;
using qvr::test::Wire;
using qvr::test::command;
using qvr::test::describe;

namespace {

std::string by_iconv(const std::string& in) { return qvr::testing_support::by_iconv("UTF-8", "CP1252", in); }

class CursorConvTest : public CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    cv = qvr::testing_support::open_cvo("04e4e01c");
    ASSERT_NE(cv, nullptr);
    saved = xnv_env.cv_fromdb;
    xnv_env.cv_fromdb = cv;
  }
  void TearDown() override {
    xnv_env.cv_fromdb = saved;
    xn_cv_unload(cv);
    CursorFixture::TearDown();
  }
  xn_cvrec* cv = nullptr;
  xn_cvrec* saved = nullptr;
};

TEST_F(CursorConvTest, FetchConvAgreesWithIconvAndPads) {
  const std::string src = "caf\xE9 \xC0 la cr\xE8me";
  std::string want = by_iconv(src);
  ASSERT_NE(want, "<fail>");
  std::vector<char> out(want.size() + 6, 'x');
  int trunc = 0;
  int n = sqfetchconv(src.data(), static_cast<int>(src.size()), out.data(), static_cast<int>(out.size()) - 2, &trunc, ' ');
  EXPECT_EQ(n, static_cast<int>(want.size()));
  EXPECT_EQ(trunc, 0);
  EXPECT_EQ(std::string(out.data(), want.size()), want);
  EXPECT_EQ(std::string(out.data() + want.size(), 4), "    ") << "the rest of the room is padded";
  EXPECT_EQ(out[out.size() - 1], 'x');
  // A room that ends inside a two-byte character: only whole characters,
  // the bytes not converted reported, the rest of the room padded.
  char small[5];
  memset(small, 'x', sizeof small);
  trunc = 0;
  n = sqfetchconv(src.data(), static_cast<int>(src.size()), small, 4, &trunc, ' ');
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::string(small, 4), "caf ");
  EXPECT_GT(trunc, 0);
  EXPECT_EQ(small[4], 'x');
  // Without a place for the count, running out of room is an error.
  EXPECT_EQ(sqfetchconv(src.data(), static_cast<int>(src.size()), small, 4, nullptr, ' '), -1);
  EXPECT_EQ(sqlcode(), -23114);
}

TEST_F(CursorConvTest, CharAndVarcharColumnsAreConverted) {
  sqlcurs c{};
  c.type = 2;
  c.ncols = 2;
  c.rowsize = 16;
  c.bufsize = 16;
  sqlcoldesc cols[2] = {{0, 0, 0, 8, 1}, {0, 8, 13, 7, 1}};
  c.coldesc = cols;
  unsigned char row[16];
  memcpy(row, "d\xE9j\xE0    ", 8);
  row[8] = 4;
  memcpy(row + 9, "\xFC" "ber\0\0\0", 7);
  c.fetchbuf = c.currow = row;
  char ch[16];
  char vc[16];
  int16_t ind[2] = {9, 9};
  sqlitem_t it[2] = {};
  it[0].sqltype = CCHARTYPE;
  it[0].sqllen = sizeof ch;
  it[0].sqldata = ch;
  it[0].sqlind = &ind[0];
  it[1].sqltype = CVCHARTYPE;
  it[1].sqllen = sizeof vc;
  it[1].sqldata = vc;
  it[1].sqlind = &ind[1];
  ASSERT_EQ(rt_iqupdtargs(&c, 2, it, nullptr, 0, 0, 0, 0, ctx), 0);
  std::string want = by_iconv("d\xE9j\xE0    ");
  want.resize(sizeof ch - 1, ' ');
  EXPECT_EQ(std::string(ch), want);
  EXPECT_EQ(std::string(vc), by_iconv("\xFC" "ber"));
  EXPECT_EQ(ind[0], 0);
  EXPECT_EQ(ind[1], 0);
  // Too small for the converted text: cut at a whole character, warned.
  it[0].sqllen = 4;  // three bytes and the terminator
  ASSERT_EQ(rt_iqupdtargs(&c, 1, it, nullptr, 0, 0, 0, 0, ctx), 0);
  EXPECT_EQ(std::string(ch), "d\xC3\xA9");
  EXPECT_EQ(ind[0], 8);
  EXPECT_EQ(ca()->sqlwarn.sqlwarn1, 'W');
}

TEST_F(CursorConvTest, ColumnNamesOfADescribeAreConverted) {
  sqlcurs cur{};
  cur.type = -1;
  cur.id = -1;
  const std::string names("pr\xE9nom\0\xE2ge\0", 11);
  t->recv_bytes(describe(2, 3, 8, {{0, 0, 2, 4}, {7, 4, 2, 4}}, names).eot().b);
  EXPECT_EQ(sqreplyloop(&cur, 0, ctx), 0);
  ASSERT_EQ(cur.ncols, 2);
  EXPECT_EQ(std::string(cur.colnames + cur.coldesc[0].nameoff), by_iconv("pr\xE9nom"));
  EXPECT_EQ(std::string(cur.colnames + cur.coldesc[1].nameoff), by_iconv("\xE2ge"));
  // Offsets out of order and a shared name still give whole names.
  const std::string names2("b\xE9\0a\0", 5);
  t->recv_bytes(describe(2, 3, 12, {{3, 0, 2, 4}, {0, 4, 2, 4}, {3, 8, 2, 4}}, names2).eot().b);
  EXPECT_EQ(sqreplyloop(&cur, 0, ctx), 0);
  ASSERT_EQ(cur.ncols, 3);
  EXPECT_STREQ(cur.colnames + cur.coldesc[0].nameoff, "a");
  EXPECT_EQ(std::string(cur.colnames + cur.coldesc[1].nameoff), by_iconv("b\xE9"));
  EXPECT_STREQ(cur.colnames + cur.coldesc[2].nameoff, "a");
  sqcursdrop(&cur);
}

}  // namespace
