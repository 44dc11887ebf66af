// Locale object files: the numeric, monetary, messages and time sections,
// and the set-up each gets after reading (wide forms, the localeconv block,
// parsed eras, joined era and digit strings, name tries).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "locale/exttab.h"
#include "locale/lcint.h"
#include "locale/trie.h"
#include "common/export.h"

namespace {

// Longest counted string a file may give.
constexpr int k_max_string = 65536;
// Most names a list of the time category may hold.
constexpr int k_max_names = 1000;

// Reads one hexadecimal digit as the stream gives it (anything else counts
// as 0); false at the end of the file.
bool hex_digit(FILE* s, int* out) {
  // The string reader needs the end of the file told apart from a bad digit: the first abandons
  // the string, the second keeps the digit pairs aligned.
  int c = _xn_ext_getc(s);
  if (c == EOF) return false;
  *out = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
  return true;
}

// Reads a counted list of strings into a new array; 0, or -1 (error 3).
int read_list(FILE* s, unsigned char*** out, int32_t* count) {
  int n = 0;
  // The limit is tested before the allocation, so a damaged count cannot ask for a huge array. The
  // outputs are not written on this path; xn_lco_rdtime has zeroed them beforehand.
  if (!qvr::read_int(s, &n) || n > k_max_names) return -1;
  xn_rdskip(s);
  *count = 0;
  *out = nullptr;
  if (n <= 0) return 0;
  auto** arr = static_cast<unsigned char**>(xn_alloc(sizeof(unsigned char*) * static_cast<size_t>(n)));
  if (arr == nullptr) return -1;
  memset(arr, 0, sizeof(unsigned char*) * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    int err = 0;
    // The string reader's code stays in the local err, and the caller decides what to report.
    // Entry i is null on failure, so the i entries before it are released with the array and the
    // outputs stay empty.
    arr[i] = xn_lco_rdstring(s, &err);
    if (arr[i] == nullptr) {
      qvr::free_ptr_array(reinterpret_cast<void**>(arr), i);
      return -1;
    }
  }
  *out = arr;
  *count = n;
  return 0;
}

// A copy for the localeconv block: set and shorter than 256 bytes.
char* lconv_copy(const unsigned char* s) {
  // A missing string, one of 256 bytes or more and a failed allocation all give NULL with no error
  // set. The copy ends in four zero bytes because xn_lc_towide measures it with str4len.
  if (s == nullptr) return nullptr;
  size_t n = qvr::str4len(s);
  if (n >= 256) return nullptr;
  return reinterpret_cast<char*>(qvr::new_str4(s, n));
}

// Turns the counted list into a zero-terminated byte string: {2, 3, 2} gives the bytes 3, 2, 0.
// Values are cut to eight bits. A count outside 1 to 255, or no memory, gives NULL.
char* lconv_grouping(const int32_t* g) {
  int c = g[0];
  if (c < 1 || c > 255) return nullptr;
  auto* out = static_cast<char*>(xn_alloc(static_cast<size_t>(c) + 1));
  if (out == nullptr) return nullptr;
  for (int i = 0; i < c; ++i) out[i] = static_cast<char>(g[1 + i] & 0xFF);
  out[c] = '\0';
  return out;
}

// 127 is CHAR_MAX where char is signed, the value localeconv uses for "not available". Other
// values keep their low eight bits, so 258 would become 2.
char mon_byte(int32_t v) { return v == XN_MON_UNSET ? 127 : static_cast<char>(v & 0xFF); }

// The common start of every set-up: 1 to go on, 0 (error 57) or -1.
int setup_start(xn_locrec* loc) {
  // xn_ctype_setup comes before the length test because it installs mbstowcs_fn, without which
  // xn_lc_towide fails. The init functions pass on a result of 0 or -1 unchanged and go no
  // further.
  if (qvr::is_static_locale(loc) || loc->ctype_trie == nullptr) return -1;
  if (xn_ctype_setup(loc) != 0) return -1;
  if (xn_trie_maxlen(loc->ctype_trie) == 0) {
    qvr::set_error(loc, XN_ENOCTYPE);
    return 0;
  }
  return 1;
}

// Turns wide characters back into a multibyte string with four zero bytes.
unsigned char* narrow(xn_locrec* loc, const xn_wcval* w, size_t n) {
  // Allows four bytes a character plus the terminator, so 3 characters reserve 16 bytes.
  // xn_full_wctomb must not write more than four for one character.
  auto* out = static_cast<unsigned char*>(xn_alloc(n * 4 + 4));
  if (out == nullptr) return nullptr;
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    if (loc->single_byte) {
      out[o++] = static_cast<unsigned char>(w[i] & 0xFF);
    } else {
      // One character that cannot be converted discards the whole string. The caller sees the same
      // NULL as for lack of memory.
      int k = xn_full_wctomb(loc, out + o, w[i]);
      if (k < 0) {
        xn_release(out);
        return nullptr;
      }
      o += static_cast<size_t>(k);
    }
  }
  memset(out + o, 0, 4);
  return out;
}

