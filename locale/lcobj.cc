// Locale object files: the header, the character-type section and the
// collation section, with the lists of ignorable and equivalent strings the
// collation reader derives. Every count and index read from a file is
// checked against what the record holds before it is used.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "locale/exttab.h"
#include "locale/coll.h"
#include "locale/collwalk.h"
#include "locale/lcint.h"
#include "locale/trie.h"
#include "locale/trieflat.h"
#include "common/export.h"

namespace {

// Limits of what a record can hold.
constexpr int k_max_classes = 64;
constexpr int k_max_pairs = 65535;
constexpr int k_max_rows = 65535;
constexpr int k_max_exp = 0x3FFF;
constexpr int k_max_elems = 65535;

// Reads one line into buf through the fgets hook; false at the end.
bool read_line(FILE* s, char* buf, int size) { return _xn_ext_fgets(buf, size, s) != nullptr; }

// True when every value of the trie (default included) is at most limit.
bool values_within(const xn_trie* t, const xn_trienode* n, unsigned limit, int depth) {
  if (n == nullptr || depth > 4) return true;
  if (n->block != nullptr)
    for (unsigned b = 0; b < 256; ++b)
      if (n->state[b] == XN_ST_CHAR && qvr::trie_u16(xn_trie_slot(t, n, b)) > limit) return false;
  for (int i = 0; i < n->children; ++i)
    if (!values_within(t, n->child[i], limit, depth + 1)) return false;
  return true;
}
bool trie_within(const xn_trie* t, unsigned limit) {
  return qvr::trie_u16(t->defval) <= limit && values_within(t, t->root, limit, 0);
}

// Loads a 16-bit-valued trie; 0, or the loader's error stored and returned.
int load_trie(FILE* s, xn_locrec* loc, xn_trie* t) {
  if (xn_trie_load(s, t, 4, &xn_rdhex4val) == 0) return 0;
  int e = xn_trie_loaderr(t);
  if (e == 0) e = XN_EBADFILE;
  qvr::set_error(loc, e);
  return e;
}

bool read_hex8(FILE* s, xn_wcval* out) { return xn_rdhex8(s, out) == 0; }

// Reads the codes of an element or expansion into a new array; error 3 for a
// count of 0 or no memory, 11 for a short file.
xn_wcval* read_codes(FILE* s, xn_locrec* loc, int count) {
  auto* codes = static_cast<xn_wcval*>(xn_alloc(sizeof(xn_wcval) * static_cast<size_t>(count)));
  if (codes == nullptr) {
    qvr::set_error(loc, XN_ENOMEM);
    return nullptr;
  }
  for (int i = 0; i < count; ++i) {
    if (!read_hex8(s, &codes[i])) {
      xn_release(codes);
      qvr::set_error(loc, XN_EBADFILE);
      return nullptr;
    }
  }
  if (count > loc->max_expansion) loc->max_expansion = count;
  return codes;
}

// Working lists of the collation reader. Every row is classified once and
// every string attached once, each in logarithmic time: rows are indexed by
// their weights and by the group that holds them.
struct Group {
  std::vector<int> rows;
  std::vector<std::string> strings;
};

thread_local long t_coll_steps = 0;

// Orders rows by their weights (one step of work per comparison).
struct WeightsLess {
  bool operator()(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) const {
    ++t_coll_steps;
    return a < b;
  }
};

struct Lists {
  explicit Lists(size_t rows) : ignorable_row(rows, 0), group_of_row(rows, -1) {}
  std::vector<char> ignorable_row;
  std::vector<int> group_of_row;  // index into groups, -1 for none
  std::map<std::vector<uint16_t>, int, WeightsLess> first_row;  // weights -> first row with them
  std::vector<Group> groups;
  std::vector<std::pair<int, int>> exp_rows;  // (expansion, row)
  std::set<int> exp_seen;
  std::vector<std::string> ignorable;
};

// Stores a string for a row in the ignorable strings or its group.
void attach(Lists& L, int row, const std::string& bytes) {
  ++t_coll_steps;
  if (row < 0 || static_cast<size_t>(row) >= L.group_of_row.size()) return;
  if (L.ignorable_row[static_cast<size_t>(row)]) L.ignorable.push_back(bytes);
  int g = L.group_of_row[static_cast<size_t>(row)];
  if (g >= 0) L.groups[static_cast<size_t>(g)].strings.push_back(bytes);
}

// The group of a row, made (with the row as its first member) when it has none.
int group_for(Lists& L, int row) {
  int& g = L.group_of_row[static_cast<size_t>(row)];
  if (g < 0) {
    L.groups.push_back(Group{{row}, {}});
    g = static_cast<int>(L.groups.size() - 1);
  }
  return g;
}

// Turns codes into bytes through the collation trie; false (error 1) when
// one is not a character.
bool codes_to_bytes(xn_locrec* loc, const xn_wcval* codes, int count, std::string* out) {
  out->clear();
  for (int i = 0; i < count; ++i) {
    unsigned char b[4];
    int n = sl_wctomb(loc, b, codes[i]);
    if (n < 0) return false;
    out->append(reinterpret_cast<char*>(b), static_cast<size_t>(n));
  }
  return true;
}

// Attaches every character of the trie, depth first in byte order.
void walk_chars(const xn_trie* t, const xn_trienode* n, std::string& prefix, Lists& L, int depth) {
  if (n == nullptr || depth >= 4) return;
  for (unsigned b = 0; b < 256; ++b) {
    if (n->state[b] == XN_ST_CHAR) {
      prefix.push_back(static_cast<char>(b));
      attach(L, static_cast<int>(qvr::trie_u16(xn_trie_slot(t, n, b))), prefix);
      prefix.pop_back();
    } else if (n->state[b] == XN_ST_PREFIX && n->child != nullptr && n->child_index != nullptr &&
               n->child_index[b] < n->children) {
      prefix.push_back(static_cast<char>(b));
      walk_chars(t, n->child[n->child_index[b]], prefix, L, depth + 1);
      prefix.pop_back();
    }
  }
}

// Classifies one row of weights into the working lists: ignorable (1 on
// every level), a member of the group of the first earlier row with the same
// weights, and the holder of an expansion.
void classify(Lists& L, xn_locrec* loc, int r) {
  ++t_coll_steps;
  int levels = loc->coll_levels;
  bool ones = true, special = false, expansion = levels > 0;
  unsigned first = levels > 0 ? loc->coll_weights[0][r] : 0;
  std::vector<uint16_t> key(static_cast<size_t>(levels));
  for (int l = 0; l < levels; ++l) {
    unsigned w = loc->coll_weights[l][r];
    key[static_cast<size_t>(l)] = static_cast<uint16_t>(w);
    if (w != 1) ones = false;
    if (w & 0x8000) special = true;
    if (!(w & 0x4000) || (w & 0x8000) || w != first) expansion = false;
  }
  if (ones) {
    L.ignorable_row[static_cast<size_t>(r)] = 1;
  } else if (!special) {
    auto [it, fresh] = L.first_row.emplace(std::move(key), r);
    if (!fresh) {
      int g = group_for(L, it->second);
      L.groups[static_cast<size_t>(g)].rows.push_back(r);
      L.group_of_row[static_cast<size_t>(r)] = g;
    }
  }
  if (expansion) {
    int e = static_cast<int>(first & 0x3FFF);
    if (L.exp_seen.insert(e).second) L.exp_rows.emplace_back(e, r);
    group_for(L, r);
  }
}

// Builds coll_ignorable and coll_equivalents from the lists: 0, or -1 with
// error 3 (no memory) or 1 (a code the trie lacks).
int build_lists(xn_locrec* loc, Lists& L) {
  bool any_ignorable = false;
  for (char c : L.ignorable_row) any_ignorable |= c != 0;
  if (!any_ignorable && L.groups.empty()) return 0;
  std::string bytes;
  for (int i = 0; i < loc->coll_elemcount; ++i) {
    const xn_collelem& e = loc->coll_elements[i];
    if (!codes_to_bytes(loc, e.codes, e.count, &bytes)) return -1;
    attach(L, e.row, bytes);
  }
  for (auto& [ex, row] : L.exp_rows) {
    const xn_collexp& e = loc->coll_expansions[ex];
    if (!codes_to_bytes(loc, e.codes, e.count, &bytes)) return -1;
    attach(L, row, bytes);
  }
  std::string prefix;
  walk_chars(loc->coll_trie, loc->coll_trie->root, prefix, L, 0);
  if (!L.ignorable.empty()) {
    auto** list = static_cast<unsigned char**>(xn_alloc(sizeof(unsigned char*) * (L.ignorable.size() + 1)));
    if (list == nullptr) {
      qvr::set_error(loc, XN_ENOMEM);
      return -1;
    }
    size_t n = 0;
    for (const std::string& s : L.ignorable) {
      list[n] = qvr::new_str4(s.data(), s.size());
      if (list[n] == nullptr) {
        list[n] = nullptr;
        loc->coll_ignorable = list;
        qvr::set_error(loc, XN_ENOMEM);
        return -1;
      }
      list[++n] = nullptr;
    }
    list[n] = nullptr;
    loc->coll_ignorable = list;
  }
  size_t pairs = 0;
  for (const Group& g : L.groups)
    if (g.strings.size() >= 2) pairs += g.strings.size() - 1;
  if (pairs == 0) return 0;
  auto* eq = static_cast<xn_collpair*>(xn_alloc(sizeof(xn_collpair) * (pairs + 1)));
  if (eq == nullptr) {
    qvr::set_error(loc, XN_ENOMEM);
    return -1;
  }
  size_t k = 0;
  eq[0] = {nullptr, nullptr};
  loc->coll_equivalents = eq;
  for (const Group& g : L.groups) {
    if (g.strings.size() < 2) continue;
    const std::string& last = g.strings.back();
    unsigned char* rep = qvr::new_str4(last.data(), last.size());
    if (rep == nullptr) {
      qvr::set_error(loc, XN_ENOMEM);
      return -1;
    }
    for (size_t i = 0; i + 1 < g.strings.size(); ++i) {
      unsigned char* s = qvr::new_str4(g.strings[i].data(), g.strings[i].size());
      if (s == nullptr) {
        if (i == 0) xn_release(rep);
        qvr::set_error(loc, XN_ENOMEM);
        return -1;
      }
      eq[k++] = {s, rep};
      eq[k] = {nullptr, nullptr};
    }
  }
  return 0;
}

// Builds the per-level byte tables; error 3 leaves the remaining levels
// without a table and still succeeds.
void build_bytetables(xn_locrec* loc) {
  const xn_trie* t = loc->coll_trie;
  for (int l = 0; l < XN_LEVELS; ++l) loc->coll_bytetabs[l] = nullptr;
  for (int l = 0; l < loc->coll_levels; ++l) {
    auto** tab = static_cast<xn_collexp**>(xn_alloc(sizeof(xn_collexp*) * 256));
    if (tab == nullptr) {
      qvr::set_error(loc, XN_ENOMEM);
      return;
    }
    for (unsigned b = 0; b < 256; ++b) {
      tab[b] = nullptr;
      if (t->root->state[b] != XN_ST_CHAR) continue;
      unsigned r = qvr::trie_u16(xn_trie_slot(t, t->root, b));
      unsigned w = loc->coll_weights[l] ? loc->coll_weights[l][r] : 0;
      if ((w & 0x4000) && static_cast<int>(w & 0x3FFF) < loc->coll_expcount)
        tab[b] = &loc->coll_expansions[w & 0x3FFF];
    }
    loc->coll_bytetabs[l] = tab;
  }
  qvr::set_error(loc, 0);
}

}  // namespace

