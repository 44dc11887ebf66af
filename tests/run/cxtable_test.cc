// The C-library table: slot replacement, the stdio and errno modes, the exit
// registration slot, and that the runtime allocates only through the table.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "runtime/core/attach.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "qvrrun/core.h"

namespace {

// Restores the whole table and both mode words when a test ends.
class CxTable : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < CX_SLOTS; i++) saved_[i] = cx_table[i];
    stdio_ = cx_stdiomode;
    errno_ = cx_errnomode;
  }
  void TearDown() override {
    for (int i = 0; i < CX_SLOTS; i++) cx_table[i] = saved_[i];
    cx_stdiomode = stdio_;
    cx_errnomode = errno_;
  }
  qvr::cx_slot saved_[CX_SLOTS];
  int stdio_, errno_;
};

void marker() {}

TEST_F(CxTable, SlotsOutsideTheRangeAreRefusedAndChangeNothing) {
  qvr::cx_slot before[CX_SLOTS];
  for (int i = 0; i < CX_SLOTS; i++) before[i] = cx_table[i];
  for (int slot : {-1, 68, 1000, -2147483647 - 1}) {
    EXPECT_EQ(_qorvcexp(slot, reinterpret_cast<void*>(&marker), 1), -1) << slot;
  }
  for (int i = 0; i < CX_SLOTS; i++) EXPECT_EQ(cx_table[i], before[i]) << i;
  EXPECT_EQ(cx_stdiomode, stdio_);
  EXPECT_EQ(cx_errnomode, errno_);
}

TEST_F(CxTable, FilledAtAttachWithTheExitSlotEmpty) {
  for (int i = 0; i < CX_EXITREG; i++) EXPECT_NE(cx_table[i], nullptr) << "slot " << i;
  EXPECT_EQ(cx_table[CX_EXITREG], nullptr);
  EXPECT_EQ(cx_iob(0), stdin);
  EXPECT_EQ(cx_iob(1), stdout);
  EXPECT_EQ(cx_iob(2), stderr);
  EXPECT_EQ(cx_errno(), &errno);
}

int* errno_fn_result;
int* errno_fn() { return errno_fn_result; }

TEST_F(CxTable, ErrnoModeChoosesBetweenAddressAndFunction) {
  int mine = 0;
  ASSERT_EQ(_qorvcexp(CX_ERRNO, &mine, 1), 0);
  EXPECT_EQ(cx_errnomode, 1);
  EXPECT_EQ(cx_errno(), &mine);

  int other = 0;
  errno_fn_result = &other;
  ASSERT_EQ(_qorvcexp(CX_ERRNO, reinterpret_cast<void*>(&errno_fn), 0), 0);
  EXPECT_EQ(cx_errno(), &other);
}

FILE* stream_fn(int n) { return reinterpret_cast<FILE*>(0x1000 + n); }

TEST_F(CxTable, StdioModesAddressTheStreams) {
  ASSERT_EQ(_qorvcexp(CX_IOB, reinterpret_cast<void*>(&stream_fn), 2), 0);
  EXPECT_EQ(cx_iob(2), stream_fn(2));
  EXPECT_EQ(cx_iob(0), stream_fn(0));

  alignas(8) static char array[96];
  ASSERT_EQ(_qorvcexp(CX_IOB, array, 3), 0);  // 24-byte elements
  EXPECT_EQ(reinterpret_cast<char*>(cx_iob(2)), array + 48);
  ASSERT_EQ(_qorvcexp(CX_IOB, array, 7), 0);  // any other mode: 32-byte elements
  EXPECT_EQ(reinterpret_cast<char*>(cx_iob(1)), array + 32);
  EXPECT_EQ(reinterpret_cast<char*>(cx_iob(2)), array + 64);
}

TEST_F(CxTable, OtherSlotsIgnoreTheMode) {
  ASSERT_EQ(_qorvcexp(CX_ATOI, cx_table[CX_ATOI] ? reinterpret_cast<void*>(cx_table[CX_ATOI])
                                                  : nullptr, 5), 0);
  EXPECT_EQ(cx_stdiomode, stdio_);
  EXPECT_EQ(cx_errnomode, errno_);
  EXPECT_EQ(cx_atoi("42"), 42);
}

