// Fuzzes the radix-64 decoder with arbitrary peer text: each input is
// decoded into a buffer of exactly the computed size, encoded again and
// decoded again; the bytes must survive the second trip, and the
// re-encoded text must consist of alphabet characters only.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "transport/sqli_r64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qvr::sqli;
  std::vector<char> text(data, data + size);
  std::vector<unsigned char> bytes(r64_declen(size));
  r64_decode(text.data(), bytes.data(), size);
  std::vector<char> again(r64_enclen(bytes.size()));
  r64_encode(bytes.data(), again.data(), bytes.size());
  for (char c : again) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) abort();
  }
  std::vector<unsigned char> back(r64_declen(again.size()));
  if (back.size() != bytes.size()) abort();
  r64_decode(again.data(), back.data(), again.size());
  if (!bytes.empty() && memcmp(back.data(), bytes.data(), bytes.size()) != 0) abort();
  return 0;
}
