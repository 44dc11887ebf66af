// Fuzzes the code-set registry reader: the input is the registry file, read
// once into the cache and once line by line by a lookup made without a
// cache; names taken from the input itself are looked up both ways.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzz/inputfile.h"
#include "locale/codeset.h"
#include "locale/locrec.h"
#include "qvrloc.h"

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  path = "/tmp/qvr-csreg-fuzz-" + std::to_string(getpid());
  atexit([] { unlink(path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzfile::write_input(path, data, size)) return 0;
  xn_locrec* loc = nullptr;
  if (xn_create_null_locale_4(&loc) != 0) return 0;

  // Up to four names: the input's first words, and a few fixed ones.
  std::string names[8] = {"8859-1", "utf8", "0", "65535"};
  size_t at = 0;
  for (int i = 4; i < 8 && at < size; ++i) {
    while (at < size && (data[at] <= ' ' || data[at] >= 0x7F)) ++at;
    size_t start = at;
    while (at < size && data[at] > ' ' && data[at] < 0x7F) ++at;
    names[i].assign(reinterpret_cast<const char*>(data + start), at - start);
  }

  xn_cache_registry(loc, path.c_str());
  for (const std::string& n : names) (void)xn_cs_name2cs_num(loc, n.c_str(), path.c_str());
  // No cache and no built-in table: each lookup reads the file itself. The
  // two readings need not agree on a malformed file (the direct one goes
  // line by line, the cache reader across lines), so only their safety is
  // checked.
  qvr::registry_reset();
  for (const std::string& n : names) (void)xn_cs_name2cs_num(loc, n.c_str(), path.c_str());
  qvr::registry_reset();
  xn_lc_free(loc);
  return 0;
}
