// The quick comparison of multibyte texts (first-level weights of plain
// characters, then a check that both texts are whole) against the weight
// walk it stands beside: in the generated locales, random pairs of texts
// that share prefixes, tie at the first level, hold collating elements,
// ignorable and expanding characters, invalid and cut characters, NUL bytes
// inside counted texts and lengths that end inside a character must get the
// same result and the same error number with the quick table as without it.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "locale/coll.h"
#include "locale/collquick.h"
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

// ---- later levels, text ends and the rest of the texts ----

// Characters of one locale by what they are to its collation: groups whose
// members share their first-level weights (case, accents, an expansion and
// the letters it stands for), characters ignored at the first level,
// collating elements and starters of elements that also stand alone, and
// byte sequences that are no characters or are cut.
struct LevelCase {
  const char* spec;
  const char* file;
  std::vector<std::vector<Str>> groups;
  std::vector<Str> ignored;
  std::vector<Str> junk;
};

std::vector<LevelCase> level_cases() {
  const std::vector<Str> plain_ignored = {"-", "'"};
  return {
      {"en_us.utf8",
       "en_us/e01c.lco",
       {{"a", "A", "\xC3\xA0", "\xC3\xA1", "\xC3\x81"},
        {"e", "E", "\xC3\xA9", "\xC3\xA8", "\xC3\x89"},
        {"s", "S"},
        {"ss", "\xC3\x9F", "sS", "Ss"},
        {"ae", "\xC3\xA6", "\xC3\x86", "AE"},
        {"oe", "\xC5\x93", "OE"},
        {"o", "O", "\xC3\xB6", "\xC3\x96"},
        {"l", "L"},
        {"l\xC2\xB7", "L\xC2\xB7"},
        {"d", "D"},
        {"\xD0\xB8", "\xD0\x98"},
        {"\xE3\x81\x82"}},
       {"-", "'", "\xC2\xAD", "\xC2\xB7"},
       {"\x80", "\xFF", "\xC3", "\xE3\x81", "\xF0\x9F\x98", "\xC0\xAF"}},
      {"en_us.1252",
       "en_us/04e4.lco",
       {{"a", "A", "\xE0", "\xE1", "\xC1"},
        {"e", "E", "\xE9", "\xE8", "\xC9"},
        {"s", "S"},
        {"ss", "\xDF", "sS"},
        {"ae", "\xE6", "\xC6"},
        {"oe", "\x9C", "\x8C"},
        {"o", "O", "\xF6", "\xD6"},
        {"l", "L"},
        {"d", "D"}},
       {"-", "'", "\xAD"},
       {"\x81", "\x8D", "\x90"}},
      {"en_us.8859-1",
       "en_us/0333.lco",
       {{"a", "A", "\xE0", "\xE1", "\xC1"},
        {"e", "E", "\xE9", "\xE8", "\xC9"},
        {"ss", "\xDF"},
        {"ae", "\xE6", "\xC6"},
        {"o", "O", "\xF6"},
        {"l", "L"}},
       {"-", "'", "\xAD"},
       {"\x80", "\x9F"}},
      {"de_de.8859-1",
       "de_de/0333.lco",
       {{"a", "A", "\xE4", "\xC4"}, {"o", "O", "\xF6", "\xD6"}, {"u", "\xFC"}, {"ss", "\xDF"}, {"e", "E"}},
       plain_ignored,
       {"\x80"}},
      {"ja_jp.eucjp",
       "ja_jp/13ba.lco",
       {{"a", "A"}, {"b", "B"}, {"\xA4\xA2"}, {"\xB0\xA1"}, {"\x8E\xB1"}},
       plain_ignored,
       {"\xA4", "\x8F\xB0", "\xFF", "\x8E"}},
  };
}

