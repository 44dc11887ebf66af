// Building, looking up, loading and releasing byte-sequence tries. All memory
// comes from xn_alloc and goes back through xn_release. Stored tries are
// outside input: every count, index and depth is checked before it is used.
#include "locale/trie.h"

#include <string.h>

#include "locale/exttab.h"
#include "locale/objfile.h"
#include "locale/trieflat.h"

namespace {

// The state array of a node that has none: no byte is a character.
unsigned char g_nostates[256];

inline bool owns_states(const xn_trienode* n) { return n->state != g_nostates; }

xn_trienode* new_node() {
  auto* n = static_cast<xn_trienode*>(xn_alloc(sizeof(xn_trienode)));
  if (n == nullptr) return nullptr;
  n->reserved = 0;
  n->children = 0;
  n->state_index = -1;
  n->block_index = -1;
  n->state = g_nostates;
  n->child_index = nullptr;
  n->block = nullptr;
  n->child = nullptr;
  return n;
}

// Releases a node and everything below it; arrays of the shared tables are
// left to the trie.
void free_node(xn_trienode* n, bool shared) {
  if (n == nullptr) return;
  if (!shared) {
    if (owns_states(n)) xn_release(n->state);
    xn_release(n->block);
  }
  if (n->child != nullptr)
    for (int i = 0; i < n->children; ++i) free_node(n->child[i], shared);
  xn_release(n->child_index);
  xn_release(n->child);
  xn_release(n);
}

size_t block_bytes(const xn_trie* t) { return static_cast<size_t>(256) << t->shift; }

// Returns a new value block with every slot the default value, or NULL.
unsigned char* new_block(const xn_trie* t) {
  auto* b = static_cast<unsigned char*>(xn_alloc(block_bytes(t)));
  if (b == nullptr) return nullptr;
  size_t slot = static_cast<size_t>(1) << t->shift;
  for (size_t i = 0; i < 256; ++i) {
    memset(b + i * slot, 0, slot);
    memcpy(b + i * slot, t->defval, static_cast<size_t>(t->value_size));
  }
  return b;
}

bool ensure_states(xn_trie* t, xn_trienode* n) {
  if (owns_states(n)) return true;
  auto* s = static_cast<unsigned char*>(xn_alloc(256));
  if (s == nullptr) return false;
  memset(s, 0, 256);
  n->state = s;
  t->nstates++;
  return true;
}

// Inserts key bytes [depth, len) below node n; returns false on conflict or
// when memory runs out (whatever this step created is released again).
bool insert_at(xn_trie* t, xn_trienode* n, const xn_key* k, int depth, const void* v) {
  unsigned b = k->bytes[depth];
  if (depth == k->len - 1) {
    if (!ensure_states(t, n)) return false;
    if (n->state[b] == XN_ST_PREFIX) return false;
    n->state[b] = XN_ST_CHAR;
    if (v == nullptr) return true;
    if (n->block == nullptr) {
      n->block = new_block(t);
      if (n->block == nullptr) return false;
      t->nblocks++;
    }
    memcpy(n->block + (static_cast<size_t>(b) << t->shift), v, static_cast<size_t>(t->value_size));
    return true;
  }
  if (!ensure_states(t, n)) return false;
  if (n->state[b] == XN_ST_CHAR) return false;
  if (n->child_index == nullptr) {
    n->child_index = static_cast<unsigned char*>(xn_alloc(256));
    if (n->child_index == nullptr) return false;
    memset(n->child_index, 0, 256);
    t->nindex++;
  }
  if (n->child == nullptr) {
    n->child = static_cast<xn_trienode**>(xn_alloc(256 * sizeof(xn_trienode*)));
    if (n->child == nullptr) return false;
    memset(n->child, 0, 256 * sizeof(xn_trienode*));
  }
  if (n->state[b] == XN_ST_PREFIX) return insert_at(t, n->child[n->child_index[b]], k, depth + 1, v);
  int c = n->children;
  xn_trienode* child = new_node();
  if (child == nullptr) return false;
  if (!insert_at(t, child, k, depth + 1, v)) {
    free_node(child, false);
    return false;
  }
  n->children = c + 1;
  n->state[b] = XN_ST_PREFIX;
  n->child_index[b] = static_cast<unsigned char>(c);
  n->child[c] = child;
  return true;
}

// ---- stored form ----

struct Loader {
  FILE* s;
  xn_trie* t;
  xn_valreader reader;
  int err = 0;  // 11 malformed, 21 keys too long, 3 no memory

