// The child the hand-over tests start: it takes up the client association
// its parent handed over (initialise with 0x10 and 0x10000), reports its
// open descriptors, sends "ping from the child" on the association (with
// the argument "sqli": an SQLI message group that is only its end, code
// 12), waits for the peer's answer and prints it (in hex for "sqli"). Exit
// 0 when all of that worked.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvrrun/asf.h"

namespace {

void report_fds() {
  printf("FDS");
  DIR* d = opendir("/proc/self/fd");
  if (d != nullptr) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(d)) continue;
      printf(" %s", e->d_name);
    }
    closedir(d);
  }
  printf("\n");
}

asfctl sync_ctl() {
  asfctl c;
  memset(&c, 0, sizeof c);
  c.flags = ASF_SYNC;
  c.timeout = 10000;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const bool sqli = argc > 1 && strcmp(argv[1], "sqli") == 0;
  const bool had_var = getenv("ASF_C") != nullptr;
  asfctl c = sync_ctl();
  asfreq r;
  memset(&r, 0, sizeof r);
  r.type = ASF_INIT;
  asfproto all;
  memset(&all, 0, sizeof all);
  unsigned char area[12] = {0};
  r.u.init.flags = ASF_INIT_GLOBAL | ASF_INIT_IMPORT;
  r.u.init.nproto = 1;
  r.u.init.protos = &all;
  r.u.init.cliarea = area;
  if (ASF_Call(&c, &r) != 0) {
    printf("INIT %d %d\n", c.asfcode, c.oserr);
    return 2;
  }
  void* id = r.u.init.cliid;
  printf("IMPORTED %s VAR %s AREA %d %d\n", id != nullptr ? "yes" : "no", getenv("ASF_C") ? "kept" : "gone", area[0],
         area[1]);
  report_fds();
  if (!had_var) return 0;
  if (id == nullptr) return 3;

  asfctl s = sync_ctl();
  s.ascid = id;
  memset(&r, 0, sizeof r);
  r.type = ASF_GETSNDBUF;
  if (ASF_Call(&s, &r) != 0 || r.u.buf.buf == nullptr) {
    printf("GETBUF %d\n", s.asfcode);
    return 4;
  }
  rscbufctl* b = r.u.buf.buf;
  const char text[] = "ping from the child";
  const unsigned char eot[] = {0x00, 0x0c};
  if (sqli) {
    memcpy(b->p, eot, sizeof eot);
    b->size = sizeof eot;
  } else {
    memcpy(b->p, text, sizeof text - 1);
    b->size = sizeof text - 1;
  }
  memset(&r, 0, sizeof r);
  r.type = ASF_SEND;
  r.u.data.len = -1;
  r.u.data.buf = b;
  if (ASF_Call(&s, &r) != 0) {
    printf("SEND %d %d\n", s.asfcode, s.oserr);
    return 5;
  }
  memset(&r, 0, sizeof r);
  r.type = ASF_RECV;
  r.u.data.len = -1;
  if (ASF_Call(&s, &r) != 0 || r.u.data.buf == nullptr) {
    printf("RECV %d %d\n", s.asfcode, s.oserr);
    return 6;
  }
  if (sqli) {
    printf("GOT");
    for (int32_t i = 0; i < r.u.data.buf->size; ++i) printf(" %02x", r.u.data.buf->p[i]);
    printf("\n");
  } else {
    printf("GOT %.*s\n", r.u.data.buf->size, reinterpret_cast<char*>(r.u.data.buf->p));
  }
  rscbufctl* got = r.u.data.buf;
  memset(&r, 0, sizeof r);
  r.type = ASF_RELRCVBUF;
  r.u.buf.buf = got;
  ASF_Call(&s, &r);
  memset(&r, 0, sizeof r);
  r.type = ASF_RELEASE;
  ASF_Call(&s, &r);
  memset(&r, 0, sizeof r);
  r.type = ASF_TERM;
  asfctl t = sync_ctl();
  ASF_Call(&t, &r);
  fflush(stdout);
  return 0;
}
