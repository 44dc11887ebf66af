// The runtime's locale environment: the process-wide record xnv_env, the
// installation of the runtime's functions as the locale library's hooks,
// the once-per-mode set-up under the locale lock, locale loading with its
// retry under operating-system names, name normalisation, the converters
// between client, database and operating system, and the mapping of locale
// errors to the runtime's codes.
#include "values/locenv/xnvenv.h"

#include <atomic>
#include <string.h>

#include "qvrloc/runtime.h"
#include "platform/thread.h"
#include "qvrloc.h"
#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/env/installdir.h"
#include "runtime/core/tls.h"
#include "values/locenv/clext.h"
#include "values/locenv/monconv.h"
#include "values/match/match.h"
#include "qvrrun/locenv.h"
#include "qvr/sqlerr.h"
#include "runtime/core/fieldcopy.h"

namespace {
// The environment at load: client mode, nothing set up yet.
constexpr xnv_env_rec initial_env() {
  xnv_env_rec e{};
  e.mode = XNV_CLIENT;
  return e;
}
}  // namespace

__attribute__((visibility("default"))) constinit xnv_env_rec xnv_env = initial_env();

const char* const xnv_catkeys[XNV_NCATS] = {"XN_CTYPE", "XN_COLLATE", "XN_NUMERIC",
                                            "XN_MONETARY", "XN_TIME", "XN_MESSAGES"};

namespace qvr {
namespace {

// Modes whose set-up has run. Read without the lock on the entry path, so
// threads do not serialise on localemtx once a mode is ready.
std::atomic<int> ready_modes{0};

// What xnv_sethooks last stored in each hook slot of the locale library,
// and the hook table's generation after it did: when the generation has
// moved on, someone else stored a hook and every slot is installed again.
std::atomic<xn_extfunc> installed[XN_EXT_SLOTS];
std::atomic<uint32_t> installed_gen{0};

// XNV8BITFSYS: 8-bit file names allowed (initially yes).
std::atomic<int> eightbit_fsys{1};

constexpr int k_maxspec = 285;       // longest specification xnv_loadlocale takes
constexpr int k_namelen = 36;        // longest category name
constexpr int k_fname = 512;         // room for a file name or a composed text

// The errno hook: every library error number lands in the thread's errno.
int* errno_hook(void*) { return cx_errno(); }

// The last file the locale library failed to open on this thread, for the
// texts of the locale start-up errors.
thread_local char missing_file[256];

// The locale library's fopen: the C-library table's, read at every call,
// noting the name of a file that does not open.
FILE* fopen_hook(const char* name, const char* mode) {
  FILE* f = cx_fopen(name, mode);
  if (f == nullptr && name != nullptr) qvr::copy_field(missing_file, sizeof missing_file, name);
  return f;
}

xn_extfunc as_hook(cx_slot s) { return reinterpret_cast<xn_extfunc>(s); }

int lib_error(void* object) {
  int* e = _xn_ext_errno(object);
  return e != nullptr ? *e : 0;
}

void clear_lib_error(void* object) {
  int* e = _xn_ext_errno(object);
  if (e != nullptr) *e = 0;
}

// Bounded copy of at most max characters and a NUL.
void copy_cut(char* out, const char* s, size_t max) { qvr::copy_field(out, max + 1, s); }

// The locale object file name of a specification into out (k_fname bytes);
// false when none can be derived.
bool spec_fname(const char* spec, char* out) {
  int scratch = 0;
  if (spec == nullptr || strlen(spec) >= k_fname / 2) return false;
  char buf[k_fname * 2];
  if (xn_lc_spec2lc_fname(&scratch, spec, buf, nullptr, nullptr) != 0) return false;
  if (strlen(buf) >= k_fname) return false;
  strcpy(out, buf);
  return true;
}

}  // namespace
}  // namespace qvr

bool xnv_appendcat(char* out, size_t size, const char* key, const char* text) {
  size_t have = strlen(out);
  size_t need = strlen(key) + 3 + strlen(text) + 3;
  if (have + need >= size) return false;
  strcat(out, key);
  strcat(out, " = ");
  strcat(out, text);
  strcat(out, " ; ");
  return true;
}

