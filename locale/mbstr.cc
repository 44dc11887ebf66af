// Multibyte string functions over the code set of a locale: copying and
// concatenation, character, set and substring searches, and access to the
// i-th character, each in a terminated and a counted form. Terminated text
// is walked to its terminator and never past it; counted text is walked
// within its byte count, and a character that does not end inside it is an
// error (1 illegal, 7 incomplete). Set lists are allocated through the
// malloc hook and released on every path.
#include "locale/mbstr.h"

#include <limits.h>
#include <string.h>

#include "locale/mbchar.h"
#include "locale/mbstrint.h"
#include "locale/objfile.h"
#include "common/export.h"

namespace qvr {

namespace {

const xn_trie* ctype_of(const xn_locrec* loc) { return loc ? loc->ctype_trie : nullptr; }

}  // namespace

bool single_byte(const xn_locrec* loc) { return loc != nullptr && loc->single_byte != 0; }

int term_step(xn_locrec* loc, const unsigned char* p, xn_wcval* v) {
  if (single_byte(loc)) {
    if (v != nullptr) *v = p[0];
    return p[0] != 0 ? 1 : 0;
  }
  if (xn_ismbsterm(loc, p) != 0) {
    if (v != nullptr) *v = 0;
    return 0;
  }
  mb_walk w = walk_term(loc, ctype_of(loc), p);
  if (w.err != 0) {
    set_error(loc, XN_EILSEQ);
    return -1;
  }
  if (v != nullptr) *v = w.v;
  return w.len;
}

int counted_step(xn_locrec* loc, const unsigned char* p, long left, xn_wcval* v) {
  if (left <= 0) {
    set_error(loc, XN_EINVAL);
    return -1;
  }
  if (single_byte(loc)) {
    if (v != nullptr) *v = p[0];
    return 1;
  }
  mb_walk w = walk_char(ctype_of(loc), p, left > 4 ? 4 : static_cast<int>(left));
  if (w.err != 0) {
    set_error(loc, w.err);
    return -1;
  }
  if (v != nullptr) *v = w.v;
  return w.len;
}

long term_bytes(xn_locrec* loc, const unsigned char* s) {
  if (single_byte(loc)) return static_cast<long>(strlen(reinterpret_cast<const char*>(s)));
  long n = 0;
  for (;;) {
    int l = term_step(loc, s + n, nullptr);
    if (l < 0) return -1;
    if (l == 0) return n;
    n += l;
    if (n > INT_MAX - 8) {
      set_error(loc, XN_EINDEX);
      return -1;
    }
  }
}

int check_whole(xn_locrec* loc, const unsigned char* p, long n) {
  if (single_byte(loc)) return 0;
  for (long i = 0; i < n;) {
    int l = counted_step(loc, p + i, n - i, nullptr);
    if (l < 0) return -1;
    i += l;
  }
  return 0;
}

bool bad_length(void* obj, long len) {
  if (len < -1) {
    set_error(obj, XN_EINDEX);
    return true;
  }
  return false;
}

bool bad_pair(void* obj, long a, long b) {
  if (bad_length(obj, a) || bad_length(obj, b)) return true;
  if ((a == -1) != (b == -1)) {
    set_error(obj, XN_EPAIR);
    return true;
  }
  return false;
}

ValueList::~ValueList() { xn_release(v_); }

bool ValueList::reserve(size_t cap) {
  if (cap <= cap_) return true;
  if (cap > SIZE_MAX / sizeof(xn_wcval)) return false;
  auto* p = static_cast<xn_wcval*>(xn_alloc(cap * sizeof(xn_wcval)));
  if (p == nullptr) return false;
  if (n_ > 0) memcpy(p, v_, n_ * sizeof(xn_wcval));
  xn_release(v_);
  v_ = p;
  cap_ = cap;
  return true;
}

bool ValueList::push(xn_wcval x) {
  if (n_ == cap_ && !reserve(cap_ == 0 ? 1 : cap_ * 2)) return false;
  v_[n_++] = x;
  return true;
}

bool ValueList::has(xn_wcval x) const {
  for (size_t i = 0; i < n_; ++i)
    if (v_[i] == x) return true;
  return false;
}

}  // namespace qvr

