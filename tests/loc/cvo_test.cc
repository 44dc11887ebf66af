// Code-set converters against glibc's iconv(3): every character of each
// installed pair and random strings, then the edge cases of conversion
// (incomplete input, room, invalid input, substitution, shift states, two
// input tables) and conversion objects that are malformed or cut short.
#include <errno.h>
#include <iconv.h>

#include <fstream>
#include <random>
#include <sstream>

#include "cv_check.h"
#include "loc_fixture.h"

namespace {

using Bytes = std::string;
using cvcheck::u8;

struct CS {
  unsigned num;
  const char* iconv;
  const char* kind;  // sb, utf8, eucjp, ucs2
};
const CS kSets[] = {{0x0333, "ISO-8859-1", "sb"}, {0x04e4, "CP1252", "sb"}, {0xe01c, "UTF-8", "utf8"},
                    {0x13ba, "EUC-JP", "eucjp"}, {0xe005, "UCS-2LE", "ucs2"}};

// The result of one conversion: output, bytes consumed, and 0 or the error.
struct Result {
  Bytes out;
  size_t used = 0;
  int err = 0;
  bool operator==(const Result& o) const { return out == o.out && used == o.used && err == o.err; }
};
std::ostream& operator<<(std::ostream& os, const Result& r) {
  os << "err " << r.err << " used " << r.used << " out";
  for (unsigned char c : r.out) os << ' ' << std::hex << static_cast<int>(c) << std::dec;
  return os;
}
std::string hexs(const Bytes& b) {
  std::ostringstream os;
  for (unsigned char c : b) os << std::hex << (c < 16 ? "0" : "") << static_cast<int>(c);
  return os.str();
}

// The oracle: iconv(3), with its errors in the library's numbers.
Result by_iconv(iconv_t cd, const Bytes& in) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  Result r;
  std::vector<char> ib(in.begin(), in.end()), ob(in.size() * 4 + 16);
  char* ip = ib.data();
  char* op = ob.data();
  size_t il = in.size(), ol = ob.size();
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  if (rc == static_cast<size_t>(-1)) r.err = errno == EINVAL ? XN_EINVAL : errno == EILSEQ ? XN_EILSEQ : -errno;
  else if (rc != 0) r.err = XN_EILSEQ;  // approximations count as no mapping
  r.used = in.size() - il;
  r.out.assign(ob.data(), static_cast<size_t>(op - ob.data()));
  return r;
}

Result by_cv(xn_cvrec* cv, const Bytes& in) {
  Result r;
  std::vector<unsigned char> ob(in.size() * 4 + 16);
  const unsigned char* ip = reinterpret_cast<const unsigned char*>(in.data());
  unsigned char* op = ob.data();
  int n = static_cast<int>(in.size()), room = static_cast<int>(ob.size()), sub = -1;
  cv->errslot = 0;
  int rc = xn_miconv(cv, &ip, &n, &op, &room, &sub);
  r.err = rc == 0 ? 0 : cv->errslot;
  r.used = in.size() - static_cast<size_t>(n);
  EXPECT_EQ(static_cast<size_t>(ip - reinterpret_cast<const unsigned char*>(in.data())), r.used);
  EXPECT_EQ(static_cast<int>(ob.size()) - room, op - ob.data());
  r.out.assign(reinterpret_cast<char*>(ob.data()), static_cast<size_t>(op - ob.data()));
  return r;
}

// Candidate inputs of one character each: every byte sequence that could be
// a character of the code set (valid or not).
std::vector<Bytes> candidates(const CS& cs) {
  std::vector<Bytes> v;
  std::string k = cs.kind;
  if (k == "sb") {
    for (int b = 0; b < 256; ++b) v.push_back(Bytes(1, static_cast<char>(b)));
  } else if (k == "utf8") {
    for (unsigned cp = 0; cp <= 0x10FFFF; ++cp) v.push_back(u8(cp));  // surrogates included: invalid
  } else if (k == "ucs2") {
    for (unsigned u = 0; u <= 0xFFFF; ++u) v.push_back(Bytes{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)});
  } else {
    for (int a = 0; a < 256; ++a) {
      v.push_back(Bytes(1, static_cast<char>(a)));
      if (a >= 0x8E)
        for (int b = 0; b < 256; ++b) v.push_back(Bytes{static_cast<char>(a), static_cast<char>(b)});
    }
    for (int b = 0xA1; b < 0xFF; ++b)
      for (int c = 0; c < 256; ++c) v.push_back(Bytes{'\x8f', static_cast<char>(b), static_cast<char>(c)});
  }
  return v;
}

