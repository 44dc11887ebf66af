// The double-byte routine against the paths it stands beside: each EUC-JP
// converter it is made for converts the same input three ways, as loaded
// (the double-byte table), with that table put aside (the flat-table
// routine) and with the whole flat form put aside (the tree walk), and all
// three must agree on everything a caller sees: result, error number, bytes
// consumed, output, room left and the substitution flag; no way may write
// past the bytes it produced. The inputs cross each boundary the routine
// has: the 16-byte ASCII blocks, the end of the input after a lead byte,
// every room up to the output's size (inside a character of three target
// bytes too), the first four bytes of output, invalid trail bytes, the
// 0x8E and 0x8F forms, unmapped pairs, substitutions and NUL bytes.
#include <random>
#include <string>
#include <vector>

#include "cv_check.h"
#include "loc_fixture.h"
#include "locale/cvdbcs.h"
#include "locale/cvfast.h"
#include "locale/trie.h"
#include "locale/trieflat.h"

namespace {

using cvcheck::Bytes;
using cvcheck::Outcome;
using cvcheck::hexs;
using cvcheck::run;
using cvcheck::operator<<;

// The EUC-JP converters: to UTF-8 (general routine) and to UCS-2LE (units
// out) have the double-byte table; to the single-byte sets, where nearly no
// pair has a mapping, it is not worth one.
struct Target {
  unsigned tgt;
  bool has_table;
};
const Target kTargets[] = {{0xe01c, true}, {0xe005, true}, {0x04e4, false}, {0x0333, false}};

// Pieces of the random inputs.
struct Pieces {
  std::vector<Bytes> chars, odd;
};
Pieces pieces() {
  Pieces s;
  for (const char* c : {"\xA4\xA2", "\xB0\xA1", "\xC6\xFC", "\xCF\xD3", "\xA1\xA1", "\xA1\xDF", "\xA2\xA3",
                        "\xA5\xF6", "\xF4\xA6", "\xB0\xFE", "\xCE\xA1"})
    s.chars.push_back(c);
  // Unmapped pairs, invalid trail bytes, bytes that start nothing, the
  // 0x8E and 0x8F forms (good and bad), NUL.
  s.odd = {"\xA9\xA1", "\xAF\xFE", "\xFE\xFE", "\xA4\x20", "\xA4\x80", "\xA4\xFF", "\xB0\x00", "\x80", "\xA0",
           "\xFF",     "\x8E\xB1", "\x8E\xDF", "\x8E\xE0", "\x8E\x20", "\x8F\xB0\xA1", "\x8F\xA1\xA1",
           "\x8F\xB0", "\x8F",     Bytes(1, '\0'), "\xA4"};
  return s;
}

class DoubleByte : public loctest::LocTest {
 protected:
  xn_cvrec* load(unsigned tgt) {
    xn_cvrec* cv = nullptr;
    int rc = xn_cv_load(&cv, std::to_string(tgt).c_str(), std::to_string(0x13ba).c_str(), nullptr, nullptr);
    EXPECT_EQ(rc, 1) << std::hex << tgt;
    if (rc != 1 || cv->table1 == nullptr || cv->table1->flat == nullptr) {
      ADD_FAILURE() << "no flat form for " << std::hex << tgt;
      xn_cv_unload(cv);
      return nullptr;
    }
    return cv;
  }
  // The three ways of one converter must agree.
  void compare(xn_cvrec* cv, const Bytes& in, int room, bool count_only, const char* what) {
    xn_trieflat* flat = cv->table1->flat;
    Outcome fast = run(cv, in, room, count_only);
    uint32_t* table = flat->dbcs;
    flat->dbcs = nullptr;
    Outcome general = run(cv, in, room, count_only);
    flat->dbcs = table;
    cv->table1->flat = nullptr;
    Outcome walk = run(cv, in, room, count_only);
    cv->table1->flat = flat;
    ASSERT_EQ(fast, general) << what << " input " << hexs(in) << " room " << room << (count_only ? " counting" : "");
    ASSERT_EQ(general, walk) << what << " input " << hexs(in) << " room " << room << (count_only ? " counting" : "");
  }
  // Every room from none to the output's size and a little more, with
  // output and counting.
  void every_room(xn_cvrec* cv, const Bytes& in, const char* what) {
    const int need = static_cast<int>(run(cv, in, static_cast<int>(in.size()) * 3 + 8, false).out.size());
    for (int room = 0; room <= need + 2; ++room) {
      compare(cv, in, room, false, what);
      if (HasFatalFailure()) return;
    }
    compare(cv, in, need, true, what);
    compare(cv, in, need - 1 < 0 ? 0 : need - 1, true, what);
  }
};

// The table's entries, worked out by hand: target bytes at the top of the
// word, eight times their count in the low byte; leads with a page, the
// others with the page of zeros, and 0 for what the routine leaves alone.
TEST_F(DoubleByte, TableHoldsTheTargetBytesOfEachCharacter) {
  for (const Target& t : kTargets) {
    xn_cvrec* cv = load(t.tgt);
    ASSERT_NE(cv, nullptr);
    const xn_trieflat* f = cv->table1->flat;
    EXPECT_EQ(f->dbcs != nullptr, t.has_table) << std::hex << t.tgt;
    if (f->dbcs != nullptr) {
      const uint32_t* T = f->dbcs;
      auto page = [&](unsigned lead, unsigned trail) {
        EXPECT_EQ(T[lead], 0u) << std::hex << lead;
        EXPECT_NE(T[qvr::cvfast::kDbcsPages + lead], qvr::cvfast::kDbcsZeros) << std::hex << lead;
        return T[T[qvr::cvfast::kDbcsPages + lead] + trail];
      };
      const bool utf8 = t.tgt == 0xe01c;
      EXPECT_EQ(T['A'], utf8 ? 0x41000008u : 0x00410010u);
      EXPECT_EQ(T[0], utf8 ? 0x00000008u : 0x00000010u);
      // U+4E9C (E4 BA 9C; 9C 4E), U+3042 (E3 81 82; 42 30), U+FF71 (EF BD B1; 71 FF).
      EXPECT_EQ(page(0xB0, 0xA1), utf8 ? 0x9CBAE418u : 0x4E9C0010u);
      EXPECT_EQ(page(0xA4, 0xA2), utf8 ? 0x8281E318u : 0x30420010u);
      EXPECT_EQ(page(0x8E, 0xB1), utf8 ? 0xB1BDEF18u : 0xFF710010u);
      // Not characters, or no trail byte of EUC-JP: left alone.
      EXPECT_EQ(page(0xB0, 0x41), 0u);
      EXPECT_EQ(page(0xB0, 0xFF), 0u);
      // Rows 9 to 15 (0xA9-0xAF) and the user-defined rows (0xF5-0xFE)
      // hold no characters, 0x8F starts three bytes: no page. The others,
      // rows 1-8 and 16-84 of JIS X 0208 and 0x8E, have one each.
      for (unsigned b : {0x80u, 0x8Fu, 0xA0u, 0xA9u, 0xAFu, 0xF5u, 0xFEu, 0xFFu}) {
        EXPECT_EQ(T[b], 0u) << std::hex << b;
        EXPECT_EQ(T[qvr::cvfast::kDbcsPages + b], qvr::cvfast::kDbcsZeros) << std::hex << b;
      }
      for (unsigned b = 0; b < 0x80; ++b) EXPECT_EQ(T[qvr::cvfast::kDbcsPages + b], qvr::cvfast::kDbcsZeros);
      for (unsigned t = 0; t < 256; ++t) EXPECT_EQ(T[qvr::cvfast::kDbcsZeros + t], 0u);
      EXPECT_EQ(f->dbcs_pages, 8 + 69 + 1);
    }
    xn_cv_unload(cv);
  }
  // A UTF-8 source, with leads of three and four bytes, gets no table.
  xn_cvrec* cv = nullptr;
  ASSERT_EQ(xn_cv_load(&cv, std::to_string(0x13ba).c_str(), std::to_string(0xe01c).c_str(), nullptr, nullptr), 1);
  ASSERT_NE(cv->table1->flat, nullptr);
  EXPECT_EQ(cv->table1->flat->dbcs, nullptr);
  xn_cv_unload(cv);
}

// Random text of every length up to 96 bytes with a random share of ASCII
// and the odd piece, at random rooms and at every room for short texts.
TEST_F(DoubleByte, AgreesWithTheGeneralRoutinesOnRandomText) {
  std::mt19937 rng(2323);
  const Pieces s = pieces();
  for (const Target& t : kTargets) {
    xn_cvrec* cv = load(t.tgt);
    ASSERT_NE(cv, nullptr);
    for (int i = 0; i < 5000; ++i) {
      Bytes in;
      const size_t want = rng() % 97;
      const unsigned ascii_share = rng() % 101, odd_share = rng() % 4 == 0 ? 0 : rng() % 30;
      while (in.size() < want) {
        const unsigned r = rng() % 1000;
        if (r < odd_share) in += s.odd[rng() % s.odd.size()];
        else if (rng() % 100 < ascii_share) in += static_cast<char>(0x20 + rng() % 95);
        else if (r % 3 == 0) in += s.chars[rng() % s.chars.size()];
        else in += {static_cast<char>(0xB0 + rng() % 31), static_cast<char>(0xA1 + rng() % 94)};
      }
      if (rng() % 5 == 0) in += static_cast<char>(0xA1 + rng() % 94);  // cut after a lead byte
      const int full = static_cast<int>(in.size()) * 3 + 8;
      if (in.size() <= 12) {
        every_room(cv, in, "short");
      } else {
        compare(cv, in, rng() % 2 == 0 ? static_cast<int>(rng() % (full + 1)) : full, false, "random");
        if (i % 8 == 0) compare(cv, in, full, true, "random");
      }
      if (HasFatalFailure()) break;
    }
    xn_cv_unload(cv);
  }
}

// One odd piece or character at each position of ASCII text of each length
// around the 16-byte block, at every room.
TEST_F(DoubleByte, AgreesAtEveryBlockBoundaryAndRoom) {
  const Pieces s = pieces();
  std::vector<Bytes> put = s.odd;
  put.push_back("\xB0\xA1");
  put.push_back("\xB0\xA1\xA4\xA2");
  for (const Target& t : kTargets) {
    if (!t.has_table) continue;
    xn_cvrec* cv = load(t.tgt);
    ASSERT_NE(cv, nullptr);
    for (int len : {0, 1, 2, 3, 14, 15, 16, 17, 18, 31, 32, 33, 34}) {
      Bytes ascii;
      for (int i = 0; i < len; ++i) ascii += static_cast<char>('a' + i % 26);
      for (const Bytes& o : put) {
        for (int at = 0; at <= len; ++at) {
          every_room(cv, ascii.substr(0, static_cast<size_t>(at)) + o + ascii.substr(static_cast<size_t>(at)),
                     "block");
          if (HasFatalFailure()) return;
        }
      }
    }
    xn_cv_unload(cv);
  }
}

// Text of pairs only, and pairs with single ASCII bytes between them (the
// first four bytes of output are stored one at a time, the rest as words),
// with an odd piece at each byte, a lead byte cut at the end among them.
TEST_F(DoubleByte, AgreesOnPairsAtEveryPosition) {
  const Pieces s = pieces();
  for (const Target& t : kTargets) {
    if (!t.has_table) continue;
    xn_cvrec* cv = load(t.tgt);
    ASSERT_NE(cv, nullptr);
    for (const Bytes& base : {Bytes("\xB0\xA1\xA4\xA2\xC6\xFC\xA1\xA1\xCF\xD3\xA2\xA3\xB0\xFE\xCE\xA1"),
                              Bytes("\xB0\xA1x\xA4\xA2yz\xC6\xFC\x01\xA1\xA1\xCF\xD3q")}) {
      for (const Bytes& o : s.odd) {
        for (size_t at = 0; at <= base.size(); ++at) {
          every_room(cv, base.substr(0, at) + o + base.substr(at), "pairs");
          every_room(cv, base.substr(0, at) + o, "pairs");
          if (HasFatalFailure()) return;
        }
      }
    }
    xn_cv_unload(cv);
  }
}

// A substitution and an unmapped pair put into the table and its flat form
// (and the table made again): the routine leaves them to the general
// routine, which flags the one and stops at the other.
TEST_F(DoubleByte, LeavesSubstitutionsAndUnmappedPairsToTheGeneralRoutine) {
  for (const Target& t : kTargets) {
    if (!t.has_table) continue;
    xn_cvrec* cv = load(t.tgt);
    ASSERT_NE(cv, nullptr);
    int scratch = 0, len = 0;
    auto* subst = const_cast<unsigned char*>(
        xn_trie_nlookup(reinterpret_cast<const unsigned char*>("\xB0\xA2"), cv->table1, 2, &len, &scratch));
    auto* unmapped = const_cast<unsigned char*>(
        xn_trie_nlookup(reinterpret_cast<const unsigned char*>("\xC6\xFC"), cv->table1, 2, &len, &scratch));
    ASSERT_NE(subst, nullptr);
    ASSERT_NE(unmapped, nullptr);
    subst[0] |= 0x20;
    unmapped[0] = 0;
    qvr::cvfast::prepare(cv, t.tgt == 0xe005 ? qvr::cvfast::kUnitsOut : qvr::cvfast::kGeneral);
    const xn_trieflat* f = cv->table1->flat;
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->dbcs, nullptr);
    EXPECT_EQ(f->dbcs[f->dbcs[qvr::cvfast::kDbcsPages + 0xB0] + 0xA2], 0u);
    EXPECT_EQ(f->dbcs[f->dbcs[qvr::cvfast::kDbcsPages + 0xC6] + 0xFC], 0u);
    EXPECT_NE(f->dbcs[f->dbcs[qvr::cvfast::kDbcsPages + 0xB0] + 0xA1], 0u);
    const Bytes texts[] = {"\xB0\xA2", "ab\xB0\xA1\xB0\xA2\xA4\xA2xyz", "\xB0\xA1\xC6\xFC\xA4\xA2",
                           "abcdefghijklmnop\xB0\xA2qrstuvwxyz0123456\xC6\xFC"};
    for (const Bytes& in : texts) every_room(cv, in, "substitution");
    Outcome o = run(cv, texts[1], 64, false);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.subst, 1);
    o = run(cv, texts[2], 64, false);
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.err, XN_EILSEQ);
    EXPECT_EQ(o.used, 2);
    xn_cv_unload(cv);
  }
}

}  // namespace

