// Feeds arbitrary bytes to the server directory's readers of outside text:
// an entry's fields as the registry returns them (protocol split, usability
// check, options text), an options text of any length with any transport,
// the DBPATH element and "//server/database" splitter, and the text-file
// directory reader.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzz/inputfile.h"
#include "oslib/osfutil.h"
#include "transport/nsvc.h"
#include "transport/srvdir.h"

namespace {
const std::string& scratch() {
  static std::string path = [] {
    char tmpl[] = "/tmp/qvr-srvdir-fuzz-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return std::string(tmpl);
  }();
  static bool cleanup = atexit([] { unlink(path.c_str()); }) == 0;
  (void)cleanup;
  return path;
}

// Copies the next n bytes of the input (or what is left) into field,
// which holds size bytes: not necessarily terminated, as a registry value
// that fills its field.
void take(const uint8_t*& p, const uint8_t* end, char* field, size_t size) {
  size_t n = static_cast<size_t>(end - p) < size ? static_cast<size_t>(end - p) : size;
  memset(field, 0, size);
  memcpy(field, p, n);
  p += n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qvr::asf;
  const uint8_t* end = data + size;

  // An entry made of the input; every text is terminated within its field,
  // as the look-up leaves it.
  {
    const uint8_t* p = data;
    sqlhent e;
    take(p, end, e.name, sizeof e.name);
    take(p, end, e.protocol, sizeof e.protocol);
    take(p, end, e.host, sizeof e.host);
    take(p, end, e.options, sizeof e.options);
    e.name[sizeof e.name - 1] = '\0';
    e.protocol[sizeof e.protocol - 1] = '\0';
    e.host[sizeof e.host - 1] = '\0';
    e.options[sizeof e.options - 1] = '\0';
    memset(e.service, 0, sizeof e.service);
    memcpy(e.service, "s", 1);
    sh_split(&e);
    if (strlen(e.kind) > 8 || strlen(e.transport) > 6) abort();
    sh_check(&e);
    sqlhopt o;
    if (sh_options(&e, &o) == 0 && o.bufsize != 0 && (o.bufsize < 140 || o.bufsize > 32768)) abort();
  }

  // The whole input as one options text, the first bytes as the transport.
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string transport = text.substr(0, text.size() < 8 ? text.size() : 8);
  sqlhopt o;
  sh_optstext(text.c_str(), transport.c_str(), &o);
  if (o.group[sizeof o.group - 1] != '\0' || o.endgroup[sizeof o.endgroup - 1] != '\0') abort();

  // The splitter of DBPATH elements and "//server/database" names.
  char server[19], db[129];
  ns_slashform(text.c_str(), server, db);
  if (strlen(server) > 18 || strlen(db) > 128) abort();

  // The input as a text server directory.
  const std::string& path = scratch();
  if (!fuzzfile::write_input(path, data, size)) return 0;
  chmod(path.c_str(), 0600);
  tfile* t = tf_open(path.c_str(), "r", 1);
  if (t == nullptr) return 0;
  sqlhent e;
  for (int guard = 0; guard < 4096 && sh_parseline(t, &e) == 0; ++guard) {
    if (strlen(e.name) > 18 || strlen(e.protocol) > 16 || strlen(e.host) > 256 ||
        strlen(e.service) > 128 || strlen(e.options) > 20)
      abort();
    sh_check(&e);
    sh_options(&e, &o);
  }
  tf_close(t);
  return 0;
}