// Reads hex4 into a 16-bit value (host order); 0, or -1 when the text is
// not four hexadecimal digits or the size is not 2.
int xn_rdhex4val(FILE* s, unsigned char* dst, int size) {
  int v = 0;
  if (size != 2 || !qvr::read_hex(s, 4, &v)) return -1;
  uint16_t u = static_cast<uint16_t>(v);
  memcpy(dst, &u, sizeof u);
  return 0;
}

// Reads white space and eight hexadecimal digits into out: 0, or -1 when
// they are missing.
int xn_rdhex8(FILE* s, xn_wcval* out) {
  xn_rdskip(s);
  int v = 0;
  if (!qvr::read_hex(s, 8, &v)) return -1;
  *out = static_cast<xn_wcval>(v);
  return 0;
}

// Checks the header and stores the code-set name (at most 20 bytes): 1, or
// 0 with error 11 (not a locale object) or 51 (other version) through err.
int xn_lco_header(FILE* s, char* codeset, int* err) {
  int dummy = 0;
  if (err == nullptr) err = &dummy;
  char line[128];
  auto get = [&](void) -> bool {
    if (!read_line(s, line, sizeof line)) return false;
    size_t n = strlen(line);
    if (n > 0) line[n - 1] = '\0';
    return true;
  };
  if (s == nullptr || codeset == nullptr || !get() || strcmp(line, "FILE_TYPE=locale_object") != 0) {
    *err = XN_EBADFILE;
    return 0;
  }
  if (!get() || strcmp(line, "COMPILER_VERSION=11") != 0) {
    *err = 51;
    return 0;
  }
  if (!get()) {
    *err = XN_EBADFILE;
    return 0;
  }
  const char* eq = strchr(line, '=');
  char* end = nullptr;
  long n = eq ? strtol(eq + 1, &end, 10) : -1;
  if (eq == nullptr || end == eq + 1 || n < 3) {
    *err = XN_EBADFILE;
    return 0;
  }
  for (long i = 3; i < n; ++i) {
    if (!get()) {
      *err = XN_EBADFILE;
      return 0;
    }
  }
  xn_rdskip(s);
  char name[XN_CSNAME_LEN];
  if (!read_line(s, name, sizeof name)) {
    *err = XN_EBADFILE;
    return 0;
  }
  size_t l = strlen(name);
  if (l > 0) name[l - 1] = '\0';
  memcpy(codeset, name, strlen(name) + 1);
  return 1;
}

