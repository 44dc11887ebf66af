// Radix-64 against texts worked out by hand from the bit layout, and for
// every length 0-40 against Python's base64 of the same bytes with "+" and
// "/" turned into "." and "_" and the "=" padding stripped (the only ways the
// two codes differ).
#include <gtest/gtest.h>
#include <stdint.h>
#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include "transport/sqli_r64.h"

namespace qvr::sqli {
namespace {

using Bytes = std::vector<unsigned char>;

std::string encode(const Bytes& b) {
  std::string out(r64_enclen(b.size()) + 4, '#');
  r64_encode(b.data(), out.data(), b.size());
  // Nothing beyond the computed length is written.
  EXPECT_EQ(out.substr(r64_enclen(b.size())), "####");
  out.resize(r64_enclen(b.size()));
  return out;
}

Bytes decode(const std::string& s) {
  Bytes out(r64_declen(s.size()) + 4, 0xA5);
  r64_decode(s.data(), out.data(), s.size());
  for (size_t i = r64_declen(s.size()); i < out.size(); i++) EXPECT_EQ(out[i], 0xA5) << "written past the end";
  out.resize(r64_declen(s.size()));
  return out;
}

TEST(Radix64, HandWorkedTexts) {
  struct Case {
    Bytes bytes;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{'a', 'b', 'c'}, "YWJj"},
      // 0xFB 0xFF: 111110 111111 1111(00) -> 62 63 60.
      {{0xFB, 0xFF}, "._8"},
      {{0xFF, 0xFF, 0xFF}, "____"},
      // 0x80: 100000 00(0000) -> 32 0.
      {{0x80}, "gA"},
      {{0x00}, "AA"},
      {{0x00, 0x00}, "AAA"},
      // 0xF8: 111110 00 -> 62 0.
      {{0xF8}, ".A"},
      // 0x03 0xF0: 000000 111111 0000(00) -> 0 63 0.
      {{0x03, 0xF0}, "A_A"},
      // 0x0B 0x30 0x55 0x7A 0x9F 0xC4 (a 6-byte header) -> 8 characters.
      {{0x0B, 0x30, 0x55, 0x7A, 0x9F, 0xC4}, "CzBVep_E"},
      // Seven bytes give ten characters.
      {{0x0B, 0x30, 0x55, 0x7A, 0x9F, 0xC4, 0xE9}, "CzBVep_E6Q"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.text);
    EXPECT_EQ(decode(c.text), c.bytes) << c.text;
  }
}

TEST(Radix64, EveryLengthUpToFortyMatchesTranslatedBase64) {
  Bytes data;
  for (int i = 0; i < 40; i++) data.push_back(static_cast<unsigned char>((i * 37 + 11) & 0xFF));
  const char* expected[] = {
      "",
      "Cw",
      "CzA",
      "CzBV",
      "CzBVeg",
      "CzBVep8",
      "CzBVep_E",
      "CzBVep_E6Q",
      "CzBVep_E6Q4",
      "CzBVep_E6Q4z",
      "CzBVep_E6Q4zWA",
      "CzBVep_E6Q4zWH0",
      "CzBVep_E6Q4zWH2i",
      "CzBVep_E6Q4zWH2ixw",
      "CzBVep_E6Q4zWH2ix.w",
      "CzBVep_E6Q4zWH2ix.wR",
      "CzBVep_E6Q4zWH2ix.wRNg",
      "CzBVep_E6Q4zWH2ix.wRNls",
      "CzBVep_E6Q4zWH2ix.wRNluA",
      "CzBVep_E6Q4zWH2ix.wRNluApQ",
      "CzBVep_E6Q4zWH2ix.wRNluApco",
      "CzBVep_E6Q4zWH2ix.wRNluApcrv",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFA",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDk",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDle",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDlegw",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6g",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN8g",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN8hc",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN8hc8",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN8hc8YQ",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN8hc8YYY",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN8hc8YYar",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN8hc8YYar0A",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN8hc8YYar0PU",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN8hc8YYar0PUa",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN8hc8YYar0PUaPw",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN8hc8YYar0PUaP2Q",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJ",
      "CzBVep_E6Q4zWH2ix.wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrg",
  };
  for (size_t n = 0; n <= 40; n++) {
    Bytes b(data.begin(), data.begin() + static_cast<long>(n));
    EXPECT_EQ(encode(b), expected[n]) << n;
    EXPECT_EQ(decode(expected[n]), b) << n;
  }
}

TEST(Radix64, LengthsOfTextAndBytes) {
  struct Case {
    size_t bytes, chars;
  } cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {6, 8}, {7, 10}, {8, 11}, {40, 54}};
  for (const Case& c : cases) EXPECT_EQ(r64_enclen(c.bytes), c.chars) << c.bytes;
  struct Dec {
    size_t chars, bytes;
  } decs[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {6, 4}, {9, 6}};
  for (const Dec& d : decs) EXPECT_EQ(r64_declen(d.chars), d.bytes) << d.chars;
}

TEST(Radix64, MalformedTextDecodesWithoutOverrun) {
  struct Case {
    std::string text;
    Bytes bytes;
  } cases[] = {
      // A fifth character is dropped.
      {"YWJjZ", {'a', 'b', 'c'}},
      {"Z", {}},
      // "." and "_" are 62 and 63: 111110 111111 -> 0xFB.
      {"._", {0xFB}},
      // "+", "/" and "=" are outside the alphabet and count as "A".
      {"+/==", {0, 0, 0}},
      {"YW=j", {0x61, 0x60, 0x23}},
      // Bytes 0x80 and above (no sign effects) and NUL count as 0.
      {std::string("\x80\xFF\0A", 4), {0, 0, 0}},
      {"Y W", {0x60, 0x05}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.bytes) << c.text;
}

TEST(Radix64, RoundTripOfEveryByteValue) {
  Bytes all;
  for (int i = 0; i < 256; i++) all.push_back(static_cast<unsigned char>(255 - i));
  for (size_t n = 0; n <= all.size(); n += 17) {
    Bytes b(all.begin(), all.begin() + static_cast<long>(n));
    std::string t = encode(b);
    for (char ch : t) EXPECT_TRUE(isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_') << t;
    EXPECT_EQ(decode(t), b) << n;
  }
}

}  // namespace
}  // namespace qvr::sqli
