// Making the double-byte routine's table from the flat form of a
// converter's first table, once at load.
#include "locale/cvdbcs.h"

#include <string.h>

#include "locale/objfile.h"
#include "locale/trie.h"

namespace qvr::cvfast {
namespace {

// A code set is taken for double-byte when it has this many lead bytes of
// two-byte characters at least, and one lead byte of longer characters (as
// EUC-JP's 0x8F) at most for every this many of them.
constexpr int kMinLeads = 16;

// The entry for the character entry e of the flat table, as the routine of
// kind writes it; 0 when it is no plain mapping of one to three bytes.
uint32_t pack(uint64_t e, int kind) {
  if (xn_flat_state(e) != XN_ST_CHAR) return 0;
  const unsigned flag = xn_flat_byte(e, 0);
  if (flag < 8 || (flag & 0x20) != 0) return 0;
  unsigned char t[3];
  int len;
  if (kind == kUnitsOut) {
    len = 2;
    t[0] = static_cast<unsigned char>(xn_flat_byte(e, 2));
    t[1] = static_cast<unsigned char>(xn_flat_byte(e, 1));
  } else {
    len = static_cast<int>(flag & 7);
    if (len < 1 || len > 3) return 0;
    for (int i = 0; i < len; ++i) t[i] = static_cast<unsigned char>(xn_flat_byte(e, i + 1));
  }
  uint32_t v = static_cast<uint32_t>(8 * len);
  for (int i = 0; i < len; ++i) v |= static_cast<uint32_t>(t[i]) << (8 * (4 - len + i));
  return v;
}

// True when no byte under the node at off starts a longer character.
bool ends_all(const xn_trieflat* f, uint64_t off) {
  for (unsigned b = 0; b < 256; ++b)
    if (xn_flat_state(f->entries[off + b]) == XN_ST_PREFIX) return false;
  return true;
}

}  // namespace

void prepare_dbcs(xn_trieflat* f, int kind) {
  if (f == nullptr || !f->with_values || f->dbcs != nullptr) return;
  if (kind != kGeneral && kind != kUnitsOut) return;
  // The pages the lead bytes need; leads with the same node share one.
  int leads = 0, longer = 0, pages = 0;
  uint32_t page_of[256];  // by first byte: page number + 1, or 0
  uint32_t node_of[256];  // by page: the node's offset
  for (unsigned b = 0; b < 256; ++b) {
    page_of[b] = 0;
    const uint64_t e = f->entries[b];
    if (b < 0x80 || xn_flat_state(e) != XN_ST_PREFIX) continue;
    const uint64_t off = xn_flat_child(e);
    if (!ends_all(f, off)) {
      ++longer;
      continue;
    }
    bool any = false;
    for (unsigned t = 0; t < 256 && !any; ++t) any = pack(f->entries[off + t], kind) != 0;
    if (!any) continue;
    ++leads;
    for (int k = 0; k < pages && page_of[b] == 0; ++k)
      if (node_of[k] == off) page_of[b] = static_cast<uint32_t>(k + 1);
    if (page_of[b] == 0) {
      node_of[pages++] = static_cast<uint32_t>(off);
      page_of[b] = static_cast<uint32_t>(pages);
    }
  }
  if (leads < kMinLeads || longer * kMinLeads > leads) return;
  auto* T = static_cast<uint32_t*>(xn_alloc(sizeof(uint32_t) * 256 * (3 + static_cast<size_t>(pages))));
  if (T == nullptr) return;
  for (unsigned b = 0; b < 256; ++b) {
    T[b] = b < 0x80 ? pack(f->entries[b], kind) : 0;
    T[kDbcsPages + b] = page_of[b] != 0 ? kDbcsZeros + 256 * page_of[b] : kDbcsZeros;
    T[kDbcsZeros + b] = 0;
  }
  for (int k = 0; k < pages; ++k)
    for (unsigned t = 0; t < 256; ++t) T[kDbcsZeros + 256 * (k + 1) + t] = pack(f->entries[node_of[k] + t], kind);
  f->dbcs = T;
  f->dbcs_pages = pages;
}

}  // namespace qvr::cvfast
