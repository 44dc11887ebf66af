// A program linked with the four shared libraries still gets the C library's
// nl_langinfo: its CODESET answer is glibc's for the locale it runs in.
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs prog_langinfo through the shell with LC_ALL set to the given locale and returns its output,
// one entry per line without the newline. If popen fails the list is empty, which the caller's
// size check catches. A non-zero exit is recorded as a failure, but the lines are still returned.
std::vector<std::string> run(const std::string& locale) {
  std::string cmd = "env LC_ALL=" + locale + " '" + std::string(QVR_TEST_BIN) + "/bin/prog_langinfo'";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> lines;
  if (p == nullptr) return lines;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) {
    std::string l = buf;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  EXPECT_EQ(pclose(p), 0) << cmd;
  return lines;
}

TEST(LangInfoProgram, CodesetComesFromTheCLibrary) {
  for (const char* name : {"C", "C.UTF-8", "POSIX"}) {
    locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    ASSERT_NE(loc, static_cast<locale_t>(0)) << name;
    // Copied into a string before freelocale, because the returned pointer may refer to storage
    // owned by the locale object.
    std::string want = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    std::vector<std::string> out = run(name);
    // Fatal on purpose: the next checks index out[0] and out[1].
    ASSERT_GE(out.size(), 2u) << name;
    EXPECT_EQ(out[0], want) << name;
    EXPECT_EQ(out[1], "/M/D/Y") << "qvrcfg's own routine under its own name";
    for (const char* lib : {"libqvrrun.so.1", "libqvrcfg.so.1", "libqvrloc.so.1", "libqvrhook.so.1"}) {
      bool found = false;
      for (const std::string& l : out) found = found || l == std::string("loaded ") + lib;
      EXPECT_TRUE(found) << lib << " is not loaded, so the check proves nothing";
    }
  }
}

}  // namespace
