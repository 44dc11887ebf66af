// Fuzzes the accepting side's first-packet reader with arbitrary peer bytes
// fed in pieces (the first input byte chooses the piece size), and the
// client's old-style reply conversion over the same bytes for each reply
// class. A finished request must be what its header announced and
// terminated; a refusal must carry one of the reader's codes; the
// conversion must never move the data pointer outside the buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "transport/sqli_pkt.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void first_packet(const uint8_t* data, size_t size, size_t step) {
  qvr::sqli::FirstPacket fp;
  int r = qvr::sqli::FirstPacket::kNeedMore;
  for (size_t at = 0; at < size && r != qvr::sqli::FirstPacket::kBad; at += step) {
    size_t n = step < size - at ? step : size - at;
    // Each piece in a buffer of its own size, as a receive delivers it.
    std::vector<uint8_t> piece(data + at, data + at + n);
    r = fp.feed(piece.data(), piece.size());
  }
  if (r == qvr::sqli::FirstPacket::kBad) {
    check(fp.code() == -408 || fp.code() == -25595 || fp.code() == -406);
    check(fp.take() == nullptr);
    return;
  }
  if (r != qvr::sqli::FirstPacket::kDone) return;
  const qvr::sqli::pkthdr& h = fp.header();
  check(h.type == 1 && h.length >= 7 && h.length <= qvr::sqli::kPktMax);
  check(fp.body_len() == h.length - 6);
  check(fp.body()[fp.body_len()] == 0);
  rscbufctl* b = fp.take();
  check(b != nullptr && b->size == h.length - 6);
  qvr::sqli::pfu_freebuf(b);
}

void old_reply(const uint8_t* data, size_t size, size_t split) {
  for (int32_t cls : {1, 2, 4, 7}) {
    qvr::sqli::pfrec rec{};
    rec.area[1].cls = cls;
    qvr::sqli::pkthdr h{};
    size_t first = split < size ? split : size;
    std::vector<uint8_t> a(data, data + first), b(data + first, data + size);
    rscbufctl ba{a.data(), static_cast<int32_t>(a.size()), 0, nullptr, a.data(), static_cast<int32_t>(a.size()), 0};
    rscbufctl bb{b.data(), static_cast<int32_t>(b.size()), 0, nullptr, b.data(), static_cast<int32_t>(b.size()), 0};
    rscbufctl* bufs[2] = {&ba, &bb};
    for (rscbufctl* buf : bufs) {
      int32_t before = h.parsed;
      int done = qvr::sqli::pfu_hdr(2, buf, &h);
      if (done != 0 || h.length < 16) {
        if (qvr::sqli::pfu_oldreply(&rec, &h, before, buf) != 0) continue;
        check(buf->p >= buf->buff && buf->size >= 0 && buf->p + buf->size <= buf->buff + buf->lbuff);
        if (h.type != 0) check(h.length == buf->size + 6);
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t step = (data[0] & 0x0F) + 1;
  size_t split = data[0] >> 4;
  first_packet(data + 1, size - 1, step);
  first_packet(data + 1, size - 1, size);
  old_reply(data + 1, size - 1, split);
  return 0;
}
