// Programs linked against the installation tree's libraries, run the way a
// user runs them: a fresh process with no settings at all (an empty registry,
// no QUORVANTDIR, no locale search path). They must find the tree the
// libraries sit in on their own.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "envmsg_fixture.h"

namespace {

using qvr::testing::ScratchDir;

// The output lines of a program started with only PATH and an empty
// registry in its environment.
std::vector<std::string> run_bare(const std::string& program, const std::string& args,
                                  const ScratchDir& reg) {
  std::string cmd = "env -i PATH=/usr/bin:/bin QVR_REGISTRY=" + reg.path() + " " + program + " " +
                    args + " 2>&1";
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return lines;
  char buf[512];
  std::string cur;
  while (fgets(buf, sizeof buf, p) != nullptr) {
    cur += buf;
    if (!cur.empty() && cur.back() == '\n') {
      cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  pclose(p);
  return lines;
}

// The sample program's lines. The expected values were worked out apart
// from the runtime: the DECIMAL result with Python's decimal module
// (1234567 * 89 / 7 = 15696637.57), the day number with Python's datetime
// (2026-12-21 minus 1899-12-31 is 46376 days, a Monday), the VARCHAR(300)
// size as the low byte of 300 (44) plus one.
TEST(InstalledTree, DemoRunsWithNoSetting) {
  ScratchDir reg;
  std::vector<std::string> out = run_bare(std::string(QVR_TEST_DIST) + "/bin/qvrtour", "", reg);
  ASSERT_EQ(out.size(), 12u) << ::testing::PrintToString(out);
  std::vector<std::string> head(out.begin(), out.begin() + 8);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "CHAR(10) \"abc\": length 3, equal to \"abc\" as CHAR: yes",
                      "byfill: \"***\"",
                      "fetch buffer size 4096, fetch array size 0",
                      "size of a VARCHAR(300) host variable: 45",
                      "message -1803: The connection does not exist.",
                      "1234567 * 89 / 7 = 15696637 (whole part)",
                      "2026-12-21 is day 46376, a Monday",
                      "status after error 194: SQLCODE -206, SQLSTATE 42S02",
                  }));
  // The worker threads end in any order.
  std::vector<std::string> threads(out.begin() + 8, out.end());
  std::sort(threads.begin(), threads.end());
  EXPECT_EQ(threads, (std::vector<std::string>{
                         "thread 0: value error 0, fork flag 0",
                         "thread 1: value error 0, fork flag 0",
                         "thread 2: value error 0, fork flag 0",
                         "thread 3: value error 0, fork flag 0",
                     }));
}

// The setting itself stays unset; only what the runtime reads through it
// defaults to the tree. A setting still wins: a tree without message files
// gives the file-open fallback text.
TEST(InstalledTree, TreeOfTheLibrariesUnlessSet) {
  ScratchDir reg, other;
  std::string probe = std::string(QVR_TEST_BIN) + "/bin/prog_envprobe";
  EXPECT_EQ(run_bare(probe, "QUORVANTDIR -s 194 -m -1803 -m -23101", reg),
            (std::vector<std::string>{
                "QUORVANTDIR unset",
                "sqlcode -206 sqlstate 42S02",
                "msg -1803: 0 The connection does not exist.",
                "msg -23101: 0 Unable to load locale categories.",
            }));
  std::vector<std::string> set =
      run_bare(probe, "-p QUORVANTDIR=" + other.path() + " -m -1803", reg);
  ASSERT_EQ(set.size(), 2u) << ::testing::PrintToString(set);
  EXPECT_EQ(set[0], "putenv QUORVANTDIR=" + other.path() + ": 0");
  EXPECT_EQ(set[1].rfind("msg -1803: -23101 ", 0), 0u) << set[1];  // no locale objects there
}

}  // namespace

namespace {

// A tree with the message files and the SQLSTATE table but no locale
// objects: the locale set-up fails, and the status accessors hand out the
// thread's own areas, which hold the locale error, not the shared
// out-of-memory fallback, and the error's text says which file was missing.
TEST(InstalledTree, LocaleFailureShowsInTheThreadsOwnStatus) {
  ScratchDir reg, tree;
  ASSERT_EQ(symlink((std::string(QVR_TEST_DIST) + "/msg").c_str(), (tree.path() + "/msg").c_str()), 0);
  std::string probe = std::string(QVR_TEST_BIN) + "/bin/prog_envprobe";
  EXPECT_EQ(run_bare(probe, "-p QUORVANTDIR=" + tree.path() + " -s 194", reg),
            (std::vector<std::string>{
                "putenv QUORVANTDIR=" + tree.path() + ": 0",
                "sqlcode -23101 sqlstate IX000",
            }));
  // The locale error's text names the file that could not be opened.
  std::vector<std::string> msg = run_bare(probe, "-p QUORVANTDIR=" + tree.path() + " -m -1803", reg);
  ASSERT_EQ(msg.size(), 2u) << ::testing::PrintToString(msg);
  const std::string head = "msg -1803: -23101 Unable to load locale categories. The file " + tree.path() + "/xnv/";
  const std::string tail = " cannot be opened.";
  EXPECT_EQ(msg[1].compare(0, head.size(), head), 0) << msg[1];
  ASSERT_GE(msg[1].size(), head.size() + tail.size());
  EXPECT_EQ(msg[1].compare(msg[1].size() - tail.size(), tail.size(), tail), 0) << msg[1];
}

}  // namespace
