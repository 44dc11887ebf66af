// The runtime's process-wide locale environment: which locales serve the
// program, names and the database, the code-set converters between client,
// database and operating system, the per-category locale names, and the
// set-up of each of the three modes.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct xn_locrec;
struct xn_cvrec;
struct nametrie;

// Locale modes.
enum : int16_t { XNV_CLIENT = 1, XNV_SERVER = 2, XNV_DATABASE = 4 };

// envflags bits.
enum : int16_t { XNV_ONELOCALE = 1, XNV_DBNLSSET = 2, XNV_DBNAMED = 4 };

// Categories in index order and the width of a category name.
enum { XNV_NCATS = 6, XNV_CATNAME = 37 };
enum { XNV_CTYPE = 0, XNV_COLLATE, XNV_NUMERIC, XNV_MONETARY, XNV_TIME, XNV_MESSAGES };

struct xnv_env_rec {
  int16_t mode;            // 1 client (initial), 2 server, 4 database
  // The program locale: every text operation of the runtime uses it.
  xn_locrec* locale;
  // The locale in which names and file input are read.
  xn_locrec* nameloc;
  xn_locrec* savedloc;     // program locale put aside by xnv_localeswitch
  xn_locrec* dbloc;        // the database locale (database mode)
  xn_cvrec* cv_todb;       // client to database (text sent)
  xn_cvrec* cv_fromdb;     // database to client (text received)
  xn_cvrec* cv_toos;       // program to operating system (file names, printed text)
  xn_cvrec* cv_fromos;     // operating system to program (environment, file input)
  xn_cvrec* cv_savedtoos;
  xn_cvrec* cv_savedfromos;
  int16_t modesdone;       // modes set up already (bits 1, 2, 4)
  int32_t initbusy;        // 1 while a mode is being set up
  // Date conventions, filled by the date set-up.
  char* datefmt;
  int32_t datefmtset;
  int32_t dateorder[3];
  int32_t erakind;
  int32_t ownparse;
  nametrie* abmontrie;
  nametrie* montrie;
  nametrie* eratrie6;
  nametrie* eratrie5;
  int32_t gregorian;
  int32_t nlsmode;         // DBNLS mode recorded by the set-up
  int16_t envflags;        // XNV_* bits
  char catname[XNV_NCATS][XNV_CATNAME];
  int32_t catfile[XNV_NCATS];  // 1 when the category's name is a locale object file
};

extern "C" xnv_env_rec xnv_env;

// The operating-system converters, for readers that may run while another
// thread's set-up writes them (the runtime's getenv on the way to the locale
// check, the file-name wrappers).
inline xn_cvrec* xnv_fromos() { return __atomic_load_n(&xnv_env.cv_fromos, __ATOMIC_ACQUIRE); }
inline xn_cvrec* xnv_toos() { return __atomic_load_n(&xnv_env.cv_toos, __ATOMIC_ACQUIRE); }

// The category keys, in index order ("XN_CTYPE" ...).
extern const char* const xnv_catkeys[XNV_NCATS];

// Appends one category of a composite specification, key " = " text " ; ",
// to out (size bytes); false, out unchanged, when it does not fit.
bool xnv_appendcat(char* out, size_t size, const char* key, const char* text);

// What this thread's last successful locale check saw: the C-library
// table's and the hook table's generations and the mode it was made for
// (0: none yet).
struct xnv_checkrec {
  uint32_t cxgen;
  uint32_t hookgen;
  int32_t mode;
};
extern __thread xnv_checkrec xnv_lastcheck __attribute__((tls_model("initial-exec")));
extern "C" uint32_t _qvr_xn_ext_generation;
namespace qvr {
extern uint32_t cx_generation;
}

// True when the locale check of this mode needs nothing: the thread's last
// check was for this mode, no slot of the C-library table has been replaced
// and no hook changed since (so the hooks hold the table's functions and the
// mode is set up). A load and a compare per word; no lock.
inline bool xnv_envready(int mode) {
  const xnv_checkrec& c = xnv_lastcheck;
  return c.mode == mode && c.cxgen == __atomic_load_n(&qvr::cx_generation, __ATOMIC_ACQUIRE) &&
         c.hookgen == __atomic_load_n(&_qvr_xn_ext_generation, __ATOMIC_ACQUIRE);
}

// The locale mode as the entries read it (a host may write it).
inline int xnv_curmode() { return __atomic_load_n(&xnv_env.mode, __ATOMIC_RELAXED); }

// Makes sure the given mode is set up. Returns 0; -1 when the hooks cannot
// be installed; -23111 (also recorded) for a mode other than 1, 2 or 4;
// -1812 when the locale lock cannot be taken; else the mapped locale error.
// Costs only xnv_envready when nothing changed since this thread's last
// successful check.
int xnv_envinit_slow(int mode);
inline int xnv_envinit(int mode) { return xnv_envready(mode) ? 0 : xnv_envinit_slow(mode); }
// The last file the locale library could not open during this thread's
// latest locale set-up; empty when none.
const char* xnv_missingfile();

// Fixes the date conventions after a mode set-up: 0, or the error (also
// recorded as the locale error). values/locenv/datefmt.h has the rest.
int xnv_dateinit();

// Installs the runtime's functions into the locale library's hook table:
// 0, -1 for a mode other than 1, 2 or 4 (nothing installed), -23101.
int xnv_sethooks(int mode);

// Loads a locale into a new record. 0 with *out set; -1 after a load failure
// (the library's number recorded as the thread's locale error); -23101 for a
// null or over-long specification; the library's number when no record can
// be made. catfile gets, per category, 1 for an object file, 0 for an
// operating-system locale name.
int xnv_loadlocale(xn_locrec** out, const char* spec, int32_t* catfile);

// Sets the four converters: 0, -23102 or -23104 (recorded).
int xnv_loadconv(const char* dbspec, const char* clientspec, const char* osspec, const char* progspec);

// Maps the thread's locale error to the runtime's code, records and returns it.
int xnv_maperr();

// The canonical spelling of a locale name (at most 36 characters) into out
// (37 bytes).
void xnv_normname(const char* name, char* out);

// Exchange and restore of the program locale and the operating-system
// converters; 0 or a mapped error.
int xnv_localeswitch(int nlsmode, xn_locrec* loc, xn_locrec* saved, xn_cvrec* toos, xn_cvrec* savedtoos,
                     xn_cvrec* fromos, xn_cvrec* savedfromos);
int xnv_localerestore();

// The name of a category (key) inside a composed specification, cut to max
// characters, into out (max + 1 bytes); empty when the key is missing.
void xnv_specname(const char* spec, const char* key, char* out, int max);

// 1 while 8-bit file names are allowed (XNV8BITFSYS).
int xnv_8bitfsys();

// The mode set-ups: 0, or -1 with the reason as the thread's locale error.
int xnv_clientinit();
int xnv_serverinit();
int xnv_dbinit();
// The locale specification of an old DBCODESET name, or null.
const char* dbcodesetmap(const char* name);

// For tests: forgets every set-up so the next call runs it again. The
// objects of the earlier set-ups stay allocated.
void xnv_resetfortest();

// Room for the setting text xnv_composespec writes.
enum { XNV_SETTINGLEN = 512 };
// The setting text of a specification for the locale library: locale object
// file names where they can be derived (while *retry is 0), else the
// operating-system form "os/" name, with *retry set. catfile gets the file
// flags. false when the text does not fit XNV_SETTINGLEN bytes.
bool xnv_composespec(const char* spec, char* text, int32_t* catfile, int* retry);