// Reads the character-type section into the record: 0, or non-zero with the
// error slot set (3 no memory, 11 malformed, 21 keys too long).
int xn_lco_rdctype(FILE* s, xn_locrec* loc) {
  if (qvr::is_static_locale(loc)) return -1;
  if (loc->ctype_trie == nullptr || loc->case_trie == nullptr) {
    qvr::set_error(loc, XN_ENOMEM);
    return -1;
  }
  if (int e = load_trie(s, loc, loc->ctype_trie)) return e;
  // The flat form for the scanning fast paths; without it (no memory, or too
  // many kinds of node) the character walk serves alone.
  xn_trie_flatten(loc->ctype_trie, false, 4096);
  int count = 0;
  if (!qvr::read_int(s, &count) || count > k_max_classes) {
    qvr::set_error(loc, XN_EBADFILE);
    return -1;
  }
  if (count > 0) {
    auto* names = static_cast<xn_classname*>(xn_alloc(sizeof(xn_classname) * static_cast<size_t>(count)));
    if (names == nullptr) {
      qvr::set_error(loc, XN_ENOMEM);
      return -1;
    }
    memset(names, 0, sizeof(xn_classname) * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      char word[71];
      int num = 0;
      xn_rdskip(s);
      bool ok = qvr::read_int(s, &num);
      xn_rdskip(s);
      if (ok) xn_rdword(word, sizeof word, s);
      size_t wl = ok ? strlen(word) : 0;
      char* copy = ok && wl > 0 ? static_cast<char*>(xn_alloc(wl + 1)) : nullptr;
      if (copy == nullptr) {
        for (int j = 0; j < i; ++j) xn_release(names[j].name);
        xn_release(names);
        qvr::set_error(loc, ok && wl > 0 ? XN_ENOMEM : XN_EBADFILE);
        return -1;
      }
      memcpy(copy, word, wl + 1);
      names[i].number = num;
      names[i].name = copy;
    }
    loc->class_names = names;
    loc->class_count = count;
  }
  if (int e = load_trie(s, loc, loc->case_trie)) return e;
  int m = 0;
  if (!qvr::read_int(s, &m) || m < 0 || m > k_max_pairs || !trie_within(loc->case_trie, static_cast<unsigned>(m))) {
    qvr::set_error(loc, XN_EBADFILE);
    return -1;
  }
  auto* pairs = static_cast<xn_casepair*>(xn_alloc(sizeof(xn_casepair) * static_cast<size_t>(m + 1)));
  if (pairs == nullptr) {
    qvr::set_error(loc, XN_ENOMEM);
    return -1;
  }
  pairs[0] = {0, 0};
  loc->case_pairs = pairs;
  for (int i = 1; i <= m; ++i) {
    if (!read_hex8(s, &pairs[i].upper) || !read_hex8(s, &pairs[i].lower)) {
      qvr::set_error(loc, XN_EBADFILE);
      return -1;
    }
  }
  char rest[128];
  if (!read_line(s, rest, sizeof rest) || rest[0] == '\n') {
    loc->caseconv_factor = 4.0;
  } else {
    double f = 0;
    if (sscanf(rest, "%lf", &f) == 1) {
      if (!isfinite(f) || f < 1.0 || f > 64.0) {
        qvr::set_error(loc, XN_EBADFILE);
        return -1;
      }
      loc->caseconv_factor = f;
    }
  }
  return 0;
}

