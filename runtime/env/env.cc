// The environment store: regenvtab, the qvr_putenv template, the lookup
// order of envget, the per-variable stacks of the known variables, and the
// one-time set-up that loads the registry record and the DBNLS defaults.
#include "runtime/env/env.h"
#include "runtime/env/installdir.h"

#include <string.h>

#include <atomic>

#include "qvrcfg.h"
#include "oslib/osstatus.h"
#include "runtime/core/cxlib.h"
#include "common/export.h"
#include "runtime/core/tls.h"
#include "values/locenv/csconv.h"
#include "values/locenv/xnvenv.h"
#include "runtime/core/guard.h"

unsigned char regenvtmpl[REGENV_SIZE];
unsigned char* regenvblock;
uint32_t regenvblocksize;

const regenvrow regenvtab[] = {
    {"QUORVANTDIR", QVR_REGENV_QUORVANTDIR, ENV_TEXT, QVR_REGENV_QUORVANTDIR_LEN},
    {"QUORVANTSERVER", QVR_REGENV_SERVER, ENV_TEXT, QVR_REGENV_SERVER_LEN},
    {"CLIENT_LOCALE", QVR_REGENV_CLIENT_LOCALE, ENV_LOCALE, 4},
    {"DB_LOCALE", QVR_REGENV_DB_LOCALE, ENV_LOCALE, 4},
    {"QUORVANTSQLHOSTS", QVR_REGENV_QUORVANTSQLHOSTS, ENV_TEXT, QVR_REGENV_QUORVANTSQLHOSTS_LEN},
    {"QUORVANTCONRETRY", QVR_REGENV_CONRETRY, ENV_TEXT, QVR_REGENV_CONRETRY_LEN},
    {"QUORVANTCONTIME", QVR_REGENV_CONTIME, ENV_TEXT, QVR_REGENV_CONTIME_LEN},
    {"WIN32HOST", QVR_REGENV_WIN32HOST, ENV_PUTONLY, QVR_REGENV_WIN32HOST_LEN},
    {"WIN32USER", QVR_REGENV_WIN32USER, ENV_PUTONLY, QVR_REGENV_WIN32USER_LEN},
    {"WIN32PASS", QVR_REGENV_WIN32PASS, ENV_PUTONLY, QVR_REGENV_WIN32PASS_LEN},
    {"WIN32ASKPASSATCONNECT", QVR_REGENV_WIN32ASKPASSATCONNECT, ENV_PUTONLY, QVR_REGENV_WIN32ASKPASSATCONNECT_LEN},
    {"WIN32SERVICE", QVR_REGENV_WIN32SERVICE, ENV_PUTONLY, QVR_REGENV_WIN32SERVICE_LEN},
    {"WIN32PROTOCOL", QVR_REGENV_WIN32PROTOCOL, ENV_PUTONLY, QVR_REGENV_WIN32PROTOCOL_LEN},
    {"WIN32OPTIONS", QVR_REGENV_WIN32OPTIONS, ENV_PUTONLY, QVR_REGENV_WIN32OPTIONS_LEN},
    {"DBLANG", QVR_REGENV_DBLANG, ENV_TEXT, QVR_REGENV_DBLANG_LEN},
    {"DBANSIWARN", QVR_REGENV_DBANSIWARN, ENV_CHAR, QVR_REGENV_DBANSIWARN_LEN},
    {"DELIMIDENT", QVR_REGENV_DELIMIDENT, ENV_FLAG, QVR_REGENV_DELIMIDENT_LEN},
    {"DBPATH", QVR_REGENV_DBPATH, ENV_TEXT, QVR_REGENV_DBPATH_LEN},
    {"DBDATE", QVR_REGENV_DBDATE, ENV_TEXT, QVR_REGENV_DBDATE_LEN},
    {"DBMONEY", QVR_REGENV_DBMONEY, ENV_TEXT, QVR_REGENV_DBMONEY_LEN},
    {"DBTIME", QVR_REGENV_DBTIME, ENV_TEXT, QVR_REGENV_DBTIME_LEN},
    {"DBTEMP", QVR_REGENV_DBTEMP, ENV_TEXT, QVR_REGENV_DBTEMP_LEN},
    {"DBNLS", QVR_REGENV_DBNLS, ENV_TEXT, QVR_REGENV_DBNLS_LEN},
    {"COLLCHAR", QVR_REGENV_COLLCHAR, ENV_TEXT, QVR_REGENV_COLLCHAR_LEN},
    {"LANG", QVR_REGENV_LANG, ENV_TEXT, QVR_REGENV_LANG_LEN},
    {"LC_COLLATE", QVR_REGENV_LC_COLLATE, ENV_TEXT, QVR_REGENV_LC_COLLATE_LEN},
    {"LC_CTYPE", QVR_REGENV_LC_CTYPE, ENV_TEXT, QVR_REGENV_LC_CTYPE_LEN},
    {"LC_MONETARY", QVR_REGENV_LC_MONETARY, ENV_TEXT, QVR_REGENV_LC_MONETARY_LEN},
    {"LC_NUMERIC", QVR_REGENV_LC_NUMERIC, ENV_TEXT, QVR_REGENV_LC_NUMERIC_LEN},
    {"LC_TIME", QVR_REGENV_LC_TIME, ENV_TEXT, QVR_REGENV_LC_TIME_LEN},
    {"FET_BUF_SIZE", QVR_REGENV_FET_BUFF_SIZE, ENV_TEXT, QVR_REGENV_FET_BUFF_SIZE_LEN},
    {"CC8BITLEVEL", QVR_REGENV_CC8BITLEVEL, ENV_TEXT, QVR_REGENV_CC8BITLEVEL_LEN},
    {"ESQLMF", QVR_REGENV_ESQLMF, ENV_TEXT, QVR_REGENV_ESQLMF_LEN},
    {"XN_DATE", QVR_REGENV_XN_DATE, ENV_TEXT, QVR_REGENV_XN_DATE_LEN},
    {"XN_DATETIME", QVR_REGENV_XN_DATETIME, ENV_TEXT, QVR_REGENV_XN_DATETIME_LEN},
    {"DBALSBC", QVR_REGENV_DBALSBC, ENV_TEXT, QVR_REGENV_DBALSBC_LEN},
    {"DBAPICODE", QVR_REGENV_DBAPICODE, ENV_TEXT, QVR_REGENV_DBAPICODE_LEN},
    {"DBASCIIBC", QVR_REGENV_DBASCIIBC, ENV_TEXT, QVR_REGENV_DBASCIIBC_LEN},
    {"DBCENTURY", QVR_REGENV_DBCENTURY, ENV_TEXT, QVR_REGENV_DBCENTURY_LEN},
    {"DBCODESET", QVR_REGENV_DBCODESET, ENV_TEXT, QVR_REGENV_DBCODESET_LEN},
    {"DBCONNECT", QVR_REGENV_DBCONNECT, ENV_TEXT, QVR_REGENV_DBCONNECT_LEN},
    {"DBCSCONV", QVR_REGENV_DBCSCONV, ENV_TEXT, QVR_REGENV_DBCSCONV_LEN},
    {"DBCSOVERRIDE", QVR_REGENV_DBCSOVERRIDE, ENV_TEXT, QVR_REGENV_DBCSOVERRIDE_LEN},
    {"DBCSWIDTH", QVR_REGENV_DBCSWIDTH, ENV_TEXT, QVR_REGENV_DBCSWIDTH_LEN},
    {"DBFLTMASK", QVR_REGENV_DBFLTMSK, ENV_TEXT, QVR_REGENV_DBFLTMSK_LEN},
    {"DBMONEYSCALE", QVR_REGENV_DBMONEYSCALE, ENV_TEXT, QVR_REGENV_DBMONEYSCALE_LEN},
    {"DBSS2", QVR_REGENV_DBSS2, ENV_TEXT, QVR_REGENV_DBSS2_LEN},
    {"DBSS3", QVR_REGENV_DBSS3, ENV_TEXT, QVR_REGENV_DBSS3_LEN},
    {"OPTOFC", QVR_REGENV_OPTOFC, ENV_TEXT, QVR_REGENV_OPTOFC_LEN},
    {"OPTMSG", QVR_REGENV_OPTMSG, ENV_TEXT, QVR_REGENV_OPTMSG_LEN},
    {"QVR_AUTOFREE", QVR_REGENV_QVR_AUTOFREE, ENV_TEXT, QVR_REGENV_QVR_AUTOFREE_LEN},
    {"QVR_DEFERRED_PREPARE", QVR_REGENV_QVR_DEFERRED_PREPARE, ENV_TEXT, QVR_REGENV_QVR_DEFERRED_PREPARE_LEN},
    {"NODEFDAC", QVR_REGENV_NODEFDAC, ENV_TEXT, QVR_REGENV_NODEFDAC_LEN},
};
const int regenvtab_rows = sizeof regenvtab / sizeof regenvtab[0];
static_assert(sizeof regenvtab / sizeof regenvtab[0] == 53);