class Converter : public loctest::LocTest {
 protected:
  xn_cvrec* load(unsigned src, unsigned tgt) {
    xn_cvrec* cv = nullptr;
    int rc = xn_cv_load(&cv, std::to_string(tgt).c_str(), std::to_string(src).c_str(), nullptr, nullptr);
    EXPECT_EQ(rc, 1) << std::hex << src << " -> " << tgt << " error " << (cv ? cv->errslot : -1);
    if (rc != 1) {
      xn_cv_unload(cv);
      return nullptr;
    }
    return cv;
  }
  xn_cvrec* load_file(const std::string& path) {
    xn_cvrec* cv = nullptr;
    EXPECT_EQ(xn_iconv_open1(&cv, path.c_str()), 0) << path << " error " << (cv ? cv->errslot : -1);
    return cv;
  }
};

// Every candidate character of every installed pair converts exactly as
// iconv converts it, or fails the same way at the same place.
TEST_F(Converter, EveryCharacterAgreesWithIconv) {
  for (const CS& s : kSets) {
    std::vector<Bytes> cands = candidates(s);
    for (const CS& t : kSets) {
      if (s.num == t.num) continue;
      xn_cvrec* cv = load(s.num, t.num);
      ASSERT_NE(cv, nullptr);
      iconv_t cd = iconv_open(t.iconv, s.iconv);
      ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
      int mismatches = 0;
      for (const Bytes& c : cands) {
        Result want = by_iconv(cd, c), got = by_cv(cv, c);
        if (!(want == got) && ++mismatches <= 5)
          ADD_FAILURE() << s.iconv << " -> " << t.iconv << " input " << hexs(c) << ": iconv " << want << ", ours " << got;
      }
      EXPECT_EQ(mismatches, 0) << s.iconv << " -> " << t.iconv;
      iconv_close(cd);
      xn_cv_unload(cv);
    }
  }
}

// Random strings: mostly characters of the source, some random bytes, cut
// at random places (so incomplete characters end some inputs).
TEST_F(Converter, RandomStringsAgreeWithIconv) {
  std::mt19937 rng(2024);
  for (const CS& s : kSets) {
    std::vector<Bytes> cands = candidates(s);
    iconv_t check = iconv_open("UTF-32LE", s.iconv);
    std::vector<Bytes> valid;
    for (const Bytes& c : cands)
      if (by_iconv(check, c).err == 0) valid.push_back(c);
    iconv_close(check);
    for (const CS& t : kSets) {
      if (s.num == t.num) continue;
      xn_cvrec* cv = load(s.num, t.num);
      ASSERT_NE(cv, nullptr);
      iconv_t cd = iconv_open(t.iconv, s.iconv);
      for (int i = 0; i < 3000; ++i) {
        Bytes in;
        int len = static_cast<int>(rng() % 40);
        for (int j = 0; j < len; ++j) {
          if (rng() % 20 == 0) in += static_cast<char>(rng() % 256);
          else in += valid[rng() % valid.size()];
        }
        if (rng() % 3 == 0 && !in.empty()) in.resize(rng() % in.size());
        Result want = by_iconv(cd, in), got = by_cv(cv, in);
        ASSERT_EQ(want, got) << s.iconv << " -> " << t.iconv << " input " << hexs(in);
      }
      iconv_close(cd);
      xn_cv_unload(cv);
    }
  }
}

TEST_F(Converter, IncompleteInputAtTheEndStaysUnconverted) {
  xn_cvrec* cv = load(0xe01c, 0x04e4);
  ASSERT_NE(cv, nullptr);
  const Bytes in = "abc\xe2\x82";
  const unsigned char* ip = reinterpret_cast<const unsigned char*>(in.data());
  unsigned char out[16];
  unsigned char* op = out;
  int n = static_cast<int>(in.size()), room = sizeof out, sub = 0;
  EXPECT_EQ(xn_miconv(cv, &ip, &n, &op, &room, &sub), -1);
  EXPECT_EQ(cv->errslot, XN_EINVAL);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(ip, reinterpret_cast<const unsigned char*>(in.data()) + 3);
  EXPECT_EQ(op - out, 3);
  EXPECT_EQ(room, static_cast<int>(sizeof out) - 3);
  // The rest, once complete, continues where it stopped.
  const Bytes more = "\xe2\x82\xac";
  ip = reinterpret_cast<const unsigned char*>(more.data());
  n = 3;
  EXPECT_EQ(xn_miconv(cv, &ip, &n, &op, &room, &sub), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), static_cast<size_t>(op - out)), "abc\x80");
  xn_cv_unload(cv);
}

