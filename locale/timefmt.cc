// Date and time formatting: one engine walks a wide format of '%'
// directives over a calendar record and either writes the text into a wide
// area of fixed capacity or, in its two length modes, adds up the most
// characters or bytes each directive can produce. The multibyte entry
// points convert the format in and the result out; the length modes are
// what callers size their buffers with, so every bound here is at least
// what the write mode can produce for any record.
#include "locale/timefmt.h"

#include <limits.h>
#include <string.h>

#include "common/export.h"
#include "locale/exttab.h"
#include "locale/lcint.h"
#include "locale/locrec.h"
#include "locale/mbchar.h"
#include "locale/numfmt.h"
#include "locale/objfile.h"
#include "locale/trieflat.h"

namespace qvr {

WideText::~WideText() { xn_release(heap_); }

bool ascii_bytes_are_chars(const xn_locrec* loc) {
  const xn_trie* t = loc->ctype_trie;
  return !loc->single_byte && t != nullptr && t->root != nullptr && t->flat != nullptr && t->flat->ascii_chars &&
         term_len(loc) == 1;
}

namespace {

// True when one of the n bytes at s is 0x80 or above.
bool high_bytes(const unsigned char* s, size_t n) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, s + i, 8);
    any |= w;
  }
  for (; i < n; ++i) any |= s[i];
  return (any & 0x8080808080808080u) != 0;
}

}  // namespace

bool WideText::convert(xn_locrec* loc, const unsigned char* s) {
  if (loc == nullptr || loc->mbstowcs_fn == nullptr) {
    set_error(loc, XN_EINVAL);
    return false;
  }
  int got = -1;
  if (loc->mbstowcs_fn == &is_mbstowcs && s != nullptr) {
    // One value per byte up to the terminator, as the slot converts.
    size_t n = strnlen(reinterpret_cast<const char*>(s), 128);
    got = static_cast<int>(n);
    widen_bytes(local_, s, n < 128 ? n + 1 : n);
  } else if (loc->mbstowcs_fn == &im_mbstowcs && s != nullptr && ascii_bytes_are_chars(loc)) {
    // A short text of bytes below 0x80 is those characters.
    size_t n = s[0] < 0x80 ? strnlen(reinterpret_cast<const char*>(s), 128) : 128;
    if (n < 128 && !high_bytes(s, n)) {
      got = static_cast<int>(n);
      widen_bytes(local_, s, n + 1);
    } else {
      got = loc->mbstowcs_fn(loc, local_, s, 128);
    }
  } else {
    got = loc->mbstowcs_fn(loc, local_, s, 128);
  }
  if (got < 0) return false;
  if (got < 128) {
    local_[got] = 0;
    p_ = local_;
    len_ = got;
    return true;
  }
  for (int size = 256; size <= (1 << 26); size *= 2) {
    xn_release(heap_);
    heap_ = static_cast<xn_wcval*>(xn_alloc(sizeof(xn_wcval) * static_cast<size_t>(size)));
    if (heap_ == nullptr) {
      set_error(loc, XN_ENOMEM);
      return false;
    }
    got = loc->mbstowcs_fn(loc, heap_, s, size);
    if (got < 0) return false;
    if (got < size) {
      heap_[got] = 0;
      p_ = heap_;
      len_ = got;
      return true;
    }
  }
  set_error(loc, XN_ENOMEM);
  return false;
}

bool time_class(xn_locrec* loc, xn_wcval v, int mask) {
  if (loc->class_tab != nullptr) return v < 256 && (loc->class_tab[v] & mask) != 0;
  if (loc->ctype_trie == nullptr) return false;
  // A value that is no character is simply not in the class.
  qvr::ErrorKeep keep(loc);
  return im_iswctype(loc, v, mask) != 0;
}

int time_dirprefix(xn_locrec* loc, const xn_wcval** fmt, TimeDir* d) {
  // No argument list: a '*' width only marks the directive, a '*'
  // precision is refused.
  return xn_fmtdir(loc, fmt, &d->justification, &d->fill, &d->width, &d->precision, &d->flags, nullptr, nullptr);
}

bool has_eras(const xn_locrec* loc) { return loc->time.eras != nullptr && loc->time.era_count > 0; }
bool has_altdigits(const xn_locrec* loc) {
  return loc->time.alt_digits_w != nullptr && loc->time.alt_digits_count >= 2;
}

namespace {
int cmp3(int64_t y, int m, int d, int64_t y2, int m2, int d2) {
  if (y != y2) return y < y2 ? -1 : 1;
  if (m != m2) return m < m2 ? -1 : 1;
  if (d != d2) return d < d2 ? -1 : 1;
  return 0;
}
}  // namespace

bool era_contains(const xn_erarec* e, int64_t y, int m, int d) {
  if (e == nullptr) return false;
  int dir = e->direction < 0 ? -1 : 1;
  if (cmp3(y, m, d, e->start_year, e->start_month, e->start_day) * dir < 0) return false;
  if (e->end_kind != 0 && e->end_kind == dir) return true;
  return cmp3(y, m, d, e->end_year, e->end_month, e->end_day) * dir <= 0;
}

int64_t era_year(const xn_erarec* e, int64_t y, int m, int d) {
  int dir = e->direction < 0 ? -1 : 1;
  int64_t r = int64_t{e->offset} + dir * (y - e->start_year);
  int c = m != e->start_month ? (m < e->start_month ? -1 : 1) : (d < e->start_day ? -1 : d > e->start_day ? 1 : 0);
  if (c * dir < 0) r -= dir;
  return r;
}

int era_find(xn_locrec* loc, int64_t y, int m, int d) {
  if (!has_eras(loc)) return -1;
  for (int i = 0; i < loc->time.era_count; ++i)
    if (era_contains(loc->time.eras[i], y, m, d)) return i;
  return -1;
}

}  // namespace qvr

