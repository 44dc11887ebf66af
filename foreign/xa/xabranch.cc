// Suspended transaction branches: the cursor nodes of the current connection
// put aside under a branch's XID when it is suspended and made current again
// when it is resumed or ended. Nodes are copied into new records; the links
// between cursor records (a cursor declared for a prepared statement and the
// statement) are rewritten through a map from old to new record addresses.
#include <string.h>

#include "foreign/xa/xaint.h"
#include "qvr/sqlerr.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/cursor.h"

namespace {

// The mark the XA-open word holds while the resource is open.
char openmark;

bool xidequal(const XID* a, const XID* b) {
  if (!qvr::xa::xidvalid(a) || !qvr::xa::xidvalid(b)) return false;
  if (a->formatID != b->formatID || a->gtrid_length != b->gtrid_length || a->bqual_length != b->bqual_length)
    return false;
  return memcmp(a->data, b->data, static_cast<size_t>(a->gtrid_length + a->bqual_length)) == 0;
}

curmap* mapfind(curmap* m, const sqlcurs* oldrec) {
  for (; m != nullptr; m = m->next)
    if (m->oldrec == oldrec) return m;
  return nullptr;
}

// Frees node shells whose buffers belong to other records.
void shellsfree(cursnode* head) {
  while (head != nullptr) {
    cursnode* n = head->next;
    cx_free(head);
    head = n;
  }
}

// Copies the nodes of a list into new nodes in the same order, each record
// whole, and records old and new addresses in the context's map. The old
// records keep their buffers until the caller hands them over. Returns the
// new list, or null with *failed set when memory ran out (the copies and the
// map are freed).
cursnode* copynodes(cursnode* from, bool* failed, sqlctx* ctx) {
  *failed = false;
  cursnode* head = nullptr;
  cursnode** tail = &head;
  for (cursnode* p = from; p != nullptr; p = p->next) {
    auto* n = static_cast<cursnode*>(cx_malloc(sizeof(cursnode)));
    auto* m = n != nullptr ? static_cast<curmap*>(cx_malloc(sizeof(curmap))) : nullptr;
    if (m == nullptr) {
      cx_free(n);
      shellsfree(head);
      qvr::xa::xamapfree(ctx);
      *failed = true;
      return nullptr;
    }
    *n = *p;
    n->next = nullptr;
    m->oldrec = &p->curs;
    m->newrec = &n->curs;
    m->next = static_cast<curmap*>(ctx->xa_ptrmap);
    ctx->xa_ptrmap = m;
    *tail = n;
    tail = &n->next;
  }
  return head;
}

// Rewrites the links of the copied records through the map, then frees the
// map. A link to a record outside the list (one the application owns) stays;
// when that record links back, its link is moved to the copy.
void xamapfix(cursnode* copies, sqlctx* ctx) {
  auto* map = static_cast<curmap*>(ctx->xa_ptrmap);
  for (cursnode* n = copies; n != nullptr; n = n->next) {
    sqlcurs* l = n->curs.link;
    if (l == nullptr) continue;
    if (curmap* m = mapfind(map, l)) {
      n->curs.link = m->newrec;
      continue;
    }
    for (curmap* m = map; m != nullptr; m = m->next)
      if (m->newrec == &n->curs) {
        if (l->link == m->oldrec) l->link = &n->curs;
        break;
      }
  }
  qvr::xa::xamapfree(ctx);
}

// The common failure of save and restore: every cursor of the connection
// freed, -406.
int outofmemory(sqlctx* ctx) {
  sqfreeall(ctx);
  sqsetcode(qvr::sqlerr::kNoMemory);
  return -1;
}

}  // namespace

namespace qvr::xa {

bool xidvalid(const XID* xid) {
  if (xid == nullptr) return false;
  if (xid->gtrid_length < 0 || xid->gtrid_length > MAXGTRIDSIZE) return false;
  if (xid->bqual_length < 0 || xid->bqual_length > MAXBQUALSIZE) return false;
  return xid->formatID >= INT32_MIN && xid->formatID <= INT32_MAX;
}

bool xaisopen(const sqlctx* ctx) { return ctx->xa_rsrc != nullptr; }

void xasetopen(sqlctx* ctx, bool open) { ctx->xa_rsrc = open ? &openmark : nullptr; }

void xabranchesfree(void* branches) {
  auto* b = static_cast<xabranch*>(branches);
  while (b != nullptr) {
    xabranch* next = b->next;
    sqnodesfree(b->nodes);
    cx_free(b);
    b = next;
  }
}

void xamapfree(sqlctx* ctx) {
  auto* m = static_cast<curmap*>(ctx->xa_ptrmap);
  ctx->xa_ptrmap = nullptr;
  while (m != nullptr) {
    curmap* next = m->next;
    cx_free(m);
    m = next;
  }
}

}  // namespace qvr::xa

int xasave(const XID* xid, sqlctx* ctx) {
  auto* br = static_cast<xabranch*>(cx_calloc(1, sizeof(xabranch)));
  if (br == nullptr) return outofmemory(ctx);
  memcpy(&br->xid, xid, sizeof(XID));
  cursnode** list = sqcurlist(ctx);
  bool failed = false;
  br->nodes = list != nullptr ? copynodes(*list, &failed, ctx) : nullptr;
  if (failed) {
    cx_free(br);
    return outofmemory(ctx);
  }
  // The copies own the buffers now: the old records forget them and go.
  if (list != nullptr)
    for (cursnode* p = *list; p != nullptr; p = p->next) p->curs = sqlcurs{};
  sqfreeall(ctx);
  xamapfix(br->nodes, ctx);
  br->next = static_cast<xabranch*>(ctx->xa_branches);
  ctx->xa_branches = br;
  return 0;
}

int xarestore(const XID* xid, sqlctx* ctx) {
  cursnode** list = sqcurlist(ctx);
  if (list == nullptr) return -1;
  auto** pp = reinterpret_cast<xabranch**>(&ctx->xa_branches);
  while (*pp != nullptr && !xidequal(&(*pp)->xid, xid)) pp = &(*pp)->next;
  xabranch* br = *pp;
  if (br == nullptr) return -1;
  *pp = br->next;
  sqfreeall(ctx);
  bool failed = false;
  cursnode* copies = copynodes(br->nodes, &failed, ctx);
  if (failed) {
    br->next = nullptr;
    qvr::xa::xabranchesfree(br);
    return outofmemory(ctx);
  }
  shellsfree(br->nodes);
  cx_free(br);
  xamapfix(copies, ctx);
  *list = copies;
  return 0;
}
