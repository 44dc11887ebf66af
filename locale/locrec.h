/* The locale record: one loaded locale with the data of its six categories,
   the tables and flags derived from them, the routine slots the text
   functions dispatch through, the localeconv block, and the code-set and
   locale names of each category.  The runtime reads the leading fields
   (error slot, collation slots, case and class tables, the two flags)
   directly; their order is written once, in qvrloc/runtime.h.  This is the
   one header that lays out the rest of the record. */
#ifndef QVR_LOCREC_H
#define QVR_LOCREC_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qvrloc.h"
#include "qvrloc/runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of categories that have data (2 to 7). */
#define XN_NCATS 6
/* Entry of a category in the per-category name arrays. */
#define XN_CATIX(cat) ((cat) - 2)

/* Collation kinds. */
#define XN_COLL_NONE 0
#define XN_COLL_TABLE 1
#define XN_COLL_THAI 2

/* Calendars. */
#define XN_CAL_GREGORIAN 1
#define XN_CAL_HEBREW 2
#define XN_CAL_ISLAMIC 3
#define XN_CAL_ARABIC 4

/* Sizes of the fixed arrays. */
#define XN_LEVELS 8
#define XN_GROUPS 16
#define XN_CSNAME_LEN 21
#define XN_LCNAME_LEN 32
#define XN_NTRIES 8
/* Value of a monetary integer that is not set. */
#define XN_MON_UNSET 2147483647

/* Places of the name tries of the time category. */
enum {
  XN_NT_ABDAY = 0,
  XN_NT_DAY = 1,
  XN_NT_ABMON = 2,
  XN_NT_MON = 3,
  XN_NT_ERA2 = 4,
  XN_NT_ERA = 5,
  XN_NT_ALTDIG = 6,
  XN_NT_AMPM = 7
};

/* A locale-defined class: its number n (mask 2048 << n) and name. */
typedef struct xn_classname {
  int32_t number;
  char* name;
} xn_classname;

/* Upper and lower case of a character; 0 means no mapping. */
typedef struct xn_casepair {
  xn_wcval upper;
  xn_wcval lower;
} xn_casepair;

/* An expansion: the codes a character collates as. */
typedef struct xn_collexp {
  int32_t count;
  xn_wcval* codes;
} xn_collexp;

/* A collating element: several codes that collate as one row. */
typedef struct xn_collelem {
  int32_t count;
  xn_wcval* codes;
  int32_t row;
} xn_collelem;

/* Two strings that collate equal: a string and its group's representative. */
typedef struct xn_collpair {
  unsigned char* string;
  unsigned char* representative;
} xn_collpair;

/* A parsed era description. */
typedef struct xn_erarec {
  int32_t direction;
  int32_t offset;
  int32_t start_day;
  int32_t start_month;
  int32_t start_year;
  int32_t end_day;
  int32_t end_month;
  int32_t end_year;
  int32_t end_kind;
  unsigned char* name;
  unsigned char* name2;
  unsigned char* year_fmt;
  xn_wcval* year_fmt_w;
} xn_erarec;

/* A node of a name trie; a trie is a pointer to its first top-level node. */
typedef struct xn_namenode {
  int32_t character;
  int32_t value;
  int32_t end;
  struct xn_namenode* child;
  struct xn_namenode* sibling;
} xn_namenode;
typedef xn_namenode* xn_nametrie;

/* The time category. */
typedef struct xn_timecat {
  int32_t calendar;
  unsigned char* abday[7];
  xn_wcval* abday_w[7];
  unsigned char* day[7];
  xn_wcval* day_w[7];
  unsigned char** abmon;
  xn_wcval** abmon_w;
  int32_t abmon_count;
  unsigned char** mon;
  xn_wcval** mon_w;
  int32_t mon_count;
  unsigned char* am_str;
  unsigned char* pm_str;
  xn_wcval* am_str_w;
  xn_wcval* pm_str_w;
  unsigned char** alt_digits;
  xn_wcval** alt_digits_w;
  int32_t alt_digits_count;
  xn_nametrie tries[XN_NTRIES];
  unsigned char* d_fmt;
  unsigned char* d_t_fmt;
  unsigned char* t_fmt;
  unsigned char* t_fmt_ampm;
  unsigned char* era_d_fmt;
  unsigned char* era_d_t_fmt;
  unsigned char* era_t_fmt;
  xn_wcval* d_fmt_w;
  xn_wcval* d_t_fmt_w;
  xn_wcval* t_fmt_w;
  xn_wcval* t_fmt_ampm_w;
  xn_wcval* era_d_fmt_w;
  xn_wcval* era_d_t_fmt_w;
  xn_wcval* era_t_fmt_w;
  unsigned char** era_strings;
  xn_erarec** eras;
  int32_t era_count;
  unsigned char* era_joined;
  xn_wcval* era_joined_w;
  unsigned char* alt_digits_joined;
  xn_wcval* alt_digits_joined_w;
} xn_timecat;