  bool fail(int e) {
    if (err == 0) err = e;
    return false;
  }

  // Reads a run list into a 256-entry array of bytes (reader NULL) or of
  // value slots. Each record: start (2 hex), L (3 hex), R (3 hex); L = 0 ends.
  bool runlist(unsigned char* dst, bool values) {
    unsigned char items[256 * XN_TRIE_MAXVAL];
    size_t vs = values ? static_cast<size_t>(t->value_size) : 1;
    size_t stride = values ? static_cast<size_t>(1) << t->shift : 1;
    for (;;) {
      int start, len, rep;
      xn_rdskip(s);
      if (!qvr::read_hex(s, 2, &start) || !qvr::read_hex(s, 3, &len) || !qvr::read_hex(s, 3, &rep))
        return fail(XN_EBADFILE);
      if (len == 0) return true;
      if (len > 256 || start + static_cast<long>(len) * rep > 256) return fail(XN_EBADFILE);
      for (int j = 0; j < len; ++j) {
        unsigned char* it = items + static_cast<size_t>(j) * vs;
        if (values) {
          memset(it, 0, vs);
          if (reader(s, it, t->value_size) != 0) return fail(XN_EBADFILE);
        } else {
          int v;
          if (!qvr::read_hex(s, 2, &v)) return fail(XN_EBADFILE);
          *it = static_cast<unsigned char>(v);
        }
      }
      xn_rdskip(s);
      for (int i = 0; i < rep; ++i)
        for (int j = 0; j < len; ++j)
          memcpy(dst + (static_cast<size_t>(start) + static_cast<size_t>(len) * i + j) * stride,
                 items + static_cast<size_t>(j) * vs, vs);
    }
  }

  // Checks a node's state array at a depth against the longest key: a
  // character at depth d has d + 1 bytes, a prefix there d + 2 at least.
  bool check_states(const unsigned char* st, int depth, int* ones) {
    int n1 = 0;
    bool n4 = false;
    for (int b = 0; b < 256; ++b) {
      if (st[b] == XN_ST_PREFIX) ++n1;
      if (st[b] == XN_ST_CHAR) n4 = true;
    }
    if (n1 > 0 && depth + 2 > 4) return fail(XN_EKEYLEN);
    if ((n1 > 0 && depth + 2 > t->longest) || (n4 && depth + 1 > t->longest)) return fail(XN_EBADFILE);
    *ones = n1;
    return true;
  }

  bool children(xn_trienode* n, int depth, bool shared) {
    if (n->children == 0) return true;
    n->child_index = static_cast<unsigned char*>(xn_alloc(256));
    n->child = static_cast<xn_trienode**>(xn_alloc(static_cast<size_t>(n->children) * sizeof(xn_trienode*)));
    if (n->child_index == nullptr || n->child == nullptr) {
      int cnt = n->children;
      n->children = 0;
      (void)cnt;
      return fail(XN_ENOMEM);
    }
    if (!shared) t->nindex++;
    memset(n->child_index, 0, 256);
    int want = n->children;
    n->children = 0;  // counts the children actually read, for release
    for (int b = 0; b < 256 && n->children < want; ++b) {
      if (n->state[b] != XN_ST_PREFIX) continue;
      xn_trienode* c = new_node();
      if (c == nullptr) return fail(XN_ENOMEM);
      n->child_index[b] = static_cast<unsigned char>(n->children);
      n->child[n->children++] = c;
      if (!(shared ? shared_node(c, depth + 1) : tree_node(c, depth + 1))) return false;
    }
    return true;
  }

  bool tree_node(xn_trienode* n, int depth) {
    int hs, hv;
    if (!qvr::read_int(s, &hs) || !qvr::read_int(s, &hv)) return fail(XN_EBADFILE);
    xn_rdskip(s);
    if (hs != 0) {
      if (!ensure_states(t, n)) return fail(XN_ENOMEM);
      if (!runlist(n->state, false)) return false;
    }
    if (hv != 0) {
      if (n->block == nullptr) {
        n->block = new_block(t);
        if (n->block == nullptr) return fail(XN_ENOMEM);
        t->nblocks++;
      }
      if (!runlist(n->block, true)) return false;
    }
    int ones;
    if (!check_states(n->state, depth, &ones)) return false;
    n->children = ones;
    return children(n, depth, false);
  }

