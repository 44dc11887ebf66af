// DBAPICODE maps: loading (found like a message file, errors reported in
// the status with SQLSTATE IX000, retried after a failure), translation of
// every byte in both directions, and the growth of the output buffer.
#include <gtest/gtest.h>

#include "envmsg_fixture.h"
#include "runtime/env/apicode.h"
#include "runtime/core/status.h"
#include "qvr/sqlerr.h"

using namespace qvr::testing;

namespace {

// Builds the bytes of a map file: six magic characters, the 256-byte receive table, then the
// 256-byte send table, 518 bytes in all. The magic must have at least six characters, since
// exactly six are copied, without the NUL.
std::string map_image(const unsigned char* recv, const unsigned char* send, const char* magic = "crtc00") {
  std::string s(magic, 6);
  s.append(reinterpret_cast<const char*>(recv), 256);
  s.append(reinterpret_cast<const char*>(send), 256);
  return s;
}

class ApiMap : public ::testing::Test {
 protected:
  // State kept from an earlier test is dropped before each test: a loaded map or a remembered
  // directory would otherwise hide the settings made here.
  void SetUp() override {
    reset_msgstate();
    apimapunload();
    env_.set("QUORVANTDIR=" + dir_.path());
    env_.set("DBLANG=");
    env_.set("CLIENT_LOCALE=");
    valstateget()->qvrdir = nullptr;
    ctx_ = sqgetctx();
    ASSERT_NE(ctx_, nullptr);
    for (int i = 0; i < 256; i++) {
      // The two tables differ at every index but 127 and 255, so a mix-up of directions shows: 'A'
      // (65) becomes 190 on receiving and 66 on sending. They are not inverses of each other.
      recv_[i] = static_cast<unsigned char>(255 - i);
      send_[i] = static_cast<unsigned char>((i + 1) & 0xFF);
    }
  }
  void TearDown() override {
    rt_sqclrca(ctx_);  // leave no error behind for later tests
    apimapunload();
    reset_msgstate();
    valstateget()->qvrdir = nullptr;
  }
  // The code must be visible both through the context's sqlcode pointer and in its sqlca; every
  // load failure shares the SQLSTATE.
  void expect_status(int code) {
    EXPECT_EQ(*ctx_->sqlcode, code);
    EXPECT_EQ(ctx_->sqlca->sqlcode, code);
    EXPECT_STREQ(ctx_->sqlstate, "IX000");
  }
  ScratchDir dir_;
  EnvScope env_;
  sqlctx* ctx_ = nullptr;
  unsigned char recv_[256], send_[256];
};

TEST_F(ApiMap, TranslatesEveryByteInBothDirections) {
  dir_.write("msg/mine.map", map_image(recv_, send_));
  env_.set("DBAPICODE=mine.map");
  char src[256], dst[257];
  // Source byte i has the value i, so the results can be compared with the tables index by index.
  // The output has room for 257 bytes because a NUL follows the count.
  for (int i = 0; i < 256; i++) src[i] = static_cast<char>(i);
  ASSERT_EQ(apimaprecv(src, dst, 256), 0);
  for (int i = 0; i < 256; i++) EXPECT_EQ(static_cast<unsigned char>(dst[i]), recv_[i]) << i;
  EXPECT_EQ(dst[256], '\0');
  ASSERT_EQ(apimapsend(src, dst, 256), 0);
  for (int i = 0; i < 256; i++) EXPECT_EQ(static_cast<unsigned char>(dst[i]), send_[i]) << i;
}

TEST_F(ApiMap, InPlaceAndEmptyTranslations) {
  dir_.write("msg/mine.map", map_image(recv_, send_));
  env_.set("DBAPICODE=mine.map");
  // The first two bytes are negative where char is signed, so they would show a table lookup that
  // skips the conversion to unsigned: 0x80 must give 255 - 128 = 0x7F.
  char buf[8] = {'\x80', '\xff', 'A', 0, 'z', 'z', 'z', 'z'};
  ASSERT_EQ(apimaprecv(buf, buf, 3), 0);
  EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x7F);
  EXPECT_EQ(static_cast<unsigned char>(buf[1]), 0x00);
  EXPECT_EQ(static_cast<unsigned char>(buf[2]), 255 - 'A');
  EXPECT_EQ(buf[3], '\0');
  char one[2] = {'q', 'q'};
  ASSERT_EQ(apimapsend("x", one, 0), 0);  // a count of 0 writes only the NUL
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(one[1], 'q');
  // A null source with a count above zero and a negative count are both refused.
  EXPECT_EQ(apimapsend(nullptr, one, 1), -1);
  EXPECT_EQ(apimapsend("x", one, -1), -1);
}

TEST_F(ApiMap, BadFileThenCorrectedFile) {
  env_.set("DBAPICODE=fix.map");
  // Only the last magic character differs from a good file.
  std::string path = dir_.write("msg/fix.map", map_image(recv_, send_, "crtc01"));
  char out[4];
  EXPECT_EQ(apimaprecv("a", out, 1), -1);
  expect_status(qvr::sqlerr::kApicodeFormat);
  // No unload comes between the two calls, so the second one succeeds only if the failure was not
  // remembered.
  dir_.write("msg/fix.map", map_image(recv_, send_));
  EXPECT_EQ(apimaprecv("a", out, 1), 0);  // loading is tried again
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 255 - 'a');
}

