// COBOL host items: display-numeric items in their sign forms, packed items
// and binary items, moved to and from value records.
#include "foreign/cobol/cobitem.h"

#include <stdint.h>
#include <string.h>

#include "qvrrun/types.h"
#include "qvrrun/values.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "values/conv/hostconv.h"

namespace {

enum : int {
  kOutUnknown = -22245,
  kInTooLong = -22246,
  kInUnknown = -22247,
  kInPackedTooLong = -22250,
  kInDisplayText = -22251,
  kInPackedText = -22252,
  kInNoValue = -22253,
  kOutNoDigits = -22262,
  kOutNotNumeric = -22263,
  kBinaryDigits = -22282,
  kOutNoFit = -22283,
};

enum : int { kSignPlus = 1, kSignMinus = 2, kSignNone = 3 };

// The sign state is kept in the thread's value state: the conversions of one
// thread never see another's. Without that state the conversions go on and
// only the state is not kept.
void setsign(int s) {
  valstate* vs = valstateget();
  if (vs != nullptr) vs->cobsign = s;
}

// Longest item of the display and packed codes, and the digit text of a value.
constexpr int kWorkMax = 256;
constexpr int kDigitField = 255;

// Display layouts: mode 0 no sign (negative refused), 1 sign on the last
// digit, 2 sign on the first digit, 3 separate last byte, 4 separate first
// byte.
int displaymode(int code) {
  switch (code) {
    case 210: return 0;
    case 201: case 203: case 213: case 215: case 221: case 223: return 1;
    case 202: case 212: case 214: case 222: return 2;
    case 205: case 211: case 225: return 3;
    case 204: case 224: return 4;
    default: return -1;
  }
}

bool ispacked(int code) { return code >= 206 && code <= 208; }

bool isbinary(int code) { return (code >= 217 && code <= 220) || (code >= 235 && code <= 238); }
bool binsigned(int code) { return code == 218 || code == 220 || code == 236 || code == 238; }
bool binnative(int code) { return code == 219 || code == 220 || code == 237 || code == 238; }

// Bytes of a binary item of the given declared digits; 0 when there is none.
int binbytes(int code, int digits) {
  struct row { int maxdigits, bytes; };
  static const row unsigned_rows[] = {{2, 1}, {4, 2}, {7, 3}, {9, 4}, {12, 5}, {14, 6}, {16, 7}, {18, 8}};
  static const row signed_rows[] = {{2, 1}, {4, 2}, {6, 3}, {9, 4}, {11, 5}, {14, 6}, {16, 7}, {18, 8}};
  static const row wide_rows[] = {{4, 2}, {9, 4}, {18, 8}};
  const row* rows;
  size_t n;
  if (code >= 235) {
    rows = wide_rows;
    n = sizeof wide_rows / sizeof wide_rows[0];
  } else if (binsigned(code)) {
    rows = signed_rows;
    n = sizeof signed_rows / sizeof signed_rows[0];
  } else {
    rows = unsigned_rows;
    n = sizeof unsigned_rows / sizeof unsigned_rows[0];
  }
  for (size_t i = 0; i < n; i++) {
    if (rows[i].maxdigits >= digits) return rows[i].bytes;
  }
  return 0;
}

bool littleendian() {
  const uint16_t probe = 0x0102;
  unsigned char first;
  memcpy(&first, &probe, 1);
  return first == 2;
}

// 10^e as a DECIMAL, 0 <= e <= 18.
dec_rec powten(int e) {
  dec_rec d;
  d.pos = 1;
  d.ndgts = 1;
  d.dgts[0] = static_cast<unsigned char>(e % 2 == 0 ? 1 : 10);
  d.exp = static_cast<int16_t>(e / 2 + 1);
  return d;
}

// The digits of a value with s decimal places, without sign and point, into
// out (at most kDigitField digits); *sign and the thread's sign state get
// its sign. *null is set when the value
// came out null. Returns 0 or the error number.
int digitstring(const value_rec* v, int s, char* out, int* n, bool* null, int* sign) {
  *sign = kSignNone;
  setsign(kSignNone);
  *n = 0;
  *null = false;
  if ((v->type & 0x1F) > SQLMONEY) return kOutNotNumeric;
  dec_rec d;
  int rc = todecimal(v, &d);
  if (rc != 0) return rc;
  if (qvr::decisnull(&d)) {
    *null = true;
    return 0;
  }
  char text[kDigitField + 1];
  if (dectoasc(&d, text, kDigitField, s) != 0) return kOutNoDigits;
  text[kDigitField] = '\0';
  // A value too long for fixed-point text comes back in exponent form,
  // which has no digit string.
  if (memchr(text, 'e', kDigitField) != nullptr || memchr(text, 'E', kDigitField) != nullptr) {
    return kOutNoDigits;
  }
  int i = 0;
  if (text[0] == '-') {
    *sign = kSignMinus;
    i = 1;
  } else if (text[0] == '+') {
    *sign = kSignPlus;
    i = 1;
  }
  for (; i < kDigitField && text[i] != ' ' && text[i] != '\0'; i++) {
    if (text[i] >= '0' && text[i] <= '9') out[(*n)++] = text[i];
  }
  setsign(*sign);
  return 0;
}

// Ends an output conversion: the status takes a failure.
int outresult(int rc) {
  if (rc != 0) sqsetcode(rc);
  return rc;
}

// Ends an input conversion: the value library's error number and the status
// take a failure.
int inresult(int rc) {
  if (rc != 0) {
    settoerrno(rc);
    sqsetcode(rc);
  }
  return rc;
}

// The zones and sign marks of the display and packed codes over the L bytes
// already holding digit values.
void zonepass(int code, unsigned char* p, int len, bool negative) {
  if (len <= 0) return;
  unsigned char* first = p;
  unsigned char* last = p + len - 1;
  auto zone = [&](unsigned char z, unsigned char* from, unsigned char* to) {
    for (unsigned char* q = from; q <= to; q++) *q = static_cast<unsigned char>(*q | z);
  };
  switch (code) {
    case 201: zone(0xF0, first, last); break;
    case 202:
      zone(0xF0, first + 1, last);
      *first = static_cast<unsigned char>(*first | (negative ? 0xD0 : 0xC0));
      break;
    case 203:
      zone(0xF0, first, last - 1);
      *last = static_cast<unsigned char>(*last | (negative ? 0xD0 : 0xC0));
      break;
    case 204:
      zone(0xF0, first + 1, last);
      *first = negative ? 0x60 : 0x4E;
      break;
    case 205:
      zone(0xF0, first, last - 1);
      *last = negative ? 0x60 : 0x4E;
      break;
    case 206: *last = static_cast<unsigned char>(*last | 0x0F); break;
    case 207: *last = static_cast<unsigned char>(*last | (negative ? 0x0D : 0x0C)); break;
    case 211: *last = negative ? 0x0D : 0x0C; break;
    case 212: case 213: {
      zone(0x30, first, last);
      unsigned char* c = code == 212 ? first : last;
      if (*c == '0') {
        *c = negative ? '}' : '{';
      } else if (*c >= '1' && *c <= '9') {
        *c = static_cast<unsigned char>(*c + (negative ? 0x19 : 0x10));
      }
      break;
    }
    case 214: case 215:
      zone(0x30, first, last);
      if (negative) {
        unsigned char* c = code == 214 ? first : last;
        *c = static_cast<unsigned char>(*c + 0x40);
      }
      break;
    case 221: zone(0x30, first, last); break;
    case 222: case 223:
      zone(0x30, first, last);
      if (negative) {
        unsigned char* c = code == 222 ? first : last;
        *c = static_cast<unsigned char>(*c - 0x10);
      }
      break;
    case 224:
      zone(0x30, first + 1, last);
      *first = negative ? '-' : '+';
      break;
    case 225:
      zone(0x30, first, last - 1);
      *last = negative ? '-' : '+';
      break;
    default: break;
  }
}

int displayout(const value_rec* v, unsigned char* p, int code, int len, int scale, short* ind) {
  int mode = displaymode(code);
  char digits[kDigitField];
  int n;
  bool null;
  int sign;
  int rc = digitstring(v, scale, digits, &n, &null, &sign);
  if (rc != 0) return rc;
  *ind = static_cast<short>(null ? -1 : 0);
  bool sepsign = mode == 3 || mode == 4;
  int need = n + (sepsign ? 1 : 0);
  if (len > 0 && len < need && *ind == 0) *ind = static_cast<short>(need);
  // An item with no room for a digit (and its separate sign) is left as it is.
  if (len < (sepsign ? 2 : 1)) {
    if (len <= 0 && *ind == 0) *ind = static_cast<short>(need);
    return kOutNoFit;
  }
  memset(p, 0, static_cast<size_t>(len));
  int room = sepsign ? len - 1 : len;
  int end = mode == 3 ? len - 1 : len;  // one past the last digit byte
  int keep = n < room ? n : room;
  for (int i = 0; i < keep; i++) {
    p[end - keep + i] = static_cast<unsigned char>(digits[n - keep + i] - '0');
  }
  bool negative = sign == kSignMinus;
  rc = keep < n || (mode == 0 && negative) ? kOutNoFit : 0;
  zonepass(code, p, len, negative);
  return rc;
}

int packedout(const value_rec* v, unsigned char* p, int code, int len, int scale, short* ind) {
  char digits[kDigitField];
  int n;
  bool null;
  int sign;
  int rc = digitstring(v, scale, digits, &n, &null, &sign);
  if (rc != 0) return rc;
  *ind = static_cast<short>(null ? -1 : 0);
  bool negative = sign == kSignMinus;
  if (code == 208 && negative) return kOutNoFit;
  int t = v->type & 0x1F;
  int first = 0;
  if ((t == SQLDECIMAL || t == SQLMONEY) && v->v.dec.exp <= 0 && n > 0 && digits[0] == '0') first = 1;
  int signnib = code == 208 ? 0 : 1;
  int nibbles = n - first + signnib;
  int bytes = (nibbles + 1) / 2;
  if (len < 1) {
    if (*ind == 0) *ind = static_cast<short>(bytes);
    return kOutNoFit;
  }
  memset(p, 0, static_cast<size_t>(len));
  // The nibbles right-aligned in 2 x bytes positions: a pad nibble first
  // when their count is odd, the sign nibble (filled in later) last.
  unsigned char nib[2 * kWorkMax];
  int total = 2 * bytes;
  memset(nib, 0, static_cast<size_t>(total));
  int at = total - nibbles;
  for (int i = first; i < n; i++) nib[at++] = static_cast<unsigned char>(digits[i] - '0');
  int stored = bytes;
  int skip = 0;
  if (len < bytes) {
    rc = kOutNoFit;
    stored = len;
    skip = 2 * (bytes - len);
  }
  unsigned char* q = p + (len - stored);
  for (int i = 0; i < stored; i++) {
    q[i] = static_cast<unsigned char>((nib[skip + 2 * i] << 4) | nib[skip + 2 * i + 1]);
  }
  zonepass(code, p, len, negative);
  return rc;
}

// The magnitude of an integral DECIMAL as 64 bits; false when it does not
// fit them.
bool decmagnitude(const dec_rec* d, uint64_t* out) {
  uint64_t m = 0;
  if (d->ndgts == 0) {
    *out = 0;
    return true;
  }
  // Integral after rounding, so the exponent covers every digit.
  if (d->exp < d->ndgts || d->exp > 10) return false;
  for (int i = 0; i < d->exp; i++) {
    unsigned dg = i < d->ndgts ? d->dgts[i] : 0;
    if (m > (UINT64_MAX - dg) / 100) return false;
    m = m * 100 + dg;
  }
  *out = m;
  return true;
}

int binaryout(const value_rec* v, unsigned char* p, int code, int digits, int scale, short* ind) {
  dec_rec d;
  int rc = todecimal(v, &d);
  if (rc != 0) return rc;
  if (qvr::decisnull(&d)) {
    *ind = -1;
    return 0;
  }
  *ind = 0;
  int n = digits > 18 || digits < scale ? 0 : binbytes(code, digits);
  if (n == 0) return kBinaryDigits;
  if (scale > 0) {
    dec_rec ten = powten(scale);
    rc = decmul(&d, &ten, &d);
    if (rc != 0) return kOutNoFit;
  }
  bool negative = d.pos == 0 && d.ndgts > 0;
  bool sgn = binsigned(code);
  if (negative && !sgn) return kOutNoFit;
  d.pos = 1;
  decround(&d, 0);
  uint64_t m;
  if (!decmagnitude(&d, &m)) return kOutNoFit;
  if (m == 0) negative = false;
  unsigned bits = 8u * static_cast<unsigned>(n);
  if (sgn) {
    // The field holds -2^(bits-1) .. 2^(bits-1) - 1.
    uint64_t top = uint64_t{1} << (bits - 1);
    if (m > top || (m == top && !negative)) return kOutNoFit;
  }
  uint64_t w = negative ? ~m + 1 : m;
  bool le = littleendian();
  for (int i = 0; i < n; i++) {
    // i counts bytes from the least significant one.
    unsigned char b = static_cast<unsigned char>(w >> (8 * i));
    int pos = binnative(code) && le ? i : n - 1 - i;
    p[pos] = b;
  }
  if (bits < 64) {
    uint64_t rest = w >> bits;
    uint64_t want = negative ? (UINT64_MAX >> bits) : 0;
    if (rest != want) return kOutNoFit;
  }
  return 0;
}

// Makes v a null DECIMAL of precision word w.
void setnulldec(value_rec* v, int w) {
  dec_rec d;
  qvr::decsetnull(&d);
  short ind = -1;
  rcvarval(&d, CDECIMALTYPE, v, w, &ind);
}

// A DECIMAL from k decimal digit values (0-9) of which the last s are
// decimals. Returns 0 or the normalisation's error.
int decfromdigits(const unsigned char* dg, int k, int s, bool negative, dec_rec* out) {
  // Pad on the left so the integer digits pair up (and are not negative in
  // count), and on the right so the fraction does.
  int ip = k - s;
  int left = 0;
  if (ip < 0) left = -ip;
  if ((ip + left) % 2 != 0) left++;
  int total = left + k;
  if (total % 2 != 0) total++;
  unsigned char pairs[(2 * kWorkMax + 2 * kWorkMax + 4) / 2];
  int npairs = total / 2;
  for (int i = 0; i < npairs; i++) {
    int a = 2 * i - left, b = 2 * i + 1 - left;
    int hi = a >= 0 && a < k ? dg[a] : 0;
    int lo = b >= 0 && b < k ? dg[b] : 0;
    pairs[i] = static_cast<unsigned char>(hi * 10 + lo);
  }
  return decnorm(out, negative ? 0 : 1, (ip + left) / 2, pairs, npairs);
}

int displayin(const unsigned char* item, int code, value_rec* v, int len, int scale, short* ind) {
  if (len < 0 || len >= kWorkMax) return kInTooLong;
  unsigned char buf[kWorkMax];
  memcpy(buf, item, static_cast<size_t>(len));
  int sign = kSignNone;
  int mode = displaymode(code);
  unsigned char* first = buf;
  unsigned char* last = buf + len - 1;
  if (len > 0) {
    switch (code) {
      case 202: case 203: {
        unsigned char* c = code == 202 ? first : last;
        sign = (*c & 0xF0) == 0xD0 ? kSignMinus : kSignPlus;
        break;
      }
      case 204: case 224: case 205: case 225: case 211: {
        unsigned char* c = mode == 4 ? first : last;
        unsigned char minus = code == 211 ? 0x0D : (code == 204 || code == 205 ? 0x60 : '-');
        sign = *c == minus ? kSignMinus : kSignPlus;
        break;
      }
      case 212: case 213: {
        unsigned char* c = code == 212 ? first : last;
        if (*c >= 'A' && *c <= 'I') {
          sign = kSignPlus;
          *c = static_cast<unsigned char>(*c - 0x10);
        } else if (*c >= 'J' && *c <= 'R') {
          sign = kSignMinus;
          *c = static_cast<unsigned char>(*c - 0x19);
        } else if (*c == '{') {
          sign = kSignPlus;
          *c = '0';
        } else if (*c == '}') {
          sign = kSignMinus;
          *c = '0';
        }
        break;
      }
      case 214: case 215: {
        unsigned char* c = code == 214 ? first : last;
        sign = *c >= 'p' && *c <= 'y' ? kSignMinus : kSignPlus;
        break;
      }
      case 222: case 223: {
        unsigned char* c = code == 222 ? first : last;
        sign = *c >= ' ' && *c <= ')' ? kSignMinus : kSignPlus;
        break;
      }
      default: break;
    }
  }
  setsign(sign);
  if (ind != nullptr && *ind < 0) {
    setnulldec(v, scale);
    return 0;
  }
  int from = mode == 4 ? 1 : 0;
  int to = mode == 3 ? len - 1 : len;
  unsigned char dg[kWorkMax];
  int k = 0;
  for (int i = from; i < to; i++) {
    // The zone goes; what is left must be a digit.
    unsigned char d = buf[i] & 0x0F;
    if (d > 9) return kInDisplayText;
    dg[k++] = d;
  }
  bool negative = sign == kSignMinus;
  dec_rec d;
  if (k == 0) {
    // No digit: an empty text is a null DECIMAL, a lone sign no number.
    if (negative) return kInDisplayText;
    qvr::decsetnull(&d);
  } else if (decfromdigits(dg, k, scale, negative, &d) != 0) {
    return kInDisplayText;
  }
  if (rcvarval(&d, CDECIMALTYPE, v, scale, nullptr) != 0) return kInNoValue;
  return 0;
}

int packedin(const unsigned char* item, int code, value_rec* v, int len, int scale, short* ind) {
  if (len < 0 || len >= kWorkMax) return kInTooLong;
  setsign(kSignNone);
  if (len >= kWorkMax / 2) return kInPackedTooLong;
  bool negative = code == 207 && len > 0 && (item[len - 1] & 0x0F) == 0x0D;
  setsign(negative ? kSignMinus : kSignPlus);
  if (ind != nullptr && *ind < 0) {
    setnulldec(v, scale);
    return 0;
  }
  int nibbles = 2 * len - (code == 208 ? 0 : 1);
  unsigned char dg[kWorkMax];
  int k = 0;
  for (int i = 0; i < nibbles; i++) {
    unsigned char b = item[i / 2];
    unsigned char d = i % 2 == 0 ? b >> 4 : b & 0x0F;
    if (d > 9) return kInPackedText;
    dg[k++] = d;
  }
  dec_rec d;
  if (k == 0) {
    if (negative) return kInPackedText;
    qvr::decsetnull(&d);
  } else if (decfromdigits(dg, k, scale, negative, &d) != 0) {
    return kInPackedText;
  }
  if (rcvarval(&d, CDECIMALTYPE, v, scale, nullptr) != 0) return kInNoValue;
  return 0;
}

int binaryin(const unsigned char* item, int code, value_rec* v, int digits, int scale, short* ind) {
  if (ind != nullptr && *ind < 0) {
    setnulldec(v, (digits << 8) | scale);
    return 0;
  }
  int n = digits > 18 || digits < scale ? 0 : binbytes(code, digits);
  if (n == 0) return kBinaryDigits;
  bool le = littleendian();
  uint64_t w = 0;
  for (int i = 0; i < n; i++) {
    // i counts from the most significant byte.
    int pos = binnative(code) && le ? n - 1 - i : i;
    w = (w << 8) | item[pos];
  }
  unsigned bits = 8u * static_cast<unsigned>(n);
  bool negative = false;
  if (binsigned(code) && bits < 64 && (w >> (bits - 1)) != 0) w |= ~uint64_t{0} << bits;
  if (binsigned(code) && (w >> 63) != 0) {
    negative = true;
    w = ~w + 1;  // magnitude; 2^63 stays 2^63
  }
  if (scale == 0 && w < (uint64_t{1} << 31)) {
    int32_t x = static_cast<int32_t>(w);
    if (negative) x = -x;
    if (rcvarval(&x, CLONGTYPE, v, 0, nullptr) != 0) return kInNoValue;
    return 0;
  }
  unsigned char dg[20];
  int k = 0;
  char text[24];
  int tn = 0;
  do {
    text[tn++] = static_cast<char>(w % 10);
    w /= 10;
  } while (w != 0);
  while (tn > 0) dg[k++] = static_cast<unsigned char>(text[--tn]);
  dec_rec d;
  if (decfromdigits(dg, k, scale, negative, &d) != 0) return kInNoValue;
  if (rcvarval(&d, CDECIMALTYPE, v, (digits << 8) | scale, nullptr) != 0) return kInNoValue;
  return 0;
}

// The fixed-width integer and floating-point codes: 216 (4-byte
// big-endian), 227-232 and 242 (2 or 4 bytes by length), 241 (double).
bool isfixed(int code) { return code == 216 || (code >= 227 && code <= 232) || code == 241 || code == 242; }

enum : int {
  kOutLength = -22249,
  kInShort = -22257,
  kInNativeInt = -22258,
  kInBigInt = -22259,
  kInLength = -22260,
};

void putbig(unsigned char* p, uint32_t x, int n) {
  for (int i = 0; i < n; i++) p[i] = static_cast<unsigned char>(x >> (8 * (n - 1 - i)));
}

uint32_t getbig(const unsigned char* p, int n) {
  uint32_t x = 0;
  for (int i = 0; i < n; i++) x = (x << 8) | p[i];
  return x;
}

int fixedout(const value_rec* v, unsigned char* p, int code, int len, short* ind) {
  *ind = 0;
  if (code == 216) {
    int x = 0;
    int rc = rvalcvar(v, &x, CINTTYPE, 0, nullptr);
    if (rc != 0) return rc;
    putbig(p, static_cast<uint32_t>(x), 4);
    return 0;
  }
  if (code == 241) {
    double x = 0;
    int rc = rvalcvar(v, &x, CDOUBLETYPE, 0, nullptr);
    if (rc != 0) return rc;
    memcpy(p, &x, sizeof x);
    return 0;
  }
  if (len != 2 && len != 4) return kOutLength;
  int64_t x;
  bool wide = code >= 229 && code <= 232 && (v->type & 0x1F) != SQLSMINT;
  x = wide ? tolong(v) : toint(v);
  int rc = gettoerrno();
  if (rc != 0) return rc;
  if (code == 227 || code == 228 || code == 231 || code == 232) x = x < 0 ? -x : x;
  if (code == 242 || code == 227 || code == 228) {
    if (len == 2) {
      int16_t h = static_cast<int16_t>(x);
      memcpy(p, &h, sizeof h);
    } else {
      int32_t w = static_cast<int32_t>(x);
      memcpy(p, &w, sizeof w);
    }
    return 0;
  }
  putbig(p, static_cast<uint32_t>(x), len);
  return 0;
}

int fixedin(const unsigned char* p, int code, value_rec* v, int len, short* ind) {
  if (ind != nullptr && *ind < 0) {
    int type = code == 241 ? CDOUBLETYPE : (code != 216 && len == 2 ? CSHORTTYPE : CLONGTYPE);
    rcvarval(nullptr, type, v, 0, ind);
    return 0;
  }
  if (code == 216) {
    int32_t x = static_cast<int32_t>(getbig(p, 4));
    return rcvarval(&x, CLONGTYPE, v, 0, ind) != 0 ? kInBigInt : 0;
  }
  if (code == 241) {
    double x;
    memcpy(&x, p, sizeof x);
    return rcvarval(&x, CDOUBLETYPE, v, 0, ind) != 0 ? kInNoValue : 0;
  }
  if (len != 2 && len != 4) return kInLength;
  bool native = code == 227 || code == 228 || code == 242;
  bool absolute = code == 227 || code == 228 || code == 231 || code == 232;
  int64_t x;
  if (len == 2) {
    int16_t h;
    if (native) {
      memcpy(&h, p, sizeof h);
    } else {
      h = static_cast<int16_t>(getbig(p, 2));
    }
    x = h;
  } else {
    int32_t w;
    if (native) {
      memcpy(&w, p, sizeof w);
    } else {
      w = static_cast<int32_t>(getbig(p, 4));
    }
    x = w;
  }
  if (absolute && x < 0) x = -x;
  if (len == 2) {
    // Beyond a SMALLINT once made positive: -32768 has no absolute value.
    if (x > INT16_MAX) return kInShort;
    int16_t h = static_cast<int16_t>(x);
    return rcvarval(&h, CSHORTTYPE, v, 0, ind) != 0 ? kInShort : 0;
  }
  int fail = native ? kInNativeInt : kInBigInt;
  if (x > INT32_MAX) return fail;
  int32_t w = static_cast<int32_t>(x);
  return rcvarval(&w, CLONGTYPE, v, 0, ind) != 0 ? fail : 0;
}

// The character codes and the date code.
bool istext(int code) { return code == 226 || code == 233 || code == 234 || code == 240; }

enum : int {
  kOutDate = -22248,
  kInDateLong = -22254,
  kInDateText = -22255,
  kInDateValue = -22256,
  kInTextLong = -1279,
};

const char kDatePicture[] = "mm/dd/yyyy";
constexpr int kDateLen = 10;

// The thread's area for the text of a code 240 item, valid until its next
// conversion; made on first use, freed with the thread's value state.
char* textarea() {
  valstate* vs = valstateget();
  if (vs == nullptr) return nullptr;
  if (vs->cobtext == nullptr) vs->cobtext = static_cast<char*>(cx_malloc(kWorkMax + 1));
  return vs->cobtext;
}
// The text of a CHAR value made from an item whose first byte is NUL.
const char kEmpty[] = "";

bool holdstext(const value_rec* v) {
  int t = v->type & 0x1F;
  return t == SQLCHAR || t == SQLVCHAR || t == SQLNCHAR || t == SQLNVCHAR;
}

int textout(const value_rec* v, unsigned char* p, int code, int len, short* ind) {
  if (code == 226) {
    if (v->ind < 0) {
      *ind = -1;
      return 0;
    }
    *ind = 0;
    int32_t day = tolong(v);
    int rc = gettoerrno();
    if (rc != 0) return rc;
    char text[128];
    if (rfmtdate(day, kDatePicture, text) != 0) return kOutDate;
    if (len <= 0) return 0;
    if (len < kDateLen) {
      memcpy(p, text, static_cast<size_t>(len));
      *ind = kDateLen;
    } else {
      memcpy(p, text, kDateLen);
    }
    return 0;
  }
  if (v->ind < 0) {
    if (len > 0) memset(p, ' ', static_cast<size_t>(len));
    *ind = -1;
    return 0;
  }
  // The value's text: its own, or for other values their text form.
  const char* t;
  int tlen;
  char conv[kWorkMax + 1];
  if (holdstext(v)) {
    t = v->v.s.text == nullptr ? kEmpty : v->v.s.text;
    tlen = v->v.s.textlen < 0 ? 0 : v->v.s.textlen;
  } else {
    short cind = 0;
    int rc = rvalcvar(v, conv, CSTRINGTYPE, sizeof conv, &cind);
    if (rc != 0) return rc;
    t = conv;
    tlen = static_cast<int>(strlen(conv));
  }
  if (code == 234) {
    *ind = 0;
    while (tlen > 0 && t[tlen - 1] == ' ') tlen--;
    if (tlen > len) {
      if (len > 0) memcpy(p, t + tlen - len, static_cast<size_t>(len));
      *ind = static_cast<short>(tlen > INT16_MAX ? INT16_MAX : tlen);
    } else if (tlen > 0) {
      memset(p, ' ', static_cast<size_t>(len - tlen));
      memcpy(p + len - tlen, t, static_cast<size_t>(tlen));
    }
    return 0;
  }
  // 233 and 240: a blank-padded field of exactly len bytes. With no room
  // nothing is written and the indicator says how much was needed.
  if (len <= 0) {
    *ind = static_cast<short>(tlen > INT16_MAX ? INT16_MAX : tlen);
    return 0;
  }
  return rvalcvar(v, p, CFIXCHARTYPE, len, ind);
}

// A character value of the C type over len bytes at t; the bytes are not
// looked at (a first NUL does not make it null), so len may be 0 at the end
// of an item. A given indicator below 0 makes it null.
int charvalue(value_rec* v, char* t, int len, int ctype, short* ind) {
  if (ind != nullptr && *ind < 0) return rcvarval(nullptr, ctype, v, 0, ind);
  if (len > qvr::kValueTextMax) return qvr::sqlerr::kWidthTooSmall;
  memset(v, 0, sizeof *v);
  v->type = static_cast<int16_t>(rtosqltype(ctype));
  v->v.s.text = t;
  v->v.s.textlen = static_cast<int16_t>(len);
  return 0;
}

int textin(const unsigned char* item, int code, value_rec* v, int len, short* ind) {
  char* p = const_cast<char*>(reinterpret_cast<const char*>(item));
  char* empty = const_cast<char*>(kEmpty);
  if (ind != nullptr && *ind < 0) {
    // Null without reading the item.
    rcvarval(nullptr, code == 226 ? CLONGTYPE : CFIXCHARTYPE, v, 0, ind);
    return 0;
  }
  if (code == 226) {
    if (len < 0 || len > kDateLen) return kInDateLong;
    char text[kDateLen + 1];
    memcpy(text, item, static_cast<size_t>(len));
    text[len] = '\0';
    int32_t day = 0;
    if (rdefmtdate(&day, kDatePicture, text) != 0) return kInDateText;
    return rcvarval(&day, CLONGTYPE, v, 0, ind) != 0 ? kInDateValue : 0;
  }
  if (len < 0) len = 0;
  if (code == 233) {
    if (len > 0 && item[0] == '\0') return charvalue(v, empty, 1, CFIXCHARTYPE, ind);
    return charvalue(v, p, len, CFIXCHARTYPE, ind);
  }
  if (code == 234) {
    int from = 0;
    while (from < len && p[from] == ' ') from++;
    int to = len;
    while (to > from && p[to - 1] == ' ') to--;
    return charvalue(v, p + from, to - from, CFIXCHARTYPE, ind);
  }
  // 240
  if (len > 0 && item[0] == '\0') return charvalue(v, empty, 1, CFIXCHARTYPE, ind);
  int t = len;
  while (t > 0 && p[t - 1] == ' ') t--;
  if (t == len) return charvalue(v, p, len, CFIXCHARTYPE, ind);
  if (t > kWorkMax) return kInTextLong;
  if (t == 0) t = 1;  // an all-blank item keeps one blank
  char* area = textarea();
  if (area == nullptr) return qvr::sqlerr::kNoMemory;
  memcpy(area, p, static_cast<size_t>(t));
  area[t] = '\0';
  return charvalue(v, area, t, CVCHARTYPE, ind);
}

}  // namespace

