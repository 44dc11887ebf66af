// The fast forms of DECIMAL addition, subtraction, multiplication and
// division against the digit-by-digit forms on random operands: the whole
// result record (digits past the count included, which neither may touch)
// and the result code agree. The operands cover the fast forms' edges: the
// 17-digit addition window and its carry byte, runs of 99 that carry or
// borrow all the way, digit counts 0..16 and bad counts, leading zero digits
// (records out of normal form), exponents past the range and far apart,
// divisors longer than a 64-bit word, and signs other than 0 and 1.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <utility>
#include <vector>

#include "tests/support/alloc_fail.h"
#include "values/number/decarith.h"
#include "values/number/decfast.h"

namespace {

struct Gen {
  std::mt19937_64 rng{20261227};

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  dec_rec operand() {
    dec_rec d;
    memset(&d, pick(0, 255), sizeof d);  // bytes past the count are anything
    int style = pick(0, 9);
    d.pos = static_cast<int16_t>(style == 0 ? pick(-3, 5) : pick(0, 1));
    if (d.pos == -1 && pick(0, 3) != 0) d.pos = 1;  // nulls now and then
    int n = pick(0, 16);
    if (style == 1) n = pick(-5, 40);  // counts out of range
    d.ndgts = static_cast<int16_t>(n);
    int e = pick(-70, 70);
    if (style == 2) e = pick(-32768, 32767);
    d.exp = static_cast<int16_t>(e);
    int kind = pick(0, 5);
    for (int i = 0; i < 16; i++) {
      int v;
      switch (kind) {
        case 0: v = 99; break;                                // carry chains
        case 1: v = pick(0, 3) == 0 ? 0 : pick(0, 99); break;  // sparse zeros
        case 2: v = i < 3 ? 0 : pick(0, 99); break;          // leading zeros
        case 3: v = pick(0, 1) ? 99 : 0; break;
        default: v = pick(0, 99);
      }
      if (i < n) d.dgts[i] = static_cast<unsigned char>(v);
    }
    return d;
  }

