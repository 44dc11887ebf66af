// Date and time text in multibyte code sets whose bytes below 0x80 are
// characters of their own: formats and results of such bytes are copied
// byte for byte beside the conversions. The generated EUC-JP and UTF-8
// locales format random records under formats of ASCII directives and
// literals, of the locale's own names and of bytes from 0x80, into areas
// that end at every place around the text, with the flat character table
// (which the copies need) and without it; both must agree on the result,
// the error number and every byte stored.
#include <gtest/gtest.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "locale/timefmt.h"
#include "locale/trieflat.h"
#include "tests/loc/mb_fixture.h"

namespace {

struct Outcome {
  int r, err;
  std::vector<unsigned char> bytes;
  bool operator==(const Outcome& o) const { return r == o.r && err == o.err && bytes == o.bytes; }
};

Outcome format(xn_locrec* loc, const std::string& fmt, const struct tm& tm, int n, bool flat) {
  xn_trieflat* saved = loc->ctype_trie->flat;
  if (!flat) loc->ctype_trie->flat = nullptr;
  std::vector<unsigned char> out(static_cast<size_t>(n) + 8, 0xA5);
  xn_timerec rec;
  xn_timerec_from_tm(&rec, &tm);
  loc->errslot = 0;
  int r = xn_mbsftime(loc, out.data(), n, reinterpret_cast<const unsigned char*>(fmt.c_str()), &rec);
  loc->ctype_trie->flat = saved;
  for (size_t i = static_cast<size_t>(n); i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "byte " << i << " of " << fmt;
  return Outcome{r, loc->errslot, out};
}

TEST(TimeFast, AsciiCopiesAgreeWithTheConversions) {
  struct Code {
    const char* spec;
    const char* file;
    std::vector<std::string> odd;  // literals of bytes from 0x80
  };
  const Code codes[] = {
      {"ja_JP.eucjp", "ja_jp/13ba.lco", {"\xC6\xFC", "\xA4\xA2", "\xFF", "\xA4"}},
      {"en_US.utf8", "en_us/e01c.lco", {"\xC3\xA9", "\xE3\x81\x82", "\xC3", "\x80"}},
  };
  const std::vector<std::string> pieces = {"%Y", "%m", "%d", "%H", "%M", "%S", "%y", "%j", "%e", "%u", "%w", "%F",
                                           "%iF", "%5d", "%-4H", "%03M", "%a", "%B", "%p", "%c", "%x", "%X", "%Ec",
                                           "%Ey", "%OH", "-", ":", " ", "/", "T", "%%", "%q", "%"};
  std::mt19937 rng(6060);
  for (const Code& c : codes) {
    mbtest::LocHolder holder(mbtest::generated_locale(c.spec, c.file));
    xn_locrec* loc = holder.loc;
    ASSERT_NE(loc, nullptr) << c.file << " is not generated";
    ASSERT_NE(loc->ctype_trie->flat, nullptr);
    for (int i = 0; i < 3000; ++i) {
      std::string fmt;
      int k = 1 + static_cast<int>(rng() % 8);
      for (int j = 0; j < k; ++j)
        fmt += rng() % 10 == 0 ? c.odd[rng() % c.odd.size()] : pieces[rng() % pieces.size()];
      time_t t = static_cast<time_t>(rng() % 4000000000u) - 2000000000;
      struct tm tm;
      gmtime_r(&t, &tm);
      Outcome full = format(loc, fmt, tm, 400, true);
      ASSERT_TRUE(full == format(loc, fmt, tm, 400, false)) << c.spec << " " << fmt;
      int len = full.r > 0 ? full.r : 10;
      for (int n : {len - 1, len, len + 1, len + 2, 1}) {
        if (n <= 0) continue;
        Outcome a = format(loc, fmt, tm, n, true), b = format(loc, fmt, tm, n, false);
        ASSERT_TRUE(a == b) << c.spec << " " << fmt << " in " << n << " bytes: " << a.r << "/" << a.err << " against "
                            << b.r << "/" << b.err;
      }
    }
  }
}

}  // namespace