namespace {

const envdefault envdefaults[] = {
    {"ASFDEBUG", nullptr},
    {"CR_LOCKBLOB", nullptr},
    {"LOCKSSFU", nullptr},
    {"DBAPICODE", nullptr},
    {"DBBLOBBUF", nullptr},
    {"DBDATE", nullptr},
    {"DBDEFAULTMODE", nullptr},
    {"DBDELIMITER", "|"},
    {"DBLANG", nullptr},
    {"DBMONEY", nullptr},
    {"DBPATH", "."},
    {"DBPRINT", "lpr"},
    {"DBTEMP", "/tmp"},
    {"DBTIME", nullptr},
    {"DBMAXPROC", nullptr},
    {"DBVCLOSE", nullptr},
    {"ENVIGNORE", nullptr},
    {"QUORVANTASFDBG", nullptr},
    {"QUORVANTCONRETRY", nullptr},
    {"QUORVANTCONTIME", nullptr},
    {"QUORVANTDIR", "/usr/quorvant"},  // pushed as the installation tree
    {"QUORVANTOPCACHE", nullptr},
    {"QUORVANTSERVER", nullptr},
    {"QUORVANTSQLHOSTS", nullptr},
    {"QUORVANTTERM", "termcap"},
    {"FET_BUF_SIZE", nullptr},
    {"LD_LIBRARY_PATH", nullptr},
    {"VTCONFIG", nullptr},
    {"OPTOFC", nullptr},
    {"PATH", nullptr},
    {"QPLANTEST", nullptr},
    {"SQDEBUG", nullptr},
    {"DUZODIRAV", nullptr},
    {"QDCONFIG", "vtconfig"},
    {"TERM", "dumb"},
    {"TERMCAP", "/etc/termcap"},
    {"TZ", nullptr},
    {"DBNLS", nullptr},
    {"COLLCHAR", nullptr},
    {"LANG", nullptr},
    {"LC_COLLATE", nullptr},
    {"LC_CTYPE", nullptr},
    {"LC_MONETARY", nullptr},
    {"LC_NUMERIC", nullptr},
    {"LC_TIME", nullptr},
    {"DELIMIDENT", nullptr},
    {"XNV8BITFSYS", nullptr},
    {"CC8BITLEVEL", nullptr},
    {"XN_DATE", nullptr},
    {"XN_DATETIME", nullptr},
    {"XN_MATCHES", nullptr},
    {"DB_LOCALE", nullptr},
    {"CLIENT_LOCALE", nullptr},
    {"SERVER_LOCALE", nullptr},
    {"DBALSBC", nullptr},
    {"DBASCIIBC", nullptr},
    {"DBCODESET", nullptr},
    {"DBCONNECT", nullptr},
    {"DBCSOVERRIDE", nullptr},
    {"DBCSCONV", nullptr},
    {"DBCENTURY", nullptr},
    {"DBSPACETEMP", nullptr},
    {"DBUPSPACE", nullptr},
    {"DEBUG", nullptr},
    {"DUMPCORE", nullptr},
    {"DUMPDIR", nullptr},
    {"DUMPMEM", nullptr},
    {"DUMPSHMEM", nullptr},
    {"GCORE", nullptr},
    {"QUORVANTSTACKSIZE", nullptr},
    {"LIGHT_SCANS", nullptr},
    {"NOSHMSG", nullptr},
    {"NOSORTINDEX", nullptr},
    {"OPTCOMPIND", nullptr},
    {"PDQPRIORITY", nullptr},
    {"PSORT_DBTEMP", nullptr},
    {"PSORT_NPROCS", nullptr},
    {"SHELL", nullptr},
    {"SQLHOSTS", nullptr},
    {"SQLSTATS", nullptr},
    {"SQL_FROM_DBIMPORT", nullptr},
    {"W1", nullptr},
    {"W2", nullptr},
    {"SINGLELEVEL", "no"},
    {"LKNOTIFY", "yes"},
    {"LOCKDOWN", "no"},
    {"NODEFDAC", "no"},
    {"QVR_AUTOFREE", nullptr},
    {"QVR_DEFERRED_PREPARE", nullptr},
    {nullptr, nullptr},
};
static_assert(sizeof envdefaults / sizeof envdefaults[0] == 90);

// A value pushed onto a variable's stack; its text follows the node.
struct envnode {
  envnode* next;
  char* value;
  bool seen;  // pushed after the set-up: lookups find it first
};
struct envstackent {
  const char* name;
  envnode* head;
  envnode* current;
};

// The stacks; their existence marks that the set-up has run. Read without
// envmtx by every envget, so it is published with release order.
std::atomic<envstackent*> envstack{nullptr};
int envstackcount;
// Set once the set-up has run: pushes from then on are seen by lookups,
// while the set-up's own pushes (the defaults) only record values.
bool setup_done;
bool setup_running;
const envdefault* envextratab;

// The locale values set through qvr_putenv: pointers into the callers'
// texts. The template's 4-byte fields at the same offsets stay zero, since
// a pointer does not fit them.
const char* tmpl_client_locale;
const char* tmpl_db_locale;

char yes_text[] = "y";

const regenvrow* row_of(const char* name) {
  for (const regenvrow& r : regenvtab)
    if (strcmp(r.name, name) == 0) return &r;
  return nullptr;
}

char* tmpl_field(const regenvrow& r) { return reinterpret_cast<char*>(regenvtmpl + r.offset); }

// The registry record's text field, or null when it is empty or missing.
char* block_text(const regenvrow& r) {
  if (regenvblock == nullptr || static_cast<uint32_t>(r.offset + r.size) > regenvblocksize) return nullptr;
  char* f = reinterpret_cast<char*>(regenvblock + r.offset);
  if (f[0] == '\0' || memchr(f, '\0', static_cast<size_t>(r.size)) == nullptr) return nullptr;
  return f;
}

// The registry record's flag character, or NUL.
char block_char(const regenvrow& r) {
  if (regenvblock == nullptr || static_cast<uint32_t>(r.offset) >= regenvblocksize) return '\0';
  return static_cast<char>(regenvblock[r.offset]);
}

// The registry record's locale text: the field holds the text's offset from
// the block start (0 for none); an offset outside the block, or a text
// without its NUL inside it, counts as none.
char* block_locale(const regenvrow& r) {
  if (regenvblock == nullptr || static_cast<uint32_t>(r.offset + 4) > regenvblocksize) return nullptr;
  uint32_t off;
  memcpy(&off, regenvblock + r.offset, 4);
  if (off == 0 || off >= regenvblocksize) return nullptr;
  char* t = reinterpret_cast<char*>(regenvblock + off);
  if (memchr(t, '\0', regenvblocksize - off) == nullptr) return nullptr;
  return t;
}

bool is_yes(char c) { return c == 'Y' || c == 'y'; }
bool is_no(char c) { return c == 'N' || c == 'n'; }

// A value read from the operating system's code set, in the program's: a
// value with bytes of 128 or more is converted with the locale
// environment's converter, when there is one, into a string kept for the
// process (the same string for the same value). Without a converter, or
// when the conversion fails, the value passes unconverted.
char* from_os_codeset(char* v) {
  xn_cvrec* cv = xnv_fromos();
  if (v == nullptr || cv == nullptr || !has8bit(v)) return v;
  const char* c = csfromos_kept(cv, v);
  return c != nullptr ? const_cast<char*>(c) : v;
}

envstackent* stack_of(const char* name) {
  envstackent* ents = envstack.load(std::memory_order_acquire);
  if (ents == nullptr) return nullptr;
  for (int i = 0; i < envstackcount; i++)
    if (strcmp(ents[i].name, name) == 0) return &ents[i];
  return nullptr;
}

int count_rows(const envdefault* t) {
  int n = 0;
  if (t != nullptr)
    while (t[n].name != nullptr) n++;
  return n;
}

// The one-time set-up, run under envmtx by the first envget: 0, -2 without
// the thread's runtime state or memory, or the first failing push.
int envinit() {
  if (ostcbget() == nullptr) return -2;
  if (envstack != nullptr) return 0;
  int n1 = count_rows(envdefaults), n2 = count_rows(envextratab);
  envstackent* ents = static_cast<envstackent*>(cx_zalloc(sizeof(envstackent) * static_cast<size_t>(n1 + n2)));
  if (ents == nullptr) return -2;
  for (int i = 0; i < n1; i++) ents[i].name = envdefaults[i].name;
  for (int i = 0; i < n2; i++) ents[n1 + i].name = envextratab[i].name;
  envstackcount = n1 + n2;
  envstack.store(ents, std::memory_order_release);
  for (int i = 0; i < n1 + n2; i++) {
    const envdefault& d = i < n1 ? envdefaults[i] : envextratab[i - n1];
    // The product directory defaults to the tree the library is installed in.
    const char* value = d.value;
    if (i < n1 && strcmp(d.name, "QUORVANTDIR") == 0) value = qvr::installdir();
    int rc = envpush(d.name, value);
    if (rc != 0) return rc;
  }

  unsigned char* block = static_cast<unsigned char*>(cx_zalloc(REGENV_SIZE));
  if (block == nullptr) return 0;  // lookups treat a missing record as empty
  regenvblocksize = REGENV_SIZE;
  void* b = block;
  regenvload(1, &b, &regenvgrow);
  regenvblock = static_cast<unsigned char*>(b);

  int mode = dbnlsmode();
  if (mode == 1 || mode == 2) {
    const char* lang = envget("LANG");
    const char* def = lang != nullptr && *lang != '\0' ? lang : "en_US.1252";
    for (const char* name : {"LC_COLLATE", "LC_CTYPE", "LC_MONETARY", "LC_NUMERIC", "LC_TIME"}) {
      int rc = envpush(name, def);
      if (rc != 0) return rc;
      const char* v = cx_getenv(name);
      if (v != nullptr && *v == '\0') {
        rc = envputpair(name, def);
        if (rc != 0) return rc;
      }
    }
  }
  return 0;
}

// Copies value into a field of size bytes, clearing the rest of the field
// so that nothing of a longer earlier value stays behind.
void store_text(char* field, int size, const char* value, size_t len) {
  memset(field, 0, static_cast<size_t>(size));
  memcpy(field, value, len);
}

}  // namespace