// Joins strings with the code set's newline; NULL without memory.
unsigned char* join(xn_locrec* loc, unsigned char** strs, int count) {
  // Starts as a plain newline for the single-byte case and has room for a form of up to four
  // bytes. If the conversion fails, the first byte is stored again, since the call may have
  // changed it.
  unsigned char nl[4] = {'\n'};
  int nll = loc->single_byte ? 1 : xn_full_wctomb(loc, nl, '\n');
  if (nll < 1) {
    nl[0] = '\n';
    nll = 1;
  }
  // One separator is counted per string though the last gets none: ab and c with a one-byte
  // newline reserve 4 + 3 + 2 = 9 bytes and use 8, terminator included.
  size_t total = 4;
  for (int i = 0; i < count; ++i) total += (strs[i] ? qvr::str4len(strs[i]) : 0) + static_cast<size_t>(nll);
  auto* out = static_cast<unsigned char*>(xn_alloc(total));
  if (out == nullptr) return nullptr;
  size_t o = 0;
  // A null entry adds no text but keeps its separator, so the pieces stay in step with the array
  // indexes.
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      memcpy(out + o, nl, static_cast<size_t>(nll));
      o += static_cast<size_t>(nll);
    }
    if (strs[i]) {
      size_t l = qvr::str4len(strs[i]);
      memcpy(out + o, strs[i], l);
      o += l;
    }
  }
  memset(out + o, 0, 4);
  return out;
}

// Widens count strings into a new array; 0, or -1 (array released).
int widen_array(xn_locrec* loc, unsigned char** src, int count, xn_wcval*** out) {
  // The old array is released with the new count, so both must have the same number of entries. A
  // category has to be released before it is loaded with other counts.
  qvr::free_ptr_array(reinterpret_cast<void**>(*out), count);
  *out = nullptr;
  if (count <= 0 || src == nullptr) return 0;
  auto** arr = static_cast<xn_wcval**>(xn_alloc(sizeof(xn_wcval*) * static_cast<size_t>(count)));
  if (arr == nullptr) {
    qvr::set_error(loc, XN_ENOMEM);
    return -1;
  }
  memset(arr, 0, sizeof(xn_wcval*) * static_cast<size_t>(count));
  // Null sources stay null at the same index, because the array was zeroed. xn_lc_towide leaves
  // entry i null when it fails, so releasing the first i entries is enough.
  for (int i = 0; i < count; ++i) {
    if (src[i] != nullptr && xn_lc_towide(loc, &arr[i], src[i]) != 0) {
      qvr::free_ptr_array(reinterpret_cast<void**>(arr), i);
      return -1;
    }
  }
  *out = arr;
  return 0;
}

// The old wide string is released here because xn_lc_towide overwrites its output without looking
// at it.
int widen_one(xn_locrec* loc, xn_wcval** w, const unsigned char* s) {
  xn_release(*w);
  *w = nullptr;
  return xn_lc_towide(loc, w, s);
}

}  // namespace

// Reads a counted string: a new string with four zero bytes, or NULL with
// error 8 (malformed) or 3 (no memory) through err.
unsigned char* xn_lco_rdstring(FILE* s, int* err) {
  int dummy = 0;
  if (err == nullptr) err = &dummy;
  int len = 0;
  // The form is a count, one space and two hexadecimal digits per byte: 3 616263 gives abc. The
  // caller's err is written on failure and left as it was on success.
  if (s == nullptr || !qvr::read_int(s, &len) || len > k_max_string) {
    *err = XN_ENOFILE;
    return nullptr;
  }
  // A negative count is read as an empty string. An empty string has no space after its count and
  // still gets a block of four zeros, so NULL is left to mean failure.
  if (len < 0) len = 0;
  if (len > 0 && _xn_ext_getc(s) != ' ') {
    *err = XN_ENOFILE;
    return nullptr;
  }
  auto* out = static_cast<unsigned char*>(xn_alloc(static_cast<size_t>(len) + 4));
  if (out == nullptr) {
    *err = XN_ENOMEM;
    return nullptr;
  }
  for (int i = 0; i < len; ++i) {
    int hi = 0, lo = 0;
    if (!hex_digit(s, &hi) || !hex_digit(s, &lo)) {
      xn_release(out);
      *err = XN_ENOFILE;
      return nullptr;
    }
    out[i] = static_cast<unsigned char>((hi << 4) | lo);
  }
  memset(out + len, 0, 4);
  xn_rdskip(s);
  return out;
}