namespace {

using qvr::TimeDir;

enum Mode { kWrite, kChars, kBytes };

// True when the n values at w are all below 0x80.
bool ascii_values(const xn_wcval* w, int n) {
  for (int i = 0; i < n; ++i)
    if (w[i] >= 0x80) return false;
  return true;
}

const xn_wcval kEmpty[1] = {0};

int ndigits(int64_t v, int base) {
  if (v < 0) v = -v;
  int n = 1;
  while (v >= base) {
    v /= base;
    ++n;
  }
  return n;
}

int64_t maxi(int64_t a, int64_t b) { return a > b ? a : b; }

// The bytes of v in the locale's multibyte code set (through the flat
// character table, as the wide-to-multibyte conversion encodes it) into b:
// their count, or -1 when v is no character. Sets no error.
int encode_quiet(const xn_locrec* loc, xn_wcval v, unsigned char* b) {
  const xn_trie* t = loc->ctype_trie;
  const xn_trieflat* f = t->flat;
  int k = qvr::encoded_len(v, t->shortest);
  const uint64_t* E = f->entries;
  uint64_t off = 0;
  for (int i = k - 1; i >= 0; --i) {
    unsigned byte = (v >> (8 * i)) & 0xFF;
    uint64_t e = E[off + byte];
    unsigned st = xn_flat_state(e);
    b[k - 1 - i] = static_cast<unsigned char>(byte);
    if (i == 0) return st == XN_ST_CHAR ? k : -1;
    if (st != XN_ST_PREFIX) return -1;
    off = xn_flat_child(e);
  }
  return -1;
}

// Most bytes the byte-writing engine keeps before handing its text over;
// a longer text is made by the wide engine.
constexpr int kByteStage = 512;

// The engine. With kByteOut false it writes wide values into out; with
// kByteOut true it writes the multibyte form of the same values into bout
// (the locale's code set being single-byte, or one whose bytes below 0x80
// are characters of their own), counting characters against cap exactly
// as the wide engine does and bytes on their own. A value the code set
// cannot encode stops it with bail set and no error stored: the caller
// then runs the wide engine and its conversion, which report it.
template <bool kByteOut>
struct Engine {
  xn_locrec* loc;
  xn_wcval* out;
  int cap;
  int count;
  Mode mode;
  int64_t acc;
  int depth;
  const xn_calrec* rec;
  mutable int fullw;  // mask of the class "full_width" (0: none; -1: not looked up yet)
  unsigned char* bout;  // byte output: kByteStage bytes
  int bcount;           // bytes written to bout
  bool single;          // single-byte code set: one byte a value up to 0xFF
  bool bail;

  explicit Engine(xn_locrec* l) : loc(l), out(nullptr), cap(0), count(0), mode(kWrite), acc(0), depth(0),
                                  rec(nullptr), fullw(-1), bout(nullptr), bcount(0), single(false), bail(false) {}

  bool fail(int e) {
    if (kByteOut && bail) return false;
    qvr::set_error(loc, e);
    return false;
  }

  // Room for k more characters: error 14 when the text would pass the
  // capacity (as in the wide engine); in the byte engine also room in its
  // area for the most bytes they can take, else bail (the wide engine
  // then makes the long text).
  bool room(int64_t k) {
    if (count + k > cap) return fail(XN_E2BIG);
    if constexpr (kByteOut) {
      if (bcount + k * (single ? 1 : 4) > kByteStage) {
        bail = true;
        return false;
      }
    }
    return true;
  }

  void byte(unsigned char b) { bout[bcount++] = b; }
  // Writes one value (room already checked in characters).
  void emit(xn_wcval v) {
    if constexpr (!kByteOut) {
      out[count++] = v;
    } else {
      ++count;
      if (v - 1u < 0x7Fu || (single && v - 1u < 0xFFu)) {
        byte(static_cast<unsigned char>(v));
        return;
      }
      unsigned char b[4];
      int k = single || v == 0 ? -1 : encode_quiet(loc, v, b);
      if (k < 0) {
        bail = true;
        return;
      }
      for (int i = 0; i < k; ++i) byte(b[i]);
    }
  }

  void add(int64_t n) {
    acc += n;
    if (acc > INT_MAX / 2) acc = INT_MAX / 2;
  }

  int cols(xn_wcval v) const {
    if (fullw < 0) fullw = loc->ctype_trie != nullptr || loc->class_tab != nullptr ? xn_ctype(loc, "full_width") : 0;
    return fullw != 0 && qvr::time_class(loc, v, fullw) ? 2 : 1;
  }
  int units(xn_wcval v) const {
    if (mode != kBytes) return 1;
    int n = xn_wclen(loc, v);
    return n > 0 ? n : 1;
  }

  bool put(xn_wcval v) {
    if (!room(1)) return false;
    emit(v);
    return true;
  }
  bool fill_n(xn_wcval v, int64_t n) {
    if (n <= 0) return true;
    if (!room(n)) return false;
    for (int64_t i = 0; i < n; ++i) emit(v);
    return true;
  }

  // The names of kind 1-8 (as xn_mbstimeinfo numbers them), in wide form.
  int kind_count(int kind) const {
    const xn_timecat& t = loc->time;
    switch (kind) {
      case 1:
      case 2: return 7;
      case 3: return t.mon_w ? t.mon_count : 0;
      case 4: return t.abmon_w ? t.abmon_count : 0;
      case 5:
      case 6: return qvr::has_eras(loc) ? t.era_count : 0;
      case 7: return t.alt_digits_w ? t.alt_digits_count : 0;
      case 8: return 2;
    }
    return 0;
  }
  // The wide name, or null; era names are converted into w.
  const xn_wcval* kind_name(int kind, int i, qvr::WideText* w) const {
    const xn_timecat& t = loc->time;
    switch (kind) {
      case 1: return t.day_w[i];
      case 2: return t.abday_w[i];
      case 3: return t.mon_w[i];
      case 4: return t.abmon_w[i];
      case 5:
      case 6: {
        const xn_erarec* e = t.eras[i];
        const unsigned char* s = e == nullptr ? nullptr : kind == 5 ? e->name : e->name2;
        if (s == nullptr || !w->convert(loc, s)) return nullptr;
        return w->get();
      }
      case 7: return t.alt_digits_w[i];
      case 8: return i == 0 ? t.am_str_w : t.pm_str_w;
    }
    return nullptr;
  }

  // Most units a name of the kind takes in a field of the width: the
  // name's units plus the fill that brings its columns up to the width.
  int64_t name_bound(int kind, int width) const {
    int64_t best = width > 0 ? width : 0;
    for (int i = 0; i < kind_count(kind); ++i) {
      qvr::WideText w;
      const xn_wcval* s = kind_name(kind, i, &w);
      if (s == nullptr) continue;
      int64_t u = 0, c = 0;
      for (const xn_wcval* p = s; *p; ++p) {
        u += units(*p);
        c += cols(*p);
      }
      if (width > c) u += width - c;
      best = maxi(best, u);
    }
    return best;
  }
  // Most units of one alternative digit string.
  int64_t altdigit_longest() const {
    int64_t best = 0;
    const xn_timecat& t = loc->time;
    for (int i = 0; i < t.alt_digits_count; ++i) {
      int64_t u = 0;
      if (t.alt_digits_w[i])
        for (const xn_wcval* p = t.alt_digits_w[i]; *p; ++p) u += units(*p);
      best = maxi(best, u);
    }
    return best;
  }

