// A global test environment for programs that use the runtime: every test
// finds the locale and conversion objects of the installation tree through
// the locale library's search path, whatever installation directory the test
// itself points QUORVANTDIR at, and the process-wide locale set-up is made
// once before the tests, as an application's first call would make it. Its
// objects live to the end of the process, so tests that count the runtime's
// allocations see only their own. Include it in one file of a program.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "values/locenv/xnvenv.h"

namespace qvr::testing_support {

class InstallationTree : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string x = std::string(QVR_TEST_DIST) + "/xnv/";
    std::string path = x + "lc11;" + x + "cv9;" + x + "cm3";
    setenv("XN_PATH", path.c_str(), 0);
    xnv_envinit(XNV_CLIENT);
  }
};

inline const ::testing::Environment* const installation_tree =
    ::testing::AddGlobalTestEnvironment(new InstallationTree);

}  // namespace qvr::testing_support
