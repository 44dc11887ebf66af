// Locale-aware comparison of CHAR values: byte order with blank padding for
// locales that collate by code value, the locale's own collation otherwise,
// after trailing padding (the locale's blanks that are not control
// characters) has been dropped. Also the range test of the pattern matcher
// and the thread's scratch buffer.
#include "runtime/text/charcmp_lc.h"

#include <string.h>

#include <mutex>

#include "qvrloc/runtime.h"
#include "qvrcfg.h"
#include "runtime/text/bytes.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "qvr/sqlerr.h"

namespace qvr {
namespace {

constexpr int k_blank = XN_CL_BLANK;
constexpr int k_cntrl = XN_CL_CNTRL;

int* err_slot(xn_locrec* loc) { return _xn_ext_errno(loc); }

int read_err(xn_locrec* loc) {
  int* e = err_slot(loc);
  return e != nullptr ? *e : 0;
}

void set_err(xn_locrec* loc, int v) {
  int* e = err_slot(loc);
  if (e != nullptr) *e = v;
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// True for a padding character of n bytes at p.
bool is_pad(xn_locrec* loc, const unsigned char* p, int n) {
  if (xn_lochead_of(loc)->class_tab != nullptr) {
    unsigned m = xn_lochead_of(loc)->class_tab[p[0]];
    if (n == 1 || xn_lochead_of(loc)->single_byte) return (m & k_blank) != 0 && (m & k_cntrl) == 0;
  }
  int saved = read_err(loc);
  int m = _qvr_im_ismctype(loc, p, n, k_blank | k_cntrl);
  set_err(loc, saved);
  return (m & k_blank) != 0 && (m & k_cntrl) == 0;
}

// The failure of a comparison: result 0, the code in the status and in the
// locale's error slot.
int failed(xn_locrec* loc, int* status, int code) {
  if (status != nullptr) *status = code;
  set_err(loc, code);
  return 0;
}

// The collation's verdict from the error slot after a collation call.
int judged(xn_locrec* loc, int order, int* status) {
  int e = read_err(loc);
  if (e == 0) return sign(order);
  return failed(loc, status, e == XN_ENOMEM ? qvr::sqlerr::kLocaleNoMemory : qvr::sqlerr::kBadLocaleChar);
}

// Checks that the n bytes are whole characters of the locale, none of them
// NUL: false otherwise.
bool all_characters(xn_locrec* loc, const unsigned char* s, int n) {
  int i = 0;
  while (i < n) {
    if (s[i] == 0) return false;
    xn_wcval w = 0;
    int l = xn_full_mbtowc(loc, &w, s + i, n - i);
    if (l <= 0) return false;
    i += l;
  }
  return true;
}

// True when a byte other than NUL starts no character of the locale: the
// trimming walk stops at such a byte, so a value made of padding and an
// invalid character would otherwise look empty.
bool bad_character(xn_locrec* loc, const unsigned char* s, int n) {
  int i = 0;
  while (i < n) {
    if (s[i] == 0) {
      ++i;
      continue;
    }
    xn_wcval w = 0;
    int l = xn_full_mbtowc(loc, &w, s + i, n - i);
    if (l <= 0) return true;
    i += l;
  }
  return false;
}

// Converts n bytes of text into wide characters at out, one character at
// a time, and drops the trailing padding (wide characters of the class
// "blank" that are not "cntrl"): the count kept, or -1 for a byte sequence
// that is not a character (a NUL byte included).
int lctowide(xn_locrec* loc, const unsigned char* s, int n, xn_wcval* out) {
  int count = 0, i = 0;
  while (i < n) {
    if (s[i] == 0) return -1;
    xn_wcval w = 0;
    int l = xn_full_mbtowc(loc, &w, s + i, n - i);
    if (l <= 0) return -1;
    out[count++] = w;
    i += l;
  }
  int saved = read_err(loc);
  while (count > 0) {
    int m = im_iswctype(loc, out[count - 1], k_blank | k_cntrl);
    if ((m & k_blank) == 0 || (m & k_cntrl) != 0) break;
    --count;
  }
  set_err(loc, saved);
  out[count] = 0;
  return count;
}

}  // namespace
}  // namespace qvr

using namespace qvr;

char* lcscratch(int size) {
  OSTCB* os = ostcbget();
  if (os == nullptr || size < 0) return nullptr;
  if (os->scratch != nullptr && os->scratchsize >= size) return os->scratch;
  long want = (static_cast<long>(size) + 127) / 128 * 128;
  if (want == 0) want = 128;
  if (want > 0x7fffff80L) return nullptr;
  cx_free(os->scratch);
  os->scratch = static_cast<char*>(cx_malloc(static_cast<size_t>(want)));
  os->scratchsize = os->scratch != nullptr ? static_cast<int>(want) : 0;
  return os->scratch;
}

int lctrimlen(xn_locrec* loc, const char* text, int len) {
  if (text == nullptr || len <= 0) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  if (loc == nullptr) {
    while (len > 0 && p[len - 1] == ' ') len--;
    return len;
  }
  int pos = 0, padstart = -1;
  while (pos < len) {
    int l = 1;
    if (!xn_lochead_of(loc)->single_byte) {
      if (p[pos] == 0) {
        pos++;  // neither starts nor ends a run of padding
        continue;
      }
      int saved = read_err(loc);
      l = xn_full_mblen(loc, p + pos, len - pos);
      set_err(loc, saved);
      if (l <= 0) break;
    }
    if (is_pad(loc, p + pos, l)) {
      if (padstart < 0) padstart = pos;
    } else {
      padstart = -1;
    }
    pos += l;
  }
  return padstart >= 0 ? padstart : pos;
}

int lccharcmp(xn_locrec* loc, const char* a, int alen, const char* b, int blen, int* status) {
  if (status != nullptr) *status = 0;
  if (loc == nullptr) return rt_charcmp(a, alen, b, blen);
  set_err(loc, 0);
  if (xn_lochead_of(loc)->codeset_order) return rt_charcmp(a, alen, b, blen);
  if (a == nullptr || b == nullptr) return rt_charcmp(a, alen, b, blen);
  int la = lctrimlen(loc, a, alen);
  int lb = lctrimlen(loc, b, blen);
  if (la == 0 || lb == 0) {
    if (!xn_lochead_of(loc)->single_byte &&
        ((la == 0 && bad_character(loc, reinterpret_cast<const unsigned char*>(a), alen)) ||
         (lb == 0 && bad_character(loc, reinterpret_cast<const unsigned char*>(b), blen))))
      return failed(loc, status, qvr::sqlerr::kBadLocaleChar);
    return la == lb ? 0 : la == 0 ? -1 : 1;
  }
  if (a[0] == '\0' || b[0] == '\0') return a[0] == b[0] ? 0 : a[0] == '\0' ? -1 : 1;
  const unsigned char* ua = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* ub = reinterpret_cast<const unsigned char*>(b);
  int longer = la > lb ? la : lb;
  if (xn_lochead_of(loc)->single_byte || xn_lochead_of(loc)->mbsncoll_fn == nullptr) {
    if (!xn_lochead_of(loc)->single_byte && (!all_characters(loc, ua, alen) || !all_characters(loc, ub, blen)))
      return failed(loc, status, qvr::sqlerr::kBadLocaleChar);
    char* s = lcscratch(2 * (longer + 1));
    if (s == nullptr) return failed(loc, status, qvr::sqlerr::kDateNoMemory);
    memcpy(s, a, static_cast<size_t>(la));
    s[la] = '\0';
    char* t = s + longer + 1;
    memcpy(t, b, static_cast<size_t>(lb));
    t[lb] = '\0';
    if (xn_lochead_of(loc)->mbscoll_fn == nullptr) return sign(strcmp(s, t));
    int order = xn_lochead_of(loc)->mbscoll_fn(loc, reinterpret_cast<unsigned char*>(s), reinterpret_cast<unsigned char*>(t));
    return judged(loc, order, status);
  }
  // Multibyte: every character of the values must convert (an invalid
  // sequence also ends the trimming walk, so the whole values are checked);
  // the trimmed texts are compared as wide strings.
  if (!all_characters(loc, ua, alen) || !all_characters(loc, ub, blen)) return failed(loc, status, qvr::sqlerr::kBadLocaleChar);
  size_t room = static_cast<size_t>(longer) + 1;
  if (room > 0x7FFFFFFF / (2 * sizeof(xn_wcval))) return failed(loc, status, qvr::sqlerr::kDateNoMemory);
  auto* wa = reinterpret_cast<xn_wcval*>(lcscratch(static_cast<int>(2 * room * sizeof(xn_wcval))));
  if (wa == nullptr) return failed(loc, status, qvr::sqlerr::kDateNoMemory);
  xn_wcval* wb = wa + room;
  int na = lctowide(loc, ua, la, wa);
  int nb = lctowide(loc, ub, lb, wb);
  if (na < 0 || nb < 0) return failed(loc, status, qvr::sqlerr::kBadLocaleChar);
  if (na == 0 || nb == 0) return na == nb ? 0 : na == 0 ? -1 : 1;
  set_err(loc, 0);
  int order = xn_lochead_of(loc)->codeset_order ? xn_wcscmp(wa, wb) : xn_full_wcscoll(loc, wa, wb);
  return judged(loc, order, status);
}

int wcinrange(xn_wcval c, xn_wcval low, xn_wcval high) {
  xn_locrec* loc = xnv_env.locale;
  if (loc == nullptr) return low <= c && c <= high ? 1 : 0;
  const xn_wcval wc[2] = {c, 0}, wl[2] = {low, 0}, wh[2] = {high, 0};
  if (xn_lochead_of(loc)->codeset_order) return xn_wcscmp(wl, wc) <= 0 && xn_wcscmp(wc, wh) <= 0 ? 1 : 0;
  int saved = read_err(loc);
  int r = xn_full_wcscoll(loc, wl, wc) <= 0 && xn_full_wcscoll(loc, wc, wh) <= 0 ? 1 : 0;
  set_err(loc, saved);
  return r;
}

const char* csname() {
  static std::once_flag once;
  static const char* name = "";
  std::call_once(once, [] {
    const char* v = QorvNlLanginfo(QVR_LANGINFO_ABBREVLANG);
    if (v == nullptr) v = "";
    size_t n = strlen(v);
    char* copy = static_cast<char*>(cx_malloc(n + 1));
    if (copy != nullptr) {
      memcpy(copy, v, n + 1);
      name = copy;
    }
  });
  return name;
}
