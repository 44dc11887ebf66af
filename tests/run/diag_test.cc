// Diagnostics: records appended by the status setters, warnings from the
// runtime and from server warning words, GET DIAGNOSTICS statement and record
// items with their host-variable copies, the parameter substitution, and the
// SQLSTATE table file (good, short, long and malformed files).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "qvrrun/status.h"
#include "runtime/core/diag.h"
#include "runtime/sql/hostcopy.h"
#include "runtime/env/msgfile.h"
#include "runtime/core/sqlstate.h"
#include "runtime/core/status.h"
#include "sqlstate_fixture.h"
#include "values/number/rtypes.h"

namespace {

using qvr::test::pam_bytes;
using qvr::test::PamRecord;
using qvr::test::StatusFixture;

// The tests run their bodies through on_new_thread, take the context from sqgetctx() and call
// rt_sqclrca before the status calls that stand for one statement. The setters and warning calls
// then append records, and the results are read back either from the context's own fields or
// through rt_iqgetdiag, which takes -1 for the statement items and a number from 1 up for a
// record.
class Diag : public StatusFixture {};

// Returns -1 when the context has no vector, so that case differs from an empty one. The count
// leaves out a lone warning that still waits in record 0.
int count_of(sqlctx* ctx) { return ctx->diag != nullptr ? ctx->diag->count : -1; }

// GET DIAGNOSTICS of one int statement or record item.
int diag_int(int index, int16_t item, int* rc = nullptr) {
  // A start value that is no valid count, length or code here, so a request that stores nothing
  // cannot pass for a stored 0. The second entry, with a null address and item 0, ends the list.
  int v = -12345;
  itemreq items[2] = {{&v, item, CINTTYPE, 4, 0}, {nullptr, 0, 0, 0, 0}};
  int r = rt_iqgetdiag(items, index);
  if (rc != nullptr) *rc = r;
  return v;
}

// GET DIAGNOSTICS of one character record item into a char[size].
std::string diag_text(int index, int16_t item, int16_t size = 300) {
  // One byte more than the length given to the call. It stays '#' unless the copy runs over. The
  // size must count the closing NUL: a five-character SQLSTATE needs 6.
  std::vector<char> buf(static_cast<size_t>(size) + 1, '#');
  itemreq items[2] = {{buf.data(), item, CCHARTYPE, size, 0}, {nullptr, 0, 0, 0, 0}};
  rt_iqgetdiag(items, index);
  EXPECT_EQ(buf[static_cast<size_t>(size)], '#') << "wrote past the host variable";
  return std::string(buf.data());
}

// Character host variables come back padded with blanks, so names and texts are trimmed before
// they are compared. The argument is a copy; the caller's string keeps its blanks.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The SQLSTATEs of the valid records, in order.
std::vector<std::string> record_states() {
  std::vector<std::string> out;
  // Statement item 1 is the number of records. If that request stored nothing, n would keep its
  // negative start value, the loop would not run and the result would be empty.
  int n = diag_int(-1, 1);
  for (int i = 1; i <= n; i++) out.push_back(diag_text(i, 3, 6));
  return out;
}

// The count is 0 between the clear and the first status. Code 0 then appends a record of its own,
// so success is reported as one record with state 00000 and not as an empty area.
TEST_F(Diag, SuccessfulStatementHasOneRecordWithTheTableState) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    EXPECT_EQ(diag_int(-1, 1), 0);
    sqsetcode(0);
    int rc;
    EXPECT_EQ(diag_int(-1, 1, &rc), 1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(diag_text(1, 3, 6), "00000");
    EXPECT_EQ(diag_int(1, 11), 0);
    EXPECT_STREQ(ctx->sqlstate, "00000");
  });
}

// The closing sqsetcode(0) adds no 00000 record once warnings are there, and the context's
// SQLSTATE stays that of the first warning.
TEST_F(Diag, WarningsOfASuccessfulStatement) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    EXPECT_EQ(diagaddwarn("01I01", ctx), 0);
    EXPECT_STREQ(ctx->sqlstate, "01I01");
    EXPECT_EQ(diagaddwarn("01I03", ctx), 0);
    EXPECT_EQ(diagaddwarn("01I03", ctx), 0);  // twice is recorded once
    // Repeats the first warning, not the latest, so the duplicate check has to look at more than
    // the last record. The four calls leave two records, in the order of first arrival.
    EXPECT_EQ(diagaddwarn("01I01", ctx), 0);
    sqsetcode(0);
    EXPECT_STREQ(ctx->sqlstate, "01I01");
    EXPECT_EQ(record_states(), (std::vector<std::string>{"01I01", "01I03"}));
  });
}

// A single warning is not counted until a status arrives. Code that reads the count before
// sqsetcode sees 0, although the context's SQLSTATE can already hold the warning.
TEST_F(Diag, OneWarningIsCountedByTheNextStatus) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    diagaddwarn("01004", ctx);
    diagaddwarn("01004", ctx);
    EXPECT_EQ(count_of(ctx), 0);  // waits in record 0
    sqsetcode(0);
    EXPECT_STREQ(ctx->sqlstate, "01004");
    EXPECT_EQ(record_states(), (std::vector<std::string>{"01004"}));
    // Item 7 is the length of the message. The start value -12345 in diag_int makes this fail if
    // the item was not stored.
    EXPECT_EQ(diag_int(1, 7) >= 0, true);
  });
}

