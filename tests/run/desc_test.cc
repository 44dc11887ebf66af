// Tests of the named system descriptors: ALLOCATE, DEALLOCATE, GET and SET
// DESCRIPTOR with their error codes, the name hash, value moves between host
// variables and item buffers, thread-private names and allocation failures.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "qvrrun/desc.h"
#include "runtime/core/cxlib.h"
#include "runtime/sql/desc.h"
#include "runtime/core/diag.h"
#include "runtime/env/env.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "values/number/rtypes.h"
#include "qvrrun/values.h"
#include "qvrrun/hostvar.h"
#include "tests/support/alloc_fail.h"

namespace {

itemreq item(int16_t code, void* host, int16_t ctype, int16_t len) {
  itemreq r{};
  r.hostvar = host;
  r.item = code;
  r.ctype = ctype;
  r.length = len;
  return r;
}
// The end of a SET list (C type 0) and of a GET list (item code 0).
itemreq setend() { return item(0, nullptr, 0, 0); }
itemreq getend() { return item(0, nullptr, CINTTYPE, 4); }

class Desc : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST);  // SQLSTATE table for the status setter
    valstateget()->qvrdir = nullptr;  // forget a directory an earlier test cached
    ctx = sqgetctx();
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override { descfreeall(ctx); }
  sqlitem_t* itemof(const char* name, int i) { return &descfind(name, ctx)->sqlvar[i - 1]; }
  // SET of type and length (and data when given) on item i.
  int settype(const char* name, int i, int type, int len) {
    int t = type, l = len;
    itemreq r[] = {item(DI_TYPE, &t, CINTTYPE, 4), item(DI_LENGTH, &l, CINTTYPE, 4), setend()};
    return rt_iqsetdesc(name, i, r, 0);
  }
  sqlctx* ctx = nullptr;
};

TEST(DescHash, KnownValues) {
  // abc is worked out in the rule's own example; the others by hand from it.
  struct {
    const char* name;
    uint16_t hash;
  } cases[] = {{"abc", 2019}, {"d1", 1649}, {"sqlda", 2225}, {"descriptor_name_18", 2088}, {"", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(strhash(c.name), c.hash) << c.name;
  }
  EXPECT_EQ(strhash("abc") % 13, 4);
  EXPECT_EQ(strhash("\xff"), 255);  // bytes are taken unsigned
}

TEST(DescHash, TableAddFindDelete) {
  EXPECT_EQ(strhashnew(0), nullptr);
  EXPECT_EQ(strhashnew(-3), nullptr);
  desctab* t = strhashnew(13);
  ASSERT_NE(t, nullptr);
  char n1[] = "abc", n2[] = "d1", n3[] = "abc ";
  descentry e1{n1, nullptr}, e2{n2, nullptr}, e3{n3, nullptr};
  EXPECT_EQ(strhashadd(t, &e1), 1);
  EXPECT_EQ(strhashadd(t, &e2), 1);
  EXPECT_EQ(strhashadd(t, &e3), 1);
  EXPECT_EQ(strhashfind(t, "abc"), &e1);
  EXPECT_EQ(strhashfind(t, "abc "), &e3);  // exact comparison
  EXPECT_EQ(strhashfind(t, "ab"), nullptr);
  EXPECT_EQ(strhashdel(t, "abc"), &e1);
  EXPECT_EQ(strhashfind(t, "abc"), nullptr);
  EXPECT_EQ(strhashdel(t, "abc"), nullptr);
  EXPECT_EQ(strhashfind(t, "d1"), &e2);
  strhashfree(t);
}

TEST_F(Desc, AllocateMakesTheBlock) {
  ASSERT_EQ(rt_iqalloc("d1", 3), 0);
  sqlda_t* da = descfind("d1", ctx);
  ASSERT_NE(da, nullptr);
  EXPECT_EQ(da->sqld, 3);
  EXPECT_EQ(da->desc_occ, 3);
  EXPECT_STREQ(da->desc_name, "d1");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(da->sqlvar[i].sqltype, -1);
    EXPECT_EQ(da->sqlvar[i].sqlitype, -1);
    ASSERT_NE(da->sqlvar[i].sqlind, nullptr);
    EXPECT_EQ(*da->sqlvar[i].sqlind, -1);
    EXPECT_EQ(da->sqlvar[i].sqldata, nullptr);
  }
  EXPECT_NE(da->sqlvar[0].sqlind, da->sqlvar[1].sqlind);
  ASSERT_NE(ctx->diag, nullptr);
  EXPECT_EQ(ctx->diag->count, 1);  // GET DIAGNOSTICS sees the statement
  EXPECT_EQ(rt_iqalloc("d1", 3), -480);
  // A name is kept as given: trailing blanks make another descriptor.
  EXPECT_EQ(rt_iqalloc("d1  ", 1), 0);
  ASSERT_NE(descfind("d1  ", ctx), nullptr);
  EXPECT_EQ(descfind("d1  ", ctx)->desc_occ, 1);
  EXPECT_EQ(descfind("d1", ctx)->desc_occ, 3);
  EXPECT_EQ(rt_iqdealloc("d1  "), 0);
  EXPECT_EQ(descfind("d1", ctx)->desc_occ, 3);
  // Names are private to a thread.
  int other = 1;
  std::thread th([&] { other = _iqalloc("d1", 2); });
  th.join();
  EXPECT_EQ(other, 0);
}

