// Fuzzes the collation-table reader: the input is a locale object's
// LC_COLLATE section, read into a record whose character types are a fixed
// single-byte code set. Tables the reader accepts are then used by every
// comparison form and the key on a few strings, some taken from the input;
// each form must give the same outcome with its quick comparison as
// without it.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "locale/coll.h"
#include "locale/lcint.h"
#include "locale/locrec.h"

namespace {

// A character-type section: every byte a printable character, no classes
// of its own, no case pairs.
std::string ctype_text() {
  std::string t = "1 1 0\n0000\n1 1\n00100001";
  for (int b = 0; b < 256; ++b) t += "04";
  t += "\n00000000\n00100001";
  for (int b = 0; b < 256; ++b) t += "0100";
  t += "\n00000000\n0\n1 1 0\n0000\n1 0\n00100001";
  for (int b = 0; b < 256; ++b) t += "04";
  t += "\n00000000\n0\n\n";
  return t;
}

volatile long g_sink;

// Every comparison form gives the same result and error number with the
// quick comparison as without it, terminated and counted.
void same_without_quick(xn_locrec* loc, const std::string& a, const std::string& b) {
  using Form = int (*)(xn_locrec*, const unsigned char*, int, const unsigned char*, int);
  static const Form forms[] = {_qvr_xn_im_mbfscoll, _qvr_xn_is_mbfscoll_back, _qvr_xn_is_mbfscoll_exp,
                               _qvr_xn_is_mbfscoll_elem};
  const auto* ua = reinterpret_cast<const unsigned char*>(a.c_str());
  const auto* ub = reinterpret_cast<const unsigned char*>(b.c_str());
  bool whole = strlen(a.c_str()) == a.size() && strlen(b.c_str()) == b.size();
  for (Form f : forms)
    for (int term = whole ? 0 : 1; term < 2; ++term) {
      int la = term ? static_cast<int>(a.size()) : -1, lb = term ? static_cast<int>(b.size()) : -1;
      loc->errslot = 0;
      int r1 = f(loc, ua, la, ub, lb), e1 = loc->errslot;
      uint16_t* quick = loc->coll_quick;
      loc->coll_quick = nullptr;
      loc->errslot = 0;
      int r2 = f(loc, ua, la, ub, lb), e2 = loc->errslot;
      loc->coll_quick = quick;
      if (r1 != r2 || e1 != e2) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string ctype = ctype_text();
  xn_locrec* loc = nullptr;
  if (xn_create_null_locale_4(&loc) != 0) return 0;
  FILE* c = fmemopen(const_cast<char*>(ctype.data()), ctype.size(), "r");
  bool ok = c != nullptr && xn_lco_rdctype(c, loc) == 0;
  if (c != nullptr) fclose(c);
  FILE* f = ok && size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "r") : nullptr;
  if (f != nullptr) {
    ok = xn_lco_rdcollate(f, loc) == 0 && xn_lc_flags(loc) == 0;
    fclose(f);
    if (ok) {
      // Strings: fixed ones and the input's last bytes cut into two.
      std::string tail(reinterpret_cast<const char*>(data) + (size > 12 ? size - 12 : 0), size > 12 ? 12 : size);
      std::string strs[] = {"", "a", "ab", "ba", "abc", "\x01\xff", "zz z", tail.substr(0, 6), tail.substr(6)};
      long sum = 0;
      unsigned char key[64];
      for (const std::string& a0 : strs) {
        std::string a = a0.substr(0, strnlen(a0.c_str(), a0.size()));
        const auto* ua = reinterpret_cast<const unsigned char*>(a.c_str());
        for (int n : {0, 3, 64}) sum += xn_full_mbsxfrm(loc, key, ua, n);
        for (const std::string& b0 : strs) {
          std::string b = b0.substr(0, strnlen(b0.c_str(), b0.size()));
          const auto* ub = reinterpret_cast<const unsigned char*>(b.c_str());
          int la = static_cast<int>(a.size()), lb = static_cast<int>(b.size());
          sum += loc->mbscoll_fn(loc, ua, ub) + loc->mbsncoll_fn(loc, ua, la, ub, lb);
          sum += im_mbscoll(loc, ua, ub) + is_mbscoll_back(loc, ua, ub) + is_mbscoll_exp(loc, ua, ub) +
                 is_mbscoll_elem(loc, ua, ub);
          sum += _qvr_xn_is_mbfscoll_exp(loc, ua, la, ub, lb) + _qvr_xn_is_mbfscoll_elem(loc, ua, la, ub, lb);
          xn_wcval wa[16], wb[16];
          int na = 0, nb = 0;
          for (unsigned char ch : a) wa[na++] = ch;
          for (unsigned char ch : b) wb[nb++] = ch;
          sum += _qvr_xn_full_wcscoll(loc, wa, na, wb, nb);
          same_without_quick(loc, a, b);
          same_without_quick(loc, a0, b0);
        }
      }
      unsigned char out[4];
      sum += sl_wctomb(loc, out, 'a');
      g_sink = sum;
    }
  }
  xn_lc_free(loc);
  return 0;
}
