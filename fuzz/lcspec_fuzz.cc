// Fuzzes the locale-specification parsers: code-set numbers of single and
// composite specifications, locale-object file names, message directories,
// and the pieces of names back and forth. The first byte picks the registry
// (the built-in table, or the installed registry file) and a directory; the
// rest is split at newlines into the texts handed over. Every output goes to
// a block of exactly the size the interface promises, so a longer write is
// caught; results must agree with each other.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "locale/codeset.h"
#include "qvrloc.h"

namespace {

#define CHECK(c) \
  do {           \
    if (!(c)) __builtin_trap(); \
  } while (0)

// A heap copy of the text with its terminator, of exactly that size.
struct Text {
  explicit Text(const std::string& s) : p(new char[s.size() + 1]) { memcpy(p.get(), s.c_str(), s.size() + 1); }
  std::unique_ptr<char[]> p;
  const char* c() const { return p.get(); }
};

std::string registry_path() { return std::string(QVR_TEST_DIST) + "/xnv/cm3/registry"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 2048) return 0;
  const unsigned mode = data[0];
  std::vector<std::string> parts(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == '\n' && parts.size() < 4) parts.emplace_back();
    else parts.back() += static_cast<char>(data[i]);
  }
  parts.resize(4);
  const std::string path = registry_path();
  int err = 0;
  if (mode & 1) xn_cache_registry(&err, path.c_str());
  else xn_cache_registry(&err, "/nonexistent/qvr-registry");  // built-in table
  const char* dir = (mode & 2) ? "/some/dir" : nullptr;

  Text spec(parts[0]);
  err = 0;
  xn_csnum cs = xn_lc_spec2cs_num(&err, spec.c(), nullptr);
  CHECK((cs == XN_NOCS) == (err != 0));

  // File names: a specification piece is at most a few dozen bytes and each
  // takes at least a few bytes of input, so four times the input and the
  // directory for each category bounds the name.
  size_t room = 4 * parts[0].size() + 6 * (dir ? strlen(dir) + 1 : 0) + 64;
  std::unique_ptr<char[]> fname(new char[room]);
  err = 0;
  int rf = xn_lc_spec2lc_fname(&err, spec.c(), fname.get(), nullptr, dir);
  if (rf == 0) CHECK(strlen(fname.get()) < room);
  std::unique_ptr<char[]> mdir(new char[11]);
  err = 0;
  if (xn_lc_spec2msg_dname(&err, spec.c(), mdir.get(), nullptr, dir) == 0) CHECK(strlen(mdir.get()) <= 10);

  // Converter names between the code set and each of a few others.
  if (cs != XN_NOCS) {
    std::unique_ptr<char[]> cv(new char[16 + (dir ? strlen(dir) : 0)]);
    for (xn_csnum other : {static_cast<xn_csnum>(819), static_cast<xn_csnum>(0xE01C), cs}) {
      xn_cs_nums2cv_fname(nullptr, cs, other, cv.get(), dir);
      CHECK(strlen(cv.get()) < 16 + (dir ? strlen(dir) : 0));
    }
  }

  // Pieces: language_territory, code-set digits and modifier into a name,
  // and an object file name back into pieces.
  Text lt(parts[1]), digits(parts[2]), mod(parts[3]);
  std::unique_ptr<char[]> joined(new char[17]);
  err = 0;
  if (xn_lc_pieces2lc_spec(&err, lt.c(), digits.c(), mod.c(), joined.get()) == 0) CHECK(strlen(joined.get()) < 17);
  std::unique_ptr<char[]> plt(new char[6]), pcs(new char[6]), pmod(new char[5]);
  for (const Text* n : {&spec, &lt}) {
    err = 0;
    (void)xn_lc_fname2lc_pieces(&err, n->c(), plt.get(), pcs.get(), pmod.get());
    CHECK(strlen(plt.get()) < 6 && strlen(pcs.get()) < 6 && strlen(pmod.get()) < 5);
  }
  if (rf == 0 && dir == nullptr) {
    err = 0;
    (void)xn_lc_fname2lc_pieces(&err, fname.get(), plt.get(), pcs.get(), pmod.get());
  }
  qvr::registry_reset();
  return 0;
}