void* regenvgrow(void* block, uint32_t size) {
  void* p = cx_realloc(block, size);
  if (p != nullptr) {
    // The bytes a growth adds start out zero, as the first block did.
    if (size > regenvblocksize) memset(static_cast<unsigned char*>(p) + regenvblocksize, 0, size - regenvblocksize);
    regenvblocksize = size;
  }
  return p;
}

const char* envtmpllocale(int offset) {
  return offset == QVR_REGENV_CLIENT_LOCALE ? tmpl_client_locale
         : offset == QVR_REGENV_DB_LOCALE   ? tmpl_db_locale
                                            : nullptr;
}

char* regenvfind(const char* name, int* found) {
  *found = 0;
  if (name == nullptr || *name == '\0') return nullptr;
  const regenvrow* r = row_of(name);
  if (r == nullptr) return nullptr;
  if (r->offset == QVR_REGENV_WIN32OPTIONS) {
    char* second = reinterpret_cast<char*>(regenvtmpl + REGENV_OPTIONS2);
    return second[0] != '\0' ? second : nullptr;
  }
  *found = 1;
  char* t = tmpl_field(*r);
  switch (r->type) {
    case ENV_TEXT:
      if (t[0] != '\0') return t;
      return block_text(*r);
    case ENV_FLAG:
    case ENV_CHAR:
      if (is_yes(t[0])) return yes_text;
      if (is_no(t[0])) return nullptr;
      return is_yes(block_char(*r)) ? yes_text : nullptr;
    case ENV_LOCALE: {
      const char* p = envtmpllocale(r->offset);
      if (p != nullptr) return const_cast<char*>(p);
      return block_locale(*r);
    }
    case ENV_PUTONLY:
      return t[0] != '\0' ? t : nullptr;
  }
  return nullptr;
}

