// DECIMAL text both ways against Python's decimal module: random numeric
// texts through deccvasc, and the values kept through dececvt, decfcvt and
// dectoasc, with the expected results from tests/tools/dectext_oracle.py.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "qvrrun/values.h"
#include "tests/run/dectext_fixture.h"

namespace {

using dectest::canon;

struct Request {
  std::string text;
  int n, len, right;
};

// Random texts over the DECIMAL's range: 1 to 40 significant digits (runs
// of 9s and 0s now and then, where rounding carries), the point anywhere,
// leading zeros, a sign, and an exponent that keeps the value in range.
std::vector<Request> requests(int count) {
  std::mt19937 rng(20261227);
  auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<Request> out;
  while (static_cast<int>(out.size()) < count) {
    int nd = u(1, 40);
    std::string digits;
    int style = u(0, 5);
    for (int i = 0; i < nd; i++) {
      char c = static_cast<char>('0' + u(0, 9));
      if (style == 0) c = '9';
      if (style == 1 && i > 0) c = u(0, 3) == 0 ? static_cast<char>('0' + u(1, 9)) : '0';
      digits += c;
    }
    if (digits[0] == '0') digits[0] = static_cast<char>('1' + u(0, 8));
    if (u(0, 30) == 0) {
      digits = "0";
      nd = 1;
    }
    int point = u(0, nd);  // digits before the point
    int lead = u(0, 3) == 0 ? u(1, 6) : 0;
    std::string body = digits.substr(0, static_cast<size_t>(point));
    if (body.empty()) body = "0";
    std::string text = (u(0, 1) ? "-" : "") + std::string(static_cast<size_t>(lead), '0') + body;
    if (point < nd) text += "." + digits.substr(static_cast<size_t>(point));
    // The decimal exponent of 0.d1d2... is point + e; keep it in -128..126.
    int e = u(0, 2) == 0 ? 0 : u(-128 - point, 126 - point);
    if (digits == "0") e = 0;
    if (e != 0) text += "e" + std::to_string(e);
    Request r{text, u(0, 40), u(1, 45), u(-1, 20)};
    out.push_back(r);
  }
  return out;
}

std::vector<std::string> oracle(const std::vector<Request>& reqs) {
  char path[] = "/tmp/qvr-dectext-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  for (const Request& r : reqs) fprintf(f, "%s %d %d %d\n", r.text.c_str(), r.n, r.len, r.right);
  fclose(f);
  std::string cmd = std::string("python3 ") + QVR_TEST_SRC + "/tests/tools/dectext_oracle.py < " + path;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> out;
  char line[1024];
  while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  if (p != nullptr) pclose(p);
  unlink(path);
  EXPECT_EQ(out.size(), reqs.size()) << "the oracle did not answer every request";
  out.resize(reqs.size());
  return out;
}

std::string digits(const char* s, int decpt, int sign) {
  if (s == nullptr) return "null";
  return std::string(*s == '\0' ? "-" : s) + " " + std::to_string(decpt) + " " + std::to_string(sign);
}

TEST(DecTextOracle, RandomValuesBothWays) {
  const std::vector<Request> reqs = requests(20000);
  const std::vector<std::string> want = oracle(reqs);
  int bad = 0;
  for (size_t i = 0; i < reqs.size() && bad < 20; i++) {
    const Request& r = reqs[i];
    dec_rec v;
    int rc = deccvasc(r.text.c_str(), static_cast<int>(r.text.size()), &v);
    std::string got = canon(v);
    int decpt = 0, sign = 0;
    const char* e = dececvt(&v, r.n, &decpt, &sign);
    got += "|" + digits(e, decpt, sign);
    const char* f = decfcvt(&v, r.n, &decpt, &sign);
    got += "|" + digits(f, decpt, sign);
    std::string field(static_cast<size_t>(r.len), '#');
    int arc = dectoasc(&v, field.data(), r.len, r.right);
    got += "|" + field + "|" + std::to_string(arc);
    if (rc != 0 || got != want[i]) {
      ADD_FAILURE() << r.text << " n " << r.n << " len " << r.len << " right " << r.right
                    << " (rc " << rc << ")\n got  " << got << "\n want " << want[i];
      bad++;
    }
  }
}

}  // namespace
