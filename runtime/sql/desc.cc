// Named system descriptors: the four descriptor statements, the per-thread
// name table, value buffers of descriptor items, and the value moves between
// host variables and item buffers that GET and SET DESCRIPTOR make.
#include "runtime/sql/desc.h"

#include <string.h>

#include "runtime/core/cxlib.h"
#include "runtime/core/diag.h"
#include "common/export.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/bind.h"
#include "runtime/sql/hostmove.h"
#include "values/conv/hostconv.h"
#include "values/number/rtypes.h"
#include "qvr/sqlerr.h"
#include "runtime/core/guard.h"

namespace {

// Keeps each thread's named descriptors in a chained hash table hung off its context and carries
// out the statements that create, drop, read and fill them. Every statement begins in stmtstart,
// which clears the SQLCA, and reports errors through fail, so the SQLCODE in the context is also
// the return value. Allocation makes one block and registers it with descadd; the other statements
// reach it by name through descfind or descdel. GET and SET then work on one item of the block
// through hostmove, with descbuf giving an item its value buffer. The table owns the name copies
// and the blocks until descdel hands a block back or descfreeall releases everything.
constexpr int kBuckets = 13;
// Set in sqltype beside the type number when the item is NOT NULL; rt_iqsetdesc adds it last and
// rt_iqgetdesc tests it for NULLABLE.
constexpr int16_t kNotNull = 0x100;
// Must include kNotNull, or basetype would leave that bit in the type and no type comparison would
// match.
constexpr int16_t kTypeFlags = 0x700;

// Length of name without trailing blanks (0 for null).
int trimmedlen(const char* name) {
  // Null and all-blank names both come out as 0, which callers treat as a missing name.
  if (name == nullptr) return 0;
  int n = static_cast<int>(cx_strlen(name));
  while (n > 0 && name[n - 1] == ' ') --n;
  return n;
}

// Copies the first n bytes of name into out (at least 19 bytes) with a NUL.
void copyname(const char* name, int n, char* out) {
  cx_memcpy(out, name, static_cast<size_t>(n));
  out[n] = '\0';
}

// Tells the callers which length a move takes: for these types the storage size from rtypmsize
// bounds the move, for others sqllen is passed as it stands.
bool ischartype(int t) {
  switch (t) {
    case SQLCHAR: case SQLVCHAR: case SQLNCHAR: case SQLNVCHAR:
    case CCHARTYPE: case CFIXCHARTYPE: case CSTRINGTYPE: case CVCHARTYPE:
      return true;
    default:
      return false;
  }
}

// SQL to X/Open type numbering and back; -1 when there is no code.
int toxopen(int t) {
  switch (t) {
    case SQLCHAR: return 1;
    case SQLSMINT: return 5;
    case SQLINT: return 4;
    case SQLFLOAT: return 6;
    case SQLDECIMAL: return 3;
    // An unset type, -1, also ends here, so in X/Open mode GET of TYPE on a fresh item is an
    // error, while native mode returns -1.
    default: return -1;
  }
}
int fromxopen(int x) {
  switch (x) {
    case 1: return SQLCHAR;
    case 3: return SQLDECIMAL;
    case 4: return SQLINT;
    case 5: return SQLSMINT;
    case 6: return SQLFLOAT;
    default: return -1;
  }
}

}  // namespace


// ---- the name table ----

uint16_t strhash(const char* name) {
  uint16_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    h = static_cast<uint16_t>((h << 4) + *p);
    // Folds the top four bits into bits 4 to 7 and clears them, so h stays below 0x1000 and the
    // next shift loses nothing. For "abc" h is 0x61, 0x672, then 0x6783; g is 0x6000, the first
    // xor gives 0x67E3 and the second 0x07E3, which is 2019 and lands in bucket 4 of 13.
    uint16_t g = h & 0xF000;
    if (g != 0) {
      h = static_cast<uint16_t>(h ^ (g >> 8));
      h = static_cast<uint16_t>(h ^ g);
    }
  }
  return h;
}