char* envget(const char* name) {
  osstatus = 0;
  if (envstack == nullptr) {
    // Make the thread's runtime state before taking envmtx: its creation
    // runs the locale set-up, which must not wait for localemtx while this
    // thread holds envmtx.
    ostcbget();
  }
  {
    qvr::RtMutexGuard g(envmtx);
    if (!g.ok()) return nullptr;
    if (envstack == nullptr) {
      // The set-up looks settings up itself (under the same lock): its
      // pushes stay records until it is over.
      setup_running = true;
      envinit();
      setup_running = false;
    }
    if (!setup_running) setup_done = true;
    // A value pushed onto a known variable's stack after the set-up comes
    // first; nodes live to the end of the process.
    if (name != nullptr) {
      envstackent* e = stack_of(name);
      if (e != nullptr && e->head != nullptr && e->head->seen && e->head->value != nullptr)
        return e->head->value;
    }
  }
  int found;
  char* v = regenvfind(name, &found);
  // Names outside the table come from the process environment, which a
  // set-user-id program does not take from its caller: several of them
  // (and the locale library's settings read through this routine) choose
  // files.
  if (!found) v = name != nullptr && *name != '\0' ? cx_secure_getenv(name) : nullptr;
  return from_os_codeset(v);
}

char* envfetch(const char* name) { return envget(name); }

