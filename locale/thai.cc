// Thai collation of TIS-620 text: a leading vowel is ordered after the
// consonant that follows it, tone marks are set aside and decide only when
// everything else is equal, and trailing blanks do not count. The
// comparison and the key work in fixed areas and never allocate.
#include <string.h>

#include "common/export.h"
#include "locale/coll.h"
#include "locale/exttab.h"
#include "locale/lcint.h"

namespace qvr {
namespace {

inline bool leading_vowel(unsigned c) { return c >= 0xE0 && c <= 0xE4; }
inline bool tone_mark(unsigned c) { return c >= 0xE7 && c <= 0xEC; }
inline bool key_mark(unsigned c) { return c >= 0xE7 && c <= 0xEE; }
inline int order(unsigned x, unsigned y) { return x < y ? -1 : 1; }

// A list of (position, tone) byte pairs; pairs past the fixed area are not
// kept (a string of more than 512 tone marks).
struct ToneList {
  unsigned char b[1024];
  int n = 0;
  void add(int pos, unsigned tone) {
    if (n + 2 > static_cast<int>(sizeof b)) return;
    b[n++] = static_cast<unsigned char>(pos & 0xFF);
    b[n++] = static_cast<unsigned char>(tone);
  }
};

int compare_tones(const ToneList& x, const ToneList& y) {
  if (x.n == 0 || y.n == 0) return x.n == y.n ? 0 : x.n == 0 ? -1 : 1;
  int m = x.n < y.n ? x.n : y.n;
  int c = memcmp(x.b, y.b, static_cast<size_t>(m));
  if (c != 0) return c < 0 ? -1 : 1;
  return x.n == y.n ? 0 : x.n < y.n ? -1 : 1;
}

// One string of the comparison: its bytes, the count not yet consumed
// (the current byte included) and the current byte.
struct Side {
  const unsigned char* s;
  int len;
  int rem;
  unsigned cur;
  int counter = 1;
  bool out() const { return rem == 0; }
  void next() {
    --rem;
    cur = rem > 0 ? s[len - rem] : 0;
  }
  bool rest_blank() const { return isallspace(s + (len - rem), rem) != 0; }
};

enum class St { neutral, second_held, first_held, both_held, second_vowel, first_vowel, decide };

}  // namespace
}  // namespace qvr

using namespace qvr;

// 1 when the first n bytes of s are all blanks (also for n 0), else 0.
QVR_API int isallspace(const unsigned char* s, int n) {
  if (n <= 0) return 1;
  if (s == nullptr) return 0;
  for (int i = 0; i < n; ++i)
    if (s[i] != 0x20) return 0;
  return 1;
}

// Thai order of two byte strings of the given lengths: -1, 0 or 1.
QVR_API int bythcmpr(const unsigned char* s1, int len1, const unsigned char* s2, int len2) {
  if (s1 == nullptr) len1 = 0;
  if (s2 == nullptr) len2 = 0;
  if (len1 < 0) len1 = 0;
  if (len2 < 0) len2 = 0;
  if ((len1 == 1 && leading_vowel(s1[0])) || (len2 == 1 && leading_vowel(s2[0]))) {
    unsigned f1 = len1 > 0 ? s1[0] : 0, f2 = len2 > 0 ? s2[0] : 0;
    if (f1 != f2) return order(f1, f2);
  }
  Side A{s1, len1, len1, len1 > 0 ? s1[0] : 0u};
  Side B{s2, len2, len2, len2 > 0 ? s2[0] : 0u};
  bool same_length = len1 == len2;
  ToneList t1, t2;
  unsigned v1 = 0, v2 = 0;
  unsigned& a = A.cur;
  unsigned& b = B.cur;
  St st = St::neutral;
  for (;;) {
    if (A.out()) {
      if (B.out()) return compare_tones(t1, t2);
      if (B.rest_blank()) return same_length ? 1 : 0;
      return -1;
    }
    if (B.out()) {
      if (A.rest_blank()) return same_length ? -1 : 0;
      return 1;
    }
    switch (st) {
      case St::neutral:
        if (tone_mark(a) && tone_mark(b)) {
          t1.add(A.counter, a);
          t2.add(B.counter, b);
          A.next();
          B.next();
          ++A.counter;
          ++B.counter;
        } else if (tone_mark(a)) {
          t1.add(A.counter, a);
          A.next();
          if (A.out()) return -1;
          ++A.counter;
        } else if (tone_mark(b)) {
          t2.add(B.counter, b);
          B.next();
          if (B.out()) return 1;
          ++B.counter;
        } else if (leading_vowel(a) && leading_vowel(b)) {
          v1 = a;
          v2 = b;
          A.next();
          B.next();
          if (A.out()) {
            if (B.out()) return v1 == v2 ? 0 : order(v1, v2);
            return v1 == v2 ? -1 : order(v1, v2);
          }
          if (B.out()) return v1 == v2 ? 1 : order(v1, v2);
          ++A.counter;
          ++B.counter;
          st = St::both_held;
        } else if (leading_vowel(a)) {
          v1 = a;
          A.next();
          if (A.out()) return order(v1, b);
          ++A.counter;
          st = St::first_held;
        } else if (leading_vowel(b)) {
          v2 = b;
          B.next();
          if (B.out()) return order(a, v2);
          ++B.counter;
          st = St::second_held;
        } else {
          if (a != b) return order(a, b);
          A.next();
          B.next();
          ++A.counter;
          ++B.counter;
        }
        break;
      case St::second_held:
        if (a != b) return order(a, b);
        A.next();
        if (A.out()) return -1;
        b = v2;
        ++A.counter;
        st = St::second_vowel;
        break;
      case St::first_held:
        if (a != b) return order(a, b);
        B.next();
        if (B.out()) return 1;
        a = v1;
        ++B.counter;
        st = St::first_vowel;
        break;
      case St::both_held:
        if (a != b) return order(a, b);
        if (v1 != v2) return order(v1, v2);
        A.next();
        B.next();
        ++A.counter;
        ++B.counter;
        st = St::neutral;
        break;
      case St::second_vowel:
        if (tone_mark(a)) {
          t1.add(A.counter, a);
          A.next();
          if (A.out()) return -1;
          ++A.counter;
        } else if (leading_vowel(a)) {
          v1 = a;
          A.next();
          if (A.out()) return v1 > v2 ? 1 : -1;
          ++A.counter;
          st = St::decide;
        } else {
          if (a != b) return order(a, b);
          A.next();
          B.next();
          ++A.counter;
          ++B.counter;
          st = St::neutral;
        }
        break;
      case St::first_vowel:
        if (tone_mark(b)) {
          t2.add(B.counter, b);
          B.next();
          if (B.out()) return 1;
          ++B.counter;
        } else if (leading_vowel(b)) {
          v2 = b;
          B.next();
          if (B.out()) return v2 > v1 ? -1 : 1;
          ++B.counter;
          st = St::decide;
        } else {
          if (a != b) return order(a, b);
          A.next();
          B.next();
          ++A.counter;
          ++B.counter;
          st = St::neutral;
        }
        break;
      case St::decide:
        if (a != b) return order(a, b);
        A.next();
        B.next();
        ++A.counter;
        ++B.counter;
        st = St::neutral;
        break;
    }
  }
}