// Pairs of texts built to tie at the first level and differ at a later
// one, to be a prefix of each other, to hold ignored characters, elements
// and expansions anywhere, and to go wrong (no character, a cut one, a NUL
// inside a counted text, a length that ends inside a character) before,
// at and after the place where they differ: the quick comparison and the
// weight walk give the same result and the same error number.
TEST(CollQuick, LaterLevelsTextEndsAndBadRestsAgreeWithTheWalk) {
  std::mt19937 rng(2718);
  for (const LevelCase& c : level_cases()) {
    mbtest::LocHolder holder(mbtest::generated_locale(c.spec, c.file));
    xn_locrec* loc = holder.loc;
    ASSERT_NE(loc, nullptr) << c.file << " is not generated";
    ASSERT_NE(loc->coll_quick, nullptr) << c.spec;
    auto pick = [&](const std::vector<Str>& v) { return v[rng() % v.size()]; };
    for (int i = 0; i < 40000; ++i) {
      // The same groups on both sides, a member of each chosen apart.
      size_t n = rng() % 7;
      std::vector<size_t> g(n);
      for (size_t& x : g) x = rng() % c.groups.size();
      auto text = [&](size_t upto) {
        Str t;
        for (size_t k = 0; k < upto && k < g.size(); ++k) {
          if (rng() % 6 == 0) t += pick(c.ignored);
          t += pick(c.groups[g[k]]);
        }
        if (rng() % 6 == 0) t += pick(c.ignored);
        return t;
      };
      Str a = text(n), b;
      switch (rng() % 3) {
        case 0: b = text(n); break;                // the same groups
        case 1: b = text(rng() % (n + 1)); break;  // fewer of them
        default: b = text(n) + text(1 + rng() % 2);
      }
      // Something wrong at a random place in one text, now and then.
      if (rng() % 4 == 0) {
        Str& t = rng() % 2 ? a : b;
        t.insert(rng() % (t.size() + 1), pick(c.junk));
      }
      if (rng() % 2) std::swap(a, b);
      Outcome q = compare(loc, a, b, -1, -1, true), w = compare(loc, a, b, -1, -1, false);
      ASSERT_TRUE(q == w) << c.spec << " terminated " << hexs(a) << " / " << hexs(b) << ": quick " << q.r << "/"
                          << q.err << ", walk " << w.r << "/" << w.err;
      if (rng() % 5 == 0) b.insert(rng() % (b.size() + 1), 1, '\0');
      int la = static_cast<int>(a.size()), lb = static_cast<int>(b.size());
      if (rng() % 3 == 0 && la > 0) la -= 1 + static_cast<int>(rng() % static_cast<unsigned>(la < 3 ? la : 3));
      q = compare(loc, a, b, la, lb, true);
      w = compare(loc, a, b, la, lb, false);
      ASSERT_TRUE(q == w) << c.spec << " counted " << hexs(a.substr(0, static_cast<size_t>(la))) << " / "
                          << hexs(b) << ": quick " << q.r << "/" << q.err << ", walk " << w.r << "/" << w.err;
    }
  }
}