namespace {

using qvr::bad_length;
using qvr::bad_pair;
using qvr::check_whole;
using qvr::counted_step;
using qvr::set_error;
using qvr::single_byte;
using qvr::term_bytes;
using qvr::term_step;

// Bytes taken by the first n characters of a terminated string (fewer when
// it ends first); -1 on an illegal character.
long term_prefix(xn_locrec* loc, const unsigned char* s, long n) {
  long b = 0;
  for (long i = 0; i < n; ++i) {
    int l = term_step(loc, s + b, nullptr);
    if (l < 0) return -1;
    if (l == 0) break;
    b += l;
  }
  return b;
}

// Bytes taken by the first n characters within slen bytes; -1 (error 1 or
// 7) when a character does not end within them.
long counted_prefix(xn_locrec* loc, const unsigned char* s, long slen, long n) {
  long b = 0;
  for (long i = 0; i < n && b < slen; ++i) {
    int l = counted_step(loc, s + b, slen - b, nullptr);
    if (l < 0) return -1;
    b += l;
  }
  return b;
}

// Appends n characters of the terminated src at the terminator of dst and
// terminates; returns dst's bytes before the old terminator plus the bytes
// appended (without the terminator), or -1.
long ncat_term(xn_locrec* loc, unsigned char* dst, const unsigned char* src, long n) {
  long dl = term_bytes(loc, dst);
  if (dl < 0) return -1;
  long b = term_prefix(loc, src, n);
  if (b < 0) return -1;
  memmove(dst + dl, src, static_cast<size_t>(b));
  xn_mbsterm(loc, dst + dl + b);
  return dl + b;
}

bool null_args(xn_locrec* loc, const void* a, const void* b) {
  if (a == nullptr || b == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return true;
  }
  return false;
}

// The sum of two lengths when it fits an int; else error 9.
bool sum_fits(xn_locrec* loc, long a, long b) {
  if (a + b > INT_MAX) {
    set_error(loc, XN_EINDEX);
    return false;
  }
  return true;
}

}  // namespace

// Copies src with its terminator into dst; returns dst, null with error 2
// for a null src (a null dst gives error 2 and returns dst), null with
// error 1 for an illegal character in src.
QVR_API unsigned char* xn_full_mbscpy(xn_locrec* loc, unsigned char* dst, const unsigned char* src) {
  if (src == nullptr || dst == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return dst == nullptr ? dst : nullptr;
  }
  long n = term_bytes(loc, src);
  if (n < 0) return nullptr;
  memmove(dst, src, static_cast<size_t>(n + qvr::term_len(loc)));
  return dst;
}

// Appends src with its terminator at the terminator of dst; returns dst, or
// null (error 2 null argument, 1 illegal character in either string).
QVR_API unsigned char* xn_full_mbscat(xn_locrec* loc, unsigned char* dst, const unsigned char* src) {
  if (null_args(loc, dst, src)) return nullptr;
  long dl = term_bytes(loc, dst);
  if (dl < 0) return nullptr;
  long sl = term_bytes(loc, src);
  if (sl < 0) return nullptr;
  memmove(dst + dl, src, static_cast<size_t>(sl + qvr::term_len(loc)));
  return dst;
}

// Copies the first n characters of src (fewer when src ends first) and a
// terminator; returns dst, or null (error 4 negative n, 2, 1).
QVR_API unsigned char* xn_mbsncpy(xn_locrec* loc, unsigned char* dst, const unsigned char* src, int n) {
  if (n < 0) {
    set_error(loc, XN_ENEGCOUNT);
    return nullptr;
  }
  if (null_args(loc, dst, src)) return nullptr;
  long b = term_prefix(loc, src, n);
  if (b < 0) return nullptr;
  memmove(dst, src, static_cast<size_t>(b));
  xn_mbsterm(loc, dst + b);
  return dst;
}

// Appends the first n characters of src at the end of dst and terminates;
// returns dst, or null as xn_mbsncpy.
QVR_API unsigned char* xn_mbsncat(xn_locrec* loc, unsigned char* dst, const unsigned char* src, int n) {
  if (n < 0) {
    set_error(loc, XN_ENEGCOUNT);
    return nullptr;
  }
  if (null_args(loc, dst, src)) return nullptr;
  return ncat_term(loc, dst, src, n) < 0 ? nullptr : dst;
}

