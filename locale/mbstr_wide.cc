// Wide string functions over xn_wcval values (compared as unsigned 32-bit
// numbers): copying, concatenation and searches, in a terminated form that
// stops at the value 0 and a counted form that takes a length in values
// (-1: terminated). Errors go to the error object when there is one; with a
// null object they are only returned.
#include <limits.h>
#include <string.h>

#include "locale/exttab.h"
#include "locale/mbstr.h"
#include "locale/mbstrint.h"
#include "common/export.h"

namespace {

using qvr::bad_length;
using qvr::bad_pair;
using qvr::set_error;

long wlen(const xn_wcval* s) {
  long n = 0;
  while (s[n] != 0) ++n;
  return n;
}

bool null_args(void* obj, const void* a, const void* b) {
  if (a == nullptr || b == nullptr) {
    set_error(obj, XN_ENULLSTR);
    return true;
  }
  return false;
}

bool fits(void* obj, long a, long b) {
  if (a + b > INT_MAX) {
    set_error(obj, XN_EINDEX);
    return false;
  }
  return true;
}

void move(xn_wcval* dst, const xn_wcval* src, long n) {
  if (n > 0) memmove(dst, src, static_cast<size_t>(n) * sizeof(xn_wcval));
}

// The first or last position of v in s (len values, -1: terminated, where
// v = 0 finds the terminating 0); null with error 0 when it is not there.
xn_wcval* find(void* obj, const xn_wcval* s, long len, xn_wcval v, bool last) {
  if (s == nullptr) {
    set_error(obj, XN_ENULLSTR);
    return nullptr;
  }
  if (bad_length(obj, len)) return nullptr;
  const xn_wcval* found = nullptr;
  for (long i = 0; len == -1 || i < len; ++i) {
    if (s[i] == v) {
      found = s + i;
      if (!last || v == 0) break;
    }
    if (len == -1 && s[i] == 0) break;
  }
  if (found == nullptr) set_error(obj, XN_EOK);
  return const_cast<xn_wcval*>(found);
}

enum class Span { in, out, brk };

bool member(const xn_wcval* set, long setlen, xn_wcval v) {
  for (long j = 0; setlen == -1 ? set[j] != 0 : j < setlen; ++j)
    if (set[j] == v) return true;
  return false;
}

// The index of the first value of s that is not in set (in) or is in it
// (out, brk); the length of s when there is none. *at: that position.
long span(void* obj, const xn_wcval* s, long slen, const xn_wcval* set, long setlen, Span kind,
          const xn_wcval** at) {
  *at = nullptr;
  if (bad_pair(obj, slen, setlen) || null_args(obj, s, set)) return -1;
  long i = 0;
  for (; slen == -1 ? s[i] != 0 : i < slen; ++i) {
    if (member(set, setlen, s[i]) != (kind == Span::in)) {
      *at = s + i;
      break;
    }
  }
  if (kind == Span::brk && *at == nullptr) set_error(obj, XN_EOK);
  return i;
}

}  // namespace

// Copies src with its 0 into dst; returns dst, or null for a null argument.
QVR_API xn_wcval* xn_wcscpy(xn_wcval* dst, const xn_wcval* src) {
  if (dst == nullptr || src == nullptr) return nullptr;
  move(dst, src, wlen(src) + 1);
  return dst;
}

// Appends src with its 0 at the 0 of dst; returns dst, or null.
QVR_API xn_wcval* xn_wcscat(xn_wcval* dst, const xn_wcval* src) {
  if (dst == nullptr || src == nullptr) return nullptr;
  move(dst + wlen(dst), src, wlen(src) + 1);
  return dst;
}

// n -1: copies src through its 0 and returns the values before it; n >= 0:
// copies n values and returns n. -1 with error 2 or 9.
QVR_API int _qvr_xn_wcscpy(void* obj, xn_wcval* dst, const xn_wcval* src, int n) {
  if (bad_length(obj, n) || null_args(obj, dst, src)) return -1;
  long k = n == -1 ? wlen(src) : n;
  move(dst, src, n == -1 ? k + 1 : k);
  return static_cast<int>(k);
}

// Appends slen values of src at dst + dlen (both -1: src through its 0 at
// the 0 of dst); returns the new length. -1 with error 56, 9 or 2.
QVR_API int _qvr_xn_wcscat(void* obj, xn_wcval* dst, int dlen, const xn_wcval* src, int slen) {
  if (bad_pair(obj, dlen, slen) || null_args(obj, dst, src)) return -1;
  long dl = dlen == -1 ? wlen(dst) : dlen;
  long sl = slen == -1 ? wlen(src) : slen;
  if (!fits(obj, dl, sl)) return -1;
  move(dst + dl, src, slen == -1 ? sl + 1 : sl);
  return static_cast<int>(dl + sl);
}

