// The locator operations and the file-name host variables. Files are opened
// close-on-exec; a file the runtime writes into is never reached through a
// symbolic link, and a file it only reads is never created or truncated.
#include "runtime/blob/locator.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "qvr/sqlerr.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/env/env.h"

namespace qvr::blob {

using namespace qvr::sqlerr;

namespace {

int fail(loc_rec* loc, int code) {
  loc->status = code;
  sqsetcode(code);
  return -1;
}

// An application routine failed with result r.
int failuser(loc_rec* loc, int code, int r) {
  loc->status = code;
  sqseterrtext(code, r, nullptr);
  return -1;
}

// The name of a kind-2 locator as a NUL-terminated copy of its significant
// part, in a buffer of kNameMax + 1 bytes; false when it is empty or too long.
bool namecopy(const char* name, int len, char out[kNameMax + 1]) {
  if (name == nullptr) return false;
  int n = namelen(name, len);
  if (n < 1 || n > kNameMax) return false;
  memcpy(out, name, static_cast<size_t>(n));
  out[n] = '\0';
  return memchr(out, '\0', static_cast<size_t>(n)) == nullptr;
}

// Opens a file the runtime is to write: created with 0600 when missing,
// replaced (truncated) unless appending, never through a symbolic link.
int openwrite(const char* path, bool append) {
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
  if (append) {
    int fd = cx_open(path, flags | O_APPEND);
    if (fd >= 0 || *cx_errno() != ENOENT) return fd;
  }
  return cx_open(path, flags | O_CREAT | O_TRUNC, 0600);
}

int openread(const char* path) { return cx_open(path, O_RDONLY | O_CLOEXEC); }

// Reads up to count bytes, retrying short reads until the end of the file.
ssize_t readfull(int fd, char* buf, int count) {
  ssize_t done = 0;
  while (done < count) {
    ssize_t r = cx_read(fd, buf + done, static_cast<size_t>(count - done));
    if (r < 0) {
      if (*cx_errno() == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}

bool writefull(int fd, const char* data, int count) {
  int done = 0;
  while (done < count) {
    ssize_t r = cx_write(fd, data + done, static_cast<size_t>(count - done));
    if (r < 0) {
      if (*cx_errno() == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    done += static_cast<int>(r);
  }
  return true;
}

// Bytes of the memory buffer still after the cursor.
int64_t memroom(const loc_rec* loc) {
  if (loc->membuf == nullptr || loc->u2.memcur == nullptr || loc->u1.memsize < 0) return 0;
  int64_t used = loc->u2.memcur - loc->membuf;
  if (used < 0 || used > loc->u1.memsize) return 0;
  return loc->u1.memsize - used;
}

}  // namespace

int namelen(const char* name, int limit) {
  if (name == nullptr) return 0;
  size_t n = limit > 0 ? strnlen(name, static_cast<size_t>(limit)) : strnlen(name, kNameMax + 2);
  while (n > 0 && name[n - 1] == ' ') --n;
  return static_cast<int>(n);
}

int locopen(int openword, loc_rec* loc, int dir, int64_t need) {
  loc->status = 0;
  loc->moved = 0;
  switch (loc->kind) {
    case 1: {
      if (dir == kReceive) {
        if ((loc->u3.memflags & 1) && loc->u1.memsize < need) {
          cx_free(loc->membuf);
          loc->membuf = nullptr;
          loc->u3.memflags &= ~1;
          loc->u1.memsize = -1;
        }
        if (loc->u1.memsize == -1) {
          if (need == 0) {
            loc->membuf = nullptr;
            loc->u1.memsize = 0;
            loc->u2.memcur = nullptr;
            return 0;
          }
          if (need > INT32_MAX) {
            loc->indicator = INT32_MAX;
            return fail(loc, kLocTooSmall);
          }
          loc->membuf = static_cast<char*>(cx_malloc(static_cast<size_t>(need)));
          if (loc->membuf == nullptr) return fail(loc, kLocNoMemory);
          loc->u1.memsize = static_cast<int32_t>(need);
          loc->u3.memflags |= 1;
        }
        if ((loc->membuf == nullptr && need > 0) || loc->u1.memsize < need) {
          loc->indicator = need > INT32_MAX ? INT32_MAX : static_cast<int32_t>(need);
          return fail(loc, kLocTooSmall);
        }
      }
      int32_t have = loc->u1.memsize < 0 ? 0 : loc->u1.memsize;
      if (loc->size > 0 && (have < loc->size || loc->membuf == nullptr)) {
        loc->indicator = loc->size;
        return fail(loc, kLocTooSmall);
      }
      loc->u2.memcur = loc->membuf;
      break;
    }
    case 2: {
      char path[kNameMax + 1];
      if (!namecopy(loc->u1.filename, 0, path)) return fail(loc, kFileMissing);
      bool append = dir == kReceive && (loc->modeflags & kModeAppend);
      int fd = dir == kSend ? openread(path) : openwrite(path, append);
      if (fd < 0) return fail(loc, kFileMissing);
      loc->u2.filedesc = fd;
      if (append) {
        off_t end = cx_lseek(fd, 0, SEEK_END);
        loc->u3.filepos = end < 0 ? 0 : static_cast<int32_t>(end > INT32_MAX ? INT32_MAX : end);
      }
      break;
    }
    case 3:
      if (dir == kReceive && (loc->modeflags & kModeAppend)) {
        off_t end = cx_lseek(loc->u2.filedesc, 0, SEEK_END);
        loc->u3.filepos = end < 0 ? 0 : static_cast<int32_t>(end > INT32_MAX ? INT32_MAX : end);
      }
      break;
    case 4: {
      if (loc->openfn == nullptr) return failuser(loc, kLocUserOpen, -1);
      int size = need > INT32_MAX ? INT32_MAX : static_cast<int>(need);
      int r = loc->openfn(loc, dir, size, openword);
      if (r < 0) return failuser(loc, kLocUserOpen, r);
      break;
    }
    default:
      return fail(loc, kLocKind);
  }
  loc->modeflags = (loc->modeflags & ~3) | dir;
  return 0;
}

int locread(loc_rec* loc, char* buf, int count, int* got) {
  loc->status = 0;
  *got = 0;
  if (loc->size != -1) {
    int64_t left = static_cast<int64_t>(loc->size) - loc->moved;
    if (left < 0) left = 0;
    if (count > left) count = static_cast<int>(left);
  }
  if (count <= 0) return 0;
  int n = 0;
  switch (loc->kind) {
    case 1: {
      int64_t room = memroom(loc);
      n = count < room ? count : static_cast<int>(room);
      if (n > 0) {
        memcpy(buf, loc->u2.memcur, static_cast<size_t>(n));
        loc->u2.memcur += n;
      }
      break;
    }
    case 2: case 3: {
      ssize_t r = readfull(loc->u2.filedesc, buf, count);
      if (r < 0) return fail(loc, kFileRead);
      n = static_cast<int>(r);
      break;
    }
    case 4: {
      if (loc->readfn == nullptr) return failuser(loc, kLocUserRead, -1);
      int r = loc->readfn(loc, buf, count);
      if (r < 0) return failuser(loc, kLocUserRead, r);
      // A routine that claims more than it was given room for has written
      // past the buffer or lies; neither can be sent.
      if (r > count) return failuser(loc, kLocUserRead, r);
      n = r;
      break;
    }
    default:
      return fail(loc, kLocKind);
  }
  loc->moved += n;
  *got = n;
  return 0;
}

int locwrite(loc_rec* loc, const char* data, int count) {
  loc->status = 0;
  if (count <= 0) return 0;
  if (loc->size != -1 && static_cast<int64_t>(loc->size) - loc->moved < count) return fail(loc, kLocTooSmall);
  switch (loc->kind) {
    case 1:
      if (memroom(loc) < count) return fail(loc, kLocTooSmall);
      memcpy(loc->u2.memcur, data, static_cast<size_t>(count));
      loc->u2.memcur += count;
      break;
    case 2: case 3:
      if (!writefull(loc->u2.filedesc, data, count)) return fail(loc, kFileWrite);
      break;
    case 4: {
      if (loc->writefn == nullptr) return failuser(loc, kLocUserWrite, -1);
      int r = loc->writefn(loc, const_cast<char*>(data), count);
      if (r < 0) return failuser(loc, kLocUserWrite, r);
      // A routine that takes fewer bytes than given loses the rest.
      if (r != count) return failuser(loc, kLocUserWrite, r);
      break;
    }
    default:
      return fail(loc, kLocKind);
  }
  loc->moved += count;
  return 0;
}

int locclose(loc_rec* loc) {
  loc->status = 0;
  loc->size = loc->moved;
  switch (loc->kind) {
    case 1: case 3:
      return 0;
    case 2: {
      int fd = loc->u2.filedesc;
      loc->u2.filedesc = -1;
      if (fd < 0 || cx_close(fd) != 0) return fail(loc, kFileClose);
      return 0;
    }
    case 4: {
      if (loc->closefn == nullptr) return 0;
      int r = loc->closefn(loc);
      if (r < 0) return failuser(loc, kLocUserClose, r);
      return 0;
    }
    default:
      return fail(loc, kLocKind);
  }
}

int blobfopen(const char* name, int len, bool reading) {
  char path[kNameMax + 1];
  if (!namecopy(name, len, path)) {
    sqsetcode(kFileNameVar);
    return -1;
  }
  int fd = reading ? openread(path) : openwrite(path, false);
  if (fd < 0) {
    sqsetcode(kFileMissing);
    return -1;
  }
  return fd;
}

int blobfclose(int fd) {
  if (fd < 0 || cx_close(fd) != 0) {
    sqsetcode(kFileClose);
    return -1;
  }
  return 0;
}

int blobfread(int fd, char* buf, int count) {
  ssize_t r = readfull(fd, buf, count);
  if (r < 0) {
    sqsetcode(kFileRead);
    return -1;
  }
  return static_cast<int>(r);
}

int blobfwrite(int fd, const char* data, int count) {
  if (count > 0 && !writefull(fd, data, count)) {
    sqsetcode(kFileWrite);
    return -1;
  }
  return 0;
}

}  // namespace qvr::blob

namespace {

constexpr int kSlot = 129;           // bytes of one name in the names area
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";

// Makes the name "dir/tmpNNNXXXXX" in slot and creates it new. The letters
// NNN are varied until a name is free (at most one full round); XXXXX are the
// low digits of the process id. Returns the open descriptor or -1.
int maketemp(const char* dir, char* slot) {
  unsigned pid = static_cast<unsigned>(cx_getpid()) % 100000;
  static unsigned start = 0;
  unsigned first = __atomic_fetch_add(&start, 1, __ATOMIC_RELAXED);
  constexpr unsigned kNames = 26 * 26 * 26;
  for (unsigned k = 0; k < kNames; ++k) {
    unsigned v = (first + k) % kNames;
    char nnn[4] = {kLetters[v / 676], kLetters[(v / 26) % 26], kLetters[v % 26], '\0'};
    cx_sprintf(slot, "%s/tmp%s%05u", dir, nnn, pid);
    int fd = cx_open(slot, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (*cx_errno() != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

extern "C" int loctmpcreate(loc_rec* locs, int count, char* names) {
  if (count <= 0) return 0;
  if (locs == nullptr || names == nullptr) return -1;
  const char* dir = envget("DBTEMP");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  // Room for "/tmp" + 3 letters + 5 digits and the NUL behind the directory.
  if (strlen(dir) > kSlot - 1 - 12) return -1;
  for (int i = 0; i < count; ++i) {
    char* slot = names + static_cast<ptrdiff_t>(i) * kSlot;
    int fd = maketemp(dir, slot);
    if (fd < 0) return -1;
    locs[i].u1.filename = slot;
    locs[i].u2.filedesc = -1;
    cx_close(fd);
  }
  return 0;
}
