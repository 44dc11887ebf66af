// The byte-sequence trie in which the library keeps every character table: one
// level per byte (at most 4), a fixed-size value per complete character, and a
// stored text form in a tree or a shared-array layout.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "qvrloc.h"

// States of a byte in a node's state array.
#define XN_ST_NONE 0
#define XN_ST_PREFIX 1
#define XN_ST_CHAR 4

// Flag bits of a trie.
#define XN_TRIE_EXCLUSIVE 1
#define XN_TRIE_SHARED 2

struct xn_trienode {
  int32_t reserved;
  int32_t children;
  int32_t state_index;
  int32_t block_index;
  unsigned char* state;        // 256 bytes; a shared all-zero array when the node has none
  unsigned char* child_index;  // 256 bytes or NULL
  unsigned char* block;        // 256 slots of 2^shift bytes or NULL
  xn_trienode** child;         // child pointers or NULL
};

struct xn_trie {
  int32_t value_size;
  int32_t longest;
  int32_t shortest;
  int32_t flags;
  int32_t nblocks;
  int32_t nstates;
  int32_t nindex;
  int32_t load_error;
  xn_trienode* root;
  unsigned char* defval;
  int32_t shift;
  unsigned char** state_table;
  unsigned char** block_table;
  int32_t* child_counts;
  // The flat form for the fast paths (locale/trieflat.h), or NULL.
  struct xn_trieflat* flat;
};

// Reads one value of value-size bytes into dst; returns 0, or -1 when the text
// is not a value.
typedef int (*xn_valreader)(FILE* stream, unsigned char* dst, int size);

// Largest value size a trie accepts.
#define XN_TRIE_MAXVAL 16

xn_trie* xn_trie_create(int value_size, int flags, const void* defval);
int xn_trie_insert(xn_trie* t, const xn_key* key, const void* value);
const unsigned char* xn_trie_lookup(const unsigned char* bytes, const xn_trie* t, int* len, void* err);
const unsigned char* xn_trie_find(const unsigned char* bytes, const xn_trie* t, void* err);
int xn_trie_seqlen(const unsigned char* bytes, const xn_trie* t, void* err);
const unsigned char* xn_trie_nlookup(const unsigned char* bytes, const xn_trie* t, int count, int* len, void* err);
const unsigned char* xn_trie_tlookup(const unsigned char* bytes, const xn_trie* t, int m, int* len, void* err);
const unsigned char* xn_trie_nfind(const unsigned char* bytes, const xn_trie* t, int count, void* err);
const unsigned char* xn_trie_unit2(const unsigned char* bytes, const xn_trie* t, int count, void* err);
const unsigned char* xn_trie_wclookup(void* err, xn_wcval w, const xn_trie* t);
int xn_trie_load(FILE* stream, xn_trie* t, int maxkey, xn_valreader reader);
void xn_trie_free(xn_trie* t);
int xn_trie_maxlen(const xn_trie* t);
int xn_trie_minlen(const xn_trie* t);
int xn_trie_loaderr(const xn_trie* t);

// The value slot of a byte in a node: its block slot, or the default value.
inline const unsigned char* xn_trie_slot(const xn_trie* t, const xn_trienode* n, unsigned b) {
  return n->block ? n->block + (static_cast<size_t>(b) << t->shift) : t->defval;
}
