// The by-reference DATETIME and INTERVAL entries: qualifier texts to words
// and back, arithmetic on ANSI text fields against Python's datetime and
// timedelta, the number items of the INTERVAL products, the %-format
// conversions with their -1272/-1273 rules, and field limits.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "foreign/byref/eco.h"
#include "foreign/byref/ecoval.h"
#include "qvrrun/dates.h"
#include "tests/byref/byref_support.h"

namespace {

using byreftest::InField;
using byreftest::OutField;
using byreftest::pad;

// The entries take these by address as the type argument. qualparse instead wants 10 for a
// DATETIME and 14 for an INTERVAL, so the tests translate where they call it.
constexpr int kDatetime = 0, kInterval = 1;

// Makes the qualifier words the other tests hand to the entries. A text that does not parse fails
// the test but still returns, and the entries then get whatever q holds.
int qual(const char* text, int type) {
  int q = 0;
  EXPECT_EQ(qvr::eco::qualparse(text, type == kInterval ? 14 : 10, &q), 0) << text;
  return q;
}

TEST(EcoQualifier, TextToWord) {
  struct Case {
    const char* text;
    int type;
    // The code tells what was wrong: -1261 a digit count out of range, -1262 a count that is no
    // number, -1263 a word that does not belong there, -1264 text after the end, -1268 a broken
    // form or two fields that do not go together.
    int rc;
    // The high byte is the number of digits, the next nibble the first field and the low nibble
    // the last. year to fraction(3) has 4+2+2+2+2+2+3 = 17 digits, 0x11, from field 0 to field 13,
    // so 0x110D; day(5) to second has 5+2+2+2 = 11, from 4 to 10, so 0x0B4A.
    int word;
  } cases[] = {
      {"year to fraction(3)", kDatetime, 0, 0x110D},  // 4365
      {"day to second", kDatetime, 0, 0x084A},
      {"day(5) to second", kInterval, 0, 0x0B4A},
      {"Hour To Minute", kDatetime, 0, 0x0468},
      {"fraction(2) to fraction(5)", kDatetime, 0, 0x02FF},  // the start follows the end's digits
      {"year(4) to month", kInterval, 0, 0x0602},            // a given precision has no +2 for year
      {"year(6) to month", kInterval, 0, 0x0802},
      {"year to month", kInterval, 0, 0x0602},
      {"year to year", kDatetime, 0, 0x0400},
      {"year(7) to month", kDatetime, 0, 0x0602},  // a DATETIME's precision is ignored
      {"hour to fraction", kDatetime, 0, 0x096D},  // fraction alone is three digits
      {"second to fraction(5)", kDatetime, 0, 0x07AF},
      {"  month   to   day  ", kDatetime, 0, 0x0424},
      {"day ( 3 ) to hour", kInterval, 0, 0x0546},
      {"DAY(9) TO FRACTION(5)", kInterval, 0, 0x144F},
      {"month to day", kInterval, -1268, 0},   // year-month and day-time mixed
      {"year to second", kInterval, -1268, 0},
      {"day to hour x", kDatetime, -1264, 0},  // only blanks may follow
      {"day to hour)", kDatetime, -1263, 0},  // ")" ends no word
      {"day(10) to hour", kInterval, -1261, 0},
      {"day(0) to hour", kInterval, -1261, 0},
      {"day(x) to hour", kInterval, -1262, 0},
      {"day() to hour", kInterval, -1262, 0},
      {"second to fraction(6)", kDatetime, -1261, 0},
      {"second to fraction(0)", kDatetime, -1261, 0},
      {"second to fraction(a)", kDatetime, -1262, 0},
      {"second to minute(2)", kDatetime, -1268, 0},  // only fraction takes digits at the end
      {"second to minute", kDatetime, -1268, 0},     // the end precedes the start
      {"fraction to second", kDatetime, -1268, 0},
      {"week to day", kDatetime, -1263, 0},
      {"day from hour", kDatetime, -1263, 0},
      {"day to week", kDatetime, -1263, 0},
      {"day to", kDatetime, -1263, 0},
      {"", kDatetime, -1263, 0},
      {"day(3 to hour", kInterval, -1268, 0},  // '(' without ')'
      {"fractionsss to hour", kDatetime, -1268, 0},  // a word over ten characters
      {"day(12345678901) to hour", kInterval, -1268, 0},
      {"day to(3) hour", kDatetime, -1268, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int q = 0x7777;
    EXPECT_EQ(qvr::eco::qualparse(c.text, c.type == kInterval ? 14 : 10, &q), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(q, c.word);
    }

    // The same through the entry: the word is written only on success.
    InField f(c.text);
    int out = 0x7777, rc = 12345;
    ECO_IQU(&c.type, f.data(), &f.len, &out, &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(out, c.rc == 0 ? c.word : 0x7777);
  }
}

TEST(EcoQualifier, EntryLimitsAndBlankPadding) {
  std::string t = "day to second";
  InField padded(t, 200);  // trailing blanks of the field are allowed
  int q = 0, rc = 1;
  ECO_IQU(&kDatetime, padded.data(), &padded.len, &q, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(q, 0x084A);
  // These lie just outside the range 0 to 256 on each side. The text itself is good, so the length
  // is what is refused, and q is filled again because the call above set it.
  for (int len : {257, -1}) {
    InField f(t, len);
    q = 0x7777;
    ECO_IQU(&kDatetime, f.data(), &len, &q, &rc);
    EXPECT_EQ(rc, -22275) << len;
    EXPECT_EQ(q, 0x7777);
  }
}

TEST(EcoQualifier, WordToText) {
  struct Case {
    int type;
    // The leading precision is worked out from the digits: 0x0B4A has 11, less 6 for hour, minute
    // and second leaves day(5), which is printed because it is not the usual 2. 0x0602 leaves 4
    // for the year, the usual count, so no number is printed.
    int word;
    int outlen;
    int rc;
    std::string want;
  } cases[] = {
      {kDatetime, 0x110D, 24, 0, pad("year to fraction(3)", 24)},
      {kInterval, 0x0B4A, 20, 0, pad("day(5) to second", 20)},
      {kInterval, 0x0602, 14, 0, pad("year to month", 14)},
      {kDatetime, 0x0468, 4, -22234, "hour"},
      {kInterval, 0x0604, 10, -1268, std::string(10, '?')},  // year to day is no INTERVAL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    OutField f(c.outlen);
    int rc = 12345;
    ECO_SQU(&c.type, &c.word, f.data(), f.len(), &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(f.text(), c.want);
    EXPECT_TRUE(f.guards_intact());
  }
  // Every word the parser makes reads back as the text it came from.
  struct Back {
    const char* text;
    int type;
  } backs[] = {{"year to fraction(3)", kDatetime}, {"day(5) to second", kInterval},
               {"hour to minute", kInterval},      {"month to month", kInterval},
               {"fraction(2) to fraction(5)", kDatetime}};
  // The other texts are already in the form ECO_SQU writes. year(4) to month would not pass, as
  // its word 0x0602 reads back as year to month.
  for (const Back& bk : backs) {
    const char* text = bk.text;
    if (strcmp(text, "fraction(2) to fraction(5)") == 0) text = "fraction to fraction(5)";  // the start takes the end's digits
    int q = qual(bk.text, bk.type);
    OutField f(30);
    int rc = 1;
    ECO_SQU(&bk.type, &q, f.data(), f.len(), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(f.text(), pad(text, 30));
  }
}

// Python's datetime: random YEAR TO SECOND pairs, their difference as
// DAY(7) TO SECOND, and each plus and minus a DAY(3) TO HOUR interval. An
// INTERVAL's text has a place for the sign before its leading digits.
struct PyRow {
  // This is the order of the columns the script prints. a is the later of the two times, so diff
  // is never negative.
  std::string a, b, diff, iv, plus, minus;
};

// The seed is fixed, so each run sees the same rows. Times lie between the years 1000 and 9000,
// which leaves room for the up to 999 days and 23 hours added or taken away. Taking away can still
// give a year such as 998, which strftime may print in three digits; the rjust to 19 characters
// restores the leading zero.
std::vector<PyRow> python_rows() {
  const char* script =
      "import datetime,random\n"
      "r=random.Random(11)\n"
      "lo=datetime.datetime(1000,1,1).toordinal(); hi=datetime.datetime(9000,12,31).toordinal()\n"
      "f=lambda x: x.strftime(\"%Y-%m-%d %H:%M:%S\").rjust(19,\"0\")\n"
      "for _ in range(300):\n"
      "  a=datetime.datetime.fromordinal(r.randint(lo,hi))+datetime.timedelta(seconds=r.randint(0,86399))\n"
      "  b=datetime.datetime.fromordinal(r.randint(lo,hi))+datetime.timedelta(seconds=r.randint(0,86399))\n"
      "  a,b=max(a,b),min(a,b)\n"
      "  d=a-b\n"
      "  if d.days>9999999: continue\n"
      "  h,rest=divmod(d.seconds,3600); m,s=divmod(rest,60)\n"
      "  iv=datetime.timedelta(days=r.randint(0,999),hours=r.randint(0,23))\n"
      "  ivt=str(iv.days).rjust(4)+\" \"+str(iv.seconds//3600).rjust(2,\"0\")\n"
      "  print(f(a)+\"|\"+f(b)+\"|\"+str(d.days).rjust(8)+\" %02d:%02d:%02d\"%(h,m,s)+\"|\"+ivt+\"|\"+f(a+iv)+\"|\"+f(a-iv))\n";
  std::string cmd = std::string("python3 -c '") + script + "'";
  std::vector<PyRow> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char line[256];
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    std::vector<std::string> parts;
    size_t at = 0;
    // Cuts the row at the bars: the loop takes the piece before each bar, and the line after it
    // takes the last piece, which has no bar behind it. A row without six pieces is dropped.
    for (size_t bar; (bar = l.find('|', at)) != std::string::npos; at = bar + 1) parts.push_back(l.substr(at, bar - at));
    parts.push_back(l.substr(at));
    if (parts.size() == 6) out.push_back({parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]});
  }
  pclose(p);
  return out;
}

TEST(EcoDatetime, ArithmeticAgreesWithPython) {
  std::vector<PyRow> rows = python_rows();
  // Without python3 the list is empty, and the loop below would pass without testing anything.
  ASSERT_GE(rows.size(), 250u);
  const int ys = qual("year to second", kDatetime);
  // DAY(7) TO SECOND takes 17 characters: the sign place, 7 day digits, a blank and hh:mm:ss. In
  // the field of 20 that leaves 3 blanks at the end.
  const int d7 = qual("day(7) to second", kInterval);
  const int dh = qual("day(3) to hour", kInterval);
  for (const PyRow& r : rows) {
    SCOPED_TRACE(r.a + " / " + r.b + " / " + r.iv);
    InField a(r.a), b(r.b), iv(r.iv);
    OutField f(20);
    int rc = 12345;
    ECO_DTS(a.data(), &a.len, &ys, b.data(), &b.len, &ys, f.data(), f.len(), &d7, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(f.text(), pad(r.diff, 20));
    OutField p(19), m(19);
    ECO_DAI(a.data(), &a.len, &ys, iv.data(), &iv.len, &dh, p.data(), p.len(), &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(p.text(), r.plus);
    ECO_DSI(a.data(), &a.len, &ys, iv.data(), &iv.len, &dh, m.data(), m.len(), &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(m.text(), r.minus);
  }
}

TEST(EcoDatetime, FieldLimitsAndFailuresLeaveTheOutput) {
  const int ys = qual("year to second", kDatetime);
  const int dh = qual("day(3) to hour", kInterval);
  const std::string good = "1999-12-31 23:59:59";
  struct Case {
    std::string dt;
    int dtlen;
    std::string iv;
    int ivlen;
    int outlen;
    int rc;
    // Adding 1 day 2 hours to the good time gives 2000-01-02 01:59:59. With a field of 10 that
    // result is cut but still written; a bad length, a bad date or a result past the calendar
    // leaves the fill.
    std::string want;
  } cases[] = {
      {good, 19, "  1 02", 6, 19, 0, "2000-01-02 01:59:59"},
      {good, 19, "  1 02", 6, 10, -22234, "2000-01-02"},  // the result cut to the field
      {good, 257, "  1 02", 6, 19, -22275, std::string(19, '?')},
      {good, 19, "  1 02", -6, 19, -22275, std::string(19, '?')},
      {"1999-13-31 23:59:59", 19, "  1 02", 6, 19, -1263, std::string(19, '?')},
      {"9999-12-31 23:59:59", 19, "  1 02", 6, 19, -1204, std::string(19, '?')},  // past the calendar
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dt + "/" + std::to_string(c.dtlen) + "/" + std::to_string(c.ivlen));
    InField a(c.dt, c.dtlen), iv(c.iv, c.ivlen);
    OutField f(c.outlen);
    int rc = 12345;
    ECO_DAI(a.data(), &a.len, &ys, iv.data(), &iv.len, &dh, f.data(), f.len(), &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(f.text(), c.want);
    EXPECT_TRUE(f.guards_intact());
  }
}

TEST(EcoDatetime, ExtendAndCurrentTime) {
  const int ys = qual("year to second", kDatetime);
  const int yd = qual("year to day", kDatetime);
  InField a("1999-12-31 23:59:59");
  OutField f(12);
  int rc = 12345;
  ECO_DTX(a.data(), &a.len, &ys, f.data(), f.len(), &yd, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(f.text(), pad("1999-12-31", 12));

  const int dh = qual("day(3) to hour", kInterval);
  const int hm = qual("hour(4) to minute", kInterval);
  const int ym = qual("year to month", kInterval);
  InField iv("  1 02");
  OutField g(10);
  // 1 day 2 hours becomes 26 hours. HOUR(4) TO MINUTE is 8 characters wide: the sign place, 4 hour
  // digits, a colon and the minutes.
  ECO_INX(iv.data(), &iv.len, &dh, g.data(), g.len(), &hm, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(g.text(), pad("   26:00", 10));
  OutField h(10);
  ECO_INX(iv.data(), &iv.len, &dh, h.data(), h.len(), &ym, &rc);
  EXPECT_EQ(rc, -1266);  // the other class
  EXPECT_EQ(h.text(), std::string(10, '?'));

  // The current time: YEAR TO FRACTION(3), 23 characters.
  OutField now(30);
  ECO_DTC(now.data(), now.len(), &rc);
  EXPECT_EQ(rc, 0);
  std::string t = now.text();
  // The clock's value cannot be known, so only the shape is checked: yyyy-mm-dd hh:mm:ss.fff has
  // separators at 4, 10 and 19 and ends before 23, where the blanks begin.
  EXPECT_EQ(t.substr(23), std::string(7, ' '));
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[19], '.');
  OutField shortnow(10);
  ECO_DTC(shortnow.data(), shortnow.len(), &rc);
  EXPECT_EQ(rc, -22234);
}

// A 10-byte packed item with sign nibble and 8 implied decimals: 19 digits.
using Packed = std::vector<unsigned char>;
// Digit i goes into byte i / 2, the even ones in the high nibble. Digit 18 takes the high nibble
// of byte 9 and the sign the low one, C for plus and D for minus. digits19 must hold at least 19
// digits. For 2.5, digits 10 and 11 are 2 and 5, so byte 5 is 0x25 and byte 9 is 0x0C.
Packed packed(const char* digits19, bool negative) {
  Packed p(10, 0);
  for (int i = 0; i < 19; ++i) {
    unsigned char d = static_cast<unsigned char>(digits19[i] - '0');
    p[static_cast<size_t>(i / 2)] |= static_cast<unsigned char>(i % 2 == 0 ? d << 4 : d);
  }
  p[9] |= negative ? 0x0D : 0x0C;
  return p;
}

TEST(EcoInterval, ProductsWithNumberItems) {
  const int dh = qual("day(3) to hour", kInterval);
  InField iv("   1 02");  // 26 hours
  struct Case {
    const char* digits;  // 11 integer digits, 8 decimals
    bool negative;
    bool divide;
    int rc;
    // The result is cut to whole hours, the last field of the qualifier: 6.5 hours comes out as 0
    // days 06 hours. 65 hours are 2 days 17, and 104 are 4 days 8. The minus sign stands once,
    // before the days, and covers the hours as well: -2 04 is -52 hours.
    std::string want;
  } cases[] = {
      {"0000000000250000000", false, false, 0, "   2 17"},  // 26 h x 2.5 = 65 h
      {"0000000000025000000", false, false, 0, "   0 06"},  // x 0.25 = 6.5 h
      {"0000000000025000000", false, true, 0, "   4 08"},   // / 0.25 = 104 h
      {"0000000000200000000", true, false, 0, "  -2 04"},   // x -2
      {"0000000000000000000", false, true, -1202, "???????"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.digits) + (c.divide ? " /" : " x"));
    Packed n = packed(c.digits, c.negative);
    OutField f(7);
    int rc = 12345;
    if (c.divide) {
      ECO_IDN(iv.data(), &iv.len, &dh, n.data(), f.data(), f.len(), &dh, &rc);
    } else {
      ECO_IMN(iv.data(), &iv.len, &dh, n.data(), f.data(), f.len(), &dh, &rc);
    }
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(f.text(), c.want);
  }

  // The ratio of two intervals into the item, rounded to 8 decimals.
  InField half("  0 12");
  // The entry is given no length for the item, so two extra bytes stand behind the 10 of the item
  // and must keep their 0xEE.
  Packed out(12, 0xEE);
  int rc = 12345;
  ECO_IDI(iv.data(), &iv.len, &dh, half.data(), &half.len, &dh, out.data(), &rc);
  EXPECT_EQ(rc, 0);
  Packed want = packed("0000000000216666667", false);  // 26 / 12 = 2.16666667
  want.push_back(0xEE);
  want.push_back(0xEE);
  EXPECT_EQ(out, want);
  InField zero("  0 00");
  Packed untouched(10, 0xEE);
  ECO_IDI(iv.data(), &iv.len, &dh, zero.data(), &zero.len, &dh, untouched.data(), &rc);
  EXPECT_EQ(rc, -1202);
  EXPECT_EQ(untouched, Packed(10, 0xEE));
}

TEST(EcoFormat, DatetimeAndIntervalUnderFormats) {
  const int ym = qual("year to minute", kDatetime);
  const int dh = qual("day(3) to hour", kInterval);
  struct Case {
    const char* name;
    bool interval;
    bool toformat;  // ANSI text to formatted text, else the other way
    std::string text;
    int textlen;
    std::string fmt;
    int fmtlen;
    int outlen;
    // These entries use their own codes: -1273 when the field cannot hold the result, even at
    // length 0, and -1272 for an empty text or a negative length. The arithmetic entries above
    // report -22234 and -22275 for a cut result and a bad length. A bad date gives -1263 in both.
    int rc;
    // The ANSI side of an interval keeps the sign place and 3 day digits, so 5 days 03 h is stored
    // as three blanks, 5 and 03. In the other direction %d prints two digits, and 1 becomes 01.
    std::string want;
  } cases[] = {
      {"dt in", false, false, "31/12/1999 23:59", 16, "%d/%m/%Y %H:%M", 14, 20, 0, pad("1999-12-31 23:59", 20)},
      {"dt in padded", false, false, "31/12/1999 23:59    ", 20, "%d/%m/%Y %H:%M   ", 17, 16, 0,
       "1999-12-31 23:59"},
      {"dt in cut", false, false, "31/12/1999 23:59", 16, "%d/%m/%Y %H:%M", 14, 10, -1273, "1999-12-31"},
      {"dt in empty", false, false, "    ", 4, "%d/%m/%Y %H:%M", 14, 10, -1272, std::string(10, '?')},
      {"dt in no room", false, false, "31/12/1999 23:59", 16, "%d/%m/%Y %H:%M", 14, 0, -1273, ""},
      {"dt in negative length", false, false, "31/12/1999 23:59", -16, "%d/%m/%Y", 8, 10, -1272,
       std::string(10, '?')},
      {"dt out", false, true, "1999-12-31 23:59", 16, "%d/%m/%Y %H:%M", 14, 20, 0, pad("31/12/1999 23:59", 20)},
      {"dt out cut", false, true, "1999-12-31 23:59", 16, "%d/%m/%Y %H:%M", 14, 5, -1273, "31/12"},
      {"dt out bad text", false, true, "1999-12-32 23:59", 16, "%d/%m/%Y", 8, 5, -1263, "?????"},
      {"iv in", true, false, "5 days 03 h", 11, "%d days %H h", 12, 8, 0, pad("   5 03", 8)},
      {"iv out", true, true, "   1 02", 7, "%d days %H h", 12, 14, 0, pad("01 days 02 h", 14)},
      {"iv out empty", true, true, "", 0, "%d", 2, 4, -1272, "????"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InField t(c.text, c.textlen), fmt(c.fmt, c.fmtlen);
    OutField f(c.outlen);
    const int* q = c.interval ? &dh : &ym;
    int rc = 12345;
    // The qualifier describes the ANSI side, so its place in the call changes: right after the
    // input when formatting, after the output field when reading formatted text.
    if (c.toformat) {
      (c.interval ? ECO_INTOASC : ECO_DTTOASC)(t.data(), &t.len, q, fmt.data(), &fmt.len, f.data(), f.len(), &rc);
    } else {
      (c.interval ? ECO_INCVASC : ECO_DTCVASC)(t.data(), &t.len, fmt.data(), &fmt.len, f.data(), f.len(), q, &rc);
    }
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(f.text(), c.want);
    EXPECT_TRUE(f.guards_intact());
  }
}

}  // namespace
