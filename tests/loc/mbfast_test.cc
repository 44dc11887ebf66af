// The fast scan of multibyte to wide text against the character walk it
// stands beside: the generated EUC-JP and UTF-8 locales convert the same
// texts with the flat form of their character-type trie and with it taken
// away, terminated and counted, and must agree on the result, the error
// number and every value stored (the terminator's 0 included); neither may
// store past what it reports. The texts cross the 16-byte ASCII blocks, the
// end of the text, the end of the room for values, NUL bytes inside, and
// bytes that are not characters or cut a character short. A trie built by
// insertion checks the flat form on code sets the objects do not have:
// characters of up to four bytes and leads of mixed lengths.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "locale/mbchar.h"
#include "locale/trieflat.h"
#include "mb_fixture.h"
#include "tests/support/alloc_fail.h"

namespace {

struct Outcome {
  int rc, err;
  std::vector<xn_wcval> values;
  bool operator==(const Outcome& o) const { return rc == o.rc && err == o.err && values == o.values; }
};
std::ostream& operator<<(std::ostream& os, const Outcome& r) {
  os << "rc " << r.rc << " err " << r.err << " values";
  for (xn_wcval v : r.values) os << ' ' << std::hex << v << std::dec;
  return os;
}
std::string hexs(const std::string& b) {
  std::string s;
  char buf[4];
  for (unsigned char c : b) {
    snprintf(buf, sizeof buf, "%02x", c);
    s += buf;
  }
  return s;
}

constexpr xn_wcval kMarker = 0xA5A5A5A5u;

// nbytes -1: the terminated form over text's bytes and their NUL.
Outcome run(xn_locrec* loc, const std::string& text, int nbytes, int max) {
  std::vector<xn_wcval> out(static_cast<size_t>(max) + 8, kMarker);
  loc->errslot = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.c_str());
  int rc = nbytes < 0 ? im_mbstowcs(loc, out.data(), s, max) : _qvr_xn_im_mbfstowcfs(loc, out.data(), s, nbytes, max);
  Outcome o{rc, loc->errslot, {}};
  size_t kept = 0;
  while (kept < out.size() && out[kept] != kMarker) ++kept;
  o.values.assign(out.begin(), out.begin() + static_cast<long>(kept));
  for (size_t i = kept; i < out.size(); ++i) EXPECT_EQ(out[i], kMarker) << "value " << i << " of " << hexs(text);
  if (rc >= 0) {
    EXPECT_LE(kept, static_cast<size_t>(max));
  }
  return o;
}

// Both ways over one record: with the flat form and with it put aside.
void compare(xn_locrec* loc, const std::string& text, int nbytes, int max) {
  xn_trie* t = loc->ctype_trie;
  ASSERT_NE(t->flat, nullptr);
  Outcome fast = run(loc, text, nbytes, max);
  xn_trieflat* flat = t->flat;
  t->flat = nullptr;
  Outcome walk = run(loc, text, nbytes, max);
  t->flat = flat;
  ASSERT_EQ(fast, walk) << "text " << hexs(text) << " bytes " << nbytes << " max " << max;
}

struct Code {
  const char* spec;
  const char* file;
  std::vector<std::string> chars, odd;
};