desctab* strhashnew(int n) {
  if (n <= 0) return nullptr;
  auto* t = static_cast<desctab*>(cx_zalloc(sizeof(desctab)));
  if (t == nullptr) return nullptr;
  t->buckets = static_cast<strhashnode**>(cx_zalloc(sizeof(strhashnode*) * static_cast<size_t>(n)));
  if (t->buckets == nullptr) {
    // Without its bucket array the table is useless, so it goes too and the caller has nothing to
    // release.
    cx_free(t);
    return nullptr;
  }
  t->nbuckets = n;
  return t;
}

// The node only borrows e, which stays with the caller on failure. Duplicates are not looked for:
// a second entry of the same name would hide the first, so rt_iqalloc asks descfind beforehand.
int strhashadd(desctab* t, descentry* e) {
  auto* node = static_cast<strhashnode*>(cx_zalloc(sizeof(strhashnode)));
  if (node == nullptr) return 0;
  int b = strhash(e->name) % t->nbuckets;
  node->entry = e;
  node->next = t->buckets[b];
  t->buckets[b] = node;
  return 1;
}

descentry* strhashfind(desctab* t, const char* name) {
  // The table is made by the first descadd, so a thread that has allocated nothing arrives here
  // with null. The name itself must not be null, because strhash reads it at once.
  if (t == nullptr) return nullptr;
  for (strhashnode* n = t->buckets[strhash(name) % t->nbuckets]; n != nullptr; n = n->next)
    if (cx_strcmp(n->entry->name, name) == 0) return n->entry;
  return nullptr;
}

descentry* strhashdel(desctab* t, const char* name) {
  if (t == nullptr) return nullptr;
  // pp holds the address of the link that leads to the node, so the bucket head and a node further
  // down are unlinked by the same assignment.
  for (strhashnode** pp = &t->buckets[strhash(name) % t->nbuckets]; *pp != nullptr; pp = &(*pp)->next) {
    strhashnode* n = *pp;
    if (cx_strcmp(n->entry->name, name) == 0) {
      *pp = n->next;
      // The entry is read out before its node is released; it now belongs to the caller.
      descentry* e = n->entry;
      cx_free(n);
      return e;
    }
  }
  return nullptr;
}

void strhashfree(desctab* t) {
  if (t == nullptr) return;
  for (int b = 0; b < t->nbuckets; ++b) {
    strhashnode* n = t->buckets[b];
    while (n != nullptr) {
      // The link must be read before the node that holds it is released.
      strhashnode* next = n->next;
      cx_free(n);
      n = next;
    }
  }
  cx_free(t->buckets);
  cx_free(t);
}

// ---- named descriptors ----

namespace {

// Releases a descriptor block and the buffers its items own.
void freeblock(sqlda_t* da) {
  if (da == nullptr) return;
  // Runs over desc_occ, the allocated count, not sqld, which SET of the count may have lowered;
  // otherwise buffers of the items above would leak. The item array and the indicators lie inside
  // the block, so they go with it at the end.
  for (int i = 0; i < da->desc_occ; ++i) {
    sqlitem_t* it = &da->sqlvar[i];
    cx_free(it->sqldata);
    cx_free(it->sqlidata);
    cx_free(it->sqlname);
  }
  cx_free(da);
}

}  // namespace

// Names are kept as given and compare byte for byte: "t1" and "t1 " are
// two descriptors.
sqlda_t* descfind(const char* name, sqlctx* ctx) {
  if (name == nullptr || ctx == nullptr) return nullptr;
  descentry* e = strhashfind(ctx->descs, name);
  return e != nullptr ? e->da : nullptr;
}

// On success the table owns da; on 0 the caller still owns it and must release it. The name must
// have at least len bytes, and the copy gets its own NUL.
int descadd(const char* name, int len, sqlda_t* da, sqlctx* ctx) {
  if (ctx->descs == nullptr) {
    ctx->descs = strhashnew(kBuckets);
    if (ctx->descs == nullptr) return 0;
  }
  auto* e = static_cast<descentry*>(cx_zalloc(sizeof(descentry)));
  char* copy = static_cast<char*>(cx_malloc(static_cast<size_t>(len) + 1));
  if (e == nullptr || copy == nullptr) {
    cx_free(e);
    cx_free(copy);
    return 0;
  }
  cx_memcpy(copy, name, static_cast<size_t>(len));
  copy[len] = '\0';
  e->name = copy;
  e->da = da;
  if (strhashadd(ctx->descs, e) == 0) {
    cx_free(copy);
    cx_free(e);
    return 0;
  }
  return 1;
}

