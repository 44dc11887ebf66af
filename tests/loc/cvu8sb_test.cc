// The UTF-8 to single-byte routine: its two-level table against glibc's
// iconv for every character of the Basic Multilingual Plane, and the routine
// against the two paths it stands beside (the flat-table routine, with the
// two-level table put aside, and the tree walk, with the flat form put
// aside) on the installed UTF-8 to CP1252 and UTF-8 to ISO-8859-1
// converters and on a CP1252 converter whose table has been given
// substitutions, unmapped characters and a four-byte character. Every
// comparison covers the result, error number, bytes consumed, output, room
// left and the substitution flag, and checks that nothing is written past
// the output.
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include "cv_check.h"
#include "loc_fixture.h"
#include "locale/cvfast.h"
#include "locale/cvu8sb.h"
#include "locale/trie.h"
#include "locale/trieflat.h"

namespace {

using cvcheck::Bytes;
using cvcheck::Outcome;
using cvcheck::hexs;
using cvcheck::run;
using cvcheck::u8;
using cvcheck::operator<<;

// Characters the CP1252 and ISO-8859-1 tables map (ASCII aside), two and
// three bytes long, and one of each length that CP1252 lacks.
const unsigned kMapped[] = {0xE9, 0xFC, 0xC4, 0xDF, 0xA0, 0xFF, 0x20AC, 0x2019, 0x201C, 0x2122, 0x152, 0x178, 0x2C6};
const unsigned kUnmapped[] = {0x100, 0x3042, 0x4E00, 0xFFFD, 0x7FF, 0x800, 0xFFFF};
// Sequences the direct decoder leaves alone: surrogates, overlong forms,
// stray continuation bytes, bytes no UTF-8 holds, a four-byte character,
// a lead byte followed by a non-continuation byte.
const char* const kMalformed[] = {"\xED\xA0\x80", "\xED\xBF\xBF", "\xC0\x80",         "\xC1\xBF", "\xE0\x80\x80",
                                  "\xE0\x9F\xBF", "\x80",         "\xBF",             "\xF8",     "\xFF",
                                  "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80", "\xC3\x28", "\xE2\x82\x28"};
// Lead bytes cut short.
const char* const kCut[] = {"\xC3", "\xE2", "\xE2\x82", "\xF0\x9F\x98"};

// The pieces random texts are made of.
struct Pieces {
  std::vector<Bytes> dense, odd;
};
Pieces pieces(const std::vector<unsigned>& extra_odd) {
  Pieces p;
  for (unsigned cp : kMapped) p.dense.push_back(u8(cp));
  for (unsigned cp : kUnmapped) p.odd.push_back(u8(cp));
  for (unsigned cp : extra_odd) p.odd.push_back(u8(cp));
  for (const char* s : kMalformed) p.odd.push_back(s);
  for (const char* s : kCut) p.odd.push_back(s);
  p.odd.push_back(Bytes(1, '\0'));
  return p;
}

// Puts a tree of the same characters and values in place of the first
// table of cv (loaded in the shared form, which takes no insertions), so
// that a test can change it; false when memory runs out.
bool copy_level(const xn_trieflat* f, uint64_t off, xn_key k, int depth, xn_trie* t) {
  for (unsigned b = 0; b < 256; ++b) {
    const uint64_t e = f->entries[off + b];
    k.bytes[depth] = static_cast<unsigned char>(b);
    k.len = depth + 1;
    if (xn_flat_state(e) == XN_ST_CHAR) {
      const unsigned char value[2] = {static_cast<unsigned char>(xn_flat_byte(e, 0)),
                                      static_cast<unsigned char>(xn_flat_byte(e, 1))};
      if (xn_trie_insert(t, &k, value) != 0) return false;
    } else if (xn_flat_state(e) == XN_ST_PREFIX && !copy_level(f, xn_flat_child(e), k, depth + 1, t)) {
      return false;
    }
  }
  return true;
}
bool tree_copy(xn_cvrec* cv) {
  static const unsigned char zero[XN_TRIE_MAXVAL] = {};
  const xn_trieflat* f = cv->table1->flat;
  if (f == nullptr || cv->table1->value_size != 2) return false;
  xn_trie* t = xn_trie_create(2, 0, zero);
  if (t == nullptr || !copy_level(f, 0, xn_key{}, 0, t)) {
    xn_trie_free(t);
    return false;
  }
  xn_trie_free(cv->table1);
  cv->table1 = t;
  return true;
}

class Utf8SingleByte : public loctest::LocTest {
 protected:
  xn_cvrec* load(unsigned src, unsigned tgt) {
    xn_cvrec* cv = nullptr;
    int rc = xn_cv_load(&cv, std::to_string(tgt).c_str(), std::to_string(src).c_str(), nullptr, nullptr);
    EXPECT_EQ(rc, 1) << std::hex << src << " -> " << tgt;
    if (rc != 1) {
      xn_cv_unload(cv);
      return nullptr;
    }
    return cv;
  }

