/* Date and time formatting and parsing of the locale library: the
   strftime-like writer and its length estimate, the strptime-like reader,
   and the pieces both engines share (directive prefixes, eras, wide copies
   of multibyte formats). */
#ifndef QVR_LOCALE_TIMEFMT_H
#define QVR_LOCALE_TIMEFMT_H

#include <stdint.h>

#include "locale/calendar.h"
#include "qvrloc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xn_locrec xn_locrec;
struct xn_erarec;

/* Error numbers of the date/time functions. */
enum {
  XN_ENOERA = 9,
  XN_ENOFMT = 15,
  XN_EBADCONV = 22,
  XN_EFRAC = 23,
  XN_ESEC = 24,
  XN_EMIN = 25,
  XN_EHOUR = 26,
  XN_EMDAY = 27,
  XN_EWDAY = 28,
  XN_EYDAY = 29,
  XN_EMON = 30,
  XN_EYEAR = 31,
  XN_ENOFRAC = 33,
  XN_ERDSEC = 34,
  XN_ERDMIN = 35,
  XN_ERDHOUR = 36,
  XN_ERDMDAY = 37,
  XN_ERDWDAY = 38,
  XN_ERDMON = 40,
  XN_ERDYEAR = 41,
  XN_EERA = 42,
  XN_EDIRECTIVE = 45,
  XN_ENOMATCH = 46,
  XN_ENOPOINT = 47,
  XN_ENOMONNAME = 48
};

/* Parse state of one call (shared by its nested parses). */
typedef struct xn_ptstate {
  int32_t era_index;
  int32_t era_year;
  int32_t century;
  int32_t yy;
  int32_t year;
  int32_t hour12;
  int32_t ampm;
  int32_t hour24;
  int32_t min;
  int32_t sec;
  int32_t usec;
  int32_t yday;
  int32_t mday;
  int32_t wday;
  int32_t mon;
  int32_t monname;
  int32_t year_kind;
  int32_t hour_kind;
  uint32_t seen;
} xn_ptstate;

/* Bits of xn_ptstate.seen. */
enum {
  XN_PT_FRAC = 0x0001,
  XN_PT_SEC = 0x0002,
  XN_PT_MIN = 0x0004,
  XN_PT_HOUR12 = 0x0008,
  XN_PT_AMPM = 0x0010,
  XN_PT_HOUR24 = 0x0020,
  XN_PT_MDAY = 0x0040,
  XN_PT_WDAY = 0x0080,
  XN_PT_YDAY = 0x0100,
  XN_PT_MON = 0x0200,
  XN_PT_MONNAME = 0x0400,
  XN_PT_ERANAME = 0x0800,
  XN_PT_ERAYEAR = 0x1000,
  XN_PT_CENTURY = 0x2000,
  XN_PT_YY = 0x4000,
  XN_PT_YEAR = 0x8000
};

int xn_wcsftime(xn_locrec* locale, xn_wcval* out, int capacity, const xn_wcval* format, xn_timerec* record);
int xn_mbsftime(xn_locrec* locale, unsigned char* out, int n, const unsigned char* format, xn_timerec* record);
int xn_wcsfmtexpand(xn_locrec* locale, int kind, const xn_wcval* format);
int xn_mbsfmtexpand(xn_locrec* locale, int kind, const unsigned char* format);
int xn_mbstimeinfo(xn_locrec* locale, int kind, unsigned char*** strings, int* count);
int xn_ftime_engine(xn_locrec* locale, xn_wcval* out, int capacity, const xn_wcval* format, xn_calrec* record,
                    int* char_total, int* byte_total);

const xn_wcval* xn_wcsptime(xn_locrec* locale, const xn_wcval* input, const xn_wcval* format, xn_timerec* record,
                            int policy);
const unsigned char* xn_mbsptime(xn_locrec* locale, const unsigned char* input, const unsigned char* format,
                                 xn_timerec* record, int policy);
const xn_wcval* xn_ptime_engine(xn_locrec* locale, const xn_wcval* input, const xn_wcval* format,
                                xn_ptstate* state, int policy);

#ifdef __cplusplus
}

namespace qvr {

// Deepest nesting of locale formats inside one another (%c in d_t_fmt...).
constexpr int kTimeFmtDepth = 8;

// The fields of one directive prefix.
struct TimeDir {
  int32_t width;
  int32_t precision;
  int32_t justification;
  xn_wcval fill;
  uint32_t flags;
};

// Reads the prefix of a directive (flags, width, precision) at *fmt, the
// character after the '%', with xn_fmtdir and no argument list, and moves
// *fmt past it. Returns 0, or -1 with error 45.
int time_dirprefix(xn_locrec* loc, const xn_wcval** fmt, TimeDir* d);

// A wide copy of a multibyte text: a local area of 128 values, or a heap
// area from 256 values doubled until the text fits.
class WideText {
 public:
  WideText() = default;
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;
  ~WideText();
  // Converts s through the record's conversion slot: true, or false with
  // error 3 (no memory) or the conversion's own error.
  bool convert(xn_locrec* loc, const unsigned char* s);
  const xn_wcval* get() const { return p_; }
  int length() const { return len_; }

 private:
  xn_wcval local_[128];
  xn_wcval* heap_ = nullptr;
  xn_wcval* p_ = nullptr;
  int len_ = 0;
};

// The first era (locale order) containing the full year y, month m (1-12)
// and day d; -1 when none does.
int era_find(xn_locrec* loc, int64_t y, int m, int d);
bool era_contains(const xn_erarec* e, int64_t y, int m, int d);
// The year of the date within the era.
int64_t era_year(const xn_erarec* e, int64_t y, int m, int d);
// True for a multibyte code set whose bytes below 0x80 are characters of
// their own and whose terminator is one zero byte (such text converts
// byte for byte).
bool ascii_bytes_are_chars(const xn_locrec* loc);
// True when the locale has eras / usable alternative digits.
bool has_eras(const xn_locrec* loc);
bool has_altdigits(const xn_locrec* loc);
// Nonzero when v is of the class (byte table or character-type trie).
bool time_class(xn_locrec* loc, xn_wcval v, int mask);

// xn_mbsftime made wholly by the wide engine and the conversion of its
// result (xn_mbsftime itself writes bytes directly where it can).
int mbsftime_wide(xn_locrec* locale, unsigned char* out, int n, const unsigned char* format, xn_timerec* record);

}  // namespace qvr
#endif

#endif
