// The pipe driver (protocol "ipcpip"): starts the local server program
// QUORVANTDIR/lib/qvrserv.exe as a child with its standard input and output
// on two pipes and talks to it over them; inside such a started program the
// accepting side uses the process's own standard input and output. The child
// is started without a shell from an argument array, inherits only its three
// standard descriptors, and is reaped when the connection closes.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <strings.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "oslib/oshostnm.h"
#include "platform/thread.h"
#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "transport/driver.h"

extern char** environ;

namespace qvr::asf {

// The private handle record of a pipe instance.
struct piperec {
  int32_t rfd;   // the child's standard output (accepting side: own standard input)
  int32_t wfd;   // the child's standard input (accepting side: own standard output)
  int32_t pid;   // the child, -1 on the accepting side
  int32_t zero;
};

namespace {

// Children whose close found them still running; reaped at later closes.
ProcessLock reap_lock{kRankTransport + 80, false};
pid_t pending_children[64];
int npending = 0;

void reap_pending() {
  std::lock_guard<ProcessLock> g(reap_lock);
  int k = 0;
  for (int i = 0; i < npending; ++i) {
    pid_t r = waitpid(pending_children[i], nullptr, WNOHANG);
    if (r == 0) pending_children[k++] = pending_children[i];
  }
  npending = k;
}

// Waits a little for a child whose input has just been closed; one that
// stays alive is remembered and reaped later.
void reap_child(pid_t pid) {
  if (pid <= 0) return;
  for (int i = 0; i < 200; ++i) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      reap_pending();
      return;
    }
    plat::sleep_ms(5);
  }
  std::lock_guard<ProcessLock> g(reap_lock);
  if (npending < 64) pending_children[npending++] = pid;
}

void close_fd(int32_t& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int pipe_startup(asfctl*, asfp_init*, int32_t, const char*) { return 0; }
int pipe_shutdown() { return 0; }

}  // namespace

int pipe_parseaddr(const char* text, drvaddr* a, asfctl* ctl, drvinst* inst) {
  if (text == nullptr) return asf_fail(ctl, ASFERR_BADADDR, ctl->oserr);
  size_t n = strnlen(text, 404);
  if (n > 403) return asf_fail(ctl, ASFERR_BADADDR, 0);
  const char* bar = strchr(text, '|');
  size_t hl = bar != nullptr ? static_cast<size_t>(bar - text) : n;
  memcpy(inst->pipehost, text, hl);
  inst->pipehost[hl] = '\0';
  const char* dir = envget("QUORVANTDIR");
  if (dir == nullptr) return asf_fail(ctl, ASFERR_BADADDR, ctl->oserr);
  static const char kProg[] = "/lib/qvrserv.exe";
  size_t dl = strlen(dir);
  if (dl + sizeof kProg - 1 > 407) return asf_fail(ctl, ASFERR_BADADDR, 0);
  memcpy(inst->pipepath, dir, dl);
  for (size_t i = 0; i < dl; ++i)
    if (inst->pipepath[i] == '\\') inst->pipepath[i] = '/';
  memcpy(inst->pipepath + dl, kProg, sizeof kProg);
  a->u.pipe.path = inst->pipepath;
  a->u.pipe.argv0 = inst->pipepath;
  a->u.pipe.arg = "";
  a->u.pipe.host = inst->pipehost;
  a->u.pipe.end = nullptr;
  return 0;
}

// 1 when the address text's host part names this machine (its host name up
// to the first '.', in any letter case), or when the name cannot be read.
int pipe_islocal(const char* text) {
  if (text == nullptr) return 0;
  char me[256];
  if (gethostname(me, sizeof me) != 0) return 1;
  me[sizeof me - 1] = '\0';
  if (char* dot = strchr(me, '.')) *dot = '\0';
  const char* bar = strchr(text, '|');
  size_t hl = bar != nullptr ? static_cast<size_t>(bar - text) : strlen(text);
  return strlen(me) == hl && strncasecmp(me, text, hl) == 0 ? 1 : 0;
}

