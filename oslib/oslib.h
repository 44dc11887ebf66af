// The runtime's OS layer: the Unix services the runtime and its transport
// were written against (user and group ids, the password record of the one
// user this process runs as, temporary names, mutexes, memory, sleeping),
// the thin host, service and clock wrappers under them, and the table of
// signal handlers that Unix-style code sets.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---- Unix emulation ----

// The process's real user id and group id.
int osgetuid();
int osgetgid();
// Accepts any change of owner: 0.
int oschown(const char* path, int uid, int gid);
// The signal-handling stub of the by-reference entries: null.
void* ossigstub(int mode);
// Checks a user's password with the operating system's account logon: 0 when
// the pair is valid, nonzero otherwise. This build has no account logon
// check, so every pair is refused (1).
int osverifypw(const char* user, int zero, const char* password, int* word);
// Nothing to release on this platform.
void osreleaseuser(int word);
void osexithook();

// The password record of the user this process runs as. Process-wide; the
// texts point into process-wide buffers that live to the end of the process.
struct ospasswd {
  char* pw_name;     // user name (at most 259 bytes)
  char* pw_passwd;   // empty
  uint32_t pw_uid;   // real user id
  uint32_t pw_gid;   // real group id
  int32_t pw_zero;   // 0
  char* pw_comment;  // empty
  char* pw_gecos;    // "Quorvant User"
  char* pw_dir;      // home directory (at most 255 bytes; empty when longer)
  char* pw_shell;    // empty
};

// Rebuilds the password record; returns 1.
int rt_sqgetuser();
// The password record as last built (rt_sqgetuser builds it).
ospasswd* ospwrecord();
// The record (rebuilt) when name equals its user name ignoring case, else null.
ospasswd* pwbyname(const char* name);
// The record (rebuilt) when id is the real user id, else null.
ospasswd* pwbyuid(int id);

// Makes template the name of a file that does not exist: the run of 'N's in
// its last component becomes letters, the run of 'X's after it the process id
// (least significant digit last, '0'-padded), and the first two letters count
// on from "aa" while a file of that name exists. Returns the template, or null
// for a null template or when the letters run out. Only a name is made, no
// file: a caller that creates the file must still create it exclusively.
char* rt_rmktemp(char* tmpl);

// A recursive mutex handle; the owner may take it again.
struct osmtx;
// Makes an unnamed mutex, not owned: 0 and *out, or -1 (out untouched).
int osmtxcreate(osmtx** out, const char* label, int ignored);
// Closes the handle: 0, or -1 for a null handle.
int osmtxfree(osmtx* m);
// Waits without time limit: 0 when the mutex was acquired, -1 otherwise.
// A mutex abandoned by a thread that ended holding it gives -1 and is left
// unlocked and usable, so the next lock succeeds.
int osmtxlock(osmtx* m);
// Releases it: 0, or -1 (null handle, or not owned by the caller).
int osmtxunlock(osmtx* m);
int osmtxnop();

// size zeroed bytes through the C-library table (the class is ignored), or null.
void* osalloc(int cls, size_t size);
// -1 for null, else frees and 0.
int osfree(int cls, void* block);
// Sleeps the given number of seconds (nothing for 0 or less).
void ossleep(int seconds);
// rt_rdownshift / rt_rupshift, then osstatus 0 and 0; a null text sets osstatus
// to -7 and returns -1.
int osdownshift(char* text);
int osupshift(char* text);
// Case mapping through the runtime's own tables for letters; EOF (-1) and
// values outside 0-255 pass unchanged.
int ostolower(int c);
int ostoupper(int c);

// The version option: when count is 2 and option is "-V" or "-v", writes the
// version text and a line feed to standard output and ends the process with
// code 0. Otherwise returns 0.
int rt_sqprvers(int count, const char* option, const char* version);

// ---- host, service and clock wrappers ----

// Error numbers the lookups leave in errno: the Windows Sockets codes less
// 10000, as everywhere in the transport.
enum : int {
  NT_HOST_NOT_FOUND = 1001,
  NT_TRY_AGAIN = 1002,
  NT_NO_RECOVERY = 1003,
  NT_NO_DATA = 1004,
};

