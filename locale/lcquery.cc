// Queries of a loaded locale: the langinfo items in multibyte and wide form,
// the localeconv block, the longest and shortest character of the code set,
// and the version strings of the library and of its object-file formats.
// Everything returned belongs to the record or the library.
#include "locale/mbchar.h"
#include "common/export.h"

namespace {

// Number of langinfo items (0 to 73).
constexpr int k_items = 74;

// An element of a name array, or null with error 9 when index is at or
// beyond the array's count.
template <typename T>
T* nth(xn_locrec* loc, T** arr, int count, int index) {
  if (index >= count) {
    qvr::set_error(loc, XN_EINDEX);
    return nullptr;
  }
  return arr != nullptr ? arr[index] : nullptr;
}

// The calendar table's row of the record's calendar, or NULL.
const xn_calrow* calendar_row(const xn_locrec* loc) {
  for (const xn_calrow& r : xn_caltab)
    if (r.calendar == loc->time.calendar) return &r;
  return nullptr;
}

}  // namespace

// Returns the multibyte field of a langinfo item (0 to 73); null for items
// outside that range or fields that are not set, and null with error 9 for a
// month index beyond the locale's months.
QVR_API unsigned char* xn_nl_langinfo(xn_locrec* loc, int item) {
  if (loc == nullptr || item < 0 || item >= k_items) return nullptr;
  const xn_timecat& t = loc->time;
  if (item >= 1 && item <= 7) return t.day[item - 1];
  if (item >= 8 && item <= 14) return t.abday[item - 8];
  if (item >= 15 && item <= 34) return nth(loc, t.mon, t.mon_count, item - 15);
  if (item >= 35 && item <= 54) return nth(loc, t.abmon, t.abmon_count, item - 35);
  switch (item) {
    case 0: return t.d_t_fmt;
    case 55: return loc->decimal_point;
    case 56: return loc->thousands_sep;
    case 57: return loc->yesstr;
    case 58: return loc->nostr;
    case 59: return loc->currency_symbol;
    case 60: return reinterpret_cast<unsigned char*>(loc->codeset_name[XN_CATIX(XN_CAT_NUMERIC)]);
    case 61: return t.d_fmt;
    case 62: return t.t_fmt;
    case 63: return t.t_fmt_ampm;
    case 64: return t.am_str;
    case 65: return t.pm_str;
    case 66: return t.era_joined;
    case 67: return t.era_d_fmt;
    case 68: return t.era_d_t_fmt;
    case 69: return t.era_t_fmt;
    case 70: return t.alt_digits_joined;
    case 71: return loc->yesexpr;
    case 72: return loc->noexpr;
    default: {
      const xn_calrow* r = calendar_row(loc);
      return r != nullptr ? reinterpret_cast<unsigned char*>(const_cast<char*>(r->name)) : nullptr;
    }
  }
}

// Returns the wide twin of a langinfo item; the same rules as
// xn_nl_langinfo.
QVR_API xn_wcval* xn_wc_nl_langinfo(xn_locrec* loc, int item) {
  if (loc == nullptr || item < 0 || item >= k_items) return nullptr;
  const xn_timecat& t = loc->time;
  if (item >= 1 && item <= 7) return t.day_w[item - 1];
  if (item >= 8 && item <= 14) return t.abday_w[item - 8];
  if (item >= 15 && item <= 34) return nth(loc, t.mon_w, t.mon_count, item - 15);
  if (item >= 35 && item <= 54) return nth(loc, t.abmon_w, t.abmon_count, item - 35);
  switch (item) {
    case 0: return t.d_t_fmt_w;
    case 55: return loc->decimal_point_w;
    case 56: return loc->thousands_sep_w;
    case 57: return loc->yesstr_w;
    case 58: return loc->nostr_w;
    case 59: return loc->currency_symbol_w;
    case 60: return loc->codeset_name_w[XN_CATIX(XN_CAT_NUMERIC)];
    case 61: return t.d_fmt_w;
    case 62: return t.t_fmt_w;
    case 63: return t.t_fmt_ampm_w;
    case 64: return t.am_str_w;
    case 65: return t.pm_str_w;
    case 66: return t.era_joined_w;
    case 67: return t.era_d_fmt_w;
    case 68: return t.era_d_t_fmt_w;
    case 69: return t.era_t_fmt_w;
    case 70: return t.alt_digits_joined_w;
    case 71: return loc->yesexpr_w;
    case 72: return loc->noexpr_w;
    default: {
      const xn_calrow* r = calendar_row(loc);
      return r != nullptr ? const_cast<xn_wcval*>(r->name_w) : nullptr;
    }
  }
}

// Returns the record's localeconv block (null for a null record).
QVR_API xn_lconv* xn_localeconv(xn_locrec* loc) { return loc != nullptr ? &loc->lconv : nullptr; }

// Version strings of the library and of the object-file formats it reads.
QVR_API const char* xn_version(void) { return "xnvlib-3.03.TC1"; }
QVR_API const char* xn_cm_version(void) { return "3"; }
QVR_API const char* xn_lc_version(void) { return "11"; }
QVR_API const char* xn_cv_version(void) { return "9"; }

// Returns the longest and the shortest character of the record's code set
// in bytes (0 for a record without a character table).
QVR_API int xn_mb_loc_max(xn_locrec* loc) { return loc != nullptr ? xn_trie_maxlen(loc->ctype_trie) : 0; }
QVR_API int xn_mb_loc_min(xn_locrec* loc) { return loc != nullptr ? xn_trie_minlen(loc->ctype_trie) : 0; }
