// The OS layer's network and identity lookups: this machine's host name and
// current directory, host entries by name and by address, service ports by
// name, NetWare SPX addresses (not available on this platform) and the
// records of the user this process runs as.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "oslib/oslib.h"

// A host entry: official name, address type, address length and address.
struct oshostrec {
  char h_name[256];
  int32_t h_addrtype;
  int32_t h_length;
  unsigned char h_address[16];  // not h_addr: <netdb.h> defines that as a macro
};

// A service entry: official name, port in network byte order (zero-extended
// to 32 bits) and protocol, always "tcp".
struct osservrec {
  char s_name[128];
  int32_t s_port;
  char s_proto[4];
};

// A user record with fixed fields; texts are cut to their fields.
struct osuserrec {
  char name[32];
  char passwd[32];
  int32_t uid;
  int32_t gid;
  char home[64];
  const char* shell;
};

// This machine's host name (with the TCP/IP domain when it has no dot) into
// buf of n bytes: copied whole when shorter than n, else its first n-1 bytes,
// always NUL-terminated. 0, or -1 with errno set when the name cannot be read
// or n is below 1 (EINVAL).
int osgethostname(char* buf, int n);
// The current directory into buf (at least 1026 bytes), converted to the
// program's code set when the runtime has a converter for that. 0, or -1
// when the directory cannot be read or the conversion fails or is cut.
int osgetcwd(char* buf);
// Looks a host up by name with the retry rule: a lookup that fails with an
// error number ends at once; one that fails without is tried again, up to 30
// more times, pausing one second before each retry from the 17th. Fills rec
// with the official name, address type, length and first address: 0, or -1
// with errno (0 after the retries ran out).
int oshostbyname(const char* name, oshostrec* rec);
// Reverse lookup of an address of length bytes and the given type (AF_INET
// or AF_INET6), no retries: 0 with rec filled, or -1 with errno set.
int oshostbyaddr(const void* addr, int length, int type, oshostrec* rec);
// Looks a service up by name and protocol with the retry rule of
// oshostbyname; rec receives the port, the official name and "tcp". 0, or
// -1 with errno.
int osservbyname(const char* service, const char* protocol, osservrec* rec);
// NetWare SAP address look-up: this platform has no SPX, so always -1 with
// errno EAFNOSUPPORT and out untouched.
int osspxaddr(const char* service, int saptype, int ignored, unsigned char out[12]);
// The password record of the process's user when id is its user id, else null.
ospasswd* osgetpwuid(int id);
// The password record when rec's name equals the process's user name
// (ignoring case), else null.
ospasswd* osgetpwnam(osuserrec* rec);

// The unreferenced forms over the same records.
// Fills rec's password, ids, home directory and shell from osgetpwnam: 0 or -1.
int osgetpwnamrec(osuserrec* rec);
// Fills every field of out from osgetpwnam(in): 0 or -1.
int osgetpwnamcopy(osuserrec* in, osuserrec* out);
// Fills every field of rec from osgetpwuid(id): 0 or -1.
int osgetpwuidrec(int id, osuserrec* rec);
// The retry loop of oshostbyname filling only type, length and address of a
// record that holds the name: 0 or -1.
int oshostaddr(oshostrec* rec);
// Reverse lookup of the record's address, copying the name into it: 0 or -1.
int oshostname(oshostrec* rec);
// The retry loop of osservbyname storing only the port of a record that
// holds the name and protocol: 0 or -1.
int osservport(osservrec* rec);
// Clears the port: 0 (the second form also sets errno to 0).
int osservclear(osservrec* rec);
int osservclear0(osservrec* rec);
// The three stubs of the lookups: 0, 0, nothing.
int osstub0();
int osstub1();
void osstub2();

namespace qvr {

// The lookups and the pause behind the retry loops. Tests replace them to
// count calls; a null argument restores the system's routine.
using host_lookup_fn = nt_hostent* (*)(const char* name);
using serv_lookup_fn = nt_servent* (*)(const char* service, const char* protocol);
using pause_fn = void (*)(int seconds);
void set_lookup_hooks(host_lookup_fn host, serv_lookup_fn serv, pause_fn pause);

// Copies a text in the operating system's code set into out (cap bytes),
// converted to the program's code set when the runtime has a converter for
// that: 0, or -1 when the conversion fails or the text does not fit.
int os_to_prog(const char* in, char* out, size_t cap);

// Lookups made at most, and from which retry on each is preceded by a pause.
inline constexpr int kLookupRetries = 30;
inline constexpr int kFirstPausedRetry = 17;

}  // namespace qvr
