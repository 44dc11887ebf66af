// DATETIME and INTERVAL arithmetic against Python: 100,000 random cases per
// operation from tests/oracles/dtarith_oracle.py (datetime and timedelta
// for the calendar, decimal for counts, fractions for ratios), with a fixed
// seed and a fixed current time, compared value by value and code by code.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvrrun/dates.h"
#include "runtime/core/tls.h"
#include "values/time/dtansi.h"
#include "values/time/dtcur.h"

namespace {

constexpr int kCases = 100000;
constexpr const char* kNow = "2023-06-15 10:20:30";

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> f;
  size_t from = 0;
  for (;;) {
    size_t bar = line.find('|', from);
    f.push_back(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) return f;
    from = bar + 1;
  }
}

int hex(const std::string& s) { return static_cast<int>(strtol(s.c_str(), nullptr, 16)); }

std::string dttext(const dec_rec& v, int q) {
  char b[qvr::DT_TEXTMAX];
  return rdtimestr(&v, q, b) == 0 ? b : "?";
}

std::string ivtext(const dec_rec& v, int q) {
  char b[qvr::DT_TEXTMAX];
  return rinvstr(&v, q, b) == 0 ? b : "?";
}

// Equal values: both null, or equal numbers (a zero's sign aside).
bool same(const dec_rec& a, const dec_rec& b) {
  if (qvr::decisnull(&a) || qvr::decisnull(&b)) return qvr::decisnull(&a) && qvr::decisnull(&b);
  if (a.ndgts == 0 && b.ndgts == 0) return true;
  return deccmp(&a, &b) == 0;
}

class DtArithOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(valstateget(), nullptr);
    std::string now = std::string(kNow) + ".00000";
    ASSERT_EQ(rstrdtime(now.c_str(), &now_, 0x130F), 0);
    setdtnow(&now_);
  }
  void TearDown() override { setdtnow(nullptr); }

  // Runs the oracle for op and hands every line's fields to check, which
  // returns an empty string when the library agrees and the difference
  // otherwise; the oracle must have written every case.
  template <typename Check>
  void run(const char* op, int seed, Check check) {
    std::string cmd = std::string("python3 '") + QVR_TEST_SRC + "/tests/oracles/dtarith_oracle.py' " + op + " " +
                      std::to_string(kCases) + " " + std::to_string(seed) + " '" + kNow + "'";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[512];
    int lines = 0, bad = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
      std::string s = line;
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      std::vector<std::string> fields = split(s);
      ASSERT_EQ(fields.size(), 7u) << s;
      ++lines;
      std::string why = check(fields);
      if (!why.empty() && ++bad <= 10) ADD_FAILURE() << op << " " << s << ": " << why;
    }
    EXPECT_EQ(pclose(f), 0);
    EXPECT_EQ(lines, kCases);
    EXPECT_EQ(bad, 0);
  }

  dec_rec now_;
};

// dtaddinv and dtsubinv: the datetime's text under its qualifier and the
// interval's under its own; the result under the datetime's qualifier.
std::string check_plus(const std::vector<std::string>& f, bool subtract) {
  dtime_rec d;
  intv_rec i;
  d.qual = static_cast<int16_t>(hex(f[0]));
  i.qual = static_cast<int16_t>(hex(f[2]));
  if (rstrdtime(f[1].c_str(), &d.value, d.qual) != 0) return "datetime text refused";
  if (rstrinv(f[3].c_str(), &i.value, i.qual) != 0) return "interval text refused";
  intv_rec before = i;
  dtime_rec out;
  int rc = subtract ? dtsubinv(&d, &i, &out) : dtaddinv(&d, &i, &out);
  if (memcmp(&before, &i, sizeof i) != 0) return "the interval changed";
  int want = atoi(f[5].c_str());
  if (rc != want) return "code " + std::to_string(rc) + ", got " + dttext(out.value, out.qual);
  if (out.qual != d.qual) return "qualifier changed";
  if (rc != 0) return qvr::decisnull(&out.value) ? "" : "no null result on error";
  dtime_rec w;
  if (rstrdtime(f[6].c_str(), &w.value, d.qual) != 0) return "result text refused";
  return same(out.value, w.value) ? "" : "got " + dttext(out.value, out.qual);
}