std::vector<Code> codes() {
  return {
      {"ja_JP.eucjp", "ja_jp/13ba.lco",
       {"\xA4\xA2", "\xB0\xA1", "\xC6\xFC", "\x8E\xB1", "\x8F\xB0\xA1", "\xA1\xA1"},
       {"\xA4", "\x8F\xB0", "\x8E", "\xFF", "\x80", "\xA4\x20", std::string("\xA4\0", 2), std::string(1, '\0')}},
      {"en_US.utf8", "en_us/e01c.lco",
       {"\xC3\xA9", "\xE3\x81\x82", "\xE4\xB8\x80", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xC2\x80"},
       {"\xC3", "\xE3\x81", "\xF0\x9F\x98", "\x80", "\xFF", "\xC0\x80", "\xED\xA0\x80", std::string("\xE3\0", 2),
        std::string(1, '\0')}},
  };
}

class FastScan : public ::testing::Test {
 protected:
  void TearDown() override {
    for (xn_locrec* l : locs_) xn_lc_free(l);
  }
  xn_locrec* load(const Code& c) {
    xn_locrec* l = mbtest::generated_locale(c.spec, c.file);
    if (l != nullptr) locs_.push_back(l);
    return l;
  }
  std::vector<xn_locrec*> locs_;
};

TEST_F(FastScan, AgreesWithTheWalkOnRandomText) {
  std::mt19937 rng(2323);
  for (const Code& c : codes()) {
    xn_locrec* loc = load(c);
    ASSERT_NE(loc, nullptr) << c.file << " is not generated";
    for (int i = 0; i < 8000; ++i) {
      std::string text;
      const size_t want = rng() % 90;
      const unsigned ascii_share = rng() % 101;
      while (text.size() < want) {
        unsigned r = rng() % 1000;
        if (r < 12) text += c.odd[rng() % c.odd.size()];
        else if (rng() % 100 < ascii_share) text += static_cast<char>(0x20 + rng() % 95);
        else text += c.chars[rng() % c.chars.size()];
      }
      const int n = static_cast<int>(text.size());
      int max = rng() % 3 == 0 ? static_cast<int>(rng() % (n + 2)) : n + 1;
      compare(loc, text, -1, max);
      compare(loc, text, rng() % 4 == 0 ? static_cast<int>(rng() % (n + 1)) : n, max);
    }
  }
}

TEST_F(FastScan, AgreesAtEveryBoundaryOfBlocksTextAndRoom) {
  for (const Code& c : codes()) {
    xn_locrec* loc = load(c);
    ASSERT_NE(loc, nullptr) << c.file << " is not generated";
    std::vector<std::string> pieces = c.odd;
    pieces.push_back(c.chars[1]);
    for (int len : {0, 1, 15, 16, 17, 31, 32, 33, 40}) {
      std::string ascii;
      for (int i = 0; i < len; ++i) ascii += static_cast<char>('A' + i % 26);
      for (const std::string& piece : pieces) {
        for (int at = 0; at <= len; ++at) {
          std::string text = ascii.substr(0, static_cast<size_t>(at)) + piece + ascii.substr(static_cast<size_t>(at));
          const int n = static_cast<int>(text.size());
          for (int max : {0, 1, at, at + 1, 15, 16, 17, n - 1, n, n + 1}) {
            if (max < 0) continue;
            compare(loc, text, -1, max);
            compare(loc, text, n, max);
            if (n > 0) compare(loc, text, n - 1, max);
          }
        }
      }
    }
  }
}

// Long runs of characters whose length keeps changing (two and three bytes,
// the case the scan takes by bit masks), ended by an odd sequence or cut
// by max at every place.
TEST_F(FastScan, AgreesWhereCharacterLengthsKeepChanging) {
  std::mt19937 rng(5);
  for (const Code& c : codes()) {
    xn_locrec* loc = load(c);
    ASSERT_NE(loc, nullptr) << c.file << " is not generated";
    std::vector<std::string> two, three;
    for (const std::string& ch : c.chars) (ch.size() == 2 ? two : three).push_back(ch);
    ASSERT_FALSE(two.empty());
    ASSERT_FALSE(three.empty());
    for (int i = 0; i < 3000; ++i) {
      std::string text;
      const int chars = 20 + static_cast<int>(rng() % 80);
      for (int k = 0; k < chars; ++k) text += rng() % 2 ? two[rng() % two.size()] : three[rng() % three.size()];
      if (rng() % 2) text.insert(rng() % (text.size() + 1), c.odd[rng() % c.odd.size()]);
      const int n = static_cast<int>(text.size());
      compare(loc, text, -1, n + 1);
      compare(loc, text, -1, static_cast<int>(rng() % (chars + 1)));
      compare(loc, text, n, n + 1);
    }
  }
}

// A terminated conversion that max ends before the terminator reads no
// further than the characters it stores: the text here has no terminator at
// all and sits in an allocation of exactly its size (which the address
// checker watches).
TEST_F(FastScan, TextThatMaxCutsShortNeedsNoTerminator) {
  for (const Code& c : codes()) {
    xn_locrec* loc = load(c);
    ASSERT_NE(loc, nullptr) << c.file << " is not generated";
    for (int chars = 1; chars <= 40; ++chars) {
      std::string text;
      for (int i = 0; i < chars; ++i) text += i % 3 == 0 ? c.chars[static_cast<size_t>(i) % c.chars.size()] : "q";
      std::vector<unsigned char> bytes(text.begin(), text.end());
      for (bool flat : {true, false}) {
        xn_trieflat* saved = loc->ctype_trie->flat;
        if (!flat) loc->ctype_trie->flat = nullptr;
        std::vector<xn_wcval> out(static_cast<size_t>(chars));
        int got = im_mbstowcs(loc, out.data(), bytes.data(), chars);
        loc->ctype_trie->flat = saved;
        EXPECT_EQ(got, chars) << hexs(text) << (flat ? " flat" : " walk");
      }
    }
  }
}

// Texts that end where the page they lie in ends, the next page unmapped:
// the terminated scan reads ahead an aligned block at a time and must never
// touch that page, whether the text ends in its terminator at the page's
// last byte or stops there with no terminator at all (max ending it). The
// texts' lengths put their start at every place within a block, and they
// hold odd sequences, so every way out of the fast run meets the page's
// end; fast and walk must agree throughout.
TEST_F(FastScan, TextEndingAtAnUnmappedPageAgrees) {
  const long page = sysconf(_SC_PAGESIZE);
  void* map = mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* base = static_cast<unsigned char*>(map);
  ASSERT_EQ(mprotect(base + page, static_cast<size_t>(page), PROT_NONE), 0);
  std::mt19937 rng(8080);
  for (const Code& c : codes()) {
    xn_locrec* loc = load(c);
    ASSERT_NE(loc, nullptr) << c.file << " is not generated";
    for (int round = 0; round < 3000; ++round) {
      std::string text;
      const size_t want = rng() % 3 == 0 ? rng() % 400 : rng() % 70;
      const unsigned ascii_share = rng() % 101;
      while (text.size() < want) {
        unsigned r = rng() % 1000;
        if (r < 8) text += c.odd[rng() % c.odd.size()];
        else if (rng() % 100 < ascii_share) text += static_cast<char>(0x20 + rng() % 95);
        else text += c.chars[rng() % c.chars.size()];
      }
      for (bool terminated : {true, false}) {
        std::string bytes = terminated ? text + std::string(1, '\0') : text;
        if (bytes.empty() || bytes.size() > static_cast<size_t>(page)) continue;
        unsigned char* at = base + page - static_cast<long>(bytes.size());
        memcpy(at, bytes.data(), bytes.size());
        for (int max : {static_cast<int>(bytes.size()), static_cast<int>(rng() % (bytes.size() + 1))}) {
          Outcome got[2];
          for (int flat = 0; flat < 2; ++flat) {
            xn_trieflat* saved = loc->ctype_trie->flat;
            if (flat == 0) loc->ctype_trie->flat = nullptr;
            std::vector<xn_wcval> out(static_cast<size_t>(max) + 1, kMarker);
            loc->errslot = 0;
            int rc = terminated ? im_mbstowcs(loc, out.data(), at, max) : -2;
            loc->ctype_trie->flat = saved;
            got[flat] = Outcome{rc, loc->errslot, out};
          }
          if (!terminated) {
            // With no terminator the walk itself may only be asked for the
            // characters it finds before the end: count them first.
            std::vector<xn_wcval> all(bytes.size() + 1, kMarker);
            loc->errslot = 0;
            int chars = _qvr_xn_im_mbfstowcfs(loc, all.data(), at, static_cast<int>(bytes.size()),
                                              static_cast<int>(bytes.size()));
            if (chars < 0) continue;  // the text cuts a character short: the walk would read on
            int m = std::min(max, chars);
            for (int flat = 0; flat < 2; ++flat) {
              xn_trieflat* saved = loc->ctype_trie->flat;
              if (flat == 0) loc->ctype_trie->flat = nullptr;
              std::vector<xn_wcval> out(static_cast<size_t>(m) + 1, kMarker);
              loc->errslot = 0;
              int rc = im_mbstowcs(loc, out.data(), at, m);
              loc->ctype_trie->flat = saved;
              got[flat] = Outcome{rc, loc->errslot, out};
            }
          }
          ASSERT_EQ(got[1], got[0]) << (terminated ? "terminated " : "unterminated ") << hexs(text) << " max " << max;
        }
      }
    }
  }
  munmap(map, static_cast<size_t>(2 * page));
}

// UTF-8 text taken five characters a block: long runs of characters of
// three bytes (the quickest block), mixed with two-byte characters and
// ASCII, and one sequence from the table below put at every place of the
// first blocks, so that each way a block is refused (and each shape that is
// taken) falls at every offset within a block and at the block's end. The
// walk decides; the texts are converted terminated, counted with their
// length, counted with a length that ends inside a character, and with room
// for fewer values than characters.
TEST_F(FastScan, Utf8BlocksAgreeWithTheWalkAtEveryPlace) {
  xn_locrec* loc = load(codes()[1]);
  ASSERT_NE(loc, nullptr) << "en_us/e01c.lco is not generated";
  ASSERT_EQ(loc->ctype_trie->flat->utf8_threes, 1);
  const std::string three[] = {"\xE3\x81\x82", "\xE4\xB8\x80", "\xE9\xBE\x9C", "\xEF\xBF\xBD", "\xEA\xB0\x80"};
  const std::string two[] = {"\xC3\xA9", "\xC2\x80", "\xDF\xBF"};
  struct Odd {
    const char* what;
    std::string bytes;
  };
  const Odd odd[] = {
      {"lowest of three", "\xE0\xA0\x80"},
      {"overlong of three", "\xE0\x80\x80"},
      {"overlong of three, high second byte", "\xE0\x9F\xBF"},
      {"last before the surrogates", "\xED\x9F\xBF"},
      {"first surrogate", "\xED\xA0\x80"},
      {"last surrogate", "\xED\xBF\xBF"},
      {"overlong of two", "\xC0\x80"},
      {"overlong of two, C1", "\xC1\xBF"},
      {"stray continuation", "\x80"},
      {"stray continuation BF", "\xBF"},
      {"four bytes", "\xF0\x9F\x98\x80"},
      {"four bytes past the range", "\xF4\x90\x80\x80"},
      {"F5", "\xF5\x80\x80"},
      {"FF", "\xFF"},
      {"three cut to two", "\xE3\x81"},
      {"three cut to one", "\xE3"},
      {"two cut to one", "\xC3"},
      {"three with an ASCII second byte", "\xE3\x41\x82"},
      {"three with an ASCII third byte", "\xE3\x81\x41"},
      {"three whose third byte leads another", "\xE3\x81\xE3\x81\x82"},
      {"NUL", std::string(1, '\0')},
      {"ASCII", "q"},
  };
  std::mt19937 rng(1616);
  for (const Odd& o : odd) {
    for (int at = 0; at <= 40; ++at) {
      for (int shape = 0; shape < 3; ++shape) {
        // 0: threes only; 1: threes with twos; 2: threes, twos and ASCII.
        auto piece = [&] {
          unsigned r = rng() % 10;
          if (shape >= 1 && r < 2) return two[rng() % 3];
          if (shape == 2 && r < 4) return std::string(1, static_cast<char>('a' + rng() % 26));
          return three[rng() % 5];
        };
        std::string text;
        while (text.size() < static_cast<size_t>(at)) text += piece();
        text += o.bytes;
        while (text.size() < static_cast<size_t>(at) + 48) text += piece();
        const int n = static_cast<int>(text.size());
        SCOPED_TRACE(std::string(o.what) + " at " + std::to_string(at) + " shape " + std::to_string(shape));
        for (int max : {n + 1, at / 3, at / 3 + 1, at / 2 + 2, static_cast<int>(rng() % (n + 1))}) {
          compare(loc, text, -1, max);
          compare(loc, text, n, max);
          compare(loc, text, at + 1, max);
          compare(loc, text, static_cast<int>(rng() % (n + 1)), max);
        }
      }
    }
  }
}

// Which flat forms take UTF-8 five characters a block: only one whose trie
// holds every well-formed character of three bytes (what else it holds, as
// surrogates, does not matter, since those are never taken that way).
TEST(TrieFlat, KnowsWhenEveryUtf8CharacterOfThreeBytesIsThere) {
  const uint16_t mask = 1;
  struct Case {
    const char* what;
    std::function<bool(unsigned)> skip;  // code points left out of the trie
    bool with_surrogates;
    int threes;
  } cases[] = {
      {"all of them", [](unsigned) { return false; }, false, 1},
      {"all of them and the surrogates", [](unsigned) { return false; }, true, 1},
      {"one character missing", [](unsigned u) { return u == 0x4E00; }, false, 0},
      {"the lowest missing", [](unsigned u) { return u == 0x800; }, false, 0},
      {"the highest missing", [](unsigned u) { return u == 0xFFFF; }, false, 0},
      {"the last before the surrogates missing", [](unsigned u) { return u == 0xD7FF; }, false, 0},
  };
  for (const Case& c : cases) {
    xn_trie* t = xn_trie_create(2, 0, &mask);
    ASSERT_NE(t, nullptr);
    auto add = [&](std::initializer_list<unsigned> bytes) {
      xn_key k{};
      for (unsigned b : bytes) k.bytes[k.len++] = static_cast<unsigned char>(b);
      ASSERT_EQ(xn_trie_insert(t, &k, &mask), 0);
    };
    for (unsigned b = 0; b < 0x80; ++b) add({b});
    for (unsigned u = 0x80; u < 0x10000; ++u) {
      if (c.skip(u) || (!c.with_surrogates && u >= 0xD800 && u < 0xE000)) continue;
      if (u < 0x800)
        add({0xC0 | (u >> 6), 0x80 | (u & 0x3F)});
      else
        add({0xE0 | (u >> 12), 0x80 | ((u >> 6) & 0x3F), 0x80 | (u & 0x3F)});
    }
    ASSERT_TRUE(xn_trie_flatten(t, false, 4096)) << c.what;
    EXPECT_EQ(t->flat->utf8_threes, c.threes) << c.what;
    EXPECT_EQ(t->flat->utf8_pairs, 1) << c.what;
    xn_trie_free(t);
  }
}

// A record whose character table is a trie built here. One has four-byte
// characters, leads whose characters differ in length, and a byte that is a
// character on its own beside leads of longer ones; the other has leads of
// two, three and four bytes each of one length (the form whose lengths the
// first byte tells), with gaps at every level.
TEST_F(FastScan, FlatFormOfABuiltTrieAgreesWithTheWalk) {
  xn_locrec* loc = load(codes()[1]);
  ASSERT_NE(loc, nullptr) << "en_us/e01c.lco is not generated";
  xn_trie* saved = loc->ctype_trie;
  const uint16_t mask = 1;
  using Add = std::function<void(std::initializer_list<int>)>;
  struct Built {
    std::function<void(const Add&)> fill;
    std::vector<std::string> pieces;
    int lens_by_lead;
  };
  const Built built[] = {
      {[](const Add& add) {
         for (int b = 0x40; b < 0x60; ++b) add({0x81, b});
         for (int b = 0x40; b < 0x50; ++b) add({0x82, 0x30, b});
         add({0x82, 0x31});
         for (int b = 0x30; b < 0x3A; ++b) add({0x84, 0x31, 0xA4, b});
         add({0x84, 0x32});
       },
       {"\x81\x45", "\x82\x30\x41", "\x82\x31", "\x84\x31\xA4\x35", "\x84\x32", "\x84\x31\xA4", "\x84\x31", "\x82",
        "\x81\x20", "\x83", "\x82\x30\x20"},
       0},
      {[](const Add& add) {
         for (int b = 0x40; b < 0x60; ++b) add({0x81, b});
         for (int b = 0x40; b < 0x50; ++b) {
           add({0x82, 0x30, b});
           add({0x82, 0x32, b});
         }
         for (int b = 0x30; b < 0x3A; ++b) add({0x84, 0x31, 0xA4, b});
       },
       {"\x81\x45", "\x81\x5F", "\x82\x30\x41", "\x82\x32\x4F", "\x84\x31\xA4\x35", "\x81", "\x82\x30", "\x82\x31\x41",
        "\x82\x30\x20", "\x84\x31\xA4", "\x84\x31", "\x81\x20", "\x83", "\x82\x32"},
       1},
  };
  for (const Built& c : built) {
    xn_trie* t = xn_trie_create(2, 0, &mask);
    ASSERT_NE(t, nullptr);
    Add add = [&](std::initializer_list<int> bytes) {
      xn_key k{};
      k.len = static_cast<int32_t>(bytes.size());
      int i = 0;
      for (int b : bytes) k.bytes[i++] = static_cast<unsigned char>(b);
      xn_trie_insert(t, &k, &mask);
    };
    for (int b = 0; b < 0x80; ++b) add({b});
    c.fill(add);
    ASSERT_TRUE(xn_trie_flatten(t, false, 64));
    EXPECT_EQ(t->flat->lens_by_lead, c.lens_by_lead);
    loc->ctype_trie = t;
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
      std::string text;
      const size_t want = rng() % 60;
      while (text.size() < want)
        text += rng() % 2 ? std::string(1, static_cast<char>(0x20 + rng() % 95)) : c.pieces[rng() % c.pieces.size()];
      const int n = static_cast<int>(text.size());
      compare(loc, text, -1, n + 1);
      compare(loc, text, static_cast<int>(rng() % (n + 1)), static_cast<int>(rng() % (n + 2)));
    }
    loc->ctype_trie = saved;
    xn_trie_free(t);
  }
}

