// Fuzzes the double-byte conversion routine against the routines it stands
// beside. The first byte picks the EUC-JP converter (bit 0: to UTF-8 or to
// UCS-2LE), whether it only counts (bit 1) and how the room is given (bit
// 2: the second byte, else plenty); the rest is the text, in a buffer of
// exactly its size. As loaded (the double-byte table), with the table put
// aside (the flat-table routine) and with the flat form put aside (the tree
// walk), the converter must give the same result, error, counts, output and
// substitution flag, and write nothing past the bytes it produced.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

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

xn_cvrec* g_cv[2];

void load_all() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* names[] = {"13bae01c", "13bae005"};
  for (int i = 0; i < 2; i++) {
    std::string path = std::string(QVR_TEST_DIST) + "/xnv/cv9/" + names[i] + ".cvo";
    xn_cvrec* cv = nullptr;
    if (xn_iconv_open1(&cv, path.c_str()) == 0) g_cv[i] = cv;
    CHECK(g_cv[i] != nullptr && g_cv[i]->table1->flat != nullptr && g_cv[i]->table1->flat->dbcs != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  load_all();
  if (size < 2 || size > 4096) return 0;
  const unsigned pick = data[0], roombyte = data[1];
  const int n = static_cast<int>(size - 2);
  std::vector<unsigned char> text(data + 2, data + size);
  const unsigned char* in = n > 0 ? text.data() : reinterpret_cast<const unsigned char*>("");
  xn_cvrec* cv = g_cv[pick & 1];
  const bool count = (pick & 2) != 0;
  const int room = (pick & 4) ? static_cast<int>(roombyte) : n * 3 + 8;
  xn_trieflat* flat = cv->table1->flat;
  const Conv fast = convert(cv, in, n, room, count);
  uint32_t* table = flat->dbcs;
  flat->dbcs = nullptr;
  const Conv general = convert(cv, in, n, room, count);
  flat->dbcs = table;
  cv->table1->flat = nullptr;
  const Conv walk = convert(cv, in, n, room, count);
  cv->table1->flat = flat;
  CHECK(fast == general);
  CHECK(general == walk);
  return 0;
}