// The setting text for the library (k_fname bytes): file names where they
// can be derived (first attempt), operating-system names otherwise. Sets
// *retry when an operating-system name was used. false when the text does
// not fit.
bool xnv_composespec(const char* spec, char* text, int32_t* catfile, int* retry) {
  using namespace qvr;
  char fname[k_fname];
  text[0] = '\0';
  if (*retry == 0 && spec_fname(spec, fname)) {
    strcpy(text, fname);
    for (int i = 0; i < XNV_NCATS; i++) catfile[i] = 1;
    return true;
  }
  if (strstr(spec, "XN_CTYPE") != nullptr) {
    bool os = false;
    for (int i = 0; i < XNV_NCATS; i++) {
      char name[k_namelen + 1];
      xnv_specname(spec, xnv_catkeys[i], name, k_namelen);
      char piece[k_fname];
      if (*retry == 0 && name[0] != '\0' && spec_fname(name, piece)) {
        catfile[i] = 1;
      } else {
        snprintf(piece, sizeof piece, "os/%s", name);
        catfile[i] = 0;
        os = true;
      }
      if (!xnv_appendcat(text, k_fname, xnv_catkeys[i], piece)) return false;
    }
    if (os) *retry = 1;
    return true;
  }
  if (strlen(spec) + 4 > k_fname) return false;
  snprintf(text, k_fname, "os/%s", spec);
  for (int i = 0; i < XNV_NCATS; i++) catfile[i] = 0;
  *retry = 1;
  return true;
}

namespace qvr {
namespace {

// Rebuilds one category's name and flag from the file name the library
// reports for it.
void name_from_fname(const char* fname, char* out, int32_t* flag) {
  char lt[16], cs[16], mod[16];
  int scratch = 0;
  if (xn_lc_fname2lc_pieces(&scratch, fname, lt, cs, mod) == 0) {
    char spec[64];
    if (xn_lc_pieces2lc_spec(&scratch, lt, cs, mod, spec) == 0) {
      copy_cut(out, spec, k_namelen);
      *flag = 1;
      return;
    }
  }
  const char* slash = strchr(fname, '/');
  copy_cut(out, slash != nullptr ? slash + 1 : fname, k_namelen);
  *flag = 0;
}

// Re-reads the category names of the program locale from its setting text:
// 0, or the mapped error.
int reread_names() {
  xn_locrec* loc = xnv_env.locale;
  clear_lib_error(loc);
  char* setting = xn_setlocale_4(loc, XN_CAT_ALL, nullptr);
  if (setting == nullptr) {
    setlcerrno(lib_error(loc));
    return xnv_maperr();
  }
  for (int i = 0; i < XNV_NCATS; i++) {
    char fname[40];
    xnv_specname(setting, xnv_catkeys[i], fname, 39);
    name_from_fname(fname, xnv_env.catname[i], &xnv_env.catfile[i]);
  }
  xn_destroystring(setting);
  return 0;
}

// Runs the set-up of a mode: 0 or -1 with the locale error recorded.
int run_setup(int mode) {
  switch (mode) {
    case XNV_CLIENT: return xnv_clientinit();
    case XNV_SERVER: return xnv_serverinit();
    default: return xnv_dbinit();
  }
}

// One converter: target from source; false on failure (reported through
// *failure when it is the first).
bool load_one(xn_cvrec** field, const char* target, const char* source, int* failure) {
  xn_cvrec* cv = nullptr;
  int rc = xn_cv_load(&cv, target, source, nullptr, nullptr);
  if (rc == 1) {
    *field = cv;
    return true;
  }
  if (rc == 0) return true;
  if (*failure == 0) *failure = lib_error(cv) == XN_ENOMEM ? qvr::sqlerr::kLocaleNoMemory : qvr::sqlerr::kConverterFile;
  if (cv != nullptr) xn_cv_unload(cv);
  return false;
}

bool known_codeset(const char* spec) {
  int scratch = 0;
  clear_lib_error(xnv_env.locale);
  return spec != nullptr && xn_lc_spec2cs_num(xnv_env.locale != nullptr ? static_cast<void*>(xnv_env.locale)
                                                                        : static_cast<void*>(&scratch),
                                              spec, nullptr) != XN_NOCS;
}

}  // namespace
}  // namespace qvr

using namespace qvr;

void xnv_specname(const char* spec, const char* key, char* out, int max) {
  out[0] = '\0';
  if (spec == nullptr || key == nullptr) return;
  const char* p = strstr(spec, key);
  if (p == nullptr) return;
  // "%s = %Ns": the key's word, blanks, '=', blanks, then the name's word.
  while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n') p++;
  while (*p == ' ' || *p == '\t' || *p == '\n') p++;
  if (*p != '=') return;
  p++;
  while (*p == ' ' || *p == '\t' || *p == '\n') p++;
  if (*p == ';') return;  // the separator of an empty name
  int n = 0;
  while (n < max && p[n] != '\0' && p[n] != ' ' && p[n] != '\t' && p[n] != '\n') {
    out[n] = p[n];
    n++;
  }
  out[n] = '\0';
}

