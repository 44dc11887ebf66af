// Writer and reader of the binary SQLI connection request body and of the
// options block that ends a text-form request.
#include "transport/sqli_bin.h"

#include <string.h>

#include <new>
#include <vector>

#include "transport/sqli_codec.h"
#include "transport/sqli_r64.h"

namespace qvr::sqli {
namespace {

using codec::kMissingArg;
using codec::kNoMemory;
using codec::kProtocolError;
using codec::Reader;
using codec::Writer;

// Turns connection requests between their records and big-endian bytes, either as a bare binary
// body or as a radix-64 options block. The long form and the short 'm' form each have a writer and
// a reader that handle the fixed fields in order and then pass the same buffer to pfu_items for
// the item list. binreq and optblock check arguments, choose the direction and turn errors into
// asfcode; the outer functions stop exceptions. Fixed fields carry no tags, so a writer and its
// reader must keep the same order.
constexpr char kFltFormat[] = "IEEEI";

// Works on a scratch copy so that a forced NUL leaves the caller's const record alone. n must not
// exceed the 16 bytes of tmp; the fields passed here have 12 or 8.
void write_fixed(Writer& w, const char* field, size_t n, bool force_nul) {
  char tmp[16];
  memcpy(tmp, field, n);
  if (force_nul) tmp[n - 1] = '\0';
  w.bytes(tmp, static_cast<int64_t>(n));
}

// Writes the body from the 'e' item through the item list into [p, p+cap);
// returns the bytes written, or -1 with the code in *err.
int64_t write_body(asfctl* ctl, unsigned char* p, int32_t cap, int32_t version, const svcrec* svc, connarg* arg,
                   loginenv* env, cliinfo* ci, int32_t* err) {
  Writer w{p, cap};
  w.be16(kTagE);
  w.be32(version);
  w.str(kFltFormat);
  w.be16(kTagL);
  write_fixed(w, svc->service, sizeof svc->service, true);
  w.str(svc->cliver);
  w.str(svc->further);
  w.str(svc->protocol);
  for (int32_t word : svc->words) w.be32(word);
  // Cuts the flag to the 16 bits that travel before testing it, so the choice below matches what
  // the reader gets: 0x10000 goes out as 0, with no user or password.
  int32_t login = static_cast<int16_t>(svc->login & 0xFFFF);
  w.be16(login);
  if (login != 0) {
    w.str(svc->user);
    w.str(svc->password);
  } else {
    // Zero lengths stand for missing strings. read_body reads both texts whatever the flag says,
    // so leaving these out would shift the later fields.
    w.be16(0);
    w.be16(0);
  }
  write_fixed(w, svc->srvkind, sizeof svc->srvkind, false);
  w.be32(svc->version);
  write_fixed(w, svc->transport, sizeof svc->transport, false);
  w.be32(svc->tail);
  if (w.fail) {
    *err = kProtocolError;
    return -1;
  }
  // pfu_items writes at pos, with count as the bytes already used and limit as the whole capacity.
  // With 300 of 1000 used it has 700 left, and it raises count to the total returned below.
  unsigned char* pos = p + w.used;
  int32_t count = static_cast<int32_t>(w.used);
  int32_t limit = cap;
  connarg* a = arg;
  loginenv* e = env;
  if (pfu_items(ctl, kItemsWrite, &pos, &count, &limit, &a, &e, ci) != 0) {
    *err = ctl != nullptr && ctl->asfcode == kNoMemory ? kNoMemory : kProtocolError;
    return -1;
  }
  return count;
}

void read_fixed(Reader& r, char* field, size_t n, bool force_nul) {
  r.copy(field, static_cast<int64_t>(n));
  if (force_nul) field[n - 1] = '\0';
}

// Overwrites without freeing, so the caller must first release texts that ci still owns. The -1
// words mean nothing was received; 0 is a real uid and gid.
void clear_cliinfo(cliinfo* ci) {
  *ci = cliinfo{};
  ci->pid = ci->spare = ci->uid = ci->gid = -1;
}

// Reads the body at r into the outputs; 0 or -1 with r.err set.
int read_body(asfctl* ctl, Reader& r, int32_t* version, svcrec** svc, connarg** arg, loginenv** env, cliinfo* ci,
              datafmt* fmt) {
  if (r.left < 3 || r.be16() != kTagE) {
    r.err = kProtocolError;
    return -1;
  }
  *version = r.be32();
  // be16 is signed, so a length with the high bit set is negative and, like 0, leaves flt at 1
  // with nothing skipped.
  int32_t flen = r.be16();
  int32_t flt = 1;
  if (r.err == 0 && flen > 0) {
    // take only checks that the bytes are there and must come before memcmp, which reads straight
    // from r.p; skip then moves past them.
    r.take(flen);
    if (r.err == 0) flt = (flen == sizeof kFltFormat && memcmp(r.p, kFltFormat, sizeof kFltFormat) == 0) ? 0 : 16;
    r.skip(flen);
  }
  *fmt = datafmt{{16, 16, 16}, flt, 0, 0};
  if (r.be16() != kTagL || r.err != 0) {
    r.err = kProtocolError;
    return -1;
  }
  svcrec* s = new_svcrec();
  if (s == nullptr) {
    r.err = kNoMemory;
    return -1;
  }
  *svc = s;
  // The zeroed record already hangs on *svc, so if a later field fails the caller can still
  // release the part that was read.
  read_fixed(r, s->service, sizeof s->service, true);
  s->cliver = r.str();
  s->further = r.str();
  s->protocol = r.str();
  for (int32_t& word : s->words) word = r.be32();
  s->login = r.be16();
  s->user = r.str();
  s->password = r.str();
  read_fixed(r, s->srvkind, sizeof s->srvkind, false);
  s->version = r.be32();
  read_fixed(r, s->transport, sizeof s->transport, false);
  s->tail = r.be32();
  // Must be checked here, because pfu_items starts its own reader and would not see this error.
  if (r.err != 0) return -1;
  unsigned char* pos = const_cast<unsigned char*>(r.p);
  int32_t count = static_cast<int32_t>(r.left);
  if (pfu_items(ctl, kItemsRead, &pos, &count, nullptr, arg, env, ci) != 0) {
    r.err = ctl != nullptr && ctl->asfcode == kNoMemory ? kNoMemory : kProtocolError;
    return -1;
  }
  // Leaves r on the end tag, which pfu_items does not consume.
  r.p = pos;
  r.left = count;
  return 0;
}

// The 'm' block and its items, end tag included; bytes written or -1.
int64_t write_short(asfctl* ctl, unsigned char* p, int32_t cap, const connoptsrec* o, int32_t* err) {
  Writer w{p, cap};
  w.be16(kTagM);
  w.be32(o->reqver);
  write_fixed(w, o->srvkind, sizeof o->srvkind, false);
  w.be32(o->version);
  write_fixed(w, o->transport, sizeof o->transport, false);
  w.be32(o->tail);
  for (int32_t word : o->words) w.be32(word);
  write_fixed(w, o->service, sizeof o->service, true);
  w.str(o->protocol);
  w.be16(o->reqkind);
  w.be32(o->flags);
  w.str(o->server);
  if (w.fail) {
    *err = kProtocolError;
    return -1;
  }
  unsigned char* pos = p + w.used;
  int32_t count = static_cast<int32_t>(w.used);
  int32_t limit = cap;
  // This form carries no argument or environment items, and no client items either when o->ci is
  // null.
  connarg* a = nullptr;
  loginenv* e = nullptr;
  if (pfu_items(ctl, kItemsWrite, &pos, &count, &limit, &a, &e, o->ci) != 0) {
    *err = ctl != nullptr && ctl->asfcode == kNoMemory ? kNoMemory : kProtocolError;
    return -1;
  }
  return count;
}

// Texts go straight into o, so after a failure those already read are still there for
// free_connopts. optblock makes sure that o->ci is not null.
int read_short(asfctl* ctl, Reader& r, connoptsrec* o, connarg** arg, loginenv** env) {
  r.skip(2);  // the tag, checked by the caller
  o->reqver = r.be32();
  read_fixed(r, o->srvkind, sizeof o->srvkind, false);
  o->version = r.be32();
  read_fixed(r, o->transport, sizeof o->transport, false);
  o->tail = r.be32();
  for (int32_t& word : o->words) word = r.be32();
  read_fixed(r, o->service, sizeof o->service, true);
  o->protocol = r.str();
  o->reqkind = r.be16();
  o->flags = r.be32();
  o->server = r.str();
  if (r.err != 0) return -1;
  unsigned char* pos = const_cast<unsigned char*>(r.p);
  int32_t count = static_cast<int32_t>(r.left);
  if (pfu_items(ctl, kItemsRead, &pos, &count, nullptr, arg, env, o->ci) != 0) {
    r.err = ctl != nullptr && ctl->asfcode == kNoMemory ? kNoMemory : kProtocolError;
    return -1;
  }
  r.p = pos;
  r.left = count;
  return 0;
}

// For -406 and -27003 report overwrites asfcode, but it sets -408 only where no code is present,
// so an earlier code from pfu_items survives a malformed body.
int fail(asfctl* ctl, int32_t err) {
  codec::report(ctl, err);
  return -1;
}

// A binary body holds the password: its work copy is wiped when it goes.
struct WipedBytes {
  std::vector<unsigned char> v;
  explicit WipedBytes(size_t n) : v(n) {}
  // A plain memset right before the memory is freed could be optimized away. The destructor also
  // covers the early returns and exceptions in optblock.
  ~WipedBytes() {
    if (!v.empty()) explicit_bzero(v.data(), v.size());
  }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
};

int binreq(asfctl* ctl, int mode, rscbufctl* buf, int32_t* version, svcrec** svc, connarg** arg, loginenv** env,
           cliinfo* ci, datafmt* fmt) {
  if (mode == kModeWrite) {
    if (buf == nullptr || buf->p == nullptr || buf->size < 0) return fail(ctl, kProtocolError);
    if (svc == nullptr || *svc == nullptr || version == nullptr) return fail(ctl, kMissingArg);
    int32_t err = 0;
    int64_t n = write_body(ctl, buf->p, buf->size, *version, *svc, arg != nullptr ? *arg : nullptr,
                           env != nullptr ? *env : nullptr, ci, &err);
    if (n < 0) return fail(ctl, err);
    buf->size = static_cast<int32_t>(n);
    return 0;
  }
  if (mode != kModeRead) return fail(ctl, kProtocolError);
  // Nulled before the check for missing arguments, so that after a failed read the caller can free
  // these outputs whatever stage was reached.
  if (svc != nullptr) *svc = nullptr;
  if (arg != nullptr) *arg = nullptr;
  if (env != nullptr) *env = nullptr;
  if (version == nullptr || ci == nullptr || fmt == nullptr || svc == nullptr || arg == nullptr || env == nullptr)
    return fail(ctl, kMissingArg);
  clear_cliinfo(ci);
  if (buf == nullptr || buf->p == nullptr || buf->size <= 0) return fail(ctl, kProtocolError);
  Reader r{buf->p, buf->size};
  if (read_body(ctl, r, version, svc, arg, env, ci, fmt) != 0) return fail(ctl, r.err);
  buf->p = const_cast<unsigned char*>(r.p);
  buf->size = static_cast<int32_t>(r.left);
  return 0;
}

int optblock(asfctl* ctl, int mode, textarea* area, int32_t* type, connoptsrec* opts, int32_t* version,
             svcrec** svc, connarg** arg, loginenv** env, cliinfo* ci, datafmt* fmt) {
  if (type == nullptr || opts == nullptr) return fail(ctl, kMissingArg);
  if (area == nullptr || area->p == nullptr || area->len < 0) return fail(ctl, kProtocolError);
  if (mode == kModeWrite) {
    // The raw block is shorter than its text, so an area of the text's
    // capacity holds it.
    int32_t cap = area->len;
    // The extra byte keeps the vector non-empty even for a capacity of 0.
    WipedBytes work(static_cast<size_t>(cap) + 1);
    std::vector<unsigned char>& raw = work.v;
    int64_t n;
    int32_t err = 0;
    if (*type == kBlockBinary) {
      if (svc == nullptr || *svc == nullptr || version == nullptr) return fail(ctl, kMissingArg);
      n = write_body(ctl, raw.data(), cap, *version, *svc, arg != nullptr ? *arg : nullptr,
                     env != nullptr ? *env : nullptr, ci, &err);
    } else if (*type == kBlockShort) {
      n = write_short(ctl, raw.data(), cap, opts, &err);
    } else {
      return fail(ctl, kProtocolError);
    }
    if (n < 0) return fail(ctl, err);
    // The end tag is stored directly, without the Writer's bounds check, so its room is tested
    // here: with cap 100, n may be at most 98.
    if (n + 2 > cap) return fail(ctl, kProtocolError);
    raw[static_cast<size_t>(n)] = 0x00;
    raw[static_cast<size_t>(n) + 1] = kTagEnd;
    n += 2;
    size_t text = r64_enclen(static_cast<size_t>(n));
    if (text > static_cast<size_t>(cap)) return fail(ctl, kProtocolError);
    r64_encode(raw.data(), area->p, static_cast<size_t>(n));
    area->len = static_cast<int32_t>(text);
    return 0;
  }
  if (mode != kModeRead) return fail(ctl, kProtocolError);
  *type = kBlockShort;
  // *type stays 109 until a binary body has been read in full, so a read that fails from here on
  // reports 109 whichever tag came first.
  if (area->len == 0 || area->p[0] == '\0') return fail(ctl, kProtocolError);
  WipedBytes work(r64_declen(static_cast<size_t>(area->len)));
  std::vector<unsigned char>& raw = work.v;
  r64_decode(area->p, raw.data(), static_cast<size_t>(area->len));
  if (raw.size() < 2) return fail(ctl, kProtocolError);
  int32_t tag = (raw[0] << 8) | raw[1];
  if (tag == kTagE) {
    rscbufctl b{};
    b.p = raw.data();
    b.size = static_cast<int32_t>(raw.size());
    // binreq has already set asfcode, so fail is not called again. The records own copies of their
    // texts, since work is wiped and freed on return.
    if (binreq(ctl, kModeRead, &b, version, svc, arg, env, ci, fmt) != 0) return -1;
    *type = kBlockBinary;
    return 0;
  }
  if (tag != kTagM) return fail(ctl, kProtocolError);
  if (arg == nullptr || env == nullptr || opts->ci == nullptr) return fail(ctl, kMissingArg);
  *arg = nullptr;
  *env = nullptr;
  // Nulled first so that free_connopts is valid even when reading stops before these two fields.
  opts->protocol = opts->server = nullptr;
  Reader r{raw.data(), static_cast<int64_t>(raw.size())};
  if (read_short(ctl, r, opts, arg, env) != 0) return fail(ctl, r.err);
  return 0;
}

}  // namespace

int pfsqi_binreq(asfctl* ctl, int mode, rscbufctl* buf, int32_t* version, svcrec** svc, connarg** arg,
                 loginenv** env, cliinfo* ci, datafmt* fmt) {
  try {
    return binreq(ctl, mode, buf, version, svc, arg, env, ci, fmt);
  } catch (...) {
    if (ctl != nullptr) ctl->asfcode = kNoMemory;
    return -1;
  }
}

int pfu_optblock(asfctl* ctl, int mode, textarea* area, int32_t* type, connoptsrec* opts, int32_t* version,
                 svcrec** svc, connarg** arg, loginenv** env, cliinfo* ci, datafmt* fmt) {
  try {
    return optblock(ctl, mode, area, type, opts, version, svc, arg, env, ci, fmt);
  } catch (...) {
    // The work vectors can throw when memory runs out; a block already built has been wiped by the
    // time control gets here.
    if (ctl != nullptr) ctl->asfcode = kNoMemory;
    return -1;
  }
}

// The zero fill makes the texts null, so free_svcrec can take a record at any stage of filling.
svcrec* new_svcrec() { return static_cast<svcrec*>(calloc(1, sizeof(svcrec))); }

void free_svcrec(svcrec* svc) {
  if (svc == nullptr) return;
  if (svc->password != nullptr) {
    // strlen sets the extent of the wipe, so the password must end in a NUL, as Reader::str
    // ensures.
    explicit_bzero(svc->password, strlen(svc->password));
    free(svc->password);
  }
  free(svc->cliver);
  free(svc->further);
  free(svc->protocol);
  free(svc->user);
  free(svc);
}

// Leaves opts->ci and its texts alone. Nulling the two pointers makes a second call harmless.
void free_connopts(connoptsrec* opts) {
  if (opts == nullptr) return;
  free(opts->protocol);
  free(opts->server);
  opts->protocol = opts->server = nullptr;
}

}  // namespace qvr::sqli
