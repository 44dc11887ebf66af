// Association records and the table of handles that names them, the driver
// work area, the four buffer slots, and the marshalling buffer in which
// association state is flattened.
#include <errno.h>
#include <string.h>

#include <mutex>

#include <new>

#include "runtime/core/cxlib.h"
#include "transport/asfint.h"
#include "runtime/core/fieldcopy.h"

namespace qvr::asf {
namespace {

// The handle table. A handle is (generation << 32) | (index + 1); freeing a
// record bumps its entry's generation, so an old handle never names a record
// again. Neither 0 nor all ones is ever a handle.
struct HandleEntry {
  ascrec* rec;
  uint32_t gen;
};
// Guards the table pointer, its size and its entries. Growing may move the table, so no reference
// to an entry may outlive the lock.
ProcessLock handle_lock{kRankAsfHandles, false};
HandleEntry* handles = nullptr;
uint32_t nhandles = 0;

// The +1 keeps the low half nonzero: index 0 with generation 1 gives 0x100000001.
void* make_handle(uint32_t idx, uint32_t gen) {
  return reinterpret_cast<void*>((static_cast<uintptr_t>(gen) << 32) | (idx + 1));
}

// Puts rec into a free entry: its handle, or null when memory is short.
void* handle_add(ascrec* rec) {
  std::lock_guard<ProcessLock> g(handle_lock);
  uint32_t i = 0;
  while (i < nhandles && handles[i].rec != nullptr) ++i;
  if (i == nhandles) {
    uint32_t n = nhandles == 0 ? 16 : nhandles * 2;
    // The table doubles from 16 entries up to exactly 1 << 24; once that is full, n would be 1 <<
    // 25 and the add is refused.
    if (n > (1u << 24)) return nullptr;
    auto* t = static_cast<HandleEntry*>(cx_realloc(handles, n * sizeof(HandleEntry)));
    if (t == nullptr) return nullptr;
    // Only the new entries start at generation 1; the older ones keep theirs, which live handles
    // depend on.
    for (uint32_t k = nhandles; k < n; ++k) t[k] = HandleEntry{nullptr, 1};
    handles = t;
    nhandles = n;
  }
  handles[i].rec = rec;
  return make_handle(i, handles[i].gen);
}

void handle_remove(void* h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  uint32_t idx = static_cast<uint32_t>(v & 0xffffffffu) - 1;
  std::lock_guard<ProcessLock> g(handle_lock);
  if (idx >= nhandles) return;
  handles[idx].rec = nullptr;
  // The values 0 and 0xffffffff are skipped: after 0xfffffffe the generation goes back to 1.
  uint32_t gen = handles[idx].gen + 1;
  handles[idx].gen = (gen == 0 || gen == 0xffffffffu) ? 1 : gen;
}

// Pads with zeros so that keys can be compared whole with memcmp. max must not exceed 8: with 8 a
// long name fills dst without a terminator, with 7 the last byte stays zero.
void copy_key(char dst[8], const char* src, size_t max) {
  memset(dst, 0, 8);
  if (src == nullptr) return;
  size_t n = strnlen(src, max);
  memcpy(dst, src, n);
}

}  // namespace

// Returns -1 on every path, so callers can return its result directly. A null text leaves errstr
// as it was.
int asf_fail(asfctl* ctl, int32_t code, int32_t oserr, const char* text) {
  if (ctl == nullptr) return -1;
  ctl->asfcode = code;
  ctl->oserr = oserr;
  if (text != nullptr) qvr::copy_field(ctl->errstr, sizeof ctl->errstr, text);
  return -1;
}

ascrec* asf_lookup(const void* handle) {
  uintptr_t v = reinterpret_cast<uintptr_t>(handle);
  if (v == 0 || v == ~static_cast<uintptr_t>(0)) return nullptr;
  uint32_t low = static_cast<uint32_t>(v & 0xffffffffu);
  uint32_t gen = static_cast<uint32_t>(v >> 32);
  if (low == 0) return nullptr;
  std::lock_guard<ProcessLock> g(handle_lock);
  if (low - 1 >= nhandles) return nullptr;
  const HandleEntry& e = handles[low - 1];
  // The order of the tests matters: an empty entry or an old generation is turned down before the
  // record's memory is read.
  if (e.rec == nullptr || e.gen != gen || e.rec->magic1 != kMagicFirst) return nullptr;
  return e.rec;
}

bool asf_valid(const ascrec* rec) { return rec != nullptr && rec->magic2 == kMagicLast; }

ascrec* asf_newrec(asfctl* ctl, int32_t kind, unsigned char* area) {
  void* mem = cx_calloc(1, sizeof(ascrec));
  if (mem == nullptr) {
    asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
    return nullptr;
  }
  ascrec* rec = new (mem) ascrec();
  rec->magic1 = kMagicFirst;
  rec->magic2 = kMagicLast;
  rec->kind = kind;
  rec->area = area;
  rec->body = &rec->bodymem;
  rec->hdroff = kHeaderOffset;
  // The handle is made after the magic words and fields are set, because from here on asf_lookup
  // in another thread can find the record, and it tests magic1.
  rec->handle = handle_add(rec);
  if (rec->handle == nullptr) {
    rec->~ascrec();
    cx_free(mem);
    asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
    return nullptr;
  }
  if (ctl != nullptr) {
    ctl->asfcode = 0;
    ctl->oserr = 0;
  }
  return rec;
}

int asf_freerec(ascrec* rec) {
  if (rec == nullptr || rec->magic1 != kMagicFirst) return -1;
  // The handle goes first, so that no new lookup finds the record while it is taken apart. The
  // detach comes before the magic words are cleared, since asf_detachdrv turns down a record
  // without magic2; if it fails, the record is freed all the same and only the result changes.
  handle_remove(rec->handle);
  int rc = 0;
  if (rec->work != nullptr && asf_detachdrv(rec) != 0) rc = -1;
  rec->kind = 0;
  rec->magic1 = 0;
  rec->magic2 = 0;
  rec->~ascrec();
  cx_free(rec);
  return rc;
}

int asf_hovsize(const ascrec* rec) { return asf_valid(rec) ? 2056 : -1; }

int asf_kind(const ascrec* rec, unsigned char** area) {
  if (!asf_valid(rec)) return -1;
  if (area != nullptr) *area = rec->area;
  return rec->kind;
}

// The copy belongs to the caller. Null means either a null text or no memory, so a caller that
// must tell them apart has to test text itself.
char* asf_strdup(int /*pool*/, const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text) + 1;
  char* p = static_cast<char*>(cx_malloc(n));
  if (p != nullptr) memcpy(p, text, n);
  return p;
}