// Room equal to the bytes needed succeeds with 0 left; one byte less fails
// with 14 at the character that did not fit. For each routine.
TEST_F(Converter, OutputRoomExactAndOneShort) {
  struct Case {
    unsigned src, tgt;
    Bytes in;
    int need;
  } cases[] = {
      {0x0333, 0x04e4, "abc", 3},            // single byte
      {0x0333, 0xe01c, "a\xe9", 3},          // general, the last character 2 bytes
      {0x0333, 0xe005, "ab", 4},             // two-byte units out
      {0xe005, 0x0333, Bytes("a\0b\0", 4), 2},  // two-byte units in
  };
  for (const Case& c : cases) {
    xn_cvrec* cv = load(c.src, c.tgt);
    ASSERT_NE(cv, nullptr);
    for (int extra : {0, -1}) {
      const unsigned char* ip = reinterpret_cast<const unsigned char*>(c.in.data());
      unsigned char out[16];
      unsigned char* op = out;
      int n = static_cast<int>(c.in.size()), room = c.need + extra, sub = 0;
      int rc = xn_miconv(cv, &ip, &n, &op, &room, &sub);
      if (extra == 0) {
        EXPECT_EQ(rc, 0) << std::hex << c.src << "->" << c.tgt;
        EXPECT_EQ(room, 0);
        EXPECT_EQ(n, 0);
      } else {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(cv->errslot, XN_E2BIG);
        // Positions stand before the last character.
        int last = c.src == 0xe005 ? 2 : 1;
        EXPECT_EQ(n, last) << std::hex << c.src << "->" << c.tgt;
        EXPECT_EQ(ip, reinterpret_cast<const unsigned char*>(c.in.data()) + c.in.size() - last);
        EXPECT_EQ(room + (op - out), c.need - 1);
      }
    }
    // Without an output area only the room is counted down.
    const unsigned char* ip = reinterpret_cast<const unsigned char*>(c.in.data());
    int n = static_cast<int>(c.in.size()), room = 100, sub = 0;
    EXPECT_EQ(xn_mconvlen(cv, nullptr, &ip, &n, &room, &sub), 0);
    EXPECT_EQ(100 - room, c.need);
    xn_cv_unload(cv);
  }
}

TEST_F(Converter, InvalidAndUnmappedInputIsError1) {
  struct Case {
    unsigned src, tgt;
    Bytes in;
    int used;
  } cases[] = {
      {0x04e4, 0x0333, "ab\x81" "c", 2},     // not a character of CP1252
      {0x0333, 0x04e4, "a\x80", 1},          // no CP1252 character for U+0080
      {0xe01c, 0x0333, "x\xe2\x82\xac", 1},  // the euro sign is not in 8859-1
      {0xe01c, 0x13ba, "\xc0\x80", 0},       // an overlong form
      {0x13ba, 0xe01c, "\xa1" "A", 0},
  };
  for (const Case& c : cases) {
    xn_cvrec* cv = load(c.src, c.tgt);
    ASSERT_NE(cv, nullptr);
    Result r = by_cv(cv, c.in);
    EXPECT_EQ(r.err, XN_EILSEQ) << hexs(c.in);
    EXPECT_EQ(static_cast<int>(r.used), c.used) << hexs(c.in);
    xn_cv_unload(cv);
  }
}