  // Name writer.
  bool name(const xn_wcval* s, const TimeDir& d) {
    if (s == nullptr) s = kEmpty;
    int n = 0;
    int64_t c = 0;
    if (kByteOut && d.width <= 0 && d.precision <= 0) {
      // Neither cut nor filled: the columns do not matter.
      while (s[n]) ++n;
    } else {
      while (s[n]) c += cols(s[n++]);
    }
    if (d.precision > 0)
      while (n > 0 && c > d.precision) c -= cols(s[--n]);
    int64_t pad = d.width > c ? d.width - c : 0;
    if (!room(n + pad)) return false;
    if (d.justification >= 0) fill_n(d.fill, pad);
    for (int i = 0; i < n; ++i) emit(s[i]);
    if (d.justification < 0) fill_n(d.fill, pad);
    return true;
  }

  // Number writer: the magnitude in decimal through the library's integer
  // writer, the precision as leading zeros, never a sign.
  bool tnum(int64_t value, const TimeDir& d) {
    uint32_t flags = value < 0 ? XN_DF_SIGNED : 0;
    if (d.justification < 0) flags |= XN_DF_LEFT;
    if (d.fill == '0') flags |= XN_DF_ZERO;
    uint64_t mag = value < 0 ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
    if (mag > UINT32_MAX) mag = UINT32_MAX;
    if (d.width <= 0 && mag < 1000000000u) {
      // No field to fill: the digits after the precision's zeros, the same
      // text the integer writer gives, written here on the common path.
      uint32_t m = static_cast<uint32_t>(mag);
      if (m < 100 && d.precision <= 2) {  // most fields
        int nd = m >= 10 ? 2 : 1;
        int z = d.precision > nd ? d.precision - nd : 0;
        if (!room(z + nd)) return false;
        if (z > 0) emit('0');
        if (m >= 10) emit('0' + m / 10);
        emit('0' + m % 10);
        return true;
      }
      char digits[10];
      int nd = 0;
      do {
        digits[nd++] = static_cast<char>('0' + m % 10);
        m /= 10;
      } while (m > 0);
      int z = d.precision > nd ? d.precision - nd : 0;
      if (!room(z + nd)) return false;
      for (int i = 0; i < z; ++i) emit('0');
      while (nd > 0) emit(static_cast<xn_wcval>(digits[--nd]));
      return true;
    }
    if constexpr (kByteOut) {
      // The field the integer writer makes of these flags: the
      // precision's zeros and the digits, padded to the width with blanks
      // after them (left), zeros before them (zero fill) or blanks before.
      uint32_t m = static_cast<uint32_t>(mag);
      char digits[10];
      int nd = 0;
      do {
        digits[nd++] = static_cast<char>('0' + m % 10);
        m /= 10;
      } while (m > 0);
      int64_t z = d.precision > nd ? d.precision - nd : 0;
      int64_t need = nd + z;
      int64_t field = d.width < need ? need : d.width;
      int64_t pad = field - need;
      if (!room(field)) return false;
      auto body = [&]() {
        for (int64_t i = 0; i < z; ++i) emit('0');
        for (int i = nd - 1; i >= 0; --i) emit(static_cast<xn_wcval>(digits[i]));
      };
      if (flags & XN_DF_LEFT) {
        body();
        for (int64_t i = 0; i < pad; ++i) emit(' ');
      } else {
        xn_wcval p = (flags & XN_DF_ZERO) ? '0' : ' ';
        for (int64_t i = 0; i < pad; ++i) emit(p);
        body();
      }
      return true;
    } else {
      xn_wcval* cursor = out + count;
      return xn_fmt_int(loc, static_cast<uint32_t>(mag), 0, 10, &count, cap, &cursor, d.width, d.precision, flags) ==
             0;
    }
  }

  // Fraction writer.
  bool frac(int32_t usec, const TimeDir& d, int p, bool point) {
    int64_t f = maxi(d.width, p + (point ? 1 : 0));
    if (!room(f)) return false;
    int64_t body = p + (point ? 1 : 0);
    int64_t pad = f - body;
    if (d.justification >= 0) fill_n(d.fill, pad);
    if (point) emit('.');
    char six[7];
    int32_t u = usec;
    for (int i = 5; i >= 0; --i) {
      six[i] = static_cast<char>('0' + u % 10);
      u /= 10;
    }
    for (int i = 0; i < p; ++i) emit(i < 6 ? static_cast<xn_wcval>(six[i]) : '0');
    if (d.justification < 0) fill_n(d.fill, pad);
    return true;
  }

  // Alternative-digit writer.
  bool altnum(int64_t value, const TimeDir& d) {
    const xn_timecat& t = loc->time;
    int64_t base = t.alt_digits_count;
    if (value < 0) value = -value;
    int dig[64];
    int nd = 0;
    do {
      dig[nd++] = static_cast<int>(value % base);
      value /= base;
    } while (value > 0 && nd < 64);
    while (nd < d.precision && nd < 64) dig[nd++] = 0;
    auto str = [&](int i) -> const xn_wcval* { return t.alt_digits_w[i] ? t.alt_digits_w[i] : kEmpty; };
    int64_t chars = 0, c = 0;
    for (int i = 0; i < nd; ++i)
      for (const xn_wcval* p = str(dig[i]); *p; ++p) {
        ++chars;
        c += cols(*p);
      }
    int64_t left = d.width > c ? d.width - c : 0;
    int64_t zeros = 0, blanks = left, zchars = 0;
    if (d.fill == '0' && left > 0) {
      int64_t zc = 0;
      for (const xn_wcval* p = str(0); *p; ++p) {
        ++zchars;
        zc += cols(*p);
      }
      if (zc > 0) {
        zeros = left / zc;
        blanks = left - zeros * zc;
      }
    }
    if (!room(chars + zeros * zchars + blanks)) return false;
    auto filling = [&]() {
      for (int64_t k = 0; k < zeros; ++k)
        for (const xn_wcval* p = str(0); *p; ++p) emit(*p);
      fill_n(' ', blanks);
    };
    if (d.justification >= 0) filling();
    for (int i = nd - 1; i >= 0; --i)
      for (const xn_wcval* p = str(dig[i]); *p; ++p) emit(*p);
    if (d.justification < 0) filling();
    return true;
  }