// Frees the entry and its name copy but not the sqlda, which passes to the caller; rt_iqdealloc
// hands it to freeblock.
sqlda_t* descdel(const char* name, sqlctx* ctx) {
  if (name == nullptr || ctx == nullptr) return nullptr;
  descentry* e = strhashdel(ctx->descs, name);
  if (e == nullptr) return nullptr;
  sqlda_t* da = e->da;
  cx_free(e->name);
  cx_free(e);
  return da;
}

int descbuf(char** buf, int type, int len, sqlctx*) {
  int size = rtypmsize(type, len);
  // Tested before the old buffer is released, so a type without a storage size leaves the old
  // value in place. When the allocation fails the old value is already gone and *buf is null.
  if (size <= 0) return qvr::sqlerr::kNoStorageSize;
  cx_free(*buf);
  *buf = static_cast<char*>(cx_zalloc(static_cast<size_t>(size)));
  return *buf != nullptr ? 0 : qvr::sqlerr::kNoMemory;
}

void descfreeall(sqlctx* ctx) {
  desctab* t = ctx->descs;
  if (t == nullptr) return;
  // Entries, names and blocks must go first, because strhashfree releases nodes and buckets and
  // would drop the last pointers to them.
  for (int b = 0; b < t->nbuckets; ++b)
    for (strhashnode* n = t->buckets[b]; n != nullptr; n = n->next) {
      freeblock(n->entry->da);
      cx_free(n->entry->name);
      cx_free(n->entry);
    }
  strhashfree(t);
  // Lets a later descadd start a new table instead of using the released one.
  ctx->descs = nullptr;
}

// ---- the statements ----

namespace {

// Statement start for a descriptor statement: the thread's context, or null
// with *rc set to the code to return.
sqlctx* stmtstart(int* rc) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) {
    // Without a context there is no thread SQLCA to hold the code, so the error is noted apart
    // from it.
    sqsetfallback();
    *rc = qvr::sqlerr::kNoMemory;
    return nullptr;
  }
  *rc = rt_sqclrca(ctx);
  if (*rc != 0) return nullptr;
  ctx->sqlca->sqlerrd[2] = 0;
  return ctx;
}

int fail(int code) { return sqsetcode(code); }

// Stores v into the element's host variable from a C int or short.
int putint(const itemreq& e, int v) {
  int32_t x = v;
  return qvr::hostmove(&x, CINTTYPE, 4, e.hostvar, e.ctype, e.length);
}
// The value is narrowed to 16 bits; the fields passed here are already that wide.
int putshort(const itemreq& e, int v) {
  int16_t x = static_cast<int16_t>(v);
  return qvr::hostmove(&x, CSHORTTYPE, 2, e.hostvar, e.ctype, e.length);
}
// Reads an int from the element's host variable.
int getint(const itemreq& e, int* v) {
  // Starts at 0 and is copied out even when the move fails, so callers must look at the return
  // code before they use *v.
  int32_t x = 0;
  int rc = qvr::hostmove(e.hostvar, e.ctype, e.length, &x, CINTTYPE, 4);
  *v = x;
  return rc;
}

// The unset marker has every bit set, so masking it would turn -1 into -1793 and the tests for -1
// would miss it. A type stored as 0x105 comes out as 5.
int basetype(int16_t t) { return t == -1 ? -1 : (t & ~kTypeFlags); }

// These two types pack precision into the high byte of sqllen and scale into the low byte.
bool isdecimal(int t) { return t == SQLDECIMAL || t == SQLMONEY; }

}  // namespace

