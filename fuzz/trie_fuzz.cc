// Fuzzes the loader of stored byte-sequence tries: the first input byte picks
// the value size, the rest is the stored text. A trie that loads is then
// looked up with the input's own bytes in every lookup form.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "locale/objfile.h"
#include "locale/trie.h"

namespace {

int hex_reader(FILE* s, unsigned char* dst, int size) {
  for (int i = 0; i < size; ++i) {
    int v;
    if (!qvr::read_hex(s, 2, &v)) return -1;
    dst[i] = static_cast<unsigned char>(v);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int value_size = 1 + data[0] % 8;
  unsigned char def[16] = {};
  xn_trie* t = xn_trie_create(value_size, 0, def);
  if (t == nullptr) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "r");
  if (f == nullptr) {
    xn_trie_free(t);
    return 0;
  }
  if (size == 1) {
    fclose(f);
    xn_trie_free(t);
    return 0;
  }
  int rc = xn_trie_load(f, t, 4, &hex_reader);
  fclose(f);
  if (rc == 0) {
    int err = 0, len = 0;
    for (size_t i = 0; i < size; ++i) {
      int left = static_cast<int>(size - i);
      xn_trie_nlookup(data + i, t, left, &len, &err);
      xn_trie_unit2(data + i, t, left, &err);
      if (left >= 4) {
        xn_wcval w = (static_cast<xn_wcval>(data[i]) << 24) | (data[i + 1] << 16) | (data[i + 2] << 8) | data[i + 3];
        xn_trie_wclookup(&err, w, t);
        xn_trie_wclookup(&err, w & 0xFFFF, t);
        xn_trie_wclookup(&err, w & 0xFF, t);
        xn_trie_lookup(data + i, t, &len, &err);  // bounded by the trie's depth of 4
      }
    }
  }
  xn_trie_free(t);
  return 0;
}