TEST_F(Converter, SubstitutionsAreCountedAndConversionGoesOn) {
  xn_cvrec* cv = load(0x0333, 0x016c);
  ASSERT_NE(cv, nullptr);
  for (bool terminated : {false, true}) {
    const Bytes in("a\xe9z", 4);  // with its terminator
    const unsigned char* ip = reinterpret_cast<const unsigned char*>(in.data());
    unsigned char out[8] = {};
    unsigned char* op = out;
    int n = 3, room = 8, sub = 0;
    EXPECT_EQ(xn_miconv(cv, &ip, terminated ? nullptr : &n, &op, &room, &sub), 0);
    EXPECT_EQ(sub, 1);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), static_cast<size_t>(op - out)),
              terminated ? Bytes("a?z", 4) : Bytes("a?z"));
  }
  const unsigned char* ip = reinterpret_cast<const unsigned char*>("plain");
  int n = 5, room = 8, sub = 7;
  unsigned char out[8];
  unsigned char* op = out;
  EXPECT_EQ(xn_miconv(cv, &ip, &n, &op, &room, &sub), 0);
  EXPECT_EQ(sub, 0);
  xn_cv_unload(cv);
}

// A terminated input converts and counts its terminator, then stops.
TEST_F(Converter, TerminatedInputStopsAfterTheTerminator) {
  struct Case {
    unsigned src, tgt;
    Bytes in;
    Bytes want;
    size_t used;
  } cases[] = {
      {0x0333, 0xe01c, Bytes("\xe9\0junk", 6), Bytes("\xc3\xa9\0", 3), 2},
      {0x0333, 0x04e4, Bytes("ab\0c", 4), Bytes("ab\0", 3), 3},
      {0xe01c, 0xe005, Bytes("A\0B", 3), Bytes("A\0\0\0", 4), 2},
      {0xe005, 0xe01c, Bytes("A\0\0\0B\0", 6), Bytes("A\0", 2), 4},
  };
  for (const Case& c : cases) {
    xn_cvrec* cv = load(c.src, c.tgt);
    ASSERT_NE(cv, nullptr);
    const unsigned char* ip = reinterpret_cast<const unsigned char*>(c.in.data());
    unsigned char out[16];
    unsigned char* op = out;
    int room = 16, sub = 0;
    EXPECT_EQ(xn_miconv(cv, &ip, nullptr, &op, &room, &sub), 0);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), static_cast<size_t>(op - out)), c.want) << hexs(c.in);
    EXPECT_EQ(static_cast<size_t>(ip - reinterpret_cast<const unsigned char*>(c.in.data())), c.used);
    xn_cv_unload(cv);
  }
}

Bytes run(xn_cvrec* cv, xn_cvstate* st, const Bytes& in, int room, int* rc) {
  const unsigned char* ip = reinterpret_cast<const unsigned char*>(in.data());
  unsigned char out[64];
  unsigned char* op = out;
  int n = static_cast<int>(in.size()), sub = 0;
  *rc = xn_cv_mconv(cv, st, &ip, &n, &op, &room, &sub);
  return Bytes(reinterpret_cast<char*>(out), static_cast<size_t>(op - out));
}

TEST_F(Converter, ShiftedOutputAndItsStates) {
  xn_cvrec* cv = load(0x0333, 0xe015);
  ASSERT_NE(cv, nullptr);
  int rc;
  // Without a state every call starts and ends in the initial state.
  EXPECT_EQ(run(cv, nullptr, "ABc", 64, &rc), "\x0e" "ab\x0f" "c");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(run(cv, nullptr, "AB", 64, &rc), "\x0e" "ab\x0f");
  // A stream over three calls: no flush, then a flush, then a new shift.
  xn_cvstate st{1, 0, 0, 0};
  EXPECT_EQ(run(cv, &st, "aB", 64, &rc), "a\x0e" "b");
  EXPECT_EQ(st.outshift, 1);
  st.reset = 0;
  st.flush = 1;
  EXPECT_EQ(run(cv, &st, "C", 64, &rc), "c\x0f");
  EXPECT_EQ(st.outshift, 0);  // the output is back in its initial state
  EXPECT_EQ(run(cv, &st, "A", 64, &rc), "\x0e" "a\x0f");
  // Room too small: nothing written and the state unchanged, so a retry
  // with enough room writes the same as a first attempt.
  xn_cvstate s2{1, 1, 0, 0};
  EXPECT_EQ(run(cv, &s2, "A", 2, &rc), "");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(cv->errslot, XN_E2BIG);
  EXPECT_EQ(s2.outshift, 0);
  s2.reset = 0;
  EXPECT_EQ(run(cv, &s2, "A", 3, &rc), "\x0e" "a\x0f");
  EXPECT_EQ(rc, 0);
  // Substitution and no mapping in the stateful routine.
  int sub = 0;
  const unsigned char* ip = reinterpret_cast<const unsigned char*>("Zz");
  unsigned char out[8];
  unsigned char* op = out;
  int n = 2, room = 8;
  EXPECT_EQ(xn_cv_mconv(cv, nullptr, &ip, &n, &op, &room, &sub), -1);
  EXPECT_EQ(sub, 1);
  EXPECT_EQ(cv->errslot, XN_EILSEQ);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(out[0], '?');
  xn_cv_unload(cv);
}