// No status call follows here, yet both records are counted: the second warning also brings the
// waiting first one into the count. SQLSTATE keeps the first.
TEST_F(Diag, TwoRuntimeWarningsAreBothKept) {
  // A buffered FETCH that both finds a column-count mismatch and cuts a value.
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    EXPECT_EQ(diagwarn(3), 0);
    EXPECT_EQ(diagwarn(1), 0);
    EXPECT_STREQ(ctx->sqlstate, "01I09");
    EXPECT_EQ(record_states(), (std::vector<std::string>{"01I09", "01004"}));
  });
}

// The kinds without a state also return 0, so the return value cannot tell whether a warning was
// recorded; the SQLSTATE has to be looked at.
TEST_F(Diag, RuntimeWarningKinds) {
  struct Case {
    int kind;
    const char* state;  // null: nothing recorded
  } cases[] = {{1, "01004"}, {3, "01I09"}, {4, "01I07"}, {5, "01I08"},
               {0, nullptr}, {2, nullptr}, {6, nullptr}, {-1, nullptr}};
  on_new_thread([&] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    for (const Case& c : cases) {
      // Without the clear, the state of the previous kind would stay, because a later warning does
      // not replace the first one's SQLSTATE. It also provides the 00000 expected for kinds that
      // record nothing.
      rt_sqclrca(ctx);
      EXPECT_EQ(diagwarn(c.kind), 0);
      EXPECT_STREQ(ctx->sqlstate, c.state ? c.state : "00000") << c.kind;
    }
  });
}

// Once an error is recorded, a warning goes behind it with code 0, and the error's SQLSTATE stays
// in force. The array counts from 0, so recs[1] is what a request with index 2 would read.
TEST_F(Diag, WarningAfterAnErrorIsAddedWithoutChangingSqlstate) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    sqsetcode(-206);
    diagaddwarn("01004", ctx);
    EXPECT_STREQ(ctx->sqlstate, "42S02");
    ASSERT_EQ(count_of(ctx), 2);
    EXPECT_EQ(ctx->diag->recs[1].sqlcode, 0);
    EXPECT_STREQ(ctx->diag->recs[1].sqlstate, "01004");
  });
}

TEST_F(Diag, AnErrorReplacesTheWarnings) {
  // One warning is still waiting uncounted in record 0 when the error comes, while two or three
  // have been counted. In both situations the error must end up as record 1 with nothing behind
  // it.
  for (int warnings : {1, 2, 3}) {
    on_new_thread([&] {
      sqlctx* ctx = sqgetctx();
      ASSERT_NE(ctx, nullptr);
      rt_sqclrca(ctx);
      const char* states[] = {"01I01", "01I03", "01004"};
      for (int i = 0; i < warnings; i++) diagaddwarn(states[i], ctx);
      sqsetcode(-206);
      EXPECT_STREQ(ctx->sqlstate, "42S02") << warnings;
      EXPECT_EQ(diag_int(-1, 1), 1) << warnings;
      EXPECT_EQ(diag_int(1, 11), -206);
      EXPECT_EQ(diag_text(1, 3, 6), "42S02");
    });
  }
}

// The call appends two records, -908 and then the secondary code 111, and the earlier warning is
// dropped. The count is therefore 2, not 3, and the SQLSTATE belongs to the primary code.
TEST_F(Diag, ErrorAfterAWarningKeepsItsSecondaryCode) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    diagaddwarn("01I01", ctx);
    sqseterrtext(-908, 111, "host");
    ASSERT_EQ(count_of(ctx), 2);
    EXPECT_EQ(diag_int(1, 11), -908);
    EXPECT_EQ(diag_int(2, 11), 111);
    EXPECT_STREQ(ctx->sqlstate, "08001");
  });
}

TEST_F(Diag, NinthRecordGrowsTheVectorAndKeepsTheFirstEight) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    ctxsetnames("srv", "conn1", ctx);
    // There is no clear between these calls, so they append: codes -1 to -8 fill the first eight
    // places exactly.
    for (int i = 1; i <= 8; i++) sqsetcode(-i);
    EXPECT_EQ(ctx->diagcap, 8);
    // Kept for comparison and not read through. Growing moves the vector to a new address, so a
    // pointer taken before a status call must be fetched again from the context.
    diagvec* before = ctx->diag;
    sqsetcode(-9);
    EXPECT_EQ(ctx->diagcap, 16);
    EXPECT_NE(ctx->diag, before);
    ASSERT_EQ(count_of(ctx), 9);
    for (int i = 1; i <= 9; i++) {
      EXPECT_EQ(diag_int(i, 11), -i);
      // The server and connection names are part of each record, so the move has to carry them
      // along with the codes. 256 leaves room for 255 characters and the NUL.
      EXPECT_EQ(rtrim(diag_text(i, 9, 256)), "srv");
      EXPECT_EQ(rtrim(diag_text(i, 10, 256)), "conn1");
    }
    // The next statement reuses the grown vector.
    rt_sqclrca(ctx);
    EXPECT_EQ(ctx->diagcap, 16);
    EXPECT_EQ(count_of(ctx), 0);
  });
}

