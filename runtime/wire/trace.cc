// The DUZODIRAV protocol trace: per-process trace files of every buffer the
// message streams send and receive, as a hex dump or as binary records,
// following the process into forked children.
//
// Files are created new (never truncating or following a link) with mode
// 0600 and are not inherited by programs the process starts. They hold the
// traced messages in the clear; see the rule in trace.h.
#include "runtime/wire/trace.h"

#include <fcntl.h>
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "platform/thread.h"
#include "runtime/core/cxlib.h"
#include "runtime/wire/stream.h"
#include "runtime/core/tls.h"

namespace {

// One process the trace has seen.
struct traceproc {
  int32_t pid;    // 0 marks an unused entry
  OSTCB* tcb;     // the thread last traced in it
  int fd;         // its trace file
};

// Where records go: a file, or standard error (fd -1).
struct tracestate {
  bool inited = false;
  int fd = -1;
  char firstname[PATH_MAX] = {};
  traceproc* procs = nullptr;
  int cap = 0;
  int cur = 0;
  OSTCB* err_tcb = nullptr;  // thread bookkeeping while records go to standard error
  int32_t err_pid = 0;
};

std::atomic<int16_t> mode{TRACE_OFF};
tracestate st;

// A record being written: collected in a small buffer and written out in
// pieces, then flushed at the end of the record.
class recordout {
 public:
  explicit recordout(int fd) : fd_(fd) {}
  ~recordout() { flush(); }
  recordout(const recordout&) = delete;
  recordout& operator=(const recordout&) = delete;

  void bytes(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    while (n > 0) {
      if (len_ == sizeof buf_) drain();
      size_t k = sizeof buf_ - len_;
      if (k > n) k = n;
      cx_memcpy(buf_ + len_, b, k);
      len_ += k;
      b += k;
      n -= k;
    }
  }
  void text(const char* s) { bytes(s, cx_strlen(s)); }
  void ch(char c) { bytes(&c, 1); }
  void be32(uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    bytes(b, 4);
  }
  // Unsigned value in lower-case hex ("%x").
  void hex(uint64_t v) {
    char t[17];
    int i = 16;
    t[i] = '\0';
    do {
      t[--i] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v != 0);
    text(t + i);
  }
  // "%#x": 0 alone, else 0x and the hex digits.
  void althex(uint64_t v) {
    if (v != 0) text("0x");
    hex(v);
  }
  void dec(int64_t v) {
    char t[24];
    int i = 23;
    t[i] = '\0';
    uint64_t u = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
    do {
      t[--i] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0) t[--i] = '-';
    text(t + i);
  }
  // One byte as "  %2x".
  void bytecell(unsigned char b) {
    char t[4] = {' ', ' ', ' ', ' '};
    if (b >= 16) t[2] = "0123456789abcdef"[b >> 4];
    t[3] = "0123456789abcdef"[b & 15];
    bytes(t, 4);
  }
  void flush() {
    drain();
    if (fd_ < 0) cx_fflush(cx_iob(2));
  }

