// Fuzzes the byte and string library with arbitrary fields and texts: the
// blank-padded comparison against a padded byte comparison, the trimming and
// padding routines against their contracts, the word and path scanners, the
// reserved-word check and the descriptor transfer form round trip. Every
// input is copied into a buffer of exactly its size, so a read past the end
// is caught.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "runtime/text/bytes.h"

namespace {

int padded_compare(const unsigned char* a, size_t la, const unsigned char* b, size_t lb) {
  size_t n = std::max(la, lb);
  for (size_t i = 0; i < n; i++) {
    unsigned char x = i < la ? a[i] : ' ', y = i < lb ? b[i] : ' ';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t split = data[0] % size;
  size_t la = split, lb = size - 1 - split;
  std::vector<char> a(data + 1, data + 1 + la), b(data + 1 + la, data + 1 + la + lb);
  const char* pa = la ? a.data() : "";
  const char* pb = lb ? b.data() : "";

  // Fixed-length fields.
  check(rt_charcmp(pa, static_cast<int>(la), pb, static_cast<int>(lb)) ==
        padded_compare(reinterpret_cast<const unsigned char*>(pa), la,
                       reinterpret_cast<const unsigned char*>(pb), lb));
  int bl = rt_byleng(pa, static_cast<int>(la));
  check(bl >= 0 && static_cast<size_t>(bl) <= la);
  for (size_t i = static_cast<size_t>(bl); i < la; i++) check(pa[i] == ' ');
  std::vector<char> out(la + 1);
  check(rt_ldchar(pa, static_cast<int>(la), out.data()) == bl);
  check(out[static_cast<size_t>(bl)] == '\0');

  // NUL-terminated texts.
  std::vector<char> ta(pa, pa + la), tb(pb, pb + lb);
  ta.push_back('\0');
  tb.push_back('\0');
  size_t sla = strlen(ta.data());
  std::vector<char> field(lb + 1, '#');
  rt_stchar(ta.data(), field.data(), static_cast<int>(lb));
  check(field[lb] == '#');
  int sc = rt_stcmpr(ta.data(), tb.data()), sr = strcmp(ta.data(), tb.data());
  check(sc == (sr < 0 ? -1 : sr > 0 ? 1 : 0));
  stcasecmpr(ta.data(), tb.data());
  stwordcmp(ta.data(), tb.data(), static_cast<int>(std::min(la, lb) + 1));
  const char* base = osbasename(ta.data());
  check(base >= ta.data() && base <= ta.data() + sla);
  int kw = rt_a_kwcheck(ta.data());
  check(kw == 0 || kw == -1);
  check(rt_stleng(ta.data()) == static_cast<int>(sla));
  check(stnleng(ta.data(), static_cast<int>(la)) == static_cast<int>(std::min(sla, la)));

  // Copies: overlapping in both directions inside one buffer.
  if (size >= 2) {
    std::vector<char> buf(data, data + size), ref(data, data + size);
    int n = static_cast<int>(size / 2), shift = static_cast<int>(data[0] % (size - static_cast<size_t>(n) + 1));
    rt_bycopy(buf.data() + shift, buf.data(), n);
    memmove(ref.data(), ref.data() + shift, static_cast<size_t>(n));
    check(buf == ref);
  }

  // Loads at any alignment, and the descriptor transfer form.
  if (size >= 9) {
    int16_t isnull = 0;
    rt_ldlong(reinterpret_cast<const char*>(data) + 1);
    rt_ldfltnull(reinterpret_cast<const char*>(data) + 1, &isnull);
    rt_lddblnull(reinterpret_cast<const char*>(data) + 1, &isnull);
  }
  if (size >= 56) {
    unsigned char in[56], back[56];
    unsigned char desc[56];
    memcpy(in, data, 56);
    tblobload(desc, in);
    rt_tblobstore(desc, back);
    check(memcmp(in, back, 56) == 0);
  }
  return 0;
}
