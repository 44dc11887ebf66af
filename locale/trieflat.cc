// Building the flat form of a byte-sequence trie: the tree is walked depth
// first, each node's 256 entries made after its children's, and a node whose
// entries equal those of one made before takes that one's place.
#include "locale/trieflat.h"

#include <string.h>

#include "locale/objfile.h"
#include "locale/trie.h"

namespace {

constexpr int kEntries = 256;

struct Builder {
  const xn_trie* t;
  bool values;
  int max_nodes;
  uint64_t* entries = nullptr;
  int32_t nodes = 0;
  int32_t room = 0;             // nodes the entries have room for
  int32_t* hash = nullptr;      // node number + 1, or 0 for an empty place
  uint32_t hash_mask = 0;

  static uint64_t mix(const uint64_t* e) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < kEntries; ++i) h = (h ^ e[i]) * 0x100000001B3ull;
    return h ^ (h >> 29);
  }

  // Makes room for one node more; false when memory runs out.
  bool grow() {
    if (nodes < room) return true;
    int32_t want = room == 0 ? 16 : room * 2;
    auto* e = static_cast<uint64_t*>(xn_alloc(sizeof(uint64_t) * kEntries * static_cast<size_t>(want)));
    if (e == nullptr) return false;
    if (nodes > 0) memcpy(e, entries, sizeof(uint64_t) * kEntries * static_cast<size_t>(nodes));
    xn_release(entries);
    entries = e;
    room = want;
    return true;
  }

  // The number of the node with these entries, adding it when it is new;
  // -1 when there is no room for another node.
  int32_t intern(const uint64_t* e) {
    for (uint32_t i = static_cast<uint32_t>(mix(e)) & hash_mask;; i = (i + 1) & hash_mask) {
      int32_t k = hash[i];
      if (k == 0) {
        if (nodes >= max_nodes || !grow()) return -1;
        memcpy(entries + static_cast<size_t>(nodes) * kEntries, e, sizeof(uint64_t) * kEntries);
        hash[i] = ++nodes;
        return nodes - 1;
      }
      if (memcmp(entries + static_cast<size_t>(k - 1) * kEntries, e, sizeof(uint64_t) * kEntries) == 0) return k - 1;
    }
  }

  // The node number of n's flat form, or -1.
  int32_t build(const xn_trienode* n, int depth) {
    uint64_t e[kEntries];
    for (int b = 0; b < kEntries; ++b) {
      unsigned st = n->state[b];
      if (st == XN_ST_CHAR) {
        uint64_t v = XN_ST_CHAR;
        if (values) {
          const unsigned char* slot = xn_trie_slot(t, n, static_cast<unsigned>(b));
          for (int i = 0; i < t->value_size; ++i) v |= static_cast<uint64_t>(slot[i]) << (8 * (i + 1));
        }
        e[b] = v;
      } else if (st == XN_ST_PREFIX) {
        if (depth >= 3 || n->child == nullptr || n->child_index == nullptr) return -1;
        const xn_trienode* c = n->child[n->child_index[b]];
        if (c == nullptr) return -1;
        int32_t k = build(c, depth + 1);
        if (k < 0) return -1;
        e[b] = XN_ST_PREFIX | (static_cast<uint64_t>(static_cast<uint32_t>(k) * kEntries) << 32);
      } else {
        e[b] = XN_ST_NONE;
      }
    }
    return intern(e);
  }
};

// The depth (1 the node itself) at which every character under the node at
// off ends, 0 when they end at different depths, -1 when there are none;
// bytes that start nothing do not count. memo holds each node's answer
// (kUnknown before it is known), so each node is looked through once.
constexpr int8_t kUnknown = -2;
int uniform_depth(const xn_trieflat* f, uint64_t off, int level, int8_t* memo) {
  int8_t& known = memo[off / 256];
  if (known != kUnknown) return known;
  int depth = -1;
  for (unsigned b = 0; b < 256 && depth != 0; ++b) {
    uint64_t e = f->entries[off + b];
    int d = -1;
    if (xn_flat_state(e) == XN_ST_CHAR) d = 1;
    else if (xn_flat_state(e) == XN_ST_PREFIX) {
      d = level >= 4 ? 0 : uniform_depth(f, xn_flat_child(e), level + 1, memo);
      if (d > 0) ++d;
    }
    if (d == 0) depth = 0;
    else if (d > 0) depth = depth >= 0 && d != depth ? 0 : d;
  }
  known = static_cast<int8_t>(depth);
  return depth;
}

