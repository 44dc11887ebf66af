// The locale record: creation of an empty record, emptying and releasing
// each category, releasing a record, and the set-up that derives the byte
// tables, flags and routine slots from the character-type category.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "locale/codeset.h"
#include "locale/exttab.h"
#include "locale/coll.h"
#include "locale/lcint.h"
#include "locale/trie.h"
#include "common/export.h"
#include "locale/objfile.h"

namespace {

const xn_wcval k_greg_w[] = {'g', 'r', 'e', 'g', 'o', 'r', 'i', 'a', 'n', '\n', 0};
const xn_wcval k_hebr_w[] = {'h', 'e', 'b', 'r', 'e', 'w', '\n', 0};
const xn_wcval k_isla_w[] = {'i', 's', 'l', 'a', 'm', 'i', 'c', '\n', 0};
const xn_wcval k_arab_w[] = {'a', 'r', 'a', 'b', 'i', 'c', '\n', 0};

void release(void* p) { xn_release(p); }

// Takes the address of the field so that it can null the record's pointer after the release. A
// category can therefore be released twice without handing a stale pointer to release.
void free_wide(xn_wcval** w) {
  release(*w);
  *w = nullptr;
}
void free_str(unsigned char** s) {
  release(*s);
  *s = nullptr;
}

void clear_names(xn_locrec* loc, int cat) {
  int i = XN_CATIX(cat);
  memset(loc->codeset_name[i], 0, sizeof loc->codeset_name[i]);
  memset(loc->codeset_name_w[i], 0, sizeof loc->codeset_name_w[i]);
  memset(loc->locale_name[i], 0, sizeof loc->locale_name[i]);
  memset(loc->locale_name_w[i], 0, sizeof loc->locale_name_w[i]);
}

// Nulling the pointers matters beyond the release: byte_case takes a non-null case table as the
// source for a new one, so a stale pointer would be read by the next xn_ctype_setup.
void free_tables(xn_locrec* loc) {
  release(loc->toupper_tab);
  release(loc->tolower_tab);
  release(loc->class_tab);
  loc->toupper_tab = nullptr;
  loc->tolower_tab = nullptr;
  loc->class_tab = nullptr;
}

// Both character-type tries and the collation trie of an empty category come from here. On failure
// the callers store the NULL as it is, and error 3 in the record is the sign of it.
xn_trie* empty_trie(xn_locrec* loc) {
  const uint16_t zero = 0;
  xn_trie* t = xn_trie_create(2, 0, &zero);
  if (t == nullptr) qvr::set_error(loc, XN_ENOMEM);
  return t;
}

void free_ctype(xn_locrec* loc) {
  xn_trie_free(loc->ctype_trie);
  xn_trie_free(loc->case_trie);
  loc->ctype_trie = nullptr;
  loc->case_trie = nullptr;
  if (loc->class_count > 0 && loc->class_names != nullptr)
    for (int i = 0; i < loc->class_count; ++i) release(loc->class_names[i].name);
  release(loc->class_names);
  loc->class_names = nullptr;
  loc->class_count = 0;
  release(loc->case_pairs);
  loc->case_pairs = nullptr;
  free_tables(loc);
}

void free_collate(xn_locrec* loc) {
  xn_trie_free(loc->coll_trie);
  loc->coll_trie = nullptr;
  // Runs to XN_LEVELS, not to coll_levels, so the release does not depend on the level count.
  // xn_make_null_category has set the entries of unused levels to NULL.
  for (int l = 0; l < XN_LEVELS; ++l) {
    release(loc->coll_weights[l]);
    loc->coll_weights[l] = nullptr;
    release(loc->coll_bytetabs[l]);
    loc->coll_bytetabs[l] = nullptr;
  }
  // Elements and expansions own a codes block per entry. The loops need coll_elemcount and
  // coll_expcount to match their arrays, which is why the counts are zeroed at the end.
  if (loc->coll_elements != nullptr)
    for (int i = 0; i < loc->coll_elemcount; ++i) release(loc->coll_elements[i].codes);
  release(loc->coll_elements);
  loc->coll_elements = nullptr;
  if (loc->coll_expansions != nullptr)
    for (int i = 0; i < loc->coll_expcount; ++i) release(loc->coll_expansions[i].codes);
  release(loc->coll_expansions);
  loc->coll_expansions = nullptr;
  release(loc->coll_elemfirst);
  loc->coll_elemfirst = nullptr;
  release(loc->coll_quick);
  loc->coll_quick = nullptr;
  if (loc->coll_ignorable != nullptr)
    for (unsigned char** p = loc->coll_ignorable; *p != nullptr; ++p) release(*p);
  release(loc->coll_ignorable);
  loc->coll_ignorable = nullptr;
  if (loc->coll_equivalents != nullptr) {
    // Each representative is shared by the pairs of its group: release it
    // when the next pair names another one (or at the end).
    xn_collpair* e = loc->coll_equivalents;
    // The pairs of a group must be adjacent. With (s1,R), (s2,R), (s3,Q) and the null end, R goes
    // at i = 1, where the next pair names Q, and Q at i = 2, where the next string is null. A
    // group split in two would have its representative released twice.
    for (int i = 0; e[i].string != nullptr; ++i) {
      release(e[i].string);
      if (e[i + 1].string == nullptr || e[i + 1].representative != e[i].representative)
        release(e[i].representative);
    }
    release(e);
    loc->coll_equivalents = nullptr;
  }
  loc->coll_elemcount = 0;
  loc->coll_expcount = 0;
}

// The localeconv block holds its own copies, made by xn_lconv_numbuild, so it is released besides
// the category's strings. The grouping array lies inside the record and needs no release.
void free_numeric(xn_locrec* loc) {
  free_str(&loc->decimal_point);
  free_wide(&loc->decimal_point_w);
  free_str(&loc->thousands_sep);
  free_wide(&loc->thousands_sep_w);
  free_str(&loc->num_positive_sign);
  free_wide(&loc->num_positive_sign_w);
  free_str(&loc->num_negative_sign);
  free_wide(&loc->num_negative_sign_w);
  qvr::lconv_free_numeric(&loc->lconv);
}

void free_monetary(xn_locrec* loc) {
  free_str(&loc->int_curr_symbol);
  free_wide(&loc->int_curr_symbol_w);
  free_str(&loc->currency_symbol);
  free_wide(&loc->currency_symbol_w);
  free_str(&loc->mon_decimal_point);
  free_wide(&loc->mon_decimal_point_w);
  free_str(&loc->mon_thousands_sep);
  free_wide(&loc->mon_thousands_sep_w);
  free_str(&loc->positive_sign);
  free_wide(&loc->positive_sign_w);
  free_str(&loc->negative_sign);
  free_wide(&loc->negative_sign_w);
  qvr::lconv_free_monetary(&loc->lconv);
}

void free_messages(xn_locrec* loc) {
  free_str(&loc->yesexpr);
  free_wide(&loc->yesexpr_w);
  free_str(&loc->noexpr);
  free_wide(&loc->noexpr_w);
  free_str(&loc->yesstr);
  free_wide(&loc->yesstr_w);
  free_str(&loc->nostr);
  free_wide(&loc->nostr_w);
}

// The arrays are sized by counts kept in the same structure, so the memset that zeroes those
// counts must come last. free_eras leaves era_count alone because the release of era_strings still
// needs it.
void free_time(xn_locrec* loc) {
  xn_timecat& t = loc->time;
  for (int i = 0; i < 7; ++i) {
    free_str(&t.abday[i]);
    free_wide(&t.abday_w[i]);
    free_str(&t.day[i]);
    free_wide(&t.day_w[i]);
  }
  // The byte and wide arrays of a list share one count, since widen_array builds the wide one with
  // the same number of entries.
  qvr::free_ptr_array(reinterpret_cast<void**>(t.abmon), t.abmon_count);
  qvr::free_ptr_array(reinterpret_cast<void**>(t.abmon_w), t.abmon_count);
  qvr::free_ptr_array(reinterpret_cast<void**>(t.mon), t.mon_count);
  qvr::free_ptr_array(reinterpret_cast<void**>(t.mon_w), t.mon_count);
  qvr::free_ptr_array(reinterpret_cast<void**>(t.alt_digits), t.alt_digits_count);
  qvr::free_ptr_array(reinterpret_cast<void**>(t.alt_digits_w), t.alt_digits_count);
  unsigned char** strs[] = {&t.am_str, &t.pm_str, &t.d_fmt, &t.d_t_fmt, &t.t_fmt, &t.t_fmt_ampm,
                            &t.era_d_fmt, &t.era_d_t_fmt, &t.era_t_fmt, &t.era_joined, &t.alt_digits_joined};
  for (unsigned char** s : strs) free_str(s);
  xn_wcval** wides[] = {&t.am_str_w, &t.pm_str_w, &t.d_fmt_w, &t.d_t_fmt_w, &t.t_fmt_w, &t.t_fmt_ampm_w,
                        &t.era_d_fmt_w, &t.era_d_t_fmt_w, &t.era_t_fmt_w, &t.era_joined_w,
                        &t.alt_digits_joined_w};
  for (xn_wcval** w : wides) free_wide(w);
  qvr::free_eras(loc);
  qvr::free_ptr_array(reinterpret_cast<void**>(t.era_strings), t.era_count);
  for (int i = 0; i < XN_NTRIES; ++i) xn_nt_free(loc, t.tries[i]);
  memset(&t, 0, sizeof t);
}

// The stored lower or upper case of a byte for the single-byte table.
unsigned char byte_case(xn_locrec* loc, const unsigned char* old, int b, bool upper) {
  // A case table already in the record wins over the lookup, so a repeated set-up carries the same
  // case bytes forward. Without one, the low eight bits of the wide mapping are kept.
  if (old != nullptr) return old[b];
  xn_wcval v = upper ? im_towupper(loc, static_cast<xn_wcval>(b)) : im_towlower(loc, static_cast<xn_wcval>(b));
  return static_cast<unsigned char>(v & 0xFF);
}

}  // namespace