// len -1: copies the terminated src and returns the bytes copied with the
// terminator. len >= 0: copies len bytes, then checks that they are whole
// characters (-1 with error 1 or 7 when not; the bytes stay copied) and
// returns len. -1 with error 2 or 9 for bad arguments.
QVR_API int _qvr_xn_mbscpy(xn_locrec* loc, unsigned char* dst, const unsigned char* src, int len) {
  if (bad_length(loc, len) || null_args(loc, dst, src)) return -1;
  if (len == -1) {
    long n = term_bytes(loc, src);
    if (n < 0) return -1;
    n += qvr::term_len(loc);
    memmove(dst, src, static_cast<size_t>(n));
    return static_cast<int>(n);
  }
  memmove(dst, src, static_cast<size_t>(len));
  return check_whole(loc, dst, len) < 0 ? -1 : len;
}

// Both lengths -1: as xn_full_mbscat, returning dst's bytes before its old
// terminator plus the bytes copied with the terminator. Counted: copies
// slen bytes to dst + dlen, checks the dlen + slen bytes of the result and
// returns their count. -1 with error 56 when only one length is -1, 9 for
// another negative length, 2, 1 or 7.
QVR_API int _qvr_xn_mbscat(xn_locrec* loc, unsigned char* dst, int dlen, const unsigned char* src, int slen) {
  if (bad_pair(loc, dlen, slen) || null_args(loc, dst, src)) return -1;
  if (dlen == -1) {
    long dl = term_bytes(loc, dst);
    if (dl < 0) return -1;
    long sl = term_bytes(loc, src);
    if (sl < 0) return -1;
    sl += qvr::term_len(loc);
    if (!sum_fits(loc, dl, sl)) return -1;
    memmove(dst + dl, src, static_cast<size_t>(sl));
    return static_cast<int>(dl + sl);
  }
  if (!sum_fits(loc, dlen, slen)) return -1;
  memmove(dst + dlen, src, static_cast<size_t>(slen));
  long total = static_cast<long>(dlen) + slen;
  return check_whole(loc, dst, total) < 0 ? -1 : static_cast<int>(total);
}

// slen -1: as xn_mbsncpy, returning the bytes copied before the terminator.
// Counted: copies the first n characters found within slen bytes, writes
// no terminator and returns the bytes copied. -1 with error 4, 9, 2, 1 or 7.
QVR_API int _qvr_xn_mbsncpy(xn_locrec* loc, unsigned char* dst, const unsigned char* src, int slen, int n) {
  if (n < 0) {
    set_error(loc, XN_ENEGCOUNT);
    return -1;
  }
  if (bad_length(loc, slen) || null_args(loc, dst, src)) return -1;
  long b = slen == -1 ? term_prefix(loc, src, n) : counted_prefix(loc, src, slen, n);
  if (b < 0) return -1;
  memmove(dst, src, static_cast<size_t>(b));
  if (slen == -1) xn_mbsterm(loc, dst + b);
  return static_cast<int>(b);
}

// Both lengths -1: as xn_mbsncat, returning the new length before the
// terminator. Counted: appends the first n characters found within slen
// bytes at dst + dlen, checks the whole result and returns its byte count.
// -1 with error 4, 56, 9, 2, 1 or 7.
QVR_API int _qvr_xn_mbsncat(xn_locrec* loc, unsigned char* dst, int dlen, const unsigned char* src, int slen,
                            int n) {
  if (n < 0) {
    set_error(loc, XN_ENEGCOUNT);
    return -1;
  }
  if (bad_pair(loc, dlen, slen) || null_args(loc, dst, src)) return -1;
  if (dlen == -1) {
    long total = ncat_term(loc, dst, src, n);
    return total < 0 ? -1 : static_cast<int>(total);
  }
  long b = counted_prefix(loc, src, slen, n);
  if (b < 0 || !sum_fits(loc, dlen, b)) return -1;
  memmove(dst + dlen, src, static_cast<size_t>(b));
  long total = dlen + b;
  return check_whole(loc, dst, total) < 0 ? -1 : static_cast<int>(total);
}

