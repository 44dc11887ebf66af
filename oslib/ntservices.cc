// Service wrappers of the OS layer that the runtime keeps but does not call.
// Their Windows calls have POSIX stand-ins here; texts are put together with
// fixed formats only.
#include "oslib/ntservices.h"

#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <string>

#include "oslib/oslib.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/fieldcopy.h"

// Maps error codes, converts and formats text, and wraps process, file, time and memory calls
// behind small functions that mostly report failure by their return value. Most of them stand
// alone and keep no state between calls. The directory search is the exception: nt_findfirst opens
// a handle, nt_findnext advances it through the shared helper next_match, and nt_findclose must
// end it. The configuration copy builds a temporary file beside its target and renames it only
// when complete.
int nt_maperror(int w32) {
  switch (w32) {
    case 2: case 3: case 20: case 55: case 161: case 267: return ENOENT;
    case 5: case 32: case 33: case 65: return EACCES;
    case 6: return EBADF;
    case 8: case 14: case 1453: case 1454: return ENOMEM;
    case 38: return ENXIO;
    case 54: case 148: return EBUSY;
    case 110: case 995: case 996: case 1117: return EIO;
    case 111: return ENAMETOOLONG;
    case 183: return EEXIST;
    case 997: return EINPROGRESS;
    case 1455: return E2BIG;
    case 1784: return EFAULT;
    default: return 0;
  }
}

int nt_crlf(char* text, int size) {
  if (text == nullptr || size < 1) return -1;
  size_t room = static_cast<size_t>(size) - 1;
  // The scan stops at size - 1 bytes, so a text without a NUL is never read past its buffer.
  size_t n = strnlen(text, room);
  size_t lfs = 0;
  for (size_t i = 0; i < n; i++)
    if (text[i] == '\n') lfs++;
  size_t total = n + lfs;
  if (total > room) total = room;
  // Built in a work area, then copied back: a small one on the stack, a
  // larger one allocated.
  char local[1024];
  char* work = local;
  // The work area is obtained before text is touched, so a failed allocation leaves it unchanged.
  // A total of 1023 still fits the stack with its NUL; 1024 is allocated.
  if (total + 1 > sizeof local) {
    work = static_cast<char*>(cx_malloc(total + 1));
    if (work == nullptr) return -1;
  }
  size_t o = 0;
  for (size_t i = 0; i < n && o < total; i++) {
    if (text[i] == '\n') {
      work[o++] = '\r';
      // The cut can fall between the two characters. With size 6, "a\nb\n" wants 6 bytes but has
      // room for 5, so it ends in a lone carriage return.
      if (o == total) break;
    }
    work[o++] = text[i];
  }
  memcpy(text, work, o);
  text[o] = '\0';
  if (work != local) cx_free(work);
  return static_cast<int>(o);
}

int nt_sysmsgtext(const char* user, int msgid, char* out, const char* command, int size,
                  const char* prefix, const char* fallback, const char* suffix) {
  if (user == nullptr || user[0] == '\0' || out == nullptr || size < 1) return 0;
  auto text = [](const char* t) { return t != nullptr ? t : ""; };
  char sys[256];
  // This form of strerror_r may return a text of its own and leave sys unused, so only the
  // returned pointer is read.
  const char* s = strerror_r(msgid, sys, sizeof sys);
  // The 20 covers the 16 fixed characters of the format and the NUL, with 3 to spare.
  size_t need = strlen(text(prefix)) + strlen(text(command)) + strlen(user) + strlen(text(suffix)) +
                strlen(s) + 20;
  if (need <= static_cast<size_t>(size)) {
    snprintf(out, static_cast<size_t>(size), "%sUser:%s,Command:%s. %s%s", text(prefix), user,
             text(command), text(suffix), s);
  } else {
    snprintf(out, static_cast<size_t>(size), "%s", text(fallback));
  }
  return 1;
}

namespace {

// Closes a descriptor when the scope ends.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Writes all n bytes; false on a write error.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    // A write may take only part of the data, so the loop moves on by what was taken and repeats a
    // call that a signal interrupted.
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int nt_confcopy() {
  const char* dir = getenv("QUORVANTDIR");
  const char* server = getenv("QUORVANTSERVER");
  if (dir == nullptr || server == nullptr || dir[0] == '\0' || server[0] == '\0') return 0;
  // The server name becomes a file name: one component, nothing hidden.
  if (strchr(server, '/') != nullptr || server[0] == '.') return 0;
  std::string etc = std::string(dir) + "/etc/";
  std::string from = etc + server;
  std::string to = etc + ".conf." + server;
  // With directory "/opt/q" and server "main", this is "/opt/q/etc/.conf.main.new". It must share
  // the target's directory, because rename works only within one file system.
  std::string tmp = to + ".new";
  Fd in;
  in.fd = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in.fd < 0) return 0;
  Fd out;
  // Removes what an interrupted run left behind; O_EXCL below would otherwise fail on it.
  unlink(tmp.c_str());
  out.fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out.fd < 0) return 0;
  char buf[4096];
  for (;;) {
    ssize_t r = read(in.fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    // At end of file r is 0: write_all then writes nothing and returns true, and the loop ends
    // below.
    if (r < 0 || !write_all(out.fd, buf, static_cast<size_t>(r))) {
      unlink(tmp.c_str());
      return 0;
    }
    if (r == 0) break;
  }
  if (fsync(out.fd) != 0 || close(out.fd) != 0) {
    out.fd = -1;
    unlink(tmp.c_str());
    return 0;
  }
  out.fd = -1;
  // The contents were synced before this step, and the rename swaps the name in one step, so a
  // reader opens either the old file or the complete new one.
  if (rename(tmp.c_str(), to.c_str()) != 0) {
    unlink(tmp.c_str());
    return 0;
  }
  return 1;
}