TEST_F(Desc, StatementErrors) {
  struct Case {
    const char* name;
    int count;
    int code;
  } cases[] = {
      {"ok1", 0, -470},
      {"ok1", -5, -470},
      {"ok1", 40000, -470},  // more than the 16-bit counts hold
      {nullptr, 1, -471},
      {"", 1, -471},
      {"    ", 1, -471},
      {"abcdefghijklmnopqr", 1, 0},      // 18 characters
      {"abcdefghijklmnopqrs", 1, -483},  // 19
      {"abcdefghijklmnopq   ", 1, 0},    // 17 and blanks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt_iqalloc(c.name, c.count), c.code) << (c.name ? c.name : "(null)") << " " << c.count;
    EXPECT_EQ(*ctx->sqlcode, c.code);
  }
  EXPECT_EQ(rt_iqdealloc("nosuch"), -469);
  EXPECT_EQ(rt_iqdealloc(nullptr), -471);
  EXPECT_EQ(rt_iqdealloc(" "), -471);
  EXPECT_EQ(rt_iqdealloc("abcdefghijklmnopq"), -469);  // allocated with its blanks
  ASSERT_NE(descfind("abcdefghijklmnopq   ", ctx), nullptr);
  // The header holds the first 18 characters of the name as given.
  EXPECT_STREQ(descfind("abcdefghijklmnopq   ", ctx)->desc_name, "abcdefghijklmnopq ");
  EXPECT_EQ(rt_iqdealloc("abcdefghijklmnopq   "), 0);
  EXPECT_EQ(rt_iqdealloc("abcdefghijklmnopq   "), -469);
  int v = 0;
  itemreq g[] = {item(DI_TYPE, &v, CINTTYPE, 4), getend()};
  EXPECT_EQ(rt_iqgetdesc("nosuch", 1, g, 0), -469);
  EXPECT_EQ(rt_iqsetdesc("nosuch", 1, g, 0), -469);
}

TEST_F(Desc, DeallocateAndAllocateAgain) {
  ASSERT_EQ(rt_iqalloc("d2", 2), 0);
  ASSERT_EQ(settype("d2", 1, SQLCHAR, 5), 0);
  char name[] = "colname";
  itemreq r[] = {item(DI_NAME, name, CCHARTYPE, 8), setend()};
  ASSERT_EQ(rt_iqsetdesc("d2", 1, r, 0), 0);
  EXPECT_EQ(rt_iqdealloc("d2 "), -469);  // another name
  EXPECT_EQ(rt_iqdealloc("d2"), 0);     // buffers released (the leak check sees them)
  EXPECT_EQ(descfind("d2", ctx), nullptr);
  EXPECT_EQ(rt_iqalloc("d2", 4), 0);
  EXPECT_EQ(descfind("d2", ctx)->desc_occ, 4);
}

