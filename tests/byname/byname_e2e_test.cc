// The by-name routines end to end against the stand-in server over loopback
// TCP: rows inserted with bound values come back through a cursor declared
// with copies of the bind areas, an insert cursor takes rows through PUT,
// prepared statements run with the areas, a bind error waits for the next
// statement, and the copies a DECLARE made belong to the cursor record.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "foreign/byname/byname.h"
#include "qvrrun/core.h"
#include "qvrrun/types.h"
#include "qvrrun/values.h"
#include "runtime/sql/cursor.h"
#include "runtime/sql/fetch.h"
#include "tests/byname/bnfixture.h"

namespace qvr::test {
namespace {

class ByName : public ByNameWorld {
 protected:
  void SetUp() override {
    ByNameWorld::SetUp();
    ASSERT_EQ(exec("create table t (id integer, name char(10), amt decimal(10,2))"), 0);
  }

  // Inserts one row with the input bind area.
  static int insert(int32_t id, const char* name, const char* amt) {
    static char buf[11];
    static int32_t key;
    static dec_rec d;
    key = id;
    snprintf(buf, sizeof buf, "%s", name);
    deccvasc(amt, static_cast<int>(strlen(amt)), &d);
    qbn_alloc_isqlda(3);
    qbn_ibind(CINTTYPE, &key, 4, 0, nullptr, 0);
    qbn_ibind(CCHARTYPE, buf, sizeof buf, 0, nullptr, 0);
    qbn_ibind(CDECIMALTYPE, &d, sizeof d, 0, nullptr, 0);
    Text t("insert into t values (?, ?, ?)");
    return bnstmt(t.vec(), 3);
  }

  static int count() {
    int32_t n = -1;
    qbn_alloc_osqlda(1);
    qbn_obind(CINTTYPE, &n, 4, 0, nullptr, 0);
    Text t("select count(*) from t");
    int rc = bnslct(t.vec(), 0, 1, 0);
    return rc == 0 ? n : rc;
  }
};

TEST_F(ByName, BoundRowsComeBackThroughADeclaredCursor) {
  ASSERT_EQ(insert(1, "one", "1.25"), 0) << ca()->sqlerrm;
  ASSERT_EQ(insert(2, "two", "-20.5"), 0) << ca()->sqlerrm;
  ASSERT_EQ(insert(3, "three", "300"), 0) << ca()->sqlerrm;
  EXPECT_EQ(count(), 3);

  int32_t low = 1;
  int32_t id = 0;
  char name[11];
  char amt[20];
  int16_t ind = 0;
  qbn_alloc_isqlda(1);
  qbn_ibind(CINTTYPE, &low, 4, 0, nullptr, 0);
  qbn_alloc_osqlda(3);
  qbn_obind(CINTTYPE, &id, 4, 0, nullptr, 0);
  qbn_obind(CCHARTYPE, name, sizeof name, 0, nullptr, 0);
  qbn_obind(CSTRINGTYPE, amt, sizeof amt, CSHORTTYPE, &ind, 2);
  Text sel("select id, name, amt from t where id > ? order by id");
  // DECLARE normalises the name; the other routines take it as it is.
  ASSERT_EQ(qbn_dclcur("Sel", sel.vec(), 1, 3, 0), 0) << ca()->sqlerrm;
  sqlcurs* rec = listed("sel");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->nin, 1);
  EXPECT_EQ(rec->nout, 3);
  EXPECT_NE(rec->outitems, ctx_->bn_out.sqlvar);

  // The areas change after DECLARE: the cursor keeps its own copies.
  int32_t other = 0;
  qbn_alloc_isqlda(1);
  qbn_ibind(CSHORTTYPE, &other, 2, 0, nullptr, 0);
  qbn_alloc_osqlda(1);
  qbn_obind(CINTTYPE, &other, 4, 0, nullptr, 0);

