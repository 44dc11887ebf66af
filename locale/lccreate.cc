// Filling locale records from locale object files and releasing them:
// creation from "default.lco", setting and querying categories from a
// specification, locales shared by name with reference counts, and records
// that share categories of another record.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "locale/codeset.h"
#include "locale/exttab.h"
#include "locale/lcint.h"
#include "locale/trie.h"
#include "common/export.h"
#include "common/forklock.h"

namespace {

constexpr size_t k_setting = 311;

const char* const k_keys[] = {"XN_CTYPE", "XN_COLLATE", "XN_NUMERIC", "XN_MONETARY", "XN_TIME", "XN_MESSAGES"};
const char* const k_sections[] = {"### LC_CTYPE\n",   "### LC_COLLATE\n", "### LC_NUMERIC\n",
                                  "### LC_MONETARY\n", "### LC_TIME\n",    "### LC_MESSAGES\n"};
const char* const k_readmsg[] = {nullptr, nullptr, "Failed to read numeric information\n",
                                 "Failed to read monetary information\n", "Failed to read time information\n",
                                 "Failed to read messages information\n"};
const char* const k_initmsg[] = {nullptr, nullptr, "Failed to initialize numeric information\n",
                                 "Failed to initialize monetary information\n",
                                 "Failed to initialize time information\n",
                                 "Failed to initialize messages information\n"};

// A node of the shared-locale list.
struct xn_lcnode {
  char* name;
  xn_locrec* rec;
  int32_t count;
  xn_lcnode* next;
};
xn_lcnode* xn_lclist = nullptr;
qvr::ProcessLock g_list_mtx(qvr::kRankLocale + 10);

// Closes a stream through the fclose hook when the guard ends.
struct StreamGuard {
  FILE* f;
  explicit StreamGuard(FILE* s) : f(s) {}
  ~StreamGuard() {
    if (f) _xn_ext_fclose(f);
  }
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
};

// Reads lines until the section line of category cat; false at the end.
bool find_section(FILE* s, int cat, int bufsize) {
  char line[128];
  const char* want = k_sections[XN_CATIX(cat)];
  bool at_start = true;
  while (_xn_ext_fgets(line, bufsize, s) != nullptr) {
    if (at_start && strcmp(line, want) == 0) return true;
    size_t n = strlen(line);
    at_start = n > 0 && line[n - 1] == '\n';
  }
  return false;
}

typedef int (*section_reader)(FILE*, xn_locrec*, int*);
typedef int (*section_init)(xn_locrec*);

// Runs reader and set-up of a numeric, monetary, time or messages section:
// 0, or -1 with the message logged and the error slot set.
int read_and_init(FILE* s, xn_locrec* loc, int cat) {
  static const section_reader readers[] = {nullptr, nullptr, &xn_lco_rdnumeric, &xn_lco_rdmonetary, &xn_lco_rdtime,
                                           &xn_lco_rdmessages};
  static const section_init inits[] = {nullptr, nullptr, &xn_numeric_init, &xn_monetary_init, &xn_time_init,
                                       &xn_messages_init};
  int i = XN_CATIX(cat);
  int err = 0;
  if (readers[i](s, loc, &err) != 0) {
    qvr::set_error(loc, err);
    xn_dbglog(k_readmsg[i]);
    return -1;
  }
  if (inits[i](loc) <= 0) {
    xn_dbglog(k_initmsg[i]);
    return -1;
  }
  return 0;
}

// Reads a whole file into all six categories: 0, or -1 with the error slot.
int rdall(FILE* s, xn_locrec* loc) {
  char cs[XN_CSNAME_LEN];
  int err = 0;
  if (!xn_lco_header(s, cs, &err)) {
    qvr::set_error(loc, err ? err : XN_EBADFILE);
    return -1;
  }
  for (int c = XN_CAT_CTYPE; c <= XN_CAT_MESSAGES; ++c) qvr::copy_name(loc->codeset_name[XN_CATIX(c)], cs, XN_CSNAME_LEN);
  for (int c = XN_CAT_CTYPE; c <= XN_CAT_MESSAGES; ++c) {
    if (!find_section(s, c, 32)) {
      qvr::set_error(loc, XN_EBADFILE);
      return -1;
    }
    if (c == XN_CAT_CTYPE || c == XN_CAT_COLLATE) {
      int r = c == XN_CAT_CTYPE ? xn_lco_rdctype(s, loc) : xn_lco_rdcollate(s, loc);
      if (r != 0) {
        if (*_xn_ext_errno(loc) == 0) qvr::set_error(loc, XN_EBADFILE);
        return -1;
      }
    } else if (read_and_init(s, loc, c) != 0) {
      return -1;
    }
  }
  return 0;
}

// Reads one category from an open file: 0, or -1 with the error slot.
int rdcat(FILE* s, xn_locrec* loc, int cat) {
  int i = XN_CATIX(cat);
  int err = 0;
  if (!xn_lco_header(s, loc->codeset_name[i], &err)) {
    loc->codeset_name[i][0] = '\0';
    qvr::set_error(loc, err ? err : XN_EBADFILE);
    return -1;
  }
  int scratch = 0;
  bool nomem = false;
  xn_csnum mine = qvr::name_number(&scratch, loc->codeset_name[i], nullptr, &nomem);
  xn_csnum base = qvr::name_number(&scratch, loc->codeset_name[XN_CATIX(XN_CAT_CTYPE)], nullptr, &nomem);
  if (nomem || mine != base) {
    qvr::set_error(loc, nomem ? XN_ENOMEM : XN_ECATCS);
    return -1;
  }
  if (!find_section(s, cat, 128)) {
    qvr::set_error(loc, XN_EBADFILE);
    return -1;
  }
  if (cat == XN_CAT_CTYPE) return xn_lco_rdctype(s, loc);
  if (cat == XN_CAT_COLLATE) return xn_lco_rdcollate(s, loc);
  return read_and_init(s, loc, cat);
}

// True for a name from the environment that stays inside the object tree:
// not absolute, no ".." component, no directory marker.
bool safe_env_name(const char* n) {
  if (n[0] == '/' || n[0] == '\\' || strchr(n, '\xff') != nullptr) return false;
  for (const char* p = n; *p; ++p) {
    bool start = p == n || p[-1] == '/' || p[-1] == '\\';
    if (start && p[0] == '.' && p[1] == '.' && (p[2] == '\0' || p[2] == '/' || p[2] == '\\')) return false;
  }
  return true;
}

// Chooses the name of a category from a specification into out (at most
// 311 characters); false when an environment name is refused.
bool choose_name(const char* spec, int cat, char* out, size_t size) {
  const char* key = k_keys[XN_CATIX(cat)];
  if (spec[0] == '\0') {
    const char* v = xn_getenvnz("XN_ALL");
    if (v == nullptr) v = xn_getenvnz(key);
    if (v == nullptr) v = xn_getenvnz("XN_LANG");
    if (v == nullptr) v = "default.lco";
    if (strnlen(v, size) >= size || !safe_env_name(v)) return false;
    qvr::copy_name(out, v, size);
    return true;
  }
  const char* k = strstr(spec, key);
  if (k != nullptr) {
    const char* eq = strchr(k + strlen(key), '=');
    if (eq != nullptr) {
      const char* p = eq + 1;
      while (*p == ' ') ++p;
      size_t n = 0;
      while (p[n] != '\0' && p[n] != ' ' && n < 32 && n + 1 < size) ++n;
      memcpy(out, p, n);
      out[n] = '\0';
      return true;
    }
  }
  qvr::copy_name(out, spec, size);
  return true;
}

// Opens an object file by name: the directory form (dir + '\' + name) when
// a directory is given, else the search. NULL with error 8 (or 3).
FILE* open_name(xn_locrec* loc, const char* name, const char* dir) {
  if (dir != nullptr) {
    size_t dl = strlen(dir), nl = strlen(name);
    char* path = static_cast<char*>(xn_alloc(dl + nl + 2));
    if (path == nullptr) {
      qvr::set_error(loc, XN_ENOMEM);
      return nullptr;
    }
    memcpy(path, dir, dl);
    path[dl] = '\\';
    memcpy(path + dl + 1, name, nl + 1);
    FILE* f = xn_openmarked(loc, path);
    xn_release(path);
    return f;
  }
  return xn_objopen(loc, name, XN_KIND_LC, XN_VER_LC, 0);
}

// Sets one category from the locale specification: 0, or -1 with the error slot.
int setcat(xn_locrec* loc, int cat, const char* spec, const char* dir, char* used) {
  char name[k_setting + 1];
  if (!choose_name(spec, cat, name, sizeof name)) {
    qvr::set_error(loc, XN_ENOFILE);
    return -1;
  }
  bool native = strcmp(name, "native") == 0;
  FILE* f = open_name(loc, native ? "default.lco" : name, dir);
  if (f == nullptr) return -1;
  StreamGuard g(f);
  qvr::copy_name(used, name, XN_LCNAME_LEN);
  xn_free_category(loc, cat);
  xn_make_null_category(loc, cat);
  return rdcat(f, loc, cat);
}

// Writes the setting string of a category (1: all six) into out.
void write_setting(const xn_locrec* loc, int cat, char* out) {
  out[0] = '\0';
  if (cat != XN_CAT_ALL) {
    qvr::copy_name(out, loc->locale_name[XN_CATIX(cat)], k_setting);
    return;
  }
  size_t n = 0;
  for (int c = XN_CAT_CTYPE; c <= XN_CAT_MESSAGES; ++c) {
    int w = snprintf(out + n, k_setting - n, "%s = %s ; ", k_keys[XN_CATIX(c)], loc->locale_name[XN_CATIX(c)]);
    if (w < 0 || static_cast<size_t>(w) >= k_setting - n) break;
    n += static_cast<size_t>(w);
  }
}

// The setting engine: a new setting string, or NULL with the error slot.
char* lc_set(xn_locrec* loc, int cat, const char* spec, const char* dir) {
  if (qvr::is_static_locale(loc)) return nullptr;
  auto* out = static_cast<char*>(xn_alloc(k_setting));
  if (out == nullptr) {
    qvr::set_error(loc, XN_ENOMEM);
    return nullptr;
  }
  if (cat < XN_CAT_ALL || cat > XN_CAT_MESSAGES) {
    xn_release(out);
    qvr::set_error(loc, XN_EINDEX);
    return nullptr;
  }
  if (spec == nullptr) {
    write_setting(loc, cat, out);
    return out;
  }
  if (strnlen(spec, k_setting + 1) > k_setting) {
    xn_release(out);
    qvr::set_error(loc, XN_EINDEX);
    return nullptr;
  }
  qvr::set_error(loc, 0);
  int first = cat == XN_CAT_ALL ? XN_CAT_CTYPE : cat;
  int last = cat == XN_CAT_ALL ? XN_CAT_MESSAGES : cat;
  for (int c = first; c <= last; ++c) {
    char used[XN_LCNAME_LEN];
    if (setcat(loc, c, spec, dir, used) != 0) {
      xn_release(out);
      if (*_xn_ext_errno(loc) == 0) qvr::set_error(loc, 55);
      return nullptr;
    }
    qvr::copy_name(loc->locale_name[XN_CATIX(c)], used, XN_LCNAME_LEN);
    // Lookups inside a category that loaded (names without a case mapping)
    // leave no error behind.
    qvr::set_error(loc, 0);
  }
  xn_lc_finish(loc);
  xn_lc_widennames(loc);
  write_setting(loc, cat, out);
  return out;
}

// Parses the eras of a copied time category into records of its own.
void own_eras(xn_locrec* loc) {
  xn_timecat& t = loc->time;
  t.eras = nullptr;
  if (t.era_count <= 0) return;
  auto** eras = static_cast<xn_erarec**>(xn_alloc(sizeof(xn_erarec*) * static_cast<size_t>(t.era_count)));
  if (eras == nullptr) return;
  memset(eras, 0, sizeof(xn_erarec*) * static_cast<size_t>(t.era_count));
  t.eras = eras;
  for (int i = 0; i < t.era_count; ++i) {
    eras[i] = static_cast<xn_erarec*>(xn_alloc(sizeof(xn_erarec)));
    if (eras[i] == nullptr || xn_era_parse(loc, eras[i], i) != 0) {
      xn_release(eras[i]);
      eras[i] = nullptr;
      qvr::free_eras(loc);
      return;
    }
    xn_lc_towide(loc, &eras[i]->year_fmt_w, eras[i]->year_fmt);
  }
}

// Takes over one category of src into loc.
void copy_one(xn_locrec* loc, xn_locrec* src, int cat) {
  xn_free_category(loc, cat);
  switch (cat) {
    case XN_CAT_CTYPE:
      loc->ctype_trie = src->ctype_trie;
      loc->class_count = src->class_count;
      loc->class_names = src->class_names;
      loc->case_trie = src->case_trie;
      loc->case_pairs = src->case_pairs;
      break;
    case XN_CAT_COLLATE:
      loc->coll_trie = src->coll_trie;
      loc->coll_levels = src->coll_levels;
      loc->coll_maxrow = src->coll_maxrow;
      loc->coll_expcount = src->coll_expcount;
      loc->coll_elemcount = src->coll_elemcount;
      loc->coll_maxweight = src->coll_maxweight;
      memcpy(loc->coll_levelflags, src->coll_levelflags, sizeof loc->coll_levelflags);
      memcpy(loc->coll_weights, src->coll_weights, sizeof loc->coll_weights);
      loc->coll_expansions = src->coll_expansions;
      loc->coll_elements = src->coll_elements;
      loc->coll_codeset_order = src->coll_codeset_order;
      memcpy(loc->coll_bytetabs, src->coll_bytetabs, sizeof loc->coll_bytetabs);
      loc->coll_elemfirst = src->coll_elemfirst;
      loc->coll_quick = src->coll_quick;
      loc->coll_kind = src->coll_kind;
      loc->coll_ignorable = src->coll_ignorable;
      loc->coll_equivalents = src->coll_equivalents;
      break;
    case XN_CAT_NUMERIC:
      loc->decimal_point = src->decimal_point;
      loc->decimal_point_w = src->decimal_point_w;
      loc->thousands_sep = src->thousands_sep;
      loc->thousands_sep_w = src->thousands_sep_w;
      memcpy(loc->grouping, src->grouping, sizeof loc->grouping);
      loc->num_positive_sign = src->num_positive_sign;
      loc->num_positive_sign_w = src->num_positive_sign_w;
      loc->num_negative_sign = src->num_negative_sign;
      loc->num_negative_sign_w = src->num_negative_sign_w;
      break;
    case XN_CAT_MONETARY:
      loc->int_curr_symbol = src->int_curr_symbol;
      loc->int_curr_symbol_w = src->int_curr_symbol_w;
      loc->currency_symbol = src->currency_symbol;
      loc->currency_symbol_w = src->currency_symbol_w;
      loc->mon_decimal_point = src->mon_decimal_point;
      loc->mon_decimal_point_w = src->mon_decimal_point_w;
      loc->mon_thousands_sep = src->mon_thousands_sep;
      loc->mon_thousands_sep_w = src->mon_thousands_sep_w;
      memcpy(loc->mon_grouping, src->mon_grouping, sizeof loc->mon_grouping);
      loc->positive_sign = src->positive_sign;
      loc->positive_sign_w = src->positive_sign_w;
      loc->negative_sign = src->negative_sign;
      loc->negative_sign_w = src->negative_sign_w;
      loc->int_frac_digits = src->int_frac_digits;
      loc->frac_digits = src->frac_digits;
      loc->p_cs_precedes = src->p_cs_precedes;
      loc->p_sep_by_space = src->p_sep_by_space;
      loc->n_cs_precedes = src->n_cs_precedes;
      loc->n_sep_by_space = src->n_sep_by_space;
      loc->p_sign_posn = src->p_sign_posn;
      loc->n_sign_posn = src->n_sign_posn;
      break;
    case XN_CAT_TIME:
      loc->time = src->time;
      loc->time.eras = nullptr;
      break;
    case XN_CAT_MESSAGES:
      loc->yesexpr = src->yesexpr;
      loc->yesexpr_w = src->yesexpr_w;
      loc->noexpr = src->noexpr;
      loc->noexpr_w = src->noexpr_w;
      loc->yesstr = src->yesstr;
      loc->yesstr_w = src->yesstr_w;
      loc->nostr = src->nostr;
      loc->nostr_w = src->nostr_w;
      break;
  }
  int i = XN_CATIX(cat);
  memcpy(loc->codeset_name[i], src->codeset_name[i], XN_CSNAME_LEN);
  memcpy(loc->locale_name[i], src->locale_name[i], XN_LCNAME_LEN);
}

// Releases what a record sharing categories owns: the byte tables, the
// localeconv strings, its eras and the record.
void free_own(xn_locrec* loc) {
  xn_release(loc->toupper_tab);
  xn_release(loc->tolower_tab);
  xn_release(loc->class_tab);
  qvr::lconv_free_numeric(&loc->lconv);
  qvr::lconv_free_monetary(&loc->lconv);
  qvr::free_eras(loc);
  xn_release(loc);
}

// Finds the node of a record and drops one reference; returns the node
// when it was the last one (unlinked), else NULL; *found tells whether a
// node held the record.
xn_lcnode* drop_ref(xn_locrec* loc, bool* found) {
  std::lock_guard<qvr::ProcessLock> lock(g_list_mtx);
  *found = false;
  for (xn_lcnode** pp = &xn_lclist; *pp != nullptr; pp = &(*pp)->next) {
    xn_lcnode* n = *pp;
    if (n->rec != loc) continue;
    *found = true;
    if (--n->count > 0) return nullptr;
    *pp = n->next;
    return n;
  }
  return nullptr;
}

}  // namespace