TEST_F(Desc, CountForms) {
  ASSERT_EQ(rt_iqalloc("c", 4), 0);
  int16_t n = 0;
  itemreq g[] = {item(DI_END, &n, CSHORTTYPE, 2)};
  EXPECT_EQ(rt_iqgetdesc("c", -1, g, 0), 0);
  EXPECT_EQ(n, 4);
  struct {
    int value;
    int code;
  } cases[] = {{0, -472}, {5, -472}, {-1, -472}, {1, 0}, {4, 0}, {2, 0}};
  for (const auto& c : cases) {
    int v = c.value;
    itemreq s[] = {item(DI_END, &v, CINTTYPE, 4)};
    EXPECT_EQ(rt_iqsetdesc("c", -1, s, 0), c.code) << c.value;
  }
  EXPECT_EQ(descfind("c", ctx)->sqld, 2);
  int v = 3;
  itemreq bad[] = {item(DI_TYPE, &v, CINTTYPE, 4), setend()};
  EXPECT_EQ(rt_iqsetdesc("c", -1, bad, 0), -472);  // an item code in the count form
  EXPECT_EQ(rt_iqgetdesc("c", -1, bad, 0), -472);
  for (int index : {0, 5, -2}) {
    EXPECT_EQ(rt_iqgetdesc("c", index, bad, 0), -472) << index;
    EXPECT_EQ(rt_iqsetdesc("c", index, bad, 0), -472) << index;
  }
}

TEST_F(Desc, CharLengthFromTheDataVariable) {
  ASSERT_EQ(rt_iqalloc("ch", 2), 0);
  int t = SQLCHAR;
  itemreq nolen[] = {item(DI_TYPE, &t, CINTTYPE, 4), setend()};
  EXPECT_EQ(rt_iqsetdesc("ch", 1, nolen, 0), -476);
  int len = 0;
  char host[11] = "hello";
  itemreq r[] = {item(DI_TYPE, &t, CINTTYPE, 4), item(DI_LENGTH, &len, CINTTYPE, 4),
                 item(DI_DATA, host, CCHARTYPE, 11), setend()};
  ASSERT_EQ(rt_iqsetdesc("ch", 2, r, 0), 0);
  sqlitem_t* it = itemof("ch", 2);
  EXPECT_EQ(it->sqllen, 10);
  EXPECT_EQ(it->sqltype, SQLCHAR);
  EXPECT_EQ(*it->sqlind, 0);
  EXPECT_EQ(std::string(it->sqldata, 11), std::string("hello     \0", 11));  // room for 11 bytes
  char out[12];
  memset(out, 'x', sizeof out);
  int16_t ind = 5;
  itemreq g[] = {item(DI_DATA, out, CSTRINGTYPE, 12), item(DI_INDICATOR, &ind, CSHORTTYPE, 2), getend()};
  EXPECT_EQ(rt_iqgetdesc("ch", 2, g, 0), 0);
  EXPECT_STREQ(out, "hello");
  EXPECT_EQ(ind, 0);
  // VARCHAR of 256 or more is refused; 255 is accepted.
  int vt = SQLVCHAR;
  int big = 256;
  itemreq v[] = {item(DI_TYPE, &vt, CINTTYPE, 4), item(DI_LENGTH, &big, CINTTYPE, 4), setend()};
  EXPECT_EQ(rt_iqsetdesc("ch", 1, v, 0), -650);
  big = 255;
  EXPECT_EQ(rt_iqsetdesc("ch", 1, v, 0), 0);
}