TEST_F(Converter, SecondInputTableRoundTrip) {
  xn_cvrec* to = load(0x0333, 0xe015);
  xn_cvrec* back = load(0xe015, 0x0333);
  ASSERT_NE(to, nullptr);
  ASSERT_NE(back, nullptr);
  int rc;
  EXPECT_EQ(run(back, nullptr, "a\x0e" "b\x0f" "c", 64, &rc), "aBc");
  EXPECT_EQ(rc, 0);
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    Bytes s;
    for (int j = static_cast<int>(rng() % 12); j > 0; --j) s += "abcABC"[rng() % 6];
    Bytes mid = run(to, nullptr, s, 64, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(run(back, nullptr, mid, 64, &rc), s) << s;
    ASSERT_EQ(rc, 0);
  }
  // The second table has no shift-out: a stray 0E there is invalid.
  EXPECT_EQ(run(back, nullptr, "\x0e\x0e", 64, &rc), "");
  EXPECT_EQ(back->errslot, XN_EILSEQ);
  xn_cv_unload(to);
  xn_cv_unload(back);
}

TEST_F(Converter, OpeningAndReleasing) {
  xn_cvrec* cv = reinterpret_cast<xn_cvrec*>(1);
  EXPECT_EQ(xn_cv_load(&cv, "en_us.8859-1", "819", nullptr, nullptr), 0);
  EXPECT_EQ(cv, nullptr);
  EXPECT_EQ(xn_cv_load(&cv, "en_us.nosuch", "819", nullptr, nullptr), -1);
  ASSERT_NE(cv, nullptr);
  EXPECT_EQ(cv->errslot, XN_EINVAL);
  EXPECT_EQ(xn_cv_unload(cv), 0);
  EXPECT_EQ(cv->errslot, XN_EINVAL);  // static converters are never released
  EXPECT_EQ(xn_cv_unload(nullptr), -1);
  // No conversion object for the pair: the allocated converter with 8.
  EXPECT_EQ(xn_cv_load(&cv, "thai620", "819", nullptr, nullptr), -1);
  ASSERT_NE(cv, nullptr);
  EXPECT_EQ(cv->errslot, XN_ENOFILE);
  EXPECT_EQ(xn_cv_unload(cv), 0);
  // A caller-given directory.
  std::string dir = loctest::dist() + "/xnv/cv9";
  EXPECT_EQ(xn_cv_load(&cv, "cp1252", "8859-1", nullptr, dir.c_str()), 1);
  xn_cv_unload(cv);
  // Conversions on a static converter fail without touching it.
  EXPECT_EQ(xn_cv_load(&cv, "bad", "819", nullptr, nullptr), -1);
  const unsigned char* ip = reinterpret_cast<const unsigned char*>("a");
  int n = 1, room = 4;
  EXPECT_EQ(xn_miconv(cv, &ip, &n, nullptr, &room, nullptr), -1);
  EXPECT_EQ(cv->errslot, XN_EINVAL);
}

TEST_F(Converter, OpeningByCodeSetNames) {
  std::string dir = loctest::temp_dir();
  std::string cmd = "cp '" + loctest::dist() + "/xnv/cv9/033304e4.cvo' '" + dir + "/8859-1_cp1252.cvo'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  loctest::env()["XN_PATH"] = dir;
  xn_cvrec* cv = nullptr;
  EXPECT_EQ(xn_cv_open(&cv, "en_us.cp1252@x", "en_us.8859-1"), 1);
  ASSERT_NE(cv, nullptr);
  int rc = 0;
  EXPECT_EQ(run(cv, nullptr, "abc", 8, &rc), "abc");
  EXPECT_EQ(rc, 0);
  xn_cv_unload(cv);
  EXPECT_EQ(xn_cv_open(&cv, "fr_fr.utf8", "de_de.utf8 x"), 0);
  EXPECT_EQ(cv, nullptr);
  struct Case {
    const char* t;
    const char* s;
  } bad[] = {{"en_us", "en_us.819"}, {"en_us.a/../b", "en_us.819"}, {"en_us.819", "en_us.x\\y"}};
  for (const Case& c : bad) {
    EXPECT_EQ(xn_cv_open(&cv, c.t, c.s), -1) << c.t << " " << c.s;
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(cv->errslot, XN_ENOFILE);
  }
  EXPECT_EQ(xn_iconv_open(&cv, "same", "same"), -1);
  EXPECT_EQ(cv->errslot, XN_ENOFILE);
  EXPECT_EQ(xn_iconv_open1(&cv, nullptr), -1);
  EXPECT_EQ(cv->errslot, XN_ENOFILE);
  xn_cv_unload(cv);
  std::string rm = "rm -rf '" + dir + "'";
  ASSERT_EQ(system(rm.c_str()), 0);
}