// Reads the collation section: 0, or -1 (or the trie loader's error) with
// the error slot set; -1 without an error for an unknown kind line.
int xn_lco_rdcollate(FILE* s, xn_locrec* loc) {
  if (qvr::is_static_locale(loc)) return -1;
  char kind[128];
  if (!read_line(s, kind, sizeof kind)) kind[0] = '\0';
  if (strcmp(kind, "thai_smo\n") == 0) {
    loc->coll_kind = XN_COLL_THAI;
    return 0;
  }
  if (strcmp(kind, "as_specified\n") != 0) {
    loc->coll_kind = XN_COLL_NONE;
    return -1;
  }
  loc->coll_kind = XN_COLL_TABLE;
  if (loc->coll_trie == nullptr) {
    qvr::set_error(loc, XN_ENOMEM);
    return -1;
  }
  if (int e = load_trie(s, loc, loc->coll_trie)) return e;
  int v[6];
  for (int& x : v) {
    if (!qvr::read_int(s, &x)) {
      qvr::set_error(loc, XN_EBADFILE);
      return -1;
    }
    xn_rdskip(s);
  }
  // Keep everything the comparisons index within what the record holds.
  if (v[1] < 0 || v[1] > k_max_rows || v[2] < 0 || v[2] > XN_LEVELS || v[3] < 0 || v[3] > k_max_elems ||
      v[4] < 0 || v[4] > k_max_exp || !trie_within(loc->coll_trie, static_cast<unsigned>(v[1]))) {
    qvr::set_error(loc, XN_EBADFILE);
    return -1;
  }
  loc->coll_codeset_order = v[0];
  loc->coll_maxrow = v[1];
  loc->coll_levels = v[2];
  loc->coll_maxweight = v[5];
  for (int l = 0; l < loc->coll_levels; ++l) {
    int d = 0;
    if (!qvr::read_hex(s, 4, &d)) {
      qvr::set_error(loc, XN_EBADFILE);
      return -1;
    }
    loc->coll_levelflags[l] = d;
  }
  size_t rows = static_cast<size_t>(loc->coll_maxrow) + 1;
  for (int l = 0; l < loc->coll_levels; ++l) {
    loc->coll_weights[l] = static_cast<uint16_t*>(xn_alloc(sizeof(uint16_t) * rows));
    if (loc->coll_weights[l] == nullptr) {
      qvr::set_error(loc, XN_ENOMEM);
      return -1;
    }
    memset(loc->coll_weights[l], 0, sizeof(uint16_t) * rows);
  }
  if (v[3] > 0) {
    // The array is followed by the element numbers ordered by first code
    // (qvr::coll_elem_index), in the same block.
    size_t esize = (sizeof(xn_collelem) + sizeof(int32_t)) * static_cast<size_t>(v[3]);
    loc->coll_elements = static_cast<xn_collelem*>(xn_alloc(esize));
    if (loc->coll_elements == nullptr) {
      qvr::set_error(loc, XN_ENOMEM);
      return -1;
    }
    memset(loc->coll_elements, 0, esize);
    loc->coll_elemcount = v[3];
    for (int i = 0; i < v[3]; ++i) {
      int n = 0, row = 0;
      xn_rdskip(s);
      if (!qvr::read_hex(s, 1, &n) || !qvr::read_hex(s, 4, &row) || row > loc->coll_maxrow) {
        qvr::set_error(loc, XN_EBADFILE);
        return -1;
      }
      if (n == 0) {
        qvr::set_error(loc, XN_ENOMEM);
        return -1;
      }
      xn_wcval* codes = read_codes(s, loc, n);
      if (codes == nullptr) return -1;
      loc->coll_elements[i] = {n, codes, row};
    }
    int32_t* index = qvr::coll_elem_index(loc);
    for (int i = 0; i < v[3]; ++i) index[i] = i;
    std::stable_sort(index, index + v[3], [&](int32_t x, int32_t y) {
      return loc->coll_elements[x].codes[0] < loc->coll_elements[y].codes[0];
    });
  }
  if (v[4] > 0) {
    loc->coll_expansions = static_cast<xn_collexp*>(xn_alloc(sizeof(xn_collexp) * static_cast<size_t>(v[4])));
    if (loc->coll_expansions == nullptr) {
      qvr::set_error(loc, XN_ENOMEM);
      return -1;
    }
    memset(loc->coll_expansions, 0, sizeof(xn_collexp) * static_cast<size_t>(v[4]));
    loc->coll_expcount = v[4];
    for (int i = 0; i < v[4]; ++i) {
      int n = 0;
      xn_rdskip(s);
      if (!qvr::read_hex(s, 1, &n)) {
        qvr::set_error(loc, XN_EBADFILE);
        return -1;
      }
      if (n == 0) {
        qvr::set_error(loc, XN_ENOMEM);
        return -1;
      }
      xn_wcval* codes = read_codes(s, loc, n);
      if (codes == nullptr) return -1;
      loc->coll_expansions[i] = {n, codes};
    }
  }
  try {
    Lists L(rows);
    for (size_t r = 0; r < rows; ++r) {
      for (int l = 0; l < loc->coll_levels; ++l) {
        int w = 0;
        xn_rdskip(s);
        if (!qvr::read_hex(s, 4, &w) || ((w & 0x4000) && !(w & 0x8000) && (w & 0x3FFF) >= loc->coll_expcount)) {
          qvr::set_error(loc, XN_EBADFILE);
          return -1;
        }
        loc->coll_weights[l][r] = static_cast<uint16_t>(w);
      }
      if (loc->coll_codeset_order != 1) classify(L, loc, static_cast<int>(r));
    }
    if (loc->coll_codeset_order != 1) {
      if (build_lists(loc, L) != 0) {
        if (*_xn_ext_errno(loc) == 0) qvr::set_error(loc, XN_EILSEQ);
        return -1;
      }
    }
  } catch (...) {
    qvr::set_error(loc, XN_ENOMEM);
    return -1;
  }
  if (qvr::collation_check(loc) != 0) return -1;
  xn_rdskip(s);
  build_bytetables(loc);
  if (loc->coll_elemcount > 0) {
    // A flag per byte value, then a bit filter of the other first codes.
    size_t words = 256 + qvr::kElemFilterWords;
    loc->coll_elemfirst = static_cast<int32_t*>(xn_alloc(sizeof(int32_t) * words));
    if (loc->coll_elemfirst == nullptr) {
      qvr::set_error(loc, XN_ENOMEM);
      return -1;
    }
    memset(loc->coll_elemfirst, 0, sizeof(int32_t) * words);
    for (int i = 0; i < loc->coll_elemcount; ++i) {
      xn_wcval c = loc->coll_elements[i].codes[0];
      if (c < 256) loc->coll_elemfirst[c] = 1;
      else qvr::elem_filter_add(loc->coll_elemfirst + 256, c);
    }
  }
  // The flat form of the collation trie for the row lookups of the
  // comparisons; without it (no memory, or too many kinds of node) they
  // walk the tree.
  if (loc->coll_trie->value_size == 2) xn_trie_flatten(loc->coll_trie, true, 2048);
  if (qvr::collation_quick_table(loc) != 0) return -1;
  return 0;
}

