// Fuzzes the reader of hand-over blocks with arbitrary bytes. The first
// byte picks the association kind and the path: the block reader over a
// buffer of exactly the bytes' size, or the child's whole import through
// ASF_Call with the bytes in a pipe named by ASF_C. A block that reads
// must write again, and what it writes must read back and write to the
// same bytes.
#include <fcntl.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qvrrun/asf.h"
#include "transport/handover.h"

namespace {

using namespace qvr::asf;

void check(bool ok) {
  if (!ok) abort();
}

// Reads parts 2-6 from bytes; on success writes them into out.
bool read_write(const uint8_t* data, size_t n, int32_t kind, std::vector<unsigned char>* out) {
  std::vector<uint32_t> mem((n + 3) / 4 + 1);
  auto* b = reinterpret_cast<unsigned char*>(mem.data());
  if (n > 0) memcpy(b, data, n);
  marbuf* m = mar_new(0, 0, b, static_cast<int32_t>(n));
  check(m != nullptr);
  hovconn c{};
  int32_t code = 0;
  int rc = asf_getconn(m, kind, &c, &code);
  check(m->used <= m->size);
  mar_free(m);
  if (rc != 0) {
    check(code == HOV_FAIL || code == -406);
    check(c.svc == nullptr && c.carg == nullptr && c.env == nullptr);
    return false;
  }
  std::vector<uint32_t> wmem(HOV_BLOCKSIZE / 4);
  marbuf* w = mar_new(0, 0, wmem.data(), HOV_BLOCKSIZE);
  int wr = asf_putconn(w, &c, &code);
  check(wr == 0 || code == -406);
  if (wr == 0) {
    auto* wb = reinterpret_cast<unsigned char*>(wmem.data());
    out->assign(wb, wb + w->used);
  }
  mar_free(w);
  hov_freeconn(&c);
  return wr == 0;
}

void via_pipe(const uint8_t* data, size_t n) {
  if (n > 3000) return;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return;
  if (n > 0 && write(p[1], data, n) != static_cast<ssize_t>(n)) {
    close(p[0]);
    close(p[1]);
    return;
  }
  close(p[1]);
  setenv("ASF_C", std::to_string(p[0]).c_str(), 1);
  asfctl c{};
  c.flags = ASF_SYNC;
  c.timeout = -1;
  asfreq r;
  memset(&r, 0, sizeof r);
  r.type = ASF_INIT;
  asfproto all{};
  unsigned char area[12] = {};
  r.u.init.flags = ASF_INIT_GLOBAL | ASF_INIT_IMPORT;
  r.u.init.nproto = 1;
  r.u.init.protos = &all;
  r.u.init.cliarea = area;
  int rc = ASF_Call(&c, &r);
  check(getenv("ASF_C") == nullptr);
  // The pipe is closed by the reader whatever it found.
  check(fcntl(p[0], F_GETFD) == -1);
  if (rc != 0 && getenv("HOVFUZZ_DEBUG") != nullptr) fprintf(stderr, "import: %d %d\n", c.asfcode, c.oserr);
  // Bad records give -25597; the protocol family's part has codes of its
  // own (-25557 a cut or bad part, -25546 no connection record).
  if (rc != 0)
    check(c.asfcode == HOV_FAIL || c.asfcode == -406 || c.asfcode == -25563 || c.asfcode == -25557 ||
          c.asfcode == -25546);
  memset(&r, 0, sizeof r);
  r.type = ASF_TERM;
  asfctl t{};
  t.flags = ASF_SYNC;
  ASF_Call(&t, &r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int32_t kind = 1 + data[0] % 3;
  if (data[0] & 0x80) {
    via_pipe(data + 1, size - 1);
    return 0;
  }
  std::vector<unsigned char> once, twice;
  if (!read_write(data + 1, size - 1, kind, &once)) return 0;
  check(read_write(once.data(), once.size(), kind, &twice));
  check(once == twice);
  return 0;
}