namespace qvr {
namespace {

// Installs fn in the hook slot unless it holds it already (the result is the
// same, and the entry path of many threads then does not write the shared
// table on every call). false when the library refuses.
inline bool install(int slot, xn_extfunc fn) {
  if (installed[slot].load(std::memory_order_relaxed) == fn) return true;
  int local = 0;
  if (xn_setextfunc(&local, slot, fn) != 0) return false;
  installed[slot].store(fn, std::memory_order_relaxed);
  return true;
}

}  // namespace

// The locale library's getenv: the runtime's own lookup, except that an
// unset product directory is the installation tree the runtime sits in, so
// that the library finds its objects there too.
char* locale_getenv(const char* name) {
  char* v = envget(name);
  if (v == nullptr && name != nullptr && strcmp(name, "QUORVANTDIR") == 0) {
    const char* tree = installdir();
    if (tree[0] != '\0') v = const_cast<char*>(tree);
  }
  return v;
}

}  // namespace qvr

__thread xnv_checkrec xnv_lastcheck __attribute__((tls_model("initial-exec")));

int xnv_sethooks(int mode) {
  if (mode != XNV_CLIENT && mode != XNV_SERVER && mode != XNV_DATABASE) return -1;
  uint32_t seen = __atomic_load_n(&_qvr_xn_ext_generation, __ATOMIC_ACQUIRE);
  if (seen != installed_gen.load(std::memory_order_acquire))
    for (auto& slot : installed) slot.store(nullptr, std::memory_order_relaxed);
  // Hook slots 2 to 15 and the C-library table slots they take their
  // functions from, read at every call.
  static const int8_t from_table[][2] = {
      {XN_EXT_FCLOSE, CX_FCLOSE}, {XN_EXT_FEOF, CX_FEOF},     {XN_EXT_FERROR, CX_FERROR},
      {XN_EXT_FGETC, CX_FGETC},   {XN_EXT_FGETS, CX_FGETS},
      {XN_EXT_FREE, CX_FREE},     {XN_EXT_FSEEK, CX_FSEEK},   {XN_EXT_FTELL, CX_FTELL},
      {XN_EXT_FWRITE, CX_FWRITE}, {XN_EXT_GETC, CX_GETC},     {XN_EXT_MALLOC, CX_MALLOC},
      {XN_EXT_UNGETC, CX_UNGETC}, {XN_EXT_PUTENV, CX_PUTENV},
  };
  bool ok = install(XN_EXT_GETENV, reinterpret_cast<xn_extfunc>(&qvr::locale_getenv));
  for (const auto& h : from_table) ok = ok && install(h[0], as_hook(cx_table[h[1]]));
  ok = ok && install(XN_EXT_FOPEN, reinterpret_cast<xn_extfunc>(&fopen_hook));
  ok = ok && install(XN_EXT_ERRNO, reinterpret_cast<xn_extfunc>(&errno_hook));
  ok = ok && install(XN_EXT_CURRDATE, reinterpret_cast<xn_extfunc>(&cl_ext_currdate));
  ok = ok && install(XN_EXT_CURRTIME, reinterpret_cast<xn_extfunc>(&cl_ext_currtime));
  if (!ok) return setlcerrno(qvr::sqlerr::kLocaleLoad);
  installed_gen.store(__atomic_load_n(&_qvr_xn_ext_generation, __ATOMIC_ACQUIRE), std::memory_order_release);
  return 0;
}

const char* xnv_missingfile() { return qvr::missing_file; }

namespace {

// Notes a successful check of the mode with the generations read before it
// began: a change that came in meanwhile makes the next call check again.
int checked(int mode, uint32_t cxgen, uint32_t hookgen) {
  xnv_lastcheck.cxgen = cxgen;
  xnv_lastcheck.hookgen = hookgen;
  xnv_lastcheck.mode = mode;
  return 0;
}

}  // namespace

