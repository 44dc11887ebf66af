// Fuzzes the conversion and scanning fast paths against the tree walk. The
// first byte picks one of eight converters of the installation tree (low
// three bits) or, with bit 3, the EUC-JP or UTF-8 locale, and how much room
// the output gets; the rest is the text, in a buffer of exactly its size.
// The fast path (the converter or locale as loaded) and the tree walk (its
// flat form put aside) must agree on every result, error, count, position
// and byte or value produced.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "locale/locrec.h"
#include "locale/mbchar.h"
#include "locale/objfile.h"
#include "locale/trie.h"
#include "locale/trieflat.h"
#include "fuzz/cvconv.h"
#include "qvrloc.h"

namespace {

using cvconv::Conv;
using cvconv::convert;

#define CHECK(c)                \
  do {                          \
    if (!(c)) __builtin_trap(); \
  } while (0)

xn_cvrec* g_cv[8];
xn_locrec* g_loc[2];

xn_locrec* load_locale(const char* file) {
  xn_locrec* loc = nullptr;
  if (xn_create_null_locale_4(&loc) != 0) return nullptr;
  xn_cache_registry(loc, nullptr);
  char* set = xn_setlocale_4(loc, XN_CAT_ALL, file);
  if (set == nullptr) return nullptr;
  xn_destroystring(set);
  return loc;
}

void load_all() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("QUORVANTDIR", QVR_TEST_DIST, 1);
  const char* names[] = {"04e40333", "033304e4", "e01c04e4", "13bae01c",
                         "e01ce005", "e01c13ba", "04e4e01c", "e01c0333"};
  for (int i = 0; i < 8; i++) {
    std::string path = std::string(QVR_TEST_DIST) + "/xnv/cv9/" + names[i] + ".cvo";
    xn_cvrec* cv = nullptr;
    if (xn_iconv_open1(&cv, path.c_str()) == 0) g_cv[i] = cv;
  }
  g_loc[0] = load_locale("ja_jp/13ba.lco");
  g_loc[1] = load_locale("en_us/e01c.lco");
}

void check_conversion(xn_cvrec* cv, const unsigned char* in, int n, int room) {
  if (cv == nullptr || cv->table1 == nullptr || cv->table1->flat == nullptr) return;
  for (bool count : {false, true}) {
    Conv fast = convert(cv, in, n, room, count);
    xn_trieflat* flat = cv->table1->flat;
    cv->table1->flat = nullptr;
    Conv walk = convert(cv, in, n, room, count);
    cv->table1->flat = flat;
    CHECK(fast.rc == walk.rc && fast.err == walk.err && fast.left == walk.left && fast.room == walk.room &&
          fast.subst == walk.subst && fast.out == walk.out);
  }
}

struct Scan {
  int rc, err;
  std::vector<xn_wcval> values;
};

// nbytes -1: the terminated form (the text is then copied with a NUL).
Scan scan(xn_locrec* loc, const unsigned char* s, int nbytes, int max) {
  std::vector<xn_wcval> out(static_cast<size_t>(max) + 1, 0xA5A5A5A5u);
  loc->errslot = 0;
  int rc = nbytes < 0 ? im_mbstowcs(loc, out.data(), s, max) : _qvr_xn_im_mbfstowcfs(loc, out.data(), s, nbytes, max);
  CHECK(out[static_cast<size_t>(max)] == 0xA5A5A5A5u);  // nothing past max
  return {rc, loc->errslot, out};
}

void check_scan(xn_locrec* loc, const unsigned char* text, int n, int max) {
  if (loc == nullptr || loc->ctype_trie == nullptr || loc->ctype_trie->flat == nullptr) return;
  std::vector<unsigned char> terminated(text, text + n);
  terminated.push_back(0);
  for (int form = 0; form < 2; ++form) {
    const unsigned char* s = form == 0 ? terminated.data() : text;
    int nbytes = form == 0 ? -1 : n;
    Scan fast = scan(loc, s, nbytes, max);
    xn_trieflat* flat = loc->ctype_trie->flat;
    loc->ctype_trie->flat = nullptr;
    Scan walk = scan(loc, s, nbytes, max);
    loc->ctype_trie->flat = flat;
    CHECK(fast.rc == walk.rc && fast.err == walk.err && fast.values == walk.values);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  load_all();
  if (size < 2 || size > 4096) return 0;
  const unsigned pick = data[0], roombyte = data[1];
  const int n = static_cast<int>(size - 2);
  // The text alone in its own allocation, so a read past it is seen.
  std::vector<unsigned char> text(data + 2, data + size);
  const unsigned char* in = n > 0 ? text.data() : reinterpret_cast<const unsigned char*>("");
  if (pick & 8) {
    int max = (pick & 0x10) ? roombyte : n + 1;
    check_scan(g_loc[(pick >> 5) & 1], in, n, max);
  } else {
    int room = (pick & 0x10) ? static_cast<int>(roombyte) : n * 4 + 8;
    check_conversion(g_cv[pick & 7], in, n, room);
  }
  return 0;
}