int rt_qvr_putenv(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  const char* eq = strchr(text, '=');
  size_t namelen = eq != nullptr ? static_cast<size_t>(eq - text) : strlen(text);
  const char* value = eq != nullptr ? eq + 1 : text + namelen;
  char name[32];
  const regenvrow* r = nullptr;
  if (namelen < sizeof name) {
    memcpy(name, text, namelen);
    name[namelen] = '\0';
    r = row_of(name);
  }
  if (r == nullptr) return cx_putenv(const_cast<char*>(text));

  size_t vlen = strlen(value);
  if (r->offset == QVR_REGENV_WIN32OPTIONS) {
    if (vlen >= static_cast<size_t>(REGENV_OPTIONS2_LEN)) return -1;
    tmpl_field(*r)[0] = '\0';
    store_text(reinterpret_cast<char*>(regenvtmpl + REGENV_OPTIONS2), REGENV_OPTIONS2_LEN, value, vlen);
    return 0;
  }
  switch (r->type) {
    case ENV_TEXT:
    case ENV_PUTONLY:
      if (vlen >= static_cast<size_t>(r->size)) return -1;
      store_text(tmpl_field(*r), r->size, value, vlen);
      return 0;
    case ENV_FLAG:
    case ENV_CHAR: {
      char c = vlen == 0 ? 'n' : value[0];
      if (!is_yes(c) && !is_no(c)) return -1;
      tmpl_field(*r)[0] = c;
      if (r->type == ENV_FLAG) tmpl_field(*r)[1] = '\0';
      return 0;
    }
    case ENV_LOCALE: {
      const char* p = vlen == 0 ? nullptr : value;
      if (r->offset == QVR_REGENV_CLIENT_LOCALE)
        tmpl_client_locale = p;
      else
        tmpl_db_locale = p;
      return 0;
    }
  }
  return -1;
}

