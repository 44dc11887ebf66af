// The by-reference entries for the COBOL sqlca, message texts, case
// conversion and numeric pictures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "foreign/byref/eco.h"
#include "foreign/byref/ecoval.h"
#include "qvrrun/status.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "tests/byref/byref_support.h"

namespace {

using byreftest::InField;
using byreftest::OutField;
using byreftest::pad;

using Bytes = std::vector<unsigned char>;

void le32(Bytes& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
}

TEST(EcoSqlca, CobolFormAfterAKnownError) {
  ASSERT_EQ(rt_sqclrca(sqgetctx()), 0);
  sqseterrtext(-206, -111, "customer");
  const sqlca_t* ca = fnsqlca();
  ASSERT_EQ(ca->sqlcode, -206);
  ASSERT_EQ(ca->sqlerrd[1], -111);

  // The 116 bytes worked out by hand: sqlcode, the message length as a
  // short, the message blank-padded to 70, then sqlerrp, sqlerrd and sqlwarn
  // as they stand.
  Bytes want(116, ' ');
  le32(want, 0, -206);                 // 32 FF FF FF
  want[4] = 8;                         // "customer"
  want[5] = 0;
  memcpy(want.data() + 6, "customer", 8);
  memcpy(want.data() + 76, ca->sqlerrp, 8);
  for (int i = 0; i < 6; ++i) le32(want, 84 + 4 * static_cast<size_t>(i), ca->sqlerrd[i]);
  memcpy(want.data() + 108, &ca->sqlwarn, 8);
  EXPECT_EQ(want[0], 0x32);
  EXPECT_EQ(want[88], 0x91);  // -111 in sqlerrd[1]

  Bytes got(116 + 8, 0xEE);
  ECO_GST(got.data());
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 116), want);
  EXPECT_EQ(got[116], 0xEE);  // nothing past the record

  Bytes got2(116, 0xEE);
  int code = 0, warn = 7;
  char state[6] = "?????";
  ECO_SQC(got2.data(), &code, &warn, state);
  EXPECT_EQ(got2, want);
  EXPECT_EQ(code, -206);
  EXPECT_EQ(warn, 0);
  EXPECT_EQ(std::string(state, 5), std::string(fnsqlstate(), 5));
}

TEST(EcoSqlca, LongMessageIsCutToSeventyAndWarningFlag) {
  ASSERT_EQ(rt_sqclrca(sqgetctx()), 0);
  std::string longtext(90, 'm');
  longtext[69] = 'Z';
  longtext[70] = 'Y';
  sqseterrtext(-201, 0, longtext.c_str());
  Bytes got(116, 0xEE);
  ECO_GST(got.data());
  EXPECT_EQ(got[4] | got[5] << 8, 70);
  EXPECT_EQ(got[6 + 69], 'Z');   // the 70th byte is the last message byte
  EXPECT_EQ(got[76], static_cast<unsigned char>(fnsqlca()->sqlerrp[0]));

  sqgetctx()->sqlca->sqlwarn.sqlwarn0 = 'W';
  int code = 0, warn = 0;
  char state[5];
  ECO_SQC(got.data(), &code, &warn, state);
  EXPECT_EQ(warn, 1);
  EXPECT_EQ(code, -201);
  ASSERT_EQ(rt_sqclrca(sqgetctx()), 0);
}

// The message text with its parameter: only the first "%s" takes it and
// "%%" is one '%'; nothing else of the text is a conversion.
TEST(EcoMessage, ParameterGoesInWithoutUsingTheTextAsAFormat) {
  struct Case {
    const char* text;
    const char* param;
    std::string want;
  } cases[] = {
      {"The table %s is not in the database.", "orders", "The table orders is not in the database."},
      {"%s%s", "x", "x%s"},
      {"100%% of %s", "rows", "100% of rows"},
      {"count %d, %n here %999d", "p", "count %d, %n here %999d"},
      {"no conversion", "p", "no conversion"},
      {"trailing %", "p", "trailing %"},
      {"%s", "", ""},
  };
  for (const Case& c : cases) {
    char out[qvr::eco::kFieldMax + 1];
    qvr::eco::msgsubst(c.text, c.param, out, qvr::eco::kFieldMax);
    EXPECT_EQ(std::string(out), c.want) << c.text;
  }
  // The result never passes the bound.
  std::string big(300, 'a');
  char small[11];
  qvr::eco::msgsubst("%s", big.c_str(), small, 10);
  EXPECT_EQ(std::string(small), std::string(10, 'a'));
}

