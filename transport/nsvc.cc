// The name service: from a name specification to the ordered list of
// connection targets, each with its address, login and options, the
// database resolved for a kd server on this machine and the DBPATH search
// after the default server's own targets.
#include "transport/nsvc.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "oslib/osfutil.h"
#include "oslib/oshostnm.h"
#include "oslib/oslib.h"
#include "platform/registry.h"
#include "qvrloc/runtime.h"
#include "runtime/conn/auth.h"
#include "runtime/core/status.h"
#include "runtime/env/env.h"
#include "runtime/env/installdir.h"
#include "transport/driver.h"
#include "values/locenv/xnvenv.h"

namespace qvr::asf {
namespace {

// Every text and list here is allocated from and freed to this one pool, so clear_target and
// ns_freelist can release whatever the lookup built.
constexpr int kPool = 0;
// Longest names without the NUL; buffers for them are declared one byte larger, so 18 characters
// of server name need 19 bytes.
constexpr size_t kServerMax = 18;
constexpr size_t kDbMax = 128;
constexpr size_t kProgMax = 128;
constexpr size_t kAddressMax = 1024;
constexpr int kMaxElems = 100;

// Inside the lookup a plain -1 means a general failure, which ns_lookup reports as E_FAILED.
// E_OTHERHOST and E_DBPATHSRV do not end the lookup: they are stored as the preset of a target
// that gets no address or login.
constexpr int E_BADARG = -25563;
constexpr int E_NOMEM = -406;
constexpr int E_NOUSER = -25590;
constexpr int E_DBNAME = -909;
constexpr int E_SRVNAME = -906;
constexpr int E_DBPATH = -373;
constexpr int E_FAILED = -25557;
constexpr int E_OTHERHOST = -25558;
constexpr int E_DBPATHSRV = -25559;
constexpr int E_AUTHREFUSED = -25540;

// Why the last login of this thread was refused before the hook was asked,
// for the status text of the failed lookup.
thread_local std::string refusal;

bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Cuts text to size-1 bytes and zero-fills the rest, so a shorter value leaves nothing of a longer
// one behind it. Null counts as empty; size must be at least 1.
void put(char* field, size_t size, const char* text) {
  size_t n = text == nullptr ? 0 : strnlen(text, size - 1);
  if (n > 0) memcpy(field, text, n);
  memset(field + n, 0, size - n);
}

// A null text yields an empty string, so a null result means only that memory ran out.
char* pool_strdup(const char* text) {
  if (text == nullptr) text = "";
  size_t n = strlen(text);
  char* p = static_cast<char*>(osalloc(kPool, n + 1));
  if (p != nullptr) memcpy(p, text, n + 1);
  return p;
}

// With secret set, the text is wiped up to its NUL before the memory goes back to the pool;
// explicit_bzero is used because the compiler may not drop it.
void pool_free(char* p, bool secret = false) {
  if (p == nullptr) return;
  if (secret) explicit_bzero(p, strlen(p));
  osfree(kPool, p);
}

bool kind_is(const sqlhent* e, const char* k) { return strcmp(e->kind, k) == 0; }
bool kind_vtvq(const sqlhent* e) { return kind_is(e, "vt") || kind_is(e, "vq"); }

// The product directory for program paths: the setting, else the
// installation tree the runtime sits in.
std::string product_dir() {
  const char* d = envget("QUORVANTDIR");
  if (d != nullptr && d[0] != '\0') return d;
  return quorvantdir();
}

// Lower-cases the last '/'-separated component of path in place.
void lower_last(char* path) {
  // Directories keep their case: "/Data/Stores" becomes "/Data/stores". A path ending in '/' has
  // an empty last component and stays unchanged.
  char* last = strrchr(path, '/');
  char* comp = last != nullptr ? last + 1 : path;
  if (*comp != '\0') osdownshift(comp);
}

bool alnum_lower(const char* s) {
  for (; *s != '\0'; ++s)
    if (!((*s >= 'a' && *s <= 'z') || (*s >= '0' && *s <= '9'))) return false;
  return true;
}

// The first '@' of text, stepping whole characters of the program locale:
// its offset, or -1 with *err -1 when there is none (*err the locale set-up
// error when that fails).
long find_at(const char* text, int* err) {
  *err = 0;
  // The locale has to be set up before xnv_env.locale is read; a failure here is passed back in
  // *err, so ns_splitname can tell it from a text without '@'.
  int rc = xnv_envinit(xnv_env.mode);
  if (rc != 0) {
    *err = rc;
    return -1;
  }
  xn_locrec* loc = xnv_env.locale;
  bool multibyte = loc != nullptr && !xn_lochead_of(loc)->single_byte;
  for (const char* p = text; *p != '\0';) {
    if (*p == '@') return p - text;
    // In some multibyte encodings a later byte of a character can equal '@', so the scan must not
    // step by bytes. strnlen keeps the decoder from looking past the NUL.
    int l = multibyte ? xn_full_mblen(loc, reinterpret_cast<const unsigned char*>(p),
                                      static_cast<int>(strnlen(p, 8)))
                      : 1;
    // An invalid or cut-off character gives a length below 1; moving one byte anyway guarantees
    // that the loop ends.
    p += l >= 1 ? l : 1;
  }
  *err = -1;
  return -1;
}

// Copies the text from p up to the end or the first white space into out
// (cap bytes with the NUL): false when it is longer than cap-1.
bool copy_word(const char* p, char* out, size_t cap) {
  size_t n = 0;
  while (p[n] != '\0' && !is_white(p[n])) ++n;
  // Even when the word is too long, out receives its first cap-1 bytes and a NUL, so the caller
  // can still show it.
  if (n >= cap) {
    memcpy(out, p, cap - 1);
    out[cap - 1] = '\0';
    return false;
  }
  memcpy(out, p, n);
  out[n] = '\0';
  return true;
}

// The comparison is exact: a short name does not match the same host's full name, nor does other
// letter case. If the host name cannot be read, the host counts as remote.
bool islocalhost(const char* host) {
  char own[257];
  if (osgethostname(own, sizeof own) != 0) return false;
  return strcmp(own, host) == 0;
}

bool islocalkd(const sqlhent* e) { return kind_is(e, "kd") && islocalhost(e->host); }

bool isgateway(const sqlhent* e) {
  return e->kind[0] != '\0' && !kind_is(e, "vt") && !kind_is(e, "vq") && !kind_is(e, "kd") &&
         !kind_is(e, "raw") && !kind_is(e, "dr");
}

bool islocalpipe(const sqlhent*) { return false; }

// The login entries that sqhostsreg read a password from: refused when the
// file that keeps them may be read by anyone but its owner, as netrc readers
// refuse a netrc file others can read.
bool login_store_private() {
  std::string path = qvr::plat::RegHivePath(QVR_HKEY_CURRENT_USER);
  if (path.empty()) return true;
  struct stat st;
  // With no file there is no stored password to expose, so a missing path passes. lstat judges a
  // symbolic link by its own mode bits and not by those of the file it leads to.
  if (lstat(path.c_str(), &st) != 0) return true;
  // Both conditions must hold: no group or other bits, and ownership by the effective user. Mode
  // 0600 passes; 0640 leaves 040 after the mask and is refused, with the reason kept for
  // ns_lookup.
  if ((st.st_mode & 077) == 0 && st.st_uid == geteuid()) return true;
  refusal = "login entries in " + path +
            " hold a password and may be read by others; refused (chmod 600 it)";
  return false;
}

// The server's login record: the registry fill, then the WIN32* settings
// when the server is the default server. 0, or the registry error (-1 when
// the stored password may not be used).
int winlogin(hostlogin* rec) {
  if (int rc = sqhostsreg(0, rec); rc != 0) return rc;
  // This runs before the WIN32* settings are applied, so it judges only a password that came from
  // the registry, not one given by WIN32PASS.
  if (rec->password[0] != '\0' && !login_store_private()) {
    explicit_bzero(rec->password, sizeof rec->password);
    return -1;
  }
  int found = 0;
  const char* srv = regenvfind("QUORVANTSERVER", &found);
  if (srv == nullptr || strcmp(srv, rec->server) != 0) return 0;
  // An empty setting counts as unset and leaves the registry's value in place.
  auto setting = [](const char* name) -> const char* {
    int f = 0;
    const char* v = regenvfind(name, &f);
    return v != nullptr && v[0] != '\0' ? v : nullptr;
  };
  if (const char* v = setting("WIN32HOST")) put(rec->host, sizeof rec->host, v);
  if (const char* v = setting("WIN32USER")) put(rec->user, sizeof rec->user, v);
  if (const char* v = setting("WIN32ASKPASSATCONNECT")) put(rec->askpass, sizeof rec->askpass, v);
  // Asking at connect time wins over any stored password: the one from the registry is wiped and
  // WIN32PASS is not consulted. The flag may come from the registry or from the setting above.
  if (rec->askpass[0] == 'Y' || rec->askpass[0] == 'y') {
    explicit_bzero(rec->password, sizeof rec->password);
  } else if (const char* v = setting("WIN32PASS")) {
    put(rec->password, sizeof rec->password, v);
  }
  if (const char* v = setting("WIN32SERVICE")) put(rec->service, sizeof rec->service, v);
  if (const char* v = setting("WIN32PROTOCOL")) put(rec->protocol, sizeof rec->protocol, v);
  return 0;
}

// Wipes a login record however the scope is left.
struct LoginRec {
  hostlogin r;
  LoginRec() { memset(&r, 0, sizeof r); }
  ~LoginRec() { hostlogin_wipe(&r); }
};

// Fills the target's login fields: 0, -1 or -406. The user and password
// are taken from the request or the login record without intermediate
// copies, so no password is left in freed memory.
int login_of(const char* server, const nslogin* login, nstarget* t) {
  // Needs t->options filled beforehand, since the stored login depends on its flags. On failure t
  // may be partly filled, and the caller must clear it.
  if (strlen(server) > kServerMax) return -1;  // never in the directory
  LoginRec rec;
  put(rec.r.server, sizeof rec.r.server, server);
  if (winlogin(&rec.r) != 0) return -1;
  if (login == nullptr || login->user == nullptr) return -1;
  // What the login record offers: the stored login for a remote host when
  // the request brings no password (option r).
  bool stored = !islocalhost(rec.r.host) && (login->password == nullptr || login->password[0] == '\0') &&
                login->kind == 1 && (t->options.flags & 0x1) != 0;
  // User and password are chosen separately, so a record holding only a password is combined with
  // the user of the request.
  bool rec_user = stored && rec.r.user[0] != '\0';
  bool rec_pass = stored && rec.r.password[0] != '\0';
  // Keeps the state before the hook so that its changes can be recognised below. As a LoginRec,
  // this second copy of the password is wiped too.
  LoginRec before;
  before.r = rec.r;
  // Zero from the hook means refusal. The specific code goes through sqsetcode, while the lookup
  // itself sees only the general -1.
  if (sqauthok(&rec.r) == 0) {
    sqsetcode(E_AUTHREFUSED);
    return -1;
  }
  // What the hook put into the record wins.
  if (strcmp(rec.r.user, before.r.user) != 0 && rec.r.user[0] != '\0') rec_user = true;
  // A hook that empties the password thereby withdraws the stored one, and the password of the
  // request is used instead.
  if (strcmp(rec.r.password, before.r.password) != 0) rec_pass = rec.r.password[0] != '\0';
  const char* user = rec_user ? rec.r.user : login->user;
  const char* pass = rec_pass ? rec.r.password : login->password;
  t->loginkind = login->kind;
  t->user = pool_strdup(user);
  if (t->user == nullptr) return E_NOMEM;
  // An empty password is stored as a null pointer, so the target has no password text at all.
  if (pass != nullptr && pass[0] != '\0') {
    t->password = pool_strdup(pass);
    if (t->password == nullptr) return E_NOMEM;
  }
  return 0;
}

// The address of a directory entry: 0, -1 (too long or bad parts) or -406.
int address_of(const sqlhent* e, nstarget* t) {
  std::string host, service, proto;
  // Kind and transport become part of a program file name, so they may hold only lower-case
  // letters and digits; a '/' or '.' could otherwise lead to another path.
  if (isgateway(e) || islocalpipe(e)) {
    // The bridge program's name is made of the kind and the transport.
    if (!alnum_lower(e->kind) || !alnum_lower(e->transport)) return -1;
    std::string dir = product_dir();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // For host h1, service s1, transport t1 and kind ab, the host part becomes
    // "||ipcpip&h1|s1|t1&kd&ab" and the program is bin/qvrbridgeabt1 under the product directory.
    host = std::string("||ipcpip&") + e->host + "|" + e->service + "|" + e->transport;
    if (isgateway(e)) {
      host += std::string("&kd&") + e->kind;
      service = dir + "bin/qvrbridge" + e->kind + e->transport;
    } else {
      service = dir + "bin/qvrlocal" + e->transport;
    }
    proto = "ipcpip";
  } else {
    host = e->host;
    proto = e->transport;
    // Only for ipcpip is the service a program to be found on disk; for other transports it goes
    // into the address as it stands.
    if (strcmp(e->transport, "ipcpip") != 0) {
      service = e->service;
    } else if (e->service[0] == '/') {
      service = e->service;
    } else {
      std::string dir = product_dir();
      if (!dir.empty() && dir.back() != '/') dir += '/';
      service = dir;
      // A bare name is looked for in lib/: "srv" gives lib/srv, while "bin/srv" keeps its own
      // directory. Both are below the product directory.
      if (strchr(e->service, '/') == nullptr) service += "lib/";
      service += e->service;
    }
    // The limit applies to the completed path, so a long product directory can make a short
    // service name fail.
    if (strcmp(e->transport, "ipcpip") == 0 && service.size() > kProgMax) return -1;
  }
  std::string a = host + "|" + service + "|" + proto;
  if (a.size() > kAddressMax) return -1;
  t->address = pool_strdup(a.c_str());
  if (t->address == nullptr) return E_NOMEM;
  t->addrkind = 1;
  return 0;
}

bool dbexists(const char* path) {
  // No path means there is nothing to test, so the entry is not ruled out.
  if (path == nullptr || path[0] == '\0') return true;
  std::string p = path;
  // A trailing '/' asks for the directory itself: "/a/b/" is tested as "/a/b". Otherwise a
  // database is a name ending in .dbs, so "/data/Stores" is tested as "/data/stores.dbs".
  if (p.size() > 1 && p.back() == '/') {
    p.pop_back();
  } else if (p != "/") {
    std::string w = p;
    lower_last(w.data());
    p = w + ".dbs";
  }
  return access(p.c_str(), F_OK) == 0;
}

// Used by the DBPATH search only. It drops a local kd server whose database is not on disk, and a
// vt or vq server when the path contains a '/' without starting with "//". Remote kd servers are
// kept, as their disks cannot be tested here.
bool skip(const sqlhent* e, const char* path) {
  bool nonempty = path != nullptr && path[0] != '\0';
  if (islocalkd(e) && nonempty && !dbexists(path)) return true;
  return kind_vtvq(e) && nonempty && strchr(path, '/') != nullptr && strncmp(path, "//", 2) != 0;
}

// Resolves the database of a kd server on this machine: 0, -25558 (the
// database lies on a host that is not in the directory) or another error.
int dbdir(const sqlhent* e, const char* db, sqlhent* work, char* dir) {
  *work = *e;
  char name[kDbMax + 1];
  put(name, sizeof name, db);
  lower_last(name);
  char host[257] = {0};
  if (osdbdir(name, dir, static_cast<int>(kDbMax + 1), host, sizeof host) != 0) return -1;
  // An empty host, or one equal to the entry's host or server name, means the database belongs to
  // this server, so work stays a copy of e.
  if (host[0] == '\0' || strcmp(host, e->host) == 0 || strcmp(host, e->name) == 0) return 0;
  // The database lies elsewhere, so work is replaced by that host's directory entry and the target
  // will lead there.
  int rc = service1(1, host, work);
  if (rc == SH_NOTFOUND) {
    put(work->name, sizeof work->name, host);
    return E_OTHERHOST;
  }
  return rc;
}

// The pointers must be null or come from the pool. Everything is zero afterwards, so clearing a
// target twice does no harm.
void clear_target(nstarget* t) {
  pool_free(t->server);
  pool_free(t->dbpath);
  pool_free(t->address);
  pool_free(t->user);
  pool_free(t->password, true);
  explicit_bzero(t, sizeof *t);
}

// Adds one target for entry e. server: the named server ("" none); db null:
// no database.
int addentry(const sqlhent* e, const char* db, const nslogin* login, nslist* list,
             const char* server, int32_t preset) {
  if (list->count < 0 || list->count >= NS_MAXTARGETS) return -1;
  sqlhent work = *e;
  char path[kDbMax + 1] = {0};
  // Only a local kd entry with no named server has its database resolved on disk, and this may
  // exchange the whole entry in work. From here on work, not e, describes the target.
  if (server[0] == '\0' && db != nullptr && islocalkd(e)) {
    int rc = dbdir(e, db, &work, path);
    if (rc == E_OTHERHOST)
      preset = E_OTHERHOST;
    else if (rc != 0)
      return rc;
  } else if (db != nullptr) {
    put(path, sizeof path, db);
  }
  size_t pl = strlen(path);
  // Removes one trailing '/', so "/a/b/" becomes "/a/b"; the length test keeps the root "/"
  // intact.
  if (pl > 1 && path[pl - 1] == '/') path[pl - 1] = '\0';

  nstarget* t = &list->t[list->count];
  clear_target(t);
  t->preset = preset;
  put(t->kind, sizeof t->kind, work.kind);
  put(t->transport, sizeof t->transport, isgateway(&work) || islocalpipe(&work) ? "ipcpip" : work.transport);
  // The options must be read before login_of, which decides about the stored login from their
  // flags.
  int rc = sh_options(&work, &t->options);
  if (rc == 0) {
    t->server = pool_strdup(work.name);
    t->dbpath = pool_strdup(path);
    if (t->server == nullptr || t->dbpath == nullptr) rc = E_NOMEM;
  }
  // A target with a preset error keeps its server name, path and options but gets no address or
  // login, as there is nothing to connect to.
  if (rc == 0 && preset == 0) {
    rc = address_of(&work, t);
    if (rc == 0) rc = login_of(work.name, login, t);
  }
  if (rc != 0) {
    // The slot is not counted yet, so ns_freelist would not reach it; its texts have to be
    // released here.
    clear_target(t);
    return rc;
  }
  ++list->count;
  return 0;
}

int addlist(const sqlhlist* entries, const char* db, const nslogin* login, nslist* list,
            const char* server, int32_t preset) {
  if (entries == nullptr) return -1;
  const sqlhnode* n = entries->first;
  for (int i = 0; i < entries->count; ++i, n = n->next) {
    // A chain shorter than its count is treated as an error here, whereas addfiltered simply stops
    // at its end.
    if (n == nullptr) return -1;
    if (int rc = addentry(&n->ent, db, login, list, server, preset); rc != 0) return rc;
  }
  return 0;
}

int addfiltered(const char* path, const sqlhlist* entries, const nslogin* login, nslist* list,
                int32_t preset) {
  const sqlhnode* n = entries->first;
  for (int i = 0; i < entries->count && n != nullptr; ++i, n = n->next) {
    if (skip(&n->ent, path)) continue;
    // The empty server name makes addentry resolve the path when the entry is a local kd server.
    if (int rc = addentry(&n->ent, path, login, list, "", preset); rc != 0) return rc;
  }
  return 0;
}

int dbpath(const char* db, const sqlhlist* defaults, const nslogin* login, nslist* list,
           sqlhlist* own) {
  const char* text = envget("DBPATH");
  sqlhent none;
  memset(&none, 0, sizeof none);
  // Creates one node that is reused for each DBPATH element naming a server. It belongs to own,
  // which lookup releases.
  if (int rc = sh_listof(&none, own); rc != 0) return -1;
  if (text == nullptr) return 0;
  const char* p = text;
  // The search ends quietly at a full target list or after kMaxElems elements; targets found so
  // far are kept.
  for (int taken = 0; list->count < NS_MAXTARGETS && *p != '\0' && taken < kMaxElems; ++taken) {
    const char* colon = strchr(p, ':');
    size_t len = colon != nullptr ? static_cast<size_t>(colon - p) : strlen(p);
    if (len >= kDbMax) return E_DBPATH;
    char elem[kDbMax];
    memcpy(elem, p, len);
    elem[len] = '\0';
    p = colon != nullptr ? colon + 1 : p + len;

    char server[kServerMax + 1];
    char dir[kDbMax + 1];
    // "//srv1/data" gives server "srv1" and directory "/data", so database db is sought as
    // "/data/db". An empty element, as between two colons, gives neither and searches the plain
    // name on the default server's entries.
    if (int rc = ns_slashform(elem, server, dir); rc != 0) return rc;
    std::string path;
    if (dir[0] != '\0') {
      path = dir;
      if (path.back() != '/') path += '/';
    }
    path += db;
    if (path.size() > kDbMax) return E_DBPATH;

    int rc;
    if (server[0] == '\0') {
      rc = addfiltered(path.c_str(), defaults, login, list, 0);
    } else {
      sqlhent e;
      rc = service1(1, server, &e);
      if (rc == 0 && strcmp(e.protocol, "group") != 0) {
        own->first->ent = e;
        rc = addfiltered(path.c_str(), own, login, list, 0);
      } else if (rc == 0) {
        sqlhlist members{0, nullptr};
        rc = sh_group(1, e.name, &e, &members);
        if (rc >= 0) rc = addfiltered(path.c_str(), &members, login, list, 0);
        // Runs after a failed expansion as well, so members already collected are released.
        sh_freelist(&members);
      } else if (rc == SH_NOTFOUND) {
        // An unknown server still gets a target, so its error appears at its place in the order.
        // The zeroed entry has no kind, so skip cannot drop it.
        memset(&own->first->ent, 0, sizeof own->first->ent);
        put(own->first->ent.name, sizeof own->first->ent.name, server);
        rc = addfiltered(path.c_str(), own, login, list, E_DBPATHSRV);
      }
    }
    if (rc < 0) return rc;
  }
  return 0;
}

int explicit_target(nslist* list, const nslogin* login, int32_t preset, const char* text) {
  nstarget* t = &list->t[0];
  clear_target(t);
  t->preset = preset;
  std::string items[4];
  int n = 0;
  for (const char* p = text; *p != '\0' && n < 4;) {
    const char* bar = strchr(p, '|');
    size_t len = bar != nullptr ? static_cast<size_t>(bar - p) : strlen(p);
    // Empty pieces are passed over and not counted, so "h||s|p" is read like "h|s|p". Scanning
    // stops once four pieces are filled.
    if (len > 0) items[n++].assign(p, len);
    if (bar == nullptr) break;
    p = bar + 1;
  }
  const std::string& host = items[0];
  const std::string& service = items[1];
  const std::string& proto = items[2];
  const std::string& opts = items[3];
  int rc = 0;
  if (host.size() > 256 || service.size() > 128 || proto.size() > 16 || opts.size() > 20) rc = -1;
  // The host doubles as the server name, so login_of's limit of 18 characters applies to it. The
  // options are still zero at this point, so the stored login is not offered; only the hook can
  // replace the login of the request.
  if (rc == 0) rc = login_of(host.c_str(), login, t);
  if (rc == 0 && (host.empty() || service.empty() || proto.empty())) rc = -1;
  if (rc == 0) {
    t->server = pool_strdup(host.c_str());
    t->dbpath = pool_strdup("");
    // The transport is the protocol's transport part (its last six
    // characters), as for a directory entry's protocol.
    put(t->transport, sizeof t->transport, proto.size() > 6 ? proto.c_str() + proto.size() - 6 : proto.c_str());
    // The address keeps the protocol in full, unlike the transport field: "kdipcpip" stays whole
    // here while the transport is "ipcpip".
    std::string a = host + "|" + service + "|" + proto;
    t->address = pool_strdup(a.c_str());
    t->addrkind = 1;
    if (t->server == nullptr || t->dbpath == nullptr || t->address == nullptr) rc = E_NOMEM;
  }
  if (rc == 0 && !opts.empty())
    rc = sh_optstext(opts.c_str(), proto.size() >= 2 ? proto.c_str() + 2 : "", &t->options);
  if (rc != 0) {
    clear_target(t);
    return rc;
  }
  list->count = 1;
  return 0;
}

int lookup(int nodbpath, const nslogin* login, const nsspec* spec, nslist* list, char* errsrv) {
  nslogin own{};
  char ownuser[kServerMax + 1];
  // Without a usable login the operating system's user name stands in, without a password. own
  // points into this stack frame, which is enough because login_of copies the texts.
  if (login->kind == 0 || login->user == nullptr) {
    if (drv_username(ownuser, sizeof ownuser) != 0 || ownuser[0] == '\0') return E_NOUSER;
    own.kind = 1;
    own.user = ownuser;
    own.password = nullptr;
    login = &own;
  }
  char server[kServerMax + 1] = {0};
  char db[kDbMax + 1] = {0};
  if (spec->kind == NS_DBNAME) {
    if (int rc = ns_splitname(spec->text, server, db); rc != 0) return rc;
  }
  // An explicit target needs no directory, so this leaves before one is opened.
  if (spec->kind == NS_EXPLICIT) return explicit_target(list, login, 0, spec->text);

  // Stored before the directory is searched, so that ns_lookup can name the server when it is not
  // found. The size 19 is that of the caller's buffer.
  put(errsrv, 19, server);
  int dir = sh_opendir();
  struct Close {
    int d;
    ~Close() { sh_closedir(d); }
  } close_dir{dir};
  sqlhent e;
  if (int rc = service1(dir, server, &e); rc != 0) return rc;
  sqlhlist entries{0, nullptr};
  sqlhlist own_dbpath{0, nullptr};
  struct Release {
    sqlhlist& a;
    sqlhlist& b;
    ~Release() {
      sh_freelist(&a);
      sh_freelist(&b);
    }
  } release{entries, own_dbpath};
  // A group is replaced by its members, each of which becomes a target; any other entry forms a
  // list of one.
  if (strcmp(e.protocol, "group") == 0) {
    int rc = sh_group(dir, e.name, &e, &entries);
    if (rc < 0) return rc;
  } else if (sh_listof(&e, &entries) != 0) {
    return -1;
  }
  // For vt and vq servers "//srv/db" was split into "srv" and "/db"; the slash is only a separator
  // here, so the name becomes "db". With a further slash, as in "/a/b", it is a real path and
  // stays.
  if (spec->kind == NS_DBNAME && strncmp(spec->text, "//", 2) == 0 && kind_vtvq(&e) && db[0] == '/' &&
      strchr(db + 1, '/') == nullptr)
    memmove(db, db + 1, strlen(db));

  // A null database tells addentry to leave the path empty and to skip the resolution on disk.
  if ((server[0] != '\0' && db[0] == '\0') || spec->kind == NS_DEFAULT)
    return addlist(&entries, nullptr, login, list, server, 0);
  if (nodbpath == 1) return addlist(&entries, db, login, list, server, 0);
  int rc = addlist(&entries, db, login, list, server, 0);
  // DBPATH is searched only when no server was named, and its targets come after the default
  // server's own, so those are tried first.
  if (rc == 0 && server[0] == '\0') rc = dbpath(db, &entries, login, list, &own_dbpath);
  return rc;
}

}  // namespace

// Splits "stores@srv1" into database "stores" and server "srv1"; without an '@' the slash form is
// tried. server must hold 19 bytes and db 129.
int ns_splitname(const char* text, char* server, char* db) {
  server[0] = '\0';
  db[0] = '\0';
  if (text == nullptr || text[0] == '\0') return 0;
  int err = 0;
  long at = find_at(text, &err);
  if (at < 0) return err == -1 ? ns_slashform(text, server, db) : E_DBNAME;
  if (static_cast<size_t>(at) > kDbMax) {
    memcpy(db, text, kDbMax);
    db[kDbMax] = '\0';
    return E_DBNAME;
  }
  memcpy(db, text, static_cast<size_t>(at));
  db[at] = '\0';
  if (!copy_word(text + at + 1, server, kServerMax + 1)) return E_DBNAME;
  return 0;
}

int ns_slashform(const char* text, char* server, char* db) {
  server[0] = '\0';
  db[0] = '\0';
  if (text == nullptr) return 0;
  if (strncmp(text, "//", 2) == 0) {
    const char* s = text + 2;
    const char* slash = strchr(s, '/');
    size_t n = slash != nullptr ? static_cast<size_t>(slash - s) : strlen(s);
    if (n > kServerMax) return E_SRVNAME;
    memcpy(server, s, n);
    server[n] = '\0';
    // The database keeps its leading '/': "//srv/dir/db" gives "/dir/db". With "//srv" alone it
    // stays empty.
    if (slash != nullptr && !copy_word(slash, db, kDbMax + 1)) return E_DBNAME;
    return 0;
  }
  // The whole text is measured, including anything after white space, so the copy below cannot
  // overflow.
  if (strlen(text) > kDbMax) return E_DBNAME;
  copy_word(text, db, kDbMax + 1);
  return 0;
}

// Releases the contents only; the target structure remains the caller's and can be filled again.
void ns_freetarget(nstarget* t) {
  if (t != nullptr) clear_target(t);
}

void ns_freelist(nslist* list) {
  if (list == nullptr) return;
  // A count out of range is clamped so that the loop stays within the array.
  int n = list->count < 0 ? 0 : list->count > NS_MAXTARGETS ? NS_MAXTARGETS : list->count;
  for (int i = 0; i < n; ++i) clear_target(&list->t[i]);
  osfree(kPool, list);
}

int ns_init(asfctl*, int32_t) { return 0; }
int ns_term(asfctl*, void*) { return 0; }

int ns_lookup(asfctl* ctl, int nodbpath, const nslogin* login, const nsspec* spec, nslist** out) {
  if (ctl == nullptr) return -1;
  ctl->oserr = 0;
  ctl->errstr[0] = '\0';
  if (out != nullptr) *out = nullptr;
  bool ok = login != nullptr && spec != nullptr && out != nullptr && (login->kind == 0 || login->kind == 1);
  if (ok) {
    if (spec->kind == NS_EXPLICIT || spec->kind == NS_DBNAME)
      ok = spec->text != nullptr && spec->text[0] != '\0';
    else
      ok = spec->kind == NS_DEFAULT_ALL || spec->kind == NS_DEFAULT;
  }
  if (!ok) {
    ctl->asfcode = E_BADARG;
    return -1;
  }
  auto* list = static_cast<nslist*>(osalloc(kPool, sizeof(nslist)));
  if (list == nullptr) {
    ctl->asfcode = E_NOMEM;
    return -1;
  }
  // The text belongs to the thread, so one left by an earlier lookup must not explain this one.
  refusal.clear();
  char errsrv[kServerMax + 1] = {0};
  int rc;
  // String operations inside can throw when memory runs out; nothing may leave this function but a
  // code.
  try {
    rc = lookup(nodbpath, login, spec, list, errsrv);
  } catch (...) {
    rc = E_NOMEM;
  }
  if (rc == -1) rc = E_FAILED;
  if (rc != 0) {
    // All or nothing: targets added before the error are released too, and *out stays null.
    ns_freelist(list);
    ctl->asfcode = rc;
    if (rc == SH_NOTFOUND) put(ctl->errstr, sizeof ctl->errstr, errsrv);
    else if (rc == E_FAILED && !refusal.empty()) put(ctl->errstr, sizeof ctl->errstr, refusal.c_str());
    return -1;
  }
  // Ownership passes to the caller, who releases the list with ns_freelist.
  ctl->asfcode = 0;
  *out = list;
  return 0;
}

}  // namespace qvr::asf