/* The localeconv block xn_lconv is laid out in qvrloc/runtime.h. */

/* The locale record. */
struct xn_locrec {
  /* The fields the runtime reads (qvrloc/runtime.h). */
  XN_LOCREC_HEAD
  unsigned char** coll_ignorable;
  xn_collpair* coll_equivalents;
  /* character type */
  xn_trie* ctype_trie;
  int32_t class_count;
  xn_classname* class_names;
  xn_trie* case_trie;
  xn_casepair* case_pairs;
  /* collation */
  xn_trie* coll_trie;
  int32_t coll_levels;
  int32_t coll_maxrow;
  int32_t coll_expcount;
  int32_t coll_elemcount;
  int32_t coll_maxweight;
  int32_t coll_levelflags[XN_LEVELS];
  uint16_t* coll_weights[XN_LEVELS];
  xn_collexp* coll_expansions;
  xn_collelem* coll_elements;
  int32_t coll_codeset_order;
  xn_collexp** coll_bytetabs[XN_LEVELS];
  int32_t* coll_elemfirst;
  /* The first-level weight code of each byte value that a comparison may
     take without the weight walk (a character of one byte that is neither
     ignorable, an expansion nor the start of an element), 0 for the
     others; null unless the collation is of tables whose first level runs
     forward (the tables and their levels are read and released with it). */
  uint16_t* coll_quick;
  int32_t coll_kind;
  /* numeric */
  unsigned char* decimal_point;
  xn_wcval* decimal_point_w;
  unsigned char* thousands_sep;
  xn_wcval* thousands_sep_w;
  int32_t grouping[XN_GROUPS];
  /* monetary */
  unsigned char* int_curr_symbol;
  xn_wcval* int_curr_symbol_w;
  unsigned char* currency_symbol;
  xn_wcval* currency_symbol_w;
  unsigned char* mon_decimal_point;
  xn_wcval* mon_decimal_point_w;
  unsigned char* mon_thousands_sep;
  xn_wcval* mon_thousands_sep_w;
  int32_t mon_grouping[XN_GROUPS];
  unsigned char* positive_sign;
  xn_wcval* positive_sign_w;
  unsigned char* negative_sign;
  xn_wcval* negative_sign_w;
  /* numeric signs */
  unsigned char* num_positive_sign;
  xn_wcval* num_positive_sign_w;
  unsigned char* num_negative_sign;
  xn_wcval* num_negative_sign_w;
  int32_t int_frac_digits;
  int32_t frac_digits;
  int32_t p_cs_precedes;
  int32_t p_sep_by_space;
  int32_t n_cs_precedes;
  int32_t n_sep_by_space;
  int32_t p_sign_posn;
  int32_t n_sign_posn;
  /* messages */
  unsigned char* yesexpr;
  xn_wcval* yesexpr_w;
  unsigned char* noexpr;
  xn_wcval* noexpr_w;
  unsigned char* yesstr;
  xn_wcval* yesstr_w;
  unsigned char* nostr;
  xn_wcval* nostr_w;
  /* time */
  xn_timecat time;
  xn_lconv lconv;
  char codeset_name[XN_NCATS][XN_CSNAME_LEN];
  xn_wcval codeset_name_w[XN_NCATS][XN_CSNAME_LEN];
  char locale_name[XN_NCATS][XN_LCNAME_LEN];
  xn_wcval locale_name_w[XN_NCATS][XN_LCNAME_LEN];
};

/* A row of the calendar table: the name line (newline included), its wide
   form and the calendar number. */
