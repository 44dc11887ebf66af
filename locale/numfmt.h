/* Locale-aware number text: the reader of '%' directive prefixes, integer
   and floating-point conversion with the locale's separators and grouping,
   the printf-like and scanf-like number functions and the monetary
   formatter and parser.  Wide text is xn_wcval strings; the multibyte forms
   convert through the record and back.  Failures store their error number
   through the errno hook of the record. */
#ifndef QVR_NUMFMT_H
#define QVR_NUMFMT_H

#include <locale.h>
#include <stdarg.h>
#include <stdint.h>

#include "locale/locrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of a '%' directive. */
#define XN_DF_GROUP 0x001u
#define XN_DF_LEFT 0x002u
#define XN_DF_PLUS 0x004u
#define XN_DF_SPACE 0x008u
#define XN_DF_ZERO 0x010u
#define XN_DF_SIGNED 0x020u
#define XN_DF_UPPER 0x080u
#define XN_DF_ALT 0x100u
#define XN_DF_ARGS 0x200u
#define XN_DF_SUPPRESS 0x400u

/* Error of a malformed directive prefix. */
#define XN_EBADPREFIX 45

/* Largest width or precision a directive may spell out; more is error 45. */
#define XN_DIR_MAXNUM 1000000

/* Reads the prefix of a directive (position, flags, width, precision) at
   *fmt, the character after the '%', and moves *fmt past it.  Fields are
   changed only where the directive spells them out; args, when not null,
   supplies '*' widths and precisions as int arguments.  0, or -1 with
   error 45. */
int xn_fmtdir(xn_locrec* loc, const xn_wcval** fmt, int32_t* just, xn_wcval* fill, int32_t* width,
              int32_t* prec, uint32_t* flags, int32_t* pos, va_list* args);

/* Text to 32-bit integers and doubles, integers to digits. */
int32_t xn_wcstol(xn_locrec* loc, const xn_wcval* s, xn_wcval** end, int base, int grouping);
uint32_t xn_wcstoul(xn_locrec* loc, const xn_wcval* s, xn_wcval** end, int base, int grouping);
int32_t xn_mbstol(xn_locrec* loc, const unsigned char* s, unsigned char** end, int base, int grouping);
uint32_t xn_mbstoul(xn_locrec* loc, const unsigned char* s, unsigned char** end, int base, int grouping);
int xn_ltowcs(xn_locrec* loc, xn_wcval* out, int room, int32_t value, int base, int grouping);
int xn_ultowcs(xn_locrec* loc, xn_wcval* out, int room, uint32_t value, int base, int grouping);
int xn_ltombs(xn_locrec* loc, unsigned char* out, int room, int32_t value, int base, int grouping);
int xn_ultombs(xn_locrec* loc, unsigned char* out, int room, uint32_t value, int base, int grouping);
double xn_wcstod(xn_locrec* loc, const xn_wcval* s, xn_wcval** end, int grouping);
double xn_wcstod_num_mon(xn_locrec* loc, const xn_wcval* s, xn_wcval** end, int grouping, int mode);
double xn_mbstod(xn_locrec* loc, const unsigned char* s, unsigned char** end, int grouping);

/* printf-like and scanf-like number functions.  A parsed %s takes the rest
   of the text, or as many characters as its width, and moves past them: its
   destination must hold that many characters (four bytes each in multibyte
   form) and the terminator, so callers that read outside text give a width. */
int xn_wcsfnum(xn_locrec* loc, xn_wcval* out, int cap, const xn_wcval* fmt, ...);
int xn_mbsfnum(xn_locrec* loc, unsigned char* out, int n, const unsigned char* fmt, ...);
int xn_wcspnum(xn_locrec* loc, const xn_wcval* in, const xn_wcval* fmt, ...);
int xn_mbspnum(xn_locrec* loc, const unsigned char* in, const unsigned char* fmt, ...);
int xn_fmt_int(xn_locrec* loc, uint32_t value, int negative, int base, int* count, int cap, xn_wcval** cursor,
               int width, int prec, uint32_t flags);
int xn_scan_int(xn_locrec* loc, uint32_t* value, int* negative, int base, const xn_wcval** cursor, int width,
                int min);

/* Money. */
int xn_wcsfmon(xn_locrec* loc, xn_wcval* out, int max, const xn_wcval* fmt, ...);
int xn_mbsfmon(xn_locrec* loc, unsigned char* out, int max, const unsigned char* fmt, ...);
xn_wcval* xn_wcspmon(xn_locrec* loc, const xn_wcval* in, const xn_wcval* fmt, ...);
unsigned char* xn_mbspmon(xn_locrec* loc, const unsigned char* in, const unsigned char* fmt, ...);
int mon_maskmatch(xn_locrec* loc, const char* layout, uint32_t flags, const unsigned char* sign,
                  const unsigned char* symbol, const xn_wcval* in, const xn_wcval** end, double* out);