// Thai order of two terminated strings; 0 with error 2 for a null one.
QVR_API int thaismocoll(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2) {
  if (s1 == nullptr || s2 == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  set_error(loc, 0);
  size_t l1 = strnlen(reinterpret_cast<const char*>(s1), 0x7FFFFFFF);
  size_t l2 = strnlen(reinterpret_cast<const char*>(s2), 0x7FFFFFFF);
  return bythcmpr(s1, static_cast<int>(l1), s2, static_cast<int>(l2));
}

// Counted form (-1 terminated; both or neither, else error 56; other
// negative lengths error 9).
QVR_API int _qvr_xn_thaismoncoll(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2,
                                 int len2) {
  if ((len1 == -1) != (len2 == -1)) {
    set_error(loc, XN_EPAIR);
    return 0;
  }
  if (len1 == -1) return thaismocoll(loc, s1, s2);
  if (s1 == nullptr || s2 == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  if (len1 < 0 || len2 < 0) {
    set_error(loc, XN_EINDEX);
    return 0;
  }
  set_error(loc, 0);
  return bythcmpr(s1, len1, s2, len2);
}

// Writes the Thai key of s to out (at most min(n, 256) bytes, zero-filled
// when the key is shorter; nothing when out is null) and returns the key's
// length. -1 with error 2 for a null s, error 14 for a string whose
// primary part or mark list would pass 256 bytes.
QVR_API int thaismoxfrm(xn_locrec* loc, unsigned char* out, const unsigned char* s, int n) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  unsigned char primary[256], marks[256], key[512];
  int np = 0, nm = 0;
  int held = -1;
  int counter = 1;
  auto put = [&](unsigned char* area, int& k, unsigned c) {
    if (k >= 256) return false;
    area[k++] = static_cast<unsigned char>(c);
    return true;
  };
  bool ok = true;
  for (const unsigned char* p = s; *p != 0 && ok; ++p) {
    unsigned c = *p;
    if (leading_vowel(c)) {
      ++counter;
      if (held >= 0) {
        ok = put(primary, np, c) && put(primary, np, static_cast<unsigned>(held));
        ++counter;
        held = -1;
      } else {
        held = static_cast<int>(c);
      }
    } else if (key_mark(c)) {
      ok = put(marks, nm, static_cast<unsigned>(counter & 0xFF)) && put(marks, nm, c - 0xE7 + 0x8E);
    } else {
      ok = put(primary, np, c);
      if (ok && held >= 0) ok = put(primary, np, static_cast<unsigned>(held));
      ++counter;
      held = -1;
    }
  }
  if (ok && held >= 0) ok = put(primary, np, static_cast<unsigned>(held));
  if (!ok) {
    set_error(loc, XN_E2BIG);
    return -1;
  }
  memcpy(key, primary, static_cast<size_t>(np));
  memcpy(key + np, marks, static_cast<size_t>(nm));
  int len = np + nm;
  if (out != nullptr && n > 0) {
    int room = n < 256 ? n : 256;
    int k = len < room ? len : room;
    memcpy(out, key, static_cast<size_t>(k));
    if (k < room) memset(out + k, 0, static_cast<size_t>(room - k));
  }
  return len;
}