namespace {

// The character to search for: its bytes and length (0: none can match).
struct Needle {
  const unsigned char* bytes;
  int len;
};

// Searches s (slen bytes, -1: terminated) for the needle; returns the first
// or, with last, the last match. Not found: error 0 and null; a character
// of s that cannot be read: null with its error.
unsigned char* find_char(xn_locrec* loc, const unsigned char* s, long slen, Needle ch, bool last) {
  const unsigned char* found = nullptr;
  long p = 0;
  for (;;) {
    int l;
    if (slen == -1) {
      l = term_step(loc, s + p, nullptr);
      if (l == 0) break;
    } else {
      if (p >= slen) break;
      l = counted_step(loc, s + p, slen - p, nullptr);
    }
    if (l < 0) return nullptr;
    if (l == ch.len && memcmp(s + p, ch.bytes, static_cast<size_t>(l)) == 0) {
      found = s + p;
      if (!last) break;
    }
    p += l;
  }
  if (found == nullptr) set_error(loc, XN_EOK);
  return const_cast<unsigned char*>(found);
}

// The terminated forms measure ch as a character of terminated text; the
// NUL character (the terminator) is never found.
unsigned char* find_term(xn_locrec* loc, const unsigned char* s, const unsigned char* ch, bool last) {
  if (last) set_error(loc, XN_EOK);  // the last match clears the error number first
  if (null_args(loc, s, ch)) return nullptr;
  int cl = term_step(loc, ch, nullptr);
  if (cl < 0) return nullptr;
  if (cl == 0) {
    set_error(loc, XN_EOK);
    return nullptr;
  }
  return find_char(loc, s, -1, {ch, cl}, last);
}

// The counted forms measure ch within chlen bytes (error 7 when chlen is 0
// or less or ch is incomplete, 1 when it is illegal).
unsigned char* find_counted(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* ch, int chlen,
                            bool last) {
  if (bad_length(loc, slen) || null_args(loc, s, ch)) return nullptr;
  int cl = counted_step(loc, ch, chlen, nullptr);
  if (cl < 0) return nullptr;
  return find_char(loc, s, slen, {ch, cl}, last);
}

}  // namespace

// Returns the first character of s equal to the character ch (same length
// and bytes); the terminator is never matched. Not found: null, error 0.
// Null with error 2 for a null argument, 1 for an illegal character.
QVR_API unsigned char* xn_full_mbschr(xn_locrec* loc, const unsigned char* s, const unsigned char* ch) {
  return find_term(loc, s, ch, false);
}

// Returns the last such character (the error number cleared first), or
// null as xn_full_mbschr.
QVR_API unsigned char* xn_full_mbsrchr(xn_locrec* loc, const unsigned char* s, const unsigned char* ch) {
  return find_term(loc, s, ch, true);
}

// Counted forms: s has slen bytes (-1: terminated), ch chlen bytes
// available. Errors as above, and 9 for slen below -1, 7 for an incomplete
// character.
QVR_API unsigned char* _qvr_xn_mbschr(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* ch,
                                      int chlen) {
  return find_counted(loc, s, slen, ch, chlen, false);
}
QVR_API unsigned char* _qvr_xn_mbsrchr(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* ch,
                                       int chlen) {
  return find_counted(loc, s, slen, ch, chlen, true);
}