// Reads a counted integer list into out[16] (element 0 the count, at most
// 15 values kept; further values are read and dropped). Returns 0.
int xn_lco_rdints(FILE* s, int32_t* out) {
  memset(out, 0, sizeof(int32_t) * XN_GROUPS);
  int c = xn_rdint(s);
  xn_rdskip(s);
  if (c < 0) c = 0;
  // Values beyond the array are still consumed so that the reader ends at the next item: a count
  // of 20 stores 15, drops 5 and sets out[0] to 15. The end-of-file test stops a damaged, huge
  // count from looping on; values not reached stay 0.
  for (int i = 0; i < c; ++i) {
    int v = xn_rdint(s);
    xn_rdskip(s);
    if (i < XN_GROUPS - 1) out[1 + i] = v;
    if (_xn_ext_feof(s)) break;
  }
  out[0] = c > XN_GROUPS - 1 ? XN_GROUPS - 1 : c;
  xn_rdskip(s);
  return 0;
}

// Reads the numeric section: 0, or -1 with the string reader's error.
int xn_lco_rdnumeric(FILE* s, xn_locrec* loc, int* err) {
  int dummy = 0;
  if (err == nullptr) err = &dummy;
  if (qvr::is_static_locale(loc)) return -1;
  // The order of the reads is the layout of the section. Pointers are overwritten without a
  // release, so the category must be empty on entry. After a failure, the strings read so far stay
  // in the record for xn_free_category.
  if ((loc->decimal_point = xn_lco_rdstring(s, err)) == nullptr) return -1;
  if ((loc->thousands_sep = xn_lco_rdstring(s, err)) == nullptr) return -1;
  xn_lco_rdints(s, loc->grouping);
  if ((loc->num_positive_sign = xn_lco_rdstring(s, err)) == nullptr) return -1;
  if ((loc->num_negative_sign = xn_lco_rdstring(s, err)) == nullptr) return -1;
  return 0;
}

// Reads the monetary section: 0, or -1 with the string reader's error, or
// 11 when an integer is missing.
int xn_lco_rdmonetary(FILE* s, xn_locrec* loc, int* err) {
  int dummy = 0;
  if (err == nullptr) err = &dummy;
  if (qvr::is_static_locale(loc)) return -1;
  unsigned char** strs[] = {&loc->int_curr_symbol, &loc->currency_symbol, &loc->mon_decimal_point,
                            &loc->mon_thousands_sep};
  for (unsigned char** p : strs)
    if ((*p = xn_lco_rdstring(s, err)) == nullptr) return -1;
  xn_lco_rdints(s, loc->mon_grouping);
  if ((loc->positive_sign = xn_lco_rdstring(s, err)) == nullptr) return -1;
  if ((loc->negative_sign = xn_lco_rdstring(s, err)) == nullptr) return -1;
  int32_t* vals[] = {&loc->int_frac_digits, &loc->frac_digits,    &loc->p_cs_precedes, &loc->p_sep_by_space,
                     &loc->n_cs_precedes,   &loc->n_sep_by_space, &loc->p_sign_posn,   &loc->n_sign_posn};
  // Unlike the grouping list, these integers are all required, so a short section fails here. A
  // field changes once its number has been read, and the fields after a missing one keep their old
  // values.
  for (int32_t* v : vals) {
    int x = 0;
    if (!qvr::read_int(s, &x)) {
      *err = XN_EBADFILE;
      return -1;
    }
    *v = x;
    xn_rdskip(s);
  }
  return 0;
}