// A host entry: official name, address type (AF_INET), length and address.
struct nt_hostent {
  char h_name[256];
  int32_t h_addrtype;
  int32_t h_length;
  unsigned char h_address[16];  // not h_addr: <netdb.h> defines that as a macro
};
// A service entry: official name, port in network byte order, protocol.
struct nt_servent {
  char s_name[128];
  uint16_t s_port;
  char s_proto[16];
};

// This machine's host name into buf, with "." and the TCP/IP domain appended
// when the name has no dot, the domain is not empty and the longer name fits
// 256 bytes: 0, or -1 with errno EFAULT when the name cannot be read or does
// not fit size bytes.
int nt_gethostname(char* buf, int size);
// The host entry of name (IPv4), in a per-thread record; null with errno set
// (NT_HOST_NOT_FOUND, NT_TRY_AGAIN, NT_NO_RECOVERY, NT_NO_DATA) on failure.
nt_hostent* nt_hostbyname(const char* name);
// The entry of a service, in a per-thread record; null with errno
// NT_NO_DATA when there is none.
nt_servent* nt_servbyname(const char* service, const char* protocol);
// Reverse lookup of an address of len bytes and the given type (AF_INET or
// AF_INET6), in a per-thread record whose dotless name is qualified with the
// TCP/IP domain (when it fits); null with errno set on failure.
nt_hostent* nt_hostbyaddr(const void* addr, int len, int type);
// Reads the TCP/IP domain from the registry into buf (*size in: its size;
// out: the text's length): 1 when read, 0 (empty text) when the key or value
// is absent, not REG_SZ or does not fit.
int nt_tcpdomain(char* buf, int* size);
// The error number of the last failed lookup of this thread.
int nt_neterrno();
// The computer name (the node name cut at its first '.' and to 15
// characters), or null when it cannot be read.
const char* nt_nodename();
// The Windows directory stand-in, "/etc", the directory of the trusted-host
// file hosts.equiv: its length when it fits size with its NUL, else the size
// it needs (NUL included) and buf untouched; 0 for a null buffer.
int nt_windir(char* buf, int size);
// The time of day: out[0] seconds since 1970, out[1] the milliseconds of the
// current second expressed in microseconds (a multiple of 1000). Returns 1.
int nt_timems(int32_t out[2]);

namespace qvr {
// Appends "." and domain to the NUL-terminated name in a buffer of cap bytes
// when the name has no dot and the domain is not empty. Returns 0, or -1 (name
// unchanged) when the longer name does not fit.
int qualify_host(char* name, size_t cap, const char* domain);
}  // namespace qvr

// ---- signal emulation ----

using ossighandler = void (*)(int);
// Entries 0 to OS_NSIG-1 of the signal table.
inline constexpr int OS_NSIG = 32;
// The default (value 0) and ignore (value 1) stubs; both do nothing.
void ossig_default(int sig);
void ossig_ignore(int sig);
// Sets the handler of sig and returns the previous entry as stored (null when
// none was set; the stubs come back as their addresses). A handler value of 0
// is stored as the default stub, 1 as the ignore stub. A signal number
// outside the table stores nothing and returns the value -1.
ossighandler ossignal(int sig, ossighandler handler);
// Entry points kept for code written against the signal layer: each only
// reports on the library's diagnostic stream that it is a dummy; the first
// three return 0.
int AddEntryForSigInfo();
int DelEntryForSigInfo();
int NT_SetSigFlag();
void SetAlarm();
// The console handler: for the interrupt events (0 Ctrl-C, 1 Ctrl-Break,
// 2 close) it calls the handler of signal 2 with 2 and reports 1 (handled),
// or reports 0 when signal 2 has no handler; for log-off and shut-down (5,
// 6) it writes the layer's message and reports 0; any other type 0.
int osconsolehandler(int type);
// Routes the process's interrupt, quit, hang-up and termination signals to
// the console handler (an event it does not handle takes the signal's
// default action). 0, or -1 with the layer's message when a signal cannot
// be routed; the process goes on either way.
int osconsoleinstall();
// Ends the calling thread.
[[noreturn]] void osendthread();
