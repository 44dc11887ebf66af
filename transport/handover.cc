// Hand-over of associations to a child process: the block writer and its
// bounded reader, the pipes and environment variables of the parent, and
// the re-creation of the associations in the child.
#include "transport/handover.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "runtime/core/cxlib.h"
#include "runtime/wire/reply.h"
#include "transport/driver.h"
#include "transport/socdrv.h"

namespace qvr::asf {
namespace {

// Moves associations from a parent process to its child. The parent packs each one into a block,
// writes the block to a pipe and names the inherited read end in an environment variable, or in a
// text for a single export. The child reads the pipe, checks the block and rebuilds the
// association before it joins the global lists. Writer and Reader are mirror images: a fixed part
// holds offsets, the pieces follow without gaps, and the reader demands them in exactly the order
// they were written. A change to one put function therefore needs the same change in its get
// function.
constexpr int32_t E_BADPARAM = -25563;
constexpr int32_t E_NOASSOC = -25546;
constexpr int32_t E_NOMEM = -406;
constexpr int32_t kMaxCount = 4096;  // entries of a list in one block, far above what fits

// Indexed by the hand-over number: 0 globals, 1 client, 2 server, 3 listener. Number 4, a single
// export, has no variable; al_handover returns its descriptor as text.
const char* const kVarNames[4] = {"ASF_G", "ASF_C", "ASF_S", "ASF_L"};

// ---- writer ----

// Writes into a marbuf; the first failure sticks.
struct Writer {
  // Slots keep raw pointers into this buffer until they are patched, so it must not move while a
  // block is being written.
  marbuf* m;
  bool ok = true;