// The two static failure records and the calendar table.
namespace {
xn_locrec static_record(int err) {
  xn_locrec r{};
  r.errslot = err;
  return r;
}
}  // namespace

extern "C" {
// xn_create_null_locale_4 hands out the first of these when it has no memory; both carry their
// error in errslot. They are not heap blocks, so xn_lc_free and the set-up functions test
// is_static_locale before touching a record.
__attribute__((visibility("default"))) xn_locrec xn_nomem_locale = static_record(XN_ENOMEM);
__attribute__((visibility("default"))) xn_locrec xn_nofile_locale = static_record(XN_ENOFILE);
// The names keep their newline because xn_lco_rdtime compares them with the whole line it read. A
// line holding hebrew without a newline matches no row and is reported as an unknown calendar.
const xn_calrow xn_caltab[4] = {
    {"gregorian\n", k_greg_w, XN_CAL_GREGORIAN},
    {"hebrew\n", k_hebr_w, XN_CAL_HEBREW},
    {"islamic\n", k_isla_w, XN_CAL_ISLAMIC},
    {"arabic\n", k_arab_w, XN_CAL_ARABIC},
};
}

namespace qvr {

// NULL counts as static too, so one test covers a missing record and the two shared ones.
bool is_static_locale(const xn_locrec* loc) {
  return loc == nullptr || loc == &xn_nomem_locale || loc == &xn_nofile_locale;
}

// Returns the first offset where four zero bytes stand in a row, so shorter runs of zeros between
// other bytes do not end the string. The bytes 41 00 00 00 42 00 00 00 00 give 5. Without all four
// terminating zeros the scan would run past the block.
size_t str4len(const unsigned char* s) {
  size_t n = 0;
  while (!(s[n] == 0 && s[n + 1] == 0 && s[n + 2] == 0 && s[n + 3] == 0)) ++n;
  return n;
}

// Reserves four bytes beyond n for the terminator str4len looks for. The caller owns the result,
// and NULL means no memory. With n zero the source is not read, so it may be null.
unsigned char* new_str4(const void* bytes, size_t n) {
  auto* s = static_cast<unsigned char*>(xn_alloc(n + 4));
  if (s == nullptr) return nullptr;
  if (n) memcpy(s, bytes, n);
  memset(s + n, 0, 4);
  return s;
}

void lconv_free_numeric(xn_lconv* lc) {
  void** ps[] = {reinterpret_cast<void**>(&lc->decimal_point),     reinterpret_cast<void**>(&lc->decimal_point_w),
                 reinterpret_cast<void**>(&lc->thousands_sep),     reinterpret_cast<void**>(&lc->thousands_sep_w),
                 reinterpret_cast<void**>(&lc->grouping),          reinterpret_cast<void**>(&lc->num_positive_sign),
                 reinterpret_cast<void**>(&lc->num_positive_sign_w), reinterpret_cast<void**>(&lc->num_negative_sign),
                 reinterpret_cast<void**>(&lc->num_negative_sign_w)};
  for (void** p : ps) {
    xn_release(*p);
    *p = nullptr;
  }
}

// A pointer added to the monetary part of the block must be listed here as well, or
// xn_lconv_monbuild would overwrite it without a release. The number fields own nothing and keep
// their values.
void lconv_free_monetary(xn_lconv* lc) {
  void** ps[] = {reinterpret_cast<void**>(&lc->int_curr_symbol),   reinterpret_cast<void**>(&lc->int_curr_symbol_w),
                 reinterpret_cast<void**>(&lc->currency_symbol),   reinterpret_cast<void**>(&lc->currency_symbol_w),
                 reinterpret_cast<void**>(&lc->mon_decimal_point), reinterpret_cast<void**>(&lc->mon_decimal_point_w),
                 reinterpret_cast<void**>(&lc->mon_thousands_sep), reinterpret_cast<void**>(&lc->mon_thousands_sep_w),
                 reinterpret_cast<void**>(&lc->mon_grouping),      reinterpret_cast<void**>(&lc->positive_sign),
                 reinterpret_cast<void**>(&lc->positive_sign_w),   reinterpret_cast<void**>(&lc->negative_sign),
                 reinterpret_cast<void**>(&lc->negative_sign_w)};
  for (void** p : ps) {
    xn_release(*p);
    *p = nullptr;
  }
}

// Loaders pass the number of entries filled so far to give back a partly built list. The caller's
// own pointer is not reset, so the caller must drop or overwrite it.
void free_ptr_array(void** arr, int count) {
  if (arr == nullptr) return;
  for (int i = 0; i < count; ++i) xn_release(arr[i]);
  xn_release(arr);
}

// Null entries are skipped because xn_eras_build zeroes the array and may stop half way, leaving
// the clean-up to this function. The loop takes era_count as the length of the array.
void free_eras(xn_locrec* loc) {
  xn_timecat& t = loc->time;
  if (t.eras != nullptr) {
    for (int i = 0; i < t.era_count; ++i) {
      xn_erarec* e = t.eras[i];
      if (e == nullptr) continue;
      xn_release(e->name);
      xn_release(e->name2);
      xn_release(e->year_fmt);
      xn_release(e->year_fmt_w);
      xn_release(e);
    }
    xn_release(t.eras);
  }
  t.eras = nullptr;
}

// Orders two terminated byte strings by their byte values.
int codeorder_coll(xn_locrec* loc, const unsigned char* a, const unsigned char* b) {
  if (a == nullptr || b == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return 0;
  }
  // Clearing the slot lets a caller tell the two meanings of 0 apart: equal strings leave no
  // error, a null string leaves error 2.
  set_error(loc, 0);
  // strcmp compares bytes as unsigned values, so 0xE9 sorts after 0x7A. Its result is folded to
  // -1, 0 or 1.
  int c = strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
  return c < 0 ? -1 : c > 0;
}

// Orders two counted byte strings (-1: terminated; both or neither).
int codeorder_ncoll(xn_locrec* loc, const unsigned char* a, int la, const unsigned char* b, int lb) {
  if ((la == -1) != (lb == -1)) {
    set_error(loc, XN_EPAIR);
    return 0;
  }
  if (la == -1) return codeorder_coll(loc, a, b);
  if (a == nullptr || b == nullptr || la < 0 || lb < 0) {
    set_error(loc, a == nullptr || b == nullptr ? XN_ENULLSTR : XN_ENEGCOUNT);
    return 0;
  }
  set_error(loc, 0);
  // The common part decides first and a tie goes to the shorter string: ab against abcde compares
  // 2 bytes, gives 0, and 2 - 5 = -3 becomes -1. Both counts are non-negative here, so the
  // subtraction cannot overflow.
  int n = la < lb ? la : lb;
  int c = n ? memcmp(a, b, static_cast<size_t>(n)) : 0;
  if (c == 0) c = la - lb;
  return c < 0 ? -1 : c > 0;
}

// Writes the key of s (its own bytes) into out as far as n allows and
// returns the key's full length; -1 with error 2 for a null s.
int codeorder_xfrm(xn_locrec* loc, unsigned char* out, const unsigned char* s, int n) {
  if (s == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  size_t len = strlen(reinterpret_cast<const char*>(s));
  if (out != nullptr && n > 0) {
    // If the terminator fits, len + 1 bytes are copied; otherwise n bytes are, and the last is
    // overwritten with zero. For abc and n = 3, out holds ab and the result is 3, so a result of n
    // or more means the key was cut.
    size_t k = len < static_cast<size_t>(n) ? len + 1 : static_cast<size_t>(n);
    memcpy(out, s, k);
    if (len >= static_cast<size_t>(n)) out[n - 1] = '\0';
  }
  return static_cast<int>(len);
}

}  // namespace qvr

// Creates an empty record: 0 and the record through out, or -1 with the
// static no-memory record stored through out.
QVR_API int xn_create_null_locale_4(xn_locrec** out) {
  if (out == nullptr) return -1;
  auto* loc = static_cast<xn_locrec*>(xn_alloc(sizeof(xn_locrec)));
  if (loc == nullptr) {
    *out = &xn_nomem_locale;
    return -1;
  }
  // The zero fill must come first: xn_make_null_category releases the byte tables and the
  // localeconv pointers, and would otherwise pass uninitialised pointers on.
  memset(loc, 0, sizeof *loc);
  qvr::set_error(loc, 0);
  *out = loc;
  loc->caseconv_factor = 1.0;
  loc->max_expansion = 4.0;
  for (int c = XN_CAT_CTYPE; c <= XN_CAT_MESSAGES; ++c) {
    xn_make_null_category(loc, c);
    clear_names(loc, c);
  }
  return 0;
}

// Puts one category (2 to 7) into its empty state without releasing its
// data; error 3 when an empty trie cannot be made. Other numbers do nothing.
QVR_API void xn_make_null_category(xn_locrec* loc, int cat) {
  if (qvr::is_static_locale(loc) || cat < XN_CAT_CTYPE || cat > XN_CAT_MESSAGES) return;
  switch (cat) {
    case XN_CAT_CTYPE:
      // Old tries and names are overwritten, so a category that holds data must go through
      // xn_free_category first. The byte tables are the exception: free_tables releases them, so
      // their pointers must be null or owned by the record.
      loc->ctype_trie = empty_trie(loc);
      loc->case_trie = empty_trie(loc);
      loc->class_count = 0;
      loc->class_names = nullptr;
      loc->case_pairs = nullptr;
      free_tables(loc);
      break;
    case XN_CAT_COLLATE:
      loc->coll_trie = empty_trie(loc);
      loc->coll_levels = 0;
      loc->coll_maxrow = 0;
      loc->coll_maxweight = 0;
      loc->coll_elemcount = 0;
      loc->coll_expcount = 0;
      loc->coll_codeset_order = 0;
      loc->coll_kind = 0;
      memset(loc->coll_levelflags, 0, sizeof loc->coll_levelflags);
      for (int l = 0; l < XN_LEVELS; ++l) {
        loc->coll_bytetabs[l] = nullptr;
        loc->coll_weights[l] = nullptr;
      }
      loc->coll_expansions = nullptr;
      loc->coll_elements = nullptr;
      loc->coll_elemfirst = nullptr;
      loc->coll_quick = nullptr;
      loc->coll_ignorable = nullptr;
      loc->coll_equivalents = nullptr;
      break;
    case XN_CAT_NUMERIC:
      loc->decimal_point = loc->thousands_sep = loc->num_positive_sign = loc->num_negative_sign = nullptr;
      loc->decimal_point_w = loc->thousands_sep_w = loc->num_positive_sign_w = loc->num_negative_sign_w = nullptr;
      memset(loc->grouping, 0, sizeof loc->grouping);
      qvr::lconv_free_numeric(&loc->lconv);
      break;
    case XN_CAT_MONETARY:
      loc->int_curr_symbol = loc->currency_symbol = loc->mon_decimal_point = loc->mon_thousands_sep = nullptr;
      loc->positive_sign = loc->negative_sign = nullptr;
      loc->int_curr_symbol_w = loc->currency_symbol_w = loc->mon_decimal_point_w = nullptr;
      loc->mon_thousands_sep_w = loc->positive_sign_w = loc->negative_sign_w = nullptr;
      memset(loc->mon_grouping, 0, sizeof loc->mon_grouping);
      // Zero is a meaningful value for these fields, so unset has a marker of its own, which
      // mon_byte later turns into 127.
      loc->int_frac_digits = loc->frac_digits = loc->p_cs_precedes = loc->p_sep_by_space = XN_MON_UNSET;
      loc->n_cs_precedes = loc->n_sep_by_space = loc->p_sign_posn = loc->n_sign_posn = XN_MON_UNSET;
      qvr::lconv_free_monetary(&loc->lconv);
      break;
    case XN_CAT_TIME:
      memset(&loc->time, 0, sizeof loc->time);
      break;
    case XN_CAT_MESSAGES:
      loc->yesexpr = loc->noexpr = loc->yesstr = loc->nostr = nullptr;
      loc->yesexpr_w = loc->noexpr_w = loc->yesstr_w = loc->nostr_w = nullptr;
      break;
  }
  clear_names(loc, cat);
}

// Releases the data of one category (2 to 7) and clears its names. Other
// numbers, NULL and the static records do nothing.
QVR_API void xn_free_category(xn_locrec* loc, int cat) {
  // This leaves null pointers, not the empty state: the tries are NULL rather than empty ones.
  // xn_make_null_category has to follow where empty tries are expected.
  if (qvr::is_static_locale(loc) || cat < XN_CAT_CTYPE || cat > XN_CAT_MESSAGES) return;
  switch (cat) {
    case XN_CAT_CTYPE: free_ctype(loc); break;
    case XN_CAT_COLLATE: free_collate(loc); break;
    case XN_CAT_NUMERIC: free_numeric(loc); break;
    case XN_CAT_MONETARY: free_monetary(loc); break;
    case XN_CAT_TIME: free_time(loc); break;
    case XN_CAT_MESSAGES: free_messages(loc); break;
  }
  clear_names(loc, cat);
}

// Releases a whole record: its six categories, byte tables and the record.
// NULL and the static records are ignored.
QVR_API void xn_lc_free(xn_locrec* loc) {
  if (qvr::is_static_locale(loc)) return;
  char msg[64];
  // The text needs at most 17 + 16 + 1 + 1 = 35 bytes with a 64-bit address, so it fits the
  // buffer.
  snprintf(msg, sizeof msg, "freeing locale 0x%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(loc)));
  xn_dbglog(msg);
  for (int c = XN_CAT_CTYPE; c <= XN_CAT_MESSAGES; ++c) xn_free_category(loc, c);
  // The category releases have already nulled what these four calls look at. The record goes last
  // because all the steps before it read its fields.
  free_tables(loc);
  qvr::free_eras(loc);
  qvr::lconv_free_numeric(&loc->lconv);
  qvr::lconv_free_monetary(&loc->lconv);
  xn_release(loc);
}

// Installs the collation routines for the record's collation data: the
// Thai routines, a single-byte form when the tables allow one, else the
// general routines. A record without collation data orders by code value.
QVR_API void xn_collate_slots(xn_locrec* loc) {
  if (qvr::is_static_locale(loc)) return;
  if (loc->coll_kind == XN_COLL_THAI) {
    loc->mbscoll_fn = &thaismocoll;
    loc->mbsncoll_fn = &_qvr_xn_thaismoncoll;
    loc->mbsxfrm_fn = &thaismoxfrm;
    return;
  }
  if (loc->coll_kind != XN_COLL_TABLE) {
    loc->mbscoll_fn = &qvr::codeorder_coll;
    loc->mbsncoll_fn = &qvr::codeorder_ncoll;
    loc->mbsxfrm_fn = &qvr::codeorder_xfrm;
    return;
  }
  loc->mbsxfrm_fn = &xn_full_mbsxfrm;
  // A feature counts once however many entries it has: 12 expansions, no elements and no level
  // flagged 2 give n = 1 and the expansion form. Expansions with elements give n = 2 and the
  // general routines. A single-byte table with no feature shares the back form with one that has
  // just a flagged level.
  int exp = loc->coll_expcount > 0, elem = loc->coll_elemcount > 0, back = 0;
  for (int l = 0; l < loc->coll_levels && l < XN_LEVELS; ++l)
    if (loc->coll_levelflags[l] == 2) back = 1;
  int n = exp + elem + back;
  bool single = xn_trie_maxlen(loc->ctype_trie) == 1;
  if (single && exp && n == 1) {
    loc->mbscoll_fn = &is_mbscoll_exp;
    loc->mbsncoll_fn = &_qvr_xn_is_mbfscoll_exp;
  } else if (single && elem && n == 1) {
    loc->mbscoll_fn = &is_mbscoll_elem;
    loc->mbsncoll_fn = &_qvr_xn_is_mbfscoll_elem;
  } else if (single && n <= 1) {
    loc->mbscoll_fn = &is_mbscoll_back;
    loc->mbsncoll_fn = &_qvr_xn_is_mbfscoll_back;
  } else {
    loc->mbscoll_fn = &im_mbscoll;
    loc->mbsncoll_fn = &_qvr_xn_im_mbfscoll;
  }
}

// Derives the conversion slots and, for single-byte code sets, the three
// byte tables: 0, or -1 with error 3 (old tables and slots unchanged).
QVR_API int xn_ctype_setup(xn_locrec* loc) {
  if (qvr::is_static_locale(loc)) return -1;
  // The collation slots depend on the same character length, so both branches choose them again.
  // Byte tables from an earlier set-up are left alone in this one.
  if (xn_trie_maxlen(loc->ctype_trie) != 1) {
    loc->mbstowcs_fn = &im_mbstowcs;
    loc->mbsntowcs_fn = &_qvr_xn_im_mbfstowcfs;
    xn_collate_slots(loc);
    return 0;
  }
  // The tables are built aside and put in place after the loop. A failed allocation then leaves
  // the record as it was, and byte_case can read the old case tables while the new ones are
  // filled.
  auto* up = static_cast<unsigned char*>(xn_alloc(256));
  auto* lo = static_cast<unsigned char*>(xn_alloc(256));
  auto* cl = static_cast<uint16_t*>(xn_alloc(256 * sizeof(uint16_t)));
  if (up == nullptr || lo == nullptr || cl == nullptr) {
    xn_release(up);
    xn_release(lo);
    xn_release(cl);
    qvr::set_error(loc, XN_ENOMEM);
    return -1;
  }
  const xn_trie* t = loc->ctype_trie;
  // The case lookups report bytes without a mapping; a set-up that
  // succeeds leaves the error slot as it found it.
  int saved = loc->errslot;
  for (int b = 0; b < 256; ++b) {
    up[b] = byte_case(loc, loc->toupper_tab, b, true);
    lo[b] = byte_case(loc, loc->tolower_tab, b, false);
    // Unlike the case tables, the class table is rebuilt from the trie's root slots even when the
    // record already has one.
    cl[b] = static_cast<uint16_t>(qvr::trie_u16(xn_trie_slot(t, t->root, static_cast<unsigned>(b))));
  }
  loc->errslot = saved;
  free_tables(loc);
  loc->toupper_tab = up;
  loc->tolower_tab = lo;
  loc->class_tab = cl;
  loc->mbstowcs_fn = &is_mbstowcs;
  loc->mbsntowcs_fn = &_qvr_xn_is_mbfstowcfs;
  xn_collate_slots(loc);
  return 0;
}

// Sets the two flags and runs the character-type set-up: 0 or -1.
QVR_API int xn_lc_flags(xn_locrec* loc) {
  if (qvr::is_static_locale(loc)) return -1;
  // narrow and join read single_byte to choose between plain bytes and multibyte conversion, and
  // xn_ctype_setup does not set it, so this function must run before eras are parsed or joined.
  loc->single_byte = xn_trie_maxlen(loc->ctype_trie) == 1;
  loc->codeset_order = loc->coll_codeset_order != 0;
  return xn_ctype_setup(loc);
}

// Sets error 12 when the code set of category 3, 4, 5 or 6 differs from
// that of category 2 (the messages category is not compared).
QVR_API void xn_lc_cscheck(xn_locrec* loc) {
  if (qvr::is_static_locale(loc)) return;
  int scratch = 0;
  bool nomem = false;
  // A name that could not be looked up for want of memory is no mismatch.
  auto number = [&](int cat) { return qvr::name_number(&scratch, loc->codeset_name[XN_CATIX(cat)], nullptr, &nomem); };
  xn_csnum base = number(XN_CAT_CTYPE);
  bool differ = false;
  // The loop goes on after a difference so that a memory shortage in a later category is still
  // noticed; it outranks the mismatch below.
  for (int c = XN_CAT_COLLATE; c <= XN_CAT_TIME; ++c)
    if (number(c) != base) differ = true;
  if (nomem) qvr::set_error(loc, XN_ENOMEM);
  else if (differ) qvr::set_error(loc, XN_EMIXEDCS);
}

// Runs the flags and set-up, then the code-set check: -1 when the set-up
// failed, else 0 (also when the check set error 12).
QVR_API int xn_lc_finish(xn_locrec* loc) {
  // The check returns nothing and does not clear the error slot, so a caller that cares about
  // mixed code sets has to read the slot even after a result of 0.
  if (xn_lc_flags(loc) != 0) return -1;
  xn_lc_cscheck(loc);
  return 0;
}

// Copies each code-set name and locale name byte by byte into its wide twin.
QVR_API void xn_lc_widennames(xn_locrec* loc) {
  if (qvr::is_static_locale(loc)) return;
  // The cast to unsigned char keeps bytes above 0x7F from turning negative where char is signed:
  // 0xE9 gives 233, not -23. The last element is forced to zero in case a name fills its row.
  for (int i = 0; i < XN_NCATS; ++i) {
    for (int j = 0; j < XN_CSNAME_LEN; ++j)
      loc->codeset_name_w[i][j] = static_cast<unsigned char>(loc->codeset_name[i][j]);
    loc->codeset_name_w[i][XN_CSNAME_LEN - 1] = 0;
    for (int j = 0; j < XN_LCNAME_LEN; ++j)
      loc->locale_name_w[i][j] = static_cast<unsigned char>(loc->locale_name[i][j]);
    loc->locale_name_w[i][XN_LCNAME_LEN - 1] = 0;
  }
}
