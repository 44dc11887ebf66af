// The fast paths of conversion against the general routines they stand
// beside: each installed converter converts the same inputs once as loaded
// (flat table, ASCII words and vectors, the unchanged-byte copy, the direct
// UTF-8 to UCS-2 decoder) and once with its flat table taken away (the tree
// walk alone), and both must agree on everything a caller sees: result,
// error number, bytes consumed, output, room left and the substitution flag.
// The inputs cross every boundary the fast paths have: 8-byte words,
// 16-byte blocks and their 4 bytes of slack, the end of the input, the end
// of the room, counting without output, and invalid, unmapped and
// incomplete sequences at each place.
#include <random>
#include <string>
#include <vector>

#include "cv_check.h"
#include "loc_fixture.h"
#include "locale/trie.h"
#include "locale/trieflat.h"

namespace {

using cvcheck::Bytes;
using cvcheck::Outcome;
using cvcheck::hexs;
using cvcheck::run;
using cvcheck::u8;
using cvcheck::operator<<;

// Pieces the random inputs are made of, per source code set: characters
// (ASCII and others), bytes that are not characters, and lead bytes without
// their continuation.
struct Source {
  std::vector<Bytes> chars, bad, leads;
};

Source source(const std::string& kind) {
  Source s;
  for (int c = 0x20; c < 0x7F; ++c) s.chars.push_back(Bytes(1, static_cast<char>(c)));
  s.chars.push_back(Bytes(1, '\0'));
  if (kind == "sb") {
    for (int c = 0x80; c < 0x100; ++c) s.chars.push_back(Bytes(1, static_cast<char>(c)));
  } else if (kind == "utf8") {
    for (unsigned cp : {0xE9u, 0xFCu, 0x20ACu, 0x2019u, 0x3042u, 0x4E00u, 0xFFFDu, 0xFFFFu, 0x7FFu, 0x800u,
                        0xD7FFu, 0xE000u, 0x10000u, 0x1F600u, 0x80u, 0x152u})
      s.chars.push_back(u8(cp));
    // Surrogates, overlong forms, stray continuation bytes, bytes no UTF-8 holds.
    s.bad = {"\xED\xA0\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\x80", "\xBF", "\xF8", "\xFF",
             "\xF4\x90\x80\x80", "\xC3\x28"};
    s.leads = {"\xC3", "\xE3\x81", "\xE3", "\xF0\x9F\x98"};
  } else {  // EUC-JP
    for (const char* c : {"\xA4\xA2", "\xB0\xA1", "\xC6\xFC", "\x8E\xB1", "\x8F\xB0\xA1", "\xA1\xA1"})
      s.chars.push_back(c);
    s.bad = {"\xA4\x20", "\x80", "\xFF", "\x8E\x20", "\xA9\xA1"};
    s.leads = {"\xA4", "\x8F\xB0", "\x8E"};
  }
  return s;
}

struct Pair {
  unsigned src, tgt;
  const char* kind;
};
const Pair kPairs[] = {
    {0x04e4, 0x0333, "sb"},   {0x0333, 0x04e4, "sb"},   {0xe01c, 0x04e4, "utf8"}, {0x13ba, 0xe01c, "eucjp"},
    {0xe01c, 0xe005, "utf8"}, {0xe01c, 0x13ba, "utf8"}, {0x04e4, 0xe01c, "sb"},   {0xe01c, 0x0333, "utf8"},
};

class FastConversion : public loctest::LocTest {
 protected:
  xn_cvrec* load(const Pair& p) {
    xn_cvrec* cv = nullptr;
    int rc = xn_cv_load(&cv, std::to_string(p.tgt).c_str(), std::to_string(p.src).c_str(), nullptr, nullptr);
    EXPECT_EQ(rc, 1) << std::hex << p.src << " -> " << p.tgt;
    if (rc != 1) {
      xn_cv_unload(cv);
      return nullptr;
    }
    return cv;
  }
  // Both ways of one converter: as loaded, and with the flat table put aside.
  void compare(xn_cvrec* cv, const Bytes& in, int room, bool count_only, const char* what) {
    Outcome fast = run(cv, in, room, count_only);
    xn_trieflat* flat = cv->table1->flat;
    cv->table1->flat = nullptr;
    Outcome walk = run(cv, in, room, count_only);
    cv->table1->flat = flat;
    ASSERT_EQ(fast, walk) << what << " input " << hexs(in) << " room " << room << (count_only ? " counting" : "");
  }
};

// Every pair has its flat table, and the two pairs the direct paths are
// for have them switched on, so the comparisons below reach those paths.
TEST_F(FastConversion, InstalledConvertersHaveTheirFastForms) {
  for (const Pair& p : kPairs) {
    xn_cvrec* cv = load(p);
    ASSERT_NE(cv, nullptr);
    ASSERT_NE(cv->table1->flat, nullptr) << std::hex << p.src << " -> " << p.tgt;
    if (p.src == 0x04e4 && p.tgt == 0x0333) {
      EXPECT_EQ(cv->table1->flat->copy_lo, 0x80);
      EXPECT_EQ(cv->table1->flat->copy_hi, 0x9F);
    }
    if (p.src == 0xe01c && p.tgt == 0xe005) {
      EXPECT_EQ(cv->table1->flat->utf8_ucs2, 1);
    }
    if (p.src == 0xe01c && p.tgt == 0x04e4) {
      EXPECT_EQ(cv->table1->flat->conv_ascii, 1);
    }
    if (p.src == 0x13ba && p.tgt == 0xe01c) {
      // EUC-JP: ASCII alone, 0x8E and 0xA1-0xFE lead two bytes, 0x8F three.
      const xn_trieflat* f = cv->table1->flat;
      ASSERT_EQ(f->lens_by_lead, 1);
      EXPECT_EQ(f->lead_len['a'], 1);
      EXPECT_EQ(f->lead_len[0x8E], 2);
      EXPECT_EQ(f->lead_len[0xB0], 2);
      EXPECT_EQ(f->lead_len[0x8F], 3);
    }
    xn_cv_unload(cv);
  }
}

// Random texts of every length up to 80 bytes, the odd bad sequence or cut
// lead at a random place, against random rooms from none to plenty.
TEST_F(FastConversion, AgreesWithTheTreeWalkOnRandomText) {
  std::mt19937 rng(23);
  for (const Pair& p : kPairs) {
    xn_cvrec* cv = load(p);
    ASSERT_NE(cv, nullptr);
    Source s = source(p.kind);
    for (int i = 0; i < 6000; ++i) {
      Bytes in;
      const size_t want = rng() % 81;
      const unsigned ascii_share = rng() % 101;
      while (in.size() < want) {
        unsigned r = rng() % 1000;
        if (r < 8 && !s.bad.empty()) in += s.bad[rng() % s.bad.size()];
        else if (r < 14 && !s.leads.empty()) in += s.leads[rng() % s.leads.size()];
        else if (rng() % 100 < ascii_share) in += static_cast<char>(0x20 + rng() % 95);
        else in += s.chars[rng() % s.chars.size()];
      }
      if (rng() % 4 == 0 && !s.leads.empty()) in += s.leads[rng() % s.leads.size()];  // cut at the end
      const int full = static_cast<int>(in.size()) * 4 + 8;
      int room = rng() % 3 == 0 ? static_cast<int>(rng() % (full + 1)) : full;
      compare(cv, in, room, false, "random");
      if (i % 8 == 0) compare(cv, in, room, true, "random");
    }
    xn_cv_unload(cv);
  }
}

// One odd sequence at each position of ASCII text of each length around
// the word, block and slack sizes, and each room around the output's size.
TEST_F(FastConversion, AgreesAtEveryBoundaryOfWordsBlocksAndRoom) {
  for (const Pair& p : kPairs) {
    xn_cvrec* cv = load(p);
    ASSERT_NE(cv, nullptr);
    Source s = source(p.kind);
    std::vector<Bytes> odd = s.bad;
    odd.insert(odd.end(), s.leads.begin(), s.leads.end());
    odd.push_back(s.chars.back());
    for (int len : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 19, 20, 21, 24, 31, 32, 33, 36, 40}) {
      Bytes ascii;
      for (int i = 0; i < len; ++i) ascii += static_cast<char>('a' + i % 26);
      for (const Bytes& o : odd) {
        for (int at = 0; at <= len; ++at) {
          Bytes in = ascii.substr(0, static_cast<size_t>(at)) + o + ascii.substr(static_cast<size_t>(at));
          Outcome plenty = run(cv, in, static_cast<int>(in.size()) * 4 + 8, false);
          const int need = static_cast<int>(plenty.out.size());
          for (int room : {0, 1, need / 2, need - 2, need - 1, need, need + 1, need + 31})
            if (room >= 0) compare(cv, in, room, false, "boundary");
          compare(cv, in, need, true, "boundary");
        }
      }
    }
    xn_cv_unload(cv);
  }
}

}  // namespace