  ASSERT_EQ(bnopen("sel", 0, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  ASSERT_EQ(bnfetch("sel", 0, 0, FETCH_NEXT, 0, nullptr, nullptr, 0, nullptr), 0) << ca()->sqlerrm;
  EXPECT_EQ(id, 2);
  EXPECT_STREQ(name, "two       ");
  EXPECT_STREQ(amt, "-20.50");
  EXPECT_EQ(ind, 0);
  EXPECT_EQ(other, 0);
  // The thread's output area when its count is positive.
  ASSERT_EQ(bnfetch("sel", 1, 0, FETCH_NEXT, 0, nullptr, nullptr, 0, nullptr), 0) << ca()->sqlerrm;
  EXPECT_EQ(other, 3);
  EXPECT_EQ(bnfetch("sel", 0, 0, FETCH_NEXT, 0, nullptr, nullptr, 0, nullptr), 100);
  EXPECT_EQ(bnclose("sel"), 0);

  // OPEN with the thread's input area.
  other = 2;
  ASSERT_EQ(bnopen("sel", 1, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  ASSERT_EQ(bnfetch("sel", 0, 0, FETCH_NEXT, 0, nullptr, nullptr, 0, nullptr), 0) << ca()->sqlerrm;
  EXPECT_EQ(id, 3);
  EXPECT_EQ(bnclose("sel"), 0);

  EXPECT_EQ(qbn_free("sel"), 0);
  EXPECT_EQ(listed("sel"), nullptr);
}

TEST_F(ByName, InsertCursorTakesRowsThroughPut) {
  int32_t id = 0;
  char name[11] = "";
  dec_rec d;
  qbn_alloc_isqlda(3);
  qbn_ibind(CINTTYPE, &id, 4, 0, nullptr, 0);
  qbn_ibind(CCHARTYPE, name, sizeof name, 0, nullptr, 0);
  qbn_ibind(CDECIMALTYPE, &d, sizeof d, 0, nullptr, 0);
  Text ins("insert into t values (?, ?, ?)");
  ASSERT_EQ(qbn_dclcur("ins", ins.vec(), 3, 0, 0), 0) << ca()->sqlerrm;
  ASSERT_EQ(bnopen("ins", 0, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  for (int i = 1; i <= 25; ++i) {
    id = i;
    snprintf(name, sizeof name, "n%d", i);
    deccvint(i * 10, &d);
    ASSERT_EQ(bnput("ins", 0, nullptr, nullptr), 0) << i << ": " << ca()->sqlerrm;
  }
  // PUT with the thread's input area when its count is positive.
  int32_t id2 = 99;
  qbn_alloc_isqlda(3);
  qbn_ibind(CINTTYPE, &id2, 4, 0, nullptr, 0);
  qbn_ibind(CCHARTYPE, name, sizeof name, 0, nullptr, 0);
  qbn_ibind(CDECIMALTYPE, &d, sizeof d, 0, nullptr, 0);
  ASSERT_EQ(bnput("ins", 3, nullptr, nullptr), 0) << ca()->sqlerrm;
  EXPECT_EQ(bnflush("ins"), 0) << ca()->sqlerrm;
  EXPECT_EQ(bnclose("ins"), 0) << ca()->sqlerrm;
  EXPECT_EQ(qbn_free("ins"), 0);
  EXPECT_EQ(count(), 26);

  int32_t n = 0;
  qbn_alloc_osqlda(1);
  qbn_obind(CINTTYPE, &n, 4, 0, nullptr, 0);
  Text one("select id from t where id = 99");
  ASSERT_EQ(bnslct(one.vec(), 0, 1, 0), 0);
  EXPECT_EQ(n, 99);
}

TEST_F(ByName, PreparedStatementsRunWithTheAreas) {
  ASSERT_EQ(bnprep("p1", "insert into t values (?, ?, 7.5)"), 0) << ca()->sqlerrm;
  int32_t id = 5;
  char name[11] = "five";
  qbn_alloc_isqlda(2);
  qbn_ibind(CINTTYPE, &id, 4, 0, nullptr, 0);
  qbn_ibind(CCHARTYPE, name, sizeof name, 0, nullptr, 0);
  ASSERT_EQ(bnexec("p1", 2, nullptr, 0, nullptr, 0), 0) << ca()->sqlerrm;
  id = 6;
  snprintf(name, sizeof name, "six");
  ASSERT_EQ(bnexec("p1", 2, "", 0, "", 0), 0) << ca()->sqlerrm;
  EXPECT_EQ(count(), 2);

  ASSERT_EQ(bnprep("q1", "select name from t where id = ?"), 0) << ca()->sqlerrm;
  sqlda_t* da = nullptr;
  ASSERT_EQ(bndescribe("q1", &da, nullptr), 0) << ca()->sqlerrm;
  ASSERT_NE(da, nullptr);
  EXPECT_EQ(da->sqld, 1);
  SqlFreeMem(da, 2);

  char got[11] = "";
  qbn_alloc_isqlda(1);
  qbn_ibind(CINTTYPE, &id, 4, 0, nullptr, 0);
  qbn_alloc_osqlda(1);
  qbn_obind(CCHARTYPE, got, sizeof got, 0, nullptr, 0);
  id = 5;
  ASSERT_EQ(bnexec("q1", 1, nullptr, 1, nullptr, 0), 0) << ca()->sqlerrm;
  EXPECT_STREQ(got, "five      ");

  // A cursor for the prepared statement.
  ASSERT_EQ(bndclstmt("C2", "Q1", 0), 0) << ca()->sqlerrm;
  id = 6;
  ASSERT_EQ(bnopen("c2", 1, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  ASSERT_EQ(bnfetch("c2", 1, 0, FETCH_NEXT, 0, nullptr, nullptr, 0, nullptr), 0) << ca()->sqlerrm;
  EXPECT_STREQ(got, "six       ");
  EXPECT_EQ(bnfetch("c2", 1, 0, FETCH_NEXT, 0, nullptr, nullptr, 0, nullptr), 100);
  EXPECT_EQ(bnclose("c2"), 0);
  EXPECT_EQ(qbn_free("c2"), 0);
  EXPECT_EQ(qbn_free("q1"), 0);
  EXPECT_EQ(qbn_free("p1"), 0);
  EXPECT_EQ(listed("p1"), nullptr);
}

TEST_F(ByName, StatementReportsTheFirstBindErrorAndDoesNotRun) {
  struct Case {
    const char* what;
    int binds;  // into an area of 1
    short type, len;
    int want;
  };
  const Case cases[] = {
      {"area full", 2, CCHARTYPE, 11, -428},
      {"integer length first, then full", 3, CINTTYPE, 8, -430},
      {"date length first, then full", 2, CDATETYPE, 2, -432},
  };
  char data[16] = "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qbn_alloc_isqlda(1);
    for (int i = 0; i < c.binds; ++i) qbn_ibind(c.type, data, c.len, 0, nullptr, 0);
    Text t("insert into t values (1, 'x', 1)");
    EXPECT_EQ(bnstmt(t.vec(), 0), c.want);
    EXPECT_EQ(ca()->sqlcode, c.want);
    EXPECT_EQ(ctx_->bind_error, 0);
    EXPECT_EQ(count(), 0);
  }
  // Taken up once: the next statement runs.
  Text t("insert into t values (1, 'x', 1)");
  EXPECT_EQ(bnstmt(t.vec(), 0), 0);
  EXPECT_EQ(count(), 1);
}

TEST_F(ByName, DeclareCopiesBelongToTheCursor) {
  int32_t a = 0, b = 0;
  Text sel("select id, id from t");

  // A failing DECLARE keeps no copies: an error waiting from a bind call,
  // and a missing text.
  qbn_alloc_osqlda(1);
  qbn_obind(CINTTYPE, &a, 4, 0, nullptr, 0);
  qbn_obind(CINTTYPE, &b, 4, 0, nullptr, 0);
  EXPECT_EQ(qbn_dclcur("bad", sel.vec(), 0, 1, 0), -428);
  sqlcurs* bad = listed("bad");
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->outitems, nullptr);
  EXPECT_EQ(bad->nout, 0);
  EXPECT_EQ(bad->flags2 & CURS2_OWNITEMS, 0);
  qbn_alloc_osqlda(1);
  qbn_obind(CINTTYPE, &a, 4, 0, nullptr, 0);
  EXPECT_NE(qbn_dclcur("bad", nullptr, 0, 1, 0), 0);
  EXPECT_EQ(bad->outitems, nullptr);
  EXPECT_EQ(bad->flags2 & CURS2_OWNITEMS, 0);

  // A second DECLARE of the name replaces the copies, and one that fails
  // after a good one leaves none.
  qbn_alloc_osqlda(1);
  qbn_obind(CINTTYPE, &a, 4, 0, nullptr, 0);
  ASSERT_EQ(qbn_dclcur("twice", sel.vec(), 0, 1, 0), 0) << ca()->sqlerrm;
  qbn_alloc_osqlda(2);
  qbn_obind(CINTTYPE, &a, 4, 0, nullptr, 0);
  qbn_obind(CINTTYPE, &b, 4, 0, nullptr, 0);
  ASSERT_EQ(qbn_dclcur("twice", sel.vec(), 0, 2, 0), 0) << ca()->sqlerrm;
  sqlcurs* twice = listed("twice");
  ASSERT_NE(twice, nullptr);
  ASSERT_EQ(twice->nout, 2);
  EXPECT_EQ(twice->outitems[1].sqldata, reinterpret_cast<char*>(&b));
  ASSERT_EQ(insert(4, "four", "4"), 0);
  ASSERT_EQ(bnopen("twice", 0, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  ASSERT_EQ(bnfetch("twice", 0, 0, FETCH_NEXT, 0, nullptr, nullptr, 0, nullptr), 0) << ca()->sqlerrm;
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(bnclose("twice"), 0);
  EXPECT_NE(qbn_dclcur("twice", nullptr, 0, 2, 0), 0);
  EXPECT_EQ(twice->outitems, nullptr);
  EXPECT_EQ(twice->nout, 0);

  // A DECLARE with the application's own items takes the place of the
  // copies (which go).
  qbn_alloc_osqlda(1);
  qbn_obind(CINTTYPE, &a, 4, 0, nullptr, 0);
  ASSERT_EQ(qbn_dclcur("mine", sel.vec(), 0, 1, 0), 0) << ca()->sqlerrm;
  sqlcurs* mine = listed("mine");
  ASSERT_NE(mine, nullptr);
  sqlitem_t own[1] = {};
  own[0].sqltype = CLONGTYPE;
  own[0].sqllen = 4;
  own[0].sqldata = reinterpret_cast<char*>(&b);
  ASSERT_EQ(_iqcdcl(mine, "mine", sel.vec(), 0, nullptr, 1, own, 0), 0);
  EXPECT_EQ(mine->outitems, own);
  EXPECT_EQ(mine->flags2 & CURS2_OWNITEMS, 0);
  EXPECT_EQ(qbn_free("mine"), 0);
  EXPECT_EQ(listed("mine"), nullptr);

  // Cursors left declared go with their connection (the leak check of the
  // sanitizer build sees their copies freed).
  qbn_alloc_osqlda(1);
  qbn_obind(CINTTYPE, &a, 4, 0, nullptr, 0);
  ASSERT_EQ(qbn_dclcur("left", sel.vec(), 0, 1, 0), 0);
  EXPECT_EQ(disconnect(CONN_NAMED, "c1"), 0) << ca()->sqlerrm;
}

TEST_F(ByName, FreeOfANameGivesTheLookupToFree) {
  // An unknown name makes a fresh record that FREE drops again; a name the
  // lookup refuses reaches FREE as no record.
  EXPECT_EQ(qbn_free("nosuch"), 0);
  EXPECT_EQ(listed("nosuch"), nullptr);
  EXPECT_EQ(qbn_free("abcdefghijklmnopqrs"), -404);
  EXPECT_EQ(qbn_free(nullptr), -404);
}

TEST_F(ByName, CountBeyondTheAreaUsesTheItemsItHolds) {
  // A count larger than the area reaches no item past its end (the
  // sanitizer build would see the read).
  int32_t id = 8;
  qbn_alloc_isqlda(1);
  qbn_ibind(CINTTYPE, &id, 4, 0, nullptr, 0);
  Text ins("insert into t values (?, 'eight', 8)");
  ASSERT_EQ(bnstmt(ins.vec(), 40), 0) << ca()->sqlerrm;
  int32_t got = 0;
  qbn_alloc_osqlda(1);
  qbn_obind(CINTTYPE, &got, 4, 0, nullptr, 0);
  Text sel("select id from t where amt = 8");
  ASSERT_EQ(bnslct(sel.vec(), 0, 30, 0), 0) << ca()->sqlerrm;
  EXPECT_EQ(got, 8);
}

TEST_F(ByName, ProcedureReachesTheServerAndItsAnswerIsReported) {
  int32_t arg = 1, out = 0;
  qbn_alloc_isqlda(1);
  qbn_ibind(CINTTYPE, &arg, 4, 0, nullptr, 0);
  qbn_alloc_osqlda(1);
  qbn_obind(CINTTYPE, &out, 4, 0, nullptr, 0);
  // This server runs no procedures.
  EXPECT_EQ(bnexproc("execute procedure p(?)", 1, 1, 0), -674);
  EXPECT_EQ(out, 0);
  // The connection goes on.
  EXPECT_EQ(count(), 0);
}

TEST_F(ByName, ConnectionRoutines) {
  ASSERT_EQ(bnconnect(0, "bn@srv1", "c2", nullptr, nullptr, 0), 0) << ca()->sqlerrm;
  EXPECT_STREQ(current(), "c2");
  EXPECT_EQ(bnsetconn(0, "c1"), 0) << ca()->sqlerrm;
  EXPECT_STREQ(current(), "c1");
  EXPECT_EQ(bndisconnect(0, "c2"), 0) << ca()->sqlerrm;
  EXPECT_LT(bnsetconn(0, "c2"), 0);
}

}  // namespace
}  // namespace qvr::test