int nt_threadtimes(int32_t out[2]) {
  if (out == nullptr) return -1;
  struct rusage ru {};
  if (getrusage(RUSAGE_THREAD, &ru) != 0) return -1;
  // Times in 100-ns units, shifted right by 16 bits and scaled to ticks of
  // 1/60 second.
  auto ticks = [](const timeval& tv) {
    // One second is 10000000 units; the shift leaves 152, and the scale gives 59.77, stored as 59.
    // Both steps round down, so short times can read as 0.
    uint64_t units = static_cast<uint64_t>(tv.tv_sec) * 10000000u + static_cast<uint64_t>(tv.tv_usec) * 10u;
    return static_cast<int32_t>(static_cast<double>(units >> 16) * 0.3932159264285);
  };
  out[0] = ticks(ru.ru_utime);
  out[1] = ticks(ru.ru_stime);
  return 0;
}

int32_t nt_increment(int32_t* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
int32_t nt_decrement(int32_t* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }

void nt_sleepms(int ms) {
  if (ms <= 0) return;
  struct timespec ts {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // On an interruption nanosleep stores the time left in ts, so the next round sleeps only for the
  // rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int nt_lasterror() { return errno; }

int32_t* nt_clear(int32_t* p) {
  if (p != nullptr) *p = 0;
  return p;
}

int nt_stub1() { return 0; }
int nt_stub2() { return 0; }

void* nt_alloc(size_t n) { return cx_malloc(n); }
void nt_free(void* p) { cx_free(p); }

int nt_username(char* buf, int size) {
  if (buf == nullptr || size < 1) return 0;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char work[1024];
  // Looks up the effective user, not the login name or an environment variable. An entry too large
  // for work also gives 0.
  if (getpwuid_r(geteuid(), &pw, work, sizeof work, &found) != 0 || found == nullptr) return 0;
  size_t n = strlen(found->pw_name);
  if (n + 1 > static_cast<size_t>(size)) return 0;
  memcpy(buf, found->pw_name, n + 1);
  return static_cast<int>(n);
}

int nt_temppath(char* buf, int size) {
  const char* t = getenv("TMPDIR");
  std::string dir = t != nullptr && t[0] == '/' ? t : "/tmp";
  if (dir.back() != '/') dir += '/';
  // For "/var/tmp/" a size of 9 returns 10 and writes nothing, while 10 returns 9. A negative size
  // counts as 0, and a null buf asks for the size needed.
  if (buf == nullptr || dir.size() + 1 > static_cast<size_t>(size < 0 ? 0 : size))
    return static_cast<int>(dir.size() + 1);
  memcpy(buf, dir.c_str(), dir.size() + 1);
  return static_cast<int>(dir.size());
}

int nt_curdir(char* buf, int size) {
  if (buf == nullptr || size < 1) return 0;
  if (getcwd(buf, static_cast<size_t>(size)) == nullptr) return 0;
  return static_cast<int>(strlen(buf));
}

void nt_exitprocess(int code) {
  // The hook runs first, so what it prints through stdio is still flushed.
  osexithook();
  fflush(nullptr);
  exit(code);
}

// Owns the open directory. The path is kept because readdir gives bare names, which lstat could
// not find from another current directory. Its strings need new and delete, not cx_malloc and
// cx_free.
struct nt_findhandle {
  DIR* dir;
  std::string dirpath;
  std::string pattern;
};

namespace {

// The next entry of h that matches its pattern, into out: true, or false
// at the end.
bool next_match(nt_findhandle* h, nt_finddata* out) {
  while (struct dirent* e = readdir(h->dir)) {
    // FNM_PERIOD makes a leading dot match only a dot in the pattern, so "*" skips ".", ".." and
    // hidden files.
    if (fnmatch(h->pattern.c_str(), e->d_name, FNM_PERIOD) != 0) continue;
    qvr::copy_field(out->name, sizeof out->name, e->d_name);
    struct stat st {};
    std::string full = h->dirpath + "/" + e->d_name;
    // lstat does not follow links, so a link to a directory gives 0, as does an entry that has
    // vanished meanwhile.
    out->isdir = lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
    return true;
  }
  return false;
}

}  // namespace

nt_findhandle* nt_findfirst(const char* path, nt_finddata* out) {
  if (path == nullptr || out == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const char* slash = strrchr(path, '/');
  std::string dir = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
  const char* pat = slash == nullptr ? path : slash + 1;
  std::string pattern(*pat != '\0' ? pat : "*");
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return nullptr;
  auto* h = new (std::nothrow) nt_findhandle{d, dir, pattern};
  if (h == nullptr) {
    closedir(d);
    errno = ENOMEM;
    return nullptr;
  }
  if (!next_match(h, out)) {
    nt_findclose(h);
    // Set after the close, since closedir may change errno.
    errno = ENOENT;
    return nullptr;
  }
  return h;
}

int nt_findnext(nt_findhandle* h, nt_finddata* out) {
  if (h == nullptr || out == nullptr) {
    errno = EINVAL;
    return 0;
  }
  if (next_match(h, out)) return 1;
  // The handle stays open at the end of the search; the caller still has to pass it to
  // nt_findclose.
  errno = ENOENT;
  return 0;
}

void nt_findclose(nt_findhandle* h) {
  if (h == nullptr) return;
  closedir(h->dir);
  delete h;
}
