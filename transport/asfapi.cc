// The transport's one entry, ASF_Call: checks the control block and the
// request, serves the four data-path requests straight through the
// association's driver, and runs every other request through its handler
// and completion, with the request slots and the request/state table
// deciding what an association may do next. Also the whole-buffer send and
// receive that move a caller's buffer of any size in driver-sized pieces.
#include <errno.h>
#include <string.h>

#include "common/export.h"
#include "transport/driver.h"

namespace qvr::asf {

// Requests enter through ASF_Call, and call() splits them: buffer requests go to data_path, the
// rest to al_handle and al_complete. asf_reqbegin turns the caller's handle into a record, checks
// slot and state, and lends out the slot's own control block. asf_reqdone must follow with that
// same block, since it copies the status back and empties the slot. asf_statecheck drives the
// state in the association body, where state 4 makes the last pending request discard the
// association. While a request runs, asfcode 1 marks it as unfinished, and it becomes 0 before the
// caller sees it.
int al_reqslot(int type) {
  switch (type) {
    case 3: case 5: case 6: case 9: case 16: return SLOT_A;
    case 1: case 4: case 7: case 17: return SLOT_B;
    case 10: return SLOT_C;
    case 8: case 12: return SLOT_D;
    default: return SLOT_NONE;
  }
}

// The next state is written even on a refusal, and asf_reqbegin stores it either way. Among
// refused requests only types 9 and 10 in state 7 change it: an abort there returns -1 but moves
// the association to 8, and a second abort is then allowed and leads to 4.
int asf_statecheck(int type, int state, int* next) {
  *next = state;
  bool ok = false;
  switch (type) {
    case 3: case 4: ok = state == 0; if (ok) *next = 2; break;
    case 5: ok = state == 2; if (ok) *next = 1; break;
    case 6: case 7: case 8: ok = state == 1; break;
    case 9:
      ok = state == 1;
      if (ok) *next = 5;
      else if (state == 7) *next = 8;
      break;
    case 10:
      ok = state == 1 || state == 2 || state == 3 || state == 5 || state == 8;
      if (ok) *next = 4;
      else if (state == 7) *next = 8;
      break;
    default: ok = true; break;
  }
  return ok ? 0 : -1;
}

namespace {

void clear_status(asfctl* c) {
  c->asfcode = 0;
  c->oserr = 0;
  c->errstr[0] = '\0';
}

// Claims the request's slot on its association (creating the association
// for a connect or a listen without one): the working control block, or
// null with the status in ctl. *created says whether the record is new.
asfctl* asf_reqbegin(asfctl* ctl, asfreq* req, ascrec** recout, bool* created) {
  *created = false;
  ascrec* rec = nullptr;
  int type = req->type;
  if (ctl->ascid == nullptr) {
    int32_t lockflag = 0;
    if (type == ASF_CONNECT) {
      rec = asf_newrec(ctl, KIND_CLIENT, req->u.connect.area);
      lockflag = req->u.connect.flags & ASF_LOCK;
    } else if (type == ASF_LISTEN) {
      rec = asf_newrec(ctl, KIND_LISTEN, nullptr);
      lockflag = req->u.listen.mode & ASF_LOCK;
    } else {
      asf_fail(ctl, ASFERR_NOASSOC, 0);
      return nullptr;
    }
    if (rec == nullptr) return nullptr;
    *created = true;
    // The new handle goes into both the control block and the request, so whoever frees the record
    // on failure must also clear the request's copy.
    ctl->ascid = rec->handle;
    if (type == ASF_CONNECT) req->u.connect.ascid = rec->handle;
    else req->u.listen.ascid = rec->handle;
    rec->flags |= lockflag;
    alassoc* b = rec->body;
    b->kind = rec->kind;
    b->area = rec->area;
  } else {
    rec = asf_lookup(ctl->ascid);
    if (rec == nullptr || rec->body == nullptr) {
      asf_fail(ctl, ASFERR_NOASSOC, 0);
      return nullptr;
    }
  }
  // Fails the request. Only a record made by this very call is freed and its handle taken back; an
  // association that existed before stays usable.
  auto undo = [&](int32_t code) -> asfctl* {
    asf_fail(ctl, code, 0);
    if (*created) {
      asf_freerec(rec);
      ctl->ascid = nullptr;
      if (type == ASF_CONNECT) req->u.connect.ascid = nullptr;
      else if (type == ASF_LISTEN) req->u.listen.ascid = nullptr;
    }
    return nullptr;
  };
  ctl->asfcode = 0;
  int s = al_reqslot(type);
  if (s == SLOT_NONE) return undo(ASFERR_NOASSOC);
  alassoc* b = rec->body;
  bool locking = (rec->flags & ASF_LOCK) != 0;
  // With ASF_LOCK on an existing record, the busy test, the state change and the claim form one
  // step; without the mutex two threads could both find the slot free. A record created here needs
  // no lock, as its handle has not been returned yet.
  if (locking && !*created) rec->mutex.lock();
  auto unlock = [&] {
    if (locking && !*created) rec->mutex.unlock();
  };
  alslot& slot = b->slots[s];
  if (!*created && slot.busy) {
    unlock();
    return undo(ASFERR_SLOTBUSY);
  }
  if (type == ASF_LISTEN) {
    b->state = 0;
  } else if (type == ASF_CONNECT || type == ASF_ACCEPT || (type >= 5 && type <= 10)) {
    // Connect and accept start again from state 0, so a state left on the record cannot decide the
    // verdict.
    if (type == ASF_CONNECT || type == ASF_ACCEPT) b->state = 0;
    int next;
    int verdict = asf_statecheck(type, b->state, &next);
    b->state = next;
    if (verdict != 0) {
      unlock();
      return undo(ASFERR_BADSTATE);
    }
  }
  slot.busy = 1;
  slot.caller = ctl;
  slot.req = req;
  clear_status(&slot.work);
  slot.work.ascid = ctl->ascid;
  // The copied flags must not be 0, because asf_reqdone takes 0 to mean that the slot's request
  // has already finished. call() has replaced 0 with ASF_SYNC by now.
  slot.work.flags = ctl->flags;
  slot.work.timeout = ctl->timeout;
  slot.work.asyncfunc = nullptr;
  slot.work.asyncid = 0;
  unlock();
  *recout = rec;
  return &slot.work;
}

// Finishes a request on its slot: copies the status to the caller, carries
// out a deferred abort when the last pending request ends, and frees the
// records the request leaves behind.
void asf_reqdone(int type, asfctl* work) {
  ascrec* rec = asf_lookup(work->ascid);
  if (rec == nullptr || rec->body == nullptr) return;
  alassoc* b = rec->body;
  int s = al_reqslot(type);
  if (s == SLOT_NONE) return;
  alslot& slot = b->slots[s];
  // A completion counts once and only with the block the slot lent out. The flags are set to 0
  // below, so repeating it ends here with ASFERR_MUTEX instead of freeing records again.
  if (slot.work.flags == 0 || &slot.work != work) {
    work->asfcode = ASFERR_MUTEX;
    return;
  }
  asfctl* caller = slot.caller;
  asfreq* req = slot.req;
  caller->asfcode = work->asfcode;
  caller->oserr = work->oserr;
  if (work->errstr[0] != '\0') memcpy(caller->errstr, work->errstr, sizeof caller->errstr);
  caller->errstr[sizeof caller->errstr - 1] = '\0';
  slot.req = nullptr;
  work->flags = 0;
  int32_t status = work->asfcode;

  bool idle_after_abort = false;
  if (b->state == 4) {
    bool locking = (rec->flags & ASF_LOCK) != 0;
    // With ASF_LOCK, clearing this slot and scanning the others happen under one lock. When two
    // requests end together, the first still sees the other busy and only the second discards the
    // association.
    if (locking) rec->mutex.lock();
    slot.busy = 0;
    bool idle = true;
    for (auto& sl : b->slots) idle = idle && !sl.busy;
    if (locking) rec->mutex.unlock();
    if (idle) {
      idle_after_abort = true;
      if (type == ASF_ABORT) {
        // The abort itself ended last. ASF_SYNC is put back in the copy because work->flags was
        // set to 0 above.
        asfctl c = *work;
        c.flags = ASF_SYNC;
        al_discard(&c, rec, req);
      } else {
        // Another request outlasted the abort, so the discard uses the abort request and control
        // block kept in the body.
        al_discard(&b->savedctl, rec, &b->savedabort);
      }
    }
    // A request that failed during an abort reports ASF_CLOSED with oserr 0 in place of its own
    // error; one that succeeded keeps status 0.
    if (type != ASF_ABORT && status != 0) {
      caller->asfcode = ASF_CLOSED;
      caller->oserr = 0;
    }
  } else {
    slot.busy = 0;
  }

  bool free_it = idle_after_abort;
  switch (type) {
    case ASF_LISTEN:
      if (status != 0) free_it = true;
      if (free_it && req != nullptr) req->u.listen.ascid = nullptr;
      break;
    case ASF_CONNECT:
      // Any outcome but success or a refusal leaves nothing behind.
      if (status != 0 && status != ASF_REFUSED) free_it = true;
      if (free_it && req != nullptr) req->u.connect.ascid = nullptr;
      break;
    case ASF_ACCEPT:
      // A failed accept removes the record named in the request, not rec, whose slot carried the
      // request. rec goes only if a pending abort has just ended.
      if (status != 0 && req != nullptr) {
        if (ascrec* srv = asf_lookup(req->u.accept.ascid)) {
          al_unlink_any(srv);
          asf_freerec(srv);
        }
        req->u.accept.ascid = nullptr;
      }
      break;
    case ASF_RESPOND:
      // Code 7 ends the association even when the response succeeds; with other codes only a
      // failure does.
      if ((req != nullptr && req->u.respond.code == 7) || status != 0) free_it = true;
      break;
    case ASF_RELEASE:
      if (status == 0) free_it = true;
      break;
    default:
      break;
  }
  if (free_it) {
    // Unlinking comes first, because the links to neighbouring records are kept in the body and
    // are lost once the record is freed.
    al_unlink_any(rec);
    asf_freerec(rec);
  }
}

bool sync_request(const asfctl* ctl) { return (ctl->flags & ASF_SYNC) != 0 || ctl->flags == 0; }

// A record handed to the data path must be one of the association's own
// (the driver layer hangs it back on the association and frees it there).
bool own_record(const ascrec* rec, const rscbufctl* b) {
  return b != nullptr && (b == rec->ownsnd || b == rec->ownrcv);
}

// Without ASF_LOCK the request runs on the caller's block, with no slot and no state check. With
// it, the request claims a slot and can be refused. Errors inside the switch break out rather than
// return, so that a claimed slot is given back at the common end.
int data_path(asfctl* ctl, asfreq* req) {
  ascrec* rec = asf_lookup(ctl->ascid);
  if (rec == nullptr || rec->body == nullptr) return asf_fail(ctl, ASFERR_NOASSOC, 0);
  int type = req->type;
  asfctl* work = ctl;
  bool slotted = false;
  if (rec->flags & ASF_LOCK) {
    bool created;
    ascrec* r2;
    work = asf_reqbegin(ctl, req, &r2, &created);
    if (work == nullptr) return -1;
    slotted = true;
    // asf_reqbegin cleared the status, so 1 is set again and the driver starts from the same value
    // as without a slot.
    work->asfcode = 1;
  }
  auto no_driver = [&] { return rec->inst == nullptr || rec->ops == nullptr || rec->ops->send == nullptr; };
  switch (type) {
    case ASF_GETSNDBUF: {
      rscbufctl* b = nullptr;
      if (asf_getbuf(rec, BUF_SEND, &b) != 0) {
        asf_fail(work, ASFERR_NOASSOC, 0);
        break;
      }
      b->type = -1;
      req->u.buf.buf = b;
      break;
    }
    case ASF_SEND: {
      // A length of -2 selects the whole-buffer transfer. There buf describes the caller's own
      // memory, so the ownership test below does not apply.
      if (req->u.data.len == -2) {
        asf_bigsend(work, &req->u.data);
        break;
      }
      rscbufctl* b = req->u.data.buf;
      if (no_driver()) {
        asf_fail(work, ASFERR_NOASSOC, 0);
        break;
      }
      // The data must lie within the record's memory. With lbuff 100 and p six bytes in, size 94
      // passes and 95 is refused.
      if (!own_record(rec, b) || b->size < 0 || b->p < b->buff || b->p + b->size > b->buff + b->lbuff) {
        asf_fail(work, ASFERR_BADPARAM, 0);
        break;
      }
      // An empty record does not reach the driver; it is set as the association's send record
      // instead.
      if (b->size != 0) {
        rec->ops->send(rec->inst, b, work);
      } else {
        asf_setbuf(rec, BUF_SEND, b);
      }
      break;
    }
    case ASF_RECV: {
      if (req->u.data.len == -2) {
        asf_bigrecv(work, &req->u.data);
        break;
      }
      req->u.data.len = -1;
      if (no_driver()) {
        asf_fail(work, ASFERR_NOASSOC, 0);
        break;
      }
      rscbufctl* b = nullptr;
      rec->ops->recv(rec->inst, &b, work);
      req->u.data.buf = b;
      // The received record is stored on the association only if none can be found there; an
      // existing one is not replaced.
      if ((work->asfcode == 0 || work->asfcode == 1) && b != nullptr) {
        rscbufctl* cur = nullptr;
        if (asf_getbuf(rec, BUF_RECV | BUF_PEEK, &cur) != 0) asf_setbuf(rec, BUF_RECV, b);
      }
      break;
    }
    default:  // ASF_RELRCVBUF
      break;
  }
  // This must precede asf_reqdone, which would take a leftover 1 for a failure and, during an
  // abort, report ASF_CLOSED.
  if (work->asfcode == 1) work->asfcode = 0;
  if (slotted) {
    // rec may be freed by asf_reqdone, so afterwards only the handle is used to ask whether the
    // association still exists.
    void* h = ctl->ascid;
    asf_reqdone(type, work);
    if (asf_lookup(h) == nullptr) {
      // A deferred abort closed and freed the association as this request
      // ended: its buffers are gone, so nothing is handed out.
      if (type == ASF_RECV) req->u.data.buf = nullptr;
      if (type == ASF_GETSNDBUF) req->u.buf.buf = nullptr;
      if (ctl->asfcode == 0 || ctl->asfcode == 1) asf_fail(ctl, ASF_CLOSED, 0);
    }
  }
  if (ctl->asfcode == 1) ctl->asfcode = 0;
  return ctl->asfcode == 0 ? 0 : -1;
}

int call(asfctl* ctl, asfreq* req) {
  if (ctl == nullptr) return -1;
  if (req == nullptr) return asf_fail(ctl, ASFERR_BADPARAM, 0);
  ctl->asfcode = 1;
  ctl->oserr = 0;
  ctl->errstr[0] = '\0';
  if (ctl->flags == 0) ctl->flags = ASF_SYNC;
  int type = req->type;
  if (type < 0 || type > ASF_MAXREQ) return asf_fail(ctl, ASFERR_BADTYPE, 0);
  // Completions of asynchronous requests are not offered: such a request
  // would leave its slot busy for ever.
  if (!sync_request(ctl)) return asf_fail(ctl, ASFERR_BADPARAM, 0);
  if (type == ASF_GETSNDBUF || type == ASF_SEND || type == ASF_RECV || type == ASF_RELRCVBUF)
    return data_path(ctl, req);

  // A handle left over from earlier use is dropped, or asf_reqbegin would look it up rather than
  // create a record. A listen with mode bits besides ASF_LOCK keeps its handle.
  if ((type == ASF_LISTEN && (req->u.listen.mode & ~ASF_LOCK) == 0) || type == ASF_CONNECT || type == 11)
    ctl->ascid = nullptr;
  // These requests run directly on the caller's block, without a record, slot or state check.
  bool no_assoc = type == ASF_INIT || type == ASF_NSQUERY || type == ASF_TERM ||
                  (type == ASF_OPTION && (req->u.option.code == 4 || req->u.option.code == 260));
  asfctl* work = ctl;
  ascrec* rec = nullptr;
  bool slotted = false;
  if (!no_assoc) {
    bool created;
    work = asf_reqbegin(ctl, req, &rec, &created);
    if (work == nullptr) return -1;
    slotted = true;
  }
  errno = 0;
  // al_handle can put a different record here for al_complete to work on; asf_reqdone still goes
  // by the handle in work.
  ascrec* body = rec;
  int rc = al_handle(type, work, rec, req, &body);
  if (al_complete(type, work, body, req) == -1) rc = -1;
  if (slotted) asf_reqdone(type, work);
  if (!slotted && ctl->asfcode == 1) ctl->asfcode = 0;
  if (ctl->asfcode == 1) ctl->asfcode = 0;
  // A handler that fails without setting a status is reported as ASF_CLOSED, so a result of -1
  // does not come with status 0.
  if (rc == -1 && ctl->asfcode == 0) ctl->asfcode = ASF_CLOSED;
  return rc == -1 || ctl->asfcode != 0 ? -1 : 0;
}

// The association, its driver instance and the driver's piece size for a
// whole-buffer transfer; null when the association cannot do one.
ascrec* big_target(asfctl* ctl) {
  ascrec* rec = asf_lookup(ctl->ascid);
  if (!asf_valid(rec) || rec->drv == nullptr || rec->inst == nullptr) return nullptr;
  int32_t pn = rec->inst->protonum;
  if (pn != PROTO_TCP && pn != PROTO_PIPE) return nullptr;
  // A piece size below 1 would keep the transfer loops from advancing.
  if (rec->inst->bufsize < 1) return nullptr;
  return rec;
}

}  // namespace

int asf_bigsend(asfctl* ctl, asfp_data* p) {
  ascrec* rec = big_target(ctl);
  // A null data pointer is accepted for size 0; the loop is then skipped and the result is 0
  // without a driver call.
  if (rec == nullptr || p->buf == nullptr || p->buf->size < 0 || (p->buf->p == nullptr && p->buf->size > 0))
    return asf_fail(ctl, ASFERR_BADPARAM, 0);
  unsigned char* pos = p->buf->p;
  int64_t remaining = p->buf->size;
  int32_t piece = rec->inst->bufsize;
  int rc = 0;
  while (remaining > 0) {
    // Only the last piece is shortened: 10000 bytes with a piece size of 4096 go out as 4096, 4096
    // and 1808.
    if (piece > remaining) piece = static_cast<int32_t>(remaining);
    // This temporary record frames the caller's memory in place. buff equals p, so there is no
    // header space before the data.
    rscbufctl w{};
    w.type = -2;
    w.p = pos;
    w.size = piece;
    w.buff = pos;
    w.lbuff = piece;
    rc = rec->inst->ops.send(rec->inst, &w, ctl);
    if (rc == -1) return -1;
    pos += piece;
    remaining -= piece;
  }
  return rc;
}

int asf_bigrecv(asfctl* ctl, asfp_data* p) {
  ascrec* rec = big_target(ctl);
  if (rec == nullptr || p->buf == nullptr || p->buf->size < 0 || (p->buf->p == nullptr && p->buf->size > 0))
    return asf_fail(ctl, ASFERR_BADPARAM, 0);
  unsigned char* pos = p->buf->p;
  int64_t remaining = p->buf->size;
  int rc = 0;
  while (remaining > 0) {
    rscbufctl w{};
    w.type = -2;
    w.p = pos;
    w.size = static_cast<int32_t>(remaining < rec->inst->bufsize ? remaining : rec->inst->bufsize);
    w.buff = pos;
    w.lbuff = w.size;
    rscbufctl* wp = &w;
    rc = rec->inst->ops.recv(rec->inst, &wp, ctl);
    if (rc == -1) return -1;
    // The loop advances by the size left in w, so a short receive is fine: with 5000 bytes left
    // and 1000 received, 4000 remain. A size beyond what remains would carry pos past the caller's
    // buffer.
    if (w.size < 0 || w.size > remaining) return asf_fail(ctl, ASFERR_SOCKIO, 0);
    pos += w.size;
    remaining -= w.size;
  }
  return rc;
}

}  // namespace qvr::asf

QVR_API int ASF_Call(asfctl* ctl, asfreq* req) {
  // No C++ exception may cross this exported entry; whatever is thrown below becomes ASFERR_NOMEM
  // and -1.
  try {
    return qvr::asf::call(ctl, req);
  } catch (...) {
    if (ctl != nullptr) qvr::asf::asf_fail(ctl, ASFERR_NOMEM, 0);
    return -1;
  }
}