// Worked cases at the edges of the quick comparison in en_US.utf8, each
// against the weight walk and, for whole texts, against glibc's strcoll_l
// in the locale compiled from the same sources: a text end decides, an expansion against the
// letters it stands for, a starter of an element followed by what would
// continue the element and by what does not, a difference only at a later
// level, and a bad byte after the place where the texts differ.
TEST(CollQuick, EdgesInTheUtf8Locale) {
  mbtest::LocHolder holder(mbtest::generated_locale("en_us.utf8", "en_us/e01c.lco"));
  xn_locrec* loc = holder.loc;
  ASSERT_NE(loc, nullptr);
  struct Edge {
    const char* name;
    Str a, b;
    int r, err;  // expected from the walk's rules
  } edges[] = {
      {"prefix sorts first", "abc", "abcd", -1, 0},
      {"longer sorts after", "abcd", "abc", 1, 0},
      {"equal texts", "stra\xC3\x9F" "e", "stra\xC3\x9F" "e", 0, 0},
      {"expansion ties the letters at the first level", "stra\xC3\x9F" "e", "strasse", 1, 0},
      {"case decides at a later level", "abc", "Abc", -1, 0},
      {"accent decides at a later level", "resume", "r\xC3\xA9sum\xC3\xA9", -1, 0},
      {"ignored hyphen decides last", "coop", "co-op", 1, 0},
      {"l before a letter is a letter", "la", "lb", -1, 0},
      {"l at the end", "al", "am", -1, 0},
      {"bad byte after the difference", "ab\x80", "ac", 0, XN_EILSEQ},
      {"cut character after the difference", "ac", "ab\xC3", 0, XN_EILSEQ},
      {"bad byte at the end of a prefix", "ab", "abc\xFF", 0, XN_EILSEQ},
  };
  locale_t gl = mbtest::glibc_locale("en_US.UTF-8");
  ASSERT_NE(gl, static_cast<locale_t>(0));
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    Outcome q = compare(loc, e.a, e.b, -1, -1, true), w = compare(loc, e.a, e.b, -1, -1, false);
    if (e.err == 0) {
      int g = strcoll_l(e.a.c_str(), e.b.c_str(), gl);
      EXPECT_EQ(g < 0 ? -1 : g > 0, e.r);
    }
    EXPECT_EQ(w.r, e.r);
    EXPECT_EQ(w.err, e.err);
    EXPECT_TRUE(q == w) << "quick " << q.r << "/" << q.err;
  }
  freelocale(gl);
}

// A single-byte record (en_US.8859-1's character types) with the given
// collation section in place of its own; null when the reader refuses it.
xn_locrec* with_section(const std::string& section) {
  xn_locrec* loc = mbtest::generated_locale("en_us.8859-1", "en_us/0333.lco");
  if (loc == nullptr) return nullptr;
  xn_free_category(loc, XN_CAT_COLLATE);
  xn_make_null_category(loc, XN_CAT_COLLATE);
  FILE* f = fmemopen(const_cast<char*>(section.data()), section.size(), "r");
  int rc = xn_lco_rdcollate(f, loc);
  fclose(f);
  if (rc != 0) {
    xn_lc_free(loc);
    return nullptr;
  }
  xn_collate_slots(loc);
  loc->errslot = 0;
  return loc;
}

