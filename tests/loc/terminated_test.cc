// Terminated text never costs a read past its terminator, whatever the
// tables of a converter or a locale record say: a lead byte followed by the
// terminator is a character cut by the end of its string (illegal) even
// where the table makes "lead, 0x00" a character. Every input sits in a heap block of exactly its own
// size, so a read past the end is caught by the address checker.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loc_fixture.h"
#include "mb_fixture.h"

namespace {

using Bytes = std::string;

std::string hex2(unsigned v) {
  static const char* d = "0123456789abcdef";
  return {d[(v >> 4) & 15], d[v & 15]};
}

// The stored tree form of a trie holding the keys with their value texts.
std::string node_text(const std::map<Bytes, std::string>& keys, const Bytes& prefix) {
  std::map<unsigned char, int> state;
  std::map<unsigned char, std::string> vals;
  for (const auto& [k, v] : keys) {
    if (k.size() <= prefix.size() || k.compare(0, prefix.size(), prefix) != 0) continue;
    unsigned char b = static_cast<unsigned char>(k[prefix.size()]);
    if (k.size() == prefix.size() + 1) {
      state[b] = 4;
      vals[b] = v;
    } else {
      state[b] = 1;
    }
  }
  std::string out = std::string("1 ") + (vals.empty() ? "0" : "1") + "\n";
  for (const auto& [b, st] : state) out += hex2(b) + "001001" + hex2(static_cast<unsigned>(st)) + "\n";
  out += "00000000\n";
  if (!vals.empty()) {
    for (const auto& [b, v] : vals) out += hex2(b) + "001001" + v + "\n";
    out += "00000000\n";
  }
  for (const auto& [b, st] : state)
    if (st == 1) out += node_text(keys, prefix + static_cast<char>(b));
  return out;
}

std::string trie_text(const std::map<Bytes, std::string>& keys, const std::string& defval) {
  size_t longest = 0, shortest = 4;
  for (const auto& kv : keys) {
    longest = std::max(longest, kv.first.size());
    shortest = std::min(shortest, kv.first.size());
  }
  return std::to_string(longest) + " " + std::to_string(shortest) + " 1\n" + defval + "\n" + node_text(keys, "");
}

// A converter (values: flag byte 0x10 = mapped, 0x08 terminator, one
// target byte) from a code set whose 0x81 leads two-byte characters, one of
// them "0x81 0x00", to one-byte output; shifted makes it stateful.
std::string crafted_cvo(bool shifted, bool terminator_is_prefix = false) {
  std::map<Bytes, std::string> keys = {
      {Bytes("A"), "1141"}, {Bytes("B"), "1142"}, {Bytes("\x81\x41", 2), "1159"}, {Bytes("\x81\x00", 2), "1158"}};
  if (terminator_is_prefix)
    keys[Bytes("\x00\x41", 2)] = "1900";
  else
    keys[Bytes("\x00", 1)] = "1900";
  std::string t = "FILE_TYPE=codeset_conversion_object\nCOMPILER_VERSION=9\nHEADER_LENGTH=3\n";
  t += shifted ? "0 1\n10e10f00\n" : "0 0\n0000\n";
  t += "1 1 0 0 1 2 0\n1\n";
  return t + trie_text(keys, "00");
}

// Converts the bytes as a terminated string from an exact-size block.
struct Conv {
  int rc;
  int err;
  Bytes out;
  long used;
};
Conv convert_terminated(xn_cvrec* cv, const Bytes& text, xn_cvstate* st) {
  std::unique_ptr<unsigned char[]> in(new unsigned char[text.size()]);
  memcpy(in.get(), text.data(), text.size());
  unsigned char out[32];
  const unsigned char* ip = in.get();
  unsigned char* op = out;
  int room = sizeof out, sub = 0;
  cv->errslot = 0;
  int rc = xn_cv_mconv(cv, st, &ip, nullptr, &op, &room, &sub);
  return {rc, cv->errslot, Bytes(reinterpret_cast<char*>(out), static_cast<size_t>(op - out)), ip - in.get()};
}

class TerminatedConversion : public loctest::LocTest {
 protected:
  xn_cvrec* open(const std::string& text) {
    dir_ = loctest::temp_dir();
    path_ = dir_ + "/t.cvo";
    loctest::write_text(path_, text);
    xn_cvrec* cv = nullptr;
    rc_ = xn_iconv_open1(&cv, path_.c_str());
    return cv;
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
    loctest::LocTest::TearDown();
  }
  std::string dir_, path_;
  int rc_ = -1;
};

TEST_F(TerminatedConversion, StopsAtTheFirstNulWhateverTheTableSays) {
  struct Case {
    const char* name;
    Bytes in;  // the whole terminated input, terminator included
    int rc;
    int err;
    Bytes out;
    long used;
  } cases[] = {
      {"lead byte before the terminator", Bytes("A\x81\x00", 3), -1, XN_EILSEQ, "A", 1},
      {"two-byte character, then the terminator", Bytes("A\x81\x41\x00", 4), 0, 0, Bytes("AY\0", 3), 4},
      {"terminator alone", Bytes("\x00", 1), 0, 0, Bytes("\0", 1), 1},
      {"counted text after the terminator is not read", Bytes("B\x00", 2), 0, 0, Bytes("B\0", 2), 2},
  };
  for (bool shifted : {false, true}) {
    xn_cvrec* cv = open(crafted_cvo(shifted));
    ASSERT_EQ(rc_, 0) << (cv ? cv->errslot : -1);
    ASSERT_EQ(cv->shifted, shifted ? 1 : 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (shifted ? " (stateful)" : " (general)"));
      xn_cvstate st{1, 1, 0, 0};
      Conv r = convert_terminated(cv, c.in, shifted ? &st : nullptr);
      EXPECT_EQ(r.rc, c.rc);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.used, c.used);
    }
    // Counted input still takes "0x81 0x00" as the character it is.
    const unsigned char two[] = {0x81, 0x00};
    const unsigned char* ip = two;
    unsigned char out[8];
    unsigned char* op = out;
    int n = 2, room = 8, sub = 0;
    EXPECT_EQ(xn_miconv(cv, &ip, &n, &op, &room, &sub), 0);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), static_cast<size_t>(op - out)), "X");
    xn_cv_unload(cv);
    unlink(path_.c_str());
  }
}

