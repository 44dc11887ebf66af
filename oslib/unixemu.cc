// Unix services for the runtime and its transport: user and group ids, the
// password record of the user the process runs as, temporary names, mutex and
// memory wrappers, sleeping, case-shifting wrappers that report through the
// OS status word, and the version option.
#include <errno.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <new>
#include <mutex>
#include <vector>

#include "common/forklock.h"
#include "oslib/oslib.h"
#include "oslib/osstatus.h"
#include "platform/names.h"
#include "platform/thread.h"
#include "runtime/text/bytes.h"
#include "runtime/core/cxlib.h"

namespace {

using Locked = std::lock_guard<qvr::ProcessLock>;

constexpr size_t kUserNameSize = 260;
constexpr size_t kHomeDirSize = 256;

// The password record and its buffers. Rebuilt at every request; a field is
// written only when its value changes, so readers that hold the record while
// another thread rebuilds it see the same bytes.
qvr::ProcessLock pw_lock(qvr::kRankOslib + 10);
char pw_name_buf[kUserNameSize];
char pw_dir_buf[kHomeDirSize];
char pw_empty[1] = "";
char pw_gecos_buf[] = "Quorvant User";
ospasswd pw_record = {pw_name_buf, pw_empty, 0, 0, 0, pw_empty, pw_gecos_buf, pw_dir_buf, pw_empty};

// The home directory of the effective user from the password database, else
// HOME, else "/". Writes it to out (cap bytes) or, when it does not fit, the
// empty text.
void home_dir(char* out, size_t cap) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> work;
  const char* dir = nullptr;
  try {
    work.resize(hint > 0 ? static_cast<size_t>(hint) : 4096);
    passwd pw{};
    passwd* found = nullptr;
    for (;;) {
      int rc = getpwuid_r(geteuid(), &pw, work.data(), work.size(), &found);
      if (rc == ERANGE && work.size() < (1u << 20)) {
        work.resize(work.size() * 2);
        continue;
      }
      if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0')
        dir = found->pw_dir;
      break;
    }
  } catch (const std::bad_alloc&) {
    dir = nullptr;
  }
  if (dir == nullptr) dir = cx_secure_getenv("HOME");
  if (dir == nullptr || dir[0] == '\0') dir = "/";
  size_t n = cx_strlen(dir);
  if (n >= cap) n = 0;
  cx_memcpy(out, dir, n);
  out[n] = '\0';
}

// Writes text into buf only when it differs.
void set_text(char* buf, const char* text) {
  if (cx_strcmp(buf, text) != 0) cx_strcpy(buf, text);
}

void rebuild_record() {
  char name[kUserNameSize];
  if (qvr::plat::user_name(name, sizeof name) < 0) cx_strcpy(name, "Quorvant");
  char dir[kHomeDirSize];
  home_dir(dir, sizeof dir);
  uint32_t uid = static_cast<uint32_t>(getuid());
  uint32_t gid = static_cast<uint32_t>(getgid());
  Locked g(pw_lock);
  set_text(pw_name_buf, name);
  set_text(pw_dir_buf, dir);
  if (pw_record.pw_uid != uid) pw_record.pw_uid = uid;
  if (pw_record.pw_gid != gid) pw_record.pw_gid = gid;
}

}  // namespace

int osgetuid() { return static_cast<int>(getuid()); }
int osgetgid() { return static_cast<int>(getgid()); }
int oschown(const char*, int, int) { return 0; }
void* ossigstub(int) { return nullptr; }
int osverifypw(const char*, int, const char*, int*) { return 1; }
void osreleaseuser(int) {}
void osexithook() {}

int rt_sqgetuser() {
  rebuild_record();
  return 1;
}

ospasswd* ospwrecord() { return &pw_record; }

ospasswd* pwbyname(const char* name) {
  if (name == nullptr) return nullptr;
  rebuild_record();
  return cx_stricmp(name, pw_record.pw_name) == 0 ? &pw_record : nullptr;
}

ospasswd* pwbyuid(int id) {
  rebuild_record();
  return static_cast<uint32_t>(id) == pw_record.pw_uid ? &pw_record : nullptr;
}

