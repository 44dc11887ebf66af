// The XA tests' process: the installation tree's locale objects, and a
// scratch registry so that the runtime's one-time environment set-up never
// reads the user's real settings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/support/installation_tree.h"

namespace {

class ScratchRegistry : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/qvrxaregXXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    setenv("QVR_REGISTRY", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }

 private:
  std::string dir_;
};

const ::testing::Environment* const scratch_registry = ::testing::AddGlobalTestEnvironment(new ScratchRegistry);

}  // namespace
