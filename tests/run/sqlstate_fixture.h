// Test support for the status and diagnostics tests: SQLSTATE table files
// written byte by byte from the file layout (magic "qvrx00", a 4-byte
// big-endian count, 13-byte records {4-byte signed sqlcode, 4-byte message
// number, five SQLSTATE characters}), an installation directory holding one,
// and a fixture that points QUORVANTDIR at it and runs each test body on a
// thread of its own (fresh per-thread state, whatever other tests did).
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/env/env.h"
#include "runtime/core/sqlstate.h"
#include "runtime/core/tls.h"

namespace qvr::test {

struct PamRecord {
  int32_t code;
  uint32_t msgno;
  const char* state;  // five characters
};

inline void put_be32(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>((v >> 24) & 0xFF));
  s.push_back(static_cast<char>((v >> 16) & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}

// The bytes of a table file: the records in the order given, under a header
// that declares `count` records (the number of records when count < 0).
inline std::string pam_bytes(const std::vector<PamRecord>& recs, int64_t count = -1,
                             const char* magic = "qvrx00") {
  std::string s(magic, 6);
  put_be32(s, static_cast<uint32_t>(count < 0 ? static_cast<int64_t>(recs.size()) : count));
  for (const PamRecord& r : recs) {
    put_be32(s, static_cast<uint32_t>(r.code));
    put_be32(s, r.msgno);
    s.append(r.state, 5);
  }
  return s;
}

// The table most tests use, sorted by code, descending.
inline const std::vector<PamRecord>& standard_records() {
  static const std::vector<PamRecord> recs = {
      {100, 100, "02000"},  {0, 0, "00000"},       {-206, 206, "42S02"},
      {-400, 0, "24000"},   {-401, 0, "HY000"},    {-406, 406, "HY001"},
      {-428, 428, "07009"}, {-439, 439, "HY010"},  {-908, 0, "08001"},
      {-1803, 0, "08003"},  {-25582, 0, "08004"},
  };
  return recs;
}

// A temporary installation directory with a msg/ subdirectory.
class InstallDir {
 public:
  InstallDir() {
    char tmpl[] = "/tmp/qvr-status-XXXXXX";
    char* d = mkdtemp(tmpl);
    if (d != nullptr) dir_ = d;
    mkdir((dir_ + "/msg").c_str(), 0700);
  }
  ~InstallDir() {
    unlink(table_path().c_str());
    rmdir((dir_ + "/msg").c_str());
    rmdir(dir_.c_str());
  }
  const std::string& dir() const { return dir_; }
  std::string table_path() const { return dir_ + "/msg/qvrxmsg.pam"; }
  void write_table(const std::string& bytes) const {
    std::ofstream f(table_path(), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void remove_table() const { unlink(table_path().c_str()); }

 private:
  std::string dir_;
};

// An installation directory holding the standard table from the start.
// use() points QUORVANTDIR at it and forgets the loaded table, so that the
// status setter records codes rather than the table's absence.
class StandardTableDir : public InstallDir {
 public:
  StandardTableDir() { write_table(pam_bytes(standard_records())); }
  void use() const {
    rt_qvr_putenv(("QUORVANTDIR=" + dir()).c_str());
    qvr::sqlstatereset();
  }
};

// Points QUORVANTDIR at a fresh installation directory holding the standard
// table, and forgets the process-wide SQLSTATE table before and after each
// test so that every test loads the file it wrote.
class StatusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = envget("QUORVANTDIR");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    set_dir(install_.dir());
    install_.write_table(pam_bytes(standard_records()));
    qvr::sqlstatereset();
  }
  void TearDown() override {
    qvr::sqlstatereset();
    set_dir(had_old_ ? old_ : std::string());
  }
  static void set_dir(const std::string& d) { rt_qvr_putenv(("QUORVANTDIR=" + d).c_str()); }

  // Runs body on a new thread (its own thread record and SQL context).
  static void on_new_thread(const std::function<void()>& body) {
    std::thread t(body);
    t.join();
  }

  InstallDir install_;
  bool had_old_ = false;
  std::string old_;
};

}  // namespace qvr::test
