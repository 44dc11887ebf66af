// A private registry for each test: QVR_REGISTRY points at a fresh directory
// that is removed afterwards, with helpers to lay down hive text and read it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

class RegistryDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvrcfg-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("QVR_REGISTRY", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QVR_REGISTRY");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Writes a hive file (the header line is added) with the given mode.
  void write_hive(const std::string& rel, const std::string& body, mode_t mode = 0600) {
    std::string path = dir_ + "/" + rel;
    std::string parent = path.substr(0, path.rfind('/'));
    std::string cmd = "mkdir -p '" + parent + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ofstream(path) << "Quorvant Registry 1\n" << body;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  std::string read_file(const std::string& rel) {
    std::ifstream in(dir_ + "/" + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
};
