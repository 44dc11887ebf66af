// Fuzzes the csconv family and the split of database names with outside
// text: the first byte picks a converter of the installation tree (or none)
// and the room left for the output; the rest is the text, converted counted,
// terminated, in place, into a growing buffer, and split as a connect
// target. Every output area is exactly the size the routine is told.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvrloc.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "values/locenv/csconv.h"

namespace {

xn_cvrec* g_cv[4];

void load_all() {
  static bool done = false;
  if (done) return;
  done = true;
  valstateget();
  const char* names[] = {"04e4e01c", "e01c04e4", "13bae01c"};
  for (int i = 0; i < 3; i++) {
    std::string path = std::string(QVR_TEST_DIST) + "/xnv/cv9/" + names[i] + ".cvo";
    xn_cvrec* cv = nullptr;
    if (xn_iconv_open1(&cv, path.c_str()) == 0) g_cv[i + 1] = cv;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  load_all();
  if (size < 1) return 0;
  xn_cvrec* cv = g_cv[data[0] & 3];
  int room = 1 + (data[0] >> 2);
  std::vector<char> text(data + 1, data + size);
  int n = static_cast<int>(text.size());
  std::string terminated(text.begin(), text.end());
  terminated = terminated.c_str();  // up to the first NUL

  std::vector<char> out(static_cast<size_t>(room));
  int trunc = 0;
  if (n > 0) {
    int count = n;
    csconv(cv, text.data(), &count, out.data(), room, &trunc);
    char* dup = nullptr;
    count = n;
    if (csconvdup(cv, text.data(), &count, &dup) >= 0) cx_free(dup);
    csconvlen(cv, text.data(), &n);
    csconvbufrec rec{0, nullptr};
    count = n;
    csconvbuf(cv, text.data(), &count, &rec);
    cx_free(rec.data);
    std::vector<char> inplace(text);
    inplace.resize(static_cast<size_t>(room > n ? room : n));
    count = n;
    csconvinplace(cv, inplace.data(), &count, room, &trunc);
  }
  csconv(cv, terminated.c_str(), nullptr, out.data(), room, &trunc);
  char* dup = nullptr;
  if (csconvdup(cv, terminated.c_str(), nullptr, &dup) >= 0) cx_free(dup);

  char server[19], database[129];
  int ispath = 0, slash = 0;
  splitdbname(terminated.c_str(), server, sizeof server, database, sizeof database, &ispath, &slash);
  return 0;
}