  // A nested locale format.
  bool sub(const xn_wcval* f) {
    if (f == nullptr || *f == 0) return true;
    if (depth >= qvr::kTimeFmtDepth) return fail(XN_EBADCONV);
    int before = count;
    ++depth;
    bool ok = walk(f);
    --depth;
    if (!ok) return false;
    if (mode == kWrite && count == before) return false;
    return true;
  }

  // Range checks.
  bool chk(bool ok, int e) { return ok ? true : fail(e); }
  bool year_ok() { return chk(rec->year >= -1900 && rec->year <= 8099, XN_EYEAR); }
  bool mon_ok() { return chk(rec->mon >= 0 && rec->mon < loc->time.mon_count, XN_EMON); }
  bool mday_ok() { return chk(rec->mday >= 1 && rec->mday <= 99, XN_EMDAY); }
  bool hour_ok() { return chk(rec->hour >= 0 && rec->hour <= 23, XN_EHOUR); }
  bool min_ok() { return chk(rec->min >= 0 && rec->min <= 59, XN_EMIN); }
  bool sec_ok() { return chk(rec->sec >= 0 && rec->sec <= 61, XN_ESEC); }
  bool wday_ok() { return chk(rec->wday >= 0 && rec->wday <= 6, XN_EWDAY); }

  static TimeDir with_prec(TimeDir d, int p) {
    if (d.precision < 0) d.precision = p;
    return d;
  }
  int64_t numlen(const TimeDir& d, int dflt, int digits) const {
    int64_t p = d.precision < 0 ? dflt : d.precision;
    return maxi(maxi(d.width, p), digits);
  }
  int mon_digits() const { return ndigits(loc->time.mon_count > 0 ? loc->time.mon_count : 1, 10); }

  // The era of the record's date, or -1 with error 9 (checks first).
  int record_era() {
    if (!year_ok() || !mon_ok() || !mday_ok()) return -1;
    int i = qvr::era_find(loc, int64_t{rec->year} + 1900, rec->mon + 1, rec->mday);
    if (i < 0) fail(XN_ENOERA);
    return i;
  }

  bool era_conv(xn_wcval l, const TimeDir& d) {
    const xn_timecat& t = loc->time;
    if (mode != kWrite) {
      switch (l) {
        case 'C': add(name_bound(5, d.width)); return true;
        case 'g': add(name_bound(6, d.width)); return true;
        case 'y': add(numlen(d, 2, 10)); return true;
        case 'Y': {
          int64_t base = acc, best = 0;
          for (int i = 0; i < t.era_count; ++i) {
            acc = 0;
            if (t.eras[i] != nullptr && !sub(t.eras[i]->year_fmt_w)) {
              acc = base + maxi(best, acc);
              return false;
            }
            best = maxi(best, acc);
          }
          acc = base;
          add(best);
          return true;
        }
        case 'c': return sub(t.era_d_t_fmt_w);
        case 'x': return sub(t.era_d_fmt_w);
        case 'X': return sub(t.era_t_fmt_w);
      }
      return fail(XN_EBADCONV);
    }
    switch (l) {
      case 'C':
      case 'g':
      case 'y': {
        int i = record_era();
        if (i < 0) return false;
        const xn_erarec* e = t.eras[i];
        if (l == 'y') return tnum(qvr::era_year(e, int64_t{rec->year} + 1900, rec->mon + 1, rec->mday), with_prec(d, 2));
        const unsigned char* s = l == 'C' ? e->name : e->name2;
        if (s == nullptr || *s == 0) return true;
        qvr::WideText w;
        if (!w.convert(loc, s)) return false;
        return name(w.get(), d);
      }
      case 'Y': {
        // The month is not checked here: one past the largest int still
        // lies after every era's end.
        int m = rec->mon < INT_MAX ? rec->mon + 1 : INT_MAX;
        int i = qvr::era_find(loc, int64_t{rec->year} + 1900, m, rec->mday);
        if (i < 0) return fail(XN_ENOERA);
        return sub(t.eras[i]->year_fmt_w);
      }
      case 'c': return sub(t.era_d_t_fmt_w);
      case 'x': return sub(t.era_d_fmt_w);
      case 'X': return sub(t.era_t_fmt_w);
    }
    return fail(XN_EBADCONV);
  }

  // Length of one alternative-digit field that holds values up to maxv.
  int64_t altlen(const TimeDir& d, int dflt, int64_t maxv) const {
    int64_t L = altdigit_longest();
    int64_t p = d.precision < 0 ? dflt : d.precision;
    int64_t nd = maxi(p, ndigits(maxv, loc->time.alt_digits_count));
    int64_t zero = 0;
    if (loc->time.alt_digits_w[0])
      for (const xn_wcval* q = loc->time.alt_digits_w[0]; *q; ++q) zero += units(*q);
    // The digits and a fill of zero strings or blanks over the whole width,
    // and never less than the classic count of ten digits.
    int64_t mine = nd * L + (d.width > 0 ? d.width : 0) * maxi(1, zero);
    int64_t classic = maxi(maxi(d.width, p * L), 10 * L);
    return maxi(mine, classic);
  }

