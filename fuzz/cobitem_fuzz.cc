// Fuzzes the COBOL item decoders: the first bytes choose the code and the
// size (length and scale, or the width), the rest is the item, copied into a block of
// exactly its size so a read past its end is caught. A decoded value is
// written back into an item of the same size, which must stay within it;
// a value that decoded from an item of its own code must encode again. The
// item's byte size is enough for both directions.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "foreign/cobol/cobitem.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

const int kCodes[] = {201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214,
                      215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 227, 228, 229,
                      230, 231, 232, 235, 236, 237, 238, 239, 241, 242, 226, 233, 234, 240};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
  int scale = data[1] % 40;
  data += 2;
  size -= 2;
  // The length is the rest of the input, for binary codes a digit count,
  // for the fixed-width codes the size itself.
  bool fixed = code == 216 || (code >= 227 && code <= 232) || code == 241 || code == 242;
  bool text = code == 226 || code == 233 || code == 234 || code == 240;
  bool binary = (code >= 217 && code <= 220) || (code >= 235 && code <= 238);
  int len = binary ? data[0] % 21 : static_cast<int>(size - 1);
  std::vector<unsigned char> item(data + 1, data + size);
  if ((binary || fixed) && item.size() < 8) return 0;
  int isize = fixed ? data[0] % 9 : text ? len : (len << 8) | scale;
  value_rec v;
  int rc = cobtoval(item.data(), code, &v, isize, nullptr);
  // The item's byte size bounds what either conversion touches: copies of
  // items (a deferred OPEN's values) are made that long.
  int bytes = qvr::cobitemsize(code, isize);
  check(bytes >= 0);
  if (bytes > 0 && static_cast<size_t>(bytes) <= item.size()) {
    std::vector<unsigned char> exact(item.begin(), item.begin() + bytes);
    value_rec w;
    check(cobtoval(exact.data(), code, &w, isize, nullptr) == rc);
    if (rc == 0) {
      // Written into an item of exactly that size (a character value
      // points into the item it came from, so not into that one).
      std::vector<unsigned char> into(static_cast<size_t>(bytes));
      short wind = 0;
      valtocob(&w, into.data(), code, isize, &wind);
    }
  }
  if (rc != 0) return 0;
  std::vector<unsigned char> out(binary || fixed ? 9 : item.size() + 1);
  out.back() = 0x5A;  // guard after the item
  short ind = 0;
  int wrc = valtocob(&v, out.data(), code, isize, &ind);
  check(out.back() == 0x5A);
  // A binary item decodes to a value it can hold again.
  if (binary) check(wrc == 0);
  return 0;
}
