/* The locale library's interface for the SQL runtime (qvrrun): the leading
   fields of the locale record that the runtime reads directly, and the text,
   class, case, century and locale-set-up calls it makes.  It is not meant for
   applications: the record layout and these calls may change with the two
   libraries, which are always shipped together.  The locale library lays the
   leading fields of its record out with XN_LOCREC_HEAD below, so this header
   is the one place where their order is written. */
#ifndef QVRLOC_RUNTIME_H
#define QVRLOC_RUNTIME_H

#include <stdint.h>

#include "qvrloc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Categories of a locale record. */
typedef enum xn_category {
  XN_CAT_ALL = 1,
  XN_CAT_CTYPE = 2,
  XN_CAT_COLLATE = 3,
  XN_CAT_NUMERIC = 4,
  XN_CAT_MONETARY = 5,
  XN_CAT_TIME = 6,
  XN_CAT_MESSAGES = 7
} xn_category;

/* Class masks of the character-type category (the class table's bits). */
#define XN_CL_UPPER 1
#define XN_CL_LOWER 2
#define XN_CL_ALPHA 4
#define XN_CL_DIGIT 8
#define XN_CL_SPACE 16
#define XN_CL_CNTRL 32
#define XN_CL_PUNCT 64
#define XN_CL_GRAPH 128
#define XN_CL_PRINT 256
#define XN_CL_XDIGIT 512
#define XN_CL_BLANK 1024
/* Mask of the locale-defined class numbered n. */
#define XN_CL_LOCAL(n) (2048u << (n))

/* Error numbers of the date checks of the century routine. */
enum { XN_ECDAY = 27, XN_ECMONTH = 30, XN_ECYEAR = 31 };

typedef struct xn_locrec xn_locrec;

/* Routine slots of the record. */
/* Compares two terminated multibyte strings: negative, zero or positive. */
typedef int (*xn_mbscoll_t)(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2);
/* Compares two strings given with byte lengths (-1: terminated). */
typedef int (*xn_mbsncoll_t)(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2,
                             int len2);
/* Writes the collation key of s (at most n bytes) and returns its full length, -1 on failure. */
typedef int (*xn_mbsxfrm_t)(xn_locrec* loc, unsigned char* out, const unsigned char* s, int n);
/* Converts a terminated multibyte string to at most max values; returns the values stored or -1. */
typedef int (*xn_mbstowcs_t)(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int max);
/* The same for a string of nbytes bytes (-1: terminated). */
typedef int (*xn_mbsntowcs_t)(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int nbytes, int max);

/* The leading fields of every locale record, in this order:
     errslot        the library's error number for the last failing call;
     mbscoll_fn,    collation of terminated strings and of counted strings,
     mbsncoll_fn    filled after every category load;
     mbsxfrm_fn, mbstowcs_fn, mbsntowcs_fn   further routine slots;
     caseconv_factor, max_expansion          output growth of case and collation;
     toupper_tab,   byte case tables (null when the locale has none);
     tolower_tab
     class_tab      256 class masks indexed by a byte (null when absent);
     single_byte    nonzero when every character of the code set is one byte;
     codeset_order  nonzero when the locale collates by code value. */
#define XN_LOCREC_HEAD        \
  int32_t errslot;            \
  xn_mbscoll_t mbscoll_fn;    \
  xn_mbsncoll_t mbsncoll_fn;  \
  xn_mbsxfrm_t mbsxfrm_fn;    \
  xn_mbstowcs_t mbstowcs_fn;  \
  xn_mbsntowcs_t mbsntowcs_fn; \
  double caseconv_factor;     \
  double max_expansion;       \
  unsigned char* toupper_tab; \
  unsigned char* tolower_tab; \
  uint16_t* class_tab;        \
  int32_t single_byte;        \
  int32_t codeset_order;

/* The leading fields as a record of their own: what the runtime reads of a
   locale record. */
typedef struct xn_lochead {
  XN_LOCREC_HEAD
} xn_lochead;