  bool alt_conv(xn_wcval l, const TimeDir& d) {
    const xn_timecat& t = loc->time;
    if (mode != kWrite) {
      int64_t L = altdigit_longest();
      int64_t p = d.precision < 0 ? 0 : d.precision;
      switch (l) {
        case 'C': add(altlen(d, -1, 99)); return true;
        case 'D':
        case 'T': {
          int64_t classic = maxi(maxi(3 * int64_t{d.width} + 2, 30 * p + 2), 30 * L + 2);
          add(maxi(classic, 3 * altlen(d, -1, l == 'D' ? maxi(99, t.mon_count) : 61) + 2));
          return true;
        }
        case 'R': add(maxi(2 * altlen(d, -1, 59) + 1, altlen(d, -1, 59))); return true;
        case 'H':
        case 'I':
        case 'M':
        case 'S': add(altlen(d, 2, 61)); return true;
        case 'd': add(altlen(d, 2, 99)); return true;
        case 'e': add(altlen(d, -1, 99) + ndigits(31, t.alt_digits_count)); return true;
        case 'j': add(altlen(d, 3, 366)); return true;
        case 'm': add(altlen(d, 2, maxi(t.mon_count, 1))); return true;
        case 'u':
        case 'w': add(altlen(d, 2, 7)); return true;
        case 'y': add(altlen(d, 2, qvr::has_eras(loc) ? INT32_MAX : 99)); return true;
      }
      return fail(XN_EBADCONV);
    }
    TimeDir d2 = with_prec(d, 2);
    switch (l) {
      case 'C': return year_ok() && altnum((int64_t{rec->year} + 1900) / 100, d);
      case 'D':
        return mon_ok() && mday_ok() && year_ok() && altnum(rec->mon + 1, d) && put('/') && altnum(rec->mday, d) &&
               put('/') && altnum((int64_t{rec->year} + 1900) % 100, d);
      case 'H': return hour_ok() && altnum(rec->hour, d2);
      case 'I': return hour_ok() && altnum(rec->hour % 12 == 0 ? 12 : rec->hour % 12, d2);
      case 'M': return min_ok() && altnum(rec->min, d2);
      case 'R': return min_ok() && hour_ok() && altnum(rec->hour, d) && put(':') && altnum(rec->min, d);
      case 'S': return sec_ok() && altnum(rec->sec, d2);
      case 'T':
        return hour_ok() && min_ok() && sec_ok() && altnum(rec->hour, d) && put(':') && altnum(rec->min, d) &&
               put(':') && altnum(rec->sec, d);
      case 'd': return mday_ok() && altnum(rec->mday, d2);
      case 'e': {
        if (!mday_ok()) return false;
        int blanks = ndigits(31, t.alt_digits_count) - ndigits(rec->mday, t.alt_digits_count);
        return fill_n(' ', blanks) && altnum(rec->mday, d);
      }
      case 'j': return chk(rec->yday >= 0 && rec->yday <= 365, XN_EYDAY) && altnum(rec->yday + 1, with_prec(d, 3));
      case 'm': return mon_ok() && altnum(rec->mon + 1, d2);
      case 'u': return wday_ok() && altnum(rec->wday == 0 ? 7 : rec->wday, d2);
      case 'w': return wday_ok() && altnum(rec->wday, d2);
      case 'y': {
        if (qvr::has_eras(loc)) {
          int i = record_era();
          if (i < 0) return false;
          return altnum(qvr::era_year(t.eras[i], int64_t{rec->year} + 1900, rec->mon + 1, rec->mday), d2);
        }
        return year_ok() && altnum((int64_t{rec->year} + 1900) % 100, d2);
      }
    }
    return fail(XN_EBADCONV);
  }

  // The digit after F or iF: the precision (and at least the width), or
  // error 22 for 6 to 9.
  bool frac_digit(const xn_wcval** f, TimeDir* d) {
    xn_wcval c = **f;
    if (c >= '0' && c <= '9') {
      if (c > '5') return fail(XN_EBADCONV);
      d->precision = static_cast<int32_t>(c - '0');
      if (d->width < d->precision) d->width = d->precision;
      ++*f;
    }
    return true;
  }

  bool conv(xn_wcval l, const xn_wcval** f, TimeDir d) {
    const xn_timecat& t = loc->time;
    bool len = mode != kWrite;
    switch (l) {
      case '%':
        if (len) return add(1), true;
        return put('%');
      case 'n':
        if (len) return add(1), true;
        return put('\n');
      case 't':
        if (len) return add(1), true;
        return put('\t');
      case 'a':
      case 'A':
        if (len) return add(name_bound(l == 'a' ? 2 : 1, d.width)), true;
        return wday_ok() && name(l == 'a' ? t.abday_w[rec->wday] : t.day_w[rec->wday], d);
      case 'b':
      case 'h':
      case 'B': {
        bool ab = l != 'B';
        if (len) return add(name_bound(ab ? 4 : 3, d.width)), true;
        int n = ab ? t.abmon_count : t.mon_count;
        xn_wcval** arr = ab ? t.abmon_w : t.mon_w;
        if (!mon_ok() || !chk(rec->monname >= 0 && rec->monname < n && arr != nullptr, XN_EMON)) return false;
        return name(arr[rec->monname], d);
      }
      case 'c': return sub(t.d_t_fmt_w);
      case 'x': return sub(t.d_fmt_w);
      case 'X': return sub(t.t_fmt_w);
      case 'r': return sub(t.t_fmt_ampm_w);
      case 'C':
      case 'g':
        if (len) return add(numlen(d, -1, 2)), true;
        return year_ok() && tnum((int64_t{rec->year} + 1900) / 100, d);
      case 'd':
        if (len) return add(numlen(d, 2, 2)), true;
        return mday_ok() && tnum(rec->mday, with_prec(d, 2));
      case 'D': {
        int64_t p = d.precision < 0 ? 2 : d.precision;
        if (len) return add(maxi(maxi(3 * int64_t{d.width} + 2, 3 * p + 2), 2 + mon_digits() + 2 + 2)), true;
        TimeDir d2 = with_prec(d, 2);
        return mon_ok() && mday_ok() && year_ok() && tnum(rec->mon + 1, d2) && put('/') && tnum(rec->mday, d2) &&
               put('/') && tnum((int64_t{rec->year} + 1900) % 100, d2);
      }
      case 'e':
        if (len) return add(numlen(d, -1, 2)), true;
        if (!mday_ok()) return false;
        if (rec->mday < 10 && d.precision < 2) {
          if (!put(' ')) return false;
          if (d.width > 0) --d.width;
        }
        return tnum(rec->mday, d);
      case 'F':
        if (!frac_digit(f, &d)) return false;
        if (len) return add(numlen(d, 6, 6)), true;
        return chk(rec->usec >= 0 && rec->usec <= 999999, XN_EFRAC) &&
               frac(rec->usec, d, d.precision < 0 ? 6 : d.precision, false);
      case 'H':
        if (len) return add(numlen(d, 2, 2)), true;
        return hour_ok() && tnum(rec->hour, with_prec(d, 2));
      case 'I':
        if (len) return add(numlen(d, 2, 2)), true;
        return hour_ok() && tnum(rec->hour % 12 == 0 ? 12 : rec->hour % 12, with_prec(d, 2));
      case 'i': {
        xn_wcval m = **f;
        if (m == 0) return fail(XN_EBADCONV);
        ++*f;
        if (m == 'F') {
          if (!frac_digit(f, &d)) return false;
          // The point is counted as well: the bound must cover the text.
          if (len) return add(numlen(d, 2, 6) + 1), true;
          return chk(rec->usec >= 0 && rec->usec <= 999999, XN_EFRAC) &&
                 frac(rec->usec, d, d.precision < 0 ? 2 : d.precision, true);
        }
        if (m == 'Y') {
          if (len) return add(numlen(d, 4, 4)), true;
          return year_ok() && tnum(int64_t{rec->year} + 1900, with_prec(d, 4));
        }
        if (m == 'y') {
          if (len) return add(numlen(d, 2, 2)), true;
          return tnum((int64_t{rec->year} + 1900) % 100, with_prec(d, 2));
        }
        return fail(XN_EBADCONV);
      }
      case 'j':
        if (len) return add(numlen(d, 3, 3)), true;
        return chk(rec->yday >= 0 && rec->yday <= 365, XN_EYDAY) && tnum(rec->yday + 1, with_prec(d, 3));
      case 'm':
        if (len) return add(numlen(d, 2, mon_digits())), true;
        return mon_ok() && tnum(rec->mon + 1, with_prec(d, 2));
      case 'M':
        if (len) return add(numlen(d, 2, 2)), true;
        return min_ok() && tnum(rec->min, with_prec(d, 2));
      case 'p':
        if (len) return add(name_bound(8, d.width)), true;
        return hour_ok() && name(rec->hour < 12 ? t.am_str_w : t.pm_str_w, d);
      case 'R': {
        if (len) return add(maxi(2 * maxi(d.width, maxi(d.precision, 2)) + 1, 5)), true;
        TimeDir d2 = with_prec(d, 2);
        return hour_ok() && min_ok() && tnum(rec->hour, d2) && put(':') && tnum(rec->min, d2);
      }
      case 'S':
        if (len) return add(numlen(d, 2, 2)), true;
        return sec_ok() && tnum(rec->sec, with_prec(d, 2));
      case 'T': {
        if (len) return add(maxi(3 * maxi(d.width, maxi(d.precision, 2)) + 2, 8)), true;
        TimeDir d2 = with_prec(d, 2);
        return sec_ok() && min_ok() && hour_ok() && tnum(rec->hour, d2) && put(':') && tnum(rec->min, d2) &&
               put(':') && tnum(rec->sec, d2);
      }
      case 'u':
        if (len) return add(numlen(d, 2, 1)), true;
        return wday_ok() && tnum(rec->wday == 0 ? 7 : rec->wday, with_prec(d, 2));
      case 'w':
        if (len) return add(numlen(d, 2, 1)), true;
        return wday_ok() && tnum(rec->wday, with_prec(d, 2));
      case 'y':
        if (len) return add(numlen(d, 2, 2)), true;
        return tnum((int64_t{rec->year} + 1900) % 100, with_prec(d, 2));
      case 'Y':
        if (len) return add(numlen(d, 4, 4)), true;
        if (!year_ok()) return false;
        if (!tnum(int64_t{rec->year} + 1900, with_prec(d, 4))) return fail(XN_ERDYEAR);
        return true;
    }
    return fail(XN_EBADCONV);
  }

