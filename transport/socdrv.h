// The socket driver's private record, its error-number mapping and the
// address slots of TCP, OSI and SPX that the common socket routines call.
#pragma once

#include "transport/driver.h"

namespace qvr::asf {

// The private handle record of a socket instance.
struct sockrec {
  int32_t sock;
  int32_t zero1;
  int32_t zero2;
  int32_t optflags;  // listening sockets: option flags for accepted connections
  int32_t pid;       // the process that created the socket
};

// The socket calls whose failures are mapped.
enum class SockCall { Select, Accept, Bind, Close, Connect, Ioctl, Listen, Recv, Send, Setsockopt, Shutdown, Socket };

// The error number reported for a failed call: the Windows Sockets number
// less 10000 (BSD numbering: 35 would block, 36 in progress, 61 refused),
// with the exceptions of each call; numbers without a socket meaning are
// passed through.
int soc_maperr(SockCall call, int linux_errno);

// Option flags from a target's connection flags: 0 gives 13, others 15.
int tcp_optflags(int32_t connflags);

// Address slots (tables in socdrv.cc).
int tcp_parseaddr(const char* text, drvaddr* a, asfctl* ctl, drvinst* inst);
int tcp_fmtaddr(drvaddr* a, addrrec** out, drvinst* inst, asfctl* ctl);
int tcp_tosockaddr(const drvaddr* a, void* sys);
int tcp_fromsockaddr(const void* sys, drvaddr* a);
int tcp_setopts(drvinst* inst, int sock, int flags);
int tcp_armurg(ascrec* rec, drvinst* inst);
int tcp_isdotted(const char* text);
int osi_parseaddr(const char* text, drvaddr* a, asfctl* ctl, drvinst* inst);
int osi_fmtaddr(drvaddr* a, addrrec** out, drvinst* inst, asfctl* ctl);
int osi_tosockaddr(const drvaddr* a, void* sys);
int osi_fromsockaddr(const void* sys, drvaddr* a);
int osi_setopts(drvinst* inst, int sock, int flags);
int osi_armurg(ascrec* rec, drvinst* inst);
int spx_parseaddr(const char* text, drvaddr* a, asfctl* ctl, drvinst* inst);
int spx_fmtaddr(drvaddr* a, addrrec** out, drvinst* inst, asfctl* ctl);
int spx_tosockaddr(const drvaddr* a, void* sys);
int spx_fromsockaddr(const void* sys, drvaddr* a);
int spx_setopts(drvinst* inst, int sock, int flags);
int spx_armurg(ascrec* rec, drvinst* inst);

// Size of the system address buffers.
inline constexpr int kSysAddrLen = 72;
inline constexpr int kAddrTextLen = 400;

}  // namespace qvr::asf
