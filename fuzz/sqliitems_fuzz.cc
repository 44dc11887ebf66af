// Fuzzes the connection option item reader with arbitrary peer bytes, held
// in a buffer of exactly their size. Nothing may read past the buffer, leak
// or move backwards; a successful read stops at the end tag, and what it
// built is written again and must read back to the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "qvrrun/asf.h"
#include "transport/sqli_items.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

struct Owned {
  qvr::sqli::connarg* arg = nullptr;
  qvr::sqli::loginenv* env = nullptr;
  qvr::sqli::cliinfo ci{};
  ~Owned() {
    qvr::sqli::free_connarg(arg);
    qvr::sqli::free_loginenv(env);
    qvr::sqli::free_cliinfo(&ci);
  }
  int read(unsigned char* p, int32_t n, unsigned char** stop, int32_t* left) {
    asfctl ctl{};
    *stop = p;
    *left = n;
    int rc = qvr::sqli::pfu_items(&ctl, qvr::sqli::kItemsRead, stop, left, nullptr, &arg, &env, &ci);
    check(rc == 0 || ctl.asfcode == -408);
    return rc;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qvr::sqli;
  if (size > 0x20000) return 0;
  std::vector<unsigned char> buf(data, data + size);
  unsigned char* base = buf.empty() ? nullptr : buf.data();
  Owned first;
  unsigned char* stop = nullptr;
  int32_t left = 0;
  if (first.read(base, static_cast<int32_t>(size), &stop, &left) != 0) return 0;
  check(stop >= base && left >= 2 && stop + left == base + size);
  check(stop[0] == 0x00 && stop[1] == kTagEnd);

  // Write what was read and read it back; the second write must match.
  std::vector<unsigned char> out(size + 64);
  int32_t used = 0, limit = static_cast<int32_t>(out.size());
  unsigned char* pos = out.data();
  asfctl ctl{};
  // A record that cannot be sent again (a 't' without its 'k', for one)
  // has no second form to compare.
  if (pfu_items(&ctl, kItemsWrite, &pos, &used, &limit, &first.arg, &first.env, &first.ci) != 0) return 0;
  out[static_cast<size_t>(used)] = 0x00;
  out[static_cast<size_t>(used) + 1] = kTagEnd;
  std::vector<unsigned char> again(out.begin(), out.begin() + used + 2);
  Owned second;
  check(second.read(again.data(), static_cast<int32_t>(again.size()), &stop, &left) == 0);
  std::vector<unsigned char> out2(again.size() + 64);
  int32_t used2 = 0, limit2 = static_cast<int32_t>(out2.size());
  pos = out2.data();
  check(pfu_items(&ctl, kItemsWrite, &pos, &used2, &limit2, &second.arg, &second.env, &second.ci) == 0);
  check(used2 == used && memcmp(out2.data(), out.data(), static_cast<size_t>(used)) == 0);
  return 0;
}