TEST_F(Converter, OutputLengthUsesTheFactorRoundedUp) {
  xn_cvrec* cv = load(0x0333, 0xe01c);
  ASSERT_NE(cv, nullptr);
  struct Case {
    float f;
    int n, want;
  } cases[] = {{1.5f, 10, 20}, {2.0f, 10, 20}, {1.0f, 10, 10}, {3.0f, 1000000000, 2147483647}};
  for (const Case& c : cases) {
    cv->expansion = c.f;
    EXPECT_EQ(xn_cv_outbuflen(cv, c.n), c.want) << c.f;
    EXPECT_FLOAT_EQ(xn_iconv_expansion(cv), c.f);
  }
  xn_cv_unload(cv);
}

// The installed factors cover the longest output of any input.
TEST_F(Converter, ExpansionFactorsOfInstalledObjects) {
  struct Case {
    unsigned s, t;
    float f;
  } cases[] = {{0x04e4, 0xe01c, 3.0f}, {0xe01c, 0x04e4, 1.0f}, {0x13ba, 0xe01c, 2.0f}, {0xe005, 0xe01c, 1.5f}, {0x0333, 0xe005, 2.0f}};
  for (const Case& c : cases) {
    xn_cvrec* cv = load(c.s, c.t);
    ASSERT_NE(cv, nullptr);
    EXPECT_FLOAT_EQ(xn_iconv_expansion(cv), c.f);
    xn_cv_unload(cv);
  }
}

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int load_text_error(const std::string& text, int* rc) {
  std::string dir = loctest::temp_dir();
  std::string p = dir + "/t.cvo";
  loctest::write_text(p, text);
  xn_cvrec* cv = nullptr;
  *rc = xn_iconv_open1(&cv, p.c_str());
  int err = cv ? cv->errslot : -1;
  xn_cv_unload(cv);
  unlink(p.c_str());
  rmdir(dir.c_str());
  return err;
}

TEST_F(Converter, MalformedObjectsAreRejected) {
  const std::string good = slurp(loctest::src() + "/data/codesets/0333e015.cvo");
  ASSERT_FALSE(good.empty());
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    int err;
  } cases[] = {
      {"file type", with("FILE_TYPE=codeset_conversion_object", "FILE_TYPE=locale_object"), XN_ENOFILE},
      {"version", with("COMPILER_VERSION=9", "COMPILER_VERSION=8"), XN_ENOFILE},
      {"header count without =", with("HEADER_LENGTH=5", "HEADER_LENGTH 5"), XN_ENOFILE},
      {"header longer than the file", with("HEADER_LENGTH=5", "HEADER_LENGTH=600"), XN_ENOFILE},
      {"target maximum 5", with("1 1 0 0 1 1 0", "1 5 0 0 1 1 0"), XN_EBADFILE},
      {"target maximum 0", with("1 1 0 0 1 1 0", "1 0 0 0 1 1 0"), XN_EBADFILE},
      {"shift sequence of 5 bytes", with("10e10f00", "50e10f00"), XN_EBADFILE},
      {"more target bytes than the maximum", with("610030011161", "610030011261"), XN_EBADFILE},
      {"key of 5 bytes", with("1 1 1\n00", "5 1 1\n00"), XN_EKEYLEN},
      {"terminator without its flag", with("000010011900", "000010011100"), XN_EBADFILE},
      {"negative factor", with("\n3\n", "\n-3\n"), XN_EBADFILE},
      {"header line of 128 characters", with("NOTE=hand-made", "NOTE=" + std::string(123, 'x')), XN_ENOFILE},
      {"header line of 200 characters", with("NOTE=hand-made", "NOTE=" + std::string(195, 'x')), XN_ENOFILE},
  };
  for (const Case& c : cases) {
    int rc = 0;
    EXPECT_EQ(load_text_error(c.text, &rc), c.err) << c.name;
    EXPECT_EQ(rc, -1) << c.name;
  }
  int rc = 1;
  EXPECT_EQ(load_text_error(good, &rc), 0);
  EXPECT_EQ(rc, 0);
  // A header line of 127 characters is still a header line.
  std::string note = "NOTE=hand-made test object: 8859-1 to the test code set qacvtest";
  std::string longest = with(note, "NOTE=" + std::string(122, 'x'));
  EXPECT_EQ(load_text_error(longest, &rc), 0);
  EXPECT_EQ(rc, 0);
}

