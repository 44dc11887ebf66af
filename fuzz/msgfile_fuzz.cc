// Fuzzes the message-file reader: the input is written as the thread's
// message file (through _setmsgfile) and looked up by numbers taken from the
// input and a few fixed ones, into buffers of several sizes. Any read
// outside the file's bytes or of the buffers is a finding.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzz/inputfile.h"
#include "runtime/env/msgfile.h"
#include "runtime/core/tls.h"

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  path = "/tmp/qvr-msgfile-fuzz-" + std::to_string(getpid()) + ".qrm";
  atexit([] { unlink(path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzfile::write_input(path, data, size)) return 0;
  valstate* vs = valstateget();
  if (vs == nullptr) return 0;
  msgstatefree(vs);  // the same path again: make the reader open it afresh
  rt_setmsgfile(path.c_str());

  int32_t numbers[8] = {0, 1, -1, 32765, 32766, -206, 40000, -40000};
  // The first index entries' numbers, in both entry forms.
  if (size >= 6) numbers[1] = static_cast<int16_t>((data[4] << 8) | data[5]);
  if (size >= 8) numbers[6] = static_cast<int32_t>((uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) |
                                                   (uint32_t{data[6]} << 8) | data[7]);
  if (size >= 14) numbers[2] = static_cast<int16_t>((data[12] << 8) | data[13]);
  for (int32_t n : numbers) {
    for (int16_t room : {int16_t{1}, int16_t{7}, int16_t{160}}) {
      char* buf = new char[static_cast<size_t>(room)];
      int len = 0;
      msgtext(n, buf, room, &len, nullptr);
      if (memchr(buf, '\0', static_cast<size_t>(room)) == nullptr) __builtin_trap();
      delete[] buf;
    }
    FILE* s = nullptr;
    if (rt_rseekmsg(n, &s) == 0 && s == nullptr) __builtin_trap();
    rt_mmsgtext(n);
  }
  rt_setmsgfile("");
  msgstatefree(vs);
  return 0;
}