int asf_attachdrv(asfctl* ctl, int replace, const char* kind, const char* transport) {
  ascrec* rec = asf_lookup(ctl->ascid);
  if (!asf_valid(rec)) return asf_fail(ctl, ASFERR_NOASSOC, 0);
  if (rec->work != nullptr) {
    if (!replace) return asf_fail(ctl, -1, ctl->oserr);
    char k[8], t[8];
    copy_key(k, kind, 8);
    copy_key(t, transport, 7);
    // The same kind and transport keep the work area and only empty the four slots. Another pair
    // is detached and built anew; if that allocation fails, the record is left without a driver.
    if (memcmp(k, rec->kindkey, 8) == 0 && memcmp(t, rec->transport, 8) == 0) {
      rec->rcvbuf = rec->sndbuf = rec->urgrcv = rec->urgsnd = nullptr;
      return 0;
    }
    if (asf_detachdrv(rec) != 0) return asf_fail(ctl, ASFERR_NOASSOC, 0);
  }
  auto* w = static_cast<drvwork*>(cx_calloc(1, sizeof(drvwork)));
  if (w == nullptr) return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
  rec->work = w;
  rec->drv = &w->drv;
  w->drv.inst.rec = rec;
  w->drv.inst.bufsize = kDefaultBufSize;
  rec->rcvbuf = rec->sndbuf = rec->urgrcv = rec->urgsnd = nullptr;
  copy_key(rec->kindkey, kind, 8);
  copy_key(rec->transport, transport, 7);
  rec->hdroff = kHeaderOffset;
  rec->drvflag = 16;
  return 0;
}

