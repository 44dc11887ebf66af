// Name tries of the time category: case-folded names (weekdays, months,
// eras, alternative digits, am/pm) kept as first-child/next-sibling nodes,
// looked up at the start of a wide input.
#include <string.h>

#include "locale/exttab.h"
#include "locale/lcint.h"
#include "common/export.h"

namespace {

// The folded form of a character; error 1 for a character of 256 or more in
// a record with a byte table.
xn_wcval fold(xn_locrec* loc, xn_wcval c) {
  if (loc->tolower_tab != nullptr) {
    if (c < 256) return loc->tolower_tab[c];
    qvr::set_error(loc, XN_EILSEQ);
    return c;
  }
  return im_towlower(loc, c);
}

// Decodes the character at s: its length (0 at the end), or -1.
int decode(xn_locrec* loc, const unsigned char* s, xn_wcval* out) {
  if (loc->single_byte || loc->tolower_tab != nullptr) {
    *out = *s;
    return *s ? 1 : 0;
  }
  if (*s == 0) {
    *out = 0;
    return 0;
  }
  return xn_full_mbtowc(loc, out, s, 4);
}

xn_namenode* new_node(xn_locrec* loc, xn_wcval c) {
  auto* n = static_cast<xn_namenode*>(xn_alloc(sizeof(xn_namenode)));
  if (n == nullptr) {
    qvr::set_error(loc, XN_ENOMEM);
    return nullptr;
  }
  memset(n, 0, sizeof *n);
  n->character = static_cast<int32_t>(c);
  return n;
}

}  // namespace

// Adds a multibyte name with its value (a name added again gets the new
// value): 0, or -1 (bad name, error 3 without memory).
QVR_API int xn_nt_add(xn_locrec* loc, xn_nametrie* trie, const unsigned char* name, int value) {
  if (qvr::is_static_locale(loc) || trie == nullptr || name == nullptr) return -1;
  xn_wcval c = 0;
  int len = decode(loc, name, &c);
  if (len < 0) return -1;
  c = fold(loc, c);
  if (*trie == nullptr && (*trie = new_node(loc, c)) == nullptr) return -1;
  xn_namenode* n = *trie;
  const unsigned char* p = name + len;
  if (len == 0) {
    // An empty name is a character-0 node at the top level.
    while (n->character != 0) {
      if (n->sibling == nullptr && (n->sibling = new_node(loc, 0)) == nullptr) return -1;
      n = n->sibling;
    }
    n->value = value;
    n->end = 1;
    return 0;
  }
  for (;;) {
    if (static_cast<xn_wcval>(n->character) == c) {
      xn_wcval next = 0;
      int l = decode(loc, p, &next);
      if (l < 0) return -1;
      if (l == 0) {
        n->value = value;
        n->end = 1;
        return 0;
      }
      p += l;
      c = fold(loc, next);
      if (n->child == nullptr && (n->child = new_node(loc, c)) == nullptr) return -1;
      n = n->child;
    } else {
      if (n->sibling == nullptr && (n->sibling = new_node(loc, c)) == nullptr) return -1;
      n = n->sibling;
    }
  }
}

// Finds the shortest stored name that begins ws: 0 with its value and the
// characters it covers, or -1 when none does.
QVR_API int xn_nt_lookup(xn_locrec* loc, xn_nametrie trie, const xn_wcval* ws, int* matched, int* value) {
  if (qvr::is_static_locale(loc) || trie == nullptr || ws == nullptr) return -1;
  const xn_namenode* level = trie;
  int i = 0;
  while (level != nullptr && ws[i] != 0) {
    xn_wcval c = fold(loc, ws[i]);
    const xn_namenode* n = level;
    while (n != nullptr && static_cast<xn_wcval>(n->character) != c) n = n->sibling;
    if (n == nullptr) break;
    ++i;
    if (n->end) {
      if (matched) *matched = i;
      if (value) *value = n->value;
      return 0;
    }
    level = n->child;
  }
  for (const xn_namenode* n = trie; n != nullptr; n = n->sibling) {
    if (n->character == 0 && n->end) {
      if (matched) *matched = 0;
      if (value) *value = n->value;
      return 0;
    }
  }
  return -1;
}

// Releases every node of the trie.
QVR_API void xn_nt_free(xn_locrec* loc, xn_nametrie trie) {
  (void)loc;
  // Iterative over siblings, recursive over children (depth = name length).
  while (trie != nullptr) {
    xn_namenode* next = trie->sibling;
    xn_nt_free(loc, trie->child);
    xn_release(trie);
    trie = next;
  }
}