// Writes the bytes of a character code through the collation trie and
// returns their number; -1 and error 1 when the trie lacks the character.
QVR_API int sl_wctomb(xn_locrec* loc, unsigned char* out, xn_wcval code) {
  if (qvr::is_static_locale(loc) || out == nullptr || loc->coll_trie == nullptr) {
    qvr::set_error(loc, XN_EILSEQ);
    return -1;
  }
  const xn_trie* t = loc->coll_trie;
  int n = code <= 0xFF ? 1 : code <= 0xFFFF ? 2 : code <= 0xFFFFFF ? 3 : 4;
  if (code <= 0xFFFFFF && t->shortest > n) n = t->shortest > 4 ? 4 : t->shortest;
  const xn_trienode* node = t->root;
  for (int i = 0; i < n; ++i) {
    unsigned b = (code >> (8 * (n - 1 - i))) & 0xFF;
    unsigned char st = node->state[b];
    if (i + 1 < n) {
      if (st != XN_ST_PREFIX || node->child == nullptr || node->child_index == nullptr ||
          node->child_index[b] >= node->children) {
        qvr::set_error(loc, XN_EILSEQ);
        return -1;
      }
      out[i] = static_cast<unsigned char>(b);
      node = node->child[node->child_index[b]];
    } else {
      if (st != XN_ST_CHAR) {
        qvr::set_error(loc, XN_EILSEQ);
        return -1;
      }
      out[i] = static_cast<unsigned char>(b);
    }
  }
  return n;
}

namespace qvr {

long collation_steps() { return t_coll_steps; }

}  // namespace qvr
