// Named system descriptors: ALLOCATE, DEALLOCATE, GET and SET DESCRIPTOR, and
// the per-thread table in which named descriptors are found by name (a
// chained hash table of 13 buckets).
#pragma once

#include <stdint.h>

#include "qvrrun/desc.h" // item codes
#include "qvrrun/status.h"
#include "sqlda.h"

struct sqlctx;

// One named descriptor in the table: a copy of the name and its sqlda.
struct descentry {
  char* name;
  sqlda_t* da;
};

struct strhashnode {
  strhashnode* next;
  descentry* entry;
};

// A chained hash table of descriptor entries keyed by name.
struct desctab {
  int nbuckets;
  strhashnode** buckets;
};

// The 16-bit hash of a name (bytes taken unsigned).
uint16_t strhash(const char* name);
// A table with n empty buckets; null when n is not positive or memory runs out.
desctab* strhashnew(int n);
// Adds an entry at the head of its bucket: 1, or 0 when memory runs out.
int strhashadd(desctab* t, descentry* e);
// The entry whose name equals name byte for byte, or null.
descentry* strhashfind(desctab* t, const char* name);
// Unlinks and releases the node of name and returns its entry, or null.
descentry* strhashdel(desctab* t, const char* name);
// Releases the nodes and the buckets (not the entries).
void strhashfree(desctab* t);

// The sqlda of the thread's named descriptor name, or null. The name is
// compared without its trailing blanks.
sqlda_t* descfind(const char* name, sqlctx* ctx);
// Registers da under the first len bytes of name (making the table on first
// use): 1, or 0 when memory runs out.
int descadd(const char* name, int len, sqlda_t* da, sqlctx* ctx);
// Removes name from the table and returns its sqlda, or null.
sqlda_t* descdel(const char* name, sqlctx* ctx);
// Gives *buf a new zeroed value buffer sized for type and len (the old one is
// released): 0, -486 when the type has no storage size, -406 without memory.
int descbuf(char** buf, int type, int len, sqlctx* ctx);
// Thread clean-up: releases the table and every descriptor named in it.
void descfreeall(sqlctx* ctx);

// The four statements; each returns SQLCODE.
int rt_iqalloc(const char* name, int count);
int rt_iqdealloc(const char* name);
int rt_iqgetdesc(const char* name, int index, itemreq* items, int xopen);
int rt_iqsetdesc(const char* name, int index, itemreq* items, int xopen);