// Reads the messages section: 0, or -1 with the string reader's error.
int xn_lco_rdmessages(FILE* s, xn_locrec* loc, int* err) {
  int dummy = 0;
  if (err == nullptr) err = &dummy;
  if (qvr::is_static_locale(loc)) return -1;
  // Follows the numeric reader's rules: fixed order, an empty category on entry, and partial data
  // left in the record on failure.
  unsigned char** strs[] = {&loc->yesexpr, &loc->noexpr, &loc->yesstr, &loc->nostr};
  for (unsigned char** p : strs)
    if ((*p = xn_lco_rdstring(s, err)) == nullptr) return -1;
  return 0;
}

// Reads the time section: 0, or -1 with error 50 (unknown calendar) or 3.
int xn_lco_rdtime(FILE* s, xn_locrec* loc, int* err) {
  int dummy = 0;
  if (err == nullptr) err = &dummy;
  if (qvr::is_static_locale(loc)) return -1;
  xn_timecat& t = loc->time;
  // Drops old pointers without releasing them, so the category must be empty by now. It also nulls
  // the lists not reached after a failure, so xn_free_category can deal with a half-read category.
  memset(&t, 0, sizeof t);
  char line[32];
  // A failed read leaves a line of length zero, which matches no row and so ends as an unknown
  // calendar, the same as an unlisted name.
  if (_xn_ext_fgets(line, sizeof line, s) == nullptr) line[0] = '\0';
  for (const xn_calrow& r : xn_caltab)
    if (strcmp(line, r.name) == 0) t.calendar = r.calendar;
  if (t.calendar == 0) {
    *err = 50;
    return -1;
  }
  *err = XN_ENOMEM;
  // Error 3 is stored in advance and the string reader's own code goes to dummy, so a damaged
  // string in this section is reported as 3 too. Success clears it at the end.
  for (auto& d : t.abday)
    if ((d = xn_lco_rdstring(s, &dummy)) == nullptr) return -1;
  for (auto& d : t.day)
    if ((d = xn_lco_rdstring(s, &dummy)) == nullptr) return -1;
  if (read_list(s, &t.abmon, &t.abmon_count) != 0) return -1;
  if (read_list(s, &t.mon, &t.mon_count) != 0) return -1;
  unsigned char** fmts[] = {&t.d_t_fmt, &t.d_fmt, &t.t_fmt, &t.am_str, &t.pm_str, &t.t_fmt_ampm};
  for (unsigned char** p : fmts)
    if ((*p = xn_lco_rdstring(s, &dummy)) == nullptr) return -1;
  if (read_list(s, &t.era_strings, &t.era_count) != 0) return -1;
  unsigned char** efmts[] = {&t.era_d_fmt, &t.era_t_fmt, &t.era_d_t_fmt};
  for (unsigned char** p : efmts)
    if ((*p = xn_lco_rdstring(s, &dummy)) == nullptr) return -1;
  if (read_list(s, &t.alt_digits, &t.alt_digits_count) != 0) return -1;
  xn_rdskip(s);
  *err = 0;
  return 0;
}

// Makes the wide form of a string (NULL for NULL): 0, or -1 with the wide
// form NULL (error 3 without memory).
int xn_lc_towide(xn_locrec* loc, xn_wcval** out, const unsigned char* s) {
  *out = nullptr;
  if (s == nullptr) return 0;
  if (qvr::is_static_locale(loc) || loc->mbstowcs_fn == nullptr) return -1;
  // A character takes at least one byte, so the byte length bounds the number of wide characters,
  // and l + 1 leaves room for the terminator. A result above l would leave no place for w[n] and
  // counts as a failure.
  size_t l = qvr::str4len(s);
  auto* w = static_cast<xn_wcval*>(xn_alloc(sizeof(xn_wcval) * (l + 1)));
  if (w == nullptr) {
    qvr::set_error(loc, XN_ENOMEM);
    return -1;
  }
  int n = loc->mbstowcs_fn(loc, w, s, static_cast<int>(l + 1));
  if (n < 0 || static_cast<size_t>(n) > l) {
    xn_release(w);
    return -1;
  }
  w[n] = 0;
  *out = w;
  return 0;
}