int compare_wc_to_mb(xn_locrec* loc, const xn_wcval* in, const unsigned char* mb);

#ifdef __cplusplus
}

namespace qvr {

// A wide work area: small ones inside, larger ones from the allocation
// hook, released when it goes.
class WideBuf {
 public:
  WideBuf() = default;
  ~WideBuf();
  WideBuf(const WideBuf&) = delete;
  WideBuf& operator=(const WideBuf&) = delete;
  // Room for n values; false without memory.
  bool alloc(size_t n);
  xn_wcval* get() const { return p_; }

 private:
  static constexpr size_t k_inline = 96;
  xn_wcval* p_ = nullptr;
  bool heap_ = false;
  xn_wcval small_[k_inline];
};

// Converts a terminated multibyte string into a new wide string through the
// record's conversion slot: false (error left by the conversion, or 3) on
// failure.
bool widen(xn_locrec* loc, const unsigned char* s, WideBuf& out);

// Number of values before the terminating 0 (0 for null).
int wlen(const xn_wcval* s);

// One value per byte for the n bytes at s.
void widen_bytes(xn_wcval* w, const unsigned char* s, size_t n);
// One byte per value for the n values at w when every value fits a byte:
// true with out holding them, else false with out untouched.
bool narrow_bytes(unsigned char* out, const xn_wcval* w, int n);

// Converts the wide text w into out, which holds n bytes and the
// terminator: the bytes written, or -1 (error 14 when the text needs more
// than n bytes, the conversion's error when a value has no bytes).
int wide_to_out(xn_locrec* loc, unsigned char* out, int n, const xn_wcval* w);
// The same for the first chars values of w (chars not past its end).
int wide_to_out_n(xn_locrec* loc, unsigned char* out, int n, const xn_wcval* w, int chars);

// The multibyte form of a wide formatting engine: the format widened, the
// engine run into a wide area of n values, the result converted into out
// (n bytes and the terminator). The bytes written, or -1 with the error set
// (2 null argument, 9 negative n, 3 no memory, 14 no room, or the engine's).
using WideFormatter = int (*)(xn_locrec* loc, xn_wcval* out, int cap, const xn_wcval* fmt, va_list* args);
int format_through_wide(xn_locrec* loc, unsigned char* out, int n, const unsigned char* fmt, WideFormatter engine,
                        va_list* args);

// A "C" locale for the C library's conversions (never null after the first
// call succeeds; null when the C library has no memory).
locale_t c_numeric_locale();

// The text snprintf gives for the magnitude v (not negative) under
// "%<flags><width>.<prec><letter>" in the "C" locale, letter one of e E f g
// G, prec -1 for the default, flags of XN_DF_ALT, XN_DF_LEFT and XN_DF_ZERO
// (others ignored), width 0 for none: the length written into buf (n bytes
// with the terminator), or -1 when it does not fit. Finite values without
// the '#' flag are converted here without the C library's locale switch;
// the rest go through snprintf.
int c_float_text(char* buf, size_t n, char letter, int prec, int width, uint32_t flags, double v);
// The same text, always through snprintf.
int c_float_text_printf(char* buf, size_t n, char letter, int prec, int width, uint32_t flags, double v);

// Separators that grouping puts into a run of d digits.  The integer rule of
// the number functions: after the sizes, a last 0 repeats the size before it
// and -1 ends grouping; the conversion rule: a size of 0 or less ends it.
int seps_fmt(const int32_t* grouping, int d);
// Size of group k (1 = rightmost) under either rule; 0 once grouping ends.
int group_size(const int32_t* grouping, int k, bool fmt_rule);
int seps_conv(const int32_t* grouping, int d);
// True when grouping puts a separator just left of digit i counted from the
// right (i >= 1) under the rule named.
bool sep_before_fmt(const int32_t* grouping, int i);
// Marks at[i] (0 < i < d) where a separator stands left of digit i from the
// right; at holds d values, cleared by the caller. Returns the marks made.
int mark_seps(const int32_t* grouping, int d, bool fmt_rule, bool* at);
bool sep_before_conv(const int32_t* grouping, int i);

// Formatting and parsing engines behind the entry points.
int xn_fnum_engine(xn_locrec* loc, xn_wcval* out, int cap, const xn_wcval* fmt, va_list* args);
int xn_pnum_engine(xn_locrec* loc, const xn_wcval* in, const xn_wcval* fmt, va_list* args);
int mon_format(xn_locrec* loc, xn_wcval* out, int max, const xn_wcval* fmt, va_list* args);
const xn_wcval* mon_parse(xn_locrec* loc, const xn_wcval* in, const xn_wcval* fmt, va_list* args);

}  // namespace qvr
#endif

#endif