namespace qvr {
int read_object(FILE* stream, xn_locrec* loc) { return rdall(stream, loc); }
}  // namespace qvr

// Creates a record with all six categories from "default.lco" (searched,
// or first in dir): 0, or -1 with the static no-memory or no-file record or
// the failed record (error slot set) through out.
namespace {

int create_from_default(xn_locrec** out, const char* dir);

}  // namespace

QVR_API int xn_createlocale2_4(xn_locrec** out, const char* dir) {
  if (out == nullptr) return -1;
  if (xn_create_null_locale_4(out) != 0) return -1;
  try {
    return create_from_default(out, dir);
  } catch (...) {
    qvr::set_error(*out, XN_ENOMEM);
    return -1;
  }
}

namespace {

int create_from_default(xn_locrec** out, const char* dir) {
  xn_locrec* loc = *out;
  FILE* f = nullptr;
  if (dir != nullptr) {
    char path[128];
    if (strlen(dir) + strlen("default.lco") <= 127) {
      snprintf(path, sizeof path, "%sdefault.lco", dir);
      f = _xn_ext_fopen(path, "r");
    }
  }
  if (f == nullptr) f = xn_objopen(loc, "default.lco", XN_KIND_LC, XN_VER_LC, 0);
  if (f == nullptr) {
    bool nomem = qvr::open_failed_for_memory();
    xn_lc_free(loc);
    *out = nomem ? &xn_nomem_locale : &xn_nofile_locale;
    return -1;
  }
  StreamGuard g(f);
  qvr::set_error(loc, 0);
  if (rdall(f, loc) != 0) return -1;
  qvr::set_error(loc, 0);
  for (int c = XN_CAT_CTYPE; c <= XN_CAT_MESSAGES; ++c)
    qvr::copy_name(loc->locale_name[XN_CATIX(c)], "default.lco", XN_LCNAME_LEN);
  if (xn_lc_finish(loc) != 0) return -1;
  xn_lc_widennames(loc);
  return 0;
}

}  // namespace