int asf_detachdrv(ascrec* rec) {
  if (!asf_valid(rec) || rec->work == nullptr) return -1;
  cx_free(rec->work);
  rec->work = nullptr;
  rec->drv = nullptr;
  rec->inst = nullptr;
  rec->ops = nullptr;
  memset(rec->kindkey, 0, 8);
  memset(rec->transport, 0, 8);
  rec->drvflag = 0;
  return 0;
}

int asf_setbuf(ascrec* rec, int flags, rscbufctl* buf) {
  if (!asf_valid(rec) || buf == nullptr) return -1;
  rscbufctl** slot;
  if (flags & BUF_SEND) {
    // Send data starts past the offset: with lbuff 4096 and p_offset 64, p is buff + 64 and size
    // is 4032. A receive buffer is stored as it came.
    buf->p = buf->buff + buf->p_offset;
    buf->size = buf->lbuff - buf->p_offset;
    slot = (flags & BUF_URGENT) ? &rec->urgsnd : &rec->sndbuf;
  } else if (flags & BUF_RECV) {
    slot = (flags & BUF_URGENT) ? &rec->urgrcv : &rec->rcvbuf;
  } else {
    return -1;
  }
  if (*slot != nullptr) return -1;
  *slot = buf;
  return 0;
}

int asf_getbuf(ascrec* rec, int flags, rscbufctl** out) {
  if (!asf_valid(rec) || out == nullptr) return -1;
  rscbufctl** slot;
  if (flags & BUF_SEND)
    slot = (flags & BUF_URGENT) ? &rec->urgsnd : &rec->sndbuf;
  else if (flags & BUF_RECV)
    slot = (flags & BUF_URGENT) ? &rec->urgrcv : &rec->rcvbuf;
  else
    return -1;
  if (*slot == nullptr) return -1;
  *out = *slot;
  // Without BUF_PEEK the slot is emptied, which lets asf_setbuf fill it again.
  if (!(flags & BUF_PEEK)) *slot = nullptr;
  return 0;
}

// ---- marshalling ----

marbuf* mar_new(int32_t flags, int32_t pool, void* base, int32_t size) {
  // Flag 1 turns alignment off; without it base must lie on a 4-byte boundary. A null base needs
  // size 0, and each reservation on it then fails.
  if (!(flags & 1) && (reinterpret_cast<uintptr_t>(base) & 3) != 0) return nullptr;
  if (size < 0 || (base == nullptr && size != 0)) return nullptr;
  auto* m = static_cast<marbuf*>(cx_calloc(1, sizeof(marbuf)));
  if (m == nullptr) return nullptr;
  m->flags = flags;
  m->pool = pool;
  m->base = static_cast<unsigned char*>(base);
  m->size = size;
  return m;
}

int mar_free(marbuf* m) {
  if (m == nullptr) return -1;
  cx_free(m);
  return 0;
}

void* mar_reserve(marbuf* m, int32_t n, int32_t* offset) {
  // Cleared so that null with errno 0 means a bad argument, while ENOMEM means the buffer lacks
  // room.
  errno = 0;
  if (offset != nullptr) *offset = -1;
  if (m == nullptr || n <= 0) return nullptr;
  int64_t left = static_cast<int64_t>(m->size) - m->used;
  if (n > left) {
    errno = ENOMEM;
    return nullptr;
  }
  unsigned char* at = m->base + m->used;
  int64_t step = n;
  if (!(m->flags & 1)) {
    uintptr_t a = reinterpret_cast<uintptr_t>(at);
    // Rounds the end of the piece up to 4 bytes so that the next one starts aligned: at an aligned
    // address 5 bytes take a step of 8. With only 6 bytes left the step is cut to 6.
    step += static_cast<int64_t>((4 - ((a + static_cast<uintptr_t>(n)) & 3)) & 3);
  }
  if (step > left) step = left;  // padding never runs past the end
  if (offset != nullptr) *offset = m->used;
  m->used += static_cast<int32_t>(step);
  return at;
}