TEST_F(DtArithOracle, DatetimePlusInterval) {
  run("add", 6124, [](const std::vector<std::string>& f) { return check_plus(f, false); });
}

TEST_F(DtArithOracle, DatetimeMinusInterval) {
  run("subinv", 6125, [](const std::vector<std::string>& f) { return check_plus(f, true); });
}

// The verdict on an INTERVAL result: the code of field 5 and, on success,
// the value of field 6; "" when both agree, else what went wrong.
std::string ivverdict(const std::vector<std::string>& f, int rc, const intv_rec& out) {
  int want = atoi(f[5].c_str());
  if (rc != want) return "code " + std::to_string(rc) + ", got " + ivtext(out.value, out.qual);
  if (rc != 0) return qvr::decisnull(&out.value) ? "" : "no null result on error";
  dec_rec w;
  if (rstrinv(f[6].c_str(), &w, out.qual) != 0) return "result text refused";
  return same(out.value, w) ? "" : "got " + ivtext(out.value, out.qual);
}

TEST_F(DtArithOracle, DatetimeMinusDatetime) {
  run("sub", 6126, [](const std::vector<std::string>& f) -> std::string {
    dtime_rec a, b;
    a.qual = static_cast<int16_t>(hex(f[0]));
    b.qual = static_cast<int16_t>(hex(f[2]));
    if (rstrdtime(f[1].c_str(), &a.value, a.qual) != 0 || rstrdtime(f[3].c_str(), &b.value, b.qual) != 0)
      return "datetime text refused";
    intv_rec out;
    out.qual = static_cast<int16_t>(hex(f[4]));
    int rc = dtsub(&a, &b, &out);
    return ivverdict(f, rc, out);
  });
}

// invmuldbl and invdivdbl: the factor is a decimal text read as a double.
std::string check_scale(const std::vector<std::string>& f, bool divide) {
  intv_rec i, out;
  i.qual = static_cast<int16_t>(hex(f[0]));
  out.qual = static_cast<int16_t>(hex(f[2]));
  if (rstrinv(f[1].c_str(), &i.value, i.qual) != 0) return "interval text refused";
  double x = strtod(f[4].c_str(), nullptr);
  int rc = divide ? invdivdbl(&i, x, &out) : invmuldbl(&i, x, &out);
  return ivverdict(f, rc, out);
}

TEST_F(DtArithOracle, IntervalTimesNumber) {
  run("mul", 6127, [](const std::vector<std::string>& f) { return check_scale(f, false); });
}

TEST_F(DtArithOracle, IntervalDividedByNumber) {
  run("div", 6128, [](const std::vector<std::string>& f) { return check_scale(f, true); });
}

TEST_F(DtArithOracle, IntervalDividedByInterval) {
  run("ratio", 6129, [](const std::vector<std::string>& f) -> std::string {
    intv_rec a, b;
    a.qual = static_cast<int16_t>(hex(f[0]));
    b.qual = static_cast<int16_t>(hex(f[2]));
    if (rstrinv(f[1].c_str(), &a.value, a.qual) != 0 || rstrinv(f[3].c_str(), &b.value, b.qual) != 0)
      return "interval text refused";
    double r = 0;
    int rc = invdivinv(&a, &b, &r);
    int want = atoi(f[5].c_str());
    if (rc != want) return "code " + std::to_string(rc);
    if (rc != 0) return "";
    double w = strtod(f[6].c_str(), nullptr);
    // The quotient goes through 32 decimal digits and a text: a few ulps.
    if (fabs(r - w) > 8 * fabs(w) * 2.220446049250313e-16) return "got " + std::to_string(r);
    return "";
  });
}

}  // namespace
