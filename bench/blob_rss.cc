// Memory of a 100 MB BYTE transfer: the resident set size before and after,
// and its peak, while a value of 100 MB is sent from a locator and received
// into one, for a file locator and for a memory locator. The peer is an
// in-memory association: sends are counted and dropped, and the value it
// sends back is made chunk by chunk as the runtime asks for it, so the
// figures are the client's alone. A file locator should stay within a few
// hundred kilobytes of where it started; a memory locator adds its own
// buffer and nothing more.
//
// Usage: bench_blob_rss [megabytes] (default 100).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qvrrun/env.h"
#include "qvrrun/values.h"
#include "runtime/blob/transfer.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/sqlcurs.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/stream.h"
#include "tests/support/stream_test_hooks.h"
#include "transport/asf.h"

namespace {

// The peer: its answer to a value request is `size` bytes in chunks of 1024
// and the end of the answer, produced as the runtime reads.
struct Peer {
  std::vector<unsigned char> snd = std::vector<unsigned char>(4096);
  std::vector<unsigned char> rcv = std::vector<unsigned char>(4096);
  rscbufctl sndrec{}, rcvrec{};
  long long sent = 0;
  long long size = 0;   // bytes of the value still to produce
  bool answering = false;
  bool ended = false;
};
Peer* peer = nullptr;

void put16(unsigned char* p, int v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

int peer_call(asfctl* ctl, asfreq* req) {
  Peer& p = *peer;
  ctl->asfcode = 0;
  switch (req->type) {
    case ASF_GETSNDBUF:
      p.sndrec.buff = p.snd.data();
      p.sndrec.lbuff = static_cast<int32_t>(p.snd.size());
      p.sndrec.p = p.snd.data();
      p.sndrec.size = static_cast<int32_t>(p.snd.size());
      p.sndrec.type = -1;
      req->u.buf.buf = &p.sndrec;
      return 0;
    case ASF_SEND:
      p.sent += req->u.buf.buf != nullptr ? req->u.buf.buf->size : 0;
      return 0;
    case ASF_RELRCVBUF:
      return 0;
    case ASF_RECV: {
      // One chunk a receive buffer: 39, length, data; then 39 0 and 12.
      size_t n = 0;
      if (p.size > 0) {
        int k = p.size > 1024 ? 1024 : static_cast<int>(p.size);
        put16(p.rcv.data(), 39);
        put16(p.rcv.data() + 2, k);
        memset(p.rcv.data() + 4, 'v', static_cast<size_t>(k));
        n = 4 + static_cast<size_t>(k) + (k & 1);
        if (k & 1) p.rcv[4 + static_cast<size_t>(k)] = 0;
        p.size -= k;
      } else if (!p.ended) {
        put16(p.rcv.data(), 39);
        put16(p.rcv.data() + 2, 0);
        put16(p.rcv.data() + 4, 12);
        n = 6;
        p.ended = true;
      } else {
        ctl->asfcode = -25582;
        return -1;
      }
      p.rcvrec.p = p.rcv.data();
      p.rcvrec.size = static_cast<int32_t>(n);
      req->u.data.buf = &p.rcvrec;
      return 0;
    }
    default:
      return 0;
  }
}

// Resident and peak resident set size in kB; clearing the peak first makes
// it the peak of what follows.
long status_kb(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long v = -1;
  size_t n = strlen(field);
  while (fgets(line, sizeof line, f) != nullptr)
    if (strncmp(line, field, n) == 0) v = atol(line + n);
  fclose(f);
  return v;
}
void clear_peak() {
  int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, "5", 1) != 1) perror("clear_refs");
  close(fd);
}

struct Figures {
  long before, after, peak;
};

template <class F>
Figures measure(F run) {
  clear_peak();
  Figures f;
  f.before = status_kb("VmRSS:");
  run();
  f.after = status_kb("VmRSS:");
  f.peak = status_kb("VmHWM:");
  return f;
}