// The warning bits select states from a column that depends on the kind of statement, and they
// come out from the lowest bit up. In the plain column 2 | 32 takes the second and sixth entries,
// 01003 and 01I11. The bits 64 and 128 record nothing. The vendor and connection marks select the
// same states.
TEST_F(Diag, ServerWarningWordsByColumn) {
  struct Case {
    int bits;
    int mark;  // 0 plain, 1 vendor statement, 2 connection statement
    std::vector<std::string> states;
  } cases[] = {
      {63, 0, {"01006", "01003", "01007", "01I05", "01I06", "01I11"}},
      {63, 1, {"01I01", "01I03", "01I04", "01I05", "01I06", "01I10"}},
      {63, 2, {"01I01", "01I03", "01I04", "01I05", "01I06", "01I10"}},
      {2 | 32, 0, {"01003", "01I11"}},
      {64 | 128, 0, {}},
  };
  on_new_thread([&] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    for (const Case& c : cases) {
      // The clear has to come before the marks, since it removes them, and the marks before
      // diagsrvwarn, which chooses its column by them.
      rt_sqclrca(ctx);
      if (c.mark == 1) diagvendor(ctx);
      if (c.mark == 2) diagconnflag(ctx);
      diagsrvwarn(c.bits, ctx);
      sqsetcode(0);
      std::vector<std::string> got = record_states();
      // With no warning recorded, sqsetcode(0) supplies the plain success record. The branch also
      // keeps states[0] from being read in an empty list.
      if (c.states.empty()) {
        EXPECT_EQ(got, std::vector<std::string>{"00000"});
      } else {
        EXPECT_EQ(got, c.states) << c.bits << " " << c.mark;
        EXPECT_EQ(std::string(ctx->sqlstate), c.states[0]);
      }
    }
    // The statement start clears both marks.
    rt_sqclrca(ctx);
    EXPECT_EQ(ctx->flags & CTX_VENDOR_WARN, 0);
    EXPECT_EQ(ctx->connstmt, 0);
  });
}

TEST_F(Diag, StatementItems) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    // Item 8, the row count of the statement, is taken from this field.
    ctx->sqlca->sqlerrd[2] = 77;
    sqsetcode(-206);
    int number = 0, rows = 0;
    char more[4] = "xyz";
    itemreq items[] = {{&number, 1, CINTTYPE, 4, 0},
                       {more, 2, CCHARTYPE, 4, 0},
                       {&rows, 8, CLONGTYPE, 4, 0},
                       {nullptr, 0, 0, 0, 0}};
    // A request that succeeds returns the statement's current code, here -206 and not 0. A nonzero
    // result is therefore no sign in itself that the request failed. Both entry points must agree,
    // and reading twice must not change the outcome.
    EXPECT_EQ(rt_iqgetdiag(items, -1), -206);
    EXPECT_EQ(_iqgetdiag(items, -1), -206);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(std::string(more), "N  ");  // char: blank-padded
    EXPECT_EQ(rows, 77);
  });
}

// Items are handled in list order and the first bad one ends the request: what was stored before
// it stays, what follows is not touched. Both later items share one variable, so -5 shows that
// neither was stored.
TEST_F(Diag, UnknownStatementItemStopsWithMinus489) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    sqsetcode(-206);
    int number = 0, after = -5;
    itemreq items[] = {{&number, 1, CINTTYPE, 4, 0},
                       {&after, 3, CINTTYPE, 4, 0},  // a record item
                       {&after, 1, CINTTYPE, 4, 0},
                       {nullptr, 0, 0, 0, 0}};
    EXPECT_EQ(rt_iqgetdiag(items, -1), -1);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(after, -5);
    // The failure changes the current code and SQLSTATE but appends no record, so the diagnostics
    // of the failed statement can still be read afterwards.
    EXPECT_EQ(*ctx->sqlcode, -489);
    EXPECT_STREQ(ctx->sqlstate, "IX000");
    EXPECT_EQ(count_of(ctx), 1);  // no record for the failure
  });
}

TEST_F(Diag, RecordNumberOutOfRangeStoresNothing) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    // The statement has one record, so 1 is the sole valid record number and -1 means the
    // statement itself. The list holds the neighbours of both and far values at either end.
    for (int index : {0, 2, 3, -2, -32768, 2147483647}) {
      // The failed request leaves -489 as the current code, so the status has to be set up again
      // for the next number.
      rt_sqclrca(ctx);
      sqsetcode(-206);
      char state[6] = "-----";
      itemreq items[] = {{state, 3, CCHARTYPE, 6, 0}, {nullptr, 0, 0, 0, 0}};
      EXPECT_EQ(rt_iqgetdiag(items, index), -1) << index;
      EXPECT_STREQ(state, "-----");
      EXPECT_EQ(*ctx->sqlcode, -489);
      EXPECT_STREQ(ctx->sqlstate, "IX000");
      EXPECT_EQ(count_of(ctx), 1);
    }
    rt_sqclrca(ctx);
    // A null item list fails in the same way as a bad record number, even where the index itself
    // is valid.
    EXPECT_EQ(rt_iqgetdiag(nullptr, -1), -1);
    EXPECT_EQ(*ctx->sqlcode, -489);
  });
}

