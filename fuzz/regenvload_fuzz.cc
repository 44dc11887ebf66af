// Fuzzes the runtime's reading of the environment record from the current
// user's hive: the input is the hive's ENVIRONMENT key as NAME=value lines
// (the first '=' splits; names and values may be anything), read through
// the runtime's loader into a block grown as the runtime grows it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "fuzz/regscratch.h"
#include "qvrcfg.h"
#include "runtime/env/env.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!fuzzreg::make_dir("regenvload")) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string hive = "Quorvant Registry 1\n[Software\\Quorvant\\ENVIRONMENT]\n";
  while (!in.empty()) {
    size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in = nl == in.npos ? std::string_view() : in.substr(nl + 1);
    size_t eq = line.find('=');
    if (eq == 0 || eq == line.npos) continue;
    std::string_view name = line.substr(0, eq).substr(0, 255);
    if (name.find('\0') != name.npos) continue;
    fuzzreg::quote(&hive, name);
    hive += "=";
    fuzzreg::quote(&hive, line.substr(eq + 1));
    hive += "\n";
  }
  if (!fuzzreg::put_file("HKCU.reg", hive)) return 0;

  fuzzreg::block_size = QVR_REGENV_SIZE;
  void* block = calloc(1, QVR_REGENV_SIZE);
  if (block == nullptr) return 0;
  int rc = regenvload(1, &block, fuzzreg::grow_block);
  auto* b = static_cast<unsigned char*>(block);
  for (uint32_t at : {uint32_t{QVR_REGENV_CLIENT_LOCALE}, uint32_t{QVR_REGENV_DB_LOCALE}}) {
    uint32_t off = fuzzreg::le32(b + at);
    if (off == 0) continue;
    if (off < QVR_REGENV_SIZE || off >= fuzzreg::block_size) abort();
    if (memchr(b + off, '\0', fuzzreg::block_size - off) == nullptr) abort();
  }
  // The two settings read again by name hold at most one character.
  if (b[QVR_REGENV_QVR_AUTOFREE + 1] != 0 || b[QVR_REGENV_QVR_DEFERRED_PREPARE + 1] != 0) abort();
  if (rc == 0) {
    for (uint32_t at : {uint32_t{QVR_REGENV_WIN32HOST}, uint32_t{QVR_REGENV_WIN32USER},
                        uint32_t{QVR_REGENV_WIN32PASS}})
      if (b[at] != 0) abort();
  }
  free(block);
  return 0;
}