// Rebuilds the numeric part of the localeconv block from the category.
void xn_lconv_numbuild(xn_locrec* loc) {
  if (qvr::is_static_locale(loc)) return;
  xn_lconv& lc = loc->lconv;
  qvr::lconv_free_numeric(&lc);
  lc.decimal_point = lconv_copy(loc->decimal_point);
  lc.num_positive_sign = lconv_copy(loc->num_positive_sign);
  lc.num_negative_sign = lconv_copy(loc->num_negative_sign);
  lc.thousands_sep = lconv_copy(loc->thousands_sep);
  lc.grouping = lconv_grouping(loc->grouping);
  auto u = [](char* p) { return reinterpret_cast<const unsigned char*>(p); };
  // The wide forms come from the block's copies, not from the category, so a string too long for
  // the block is null in both forms. Results are not checked: a failed conversion leaves that wide
  // pointer null.
  xn_lc_towide(loc, &lc.decimal_point_w, u(lc.decimal_point));
  xn_lc_towide(loc, &lc.num_positive_sign_w, u(lc.num_positive_sign));
  xn_lc_towide(loc, &lc.num_negative_sign_w, u(lc.num_negative_sign));
  xn_lc_towide(loc, &lc.thousands_sep_w, u(lc.thousands_sep));
}

// Rebuilds the monetary part of the localeconv block from the category.
void xn_lconv_monbuild(xn_locrec* loc) {
  if (qvr::is_static_locale(loc)) return;
  xn_lconv& lc = loc->lconv;
  qvr::lconv_free_monetary(&lc);
  lc.int_curr_symbol = lconv_copy(loc->int_curr_symbol);
  lc.currency_symbol = lconv_copy(loc->currency_symbol);
  lc.mon_decimal_point = lconv_copy(loc->mon_decimal_point);
  lc.positive_sign = lconv_copy(loc->positive_sign);
  lc.negative_sign = lconv_copy(loc->negative_sign);
  lc.mon_thousands_sep = lconv_copy(loc->mon_thousands_sep);
  lc.mon_grouping = lconv_grouping(loc->mon_grouping);
  // The numbers go through mon_byte, so an unset field in the category shows up as 127 in the
  // block.
  lc.int_frac_digits = mon_byte(loc->int_frac_digits);
  lc.frac_digits = mon_byte(loc->frac_digits);
  lc.p_cs_precedes = mon_byte(loc->p_cs_precedes);
  lc.p_sep_by_space = mon_byte(loc->p_sep_by_space);
  lc.n_cs_precedes = mon_byte(loc->n_cs_precedes);
  lc.n_sep_by_space = mon_byte(loc->n_sep_by_space);
  lc.p_sign_posn = mon_byte(loc->p_sign_posn);
  lc.n_sign_posn = mon_byte(loc->n_sign_posn);
  auto u = [](char* p) { return reinterpret_cast<const unsigned char*>(p); };
  xn_lc_towide(loc, &lc.int_curr_symbol_w, u(lc.int_curr_symbol));
  xn_lc_towide(loc, &lc.currency_symbol_w, u(lc.currency_symbol));
  xn_lc_towide(loc, &lc.mon_decimal_point_w, u(lc.mon_decimal_point));
  xn_lc_towide(loc, &lc.mon_thousands_sep_w, u(lc.mon_thousands_sep));
  xn_lc_towide(loc, &lc.positive_sign_w, u(lc.positive_sign));
  xn_lc_towide(loc, &lc.negative_sign_w, u(lc.negative_sign));
}

// Numeric set-up: 1, 0 (no character-type data, error 57) or -1.
int xn_numeric_init(xn_locrec* loc) {
  int r = setup_start(loc);
  if (r <= 0) return r;
  // Widening results are not checked, so the set-up still returns 1 when a string does not
  // convert, and its wide form is then null. xn_time_init, by contrast, stops with -1.
  widen_one(loc, &loc->decimal_point_w, loc->decimal_point);
  widen_one(loc, &loc->thousands_sep_w, loc->thousands_sep);
  widen_one(loc, &loc->num_positive_sign_w, loc->num_positive_sign);
  widen_one(loc, &loc->num_negative_sign_w, loc->num_negative_sign);
  xn_lconv_numbuild(loc);
  return 1;
}

// Monetary set-up: 1, 0 (error 57) or -1.
int xn_monetary_init(xn_locrec* loc) {
  int r = setup_start(loc);
  if (r <= 0) return r;
  // These come from the category's full strings, while xn_lconv_monbuild widens its own copies,
  // which exist for strings below 256 bytes.
  widen_one(loc, &loc->int_curr_symbol_w, loc->int_curr_symbol);
  widen_one(loc, &loc->currency_symbol_w, loc->currency_symbol);
  widen_one(loc, &loc->mon_decimal_point_w, loc->mon_decimal_point);
  widen_one(loc, &loc->mon_thousands_sep_w, loc->mon_thousands_sep);
  widen_one(loc, &loc->positive_sign_w, loc->positive_sign);
  widen_one(loc, &loc->negative_sign_w, loc->negative_sign);
  xn_lconv_monbuild(loc);
  return 1;
}

