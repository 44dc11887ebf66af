// Cursor and statement names, identifier quoting and the reserved-word
// table, the name-list comparator and duplicate filter, the all-blank test
// and the multibyte counting routines. Character classes of the CP1252
// program locale are checked against glibc's wide classes of the same
// characters (iconv from CP1252, then iswalnum/iswpunct in C.UTF-8).
#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <wctype.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qvrloc/runtime.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "values/locenv/xnvenv.h"
#include "values/text/ident.h"

namespace {

class Ident : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(valstateget(), nullptr);
    ASSERT_EQ(xnv_envinit(xnv_curmode()), 0);
    ASSERT_NE(xnv_env.locale, nullptr);
    ASSERT_EQ(rt_qvr_putenv("DELIMIDENT="), 0);
  }
  void TearDown() override { rt_qvr_putenv("DELIMIDENT="); }
  static void delimident(bool on) { ASSERT_EQ(rt_qvr_putenv(on ? "DELIMIDENT=y" : "DELIMIDENT="), 0); }
};

// The Unicode character of a CP1252 byte, or 0 when it has none.
wchar_t cp1252_char(unsigned char b) {
  iconv_t cd = iconv_open("WCHAR_T", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char in[1] = {static_cast<char>(b)};
  wchar_t out[2] = {0, 0};
  char* ip = in;
  size_t il = 1;
  char* op = reinterpret_cast<char*>(out);
  size_t ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  return r == static_cast<size_t>(-1) ? 0 : out[0];
}

TEST_F(Ident, NameChecks) {
  const char* kDelim = "y";
  struct Case {
    const char* name;
    const char* delim;
    int rc;
    const char* out;
  } cases[] = {
      {"cust_1", nullptr, 0, "cust_1"},
      {"1cust", nullptr, -1, nullptr},
      {"cust_1", kDelim, 0, "cust_1"},
      {"1cust", kDelim, 0, "1cust"},
      {"my cursor", kDelim, 0, "my cursor"},
      {"my cursor", nullptr, -1, nullptr},
      {"_c", nullptr, 0, "_c"},
      {"c-1", nullptr, -1, nullptr},
      {"c-1", kDelim, 0, "c-1"},
      {"-c", kDelim, 0, "-c"},
      {"caf\xe9", nullptr, 0, "caf\xe9"},           // e-acute is a letter in CP1252
      {"\xe9t\xe9", nullptr, 0, "\xe9t\xe9"},
      {"cur  ", nullptr, 0, "cur"},                 // trailing blanks are cut
      {"", nullptr, -1, nullptr},
      {"", kDelim, -1, nullptr},
      {"abcdefghijklmnopqr", nullptr, 0, "abcdefghijklmnopqr"},  // 18 bytes
      {"abcdefghijklmnopqrs", nullptr, -1, nullptr},             // 19
      {"abcdefghijklmnopqr ", nullptr, -1, nullptr},             // 18 and a blank
      {"abcdefghijklmnop  ", nullptr, 0, "abcdefghijklmnop"},    // 18 with its blanks
      {"tab\tname", kDelim, 0, "tab\tname"},        // white space of any kind
      {"tab\tname", nullptr, -1, nullptr},
  };
  for (const Case& c : cases) {
    char out[IDENT_MAX + 1];
    memset(out, 0x55, sizeof out);
    int rc = chkident(c.name, c.delim, out);
    EXPECT_EQ(rc, c.rc) << "'" << c.name << "' delim " << (c.delim != nullptr);
    if (c.rc == 0 && rc == 0) {
      EXPECT_STREQ(out, c.out) << c.name;
    }
  }
  char out[IDENT_MAX + 1];
  EXPECT_EQ(chkident(nullptr, nullptr, out), -1);
  EXPECT_EQ(chkident("a", nullptr, nullptr), -1);
}

TEST_F(Ident, NameClassesAgreeWithGlibcOnEveryByte) {
  locale_t u = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
  ASSERT_NE(u, static_cast<locale_t>(nullptr));
  for (int b = 1; b < 256; b++) {
    wchar_t wc = cp1252_char(static_cast<unsigned char>(b));
    if (wc == 0) continue;  // undefined in CP1252
    char name[4] = {'x', static_cast<char>(b), 'y', 0};
    char out[IDENT_MAX + 1];
    bool plain = wc == L'_' || iswalnum_l(static_cast<wint_t>(wc), u);
    EXPECT_EQ(chkident(name, nullptr, out) == 0, plain) << "byte " << b;
    // With DELIMIDENT also punctuation and white space.
    bool delim = plain || iswpunct_l(static_cast<wint_t>(wc), u) || iswspace_l(static_cast<wint_t>(wc), u);
    EXPECT_EQ(chkident(name, "y", out) == 0, delim) << "byte " << b;
  }
  freelocale(u);
}

TEST_F(Ident, ReservedWordTable) {
  const int n = rsvwordcount();
  ASSERT_GT(n, 0);
  EXPECT_EQ(rsvwordat(n), nullptr);
  int flagged = 0;
  for (int i = 0; i < n; i++) {
    const char* w = rsvwordat(i);
    ASSERT_NE(w, nullptr);
    if (i > 0) {
      EXPECT_LT(strcmp(rsvwordat(i - 1), w), 0) << w;  // strictly ascending bytes
    }
    for (const char* p = w; *p; p++) EXPECT_TRUE((*p >= 'a' && *p <= 'z') || *p == '_') << w;
    int32_t flag = -7;
    EXPECT_EQ(rsvwordfind(w, &flag), i) << w;
    EXPECT_TRUE(flag == 0 || flag == 1) << w;
    flagged += flag;
    // Upper case finds the same row.
    std::string up = w;
    for (char& c : up) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(rsvwordfind(up.c_str(), nullptr), i) << up;
  }
  EXPECT_GT(flagged, 0);
  EXPECT_LT(flagged, n);
  struct Case {
    const char* word;
    bool found;
    int32_t flag;
  } cases[] = {
      {"TABLE", true, 1}, {"add", true, 0},       {"select", true, 1},   {"Where", true, 1},
      {"year", true, 0},  {"work", true, 1},      {"abc", false, 0},     {"selec", false, 0},
      {"", false, 0},     {"zzz", false, 0},      {"a", false, 0},       {"char_length", true, 1},
      {"datetime", true, 0}, {"octet_length", true, 1}, {"rowids", true, 0}, {"select ", false, 0},
  };
  for (const Case& c : cases) {
    int32_t flag = -7;
    int r = rsvwordfind(c.word, &flag);
    EXPECT_EQ(r >= 0, c.found) << c.word;
    EXPECT_EQ(flag, c.flag) << c.word;
    if (r >= 0) {
      std::string lower = c.word;
      for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(rsvwordat(r), lower);
    }
  }
  // 19 bytes and more leave the flag alone.
  int32_t flag = -7;
  EXPECT_EQ(rsvwordfind("character_lengthxyz", &flag), -1);
  EXPECT_EQ(flag, -7);
  EXPECT_EQ(rsvwordfind(std::string(4000, 'a').c_str(), &flag), -1);
  EXPECT_EQ(flag, -7);
  EXPECT_EQ(rsvwordfind(nullptr, &flag), -1);
}

// The identifier quoted by SQL's rule: double quotes around, inner quotes
// doubled.
std::string sql_quote(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// The text of a quoted identifier, or "<bad>" when it is not one.
std::string sql_unquote(const std::string& q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return "<bad>";
  std::string s;
  for (size_t i = 1; i + 1 < q.size(); i++) {
    if (q[i] == '"') {
      if (i + 2 >= q.size() || q[i + 1] != '"') return "<bad>";
      i++;
    }
    s += q[i];
  }
  return s;
}

std::string quote_of(const std::string& id) {
  std::vector<char> out(static_cast<size_t>(quoteident_room(static_cast<int>(id.size()))) + 1, '\x55');
  quoteident(id.c_str(), out.data());
  EXPECT_EQ(out.back(), '\x55') << "overrun for " << id;
  return out.data();
}

TEST_F(Ident, QuotingFollowsDelimident) {
  struct Case {
    const char* id;
    const char* with;     // DELIMIDENT set
    const char* without;  // unset
  } cases[] = {
      {"Select", "\"Select\"", "Select"},
      {"select", "\"select\"", "select"},
      {"order_no", "order_no", "order_no"},
      {"order_no  ", "order_no  ", "order_no  "},  // plain: kept with its blanks
      {"Order  ", "\"Order\"", "Order  "},
      {"a1", "a1", "a1"},
      {"1a", "\"1a\"", "1a"},
      {"_x", "_x", "_x"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"\"", "\"\"\"\"", "\""},
      {"caf\xe9", "caf\xe9", "caf\xe9"},  // a lower-case letter of CP1252
      {"CAF\xc9", "\"CAF\xc9\"", "CAF\xc9"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    delimident(true);
    EXPECT_EQ(quote_of(c.id), c.with) << c.id;
    delimident(false);
    EXPECT_EQ(quote_of(c.id), c.without) << c.id;
  }
  char out[4] = "xyz";
  quoteident(nullptr, out);
  EXPECT_STREQ(out, "");
}

TEST_F(Ident, QuotedFormsRoundTrip) {
  delimident(true);
  std::vector<std::string> ids = {"Select", "a\"b", "\"\"\"", "x y z", "CamelCase", "tab-le", "from"};
  // Long identifiers, all quotes: twice their length plus the quotes.
  ids.push_back(std::string(300, '"'));
  ids.push_back(std::string(1000, 'Q'));
  std::string mix;
  for (int i = 0; i < 600; i++) mix += "aB\"\xe9 "[i % 5];
  ids.push_back(mix + "x");
  for (const std::string& id : ids) {
    std::string q = quote_of(id);
    EXPECT_EQ(q, sql_quote(id)) << id.substr(0, 40);
    EXPECT_EQ(sql_unquote(q), id) << id.substr(0, 40);
  }
  // Every reserved word is quoted and comes back.
  for (int i = 0; i < rsvwordcount(); i++) {
    std::string w = rsvwordat(i);
    EXPECT_EQ(sql_unquote(quote_of(w)), w);
  }
}

TEST_F(Ident, CollationComparatorSortsNameLists) {
  std::vector<std::string> names = {"zeta", "Alpha", "alpha", "beta", "\xe9t\xe9", "Beta", "etc", "b"};
  std::vector<const char*> p;
  for (const std::string& s : names) p.push_back(s.c_str());
  std::sort(p.begin(), p.end(), [](const char* a, const char* b) { return collstrcmp(&a, &b) < 0; });
  // A total order: antisymmetric over every pair, consistent with sorting.
  for (size_t i = 0; i < p.size(); i++) {
    const char* a = p[i];
    EXPECT_EQ(collstrcmp(&a, &a), 0);
    for (size_t j = i + 1; j < p.size(); j++) {
      const char* b = p[j];
      EXPECT_LE(collstrcmp(&a, &b), 0) << a << " " << b;
      EXPECT_GE(collstrcmp(&b, &a), 0) << a << " " << b;
    }
  }
  // Dictionary order of the locale: the accented word sorts among the e's,
  // not after z as its byte would.
  auto pos = [&](const char* s) { return std::find_if(p.begin(), p.end(), [&](const char* x) { return strcmp(x, s) == 0; }) - p.begin(); };
  EXPECT_LT(pos("\xe9t\xe9"), pos("zeta"));
  EXPECT_GT(pos("\xe9t\xe9"), pos("beta"));
}

TEST_F(Ident, DuplicateFilter) {
  struct Case {
    std::vector<const char*> in;
    std::vector<const char*> out;
  } cases[] = {
      {{"a", "a", "b", "b", "b", "c"}, {"a", "b", "c"}},
      {{" ", "a"}, {"a"}},
      {{" ", " ", "x", "x"}, {"x"}},
      {{"a", "b", "a"}, {"a", "b", "a"}},  // only adjacent ones
      {{}, {}},
      {{"", ""}, {""}},
  };
  for (const Case& c : cases) {
    std::vector<char*> v;
    for (const char* s : c.in) v.push_back(const_cast<char*>(s));
    int n = struniq(v.data(), static_cast<int>(v.size()));
    ASSERT_EQ(n, static_cast<int>(c.out.size()));
    for (int i = 0; i < n; i++) EXPECT_STREQ(v[static_cast<size_t>(i)], c.out[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(struniq(nullptr, 3), 0);
}

TEST(AllBlank, EveryByteAgainstIsspace) {
  for (int c = 1; c < 256; c++) {
    char t[4] = {' ', static_cast<char>(c), '\t', 0};
    bool want = c < 128 && isspace(c) != 0;  // the C locale's white space
    EXPECT_EQ(allblank(t), want ? 1 : 0) << c;
  }
  EXPECT_EQ(allblank(""), 1);
  EXPECT_EQ(allblank(nullptr), 1);
  EXPECT_EQ(allblank("\xa0"), 0);
  EXPECT_EQ(allblank(" \r\n\v\f\t"), 1);
  EXPECT_EQ(allblank("  \0x"), 1);  // only before the NUL
}

// A UTF-8 locale for the counting routines, loaded beside the program's.
class MbCount : public Ident {
 protected:
  void SetUp() override {
    Ident::SetUp();
    int32_t flags[XNV_NCATS];
    ASSERT_EQ(xnv_loadlocale(&utf8, "en_US.utf8", flags), 0) << getlcerrno();
  }
  void TearDown() override {
    xnv_env.locale = program;
    xn_lc_unload(utf8);
    Ident::TearDown();
  }
  xn_locrec* utf8 = nullptr;
  xn_locrec* program = xnv_env.locale;
};

TEST_F(MbCount, CountsCharactersAndBytes) {
  // "a", e-acute (2 bytes), euro (3), a CJK ideograph (3, width 2), "b".
  const std::string t = "a\xc3\xa9\xe2\x82\xac\xe4\xb8\x80" "b";
  struct Case {
    int bytes;
    int chars;   // mbscount
    int whole;   // mbsnbytes
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, -1, 1}, {3, 2, 3}, {5, -1, 3}, {6, 3, 6},
               {8, -1, 6}, {9, 4, 9}, {10, 5, 10}, {50, 5, 10}};
  xnv_env.locale = utf8;
  for (const Case& c : cases) {
    EXPECT_EQ(mbscount(utf8, t.c_str(), c.bytes), c.chars) << c.bytes;
    EXPECT_EQ(mbsnbytes(nullptr, t.c_str(), c.bytes), c.whole) << c.bytes;
  }
  EXPECT_EQ(mbscount(utf8, "a\xff" "b", 3), -1);
  EXPECT_EQ(mbsnbytes(nullptr, "a\xff" "b", 3), 1);
  EXPECT_EQ(mbscount(utf8, nullptr, 3), 0);
  // Display widths: the ideograph takes two columns.
  struct W {
    int width;
    int bytes;
  } widths[] = {{0, 0}, {-3, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 6}, {5, 9}, {6, 10}, {99, 10}};
  for (const W& w : widths) EXPECT_EQ(mbswidthbytes(t.c_str(), w.width, utf8), w.bytes) << w.width;
  EXPECT_EQ(mbswidthbytes("ab\xc3", 5, utf8), 2);  // stops before an incomplete character
  EXPECT_EQ(mbswidthbytes("", 5, utf8), 0);
  // In the single-byte program locale each byte is a character.
  xnv_env.locale = program;
  EXPECT_EQ(mbscount(program, t.c_str(), 10), 10);
  EXPECT_EQ(mbsnbytes(nullptr, t.c_str(), 7), 7);
}

TEST_F(MbCount, GetsOneCharacter) {
  struct Case {
    const char* src;
    int len;
    xn_wcval value;
  } cases[] = {
      {"a", 1, 'a'},
      {"\xc3\xa9x", 2, 0xC3A9},
      {"\xe2\x82\xac", 3, 0xE282AC},
      {"\xf0\x9f\x98\x80", 4, 0xF09F9880},
      {"\xff" "a", 1, 0xFF},  // invalid: its first byte
      {"\xc3", 1, 0xC3},      // incomplete
  };
  for (const Case& c : cases) {
    char dst[5] = {0, 0, 0, 0, 0x55};
    int len = -9;
    EXPECT_EQ(mbgetchar(utf8, c.src, dst, &len), c.value) << c.src;
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(memcmp(dst, c.src, static_cast<size_t>(len)), 0);
    EXPECT_EQ(dst[4], 0x55);
  }
  char dst[4];
  int len = -9;
  EXPECT_EQ(mbgetchar(program, "\xe9", dst, &len), 0xE9u);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(mbgetchar(utf8, nullptr, dst, &len), 0u);
  EXPECT_EQ(len, 0);
}

TEST_F(Ident, TrimsFinalBlanksOfWideText) {
  struct Case {
    std::vector<xn_wcval> ws;  // without the final 0
    int n;
    int want;
  } cases[] = {
      {{'a', 'b', ' ', ' '}, 4, 2},
      {{'a', ' ', 'b', ' '}, 4, 3},
      {{' ', ' '}, 2, 0},
      {{'a', '\t'}, 2, 1},
      {{'a', 'b', 'c'}, 2, 2},
      {{'a', ' ', 'c'}, 2, 1},
      {{'a', 0, ' ', 'c'}, 4, 1},  // stops at the 0
      {{}, 5, 0},
      {{'a', 0x20AC}, 2, 2},
  };
  for (const Case& c : cases) {
    std::vector<xn_wcval> w = c.ws;
    w.push_back(0);
    EXPECT_EQ(wcstrimlen(w.data(), c.n), c.want);
  }
  EXPECT_EQ(wcstrimlen(nullptr, 3), 0);
}

// Names in a UTF-8 program locale: classes of whole characters, and the
// quoted form converted back to UTF-8.
TEST_F(MbCount, NamesInAMultibyteProgramLocale) {
  xnv_env.locale = utf8;
  char out[IDENT_MAX + 1];
  struct Case {
    const char* name;
    bool delim;
    int rc;
  } cases[] = {
      {"caf\xc3\xa9", false, 0},           // e-acute is a letter
      {"\xc3\xa9t\xc3\xa9", false, 0},
      {"x\xe2\x82\xac", false, -1},        // the euro sign is not
      {"x\xe2\x82\xac", true, 0},          // but it is punctuation
      {"x\xc3(", true, -1},                 // not UTF-8
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", false, 0},   // 18 bytes
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x", false, -1},  // 19
  };
  for (const Case& c : cases) EXPECT_EQ(chkident(c.name, c.delim ? "y" : nullptr, out), c.rc) << c.name;
  delimident(true);
  struct Q {
    const char* id;
    const char* want;
  } quotes[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"Caf\xc3\xa9", "\"Caf\xc3\xa9\""},
      {"\xc3\x89t\xc3\xa9", "\"\xc3\x89t\xc3\xa9\""},
      {"a\"\xe2\x82\xac\"", "\"a\"\"\xe2\x82\xac\"\"\""},
      {"Bad\xc3(  ", "Bad\xc3("},               // not convertible: the cut copy
  };
  for (const Q& q : quotes) {
    std::vector<char> buf(static_cast<size_t>(quoteident_room(static_cast<int>(strlen(q.id)))), '\x55');
    quoteident(q.id, buf.data());
    EXPECT_STREQ(buf.data(), q.want) << q.id;
  }
  delimident(false);
}

}  // namespace
