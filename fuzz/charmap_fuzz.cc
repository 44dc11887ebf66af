// Fuzzes the reader of character-map objects through the library's own
// opening path (the fopen hook hands out the input as the file), then runs
// every symbol conversion of a record that loaded over the input's bytes:
// as text, as wide values, and over the symbol text it gave back.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvrloc.h"
#include "qvrloc/charmap.h"

namespace {

const uint8_t* g_data;
size_t g_size;

FILE* input_fopen(const char*, const char*) { return fmemopen(const_cast<uint8_t*>(g_data), g_size, "r"); }

void exercise(xn_cmrec* cm, const uint8_t* data, size_t size) {
  // The text: the input's last 64 bytes, in a block of exactly that size.
  size_t n = size < 64 ? size : 64;
  std::vector<unsigned char> text(data + size - n, data + size);
  std::vector<char> syms(n * XN_CM_SLOT + 1);
  const unsigned char* p = text.data();
  int rc = xn_mbstosyms(cm, syms.data(), static_cast<int>(syms.size()), &p, static_cast<int>(n));
  if (rc > 0) {
    std::vector<unsigned char> mb(n + 8);
    const char* sp = syms.data();
    xn_symstombs(cm, mb.data(), static_cast<int>(mb.size()), &sp);
    std::vector<xn_wcval> w(n + 1);
    sp = syms.data();
    xn_symstowcs(cm, w.data(), static_cast<int>(w.size()), &sp);
    const xn_wcval* wp = w.data();
    std::vector<char> back(syms.size());
    xn_wcstosyms(cm, back.data(), static_cast<int>(back.size()), &wp, -1);
  }
  // Terminated: the same bytes and four zero bytes, so that any terminator
  // length ends it within the block.
  text.insert(text.end(), 4, 0);
  p = text.data();
  xn_mbstosyms(cm, syms.data(), 7, &p, 0);
  for (size_t i = 0; i < n; ++i) {
    char slots[2 * XN_CM_SLOT];
    xn_mbtosymlist(cm, slots, 2, text.data() + i, static_cast<int>(n - i));
    xn_cm_mblen(cm, text.data() + i, static_cast<int>(n - i));
  }
  // The input as symbol text.
  std::string s(reinterpret_cast<const char*>(data), size);
  const char* sp = s.c_str();
  std::vector<unsigned char> mb(s.size() + 8);
  xn_symstombs(cm, mb.data(), static_cast<int>(mb.size()), &sp);
  // The input as wide values.
  std::vector<xn_wcval> w(size / 4 + 1, 0);
  memcpy(w.data(), data, size / 4 * 4);
  const xn_wcval* wp = w.data();
  xn_wcstosyms(cm, syms.data(), static_cast<int>(syms.size()), &wp, static_cast<int>(size / 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  g_data = data;
  g_size = size;
  xn_setextfunc(nullptr, XN_EXT_FOPEN, reinterpret_cast<xn_extfunc>(&input_fopen));
  xn_cmrec* cm = nullptr;
  if (xn_cm_load(&cm, "/fuzz/input.cmo", "/nonexistent/registry", nullptr) == 0) exercise(cm, data, size);
  xn_cm_unload(cm);
  return 0;
}