  unsigned char* take(int32_t n, int32_t* off) {
    // After a failure each further call does nothing, so the put functions can write on and leave
    // the check of ok to asf_putconn.
    if (!ok) return nullptr;
    auto* p = static_cast<unsigned char*>(mar_reserve(m, n, off));
    if (p == nullptr) ok = false;
    return p;
  }
  // A patchable int32 slot.
  int32_t* slot() {
    unsigned char* p = take(4, nullptr);
    if (p == nullptr) return nullptr;
    // All bits set reads as -1, the mark for "no piece", so a slot that is never patched means
    // absent.
    memset(p, 0xff, 4);
    return reinterpret_cast<int32_t*>(p);
  }
  int32_t here() const { return m->used; }
  void word(int32_t v) {
    unsigned char* p = take(4, nullptr);
    if (p != nullptr) memcpy(p, &v, 4);
  }
  void bytes(const void* src, int32_t n) {
    unsigned char* p = take(n, nullptr);
    if (p != nullptr) memcpy(p, src, static_cast<size_t>(n));
  }
  // A text piece: its offset.
  int32_t text(const char* t, int32_t n = -1) {
    if (!ok) return -1;
    // A text is stored as a length word and then its bytes with the terminator: "abc" gives 4 and
    // four bytes. Null gives length 0 and an empty text length 1, so the reader can tell them
    // apart. An explicit n allows data with zero bytes inside.
    size_t len = t == nullptr ? 0 : (n >= 0 ? static_cast<size_t>(n) : strlen(t));
    // Keeps len + 1 and the four bytes of the length word within an int32: at the limit the sum is
    // 0x7ffffff5.
    if (len > 0x7ffffff0u) {
      ok = false;
      return -1;
    }
    int32_t stored = t == nullptr ? 0 : static_cast<int32_t>(len + 1);
    int32_t off = -1;
    unsigned char* p = take(4 + stored, &off);
    if (p == nullptr) return -1;
    memcpy(p, &stored, 4);
    if (stored > 0) {
      memcpy(p + 4, t, len);
      p[4 + len] = '\0';
    }
    return off;
  }
};

// A null slot comes from a write that already failed; ignoring it spares the callers a check.
// memcpy makes no demand on the slot's alignment.
void setw(int32_t* slot, int32_t v) {
  if (slot != nullptr) memcpy(slot, &v, 4);
}

// The offset of the record is patched in before its first byte is written. The texts follow as
// user, password, protocol, cliver, further, which is not the order of their slots; get_svc reads
// them in the same text order.
void put_svc(Writer& w, const sqli::svcrec* s, int32_t* at) {
  if (s == nullptr) {
    setw(at, -1);
    return;
  }
  setw(at, w.here());
  w.bytes(s->service, 12);
  int32_t* ver = w.slot();
  int32_t* fur = w.slot();
  int32_t* pro = w.slot();
  for (int32_t x : s->words) w.word(x);
  w.word(s->login);
  int32_t* usr = w.slot();
  int32_t* pwd = w.slot();
  w.bytes(s->srvkind, 8);
  w.word(s->version);
  w.bytes(s->transport, 8);
  w.word(s->tail);
  w.word(s->last);
  setw(usr, w.text(s->user));
  // The connection is authenticated already: its password stays behind.
  setw(pwd, w.text(nullptr));
  setw(pro, w.text(s->protocol));
  setw(ver, w.text(s->cliver));
  setw(fur, w.text(s->further));
}

void put_dbopen(Writer& w, const dbopenrec* d) {
  w.word(d->kind);
  w.word(d->flags);
  int32_t* s[6];
  // The six slots are reserved together before the first text, so the fixed part stays in one
  // piece.
  for (auto& x : s) x = w.slot();
  const char* t[6] = {d->server, d->database, d->options, d->log, d->grpmember, d->grpname};
  for (int i = 0; i < 6; ++i) setw(s[i], w.text(t[i]));
}

void put_reply(Writer& w, const sqli::replyrec* r) {
  w.word(r->kind);
  int32_t* list = w.slot();
  // The six state bytes are padded with zeros to eight.
  unsigned char st[8] = {0};
  memcpy(st, r->state, 6);
  w.bytes(st, 8);
  w.word(r->error);
  w.word(r->detail);
  w.word(r->done);
  // Messages belong to status replies only; get_reply refuses a count above 0 for the other kind.
  int32_t nmsg = r->kind == sqli::kReplyStatus && r->msgs != nullptr ? r->nmsg : 0;
  w.word(nmsg);
  if (r->kind == sqli::kReplyList && r->list != nullptr) {
    setw(list, w.here());
    int32_t n = r->list->items != nullptr ? r->list->count : 0;
    w.word(n);
    int32_t* arr = w.slot();
    // An empty list is marked by -1 here, and get_reply insists that the count and this mark
    // agree.
    setw(arr, n > 0 ? w.here() : -1);
    int32_t* offs[sqli::kMaxListItems];
    // The array above has a fixed size, so a longer list has to fail before its slots are
    // collected.
    if (n > sqli::kMaxListItems) {
      w.ok = false;
      return;
    }
    for (int32_t i = 0; i < n; ++i) offs[i] = w.slot();
    for (int32_t i = 0; i < n; ++i) setw(offs[i], w.text(r->list->items[i]));
  } else {
    setw(list, -1);
  }
  if (nmsg > 0) {
    if (nmsg > kMaxCount) {
      w.ok = false;
      return;
    }
    auto** slots = static_cast<int32_t**>(calloc(static_cast<size_t>(nmsg), sizeof(int32_t*)));
    if (slots == nullptr) {
      w.ok = false;
      return;
    }
    // The table of entries is completed first and the texts come after it, as get_reply expects.
    for (int32_t i = 0; i < nmsg; ++i) {
      w.word(r->msgs[i].code);
      w.word(r->msgs[i].len);
      slots[i] = w.slot();
    }
    for (int32_t i = 0; i < nmsg; ++i)
      setw(slots[i], w.text(reinterpret_cast<const char*>(r->msgs[i].bytes), r->msgs[i].bytes ? r->msgs[i].len : 0));
    free(slots);
  }
}

void put_carg(Writer& w, const sqli::connarg* a, int32_t* at) {
  if (a == nullptr || a->ptr == nullptr) {
    setw(at, -1);
    return;
  }
  setw(at, w.here());
  w.word(a->kind);
  int32_t* rec = w.slot();
  // The record follows its slot directly, so the slot holds the offset just behind itself.
  setw(rec, w.here());
  if (a->kind == sqli::kArgDbopen) put_dbopen(w, static_cast<const dbopenrec*>(a->ptr));
  else put_reply(w, static_cast<const sqli::replyrec*>(a->ptr));
}

void put_env(Writer& w, const sqli::loginenv* e, int32_t* at) {
  if (e == nullptr) {
    setw(at, -1);
    return;
  }
  setw(at, w.here());
  int32_t n = e->count;
  // A list with a negative count or missing arrays is written as empty here; asf_putconn then
  // fails the whole export with E_BADPARAM.
  bool good = n >= 0 && n <= kMaxCount && (n == 0 || (e->names != nullptr && e->values != nullptr));
  int32_t count = good ? n : 0;
  w.word(count);
  int32_t* na = w.slot();
  int32_t* va = w.slot();
  if (count == 0) return;
  // Holds the name slots first and the value slots after them: for 2 entries, 0 and 1 are names, 2
  // and 3 values. The texts themselves alternate, name then value.
  int32_t** slots = static_cast<int32_t**>(calloc(static_cast<size_t>(count) * 2, sizeof(int32_t*)));
  if (slots == nullptr) {
    w.ok = false;
    return;
  }
  setw(na, w.here());
  for (int32_t i = 0; i < count; ++i) slots[i] = w.slot();
  setw(va, w.here());
  for (int32_t i = 0; i < count; ++i) slots[count + i] = w.slot();
  for (int32_t i = 0; i < count; ++i) {
    setw(slots[i], w.text(e->names[i]));
    setw(slots[count + i], w.text(e->values[i]));
  }
  free(slots);
}

void put_cli(Writer& w, const cliinfo* c) {
  w.word(c->wire.reserved);
  w.word(c->wire.pid);
  w.word(c->wire.spare);
  int32_t* host = w.slot();
  int32_t* comp = w.slot();
  int32_t* cwd = w.slot();
  w.word(c->wire.uid);
  w.word(c->wire.gid);
  w.word(c->peeruid);
  w.word(c->peergid);
  int32_t* peer = w.slot();
  // The texts go out as peer, computer, host, cwd, not in slot order; get_cli has to follow this
  // sequence.
  setw(peer, w.text(c->peeruser));
  setw(comp, w.text(c->wire.computer));
  setw(host, w.text(c->wire.host));
  setw(cwd, w.text(c->wire.cwd));
}

// ---- reader ----

// Reads a block from its current position; every piece must start where the
// block says it does and lie inside what was read.
struct Reader {
  marbuf* m;
  bool ok = true;
  bool nomem = false;