// A table in which the terminator only leads longer characters cannot end
// a terminated input: the object is refused.
TEST_F(TerminatedConversion, TerminatorThatIsOnlyAPrefixIsRefused) {
  xn_cvrec* cv = open(crafted_cvo(false, true));
  EXPECT_EQ(rc_, -1);
  ASSERT_NE(cv, nullptr);
  EXPECT_EQ(cv->errslot, XN_EBADFILE);
  xn_cv_unload(cv);
}

// A record whose code set has "0x81 0x41" and "0x81 0x00" as characters.
xn_locrec* crafted_locale() {
  std::vector<mbtest::Char> chars;
  std::vector<mbtest::Case> cases;
  mbtest::add_ascii(chars, cases);
  chars.push_back({{0x81, 0x41}, XN_CL_PRINT | XN_CL_GRAPH});
  chars.push_back({{0x81, 0x00}, XN_CL_PRINT | XN_CL_GRAPH});
  return mbtest::build_locale(chars, cases);
}

struct Block {
  explicit Block(const Bytes& b) : p(new unsigned char[b.size()]) { memcpy(p.get(), b.data(), b.size()); }
  std::unique_ptr<unsigned char[]> p;
  const unsigned char* get() const { return p.get(); }
};

TEST(TerminatedText, ScansStopAtTheFirstNulWhateverTheTableSays) {
  xn_locrec* loc = crafted_locale();
  ASSERT_NE(loc, nullptr);
  ASSERT_EQ(xn_mb_loc_min(loc), 1);
  const Bytes cut("A\x81\x00", 3), whole("A\x81\x41\x00", 4);
  Block c(cut), w(whole);
  unsigned char out[32];
  xn_wcval wide[8];

  struct Scan {
    const char* name;
    int (*fn)(xn_locrec*, const unsigned char*, unsigned char*, xn_wcval*);
    int on_cut, on_whole;
  } scans[] = {
      {"im_mbslen", [](xn_locrec* l, const unsigned char* s, unsigned char*, xn_wcval*) { return im_mbslen(l, s); },
       -1, 2},
      {"xn_mbsbytes", [](xn_locrec* l, const unsigned char* s, unsigned char*, xn_wcval*) { return xn_mbsbytes(l, s); },
       0, 4},
      {"im_mbstowcs",
       [](xn_locrec* l, const unsigned char* s, unsigned char*, xn_wcval* o) { return im_mbstowcs(l, o, s, 8); }, -1,
       2},
      {"mbtowc of the rest",
       [](xn_locrec* l, const unsigned char* s, unsigned char*, xn_wcval* o) {
         return _qvr_xn_full_mbtowc(l, o, s + 1, -1);
       },
       -1, 2},
      {"counted length of the rest",
       [](xn_locrec* l, const unsigned char* s, unsigned char*, xn_wcval*) { return _qvr_xn_im_mbfslen(l, s, -1); },
       -1, 2},
      {"next character",
       [](xn_locrec* l, const unsigned char* s, unsigned char*, xn_wcval*) {
         const unsigned char* q = xn_full_mbsnext(l, s + 1);
         return q ? static_cast<int>(q - s) : -1;
       },
       -1, 3},
      {"class of the character",
       [](xn_locrec* l, const unsigned char* s, unsigned char*, xn_wcval*) {
         return im_ismctype(l, s + 1, XN_CL_PRINT);
       },
       0, XN_CL_PRINT},
      {"upper case of the string",
       [](xn_locrec* l, const unsigned char* s, unsigned char* o, xn_wcval*) { return xn_tombsupper(l, o, s); }, -1,
       3},
      {"upper case of the character",
       [](xn_locrec* l, const unsigned char* s, unsigned char* o, xn_wcval*) { return im_tomupper(l, o, s + 1); },
       (2 << 8) | 2, (2 << 8) | 2},  // an illegal sequence is copied up to the byte that ends it
  };
  for (const Scan& s : scans) {
    SCOPED_TRACE(s.name);
    loc->errslot = 0;
    EXPECT_EQ(s.fn(loc, c.get(), out, wide), s.on_cut);
    EXPECT_EQ(loc->errslot, XN_EILSEQ);
    loc->errslot = 0;
    EXPECT_EQ(s.fn(loc, w.get(), out, wide), s.on_whole);
  }
  // Counted text still takes "0x81 0x00" as one character.
  EXPECT_EQ(xn_full_mblen(loc, c.get() + 1, 2), 2);
  xn_lc_free(loc);
}

}  // namespace
