// Host variables of DECIMAL, MONEY, DATETIME and INTERVAL columns end to
// end: CONNECT to the stand-in server through the pipe to the local server
// program, a table with one column of each type, rows inserted with host
// variables of every C type such a column takes, and each value fetched
// back (singleton SELECT) into its own record type and into text, equal to
// the value worked out by hand.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qvrrun/conn.h"
#include "qvrrun/stmt.h"
#include "runtime/conn/connreg.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/sqlcurs.h"
#include "transport/dirfixture.h"
#include "values/conv/hostconv.h"
#include "values/time/dtansi.h"
#include "tests/support/net.h"

namespace qvr::test {
namespace {

sqlitem_t item(int type, int len, void* data, int16_t* ind = nullptr) {
  sqlitem_t it{};
  it.sqltype = static_cast<int16_t>(type);
  it.sqllen = static_cast<int16_t>(len);
  it.sqldata = static_cast<char*>(data);
  it.sqlind = ind;
  it.sqlitype = -1;
  return it;
}

void release(sqlcurs* c) {
  if (c->text != nullptr) {
    for (char** p = c->text; *p != nullptr; ++p) cx_free(*p);
    cx_free(c->text);
  }
  cx_free(c->coldesc);
  cx_free(c->fetchbuf);
  cx_free(c->colnames);
  *c = sqlcurs{};
}

class HostVarE2E : public DirectoryTest {
 protected:
  void SetUp() override {
    static const std::string dist = std::string("QUORVANTDIR=") + QVR_TEST_DIST;
    rt_qvr_putenv(dist.c_str());
    DirectoryTest::SetUp();
    allow_all();
    char tmpl[] = "/tmp/qvrhostvarXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    data_ = tmpl;
    std::string lib = inst() + "/lib/qvrserv.exe";
    ASSERT_EQ(symlink((std::string(QVR_TEST_DIST) + "/lib/qvrserv.exe").c_str(), lib.c_str()), 0);
    setenv("QVRSERV_DATA", data_.c_str(), 1);
    machine_hive(entry("srv1", "vtipcpip", short_host(), "qvrserv"));
    set("QUORVANTSERVER", "srv1");
    ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    _iqconnect(CONN_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(sqlcode(), 0) << ctx->sqlca->sqlerrm;
    ASSERT_EQ(_iqeximm("create database hvdb"), 0) << ctx->sqlca->sqlerrm;
    ASSERT_EQ(_iqeximm("create table t (k integer, d decimal(10,2), m money(8,2), "
                       "dt datetime year to second, iv interval day(3) to hour)"),
              0)
        << ctx->sqlca->sqlerrm;
  }
  void TearDown() override {
    _iqdisconnect(CONN_CURRENT, nullptr, 0, 0);
    rt_sqclrca(ctx);
    unsetenv("QVRSERV_DATA");
    std::string cmd = "rm -rf '" + data_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    DirectoryTest::TearDown();
  }
  int sqlcode() const { return ctx->sqlca->sqlcode; }

  // Inserts row k with the one column col set from the host variable.
  int insert(int32_t k, const char* col, const sqlitem_t& value) {
    std::string sql = std::string("insert into t (k, ") + col + ") values (?, ?)";
    std::vector<char> text(sql.begin(), sql.end());
    text.push_back('\0');
    char* pieces[] = {text.data(), nullptr};
    sqlitem_t in[2] = {item(CLONGTYPE, 4, &k), value};
    qvr_stmtcache cache{0, 0};
    return _iqstmnt(&cache, pieces, 2, in, nullptr);
  }
  // Fetches column col of row k into the output item.
  int fetch(int32_t k, const char* col, sqlitem_t out) {
    std::string sql = std::string("select ") + col + " from t where k = ?";
    std::vector<char> text(sql.begin(), sql.end());
    text.push_back('\0');
    char* pieces[] = {text.data(), nullptr};
    sqlitem_t in = item(CLONGTYPE, 4, &k);
    sqlcurs rec{};
    int rc = _iqslct(&rec, pieces, 1, &in, 1, &out, nullptr);
    release(&rec);
    return rc;
  }

  sqlctx* ctx = nullptr;
  std::string data_;
};

dec_rec decof(const char* s) {
  dec_rec d;
  EXPECT_EQ(deccvasc(s, static_cast<int>(strlen(s)), &d), 0) << s;
  return d;
}

TEST_F(HostVarE2E, NumbersIntoDecimalAndMoneyColumns) {
  dec_rec dv = decof("1234.567"), mv = decof("-12.5");
  int16_t s = -42;
  int32_t l = 70000;
  float f = 2.25f;
  double d = -0.125;
  char text[] = "  98765.4321 ";
  char str[] = "-0.005";
  struct Case {
    const char* col;
    sqlitem_t in;
    const char* want;   // the value the column holds, as DECIMAL text
    const char* chars;  // the DECIMAL column fetched into text (null: not asked)
  } cases[] = {
      {"d", item(CDECIMALTYPE, 0, &dv), "1234.57", "1234.57"},  // rounded to the column's scale
      {"d", item(CMONEYTYPE, 0, &mv), "-12.5", "-12.50"},
      {"d", item(CSHORTTYPE, 2, &s), "-42", "-42.00"},
      {"d", item(CLONGTYPE, 4, &l), "70000", "70000.00"},
      {"d", item(CFLOATTYPE, 4, &f), "2.25", "2.25"},
      {"d", item(CDOUBLETYPE, 8, &d), "-0.13", "-0.13"},  // half away from zero
      {"d", item(CCHARTYPE, static_cast<int>(sizeof text), text), "98765.43", "98765.43"},
      {"d", item(CSTRINGTYPE, 0, str), "-0.01", "-0.01"},
      {"m", item(CMONEYTYPE, 0, &mv), "-12.5", nullptr},
      {"m", item(CDECIMALTYPE, 0, &dv), "1234.57", nullptr},
      {"m", item(CLONGTYPE, 4, &l), "70000", nullptr},
      {"m", item(CDOUBLETYPE, 8, &d), "-0.13", nullptr},
  };
  int32_t k = 0;
  for (const Case& c : cases) {
    ++k;
    SCOPED_TRACE(k);
    ASSERT_EQ(insert(k, c.col, c.in), 0) << ctx->sqlca->sqlerrm;
    dec_rec back;
    int16_t ind = 7;
    ASSERT_EQ(fetch(k, c.col, item(strcmp(c.col, "m") == 0 ? CMONEYTYPE : CDECIMALTYPE, 0, &back, &ind)), 0);
    EXPECT_EQ(ind, 0);
    dec_rec want = decof(c.want);
    EXPECT_EQ(deccmp(&back, &want), 0) << c.want;
    if (c.chars != nullptr) {
      char out[32];
      ASSERT_EQ(fetch(k, c.col, item(CSTRINGTYPE, sizeof out, out, &ind)), 0);
      EXPECT_STREQ(out, c.chars);
    }
    // Every numeric C type reads the stored value back.
    double x = 0;
    ASSERT_EQ(fetch(k, c.col, item(CDOUBLETYPE, 8, &x)), 0);
    double wantx = 0;
    ASSERT_EQ(dectodbl(&want, &wantx), 0);
    EXPECT_DOUBLE_EQ(x, wantx);
  }
  // A null goes in through the indicator and comes back as null.
  int16_t minus1 = -1, ind = 0;
  ASSERT_EQ(insert(100, "d", item(CDECIMALTYPE, 0, &dv, &minus1)), 0);
  dec_rec back;
  ASSERT_EQ(fetch(100, "d", item(CDECIMALTYPE, 0, &back, &ind)), 0);
  EXPECT_EQ(ind, -1);
  EXPECT_EQ(back.pos, -1);
}

TEST_F(HostVarE2E, DatetimeAndIntervalColumns) {
  dtime_rec dt;
  dt.qual = 0x0E0A;  // YEAR TO SECOND
  ASSERT_EQ(rstrdtime("1999-12-31 10:11:12", &dt.value, dt.qual), 0);
  dtime_rec ymd;
  ymd.qual = 0x0804;  // YEAR TO DAY: the column extends it
  ASSERT_EQ(rstrdtime("2024-02-29", &ymd.value, ymd.qual), 0);
  int32_t day = 36524;  // 1999-12-31 (Python: (date(1999, 12, 31) - date(1899, 12, 31)).days)
  char dtext[] = "2000-01-02 03:04:05";
  intv_rec iv;
  iv.qual = 0x0546;  // DAY(3) TO HOUR
  ASSERT_EQ(rstrinv("-5 10", &iv.value, iv.qual), 0);
  char itext[] = "123 23";
  struct Case {
    const char* col;
    sqlitem_t in;
    const char* want;  // the column's value as ANSI text
  } cases[] = {
      {"dt", item(CDTIMETYPE, 0, &dt), "1999-12-31 10:11:12"},
      {"dt", item(CDTIMETYPE, 0, &ymd), "2024-02-29 00:00:00"},
      {"dt", item(CDATETYPE, 4, &day), "1999-12-31 00:00:00"},
      {"dt", item(CCHARTYPE, static_cast<int>(sizeof dtext), dtext), "2000-01-02 03:04:05"},
      {"iv", item(CINVTYPE, 0, &iv), "  -5 10"},
      {"iv", item(CSTRINGTYPE, 0, itext), " 123 23"},
  };
  int32_t k = 0;
  for (const Case& c : cases) {
    ++k;
    SCOPED_TRACE(k);
    ASSERT_EQ(insert(k, c.col, c.in), 0) << ctx->sqlca->sqlerrm;
    bool isdt = strcmp(c.col, "dt") == 0;
    dtime_rec back{};
    back.qual = static_cast<int16_t>(isdt ? 0x0E0A : 0x0546);
    int16_t ind = 7;
    ASSERT_EQ(fetch(k, c.col, item(isdt ? CDTIMETYPE : CINVTYPE, 0, &back, &ind)), 0);
    EXPECT_EQ(ind, 0);
    char text[qvr::DT_TEXTMAX];
    ASSERT_EQ(isdt ? rdtimestr(&back.value, back.qual, text) : rinvstr(&back.value, back.qual, text), 0);
    EXPECT_STREQ(text, c.want);
    char out[40];
    ASSERT_EQ(fetch(k, c.col, item(CSTRINGTYPE, sizeof out, out, &ind)), 0);
    std::string want = c.want;
    EXPECT_STREQ(out, want.c_str());
  }
  // The DATETIME column into a DATE variable.
  int32_t got = 0;
  ASSERT_EQ(fetch(1, "dt", item(CDATETYPE, 4, &got)), 0);
  EXPECT_EQ(got, 36524);
  // A DATETIME fetched under a shorter qualifier (the item's length word)
  // keeps only its fields.
  dtime_rec hms{};
  ASSERT_EQ(fetch(1, "dt", item(CDTIMETYPE, 0x066A /* HOUR TO SECOND */, &hms)), 0);
  EXPECT_EQ(hms.qual, 0x066A);
  char text[qvr::DT_TEXTMAX];
  ASSERT_EQ(rdtimestr(&hms.value, hms.qual, text), 0);
  EXPECT_STREQ(text, "10:11:12");
}

}  // namespace
}  // namespace qvr::test
