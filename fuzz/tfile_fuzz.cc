// Feeds arbitrary bytes to the OS layer's text reader as a file (lines,
// words, tokens), as a trusted-host rules file and as a login file, and as
// text to the integer scanners.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzz/inputfile.h"
#include "oslib/osfutil.h"
#include "runtime/conn/auth.h"

namespace {
const std::string& scratch() {
  static std::string path = [] {
    char tmpl[] = "/tmp/qvr-tfile-fuzz-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return std::string(tmpl);
  }();
  static bool cleanup = atexit([] { unlink(path.c_str()); }) == 0;
  (void)cleanup;
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratch();
  if (!fuzzfile::write_input(path, data, size)) return 0;
  chmod(path.c_str(), 0600);

  for (int cap : {0, 1, 7, 128}) {
    tfile* t = tf_open(path.c_str(), "r", 1);
    if (t == nullptr) return 0;
    char buf[129];
    while (tf_getline(t, buf, cap) >= 0) {
      const char* cur = buf;
      char tok[8];
      while (tf_token(&cur, tok, 7) >= 0) {
      }
    }
    tf_rewind(t);
    while (tf_getword(t, cap == 1 ? nullptr : buf, cap) >= 0) {
    }
    tf_close(t);
  }
  osequivfile(path.c_str(), "host1", "alice");
  osequivfile(path.c_str(), "badhost", "bob");
  char user[OS_NETRC_WORD + 1], pw[OS_NETRC_WORD + 1];
  qvr::netrc_from(path.c_str(), "h1", "dflt", user, pw);

  std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  char* cur = text.data();
  int v;
  for (int guard = 0; guard < 64 && sqnumscan(&cur) == 0; ++guard) {
    if (sqnumparse(&cur, &v) != 0) ++cur;
    if (*cur == '\0') break;
  }
  return 0;
}
