// DECIMAL values: normalisation, stored form, comparison, precision,
// rounding, the four operations and the integer conversions, checked against
// hand-worked cases and, for random sweeps, against Python's decimal and
// fractions modules (tests/tools/decimal_oracle.py).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "values/number/valrec.h"

namespace {

// Builds a record straight from its fields, with no normalising, so tests can also pass forms that
// are not normal. pos is 1 for positive, 0 for negative and -1 for null; the digits are base 100
// after an implied point, so make(1, 1, {12, 50}) is 12.50. The 0xEE fill leaves unused digit
// places out of the range 0 to 99, so a routine that reads beyond ndgts gives a visibly wrong
// result. The digit list must fit dgts, as no bound is checked here.
dec_rec make(int pos, int exp, std::vector<int> digits) {
  dec_rec d;
  memset(&d, 0xEE, sizeof d);
  d.pos = static_cast<int16_t>(pos);
  d.exp = static_cast<int16_t>(exp);
  d.ndgts = static_cast<int16_t>(digits.size());
  for (size_t i = 0; i < digits.size(); i++) d.dgts[i] = static_cast<unsigned char>(digits[i]);
  return d;
}

// The return code is dropped, and INT32_MIN would come back as null, so callers pass other values.
// Trailing zero digits go: fromlong(100) is exponent 2 with the single digit 1.
dec_rec fromlong(int32_t v) {
  dec_rec d;
  deccvlong(v, &d);
  return d;
}

// The oracle's text of a value: N, or sign, exponent, ':' and the digits.
std::string enc(const dec_rec& d) {
  // Null is settled first because its exponent and digits carry no meaning. For other records the
  // digits print as two decimals each, so make(0, 1, {2, 50}) reads "-1:0250".
  if (d.pos == -1) return "N";
  std::string s = d.pos == 0 ? "-" : "+";
  s += std::to_string(d.exp) + ":";
  char b[4];
  for (int i = 0; i < d.ndgts; i++) {
    snprintf(b, sizeof b, "%02d", d.dgts[i]);
    s += b;
  }
  return s;
}

// The value and result code as the oracle writes them.
std::string encrc(const dec_rec& d, int rc) {
  return d.pos == -1 ? "N " + std::to_string(rc) : enc(d) + " " + std::to_string(rc);
}

std::string hex(const unsigned char* p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// Runs the oracle over the requests and returns its answers, one a line.
std::vector<std::string> oracle(const std::vector<std::string>& requests) {
  // mkstemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/qvr-decimal-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  for (const std::string& r : requests) fprintf(f, "%s\n", r.c_str());
  // Closing flushes the requests and releases the descriptor. It must come before popen, or the
  // script could read a file that is still incomplete.
  fclose(f);
  std::string cmd = std::string("python3 ") + QVR_TEST_SRC + "/tests/tools/decimal_oracle.py < " + path;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> out;
  // An answer longer than the buffer would be split into two entries, shift those after it and
  // fail the count check below.
  char line[512];
  while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  if (p != nullptr) pclose(p);
  unlink(path);
  // Answers are matched to requests by position alone. A wrong count fails the test but does not
  // stop it, so the resize that follows keeps callers' indexing within bounds; an unanswered
  // request then compares as an empty string.
  EXPECT_EQ(out.size(), requests.size()) << "the oracle did not answer every request";
  out.resize(requests.size());
  return out;
}

// Random values in normal form: 1 to maxdigits digits, exponent within
// [lo, hi], random sign; zero now and then.
struct Gen {
  // The fixed seed makes a failing sweep repeatable. Each test that needs random values makes its
  // own Gen, so adding draws to one test leaves the values of the others alone.
  std::mt19937 rng{20261221};
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  dec_rec value(int lo, int hi, int maxdigits = 16) {
    // Zero has a single normal form: positive, exponent -64, no digits. It comes up about once in
    // 41 calls. Null is not produced here; tests that want it mix it in themselves.
    if (uniform(0, 40) == 0) return make(1, -64, {});
    int n = uniform(1, maxdigits);
    std::vector<int> d(n);
    for (int i = 0; i < n; i++) d[i] = uniform(0, 99);
    // Bias some digits to the edges, where carries and borrows run.
    for (int i = 0; i < n; i++) {
      int r = uniform(0, 9);
      if (r == 0) d[i] = 99;
      if (r == 1) d[i] = 0;
    }
    // Normal form allows neither a leading nor a trailing zero digit. These two lines repair what
    // the random draw and the bias above may have left; with one digit, the first line already
    // covers both ends.
    if (d[0] == 0) d[0] = uniform(1, 99);
    if (d[n - 1] == 0) d[n - 1] = uniform(1, 99);
    return make(uniform(0, 1), uniform(lo, hi), d);
  }
};

// ---------------------------------------------------------------------------
// Normalisation

TEST(DecimalTest, NormalisationRoundsOnTheSeventeenthDigit) {
  struct Case {
    int sign, exp;
    std::vector<int> digits;
    std::string want;
  };
  // Three 17-digit inputs around the rounding point. A 17th digit of 49 is dropped, 50 raises the
  // 16th from 11 to 12, and 50 after sixteen 99s carries through the whole number, leaving the
  // single digit 1 one exponent higher.
  std::vector<int> cut(17, 11), up(17, 11), carry(16, 99);
  cut[16] = 49;
  up[16] = 50;
  carry.push_back(50);
  std::vector<int> upper = up;
  upper[15] = 99;  // 16th digit 99 carries into the 15th
  // Each leading zero digit removed lowers the exponent by one, so {0, 0, 7, 0, 0} at 5 becomes 7
  // at 3. The range check follows that shift and the rounding: {0, 5} at -64 would land at -65 and
  // returns -1201, and the full carry at 63 returns -1200. In both cases the digits stay and the
  // exponent is held at the limit.
  const Case cases[] = {
      {1, 3, cut, "+3:11111111111111111111111111111111 0"},
      {1, 3, up, "+3:11111111111111111111111111111112 0"},
      {0, 3, up, "-3:11111111111111111111111111111112 0"},
      {1, 3, upper, "+3:111111111111111111111111111112 0"},
      {1, 3, carry, "+4:01 0"},
      {1, 5, {0, 0, 7, 0, 0}, "+3:07 0"},
      {1, 5, {0, 0, 0}, "+-64: 0"},
      {0, 5, {0, 0, 0}, "+-64: 0"},
      {1, 5, {}, "+-64: 0"},
      {-1, 5, {1, 2}, "N 0"},
      {1, 64, {5}, "+63:05 -1200"},
      {0, 100, {5, 6}, "-63:0506 -1200"},
      {1, -65, {5}, "+-64:05 -1201"},
      {1, -64, {0, 5}, "+-64:05 -1201"},
      {1, -64, {5}, "+-64:05 0"},
      {1, 63, {99}, "+63:99 0"},
      {1, 63, carry, "+63:01 -1200"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> buf(c.digits.begin(), c.digits.end());
    // The spare byte gives data() a real address even for the empty digit list. The count passed
    // to decnorm comes from c.digits and leaves it out.
    buf.push_back(0);
    // Starting from a filled record shows that decnorm sets the fields itself, for null and zero
    // results too.
    dec_rec out = make(7, 7, {7});
    int rc = decnorm(&out, c.sign, c.exp, buf.data(), static_cast<int>(c.digits.size()));
    EXPECT_EQ(encrc(out, rc), c.want);
  }
  // The carried value equals 1 x 100^4 built directly.
  std::vector<unsigned char> buf(carry.begin(), carry.end());
  dec_rec out;
  decnorm(&out, 1, 3, buf.data(), 17);
  dec_rec one = make(1, 4, {1});
  EXPECT_EQ(deccmp(&out, &one), 0);
  // The fifteen zero digits left behind by the carry must be gone, not just ignored by the
  // comparison.
  EXPECT_EQ(out.ndgts, 1);
}

// ---------------------------------------------------------------------------
// Stored form

TEST(DecimalTest, StoredFormBytes) {
  struct Case {
    dec_rec v;
    int len;
    const char* bytes;
  };
  std::vector<int> nines(16, 99);
  // A positive value starts with C0 plus the exponent, then plain digit bytes: 12.50 is C1 0C 32.
  // A negative one starts with 3F minus the exponent; its digits are taken from 99 and the last
  // nonzero one from 100, so -12.50 is 3E, 99-12=87 (57) and 100-50=50 (32). Larger negative
  // values therefore have smaller bytes. Unused bytes are 00 for both signs.
  const Case cases[] = {
      {make(1, 1, {1}), 3, "C10100"},
      {make(0, 1, {1}), 3, "3E6300"},
      {make(1, -64, {}), 3, "800000"},
      {make(1, 1, {12, 50}), 3, "C10C32"},
      {make(0, 1, {12, 50}), 3, "3E5732"},
      {make(0, 0, {5}), 3, "3F5F00"},
      {make(-1, 0, {}), 3, "000000"},
      {make(-1, 4, {1, 2}), 5, "0000000000"},
      // 12.3456 in 3 bytes rounds to 12.35.
      {make(1, 1, {12, 34, 56}), 3, "C10C23"},
      {make(0, 1, {12, 34, 56}), 3, "3E5741"},
      // 99.996 in 2 bytes: the carry raises the exponent (100).
      {make(1, 1, {99, 99, 60}), 2, "C201"},
      {make(0, 1, {99, 99, 60}), 2, "3D63"},
      {make(1, 1, {99, 49}), 2, "C163"},
      // A carry at exponent 63 would turn the sign bit over: the digits are
      // cut instead.
      {make(1, 63, nines), 3, "FF6363"},
      {make(0, 63, nines), 3, "000001"},
      {make(1, 63, {99, 50}), 2, "FF63"},
      {make(0, 63, {99, 50}), 2, "0001"},
      // Negative, exponent 63, first digit 99 and more digits: 00 00 ...
      {make(0, 63, {99, 1}), 3, "000063"},
      {make(1, -64, {1}), 2, "8001"},
      {make(0, -64, {1}), 2, "7F63"},
      {make(1, 2, {1, 2, 3}), 6, "C20102030000"},
      {make(1, 2, {1, 2, 3}), 1, "C2"},
  };
  for (const Case& c : cases) {
    unsigned char p[32];
    // The fill exposes a byte within the length that was left unwritten, as well as a write to the
    // byte just after it.
    memset(p, 0xA5, sizeof p);
    stdecimal(&c.v, p, c.len);
    EXPECT_EQ(hex(p, c.len), c.bytes) << enc(c.v) << " L=" << c.len;
    EXPECT_EQ(p[c.len], 0xA5) << "wrote past L";
  }
}

TEST(DecimalTest, LoadingStoredForms) {
  struct Case {
    std::vector<int> bytes;
    std::string want;
  };
  // Twenty-five bytes: the exponent byte, sixteen digits, one rounding digit and seven bytes of
  // FF. As digits those would be out of range, so a loader that looked at them would return -1200
  // instead of 0.
  std::vector<int> long25 = {0xC1};
  for (int i = 0; i < 16; i++) long25.push_back(11);
  long25.push_back(50);                        // the 17th digit byte rounds the 16th
  for (int i = 0; i < 7; i++) long25.push_back(0xFF);  // never read
  // An exponent byte with no digits after it loads as zero, while a lone 00 is null. An impossible
  // digit byte gives -1200 and leaves the result null, not half filled.
  const Case cases[] = {
      {{0xC1, 0x01, 0x00}, "+1:01 0"},
      {{0x3E, 0x63, 0x00}, "-1:01 0"},
      {{0x80, 0x00, 0x00}, "+-64: 0"},
      {{0xC1, 0x0C, 0x32}, "+1:1250 0"},
      {{0x3E, 0x57, 0x32}, "-1:1250 0"},
      {{0x3F, 0x5F, 0x00}, "-0:05 0"},
      {{0x00, 0x00, 0x00}, "N 0"},
      {{0x00, 0x00, 0x63, 0x05}, "N 0"},   // first two bytes zero: null
      {{0x00, 0x00, 0x63}, "N 0"},         // the negative exponent-63 form loads as null
      {{0x00, 0x01}, "-63:99 0"},
      {{0xC1, 0x64}, "N -1200"},           // digit byte 100: no writer makes it
      {{0x3E, 0xFF, 0x00}, "N -1200"},
      {{0xC1}, "+-64: 0"},
      {{0x00}, "N 0"},
      {long25, "+1:11111111111111111111111111111112 0"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> p(c.bytes.begin(), c.bytes.end());
    dec_rec out = make(7, 7, {7});
    int rc = lddecimal(p.data(), static_cast<int>(p.size()), &out);
    EXPECT_EQ(encrc(out, rc), c.want) << hex(p.data(), static_cast<int>(p.size()));
  }
  // The record starts as a real value, so the -1 seen after each call below must have been set by
  // that call.
  dec_rec out = make(1, 1, {1});
  EXPECT_EQ(lddecimal(nullptr, 3, &out), 0);
  EXPECT_EQ(out.pos, -1);
  unsigned char one[3] = {0xC1, 1, 0};
  EXPECT_EQ(lddecimal(one, 0, &out), 0);
  EXPECT_EQ(out.pos, -1);
}

// The first half compares stored bytes with the oracle and loads them back. The second checks the
// property that lets stored values be sorted without decoding them: byte order is value order.
TEST(DecimalTest, StoredFormsAgainstOracleAndBytewiseOrder) {
  Gen g;
  std::vector<std::string> req;
  std::vector<std::pair<dec_rec, int>> cases;
  for (int i = 0; i < 3000; i++) {
    dec_rec v = g.uniform(0, 20) == 0 ? make(-1, 0, {}) : g.value(-64, 63);
    // One exponent byte and 1 to 17 digit bytes. Short lengths force rounding, and 18 leaves
    // padding after even a full sixteen-digit value.
    int len = g.uniform(2, 18);
    cases.push_back({v, len});
    req.push_back("store " + enc(v) + " " + std::to_string(len));
  }
  std::vector<std::string> want = oracle(req);
  for (size_t i = 0; i < cases.size(); i++) {
    unsigned char p[20];
    stdecimal(&cases[i].first, p, cases[i].second);
    ASSERT_EQ(hex(p, cases[i].second), want[i]) << req[i];
    // What fits loads back unchanged.
    if (cases[i].first.ndgts <= cases[i].second - 1) {
      dec_rec back;
      EXPECT_EQ(lddecimal(p, cases[i].second, &back), 0);
      // A negative value at exponent 63 that starts with 99 can store as 00 00 and load as null,
      // so its text is not compared. The return code has already been checked.
      if (cases[i].first.pos == 0 && cases[i].first.exp == 63 && cases[i].first.dgts[0] == 99) continue;
      EXPECT_EQ(enc(back), enc(cases[i].first)) << req[i];
    }
  }
  // Sorting full-length forms bytewise sorts the values, null first.
  const int len = 17;
  std::vector<std::pair<std::string, dec_rec>> forms;
  for (int i = 0; i < 1500; i++) {
    // The exponent stops at 62 to keep out the negative form that shares its first two bytes with
    // null. Seventeen bytes hold the exponent and sixteen digits, so nothing is rounded and
    // different values keep different bytes.
    dec_rec v = g.uniform(0, 30) == 0 ? make(-1, 0, {}) : g.value(-64, 62, g.uniform(1, 4));
    unsigned char p[len];
    stdecimal(&v, p, len);
    forms.push_back({std::string(reinterpret_cast<char*>(p), len), v});
  }
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) {
    // memcmp compares unsigned bytes, which puts negatives (first byte up to 7F) before zero (80
    // 00) and positives after it.
    return memcmp(a.first.data(), b.first.data(), len) < 0;
  });
  std::vector<std::string> cmpreq;
  // Counts the run of nulls at the front. A null found after that run has been sorted among the
  // values, which the assertion in the next loop reports.
  size_t nulls = 0;
  while (nulls < forms.size() && forms[nulls].second.pos == -1) nulls++;
  for (size_t i = nulls; i < forms.size(); i++) {
    ASSERT_NE(forms[i].second.pos, -1) << "a null sorted after a value";
    // Comparing neighbours is enough: if no value is greater than the next one, the whole list is
    // in order.
    if (i + 1 < forms.size()) cmpreq.push_back("cmp " + enc(forms[i].second) + " " + enc(forms[i + 1].second));
  }
  std::vector<std::string> order = oracle(cmpreq);
  for (size_t i = 0; i < order.size(); i++) {
    EXPECT_TRUE(order[i] == "-1" || order[i] == "0") << cmpreq[i];
    // Request i was built from entries nulls + i and nulls + i + 1. Equality is checked both ways:
    // equal values must have equal bytes, and different values different bytes.
    bool samebytes = forms[nulls + i].first == forms[nulls + i + 1].first;
    EXPECT_EQ(order[i] == "0", samebytes) << cmpreq[i];
  }
}

// ---------------------------------------------------------------------------
// Comparison, copying, precision words

TEST(DecimalTest, Comparison) {
  struct Case {
    dec_rec a, b;
    int want;
  };
  const dec_rec zero = make(1, -64, {}), null = make(-1, 0, {});
  // Null on either side gives -2, even against another null, so -2 must not be read as "less".
  // Zero shares exponent -64 with the smallest values, so against make(1, -64, {1}) the exponent
  // alone cannot decide.
  const Case cases[] = {
      {zero, null, -2},
      {null, zero, -2},
      {null, null, -2},
      {fromlong(-5), fromlong(3), -1},
      {fromlong(-5), fromlong(-3), -1},
      {fromlong(-3), fromlong(-5), 1},
      {fromlong(5), fromlong(3), 1},
      {zero, zero, 0},
      {zero, fromlong(-1), 1},
      {zero, make(1, -64, {1}), -1},
      {make(1, 1, {12, 50}), make(1, 1, {12}), 1},
      {make(0, 1, {12, 50}), make(0, 1, {12}), -1},
      {make(1, 2, {1}), make(1, 1, {99, 99}), 1},
      {make(1, 1, {12, 50}), make(1, 1, {12, 50}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(deccmp(&c.a, &c.b), c.want) << enc(c.a) << " " << enc(c.b);
  EXPECT_EQ(deccmp(nullptr, &zero), -2);

  Gen g;
  std::vector<std::string> req;
  std::vector<int> got;
  for (int i = 0; i < 2000; i++) {
    // Few digits, a narrow exponent range and a copy one time in four make ties and near ties
    // common; wide random values would nearly always differ in the exponent or first digit.
    dec_rec a = g.value(-3, 3, 4), b = g.uniform(0, 3) == 0 ? a : g.value(-3, 3, 4);
    // Raises the last digit by one, so a copied pair differs only in its final place. The checks
    // skip zero, which has no last digit, and keep the digit at 99 or below.
    if (b.ndgts > 0 && g.uniform(0, 3) == 0 && b.dgts[b.ndgts - 1] < 99) b.dgts[b.ndgts - 1]++;
    req.push_back("cmp " + enc(a) + " " + enc(b));
    got.push_back(deccmp(&a, &b));
  }
  std::vector<std::string> want = oracle(req);
  for (size_t i = 0; i < req.size(); i++) EXPECT_EQ(std::to_string(got[i]), want[i]) << req[i];
}

TEST(DecimalTest, CopyMovesOnlyTheDigitsInUse) {
  dec_rec src = make(0, 3, {1, 2, 3});
  dec_rec dst;
  // A known fill makes it possible to tell copied digit bytes from untouched ones.
  memset(&dst, 0x77, sizeof dst);
  deccopy(&src, &dst);
  EXPECT_EQ(enc(dst), "-3:010203");
  for (int i = 3; i < DEC_MAXDIGITS; i++) EXPECT_EQ(dst.dgts[i], 0x77) << i;
  dec_rec bad = make(1, 1, {5});
  bad.ndgts = 300;  // a count past the record is held to 16 digits
  deccopy(&bad, &dst);
  // Only the number of digits moved is limited; the count field itself is copied as it stands.
  EXPECT_EQ(dst.ndgts, 300);
  deccopy(nullptr, &dst);
}

TEST(DecimalTest, PrecisionWords) {
  struct Case {
    dec_rec v;
    int natural, prec;
  };
  // The high byte is the number of decimal digits and the low byte the number of places after the
  // point: 12.345 is 0x0503. For 0.01 decprecscale gives one digit and two places, 0x0102, while
  // decprec raises the digits to at least the places, 0x0202. At the small end, 1 at exponent -64
  // is 10^-130, hence 0x82 for 130 places.
  const Case cases[] = {
      {fromlong(100), 0x0300, 0x0300},
      {make(1, 0, {50}), 0x0101, 0x0101},
      {make(1, 1, {12, 34, 50}), 0x0503, 0x0503},
      {make(1, 0, {1}), 0x0102, 0x0202},
      {make(0, 0, {1}), 0x0102, 0x0202},
      {make(1, -64, {}), 0, 0},
      {make(-1, 0, {}), 0, 0},
      {fromlong(7), 0x0100, 0x0100},
      {fromlong(12345), 0x0500, 0x0500},
      {make(1, 63, {1}), 0x7D00, 0x7D00},
      {make(1, -64, {1}), 0x0182, 0x8282},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decprecscale(&c.v), c.natural) << enc(c.v);
    EXPECT_EQ(decprec(&c.v), c.prec) << enc(c.v);
  }
}

TEST(DecimalTest, PrecisionCheck) {
  struct Case {
    dec_rec v;
    int w, rc;
    std::string after;
  };
  // The word w packs precision and scale as above; a low byte of FF means no fixed scale, and the
  // value is rounded to the total number of digits. Rounding happens before the size is judged and
  // stays in the record even when -1 is returned: 9999.995 under 0x0602 becomes 10000, which needs
  // five digits before the point where four are allowed.
  const Case cases[] = {
      {make(1, 2, {1, 23, 45, 60}), 0x0502, 0, "+2:012346"},     // 123.456 in DECIMAL(5,2)
      {make(1, 2, {12, 34, 50}), 0x0502, -1, "+2:123450"},       // 1234.5
      {make(1, 2, {12, 34, 56, 78}), 0x06FF, 0, "+2:123457"},    // 1234.5678, DECIMAL(6)
      {make(1, 2, {12, 34, 56, 78}), 0x10FF, 0, "+2:12345678"},
      {make(1, 2, {99, 99, 50}), 0x0402, -1, "+2:999950"},       // 9999.5 keeps its one place
      {make(1, 2, {99, 99, 99, 50}), 0x0602, -1, "+3:01"},       // 9999.995 rounds to 10000.00
      {make(1, 2, {99, 99, 40}), 0x0602, 0, "+2:999940"},
      {make(0, 1, {99, 99, 60}), 0x0200, -1, "-2:01"},           // -99.996 to 0 places: -100
      {make(0, 1, {99, 99, 60}), 0x0300, 0, "-2:01"},
      {make(1, 0, {1}), 0x0202, 0, "+0:01"},
      {make(1, 0, {1}), 0x0201, 0, "+-64:"},
      {make(1, 1, {5}), 0x0100, 0, "+1:05"},
      {make(1, 1, {10}), 0x0100, -1, "+1:10"},
      {make(-1, 0, {}), 0x0502, 0, "N"},
  };
  for (const Case& c : cases) {
    // chkprec rounds in place, so it works on a copy and the original remains for the failure
    // message.
    dec_rec v = c.v;
    EXPECT_EQ(chkprec(&v, c.w), c.rc) << enc(c.v) << " w=" << std::hex << c.w;
    EXPECT_EQ(enc(v), c.after) << enc(c.v) << " w=" << std::hex << c.w;
  }
}

// ---------------------------------------------------------------------------
// Rounding and truncation

TEST(DecimalTest, RoundAndTruncateCases) {
  struct Case {
    const char* op;
    dec_rec v;
    int s;
    std::string want;
  };
  // s counts decimal places, and a negative s works left of the point: 1250 at -2 becomes 1300.
  // Halves go away from zero, so -2.5 becomes -3. A negative value cut to nothing ends as the
  // ordinary positive zero. The scales of two thousand million show that doing sums with s does
  // not wrap around.
  const Case cases[] = {
      {"round", make(1, 1, {2, 50}), 0, "+1:03"},
      {"round", make(0, 1, {2, 50}), 0, "-1:03"},
      {"round", fromlong(1234), -2, "+2:12"},
      {"round", fromlong(1250), -2, "+2:13"},
      {"round", fromlong(1249), -2, "+2:12"},
      {"round", fromlong(1234), -1, "+2:1230"},
      {"round", fromlong(49), -2, "+-64:"},
      {"round", fromlong(50), -2, "+2:01"},
      {"round", make(1, 0, {99, 99, 50}), 4, "+1:01"},
      {"round", make(1, 1, {1, 23}), 5, "+1:0123"},
      {"round", make(1, 63, {4}), -300, "+-64:"},
      {"round", make(1, 5, {4}), -2000000000, "+-64:"},
      {"round", make(1, 1, {5}), 2000000000, "+1:05"},
      {"trunc", make(0, 1, {2, 59}), 1, "-1:0250"},
      {"trunc", make(1, 0, {0, 40}), 2, "+-64:"},
      {"trunc", make(0, 0, {0, 40}), 2, "+-64:"},
      {"trunc", make(1, 0, {5}), 1, "+-64:"},
      {"trunc", make(1, 2, {12, 34}), -2, "+2:12"},
      {"trunc", make(1, 2, {12, 34}), -1, "+2:1230"},
      {"trunc", make(1, 2, {12, 34}), -5, "+-64:"},
      {"trunc", make(1, 2, {12, 34}), 3, "+2:1234"},
      {"trunc", make(1, 2, {12, 34}), -2000000000, "+-64:"},
      {"trunc", make(1, 2, {12, 34}), 2000000000, "+2:1234"},
      {"trunc", make(-1, 0, {}), 2, "N"},
  };
  std::vector<std::string> req, worked;
  for (const Case& c : cases) {
    dec_rec v = c.v;
    if (strcmp(c.op, "round") == 0)
      decround(&v, c.s);
    else
      dectrunc(&v, c.s);
    EXPECT_EQ(enc(v), c.want) << c.op << " " << enc(c.v) << " " << c.s;
    // The extreme scales are checked against the worked result only. Since they are skipped here,
    // positions in req no longer match those in cases, and worked keeps the expected text in step
    // with req.
    if (c.s > -1000 && c.s < 1000) {
      req.push_back(std::string(c.op) + " " + enc(c.v) + " " + std::to_string(c.s));
      worked.push_back(c.want);
    }
  }
  // Python agrees with the worked cases.
  std::vector<std::string> want = oracle(req);
  // The oracle answers with the value and a result code; only the part before the space is
  // compared, as the worked cases hold no code.
  for (size_t i = 0; i < req.size(); i++) EXPECT_EQ(want[i].substr(0, want[i].find(' ')), worked[i]) << req[i];
  dec_rec n = make(-1, 0, {});
  // Rounding a null returns -1 but leaves it null, so the code here does not mean that a value was
  // changed.
  EXPECT_EQ(decround(&n, 2), -1);
  EXPECT_EQ(enc(n), "N");
}

TEST(DecimalTest, RoundAndTruncateAgainstOracle) {
  Gen g;
  std::vector<std::string> req, got;
  for (int i = 0; i < 4000; i++) {
    dec_rec v = g.value(-20, 20);
    int s = g.uniform(-45, 45);
    bool round = i % 2 == 0;
    // The request is written before the call because both routines overwrite v.
    req.push_back(std::string(round ? "round " : "trunc ") + enc(v) + " " + std::to_string(s));
    int rc = round ? decround(&v, s) : dectrunc(&v, s);
    got.push_back(encrc(v, rc));
  }
  std::vector<std::string> want = oracle(req);
  for (size_t i = 0; i < req.size(); i++) EXPECT_EQ(got[i], want[i]) << req[i];
}

// ---------------------------------------------------------------------------
// Arithmetic

using Op = int (*)(const dec_rec*, const dec_rec*, dec_rec*);

TEST(DecimalTest, ArithmeticCases) {
  struct Case {
    const char* name;
    Op op;
    dec_rec a, b;
    std::string want;
  };
  std::vector<int> nines(16, 99);
  const dec_rec zero = make(1, -64, {}), null = make(-1, 0, {});
  // One plus 0.50 at exponent -15 puts the 50 in the 17th digit position, so the sum rounds up in
  // the 16th; 49 there is dropped. Null wins over other conditions: null divided by zero is null
  // with code 0, while 1 divided by zero returns -1202 and leaves zero. Sums that cancel give
  // positive zero whichever operand was negative.
  const Case cases[] = {
      // The small operand beyond the 17-position window is dropped.
      {"add", decadd, fromlong(1), make(1, -19, {1}), "+1:01 0"},
      {"add", decadd, make(1, -19, {1}), fromlong(1), "+1:01 0"},
      {"sub", decsub, fromlong(1), make(1, -19, {1}), "+1:01 0"},
      // Within the window the 17th position rounds the result.
      {"add", decadd, fromlong(1), make(1, -15, {50}), "+1:01000000000000000000000000000001 0"},
      {"add", decadd, fromlong(1), make(1, -15, {49}), "+1:01 0"},
      {"add", decadd, make(1, 0, nines), make(1, -15, {1}), "+1:01 0"},
      {"add", decadd, fromlong(5), fromlong(-5), "+-64: 0"},
      {"sub", decsub, fromlong(5), fromlong(5), "+-64: 0"},
      {"add", decadd, fromlong(-5), fromlong(5), "+-64: 0"},
      {"sub", decsub, fromlong(-5), fromlong(3), "-1:08 0"},
      {"sub", decsub, fromlong(3), fromlong(5), "-1:02 0"},
      {"add", decadd, zero, zero, "+-64: 0"},
      {"add", decadd, zero, fromlong(-7), "-1:07 0"},
      {"add", decadd, null, fromlong(1), "N 0"},
      {"sub", decsub, fromlong(1), null, "N 0"},
      {"add", decadd, make(1, 63, nines), make(1, 63, nines), "+63:02 -1200"},
      {"sub", decsub, make(1, -64, {2}), make(1, -64, {1}), "+-64:01 0"},
      {"mul", decmul, fromlong(99), fromlong(99), "+2:9801 0"},
      {"mul", decmul, fromlong(-2), zero, "+-64: 0"},
      {"mul", decmul, fromlong(-2), fromlong(-3), "+1:06 0"},
      {"mul", decmul, fromlong(-2), fromlong(3), "-1:06 0"},
      {"mul", decmul, null, zero, "N 0"},
      {"mul", decmul, make(1, 40, {1}), make(1, 30, {1}), "+63:01 -1200"},
      {"mul", decmul, make(1, -40, {1}), make(1, -30, {1}), "+-64:01 -1201"},
      {"mul", decmul, make(1, 0, nines), make(1, 0, nines), "+0:99999999999999999999999999999998 0"},
      {"div", decdiv, fromlong(1), fromlong(3), "+0:33333333333333333333333333333333 0"},
      {"div", decdiv, fromlong(2), fromlong(3), "+0:66666666666666666666666666666667 0"},
      {"div", decdiv, fromlong(1), zero, "+-64: -1202"},
      {"div", decdiv, null, zero, "N 0"},
      {"div", decdiv, zero, fromlong(3), "+-64: 0"},
      {"div", decdiv, fromlong(-10), fromlong(4), "-1:0250 0"},
      {"div", decdiv, fromlong(9801), fromlong(99), "+1:99 0"},
      {"div", decdiv, make(1, 63, {1}), make(1, -10, {1}), "+63:01 -1200"},
  };
  std::vector<std::string> req;
  for (const Case& c : cases) {
    // The leftover 7s would show up in the text if an operation returned without setting its
    // result.
    dec_rec out = make(7, 7, {7});
    int rc = c.op(&c.a, &c.b, &out);
    EXPECT_EQ(encrc(out, rc), c.want) << c.name << " " << enc(c.a) << " " << enc(c.b);
    req.push_back(std::string(c.name) + " " + enc(c.a) + " " + enc(c.b));
  }
  // Python agrees with the worked cases.
  std::vector<std::string> want = oracle(req);
  for (size_t i = 0; i < req.size(); i++) EXPECT_EQ(want[i], cases[i].want) << req[i];
}

// Writing the result over an operand must not disturb digits still to be read. Each operation runs
// first into a separate record, and that answer is the reference when the result shares the left
// operand, the right operand or both. Zero divisors stay in, so the error path is compared too.
TEST(DecimalTest, ResultMayBeAnOperand) {
  struct Case { const char* name; Op op; };
  const Case ops[] = {{"add", decadd}, {"sub", decsub}, {"mul", decmul}, {"div", decdiv}};
  Gen g;
  for (const Case& c : ops) {
    for (int i = 0; i < 200; i++) {
      dec_rec a = g.value(-5, 5), b = g.value(-5, 5);
      dec_rec want;
      int rc = c.op(&a, &b, &want);
      dec_rec x = a;
      EXPECT_EQ(c.op(&x, &b, &x), rc);
      EXPECT_EQ(enc(x), enc(want)) << c.name;
      dec_rec y = b;
      EXPECT_EQ(c.op(&a, &y, &y), rc);
      EXPECT_EQ(enc(y), enc(want)) << c.name;
      // Here one record serves as both operands and result, the tightest overlap; the reference t
      // comes from the same operation with a separate result.
      dec_rec s = a, t;
      c.op(&a, &a, &t);
      c.op(&s, &s, &s);
      EXPECT_EQ(enc(s), enc(t)) << c.name;
    }
  }
}

TEST(DecimalTest, ArithmeticAgainstOracle) {
  struct Case { const char* name; Op op; };
  const Case ops[] = {{"add", decadd}, {"sub", decsub}, {"mul", decmul}, {"div", decdiv}};
  Gen g;
  std::vector<std::string> req, got;
  for (const Case& c : ops) {
    for (int i = 0; i < 5000; i++) {
      // Mostly nearby exponents; some far apart (the addition window) and
      // some near the range ends (overflow and underflow).
      int kind = g.uniform(0, 9);
      dec_rec a, b;
      if (kind < 6) {
        a = g.value(-8, 8);
        b = g.value(-8, 8);
      } else if (kind < 8) {
        a = g.value(-30, 30);
        b = g.value(-30, 30);
      } else {
        a = g.value(-64, 63);
        b = g.value(-64, 63);
      }
      // Equal operands are rare in random draws, yet they give exact cancellation in subtraction
      // and a quotient of one.
      if (g.uniform(0, 9) == 0) b = a;
      if (g.uniform(0, 9) == 0) {
        b = a;
        // Swaps 0 and 1, making b the negation of a so that addition cancels. This works because
        // Gen never yields the null sign -1.
        b.pos = static_cast<int16_t>(1 - a.pos);
      }
      req.push_back(std::string(c.name) + " " + enc(a) + " " + enc(b));
      dec_rec out;
      int rc = c.op(&a, &b, &out);
      got.push_back(encrc(out, rc));
    }
  }
  std::vector<std::string> want = oracle(req);
  // Stops after twenty mismatches so that one broken operation does not flood the log with
  // thousands of lines.
  int bad = 0;
  for (size_t i = 0; i < req.size() && bad < 20; i++) {
    if (got[i] != want[i]) bad++;
    EXPECT_EQ(got[i], want[i]) << req[i];
  }
}

// ---------------------------------------------------------------------------
// Integer conversions

TEST(DecimalTest, IntegerConversionCases) {
  struct Case {
    dec_rec v;
    int lrc;
    int32_t l;
    int irc;
    int i;
  };
  // Fractions are cut towards zero: 32767.99 gives 32767 and -0.9 gives 0. The lowest integer of
  // each width stands for null, so dectoint refuses the value -32768, which dectolong returns as
  // an ordinary number, and dectolong refuses -2147483648. At the top, 2147483647 converts but
  // 2147483647.5 returns -1200.
  const Case cases[] = {
      {make(1, 5, {21, 47, 48, 36, 47, 50}), -1200, 0, -1200, 0},   // 2147483647.5
      {make(1, 5, {21, 47, 48, 36, 47}), 0, 2147483647, -1200, 0},
      {make(0, 5, {21, 47, 48, 36, 47}), 0, -2147483647, -1200, 0},
      {make(0, 5, {21, 47, 48, 36, 48}), -1200, 0, -1200, 0},
      {make(1, 6, {1}), -1200, 0, -1200, 0},
      {make(0, 0, {90}), 0, 0, 0, 0},                              // -0.9
      {make(1, 3, {3, 27, 67}), 0, 32767, 0, 32767},
      {make(0, 3, {3, 27, 68}), 0, -32768, -1200, 0},               // a value, not null
      {make(1, 3, {3, 27, 67, 99}), 0, 32767, 0, 32767},            // 32767.99
      {make(0, 3, {3, 27, 67}), 0, -32767, 0, -32767},
      {make(1, 3, {1}), 0, 10000, 0, 10000},
      {make(1, -64, {}), 0, 0, 0, 0},
      {make(-1, 0, {}), 0, INT32_MIN, 0, -32768},
      {make(0, 2, {12, 34, 56}), 0, -1234, 0, -1234},
  };
  for (const Case& c : cases) {
    // A marker value: when a conversion fails, the caller's variable must keep what it held.
    int32_t l = 12345;
    int i = 12345;
    EXPECT_EQ(dectolong(&c.v, &l), c.lrc) << enc(c.v);
    EXPECT_EQ(l, c.lrc == 0 ? c.l : 12345) << enc(c.v);
    EXPECT_EQ(dectoint(&c.v, &i), c.irc) << enc(c.v);
    EXPECT_EQ(i, c.irc == 0 ? c.i : 12345) << enc(c.v);
  }
  struct From {
    int v;
    bool viaint;
    std::string want;
  };
  // The null integer depends on the entry point. -32768 becomes null through deccvint but is a
  // number through deccvlong, where INT32_MIN is the null. deccvint still takes values beyond 16
  // bits, as 2147483647 shows.
  const From froms[] = {
      {-32768, true, "N 0"},       {-32768, false, "-3:032768 0"},
      {-2147483647, false, "-5:2147483647 0"}, {INT32_MIN, false, "N 0"},
      {0, true, "+-64: 0"},        {100, true, "+2:01 0"},
      {2147483647, true, "+5:2147483647 0"},   {-1, true, "-1:01 0"},
  };
  for (const From& f : froms) {
    dec_rec out = make(7, 7, {7});
    int rc = f.viaint ? deccvint(f.v, &out) : deccvlong(f.v, &out);
    EXPECT_EQ(encrc(out, rc), f.want) << f.v;
  }
}

TEST(DecimalTest, IntegerConversionsAgainstOracle) {
  Gen g;
  std::vector<std::string> req, got;
  for (int i = 0; i < 3000; i++) {
    // Up to seven digits with exponents to 6 reach almost 10^12, so the sweep falls on both sides
    // of the 16-bit and 32-bit limits and includes fractions.
    dec_rec v = g.value(-2, 6, 7);
    if (i % 7 == 0) {  // near the 32-bit limits
      v = fromlong(g.uniform(0, 1) ? 2147483647 : -2147483647);
      // Adds or subtracts 0.01 to 0.99, which places the value less than one away from the limit,
      // on either side of it.
      dec_rec frac = make(g.uniform(0, 1), 0, {g.uniform(1, 99)});
      decadd(&v, &frac, &v);
    }
    for (const char* op : {"tolong", "toint"}) {
      req.push_back(std::string(op) + " " + enc(v));
      int32_t l = 0;
      int n = 0;
      int rc = strcmp(op, "tolong") == 0 ? dectolong(&v, &l) : dectoint(&v, &n);
      int64_t r = strcmp(op, "tolong") == 0 ? l : n;
      // On failure the integer holds no result, so a dash stands in its place and only the code is
      // compared.
      got.push_back((rc == 0 ? std::to_string(r) : std::string("-")) + " " + std::to_string(rc));
    }
    // Takes the raw 32 bits of the generator, so negative and large values are as common as
    // others; the oracle gets the same signed number.
    int32_t x = static_cast<int32_t>(g.rng());
    req.push_back("cvlong " + std::to_string(x));
    dec_rec out;
    int rc = deccvlong(x, &out);
    got.push_back(encrc(out, rc));
  }
  std::vector<std::string> want = oracle(req);
  for (size_t i = 0; i < req.size(); i++) EXPECT_EQ(got[i], want[i]) << req[i];
}

// A null result pointer makes the call return 0 with nothing to store, and a null operand pointer
// counts as a null value. The codes differ between routines: decround returns -1 for a null
// pointer, dectrunc and chkprec return 0.
TEST(DecimalTest, NullPointersDoNoHarm) {
  dec_rec a = fromlong(1);
  EXPECT_EQ(decadd(&a, &a, nullptr), 0);
  EXPECT_EQ(decdiv(&a, &a, nullptr), 0);
  dec_rec out;
  EXPECT_EQ(decmul(nullptr, &a, &out), 0);
  EXPECT_EQ(out.pos, -1);
  EXPECT_EQ(dectolong(&a, nullptr), 0);
  EXPECT_EQ(dectoint(&a, nullptr), 0);
  EXPECT_EQ(decround(nullptr, 2), -1);
  EXPECT_EQ(dectrunc(nullptr, 2), 0);
  EXPECT_EQ(chkprec(nullptr, 0x0502), 0);
  EXPECT_EQ(decprec(nullptr), 0);
  stdecimal(&a, nullptr, 3);
  EXPECT_EQ(lddecimal(nullptr, 3, nullptr), 0);
}

// Records not in normal form (a caller's own) never make a routine read or
// write outside them.
TEST(DecimalTest, RecordsOutOfNormalForm) {
  dec_rec lead = make(1, 2, {0, 0, 5});   // 5 with two leading zero digits
  dec_rec five = fromlong(5);
  dec_rec out;
  EXPECT_EQ(decdiv(&five, &lead, &out), 0);
  EXPECT_EQ(enc(out), "+2:01");  // 5 / 0.05
  dec_rec bad = make(1, 1, {5});
  // A negative count is treated as no digits, so the record adds as zero and the sum is 5.
  bad.ndgts = -3;
  EXPECT_EQ(decadd(&bad, &five, &out), 0);
  EXPECT_EQ(enc(out), "+1:05");
  // Only the first digit was set; the places after it still hold the 0xEE fill. The results
  // therefore have no meaningful value to compare, and the checks below ask only that the calls
  // return, with a code that is zero or negative.
  bad.ndgts = 1000;
  unsigned char p[18];
  stdecimal(&bad, p, 18);
  EXPECT_EQ(decmul(&bad, &bad, &out) <= 0, true);
  EXPECT_EQ(decdiv(&five, &bad, &out) <= 0, true);
}

}  // namespace