int rt_iqalloc(const char* name, int count) {
  int rc;
  sqlctx* ctx = stmtstart(&rc);
  if (ctx == nullptr) return rc;
  // The count is stored in the 16-bit fields sqld and desc_occ, so 32767 is the most they can
  // hold.
  if (count <= 0 || count > 32767) return fail(qvr::sqlerr::kDescCount);
  int n = trimmedlen(name);
  if (n == 0) return fail(qvr::sqlerr::kDescNameMissing);
  // The limit applies to the name without trailing blanks, so 18 characters followed by blanks
  // pass.
  if (n >= 19) return fail(qvr::sqlerr::kDescNameTooLong);
  if (descfind(name, ctx) != nullptr) return fail(qvr::sqlerr::kDescExists);
  // One allocation holds the header, then count items, then count indicators, so one free releases
  // all three. The 16-bit indicators come last because they need the least alignment.
  size_t size = sizeof(sqlda_t) + (sizeof(sqlitem_t) + sizeof(int16_t)) * static_cast<size_t>(count);
  auto* block = static_cast<unsigned char*>(cx_zalloc(size));
  if (block == nullptr) return fail(qvr::sqlerr::kNoMemory);
  auto* da = reinterpret_cast<sqlda_t*>(block);
  auto* items = reinterpret_cast<sqlitem_t*>(block + sizeof(sqlda_t));
  auto* inds = reinterpret_cast<int16_t*>(block + sizeof(sqlda_t) + sizeof(sqlitem_t) * static_cast<size_t>(count));
  da->sqld = static_cast<int16_t>(count);
  da->desc_occ = static_cast<int16_t>(count);
  da->sqlvar = items;
  // The header holds the name as given, cut to its 18 characters when
  // trailing blanks make it longer; the table keeps the whole name.
  int full = static_cast<int>(cx_strlen(name));
  copyname(name, full < 18 ? full : 18, da->desc_name);
  for (int i = 0; i < count; ++i) {
    // -1 marks a type not yet given; rt_iqsetdesc refuses to store into the item until a type
    // arrives. The indicator starts at -1 as well, so an untouched item reads as null.
    items[i].sqltype = -1;
    items[i].sqlitype = -1;
    items[i].sqlind = &inds[i];
    inds[i] = -1;
  }
  if (descadd(name, full, da, ctx) == 0) {
    // The table did not take the block, and no item owns a buffer yet, so a plain free is enough.
    cx_free(block);
    return fail(qvr::sqlerr::kNoMemory);
  }
  diagappend(ctx);
  return *ctx->sqlcode;
}

int rt_iqdealloc(const char* name) {
  int rc;
  sqlctx* ctx = stmtstart(&rc);
  if (ctx == nullptr) return rc;
  if (trimmedlen(name) == 0) return fail(qvr::sqlerr::kDescNameMissing);
  // The name leaves the table before the block is released, so no lookup can return a freed sqlda.
  sqlda_t* da = descdel(name, ctx);
  if (da == nullptr) return fail(qvr::sqlerr::kNoDescriptor);
  freeblock(da);
  diagappend(ctx);
  return *ctx->sqlcode;
}

