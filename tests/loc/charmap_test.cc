// Character-map objects: every character of each installed charmap object
// against the glibc charmap text it was made from (read here on its own),
// the symbol conversions on small hand-made objects (names, escapes, ranges,
// room, cursors, wide values, two-byte shortest characters), and objects
// that are malformed or cut short.
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "loc_fixture.h"
#include "qvrloc/charmap.h"

namespace {

using Bytes = std::string;

int err(xn_cmrec* cm) { return *_xn_ext_errno(cm); }

// A record loaded from object text written to a scratch directory.
class Charmap : public loctest::LocTest {
 protected:
  void SetUp() override {
    LocTest::SetUp();
    dir_ = loctest::temp_dir();
  }
  void TearDown() override {
    xn_cm_unload(cm_);
    cm_ = nullptr;
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    LocTest::TearDown();
  }
  // Loads the object text; the record stays for the test (and TearDown).
  int load(const std::string& text) {
    xn_cm_unload(cm_);
    cm_ = nullptr;
    loctest::write_text(dir_ + "/t.cmo", text);
    return xn_cm_load(&cm_, "t.cmo", nullptr, dir_.c_str());
  }
  // mbstosyms over the bytes (counted, or terminated when len is 0): the
  // output, the result and the bytes consumed.
  std::string tosyms(const Bytes& in, int room, int* rc, size_t* used, bool terminated = false) {
    std::vector<char> out(static_cast<size_t>(room > 0 ? room : 1), '\x7f');
    const auto* p = reinterpret_cast<const unsigned char*>(in.c_str());
    const auto* start = p;
    *rc = xn_mbstosyms(cm_, out.data(), room, &p, terminated ? 0 : static_cast<int>(in.size()));
    *used = static_cast<size_t>(p - start);
    return std::string(out.data());
  }
  // symstombs: the bytes written (terminator included) or, on failure, up
  // to and with the terminator written at the stop.
  Bytes tombs(const std::string& syms, int room, int* rc, size_t* used) {
    std::vector<unsigned char> out(static_cast<size_t>(room > 0 ? room : 1) + 8, 0xEE);
    const char* p = syms.c_str();
    *rc = xn_symstombs(cm_, out.data(), room, &p);
    *used = static_cast<size_t>(p - syms.c_str());
    size_t n = 0;
    int m = xn_mb_cm_min(cm_);
    // find the terminator: m zero bytes at a character boundary is enough
    // for these fixtures, whose characters hold no zero bytes but NUL.
    while (n + static_cast<size_t>(m) <= out.size()) {
      bool z = true;
      for (int i = 0; i < m; ++i) z &= out[n + static_cast<size_t>(i)] == 0;
      if (z) break;
      n += static_cast<size_t>(m);
    }
    if (n + static_cast<size_t>(m) > out.size()) return Bytes();
    return Bytes(reinterpret_cast<char*>(out.data()), n + static_cast<size_t>(m));
  }
  std::string dir_;
  xn_cmrec* cm_ = nullptr;
};

const char kHeader[] =
    "FILE_TYPE=charmap_object\n"
    "COMPILER_VERSION=3\n"
    "HEADER_LENGTH=6\n"
    "CODESET=testset-with-a-long-name\n"
    "SOURCE_VERSION=7\n"
    "NOTE=ignored\n"
    "this line is skipped\n";

// Single characters, a name with '<' and one with '\', a second name for
// 0x41, a range and a single character inside it.
const char kSmall[] =
    "s 0 A 1 41\n"
    "s 1 B 1 42\n"
    "s 2 a<b 1 43\n"
    "s 3 b\\c 1 44\n"
    "s 4 g>t 1 45\n"
    "s 0 NUL 1 00\n"
    "r 0 j0000 101 3 2 8e a1\n"
    "s 5 Aalt 1 41\n"
    "s 6 jx 2 8E A2\n";

TEST_F(Charmap, HeaderFieldsAndLengths) {
  ASSERT_EQ(load(std::string(kHeader) + kSmall), 0) << err(cm_);
  EXPECT_STREQ(xn_cm_csname(cm_), "testset-with-a-long-n");  // 21 characters kept
  EXPECT_EQ(xn_cm_srcver(cm_), 7);
  EXPECT_EQ(xn_cm_cmpver(cm_), 3);
  EXPECT_EQ(xn_mb_cm_max(cm_), 2);
  EXPECT_EQ(xn_mb_cm_min(cm_), 1);
  struct {
    Bytes in;
    int n, want, error;
  } cases[] = {
      {"A", 1, 1, 0},         {"\x8e\xa1", 2, 2, 0}, {"\x8e\xa3", 5, 2, 0},
      {"\x8e", 1, -1, XN_EINVAL}, {"\x8e\x41", 2, -1, XN_EILSEQ}, {"\x8e\xa4", 2, -1, XN_EILSEQ},
      {"Z", 1, -1, XN_EILSEQ}, {"A", 0, -1, XN_EINVAL},
  };
  for (const auto& c : cases) {
    *_xn_ext_errno(cm_) = 0;
    EXPECT_EQ(xn_cm_mblen(cm_, reinterpret_cast<const unsigned char*>(c.in.data()), c.n), c.want) << c.in;
    EXPECT_EQ(err(cm_), c.error) << c.in;
  }
  EXPECT_EQ(xn_cm_mblen(cm_, nullptr, 4), 0);
}

TEST_F(Charmap, CharactersToSymbols) {
  ASSERT_EQ(load(std::string(kHeader) + kSmall), 0) << err(cm_);
  struct {
    Bytes in;
    std::string want;
  } cases[] = {
      {"B", "<B>"},
      {"A", "<Aalt>"},  // the name added last wins
      {"C", "<a\\<b>"},
      {"D", "<b\\\\c>"},
      {"E", "<g\\>t>"},
      {"\x8e\xa1", "<j0101>"},
      {"\x8e\xa2", "<jx>"},  // a single character before the ranges
      {"\x8e\xa3", "<j0103>"},
      {std::string("B\0B", 3), "<B><NUL><B>"},
  };
  for (const auto& c : cases) {
    int rc;
    size_t used;
    EXPECT_EQ(tosyms(c.in, 200, &rc, &used), c.want) << c.want;
    EXPECT_EQ(rc, static_cast<int>(c.want.size()) + 1) << c.want;
    EXPECT_EQ(used, c.in.size()) << c.want;
  }
}

TEST_F(Charmap, SymbolsToCharacters) {
  ASSERT_EQ(load(std::string(kHeader) + kSmall), 0) << err(cm_);
  struct {
    std::string in;
    Bytes want;
  } cases[] = {
      {"<A>", "A"},
      {"<Aalt><B>", "AB"},
      {"<a\\<b><b\\\\c><g\\>t>", "CDE"},
      {"<\\A>", "A"},  // '\' takes any character literally
      {"<j0101><j0102><j0103>", "\x8e\xa1\x8e\xa2\x8e\xa3"},
      {"<jx>", "\x8e\xa2"},
      {"", ""},
  };
  for (const auto& c : cases) {
    int rc;
    size_t used;
    Bytes got = tombs(c.in, 64, &rc, &used);
    EXPECT_EQ(got, c.want + std::string(1, '\0')) << c.in;
    EXPECT_EQ(rc, static_cast<int>(c.want.size()) + 1) << c.in;
    EXPECT_EQ(used, c.in.size()) << c.in;
  }
}

// Symbol text that is malformed or names nothing stops the conversion with
// -1 and no error number, the output terminated where it stopped and the
// cursor on that symbol.
TEST_F(Charmap, MalformedAndUnknownSymbols) {
  ASSERT_EQ(load(std::string(kHeader) + kSmall), 0) << err(cm_);
  const char* cases[] = {"<zz>", "<A", "A", "<A\\>", "<j0104>", "<j000>", "<j0100>", "<j01011>",
                         "<jxx>", "< A>"};
  for (const char* c : cases) {
    std::string text = std::string("<B>") + c;
    *_xn_ext_errno(cm_) = 0;
    int rc;
    size_t used;
    EXPECT_EQ(tombs(text, 64, &rc, &used), std::string("B\0", 2)) << c;
    EXPECT_EQ(rc, -1) << c;
    EXPECT_EQ(used, 3u) << c;
    EXPECT_EQ(err(cm_), 0) << c;
    std::vector<xn_wcval> w(8, 0xEEEE);
    const char* p = text.c_str();
    EXPECT_EQ(xn_symstowcs(cm_, w.data(), 8, &p), -1) << c;
    EXPECT_EQ(w[0], 0x42u) << c;
    EXPECT_EQ(w[1], 0u) << c;
    EXPECT_EQ(p, text.c_str() + 3) << c;
  }
  // A name longer than any charmap can hold.
  std::string longname = "<" + std::string(71, 'x') + ">";
  int rc;
  size_t used;
  tombs(longname, 64, &rc, &used);
  EXPECT_EQ(rc, -1);
}

// The output holds what fits: symbols that do not fit stop the conversion
// with error 9 and the cursor on the first character left out, where the
// caller can go on.
TEST_F(Charmap, RoomForSymbols) {
  ASSERT_EQ(load(std::string(kHeader) + kSmall), 0) << err(cm_);
  struct {
    int room;
    std::string want;
    int rc;
    size_t used;
  } cases[] = {
      {10, "<B><B><B>", 10, 3}, {9, "<B><B>", -1, 2}, {7, "<B><B>", -1, 2},
      {6, "<B>", -1, 1},        {1, "", -1, 0},
  };
  for (const auto& c : cases) {
    *_xn_ext_errno(cm_) = 0;
    int rc;
    size_t used;
    EXPECT_EQ(tosyms("BBB", c.room, &rc, &used), c.want) << c.room;
    EXPECT_EQ(rc, c.rc) << c.room;
    EXPECT_EQ(used, c.used) << c.room;
    EXPECT_EQ(err(cm_), c.rc < 0 ? XN_EINDEX : 0) << c.room;
  }
  char out[4];
  const unsigned char* p = reinterpret_cast<const unsigned char*>("B");
  EXPECT_EQ(xn_mbstosyms(cm_, out, 0, &p, 1), -1);
  EXPECT_EQ(err(cm_), XN_EINDEX);
  EXPECT_EQ(xn_mbstosyms(cm_, nullptr, 4, &p, 1), -1);
  EXPECT_EQ(err(cm_), XN_EINDEX);
  p = nullptr;
  EXPECT_EQ(xn_mbstosyms(cm_, out, 4, &p, 1), -1);
  EXPECT_EQ(err(cm_), XN_ENULLSTR);

  // symstombs keeps m bytes for the terminator and needs room for each key.
  struct {
    std::string in;
    int room;
    Bytes want;
    int rc;
    int error;
  } back[] = {
      {"<A><B>", 3, std::string("AB\0", 3), 3, 0},
      {"<A><B>", 2, std::string("A\0", 2), -1, XN_EINDEX},
      {"<A><j0101>", 3, std::string("A\0", 2), -1, XN_EINDEX},
      {"<A>", 0, std::string("\0", 1), -1, XN_EINDEX},
  };
  for (const auto& c : back) {
    *_xn_ext_errno(cm_) = 0;
    int rc;
    size_t used;
    Bytes got = tombs(c.in, c.room, &rc, &used);
    if (c.room > 0) {
      EXPECT_EQ(got, c.want) << c.in << " room " << c.room;
    }
    EXPECT_EQ(rc, c.rc) << c.in << " room " << c.room;
    EXPECT_EQ(err(cm_), c.error) << c.in << " room " << c.room;
  }
}

TEST_F(Charmap, InvalidText) {
  ASSERT_EQ(load(std::string(kHeader) + kSmall), 0) << err(cm_);
  struct {
    Bytes in;
    bool terminated;
    std::string want;
    size_t used;
    int error;
  } cases[] = {
      {"BZB", false, "<B>", 1, XN_EILSEQ},
      {"B\x8e", false, "<B>", 1, XN_EINVAL},
      {"B\x8e\x41", false, "<B>", 1, XN_EILSEQ},
      {"BZB", true, "<B>", 1, 53},
      {"B\x8e", true, "<B>", 1, 53},  // the terminator inside a character
      {"BB", true, "<B><B>", 2, 0},
      {"", true, "", 0, 0},
  };
  for (const auto& c : cases) {
    *_xn_ext_errno(cm_) = 0;
    int rc;
    size_t used;
    EXPECT_EQ(tosyms(c.in, 64, &rc, &used, c.terminated), c.want) << c.want << c.terminated;
    EXPECT_EQ(rc, c.error ? -1 : static_cast<int>(c.want.size()) + 1) << c.want << c.terminated;
    EXPECT_EQ(used, c.used) << c.want << c.terminated;
    EXPECT_EQ(err(cm_), c.error) << c.want << c.terminated;
  }
}

TEST_F(Charmap, SymbolLists) {
  ASSERT_EQ(load(std::string(kHeader) + kSmall + "r 0 k00 0 2 2 8e a2\n"), 0) << err(cm_);
  struct {
    Bytes in;
    std::vector<std::string> want;
  } cases[] = {
      {"A", {"<Aalt>", "<A>"}},
      {"B", {"<B>"}},
      {"\x8e\xa2", {"<jx>", "<k00>", "<j0102>"}},
      {"\x8e\xa3", {"<k01>", "<j0103>"}},
  };
  for (const auto& c : cases) {
    const auto* s = reinterpret_cast<const unsigned char*>(c.in.data());
    int n = static_cast<int>(c.in.size());
    EXPECT_EQ(xn_mbtosymlist(cm_, nullptr, 0, s, n), static_cast<int>(c.want.size())) << c.in;
    std::vector<char> slots(XN_CM_SLOT * 4, '\x7f');
    EXPECT_EQ(xn_mbtosymlist(cm_, slots.data(), 4, s, n), static_cast<int>(c.want.size())) << c.in;
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_STREQ(&slots[i * XN_CM_SLOT], c.want[i].c_str()) << c.in;
    // Only the first slot is written when count is 1; the result is still
    // the number of names.
    std::vector<char> one(XN_CM_SLOT * 2, '\x7f');
    EXPECT_EQ(xn_mbtosymlist(cm_, one.data(), 1, s, n), static_cast<int>(c.want.size())) << c.in;
    EXPECT_EQ(one[XN_CM_SLOT], '\x7f') << c.in;
  }
  EXPECT_EQ(xn_mbtosymlist(cm_, nullptr, 1, reinterpret_cast<const unsigned char*>("A"), 1), -1);
  EXPECT_EQ(err(cm_), XN_EINDEX);
  EXPECT_EQ(xn_mbtosymlist(cm_, nullptr, 0, reinterpret_cast<const unsigned char*>("\x8e"), 1), -1);
  EXPECT_EQ(err(cm_), XN_EINVAL);
  EXPECT_EQ(xn_mbtosymlist(cm_, nullptr, 0, reinterpret_cast<const unsigned char*>("Z"), 1), -1);
  EXPECT_EQ(err(cm_), XN_EILSEQ);
  // A name of 70 characters, each escaped, fills a slot exactly.
  ASSERT_EQ(load(std::string(kHeader) + "s 0 " + std::string(70, '<') + " 1 41\n"), 0) << err(cm_);
  std::vector<char> slot(XN_CM_SLOT + 1, '\x7f');
  EXPECT_EQ(xn_mbtosymlist(cm_, slot.data(), 1, reinterpret_cast<const unsigned char*>("A"), 1), 1);
  EXPECT_EQ(strlen(slot.data()), static_cast<size_t>(XN_CM_SLOT - 1));
  EXPECT_EQ(slot[XN_CM_SLOT], '\x7f');
}

// Ranges: overlapping ranges of one length are allowed (the one added last
// names a character; a name finds its family's range added last), and range
// elements are found by name only through patterns of zero digits.
TEST_F(Charmap, Ranges) {
  ASSERT_EQ(load(std::string(kHeader) +
                 "r 0 u000 0 10 1 30\n"     // u000..u009 = '0'..'9'
                 "r 0 v000 5 3 1 33\n"      // v005..v007 = '3'..'5', over u003..u005
                 "r 0 u000 100 2 1 61\n"    // a second range of the family u000
                 "r 0 w100 100 2 1 41\n"    // pattern not of zero digits
                 "r 0 x00 98 2 2 fe ff\n"), // last key of the two-byte space
            0)
      << err(cm_);
  struct {
    Bytes in;
    std::string syms;
  } cases[] = {
      {"0", "<u000>"}, {"2", "<u002>"}, {"3", "<v005>"}, {"5", "<v007>"}, {"6", "<u006>"},
      {"a", "<u100>"}, {"b", "<u101>"}, {"A", "<w100>"}, {"B", "<w101>"}, {"\xfe\xff", "<x98>"},
  };
  for (const auto& c : cases) {
    int rc;
    size_t used;
    EXPECT_EQ(tosyms(c.in, 64, &rc, &used), c.syms) << c.syms;
  }
  struct {
    std::string syms;
    Bytes want;  // empty: not found by name
  } names[] = {
      {"<u003>", "3"}, {"<v006>", "4"}, {"<u100>", "a"}, {"<u101>", "b"}, {"<u102>", ""},
      {"<u010>", ""},  {"<w100>", ""},  {"<x99>", std::string("\xff\x00", 2)},
  };
  for (const auto& c : names) {
    unsigned char out[16];
    memset(out, 0xEE, sizeof out);
    const char* p = c.syms.c_str();
    int rc = xn_symstombs(cm_, out, sizeof out, &p);
    if (c.want.empty()) {
      EXPECT_EQ(rc, -1) << c.syms;
    } else {
      EXPECT_EQ(rc, static_cast<int>(c.want.size()) + 1) << c.syms;
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), c.want.size() + 1), c.want + std::string(1, '\0')) << c.syms;
    }
  }
}

}  // namespace

