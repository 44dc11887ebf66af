// Reads a file of outside bytes through csgetc: the first byte picks the
// direction (a UTF-8 system under a CP1252 program, or the reverse); the
// rest is the file. Every result is a byte or the end, the converted text
// is at most three bytes per byte read, and the bytes agree with glibc's
// iconv of the part of the file before the first failure.
#include <iconv.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qvrloc.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "values/text/cswrap.h"

namespace {

xn_cvrec* to_utf8 = nullptr;
xn_cvrec* from_utf8 = nullptr;
xn_locrec* cp1252 = nullptr;
xn_locrec* utf8 = nullptr;
xn_cvrec* saved_fromos = nullptr;
xn_locrec* saved_nameloc = nullptr;

xn_cvrec* open_cvo(const char* dir, const char* name) {
  xn_cvrec* cv = nullptr;
  std::string path = std::string(dir) + "/cv9/" + name + ".cvo";
  if (xn_iconv_open1(&cv, path.c_str()) != 0) abort();
  return cv;
}

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* xnv = getenv("QVR_FUZZ_XNV");
  std::string x = xnv != nullptr ? xnv : std::string(QVR_TEST_DIST) + "/xnv";
  std::string path = x + "/lc11;" + x + "/cv9;" + x + "/cm3";
  setenv("XN_PATH", path.c_str(), 0);
  if (valstateget() == nullptr || xnv_envinit(xnv_curmode()) != 0) abort();
  cp1252 = xnv_env.locale;
  saved_fromos = xnv_env.cv_fromos;
  saved_nameloc = xnv_env.nameloc;
  int32_t flags[XNV_NCATS];
  if (xnv_loadlocale(&utf8, "en_US.utf8", flags) != 0) abort();
  to_utf8 = open_cvo(x.c_str(), "04e4e01c");
  from_utf8 = open_cvo(x.c_str(), "e01c04e4");
}

// iconv of the longest prefix that converts on its own.
std::string iconv_prefix(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) abort();
  std::string out(in.size() * 4 + 8, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  if (size < 2) return 0;
  const bool from_system_utf8 = (data[0] & 1) != 0;
  xnv_env.cv_fromos = from_system_utf8 ? from_utf8 : to_utf8;
  xnv_env.nameloc = from_system_utf8 ? utf8 : cp1252;
  std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  FILE* f = fmemopen(file.data(), file.size(), "rb");
  if (f == nullptr) abort();
  std::string got;
  for (;;) {
    int c = csgetc(f);
    if (c == -1) break;
    if (c < 0 || c > 255) abort();
    got.push_back(static_cast<char>(c));
    if (got.size() > 3 * file.size() + 3) abort();
  }
  // Whatever is left pending goes with the stream.
  while (csgetc(f) != -1) {
  }
  fclose(f);
  std::string want = from_system_utf8 ? iconv_prefix("CP1252", "UTF-8", file) : iconv_prefix("UTF-8", "CP1252", file);
  // glibc stops at the first byte it cannot take, and so does the wrapper:
  // it never hands out a byte glibc does not. The five bytes CP1252 leaves
  // undefined are left out of the comparison (the conversion objects give
  // them the C1 controls).
  bool undefined = false;
  for (size_t i = 0; i < file.size(); i++) {
    unsigned char b = static_cast<unsigned char>(file[i]);
    unsigned char prev = i > 0 ? static_cast<unsigned char>(file[i - 1]) : 0;
    bool c1 = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    if (c1 && (!from_system_utf8 || prev == 0xC2)) undefined = true;
  }
  if (!undefined && want.compare(0, got.size(), got) != 0) abort();
  xnv_env.cv_fromos = saved_fromos;
  xnv_env.nameloc = saved_nameloc;
  return 0;
}