// The length of the characters each first byte starts, when it is the
// same for all of them (lens_by_lead).
void lead_lengths(xn_trieflat* f) {
  // Larger forms (none the installed objects make) go without.
  constexpr int kMemo = 8192;
  if (f->nodes > kMemo) return;
  int8_t memo[kMemo];
  memset(memo, kUnknown, static_cast<size_t>(f->nodes));
  uint8_t lens[256];
  bool ok = true;
  for (unsigned b = 0; b < 256 && ok; ++b) {
    uint64_t e = f->entries[b];
    int d = 1;
    if (xn_flat_state(e) == XN_ST_PREFIX) {
      d = uniform_depth(f, xn_flat_child(e), 2, memo);
      ok = d != 0;
      d = d < 0 ? 1 : d + 1;  // a prefix under which nothing ends is an error either way
    }
    lens[b] = static_cast<uint8_t>(d);
  }
  if (!ok) return;
  memcpy(f->lead_len, lens, sizeof lens);
  f->lens_by_lead = 1;
}

// Whether every well-formed UTF-8 sequence of three bytes is a character
// of the flat form (utf8_threes).
bool utf8_threes(const xn_trieflat* f) {
  const uint64_t* E = f->entries;
  for (unsigned c0 = 0xE0; c0 <= 0xEF; ++c0) {
    if (xn_flat_state(E[c0]) != XN_ST_PREFIX) return false;
    const uint64_t* second = E + xn_flat_child(E[c0]);
    const unsigned lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
    for (unsigned c1 = lo; c1 <= hi; ++c1) {
      if (xn_flat_state(second[c1]) != XN_ST_PREFIX) return false;
      const uint64_t* third = E + xn_flat_child(second[c1]);
      for (unsigned c2 = 0x80; c2 <= 0xBF; ++c2)
        if (xn_flat_state(third[c2]) != XN_ST_CHAR) return false;
    }
  }
  return true;
}

}  // namespace

void xn_trieflat_free(xn_trieflat* f) {
  if (f == nullptr) return;
  xn_release(f->utf8_sb);
  xn_release(f->dbcs);
  xn_release(f->entries);
  xn_release(f);
}

bool xn_trie_flatten(xn_trie* t, bool with_values, int max_nodes) {
  if (t == nullptr || t->root == nullptr || max_nodes < 1 || max_nodes > (1 << 20)) return false;
  if (with_values && t->value_size > 7) return false;
  xn_trieflat_free(t->flat);
  t->flat = nullptr;
  Builder b{t, with_values, max_nodes};
  uint32_t places = 1;
  while (places < 2u * static_cast<uint32_t>(max_nodes)) places <<= 1;
  b.hash_mask = places - 1;
  b.hash = static_cast<int32_t*>(xn_alloc(sizeof(int32_t) * places));
  auto* f = static_cast<xn_trieflat*>(xn_alloc(sizeof(xn_trieflat)));
  bool ok = b.hash != nullptr && f != nullptr;
  int32_t root = -1;
  if (ok) {
    memset(b.hash, 0, sizeof(int32_t) * places);
    root = b.build(t->root, 0);
    ok = root >= 0;
  }
  xn_release(b.hash);
  if (!ok) {
    xn_release(b.entries);
    xn_release(f);
    return false;
  }
  // The root is made last; put it first: swap it with node 0 and renumber the children that
  // pointed at either.
  if (root != 0) {
    const uint64_t from = static_cast<uint64_t>(static_cast<uint32_t>(root) * kEntries);
    uint64_t* e = b.entries;
    uint64_t tmp[kEntries];
    memcpy(tmp, e, sizeof tmp);
    memcpy(e, e + from, sizeof tmp);
    memcpy(e + from, tmp, sizeof tmp);
    for (size_t i = 0; i < static_cast<size_t>(b.nodes) * kEntries; ++i) {
      if (xn_flat_state(e[i]) != XN_ST_PREFIX) continue;
      uint64_t c = xn_flat_child(e[i]);
      if (c == from) e[i] = XN_ST_PREFIX;
      else if (c == 0) e[i] = XN_ST_PREFIX | (from << 32);
    }
  }
  f->entries = b.entries;
  f->nodes = b.nodes;
  f->with_values = with_values ? 1 : 0;
  f->conv_ascii = 0;
  f->copy_lo = 0;
  f->copy_hi = 255;
  f->utf8_ucs2 = 0;
  f->utf8_sb = nullptr;
  f->dbcs = nullptr;
  f->dbcs_pages = 0;
  f->lens_by_lead = 0;
  memset(f->lead_len, 1, sizeof f->lead_len);
  lead_lengths(f);
  f->ascii_chars = 1;
  for (int c = 0; c < 0x80; ++c)
    if (xn_flat_state(f->entries[c]) != XN_ST_CHAR) f->ascii_chars = 0;
  f->utf8_pairs = 1;
  for (unsigned c = 0xC2; c <= 0xDF && f->utf8_pairs; ++c) {
    uint64_t e = f->entries[c];
    if (xn_flat_state(e) != XN_ST_PREFIX) {
      f->utf8_pairs = 0;
      break;
    }
    const uint64_t* child = f->entries + xn_flat_child(e);
    for (unsigned d = 0x80; d <= 0xBF; ++d)
      if (xn_flat_state(child[d]) != XN_ST_CHAR) f->utf8_pairs = 0;
  }
  f->utf8_threes = utf8_threes(f) ? 1 : 0;
  t->flat = f;
  return true;
}
