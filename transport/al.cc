// The association layer: the global block with its three lists of client,
// listening and server associations, the child lists of server
// associations, and the handlers and completions of the request table. The
// connection manager and protocol family are reached through an installed
// protocol (asf_set_protocol); without one, the requests that need it fail
// with 25507 (protocol not configured).
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>

#include "runtime/core/cxlib.h"
#include "transport/cm.h"
#include "transport/driver.h"
#include "transport/handover.h"

namespace qvr::asf {
namespace {

// Carries associations from request to end. al_handle starts a request and al_complete finishes it
// from the status left in the control block; connects and accepts are put on a list only in that
// second half, while a listener is linked at once. Work on the connection goes to the installed
// protocol, or for some requests to the driver when there is none. Associations given up go
// through al_discard, which closes them and takes them off their list. The global lists are
// guarded by listmtx and each child list by its server's mutex, and the two are not held together.
asfglobal* g_global = nullptr;
// Atomic so that it can be replaced while other threads read it. Handlers load it once into a
// local, so the null test and the call see the same table.
std::atomic<const asf_protocol*> g_protocol{nullptr};

int not_configured(asfctl* ctl) { return asf_fail(ctl, ASF_NOTCONFIG, 0); }

// Puts rec at the head of a list. An empty list simply gets rec as its head.
void al_link(ascrec* rec, ascrec** head, int32_t* count) {
  // The caller holds the lock that guards the list. A record has a single pair of links, so it
  // must not still be on another list; nothing here checks that.
  alassoc* b = rec->body;
  b->prev = nullptr;
  b->next = *head;
  if (*head != nullptr) (*head)->body->prev = rec;
  *head = rec;
  ++*count;
}

// The caller holds the list's lock and has made sure that rec is on this list. For a record that
// is not, the links would come to no harm but the count would still drop by one, so al_unlink_any
// asks on_list first.
void al_unlink(ascrec* rec, ascrec** head, int32_t* count) {
  alassoc* b = rec->body;
  if (b->prev != nullptr) b->prev->body->next = b->next;
  else if (*head == rec) *head = b->next;
  if (b->next != nullptr) b->next->body->prev = b->prev;
  b->prev = b->next = nullptr;
  if (*count > 0) --*count;
}

// Whether rec is on the list (walks it; lists are short).
bool on_list(const ascrec* rec, const ascrec* head) {
  for (const ascrec* r = head; r != nullptr; r = r->body->next)
    if (r == rec) return true;
  return false;
}

// Closes rec with a control block of its own, so that the caller's keeps the status that led here;
// the completions read it or leave it for their caller afterwards. The record is not freed. Its
// state ends as 8, replacing the 7 set by al_discard.
void local_abort(asfctl* ctl, ascrec* rec) {
  asfreq r;
  asf_reqsize(ASF_ABORT, &r);
  asfctl c{};
  c.ascid = rec->handle;
  c.flags = ASF_SYNC;
  c.timeout = -1;
  al_discard(&c, rec, &r);
  rec->body->state = 8;
  (void)ctl;
}

}  // namespace

asfglobal* asf_globals() { return g_global; }

// Returns the former table so that a caller can put it back. After a null, requests needing a
// protocol fail until one is installed; al_init then supplies the default.
const asf_protocol* asf_set_protocol(const asf_protocol* p) { return g_protocol.exchange(p); }
const asf_protocol* asf_get_protocol() { return g_protocol.load(); }

// Takes rec out of whichever list holds it. Children of a server association
// that leaves move to the global client list. 0, or -1 without global block.
int al_unlink_any(ascrec* rec) {
  asfglobal* g = g_global;
  // An invalid record gives -1 as well.
  if (g == nullptr || !asf_valid(rec)) return -1;
  alassoc* b = rec->body;
  // A client with a parent is on that server's child list and not on the global one, so only the
  // parent's lock is needed. If the parent is no longer valid, its list is not touched and just
  // the pointer is cleared.
  if (b->kind == KIND_CLIENT && b->parent != nullptr) {
    ascrec* parent = b->parent;
    if (asf_valid(parent)) {
      std::lock_guard<ProcessLock> pg(parent->mutex);
      if (on_list(rec, parent->body->childhead)) al_unlink(rec, &parent->body->childhead, &parent->body->childcount);
    }
    b->parent = nullptr;
    return 0;
  }
  // Detach the children first under the server's own lock, then hand them
  // to the global client list under the global lock: never both at once.
  ascrec* children = nullptr;
  int32_t nchildren = 0;
  if (b->kind == KIND_SERVER) {
    std::lock_guard<ProcessLock> sg(rec->mutex);
    children = b->childhead;
    nchildren = b->childcount;
    b->childhead = nullptr;
    b->childcount = 0;
  }
  std::lock_guard<ProcessLock> gg(g->listmtx);
  // Asking on_list makes a repeated call harmless and covers records that were never linked, such
  // as a server whose accept failed.
  if (b->kind == KIND_CLIENT && on_list(rec, g->clients)) al_unlink(rec, &g->clients, &g->nclients);
  else if (b->kind == KIND_SERVER && on_list(rec, g->servers)) al_unlink(rec, &g->servers, &g->nservers);
  else if (b->kind == KIND_LISTEN && on_list(rec, g->listeners)) al_unlink(rec, &g->listeners, &g->nlisteners);
  while (children != nullptr) {
    ascrec* c = children;
    // Read before al_link overwrites the link. Each child goes to the head, so the order turns
    // round: children A, B, C and a client list of X give C, B, A, X, with the count up by 3.
    children = c->body->next;
    c->body->parent = nullptr;
    al_link(c, &g->clients, &g->nclients);
  }
  (void)nchildren;
  return 0;
}

// Closes the association, takes it off its list and returns what the close reported. abortreq may
// be null, which counts as an abort without parameters or flags. The state is 4 after the close
// and 7 once the record has left its list. Freeing the record is left to the caller.
int al_discard(asfctl* ctl, ascrec* rec, asfreq* abortreq) {
  alassoc* b = rec->body;
  int type = abortreq != nullptr ? abortreq->type : ASF_ABORT;
  void* params = abortreq != nullptr ? static_cast<void*>(&abortreq->u) : nullptr;
  const asf_protocol* p = asf_get_protocol();
  int rc;
  if (p != nullptr && p->release != nullptr) {
    rc = p->release(ctl, rec, type, params);
  } else {
    int flags = abortreq != nullptr ? abortreq->u.word.flags : 0;
    rc = rec->drv != nullptr ? drv_close(ctl, flags & ASF_ABORTIVE) : 0;
  }
  b->state = 4;
  // A discarded association always leaves its list, whatever the close
  // reported: it is freed soon after.
  al_unlink_any(rec);
  b->state = 7;
  // 0 stands for no descriptor. It is set back to 0 after closing so that a later discard does not
  // close a number that may by then belong to something else.
  if (b->hovfd > 0) {
    while (close(b->hovfd) != 0 && errno == EINTR) {
    }
    b->hovfd = 0;
  }
  return rc;
}

namespace {

// Runs in a fixed order: parameter checks, default protocol, global block, the protocol's own
// init, the driver, then the import, which needs the global lists. The first failure skips the
// steps after it.
int al_init(asfctl* ctl, asfp_init* p) {
  ctl->ascid = nullptr;
  if (p->nproto < 1 || p->protos == nullptr) return asf_fail(ctl, ASFERR_BADPARAM, 0);
  // Associations of a parent process are taken up into the global lists.
  if ((p->flags & ASF_INIT_IMPORT) && !(p->flags & ASF_INIT_GLOBAL)) return asf_fail(ctl, ASFERR_BADPARAM, 0);
  // The connection manager is the protocol unless a program installed one.
  if (asf_get_protocol() == nullptr) asf_set_protocol(cm_protocol());
  bool made = false;
  // The block is made once; a later init with the same flag keeps the existing one along with its
  // protocol table and settings.
  if ((p->flags & ASF_INIT_GLOBAL) && g_global == nullptr) {
    void* mem = cx_calloc(1, sizeof(asfglobal));
    if (mem == nullptr) return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
    // Constructed in memory from cx_calloc, so it must be destroyed by an explicit destructor call
    // followed by cx_free; delete would not match.
    auto* g = new (mem) asfglobal();
    size_t n = static_cast<size_t>(p->nproto) * sizeof(asfproto);
    g->protos = static_cast<asfproto*>(cx_malloc(n));
    if (g->protos == nullptr) {
      g->~asfglobal();
      cx_free(mem);
      return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
    }
    // A copy, so the caller's table need not outlive the request.
    memcpy(g->protos, p->protos, n);
    g->nproto = p->nproto;
    g->initflags = p->flags;
    g->cv1[0] = g->cv1[1] = p->cv1;
    g->cv2 = p->cv2;
    g->cv3 = p->cv3;
    g->cv4 = p->cv4;
    g->cv5 = p->cv5;
    memcpy(g->kept, p->kept, sizeof g->kept);
    // Published only when filled in. If the debug setup then fails, the pointer goes back to null,
    // so that a later init starts afresh.
    g_global = g;
    made = true;
    if (asfdbg_init() != 0) {
      asf_fail(ctl, ASFERR_DEBUGSET, 0);
      cx_free(g->protos);
      g->~asfglobal();
      cx_free(mem);
      g_global = nullptr;
      return -1;
    }
  }
  const asf_protocol* proto = asf_get_protocol();
  int rc = 0;
  if (proto != nullptr && proto->init != nullptr) rc = proto->init(ctl, p);
  if (rc == 0) rc = drv_init(ctl, p);
  if (rc == 0 && (p->flags & ASF_INIT_IMPORT)) rc = al_importall(ctl, p);
  ctl->ascid = nullptr;
  (void)made;
  return rc;
}

// Frees the protocol table and the block, and does nothing when there is no block. The lists are
// not walked here; al_term runs al_closelist on them beforehand.
void free_globals() {
  asfglobal* g = g_global;
  if (g == nullptr) return;
  asfdbg_close();
  cx_free(g->protos);
  g_global = nullptr;
  g->~asfglobal();
  cx_free(g);
}

// Discards and frees the members one at a time. It relies on local_abort moving *head on to the
// next record: with A, B on the list, aborting A leaves B as head, and only then is A freed.
int al_closelist(ascrec** head, asfctl* ctl) {
  // Each member leaves the list as it is discarded, so walk from the head.
  int guard = 0;
  while (*head != nullptr && guard++ < 1000000) {
    ascrec* r = *head;
    if (!asf_valid(r)) return asf_fail(ctl, ASFERR_NOASSOC, 0);
    local_abort(ctl, r);
    // Freeing a record that is still the head would leave the list pointing at freed memory, so
    // the walk stops with an error.
    if (*head == r) return asf_fail(ctl, ASFERR_NOASSOC, 0);  // could not leave its list
    asf_freerec(r);
  }
  return 0;
}

// Every step runs only if those before it returned 0, so a failure leaves the global block in
// place. The lists are closed before the protocol and the driver end, because closing an
// association still calls on them.
int al_term(asfctl* ctl, asfp_word* p) {
  int rc = 0;
  // Hand-over: every list's association goes to the child in a pipe first;
  // a failure stops the terminate (what was handed over stays so).
  if ((p->flags & 0x1) && g_global != nullptr && al_exportall(ctl) != 0) return -1;
  if (g_global != nullptr) {
    asfglobal* g = g_global;
    rc = al_closelist(&g->clients, ctl);
    if (rc == 0) rc = al_closelist(&g->listeners, ctl);
    if (rc == 0) rc = al_closelist(&g->servers, ctl);
  }
  const asf_protocol* proto = asf_get_protocol();
  if (rc == 0 && proto != nullptr && proto->term != nullptr) rc = proto->term(ctl);
  if (rc == 0) rc = drv_term(ctl);
  if (rc == 0 && g_global != nullptr) {
    g_global->terminated = 1;
    free_globals();
  }
  ctl->ascid = nullptr;
  return rc;
}

// Once ASF_LOCK is masked out, mode 0 starts a new listener through the protocol, modes 1 and 2 go
// to the driver of a record that already has one, and any other mode is refused.
int al_listen(asfctl* ctl, ascrec* rec, asfp_listen* p) {
  int mode = p->mode & ~ASF_LOCK;
  alassoc* b = rec->body;
  b->kind = KIND_LISTEN;
  p->ascid = rec->handle;
  if (mode == 1 || mode == 2) {
    if (rec->drv == nullptr) return asf_fail(ctl, ASFERR_NOASSOC, 0);
    return drv_listen(ctl, nullptr, mode);
  }
  if (mode != 0) return asf_fail(ctl, ASFERR_LISTENMODE, 0);
  if (g_global == nullptr) return asf_fail(ctl, ASFERR_NOASSOC, 0);
  b->area = p->area;
  rec->area = p->area;
  {
    std::lock_guard<ProcessLock> g(g_global->listmtx);
    // Linked before the protocol is called; if that call fails, local_abort below takes the record
    // off the list again.
    al_link(rec, &g_global->listeners, &g_global->nlisteners);
  }
  const asf_protocol* proto = asf_get_protocol();
  int rc = proto != nullptr && proto->listen != nullptr ? proto->listen(ctl, rec, p) : not_configured(ctl);
  if (rc != 0) local_abort(ctl, rec);
  if (p->area != nullptr) p->area[0] = 0;
  return rc;
}

// Only starts the connect; al_connectdone links the record. The missing global block is refused
// here because that completion uses its lists without a check.
int al_connect(asfctl* ctl, ascrec* rec, asfp_connect* p) {
  rec->body->kind = KIND_CLIENT;
  if (p->area != nullptr) p->area[0] = 1;
  if (g_global == nullptr) return asf_fail(ctl, ASFERR_NOASSOC, 0);
  const asf_protocol* proto = asf_get_protocol();
  return proto != nullptr && proto->connect != nullptr ? proto->connect(ctl, rec, p) : not_configured(ctl);
}

// Finishes a connect by the status in ctl. A refused connect is kept like a successful one: it is
// linked, its handle is returned and the result is 0, but its state is 8 instead of 1. Any other
// status closes the record and returns -1.
int al_connectdone(asfctl* ctl, ascrec* rec, asfp_connect* p) {
  int32_t status = ctl->asfcode;
  alassoc* b = rec->body;
  if (status == 0 || status == ASF_REFUSED) {
    if (p->parent != nullptr) {
      // Looked up again by handle at this point, since the parent may have gone while the connect
      // was under way. A parent that is gone or is not a server makes the finished connect fail.
      ascrec* parent = asf_lookup(p->parent);
      if (parent == nullptr || parent->body->kind != KIND_SERVER) {
        local_abort(ctl, rec);
        return asf_fail(ctl, ASFERR_NOASSOC, 0);
      }
      std::lock_guard<ProcessLock> pg(parent->mutex);
      b->parent = parent;
      al_link(rec, &parent->body->childhead, &parent->body->childcount);
    } else {
      std::lock_guard<ProcessLock> gg(g_global->listmtx);
      al_link(rec, &g_global->clients, &g_global->nclients);
    }
    p->ascid = rec->handle;
    b->state = status == 0 ? 1 : 8;
    if (p->area != nullptr) p->area[0] = 0;
    return 0;
  }
  local_abort(ctl, rec);
  return -1;
}

// Makes a new server record for a call arriving on the listener lrec. The record is handed out
// through srvout before the protocol runs, so the caller has it to complete and free even when the
// accept fails.
int al_accept(asfctl* ctl, ascrec* lrec, asfp_accept* p, ascrec** srvout) {
  if (p->area != nullptr) p->area[0] = 1;
  ascrec* srv = asf_newrec(ctl, KIND_SERVER, p->area);
  if (srv == nullptr) return -1;
  alassoc* sb = srv->body;
  sb->kind = KIND_SERVER;
  sb->area = p->area;
  // Takes the listener's state for now; al_acceptdone sets 2 when the accept succeeds.
  sb->state = lrec->body->state;
  // Of the request's flags only the lock bit is carried over to the new record.
  srv->flags |= p->flags & ASF_LOCK;
  p->ascid = srv->handle;
  *srvout = srv;
  const asf_protocol* proto = asf_get_protocol();
  int rc = proto != nullptr && proto->accept != nullptr ? proto->accept(ctl, lrec, srv, p) : not_configured(ctl);
  // A server association whose accept failed is closed here; the slot
  // completion frees it.
  if (rc != 0) local_abort(ctl, srv);
  return rc;
}

int al_acceptdone(asfctl* ctl, ascrec* srv, asfp_accept* p) {
  // Nothing to undo on failure: al_accept has already closed the record, and it was never on the
  // server list.
  if (ctl->asfcode != 0 || srv == nullptr) return -1;
  std::lock_guard<ProcessLock> gg(g_global->listmtx);
  al_link(srv, &g_global->servers, &g_global->nservers);
  srv->body->state = 2;
  (void)p;
  return 0;
}

int al_respond(asfctl* ctl, ascrec* rec, asfp_respond* p) {
  rec->body->kind = KIND_SERVER;
  const asf_protocol* proto = asf_get_protocol();
  return proto != nullptr && proto->respond != nullptr ? proto->respond(ctl, rec, p) : not_configured(ctl);
}

int al_responddone(asfctl* ctl, ascrec* rec, asfp_respond* p) {
  // Code 7 ends the association even when the respond itself succeeded: status 0 with code 7
  // closes the record and returns 0, while a nonzero status closes it and returns -1.
  if (ctl->asfcode == 0 && p->code != 7) {
    rec->body->state = 1;
    if (rec->body->area != nullptr) rec->body->area[0] = 0;
    return 0;
  }
  local_abort(ctl, rec);
  return ctl->asfcode == 0 ? 0 : -1;
}

// An installed protocol with a release function does all the work. Otherwise a length of -1 with a
// buffer asks for that buffer to be sent before the driver is closed; it must be the association's
// own send buffer, and an empty one is not sent. A failed send returns at once, with the driver
// still open.
int al_release(asfctl* ctl, ascrec* rec, asfreq* req) {
  const asf_protocol* proto = asf_get_protocol();
  if (proto != nullptr && proto->release != nullptr) return proto->release(ctl, rec, ASF_RELEASE, &req->u.release);
  asfp_release* r = &req->u.release;
  if (r->len == -1 && r->buf != nullptr && rec->inst != nullptr) {
    if (r->buf != rec->ownsnd) return asf_fail(ctl, ASFERR_BADPARAM, 0);
    if (r->buf->size > 0 && rec->inst->ops.send(rec->inst, r->buf, ctl) != 0) return -1;
  }
  return rec->drv != nullptr ? drv_close(ctl, r->flags & ASF_ABORTIVE) : 0;
}

// Only a successful release takes the record off its list, with state 6. After a failure it stays
// listed with state 8.
int al_releasedone(asfctl* ctl, ascrec* rec) {
  if (ctl->asfcode == 0) {
    al_unlink_any(rec);
    rec->body->state = 6;
    return 0;
  }
  rec->body->state = 8;
  return -1;
}

// Closes nothing itself. If one of the three slots is busy, the request and control block are
// copied into the association, so they outlast the caller's own, and the copy is marked
// synchronous. With those slots idle nothing is saved; the result is 0 either way.
int al_abort(asfctl* ctl, ascrec* rec, asfreq* req) {
  alassoc* b = rec->body;
  if (b->slots[SLOT_A].busy || b->slots[SLOT_B].busy || b->slots[SLOT_D].busy) {
    memcpy(&b->savedabort, req, sizeof b->savedabort);
    b->savedctl = *ctl;
    b->savedctl.flags = ASF_SYNC;
  }
  return 0;
}

// Codes 4 and 8 hand back pointers to live storage rather than copies: writing through them
// changes the global block or the record, and the pointer is good only while that exists. Code 264
// goes the other way and copies the caller's value into the flags. Code 260 is accepted without
// effect.
int al_option(asfctl* ctl, ascrec* rec, asfp_option* p) {
  switch (p->code) {
    case 4:
      if (g_global == nullptr) return asf_fail(ctl, ASFERR_NOASSOC, 0);
      p->value = g_global->cv1;
      return 0;
    case 260:
      return 0;
    case 8:
      p->value = &rec->flags;
      return 0;
    case 264:
      if (p->value == nullptr) return asf_fail(ctl, ASFERR_BADPARAM, 0);
      memcpy(&rec->flags, p->value, sizeof rec->flags);
      return 0;
    default: {
      const asf_protocol* proto = asf_get_protocol();
      // The protocol's attributes come back in the request's value word,
      // as those of codes 4 and 8 do.
      if (proto != nullptr && proto->getattr != nullptr) return proto->getattr(ctl, rec, p->code, &p->value);
      return asf_fail(ctl, ASFERR_BADPARAM, 0);
    }
  }
}

}  // namespace

// First half of a request. body is written only for an accept, where it receives the new server
// record, or null if none could be made.
int al_handle(int type, asfctl* ctl, ascrec* rec, asfreq* req, ascrec** body) {
  switch (type) {
    case ASF_INIT: return al_init(ctl, &req->u.init);
    case ASF_LISTEN: return al_listen(ctl, rec, &req->u.listen);
    case ASF_NSQUERY: {
      // Queries with another selector succeed without asking the protocol.
      if (req->u.nsquery.selector != 0) return 0;
      const asf_protocol* proto = asf_get_protocol();
      return proto != nullptr && proto->nsquery != nullptr ? proto->nsquery(ctl, &req->u.nsquery) : not_configured(ctl);
    }
    case ASF_CONNECT: return al_connect(ctl, rec, &req->u.connect);
    case ASF_ACCEPT: {
      ascrec* srv = nullptr;
      int rc = al_accept(ctl, rec, &req->u.accept, &srv);
      *body = srv;
      return rc;
    }
    case ASF_RESPOND: return al_respond(ctl, rec, &req->u.respond);
    case ASF_INTERRUPT: {
      const asf_protocol* proto = asf_get_protocol();
      return proto != nullptr && proto->interrupt != nullptr ? proto->interrupt(ctl, rec, req->u.word.flags)
                                                             : not_configured(ctl);
    }
    case ASF_RELEASE: return al_release(ctl, rec, req);
    case ASF_ABORT: return al_abort(ctl, rec, req);
    case ASF_OPTION: {
      // Without a record only code 4 can be served, as it reads the global block; codes 8 and 264
      // would reach through the null record. All other codes return 0 with nothing done.
      if (rec == nullptr) {
        if (req->u.option.code == 4) return al_option(ctl, nullptr, &req->u.option);
        return 0;  // 260
      }
      return al_option(ctl, rec, &req->u.option);
    }
    case ASF_TERM: return al_term(ctl, &req->u.word);
    default: return asf_fail(ctl, ASFERR_NOASSOC, 0);
  }
}

// Second half of a request, called with the control block holding the first half's status. Types
// without a completion give 0. An accept may come with a null record, which al_acceptdone turns
// into -1 itself.
int al_complete(int type, asfctl* ctl, ascrec* rec, asfreq* req) {
  switch (type) {
    case ASF_CONNECT: return rec != nullptr ? al_connectdone(ctl, rec, &req->u.connect) : -1;
    case ASF_ACCEPT: return al_acceptdone(ctl, rec, &req->u.accept);
    case ASF_RESPOND: return rec != nullptr ? al_responddone(ctl, rec, &req->u.respond) : -1;
    case ASF_RELEASE: return rec != nullptr ? al_releasedone(ctl, rec) : -1;
    default: return 0;
  }
}

}  // namespace qvr::asf