// A letter that starts collating elements only with bytes of 0x80 and more
// is taken alone before a byte below 0x80 and at the end, and the element
// is taken before the bytes that continue it: two levels, every byte its
// own row with the first-level weight 2 + byte, and the elements 'l' 0x80
// and 'l' 0xE9 sorting after every byte.
TEST(CollQuick, StarterOfElementsWithLaterBytesOfTheirOwn) {
  std::string t = "as_specified\n1 1 0\n0000\n1 1\n00100001";
  for (int b = 0; b < 256; ++b) t += "04";
  t += "\n00000000\n00100001";
  char buf[64];
  for (int b = 0; b < 256; ++b) {
    snprintf(buf, sizeof buf, "%04x", b);
    t += buf;
  }
  t += "\n00000000\n0 257 2 2 0 301\n00010001\n";
  snprintf(buf, sizeof buf, " 2%04x %08x %08x\n", 256, 'l', 0x80);
  t += buf;
  snprintf(buf, sizeof buf, " 2%04x %08x %08x\n", 257, 'l', 0xE9);
  t += buf;
  for (int r = 0; r < 258; ++r) {
    snprintf(buf, sizeof buf, " %04x 0002\n", r < 256 ? 2 + r : 300 + (r - 256));
    t += buf;
  }
  mbtest::LocHolder holder(with_section(t));
  xn_locrec* loc = holder.loc;
  ASSERT_NE(loc, nullptr) << "section refused";
  ASSERT_NE(loc->coll_quick, nullptr);
  struct Case {
    Str a, b;
    int r;
  } cases[] = {
      {"l", "m", -1},         {"la", "m", -1},           {"l\x80", "m", 1},    {"l\xE9", "m", 1},
      {"l\x80", "l\xE9", -1}, {"l\x7F", "m", -1},        {"l\x81", "m", -1},   {"al\x80", "am", 1},
      {"ll\xE9", "lm", 1},    {"l\xE9" "a", "l\xE9", 1}, {"l", "l\x80", -1},   {"l\x80", "l\x80", 0},
  };
  for (const Case& c : cases) {
    Outcome w = compare_form(loc, k_forms[0], c.a, c.b, -1, -1, false);
    EXPECT_EQ(w.r, c.r) << hexs(c.a) << " / " << hexs(c.b);
    EXPECT_TRUE(compare(loc, c.a, c.b, -1, -1, true) == compare(loc, c.a, c.b, -1, -1, false))
        << hexs(c.a) << " / " << hexs(c.b);
    int la = static_cast<int>(c.a.size()), lb = static_cast<int>(c.b.size());
    EXPECT_TRUE(compare(loc, c.a, c.b, la, lb, true) == compare(loc, c.a, c.b, la, lb, false))
        << "counted " << hexs(c.a) << " / " << hexs(c.b);
    // Counted texts that end right after the starter.
    EXPECT_TRUE(compare(loc, c.a, c.b, 1, lb, true) == compare(loc, c.a, c.b, 1, lb, false))
        << "cut " << hexs(c.a) << " / " << hexs(c.b);
    // Exactly sized heap copies: a read past a counted end is caught by the
    // address checker.
    std::vector<unsigned char> x(c.a.begin(), c.a.begin() + 1), y(c.b.begin(), c.b.end());
    for (Counted form : k_forms) {
      loc->errslot = 0;
      EXPECT_EQ(form(loc, x.data(), 1, y.data(), lb), compare_form(loc, form, c.a, c.b, 1, lb, false).r);
    }
  }
}