  // A pair whose exponents are close, so that the digits really meet.
  void pair(dec_rec* a, dec_rec* b) {
    *a = operand();
    *b = operand();
    if (pick(0, 3) != 0) b->exp = static_cast<int16_t>(a->exp - pick(-18, 18));
  }
};

using Op = int (*)(const dec_rec*, const dec_rec*, dec_rec*);

struct OpPair {
  const char* name;
  Op fast;
  Op general;
};

const OpPair kOps[] = {
    {"decadd", decadd, qvr::decgen_add},
    {"decsub", decsub, qvr::decgen_sub},
    {"decmul", decmul, qvr::decgen_mul},
    {"decdiv", decdiv, qvr::decgen_div},
};

std::string show(const dec_rec& d) {
  char buf[160];
  int k = snprintf(buf, sizeof buf, "pos %d exp %d n %d:", d.pos, d.exp, d.ndgts);
  for (int i = 0; i < 16; i++) k += snprintf(buf + k, sizeof buf - static_cast<size_t>(k), " %d", d.dgts[i]);
  return buf;
}

// op's fast and digit-by-digit forms on a and b, each into a result record
// that starts as fill: the same result code and the same record bytes.
testing::AssertionResult same(const OpPair& op, const dec_rec& a, const dec_rec& b, const dec_rec& fill) {
  dec_rec r1 = fill, r2 = fill;
  const int c1 = op.fast(&a, &b, &r1);
  const int c2 = op.general(&a, &b, &r2);
  if (c1 != c2)
    return testing::AssertionFailure() << op.name << " " << show(a) << " " << show(b) << ": " << c1 << " vs " << c2;
  if (memcmp(&r1, &r2, sizeof r1) != 0)
    return testing::AssertionFailure() << op.name << "(" << show(a) << ", " << show(b) << ")\n fast    " << show(r1)
                                       << "\n general " << show(r2);
  return testing::AssertionSuccess();
}

dec_rec filled(int byte) {
  dec_rec r;
  memset(&r, byte, sizeof r);
  return r;
}

// The first, middle and last digit bytes of an edge-table record.
struct Digits {
  int first, rest, last;
};

// A record for the edge tables: bytes from rng, then the sign, count and
// exponent as given and the digits of shape d over the count (at most 16
// of them), with a bad byte just past it that is never read as a digit.
dec_rec edge_record(std::mt19937_64& rng, int sign, int count, int exp, const Digits& d) {
  dec_rec v = filled(static_cast<int>(rng() & 0xFF));
  v.pos = static_cast<int16_t>(sign);
  v.ndgts = static_cast<int16_t>(count);
  v.exp = static_cast<int16_t>(exp);
  const int n = count < 0 ? 0 : (count > 16 ? 16 : count);
  for (int i = 0; i < n; i++) v.dgts[i] = static_cast<unsigned char>(i == 0 ? d.first : (i == n - 1 ? d.last : d.rest));
  if (n < 16) v.dgts[n] = 200;
  return v;
}

TEST(DecimalFastForms, AgreeWithDigitByDigitOnRandomOperands) {
  Gen g;
  const int rounds = 200000;
  for (const OpPair& op : kOps) {
    int failures = 0;
    for (int i = 0; i < rounds && failures < 5; i++) {
      dec_rec a, b;
      g.pair(&a, &b);
      dec_rec r1, r2;
      memset(&r1, 0xA5, sizeof r1);
      memset(&r2, 0xA5, sizeof r2);
      int c1 = op.fast(&a, &b, &r1);
      int c2 = op.general(&a, &b, &r2);
      if (c1 != c2 || memcmp(&r1, &r2, sizeof r1) != 0) {
        failures++;
        ADD_FAILURE() << op.name << "(" << show(a) << ", " << show(b) << ")\n fast    " << c1 << " " << show(r1)
                      << "\n general " << c2 << " " << show(r2);
      }
    }
  }
}

TEST(DecimalFastForms, ResultInPlaceOfAnOperand) {
  Gen g;
  for (const OpPair& op : kOps) {
    for (int i = 0; i < 20000; i++) {
      dec_rec a, b;
      g.pair(&a, &b);
      dec_rec want;
      memcpy(&want, &a, sizeof want);
      int cw = op.general(&a, &b, &want);
      dec_rec x = a;
      int cx = op.fast(&x, &b, &x);
      ASSERT_EQ(cx, cw) << op.name;
      ASSERT_EQ(memcmp(&x, &want, sizeof x), 0) << op.name << " " << show(a) << " " << show(b);
      memcpy(&want, &b, sizeof want);
      cw = op.general(&a, &b, &want);
      dec_rec y = b;
      int cy = op.fast(&a, &y, &y);
      ASSERT_EQ(cy, cw) << op.name;
      ASSERT_EQ(memcmp(&y, &want, sizeof y), 0) << op.name << " " << show(a) << " " << show(b);
    }
  }
}

// Hand-picked edges: every operand against every other.
TEST(DecimalFastForms, AgreeOnEdgeOperands) {
  auto mk = [](int pos, int exp, std::initializer_list<int> digits) {
    dec_rec d;
    memset(&d, 0x3C, sizeof d);
    d.pos = static_cast<int16_t>(pos);
    d.exp = static_cast<int16_t>(exp);
    d.ndgts = static_cast<int16_t>(digits.size());
    int i = 0;
    for (int v : digits) d.dgts[i++] = static_cast<unsigned char>(v);
    return d;
  };
  std::vector<dec_rec> ops = {
      mk(1, -64, {}),
      mk(1, 1, {1}),
      mk(0, 1, {1}),
      mk(1, 63, {99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99}),
      mk(0, 63, {99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99}),
      mk(1, -63, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
      mk(1, -64, {0, 0, 0, 5}),
      mk(1, 0, {50}),
      mk(1, 17, {1}),
      mk(1, 1, {99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99}),
      mk(1, -15, {50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
      mk(1, 10, {10, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
      mk(1, 9, {18, 44, 67, 44, 7, 37, 9, 55, 16, 15}),  // about 2^64
      mk(1, 2, {0, 0}),
      mk(1, 5, {1, 120, 3}),  // a digit byte no writer makes
      mk(-1, 0, {}),
  };
  for (const OpPair& op : kOps)
    for (const dec_rec& a : ops)
      for (const dec_rec& b : ops) {
        dec_rec r1, r2;
        memset(&r1, 0x5A, sizeof r1);
        memset(&r2, 0x5A, sizeof r2);
        int c1 = op.fast(&a, &b, &r1);
        int c2 = op.general(&a, &b, &r2);
        EXPECT_EQ(c1, c2) << op.name << " " << show(a) << " " << show(b);
        EXPECT_EQ(memcmp(&r1, &r2, sizeof r1), 0)
            << op.name << "(" << show(a) << ", " << show(b) << ")\n fast    " << show(r1) << "\n general " << show(r2);
      }
}

}  // namespace

namespace {

// Operands of one exponent and one sign, the case the sum takes on two
// words: every pair of digit counts, the first digits chosen so that the sum
// carries out of the first digit or just does not, the last so that the
// seventeenth digit after a carry rounds up (50 and over) or not (49 and
// under), runs of 99 that carry all the way, all-zero digits, and exponents
// at both ends of the range (a carry out of exponent 63 overflows).
TEST(DecimalFastForms, SumsOfOneExponentAndSign) {
  const int firsts[] = {0, 1, 49, 50, 51, 99};
  const int lasts[] = {0, 1, 49, 50, 99};
  const int exps[] = {-64, -63, 0, 62, 63};
  std::mt19937_64 rng(7);
  int checked = 0;
  for (int na = 0; na <= 16; na++)
    for (int nb = 0; nb <= 16; nb++)
      for (int fa : firsts)
        for (int fb : firsts)
          for (int last : lasts) {
            dec_rec a, b;
            memset(&a, 0x6B, sizeof a);
            memset(&b, 0x2D, sizeof b);
            for (int i = 0; i < na; i++) a.dgts[i] = static_cast<unsigned char>(i == 0 ? fa : (fa == 99 ? 99 : rng() % 100));
            for (int i = 0; i < nb; i++) b.dgts[i] = static_cast<unsigned char>(i == 0 ? fb : (fb == 99 ? 99 : rng() % 100));
            if (na > 0) a.dgts[na - 1] = static_cast<unsigned char>(last);
            if (nb > 1) b.dgts[nb - 1] = static_cast<unsigned char>(99 - last);
            a.ndgts = static_cast<int16_t>(na);
            b.ndgts = static_cast<int16_t>(nb);
            int e = exps[checked % 5];
            a.exp = b.exp = static_cast<int16_t>(e);
            int sign = static_cast<int>(checked / 5 % 2);
            a.pos = static_cast<int16_t>(sign);
            // A sign other than 0 counts as positive.
            b.pos = static_cast<int16_t>(sign == 0 ? 0 : (checked % 3 == 0 ? 7 : 1));
            checked++;
            for (const OpPair& op : {kOps[0], kOps[1]}) {
              dec_rec bb = b;
              if (op.fast == decsub) bb.pos = static_cast<int16_t>(sign == 0 ? 1 : 0);  // a - (-b): one sign again
              dec_rec r1, r2;
              memset(&r1, 0xC3, sizeof r1);
              memset(&r2, 0xC3, sizeof r2);
              int c1 = op.fast(&a, &bb, &r1);
              int c2 = op.general(&a, &bb, &r2);
              ASSERT_EQ(c1, c2) << op.name << " " << show(a) << " " << show(bb);
              ASSERT_EQ(memcmp(&r1, &r2, sizeof r1), 0)
                  << op.name << "(" << show(a) << ", " << show(bb) << ")\n fast    " << show(r1) << "\n general " << show(r2);
            }
          }
}

// Products of operands of at most eight digits (taken without the column
// loop) and just past it: counts 1..9 on both sides, all-99 digits (the
// largest product and the longest carries), single digits, zeros inside,
// all-zero digits, and exponents whose sum leaves the range either way.
TEST(DecimalFastForms, ProductsAroundEightDigits) {
  const int exps[][2] = {{0, 0}, {63, 1}, {-64, -1}, {32, 32}, {-40, -30}, {5, -7}};
  std::mt19937_64 rng(11);
  for (int na = 1; na <= 9; na++)
    for (int nb = 1; nb <= 9; nb++)
      for (int kind = 0; kind < 5; kind++)
        for (const auto& e : exps) {
          dec_rec a, b;
          memset(&a, 0x11, sizeof a);
          memset(&b, 0xEE, sizeof b);
          for (int i = 0; i < 16; i++) {
            int va, vb;
            switch (kind) {
              case 0: va = vb = 99; break;
              case 1: va = i == 0 ? 1 : 0, vb = i == 0 ? 99 : 0; break;
              case 2: va = rng() % 100, vb = i % 2 ? 0 : static_cast<int>(rng() % 100); break;
              case 3: va = 0, vb = static_cast<int>(rng() % 100); break;
              default: va = static_cast<int>(rng() % 100), vb = static_cast<int>(rng() % 100);
            }
            if (i < na) a.dgts[i] = static_cast<unsigned char>(va);
            if (i < nb) b.dgts[i] = static_cast<unsigned char>(vb);
          }
          a.ndgts = static_cast<int16_t>(na);
          b.ndgts = static_cast<int16_t>(nb);
          a.exp = static_cast<int16_t>(e[0]);
          b.exp = static_cast<int16_t>(e[1]);
          a.pos = static_cast<int16_t>(rng() % 2);
          b.pos = static_cast<int16_t>(rng() % 2);
          dec_rec r1, r2;
          memset(&r1, 0x99, sizeof r1);
          memset(&r2, 0x99, sizeof r2);
          int c1 = decmul(&a, &b, &r1);
          int c2 = qvr::decgen_mul(&a, &b, &r2);
          ASSERT_EQ(c1, c2) << show(a) << " " << show(b);
          ASSERT_EQ(memcmp(&r1, &r2, sizeof r1), 0)
              << "decmul(" << show(a) << ", " << show(b) << ")\n fast    " << show(r1) << "\n general " << show(r2);
        }
}

}  // namespace

namespace {

// The four digit bytes of every limb below 10^8 against plain division.
TEST(DecimalFastForms, LimbDigitsOfEveryLimb) {
  unsigned bad = 0;
  uint32_t first = 0;
  for (uint32_t v = 0; v < 100000000; v++) {
    unsigned char d[4];
    qvr::decfast::digits4(v, d);
    if (d[0] != v / 1000000 || d[1] != v / 10000 % 100 || d[2] != v / 100 % 100 || d[3] != v % 100) {
      if (bad++ == 0) first = v;
    }
  }
  EXPECT_EQ(bad, 0u) << "first wrong limb " << first;
}

}  // namespace

namespace {

// Quotients around the two forms of the division: divisors of 1 to 16
// digits (eight or fewer take the base-10^18 steps on one word, more the
// long division on two), dividends of 0 to 16 digits, digits chosen so
// that the dividend's first seven digits just reach or stay below the
// divisor (the first step's quotient near 10^18 or zero), all 99s, a
// divisor of one 1 (the quotient's first half its largest), and a
// seventeenth quotient digit of 49 or 50 (rounding), at exponents whose
// difference leaves the range on either side.
TEST(DecimalFastForms, QuotientsAroundEightDigitDivisors) {
  const int exps[][2] = {{0, 0}, {63, -1}, {-64, 1}, {63, -63}, {-63, 63}, {10, 12}, {-3, 4}};
  std::mt19937_64 rng(23);
  auto fill = [&](dec_rec* d, int n, int kind, bool divisor) {
    memset(d, divisor ? 0xEE : 0x11, sizeof *d);
    for (int i = 0; i < n; i++) {
      int v;
      switch (kind) {
        case 0: v = 99; break;
        case 1: v = i == 0 ? 1 : 0; break;
        case 2: v = i == 0 ? 1 : (i == n - 1 ? 1 : 0); break;
        case 3: v = i < 7 ? 99 : static_cast<int>(rng() % 100); break;
        case 4: v = i == 0 ? static_cast<int>(1 + rng() % 99) : (i % 3 == 0 ? 50 : 49); break;
        default: v = static_cast<int>(rng() % 100);
      }
      if (divisor && i == 0 && v == 0) v = 1;
      d->dgts[i] = static_cast<unsigned char>(v);
    }
    d->ndgts = static_cast<int16_t>(n);
  };
  for (int nb = 1; nb <= 16; nb++)
    for (int na = 0; na <= 16; na++)
      for (int ka = 0; ka < 6; ka++)
        for (int kb = 0; kb < 6; kb++)
          for (const auto& e : exps) {
            dec_rec a, b;
            fill(&a, na, ka, false);
            fill(&b, nb, kb, true);
            a.exp = static_cast<int16_t>(e[0]);
            b.exp = static_cast<int16_t>(e[1]);
            a.pos = static_cast<int16_t>(rng() % 2);
            b.pos = static_cast<int16_t>(rng() % 2);
            dec_rec r1, r2;
            memset(&r1, 0x99, sizeof r1);
            memset(&r2, 0x99, sizeof r2);
            int c1 = decdiv(&a, &b, &r1);
            int c2 = qvr::decgen_div(&a, &b, &r2);
            ASSERT_EQ(c1, c2) << show(a) << " " << show(b);
            ASSERT_EQ(memcmp(&r1, &r2, sizeof r1), 0)
                << "decdiv(" << show(a) << ", " << show(b) << ")\n fast    " << show(r1) << "\n general " << show(r2);
          }
}

}  // namespace

namespace {

// The eight digit bytes the product's limbs become (a table lookup for each
// half of a limb) for every limb below 10^8, in both halves of the word,
// against plain division.
TEST(DecimalFastForms, TableDigitsOfEveryLimb) {
  unsigned bad = 0;
  uint32_t first = 0;
  for (uint32_t v = 0; v < 100000000; v++) {
    const uint32_t w = 99999999 - v;
    const uint64_t word = qvr::decfast::digits8t(v, w);
    unsigned char d[8];
    memcpy(d, &word, sizeof d);
    const uint32_t want[8] = {v / 1000000, v / 10000 % 100, v / 100 % 100, v % 100,
                              w / 1000000, w / 10000 % 100, w / 100 % 100, w % 100};
    for (int i = 0; i < 8; i++)
      if (d[i] != want[i] && bad++ == 0) first = v;
  }
  EXPECT_EQ(bad, 0u) << "first wrong limb " << first;
}

// The carry out of a product limb (at most 3 * 10^8 with the carries from
// below) for every such limb, against plain division.
TEST(DecimalFastForms, CarryOfEveryProductLimb) {
  uint64_t bad = 0, first = 0;
  for (uint64_t v = 0; v <= 300000000; v++)
    if (qvr::decfast::carry8(v) != v / 100000000 && bad++ == 0) first = v;
  EXPECT_EQ(bad, 0u) << "first wrong limb " << first;
}

// The limbs of eight digit bytes held little-endian, against the digits
// summed one at a time: every digit value in every byte, then random words.
TEST(DecimalFastForms, LimbsOfLittleEndianWords) {
  auto check = [](const unsigned char d[8]) {
    uint64_t w;
    memcpy(&w, d, sizeof w);
    const uint64_t u = qvr::decfast::limbs8le(w);
    uint64_t hi = 0, lo = 0;
    for (int i = 0; i < 4; i++) hi = hi * 100 + d[i];
    for (int i = 4; i < 8; i++) lo = lo * 100 + d[i];
    return static_cast<uint32_t>(u) == hi && (u >> 32) == lo;
  };
  for (int pos = 0; pos < 8; pos++)
    for (int v = 0; v < 100; v++) {
      unsigned char d[8] = {99, 0, 99, 0, 99, 0, 99, 0};
      d[pos] = static_cast<unsigned char>(v);
      ASSERT_TRUE(check(d)) << "byte " << pos << " value " << v;
    }
  std::mt19937_64 rng(31);
  for (int i = 0; i < 100000; i++) {
    unsigned char d[8];
    for (unsigned char& c : d) c = static_cast<unsigned char>(rng() % 100);
    ASSERT_TRUE(check(d));
  }
}

// Products of operands of one to eight digits out of normal form: leading
// zero digits of every run length on either side (the product's first digit
// then falls anywhere in its sixteen, in the first word or only in the
// second), trailing zeros (the last word empty), bytes past the count left
// as they were, and exponent sums at both ends of the range so that the
// exponent after the leading zeros are dropped just stays in it or just
// leaves it.
TEST(DecimalFastForms, ShortProductsOutOfNormalForm) {
  const int sums[] = {-64, -60, -57, -50, 0, 55, 62, 63, 64, 70};
  std::mt19937_64 rng(41);
  for (int na = 1; na <= 8; na++)
    for (int nb = 1; nb <= 8; nb++)
      for (int za = 0; za < na; za++)
        for (int zb = 0; zb < nb; zb++)
          for (int tail = 0; tail < 3; tail++)
            for (int sum : sums) {
              dec_rec a, b;
              memset(&a, static_cast<int>(rng() & 0xFF), sizeof a);
              memset(&b, static_cast<int>(rng() & 0xFF), sizeof b);
              for (int i = 0; i < na; i++) a.dgts[i] = static_cast<unsigned char>(i < za ? 0 : 1 + rng() % 99);
              for (int i = 0; i < nb; i++) b.dgts[i] = static_cast<unsigned char>(i < zb ? 0 : 1 + rng() % 99);
              // A last digit of zero, or all the digits after the first
              // nonzero one zero, so that the product ends early.
              if (tail >= 1) a.dgts[na - 1] = 0;
              if (tail == 2)
                for (int i = zb + 1; i < nb; i++) b.dgts[i] = 0;
              a.ndgts = static_cast<int16_t>(na);
              b.ndgts = static_cast<int16_t>(nb);
              const int ea = static_cast<int>(rng() % 41) - 20;
              a.exp = static_cast<int16_t>(ea);
              b.exp = static_cast<int16_t>(sum - ea);
              a.pos = static_cast<int16_t>(rng() % 2);
              b.pos = static_cast<int16_t>(rng() % 3);  // 2 counts as positive
              dec_rec r1, r2;
              memset(&r1, 0xB7, sizeof r1);
              memset(&r2, 0xB7, sizeof r2);
              const int c1 = decmul(&a, &b, &r1);
              const int c2 = qvr::decgen_mul(&a, &b, &r2);
              ASSERT_EQ(c1, c2) << show(a) << " " << show(b);
              ASSERT_EQ(memcmp(&r1, &r2, sizeof r1), 0)
                  << "decmul(" << show(a) << ", " << show(b) << ")\n fast    " << show(r1) << "\n general " << show(r2);
            }
}

// Operands of every length from 1 to 32 decimal digits (an odd length
// leaves the first digit byte below 10) against each other in the four
// operations: random digits or all nines (carries and rounding that run
// through every digit), random exponents, exponents at both ends of the
// range (overflow and underflow) and exponents equal or a few apart (the
// digits meet), both signs.
TEST(DecimalFastForms, AgreeOnEveryDecimalDigitCount) {
  std::mt19937_64 rng(53);
  auto make = [&](int decimals, bool nines) {
    dec_rec d;
    memset(&d, static_cast<int>(rng() & 0xFF), sizeof d);
    const int n = (decimals + 1) / 2;
    for (int i = 0; i < n; i++) {
      int v = nines ? 99 : static_cast<int>(rng() % 100);
      if (i == 0) {
        const int top = decimals % 2 ? 10 : 100;  // the first byte holds one digit or two
        v = nines ? top - 1 : 1 + static_cast<int>(rng() % (top - 1));
      }
      d.dgts[i] = static_cast<unsigned char>(v);
    }
    d.ndgts = static_cast<int16_t>(n);
    d.pos = static_cast<int16_t>(rng() % 2);
    return d;
  };
  const int edges[] = {-64, -63, -33, -32, 0, 31, 32, 62, 63};
  for (int da = 1; da <= 32; da++)
    for (int db = 1; db <= 32; db++)
      for (int k = 0; k < 12; k++) {
        dec_rec a = make(da, k % 4 == 0), b = make(db, k % 3 == 0);
        switch (k % 4) {
          case 0: a.exp = b.exp = static_cast<int16_t>(static_cast<int>(rng() % 129) - 64); break;
          case 1:
            a.exp = static_cast<int16_t>(edges[rng() % 9]);
            b.exp = static_cast<int16_t>(edges[rng() % 9]);
            break;
          case 2:
            a.exp = static_cast<int16_t>(static_cast<int>(rng() % 129) - 64);
            b.exp = static_cast<int16_t>(a.exp + static_cast<int>(rng() % 7) - 3);
            break;
          default:
            a.exp = static_cast<int16_t>(static_cast<int>(rng() % 129) - 64);
            b.exp = static_cast<int16_t>(static_cast<int>(rng() % 129) - 64);
        }
        for (const OpPair& op : kOps) ASSERT_TRUE(same(op, a, b, filled(0x4E)));
      }
}

}  // namespace

namespace {

// The four operations allocate nothing, in their fast forms (short and long
// products, sums on one exponent and apart, both divisions) and in the
// digit-by-digit forms (a digit byte above 99).
TEST(DecimalFastForms, OperationsAllocateNothing) {
  Gen g;
  std::vector<std::pair<dec_rec, dec_rec>> pairs;
  for (int i = 0; i < 2000; i++) {
    dec_rec a, b;
    g.pair(&a, &b);
    pairs.emplace_back(a, b);
  }
  dec_rec odd = pairs[0].first;
  odd.pos = 1;
  odd.ndgts = 3;
  odd.dgts[0] = 1;
  odd.dgts[1] = 120;
  odd.dgts[2] = 3;
  pairs.emplace_back(odd, pairs[1].second);
  auto guard = qvr::test::AllocFail::runtime(0);
  for (const auto& [a, b] : pairs)
    for (const OpPair& op : kOps) {
      dec_rec r;
      op.fast(&a, &b, &r);
    }
  EXPECT_EQ(guard.calls(), 0);
}

}  // namespace

namespace {

// Sums and differences at the edges of the checks that send a pair of
// records straight to the word sum: the exponent and sign words equal (or
// the signs opposite for a difference) with signs other than 0 and 1 and
// null, digit counts just inside and outside 0..16 (negative ones too), a
// digit byte of 100 or more in use or just past the count, first digits of
// zero (records out of normal form) with and without a carry, sums that
// carry out of the first digit and round, and exponents at the ends of the
// record's 16-bit range, where the carry moves the exponent past it.
// Counts past 16 up to 31 are taken there too (read as 16, as everywhere),
// 32 and over not.
TEST(DecimalFastForms, SumsAtTheEdgesOfTheWordSum) {
  const int signs[] = {0, 1, 2, -1, 7, -2, 32767};
  const int counts[] = {-1, 0, 1, 8, 9, 15, 16, 17, 31, 32, 33, 32767, -32768};
  const int exps[] = {-32768, -32767, -65, -64, -63, 62, 63, 64, 32766, 32767};
  // First digits that carry out or not, a zero first digit, the last digit
  // after a carry on either side of 50, bytes of 100 and 255.
  const Digits shapes[] = {{99, 99, 99}, {50, 0, 50}, {49, 99, 49}, {0, 99, 1},  {0, 0, 0},
                           {1, 2, 3},    {99, 0, 100}, {100, 5, 5}, {3, 255, 4}, {73, 48, 25}};
  std::mt19937_64 rng(61);
  for (int sa : signs)
    for (int sb : signs)
      for (int ca : counts)
        for (int cb : counts) {
          const int e = exps[rng() % 10];
          const Digits& da = shapes[rng() % 10];
          const Digits& db = shapes[rng() % 10];
          const dec_rec a = edge_record(rng, sa, ca, e, da);
          const dec_rec b = edge_record(rng, sb, cb, rng() % 8 == 0 ? e + 1 : e, db);
          for (const OpPair& op : {kOps[0], kOps[1]}) ASSERT_TRUE(same(op, a, b, filled(0x77)));
        }
}

}  // namespace

namespace {

// Products at the edges of the checks that send a pair of records straight
// to the short product: signs 0 and 1 against other signs and null, counts
// just inside and outside 1..8 (and bad ones), a digit byte of 100 or more
// in use or just past the count, a first digit of zero (out of normal form)
// and products whose first digit is zero (01 x 01) or not, exponent sums
// that leave the range either way, and a result record full of other bytes,
// of which those past the count must stay.
TEST(DecimalFastForms, ProductsAtTheEdgesOfTheShortProduct) {
  const int signs[] = {0, 1, 2, -1, 7, -2, 32767};
  const int counts[] = {-1, 0, 1, 2, 7, 8, 9, 16, 17, 32767, -32768};
  const int exps[] = {-32768, -64, -63, -33, -32, -1, 0, 1, 31, 32, 63, 32767};
  const Digits shapes[] = {{99, 99, 99}, {1, 0, 1},     {1, 0, 0},  {0, 5, 5},   {0, 0, 0},
                           {10, 0, 1},   {73, 48, 25},  {100, 5, 5}, {5, 255, 5}, {9, 99, 50}};
  std::mt19937_64 rng(67);
  for (int sa : signs)
    for (int sb : signs)
      for (int ca : counts)
        for (int cb : counts)
          for (int k = 0; k < 2; k++) {
            const dec_rec a = edge_record(rng, sa, ca, exps[rng() % 12], shapes[rng() % 10]);
            const dec_rec b = edge_record(rng, sb, cb, exps[rng() % 12], shapes[rng() % 10]);
            ASSERT_TRUE(same(kOps[2], a, b, filled(static_cast<int>(rng() & 0xFF))));
          }
}

// A missing operand or result record: nothing written, 0 returned, and a
// missing operand gives null (as a null operand does), in the fast entries
// as in the digit-by-digit forms.
TEST(DecimalFastForms, MissingRecords) {
  dec_rec x;
  memset(&x, 0, sizeof x);
  x.pos = 1;
  x.exp = 1;
  x.ndgts = 1;
  x.dgts[0] = 7;
  struct Case {
    const dec_rec* a;
    const dec_rec* b;
    bool out;
  };
  const Case cases[] = {{nullptr, &x, true}, {&x, nullptr, true}, {nullptr, nullptr, true}, {&x, &x, false}};
  for (const OpPair& op : kOps)
    for (const Case& c : cases) {
      dec_rec r1, r2;
      memset(&r1, 0x5E, sizeof r1);
      memset(&r2, 0x5E, sizeof r2);
      const int c1 = op.fast(c.a, c.b, c.out ? &r1 : nullptr);
      const int c2 = op.general(c.a, c.b, c.out ? &r2 : nullptr);
      EXPECT_EQ(c1, c2) << op.name;
      EXPECT_EQ(memcmp(&r1, &r2, sizeof r1), 0) << op.name << "\n fast    " << show(r1) << "\n general " << show(r2);
      if (c.out) {
        EXPECT_EQ(r1.pos, -1) << op.name;
      }
    }
}

}  // namespace