/* The leading fields of a locale record (null for null). */
static inline xn_lochead* xn_lochead_of(xn_locrec* loc) { return (xn_lochead*)(void*)loc; }

/* The localeconv block.  Strings are owned copies (null when not set or
   256 bytes or longer); grouping members hold one byte per group size. */
typedef struct xn_lconv {
  /* numeric part */
  char* decimal_point;
  xn_wcval* decimal_point_w;
  char* thousands_sep;
  xn_wcval* thousands_sep_w;
  char* grouping;
  /* monetary part */
  char* int_curr_symbol;
  xn_wcval* int_curr_symbol_w;
  char* currency_symbol;
  xn_wcval* currency_symbol_w;
  char* mon_decimal_point;
  xn_wcval* mon_decimal_point_w;
  char* mon_thousands_sep;
  xn_wcval* mon_thousands_sep_w;
  char* mon_grouping;
  char* positive_sign;
  xn_wcval* positive_sign_w;
  char* negative_sign;
  xn_wcval* negative_sign_w;
  /* numeric part */
  char* num_positive_sign;
  xn_wcval* num_positive_sign_w;
  char* num_negative_sign;
  xn_wcval* num_negative_sign_w;
  /* monetary values, each cut to one byte (not set: 127) */
  char int_frac_digits;
  char frac_digits;
  char p_cs_precedes;
  char p_sep_by_space;
  char n_cs_precedes;
  char n_sep_by_space;
  char p_sign_posn;
  char n_sign_posn;
} xn_lconv;

/* The localeconv block of a locale (null for null), the multibyte field of
   a langinfo item (0 to 73; null when not set), the display width of the
   character at s (negative when malformed), and the names of one kind of
   time information (3 months, 4 abbreviated months, 5 and 6 era names) as
   a new array of new strings released with the free hook: 0, or -1. */
xn_lconv* xn_localeconv(xn_locrec* loc);
unsigned char* xn_nl_langinfo(xn_locrec* loc, int item);
int xn_mbwidth(xn_locrec* loc, const unsigned char* s);
int xn_mbstimeinfo(xn_locrec* locale, int kind, unsigned char*** strings, int* count);
/* Bytes a DATE or time %-format of the kind (1 DATE) expands to at most;
   negative on failure. */
int xn_mbsfmtexpand(xn_locrec* locale, int kind, const unsigned char* format);
/* Money text of the double arguments under a strfmon-like format into out
   (at most max bytes): the count written, or -1. */
int xn_mbsfmon(xn_locrec* loc, unsigned char* out, int max, const unsigned char* fmt, ...);
/* Wide strings back to multibyte (at most size bytes): the bytes written
   or -1; is_wcstombs for single-byte code sets. Lower case of a wide value. */
int xn_full_wcstombs(xn_locrec* loc, unsigned char* out, const xn_wcval* ws, int size);
int is_wcstombs(xn_locrec* loc, unsigned char* out, const xn_wcval* ws, int size);
xn_wcval im_towlower(xn_locrec* loc, xn_wcval v);
/* The offset of target within the character that holds it (0 when target
   begins a character), with that character's length in *len; -1 when
   target lies before start or a character on the way is illegal. */
int xn_full_charoffset(xn_locrec* loc, const unsigned char* start, const unsigned char* target, int* len);

/* Characters: byte length of the character at s (at most n bytes looked at;
   0 for NUL, negative with the error slot set when malformed), its wide
   value, and the multibyte form of a wide value. */
int xn_full_mblen(xn_locrec* loc, const unsigned char* s, int n);
int xn_full_mbtowc(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int n);
int xn_full_wctomb(xn_locrec* loc, unsigned char* out, xn_wcval v);

/* Classes: nonzero when the character at s (of at most n bytes) is in the
   classes of mask. */
int im_ismctype(xn_locrec* loc, const unsigned char* s, int mask);
int _qvr_im_ismctype(xn_locrec* loc, const unsigned char* s, int n, int mask);