// Three records with different origins are appended first and read afterwards. Since the names are
// reset before the last status, records 1 and 2 can show theirs only if the names were copied when
// the record was made.
TEST_F(Diag, RecordItems) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    ctxsetnames("ol_srv1", "c-one", ctx);
    sqsetcode(-428);                  // listed with a message number
    sqseterrtext(-908, 0, "hostx");   // listed without one
    ctxsetnames(nullptr, nullptr, ctx);
    // This call gives no parameter, but the "hostx" of the preceding sqseterrtext is still in
    // place and goes into this record too. That is why the third case expects it.
    sqsetcode(-207);                  // not listed
    ASSERT_EQ(count_of(ctx), 3);

    // The origins follow the message number of the table: code -428 has number 428 and reports ISO
    // 9075 twice, while a code without a number reports IX and IX000. The message is then looked
    // up under the code itself, as with -908.
    struct Case {
      int index;
      const char* state;
      const char* cls;
      const char* sub;
      int code;
      const char* server;
      const char* conn;
      int msgno;          // the message whose text and length are read
      const char* param;  // the record's message parameter (sqlerrm at the time)
    } cases[] = {
        {1, "07009", "ISO 9075", "ISO 9075", -428, "ol_srv1", "c-one", 428, ""},
        {2, "08001", "IX", "IX000", -908, "ol_srv1", "c-one", -908, "hostx"},
        {3, "IX000", "IX", "IX000", -207, "", "", -207, "hostx"},
    };
    for (const Case& c : cases) {
      char state[6], cls[20], sub[20], text[512], server[256], conn[256];
      // The variable untouched receives items 8 and 12, which a record request accepts without
      // storing anything. If either wrote a value, or stopped the request, the checks below would
      // fail.
      int len = -1, code = 0, untouched = 99;
      itemreq items[] = {{state, 3, CCHARTYPE, 6, 0},     {cls, 4, CSTRINGTYPE, 20, 0},
                         {sub, 5, CSTRINGTYPE, 20, 0},    {text, 6, CSTRINGTYPE, 512, 0},
                         {&len, 7, CINTTYPE, 4, 0},       {&untouched, 8, CINTTYPE, 4, 0},
                         {server, 9, CSTRINGTYPE, 256, 0}, {conn, 10, CSTRINGTYPE, 256, 0},
                         {&code, 11, CLONGTYPE, 4, 0},    {&untouched, 12, CINTTYPE, 4, 0},
                         {nullptr, 0, 0, 0, 0}};
      // The result is the current code of the context, -207, whichever record is read; the
      // record's own code comes from item 11.
      EXPECT_EQ(rt_iqgetdiag(items, c.index), -207) << c.index;
      EXPECT_STREQ(state, c.state);
      EXPECT_STREQ(cls, c.cls);
      EXPECT_STREQ(sub, c.sub);
      EXPECT_EQ(code, c.code);
      EXPECT_STREQ(server, c.server);
      EXPECT_STREQ(conn, c.conn);
      EXPECT_EQ(untouched, 99);

      // The message layer is the oracle for the texts.
      char want[512];
      int wantlen = 0;
      int rc = msgtext(c.msgno, want, 512, &wantlen, nullptr);
      // The length from msgtext is kept for 0 and -1232. For another result the text in the buffer
      // is measured instead.
      if (rc != 0 && rc != -1232) wantlen = static_cast<int>(strlen(want));
      std::string w = want;
      // The length counts the text handed out, which drops a final newline.
      if (!w.empty() && w.back() == '\n') {
        w.pop_back();
        // The length is lowered only if it counted the newline. "abc\n" with length 4 becomes
        // "abc" with 3, while a length that was already 3 stays.
        if (wantlen == static_cast<int>(w.size()) + 1) wantlen--;
      }
      // Only the text is replaced. The expected length is left as it was, so item 7 is held to the
      // length of the message before the parameter is put in.
      if (c.param[0] != '\0') {  // rebuilt from the text of the record's code
        char built[qvr::kSubstOut];
        msgsubst(c.code, built, c.param);
        w = built;
      }
      // The expected text is trimmed because a CSTRINGTYPE variable is handed out without trailing
      // blanks; the text received is compared as it is.
      EXPECT_EQ(std::string(text), rtrim(w)) << c.index;
      EXPECT_EQ(len, wantlen) << c.index;
    }
  });
}

// The name fields hold 255 characters and a NUL, so 300 characters lose 45. Read into char[300],
// the name is followed by 44 blanks and the NUL: 255 + 44 + 1 = 300.
TEST_F(Diag, NamesAreCutToTheirFields) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    std::string longname(300, 's');
    ctxsetnames(longname.c_str(), "", ctx);
    EXPECT_EQ(strlen(ctx->servername), 255u);
    EXPECT_STREQ(ctx->connname, "");
    rt_sqclrca(ctx);
    sqsetcode(-206);
    EXPECT_EQ(diag_text(1, 9, 300), std::string(255, 's') + std::string(44, ' '));
  });
}