// Messages set-up: 1, 0 (error 57) or -1.
int xn_messages_init(xn_locrec* loc) {
  int r = setup_start(loc);
  if (r <= 0) return r;
  // The messages have no place in the localeconv block, so widening the four strings completes the
  // set-up.
  widen_one(loc, &loc->yesexpr_w, loc->yesexpr);
  widen_one(loc, &loc->noexpr_w, loc->noexpr);
  widen_one(loc, &loc->yesstr_w, loc->yesstr);
  widen_one(loc, &loc->nostr_w, loc->nostr);
  return 1;
}

// Parses era string index into out: 0, or -1 (error 49 syntax, 3 for a
// name without its closing ':' or no memory; none when it does not convert).
int xn_era_parse(xn_locrec* loc, xn_erarec* out, int index) {
  xn_timecat& t = loc->time;
  if (index < 0 || index >= t.era_count || t.era_strings == nullptr || t.era_strings[index] == nullptr) return -1;
  const unsigned char* src = t.era_strings[index];
  // The character count sizes the wide buffer, and the conversion must then yield exactly that
  // many. A failure up to that point leaves out untouched, so its fields must not be released by
  // the caller.
  int chars = loc->single_byte ? static_cast<int>(strlen(reinterpret_cast<const char*>(src))) : im_mbslen(loc, src);
  if (chars < 0) return -1;
  auto* w = static_cast<xn_wcval*>(xn_alloc(sizeof(xn_wcval) * (static_cast<size_t>(chars) + 1)));
  if (w == nullptr) {
    qvr::set_error(loc, XN_ENOMEM);
    return -1;
  }
  int got = loc->single_byte ? is_mbstowcs(loc, w, src, chars + 1) : im_mbstowcs(loc, w, src, chars + 1);
  if (got != chars) {
    xn_release(w);
    return -1;
  }
  w[chars] = 0;
  // The zero fill lets syntax release text fields that were not reached yet, and it leaves
  // end_kind 0 for an era with an explicit end date.
  memset(out, 0, sizeof *out);
  size_t p = 0;
  auto syntax = [&]() {
    xn_release(out->name);
    xn_release(out->name2);
    xn_release(out->year_fmt);
    out->name = out->name2 = out->year_fmt = nullptr;
    xn_release(w);
    qvr::set_error(loc, 49);
    return -1;
  };
  // Reads an optional minus and decimal digits from p on. The sum is held in a long long and
  // tested after each digit, so 2147483648 is refused before it reaches the 32-bit field. On
  // failure p may have moved, which does not matter because the callers give up.
  auto number = [&](int32_t* v) {
    bool neg = w[p] == '-';
    if (neg) ++p;
    if (w[p] < '0' || w[p] > '9') return false;
    long long x = 0;
    while (w[p] >= '0' && w[p] <= '9') {
      x = x * 10 + (w[p++] - '0');
      if (x > 2147483647LL) return false;
    }
    *v = static_cast<int32_t>(neg ? -x : x);
    return true;
  };
  auto sep = [&](xn_wcval c) {
    if (w[p] != c) return false;
    ++p;
    return true;
  };
  // For example, +:1:2019/5/1:+*:Aa:B:%y gives direction 1, offset 1, start 2019/5/1, end_kind 1
  // with the end date left 0, name Aa, name2 B and year_fmt %y.
  if (w[p] != '+' && w[p] != '-') return syntax();
  out->direction = w[p++] == '+' ? 1 : -1;
  if (!sep(':') || !number(&out->offset) || !sep(':')) return syntax();
  if (!number(&out->start_year) || !sep('/') || !number(&out->start_month) || !sep('/') ||
      !number(&out->start_day) || !sep(':'))
    return syntax();
  // An open end is tried before number because its sign could also begin a negative year: -* gives
  // end_kind -1, while -52/1/1 goes on to the date. w[p] is not the terminator here, so w[p + 1]
  // is still inside the buffer.
  if ((w[p] == '+' || w[p] == '-') && w[p + 1] == '*') {
    out->end_kind = w[p] == '+' ? 1 : -1;
    p += 2;
  } else if (!number(&out->end_year) || !sep('/') || !number(&out->end_month) || !sep('/') ||
             !number(&out->end_day)) {
    return syntax();
  }
  if (!sep(':')) return syntax();
  unsigned char** texts[] = {&out->name, &out->name2, &out->year_fmt};
  // The first two texts end at a colon. The third runs to the end of the string, so a year format
  // may contain colons itself.
  for (int f = 0; f < 3; ++f) {
    size_t start = p;
    while (w[p] != 0 && (f == 2 || w[p] != ':')) ++p;
    if (f < 2 && w[p] != ':') {
      // syntax does the releasing but also sets error 49, so error 3 has to be stored after the
      // call.
      syntax();
      qvr::set_error(loc, XN_ENOMEM);
      return -1;
    }
    *texts[f] = narrow(loc, w + start, p - start);
    if (*texts[f] == nullptr) {
      syntax();
      qvr::set_error(loc, XN_ENOMEM);
      return -1;
    }
    if (f < 2) ++p;
  }
  xn_release(w);
  return 0;
}