int xnv_envinit_slow(int mode) {
  if (mode != XNV_CLIENT && mode != XNV_SERVER && mode != XNV_DATABASE) return setlcerrno(qvr::sqlerr::kLocaleArgument);
  const uint32_t cxgen = __atomic_load_n(&qvr::cx_generation, __ATOMIC_ACQUIRE);
  const uint32_t hookgen = __atomic_load_n(&_qvr_xn_ext_generation, __ATOMIC_ACQUIRE);
  if (xnv_sethooks(mode) != 0) return -1;
  if ((ready_modes.load(std::memory_order_acquire) & mode) != 0) return checked(mode, cxgen, hookgen);
  qvr::RtMutexGuard g(localemtx);
  if (!g.ok()) return setlcerrno(qvr::sqlerr::kLockFailed);
  if ((xnv_env.modesdone & mode) != 0) {
    ready_modes.fetch_or(mode, std::memory_order_release);
    return checked(mode, cxgen, hookgen);
  }
  // The lock is this thread's: a set-up that creates the thread's own state
  // on the way comes back here and must not start over.
  if (xnv_env.initbusy != 0) return 0;
  xnv_env.initbusy = 1;
  missing_file[0] = '\0';
  if (run_setup(mode) != 0) {
    xnv_env.initbusy = 0;
    return xnv_maperr();
  }
  // Entries read the mode without the lock: store it only when it changes.
  if (xnv_env.mode != mode) __atomic_store_n(&xnv_env.mode, static_cast<int16_t>(mode), __ATOMIC_RELAXED);
  const char* v = envget("XNV8BITFSYS");
  if (v != nullptr && strcmp(v, "1") == 0) eightbit_fsys.store(1, std::memory_order_relaxed);
  if (v != nullptr && strcmp(v, "0") == 0) eightbit_fsys.store(0, std::memory_order_relaxed);
  xnv_env.modesdone = static_cast<int16_t>(xnv_env.modesdone | mode);
  xnv_env.initbusy = 0;
  setlcerrno(0);
  ready_modes.fetch_or(mode, std::memory_order_release);
  return checked(mode, cxgen, hookgen);
}

int xnv_loadlocale(xn_locrec** out, const char* spec, int32_t* catfile) {
  if (out == nullptr || spec == nullptr || strnlen(spec, k_maxspec + 1) > static_cast<size_t>(k_maxspec))
    return setlcerrno(qvr::sqlerr::kLocaleLoad);
  int32_t flags[XNV_NCATS] = {0, 0, 0, 0, 0, 0};
  int retry = 0;
  for (;;) {
    xn_locrec* loc = nullptr;
    if (xn_create_null_locale_4(&loc) != 0) {
      int e = lib_error(loc);
      return setlcerrno(e != 0 ? e : XN_ENOMEM);
    }
    char text[k_fname];
    if (!xnv_composespec(spec, text, flags, &retry)) {
      xn_lc_unload(loc);
      return setlcerrno(qvr::sqlerr::kLocaleLoad);
    }
    clear_lib_error(loc);
    char* setting = xn_setlocale_4(loc, XN_CAT_ALL, text);
    int e = lib_error(loc);
    if (setting != nullptr && e != XN_EMIXEDCS) {
      clear_lib_error(loc);
      xn_destroystring(setting);
      *out = loc;
      if (catfile != nullptr) memcpy(catfile, flags, sizeof flags);
      return 0;
    }
    setlcerrno(e != 0 ? e : XN_EBADFILE);
    if (setting != nullptr) xn_destroystring(setting);
    xn_lc_unload(loc);
    // Once more with operating-system names after a missing or bad object
    // file, unless this attempt already used them.
    if (retry == 0 && (e == XN_ENOFILE || e == XN_EINDEX || e == XN_EBADFILE)) {
      retry = 1;
      continue;
    }
    return -1;
  }
}

void xnv_normname(const char* name, char* out) {
  char fname[k_fname];
  if (name != nullptr && spec_fname(name, fname)) {
    int32_t flag;
    name_from_fname(fname, out, &flag);
    return;
  }
  copy_cut(out, name, k_namelen);
}

int xnv_loadconv(const char* dbspec, const char* clientspec, const char* osspec, const char* progspec) {
  xn_cvrec* todb = nullptr;
  xn_cvrec* fromdb = nullptr;
  xn_cvrec* toos = nullptr;
  xn_cvrec* fromos = nullptr;
  int failure = 0;
  if (dbspec != nullptr && known_codeset(dbspec) && known_codeset(clientspec)) {
    load_one(&todb, dbspec, clientspec, &failure);
    load_one(&fromdb, clientspec, dbspec, &failure);
  }
  if (known_codeset(osspec) && known_codeset(progspec)) {
    load_one(&toos, osspec, progspec, &failure);
    load_one(&fromos, progspec, osspec, &failure);
  }
  __atomic_store_n(&xnv_env.cv_todb, todb, __ATOMIC_RELEASE);
  __atomic_store_n(&xnv_env.cv_fromdb, fromdb, __ATOMIC_RELEASE);
  __atomic_store_n(&xnv_env.cv_toos, toos, __ATOMIC_RELEASE);
  __atomic_store_n(&xnv_env.cv_fromos, fromos, __ATOMIC_RELEASE);
  if (failure == 0 || dbspec == nullptr) return 0;
  return setlcerrno(failure);
}

