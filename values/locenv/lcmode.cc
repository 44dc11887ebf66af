// The choice of locales for each of the three modes of the locale
// environment: client mode for application programs, server and database
// mode for programs that run beside a database server. Each set-up decides
// from the environment which locale serves each category, loads the program
// locale, the converters and the date conventions, and may write some
// settings back into the environment.
#include <string.h>

#include "qvrloc/runtime.h"
#include "qvrloc.h"
#include "runtime/env/env.h"
#include "runtime/core/tls.h"
#include "values/locenv/datefmt.h"
#include "values/locenv/xnvenv.h"
#include "qvr/sqlerr.h"
#include "runtime/core/fieldcopy.h"

namespace qvr {
namespace {

constexpr const char* k_default = "en_US.1252";
constexpr int k_namelen = 36;

using catnames = char[XNV_NCATS][XNV_CATNAME];

struct cs_row {
  const char* name;
  const char* spec;
};
const cs_row k_dbcodesets[] = {
    {"ascii", "en_US.8859-1"}, {"gb", "zh_CN.gb"},         {"ksc1", "ko_KR.ksc"},      {"ksc", "ko_KR.ksc"},
    {"big5", "zh_TW.big5"},    {"sbig5", "zh_TW.sbig5"},   {"ccdc", "zh_TW.ccdc"},     {"cccii", "zh_TW.cccii"},
    {"8859-1", "en_US.8859-1"}, {"gb2312", "zh_CN.gb"},    {"ks5601", "ko_KR.ksc"},    {"jis208", "ja_JP.ujis"},
    {"sjis208", "ja_JP.sjis"}, {"sjis", "ja_JP.sjis"},     {"ujis", "ja_JP.ujis"},
};

// A setting's value, or null when it is unset or empty.
const char* setting(const char* name) {
  const char* v = envget(name);
  return v != nullptr && v[0] != '\0' ? v : nullptr;
}

void cut(char* out, const char* s) { qvr::copy_field(out, k_namelen + 1, s); }

void setcats(catnames names, const char* name) {
  for (int i = 0; i < XNV_NCATS; i++) cut(names[i], name);
}

// One variable into one category. Counting mode: an unset variable marks
// the category and is counted in *unset. Plain mode: it gives an empty name.
void catread(catnames names, int cat, const char* var, bool counting, int* unset) {
  const char* v = setting(var);
  if (v != nullptr) {
    cut(names[cat], v);
  } else if (counting) {
    cut(names[cat], "0");
    (*unset)++;
  } else {
    names[cat][0] = '\0';
  }
}

// The LC_ variables and the categories they name (MESSAGES has none).
const struct {
  const char* var;
  int cat;
} lc_vars[] = {{"LC_CTYPE", XNV_CTYPE},
               {"LC_COLLATE", XNV_COLLATE},
               {"LC_NUMERIC", XNV_NUMERIC},
               {"LC_MONETARY", XNV_MONETARY},
               {"LC_TIME", XNV_TIME}};

// The five LC_ variables into their categories; MESSAGES takes the CTYPE
// name (marked with it in counting mode). Returns the unset count.
int nlsread(catnames names, bool counting) {
  int unset = 0;
  for (const auto& l : lc_vars) catread(names, l.cat, l.var, counting, &unset);
  memcpy(names[XNV_MESSAGES], names[XNV_CTYPE], XNV_CATNAME);
  return unset;
}

bool marked(const char* name) { return name[0] == '0'; }

// Gives every marked category the name.
void fillcats(catnames names, const char* name) {
  for (int i = 0; i < XNV_NCATS; i++)
    if (marked(names[i])) cut(names[i], name);
}

// The composed specification of six names into out (size bytes): false
// when it does not fit.
bool compose(const catnames names, char* out, size_t size) {
  out[0] = '\0';
  for (int i = 0; i < XNV_NCATS; i++)
    if (!xnv_appendcat(out, size, xnv_catkeys[i], names[i])) return false;
  return true;
}

// Language_territory, code set and modifier of a specification, through its
// file name: false when it does not split.
bool specpieces(const char* spec, char* lt, char* cs, char* mod) {
  int scratch = 0;
  char fname[1024];
  if (spec == nullptr || strlen(spec) > 311) return false;
  if (xn_lc_spec2lc_fname(&scratch, spec, fname, nullptr, nullptr) != 0) return false;
  return xn_lc_fname2lc_pieces(&scratch, fname, lt, cs, mod) == 0;
}

// The name rebuilt from its own language and modifier and the code set cs;
// the name itself when it does not split.
void in_codeset(const char* name, const char* cs, char* out) {
  char lt[16], ncs[16], mod[16], spec[64];
  int scratch = 0;
  if (specpieces(name, lt, ncs, mod) && xn_lc_pieces2lc_spec(&scratch, lt, cs, mod, spec) == 0) {
    cut(out, spec);
    return;
  }
  cut(out, name);
}

// Stores the loaded record's file flags and the names, normalising those
// served by object files.
void store_names(const catnames names, const int32_t* flags) {
  for (int i = 0; i < XNV_NCATS; i++) {
    xnv_env.catfile[i] = flags[i];
    if (flags[i] == 1)
      xnv_normname(names[i], xnv_env.catname[i]);
    else
      cut(xnv_env.catname[i], names[i]);
  }
}

// A locale record loaded by a set-up that is not published yet; released
// when the set-up fails before publishing it, so failed attempts that are
// retried at every call do not pile up records.
struct pending_locale {
  xn_locrec* loc = nullptr;
  pending_locale() = default;
  pending_locale(const pending_locale&) = delete;
  pending_locale& operator=(const pending_locale&) = delete;
  ~pending_locale() {
    if (loc != nullptr) xn_lc_unload(loc);
  }
  xn_locrec* publish() {
    xn_locrec* l = loc;
    loc = nullptr;
    return l;
  }
};

// The locale records the set-up replaces, so that a set-up whose date
// conventions fail (an invalid DBDATE is retried at every call) gives the
// earlier ones back and releases its own instead of piling them up.
struct saved_locales {
  xn_locrec* locale = xnv_env.locale;
  xn_locrec* nameloc = xnv_env.nameloc;
  xn_locrec* dbloc = xnv_env.dbloc;
  bool held(const xn_locrec* l) const { return l == locale || l == nameloc || l == dbloc; }
};

// Fixes the date conventions of the published set-up: 0, or their error
// with the earlier locale records back in place.
int dates_or_restore(const saved_locales& old) {
  int rc = xnv_dateinit();
  if (rc == 0) return 0;
  xn_locrec* fresh[3] = {xnv_env.locale, xnv_env.nameloc, xnv_env.dbloc};
  xnv_env.locale = old.locale;
  xnv_env.nameloc = old.nameloc;
  xnv_env.dbloc = old.dbloc;
  for (int i = 0; i < 3; i++) {
    bool seen = false;
    for (int j = 0; j < i; j++) seen = seen || fresh[j] == fresh[i];
    if (!seen && fresh[i] != nullptr && !old.held(fresh[i])) xn_lc_unload(fresh[i]);
  }
  return rc;
}

int failed(int code) {
  setlcerrno(code);
  return -1;
}

// Loads the locale specification: 0, or -1 with the reason recorded.
int load(xn_locrec** out, const char* spec, int32_t* flags) {
  int rc = xnv_loadlocale(out, spec, flags);
  if (rc == 0) return 0;
  if (rc != -1) setlcerrno(rc);
  return -1;
}

// The database-mode specification from the six names (which it may
// rewrite), into text (size bytes). false when it does not fit.
bool dbspec(catnames names, char* text, size_t size, bool composed, bool uniform, int nls) {
  char dbname[XNV_CATNAME];
  xnv_normname(names[XNV_CTYPE], dbname);
  const char* cl = setting("CLIENT_LOCALE");
  bool same_ctcoll = strcmp(names[XNV_CTYPE], names[XNV_COLLATE]) == 0;
  char other[XNV_CATNAME];
  bool own = false;  // the other categories keep their own names
  auto single = [&]() {
    xnv_env.envflags = static_cast<int16_t>(xnv_env.envflags | XNV_ONELOCALE);
    cut(text, names[XNV_CTYPE]);
    setcats(names, text);
    return true;
  };
  if (cl == nullptr && nls == 0) {
    if (same_ctcoll) return single();
    cut(other, names[XNV_CTYPE]);
  } else if (cl == nullptr) {
    if (composed && uniform) return single();
    own = true;
  } else {
    char clnorm[XNV_CATNAME];
    xnv_normname(cl, clnorm);
    if (strcmp(clnorm, dbname) == 0) {
      if (uniform || same_ctcoll) return single();
      cut(other, names[XNV_CTYPE]);
    } else {
      char lt[16], cs[16], mod[16], dlt[16], dcs[16], dmod[16], spec[64];
      int scratch = 0;
      if (specpieces(clnorm, lt, cs, mod) && specpieces(dbname, dlt, dcs, dmod) &&
          xn_lc_pieces2lc_spec(&scratch, lt, dcs, mod, spec) == 0)
        cut(other, spec);
      else
        cut(other, clnorm);
    }
  }
  char dlt[16], dcs[16], dmod[16];
  bool dbsplits = specpieces(dbname, dlt, dcs, dmod);
  for (int i = XNV_NUMERIC; i < XNV_NCATS; i++) {
    if (!own) {
      cut(names[i], other);
    } else if (dbsplits) {
      char re[XNV_CATNAME];
      in_codeset(names[i], dcs, re);
      cut(names[i], re);
    }
  }
  return compose(names, text, size);
}

}  // namespace
}  // namespace qvr