namespace {

// Two pages of which the second can be neither read nor written: a text
// placed to end at the first page's last byte shows any read past it.
struct GuardedPage {
  size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  unsigned char* base = nullptr;
  GuardedPage() {
    void* m = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base = static_cast<unsigned char*>(m);
    if (mprotect(base + size, size, PROT_NONE) != 0) {
      munmap(base, 2 * size);
      base = nullptr;
    }
  }
  ~GuardedPage() {
    if (base != nullptr) munmap(base, 2 * size);
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  // Copies t so that its last byte is the page's byte at offset end - 1
  // (end <= size; t no longer than end); the bytes before it are filled
  // with 'x' and the page's bytes after it with the given filler, which a
  // terminated text must never take for its own.
  const unsigned char* place(const Str& t, size_t end, unsigned char filler) {
    memset(base, 'x', size);
    memset(base + end, filler, size - end);
    unsigned char* at = base + end - t.size();
    memcpy(at, t.data(), t.size());
    return at;
  }
};

Outcome run(xn_locrec* loc, const unsigned char* a, int la, const unsigned char* b, int lb, bool quick) {
  uint16_t* saved = loc->coll_quick;
  if (!quick) loc->coll_quick = nullptr;
  loc->errslot = 0;
  int r = la == -1 ? im_mbscoll(loc, a, b) : _qvr_xn_im_mbfscoll(loc, a, la, b, lb);
  Outcome o{r, loc->errslot};
  loc->coll_quick = saved;
  return o;
}

struct PageCase {
  const char* spec;
  const char* file;
  Str wide;  // a character of more than one byte (or a high byte of its own)
  std::vector<Str> bad;  // byte sequences that are no whole character
  // Every end in the page, or only those near its start and its end (every
  // place in a 16-byte block still comes up).
  bool every_end = true;
};

const PageCase k_page_cases[] = {
    {"en_us.utf8", "en_us/e01c.lco", "\xC3\xA9", {"\x80", "\xFF", "\xC3", "\xE3\x81", "\xC3" "a", "\xF0\x9F\x98"}},
    // The ends of the two-byte range, and a character of three bytes.
    {"en_us.utf8", "en_us/e01c.lco", "\xDF\xBF", {"\xC0\x80", "\xC1\xBF", "\xDF", "\xBF", "\xC2\xC2\x80", "\xE0\xA0"},
     false},
    {"en_us.utf8", "en_us/e01c.lco", "\xE3\x81\x82", {"\xC2", "\xC2\x80\x80", "\xDF" "\x7F", "\xE3\x81\xC3\xA9"},
     false},
    {"ja_jp.eucjp", "ja_jp/13ba.lco", "\xA4\xA2", {"\xFF", "\xA4", "\x8F\xB0", "\xA4" "a"}},
    {"en_us.1252", "en_us/04e4.lco", "\xE9", {}},
};

}  // namespace

// Texts that end at every offset of a page whose next page cannot be read:
// terminated and counted, all ASCII, with a character of more bytes before
// the end and with ASCII after it, where the comparison is decided early
// (the rest of the text is then only checked) and where a prefix decides.
// The quick comparison must give the walk's result and error and never
// touch the next page. The filler after a terminated text is ASCII in one
// run and a byte that is no character in the other: neither may count.
TEST(CollQuick, TextsEndingAtEveryOffsetOfAPage) {
  GuardedPage page;
  ASSERT_NE(page.base, nullptr);
  for (const PageCase& c : k_page_cases) {
    SCOPED_TRACE(c.spec);
    mbtest::LocHolder holder(mbtest::generated_locale(c.spec, c.file));
    xn_locrec* loc = holder.loc;
    ASSERT_NE(loc, nullptr) << c.file << " is not generated";
    ASSERT_NE(loc->coll_quick, nullptr);
    const Str others[] = {"b", "a", "abc", "a" + c.wide, "zz"};
    for (size_t end = 1; end <= page.size; ++end) {
      if (!c.every_end && end > 160 && end + 160 < page.size) continue;
      // Lengths around one and two blocks of 16 bytes and a long one.
      for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{15}, size_t{16}, size_t{17}, size_t{31},
                       size_t{33}, size_t{100}}) {
        if (n + 1 > end) continue;
        for (int shape = 0; shape < 3; ++shape) {
          Str t = "a" + Str(n, 'q');
          if (shape == 1 && n >= 2) t.replace(t.size() / 2, c.wide.size(), c.wide);
          if (shape == 2) t += c.wide;
          if (t.size() + 1 > end) continue;
          for (const Str& o : others) {
            const auto* ob = reinterpret_cast<const unsigned char*>(o.c_str());
            for (unsigned char filler : {static_cast<unsigned char>('q'), static_cast<unsigned char>(0x80)}) {
              // Terminated: the terminator is the page's last byte before end.
              const unsigned char* at = page.place(t + '\0', end, filler);
              Outcome q = run(loc, at, -1, ob, -1, true), w = run(loc, at, -1, ob, -1, false);
              ASSERT_TRUE(q == w) << "end " << end << " text " << hexs(t) << " / " << hexs(o) << ": quick " << q.r
                                  << "/" << q.err << ", walk " << w.r << "/" << w.err;
              Outcome qs = run(loc, ob, -1, at, -1, true), ws = run(loc, ob, -1, at, -1, false);
              ASSERT_TRUE(qs == ws) << "swapped, end " << end << " text " << hexs(t);
            }
            // Counted: the text's last byte is the page's last byte before
            // end, with no terminator at all when end is the page's size.
            const unsigned char* at = page.place(t, end, 0x80);
            int lt = static_cast<int>(t.size()), lo = static_cast<int>(o.size());
            Outcome q = run(loc, at, lt, ob, lo, true), w = run(loc, at, lt, ob, lo, false);
            ASSERT_TRUE(q == w) << "counted, end " << end << " text " << hexs(t) << " / " << hexs(o);
            q = run(loc, ob, lo, at, lt, true);
            w = run(loc, ob, lo, at, lt, false);
            ASSERT_TRUE(q == w) << "counted swapped, end " << end << " text " << hexs(t);
          }
        }
      }
    }
  }
}