int envpush(const char* name, const char* value) {
  if (name == nullptr) return -7;
  qvr::RtMutexGuard g(envmtx);
  envstackent* e = stack_of(name);
  if (e == nullptr) return -5;
  size_t len = value != nullptr ? strlen(value) + 1 : 0;
  envnode* node = static_cast<envnode*>(cx_malloc(sizeof(envnode) + len));
  if (node == nullptr) return -2;
  node->value = nullptr;
  node->seen = setup_done;
  if (value != nullptr) {
    node->value = reinterpret_cast<char*>(node + 1);
    memcpy(node->value, value, len);
  }
  node->next = e->head;
  e->head = node;
  e->current = node;
  return 0;
}

namespace qvr {
void envpushes_forget() {
  qvr::RtMutexGuard g(envmtx);
  envstackent* ents = envstack.load(std::memory_order_acquire);
  if (ents == nullptr) return;
  for (int i = 0; i < envstackcount; i++)
    for (envnode* n = ents[i].head; n != nullptr; n = n->next) n->seen = false;
}
}  // namespace qvr

int envput(const char* name, const char* value) { return envputpair(name, value); }

int envputpair(const char* name, const char* value) {
  if (name == nullptr) return -2;
  if (value == nullptr) value = "";
  size_t n = strlen(name), v = strlen(value);
  char* s = static_cast<char*>(cx_malloc(n + v + 2));
  if (s == nullptr) return -2;
  memcpy(s, name, n);
  s[n] = '=';
  memcpy(s + n + 1, value, v + 1);
  // The C library keeps the string as part of the environment: never freed.
  if (cx_putenv(s) != 0) {
    cx_free(s);
    return -2;
  }
  return 0;
}

int envextra(const envdefault* table) {
  qvr::RtMutexGuard g(envmtx);
  if (envstack != nullptr) return -1;
  envextratab = table;
  return 0;
}

int dbnlsmode() {
  const char* v = envget("DBNLS");
  if (v == nullptr) return 0;
  if (strcmp(v, "1") == 0) return 1;
  if (strcmp(v, "2") == 0) return 2;
  return 0;
}

int envstackvalues(const char* name, const char** out, int max) {
  qvr::RtMutexGuard g(envmtx);
  envstackent* e = name != nullptr ? stack_of(name) : nullptr;
  if (e == nullptr) return -5;
  int n = 0;
  for (envnode* p = e->head; p != nullptr; p = p->next) {
    if (n < max) out[n] = p->value;
    n++;
  }
  return n;
}

// The exported entries of the store.
QVR_API char* qvr_getenv(const char* name) try { return envget(name); } catch (...) { return nullptr; }
QVR_API int qvr_putenv(const char* text) try { return rt_qvr_putenv(text); } catch (...) { return -1; }
// The address of the template into which qvr_putenv stores values: an
// application may set login and environment values in it field by field.
QVR_API void* fninetlogin() try { return regenvtmpl; } catch (...) { return nullptr; }