TEST_F(Desc, DecimalPrecisionAndScale) {
  ASSERT_EQ(rt_iqalloc("dec", 1), 0);
  int t = SQLDECIMAL, p = 10, s = 2;
  itemreq r[] = {item(DI_TYPE, &t, CINTTYPE, 4), item(DI_PRECISION, &p, CINTTYPE, 4),
                 item(DI_SCALE, &s, CINTTYPE, 4), setend()};
  ASSERT_EQ(rt_iqsetdesc("dec", 1, r, 0), 0);
  EXPECT_EQ(itemof("dec", 1)->sqllen, 0x0A02);
  int gp = 0, gs = 0, gt = 0;
  int16_t gl = 0;
  itemreq g[] = {item(DI_PRECISION, &gp, CINTTYPE, 4), item(DI_SCALE, &gs, CINTTYPE, 4),
                 item(DI_TYPE, &gt, CINTTYPE, 4), item(DI_LENGTH, &gl, CSHORTTYPE, 2), getend()};
  EXPECT_EQ(rt_iqgetdesc("dec", 1, g, 0), 0);
  EXPECT_EQ(gp, 10);
  EXPECT_EQ(gs, 2);
  EXPECT_EQ(gt, SQLDECIMAL);
  EXPECT_EQ(gl, 0x0A02);
  EXPECT_EQ(rt_iqgetdesc("dec", 1, g, 1), 0);
  EXPECT_EQ(gt, 3);  // X/Open DECIMAL
}

TEST_F(Desc, XOpenTypeCodes) {
  ASSERT_EQ(rt_iqalloc("x", 1), 0);
  struct {
    int sqltype;
    int xopen;  // -1: none
  } cases[] = {{SQLCHAR, 1},  {SQLSMINT, 5}, {SQLINT, 4},   {SQLFLOAT, 6},   {SQLDECIMAL, 3},
               {SQLDATE, -1}, {SQLMONEY, -1}, {SQLSERIAL, -1}, {SQLVCHAR, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sqltype);
    ASSERT_EQ(settype("x", 1, c.sqltype, 4), 0);
    int got = -99;
    itemreq g[] = {item(DI_TYPE, &got, CINTTYPE, 4), getend()};
    EXPECT_EQ(rt_iqgetdesc("x", 1, g, 1), c.xopen == -1 ? -473 : 0);
    if (c.xopen != -1) { EXPECT_EQ(got, c.xopen); }
    if (c.xopen != -1) {  // and back through SET with X/Open numbering
      int x = c.xopen, l = 4;
      itemreq s[] = {item(DI_TYPE, &x, CINTTYPE, 4), item(DI_LENGTH, &l, CINTTYPE, 4), setend()};
      EXPECT_EQ(rt_iqsetdesc("x", 1, s, 1), 0);
      EXPECT_EQ(itemof("x", 1)->sqltype & 0xFF, c.sqltype);
    }
  }
  int x = 2;  // no SQL type has X/Open code 2
  itemreq s[] = {item(DI_TYPE, &x, CINTTYPE, 4), setend()};
  EXPECT_EQ(rt_iqsetdesc("x", 1, s, 1), -473);
}