char* rt_rmktemp(char* tmpl) {
  if (tmpl == nullptr) return nullptr;
  char* base = cx_strrchr(tmpl, '/');
  base = base == nullptr ? tmpl : base + 1;

  // The letters: the first run of 'N's of the last component.
  char* letters = cx_strchr(base, 'N');
  int nletters = 0;
  if (letters != nullptr) {
    while (letters[nletters] == 'N') letters[nletters++] = 'a';
  }
  // The digits: the first run of 'X's after the letters.
  char* digits = cx_strchr(letters != nullptr ? letters + nletters : base, 'X');
  if (digits != nullptr) {
    int ndigits = 0;
    while (digits[ndigits] == 'X') ndigits++;
    unsigned long pid = static_cast<unsigned long>(cx_getpid());
    for (int i = ndigits - 1; i >= 0; i--) {
      digits[i] = static_cast<char>('0' + pid % 10);
      pid /= 10;
    }
  }
  // Count on through the first two letters while the name is taken. With a
  // single letter it counts alone; without letters a taken name is the end.
  int counted = nletters < 2 ? nletters : 2;
  while (cx_access(tmpl, F_OK) == 0) {
    if (counted == 0) return nullptr;
    char& last = letters[counted - 1];
    if (last != 'z') {
      last++;
    } else if (counted == 2 && letters[0] != 'z') {
      last = 'a';
      letters[0]++;
    } else {
      return nullptr;
    }
  }
  return tmpl;
}

struct osmtx {
  pthread_mutex_t m;
};

int osmtxcreate(osmtx** out, const char*, int) {
  if (out == nullptr) return -1;
  osmtx* m = static_cast<osmtx*>(cx_malloc(sizeof(osmtx)));
  if (m == nullptr) return -1;
  pthread_mutexattr_t a;
  if (pthread_mutexattr_init(&a) != 0) {
    cx_free(m);
    return -1;
  }
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(&m->m, &a);
  pthread_mutexattr_destroy(&a);
  if (rc != 0) {
    cx_free(m);
    return -1;
  }
  *out = m;
  return 0;
}

int osmtxfree(osmtx* m) {
  if (m == nullptr) return -1;
  int rc = pthread_mutex_destroy(&m->m);
  cx_free(m);
  return rc == 0 ? 0 : -1;
}

// An abandoned mutex is owned by the caller once the lock returns; callers
// take -1 as "not locked" and would never release it, so it is made
// consistent and released again before -1 is reported.
int osmtxlock(osmtx* m) {
  if (m == nullptr) return -1;
  int rc = pthread_mutex_lock(&m->m);
  if (rc == 0) return 0;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&m->m);
    pthread_mutex_unlock(&m->m);
  }
  return -1;
}

int osmtxunlock(osmtx* m) {
  if (m == nullptr) return -1;
  return pthread_mutex_unlock(&m->m) == 0 ? 0 : -1;
}

int osmtxnop() { return 0; }

void* osalloc(int, size_t size) { return cx_calloc(1, size); }

int osfree(int, void* block) {
  if (block == nullptr) return -1;
  cx_free(block);
  return 0;
}

void ossleep(int seconds) {
  if (seconds <= 0) return;
  constexpr int kMaxSeconds = 4000000;  // keeps the milliseconds in 32 bits
  qvr::plat::sleep_ms(static_cast<uint32_t>(seconds > kMaxSeconds ? kMaxSeconds : seconds) * 1000u);
}

namespace {
int shift_wrapper(char* text, int (*shift)(char*)) {
  if (text == nullptr) {
    osstatus = -7;
    return -1;
  }
  int rc = shift(text);
  if (rc != 0) {
    osstatus = rc;
    return -1;
  }
  osstatus = 0;
  return 0;
}
}  // namespace

int osdownshift(char* text) { return shift_wrapper(text, &rt_rdownshift); }
int osupshift(char* text) { return shift_wrapper(text, &rt_rupshift); }

int ostolower(int c) {
  if (c < 0 || c > 255) return c;
  return (ctclass(c) & CT_UPPER) ? lowertab[c].load(std::memory_order_relaxed) : c;
}

int ostoupper(int c) {
  if (c < 0 || c > 255) return c;
  return (ctclass(c) & CT_LOWER) ? uppertab[c].load(std::memory_order_relaxed) : c;
}

namespace {
// Writes all n bytes to descriptor fd; false when the write fails.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = cx_write(fd, p, n);
    if (w < 0 && *cx_errno() == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
}  // namespace

int rt_sqprvers(int count, const char* option, const char* version) {
  if (count != 2 || option == nullptr) return 0;
  if (cx_strcmp(option, "-V") != 0 && cx_strcmp(option, "-v") != 0) return 0;
  if (version != nullptr) write_all(1, version, cx_strlen(version));
  write_all(1, "\n", 1);
  cx_exit(0);
  return 0;
}
