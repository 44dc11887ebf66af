// A scratch registry for the fuzz targets: a private directory (under
// /dev/shm when there is one, else /tmp) that QVR_REGISTRY names, removed
// when the target exits, and a writer that replaces a hive file in it; and
// the growth callback and field reader of the environment-block targets.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "common/hexdigit.h"

namespace fuzzreg {

inline std::string& dir() {
  static std::string d;
  return d;
}

// Removes every file of the scratch directory (it holds no subdirectories
// but machines/, which the targets never make) and the directory itself.
inline void remove_dir() {
  if (dir().empty()) return;
  if (DIR* d = opendir(dir().c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
        unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
  }
  rmdir(dir().c_str());
}

// Makes the directory and points QVR_REGISTRY at it; false when it cannot.
inline bool make_dir(const char* tag) {
  struct stat st;
  std::string base = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/qvr-" + tag + "-fuzz-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return false;
  dir() = tmpl;
  setenv("QVR_REGISTRY", dir().c_str(), 1);
  atexit(remove_dir);
  return true;
}

// Replaces dir()/name with text (a new file each time, as an editor would
// write it); false when it cannot be written.
inline bool put_file(const char* name, std::string_view text, mode_t mode = 0600) {
  std::string path = dir() + "/" + name;
  std::string tmp = path + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    off += static_cast<size_t>(n);
  }
  close(fd);
  return rename(tmp.c_str(), path.c_str()) == 0;
}

// Appends s to out as a quoted hive text; NUL bytes are left out (a value
// cannot hold one), every other byte outside printable ASCII is escaped.
inline void quote(std::string* out, std::string_view s) {
  out->push_back('"');
  for (unsigned char c : s) {
    if (c == 0) continue;
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      out->append("\\x");
      out->push_back(qvr::kHexDigits[c >> 4]);
      out->push_back(qvr::kHexDigits[c & 15]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

// A key name made from s: control characters and '\' become '_', an empty
// name becomes "k", at most 255 characters.
inline std::string key_name(std::string_view s) {
  std::string n;
  for (unsigned char c : s.substr(0, 255)) n.push_back((c < 0x20 || c == 0x7f || c == '\\') ? '_' : static_cast<char>(c));
  return n.empty() ? std::string("k") : n;
}

// What the block held after the last growth by grow_block.
inline uint32_t block_size = 0;

// Grows an environment block as the runtime's own callback does: the added
// bytes start out zero.
inline void* grow_block(void* block, uint32_t size) {
  void* p = realloc(block, size);
  if (p != nullptr) {
    if (size > block_size) memset(static_cast<char*>(p) + block_size, 0, size - block_size);
    block_size = size;
  }
  return p;
}

// A little-endian 32-bit field of a block.
inline uint32_t le32(const unsigned char* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace fuzzreg