// Joins the era strings with the code set's newline: 0, or -1 (error 3).
int xn_eras_join(xn_locrec* loc) {
  xn_timecat& t = loc->time;
  // The old string goes before the count is looked at, so a category without eras ends with a null
  // joined string and success.
  xn_release(t.era_joined);
  t.era_joined = nullptr;
  if (t.era_count <= 0) return 0;
  t.era_joined = join(loc, t.era_strings, t.era_count);
  if (t.era_joined == nullptr) {
    qvr::set_error(loc, XN_ENOMEM);
    return -1;
  }
  return 0;
}

// Joins the alternative digits the same way: 0, or -1 (error 3).
int xn_altdigits_join(xn_locrec* loc) {
  xn_timecat& t = loc->time;
  xn_release(t.alt_digits_joined);
  t.alt_digits_joined = nullptr;
  if (t.alt_digits_count <= 0) return 0;
  t.alt_digits_joined = join(loc, t.alt_digits, t.alt_digits_count);
  if (t.alt_digits_joined == nullptr) {
    qvr::set_error(loc, XN_ENOMEM);
    return -1;
  }
  return 0;
}

// Parses every era and joins the era and digit strings: 0, or -1 with the
// eras released.
int xn_eras_build(xn_locrec* loc) {
  xn_timecat& t = loc->time;
  qvr::free_eras(loc);
  if (t.era_count <= 0) return 0;
  auto** eras = static_cast<xn_erarec**>(xn_alloc(sizeof(xn_erarec*) * static_cast<size_t>(t.era_count)));
  if (eras == nullptr) {
    qvr::set_error(loc, XN_ENOMEM);
    return -1;
  }
  memset(eras, 0, sizeof(xn_erarec*) * static_cast<size_t>(t.era_count));
  // The zeroed array is attached to the record before it is filled. If an era fails, free_eras can
  // release the ones already parsed and skip the null rest.
  t.eras = eras;
  for (int i = 0; i < t.era_count; ++i) {
    eras[i] = static_cast<xn_erarec*>(xn_alloc(sizeof(xn_erarec)));
    if (eras[i] == nullptr) qvr::set_error(loc, XN_ENOMEM);
    if (eras[i] == nullptr || xn_era_parse(loc, eras[i], i) != 0) {
      // xn_era_parse leaves no texts to release when it fails, so dropping the record itself is
      // enough. The entry is nulled to keep free_eras from releasing it again.
      xn_release(eras[i]);
      eras[i] = nullptr;
      qvr::free_eras(loc);
      return -1;
    }
    eras[i]->year_fmt_w = nullptr;
  }
  if (xn_eras_join(loc) != 0) return -1;
  return xn_altdigits_join(loc);
}