/* Case: converts the terminated string s into out and returns the bytes
   written before the terminator (-1 with error 1 on an illegal character);
   xn_case_conv_outbuflen is the room needed for n input bytes (-1 with
   error 9 for a negative n). */
int xn_tombsupper(xn_locrec* loc, unsigned char* out, const unsigned char* s);
int xn_tombslower(xn_locrec* loc, unsigned char* out, const unsigned char* s);
int xn_case_conv_outbuflen(xn_locrec* loc, int n);

/* The century to put before a two-digit year under a century policy letter
   ('C' nearest, 'F' future, 'P' past, else the current century); month and
   day 0 stand for today's. -1 with XN_EC* in the error slot when today or a
   candidate date is not a valid date. */
int xn_getcentury(xn_locrec* locale, int month, int day, int year, int policy);

/* DATE and time text: the formatter writes at most n bytes and returns the
   count written (0 with the error slot set on failure); the parser returns
   the input position after the text read, or null with the error slot set.
   policy is a century policy letter as above. */
int xn_mbsftime(xn_locrec* locale, unsigned char* out, int n, const unsigned char* format, xn_timerec* record);
const unsigned char* xn_mbsptime(xn_locrec* locale, const unsigned char* input, const unsigned char* format,
                                 xn_timerec* record, int policy);
/* Appends src to dst, character by character for a multibyte locale. */
unsigned char* xn_full_mbscat(xn_locrec* loc, unsigned char* dst, const unsigned char* src);
/* The lower case of the character at s (at most n bytes) into out:
   (bytes taken << 8) | bytes written, 0 with the error slot set when the
   character is incomplete or illegal. */
int _qvr_xn_im_tomlower(xn_locrec* loc, unsigned char* out, const unsigned char* s, int n);

/* Collation of wide strings: by the locale's collation (-1, 0 or 1; 0 with
   the error slot set on failure) and by code value. */
int xn_full_wcscoll(xn_locrec* loc, const xn_wcval* ws1, const xn_wcval* ws2);
int xn_wcscmp(const xn_wcval* ws1, const xn_wcval* ws2);
/* Nonzero when the wide character is in the classes of mask. */
int im_iswctype(xn_locrec* loc, xn_wcval v, int mask);

/* Locale set-up: an empty record (0, or -1 with the static no-memory record
   stored through out), setlocale on a record (a new setting text that the
   caller releases with xn_destroystring, or null with the error slot set),
   and the release of a record (null and static records: nothing). */
int xn_create_null_locale_4(xn_locrec** out);
char* xn_setlocale_4(xn_locrec* loc, int category, const char* spec);
void xn_lc_unload(xn_locrec* loc);

/* Text helpers: the smallest character length of the code set, the byte
   comparison of two terminated strings by whole characters, one character
   read from a file into out (room for 4 bytes; its length, or -1 with the
   error slot set), and the byte length of a terminated string with its
   terminator (below 1 when it holds an illegal character). */
int xn_mb_loc_min(xn_locrec* loc);
int xn_full_mbscmp(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2);
int xn_full_fgetmb(xn_locrec* loc, unsigned char* out, FILE* file);
int xn_mbsbytes(xn_locrec* loc, const unsigned char* s);

/* The collation's ignorable strings and its equivalent strings, one entry
   at a time: the i-th ignorable string (null past the last), and the i-th
   pair of a string and its equivalence class's representative (1, or 0
   past the last pair). */
const unsigned char* xn_coll_ignorable(xn_locrec* loc, int i);
int xn_coll_equivalent(xn_locrec* loc, int i, const unsigned char** string, const unsigned char** representative);

/* The hook table's generation: a word that grows each time a hook slot
   receives a function other than the one it held.  The runtime keeps the
   value it saw when it last installed its hooks and installs them again when
   the word has moved on.  Read it with an atomic load. */
extern uint32_t _qvr_xn_ext_generation;

#ifdef __cplusplus
}
#endif

#endif
