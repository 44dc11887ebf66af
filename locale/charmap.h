// The charmap record: a loaded character-map object. Single characters and
// range lines are kept in file order; sorted indices over them find the most
// recently added entry of a key or a name, as the lookups require.
#pragma once

#include <stdint.h>

#include "locale/trie.h"
#include "qvrloc/charmap.h"

// Longest symbol name of a charmap object.
#define XN_CM_NAMEMAX 70
// Longest line of a charmap object.
#define XN_CM_LINEMAX 127
// Most characters one charmap may hold (single characters and range
// elements together).
#define XN_CM_MAXCHARS (1L << 22)

namespace qvr {

// One single-character line: its name (in the name pool) and key.
struct CmSym {
  uint32_t name;  // offset in the pool
  uint32_t name_len;
  xn_key key;
};

// One range line: count characters from the first key; element i is named
// by the pattern with its trailing `digits` decimal digits replaced by
// first_number + i written with exactly that many digits.
struct CmRange {
  int32_t count;
  xn_key first;
  int32_t first_number;
  uint32_t pattern;  // offset in the pool
  uint32_t pattern_len;
  int32_t digits;
};

}  // namespace qvr

struct xn_cmrec {
  int32_t errslot;
  char csname[22];
  uint16_t csnum;
  int32_t srcver;
  int32_t cmpver;
  xn_trie* seq;  // every character's key; NULL when the load failed
  qvr::CmSym* syms;
  uint32_t nsyms, capsyms;
  qvr::CmRange* ranges;
  uint32_t nranges, capranges;
  char* pool;  // names, each terminated
  uint32_t npool, cappool;
  uint32_t* by_key;     // syms by key, then file order
  uint32_t* by_name;    // syms by name, then file order
  uint32_t* by_family;  // ranges by pattern, then file order
  long nchars;
};
