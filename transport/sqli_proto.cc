// The SQLI protocol family operations over the packet layer and the
// request and reply codecs.
#include "transport/sqli_proto.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/core/cxlib.h"
#include "runtime/wire/reply.h"
#include "transport/driver.h"
#include "transport/nsvc.h"
#include "transport/sqli_bin.h"
#include "transport/sqli_pkt.h"
#include "transport/sqli_reply.h"
#include "transport/sqli_text.h"

namespace qvr::sqli {

using asf::ascrec;
using asf::asf_fail;

namespace {

// The SQLI connection record, first part of the driver work area.
struct pfsqiconn {
  // Connection state, one of the SQI_* values. Respond, release and interrupt test it before they
  // act.
  int32_t state;
  // The version the peer speaks. It is -1 on the raw kinds, the listener's own version while
  // listening, and 0 on the client side after a text reply. Respond picks its reply form from it.
  int32_t peerver;
  // The kind from the request's dbopenrec, or -1 when the request carried no such argument.
  int32_t reqkind;
  sqiident ident;
  datafmt fmt;
};
static_assert(sizeof(pfsqiconn) <= sizeof(asf::drvwork::pfsqiconn), "the connection record must fit");
// Three words (12), kind (8), version (4), transport (8), tail (4) and six format words (24) make
// 60. Export and import both rely on this layout, so a changed field must change all three places.
constexpr int kExportLen = 60;

// A request or reply: a whole packet less its header.
constexpr int32_t kBodyMax = kPktMax - kPktHdrLen;

// Views the driver work area as the SQLI record. Returns null for an invalid association or one
// without a work area, and leaves error reporting to the caller.
pfsqiconn* conn_of(ascrec* rec) {
  if (!asf::asf_valid(rec) || rec->work == nullptr) return nullptr;
  return reinterpret_cast<pfsqiconn*>(rec->work->pfsqiconn);
}

// Looks the record up from the control block and reports ASFERR_NOASSOC itself, keeping the oserr
// already there, so callers just return -1. recout is set even when the lookup fails.
pfsqiconn* conn_of(asfctl* ctl, ascrec** recout = nullptr) {
  ascrec* rec = asf::asf_lookup(ctl->ascid);
  if (recout != nullptr) *recout = rec;
  pfsqiconn* c = conn_of(rec);
  if (c == nullptr) asf_fail(ctl, ASFERR_NOASSOC, ctl->oserr);
  return c;
}

// Copies an 8-byte key field from a text (the rest zero).
void set_key(char* field, const char* text) {
  // A text of eight or more characters fills the field with no NUL behind it: "transport" is
  // stored as "transpor". Readers must therefore bound their reads to 8 bytes.
  memset(field, 0, 8);
  if (text != nullptr) memcpy(field, text, strnlen(text, 8));
}

// The limit of 8 keeps the comparison inside an unterminated key. The NUL takes part in it, so
// "raw" matches but "rawx" does not.
bool is_raw(const char* kind) { return strncmp(kind, "raw", 8) == 0 || strncmp(kind, "dr", 8) == 0; }

// The transport part of an address "host|service|protocol": after the last
// bar (a gateway address starts with "||", so the second bar is not it).
const char* address_transport(const char* address) {
  // "host|service|tcp" gives "tcp". A null address or one without a bar gives null, and the
  // callers then keep the transport they have.
  const char* bar = address != nullptr ? strrchr(address, '|') : nullptr;
  return bar != nullptr ? bar + 1 : nullptr;
}

// Resolves the identity in two places at once: defaults are written into the caller's fields, then
// the result is copied to id. An empty kind or transport comes from the target, a version of -1
// becomes kProtoVersion and a tail of -1 becomes 1. Values already set win over the target.
void fill_ident(sqiident* id, char* kind, int32_t* version, char* transport, int32_t* tail, const asf::nstarget* t) {
  if (kind[0] == '\0' && t != nullptr) set_key(kind, t->kind);
  if (*version == -1) *version = kProtoVersion;
  if (transport[0] == '\0' && t != nullptr) set_key(transport, t->transport);
  if (*tail == -1) *tail = 1;
  memcpy(id->kind, kind, 8);
  id->version = *version;
  memcpy(id->transport, transport, 8);
  id->tail = *tail;
}

// Writes the low byte first whatever the host's byte order: 17 becomes 11 00 00 00 in hex. Going
// through uint32_t keeps the shifts well defined for negatives, so -1 becomes four FF bytes.
void put32le(unsigned char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}
int32_t get32le(const unsigned char* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// A buffer record freed (and wiped) at the end of its scope.
struct BufGuard {
  rscbufctl* b = nullptr;
  ~BufGuard() { pfu_freebuf(b); }
};

// What a connect changes in the caller's records, put back when it ends.
class ConnectRestore {
 public:
  // Saves the pointers, not the strings behind them. Connect later points these fields at the
  // target's strings, so the records must get their own pointers back before the caller uses or
  // frees them. db may be null, and then only the service record is kept.
  ConnectRestore(svcrec* svc, dbopenrec* db) : svc_(svc), db_(db) {
    login_ = svc->login;
    user_ = svc->user;
    password_ = svc->password;
    memcpy(kind_, svc->srvkind, 8);
    version_ = svc->version;
    memcpy(transport_, svc->transport, 8);
    tail_ = svc->tail;
    if (db_ != nullptr) {
      server_ = db_->server;
      database_ = db_->database;
    }
  }
  // Runs on each return of connect after the guard is built, failures included, so a caller can
  // try another target with the same records.
  ~ConnectRestore() {
    svc_->login = login_;
    svc_->user = user_;
    svc_->password = password_;
    memcpy(svc_->srvkind, kind_, 8);
    svc_->version = version_;
    memcpy(svc_->transport, transport_, 8);
    svc_->tail = tail_;
    if (db_ != nullptr) {
      db_->server = server_;
      db_->database = database_;
    }
  }
  ConnectRestore(const ConnectRestore&) = delete;
  ConnectRestore& operator=(const ConnectRestore&) = delete;

 private:
  svcrec* svc_;
  dbopenrec* db_;
  int32_t login_, version_, tail_;
  char* user_;
  char* password_;
  char kind_[8], transport_[8];
  char* server_ = nullptr;
  char* database_ = nullptr;
};

}  // namespace

int pfsqi_init(asfctl* ctl) { return pfu_init(ctl); }
int pfsqi_term(asfctl* ctl) { return pfu_term(ctl); }

// Unlike the operations, this reports nothing in asfcode when the record is missing; -1 is the
// only sign.
int pfsqi_state(asfctl* ctl) {
  pfsqiconn* c = conn_of(asf::asf_lookup(ctl->ascid));
  return c != nullptr ? c->state : -1;
}

// ---- connect ----

int pfsqi_connect(asfctl* ctl, const asf::nstarget* target, asfp_connect* p, const cliinfo* own, cliinfo* peer) {
  ctl->asfcode = 0;
  ctl->oserr = 0;
  if (p == nullptr || p->svc == nullptr || target == nullptr) return asf_fail(ctl, ASFERR_BADPARAM, 0);
  auto* svc = static_cast<svcrec*>(p->svc);
  auto* carg = static_cast<connarg*>(p->carg);
  auto* env = static_cast<loginenv*>(p->env);
  // db stays null unless the argument is a dbopenrec. The request kind, packet class and server
  // name in the error text below depend on it.
  dbopenrec* db = carg != nullptr && carg->kind == kArgDbopen ? static_cast<dbopenrec*>(carg->ptr) : nullptr;
  ConnectRestore restore(svc, db);

  sqiident ident{};
  fill_ident(&ident, svc->srvkind, &svc->version, svc->transport, &svc->tail, target);
  int32_t version = svc->version;
  // The target's login replaces all three fields together when either the login kind or the
  // password is missing, so a user from one source is never paired with a password from the other.
  if (svc->login == 0 || svc->password == nullptr) {
    svc->login = target->loginkind;
    svc->user = target->user;
    svc->password = target->password;
  }
  if (db != nullptr) {
    db->server = target->server;
    db->database = target->dbpath;
  }

  // The driver must be attached first, since the connection record lives in the work area that
  // conn_of looks up next.
  if (asf::asf_attachdrv(ctl, 1, ident.kind, ident.transport) != 0) return -1;
  ascrec* rec = nullptr;
  pfsqiconn* conn = conn_of(ctl, &rec);
  if (conn == nullptr) return -1;
  memset(conn, 0, sizeof *conn);
  conn->state = SQI_CONNECTING;
  conn->ident = ident;

  asf::addritem item{1, target->address};
  asf::drvopts opts{target->options.connflags, target->options.bufsize};
  asf::drvreq dreq{};
  dreq.addr = &item;
  dreq.server = target->server;
  dreq.conninfo = const_cast<cliinfo*>(own);
  dreq.target = const_cast<asf::nstarget*>(target);
  dreq.opts = &opts;
  // Done after ident was filled: the driver and the connection record keep the resolved transport,
  // while the request carries the one named in the address.
  if (const char* tr = address_transport(target->address)) set_key(svc->transport, tr);

  p->rsvc = p->renv = p->rcarg = nullptr;
  // Raw kinds exchange no request or reply, so the association is open as soon as the driver
  // connects. The version of -1 marks it as having no SQLI peer, and peer is zeroed because
  // nothing will fill it.
  if (is_raw(ident.kind)) {
    if (asf::drv_connect(ctl, &dreq) != 0) {
      conn->state = SQI_FAILED;
      return -1;
    }
    conn->state = SQI_OPEN;
    conn->peerver = -1;
    conn->ident.version = -1;
    if (peer != nullptr) memset(peer, 0, sizeof *peer);
    return 0;
  }

  // Both buffers go back through their guards on whichever return is taken below.
  BufGuard request, reply;
  request.b = pfu_newbuf(kPktMax);
  if (request.b == nullptr) {
    conn->state = SQI_FAILED;
    return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
  }
  // Only a missing argument, a dbopenrec or a raw argument can go into a request.
  if (carg != nullptr && carg->kind != kArgDbopen && carg->kind != kArgRaw) {
    conn->state = SQI_FAILED;
    return asf_fail(ctl, ASFERR_BADPARAM, 0);
  }

  // The request must leave room for its header: a packet is at most 2056
  // bytes with it.
  int32_t form;
  datafmt fmt{};
  svcrec* svcp = svc;
  connarg* cargp = carg;
  loginenv* envp = env;
  // A shallow copy, because the codec takes a non-const pointer. Its strings still belong to own,
  // so it must not be passed to free_cliinfo.
  cliinfo ownci{};
  if (own != nullptr) ownci = *own;
  if (sqli_textform(svc, carg, env)) {
    form = FORM_TEXT;
    request.b->size = kBodyMax;
    if (pfsqi_txtreq(ctl, kModeWrite, request.b, &version, &svcp, &cargp, &envp, &ownci, &fmt) != 0) {
      conn->state = SQI_FAILED;
      return -1;
    }
  } else {
    form = FORM_BINARY;
    unsigned char* at = request.b->buff;
    at[0] = 0x00;
    at[1] = kTagBinReq;
    // The codec writes behind the two lead bytes. Its limit is kBodyMax less 4, for those two and
    // the two trailer bytes, so the framed request never exceeds kBodyMax.
    rscbufctl body{at + 2, kBodyMax - 4, 0, nullptr, at + 2, kBodyMax - 4, 0};
    if (pfsqi_binreq(ctl, kModeWrite, &body, &version, &svcp, &cargp, &envp, own != nullptr ? &ownci : nullptr,
                     &fmt) != 0) {
      // Supplies a code when the codec failed without setting one, so that -1 does not come with
      // asfcode 0.
      if (ctl->asfcode == 0) ctl->asfcode = -408;
      conn->state = SQI_FAILED;
      return -1;
    }
    // body.size is now the encoded length. With 100 bytes encoded, the trailer goes to offsets 102
    // and 103 and the request is 104 bytes long.
    at[2 + body.size] = 0x00;
    at[3 + body.size] = kTagEnd;
    request.b->p = at;
    request.b->size = body.size + 4;
  }

  conn->reqkind = db != nullptr ? db->kind : -1;
  int32_t cls = CLASS_1;
  // Kind 6, and kind 11 without a database name, go out as CLASS_4; kind 7 goes as CLASS_2; the
  // rest, including requests without a dbopenrec, stay CLASS_1.
  if (db != nullptr) {
    if (db->kind == 6 || (db->kind == 11 && (db->database == nullptr || db->database[0] == '\0')))
      cls = CLASS_4;
    else if (db->kind == 7)
      cls = CLASS_2;
  }

  // The handshake runs to its end in this thread (see pfu_connect), so the
  // reply is there to read whatever the control block's flags.
  int hs = pfu_connect(ctl, cls | form, &dreq, version, request.b, &reply.b);
  int result = hs;
  // A refusal carries a reply too. It is decoded like an acceptance, so the caller receives the
  // server's records in both cases.
  if (hs == 0 || ctl->asfcode == ASF_REFUSED) {
    int32_t rver = 0;
    svcrec* rsvc = nullptr;
    connarg* rcarg = nullptr;
    loginenv* renv = nullptr;
    cliinfo scratch{};
    cliinfo* pci = peer != nullptr ? peer : &scratch;
    rscbufctl empty{};
    // Without a reply buffer, a zeroed one of size 0 is read instead. It fails the binary test
    // below and goes to the text reply codec.
    rscbufctl* rb = reply.b != nullptr ? reply.b : &empty;
    int rd;
    if (rb->size >= 2 && rb->p[0] == 0x00 && rb->p[1] == kTagBinReq) {
      // The copy is moved past the two lead bytes; reply.b keeps its own pointers for the guard to
      // free.
      rscbufctl body = *rb;
      body.p += 2;
      body.size -= 2;
      rd = pfsqi_binreq(ctl, kModeRead, &body, &rver, &rsvc, &rcarg, &renv, pci, &conn->fmt);
    } else {
      rd = pfsqi_reply(ctl, conn->reqkind, kModeRead, rb, &rver, &rsvc, &rcarg, &renv, pci, &conn->fmt);
      // A text reply gives no version to keep, so peerver becomes 0.
      rver = 0;
    }
    // With no peer given, the decoded client information has no owner and is released here.
    // Otherwise its strings pass to the caller.
    if (pci == &scratch) free_cliinfo(&scratch);
    p->rsvc = rsvc;
    p->rcarg = rcarg;
    p->renv = renv;
    conn->peerver = rver;
    // Tested before rd, so a refusal stays a failure even when its reply decoded without error. A
    // status reply supplies the server's error number for oserr.
    if (ctl->asfcode == ASF_REFUSED) {
      conn->state = SQI_FAILED;
      if (rcarg != nullptr && rcarg->kind == kArgReply && rcarg->ptr != nullptr) {
        auto* rr = static_cast<replyrec*>(rcarg->ptr);
        if (rr->kind == kReplyStatus) ctl->oserr = rr->error;
      }
      rd = -1;
    } else if (rd != 0) {
      conn->state = SQI_FAILED;
    } else {
      conn->state = SQI_OPEN;
    }
    // A failed handshake keeps its own result; decoding decides only when the handshake succeeded.
    if (hs == 0) result = rd;
  } else {
    conn->state = SQI_FAILED;
  }
  // When no connection was made, the server's name is left in errstr, cut to fit, for the caller's
  // message.
  if (hs != 0 && ctl->asfcode == ASFERR_CONNECT && db != nullptr && target->server != nullptr &&
      target->server[0] != '\0') {
    snprintf(ctl->errstr, sizeof ctl->errstr, "%s", target->server);
  }
  return result != 0 ? -1 : 0;
}

// ---- listen ----

int pfsqi_listen(asfctl* ctl, const asf::nstarget* target, asfp_listen* p) {
  if (p == nullptr || target == nullptr) return asf_fail(ctl, ASFERR_BADPARAM, 0);
  sqiident ident{};
  fill_ident(&ident, p->kind, &p->version, p->transport, &p->tail, target);
  if (asf::asf_attachdrv(ctl, 0, ident.kind, ident.transport) != 0) return -1;
  ascrec* rec = nullptr;
  pfsqiconn* conn = conn_of(ctl, &rec);
  if (conn == nullptr) return -1;
  // Drops the low four bits before the test: mode 0x13 leaves 0x10 and passes, mode 0x03 leaves 0
  // and is rejected.
  int32_t flags = p->mode & ~0xF;
  if (flags != ASF_LOCK) return asf_fail(ctl, -25557, 0);
  memset(conn, 0, sizeof *conn);
  conn->state = SQI_LISTEN;
  conn->ident = ident;
  if (const char* tr = address_transport(target->address)) set_key(p->transport, tr);
  asf::addritem item{1, target->address};
  asf::drvopts opts{target->options.connflags, target->options.bufsize};
  asf::drvreq dreq{};
  dreq.addr = &item;
  dreq.server = target->server;
  dreq.target = const_cast<asf::nstarget*>(target);
  dreq.opts = &opts;
  int rc;
  if (is_raw(ident.kind)) {
    conn->peerver = -1;
    rc = asf::drv_listen(ctl, &dreq, 0);
  } else {
    // While listening, this holds the listener's own version. Accept copies the record and then
    // replaces it with the version the request codec returned.
    conn->peerver = p->version;
    rc = pfu_listen(ctl, &dreq, ASF_LOCK, p->version);
  }
  if (rc != 0) conn->state = SQI_FAILED;
  return rc;
}

// ---- accept ----

namespace {

// The host of the peer as the driver saw it: the formatted name, else the
// formatted address, else "<UNKNOWN-HOST>". Never what the client says.
int peer_host(const asf::addrrec* a, char** out) {
  const char* text = a != nullptr && a->item != nullptr ? a->item->text : nullptr;
  int32_t kind = a != nullptr && a->item != nullptr ? a->item->kind : 0;
  // Each field holds up to 263 bytes, and zeroing supplies the NUL. "alpha|beta|gamma" gives
  // "alpha" and "beta", and the third part is ignored. For kind 8, "|beta" falls through to
  // "beta"; for kind 2 only the first field counts.
  char field[2][264] = {};
  if (text != nullptr) {
    for (int i = 0; i < 2 && *text != '\0'; ++i) {
      const char* bar = strchr(text, '|');
      size_t n = bar != nullptr ? static_cast<size_t>(bar - text) : strlen(text);
      if (n > 263) n = 263;
      memcpy(field[i], text, n);
      if (bar == nullptr) break;
      text = bar + 1;
    }
  }
  const char* host = "<UNKNOWN-HOST>";
  if (kind == 8 && field[0][0] != '\0')
    host = field[0];
  else if (kind == 2 && field[0][0] != '\0')
    host = field[0];
  else if (kind == 8 && field[1][0] != '\0')
    host = field[1];
  *out = strdup(host);  // the item records' own allocator (free_cliinfo)
  return *out != nullptr ? 0 : -1;
}

}  // namespace

int pfsqi_accept(asfctl* ctl, ascrec* newrec, pfsqi_acceptparams* p, cliinfo* ci) {
  if (p == nullptr || ci == nullptr) return asf_fail(ctl, ASFERR_BADPARAM, 0);
  // Cleared before the association is looked up, so a failure there leaves no stale pointers for
  // the caller to free.
  p->svc = nullptr;
  p->env = nullptr;
  p->carg = nullptr;
  p->reqkind = -1;
  ascrec* lrec = nullptr;
  pfsqiconn* lc = conn_of(ctl, &lrec);
  if (lc == nullptr) return -1;
  if (!asf::asf_valid(newrec)) return asf_fail(ctl, ASFERR_NOASSOC, 0);
  // The attach works on the association named by ascid. A copy carries the new record's handle, so
  // ctl goes on naming the listener; only the error code is copied back.
  asfctl nc = *ctl;
  nc.ascid = newrec->handle;
  if (asf::asf_attachdrv(&nc, 0, lrec->kindkey, lrec->transport) != 0) {
    ctl->asfcode = nc.asfcode;
    return -1;
  }
  pfsqiconn* conn = conn_of(newrec);
  if (conn == nullptr) return asf_fail(ctl, -25557, 0);
  *conn = *lc;
  // Must follow the copy, which brought the listener's state with it along with its identity.
  conn->state = SQI_ACCEPTING;
  memset(ci, 0, sizeof *ci);

  asf::addrrec* addr = nullptr;
  // Holds the address of addr, not its value, so it releases whatever the driver stores there
  // later, on each return below.
  struct AddrGuard {
    asf::addrrec** a;
    ~AddrGuard() { asf::drv_freeaddr(*a); }
  } addr_guard{&addr};

  if (is_raw(lc->ident.kind)) {
    if (asf::drv_accept(ctl, newrec, &addr) != 0) {
      conn->state = SQI_FAILED;
      return -1;
    }
    conn->state = SQI_REQREAD;
    conn->peerver = -1;
    conn->reqkind = -1;
    conn->ident.version = -1;
    memset(&conn->fmt, 0, sizeof conn->fmt);
    // There is no request to decode, so the caller gets a fresh service record and neither
    // environment nor argument.
    p->svc = new_svcrec();
    if (p->svc == nullptr) return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
    p->ident = conn->ident;
    return 0;
  }

  BufGuard request;
  if (pfu_accept(ctl, newrec, &request.b, &addr) != 0) {
    conn->state = SQI_FAILED;
    return -1;
  }
  rscbufctl* b = request.b;
  int32_t version = 0;
  int rc;
  // The first two bytes choose the codec: 00 and kTagBinReq for binary, "qv" for text. Anything
  // else, or a request shorter than two bytes, fails with -408. A binary request must go on with
  // 00 and kTagE, which are left in the body for the codec.
  if (b->size >= 2 && b->p[0] == 0x00 && b->p[1] == kTagBinReq) {
    if (b->size < 4 || b->p[2] != 0x00 || b->p[3] != kTagE) {
      rc = asf_fail(ctl, -408, 0);
    } else {
      rscbufctl body = *b;
      body.p += 2;
      body.size -= 2;
      rc = pfsqi_binreq(ctl, kModeRead, &body, &version, &p->svc, &p->carg, &p->env, ci, &conn->fmt);
    }
  } else if (b->size >= 2 && b->p[0] == 'q' && b->p[1] == 'v') {
    rscbufctl text = *b;
    // The request's own NUL ends the text; the reader wants it just behind.
    if (text.size > 0 && text.p[text.size - 1] == '\0') --text.size;
    rc = pfsqi_txtreq(ctl, kModeRead, &text, &version, &p->svc, &p->carg, &p->env, ci, &conn->fmt, p->ownserver);
  } else {
    rc = asf_fail(ctl, -408, 0);
  }
  if (rc != 0) {
    conn->state = SQI_FAILED;
    return -1;
  }
  conn->ident.version = version;
  conn->peerver = version;

  // The peer's host comes from the connection itself: whatever host the
  // request declared is replaced.
  char* host = nullptr;
  // The new host is made before the old one is freed, so a failed allocation leaves ci with a host
  // it can still free.
  if (peer_host(addr, &host) != 0) {
    conn->state = SQI_FAILED;
    return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
  }
  free(ci->host);
  ci->host = host;

  p->ident = conn->ident;
  if (p->carg != nullptr && p->carg->kind == kArgDbopen && p->carg->ptr != nullptr)
    conn->reqkind = static_cast<dbopenrec*>(p->carg->ptr)->kind;
  else
    conn->reqkind = -1;
  p->reqkind = conn->reqkind;
  conn->state = SQI_REQREAD;
  return 0;
}

// ---- respond ----

int pfsqi_respond(asfctl* ctl, const pfsqi_respparams* p, const cliinfo* ci) {
  ascrec* rec = nullptr;
  pfsqiconn* conn = conn_of(ctl, &rec);
  if (conn == nullptr) return -1;
  // An answer moves the state on to open, failed or closed, so a second respond on the same
  // request fails here.
  if (conn->state != SQI_REQREAD) return asf_fail(ctl, ASFERR_NOASSOC, 0);
  if (p == nullptr) return asf_fail(ctl, ASFERR_BADPARAM, 0);
  // Raw associations never read a request, so nothing is sent and the association simply opens.
  if (conn->peerver == -1) {
    conn->state = SQI_OPEN;
    return 0;
  }
  BufGuard reply;
  reply.b = pfu_newbuf(kPktMax);
  if (reply.b == nullptr) {
    conn->state = SQI_FAILED;
    return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
  }
  // Only version and tail can be overridden; kind and transport stay those of the request.
  if (p->ident.version != -1) conn->ident.version = p->ident.version;
  if (p->ident.tail != -1) conn->ident.tail = p->ident.tail;
  int32_t version = conn->ident.version;

  svcrec local{};
  // When the caller supplies a service record, the identity fields below are written into that
  // record and, unlike in connect, not put back.
  svcrec* svc = p->svc != nullptr ? p->svc : &local;
  if (svc == &local) memcpy(local.service, "qvrserv", 8);
  memcpy(svc->srvkind, conn->ident.kind, 8);
  svc->version = conn->ident.version;
  memcpy(svc->transport, conn->ident.transport, 8);
  svc->tail = conn->ident.tail;

  bool refuse = p->code != 0;
  bool abort_after = false;
  int32_t prefix = CLASS_1;
  connarg* carg = p->carg;
  // Older clients get a text reply, which is built from a reply argument, hence -25569 without
  // one. Others get the framed binary form that connect also uses.
  if (conn->peerver < kOldVersion) {
    if (carg == nullptr || carg->kind != kArgReply || carg->ptr == nullptr) {
      conn->state = SQI_FAILED;
      return asf_fail(ctl, -25569, 0);
    }
    auto* rr = static_cast<replyrec*>(carg->ptr);
    // CLASS_2 is used for a reply that is not a plain status, and for request kinds 6 and 7
    // whatever the reply.
    if (rr->kind != kReplyStatus || conn->reqkind == 6 || conn->reqkind == 7) prefix = CLASS_2;
    if (conn->reqkind == 7 && p->code == 7) {
      // An older client asking for the list is answered as accepted and
      // the association then dropped.
      refuse = false;
      abort_after = true;
    }
    int32_t v = 0;
    svcrec* s = svc;
    loginenv* e = nullptr;
    cliinfo c{};
    reply.b->size = kBodyMax;
    if (pfsqi_reply(ctl, conn->reqkind, kModeWrite, reply.b, &v, &s, &carg, &e, &c, &conn->fmt) != 0) {
      conn->state = SQI_FAILED;
      return -1;
    }
  } else {
    unsigned char* at = reply.b->buff;
    at[0] = 0x00;
    at[1] = kTagBinReq;
    rscbufctl body{at + 2, kBodyMax - 4, 0, nullptr, at + 2, kBodyMax - 4, 0};
    svcrec* s = svc;
    cliinfo c{};
    if (ci != nullptr) c = *ci;
    if (pfsqi_binreq(ctl, kModeWrite, &body, &version, &s, &carg, nullptr, ci != nullptr ? &c : nullptr,
                     &conn->fmt) != 0) {
      if (ctl->asfcode == 0) ctl->asfcode = -408;
      conn->state = SQI_FAILED;
      return -1;
    }
    at[2 + body.size] = 0x00;
    at[3 + body.size] = kTagEnd;
    reply.b->p = at;
    reply.b->size = body.size + 4;
  }
  int rc = pfu_respond(ctl, prefix, refuse ? 1 : 0, reply.b);
  // A delivered refusal still ends the association as failed, yet the function returns 0 because
  // sending it worked.
  if (rc != 0 || refuse) {
    conn->state = SQI_FAILED;
  } else {
    conn->state = SQI_OPEN;
  }
  if (rc == 0 && abort_after) {
    conn->state = SQI_CLOSED;
    pfu_close(ctl, 10 | ASF_ABORTIVE, nullptr);
  }
  return rc;
}

// ---- close, interrupt, control ----

int pfsqi_close(asfctl* ctl, int type, void* params) {
  ascrec* rec = asf::asf_lookup(ctl->ascid);
  pfsqiconn* conn = conn_of(rec);
  // Aborting an association that has no record succeeds, so cleanup code may abort without
  // checking first.
  if (conn == nullptr) {
    if (type == ASF_ABORT) return 0;
    return asf_fail(ctl, ASFERR_MUTEX, 0);
  }
  int32_t flags = 0;
  rscbufctl* last = nullptr;
  if (type == ASF_RELEASE && params != nullptr) {
    auto* r = static_cast<asfp_release*>(params);
    flags = r->flags;
    // A length of -1 marks buf as a buffer record to send with the release; with another length it
    // is ignored.
    if (r->len == -1) last = r->buf;
  } else if (type == ASF_ABORT && params != nullptr) {
    flags = static_cast<asfp_word*>(params)->flags;
  }
  const int32_t abortive = flags & ASF_ABORTIVE;
  int rc;
  if (is_raw(conn->ident.kind)) {
    conn->state = SQI_CLOSED;
    rc = asf::drv_close(ctl, type | abortive);
  } else if (type == ASF_ABORT) {
    // A repeated abort does nothing, so it is harmless after an earlier close.
    if (conn->state == SQI_CLOSED) return 0;
    conn->state = SQI_CLOSED;
    rc = pfu_close(ctl, 10 | abortive, nullptr);
  } else if (type == ASF_RELEASE) {
    // Release is orderly and needs an open association. A failed one reports ASF_CLOSED, other
    // states ASFERR_BADPARAM; both can still be ended by an abort.
    if (conn->state != SQI_OPEN) return asf_fail(ctl, conn->state == SQI_FAILED ? int32_t{ASF_CLOSED} : int32_t{ASFERR_BADPARAM}, 0);
    conn->state = SQI_CLOSED;
    rc = pfu_close(ctl, 9 | abortive, last);
  } else {
    return asf_fail(ctl, ASFERR_BADPARAM, 0);
  }
  // The driver is detached only after a successful close. After a failed one the work area stays,
  // with the state already set to closed.
  if (rc == 0) asf::asf_detachdrv(rec);
  return rc;
}

int pfsqi_interrupt(asfctl* ctl) {
  pfsqiconn* conn = conn_of(ctl);
  if (conn == nullptr) return -1;
  if (conn->state != SQI_OPEN) return asf_fail(ctl, ASFERR_NOASSOC, 0);
  return pfu_interrupt(ctl);
}

int pfsqi_control(asfctl* ctl, asfp_option* o) {
  pfsqiconn* conn = conn_of(ctl);
  if (conn == nullptr) return -1;
  if (o == nullptr) return asf_fail(ctl, ASFERR_BADPARAM, 0);
  if (o->code == 2) {
    // Hands out a pointer into the connection record, not a copy. The caller must not free it or
    // use it once the driver is detached.
    o->value = &conn->ident;
    return 0;
  }
  if (o->code == 258) return 0;
  return pfu_control(ctl, o);
}

// ---- hand-over ----

int pfsqi_export(asfctl* ctl, asf::marbuf* m) {
  pfsqiconn* conn = conn_of(ctl);
  if (conn == nullptr) return -1;
  auto* p = static_cast<unsigned char*>(asf::mar_reserve(m, kExportLen, nullptr));
  if (p == nullptr) return asf_fail(ctl, -25557, errno);
  // The state is written before it changes to SQI_EXPORTED below, so the importer takes over the
  // state the connection really had.
  put32le(p, conn->state);
  put32le(p + 4, conn->peerver);
  put32le(p + 8, conn->reqkind);
  memcpy(p + 12, conn->ident.kind, 8);
  put32le(p + 20, conn->ident.version);
  memcpy(p + 24, conn->ident.transport, 8);
  put32le(p + 32, conn->ident.tail);
  const int32_t words[6] = {conn->fmt.words[0], conn->fmt.words[1], conn->fmt.words[2],
                            conn->fmt.fltfmt,   conn->fmt.fltcopy,  conn->fmt.zero};
  for (int i = 0; i < 6; ++i) put32le(p + 36 + 4 * i, words[i]);
  // The packet layer's part must follow these 60 bytes, since import reads the parts in the same
  // order.
  if (pfu_export(ctl, m) != 0) return -1;
  conn->state = SQI_EXPORTED;
  return 0;
}

int pfsqi_import(asfctl* ctl, asf::marbuf* m) {
  auto* p = static_cast<unsigned char*>(asf::mar_reserve(m, kExportLen, nullptr));
  if (p == nullptr) return asf_fail(ctl, -25557, errno);
  // The ninth byte keeps a NUL behind a key that uses all eight.
  char kind[9] = {}, transport[9] = {};
  memcpy(kind, p + 12, 8);
  memcpy(transport, p + 24, 8);
  if (asf::asf_attachdrv(ctl, 0, kind, transport) != 0) return -1;
  pfsqiconn* conn = conn_of(ctl);
  if (conn == nullptr) return -1;
  // Held back until the packet layer has imported its part, so a half-imported association never
  // shows as open.
  int32_t state = get32le(p);
  conn->peerver = get32le(p + 4);
  conn->reqkind = get32le(p + 8);
  memcpy(conn->ident.kind, p + 12, 8);
  conn->ident.version = get32le(p + 20);
  memcpy(conn->ident.transport, p + 24, 8);
  conn->ident.tail = get32le(p + 32);
  conn->fmt.words[0] = get32le(p + 36);
  conn->fmt.words[1] = get32le(p + 40);
  conn->fmt.words[2] = get32le(p + 44);
  conn->fmt.fltfmt = get32le(p + 48);
  conn->fmt.fltcopy = get32le(p + 52);
  conn->fmt.zero = get32le(p + 56);
  if (pfu_import(ctl, m) != 0) {
    conn->state = SQI_FAILED;
    return -1;
  }
  conn->state = state;
  return 0;
}

}  // namespace qvr::sqli
