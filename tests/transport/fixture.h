// Shared helpers of the transport tests: a raw driver-level protocol that
// fills the association layer's protocol seam (connect and listen straight
// through the driver switch, the urgent byte 0x42 as interrupt), a memory
// driver whose sends and receives the tests script and can hold back, and
// small wrappers that make one ASF_Call request; and a descriptor count.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "transport/asfint.h"
#include "transport/driver.h"

namespace qvr::test {

using Bytes = std::vector<uint8_t>;

// The raw protocol: what a protocol family does below its handshake.
struct RawProtocol {
  static const asf::asf_protocol* table();
  // The server name handed to a connect (the pipe driver's argument).
  static std::string server_name;
  // When set, a connect ends with this status after the driver connected
  // (7 makes a refused association).
  static int32_t connect_status;
};

// A memory driver: protocol number 1 (so whole-buffer transfers take it),
// sends are recorded, receives come from a script, and a test can make the
// next send or receive wait until it is let go.
class MemDriver {
 public:
  MemDriver();
  ~MemDriver();
  static MemDriver* current;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<int32_t> send_sizes;   // size of each send call
  std::vector<int32_t> recv_offers;  // space offered to each receive call
  Bytes sent;
  std::deque<Bytes> incoming;        // each entry is what one receive delivers
  bool hold = false;                 // the next send/receive waits while set
  bool holding = false;              // a call is waiting now
  int32_t fail_code = 0;             // a receive with nothing scripted fails with this

  void release_hold();
  void wait_holding();

  // Makes rec an open association on this driver (buffers of bufsize bytes).
  int attach(asfctl* ctl, int bufsize);
};

// Installs the raw protocol and initialises the transport (flag 0x10, every
// protocol); terminates it at the end.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static asfctl make_ctl(int32_t timeout = -1);
  // Connect request 3 with an explicit address text: the ASF_Call result.
  int connect(asfctl& c, const char* address, unsigned char* area = nullptr, int32_t flags = ASF_LOCK);
  int send_bytes(asfctl& c, const Bytes& b);
  // One receive: the bytes delivered (empty on failure).
  int recv_once(asfctl& c, Bytes* out);
  int simple(asfctl& c, int type, int32_t word = 0);
  int release(asfctl& c, int32_t flags = 0);

  const asf::asf_protocol* saved_ = nullptr;
};

// The number of entries of /proc/self/fd: compared before and after, it shows
// a descriptor left open.
int open_fds();

}  // namespace qvr::test