// A byte sequence that is no whole character at every position of the
// rest of a text, after the place where the comparison is decided, and at
// the end of a counted text: result 0 with error 1 or 7, as the walk has
// it, in texts long enough for several blocks of 16 bytes.
TEST(CollQuick, BadBytesAtEveryPlaceOfTheRestAreCaught) {
  for (const PageCase& c : k_page_cases) {
    SCOPED_TRACE(c.spec);
    if (c.bad.empty()) continue;
    mbtest::LocHolder holder(mbtest::generated_locale(c.spec, c.file));
    xn_locrec* loc = holder.loc;
    ASSERT_NE(loc, nullptr) << c.file << " is not generated";
    ASSERT_NE(loc->coll_quick, nullptr);
    for (const Str& bad : c.bad) {
      for (const Str& rest : {Str(40, 'q'), "qq" + c.wide + Str(20, 'q') + c.wide + "qqq"}) {
        for (size_t at = 0; at <= rest.size(); ++at) {
          // "ab..." against "ac": decided at the second character.
          Str t = "ab" + rest.substr(0, at) + bad + rest.substr(at);
          for (const Str& o : {Str("ac"), Str("ab")}) {
            const auto* tb = reinterpret_cast<const unsigned char*>(t.c_str());
            const auto* ob = reinterpret_cast<const unsigned char*>(o.c_str());
            Outcome q = run(loc, tb, -1, ob, -1, true), w = run(loc, tb, -1, ob, -1, false);
            EXPECT_EQ(q.r, 0) << hexs(t);
            EXPECT_NE(q.err, 0) << hexs(t);
            ASSERT_TRUE(q == w) << hexs(t) << " / " << o << ": quick " << q.r << "/" << q.err << ", walk " << w.r
                                << "/" << w.err;
            q = run(loc, ob, -1, tb, -1, true);
            w = run(loc, ob, -1, tb, -1, false);
            EXPECT_EQ(q.r, 0) << "swapped " << hexs(t);
            ASSERT_TRUE(q == w) << "swapped " << hexs(t);
            // Counted, whole and cut inside the bad sequence's end.
            int lt = static_cast<int>(t.size()), lo = static_cast<int>(o.size());
            for (int cut : {lt, lt - 1}) {
              q = run(loc, tb, cut, ob, lo, true);
              w = run(loc, tb, cut, ob, lo, false);
              ASSERT_TRUE(q == w) << "counted " << cut << " " << hexs(t) << ": quick " << q.r << "/" << q.err
                                  << ", walk " << w.r << "/" << w.err;
              q = run(loc, ob, lo, tb, cut, true);
              w = run(loc, ob, lo, tb, cut, false);
              ASSERT_TRUE(q == w) << "counted swapped " << cut << " " << hexs(t);
            }
            // A whole-text count puts the bad sequence inside the text.
            q = run(loc, tb, lt, ob, lo, true);
            EXPECT_EQ(q.r, 0) << "counted " << hexs(t);
            EXPECT_NE(q.err, 0) << "counted " << hexs(t);
          }
        }
      }
    }
  }
}