namespace {

int pipe_connect(drvinst* inst, drvreq* req, asfctl* ctl) {
  inst->flags |= DI_CONNECTING;
  if (drv_select(inst) != 0) return asf_fail(ctl, ASF_NOPROTO, ctl->oserr);
  const char* text = req != nullptr && req->addr != nullptr ? req->addr->text : nullptr;
  if (!pipe_islocal(text)) {
    // A host other than this one cannot be reached over pipes.
    char host[264] = "";
    if (text != nullptr) {
      const char* bar = strchr(text, '|');
      size_t hl = bar != nullptr ? static_cast<size_t>(bar - text) : strlen(text);
      if (hl > 263) hl = 263;
      memcpy(host, text, hl);
      host[hl] = '\0';
    }
    return asf_fail(ctl, ASFERR_BADADDR, 0, host);
  }
  if (req->addr->kind == 1 && pipe_parseaddr(text, &inst->reqaddr, ctl, inst) != 0) return -1;
  inst->bufsize = kDefaultBufSize;
  if (access(inst->pipepath, R_OK) != 0) return asf_fail(ctl, ASFERR_NOPROGRAM, errno, inst->pipepath);
  const char* server = req->server != nullptr ? req->server : "";
  inst->reqaddr.u.pipe.arg = server;

  int a[2], b[2];  // a: child's output to us; b: our data to the child's input
  if (pipe2(a, O_CLOEXEC) != 0) return asf_fail(ctl, ASFERR_SPAWN, errno);
  if (pipe2(b, O_CLOEXEC) != 0) {
    int e = errno;
    close(a[0]);
    close(a[1]);
    return asf_fail(ctl, ASFERR_SPAWN, e);
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t at;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&at);
  // The child gets the pipes as descriptors 0 and 1, keeps our standard
  // error, and nothing else: every other descriptor is closed in it.
  posix_spawn_file_actions_adddup2(&fa, b[0], 0);
  posix_spawn_file_actions_adddup2(&fa, a[1], 1);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none, def;
  sigemptyset(&none);
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &def);
  posix_spawnattr_setpgroup(&at, 0);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  char* argv[] = {inst->pipepath, const_cast<char*>(server), inst->pipehost, nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, inst->pipepath, &fa, &at, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  close(b[0]);
  close(a[1]);
  if (rc != 0) {
    close(a[0]);
    close(b[1]);
    return asf_fail(ctl, ASFERR_SPAWN, rc);
  }
  auto* pr = static_cast<piperec*>(cx_calloc(1, sizeof(piperec)));
  if (pr == nullptr) {
    close(a[0]);
    close(b[1]);
    reap_child(pid);
    return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
  }
  inst->handle = pr;
  pr->rfd = a[0];
  pr->wfd = b[1];
  pr->pid = pid;
  if (drv_allocbufs(inst, inst->rec, ctl) != 0) {
    close_fd(pr->rfd);
    close_fd(pr->wfd);
    reap_child(pid);
    cx_free(pr);
    inst->handle = nullptr;
    return -1;
  }
  return 0;
}

int pipe_listen(drvinst* inst, drvreq*, int, asfctl* ctl) {
  inst->protonum = PROTO_PIPE;
  if (drv_select(inst) != 0) return asf_fail(ctl, ASF_NOPROTO, ctl->oserr);
  inst->handle = nullptr;
  inst->bufsize = kDefaultBufSize;
  return 0;
}

int pipe_fmtaddr(drvaddr*, addrrec** out, drvinst*, asfctl* ctl);

int pipe_accept(drvinst*, ascrec* newrec, addrrec** out, asfctl* ctl) {
  drvinst* ni = &newrec->drv->inst;
  ni->protonum = PROTO_PIPE;
  if (drv_select(ni) != 0) return asf_fail(ctl, ASF_NOPROTO, ctl->oserr);
  auto* pr = static_cast<piperec*>(cx_calloc(1, sizeof(piperec)));
  if (pr == nullptr) return asf_fail(ctl, ASFERR_NOMEM, ENOMEM);
  pr->rfd = 0;
  pr->wfd = 1;
  pr->pid = -1;
  ni->handle = pr;
  if (out != nullptr && pipe_fmtaddr(&ni->gotaddr, out, ni, ctl) != 0) {
    cx_free(pr);
    ni->handle = nullptr;
    return -1;
  }
  ni->flags |= DI_ACCEPTED;
  if (drv_allocbufs(ni, newrec, ctl) != 0) {
    cx_free(pr);
    ni->handle = nullptr;
    return -1;
  }
  ni->firstread = 1 | 2;
  return 0;
}

int pipe_fmtaddr(drvaddr*, addrrec** out, drvinst*, asfctl* ctl) {
  bool made = *out == nullptr;
  addrrec* r = made ? static_cast<addrrec*>(cx_calloc(1, sizeof(addrrec))) : *out;
  char* text = static_cast<char*>(cx_calloc(1, 400));
  auto* item = static_cast<addritem*>(cx_calloc(1, sizeof(addritem)));
  char host[256];
  if (r == nullptr || text == nullptr || item == nullptr || osgethostname(host, sizeof host) != 0) {
    int e = errno != 0 ? errno : ENOMEM;
    if (made) cx_free(r);
    cx_free(text);
    cx_free(item);
    return asf_fail(ctl, ASFERR_NOMEM, e);
  }
  memset(r, 0, sizeof *r);
  item->kind = 8;
  item->text = text;
  snprintf(text, 400, "%s%s%s%s", host, "|", "|", "ipcpip");
  r->item = item;
  *out = r;
  return 0;
}

// Writes all n bytes; a write to a pipe whose reader is gone fails with
// EPIPE and never raises SIGPIPE in this process.
int write_all(int fd, const unsigned char* p, size_t n) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  int rc = 0;
  int err = 0;
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      rc = -1;
      err = errno;
      break;
    }
  }
  if (err == EPIPE) {
    // Take the SIGPIPE this thread raised, unless one was pending already.
    sigset_t pend;
    sigpending(&pend);
    if (!sigismember(&old, SIGPIPE) && sigismember(&pend, SIGPIPE)) {
      struct timespec zero = {0, 0};
      sigtimedwait(&pipe_only, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return rc;
}

void close_both(piperec* pr) {
  close_fd(pr->rfd);
  close_fd(pr->wfd);
}

int pipe_send(drvinst* inst, rscbufctl* b, asfctl* ctl) {
  auto* pr = static_cast<piperec*>(inst->handle);
  if (pr == nullptr || pr->wfd < 0 || b == nullptr || b->size < 0) {
    if (b != nullptr && b->type != -2) asf_setbuf(inst->rec, BUF_SEND, b);
    return asf_fail(ctl, ASFERR_PIPEWRITE, EPIPE);
  }
  if (write_all(pr->wfd, b->p, static_cast<size_t>(b->size)) != 0) {
    int e = errno;
    close_both(pr);
    if (b->type != -2) asf_setbuf(inst->rec, BUF_SEND, b);
    return asf_fail(ctl, ASFERR_PIPEWRITE, e);
  }
  if (b->type != -2) asf_setbuf(inst->rec, BUF_SEND, b);
  return 0;
}

int pipe_recv(drvinst* inst, rscbufctl** bp, asfctl* ctl) {
  rscbufctl* b = bp != nullptr ? *bp : nullptr;
  if (b == nullptr) {
    if (asf_getbuf(inst->rec, BUF_RECV, &b) != 0) return asf_fail(ctl, ASFERR_PIPEREAD, 0);
    if (bp != nullptr) *bp = b;
  }
  auto* pr = static_cast<piperec*>(inst->handle);
  auto back = [&] {
    if (b->type != -2) asf_setbuf(inst->rec, BUF_RECV, b);
  };
  if (pr == nullptr || pr->rfd < 0) {
    back();
    return asf_fail(ctl, ASFERR_PIPEREAD, EPIPE);
  }
  bool first = (inst->firstread & 2) && (inst->flags & DI_ACCEPTED);
  inst->firstread = 0;
  unsigned char* at = b->type == -2 ? b->p : b->buff;
  size_t room = static_cast<size_t>(b->type == -2 ? b->size : b->lbuff);
  if (ctl->timeout >= 0) {
    int w = drv_poll(pr->rfd, ctl->timeout, POLLIN);
    if (w == 0) {
      b->p = at;
      b->size = 0;
      back();
      return asf_fail(ctl, ASF_WOULDBLOCK, ctl->oserr);
    }
  }
  ssize_t n;
  do {
    n = read(pr->rfd, at, room);
  } while (n < 0 && errno == EINTR);
  b->p = at;
  if (n > 0) {
    b->size = static_cast<int32_t>(n);
    return 0;
  }
  int e = n == 0 ? 0 : errno;
  b->size = 0;
  if (first) {
    back();
    return asf_fail(ctl, ASFERR_BADADDR, e, "read");
  }
  // End of file means the program has gone: a read failure, not an empty
  // success that a caller would ask again for ever.
  close_both(pr);
  back();
  return asf_fail(ctl, ASFERR_PIPEREAD, e);
}

int pipe_close(drvinst* inst, int flags, asfctl* ctl) {
  auto* pr = static_cast<piperec*>(inst->handle);
  if (pr == nullptr) return 0;
  pid_t pid = pr->pid;
  if (!(flags & 0x100)) {
    inst->flags |= DI_CLOSED;
    if (pid > 0) {
      close_both(pr);
    } else {
      // The accepting side's standard descriptors stay open for the process.
      pr->rfd = pr->wfd = -1;
    }
  }
  drv_freebufs(inst, ctl);
  inst->handle = nullptr;
  if (pid > 0 && !(flags & 0x100)) reap_child(pid);
  return 0;
}

int pipe_unsupported2(drvinst*, rscbufctl**, asfctl*) { return -1; }
int pipe_unsupported3(drvinst*, marbuf*, asfctl*) { return -1; }
int pipe_unsupported4(drvinst*, void*, asfctl*) { return -1; }
int pipe_spare13(drvinst*, void*, asfctl* ctl) { return asf_fail(ctl, ASFERR_PIPESPARE, errno); }
int pipe_armurg(ascrec*, drvinst*) { return 1; }
// A pipe carries no urgent data: the interrupt fails, and the urgent send
// buffer it was handed goes back to its slot for the next one.
int pipe_sendurg(drvinst* inst, rscbufctl* b, asfctl* ctl) {
  if (b != nullptr && b->type != -2) {
    rscbufctl* cur = nullptr;
    if (asf_getbuf(inst->rec, BUF_SEND | BUF_URGENT | BUF_PEEK, &cur) != 0) asf_setbuf(inst->rec, BUF_SEND | BUF_URGENT, b);
  }
  return asf_fail(ctl, ASFERR_NOURGBUF, 0);
}

}  // namespace

const drvops pipe_ops = {pipe_startup, pipe_shutdown, pipe_connect, pipe_listen, pipe_accept, pipe_send,
                         pipe_recv, pipe_sendurg, pipe_unsupported2, pipe_close, pipe_unsupported3,
                         pipe_unsupported3, pipe_unsupported4, pipe_spare13, pipe_parseaddr, pipe_fmtaddr,
                         nullptr, nullptr, nullptr, nullptr, pipe_armurg, nullptr};

}  // namespace qvr::asf
