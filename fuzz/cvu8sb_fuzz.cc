// Fuzzes the UTF-8 to single-byte routine against the two paths beside it.
// The first byte picks the converter (low two bits: UTF-8 to CP1252, UTF-8
// to ISO-8859-1, or UTF-8 to CP1252 with a table changed to hold
// substitutions, unmapped characters and a four-byte character) and whether
// the second byte is the output room; the rest is the text, in a buffer of
// exactly its size. The routine (the converter as loaded), the flat-table
// routine (the two-level table put aside) and the tree walk (the flat form
// put aside) must agree on every result, error, count, position, byte and
// the substitution flag, and none may write past its output.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "locale/cvfast.h"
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

xn_cvrec* g_cv[3];

xn_cvrec* open_cvo(const char* name) {
  std::string path = std::string(QVR_TEST_DIST) + "/xnv/cv9/" + name + ".cvo";
  xn_cvrec* cv = nullptr;
  if (xn_iconv_open1(&cv, path.c_str()) == 0) return cv;
  xn_cv_unload(cv);
  return nullptr;
}

// Puts a tree of the same characters and values in place of the first
// table of cv (loaded in the shared form, which takes no insertions).
void copy_level(const xn_trieflat* f, uint64_t off, xn_key k, int depth, xn_trie* t) {
  for (unsigned b = 0; b < 256; ++b) {
    const uint64_t e = f->entries[off + b];
    k.bytes[depth] = static_cast<unsigned char>(b);
    k.len = depth + 1;
    if (xn_flat_state(e) == XN_ST_CHAR) {
      const unsigned char value[2] = {static_cast<unsigned char>(xn_flat_byte(e, 0)),
                                      static_cast<unsigned char>(xn_flat_byte(e, 1))};
      CHECK(xn_trie_insert(t, &k, value) == 0);
    } else if (xn_flat_state(e) == XN_ST_PREFIX) {
      copy_level(f, xn_flat_child(e), k, depth + 1, t);
    }
  }
}

// Changes some characters of a UTF-8 to CP1252 table and makes it ready
// again as the loader does.
void change(xn_cvrec* cv) {
  static const unsigned char zero[XN_TRIE_MAXVAL] = {};
  CHECK(cv->table1->flat != nullptr && cv->table1->value_size == 2);
  xn_trie* t = xn_trie_create(2, 0, zero);
  CHECK(t != nullptr);
  copy_level(cv->table1->flat, 0, xn_key{}, 0, t);
  xn_trie_free(cv->table1);
  cv->table1 = t;
  struct Change {
    const char* key;
    unsigned char flag, byte;
  };
  const Change changes[] = {{"\xC3\xBC", 0x31, '?'},      {"\xE2\x82\xAC", 0x31, '?'}, {"\xC3\xA4", 0x00, 0},
                            {"\xE2\x80\x99", 0x00, 0},    {"\xF0\x9F\x98\x80", 0x11, 'X'}};
  for (const Change& c : changes) {
    const size_t len = strlen(c.key);
    xn_key k{static_cast<int32_t>(len), {}};
    memcpy(k.bytes, c.key, len);
    const unsigned char value[2] = {c.flag, c.byte};
    CHECK(xn_trie_insert(cv->table1, &k, value) == 0);
  }
  qvr::cvfast::prepare(cv, qvr::cvfast::kGeneral);
}

void load_all() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("QUORVANTDIR", QVR_TEST_DIST, 1);
  g_cv[0] = open_cvo("e01c04e4");
  g_cv[1] = open_cvo("e01c0333");
  g_cv[2] = open_cvo("e01c04e4");
  if (g_cv[2] != nullptr) change(g_cv[2]);
  for (xn_cvrec* cv : g_cv) CHECK(cv != nullptr && cv->table1->flat != nullptr && cv->table1->flat->utf8_sb != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  load_all();
  if (size < 2 || size > 4096) return 0;
  const unsigned pick = data[0], roombyte = data[1];
  xn_cvrec* cv = g_cv[(pick & 3) % 3];
  const int n = static_cast<int>(size - 2);
  std::vector<unsigned char> text(data + 2, data + size);
  const unsigned char* in = n > 0 ? text.data() : reinterpret_cast<const unsigned char*>("");
  const int room = (pick & 4) ? static_cast<int>(roombyte) : n + 8;
  xn_trieflat* flat = cv->table1->flat;
  uint16_t* tab = flat->utf8_sb;
  for (bool count : {false, true}) {
    Conv fast = convert(cv, in, n, room, count);
    flat->utf8_sb = nullptr;
    Conv general = convert(cv, in, n, room, count);
    flat->utf8_sb = tab;
    cv->table1->flat = nullptr;
    Conv walk = convert(cv, in, n, room, count);
    cv->table1->flat = flat;
    CHECK(fast == general);
    CHECK(fast == walk);
  }
  return 0;
}