class EcoMessageFile : public ::testing::Test {
 protected:
  // A message record: number, parameter length, parameter.
  static Bytes record(int32_t number, const std::string& param, int16_t plen) {
    Bytes r(6 + param.size());
    memcpy(r.data(), &number, 4);
    memcpy(r.data() + 4, &plen, 2);
    memcpy(r.data() + 6, param.data(), param.size());
    return r;
  }
};

TEST_F(EcoMessageFile, TextsParametersAndLimits) {
  const std::string t1204 = "The year is not valid.";
  const std::string t206 = "The table orders is not in the database.";
  struct Case {
    int32_t number;
    std::string param;
    int plen;
    int outlen;
    int rc;
    std::string want;
  } cases[] = {
      {-1204, "", 0, 40, 0, pad(t1204, 40)},
      {-206, "orders", 6, 50, 0, pad(t206, 50)},
      {-206, "orders", 6, 10, -1232, t206.substr(0, 10)},  // cut
      {-1204, "", 0, 5, -1232, "The y"},
      // The text with a %d and a closing newline: the %d stays, the newline
      // becomes a blank.
      {32766, "x", 1, 40, 0, pad("Unknown error message number '%d' ", 40)},
      {-206, std::string(240, 'p'), 240, 40, -22240, std::string(40, '?')},  // too long together
      {-206, "x", 257, 40, -22275, std::string(40, '?')},
      {-206, "x", -1, 40, -22275, std::string(40, '?')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + "/" + std::to_string(c.plen));
    Bytes rec = record(c.number, c.param, static_cast<int16_t>(c.plen));
    OutField f(c.outlen);
    int rc = 12345;
    ECO_MSG(rec.data(), f.data(), f.len(), &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(f.text(), c.want);
    EXPECT_TRUE(f.guards_intact());
  }
  // An unknown number: the read's error stands and its short text is copied.
  Bytes rec = record(-31999, "", 0);
  OutField f(60);
  int rc = 0;
  ECO_MSG(rec.data(), f.data(), f.len(), &rc);
  EXPECT_EQ(rc, -1228);
  EXPECT_NE(f.text(), std::string(60, '?'));
}

TEST(EcoCase, ShiftsInPlaceOverTheLength) {
  struct Case {
    const char* text;
    int len;
    bool up;
    int sqlcode;
    std::string want;  // the whole area: the field and two bytes after it
  } cases[] = {
      {"AbC dEf XY", 8, false, 0, "abc def XY"},
      {"AbC dEf xy", 8, true, 0, "ABC DEF xy"},
      {"AbC", 0, true, 0, "AbC"},
      {"AbC", -1, true, -22275, "AbC"},
      {"AbC", 257, true, -22275, "AbC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string area(c.text);
    area.resize(300, '#');
    ASSERT_EQ(rt_sqclrca(sqgetctx()), 0);
    int len = c.len;
    if (c.up) {
      ECO_USH(area.data(), &len);
    } else {
      ECO_DSH(area.data(), &len);
    }
    EXPECT_EQ(*fnsqlcode(), c.sqlcode);
    EXPECT_EQ(area.substr(0, c.want.size()), c.want);
    EXPECT_EQ(area.find_first_not_of('#', strlen(c.text)), std::string::npos);
  }
  ASSERT_EQ(rt_sqclrca(sqgetctx()), 0);
}

TEST(EcoPicture, LongAndFloatUnderAMask) {
  ASSERT_EQ(byreftest::uselocale(nullptr, nullptr), 0);
  struct Case {
    bool isfloat;
    double v;
    std::string mask;
    int masklen;
    int outlen;
    int rc;
    std::string want;
  } cases[] = {
      {false, 1234567, "#,###,###", 9, 12, 0, pad("1,234,567", 12)},
      {false, 42, "&&&&&", 5, 3, -22234, "000"},
      {true, 3.25, "###.##", 6, 8, 0, pad("  3.25", 8)},
      {false, 1, std::string(257, '#'), 257, 5, -22275, "?????"},
      {false, 1, "###", -1, 5, -22275, "?????"},
      {false, 1, std::string(81, '#'), 81, 5, -1217, "?????"},  // the picture's own limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask.substr(0, 12) + "/" + std::to_string(c.masklen));
    InField mask(c.mask, c.masklen);
    OutField f(c.outlen);
    int rc = 12345;
    if (c.isfloat) {
      float x = static_cast<float>(c.v);
      ECO_FFL(&x, mask.data(), &mask.len, f.data(), f.len(), &rc);
    } else {
      int32_t x = static_cast<int32_t>(c.v);
      ECO_FIN(&x, mask.data(), &mask.len, f.data(), f.len(), &rc);
    }
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(f.text(), c.want);
    EXPECT_TRUE(f.guards_intact());
  }
}

}  // namespace
