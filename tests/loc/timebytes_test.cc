// xn_mbsftime writes the multibyte text straight from the engine where the
// code set lets it; the wide engine with the conversion of its result is
// the other way to the same text. Both must agree on random date-times
// under every directive with flags, widths and precisions, in the English,
// German, Japanese and Thai locales, in output areas of every size from 0
// up: the same result, the same error number and the same bytes in the
// whole area (nothing stored past n, nothing stored on failure). The
// Hebrew locale adds its calendar's conversion.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "locale/locrec.h"
#include "locale/timefmt.h"
#include "mb_fixture.h"
#include "time_fixture.h"

using mbtest::LocHolder;

namespace {

using timetest::Gen;

struct Outcome {
  int r = 0;
  int err = 0;
  std::vector<unsigned char> bytes;
  xn_timerec after;
};

using Formatter = int (*)(xn_locrec*, unsigned char*, int, const unsigned char*, xn_timerec*);

Outcome run(Formatter f, xn_locrec* loc, const std::string& format, const xn_timerec& rec, int n) {
  Outcome o;
  o.bytes.assign(static_cast<size_t>(n) + 16, 0x5A);
  o.after = rec;
  loc->errslot = 0;
  o.r = f(loc, o.bytes.data(), n, reinterpret_cast<const unsigned char*>(format.c_str()), &o.after);
  o.err = loc->errslot;
  return o;
}

// Compares both ways for one format, record and area size.
::testing::AssertionResult agree(xn_locrec* loc, const std::string& format, const xn_timerec& rec, int n) {
  Outcome a = run(&xn_mbsftime, loc, format, rec, n);
  Outcome b = run(&qvr::mbsftime_wide, loc, format, rec, n);
  if (a.r != b.r || a.err != b.err || a.bytes != b.bytes || memcmp(&a.after, &b.after, sizeof a.after) != 0) {
    return ::testing::AssertionFailure() << "\"" << format << "\" in " << n << " bytes: bytes " << a.r << " error "
                                         << a.err << " against the wide engine's " << b.r << " error " << b.err;
  }
  return ::testing::AssertionSuccess();
}

// Every size from 0 to a little past the whole text.
::testing::AssertionResult agree_all_sizes(xn_locrec* loc, const std::string& format, const xn_timerec& rec) {
  Outcome whole = run(&qvr::mbsftime_wide, loc, format, rec, 4096);
  int top = (whole.r > 0 ? whole.r : 40) + 3;
  for (int n = 0; n <= top; ++n) {
    ::testing::AssertionResult r = agree(loc, format, rec, n);
    if (!r) return r;
  }
  return agree(loc, format, rec, 4096);
}

// The directives: plain letters, the %E, %O and %i forms, the fraction with
// its digit, and letters no form knows.
const char* const kLetters[] = {
    "%",  "a",  "A",  "b",  "h",  "B",  "c",  "C",  "g",  "d",  "D",  "e",  "F",  "F0", "F3", "F5", "F7", "H",
    "I",  "iF", "iF2", "iF9", "iY", "iy", "iq", "j",  "m",  "M",  "n",  "p",  "r",  "R",  "S",  "t",  "T",  "u",
    "w",  "x",  "X",  "y",  "Y",  "EC", "Eg", "Ey", "EY", "Ec", "Ex", "EX", "Eq", "OC", "OD", "OH", "OI", "OM",
    "OR", "OS", "OT", "Od", "Oe", "Oj", "Om", "Ou", "Ow", "Oy", "Oq", "q",  "Z",  "E",  "O",  "i"};

// Directive prefixes: flags, widths and precisions, and two malformed ones.
const char* const kPrefixes[] = {"",    "",     "",    "-",   "0",  "5",   "2",   "-8",   "010",  ".3",  ".1",
                                 "12.4", "-.1", "07.1", ".0", "-12", "0.5", "20",  "300",  ".",    "#"};

struct Case {
  const Gen* gen;
  std::vector<std::string> literals;  // characters of the locale's code set
};

// A random record: a date-time of years 1-9999 with its weekday and day of
// the year, now and then a field out of its range, the ends of int among
// them.
xn_timerec random_record(std::mt19937& rng) {
  int y = 1 + static_cast<int>(rng() % 9999);
  if (rng() % 3 == 0) y = 1900 + static_cast<int>(rng() % 200);
  int mo = 1 + static_cast<int>(rng() % 12);
  int d = 1 + static_cast<int>(rng() % 28);
  xn_timerec t = timetest::rec(y, mo, d, static_cast<int>(rng() % 24), static_cast<int>(rng() % 60),
                               static_cast<int>(rng() % 62), static_cast<int>(rng() % 1000000));
  if (rng() % 12 == 0) {
    int32_t* words = reinterpret_cast<int32_t*>(&t);
    static const int32_t kEnds[] = {-1, INT32_MAX, INT32_MIN};
    words[rng() % 9] = rng() % 2 == 0 ? kEnds[rng() % 3] : static_cast<int32_t>(100000 + rng() % 10);
  }
  return t;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.gen->spec; }

class TimeBytes : public ::testing::TestWithParam<Case> {};

TEST_P(TimeBytes, AgreesWithTheWideEngine) {
  const Case& c = GetParam();
  LocHolder holder(timetest::load(*c.gen));
  xn_locrec* loc = holder.loc;
  ASSERT_NE(loc, nullptr) << c.gen->file << " is not generated";
  std::mt19937 rng(1919);
  // Every directive under every prefix, one random record each.
  for (const char* letter : kLetters) {
    for (const char* prefix : kPrefixes) {
      std::string f = std::string("%") + prefix + letter;
      xn_timerec t = random_record(rng);
      ASSERT_TRUE(agree_all_sizes(loc, f, t)) << c.gen->spec;
      ASSERT_TRUE(agree_all_sizes(loc, "<" + f + ">", t)) << c.gen->spec;
    }
  }
  // Random formats of directives and literals, the locale's own characters
  // among them.
  for (int i = 0; i < 1500; ++i) {
    std::string f;
    int k = 1 + static_cast<int>(rng() % 6);
    for (int j = 0; j < k; ++j) {
      unsigned pick = rng() % 10;
      if (pick < 6) {
        f += std::string("%") + (rng() % 3 == 0 ? kPrefixes[rng() % std::size(kPrefixes)] : "") +
             kLetters[rng() % std::size(kLetters)];
      } else if (pick < 8) {
        f += " -:/T"[rng() % 5];
      } else {
        f += c.literals[rng() % c.literals.size()];
      }
    }
    xn_timerec t = random_record(rng);
    ASSERT_TRUE(agree_all_sizes(loc, f, t)) << c.gen->spec;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Locales, TimeBytes,
    ::testing::Values(Case{&timetest::kEnUS, {"\xE9", "\xA0", "\xFF"}}, Case{&timetest::kDeDE, {"\xE4", "\xDF"}},
                      Case{&timetest::kJaJP, {"\xC7\xAF", "\xA4\xA2", "\x8E\xB1", "\xFF", "\xA4"}},
                      Case{&timetest::kThTH, {"\xA1", "\xD1", "\xE0"}},
                      Case{&timetest::kHeIL, {"\xE0", "\xF9"}}),
    [](const ::testing::TestParamInfo<Case>& i) {
      std::string s = i.param.gen->glibc;
      return s.substr(0, 5);
    });

// A name whose wide form the code set cannot encode (as when the character
// type of a locale was loaded from another code set than its time names):
// the byte engine leaves such text to the wide engine, so the record is
// still refused with the conversion's error, and a failure met before the
// name still wins.
TEST(TimeBytesFixture, UnencodableNameGoesTheWideWay) {
  for (const Gen* g : {&timetest::kJaJP, &timetest::kEnUS}) {
    LocHolder holder(timetest::load(*g));
    xn_locrec* loc = holder.loc;
    ASSERT_NE(loc, nullptr) << g->file << " is not generated";
    xn_timerec t = timetest::rec(2024, 3, 24, 9, 5, 7);  // a Sunday
    xn_wcval* name = loc->time.day_w[0];
    ASSERT_NE(name, nullptr);
    xn_wcval saved = name[0];
    name[0] = 0xFFFFFE;
    for (const char* f : {"%A", "%Y %A %H", "%A %Q", "%-20A|", "%Q %A"}) {
      EXPECT_TRUE(agree_all_sizes(loc, f, t)) << g->spec;
      Outcome a = run(&xn_mbsftime, loc, f, t, 200);
      EXPECT_EQ(a.r, 0) << f;
      EXPECT_EQ(a.err, strchr(f, 'Q') != nullptr ? XN_EBADCONV : 1) << g->spec << " " << f;
    }
    name[0] = saved;
    EXPECT_TRUE(agree_all_sizes(loc, "%Y %A %H", t));
  }
}

// Texts longer than the byte engine keeps go the wide way with the same
// result.
TEST(TimeBytesFixture, LongTexts) {
  LocHolder holder(timetest::load(timetest::kJaJP));
  xn_locrec* loc = holder.loc;
  ASSERT_NE(loc, nullptr);
  xn_timerec t = timetest::rec(2024, 9, 18, 23, 45, 12, 250);
  std::string f;
  while (f.size() < 700) f += "%c %EY\xC7\xAF ";
  Outcome a = run(&xn_mbsftime, loc, f, t, 4000);
  EXPECT_GT(a.r, 512);
  for (int n : {0, 1, 511, 512, 513, a.r - 1, a.r, a.r + 1, 4000}) EXPECT_TRUE(agree(loc, f, t, n));
  for (const char* w : {"%600d", "%-600A", "%0600Y", "%.600H", "%600OH", "%600F"})
    for (int n : {0, 100, 512, 599, 600, 601, 1300, 4000}) EXPECT_TRUE(agree(loc, w, t, n));
}

}  // namespace