  // The routine as loaded against the flat-table routine and the tree walk.
  void compare(xn_cvrec* cv, const Bytes& in, int room, bool count_only) {
    xn_trieflat* flat = cv->table1->flat;
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(flat->utf8_sb, nullptr);
    Outcome fast = run(cv, in, room, count_only);
    uint16_t* tab = flat->utf8_sb;
    flat->utf8_sb = nullptr;
    Outcome general = run(cv, in, room, count_only);
    flat->utf8_sb = tab;
    cv->table1->flat = nullptr;
    Outcome walk = run(cv, in, room, count_only);
    cv->table1->flat = flat;
    ASSERT_EQ(fast, general) << "input " << hexs(in) << " room " << room << (count_only ? " counting" : "");
    ASSERT_EQ(fast, walk) << "input " << hexs(in) << " room " << room << (count_only ? " counting" : "");
  }

  // Random texts up to 80 bytes, dense or mostly ASCII, with the odd piece
  // here and there, against random rooms from none to plenty.
  void random_texts(xn_cvrec* cv, const Pieces& pc, unsigned seed, int count) {
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
      Bytes in;
      const size_t want = rng() % 81;
      const unsigned ascii_share = rng() % 101;
      const unsigned odd_share = rng() % 3 == 0 ? 0 : rng() % 40;
      while (in.size() < want) {
        unsigned r = rng() % 1000;
        if (r < odd_share) in += pc.odd[rng() % pc.odd.size()];
        else if (rng() % 100 < ascii_share) in += static_cast<char>(0x20 + rng() % 95);
        else in += pc.dense[rng() % pc.dense.size()];
      }
      if (rng() % 4 == 0) in += kCut[rng() % 4];
      const int need = static_cast<int>(in.size()) + 8;
      const int room = rng() % 3 == 0 ? static_cast<int>(rng() % (need + 1)) : need;
      compare(cv, in, room, false);
      if (i % 4 == 0) compare(cv, in, room, true);
    }
  }

  // One odd piece at every byte (so inside characters too) of dense and of
  // ASCII text of each length around the 16-byte blocks and their 2 bytes
  // of slack, against every room from none to the whole output and more.
  void every_boundary(xn_cvrec* cv, const Pieces& pc) {
    Bytes dense, ascii;
    for (size_t i = 0; dense.size() < 40; ++i) dense += pc.dense[i % pc.dense.size()];
    for (int i = 0; i < 40; ++i) ascii += static_cast<char>('a' + i % 26);
    for (const Bytes* text : {&dense, &ascii}) {
      for (int len : {0, 1, 15, 16, 17, 18, 19, 33, 34, 35, 40}) {
        const Bytes base = text->substr(0, static_cast<size_t>(len));
        for (const Bytes& o : pc.odd) {
          for (int at = 0; at <= len; ++at) {
            const Bytes in = base.substr(0, static_cast<size_t>(at)) + o + base.substr(static_cast<size_t>(at));
            const int need = static_cast<int>(run(cv, in, static_cast<int>(in.size()) + 8, false).out.size());
            for (int room : {0, need / 2, need - 1, need, need + 1})
              if (room >= 0) compare(cv, in, room, false);
          }
        }
        // The plain text against each room, counting too.
        const Bytes in = base + base;
        for (int room = 0; room <= static_cast<int>(in.size()) + 1; ++room) compare(cv, in, room, false);
        compare(cv, in, 0, true);
        compare(cv, in, static_cast<int>(in.size()), true);
      }
    }
  }
};

// Which installed converters get the table: UTF-8 to the single-byte code
// sets, and none of the others.
TEST_F(Utf8SingleByte, TableIsMadeForUtf8ToSingleByteOnly) {
  struct Case {
    unsigned src, tgt;
    bool table;
  };
  for (const Case& c : {Case{0xe01c, 0x04e4, true}, Case{0xe01c, 0x0333, true}, Case{0xe01c, 0xe005, false},
                        Case{0xe01c, 0x13ba, false}, Case{0x13ba, 0xe01c, false}, Case{0x04e4, 0xe01c, false},
                        Case{0x04e4, 0x0333, false}}) {
    xn_cvrec* cv = load(c.src, c.tgt);
    ASSERT_NE(cv, nullptr);
    const xn_trieflat* f = cv->table1->flat;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->utf8_sb != nullptr, c.table) << std::hex << c.src << " -> " << c.tgt;
    xn_cv_unload(cv);
  }
}

