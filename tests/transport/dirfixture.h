// A server directory for the tests: the two registry hives written as text
// into a scratch directory (QVR_REGISTRY), the runtime settings the
// directory and the name service read, and an installation directory whose
// lib/ holds the authentication module a test chooses.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <deque>
#include <vector>

#include "runtime/core/tls.h"
#include "runtime/env/env.h"

namespace qvr::test {

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_ = scratch("/tmp", "qvr-srvdir-reg");
    // The module's directories must be closed to others, which /tmp is not.
    inst_ = scratch(QVR_TEST_BIN, "qvr-srvdir-inst");
    ASSERT_FALSE(reg_.empty());
    ASSERT_FALSE(inst_.empty());
    ASSERT_EQ(chmod(inst_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((inst_ + "/lib").c_str(), 0755), 0);
    // the message and SQLSTATE files of the installation tree, for the codes
    // the runtime records
    ASSERT_EQ(symlink((std::string(QVR_TEST_DIST) + "/msg").c_str(), (inst_ + "/msg").c_str()), 0);
    setenv("QVR_REGISTRY", reg_.c_str(), 1);
    ASSERT_NE(sqgetctx(), nullptr);
    for (const char* s : kSettings) set(s, "");
    set("QUORVANTSQLHOSTS", "");
    set("QUORVANTDIR", inst_.c_str());
  }
  void TearDown() override {
    for (const char* s : kSettings) set(s, "");
    set("QUORVANTDIR", "");
    unsetenv("QVR_AUTHTEST_MODE");
    rmtree(reg_);
    rmtree(inst_);
  }

  // A runtime setting (qvr_putenv); "" clears it.
  void set(const char* name, const char* value) {
    std::string t = std::string(name) + "=" + value;
    static std::deque<std::string>* held = new std::deque<std::string>;  // the store may keep a reference
    held->push_back(t);
    ASSERT_EQ(rt_qvr_putenv(held->back().c_str()), 0) << t;
  }

  // Writes the local machine's hive: text is the body after the first line.
  void machine_hive(const std::string& body) { write_hive(reg_ + "/HKLM.reg", body, 0644); }
  void user_hive(const std::string& body, mode_t mode = 0600) {
    write_hive(reg_ + "/HKCU.reg", body, mode);
  }
  std::string user_hive_path() const { return reg_ + "/HKCU.reg"; }

  // The body of one server entry.
  static std::string entry(const std::string& name, const std::string& proto, const std::string& host,
                           const std::string& service, const std::string& options = "") {
    std::string s = "[Software\\Quorvant\\SqlHosts\\" + name + "]\n";
    if (!host.empty()) s += "\"HOST\"=\"" + host + "\"\n";
    if (!service.empty()) s += "\"SERVICE\"=\"" + service + "\"\n";
    if (!proto.empty()) s += "\"PROTOCOL\"=\"" + proto + "\"\n";
    if (!options.empty()) s += "\"OPTIONS\"=\"" + options + "\"\n";
    return s;
  }
  // A group entry and its member subkeys.
  static std::string group(const std::string& name, const std::vector<std::string>& members,
                           const std::string& options = "") {
    std::string s = entry(name, "group", "", "", options);
    for (const auto& m : members) s += "[Software\\Quorvant\\SqlHosts\\" + name + "\\" + m + "]\n";
    return s;
  }

  // Installs a module built by the project as the authentication module.
  void install_module(const char* built) {
    std::string to = inst_ + "/lib/libvuviride.so";
    std::string cmd = std::string("cp '") + QVR_TEST_DIST + "/lib/" + built + "' '" + to + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_EQ(chmod(to.c_str(), 0755), 0);
  }
  void allow_all() { install_module("libvuviride.so"); }
  void test_module() { install_module("libqvrauthtest.so"); }

  const std::string& inst() const { return inst_; }

 private:
  static constexpr const char* kSettings[] = {
      "QUORVANTSERVER", "DBPATH",     "WIN32HOST",    "WIN32USER",
      "WIN32PASS",      "WIN32SERVICE", "WIN32PROTOCOL", "WIN32ASKPASSATCONNECT"};

  static std::string scratch(const char* base, const char* stem) {
    std::string t = std::string(base) + "/" + stem + "-XXXXXX";
    char* d = mkdtemp(t.data());
    return d != nullptr ? std::string(d) : std::string();
  }
  static void rmtree(const std::string& d) {
    if (d.empty()) return;
    std::string cmd = "rm -rf '" + d + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  // A new file under a new name each time, renamed into place, so that a
  // reader never takes it for the hive it read before.
  static void write_hive(const std::string& path, const std::string& body, mode_t mode) {
    std::string tmp = path + ".new";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << "Quorvant Registry 1\n" << body;
      ASSERT_TRUE(out.good()) << tmp;
    }
    ASSERT_EQ(chmod(tmp.c_str(), mode), 0);
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
  }

  std::string reg_, inst_;
};

}  // namespace qvr::test