TEST_F(Diag, ItemsIntoHostVariablesOfEachKind) {
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    sqsetcode(-206);
    // CCHARTYPE pads up to a NUL in the last byte: five characters in 8 bytes give two blanks and
    // the NUL. CFIXCHARTYPE fills the whole length without a NUL. CSTRINGTYPE and CVCHARTYPE end
    // right after the text. Text that is too long is cut without an error, so length 4 keeps "42S"
    // and the call still returns -206.
    struct Case {
      int16_t item;
      int16_t ctype;
      int16_t length;
      std::string want;  // bytes expected in the host variable
    } cases[] = {
        {3, CCHARTYPE, 8, std::string("42S02  \0", 8)},
        {3, CCHARTYPE, 4, std::string("42S\0", 4)},
        {3, CFIXCHARTYPE, 7, std::string("42S02  ", 7)},
        {3, CFIXCHARTYPE, 3, std::string("42S", 3)},
        {3, CSTRINGTYPE, 8, std::string("42S02\0", 6)},
        {3, CVCHARTYPE, 8, std::string("42S02\0", 6)},
        {4, CSTRINGTYPE, 20, std::string("ISO 9075\0", 9)},
        {3, SQLCHAR, 8, std::string("42S02  \0", 8)},  // SQL codes name their C type
    };
    for (const Case& c : cases) {
      char buf[32];
      memset(buf, '#', sizeof buf);
      itemreq items[] = {{buf, c.item, c.ctype, c.length, 0}, {nullptr, 0, 0, 0, 0}};
      EXPECT_EQ(rt_iqgetdiag(items, 1), -206);
      // The length is passed because the expected bytes contain NULs, which would otherwise end
      // the comparison early.
      EXPECT_EQ(std::string(buf, c.want.size()), c.want) << c.ctype << "/" << c.length;
      EXPECT_EQ(buf[c.length], '#') << "wrote past the host variable";
    }
    // Numbers into short, long and double host variables.
    int16_t s = 0;
    int32_t l = 0;
    double d = 0;
    itemreq nums[] = {{&s, 11, CSHORTTYPE, 2, 0}, {&l, 11, CLONGTYPE, 4, 0},
                      {&d, 11, CDOUBLETYPE, 8, 0}, {nullptr, 0, 0, 0, 0}};
    EXPECT_EQ(rt_iqgetdiag(nums, 1), -206);
    EXPECT_EQ(s, -206);
    EXPECT_EQ(l, -206);
    EXPECT_EQ(d, -206.0);
  });
}

// Unlike a bad item number, which returns -1, a failed copy returns the code of its error, and
// that code also becomes the current one.
TEST_F(Diag, ItemsIntoHostVariablesThatCannotTakeThem) {
  struct Case {
    int16_t item;
    int16_t ctype;
    int16_t length;
    bool null_var;
    int code;
  } cases[] = {
      {1, CFILETYPE, 8, false, -1269},      // a number into a byte buffer
      {1, CLOCATORTYPE, 16, false, -1269},  // a number into a locator
      {4, CFLOATTYPE, 4, false, -1213},     // text that is no number
      {1, 250, 4, false, -486},             // COBOL code outside by-reference mode
      {1, -1, 4, false, -486},
      {1, 99, 4, false, -486},
      {3, CCHARTYPE, 0, false, -486},       // no room at all
      {1, CINTTYPE, 4, true, -402},
  };
  on_new_thread([&] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    for (const Case& c : cases) {
      rt_sqclrca(ctx);
      // Success gives a record 1 with state 00000, so the record items 3 and 4 have a source and
      // the failure can come only from the host variable.
      sqsetcode(0);
      char buf[32];
      memset(buf, '#', sizeof buf);
      itemreq items[] = {{c.null_var ? nullptr : buf, c.item, c.ctype, c.length, 0},
                         {nullptr, 0, 0, 0, 0}};
      // Item 1 belongs to the statement and the other items used here to a record, so the index
      // has to follow the item.
      int index = c.item == 1 ? -1 : 1;
      EXPECT_EQ(rt_iqgetdiag(items, index), c.code) << c.ctype;
      EXPECT_EQ(*ctx->sqlcode, c.code);
      EXPECT_EQ(buf[0], '#');
    }
  });
}

// INT32_MIN is the null of an int and becomes -32768, the null of a short, so the smallest real
// short is -32767. 32768 is 0x8000, whose low 16 bits are that same null pattern; only the result
// -1214 tells them apart. As text, 123456 needs six digits but char[6] has room for five, so five
// stars are stored. The byte strings assume low byte first.
TEST(HostCopy, IntegersAndTheirLimits) {
  struct Case {
    int32_t v;
    int16_t ctype;
    int16_t length;
    int rc;
    std::string want;
  } cases[] = {
      {32767, CSHORTTYPE, 2, 0, std::string("\xff\x7f", 2)},
      {-32767, CSHORTTYPE, 2, 0, std::string("\x01\x80", 2)},
      {32768, CSHORTTYPE, 2, -1214, std::string("\x00\x80", 2)},  // the low 16 bits, with the error
      {INT32_MIN, CSHORTTYPE, 2, 0, std::string("\x00\x80", 2)},  // null stays null
      {1234, CCHARTYPE, 6, 0, std::string("1234 \0", 6)},
      {-1234, CFIXCHARTYPE, 5, 0, "-1234"},
      {123456, CCHARTYPE, 6, -1207, std::string("*****\0", 6)},  // a field of '*' 
  };
  for (const Case& c : cases) {
    char buf[16];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(sqhostcopy(&c.v, CINTTYPE, 4, buf, c.ctype, c.length), c.rc) << c.v;
    EXPECT_EQ(std::string(buf, c.want.size()), c.want) << c.v;
    EXPECT_EQ(buf[c.length], '#');
  }
}