 private:
  void drain() {
    const unsigned char* p = buf_;
    size_t n = len_;
    len_ = 0;
    if (fd_ < 0) {
      if (n > 0) cx_fwrite(p, 1, n, cx_iob(2));
      return;
    }
    while (n > 0) {
      ssize_t w = cx_write(fd_, p, n);
      if (w < 0 && *cx_errno() == EINTR) continue;
      if (w <= 0) return;  // a full disk loses the rest of the record
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  int fd_;
  unsigned char buf_[4096];
  size_t len_ = 0;
};

void errtext(const char* a, const char* b = nullptr, const char* c = nullptr) {
  FILE* e = cx_iob(2);
  cx_fwrite(a, 1, cx_strlen(a), e);
  if (b != nullptr) cx_fwrite(b, 1, cx_strlen(b), e);
  if (c != nullptr) cx_fwrite(c, 1, cx_strlen(c), e);
  cx_fflush(e);
}

// Builds prefix "_" pid into out (PATH_MAX bytes); false when it does not fit.
bool tracename(const char* prefix, int32_t pid, char* out) {
  size_t n = cx_strlen(prefix);
  char num[16];
  int i = 15;
  num[i] = '\0';
  uint32_t u = pid < 0 ? 0u - static_cast<uint32_t>(pid) : static_cast<uint32_t>(pid);
  do {
    num[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (pid < 0) num[--i] = '-';
  size_t m = cx_strlen(num + i);
  if (n + 1 + m + 1 > PATH_MAX) return false;
  cx_memcpy(out, prefix, n);
  out[n] = '_';
  cx_memcpy(out + n + 1, num + i, m + 1);
  return true;
}

// Opens the file of a process; st.fd is the file, or -1 (standard error).
void tracefopen(const char* prefix, int32_t pid, char* name) {
  int fd = -1;
  name[0] = '\0';
  if (tracename(prefix, pid, name))
    fd = cx_open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  st.fd = fd;
  if (fd >= 0) return;
  if (mode.load(std::memory_order_relaxed) == TRACE_BINARY) {
    mode.store(TRACE_OFF, std::memory_order_relaxed);
    errtext("DUZODIRAV: Can't open file ", name[0] != '\0' ? name : prefix, ".\n");
  }
}

// Opens the file of a process and enters it in the process table at index
// (-1: no free entry).
void traceopen(const char* prefix, int index, int32_t pid, OSTCB* tcb) {
  char name[PATH_MAX];
  tracefopen(prefix, pid, name);
  if (st.fd < 0) return;
  if (mode.load(std::memory_order_relaxed) == TRACE_BINARY) {
    recordout o(st.fd);
    o.text("SQLI");
    o.be32(1);
  }
  if (index == 0) cx_memcpy(st.firstname, name, cx_strlen(name) + 1);
  if (st.procs == nullptr || index == -1) {
    int old = st.procs == nullptr ? 0 : st.cap;
    auto* t = static_cast<traceproc*>(cx_zalloc(sizeof(traceproc) * static_cast<size_t>(old + 10)));
    if (t == nullptr) {
      errtext("Out of memory.\n");
      cx_close(st.fd);
      st.fd = -1;
      return;
    }
    if (st.procs != nullptr) cx_memcpy(t, st.procs, sizeof(traceproc) * static_cast<size_t>(old));
    cx_free(st.procs);
    st.procs = t;
    st.cap = old + 10;
    index = old;
  }
  st.procs[index] = {pid, tcb, st.fd};
  st.cur = index;
}

// Notes the thread and process of the next record: a thread change is
// recorded, and a process not seen before gets its own file.
void tracewho(int32_t pid, OSTCB* tcb) {
  traceproc* e = (st.procs != nullptr && st.fd >= 0) ? &st.procs[st.cur] : nullptr;
  OSTCB*& curt = e != nullptr ? e->tcb : st.err_tcb;
  int32_t& curp = e != nullptr ? e->pid : st.err_pid;
  if (curt == tcb && curp == pid) return;
  int16_t m = mode.load(std::memory_order_relaxed);
  if (curt != tcb) {
    curt = tcb;
    uint64_t a = reinterpret_cast<uintptr_t>(tcb);
    recordout o(st.fd);
    if (m == TRACE_BINARY) {
      // Eight characters of text: the low 32 bits of the address.
      char t[8] = {};
      const char* hx = "0123456789abcdef";
      uint32_t v = static_cast<uint32_t>(a);
      char d[9];
      int i = 8;
      d[i] = '\0';
      do {
        d[--i] = hx[v & 15];
        v >>= 4;
      } while (v != 0);
      cx_memcpy(t, d + i, static_cast<size_t>(8 - i));
      o.text("MT");
      o.bytes(t, 8);
    } else {
      o.text("\nCLIENT THREAD OSTCB ADDRESS: 0x");
      o.hex(a);
      o.ch('\n');
    }
  }
  if (st.fd < 0 || e == nullptr) {
    curp = pid;
    return;
  }
  if (pid == curp) return;
  int freeidx = -1;
  for (int i = 0; i < st.cap; ++i) {
    if (st.procs[i].pid == pid) {
      st.cur = i;
      st.fd = st.procs[i].fd;
      return;
    }
    if (st.procs[i].pid == 0) {
      freeidx = i;
      break;
    }
  }
  bool forked = tcb != nullptr && tcb->forkflag != 0;
  {
    recordout o(st.fd);
    if (m == TRACE_BINARY) {
      o.text(forked ? "SF" : "CF");
      o.be32(static_cast<uint32_t>(pid));
    } else {
      o.text("\r\n ");
      o.text(forked ? "S->F FORKED PROCESS" : "C->F FORKED PROCESS");
      o.text(" PID ");
      o.dec(pid);
      o.text("\r\n");
    }
  }
  char first[PATH_MAX];
  cx_memcpy(first, st.firstname, sizeof first);
  traceopen(first, freeidx, pid, tcb);
}

void tracetime(recordout& o) {
  uint64_t ms = qvr::plat::realtime_ms();
  double t = static_cast<double>(ms / 1000) + static_cast<double>(ms % 1000) / 1000.0;
  unsigned char b[8];
  __builtin_memcpy(b, &t, 8);  // the double's bytes in machine order
  o.bytes(b, 8);
}

void tracebuf(bool sent, const unsigned char* data, int len, OSTCB* tcb, sqlstream* s) {
  qvr::RtMutexGuard g(tracemtx);
  if (!g.ok()) return;
  if (mode.load(std::memory_order_relaxed) == TRACE_OFF) return;
  tracewho(static_cast<int32_t>(cx_getpid()), tcb);
  int16_t m = mode.load(std::memory_order_relaxed);
  if (m == TRACE_OFF) return;
  recordout o(st.fd);
  if (m == TRACE_BINARY) {
    o.text(sent ? "CS" : "SC");
    o.be32(static_cast<uint32_t>(len));
    tracetime(o);
    if (len > 0) o.bytes(data, static_cast<size_t>(len));
    return;
  }
  o.text(sent ? "\r\n C->S (" : "\r\n S->C (");
  o.althex(s != nullptr ? reinterpret_cast<uintptr_t>(s->ctl.ascid) : 0);
  o.text(sent ? ") " : ")  ");
  o.dec(len);
  o.text("\r\n");
  for (int i = 0; i < len; ++i) {
    o.bytecell(data[i]);
    if ((i + 1) % 16 == 0) o.text("\r\n");
  }
}

}  // namespace

int16_t tracemodeget() { return mode.load(std::memory_order_relaxed); }

void traceinit() {
  qvr::RtMutexGuard g(tracemtx);
  if (!g.ok() || st.inited) return;
  st.inited = true;
  int32_t pid = static_cast<int32_t>(cx_getpid());
  // The trace file's place: never taken from the environment of a program
  // that runs with rights its user does not have.
  const char* v = cx_secure_getenv("DUZODIRAV");
  if (v == nullptr) return;
  const char* prefix;
  if (v[0] == '1') {
    prefix = v + 1;
    if (*prefix == ':') ++prefix;
    mode.store(TRACE_TEXT, std::memory_order_relaxed);
  } else if (v[0] == '2') {
    if (v[1] != ':' || v[2] == '\0') {
      errtext("Invalid syntax for DUZODIRAV environment variable.\n");
      return;
    }
    prefix = v + 2;
    mode.store(TRACE_BINARY, std::memory_order_relaxed);
  } else {
    return;
  }
  traceopen(prefix, 0, pid, ostcbget());
}

void tracesend(const unsigned char* data, int len, OSTCB* tcb, sqlstream* s) {
  if (len <= 0 || data == nullptr) return;
  tracebuf(true, data, len, tcb, s);
}

void tracerecv(int len, const unsigned char* data, OSTCB* tcb, sqlstream* s) {
  if (len < 0 || (len > 0 && data == nullptr)) return;
  tracebuf(false, data, len, tcb, s);
}

namespace qvr {

void tracereset() {
  qvr::RtMutexGuard g(tracemtx);
  for (int i = 0; i < st.cap; ++i)
    if (st.procs[i].pid != 0 && st.procs[i].fd >= 0) cx_close(st.procs[i].fd);
  cx_free(st.procs);
  st.procs = nullptr;
  st.cap = 0;
  st.cur = 0;
  st.fd = -1;
  st.inited = false;
  st.firstname[0] = '\0';
  st.err_tcb = nullptr;
  st.err_pid = 0;
  mode.store(TRACE_OFF, std::memory_order_relaxed);
}

}  // namespace qvr