// The check of the rest of a terminated text from masks of its 16-byte
// block, in the UTF-8 locale: texts of ASCII, two-byte characters at both
// ends of their range, longer characters and bytes that are no character
// or cut one, at every place in a block and after every kind of byte just
// before them. Where the block check takes a text, glibc's conversion in
// en_US.UTF-8 finds it whole and the step-by-step check ends it at the
// same byte; it takes every whole text of characters of one and two bytes
// that ends in the block; and it takes none that is not whole. In a code
// set whose two-byte characters are others (EUC-JP) it is not used at all.
TEST(CollQuick, BlockCheckOfTwoByteTextsAgreesWithGlibcAndTheSteps) {
  mbtest::LocHolder holder(mbtest::generated_locale("en_us.utf8", "en_us/e01c.lco"));
  xn_locrec* loc = holder.loc;
  ASSERT_NE(loc, nullptr);
  ASSERT_NE(loc->ctype_trie, nullptr);
  const xn_trieflat* f = loc->ctype_trie->flat;
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->utf8_pairs, 1);
  {
    mbtest::LocHolder euc(mbtest::generated_locale("ja_jp.eucjp", "ja_jp/13ba.lco"));
    ASSERT_NE(euc.loc, nullptr);
    ASSERT_NE(euc.loc->ctype_trie->flat, nullptr);
    EXPECT_EQ(euc.loc->ctype_trie->flat->utf8_pairs, 0);
  }
  locale_t gl = mbtest::glibc_locale("en_US.UTF-8");
  ASSERT_NE(gl, static_cast<locale_t>(0));
  // Whole per glibc, and the longest character's length.
  auto glibc_whole = [&](const unsigned char* t, int* longest) {
    locale_t old = uselocale(gl);
    mbstate_t st{};
    size_t n = strlen(reinterpret_cast<const char*>(t));
    size_t i = 0;
    *longest = 0;
    bool whole = true;
    while (i < n) {
      wchar_t w;
      size_t k = mbrtowc(&w, reinterpret_cast<const char*>(t + i), n - i, &st);
      if (k == static_cast<size_t>(-1) || k == static_cast<size_t>(-2) || k == 0) {
        whole = false;
        break;
      }
      if (static_cast<int>(k) > *longest) *longest = static_cast<int>(k);
      i += k;
    }
    uselocale(old);
    return whole;
  };
  const Str pieces[] = {"a", "\x7F", "\x80", "\xBF", "\xC0", "\xC1", "\xC2", "\xDF", "\xE0",
                        "\xE3", "\xF0", "\xFF", "\xC3\xA9", "\xC2\x80", "\xDF\xBF", "\xE3\x81\x82",
                        "\xC3\xA9", "z", "\xC5\x93"};
  const unsigned char before[] = {'x', 0xC3, 0xDF, 0xA9, 0xE3};
  std::mt19937 rng(1618);
  alignas(16) unsigned char buf[64];
  for (int i = 0; i < 20000; ++i) {
    Str t;
    size_t n = rng() % 9;
    for (size_t k = 0; k < n; ++k) t += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    for (size_t at = 0; at < 16; ++at) {
      if (at + t.size() + 1 > 48) continue;
      memset(buf, rng() % 2 ? 0xC3 : 'q', sizeof buf);
      if (at > 0) buf[at - 1] = before[rng() % sizeof before];
      memcpy(buf + at, t.data(), t.size());
      buf[at + t.size()] = 0;
      const unsigned char* p = buf + at;
      long k = qvr::quick_pairs_end_term(p);
      long steps = f->with_values ? qvr::quick_text_end_in<true>(f->entries, p, -1, 0)
                                  : qvr::quick_text_end_in<false>(f->entries, p, -1, 0);
      int longest = 0;
      bool whole = glibc_whole(p, &longest);
      SCOPED_TRACE(hexs(t) + " at " + std::to_string(at) + " after " + std::to_string(at > 0 ? buf[at - 1] : 0));
      if (k >= 0) {
        EXPECT_EQ(k, static_cast<long>(t.size()));
        EXPECT_EQ(steps, k);
        EXPECT_TRUE(whole);
      }
      if (!whole) {
        EXPECT_EQ(k, -1);
        EXPECT_EQ(steps, -1);
      }
      bool lead_before = at > 0 && buf[at - 1] >= 0xC2 && buf[at - 1] <= 0xDF;
      if (whole && longest <= 2 && at + t.size() < 16 && !lead_before) {
        EXPECT_EQ(k, static_cast<long>(t.size()));
      }
      if (testing::Test::HasFailure()) {
        freelocale(gl);
        return;
      }
    }
  }
  freelocale(gl);
}