using namespace qvr;

const char* dbcodesetmap(const char* name) {
  if (name == nullptr) return nullptr;
  for (const cs_row& r : k_dbcodesets)
    if (strcmp(r.name, name) == 0) return r.spec;
  return nullptr;
}

int xnv_clientinit() {
  int scratch = 0;
  xn_cache_registry(&scratch, nullptr);
  int nls = dbnlsmode();
  const char* cl = setting("CLIENT_LOCALE");
  catnames names;
  int32_t flags[XNV_NCATS] = {0, 0, 0, 0, 0, 0};
  pending_locale pl;
  xn_locrec*& loc = pl.loc;
  if (cl != nullptr) {
    if (load(&loc, cl, flags) != 0) return -1;
    setcats(names, cl);
  } else if (nls != 0) {
    nlsread(names, false);
    if (marked(names[XNV_CTYPE])) return failed(qvr::sqlerr::kBadDbnls);
    char spec[400];
    if (!compose(names, spec, sizeof spec)) return failed(qvr::sqlerr::kLocaleLoad);
    if (load(&loc, spec, flags) != 0) return -1;
  } else {
    if (load(&loc, k_default, flags) != 0) return -1;
    setcats(names, k_default);
    int rc = envput("CLIENT_LOCALE", "en_US.CP1252");
    if (rc != 0) return failed(rc);
  }
  store_names(names, flags);
  if (cl != nullptr && nls != 0) {
    for (const auto& b : lc_vars) {
      int rc = envput(b.var, xnv_env.catname[b.cat]);
      if (rc != 0) return failed(rc);
    }
  }
  const char* ctype = xnv_env.catname[XNV_CTYPE];
  const char* db = setting("DB_LOCALE");
  if (db == nullptr) {
    db = ctype;
    if (cl != nullptr && nls == 0) {
      int rc = envput("DB_LOCALE", ctype);
      if (rc != 0) return failed(rc);
    }
  }
  xnv_env.nlsmode = nls;
  if (xnv_loadconv(db, ctype, ctype, ctype) != 0) return -1;
  saved_locales old;
  xnv_env.locale = xnv_env.nameloc = pl.publish();
  return dates_or_restore(old);
}

