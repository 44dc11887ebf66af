// Feeds arbitrary bytes to the registry hive parser: it must accept or reject
// them without reading out of bounds, and whatever it accepts must print back
// to text that parses to the same tree.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string err;
  qvr::plat::LONG rc = qvr::plat::RegParseCheck(text, "fuzz.reg", &err);
  if (rc != 0 && rc != qvr::plat::ERROR_BADDB) abort();  // accepted text that does not round-trip
  if (rc == qvr::plat::ERROR_BADDB && err.rfind("fuzz.reg:", 0) != 0) abort();
  return 0;
}