TEST_F(Desc, GetStatementRules) {
  ASSERT_EQ(rt_iqalloc("g", 2), 0);
  ASSERT_EQ(settype("g", 1, SQLINT, 4), 0);
  int v = 0;
  itemreq data[] = {item(DI_DATA, &v, CINTTYPE, 4), getend()};
  EXPECT_EQ(rt_iqgetdesc("g", 1, data, 0), -475);  // null item, indicator not asked
  int16_t ind = 0;
  itemreq both[] = {item(DI_DATA, &v, CINTTYPE, 4), item(DI_INDICATOR, &ind, CSHORTTYPE, 2), getend()};
  EXPECT_EQ(rt_iqgetdesc("g", 1, both, 0), 0);
  EXPECT_EQ(ind, -1);
  itemreq unknown[] = {item(12, &v, CINTTYPE, 4), getend()};
  EXPECT_EQ(rt_iqgetdesc("g", 1, unknown, 0), -474);
  EXPECT_EQ(rt_iqsetdesc("g", 1, unknown, 0), -474);
  int nullable = -1;
  itemreq nl[] = {item(DI_NULLABLE, &nullable, CINTTYPE, 4), getend()};
  EXPECT_EQ(rt_iqgetdesc("g", 1, nl, 0), 0);
  EXPECT_EQ(nullable, 1);
  // A name longer than the host variable.
  char nm[] = "a_long_column";
  itemreq sn[] = {item(DI_NAME, nm, CSTRINGTYPE, 14), setend()};
  ASSERT_EQ(rt_iqsetdesc("g", 1, sn, 0), 0);
  char small[8];
  itemreq gn[] = {item(DI_NAME, small, CCHARTYPE, 8), getend()};
  EXPECT_EQ(rt_iqgetdesc("g", 1, gn, 0), -477);
  char fits[14];
  itemreq gn2[] = {item(DI_NAME, fits, CSTRINGTYPE, 14), getend()};
  EXPECT_EQ(rt_iqgetdesc("g", 1, gn2, 0), 0);
  EXPECT_STREQ(fits, "a_long_column");
  // An item that never had a type.
  int d = 5;
  itemreq only[] = {item(DI_DATA, &d, CINTTYPE, 4), setend()};
  EXPECT_EQ(rt_iqsetdesc("g", 2, only, 0), -478);
}

TEST_F(Desc, NullableAndNotNullFlag) {
  ASSERT_EQ(rt_iqalloc("n", 1), 0);
  int t = SQLSMINT, zero = 0;
  itemreq r[] = {item(DI_TYPE, &t, CINTTYPE, 4), item(DI_NULLABLE, &zero, CINTTYPE, 4), setend()};
  ASSERT_EQ(rt_iqsetdesc("n", 1, r, 0), 0);
  EXPECT_EQ(itemof("n", 1)->sqltype, SQLSMINT | 0x100);
  int nullable = -1;
  itemreq g[] = {item(DI_NULLABLE, &nullable, CINTTYPE, 4), getend()};
  EXPECT_EQ(rt_iqgetdesc("n", 1, g, 0), 0);
  EXPECT_EQ(nullable, 0);
}