  // The byte engine's short way for the numbers of most date and time
  // texts: the directive letter l right after its '%', its field in range
  // (else the directive table takes it and reports the range). 1 when
  // written, -1 on failure (error 14, 41 for %Y, or bail), 0 to take the
  // directive table.
  int plain_number(xn_wcval l) {
    int v;
    switch (l) {
      case 'd': v = rec->mday; if (v < 1 || v > 99) return 0; break;
      case 'H': v = rec->hour; if (v < 0 || v > 23) return 0; break;
      case 'M': v = rec->min; if (v < 0 || v > 59) return 0; break;
      case 'S': v = rec->sec; if (v < 0 || v > 61) return 0; break;
      case 'm':
        if (rec->mon < 0 || rec->mon >= loc->time.mon_count || rec->mon > 98) return 0;
        v = rec->mon + 1;
        break;
      case 'y':
        if (rec->year < -1900 || rec->year > 8099) return 0;
        v = (rec->year + 1900) % 100;
        break;
      case 'Y': {
        if (rec->year < -1900 || rec->year > 8099) return 0;
        if (!room(4)) {
          fail(XN_ERDYEAR);
          return -1;
        }
        unsigned y = static_cast<unsigned>(rec->year + 1900);
        count += 4;
        byte(static_cast<unsigned char>('0' + y / 1000));
        byte(static_cast<unsigned char>('0' + y / 100 % 10));
        byte(static_cast<unsigned char>('0' + y / 10 % 10));
        byte(static_cast<unsigned char>('0' + y % 10));
        return 1;
      }
      default: return 0;
    }
    if (!room(2)) return -1;
    count += 2;
    byte(static_cast<unsigned char>('0' + v / 10));
    byte(static_cast<unsigned char>('0' + v % 10));
    return 1;
  }

  bool walk(const xn_wcval* f) {
    while (*f != 0) {
      if (kByteOut && bail) return false;
      xn_wcval c = *f;
      if (c != '%') {
        if (mode == kWrite) {
          if (!put(c)) return false;
        } else {
          add(units(c));
        }
        ++f;
        continue;
      }
      if constexpr (kByteOut) {
        int r = plain_number(f[1]);
        if (r < 0) return false;
        if (r > 0) {
          f += 2;
          continue;
        }
      }
      ++f;
      TimeDir d{0, -1, 0, ' ', 0};
      // A letter right after the '%' has no prefix to read.
      bool letter = *f < 128 && (((*f | 0x20) >= 'a' && (*f | 0x20) <= 'z'));
      if (!letter && qvr::time_dirprefix(loc, &f, &d) != 0) return false;
      xn_wcval l = *f;
      if (l == 'E') {
        ++f;
        if (qvr::has_eras(loc)) {
          xn_wcval e = *f;
          if (e == 0) return fail(XN_EBADCONV);
          ++f;
          if (!era_conv(e, d)) return false;
          continue;
        }
        l = *f;
      } else if (l == 'O') {
        ++f;
        if (qvr::has_altdigits(loc)) {
          xn_wcval o = *f;
          if (o == 0) return fail(XN_EBADCONV);
          ++f;
          if (!alt_conv(o, d)) return false;
          continue;
        }
        l = *f;
      }
      if (l == 0) return fail(XN_EBADCONV);
      ++f;
      if (!conv(l, &f, d)) return false;
    }
    return true;
  }
};

// Runs the engine in one of its modes; the write mode returns the
// characters written (0 on failure), the length modes their total.
int run_engine(xn_locrec* loc, xn_wcval* out, int cap, const xn_wcval* fmt, const xn_calrec* rec, Mode mode,
               int64_t* total) {
  if (qvr::is_static_locale(loc) || loc == nullptr) return 0;
  if (fmt == nullptr) {
    qvr::set_error(loc, XN_ENOFMT);
    return 0;
  }
  Engine<false> e(loc);
  e.mode = mode;
  e.out = out;
  e.cap = cap;
  xn_calrec local;
  if (mode == kWrite) {
    if (rec == nullptr) {
      qvr::set_error(loc, XN_ENULLSTR);
      return 0;
    }
    if (out == nullptr || cap <= 0) {
      qvr::set_error(loc, XN_E2BIG);
      return 0;
    }
    if (loc->time.calendar != XN_CAL_GREGORIAN) {
      if (xn_cal_gregorian_to_local(loc, rec, &local) != 0) return 0;
      rec = &local;
    }
  }
  e.rec = rec;
  bool ok = e.walk(fmt);
  if (mode != kWrite) {
    *total = e.acc;
    return 0;
  }
  if (!ok) return 0;
  if (e.count + 1 > cap) {
    qvr::set_error(loc, XN_E2BIG);
    return 0;
  }
  out[e.count] = 0;
  return e.count;
}

}  // namespace

