// Fuzzes the old-style connection reply reader. The first byte picks the
// request kind and whether the control block already holds a code; the
// rest is the reply, held in a buffer of exactly its size. A reply that
// reads in full is written again and must read back to the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "qvrrun/asf.h"
#include "transport/sqli_reply.h"

namespace {

using namespace qvr::sqli;

void check(bool ok) {
  if (!ok) abort();
}

struct Read {
  asfctl ctl{};
  int32_t version = -1;
  svcrec* svc = nullptr;
  connarg* arg = nullptr;
  loginenv* env = nullptr;
  cliinfo ci{};
  datafmt fmt{};
  int rc;
  Read(int32_t kind, int32_t preset, const unsigned char* p, size_t n) {
    ctl.asfcode = preset;
    std::vector<unsigned char> buf(p, p + n);
    rscbufctl b{};
    b.p = buf.empty() ? nullptr : buf.data();
    b.size = static_cast<int32_t>(n);
    rc = pfsqi_reply(&ctl, kind, kModeRead, &b, &version, &svc, &arg, &env, &ci, &fmt);
    check(svc != nullptr && arg != nullptr && arg->kind == kArgReply && version == 0);
    if (b.p != nullptr) check(b.p >= buf.data() && b.size >= 0 && b.p + b.size == buf.data() + n);
    if (rc == 0)
      check(ctl.asfcode == 0 || ctl.asfcode == 7 || ctl.asfcode == preset);
    else
      check(ctl.asfcode == -408 || ctl.asfcode == preset);
  }
  ~Read() {
    free_svcrec(svc);
    free_connarg(arg);
    free_loginenv(env);
    free_cliinfo(&ci);
  }
  std::vector<unsigned char> write(int32_t kind) {
    std::vector<unsigned char> out(0x20000);
    rscbufctl b{};
    b.p = out.data();
    b.size = static_cast<int32_t>(out.size());
    asfctl c{};
    check(pfsqi_reply(&c, kind, kModeWrite, &b, nullptr, nullptr, &arg, nullptr, nullptr, nullptr) == 0);
    out.resize(static_cast<size_t>(b.size));
    return out;
  }
};

const int32_t kKinds[] = {2, 6, 7, 11};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x10000) return 0;
  int32_t kind = kKinds[data[0] & 3];
  int32_t preset = (data[0] & 4) != 0 ? 7 : 0;
  Read first(kind, preset, data + 1, size - 1);
  if (first.rc != 0 || preset != 0) return 0;
  std::vector<unsigned char> again = first.write(kind);
  Read second(kind, 0, again.data(), again.size());
  check(second.rc == 0);
  check(second.write(kind) == again);
  return 0;
}
