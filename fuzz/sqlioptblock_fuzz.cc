// Fuzzes the options-block reader (and through type 101 the binary body
// reader). The first byte picks the input's form: the remaining bytes are
// either the decoded block (encoded here, so the fuzzer steers the bytes
// the reader sees) or the text behind the colon as a peer sends it. A read
// that succeeds is written again and must read back to the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvrrun/asf.h"
#include "transport/sqli_bin.h"
#include "transport/sqli_r64.h"

namespace {

using namespace qvr::sqli;

void check(bool ok) {
  if (!ok) abort();
}

struct Read {
  asfctl ctl{};
  int32_t type = -1, version = 0;
  connoptsrec opts{};
  svcrec* svc = nullptr;
  connarg* arg = nullptr;
  loginenv* env = nullptr;
  cliinfo ci{};
  datafmt fmt{};
  int rc;
  explicit Read(std::string text) {
    opts.ci = &ci;
    textarea area{text.data(), static_cast<int32_t>(text.size())};
    rc = pfu_optblock(&ctl, kModeRead, &area, &type, &opts, &version, &svc, &arg, &env, &ci, &fmt);
    check(rc == 0 || ctl.asfcode == -408);
    check(rc != 0 || type == kBlockShort || type == kBlockBinary);
  }
  ~Read() {
    free_connopts(&opts);
    free_svcrec(svc);
    free_connarg(arg);
    free_loginenv(env);
    free_cliinfo(&ci);
  }
  // Writes what was read as a block of the same type; empty when it cannot
  // be sent again.
  std::string write() {
    std::string out(8192, '\0');
    textarea area{out.data(), static_cast<int32_t>(out.size())};
    asfctl c{};
    int32_t t = type;
    connoptsrec o = opts;
    if (pfu_optblock(&c, kModeWrite, &area, &t, &o, &version, &svc, &arg, &env, &ci, nullptr) != 0) return "";
    out.resize(static_cast<size_t>(area.len));
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x8000) return 0;
  std::string text;
  if ((data[0] & 1) == 0) {
    text.resize(r64_enclen(size - 1));
    r64_encode(data + 1, text.data(), size - 1);
  } else {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  Read first(text);
  if (first.rc != 0) return 0;
  std::string again = first.write();
  if (again.empty()) return 0;
  Read second(again);
  check(second.rc == 0 && second.type == first.type);
  check(second.write() == again);
  return 0;
}
