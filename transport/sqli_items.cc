// Writer and reader of the connection option items.
#include "transport/sqli_items.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "qvrrun/asf.h"
#include "transport/sqli_codec.h"

namespace qvr::sqli {
namespace {

using codec::kNoMemory;
using codec::kProtocolError;
using codec::set_code;
// Writes and reads a run of tagged items: an argument record, an environment list and client
// information. pfu_items checks its arguments, runs the writer or the reader over the caller's
// buffer and reports through asfcode. The reader takes one tag at a time, fills the matching
// record or skips an unknown item, and stops at the end tag without consuming it. Records are
// attached to the outputs before they are filled and their counts grow entry by entry, so the free
// functions can release a partly read result.
constexpr int32_t kNoClientInfo = -27003;

// Writes fields into [p, p + room); every field must leave one byte free.
struct Writer : codec::Writer {
  void tag(int t) { be16(t); }
};

// Writes at most one argument item, then the environment, then the client items, and leaves the
// end tag to the caller. An unknown argument kind writes nothing.
int write_items(Writer& w, const connarg* arg, const loginenv* env, const cliinfo* ci) {
  if (arg != nullptr && arg->ptr != nullptr) {
    if (arg->kind == kArgDbopen) {
      const dbopenrec* d = static_cast<const dbopenrec*>(arg->ptr);
      w.tag(kTagH);
      w.be16(d->kind);
      w.be32(d->flags);
      w.str(d->server);
      w.str(d->database);
      w.str(d->options);
      w.str(d->log);
      w.str(d->grpmember);
      w.str(d->grpname);
    } else if (arg->kind == kArgReply) {
      const replyrec* r = static_cast<const replyrec*>(arg->ptr);
      if (r->kind == kReplyStatus) {
        w.tag(kTagF);
        w.bytes(r->state, 6);
        w.be16(r->error);
        w.be16(r->detail);
        w.be16(r->done);
        // A null array or a count below 1 is sent as no messages. More than 0x7FFF fails, since
        // the count is read back signed: 0x8000 would turn negative and be taken as 0.
        int32_t m = r->msgs != nullptr && r->nmsg > 0 ? r->nmsg : 0;
        if (m > 0x7FFF) w.fail = true;
        w.be16(m);
        for (int32_t i = 0; i < m && !w.fail; i++) {
          const replymsg& msg = r->msgs[i];
          int32_t len = msg.bytes != nullptr && msg.len > 0 ? msg.len : 0;
          if (len > 0xFFFF) w.fail = true;
          w.be16(msg.code);
          w.be16(len);
          w.bytes(msg.bytes, len);
        }
      } else {
        w.tag(kTagG);
        const strlist* l = r->list;
        int32_t c = l != nullptr && l->items != nullptr && l->count > 0 ? l->count : 0;
        // A longer list is cut without an error, whereas too many messages make the write fail.
        if (c > kMaxListItems) c = kMaxListItems;
        w.be16(c);
        for (int32_t i = 0; i < c; i++) w.str(l->items[i]);
      }
    } else if (arg->kind == kArgRaw) {
      const rawbytes* rb = static_cast<const rawbytes*>(arg->ptr);
      int32_t len = rb->bytes != nullptr && rb->len > 0 ? rb->len : 0;
      if (len > 0xFFFF) w.fail = true;
      w.tag(kTagI);
      w.be16(len);
      w.bytes(rb->bytes, len);
    }
  }
  if (env != nullptr && env->count > 0) {
    if (env->count > 0x7FFF) w.fail = true;
    w.tag(kTagJ);
    w.be16(env->count);
    for (int32_t i = 0; i < env->count; i++) {
      // A missing array or entry still goes out as a zero length, which keeps each name paired
      // with its value.
      w.str(env->names != nullptr ? env->names[i] : nullptr);
      w.str(env->values != nullptr ? env->values[i] : nullptr);
    }
  }
  if (ci != nullptr) {
    w.tag(kTagK);
    w.be32(ci->reserved);
    w.be32(ci->pid);
    w.be32(ci->spare);
    w.str(ci->host);
    w.str(ci->computer);
    w.str(ci->cwd);
    w.tag(kTagT);
    w.be16(8);
    w.be32(ci->uid);
    w.be32(ci->gid);
  }
  return w.fail ? -1 : 0;
}

// Reads fields from [p, p + left). Every field must leave one byte behind.
struct Reader : codec::Reader {
  template <class T>
  T* alloc(int64_t n = 1) {
    if (err != 0) return nullptr;
    // Asks for at least one element, so that null means no memory even for a count of 0. The zero
    // fill keeps unread pointers null for the free functions.
    void* m = calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(T));
    if (m == nullptr) err = kNoMemory;
    return static_cast<T*>(m);
  }
  // A count of entries each at least `each` bytes long must fit in what is left.
  int32_t count(int64_t each) {
    int32_t c = be16();
    // Refuses a count the remaining bytes cannot hold before an array is sized from it: 10 entries
    // of at least 4 bytes need more than 40, as one byte must stay behind. The 64-bit product
    // cannot overflow.
    if (err == 0 && c > 0 && c * each >= left) err = kProtocolError;
    return c > 0 ? c : 0;
  }
};

void read_dbopen(Reader& r, connarg* a) {
  dbopenrec* d = r.alloc<dbopenrec>();
  if (d == nullptr) return;
  a->ptr = d;
  d->kind = r.be16();
  d->flags = r.be32();
  d->server = r.str();
  d->database = r.str();
  d->options = r.str();
  d->log = r.str();
  d->grpmember = r.str();
  d->grpname = r.str();
}

void read_status(Reader& r, connarg* a) {
  replyrec* rec = r.alloc<replyrec>();
  if (rec == nullptr) return;
  a->ptr = rec;
  rec->kind = kReplyStatus;
  r.copy(rec->state, 6);
  rec->error = r.be16();
  rec->detail = r.be16();
  rec->done = r.be16();
  int32_t m = r.count(4);
  if (r.err != 0) return;
  rec->msgs = r.alloc<replymsg>(m);
  if (rec->msgs == nullptr) return;
  for (int32_t i = 0; i < m && r.err == 0; i++) {
    replymsg& msg = rec->msgs[i];
    msg.code = r.be16();
    uint32_t len = r.ube16();
    if (r.err != 0) break;
    if (len > 0) msg.bytes = r.dup(len);
    if (r.err == 0) msg.len = static_cast<int32_t>(len);
    // Counted even when dup failed; the entry then has null bytes and a len of 0, which
    // free_connarg accepts.
    rec->nmsg = i + 1;
  }
}

void read_list(Reader& r, connarg* a) {
  replyrec* rec = r.alloc<replyrec>();
  if (rec == nullptr) return;
  a->ptr = rec;
  rec->kind = kReplyList;
  rec->list = r.alloc<strlist>();
  if (rec->list == nullptr) return;
  int32_t c = r.count(2);
  if (r.err != 0) return;
  rec->list->items = r.alloc<char*>(c);
  if (rec->list->items == nullptr) return;
  for (int32_t i = 0; i < c && r.err == 0; i++) {
    // A text of length 0 leaves a null entry that still counts, so users of the list must allow
    // for null items.
    rec->list->items[i] = r.str();
    rec->list->count = i + 1;
  }
}

void read_raw(Reader& r, connarg* a) {
  rawbytes* rb = r.alloc<rawbytes>();
  if (rb == nullptr) return;
  a->ptr = rb;
  uint32_t len = r.ube16();
  if (r.err != 0 || len == 0) return;
  rb->bytes = r.dup(len);
  if (rb->bytes != nullptr) rb->len = static_cast<int32_t>(len);
}

void read_env(Reader& r, loginenv* e) {
  int32_t c = r.count(4);
  if (r.err != 0) return;
  e->names = r.alloc<char*>(c);
  e->values = r.alloc<char*>(c);
  // If either array is missing, count is still 0, so free_loginenv frees the arrays without
  // touching an entry.
  if (e->names == nullptr || e->values == nullptr) return;
  for (int32_t i = 0; i < c && r.err == 0; i++) {
    e->names[i] = r.str();
    e->values[i] = r.str();
    e->count = i + 1;
  }
}

int read_items(Reader& r, connarg** arg, loginenv** env, cliinfo* ci) {
  // Each pass uses up at least the two bytes of a tag or fails, so the loop ends; running out of
  // bytes before an end tag is an error.
  for (;;) {
    const unsigned char* at = r.p;
    int64_t left_at = r.left;
    // The end tag may close the buffer; any other tag needs bytes after it.
    if (r.left == 2 && r.p[0] == 0 && r.p[1] == kTagEnd) return 0;
    int32_t tag = r.be16();
    if (r.err != 0) return -1;
    switch (tag) {
      case kTagF:
      case kTagG:
      case kTagH:
      case kTagI: {
        // The four argument tags share one output, so a second argument item is refused rather
        // than replacing the first.
        if (*arg != nullptr) {
          r.err = kProtocolError;
          return -1;
        }
        connarg* a = r.alloc<connarg>();
        if (a == nullptr) return -1;
        *arg = a;
        // kind is set before the record is read, because free_connarg uses it to choose how to
        // release ptr.
        if (tag == kTagH) {
          a->kind = kArgDbopen;
          read_dbopen(r, a);
        } else if (tag == kTagI) {
          a->kind = kArgRaw;
          read_raw(r, a);
        } else {
          a->kind = kArgReply;
          if (tag == kTagF)
            read_status(r, a);
          else
            read_list(r, a);
        }
        break;
      }
      case kTagJ: {
        if (*env != nullptr) {
          r.err = kProtocolError;
          return -1;
        }
        loginenv* e = r.alloc<loginenv>();
        if (e == nullptr) return -1;
        *env = e;
        read_env(r, e);
        break;
      }
      case kTagK: {
        ci->reserved = r.be32();
        ci->pid = r.be32();
        ci->spare = r.be32();
        // A repeated item replaces the texts of the first.
        free_cliinfo(ci);
        ci->host = r.str();
        ci->computer = r.str();
        ci->cwd = r.str();
        break;
      }
      case kTagT: {
        uint32_t len = r.ube16();
        // A longer item is accepted and its surplus skipped: a length of 12 gives the two words
        // and passes over 4 bytes. Below 8 the skip would be negative.
        if (r.err == 0 && len < 8) r.err = kProtocolError;
        ci->uid = r.be32();
        ci->gid = r.be32();
        r.skip(static_cast<int64_t>(len) - 8);
        break;
      }
      case kTagEnd:
        r.p = at;
        r.left = left_at;
        return 0;
      default:
        // An unknown item is passed over by its own length, which works only for the layout tag,
        // 16-bit length, body. With length 5 the next tag lies 9 bytes after the start of this
        // one.
        r.skip(r.ube16());
        break;
    }
    if (r.err != 0) return -1;
  }
}

}  // namespace