int rt_iqgetdesc(const char* name, int index, itemreq* items, int xopen) {
  int rc;
  sqlctx* ctx = stmtstart(&rc);
  if (ctx == nullptr) return rc;
  sqlda_t* da = descfind(name, ctx);
  if (da == nullptr) return fail(qvr::sqlerr::kNoDescriptor);
  // Index -1 asks for the item count. The first element then carries the target host variable,
  // although its code is the DI_END marker that closes an ordinary list.
  if (index == -1) {
    if (items == nullptr || items[0].item != DI_END) return fail(qvr::sqlerr::kDescItemNumber);
    rc = putshort(items[0], da->sqld);
    return rc != 0 ? fail(rc) : *ctx->sqlcode;
  }
  // Items count from 1, and the bound is the allocated number, so items above a lowered sqld can
  // still be read.
  if (index < 1 || index > da->desc_occ) return fail(qvr::sqlerr::kDescItemNumber);
  sqlitem_t* it = &da->sqlvar[index - 1];
  int base = basetype(it->sqltype);
  bool gotdata = false, gotind = false;
  for (itemreq* e = items; e != nullptr && e->item != DI_END && *ctx->sqlcode == 0; ++e) {
    rc = 0;
    switch (e->item) {
      case DI_TYPE:
      case DI_ITYPE: {
        int t = e->item == DI_TYPE ? base : it->sqlitype;
        if (xopen) {
          t = toxopen(t);
          if (t == -1) {
            rc = qvr::sqlerr::kNoXopenType;
            break;
          }
        }
        rc = putint(*e, t);
        break;
      }
      case DI_LENGTH: rc = putshort(*e, it->sqllen); break;
      // A DECIMAL with sqllen 0x0A02 gives precision 10 here and scale 2 below; other types give 0
      // for both.
      case DI_PRECISION: rc = putint(*e, isdecimal(base) ? (it->sqllen >> 8) & 0xFF : 0); break;
      case DI_SCALE: rc = putint(*e, isdecimal(base) ? it->sqllen & 0xFF : 0); break;
      case DI_NULLABLE: rc = putint(*e, (it->sqltype & kNotNull) == 0 ? 1 : 0); break;
      case DI_INDICATOR:
        gotind = true;
        rc = putshort(*e, it->sqlind != nullptr ? *it->sqlind : -1);
        break;
      case DI_ILENGTH: rc = putshort(*e, it->sqlilen); break;
      case DI_DATA:
        gotdata = true;
        // The buffer is first made by rt_iqsetdesc, so an item never filled has no value to move.
        if (it->sqldata == nullptr) {
          rc = qvr::sqlerr::kNoStorageSize;
          break;
        }
        rc = qvr::hostmove(it->sqldata, base, ischartype(base) ? rtypmsize(base, it->sqllen) : it->sqllen,
                               e->hostvar, e->ctype, e->length);
        break;
      case DI_IDATA: {
        int it2 = basetype(it->sqlitype);
        if (it->sqlidata == nullptr) {
          rc = qvr::sqlerr::kNoStorageSize;
          break;
        }
        rc = qvr::hostmove(it->sqlidata, it2, ischartype(it2) ? rtypmsize(it2, it->sqlilen) : it->sqlilen,
                               e->hostvar, e->ctype, e->length);
        break;
      }
      case DI_NAME: {
        const char* nm = it->sqlname != nullptr ? it->sqlname : "";
        int n = static_cast<int>(cx_strlen(nm));
        // A fixed character target takes no terminator: a name of 5 characters needs 5 bytes there
        // and 6 in other types.
        int need = e->ctype == CFIXCHARTYPE ? n : n + 1;
        if (e->length < need) {
          rc = qvr::sqlerr::kNameTooShort;
          break;
        }
        rc = qvr::hostmove(nm, CSTRINGTYPE, n + 1, e->hostvar, e->ctype, e->length);
        break;
      }
      default: rc = qvr::sqlerr::kDescFieldCode; break;
    }
    // Setting the code ends the loop through its condition; elements handled earlier keep the
    // values already moved.
    if (rc != 0) fail(rc);
  }
  // Checked after the loop because INDICATOR may follow DATA in the list. A null value fetched
  // without its indicator is an error, though the data move has been made by then.
  if (*ctx->sqlcode == 0 && gotdata && !gotind && it->sqlind != nullptr && *it->sqlind == -1)
    return fail(qvr::sqlerr::kNullWithoutInd);
  if (*ctx->sqlcode == 0) diagappend(ctx);
  return *ctx->sqlcode;
}

