// Host, service, computer-name and clock services of the OS layer: the host
// name qualified with the TCP/IP domain of the registry, host and service
// lookups copied into per-thread records, the computer name, the directory of
// the trusted-host file and the time of day in seconds and milliseconds.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>

#include "oslib/oslib.h"
#include "platform/names.h"
#include "platform/registry.h"
#include "platform/thread.h"
#include "runtime/core/cxlib.h"

namespace {

// Wraps resolver, registry and clock calls so that callers get filled buffers or fixed records.
// The domain and the computer name are read under pthread_once on first use and stay unchanged for
// the life of the process. Lookups copy their result into a per-thread record, which stays valid
// until the same function succeeds again on that thread. A failed host or service call stores its
// error number through cx_errno, and nt_neterrno reads it back, so it must be read before another
// call replaces it.
constexpr int kDomainSize = 256;
constexpr char kTcpipKey[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr char kWinDir[] = "/etc";

// The TCP/IP domain, read once for the process.
pthread_once_t domain_once = PTHREAD_ONCE_INIT;
char domain_text[kDomainSize];
void read_domain() {
  int size = kDomainSize;
  // A failed read leaves domain_text empty, because nt_tcpdomain ends the buffer at its first byte
  // before it opens the key. qualify_host takes an empty domain as nothing to add.
  nt_tcpdomain(domain_text, &size);
}
const char* domain() {
  pthread_once(&domain_once, &read_domain);
  return domain_text;
}

// The computer name, read once for the process.
pthread_once_t node_once = PTHREAD_ONCE_INIT;
char node_name[16];
bool node_known = false;
void read_node() {
  char full[256];
  // Leaving here keeps node_known false for good, since pthread_once does not run this again;
  // nt_nodename then returns null on every call.
  if (qvr::plat::computer_name(full, sizeof full) < 0) return;
  size_t n = cx_strlen(full);
  // Keeps at most 15 bytes and the NUL: a 20-byte name loses its last 5.
  if (n > sizeof node_name - 1) n = sizeof node_name - 1;
  cx_memcpy(node_name, full, n);
  node_name[n] = '\0';
  node_known = true;
}

// Per-thread copies of the last entries returned.
thread_local nt_hostent host_entry;
// Apart from host_entry, so a caller can hold a reverse result while it looks up a name on the
// same thread.
thread_local nt_hostent reverse_entry;
thread_local nt_servent serv_entry;

void set_errno(int e) { *cx_errno() = e; }

// The error number of a failed getaddrinfo or getnameinfo.
int lookup_error(int rc) {
  switch (rc) {
    case EAI_NONAME: return NT_HOST_NOT_FOUND;
    case EAI_AGAIN: return NT_TRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA: return NT_NO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return NT_NO_DATA;
#endif
    case EAI_MEMORY: return ENOMEM;
    // Here errno holds the real cause. A zero would read as no error, so it becomes
    // NT_NO_RECOVERY.
    case EAI_SYSTEM: return errno != 0 ? errno : NT_NO_RECOVERY;
    default: return NT_NO_RECOVERY;
  }
}

// Copies text into a buffer of cap bytes, cut to cap-1 bytes.
void copy_cut(char* out, size_t cap, const char* text) {
  // A null text gives an empty one. The cap must be at least 1, as cap - 1 would wrap at 0.
  size_t n = text == nullptr ? 0 : cx_strlen(text);
  if (n > cap - 1) n = cap - 1;
  if (n > 0) cx_memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

namespace qvr {
// Appends the domain in place when the name has no dot yet. Returns -1 with the name unchanged
// when the result does not fit.
int qualify_host(char* name, size_t cap, const char* dom) {
  if (name == nullptr || dom == nullptr || dom[0] == '\0') return 0;
  if (cx_strchr(name, '.') != nullptr) return 0;
  size_t n = cx_strlen(name), d = cx_strlen(dom);
  // Counts the dot and the NUL: "db1" with "example.com" needs 3 + 1 + 11 + 1 = 16 bytes.
  if (n + 1 + d + 1 > cap) return -1;
  name[n] = '.';
  cx_memcpy(name + n + 1, dom, d + 1);
  return 0;
}
}  // namespace qvr

int nt_tcpdomain(char* buf, int* size) {
  using namespace qvr::plat;
  if (buf == nullptr || size == nullptr || *size <= 0) return 0;
  buf[0] = '\0';
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTcpipKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    *size = 0;
    return 0;
  }
  DWORD type = REG_NONE;
  // The length goes in as the buffer's capacity and comes back as the bytes stored.
  DWORD len = static_cast<DWORD>(*size);
  LONG rc = RegQueryValueExA(key, "Domain", nullptr, &type, reinterpret_cast<BYTE*>(buf), &len);
  RegCloseKey(key);
  // The test for length 0 must come before the write at len - 1 below, which would otherwise land
  // outside the buffer.
  if (rc != ERROR_SUCCESS || type != REG_SZ || len == 0 || len > static_cast<DWORD>(*size)) {
    buf[0] = '\0';
    *size = 0;
    return 0;
  }
  buf[len - 1] = '\0';  // a stored text carries its NUL; never trust it
  *size = static_cast<int>(cx_strlen(buf));
  return 1;
}

int nt_gethostname(char* buf, int size) {
  char name[256];
  if (buf == nullptr || size <= 0 || qvr::plat::host_name(name, sizeof name) < 0) {
    set_errno(EFAULT);
    return -1;
  }
  // The result can be ignored: when the domain does not fit, the name stays short but valid.
  qvr::qualify_host(name, sizeof name, domain());
  size_t n = cx_strlen(name);
  // The name is given whole or not at all; a buffer that is too small is left untouched.
  if (n + 1 > static_cast<size_t>(size)) {
    set_errno(EFAULT);
    return -1;
  }
  cx_memcpy(buf, name, n + 1);
  return 0;
}

nt_hostent* nt_hostbyname(const char* name) {
  if (name == nullptr) {
    set_errno(NT_HOST_NOT_FOUND);
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type the resolver may list the same address once per type. Only the first
  // entry is used.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &res);
  if (rc != 0 || res == nullptr) {
    set_errno(rc != 0 ? lookup_error(rc) : NT_NO_DATA);
    return nullptr;
  }
  nt_hostent& h = host_entry;
  cx_memset(&h, 0, sizeof h);
  // The canonical name lies in the resolver's list, so it must be copied before freeaddrinfo.
  copy_cut(h.h_name, sizeof h.h_name, res->ai_canonname != nullptr ? res->ai_canonname : name);
  sockaddr_in sin{};
  cx_memcpy(&sin, res->ai_addr, sizeof sin);
  h.h_addrtype = AF_INET;
  h.h_length = 4;
  cx_memcpy(h.h_address, &sin.sin_addr, 4);
  freeaddrinfo(res);
  return &h;
}

nt_servent* nt_servbyname(const char* service, const char* protocol) {
  if (service == nullptr) {
    set_errno(NT_NO_DATA);
    return nullptr;
  }
  servent se{};
  servent* found = nullptr;
  char work[1024];
  // The strings of the found entry lie in work, so they are copied out before this function
  // returns.
  if (getservbyname_r(service, protocol, &se, work, sizeof work, &found) != 0 ||
      found == nullptr) {
    set_errno(NT_NO_DATA);
    return nullptr;
  }
  nt_servent& s = serv_entry;
  cx_memset(&s, 0, sizeof s);
  copy_cut(s.s_name, sizeof s.s_name, found->s_name);
  // The port stays in network byte order, as getservbyname_r gives it.
  s.s_port = static_cast<uint16_t>(found->s_port);
  copy_cut(s.s_proto, sizeof s.s_proto, found->s_proto);
  return &s;
}

nt_hostent* nt_hostbyaddr(const void* addr, int len, int type) {
  sockaddr_storage ss{};
  socklen_t sslen = 0;
  if (addr == nullptr) {
    set_errno(EFAULT);
    return nullptr;
  }
  if (type == AF_INET && len == 4) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    cx_memcpy(&sin.sin_addr, addr, 4);
    cx_memcpy(&ss, &sin, sizeof sin);
    sslen = sizeof sin;
  } else if (type == AF_INET6 && len == 16) {
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    cx_memcpy(&sin6.sin6_addr, addr, 16);
    cx_memcpy(&ss, &sin6, sizeof sin6);
    sslen = sizeof sin6;
  } else {
    // A known family with the wrong length gives EFAULT, any other family EAFNOSUPPORT. Past this
    // point len is 4 or 16, which bounds the copy into h_address.
    set_errno(type == AF_INET || type == AF_INET6 ? EFAULT : EAFNOSUPPORT);
    return nullptr;
  }
  char name[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail; otherwise its numeric text would come back
  // as the name.
  int rc = getnameinfo(reinterpret_cast<sockaddr*>(&ss), sslen, name, sizeof name, nullptr, 0,
                       NI_NAMEREQD);
  if (rc != 0) {
    set_errno(lookup_error(rc));
    return nullptr;
  }
  nt_hostent& h = reverse_entry;
  cx_memset(&h, 0, sizeof h);
  copy_cut(h.h_name, sizeof h.h_name, name);
  qvr::qualify_host(h.h_name, sizeof h.h_name, domain());
  h.h_addrtype = type;
  h.h_length = len;
  cx_memcpy(h.h_address, addr, static_cast<size_t>(len));
  return &h;
}

int nt_neterrno() { return *cx_errno(); }

const char* nt_nodename() {
  pthread_once(&node_once, &read_node);
  return node_known ? node_name : nullptr;
}

int nt_windir(char* buf, int size) {
  // This is 5 for "/etc". A size of 4 returns 5 and writes nothing, a size of 5 returns 4, so a
  // result not below size means the buffer was too small.
  constexpr int need = sizeof kWinDir;  // with its NUL
  if (buf == nullptr) return 0;
  if (size < need) return need;
  cx_memcpy(buf, kWinDir, need);
  return need - 1;
}

int nt_timems(int32_t out[2]) {
  if (out == nullptr) return 0;
  uint64_t ms = qvr::plat::realtime_ms();  // one reading: seconds and milliseconds agree
  out[0] = static_cast<int32_t>(ms / 1000);
  // The milliseconds are scaled to microseconds: 1234567 ms gives 1234 and 567000.
  out[1] = static_cast<int32_t>(ms % 1000) * 1000;
  return 1;
}