  bool shared_node(xn_trienode* n, int depth) {
    int hs, hv, si, bi;
    if (!qvr::read_int(s, &hs) || !qvr::read_int(s, &hv)) return fail(XN_EBADFILE);
    xn_rdskip(s);
    if (!qvr::read_int(s, &si) || !qvr::read_int(s, &bi)) return fail(XN_EBADFILE);
    n->state = g_nostates;
    n->children = 0;
    if (hs != 0) {
      if (si < 0 || si >= t->nstates) return fail(XN_EBADFILE);
      n->state = t->state_table[si];
      n->state_index = si;
    }
    if (hv != 0) {
      if (bi < 0 || bi >= t->nblocks) return fail(XN_EBADFILE);
      n->block = t->block_table[bi];
      n->block_index = bi;
    }
    int ones;
    if (!check_states(n->state, depth, &ones)) return false;
    n->children = ones;
    return children(n, depth, true);
  }

  bool shared_form() {
    int ns, nb;
    if (!qvr::read_int(s, &ns) || !qvr::read_int(s, &nb)) return fail(XN_EBADFILE);
    xn_rdskip(s);
    const int cap = 1 << 20;
    if (ns < 0 || nb < 0 || ns > cap || nb > cap) return fail(XN_EBADFILE);
    // The tables exist before the arrays so that release finds every array.
    t->nstates = 0;
    t->nblocks = 0;
    t->state_table = static_cast<unsigned char**>(xn_alloc(static_cast<size_t>(ns) * sizeof(void*) + 1));
    t->block_table = static_cast<unsigned char**>(xn_alloc(static_cast<size_t>(nb) * sizeof(void*) + 1));
    t->child_counts = static_cast<int32_t*>(xn_alloc(static_cast<size_t>(ns) * sizeof(int32_t) + 1));
    if (t->state_table == nullptr || t->block_table == nullptr || t->child_counts == nullptr)
      return fail(XN_ENOMEM);
    if (owns_states(t->root)) xn_release(t->root->state);
    t->root->state = g_nostates;
    t->flags |= XN_TRIE_SHARED;
    for (int i = 0; i < ns; ++i) {
      auto* a = static_cast<unsigned char*>(xn_alloc(256));
      if (a == nullptr) return fail(XN_ENOMEM);
      memset(a, 0, 256);
      t->state_table[t->nstates++] = a;
      if (!runlist(a, false)) return false;
      int ones = 0;
      for (int b = 0; b < 256; ++b) ones += a[b] == XN_ST_PREFIX;
      t->child_counts[i] = ones;
    }
    for (int i = 0; i < nb; ++i) {
      unsigned char* blk = new_block(t);
      if (blk == nullptr) return fail(XN_ENOMEM);
      t->block_table[t->nblocks++] = blk;
      if (!runlist(blk, true)) return false;
    }
    return shared_node(t->root, 0);
  }
};

}  // namespace

// Returns a new empty trie (flags with bit 0 set, a zeroed root level) or NULL
// when memory runs out or the value size is outside 1..16.
xn_trie* xn_trie_create(int value_size, int flags, const void* defval) {
  if (value_size < 1 || value_size > XN_TRIE_MAXVAL) return nullptr;
  auto* t = static_cast<xn_trie*>(xn_alloc(sizeof(xn_trie)));
  if (t == nullptr) return nullptr;
  memset(t, 0, sizeof *t);
  t->value_size = value_size;
  t->longest = 0;
  t->shortest = 4;
  t->flags = (flags & ~XN_TRIE_SHARED) | XN_TRIE_EXCLUSIVE;
  int s = 0;
  while ((1 << s) < value_size) ++s;
  t->shift = s;
  t->defval = static_cast<unsigned char*>(xn_alloc(static_cast<size_t>(value_size)));
  t->root = new_node();
  if (t->defval == nullptr || t->root == nullptr || !ensure_states(t, t->root)) {
    xn_release(t->defval);
    if (t->root) free_node(t->root, false);
    xn_release(t);
    return nullptr;
  }
  if (defval != nullptr) memcpy(t->defval, defval, static_cast<size_t>(value_size));
  else memset(t->defval, 0, static_cast<size_t>(value_size));
  return t;
}