// The format cases cover a file shorter than the magic, a magic in the wrong letter case, a send
// table cut after 100 of its 256 bytes, and a magic with no tables.
TEST_F(ApiMap, LoadFailures) {
  std::string good = map_image(recv_, send_);
  struct Case {
    const char* name;      // DBAPICODE value, or null for unset
    const char* file;      // file written under msg/, or null
    std::string bytes;
    int code;
  } cases[] = {
      {nullptr, nullptr, "", qvr::sqlerr::kFileMissing},
      {"nowhere.map", nullptr, "", qvr::sqlerr::kApicodeOpen},  // no candidate: empty path
      {"short.map", "msg/short.map", good.substr(0, 5), qvr::sqlerr::kApicodeFormat},
      {"upper.map", "msg/upper.map", "CRTC00" + good.substr(6), qvr::sqlerr::kApicodeFormat},
      {"cut.map", "msg/cut.map", good.substr(0, 6 + 256 + 100), qvr::sqlerr::kApicodeFormat},
      {"headonly.map", "msg/headonly.map", "crtc00", qvr::sqlerr::kApicodeFormat},
  };
  for (const Case& c : cases) {
    // Each case starts with no map loaded, so the call has to read the file named by this case.
    apimapunload();
    env_.set(std::string("DBAPICODE=") + (c.name != nullptr ? c.name : ""));
    if (c.file != nullptr) dir_.write(c.file, c.bytes);
    char out[4];
    EXPECT_EQ(apimapsend("a", out, 1), -1) << (c.name ? c.name : "unset");
    expect_status(c.code);
  }
  // A DBAPICODE name too long for any path: -461 as well.
  apimapunload();
  env_.set("QUORVANTDIR=/" + std::string(100, 'd'));
  env_.set("DBAPICODE=" + std::string(20, 'm'));
  char out[4];
  EXPECT_EQ(apimapsend("a", out, 1), -1);
  expect_status(qvr::sqlerr::kFileMissing);
}

// The two maps the build installs.
TEST_F(ApiMap, InstalledMaps) {
  env_.set(std::string("QUORVANTDIR=") + QVR_TEST_DIST);
  char src[256], there[257], back[257];
  for (int i = 0; i < 256; i++) src[i] = static_cast<char>(i);
  env_.set("DBAPICODE=identity.map");
  ASSERT_EQ(apimapsend(src, there, 256), 0);
  EXPECT_EQ(memcmp(src, there, 256), 0);
  // Drops the identity map so that the next call loads the one named by the new setting.
  apimapunload();
  env_.set("DBAPICODE=testmap.map");
  ASSERT_EQ(apimapsend(src, there, 256), 0);
  for (int i = 0; i < 256; i++) {
    // This map swaps 'a' and 'b' and reverses the upper half: 0x80 becomes 0xFF and 0x81 becomes
    // 0xFE. Other bytes stay as they are.
    int want = i == 'a' ? 'b' : i == 'b' ? 'a' : i >= 0x80 ? 0xFF - (i - 0x80) : i;
    EXPECT_EQ(static_cast<unsigned char>(there[i]), want) << i;
  }
  ASSERT_EQ(apimaprecv(there, back, 256), 0);
  EXPECT_EQ(memcmp(src, back, 256), 0);  // receiving undoes sending
}

// Fails every allocation while it lives.
struct NoMemory {
  // The member initializers save both slots before the constructor body replaces them; the
  // destructor puts them back at the end of the scope.
  qvr::cx_slot m = cx_table[CX_MALLOC], r = cx_table[CX_REALLOC];
  static void* none(size_t) { return nullptr; }
  static void* none2(void*, size_t) { return nullptr; }
  NoMemory() {
    cx_table[CX_MALLOC] = reinterpret_cast<qvr::cx_slot>(&none);
    cx_table[CX_REALLOC] = reinterpret_cast<qvr::cx_slot>(&none2);
  }
  ~NoMemory() {
    cx_table[CX_MALLOC] = m;
    cx_table[CX_REALLOC] = r;
  }
};

// Sizes round up to a multiple of 512 and never shrink: 700 gives 1024, 1025 gives 1536, and a
// later request for 1 leaves 1024. A request for 0 on an empty context allocates nothing.
TEST(ApiBuf, GrowsInStepsOf512) {
  sqlctx ctx{};
  struct Step {
    int needed;
    int size;
  } steps[] = {{0, 0}, {700, 1024}, {1024, 1024}, {1, 1024}, {1025, 1536}, {5000, 5120}};
  for (Step s : steps) {
    ASSERT_EQ(apibufgrow(s.needed, &ctx), 0) << s.needed;
    EXPECT_EQ(ctx.apibufsize, s.size) << s.needed;
    if (s.size > 0) {
      ASSERT_NE(ctx.apibuf, nullptr);
      memset(ctx.apibuf, 'x', static_cast<size_t>(ctx.apibufsize));  // the whole size is usable
    }
  }
  char* before = ctx.apibuf;
  {
    NoMemory nm;
    // 6000 exceeds the current 5120, so the call must allocate and meets the refusal; the old
    // buffer and its size have to survive.
    EXPECT_EQ(apibufgrow(6000, &ctx), -1);
  }
  EXPECT_EQ(ctx.apibuf, before);
  EXPECT_EQ(ctx.apibufsize, 5120);
  EXPECT_EQ(apibufgrow(-1, &ctx), -1);
  // Rounding the largest int up to a multiple of 512 would overflow, so the request must fail and
  // leave the size alone.
  EXPECT_EQ(apibufgrow(0x7FFFFFFF, &ctx), -1);
  EXPECT_EQ(ctx.apibufsize, 5120);
  // This context is a local of the test, so its buffer is released by hand, after the real
  // allocator slots are back.
  cx_free(ctx.apibuf);
}

}  // namespace
