// Host, service and user lookups of the OS layer. Name lookups go through
// the host and service wrappers (getaddrinfo and getservbyname_r) with the
// layer's retry rule; results are copied out at once into the caller's
// fixed records, every text cut to its field.
#include "oslib/oshostnm.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>

#include "qvrloc.h"
#include "runtime/core/cxlib.h"
#include "values/locenv/xnvenv.h"
#include "runtime/core/fieldcopy.h"

namespace {

// Name lookups go through lookup_host or lookup_serv into with_retries, while lookups by address
// call nt_hostbyaddr once. The system's wrappers return per-thread records that a later lookup can
// reuse, so the needed fields are copied before anything else runs. User lookups take the
// process-wide password record from pwbyuid or pwbyname, and the record forms spread it with
// fill_user. The three hooks are shared state, read anew on each attempt; null selects the
// system's routine.
std::atomic<qvr::host_lookup_fn> host_hook{nullptr};
std::atomic<qvr::serv_lookup_fn> serv_hook{nullptr};
std::atomic<qvr::pause_fn> pause_hook{nullptr};

constexpr int kCwdSize = 1026;

void set_errno(int e) { *cx_errno() = e; }
int get_errno() { return *cx_errno(); }

// Runs a lookup with the retry rule: the entry, or null with errno set (0
// when the retries ran out without an error number).
template <typename Entry, typename Call>
Entry* with_retries(Call call) {
  for (int retries = 0;; ++retries) {
    // A stale error number would end the loop at the first miss, so errno is cleared before every
    // call.
    set_errno(0);
    Entry* e = call();
    if (e != nullptr) return e;
    if (get_errno() != 0) return nullptr;
    if (retries == qvr::kLookupRetries) return nullptr;
    // The test looks ahead to the coming retry: after a miss with retries at 16, 17 >= 17 holds
    // and the pause precedes retry 17. When no call sets an error number, 31 calls are made with
    // 14 pauses, before retries 17 to 30.
    if (retries + 1 >= qvr::kFirstPausedRetry) {
      qvr::pause_fn p = pause_hook.load();
      (p != nullptr ? p : &ossleep)(1);
    }
  }
}

nt_hostent* lookup_host(const char* name) {
  return with_retries<nt_hostent>([&] {
    qvr::host_lookup_fn f = host_hook.load();
    return (f != nullptr ? f : &nt_hostbyname)(name);
  });
}

nt_servent* lookup_serv(const char* service, const char* protocol) {
  return with_retries<nt_servent>([&] {
    qvr::serv_lookup_fn f = serv_hook.load();
    return (f != nullptr ? f : &nt_servbyname)(service, protocol);
  });
}

// Copies an address of a host entry into rec (at most its 16 bytes).
void copy_addr(oshostrec* rec, const nt_hostent* e) {
  int len = e->h_length;
  if (len < 0) len = 0;
  // The length sizes the copy below, so it is held to 0..16; more would overrun both address
  // arrays. A 4-byte address leaves 12 zero bytes after it.
  if (len > static_cast<int>(sizeof rec->h_address)) len = sizeof rec->h_address;
  rec->h_addrtype = e->h_addrtype;
  rec->h_length = len;
  cx_memset(rec->h_address, 0, sizeof rec->h_address);
  cx_memcpy(rec->h_address, e->h_address, static_cast<size_t>(len));
}

// Fills a user record from a password record.
void fill_user(osuserrec* rec, const ospasswd* pw, bool with_name) {
  // osgetpwnamrec passes false: its record already holds the matching name and keeps the caller's
  // upper and lower case.
  if (with_name) qvr::copy_field(rec->name, sizeof rec->name, pw->pw_name);
  qvr::copy_field(rec->passwd, sizeof rec->passwd, pw->pw_passwd);
  rec->uid = static_cast<int32_t>(pw->pw_uid);
  rec->gid = static_cast<int32_t>(pw->pw_gid);
  qvr::copy_field(rec->home, sizeof rec->home, pw->pw_dir);
  // Only the pointer is stored, and its text belongs to the password record, so the caller must
  // not free it.
  rec->shell = pw->pw_shell;
}

}  // namespace

namespace qvr {
int os_to_prog(const char* in, char* out, size_t cap) {
  if (in == nullptr || out == nullptr || cap == 0) return -1;
  xn_cvrec* cv = xnv_fromos();
  size_t n = cx_strlen(in);
  if (cv == nullptr) {
    // The NUL counts too: with cap 8, a text of 7 bytes fits and one of 8 fails.
    if (n + 1 > cap) {
      out[0] = '\0';
      return -1;
    }
    cx_memcpy(out, in, n + 1);
    return 0;
  }
  const unsigned char* src = reinterpret_cast<const unsigned char*>(in);
  int inleft = static_cast<int>(n) + 1;  // the NUL too
  unsigned char* dst = reinterpret_cast<unsigned char*>(out);
  int room = static_cast<int>(cap);
  int subst = 0;
  // Leftover input means the text was not converted whole, so it is refused and out emptied
  // instead of returning a cut text.
  if (xn_miconv(cv, &src, &inleft, &dst, &room, &subst) != 0 || inleft != 0) {
    out[0] = '\0';
    return -1;
  }
  out[cap - 1] = '\0';
  return 0;
}

void set_lookup_hooks(host_lookup_fn host, serv_lookup_fn serv, pause_fn pause) {
  // The stores are separate, so a lookup running meanwhile can see a mix of old and new hooks.
  host_hook.store(host);
  serv_hook.store(serv);
  pause_hook.store(pause);
}
}  // namespace qvr