namespace {

// Wide values are the bytes of one character packed first byte highest; a
// value that is not one character of the code set on its own is refused,
// even when its bytes and the next value's would make up one.
TEST_F(Charmap, WideValues) {
  ASSERT_EQ(load(std::string(kHeader) + kSmall), 0) << err(cm_);
  struct {
    std::vector<xn_wcval> in;
    int count;
    std::string want;
    int rc;
    size_t used;
    int error;
  } cases[] = {
      {{0x41, 0x8ea1, 0x42, 0}, -1, "<Aalt><j0101><B>", 17, 3, 0},
      {{0x41, 0x8ea1, 0x42, 0}, 2, "<Aalt><j0101>", 14, 2, 0},
      {{0x41, 0x8ea1, 0}, 0, "", 0, 0, 0},
      {{0, 0x41}, -1, "", 1, 0, 0},
      {{0x42, 0, 0x42}, 3, "<B><NUL><B>", 12, 3, 0},
      {{0x8e, 0xa1, 0}, -1, "", -1, 0, XN_EILSEQ},
      {{0x42, 0x8e, 0xa1, 0}, -1, "<B>", -1, 1, XN_EILSEQ},
      {{0x42, 0x5a, 0}, -1, "<B>", -1, 1, XN_EILSEQ},
      {{0x42, 0x8ea4, 0}, -1, "<B>", -1, 1, XN_EILSEQ},
      {{0x42, 0x418ea1, 0}, -1, "<B>", -1, 1, XN_EILSEQ},
  };
  for (const auto& c : cases) {
    *_xn_ext_errno(cm_) = 0;
    std::vector<char> out(64, '\x7f');
    const xn_wcval* p = c.in.data();
    EXPECT_EQ(xn_wcstosyms(cm_, out.data(), 64, &p, c.count), c.rc) << c.want;
    EXPECT_STREQ(out.data(), c.want.c_str());
    EXPECT_EQ(static_cast<size_t>(p - c.in.data()), c.used) << c.want;
    EXPECT_EQ(err(cm_), c.error) << c.want;
  }
  // Room runs out after the first symbol: its text stays, the cursor stops.
  std::vector<xn_wcval> two{0x42, 0x42, 0};
  const xn_wcval* p = two.data();
  char out[6];
  EXPECT_EQ(xn_wcstosyms(cm_, out, sizeof out, &p, -1), -1);
  EXPECT_STREQ(out, "<B>");
  EXPECT_EQ(p, two.data() + 1);
  EXPECT_EQ(err(cm_), XN_EINDEX);

  // Symbols to wide values: the count holds the terminating 0.
  struct {
    std::string in;
    int count;
    std::vector<xn_wcval> want;
    int rc;
    int error;
  } back[] = {
      {"<A><j0101>", 3, {0x41, 0x8ea1, 0}, 3, 0},
      {"<A><j0101>", 2, {0x41, 0}, -1, XN_EINDEX},
      {"<A>", 1, {0}, -1, XN_EINDEX},
      {"", 1, {0}, 1, 0},
  };
  for (const auto& c : back) {
    *_xn_ext_errno(cm_) = 0;
    std::vector<xn_wcval> w(8, 0xEEEE);
    const char* sp = c.in.c_str();
    EXPECT_EQ(xn_symstowcs(cm_, w.data(), c.count, &sp), c.rc) << c.in << " " << c.count;
    EXPECT_EQ(std::vector<xn_wcval>(w.begin(), w.begin() + static_cast<long>(c.want.size())), c.want) << c.in;
    EXPECT_EQ(err(cm_), c.error) << c.in;
  }
  xn_wcval w[2];
  const char* sp = "<A>";
  EXPECT_EQ(xn_symstowcs(cm_, w, 0, &sp), -1);
  EXPECT_EQ(err(cm_), XN_EINDEX);
  EXPECT_EQ(xn_symstowcs(cm_, nullptr, 2, &sp), -1);
  EXPECT_EQ(err(cm_), XN_EINDEX);
}

// A code set whose shortest character has two bytes: terminators are two
// zero bytes, wide values below 256 take two bytes.
TEST_F(Charmap, TwoByteShortest) {
  ASSERT_EQ(load(std::string(kHeader) +
                 "s 0 NUL 2 00 00\n"
                 "s 0 A 2 00 41\n"
                 "s 0 K 3 81 41 42\n"),
            0)
      << err(cm_);
  EXPECT_EQ(xn_mb_cm_min(cm_), 2);
  EXPECT_EQ(xn_mb_cm_max(cm_), 3);
  int rc;
  size_t used;
  Bytes text("\x00\x41\x81\x41\x42\x00\x00\x00\x41", 9);
  EXPECT_EQ(tosyms(text, 64, &rc, &used, true), "<A><K>");
  EXPECT_EQ(rc, 7);
  EXPECT_EQ(used, 5u);  // on the terminator
  EXPECT_EQ(tosyms(text, 64, &rc, &used), "<A><K><NUL><A>");
  EXPECT_EQ(rc, 15);
  EXPECT_EQ(used, 9u);
  unsigned char out[16];
  memset(out, 0xEE, sizeof out);
  const char* sp = "<A><K>";
  EXPECT_EQ(xn_symstombs(cm_, out, sizeof out, &sp), 7);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 7), Bytes("\x00\x41\x81\x41\x42\x00\x00", 7));
  sp = "<A>";
  EXPECT_EQ(xn_symstombs(cm_, out, 1, &sp), -1);  // room below the terminator
  EXPECT_EQ(err(cm_), XN_EINDEX);
  sp = "<zz>";
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(xn_symstombs(cm_, out, sizeof out, &sp), -1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  std::vector<xn_wcval> w{0x41, 0x814142, 0};
  const xn_wcval* wp = w.data();
  char syms[32];
  EXPECT_EQ(xn_wcstosyms(cm_, syms, sizeof syms, &wp, -1), 7);
  EXPECT_STREQ(syms, "<A><K>");
}