// Copies values of src until its 0 or n values, then fills with 0 values up
// to n; returns dst, or null for a null argument or a negative n.
QVR_API xn_wcval* xn_wcsncpy(xn_wcval* dst, const xn_wcval* src, int n) {
  if (dst == nullptr || src == nullptr || n < 0) return nullptr;
  long i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

// slen -1: as xn_wcsncpy, returning the values copied from src. Counted:
// copies min(n, slen) values without a fill and returns that number. -1 with
// error 4 for a negative n, 9, 2.
QVR_API int _qvr_xn_wcsncpy(void* obj, xn_wcval* dst, const xn_wcval* src, int slen, int n) {
  if (n < 0) {
    set_error(obj, XN_ENEGCOUNT);
    return -1;
  }
  if (bad_length(obj, slen) || null_args(obj, dst, src)) return -1;
  if (slen == -1) {
    long i = 0;
    for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
    long copied = i;
    for (; i < n; ++i) dst[i] = 0;
    return static_cast<int>(copied);
  }
  long k = n < slen ? n : slen;
  move(dst, src, k);
  return static_cast<int>(k);
}

// Appends at most n values of src at the end of dst and a 0; returns dst,
// or null for a null argument or a negative n.
QVR_API xn_wcval* xn_wcsncat(xn_wcval* dst, const xn_wcval* src, int n) {
  if (dst == nullptr || src == nullptr || n < 0) return nullptr;
  xn_wcval* d = dst + wlen(dst);
  long i = 0;
  for (; i < n && src[i] != 0; ++i) d[i] = src[i];
  d[i] = 0;
  return dst;
}

// Appends min(slen, n) values (both -1: of the terminated src at the 0 of
// dst, then a 0); returns the new length (the length of dst when nothing
// is appended). -1 with error 4, 56, 9 or 2.
QVR_API int _qvr_xn_wcsncat(void* obj, xn_wcval* dst, int dlen, const xn_wcval* src, int slen, int n) {
  if (n < 0) {
    set_error(obj, XN_ENEGCOUNT);
    return -1;
  }
  if (bad_pair(obj, dlen, slen) || null_args(obj, dst, src)) return -1;
  long dl = dlen == -1 ? wlen(dst) : dlen;
  long sl = 0;
  if (slen == -1) {
    while (sl < n && src[sl] != 0) ++sl;
  } else {
    sl = n < slen ? n : slen;
  }
  if (!fits(obj, dl, sl)) return -1;
  move(dst + dl, src, sl);
  if (dlen == -1) dst[dl + sl] = 0;
  return static_cast<int>(dl + sl);
}

// The first or last position of v in s; for v = 0 the terminating 0. Null
// with error 0 when not found, 2 for a null s.
QVR_API xn_wcval* xn_wcschr(void* obj, const xn_wcval* s, xn_wcval v) { return find(obj, s, -1, v, false); }
QVR_API xn_wcval* xn_wcsrchr(void* obj, const xn_wcval* s, xn_wcval v) { return find(obj, s, -1, v, true); }

// Counted forms: v = 0 is found only as a value within the len values.
QVR_API xn_wcval* _qvr_xn_wcschr(void* obj, const xn_wcval* s, int len, xn_wcval v) {
  return find(obj, s, len, v, false);
}
QVR_API xn_wcval* _qvr_xn_wcsrchr(void* obj, const xn_wcval* s, int len, xn_wcval v) {
  return find(obj, s, len, v, true);
}

// The number of leading values of s in set (xn_wcscspn: not in set); the 0
// of a terminated set is not a member. -1 with error 2.
QVR_API int xn_wcsspn(void* obj, const xn_wcval* s, const xn_wcval* set) {
  const xn_wcval* at;
  return static_cast<int>(span(obj, s, -1, set, -1, Span::in, &at));
}
QVR_API int xn_wcscspn(void* obj, const xn_wcval* s, const xn_wcval* set) {
  const xn_wcval* at;
  return static_cast<int>(span(obj, s, -1, set, -1, Span::out, &at));
}

// Counted forms; -1 also with error 56 or 9 for the lengths.
QVR_API int _qvr_xn_wcsspn(void* obj, const xn_wcval* s, int slen, const xn_wcval* set, int setlen) {
  const xn_wcval* at;
  return static_cast<int>(span(obj, s, slen, set, setlen, Span::in, &at));
}
QVR_API int _qvr_xn_wcscspn(void* obj, const xn_wcval* s, int slen, const xn_wcval* set, int setlen) {
  const xn_wcval* at;
  return static_cast<int>(span(obj, s, slen, set, setlen, Span::out, &at));
}

// The first value of s that is in set; null with error 0 when none is.
QVR_API xn_wcval* xn_wcspbrk(void* obj, const xn_wcval* s, const xn_wcval* set) {
  const xn_wcval* at;
  span(obj, s, -1, set, -1, Span::brk, &at);
  return const_cast<xn_wcval*>(at);
}
QVR_API xn_wcval* _qvr_xn_wcspbrk(void* obj, const xn_wcval* s, int slen, const xn_wcval* set, int setlen) {
  const xn_wcval* at;
  span(obj, s, slen, set, setlen, Span::brk, &at);
  return const_cast<xn_wcval*>(at);
}

// The first position of s where the values of sub follow (sublen values,
// -1: up to its 0); an empty sub matches at s. Null with error 0 when
// there is none, 56, 9 or 2 for bad arguments.
QVR_API xn_wcval* _qvr_xn_wcswcs(void* obj, const xn_wcval* s, int slen, const xn_wcval* sub, int sublen) {
  if (bad_pair(obj, slen, sublen) || null_args(obj, s, sub)) return nullptr;
  long bl = sublen == -1 ? wlen(sub) : sublen;
  if (bl == 0) return const_cast<xn_wcval*>(s);
  long sl = slen == -1 ? wlen(s) : slen;
  for (long p = 0; p + bl <= sl; ++p) {
    if (s[p] == sub[0] && memcmp(s + p, sub, static_cast<size_t>(bl) * sizeof(xn_wcval)) == 0)
      return const_cast<xn_wcval*>(s + p);
  }
  set_error(obj, XN_EOK);
  return nullptr;
}

QVR_API xn_wcval* xn_wcswcs(void* obj, const xn_wcval* s, const xn_wcval* sub) {
  return _qvr_xn_wcswcs(obj, s, -1, sub, -1);
}
