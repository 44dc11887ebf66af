// A scripted transport for tests: it answers the data requests of the
// message stream (16 get a send buffer, 6 send, 7 receive, 17 give back) from
// a script instead of a network, records every byte it is sent, and lets a
// test choose the buffer sizes (down to 1 byte), time-outs and failures.
//
// Use:
//   qvr::test::ScriptedTransport t(3);         // 3-byte send buffers
//   sqlconn* c = qvr::stream_test_bind(t.ascid());
//   t.recv_bytes({0x00, 0x0c});                // what the server will send
//   ... run the code under test ...
//   EXPECT_EQ(t.sent(), (Bytes{...}));         // what reached the server
//   qvr::stream_test_unbind();
//
// Several transports may exist at once (one per association, for example one
// per thread); each request goes to the one its control block's ascid names.
// Requests on another handle fail with -25546. While at least one exists the
// runtime's transport entry is theirs; the last one destroyed puts the
// previous entry back.
#pragma once

#include <stdint.h>

#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "transport/asf.h"

namespace qvr::test {

using Bytes = std::vector<uint8_t>;

class ScriptedTransport {
 public:
  // One request as the transport saw it.
  struct Request {
    int type;         // 6, 7, 16 or 17; 9 and 10 succeed (others are refused and logged too)
    int32_t timeout;  // the control block's time-out at the request
    int32_t size;     // 6: the record's size; 7: bytes delivered; else 0
    int32_t asfcode;  // the status the transport answered with
  };

  // sndroom: data bytes in each send buffer that request 16 hands out.
  explicit ScriptedTransport(int sndroom = 4096);
  ~ScriptedTransport();
  ScriptedTransport(const ScriptedTransport&) = delete;
  ScriptedTransport& operator=(const ScriptedTransport&) = delete;

  // The association handle to put in a stream's control block.
  void* ascid() { return this; }

  // ---- receive side: events are served in the order they were scripted ----
  // Bytes the server sends; consecutive calls form one byte stream that is
  // handed out in receive buffers of at most recv_chunk bytes.
  void recv_bytes(const Bytes& bytes);
  void recv_bytes(std::initializer_list<uint8_t> bytes) { recv_bytes(Bytes(bytes)); }
  void recv_bytes(const void* data, size_t n);
  // The next `times` receives time out (asfcode 6, nothing delivered).
  void recv_timeout(int times = 1);
  // The next receive fails with this status.
  void recv_fail(int32_t asfcode, int32_t oserr = 0, const std::string& text = "");
  // At most n bytes per receive buffer (default 4096, at least 1).
  void set_recv_chunk(int n);
  // Once the script is used up, receives fail with asfcode 2 (closed) and
  // the text "end of script".
  bool recv_done() const;

  // ---- send side ----
  // The next `times` sends each accept `accept` bytes (0 or more; capped at
  // the record's size) and then time out (asfcode 6).
  void send_timeout(int accept, int times = 1);
  // The next send fails with this status after accepting nothing.
  void send_fail(int32_t asfcode, int32_t oserr = 0, const std::string& text = "");
  // The next request 16 fails with this status.
  void getbuf_fail(int32_t asfcode, int32_t oserr = 0, const std::string& text = "");

  // ---- what happened ----
  const Bytes& sent() const { return sent_; }   // every byte accepted, in order
  void clear_sent() { sent_.clear(); }
  const std::vector<Request>& log() const { return log_; }
  int count(int type) const;                    // requests of that type so far
  // Sizes of the sends that delivered bytes (one entry per request 6 that
  // accepted at least one byte).
  std::vector<int32_t> send_sizes() const;
  // Problems in how the runtime used the transport (a send record that is
  // not the one handed out, pointers outside the buffer, ...); empty when
  // every request was well-formed.
  const std::vector<std::string>& misuse() const { return misuse_; }

 private:
  struct Event {
    enum Kind { Data, Timeout, Fail } kind = Data;
    Bytes bytes;      // Data
    size_t pos = 0;   // Data: bytes already delivered
    int32_t code = 0, oserr = 0;
    std::string text;
  };
  struct SendEvent {
    bool fail;
    int accept;
    int32_t code, oserr;
    std::string text;
  };

  static int entry(asfctl* ctl, asfreq* req);
  static int fail_static(asfctl* ctl);
  int serve(asfctl* ctl, asfreq* req);
  int do_getbuf(asfctl* ctl, asfreq* req);
  int do_send(asfctl* ctl, asfreq* req);
  int do_recv(asfctl* ctl, asfreq* req);
  int fail(asfctl* ctl, int32_t code, int32_t oserr, const std::string& text);
  void reset_send_record();

  mutable std::mutex mu_;
  int sndroom_;
  int chunk_ = 4096;
  std::vector<unsigned char> sndmem_;
  std::vector<unsigned char> rcvmem_;
  rscbufctl sndrec_{};
  rscbufctl rcvrec_{};
  std::deque<Event> rcv_;
  std::deque<SendEvent> snd_;
  std::deque<SendEvent> getbuf_;
  Bytes sent_;
  std::vector<Request> log_;
  std::vector<std::string> misuse_;
};

}  // namespace qvr::test