// Every entry of the table of the installed converters is what glibc's
// iconv makes of that character: a byte of its own where iconv gives one,
// the stop marker where iconv has no single byte for it.
TEST_F(Utf8SingleByte, EveryEntryAgreesWithIconv) {
  struct Case {
    unsigned tgt;
    const char* name;
  };
  for (const Case& c : {Case{0x04e4, "CP1252"}, Case{0x0333, "ISO-8859-1"}}) {
    xn_cvrec* cv = load(0xe01c, c.tgt);
    ASSERT_NE(cv, nullptr);
    const uint16_t* tab = cv->table1->flat->utf8_sb;
    ASSERT_NE(tab, nullptr);
    iconv_t cd = iconv_open(c.name, "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    int mapped = 0;
    for (unsigned cp = 0; cp < 0x10000; ++cp) {
      const unsigned e = qvr::cvfast::utf8_sb_entry(tab, cp);
      if (cp >= 0xD800 && cp < 0xE000) {
        EXPECT_EQ(e, qvr::cvfast::kU8sbStop) << std::hex << cp;
        continue;
      }
      Bytes in = u8(cp);
      char out[8];
      char* ip = in.data();
      char* op = out;
      size_t il = in.size(), ol = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      const bool one = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && op - out == 1;
      if (one) {
        ++mapped;
        EXPECT_EQ(e, static_cast<unsigned char>(out[0])) << c.name << " U+" << std::hex << cp;
      } else {
        EXPECT_EQ(e, qvr::cvfast::kU8sbStop) << c.name << " U+" << std::hex << cp;
      }
    }
    iconv_close(cd);
    EXPECT_GE(mapped, 250) << c.name;
    // Some entries worked out by hand.
    if (c.tgt == 0x04e4) {
      EXPECT_EQ(qvr::cvfast::utf8_sb_entry(tab, 0x20AC), 0x80u);
      EXPECT_EQ(qvr::cvfast::utf8_sb_entry(tab, 0x0152), 0x8Cu);
      EXPECT_EQ(qvr::cvfast::utf8_sb_entry(tab, 0x2122), 0x99u);
      EXPECT_EQ(qvr::cvfast::utf8_sb_entry(tab, 0x00E9), 0xE9u);
      EXPECT_EQ(qvr::cvfast::utf8_sb_entry(tab, 0x0000), 0x00u);
      EXPECT_EQ(qvr::cvfast::utf8_sb_entry(tab, 0x0100), qvr::cvfast::kU8sbStop);
    }
    xn_cv_unload(cv);
  }
}

TEST_F(Utf8SingleByte, InstalledConvertersAgreeOnRandomText) {
  for (unsigned tgt : {0x04e4u, 0x0333u}) {
    xn_cvrec* cv = load(0xe01c, tgt);
    ASSERT_NE(cv, nullptr);
    random_texts(cv, pieces({}), 23 + tgt, 8000);
    xn_cv_unload(cv);
  }
}

TEST_F(Utf8SingleByte, InstalledConvertersAgreeAtEveryBoundary) {
  for (unsigned tgt : {0x04e4u, 0x0333u}) {
    xn_cvrec* cv = load(0xe01c, tgt);
    ASSERT_NE(cv, nullptr);
    every_boundary(cv, pieces({}));
    xn_cv_unload(cv);
  }
}

// A CP1252 converter whose table has been changed: characters that map as
// a substitution (which the general routine flags), characters made
// unmapped, and a four-byte character given a mapping; then made ready
// again as at load. The routine must leave each of them to the general
// routine and agree with it everywhere.
TEST_F(Utf8SingleByte, ChangedTableAgrees) {
  xn_cvrec* cv = load(0xe01c, 0x04e4);
  ASSERT_NE(cv, nullptr);
  ASSERT_TRUE(tree_copy(cv));
  struct Change {
    unsigned cp;
    unsigned char flag, byte;
  };
  const Change changes[] = {{0xFC, 0x31, '?'},  {0x20AC, 0x31, '?'}, {0x41, 0x31, 'a'}, {0xE4, 0x00, 0},
                            {0x2019, 0x00, 0},  {0x1F600, 0x11, 'X'}, {0x6A, 0x31, 'J'}};
  for (const Change& c : changes) {
    const Bytes b = u8(c.cp);
    xn_key k{static_cast<int32_t>(b.size()), {}};
    memcpy(k.bytes, b.data(), b.size());
    const unsigned char value[2] = {c.flag, c.byte};
    ASSERT_EQ(xn_trie_insert(cv->table1, &k, value), 0) << std::hex << c.cp;
  }
  qvr::cvfast::prepare(cv, qvr::cvfast::kGeneral);
  // 'A' and 'j' are no longer copied, so ASCII text goes through the flat
  // routine: put them back as plain mappings for the table to be made.
  ASSERT_NE(cv->table1->flat, nullptr);
  EXPECT_EQ(cv->table1->flat->utf8_sb, nullptr);
  for (unsigned cp : {0x41u, 0x6Au}) {
    xn_key k{1, {static_cast<unsigned char>(cp)}};
    const unsigned char value[2] = {0x11, static_cast<unsigned char>(cp)};
    ASSERT_EQ(xn_trie_insert(cv->table1, &k, value), 0);
  }
  qvr::cvfast::prepare(cv, qvr::cvfast::kGeneral);
  ASSERT_NE(cv->table1->flat, nullptr);
  const uint16_t* tab = cv->table1->flat->utf8_sb;
  ASSERT_NE(tab, nullptr);
  for (unsigned cp : {0xFCu, 0x20ACu, 0xE4u, 0x2019u})
    EXPECT_EQ(qvr::cvfast::utf8_sb_entry(tab, cp), qvr::cvfast::kU8sbStop) << std::hex << cp;
  EXPECT_EQ(qvr::cvfast::utf8_sb_entry(tab, 0xE9), 0xE9u);
  const Pieces pc = pieces({0xFC, 0x20AC, 0xE4, 0x2019, 0x1F600});
  random_texts(cv, pc, 1252, 8000);
  every_boundary(cv, pc);
  // The substitution flag of the general routine reaches the caller.
  const Outcome o = run(cv, "ab" + u8(0xE9) + u8(0xFC) + "cd" + u8(0x1F600), 16, false);
  EXPECT_EQ(o, (Outcome{0, 0, 12, 9, 1, "ab\xE9?cdX"}));
  xn_cv_unload(cv);
}

// The last allocations of loading a UTF-8 to CP1252 converter (those of
// making the flat form and the two-level table; the table's are the very
// last) may fail: the load fails with no memory, or it succeeds, with or
// without the table, and then converts as the tree walk does.
TEST_F(Utf8SingleByte, LoadUnderFailingAllocations) {
  const Bytes text = "plain ASCII text of a block or two, " + u8(0xE9) + u8(0x20AC) + u8(0x3042) + "tail";
  auto load_one = [](xn_cvrec** cv) { return xn_cv_load(cv, "1252", std::to_string(0xe01c).c_str(), nullptr, nullptr); };
  long total = 0;
  {
    auto guard = qvr::test::AllocFail::locale(0);
    xn_cvrec* cv = nullptr;
    ASSERT_EQ(load_one(&cv), 1);
    total = guard.calls();
    ASSERT_NE(cv->table1->flat->utf8_sb, nullptr);
    xn_cv_unload(cv);
  }
  ASSERT_GT(total, 8);
  int without_table = 0;
  for (long n = total - 8; n <= total; ++n) {
    xn_cvrec* cv = nullptr;
    int rc;
    {
      auto guard = qvr::test::AllocFail::locale(n);
      rc = load_one(&cv);
      EXPECT_TRUE(guard.failed()) << n;
    }
    ASSERT_NE(cv, nullptr) << n;
    if (rc == 1) {
      xn_trieflat* flat = cv->table1->flat;
      without_table += flat == nullptr || flat->utf8_sb == nullptr;
      const Outcome as_loaded = run(cv, text, 64, false);
      cv->table1->flat = nullptr;
      EXPECT_EQ(as_loaded, run(cv, text, 64, false)) << n;
      cv->table1->flat = flat;
    } else {
      EXPECT_EQ(rc, -1) << n;
      EXPECT_EQ(cv->errslot, XN_ENOMEM) << n;
    }
    xn_cv_unload(cv);
  }
  // Each of the table's two allocations, at least.
  EXPECT_GE(without_table, 2);
}

}  // namespace
