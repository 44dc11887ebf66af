// Fuzzes the choice of the object file a locale category is set from: the
// specification handed to xn_setlocale_4 and xn_lc_load, and for an empty
// specification the settings XN_ALL, XN_<category> and XN_LANG (given by the
// input through the getenv hook). Files are never read: the fopen hook
// records the path and opens nothing. A name taken from the settings never
// leaves the object directory: no path it opens is absolute outside the
// base, and none holds a ".." step.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "locale/locrec.h"
#include "qvrloc.h"

namespace {

#define CHECK(c) \
  do {           \
    if (!(c)) __builtin_trap(); \
  } while (0)

std::map<std::string, std::string> g_env;
std::vector<std::string> g_opened;

char* fuzz_getenv(const char* name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : const_cast<char*>(it->second.c_str());
}

FILE* no_fopen(const char* path, const char*) {
  g_opened.push_back(path);
  return nullptr;
}

bool has_dotdot(const std::string& p) {
  for (size_t i = 0; (i = p.find("..", i)) != std::string::npos; i += 2) {
    bool start = i == 0 || p[i - 1] == '/';
    bool end = i + 2 == p.size() || p[i + 2] == '/';
    if (start && end) return true;
  }
  return false;
}

const char* const kNames[] = {"XN_ALL", "XN_CTYPE", "XN_COLLATE", "XN_NUMERIC",
                              "XN_MONETARY", "XN_TIME", "XN_MESSAGES", "XN_LANG"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xn_setextfunc(nullptr, XN_EXT_GETENV, reinterpret_cast<xn_extfunc>(&fuzz_getenv));
  xn_setextfunc(nullptr, XN_EXT_FOPEN, reinterpret_cast<xn_extfunc>(&no_fopen));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  // Byte 0: bit 0 empty specification (settings decide), bits 1-3 category,
  // bits 4-7 which settings are given. The rest: lines of text.
  const unsigned mode = data[0];
  std::vector<std::string> lines(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == '\n' && lines.size() < 9) lines.emplace_back();
    else lines.back() += static_cast<char>(data[i]);
  }
  g_env.clear();
  g_env["QUORVANTDIR"] = "/qvrfuzz";
  for (size_t i = 1; i < lines.size(); ++i)
    if (mode & (0x10u << (i % 4))) g_env[kNames[(i - 1) % 8]] = lines[i];
  const bool from_settings = mode & 1;
  const int cat = 1 + static_cast<int>((mode >> 1) & 7) % 7;
  std::string spec = from_settings ? "" : lines[0];

  xn_locrec* loc = nullptr;
  if (xn_create_null_locale_4(&loc) != 0) return 0;
  g_opened.clear();
  char* setting = xn_setlocale_4(loc, cat, spec.c_str());
  CHECK(setting == nullptr);  // nothing can be read
  CHECK(loc->errslot != 0);
  if (from_settings) {
    for (const std::string& p : g_opened) {
      CHECK(!has_dotdot(p));
      CHECK(p[0] != '/' || p.rfind("/qvrfuzz/", 0) == 0);
    }
  }
  xn_lc_free(loc);

  xn_locrec* shared = nullptr;
  if (!spec.empty() && xn_lc_load(&shared, spec.c_str(), "/nonexistent/qvr-registry", nullptr) == 0) CHECK(false);
  xn_lc_unload(shared);
  return 0;
}