// Runs the formatting engine: in write mode (both totals null) returns the
// characters written into out (at most capacity values with the
// terminator), 0 on failure with the error on the locale; with a total it
// adds the most characters (char_total) or bytes (byte_total) the format
// can produce and returns 0.
QVR_API int xn_ftime_engine(xn_locrec* locale, xn_wcval* out, int capacity, const xn_wcval* format,
                            xn_calrec* record, int* char_total, int* byte_total) {
  if (char_total != nullptr || byte_total != nullptr) {
    int64_t t = 0;
    run_engine(locale, nullptr, 0, format, record, char_total ? kChars : kBytes, &t);
    int* acc = char_total ? char_total : byte_total;
    int64_t sum = int64_t{*acc} + t;
    *acc = sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
    return 0;
  }
  return run_engine(locale, out, capacity, format, record, kWrite, nullptr);
}

// Formats the record into a wide area of capacity values (terminator
// included): the characters written, or 0 with the error on the locale.
QVR_API int xn_wcsftime(xn_locrec* locale, xn_wcval* out, int capacity, const xn_wcval* format,
                        xn_timerec* record) {
  if (record == nullptr) {
    qvr::set_error(locale, XN_ENULLSTR);
    return 0;
  }
  xn_calrec c;
  xn_timerec_to_cal(record, &c);
  int r = run_engine(locale, out, capacity, format, &c, kWrite, nullptr);
  xn_cal_to_timerec(&c, record);
  return r;
}

namespace {

// Formats the calendar record c by the wide format straight into the n
// bytes at out (single-byte code sets, or multibyte ones whose bytes below
// 0x80 are characters of their own): the bytes written, 0 on failure with
// the error on the locale, or -1 (nothing stored, no error) when the wide
// engine must make the text: a value the code set cannot encode, or a
// text longer than the byte engine keeps.
int ftime_bytes(xn_locrec* loc, unsigned char* out, int n, const xn_wcval* fmt, const xn_calrec* c) {
  xn_calrec local;
  if (loc->time.calendar != XN_CAL_GREGORIAN) {
    if (xn_cal_gregorian_to_local(loc, c, &local) != 0) return 0;
    c = &local;
  }
  unsigned char stage[kByteStage];
  Engine<true> e(loc);
  e.cap = n;
  e.rec = c;
  e.bout = stage;
  e.single = loc->single_byte != 0;
  bool ok = e.walk(fmt);
  if (e.bail) return -1;
  if (!ok) return 0;
  // An empty text is no failure, yet nothing is stored, not even the
  // terminator (there is no text to convert).
  if (e.count == 0) return 0;
  // The terminator, first as the wide engine counts it (one character),
  // then as its conversion does (one byte here).
  if (e.count + 1 > n || e.bcount + 1 > n) {
    qvr::set_error(loc, XN_E2BIG);
    return 0;
  }
  memcpy(out, stage, static_cast<size_t>(e.bcount));
  out[e.bcount] = 0;
  return e.bcount;
}

// The wide path of xn_mbsftime: the engine writes wide values, which are
// then converted into the caller's area.
int ftime_through_wide(xn_locrec* locale, unsigned char* out, int n, const xn_wcval* fmt, xn_calrec* c) {
  // The wide result: on the stack for the sizes DATE and DATETIME text
  // take, else on the heap.
  xn_wcval local[513];
  xn_wcval* area = local;
  xn_wcval* heap = nullptr;
  if (n > 512) {
    heap = static_cast<xn_wcval*>(xn_alloc(sizeof(xn_wcval) * (static_cast<size_t>(n) + 1)));
    if (heap == nullptr) {
      qvr::set_error(locale, XN_ENOMEM);
      return 0;
    }
    area = heap;
  }
  int chars = run_engine(locale, area, n, fmt, c, kWrite, nullptr);
  int result = 0;
  if (chars > 0 && locale->single_byte) {
    // One byte a character: check and copy in one pass.
    if (chars + 1 > n) {
      qvr::set_error(locale, XN_E2BIG);
    } else if (qvr::narrow_bytes(out, area, chars)) {
      out[chars] = 0;
      result = chars;
    } else {
      int i = 0;
      while (i < chars && area[i] <= 0xFF) {
        out[i] = static_cast<unsigned char>(area[i]);
        ++i;
      }
      if (i < chars) {
        qvr::set_error(locale, XN_EILSEQ);
      } else {
        out[chars] = 0;
        result = chars;
      }
    }
  } else if (chars > 0 && chars < n && qvr::ascii_bytes_are_chars(locale) && ascii_values(area, chars)) {
    // Values below 0x80 are their bytes here.
    qvr::narrow_bytes(out, area, chars);
    out[chars] = 0;
    result = chars;
  } else if (chars > 0) {
    // Convert into a scratch area that holds any result (four bytes a
    // character and the terminator), then hand over what fits.
    unsigned char small[2064];
    size_t need = 4 * static_cast<size_t>(chars) + 4;
    unsigned char* tmp = need <= sizeof small ? small : static_cast<unsigned char*>(xn_alloc(need));
    if (tmp == nullptr) {
      qvr::set_error(locale, XN_ENOMEM);
    } else {
      int w = xn_full_wcstombs(locale, tmp, area, static_cast<int>(need));
      int term = qvr::term_len(locale);
      if (w >= 0) {
        if (w + term > n) {
          qvr::set_error(locale, XN_E2BIG);
        } else {
          memcpy(out, tmp, static_cast<size_t>(w + term));
          result = w;
        }
      }
      if (tmp != small) xn_release(tmp);
    }
  }
  xn_release(heap);
  return result;
}

// The checks and the wide format of xn_mbsftime; then the engine chosen by
// byte_engine (which falls back to the wide one where it must).
int mbsftime(xn_locrec* locale, unsigned char* out, int n, const unsigned char* format, xn_timerec* record,
             bool byte_engine) {
  if (qvr::is_static_locale(locale) || locale == nullptr) return 0;
  if (record == nullptr) {
    qvr::set_error(locale, XN_ENULLSTR);
    return 0;
  }
  if (format == nullptr) {
    qvr::set_error(locale, XN_ENOFMT);
    return 0;
  }
  if (out == nullptr || n <= 0) {
    qvr::set_error(locale, XN_E2BIG);
    return 0;
  }
  xn_calrec c;
  xn_timerec_to_cal(record, &c);
  qvr::WideText wf;
  if (!wf.convert(locale, format)) return 0;
  int r = -1;
  if (byte_engine && (locale->single_byte || qvr::ascii_bytes_are_chars(locale)))
    r = ftime_bytes(locale, out, n, wf.get(), &c);
  if (r < 0) r = ftime_through_wide(locale, out, n, wf.get(), &c);
  xn_cal_to_timerec(&c, record);
  return r;
}

}  // namespace