// The same with the search only.
QVR_API int xn_createlocale_4(xn_locrec** out) { return xn_createlocale2_4(out, nullptr); }

// Sets category 1 to 7 from the locale specification spec (NULL: query only): a new 311-byte
// setting string the caller releases with xn_destroystring, or NULL with
// the error slot set.
QVR_API char* xn_setlocale_4(xn_locrec* loc, int cat, const char* spec) {
  try {
    return lc_set(loc, cat, spec, nullptr);
  } catch (...) {
    qvr::set_error(loc, XN_ENOMEM);
    return nullptr;
  }
}

// Gives a record shared by name: 0 and the record through out, or -1 (the
// record, not shared, stays in out for xn_lc_unload when it was made).
QVR_API int xn_lc_load(xn_locrec** out, const char* spec, const char* regpath, const char* dir) {
  if (out == nullptr || spec == nullptr || strnlen(spec, k_setting + 1) > k_setting) return -1;
  char name[k_setting + 1];
  int scratch = 0;
  if (xn_lc_spec2lc_fname(&scratch, spec, name, regpath, nullptr) != 0) {
    if (scratch == XN_ENOMEM) {
      *out = &xn_nomem_locale;
      return -1;
    }
    qvr::copy_name(name, spec, sizeof name);
  }
  {
    std::lock_guard<qvr::ProcessLock> lock(g_list_mtx);
    for (xn_lcnode* n = xn_lclist; n != nullptr; n = n->next) {
      if (strcmp(n->name, name) == 0) {
        ++n->count;
        *out = n->rec;
        return 0;
      }
    }
  }
  if (xn_create_null_locale_4(out) != 0) return -1;
  xn_locrec* loc = *out;
  char* setting = nullptr;
  try {
    setting = lc_set(loc, XN_CAT_ALL, name, dir);
  } catch (...) {
    qvr::set_error(loc, XN_ENOMEM);
  }
  xn_release(setting);
  if (loc->errslot != 0) return -1;
  auto* node = static_cast<xn_lcnode*>(xn_alloc(sizeof(xn_lcnode)));
  size_t nl = strlen(name);
  char* copy = node ? static_cast<char*>(xn_alloc(nl + 1)) : nullptr;
  if (copy == nullptr) {
    xn_release(node);
    qvr::set_error(loc, XN_ENOMEM);
    return -1;
  }
  memcpy(copy, name, nl + 1);
  std::lock_guard<qvr::ProcessLock> lock(g_list_mtx);
  *node = {copy, loc, 1, xn_lclist};
  xn_lclist = node;
  return 0;
}