int registrations;
void (*registered)();
void register_exit(void (*fn)()) {
  registrations++;
  registered = fn;
}

TEST_F(CxTable, ExitSlotHandsOutTheExitRoutineAtOnce) {
  registrations = 0;
  ASSERT_EQ(_qorvcexp(CX_EXITREG, reinterpret_cast<void*>(&register_exit), 0), 0);
  EXPECT_EQ(registrations, 1);
  ASSERT_EQ(registered, &qvr_exit_routine);

  // The exit routine frees the thread's blocks, the index and the mutexes ...
  ASSERT_NE(sqgetctx(), nullptr);
  ASSERT_NE(tlspeek(), nullptr);
  registered();
  EXPECT_EQ(tls_ready, 0);
  EXPECT_EQ(tlspeek(), nullptr);
  EXPECT_FALSE(connlistmtx.valid());
  // ... running it twice is harmless ...
  registered();
  // ... and the next use sets everything up again, keeping the table.
  sqlctx* ctx = sqgetctx();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(tls_ready, 1);
  EXPECT_TRUE(localemtx.valid());
  EXPECT_EQ(cx_table[CX_EXITREG], reinterpret_cast<qvr::cx_slot>(&register_exit));
}

// An allocator of the application's, counting what the runtime asks of it.
std::atomic<long> live_blocks;
std::atomic<long> allocations;
void* counting_malloc(size_t n) {
  allocations++;
  void* p = malloc(n);
  if (p) live_blocks++;
  return p;
}
void counting_free(void* p) {
  if (p) live_blocks--;
  free(p);
}

TEST_F(CxTable, ReplacedAllocatorSeesPerThreadBlocks) {
  // Start from a thread with no record, so its blocks are made under the new allocator.
  tlsfree(tlspeek());
  live_blocks = 0;
  allocations = 0;
  ASSERT_EQ(_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(&counting_malloc), 0), 0);
  ASSERT_EQ(_qorvcexp(CX_FREE, reinterpret_cast<void*>(&counting_free), 0), 0);
  ASSERT_NE(sqgetctx(), nullptr);
  ASSERT_NE(ostcbget(), nullptr);
  ASSERT_NE(valstateget(), nullptr);
  // The record, the three blocks and the three status areas at least.
  EXPECT_GE(allocations.load(), 7);
  tlsfree(tlspeek());
  EXPECT_EQ(live_blocks.load(), 0);
}

TEST_F(CxTable, SqlFreeMemFreesOnlyKindsTwoAndThree) {
  live_blocks = 0;
  ASSERT_EQ(_qorvcexp(CX_FREE, reinterpret_cast<void*>(&counting_free), 0), 0);
  for (int kind : {0, 1, 4, -1, 2, 3}) {
    void* p = malloc(16);
    live_blocks++;
    SqlFreeMem(p, kind);
    if (kind == 2 || kind == 3) {
      EXPECT_EQ(live_blocks.load(), 0) << "kind " << kind;
    } else {
      EXPECT_EQ(live_blocks.load(), 1) << "kind " << kind;
      free(p);
      live_blocks--;
    }
  }
}

TEST(EntryLayer, ByfillSetsExactlyTheBytesAskedFor) {
  struct Case {
    int len;
    int filled;
  } cases[] = {{3, 3}, {0, 0}, {1, 1}, {8, 8}, {-5, 0}};
  for (const Case& c : cases) {
    char buf[10];
    memset(buf, '.', sizeof buf);
    byfill(buf, c.len, '#');
    for (int i = 0; i < 10; i++)
      EXPECT_EQ(buf[i], i < c.filled ? '#' : '.') << "len " << c.len << " byte " << i;
  }
  byfill(nullptr, 4, 'x');  // no crash
}

TEST(EntryLayer, AccessorsHandOutFixedWords) {
  EXPECT_EQ(*fnFetBufSize(), 4096);
  EXPECT_EQ(*fnFetArrSize(), 0);
  EXPECT_EQ(*fnOptMsg(), 0);
  EXPECT_EQ(*fndbfltprec(), 16);
  EXPECT_EQ(fnFetBufSize(), fnFetBufSize());
  *fnFetArrSize() = 10;
  EXPECT_EQ(*fnFetArrSize(), 10);
  *fnFetArrSize() = 0;
}

}  // namespace
