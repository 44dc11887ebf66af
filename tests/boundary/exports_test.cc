// The library boundary: every name of each library's export list resolves in
// the shared library under dist/lib, the names of one entry are one address,
// and the library exports nothing that its list does not name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One line of an export list: names that must all resolve to one address. read_list drops lines
// without names, so names[0] exists and serves as the reference for the rest. It is passed whole
// to dlsym, so a NAME@NODE form may only follow a plain name.
struct Entry {
  std::vector<std::string> names;
};

std::vector<Entry> read_list(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<Entry> out;
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find returns npos and substr keeps the whole line; a line holding only a
    // comment becomes empty and yields no entry.
    line = line.substr(0, line.find('#'));
    std::istringstream ws(line);
    Entry e;
    for (std::string w; ws >> w;) e.names.push_back(w);
    if (!e.names.empty()) out.push_back(e);
  }
  return out;
}

// Collects the names nm prints for the library, as a set because one name may appear under several
// versions. If the command cannot be started, the failure is recorded and the set is empty.
std::set<std::string> dynamic_symbols(const std::string& lib) {
  std::set<std::string> out;
  std::string cmd = "nm -D --defined-only '" + lib + "'";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) {
    std::istringstream ls(buf);
    std::string addr, kind, name;
    ls >> addr >> kind >> name;
    if (kind == "A") continue;  // the version node
    // Cuts the version suffix, so "foo@@V1" and "foo@V1" both become "foo", the form in which the
    // listed names are stored.
    std::string base = name.substr(0, name.find('@'));
    out.insert(base);
  }
  pclose(p);
  return out;
}

// A library's name without the "lib" prefix and ".so.1" suffix, and its export list's path
// relative to QVR_TEST_SRC.
struct Lib {
  const char* name;
  const char* list;
};

class Boundary : public ::testing::TestWithParam<Lib> {};

TEST_P(Boundary, EveryListedNameResolvesAndNothingElseIsExported) {
  const Lib& l = GetParam();
  std::string lib = std::string(QVR_TEST_DIST) + "/lib/lib" + l.name + ".so.1";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  // Gathers base names across all entries, which catches a name repeated on another line and gives
  // the reverse check below its reference.
  std::set<std::string> listed;
  for (const Entry& e : read_list(std::string(QVR_TEST_SRC) + "/" + l.list)) {
    void* first = dlsym(h, e.names[0].c_str());
    EXPECT_NE(first, nullptr) << l.name << ": " << e.names[0] << " does not resolve";
    for (const std::string& n : e.names) {
      size_t at = n.find('@');
      if (at != std::string::npos) {
        // NAME@NODE: bound only under that version, never the default one.
        std::string base = n.substr(0, at), node = n.substr(at + 1);
        EXPECT_TRUE(listed.insert(base).second) << n << " is listed twice";
        EXPECT_EQ(dlvsym(h, base.c_str(), node.c_str()), first) << n;
        continue;
      }
      EXPECT_TRUE(listed.insert(n).second) << n << " is listed twice";
      void* p = dlsym(h, n.c_str());
      EXPECT_NE(p, nullptr) << l.name << ": " << n << " does not resolve";
      EXPECT_EQ(p, first) << n << " is not the same routine as " << e.names[0];
    }
  }
  for (const std::string& s : dynamic_symbols(lib))
    EXPECT_TRUE(listed.count(s)) << l.name << " exports " << s << ", which its list does not name";
  dlclose(h);
}

// The last argument names each instance after its library; the test framework accepts only unique
// names of letters, digits and underscores here.
INSTANTIATE_TEST_SUITE_P(Libraries, Boundary,
                         ::testing::Values(Lib{"qvrhook", "hooks/qvrhook.exports"},
                                           Lib{"qvrloc", "locale/qvrloc.exports"},
                                           Lib{"qvrcfg", "regcfg/qvrcfg.exports"},
                                           Lib{"qvrrun", "runtime/qvrrun.exports"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Boundary, EachLibraryHasItsSoname) {
  for (const char* n : {"qvrhook", "qvrloc", "qvrcfg", "qvrrun"}) {
    std::string lib = std::string(QVR_TEST_DIST) + "/lib/lib" + n + ".so.1";
    // grep -c prints 0 when nothing matches, so fscanf still gets a number and a missing soname
    // shows up as a count of 0.
    std::string cmd = "readelf -d '" + lib + "' | grep -c 'SONAME.*\\[lib" + n + ".so.1\\]'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    int count = 0;
    EXPECT_EQ(fscanf(p, "%d", &count), 1);
    pclose(p);
    EXPECT_EQ(count, 1) << n;
  }
}

}  // namespace