// Values move between the character, integer and floating-point types; the
// moves of other types need conversions the runtime does not have yet and
// are refused.
TEST_F(Desc, ValueMoves) {
  ASSERT_EQ(rt_iqalloc("m", 3), 0);
  ASSERT_EQ(settype("m", 1, SQLINT, 4), 0);
  int32_t big = 123456;
  itemreq s1[] = {item(DI_DATA, &big, CLONGTYPE, 4), setend()};
  ASSERT_EQ(rt_iqsetdesc("m", 1, s1, 0), 0);
  struct {
    int16_t ctype;
    int16_t len;
    int code;
    std::string text;  // expected text for character types
  } gets[] = {
      {CSHORTTYPE, 2, -1214, ""},  {CSTRINGTYPE, 10, 0, "123456"},
      {CCHARTYPE, 9, 0, "123456  "}, {CFIXCHARTYPE, 8, 0, "123456  "},
      {CSTRINGTYPE, 6, -1207, "*****"}, {CDOUBLETYPE, 8, 0, ""},
  };
  for (const auto& g : gets) {
    SCOPED_TRACE(g.ctype);
    char buf[16];
    memset(buf, 0, sizeof buf);
    int16_t ind;
    itemreq r[] = {item(DI_DATA, buf, g.ctype, g.len), item(DI_INDICATOR, &ind, CSHORTTYPE, 2), getend()};
    EXPECT_EQ(rt_iqgetdesc("m", 1, r, 0), g.code);
    if (g.ctype == CDOUBLETYPE) {
      double d = 0;
      memcpy(&d, buf, sizeof d);
      EXPECT_EQ(d, 123456.0);
    } else if (g.code == 0 || !g.text.empty()) {
      EXPECT_EQ(std::string(buf, g.ctype == CFIXCHARTYPE ? g.len : strlen(buf)), g.text);
    }
  }
  ASSERT_EQ(settype("m", 2, SQLSMINT, 2), 0);
  struct {
    const char* text;
    int code;
    int16_t value;
  } sets[] = {{"  42 ", 0, 42}, {"-7", 0, -7}, {"4x", -1213, 0},
               {"", 0, -32768},  // an empty text is the null form
               {"40000", -1214, 0}};
  for (const auto& c : sets) {
    SCOPED_TRACE(c.text);
    char host[8] = {};
    strcpy(host, c.text);
    itemreq r[] = {item(DI_DATA, host, CSTRINGTYPE, 8), setend()};
    EXPECT_EQ(rt_iqsetdesc("m", 2, r, 0), c.code);
    if (c.code == 0) {
      int16_t v;
      memcpy(&v, itemof("m", 2)->sqldata, 2);
      EXPECT_EQ(v, c.value);
    }
  }
  ASSERT_EQ(settype("m", 3, SQLFLOAT, 8), 0);
  double d = 1.5;
  itemreq f[] = {item(DI_DATA, &d, CDOUBLETYPE, 8), setend()};
  EXPECT_EQ(rt_iqsetdesc("m", 3, f, 0), 0);
  double got = 0;
  memcpy(&got, itemof("m", 3)->sqldata, sizeof got);
  EXPECT_EQ(got, 1.5);
  // A double into a DECIMAL item.
  ASSERT_EQ(settype("m", 3, SQLDECIMAL, 0x0502), 0);
  EXPECT_EQ(rt_iqsetdesc("m", 3, f, 0), 0);
  dec_rec dv;
  memcpy(&dv, itemof("m", 3)->sqldata, sizeof dv);
  EXPECT_EQ(dv.exp, 1);
  EXPECT_EQ(dv.ndgts, 2);
  EXPECT_EQ(dv.dgts[0], 1);
  EXPECT_EQ(dv.dgts[1], 50);
  // A COBOL host type outside the by-reference entries is no host type.
  int16_t cob = 1;
  itemreq c[] = {item(DI_DATA, &cob, 201, 2), setend()};
  EXPECT_EQ(rt_iqsetdesc("m", 2, c, 0), -486);
}

// Setting only a name or an indicator keeps the value that is there.
TEST_F(Desc, LaterSetKeepsTheValue) {
  ASSERT_EQ(rt_iqalloc("k", 1), 0);
  ASSERT_EQ(settype("k", 1, SQLINT, 4), 0);
  int v = 99;
  itemreq s1[] = {item(DI_DATA, &v, CINTTYPE, 4), setend()};
  ASSERT_EQ(rt_iqsetdesc("k", 1, s1, 0), 0);
  char nm[] = "c1";
  itemreq s2[] = {item(DI_NAME, nm, CSTRINGTYPE, 3), setend()};
  ASSERT_EQ(rt_iqsetdesc("k", 1, s2, 0), 0);
  int got = 0;
  int16_t ind = -9;
  itemreq g[] = {item(DI_DATA, &got, CINTTYPE, 4), item(DI_INDICATOR, &ind, CSHORTTYPE, 2), getend()};
  EXPECT_EQ(rt_iqgetdesc("k", 1, g, 0), 0);
  EXPECT_EQ(got, 99);
  EXPECT_EQ(ind, 0);
}