// Works in two passes. The loop takes in the attributes and only remembers the DATA and IDATA
// elements, since these may stand before the type or length that shapes them; the buffers are
// sized and filled afterwards.
int rt_iqsetdesc(const char* name, int index, itemreq* items, int xopen) {
  int rc;
  sqlctx* ctx = stmtstart(&rc);
  if (ctx == nullptr) return rc;
  sqlda_t* da = descfind(name, ctx);
  if (da == nullptr) return fail(qvr::sqlerr::kNoDescriptor);
  if (index == -1) {
    if (items == nullptr || items[0].item != DI_END) return fail(qvr::sqlerr::kDescItemNumber);
    int v = 0;
    rc = getint(items[0], &v);
    if (rc != 0) return fail(rc);
    // Changes only how many items count as in use; the allocated items and their values stay.
    if (v < 1 || v > da->desc_occ) return fail(qvr::sqlerr::kDescItemNumber);
    da->sqld = static_cast<int16_t>(v);
    return *ctx->sqlcode;
  }
  if (index < 1 || index > da->desc_occ) return fail(qvr::sqlerr::kDescItemNumber);
  sqlitem_t* it = &da->sqlvar[index - 1];
  int base = basetype(it->sqltype);
  // The unset type -1 has the kNotNull bit on, so it is ruled out first and a fresh item starts as
  // nullable.
  bool notnull = it->sqltype != -1 && (it->sqltype & kNotNull) != 0;
  int indtype = it->sqlitype;
  bool gtype = false, glen = false, gprec = false, gscale = false, gilen = false, gitype = false;
  int len = 0, prec = 0, scale = 0, ilen = 0;
  const itemreq* data = nullptr;
  const itemreq* idata = nullptr;
  // This list ends at an element whose ctype is 0, whereas rt_iqgetdesc stops at DI_END.
  for (itemreq* e = items; e != nullptr && e->ctype != 0 && *ctx->sqlcode == 0; ++e) {
    int v = 0;
    rc = 0;
    switch (e->item) {
      case DI_TYPE:
      case DI_ITYPE:
        rc = getint(*e, &v);
        if (rc != 0) break;
        if (xopen) {
          v = fromxopen(v);
          if (v == -1) {
            rc = qvr::sqlerr::kNoXopenType;
            break;
          }
        }
        if (e->item == DI_TYPE) {
          gtype = true;
          base = v;
          // Stored bare for now; the NOT NULL flag is put back once the whole list has been read,
          // so the order of TYPE and NULLABLE does not matter.
          it->sqltype = static_cast<int16_t>(v);
        } else {
          gitype = true;
          indtype = v;
          it->sqlitype = static_cast<int16_t>(v);
        }
        break;
      case DI_LENGTH: rc = getint(*e, &len); glen = rc == 0; break;
      case DI_PRECISION: rc = getint(*e, &prec); gprec = rc == 0; break;
      case DI_SCALE: rc = getint(*e, &scale); gscale = rc == 0; break;
      case DI_ILENGTH: rc = getint(*e, &ilen); gilen = rc == 0; break;
      case DI_NULLABLE:
        rc = getint(*e, &v);
        if (rc == 0) notnull = v == 0;
        break;
      case DI_INDICATOR: {
        int16_t x = 0;
        rc = qvr::hostmove(e->hostvar, e->ctype, e->length, &x, CSHORTTYPE, 2);
        if (rc == 0 && it->sqlind != nullptr) *it->sqlind = x;
        break;
      }
      case DI_DATA: data = e; break;
      case DI_IDATA: idata = e; break;
      case DI_NAME: {
        int n = e->length > 0 ? e->length : 0;
        cx_free(it->sqlname);
        it->sqlname = static_cast<char*>(cx_zalloc(static_cast<size_t>(n) + 1));
        if (it->sqlname == nullptr) {
          rc = qvr::sqlerr::kNoMemory;
          break;
        }
        rc = qvr::hostmove(e->hostvar, e->ctype, e->length, it->sqlname, CVCHARTYPE, n + 1);
        break;
      }
      default: rc = qvr::sqlerr::kDescFieldCode; break;
    }
    if (rc != 0) fail(rc);
  }
  if (*ctx->sqlcode != 0) return *ctx->sqlcode;

  bool charbase = base == SQLCHAR || base == SQLVCHAR;
  bool charind = indtype == SQLCHAR || indtype == SQLVCHAR;
  // A new CHAR or VARCHAR type needs a length in the same statement; an older length in the item
  // does not count.
  if ((gtype && charbase && !glen) || (gitype && charind && !gilen)) return fail(qvr::sqlerr::kCharNoLength);
  if (base == SQLVCHAR && glen && len >= 256) return fail(qvr::sqlerr::kVarcharTooLong);
  bool poslen = glen && len > 0;
  if (data == nullptr || poslen || !charbase) {
    if (glen) it->sqllen = static_cast<int16_t>(len);
  } else if (it->sqllen == 0) {
    // Takes the length from the host variable when neither the statement nor the item has one. A
    // length of 21 gives 20, leaving out the terminator, but stays 21 for a ctype of 200 or more.
    it->sqllen = static_cast<int16_t>(data->length - (data->ctype >= 200 ? 0 : 1));
  }
  bool posilen = gilen && ilen > 0;
  if (idata != nullptr && !posilen && charind) {
    it->sqlilen = static_cast<int16_t>(idata->length - (idata->ctype >= 200 ? 0 : 1));
  } else if (gilen) {
    it->sqlilen = static_cast<int16_t>(ilen);
  }
  if (isdecimal(base)) {
    uint16_t l = static_cast<uint16_t>(it->sqllen);
    // Replaces one byte and keeps the other: sqllen 0x0A02 with a new scale of 4 becomes 0x0A04.
    if (gscale) l = static_cast<uint16_t>((l & 0xFF00) | (scale & 0xFF));
    if (gprec) l = static_cast<uint16_t>((l & 0x00FF) | ((prec & 0xFF) << 8));
    it->sqllen = static_cast<int16_t>(l);
  }
  if (base == -1) return fail(qvr::sqlerr::kTypeNotSet);
  it->sqltype = static_cast<int16_t>(base | (notnull ? kNotNull : 0));
  // The value buffer is made again only when what sizes it or the value
  // itself changes, so that setting a name or an indicator keeps the value.
  if (gtype || glen || gprec || gscale || data != nullptr || it->sqldata == nullptr) {
    rc = descbuf(&it->sqldata, base, it->sqllen, ctx);
    if (rc != 0) return fail(rc);
    it->sqldata[0] = 0;
  }
  if (gitype || (idata != nullptr && it->sqlidata == nullptr)) {
    rc = descbuf(&it->sqlidata, indtype, it->sqlilen, ctx);
    if (rc != 0) return fail(rc);
    it->sqlidata[0] = 0;
  }
  if (idata != nullptr) {
    int room = it->sqlilen + (!posilen && indtype == SQLCHAR ? 1 : 0);
    int cap = rtypmsize(indtype, it->sqlilen);
    if (ischartype(indtype) && room > cap) room = cap;
    rc = qvr::hostmove(idata->hostvar, idata->ctype, idata->length, it->sqlidata, indtype, room);
    if (rc != 0) return fail(rc);
  }
  if (data != nullptr) {
    // Where the CHAR length was not given as positive, one byte more is allowed for the
    // terminator, so a length of 20 gives a room of 21. The cap at the storage size keeps a
    // character move inside the buffer that descbuf made.
    int room = it->sqllen + (!poslen && base == SQLCHAR ? 1 : 0);
    int cap = rtypmsize(base, it->sqllen);
    if (ischartype(base) && room > cap) room = cap;
    if (data->length != 0 && (data->ctype == CDTIMETYPE || data->ctype == CINVTYPE)) {
      // A DATETIME or INTERVAL variable with a length holds its value as
      // text; the length is the qualifier it is read under.
      if (data->hostvar == nullptr) return fail(qvr::sqlerr::kNoDataArea);
      dtime_rec r{};
      r.qual = static_cast<int16_t>(data->length);
      const char* text = static_cast<const char*>(data->hostvar);
      rc = data->ctype == CDTIMETYPE ? rstrdtime(text, &r.value, data->length) : rstrinv(text, &r.value, data->length);
      if (rc != 0) return fail(rc);
      // The record carries its qualifier in r.qual, so the length passed is 0.
      rc = qvr::hostmove(&r, data->ctype, 0, it->sqldata, base, room);
    } else {
      rc = qvr::hostmove(data->hostvar, data->ctype, data->length, it->sqldata, base, room);
    }
    if (rc != 0) return fail(rc);
    // A stored value is not null; if the -1 from allocation stayed, GET of the data without an
    // indicator would fail.
    if (it->sqlind != nullptr) *it->sqlind = 0;
  }
  diagappend(ctx);
  return *ctx->sqlcode;
}

// ---- exported entries ----

QVR_API int _iqalloc(const char* name, int count) try { return rt_iqalloc(name, count); } catch (...) { return qvr::entry_memory_status(); }
// The function-level catch keeps C++ exceptions from leaving an exported entry and turns them into
// a status code.
QVR_API int _iqdealloc(const char* name) try { return rt_iqdealloc(name); } catch (...) { return qvr::entry_memory_status(); }
QVR_API int _iqgetdesc(const char* name, int index, itemreq* items, int xopen) try {
  return rt_iqgetdesc(name, index, items, xopen);
} catch (...) { return qvr::entry_memory_status(); }
QVR_API int _iqsetdesc(const char* name, int index, itemreq* items, int xopen) try {
  return rt_iqsetdesc(name, index, items, xopen);
} catch (...) { return qvr::entry_memory_status(); }