// The character after '%' is not looked at: the first directive takes the parameter, later ones
// vanish. So "%%" gives the parameter, a lone '%' at the end is dropped, and a null parameter
// counts as empty. The result is the length without the NUL.
TEST(SubstParam, DirectivesAndLimits) {
  struct Case {
    const char* text;
    const char* param;
    std::string want;
  } cases[] = {
      {"The table %s is not in the database.", "orders", "The table orders is not in the database."},
      {"%s and %d and %s", "P", "P and  and "},
      {"no directive", "P", "no directive"},
      {"ends in %", "P", "ends in "},
      {"%", "P", ""},
      {"%%", "P", "P"},
      {"x%s", nullptr, "x"},
      {"", "P", ""},
  };
  for (const Case& c : cases) {
    char out[qvr::kSubstOut + 16];
    memset(out, '#', sizeof out);
    int n = qvr::subst_param(c.text, c.param, out);
    EXPECT_EQ(std::string(out), c.want) << c.text;
    EXPECT_EQ(n, static_cast<int>(c.want.size()));
  }
}

// The limit covers text and parameter together. With 100 characters in front, 260 bytes of the
// parameter fit and the text behind it is lost.
TEST(SubstParam, NeverPast360Bytes) {
  std::string big(500, 'p');
  struct Case {
    std::string text;
    std::string param;
    size_t want;
  } cases[] = {
      {"%s", big, 360},
      {std::string(400, 't'), "", 360},
      {std::string(100, 't') + "%s" + std::string(100, 'u'), big, 360},
      {std::string(359, 't') + "%s", "ab", 360},
      {std::string(360, 't') + "%s", "ab", 360},
  };
  for (const Case& c : cases) {
    char out[qvr::kSubstOut + 16];
    memset(out, '#', sizeof out);
    int n = qvr::subst_param(c.text.c_str(), c.param.c_str(), out);
    EXPECT_EQ(static_cast<size_t>(n), c.want);
    EXPECT_EQ(strlen(out), c.want);
    EXPECT_EQ(out[qvr::kSubstOut], '#');
  }
  char out[qvr::kSubstOut];
  // The buffer has no spare bytes this time. After 359 characters there is room for one more, so
  // the parameter "ab" is cut to "a".
  qvr::subst_param((std::string(359, 't') + "%s").c_str(), "ab", out);
  EXPECT_EQ(std::string(out), std::string(359, 't') + "a");
}

// ---- the SQLSTATE table file ----

TEST_F(Diag, LookupByCodeAndWarningState) {
  on_new_thread([] {
    ASSERT_NE(sqgetctx(), nullptr);
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, and
    // negating it would give a wider type.
    struct Case {
      int code;
      const char* state;
      const char* out;
      int msgno;
    } cases[] = {
        {0, "", "00000", 0},        {0, "01I01", "01I01", 36106}, {0, "01007", "01007", 36117},
        {0, "01I10", "01I10", 36001}, {0, "01ZZZ", "01ZZZ", 0},  {100, "", "02000", 100},
        {-428, "", "07009", 428},   {-428, "01I01", "07009", 428}, {-25582, "", "08004", 0},
        {-25583, "", "IX000", 0},   {101, "", "IX000", 0},         {-2147483647 - 1, "", "IX000", 0},
    };
    for (const Case& c : cases) {
      char out[6] = "?????";
      EXPECT_EQ(sqlstatefind(out, c.code, c.state), c.msgno) << c.code << c.state;
      EXPECT_STREQ(out, c.out);
    }
  });
}

TEST_F(Diag, MalformedTableFilesAreRefusedAndRetried) {
  std::string good = pam_bytes(qvr::test::standard_records());
  // A file that cannot be found gives -461, one that is refused -498. The count is four bytes
  // long, so eight bytes end in the middle of it. 32768 is one above the largest count accepted.
  struct Case {
    const char* what;
    bool missing;
    std::string bytes;
    int code;
  } cases[] = {
      {"missing", true, "", -461},
      {"empty file", false, "", -498},
      {"wrong magic", false, pam_bytes(qvr::test::standard_records(), -1, "qvrx01"), -498},
      {"short magic", false, "qvr", -498},
      {"no count", false, std::string("qvrx00\0\0", 8), -498},
      {"count above 32767", false, pam_bytes({{0, 0, "00000"}}, 32768), -498},
      {"count 0xFFFFFFFF", false, pam_bytes({{0, 0, "00000"}}, 0xFFFFFFFFLL), -498},
  };
  for (Case& c : cases) {
    // Drops the loaded table, so the next lookup has to read the file. Without it the cases would
    // be answered from the table of the case before.
    qvr::sqlstatereset();
    if (c.missing) {
      install_.remove_table();
    } else {
      install_.write_table(c.bytes);
    }
    on_new_thread([&] {
      sqlctx* ctx = sqgetctx();
      ASSERT_NE(ctx, nullptr);
      rt_sqclrca(ctx);
      // The load error takes the place of the code that was set, while the record of that code is
      // still appended.
      EXPECT_EQ(sqsetcode(-206), c.code) << c.what;
      EXPECT_STREQ(ctx->sqlstate, "IX000") << c.what;
      EXPECT_EQ(count_of(ctx), 1) << c.what;  // the error's record; none for the failure
      char out[6] = "?????";
      EXPECT_EQ(sqlstatefind(out, -206, ""), -1);
      EXPECT_STREQ(out, "?????");
      // Put right, the next lookup loads it.
      install_.write_table(good);
      rt_sqclrca(ctx);
      EXPECT_EQ(sqsetcode(-206), -206) << c.what;
      EXPECT_STREQ(ctx->sqlstate, "42S02") << c.what;
    });
  }
}