int xnv_maperr() {
  int v = getlcerrno();
  int mapped;
  switch (v) {
    case XN_ENOMEM:
    case -2: mapped = qvr::sqlerr::kLocaleNoMemory; break;
    case XN_ENOFILE:
    case XN_EINDEX:
    case XN_EBADFILE:
    case XN_EKEYLEN: mapped = qvr::sqlerr::kLocaleLoad; break;
    case XN_EMIXEDCS: mapped = qvr::sqlerr::kCodeSetsDiffer; break;
    case -1:
    case -3:
    case -4:
    case -5:
    case -6:
    case -7:
    case -8: mapped = qvr::sqlerr::kLocaleEnv; break;
    default:
      // A library number the table does not list (or none at all) is still
      // a failure: callers test for a negative result.
      mapped = v < 0 ? v : qvr::sqlerr::kLocaleLoad;
      break;
  }
  return setlcerrno(mapped);
}

int xnv_localeswitch(int nlsmode, xn_locrec* loc, xn_locrec* saved, xn_cvrec* toos, xn_cvrec* savedtoos,
                     xn_cvrec* fromos, xn_cvrec* savedfromos) {
  xnv_env.nlsmode = nlsmode;
  xnv_env.locale = loc;
  xnv_env.savedloc = saved;
  xnv_env.cv_toos = toos;
  xnv_env.cv_savedtoos = savedtoos;
  xnv_env.cv_fromos = fromos;
  xnv_env.cv_savedfromos = savedfromos;
  if (loc == nullptr) {
    monforget();
    matchforget();
    return 0;
  }
  int rc = reread_names();
  // The number and money conventions and the matcher's collating table
  // follow the new program locale.
  if (rc == 0) {
    monforget();
    matchforget();
  }
  return rc;
}

int xnv_localerestore() {
  xnv_env.nlsmode = dbnlsmode() == 1 ? 1 : 2;
  if (xnv_env.savedloc == nullptr) return 0;
  xnv_env.locale = xnv_env.savedloc;
  xnv_env.savedloc = nullptr;
  int rc = reread_names();
  xnv_env.cv_toos = xnv_env.cv_savedtoos;
  xnv_env.cv_fromos = xnv_env.cv_savedfromos;
  xnv_env.cv_savedtoos = nullptr;
  xnv_env.cv_savedfromos = nullptr;
  monforget();
  matchforget();
  return rc;
}

int xnv_8bitfsys() { return eightbit_fsys.load(std::memory_order_relaxed); }

void xnv_resetfortest() {
  qvr::RtMutexGuard g(localemtx);
  // Only tests come here, with no other thread using the objects.
  xn_locrec* locs[] = {xnv_env.locale, xnv_env.nameloc, xnv_env.dbloc, xnv_env.savedloc};
  for (int i = 0; i < 4; i++) {
    bool seen = false;
    for (int j = 0; j < i; j++) seen = seen || locs[j] == locs[i];
    if (!seen && locs[i] != nullptr) xn_lc_unload(locs[i]);
  }
  xn_cvrec* cvs[] = {xnv_env.cv_todb, xnv_env.cv_fromdb, xnv_env.cv_toos, xnv_env.cv_fromos,
                     xnv_env.cv_savedtoos, xnv_env.cv_savedfromos};
  for (xn_cvrec* cv : cvs)
    if (cv != nullptr) xn_cv_unload(cv);
  xnv_env.locale = xnv_env.nameloc = xnv_env.dbloc = xnv_env.savedloc = nullptr;
  xnv_env.cv_todb = xnv_env.cv_fromdb = xnv_env.cv_toos = xnv_env.cv_fromos = nullptr;
  xnv_env.cv_savedtoos = xnv_env.cv_savedfromos = nullptr;
  ready_modes.store(0, std::memory_order_release);
  xnv_env.modesdone = 0;
  xnv_env.mode = XNV_CLIENT;
  xnv_env.initbusy = 0;
  matchforget();
  // Every thread's last check is void now.
  __atomic_fetch_add(&qvr::cx_generation, 1u, __ATOMIC_RELEASE);
}