int osgethostname(char* buf, int n) {
  if (buf == nullptr || n < 1) {
    set_errno(EINVAL);
    return -1;
  }
  char name[256];
  if (nt_gethostname(name, sizeof name) != 0) {
    int e = nt_neterrno();
    // EFAULT stands in when no lookup error was recorded, so this failure does not leave errno at
    // 0.
    set_errno(e != 0 ? e : EFAULT);
    buf[0] = '\0';
    return -1;
  }
  qvr::copy_field(buf, static_cast<size_t>(n), name);
  return 0;
}

int osgetcwd(char* buf) {
  if (buf == nullptr) {
    set_errno(EINVAL);
    return -1;
  }
  char raw[kCwdSize];
  if (cx_getcwd(raw, sizeof raw) == nullptr) return -1;
  return qvr::os_to_prog(raw, buf, kCwdSize);
}

int oshostbyname(const char* name, oshostrec* rec) {
  if (name == nullptr || rec == nullptr) {
    set_errno(EINVAL);
    return -1;
  }
  nt_hostent* e = lookup_host(name);
  if (e == nullptr) return -1;
  qvr::copy_field(rec->h_name, sizeof rec->h_name, e->h_name);
  copy_addr(rec, e);
  return 0;
}

int oshostbyaddr(const void* addr, int length, int type, oshostrec* rec) {
  if (rec == nullptr) {
    set_errno(EINVAL);
    return -1;
  }
  nt_hostent* e = nt_hostbyaddr(addr, length, type);
  if (e == nullptr) return -1;
  qvr::copy_field(rec->h_name, sizeof rec->h_name, e->h_name);
  copy_addr(rec, e);
  return 0;
}

int osservbyname(const char* service, const char* protocol, osservrec* rec) {
  if (service == nullptr || rec == nullptr) {
    set_errno(EINVAL);
    return -1;
  }
  nt_servent* e = lookup_serv(service, protocol);
  if (e == nullptr) return -1;
  // On a little-endian machine port 80 is stored as 0x5000 (20480); ntohs on the low 16 bits gives
  // 80 back.
  rec->s_port = static_cast<int32_t>(e->s_port);  // network order, zero-extended
  qvr::copy_field(rec->s_name, sizeof rec->s_name, e->s_name);
  // The text and its NUL fill the 4-byte field exactly; a longer protocol name would be cut.
  qvr::copy_field(rec->s_proto, sizeof rec->s_proto, "tcp");
  return 0;
}

int osspxaddr(const char*, int, int, unsigned char*) {
  set_errno(EAFNOSUPPORT);
  return -1;
}

ospasswd* osgetpwuid(int id) { return pwbyuid(id); }

ospasswd* osgetpwnam(osuserrec* rec) {
  if (rec == nullptr) return nullptr;
  char name[sizeof rec->name];
  qvr::copy_field(name, sizeof name, rec->name);
  return pwbyname(name);
}

int osgetpwnamrec(osuserrec* rec) {
  ospasswd* pw = osgetpwnam(rec);
  if (pw == nullptr) return -1;
  fill_user(rec, pw, false);
  return 0;
}

int osgetpwnamcopy(osuserrec* in, osuserrec* out) {
  if (out == nullptr) return -1;
  ospasswd* pw = osgetpwnam(in);
  if (pw == nullptr) return -1;
  // The fields come from the password record, not from in, so in and out may be the same record.
  fill_user(out, pw, true);
  return 0;
}

int osgetpwuidrec(int id, osuserrec* rec) {
  if (rec == nullptr) return -1;
  ospasswd* pw = osgetpwuid(id);
  if (pw == nullptr) return -1;
  fill_user(rec, pw, true);
  return 0;
}

int oshostaddr(oshostrec* rec) {
  if (rec == nullptr) return -1;
  char name[sizeof rec->h_name];
  qvr::copy_field(name, sizeof name, rec->h_name);
  nt_hostent* e = lookup_host(name);
  if (e == nullptr) return -1;
  copy_addr(rec, e);
  return 0;
}

int oshostname(oshostrec* rec) {
  if (rec == nullptr) return -1;
  int len = rec->h_length;
  // The length comes from the caller's record and tells the lookup how much of h_address to read,
  // so anything beyond 16 is refused.
  if (len < 0 || len > static_cast<int>(sizeof rec->h_address)) {
    set_errno(EINVAL);
    return -1;
  }
  nt_hostent* e = nt_hostbyaddr(rec->h_address, len, rec->h_addrtype);
  if (e == nullptr) return -1;
  qvr::copy_field(rec->h_name, sizeof rec->h_name, e->h_name);
  return 0;
}

int osservport(osservrec* rec) {
  if (rec == nullptr) return -1;
  char name[sizeof rec->s_name], proto[sizeof rec->s_proto];
  qvr::copy_field(name, sizeof name, rec->s_name);
  qvr::copy_field(proto, sizeof proto, rec->s_proto);
  // An empty protocol field is passed as null, so the lookup is not asked for a protocol with an
  // empty name.
  nt_servent* e = lookup_serv(name, proto[0] != '\0' ? proto : nullptr);
  if (e == nullptr) return -1;
  rec->s_port = static_cast<int32_t>(e->s_port);
  return 0;
}

int osservclear(osservrec* rec) {
  if (rec != nullptr) rec->s_port = 0;
  return 0;
}

int osservclear0(osservrec* rec) {
  // errno is cleared even when rec is null.
  set_errno(0);
  return osservclear(rec);
}

int osstub0() { return 0; }
int osstub1() { return 0; }
void osstub2() {}
