// Fuzzes the comparison of arbitrary multibyte texts in the generated
// en_US.utf8 and ja_JP.eucjp locale objects of the installation tree. The
// first input byte picks the locale and where the rest is cut into two
// texts. Every comparison must give the same result and error number with
// the locale's quick comparison as without it, terminated (also at a place
// in a 16-byte block that the input's size picks) and counted (the counted
// texts in heap blocks of exactly their size), and equal texts compare
// equal.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/support/fuzz_locale.h"
#include "locale/coll.h"
#include "locale/locrec.h"
#include "locale/objfile.h"

namespace {

struct Outcome {
  int r, err;
};

Outcome run(xn_locrec* loc, const unsigned char* a, int la, const unsigned char* b, int lb, bool quick) {
  uint16_t* saved = loc->coll_quick;
  if (!quick) loc->coll_quick = nullptr;
  loc->errslot = 0;
  int r = _qvr_xn_im_mbfscoll(loc, a, la, b, lb);
  Outcome o{r, loc->errslot};
  loc->coll_quick = saved;
  return o;
}

void same(xn_locrec* loc, const unsigned char* a, int la, const unsigned char* b, int lb) {
  Outcome q = run(loc, a, la, b, lb, true), w = run(loc, a, la, b, lb, false);
  if (q.r != w.r || q.err != w.err) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static xn_locrec* locs[2] = {qvr::fuzz::load_locale("en_us.utf8"), qvr::fuzz::load_locale("ja_jp.eucjp")};
  if (size < 1) return 0;
  xn_locrec* loc = locs[data[0] & 1];
  if (loc == nullptr || loc->coll_quick == nullptr) return 0;
  size_t rest = size - 1;
  size_t cut = rest == 0 ? 0 : (data[0] >> 1) % (rest + 1);
  std::vector<unsigned char> a(data + 1, data + 1 + cut), b(data + 1 + cut, data + size);
  // Terminated: the texts up to their first zero byte.
  std::string ta(a.begin(), a.end()), tb(b.begin(), b.end());
  const auto* ua = reinterpret_cast<const unsigned char*>(ta.c_str());
  const auto* ub = reinterpret_cast<const unsigned char*>(tb.c_str());
  same(loc, ua, -1, ub, -1);
  same(loc, ub, -1, ua, -1);
  Outcome self = run(loc, ua, -1, ua, -1, true);
  if (self.err == 0 && self.r != 0) __builtin_trap();
  // Terminated again at another place in a 16-byte block, with the byte
  // before each text taken from the other text's end.
  {
    alignas(16) unsigned char buf[2][64];
    size_t at = size % 16;
    const std::string* t[2] = {&ta, &tb};
    const unsigned char* p[2];
    bool fits = true;
    for (int i = 0; i < 2; ++i) {
      const std::string& x = *t[i];
      size_t n = strlen(x.c_str());
      if (at + n + 1 > sizeof buf[i]) fits = false;
      if (!fits) break;
      memset(buf[i], 0xC3, sizeof buf[i]);
      const std::string& o = *t[1 - i];
      if (at > 0 && !o.empty()) buf[i][at - 1] = static_cast<unsigned char>(o.back());
      memcpy(buf[i] + at, x.c_str(), n + 1);
      p[i] = buf[i] + at;
    }
    if (fits) {
      same(loc, p[0], -1, p[1], -1);
      same(loc, p[1], -1, p[0], -1);
    }
  }
  // Counted, in blocks of exactly their size.
  std::vector<unsigned char> ha(a), hb(b);
  ha.shrink_to_fit();
  hb.shrink_to_fit();
  const unsigned char* pa = ha.empty() ? reinterpret_cast<const unsigned char*>("") : ha.data();
  const unsigned char* pb = hb.empty() ? reinterpret_cast<const unsigned char*>("") : hb.data();
  same(loc, pa, static_cast<int>(ha.size()), pb, static_cast<int>(hb.size()));
  same(loc, pb, static_cast<int>(hb.size()), pa, static_cast<int>(ha.size()));
  return 0;
}
