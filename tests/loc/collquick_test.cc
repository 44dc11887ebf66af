// The quick comparison of multibyte texts (first-level weights of plain
// characters, then a check that both texts are whole) against the weight
// walk it stands beside: in the generated locales, random pairs of texts
// that share prefixes, tie at the first level, hold collating elements,
// ignorable and expanding characters, invalid and cut characters, NUL bytes
// inside counted texts and lengths that end inside a character must get the
// same result and the same error number with the quick table as without it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "locale/coll.h"
#include "tests/loc/mb_fixture.h"

namespace {

using Str = std::string;

struct QuickCase {
  const char* spec;
  const char* file;
  std::vector<Str> chars;  // characters of the code set and odd byte sequences
};

std::vector<QuickCase> cases() {
  const std::vector<Str> ascii = {"a", "b", "e", "l", "L", "o", "s", "z", "A", "E", "S", "Z",
                                  "0", "9", "-", " ", "'", ".", "ll", "ch", "\x7F", "\x01"};
  std::vector<QuickCase> v = {
      {"en_us.utf8", "en_us/e01c.lco",
       {"\xC3\xA9", "\xC3\x89", "\xC3\x9F", "\xC3\xA6", "\xC5\x93", "l\xC2\xB7", "L\xCE\x87", "\xC2\xB7", "\xE3\x81\x82",
        "\xF0\x9F\x98\x80", "\xC3", "\x80", "\xFF", "\xE3\x81", "\xD0\x98\xCC\x86", "\xCC\x86", "\xC5\x80",
        "\xC4\xBF", "\xD0\x99", "\xD0\xB9", "\xD0\x98", "\xD0\xBA"}},
      {"en_us.1252", "en_us/04e4.lco", {"\xE9", "\xC9", "\xDF", "\xE6", "\x9C", "\xBD", "\x80", "\xFF", "\xAD"}},
      {"en_us.8859-1", "en_us/0333.lco", {"\xE9", "\xC9", "\xDF", "\xE6", "\xBD", "\xFF", "\xAD", "\xA0"}},
      {"de_de.8859-1", "de_de/0333.lco", {"\xE4", "\xC4", "\xF6", "\xFC", "\xDF", "\xE6"}},
      {"ja_jp.eucjp", "ja_jp/13ba.lco", {"\xA4\xA2", "\xB0\xA1", "\x8E\xB1", "\x8F\xB0\xA1", "\xA4", "\x8F\xB0", "\xFF"}},
  };
  for (QuickCase& c : v) c.chars.insert(c.chars.end(), ascii.begin(), ascii.end());
  return v;
}

struct Outcome {
  int r, err;
  bool operator==(const Outcome& o) const { return r == o.r && err == o.err; }
};

// The comparison forms: the general one and, for single-byte code sets,
// the three byte forms (each takes the quick comparison first as well).
using Counted = int (*)(xn_locrec*, const unsigned char*, int, const unsigned char*, int);
const Counted k_forms[] = {_qvr_xn_im_mbfscoll, _qvr_xn_is_mbfscoll_exp, _qvr_xn_is_mbfscoll_back,
                           _qvr_xn_is_mbfscoll_elem};

Outcome compare_form(xn_locrec* loc, Counted form, const Str& a, const Str& b, int la, int lb, bool quick) {
  uint16_t* saved = loc->coll_quick;
  if (!quick) loc->coll_quick = nullptr;
  loc->errslot = 0;
  const auto* s1 = reinterpret_cast<const unsigned char*>(a.c_str());
  const auto* s2 = reinterpret_cast<const unsigned char*>(b.c_str());
  int r = form(loc, s1, la, s2, lb);
  Outcome o{r, loc->errslot};
  loc->coll_quick = saved;
  return o;
}

// The general form, and every byte form too in a single-byte code set.
Outcome compare(xn_locrec* loc, const Str& a, const Str& b, int la, int lb, bool quick) {
  Outcome o = compare_form(loc, k_forms[0], a, b, la, lb, quick);
  if (la == -1) {
    uint16_t* saved = loc->coll_quick;
    if (!quick) loc->coll_quick = nullptr;
    loc->errslot = 0;
    int r = im_mbscoll(loc, reinterpret_cast<const unsigned char*>(a.c_str()),
                       reinterpret_cast<const unsigned char*>(b.c_str()));
    loc->coll_quick = saved;
    EXPECT_TRUE((Outcome{r, loc->errslot} == o));
  }
  if (!loc->single_byte) return o;
  for (int f = 1; f < 4; ++f) {
    Outcome q = compare_form(loc, k_forms[f], a, b, la, lb, quick);
    // A form's own outcome joins the general one's: any difference between
    // the runs with and without the quick table shows up in the sum.
    o.r = o.r * 3 + q.r;
    o.err = o.err * 64 + q.err;
  }
  return o;
}

std::string hexs(const Str& s) {
  std::string o;
  char buf[4];
  for (unsigned char c : s) {
    snprintf(buf, sizeof buf, "%02x", c);
    o += buf;
  }
  return o;
}

TEST(CollQuick, AgreesWithTheWeightWalkOnRandomPairs) {
  std::mt19937 rng(919);
  for (const QuickCase& c : cases()) {
    mbtest::LocHolder holder(mbtest::generated_locale(c.spec, c.file));
    xn_locrec* loc = holder.loc;
    ASSERT_NE(loc, nullptr) << c.file << " is not generated";
    ASSERT_NE(loc->coll_quick, nullptr) << c.spec;
    auto word = [&](size_t n) {
      Str w;
      for (size_t i = 0; i < n; ++i) w += c.chars[rng() % c.chars.size()];
      return w;
    };
    for (int i = 0; i < 30000; ++i) {
      Str a = word(rng() % 8), b;
      switch (rng() % 4) {
        case 0: b = word(rng() % 8); break;                       // unrelated
        case 1: b = a + word(rng() % 3); break;                   // a prefix of the other
        case 2: b = a.substr(0, rng() % (a.size() + 1)) + word(1 + rng() % 4); break;  // a shared prefix
        default: {                                                // one character changed
          b = a;
          if (!b.empty()) b[rng() % b.size()] = c.chars[rng() % c.chars.size()][0];
        }
      }
      Outcome q = compare(loc, a, b, -1, -1, true), w = compare(loc, a, b, -1, -1, false);
      ASSERT_TRUE(q == w) << c.spec << " terminated " << hexs(a) << " / " << hexs(b) << ": quick " << q.r << "/"
                          << q.err << ", walk " << w.r << "/" << w.err;
      // Counted: whole lengths, lengths that cut the last characters, and
      // NUL bytes inside.
      if (rng() % 3 == 0) a.insert(rng() % (a.size() + 1), 1, '\0');
      int la = static_cast<int>(a.size()), lb = static_cast<int>(b.size());
      if (rng() % 2 && la > 0) la -= static_cast<int>(rng() % 3) % (la + 1);
      if (rng() % 2 && lb > 0) lb -= static_cast<int>(rng() % 3) % (lb + 1);
      q = compare(loc, a, b, la, lb, true);
      w = compare(loc, a, b, la, lb, false);
      ASSERT_TRUE(q == w) << c.spec << " counted " << hexs(a.substr(0, static_cast<size_t>(la))) << " / "
                          << hexs(b.substr(0, static_cast<size_t>(lb))) << ": quick " << q.r << "/" << q.err
                          << ", walk " << w.r << "/" << w.err;
    }
  }
}

// The quick table holds exactly the byte values whose first-level weight
// the walk yields alone: comparing a one-character text against each
// other one-character text decides the same way with and without it.
TEST(CollQuick, EveryByteValueAgainstEveryOther) {
  for (const QuickCase& c : cases()) {
    mbtest::LocHolder holder(mbtest::generated_locale(c.spec, c.file));
    xn_locrec* loc = holder.loc;
    ASSERT_NE(loc, nullptr) << c.file << " is not generated";
    for (int x = 1; x < 256; ++x)
      for (int y = 1; y < 256; ++y) {
        Str a(1, static_cast<char>(x)), b(1, static_cast<char>(y));
        Str a2 = a + "b", b2 = b + "a";
        ASSERT_TRUE(compare(loc, a, b, -1, -1, true) == compare(loc, a, b, -1, -1, false))
            << c.spec << " " << x << " / " << y;
        ASSERT_TRUE(compare(loc, a2, b2, -1, -1, true) == compare(loc, a2, b2, -1, -1, false))
            << c.spec << " " << x << "b / " << y << "a";
      }
    // Each collating element against each character of one byte and each
    // other element's first character.
    for (int e = 0; e < loc->coll_elemcount; ++e) {
      const xn_collelem& el = loc->coll_elements[e];
      Str text;
      for (int k = 0; k < el.count; ++k) {
        unsigned char b[4];
        int n = xn_full_wctomb(loc, b, el.codes[k]);
        ASSERT_GT(n, 0);
        text.append(reinterpret_cast<char*>(b), static_cast<size_t>(n));
      }
      std::vector<Str> others;
      for (int y = 1; y < 128; ++y) others.emplace_back(1, static_cast<char>(y));
      for (int f = 0; f < loc->coll_elemcount; f += 7) {
        unsigned char b[4];
        int n = xn_full_wctomb(loc, b, loc->coll_elements[f].codes[0]);
        if (n > 0) others.emplace_back(reinterpret_cast<char*>(b), static_cast<size_t>(n));
      }
      for (const Str& o : others)
        for (const Str& tail : {Str(), Str("b")}) {
          Str a = text + tail, b = o + "a";
          ASSERT_TRUE(compare(loc, a, b, -1, -1, true) == compare(loc, a, b, -1, -1, false))
              << c.spec << " element " << e << " " << hexs(a) << " / " << hexs(b);
          ASSERT_TRUE(compare(loc, b, a, -1, -1, true) == compare(loc, b, a, -1, -1, false))
              << c.spec << " element " << e << " " << hexs(b) << " / " << hexs(a);
        }
    }
  }
}

}  // namespace