namespace {

enum class Span { in, out, brk };

// Reads the values of a terminated set into the list: true, or false with
// error 1 (illegal character) or 3 (no memory).
bool set_term(xn_locrec* loc, const unsigned char* set, qvr::ValueList& list) {
  for (long p = 0;;) {
    xn_wcval v = 0;
    int l = term_step(loc, set + p, &v);
    if (l < 0) return false;
    if (l == 0) return true;
    if (!list.push(v)) {
      set_error(loc, XN_ENOMEM);
      return false;
    }
    p += l;
  }
}

// Reads the values of a set of setlen bytes through the record's counted
// conversion slot.
bool set_counted(xn_locrec* loc, const unsigned char* set, int setlen, qvr::ValueList& list) {
  if (setlen == 0) return true;
  if (!list.reserve(static_cast<size_t>(setlen))) {
    set_error(loc, XN_ENOMEM);
    return false;
  }
  xn_mbsntowcs_t conv = loc->mbsntowcs_fn != nullptr ? loc->mbsntowcs_fn : &_qvr_xn_im_mbfstowcfs;
  int n = conv(loc, list.data(), set, setlen, setlen);
  if (n < 0) return false;
  list.resize(static_cast<size_t>(n));
  return true;
}

// Scans s (slen bytes, -1: terminated) against the list: the index of the
// first character that is not in it (in), that is in it (out, brk), or the
// number of characters when there is none; *at receives that character's
// position (null when none). -1 when a character of s cannot be read.
long scan(xn_locrec* loc, const unsigned char* s, long slen, const qvr::ValueList& list, Span kind,
          const unsigned char** at) {
  *at = nullptr;
  long count = 0;
  for (long p = 0;;) {
    xn_wcval v = 0;
    int l;
    if (slen == -1) {
      l = term_step(loc, s + p, &v);
      if (l == 0) return count;
    } else {
      if (p >= slen) return count;
      if (single_byte(loc)) {
        v = s[p];
        l = 1;
      } else {
        l = _qvr_xn_full_mbtowc(loc, &v, s + p, static_cast<int>(slen - p));
        if (l == 0) l = qvr::term_len(loc);  // the NUL character
      }
    }
    if (l < 0) return -1;
    if (list.has(v) != (kind == Span::in)) {
      *at = s + p;
      return count;
    }
    ++count;
    p += l;
  }
}

long span(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* set, int setlen, Span kind,
          const unsigned char** at) {
  *at = nullptr;
  if (kind == Span::brk) set_error(loc, XN_EOK);
  if (bad_pair(loc, slen, setlen) || null_args(loc, s, set) || loc == nullptr) return -1;
  qvr::ValueList list;
  bool ok = setlen == -1 ? set_term(loc, set, list) : set_counted(loc, set, setlen, list);
  if (!ok) return -1;
  if (kind == Span::brk) set_error(loc, XN_EOK);
  return scan(loc, s, slen, list, kind, at);
}

}  // namespace

// Returns the number of leading characters of s that occur in set (in
// xn_full_mbscspn: that do not occur in it); -1 with error 1 for an illegal
// character in either string, 3 without memory, 2 for a null argument.
QVR_API int xn_full_mbsspn(xn_locrec* loc, const unsigned char* s, const unsigned char* set) {
  const unsigned char* at;
  return static_cast<int>(span(loc, s, -1, set, -1, Span::in, &at));
}
QVR_API int xn_full_mbscspn(xn_locrec* loc, const unsigned char* s, const unsigned char* set) {
  const unsigned char* at;
  return static_cast<int>(span(loc, s, -1, set, -1, Span::out, &at));
}

// Returns the first character of s that occurs in set; null with error 0
// when there is none, null with the error for a failure.
QVR_API unsigned char* xn_full_mbspbrk(xn_locrec* loc, const unsigned char* s, const unsigned char* set) {
  const unsigned char* at;
  span(loc, s, -1, set, -1, Span::brk, &at);
  return const_cast<unsigned char*>(at);
}

// Counted forms (slen and setlen bytes, both -1 for terminated strings);
// further errors 56 and 9 for the lengths, 7 for an incomplete character.
// An empty counted set holds nothing.
QVR_API int _qvr_xn_mbsspn(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* set, int setlen) {
  const unsigned char* at;
  return static_cast<int>(span(loc, s, slen, set, setlen, Span::in, &at));
}
QVR_API int _qvr_xn_mbscspn(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* set,
                            int setlen) {
  const unsigned char* at;
  return static_cast<int>(span(loc, s, slen, set, setlen, Span::out, &at));
}
QVR_API unsigned char* _qvr_xn_mbspbrk(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* set,
                                       int setlen) {
  const unsigned char* at;
  span(loc, s, slen, set, setlen, Span::brk, &at);
  return const_cast<unsigned char*>(at);
}

