// Fuzzes the comparison, matching, logic and date operators with value records of any
// type, precision word and contents (texts of the input's own bytes, in
// buffers of exactly their length): no operator may read past a text or a
// record, and a comparison that succeeds both ways must give opposite
// orders with the operands swapped, with = and <> disagreeing, and MATCHES
// and LIKE must disagree with their NOT forms.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "qvrrun/excmp.h"
#include "runtime/core/tls.h"
#include "values/expr/excmp.h"
#include "values/time/dtansi.h"
#include "values/time/dtcur.h"

namespace {

const int kTypes[] = {SQLCHAR, SQLSMINT, SQLINT,   SQLFLOAT, SQLSMFLOAT, SQLDECIMAL,  SQLSERIAL, SQLDATE,
                      SQLMONEY, SQLNULL, SQLDTIME, SQLBYTES, SQLTEXT,    SQLVCHAR,    SQLINTERVAL,
                      SQLNCHAR, SQLNVCHAR, 0x100 | SQLCHAR, 0x400 | SQLINT, 31};
constexpr size_t kNTypes = sizeof kTypes / sizeof kTypes[0];

bool istext(int type) {
  int c = type & 0x1F;
  return c == SQLCHAR || c == SQLVCHAR || c == SQLNCHAR || c == SQLNVCHAR;
}

// True when a text value holds a byte outside ASCII.
bool highbytes(const value_rec& v) {
  if (!istext(v.type) || v.v.s.text == nullptr) return false;
  for (int i = 0; i < v.v.s.textlen; ++i)
    if (static_cast<unsigned char>(v.v.s.text[i]) >= 0x80) return true;
  return false;
}

// Reads one record: a header of 5 bytes (type, indicator, prec), then for a
// text a length byte and that many bytes into its own buffer, else 22 bytes
// of contents.
struct Reader {
  const uint8_t* p;
  size_t n;
  std::vector<std::vector<char>> texts;

  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  value_rec record() {
    value_rec v;
    memset(&v, 0, sizeof v);
    v.type = static_cast<int16_t>(kTypes[byte() % kNTypes]);
    v.ind = (byte() & 7) == 0 ? -1 : 0;
    v.prec = static_cast<uint16_t>(byte() << 8 | byte());
    byte();
    if (istext(v.type)) {
      size_t len = byte();
      if (len > n) len = n;
      texts.emplace_back(p, p + len);
      p += len;
      n -= len;
      v.v.s.text = texts.back().empty() ? nullptr : texts.back().data();
      v.v.s.textlen = static_cast<int16_t>(len);
    } else {
      unsigned char raw[sizeof(dec_rec)] = {0};
      for (unsigned char& c : raw) c = byte();
      memcpy(&v.v, raw, sizeof raw);
    }
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (valstateget() == nullptr) return 0;
  static dec_rec now;
  static bool fixed = rstrdtime("2024-02-29 13:14:15.00000", &now, 0x130F) == 0;
  if (fixed) setdtnow(&now);
  Reader in{data, size, {}};
  in.texts.reserve(4);
  value_rec a = in.record(), b = in.record(), c = in.record();
  value_rec r;

  value_rec k1, k2, eq, ne;
  memset(&k1, 0, sizeof k1);
  memset(&k2, 0, sizeof k2);
  memset(&eq, 0, sizeof eq);
  memset(&ne, 0, sizeof ne);
  int rc1 = excmp(99, &a, &b, &k1);
  int rc2 = excmp(99, &b, &a, &k2);
  if (rc1 == 0 && rc2 == 0 && k1.ind == 0 && k2.ind == 0 && k1.v.ival != -k2.v.ival) {
    fprintf(stderr, "order not reversed: a type %d prec %x b type %d prec %x k1 %d k2 %d\n", a.type, a.prec, b.type, b.prec, k1.v.ival, k2.v.ival);
    if (istext(a.type)) fprintf(stderr, "a '%.*s'\n", a.v.s.textlen, a.v.s.text ? a.v.s.text : "");
    if (istext(b.type)) fprintf(stderr, "b '%.*s'\n", b.v.s.textlen, b.v.s.text ? b.v.s.text : "");
    abort();
  }
  if (excmpeq(&a, &b, &eq) == 0 && excmpne(&a, &b, &ne) == 0 && eq.ind == 0 && eq.v.ival == ne.v.ival) abort();
  for (int code = EXOP_LE; code <= EXOP_GT; ++code) excmp(code, &a, &b, &r);

  // MATCHES and LIKE: the NOT form gives the opposite unless a character
  // the locale cannot read made both false.
  int escape = in.byte();
  for (int code : {EXOP_MATCHES, EXOP_LIKE}) {
    value_rec m, nm;
    memset(&m, 0, sizeof m);
    memset(&nm, 0, sizeof nm);
    int r1 = exescmatch(code, &a, &b, &m, escape);
    int r2 = exescmatch(code + 1, &a, &b, &nm, escape);
    if (r1 == 0 && r2 == 0 && m.ind == 0 && m.v.ival == nm.v.ival && (m.v.ival != 0 || (!highbytes(a) && !highbytes(b))))
      abort();
    excmp(code, &a, &b, &r);
  }

  value_rec x = a, y = b;
  exand(&x, &y, &r);
  x = a, y = b;
  exor(&x, &y, &r);
  x = a;
  exnot(&x, &r);
  x = c;
  cvtosmint(&x);
  exisnull(&a, &r);

  for (int code = EXOP_DAY; code <= EXOP_YEAR; ++code) exxmdy(code, &a, &r);
  exwkday(&a, &r);
  extodate(&a, &r);
  exmdy(&a, &b, &c, &r);
  value_rec q;
  memset(&q, 0, sizeof q);
  q.type = SQLINT;
  q.v.ival = b.prec;
  exextend(&a, &q, &r);
  exunits(&a, &q, &r);
  excurrent(&q, &r);
  setdtnow(nullptr);
  return 0;
}
