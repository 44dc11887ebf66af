// What the fast conversion paths need to know of a loaded converter, worked
// out once at load from its first table.
#include "locale/cvfast.h"

#include "locale/cvu8sb.h"
#include "locale/cvdbcs.h"

namespace qvr::cvfast {
namespace {

// Largest number of distinct nodes a converter's flat table may have (each
// takes 2 KiB): UTF-8 to UCS-2 needs about 1,100.
constexpr int kMaxNodes = 4096;

// The value of the one-byte character b: its flag and first two target bytes.
struct Value {
  bool is_char;
  unsigned flag, t1, t2;
};
Value value_at(const xn_trieflat* f, uint64_t off, unsigned b) {
  uint64_t e = f->entries[off + b];
  return {xn_flat_state(e) == XN_ST_CHAR, xn_flat_byte(e, 0), xn_flat_byte(e, 1), xn_flat_byte(e, 2)};
}

// A plain mapping: a character with a target and no substitution.
bool plain(const Value& v) { return v.is_char && v.flag >= 8 && (v.flag & 0x20) == 0; }

// True when the routine of kind writes the 16-bit unit u (low byte first)
// for the value v.
bool writes_unit(const Value& v, int kind, unsigned u) {
  if (!plain(v)) return false;
  if (kind == kUnitsOut) return v.t2 == (u & 0xFF) && v.t1 == (u >> 8);
  return (v.flag & 7) == 2 && v.t1 == (u & 0xFF) && v.t2 == (u >> 8);
}

// How the routine of kind may treat ASCII bytes: 1 each is copied, 2 each is
// widened to a 16-bit unit, 0 neither.
int ascii_rule(const xn_trieflat* f, int kind) {
  bool copy = kind == kGeneral, widen = true;
  for (unsigned b = 0; b < 0x80; ++b) {
    Value v = value_at(f, 0, b);
    copy = copy && plain(v) && (v.flag & 7) == 1 && v.t1 == b;
    widen = widen && writes_unit(v, kind, b);
  }
  return copy ? 1 : widen ? 2 : 0;
}

// True when every continuation byte in [lo, hi] under off, and the bytes
// 0x80-0xBF of the levels below, make a character whose unit is the UTF-8
// value (base shifted by 6 bits per byte); level 1 is the last byte. Only
// what the direct decoder takes is checked: it leaves every other sequence
// to the general routine, whatever the table says of it.
bool utf8_level(const xn_trieflat* f, int kind, uint64_t off, unsigned base, int level, unsigned lo, unsigned hi) {
  for (unsigned b = 0; b < 256; ++b) {
    uint64_t e = f->entries[off + b];
    if (b < lo || b > hi) continue;  // left to the general routine
    unsigned v = (base << 6) | (b & 0x3F);
    if (level == 1) {
      if (!writes_unit(value_at(f, off, b), kind, v)) return false;
    } else {
      if (xn_flat_state(e) != XN_ST_PREFIX) return false;
      if (!utf8_level(f, kind, xn_flat_child(e), v, level - 1, 0x80, 0xBF)) return false;
    }
  }
  return true;
}

bool is_utf8_ucs2(const xn_trieflat* f, int kind) {
  for (unsigned b = 0; b < 256; ++b) {
    uint64_t e = f->entries[b];
    if (b < 0x80) {
      if (!writes_unit(value_at(f, 0, b), kind, b)) return false;
    } else if (b >= 0xC2 && b < 0xE0) {
      if (xn_flat_state(e) != XN_ST_PREFIX || !utf8_level(f, kind, xn_flat_child(e), b & 0x1F, 1, 0x80, 0xBF))
        return false;
    } else if (b >= 0xE0 && b < 0xF0) {
      unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
      if (xn_flat_state(e) != XN_ST_PREFIX || !utf8_level(f, kind, xn_flat_child(e), b & 0x0F, 2, lo, hi))
        return false;
    }
  }
  return true;
}

// For a single-byte table: the smallest range [lo, hi] outside of which
// every byte converts plainly to itself (lo > hi when all do).
void unchanged_range(const xn_trieflat* f, int* lo, int* hi) {
  int first = 256, last = -1;
  for (unsigned b = 0; b < 256; ++b) {
    Value v = value_at(f, 0, b);
    if (!(plain(v) && (v.flag & 7) == 1 && v.t1 == b)) {
      if (first == 256) first = static_cast<int>(b);
      last = static_cast<int>(b);
    }
  }
  *lo = first == 256 ? 1 : first;
  *hi = first == 256 ? 0 : last;
}

// True when every UTF-8 lead of two and three bytes starts a longer
// sequence in the table.
bool utf8_leads(const xn_trieflat* f) {
  for (unsigned b = 0xC2; b < 0xF0; ++b)
    if (xn_flat_state(f->entries[b]) != XN_ST_PREFIX) return false;
  return true;
}

}  // namespace

void prepare(xn_cvrec* cv, int kind) {
  xn_trie* t = cv->table1;
  if (t == nullptr || !xn_trie_flatten(t, true, kind == kSingle ? 1 : kMaxNodes)) return;
  xn_trieflat* f = t->flat;
  if (kind == kSingle) {
    unchanged_range(f, &f->copy_lo, &f->copy_hi);
    return;
  }
  f->conv_ascii = ascii_rule(f, kind);
  f->utf8_ucs2 = f->conv_ascii == 2 && is_utf8_ucs2(f, kind) ? 1 : 0;
  // UTF-8 to a single-byte code set: ASCII copied, every UTF-8 lead of two
  // and three bytes a prefix, one byte out. Without the table (no memory)
  // the flat routine stays.
  if (kind == kGeneral && cv->target_max == 1 && f->conv_ascii == 1 && utf8_leads(f)) f->utf8_sb = make_utf8_sb(f);
  if (!f->utf8_ucs2) prepare_dbcs(f, kind);
}

}  // namespace qvr::cvfast