int qvr::cobsignget() {
  valstate* vs = valstateget();
  return vs == nullptr || vs->cobsign == 0 ? kSignNone : vs->cobsign;
}

int qvr::cobitemsize(int code, int size) {
  // The length byte as the conversions read it.
  int len = size >> 8;
  if (displaymode(code) >= 0 || ispacked(code)) return len > 0 ? len : 0;
  if (isbinary(code)) return len >= 0 && len <= 18 ? binbytes(code, len) : 0;
  if (code == 216) return 4;
  if (code == 241) return 8;
  if (isfixed(code)) return size == 2 || size == 4 ? size : 0;
  if (istext(code)) return size > 0 ? size : 0;
  return 0;
}

int valtocob(const value_rec* v, void* item, int code, int size, short* ind) try {
  short spare = 0;
  if (ind == nullptr) ind = &spare;
  bool display = displaymode(code) >= 0;
  if (!display && !ispacked(code) && !isbinary(code) && !isfixed(code) && !istext(code)) {
    return outresult(kOutUnknown);
  }
  if (v == nullptr || item == nullptr) return outresult(kOutUnknown);
  unsigned char* p = static_cast<unsigned char*>(item);
  if (istext(code)) return outresult(textout(v, p, code, size, ind));
  if (v->ind < 0) {
    *ind = -1;
    return 0;
  }
  int len = size >> 8;
  int scale = size & 0xFF;
  int rc;
  if (isfixed(code)) {
    rc = fixedout(v, p, code, size, ind);
  } else if (display) {
    rc = displayout(v, p, code, len, scale, ind);
  } else if (ispacked(code)) {
    rc = packedout(v, p, code, len, scale, ind);
  } else {
    rc = binaryout(v, p, code, len, scale, ind);
  }
  return outresult(rc);
} catch (...) {
  return outresult(qvr::sqlerr::kNoMemory);
}

int cobtoval(const void* item, int code, value_rec* v, int size, short* ind) try {
  bool display = displaymode(code) >= 0;
  if (!display && !ispacked(code) && !isbinary(code) && !isfixed(code) && !istext(code)) {
    return inresult(kInUnknown);
  }
  if (v == nullptr || item == nullptr) return inresult(kInUnknown);
  const unsigned char* p = static_cast<const unsigned char*>(item);
  if (istext(code)) return inresult(textin(p, code, v, size, ind));
  int len = size >> 8;
  int scale = size & 0xFF;
  int rc;
  if (isfixed(code)) {
    rc = fixedin(p, code, v, size, ind);
  } else if (display) {
    rc = displayin(p, code, v, len, scale, ind);
  } else if (ispacked(code)) {
    rc = packedin(p, code, v, len, scale, ind);
  } else {
    rc = binaryin(p, code, v, len, scale, ind);
  }
  return inresult(rc);
} catch (...) {
  return inresult(qvr::sqlerr::kNoMemory);
}