// Writing appends at *pos and adds to *count, the bytes already used of *limit; *pos does not
// move. Reading takes *count as the bytes available and on success moves both to the end tag. On
// failure both stay unchanged, and records already built remain on the outputs.
int pfu_items(asfctl* ctl, int mode, unsigned char** pos, int32_t* count, int32_t* limit, connarg** arg,
              loginenv** env, cliinfo* ci) {
  try {
    if (mode == kItemsRead) {
      if (arg != nullptr) *arg = nullptr;
      if (env != nullptr) *env = nullptr;
    }
    if (pos == nullptr || *pos == nullptr || count == nullptr || *count < 0) {
      set_code(ctl, kProtocolError);
      return -1;
    }
    if (mode == kItemsWrite) {
      if (limit == nullptr || *limit < *count) {
        set_code(ctl, kProtocolError);
        return -1;
      }
      Writer w{{*pos, static_cast<int64_t>(*limit) - *count}};
      int rc = write_items(w, arg != nullptr ? *arg : nullptr, env != nullptr ? *env : nullptr, ci);
      if (rc != 0) {
        set_code(ctl, kProtocolError);
        return -1;
      }
      *count += static_cast<int32_t>(w.used);
      return 0;
    }
    // Catches unknown modes too. A read needs both outputs, since either item may turn up.
    if (mode != kItemsRead || arg == nullptr || env == nullptr) {
      set_code(ctl, kProtocolError);
      return -1;
    }
    *arg = nullptr;
    *env = nullptr;
    if (ci == nullptr) {
      if (ctl != nullptr) ctl->asfcode = kNoClientInfo;
      return -1;
    }
    *ci = cliinfo{};
    ci->pid = ci->spare = ci->uid = ci->gid = -1;
    Reader r{{*pos, *count}};
    int rc = read_items(r, arg, env, ci);
    if (rc != 0) {
      // No memory replaces a code that is already set; a malformed list sets one only where none
      // is present.
      if (r.err == kNoMemory) {
        if (ctl != nullptr) ctl->asfcode = kNoMemory;
      } else {
        set_code(ctl, kProtocolError);
      }
      return -1;
    }
    *pos = const_cast<unsigned char*>(r.p);
    *count = static_cast<int32_t>(r.left);
    return 0;
  } catch (...) {
    set_code(ctl, kNoMemory);
    return -1;
  }
}

