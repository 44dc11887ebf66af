// Radix-64 encoder and decoder. The reverse table is a constant, so decodes
// in several threads never see it half built.
#include "transport/sqli_r64.h"

#include <array>

namespace qvr::sqli {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";

// Evaluated at compile time. Characters outside the alphabet keep the value 0, the same as 'A', so
// decoding cannot tell a bad character from a real 'A'.
constexpr std::array<unsigned char, 256> make_reverse() {
  std::array<unsigned char, 256> t{};
  for (unsigned i = 0; i < 64; i++) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  return t;
}

constexpr std::array<unsigned char, 256> kReverse = make_reverse();

inline unsigned value(char c) { return kReverse[static_cast<unsigned char>(c)]; }

}  // namespace

// No padding is counted: 5 bytes are one full group and a rest of 2, giving 4 + 3 = 7 characters.
// No room for a NUL is included.
size_t r64_enclen(size_t n) {
  size_t r = n % 3;
  return 4 * (n / 3) + (r == 1 ? 2 : r == 2 ? 3 : 0);
}

// The inverse: 7 characters give 3 + 2 = 5 bytes. A single leftover character adds none, as its 6
// bits cannot fill a byte.
size_t r64_declen(size_t n) {
  size_t r = n % 4;
  return 3 * (n / 4) + (r == 2 ? 1 : r == 3 ? 2 : 0);
}

void r64_encode(const unsigned char* source, char* target, size_t n) {
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Bytes 77, 97, 110 split into 19, 22, 5, 46, which is "TWFu".
    unsigned b0 = source[i], b1 = source[i + 1], b2 = source[i + 2];
    *target++ = kAlphabet[b0 >> 2];
    *target++ = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    *target++ = kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
    *target++ = kAlphabet[b2 & 0x3F];
  }
  size_t rest = n - i;
  // The missing low bits are sent as zero: byte 77 alone gives 19 and 16, "TQ".
  if (rest == 1) {
    unsigned b0 = source[i];
    *target++ = kAlphabet[b0 >> 2];
    *target++ = kAlphabet[(b0 & 0x03) << 4];
  } else if (rest == 2) {
    unsigned b0 = source[i], b1 = source[i + 1];
    *target++ = kAlphabet[b0 >> 2];
    *target++ = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    *target++ = kAlphabet[(b1 & 0x0F) << 2];
  }
}

void r64_decode(const char* source, unsigned char* target, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    unsigned s0 = value(source[i]), s1 = value(source[i + 1]), s2 = value(source[i + 2]), s3 = value(source[i + 3]);
    *target++ = static_cast<unsigned char>((s0 << 2) | (s1 >> 4));
    *target++ = static_cast<unsigned char>(((s1 & 0x0F) << 4) | (s2 >> 2));
    *target++ = static_cast<unsigned char>(((s2 & 0x03) << 6) | s3);
  }
  size_t rest = n - i;
  // A lone last character is skipped, matching r64_declen.
  if (rest >= 2) {
    unsigned s0 = value(source[i]), s1 = value(source[i + 1]);
    *target++ = static_cast<unsigned char>((s0 << 2) | (s1 >> 4));
    if (rest == 3) {
      unsigned s2 = value(source[i + 2]);
      *target++ = static_cast<unsigned char>(((s1 & 0x0F) << 4) | (s2 >> 2));
    }
  }
}

}  // namespace qvr::sqli