// Every cut of the hand-made objects before their last run list fails.
TEST_F(Converter, TruncatedObjectsAreRejected) {
  for (const char* name : {"0333e015.cvo", "e0150333.cvo"}) {
    const std::string good = slurp(loctest::src() + "/data/codesets/" + name);
    size_t last = good.rfind("00000000");
    for (size_t n = 0; n < last; n += 3) {
      int rc = 0;
      int err = load_text_error(good.substr(0, n), &rc);
      EXPECT_EQ(rc, -1) << name << " cut at " << n;
      EXPECT_NE(err, 0) << name << " cut at " << n;
    }
  }
}

}  // namespace

namespace {

// Loading and every conversion failure leave a line in the debug log.
TEST_F(Converter, LoadsAndFailuresAreLogged) {
  std::string dir = loctest::temp_dir();
  std::string log = dir + "/xnv.log";
  loctest::env()["XNVLOG"] = "on";
  loctest::env()["XNVLOGFILE"] = log;
  xn_cvrec* cv = load(0x0333, 0xe01c);
  ASSERT_NE(cv, nullptr);
  int rc = 0;
  run(cv, nullptr, "\xe9", 1, &rc);
  EXPECT_EQ(rc, -1);
  xn_cv_unload(cv);
  cv = load(0xe01c, 0x0333);
  ASSERT_NE(cv, nullptr);
  run(cv, nullptr, "\xe2\x82\xac", 8, &rc);
  run(cv, nullptr, "\xe2\x82", 8, &rc);
  xn_cv_unload(cv);
  int err = 0;
  load_text_error("FILE_TYPE=nothing\n", &err);
  qvr::debug_reset();
  std::string text = slurp(log);
  for (const char* line : {"Opened: ", "CVO file loaded successfully.\n", "Error in Translation (XN_E2BIG)\n",
                           "Error in Translation (XN_EILSEQ)\n", "Error in Translation.\n",
                           "Invalid CVO file. Wrong FILE_TYPE.\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  unlink(log.c_str());
  rmdir(dir.c_str());
}

}  // namespace

namespace {

// Every allocation of a load may fail: the result is the static converter or
// the converter with error 3 (or 8 when the path copy fails), never a crash
// or a leak (the sanitizer build checks the latter); once no allocation
// fails the converter works.
TEST_F(Converter, LoadUnderFailingAllocations) {
  std::string dir = loctest::dist() + "/xnv/cv9";
  bool saw_nomem = false;
  xn_cvrec* cv = nullptr;
  long refused = qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::locale,
      [&] {
        cv = nullptr;
        return xn_cv_load(&cv, "qacvtest", "8859-1", nullptr, dir.c_str());
      },
      [&](long n, int rc) {
        ASSERT_NE(cv, nullptr) << n;
        EXPECT_EQ(rc, -1) << n;
        EXPECT_TRUE(cv->errslot == XN_ENOMEM || cv->errslot == XN_ENOFILE) << n << " error " << cv->errslot;
        saw_nomem |= cv->errslot == XN_ENOMEM;
        xn_cv_unload(cv);
      });
  EXPECT_GT(refused, 0);
  ASSERT_NE(cv, nullptr);
  int r;
  EXPECT_EQ(run(cv, nullptr, "aB", 8, &r), "a\x0e" "b\x0f");
  xn_cv_unload(cv);
  EXPECT_TRUE(saw_nomem);
}

}  // namespace