void free_connarg(connarg* arg) {
  if (arg == nullptr) return;
  if (arg->ptr != nullptr) {
    // kind tells which record ptr holds; for an unknown kind only the block itself is freed.
    if (arg->kind == kArgDbopen) {
      dbopenrec* d = static_cast<dbopenrec*>(arg->ptr);
      free(d->server);
      free(d->database);
      free(d->options);
      free(d->log);
      free(d->grpmember);
      free(d->grpname);
    } else if (arg->kind == kArgReply) {
      replyrec* r = static_cast<replyrec*>(arg->ptr);
      // The readers fill either list or msgs and leave the other null, so testing both makes a
      // look at the reply kind unnecessary.
      if (r->list != nullptr) {
        for (int32_t i = 0; i < r->list->count; i++) free(r->list->items[i]);
        free(r->list->items);
        free(r->list);
      }
      if (r->msgs != nullptr) {
        for (int32_t i = 0; i < r->nmsg; i++) free(r->msgs[i].bytes);
        free(r->msgs);
      }
    } else if (arg->kind == kArgRaw) {
      free(static_cast<rawbytes*>(arg->ptr)->bytes);
    }
    free(arg->ptr);
  }
  free(arg);
}

void free_loginenv(loginenv* env) {
  if (env == nullptr) return;
  for (int32_t i = 0; i < env->count; i++) {
    if (env->names != nullptr) free(env->names[i]);
    if (env->values != nullptr) free(env->values[i]);
  }
  free(env->names);
  free(env->values);
  free(env);
}

// Frees the texts but not ci itself. Nulling them lets read_items refill the same record when a
// client item is repeated.
void free_cliinfo(cliinfo* ci) {
  if (ci == nullptr) return;
  free(ci->host);
  free(ci->computer);
  free(ci->cwd);
  ci->host = ci->computer = ci->cwd = nullptr;
}

}  // namespace qvr::sqli