// Returns 0 after storing the key (and its value when given), or -1 when the
// key conflicts with a longer or shorter one, is not 1-4 bytes, the trie is in
// shared form, or memory runs out.
int xn_trie_insert(xn_trie* t, const xn_key* key, const void* value) {
  if (t == nullptr || key == nullptr || key->len < 1 || key->len > 4 || (t->flags & XN_TRIE_SHARED)) return -1;
  xn_trieflat_free(t->flat);  // no longer what the tree holds
  t->flat = nullptr;
  if (!insert_at(t, t->root, key, 0, value)) return -1;
  if (key->len > t->longest) t->longest = key->len;
  if (key->len < t->shortest) t->shortest = key->len;
  return 0;
}

// Returns the value of the complete character at bytes (bounded by the
// trie's depth), with the bytes examined in *len; NULL and error 1 otherwise.
const unsigned char* xn_trie_lookup(const unsigned char* bytes, const xn_trie* t, int* len, void* err) {
  const xn_trienode* n = t->root;
  int i = 0;
  for (;;) {
    unsigned b = bytes[i++];
    unsigned char st = n->state[b];
    if (st == XN_ST_PREFIX) {
      n = n->child[n->child_index[b]];
      continue;
    }
    if (len) *len = i;
    if (st == XN_ST_CHAR) return xn_trie_slot(t, n, b);
    qvr::set_error(err, XN_EILSEQ);
    return nullptr;
  }
}

const unsigned char* xn_trie_find(const unsigned char* bytes, const xn_trie* t, void* err) {
  return xn_trie_lookup(bytes, t, nullptr, err);
}

// Returns the length of the complete character at bytes, or 0 and error 1.
int xn_trie_seqlen(const unsigned char* bytes, const xn_trie* t, void* err) {
  int len = 0;
  return xn_trie_lookup(bytes, t, &len, err) ? len : 0;
}

// Returns the value of the character in the first count bytes with its length
// in *len; NULL with error 7 when count is 0 or less or the bytes end inside a
// character, error 1 when they are not a character.
const unsigned char* xn_trie_nlookup(const unsigned char* bytes, const xn_trie* t, int count, int* len, void* err) {
  if (count <= 0) {
    if (len) *len = 0;
    qvr::set_error(err, XN_EINVAL);
    return nullptr;
  }
  const xn_trienode* n = t->root;
  int i = 0;
  for (;;) {
    unsigned b = bytes[i++];
    unsigned char st = n->state[b];
    if (st == XN_ST_PREFIX) {
      if (i >= count) {
        if (len) *len = i;
        qvr::set_error(err, XN_EINVAL);
        return nullptr;
      }
      n = n->child[n->child_index[b]];
      continue;
    }
    if (len) *len = i;
    if (st == XN_ST_CHAR) return xn_trie_slot(t, n, b);
    qvr::set_error(err, XN_EILSEQ);
    return nullptr;
  }
}

// Returns the value of the character at the start of a terminated string
// whose terminator is m zero bytes (m from 1 to 4), with its length in *len.
// The walk never reads past a run of m zero bytes, whatever the trie says:
// the run at the very start is the terminator (NULL and error 1 when the
// trie does not hold it as a character); a run reached inside a character
// means the string ends there, and a character that passes the end of its
// string is illegal: NULL and error 1.
const unsigned char* xn_trie_tlookup(const unsigned char* bytes, const xn_trie* t, int m, int* len, void* err) {
  if (m < 1 || m > 4) m = 1;
  const xn_trienode* n = t->root;
  int zeros = 0;
  for (int i = 0;;) {
    unsigned b = bytes[i++];
    zeros = b == 0 ? zeros + 1 : 0;
    if (len) *len = i;
    if (zeros == m && i > m) {
      qvr::set_error(err, XN_EILSEQ);
      return nullptr;
    }
    unsigned char st = n->state[b];
    if (st == XN_ST_CHAR) return xn_trie_slot(t, n, b);
    if (st != XN_ST_PREFIX || zeros == m || i >= 4 || n->child == nullptr || n->child_index == nullptr) {
      qvr::set_error(err, XN_EILSEQ);
      return nullptr;
    }
    n = n->child[n->child_index[b]];
    if (n == nullptr) {
      qvr::set_error(err, XN_EILSEQ);
      return nullptr;
    }
  }
}

const unsigned char* xn_trie_nfind(const unsigned char* bytes, const xn_trie* t, int count, void* err) {
  return xn_trie_nlookup(bytes, t, count, nullptr, err);
}

