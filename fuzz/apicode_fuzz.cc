// Fuzzes the DBAPICODE map loader and the translations: the input is the map
// file found through DBAPICODE below a scratch QUORVANTDIR; every load is
// fresh, and a loaded map translates the input itself in both directions.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz/inputfile.h"
#include "runtime/env/apicode.h"
#include "runtime/env/env.h"
#include "runtime/core/tls.h"

namespace {
std::string dir, file, setting;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dir = "/tmp/qvr-apicode-fuzz-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/msg").c_str(), 0700);
  file = dir + "/msg/fuzz.map";
  setting = "QUORVANTDIR=" + dir;
  rt_qvr_putenv(setting.c_str());
  rt_qvr_putenv("DBAPICODE=fuzz.map");
  atexit([] {
    unlink(file.c_str());
    rmdir((dir + "/msg").c_str());
    rmdir(dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzfile::write_input(file, data, size)) return 0;
  apimapunload();
  const char* src = reinterpret_cast<const char*>(data);
  int n = size > 4096 ? 4096 : static_cast<int>(size);
  std::vector<char> out(static_cast<size_t>(n) + 1);
  if (apimaprecv(src, out.data(), n) == 0) {
    if (out[static_cast<size_t>(n)] != '\0') __builtin_trap();
    apimapsend(out.data(), out.data(), n);
  }
  sqlctx* ctx = sqgetctx();
  if (ctx != nullptr) apibufgrow(n, ctx);
  return 0;
}
