// Fuzzes the loader of code-set conversion objects through the library's own
// opening path (the fopen hook hands out the input as the file), then
// converts the input's bytes with the converter that loaded: counted, as a
// terminated string, and with a caller-kept state.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "qvrloc.h"

namespace {

const uint8_t* g_data;
size_t g_size;

FILE* input_fopen(const char*, const char*) { return fmemopen(const_cast<uint8_t*>(g_data), g_size, "r"); }

void convert(xn_cvrec* cv, xn_cvstate* st, const std::vector<unsigned char>& text, bool terminated) {
  std::vector<unsigned char> out(text.size() * 12 + 16);
  std::unique_ptr<unsigned char[]> block(new unsigned char[text.size()]);
  memcpy(block.get(), text.data(), text.size());
  struct {
    const unsigned char* ptr;
    const unsigned char* data() const { return ptr; }
    size_t size() const { return n; }
    size_t n;
  } in{block.get(), text.size()};
  const unsigned char* ip = in.data();
  unsigned char* op = out.data();
  int n = static_cast<int>(in.size()), room = static_cast<int>(out.size()), sub = 0;
  xn_cv_mconv(cv, st, &ip, terminated ? nullptr : &n, &op, &room, &sub);
  ip = in.data();
  n = static_cast<int>(in.size());
  room = 3;
  xn_mconvlen(cv, st, &ip, &n, &room, &sub);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  g_data = data;
  g_size = size;
  xn_setextfunc(nullptr, XN_EXT_FOPEN, reinterpret_cast<xn_extfunc>(&input_fopen));
  xn_cvrec* cv = nullptr;
  if (xn_iconv_open1(&cv, "/fuzz/input.cvo") == 0) {
    std::vector<unsigned char> in(data, data + size);
    convert(cv, nullptr, in, false);
    // A terminated input is the bytes and one terminator (one zero byte, or
    // the source's shortest character of zero bytes), in a block of exactly
    // that size, so a walk past the terminator is caught.
    int term = (cv->source_min < 1 || cv->source_min > 4) ? 1 : cv->source_min;
    in.insert(in.end(), static_cast<size_t>(term), 0);
    convert(cv, nullptr, in, true);
    xn_cvstate st{1, 0, 0, 0};
    convert(cv, &st, in, false);
    st.reset = 0;
    st.flush = 1;
    convert(cv, &st, in, true);
  }
  xn_cv_unload(cv);
  return 0;
}