// Returns the value of a two-byte unit in host (little-endian) order: the
// byte at the higher address leads. A leading byte that is not a prefix gives
// the default value; fewer than 2 bytes give NULL and error 7.
const unsigned char* xn_trie_unit2(const unsigned char* bytes, const xn_trie* t, int count, void* err) {
  if (count < 2) {
    qvr::set_error(err, XN_EINVAL);
    return nullptr;
  }
  unsigned b0 = bytes[0], b1 = bytes[1];
  const xn_trienode* r = t->root;
  if (r->state[b1] != XN_ST_PREFIX) return t->defval;
  return xn_trie_slot(t, r->child[r->child_index[b1]], b0);
}

// Returns the value of the character given as a packed wide value, or NULL
// and error 1 when it is not a character of the trie.
const unsigned char* xn_trie_wclookup(void* err, xn_wcval w, const xn_trie* t) {
  int m = t->shortest;
  int len;
  if (w <= 0xFF) len = m;
  else if (w <= 0xFFFF) len = m > 2 ? m : 2;
  else if (w <= 0xFFFFFF) len = m > 3 ? m : 3;
  else len = 4;
  if (len < 1 || len > 4) {
    qvr::set_error(err, XN_EILSEQ);
    return nullptr;
  }
  const xn_trienode* n = t->root;
  for (int i = len - 1; i > 0; --i) {
    unsigned b = (w >> (8 * i)) & 0xFF;
    if (n->state[b] != XN_ST_PREFIX) {
      qvr::set_error(err, XN_EILSEQ);
      return nullptr;
    }
    n = n->child[n->child_index[b]];
  }
  unsigned b = w & 0xFF;
  if (n->state[b] != XN_ST_CHAR) {
    qvr::set_error(err, XN_EILSEQ);
    return nullptr;
  }
  return xn_trie_slot(t, n, b);
}

// Returns 0 after reading the stored form into a trie from xn_trie_create, or
// -1 with the load error: 21 keys longer than allowed, 11 malformed text, 3
// no memory. Whatever was read stays owned by the trie (xn_trie_free).
int xn_trie_load(FILE* s, xn_trie* t, int maxkey, xn_valreader reader) {
  if (s == nullptr || t == nullptr || reader == nullptr || (t->flags & XN_TRIE_SHARED) || t->root->children) {
    if (t) t->load_error = XN_EBADFILE;
    return -1;
  }
  Loader L{s, t, reader};
  int lo, sh, fl;
  if (!qvr::read_int(s, &lo) || !qvr::read_int(s, &sh) || !qvr::read_int(s, &fl)) {
    t->load_error = XN_EBADFILE;
    return -1;
  }
  t->longest = lo;
  t->shortest = sh;
  t->flags = fl;
  if (lo > maxkey || lo > 4) {
    t->load_error = XN_EKEYLEN;
    t->flags &= ~XN_TRIE_SHARED;
    return -1;
  }
  bool shared = (fl & XN_TRIE_SHARED) != 0;
  t->flags &= ~XN_TRIE_SHARED;  // set again once the shared tables exist
  if (lo < 0 || sh < 0 || sh > 4) {
    t->load_error = XN_EBADFILE;
    return -1;
  }
  xn_rdskip(s);
  unsigned char dv[XN_TRIE_MAXVAL] = {};
  if (reader(s, dv, t->value_size) != 0) {
    t->load_error = XN_EBADFILE;
    return -1;
  }
  memcpy(t->defval, dv, static_cast<size_t>(t->value_size));
  xn_rdskip(s);
  bool ok = shared ? L.shared_form() : L.tree_node(t->root, 0);
  if (!ok) {
    t->load_error = L.err ? L.err : XN_EBADFILE;
    return -1;
  }
  t->load_error = 0;
  return 0;
}

// Releases the trie and everything it holds; NULL is ignored.
void xn_trie_free(xn_trie* t) {
  if (t == nullptr) return;
  bool shared = (t->flags & XN_TRIE_SHARED) != 0;
  free_node(t->root, shared);
  xn_release(t->defval);
  if (t->state_table)
    for (int i = 0; i < t->nstates; ++i) xn_release(t->state_table[i]);
  if (t->block_table)
    for (int i = 0; i < t->nblocks; ++i) xn_release(t->block_table[i]);
  xn_release(t->state_table);
  xn_release(t->block_table);
  xn_release(t->child_counts);
  xn_trieflat_free(t->flat);
  xn_release(t);
}

int xn_trie_maxlen(const xn_trie* t) { return t ? t->longest : 0; }
int xn_trie_minlen(const xn_trie* t) { return t ? t->shortest : 0; }
int xn_trie_loaderr(const xn_trie* t) { return t ? t->load_error : 0; }
