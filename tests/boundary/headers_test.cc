// The public headers and the libraries agree: every function a public header
// declares resolves in the shared library that header belongs to, so an
// application that compiles against a header also links and loads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The names of the functions a header declares: comments, preprocessor
// lines and everything between braces (records, enumerations, inline
// bodies) are dropped, the rest is cut at ';' and each piece that is not a
// typedef or a static function and has a parameter list names a function.
std::vector<std::string> declared_functions(const std::string& text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "/*") == 0) {
      size_t e = text.find("*/", i + 2);
      i = e == std::string::npos ? text.size() : e + 1;
      s += ' ';
    } else if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
      s += '\n';
    } else {
      s += text[i];
    }
  }
  std::string t;
  std::istringstream lines(s);
  for (std::string line; std::getline(lines, line);) {
    size_t f = line.find_first_not_of(" \t");
    if (f != std::string::npos && line[f] == '#') continue;
    if (line.find("extern \"C\"") != std::string::npos) continue;
    t += line + '\n';
  }
  std::string flat;
  int depth = 0;
  for (char c : t) {
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth > 0) --depth;
      if (depth == 0) flat += ';';
    } else if (depth == 0) {
      flat += c;
    }
  }
  std::vector<std::string> out;
  static const std::regex name_re(R"(([A-Za-z_]\w*)\s*\()");
  static const std::regex skip_re(R"(^\s*(typedef|static|enum|struct\s+\w+\s*$)\b)");
  std::istringstream parts(flat);
  for (std::string part; std::getline(parts, part, ';');) {
    if (std::regex_search(part, skip_re)) continue;
    std::smatch m;
    if (std::regex_search(part, m, name_re)) out.push_back(m[1]);
  }
  return out;
}

// Which library provides the functions of a header, by the header's name
// below include/ (first matching prefix); null for headers that declare no
// library function (the authentication module's interface).
struct Owner {
  const char* prefix;
  const char* library;
};
const Owner kOwners[] = {
    {"qvrrun", "libqvrrun.so.1"}, {"sqlca.h", "libqvrrun.so.1"}, {"sqlda.h", "libqvrrun.so.1"},
    {"qvrloc", "libqvrloc.so.1"}, {"qvrcfg", "libqvrcfg.so.1"},  {"qvrhook", "libqvrhook.so.1"},
    {"qvrauth.h", nullptr},
};

TEST(PublicHeaders, EveryDeclaredFunctionResolvesInItsLibrary) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(QVR_TEST_SRC) / "include";
  int headers = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().extension() != ".h") continue;
    const std::string rel = fs::relative(e.path(), root).string();
    const Owner* owner = nullptr;
    for (const Owner& o : kOwners)
      if (rel.compare(0, strlen(o.prefix), o.prefix) == 0) {
        owner = &o;
        break;
      }
    ASSERT_NE(owner, nullptr) << rel << ": no library owns this header";
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> names = declared_functions(text.str());
    ++headers;
    if (owner->library == nullptr) {
      EXPECT_TRUE(names.empty()) << rel << " declares functions but belongs to no library";
      continue;
    }
    std::string lib = std::string(QVR_TEST_DIST) + "/lib/" + owner->library;
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const std::string& n : names) EXPECT_NE(dlsym(handle, n.c_str()), nullptr) << rel << ": " << n;
    dlclose(handle);
  }
  EXPECT_GT(headers, 0);
}

// The parser itself, on declarations of the shapes the headers use.
TEST(PublicHeaderParser, FindsFunctionsAndSkipsTheRest) {
  const std::string text =
      "/* a(b) in a comment */\n#define M(x) x\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
      "typedef int (*slot_t)(int a);\n"
      "typedef struct r { int (*fn)(void); } r;\n"
      "enum { A = 1, B = 2 };\n"
      "struct s { int x; };\n"
      "static inline int helper(int x) { return f(x); }\n"
      "int plain(void);\n"
      "char* pointer_result(const char* name,\n    int wrapped);\n"
      "int* _underscored(void* object); // note(x)\n"
      "#ifdef __cplusplus\n}\n#endif\n";
  std::vector<std::string> want = {"plain", "pointer_result", "_underscored"};
  EXPECT_EQ(declared_functions(text), want);
}

}  // namespace