// Builds the eight name tries: 0, or -1 when a name cannot be added.
int xn_time_tries(xn_locrec* loc) {
  xn_timecat& t = loc->time;
  // Replaces the trie at one place. A name goes in with its array index, and null names are
  // skipped without renumbering: with entry 1 null, entry 2 is still added as 2. An incomplete
  // trie is dropped, while tries built earlier stay in the record.
  auto build = [&](int place, auto get, int count) {
    xn_nt_free(loc, t.tries[place]);
    t.tries[place] = nullptr;
    for (int i = 0; i < count; ++i) {
      const unsigned char* name = get(i);
      if (name == nullptr) continue;
      if (xn_nt_add(loc, &t.tries[place], name, i) != 0) {
        xn_nt_free(loc, t.tries[place]);
        t.tries[place] = nullptr;
        return false;
      }
    }
    return true;
  };
  // Era names come from the parsed records, so xn_eras_build must have run. Without eras the count
  // is 0, and both era places end up null.
  int ne = t.eras ? t.era_count : 0;
  if (!build(XN_NT_ERA, [&](int i) { return t.eras[i] ? t.eras[i]->name : nullptr; }, ne)) return -1;
  if (!build(XN_NT_ERA2, [&](int i) { return t.eras[i] ? t.eras[i]->name2 : nullptr; }, ne)) return -1;
  if (!build(XN_NT_MON, [&](int i) { return t.mon[i]; }, t.mon ? t.mon_count : 0)) return -1;
  if (!build(XN_NT_ABMON, [&](int i) { return t.abmon[i]; }, t.abmon ? t.abmon_count : 0)) return -1;
  if (!build(XN_NT_DAY, [&](int i) { return t.day[i]; }, 7)) return -1;
  if (!build(XN_NT_ABDAY, [&](int i) { return t.abday[i]; }, 7)) return -1;
  if (!build(XN_NT_ALTDIG, [&](int i) { return t.alt_digits[i]; }, t.alt_digits ? t.alt_digits_count : 0))
    return -1;
  if (!build(XN_NT_AMPM, [&](int i) { return i == 0 ? t.am_str : t.pm_str; }, 2)) return -1;
  return 0;
}

// Builds the wide forms of the time category: 0, or -1.
int xn_time_widen(xn_locrec* loc) {
  xn_timecat& t = loc->time;
  struct {
    xn_wcval** w;
    unsigned char* s;
  } fmts[] = {{&t.d_fmt_w, t.d_fmt},         {&t.t_fmt_w, t.t_fmt},           {&t.d_t_fmt_w, t.d_t_fmt},
              {&t.t_fmt_ampm_w, t.t_fmt_ampm}, {&t.era_d_fmt_w, t.era_d_fmt}, {&t.era_d_t_fmt_w, t.era_d_t_fmt},
              {&t.era_t_fmt_w, t.era_t_fmt}};
  for (auto& f : fmts)
    if (widen_one(loc, f.w, f.s) != 0) return -1;
  // The year formats, like the joined strings below, come from xn_eras_build. widen_one treats a
  // null source as success, so a missing joined string does not stop the function.
  if (t.eras != nullptr)
    for (int i = 0; i < t.era_count; ++i)
      if (t.eras[i] && widen_one(loc, &t.eras[i]->year_fmt_w, t.eras[i]->year_fmt) != 0) return -1;
  if (widen_array(loc, t.alt_digits, t.alt_digits_count, &t.alt_digits_w) != 0) return -1;
  if (widen_array(loc, t.mon, t.mon_count, &t.mon_w) != 0) return -1;
  if (widen_array(loc, t.abmon, t.abmon_count, &t.abmon_w) != 0) return -1;
  for (int i = 0; i < 7; ++i)
    if (widen_one(loc, &t.day_w[i], t.day[i]) != 0) return -1;
  for (int i = 0; i < 7; ++i)
    if (widen_one(loc, &t.abday_w[i], t.abday[i]) != 0) return -1;
  if (widen_one(loc, &t.am_str_w, t.am_str) != 0 || widen_one(loc, &t.pm_str_w, t.pm_str) != 0) return -1;
  if (widen_one(loc, &t.era_joined_w, t.era_joined) != 0) return -1;
  if (widen_one(loc, &t.alt_digits_joined_w, t.alt_digits_joined) != 0) return -1;
  return 0;
}

// Time set-up: 1, 0 (error 57) or -1.
int xn_time_init(xn_locrec* loc) {
  int r = setup_start(loc);
  if (r <= 0) return r;
  // The order matters: the tries take the era names, and the widening takes the year formats and
  // joined strings, from what this step builds. After a failure, the parts already made stay in
  // the record for xn_free_category.
  if (loc->time.era_count > 0 && xn_eras_build(loc) != 0) return -1;
  if (xn_time_tries(loc) != 0) return -1;
  if (xn_time_widen(loc) != 0) return -1;
  return 1;
}