namespace {

// The last allocations of a load are the flat form's and the double-byte
// table's: when one of them is refused the converter still loads, keeps the
// paths it can have and converts the same; nothing leaks (the sanitizer
// build checks that).
TEST_F(DoubleByte, RefusedTableKeepsTheOtherPaths) {
  const Bytes text = "abc\xB0\xA1\xA4\xA2 xyz \x8E\xB1\xC6\xFC" + Bytes(20, 'q') + "\xCF\xD3";
  for (const Target& t : kTargets) {
    if (!t.has_table) continue;
    auto load_counted = [&](long nth, long* calls) {
      auto guard = qvr::test::AllocFail::locale(nth);
      xn_cvrec* cv = nullptr;
      int rc = xn_cv_load(&cv, std::to_string(t.tgt).c_str(), std::to_string(0x13ba).c_str(), nullptr, nullptr);
      *calls = guard.calls();
      EXPECT_EQ(rc, 1) << nth;
      return cv;
    };
    long total = 0;
    xn_cvrec* cv = load_counted(0, &total);
    ASSERT_NE(cv, nullptr);
    ASSERT_NE(cv->table1->flat->dbcs, nullptr);
    const Outcome want = run(cv, text, 128, false);
    ASSERT_EQ(want.rc, 0) << want;
    xn_cv_unload(cv);
    for (long nth = total; nth > total - 4; --nth) {
      long calls = 0;
      cv = load_counted(nth, &calls);
      ASSERT_NE(cv, nullptr);
      ASSERT_NE(cv->table1, nullptr);
      const xn_trieflat* f = cv->table1->flat;
      EXPECT_TRUE(f == nullptr || f->dbcs == nullptr) << "refused allocation " << nth << " of " << total;
      EXPECT_EQ(run(cv, text, 128, false), want) << nth;
      xn_cv_unload(cv);
    }
  }
}

}  // namespace
