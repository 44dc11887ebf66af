// The authentication hook and the registry fill of a server's login record.
// The hook opens the authentication module from an absolute path under
// QUORVANTDIR at every call, checks on the open descriptor and on every
// directory above it that nobody but root or this user can change them,
// loads exactly that file, asks its sqlauth entry and releases it again;
// every failure on the way refuses the login.
#include "runtime/conn/auth.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "common/forklock.h"
#include "qvrcfg.h"
#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/env/installdir.h"
#include "runtime/core/tls.h"
#include "qvr/sqlerr.h"

static_assert(sizeof(hostlogin) == QVR_HOSTLOGIN_SIZE);
static_assert(offsetof(hostlogin, host) == 19 && offsetof(hostlogin, user) == 38 &&
              offsetof(hostlogin, password) == 57 && offsetof(hostlogin, askpass) == 76 &&
              offsetof(hostlogin, service) == 78 && offsetof(hostlogin, protocol) == 97 &&
              offsetof(hostlogin, options) == 116);

namespace {

constexpr char kModuleTail[] = "/lib/libvuviride.so";
constexpr int kMachineMax = 255;

// Copies text into a field of size bytes, cut to size-1, rest zeroed.
void put_field(char* field, size_t size, const char* text) {
  size_t n = text == nullptr ? 0 : strnlen(text, size - 1);
  if (n > 0) cx_memcpy(field, text, n);
  cx_memset(field + n, 0, size - n);
}

// Ends every text of the record within its field.
void terminate_fields(hostlogin* r) {
  r->server[sizeof r->server - 1] = '\0';
  r->host[sizeof r->host - 1] = '\0';
  r->user[sizeof r->user - 1] = '\0';
  r->password[sizeof r->password - 1] = '\0';
  r->askpass[sizeof r->askpass - 1] = '\0';
  r->service[sizeof r->service - 1] = '\0';
  r->protocol[sizeof r->protocol - 1] = '\0';
  r->options[sizeof r->options - 1] = '\0';
}

// True when st belongs to root or to this user.
bool owned(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// True when st belongs to root or to this user and neither its group nor
// others may write it.
bool owner_only(const struct stat& st) { return owned(st) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// True for a directory others may write that is root's and sticky (/tmp):
// others can add entries there but never rename or remove one they do not
// own, so the walk may pass through it, judging what it takes from it by
// that entry's own owner.
bool sticky_root(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0; }

// True when the walk may pass through the directory st; *shared says
// whether others may add entries to it.
bool passable(const struct stat& st, bool* shared) {
  *shared = !owner_only(st);
  return !*shared || sticky_root(st);
}

// Joins QUORVANTDIR and the module's place into out (PATH_MAX bytes):
// authwhy::allowed, or nodir when the setting is not an absolute path that
// fits.
qvr::authwhy module_path(char* out) {
  // Without a setting: the installation tree the library sits in.
  const char* dir = qvr::quorvantdir();
  if (dir[0] != '/') return qvr::authwhy::nodir;
  size_t dl = cx_strlen(dir);
  while (dl > 1 && dir[dl - 1] == '/') --dl;
  if (dl + sizeof kModuleTail > PATH_MAX) return qvr::authwhy::nodir;
  cx_memcpy(out, dir, dl);
  cx_memcpy(out + dl, kModuleTail, sizeof kModuleTail);
  return qvr::authwhy::allowed;
}

// Closes a descriptor on every way out of the scope.
class FdGuard {
 public:
  explicit FdGuard(int fd = -1) : fd_(fd) {}
  ~FdGuard() { reset(-1); }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

constexpr int kMaxLinks = 40;

// Puts link (n bytes) in front of the unread rest of the path (rest, which
// points into path): false when the result does not fit.
bool splice_link(char* path, const char* rest, const char* link, size_t n) {
  size_t rl = cx_strlen(rest);
  if (n + 1 + rl + 1 > PATH_MAX) return false;
  memmove(path + n + 1, rest, rl + 1);
  cx_memcpy(path, link, n);
  path[n] = '/';
  return true;
}

// Opens the module at the absolute path for reading and returns its
// descriptor in *out. The path is walked one name at a time from "/", every
// name opened without following links relative to the directory opened
// before it, so what is checked is what is loaded even while someone renames
// directories on the way: each directory, and the module itself, must belong
// to root or to this user and be writable by neither group nor others; the one
// exception is a root-owned sticky directory such as /tmp on the way, whose
// entries are then judged by their own owner. A link is followed only from a
// directory that passed and, in a shared one, only when it is root's or this
// user's; its target is walked the same way. The module's own directory is
// never a shared one. Returns allowed, or missing / unsafe.
qvr::authwhy open_module(const char* module, int* out) {
  *out = -1;
  char path[PATH_MAX];
  cx_memcpy(path, module, cx_strlen(module) + 1);
  FdGuard dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return qvr::authwhy::missing;
  struct stat st;
  if (fstat(dir.get(), &st) != 0) return qvr::authwhy::missing;
  bool shared = false;  // whether others may add entries to dir
  if (!passable(st, &shared)) return qvr::authwhy::unsafe;
  int links = 0;
  char* p = path;
  for (;;) {
    while (*p == '/') ++p;
    if (*p == '\0') return qvr::authwhy::missing;  // the path names a directory
    char* name = p;
    while (*p != '\0' && *p != '/') ++p;
    bool last = true;
    for (const char* q = p; *q != '\0'; ++q) {
      if (*q != '/') {
        last = false;
        break;
      }
    }
    if (*p == '/') *p++ = '\0';
    if (name[0] == '.' && name[1] == '\0') {
      if (last) return qvr::authwhy::missing;
      continue;
    }
    FdGuard node(openat(dir.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (node.get() < 0) return qvr::authwhy::missing;
    if (fstat(node.get(), &st) != 0) return qvr::authwhy::missing;
    if (S_ISLNK(st.st_mode)) {
      // A link someone else put into a shared directory is never followed.
      if (shared && !owned(st)) return qvr::authwhy::unsafe;
      if (++links > kMaxLinks) return qvr::authwhy::missing;
      char target[PATH_MAX];
      ssize_t n = readlinkat(node.get(), "", target, sizeof target);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return qvr::authwhy::missing;
      if (!splice_link(path, p, target, static_cast<size_t>(n))) return qvr::authwhy::missing;
      p = path;
      if (target[0] == '/') {
        dir.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0 || fstat(dir.get(), &st) != 0) return qvr::authwhy::missing;
        if (!passable(st, &shared)) return qvr::authwhy::unsafe;
      }
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) return qvr::authwhy::missing;
      if (!passable(st, &shared)) return qvr::authwhy::unsafe;
      dir.reset(node.release());
      continue;
    }
    if (!S_ISREG(st.st_mode)) return qvr::authwhy::missing;
    // The module's own directory is never one that others may write.
    if (shared) return qvr::authwhy::unsafe;
    // The module itself: opened for reading from the same directory, and
    // checked again on the open descriptor.
    FdGuard file(openat(dir.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return qvr::authwhy::missing;
    struct stat fst;
    if (fstat(file.get(), &fst) != 0 || !S_ISREG(fst.st_mode)) return qvr::authwhy::missing;
    if (fst.st_dev != st.st_dev || fst.st_ino != st.st_ino) return qvr::authwhy::missing;
    if (!owner_only(fst)) return qvr::authwhy::unsafe;
    *out = file.release();
    return qvr::authwhy::allowed;
  }
}

// Loads and releases take turns: the loader serialises them anyway, and the
// turn-taking makes that order visible to the thread checker. Calls into the
// module run concurrently.
qvr::ProcessLock loader_turn(qvr::kRankAuthLoader);

// Releases a module handle on every way out of the scope.
class ModuleGuard {
 public:
  explicit ModuleGuard(void* h) : h_(h) {}
  ~ModuleGuard() {
    if (h_ != nullptr) {
      std::lock_guard<qvr::ProcessLock> turn(loader_turn);
      dlclose(h_);
    }
  }
  ModuleGuard(const ModuleGuard&) = delete;
  ModuleGuard& operator=(const ModuleGuard&) = delete;

 private:
  void* h_;
};

bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

namespace qvr {

void hostlogin_wipe(hostlogin* rec) {
  if (rec != nullptr) explicit_bzero(rec, sizeof *rec);
}

int auth_check(hostlogin* rec, authwhy* why) {
  authwhy dummy;
  if (why == nullptr) why = &dummy;
  if (rec == nullptr) {
    *why = authwhy::badarg;
    return 0;
  }
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) {
    *why = authwhy::nocontext;
    return 0;
  }
  if (ctx->listing != 0) {
    *why = authwhy::listing;
    return 1;
  }
  char path[PATH_MAX];
  *why = module_path(path);
  if (*why != authwhy::allowed) return 0;
  int fd;
  *why = open_module(path, &fd);
  if (*why != authwhy::allowed) return 0;
  FdGuard module(fd);
  // The loader opens the checked file again through its descriptor, never
  // by a name that could have changed since.
  char byfd[sizeof "/proc/self/fd/" + 16];
  snprintf(byfd, sizeof byfd, "/proc/self/fd/%d", fd);
  void* handle;
  void* sym;
  {
    std::lock_guard<qvr::ProcessLock> turn(loader_turn);
    handle = dlopen(byfd, RTLD_NOW | RTLD_LOCAL);
    sym = handle != nullptr ? dlsym(handle, "sqlauth") : nullptr;
  }
  if (handle == nullptr) {
    *why = authwhy::missing;
    return 0;
  }
  ModuleGuard guard(handle);
  if (sym == nullptr) {
    *why = authwhy::noentry;
    return 0;
  }
  sqlauth_fn entry;
  static_assert(sizeof entry == sizeof sym);
  cx_memcpy(&entry, &sym, sizeof entry);
  int answer = entry(rec) != 0 ? 1 : 0;
  terminate_fields(rec);
  *why = answer != 0 ? authwhy::allowed : authwhy::refused;
  return answer;
}

}  // namespace qvr

int sqauthok(hostlogin* rec) { return qvr::auth_check(rec, nullptr); }

int sqhostsreg(int, hostlogin* rec) {
  if (rec == nullptr) return 87;
  char machine[kMachineMax + 1];
  put_field(machine, sizeof machine, envget("QUORVANTSQLHOSTS"));

  QorvSqlHostsRecord entry;
  cx_memset(&entry, 0, sizeof entry);
  put_field(entry.server, sizeof entry.server, rec->server);
  int rc = QorvRegSqlHosts(machine, QVR_REG_READ, QVR_KEY_SQLHOSTS, 1, &entry);
  if (rc != 0) return rc;
  entry.host[sizeof entry.host - 1] = '\0';
  entry.service[sizeof entry.service - 1] = '\0';
  entry.protocol[sizeof entry.protocol - 1] = '\0';

  QorvNetrcRecord login;
  cx_memset(&login, 0, sizeof login);
  put_field(login.host, sizeof login.host, entry.host);
  if (QorvRegNetrc(QVR_REG_READ, &login) != 0) {
    explicit_bzero(&login, sizeof login);
  }
  login.user[sizeof login.user - 1] = '\0';
  login.password[sizeof login.password - 1] = '\0';
  login.askpass[sizeof login.askpass - 1] = '\0';

  put_field(rec->host, sizeof rec->host, entry.host);
  put_field(rec->service, sizeof rec->service, entry.service);
  put_field(rec->protocol, sizeof rec->protocol, entry.protocol);
  put_field(rec->options, sizeof rec->options, "");
  put_field(rec->user, sizeof rec->user, login.user);
  put_field(rec->password, sizeof rec->password, login.password);
  put_field(rec->askpass, sizeof rec->askpass, login.askpass);
  explicit_bzero(&login, sizeof login);
  return 0;
}

int sqnumscan(char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return qvr::sqlerr::kNotANumber;
  for (char* p = *cursor; *p != '\0'; ++p) {
    if (*p == '-' || (*p >= '0' && *p <= '9')) {
      *cursor = p;
      return 0;
    }
  }
  return qvr::sqlerr::kNotANumber;
}

int sqnumparse(char** cursor, int* out) {
  if (cursor == nullptr || *cursor == nullptr || out == nullptr) return qvr::sqlerr::kNotANumber;
  char* p = *cursor;
  while (*p == ' ') ++p;
  if (*p == '\0') {
    *out = INT32_MIN;
    *cursor = p;
    return 0;
  }
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return qvr::sqlerr::kNotANumber;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) return qvr::sqlerr::kIntegerRange;
  }
  if (*p != '\0' && !is_white(*p)) return qvr::sqlerr::kNotANumber;
  *out = static_cast<int>(negative ? -value : value);
  *cursor = p;
  return 0;
}

void* sqhostslist() {
  char machine[kMachineMax + 1];
  put_field(machine, sizeof machine, envget("QUORVANTSQLHOSTS"));
  uint32_t len = 0, count = 0;
  if (QorvRegSqlHostsEnum(machine, QVR_KEY_SQLHOSTS, nullptr, &len, &count) != 0) return nullptr;
  if (len <= 1) return nullptr;  // the final NUL only: no names
  char* names = static_cast<char*>(cx_malloc(len));
  if (names == nullptr) return nullptr;
  uint32_t got = len;
  if (QorvRegSqlHostsEnum(machine, QVR_KEY_SQLHOSTS, names, &got, &count) != 0 || count == 0) {
    cx_free(names);
    return nullptr;
  }
  constexpr size_t kRecord = 96;
  size_t size = 8 + static_cast<size_t>(count) * kRecord;
  unsigned char* block = static_cast<unsigned char*>(cx_zalloc(size));
  if (block == nullptr) {
    cx_free(names);
    return nullptr;
  }
  int32_t n = 0;
  for (uint32_t off = 0; off < got && names[off] != '\0' && static_cast<uint32_t>(n) < count;) {
    size_t l = strnlen(names + off, got - off);
    if (off + l >= got) break;  // a name without its NUL: stop at the end of the list
    put_field(reinterpret_cast<char*>(block + 8 + static_cast<size_t>(n) * kRecord), 19,
              names + off);
    ++n;
    off += static_cast<uint32_t>(l) + 1;
  }
  cx_free(names);
  if (n == 0) {
    cx_free(block);
    return nullptr;
  }
  cx_memcpy(block, &n, sizeof n);
  return block;
}
