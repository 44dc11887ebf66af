// A transport for the fuzz targets that read server answers: it accepts every
// send and serves each receive from the fuzz input, whole, one byte per
// receive buffer, or in pseudo-random pieces of 1 to 64 bytes. When the input
// runs out a receive fails with -25582; a request the target did not allow
// fails with -25551.
#ifndef QVR_FUZZ_SUPPORT_FUZZ_TRANSPORT_H
#define QVR_FUZZ_SUPPORT_FUZZ_TRANSPORT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/env/env.h"
#include "transport/asf.h"

namespace qvr::fuzz {

struct FuzzTransport {
  std::vector<unsigned char> snd = std::vector<unsigned char>(4096);
  std::vector<unsigned char> rcv = std::vector<unsigned char>(4096);
  rscbufctl sndrec{};
  rscbufctl rcvrec{};
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  int mode = 0;  // 0 whole, 1 byte by byte, 2 pseudo-random pieces
  uint32_t seed = 1;

  // Serves the n bytes at input, in the given delivery, and makes this the
  // transport the entry serves.
  void start(const uint8_t* input, size_t n, int delivery, uint32_t split_seed);

  size_t next_chunk() {
    size_t left = size - pos;
    size_t n = left;
    if (mode == 1) n = 1;
    if (mode == 2) {
      seed = seed * 1103515245u + 12345u;
      n = 1 + (seed >> 16) % 64;
    }
    if (n > left) n = left;
    if (n > rcv.size()) n = rcv.size();
    return n;
  }
};

// The transport the entry serves; a target sets it for each input.
inline FuzzTransport* cur_transport = nullptr;

inline void FuzzTransport::start(const uint8_t* input, size_t n, int delivery, uint32_t split_seed) {
  data = input;
  size = n;
  pos = 0;
  mode = delivery;
  seed = split_seed;
  cur_transport = this;
}

// Request types that succeed without doing anything, besides send and the
// release of a receive buffer (which always do).
inline std::vector<int> extra_accepted;

inline int fuzz_entry(asfctl* ctl, asfreq* req) {
  FuzzTransport* t = cur_transport;
  ctl->asfcode = 0;
  switch (req->type) {
    case ASF_GETSNDBUF:
      t->sndrec.buff = t->snd.data();
      t->sndrec.lbuff = static_cast<int32_t>(t->snd.size());
      t->sndrec.p = t->snd.data();
      t->sndrec.size = static_cast<int32_t>(t->snd.size());
      t->sndrec.type = -1;
      req->u.buf.buf = &t->sndrec;
      return 0;
    case ASF_SEND:
    case ASF_RELRCVBUF:
      return 0;
    case ASF_RECV: {
      size_t n = t->next_chunk();
      if (n == 0) {
        ctl->asfcode = -25582;
        strcpy(ctl->errstr, "end of input");
        return -1;
      }
      memcpy(t->rcv.data(), t->data + t->pos, n);
      t->pos += n;
      t->rcvrec.p = t->rcv.data();
      t->rcvrec.size = static_cast<int32_t>(n);
      req->u.data.buf = &t->rcvrec;
      return 0;
    }
    default:
      for (int type : extra_accepted)
        if (req->type == type) return 0;
      ctl->asfcode = -25551;
      return -1;
  }
}

// Routes the runtime's transport calls to fuzz_entry; the listed request
// types are accepted as well.
inline void install_transport(std::initializer_list<int> also_accepted = {}) {
  extra_accepted.assign(also_accepted.begin(), also_accepted.end());
  qvr::asf_call_set(&fuzz_entry);
}

inline void put_be32(std::string& s, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>((v >> sh) & 0xFF));
}

// Makes a scratch home under /tmp (name_template ends in XXXXXX) with a small
// SQLSTATE table, so that reporting a code does not search for one, and the
// build's locale objects, and points QUORVANTDIR at it. The home is removed
// at exit. False when it could not be made.
inline bool make_small_home(const char* name_template) {
  static std::string dir;
  std::vector<char> buf(name_template, name_template + strlen(name_template) + 1);
  if (mkdtemp(buf.data()) == nullptr) return false;
  dir = buf.data();
  std::string msg = dir + "/msg";
  mkdir(msg.c_str(), 0700);
  std::string pam("qvrx00", 6);
  put_be32(pam, 2);
  put_be32(pam, 0);
  put_be32(pam, 0);
  pam += "00000";
  put_be32(pam, static_cast<uint32_t>(-408));
  put_be32(pam, 0);
  pam += "08S01";
  FILE* f = fopen((msg + "/qvrxmsg.pam").c_str(), "wb");
  if (f != nullptr) {
    fwrite(pam.data(), 1, pam.size(), f);
    fclose(f);
  }
  // The locale objects come from the build's installation tree: without them
  // no thread gets a context and nothing is reached.
  if (symlink(QVR_TEST_DIST "/xnv", (dir + "/xnv").c_str()) != 0) return false;
  rt_qvr_putenv(("QUORVANTDIR=" + dir).c_str());
  atexit([] {
    unlink((dir + "/msg/qvrxmsg.pam").c_str());
    rmdir((dir + "/msg").c_str());
    unlink((dir + "/xnv").c_str());
    rmdir(dir.c_str());
  });
  return true;
}

}  // namespace qvr::fuzz

#endif