namespace qvr {

int mbsftime_wide(xn_locrec* locale, unsigned char* out, int n, const unsigned char* format, xn_timerec* record) {
  return mbsftime(locale, out, n, format, record, false);
}

}  // namespace qvr

// Formats the record into a multibyte area of n bytes: the bytes written
// before the terminator, or 0 with the error on the locale (14 when the
// text and its terminator do not fit in n bytes).
QVR_API int xn_mbsftime(xn_locrec* locale, unsigned char* out, int n, const unsigned char* format,
                        xn_timerec* record) {
  return mbsftime(locale, out, n, format, record, true);
}

// The most characters the wide format can produce; -1 when kind is not 1.
QVR_API int xn_wcsfmtexpand(xn_locrec* locale, int kind, const xn_wcval* format) {
  if (kind != 1) return -1;
  xn_calrec zero;
  memset(&zero, 0, sizeof zero);
  int64_t t = 0;
  run_engine(locale, nullptr, 0, format, &zero, kChars, &t);
  return static_cast<int>(t);
}

// The most bytes the multibyte format can produce; -1 when kind is not 1,
// 0 when the format cannot be converted.
QVR_API int xn_mbsfmtexpand(xn_locrec* locale, int kind, const unsigned char* format) {
  if (kind != 1) return -1;
  if (qvr::is_static_locale(locale) || locale == nullptr || format == nullptr) return 0;
  qvr::WideText wf;
  if (!wf.convert(locale, format)) return 0;
  xn_calrec zero;
  memset(&zero, 0, sizeof zero);
  int64_t t = 0;
  run_engine(locale, nullptr, 0, wf.get(), &zero, kBytes, &t);
  return static_cast<int>(t);
}

// Hands out new copies of the names of one kind (1 day, 2 abday, 3 mon,
// 4 abmon, 5 era names, 6 second era names, 7 alternative digits, 8 am/pm):
// 0 with a new array, or -1 (kind out of range: outputs untouched; no
// names of kinds 3 to 7: null and 0; no memory: error 3).
QVR_API int xn_mbstimeinfo(xn_locrec* locale, int kind, unsigned char*** strings, int* count) {
  if (kind < 1 || kind > 8 || strings == nullptr || count == nullptr) return -1;
  if (qvr::is_static_locale(locale) || locale == nullptr) {
    *strings = nullptr;
    *count = 0;
    return -1;
  }
  const xn_timecat& t = locale->time;
  int n = 0;
  auto get = [&](int i) -> const unsigned char* {
    switch (kind) {
      case 1: return t.day[i];
      case 2: return t.abday[i];
      case 3: return t.mon[i];
      case 4: return t.abmon[i];
      case 5: return t.eras[i] ? t.eras[i]->name : nullptr;
      case 6: return t.eras[i] ? t.eras[i]->name2 : nullptr;
      case 7: return t.alt_digits[i];
      default: return i == 0 ? t.am_str : t.pm_str;
    }
  };
  switch (kind) {
    case 1:
    case 2: n = 7; break;
    case 3: n = t.mon ? t.mon_count : 0; break;
    case 4: n = t.abmon ? t.abmon_count : 0; break;
    case 5:
    case 6: n = qvr::has_eras(locale) ? t.era_count : 0; break;
    case 7: n = t.alt_digits ? t.alt_digits_count : 0; break;
    default: n = 2; break;
  }
  *strings = nullptr;
  *count = 0;
  if (n <= 0) return -1;
  auto** arr = static_cast<unsigned char**>(xn_alloc(sizeof(unsigned char*) * static_cast<size_t>(n)));
  if (arr == nullptr) {
    qvr::set_error(locale, XN_ENOMEM);
    return -1;
  }
  for (int i = 0; i < n; ++i) {
    const unsigned char* s = get(i);
    if (s == nullptr) s = reinterpret_cast<const unsigned char*>("\0\0\0");
    int b = locale->single_byte ? static_cast<int>(strlen(reinterpret_cast<const char*>(s))) + 1
                                : xn_mbsbytes(locale, s);
    bool bad = b <= 0;
    if (bad) b = qvr::term_len(locale);
    arr[i] = static_cast<unsigned char*>(xn_alloc(static_cast<size_t>(b)));
    if (arr[i] == nullptr) {
      for (int k = 0; k < i; ++k) xn_release(arr[k]);
      xn_release(arr);
      qvr::set_error(locale, XN_ENOMEM);
      return -1;
    }
    if (bad) memset(arr[i], 0, static_cast<size_t>(b));
    else memcpy(arr[i], s, static_cast<size_t>(b));
  }
  *strings = arr;
  *count = n;
  return 0;
}