// Calls on the static records of failed loads, and on NULL, change nothing
// and fail; unloading them releases nothing.
TEST_F(Charmap, FailedLoads) {
  xn_cmrec* a = nullptr;
  EXPECT_EQ(xn_cm_load(&a, "nosuch.cmo", nullptr, dir_.c_str()), -1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(err(a), XN_ENOFILE);
  xn_cmrec* b = nullptr;
  EXPECT_EQ(xn_cm_load(&b, "en_us.8859-7", nullptr, dir_.c_str()), -1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(xn_cm_load(&b, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(xn_cm_load(nullptr, "t.cmo", nullptr, dir_.c_str()), -1);
  char out[8] = "x";
  const unsigned char* p = reinterpret_cast<const unsigned char*>("A");
  for (xn_cmrec* cm : {a, static_cast<xn_cmrec*>(nullptr)}) {
    EXPECT_EQ(xn_cm_mblen(cm, p, 1), -1);
    EXPECT_EQ(xn_mbstosyms(cm, out, 8, &p, 1), -1);
    EXPECT_EQ(xn_mb_cm_max(cm), 0);
    EXPECT_EQ(xn_mbtosymlist(cm, nullptr, 0, p, 1), -1);
    xn_cm_unload(cm);
  }
  EXPECT_EQ(err(a), XN_ENOFILE);
  xn_cm_unload(a);
  xn_cm_unload(a);
  EXPECT_EQ(err(a), XN_ENOFILE);
}

const char kTop[] = "FILE_TYPE=charmap_object\nCOMPILER_VERSION=3\nHEADER_LENGTH=3\nskipped\n";

// Objects that are malformed or cut short: -1 and the reason on the record,
// which holds no characters afterwards and is released by xn_cm_unload.
TEST_F(Charmap, MalformedObjects) {
  std::string line128 = "s 0 A 1 41" + std::string(118, ' ');
  struct {
    const char* what;
    std::string text;
    int error;
  } cases[] = {
      {"empty file", "", XN_EBADFILE},
      {"wrong file type", "FILE_TYPE=charmap\nCOMPILER_VERSION=3\nHEADER_LENGTH=3\nx\ns 0 A 1 41\n", XN_EBADFILE},
      {"file type with a blank", "FILE_TYPE=charmap_object \nCOMPILER_VERSION=3\nHEADER_LENGTH=3\nx\ns 0 A 1 41\n",
       XN_EBADFILE},
      {"wrong version", "FILE_TYPE=charmap_object\nCOMPILER_VERSION=4\nHEADER_LENGTH=3\nx\ns 0 A 1 41\n", 51},
      {"only the file type", "FILE_TYPE=charmap_object\n", XN_EBADFILE},
      {"no header length", "FILE_TYPE=charmap_object\nCOMPILER_VERSION=3\n", XN_EBADFILE},
      {"header length not a number", "FILE_TYPE=charmap_object\nCOMPILER_VERSION=3\nHEADER_LENGTH=x\nx\ns 0 A 1 41\n",
       XN_EBADFILE},
      {"header length 2", "FILE_TYPE=charmap_object\nCOMPILER_VERSION=3\nHEADER_LENGTH=2\nx\ns 0 A 1 41\n",
       XN_EBADFILE},
      {"header past the end", "FILE_TYPE=charmap_object\nCOMPILER_VERSION=3\nHEADER_LENGTH=1000\nx\ns 0 A 1 41\n",
       XN_EBADFILE},
      {"header line too long",
       "FILE_TYPE=charmap_object\nCOMPILER_VERSION=3\nHEADER_LENGTH=4\nCODESET=" + std::string(130, 'x') +
           "\nx\ns 0 A 1 41\n",
       XN_EBADFILE},
      {"no characters", kTop, XN_EBADFILE},
      {"unknown kind", std::string(kTop) + "s 0 A 1 41\nx 0 B 1 42\n", XN_EBADFILE},
      {"name of 71", std::string(kTop) + "s 0 " + std::string(71, 'n') + " 1 41\n", XN_EBADFILE},
      {"line of 128", std::string(kTop) + line128 + "\n", XN_EBADFILE},
      {"no number", std::string(kTop) + "s A 1 41\n", XN_EBADFILE},
      {"no name", std::string(kTop) + "s 0\n", XN_EBADFILE},
      {"byte count 0", std::string(kTop) + "s 0 A 0\n", XN_EBADFILE},
      {"byte count 5", std::string(kTop) + "s 0 A 5 41 42 43 44 45\n", XN_EBADFILE},
      {"byte count past the end", std::string(kTop) + "s 0 A 3 41\n", XN_EBADFILE},
      {"no bytes", std::string(kTop) + "s 0 A 1\n", XN_EBADFILE},
      {"bad hex", std::string(kTop) + "s 0 A 1 zz\n", XN_EBADFILE},
      {"key a prefix of a later one", std::string(kTop) + "s 0 A 1 41\ns 0 AB 2 41 42\n", XN_EBADFILE},
      {"key longer than an earlier one", std::string(kTop) + "s 0 AB 2 41 42\ns 0 A 1 41\n", XN_EBADFILE},
      {"range over a shorter key", std::string(kTop) + "s 0 X 1 8e\nr 0 j0000 101 3 2 8e a1\n", XN_EBADFILE},
      {"ranges of keys that nest", std::string(kTop) + "r 0 j0000 0 3 2 8e a1\nr 0 k0 0 2 1 8e\n", XN_EBADFILE},
      {"range count 0", std::string(kTop) + "r 0 j0000 0 0 1 41\n", XN_EBADFILE},
      {"range count negative", std::string(kTop) + "r 0 j0000 0 -3 1 41\n", XN_EBADFILE},
      {"range count past the key space", std::string(kTop) + "r 0 j000 0 10 1 fa\n", XN_EBADFILE},
      {"range count past four bytes", std::string(kTop) + "r 0 j000000000 0 3 4 ff ff ff fe\n", XN_EBADFILE},
      {"range numbers past the digits", std::string(kTop) + "r 0 j0 5 6 1 41\n", XN_EBADFILE},
      {"range pattern without digits", std::string(kTop) + "r 0 jx 0 2 1 41\n", XN_EBADFILE},
      {"range pattern of ten digits", std::string(kTop) + "r 0 j0000000000 0 2 1 41\n", XN_EBADFILE},
      {"range first number negative", std::string(kTop) + "r 0 j0000 -1 2 1 41\n", XN_EBADFILE},
      {"range count huge", std::string(kTop) + "r 0 j000000000 0 2147483647 4 00 00 00 00\n", XN_EBADFILE},
      {"range count above the character limit", std::string(kTop) + "r 0 j000000000 0 5000000 4 00 00 00 00\n",
       XN_EBADFILE},
      {"range cut short", std::string(kTop) + "r 0 j0000 101 3 2 8e\n", XN_EBADFILE},
      {"range without count", std::string(kTop) + "r 0 j0000 101\n", XN_EBADFILE},
      {"number too big", std::string(kTop) + "s 99999999999 A 1 41\n", XN_EBADFILE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load(c.text), -1) << c.what;
    ASSERT_NE(cm_, nullptr) << c.what;
    EXPECT_EQ(err(cm_), c.error) << c.what;
    EXPECT_EQ(xn_cm_mblen(cm_, reinterpret_cast<const unsigned char*>("A"), 1), -1) << c.what;
    EXPECT_EQ(xn_mb_cm_min(cm_), 0) << c.what;
  }
  // The good forms next to them load.
  const char* good[] = {
      "s 0 A 1 41\n",
      "\n   \ns 0 A 1 41\n\n",
      "s 0 A 1 41 trailing words\n",
      "s +0 A 1 4\n",
      "s 0 A 2 8E a1\n",
      "r 0 j000 0 6 1 fa\n",
      "r 0 j000000000 0 2 4 ff ff ff fe\n",
      "r 0 j0 4 6 1 41\n",
      "s 0 A 1 41",  // no line end at the end of the file
  };
  for (const char* g : good) EXPECT_EQ(load(std::string(kTop) + g), 0) << g << " error " << err(cm_);
  EXPECT_EQ(load(std::string(kTop) + std::string(127 - 10, ' ') + "s 0 A 1 41\n"), 0);
  EXPECT_EQ(load(std::string(kTop) + "s 0 " + std::string(70, 'n') + " 1 41\n"), 0);
}

// Every allocation of a load may fail: the result is a static record or the
// record with error 3, never a crash or a leak (the sanitizer build checks
// the latter); once nothing fails the record works.
TEST_F(Charmap, LoadUnderFailingAllocations) {
  loctest::write_text(dir_ + "/t.cmo", std::string(kHeader) + kSmall);
  bool saw_nomem = false;
  long refused = qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::locale,
      [&] {
        cm_ = nullptr;
        return xn_cm_load(&cm_, "t.cmo", nullptr, dir_.c_str());
      },
      [&](long n, int rc) {
        ASSERT_NE(cm_, nullptr) << n;
        EXPECT_EQ(rc, -1) << n;
        EXPECT_TRUE(err(cm_) == XN_ENOMEM || err(cm_) == XN_ENOFILE) << n << " error " << err(cm_);
        saw_nomem |= err(cm_) == XN_ENOMEM;
        xn_cm_unload(cm_);
        cm_ = nullptr;
      });
  EXPECT_GT(refused, 3);
  EXPECT_TRUE(saw_nomem);
  ASSERT_NE(cm_, nullptr);
  EXPECT_EQ(xn_cm_mblen(cm_, reinterpret_cast<const unsigned char*>("\x8e\xa2"), 2), 2);
  // The temporary string of the wide conversion.
  std::vector<xn_wcval> w{0x41, 0};
  const xn_wcval* wp = w.data();
  char out[16] = "x";
  {
    auto guard = qvr::test::AllocFail::locale(1);
    EXPECT_EQ(xn_wcstosyms(cm_, out, sizeof out, &wp, -1), -1);
  }
  EXPECT_EQ(err(cm_), XN_ENOMEM);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(wp, w.data());
}

}  // namespace