  const unsigned char* take(int32_t n) {
    if (!ok) return nullptr;
    // The check is against the unread rest, written as a subtraction so that a large n from the
    // block cannot overflow a sum.
    if (n < 0 || n > m->size - m->used) {
      ok = false;
      return nullptr;
    }
    auto* p = static_cast<const unsigned char*>(mar_reserve(m, n, nullptr));
    if (p == nullptr) ok = false;
    return p;
  }
  int32_t word() {
    const unsigned char* p = take(4);
    // A failed read gives 0, so a value may steer nothing before ok is checked.
    int32_t v = 0;
    if (p != nullptr) memcpy(&v, p, 4);
    return v;
  }
  void bytes(void* dst, int32_t n) {
    const unsigned char* p = take(n);
    if (p != nullptr) memcpy(dst, p, static_cast<size_t>(n));
    else memset(dst, 0, static_cast<size_t>(n));
  }
  // The piece recorded at off must start here.
  bool at(int32_t off) {
    // Pieces must lie back to back, so an offset that skips, overlaps or points backwards makes
    // the block invalid.
    if (ok && off != m->used) ok = false;
    return ok;
  }
  // A text piece recorded at off: null for length 0 (or a failure).
  char* text(int32_t off, int32_t* lenout = nullptr) {
    if (lenout != nullptr) *lenout = 0;
    if (!at(off)) return nullptr;
    if (m->size - m->used < 4) {
      ok = false;
      return nullptr;
    }
    int32_t stored;
    memcpy(&stored, m->base + m->used, 4);
    // The stored length is checked before it is used in the sum below. With 10 bytes left, the
    // length word takes 4, so a stored length of 6 passes and 7 is refused.
    if (stored < 0 || stored > m->size - m->used - 4) {
      ok = false;
      return nullptr;
    }
    const unsigned char* p = take(4 + stored);
    if (p == nullptr || stored == 0) return nullptr;
    // The last stored byte must be the terminator; otherwise users of the copy would read past its
    // end.
    if (p[4 + stored - 1] != '\0') {
      ok = false;
      return nullptr;
    }
    auto* s = static_cast<char*>(malloc(static_cast<size_t>(stored)));
    if (s == nullptr) {
      ok = false;
      nomem = true;
      return nullptr;
    }
    memcpy(s, p + 4, static_cast<size_t>(stored));
    // The reported length leaves out the terminator, to match the message lengths that get_reply
    // compares.
    if (lenout != nullptr) *lenout = stored - 1;
    return s;
  }
};

sqli::svcrec* get_svc(Reader& r, int32_t off) {
  // Null has two meanings: absent (offset -1, ok still true) or failed (ok false). Callers must
  // look at r.ok, not at the pointer.
  if (off == -1 || !r.at(off)) return nullptr;
  auto* s = static_cast<sqli::svcrec*>(calloc(1, sizeof(sqli::svcrec)));
  if (s == nullptr) {
    r.ok = false;
    r.nomem = true;
    return nullptr;
  }
  r.bytes(s->service, 12);
  // The name is a fixed field of the block and may arrive without a terminator.
  s->service[11] = '\0';
  int32_t ver = r.word(), fur = r.word(), pro = r.word();
  for (int32_t& x : s->words) x = r.word();
  s->login = r.word();
  int32_t usr = r.word(), pwd = r.word();
  r.bytes(s->srvkind, 8);
  s->version = r.word();
  r.bytes(s->transport, 8);
  s->tail = r.word();
  s->last = r.word();
  s->user = r.text(usr);
  s->password = r.text(pwd);
  s->protocol = r.text(pro);
  s->cliver = r.text(ver);
  s->further = r.text(fur);
  // The record began zeroed, so one that was only partly read can be released as it stands.
  if (!r.ok) {
    sqli::free_svcrec(s);
    return nullptr;
  }
  return s;
}

// Returns a partly filled record when a text fails; get_carg checks r.ok afterwards and frees it.
dbopenrec* get_dbopen(Reader& r) {
  auto* d = static_cast<dbopenrec*>(calloc(1, sizeof(dbopenrec)));
  if (d == nullptr) {
    r.ok = false;
    r.nomem = true;
    return nullptr;
  }
  d->kind = r.word();
  d->flags = r.word();
  int32_t o[6];
  for (int32_t& x : o) x = r.word();
  char** t[6] = {&d->server, &d->database, &d->options, &d->log, &d->grpmember, &d->grpname};
  for (int i = 0; i < 6; ++i) *t[i] = r.text(o[i]);
  return d;
}

sqli::replyrec* get_reply(Reader& r) {
  auto* rr = static_cast<sqli::replyrec*>(calloc(1, sizeof(sqli::replyrec)));
  if (rr == nullptr) {
    r.ok = false;
    r.nomem = true;
    return nullptr;
  }
  rr->kind = r.word();
  int32_t list = r.word();
  unsigned char st[8];
  r.bytes(st, 8);
  memcpy(rr->state, st, 6);
  rr->error = r.word();
  rr->detail = r.word();
  rr->done = r.word();
  int32_t nmsg = r.word();
  // The kind decides how the remaining words are understood, so an unknown one is refused before
  // anything is allocated for it.
  if (rr->kind != sqli::kReplyList && rr->kind != sqli::kReplyStatus) r.ok = false;
  if (nmsg < 0 || nmsg > kMaxCount || (nmsg > 0 && rr->kind != sqli::kReplyStatus)) r.ok = false;
  if (r.ok && rr->kind == sqli::kReplyList && list != -1 && r.at(list)) {
    int32_t n = r.word();
    int32_t arr = r.word();
    if (n < 0 || n > sqli::kMaxListItems || (n == 0) != (arr == -1)) r.ok = false;
    if (r.ok) {
      rr->list = static_cast<sqli::strlist*>(calloc(1, sizeof(sqli::strlist)));
      if (rr->list == nullptr) {
        r.ok = false;
        r.nomem = true;
      }
    }
    if (r.ok && n > 0 && r.at(arr)) {
      rr->list->items = static_cast<char**>(calloc(static_cast<size_t>(n), sizeof(char*)));
      if (rr->list->items == nullptr) {
        r.ok = false;
        r.nomem = true;
      } else {
        // The count is set once the array exists. Its entries start as null, so a list that breaks
        // off halfway can still be freed.
        rr->list->count = n;
        int32_t offs[sqli::kMaxListItems];
        for (int32_t i = 0; i < n; ++i) offs[i] = r.word();
        for (int32_t i = 0; i < n && r.ok; ++i) rr->list->items[i] = r.text(offs[i]);
      }
    }
  } else if (rr->kind == sqli::kReplyList && list != -1) {
    r.ok = false;
  }
  if (r.ok && nmsg > 0) {
    rr->msgs = static_cast<sqli::replymsg*>(calloc(static_cast<size_t>(nmsg), sizeof(sqli::replymsg)));
    int32_t* offs = static_cast<int32_t*>(calloc(static_cast<size_t>(nmsg), sizeof(int32_t)));
    if (rr->msgs == nullptr || offs == nullptr) {
      r.ok = false;
      r.nomem = true;
    } else {
      rr->nmsg = nmsg;
      for (int32_t i = 0; i < nmsg; ++i) {
        rr->msgs[i].code = r.word();
        rr->msgs[i].len = r.word();
        offs[i] = r.word();
      }
      // The loop stops at the first bad text; the entries behind it keep their null pointers.
      for (int32_t i = 0; i < nmsg && r.ok; ++i) {
        int32_t got = 0;
        char* t = r.text(offs[i], &got);
        // The entry's length must be what its text holds.
        if (r.ok && (t == nullptr ? rr->msgs[i].len != 0 : got != rr->msgs[i].len)) r.ok = false;
        rr->msgs[i].bytes = reinterpret_cast<unsigned char*>(t);
        if (t == nullptr) rr->msgs[i].len = 0;
      }
    }
    free(offs);
  }
  return rr;
}

sqli::connarg* get_carg(Reader& r, int32_t off, int32_t assockind) {
  if (off == -1 || !r.at(off)) return nullptr;
  int32_t kind = r.word();
  int32_t rec = r.word();
  // The argument depends on the association: a client carries the reply it got, a server or
  // listener the database open request. A block with the other kind is refused.
  int16_t want = assockind == KIND_CLIENT ? sqli::kArgReply : sqli::kArgDbopen;
  if (!r.ok || kind != want || rec == -1 || !r.at(rec)) {
    r.ok = false;
    return nullptr;
  }
  auto* a = static_cast<sqli::connarg*>(calloc(1, sizeof(sqli::connarg)));
  if (a == nullptr) {
    r.ok = false;
    r.nomem = true;
    return nullptr;
  }
  a->kind = static_cast<int16_t>(kind);
  if (kind == sqli::kArgDbopen) a->ptr = get_dbopen(r);
  else a->ptr = get_reply(r);
  if (!r.ok) {
    sqli::free_connarg(a);
    return nullptr;
  }
  return a;
}

sqli::loginenv* get_env(Reader& r, int32_t off) {
  if (off == -1 || !r.at(off)) return nullptr;
  int32_t n = r.word();
  int32_t na = r.word();
  int32_t va = r.word();
  // Mirrors put_env: with count 0 both offsets stay at -1, with entries both must be present. A
  // mixture marks a damaged block.
  if (!r.ok || n < 0 || n > kMaxCount || (n == 0 && (na != -1 || va != -1)) || (n > 0 && (na == -1 || va == -1))) {
    r.ok = false;
    return nullptr;
  }
  auto* e = static_cast<sqli::loginenv*>(calloc(1, sizeof(sqli::loginenv)));
  if (e == nullptr) {
    r.ok = false;
    r.nomem = true;
    return nullptr;
  }
  if (n == 0) return e;
  e->names = static_cast<char**>(calloc(static_cast<size_t>(n), sizeof(char*)));
  e->values = static_cast<char**>(calloc(static_cast<size_t>(n), sizeof(char*)));
  int32_t* offs = static_cast<int32_t*>(calloc(static_cast<size_t>(n) * 2, sizeof(int32_t)));
  if (e->names == nullptr || e->values == nullptr || offs == nullptr) {
    r.ok = false;
    r.nomem = true;
  } else {
    e->count = n;
    // The name offsets and the value offsets are two separate pieces, so each has to start where
    // its own word says.
    if (r.at(na))
      for (int32_t i = 0; i < n; ++i) offs[i] = r.word();
    if (r.at(va))
      for (int32_t i = 0; i < n; ++i) offs[n + i] = r.word();
    for (int32_t i = 0; i < n && r.ok; ++i) {
      e->names[i] = r.text(offs[i]);
      e->values[i] = r.text(offs[n + i]);
      if (r.ok && e->names[i] == nullptr) r.ok = false;  // an entry always has a name
    }
  }
  free(offs);
  if (!r.ok) {
    sqli::free_loginenv(e);
    return nullptr;
  }
  return e;
}

// Moves a text read from the block to the transport's own heap.
char* to_cx(Reader& r, char* t) {
  // Reader texts come from malloc, while cm_freecli releases the client texts, so each one is
  // copied to the transport's heap and the original freed. On failure the reader is marked out of
  // memory.
  if (t == nullptr) return nullptr;
  char* c = asf_strdup(0, t);
  free(t);
  if (c == nullptr) {
    r.ok = false;
    r.nomem = true;
  }
  return c;
}

void get_cli(Reader& r, cliinfo* c) {
  c->wire.reserved = r.word();
  c->wire.pid = r.word();
  c->wire.spare = r.word();
  int32_t host = r.word(), comp = r.word(), cwd = r.word();
  c->wire.uid = r.word();
  c->wire.gid = r.word();
  c->peeruid = r.word();
  c->peergid = r.word();
  int32_t peer = r.word();
  // The client information's texts come from the transport's own heap.
  c->peeruser = to_cx(r, r.text(peer));
  c->wire.computer = to_cx(r, r.text(comp));
  c->wire.host = to_cx(r, r.text(host));
  c->wire.cwd = to_cx(r, r.text(cwd));
}

// Copies the value in this machine's byte order; hov_getrec reads it back the same way.
void put_le32(unsigned char* p, int32_t v) { memcpy(p, &v, 4); }

// ---- pipes ----

int close_retry(int fd) {
  int rc;
  while ((rc = close(fd)) != 0 && errno == EINTR) {
  }
  return rc;
}

// Writes data into a new pipe and returns its read end (close-on-exec
// cleared, so the child inherits it), or -1.
int pipe_with(const void* data, int32_t len) {
  int fds[2];
  int rc;
  // Both ends start close-on-exec, so the write end does not pass to a child. The read end loses
  // the flag only after all data has been written.
  while ((rc = pipe2(fds, O_CLOEXEC)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return -1;
  const auto* p = static_cast<const unsigned char*>(data);
  int32_t left = len;
  bool ok = true;
  // Nobody reads the pipe yet, so the data has to fit into the pipe's own buffer; a longer block
  // would wait in write. Short writes and signals just continue the loop.
  while (left > 0) {
    ssize_t n = write(fds[1], p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<int32_t>(n);
  }
  // The reader sees the end of the data only when no write end is open any more.
  if (close_retry(fds[1]) != 0) ok = false;
  if (ok && fcntl(fds[0], F_SETFD, 0) != 0) ok = false;
  if (!ok) {
    close_retry(fds[0]);
    return -1;
  }
  return fds[0];
}

// Reads everything up to cap bytes from a pipe named by the text of a
// variable: the byte count, or -1 when the descriptor is not a pipe or the
// read fails. The descriptor is closed.
int32_t read_pipe(int fd, unsigned char* buf, int32_t cap, bool* more) {
  *more = false;
  struct stat st;
  // The number comes from an environment variable, so it is first checked to be a pipe. A
  // descriptor of another type is neither read nor closed here.
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  int32_t got = 0;
  bool ok = true;
  while (got < cap) {
    ssize_t n = read(fd, buf + got, static_cast<size_t>(cap - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    got += static_cast<int32_t>(n);
  }
  // A full buffer does not show whether the data ended there, so one more byte is tried: with a
  // cap of 28, a 29th byte sets *more and the callers refuse the block.
  if (ok && got == cap) {
    unsigned char extra;
    ssize_t n;
    while ((n = read(fd, &extra, 1)) < 0 && errno == EINTR) {
    }
    if (n > 0) *more = true;
  }
  if (close_retry(fd) != 0) ok = false;
  return ok ? got : -1;
}

// The descriptor a variable names: -1 when unset, empty or not a number.
int var_fd(const char* name, bool* set) {
  const char* v = getenv(name);
  *set = v != nullptr && v[0] != '\0';
  if (!*set) return -1;
  char* end = nullptr;
  errno = 0;
  long fd = strtol(v, &end, 10);
  // With *set true, -1 means a malformed value. The import functions report that as HOV_FAIL,
  // while an unset or empty variable means that nothing was handed over.
  if (errno != 0 || end == v || *end != '\0' || fd < 0 || fd > 0x7fffffff) return -1;
  return static_cast<int>(fd);
}

int set_var(int index, int fd) {
  char text[16];
  snprintf(text, sizeof text, "%d", fd);
  return setenv(kVarNames[index], text, 1);
}

// The pipe's read end stays open in this process on success, because the child inherits it from
// here. Each failure after the pipe was made closes it again.
int al_handover(int index, const void* data, int32_t len, char* text, int textlen, asfctl* ctl) {
  int fd = pipe_with(data, len);
  if (fd < 0) return asf_fail(ctl, HOV_FAIL, errno);
  if (index == 4) {
    ascrec* rec = asf_lookup(ctl->ascid);
    if (!asf_valid(rec)) {
      close_retry(fd);
      return asf_fail(ctl, E_NOASSOC, 0);
    }
    // A single export has no variable, so the descriptor is remembered in the association and
    // given to the caller as decimal text.
    rec->body->hovfd = fd;
    rec->body->hovflag = 1;
    snprintf(text, static_cast<size_t>(textlen), "%d", fd);
    return 0;
  }
  if (set_var(index, fd) != 0) {
    close_retry(fd);
    return asf_fail(ctl, HOV_FAIL, errno);
  }
  return 0;
}

// The connection's descriptor, to be inherited by the child.
void keep_for_child(ascrec* rec) {
  if (rec->inst == nullptr || rec->inst->handle == nullptr) return;
  // The handle is a sockrec only for TCP, so the cast below depends on this test.
  if (rec->inst->protonum != PROTO_TCP) return;
  int fd = static_cast<sockrec*>(rec->inst->handle)->sock;
  if (fd >= 0) fcntl(fd, F_SETFD, 0);
}

// Takes no lock itself; al_exportlist calls it with listmtx held.
ascrec* list_head(int32_t kind) {
  asfglobal* g = asf_globals();
  if (g == nullptr) return nullptr;
  switch (kind) {
    case KIND_CLIENT: return g->clients;
    case KIND_SERVER: return g->servers;
    case KIND_LISTEN: return g->listeners;
    default: return nullptr;
  }
}

struct Block {
  unsigned char* buf = nullptr;
  marbuf* m = nullptr;
  ~Block() {
    // The marbuf was built over buf, so it goes first. The wipe covers HOV_BLOCKSIZE bytes, so buf
    // must always be allocated with that size, even for a shorter block.
    if (m != nullptr) mar_free(m);
    if (buf != nullptr) {
      explicit_bzero(buf, HOV_BLOCKSIZE);
      cx_free(buf);
    }
  }
};

// Builds the block of rec into b: 0, or -1 with the status in ctl.
int build_block(asfctl* ctl, ascrec* rec, Block& b) {
  // The block starts with a 28-byte head: its own length, the state, 16 name bytes and the first
  // two bytes of the caller's area. The connection part follows.
  b.buf = static_cast<unsigned char*>(cx_calloc(1, HOV_BLOCKSIZE));
  if (b.buf == nullptr) return asf_fail(ctl, E_NOMEM, ENOMEM);
  b.m = mar_new(0, 0, b.buf, HOV_BLOCKSIZE);
  if (b.m == nullptr) return asf_fail(ctl, E_NOMEM, ENOMEM);
  auto* h = static_cast<unsigned char*>(mar_reserve(b.m, 28, nullptr));
  if (h == nullptr) return asf_fail(ctl, E_NOMEM, ENOMEM);
  put_le32(h, 28);
  put_le32(h + 4, rec->body->state);
  memcpy(h + 8, rec->body->rsvname, 16);
  unsigned char* area = rec->body->area;
  h[24] = area != nullptr ? area[0] : 0;
  h[25] = area != nullptr ? area[1] : 0;
  // cm_export finds the association through ctl->ascid, so the id is swapped for the call and put
  // back whether or not it succeeded.
  void* saved = ctl->ascid;
  ctl->ascid = rec->handle;
  int rc = cm_export(ctl, b.m);
  ctl->ascid = saved;
  if (rc != 0) return -1;
  return 0;
}

int export_rec(asfctl* ctl, ascrec* rec, int index, char* text, int textlen) {
  Block b;
  if (build_block(ctl, rec, b) != 0) return -1;
  void* saved = ctl->ascid;
  ctl->ascid = rec->handle;
  int rc = al_handover(index, b.buf, b.m->used, text, textlen, ctl);
  ctl->ascid = saved;
  if (rc != 0) return -1;
  // Done last, so a failed export leaves the socket's close-on-exec flag unchanged.
  keep_for_child(rec);
  return 0;
}

}  // namespace

// ---- public ----

void hov_freeconn(hovconn* c) {
  if (c == nullptr) return;
  sqli::free_svcrec(c->svc);
  sqli::free_connarg(c->carg);
  sqli::free_loginenv(c->env);
  cm_freecli(&c->cli);
  // Cleared so that a second call does not free the same records again.
  c->svc = nullptr;
  c->carg = nullptr;
  c->env = nullptr;
}

int asf_putconn(marbuf* m, hovconn* c, int32_t* code) {
  *code = 0;
  if (c == nullptr || (c->kind != KIND_CLIENT && c->kind != KIND_SERVER && c->kind != KIND_LISTEN)) {
    *code = E_BADPARAM;
    return -1;
  }
  Writer w{m};
  int32_t* svc = w.slot();
  int32_t* carg = w.slot();
  // A client has no environment slot at all; asf_getconn uses -1 for it without reading a word.
  int32_t* env = c->kind == KIND_CLIENT ? nullptr : w.slot();
  put_svc(w, c->svc, svc);
  put_carg(w, c->carg, carg);
  bool badenv = false;
  if (c->kind != KIND_CLIENT) {
    const sqli::loginenv* e = c->env;
    badenv = e != nullptr && (e->count < 0 || (e->count > 0 && (e->names == nullptr || e->values == nullptr)));
    put_env(w, e, env);
  }
  // The client information is always present and needs no offset: it starts where the pieces
  // before it end.
  put_cli(w, &c->cli);
  // Any failed write is reported as a lack of memory, including a block that has no room left.
  if (!w.ok) {
    *code = E_NOMEM;
    return -1;
  }
  if (badenv) {
    *code = E_BADPARAM;
    return -1;
  }
  return 0;
}

int asf_getconn(marbuf* m, int32_t kind, hovconn* c, int32_t* code) {
  *code = 0;
  if (c == nullptr || (kind != KIND_CLIENT && kind != KIND_SERVER && kind != KIND_LISTEN)) {
    *code = E_BADPARAM;
    return -1;
  }
  // Cleared first, so hov_freeconn can release whatever was read when a later piece fails.
  memset(c, 0, sizeof *c);
  c->kind = kind;
  Reader r{m};
  int32_t svc = r.word();
  int32_t carg = r.word();
  int32_t env = kind == KIND_CLIENT ? -1 : r.word();
  c->svc = get_svc(r, svc);
  if (r.ok) c->carg = get_carg(r, carg, kind);
  if (r.ok) c->env = get_env(r, env);
  if (r.ok) get_cli(r, &c->cli);
  if (!r.ok) {
    hov_freeconn(c);
    *code = r.nomem ? E_NOMEM : HOV_FAIL;
    return -1;
  }
  return 0;
}

// Needs at least the 28 bytes of the head, and the first word must hold that same number. The
// connection part behind it is not looked at.
int hov_getrec(const unsigned char* data, int32_t len, hovrec* out) {
  if (data == nullptr || len < 28 || out == nullptr) return -1;
  int32_t first;
  memcpy(&first, data, 4);
  if (first != 28) return -1;
  memcpy(&out->state, data + 4, 4);
  memcpy(out->names, data + 8, 16);
  out->area[0] = data[24];
  out->area[1] = data[25];
  out->used = first;
  return 0;
}

int hov_getglobal(const unsigned char* data, int32_t len, int32_t words[7]) {
  // Unlike an association's block, this one must have exactly the expected length, and its first
  // word must repeat it.
  if (data == nullptr || len != HOV_GLOBALSIZE) return -1;
  memcpy(words, data, HOV_GLOBALSIZE);
  return words[0] == HOV_GLOBALSIZE ? 0 : -1;
}

int cm_export(asfctl* ctl, marbuf* m) {
  ascrec* rec = asf_lookup(ctl->ascid);
  if (!asf_valid(rec)) return asf_fail(ctl, E_NOASSOC, 0);
  alassoc* b = rec->body;
  // Borrows the association's records without copying them, so c is not released here.
  hovconn c{};
  c.kind = b->kind;
  c.svc = static_cast<sqli::svcrec*>(b->svc);
  c.carg = static_cast<sqli::connarg*>(b->carg);
  c.env = static_cast<sqli::loginenv*>(b->env);
  // An association the connection manager never worked on has no client
  // information: it travels as unknown.
  if (b->cli != nullptr) {
    c.cli = *static_cast<cliinfo*>(b->cli);
  } else {
    c.cli.wire.pid = c.cli.wire.spare = c.cli.wire.uid = c.cli.wire.gid = -1;
    c.cli.peeruid = c.cli.peergid = -1;
  }
  int32_t code;
  if (asf_putconn(m, &c, &code) != 0) return asf_fail(ctl, code, 0);
  const cm_services* s = cm_get_services();
  if ((s->exportfn != nullptr ? s->exportfn(ctl, m) : drv_export(ctl, m)) == 0) return 0;
  // A driver that cannot hand its connection over (the pipe driver) reports
  // no code of its own.
  if (ctl->asfcode >= -1) asf_fail(ctl, HOV_FAIL, ctl->oserr);
  return -1;
}

int cm_import(asfctl* ctl, marbuf* m) {
  ascrec* rec = asf_lookup(ctl->ascid);
  if (!asf_valid(rec)) return asf_fail(ctl, E_NOASSOC, 0);
  alassoc* b = rec->body;
  hovconn c{};
  int32_t code;
  if (asf_getconn(m, b->kind, &c, &code) != 0) return asf_fail(ctl, code, 0);
  // From here the association owns the records. c still points at them, so it may be released only
  // if these fields are cleared as well.
  b->svc = c.svc;
  b->carg = c.carg;
  b->env = c.env;
  cliinfo* ci = cm_assoccli(rec);
  if (ci == nullptr) {
    hov_freeconn(&c);
    b->svc = b->carg = b->env = nullptr;
    return asf_fail(ctl, E_NOMEM, ENOMEM);
  }
  // The old texts are freed before the assignment overwrites their pointers; the new ones then
  // belong to ci.
  cm_freecli(ci);
  *ci = c.cli;
  const cm_services* s = cm_get_services();
  int rc;
  if (s->importfn != nullptr) {
    rc = s->importfn(ctl, m);
  } else {
    // Without a protocol family the driver's part follows directly.
    if (rec->work == nullptr && asf_attachdrv(ctl, 0, "raw", "hov") != 0) return -1;
    rc = drv_import(ctl, m);
  }
  // The records already hang on the association, so nothing is freed here; al_importlist releases
  // the association after a failure.
  if (rc != 0) {
    // A driver part that names no known protocol or no socket is a bad
    // block like any other.
    if (ctl->asfcode >= -1) asf_fail(ctl, HOV_FAIL, ctl->oserr);
    return -1;
  }
  return 0;
}

int al_exportglobals(asfctl* ctl) {
  asfglobal* g = asf_globals();
  if (g == nullptr) return asf_fail(ctl, E_NOASSOC, 0);
  unsigned char rec[HOV_GLOBALSIZE];
  // Seven words led by the block's own size. al_importglobals takes them back by position, so the
  // order must stay the same on both sides.
  int32_t w[7] = {HOV_GLOBALSIZE, g->cv1[0], g->cv1[1], g->terminated, g->cv2, g->cv3, 0};
  memcpy(rec, w, sizeof rec);
  return al_handover(0, rec, HOV_GLOBALSIZE, nullptr, 0, ctl);
}

int al_exportlist(int32_t kind, asfctl* ctl) {
  asfglobal* g = asf_globals();
  if (g == nullptr) return asf_fail(ctl, E_NOASSOC, 0);
  ascrec* head;
  {
    // The lock covers the choice and the checks only; it is given up before the block is built and
    // written.
    std::lock_guard<ProcessLock> lk(g->listmtx);
    head = list_head(kind);
    if (head == nullptr) return 0;
    if (!asf_valid(head)) return asf_fail(ctl, E_NOASSOC, 0);
    // A variable can name one pipe, and a pipe carries one association, so a list with two or more
    // entries is refused with HOV_NOTALONE.
    if (head->body->next != nullptr) return asf_fail(ctl, HOV_NOTALONE, 0);
  }
  int index = kind == KIND_CLIENT ? 1 : kind == KIND_SERVER ? 2 : 3;
  if (export_rec(ctl, head, index, nullptr, 0) != 0) return -1;
  asfreq r;
  asf_reqsize(ASF_ABORT, &r);
  // The parent's own copy is dropped with a separate control block, so the caller's ctl keeps the
  // status of the export.
  asfctl c{};
  c.ascid = head->handle;
  c.flags = ASF_SYNC;
  c.timeout = -1;
  c.asyncfunc = nullptr;
  al_discard(&c, head, &r);
  head->body->state = 8;
  asf_freerec(head);
  return 0;
}

// Stops at the first failure, and lists exported before it are already gone from this process. The
// import uses another order, which is fine because each kind has its own variable.
int al_exportall(asfctl* ctl) {
  if (al_exportglobals(ctl) != 0) return -1;
  if (al_exportlist(KIND_SERVER, ctl) != 0) return -1;
  if (al_exportlist(KIND_CLIENT, ctl) != 0) return -1;
  return al_exportlist(KIND_LISTEN, ctl);
}

int asf_exportone(asfctl* ctl, char* out, int outlen) {
  // Twelve bytes hold the longest descriptor text: 2147483647 has 10 digits and needs one byte
  // more for the terminator.
  if (out == nullptr || outlen < 12) return asf_fail(ctl, E_BADPARAM, 0);
  ascrec* rec = asf_lookup(ctl->ascid);
  if (!asf_valid(rec)) return asf_fail(ctl, E_NOASSOC, 0);
  // Both neighbours must be missing, so the association has to be alone in its list. Unlike
  // al_exportlist, this export keeps the parent's record.
  if (rec->body->next != nullptr || rec->body->prev != nullptr) return asf_fail(ctl, HOV_NOTALONE, 0);
  ctl->asyncfunc = nullptr;
  return export_rec(ctl, rec, 4, out, outlen);
}

int al_importglobals(asfctl* ctl) {
  bool set;
  int fd = var_fd(kVarNames[0], &set);
  if (!set) return 0;
  // Removed before the descriptor is used, so a second import finds nothing and later children do
  // not inherit a stale number.
  unsetenv(kVarNames[0]);
  if (fd < 0) return asf_fail(ctl, HOV_FAIL, EBADF);
  unsigned char buf[HOV_GLOBALSIZE];
  bool more;
  int32_t got = read_pipe(fd, buf, HOV_GLOBALSIZE, &more);
  int32_t w[7];
  // The whole record is checked before the first global is changed, so a bad one leaves the
  // globals alone.
  if (got < 0 || more || hov_getglobal(buf, got, w) != 0) return asf_fail(ctl, HOV_FAIL, 0);
  asfglobal* g = asf_globals();
  if (g == nullptr) return asf_fail(ctl, E_NOASSOC, 0);
  g->cv1[0] = w[1];
  g->cv1[1] = w[2];
  g->terminated = w[3];
  g->cv2 = w[4];
  g->cv3 = w[5];
  return 0;
}

int al_importlist(int32_t kind, asfctl* ctl, asfp_init* p) {
  int index = kind == KIND_CLIENT ? 1 : kind == KIND_SERVER ? 2 : 3;
  void* area = kind == KIND_CLIENT ? p->cliarea : kind == KIND_SERVER ? p->srvarea : p->lsnarea;
  void** idout = kind == KIND_CLIENT ? &p->cliid : kind == KIND_SERVER ? &p->srvid : &p->lsnid;
  // Without an area the caller does not want this kind. The variable is then left set and its pipe
  // unread.
  if (area == nullptr) return 0;
  bool set;
  int fd = var_fd(kVarNames[index], &set);
  if (!set) return 0;
  unsetenv(kVarNames[index]);
  if (fd < 0) return asf_fail(ctl, HOV_FAIL, EBADF);
  Block b;
  b.buf = static_cast<unsigned char*>(cx_calloc(1, HOV_BLOCKSIZE));
  if (b.buf == nullptr) {
    // read_pipe has not run yet, so the descriptor has to be closed here.
    close_retry(fd);
    return asf_fail(ctl, E_NOMEM, ENOMEM);
  }
  bool more;
  int32_t got = read_pipe(fd, b.buf, HOV_BLOCKSIZE, &more);
  hovrec hr;
  if (got < 0 || more || hov_getrec(b.buf, got, &hr) != 0) return asf_fail(ctl, HOV_FAIL, 0);
  // The buffer is limited to the bytes received, so the reader's bounds checks stop at the real
  // end of the data instead of the block size. The reserve below skips the head that hov_getrec
  // has read.
  b.m = mar_new(0, 0, b.buf, got);
  if (b.m == nullptr || mar_reserve(b.m, 28, nullptr) == nullptr) return asf_fail(ctl, E_NOMEM, ENOMEM);
  auto* uarea = static_cast<unsigned char*>(area);
  ascrec* rec = asf_newrec(ctl, kind, uarea);
  if (rec == nullptr) return asf_fail(ctl, HOV_FAIL, 0);
  alassoc* body = rec->body;
  body->kind = kind;
  // Links to other associations mean nothing in a new process and are not part of the block.
  body->prev = body->next = body->parent = body->childhead = nullptr;
  body->childcount = 0;
  body->area = uarea;
  rec->area = uarea;
  body->state = hr.state;
  memcpy(body->rsvname, hr.names, 16);
  uarea[0] = hr.area[0];
  uarea[1] = hr.area[1];
  void* saved = ctl->ascid;
  ctl->ascid = rec->handle;
  ctl->asyncfunc = nullptr;
  int rc = cm_import(ctl, b.m);
  ctl->ascid = saved;
  if (rc != 0) {
    // A separate control block keeps the import's error in ctl. The record is in no list yet, so
    // releasing and freeing it is enough.
    asfctl c{};
    c.ascid = rec->handle;
    c.flags = ASF_SYNC;
    cm_release(&c, rec, ASF_ABORT, nullptr);
    asf_freerec(rec);
    return -1;
  }
  asfglobal* g = asf_globals();
  {
    // The association joins the head of its list only after a complete import, so other users of
    // the list never meet a half-built one.
    std::lock_guard<ProcessLock> lk(g->listmtx);
    ascrec** head = kind == KIND_CLIENT ? &g->clients : kind == KIND_SERVER ? &g->servers : &g->listeners;
    int32_t* count = kind == KIND_CLIENT ? &g->nclients : kind == KIND_SERVER ? &g->nservers : &g->nlisteners;
    body->prev = nullptr;
    body->next = *head;
    if (*head != nullptr) (*head)->body->prev = rec;
    *head = rec;
    ++*count;
  }
  *idout = rec->handle;
  return 0;
}

// The globals come first. A kind that was not handed over counts as success, so a process started
// without a hand-over passes through unchanged.
int al_importall(asfctl* ctl, asfp_init* p) {
  if (al_importglobals(ctl) != 0) return -1;
  if (al_importlist(KIND_LISTEN, ctl, p) != 0) return -1;
  if (al_importlist(KIND_SERVER, ctl, p) != 0) return -1;
  return al_importlist(KIND_CLIENT, ctl, p);
}

}  // namespace qvr::asf
