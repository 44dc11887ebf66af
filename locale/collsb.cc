// The single-byte forms of the table collation: they walk the bytes of the
// two strings directly, without wide copies or allocation. The back form
// walks each level in its direction; the expansion form replaces a byte by
// its expansion's characters; the element form takes a collating element
// as one unit. Each gives the result of the general comparison for the
// tables it is chosen for.
#include <string.h>

#include "common/export.h"
#include "locale/coll.h"
#include "locale/collquick.h"
#include "locale/collwalk.h"
#include "locale/lcint.h"

namespace qvr {
namespace {

// The rows of the bytes: the root of the collation trie.
struct ByteRows {
  const unsigned char* state;
  const unsigned char* block;  // null: every byte has the default value
  const unsigned char* defval;
  int shift;
  explicit ByteRows(const xn_trie* t)
      : state(t->root->state), block(t->root->block), defval(t->defval), shift(t->shift) {}
  // Row of a byte (-1 when the collation lacks it).
  int operator()(unsigned b) const {
    if (state[b] != XN_ST_CHAR) return -1;
    return static_cast<int>(trie_u16(block != nullptr ? block + (static_cast<size_t>(b) << shift) : defval));
  }
};

// The walk of one byte string at one level.
template <bool Exp, bool Elem>
class ByteWalk {
 public:
  ByteWalk(xn_locrec* loc, const ByteRows& rows, const unsigned char* s, int n, int level)
      : loc_(loc),
        rows_(rows),
        s_(s),
        n_(n),
        w_(loc->coll_weights[level]),
        tab_(loc->coll_bytetabs[level]),
        back_(!Exp && !Elem && loc->coll_levelflags[level] == 2) {
    // A negative n: a terminated string, walked forward to its zero byte.
    terminated_ = n < 0;
    pos_ = back_ ? n - 1 : 0;
    done_ = terminated_ ? s[0] == 0 : n <= 0;
  }

  // The next weight code (0 at the end) and the byte it belongs to (1 for
  // a collating element).
  __attribute__((always_inline)) unsigned next(unsigned* value) {
    for (;;) {
      if (Exp && exp_ != nullptr) {
        unsigned x = exp_->codes[expi_] & 0xFF;
        if (++expi_ >= exp_->count) exp_ = nullptr;
        int row = rows_(x);
        if (row < 0) return fail();
        unsigned code = w_[row];
        if (code & 0x4000) code = 1;
        if (code == 1) continue;
        *value = x;
        return code;
      }
      if (done_) return 0;
      unsigned x = s_[pos_];
      int row = -1;
      int len = 1;
      if (Elem && loc_->coll_elemfirst != nullptr && loc_->coll_elemfirst[x]) {
        for (int e = 0; e < loc_->coll_elemcount && row < 0; ++e) {
          const xn_collelem& el = loc_->coll_elements[e];
          if (!terminated_ && el.count > n_ - pos_) continue;
          // In a terminated string the zero byte stops the match before
          // anything past it is read.
          int k = 0;
          while (k < el.count && s_[pos_ + k] != 0 && el.codes[k] == s_[pos_ + k]) ++k;
          if (k == el.count) {
            row = el.row;
            len = el.count;
            x = 1;
          }
        }
      }
      if (row < 0) row = rows_(s_[pos_]);
      if (row < 0) return fail();
      pos_ += back_ ? -len : len;
      if (terminated_ ? s_[pos_] == 0 : (pos_ < 0 || pos_ >= n_)) done_ = true;
      unsigned code = w_[row];
      if (code & 0x4000) {
        if (Exp) {
          exp_ = tab_ != nullptr && len == 1 ? tab_[x] : nullptr;
          if (exp_ == nullptr && static_cast<int>(code & 0x3FFF) < loc_->coll_expcount)
            exp_ = &loc_->coll_expansions[code & 0x3FFF];
          expi_ = 0;
        }
        code = 1;
      }
      if (code == 1) continue;
      *value = x;
      return code;
    }
  }

 private:
  unsigned fail() {
    set_error(loc_, XN_EILSEQ);
    done_ = true;
    exp_ = nullptr;
    return 0;
  }