// Wide to multibyte text with the flat form and with the tree walk: the
// generated EUC-JP and UTF-8 locales convert random wide texts of
// characters, ASCII, values that are no character (a lead alone, a byte
// past the code set, values longer than four bytes' worth) and 0, counted
// and terminated, into rooms that end at every place; both must agree on
// the result, the error and every byte stored.
TEST_F(FastScan, WideToMultibyteAgreesWithTheWalk) {
  std::mt19937 rng(4141);
  struct Result {
    int rc, err;
    std::vector<unsigned char> bytes;
    bool operator==(const Result& o) const { return rc == o.rc && err == o.err && bytes == o.bytes; }
  };
  for (const Code& c : codes()) {
    xn_locrec* loc = load(c);
    ASSERT_NE(loc, nullptr) << c.file << " is not generated";
    std::vector<xn_wcval> chars, odd = {0x80, 0xFF, 0xFFFFFFFFu, 0x7F7F7F7Fu, 0};
    for (const std::string& ch : c.chars) chars.push_back(mbtest::pack(mbtest::Bytes(ch.begin(), ch.end())));
    for (const std::string& o : c.odd)
      if (!o.empty() && o.size() <= 4) odd.push_back(mbtest::pack(mbtest::Bytes(o.begin(), o.end())));
    auto convert = [&](const std::vector<xn_wcval>& w, int count, int size, bool flat) {
      xn_trieflat* saved = loc->ctype_trie->flat;
      if (!flat) loc->ctype_trie->flat = nullptr;
      std::vector<unsigned char> out(static_cast<size_t>(size) + 8, 0xA5);
      loc->errslot = 0;
      int rc = count < 0 ? xn_full_wcstombs(loc, out.data(), w.data(), size)
                         : _qvr_xn_full_wcstombs(loc, out.data(), w.data(), count, size);
      loc->ctype_trie->flat = saved;
      for (size_t i = static_cast<size_t>(size); i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "byte " << i;
      return Result{rc, loc->errslot, out};
    };
    for (int i = 0; i < 6000; ++i) {
      std::vector<xn_wcval> w;
      const size_t want = rng() % 40;
      const unsigned ascii_share = rng() % 101;
      while (w.size() < want) {
        unsigned r = rng() % 1000;
        if (r < 15) w.push_back(odd[rng() % odd.size()]);
        else if (rng() % 100 < ascii_share) w.push_back(0x01 + rng() % 0x7F);
        else w.push_back(chars[rng() % chars.size()]);
      }
      w.push_back(0);
      const int n = static_cast<int>(w.size()) - 1;
      for (int size : {0, 1, n, 2 * n, 4 * n + 4, static_cast<int>(rng() % (4 * n + 5))}) {
        Result a = convert(w, -1, size, true), b = convert(w, -1, size, false);
        ASSERT_TRUE(a == b) << "terminated, room " << size << ": " << a.rc << "/" << a.err << " against " << b.rc << "/"
                            << b.err;
        int count = static_cast<int>(rng() % (n + 1));
        a = convert(w, count, size, true);
        b = convert(w, count, size, false);
        ASSERT_TRUE(a == b) << "count " << count << ", room " << size << ": " << a.rc << "/" << a.err << " against "
                            << b.rc << "/" << b.err;
      }
    }
  }
}

// The flat form follows the tree: an insertion drops it, a tree with more
// kinds of node than allowed gets none, and a failed allocation leaves the
// trie without one and nothing behind.
TEST(TrieFlat, FollowsTheTreeAndFailsCleanly) {
  const uint16_t mask = 1;
  xn_trie* t = xn_trie_create(2, 0, &mask);
  ASSERT_NE(t, nullptr);
  xn_key k{2, {0x81, 0x41, 0, 0}};
  ASSERT_EQ(xn_trie_insert(t, &k, &mask), 0);
  ASSERT_TRUE(xn_trie_flatten(t, false, 2));
  EXPECT_EQ(t->flat->nodes, 2);
  EXPECT_FALSE(xn_trie_flatten(t, false, 1));
  EXPECT_EQ(t->flat, nullptr);
  ASSERT_TRUE(xn_trie_flatten(t, true, 4));
  xn_key k2{1, {0x41, 0, 0, 0}};
  ASSERT_EQ(xn_trie_insert(t, &k2, &mask), 0);
  EXPECT_EQ(t->flat, nullptr);
  long refused = qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::locale, [&] { return xn_trie_flatten(t, true, 8) ? 0 : -1; },
      [&](long n, int rc) {
        EXPECT_EQ(rc, -1) << n;
        EXPECT_EQ(t->flat, nullptr) << n;
      });
  EXPECT_GT(refused, 0);
  EXPECT_NE(t->flat, nullptr);
  xn_trie_free(t);
}

}  // namespace