// Indicator fields: type, length and data of a user-defined indicator.
TEST_F(Desc, IndicatorData) {
  ASSERT_EQ(rt_iqalloc("i", 1), 0);
  int t = SQLINT, l = 4, it = SQLCHAR, il = 0;
  char idat[6] = "abc";
  itemreq r[] = {item(DI_TYPE, &t, CINTTYPE, 4), item(DI_LENGTH, &l, CINTTYPE, 4),
                 item(DI_ITYPE, &it, CINTTYPE, 4), item(DI_ILENGTH, &il, CINTTYPE, 4),
                 item(DI_IDATA, idat, CCHARTYPE, 6), setend()};
  ASSERT_EQ(rt_iqsetdesc("i", 1, r, 0), 0);
  sqlitem_t* x = itemof("i", 1);
  EXPECT_EQ(x->sqlitype, SQLCHAR);
  EXPECT_EQ(x->sqlilen, 5);
  char out[8] = {};
  int16_t gl = 0;
  int gt = 0;
  itemreq g[] = {item(DI_IDATA, out, CSTRINGTYPE, 8), item(DI_ILENGTH, &gl, CSHORTTYPE, 2),
                 item(DI_ITYPE, &gt, CINTTYPE, 4), getend()};
  EXPECT_EQ(rt_iqgetdesc("i", 1, g, 0), 0);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(gl, 5);
  EXPECT_EQ(gt, SQLCHAR);
  int it2 = SQLCHAR;
  itemreq noil[] = {item(DI_ITYPE, &it2, CINTTYPE, 4), setend()};
  EXPECT_EQ(rt_iqsetdesc("i", 1, noil, 0), -476);
}

// Descriptors left at thread exit are released with the thread (the leak
// check of the sanitizer build sees any that are not).
TEST(DescThreads, ThreadExitReleasesDescriptors) {
  std::thread th([] {
    EXPECT_EQ(rt_iqalloc("left", 5), 0);
    int t = SQLCHAR, l = 30;
    itemreq r[] = {item(DI_TYPE, &t, CINTTYPE, 4), item(DI_LENGTH, &l, CINTTYPE, 4), setend()};
    EXPECT_EQ(rt_iqsetdesc("left", 2, r, 0), 0);
  });
  th.join();
}

// Allocation failures: the Nth allocation of the statement fails.
TEST_F(Desc, AllocationFailures) {
  // ALLOCATE of a fresh thread's first descriptor makes the block, the
  // table, its buckets, the entry, the name copy and the node.
  long failures = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    descfreeall(ctx);
    rt_sqclrca(ctx);  // diagnostics vector in place before counting
    int rc;
    bool refused;
    {
      auto fail = qvr::test::AllocFail::runtime(n);
      rc = rt_iqalloc("af", 2);
      refused = fail.failed();
    }
    if (!refused) {
      EXPECT_EQ(rc, 0);  // fewer allocations than n: nothing failed
      break;
    }
    EXPECT_EQ(rc, -406);
    ++failures;
    EXPECT_EQ(descfind("af", ctx), nullptr);
    EXPECT_EQ(rt_iqalloc("af", 2), 0);  // nothing half-registered is left
  }
  EXPECT_EQ(failures, 6);
  // A failing name buffer in SET ends the statement with -406.
  ASSERT_EQ(settype("af", 1, SQLINT, 4), 0);
  char nm[] = "x";
  itemreq r[] = {item(DI_NAME, nm, CSTRINGTYPE, 2), setend()};
  int rc;
  {
    auto fail = qvr::test::AllocFail::runtime(1);
    rc = rt_iqsetdesc("af", 1, r, 0);
  }
  EXPECT_EQ(rc, -406);
}

TEST_F(Desc, ExportedEntriesReachTheStatements) {
  EXPECT_EQ(_iqalloc("e1", 1), 0);
  int16_t n = 0;
  itemreq g[] = {item(DI_END, &n, CSHORTTYPE, 2)};
  EXPECT_EQ(_iqgetdesc("e1", -1, g, 0), 0);
  EXPECT_EQ(n, 1);
  int one = 1;
  itemreq s[] = {item(DI_END, &one, CINTTYPE, 4)};
  EXPECT_EQ(_iqsetdesc("e1", -1, s, 0), 0);
  EXPECT_EQ(_iqdealloc("e1"), 0);
}

}  // namespace

