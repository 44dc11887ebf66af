// Fuzzes the text request reader with the bytes of a peer's request, held
// in a buffer of exactly their size and its NUL. A request that reads and
// may go in the text form is written again; that request must read back,
// and the line settles: written and read once more it stays the same.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvrrun/asf.h"
#include "transport/sqli_text.h"

namespace {

using namespace qvr::sqli;

void check(bool ok) {
  if (!ok) abort();
}

struct Read {
  asfctl ctl{};
  int32_t version = 0;
  svcrec* svc = nullptr;
  connarg* arg = nullptr;
  loginenv* env = nullptr;
  cliinfo ci{};
  datafmt fmt{};
  int rc;
  Read(const unsigned char* p, size_t n) {
    std::vector<unsigned char> buf(p, p + n);
    buf.push_back(0);
    rscbufctl b{};
    b.p = buf.data();
    b.size = static_cast<int32_t>(n);
    rc = pfsqi_txtreq(&ctl, kModeRead, &b, &version, &svc, &arg, &env, &ci, &fmt, "own");
    check(rc == 0 || ctl.asfcode == -408 || ctl.asfcode == -27003);
  }
  ~Read() {
    free_svcrec(svc);
    free_connarg(arg);
    free_loginenv(env);
    free_cliinfo(&ci);
  }
  // The request written from what was read, NUL included; empty when it
  // has no text form.
  std::string write() {
    if (!sqli_textform(svc, arg, env)) return "";
    std::vector<unsigned char> out(kTextReqMax);
    rscbufctl b{};
    b.p = out.data();
    b.size = static_cast<int32_t>(out.size());
    asfctl c{};
    if (pfsqi_txtreq(&c, kModeWrite, &b, &version, &svc, &arg, &env, &ci, nullptr) != 0) {
      check(c.asfcode == -406 || c.asfcode == -408);
      return "";
    }
    check(b.size > 0 && out[static_cast<size_t>(b.size) - 1] == 0);
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(b.size));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x4000) return 0;
  Read first(data, size);
  if (first.rc != 0) return 0;
  std::string again = first.write();
  if (again.empty()) return 0;
  // What we write always reads. Blanks around the client version and the
  // further text vanish in the split, so the line settles after one more
  // round.
  Read second(reinterpret_cast<const unsigned char*>(again.data()), again.size());
  check(second.rc == 0);
  std::string settled = second.write();
  check(!settled.empty());
  Read third(reinterpret_cast<const unsigned char*>(settled.data()), settled.size());
  check(third.rc == 0);
  check(third.write() == settled);
  return 0;
}