// Drops one reference of a shared record (the last releases it) or
// releases a record that is not shared. NULL and static records: nothing.
QVR_API void xn_lc_unload(xn_locrec* loc) {
  if (qvr::is_static_locale(loc)) return;
  bool found = false;
  xn_lcnode* n = drop_ref(loc, &found);
  if (found && n == nullptr) return;
  xn_lc_free(loc);
  if (n != nullptr) {
    xn_release(n->name);
    xn_release(n);
  }
}

// Releases a record made by xn_copy_cat without touching the categories it
// shares. NULL and static records: nothing.
QVR_API void xn_free_nonshared_loc(xn_locrec* loc) {
  if (qvr::is_static_locale(loc)) return;
  bool found = false;
  xn_lcnode* n = drop_ref(loc, &found);
  if (found && n == nullptr) return;
  free_own(loc);
  if (n != nullptr) {
    xn_release(n->name);
    xn_release(n);
  }
}

// Makes category cat (1: all six) of loc share src's data: 0, or -1 with
// error 18 (source category empty), 19 (target not empty) or 9 (number).
QVR_API int xn_copy_cat(xn_locrec* loc, xn_locrec* src, int cat) {
  if (qvr::is_static_locale(loc)) return -1;
  if (qvr::is_static_locale(src) || cat < XN_CAT_ALL || cat > XN_CAT_MESSAGES) {
    qvr::set_error(loc, qvr::is_static_locale(src) ? XN_ENOCAT : XN_EINDEX);
    return -1;
  }
  int first = cat == XN_CAT_ALL ? XN_CAT_CTYPE : cat;
  int last = cat == XN_CAT_ALL ? XN_CAT_MESSAGES : cat;
  for (int c = first; c <= last; ++c) {
    int i = XN_CATIX(c);
    if (src->locale_name[i][0] == '\0' || src->codeset_name[i][0] == '\0') {
      qvr::set_error(loc, XN_ENOCAT);
      return -1;
    }
    if (loc->locale_name[i][0] != '\0' || loc->codeset_name[i][0] != '\0') {
      qvr::set_error(loc, XN_EHAVECAT);
      return -1;
    }
  }
  for (int c = first; c <= last; ++c) {
    copy_one(loc, src, c);
    if (xn_lc_finish(loc) != 0) return -1;
    if (c == XN_CAT_NUMERIC) xn_lconv_numbuild(loc);
    if (c == XN_CAT_MONETARY) xn_lconv_monbuild(loc);
    if (c == XN_CAT_TIME) own_eras(loc);
  }
  xn_lc_widennames(loc);
  return 0;
}