TEST_F(Diag, ShortAndLongCountsLoadOnlyTheRecordsPresent) {
  std::vector<PamRecord> recs = {{100, 100, "02000"}, {0, 0, "00000"}, {-206, 206, "42S02"},
                                 {-400, 0, "24000"}};
  // What is loaded is limited by both the count and the bytes. The cut file has 10 + 3 * 13 + 7 =
  // 56 bytes: the header, three whole records and a piece of the fourth, which is left out.
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> want;  // states of 100, 0, -206, -400
  } cases[] = {
      {"count below the records", pam_bytes(recs, 2), {"02000", "00000", "IX000", "IX000"}},
      {"count past the end", pam_bytes(recs, 9), {"02000", "00000", "42S02", "24000"}},
      {"last record cut", pam_bytes(recs).substr(0, 10 + 3 * 13 + 7),
       {"02000", "00000", "42S02", "IX000"}},
      {"count 0", pam_bytes(recs, 0), {"IX000", "IX000", "IX000", "IX000"}},
      {"header only", pam_bytes({}, 5), {"IX000", "IX000", "IX000", "IX000"}},
  };
  for (Case& c : cases) {
    qvr::sqlstatereset();
    install_.write_table(c.bytes);
    on_new_thread([&] {
      ASSERT_NE(sqgetctx(), nullptr);
      int codes[] = {100, 0, -206, -400};
      for (int i = 0; i < 4; i++) {
        char out[6] = "?????";
        // A table without entries is still a loaded table, so a missing code gives 0 and IX000. -1
        // is kept for a table that could not be loaded.
        EXPECT_GE(sqlstatefind(out, codes[i], ""), 0) << c.what;
        EXPECT_EQ(std::string(out), c.want[static_cast<size_t>(i)]) << c.what << " " << codes[i];
      }
    });
  }
}

TEST(SqlstateParse, EveryPrefixOfAFileParsesOrIsRefused) {
  std::string file = pam_bytes(qvr::test::standard_records());
  for (size_t n = 0; n <= file.size(); n++) {
    // A vector of exactly n bytes, so that a read beyond the prefix leaves the vector instead of
    // finding the rest of the file.
    std::vector<unsigned char> bytes(file.begin(), file.begin() + static_cast<long>(n));
    qvr::sqlstate_table t{};
    int rc = qvr::sqlstate_parse(bytes.data(), bytes.size(), &t);
    if (n < 10) {
      EXPECT_EQ(rc, -498) << n;
      EXPECT_EQ(t.entries, nullptr);
      continue;
    }
    ASSERT_EQ(rc, 0) << n;
    // The header takes 10 bytes and a record 13, with a partial record ignored: 35 bytes give 25 /
    // 13 = 1 entry and 36 bytes give 2.
    EXPECT_EQ(t.count, static_cast<int>((n - 10) / 13)) << n;
    for (int i = 0; i < t.count; i++) {
      const PamRecord& r = qvr::test::standard_records()[static_cast<size_t>(i)];
      EXPECT_EQ(t.entries[i].sqlcode, r.code);
      EXPECT_EQ(t.entries[i].msgno, static_cast<int32_t>(r.msgno));
      EXPECT_STREQ(t.entries[i].state, r.state);
      EXPECT_EQ(qvr::sqlstate_search(t, r.code), i);
    }
    qvr::sqlstate_tablefree(&t);
  }
}

TEST(SqlstateParse, SearchFindsEveryEntryOfALargeTable) {
  std::vector<PamRecord> recs;
  // Codes fall from 16383 to -16383, in the same descending order as the other tables here, and
  // 32767 records is the largest count accepted. The checks below take both ends and the codes
  // just outside them.
  for (int i = 0; i < 32767; i++) recs.push_back({16383 - i, static_cast<uint32_t>(i), "ABCDE"});
  std::string file = pam_bytes(recs);
  qvr::sqlstate_table t{};
  ASSERT_EQ(qvr::sqlstate_parse(reinterpret_cast<const unsigned char*>(file.data()), file.size(), &t), 0);
  ASSERT_EQ(t.count, 32767);
  for (int i = 0; i < 32767; i += 97) EXPECT_EQ(qvr::sqlstate_search(t, 16383 - i), i);
  EXPECT_EQ(qvr::sqlstate_search(t, 16383), 0);
  EXPECT_EQ(qvr::sqlstate_search(t, 16383 - 32766), 32766);
  EXPECT_EQ(qvr::sqlstate_search(t, 16384), -1);
  EXPECT_EQ(qvr::sqlstate_search(t, -16384), -1);
  qvr::sqlstate_tablefree(&t);
}

TEST_F(Diag, InstalledTableLoadsWhenTheBuildMadeOne) {
  std::string dist = QVR_TEST_DIST;
  if (access((dist + "/msg/qvrxmsg.pam").c_str(), R_OK) != 0)
    GTEST_SKIP() << "no installed SQLSTATE table";
  set_dir(dist);
  // After the reset the next status has to load the table again, now from the directory just set.
  qvr::sqlstatereset();
  on_new_thread([] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    rt_sqclrca(ctx);
    EXPECT_EQ(sqsetcode(0), 0);
    EXPECT_STREQ(ctx->sqlstate, "00000");
    EXPECT_EQ(sqsetcode(100), 100);
    EXPECT_STREQ(ctx->sqlstate, "02000");
  });
}

}  // namespace

