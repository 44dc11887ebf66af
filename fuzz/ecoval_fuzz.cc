// Fuzzes the by-reference value entries with outside bytes as fields of
// arbitrary lengths (negative, zero, past 256): qualifier texts, DATETIME and
// INTERVAL text fields, %-formats and date pictures. Output fields are heap
// areas of exactly their length between guard bytes, so a write past a field
// is caught; a result is 0 or negative; a qualifier word that parses reads
// back through its text to itself.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "foreign/byref/eco.h"
#include "foreign/byref/ecoval.h"
#include "fuzz/support/fuzz_home.h"
#include "qvrrun/dates.h"
#include "qvrrun/locenv.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "values/locenv/xnvenv.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  qvr::fuzz::use_build_objects();
  valstateget();
  rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST);
  rt_qvr_putenv("CLIENT_LOCALE=en_US.8859-1");
  rt_qvr_putenv("DB_LOCALE=en_US.8859-1");
  xnv_envinit(XNV_CLIENT);
}

class Input {
 public:
  Input(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  int16_t word() { return static_cast<int16_t>(byte() << 8 | byte()); }
  // A field length: mostly within the bytes at hand, sometimes one no field
  // may have.
  int length() {
    uint8_t b = byte();
    if (b >= 0xF8) return 257 + (b - 0xF8);  // longer than any field
    if (b >= 0xF0) return -1 - (b - 0xF0);   // negative
    return b;
  }
  // A field of len bytes (the input's next bytes, then blanks); the area
  // holds at least one byte so that its address is valid.
  std::vector<char> field(int len) {
    std::vector<char> f(static_cast<size_t>(len > 0 ? len : 1), ' ');
    for (int i = 0; i < len && n_ > 0; ++i) f[static_cast<size_t>(i)] = static_cast<char>(byte());
    return f;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

// An output field of exactly len bytes between guards.
class Out {
 public:
  explicit Out(int len) : len_(len), buf_(static_cast<size_t>(len > 0 ? len : 0) + 2 * kGuard, '\x5A') {}
  char* data() { return buf_.data() + kGuard; }
  const int* len() const { return &len_; }
  ~Out() {
    for (size_t i = 0; i < kGuard; ++i) {
      check(buf_[i] == '\x5A');
      check(buf_[buf_.size() - 1 - i] == '\x5A');
    }
  }

 private:
  static constexpr size_t kGuard = 8;
  int len_;
  std::vector<char> buf_;
};

// A qualifier word that parses reads back through its text to itself (a
// start unit of fraction aside: its word depends on the end's digits).
void roundtrip(int type, int q) {
  if (TU_START(q) == TU_FRAC) return;
  char text[80];
  int n = rtudesc(type, q, text);
  check(n > 0 && n < 64);
  text[n] = '\0';
  int back = 0;
  check(qvr::eco::qualparse(text, type, &back) == 0);
  check(back == q);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  Input in(data, size);
  const int op = in.byte() % 8;
  const int intv = in.byte() & 1;
  const int type = intv ? SQLINTERVAL : SQLDTIME;
  int rc = 1;

  switch (op) {
    case 0: {  // qualifier text, directly and through the entry
      int len = in.length();
      std::vector<char> f = in.field(len);
      std::string text(f.begin(), f.begin() + (len > 0 ? len : 0));
      int q = 0;
      int prc = qvr::eco::qualparse(text.c_str(), type, &q);
      check(prc <= 0);
      if (prc == 0) {
        check(TU_START(q) <= TU_END(q));
        if (memchr(text.data(), '\0', text.size()) == nullptr) roundtrip(type, q);
      }
      int word = 0x7777;
      ECO_IQU(&intv, f.data(), &len, &word, &rc);
      check(rc <= 0);
      if (rc != 0) check(word == 0x7777);
      if (len >= 0 && len <= 256 && memchr(text.data(), '\0', text.size()) == nullptr) {
        check(rc == prc);
        if (rc == 0) check(word == q);
      }
      break;
    }
    case 1: {  // qualifier word to text
      int q = in.word();
      Out o(in.length() % 64);
      ECO_SQU(&intv, &q, o.data(), o.len(), &rc);
      check(rc <= 0);
      break;
    }
    case 2: {  // DATETIME minus DATETIME, DATETIME plus or minus INTERVAL
      int q1 = in.word(), q2 = in.word(), q3 = in.word();
      int l1 = in.length();
      std::vector<char> t1 = in.field(l1);
      int l2 = in.length();
      std::vector<char> t2 = in.field(l2);
      Out a(in.length() % 48), b(in.length() % 48), c(in.length() % 48);
      ECO_DTS(t1.data(), &l1, &q1, t2.data(), &l2, &q2, a.data(), a.len(), &q3, &rc);
      check(rc <= 0);
      rc = 1;
      ECO_DAI(t1.data(), &l1, &q1, t2.data(), &l2, &q2, b.data(), b.len(), &rc);
      check(rc <= 0);
      rc = 1;
      ECO_DSI(t1.data(), &l1, &q1, t2.data(), &l2, &q2, c.data(), c.len(), &rc);
      check(rc <= 0);
      break;
    }
    case 3: {  // extension
      int q1 = in.word(), q2 = in.word();
      int l = in.length();
      std::vector<char> t = in.field(l);
      Out o(in.length() % 48);
      if (intv) {
        ECO_INX(t.data(), &l, &q1, o.data(), o.len(), &q2, &rc);
      } else {
        ECO_DTX(t.data(), &l, &q1, o.data(), o.len(), &q2, &rc);
      }
      check(rc <= 0);
      break;
    }
    case 4: {  // INTERVAL and number items
      int q1 = in.word(), q2 = in.word();
      int l1 = in.length();
      std::vector<char> t1 = in.field(l1);
      int l2 = in.length();
      std::vector<char> t2 = in.field(l2);
      std::vector<char> num = in.field(10);
      Out o(in.length() % 48);
      ECO_IMN(t1.data(), &l1, &q1, num.data(), o.data(), o.len(), &q2, &rc);
      check(rc <= 0);
      rc = 1;
      ECO_IDN(t1.data(), &l1, &q1, num.data(), o.data(), o.len(), &q2, &rc);
      check(rc <= 0);
      rc = 1;
      ECO_IDI(t1.data(), &l1, &q1, t2.data(), &l2, &q2, num.data(), &rc);
      check(rc <= 0);
      break;
    }
    case 5:
    case 6: {  // %-format conversions both ways
      int q = in.word();
      int l = in.length();
      std::vector<char> t = in.field(l);
      int fl = in.length();
      std::vector<char> f = in.field(fl);
      Out o(in.length() % 64);
      if (op == 5) {
        (intv ? ECO_INCVASC : ECO_DTCVASC)(t.data(), &l, f.data(), &fl, o.data(), o.len(), &q, &rc);
      } else {
        (intv ? ECO_INTOASC : ECO_DTTOASC)(t.data(), &l, &q, f.data(), &fl, o.data(), o.len(), &rc);
      }
      check(rc <= 0);
      break;
    }
    default: {  // date pictures both ways
      int32_t d = static_cast<int32_t>(static_cast<uint32_t>(in.word()) << 16 | static_cast<uint16_t>(in.word()));
      int pl = in.length();
      std::vector<char> pic = in.field(pl);
      int tl = in.length();
      std::vector<char> text = in.field(tl);
      Out o(in.length() % 64);
      ECO_FMT(&d, pic.data(), &pl, o.data(), o.len(), &rc);
      check(rc <= 0);
      int32_t out = 0;
      rc = 1;
      ECO_DEF(&out, pic.data(), &pl, text.data(), &tl, &rc);
      check(rc <= 0);
      rc = 1;
      ECO_STR(text.data(), &tl, &out, &rc);
      check(rc <= 0);
      break;
    }
  }
  return 0;
}
