// Helpers shared by the environment, message-file and DBAPICODE tests: a
// scratch directory, file writers, the settings they change (restored when a
// test ends) and a counter for the C-library table's read calls.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <filesystem>
#include <system_error>

#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/env/msgfile.h"
#include "runtime/core/tls.h"

namespace qvr::testing {

// A fresh directory under /tmp, removed with its contents at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/qvr-envmsg-XXXXXX";
    const char* d = mkdtemp(tmpl);
    path_ = d != nullptr ? d : "";
  }
  ~ScratchDir() { remove(); }
  // Removes the directory with its contents (once).
  void remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }
  const std::string& path() const { return path_; }
  // Writes bytes to path()/rel, creating the directories on the way.
  std::string write(const std::string& rel, const std::string& bytes) const {
    std::string full = path_ + "/" + rel;
    for (size_t i = path_.size() + 1; i < full.size(); i++)
      if (full[i] == '/') mkdir(full.substr(0, i).c_str(), 0700);
    FILE* f = fopen(full.c_str(), "wb");
    EXPECT_NE(f, nullptr) << full;
    if (f != nullptr) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    return full;
  }

 private:
  std::string path_;
};

inline void be16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}
inline void be32(std::string& s, uint32_t v) {
  be16(s, v >> 16);
  be16(s, v & 0xFFFF);
}

struct MsgEntry {
  int32_t number;
  std::string text;
};

// A message file holding entries in the given order (callers sort them),
// with 8-byte index entries unless wide.
inline std::string qrm_image(const std::vector<MsgEntry>& entries, bool wide) {
  std::string s;
  be16(s, wide ? 0xFE69 : 0xFE68);
  be16(s, static_cast<uint32_t>(entries.size()));
  uint32_t off = 4 + static_cast<uint32_t>(entries.size()) * (wide ? 10 : 8);
  for (const MsgEntry& e : entries) {
    if (wide)
      be32(s, static_cast<uint32_t>(e.number));
    else
      be16(s, static_cast<uint32_t>(e.number) & 0xFFFF);
    be16(s, static_cast<uint32_t>(e.text.size()));
    be32(s, off);
    off += static_cast<uint32_t>(e.text.size());
  }
  for (const MsgEntry& e : entries) s += e.text;
  return s;
}

// Sets a table variable through qvr_putenv for one test; the old template
// contents are put back at the end (the registry record is not touched).
class EnvScope {
 public:
  EnvScope() { memcpy(saved_, regenvtmpl, sizeof saved_); }
  ~EnvScope() {
    memcpy(regenvtmpl, saved_, sizeof saved_);
    rt_qvr_putenv("CLIENT_LOCALE=");
    rt_qvr_putenv("DB_LOCALE=");
  }
  void set(const std::string& text) {
    texts_.push_back(text);
    ASSERT_EQ(rt_qvr_putenv(texts_.back().c_str()), 0) << text;
  }

 private:
  unsigned char saved_[REGENV_SIZE];
  std::vector<std::string> texts_;  // CLIENT_LOCALE and DB_LOCALE point into these
};

// Counts calls of the fread and fopen slots while it lives.
class IoCounter {
 public:
  IoCounter() {
    saved_read_ = cx_table[CX_FREAD];
    saved_open_ = cx_table[CX_FOPEN];
    reads = opens = 0;
    cx_table[CX_FREAD] = reinterpret_cast<qvr::cx_slot>(&counting_fread);
    cx_table[CX_FOPEN] = reinterpret_cast<qvr::cx_slot>(&counting_fopen);
  }
  ~IoCounter() {
    cx_table[CX_FREAD] = saved_read_;
    cx_table[CX_FOPEN] = saved_open_;
  }
  static inline int reads = 0;
  static inline int opens = 0;

 private:
  static size_t counting_fread(void* p, size_t size, size_t n, FILE* f) {
    reads++;
    return fread(p, size, n, f);
  }
  static FILE* counting_fopen(const char* path, const char* mode) {
    opens++;
    return fopen(path, mode);
  }
  qvr::cx_slot saved_read_, saved_open_;
};

// Puts the thread's message state back to "nothing open, normal search".
inline void reset_msgstate() {
  valstate* vs = valstateget();
  ASSERT_NE(vs, nullptr);
  msgstatefree(vs);
  rt_setmsgfile("");
}

}  // namespace qvr::testing