int xnv_serverinit() {
  xnv_env.envflags = static_cast<int16_t>(xnv_env.envflags | XNV_ONELOCALE);
  catnames names;
  int32_t flags[XNV_NCATS];
  pending_locale prog;
  if (load(&prog.loc, k_default, flags) != 0) return -1;
  setcats(names, k_default);
  store_names(names, flags);
  const char* sl = setting("SERVER_LOCALE");
  const char* os = sl != nullptr ? sl : k_default;
  pending_locale names_loc;
  int32_t osflags[XNV_NCATS];
  if (load(&names_loc.loc, os, osflags) != 0) return -1;
  if (sl == nullptr) {
    int rc = envpush("SERVER_LOCALE", k_default);
    if (rc != 0) return failed(rc);
  }
  saved_locales old;
  xnv_env.locale = prog.publish();
  xnv_env.nameloc = names_loc.publish();
  xnv_loadconv(nullptr, nullptr, os, k_default);
  return dates_or_restore(old);
}

int xnv_dbinit() {
  xnv_env.envflags = static_cast<int16_t>(xnv_env.envflags & ~XNV_ONELOCALE);
  int nls = dbnlsmode();
  if (nls != 0) xnv_env.envflags = static_cast<int16_t>(xnv_env.envflags | XNV_DBNLSSET);
  xnv_env.nlsmode = nls == 1 ? 1 : 2;
  catnames names;
  bool composed = false, single = false;
  const char* db = setting("DB_LOCALE");
  if (db != nullptr) {
    xnv_env.envflags = static_cast<int16_t>(xnv_env.envflags | XNV_DBNAMED);
    if (nls != 0 && setting("CLIENT_LOCALE") == nullptr) {
      int unset = 0;
      catread(names, XNV_MONETARY, "LC_MONETARY", true, &unset);
      catread(names, XNV_NUMERIC, "LC_NUMERIC", true, &unset);
      catread(names, XNV_TIME, "LC_TIME", true, &unset);
      cut(names[XNV_CTYPE], "0");
      cut(names[XNV_COLLATE], "0");
      cut(names[XNV_MESSAGES], "0");
      fillcats(names, db);
      composed = true;
    } else {
      setcats(names, db);
      single = true;
    }
  } else if (nls != 0) {
    if (nlsread(names, true) == 0) {
      xnv_env.envflags = static_cast<int16_t>(xnv_env.envflags | XNV_DBNAMED);
    } else {
      nlsread(names, false);
    }
    composed = true;
  } else {
    const char* spec = k_default;
    const char* dbcs = setting("DBCODESET");
    if (dbcs != nullptr) {
      xnv_env.envflags = static_cast<int16_t>(xnv_env.envflags | XNV_DBNAMED);
      const char* m = dbcodesetmap(dbcs);
      if (m != nullptr) spec = m;
    }
    setcats(names, spec);
    single = true;
  }
  bool uniform = single;
  if (!uniform) {
    uniform = true;
    for (int i = 1; i < XNV_NCATS; i++)
      if (strcmp(names[i], names[0]) != 0) uniform = false;
  }
  char text[400];
  if (!dbspec(names, text, sizeof text, composed, uniform, nls)) return failed(qvr::sqlerr::kLocaleLoad);
  xn_locrec* loc = nullptr;
  int32_t flags[XNV_NCATS] = {0, 0, 0, 0, 0, 0};
  if (load(&loc, text, flags) != 0) return -1;
  store_names(names, flags);
  saved_locales old;
  xnv_env.locale = loc;
  xnv_env.dbloc = loc;
  const char* dbc = envget("DBCONNECT");
  if (dbc != nullptr && strcmp(dbc, "3") == 0) envput("DBCONNECT", "1");
  char ctype[XNV_CATNAME];
  memcpy(ctype, names[XNV_CTYPE], XNV_CATNAME);
  xnv_loadconv(nullptr, nullptr, setting("SERVER_LOCALE"), ctype);
  return dates_or_restore(old);
}
