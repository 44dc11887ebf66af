// Fuzzes the SQLSTATE table's file load: the bytes become the table file
// qvrxmsg.pam of a scratch installation tree, which the runtime then finds,
// opens, reads and parses the way the first status report does. A load
// either succeeds with a table that answers exactly as the parser's reading
// of the same bytes, or fails as the load's caller reports it (-1, with the
// file's failure code in the thread's status); no lookup ever reads outside
// the table.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzz/support/fuzz_home.h"
#include "runtime/core/sqlstate.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"

namespace {

struct Tree {
  std::string dir, table, setting;
  Tree() {
    char tmpl[] = "/tmp/qvr-sqlstatefile-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    dir = tmpl;
    if (mkdir((dir + "/msg").c_str(), 0700) != 0) abort();
    table = dir + "/msg/qvrxmsg.pam";
    setting = "QUORVANTDIR=" + dir;
    if (rt_qvr_putenv(setting.c_str()) != 0) abort();
    qvr::fuzz::use_build_objects();
  }
  ~Tree() {
    unlink(table.c_str());
    rmdir((dir + "/msg").c_str());
    rmdir(dir.c_str());
  }
};

const Tree& tree() {
  static Tree t;
  return t;
}

int32_t be32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Tree& t = tree();
  FILE* f = fopen(t.table.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);

  qvr::sqlstatereset();
  int rc = sqlstateload();
  qvr::sqlstate_table parsed{};
  int prc = qvr::sqlstate_parse(data, size, &parsed);
  if (rc != 0) {
    if (rc != -1) abort();
    // The file's refusal is the parser's, or memory.
    if (prc == 0 && size >= 10) {
      qvr::sqlstate_tablefree(&parsed);
      abort();
    }
    qvr::sqlstate_tablefree(&parsed);
    return 0;
  }
  if (prc != 0) abort();  // the load took bytes the parser refuses

  // Every code of the input and a few fixed ones: the loaded table answers
  // as the parsed one.
  int32_t fixed[] = {0, 100, -1, -400, INT32_MIN, INT32_MAX};
  auto check = [&](int32_t code) {
    char out[16];
    memset(out, 0x7f, sizeof out);
    int msgno = sqlstatefind(out, code, nullptr);
    if (strnlen(out, sizeof out) > 5) abort();
    int j = qvr::sqlstate_search(parsed, code);
    if (j < -1 || j >= parsed.count) abort();
    const char* want = j >= 0 ? parsed.entries[j].state : "IX000";
    if (strcmp(out, want) != 0) abort();
    if (msgno != (j >= 0 ? parsed.entries[j].msgno : 0)) abort();
  };
  for (int32_t code : fixed) check(code);
  for (size_t off = 10; off + 13 <= size && off < 10 + 13 * 64; off += 13) check(be32(data + off));
  qvr::sqlstate_tablefree(&parsed);
  return 0;
}