  xn_locrec* loc_;
  const ByteRows& rows_;
  const unsigned char* s_;
  int n_;
  const uint16_t* w_;
  xn_collexp** tab_;
  bool back_;
  bool terminated_ = false;
  int pos_ = 0;
  bool done_ = false;
  const xn_collexp* exp_ = nullptr;
  int expi_ = 0;
};

template <bool Exp, bool Elem>
int byte_coll(xn_locrec* loc, const unsigned char* a, int na, const unsigned char* b, int nb) {
  ByteRows rows(loc->coll_trie);
  for (int l = 0; l < loc->coll_levels; ++l) {
    ByteWalk<Exp, Elem> wa(loc, rows, a, na, l), wb(loc, rows, b, nb, l);
    for (;;) {
      unsigned va = 0, vb = 0;
      unsigned ca = wa.next(&va), cb = wb.next(&vb);
      if (ca == 0 || cb == 0) {
        if (ca == 0 && cb == 0) break;
        return ca == 0 ? -1 : 1;
      }
      unsigned la = ca & 0x3FFF, lb = cb & 0x3FFF;
      if (la != lb) return la < lb ? -1 : 1;
      if (((ca | cb) & 0x8000) && va != vb) return va < vb ? -1 : 1;
    }
  }
  return 0;
}

// Checks the arguments of a single-byte form and resolves terminated
// lengths: false (result 0) with the error set.
bool byte_args(xn_locrec* loc, const unsigned char* s1, int* len1, const unsigned char* s2, int* len2,
               bool keep_terminated) {
  if (loc == nullptr || s1 == nullptr || s2 == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return false;
  }
  if ((*len1 == -1) != (*len2 == -1)) {
    set_error(loc, XN_EPAIR);
    return false;
  }
  if (*len1 == -1 && !keep_terminated) {
    *len1 = static_cast<int>(strnlen(reinterpret_cast<const char*>(s1), 0x7FFFFFFF));
    *len2 = static_cast<int>(strnlen(reinterpret_cast<const char*>(s2), 0x7FFFFFFF));
  }
  if ((*len1 < 0 || *len2 < 0) && !(keep_terminated && *len1 == -1)) {
    set_error(loc, XN_EILSEQ);
    return false;
  }
  return true;
}

// True when the record has tables the byte forms can walk.
bool byte_tables(xn_locrec* loc) {
  return loc->coll_kind == XN_COLL_TABLE && loc->coll_trie != nullptr && loc->coll_trie->root != nullptr;
}

template <bool Exp, bool Elem>
int byte_entry(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2, int len2) {
  bool terminated = len1 == -1 && len2 == -1;
  bool forward = (Exp || Elem) && byte_tables(loc);
  if (!byte_args(loc, s1, &len1, s2, &len2, forward)) return 0;
  if (!byte_tables(loc)) {
    int c = _qvr_xn_mbscmp(loc, s1, len1, s2, len2);
    return c < 0 ? -1 : c > 0;
  }
  int r;
  // Only the expansion form follows expansions as the general comparison
  // does; the others leave them to their own walks.
  if (loc->single_byte && quick_compare(loc, s1, terminated ? -1 : len1, s2, terminated ? -1 : len2, Exp, &r))
    return r;
  // The forward forms walk terminated strings to their zero bytes.
  if (terminated && (Exp || Elem)) return byte_coll<Exp, Elem>(loc, s1, -1, s2, -1);
  return byte_coll<Exp, Elem>(loc, s1, len1, s2, len2);
}

}  // namespace
}  // namespace qvr

using namespace qvr;

// Single-byte comparison, each level walked in its direction; for tables
// without expansions or collating elements. Counted forms take byte
// lengths (-1 terminated, both or neither: else error 56).
QVR_API int _qvr_xn_is_mbfscoll_back(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2,
                                     int len2) {
  return byte_entry<false, false>(loc, s1, len1, s2, len2);
}

QVR_API int is_mbscoll_back(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2) {
  return byte_entry<false, false>(loc, s1, -1, s2, -1);
}

// Single-byte comparison with expansions; for tables whose levels all go
// forward and that have no collating elements.
QVR_API int _qvr_xn_is_mbfscoll_exp(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2,
                                    int len2) {
  return byte_entry<true, false>(loc, s1, len1, s2, len2);
}

QVR_API int is_mbscoll_exp(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2) {
  return byte_entry<true, false>(loc, s1, -1, s2, -1);
}

// Single-byte comparison with collating elements; for tables whose levels
// all go forward and that have no expansions.
QVR_API int _qvr_xn_is_mbfscoll_elem(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2,
                                     int len2) {
  return byte_entry<false, true>(loc, s1, len1, s2, len2);
}

QVR_API int is_mbscoll_elem(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2) {
  return byte_entry<false, true>(loc, s1, -1, s2, -1);
}
