// Writer and reader of the old-style SQLI connection reply.
#include "transport/sqli_reply.h"

#include <string.h>

#include <new>

#include "transport/sqli_codec.h"

namespace qvr::sqli {
namespace {

using codec::kMissingArg;
using codec::kNoMemory;
using codec::kProtocolError;
using codec::Reader;
using codec::Writer;

// kDone, kError, kCost, kExit and kEnd are 16-bit codes inside the reply bytes, the kKind values
// are compared with the request kind, and kClosed is stored in ctl->asfcode. kClosed and kKindList
// are both 7 but belong to different fields.
constexpr int32_t kBadArg = -25569;
constexpr int32_t kDone = 15;
constexpr int32_t kError = 13;
constexpr int32_t kEnd = 12;
constexpr int32_t kCost = 55;
constexpr int32_t kExit = 56;
constexpr int32_t kKindNoDb = 6;
constexpr int32_t kKindList = 7;
constexpr int32_t kKindExplicit = 11;
constexpr int32_t kClosed = 7;
// An item length of 0 ends the list, so an empty text travels as this length with no bytes behind
// it.
constexpr uint32_t kEmptyText = 0xFFFF;

int fail(asfctl* ctl, int32_t err) {
  codec::report(ctl, err);
  return -1;
}

// The server's service record, the kind-2 argument and its reply record;
// null after freeing what was made when memory runs out.
bool make_records(svcrec** svc, connarg** arg) {
  // All three allocations are tried before any is tested, so one branch can release whatever was
  // made. *svc and *arg are assigned on success alone and keep the caller's values otherwise.
  svcrec* s = new_svcrec();
  connarg* a = static_cast<connarg*>(calloc(1, sizeof(connarg)));
  replyrec* r = static_cast<replyrec*>(calloc(1, sizeof(replyrec)));
  int32_t err = 0;
  if (s != nullptr) {
    // Eight bytes: the seven letters and the NUL.
    memcpy(s->service, "vedarov", 8);
    s->cliver = codec::dupstr("", &err);
    s->further = codec::dupstr("", &err);
    s->protocol = codec::dupstr("", &err);
    s->tail = 1;
  }
  if (s == nullptr || a == nullptr || r == nullptr || err != 0) {
    free_svcrec(s);
    free(a);
    free(r);
    return false;
  }
  a->kind = kArgReply;
  a->ptr = r;
  r->kind = kReplyStatus;
  *svc = s;
  *arg = a;
  return true;
}

// A list of up to kMaxListItems texts, ended by a length of 0 or the end
// of the bytes.
int read_list(Reader& r, replyrec* rec) {
  rec->kind = kReplyList;
  strlist* l = static_cast<strlist*>(calloc(1, sizeof(strlist)));
  if (l == nullptr) return r.err = kNoMemory, -1;
  // The list is attached to the record before it is filled, and count grows once an item is
  // complete, so after a failure the record's owner can still reach each text allocated so far.
  rec->list = l;
  l->items = static_cast<char**>(calloc(kMaxListItems, sizeof(char*)));
  if (l->items == nullptr) return r.err = kNoMemory, -1;
  while (l->count < kMaxListItems && r.left > 0) {
    uint32_t n = r.ube16();
    if (r.err != 0) return -1;
    if (n == 0) break;
    // Has to follow the end test: a length of FF FF turns into 0 here, is stored as an empty
    // string, and the loop goes on.
    if (n == kEmptyText) n = 0;
    r.take(n);
    if (r.err != 0) return -1;
    char* s = static_cast<char*>(malloc(n + 1));
    if (s == nullptr) return r.err = kNoMemory, -1;
    r.copy(s, n);
    s[n] = '\0';
    l->items[l->count++] = s;
    // Items are padded to an even length: 00 03 'a' 'b' 'c' 00 is one item of six bytes. A last
    // text may lack its pad.
    if ((n & 1) != 0 && r.left > 0) r.skip(1);
  }
  return 0;
}

// An error reply after its code; always -1 (r.err 0 when it was well formed).
int read_error(asfctl* ctl, Reader& r, replyrec* rec) {
  rec->error = r.be16();
  rec->detail = r.be16();
  // Stored before the message part is read, so the error code reaches the caller even when the
  // message is cut short.
  if (r.err == 0 && ctl != nullptr) ctl->oserr = rec->error;
  int32_t code = r.be16();
  uint32_t len = r.ube16();
  if (r.err != 0) return -1;
  // Two zero words mean that no message follows. The closing kEnd is consumed when present but not
  // demanded.
  if (code == 0 && len == 0) {
    if (r.peek16() == kEnd) r.skip(2);
    return -1;
  }
  replymsg* m = static_cast<replymsg*>(calloc(1, sizeof(replymsg)));
  if (m == nullptr) return r.err = kNoMemory, -1;
  rec->msgs = m;
  rec->nmsg = 1;
  m->code = code;
  if (len > 0) {
    m->bytes = r.dup(len);
    if (m->bytes == nullptr) return -1;
    // The text is kept when bytes follow it. If it runs to the very end of the reply it is
    // dropped, leaving a message with its code, a null text and length 0.
    if (r.left > 0) {
      m->len = static_cast<int32_t>(len);
    } else {
      free(m->bytes);
      m->bytes = nullptr;
    }
  }
  if ((len & 1) != 0 && r.left > 0) r.skip(1);
  if (r.peek16() == kEnd) r.skip(2);
  return -1;
}

// Reads a done reply after its code: the value for rec->done, 12 skipped bytes, an optional kCost
// part with 8 bytes, then the end code. Without the cost part that is 2 + 2 + 12 + 2 = 18 bytes,
// the form write_reply produces.
int read_done(asfctl* ctl, Reader& r, replyrec* rec) {
  rec->done = r.be16();
  r.skip(12);
  int32_t code = r.be16();
  if (r.err == 0 && code == kCost) {
    r.skip(8);
    code = r.be16();
  }
  if (r.err != 0) return -1;
  if (code != kEnd && code != kExit) return r.err = kProtocolError, -1;
  if (code == kExit && ctl != nullptr) ctl->asfcode = kClosed;
  return 0;
}

// Clears the outputs, builds the records, then picks one of three readers from ctl->asfcode on
// entry, reqkind and the first bytes. The records stay attached to *svc and *arg when a later step
// fails, so the caller has to release them on either outcome.
int read_reply(asfctl* ctl, int32_t reqkind, rscbufctl* buf, int32_t* version, svcrec** svc, connarg** arg,
               loginenv** env, cliinfo* ci, datafmt* fmt) {
  if (svc != nullptr) *svc = nullptr;
  if (arg != nullptr) *arg = nullptr;
  if (env != nullptr) *env = nullptr;
  if (version == nullptr || ci == nullptr || fmt == nullptr || svc == nullptr || arg == nullptr)
    return fail(ctl, kMissingArg);
  *version = 0;
  *ci = cliinfo{};
  ci->pid = ci->spare = ci->uid = ci->gid = -1;
  *fmt = datafmt{{16, 16, 16}, 1, 0, 0};
  if (!make_records(svc, arg)) {
    if (ctl != nullptr) ctl->asfcode = kNoMemory;
    return -1;
  }
  replyrec* rec = static_cast<replyrec*>((*arg)->ptr);
  int32_t code_now = ctl != nullptr ? ctl->asfcode : 0;
  int32_t size = buf != nullptr && buf->p != nullptr && buf->size > 0 ? buf->size : 0;
  // write_reply sends no bytes for a successful kind 6, so none are looked for. With an asfcode
  // already set this exit is not taken, and the bytes must hold a done or an error reply.
  if (code_now == 0 && (reqkind == kKindNoDb || (reqkind == kKindExplicit && size == 0))) return 0;
  if (size == 0) return fail(ctl, kProtocolError);
  Reader r{buf->p, size, false};
  int rc;
  // A list whose first text has 13 characters also starts with 00 0D. In an error reply bytes 6-7
  // are the message code and 8-9 its length; a zero pair there settles it, as in such a list these
  // places hold characters of the text.
  bool error_form = size >= 10 && r.peek16() == kError &&
                    (((buf->p[6] << 8) | buf->p[7]) == 0 || ((buf->p[8] << 8) | buf->p[9]) == 0);
  if (code_now == 0 && reqkind == kKindList && !error_form) {
    rc = read_list(r, rec);
    if (rc == 0 && ctl != nullptr) ctl->asfcode = kClosed;
  } else {
    int32_t first = r.be16();
    if (first == kDone)
      rc = read_done(ctl, r, rec);
    else if (first == kError)
      rc = read_error(ctl, r, rec);
    else
      rc = (r.err = kProtocolError, -1);
  }
  // Moved on before rc is tested, so buf describes the unread rest after a failure too. A null buf
  // gave size 0 and has already returned.
  buf->p = const_cast<unsigned char*>(r.p);
  buf->size = static_cast<int32_t>(r.left);
  // A well-formed error reply arrives here with r.err 0 and is reported as kProtocolError.
  if (rc != 0) return fail(ctl, r.err != 0 ? r.err : kProtocolError);
  return 0;
}

// The record's kind and error choose the form; reqkind matters for a done reply alone. buf->size
// is changed on success, while a failure can leave partly written bytes at buf->p.
int write_reply(asfctl* ctl, int32_t reqkind, rscbufctl* buf, connarg** arg) {
  if (arg == nullptr || *arg == nullptr || (*arg)->kind != kArgReply) {
    if (ctl != nullptr) ctl->asfcode = kBadArg;
    return -1;
  }
  if (buf == nullptr || buf->p == nullptr || buf->size < 0) return fail(ctl, kProtocolError);
  const replyrec* rec = static_cast<const replyrec*>((*arg)->ptr);
  Writer w{buf->p, buf->size, false};
  if (rec == nullptr) {
    buf->size = 0;
    return 0;
  }
  if (rec->kind == kReplyStatus && rec->error != 0) {
    w.be16(kError);
    w.be16(rec->error);
    w.be16(rec->detail);
    if (rec->nmsg != 0 && rec->msgs != nullptr) {
      const replymsg& m = rec->msgs[0];
      // The text is the message's bytes up to a NUL; the length counts the NUL.
      size_t n = 0;
      if (m.bytes != nullptr && m.len > 0) {
        const void* nul = memchr(m.bytes, 0, static_cast<size_t>(m.len));
        n = nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - m.bytes)
                           : static_cast<size_t>(m.len);
      }
      if (n + 1 > 0xFFFF) return fail(ctl, kProtocolError);
      w.be16(m.code);
      w.be16(static_cast<int32_t>(n + 1));
      w.bytes(m.bytes, static_cast<int64_t>(n));
      // Writes the NUL and, for an odd length, a pad: "abc" has length 4 and gets one zero, "ab"
      // has length 3 and gets two. Both take 4 bytes.
      w.zeros(((n + 1) & 1) != 0 ? 2 : 1);
    } else {
      w.be16(0);
      w.be16(0);
    }
    w.be16(kEnd);
  } else if (rec->kind == kReplyStatus) {
    if (reqkind != kKindNoDb) {
      w.be16(kDone);
      w.be16(rec->done);
      w.zeros(12);
      w.be16(kEnd);
    }
  } else if (rec->kind == kReplyList) {
    const strlist* l = rec->list;
    int32_t c = l != nullptr && l->items != nullptr && l->count > 0 ? l->count : 0;
    if (c > kMaxListItems) c = kMaxListItems;
    for (int32_t i = 0; i < c && !w.fail; i++) {
      const char* s = l->items[i];
      size_t n = s != nullptr ? strlen(s) : 0;
      if (n == 0) {
        w.be16(static_cast<int32_t>(kEmptyText));
        continue;
      }
      // 0xFFFF is reserved for the empty text, so the longest item has 65534 bytes.
      if (n >= kEmptyText) return fail(ctl, kProtocolError);
      w.be16(static_cast<int32_t>(n));
      w.bytes(s, static_cast<int64_t>(n));
      if ((n & 1) != 0) w.zeros(1);
    }
    w.be16(0);
  }
  if (w.fail) return fail(ctl, kProtocolError);
  buf->size = static_cast<int32_t>(w.used);
  return 0;
}

}  // namespace

// Exceptions do not leave this function: they become kNoMemory and -1. A mode that is neither read
// nor write fails with kProtocolError.
int pfsqi_reply(asfctl* ctl, int32_t reqkind, int mode, rscbufctl* buf, int32_t* version, svcrec** svc,
                connarg** arg, loginenv** env, cliinfo* ci, datafmt* fmt) {
  try {
    if (mode == kModeRead) return read_reply(ctl, reqkind, buf, version, svc, arg, env, ci, fmt);
    if (mode == kModeWrite) return write_reply(ctl, reqkind, buf, arg);
    return fail(ctl, kProtocolError);
  } catch (...) {
    if (ctl != nullptr) ctl->asfcode = kNoMemory;
    return -1;
  }
}

}  // namespace qvr::sqli