void report(const char* what, const Figures& f) {
  printf("%-36s RSS before %8ld kB  after %8ld kB  peak %8ld kB  (peak - before %+ld kB)\n", what, f.before,
         f.after, f.peak, f.peak - f.before);
}

}  // namespace

int main(int argc, char** argv) {
  long long mb = argc > 1 ? atoll(argv[1]) : 100;
  long long bytes = mb << 20;
  // The locale objects of the build's installation tree, for the context.
  static char dir[] = "QUORVANTDIR=" QVR_TEST_DIST;
  qvr_putenv(dir);
  if (sqgetctx() == nullptr) return 1;
  Peer p;
  peer = &p;
  qvr::asf_call_set(&peer_call);
  sqlconn* conn = qvr::stream_test_bind(&p);
  if (conn == nullptr) {
    fprintf(stderr, "no connection\n");
    return 1;
  }
  sqlctx* ctx = sqgetctx();
  rt_sqclrca(ctx);
  sqlcurs cur{};
  cur.id = 1;
  unsigned char desc[56] = {};
  desc[12] = static_cast<unsigned char>(bytes >> 24);
  desc[13] = static_cast<unsigned char>(bytes >> 16);
  desc[14] = static_cast<unsigned char>(bytes >> 8);
  desc[15] = static_cast<unsigned char>(bytes);

  // The file the file locator sends, written before anything is measured.
  char path[] = "/tmp/qvr-blobrss-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    perror(path);
    return 1;
  }
  std::vector<char> block(1 << 20, 'f');
  for (long long i = 0; i < mb; ++i)
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      perror(path);
      return 1;
    }
  close(fd);
  std::string out = std::string(path) + ".out";
  printf("value: %lld MB\n", mb);

  // File locator: send, then receive.
  loc_rec f{};
  f.kind = 2;
  f.u1.filename = path;
  f.size = -1;
  f.sqltype = SQLBYTES;
  Figures fs = measure([&] {
    if (qvr::blob::blobsendloc(0, &f, ctx) != 0) printf("send failed: %d\n", *ctx->sqlcode);
    sqflush(conn->stream);
  });
  report("file locator, send", fs);
  loc_rec r{};
  r.kind = 2;
  r.u1.filename = out.data();
  p.size = bytes;
  p.ended = false;
  int ind = 0;
  Figures fr = measure([&] {
    if (qvr::blob::blobrecvloc(0, desc, SQLBYTES, 56, &r, &ind, ctx, &cur) != 0)
      printf("receive failed: %d\n", *ctx->sqlcode);
  });
  report("file locator, receive", fr);
  unlink(out.c_str());

  // Memory locator: the application's buffer is sent; the library allocates
  // the buffer it receives into.
  std::vector<char>* buf = new std::vector<char>(static_cast<size_t>(bytes), 'm');
  loc_rec m{};
  m.kind = 1;
  m.membuf = buf->data();
  m.u1.memsize = static_cast<int32_t>(bytes);
  m.size = static_cast<int32_t>(bytes);
  m.sqltype = SQLBYTES;
  Figures ms = measure([&] {
    if (qvr::blob::blobsendloc(0, &m, ctx) != 0) printf("send failed: %d\n", *ctx->sqlcode);
    sqflush(conn->stream);
  });
  report("memory locator (own buffer), send", ms);
  delete buf;
  loc_rec mr{};
  mr.kind = 1;
  mr.u1.memsize = -1;
  p.size = bytes;
  p.ended = false;
  Figures mrf = measure([&] {
    if (qvr::blob::blobrecvloc(0, desc, SQLBYTES, 56, &mr, &ind, ctx, &cur) != 0)
      printf("receive failed: %d\n", *ctx->sqlcode);
  });
  report("memory locator (allocated), receive", mrf);
  cx_free(mr.membuf);
  unlink(path);
  printf("bytes handed to the peer: %lld\n", p.sent);
  qvr::redirectfree(ctx);
  qvr::stream_test_unbind();
  return 0;
}