namespace {

// DECIMAL, MONEY, DATETIME and INTERVAL items: SET from their own records,
// from numbers and from text (a DATETIME or INTERVAL variable with a length
// holds text read under that length as qualifier), GET into records and
// text.
TEST_F(Desc, DecimalLikeItems) {
  ASSERT_EQ(rt_iqalloc("v", 4), 0);
  ASSERT_EQ(settype("v", 1, SQLDECIMAL, 0x0802), 0);
  dec_rec in;
  ASSERT_EQ(deccvasc("-1234.5", 7, &in), 0);
  itemreq s1[] = {item(DI_DATA, &in, CDECIMALTYPE, 22), setend()};
  EXPECT_EQ(rt_iqsetdesc("v", 1, s1, 0), 0);
  char text[16];
  itemreq g1[] = {item(DI_DATA, text, CSTRINGTYPE, sizeof text), getend()};
  EXPECT_EQ(rt_iqgetdesc("v", 1, g1, 0), 0);
  EXPECT_STREQ(text, "-1234.50");
  ASSERT_EQ(settype("v", 2, SQLMONEY, 0x0802), 0);
  int32_t l = 77;
  itemreq s2[] = {item(DI_DATA, &l, CLONGTYPE, 4), setend()};
  EXPECT_EQ(rt_iqsetdesc("v", 2, s2, 0), 0);
  dec_rec out;
  itemreq g2[] = {item(DI_DATA, &out, CMONEYTYPE, 22), getend()};
  EXPECT_EQ(rt_iqgetdesc("v", 2, g2, 0), 0);
  int32_t back = 0;
  EXPECT_EQ(dectolong(&out, &back), 0);
  EXPECT_EQ(back, 77);

  ASSERT_EQ(settype("v", 3, SQLDTIME, 0x0E0A), 0);
  char dtext[] = "1999-12-31 10:11:12";
  itemreq s3[] = {item(DI_DATA, dtext, CDTIMETYPE, 0x0E0A), setend()};
  EXPECT_EQ(rt_iqsetdesc("v", 3, s3, 0), 0);
  dtime_rec dt{};
  itemreq g3[] = {item(DI_DATA, &dt, CDTIMETYPE, 0), getend()};
  EXPECT_EQ(rt_iqgetdesc("v", 3, g3, 0), 0);
  char b[48];
  EXPECT_EQ(rdtimestr(&dt.value, dt.qual, b), 0);
  EXPECT_STREQ(b, "1999-12-31 10:11:12");
  char bad[] = "1999-12";
  itemreq s3b[] = {item(DI_DATA, bad, CDTIMETYPE, 0x0E0A), setend()};
  EXPECT_EQ(rt_iqsetdesc("v", 3, s3b, 0), -1262);

  ASSERT_EQ(settype("v", 4, SQLINTERVAL, 0x0546), 0);
  char itext[] = "-5 10";
  itemreq s4[] = {item(DI_DATA, itext, CINVTYPE, 0x0546), setend()};
  EXPECT_EQ(rt_iqsetdesc("v", 4, s4, 0), 0);
  itemreq g4[] = {item(DI_DATA, text, CCHARTYPE, sizeof text), getend()};
  EXPECT_EQ(rt_iqgetdesc("v", 4, g4, 0), 0);
  EXPECT_STREQ(text, "  -5 10        ");
  // An INTERVAL record (length 0) goes in as it is.
  intv_rec iv{};
  iv.qual = 0x0546;
  ASSERT_EQ(rstrinv("7 01", &iv.value, iv.qual), 0);
  itemreq s4b[] = {item(DI_DATA, &iv, CINVTYPE, 0), setend()};
  EXPECT_EQ(rt_iqsetdesc("v", 4, s4b, 0), 0);
  itemreq g4b[] = {item(DI_DATA, text, CSTRINGTYPE, sizeof text), getend()};
  EXPECT_EQ(rt_iqgetdesc("v", 4, g4b, 0), 0);
  EXPECT_STREQ(text, "   7 01");
}

}  // namespace