typedef struct xn_calrow {
  const char* name;
  const xn_wcval* name_w;
  int32_t calendar;
} xn_calrow;
extern const xn_calrow xn_caltab[4];

/* Static failure records handed out by creation instead of no record. */
extern xn_locrec xn_nomem_locale;
extern xn_locrec xn_nofile_locale;

/* Record and categories. */
int xn_create_null_locale_4(xn_locrec** out);
void xn_free_category(xn_locrec* loc, int category);
void xn_make_null_category(xn_locrec* loc, int category);
void xn_lc_free(xn_locrec* loc);
int xn_lc_flags(xn_locrec* loc);
int xn_lc_finish(xn_locrec* loc);
int xn_ctype_setup(xn_locrec* loc);
void xn_collate_slots(xn_locrec* loc);
void xn_lc_cscheck(xn_locrec* loc);
void xn_lc_widennames(xn_locrec* loc);

/* Object-file sections. */
int xn_lco_header(FILE* stream, char* codeset, int* err);
int xn_lco_rdctype(FILE* stream, xn_locrec* loc);
int xn_lco_rdcollate(FILE* stream, xn_locrec* loc);
int sl_wctomb(xn_locrec* loc, unsigned char* out, xn_wcval code);
int xn_rdhex4val(FILE* stream, unsigned char* dst, int size);
int xn_rdhex8(FILE* stream, xn_wcval* out);
unsigned char* xn_lco_rdstring(FILE* stream, int* err);
int xn_lco_rdints(FILE* stream, int32_t* out);
int xn_lco_rdnumeric(FILE* stream, xn_locrec* loc, int* err);
int xn_lco_rdmonetary(FILE* stream, xn_locrec* loc, int* err);
int xn_lco_rdmessages(FILE* stream, xn_locrec* loc, int* err);
int xn_lco_rdtime(FILE* stream, xn_locrec* loc, int* err);
int xn_numeric_init(xn_locrec* loc);
int xn_monetary_init(xn_locrec* loc);
int xn_messages_init(xn_locrec* loc);
int xn_time_init(xn_locrec* loc);
int xn_lc_towide(xn_locrec* loc, xn_wcval** out, const unsigned char* s);
void xn_lconv_numbuild(xn_locrec* loc);
void xn_lconv_monbuild(xn_locrec* loc);
int xn_eras_build(xn_locrec* loc);
int xn_time_tries(xn_locrec* loc);
int xn_time_widen(xn_locrec* loc);
int xn_era_parse(xn_locrec* loc, xn_erarec* out, int index);
int xn_eras_join(xn_locrec* loc);
int xn_altdigits_join(xn_locrec* loc);

/* Creation, setlocale and shared locales. */
int xn_createlocale_4(xn_locrec** out);
int xn_createlocale2_4(xn_locrec** out, const char* dir);
char* xn_setlocale_4(xn_locrec* loc, int category, const char* spec);
int xn_lc_load(xn_locrec** out, const char* spec, const char* regpath, const char* dir);
void xn_lc_unload(xn_locrec* loc);
void xn_free_nonshared_loc(xn_locrec* loc);
int xn_copy_cat(xn_locrec* loc, xn_locrec* src, int category);

/* Name tries. */
int xn_nt_add(xn_locrec* loc, xn_nametrie* trie, const unsigned char* name, int value);
int xn_nt_lookup(xn_locrec* loc, xn_nametrie trie, const xn_wcval* ws, int* matched, int* value);
void xn_nt_free(xn_locrec* loc, xn_nametrie trie);

/* Character layer routines the record's set-up installs and uses (defined
   with the multibyte, class and case functions). */
int im_mbstowcs(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int max);
int is_mbstowcs(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int max);
int _qvr_xn_im_mbfstowcfs(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int nbytes, int max);
int _qvr_xn_is_mbfstowcfs(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int nbytes, int max);
int xn_full_mbtowc(xn_locrec* loc, xn_wcval* out, const unsigned char* s, int n);
int xn_full_wctomb(xn_locrec* loc, unsigned char* out, xn_wcval v);
int im_mbslen(xn_locrec* loc, const unsigned char* s);
xn_wcval im_towupper(xn_locrec* loc, xn_wcval v);
xn_wcval im_towlower(xn_locrec* loc, xn_wcval v);

#ifdef __cplusplus
}
#endif

#endif
