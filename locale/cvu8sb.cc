// Making the two-level table of the UTF-8 to single-byte routine from a
// converter's flat table.
#include "locale/cvu8sb.h"

#include "locale/objfile.h"
#include "locale/trie.h"

namespace qvr::cvfast {
namespace {

constexpr int kPage = 256;

// The entry of the character cp as the general routine sees its UTF-8 form:
// the output byte when the walk of the flat table ends on a character
// exactly at the form's last byte and that character is a plain mapping to
// one byte, else the stop marker.
uint16_t entry_for(const xn_trieflat* f, unsigned cp) {
  unsigned char b[3];
  int len;
  if (cp < 0x80) {
    b[0] = static_cast<unsigned char>(cp);
    len = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    len = 2;
  } else {
    b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    len = 3;
  }
  uint64_t off = 0;
  for (int i = 0; i < len; ++i) {
    const uint64_t e = f->entries[off + b[i]];
    if (i < len - 1) {
      if (xn_flat_state(e) != XN_ST_PREFIX) return kU8sbStop;
      off = xn_flat_child(e);
      continue;
    }
    if (xn_flat_state(e) != XN_ST_CHAR) return kU8sbStop;
    const unsigned flag = xn_flat_byte(e, 0);
    if (flag < 8 || (flag & 0x20) != 0 || (flag & 7) != 1) return kU8sbStop;
    return static_cast<uint16_t>(xn_flat_byte(e, 1));
  }
  return kU8sbStop;
}

}  // namespace

uint16_t* make_utf8_sb(const xn_trieflat* f) {
  if (f == nullptr || !f->with_values) return nullptr;
  // Built at full size (every high byte a page of its own), then copied to
  // a block of the size the distinct pages take.
  const size_t full = kU8sbIndex + static_cast<size_t>(256) * kPage;
  auto* work = static_cast<uint16_t*>(xn_alloc(sizeof(uint16_t) * full));
  if (work == nullptr) return nullptr;
  uint16_t* pages = work + kU8sbIndex;
  int count = 0;
  for (unsigned hi = 0; hi < 256; ++hi) {
    uint16_t* page = pages + static_cast<size_t>(count) * kPage;
    for (unsigned lo = 0; lo < kPage; ++lo) {
      const unsigned cp = hi << 8 | lo;
      page[lo] = (cp & 0xF800) == 0xD800 ? kU8sbStop : entry_for(f, cp);
    }
    int same = 0;
    while (same < count && memcmp(pages + static_cast<size_t>(same) * kPage, page, sizeof(uint16_t) * kPage) != 0)
      ++same;
    work[hi] = static_cast<uint16_t>(same * kPage);
    if (same == count) ++count;
  }
  const size_t size = kU8sbIndex + static_cast<size_t>(count) * kPage;
  auto* tab = static_cast<uint16_t*>(xn_alloc(sizeof(uint16_t) * size));
  if (tab != nullptr) memcpy(tab, work, sizeof(uint16_t) * size);
  xn_release(work);
  return tab;
}

}  // namespace qvr::cvfast