namespace {

// Text with no ASCII at all (where the block decoder and the staging block
// take whole runs), of each length around the block, slack and staging
// sizes, with one odd sequence put in at each byte (inside a character too,
// which cuts it) and each room around the output's size.
TEST_F(FastConversion, AgreesOnDenseTextAtEveryPosition) {
  for (const Pair& p : kPairs) {
    if (std::string(p.kind) == "sb") continue;
    xn_cvrec* cv = load(p);
    ASSERT_NE(cv, nullptr);
    Source s = source(p.kind);
    std::vector<Bytes> wide;
    for (const Bytes& c : s.chars)
      if (static_cast<unsigned char>(c[0]) >= 0x80) wide.push_back(c);
    std::vector<Bytes> odd = s.bad;
    odd.insert(odd.end(), s.leads.begin(), s.leads.end());
    odd.push_back("a");
    for (size_t start = 0; start < wide.size(); start += 3) {
      Bytes text;
      for (size_t i = start; text.size() < 44; ++i) text += wide[i % wide.size()];
      for (int len : {15, 16, 17, 18, 19, 20, 31, 32, 33, 34, 35, 44}) {
        const Bytes base = text.substr(0, static_cast<size_t>(len));
        for (const Bytes& o : odd) {
          for (int at = 0; at <= len; ++at) {
            Bytes in = base.substr(0, static_cast<size_t>(at)) + o + base.substr(static_cast<size_t>(at));
            Outcome plenty = run(cv, in, static_cast<int>(in.size()) * 4 + 8, false);
            const int need = static_cast<int>(plenty.out.size());
            for (int room : {need - 3, need - 1, need, need + 40})
              if (room >= 0) compare(cv, in, room, false, "dense");
          }
        }
        compare(cv, base, static_cast<int>(base.size()) * 4, true, "dense");
      }
    }
    xn_cv_unload(cv);
  }
}

}  // namespace
