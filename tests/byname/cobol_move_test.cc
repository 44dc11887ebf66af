// COBOL items in the host-variable moves that GET and SET DESCRIPTOR and
// GET DIAGNOSTICS make: inside a by-reference entry an item moves to and
// from C host variables and descriptor values through the COBOL
// conversions; outside one it is no host type (-486). The item bytes are
// worked out by hand from the item layouts.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "foreign/cobol/cobitem.h"
#include "qvrrun/desc.h"
#include "qvrrun/types.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/desc.h"
#include "runtime/sql/hostcopy.h"
#include "tests/support/installation_tree.h"
#include "tests/transport/dirfixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each test that needs it sets byref_mode to 1 itself, as an entry would. TearDown puts it back to
// 0, so a test that stops at a failed ASSERT cannot leave the mode set for code that runs later
// with the same context.
class CobolMove : public qvr::test::DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    ctx_ = sqgetctx();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    ctx_->byref_mode = 0;
    DirectoryTest::TearDown();
  }
  sqlctx* ctx_ = nullptr;
};

struct MoveCase {
  int code;
  // For the numeric codes the high byte is a length and the low byte the scale, but the unit of
  // the length changes with the code: 4 << 8 under 207 is four bytes, while under 218 it is four
  // digits held in two bytes. Code 234 takes a plain byte count.
  int size;
  Bytes item;
  // Used in both directions, so the item must be exactly what the conversion back produces,
  // leading zeros and sign included.
  const char* text;
};

// In 00 12 34 5D the last nibble D is the minus sign after the digits 0012345, and scale 2 gives
// -123.45. 'N' is a 5 with a minus overpunched and '{' a 0 with a plus, so N4217 is -54217. FF FE
// 79 60 is a big-endian two's complement number: its negation is 0x186A0, 100000.
const MoveCase kMoves[] = {
    {207, (4 << 8) | 2, {0x00, 0x12, 0x34, 0x5D}, "-123.45"},
    {207, 3 << 8, {0x00, 0x04, 0x2C}, "42"},
    {212, 5 << 8, {'N', '4', '2', '1', '7'}, "-54217"},
    {212, 3 << 8, {'{', '0', '7'}, "7"},
    {224, (6 << 8) | 1, {'-', '0', '0', '4', '2', '5'}, "-42.5"},
    {218, 9 << 8, {0xFF, 0xFE, 0x79, 0x60}, "-100000"},
    {218, (4 << 8) | 2, {0x00, 0x96}, "1.50"},  // scale 2: two decimals
    {234, 8, {' ', ' ', ' ', ' ', ' ', 'a', 'b', 'c'}, "abc"},
};

TEST_F(CobolMove, ItemToTextAndBackInsideAByReferenceEntry) {
  ctx_->byref_mode = 1;
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(c.text);
    char text[32];
    // There is no zero byte beforehand, so EXPECT_STREQ also fails when the conversion leaves out
    // the closing NUL.
    memset(text, 0x5A, sizeof text);
    ASSERT_EQ(sqhostcopy(c.item.data(), c.code, c.size, text, CSTRINGTYPE, sizeof text), 0);
    EXPECT_STREQ(text, c.text);
    Bytes back(c.item.size(), 0xAA);
    ASSERT_EQ(sqhostcopy(c.text, CSTRINGTYPE, static_cast<int>(strlen(c.text)) + 1, back.data(), c.code, c.size), 0);
    EXPECT_EQ(back, c.item);
  }
}

TEST(CobolItemSize, BytesOfEachCodeFamily) {
  struct Case {
    int code, size, bytes;
  };
  // A result of 0 means the pair has no size: 18 digits under 218 take 8 bytes, 19 are too many.
  // Code 241 is 8 bytes even when 77 is given.
  const Case cases[] = {
      {201, (5 << 8) | 2, 5}, {224, 6 << 8, 6},   {207, (4 << 8) | 2, 4}, {208, 3 << 8, 3},
      {217, 7 << 8, 3},       {218, 7 << 8, 4},   {218, 18 << 8, 8},      {218, 19 << 8, 0},
      {235, 5 << 8, 4},       {216, 0, 4},        {241, 77, 8},           {229, 2, 2},
      {242, 4, 4},            {230, 3, 0},        {234, 8, 8},            {226, 10, 10},
      {209, 5 << 8, 0},       {239, 4 << 8, 0},   {243, 4, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(qvr::cobitemsize(c.code, c.size), c.bytes) << c.code << "/" << c.size;
}

TEST_F(CobolMove, ItemIsNoHostTypeOutsideAByReferenceEntry) {
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(c.text);
    char text[32] = "";
    EXPECT_EQ(sqhostcopy(c.item.data(), c.code, c.size, text, CSTRINGTYPE, sizeof text), -486);
    EXPECT_EQ(*ctx_->sqlcode, -486);
    Bytes back(c.item.size(), 0xAA);
    EXPECT_EQ(sqhostcopy(c.text, CSTRINGTYPE, 8, back.data(), c.code, c.size), -486);
    EXPECT_EQ(back, Bytes(c.item.size(), 0xAA));
  }
}

TEST_F(CobolMove, DescriptorValueFromAndIntoItems) {
  ctx_->byref_mode = 1;
  ASSERT_EQ(rt_iqalloc("cobd", 1), 0);
  Bytes packed = {0x00, 0x12, 0x34, 0x5D};
  int16_t type = SQLDECIMAL;
  int16_t len = (9 << 8) | 2;
  itemreq set[] = {{&type, DI_TYPE, CSHORTTYPE, 2, 0},
                   {&len, DI_LENGTH, CSHORTTYPE, 2, 0},
                   {packed.data(), DI_DATA, 207, (4 << 8) | 2, 0},
                   {nullptr, DI_END, 0, 0, 0}};
  ASSERT_EQ(rt_iqsetdesc("cobd", 1, set, 0), 0) << ctx_->sqlca->sqlerrm;

  Bytes sep(6, 0xAA), again(4, 0xAA);
  char text[20] = "";
  // One value is fetched three ways in one call. The six-byte item holds a sign and 12345, with
  // the decimal point only implied by scale 2.
  itemreq get[] = {{sep.data(), DI_DATA, 224, (6 << 8) | 2, 0},
                   {again.data(), DI_DATA, 207, (4 << 8) | 2, 0},
                   {text, DI_DATA, CSTRINGTYPE, sizeof text, 0},
                   {nullptr, DI_END, 0, 0, 0}};
  ASSERT_EQ(rt_iqgetdesc("cobd", 1, get, 0), 0) << ctx_->sqlca->sqlerrm;
  EXPECT_EQ(sep, (Bytes{'-', '1', '2', '3', '4', '5'}));
  EXPECT_EQ(again, packed);
  EXPECT_STREQ(text, "-123.45");

  // Outside the entry the same list is refused and the item stays.
  ctx_->byref_mode = 0;
  // The earlier call left -12345 here; without a fresh fill a second write of the same bytes would
  // go unnoticed.
  memset(sep.data(), 0xAA, sep.size());
  EXPECT_EQ(rt_iqgetdesc("cobd", 1, get, 0), -486);
  EXPECT_EQ(sep, Bytes(6, 0xAA));
  EXPECT_EQ(rt_iqdealloc("cobd"), 0);
}

}  // namespace
