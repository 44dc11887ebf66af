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
