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

#include "values/number/decarith.h"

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