namespace {

// A table file written by Python's struct module (the fuzz seed "valid"):
// an encoder we did not write.
TEST(SqlstateParse, FileWrittenByPythonStruct) {
  std::string path = std::string(QVR_TEST_SRC) + "/fuzz/corpus/sqlstate/valid";
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << path;
  std::vector<unsigned char> bytes(4096);
  // The parser gets the number of bytes read, not the 4096 of the buffer, so the zeros behind the
  // file are not taken for data.
  size_t n = fread(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  qvr::sqlstate_table t{};
  ASSERT_EQ(qvr::sqlstate_parse(bytes.data(), n, &t), 0);
  ASSERT_EQ(t.count, 5);
  struct Case {
    int32_t code;
    const char* state;
    int32_t msgno;
  } cases[] = {{100, "02000", 100}, {0, "00000", 0}, {-206, "42S02", 206}, {-400, "24000", 0},
               {-428, "07009", 428}};
  for (const Case& c : cases) {
    int i = qvr::sqlstate_search(t, c.code);
    ASSERT_GE(i, 0) << c.code;
    EXPECT_STREQ(t.entries[i].state, c.state);
    EXPECT_EQ(t.entries[i].msgno, c.msgno);
  }
  // -401 lies between the neighbours -400 and -428, so the search must end without a match inside
  // the table, not at its edge.
  EXPECT_EQ(qvr::sqlstate_search(t, -401), -1);
  qvr::sqlstate_tablefree(&t);
}

}  // namespace

namespace {

// The records of the installed SQLSTATE table, read straight from the file's
// bytes: "qvrx00", a 4-byte big-endian count, 13-byte records.
struct InstalledRow {
  int32_t code;
  int32_t msgno;
  std::string state;
};
// Reads the file without sqlstate_parse, so that a mistake there is not repeated in the expected
// values. An absent or unfit file gives no rows.
std::vector<InstalledRow> installed_rows() {
  std::vector<InstalledRow> rows;
  std::optional<std::string> file = qvr::test::read_file(std::string(QVR_TEST_DIST) + "/msg/qvrxmsg.pam");
  if (!file) return rows;
  const std::string& bytes = *file;
  // The bytes go through unsigned char first. Where char is signed, a byte such as 0xFF would
  // otherwise spread ones over the upper bits. -206 is stored as FF FF FF 32.
  auto be32 = [&](size_t at) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
                                static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])));
  };
  if (bytes.size() < 10 || bytes.compare(0, 6, "qvrx00") != 0) return rows;
  size_t count = static_cast<size_t>(be32(6));
  // The size check also bounds a count that is too high or negative, which becomes a huge size_t.
  // A row is the code, the message number and five state characters: 4 + 4 + 5 = 13 bytes.
  for (size_t i = 0; i < count && 10 + (i + 1) * 13 <= bytes.size(); i++) {
    size_t at = 10 + i * 13;
    rows.push_back({be32(at), be32(at + 4), bytes.substr(at + 8, 5)});
  }
  return rows;
}

// Every row of the installed table, as GET DIAGNOSTICS reports it: the
// row's SQLSTATE, origins by its message number, a message text of its own
// (not the unknown-number fallback) and a length that counts that text.
TEST_F(Diag, EveryInstalledRowThroughGetDiagnostics) {
  std::vector<InstalledRow> rows = installed_rows();
  // Here a missing table is a failure, whereas the shorter test of the installed table skips.
  ASSERT_FALSE(rows.empty());
  set_dir(QVR_TEST_DIST);
  qvr::sqlstatereset();
  on_new_thread([&] {
    sqlctx* ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
    for (const InstalledRow& r : rows) {
      SCOPED_TRACE(r.code);
      rt_sqclrca(ctx);
      sqsetcode(r.code);
      char state[6] = {}, cls[21] = {}, text[513] = {};
      int len = -1;
      int32_t code = 0;
      itemreq items[] = {{state, 3, CCHARTYPE, 6, 0},      {cls, 4, CCHARTYPE, 21, 0},
                         {text, 6, CCHARTYPE, 513, 0},     {&len, 7, CINTTYPE, 4, 0},
                         {&code, 11, CLONGTYPE, 4, 0},     {nullptr, 0, 0, 0, 0}};
      ASSERT_EQ(rt_iqgetdiag(items, 1), r.code);
      EXPECT_EQ(std::string(state), r.state);
      EXPECT_EQ(std::string(fnsqlstate()), r.state);
      EXPECT_EQ(rtrim(cls), r.msgno != 0 ? "ISO 9075" : "IX");
      EXPECT_EQ(code, r.code);
      std::string t = rtrim(text);
      EXPECT_FALSE(t.empty());
      // Searching backwards from position 0 can match only there, so this tests for a text that
      // begins with these words.
      EXPECT_EQ(t.rfind("Unknown error message number", 0), std::string::npos) << t;
      EXPECT_EQ(t.find('\n'), std::string::npos) << t;
      EXPECT_EQ(len, static_cast<int>(t.size())) << t;
    }
  });
}

}  // namespace
