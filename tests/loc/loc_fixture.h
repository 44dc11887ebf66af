// Shared fixture of the locale-library tests: an environment of the test's
// own behind the getenv hook, a recording fopen hook, a failing malloc hook,
// and paths into the source and installation trees.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "locale/codeset.h"
#include "locale/objfile.h"
#include "qvrloc.h"
#include "tests/support/alloc_fail.h"

namespace loctest {

inline std::map<std::string, std::string>& env() {
  static std::map<std::string, std::string> e;
  return e;
}
inline char* fake_getenv(const char* name) {
  auto it = env().find(name);
  return it == env().end() ? nullptr : const_cast<char*>(it->second.c_str());
}

inline std::vector<std::string>& opened() {
  static std::vector<std::string> v;
  return v;
}
inline FILE* recording_fopen(const char* path, const char* mode) {
  opened().push_back(path);
  return fopen(path, mode);
}

inline std::string dist() { return QVR_TEST_DIST; }
inline std::string src() { return QVR_TEST_SRC; }

inline std::string temp_dir() {
  char tmpl[] = "/tmp/qvrloc-XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

inline void write_text(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Installs the test environment for getenv (QUORVANTDIR = the installation
// tree unless a test changes it) and restores every slot afterwards.
class LocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env().clear();
    env()["QUORVANTDIR"] = dist();
    opened().clear();
    xn_setextfunc(nullptr, XN_EXT_GETENV, reinterpret_cast<xn_extfunc>(&fake_getenv));
    qvr::debug_reset();
    qvr::registry_reset();
  }
  void TearDown() override {
    for (int s = 0; s < XN_EXT_SLOTS; ++s) set_ext_funcptr(s, nullptr);
    qvr::debug_reset();
    qvr::registry_reset();
    env().clear();
  }
};

}  // namespace loctest