void* mar_pos(marbuf* m, int32_t* used) {
  if (m == nullptr) return nullptr;
  if (used != nullptr) *used = m->used;
  if (m->used >= m->size) return nullptr;
  return m->base + m->used;
}

char* mar_putstr(marbuf* m, const char* text, int32_t* offset, int32_t* length) {
  size_t tl = text == nullptr ? 0 : strlen(text);
  if (tl > 0x7ffffff0) {
    if (offset) *offset = -1;
    if (length) *length = -2;
    errno = ENOMEM;
    return nullptr;
  }
  // The stored word counts the terminator, so 0 stands for a null text and 1 for an empty string.
  // "abc" stores 4, takes 8 bytes and reports length 3.
  int32_t stored = text == nullptr ? 0 : static_cast<int32_t>(tl + 1);
  int32_t off = -1;
  // Length word and bytes are one piece, so that a string never straddles
  // the end of the buffer.
  void* p = mar_reserve(m, 4 + stored, &off);
  if (offset) *offset = off;
  if (p == nullptr) {
    if (length) *length = -2;
    return nullptr;
  }
  memcpy(p, &stored, 4);
  if (length) *length = static_cast<int32_t>(tl);
  // Null with length 0 is a null text stored successfully; a failure sets length to -2. Callers
  // must judge by the length, as mar_putref does.
  if (text == nullptr) return nullptr;
  memcpy(static_cast<char*>(p) + 4, text, static_cast<size_t>(stored));
  return static_cast<char*>(p) + 4;
}

char* mar_getstr(marbuf* m, int32_t offset, int32_t* length, int advance) {
  if (length) *length = 0;
  if (m == nullptr || offset == -1) return nullptr;
  // Bounded by the buffer: the offset, the length word and the
  // stored bytes (with their terminator) must all lie inside.
  int32_t limit = m->size;
  if (offset < 0 || offset > limit - 4) {
    if (length) *length = -2;
    errno = EINVAL;
    return nullptr;
  }
  int32_t stored;
  memcpy(&stored, m->base + offset, 4);
  if (stored == 0) {
    if (advance == 1 && offset == m->used) mar_reserve(m, 4, nullptr);
    return nullptr;
  }
  // Subtracting from limit cannot overflow, where adding stored to offset could. The range is
  // tested before the last byte is read.
  if (stored < 0 || stored > limit - offset - 4 || m->base[offset + 4 + stored - 1] != '\0') {
    if (length) *length = -2;
    errno = EINVAL;
    return nullptr;
  }
  char* s = static_cast<char*>(cx_malloc(static_cast<size_t>(stored)));
  if (s == nullptr) {
    if (length) *length = -2;
    errno = ENOMEM;
    return nullptr;
  }
  memcpy(s, m->base + offset + 4, static_cast<size_t>(stored));
  if (length) *length = stored - 1;
  // Moves past the string only when it was read at the current position, reserving the size
  // mar_putstr did so that the padding comes out the same.
  if (advance == 1 && offset == m->used) mar_reserve(m, 4 + stored, nullptr);
  return s;
}

int mar_putref(marbuf* m, const char* text, int32_t* offset) {
  int32_t len = 0;
  mar_putstr(m, text, offset, &len);
  return len == -2 ? -1 : 0;
}

int mar_getref(marbuf* m, int32_t offset, char** text) {
  int32_t len = 0;
  *text = mar_getstr(m, offset, &len, 0);
  return len == -2 ? -1 : 0;
}

}  // namespace qvr::asf
