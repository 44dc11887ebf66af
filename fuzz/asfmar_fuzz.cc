// Fuzzes the transport's readers of outside bytes: strings and references
// read back from a marshalling buffer, the driver and socket hand-over
// records, the system's OSI address record, and address texts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/core/cxlib.h"
#include "transport/driver.h"
#include "transport/socdrv.h"

using namespace qvr::asf;

namespace {

void read_strings(const uint8_t* data, size_t size) {
  std::vector<uint32_t> words((size + 3) / 4 + 1);
  memcpy(words.data(), data, size);
  auto* base = reinterpret_cast<unsigned char*>(words.data());
  marbuf* m = mar_new(size % 2 == 0 ? 0 : 1, 0, base, static_cast<int32_t>(size));
  if (m == nullptr) return;
  // Walk the buffer as a reader does, then look up references at offsets
  // taken from the bytes themselves.
  for (int i = 0; i < 64 && m->used < m->size; ++i) {
    int32_t len = 0;
    int32_t before = m->used;
    char* s = mar_getstr(m, m->used, &len, 1);
    cx_free(s);
    if (len == -2 || m->used == before) break;
  }
  for (size_t i = 0; i + 4 <= size && i < 64; i += 4) {
    int32_t off;
    memcpy(&off, data + i, 4);
    char* t = nullptr;
    mar_getref(m, off, &t);
    cx_free(t);
  }
  mar_free(m);
}

void import_records(const uint8_t* data, size_t size) {
  asfctl c{};
  ascrec* r = asf_newrec(&c, KIND_CLIENT, nullptr);
  if (r == nullptr) return;
  c.ascid = r->handle;
  if (asf_attachdrv(&c, 1, "", "soctcp") == 0) {
    std::vector<uint32_t> words((size + 3) / 4 + 1);
    memcpy(words.data(), data, size);
    marbuf* m = mar_new(0, 0, words.data(), static_cast<int32_t>(size));
    if (m != nullptr) {
      drv_import(&c, m);
      mar_free(m);
    }
    if (r->drv != nullptr && r->drv->inst.handle != nullptr) {
      // Only a real socket of this process is ever taken up.
      abort();
    }
  }
  asf_freerec(r);
}

void addresses(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first NUL
  asfctl c{};
  drvinst inst{};
  inst.flags = DI_LISTENING;
  drvaddr a{};
  osi_parseaddr(text.c_str(), &a, &c, &inst);
  spx_parseaddr(text.c_str(), &a, &c, &inst);
  // TCP texts without letters make no name lookups.
  bool letters = false;
  for (char ch : text) letters = letters || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
  if (!letters) tcp_parseaddr(text.c_str(), &a, &c, &inst);
  drv_findproto(text.c_str());
  unsigned char sys[kSysAddrLen] = {};
  memcpy(sys, data, size < sizeof sys ? size : sizeof sys);
  osi_fromsockaddr(sys, &a);
  if (strnlen(a.u.osi.node, sizeof a.u.osi.node) >= sizeof a.u.osi.node) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  switch (data[0] % 3) {
    case 0: read_strings(data + 1, size - 1); break;
    case 1: import_records(data + 1, size - 1); break;
    default: addresses(data + 1, size - 1); break;
  }
  return 0;
}
