// Fuzzes the code-set registry reader: the input is the registry file, read
// once into the cache and once line by line by a lookup made without a
// cache; names taken from the input itself are looked up both ways, and a
// name both readings know must give the same number.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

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
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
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
  bool cached = qvr::registry_cached();
  xn_csnum via_cache[8];
  for (int i = 0; i < 8; ++i) via_cache[i] = xn_cs_name2cs_num(loc, names[i].c_str(), path.c_str());

  qvr::registry_reset();  // no cache and no built-in table: read the file per lookup
  for (int i = 0; i < 8; ++i) {
    xn_csnum direct = xn_cs_name2cs_num(loc, names[i].c_str(), path.c_str());
    // Both readings take the first entry of a name, and the cache exists
    // only when the whole file parsed. The direct reading may still refuse
    // a last line without its newline, so only two answers must agree.
    if (cached && via_cache[i] != XN_NOCS && direct != XN_NOCS && via_cache[i] != direct) abort();
  }
  qvr::registry_reset();
  xn_lc_free(loc);
  return 0;
}