namespace {

// The first character position of s (slen bytes, -1: terminated) at which
// the sublen bytes of sub follow wholly within s; null with error 0 when
// there is none, null with the error when s cannot be read.
unsigned char* find_sub(xn_locrec* loc, const unsigned char* s, long slen, const unsigned char* sub, long sublen) {
  if (slen == -1) {
    slen = term_bytes(loc, s);  // the bytes before the terminator, checked
    if (slen < 0) return nullptr;
  }
  set_error(loc, XN_EOK);
  for (long p = 0; p < slen;) {
    if (sublen <= slen - p && memcmp(s + p, sub, static_cast<size_t>(sublen)) == 0)
      return const_cast<unsigned char*>(s + p);
    int l = counted_step(loc, s + p, slen - p, nullptr);
    if (l < 0) return nullptr;
    p += l;
  }
  set_error(loc, XN_EOK);
  return nullptr;
}

}  // namespace

// Returns the first character position of s where the bytes of sub
// (without its terminator) follow; null with error 0 when there is none,
// null with error 1 for an illegal character, 2 for a null argument.
QVR_API unsigned char* xn_full_mbsmbs(xn_locrec* loc, const unsigned char* s, const unsigned char* sub) {
  if (null_args(loc, s, sub)) return nullptr;
  long sl = term_bytes(loc, sub);
  if (sl < 0) return nullptr;
  return find_sub(loc, s, -1, sub, sl);
}

// Counted form: the sublen bytes of sub must be whole characters (else null
// with error 1 or 7); a match lies wholly within the slen bytes of s.
QVR_API unsigned char* _qvr_xn_mbsmbs(xn_locrec* loc, const unsigned char* s, int slen, const unsigned char* sub,
                                      int sublen) {
  if (bad_pair(loc, slen, sublen)) return nullptr;
  if (slen == -1) return xn_full_mbsmbs(loc, s, sub);
  if (null_args(loc, s, sub)) return nullptr;
  if (check_whole(loc, sub, sublen) < 0) return nullptr;
  return find_sub(loc, s, slen, sub, sublen);
}

namespace {

// The position of character i of s, which may be its terminator; null with
// error 4 for a negative i, 2 for a null s, 1 for an illegal character, 9
// when s has fewer than i characters.
const unsigned char* char_at(xn_locrec* loc, const unsigned char* s, int i) {
  if (i < 0) {
    set_error(loc, XN_ENEGCOUNT);
    return nullptr;
  }
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return nullptr;
  }
  long p = 0;
  for (int k = 0; k < i; ++k) {
    int l = term_step(loc, s + p, nullptr);
    if (l < 0) return nullptr;
    if (l == 0) {
      set_error(loc, XN_EINDEX);
      return nullptr;
    }
    p += l;
  }
  return s + p;
}

}  // namespace

// Returns the position of character i (0 first) of s; i may name the
// terminator. Errors as char_at above.
QVR_API unsigned char* xn_full_getmbsi(xn_locrec* loc, const unsigned char* s, int i) {
  return const_cast<unsigned char*>(char_at(loc, s, i));
}

// Replaces character i of s by the character ch, moving the rest of s
// (which must have room when ch is longer); returns the position of
// character i. Null with the errors of xn_full_getmbsi (9 also when i names
// the terminator), 1 for an illegal ch, 3 without memory for the work copy.
QVR_API unsigned char* xn_full_putmbsi(xn_locrec* loc, unsigned char* s, int i, const unsigned char* ch) {
  if (ch == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return nullptr;
  }
  unsigned char* p = const_cast<unsigned char*>(char_at(loc, s, i));
  if (p == nullptr) return nullptr;
  int old = term_step(loc, p, nullptr);
  if (old < 0) return nullptr;
  if (old == 0) {
    set_error(loc, XN_EINDEX);
    return nullptr;
  }
  int cl = term_step(loc, ch, nullptr);
  if (cl < 0) return nullptr;
  if (cl == 0) cl = qvr::term_len(loc);  // the NUL character ends the string here
  long rest = term_bytes(loc, p + old);
  if (rest < 0) return nullptr;
  rest += qvr::term_len(loc);
  size_t total = static_cast<size_t>(cl + rest);
  auto* work = static_cast<unsigned char*>(xn_alloc(total + 4));
  if (work == nullptr) {
    set_error(loc, XN_ENOMEM);
    return nullptr;
  }
  memcpy(work, ch, static_cast<size_t>(cl));
  memcpy(work + cl, p + old, static_cast<size_t>(rest));
  memcpy(p, work, total);
  xn_release(work);
  return p;
}
